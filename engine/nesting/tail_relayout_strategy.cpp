/*
 * The tail re-layout strategy: its settings and budgets, the score tracker with the stall and
 * due tests, the candidates it collects, the choice between a cut and a continuation, and its
 * run.
 */
#include "tail_relayout_strategy.h"

#include <algorithm>
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine_params.h"
#include "nesting_log.h"
#include "placement_measures.h"
#include "run_clock.h"
#include "run_state.h"
#include "search.h"

/* ---- settings ---- */

static const tail_settings_t tail_defaults = {
    {5, 4, 3, 2},
    {7, 6, 5, 4},
    {4, 3, 3, 2},
    {0.70, 0.80, 0.90, 1.00},
    {0.80, 0.70, 0.50, 0.30},
    {{0.7, 0.2, 0.1}, {0.5, 0.3, 0.2}, {0.2, 0.4, 0.4}, {0.1, 0.4, 0.5}},
    0,
    25,
    2,
    10,
};

/* A share in percent, or the default when it leaves (0, 1]. */
static double share_word(int32_t word, double fallback, int32_t *replaced)
{
    // Words are whole percents: 70 gives 0.70 and 100 still passes, while 0, a negative word or
    // 101 takes the fallback and adds one to the count of replaced settings.
    const double share = (double)word / 100.0;
    if (share > 0.0 && share <= 1.0)
        return share;
    (*replaced)++;
    return fallback;
}

// Keeps the layer limit, the step limit and the layouts per variant at 1 or more; tail_cut_plan
// requires both of its limits to be above 0.
static int32_t limit_word(int32_t word, int32_t fallback, int32_t *replaced)
{
    if (word >= 1)
        return word;
    (*replaced)++;
    return fallback;
}

// Starts from the defaults, so null words give a complete set with nothing replaced. The windows
// and step counts are copied as they are; shares, weights and limits are range-checked, and
// *replaced gets the number that fell back.
void tail_settings_read(tail_settings_t *settings, const int32_t *words, int32_t *replaced)
{
    int32_t count = 0;
    *settings = tail_defaults;
    if (words != NULL) {
        for (int32_t k = 0; k < TAIL_STAGES; k++) {
            settings->stall_windows[k] = words[TAIL_WORD_STALL_WINDOWS + k];
            settings->due_steps[k] = words[TAIL_WORD_DUE_STEPS + k];
            settings->stall_test_steps[k] = words[TAIL_WORD_STALL_TEST_STEPS + k];
            settings->run_shares[k] =
                share_word(words[TAIL_WORD_RUN_SHARES + k], tail_defaults.run_shares[k], &count);
            settings->variant_shares[k] = share_word(words[TAIL_WORD_VARIANT_SHARES + k],
                                                     tail_defaults.variant_shares[k], &count);
            for (int32_t j = 0; j < 3; j++) {
                const int32_t word = words[TAIL_WORD_WEIGHTS + 3 * k + j];
                // Only the sign is tested, so a weight may exceed 1.0. It must be positive because
                // the cost functions divide by it: j = 0 weighs cuts, 1 the fresh list and 2 the
                // continued list.
                if (word > 0) {
                    settings->weights[k][j] = (double)word / 100.0;
                } else {
                    settings->weights[k][j] = tail_defaults.weights[k][j];
                    count++;
                }
            }
        }
        settings->decision_mode = words[TAIL_WORD_DECISION_MODE] != 0;
        settings->layer_limit =
            limit_word(words[TAIL_WORD_LAYER_LIMIT], tail_defaults.layer_limit, &count);
        settings->step_limit =
            limit_word(words[TAIL_WORD_STEP_LIMIT], tail_defaults.step_limit, &count);
        settings->layouts_per_variant = limit_word(words[TAIL_WORD_LAYOUTS_PER_VARIANT],
                                                   tail_defaults.layouts_per_variant, &count);
    }
    if (replaced != NULL)
        *replaced = count;
}

/* ---- budgets ---- */

static int64_t budget_trunc(double value)
{
    // NaN is the one value unequal to itself. It has to go before the cast, since converting NaN
    // or an out-of-range double to an integer is undefined.
    if (!(value == value))
        return 0;
    // INT64_MAX is about 9.223e18, so stopping at 9.2e18 leaves only values that the cast below
    // can hold.
    if (value >= 9.2e18)
        return INT64_MAX;
    if (value <= -9.2e18)
        return INT64_MIN;
    return (int64_t)value;
}

// The LP part is the remainder, not a share of its own, so both parts add up to the total in spite
// of truncation. A budget of 1001 with shares 0.70 and 0.80 gives a total of 700, a variant budget
// of 560 and an LP budget of 140.
void tail_budgets(int64_t budget, double run_share, double variant_share, int64_t *total,
                  int64_t *variant_budget, int64_t *lp_budget)
{
    *total = budget_trunc((double)budget * run_share);
    *variant_budget = budget_trunc((double)*total * variant_share);
    *lp_budget = *total - *variant_budget;
}

/* The stage's budgets, stall settings and weights. */
static void stage_set(tail_relayout_strategy_t *strategy, int32_t stage)
{
    // A schedule index past the last stage keeps using that last stage's settings, and a negative
    // one uses stage 0.
    stage = std::max(0, std::min(TAIL_STAGES - 1, stage));
    const tail_settings_t *s = &strategy->settings;
    strategy->stage = stage;
    const search_t *search = strategy->head.search;
    tail_budgets(search != NULL ? search->budget : 0, s->run_shares[stage],
                 s->variant_shares[stage], &strategy->total_budget,
                 &strategy->work.variant_budget, &strategy->lp_budget);
    strategy->stall_window = s->stall_windows[stage];
    strategy->due_steps = s->due_steps[stage];
    strategy->stall_test_steps = s->stall_test_steps[stage];
    // This points into the strategy's own settings, so rereading the settings changes the weights
    // seen here at once, and moving the strategy in memory would leave the pointer dangling.
    strategy->weights = s->weights[stage];
    // cut_cost reads weights[0] directly; the other two are copied into the lists, where list_cost
    // finds them. A stage change must therefore go through this function to reach both.
    strategy->work.fresh.weight = strategy->weights[1];
    strategy->work.continued.weight = strategy->weights[2];
}

// The stage follows the index of schedule2, whereas tail_relayout_due waits on schedule1. Without
// a search it falls back to stage 0 and zero budgets.
void stage_update(tail_relayout_strategy_t *strategy)
{
    const search_t *search = strategy->head.search;
    stage_set(strategy, search != NULL ? search->schedule2.index : 0);
}

/* ---- the score tracker ---- */

static int tracker_room(score_tracker_t *tracker, int32_t more)
{
    // The sum is formed in 64 bits so that it cannot overflow. On a return of 0, from the limit or
    // from a failed realloc, entries and capacity are unchanged and still usable.
    const int64_t need = (int64_t)tracker->count + more;
    if (need <= tracker->capacity)
        return 1;
    int64_t capacity = tracker->capacity > 0 ? tracker->capacity : TAIL_TRACKER_FIRST_CAPACITY;
    while (capacity < need)
        capacity *= 2;
    capacity = std::min<int64_t>(capacity, TAIL_TRACKER_LIMIT);
    if (capacity < need)
        return 0;
    tracker_entry_t *entries =
        (tracker_entry_t *)realloc(tracker->entries, (size_t)capacity * sizeof(tracker_entry_t));
    if (entries == NULL)
        return 0;
    tracker->entries = entries;
    tracker->capacity = (int32_t)capacity;
    return 1;
}

// Doubles the array when it is full. If memory runs out the value is not recorded and the older
// history stays intact; score_tracker_update carries on either way.
static int history_append(score_tracker_t *tracker, double value)
{
    if (tracker->history_count == tracker->history_capacity) {
        const int32_t capacity = tracker->history_capacity > 0 ? tracker->history_capacity * 2
                                                               : TAIL_HISTORY_FIRST_CAPACITY;
        double *history = (double *)realloc(tracker->history, (size_t)capacity * sizeof(double));
        if (history == NULL)
            return 0;
        tracker->history = history;
        tracker->history_capacity = capacity;
    }
    tracker->history[tracker->history_count++] = value;
    return 1;
}

// Highest value first, the younger one first among equals. With this order the entries below a new
// threshold form one block at the end, which can be cut off by lowering the count.
static bool entry_before(const tracker_entry_t &a, const tracker_entry_t &b)
{
    if (a.value != b.value)
        return a.value > b.value;
    return a.age < b.age;
}

/* Keeps the youngest `keep` entries, the highest of equal age first; the ages taken out. */
static int64_t tracker_evict(score_tracker_t *tracker, int32_t keep)
{
    // The caller holds a running sum of ages, so the ages removed are returned for it to subtract
    // instead of summing again.
    if (keep >= tracker->count)
        return 0;
    std::sort(tracker->entries, tracker->entries + tracker->count,
              [](const tracker_entry_t &a, const tracker_entry_t &b) {
                  return a.age != b.age ? a.age < b.age : a.value > b.value;
              });
    int64_t ages = 0;
    for (int32_t i = keep; i < tracker->count; i++)
        ages += tracker->entries[i].age;
    tracker->count = keep;
    return ages;
}

// Takes one step's scores, which must be sorted highest first: values[0] is read as the best and
// the scan for additions stops at the first one below the threshold. Each call ages the held
// entries by one, adds the new ones at age 0 and appends one mean age to the history, even when
// count is 0.
void score_tracker_update(score_tracker_t *tracker, const double *values, int32_t count)
{
    if (count > 0 && values[0] > tracker->best) {
        tracker->best = values[0];
        // Only entries within the margin of the best are held. With a margin of 0.3, a new best of
        // 85.0 sets the threshold to 84.7, and an entry of 84.6 is dropped.
        tracker->threshold = tracker->best - tracker->margin;
        std::sort(tracker->entries, tracker->entries + tracker->count, entry_before);
        int32_t kept = 0;
        while (kept < tracker->count && tracker->entries[kept].value >= tracker->threshold)
            kept++;
        tracker->count = kept;
    }
    int64_t ages = 0;
    for (int32_t i = 0; i < tracker->count; i++) {
        // The age stops at INT32_MAX instead of overflowing.
        if (tracker->entries[i].age < INT32_MAX)
            tracker->entries[i].age++;
        ages += tracker->entries[i].age;
    }
    int32_t adding = 0;
    while (adding < count && values[adding] >= tracker->threshold)
        adding++;
    adding = std::min(adding, TAIL_TRACKER_LIMIT);
    // New values take precedence: the oldest entries make room so that the sum stays at the limit,
    // and their ages leave the running sum.
    if (tracker->count + adding > TAIL_TRACKER_LIMIT)
        ages -= tracker_evict(tracker, TAIL_TRACKER_LIMIT - adding);
    // When the array cannot grow, the update works within the present capacity: old entries are
    // evicted first, then the additions are trimmed to the slots left.
    if (!tracker_room(tracker, adding)) {
        ages -= tracker_evict(tracker, std::max(0, tracker->capacity - adding));
        adding = std::min(adding, tracker->capacity - tracker->count);
    }
    for (int32_t i = 0; i < adding; i++)
        tracker->entries[tracker->count++] = {values[i], 0};
    // Additions count in the divisor but bring no age, so fresh good scores pull the mean down.
    // Ages 3 and 5 with two additions give 8 / 4 = 2; with no additions and nothing evicted the
    // mean grows by 1 per call until ages saturate. Fewer than two entries need no division, which
    // also covers an empty tracker.
    history_append(tracker, tracker->count >= 2 ? (double)ages / tracker->count : (double)ages);
}

// Reports a stall when the mean age has not dropped by more than 0.25 between neighbours in the
// window. A window of 5 needs six history values for its five comparisons; with fewer the answer
// is 0. A step from 3.0 to 2.8 still counts as stalled, one from 3.0 to 2.7 does not.
int stall_test(const tail_relayout_strategy_t *strategy)
{
    const score_tracker_t *tracker = &strategy->tracker;
    const int64_t n = (int64_t)strategy->stall_window + 1;
    if (n <= 0 || tracker->history_count < n)
        return 0;
    const double *last = tracker->history + (tracker->history_count - n);
    for (int64_t i = 1; i < n; i++)
        if (last[i] < last[i - 1] - 0.25)
            return 0;
    return 1;
}

// Besides answering, this sets stall_start, the step from which waiting is counted, so it has to
// be called as the search advances. After schedule1 is through, a run is due at due_steps, or
// sooner if stall_test agrees. With due_steps 7 and stall_test_steps 4, steps 5 and 6 depend on
// the stall test and step 7 is due regardless.
int tail_relayout_due(tail_relayout_strategy_t *strategy)
{
    if (!strategy->head.enabled)
        return 0;
    const search_t *search = strategy->head.search;
    const int32_t s = search->steps;
    const search_schedule_t *first = &search->schedule1;
    if (first->index < first->phase_count) {
        // Waiting starts in the last phase of schedule1, though no run is due until that phase is
        // over.
        if (first->index == first->phase_count - 1 && strategy->stall_start == -1)
            strategy->stall_start = s;
        return 0;
    }
    // Reached when schedule1 was already through before any start was marked; the count then
    // begins at this step.
    if (strategy->stall_start == -1) {
        strategy->stall_start = s;
        return 0;
    }
    const int64_t k = (int64_t)s - strategy->stall_start;
    if (k >= strategy->due_steps)
        return 1;
    return k > strategy->stall_test_steps && stall_test(strategy);
}

// Runs the strategy once more at the end of a search, unless its last run lies at most one step
// back. tail_run sets stall_start to the current step, which is what the distance is measured
// from.
void tail_relayout_final_run(tail_relayout_strategy_t *strategy)
{
    if (!strategy->head.enabled)
        return;
    /* The stall start of a strategy that has not run yet only marks where the waiting began:
     * a search that ends right after it still gets its final run. */
    const int32_t s = strategy->head.search->steps;
    if (strategy->last_run_step != -1 && strategy->stall_start != -1 &&
        (int64_t)s - strategy->stall_start <= 1)
        return;
    // The flag must be set before the call: tail_run reads it to pick the budgets and the extended
    // deadline, and clears it before returning.
    strategy->final_run = 1;
    strategy->head.run(&strategy->head);
}

/* ---- candidates ---- */

static void candidate_drop_last(tail_relayout_strategy_t *strategy)
{
    // The candidate owns its layout, so lowering the count alone would leak it. Only the last one
    // can be dropped, which is why other code moves a candidate to the end first.
    placement_list_free(&strategy->candidates[--strategy->candidate_count].layout);
}

static void candidates_clear(tail_relayout_strategy_t *strategy)
{
    while (strategy->candidate_count > 0)
        candidate_drop_last(strategy);
}

static bool candidate_more_efficient(const tail_candidate_t &a, const tail_candidate_t &b)
{
    return a.layout.efficiency > b.layout.efficiency;
}

// Keeps a copy of a layout that beats the candidate threshold; the caller's layout is only read.
// If memory runs out the offer is dropped and the candidates stay as they were.
void tail_offer_layout(const placement_list_t *layout, tail_relayout_strategy_t *strategy)
{
    // Written as a negated comparison so that an efficiency of NaN is turned away too.
    if (!(layout->efficiency > strategy->candidate_threshold))
        return;
    if (strategy->candidate_count == strategy->candidate_capacity) {
        const int32_t capacity =
            strategy->candidate_capacity > 0 ? strategy->candidate_capacity * 2 : 2;
        tail_candidate_t *grown = (tail_candidate_t *)realloc(
            strategy->candidates, (size_t)capacity * sizeof(tail_candidate_t));
        if (grown == NULL)
            return;
        memset(grown + strategy->candidate_capacity, 0,
               (size_t)(capacity - strategy->candidate_capacity) * sizeof(tail_candidate_t));
        strategy->candidates = grown;
        strategy->candidate_capacity = capacity;
    }
    tail_candidate_t *candidate = &strategy->candidates[strategy->candidate_count];
    // The slot may have held a dropped candidate, so it is cleared before being filled.
    memset(candidate, 0, sizeof(*candidate));
    if (!placement_list_assign(layout, &candidate->layout)) {
        placement_list_free(&candidate->layout);
        return;
    }
    candidate->layout.attached = layout->attached;
    candidate->cut_index = TAIL_CUT_UNCHOSEN;
    candidate->piece_limit = TAIL_NO_LIMIT;
    candidate->stats.expected_efficiency = -1.0;
    strategy->candidate_count++;
    // Other offers are just appended, so the array is not in order between these sorts; both
    // decision modes sort it again before use.
    if (layout->efficiency > strategy->candidate_best ||
        strategy->candidate_count > TAIL_CANDIDATES_KEPT) {
        std::stable_sort(strategy->candidates, strategy->candidates + strategy->candidate_count,
                         candidate_more_efficient);
        strategy->candidate_best = strategy->candidates[0].layout.efficiency;
        // With a best of 82.0 the threshold is 81.0, and a candidate at exactly 81.0 goes.
        // Dropping or cutting the best candidate later does not lower the threshold again.
        strategy->candidate_threshold = strategy->candidate_best - 1.0;
        while (strategy->candidate_count > 1 &&
               !(strategy->candidates[strategy->candidate_count - 1].layout.efficiency >
                 strategy->candidate_threshold))
            candidate_drop_last(strategy);
        while (strategy->candidate_count > TAIL_CANDIDATES_KEPT)
            candidate_drop_last(strategy);
    }
}

/* ---- decisions ---- */

void tail_rate_table_set(tail_relayout_strategy_t *strategy)
{
    static const double limits[TAIL_RATE_BANDS] = {90.0, 80.0, 70.0, 50.0, 0.0};
    static const double first[TAIL_RATE_BANDS][2] = {
        {0.7, 0.3}, {1.0, 0.5}, {2.0, 1.0}, {4.0, 1.5}, {5.0, 2.0}};
    // Each band has a lower limit for the reference and a curve of points, a gap to the reference
    // with its rate. Gaps must fall and rates rise along a row, because tail_rate takes the first
    // point whose gap is not above the one asked for. It reads the first three points only.
    for (int32_t b = 0; b < TAIL_RATE_BANDS; b++) {
        strategy->rate_limits[b] = limits[b];
        strategy->rates[b][0] = {first[b][0], 2.0};
        strategy->rates[b][1] = {first[b][1], 7.0};
        strategy->rates[b][2] = {0.0, 10.0};
        strategy->rates[b][3] = {0.0, 0.0};
    }
}

double tail_rate(const tail_relayout_strategy_t *strategy, double reference, double x)
{
    if (!(x > 0.0))
        return 0.001;
    // The last band also serves a reference below every limit, that is, a negative one.
    int32_t band = TAIL_RATE_BANDS - 1;
    for (int32_t b = 0; b < TAIL_RATE_BANDS; b++) {
        if (strategy->rate_limits[b] <= reference) {
            band = b;
            break;
        }
    }
    const tail_rate_entry_t *entries = strategy->rates[band];
    const double g = reference - x;
    for (int32_t j = 0; j < 3; j++) {
        if (entries[j].value <= g) {
            // Gaps wider than the first point run towards rate 0.1 at a gap as large as the
            // reference itself, where x would be 0.
            const tail_rate_entry_t before = j == 0 ? tail_rate_entry_t{reference, 0.1}
                                                    : entries[j - 1];
            if (before.value == entries[j].value)
                return entries[j].rate;
            return entries[j].rate + (before.rate - entries[j].rate) *
                                         (g - entries[j].value) / (before.value - entries[j].value);
        }
    }
    return 0.1;
}

/* uses / (weight x rate of the list's best); the largest double for a list without a live
 * variant, which therefore never wins over a cut or a live list. */
static double list_cost(const tail_relayout_strategy_t *strategy, const variant_list_t *list,
                        double reference)
{
    if (list->count <= 0 || list->best < 0.0)
        return DBL_MAX;
    // The cost grows with the uses, so a list taken often gives way to others in time. Three uses
    // at weight 0.2 and rate 10 cost 3 / 2 = 1.5.
    const double divisor = list->weight * tail_rate(strategy, reference, list->best);
    return divisor > 0.0 ? (double)list->uses / divisor : DBL_MAX;
}

// Same form as list_cost, with the cuts as uses. The counter starts at 1, so even the first cut
// has a cost to compare.
static double cut_cost(const tail_relayout_strategy_t *strategy, double reference)
{
    const double divisor = strategy->weights[0] * tail_rate(strategy, reference,
                                                            strategy->next_cut_value);
    return divisor > 0.0 ? (double)strategy->cuts_plus_one / divisor : DBL_MAX;
}

/* The cut rule shared by both modes, then the costs: -1, 0 or 1. */
static int32_t decide_by_costs(tail_relayout_strategy_t *strategy, double continue_value,
                               double continue_cost)
{
    // 0 means cut, 1 continue and -1 end the run. The larger of the two values becomes the
    // reference, so neither gap handed to tail_rate is negative.
    const double cut_value = strategy->next_cut_value;
    const double x = std::max(cut_value, continue_value);
    strategy->reference = x;
    // Both values are negative only when there is neither a usable candidate nor a live variant.
    if (x < 0.0)
        return -1;
    // A lead of more than 0.25 decides for the cut whatever the costs say, so a long row of
    // earlier cuts cannot hold back a clearly better candidate.
    if (cut_value > 0.0 && continue_value > 0.0 && cut_value - continue_value > 0.25)
        return 0;
    // The exact comparison works because the cost functions return DBL_MAX itself, not a computed
    // value.
    if (continue_cost == DBL_MAX)
        return strategy->candidate_count > 0 || cut_value >= 0.0 ? 0 : -1;
    return continue_cost <= cut_cost(strategy, x) ? 1 : 0;
}

// Measures both lists against one reference, which makes their costs comparable, and leaves the
// costs in the work for tail_continue_list. The lists must be refreshed and next_cut_value set
// beforehand.
int32_t tail_decide_lists(tail_relayout_strategy_t *strategy)
{
    tail_work_t *work = &strategy->work;
    const double continue_value = std::max(work->continued.best, work->fresh.best);
    const double x = std::max(strategy->next_cut_value, continue_value);
    work->fresh_cost = list_cost(strategy, &work->fresh, x);
    work->continued_cost = list_cost(strategy, &work->continued, x);
    return decide_by_costs(strategy, continue_value,
                           std::min(work->fresh_cost, work->continued_cost));
}

// Decides on predictions: the expected efficiency of the next candidate against the best of the
// two lists. The lists and candidates are rated anew each time, since the previous cut or
// continuation may have changed them.
static int32_t decide_mode0(tail_relayout_strategy_t *strategy)
{
    tail_work_t *work = &strategy->work;
    tail_lists_refresh(strategy, &work->fresh);
    tail_lists_refresh(strategy, &work->continued);
    tail_candidates_rate(strategy);
    /* A candidate without a positive rating goes, wherever it stands: one left in front of the
     * others would be cut next and end every run at once. */
    int32_t rated = 0;
    for (int32_t i = 0; i < strategy->candidate_count; i++) {
        // Swapping, not overwriting, keeps each layout owned by exactly one slot; the unrated ones
        // collect behind the rated, where candidate_drop_last frees them.
        if (strategy->candidates[i].stats.expected_efficiency > 0.0)
            std::swap(strategy->candidates[rated++], strategy->candidates[i]);
    }
    while (strategy->candidate_count > rated)
        candidate_drop_last(strategy);
    std::stable_sort(strategy->candidates, strategy->candidates + strategy->candidate_count,
                     candidate_more_efficient);
    // tail_run cuts the last candidate, so the most efficient has to end up there. Among equals
    // the one that stood first after the partition is cut first.
    std::reverse(strategy->candidates, strategy->candidates + strategy->candidate_count);
    strategy->next_cut_value =
        strategy->candidate_count > 0
            ? strategy->candidates[strategy->candidate_count - 1].stats.expected_efficiency
            : -1.0;
    return tail_decide_lists(strategy);
}

// Decides on efficiencies already reached, not on predictions: that of the next candidate against
// that of the candidate from which the best variant was cut. No candidate is rated or dropped
// here.
static int32_t decide_mode1(tail_relayout_strategy_t *strategy)
{
    tail_work_t *work = &strategy->work;
    tail_lists_refresh(strategy, &work->fresh);
    tail_lists_refresh(strategy, &work->continued);
    const double b = std::max(work->fresh.best, work->continued.best);
    work->fresh_cost = work->continued_cost = DBL_MAX;
    if (b < 0.0) {
        work->continue_value = -1.0;
        work->continue_weight = 0.1;
        work->continue_uses = 1;
    } else {
        work->fresh_cost = list_cost(strategy, &work->fresh, b);
        work->continued_cost = list_cost(strategy, &work->continued, b);
        const variant_list_t *list =
            work->continued_cost <= work->fresh_cost ? &work->continued : &work->fresh;
        // tail_lists_refresh sorts by rate score, lowest first, so the best variant is last. The
        // chosen list has one: an empty list costs DBL_MAX, and b of 0 or more means the other
        // list is live.
        const variant_stats_t *best = &list->items[list->count - 1];
        work->continue_value = best->cut_record >= 0 && best->cut_record < work->cut_count
                                   ? work->cuts[best->cut_record].layout.efficiency
                                   : -1.0;
        work->continue_weight = list->weight;
        work->continue_uses = list->uses;
    }
    std::stable_sort(strategy->candidates, strategy->candidates + strategy->candidate_count,
                     [](const tail_candidate_t &a, const tail_candidate_t &c) {
                         return a.layout.efficiency < c.layout.efficiency;
                     });
    // Ascending order has put the most efficient candidate last, the place tail_run cuts from.
    strategy->next_cut_value =
        strategy->candidate_count > 0
            ? strategy->candidates[strategy->candidate_count - 1].layout.efficiency
            : -1.0;
    const double x = std::max(strategy->next_cut_value, work->continue_value);
    double continue_cost = DBL_MAX;
    if (b >= 0.0) {
        const double divisor =
            work->continue_weight * tail_rate(strategy, x, work->continue_value);
        if (divisor > 0.0)
            continue_cost = (double)work->continue_uses / divisor;
    }
    return decide_by_costs(strategy, work->continue_value, continue_cost);
}

// Expects the settings and the rate table to be in place. The result is also kept in the strategy,
// next to the reference it was judged by.
int32_t tail_decide(tail_relayout_strategy_t *strategy)
{
    strategy->decision =
        strategy->decision_mode ? decide_mode1(strategy) : decide_mode0(strategy);
    return strategy->decision;
}

/* ---- the run ---- */

static void tail_log(const tail_relayout_strategy_t *strategy, int32_t decisions)
{
    const search_t *search = strategy->head.search;
    timing_log_t *log = &search->manager->nesting_log;
    if (!log->enabled)
        return;
    char text[160];
    snprintf(text, sizeof(text),
             "tail %s %d: cuts %d, continuations %d, decisions %d, candidates %d, variants %d",
             strategy->final_run ? "final run" : "run", (int)strategy->runs,
             (int)strategy->work.cuts_made, (int)strategy->work.continuations, (int)decisions,
             (int)strategy->candidate_count,
             (int)(strategy->work.fresh.count + strategy->work.continued.count));
    timing_log_begin(NESTING_LOG_PROCEDURE, log, text, 0);
}

int64_t tail_final_extension_ms(double run_seconds)
{
    // The grace is a share of the run time with a fixed minimum. A NaN run time also yields the
    // minimum, because the comparison inside std::max is then false.
    const double grace =
        std::max((double)TAIL_FINAL_GRACE_MS, run_seconds * TAIL_FINAL_GRACE_SHARE * 1000.0);
    // A huge grace is replaced before the cast, which could not hold it; the result never exceeds
    // TAIL_FINAL_EXTENSION_MS.
    return std::min<int64_t>(TAIL_FINAL_EXTENSION_MS,
                             grace >= 9.0e15 ? TAIL_FINAL_EXTENSION_MS : (int64_t)grace);
}

// Alternates decisions with cuts or continuations until nothing is worth doing or a limit is met,
// then trims the trees and compacts the pool with the LP budget. The cast requires head to be the
// strategy's first member.
static int tail_run(search_strategy_t *head)
{
    tail_relayout_strategy_t *strategy = (tail_relayout_strategy_t *)head;
    search_t *search = head->search;
    manager_t *manager = search->manager;
    tail_work_t *work = &strategy->work;
    // Without a main context nothing is run or counted, but the final flag must still go, or the
    // next ordinary run would be taken for a final one.
    if (manager->main_context == NULL) {
        strategy->final_run = 0;
        return 1;
    }
    // Restarts the waiting time for tail_relayout_due and marks the step that
    // tail_relayout_final_run compares with.
    strategy->stall_start = search->steps;
    strategy->last_run_step = search->steps;
    strategy->runs++;
    if (strategy->final_run) {
        int64_t total = 0;
        // The final run takes its own share of the whole search budget; only the split between
        // variants and LP still comes from the stage. These values stay until stage_set computes
        // the stage's budgets again.
        tail_budgets(search->budget, TAIL_FINAL_SHARE,
                     strategy->settings.variant_shares[strategy->stage], &total,
                     &work->variant_budget, &strategy->lp_budget);
        strategy->total_budget = total;
    }
    search->round_limit = SEARCH_ROUND_UNLIMITED;
    search_set_collecting(search, 0);
    search_round_deadline(search, -1.0);
    // The search gets a pointer, not a copy, so it sees the budget just computed. It is taken back
    // after the run.
    search->budget_limit = &work->variant_budget;
    search->flags &= ~(uint32_t)(SEARCH_FLAG_MINIMUM_TIME | SEARCH_FLAG_RECORDING);
    // Counting from 0 makes the variant budget apply to this run alone; the time used is added to
    // cpu_sum after the loop.
    search->cpu_used = 0;
    const int64_t saved_start = search->start_clock, saved_deadline = search->deadline;
    if (strategy->final_run) {
        /* The final run may finish what it began past the search's end, but only briefly: a
         * caller waits for the run's end word. */
        const int64_t extension = tail_final_extension_ms(search->settings.run_seconds);
        search->deadline = search_clock_add(saved_deadline, extension);
        search->round_end = search_clock_add(search->round_end, extension);
    }
    work->cuts_made = 0;
    work->continuations = 0;
    int32_t decisions = 0;
    for (;;) {
        const int32_t decision = tail_decide(strategy);
        decisions++;
        if (decision == 0) {
            if (strategy->candidate_count > 0) {
                tail_candidate_t *candidate = &strategy->candidates[strategy->candidate_count - 1];
                tail_cut(strategy, candidate);
                // Dropping frees the candidate's layout, so this has to follow tail_cut, which
                // still works on it.
                candidate_drop_last(strategy);
                work->cuts_made++;
            }
            // Raised on each cut decision and carried over to later runs until tail_begin, so
            // further cuts become dearer compared with continuations.
            strategy->cuts_plus_one++;
        } else if (decision == 1) {
            const int32_t before = work->continuations;
            tail_continue(strategy);
            /* A continuation that could not run leaves nothing to wait for. */
            if (work->continuations == before)
                break;
        } else {
            break;
        }
        // Tested after the work, so a run carries out one decision even if its time or budget is
        // already used up.
        if (manager_stop_requested(manager) || search->rounds >= search->round_limit ||
            run_clock_now() >= search->round_end ||
            search->cpu_used >= work->variant_budget)
            break;
    }
    tail_trees_trim(strategy);
    search->cpu_sum += search->cpu_used;
    if (!manager_stop_requested(manager))
        search_pool_compaction(search, strategy->lp_budget);
    if (strategy->final_run) {
        search->start_clock = saved_start;
        search->deadline = saved_deadline;
        // The extension also moved the round end; it must not stay behind the restored deadline.
        if (search->round_end > search->deadline)
            search->round_end = search->deadline;
    }
    search->budget_limit = NULL;
    tail_log(strategy, decisions);
    strategy->final_run = 0;
    return 1;
}

/* ---- operations ---- */

static const int32_t *tail_words(const search_strategy_t *head)
{
    const search_t *search = head->search;
    return search != NULL && search->manager != NULL ? search->manager->params.tuning_block
                                                     : NULL;
}

// Resets what belongs to one search: tracker, candidates, cut records, lists and run counters.
// stall_start, the settings and the decision mode from the settings follow in tail_prepare.
static void tail_begin(search_strategy_t *head)
{
    tail_relayout_strategy_t *strategy = (tail_relayout_strategy_t *)head;
    score_tracker_t *tracker = &strategy->tracker;
    // Below any real score, so the first nonnegative value becomes the best and sets the
    // threshold.
    tracker->best = -1.0;
    tracker->threshold = -1.0;
    tracker->count = 0;
    tracker->history_count = 0;
    candidates_clear(strategy);
    strategy->candidate_best = 0.0;
    strategy->candidate_threshold = 0.0;
    strategy->cuts_plus_one = 1;
    tail_work_empty(&strategy->work);
    strategy->final_run = 0;
    strategy->decision_mode = 0;
    strategy->runs = 0;
    strategy->last_run_step = -1;
    strategy_begin_common(head);
    const int32_t *words = tail_words(head);
    // Set after strategy_begin_common so that the tuning word has the last say. Without tuning
    // words the strategy is on.
    head->enabled = words == NULL || words[TAIL_WORD_ENABLED] != 0;
}

static int tail_prepare(search_strategy_t *head)
{
    tail_relayout_strategy_t *strategy = (tail_relayout_strategy_t *)head;
    strategy->tracker.margin = 0.3;
    strategy->stall_start = -1;
    int32_t replaced = 0;
    tail_settings_read(&strategy->settings, tail_words(head), &replaced);
    // Replaced settings are reported on stderr and, if enabled, in the nesting log; the search
    // goes on with the defaults in their place.
    if (replaced > 0) {
        fprintf(stderr, "qrv: %d tail re-layout setting(s) out of range, defaults used\n",
                (int)replaced);
        const search_t *search = head->search;
        timing_log_t *log = search != NULL && search->manager != NULL
                                ? &search->manager->nesting_log
                                : NULL;
        if (log != NULL && log->enabled)
            timing_log_begin(NESTING_LOG_PROCEDURE, log,
                             "tail re-layout settings out of range: defaults used", 0);
    }
    // Must follow tail_settings_read, because the budgets, windows and weights are derived from
    // the settings.
    stage_set(strategy, 0);
    strategy->decision_mode = strategy->settings.decision_mode;
    tail_rate_table_set(strategy);
    return 1;
}

static void tail_plan(search_strategy_t *head)
{
    // Computes the stage 0 budgets again from the budget the search has at this point.
    stage_set((tail_relayout_strategy_t *)head, 0);
}

static void tail_destroy(search_strategy_t *head)
{
    tail_relayout_strategy_t *strategy = (tail_relayout_strategy_t *)head;
    free(strategy->tracker.entries);
    free(strategy->tracker.history);
    memset(&strategy->tracker, 0, sizeof(strategy->tracker));
    // Frees the layouts first; once the array is gone nothing would lead to them. Arrays that were
    // never allocated are no problem, since free accepts null.
    candidates_clear(strategy);
    free(strategy->candidates);
    strategy->candidates = NULL;
    strategy->candidate_capacity = 0;
    tail_work_free(&strategy->work);
    strategy_head_free(head);
}

// Returns 0 when memory runs out. Past the head's own init, the hooks are set and whatever was
// allocated stays with the strategy, for tail_destroy to release.
int tail_relayout_strategy_init(tail_relayout_strategy_t *strategy, search_t *search)
{
    search_strategy_t *head = &strategy->head;
    if (!strategy_head_init(head, STRATEGY_TAIL_RELAYOUT, search))
        return 0;
    head->begin = tail_begin;
    head->prepare = tail_prepare;
    head->plan = tail_plan;
    // The strategy takes no layouts through this hook; candidates arrive through
    // tail_offer_layout.
    head->offer = strategy_offer_nothing;
    head->run = tail_run;
    head->destroy = tail_destroy;
    score_tracker_t *tracker = &strategy->tracker;
    tracker->entries =
        (tracker_entry_t *)calloc(TAIL_TRACKER_FIRST_CAPACITY, sizeof(tracker_entry_t));
    tracker->history = (double *)calloc(TAIL_HISTORY_FIRST_CAPACITY, sizeof(double));
    strategy->candidates =
        (tail_candidate_t *)calloc(TAIL_CANDIDATES_FIRST_CAPACITY, sizeof(tail_candidate_t));
    // The chain stops at the first failure, so tail_work_init is called only when the three arrays
    // exist.
    const int ok = tracker->entries != NULL && tracker->history != NULL &&
                   strategy->candidates != NULL && tail_work_init(&strategy->work);
    // Capacities follow what was really allocated, so they are right for each array even when
    // another one failed.
    tracker->capacity = tracker->entries != NULL ? TAIL_TRACKER_FIRST_CAPACITY : 0;
    tracker->history_capacity = tracker->history != NULL ? TAIL_HISTORY_FIRST_CAPACITY : 0;
    strategy->candidate_capacity = strategy->candidates != NULL ? TAIL_CANDIDATES_FIRST_CAPACITY
                                                                : 0;
    tracker->margin = 0.3;
    tracker->best = tracker->threshold = -1.0;
    strategy->stall_start = -1;
    strategy->cuts_plus_one = 1;
    strategy->last_run_step = -1;
    // Gives the weights pointer and the rate table valid contents before tail_prepare has read the
    // tuning words.
    strategy->settings = tail_defaults;
    strategy->weights = strategy->settings.weights[0];
    tail_rate_table_set(strategy);
    tail_cuts_register_hooks();
    return ok;
}
