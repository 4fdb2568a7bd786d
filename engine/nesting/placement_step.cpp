#include "placement_step.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "candidate_choice.h"
#include "candidate_evaluator.h"
#include "class_stats.h"
#include "compaction.h"
#include "layout_pass.h"
#include "manager_solutions.h"
#include "overlap_resolution.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "placement_context.h"
#include "placement_measures.h"
#include "placement_states.h"
#include "placement_variant.h"
#include "position_evaluator.h"
#include "relation_queries.h"
#include "result.h"
#include "run_clock.h"
#include "run_state.h"
#include "search.h"
#include "stencil_builder.h"
#include "stencil_set.h"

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
    result->eligible = eligible;
    result->window_size = 0;
    if (count <= 0)
        return -1;
    /* The window is a few candidates out of hundreds: only it is sorted. The best candidate
     * comes first whatever the window holds, as it is the one taken without a draw. */
    int32_t best = 0;
    for (int32_t i = 1; i < count; i++)
        if (choice_before(candidates[i], candidates[best]))
            best = i;
    std::swap(candidates[0], candidates[best]);
    if (eligible == 0)
        return 0;
    double ratio = settings->window_ratio;
    if (settings->alternative_on &&
        placement_draw(seed) % 10000 < settings->alternative_probability)
        ratio = settings->alternative_ratio;
    const double threshold = trunc(ratio * candidates[0].score);
    /* The window is the longest run of the sorted list, from its top, of non-zero scores at or
     * above the threshold. Scores fall along the list, so that run holds every score at or above
     * the threshold, unless the threshold is 0 or less and some score is 0: a 0 ends it after the
     * positive scores. */
    const int zero_ends = threshold <= 0 && eligible < count;
    const auto in_window = [&](const choice_candidate_t &c) {
        return zero_ends ? c.score > 0 : c.score >= threshold;
    };
    int32_t window = 0;
    if (in_window(candidates[0])) {
        window = 1;
        for (int32_t i = 1; i < count; i++)
            if (in_window(candidates[i]))
                std::swap(candidates[i], candidates[window++]);
        choice_sort(candidates, window);
    }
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
                   int (*place)(int32_t x, int32_t y, void *user), void *user)
{
    if (item->cursor_x >= limit || (item->dx == 0 && item->exhausted))
        return GRID_FILL_DONE;
    /* An item that starts at or beyond the marker's width has no place in any column: its
     * cursor goes where the walk over the columns would leave it. Walked column by column, a
     * 1 um step took seconds to reach the limit and never met the stop, which is asked at each
     * placement. */
    if (item->start_y >= width && item->dx > 0) {
        const int64_t steps = ((int64_t)limit - item->cursor_x + item->dx - 1) / item->dx;
        item->cursor_x = placement_add_saturated(item->cursor_x, steps * item->dx);
        return GRID_FILL_DONE;
    }
    /* the placements of one column */
    int64_t column = 0;
    if (item->start_y < width)
        column = item->dy > 0 ? ((int64_t)width - item->start_y + item->dy - 1) / item->dy : 1;
    int32_t made = 0;
    do {
        if (made + column > cap)
            return GRID_FILL_CAPPED;
        item->cursor_x = placement_add_saturated(item->cursor_x, item->dx);
        for (int64_t y = item->start_y; y < width;) {
            const int placed = place(item->cursor_x, (int32_t)y, user);
            if (placed <= 0)
                return placed < 0 ? GRID_FILL_LATE : GRID_FILL_STOPPED;
            made++;
            /* a column of one when dy does not move upwards */
            if (item->dy <= 0)
                break;
            y += item->dy;
        }
        if (item->dx == 0) {
            item->exhausted = 1;
            return GRID_FILL_DONE;
        }
    } while (item->cursor_x < limit && item->dx > 0);
    return GRID_FILL_DONE;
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

enum { STEP_NEXT, STEP_STOPPED, STEP_DONE, STEP_NO_ROOM };

/* Places the chosen candidate (steps a to j of a placement). */
static int step_place(placement_step_t *step, const step_ops_t *ops,
                      const choice_candidate_t *candidate, int32_t right_end)
{
    const int finished = ops->commit(ops->user, candidate);
    if (finished < 0)
        return STEP_STOPPED; /* nothing could take the candidate: it would come back for ever */
    if (finished)
        step->types_left--;
    /* A piece out to the coordinate range's ends has an area that saturates: so does the sum. */
    step->area = geom_add_saturate64(step->area, ops->place(ops->user, candidate, step->group_tag));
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
        /* Every piece still to place was asked and none has a free position: what is laid
         * out is the layout of the pieces that fit. Group by group the later groups were not
         * asked yet, so there the step only stops. */
        return step->by_group ? STEP_STOPPED : STEP_NO_ROOM;
    }
    const choice_candidate_t candidate = step->candidates[chosen];
    const int64_t right_end = (int64_t)candidate.x + candidate.right_extent;
    if (right_end > PLACEMENT_POSITION_LIMIT)
        return STEP_STOPPED;
    if (step->length_rule_on) {
        const int rule = length_rule_check(&step->rule, (int32_t)right_end);
        if (rule == LENGTH_RULE_RELEASE) {
            if (ops->release_sections == NULL || !ops->release_sections(ops->user)) {
                /* The piece fits in no gap of the grid. Stopping here lost the whole layout,
                 * the pieces that fit with it: it stays out as a piece without room, and the
                 * limit stays where it stood for the pieces that fit. */
                if (ops->leave_out == NULL || !ops->leave_out(ops->user, &candidate))
                    return STEP_STOPPED;
                return STEP_NEXT;
            }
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
    step->no_room = 0;
    step->right_end = 0;
    step->length = 0;
    step->area = 0;
    step->placed = 0;
    step->types_left = ops->restore(ops->user, step);
    step->complete = 1;
    step->current_group = step->min_group;
    step->rule.over = 0;
    int outcome = STEP_DONE;
    while (step->types_left > 0) {
        outcome = step_round(step, ops);
        if (outcome != STEP_NEXT)
            break;
        outcome = STEP_DONE;
    }
    /* Under a length cap a step that runs out of room has still laid out what fits. */
    if ((outcome == STEP_STOPPED || outcome == STEP_NO_ROOM) && step->restriction_cap == 0)
        step->complete = 0;
    step->no_room = outcome == STEP_NO_ROOM;
    if (ops->cut_efficiency == NULL || !ops->cut_efficiency(ops->user, step, &step->efficiency))
        step->efficiency = placement_efficiency(step->area, (int)step->length_fixed,
                                                step->fixed_area, step->length,
                                                step->marker_width);
    step->steps_done++;
    if (step->collect_stats && ops->record_layout != NULL)
        ops->record_layout(ops->user);
    return (int)step->complete;
}

/* ---- on a placement context ---- */

/* What the step keeps while it runs on a context: the kind state and the candidate behind each
 * entry of the step's candidate list. */
typedef struct context_step_t {
    placement_context_t *context;
    kind_state_t **kinds;
    const candidate_t **positions;
    int32_t capacity;
    /* the stencil and slot of the candidate being placed */
    stencil_record_t *stencil;
    uint32_t *slot;
    /* scores and classes of a choice for the class statistics */
    int32_t *choice_scores, *choice_classes;
    int32_t choice_capacity;
    /* grid placements made in this step, the overlaps among them, and the fixed item being
     * laid */
    int32_t grid_made;
    int64_t grid_overlaps;
    fabric_item_t *grid_item;
    /* the item being laid has steps: only then may a late first layout stop laying it */
    int32_t grid_repeats;
    /* where the step's grid was cut short by its caps; INT32_MAX when it never was */
    int32_t grid_cut;
    /* per active kind of a refresh: 1 taken, 2 its last copy, 4 restricted to its sections, 8
     * its stencil has positions */
    uint8_t *kind_flags;
    int32_t kind_flag_capacity;
    int32_t *zone_marks;
    int32_t zone_mark_capacity;
    /* a kind's zones in every section of its groups, for the second pass of a refresh */
    kind_zone_list_t group_zones;
    /* the active kinds with their order keys, for the sort of a refresh */
    struct kind_order_t *kind_order;
    int32_t kind_order_capacity;
    /* kinds the length rule found no room for: offered to no later choice of the step */
    kind_state_t **left_out;
    int32_t left_out_count, left_out_capacity;
} context_step_t;

/* 1 when the length rule left the kind out of this step. */
static int kind_left_out(const context_step_t *cs, const kind_state_t *kind)
{
    for (int32_t i = 0; i < cs->left_out_count; i++)
        if (cs->left_out[i] == kind)
            return 1;
    return 0;
}

/* Leaves the candidate's kind out of the rest of the step; 0 out of memory. */
static int context_leave_out(void *user, const choice_candidate_t *candidate)
{
    context_step_t *cs = (context_step_t *)user;
    kind_state_t *kind = cs->kinds[candidate->order];
    if (kind_left_out(cs, kind))
        return 1;
    if (cs->left_out_count == cs->left_out_capacity) {
        const int32_t capacity = cs->left_out_capacity > 0 ? cs->left_out_capacity * 2 : 8;
        kind_state_t **items =
            (kind_state_t **)realloc((void *)cs->left_out, (size_t)capacity * sizeof *items);
        if (items == NULL)
            return 0;
        cs->left_out = items;
        cs->left_out_capacity = capacity;
    }
    cs->left_out[cs->left_out_count++] = kind;
    return 1;
}

static int context_step_flags_reserve(context_step_t *cs, int32_t n)
{
    if (n <= cs->kind_flag_capacity)
        return 1;
    uint8_t *flags = (uint8_t *)realloc(cs->kind_flags, (size_t)n);
    if (flags == NULL)
        return 0;
    cs->kind_flags = flags;
    cs->kind_flag_capacity = n;
    return 1;
}

static int context_step_reserve(context_step_t *cs, int32_t n)
{
    if (n <= cs->capacity)
        return 1;
    int32_t capacity = cs->capacity > 0 ? cs->capacity : 1024;
    while (capacity < n)
        capacity *= 2;
    kind_state_t **kinds = (kind_state_t **)realloc(cs->kinds, (size_t)capacity * sizeof(*kinds));
    if (kinds == NULL)
        return 0;
    cs->kinds = kinds;
    const candidate_t **positions =
        (const candidate_t **)realloc((void *)cs->positions, (size_t)capacity * sizeof(*positions));
    if (positions == NULL)
        return 0;
    cs->positions = positions;
    cs->capacity = capacity;
    return 1;
}

static stencil_state_t *context_stencil_state(placement_context_t *context,
                                              const stencil_record_t *stencil)
{
    return context_states_stencil(&context->states, stencil);
}

/* The first occurrence of the kind whose stencil can still take a copy; null when none. */
static variant_occurrence_t *kind_free_occurrence(placement_context_t *context,
                                                 const kind_state_t *kind)
{
    const variant_kind_t *record = kind->kind;
    if (record == NULL || record->available == NULL)
        return NULL;
    for (int32_t i = 0; i < record->available_count; i++) {
        variant_occurrence_t *occurrence = record->available[i];
        if (occurrence == NULL || occurrence->slot == NULL || occurrence->stencil == NULL)
            continue;
        const stencil_state_t *state = context_stencil_state(context, occurrence->stencil);
        if (state == NULL || stencil_state_finished(state))
            continue;
        /* a slot already placed or struck out is no longer open */
        const int64_t k = occurrence->slot - occurrence->stencil->slots;
        if (k >= 0 && k < state->slot_capacity && state->slot_flags != NULL &&
            state->slot_flags[k] != 0)
            continue;
        return occurrence;
    }
    return NULL;
}

/* ---- step-and-repeat items ---- */

/* The placed piece of a step or a grid becomes the evaluator's candidate; the evaluator's round
 * brings every kind's positions up to date once the placement counts in the list. */
static void evaluator_learn(placement_context_t *context, placement_variant_t *variant,
                            stencil_record_t *stencil, const uint32_t *slot, int16_t kind,
                            int32_t x, int32_t y)
{
    candidate_evaluator_t *evaluator = &context->evaluator;
    if (!context->evaluation_ready || evaluator->evaluate == NULL || variant == NULL ||
        slot == NULL)
        return;
    evaluator->current_entry = placement_variant_get(*slot, stencil);
    evaluator->current_kind = variant->kind;
    evaluator->pos_x = placement_add_saturated(x, variant->x_extent);
    evaluator->pos_y = placement_add_saturated(y, variant->y_extent);
    placement_t placement;
    memset(&placement, 0, sizeof(placement));
    placement.kind = kind;
    placement.stencil = stencil;
    placement.slot_id = *slot;
    placement.x = x;
    placement.y = y;
    candidate_evaluator_set(evaluator, &placement);
}

/* The variant of a fixed item's first slot, or null. */
static placement_variant_t *grid_item_variant(const placement_context_t *context,
                                              const fabric_item_t *item)
{
    const stencil_set_t *set = context->stencil_set;
    const stencil_record_t *record = &item->record;
    if (set == NULL || set->variants == NULL || record->slots == NULL || record->slot_count < 1)
        return NULL;
    const orientation_entry_t *entry = placement_variant_get(record->slots[0], record);
    if (entry == NULL || entry->variant < 0 || entry->variant >= set->variants->total_used)
        return NULL;
    return set->variants->index[entry->variant];
}

/* Below this many candidates over the counted kinds (each kind one more), a grid placement is
 * learnt on the nesting thread: waking the evaluation's workers and waiting for them cost more
 * than the round's work, and a grid of many columns paid it per placement (a first layout of
 * twenty seconds that was nearly all waiting). A count, not a time: a loaded machine makes the
 * same choice. */
#define GRID_LEARN_SINGLE_WORK 512

/* The evaluation's round for the grid placement just set: every counted kind learns it, on the
 * workers or, when the kinds hold little work, here. */
static void grid_learn(candidate_evaluator_t *evaluator)
{
    if (evaluator->evaluate == evaluate_round) {
        const kind_state_set_t *kinds = evaluator->kind_states;
        int64_t work = 0;
        for (int32_t k = 0; kinds != NULL && kinds->active != NULL && k < kinds->active_count &&
                            work < GRID_LEARN_SINGLE_WORK;
             k++)
            work += (int64_t)kinds->active[k]->candidate_count + 1;
        if (work < GRID_LEARN_SINGLE_WORK) {
            evaluate_single(evaluator);
            return;
        }
    }
    evaluator->evaluate(evaluator);
}

/* 1 when the run's own first layout, laid on a time limit, is past it while laying an item
 * with steps. A column of thousands of copies, each learnt against every kind, held a 0.2 s run
 * for minutes before its first piece was laid; such a run ends after its first layout, so what is
 * left of the grid is never needed. An item without steps is one copy and is always laid: stopped,
 * it cut the layout left of itself, and a strip along the whole marker, late by a few
 * milliseconds on a busy machine, left every piece unlaid. Any other layout lays its grid whole. */
static int grid_fill_late(const context_step_t *cs)
{
    const placement_context_t *context = cs->context;
    const manager_t *manager = context->manager;
    return cs->grid_repeats && context->first_phase && manager != NULL &&
           manager->grid_fill_timed && search_run_past_limit(manager);
}

/* One grid placement of the item being laid: appended as a kind-0 placement and learnt by the
 * evaluation like a placed piece. 0, with nothing laid, once the run is asked to stop: a grid
 * of a small step laid far out would otherwise hold the run for seconds. The stop of a run that
 * ended stays raised until the next one starts; a layout on the caller's thread lays its grid
 * whatever it says. -1, with nothing laid, when a late first layout stops laying copies. */
static int grid_place(int32_t x, int32_t y, void *user)
{
    context_step_t *cs = (context_step_t *)user;
    placement_context_t *context = cs->context;
    if (manager_run_stopping(context->manager))
        return 0;
    if (grid_fill_late(cs))
        return -1;
    fabric_item_t *item = cs->grid_item;
    stencil_record_t *record = &item->record;
    layout_item_t entry;
    memset(&entry, 0, sizeof(entry));
    entry.kind = PLACEMENT_KIND_GRID;
    entry.stencil = record;
    entry.slot = &record->slots[0];
    entry.x = x;
    entry.y = y;
    placement_list_t *list = &context->list;
    if (!placement_list_append(context, &entry) || list->count >= list->capacity)
        return 1;
    list->items[list->count].kind = PLACEMENT_KIND_GRID;
    placement_variant_t *variant = grid_item_variant(context, item);
    evaluator_learn(context, variant, record, &record->slots[0], PLACEMENT_KIND_GRID, x, y);
    list->count++;
    if (context->evaluation_ready && context->evaluator.evaluate != NULL && variant != NULL)
        grid_learn(&context->evaluator);
    cs->grid_made++;
    return 1;
}

/* The lowest y the top, and the lowest x the right end, of a grid placement's box may lie at
 * and still meet a piece. */
typedef struct grid_reach_t {
    int64_t y, x;
} grid_reach_t;

/* A piece's box holds every outline its relations are made of, and no piece is laid, compacted
 * or moved apart with its box's bottom below its variant's lowest y, or its left side left of
 * its variant's lowest x, less the overlap distance; the relations grow by that distance at
 * most. Grid placements are no piece of the layout's rows, length, efficiency or overlaps: one
 * outside this reach would change nothing but the time (an item imported near the bottom of the
 * coordinate range made each column tens of thousands of placements, each a round of the
 * evaluation; one imported at the range's left end laid eighty thousand columns, each meeting
 * thousands of others, before its grid reached the marker). */
static grid_reach_t grid_lowest_reach(const placement_context_t *context)
{
    const stencil_set_t *set = context->stencil_set;
    const variant_table_t *table = set != NULL ? set->variants : NULL;
    int64_t lowest_y = 0, lowest_x = 0;
    for (int32_t i = 0; table != NULL && table->index != NULL && i < table->total_used; i++) {
        const placement_variant_t *v = table->index[i];
        if (v == NULL)
            continue;
        lowest_y = std::min<int64_t>(lowest_y, v->limits[0]);
        lowest_x = std::min<int64_t>(lowest_x, v->limits[1]);
    }
    const int64_t d = context->frame.d;
    const int64_t margin = 3 * (d < 0 ? -d : d) + 1;
    grid_reach_t reach;
    reach.y = lowest_y - margin;
    reach.x = lowest_x - margin;
    return reach;
}

/* Moves the start of the item's columns up to its first placement whose box top (y + y_extent)
 * reaches the given y; past the marker's width when no placement of a column does. */
static void grid_start_within_reach(grid_item_t *grid, int64_t reach, int32_t y_extent,
                                    int32_t width)
{
    const int64_t lowest_start = reach - y_extent;
    if (grid->start_y >= lowest_start)
        return;
    if (grid->dy <= 0) {
        grid->start_y = width;
        return;
    }
    const int64_t steps = (lowest_start - grid->start_y + grid->dy - 1) / grid->dy;
    const int64_t y = grid->start_y + steps * grid->dy;
    grid->start_y = y >= width ? width : (int32_t)y;
}

/* Moves the item's cursor on to one step before its first column whose box's right end (x +
 * x_extent) reaches the given x: the columns before it are passed over. */
static void grid_cursor_within_reach(grid_item_t *grid, int64_t reach, int32_t x_extent)
{
    const int64_t first = reach - x_extent;
    const int64_t next = (int64_t)grid->cursor_x + grid->dx;
    if (grid->dx <= 0 || next >= first)
        return;
    const int64_t steps = (first - next + grid->dx - 1) / grid->dx;
    grid->cursor_x = placement_add_saturated(grid->cursor_x, (steps - 1) * grid->dx);
}

/* The item's grid as the fill lays it: steps, cursors and the start of its columns moved up
 * to the given reach. 0 when the item has no grid to lay. *overlaps becomes the earlier copies
 * one copy's box can overlap: none when the steps are at least the item's extents, capped
 * above PLACEMENT_GRID_OVERLAP_CAP. */
static int grid_item_of(const placement_context_t *context, int32_t i, grid_reach_t reach,
                        grid_item_t *grid, int64_t *overlaps)
{
    const context_states_t *states = &context->states;
    fabric_item_t *item = context->stencil_set->fixed.items[i];
    const stencil_record_t *record = &item->record;
    if (record->slots == NULL || record->slot_count < 1 || record->instance_count < 1 ||
        record->instances[0].count < 1 || record->instances[0].shapes[0].construction_count < 1)
        return 0;
    const construction_record_t *c = &record->instances[0].shapes[0].constructions[0];
    grid->start_y = item->min_y;
    grid->dx = c->x_repeat > 0 ? c->x_repeat : 0;
    grid->dy = c->y_repeat > 0 ? c->y_repeat : 0;
    grid->cursor_x = states->fixed_positions[i].x;
    grid->exhausted = states->fixed_flags[i];
    *overlaps = 0;
    const placement_variant_t *variant = grid_item_variant(context, item);
    if (variant == NULL)
        return 1;
    grid_start_within_reach(grid, reach.y, variant->y_extent, context->marker_width);
    grid_cursor_within_reach(grid, reach.x, variant->x_extent);
    /* copies per column and per row that one copy's box meets, itself included */
    const int64_t cap = PLACEMENT_GRID_OVERLAP_CAP + 1;
    const int64_t across = grid->dx > 0 && grid->dx < variant->x_extent
                               ? std::min(cap, ((int64_t)variant->x_extent + grid->dx - 1) / grid->dx)
                               : 1;
    const int64_t along = grid->dy > 0 && grid->dy < variant->y_extent
                              ? std::min(cap, ((int64_t)variant->y_extent + grid->dy - 1) / grid->dy)
                              : 1;
    *overlaps = std::min(cap, across * along - 1);
    return 1;
}

/* Where the first column not laid of any item begins: past every laid copy, and left of every
 * copy of the grid not laid. */
static int32_t grid_first_unlaid_column(const placement_context_t *context, grid_reach_t reach)
{
    const context_states_t *states = &context->states;
    const stencil_set_t *set = context->stencil_set;
    int32_t first = INT32_MAX;
    for (int32_t i = 0; i < states->fixed_count && i < set->fixed.count; i++) {
        grid_item_t grid;
        int64_t overlaps;
        if (!grid_item_of(context, i, reach, &grid, &overlaps) ||
            grid.start_y >= context->marker_width || (grid.dx == 0 && grid.exhausted))
            continue;
        first = std::min(first, placement_add_saturated(grid.cursor_x, grid.dx));
    }
    return first;
}

/* The grid of every step-and-repeat item (the stencil set's fixed items: a single piece without
 * steps, a column or row with one step, a lattice with both) laid up to the limit. The cursors
 * are the stencil states'; a step lays at most PLACEMENT_GRID_CAP placements, whose overlaps
 * among themselves come to at most PLACEMENT_GRID_OVERLAP_CAP. A grid cut short by either cap
 * sets the step's grid cut: no piece of the step is laid at or beyond it, where copies of the
 * grid are missing. So does a late first layout's (grid_fill_late), from the column it was
 * laying on: that column may hold only part of its copies, and the cursor counts it as laid,
 * so the cut stays with the context for the rest of the layout. */
static void context_fill_grid(void *user, int32_t limit)
{
    context_step_t *cs = (context_step_t *)user;
    placement_context_t *context = cs->context;
    context_states_t *states = &context->states;
    const stencil_set_t *set = context->stencil_set;
    grid_reach_t reach = {0, 0};
    if (states->fixed_count > 0)
        reach = grid_lowest_reach(context);
    if (context->first_phase && context->manager != NULL && context->manager->grid_fill_timed)
        cs->grid_cut = std::min(cs->grid_cut, context->late_grid_cut);
    /* Tens of thousands of copies each met every candidate of every kind, though a copy
     * reaches only the few beside it: the fill's copies flag what they rule out, and the lists
     * close once, below. */
    if (states->fixed_count > 0)
        evaluation_frame_batch_begin(&context->frame);
    for (int32_t i = 0; set != NULL && i < states->fixed_count && i < set->fixed.count; i++) {
        grid_item_t grid;
        int64_t overlaps;
        if (!grid_item_of(context, i, reach, &grid, &overlaps))
            continue;
        cs->grid_item = set->fixed.items[i];
        cs->grid_repeats = grid.dx > 0 || grid.dy > 0;
        int64_t room = PLACEMENT_GRID_CAP - cs->grid_made;
        if (overlaps > 0)
            room = std::min(room, (PLACEMENT_GRID_OVERLAP_CAP - cs->grid_overlaps) / overlaps);
        const int32_t made_before = cs->grid_made;
        const int done = room > 0 ? grid_item_fill(&grid, limit, context->marker_width,
                                                   (int32_t)room, grid_place, cs)
                                  : GRID_FILL_CAPPED;
        cs->grid_overlaps += (int64_t)(cs->grid_made - made_before) * overlaps;
        states->fixed_positions[i].x = grid.cursor_x;
        states->fixed_flags[i] = (uint8_t)grid.exhausted;
        if (done == GRID_FILL_STOPPED)
            break;
        if (done == GRID_FILL_LATE) {
            const int32_t cut = std::min(grid.cursor_x, grid_first_unlaid_column(context, reach));
            if (context->late_grid_cut == INT32_MAX)
                fprintf(stderr, "qrv: the time limit stops the first layout laying step-and-repeat "
                                "pieces at %d; no piece is laid past x %d\n",
                        cs->grid_made, cut);
            context->late_grid_cut = std::min(context->late_grid_cut, cut);
            cs->grid_cut = std::min(cs->grid_cut, context->late_grid_cut);
            break;
        }
        if (done == GRID_FILL_CAPPED && !(grid.dx == 0 && grid.exhausted) &&
            grid.start_y < context->marker_width) {
            /* said once, by the run's first layout: every later step is cut alike */
            if (cs->grid_cut == INT32_MAX && context->first_phase)
                fprintf(stderr, "qrv: a step stops laying step-and-repeat pieces at %d "
                                "(%lld overlaps among them); no piece is laid past x %d\n",
                        cs->grid_made, (long long)cs->grid_overlaps,
                        grid_first_unlaid_column(context, reach));
            cs->grid_cut = std::min(cs->grid_cut, grid_first_unlaid_column(context, reach));
            break;
        }
    }
    if (states->fixed_count > 0)
        evaluation_frame_batch_end(&context->frame);
    cs->grid_item = NULL;
}

/* The grid cursors of a step's start: each item's last column in the restored layout, or one
 * step before its first column when the layout holds none of it. */
static void grid_cursors_restore(placement_context_t *context)
{
    context_states_t *states = &context->states;
    const stencil_set_t *set = context->stencil_set;
    if (set == NULL || states->fixed_count == 0)
        return;
    fixed_items_positions(states);
    const placement_list_t *list = &context->list;
    for (int32_t i = 0; i < states->fixed_count && i < set->fixed.count; i++) {
        const stencil_record_t *record = &set->fixed.items[i]->record;
        for (int32_t k = 0; k < list->count; k++) {
            const placement_t *p = &list->items[k];
            if (p->kind != PLACEMENT_KIND_GRID || p->stencil != record)
                continue;
            if (!states->fixed_flags[i] || p->x > states->fixed_positions[i].x)
                states->fixed_positions[i].x = p->x;
            states->fixed_flags[i] = 1;
        }
    }
    /* a flag only says the item is laid when it has no step along x */
    for (int32_t i = 0; i < states->fixed_count && i < set->fixed.count; i++) {
        const stencil_record_t *record = &set->fixed.items[i]->record;
        const int32_t dx = record->instance_count > 0 && record->instances[0].count > 0 &&
                                   record->instances[0].shapes[0].construction_count > 0
                               ? record->instances[0].shapes[0].constructions[0].x_repeat
                               : 0;
        if (dx > 0)
            states->fixed_flags[i] = 0;
    }
}

/* Outside a step the cursors may be those of another layout (the solutions keep none): they are
 * taken from the context's own list first, as a step's start takes them. */
void placement_fill_grid_types(placement_context_t *context, int32_t limit)
{
    if (context == NULL || context->states.fixed_count == 0)
        return;
    grid_cursors_restore(context);
    context_step_t cs;
    memset(&cs, 0, sizeof(cs));
    cs.context = context;
    cs.grid_cut = INT32_MAX;
    context_fill_grid(&cs, limit);
}

static int context_stop_requested(void *user)
{
    const placement_context_t *context = ((context_step_t *)user)->context;
    return manager_stop_requested(context->manager);
}

static void context_pause(void *user)
{
    placement_context_t *context = ((context_step_t *)user)->context;
    manager_t *manager = context->manager;
    /* Only a run opens and closes the gate: a step outside one (an operation on the caller's
     * thread) would wait at it for ever. */
    if (manager != NULL && manager->run_active.load() != 0 && manager->pool.master != NULL &&
        manager->pool.run_gate != NULL)
        wait_event_polling(&manager->pool);
}

/* A step starts with every group unhandled and every section open; the pieces the start
 * already holds are handled again, so that their groups and sections hold as when they were
 * placed (their struck-out keys come back with the stencil states). */
static void context_groups_replay(placement_context_t *context)
{
    group_eval_t *eval = &context->group_eval;
    if (eval->set == NULL || eval->view == NULL)
        return;
    group_eval_reset(eval);
    const placement_list_t *list = &context->list;
    for (int32_t i = 0; i < list->count; i++) {
        const placement_t *p = &list->items[i];
        if (p->kind != PLACEMENT_KIND_GRID && p->stencil != NULL)
            group_eval_candidate(eval, p);
    }
    /* the kinds' open sections follow the reopened and narrowed groups */
    if (eval->section_count > 0 && !kind_states_zones(&context->states))
        fprintf(stderr, "qrv: the kinds' zone lists could not grow\n");
}

/* With step-and-repeat items the length rule starts one limit step past the restored layout
 * (or at the restriction's cap), and the grid is laid up to it before any piece is placed, so
 * that no piece takes a place a column is about to fill. */
static void grid_start(context_step_t *cs, placement_step_t *step)
{
    placement_context_t *context = cs->context;
    if (context->states.fixed_count == 0)
        return;
    grid_cursors_restore(context);
    if (step->length_rule_on && step->restriction_cap == 0)
        step->rule.limit = placement_next_limit(step->right_end, step->rule.limit_step);
    context_fill_grid(cs, step->rule.limit);
}

/* The working layout and the placement states start from the start solution; without one, from
 * what the context holds (the layout pass's first layout). The stencils to place are the
 * solution's, or the working solution's. */
static int32_t context_restore(void *user, placement_step_t *step)
{
    context_step_t *cs = (context_step_t *)user;
    placement_context_t *context = cs->context;
    placement_list_t *list = &context->list;
    const solution_t *start = context->start_solution;
    int32_t to_place;
    if (start != NULL && solution_restore(start, context)) {
        context_groups_replay(context);
        step->right_end = list->limit;
        step->length = list->length != PLACEMENT_LIST_EMPTY_LENGTH ? list->length : 0;
        step->area = list->area_placed;
        to_place = start->states != NULL ? start->states->stencils.to_place
                                         : working_solution_stencil_count(context->manager);
    } else {
        list->count = 0;
        context_groups_replay(context);
        list->limit = 0;
        list->area_total = 0;
        list->area_placed = 0;
        list->length = 0;
        list->efficiency = 0.0;
        to_place = working_solution_stencil_count(context->manager);
    }
    grid_start(cs, step);
    return to_place;
}

/* The kind's scored positions: the smallest rank when relaxed, the leftmost for the last copy,
 * else the window behind the leftmost; each position's score is its value. In its sections
 * (in_zone) only positions whose cross position lies in one of the kind's open sections count. */
static void kind_choose_scored(context_step_t *cs, kind_state_t *kind, int relaxed,
                               int last_copy, int in_zone)
{
    context_states_t *states = &cs->context->states;
    const position_bound_t *bound = &states->bound;
    if (!in_zone) {
        if (relaxed)
            choose_smallest_threshold(kind, bound, last_copy);
        else if (last_copy)
            choose_leftmost(&states->choice, kind, bound);
        else
            choose_window(kind, bound, &states->choice);
        return;
    }
    if (relaxed) {
        choose_smallest_threshold_in_zone(kind, ZONE_TEST_RANGE, last_copy);
    } else if (last_copy) {
        choose_leftmost_in_zone(&states->choice, kind, ZONE_TEST_RANGE);
    } else {
        if (kind->candidate_count > cs->zone_mark_capacity) {
            int32_t *marks = (int32_t *)realloc(cs->zone_marks,
                                                (size_t)kind->candidate_count * sizeof(int32_t));
            if (marks == NULL) {
                kind->chosen.count = 0;
                return;
            }
            cs->zone_marks = marks;
            cs->zone_mark_capacity = kind->candidate_count;
        }
        choose_window_in_zone(kind, ZONE_TEST_RANGE, cs->zone_marks, &states->choice);
    }
}

/* The move from a position of the kind to the pose the result writes for the piece the kind
 * would lay there (its first open occurrence). 0 when the kind has none. */
static int kind_pose_offset(context_step_t *cs, const kind_state_t *kind, int64_t *dx,
                            int64_t *dy)
{
    const variant_occurrence_t *occurrence = kind_free_occurrence(cs->context, kind);
    if (occurrence == NULL)
        return 0;
    const orientation_entry_t *entry = placement_variant_get(*occurrence->slot,
                                                             occurrence->stencil);
    return placement_entry_origin_offset(cs->context->manager, entry, dx, dy);
}

/* The kind's choice, with the context's first evaluator standing by to score the candidates the
 * choice reads that the evaluation left unscored (the choice runs on the context's own thread,
 * between rounds). */
static void kind_choose(context_step_t *cs, kind_state_t *kind, int relaxed, int last_copy,
                        int in_zone)
{
    evaluation_frame_t *frame = &cs->context->frame;
    deferred_scorer_t scorer;
    if (frame->evaluator_count > 0) {
        deferred_scorer_init(&scorer, frame->evaluators[0]);
        kind->scorer = &scorer.head;
    }
    /* Positions whose pose the result cannot write (the imported outline lies so far out in a
     * corner of the range that the move onto the marker leaves 32 bits) are no choice: the
     * choosers then pick among the writable ones instead of offering none. */
    int64_t pose_dx = 0, pose_dy = 0;
    const int32_t set_aside = kind_pose_offset(cs, kind, &pose_dx, &pose_dy)
                                  ? candidates_keep_within_range(kind, pose_dx, pose_dy)
                                  : -1;
    kind_choose_scored(cs, kind, relaxed, last_copy, in_zone);
    candidates_restore(kind, set_aside);
    kind->scorer = NULL;
}

/* The kind's chosen positions, best first, become the step's candidates (at most the settings'
 * count per kind). A variant longer than the position limit ends beyond it wherever it lies: its
 * positions are offered to no choice, so that such a piece stays out as one without room instead
 * of ending the step before the pieces that fit are laid. So are those of a variant whose turn
 * left the coordinate range, whose outline is not the piece's: the piece is laid in its other
 * orientations or not at all. A position whose pose the result cannot write (the imported
 * outline lies so far out, in the far corners of the range, that the move onto the marker leaves
 * 32 bits) is not offered either: the piece is laid where, or in an orientation in which, its
 * pose fits, or it stays out and is counted so. */
static void kind_add_candidates(context_step_t *cs, placement_step_t *step, kind_state_t *kind)
{
    placement_context_t *context = cs->context;
    chosen_list_t *chosen = &kind->chosen;
    if (chosen->count == 0 || kind->variant == NULL || variant_never_offered(kind->variant))
        return;
    int64_t pose_dx = 0, pose_dy = 0;
    const int pose_known = kind_pose_offset(cs, kind, &pose_dx, &pose_dy);
    keyed_pairs_sort(chosen->items, chosen->count);
    int32_t take = chosen->count;
    if (context->settings.max_candidates > 0 && take > context->settings.max_candidates)
        take = context->settings.max_candidates;
    if (kind->variant->x_extent > step->widest_extent)
        step->widest_extent = kind->variant->x_extent;
    if (!placement_step_reserve(step, step->count + take) ||
        !context_step_reserve(cs, step->count + take))
        return;
    for (int32_t i = 0, taken = 0; i < chosen->count && taken < take; i++) {
        const chosen_entry_t *entry = &chosen->items[i];
        if (pose_known && (!moved_within_range(entry->candidate.x, pose_dx) ||
                           !moved_within_range(entry->candidate.y, pose_dy)))
            continue;
        taken++;
        choice_candidate_t *c = &step->candidates[step->count];
        c->x = entry->candidate.x;
        c->y = entry->candidate.y;
        c->score = entry->value;
        c->rank = entry->candidate.threshold;
        c->right_extent = kind->variant->x_extent;
        c->end_allowance = kind->variant->limits[3];
        c->order = step->count;
        cs->kinds[step->count] = kind;
        cs->positions[step->count] = &entry->candidate;
        if (step->leftmost < 0 || c->x < step->candidates[step->leftmost].x)
            step->leftmost = step->count;
        step->count++;
    }
}

/* A kind's place in the active list: the stencil master of the copy it would lay, then that
 * copy's slot (instance, option and variant, in that order of significance). */
typedef struct kind_order_t {
    int32_t master;
    uint32_t slot;
    kind_state_t *kind;
} kind_order_t;

static bool kind_order_before(const kind_order_t &a, const kind_order_t &b)
{
    return a.master != b.master ? a.master < b.master : a.slot < b.slot;
}

/* Sorts the active kinds by their order keys, keeping the list's order among equal keys (a kind
 * shared by copies of one master); the list stays as it is out of memory. */
static void kinds_sort(context_step_t *cs)
{
    placement_context_t *context = cs->context;
    kind_state_set_t *kinds = &context->states.kinds;
    const int32_t n = kinds->active_count;
    if (n < 2)
        return;
    if (n > cs->kind_order_capacity) {
        kind_order_t *order =
            (kind_order_t *)realloc(cs->kind_order, (size_t)n * sizeof(kind_order_t));
        if (order == NULL)
            return;
        cs->kind_order = order;
        cs->kind_order_capacity = n;
    }
    bool sorted = true;
    for (int32_t i = 0; i < n; i++) {
        kind_state_t *kind = kinds->active[i];
        const variant_occurrence_t *occurrence = kind_free_occurrence(context, kind);
        kind_order_t *o = &cs->kind_order[i];
        o->master = occurrence != NULL ? occurrence->stencil->master_id : INT32_MAX;
        o->slot = occurrence != NULL ? *occurrence->slot : UINT32_MAX;
        o->kind = kind;
        if (i > 0 && kind_order_before(*o, cs->kind_order[i - 1]))
            sorted = false;
    }
    if (sorted)
        return;
    std::stable_sort(cs->kind_order, cs->kind_order + n, kind_order_before);
    for (int32_t i = 0; i < n; i++)
        kinds->active[i] = cs->kind_order[i].kind;
}

/* Flags (8) every taken kind with positions, and every taken kind restricted to its sections
 * whose stencil has a taken kind with positions: the others of those restricted kinds try
 * again. */
static void stencils_mark_positions(context_step_t *cs)
{
    placement_context_t *context = cs->context;
    kind_state_set_t *kinds = &context->states.kinds;
    for (int32_t i = 0; i < kinds->active_count; i++) {
        if (!(cs->kind_flags[i] & 1))
            continue;
        if (kinds->active[i]->chosen.count > 0) {
            cs->kind_flags[i] |= 8;
            continue;
        }
        if (!(cs->kind_flags[i] & 4))
            continue;
        const stencil_record_t *stencil = kind_free_occurrence(context, kinds->active[i])->stencil;
        for (int32_t j = 0; j < kinds->active_count; j++)
            if ((cs->kind_flags[j] & 1) && kinds->active[j]->chosen.count > 0 &&
                kind_free_occurrence(context, kinds->active[j])->stencil == stencil) {
                cs->kind_flags[i] |= 8;
                break;
            }
    }
}

static void context_refresh(void *user, placement_step_t *step, int relaxed, int32_t group,
                            int *group_seen)
{
    context_step_t *cs = (context_step_t *)user;
    placement_context_t *context = cs->context;
    kind_state_set_t *kinds = &context->states.kinds;
    /* Kinds without a copy to place leave the active list. */
    int32_t kept = 0;
    for (int32_t i = 0; i < kinds->active_count; i++) {
        kind_state_t *kind = kinds->active[i];
        if (kind != NULL && kind->use_count > 0 && kind_free_occurrence(context, kind) != NULL)
            kinds->active[kept++] = kind;
    }
    kinds->active_count = kept;
    kinds_sort(cs);
    if (!context_step_flags_reserve(cs, kinds->active_count))
        return;
    /* With section groups, a kind of a shared section group first takes only positions in its
     * open sections; a stencil none of whose kinds found one there takes the plain positions,
     * so that a narrowed group never leaves a piece without a place. */
    const int sections = context->group_eval.section_count > 0;
    for (int32_t i = 0; i < kinds->active_count; i++) {
        kind_state_t *kind = kinds->active[i];
        const variant_occurrence_t *occurrence = kind_free_occurrence(context, kind);
        cs->kind_flags[i] = 0;
        if (kind_left_out(cs, kind))
            continue;
        if (context->by_group) {
            if (occurrence->stencil->current_group != group)
                continue;
            *group_seen = 1;
        }
        if (context->restriction.length_cap > 0)
            candidates_cut_length(kind, context->restriction.length_cap);
        if (cs->grid_cut != INT32_MAX)
            candidates_cut_grid(kind, cs->grid_cut, context->frame.d);
        /* A group laid after others begins where they end, less the overlap it may take. */
        if (context->restriction.min_x_on)
            candidates_cut_below(kind, context->restriction.min_x);
        const stencil_state_t *state = context_stencil_state(context, occurrence->stencil);
        const int last_copy =
            step->types_left == 1 && state != NULL &&
            (state->cursor == STENCIL_NO_CURSOR ? kind->use_count == 1
                                                : state->limit - state->placed == 1);
        const int in_zone = sections && kind->zones.count > 0;
        cs->kind_flags[i] = 1 | (last_copy ? 2 : 0) | (in_zone ? 4 : 0);
        kind_choose(cs, kind, relaxed, last_copy, in_zone);
    }
    if (sections) {
        /* A stencil that found no position in its open sections tries every section of its
         * groups (another of a narrowed group may have room), and only then the plain rules. */
        stencils_mark_positions(cs);
        for (int32_t i = 0; i < kinds->active_count; i++) {
            if ((cs->kind_flags[i] & (4 | 8)) != 4)
                continue;
            kind_state_t *kind = kinds->active[i];
            const kind_zone_list_t open = kind->zones;
            if (!kind_state_group_zones(&context->states, kind, &cs->group_zones)) {
                fprintf(stderr, "qrv: the kinds' zone lists could not grow\n");
                continue;
            }
            kind->zones = cs->group_zones;
            kind_choose(cs, kind, relaxed, (cs->kind_flags[i] & 2) != 0, 1);
            cs->group_zones = kind->zones;
            kind->zones = open;
        }
        stencils_mark_positions(cs);
        for (int32_t i = 0; i < kinds->active_count; i++)
            if ((cs->kind_flags[i] & (4 | 8)) == 4)
                kind_choose(cs, kinds->active[i], relaxed, (cs->kind_flags[i] & 2) != 0, 0);
    }
    for (int32_t i = 0; i < kinds->active_count; i++)
        if (cs->kind_flags[i] & 1)
            kind_add_candidates(cs, step, kinds->active[i]);
}

int stencil_state_commit(placement_context_t *context, stencil_record_t *stencil, uint32_t *slot,
                         int32_t x, int32_t y)
{
    placed_item_ref_t item;
    item.stencil = stencil;
    item.slot = slot;
    item.position.x = x;
    item.position.y = y;
    return stencil_enter_placed(&context->states, &item);
}

/* The chosen candidate's stencil and slot, found again when it is placed. */
static variant_occurrence_t *candidate_occurrence(context_step_t *cs, const choice_candidate_t *c)
{
    return kind_free_occurrence(cs->context, cs->kinds[c->order]);
}

static int context_commit(void *user, const choice_candidate_t *candidate)
{
    context_step_t *cs = (context_step_t *)user;
    variant_occurrence_t *occurrence = candidate_occurrence(cs, candidate);
    cs->stencil = NULL;
    cs->slot = NULL;
    if (occurrence == NULL)
        return -1;
    cs->stencil = occurrence->stencil;
    cs->slot = occurrence->slot;
    /* The placement is appended before the stencil state closes the slot. */
    layout_item_t item;
    memset(&item, 0, sizeof(item));
    item.kind = PLACEMENT_KIND_STENCIL;
    item.stencil = occurrence->stencil;
    item.slot = occurrence->slot;
    item.x = candidate->x;
    item.y = candidate->y;
    placement_list_t *list = &cs->context->list;
    if (placement_list_append(cs->context, &item) && list->count < list->capacity) {
        /* The placement records which key of its slot's pair it takes: the second when its
         * groups have struck out the first. */
        const stencil_state_t *state = context_stencil_state(cs->context, occurrence->stencil);
        const int64_t k = occurrence->slot - occurrence->stencil->slots;
        const uint8_t option = state != NULL && k >= 0 && k < state->slot_capacity
                                   ? state->slot_options[k]
                                   : 0;
        list->items[list->count].flag =
            (int16_t)group_second_key_in_use(occurrence->stencil, *occurrence->slot, option);
    }
    return stencil_state_commit(cs->context, occurrence->stencil, occurrence->slot, candidate->x,
                                candidate->y);
}

/* The evaluation learns the placed piece: every kind's positions are brought up to date. */
static int64_t context_place(void *user, const choice_candidate_t *candidate, uint16_t group_tag)
{
    context_step_t *cs = (context_step_t *)user;
    placement_context_t *context = cs->context;
    placement_list_t *list = &context->list;
    const kind_state_t *kind = cs->kinds[candidate->order];
    placement_variant_t *variant = kind->variant;
    const int64_t area = variant != NULL ? variant->current_area : 0;
    candidate_evaluator_t *evaluator = &context->evaluator;
    /* Learning a detailed piece works out its pairs with every kind, which may take minutes:
     * the run's limit watch names it meanwhile. */
    manager_t *manager = context->manager;
    const int first_layout = context->first_phase && manager != NULL &&
                             context == manager->main_context && cs->stencil != NULL;
    if (first_layout)
        manager->first_layout_piece.store(cs->stencil->index);
    evaluator_learn(context, variant, cs->stencil, cs->slot, PLACEMENT_KIND_STENCIL, candidate->x,
                    candidate->y);
    /* the appended placement counts once the evaluator has taken it as its candidate */
    if (cs->slot != NULL && list->count < list->capacity) {
        list->count++;
    }
    if (context->evaluation_ready && evaluator->evaluate != NULL && variant != NULL &&
        cs->slot != NULL)
        evaluator->evaluate(evaluator);
    if (first_layout) {
        manager->first_layout_piece.store(-1);
        manager->first_layout_laid.fetch_add(1);
    }
    (void)group_tag;
    return area;
}

/* The shared groups touched by the placed piece strike out their other members' disagreeing
 * keys; a piece of a shared section group narrows the group to the sections that hold it. */
static void context_group_eval(void *user, const choice_candidate_t *candidate)
{
    context_step_t *cs = (context_step_t *)user;
    placement_context_t *context = cs->context;
    group_eval_t *eval = &context->group_eval;
    const group_view_t *view = eval->view;
    if (eval->set == NULL || !group_view_finds_members(view) || cs->slot == NULL)
        return;
    placement_t placement;
    memset(&placement, 0, sizeof(placement));
    placement.kind = PLACEMENT_KIND_STENCIL;
    placement.stencil = cs->stencil;
    placement.slot_id = *cs->slot;
    placement.x = candidate->x;
    placement.y = candidate->y;
    if (group_eval_candidate(eval, &placement) && eval->section_count > 0 &&
        !kind_states_zones(&context->states))
        fprintf(stderr, "qrv: the kinds' zone lists could not grow\n");
    /* Matching members received pattern entries: their candidates follow them before the next
     * choice, not only at the next placement that meets them. */
    if (!context->evaluation_ready || context->frame.evaluator_count == 0)
        return;
    position_evaluator_t *evaluator = context->frame.evaluators[0];
    kind_state_set_t *kinds = &context->states.kinds;
    for (int32_t i = 0; i < kinds->active_count; i++) {
        kind_state_t *kind = kinds->active[i];
        if (kind == NULL || (kind->x_patterns.count == kind->x_mark &&
                             kind->y_patterns.count == kind->y_mark))
            continue;
        eval_piece_t *piece = evaluation_frame_record(&context->frame, kind);
        if (piece == NULL)
            continue;
        evaluator->piece = piece;
        evaluator_patterns_update(evaluator);
    }
}

static class_pair_stats_t *context_pair_stats(placement_context_t *context)
{
    return &context->pair_stats;
}

/* A finished layout's contacts and free areas into the context's statistics. */
static void context_record_layout(void *user)
{
    placement_context_t *context = ((context_step_t *)user)->context;
    pair_stats_record(context_pair_stats(context));
}

/* The leading candidates of a weighted choice into the class buckets, and the score ratios of
 * every two classes among them into the pair sums. */
static void context_record_choice(void *user, const placement_step_t *step)
{
    context_step_t *cs = (context_step_t *)user;
    class_pair_stats_t *stats = context_pair_stats(cs->context);
    if (stats == NULL || stats->n <= 0 || step->count <= 0)
        return;
    if (step->count > cs->choice_capacity) {
        int32_t *scores =
            (int32_t *)realloc(cs->choice_scores, (size_t)step->count * sizeof(int32_t));
        if (scores == NULL)
            return;
        cs->choice_scores = scores;
        int32_t *classes =
            (int32_t *)realloc(cs->choice_classes, (size_t)step->count * sizeof(int32_t));
        if (classes == NULL)
            return;
        cs->choice_classes = classes;
        cs->choice_capacity = step->count;
    }
    for (int32_t i = 0; i < step->count; i++) {
        const choice_candidate_t *c = &step->candidates[i];
        const kind_state_t *kind = cs->kinds[c->order];
        cs->choice_scores[i] = c->score;
        cs->choice_classes[i] = kind->variant != NULL ? kind->variant->class_index : -1;
    }
    class_choice_view_t view;
    view.scores = cs->choice_scores;
    view.classes = cs->choice_classes;
    view.count = step->count;
    view.window_size = step->choice.window_size;
    view.weights = step->choice.weights;
    view.weight_exponent = step->settings.weight_exponent;
    class_buckets_fill(stats, &view);
    class_buckets_compare(stats, step->settings.weight_exponent);
}

/* A kind held to sections that the length rule keeps pushing past its tolerance may still fit
 * outside them: every kind is let out of its sections before any is left out. */
static int context_release_sections(void *user)
{
    return kind_states_release_zones(&((context_step_t *)user)->context->states);
}

/* While efficiency comes first a layout is judged up to the cut, so the list's ends are brought
 * up to the step's before it is measured. */
static int context_cut_efficiency(void *user, const placement_step_t *step, double *efficiency)
{
    placement_context_t *context = ((context_step_t *)user)->context;
    const manager_t *manager = context->manager;
    if (manager == NULL || !manager->params.efficiency_first)
        return 0;
    context->list.limit = step->right_end;
    context->list.length = step->length;
    *efficiency = placement_list_cut_efficiency(&context->list, manager);
    return 1;
}

static void context_after_placement(void *user)
{
    placement_context_t *context = ((context_step_t *)user)->context;
    if (context->progress != NULL)
        context->progress(context);
}

int place_candidates(placement_context_t *context)
{
    context_step_t cs;
    memset(&cs, 0, sizeof(cs));
    cs.context = context;
    cs.grid_cut = INT32_MAX;
    step_ops_t ops;
    memset(&ops, 0, sizeof(ops));
    ops.user = &cs;
    ops.stop_requested = context_stop_requested;
    ops.pause = context_pause;
    ops.restore = context_restore;
    ops.refresh = context_refresh;
    ops.commit = context_commit;
    ops.place = context_place;
    ops.group_eval = context_group_eval;
    ops.after_placement = context_after_placement;
    ops.record_choice = context_record_choice;
    ops.record_layout = context_record_layout;
    if (context->states.fixed_count > 0)
        ops.fill_grid = context_fill_grid;
    ops.leave_out = context_leave_out;
    ops.release_sections = context_release_sections;
    ops.cut_efficiency = context_cut_efficiency;

    placement_step_t step;
    memset(&step, 0, sizeof(step));
    const placement_settings_t *s = &context->settings;
    step.settings.window_ratio = s->window_ratio;
    step.settings.alternative_on = s->alternative_on;
    step.settings.alternative_ratio = s->alternative_ratio;
    step.settings.alternative_probability = s->alternative_probability;
    step.settings.spread_factor = s->spread_factor;
    step.settings.front_filter_on = s->front_filter_on;
    step.settings.weight_exponent = s->weight_exponent;
    step.seed = (uint32_t)context->seed;
    step.relaxed_retry = context->relaxed_retry;
    step.collect_stats = context->collect_pair_stats;
    step.length_rule_on = context->length_rule;
    step.by_group = context->by_group;
    step.min_group = context->min_group;
    step.max_group = context->max_group;
    step.report_each = context->first_phase != 0;
    step.length_cap_on = context->length_cap_on;
    step.length_cap = context->length_cap;
    step.restriction_cap = context->restriction.length_cap;
    step.group_tag = context->group_tag;
    step.marker_width = context->marker_width;
    step.rule.limit = context->restriction.length_cap > 0 ? context->restriction.length_cap
                                                          : PLACEMENT_POSITION_LIMIT;
    step.rule.limit_step = context->limit_step;
    step.rule.gap_tolerance = context->gap_tolerance;
    manager_t *manager = context->manager;
    if (manager != NULL && manager->params.length_fixed) {
        step.length_fixed = 1;
        step.fixed_area = manager->params.length_area;
    }
    const int complete = placement_step_run(&step, &ops);
    context->seed = (int32_t)step.seed;
    context->types_left = step.types_left;
    context->list.limit = step.right_end;
    context->list.length = step.length;
    context->list.efficiency = step.efficiency;
    context->list.unplaced = !complete && step.no_room ? step.types_left : 0;
    placement_step_free(&step);
    free(cs.kinds);
    free((void *)cs.positions);
    free(cs.choice_scores);
    free(cs.choice_classes);
    free(cs.kind_flags);
    free(cs.zone_marks);
    free(cs.group_zones.items);
    free(cs.kind_order);
    free((void *)cs.left_out);
    return complete;
}

int place_candidates_settled(placement_context_t *context)
{
    const int complete = place_candidates(context);
    run_clock_work_add((int64_t)context->list.count * RUN_CLOCK_WORK_PER_PIECE_US);
    return complete || context->list.unplaced > 0;
}

/* ---- overlap marking of the result record's layout ---- */

/* The placement's variant, or null. */
static placement_variant_t *placement_variant_of(const manager_t *manager,
                                                 const placement_t *placement)
{
    const stencil_set_t *set = manager->stencil_set;
    if (placement->stencil == NULL || set == NULL || set->variants == NULL)
        return NULL;
    const orientation_entry_t *entry = placement_variant_get(placement->slot_id, placement->stencil);
    if (entry == NULL || entry->variant < 0 || entry->variant >= set->variants->total_used)
        return NULL;
    return set->variants->index[entry->variant];
}

/* 1 when the placement stands clear of every other piece of the list, by the position test of
 * the pair relations at the overlap distance. */
static int placement_position_clear(const manager_t *manager, pair_context_t *pairs,
                                    relation_query_t *query, const placement_list_t *list,
                                    int32_t index, placement_variant_t *moving)
{
    const placement_t *p = &list->items[index];
    for (int32_t j = 0; j < list->count; j++) {
        const placement_t *q = &list->items[j];
        if (j == index || q->kind == 0)
            continue;
        placement_variant_t *placed = placement_variant_of(manager, q);
        if (placed == NULL)
            continue;
        const pair_relation_t *relation =
            pair_cache_get(pairs, manager->pair_cache, placed, moving);
        if (relation == NULL)
            continue;
        placed_relation_t entry;
        placed_entry_of(relation, placed, moving, q->x, q->y, &entry);
        const int64_t dx = (int64_t)p->x - entry.x, dy = (int64_t)p->y - entry.y;
        if (dx < INT32_MIN || dx > INT32_MAX || dy < INT32_MIN || dy > INT32_MAX)
            continue;
        if (!relation_position_test(query, relation, (int32_t)dx, (int32_t)dy))
            return 0;
    }
    return 1;
}

/* The x limit of the test: pieces whose right end lies beyond it are left alone; 0 = none. The
 * manager keeps none yet (its first fabric limit is where a fixed prefix ends, not this). */
static int32_t manager_x_limit(const manager_t *manager)
{
    (void)manager;
    return 0;
}

int32_t layout_mark_overlaps(layout_mark_request_t *request)
{
    manager_t *manager = request->manager;
    result_t *result = request->result;
    if (manager == NULL || result == NULL || manager->main_context == NULL)
        return 0;
    layout_pass_t *pass = manager_layout_pass(manager);
    if (pass == NULL || !layout_pass_mark_load(pass, 1))
        return 0;
    const placement_list_t *list = &manager->main_context->list;
    const int32_t d = manager->overlap != NULL ? manager->overlap->base_distance : 0;
    pair_context_t pairs;
    memset(&pairs, 0, sizeof(pairs));
    if (!pair_context_init(&pairs, manager))
        return 0;
    relation_query_t query;
    memset(&query, 0, sizeof(query));
    query.clearance = d + 1;
    query.margin = -(d + 1);
    const int32_t x_limit = manager_x_limit(manager);
    for (int32_t i = 0; i < list->count; i++) {
        const placement_t *p = &list->items[i];
        if (p->kind != PLACEMENT_KIND_STENCIL && p->kind != PLACEMENT_KIND_FIXED)
            continue;
        placement_variant_t *moving = placement_variant_of(manager, p);
        placement_pose_t pose;
        memset(&pose, 0, sizeof(pose));
        if (moving == NULL || !placement_pose_lookup(manager, p, &pose) || pose.row < 0 ||
            pose.row >= result->head.row_count)
            continue;
        result_row_t *row = &result->head.rows[pose.row];
        if (pose.shape < 0 || pose.shape >= row->count)
            continue;
        result_placement_t *entry = &row->placements[pose.shape];
        if (entry->unmarked == 0)
            continue;
        if (x_limit != 0 && (int64_t)p->x + moving->x_extent > x_limit)
            continue;
        if (!placement_position_clear(manager, &pairs, &query, list, i, moving))
            entry->unmarked = 0;
    }
    relation_query_free(&query);
    pair_context_release(&pairs);
    return 1;
}
