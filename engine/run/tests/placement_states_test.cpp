// Kind and stencil placement states on hand-built stencil records and kind tables: entering
// placed items, closing instances and shapes, free slots, available occurrences, solutions
// saved and loaded, the kind-state pool growing under the active list, and the sorts.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "candidate_choice.h"
#include "manager.h"
#include "placement_states.h"
#include "placement_variant.h"
#include "stencil_set.h"

namespace
{

// A shape of a stencil: the kind numbers of its regular entries and the room for dynamic ones.
struct ShapeLayout {
    // Slot k of the shape is entry k while k is below kinds.size(), and the dynamic_room slots
    // follow, so the layout {{0, 1}, 2} makes four slots: 0 and 1 regular, 2 and 3 dynamic.
    std::vector<int32_t> kinds;
    int32_t dynamic_room = 0;
};
using InstanceLayout = std::vector<ShapeLayout>;

// Kinds, variants, stencil records and the per-context record built around them.
class World
{
  public:
    // Kinds 0 to kind_count - 1 are primary and the next pool_capacity numbers are pool kinds. The
    // arrays made here have one element more than they need, so a World without pool kinds or
    // stencils still asks calloc for a size above zero.
    World(int32_t kind_count, int32_t pool_capacity,
          const std::vector<std::vector<InstanceLayout>> &stencils)
    {
        // The members are plain C structs without initialisers, so the zeroing gives the counts
        // and pointers not set below their start value. pool_used stays 0 in particular: pool
        // kinds have records and index entries from the start, but a test must raise the counters
        // to take one into use.
        memset(&table, 0, sizeof(table));
        memset(&set, 0, sizeof(set));
        memset(&states, 0, sizeof(states));
        const int32_t total = kind_count + pool_capacity;
        variants = (placement_variant_t *)calloc((size_t)total + 1, sizeof(placement_variant_t));
        table.primary = (variant_kind_t *)calloc((size_t)kind_count + 1, sizeof(variant_kind_t));
        table.pool = (variant_kind_t *)calloc((size_t)pool_capacity + 1, sizeof(variant_kind_t));
        table.index = (variant_kind_t **)calloc((size_t)total + 1, sizeof(void *));
        table.primary_count = kind_count;
        table.pool_capacity = pool_capacity;
        table.total_used = kind_count;
        for (int32_t i = 0; i < total; i++) {
            // One number runs through both arrays: with two primary kinds and a pool of two, kind
            // 3 is pool[1]. The variant gets the same number, so an entry's variant can be used as
            // a kind number in these tests, until a test installs its own variant table.
            variant_kind_t *kind = i < kind_count ? &table.primary[i] : &table.pool[i - kind_count];
            kind->number = i;
            kind->variant = &variants[i];
            variants[i].kind = kind;
            // The extents differ by kind, 1000 for kind 0 and 2000 for kind 1, and the reach test
            // calculates with them.
            variants[i].x_extent = 1000 * (i + 1);
            table.index[i] = kind;
        }
        set.stencil_count = (int32_t)stencils.size();
        set.stencils = (stencil_record_t *)calloc(stencils.size() + 1, sizeof(stencil_record_t));
        for (size_t s = 0; s < stencils.size(); s++)
            build_record(&set.stencils[s], (int32_t)s, stencils[s]);
        // Must follow the record loop, because an occurrence keeps the address of a slot inside a
        // record's slot array.
        occurrences_build();
        states.stencil_set = &set;
        // EXPECT and not ASSERT, since a fatal assertion returns from the function it stands in
        // and GoogleTest does not allow that in a constructor.
        EXPECT_EQ(kind_states_create(&table, &states.kinds), QRV_OK);
        EXPECT_EQ(stencil_states_create(&states), QRV_OK);
        // Clearing leaves the regular slots and the instances open and the cursor unset, which is
        // the state the tests enter their first item into. A reset would not do, as it leaves the
        // stencil finished.
        for (int32_t i = 0; i < states.stencil_count; i++)
            stencil_state_clear(&states.stencils[i]);
    }
    ~World()
    {
        // The context's states go first, while the stencil set and the kind table they were
        // created from still exist.
        context_states_free(&states);
        for (int32_t s = 0; s < set.stencil_count; s++) {
            stencil_record_t *r = &set.stencils[s];
            for (int32_t i = 0; i < r->instance_count; i++) {
                for (int32_t j = 0; j < r->instances[i].count; j++) {
                    // The shape states' dynamic arrays are not released in this loop, so a test
                    // that still has one at its end must free it itself.
                    free(r->instances[i].shapes[j].entries);
                    free(r->states[i][j].key_pairs);
                }
                free(r->instances[i].shapes);
                free(r->states[i]);
            }
            free(r->instances);
            free(r->states);
            free(r->slots);
        }
        free(set.stencils);
        for (int32_t i = 0; i < table.primary_count + table.pool_capacity; i++) {
            // Goes through the index and up to the full pool capacity, not only the kinds in use.
            // A test that replaces the pool must therefore extend the index over all its records
            // and leave null in the arrays it does not allocate. The loop has to run before the
            // record arrays it reads are freed.
            variant_kind_t *kind = table.index[i];
            free(kind->occurrences);
            free(kind->available);
        }
        free(table.primary);
        free(table.pool);
        free(table.index);
        free(variants);
    }
    stencil_record_t *record(int32_t s)
    {
        return &set.stencils[s];
    }
    stencil_state_t *state(int32_t s)
    {
        return &states.stencils[s];
    }
    kind_state_t *kind(int32_t number)
    {
        // A number past the kinds is not answered with null: in the pool growth test the first
        // number after the last kind gives the set's spare state.
        return kind_state_of(&states.kinds, number);
    }
    uint32_t *slot(int32_t s, int32_t instance, int32_t shape, int32_t k)
    {
        stencil_record_t *r = record(s);
        // Gives the slot's address and not its value, because placed items and occurrences refer
        // to a slot by its place in this array. k counts the dynamic slots too, after the regular
        // ones.
        return &r->slots[r->instances[instance].shapes[shape].first_slot + k];
    }
    // Use counts as the layout pass counts them: one per open regular slot of each kind.
    void count_uses()
    {
        // Starting again from zero makes the count repeatable. It runs to total_used, so pool
        // kinds in use are covered as well.
        for (int32_t n = 0; n < table.total_used; n++)
            kind(n)->use_count = 0;
        for (int32_t s = 0; s < set.stencil_count; s++) {
            stencil_record_t *r = record(s);
            // A flag of 0 marks an open slot. Dynamic slots are flagged by the clearing, so they
            // add nothing here. For instances {kind 1, kind 2} and {kind 1} of a cleared stencil
            // the counts become 2 for kind 1 and 1 for kind 2.
            for (int32_t k = 0; k < r->slot_count; k++)
                if (state(s)->slot_flags[k] == 0) {
                    kind_state_t *ks = kind_state_of_slot(&states.kinds, r, r->slots[k]);
                    if (ks != NULL)
                        ks->use_count++;
                }
        }
    }

    // The states keep pointers to this table and set inside the same World, and the arrays have
    // one owner, so a World must be used where it was built and never copied.
    variant_kind_table_t table;
    placement_variant_t *variants;
    stencil_set_t set;
    context_states_t states;

  private:
    void build_record(stencil_record_t *r, int32_t index, const std::vector<InstanceLayout> &layout)
    {
        r->index = index;
        r->id = index;
        r->instance_count = (int32_t)layout.size();
        r->instances = (record_instance_t *)calloc(layout.size() + 1, sizeof(record_instance_t));
        r->states = (instance_shape_state_t **)calloc(layout.size() + 1, sizeof(void *));
        // Slots are numbered through the whole record, across shapes and instances. With a first
        // shape of two regular and two dynamic slots and a second of one, first_slot is 0 and then
        // 4, and the record ends with slot_count 5.
        int32_t total = 0;
        for (size_t i = 0; i < layout.size(); i++) {
            const int32_t n = (int32_t)layout[i].size();
            r->instances[i].count = n;
            r->instances[i].shapes =
                (instance_shape_t *)calloc((size_t)n + 1, sizeof(instance_shape_t));
            r->states[i] =
                (instance_shape_state_t *)calloc((size_t)n + 1, sizeof(instance_shape_state_t));
            for (int32_t j = 0; j < n; j++) {
                const ShapeLayout &ss = layout[i][(size_t)j];
                instance_shape_t *shape = &r->instances[i].shapes[j];
                shape->entry_count = (int32_t)ss.kinds.size();
                shape->entries =
                    (orientation_entry_t *)calloc(ss.kinds.size() + 1, sizeof(orientation_entry_t));
                for (size_t e = 0; e < ss.kinds.size(); e++)
                    shape->entries[e].variant = ss.kinds[e];
                // Room for dynamic entries is part of the slot range from the beginning, though no
                // dynamic entry exists yet; a test adds those through the shape state's dynamic
                // array.
                shape->slot_count = shape->entry_count + ss.dynamic_room;
                shape->first_slot = total;
                total += shape->slot_count;
                instance_shape_state_t *st = &r->states[i][j];
                // -1 because the zeroed value would name group 0, which is a real group in the
                // zones test.
                st->section_group = -1;
                st->key_pair_count = shape->slot_count;
                st->key_pairs = (orientation_pair_t *)calloc((size_t)shape->slot_count + 1,
                                                             sizeof(orientation_pair_t));
                // The low three bits are 3 in the first number and 5 in the second for each k, and
                // the bits above hold k: slot 1 gets 11 and 13. The attach test can so tell the
                // bits that are kept from those that are overwritten.
                for (int32_t k = 0; k < shape->slot_count; k++)
                    st->key_pairs[k] = {(uint32_t)(8 * k + 3), (uint32_t)(8 * k + 5)};
            }
        }
        r->slot_count = total;
        r->slots = (uint32_t *)calloc((size_t)total + 1, sizeof(uint32_t));
        for (int32_t i = 0; i < r->instance_count; i++)
            for (int32_t j = 0; j < r->instances[i].count; j++) {
                // The second pass is needed because the slot array can only be allocated once the
                // total is known. Each id packs the instance from bit 24 up, the shape in bits 16
                // to 23 and the slot within the shape in the low 16 bits, the way
                // occurrences_build takes it apart.
                const instance_shape_t *shape = &r->instances[i].shapes[j];
                for (int32_t k = 0; k < shape->slot_count; k++)
                    r->slots[shape->first_slot + k] = SLOT_ID(i, j, k);
            }
    }
    // Every regular slot is an occurrence of its kind, in stencil and slot order.
    void occurrences_build()
    {
        for (int32_t n = 0; n < table.primary_count + table.pool_capacity; n++) {
            variant_kind_t *kind = table.index[n];
            // The room is a fixed 64 occurrences for each kind and the filling below does not grow
            // it, so a layout may give a kind at most 64 regular slots.
            kind->occurrence_capacity = 64;
            kind->occurrences = (variant_occurrence_t *)calloc(64, sizeof(variant_occurrence_t));
            kind->available = (variant_occurrence_t **)calloc(64, sizeof(void *));
        }
        for (int32_t s = 0; s < set.stencil_count; s++) {
            stencil_record_t *r = &set.stencils[s];
            for (int32_t k = 0; k < r->slot_count; k++) {
                const orientation_entry_t *entry = placement_variant_get(r->slots[k], r);
                const instance_shape_t *shape =
                    &r->instances[r->slots[k] >> 24].shapes[(r->slots[k] >> 16) & 0xff];
                // A slot number from entry_count on is a dynamic slot, which has no entry at this
                // point. The entry fetched above is read only after this check.
                if ((int32_t)(r->slots[k] & 0xffff) >= shape->entry_count)
                    continue;
                variant_kind_t *kind = table.index[entry->variant];
                // The variant serves directly as an index into the kind table, which holds because
                // the constructor numbers both alike. Occurrences come out in a fixed order that
                // the sorting test relies on: stencil by stencil, then slot by slot.
                kind->occurrences[kind->occurrence_count++] = {r, &r->slots[k]};
            }
        }
    }
};

TEST(StencilStates, ClearLeavesDynamicSlotsClosed)
{
    World w(2, 0, {{{{{0, 1}, 2}, {{1}, 0}}}});
    const stencil_state_t *st = w.state(0);
    EXPECT_EQ(st->cursor, STENCIL_NO_CURSOR);
    // One instance of two shapes gives slots 0 and 1 regular, 2 and 3 dynamic, and 4 as the second
    // shape's regular slot. The closed flags must therefore stand in the middle, which would catch
    // a clear that closes the end of the array instead of the end of each shape.
    const std::vector<uint8_t> flags(st->slot_flags, st->slot_flags + st->slot_capacity);
    EXPECT_EQ(flags, std::vector<uint8_t>({0, 0, 1, 1, 0}));
    // In contrast to the clear before it, a reset puts the cursor on instance 0 and closes regular
    // slots too.
    stencil_states_reset(&w.states);
    EXPECT_EQ(st->cursor, 0);
    EXPECT_EQ(st->slot_options[0], 0x11);
    EXPECT_EQ(st->slot_flags[0], 1);
    EXPECT_EQ(stencil_state_finished(st), 1) << "a reset stencil offers nothing until attached";
}

TEST(StencilStates, EnteringFinishesSingleShapeInstancesAndCountsTheOthers)
{
    // Stencil 0: one instance of one shape. Stencil 1: instances of two shapes and of one.
    World w(3, 0, {{{{{0}, 0}}}, {{{{1}, 0}, {{2}, 0}}, {{{1}, 0}}}});
    // The counts before entering are 1 for kind 0, 2 for kind 1 (one slot in each instance of
    // stencil 1) and 1 for kind 2. The expectations below count down from these.
    w.count_uses();
    // The only instance has a single shape, so this item fills it: placed reaches limit, the call
    // returns 1 and the kind's one use is gone.
    placed_item_ref_t single = {w.record(0), w.slot(0, 0, 0, 0), {0, 0}};
    EXPECT_EQ(stencil_enter_placed(&w.states, &single), 1);
    EXPECT_EQ(w.state(0)->placed, w.state(0)->limit);
    EXPECT_EQ(w.kind(0)->use_count, 0);

    // The item takes the second shape of instance 0, whose first shape is still to come. The
    // return is therefore 0, and the cursor now binds the stencil to instance 0.
    placed_item_ref_t first = {w.record(1), w.slot(1, 0, 1, 0), {0, 0}};
    EXPECT_EQ(stencil_enter_placed(&w.states, &first), 0);
    EXPECT_EQ(w.state(1)->cursor, 0);
    EXPECT_EQ(w.state(1)->placed, 1);
    EXPECT_EQ(w.kind(2)->use_count, 0);
    EXPECT_EQ(w.kind(1)->use_count, 2) << "the other instance is still open";
    // Closing the other instances lowers each open slot's kind once, however often it runs.
    stencil_close_other_instances(&w.states, w.record(1));
    stencil_close_other_instances(&w.states, w.record(1));
    // Of kind 1's two open slots, the one in instance 1 is closed and the one in instance 0
    // remains, so 2 - 1 = 1. The second call must find the instance already flagged, or the count
    // would fall to 0 while a slot still waits for a piece.
    EXPECT_EQ(w.kind(1)->use_count, 1);
    EXPECT_EQ(w.state(1)->instance_flags[1], 1);
    EXPECT_EQ(w.state(1)->instance_flags[0], 0) << "the cursor instance stays open";

    // The missing first shape of the cursor instance: with it the instance is complete, and kind 1
    // drops from 1 to 0.
    placed_item_ref_t last = {w.record(1), w.slot(1, 0, 0, 0), {0, 0}};
    EXPECT_EQ(stencil_enter_placed(&w.states, &last), 1);
    EXPECT_EQ(w.kind(1)->use_count, 0);
    // 0 is returned both for an item that leaves the stencil unfinished and for one that is
    // refused, so the result alone does not say that the item was entered.
    EXPECT_EQ(stencil_enter_placed(&w.states, &last), 0) << "a finished stencil takes no more";
}

TEST(StencilStates, FreeSlotsInOrderUntilACursorIsSet)
{
    // Record slots 0 to 2 belong to instance 0 (two regular, one dynamic) and 3 and 4 to the two
    // shapes of instance 1.
    World w(3, 0, {{{{{0, 1}, 1}}, {{{2}, 0}, {{0}, 0}}}});
    stencil_state_t *st = w.state(0);
    st->slot_flags[1] = 1;     // second regular slot of the first shape taken
    st->instance_flags[1] = 0; // both instances open
    std::vector<uint32_t> seen;
    free_slot_iterator_t it;
    free_slots_begin(&it, st);
    for (uint32_t *slot = free_slots_next(&it); slot != NULL; slot = free_slots_next(&it))
        seen.push_back(*slot);
    // Slot 1 is missing because the test took it, slot 2 because it is dynamic and closed by the
    // clear, so record slots 0, 3 and 4 remain.
    EXPECT_EQ(seen, std::vector<uint32_t>({SLOT_ID(0, 0, 0), SLOT_ID(1, 0, 0), SLOT_ID(1, 1, 0)}));
    // Slot 0's own flag is still 0 here. The iterator has to skip it for its instance's flag, and
    // the first slot found is instance 1's.
    st->instance_flags[0] = 1;
    free_slots_begin(&it, st);
    EXPECT_EQ(*free_slots_next(&it), SLOT_ID(1, 0, 0));
    // Instance 1 is open and has free slots, yet the iterator gives none: once a cursor is set it
    // ends at once, even for the cursor's own instance.
    st->cursor = 1;
    free_slots_begin(&it, st);
    EXPECT_EQ(free_slots_next(&it), nullptr);
}

TEST(StencilStates, AttachRebuildsTheListAndUnsetsKeyPairs)
{
    World w(1, 0, {{{{{0}, 1}}}, {{{{0}, 0}}}});
    // A zeroed shape state already has a dynamic count of 0, so an entry is put in by hand to make
    // the return to 0 visible.
    w.record(0)->states[0][0].dynamic =
        (orientation_entry_t *)calloc(1, sizeof(orientation_entry_t));
    w.record(0)->states[0][0].dynamic[0].constructions =
        (entry_construction_t *)calloc(2, sizeof(entry_construction_t));
    w.record(0)->states[0][0].dynamic_count = 1;
    manager_ptr_list_t list;
    memset(&list, 0, sizeof(list));
    // The second round shows that attaching replaces the list: if it appended, the count would be
    // 4.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(stencil_states_attach(&list, &w.states), 1);
        ASSERT_EQ(list.count, 2);
        EXPECT_EQ(list.items[1], w.record(1));
    }
    const instance_shape_state_t &s = w.record(0)->states[0][0];
    EXPECT_EQ(s.dynamic_count, 0);
    // Key pair 1, the dynamic slot's, started as 11 and 13. Its upper bits are now all ones and
    // the low three are unchanged, giving 0xFFFFFFFB and 0xFFFFFFFD.
    EXPECT_EQ(s.key_pairs[1].first, 0xFFFFFFF8u | 3u) << "bits 0-2 kept";
    EXPECT_EQ(s.key_pairs[1].second, 0xFFFFFFF8u | 5u);
    free(list.items);
}

TEST(StencilStates, FinishedStencilsAreNeitherSavedNorAvailable)
{
    // Kind 0 has four occurrences: one in stencil 0, one in stencil 1 and two in the two-shape
    // instance of stencil 2.
    World w(1, 0, {{{{{0}, 0}}}, {{{{0}, 0}}}, {{{{0}, 0}, {{0}, 0}}}});
    w.count_uses();
    placed_item_ref_t item = {w.record(1), w.slot(1, 0, 0, 0), {0, 0}};
    ASSERT_EQ(stencil_enter_placed(&w.states, &item), 1);
    kind_states_refresh_available(&w.states);
    const variant_kind_t *kind = w.kind(0)->kind;
    // Finishing stencil 1 takes its single occurrence away from the four, so three are left.
    ASSERT_EQ(kind->available_count, 3);
    for (int32_t i = 0; i < kind->available_count; i++)
        EXPECT_NE(kind->available[i]->stencil, w.record(1));

    manager_ptr_list_t list;
    memset(&list, 0, sizeof(list));
    ASSERT_EQ(stencil_states_attach(&list, &w.states), 1);
    // The same item is accepted again and finishes the stencil again, since attaching has opened
    // the stencils anew.
    ASSERT_EQ(stencil_enter_placed(&w.states, &item), 1);
    // Stencil 2 now has one of its two shapes placed. It is started but not finished, so it must
    // be saved, and with its progress.
    placed_item_ref_t half = {w.record(2), w.slot(2, 0, 1, 0), {0, 0}};
    ASSERT_EQ(stencil_enter_placed(&w.states, &half), 0);
    stencil_state_entries_t entries;
    memset(&entries, 0, sizeof(entries));
    ASSERT_EQ(solution_save_stencil_states(&entries, &list, &w.states), 1);
    ASSERT_EQ(entries.count, 2);
    EXPECT_EQ(entries.items[0].stencil, 0);
    EXPECT_EQ(entries.items[1].stencil, 2);
    EXPECT_EQ(entries.items[1].placed, 1);
    EXPECT_EQ(entries.to_place, 2);
    // The list is rebuilt from the saved entries, so positions close up: stencil 2 moves to
    // position 1. A position in the list is not a stencil index after this.
    ASSERT_EQ(manager_set_stencil_list(&list, &entries, &w.states), 1);
    ASSERT_EQ(list.count, 2);
    EXPECT_EQ(list.items[1], w.record(2));

    // Back into cleared states: the saved stencil's cursor, counts and flags return.
    for (int32_t s = 0; s < 3; s++)
        stencil_state_clear(w.state(s));
    // The clear has removed the cursor, so the cursor 0 and the placed count read below can only
    // come from the entry.
    solution_load_stencil_states(&entries, &w.states);
    EXPECT_EQ(w.state(2)->cursor, 0);
    EXPECT_EQ(w.state(2)->placed, 1);
    EXPECT_EQ(w.state(2)->limit, 2);
    EXPECT_EQ(w.state(2)->slot_flags[1], 1);
    stencil_states_free(&entries);
    free(list.items);
}

TEST(StencilStates, LoadingIntoSmallerArraysCopiesWhatFits)
{
    // The state has room for one instance and one slot, while the entry below claims 40 and 300.
    // Loading must stop at the state's own capacity; a copy of the entry's length would write past
    // the arrays, which shows up under a memory checker rather than in the expectations.
    World w(1, 0, {{{{{0}, 0}}}});
    stencil_state_entries_t entries;
    memset(&entries, 0, sizeof(entries));
    ASSERT_EQ(stencil_states_reserve(1, &entries), 1);
    entries.count = 1;
    stencil_state_entry_t &e = entries.items[0];
    e.stencil = 0;
    e.cursor = 0;
    e.limit = 5;
    e.placed = 2;
    e.instance_capacity = 40;
    e.slot_capacity = 300;
    // These arrays belong to the entry once assigned: stencil_states_free at the end is their only
    // release here.
    e.instance_flags = (uint8_t *)malloc(40);
    e.slot_flags = (uint8_t *)malloc(300);
    e.slot_options = (uint8_t *)malloc(300);
    memset(e.instance_flags, 1, 40);
    memset(e.slot_flags, 1, 300);
    memset(e.slot_options, 0x22, 300);
    solution_load_stencil_states(&entries, &w.states);
    EXPECT_EQ(w.state(0)->slot_flags[0], 1);
    EXPECT_EQ(w.state(0)->slot_options[0], 0x22);
    EXPECT_EQ(w.state(0)->instance_flags[0], 1);
    EXPECT_EQ(w.state(0)->placed, 2);
    stencil_states_free(&entries);
}

// ---- kind states and type-state entries ----

void fill_random(kind_state_t *state, std::mt19937 &rng, const placement_variant_t *zones_of,
                 pattern_line_t *line)
{
    // few goes from 0 to 12, so empty arrays turn up as well as candidate counts above the
    // starting capacity of 8, which force a growth.
    std::uniform_int_distribution<int32_t> any(-100000, 100000), few(0, 12);
    const int32_t candidates = few(rng);
    // A failed ASSERT in this helper returns from the helper only; the calling test records the
    // failure but runs on.
    ASSERT_EQ(candidate_arrays_reserve(candidates, state), 1);
    for (int32_t i = 0; i < candidates; i++)
        state->candidates[i] = {any(rng), any(rng), any(rng), any(rng)};
    state->candidate_count = candidates;
    const int32_t triples = few(rng);
    ASSERT_EQ(array12_reserve(triples, &state->triples), 1);
    for (int32_t i = 0; i < triples; i++)
        state->triples.items[i] = {{any(rng), any(rng), any(rng)}};
    state->triples.count = triples;
    const int32_t codes = few(rng) % 3;
    // The one extra record keeps the size above zero when codes is 0, so realloc does not get a
    // request to shrink to nothing. The array is reused from one fill to the next.
    state->code_records.items = (kind_code_record_t *)realloc(
        state->code_records.items, (size_t)(codes + 1) * sizeof(kind_code_record_t));
    state->code_records.capacity = codes + 1;
    for (int32_t i = 0; i < codes; i++)
        state->code_records.items[i] = {nullptr, {any(rng), any(rng), any(rng), any(rng)}};
    state->code_records.count = codes;
    placed_pattern_list_t *lists[2] = {&state->x_patterns, &state->y_patterns};
    for (placed_pattern_list_t *list : lists) {
        // Patterns own copies of their lines, so the old list is released through its own function
        // before a new array takes its place.
        placed_pattern_list_free(list);
        const int32_t n = few(rng) % 4;
        list->items = (placed_pattern_t *)calloc((size_t)n + 1, sizeof(placed_pattern_t));
        list->capacity = n + 1;
        for (int32_t i = 0; i < n; i++) {
            placed_pattern_t &p = list->items[i];
            p.item = any(rng);
            p.periodic = i % 2;
            p.index = any(rng);
            p.current = any(rng);
            // Even entries are not periodic and get one copied line of their own; odd ones are
            // periodic and keep a line count of 0. A list of two or more entries thus has both
            // forms.
            if (!p.periodic) {
                ASSERT_EQ(pattern_lines_copy(&p.lines, line, 1), 1);
                p.line_count = 1;
            }
            // Raised entry by entry, so that if copying a line fails and the ASSERT returns, the
            // list counts only finished entries.
            list->count = i + 1;
        }
    }
    state->x_mark = few(rng);
    state->y_mark = few(rng);
    // Dropping the count keeps the array. Each zone of the variant is then taken or left at
    // random, and the state stores the address of the variant's zone, not a copy. The room grows
    // from 0 to 2 to 6, enough for the four zones used.
    state->zones.count = 0;
    for (int32_t z = 0; z < zones_of->zone_count; z++)
        if (few(rng) % 2) {
            if (state->zones.count == state->zones.capacity) {
                state->zones.capacity = state->zones.capacity * 2 + 2;
                state->zones.items = (kind_zone_t *)realloc(
                    state->zones.items, (size_t)state->zones.capacity * sizeof(kind_zone_t));
            }
            state->zones.items[state->zones.count++] = {&zones_of->zones[z], 1};
        }
    state->use_count = few(rng);
    // This count sits in the kind table's record and not in the kind state, so a round trip has to
    // bring it back separately.
    state->kind->count = few(rng);
}

// Everything of a kind state that a solution keeps, for comparison.
struct Snapshot {
    // Numbers and zone addresses are kept apart, so a mismatch shows which of the two went wrong.
    std::vector<int32_t> words;
    std::vector<const void *> pointers;
};

Snapshot snapshot(const kind_state_t *s)
{
    Snapshot out;
    auto add = [&out](int32_t v) { out.words.push_back(v); };
    // Each array is preceded by its count. Without it, a value moved from the end of one array to
    // the start of the next would leave the same sequence of words.
    add(s->candidate_count);
    for (int32_t i = 0; i < s->candidate_count; i++) {
        add(s->candidates[i].x);
        add(s->candidates[i].y);
        add(s->candidates[i].score);
        add(s->candidates[i].threshold);
    }
    add(s->triples.count);
    for (int32_t i = 0; i < s->triples.count; i++)
        for (int k = 0; k < 3; k++)
            add(s->triples.items[i].words[k]);
    add(s->code_records.count);
    for (int32_t i = 0; i < s->code_records.count; i++)
        for (int k = 0; k < 4; k++)
            add(s->code_records.items[i].words[k]);
    for (const placed_pattern_list_t *list : {&s->x_patterns, &s->y_patterns}) {
        add(list->count);
        for (int32_t i = 0; i < list->count; i++) {
            const placed_pattern_t &p = list->items[i];
            // The pattern's reference pointer is not recorded, nor is the pointer in a code
            // record, so the round trip says nothing about either.
            add(p.item);
            add(p.periodic);
            add(p.index);
            add(p.current);
            add(p.line_count);
            for (int32_t l = 0; l < p.line_count; l++)
                for (int32_t k = 0; k < p.lines[l].count; k++) {
                    add(p.lines[l].points[k].x);
                    add(p.lines[l].points[k].y);
                }
        }
    }
    add(s->x_mark);
    add(s->y_mark);
    add(s->zones.count);
    for (int32_t i = 0; i < s->zones.count; i++)
        out.pointers.push_back(s->zones.items[i].zone);
    // Zones were recorded by address above, so an equal zone at another place would count as a
    // difference.
    add(s->use_count);
    add(s->kind->count);
    return out;
}

TEST(KindStates, SolutionRoundTripRestoresEveryField)
{
    World w(6, 2, {{{{{0, 1, 2, 3, 4, 5}, 0}}}});
    section_zone_record_t zones[4] = {
        {1, 0, 10, 1, 9}, {2, 0, 10, 1, 9}, {3, 0, 1, 0, 1}, {4, 5, 6, 5, 6}};
    for (int32_t i = 0; i < 6; i++) {
        w.variants[i].zones = zones;
        w.variants[i].zone_count = 4;
    }
    point_t points[3] = {{0, 0}, {100, 50}, {200, 0}};
    pattern_line_t line = {points, 3, 0, 0, 200, 50};
    std::mt19937 rng(2929);
    for (int trial = 0; trial < 20; trial++) {
        kind_state_set_t *set = &w.states.kinds;
        // The states live on from one trial to the next, so the active list is emptied and each
        // trial loads over what the last one left.
        set->active_count = 0;
        std::vector<Snapshot> before;
        // Four of the six kinds in shuffled order: the active list must come back in the order it
        // was saved, not by kind number, and kinds 1 and 3 must not turn up in it.
        std::vector<int32_t> order = {4, 0, 5, 2};
        std::shuffle(order.begin(), order.end(), rng);
        for (int32_t n : order) {
            fill_random(w.kind(n), rng, &w.variants[n], &line);
            set->active[set->active_count++] = w.kind(n);
            before.push_back(snapshot(w.kind(n)));
        }
        type_state_entries_t entries;
        memset(&entries, 0, sizeof(entries));
        ASSERT_EQ(solution_save_type_states(&entries, &w.states), 1);
        ASSERT_EQ(entries.count, 4);
        // Scramble the states (and their kinds' counts), then load and apply the solution.
        for (int32_t n : order) {
            fill_random(w.kind(n), rng, &w.variants[n], &line);
            // Candidate 0 can be read even when the random count is 0, because the candidate array
            // never has less than its starting room. The push makes the chosen list non-empty, so
            // the later check for 0 proves that loading empties it.
            ASSERT_EQ(chosen_list_push(&w.kind(n)->chosen, &w.kind(n)->candidates[0], 1), 1);
        }
        // With the active list empty, the four kinds found afterwards must have been put there by
        // the load.
        set->active_count = 0;
        ASSERT_EQ(solution_load_type_states(&w.states, &entries), 1);
        // The snapshots are compared after both calls, so they show what loading and applying
        // restore together, the count in the kind record included.
        ASSERT_EQ(solution_apply_type_states(&entries), 1);
        ASSERT_EQ(set->active_count, 4);
        for (size_t i = 0; i < order.size(); i++) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " kind " << order[i]);
            EXPECT_EQ(set->active[i], w.kind(order[i]));
            const Snapshot after = snapshot(w.kind(order[i]));
            EXPECT_EQ(after.words, before[i].words);
            EXPECT_EQ(after.pointers, before[i].pointers);
            EXPECT_EQ(w.kind(order[i])->chosen.count, 0);
        }
        type_states_free(&entries);
    }
}

TEST(KindStates, SavedOccurrencesSortedStablyWhenAsked)
{
    World w(1, 0, {{{{{0, 0}, 0}}}, {{{{0}, 0}}}, {{{{0, 0}, 0}}}});
    // Stencils 0 and 2 share group 2 and stencil 1 stands alone in group 1, so the groups order
    // stencil 1 first and leave a tie between the other two.
    w.record(0)->current_group = 2;
    w.record(1)->current_group = 1;
    w.record(2)->current_group = 2;
    kind_state_t *ks = w.kind(0);
    variant_kind_t *kind = ks->kind;
    // Available in a scrambled order: stencil 2 slot 1, stencil 0 slot 1, stencil 1, stencil 0
    // slot 0, stencil 2 slot 0.
    const int picks[5] = {4, 1, 2, 0, 3};
    // Occurrence numbers follow the build order: 0 and 1 are stencil 0's slots, 2 is stencil 1's,
    // 3 and 4 are stencil 2's.
    for (int i = 0; i < 5; i++)
        kind->available[i] = &kind->occurrences[picks[i]];
    kind->available_count = 5;
    type_state_entries_t entries;
    memset(&entries, 0, sizeof(entries));
    ASSERT_EQ(type_states_reserve(1, &entries), 1);
    entries.count = 1;
    w.states.sort_flag = 1;
    ASSERT_EQ(solution_save_type_state(&entries.items[0], &w.states, ks), 1);
    std::vector<std::pair<int32_t, uint32_t>> got;
    for (int32_t i = 0; i < entries.items[0].available_count; i++)
        got.push_back(
            {entries.items[0].available[i]->stencil->index, *entries.items[0].available[i]->slot});
    // Group 1 first; the group-2 occurrences keep stencil 2 before stencil 0 as they came, and
    // each stencil's slots ascend.
    const std::vector<std::pair<int32_t, uint32_t>> want = {{1, SLOT_ID(0, 0, 0)},
                                                            {2, SLOT_ID(0, 0, 0)},
                                                            {2, SLOT_ID(0, 0, 1)},
                                                            {0, SLOT_ID(0, 0, 0)},
                                                            {0, SLOT_ID(0, 0, 1)}};
    // Stencil 2 precedes stencil 0 because its slot 1 came first in the available list. Ordering a
    // tied group by stencil index would put 0 first and fail.
    EXPECT_EQ(got, want);
    type_states_free(&entries);
}

TEST(KindStates, PoolGrowthKeepsActiveStatesInPlace)
{
    World w(2, 2, {{{{{0, 1}, 0}}}});
    kind_state_set_t *set = &w.states.kinds;
    // The layout pass takes a pool kind into use and the context works on it.
    w.table.pool_used = 1;
    // The two counters go up together: two primary kinds and one pool kind in use make 3. The sync
    // then sets up the state of kind 2.
    w.table.total_used = 3;
    ASSERT_EQ(kind_states_sync(set), QRV_OK);
    kind_state_t *pooled = w.kind(2);
    ASSERT_NE(pooled, nullptr);
    set->active[set->active_count++] = w.kind(0);
    set->active[set->active_count++] = pooled;
    w.states.current = pooled;
    occurrences_from(set);
    ASSERT_EQ(set->pool_kind_count, 1);
    EXPECT_EQ(set->pool_kinds[0], pooled);

    // The kind table's pool grows (its records move) and the states follow.
    const int32_t grown = 40;
    variant_kind_t *pool = (variant_kind_t *)calloc((size_t)grown, sizeof(variant_kind_t));
    // The copied records take their occurrence and available pointers along. Only the old record
    // array is freed below, not what its records point to, and the destructor later frees those
    // arrays through the new index.
    memcpy(pool, w.table.pool, 2 * sizeof(variant_kind_t));
    placement_variant_t *more =
        (placement_variant_t *)calloc((size_t)grown, sizeof(placement_variant_t));
    for (int32_t i = 0; i < grown; i++) {
        pool[i].number = 2 + i;
        pool[i].variant = &more[i];
    }
    // Freed before the sync, so a state that still read its kind through the old address would
    // touch released memory.
    free(w.table.pool);
    w.table.pool = pool;
    w.table.pool_capacity = grown;
    // Pool kinds 2 to 31 are now in use, which is the range the candidate check below runs over.
    w.table.pool_used = 30;
    variant_kind_t **index =
        (variant_kind_t **)realloc(w.table.index, (size_t)(2 + grown) * sizeof(void *));
    w.table.index = index;
    for (int32_t i = 0; i < grown; i++) {
        // Entries 0 and 1 keep pointing at the primary records, which did not move. The pool
        // entries must all be set again, the two old ones as well.
        index[2 + i] = &pool[i];
        if (i >= 2) {
            pool[i].occurrences = nullptr;
            pool[i].available = nullptr;
        }
    }
    ASSERT_EQ(kind_states_sync(set), QRV_OK);
    // Active list, pool list and current hold plain pointers to states, so growth may add states
    // but must leave the existing ones at their addresses.
    EXPECT_EQ(w.kind(2), pooled) << "the state did not move";
    EXPECT_EQ(set->active[1], pooled);
    EXPECT_EQ(set->pool_kinds[0], pooled);
    // Both lists have room for every kind record of the grown table (ASan).
    set->active[2 + grown - 1] = set->pool_kinds[2 + grown - 1] = nullptr;
    EXPECT_EQ(w.states.current->kind, &pool[0]) << "it follows its moved record";
    EXPECT_EQ(pooled->use_count, 0);
    // 2 primary and 40 pool kinds plus one extra entry make 43. Kind numbers end at 41, so number
    // 42 lands on the extra entry, the spare state.
    EXPECT_EQ(set->index_size, 2 + grown + 1);
    EXPECT_EQ(kind_state_of(set, 2 + grown), &set->spare);
    for (int32_t n = 2; n < 32; n++)
        EXPECT_NE(w.kind(n)->candidates, nullptr) << "kinds in use are initialised";
    pool_kind_states_prepare(&w.states);
    EXPECT_EQ(pooled->candidate_count, 0);
    // With the placement code's start installed, every pool kind in use goes through it.
    static int32_t started;
    // The counter is static because the lambda must convert to a plain function pointer and so
    // cannot capture. A static keeps its value if the test is repeated, hence the explicit reset.
    started = 0;
    w.states.prepare_candidates = [](context_states_t *s) {
        started++;
        s->current->candidate_count = 1;
    };
    pool_kind_states_prepare(&w.states);
    // One call for each pool kind in use. The hook finds its kind in current, so the preparation
    // has to set current before each call; the count of 1 written to the pooled state confirms
    // that it was reached.
    EXPECT_EQ(started, 30);
    EXPECT_EQ(pooled->candidate_count, 1);
    // These variants belong to the test: World's destructor frees only the variants it allocated
    // itself.
    free(more);
}

TEST(KindStates, KeyedPairsSortEqualsAStableSortHighestFirst)
{
    std::mt19937 rng(290);
    // Lengths 1 to 12 are tried one by one, then steps of 37 lead from 49 up to 493, so short and
    // long inputs are both sorted.
    for (int32_t n = 1; n <= 500; n += n < 12 ? 1 : 37) {
        // The range has about a third as many values as there are items, so longer inputs are full
        // of ties: for 12 items the values lie in 0 to 5.
        std::uniform_int_distribution<int32_t> value(0, n / 3 + 1);
        std::vector<chosen_entry_t> items((size_t)n);
        // The candidate's x records the original position. It plays no part in the order but tells
        // equal values apart, which makes the stability check possible.
        for (int32_t i = 0; i < n; i++)
            items[(size_t)i] = {{i, 0, 0, 0}, value(rng)};
        std::vector<chosen_entry_t> want = items;
        std::stable_sort(
            want.begin(), want.end(),
            [](const chosen_entry_t &a, const chosen_entry_t &b) { return a.value > b.value; });
        // Sorts in place, which is why the expected order was taken from a copy beforehand.
        keyed_pairs_sort(items.data(), n);
        for (int32_t i = 0; i < n; i++) {
            ASSERT_EQ(items[(size_t)i].value, want[(size_t)i].value) << "n " << n << " at " << i;
            ASSERT_EQ(items[(size_t)i].candidate.x, want[(size_t)i].candidate.x)
                << "n " << n << " at " << i;
        }
    }
}

TEST(KindStates, CheckReachAgainstThePositionsOfSavedCandidates)
{
    World w(2, 0, {{{{{0, 1}, 0}}}});
    type_state_entries_t entries;
    memset(&entries, 0, sizeof(entries));
    ASSERT_EQ(type_states_reserve(2, &entries), 1);
    entries.count = 2;
    // Left without candidates throughout, so the later answers depend on entry 1 alone.
    entries.items[0].kind = w.kind(0)->kind; // x extent 1000, no candidates
    entries.items[1].kind = w.kind(1)->kind; // x extent 2000
    EXPECT_EQ(type_states_check_reach(&entries, 1500000001), 0) << "no entry has candidates";
    entries.items[1].candidates = (candidate_t *)calloc(2, sizeof(candidate_t));
    entries.items[1].candidate_capacity = 2;
    // The smaller position comes second, so a check that looked only at the first candidate would
    // answer 0 for 7000.
    entries.items[1].candidates[0] = {9000, 0, 0, 0};
    entries.items[1].candidates[1] = {5000, 0, 0, 0};
    entries.items[1].candidate_count = 2;
    EXPECT_EQ(type_states_check_reach(&entries, 1500000001), 1);
    EXPECT_EQ(type_states_check_reach(&entries, 7000), 1) << "7000 - 2000 reaches 5000";
    // 6999 - 2000 = 4999 falls one short of the nearest candidate at 5000, so the bound is
    // inclusive and exact to one unit.
    EXPECT_EQ(type_states_check_reach(&entries, 6999), 0);
    type_states_free(&entries);
}

TEST(KindStates, ArraysGrowAsTheirCallersExpect)
{
    World w(1, 0, {{{{{0}, 0}}}});
    kind_state_t *ks = w.kind(0);
    EXPECT_EQ(ks->candidate_capacity, 8);
    EXPECT_EQ(ks->chosen.capacity, 32);
    EXPECT_EQ(ks->positions.capacity, 32);
    ks->candidates[3] = {7, 7, 7, 7};
    ks->candidate_count = 4;
    ASSERT_EQ(candidate_arrays_reserve(13, ks), 1);
    // A request for 13 gives 16 here, more than was asked for, while array12_reserve below gives
    // exactly the 6 requested. Callers cannot expect spare room from both.
    EXPECT_EQ(ks->candidate_capacity, 16);
    EXPECT_EQ(ks->candidates[3].x, 7) << "candidates survive the growth";
    ks->swap[15] = ks->candidates[15]; // both arrays have the room (ASan)

    clib_rec12_array_t a;
    memset(&a, 0, sizeof(a));
    ASSERT_EQ(array12_reserve(3, &a), 1);
    a.items[2].words[1] = 5;
    a.count = 3;
    ASSERT_EQ(array12_reserve(6, &a), 1);
    EXPECT_EQ(a.capacity, 6);
    EXPECT_EQ(a.items[2].words[1], 5);
    // The OR is 0 only if all three words are, so the record added by the growth is zeroed and not
    // left as realloc would leave it.
    EXPECT_EQ(a.items[5].words[0] | a.items[5].words[1] | a.items[5].words[2], 0);
    const candidate_t c[2] = {{4, 5, 6, 7}, {8, 9, 10, 11}};
    // Filling replaces the three records with two. Only x and y are taken over: the third word is
    // 0 although the second candidate's score is 10.
    ASSERT_EQ(point_records_fill(&a, c, 2), 1);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.items[1].words[0], 8);
    EXPECT_EQ(a.items[1].words[1], 9);
    EXPECT_EQ(a.items[1].words[2], 0);
    free(a.items);
}

} // namespace

namespace
{

// Section zones of the kinds in use: the sections of their occurrences' section groups that
// the context has not closed, each zone once.
TEST(KindStates, ZonesOfOpenSectionsOnly)
{
    World w(2, 0, {{{{{0}, 0}}}, {{{{0}, 0}}}, {{{{1}, 0}}}});
    // Group 0 is a section group of sections 10 and 11 (ordinal 0); group 1 is not one.
    group_state_t groups[2];
    memset(groups, 0, sizeof(groups));
    groups[0].kind = STATE_KIND_SECTION;
    // For a section group the value is an index into the section lists, so group 0 leads to
    // sections 10 and 11.
    groups[0].value = 0;
    groups[1].kind = STATE_KIND_ROTATION;
    int32_t sections[2] = {10, 11};
    section_list_t lists[1] = {{sections, 2}};
    group_state_set_t set;
    memset(&set, 0, sizeof(set));
    set.states = groups;
    set.count = 2;
    set.section_lists = lists;
    set.section_list_count = 1;
    piece_classes_t *classes = (piece_classes_t *)calloc(1, sizeof(piece_classes_t));
    classes->links.group_states = &set;
    w.states.classes = classes;
    w.record(0)->states[0][0].section_group = 0;
    w.record(1)->states[0][0].section_group = 0; // the same sections again
    w.record(2)->states[0][0].section_group = 1;
    // The table's order, 11, 12, 10, differs from the expected result 10, 11, so the zones are not
    // simply listed as the variant holds them. Section 12 belongs to no group here and must stay
    // out.
    section_zone_record_t zones[3] = {{11, 0, 0, 0, 0}, {12, 0, 0, 0, 0}, {10, 0, 0, 0, 0}};
    for (int32_t n = 0; n < 2; n++) {
        w.variants[n].zones = zones;
        w.variants[n].zone_count = 3;
    }
    // Set by hand to mark both kinds as used. Kind 1 then ends up without zones because of its
    // group and not for want of uses.
    w.kind(0)->use_count = 2;
    w.kind(1)->use_count = 1;
    auto zone_sections = [&](int32_t n) {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < w.kind(n)->zones.count; i++)
            out.push_back(w.kind(n)->zones.items[i].zone->section);
        return out;
    };
    ASSERT_EQ(kind_states_zones(&w.states), 1);
    EXPECT_EQ(zone_sections(0), std::vector<int32_t>({10, 11}));
    EXPECT_EQ(zone_sections(1), std::vector<int32_t>()) << "not a section group";
    // The marks go by position in the section list: entry 0 closes section 10, not a section
    // numbered 0.
    int32_t closed[2] = {1, 0};
    section_state_t marks = {closed, 2, 1};
    w.states.sections = &marks;
    w.states.section_count = 1;
    ASSERT_EQ(kind_states_zones(&w.states), 1);
    // The second call gives one zone where there were two, so the list is rebuilt and zones of
    // closed sections do not linger from the call before.
    EXPECT_EQ(zone_sections(0), std::vector<int32_t>({11}));
    free(classes);
}

// A group's kind state: its pattern lists cut back to their marks, then filled from the
// members' entries, each pointing at the group's own reference to the same item.
TEST(KindStates, GroupPatternsFromTheMembers)
{
    World w(3, 0, {{{{{0}, 0}, {{1}, 0}}}});
    pattern_ref_t own[2], merged[2];
    memset(own, 0, sizeof(own));
    memset(merged, 0, sizeof(merged));
    // The items stand in opposite order in the two arrays: item 7 is own[0] but merged[1].
    // Matching references by position instead of by item index would pick the wrong one.
    own[0].item_index = merged[1].item_index = 7;
    own[1].item_index = merged[0].item_index = 8;
    merged[0].periodic = merged[1].periodic = 1;
    w.variants[2].x_refs = {merged, 2, 2};
    kind_state_t *group_kind = w.kind(2);
    group_kind->x_patterns.items = (placed_pattern_t *)calloc(3, sizeof(placed_pattern_t));
    // Room for three, of which the mark keeps one, so two places are free for the four entries the
    // members offer.
    group_kind->x_patterns.capacity = 3;
    group_kind->x_patterns.count = 2;
    group_kind->x_patterns.items[0].item = 99;
    group_kind->x_patterns.items[1].item = 98; // past the mark: dropped
    group_kind->x_mark = 1;
    for (int32_t n = 0; n < 2; n++) {
        kind_state_t *member = w.kind(n);
        member->x_patterns.items = (placed_pattern_t *)calloc(2, sizeof(placed_pattern_t));
        member->x_patterns.capacity = 2;
        member->x_patterns.count = 2;
        for (int32_t i = 0; i < 2; i++) {
            member->x_patterns.items[i].ref = &own[i];
            // The items are 0 and 1 for the first member, 10 and 11 for the second, so each
            // collected entry shows where it came from.
            member->x_patterns.items[i].item = 10 * n + i;
            member->x_patterns.items[i].periodic = 1;
        }
    }
    // The two shapes of the one instance lead to kinds 0 and 1. Kind 2, the group's, has no slot
    // of its own.
    group_member_t members[2] = {{w.record(0), SLOT_ID(0, 0, 0)}, {w.record(0), SLOT_ID(0, 1, 0)}};
    group_state_t group;
    memset(&group, 0, sizeof(group));
    group.members = members;
    group.count = 2;
    ASSERT_EQ(kind_state_collect_group_patterns(&w.states, &group, group_kind), 1);
    const placed_pattern_list_t &x = group_kind->x_patterns;
    // The first member's two entries use up the free places and the second member's are left out.
    // The list stops at its capacity and does not grow.
    ASSERT_EQ(x.count, 3) << "filled until full";
    EXPECT_EQ(x.items[0].item, 99);
    EXPECT_EQ(x.items[1].item, 0);
    EXPECT_EQ(x.items[2].item, 1);
    EXPECT_EQ(x.items[1].ref, &merged[1]) << "item 7 in the group's references";
    EXPECT_EQ(x.items[2].ref, &merged[0]);
    EXPECT_EQ(group_kind->y_patterns.count, 0);
}

} // namespace

// Fixed items are numbered after the pieces, so the pool's variant numbers run ahead of its kind
// numbers: a slot reaches its kind state through its variant's kind, not by its variant number.
TEST(KindStates, SlotsOfPoolVariantsReachTheirOwnKinds)
{
    // Kinds 0 and 1 (primary), 2 .. 5 (pool); variants 0, 1 (pieces), 2, 3 (fixed items, no
    // kind), 4 .. 7 (pool, variant 4 + i standing for pool kind i).
    World w(2, 4, {{{{{0, 1}, 2}}}});
    w.table.pool_used = 2;
    w.table.total_used = 4;
    // These variants replace World's own, whose numbers equal the kind numbers. The vectors zero
    // their elements, so primary[2] and primary[3], the fixed items, keep a null kind.
    std::vector<placement_variant_t> primary(4), pool(4);
    std::vector<placement_variant_t *> index;
    for (int32_t i = 0; i < 4; i++)
        index.push_back(&primary[(size_t)i]);
    for (int32_t i = 0; i < 4; i++)
        index.push_back(&pool[(size_t)i]);
    primary[0].kind = &w.table.primary[0];
    primary[1].kind = &w.table.primary[1];
    for (int32_t i = 0; i < 4; i++)
        pool[(size_t)i].kind = &w.table.pool[i];
    piece_classes_t *classes = (piece_classes_t *)calloc(1, sizeof(piece_classes_t));
    // A shallow copy: the records are shared with the World, which stays their owner, and freeing
    // the classes at the end releases the struct alone.
    classes->kinds = w.table;
    classes->links.variants.primary = primary.data();
    classes->links.variants.primary_count = 4;
    classes->links.variants.pool = pool.data();
    classes->links.variants.pool_used = 2;
    classes->links.variants.pool_capacity = 4;
    classes->links.variants.index = index.data();
    // Four primary variants and two pool variants in use. The index holds eight, but numbers 6 and
    // 7 are not in use yet.
    classes->links.variants.total_used = 6;
    w.states.classes = classes;
    ASSERT_EQ(kind_state_set_attach(nullptr, &w.states), QRV_OK);

    // The shape's two dynamic slots hold pool variants 4 and 5.
    instance_shape_state_t *st = &w.record(0)->states[0][0];
    st->dynamic = (orientation_entry_t *)calloc(2, sizeof(orientation_entry_t));
    st->dynamic_count = 2;
    // Variant 4 is pool[0], whose kind is number 2. Taking the variant number for the kind number
    // would lead to kind 4 instead.
    st->dynamic[0].variant = 4;
    st->dynamic[1].variant = 5;
    const kind_state_set_t *set = &w.states.kinds;
    const struct {
        uint32_t slot;
        int32_t kind; // -1: none
    } cases[] = {
        {SLOT_ID(0, 0, 0), 0}, {SLOT_ID(0, 0, 1), 1}, {SLOT_ID(0, 0, 2), 2}, {SLOT_ID(0, 0, 3), 3}};
    for (const auto &c : cases) {
        const kind_state_t *expected = c.kind >= 0 ? w.kind(c.kind) : nullptr;
        EXPECT_EQ(kind_state_of_slot(set, w.record(0), c.slot), expected) << c.slot;
    }
    // A variant number past the table's, or one of a fixed item, names no kind state.
    st->dynamic[0].variant = 6;
    // Variant 6 has an index entry with a kind behind it, so the null shows that the lookup is
    // bounded by the variants in use and not by the index's size.
    EXPECT_EQ(kind_state_of_slot(set, w.record(0), SLOT_ID(0, 0, 2)), nullptr);
    st->dynamic[0].variant = 3;
    // Variant 3 is within the table but its kind is null, so the lookup has to check the kind as
    // well as the range.
    EXPECT_EQ(kind_state_of_slot(set, w.record(0), SLOT_ID(0, 0, 2)), nullptr);
    // Allocated by this test, so released here and unhooked from the shape state before the World
    // is destroyed.
    free(st->dynamic);
    st->dynamic = nullptr;
    st->dynamic_count = 0;
    free(classes);
}
