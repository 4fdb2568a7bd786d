#include "compaction_pass.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "compaction_lp.h"
#include "compaction_setup.h"
#include "engine_params.h"
#include "nesting_log.h"
#include "run_state.h"

static int32_t overlap_distance(const compaction_run_t *run)
{
    return run->overlap != NULL ? run->overlap->base_distance : OVERLAP_BASE_DISTANCE;
}

/* In budget mode the used time and the budget; the stop in any mode. 1 when status s was set. */
static int budget_or_stop(compaction_run_t *run, int32_t s)
{
    compaction_t *compaction = compaction_of(run);
    if (compaction->budget_mode && compaction_budget_check(run, s))
        return 1;
    if (compaction_stop_raised(compaction)) {
        run->status.store(s);
        return 1;
    }
    return 0;
}

static void program_discard(compaction_run_t *run)
{
    lp_solver_free(run->solver);
}

/* Closes the built program and loads it into a fresh solver. 0 when that fails: the run then
 * holds the solver's failure status and the program is gone. */
static int program_load(compaction_run_t *run)
{
    lp_problem_close_rows(run->solver->problem);
    if (lp_solver_create(run->solver) && lp_solver_load(run->solver))
        return 1;
    run->status.store(LP_STATUS_FAILED);
    program_discard(run);
    return 0;
}

/*
 * Solves the loaded program and hands back its column values. A compaction runs within what is
 * left of its budget (none left: status 6 without a solve); a legalisation, and every run outside
 * budget mode, has no limit, so that a deadline left on the holder by an earlier budgeted run
 * never cuts it short. On failure the run takes the status, the program goes and NULL returns.
 */
static const double *program_solve(compaction_run_t *run, int budgeted)
{
    if (budgeted) {
        if (!compaction_apply_time_limit(run)) {
            program_discard(run);
            return NULL;
        }
    } else {
        lp_solver_set_time_limit(run->solver, -1.0);
    }
    const int32_t solved = lp_solver_solve(run->solver, 0, 1);
    const double *solution = lp_solver_column_solution(run->solver);
    if (solved != LP_STATUS_OPTIMAL || solution == NULL) {
        run->status.store(solved != LP_STATUS_OPTIMAL ? solved : (int32_t)LP_STATUS_FAILED);
        program_discard(run);
        return NULL;
    }
    return solution;
}

static void positions_restore_previous(compaction_run_t *run)
{
    const size_t bytes = (size_t)run->piece_count * sizeof(point_t);
    memcpy(run->positions, run->previous_positions, bytes);
    memcpy(run->far_corners, run->previous_far_corners, bytes);
}

static void positions_save_previous(compaction_run_t *run)
{
    const size_t bytes = (size_t)run->piece_count * sizeof(point_t);
    memcpy(run->previous_positions, run->positions, bytes);
    memcpy(run->previous_far_corners, run->far_corners, bytes);
}

/* ---- one compaction iteration ---- */

void compaction_iteration_build(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    if (compaction->operation == COMPACTION_ACROSS_LOW)
        compaction_columns_build_y(run, 1);
    else if (compaction->operation == COMPACTION_ACROSS_HIGH)
        compaction_columns_build_y(run, -1);
    else
        compaction_columns_build(run);
    if (run->status.load() != COMPACTION_OK)
        return;
    if (budget_or_stop(run, COMPACTION_STOPPED))
        return;
    compaction_pairs_collect(run);
    const int32_t status = run->status.load();
    if (status == COMPACTION_REPEAT || status == COMPACTION_STOPPED || status < 0)
        return;
    if (budget_or_stop(run, COMPACTION_STOPPED))
        return;
    separation_rows_build(run);
}

/* A move in whole units: the fraction is dropped, but a value within solver noise of a whole
 * number is that number, so that pieces the program ties together move by the same amount. */
static int32_t whole_move(double value)
{
    const double nearest = nearbyint(value);
    if (fabs(value - nearest) < 1e-6)
        return (int32_t)nearest;
    return (int32_t)trunc(value);
}

void move_bound_adapt(const double *solution, int32_t p, compaction_run_t *run, int32_t i,
                      int32_t k)
{
    compaction_t *compaction = compaction_of(run);
    const double dx = solution[p], dy = solution[p + k];
    int32_t *bounds[2] = {&run->x_bounds[i], &run->y_bounds[i]};
    const double moves[2] = {dx, dy};
    for (int axis = 0; axis < 2; axis++) {
        double b = *bounds[axis];
        const double used = fabs(moves[axis]);
        if (b * compaction->grow_ratio > b - used) {
            b = trunc(b * compaction->bound_factor);
            if (axis == 0)
                run->grown = 1;
        }
        if (b - used > b * compaction->shrink_ratio)
            b = trunc(b / compaction->bound_factor);
        b = std::min(b, (double)compaction->maximum_move_bound);
        if (axis == 0)
            run->largest_bound = std::max(run->largest_bound, (int32_t)b);
        b = std::max(b, (double)compaction->minimum_move_bound);
        *bounds[axis] = (int32_t)b;
    }
    /* A piece at the range's end stays there: its far corner may already be cut at 2^31 - 1. */
    const int32_t mx = whole_move(dx), my = whole_move(dy);
    point_t *at = &run->positions[i], *far = &run->far_corners[i];
    at->x = geom_clamp_coord((int64_t)at->x + mx);
    far->x = geom_clamp_coord((int64_t)far->x + mx);
    at->y = geom_clamp_coord((int64_t)at->y + my);
    far->y = geom_clamp_coord((int64_t)far->y + my);
}

/* Moves pieces [first, n) by dx when every one of them is movable along x; else none. 1 when
 * they moved. */
static int block_shift(compaction_run_t *run, int32_t first, int64_t dx)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    for (int32_t j = first; j < run->piece_count; j++)
        if (run->kinds[j] != 1 || state->x_unregistered[j])
            return 0;
    for (int32_t j = first; j < run->piece_count; j++) {
        run->positions[j].x = geom_clamp_coord(run->positions[j].x + dx);
        run->far_corners[j].x = geom_clamp_coord(run->far_corners[j].x + dx);
    }
    return 1;
}

static int64_t placed_right_max(compaction_run_t *run, int32_t first, int32_t end)
{
    int64_t best = 0;
    for (int32_t i = first; i < end; i++)
        if (compaction_is_placed(run, i))
            best = std::max(best, (int64_t)run->right_edge(run, i));
    return best;
}

/* The highest right edge of every piece in [first, end), grid placements included. */
static int64_t occupied_right_max(compaction_run_t *run, int32_t first, int32_t end)
{
    int64_t best = 0;
    for (int32_t i = first; i < end; i++)
        best = std::max(best, (int64_t)run->right_edge(run, i));
    return best;
}

/* The highest right edge of section s's placed pieces in the movable range. */
static int64_t section_right_max(compaction_run_t *run, int32_t s)
{
    int64_t best = 0;
    for (int32_t i = run->movable_first; i < run->movable_end; i++)
        if (compaction_is_placed(run, i) && section_of(run, i) == s)
            best = std::max(best, (int64_t)run->right_edge(run, i));
    return best;
}

/*
 * A section-ordered window, or the last section: everything after the window follows the change
 * of the section's end, all or nothing. The iteration's value is the section's end when sections
 * follow one another, else (the last section) the layout's right end.
 */
static void section_end_solve(compaction_run_t *run, int64_t section_end_before)
{
    const int64_t after = placed_right_max(run, run->movable_first, run->movable_end);
    if (run->window_end < run->piece_count && after != section_end_before)
        block_shift(run, run->window_end, after - section_end_before);
    section_bounds_recompute(run);
    run->iteration_values[run->iteration_count] =
        (double)(run->section_ordered ? after : placed_right_max(run, 0, run->piece_count));
}

/*
 * A section followed by other pieces. Everything after the window moves by L with the tail;
 * then the gap d that opened between the section and the block after it is closed by moving the
 * block left, as one piece, up to the nearest right edge before it (a negative section gap is
 * the room sections keep between them). The iteration's value is the program's objective less the
 * gap closed; when nothing after the section moved, the change of the section's end.
 *
 * d is measured over every piece before the block and every piece in it, not only over the two
 * sections: pieces of other sections that reach past them must not be crossed unseen.
 */
static void section_tail_solve(compaction_run_t *run, const double *solution, int32_t k,
                               int64_t section_end_before)
{
    const int32_t n = run->piece_count;
    const int32_t s = section_of(run, run->movable_first);
    int64_t c = 0;
    if (run->window_end > run->movable_end)
        c = whole_move(solution[2 * k]);
    if (c != 0 && run->window_end < n && !block_shift(run, run->window_end, c)) {
        /* The rows fix L at 0 when the block cannot move; a solver's rounding must not tear
         * the tail from it. */
        for (int32_t j = run->movable_end; j < run->window_end; j++) {
            run->positions[j].x = geom_clamp_coord(run->positions[j].x - c);
            run->far_corners[j].x = geom_clamp_coord(run->far_corners[j].x - c);
        }
        c = 0;
    }
    double value = run->objective;
    int64_t block_left = INT64_MAX;
    for (int32_t j = run->movable_end; j < n; j++)
        block_left = std::min(block_left, (int64_t)run->left_edge(run, j));
    const int64_t d = block_left - occupied_right_max(run, 0, run->movable_end) +
                      std::min<int64_t>(run->section_block->gap, 0);
    int64_t closed = 0;
    if (block_left != INT64_MAX && d > 0 && block_shift(run, run->movable_end, -d)) {
        closed = d;
        value -= (double)d;
        c -= d;
    }
    section_bounds_recompute(run);
    if (c == 0 && closed < 1) {
        const int64_t end = section_right_max(run, s);
        value = (double)(end - section_end_before);
    }
    run->iteration_values[run->iteration_count] = value;
}

/*
 * The tail takes in the pieces after it that the section's pieces can now reach, as the window's
 * choice does: they join the block that moves by L. The values count gains, not ends, and stay.
 */
static void section_window_extend(compaction_run_t *run)
{
    const int32_t n = run->piece_count;
    if (run->section_block->per_group || run->window_end >= n)
        return;
    const int64_t reach =
        section_right_max(run, section_of(run, run->movable_first)) + run->largest_bound;
    int32_t end = run->window_end;
    while (end < n && run->left_edge(run, end) <= reach)
        end++;
    if (end == run->window_end)
        return;
    run->window_end = end;
    run->right_limit = geom_clamp_coord(std::max<int64_t>(run->right_limit, reach));
    compaction_setup_state_t *state = compaction_setup_state(run);
    if (state != NULL)
        state->rings.span = run->window_end - run->window_first;
}

void compaction_iteration_solve(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    const int32_t k = run->window_end - run->window_first;
    const int32_t n = run->iteration_count;
    const double *solution = program_solve(run, 1);
    if (solution == NULL)
        return;
    run->objective = lp_solver_objective(run->solver);
    run->iteration_values[n] = run->objective;
    run->largest_bound = 0;
    run->grown = 0;
    const int sectioned =
        compaction->operation == COMPACTION_LENGTH && compaction_section_windows(run);
    const int tail = sectioned && compaction_section_tail(run);
    int64_t section_end_before = 0;
    if (tail)
        section_end_before = section_right_max(run, section_of(run, run->movable_first));
    else if (sectioned)
        section_end_before = placed_right_max(run, run->movable_first, run->movable_end);
    /* Section windows move pieces beyond the window too: a repeated iteration goes back to
     * where every piece stood before this one. */
    if (sectioned)
        positions_save_previous(run);
    int64_t c = 0, far = 0;
    for (int32_t i = run->window_first; i < run->window_end; i++) {
        run->previous_positions[i] = run->positions[i];
        run->previous_far_corners[i] = run->far_corners[i];
        move_bound_adapt(solution, i - run->window_first, run, i, k);
        if (compaction_is_placed(run, i))
            c = std::max(c, (int64_t)run->right_edge(run, i));
        if (i < run->movable_end)
            far = std::max(far, (int64_t)run->far_corners[i].x);
    }
    if (sectioned) {
        if (tail)
            section_tail_solve(run, solution, k, section_end_before);
        else
            section_end_solve(run, section_end_before);
        program_discard(run);
        if (tail)
            section_window_extend(run);
        return;
    }
    if (compaction->operation == COMPACTION_LENGTH) {
        run->iteration_values[n] = (double)c;
        if (run->window_end < run->piece_count && k > 0) {
            /* The pieces after the window follow its tail, all or none. */
            const int32_t f = whole_move(solution[k - 1]);
            compaction_setup_state_t *state = compaction_setup_state(run);
            int32_t moved = run->window_end;
            for (; moved < run->piece_count; moved++) {
                if (run->kinds[moved] != 1 || state->x_unregistered[moved])
                    break;
                run->previous_positions[moved] = run->positions[moved];
                run->previous_far_corners[moved] = run->far_corners[moved];
                run->positions[moved].x += f;
                run->far_corners[moved].x += f;
            }
            if (moved < run->piece_count)
                for (int32_t j = run->window_end; j < moved; j++) {
                    run->positions[j].x -= f;
                    run->far_corners[j].x -= f;
                }
        }
    }
    program_discard(run);
    /* The window takes in the pieces its movable pieces can now reach. */
    const int32_t old_end = run->window_end;
    int32_t end = old_end;
    while (end < run->piece_count && (int64_t)run->positions[end].x < far + run->largest_bound)
        end++;
    if (end > old_end) {
        int64_t h = (int64_t)trunc(run->iteration_values[n]);
        for (int32_t j = old_end; j < end; j++)
            if (compaction_is_placed(run, j))
                h = std::max(h, (int64_t)run->right_edge(run, j));
        const double raise = (double)(h - (int64_t)trunc(run->iteration_values[n]));
        for (int32_t v = 0; v <= n; v++)
            run->iteration_values[v] += raise;
        run->window_end = end;
        compaction_setup_state_t *state = compaction_setup_state(run);
        if (state != NULL)
            state->rings.span = run->window_end - run->window_first;
    }
}

int compaction_iteration_continue(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    const int32_t status = run->status.load();
    if (status == COMPACTION_REPEAT) {
        run->status.store(COMPACTION_OK);
        return 1;
    }
    if (status != COMPACTION_OK)
        return 0;
    const int32_t n = run->iteration_count;
    if (n >= compaction->iteration_limit)
        return 0;
    const double *v = run->iteration_values;
    const double t = compaction->gain_threshold;
    const int32_t op = compaction->operation;
    /* A section followed by other pieces goes on while the block after it comes nearer by more
     * than the threshold. */
    if (op == COMPACTION_LENGTH && compaction_section_tail(run))
        return v[n] - run->objective < -t;
    if (op == COMPACTION_ACROSS_LOW || op == COMPACTION_ACROSS_HIGH)
        return fabs(v[n]) >= t;
    if (op == COMPACTION_LENGTH && run->grown)
        return 1;
    if (n < 1)
        return 1;
    const double gain = v[n - 1] - v[n];
    return (gain >= t || gain < -0.000001) && (n <= 4 || v[n - 5] - v[n] >= 10.0 * t);
}

int compaction_iteration_worse(compaction_run_t *run)
{
    const int32_t n = run->iteration_count;
    if (n < 1)
        return 0;
    const double last = run->iteration_values[n - 1];
    /* A section's values are its gains: the last iteration pushed what follows it away. */
    if (compaction_of(run)->operation == COMPACTION_LENGTH && compaction_section_tail(run))
        return last > 0.0;
    return !(run->best_value >= last);
}

void reference_layout_reanchor(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    const int32_t r = run->reference_piece;
    if (compaction->operation != COMPACTION_LEAST_DEVIATION || r < 0 || r >= run->piece_count)
        return;
    for (int32_t i = 0; i < run->piece_count; i++) {
        run->reference_positions[i].x = run->positions[r].x + run->reference_offsets[i].x;
        run->reference_positions[i].y = run->positions[r].y + run->reference_offsets[i].y;
    }
}

static int window_has_movable(const compaction_run_t *run)
{
    for (int32_t i = run->movable_first; i < run->movable_end; i++)
        if (run->kinds[i] == 1)
            return 1;
    return 0;
}

/* 1 when a matching group has members both inside and outside [movable first, window end). */
static int matching_groups_cross_window(compaction_run_t *run)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    for (int axis = 0; axis < 2; axis++) {
        const matching_group_list_t *list = axis == 0 ? &state->x_groups : &state->y_groups;
        for (int32_t g = 0; g < list->count; g++) {
            int inside = 0, outside = 0;
            for (int32_t m = 0; m < list->items[g].member_count; m++) {
                const int32_t i = list->items[g].members[m];
                if (i >= run->movable_first && i < run->window_end)
                    inside = 1;
                else
                    outside = 1;
            }
            if (inside && outside)
                return 1;
        }
    }
    return 0;
}

/* The first way the pass ended that was not a continue test: it is what the pass returns. */
static void note_ending(int32_t *ending, int32_t status)
{
    if (*ending == COMPACTION_OK && status != COMPACTION_OK && status != COMPACTION_REPEAT)
        *ending = status;
}

int32_t compaction_pass(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    const int32_t saved_threshold = compaction->gain_threshold;
    if (compaction->subset_mode)
        compaction->gain_threshold = (int32_t)trunc(compaction->gain_threshold * 0.1);
    int32_t status = compaction_precheck(run);
    if (status == COMPACTION_OK)
        status = run->status.load();
    if (status != COMPACTION_OK) {
        compaction->gain_threshold = saved_threshold;
        return status;
    }
    int32_t ending = COMPACTION_OK;
    int32_t windows = 0;
    for (run->window_index = 0; run->window_index < run->window_count && status == COMPACTION_OK;
         run->window_index++) {
        windows++;
        compaction_iteration_init(run);
        compaction_window_select(run);
        if (!window_has_movable(run))
            continue;
        if (matching_groups_cross_window(run)) {
            status = COMPACTION_REFUSED;
            run->status.store(status);
            note_ending(&ending, status);
            break;
        }
        int moved = 0;
        do {
            run->iteration_count++;
            compaction_iteration_build(run);
            const int32_t built = run->status.load();
            if (built == COMPACTION_REPEAT) {
                program_discard(run);
                continue;
            }
            if (built < 0 || built == COMPACTION_STOPPED) {
                program_discard(run);
                if (built == COMPACTION_STOPPED || moved) {
                    /* Stopped or refused before the pair check passed: back to the checked
                     * positions. */
                    positions_restore_previous(run);
                }
                break;
            }
            if (!program_load(run))
                break;
            moved = 1;
            compaction_iteration_solve(run);
            reference_layout_reanchor(run);
            if (run->status.load() == COMPACTION_OK &&
                budget_or_stop(run, COMPACTION_BUDGET_SPENT)) {
                /* Moved but not yet checked: the final build below checks the pairs. */
            }
        } while (compaction_iteration_continue(run));
        status = run->status.load();
        note_ending(&ending, status);
        if (status == COMPACTION_OK || status == COMPACTION_BUDGET_SPENT) {
            const int32_t before = status;
            run->status.store(COMPACTION_OK);
            run->iteration_count++;
            compaction_iteration_build(run);
            const int32_t checked = run->status.load();
            program_discard(run);
            /* Written back are only positions whose pair check passed. */
            if (checked == COMPACTION_STOPPED || checked < 0)
                positions_restore_previous(run);
            note_ending(&ending, checked);
            run->status.store(before);
            status = before;
            if (run->window_index < run->window_count)
                positions_save_previous(run);
        }
        if (compaction->operation == COMPACTION_LENGTH && compaction_iteration_worse(run)) {
            memcpy(run->positions, run->best_positions, (size_t)run->piece_count * sizeof(point_t));
            reference_points_refresh(run);
            section_bounds_recompute(run);
            /* The best positions are this window's result: a later window that goes back goes
             * back to them, not to the ones they replaced. */
            positions_save_previous(run);
        }
        if (status == COMPACTION_BUDGET_SPENT)
            break;
        if (run->iteration_count > 2)
            status = COMPACTION_OK;
    }
    if (status == COMPACTION_PROVISIONAL && run->iteration_count > 1) {
        status = COMPACTION_OK;
        positions_restore_previous(run);
    }
    if (windows > 1)
        status = COMPACTION_OK;
    if (status == COMPACTION_OK) {
        if (!compaction_unsort(run)) {
            status = COMPACTION_REFUSED;
        } else if (!matching_points_kept(run)) {
            /* The rows should have kept every match point on its pattern; a pass that did not
             * leaves the layout as it came. */
            timing_log_t *log = compaction->manager != NULL ? &compaction->manager->nesting_log
                                                            : NULL;
            if (log != NULL && log->enabled)
                timing_log_begin(NESTING_LOG_PROCEDURE, log,
                                 "compaction: a match point left its pattern; layout kept as it was",
                                 0);
            status = COMPACTION_PROVISIONAL;
        } else {
            compaction_write_back(run);
        }
    }
    compaction->gain_threshold = saved_threshold;
    return ending != COMPACTION_OK ? ending : status;
}

/* ---- the legalisation ---- */

/* Stopped part-way, the run takes the stopped status: the overlap count is then incomplete and
 * no caller may read a legal layout into it. */
void legalise_pairs_collect(compaction_run_t *run)
{
    if (run->iteration_count <= 1)
        run->overlapping_pairs = 0;
    const int32_t first = run->window_first, end = run->window_end;
    for (int32_t i = run->movable_first; i < run->movable_end; i++) {
        if ((i - run->movable_first) % COMPACTION_STOP_STEPS == 0 &&
            compaction_stop_raised(compaction_of(run))) {
            run->status.store(COMPACTION_STOPPED);
            return;
        }
        for (int32_t j = first; j < end; j++) {
            if (j == i || (j < i && j >= run->movable_first))
                continue;
            const uint8_t relation = run->pair_relations[(size_t)i * run->capacity + j];
            if (relation == 2 || relation == 255)
                continue;
            if (run->kinds[i] != 1 && run->kinds[j] != 1)
                continue;
            pair_separation_collect_overlaps(run, std::min(i, j), std::max(i, j));
        }
    }
}

/* The weighted legalisation with sections: each section (per group: each section group) in
 * order gets a start, an end and an excess column; the index of a piece's section in the order,
 * or -1. */
static int legalise_sectioned(const compaction_run_t *run)
{
    const compaction_t *compaction = run->owner;
    return compaction->operation == COMPACTION_LEGALISE_WEIGHTED && run->section_block != NULL &&
           run->section_block->sections != 0 && run->section_order_count > 1;
}

static int32_t section_place(const compaction_run_t *run, int32_t piece)
{
    const int32_t s = section_of(run, piece);
    for (int32_t m = 0; m < run->section_order_count; m++)
        if (run->section_order[m].section == s)
            return m;
    return -1;
}

/*
 * Per section: start - dx_i <= left(i) and dx_i - end <= -right(i) for each of its placed
 * pieces, so that the section spans its pieces; end - excess <= the section's present end, the
 * excess weighed like the length's; the first start at 0 or beyond; and consecutive sections
 * reach into each other no further than the gap, or than they do now.
 *
 * Section groups (per-group sections) need not follow one another: groups laid one after the
 * other reach into each other as their searches overlapped them. A group stays clear of a later
 * one by the gap only where it is clear of it now, and every group starts at the first fabric
 * limit or beyond (where it starts now, when that is nearer).
 */
static void legalise_section_rows(compaction_run_t *run, int32_t base)
{
    compaction_t *compaction = compaction_of(run);
    lp_problem_t *problem = run->solver->problem;
    section_bounds_recompute(run);
    const int32_t count = run->section_order_count;
    const int per_group = run->section_block->per_group;
    const double limit = std::max(compaction_fabric_limit(run), 0);
    const double gap = (double)run->section_block->gap;
    for (int32_t m = 0; m < count; m++) {
        const int32_t start = base + 3 * m, end = start + 1, excess = start + 2;
        const point_t own = run->section_extents.points[run->section_order[m].section];
        if (per_group)
            problem->column_lower[start] = std::min((double)own.x, limit);
        else
            problem->column_lower[start] = m == 0 ? 0.0 : -1e30;
        problem->column_upper[start] = 1e30;
        problem->column_lower[end] = -1e30;
        problem->column_upper[end] = 1e30;
        problem->column_upper[excess] = 1e30;
        problem->objective[excess] = compaction->length_weight;
        if (lp_problem_open_row(problem, -1e30, (double)own.y) >= 0) {
            lp_problem_add_element(problem, end, 1.0);
            lp_problem_add_element(problem, excess, -1.0);
        }
        if (per_group) {
            for (int32_t later = m + 1; later < count; later++) {
                const point_t next =
                    run->section_extents.points[run->section_order[later].section];
                if ((double)own.y - next.x > gap)
                    continue;
                if (lp_problem_open_row(problem, -1e30, gap) >= 0) {
                    lp_problem_add_element(problem, end, 1.0);
                    lp_problem_add_element(problem, base + 3 * later, -1.0);
                }
            }
        } else if (m > 0) {
            const point_t previous = run->section_extents.points[run->section_order[m - 1].section];
            const double reach = std::max(gap, (double)previous.y - (double)own.x);
            if (lp_problem_open_row(problem, -1e30, reach) >= 0) {
                lp_problem_add_element(problem, end - 3, 1.0);
                lp_problem_add_element(problem, start, -1.0);
            }
        }
    }
    for (int32_t i = run->window_first; i < run->window_end; i++) {
        if (!compaction_is_placed(run, i))
            continue;
        const int32_t m = section_place(run, i);
        if (m < 0)
            continue;
        const int32_t cx = lp_dx_column(run, i);
        if (lp_problem_open_row(problem, -1e30, (double)run->left_edge(run, i)) >= 0) {
            lp_problem_add_element(problem, base + 3 * m, 1.0);
            lp_problem_add_element(problem, cx, -1.0);
        }
        if (lp_problem_open_row(problem, -1e30, -(double)run->right_edge(run, i)) >= 0) {
            lp_problem_add_element(problem, cx, 1.0);
            lp_problem_add_element(problem, base + 3 * m + 1, -1.0);
        }
    }
}

void legalise_columns_build(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    const int32_t k = run->window_end - run->window_first;
    const int32_t q = run->overlapping_pairs;
    const int sectioned = legalise_sectioned(run);
    /* Counted in 64 bits: a window with very many overlapping pairs is refused, not wrapped. */
    const int64_t wide = 2 * (int64_t)k + 3 * (int64_t)q + 2 +
                         (sectioned ? 3 * (int64_t)run->section_order_count : 0);
    const int32_t columns = wide <= INT32_MAX ? (int32_t)wide : 0;
    if (k <= 0 || q < 0 || columns == 0 ||
        !lp_problem_create(4 * run->rows_per_column * std::min(columns, 64) + 16, run->solver,
                           run->rows_per_column * std::min(columns, 64) + 4, columns)) {
        run->status.store(COMPACTION_REFUSED);
        return;
    }
    lp_problem_t *problem = run->solver->problem;
    compaction_setup_state_t *state = compaction_setup_state(run);
    for (int32_t c = 0; c < columns; c++) {
        problem->column_lower[c] = problem->column_upper[c] = 0.0;
        problem->objective[c] = 0.0;
    }
    int any = 0, all_fixed = 1;
    const int weighted = compaction->operation == COMPACTION_LEGALISE_WEIGHTED;
    const int32_t l = 2 * k + 3 * q, excess = l + 1;
    for (int32_t i = run->movable_first; i < run->movable_end; i++) {
        if (run->kinds[i] != 1)
            continue;
        any = 1;
        const int32_t cx = lp_dx_column(run, i), cy = lp_dy_column(run, i);
        double lower, upper;
        if (!state->x_unregistered[i]) {
            lp_x_bounds(run, i, 1, &lower, &upper);
            if (weighted) {
                upper = run->x_bounds[i];
                const int32_t cap = compaction->length_cap;
                if (cap > 0) {
                    const double right = run->right_edge(run, i);
                    upper = right < cap ? std::min(upper, cap + 0.9 - right) : 0.9;
                    upper = std::max(upper, lower);
                }
            }
            if (sectioned && section_place(run, i) >= 0) {
                /* The section columns keep it within its section. */
                lower = -run->x_bounds[i];
                upper = run->x_bounds[i];
            }
            problem->column_lower[cx] = lower;
            problem->column_upper[cx] = upper;
        }
        if (!state->y_unregistered[i]) {
            lp_y_bounds(run, i, &lower, &upper);
            problem->column_lower[cy] = lower;
            problem->column_upper[cy] = upper;
        }
        if (!state->x_unregistered[i] || !state->y_unregistered[i])
            all_fixed = 0;
        if (weighted && !sectioned && compaction_is_placed(run, i)) {
            if (lp_problem_open_row(problem, -1e30, -(double)run->right_edge(run, i)) >= 0) {
                lp_problem_add_element(problem, cx, 1.0);
                lp_problem_add_element(problem, l, -1.0);
            }
        }
    }
    if (any && all_fixed) {
        run->status.store(COMPACTION_REFUSED);
        return;
    }
    const int whole_length = weighted && !sectioned;
    problem->column_upper[l] = whole_length ? 1e30 : 0.0;
    problem->column_upper[excess] = whole_length ? 1e30 : 0.0;
    problem->objective[excess] = whole_length ? compaction->length_weight : 0.0;
    const double last_bound = compaction->length_cap > 0
                                  ? std::min((double)run->right_end, (double)compaction->length_cap)
                                  : (double)run->right_end;
    if (whole_length && lp_problem_open_row(problem, -1e30, last_bound) >= 0) {
        lp_problem_add_element(problem, l, 1.0);
        lp_problem_add_element(problem, excess, -1.0);
    }
    if (sectioned)
        legalise_section_rows(run, excess + 1);
    matching_rows_add(run);
    for (int32_t p = 0; p < q; p++) {
        problem->column_lower[2 * k + p] = -1e30;
        problem->column_upper[2 * k + p] = 1e30;
        problem->column_lower[2 * k + q + p] = -1e30;
        problem->column_upper[2 * k + q + p] = 1e30;
        problem->column_lower[2 * k + 2 * q + p] = -1e30;
        problem->column_upper[2 * k + 2 * q + p] = 1e30;
        problem->objective[2 * k + 2 * q + p] = 1.0;
    }
}

/*
 * The escape point (u, v) stays behind every edge line of the candidate's span, or in its box.
 * (u, v) lies in the frame of the pair's chosen candidate; (fx, fy) is where that frame's origin
 * lies in this candidate's frame (both zero for the candidates of one relation part). In subset
 * mode a candidate that penetrates by at most 1000 also keeps the pair itself from going deeper
 * across its edges.
 */
static void escape_rows(compaction_run_t *run, const int32_t columns[4], int32_t cu, int32_t cv,
                        const separation_constraint_t *c, double fx, double fy)
{
    lp_problem_t *problem = run->solver->problem;
    if (c->side == SEPARATION_SIDE_BOX) {
        if (lp_problem_open_row(problem, c->box_low_x - fx, c->box_high_x - fx) >= 0)
            lp_problem_add_element(problem, cu, 1.0);
        if (lp_problem_open_row(problem, c->box_low_y - fy, c->box_high_y - fy) >= 0)
            lp_problem_add_element(problem, cv, 1.0);
        return;
    }
    if (c->contour == NULL)
        return;
    const int pair_rows = compaction_of(run)->subset_mode && c->value >= -1000.0;
    const int32_t n = c->contour->point_count;
    for (int32_t i = 0; i < c->span.count; i++) {
        const int32_t k = (c->span.first + i) % n;
        point_t s = c->contour->points[k], e = c->contour->points[(k + 1) % n];
        if (c->side == SEPARATION_SIDE_REVERSED)
            std::swap(s, e);
        if (s.x == e.x && s.y == e.y)
            continue;
        const double h = ((double)s.y - e.y) * 0.01, l = ((double)e.x - s.x) * 0.01;
        const double bound = ((double)s.y * e.x - (double)s.x * e.y) * 0.01 - h * fx - l * fy;
        if (lp_problem_open_row(problem, -1e30, bound) >= 0) {
            lp_problem_add_element(problem, cu, h);
            lp_problem_add_element(problem, cv, l);
        }
        if (pair_rows)
            separation_row_edge(problem, columns, s, e, c->offset_x, c->offset_y);
    }
}

/*
 * The twelve rows that make s the distance, in the twelve-direction norm, from the pair's
 * relative position (offset (ox, oy) in the escape point's frame) to the escape point.
 */
static void direction_rows(compaction_run_t *run, const int32_t columns[4], int32_t cu, int32_t cv,
                           int32_t cs, double ox, double oy)
{
    compaction_t *compaction = compaction_of(run);
    lp_problem_t *problem = run->solver->problem;
    for (int32_t dir = 0; dir < compaction->direction_count; dir++) {
        const double cl = compaction->direction_cosines[dir];
        const double sl = compaction->direction_sines[dir];
        if (lp_problem_open_row(problem, -1e30, -(ox * cl + oy * sl)) < 0)
            continue;
        lp_problem_add_element(problem, cu, -cl);
        lp_problem_add_element(problem, cv, -sl);
        lp_problem_add_element(problem, columns[0], -cl);
        lp_problem_add_element(problem, columns[1], cl);
        lp_problem_add_element(problem, columns[2], -sl);
        lp_problem_add_element(problem, columns[3], sl);
        lp_problem_add_element(problem, cs, -1.0);
    }
}

/*
 * An overlapping pair's rows: candidates within the contact tolerance d hold as in a compaction;
 * those that penetrate deeper hold the pair's escape point instead, and the direction rows tie it
 * to the pair once. The escape point lives in the frame of the penetrating candidate nearest to
 * its way out (largest value); the others are written into that frame. 1 when the pair took its
 * escape and slack columns.
 */
static int overlapping_pair_rows(compaction_run_t *run, const int32_t columns[4],
                                 const separation_list_t *list, int32_t cu, int32_t cv, int32_t cs)
{
    const double d = overlap_distance(run);
    const separation_constraint_t *chosen = NULL;
    for (int32_t c = 0; c < list->count; c++) {
        const separation_constraint_t *candidate = &list->items[c];
        if (candidate->value >= -d)
            separation_candidate_rows(run, columns, candidate, candidate->offset_x,
                                      candidate->offset_y);
        else if (chosen == NULL || candidate->value > chosen->value)
            chosen = candidate;
    }
    if (chosen == NULL)
        return 0;
    for (int32_t c = 0; c < list->count; c++) {
        const separation_constraint_t *candidate = &list->items[c];
        if (candidate->value < -d)
            escape_rows(run, columns, cu, cv, candidate,
                        (double)candidate->offset_x - chosen->offset_x,
                        (double)candidate->offset_y - chosen->offset_y);
    }
    direction_rows(run, columns, cu, cv, cs, chosen->offset_x, chosen->offset_y);
    return 1;
}

/* The four rows that keep a pair's relative position. */
static void pair_hold_rows(lp_problem_t *problem, const int32_t columns[4])
{
    for (int axis = 0; axis < 2; axis++)
        for (int sign = -1; sign <= 1; sign += 2)
            if (lp_problem_open_row(problem, -1e30, 0.0) >= 0) {
                lp_problem_add_element(problem, columns[2 * axis], (double)sign);
                lp_problem_add_element(problem, columns[2 * axis + 1], -(double)sign);
            }
}

void legalise_rows_build(compaction_run_t *run)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    lp_problem_t *problem = run->solver->problem;
    const int32_t k = run->window_end - run->window_first;
    const int32_t q = run->overlapping_pairs;
    int32_t p = 0;
    for (int32_t a0 = run->window_first; a0 < run->window_end; a0++)
        for (int32_t b0 = a0 + 1; b0 < run->window_end; b0++) {
            if (a0 >= run->movable_end && b0 >= run->movable_end)
                continue;
            int32_t a = a0, b = b0;
            if (run->kinds[b] == 0)
                std::swap(a, b);
            const uint8_t relation = std::max(run->pair_relations[(size_t)a * run->capacity + b],
                                              run->pair_overlaps[(size_t)a * run->capacity + b]);
            const int32_t columns[4] = {lp_dx_column(run, a), lp_dx_column(run, b),
                                        lp_dy_column(run, a), lp_dy_column(run, b)};
            if (relation == 2) {
                pair_hold_rows(problem, columns);
                continue;
            }
            if (relation != 1)
                continue;
            const separation_list_t *list = separation_ring_get(&state->rings, a, b);
            if (list == NULL)
                continue;
            const int overlapping = run->pair_overlaps[(size_t)a * run->capacity + b] != 0;
            if (!overlapping || p >= q) {
                for (int32_t c = 0; c < list->count; c++)
                    separation_candidate_rows(run, columns, &list->items[c],
                                              list->items[c].offset_x, list->items[c].offset_y);
                continue;
            }
            const int32_t cu = 2 * k + p, cv = 2 * k + q + p, cs = 2 * k + 2 * q + p;
            if (list->count == 0) {
                /* Nothing to escape across: the pair keeps its relative position. */
                pair_hold_rows(problem, columns);
                continue;
            }
            if (overlapping_pair_rows(run, columns, list, cu, cv, cs))
                p++;
        }
    /* A counted pair that got no rows (frozen meanwhile) leaves its columns unused: fixed, so
     * that its free slack cannot make the program unbounded. */
    for (; p < q; p++)
        for (int32_t c : {2 * k + p, 2 * k + q + p, 2 * k + 2 * q + p}) {
            problem->column_lower[c] = 0.0;
            problem->column_upper[c] = 0.0;
        }
}

void legalise_iteration_solve(compaction_run_t *run)
{
    const int32_t k = run->window_end - run->window_first;
    const int32_t q = run->overlapping_pairs;
    const double *solution = program_solve(run, 0);
    if (solution == NULL)
        return;
    const double d = overlap_distance(run);
    double sum = 0.0;
    run->legalised = 1;
    for (int32_t p = 0; p < q; p++) {
        const double s = solution[2 * k + 2 * q + p];
        sum += s;
        if (s > d)
            run->legalised = 0;
    }
    run->iteration_values[std::min(run->iteration_count, compaction_of(run)->iteration_limit)] =
        sum;
    run->largest_bound = 0;
    for (int32_t i = run->window_first; i < run->window_end; i++) {
        run->previous_positions[i] = run->positions[i];
        run->previous_far_corners[i] = run->far_corners[i];
        if (run->kinds[i] == 1 && i >= run->movable_first && i < run->movable_end)
            move_bound_adapt(solution, i - run->window_first, run, i, k);
    }
    program_discard(run);
}

int legalise_iteration_continue(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    run->legalise_continue = 0;
    if (run->status.load() != COMPACTION_OK)
        return 0;
    if (compaction_stop_raised(compaction)) {
        run->status.store(COMPACTION_STOPPED);
        return 0;
    }
    const int32_t n = std::min(run->iteration_count, compaction->iteration_limit);
    if (compaction->operation == COMPACTION_LEGALISE_WEIGHTED) {
        if (compaction->run_milliseconds != NULL &&
            compaction->run_milliseconds() > compaction->deadline)
            return 0;
    } else if (run->iteration_count >= compaction->iteration_limit - 1) {
        return 0;
    }
    const double *v = run->iteration_values;
    if (n >= 3 && v[n - 3] - v[n] < compaction->gain_threshold)
        return 0;
    run->legalise_continue = 1;
    return !run->legalised;
}

int32_t legalise_pass(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    const int32_t start = run->right_end;
    int32_t status = run->status.load();
    if (status != COMPACTION_OK)
        return status;
    status = layout_repair(run, 1);
    if (compaction->operation != COMPACTION_LEGALISE_WEIGHTED && run->right_end > start &&
        !compaction->subset_mode)
        return COMPACTION_PROVISIONAL;
    if (status != COMPACTION_OK)
        return status;
    for (run->window_index = 0; run->window_index < run->window_count; run->window_index++) {
        compaction_iteration_init(run);
        compaction_window_select(run);
        if (!window_has_movable(run))
            continue;
        if (matching_groups_cross_window(run)) {
            status = COMPACTION_REFUSED;
            break;
        }
        int32_t rounds = 0;
        for (;;) {
            do {
                if (compaction_stop_raised(compaction)) {
                    run->status.store(COMPACTION_STOPPED);
                    break;
                }
                run->iteration_count++;
                legalise_pairs_collect(run);
                if (run->status.load() < 0 || run->status.load() == COMPACTION_STOPPED)
                    break;
                if (run->overlapping_pairs <= 0) {
                    run->legalised = 1;
                    break;
                }
                legalise_columns_build(run);
                if (run->status.load() < 0) {
                    program_discard(run);
                    break;
                }
                legalise_rows_build(run);
                run->legalised = 0;
                if (!program_load(run))
                    break;
                legalise_iteration_solve(run);
            } while (legalise_iteration_continue(run));
            program_discard(run);
            status = run->status.load();
            if (status == COMPACTION_STOPPED)
                break;
            const int32_t before = run->iteration_count;
            run->iteration_count = std::max(before, 2);
            legalise_pairs_collect(run);
            run->iteration_count = before;
            if (run->status.load() == COMPACTION_STOPPED) {
                status = COMPACTION_STOPPED;
                break;
            }
            if (run->overlapping_pairs <= 0) {
                if (run->status.load() == COMPACTION_REFUSED)
                    run->status.store(COMPACTION_OK);
                status = run->status.load();
                break;
            }
            if (!run->legalise_continue || status != COMPACTION_OK ||
                ++rounds >= compaction->iteration_limit) {
                if (status == COMPACTION_OK)
                    status = COMPACTION_PROVISIONAL;
                break;
            }
            run->iteration_count = std::min(run->iteration_count, compaction->iteration_limit - 2);
        }
        if (status != COMPACTION_OK)
            break;
    }
    if (status != COMPACTION_OK)
        return status;
    if (!compaction_unsort(run))
        return COMPACTION_REFUSED;
    compaction_write_back(run);
    run->provisional.count = 0;
    memset(run->provisional_marks, 0, (size_t)run->piece_count);
    /* The legal layout ends with a least-deviation compaction of it. */
    compaction->operation = COMPACTION_LEAST_DEVIATION;
    if (compaction_setup_layout(run) == COMPACTION_OK)
        compaction_pass(run);
    return COMPACTION_OK;
}

/* ---- the context's hooks ---- */

void compaction_passes_install(compaction_t *compaction)
{
    if (compaction == NULL)
        return;
    compaction->setup = compaction_setup_layout;
    compaction->compaction_pass = compaction_pass;
    compaction->legalise_pass = legalise_pass;
}

void compaction_passes_release(compaction_t *compaction)
{
    if (compaction != NULL)
        compaction_setup_state_free(&compaction->run);
}
