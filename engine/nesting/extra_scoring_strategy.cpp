/*
 * The extra-scoring strategy: a grid of minimum top shares and rank limits, corners first, of
 * which only the top shares some variant reaches are admitted.
 */
#include "extra_scoring_strategy.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "engine_params.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "search.h"

/* Tuning-block words of the grid and the give-up margin. */
enum {
    // The strategies' switches lie in consecutive words, so this one is found by adding the
    // strategy's index to the first.
    SCORING_WORD_ENABLED = STRATEGY_WORD_FIRST_ENABLED + STRATEGY_EXTRA_SCORING,
    // A double takes two words and a step count one, hence the gaps: 173 and 175 hold doubles, 177
    // a count, 178 the next double.
    SCORING_WORD_TOP_MIN = 173,
    SCORING_WORD_TOP_MAX = 175,
    SCORING_WORD_TOP_STEPS = 177,
    SCORING_WORD_RANK_MIN = 178,
    SCORING_WORD_RANK_MAX = 180,
    SCORING_WORD_RANK_STEPS = 182,
    SCORING_WORD_GIVE_UP = 183
};

// Copies the values into the grid, so neither the caller's block nor the local defaults need to
// outlive the call.
void scoring_grid_read(scoring_grid_t *grid, const int32_t *words)
{
    int32_t defaults[TUNING_BLOCK_WORDS];
    if (words == NULL) {
        tuning_block_set_defaults(defaults);
        words = defaults;
    }
    grid->top_min = tuning_block_double(words, SCORING_WORD_TOP_MIN);
    grid->top_max = tuning_block_double(words, SCORING_WORD_TOP_MAX);
    grid->top_steps = tuning_block_int16(words, SCORING_WORD_TOP_STEPS);
    grid->rank_min = tuning_block_double(words, SCORING_WORD_RANK_MIN);
    grid->rank_max = tuning_block_double(words, SCORING_WORD_RANK_MAX);
    grid->rank_steps = tuning_block_int16(words, SCORING_WORD_RANK_STEPS);
    grid->give_up_margin = tuning_block_double(words, SCORING_WORD_GIVE_UP);
}

/* trunc of a length in units from the grid's shares: a share that is not a number gives 0, and
 * the value stays within ±2^40, so that the thresholds below cannot leave the 64-bit range. */
static int64_t whole_units(double value)
{
    const double limit = 1099511627776.0;
    // Only NaN differs from itself. This test and the two limits must come before the cast, which
    // is undefined for NaN and for values outside the 64-bit range.
    if (!(value == value))
        return 0;
    if (value >= limit)
        return (int64_t)limit;
    if (value <= -limit)
        return -(int64_t)limit;
    return (int64_t)value;
}

// NULL means no tuning block can be reached: scoring_grid_read then takes the defaults and
// extra_scoring_begin leaves the strategy enabled.
static const int32_t *search_tuning_words(const search_t *search)
{
    return search != NULL && search->manager != NULL ? search->manager->params.tuning_block : NULL;
}

// Appends without a capacity check, so the caller must have made room for the whole grid first.
// The option's head is left as it was; extra_scoring_grid_build fills in its index and owner
// afterwards.
static void scoring_option_add(extra_scoring_strategy_t *strategy, double top_share,
                               int32_t top_index, double rank_limit)
{
    scoring_option_t *o = &strategy->options[strategy->option_count++];
    o->top_share = top_share;
    o->top_index = (uint8_t)top_index;
    o->rank_limit = rank_limit;
    o->admitted = 0;
    o->repeats = 0;
}

// Adds the corners, then the inner top shares at the lowest rank limit, the rows of the inner rank
// limits, and the inner top shares at the highest. With 3 top steps and 3 rank steps that is 4 + 1
// + 3 + 1 = 9 options, none twice. The array may move when it grows, so option pointers taken
// earlier must not be used after this call.
int extra_scoring_grid_build(extra_scoring_strategy_t *strategy)
{
    const scoring_grid_t *g = &strategy->grid;
    int32_t ns = g->top_steps, nr = g->rank_steps;
    // Cleared before the checks, so that a refused grid or a failed allocation leaves no options
    // and extra_scoring_offer offers nothing.
    strategy->option_count = 0;
    strategy->corner_count = 0;
    /* The top index is a byte and the count 16 bits: larger grids are refused, not wrapped. */
    if (ns < 1 || nr < 1 || ns > 256 || (int64_t)ns * nr > 65535)
        return 0;
    int32_t total = ns * nr;
    int32_t capacity = strategy->option_capacity;
    while (capacity < total)
        capacity = capacity > 0 ? capacity * 2 : SCORING_OPTIONS_FIRST_CAPACITY;
    // Doubling from 16 can reach 65536, one more than the 16-bit capacity can hold; 65535 still
    // covers the largest grid accepted above.
    if (capacity > 65535)
        capacity = 65535;
    if (capacity != strategy->option_capacity) {
        scoring_option_t *items = (scoring_option_t *)realloc(
            strategy->options, (size_t)capacity * sizeof(scoring_option_t));
        if (items == NULL)
            return 0;
        // The new tail is zeroed because scoring_options_clear later resets heads up to the
        // capacity, including slots that no grid has filled yet.
        memset(items + strategy->option_capacity, 0,
               (size_t)(capacity - strategy->option_capacity) * sizeof(scoring_option_t));
        strategy->options = items;
        strategy->option_capacity = (uint16_t)capacity;
    }
    // The steps include both ends: shares from 0.25 to 0.75 in 3 steps lie 0.25 apart, with index
    // 0 at 0.75 and index 2 at 0.25. A single step has no spacing, and the test avoids dividing by
    // zero.
    double es = ns > 1 ? (g->top_max - g->top_min) / (ns - 1) : 0.0;
    double er = nr > 1 ? (g->rank_max - g->rank_min) / (nr - 1) : 0.0;
    scoring_option_add(strategy, g->top_max, 0, g->rank_min);
    if (nr > 1)
        scoring_option_add(strategy, g->top_max, 0, g->rank_max);
    if (ns > 1) {
        scoring_option_add(strategy, g->top_min, ns - 1, g->rank_min);
        if (nr > 1)
            scoring_option_add(strategy, g->top_min, ns - 1, g->rank_max);
    }
    // Options below this index are the corners, which extra_scoring_offer gives the full untried
    // value.
    strategy->corner_count = strategy->option_count;
    for (int32_t i = 1; i <= ns - 2; i++)
        scoring_option_add(strategy, g->top_max - i * es, i, g->rank_min);
    for (int32_t j = 1; j <= nr - 2; j++) {
        double r = g->rank_min + j * er;
        if (ns <= 1) {
            scoring_option_add(strategy, g->top_min, 0, r);
        } else {
            for (int32_t i = 0; i < ns; i++)
                scoring_option_add(strategy, g->top_max - i * es, i, r);
        }
    }
    /* With a single rank limit the last row would repeat the first and overrun the grid. */
    if (nr > 1) {
        for (int32_t i = 1; i <= ns - 2; i++)
            scoring_option_add(strategy, g->top_max - i * es, i, g->rank_max);
    }
    for (int32_t k = 0; k < strategy->option_count; k++) {
        strategy->options[k].head.strategy_index = STRATEGY_EXTRA_SCORING;
        strategy->options[k].head.owner = &strategy->head;
    }
    return 1;
}

// Counts how many extents reach each top share's threshold and admits a share only if it lets in
// variants that the next larger share does not. For width 1000, shares 0.75, 0.5 and 0.25 and
// extents 800, 300 and 260, the thresholds are 750, 500 and 250 and the counts 1, 1 and 3. The
// middle count is then cleared, so top indices 0 and 2 are admitted.
void extra_scoring_admit(extra_scoring_strategy_t *strategy, int32_t width,
                         const int32_t *top_extents, int32_t count)
{
    const scoring_grid_t *g = &strategy->grid;
    int32_t ns = g->top_steps > 0 ? g->top_steps : 1;
    int64_t *thresholds = (int64_t *)calloc((size_t)ns, sizeof(int64_t));
    int32_t *counts = (int32_t *)calloc((size_t)ns, sizeof(int32_t));
    strategy->admitted_count = 0;
    if (thresholds == NULL || counts == NULL || g->top_steps < 1) {
        free(thresholds);
        free(counts);
        strategy->active = 0;
        strategy->untried_value = 0;
        return;
    }
    int64_t top = whole_units((double)width * g->top_max);
    int64_t step = ns >= 2 ? whole_units((double)width * (g->top_max - g->top_min) / (ns - 1)) : 0;
    for (int32_t i = 0; i < ns; i++)
        thresholds[i] = top - i * step;
    for (int32_t k = 0; k < count; k++) {
        // Starts at the lowest threshold and stops at the first one not reached; this relies on
        // thresholds not rising as i falls short of ns - 1 would require, that is, on top_max
        // being no smaller than top_min.
        for (int32_t i = ns - 1; i >= 0 && top_extents[k] >= thresholds[i]; i--)
            counts[i]++;
    }
    // Equal counts mean the same variants pass both thresholds, so the smaller share adds nothing
    // and the larger one is kept. The loop must run downwards: each comparison then reads a
    // neighbour that has not been cleared yet.
    for (int32_t i = ns - 1; i >= 1; i--) {
        if (counts[i] == counts[i - 1])
            counts[i] = 0;
    }
    int32_t smallest = ns;
    for (int32_t k = 0; k < strategy->option_count; k++) {
        scoring_option_t *o = &strategy->options[k];
        o->admitted = o->top_index < ns && counts[o->top_index] != 0;
        if (o->admitted) {
            strategy->admitted_count++;
            if (o->top_index < smallest)
                smallest = o->top_index;
        }
    }
    if (strategy->admitted_count == 0)
        strategy->active = 0;
    // The larger the highest admitted share, the higher the value. With 3 steps, index 0 gives 30
    // / 3 = 10 and index 2 gives 10 / 3 = 3; with nothing admitted smallest is still ns and the
    // value 0.
    strategy->untried_value = (ns - smallest) * 10 / ns;
    free(thresholds);
    free(counts);
}

// Does nothing unless the step built at least one layout and all of them were repeats. The marks
// last until the grid is rebuilt, since scoring_option_add clears them.
void extra_scoring_note_repeats(extra_scoring_strategy_t *strategy, int32_t k, int64_t built,
                                int64_t repeated)
{
    if (k < 0 || k >= strategy->option_count || built <= 0 || repeated < built)
        return;
    const uint8_t top = strategy->options[k].top_index;
    int32_t left = 0;
    for (int32_t i = 0; i < strategy->option_count; i++) {
        scoring_option_t *o = &strategy->options[i];
        if (i == k || (!strategy->matching && o->top_index == top))
            o->repeats = 1;
        // Counted after the marking above, so options dropped by this very call no longer keep the
        // strategy active.
        left += o->admitted && !o->repeats;
    }
    if (left == 0)
        strategy->active = 0;
}

// Runs to the capacity rather than the count, so that slots left from a larger grid are reset too.
static void scoring_options_clear(extra_scoring_strategy_t *strategy)
{
    for (int32_t k = 0; k < strategy->option_capacity; k++)
        strategy_option_reset(&strategy->options[k].head);
}

// Resets the heads before the rebuild, which writes their index and owner again. The result of the
// build needs no check here, because a failed one leaves the option count at 0.
static void extra_scoring_begin(search_strategy_t *head)
{
    extra_scoring_strategy_t *strategy = (extra_scoring_strategy_t *)head;
    const int32_t *words = search_tuning_words(head->search);
    scoring_grid_read(&strategy->grid, words);
    scoring_options_clear(strategy);
    extra_scoring_grid_build(strategy);
    strategy->best_step_score = 0.0;
    strategy->active = 1;
    strategy_begin_common(head);
    head->enabled = words == NULL || words[SCORING_WORD_ENABLED] != 0;
}

static int extra_scoring_prepare(search_strategy_t *head)
{
    extra_scoring_strategy_t *strategy = (extra_scoring_strategy_t *)head;
    manager_t *manager = head->search->manager;
    int32_t count = 0;
    int32_t *extents = NULL;
    strategy->matching = 0;
    if (manager->piece_classes != NULL && manager->piece_classes->links.variants.index != NULL) {
        const variant_table_t *table = &manager->piece_classes->links.variants;
        // At least one element is requested, since malloc(0) may return NULL and would be taken
        // for lack of memory.
        extents = (int32_t *)malloc((size_t)(table->total_used > 0 ? table->total_used : 1) *
                                    sizeof(int32_t));
        if (extents == NULL)
            return 0;
        /* The rank limit sorts candidates out by their matching penalty, and only a variant with
         * two distinct matching points has one; the setting keeps the strategy out of jobs
         * without such a variant. */
        int matching = 0;
        for (int32_t i = 0; i < table->total_used; i++) {
            const placement_variant_t *variant = table->index[i];
            extents[count++] = variant->y_extent;
            matching |= !point_equal(variant->offsets[1], variant->offsets[2]);
        }
        strategy->matching = (uint32_t)matching;
        // With no extents no threshold is reached, so extra_scoring_admit admits nothing and turns
        // the strategy inactive.
        if (!matching && head->search->settings.extra_scoring_matching_only)
            count = 0;
    }
    extra_scoring_admit(strategy, manager->params.marker_width, extents, count);
    free(extents);
    return 1;
}

static void extra_scoring_plan(search_strategy_t *head)
{
    (void)head;
}

// Passes three parallel arrays indexed by option. A repeated option becomes a NULL entry instead
// of being left out, which keeps the indices and the corner test aligned.
static void extra_scoring_offer(search_strategy_t *head)
{
    extra_scoring_strategy_t *strategy = (extra_scoring_strategy_t *)head;
    int32_t n = strategy->option_count;
    if (!head->enabled || !strategy->active || n == 0) {
        strategy_offer_nothing(head);
        return;
    }
    strategy_option_t **options = (strategy_option_t **)malloc((size_t)n * sizeof(void *));
    double *untried = (double *)malloc((size_t)n * sizeof(double));
    uint8_t *admitted = (uint8_t *)malloc((size_t)n);
    if (options == NULL || untried == NULL || admitted == NULL) {
        strategy_offer_nothing(head);
    } else {
        for (int32_t k = 0; k < n; k++) {
            options[k] = strategy->options[k].repeats ? NULL : &strategy->options[k].head;
            // Corners are favoured while untried. The halving is in integers: 10 gives 5, but 3
            // gives 1.
            untried[k] =
                k < strategy->corner_count ? strategy->untried_value : strategy->untried_value / 2;
            admitted[k] = strategy->options[k].admitted;
        }
        strategy_offer_options(head, options, n, untried, admitted, 1e10);
    }
    free(options);
    free(untried);
    free(admitted);
}

// Runs one step with the chosen option's limits placed in the shared search block. The switch in
// reserved[0] must be back at 0 on every way out after it is raised, or later searches through the
// block would still see it set.
static int extra_scoring_run(search_strategy_t *head)
{
    extra_scoring_strategy_t *strategy = (extra_scoring_strategy_t *)head;
    search_t *search = head->search;
    manager_t *manager = search->manager;
    // The head is the option's first member, so the chosen head's address is also that of the
    // scoring option.
    scoring_option_t *o = (scoring_option_t *)head->chosen_option;
    search_block_t *block = manager->params.search_block;
    if (o == NULL || block == NULL)
        return 0;
    /* The placement settings keep the extra-scoring switch, the minimum top and the rank limit
     * in the search block's spare words and its last double. */
    block->reserved[0] = 1;
    block->second_angle = o->rank_limit;
    // whole_units allows up to 2^40, so the product is clamped before it is narrowed to 32 bits. A
    // width of 1000 and a share of 0.75 give 750.
    block->reserved[1] = (int32_t)std::max<int64_t>(
        INT32_MIN, std::min<int64_t>(INT32_MAX, whole_units((double)manager->params.marker_width *
                                                            o->top_share)));
    search_round_deadline(search, -1.0);
    search->budget_limit = &search->budget;
    if (manager->piece_classes != NULL)
        piece_classes_weights_reset(manager->piece_classes);
    search->round_limit = SEARCH_ROUND_UNLIMITED;
    for (int32_t i = 0; manager->contexts != NULL && i < manager->context_count; i++)
        manager->contexts[i].collect_pair_stats = 1;
    search->efficiencies.count = 0;
    search->flags |= SEARCH_FLAG_RECORDING | SEARCH_FLAG_MINIMUM_TIME;
    // The tallies run on across steps; these snapshots let the differences below cover this step
    // alone.
    const int64_t built = search->tally.layouts, repeated = search->tally.repeated_layouts;
    if (!search_rounds(search)) {
        block->reserved[0] = 0;
        return 0;
    }
    if (search->settings.extra_scoring_drop_repeats)
        extra_scoring_note_repeats(strategy, (int32_t)(o - strategy->options),
                                   search->tally.layouts - built,
                                   search->tally.repeated_layouts - repeated);
    double score = search_estimate(search);
    head->last_score = score;
    if (score > strategy->best_step_score)
        strategy->best_step_score = score;
    // Compares the best step so far, not the latest, so one poor step after a good one does not by
    // itself end the strategy. With a best estimate of 0.85, a margin of 0.02 and a best step of
    // 0.80, 0.83 exceeds 0.80 and it gives up until the next begin.
    if (search->best_estimate - strategy->grid.give_up_margin > strategy->best_step_score)
        strategy->active = 0;
    strategy_option_score(&o->head, score);
    block->reserved[0] = 0;
    return 1;
}

// The option heads are reset while their array still exists; the array is freed after that and the
// strategy's own head last.
static void extra_scoring_destroy(search_strategy_t *head)
{
    extra_scoring_strategy_t *strategy = (extra_scoring_strategy_t *)head;
    if (strategy->options != NULL)
        scoring_options_clear(strategy);
    free(strategy->options);
    strategy->options = NULL;
    strategy->option_capacity = strategy->option_count = 0;
    strategy_head_free(head);
}

int extra_scoring_strategy_init(extra_scoring_strategy_t *strategy, search_t *search)
{
    search_strategy_t *head = &strategy->head;
    if (!strategy_head_init(head, STRATEGY_EXTRA_SCORING, search))
        return 0;
    scoring_grid_read(&strategy->grid, search_tuning_words(search));
    strategy->options =
        (scoring_option_t *)calloc(SCORING_OPTIONS_FIRST_CAPACITY, sizeof(scoring_option_t));
    if (strategy->options == NULL) {
        strategy_head_free(head);
        return 0;
    }
    strategy->option_capacity = SCORING_OPTIONS_FIRST_CAPACITY;
    // Called here for the array's growth; the options themselves are dropped again by the zero
    // count below, and extra_scoring_begin rebuilds them.
    extra_scoring_grid_build(strategy);
    strategy->active = 1;
    strategy->option_count = 0;
    for (int32_t k = 0; k < strategy->option_capacity; k++) {
        strategy->options[k].head.strategy_index = STRATEGY_EXTRA_SCORING;
        strategy->options[k].head.owner = head;
    }
    head->begin = extra_scoring_begin;
    head->prepare = extra_scoring_prepare;
    head->plan = extra_scoring_plan;
    head->offer = extra_scoring_offer;
    head->run = extra_scoring_run;
    head->destroy = extra_scoring_destroy;
    return 1;
}
