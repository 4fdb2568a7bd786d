#include "compaction_lp.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "compaction_setup.h"
#include "engine_params.h"

static const double LP_INFINITY = 1e30;
static const double LP_TINY = 0.00001;

/* Opens a row and writes its coefficients (those below 1e-6 in magnitude are not stored). */
static void lp_row(lp_problem_t *problem, double lower, double upper, int32_t count,
                   const int32_t *columns, const double *values)
{
    if (lp_problem_open_row(problem, lower, upper) < 0)
        return;
    for (int32_t i = 0; i < count; i++)
        if (fabs(values[i]) >= 1e-6)
            lp_problem_add_element(problem, columns[i], values[i]);
}

static void lp_row2(lp_problem_t *problem, double upper, int32_t c1, double v1, int32_t c2,
                    double v2)
{
    const int32_t columns[2] = {c1, c2};
    const double values[2] = {v1, v2};
    lp_row(problem, -LP_INFINITY, upper, 2, columns, values);
}

/* ---- iteration set-up and windows ---- */

void excluded_pairs_mark(compaction_run_t *run)
{
    const int32_t n = run->piece_count;
    int32_t *to = NULL;
    if (run->sorted) {
        to = (int32_t *)malloc((size_t)std::max(n, 1) * sizeof(int32_t));
        if (to == NULL)
            return;
        for (int32_t s = 0; s < n; s++)
            to[run->order_map[s]] = s;
    }
    for (int32_t e = 0; e < run->excluded_pairs.count; e++) {
        int32_t a = run->excluded_pairs.points[e].x, b = run->excluded_pairs.points[e].y;
        if (a < 0 || b < 0 || a >= n || b >= n)
            continue;
        if (to != NULL) {
            a = to[a];
            b = to[b];
        }
        run->pair_relations[(size_t)a * run->capacity + b] = 255;
        run->pair_relations[(size_t)b * run->capacity + a] = 255;
    }
    free(to);
}

/* The largest right edge of the placed pieces in [first, end). */
static double right_edges_max(compaction_run_t *run, int32_t first, int32_t end)
{
    int64_t best = 0;
    for (int32_t i = first; i < end; i++)
        if (compaction_is_placed(run, i))
            best = std::max(best, (int64_t)run->right_edge(run, i));
    return (double)best;
}

void compaction_iteration_init(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    const int32_t n = run->piece_count;
    for (int32_t i = 0; i < n; i++) {
        run->x_bounds[i] = compaction->initial_move_bound;
        run->y_bounds[i] = compaction->initial_move_bound;
    }
    for (int32_t i = 0; i < n; i++) {
        memset(run->pair_relations + (size_t)i * run->capacity, 0, (size_t)n);
        memset(run->pair_overlaps + (size_t)i * run->capacity, 0, (size_t)n);
    }
    excluded_pairs_mark(run);
    memset(run->iteration_values, 0, sizeof(double) * ((size_t)compaction->iteration_limit + 1));
    run->iteration_values[0] = right_edges_max(run, 0, n);
    run->best_value = run->iteration_values[0];
    memcpy(run->best_positions, run->positions, (size_t)n * sizeof(point_t));
    run->largest_bound = compaction->initial_move_bound;
    run->iteration_count = 0;
}

void window_first_movable(compaction_run_t *run, int32_t limit)
{
    const int32_t n = run->piece_count;
    int32_t first = n, movable = n;
    for (int32_t i = 0; i < n && first == n; i++)
        if (run->right_edge(run, i) > limit)
            first = i;
    for (int32_t i = 0; i < n && movable == n; i++)
        if (run->left_edge(run, i) >= limit && run->kinds[i] == 1)
            movable = i;
    run->window_first = std::min(first, movable);
    run->movable_first = movable;
    run->left_limit = limit;
}

static void rings_span(compaction_run_t *run)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    if (state != NULL)
        state->rings.span = run->window_end - run->window_first;
}

/* The highest right edge of the placed pieces in [first, end), or of section s among them when
 * s >= 0; `none` when there is none. */
static int64_t right_edge_max(compaction_run_t *run, int32_t first, int32_t end, int32_t s,
                              int64_t none)
{
    int64_t best = none;
    for (int32_t i = first; i < end; i++)
        if (compaction_is_placed(run, i) && (s < 0 || section_of(run, i) == s))
            best = best == none ? run->right_edge(run, i)
                                : std::max(best, (int64_t)run->right_edge(run, i));
    return best;
}

/*
 * The iteration values of a length compaction's section window count from where the window
 * starts: a section followed by other pieces counts its gain (0 at first); a section-ordered
 * window counts its section's end. The last section keeps the layout's right end.
 */
static void section_values_reset(compaction_run_t *run, int32_t s)
{
    if (compaction_of(run)->operation != COMPACTION_LENGTH)
        return;
    double value;
    if (compaction_section_tail(run))
        value = 0.0;
    else if (run->section_ordered)
        value = (double)right_edge_max(run, run->movable_first, run->movable_end, s, 0);
    else
        return;
    run->iteration_values[0] = value;
    run->best_value = value;
}

/*
 * The window of a section group (per-group sections): its movable range runs from the group's
 * first piece at or beyond the first fabric limit to its last piece in x order, with the pieces of
 * other groups laid among them; the groups need not follow one another, so every piece it can
 * reach back to the limit takes part, fixed. Everything after the range moves as one block by L,
 * and the window takes in every piece of that block its pieces can reach: pieces the earlier
 * windows moved may no longer lie in x order.
 */
static void group_window_select(compaction_run_t *run)
{
    const int32_t n = run->piece_count;
    const int32_t w = run->window_index;
    const int32_t s = w < run->section_order_count ? run->section_order[w].section : -1;
    const int32_t limit = std::max(compaction_fabric_limit(run), 0);
    int32_t start = n, end = n;
    for (int32_t i = 0; i < n; i++) {
        if (run->kinds[i] == 0 || section_of(run, i) != s)
            continue;
        if (start == n && run->left_edge(run, i) >= limit)
            start = i;
        if (start < n)
            end = i + 1;
    }
    run->left_limit = limit;
    run->right_limit = run->right_end;
    if (start >= n) {
        run->movable_first = run->window_first = run->movable_end = run->window_end = n;
        rings_span(run);
        return;
    }
    run->movable_first = start;
    run->movable_end = end;
    int32_t first = start;
    for (int32_t j = 0; j < start; j++)
        if (std::max(run->far_corners[j].x, run->right_edge(run, j)) > limit) {
            first = j;
            break;
        }
    run->window_first = first;
    int64_t reach = INT64_MIN;
    for (int32_t i = start; i < end; i++)
        reach = std::max(reach, (int64_t)std::max(run->far_corners[i].x, run->right_edge(run, i)));
    reach += run->largest_bound;
    int32_t window_end = end;
    for (int32_t j = end; j < n; j++)
        if (run->left_edge(run, j) <= reach || run->positions[j].x <= reach)
            window_end = j + 1;
    run->window_end = window_end;
    section_values_reset(run, s);
    rings_span(run);
}

/*
 * A window per run of one section's pieces in x order. Section-ordered layouts (gap <= 0): the
 * window is the run alone, and it may not come nearer the sections before it than the gap says.
 * Otherwise the pieces after the run that its pieces can reach form the window's tail, which
 * moves with everything after the window as one block.
 */
static void section_window_select(compaction_run_t *run)
{
    if (run->section_block->per_group) {
        group_window_select(run);
        return;
    }
    const int32_t n = run->piece_count;
    const int32_t limit = compaction_fabric_limit(run);
    int32_t start = run->window_index == 0 ? 0 : run->movable_end;
    run->left_limit = 0;
    if (run->window_index == 0 && limit != 0) {
        window_first_movable(run, limit);
        start = run->movable_first;
    }
    while (start < n && run->kinds[start] == 0)
        start++;
    if (start >= n) {
        run->movable_first = run->window_first = run->movable_end = run->window_end = n;
        rings_span(run);
        return;
    }
    const int32_t s = section_of(run, start);
    int32_t end = start;
    while (end < n && (run->kinds[end] == 0 || section_of(run, end) == s))
        end++;
    run->movable_first = start;
    run->movable_end = end;
    /* The sections before this run keep their places: this one stays clear of their pieces, and
     * of grid placements among them, by the gap (a negative gap keeps it away; a positive one
     * lets it reach in that far, as the pre-check allows). */
    int64_t before = INT64_MIN;
    for (int32_t j = 0; j < start; j++)
        before = std::max(before, (int64_t)run->right_edge(run, j));
    if (before != INT64_MIN)
        run->left_limit = geom_clamp_coord(before - run->section_block->gap);
    if (limit != 0)
        run->left_limit = std::max(run->left_limit, limit);
    if (run->left_limit < 0)
        run->left_limit = 0;
    int32_t first = start;
    for (int32_t j = 0; j < start; j++)
        if (run->right_edge(run, j) > run->left_limit - run->largest_bound) {
            first = j;
            break;
        }
    /* The pieces the run can reach before it take part, fixed: grid placements among them are
     * not behind the left limit. */
    run->window_first = first;
    int32_t window_end = end;
    if (run->section_ordered) {
        run->right_limit = end < n ? run->left_edge(run, end) : run->right_end;
    } else if (end < n) {
        const int64_t reach =
            right_edge_max(run, start, end, s, run->right_end) + run->largest_bound;
        run->right_limit = geom_clamp_coord(reach);
        while (window_end < n && run->left_edge(run, window_end) <= reach)
            window_end++;
    } else {
        run->right_limit = run->right_end;
    }
    run->window_end = window_end;
    section_values_reset(run, s);
    rings_span(run);
}

void compaction_window_select(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    const int32_t n = run->piece_count;
    const int32_t limit = compaction_fabric_limit(run);
    if (compaction_section_windows(run)) {
        section_window_select(run);
        return;
    }
    run->left_limit = 0;
    if (run->window_count <= 1 || !run->sorted) {
        run->movable_first = run->window_first = 0;
        run->movable_end = run->window_end = n;
        if (limit != 0)
            window_first_movable(run, limit);
        run->right_limit = run->right_limit > 0 ? run->right_limit : run->right_end;
        rings_span(run);
        return;
    }
    const int32_t h = std::max(run->pieces_per_window, 1);
    const int32_t w = run->window_index;
    run->movable_first = h * w;
    run->movable_end = w == run->window_count - 1 ? n : std::min(n, run->movable_first + h);
    int64_t a = 0;
    if (w > 0) {
        run->left_limit = run->movable_first < n ? run->positions[run->movable_first].x : 0;
        a = (int64_t)run->left_limit - run->largest_bound;
    } else if (limit != 0) {
        window_first_movable(run, limit);
        run->window_index = run->movable_first / h;
        run->movable_end = run->window_index >= run->window_count - 1
                               ? n
                               : std::min(n, h * (run->window_index + 1));
        a = limit;
    }
    run->right_limit = run->right_end;
    int32_t first = std::min(run->movable_first, n);
    for (int32_t j = 0; j < run->movable_first && j < n; j++)
        if (run->far_corners[j].x > a) {
            first = j;
            break;
        }
    run->window_first = first;
    int64_t e = 0;
    for (int32_t j = first; j < run->movable_end; j++)
        e = std::max(e, (int64_t)run->far_corners[j].x);
    int32_t end = run->movable_end;
    for (int32_t j = run->movable_end; j < n; j++)
        if ((int64_t)run->positions[j].x < e + run->largest_bound)
            end = j + 1;
    run->window_end = end;
    if (compaction->operation == 0 && run->window_end > run->movable_end) {
        double far = 0.0;
        for (int32_t j = run->movable_end; j < run->window_end; j++)
            far = std::max(far, (double)run->far_corners[j].x);
        run->iteration_values[0] = far;
        run->best_value = far;
    }
    if (run->left_limit < 0)
        run->left_limit = 0;
    rings_span(run);
}

/* ---- pairs ---- */

void compaction_pairs_collect(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    compaction_setup_state_t *state = compaction_setup_state(run);
    const int32_t first = run->window_first, end = run->window_end;
    const int32_t count = end - first;
    if (state == NULL || count <= 0)
        return;
    /* Out of memory the iteration is refused: a pass must not go on without its pairs. */
    int32_t *order = (int32_t *)malloc((size_t)count * sizeof(int32_t));
    if (order == NULL) {
        run->status.store(COMPACTION_REFUSED);
        return;
    }
    for (int32_t s = 0; s < count; s++)
        order[s] = first + s;
    const point_t *pos = run->positions;
    std::sort(order, order + count, [pos](int32_t a, int32_t b) {
        return pos[a].x != pos[b].x ? pos[a].x < pos[b].x : a < b;
    });
    for (int32_t i = first; i < end; i++)
        for (int32_t j = first; j < end; j++) {
            uint8_t *entry = &run->pair_relations[(size_t)i * run->capacity + j];
            if (*entry == 1)
                *entry = 0;
        }
    for (int32_t s = 0; s < count; s++) {
        /* Each pair may build its relation or walk a large one: a stop ends the collection,
         * and the iteration with it, before the program is built from part of the pairs. */
        if (s % COMPACTION_STOP_STEPS == 0 && compaction_stop_raised(compaction)) {
            run->status.store(COMPACTION_STOPPED);
            free(order);
            return;
        }
        const int32_t i = order[s];
        const int32_t last = neighbour_range_end(run, order, count, s);
        for (int32_t t = s + 1; t <= last; t++) {
            const int32_t j = order[t];
            if (state->unregistered_any) {
                const int32_t a = std::min(i, j), b = std::max(i, j);
                if (!pair_needs_separation(run, a, b, matching_x_unregistered(run, a),
                                           matching_y_unregistered(run, a)))
                    continue;
            }
            if (run->pair_relations[(size_t)i * run->capacity + j] != 0) {
                if (run->provisional_marks[i] || run->provisional_marks[j])
                    if (compaction->operation >= 0)
                        run->status.store(COMPACTION_PROVISIONAL);
                continue;
            }
            if (run->kinds[i] != 1 && run->kinds[j] != 1)
                continue;
            pair_separation_collect(run, i, j);
        }
    }
    free(order);
    if (run->status.load() == COMPACTION_REPEAT) {
        memcpy(run->positions, run->previous_positions, (size_t)run->piece_count * sizeof(point_t));
        memcpy(run->far_corners, run->previous_far_corners,
               (size_t)run->piece_count * sizeof(point_t));
        run->iteration_count -= 2;
        section_bounds_recompute(run);
    } else if (compaction->operation == 0 && run->iteration_count >= 2) {
        const double previous = run->iteration_values[run->iteration_count - 1];
        if (previous < run->best_value) {
            run->best_value = previous;
            memcpy(run->best_positions, run->positions, (size_t)run->piece_count * sizeof(point_t));
        }
    }
}

/* ---- columns ---- */

static int sections_on(const compaction_run_t *run)
{
    return run->section_block != NULL && run->section_block->sections != 0;
}

void lp_x_bounds(compaction_run_t *run, int32_t i, int with_right_limit, double *lower,
                 double *upper)
{
    const double b = run->x_bounds[i];
    double left_limit = run->left_limit, right_limit = run->right_limit;
    if (sections_on(run) && !compaction_section_windows(run)) {
        /* In one window for all sections each piece stays within its section's extent as the
         * layout has it. */
        const int32_t s = section_of(run, i);
        if (s >= 0 && s < run->section_extents.count) {
            left_limit = std::max(left_limit, (double)run->section_extents.points[s].x);
            right_limit = run->section_extents.points[s].y;
            with_right_limit = 1;
        }
    }
    /* A group laid after others stays inside its region. */
    if (compaction_of(run)->min_x_on)
        left_limit = std::max(left_limit, (double)compaction_of(run)->min_x);
    const int32_t cap = compaction_of(run)->length_cap;
    if (cap > 0) {
        right_limit = with_right_limit ? std::min(right_limit, (double)cap) : (double)cap;
        with_right_limit = 1;
    }
    const double left = run->left_edge(run, i), right = run->right_edge(run, i);
    *lower = left > left_limit ? std::max(-b, left_limit - left) : 0.0;
    if (!with_right_limit)
        *upper = b;
    else
        *upper = right < right_limit ? std::min(b, right_limit + 0.9 - right) : 0.9;
    if (*upper < *lower)
        *upper = *lower;
}

void lp_y_bounds(compaction_run_t *run, int32_t i, double *lower, double *upper)
{
    const double b = run->y_bounds[i];
    point_t band = run->width_bands[i];
    if (band.y == 0) {
        band.x = 0;
        band.y = run->marker_width;
    }
    const double y = run->positions[i].y, far = run->far_corners[i].y;
    *lower = band.x < y ? std::max(-b, band.x - y) : 0.0;
    *upper = far < band.y ? std::min(b, band.y - far) : 0.0;
}

static void column_fix(lp_problem_t *problem, int32_t column)
{
    problem->column_lower[column] = 0.0;
    problem->column_upper[column] = 0.0;
}

/* Creates the arrays of a program with the given columns, all fixed at first. 0 out of memory. */
static int program_create(compaction_run_t *run, int32_t columns)
{
    const int32_t rows = std::max(1, run->rows_per_column * std::min(columns, 64));
    if (!lp_problem_create(4 * rows, run->solver, rows, columns))
        return 0;
    lp_problem_t *problem = run->solver->problem;
    for (int32_t c = 0; c < columns; c++) {
        problem->column_lower[c] = 0.0;
        problem->column_upper[c] = 0.0;
        problem->objective[c] = 0.0;
    }
    return 1;
}

/* The x and y columns of the window's movable pieces; tail pieces (operation 0 past the movable
 * range) keep y fixed. */
static void movable_columns(compaction_run_t *run, int with_right_limit, int *all_x_fixed,
                            int *all_y_fixed)
{
    compaction_t *compaction = compaction_of(run);
    compaction_setup_state_t *state = compaction_setup_state(run);
    lp_problem_t *problem = run->solver->problem;
    *all_x_fixed = *all_y_fixed = 1;
    int any_movable = 0;
    for (int32_t i = run->window_first; i < run->window_end; i++) {
        const int32_t cx = lp_dx_column(run, i), cy = lp_dy_column(run, i);
        if (run->kinds[i] != 1 || (compaction->operation == 0 && i < run->movable_first))
            continue;
        const int tail = compaction->operation == 0 && i >= run->movable_end;
        double lower, upper;
        if (!state->x_unregistered[i]) {
            lp_x_bounds(run, i, with_right_limit, &lower, &upper);
            problem->column_lower[cx] = lower;
            problem->column_upper[cx] = upper;
        }
        if (!state->y_unregistered[i] && !compaction->keep_y_reference && !tail) {
            lp_y_bounds(run, i, &lower, &upper);
            problem->column_lower[cy] = lower;
            problem->column_upper[cy] = upper;
        }
        if (!tail && i >= run->movable_first && i < run->movable_end) {
            any_movable = 1;
            if (!state->x_unregistered[i])
                *all_x_fixed = 0;
            if (!state->y_unregistered[i])
                *all_y_fixed = 0;
        }
    }
    if (!any_movable)
        *all_x_fixed = *all_y_fixed = 0;
}

/*
 * The length rows of a section window with a tail. L is how far the tail, and everything after
 * the window with it, moves right: the section's pieces may not pass the section's present end
 * by more than that, and every placed tail piece moves by exactly L. When something after the
 * window cannot move, L stays 0.
 */
static void section_tail_rows(compaction_run_t *run, compaction_setup_state_t *state, int32_t l)
{
    lp_problem_t *problem = run->solver->problem;
    const int32_t s = section_of(run, run->movable_first);
    const int64_t end = right_edge_max(run, run->movable_first, run->movable_end, s, INT64_MIN);
    for (int32_t i = run->movable_first; i < run->movable_end; i++) {
        if (run->kinds[i] != 1)
            continue;
        /* Another section group's piece among these may reach past the section's end: it may
         * not pass where it is now by more than L. */
        int64_t room = end - run->right_edge(run, i);
        if (section_of(run, i) != s)
            room = std::max<int64_t>(room, 0);
        lp_row2(problem, (double)room, lp_dx_column(run, i), 1.0, l, -1.0);
    }
    for (int32_t j = run->movable_end; j < run->window_end; j++) {
        if (!compaction_is_placed(run, j))
            continue;
        lp_row2(problem, 0.0, lp_dx_column(run, j), 1.0, l, -1.0);
        lp_row2(problem, 0.0, l, 1.0, lp_dx_column(run, j), -1.0);
    }
    for (int32_t j = run->window_end; j < run->piece_count; j++)
        if (run->kinds[j] != 1 || state->x_unregistered[j]) {
            problem->column_upper[l] = 0.0;
            break;
        }
}

void compaction_columns_build(compaction_run_t *run)
{
    compaction_t *compaction = compaction_of(run);
    compaction_setup_state_t *state = compaction_setup_state(run);
    const int32_t k = run->window_end - run->window_first;
    const int subset_deviation =
        compaction->subset_mode && compaction->operation == COMPACTION_LEAST_DEVIATION;
    const int32_t columns = subset_deviation ? 4 * k : 2 * k + 1;
    if (k <= 0 || !program_create(run, columns)) {
        run->status.store(COMPACTION_REFUSED);
        return;
    }
    lp_problem_t *problem = run->solver->problem;
    const int32_t op = compaction->operation;
    const int with_right_limit = op != 0 || compaction->subset_mode;
    int all_x_fixed, all_y_fixed;
    movable_columns(run, with_right_limit, &all_x_fixed, &all_y_fixed);
    const int32_t l = 2 * k;
    if (!subset_deviation) {
        problem->column_lower[l] = 0.0;
        problem->column_upper[l] = LP_INFINITY;
        problem->objective[l] = (op == 0 || op == COMPACTION_LEAST_DEVIATION) ? 1.0 : 0.0;
    }
    if (op == 0) {
        if (all_x_fixed) {
            run->status.store(COMPACTION_REFUSED);
            return;
        }
        for (int32_t i = run->window_first; i < run->window_end; i++)
            problem->objective[lp_dx_column(run, i)] = 0.001;
        if (compaction_section_tail(run)) {
            section_tail_rows(run, state, l);
            matching_rows_add(run);
            return;
        }
        for (int32_t i = run->movable_first; i < run->window_end; i++) {
            if (!compaction_is_placed(run, i))
                continue;
            lp_row2(problem, -(double)run->right_edge(run, i), lp_dx_column(run, i), 1.0, l, -1.0);
        }
        /* The tail moves as one block: a fixed piece in it holds the whole tail. */
        for (int32_t j = run->movable_end; j < run->window_end; j++) {
            if (state->x_unregistered[j]) {
                run->status.store(COMPACTION_REFUSED);
                return;
            }
            if (j + 1 < run->window_end) {
                lp_row2(problem, 0.0, lp_dx_column(run, j), 1.0, lp_dx_column(run, j + 1), -1.0);
                lp_row2(problem, 0.0, lp_dx_column(run, j + 1), 1.0, lp_dx_column(run, j), -1.0);
            }
        }
    } else if (op == COMPACTION_LEAST_DEVIATION) {
        for (int32_t i = run->movable_first; i < run->movable_end; i++) {
            if (run->kinds[i] != 1)
                continue;
            const point_t r = run->reference_positions[i];
            const point_t p = run->positions[i];
            const int32_t cx = lp_dx_column(run, i), cy = lp_dy_column(run, i);
            int32_t tx = l, ty = l;
            if (subset_deviation) {
                tx = 2 * k + (i - run->window_first);
                ty = 3 * k + (i - run->window_first);
                const int32_t ref = run->reference_piece;
                const point_t rr = ref >= 0 ? run->reference_positions[ref] : r;
                problem->column_upper[tx] = problem->column_upper[ty] = LP_INFINITY;
                problem->objective[tx] = abs(r.x - rr.x) > 2000 ? 0.5 : 1.0;
                problem->objective[ty] = abs(r.y - rr.y) > 2000 ? 0.5 : 1.0;
            }
            if (!(subset_deviation && compaction->keep_x_reference)) {
                lp_row2(problem, (double)p.x - r.x, cx, -1.0, tx, -1.0);
                lp_row2(problem, (double)r.x - p.x, cx, 1.0, tx, -1.0);
            } else {
                column_fix(problem, cx);
            }
            if (problem->column_lower[cy] != 0.0 || problem->column_upper[cy] != 0.0) {
                lp_row2(problem, (double)p.y - r.y, cy, -1.0, ty, -1.0);
                lp_row2(problem, (double)r.y - p.y, cy, 1.0, ty, -1.0);
            }
        }
    }
    matching_rows_add(run);
}

void compaction_columns_build_y(compaction_run_t *run, int32_t sign)
{
    const int32_t k = run->window_end - run->window_first;
    if (k <= 0 || !program_create(run, 2 * k + 1)) {
        run->status.store(COMPACTION_REFUSED);
        return;
    }
    lp_problem_t *problem = run->solver->problem;
    int all_x_fixed, all_y_fixed;
    movable_columns(run, 1, &all_x_fixed, &all_y_fixed);
    if (all_y_fixed) {
        run->status.store(COMPACTION_REFUSED);
        return;
    }
    /* Nothing prices x across the width: a piece may give way to the left, never to the right,
     * so that the length cannot grow. */
    for (int32_t i = run->window_first; i < run->window_end; i++) {
        const int32_t cx = lp_dx_column(run, i);
        problem->column_upper[cx] = std::min(problem->column_upper[cx], 0.0);
        problem->column_lower[cx] = std::min(problem->column_lower[cx], 0.0);
    }
    for (int32_t i = run->window_first; i < run->window_end; i++)
        problem->objective[lp_dy_column(run, i)] = sign > 0 ? 1.0 : -1.0;
    matching_rows_add(run);
}

void matching_rows_add(compaction_run_t *run)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    lp_problem_t *problem = run->solver->problem;
    for (int axis = 0; axis < 2; axis++) {
        const matching_group_list_t *list = axis == 0 ? &state->x_groups : &state->y_groups;
        for (int32_t g = 0; g < list->count; g++) {
            const matching_group_t *group = &list->items[g];
            if (group->member_count < 2)
                continue;
            const int32_t a = group->members[0];
            for (int32_t m = 1; m < group->member_count; m++) {
                const int32_t member = group->members[m];
                if (a < run->movable_first || a >= run->movable_end ||
                    member < run->movable_first || member >= run->movable_end ||
                    run->pair_overlaps[(size_t)a * run->capacity + member]) {
                    run->status.store(COMPACTION_REFUSED);
                    return;
                }
                /* Read from where the anchor stands now, not from the group's phase: the pair
                 * has moved since the group was made. */
                const int32_t mode = matching_member_mode(run, a, member, axis);
                if (mode == 0) {
                    run->status.store(COMPACTION_REFUSED);
                    return;
                }
                const int32_t ca = axis == 0 ? lp_dx_column(run, a) : lp_dy_column(run, a);
                const int32_t cm =
                    axis == 0 ? lp_dx_column(run, member) : lp_dy_column(run, member);
                if (mode == 1) {
                    lp_row2(problem, 0.0, ca, 1.0, cm, -1.0);
                    lp_row2(problem, 0.0, ca, -1.0, cm, 1.0);
                } else {
                    /* Mirror phase: the member moves by the opposite amount. */
                    lp_row2(problem, 0.0, ca, 1.0, cm, 1.0);
                    lp_row2(problem, 0.0, ca, -1.0, cm, -1.0);
                }
            }
        }
    }
}

/* ---- separation rows ---- */

void separation_row_edge(lp_problem_t *problem, const int32_t columns[4], point_t s, point_t e,
                         double ox, double oy)
{
    const double h = ((double)s.y - e.y) * 0.01;
    const double l = ((double)e.x - s.x) * 0.01;
    double u = ((double)s.y * e.x - (double)s.x * e.y) * 0.01 - h * ox - l * oy;
    /* A pair that already penetrates the line may not go deeper, and may move apart. */
    if (u < 0.0)
        u = LP_TINY;
    const int32_t cols[4] = {columns[0], columns[1], columns[2], columns[3]};
    const double values[4] = {-h, h, -l, l}; /* dx_A, dx_B, dy_A, dy_B */
    lp_row(problem, -LP_INFINITY, u, 4, cols, values);
}

void separation_rows_box(lp_problem_t *problem, const int32_t columns[4],
                         const separation_constraint_t *box, double ox, double oy)
{
    /* The relative position stays in the box; a position already outside may not go farther. */
    double low_x = box->box_low_x - ox, high_x = box->box_high_x - ox;
    double low_y = box->box_low_y - oy, high_y = box->box_high_y - oy;
    low_x = std::min(low_x, 0.0);
    high_x = std::max(high_x, 0.0);
    low_y = std::min(low_y, 0.0);
    high_y = std::max(high_y, 0.0);
    const int32_t cx[2] = {columns[1], columns[0]};
    const double v[2] = {1.0, -1.0};
    lp_row(problem, low_x, high_x, 2, cx, v);
    const int32_t cy[2] = {columns[3], columns[2]};
    lp_row(problem, low_y, high_y, 2, cy, v);
}

void separation_rows_segment(lp_problem_t *problem, const int32_t columns[4],
                             const separation_constraint_t *segment, double ox, double oy)
{
    const double a = segment->segment_start.x, b = segment->segment_start.y;
    const double u = segment->segment_extent.x, v = segment->segment_extent.y;
    /* (d, e) is the segment's normal, (e, -d) runs back along it; f measures how far the
     * position lies off the segment's line. */
    const double d = v * 0.01, e = -u * 0.01;
    const double f = (a * (b + v) - b * (a + u)) * 0.01 - d * ox - e * oy;
    /* The band reaches as far across the line as the position lies off it now. Both bounds stay
     * positive so that the pair's present position is always in the band: a bound below 0 on
     * one side would leave no room for the position itself and the program infeasible. */
    double first = LP_TINY, second = LP_TINY;
    if (f > 0.001)
        first = 2.0 * f;
    else if (f < -0.001)
        second = -2.0 * f;
    double from_start = d * oy - e * ox + a * e - b * d;
    double to_end = d * (b + v) - (d * oy - e * ox + e * (a + u));
    if (from_start <= 0.0)
        from_start = LP_TINY;
    if (to_end <= 0.0)
        to_end = LP_TINY;
    /* The columns are dx_A, dx_B, dy_A, dy_B: each row is over (dx_B - dx_A, dy_B - dy_A). */
    const int32_t cols[4] = {columns[0], columns[1], columns[2], columns[3]};
    const double across[4] = {-d, d, -e, e};
    const double back[4] = {d, -d, e, -e};
    const double along[4] = {-e, e, d, -d};
    const double forward[4] = {e, -e, -d, d};
    lp_row(problem, -LP_INFINITY, first, 4, cols, across);
    lp_row(problem, -LP_INFINITY, second, 4, cols, back);
    lp_row(problem, -LP_INFINITY, from_start, 4, cols, along);
    lp_row(problem, -LP_INFINITY, to_end, 4, cols, forward);
}

int separation_candidate_rows(compaction_run_t *run, const int32_t columns[4],
                              const separation_constraint_t *candidate, double ox, double oy)
{
    lp_problem_t *problem = run->solver->problem;
    if (candidate->side == SEPARATION_SIDE_BOX) {
        separation_rows_box(problem, columns, candidate, ox, oy);
        return 1;
    }
    if (candidate->side == SEPARATION_SIDE_SEGMENT) {
        separation_rows_segment(problem, columns, candidate, ox, oy);
        return 1;
    }
    if (candidate->contour == NULL)
        return 1;
    const chain_set_t *contour = candidate->contour;
    const int32_t n = contour->point_count;
    for (int32_t i = 0; i < candidate->span.count; i++) {
        const int32_t k = (candidate->span.first + i) % n;
        point_t s = contour->points[k], e = contour->points[(k + 1) % n];
        if (candidate->side == SEPARATION_SIDE_REVERSED) {
            point_t t = s;
            s = e;
            e = t;
        }
        if (s.x == e.x && s.y == e.y)
            continue;
        separation_row_edge(problem, columns, s, e, ox, oy);
    }
    return 1;
}

static void pair_order(const compaction_run_t *run, int32_t i, int32_t j, int32_t *a, int32_t *b)
{
    *a = std::min(i, j);
    *b = std::max(i, j);
    if (run->kinds[*b] == 0) {
        const int32_t t = *a;
        *a = *b;
        *b = t;
    }
}

void separation_rows_build(compaction_run_t *run)
{
    compaction_setup_state_t *state = compaction_setup_state(run);
    lp_problem_t *problem = run->solver->problem;
    if (state == NULL || problem == NULL)
        return;
    for (int32_t i = run->window_first; i < run->window_end && i < run->movable_end; i++) {
        for (int32_t j = i + 1; j < run->window_end; j++) {
            int32_t a, b;
            pair_order(run, i, j, &a, &b);
            const uint8_t relation = run->pair_relations[(size_t)a * run->capacity + b];
            const int32_t columns[4] = {lp_dx_column(run, a), lp_dx_column(run, b),
                                        lp_dy_column(run, a), lp_dy_column(run, b)};
            if (relation == 1) {
                const separation_list_t *list = separation_ring_get(&state->rings, a, b);
                if (list == NULL)
                    continue;
                for (int32_t c = 0; c < list->count; c++)
                    separation_candidate_rows(run, columns, &list->items[c],
                                              list->items[c].offset_x, list->items[c].offset_y);
            } else if (relation == 2) {
                lp_row2(problem, 0.0, columns[0], -1.0, columns[1], 1.0);
                lp_row2(problem, 0.0, columns[0], 1.0, columns[1], -1.0);
                lp_row2(problem, 0.0, columns[2], -1.0, columns[3], 1.0);
                lp_row2(problem, 0.0, columns[2], 1.0, columns[3], -1.0);
            }
        }
    }
}
