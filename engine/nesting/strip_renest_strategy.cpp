/*
 * The strip re-nesting strategy: strips of the best layout, the strip run with its nested
 * searches, and what it puts back whatever way the run ends.
 */
#include "strip_renest_strategy.h"

#include <algorithm>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "compaction.h"
#include "engine_params.h"
#include "layout_pass.h"
#include "manager_solutions.h"
#include "os_layer.h"
#include "overlap_resolution.h"
#include "piece_classes.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "run_clock.h"
#include "run_state.h"
#include "search.h"
#include "stencil_builder.h"
#include "stencil_set.h"

// Cuts the best layout along its length into strips and nests each strip again with a search of
// its own, the earlier strips held fixed. strips_choose settles the number of strips; strip_step
// then reloads the work solution, runs a nested search over one strip, and strip_prepare_next
// fixes what is finished and hands the rest on. These steps share the strip lists, the reaching
// flags per stencil record and the manager's own settings, so strip_save must come before the
// division and strip_restore before the result is judged. A result is taken over when every strip
// has run and it beats the layout the run started from; otherwise that layout goes back.
enum { STRIP_WORD_ENABLED = STRATEGY_WORD_FIRST_ENABLED + STRATEGY_STRIP_RENEST };

/* ---- strips ---- */

static int piece_list_push(strip_piece_list_t *list, stencil_record_t *record, int32_t first)
{
    if (list->count == list->capacity) {
        // The first growth takes the caller's starting size and later ones double it, so with a
        // start of 16 the capacities run 16, 32, 64.
        const int32_t capacity = list->capacity > 0 ? list->capacity * 2 : first;
        stencil_record_t **items = (stencil_record_t **)realloc(
            list->items, (size_t)capacity * sizeof(stencil_record_t *));
        // A failed realloc leaves the old block valid, so the list keeps its items and capacity
        // and the caller can still free it.
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    // Duplicates are let in on purpose of the counts: strips_divide pushes a record once per
    // placement, so count is a number of pieces and not of distinct stencils.
    list->items[list->count++] = record;
    return 1;
}

static int piece_list_has(const strip_piece_list_t *list, const stencil_record_t *record)
{
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i] == record)
            return 1;
    return 0;
}

static void piece_list_remove(strip_piece_list_t *list, const stencil_record_t *record)
{
    for (int32_t i = 0; i < list->count; i++) {
        if (list->items[i] == record) {
            // Takes out the first entry alone and closes the gap in order. A record pushed for
            // three placements is still found by piece_list_has after one removal.
            memmove(list->items + i, list->items + i + 1,
                    (size_t)(list->count - i - 1) * sizeof(list->items[0]));
            list->count--;
            return;
        }
    }
}

static void strip_reset(strip_t *strip)
{
    // The item buffers and their capacities stay for the next division. The ends start at opposite
    // extremes so that the first strip_extend sets both, and a largest_extent left at INT32_MIN
    // marks a strip without pieces.
    strip->own.count = 0;
    strip->reaching.count = 0;
    strip->left_end = INT32_MAX;
    strip->right_end = INT32_MIN;
    strip->largest_extent = INT32_MIN;
    strip->weight = 0.0;
}

static void strip_extend(strip_t *strip, int32_t x, int32_t end, int32_t extent)
{
    strip->left_end = std::min(strip->left_end, x);
    strip->right_end = std::max(strip->right_end, end);
    strip->largest_extent = std::max(strip->largest_extent, extent);
}

void strips_free(strip_work_t *work)
{
    // Runs to capacity and not to count, because a division into fewer strips leaves buffers
    // behind in the entries above count.
    for (int32_t i = 0; work->strips.items != NULL && i < work->strips.capacity; i++) {
        free(work->strips.items[i].own.items);
        free(work->strips.items[i].reaching.items);
    }
    free(work->strips.items);
    memset(&work->strips, 0, sizeof(work->strips));
}

static int strips_size(strip_work_t *work, int32_t n)
{
    if (n > work->strips.capacity) {
        strip_t *items = (strip_t *)realloc(work->strips.items, (size_t)n * sizeof(strip_t));
        if (items == NULL)
            return 0;
        // Clears the added entries, so that their list pointers are null for the first realloc in
        // piece_list_push and for free in strips_free. Entries already there keep their buffers.
        memset(items + work->strips.capacity, 0,
               (size_t)(n - work->strips.capacity) * sizeof(strip_t));
        work->strips.items = items;
        work->strips.capacity = n;
    }
    work->strips.count = n;
    for (int32_t i = 0; i < n; i++)
        strip_reset(&work->strips.items[i]);
    return 1;
}

/* The strip of a position: (v - base) / c, less 1 on a boundary, within 0 .. n - 1. */
static int32_t strip_of(int64_t v, int64_t base, int64_t c, int32_t n)
{
    // Each strip owns its right boundary. With base 100, c 50 and n 4, a position of 150 gives 50
    // / 50 = 1, less 1, so strip 0, while 151 stays in strip 1. Position 100 would give -1 and is
    // raised to 0; 400 gives 6 and is lowered to 3.
    const int64_t offset = v - base;
    int64_t o = offset / c;
    if (offset % c == 0)
        o--;
    return (int32_t)std::max<int64_t>(0, std::min<int64_t>(n - 1, o));
}

static const variant_table_t *variants_of(const manager_t *manager)
{
    return manager != NULL && manager->piece_classes != NULL
               ? &manager->piece_classes->links.variants
               : NULL;
}

int strips_divide(strip_work_t *work, int32_t n, const placement_list_t *layout,
                  const manager_t *manager)
{
    // Sizing also resets every strip, so each call starts a fresh division. A return of 0 may
    // leave the strips partly filled, and they must not be used then.
    if (n <= 0 || !strips_size(work, n))
        return 0;
    const int64_t base = placement_list_max_end(layout, manager);
    // Width of one strip, rounded down: a length of 1100 with base 100 and n 4 gives 250. A width
    // of zero or less is refused next, since strip_of divides by it.
    const int64_t c = ((int64_t)layout->length - base) / n;
    if (c <= 0)
        return 0;
    const variant_table_t *table = variants_of(manager);
    const stencil_set_t *set = manager != NULL ? manager->stencil_set : NULL;
    for (int32_t i = 0; i < layout->count; i++) {
        const placement_t *p = &layout->items[i];
        const placement_variant_t *v =
            p->kind == PLACEMENT_KIND_STENCIL ? placement_variant_of(p, table) : NULL;
        if (v == NULL)
            continue;
        const int64_t m = (int64_t)p->x + v->x_extent;
        // A piece that ends at or before base lies ahead of the divided range and belongs to no
        // strip.
        if (m <= base)
            continue;
        const int32_t end = (int32_t)std::min<int64_t>(m, INT32_MAX);
        // The end of a piece decides its owner. With base 100 and c 250, a piece at x 300 with
        // extent 200 ends at 500, offset 400, and is owned by strip 1.
        const int32_t o = strip_of(m, base, c, n);
        strip_t *own = &work->strips.items[o];
        if (!piece_list_push(&own->own, p->stencil, STRIP_OWN_FIRST_CAPACITY))
            return 0;
        strip_extend(own, p->x, end, v->x_extent);
        // The range check keeps the group of a record outside the set's stencil array untouched.
        // With several placements of one stencil the last one in the layout decides its group.
        // strip_restore puts the groups back after the run.
        if (set == NULL || (p->stencil >= set->stencils &&
                            p->stencil < set->stencils + set->stencil_count))
            p->stencil->current_group = o;
        const int32_t l = strip_of(p->x, base, c, n);
        // The piece of the example above starts at offset 200, in strip 0, and so also reaches
        // from strip 0 into its owner. One that starts two or more strips before its owner is
        // noted as reaching in none.
        if (o == l + 1) {
            strip_t *left = &work->strips.items[l];
            if (!piece_list_push(&left->reaching, p->stencil, STRIP_REACHING_FIRST_CAPACITY))
                return 0;
            // The left strip is extended to the full end of the piece, so its right_end can lie
            // past the cut.
            strip_extend(left, p->x, end, v->x_extent);
        }
    }
    return 1;
}

int strips_enough_pieces(const strip_work_t *work)
{
    for (int32_t i = 0; i < work->strips.count; i++) {
        const strip_t *s = &work->strips.items[i];
        // A reaching piece counts in both strips, the one it starts in and the one that owns it.
        if (s->own.count + s->reaching.count < STRIP_LEAST_PIECES)
            return 0;
    }
    return 1;
}

int strips_spread_ok(const strip_work_t *work, double ratio)
{
    for (int32_t i = 0; i < work->strips.count; i++) {
        const strip_t *s = &work->strips.items[i];
        // Refuses a strip that got no pieces, whose ends are still the reset extremes, and keeps
        // the division below from a zero divisor.
        if (s->largest_extent <= 0)
            return 0;
        // The pieces must span at least ratio times the widest of them: ends at 100 and 1100 with
        // a largest extent of 400 give 2.5, enough for a ratio of 2 but not for 3. Doubles keep
        // the subtraction from overflowing.
        const double span = (double)s->right_end - (double)s->left_end;
        if (span / (double)s->largest_extent < ratio)
            return 0;
    }
    return 1;
}

void strips_weights_from(strip_work_t *work, int32_t i)
{
    // Shares the weight among strip i and those after it. Counts of 30, 20 and 10 give strip 0 a
    // weight of 0.5; taken again from strip 1 they give 20 / 30. The last strip has weight 1, and
    // so gets whatever time is left.
    int64_t total = 0;
    for (int32_t j = i; j < work->strips.count; j++)
        total += work->strips.items[j].own.count + work->strips.items[j].reaching.count;
    for (int32_t j = i; j < work->strips.count; j++) {
        strip_t *s = &work->strips.items[j];
        s->weight = total > 0 ? (double)(s->own.count + s->reaching.count) / (double)total : 0.0;
    }
}

int32_t strips_choose(strip_work_t *work, const placement_list_t *layout, const manager_t *manager,
                      double spread_ratio, double d, double r)
{
    const int64_t base = placement_list_max_end(layout, manager);
    const double span = (double)layout->length - (double)base;
    const double unit = (double)work->largest_extent * spread_ratio;
    const double strips = unit > 0.0 ? span / unit : 0.0;
    // The quotient is capped before the cast, because a double beyond the int32_t range cannot be
    // converted. A largest_extent still at its negative reset value gives no positive unit, and so
    // 0 strips.
    const int32_t n = strips >= 1.0e6 ? 1000000 : strips > 0.0 ? (int32_t)strips : 0;
    if (n > 2) {
        // Tries the finest division first. With a span of 9000, an extent of 500 and a ratio of 2
        // it starts at 9 strips; if d is 4 and r is 120 seconds, 5 * k * 4 <= 120 rules out
        // anything above 6. Each try rebuilds the strips, so they match the k returned.
        for (int32_t k = n; k >= 2; k--) {
            if (strips_divide(work, k, layout, manager) && strips_enough_pieces(work) &&
                strips_spread_ok(work, spread_ratio) && 5.0 * k * d <= r)
                return k;
        }
    }
    // Two strips are the fallback and are taken without the tests for pieces, spread and time.
    strips_divide(work, 2, layout, manager);
    return 2;
}

/* ---- the run ---- */

/* What the run changes of the manager and the engine, to put back on every path. */
typedef struct strip_saved_t {
    int32_t word_enabled;
    int32_t run_mode;
    double run_seconds;
    int64_t run_start;
    int32_t efficiency_first;
    int32_t *groups; /* each stencil record's current group */
    search_t *current;
    layout_pool_t *pool;
    void *class_stats;
    int (*poll)(void *);
    void *poll_argument;
} strip_saved_t;

static int32_t *words_of(const manager_t *manager)
{
    return manager->params.tuning_block;
}

static void strip_save(strip_renest_strategy_t *strategy, strip_saved_t *saved)
{
    manager_t *manager = strategy->head.search->manager;
    int32_t *words = words_of(manager);
    saved->word_enabled = words != NULL ? words[STRIP_WORD_ENABLED] : 1;
    saved->run_mode = manager->params.run_mode;
    saved->run_seconds = manager->params.run_seconds;
    saved->run_start = manager->run_start;
    saved->efficiency_first = manager->params.efficiency_first;
    saved->current = search_current();
    saved->pool = manager->layout_pool;
    saved->class_stats = manager->class_stats;
    saved->poll = manager->pool.poll_callback;
    saved->poll_argument = manager->pool.poll_argument;
    const stencil_set_t *set = manager->stencil_set;
    saved->groups = NULL;
    // strips_divide writes the strip numbers into current_group, so the groups must be copied
    // before strips_choose runs.
    if (set != NULL && set->stencil_count > 0) {
        saved->groups = (int32_t *)malloc((size_t)set->stencil_count * sizeof(int32_t));
        for (int32_t i = 0; saved->groups != NULL && i < set->stencil_count; i++)
            saved->groups[i] = set->stencils[i].current_group;
    }
    if (manager->callbacks != NULL) {
        strategy->work.saved_callbacks = *manager->callbacks;
        /* Even the best word stays quiet: a strip's layouts lack the pieces of the strips after
         * it, and the caller would keep them as its result. */
        memset(manager->callbacks, 0, sizeof(*manager->callbacks));
    }
}

static void strip_restore(strip_renest_strategy_t *strategy, strip_saved_t *saved)
{
    manager_t *manager = strategy->head.search->manager;
    int32_t *words = words_of(manager);
    if (words != NULL)
        words[STRIP_WORD_ENABLED] = saved->word_enabled;
    manager->params.run_mode = saved->run_mode;
    manager->params.run_seconds = saved->run_seconds;
    manager->run_start = saved->run_start;
    manager->params.efficiency_first = saved->efficiency_first;
    search_set_current(saved->current);
    manager->layout_pool = saved->pool;
    manager->class_stats = saved->class_stats;
    manager->pool.poll_callback = saved->poll;
    manager->pool.poll_argument = saved->poll_argument;
    const stencil_set_t *set = manager->stencil_set;
    // A null groups array, as for a set without stencils, leaves the groups as they are.
    for (int32_t i = 0; saved->groups != NULL && set != NULL && i < set->stencil_count; i++)
        set->stencils[i].current_group = saved->groups[i];
    free(saved->groups);
    saved->groups = NULL;
    if (manager->callbacks != NULL)
        *manager->callbacks = strategy->work.saved_callbacks;
}

/* Reaching flags per stencil record of the set, kept in the strategy's owned data. */
static uint8_t *reaching_flags(strip_renest_strategy_t *strategy)
{
    return (uint8_t *)strategy->work.head.owned;
}

static int64_t record_index(const manager_t *manager, const stencil_record_t *record)
{
    const stencil_set_t *set = manager->stencil_set;
    // Records can also live outside the stencil array, as those of the fabric items do. They get
    // -1, which callers test before they index the flags or the states.
    if (set == NULL || record == NULL || record < set->stencils ||
        record >= set->stencils + set->stencil_count)
        return -1;
    return record - set->stencils;
}

static void keep_strip_types(layout_pass_t *pass, void *user)
{
    strip_renest_strategy_t *strategy = (strip_renest_strategy_t *)user;
    manager_t *manager = pass->manager;
    strip_work_t *work = &strategy->work;
    placement_context_t *main = manager->main_context;
    uint8_t *reaching = reaching_flags(strategy);
    // Outside a strip current_strip is -1, and the hook then leaves the loaded states alone.
    if (main == NULL || main->states.stencils == NULL || work->current_strip < 0 ||
        work->current_strip >= work->strips.count)
        return;
    const strip_t *strip = &work->strips.items[work->current_strip];
    context_states_t *states = &main->states;
    for (int32_t i = 0; i < manager->stencil_list.count; i++) {
        stencil_record_t *record = (stencil_record_t *)manager->stencil_list.items[i];
        const int64_t at = record_index(manager, record);
        if (at < 0 || at >= states->stencil_count)
            continue;
        stencil_state_t *st = &states->stencils[at];
        // Stencils already finished by the loaded placements keep their state, and their reaching
        // flag stays as an earlier strip set it.
        if (stencil_state_finished(st))
            continue;
        // The own list is asked first: a stencil with one piece owned here and another that
        // reaches on is treated as owned, with flag 0. strip_prepare_next reads these flags after
        // the search.
        if (piece_list_has(&strip->own, record)) {
            if (reaching != NULL)
                reaching[at] = 0;
        } else if (piece_list_has(&strip->reaching, record)) {
            if (reaching != NULL)
                reaching[at] = 1;
        } else {
            // A stencil of neither list is shut out of this strip's search. The cursor holds
            // STENCIL_NO_CURSOR just for the call that closes the instances and goes back to 0
            // afterwards, so the order of these lines matters.
            st->cursor = STENCIL_NO_CURSOR;
            stencil_close_other_instances(states, record);
            st->cursor = 0;
            st->limit = 0;
            st->placed = 0;
        }
    }
}

/* The manager's layout pass from source into target with the given items and after-load hook;
 * its own bindings and items are put back. */
static int strip_layout_pass(strip_renest_strategy_t *strategy, solution_t *source,
                             solution_t *target, layout_item_list_t *items,
                             layout_pass_hook_fn after_load)
{
    manager_t *manager = strategy->head.search->manager;
    layout_pass_t *pass = manager_layout_pass(manager);
    if (pass == NULL)
        return 0;
    return layout_pass_rerun_bound(pass, source, target, items, after_load, strategy, NULL);
}

static uint32_t *slot_address(stencil_record_t *record, uint32_t slot_id)
{
    // Returns the address inside the record's own slot array, since a layout item refers to its
    // slot by pointer and not by value.
    for (int32_t k = 0; record != NULL && k < record->slot_count; k++)
        if (record->slots[k] == slot_id)
            return &record->slots[k];
    return NULL;
}

static int32_t placement_end(const manager_t *manager, const placement_t *p)
{
    const placement_variant_t *v = placement_variant_of(p, variants_of(manager));
    // A placement without a variant sorts before every real end, so it cannot push the farthest
    // end outwards.
    if (v == NULL)
        return INT32_MIN;
    return (int32_t)std::min<int64_t>((int64_t)p->x + v->x_extent, INT32_MAX);
}

/* After strip i: the live best's pieces up to the farthest end a of its pieces that reach
 * nowhere become fixed in the work solution; those ending beyond a go to the next strip. */
static int strip_prepare_next(strip_renest_strategy_t *strategy, int32_t i)
{
    manager_t *manager = strategy->head.search->manager;
    strip_work_t *work = &strategy->work;
    const placement_list_t *best = &manager->best_list;
    const uint8_t *reaching = reaching_flags(strategy);
    // Relies on the best list opening with the placements of the work solution, which are fixed
    // already; the loops look at those the strip's search added.
    const int32_t from = std::max(0, work->work_solution.list.count);
    int32_t a = INT32_MIN;
    for (int32_t k = from; k < best->count; k++) {
        const placement_t *p = &best->items[k];
        const int64_t at = record_index(manager, p->stencil);
        if (p->kind != PLACEMENT_KIND_STENCIL || (reaching != NULL && at >= 0 && reaching[at]))
            continue;
        const int32_t end = placement_end(manager, p);
        // Pieces that end at the layout's full length are left out. With ends 400, 620 and 900 and
        // a length of 900, a becomes 620, and the piece ending at 900 is nested again with the
        // next strip. If no piece qualifies, a stays at INT32_MIN and every piece with a known end
        // moves on.
        if (end < best->length)
            a = std::max(a, end);
    }
    strip_t *next = &work->strips.items[i + 1];
    layout_item_list_t items = {NULL, 0, 0};
    int ok = 1;
    for (int32_t k = from; ok && k < best->count; k++) {
        const placement_t *p = &best->items[k];
        if (p->kind != PLACEMENT_KIND_STENCIL)
            continue;
        const int64_t at = record_index(manager, p->stencil);
        const int flagged = reaching != NULL && at >= 0 && reaching[at];
        const int32_t end = placement_end(manager, p);
        if (end > a) {
            // A flagged piece is not added, because the division already put it in the next
            // strip's own list.
            if (!flagged && !piece_list_has(&next->own, p->stencil))
                ok = piece_list_push(&next->own, p->stencil, STRIP_OWN_FIRST_CAPACITY);
            continue;
        }
        uint32_t *slot = slot_address(p->stencil, p->slot_id);
        if (slot == NULL)
            continue;
        // On a failed growth the old block stays in items and is freed after the loop, as on the
        // normal path.
        if (items.count == items.capacity) {
            const int32_t capacity = items.capacity > 0 ? items.capacity * 2 : 64;
            layout_item_t *grown =
                (layout_item_t *)realloc(items.items, (size_t)capacity * sizeof(layout_item_t));
            if (grown == NULL) {
                ok = 0;
                break;
            }
            items.items = grown;
            items.capacity = capacity;
        }
        items.items[items.count++] = {LAYOUT_ITEM_FIXED, 0, p->stencil, slot, p->x, p->y};
        // The piece was expected in the next strip but ended early enough to be fixed here, so one
        // of its entries there is dropped.
        if (flagged)
            piece_list_remove(&next->own, p->stencil);
    }
    // Source and target are the same solution: the pass adds the new fixed items to what earlier
    // strips fixed, and the next strip_step starts from that.
    ok = ok && strip_layout_pass(strategy, &work->work_solution, &work->work_solution, &items,
                                 NULL);
    free(items.items);
    return ok;
}

/* Waits until the last choice lies the gap behind, in short slices that end on a stop. */
static void strip_wait(manager_t *manager, int64_t last_choice)
{
    for (;;) {
        const int64_t now = run_clock_now();
        if (manager_stop_requested(manager) || now >= last_choice + STRIP_SEARCH_GAP_MS)
            return;
        // Slices of at most 10 ms let a stop be noticed soon; the last slice is just the
        // remainder, so the wait does not overshoot by a full slice.
        const int64_t left = std::min<int64_t>(last_choice + STRIP_SEARCH_GAP_MS - now, 10);
        run_clock_sleep(left);
    }
}

static int strip_step(strip_renest_strategy_t *strategy, int32_t i)
{
    search_t *outer = strategy->head.search;
    manager_t *manager = outer->manager;
    strip_work_t *work = &strategy->work;
    const strip_t *strip = &work->strips.items[i];
    const int reaches = strip->reaching.count > 0;
    placement_context_t *main = manager->main_context;
    /* A strip whose last pieces reach into the next is judged by its efficiency up to the cut:
     * its length is that of the reaching pieces. The strip's start is measured so too. */
    manager->params.efficiency_first = reaches ? 1 : strategy->saved_efficiency_first;
    // Loads a fresh working solution from the fixed pieces of the earlier strips; keep_strip_types
    // then narrows the stencils to this strip. by_group is set after this load and cleared once
    // the search is over.
    strip_layout_pass(strategy, &work->work_solution, &manager->working_solution, NULL,
                      keep_strip_types);
    main->by_group = reaches ? 1u : 0u;
    strips_weights_from(work, i);
    int32_t *words = words_of(manager);
    if (words != NULL)
        words[STRIP_WORD_ENABLED] = 0;
    manager->params.run_mode = 3;
    strip_wait(manager, work->last_choice_clock);
    // The clock is read after the wait, so the pause comes off the time shared by the remaining
    // strips and not off this strip's share alone. With 100 seconds left and a weight of 0.5 the
    // nested search gets 50.
    const int64_t now = run_clock_now();
    const double left = work->deadline > now ? (double)(work->deadline - now) / 1000.0 : 0.0;
    manager->params.run_seconds = left * work->strips.items[i].weight;
    manager->run_start = now;
    search_t *nested = (search_t *)calloc(1, sizeof(search_t));
    int ran = 0;
    if (nested != NULL && search_init(nested, manager)) {
        nested->flags &= ~(uint32_t)SEARCH_FLAG_FIRST_LAYOUT;
        nested->stand_alone = 0;
        // search_run takes no argument and works on the current search, so the nested one is made
        // current first and the outer one is set back below on every path.
        search_set_current(nested);
        search_run();
        // Must be read before search_free, as it lives inside the nested search. The next strip's
        // wait counts from it.
        work->last_choice_clock = nested->strip_renest.work.last_choice_clock;
        search_free(nested);
        ran = 1;
    }
    free(nested);
    search_set_current(outer);
    main->by_group = 0;
    manager->params.efficiency_first = strategy->saved_efficiency_first;
    // A search that added nothing to the loaded start counts as a failed strip and ends the run.
    if (!ran || manager->best_list.count <= manager->working_solution.list.count)
        return 0;
    if (i + 1 < work->strips.count && !strip_prepare_next(strategy, i))
        return 0;
    return 1;
}

/* The final compaction of the strips' result, bounded by the run's end and a share of it. */
static int32_t strip_compact(strip_renest_strategy_t *strategy, manager_t *manager,
                             placement_list_t *layout)
{
    compaction_t *compaction = manager->compaction;
    if (compaction == NULL)
        return COMPACTION_REFUSED;
    // The allowance past the deadline is 5 percent of the kept seconds but at least 5 seconds: 60
    // gives 5, 600 gives 30.
    const double extra = std::max(5.0, 0.05 * strategy->kept_seconds);
    compaction_request_t request;
    memset(&request, 0, sizeof(request));
    request.operation = COMPACTION_LENGTH;
    request.target = layout;
    request.deadline = search_clock_add(strategy->work.deadline, search_seconds_to_ms(extra));
    request.clear_progress = 1;
    compaction_configure(compaction, &request);
    return optimise_layout(compaction);
}

static void best_hook(manager_t *manager)
{
    if (manager->best.best_hook != NULL)
        manager->best.best_hook(manager);
}

static int strip_renest_run(search_strategy_t *head)
{
    strip_renest_strategy_t *strategy = (strip_renest_strategy_t *)head;
    search_t *search = head->search;
    manager_t *manager = search->manager;
    strip_work_t *work = &strategy->work;
    if (manager->main_context == NULL || manager_stop_requested(manager))
        return 1;
    const int64_t now = run_clock_now();
    work->start_clock = now;
    // An end that has already passed gives a deadline of now, not one in the past.
    work->deadline = now + std::max<int64_t>(0, strategy->kept_end_clock - now);
    const stencil_set_t *set = manager->stencil_set;
    free(work->head.owned);
    // One zeroed byte per stencil record, so no stencil counts as reaching until a strip's hook
    // says so. The block from an earlier run is freed first.
    work->head.owned = set != NULL && set->stencil_count > 0 ? calloc((size_t)set->stencil_count, 1)
                                                            : NULL;
    strip_saved_t saved;
    strip_save(strategy, &saved);
    strategy->saved_efficiency_first = saved.efficiency_first;
    strips_choose(work, &manager->best_list, manager, strategy->spread_ratio,
                  counter_seconds(strategy->first_round_ticks),
                  (double)(work->deadline - now) / 1000.0);

    // Moves the working solution aside by a plain struct copy. Clearing the manager's copy leaves
    // old as the sole holder of the buffers, so the strips can fill and replace the working
    // solution without touching them.
    solution_t old = manager->working_solution;
    memset(&manager->working_solution, 0, sizeof(manager->working_solution));
    placement_list_t copy = {};
    // The work solution starts from the state of the original working solution, and copy keeps the
    // best layout, which the nested searches overwrite.
    int ready = manager_restore_solution(manager, &old) &&
                solution_save(&work->work_solution, manager->main_context) &&
                placement_list_assign(&manager->best_list, &copy);
    int32_t done = 0;
    for (int32_t i = 0; ready && i < work->strips.count && !manager_stop_requested(manager); i++) {
        work->current_strip = i;
        if (!strip_step(strategy, i))
            break;
        done++;
    }
    work->current_strip = -1;
    // Clock, callbacks, poll and pool must be back before the final compaction and the best hook
    // run under the outer search's settings.
    strip_restore(strategy, &saved);
    // Frees what the strips left in the working solution before the saved buffers are moved back;
    // the other order would lose them.
    solution_free(&manager->working_solution);
    manager->working_solution = old;
    placement_context_t *main = manager->main_context;

    // Fewer finished strips than planned means that the best list may lack the pieces of the later
    // ones, so such a layout is not considered.
    if (ready && done == work->strips.count && !manager_stop_requested(manager)) {
        placement_list_t result = {};
        if (placement_list_assign(&manager->best_list, &result)) {
            placement_list_t compacted = {};
            // Compacts a second copy, so a refused or failed compaction leaves the uncompacted
            // result to be compared.
            if (placement_list_assign(&result, &compacted) &&
                strip_compact(strategy, manager, &compacted) == 0)
                placement_list_assign(&compacted, &result);
            placement_list_free(&compacted);
        }
        // The result must be better than the starting layout; an empty result or a tie keeps the
        // copy.
        const placement_list_t *kept = result.count > 0 &&
                                               placement_list_is_better(manager, &result, &copy)
                                           ? &result
                                           : &copy;
        // Main context and best list get the same layout, and the hook reports it if the strips
        // won.
        if (placement_list_assign(kept, &manager->best_list) &&
            placement_list_assign(kept, &main->list) && kept == &result)
            best_hook(manager);
        placement_list_free(&result);
    } else if (copy.count > 0 && copy.length != PLACEMENT_LIST_EMPTY_LENGTH) {
        if (placement_list_assign(&copy, &main->list) &&
            placement_list_assign(&copy, &manager->best_list))
            best_hook(manager);
    }
    placement_list_free(&copy);
    return 1;
}

/* ---- operations ---- */

static void strip_renest_begin(search_strategy_t *head)
{
    strip_renest_strategy_t *strategy = (strip_renest_strategy_t *)head;
    strategy->kept_seconds = -1.0;
    strategy->reserve = -1.0;
    strategy->enabled_at_end = 0;
    strategy->class_count = -1;
    strategy_option_reset(&strategy->work.head);
    // Just the count is cleared; the strips and their buffers are reused by the next division.
    strategy->work.strips.count = 0;
    strategy->work.largest_extent = INT32_MIN;
    strategy->work.current_strip = -1;
    strategy_begin_common(head);
    const int32_t *words = head->search != NULL && head->search->manager != NULL
                               ? words_of(head->search->manager)
                               : NULL;
    // Without a tuning block the strategy counts as enabled.
    head->enabled = words == NULL || words[STRIP_WORD_ENABLED] != 0;
}

static int strip_renest_prepare(search_strategy_t *head)
{
    strip_renest_strategy_t *strategy = (strip_renest_strategy_t *)head;
    static const double ratios[6] = {2.0, 3.0, 4.0, 4.5, 5.0, 5.5};
    memcpy(strategy->spread_ratios, ratios, sizeof(ratios));
    return 1;
}

static void strip_renest_plan(search_strategy_t *head)
{
    estimate_run_minutes((strip_renest_strategy_t *)head);
}

static void strip_renest_destroy(search_strategy_t *head)
{
    strip_renest_strategy_t *strategy = (strip_renest_strategy_t *)head;
    strips_free(&strategy->work);
    solution_free(&strategy->work.work_solution);
    strategy_option_reset(&strategy->work.head);
    strategy_head_free(head);
}

int strip_renest_strategy_init(strip_renest_strategy_t *strategy, search_t *search)
{
    // The operations get this head and cast it back to the whole strategy, so head must remain the
    // first member of strip_renest_strategy_t.
    search_strategy_t *head = &strategy->head;
    if (!strategy_head_init(head, STRATEGY_STRIP_RENEST, search))
        return 0;
    strategy->work.head.strategy_index = STRATEGY_STRIP_RENEST;
    strategy->work.head.owner = head;
    strategy->work.current_strip = -1;
    strategy->work.largest_extent = INT32_MIN;
    head->begin = strip_renest_begin;
    head->prepare = strip_renest_prepare;
    head->plan = strip_renest_plan;
    head->offer = strategy_offer_nothing;
    head->run = strip_renest_run;
    head->destroy = strip_renest_destroy;
    return 1;
}
