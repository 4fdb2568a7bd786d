// Group states of a job imported through the operations and prepared up to the stencil set:
// kind codes and values, the orientation check against placed members, the propagation after
// a placement and the narrowing of shared sections.
#include <gtest/gtest.h>

#include <vector>

#include "engine_import_fixture.h"

#include "engine_context.h"
#include "group_states.h"
#include "model.h"
#include "pattern_refs.h"
#include "shape_variants.h"
#include "stencil_set.h"

namespace
{

// Angles are in tenths of a degree, so 900 is a quarter turn and 3600 a whole one. Both flips
// together make the half turn that an angle of 1800 also gives, and the matching test uses either
// form.
orientation_key_t key(int a, int b, int32_t angle)
{
    return make_orientation_key(a, b, angle);
}

// A pair has room for two orientation keys. This fills the place of one that is lacking, which may
// be the first as well as the second.
const orientation_key_t invalid = GROUP_KEY_INVALID;

// One variant and one item per stencil, in stencil order.
struct View {
    // The view below keeps raw pointers into these vectors and to the View itself, so the vectors
    // keep the size set in the constructor, and a View must be neither copied nor moved. Index i
    // stands for stencil i in each of them.
    std::vector<int32_t> offset_x, offset_y, open;
    std::vector<uint8_t> done, options;
    std::vector<placed_pattern_list_t> x_patterns, y_patterns;
    std::vector<std::vector<section_zone_record_t>> zones;
    std::vector<const section_zone_record_t *> zone_items;
    std::vector<int32_t> zone_counts;
    std::vector<pattern_ref_list_t> x_refs;
    const stencil_set_t *set = nullptr;
    // The table handed to group_eval_init. What neither the constructor nor bind_zones sets stays
    // zero, such as pattern_index_base until a test gives it a value.
    group_view_t view = {};

    // The count n has to cover the stencils that the groups reach, as resolve turns away a higher
    // index. At the start each item is open, no variant is done and no key is struck.
    View(const stencil_set_t *stencils, size_t n)
        : offset_x(n, 0), offset_y(n, 0), open(n, 1), done(n, 0), options(n, 0), x_patterns(n),
          y_patterns(n), zones(n), zone_items(n), zone_counts(n), x_refs(n), set(stencils)
    {
        for (size_t i = 0; i < n; i++) {
            x_patterns[i] = {};
            y_patterns[i] = {};
            x_refs[i] = {};
        }
        view.item_offset_x = offset_x.data();
        view.item_offset_y = offset_y.data();
        view.item_open = open.data();
        view.variant_done = done.data();
        view.option_bytes = options.data();
        view.x_patterns = x_patterns.data();
        view.y_patterns = y_patterns.data();
        view.resolver_data = this;
        // A lambda without captures converts to the plain function pointer that the table takes,
        // so the View comes back through resolver_data. Variant and item are both the stencil's
        // index. They are written before the range is checked, so they count only when the result
        // is 1.
        view.resolve = [](void *data, const stencil_record_t *stencil, uint32_t, int32_t *variant,
                          int32_t *item) {
            const View *v = (const View *)data;
            *variant = *item = stencil->index;
            return stencil->index >= 0 && stencil->index < (int32_t)v->done.size() ? 1 : 0;
        };
        // References are kept for x alone: a nonzero direction yields the variant's x list, while
        // 0 yields null, so no y references reach the evaluation through this view.
        view.variant_refs = [](void *data, int32_t variant, int direction) {
            View *v = (View *)data;
            return direction ? (const pattern_ref_list_t *)&v->x_refs[variant] : nullptr;
        };
    }
    // The vectors own the list heads but not the entries pushed to them, so the lists have to be
    // freed one by one. Lists that nothing was pushed to are still zero-filled and go through the
    // same calls.
    ~View()
    {
        for (size_t i = 0; i < x_patterns.size(); i++) {
            placed_pattern_list_free(&x_patterns[i]);
            placed_pattern_list_free(&y_patterns[i]);
            pattern_ref_list_free(&x_refs[i]);
        }
    }
    // Call this after the zones are filled: it takes each inner vector's data pointer and size as
    // they are now, and a later push could move the data. A test that never calls it leaves the
    // zone pointers null.
    void bind_zones()
    {
        for (size_t i = 0; i < zones.size(); i++) {
            zone_items[i] = zones[i].data();
            zone_counts[i] = (int32_t)zones[i].size();
        }
        view.variant_zones = zone_items.data();
        view.variant_zone_counts = zone_counts.data();
    }
};

// Builds group states over a small imported job. A test first imports its fabrics and groups, then
// calls add_piece once per stencil, then end_and_build. Only after that do groups, pair_of and
// placed have a stencil set to work on. The test then writes orientation keys through pair_of and
// feeds placements to eval, which reports through the arrays of a View.
class GroupStatesTest : public EngineImportTest
{
  protected:
    // Frees in the reverse order of making: the evaluation was set up on the states, and the
    // states were linked to the engine's stencil set. A test that never starts an evaluation still
    // passes a zeroed eval here.
    void TearDown() override
    {
        group_eval_free(&eval);
        group_state_set_free(groups);
        EngineImportTest::TearDown();
    }
    // Returns a value, so it has to use EXPECT: a failing ASSERT returns without one and does not
    // compile here. The points are x and y pairs, hence 4 points from 8 numbers.
    static int32_t add_square(int32_t size)
    {
        const std::vector<int32_t> xy = {0, 0, size, 0, size, size, 0, size};
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy.data(), 4, 0, &id), QRV_OK);
        return id;
    }
    // Makes one stencil with one instance of one shape, so the tests can name a stencil by the
    // order of these calls, and states[0][0] is its single state. With an empty list the instance
    // gets no group operation at all.
    static void add_piece(int32_t shape, const std::vector<int32_t> &groups)
    {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        if (!groups.empty()) {
            ASSERT_EQ(set_instance_groups(groups.data(), (int32_t)groups.size()), QRV_OK);
        }
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                            0, -1),
                  QRV_OK);
    }
    // The order matters: the import is closed before the stencil set and the model are prepared,
    // and the states are linked before they are built. Members are added last, because building
    // again empties the member lists, as the first test shows.
    void end_and_build()
    {
        ASSERT_EQ(end_import(), QRV_OK);
        ASSERT_EQ(stencil_set_prepare(set()), QRV_OK);
        ASSERT_EQ(model_prepare(engine_context.model), 1);
        groups = group_state_set_create();
        ASSERT_NE(groups, nullptr);
        group_state_set_link(groups, state(), set());
        ASSERT_EQ(group_state_set_build(groups), 1);
        // Every stencil's first slot joins each of its groups.
        for (int32_t s = 0; s < set()->stencil_count; s++) {
            const import_stencil_t *imported = set()->stencils[s].import;
            const import_instance_t &instance = imported->instances[0];
            // A group's id is also its index in groups->states. Without this step the evaluation
            // would have no members to pass a placement on to.
            for (int32_t g = 0; g < instance.group_count; g++)
                ASSERT_EQ(group_state_add_member(&groups->states[instance.group_ids[g]],
                                                 &set()->stencils[s], 0),
                          1);
        }
    }
    static stencil_set_t *set()
    {
        return engine_context.stencil_set;
    }
    // Returns a reference into the engine's own stencil set, so an assignment in a test changes
    // the keys that the evaluation reads next.
    static orientation_pair_t &pair_of(int32_t stencil)
    {
        return set()->stencils[stencil].states[0][0].key_pairs[0];
    }
    // A placement carries no orientation here. The evaluation takes it from the stencil's key
    // pair, and from the option byte that tells which of the two keys is struck.
    static placement_t placed(int32_t stencil, int32_t x, int32_t y)
    {
        placement_t p = {};
        p.kind = PLACEMENT_KIND_STENCIL;
        p.stencil = &set()->stencils[stencil];
        p.x = x;
        p.y = y;
        return p;
    }
    group_state_set_t *groups = nullptr;
    group_eval_t eval = {};
};

TEST_F(GroupStatesTest, KindCodesAndValues)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t square = add_square(1000);
    int32_t stripes, zone_a, zone_b;
    ASSERT_EQ(begin_fabric_import(1, 1, &stripes), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(square, 0, 0, 500, 0), QRV_OK);
    ASSERT_EQ(begin_fabric_import(6, 1, &zone_a), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(square, 0, 0, 0, 0), QRV_OK);
    ASSERT_EQ(begin_fabric_import(6, 1, &zone_b), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(square, 0, 0, 0, 0), QRV_OK);
    int32_t rotation, step, flip_on, second_off, matching, section_1, section_2, odd;
    ASSERT_EQ(add_rotation_group(1, 2, &rotation), QRV_OK);
    // Both angles end up in one value, in tenths of a degree: 22.5 gives 225 in the low 16 bits
    // and 90.0 gives 900 in the bits above.
    ASSERT_EQ(add_rotation_step_group(1, 22.5, 90.0, &step), QRV_OK);
    // For a flip group the on or off setting goes into the kind, not the value: on gives the
    // flip's kind plus 1, off the kind itself, and the value is 0 for both.
    ASSERT_EQ(add_first_flip_group(1, 1, &flip_on), QRV_OK);
    ASSERT_EQ(add_second_flip_group(1, 0, &second_off), QRV_OK);
    ASSERT_EQ(add_matching_group(1, stripes, &matching), QRV_OK);
    // The list is out of import order and holds an id that no fabric has. Sections are numbered by
    // import, zone_a 0 and zone_b 1, so the built list must read 1, -1, 0: the order is kept and
    // the unknown id keeps its place as -1.
    const int32_t ids_1[3] = {zone_b, 99, zone_a};
    ASSERT_EQ(add_section_group(1, ids_1, 3, &section_1), QRV_OK);
    ASSERT_EQ(add_section_group(0, &zone_a, 1, &section_2), QRV_OK);
    ASSERT_EQ(add_rotation_group(1, 0, &odd), QRV_OK);
    add_piece(square, {rotation});
    end_and_build();
    // Written straight into the import state after the first build, so the states have to be built
    // again. The unknown kind must come out as kind 0 with value 0, and the 3 must not get
    // through.
    state()->groups[odd].kind = 9; // a kind the engine does not know
    state()->groups[odd].value = 3;
    ASSERT_EQ(group_state_set_build(groups), 1);

    ASSERT_EQ(groups->count, state()->group_count);
    for (int32_t g = 0; g < 5; g++) { // the built-in rotation groups carry their codes
        EXPECT_EQ(groups->states[g].kind, STATE_KIND_ROTATION);
        EXPECT_EQ(groups->states[g].value, g);
    }
    struct Expect {
        int32_t id, kind, value, shared;
    } expected[] = {
        {rotation, STATE_KIND_ROTATION, 2, 1},
        {step, STATE_KIND_ROTATION_STEP, 225 | (900 << 16), 1},
        {flip_on, STATE_KIND_FIRST_FLIP + 1, 0, 1},
        {second_off, STATE_KIND_SECOND_FLIP, 0, 1},
        {matching, STATE_KIND_MATCHING, 0, 1}, // the first fabric item
        {section_1, STATE_KIND_SECTION, 0, 1},
        {section_2, STATE_KIND_SECTION, 1, 0},
        {odd, 0, 0, 1},
    };
    for (const Expect &e : expected) {
        SCOPED_TRACE(testing::Message() << "group " << e.id);
        EXPECT_EQ(groups->states[e.id].kind, e.kind);
        EXPECT_EQ(groups->states[e.id].value, e.value);
        EXPECT_EQ(groups->states[e.id].shared, e.shared);
        EXPECT_EQ(groups->states[e.id].capacity, GROUP_MEMBER_CAPACITY);
    }
    // A section group's value is the index of its list here, which is why section_1 has value 0
    // and section_2 has value 1.
    ASSERT_EQ(groups->section_list_count, 2);
    ASSERT_EQ(groups->section_lists[0].count, 3);
    EXPECT_EQ(groups->section_lists[0].sections[0], 1);
    EXPECT_EQ(groups->section_lists[0].sections[1], -1);
    EXPECT_EQ(groups->section_lists[0].sections[2], 0);

    // A matching group whose fabric has no item gets -1; copies are exact.
    state()->groups[matching].value = 77;
    ASSERT_EQ(group_state_set_build(groups), 1);
    EXPECT_EQ(groups->states[matching].value, -1);
    group_state_set_t *copy = group_state_set_create();
    // The two rebuilds have emptied the member list that end_and_build filled with slot 0. So this
    // member, with slot 5, is the only one, and the copy must show a count of 1.
    ASSERT_EQ(group_state_add_member(&groups->states[rotation], &set()->stencils[0], 5), 1);
    ASSERT_EQ(group_states_copy(copy, groups), 1);
    ASSERT_EQ(copy->count, groups->count);
    EXPECT_EQ(copy->states[rotation].count, 1);
    EXPECT_EQ(copy->states[rotation].members[0].slot_id, 5u);
    EXPECT_EQ(copy->states[step].value, groups->states[step].value);
    group_state_set_free(copy);
}

TEST_F(GroupStatesTest, SharedRotationStrikesOtherAngles)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    int32_t shared;
    ASSERT_EQ(add_rotation_group(1, 2, &shared), QRV_OK);
    const int32_t plain = 2; // the built-in group of quarter turns
    for (int s = 0; s < 3; s++)
        add_piece(add_square(1000 + 100 * s), {shared});
    for (int s = 0; s < 2; s++)
        add_piece(add_square(2000 + 100 * s), {plain});
    end_and_build();
    EXPECT_EQ(groups_have_shared_rotation(groups, &set()->stencils[0].states[0][0].agreement), 0);

    View v(set(), 5);
    ASSERT_EQ(group_eval_init(&eval, &v.view, groups, 0), 1);
    // Stencil 0 is laid at 900, so the group strikes each other member's keys at another angle.
    // Stencil 1 loses its key at 0 and keeps the one at 900, while stencil 2, with 0 and a half
    // turn, loses both.
    pair_of(0) = {key(0, 0, 900), invalid};
    pair_of(1) = {key(0, 0, 0), key(0, 0, 900)}; // keeps its second key
    pair_of(2) = {key(0, 0, 0), key(1, 1, 0)};   // 180 degrees: neither key survives
    pair_of(3) = {key(0, 0, 900), invalid};
    pair_of(4) = {key(0, 0, 0), key(1, 1, 0)};
    placement_t first = placed(0, 0, 0);
    EXPECT_EQ(group_eval_candidate(&eval, &first), 0);
    // In an option byte 0x01 strikes the first key and 0x10 the second. A variant with both
    // struck, 0x11, is marked done and its item is closed; with one key left it stays open.
    EXPECT_EQ(v.options[1], 0x01);
    EXPECT_EQ(v.done[1], 0);
    EXPECT_EQ(v.options[2], 0x11);
    EXPECT_EQ(v.done[2], 1);
    EXPECT_EQ(v.open[2], 0);
    EXPECT_EQ(v.open[1], 1);
    // The group is handled once: a second placement of a member changes nothing.
    v.options[1] = 0;
    placement_t again = placed(1, 0, 0);
    group_eval_candidate(&eval, &again);
    EXPECT_EQ(v.options[1], 0);
    // A plain group restricts nothing.
    placement_t plain_piece = placed(3, 0, 0);
    group_eval_candidate(&eval, &plain_piece);
    EXPECT_EQ(v.options[4], 0);
    EXPECT_EQ(v.done[4], 0);
    // The second key in use when the option byte has struck the first.
    group_eval_reset(&eval);
    // With its first key struck, stencil 0 lies by its second, at 900. Stencil 1 has its keys the
    // other way round this time, so its second key, at 0, is the one to go.
    v.options[0] = 0x01;
    pair_of(0) = {key(0, 0, 0), key(0, 0, 900)};
    pair_of(1) = {key(0, 0, 900), key(0, 0, 0)};
    v.options[1] = 0;
    group_eval_candidate(&eval, &first);
    EXPECT_EQ(eval.second_in_use, 1);
    EXPECT_EQ(v.options[1], 0x10);
}

TEST_F(GroupStatesTest, OrientationCheckAgainstPlacedMembers)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    int32_t flip, rotation;
    ASSERT_EQ(add_first_flip_group(1, 1, &flip), QRV_OK);
    ASSERT_EQ(add_rotation_group(1, 2, &rotation), QRV_OK);
    add_piece(add_square(1000), {flip});
    add_piece(add_square(1100), {flip});
    add_piece(add_square(1200), {rotation});
    end_and_build();
    const clib_int_array_t *flip_groups = &set()->stencils[0].states[0][0].agreement;
    const clib_int_array_t *rotation_groups = &set()->stencils[2].states[0][0].agreement;
    ASSERT_EQ(flip_groups->count, 1);
    // The placed member has flip a off and an angle of 900. Its matching lists are null, so the
    // agreement groups alone decide which keys the check strikes.
    const group_placed_member_t member = {flip_groups, key(0, 0, 900), nullptr, nullptr, 0};
    struct Case {
        orientation_pair_t pair;
        const clib_int_array_t *groups;
        bool first_kept, second_kept;
    } cases[] = {
        {{key(1, 0, 900), key(0, 0, 0)}, flip_groups, false, true}, // only the first key struck
        {{key(0, 0, 0), key(1, 0, 0)}, flip_groups, true, false},
        {{key(0, 0, 0), key(0, 0, 450)}, flip_groups, true, true},   // angles are not shared
        {{key(1, 0, 0), key(1, 1, 0)}, rotation_groups, true, true}, // no common group
        {{invalid, key(1, 0, 0)}, flip_groups, false, true},         // one invalid: nothing done
    };
    for (const Case &c : cases) {
        orientation_pair_t pair = c.pair;
        // The candidate's own key is 0 because it has no orientation yet: the check works on the
        // pair passed beside it and strikes keys there in place. The pair is a copy, so the case's
        // original stays for the comparison.
        const group_placed_member_t candidate = {c.groups, 0, nullptr, nullptr, 0};
        group_check_orientation(&member, 1, groups, &pair, &candidate);
        EXPECT_EQ(group_key_valid(pair.first), c.first_kept);
        EXPECT_EQ(group_key_valid(pair.second), c.second_kept);
        // The angle starts at bit 3, as the last check's 900u << 3 shows. Striking a key must
        // leave the three bits below it as they were, even though the key no longer counts as
        // valid.
        EXPECT_EQ(pair.first & 7u, c.pair.first & 7u); // the low bits stay
    }
    int r, f1, f2;
    // The weights 1, 2 and 4 fold the three answers into one number. The sum 2 means that the
    // first flip is shared, but neither the rotation nor the second flip is.
    groups_shared_kinds(groups, flip_groups, flip_groups, &r, &f1, &f2);
    EXPECT_EQ(r + 2 * f1 + 4 * f2, 2);
    // A key with the negative-angle bit compares as 3600 less its angle.
    EXPECT_EQ(group_key_angle((900u << 3) | 4u), 2700);
}

TEST_F(GroupStatesTest, SharedSectionsNarrowToThePlacement)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t square = add_square(1000);
    int32_t zones[3];
    for (int32_t &z : zones) {
        ASSERT_EQ(begin_fabric_import(6, 1, &z), QRV_OK);
        ASSERT_EQ(add_fabric_geometric_construction_simple(square, 0, 0, 0, 0), QRV_OK);
    }
    int32_t section;
    ASSERT_EQ(add_section_group(1, zones, 3, &section), QRV_OK);
    add_piece(square, {section});
    end_and_build();
    ASSERT_EQ(set()->stencils[0].states[0][0].section_group, section);
    View v(set(), 1);
    // Each record starts with its section, followed by a wider and a narrower range. Section 1,
    // for example, has 190 to 310 around 200 to 300.
    v.zones[0] = {{0, -10, 110, 0, 100}, {1, 190, 310, 200, 300}, {2, 390, 510, 400, 500}};
    v.bind_zones();
    pair_of(0) = {key(0, 0, 0), invalid};
    ASSERT_EQ(group_eval_init(&eval, &v.view, groups, 10), 1);
    struct Case {
        int32_t y;
        std::vector<int32_t> closed;
    } cases[] = {{250, {1, 0, 1}}, {1000, {1, 1, 0}}, {310, {1, 0, 1}}, {-10, {0, 1, 1}}};
    for (const Case &c : cases) {
        // Narrowing lasts from one placement to the next, so each case needs a fresh start.
        group_eval_reset(&eval);
        placement_t p = placed(0, 0, c.y);
        EXPECT_EQ(group_eval_candidate(&eval, &p), 1);
        const section_state_t &s = eval.sections[0];
        EXPECT_EQ(std::vector<int32_t>(s.closed, s.closed + 3), c.closed) << "y " << c.y;
        EXPECT_EQ(s.open, 1);
    }
    EXPECT_EQ(section_holds_position(&v.view, 0, -1, 0), 0);
    // After a placement in the second section only items of that section stay open.
    group_eval_reset(&eval);
    placement_t p = placed(0, 0, 250);
    group_eval_candidate(&eval, &p);
    // One entry per item gives its section, with -1 for an item in none. With section 1 alone
    // open, item 1 is flagged, and the item without a section is not.
    const int32_t sections[4] = {0, 1, -1, 2};
    int32_t flags[4] = {0, 0, 0, 0};
    section_item_list_t items = {sections, flags, 4};
    section_group_flag_open(0, &eval, &items);
    EXPECT_EQ(std::vector<int32_t>(flags, flags + 4), (std::vector<int32_t>{0, 1, 0, 0}));
    flags[2] = 1;
    EXPECT_EQ(section_group_all_open(0, &eval, &items), 0);
    group_eval_reset(&eval);
    // After the reset no placement narrows the group, so the call reports 1 and also flags items 0
    // and 3, which the placement had shut out.
    EXPECT_EQ(section_group_all_open(0, &eval, &items), 1);
    EXPECT_EQ(std::vector<int32_t>(flags, flags + 4), (std::vector<int32_t>{1, 1, 1, 1}));
}

// The placed member hands each other member its phase, mirrored along each fabric axis on which
// that member is laid reflected from it (a half turn is both flips; at a quarter turn the key's
// flip a mirrors the fabric's y); a member that could only lie a quarter turn from it loses
// that key.
TEST_F(GroupStatesTest, MatchingMembersReceivePatternReferences)
{
    ASSERT_EQ(set_main_fabric(150000), QRV_OK);
    const int32_t square = add_square(1000);
    int32_t stripes;
    ASSERT_EQ(begin_fabric_import(1, 1, &stripes), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(square, 0, 0, 500, 0), QRV_OK);
    int32_t matching;
    ASSERT_EQ(add_matching_group(1, stripes, &matching), QRV_OK);
    add_piece(add_square(1100), {matching});
    add_piece(add_square(1200), {matching});
    end_and_build();
    ASSERT_EQ(set()->stencils[0].states[0][0].x_matching.count, 1);
    View v(set(), 2);
    // The pattern is measured at the item's place, offset plus placement: 30 + 1270 gives the 1300
    // used for the index below.
    v.offset_x[0] = 30;
    for (int s = 0; s < 2; s++) {
        pattern_ref_t ref = {};
        ref.item = &set()->items[0];
        ref.item_index = 0;
        ref.shared = 1;
        ref.periodic = 1;
        ref.phase = 40;
        ref.repeat = 500;
        ASSERT_EQ(pattern_ref_list_push(&v.x_refs[s], &ref), 1);
    }
    // Added to the reference's item_index in what is recorded, so item 0 must show up as 7.
    v.view.pattern_index_base = 7;
    ASSERT_EQ(group_eval_init(&eval, &v.view, groups, 0), 1);
    // The distance from the pattern's start, reduced to one repeat of 500. If min_x were 0, this
    // would be 1300 % 500 = 300, and a member mirrored in x would get 500 - 300 = 200.
    const int32_t index = (1300 - set()->items[0].min_x) % 500;
    const orientation_key_t quarter = key(0, 0, 900);
    struct Case {
        const char *name;
        orientation_pair_t placed, member;
        int32_t member_index; // -1: the member is struck
    } cases[] = {
        {"alike", {key(0, 0, 0), invalid}, {key(0, 0, 0), invalid}, index},
        {"half a turn", {key(0, 0, 0), invalid}, {key(1, 1, 0), invalid}, 500 - index},
        {"half a turn, by its other key", {key(0, 0, 0), invalid},
         {invalid, (orientation_key_t)(1800u << 3)}, 500 - index},
        {"mirrored in x", {key(0, 0, 0), invalid}, {key(1, 0, 0), invalid}, 500 - index},
        {"mirrored in y", {key(0, 0, 0), invalid}, {key(0, 1, 0), invalid}, index},
        {"a quarter turn apart", {key(0, 0, 0), invalid}, {quarter, invalid}, -1},
        {"flip a at a quarter turn", {quarter, invalid}, {key(1, 0, 900), invalid}, index},
        {"flip b at a quarter turn", {quarter, invalid}, {key(0, 1, 900), invalid}, 500 - index},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        group_eval_reset(&eval);
        for (int s = 0; s < 2; s++) {
            // Resetting the evaluation is not enough, as these arrays belong to the View. The
            // quarter-turn case leaves the member done and closed, and the patterns of one case
            // would add to the counts of the next.
            placed_pattern_list_free(&v.x_patterns[s]);
            v.x_patterns[s] = {};
            v.done[s] = v.options[s] = 0;
            v.open[s] = 1;
        }
        pair_of(0) = c.placed;
        pair_of(1) = c.member;
        placement_t p = placed(0, 1270, 0);
        group_eval_candidate(&eval, &p);
        ASSERT_EQ(v.x_patterns[0].count, 1);
        EXPECT_EQ(v.x_patterns[0].items[0].index, index);
        EXPECT_EQ(v.x_patterns[0].items[0].item, 7);
        // A struck member gets no phase: its list stays empty, and its variant and item are shut.
        if (c.member_index < 0) {
            EXPECT_EQ(v.x_patterns[1].count, 0);
            EXPECT_EQ(v.done[1], 1);
            EXPECT_EQ(v.open[1], 0);
            continue;
        }
        EXPECT_EQ(v.done[1], 0);
        ASSERT_EQ(v.x_patterns[1].count, 1);
        const placed_pattern_t &e = v.x_patterns[1].items[0];
        EXPECT_EQ(e.index, c.member_index);
        // The member's own phase of 40 is added to the index handed over, less one repeat. An
        // index of 300 would give 40 + 300 - 500 = -160.
        EXPECT_EQ(e.current, 40 + e.index - 500);
    }
    EXPECT_EQ(v.y_patterns[1].count, 0);
    // Before its keys are set, a member's key a quarter turn from a placed member is struck.
    const instance_shape_state_t &one = set()->stencils[0].states[0][0],
                                 &other = set()->stencils[1].states[0][0];
    // Unlike the orientation test above, this one passes the matching lists, and it is through
    // them that the quarter turn strikes a key.
    const group_placed_member_t member = {&one.agreement, key(0, 0, 0), &one.x_matching,
                                          &one.y_matching, 0};
    const group_placed_member_t candidate = {&other.agreement, 0, &other.x_matching,
                                             &other.y_matching, 0};
    orientation_pair_t pair = {quarter, key(1, 1, 0)};
    group_check_orientation(&member, 1, groups, &pair, &candidate);
    EXPECT_FALSE(group_key_valid(pair.first));
    EXPECT_TRUE(group_key_valid(pair.second));
    // A half turn and a mirrored key both keep the pattern along the same fabric axis, so a
    // matching group strikes neither.
    pair = {key(1, 1, 0), key(0, 1, 0)};
    group_check_orientation(&member, 1, groups, &pair, &candidate);
    EXPECT_TRUE(group_key_valid(pair.first) && group_key_valid(pair.second));
}

} // namespace
