/*
 * Resamples a contour into points spaced roughly one step apart while keeping the vertices that
 * survive filtering. The input is copied and filtered, the copy is split into runs of consecutive
 * edges, and each run is walked edge by edge to place the new points. The same walk is made three
 * times, to measure, to count and to emit, and the passes must visit edges in the same order
 * because lengths are matched by position. All working arrays belong to the resampler and are
 * reused between calls, so it must be initialised first and freed last.
 */
#include "contour_resample.h"

#include "contour_offset.h"
#include "contour_repair.h"
#include "polygon.h"

#include <assert.h>
#include <stdlib.h>
#include <string.h>

// Grows by doubling from the present capacity, or from 2 when there is none: capacity 64 and n 65
// give 128. On failure the old block and capacity stay as they were, so the caller still owns
// valid data.
int array_reserve_doubling(void **items, int32_t *capacity, int32_t n, size_t size)
{
    if (*capacity >= n)
        return 1;
    // Held in 64 bits so that doubling past INT32_MAX is detected below instead of overflowing.
    int64_t wanted = *capacity > 0 ? *capacity : 2;
    while (wanted < n)
        wanted *= 2;
    if (wanted > INT32_MAX)
        return 0;
    void *grown = realloc(*items, (size_t)wanted * size);
    if (grown == NULL)
        return 0;
    *items = grown;
    *capacity = (int32_t)wanted;
    return 1;
}

int contour_resampler_init(contour_resampler_t *resampler)
{
    // The array pointers must be NULL and the capacities 0 before the first reserve, since realloc
    // reads them. On a failed init, buffers already obtained stay with the resampler.
    memset(resampler, 0, sizeof(*resampler));
    return polygon_reserve(&resampler->copy, 128, 0) &&
           polygon_reserve(&resampler->result, 128, 0) &&
           array_reserve_doubling((void **)&resampler->source, &resampler->source_capacity, 128,
                         sizeof(int32_t)) &&
           array_reserve_doubling((void **)&resampler->lengths, &resampler->length_capacity, 128,
                         sizeof(double)) &&
           array_reserve_doubling((void **)&resampler->edge_starts, &resampler->edge_start_capacity, 128,
                         sizeof(int32_t)) &&
           array_reserve_doubling((void **)&resampler->runs, &resampler->run_capacity, 64,
                         sizeof(resample_run_t));
}

void contour_resampler_free(contour_resampler_t *resampler)
{
    polygon_free(&resampler->copy);
    polygon_free(&resampler->result);
    free(resampler->runs);
    free(resampler->source);
    free(resampler->lengths);
    free(resampler->edge_starts);
    // Also clears the input and filter pointers, which are not freed here.
    memset(resampler, 0, sizeof(*resampler));
}

/* ---- Runs ------------------------------------------------------------------------------------ */

static int run_push(contour_resampler_t *resampler, int32_t from, int32_t to, int32_t is_long)
{
    // Growing may move the array, so a pointer into runs must not be held across a push.
    if (!array_reserve_doubling((void **)&resampler->runs, &resampler->run_capacity,
                       resampler->run_count + 1, sizeof(resample_run_t)))
        return 0;
    resample_run_t *run = &resampler->runs[resampler->run_count++];
    run->from = from;
    run->to = to;
    run->is_long = is_long;
    // The range in the result is known only at emission, where contour_resample fills it in.
    run->first = 0;
    run->end = 0;
    return 1;
}

// Makes one run of each long edge and one of each unbroken stretch of short edges. An open contour
// with edges short, short, long, short gives runs 0-2, 2-3 and 3-4. Runs are appended, so
// run_count must be 0 on entry, as resample_split_runs ensures.
int resample_edge_runs(contour_resampler_t *resampler)
{
    const polygon_t *copy = &resampler->copy;
    const int32_t n = copy->count;
    const int32_t edges = resampler->closed ? n : n - 1;
    // Lengths are compared squared, which avoids a root per edge; an edge exactly as long as the
    // threshold counts as long.
    const int64_t limit = (int64_t)resampler->run_threshold * resampler->run_threshold;
    int32_t short_from = 0, short_edges = 0;
    for (int32_t i = 0; i < edges; i++) {
        const int32_t next = i + 1 < n ? i + 1 : 0;
        if (point_distance2(copy->points[i], copy->points[next]) < limit) {
            short_edges++;
            continue;
        }
        if (short_edges > 0 && !run_push(resampler, short_from, i, 0))
            return 0;
        if (!run_push(resampler, i, next, 1))
            return 0;
        short_from = next;
        short_edges = 0;
    }
    // A closed contour's trailing stretch ends at vertex 0. If every edge is short, this gives one
    // run from 0 to 0, which the walk takes as the full round.
    if (short_edges > 0 && !run_push(resampler, short_from, edges < n ? n - 1 : 0, 0))
        return 0;
    /* The two short stretches on either side of vertex 0 of a closed contour are one. */
    resample_run_t *runs = resampler->runs;
    const int32_t last = resampler->run_count - 1;
    if (resampler->closed && last >= 1 && !runs[last].is_long && !runs[0].is_long) {
        // With four vertices and only edge 1-2 long, runs 0-1, 1-2 and 2-0 become 2-1 and 1-2. The
        // result then starts at vertex 2, not vertex 0.
        runs[0].from = runs[last].from;
        resampler->run_count--;
    }
    return 1;
}

int resample_split_runs(contour_resampler_t *resampler)
{
    const int32_t n = resampler->copy.count;
    resampler->run_count = 0;
    if (n < 2)
        return 1;
    // A negative threshold keeps the whole contour as a single run; zero, below, makes every edge
    // a run of its own.
    if (resampler->run_threshold < 0)
        return run_push(resampler, 0, resampler->closed ? 0 : n - 1, 0);
    if (resampler->run_threshold == 0) {
        const int32_t edges = resampler->closed ? n : n - 1;
        for (int32_t i = 0; i < edges; i++) {
            if (!run_push(resampler, i, i + 1 < n ? i + 1 : 0, 1))
                return 0;
        }
        return 1;
    }
    return resample_edge_runs(resampler);
}

/* ---- Walk over the edges of one run ---------------------------------------------------------- */

static void walk_begin(contour_resampler_t *resampler, const resample_run_t *run)
{
    resampler->walk_contour = &resampler->copy;
    resampler->walk_point = run->from;
    resampler->walk_end = run->to;
    resampler->walk_index = 0;
}

/* The next edge of the run (walk_point to walk_next); 0 when the run is done. A closed run whose
 * ends are equal goes round once. */
static int walk_step(contour_resampler_t *resampler)
{
    const int32_t n = resampler->walk_contour->count;
    // The end test is skipped on the first step, otherwise a run with equal ends would stop before
    // its first edge.
    if (resampler->walk_index > 0) {
        resampler->walk_point = resampler->walk_next;
        if (resampler->walk_point == resampler->walk_end)
            return 0;
    }
    if (resampler->walk_index >= n)
        return 0;
    resampler->walk_next = resampler->walk_point + 1 < n ? resampler->walk_point + 1 : 0;
    if (!resampler->closed && resampler->walk_next == 0)
        return 0;
    resampler->walk_index++;
    return 1;
}

static double walk_edge_length(const contour_resampler_t *resampler)
{
    const point_t *p = resampler->walk_contour->points;
    return sqrt((double)point_distance2(p[resampler->walk_point], p[resampler->walk_next]));
}

/* Pieces of an edge of length L at the given step: trunc(L + 0.5) / step. */
static int64_t edge_pieces(double length, int32_t step)
{
    // The cast applies before the division, so this is integer division: at step 5, length 9.6
    // gives 10 / 5 = 2 and 9.4 gives 9 / 5 = 1. The step must be at least 1.
    return (int64_t)(length + 0.5) / step;
}

/* ---- Resampling ------------------------------------------------------------------------------ */

/* The points the emission makes at the given step: the pieces of every edge of every run (one for
 * an edge cut into fewer than two), plus the final vertex of an open contour. */
static int64_t emitted_count(contour_resampler_t *resampler, int32_t step)
{
    int64_t count = resampler->closed ? 0 : 1;
    for (int32_t r = 0; r < resampler->run_count; r++) {
        walk_begin(resampler, &resampler->runs[r]);
        while (walk_step(resampler)) {
            const int64_t pieces = edge_pieces(walk_edge_length(resampler), step);
            count += pieces >= 2 ? pieces : 1;
        }
    }
    return count;
}

// A target of 0 or less means no target and yields most: with most 500, target 0 gives 500 and
// target 200 gives 200.
int32_t resample_target_at_most(int32_t target, int32_t most)
{
    return target > 0 && target < most ? target : most;
}

int contour_resample(contour_resampler_t *resampler)
{
    assert(resampler->filter != NULL);
    // An open contour with target 1 would make the divisor target - 1 zero further down.
    if (resampler->step < 1 || (!resampler->closed && resampler->target == 1))
        return 0;
    polygon_t *copy = &resampler->copy;
    if (!polygon_copy(copy, resampler->input)) {
        copy->count = 0;
        return 0;
    }
    // The filter may remove vertices, so runs and source entries index the filtered copy, not the
    // input.
    contour_filter_vertices(copy, resampler->filter, resampler->closed,
                            resampler->filter_threshold, 0, resampler->filter_angle);
    if (!resample_split_runs(resampler) || resampler->run_count == 0)
        return 0;

    /* Count, then enlarge the step once so that the result has about the target count. */
    int64_t needed = 0;
    double total = 0;
    resampler->length_count = 0;
    for (int32_t r = 0; r < resampler->run_count; r++) {
        walk_begin(resampler, &resampler->runs[r]);
        while (walk_step(resampler)) {
            const double length = walk_edge_length(resampler);
            const int64_t pieces = edge_pieces(length, resampler->step);
            needed += pieces >= 2 ? pieces : 1;
            if (!array_reserve_doubling((void **)&resampler->lengths, &resampler->length_capacity,
                               resampler->length_count + 1, sizeof(double)))
                return 0;
            resampler->lengths[resampler->length_count++] = length;
            total += length;
        }
    }
    int32_t step = resampler->step;
    if (resampler->target > 0 && resampler->target < needed) {
        const int32_t divisor = resampler->closed ? resampler->target : resampler->target - 1;
        // With total length 1000 and target 10, a closed contour gets step 100 and an open one
        // 1000 / 9, cut to 111, as its last vertex takes one point. The target is not a strict
        // limit, because each edge yields at least one point.
        const double enlarged = total / divisor;
        step = enlarged >= 2147483647.0 ? INT32_MAX : (int32_t)enlarged;
        if (step < 1)
            step = 1;
    }
    const int64_t count = emitted_count(resampler, step);
    if (count > RESAMPLE_MAX_POINTS)
        return 0;
    if (!polygon_reserve(&resampler->result, (int32_t)count, 0) ||
        !array_reserve_doubling((void **)&resampler->source, &resampler->source_capacity, (int32_t)count,
                       sizeof(int32_t)) ||
        !array_reserve_doubling((void **)&resampler->edge_starts, &resampler->edge_start_capacity,
                       resampler->length_count + 1, sizeof(int32_t)))
        return 0;
    // The step in use is written back, so a later call starts from it unless the caller sets it
    // again.
    resampler->step = step;

    /* Emit. */
    polygon_t *result = &resampler->result;
    result->count = 0;
    resampler->edge_start_count = 0;
    int32_t edge = 0;
    for (int32_t r = 0; r < resampler->run_count; r++) {
        resample_run_t *run = &resampler->runs[r];
        run->first = result->count;
        walk_begin(resampler, run);
        while (walk_step(resampler)) {
            const int32_t s = resampler->walk_point;
            const point_t a = copy->points[s], b = copy->points[resampler->walk_next];
            const double length = resampler->lengths[edge];
            const int64_t pieces = edge_pieces(length, step);
            resampler->edge_starts[resampler->edge_start_count++] = result->count;
            resampler->source[result->count] = s;
            result->points[result->count++] = a;
            if (pieces > 1) {
                // The full length has been read by now; the entry then holds the spacing of the
                // pieces. Length 10 at step 3 gives 3 pieces of 3.33, with points added at 1/3 and
                // 2/3. The edge's end is left to the next edge.
                resampler->lengths[edge] = length / (double)pieces;
                for (int64_t k = 1; k < pieces; k++) {
                    resampler->source[result->count] = s;
                    result->points[result->count++] =
                        point_lerp(a, (double)k / (double)pieces, b);
                }
            }
            edge++;
        }
        // Indexes the point shared with the next run, or the final vertex of an open contour,
        // appended below.
        run->end = result->count;
    }
    if (resampler->closed) {
        // The last run of a closed contour ends on the first point of the result, so its end wraps
        // to 0.
        resampler->runs[resampler->run_count - 1].end = 0;
    } else {
        const int32_t last = resampler->runs[resampler->run_count - 1].to;
        resampler->edge_starts[resampler->edge_start_count++] = result->count;
        resampler->source[result->count] = last;
        result->points[result->count++] = copy->points[last];
    }
    assert(result->count == count);
    // Every vertex of the copy is also in the result and added points lie on its edges, so the box
    // carries over.
    result->min_x = copy->min_x;
    result->min_y = copy->min_y;
    result->max_x = copy->max_x;
    result->max_y = copy->max_y;
    return 1;
}
