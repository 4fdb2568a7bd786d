/*
 * The group re-layout strategy: kept lists, group definitions, the step with its collection and
 * evaluation rounds, and the hooks those rounds install on the contexts.
 */
#include "group_relayout_strategy.h"

#include <algorithm>
#include <atomic>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine_params.h"
#include "layout_pool.h"
#include "manager_solutions.h"
#include "os_layer.h"
#include "piece_classes.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "run_clock.h"
#include "run_state.h"
#include "search.h"
#include "stencil_set.h"
#include "unfinished_stencils.h"

/* Tuning-block words of the strategy's settings. */
enum {
    // The enabled words of the strategies lie side by side, indexed by strategy number, so this
    // word follows from the strategy's own number.
    GROUP_WORD_ENABLED = STRATEGY_WORD_FIRST_ENABLED + STRATEGY_GROUP_RELAYOUT,
    GROUP_WORD_CPU_SHARE = 133,
    // A margin in percentage points of efficiency: class_group_update_target subtracts it from the
    // group's mean efficiency.
    GROUP_WORD_MARGIN = 139,
    // Any nonzero word turns on the computed target length. With zero, each step takes the length
    // of the manager's best layout as its target.
    GROUP_WORD_TARGET_RULE = 141
};

/* Every finished layout of an evaluation round goes to the search's record (linking and pool
 * offer); the other way, which links and offers only the evaluation's best, is kept for a
 * setting no block holds. */
static const int group_per_layout_reporting = 1;

// Null until a pass function is set. It is loaded anew for each layout pass, and being atomic it
// may be replaced from another thread.
static std::atomic<group_relayout_pass_fn> pass_seam{nullptr};

void group_relayout_set_layout_pass(group_relayout_pass_fn fn)
{
    pass_seam.store(fn);
}

/* ---- kept lists ---- */

int kept_layouts_init(kept_layouts_t *list, manager_t *manager)
{
    // The old contents are overwritten without being freed, so a list that still owns nodes must
    // go through kept_layouts_free first.
    memset(list, 0, sizeof(*list));
    list->nodes = (kept_layout_t *)calloc(KEPT_LAYOUTS_NODES, sizeof(kept_layout_t));
    if (list->nodes == NULL)
        return 0;
    list->capacity = KEPT_LAYOUTS_NODES;
    // The capacity is the number of nodes allocated, the limit the number that may be linked.
    // Insertion keeps to the smaller of the two.
    list->limit = KEPT_LAYOUTS_LIMIT;
    list->manager = manager;
    return 1;
}

void kept_layouts_free(kept_layouts_t *list)
{
    // Every node is visited, not just the linked ones: after a clear, unlinked nodes still hold
    // the buffers of earlier layouts.
    for (int32_t i = 0; list->nodes != NULL && i < list->capacity; i++)
        placement_list_free(&list->nodes[i].layout);
    free(list->nodes);
    // Zeroing leaves a null node pointer and a zero limit, so a second free does nothing and an
    // insertion is refused.
    memset(list, 0, sizeof(*list));
}

void kept_layouts_clear(kept_layouts_t *list)
{
    // Only the links and the count go. The nodes keep their layout buffers, and the next
    // insertions fill them again from the first node on.
    list->head = list->tail = NULL;
    list->count = 0;
    for (int32_t i = 0; list->nodes != NULL && i < list->capacity; i++)
        list->nodes[i].previous = list->nodes[i].next = NULL;
}

int kept_layout_beats(const manager_t *manager, const placement_list_t *a,
                      const placement_list_t *b)
{
    const int by_efficiency =
        manager != NULL && (manager->params.length_fixed != 0 || manager->params.efficiency_first);
    if (by_efficiency && fabs(a->efficiency - b->efficiency) >= 0.001)
        return a->efficiency > b->efficiency;
    return a->length < b->length;
}

// The node must be linked in this list. The count stays as it is, since the only caller links the
// same node again at once.
static void kept_unlink(kept_layouts_t *list, kept_layout_t *node)
{
    if (node->previous != NULL)
        node->previous->next = node->next;
    else
        list->head = node->next;
    if (node->next != NULL)
        node->next->previous = node->previous;
    else
        list->tail = node->previous;
    node->previous = node->next = NULL;
}

// Keeps the list in two runs, evaluated layouts first and the others after them, each run ordered
// best first. Returns 1 when the layout was stored, and 0 when the list has no room for one this
// weak, has no nodes, or the copy failed. The layout is copied into the node.
int kept_layouts_insert(kept_layouts_t *list, const placement_list_t *layout, uint32_t evaluated,
                        int32_t start_length)
{
    if (list->nodes == NULL || list->limit <= 0)
        return 0;
    const int32_t limit = std::min(list->limit, list->capacity);
    kept_layout_t *node;
    int reuse_tail = 0;
    if (list->count >= limit) {
        // In a full list only the tail, the weakest entry, can give way. An evaluated layout
        // displaces an unevaluated tail even if it is longer, an unevaluated one never displaces
        // an evaluated tail, and within the same kind the newcomer has to beat the tail.
        kept_layout_t *tail = list->tail;
        if (evaluated && !tail->evaluated)
            reuse_tail = 1;
        else if (!evaluated && tail->evaluated)
            return 0;
        else if (!kept_layout_beats(list->manager, layout, &tail->layout))
            return 0;
        else
            reuse_tail = 1;
        node = tail;
    } else {
        /* Nodes are only ever replaced, never released: the first `count` are the linked ones. */
        node = &list->nodes[list->count];
    }
    // The copy comes before any change to the links, so when it fails the list keeps its order and
    // its count.
    if (!placement_list_assign(layout, &node->layout))
        return 0;
    if (reuse_tail)
        kept_unlink(list, node);
    else
        list->count++;
    node->evaluated = evaluated ? 1u : 0u;
    node->start_length = start_length;
    kept_layout_t *at = list->head;
    // Finds the first node the new one must precede. By length, with evaluated 100 and 120
    // followed by unevaluated 90, an evaluated 110 stops at 120, while an unevaluated 95 skips
    // both evaluated nodes, does not beat 90 and goes to the end.
    for (; at != NULL; at = at->next) {
        if (evaluated && !at->evaluated)
            break;
        if (!evaluated && at->evaluated)
            continue;
        if (kept_layout_beats(list->manager, &node->layout, &at->layout))
            break;
    }
    node->next = at;
    // When no node was found the new one is appended, so its predecessor is the old tail, which
    // has to be read before the tail is moved below.
    node->previous = at != NULL ? at->previous : list->tail;
    if (node->previous != NULL)
        node->previous->next = node;
    else
        list->head = node;
    if (at != NULL)
        at->previous = node;
    else
        list->tail = node;
    return 1;
}

/* ---- the arithmetic of a group ---- */

static int32_t saturate_int32(double value)
{
    // Only NaN differs from itself. It is turned into 0 here, and the two range tests below are
    // needed because converting an out-of-range double to an integer is undefined.
    if (!(value == value))
        return 0;
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)value;
}

// Derives from the evaluated layouts how long a start layout may be and still be worth evaluating.
// With a mean efficiency of 80.3, margin 0.3 and width 1000 the divisor is 800; a placed area of
// 8000000 then needs length 10000. If evaluations changed the length by -200 on average, the
// target is 10200.
void class_group_update_target(class_group_t *group, int target_rule, double margin,
                               int32_t marker_width)
{
    const kept_layouts_t *kept = &group->kept;
    // An empty list leaves the earlier gap and target in force, and keeps the divisions by n below
    // away from zero.
    if (kept->head == NULL)
        return;
    double gaps = 0.0, efficiencies = 0.0;
    int32_t n = 0;
    for (const kept_layout_t *k = kept->head; k != NULL; k = k->next, n++) {
        gaps += (double)k->layout.length - (double)k->start_length;
        efficiencies += k->layout.efficiency;
    }
    // The gap is stored before the target rule is looked at, because group_relayout_score needs it
    // with the rule off as well.
    group->mean_gap = gaps / n;
    if (!target_rule)
        return;
    const double divisor = (efficiencies / n - margin) * (double)marker_width / 100.0;
    // Written as a negated comparison so that NaN is caught too. The previous target then stays.
    if (!(divisor > 0.0))
        return;
    group->target_length =
        saturate_int32((double)kept->head->layout.area_placed / divisor - group->mean_gap);
}

// Estimates the efficiency, in percent, of all the pieces at the mean length of the step's
// layouts. Unevaluated lengths are first shifted by the gap an evaluation is expected to bring.
// Evaluated 10000 and unevaluated 10300 with gap -300 average 10000; at width 1000 an area of
// 8000000 scores 80. Without layouts, or with a denominator that is not positive, the score is 0.
double group_relayout_score(const kept_layouts_t *own, double gap, int64_t total_area,
                            int32_t marker_width)
{
    double sum = 0.0;
    int32_t n = 0;
    for (const kept_layout_t *k = own->head; k != NULL; k = k->next, n++)
        sum += (double)k->layout.length + (k->evaluated ? 0.0 : gap);
    if (n == 0)
        return 0.0;
    const double denominator = sum / n * (double)marker_width / 100.0;
    if (!(denominator > 0.0))
        return 0.0;
    return (double)total_area / denominator;
}

/* ---- group definitions ---- */

static int group_is_new(const class_group_def_t *defs, int32_t count, const class_group_def_t *g)
{
    // The order of the members does not matter: {4, 7} and {7, 4} are the same group. The counts
    // are compared first, so the permutation test reads equally many members on both sides.
    for (int32_t i = 0; i < count; i++) {
        if (defs[i].member_count != g->member_count)
            continue;
        if (std::is_permutation(g->members, g->members + g->member_count, defs[i].members))
            return 0;
    }
    return 1;
}

/* The leading classes of an order until their area reaches the share of the total. */
static void group_leading(const int32_t *order, int32_t present, const int64_t *areas, double total,
                          double share, class_group_def_t *g)
{
    // The class that crosses the share still belongs to the group. With areas 50, 30 and 20 and a
    // share of 0.75, the sum goes 50, 80 and stops after two classes. The bound of 32 protects the
    // member array.
    double sum = 0.0;
    g->member_count = 0;
    for (int32_t i = 0; i < present && g->member_count < 32; i++) {
        g->members[g->member_count++] = order[i];
        sum += (double)areas[order[i]];
        if (sum >= share * total)
            break;
    }
}

// Tries four groups: the largest classes up to half and up to three quarters of the area, the two
// largest, and the widest up to half the area. With areas 50, 30, 20 and extents 10, 40, 20 the
// first try is {0} and is dropped, the second gives {0, 1}, the third repeats it, and the fourth
// gives {1, 2}, so two groups are returned.
int32_t class_groups_define(const int64_t *areas, const int32_t *extents, int32_t n,
                            class_group_def_t defs[GROUP_RELAYOUT_GROUPS])
{
    if (areas == NULL || extents == NULL || n < 3)
        return 0;
    int32_t *by_area = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    int32_t *by_extent = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    int32_t present = 0;
    double total = 0.0;
    // If either allocation failed the loop does not run, so no class counts as present and the
    // function falls through to the frees and returns 0.
    for (int32_t c = 0; by_area != NULL && by_extent != NULL && c < n; c++) {
        if (areas[c] > 0) {
            by_area[present] = by_extent[present] = c;
            present++;
            total += (double)areas[c];
        }
    }
    int32_t count = 0;
    if (present >= 3) {
        // Stable sorting leaves classes of equal area or extent in index order, so the same input
        // gives the same groups.
        std::stable_sort(by_area, by_area + present,
                         [areas](int32_t a, int32_t b) { return areas[a] > areas[b]; });
        std::stable_sort(by_extent, by_extent + present,
                         [extents](int32_t a, int32_t b) { return extents[a] > extents[b]; });
        class_group_def_t tries[GROUP_RELAYOUT_GROUPS];
        memset(tries, 0, sizeof(tries));
        group_leading(by_area, present, areas, total, 0.5, &tries[0]);
        group_leading(by_area, present, areas, total, 0.75, &tries[1]);
        tries[2].members[0] = by_area[0];
        tries[2].members[1] = by_area[1];
        tries[2].member_count = 2;
        group_leading(by_extent, present, areas, total, 0.5, &tries[3]);
        for (int32_t k = 0; k < GROUP_RELAYOUT_GROUPS; k++) {
            const class_group_def_t *g = &tries[k];
            // A single class is not a group, and a group of every present class would leave
            // nothing outside it. Definitions that pass are packed at the front of defs.
            if (g->member_count >= 2 && g->member_count < present && group_is_new(defs, count, g))
                defs[count++] = *g;
        }
    }
    free(by_area);
    free(by_extent);
    return count;
}

// Makes room for n items without touching the item count. The first capacity passed in also
// selects how the list grows: flag lists go to the multiple of 16 above n, so 40 gives 48 and 48
// gives 64, while the others double.
static int int_list_reserve(group_int_list_t *list, int32_t n, int32_t first)
{
    if (n <= list->capacity)
        return 1;
    int32_t capacity = list->capacity > 0 ? list->capacity : first;
    while (capacity < n)
        capacity = first == GROUP_FLAGS_FIRST_CAPACITY ? (n / 16 + 1) * 16 : capacity * 2;
    // The result goes to a separate pointer first, so on failure the list still owns its old
    // block.
    int32_t *items = (int32_t *)realloc(list->items, (size_t)capacity * sizeof(int32_t));
    if (items == NULL)
        return 0;
    list->items = items;
    list->capacity = capacity;
    return 1;
}

static int32_t class_count_of(const manager_t *manager)
{
    return manager != NULL && manager->piece_classes != NULL
               ? manager->piece_classes->links.class_count
               : 0;
}

// Fills the strategy's groups from the definitions, reusing the buffers of earlier loads. On lack
// of memory it returns 0 with group_count at the groups finished so far; group_relayout_prepare
// then sets it to 0.
int group_relayout_load_groups(group_relayout_strategy_t *strategy, const class_group_def_t *defs,
                               int32_t count)
{
    search_t *search = strategy->head.search;
    manager_t *manager = search->manager;
    int32_t classes = class_count_of(manager);
    const int32_t contexts = manager->context_count > 0 ? manager->context_count : 1;
    strategy->group_count = 0;
    for (int32_t g = 0; g < count && g < GROUP_RELAYOUT_GROUPS; g++) {
        class_group_t *group = &strategy->groups[g];
        const class_group_def_t *d = &defs[g];
        // The flag array has to cover every class and every member index, even a member beyond the
        // class count, since the members are used as indices below.
        int32_t n = classes;
        for (int32_t i = 0; i < d->member_count; i++)
            n = std::max(n, d->members[i] + 1);
        if (!int_list_reserve(&group->members, d->member_count, GROUP_MEMBERS_FIRST_CAPACITY) ||
            !int_list_reserve(&group->flags, n, GROUP_FLAGS_FIRST_CAPACITY))
            return 0;
        memcpy(group->members.items, d->members, (size_t)d->member_count * sizeof(int32_t));
        group->members.count = d->member_count;
        memset(group->flags.items, 0, (size_t)n * sizeof(int32_t));
        group->flags.count = n;
        for (int32_t i = 0; i < d->member_count; i++)
            if (d->members[i] >= 0)
                group->flags.items[d->members[i]] = 1;
        // A group starts with the search's top value as its mean score, which group_relayout_offer
        // passes on as the group's untried value.
        group->head.mean_score = search->settings.top_value;
        // The limit on the rounds of one evaluation grows with the number of contexts, which share
        // one round counter.
        group->rounds = GROUP_ROUNDS_PER_CONTEXT * contexts;
        // Raised only once the group is complete, so the count covers no half-filled group.
        strategy->group_count = g + 1;
    }
    return 1;
}

/* The variant of a stencil record's slot, or null. */
static const placement_variant_t *slot_variant(const manager_t *manager, stencil_record_t *record,
                                               uint32_t slot)
{
    if (manager->piece_classes == NULL)
        return NULL;
    // The variant lookup takes a placement, so a temporary one is built at the origin to carry the
    // record and the slot.
    placement_t p = {PLACEMENT_KIND_STENCIL, 0, record, slot, 0, 0};
    return placement_variant_of(&p, &manager->piece_classes->links.variants);
}

/* Each class's piece area (a stencil counts with the first slot of each of its first
 * instance's shapes) and its widest piece. 1, or 0 out of memory. */
static int32_t class_areas_collect(const manager_t *manager, int64_t **areas, int32_t **extents)
{
    const int32_t n = class_count_of(manager);
    *areas = NULL;
    *extents = NULL;
    const stencil_set_t *set = manager->stencil_set;
    // Both outputs are already null here, so the caller may free them even after this early
    // return.
    if (n <= 0 || set == NULL)
        return 0;
    *areas = (int64_t *)calloc((size_t)n, sizeof(int64_t));
    *extents = (int32_t *)calloc((size_t)n, sizeof(int32_t));
    // One of the two blocks may exist at this point. It stays in its output, and the caller frees
    // both whatever the result.
    if (*areas == NULL || *extents == NULL)
        return 0;
    for (int32_t s = 0; s < set->stencil_count; s++) {
        stencil_record_t *record = &set->stencils[s];
        if (record->instance_count <= 0 || record->instances == NULL)
            continue;
        const record_instance_t *instance = &record->instances[0];
        for (int32_t k = 0; k < instance->count; k++) {
            const placement_variant_t *v =
                slot_variant(manager, record, SLOT_ID(0, (uint32_t)k, 0));
            if (v == NULL || v->class_index < 0 || v->class_index >= n)
                continue;
            /* A piece over the whole coordinate range has a saturated area. */
            (*areas)[v->class_index] = geom_add_saturate64((*areas)[v->class_index], v->total_area);
            (*extents)[v->class_index] = std::max((*extents)[v->class_index], v->x_extent);
        }
    }
    // The class count doubles as the success value. On failure the caller gets 0, which
    // class_groups_define turns into no groups.
    return n;
}

/* ---- the layout pass ---- */

/* Runs the manager's layout pass from source into target with the strategy's items and the
 * after-load hook; the pass's own bindings and items are put back afterwards. */
static int group_layout_pass(group_relayout_strategy_t *strategy, solution_t *source,
                             solution_t *target, int with_items, layout_pass_hook_fn after_load)
{
    manager_t *manager = strategy->head.search->manager;
    layout_pass_t *pass = manager_layout_pass(manager);
    // Without a layout pass the target solution is left as it was.
    if (pass == NULL)
        return 0;
    // The strategy travels as the hook's user value, and close_outside_hook casts it back to find
    // the current group.
    return layout_pass_rerun_bound(pass, source, target, with_items ? &strategy->items : NULL,
                                   after_load, strategy, pass_seam.load());
}

// Closes each unfinished stencil that has no slot of a flagged class. One flagged slot is enough
// to keep a stencil open, even if its other slots belong to classes outside the group.
void close_outside_types(manager_t *manager, const int32_t *flags, int32_t flag_count)
{
    for_each_unfinished_stencil(
        manager, [&](context_states_t *states, stencil_record_t *record, stencil_state_t *st) {
            for (int32_t k = 0; k < record->slot_count; k++) {
                const placement_variant_t *v = slot_variant(manager, record, record->slots[k]);
                // The count check keeps a class index beyond the flag array from being read; such
                // a class is treated as outside the group. The return leaves only the callback, so
                // the walk goes on with the next stencil.
                if (v != NULL && v->class_index >= 0 && v->class_index < flag_count &&
                    flags[v->class_index] != 0)
                    return;
            }
            stencil_close_for_pass(states, record, st);
        });
}

static void close_outside_hook(layout_pass_t *pass, void *user)
{
    group_relayout_strategy_t *strategy = (group_relayout_strategy_t *)user;
    // Read when the pass runs, so the step has to set the current group before it starts the pass.
    // Without a group nothing is closed.
    const class_group_t *group = strategy->current;
    if (group != NULL)
        close_outside_types(pass->manager, group->flags.items, group->flags.count);
}

/* The slot id's address in the record's slot list, or null. */
static uint32_t *slot_address(stencil_record_t *record, uint32_t slot_id)
{
    // The result points into the record's own array and is valid only as long as that array is
    // neither moved nor freed.
    for (int32_t k = 0; record != NULL && k < record->slot_count; k++)
        if (record->slots[k] == slot_id)
            return &record->slots[k];
    return NULL;
}

// Appends the placements from index from up to but not including to, after clamping both to the
// list. Existing items stay, so a caller wanting a fresh list sets the count to 0 first. An empty
// or reversed range adds nothing and still returns 1.
int layout_items_append(layout_item_list_t *items, const placement_list_t *list, int32_t from,
                        int32_t to, int movable_only)
{
    from = std::max(0, from);
    to = std::min(to, list->count);
    if (to - from > items->capacity - items->count) {
        // Computed in 64 bits so that neither the sum nor the doubling can overflow. With capacity
        // 64, 60 items and 10 more, the need is 70 and the capacity becomes 128.
        const int64_t need = (int64_t)items->count + (to - from);
        int64_t capacity = items->capacity > 0 ? items->capacity : 64;
        while (capacity < need)
            capacity *= 2;
        if (capacity > INT32_MAX)
            return 0;
        layout_item_t *grown =
            (layout_item_t *)realloc(items->items, (size_t)capacity * sizeof(layout_item_t));
        if (grown == NULL)
            return 0;
        items->items = grown;
        items->capacity = (int32_t)capacity;
    }
    for (int32_t i = from; i < to; i++) {
        const placement_t *p = &list->items[i];
        uint32_t *slot = slot_address(p->stencil, p->slot_id);
        // Grid placements, and placements whose slot is not in their record's list, yield no item.
        // The room reserved above is therefore an upper bound.
        if (p->kind == PLACEMENT_KIND_GRID || slot == NULL ||
            (movable_only && p->kind != PLACEMENT_KIND_STENCIL))
            continue;
        layout_item_t *item = &items->items[items->count++];
        item->kind = p->kind;
        item->flag = 0;
        item->stencil = p->stencil;
        item->slot = slot;
        item->x = p->x;
        item->y = p->y;
    }
    return 1;
}

/* The main context's placements beyond the working solution's prefix as fixed items. 1, or 0
 * out of memory. */
static int evaluation_items(group_relayout_strategy_t *strategy)
{
    manager_t *manager = strategy->head.search->manager;
    const placement_list_t *list = &manager->main_context->list;
    // The list is rebuilt for each evaluation, with its buffer reused. If the working solution
    // holds 12 placements and the main context 40, the items come from placements 12 to 39, so the
    // main context's list must begin with that same prefix.
    strategy->items.count = 0;
    return layout_items_append(&strategy->items, list, manager->working_solution.list.count,
                               list->count, 0);
}

/* ---- hooks ---- */

static os_critical_section_t *group_lock(const manager_t *manager)
{
    // Null means that no locking is needed, with a single context or with locking off. The callers
    // test for it before both entering and leaving.
    return manager->lock_on && manager->context_count > 1 ? manager->lock : NULL;
}

/* One layout per context per collection round. */
static int collect_continue(placement_context_t *context)
{
    return context->steps_done == 0 && !manager_stop_requested(context->manager);
}

static void collect_layout(placement_context_t *context)
{
    // Checked before the lock is taken, so a context without a new layout does not hold up the
    // others.
    if (!context->new_layout)
        return;
    group_relayout_strategy_t *strategy = (group_relayout_strategy_t *)context->owner;
    os_critical_section_t *lock = group_lock(context->manager);
    if (lock != NULL)
        os_critical_section_enter(lock);
    slot_list_t *collected = &strategy->collected;
    // The contexts of a round share this list, hence the lock. The count rises only after a
    // successful copy, so a slot whose copy failed is used again for the next layout.
    if (collected->count < collected->capacity || slot_list_grow(collected)) {
        if (placement_list_assign(&context->list, &collected->items[collected->count]))
            collected->count++;
    }
    if (lock != NULL)
        os_critical_section_leave(lock);
}

/* Read under the strategy's lock: the current group is the step's. */
static int group_round_allowed(search_t *search, const void *arg)
{
    const class_group_t *group = ((const group_relayout_strategy_t *)arg)->current;
    // The first round is allowed whatever the group or budget says, so an evaluation gets at least
    // that attempt past this test. Later rounds stop when the counter equals the group's limit;
    // the test is for equality, so the counter must not step over it.
    return search->rounds == 0 ||
           (group != NULL && search->rounds != group->rounds && search_may_continue(search));
}

static int group_round_continue(placement_context_t *context)
{
    group_relayout_strategy_t *strategy = (group_relayout_strategy_t *)context->owner;
    search_t *search = strategy->head.search;
    return search_budgeted_round(search, group_lock(search->manager), group_round_allowed,
                                 strategy);
}

// Called for each context after its layout. Two records are kept under the lock: the best layout
// of this evaluation in the candidate, and the best of the whole run in the manager's list.
static void group_layout_done(placement_context_t *context)
{
    group_relayout_strategy_t *strategy = (group_relayout_strategy_t *)context->owner;
    search_t *search = strategy->head.search;
    manager_t *manager = search->manager;
    os_critical_section_t *lock = group_lock(manager);
    if (lock != NULL)
        os_critical_section_enter(lock);
    const int complete = context->new_layout != 0;
    int improved = 0;
    if (complete) {
        if (placement_list_is_better(manager, &context->list, &strategy->candidate.layout))
            placement_list_assign(&context->list, &strategy->candidate.layout);
        // The improvement is flagged only when the copy succeeded, so the flag means that the
        // manager's list really holds the new layout.
        if (placement_list_is_better(manager, &context->list, &manager->best_list) &&
            placement_list_assign(&context->list, &manager->best_list)) {
            context->improved = 1;
            search->flags |= SEARCH_FLAG_IMPROVED;
            improved = 1;
        }
    }
    // Layouts that were not completed are recorded too, with complete at 0.
    if (group_per_layout_reporting)
        search_record_layout(search, &context->list, complete, improved);
    if (lock != NULL)
        os_critical_section_leave(lock);
}

/* ---- the step ---- */

static const int32_t *group_words(const search_strategy_t *head)
{
    const search_t *search = head->search;
    return search != NULL && search->manager != NULL ? search->manager->params.tuning_block : NULL;
}

static double group_setting(const search_strategy_t *head, int32_t word, double fallback)
{
    // The fallback applies only when there is no tuning block. A block's own value is used as it
    // is, zero included.
    const int32_t *words = group_words(head);
    return words != NULL ? tuning_block_double(words, word) : fallback;
}

static int group_target_rule(const search_strategy_t *head)
{
    const int32_t *words = group_words(head);
    return words != NULL && words[GROUP_WORD_TARGET_RULE] != 0;
}

/* One measured round on every context, its CPU added to the search's CPU used. */
static void group_round(search_t *search)
{
    // The order matters: the CPU is added after the round has ended, and the step's budget test
    // reads that sum.
    search_contexts_round(search);
    search_cpu_update(search, 1);
}

static void list_reset(placement_list_t *list)
{
    // The item buffer stays allocated. A count of 0 is also how group_evaluate recognises, after
    // its round, that no context delivered a complete layout.
    list->count = 0;
    list->length = PLACEMENT_LIST_EMPTY_LENGTH;
    list->limit = PLACEMENT_LIST_EMPTY_LENGTH;
    list->efficiency = 0.0;
    list->area_total = 0;
    list->area_placed = 0;
    list->unplaced = 0;
    list->attached = NULL;
}

/* Lays the main context's layout out again from the working solution's prefix with its pieces
 * fixed, and lets the contexts place the rest. 1 when the group's kept list took the result. */
static int group_evaluate(group_relayout_strategy_t *strategy)
{
    // The input is the layout in the main context's list, which the caller must have put there. It
    // is rebuilt by a layout pass into the evaluation solution, loaded into the contexts and
    // completed by them, while group_layout_done gathers the best result in the candidate.
    search_t *search = strategy->head.search;
    manager_t *manager = search->manager;
    class_group_t *group = strategy->current;
    strategy->evaluations++;
    // The items are gathered from the main context's list, so this has to come before the contexts
    // are loaded and run again.
    if (!evaluation_items(strategy))
        return 0;
    group_layout_pass(strategy, &manager->working_solution, &strategy->evaluation_solution, 1,
                      NULL);
    list_reset(&strategy->candidate.layout);
    search->rounds = 0;
    // Cleared so that the tests after the round speak for this evaluation alone.
    search->flags &= ~(uint32_t)SEARCH_FLAG_IMPROVED;
    manager_load_solution(manager, &strategy->evaluation_solution);
    const round_hook_set_t *hooks = round_hook_set(ROUND_HOOKS_GROUP_EVALUATION);
    for (int32_t i = 0; i < manager->context_count; i++) {
        manager->contexts[i].first_phase = 0;
        placement_preset_worker(&manager->contexts[i], strategy, hooks->keep_going,
                                hooks->layout_done);
    }
    group_round(search);
    // Called once after the round and outside the lock, however many contexts improved the best
    // layout.
    if ((search->flags & SEARCH_FLAG_IMPROVED) && manager->best.best_hook != NULL)
        manager->best.best_hook(manager);
    // No complete layout came out. The rebuilt one still goes into the step's own list as
    // unevaluated, and the group's kept list is left alone so that its averages rest on evaluated
    // layouts only.
    if (strategy->candidate.layout.count <= 0) {
        const placement_list_t *rebuilt = &strategy->evaluation_solution.list;
        if (placement_list_assign(rebuilt, &strategy->start_candidate.layout))
            kept_layouts_insert(&strategy->own, &strategy->start_candidate.layout, 0,
                                rebuilt->length);
        return 0;
    }
    // The length before the contexts worked on it. A rebuilt length of 10300 and a final one of
    // 10000 later count as a gap of -300.
    strategy->candidate.start_length = strategy->evaluation_solution.list.length;
    const int kept = kept_layouts_insert(&group->kept, &strategy->candidate.layout, 1,
                                         strategy->candidate.start_length);
    // The step's own list feeds the score, the group's list the gap and target. Only the group's
    // answer is returned, since only a change there calls for an update.
    kept_layouts_insert(&strategy->own, &strategy->candidate.layout, 1,
                        strategy->candidate.start_length);
    efficiency_record(search, strategy->candidate.layout.efficiency);
    // With reporting per layout, group_layout_done has already passed each layout to the search,
    // so the steps below would report the best one twice.
    if (group_per_layout_reporting)
        return kept;
    search_strategy_t *chosen = search->chosen_strategy;
    // Set before the offers below, so that the layout handed to them already carries its link.
    strategy->candidate.layout.attached = chosen != NULL ? chosen->chosen_option : NULL;
    if (search->flags & SEARCH_FLAG_IMPROVED)
        manager->best_list.attached = strategy->candidate.layout.attached;
    if (manager->layout_pool != NULL)
        layout_pool_offer(&strategy->candidate.layout, manager->layout_pool);
    if (search->tail_relayout.head.enabled)
        tail_offer_layout(&strategy->candidate.layout, &search->tail_relayout);
    return kept;
}

/* Installs the collection hooks and runs one round from the start solution. */
static void group_collect_round(group_relayout_strategy_t *strategy)
{
    search_t *search = strategy->head.search;
    manager_t *manager = search->manager;
    // The collected layouts' buffers remain in their slots and are overwritten by this round's
    // copies.
    strategy->collected.count = 0;
    manager_load_solution(manager, &strategy->start_solution);
    const round_hook_set_t *hooks = round_hook_set(ROUND_HOOKS_COLLECTION);
    for (int32_t i = 0; i < manager->context_count; i++) {
        placement_context_t *context = &manager->contexts[i];
        context->first_phase = 0;
        context->length_cap_on = 0;
        context->progress = NULL;
        context->time_threads = 1;
        context->continue_test = hooks->keep_going;
        context->after_step = hooks->layout_done;
        // The hooks receive only the context and reach the strategy through this pointer, so it
        // must be set on every context before the round starts.
        context->owner = strategy;
    }
    group_round(search);
}

static void group_update(group_relayout_strategy_t *strategy, class_group_t *group)
{
    search_t *search = strategy->head.search;
    // The margin of 0.3 is used only without a tuning block, in which case the target rule is off
    // as well.
    class_group_update_target(group, group_target_rule(&strategy->head),
                              group_setting(&strategy->head, GROUP_WORD_MARGIN, 0.3),
                              search->manager->params.marker_width);
}

// One step for the chosen group. Collection rounds produce start layouts, those within the target
// length are evaluated, and the step's own list then gives the score that rates the group for
// later choices. Returns 0, with nothing changed, when no group was chosen or there is no main
// context.
static int group_relayout_run(search_strategy_t *head)
{
    group_relayout_strategy_t *strategy = (group_relayout_strategy_t *)head;
    search_t *search = head->search;
    manager_t *manager = search->manager;
    class_group_t *group = (class_group_t *)head->chosen_option;
    if (group == NULL || manager->main_context == NULL)
        return 0;
    // Set before the first layout pass, because the closing hook and the evaluation rounds find
    // the group through this field.
    strategy->current = group;
    strategy->evaluations = 0;
    /* The area of every piece: the live best's, before a better layout of this step replaces
     * it (every layout holds the same pieces). */
    const int64_t total_area = manager->best_list.area_placed;
    kept_layouts_clear(&strategy->own);
    // The start solution is built once, with the stencils outside the group closed, and each
    // collection round of the step loads it again.
    group_layout_pass(strategy, &manager->working_solution, &strategy->start_solution, 0,
                      close_outside_hook);
    if (manager->piece_classes != NULL)
        piece_classes_weights_reset(manager->piece_classes);
    search->round_limit = SEARCH_ROUND_UNLIMITED;
    search_set_collecting(search, 0);
    search_round_deadline(search, -1.0);
    // The search holds a pointer into the strategy, not a copy. It is taken back before the step
    // returns.
    search->budget_limit = &strategy->cpu_budget;
    search->flags |= SEARCH_FLAG_MINIMUM_TIME;
    // Starts from zero so that the comparison with the budget covers this step only.
    search->cpu_used = 0;
    if (search->tail_relayout.head.enabled) {
        search->efficiencies.count = 0;
        search->flags |= SEARCH_FLAG_RECORDING;
    } else {
        search->flags &= ~(uint32_t)SEARCH_FLAG_RECORDING;
    }
    // With the rule on, the group keeps the target from its earlier steps, or GROUP_NO_TARGET if
    // none has been computed yet.
    if (!group_target_rule(head))
        group->target_length = manager->best_list.length;

    int reported = 0;
    for (;;) {
        group_collect_round(strategy);
        for (int32_t i = 0; i < strategy->collected.count; i++) {
            placement_list_t *layout = &strategy->collected.items[i];
            // With a target of 10200, a layout of 10350 is only noted as unevaluated, while one of
            // exactly 10200 is still evaluated.
            if (layout->length > group->target_length) {
                if (placement_list_assign(layout, &strategy->start_candidate.layout))
                    kept_layouts_insert(&strategy->own, &strategy->start_candidate.layout, 0,
                                        layout->length);
            } else if (search_may_continue(search)) {
                // group_evaluate takes its input from the main context's list, so the collected
                // layout is copied there first. A layout short enough but reached after the search
                // may no longer continue is not noted at all.
                placement_list_t *main = &manager->main_context->list;
                if (placement_list_assign(layout, main) && group_evaluate(strategy))
                    reported = 1;
            }
        }
        // Read once, so that the deadline and the minimum time are judged at the same moment.
        const int64_t now = run_clock_now();
        if (manager_stop_requested(manager) || search->rounds >= search->round_limit ||
            now >= search->round_end)
            break;
        // The order of the tests sets their rank: a stop, the round limit and the deadline end the
        // step at once, while a spent CPU budget has to wait until the minimum time has passed.
        if ((search->flags & SEARCH_FLAG_MINIMUM_TIME) && now < search->minimum_time_end)
            continue;
        if (search->budget_limit != NULL && search->cpu_used >= *search->budget_limit)
            break;
    }

    /* A stop skips every evaluation still to come: the group learns nothing from this step. */
    const int stopped = manager_stop_requested(manager);
    // Evaluated layouts come first in the list, so an unevaluated head means that none was
    // evaluated. On a group's first use its best start layout is then evaluated anyway, because
    // otherwise the group would have no measured gap.
    if (!stopped && group->head.uses == 0 && strategy->own.head != NULL &&
        !strategy->own.head->evaluated) {
        if (placement_list_assign(&strategy->own.head->layout, &manager->main_context->list)) {
            // The limits are lifted for this one evaluation, as the loop above may have ended by
            // using them up.
            search_round_deadline(search, -1.0);
            search->budget_limit = NULL;
            group_evaluate(strategy);
        }
        // The evaluation inserts its result into this list, so an evaluated head now shows that it
        // succeeded. Otherwise the gap is set to GROUP_GAP_FAILED, which the score below adds to
        // each unevaluated length.
        if (strategy->own.head != NULL && strategy->own.head->evaluated)
            group_update(strategy, group);
        else
            group->mean_gap = GROUP_GAP_FAILED;
    } else if (!stopped && reported) {
        // Needed only if the group's kept list took a layout, since the averages are computed from
        // that list alone.
        group_update(strategy, group);
    }

    // Has to follow the updates above, as it uses the gap they set.
    const double score = group_relayout_score(&strategy->own, group->mean_gap, total_area,
                                              manager->params.marker_width);
    if (score > search->best_estimate)
        search->best_estimate = score;
    head->last_score = score;
    strategy_option_score(&group->head, score);
    // Sorted in descending order, the best efficiency first.
    if ((search->flags & SEARCH_FLAG_RECORDING) && search->efficiencies.count > 1)
        std::sort(search->efficiencies.items,
                  search->efficiencies.items + search->efficiencies.count,
                  [](double a, double b) { return a > b; });
    search->cpu_sum += search->cpu_used;
    // The loop reads null as no budget. Left in place, the pointer would apply this strategy's
    // budget to whatever the search does next.
    search->budget_limit = NULL;
    return 1;
}

/* ---- operations ---- */

static void group_clear(class_group_t *group)
{
    // Returns the group to its unused state but keeps the member, flag and layout buffers for the
    // next load. Only the option's owned block is freed, and its pointer is nulled so that a
    // repeated clear is harmless.
    group->head.mean_score = 0.0;
    group->head.uses = 0;
    free(group->head.owned);
    group->head.owned = NULL;
    group->members.count = 0;
    group->flags.count = 0;
    kept_layouts_clear(&group->kept);
    group->kept.limit = KEPT_LAYOUTS_LIMIT;
    group->rounds = 0;
    group->mean_gap = 0.0;
    group->target_length = GROUP_NO_TARGET;
    group->tail_gain_mean = 0.0;
    group->tail_gain_count = 0;
}

static void group_relayout_begin(search_strategy_t *head)
{
    group_relayout_strategy_t *strategy = (group_relayout_strategy_t *)head;
    // Empties the groups for a new run. They stay empty until group_relayout_prepare defines them
    // from the pieces.
    kept_layouts_clear(&strategy->own);
    strategy->own.limit = KEPT_LAYOUTS_LIMIT;
    strategy->group_count = 0;
    strategy->cpu_budget = 0;
    for (class_group_t &group : strategy->groups)
        group_clear(&group);
    strategy_begin_common(head);
    strategy->current = NULL;
    const int32_t *words = group_words(head);
    // Without a tuning block the strategy counts as enabled.
    head->enabled = words == NULL || words[GROUP_WORD_ENABLED] != 0;
}

static int group_relayout_prepare(search_strategy_t *head)
{
    group_relayout_strategy_t *strategy = (group_relayout_strategy_t *)head;
    manager_t *manager = head->search->manager;
    int64_t *areas = NULL;
    int32_t *extents = NULL;
    const int32_t n = class_areas_collect(manager, &areas, &extents);
    class_group_def_t defs[GROUP_RELAYOUT_GROUPS];
    const int32_t count = class_groups_define(areas, extents, n, defs);
    // Freed whatever the result was; the definitions hold class numbers and do not refer to these
    // arrays.
    free(areas);
    free(extents);
    // If one group cannot be loaded, none is used. The function still returns 1, and the strategy
    // simply has nothing to offer.
    if (!group_relayout_load_groups(strategy, defs, count))
        strategy->group_count = 0;
    /* Room for a whole layout in every node, so that no copy of a round needs to grow. */
    const int32_t capacity =
        manager->main_context != NULL ? manager->main_context->list.capacity : 0;
    // Only the first KEPT_LAYOUTS_LIMIT nodes are reserved, as insertion takes nodes in order and
    // stops at the limit. All groups get the room, including those left without a definition.
    if (capacity > 0) {
        placement_list_reserve(capacity, &strategy->candidate.layout);
        for (int32_t g = 0; g < GROUP_RELAYOUT_GROUPS; g++)
            for (int32_t i = 0; i < KEPT_LAYOUTS_LIMIT; i++)
                placement_list_reserve(capacity, &strategy->groups[g].kept.nodes[i].layout);
        for (int32_t i = 0; i < KEPT_LAYOUTS_LIMIT; i++)
            placement_list_reserve(capacity, &strategy->own.nodes[i].layout);
    }
    return 1;
}

static void group_relayout_plan(search_strategy_t *head)
{
    group_relayout_strategy_t *strategy = (group_relayout_strategy_t *)head;
    const double budget =
        (double)head->search->budget * group_setting(head, GROUP_WORD_CPU_SHARE, 1.0);
    // The product is clamped before the conversion, which would be undefined out of range; 9.0e18
    // lies just below the largest 64-bit value. A budget of 2000000 with a share of 0.25 gives
    // 500000.
    strategy->cpu_budget = budget >= 9.0e18    ? INT64_MAX
                           : budget <= -9.0e18 ? INT64_MIN
                                               : (int64_t)budget;
}

static void group_relayout_offer(search_strategy_t *head)
{
    group_relayout_strategy_t *strategy = (group_relayout_strategy_t *)head;
    strategy_option_t *options[GROUP_RELAYOUT_GROUPS];
    double untried[GROUP_RELAYOUT_GROUPS];
    for (int32_t g = 0; g < strategy->group_count; g++) {
        options[g] = &strategy->groups[g].head;
        // For a group not yet run this is still the top value set when it was loaded.
        untried[g] = strategy->groups[g].head.mean_score;
    }
    strategy_offer_options(head, options, strategy->group_count, untried, NULL, DBL_MAX);
}

static void group_relayout_destroy(search_strategy_t *head)
{
    group_relayout_strategy_t *strategy = (group_relayout_strategy_t *)head;
    slot_list_free(&strategy->collected);
    placement_list_free(&strategy->candidate.layout);
    placement_list_free(&strategy->start_candidate.layout);
    kept_layouts_free(&strategy->own);
    solution_free(&strategy->start_solution);
    solution_free(&strategy->evaluation_solution);
    for (class_group_t &group : strategy->groups) {
        // Clearing frees the option's owned block, which kept_layouts_free does not touch. It goes
        // first because it also works on the kept list that is released next.
        group_clear(&group);
        kept_layouts_free(&group.kept);
        free(group.members.items);
        free(group.flags.items);
        // Zeroing makes the capacity agree with the freed pointer, so a later reservation would
        // allocate afresh.
        memset(&group.members, 0, sizeof(group.members));
        memset(&group.flags, 0, sizeof(group.flags));
    }
    free(strategy->items.items);
    // The items point into stencil records but do not own them, so only the array itself is freed.
    memset(&strategy->items, 0, sizeof(strategy->items));
    strategy_head_free(head);
}

// Returns 1 when every list was allocated. Members not set here, such as the item list and the
// groups' member and flag lists, are later grown from their current capacity and pointer, so they
// must be zero by then.
int group_relayout_strategy_init(group_relayout_strategy_t *strategy, search_t *search)
{
    search_strategy_t *head = &strategy->head;
    if (!strategy_head_init(head, STRATEGY_GROUP_RELAYOUT, search))
        return 0;
    manager_t *manager = search != NULL ? search->manager : NULL;
    int ok = kept_layouts_init(&strategy->own, manager);
    for (class_group_t &group : strategy->groups) {
        group.head.strategy_index = STRATEGY_GROUP_RELAYOUT;
        group.head.owner = head;
        group.target_length = GROUP_NO_TARGET;
        // After the first failure the remaining kept lists are skipped, but the loop goes on so
        // that each group still gets its owner and target.
        ok = ok && kept_layouts_init(&group.kept, manager);
    }
    strategy->candidate.evaluated = 1;
    // Each call to slot_list_grow is counted as two slots, hence the step of 2.
    for (int32_t i = 0; ok && i < GROUP_COLLECTED_FIRST_CAPACITY; i += 2)
        ok = slot_list_grow(&strategy->collected);
    // The operations are installed even when an allocation failed, so the caller has a destroy
    // operation to release what was obtained.
    head->begin = group_relayout_begin;
    head->prepare = group_relayout_prepare;
    head->plan = group_relayout_plan;
    head->offer = group_relayout_offer;
    head->run = group_relayout_run;
    head->destroy = group_relayout_destroy;
    // The rounds look their hooks up by these identifiers, so both sets must be registered before
    // the first step runs.
    round_hook_set_register(ROUND_HOOKS_COLLECTION, collect_continue, collect_layout, NULL);
    round_hook_set_register(ROUND_HOOKS_GROUP_EVALUATION, group_round_continue, group_layout_done,
                            NULL);
    return ok;
}
