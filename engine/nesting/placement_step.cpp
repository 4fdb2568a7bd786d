#include "placement_step.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

/* ---- arithmetic of the step ---- */

int32_t placement_draw(uint32_t *seed)
{
    *seed = *seed * 214013u + 2531011u;
    return (int32_t)((*seed >> 16) & 0x7fffu);
}

int32_t placement_add_saturated(int64_t a, int64_t b)
{
    const int64_t s = a + b;
    return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : (int32_t)s;
}

int32_t placement_next_limit(int32_t right_end, int32_t limit_step)
{
    /* trunc(step x -1.1) rounds towards zero, so the raise is never short of 1.1 steps by more
     * than the truncation */
    const int64_t down = (int64_t)trunc((double)limit_step * -1.1);
    return placement_add_saturated(right_end, -down);
}

double placement_efficiency(int64_t area, int length_fixed, double fixed_area, int32_t length,
                            int32_t width)
{
    const double divisor =
        length_fixed ? fixed_area : (double)length * ((double)width / 100.0);
    return divisor > 0.0 ? (double)area / divisor : 0.0;
}

/* ---- the choice rules ---- */

static int64_t used_length(const choice_candidate_t *c)
{
    return (int64_t)c->x + c->right_extent - c->end_allowance;
}

/* Higher score first; then the smaller right end, the smaller y and the earlier candidate. */
static bool choice_before(const choice_candidate_t &a, const choice_candidate_t &b)
{
    if (a.score != b.score)
        return a.score > b.score;
    const int64_t ra = (int64_t)a.x + a.right_extent, rb = (int64_t)b.x + b.right_extent;
    if (ra != rb)
        return ra < rb;
    if (a.y != b.y)
        return a.y < b.y;
    return a.order < b.order;
}

void choice_sort(choice_candidate_t *candidates, int32_t count)
{
    if (count > 1)
        std::sort(candidates, candidates + count, choice_before);
}

int32_t candidates_filter_front(choice_candidate_t *candidates, int32_t count, int32_t leftmost,
                                int32_t widest_extent, const weighted_choice_settings_t *settings)
{
    if (settings->front_filter_on && leftmost >= 0 && leftmost < count) {
        const int64_t bound = (int64_t)trunc((double)widest_extent * settings->spread_factor) +
                              candidates[leftmost].x;
        for (int32_t i = 0; i < count; i++) {
            if (candidates[i].x > bound)
                candidates[i].score = 0;
        }
    }
    int32_t eligible = 0;
    for (int32_t i = 0; i < count; i++)
        eligible += candidates[i].score != 0;
    return eligible;
}

static int result_reserve(choice_result_t *result, int32_t n)
{
    if (n <= result->capacity)
        return 1;
    int32_t capacity = result->capacity > 0 ? result->capacity : 512;
    while (capacity < n)
        capacity *= 2;
    double *weights = (double *)realloc(result->weights, (size_t)capacity * sizeof(double));
    if (weights == NULL)
        return 0;
    result->weights = weights;
    result->capacity = capacity;
    return 1;
}

void choice_result_free(choice_result_t *result)
{
    free(result->weights);
    memset(result, 0, sizeof(*result));
}

int32_t choose_weighted(choice_candidate_t *candidates, int32_t count, int32_t leftmost,
                        int32_t widest_extent, const weighted_choice_settings_t *settings, uint32_t *seed,
                        choice_result_t *result)
{
    const int32_t eligible =
        candidates_filter_front(candidates, count, leftmost, widest_extent, settings);
    choice_sort(candidates, count);
    result->eligible = eligible;
    result->window_size = 0;
    if (eligible == 0)
        return count > 0 ? 0 : -1;
    double ratio = settings->window_ratio;
    if (settings->alternative_on &&
        placement_draw(seed) % 10000 < settings->alternative_probability)
        ratio = settings->alternative_ratio;
    const double threshold = trunc(ratio * candidates[0].score);
    int32_t window = 0;
    while (window < count && candidates[window].score != 0 &&
           candidates[window].score >= threshold)
        window++;
    result->window_size = window;
    if (window < 2)
        return 0;
    if (!result_reserve(result, window))
        return 0;
    double total = 0.0;
    for (int32_t i = 0; i < window; i++) {
        result->weights[i] = pow((double)candidates[i].score / 100.0, settings->weight_exponent);
        total += result->weights[i];
    }
    const double r = (double)(placement_draw(seed) % 1000) / 1000.0;
    if (!(total > 0.0))
        return 0;
    double before = 0.0;
    for (int32_t i = 0; i < window; i++) {
        const double through = before + result->weights[i] / total;
        if (before <= r && r < through)
            return i;
        before = through;
    }
    return 0;
}

int32_t choose_first_fit(const choice_candidate_t *candidates, int32_t count,
                         int32_t layout_length)
{
    int32_t best = -1;
    for (int32_t i = 0; i < count; i++) {
        const int64_t used = used_length(&candidates[i]);
        if (used <= layout_length)
            return i;
        if (best < 0 || used < used_length(&candidates[best]))
            best = i;
    }
    return best;
}

int32_t choose_by_rank(const choice_candidate_t *candidates, int32_t count, int one_type)
{
    int32_t best = -1;
    for (int32_t i = 0; i < count; i++) {
        const choice_candidate_t *c = &candidates[i];
        if (best < 0 || c->rank < candidates[best].rank) {
            best = i;
            continue;
        }
        if (c->rank != candidates[best].rank)
            continue;
        if (one_type ? used_length(c) < used_length(&candidates[best])
                     : c->score > candidates[best].score)
            best = i;
    }
    return best;
}

/* ---- the length rule and the grid ---- */

int length_rule_check(length_rule_t *rule, int32_t right_end)
{
    if (right_end <= rule->limit) {
        rule->over = 0;
        return LENGTH_RULE_PLACE;
    }
    if (rule->over == 0)
        rule->saved_limit = rule->limit;
    else if ((int64_t)right_end - rule->saved_limit > rule->gap_tolerance)
        return LENGTH_RULE_RELEASE;
    length_rule_raise(rule, right_end);
    return LENGTH_RULE_RAISED;
}

void length_rule_raise(length_rule_t *rule, int32_t right_end)
{
    rule->over++;
    rule->limit = placement_next_limit(right_end, rule->limit_step);
}

int grid_item_fill(grid_item_t *item, int32_t limit, int32_t width, int32_t cap,
                   void (*place)(int32_t x, int32_t y, void *user), void *user)
{
    if (item->cursor_x >= limit || (item->dx == 0 && item->exhausted))
        return 1;
    int32_t made = 0;
    do {
        item->cursor_x = placement_add_saturated(item->cursor_x, item->dx);
        for (int64_t y = item->start_y; y < width;) {
            if (made >= cap)
                return 0;
            place(item->cursor_x, (int32_t)y, user);
            made++;
            /* a column of one when dy does not move upwards */
            if (item->dy <= 0)
                break;
            y += item->dy;
        }
        if (item->dx == 0) {
            item->exhausted = 1;
            return 1;
        }
    } while (item->cursor_x < limit && item->dx > 0);
    return 1;
}

/* ---- the step's loop ---- */

int placement_step_reserve(placement_step_t *step, int32_t n)
{
    if (n <= step->capacity)
        return 1;
    int32_t capacity = step->capacity > 0 ? step->capacity : 1024;
    while (capacity < n) {
        if (capacity > INT32_MAX / 2)
            return 0;
        capacity *= 2;
    }
    choice_candidate_t *candidates = (choice_candidate_t *)realloc(
        step->candidates, (size_t)capacity * sizeof(choice_candidate_t));
    if (candidates == NULL)
        return 0;
    step->candidates = candidates;
    step->capacity = capacity;
    return 1;
}

void placement_step_free(placement_step_t *step)
{
    free(step->candidates);
    step->candidates = NULL;
    step->count = step->capacity = 0;
    choice_result_free(&step->choice);
}

/* The candidate the rules pick from the refreshed list, or -1. */
static int32_t step_choose(placement_step_t *step)
{
    if (step->types_left > 1) {
        const int32_t chosen =
            choose_weighted(step->candidates, step->count, step->leftmost, step->widest_extent,
                            &step->settings, &step->seed, &step->choice);
        return chosen;
    }
    return choose_first_fit(step->candidates, step->count, step->length);
}

enum { STEP_NEXT, STEP_STOPPED, STEP_DONE };

/* Places the chosen candidate (steps a to j of a placement). */
static int step_place(placement_step_t *step, const step_ops_t *ops,
                      const choice_candidate_t *candidate, int32_t right_end)
{
    if (ops->commit(ops->user, candidate))
        step->types_left--;
    step->area += ops->place(ops->user, candidate, step->group_tag);
    step->placed++;
    int grew = 0;
    if (right_end > step->right_end) {
        step->right_end = right_end;
        grew = 1;
    }
    const int32_t used = placement_add_saturated(right_end, -(int64_t)candidate->end_allowance);
    if (used > step->length) {
        step->length = used;
        if (step->length_cap_on && used >= step->length_cap)
            return STEP_STOPPED;
    }
    if (ops->group_eval != NULL)
        ops->group_eval(ops->user, candidate);
    if (step->report_each) {
        if (ops->after_placement != NULL)
            ops->after_placement(ops->user);
        if (ops->pause != NULL)
            ops->pause(ops->user);
        if (ops->stop_requested(ops->user))
            return step->types_left == 0 ? STEP_DONE : STEP_STOPPED;
    }
    if (ops->per_piece != NULL)
        ops->per_piece(ops->user);
    if (step->length_rule_on && grew) {
        step->rule.limit = placement_next_limit(step->right_end, step->rule.limit_step);
        if (ops->fill_grid != NULL)
            ops->fill_grid(ops->user, step->rule.limit);
    }
    return STEP_NEXT;
}

/* One round of the loop: a candidate chosen and placed, a limit raised or a group advanced. */
static int step_round(placement_step_t *step, const step_ops_t *ops)
{
    if (ops->stop_requested(ops->user))
        return STEP_STOPPED;
    int group_seen = 0;
    step->count = 0;
    step->leftmost = -1;
    step->widest_extent = 0;
    ops->refresh(ops->user, step, 0, step->current_group, &group_seen);
    int32_t chosen = step_choose(step);
    if (chosen >= 0 && step->types_left > 1 && step->collect_stats && ops->record_choice != NULL)
        ops->record_choice(ops->user, step);
    if (chosen < 0 && step->relaxed_retry) {
        step->count = 0;
        step->leftmost = -1;
        step->widest_extent = 0;
        ops->refresh(ops->user, step, 1, step->current_group, &group_seen);
        chosen = choose_by_rank(step->candidates, step->count, step->types_left == 1);
    }
    if (chosen < 0) {
        if (step->by_group && !group_seen) {
            if (++step->current_group > step->max_group)
                return STEP_STOPPED;
            return STEP_NEXT;
        }
        return STEP_STOPPED;
    }
    const choice_candidate_t candidate = step->candidates[chosen];
    const int64_t right_end = (int64_t)candidate.x + candidate.right_extent;
    if (right_end > PLACEMENT_POSITION_LIMIT)
        return STEP_STOPPED;
    if (step->length_rule_on) {
        const int rule = length_rule_check(&step->rule, (int32_t)right_end);
        if (rule == LENGTH_RULE_RELEASE) {
            if (ops->release_sections == NULL || !ops->release_sections(ops->user))
                return STEP_STOPPED;
            length_rule_raise(&step->rule, (int32_t)right_end);
        }
        if (rule != LENGTH_RULE_PLACE) {
            if (ops->fill_grid != NULL)
                ops->fill_grid(ops->user, step->rule.limit);
            return STEP_NEXT;
        }
    }
    return step_place(step, ops, &candidate, (int32_t)right_end);
}

int placement_step_run(placement_step_t *step, const step_ops_t *ops)
{
    step->steps_started++;
    if (ops->pause != NULL)
        ops->pause(ops->user);
    step->complete = 0;
    step->types_left = ops->restore(ops->user);
    step->complete = 1;
    step->current_group = step->min_group;
    step->rule.over = 0;
    step->right_end = 0;
    step->length = 0;
    step->area = 0;
    step->placed = 0;
    int outcome = STEP_DONE;
    while (step->types_left > 0) {
        outcome = step_round(step, ops);
        if (outcome != STEP_NEXT)
            break;
        outcome = STEP_DONE;
    }
    /* Under a length cap a step that runs out of room has still laid out what fits. */
    if (outcome == STEP_STOPPED && step->restriction_cap == 0)
        step->complete = 0;
    if (ops->cut_efficiency == NULL || !ops->cut_efficiency(ops->user, &step->efficiency))
        step->efficiency = placement_efficiency(step->area, (int)step->length_fixed,
                                                step->fixed_area, step->length,
                                                step->marker_width);
    step->steps_done++;
    if (step->collect_stats && ops->record_layout != NULL)
        ops->record_layout(ops->user);
    return (int)step->complete;
}
