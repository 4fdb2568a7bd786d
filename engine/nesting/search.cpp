/*
 * The search object and its run: life cycle, settings, schedules, the step with the move
 * choice, the valuation of options, the estimate of a run's score and the compaction between
 * steps. The rounds and the CPU budget are in search_rounds.cpp.
 */
#include "search.h"

#include <algorithm>
#include <atomic>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "class_stats.h"
#include "compaction.h"
#include "engine_params.h"
#include "layout_pool.h"
#include "manager_solutions.h"
#include "nesting_log.h"
#include "os_layer.h"
#include "overlap_resolution.h"
#include "piece_classes.h"
#include "placement_measures.h"
#include "run_clock.h"
#include "stencil_set.h"

// Runs a timed improvement loop over the layouts of one manager. search_run prepares the record
// and lays the first layout; search_loop then starts, calibrates and plans the time, and repeats
// search_step until the deadline, a stop or a step that cannot go on. A step collects the
// strategies' offers in a byte record, lets a chooser pick a strategy and group from it, runs the
// pick and books its gain, which later records carry back to the chooser. Compactions run between
// steps. The manager's best_list is the result these stages share, and search_free drops the
// manager's links to the search.
static std::atomic<search_t *> current_search{nullptr};
static std::atomic<search_move_chooser_fn> move_chooser{nullptr};

search_t *search_current(void)
{
    return current_search.load();
}

// Stores the pointer without taking ownership. search_run picks its search up from here and
// returns at once when it is null, so the search must be set before the run and has to outlive it.
void search_set_current(search_t *search)
{
    current_search.store(search);
}

// Installs another chooser for the moves; null brings back search_move_chooser_default, because
// search_choose_move looks the pointer up again for each choice. A replacement gets the same byte
// record and must answer in the same packed form, strategy in the high four bits and group in the
// low four.
void search_set_move_chooser(search_move_chooser_fn chooser)
{
    move_chooser.store(chooser);
}

/* ---- seams of modules still to come ---- */

/* The search's class statistics, over the manager's piece classes. NULL out of memory. */
static class_stats_t *search_class_stats_create(manager_t *manager)
{
    class_stats_t *stats = (class_stats_t *)calloc(1, sizeof(class_stats_t));
    if (stats != NULL)
        class_stats_init(stats, manager, manager->piece_classes, 0);
    return stats;
}

/* The pool, linked both ways with the manager and sized to its stencils. NULL out of memory. */
static layout_pool_t *search_layout_pool_create(manager_t *manager)
{
    layout_pool_t *pool = layout_pool_create();
    if (pool == NULL)
        return NULL;
    pool->owner = manager;
    // The resize needs the owner set on the line above, since the pool is sized to the manager's
    // stencils. The manager is linked only after the resize has succeeded, so a failure leaves its
    // layout_pool as it was.
    if (!layout_pool_resize(pool)) {
        layout_pool_free(pool);
        return NULL;
    }
    manager->layout_pool = pool;
    return pool;
}

// Compacts the manager's layout pool within `budget` and returns the status the compaction left.
// The compaction context belongs to the manager and is shared, so the deadline is written again
// before the run. Without a compaction context the answer is COMPACTION_REFUSED, which
// search_compaction_check takes as a reason to stop scheduling pool compactions.
int32_t search_pool_compaction(search_t *search, int64_t budget)
{
    compaction_t *compaction = search->manager->compaction;
    if (compaction == NULL)
        return COMPACTION_REFUSED;
    compaction->deadline = search->deadline;
    compaction_pool_run(compaction, search->manager->layout_pool, search, budget);
    return compaction->run.status.load();
}

/* One compaction of a layout with the budgets of the search's compactions. */
static int32_t search_compact_layout(search_t *search, placement_list_t *layout)
{
    manager_t *manager = search->manager;
    compaction_t *compaction = manager->compaction;
    if (compaction == NULL)
        return COMPACTION_REFUSED;
    workers_sample_times(manager);
    workers_reset_counters(manager);
    compaction_request_t request;
    memset(&request, 0, sizeof(request));
    request.operation = COMPACTION_LENGTH;
    request.subset_mode = 1;
    request.target = layout;
    request.deadline = search->deadline;
    request.clear_progress = 1;
    request.cpu_budget = COMPACTION_CPU_BUDGET;
    request.second_budget = compaction_budget_scaled(compaction_budget_factor(compaction));
    /* A group's search keeps its pieces inside the group's region. */
    const solution_states_t *states = manager->working_solution.states;
    if (states != NULL && states->restriction.min_x_on) {
        request.min_x_on = 1;
        request.min_x = states->restriction.min_x;
    }
    compaction_configure(compaction, &request);
    return optimise_layout(compaction);
}

// Tells whether some piece type of the working solution has an occurrence in a section or cluster
// group. It walks the types, then the occurrences of each type's kind, and stops at the first
// grouped slot. A missing manager, stencil set or state, or a set without groups, answers 0.
// search_calibrate uses the answer to decide whether the order modes are worth trying.
int search_types_grouped(const manager_t *manager)
{
    const stencil_set_t *set = manager != NULL ? manager->stencil_set : NULL;
    if (set == NULL || (set->section_group_count == 0 && set->cluster_group_count == 0))
        return 0;
    const solution_states_t *states = manager->working_solution.states;
    if (states == NULL)
        return 0;
    for (int32_t i = 0; i < states->types.count; i++) {
        const variant_kind_t *kind = states->types.items[i].kind;
        for (int32_t j = 0; kind != NULL && j < kind->occurrence_count; j++) {
            const variant_occurrence_t *o = &kind->occurrences[j];
            if (o->slot != NULL && stencil_slot_grouped(set, o->stencil, *o->slot))
                return 1;
        }
    }
    return 0;
}

/* ---- clocks ---- */

int64_t search_seconds_to_ms(double seconds)
{
    if (!(seconds > 0.0))
        return 0;
    double ms = seconds * 1000.0;
    if (ms >= 9.0e18)
        return INT64_MAX;
    return (int64_t)ms;
}

// Adds with saturation, so that a clock value of INT64_MAX can stand for a moment that never
// comes: any positive `ms` added to it leaves it there instead of wrapping to a negative time. The
// limits are tested by subtraction, which cannot overflow for the sign each test has already
// checked.
int64_t search_clock_add(int64_t start, int64_t ms)
{
    if (ms > 0 && start > INT64_MAX - ms)
        return INT64_MAX;
    if (ms < 0 && start < INT64_MIN - ms)
        return INT64_MIN;
    return start + ms;
}

// Run clocks count milliseconds, hence the division by 1000. A deadline that has been reached
// gives 0, not a negative number.
double search_seconds_left(const search_t *search)
{
    int64_t now = run_clock_now();
    if (now >= search->deadline)
        return 0.0;
    return (double)(search->deadline - now) / 1000.0;
}

// Converts ticks of the performance counter, which is a different clock from the run clock: at
// 10,000,000 ticks a second, 25,000,000 ticks are 2.5 s. A frequency of 0 gives 0 instead of a
// division by zero.
double counter_seconds(int64_t ticks)
{
    int64_t frequency = os_counter_frequency();
    return frequency > 0 ? (double)ticks / (double)frequency : 0.0;
}

/* ---- settings ---- */

static double word_double(const int32_t *words, int32_t index)
{
    return tuning_block_double(words, index);
}

/* The move chooser's constants, which no parameter block sets. */
static void chooser_settings_default(search_settings_t *s)
{
    s->chooser_exploration = SEARCH_CHOOSER_EXPLORATION;
    s->chooser_untried_after = SEARCH_CHOOSER_UNTRIED_AFTER;
    s->chooser_stall_steps = SEARCH_CHOOSER_STALL_STEPS;
    s->chooser_gain_weight = SEARCH_CHOOSER_GAIN_WEIGHT;
    s->chooser_gain_scale = SEARCH_CHOOSER_GAIN_SCALE;
    s->chooser_return_weight = SEARCH_CHOOSER_RETURN_WEIGHT;
    s->chooser_return_steps = SEARCH_CHOOSER_RETURN_STEPS;
    s->chooser_share_cap = SEARCH_CHOOSER_SHARE_CAP;
    s->chooser_share_after = SEARCH_CHOOSER_SHARE_AFTER;
}

// Fills the settings from the tuning block, or from the defaults when there are no parameters or
// no block. A double takes two words of the block, so consecutive doubles are read at a stride of
// 2 and integers at a stride of 1. The counts are then corrected so that later divisions hold, and
// the chooser's constants are added from this program, not from the block.
void search_settings_read(search_settings_t *s, const marker_params_t *params)
{
    int32_t defaults[TUNING_BLOCK_WORDS];
    const int32_t *w = params != NULL ? params->tuning_block : NULL;
    if (w == NULL) {
        tuning_block_set_defaults(defaults);
        w = defaults;
    }
    memset(s, 0, sizeof(*s));
    s->run_seconds = params != NULL ? params->run_seconds : 0.0;
    s->strategy0_enabled = w[STRATEGY_WORD_FIRST_ENABLED + STRATEGY_CLASS_RATIO];
    s->margin = word_double(w, SEARCH_WORD_MARGIN);
    /* The budget points are seconds in the block and 100-ns units here. */
    s->t1 = search_seconds_to_ms(word_double(w, SEARCH_WORD_T1)) * 10000;
    s->t2 = search_seconds_to_ms(word_double(w, SEARCH_WORD_T2)) * 10000;
    s->kept_count = w[SEARCH_WORD_KEPT];
    s->na = w[SEARCH_WORD_NA];
    s->nb = w[SEARCH_WORD_NB];
    s->sample_count = w[SEARCH_WORD_S];
    s->weighting = word_double(w, SEARCH_WORD_G);
    for (int32_t i = 0; i < 3; i++) {
        s->e_levels[i] = word_double(w, SEARCH_WORD_E1 + 2 * i);
        s->r_levels[i] = word_double(w, SEARCH_WORD_R1 + 2 * i);
        s->c_levels[i] = word_double(w, SEARCH_WORD_C1 + 2 * i);
        s->d_levels[i] = word_double(w, SEARCH_WORD_D + 2 * i);
        s->f_levels[i] = word_double(w, SEARCH_WORD_F + 2 * i);
    }
    s->top_value = word_double(w, SEARCH_WORD_P);
    s->least_value = word_double(w, SEARCH_WORD_PMIN);
    s->schedule1_points = SEARCH_SCHEDULE1_POINTS;
    // A schedule has one phase fewer than it has points, so the last point brings no weight or cap
    // of its own. search_reset and search_plan set phase_count by the same rule, and the two must
    // stay in step.
    for (int32_t i = 0; i < SEARCH_SCHEDULE1_POINTS - 1; i++) {
        s->schedule1_weights[i] = word_double(w, SEARCH_WORD_SCHEDULE1_WEIGHTS + 2 * i);
        s->schedule1_caps[i] = w[SEARCH_WORD_SCHEDULE1_CAPS + i];
    }
    s->schedule2_points = SEARCH_SCHEDULE2_POINTS;
    for (int32_t i = 0; i < SEARCH_SCHEDULE2_POINTS - 1; i++)
        s->schedule2_weights[i] = word_double(w, SEARCH_WORD_SCHEDULE2_WEIGHTS + 2 * i);
    s->group_count = SEARCH_GROUP_COUNT;
    for (int32_t g = 0; g < SEARCH_GROUP_COUNT; g++) {
        for (int32_t e = 0; e < 3; e++)
            s->base_values[g][e] = word_double(w, SEARCH_WORD_BASE_VALUES + 2 * (3 * g + e));
    }
    /* Counts that divide or size something stay usable whatever the block says. */
    if (s->kept_count < 1)
        s->kept_count = 1;
    if (s->sample_count < 1)
        s->sample_count = 1;
    // na must end above sample_count because search_estimate divides by their difference. The
    // order matters: sample_count is raised to at least 1 before na is compared with it, so na is
    // at least 2 afterwards.
    if (s->na <= s->sample_count)
        s->na = s->sample_count + 1;
    if (s->nb < 1)
        s->nb = 1;
    chooser_settings_default(s);
    s->extra_scoring_matching_only = SEARCH_EXTRA_SCORING_MATCHING_ONLY;
    s->extra_scoring_drop_repeats = SEARCH_EXTRA_SCORING_DROP_REPEATS;
    s->near_best_margin = SEARCH_NEAR_BEST_MARGIN;
}

// Reads the settings afresh and works out the differences between neighbouring levels.
// search_bands_update and option_value interpolate along these differences, so a change to a level
// in the settings takes effect only after this has run again. It also brings back the full
// run_seconds, which search_start and search_plan shorten in place.
void search_settings_derive(search_t *search)
{
    search_settings_t *s = &search->settings;
    search_settings_read(s, &search->manager->params);
    search_eval_block_t *e = &search->eval;
    e->reference_count = s->na - s->sample_count;
    e->value_diffs[0] = s->top_value - s->c_levels[0];
    e->value_diffs[1] = s->c_levels[0] - s->c_levels[1];
    e->value_diffs[2] = s->c_levels[1] - s->c_levels[2];
    e->level_diffs[0] = 100.0 - s->e_levels[0];
    e->level_diffs[1] = s->e_levels[0] - s->e_levels[1];
    e->level_diffs[2] = s->e_levels[1] - s->e_levels[2];
    e->reference_diffs[0] = s->r_levels[0];
    e->reference_diffs[1] = s->r_levels[1] - s->r_levels[0];
    e->reference_diffs[2] = s->r_levels[2] - s->r_levels[1];
    e->d_diffs[0] = s->top_value - s->d_levels[0];
    e->d_diffs[1] = s->d_levels[0] - s->d_levels[1];
    e->d_diffs[2] = s->d_levels[1] - s->d_levels[2];
    e->f_diffs[0] = s->top_value - s->f_levels[0];
    e->f_diffs[1] = s->f_levels[0] - s->f_levels[1];
    e->f_diffs[2] = s->f_levels[1] - s->f_levels[2];
}

/* ---- schedules ---- */

void schedule_build(int64_t start, search_schedule_t *schedule, const double *weights,
                    const int32_t *caps, double seconds)
{
    schedule->index = 0;
    for (int32_t i = 0; i < schedule->phase_count; i++) {
        double product = seconds * weights[i];
        // The ceiling of 9.0e15 s keeps the later multiplication by 1000 inside 64 bits: 9.0e18 is
        // still below the largest value, about 9.22e18. A NaN product fails both tests and gives
        // 0, which then becomes one second.
        int64_t d = product >= 9.0e15 ? (int64_t)9.0e15 : product > 0.0 ? (int64_t)product : 0;
        if (caps != NULL && d > caps[i])
            d = caps[i];
        if (d <= 0)
            d = 1;
        schedule->phases[i].start = start;
        schedule->phases[i].end = search_clock_add(start, d * 1000);
        start = schedule->phases[i].end;
    }
}

// Moves past all phases that have ended by `now`, several at once when a long step has outlasted
// them, and says whether the index moved. An index equal to phase_count means the schedule is
// over.
static int schedule_step(search_schedule_t *schedule, int64_t now)
{
    int advanced = 0;
    while (schedule->index < schedule->phase_count &&
           now >= schedule->phases[schedule->index].end) {
        schedule->index++;
        advanced = 1;
    }
    return advanced;
}

// Drives the two schedules one after the other: while the first has phases left, the second is not
// looked at. The call that ends the first schedule still returns early, so the second begins to
// move at the next step.
static void schedule_advance(search_t *search)
{
    int64_t now = run_clock_now();
    search_schedule_t *first = &search->schedule1;
    if (first->index < first->phase_count) {
        if (schedule_step(first, now)) {
            for (int32_t g = 0; g < search->groups.count; g++) {
                // The stage follows the phase index. Once the first schedule is over, its index
                // equals phase_count, which is one less than the number of points and so the last
                // stage; the limit guards the array should the two counts ever differ.
                int32_t stage = first->index < search->groups.stage_count
                                    ? first->index
                                    : search->groups.stage_count - 1;
                search->groups.items[g].current_stage = &search->groups.items[g].stages[stage];
            }
        }
        return;
    }
    /* The tail strategy follows the second schedule once it exists. */
    if (schedule_step(&search->schedule2, now))
        stage_update(&search->tail_relayout);
}

/* ---- bands, option values, estimate ---- */

void search_bands_update(search_t *search)
{
    const search_settings_t *s = &search->settings;
    search_eval_block_t *e = &search->eval;
    double b = e->best_efficiency;
    double reference;
    if (b <= s->e_levels[2]) {
        reference = s->e_levels[2];
    } else {
        int32_t a = b > s->e_levels[0] ? 0 : b > s->e_levels[1] ? 1 : 2;
        double span = e->level_diffs[a];
        reference = s->r_levels[a];
        if (span != 0.0)
            reference -= (b - s->e_levels[a]) / span * e->reference_diffs[a];
    }
    e->reference = reference;
    e->band_edges[0] = b - 0.3 * reference;
    e->band_edges[1] = b - 0.6 * reference;
    e->band_edges[2] = b - reference;
    // The widths are the shares 0.3, 0.3 and 0.4 of the reference, so they add up to the distance
    // from b down to the last edge. At b = 100 they can all be 0, which option_value checks before
    // dividing.
    e->band_widths[0] = 0.3 * reference;
    e->band_widths[1] = 0.3 * reference;
    e->band_widths[2] = 0.4 * reference;
}

// Rates an option by the band its mean score falls in, interpolating from the band's level at its
// lower edge to the next level at its upper edge. With edges 93.5, 92 and 90 under a best of 95, a
// first level of 0.6 and a top value of 1.0, a score of 94.25 is halfway up the first band: 0.6 +
// 0.5 * 0.4 = 0.8. A score at the best gives the top value.
int option_value(search_t *search, const strategy_option_t *option, double *value)
{
    const search_settings_t *s = &search->settings;
    const search_eval_block_t *e = &search->eval;
    double x = option->mean_score;
    // A score at or below the lowest edge, or NaN, gets half the least value and the answer 0; the
    // caller can tell it apart from an option inside the bands, whose value is held at the least
    // value or above.
    if (!(x > e->band_edges[2])) {
        *value = s->least_value * 0.5;
        return 0;
    }
    int32_t a = x > e->band_edges[0] ? 0 : x > e->band_edges[1] ? 1 : 2;
    double v = s->c_levels[a];
    if (e->band_widths[a] != 0.0)
        v += (x - e->band_edges[a]) / e->band_widths[a] * e->value_diffs[a];
    *value = v < s->least_value ? s->least_value : v;
    return 1;
}

// Condenses the efficiencies of the layouts into one score: a weighted mean of the best m values,
// with m limited by the layouts built, the sample count and the entries held. It takes the list as
// sorted highest first, so v[0] is the best and v[m - 1] the worst of the sample. The result is
// kept in the list as `last` and raises best_estimate when it is higher.
double search_estimate(search_t *search)
{
    const search_settings_t *s = &search->settings;
    efficiency_list_t *list = &search->efficiencies;
    int32_t n = search->layouts;
    int32_t have = list->count;
    double result;
    if (n <= 0 || have <= 0) {
        result = 0.0;
    } else if (n == 1) {
        result = list->items[0];
    } else {
        const double *v = list->items;
        int32_t m = std::min(std::min(n, s->sample_count), have);
        if (n >= s->na) {
            double sum = 0.0;
            for (int32_t i = 0; i < m; i++)
                sum += v[i];
            result = sum / m;
        } else {
            double spread = v[0] - v[m - 1];
            // Values this close together count as equal. This also keeps the division by the
            // spread below away from zero.
            if (spread < 0.001) {
                result = v[0];
            } else {
                double g = s->weighting;
                // The best value has weight 1 and the worst 1 - a, with a straight line between.
                // Up to sample_count layouts the worst weighs g; from there its weight climbs to 1
                // at na, where the plain mean above takes over without a jump. With two layouts of
                // 90 and 80, g = 0.5 and a sample of at least 2, the weights are 1 and 0.5: (90 +
                // 40) / 1.5 = 86.67, where the plain mean would be 85.
                double a = n <= s->sample_count
                               ? 1.0 - g
                               : 1.0 - (g + (double)(n - s->sample_count) /
                                                (double)(s->na - s->sample_count) * (1.0 - g));
                double sum = 0.0, weights = 0.0;
                for (int32_t i = 0; i < m; i++) {
                    double w = 1.0 - a * (v[0] - v[i]) / spread;
                    sum += w * v[i];
                    weights += w;
                }
                result = weights > 0.0 ? sum / weights : v[0];
            }
        }
    }
    list->last = result;
    if (result > search->best_estimate)
        search->best_estimate = result;
    return result;
}

/* ---- move groups ---- */

static int move_groups_create(search_t *search)
{
    search->groups.items = (move_group_t *)calloc(SEARCH_GROUP_COUNT, sizeof(move_group_t));
    if (search->groups.items == NULL)
        return 0;
    search->groups.count = SEARCH_GROUP_COUNT;
    search->groups.stage_count = SEARCH_SCHEDULE1_POINTS;
    // Taken from the strategies already registered, so search_strategies_init must have run first;
    // search_init keeps this order.
    search->groups.choices_per_group = search->strategy_count;
    return 1;
}

// Clears the groups with their pick counts and the option pointers of their choices; a choice
// without an option counts as no offer until a strategy fills it again. current_stage points into
// the group's own stages, so a group copied or moved to other memory would still point at the old
// place.
void move_groups_reset(search_t *search)
{
    for (int32_t g = 0; g < search->groups.count; g++) {
        move_group_t *group = &search->groups.items[g];
        memset(group, 0, sizeof(*group));
        group->current_stage = &group->stages[0];
        group->last = g == search->groups.count - 1 ? 1u : 0u;
    }
}

void move_groups_set_weights(search_t *search)
{
    /* The default chooser weighs offers by value, gain and uses: it needs no base values. */
    (void)search;
}

/* ---- statistics record ---- */

static int stats_reserve(search_stats_buffer_t *buffer, int32_t more)
{
    int64_t need = (int64_t)buffer->length + more;
    if (need <= buffer->capacity)
        return 1;
    int64_t capacity = buffer->capacity > 0 ? buffer->capacity : SEARCH_STATS_FIRST_CAPACITY;
    while (capacity < need)
        capacity *= 2;
    if (capacity > INT32_MAX)
        return 0;
    uint8_t *data = (uint8_t *)realloc(buffer->data, (size_t)capacity);
    if (data == NULL)
        return 0;
    buffer->data = data;
    buffer->capacity = (int32_t)capacity;
    return 1;
}

// Appends the low `size` bytes, lowest first whatever the machine's byte order: 0x0102 in two
// bytes is written as 02 01. read_i16 and read_i32 undo exactly this.
static void put_bytes(search_stats_buffer_t *buffer, uint64_t value, int32_t size)
{
    for (int32_t i = 0; i < size; i++)
        buffer->data[buffer->length++] = (uint8_t)(value >> (8 * i));
}

/* trunc(x x scale) kept within the field's range. */
static int64_t scaled_trunc(double x, double scale, int64_t low, int64_t high)
{
    double v = x * scale;
    if (!(v == v))
        return 0;
    if (v >= (double)high)
        return high;
    if (v <= (double)low)
        return low;
    return (int64_t)v;
}

// Writes the first part of the chooser's record: two count bytes, then for each group 9 bytes
// (last flag, picks, stage value) and 10 bytes per choice (picks, uses, value). With 3 groups of 6
// choices that is 2 + 3 * (9 + 60) = 209 bytes. search_move_chooser_default finds its offsets from
// the same numbers, so both must change together. It appends at the present length and also clears
// each group's last pick.
int move_stats_serialise(search_t *search)
{
    search_stats_buffer_t *b = &search->stats;
    const move_group_table_t *t = &search->groups;
    int32_t size = 2 + t->count * (9 + t->choices_per_group * 10);
    if (!stats_reserve(b, size))
        return 0;
    put_bytes(b, (uint8_t)t->count, 1);
    put_bytes(b, (uint8_t)t->choices_per_group, 1);
    for (int32_t g = 0; g < t->count; g++) {
        move_group_t *group = &t->items[g];
        put_bytes(b, (uint8_t)group->last, 1);
        put_bytes(b, (uint32_t)group->pick_count, 4);
        double stage_value = group->current_stage != NULL ? group->current_stage->value : 0.0;
        put_bytes(b, (uint32_t)(int32_t)scaled_trunc(stage_value, 1e6, INT32_MIN, INT32_MAX), 4);
        for (int32_t e = 0; e < t->choices_per_group; e++) {
            const move_choice_t *c = &group->choices[e];
            const strategy_option_t *option = c->choice.option;
            put_bytes(b, (uint32_t)c->pick_count, 4);
            put_bytes(b, (uint32_t)(option != NULL ? option->uses : 0), 4);
            // An empty choice is written with value 0, and the default chooser passes over values
            // of 0 or less; that is how it learns that nothing is offered here. A value below
            // 0.001 is cut to 0 and drops out the same way.
            int16_t value = option != NULL
                                ? (int16_t)scaled_trunc(c->choice.value, 1e3, INT16_MIN, INT16_MAX)
                                : 0;
            put_bytes(b, (uint16_t)value, 2);
        }
        group->picked = NULL;
    }
    return 1;
}

// Appends eight 16-bit values in thousandths. The order is part of the record's format: the
// default chooser reads the top value 2 bytes in, right after the least value.
int search_stats_append_settings(search_t *search)
{
    const search_settings_t *s = &search->settings;
    const double values[8] = {s->least_value, s->top_value,   s->d_levels[0], s->d_levels[1],
                              s->d_levels[2], s->f_levels[0], s->f_levels[1], s->f_levels[2]};
    if (!stats_reserve(&search->stats, 16))
        return 0;
    for (double v : values)
        put_bytes(&search->stats, (uint16_t)(int16_t)scaled_trunc(v, 1e3, INT16_MIN, INT16_MAX), 2);
    return 1;
}

// Appends the step history: a count byte and the step total, 12 bytes for each strategy, then a
// table of all gains and a table of all last steps, both group by group. For 3 groups of 6 choices
// this is 5 + 72 + 144 = 221 bytes. The leading count lets the chooser check that it has found the
// right place.
int search_stats_append_steps(search_t *search)
{
    const move_group_table_t *t = &search->groups;
    int32_t c = t->choices_per_group;
    if (!stats_reserve(&search->stats, 5 + c * 12 + t->count * c * 8))
        return 0;
    search_stats_buffer_t *b = &search->stats;
    put_bytes(b, (uint8_t)c, 1);
    put_bytes(b, (uint32_t)search->steps, 4);
    for (int32_t e = 0; e < c; e++) {
        search_strategy_steps_t steps =
            e < STRATEGY_COUNT ? search->strategy_steps[e] : search_strategy_steps_t{0, 0, -1};
        put_bytes(b, (uint32_t)steps.steps, 4);
        put_bytes(b, (uint32_t)steps.zero_gain_streak, 4);
        put_bytes(b, (uint32_t)steps.last_step, 4);
    }
    for (int32_t g = 0; g < t->count; g++) {
        for (int32_t e = 0; e < c; e++) {
            const strategy_option_t *option = t->items[g].choices[e].choice.option;
            double gain = option != NULL ? option->gain : 0.0;
            // Gains are stored in millionths and held at INT32_MAX, so a total above about 2147
            // points is written as that limit.
            put_bytes(b, (uint32_t)(int32_t)scaled_trunc(gain, 1e6, 0, INT32_MAX), 4);
        }
    }
    for (int32_t g = 0; g < t->count; g++) {
        for (int32_t e = 0; e < c; e++) {
            const strategy_option_t *option = t->items[g].choices[e].choice.option;
            // An option without uses is written as -1, whatever its last_step field holds, so that
            // step 0 cannot be mistaken for "never run".
            int32_t last = option != NULL && option->uses > 0 ? option->last_step : -1;
            put_bytes(b, (uint32_t)last, 4);
        }
    }
    return 1;
}

// Books one finished step. The gain adds up on the option, while the strategy counts its steps and
// how many in a row brought nothing; a positive gain, however small, sets that streak back to 0.
// Negative and NaN gains count as 0. It must run before search_step raises search->steps, so the
// step numbers stored here start at 0.
void search_step_account(search_t *search, int32_t strategy, strategy_option_t *option, double gain)
{
    if (!(gain > 0.0))
        gain = 0.0;
    if (option != NULL) {
        option->gain += gain;
        option->last_step = search->steps;
    }
    if (strategy < 0 || strategy >= STRATEGY_COUNT)
        return;
    search_strategy_steps_t *steps = &search->strategy_steps[strategy];
    steps->steps++;
    steps->zero_gain_streak = gain > 0.0 ? 0 : steps->zero_gain_streak + 1;
    steps->last_step = search->steps;
}

static int16_t read_i16(const uint8_t *p)
{
    return (int16_t)((uint16_t)p[0] | (uint16_t)p[1] << 8);
}

static int32_t read_i32(const uint8_t *p)
{
    return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                     (uint32_t)p[3] << 24);
}

typedef struct move_offer_t {
    int32_t group, strategy, uses;
    double score;
    int32_t last_step; /* the option's last step; its strategy's for an untried option */
} move_offer_t;

/* 1 when offer a goes before offer b: the higher score, then the strategy whose last step is
 * older (so equal offers take turns), then fewer uses; the caller's order decides the rest. */
static int move_offer_before(const move_offer_t &a, const move_offer_t &b, const int32_t *last)
{
    const double tie = 1e-9;
    if (a.score > b.score + tie)
        return 1;
    if (a.score < b.score - tie)
        return 0;
    if (last[a.strategy] != last[b.strategy])
        return last[a.strategy] < last[b.strategy];
    return a.uses < b.uses;
}

// Picks the next move from the record alone: it scores the offers, narrows them to those allowed
// to compete, takes the best and returns strategy and group packed in one byte. For 3 groups of 6
// choices the parts start at 209 (settings), 225 (steps), 302 (gains) and 374 (last steps), and
// the record must hold 446 bytes. A record that is too short or does not fit together gives
// SEARCH_NO_MOVE.
uint8_t search_move_chooser_default(const uint8_t *record, int32_t length,
                                    const search_settings_t *settings)
{
    if (record == NULL || length < 2)
        return SEARCH_NO_MOVE;
    int32_t groups = record[0], choices = record[1];
    // Strategy and group must each fit in four bits of the answer, and the local arrays hold 15
    // entries, so larger tables are refused before anything is indexed.
    if (groups > 15 || choices > 15)
        return SEARCH_NO_MOVE;
    const int64_t settings_at = 2 + (int64_t)groups * (9 + choices * 10);
    const int64_t steps_at = settings_at + 16;
    const int64_t gains_at = steps_at + 5 + (int64_t)choices * 12;
    const int64_t option_steps_at = gains_at + (int64_t)groups * choices * 4;
    // The length is tested first, so the count byte is read only when it lies inside the record.
    if (option_steps_at + (int64_t)groups * choices * 4 > length || record[steps_at] != choices)
        return SEARCH_NO_MOVE;
    search_settings_t defaults = {};
    if (settings == NULL) {
        chooser_settings_default(&defaults);
        settings = &defaults;
    }
    // The top value scales the options' values to at most 1. A record with 0 or less there would
    // break the division, so 1.0 is used instead.
    double top = read_i16(record + settings_at + 2) / 1000.0;
    if (!(top > 0.0))
        top = 1.0;
    const int32_t total = std::max(read_i32(record + steps_at + 1), 0);
    int32_t steps[15], streak[15], last[15];
    int offering[15] = {};
    for (int32_t e = 0; e < choices; e++) {
        const uint8_t *q = record + steps_at + 5 + 12 * e;
        steps[e] = read_i32(q);
        streak[e] = read_i32(q + 4);
        last[e] = read_i32(q + 8);
    }
    move_offer_t offers[15 * 15];
    int32_t count = 0;
    // Grows with the logarithm of all steps, so an option left alone slowly gains score while
    // others are used. After 9 steps it is ln 10 = 2.303: an unused option gets the root of 2.303,
    // 1.517 times the exploration factor, and one with 4 uses the root of 2.303 / 5, 0.679 times.
    // Before the first step it is 0.
    const double bonus_log = log((double)total + 1.0);
    const uint8_t *p = record + 2;
    for (int32_t g = 0; g < groups; g++) {
        p += 9;
        for (int32_t e = 0; e < choices; e++, p += 10) {
            int32_t value = read_i16(p + 8);
            if (value <= 0)
                continue;
            int32_t uses = std::max(read_i32(p + 4), 0);
            double gain = read_i32(record + gains_at + 4 * (g * choices + e)) / 1e6;
            double mean_gain = uses > 0 ? gain / uses : 0.0;
            // Three parts add up: the option's value as a share of the top value, its mean gain
            // per use measured against the gain scale, and the exploration bonus. The first two
            // are capped at 1 before weighting, so one outstanding gain cannot outweigh everything
            // else for good.
            double score = std::min(1.0, value / 1000.0 / top);
            if (settings->chooser_gain_scale > 0.0)
                score += settings->chooser_gain_weight *
                         std::min(1.0, mean_gain / settings->chooser_gain_scale);
            score += settings->chooser_exploration * sqrt(bonus_log / (uses + 1.0));
            const int32_t option_last = read_i32(record + option_steps_at + 4 * (g * choices + e));
            offers[count++] = {g, e, uses, score, option_last >= 0 ? option_last : last[e]};
            offering[e] = 1;
        }
    }
    if (count == 0)
        return SEARCH_NO_MOVE;
    /* Which offers compete: an offering strategy without steps alone, else the strategies that
     * have not stalled, else all. */
    int32_t fresh = -1, unstalled = 0;
    // Takes the lowest-numbered offering strategy that has no steps yet, so the strategies get
    // their first step one by one in index order before scores decide between them. Strategies
    // without an offer are left out and cannot hold the others up.
    for (int32_t e = 0; e < choices; e++) {
        if (!offering[e])
            continue;
        if (steps[e] <= 0 && fresh < 0)
            fresh = e;
        if (streak[e] < settings->chooser_stall_steps)
            unstalled = 1;
    }
    /* Once all have stalled, nothing the record holds tells them apart any more: what has been
     * idle longest comes back. */
    if (fresh < 0 && !unstalled && settings->chooser_return_steps > 0) {
        for (int32_t k = 0; k < count; k++) {
            const move_offer_t &o = offers[k];
            // The mean of two idle times, the option's and its strategy's. At step 20, with the
            // option last run at step 10 and its strategy at step 16, it is 0.5 * (40 - 10 - 16) =
            // 7 steps. The bonus is added to the scores already computed, so it shifts the ranking
            // without replacing it.
            const double idle = std::max(0.5 * (2.0 * total - o.last_step - last[o.strategy]), 0.0);
            offers[k].score +=
                settings->chooser_return_weight * idle / settings->chooser_return_steps;
        }
    }
    auto competes = [&](const move_offer_t &o) {
        if (fresh >= 0)
            return o.strategy == fresh;
        return !unstalled || streak[o.strategy] < settings->chooser_stall_steps;
    };
    /* An option that has taken its share of the steps stands back while any other offer is
     * there, a yielded strategy's too: however it scores, the others keep getting steps. */
    auto over_share = [&](const move_offer_t &o) {
        // Asks what share the option would have after one more use. With a cap of 0.25 and 19
        // steps done the limit is 0.25 * 20 = 5: an option with 5 uses would reach 6 and stands
        // back, one with 4 may go. Early in a run, before chooser_share_after steps, nothing is
        // held back, since a single use would already be a large share.
        return total >= settings->chooser_share_after && settings->chooser_share_cap > 0.0 &&
               o.uses + 1 > settings->chooser_share_cap * (total + 1);
    };
    int32_t within_share = 0, competing_within = 0, least_uses = INT32_MAX;
    for (int32_t k = 0; k < count; k++) {
        if (!over_share(offers[k])) {
            within_share++;
            competing_within += competes(offers[k]) ? 1 : 0;
        }
        if (competes(offers[k]))
            least_uses = std::min(least_uses, offers[k].uses);
    }
    /* Every offer over its share (few options left offering): the least used goes, so none takes
     * the lion's share. */
    auto eligible = [&](const move_offer_t &o) {
        // Three cases, from strict to lenient: normally an offer must be within its share and
        // compete; when none does both, being within its share is enough; when none is within its
        // share, the least used of the competing offers go. With at least one offer there is thus
        // always something to choose.
        if (within_share == 0)
            return competes(o) && o.uses == least_uses;
        if (over_share(o))
            return false;
        return competing_within == 0 || competes(o);
    };
    /* An untried offer of any strategy, a stalled one's too, goes before a tenth use. */
    const move_offer_t *best = NULL, *untried = NULL;
    for (int32_t k = 0; k < count; k++) {
        const move_offer_t &o = offers[k];
        if (o.uses == 0 && (untried == NULL || move_offer_before(o, *untried, last)))
            untried = &o;
        if (eligible(o) && (best == NULL || move_offer_before(o, *best, last)))
            best = &o;
    }
    if (best == NULL)
        return SEARCH_NO_MOVE;
    if (best->uses >= settings->chooser_untried_after && untried != NULL)
        best = untried;
    // Strategy 2 in group 1 is packed as 2 * 16 + 1 = 33; search_choose_move takes it apart with c
    // >> 4 and c & 15.
    return (uint8_t)(best->strategy << 4 | best->group);
}

/* ---- life cycle ---- */

static int search_strategies_init(search_t *search)
{
    search_strategy_t *heads[STRATEGY_COUNT] = {
        &search->class_ratio.head,   &search->group_relayout.head, &search->window_ratio.head,
        &search->extra_scoring.head, &search->tail_relayout.head,  &search->strip_renest.head};
    int ok = class_ratio_strategy_init(&search->class_ratio, search) &&
             group_relayout_strategy_init(&search->group_relayout, search) &&
             window_ratio_strategy_init(&search->window_ratio, search) &&
             extra_scoring_strategy_init(&search->extra_scoring, search) &&
             tail_relayout_strategy_init(&search->tail_relayout, search) &&
             strip_renest_strategy_init(&search->strip_renest, search);
    for (int32_t i = 0; i < STRATEGY_COUNT; i++) {
        search->strategies[i] = heads[i];
        search->strategy_indices[i] = i;
    }
    search->strategy_indices[STRATEGY_COUNT] = -1;
    search->strategy_count = STRATEGY_COUNT;
    return ok;
}

// Builds the search's own storage and links its class statistics and layout pool into the manager.
// The record must come in zeroed: on a failure search_free runs over all of it, including fields
// not set up to then. Strategies come before the move groups, which take their width from them,
// and the pool comes last. Returns 0 after cleaning up, 1 when ready.
int search_init(search_t *search, manager_t *manager)
{
    search->search_word = 0;
    search->stand_alone = 0;
    search->manager = manager;
    search->budget = -1;
    search->class_stats = search_class_stats_create(manager);
    manager->class_stats = search->class_stats;
    search->efficiencies.items = (double *)calloc(SEARCH_EFFICIENCY_FIRST_CAPACITY, sizeof(double));
    search->efficiencies.capacity = SEARCH_EFFICIENCY_FIRST_CAPACITY;
    int ok = search->class_stats != NULL && search->efficiencies.items != NULL &&
             search_strategies_init(search);
    search->stats.data = (uint8_t *)malloc(SEARCH_STATS_FIRST_CAPACITY);
    search->stats.capacity = SEARCH_STATS_FIRST_CAPACITY;
    ok = ok && search->stats.data != NULL && move_groups_create(search);
    search->flags = SEARCH_FLAG_FIRST_LAYOUT | SEARCH_FLAG_STATS_AFTER_ROUNDS;
    if (ok) {
        search_settings_read(&search->settings, &manager->params);
        move_groups_reset(search);
        search->layout_pool = search_layout_pool_create(manager);
        ok = search->layout_pool != NULL;
    }
    if (!ok) {
        search_free(search);
        return 0;
    }
    return 1;
}

// Releases what the search owns but not the search record itself. Strategies are destroyed first,
// while the manager, the class statistics and the pool they may refer to still exist. Pointers and
// counts are then cleared, so the record holds no stale links.
void search_free(search_t *search)
{
    search_tally_free(&search->tally);
    placement_list_free(&search->near_best);
    for (int32_t i = 0; i < search->strategy_count; i++) {
        search_strategy_t *strategy = search->strategies[i];
        if (strategy != NULL && strategy->destroy != NULL)
            strategy->destroy(strategy);
    }
    /* A strategy that was never constructed still holds nothing but its choice array. */
    search_strategy_t *heads[STRATEGY_COUNT] = {
        &search->class_ratio.head,   &search->group_relayout.head, &search->window_ratio.head,
        &search->extra_scoring.head, &search->tail_relayout.head,  &search->strip_renest.head};
    for (search_strategy_t *head : heads) {
        free(head->choices);
        head->choices = NULL;
    }
    search->strategy_count = 0;
    manager_t *manager = search->manager;
    // A link in the manager is cleared only while it still points at this search; another search
    // may have put its own there since. The poll callback goes too, as the placement pool would
    // otherwise call it with a freed search.
    if (manager != NULL) {
        if (manager->class_stats == search->class_stats)
            manager->class_stats = NULL;
        /* A later run would otherwise offer its layouts to the pool freed here. */
        if (manager->layout_pool == search->layout_pool)
            manager->layout_pool = NULL;
        if (manager->pool.poll_argument == search) {
            manager->pool.poll_callback = NULL;
            manager->pool.poll_argument = NULL;
        }
    }
    if (search->class_stats != NULL) {
        class_stats_free((class_stats_t *)search->class_stats);
        free(search->class_stats);
    }
    layout_pool_free(search->layout_pool);
    search->class_stats = NULL;
    search->layout_pool = NULL;
    free(search->stats.data);
    memset(&search->stats, 0, sizeof(search->stats));
    free(search->groups.items);
    memset(&search->groups, 0, sizeof(search->groups));
    free(search->efficiencies.items);
    memset(&search->efficiencies, 0, sizeof(search->efficiencies));
    search->chosen_group = NULL;
    search->chosen_strategy = NULL;
}

/* ---- run ---- */

static void search_best_hook(search_t *search)
{
    manager_t *manager = search->manager;
    if (manager->best.best_hook != NULL)
        manager->best.best_hook(manager);
}

static int search_stopped(const search_t *search)
{
    return manager_stop_requested(search->manager);
}

// Brings the search back to its state before a run while keeping its storage. Settings are derived
// first, because the phase counts come from them, and the groups are cleared before the strategies
// begin, so whatever a strategy puts into them at that point stays.
void search_reset(search_t *search)
{
    manager_t *manager = search->manager;
    if (manager->class_stats != NULL)
        class_stats_build(manager);
    search_settings_derive(search);
    search->steps = 0;
    for (search_strategy_steps_t &steps : search->strategy_steps)
        steps = {0, 0, -1};
    search->schedule1.phase_count = search->settings.schedule1_points - 1;
    search->schedule2.phase_count = search->settings.schedule2_points - 1;
    search->schedule1.index = 0;
    search->schedule2.index = 0;
    search->eval.best_efficiency = 0.0;
    search->eval.reference = -1.0;
    move_groups_reset(search);
    move_groups_set_weights(search);
    for (int32_t i = 0; i < search->strategy_count; i++)
        search->strategies[i]->begin(search->strategies[i]);
    search->counter_sums[0] = search->counter_sums[1] = 0;
    search->chosen_strategy = NULL;
    search->chosen_group = NULL;
    search_tally_clear(&search->tally);
    // A negative value means that no uncompacted best is known yet; search_near_best_wanted turns
    // everything down until search_compact_best has set it.
    search->best_raw_efficiency = -1.0;
    search->near_best.count = 0;
}

// Makes the manager and the search ready for a run. A failure is remembered in the result, but the
// remaining steps still run, so search_run's closing part finds a reset search either way.
int search_prepare(search_t *search)
{
    manager_t *manager = search->manager;
    if (manager->compaction != NULL)
        memset(&manager->compaction->summary, 0, sizeof(manager->compaction->summary));
    if (manager->layout_pool != NULL)
        layout_pool_clear(manager->layout_pool);
    manager_reset_run(manager, 1);
    int result = 1;
    if ((search->flags & SEARCH_FLAG_FIRST_LAYOUT) && !layout_pass_first(manager))
        result = 0;
    // The rows are rebuilt under the best result's lock, since the caller's thread may read the
    // summary while a run is going on.
    manager_hooks(manager)->best_lock(manager);
    if (!result_reset_rows(&manager->best.head, manager_stencil_count(manager),
                           manager_rows_to_place(manager)))
        result = 0;
    manager_hooks(manager)->best_unlock(manager);
    manager_load_solution(manager, &manager->working_solution);
    search_reset(search);
    return result;
}

/* A timed run cannot stop before its first layout is complete: a job too large to be laid out
 * once within the run's time limit overruns it. The caller sees only a late end, so the run
 * says why, in the nesting log and on standard error. */
/* The seconds since the run's start, when they pass its time limit; 0 otherwise. */
static double seconds_past_limit(const manager_t *manager)
{
    const double limit = manager->params.run_seconds;
    const double took = (double)(run_clock_now() - manager->run_start) / 1000.0;
    return limit > 0.0 && took > limit ? took : 0.0;
}

int search_run_past_limit(const manager_t *manager)
{
    return seconds_past_limit(manager) > 0.0;
}

// Says on standard error that the limit has passed while the first layout is still being laid,
// with the pieces laid so far. It reads only atomic progress values, so it can be called from
// another thread than the one doing the laying, and it keeps silent once the first layout is over.
void search_note_limit_passed(manager_t *manager, double limit)
{
    if (manager->first_layout_over.load())
        return;
    const int32_t laid = manager->first_layout_laid.load();
    const int32_t piece = manager->first_layout_piece.load();
    char holding[64] = "";
    if (piece >= 0)
        snprintf(holding, sizeof(holding), ", working out the pairs of stencil %d", (int)piece);
    fprintf(stderr,
            "qrv: time limit of %.3f s passed before the first layout is ready (%d pieces laid "
            "so far%s); the run ends once it is\n",
            limit, (int)laid, holding);
}

// Marks the first layout as over before anything else, which silences search_note_limit_passed,
// and then reports if the limit was missed. Returns 1 when it was late; whether that ends the run
// is left to the caller.
int search_note_late_first_layout(manager_t *manager)
{
    manager->first_layout_over.store(1);
    /* one reading of the clock decides and is reported */
    const double took = seconds_past_limit(manager);
    if (!(took > 0.0))
        return 0;
    const double limit = manager->params.run_seconds;
    char text[128];
    snprintf(text, sizeof(text),
             "first layout not ready at the time limit: %.3f s of a %.3f s limit", took, limit);
    fprintf(stderr, "qrv: %s\n", text);
    timing_log_t *log = &manager->nesting_log;
    if (log->enabled)
        timing_log_begin(NESTING_LOG_PROCEDURE, log, text, 0);
    return 1;
}

// For run modes 2 and 3 the time since the start of the run is taken off: with a 10 s limit and 4
// s already spent, the search gets 6 s. When less than SEARCH_MINIMUM_SECONDS remains, or the
// limit has already passed, it still gets that minimum. Other modes keep their seconds in full.
double run_limit_seconds_left(const manager_t *manager, int32_t run_mode, double seconds)
{
    if (run_mode != 2 && run_mode != 3)
        return seconds;
    /* A user's time limit is the whole run's: a first layout of complex pieces that takes
     * several seconds must not make a 10 s run take 20. */
    const double spent = (double)(run_clock_now() - manager->run_start) / 1000.0;
    const double left = seconds - spent;
    return left >= SEARCH_MINIMUM_SECONDS ? left : SEARCH_MINIMUM_SECONDS;
}

void search_run_main_phase(manager_t *manager, int ends_when_late)
{
    /* Only a first layout whose lateness ends the run may leave its grid unfinished: a search
     * after it would lay its layouts on the copies that were never laid. */
    if (manager->main_context != NULL)
        manager->main_context->late_grid_cut = INT32_MAX;
    manager->grid_fill_timed =
        ends_when_late && !manager->params.run_draft && manager->params.run_seconds > 0.0;
    manager_hooks(manager)->run_main_phase(manager);
    // Cleared as soon as the phase is done, so a later placement on the same manager fills its
    // grid completely.
    manager->grid_fill_timed = 0;
}

// Lays the first layout through the run layer's hook, notes whether it came too late and records
// it as a layout of this search. The preset goes onto the main context before the phase starts.
// The lateness is returned in any case; search_run weighs it against SEARCH_FLAG_FIRST_LAYOUT.
int search_first_layout(search_t *search)
{
    manager_t *manager = search->manager;
    /* The manager's first phase: word 1, the live best result, the main context's placement
     * pass with its reports, word 3 and the best hook; no thread times and no length cap left
     * from an earlier search. */
    if (manager->main_context != NULL)
        placement_preset_complete(manager->main_context, manager);
    search_run_main_phase(manager, (search->flags & SEARCH_FLAG_FIRST_LAYOUT) != 0);
    const int late = search_note_late_first_layout(manager);
    placement_context_t *context = manager->main_context;
    if (context != NULL)
        search_record_layout(search, &context->list, context->new_layout, context->improved);
    return late;
}

/* The first round run of a search learns its budget: the search owns the callbacks. */
static void search_apply_first_preset(search_t *search)
{
    manager_t *manager = search->manager;
    for (int32_t i = 0; i < manager->context_count; i++) {
        manager->contexts[i].first_phase = 0;
        placement_preset_search_first(&manager->contexts[i], search, search_keep_going_first,
                                      search_step_report);
    }
}

static int search_deadline_poll(void *argument)
{
    return search_deadline_gate((search_t *)argument);
}

// Puts a straight line through two points: the budget t1 at t1/na per layout, and t2 at t2/nb.
// With t1 = 100, na = 50, t2 = 300 and nb = 30, the points are (2, 100) and (10, 300), the slope
// is 200 / 8 = 25 and the constant 100 - 2 * 25 = 50. When both points have the same position the
// slope is 0 and the constant is t1. search_settings_read keeps na and nb above 0.
void search_budget_regression(search_t *search)
{
    const search_settings_t *s = &search->settings;
    double t1 = (double)s->t1, t2 = (double)s->t2;
    double na = s->na, nb = s->nb;
    double a1 = t1 / na, a2 = t2 / nb;
    double denominator = na * t2 - t1 * nb;
    double slope = denominator != 0.0 ? (t2 - t1) * na * nb / denominator : 0.0;
    search->regression[0] = slope;
    search->regression[1] = t1 - a1 * slope;
    search->regression[2] = a1;
    search->regression[3] = a2;
}

// Turns a prepared search into a running one: it fixes the time left, lets the strategies prepare,
// sets the deadline, measures one round, and then calibrates and plans. Returns 0 when a strategy
// cannot prepare or the calibration fails. It shortens settings.run_seconds in place, so
// search_reset must have read the full value again beforehand.
int search_start(search_t *search)
{
    manager_t *manager = search->manager;
    search_settings_t *s = &search->settings;
    s->run_seconds = run_limit_seconds_left(manager, manager->params.run_mode, s->run_seconds);
    for (int32_t i = 0; i < search->strategy_count; i++) {
        if (!search->strategies[i]->prepare(search->strategies[i]))
            return 0;
    }
    search->best_estimate = 0.0;

    search_set_collecting(search, 1);
    search->efficiencies.count = 0;
    search->flags |= SEARCH_FLAG_RECORDING;
    if (manager->piece_classes != NULL)
        piece_classes_weights_reset(manager->piece_classes);
    search->flags &= ~(uint32_t)(SEARCH_FLAG_MINIMUM_TIME | SEARCH_FLAG_IMPROVED);
    manager_notify(manager, 4);
    search->rounds = 0;
    search->layouts = 0;

    placement_context_t *main = manager->main_context;
    if (main != NULL && main->list.count > 0 && manager->best_list.count > 0) {
        // The first layout counts as layout 1, so the estimate already has a value to start from.
        // The main context gets the best list back before it is recorded, since its own list may
        // hold a different layout by now.
        search->layouts = 1;
        efficiency_record(search, manager->best_list.efficiency);
        if (placement_list_assign(&manager->best_list, &main->list))
            search_record_layout(search, &main->list, 1, 0);
    }

    if (search_collecting(search) && search->class_stats != NULL)
        class_stats_clear((class_stats_t *)search->class_stats);
    manager_load_solution(manager, &manager->working_solution);
    search_apply_first_preset(search);
    search_budget_regression(search);

    search->start_clock = run_clock_now();
    search->deadline = search_clock_add(search->start_clock, search_seconds_to_ms(s->run_seconds));
    /* Every layout of a step-and-repeat job lays its grid again, thousands of copies, and one
     * relayout of it took half a minute: a step or the final run begun before the deadline
     * held an 8 s run for a minute. What is still in hand when the final run's grace is over
     * is given up as a stopped run's would be. */
    manager_extend_work_end(
        manager, search_clock_add(search->deadline, tail_final_extension_ms(s->run_seconds)));
    search->counter_sums[1] = 0;
    // From here on the placement pool can ask the search whether its deadline has passed. The
    // registration lasts beyond this function; search_free removes it.
    manager->pool.poll_argument = search;
    manager->pool.poll_callback = search_deadline_poll;
    search_round_deadline(search, -1.0);
    search->budget_limit = NULL;
    search->round_limit = SEARCH_ROUND_UNLIMITED;
    search->budget = -1;

    // The first round runs without a budget, because its purpose is to find out what a round
    // costs. The calibration that follows needs it done.
    search_rounds_raw(search, 1);
    /* The estimate of the run's time reads how long the first round took. */
    strip_renest_strategy_t *strip = &search->strip_renest;
    strip->first_round_ticks = search->counter_sums[0];
    strip->first_round_end = os_counter();
    // The start is worked out backwards from the end and the measured ticks, so the three values
    // agree exactly.
    strip->first_round_start = strip->first_round_end - strip->first_round_ticks;
    if (search->flags & SEARCH_FLAG_IMPROVED)
        search_best_hook(search);
    if (!search_calibrate(search))
        return 0;
    search_plan(search);
    return 1;
}

static bool efficiency_higher(double a, double b)
{
    return a > b;
}

static void efficiency_list_sort(efficiency_list_t *list)
{
    std::sort(list->items, list->items + list->count, efficiency_higher);
}

/* The tail strategy's tracker reads the efficiency list, sorted highest first. */
static void tail_relayout_record(search_t *search)
{
    tail_relayout_strategy_t *tail = &search->tail_relayout;
    if (tail->head.enabled)
        score_tracker_update(&tail->tracker, search->efficiencies.items,
                             search->efficiencies.count);
}

static std::atomic<search_order_mode_fn> order_mode_observer{nullptr};

void search_set_order_mode_observer(search_order_mode_fn observer)
{
    order_mode_observer.store(observer);
}

// Tries the three order modes of the piece classes and keeps the one whose rounds give the best
// estimate. The estimate made before the tries is the bar: against 85.0, scores of 84.9, 85.4 and
// 85.2 select mode 1. If none is higher, the plain mode stays. The efficiencies that belong to the
// kept mode are held aside and put back at the end, so the later estimates do not mix modes.
static int search_tune_order_mode(search_t *search)
{
    manager_t *manager = search->manager;
    double to_beat = search_estimate(search);
    int32_t best_mode = VARIANT_MODE_PLAIN;
    efficiency_list_t kept = {};
    int32_t kept_layouts = search->layouts;
    kept.count = search->efficiencies.count;
    kept.items = (double *)malloc((size_t)(kept.count > 0 ? kept.count : 1) * sizeof(double));
    if (kept.items == NULL)
        return 0;
    memcpy(kept.items, search->efficiencies.items, (size_t)kept.count * sizeof(double));
    if (manager->piece_classes != NULL)
        piece_classes_weights_reset(manager->piece_classes);
    // Statistics after the rounds are switched off during the tries, which would otherwise mix
    // pieces laid in different orders, and switched on again once the loop is left, also after an
    // early break.
    search->flags &= ~(uint32_t)(SEARCH_FLAG_MINIMUM_TIME | SEARCH_FLAG_STATS_AFTER_ROUNDS);
    search_round_deadline(search, -1.0);
    int32_t planned = search->class_ratio.planned_rounds;
    search->round_limit = planned < 0 ? SEARCH_ROUND_UNLIMITED : planned;
    search->budget_limit = NULL;
    for (int32_t mode = 0; mode < 3; mode++) {
        if (manager->piece_classes != NULL)
            piece_classes_reweight(manager->piece_classes, mode);
        search_order_mode_fn observer = order_mode_observer.load();
        if (observer != nullptr)
            observer(search, mode);
        // Each mode is judged on its own layouts alone, so the list is emptied before its rounds.
        search->efficiencies.count = 0;
        search->flags |= SEARCH_FLAG_RECORDING;
        if (!search_rounds(search))
            break;
        tail_relayout_record(search);
        double score = search_estimate(search);
        if (score > to_beat) {
            to_beat = score;
            best_mode = mode;
            double *items = (double *)realloc(
                kept.items,
                (size_t)(search->efficiencies.count > 0 ? search->efficiencies.count : 1) *
                    sizeof(double));
            if (items != NULL) {
                kept.items = items;
                kept.count = search->efficiencies.count;
                memcpy(kept.items, search->efficiencies.items, (size_t)kept.count * sizeof(double));
                kept_layouts = search->layouts;
            }
        }
    }
    search->flags |= SEARCH_FLAG_STATS_AFTER_ROUNDS;
    if (manager->piece_classes != NULL)
        piece_classes_reweight(manager->piece_classes, best_mode);
    /* The list is restored into the search's own storage, which holds at least as many. */
    search->efficiencies.count = 0;
    for (int32_t i = 0; i < kept.count; i++)
        efficiency_record(search, kept.items[i]);
    search->layouts = kept_layouts;
    free(kept.items);
    /* The tries ran without collecting, so the contexts still hold the statistics of the rounds
     * before them: those are the ones evaluated, after the kept mode's weights. */
    if (search_collecting(search))
        return search_evaluate_pair_stats(search);
    return 1;
}

// Runs the rounds that the first strategy plans beyond those already done, sorts the efficiencies
// for the estimate and then tunes the order modes or evaluates the collected statistics.
// search_start calls it after the measuring round, as the plan depends on the rounds already run.
// A 0 stops the search before any step.
int search_calibrate(search_t *search)
{
    manager_t *manager = search->manager;
    search->saved_budget = search->budget;
    if (search->layouts == 0) {
        search->layouts = 1;
        efficiency_record(search, manager->best_list.efficiency);
    }
    class_ratio_strategy_t *strategy0 = &search->class_ratio;
    class_ratio_plan_rounds(strategy0, search->rounds);
    if (strategy0->planned_rounds > search->rounds) {
        int32_t rounds = search->rounds, layouts = search->layouts;
        // Only the missing rounds are run, and the counts from before are added back afterwards:
        // with 1 round done and 5 planned the limit is 4, and the total is 4 + 1 = 5 again.
        search->round_limit = strategy0->planned_rounds - rounds;
        search->flags &= ~(uint32_t)SEARCH_FLAG_STATS_AFTER_ROUNDS;
        int ok = search_rounds(search);
        search->rounds += rounds;
        search->layouts += layouts;
        search->flags |= SEARCH_FLAG_STATS_AFTER_ROUNDS;
        if (!ok)
            return 0;
    }
    efficiency_list_sort(&search->efficiencies);
    tail_relayout_record(search);
    /* The order modes are tuned only for the pieces of section groups and clusters, whose order
     * decides where the group goes. */
    if (search_types_grouped(search->manager))
        return search_tune_order_mode(search);
    if (search_collecting(search))
        return search_evaluate_pair_stats(search);
    return 1;
}

// Divides the time up to the deadline. The first schedule runs from the start of the search, and
// the second takes what is left between its end and the deadline. If nothing is left, the second
// still gets phases of one second each, but the loop ends at the deadline anyway.
void search_plan(search_t *search)
{
    for (int32_t i = 0; i < search->strategy_count; i++)
        search->strategies[i]->plan(search->strategies[i]);
    strip_renest_strategy_t *strip = &search->strip_renest;
    if (strip->enabled_at_end) {
        // The strip strategy's final run gets its reserve from the end of the search: with 60 s
        // kept and 10 s reserved, the schedules are built for 50 s and the deadline moves 10 s
        // forward in time. The strategies must have planned before this, since the plan decides on
        // the reserve.
        search->deadline =
            search_clock_add(search->deadline, -search_seconds_to_ms(strip->reserve));
        search->settings.run_seconds = strip->kept_seconds - strip->reserve;
    }
    search_settings_t *s = &search->settings;
    search->schedule1.phase_count = s->schedule1_points - 1;
    schedule_build(search->start_clock, &search->schedule1, s->schedule1_weights, s->schedule1_caps,
                   s->run_seconds);
    int64_t end = search->schedule1.phases[search->schedule1.phase_count - 1].end;
    double rest = end < search->deadline ? (double)(search->deadline - end) / 1000.0 : 0.0;
    search->schedule2.phase_count = s->schedule2_points - 1;
    schedule_build(end, &search->schedule2, s->schedule2_weights, NULL, rest);
}

// Collects the offers, writes the record in the three parts the chooser expects, and makes its
// answer the chosen move. The answer is checked against the tables here, so a chooser that finds
// nothing, or names a move that does not exist, ends the search with 0 and no counts are changed.
int search_choose_move(search_t *search)
{
    for (int32_t i = 0; i < search->strategy_count; i++)
        search->strategies[i]->offer(search->strategies[i]);
    search->stats.length = 0;
    if (!move_stats_serialise(search) || !search_stats_append_settings(search) ||
        !search_stats_append_steps(search))
        return 0;
    search_move_chooser_fn chooser = move_chooser.load();
    if (chooser == nullptr)
        chooser = search_move_chooser_default;
    uint8_t c = chooser(search->stats.data, search->stats.length, &search->settings);
    int32_t g = c & 15, e = c >> 4;
    if (g >= search->groups.count || e >= search->strategy_count)
        return 0;
    move_group_t *group = &search->groups.items[g];
    move_choice_t *choice = &group->choices[e];
    /* A null choice must never run: the strategies use their chosen option without a test. */
    if (choice->choice.option == NULL)
        return 0;
    group->picked = &choice->choice;
    search->chosen_group = group;
    search->chosen_strategy = search->strategies[e];
    search->chosen_strategy->chosen_option = choice->choice.option;
    group->pick_count++;
    if (group->current_stage != NULL) {
        group->current_stage->pick_count++;
        group->current_stage->picks[e]++;
    }
    choice->pick_count++;
    /* A strip's nested search starts a while after the last choice of the search before it. */
    search->strip_renest.work.last_choice_clock = run_clock_now();
    /* The chosen move changes what the contexts lay: no evaluator keeps the piece, and no task
     * the kind, of the layouts before it. */
    manager_t *manager = search->manager;
    for (int32_t i = 0; manager->contexts != NULL && i < manager->context_count; i++)
        contexts_clear_evaluation(&manager->contexts[i]);
    return 1;
}

/* The step's line in the nesting log once it has run: its number and the run's seconds, the
 * strategy, option (with the uses it had before the step) and the points it added to the best
 * efficiency; then what the search did since the line before: layouts built, how many of them
 * the run had not built before and the best one's efficiency (before any compaction; -1 for
 * none), the round budget learnt (CPU milliseconds; -1 none), the
 * compactions and the points they added. */
static void search_log_step(search_t *search, const char *described, double gain)
{
    timing_log_t *log = &search->manager->nesting_log;
    if (!log->enabled)
        return;
    const search_tally_t *tally = &search->tally;
    // Seconds since the start of the whole run, not of the search, so the lines fit the run's time
    // limit. The step number is one higher than search->steps because the step has not been
    // counted yet; a budget of 25,000 units of 100 ns prints as 2.5 ms.
    const double seconds = (double)(run_clock_now() - search->manager->run_start) / 1000.0;
    char text[320];
    snprintf(text, sizeof(text),
             "step %d at %.1f s: %.100s, gain %.4f, layouts %lld (new %lld, best %.3f), budget "
             "%.1f ms, compactions %d (gain %.4f)",
             (int)search->steps + 1, seconds, described, gain, (long long)tally->layouts,
             (long long)tally->new_layouts, tally->best_efficiency,
             search->budget >= 0 ? (double)search->budget / 10000.0 : -1.0,
             (int)tally->compactions, tally->compaction_gain);
    search_tally_next(&search->tally);
    /* A mark, not a phase: the step's best layouts come before it in the log. */
    timing_log_begin(NESTING_LOG_PROCEDURE, log, text, 0);
}

// Runs one move: moves the schedules on, gives a due tail relayout its turn, chooses, runs the
// chosen strategy and books the result. The gain is the rise of the best efficiency during the
// strategy's run only, so a tail relayout before it is not credited to the option. Returns 0 when
// no move could be chosen or the strategy failed, and search_loop then ends.
int search_step(search_t *search)
{
    manager_t *manager = search->manager;
    schedule_advance(search);
    tail_relayout_strategy_t *tail = &search->tail_relayout;
    if (tail_relayout_due(tail))
        tail->head.run(&tail->head);
    if (!search_choose_move(search))
        return 0;
    // Taken before the strategy runs, so search_compaction_check can tell from a shorter best_list
    // that the step found a new best.
    search->best_length = manager->best_list.length;
    int64_t step_start = run_clock_now();
    search->minimum_time_end = search_clock_add(step_start, SEARCH_MINIMUM_STEP_MS);
    strategy_option_t *option = search->chosen_strategy->chosen_option;
    char described[112] = "";
    if (manager->nesting_log.enabled)
        strategy_step_describe(search->chosen_strategy, option, described,
                               (int32_t)sizeof(described));
    const double best_before = manager->best_list.efficiency;
    // Each option carries its own context seeds: they are set before its run and read back after
    // it, so an option used again goes on with its own sequence instead of repeating the same
    // layouts. An option without seeds yet starts from the defaults and gets an array from
    // manager_get_context_seeds.
    manager_set_context_seeds(manager, (const int32_t *)option->owned);
    const int ran = search->chosen_strategy->run(search->chosen_strategy);
    double gain = manager->best_list.efficiency - best_before;
    if (!(gain > 0.0))
        gain = 0.0;
    // Logged before the failure check, so a step that broke off still leaves its line.
    search_log_step(search, described, gain);
    if (!ran)
        return 0;
    search_step_account(search, search->chosen_strategy->index, option, gain);
    // The bands hang on the best mean score of the options, which only rises during a run. They
    // are rebuilt just when it does, and the next offers are rated against the new edges.
    if (option->mean_score > search->eval.best_efficiency) {
        search->eval.best_efficiency = option->mean_score;
        search_bands_update(search);
    }
    if (tail->head.enabled) {
        efficiency_list_sort(&search->efficiencies);
        score_tracker_update(&tail->tracker, search->efficiencies.items,
                             search->efficiencies.count);
    }
    int32_t *seeds = (int32_t *)option->owned;
    if (manager_get_context_seeds(manager, &seeds) >= 0)
        option->owned = seeds;
    search->steps++;
    return 1;
}

/* ---- compaction between steps ---- */

static int search_compaction_enabled(const search_t *search)
{
    const time_block_t *time = search->manager->params.time_block;
    return time != NULL && time->pool_switch != 0;
}

void search_compaction_plan(search_t *search)
{
    manager_t *manager = search->manager;
    if (search_compaction_enabled(search)) {
        // The first pool compaction is due one interval after this moment. search_loop plans it
        // before search_start, so the interval also covers the first rounds and the calibration.
        search->next_compaction = search_clock_add(
            run_clock_now(), search_seconds_to_ms(manager->params.time_block->time_value_a));
        search->best_length = manager->best_list.length;
    } else {
        search->next_compaction = search_clock_add(search->deadline, search->deadline);
    }
}

// Puts the next pool compaction at a time the clock does not reach. It is used after a refusal, so
// that the search does not ask again after every step.
static void compaction_never(search_t *search)
{
    search->next_compaction = INT64_MAX;
}

/* Compacts a copy of the layout (producer `option`), which replaces the manager's best when it
 * beats it by more than 0.001 points; *replaced says whether it did. The caller frees the copy. */
static int32_t search_compact_copy(search_t *search, const placement_list_t *layout,
                                   strategy_option_t *option, placement_list_t *compacted,
                                   int *replaced)
{
    manager_t *manager = search->manager;
    *replaced = 0;
    compacted->attached = option;
    if (!placement_list_assign(layout, compacted))
        return COMPACTION_REFUSED;
    const double before = layout->efficiency;
    int32_t status = search_compact_layout(search, compacted);
    if (manager->nesting_log.enabled)
        search_tally_compaction(&search->tally, before, compacted->efficiency);
    if (status == COMPACTION_REFUSED) {
        compaction_never(search);
        return status;
    }
    // The margin keeps rounding noise from counting as an improvement: against a best of 85.0, a
    // copy at 85.0005 is dropped and one at 85.002 taken over. When the list cannot be copied,
    // `replaced` stays 0 and the hook is not called.
    if (compacted->efficiency > manager->best_list.efficiency + 0.001 &&
        placement_list_assign(compacted, &manager->best_list)) {
        manager->best_list.attached = option;
        *replaced = 1;
        search_best_hook(search);
    }
    return status;
}

// Compacts the present best layout and then takes the top entry out of the layout pool. It does
// nothing when compaction is off, the pool is empty or the deadline has passed; since the pool
// holds at least one layout from there on, lowering its count at the end cannot go below 0. A
// compacted layout that did not become the best is offered to the pool instead.
void search_compact_best(search_t *search)
{
    manager_t *manager = search->manager;
    if (!search_compaction_enabled(search) || manager->layout_pool == NULL ||
        manager->layout_pool->used <= 0)
        return;
    if (run_clock_now() >= search->deadline)
        return;
    search_strategy_t *strategy = search->chosen_strategy;
    strategy_option_t *option = strategy != NULL ? strategy->chosen_option : NULL;
    manager->best_list.attached = option;
    /* The best arrived since the last look (a step's, a tail run's): uncompacted as built. */
    search->best_raw_efficiency = manager->best_list.efficiency;
    placement_list_t compacted = {};
    int replaced = 0;
    if (search_compact_copy(search, &manager->best_list, option, &compacted, &replaced) ==
        COMPACTION_REFUSED) {
        placement_list_free(&compacted);
        return;
    }
    if (!replaced)
        layout_pool_add_score(compacted.efficiency, manager->layout_pool, &compacted);
    placement_list_free(&compacted);
    /* The pool's best layout was the one just compacted: it leaves the pool. */
    layout_pool_t *pool = manager->layout_pool;
    // Sorted lowest first, so the best entry stands last and lowering the count removes it: 84,
    // 86, 85 becomes 84, 85, 86, and then 84 and 85 remain. The slot keeps its storage, since only
    // the count changes.
    std::stable_sort(pool->slots, pool->slots + pool->used,
                     [](const placement_list_t &a, const placement_list_t &b) {
                         return a.efficiency < b.efficiency;
                     });
    pool->used--;
}

// Decides whether a layout that is not the best is still worth compacting. It must lie within
// `margin` of the best's value before compaction, beat the candidate already held and stay below
// the present best. With a raw best of 85.0, a compacted best of 85.6, a margin of 0.5 and no good
// candidate yet, 84.8 is wanted, 84.4 is too low, and 85.7 is a new best in its own right. A
// negative margin switches this off.
int search_near_best_wanted(double efficiency, double best_raw, double best, double near_best,
                            double margin)
{
    return margin >= 0.0 && best_raw >= 0.0 && efficiency > best_raw - margin &&
           efficiency > near_best && efficiency < best;
}

int search_compact_near_best(search_t *search)
{
    manager_t *manager = search->manager;
    placement_list_t *near = &search->near_best;
    if (near->count <= 0)
        return 0;
    const double raw = near->efficiency;
    int replaced = 0;
    if (search_compaction_enabled(search) && run_clock_now() < search->deadline) {
        placement_list_t compacted = {};
        search_compact_copy(search, near, (strategy_option_t *)near->attached, &compacted,
                            &replaced);
        placement_list_free(&compacted);
    }
    // The candidate is used up whether it was compacted or not, so the same layout is not tried
    // again after the next step.
    near->count = 0;
    if (replaced) {
        // The value before compaction is stored, since later candidates are also compared
        // uncompacted. best_length follows the new best, so search_compaction_check does not take
        // it for a fresh one and compact it a second time.
        search->best_raw_efficiency = raw;
        search->best_length = manager->best_list.length;
    }
    return replaced;
}

// Does the work due between two steps: a new best is compacted first, then the near-best
// candidate, and at set times the layout pool. The pool's turn is skipped while the tail strategy
// is enabled.
void search_compaction_check(search_t *search)
{
    manager_t *manager = search->manager;
    if (manager->best_list.length < search->best_length) {
        search_compact_best(search);
        search->best_length = manager->best_list.length;
    }
    search_compact_near_best(search);
    if (search->tail_relayout.head.enabled)
        return;
    int64_t now = run_clock_now();
    if (now < search->next_compaction || now >= search->deadline)
        return;
    const double before = manager->best_list.efficiency;
    int32_t status = search_pool_compaction(search, SEARCH_POOL_COMPACTION_BUDGET);
    if (manager->nesting_log.enabled)
        search_tally_compaction(&search->tally, before, manager->best_list.efficiency);
    int64_t interval = search_seconds_to_ms(
        manager->params.time_block != NULL ? manager->params.time_block->time_value_a : 0.0);
    // The next time is counted from the planned time, not from now, so long compactions do not
    // push the rhythm back. With a planned time of 10,000 ms and an interval of 5,000 ms the next
    // is 15,000; if the deadline is 14,000 it becomes 13,999, which leaves a chance for one more
    // before the end.
    search->next_compaction = search_clock_add(search->next_compaction, interval);
    if (search->next_compaction >= search->deadline)
        search->next_compaction = search->deadline - 1;
    if (status == COMPACTION_REFUSED)
        compaction_never(search);
}

// The search proper: start, then steps with a compaction check after each, until a stop, the
// deadline or a step that returns 0. The final tail relayout runs after the deadline as well, but
// not after a stop and not when the parameters put efficiency first.
void search_loop(search_t *search)
{
    manager_t *manager = search->manager;
    search_compaction_plan(search);
    if (!search_start(search))
        return;
    search_compaction_check(search);
    while (!search_stopped(search)) {
        if (run_clock_now() < search->deadline && search_step(search))
            search_compaction_check(search);
        else
            break;
    }
    if (!manager->params.efficiency_first && !search_stopped(search))
        tail_relayout_final_run(&search->tail_relayout);
}

// Runs the current search from beginning to end. Even when the preparation fails or the first
// layout comes too late, the closing part still runs: the best layout goes back into the main
// context, the option links are cleared, and callback words 5 and 7 are sent. Leaving early after
// word 0 would deny the caller those closing words.
void search_run(void)
{
    search_t *search = search_current();
    if (search == NULL)
        return;
    manager_t *manager = search->manager;
    timing_log_t *log = &manager->nesting_log;
    timing_log_begin(NESTING_LOG_PROCEDURE, log);
    manager_notify(manager, 0);
    manager->start_word = search->search_word;
    manager->start_link = NULL;
    timing_log_begin(NESTING_LOG_PREPROCESS, log);
    int prepared = search_prepare(search);
    timing_log_end(NESTING_LOG_PREPROCESS, log);
    /* A run's own first layout that took longer than the whole limit ends the run: every round
     * of the search lays each context's layout once more, as long again, so a search after it
     * would overrun the limit by several times what the first layout already did. The searches
     * nested in a run (a length-limited drive's, a strip's) keep their minimum time. */
    int late = 0;
    if (prepared) {
        late = search_first_layout(search) && (search->flags & SEARCH_FLAG_FIRST_LAYOUT);
        if (!late)
            search_loop(search);
    }
    placement_context_t *main = manager->main_context;
    if (main != NULL && !placement_list_assign(&manager->best_list, &main->list))
        fprintf(stderr, "qrv: the best layout could not be copied into the main context\n");
    /* The options the layouts point at go with the search. */
    manager->best_list.attached = NULL;
    for (int32_t i = 0; i < manager->context_count; i++)
        manager->contexts[i].list.attached = NULL;
    search_strategy_t *strip = &search->strip_renest.head;
    // Uses the time that search_plan took off the deadline for it. It starts only after the best
    // layout has been put back into the main context, and is skipped when the run ended with its
    // late first layout.
    if (search->strip_renest.enabled_at_end && strip->enabled && !late)
        strip->run(strip);
    manager_notify(manager, 5);
    manager_notify(manager, 7);
    timing_log_end(NESTING_LOG_PROCEDURE, log);
}
