/*
 * Simplifies a closed contour piece by piece instead of as a whole. The contour is resampled into
 * a working copy, line fits on both sides of its vertices find the corners, and the copy is cut at
 * corners, long edges and a length limit. Each short piece is simplified as an open polyline, its
 * ends may then be adjusted, and the pieces are joined and repaired into the simplifier's result.
 * outline_rebuild runs these steps in order; they share one resampler and one simplifier, so what
 * a later step needs is copied before the pieces reuse them. Piece k and outline k belong together
 * throughout.
 */
#include "outline_rebuilder.h"

#include "contour_fixer.h"
#include "contour_offset.h"
#include "contour_resample.h"
#include "polygon.h"
#include "segment_predicates.h"
#include "vertex_filters.h"

#include <assert.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

/* The working contour is resampled at this step; the request's step sets the pieces. */
#define REBUILD_WORKING_STEP 1000
/* The close-vertex filter and the straight-vertex angle of the pieces' own resampling. */
#define REBUILD_PIECE_FILTER_THRESHOLD 10000
#define REBUILD_PIECE_FILTER_ANGLE 0.000174532925199
#define REBUILD_BISECTION_WIDTH 0.001
#define REBUILD_SPLIT_SLACK 0.001

static const double rebuild_pi = 3.14159265358979323846;

/* ---- Records --------------------------------------------------------------------------------- */

static int reserve(void *items, int32_t *capacity, int32_t n, size_t size)
{
    // items is the address of the buffer pointer, such as &rb->steps, not the buffer. The void *
    // parameter accepts either without complaint, so the compiler will not catch a missing &.
    return array_reserve_doubling((void **)items, capacity, n, size);
}

int corner_detector_init(corner_detector_t *detector)
{
    memset(detector, 0, sizeof(*detector));
    detector->window = CORNER_WINDOW;
    detector->closed = 1;
    // 210 degrees. corner_angle_at gives 180 degrees for a straight run and more the sharper the
    // bend, so a corner needs a bend of at least 30 degrees.
    detector->threshold = rebuild_pi + rebuild_pi / 6.0;
    detector->fit_iterations = CORNER_FIT_ITERATIONS;
    return reserve(&detector->vertices, &detector->vertex_capacity, 256, sizeof(corner_vertex_t));
}

void corner_detector_free(corner_detector_t *detector)
{
    // Only the vertices belong to the detector. Its contour, listed and steps point into buffers
    // of the rebuilder (see rebuild_take_working), which frees them itself.
    free(detector->vertices);
    memset(detector, 0, sizeof(*detector));
}

int outline_rebuilder_init(outline_rebuilder_t *rb)
{
    // Zero-filling first means that, when a later step of the chain fails, the buffers not yet
    // reached are NULL and outline_rebuilder_free can still release the rest.
    memset(rb, 0, sizeof(*rb));
    rb->scale = 1000;
    return contour_simplifier_init(&rb->simplifier) && polygon_reserve(&rb->scratch, 128, 0) &&
           polygon_reserve(&rb->second, 128, 0) &&
           reserve(&rb->sources, &rb->source_capacity, 256, sizeof(int32_t)) &&
           reserve(&rb->steps, &rb->step_capacity, 256, sizeof(double)) &&
           reserve(&rb->listed, &rb->listed_capacity, 256, sizeof(int32_t)) &&
           reserve(&rb->pieces, &rb->piece_capacity, 32, sizeof(rebuild_piece_t)) &&
           corner_detector_init(&rb->detector);
}

void outline_rebuilder_free(outline_rebuilder_t *rb)
{
    contour_simplifier_free(&rb->simplifier);
    polygon_free(&rb->scratch);
    polygon_free(&rb->second);
    polygon_free(&rb->working);
    free(rb->sources);
    free(rb->steps);
    free(rb->listed);
    free(rb->pieces);
    corner_detector_free(&rb->detector);
    polygon_list_free(&rb->outlines);
    memset(rb, 0, sizeof(*rb));
}

/* ---- Corners --------------------------------------------------------------------------------- */

double line_fit_run(corner_detector_t *detector, int32_t count)
{
    // Fits x and y separately as linear functions of a parameter t by least squares, then replaces
    // each t by the point's projection on the fitted line and fits again, for the set number of
    // rounds. The caller must have filled the t values; they are overwritten. The line is left in
    // the fitter, relative to the last window point, and the result is the largest distance of a
    // point from it. DBL_MAX means that no line could be fitted.
    line_fitter_t *f = &detector->fitter;
    corner_window_point_t *w = detector->points;
    if (count < 2 || count > CORNER_WINDOW)
        return DBL_MAX;
    /* Coordinates relative to the window's vertex keep the sums small. */
    const point_t origin = w[count - 1].point;
    const double n = (double)count;
    double ax = 0, ay = 0, ux = 0, uy = 0;
    const int32_t rounds = detector->fit_iterations > 0 ? detector->fit_iterations : 1;
    for (int32_t round = 0; round < rounds; round++) {
        f->sum_t = f->sum_tt = f->sum_x = f->sum_y = f->sum_tx = f->sum_ty = 0;
        for (int32_t i = 0; i < count; i++) {
            const double x = (double)w[i].point.x - origin.x, y = (double)w[i].point.y - origin.y;
            const double t = w[i].t;
            f->sum_t += t;
            f->sum_tt += t * t;
            f->sum_x += x;
            f->sum_y += y;
            f->sum_tx += t * x;
            f->sum_ty += t * y;
        }
        // Zero when all parameters are equal, in which case no slope exists. Two points at t = 0
        // and t = 1 give 2 x 1 - 1 x 1 = 1.
        const double det = n * f->sum_tt - f->sum_t * f->sum_t;
        if (fabs(det) < 0.001)
            return DBL_MAX;
        const double bx = (n * f->sum_tx - f->sum_t * f->sum_x) / det;
        const double by = (n * f->sum_ty - f->sum_t * f->sum_y) / det;
        ax = (f->sum_x - bx * f->sum_t) / n;
        ay = (f->sum_y - by * f->sum_t) / n;
        const double length = sqrt(bx * bx + by * by);
        if (!(length > 0) || !isfinite(length))
            return DBL_MAX;
        ux = bx / length;
        uy = by / length;
        f->t_min = DBL_MAX;
        f->t_max = -DBL_MAX;
        for (int32_t i = 0; i < count; i++) {
            const double x = (double)w[i].point.x - origin.x, y = (double)w[i].point.y - origin.y;
            // The projection is a distance, so it is divided by the distance covered per unit of
            // t. For points 10 apart with t 0 and 1, length is 10 and the projections 0 and 10
            // become 0 and 1 again, which keeps the 0.001 limit on det meaningful in the next
            // round.
            w[i].t = ((x - ax) * ux + (y - ay) * uy) / length;
            f->t_min = w[i].t < f->t_min ? w[i].t : f->t_min;
            f->t_max = w[i].t > f->t_max ? w[i].t : f->t_max;
        }
    }
    f->origin_x = ax;
    f->origin_y = ay;
    f->direction_x = ux;
    f->direction_y = uy;
    double worst = 0;
    for (int32_t i = 0; i < count; i++) {
        const double x = (double)w[i].point.x - origin.x, y = (double)w[i].point.y - origin.y;
        // The cross product with a unit direction is the perpendicular distance, so the scatter is
        // in coordinate units and does not depend on t.
        const double d = fabs((x - ax) * uy - (y - ay) * ux);
        worst = d > worst ? d : worst;
    }
    return worst;
}

/* Fills the window with the points from the far end to v (backward: v - 14 .. v; forward:
 * v + 14 .. v), each with the length to the next one, and the parameters as normalised
 * cumulative lengths; then fits. Answers the fit's scatter and the unit direction. */
static double window_fit(corner_detector_t *d, int32_t v, int forward, double *ux, double *uy)
{
    const int32_t n = d->contour->count, w = d->window;
    double total = 0;
    for (int32_t i = 0; i < w; i++) {
        const int32_t offset = forward ? w - 1 - i : i - (w - 1);
        // offset is negative on the backward side; adding n after the remainder keeps the sum from
        // going below zero, so the window can run across vertex 0.
        const int32_t index = (int32_t)(((int64_t)v + offset % n + n) % n);
        corner_window_point_t *p = &d->points[i];
        p->point = d->contour->points[index];
        /* The step towards v: from index to index + 1 backward, from index - 1 to index forward. */
        const int32_t step_index = forward ? (index + n - 1) % n : index;
        p->step = i + 1 < w ? d->steps[step_index] : 0;
        p->t = total;
        total += p->step;
    }
    // All window points coincide, so the lengths cannot be normalised and there is no direction.
    // The outputs stay unset; the caller sees a scatter above its limit and does not read them.
    if (!(total > 0))
        return DBL_MAX;
    for (int32_t i = 0; i < w; i++)
        d->points[i].t /= total;
    const double scatter = line_fit_run(d, w);
    *ux = d->fitter.direction_x;
    *uy = d->fitter.direction_y;
    return scatter;
}

// Measures the bend at v from two line fits, one over the points before it and one over the points
// after it. A side that is not straight enough makes the vertex count as straight, so a rounded
// bend does not become a corner. The angle tells how sharp the bend is, not to which side it
// turns.
double corner_angle_at(corner_detector_t *detector, int32_t v)
{
    double bx = 0, by = 0, fx = 0, fy = 0;
    if (window_fit(detector, v, 0, &bx, &by) > CORNER_MAX_SCATTER)
        return rebuild_pi;
    if (window_fit(detector, v, 1, &fx, &fy) > CORNER_MAX_SCATTER)
        return rebuild_pi;
    const double dot = bx * fx + by * fy;
    /* Both directions point at v: opposite directions are a straight run, equal ones a full
     * reversal, the sharpest corner there is. */
    if (dot > 1.0 || fabs(dot - 1.0) <= 0.00001)
        return 2.0 * rebuild_pi;
    if (dot < -1.0 || fabs(dot + 1.0) <= 0.00001)
        return rebuild_pi;
    // Perpendicular directions have dot 0 and give 360 - 90 = 270 degrees, well above the 210 of
    // the threshold. The returns above also keep acos within its domain when rounding pushes dot
    // past 1 or -1.
    return 2.0 * rebuild_pi - acos(dot);
}

int corner_detector_angles(corner_detector_t *detector)
{
    const int32_t n = detector->contour->count;
    int32_t wanted = 2;
    // Asks for the smallest power of two above n: 256 vertices ask for 512 records.
    while (wanted <= n)
        wanted *= 2;
    if (!reserve(&detector->vertices, &detector->vertex_capacity, wanted,
                 sizeof(corner_vertex_t)))
        return 0;
    // Every vertex starts as straight, below the threshold. Only the listed ones, the resampler's
    // edge starts, are measured, so no other vertex can become a corner.
    for (int32_t v = 0; v < n; v++) {
        detector->vertices[v].angle = rebuild_pi;
        detector->vertices[v].corner = 0;
    }
    // On a smaller contour the windows on the two sides of a vertex would run into each other, so
    // all angles stay straight and no corner is marked.
    if (n < 2 * detector->window + 1)
        return 1;
    for (int32_t k = 0; k < detector->listed_count; k++) {
        const int32_t v = detector->listed[k];
        if (v >= 0 && v < n)
            detector->vertices[v].angle = corner_angle_at(detector, v);
    }
    return 1;
}

/* Strictly larger than every other vertex within the window on either side. */
static int corner_is_local_max(const corner_detector_t *d, int32_t v)
{
    const int32_t n = d->contour->count;
    const double angle = d->vertices[v].angle;
    // An equal angle within the window also disqualifies, so of two equally sharp neighbours
    // neither is marked. The tests against v itself matter on contours short enough for j to come
    // round to it.
    for (int32_t j = 1; j <= d->window; j++) {
        const int32_t after = (v + j) % n, before = ((v - j) % n + n) % n;
        if ((after != v && d->vertices[after].angle >= angle) ||
            (before != v && d->vertices[before].angle >= angle))
            return 0;
    }
    return 1;
}

// Needs the angles of all vertices from corner_detector_angles first, because each vertex is
// compared with its neighbours and not only with the threshold.
void corner_detector_mark(corner_detector_t *detector)
{
    const int32_t n = detector->contour->count;
    for (int32_t v = 0; v < n; v++)
        detector->vertices[v].corner =
            detector->vertices[v].angle >= detector->threshold && corner_is_local_max(detector, v);
}

/* ---- Pieces ---------------------------------------------------------------------------------- */

int32_t rebuild_piece_split_count(double length, int32_t unit)
{
    // The negated comparison also catches a NaN length. A unit of 0, which outline_rebuild sets
    // when the requested product is zero or negative, means that stretches are not cut by length.
    if (unit < 1 || !(length >= 0))
        return 1;
    const double rounded = length + 0.5;
    if (rounded >= (double)INT32_MAX * (double)unit)
        return INT32_MAX;
    // With unit 1000, a length of 999 gives 1 piece, 1000 gives 2 and 2500 gives 3. The check
    // above keeps the quotient within 32 bits.
    return (int32_t)((int64_t)rounded / unit + 1);
}

/* Edges of a piece: from `from` to `to` going forward, all round when they are equal. */
static int32_t piece_edges(const outline_rebuilder_t *rb, const rebuild_piece_t *piece)
{
    const int32_t n = rb->working.count;
    const int32_t edges = ((piece->to - piece->from) % n + n) % n;
    return edges == 0 ? n : edges;
}

static int32_t wrap(const outline_rebuilder_t *rb, int64_t i)
{
    // The second remainder brings negative indices into range: with n = 5, -1 becomes 4. The index
    // is 64-bit so that callers can add a count to a start without overflow. The working contour
    // must not be empty.
    const int64_t n = rb->working.count;
    return (int32_t)(((i % n) + n) % n);
}

static double piece_length(const outline_rebuilder_t *rb, const rebuild_piece_t *piece)
{
    const int32_t edges = piece_edges(rb, piece);
    double length = 0;
    // steps[i] is the distance from point i to the next one, so each edge is counted at the point
    // where it starts.
    for (int32_t k = 0; k < edges; k++)
        length += rb->steps[wrap(rb, (int64_t)piece->from + k)];
    return length;
}

static int piece_push(outline_rebuilder_t *rb, int32_t from, int32_t to, int32_t is_long)
{
    if (!reserve(&rb->pieces, &rb->piece_capacity, rb->piece_count + 1, sizeof(rebuild_piece_t)))
        return 0;
    rebuild_piece_t *piece = &rb->pieces[rb->piece_count++];
    piece->from = from;
    piece->to = to;
    piece->is_long = is_long;
    // Set later by rebuild_sharpen_corners, once the joint at this piece's first point has been
    // given its final position.
    piece->fixed = 0;
    return 1;
}

/* Appends the stretch from..to cut into rebuild_piece_split_count pieces of about equal length:
 * a cut is made at the first point where the length walked since the last cut reaches the
 * target (within 0.001). */
static int rebuild_split_piece(outline_rebuilder_t *rb, int32_t from, int32_t to)
{
    rebuild_piece_t whole = {from, to, 0, 0};
    const double length = piece_length(rb, &whole);
    const int32_t count = rebuild_piece_split_count(length, rb->unit);
    if (count <= 1)
        return piece_push(rb, from, to, 0);
    const double target = length / count;
    const int32_t edges = piece_edges(rb, &whole);
    int32_t start = from, cuts = 0;
    double walked = 0;
    // Stopping one edge early leaves at least one edge for the last piece, which takes whatever
    // remains. Five steps of 1000 with unit 2000 give count 3 and target 1666.7: the cuts fall
    // after 2000 and 4000, and the last piece is 1000 long.
    for (int32_t k = 0; k < edges - 1 && cuts < count - 1; k++) {
        walked += rb->steps[wrap(rb, (int64_t)from + k)];
        // The slack lets a sum of steps that should equal the target, but falls short by rounding,
        // still make the cut at that point and not one step later.
        if (walked > target - REBUILD_SPLIT_SLACK) {
            const int32_t cut = wrap(rb, (int64_t)from + k + 1);
            if (!piece_push(rb, start, cut, 0))
                return 0;
            start = cut;
            walked = 0;
            cuts++;
        }
    }
    return piece_push(rb, start, to, 0);
}

// Turns the resampler's runs into pieces in outline order: a long run becomes one piece, a short
// run is divided at its corners and then by length. It reads the runs from the resampler itself,
// so it must be called before the pieces are resampled.
int rebuild_make_pieces(outline_rebuilder_t *rb, const contour_resampler_t *resampler)
{
    const int32_t n = rb->working.count;
    const corner_vertex_t *corners = rb->detector.vertices;
    rb->piece_count = 0;
    if (n < 2)
        return 1;
    /* First the stretches between corners and long edges; they are split once the stretch
     * round vertex 0 is known, so that a stretch merged across it is split as a whole. */
    rebuild_piece_t *stretches = NULL;
    int32_t stretch_count = 0, stretch_capacity = 0;
    int ok = 1;
    for (int32_t r = 0; r < resampler->run_count && ok; r++) {
        const resample_run_t *run = &resampler->runs[r];
        const int32_t first = wrap(rb, run->first), end = wrap(rb, run->end);
        if (run->is_long) {
            ok = reserve(&stretches, &stretch_capacity, stretch_count + 1, sizeof(rebuild_piece_t));
            if (ok)
                stretches[stretch_count++] = (rebuild_piece_t){first, end, 1, 0};
            continue;
        }
        int32_t start = first;
        // Looks at the points strictly inside the run, since its ends are boundaries anyway. When
        // the run goes all round, first equals end and the walk stops on coming back to it; guard
        // bounds the walk to n steps.
        for (int32_t i = wrap(rb, (int64_t)first + 1), guard = 0; i != end && guard < n;
             i = wrap(rb, (int64_t)i + 1), guard++) {
            if (!corners[i].corner)
                continue;
            ok = reserve(&stretches, &stretch_capacity, stretch_count + 1, sizeof(rebuild_piece_t));
            if (!ok)
                break;
            stretches[stretch_count++] = (rebuild_piece_t){start, i, 0, 0};
            start = i;
        }
        if (ok)
            ok = reserve(&stretches, &stretch_capacity, stretch_count + 1, sizeof(rebuild_piece_t));
        if (ok)
            stretches[stretch_count++] = (rebuild_piece_t){start, end, 0, 0};
    }
    // If vertex 0 is no corner and has short stretches on both sides, the cut there exists only
    // because the contour starts there. With 100 points, stretches 80..0 and 0..40 become one,
    // 80..40, kept in the first slot.
    if (ok && stretch_count >= 2) {
        rebuild_piece_t *head = &stretches[0], *tail = &stretches[stretch_count - 1];
        if (!head->is_long && !tail->is_long && !corners[tail->to].corner &&
            tail->to == head->from) {
            head->from = tail->from;
            stretch_count--;
        }
    }
    for (int32_t k = 0; k < stretch_count && ok; k++) {
        const rebuild_piece_t *s = &stretches[k];
        ok = s->is_long ? piece_push(rb, s->from, s->to, 1) : rebuild_split_piece(rb, s->from, s->to);
    }
    // Reached on success and on failure alike, as the loops end through ok and do not return; the
    // temporary list is released here in both cases.
    free(stretches);
    return ok;
}

/* The piece's source vertices into the scratch polygon: its first point, every point that starts
 * a new source edge, its last point. */
static int rebuild_piece_points(outline_rebuilder_t *rb, const rebuild_piece_t *piece)
{
    polygon_t *scratch = &rb->scratch;
    const point_t *w = rb->working.points;
    const int32_t edges = piece_edges(rb, piece);
    // The scratch polygon is reused for each piece. It ends up with at least two points, and for a
    // piece that goes all round the first and last are the same point.
    scratch->count = 0;
    point_t *slot = polygon_push_point(scratch);
    if (slot == NULL)
        return 0;
    *slot = w[piece->from];
    for (int32_t k = 1; k < edges; k++) {
        const int32_t i = wrap(rb, (int64_t)piece->from + k);
        // Points with the same source as the one before were only inserted along a source edge, so
        // they are left out and the piece gets its original vertices back.
        if (rb->sources[i] == rb->sources[wrap(rb, (int64_t)i - 1)])
            continue;
        if ((slot = polygon_push_point(scratch)) == NULL)
            return 0;
        *slot = w[i];
    }
    if ((slot = polygon_push_point(scratch)) == NULL)
        return 0;
    *slot = w[piece->to];
    polygon_update_box(scratch);
    return 1;
}

int rebuild_offset_piece(contour_offsetter_t *offsetter, const polygon_t *polygon, int32_t closed,
                         int32_t distance)
{
    // A joint may reach 1.25 times the offset distance, and the limit is kept squared: distance
    // 800 gives a reach of 1000 and a limit of 1000000.
    const int64_t reach = (int64_t)(1.25 * (double)distance);
    offsetter->closed = closed;
    offsetter->distance = distance;
    offsetter->mitre_limit = reach * reach;
    if (!contour_offsetter_load(polygon, offsetter)) {
        // Clears the result so that the points of an earlier piece are not taken for this one's.
        offsetter->result.count = 0;
        return 0;
    }
    contour_offsetter_offset_edges(offsetter);
    contour_offsetter_join_edges(offsetter);
    offsetter->done = 1;
    return contour_offsetter_repair(offsetter);
}

/* The outline of one short piece: its source vertices, offset when asked, resampled as an open
 * polyline and simplified open. */
static int simplify_one_piece(outline_rebuilder_t *rb, const simplify_request_t *request,
                              const rebuild_piece_t *piece, polygon_t *outline)
{
    contour_simplifier_t *s = &rb->simplifier;
    if (!rebuild_piece_points(rb, piece))
        return 0;
    if (rb->scratch.count == 2)
        return polygon_copy(outline, &rb->scratch);
    const polygon_t *polyline = &rb->scratch;
    double convex = rb->convex;
    // The simplifier is shared by all pieces, so the settings of the previous piece are reset
    // before this one chooses its own.
    s->side_map_on = 0;
    s->reference = NULL;
    // When offsetting fails or leaves fewer than two points, the piece goes on with its plain
    // source points and the unchanged tolerance. Otherwise the convex tolerance grows by the
    // offset distance: convex 300 and concave 100 give 400.
    if (rb->offset_pieces && s->offsetter != NULL &&
        rebuild_offset_piece(s->offsetter, &rb->scratch, 0, rb->concave) &&
        s->offsetter->result.count >= 2) {
        polyline = &s->offsetter->result;
        s->side_map_on = 1;
        s->reference = &rb->scratch;
        convex += rb->concave;
    }
    s->no_resampling = 1;
    s->area_check = 0;
    contour_resampler_t *resampler = s->resampler;
    if (resampler != NULL && request->resample_step >= 1) {
        // This overwrites the result of the resampler that produced the working contour, which is
        // why rebuild_take_working made copies. If resampling fails, no_resampling stays 1 and the
        // polyline is simplified as it is.
        resampler->input = polyline;
        resampler->closed = 0;
        resampler->step = request->resample_step;
        resampler->target = -1;
        resampler->run_threshold = -1;
        resampler->filter_threshold = REBUILD_PIECE_FILTER_THRESHOLD;
        resampler->filter_angle = REBUILD_PIECE_FILTER_ANGLE;
        if (contour_resample(resampler)) {
            polyline = &resampler->result;
            s->no_resampling = 0;
        }
    }
    contour_simplify_run(0, s, polyline, convex, rb->concave);
    // reference points at the scratch polygon, which the next piece refills, so it is dropped as
    // soon as the run is over.
    s->side_map_on = 0;
    s->reference = NULL;
    // A result with fewer than two points cannot link the neighbouring pieces, so the source
    // points, without offset, are used instead.
    if (s->result.count < 2)
        return polygon_copy(outline, &rb->scratch);
    return polygon_copy(outline, &s->result);
}

static int rebuild_simplify_pieces(outline_rebuilder_t *rb, const simplify_request_t *request)
{
    if (!polygon_list_resize(rb->piece_count, &rb->outlines))
        return 0;
    for (int32_t k = 0; k < rb->piece_count; k++) {
        const rebuild_piece_t *piece = &rb->pieces[k];
        polygon_t *outline = &rb->outlines.items[k];
        // A long edge is already as simple as it can be: its two end points are taken over
        // exactly.
        if (piece->is_long) {
            const point_t ends[2] = {rb->working.points[piece->from], rb->working.points[piece->to]};
            if (!polygon_set_points(outline, 2, ends))
                return 0;
        } else if (!simplify_one_piece(rb, request, piece, outline)) {
            return 0;
        }
    }
    return 1;
}

/* ---- Piece ends ------------------------------------------------------------------------------ */

/* The edge of the piece's stretch of the working contour nearest to p, as an edge count from the
 * piece's start (a later edge wins a tie). */
static int32_t piece_nearest_edge(const outline_rebuilder_t *rb, const rebuild_piece_t *piece,
                                  point_t p)
{
    const int32_t n = rb->working.count, edges = piece_edges(rb, piece);
    // A piece may run past vertex 0, so last can exceed n - 1 and the search is made in two runs.
    // With n = 100, a piece from 80 to 20 has 40 edges and last = 119: edges 80..99 are searched,
    // then 0..19. Edge 5 of the second run is reported as 5 + 100 - 80 = 25.
    const int32_t last = piece->from + edges - 1;
    int32_t best = 0, index = 0;
    int64_t best_d = INT64_MAX;
    point_t q;
    if (contour_run_nearest_point(&rb->working, piece->from, last < n ? last : n - 1, 1, p, &index,
                                  &q)) {
        best_d = point_distance2(p, q);
        best = index - piece->from;
    }
    if (last >= n &&
        contour_run_nearest_point(&rb->working, 0, last - n, 1, p, &index, &q) &&
        point_distance2(p, q) <= best_d)
        best = index + n - piece->from;
    return best;
}

/* Whether every source point between the piece's end and the source point nearest to the
 * candidate that lies outside the new end segment (left of it, in the outline's direction)
 * stays within the convex tolerance of it. at_start selects the piece's first end. */
static int rebuild_end_within_tolerance(const outline_rebuilder_t *rb,
                                        const rebuild_piece_t *piece, int at_start, point_t end,
                                        point_t candidate)
{
    // a and b are ordered along the outline at either end, so that left of the segment means the
    // same side in both cases.
    const point_t a = at_start ? end : candidate, b = at_start ? candidate : end;
    const int32_t edges = piece_edges(rb, piece);
    const int32_t nearest = piece_nearest_edge(rb, piece, candidate);
    // Edge k joins points k and k + 1 of the piece. The first end therefore checks points 0 to
    // nearest, the last end points nearest + 1 to edges, which are the points the new segment
    // passes over.
    const int32_t first = at_start ? 0 : nearest + 1, last = at_start ? nearest : edges;
    const int64_t limit = (int64_t)rb->convex * rb->convex;
    const int32_t dx = geom_clamp_coord((int64_t)b.x - a.x), dy = geom_clamp_coord((int64_t)b.y - a.y);
    for (int32_t k = first; k <= last; k++) {
        const point_t p = rb->working.points[wrap(rb, (int64_t)piece->from + k)];
        if (point_turn(a, b, p) != 2)
            continue;
        if (point_segment_distance2(a, b, dx, dy, p) > limit)
            return 0;
    }
    return 1;
}

/* The largest t in [0, 1] by which the inner point next to one end of the piece's outline may
 * move towards its inner neighbour while the end segment stays within tolerance; 0 when the
 * outline turns counter-clockwise at that point. */
static double rebuild_extend_end(const outline_rebuilder_t *rb, const rebuild_piece_t *piece,
                                 const polygon_t *outline, int at_start)
{
    // The outline needs at least three points, so that the inner point has a neighbour to move
    // towards. The outline itself is not changed; the caller applies the returned t.
    const int32_t c = outline->count;
    const point_t *o = outline->points;
    const int32_t inner = at_start ? 1 : c - 2, neighbour = at_start ? 2 : c - 3;
    const point_t end = o[at_start ? 0 : c - 1];
    if (point_turn(o[inner - 1], o[inner], o[inner + 1]) == 2)
        return 0;
    // lo is the largest t tested and accepted so far, so a result above 0 has passed the tolerance
    // test. The width of 0.001 is reached after at most ten halvings, so t goes no higher than
    // 1023/1024.
    double lo = 0, hi = 1;
    for (int32_t round = 0; round < REBUILD_MAX_BISECTIONS && hi - lo > REBUILD_BISECTION_WIDTH;
         round++) {
        const double mid = 0.5 * (lo + hi);
        const point_t candidate = point_lerp(o[inner], mid, o[neighbour]);
        if (rebuild_end_within_tolerance(rb, piece, at_start, end, candidate))
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

static void rebuild_fit_piece_ends(outline_rebuilder_t *rb)
{
    const int32_t count = rb->piece_count;
    for (int32_t k = 0; k < count; k++) {
        const rebuild_piece_t *piece = &rb->pieces[k];
        polygon_t *outline = &rb->outlines.items[k];
        if (piece->is_long || outline->count <= 2)
            continue;
        // A fixed flag stands for the joint at a piece's first point, so this piece's last end is
        // governed by the flag of the next piece, cyclically.
        const int move_first = !piece->fixed;
        const int move_last = !rb->pieces[(k + 1) % count].fixed;
        point_t *o = outline->points;
        const int32_t c = outline->count;
        // With four points, each inner point is the other's neighbour. Both moves are therefore
        // worked out from the unmoved points before either is written.
        if (c == 4) {
            const double tf = move_first ? rebuild_extend_end(rb, piece, outline, 1) : 0;
            const double tl = move_last ? rebuild_extend_end(rb, piece, outline, 0) : 0;
            const point_t first = point_lerp(o[1], tf, o[2]), last = point_lerp(o[2], tl, o[1]);
            // tf is measured from o[1] and tl from o[2]. With tf = 0.7 and tl = 0.5 the first
            // point lands at 0.7 of the way and the last at 0.5, so they have passed each other:
            // 0.3 < 0.5.
            if (tf > 0 && tl > 0 && 1.0 - tf < tl) {
                /* The two moves pass each other: both inner points go to where the moved end
                 * segments meet. */
                edge_head_t a, b;
                edge_set_points(&a, o[0], first);
                edge_set_points(&b, last, o[3]);
                fraction_t t_on_b, s_on_a;
                point_t meet;
                // If the moved segments have no single crossing, the middle between the two moved
                // points is used. Either way the point is stored twice, and the copy is left to
                // the clean-up in rebuild_join_pieces.
                if (edges_cross_params(&t_on_b, &a, &b, &s_on_a) == 1)
                    edge_point_at_fraction(&s_on_a, &a, &meet);
                else
                    meet = point_lerp(first, 0.5, last);
                o[1] = o[2] = meet;
            } else {
                if (tf > 0)
                    o[1] = first;
                if (tl > 0)
                    o[2] = last;
            }
            continue;
        }
        if (move_first) {
            const double t = rebuild_extend_end(rb, piece, outline, 1);
            if (t > 0)
                o[1] = point_lerp(o[1], t, o[2]);
        }
        if (move_last) {
            const double t = rebuild_extend_end(rb, piece, outline, 0);
            if (t > 0)
                o[c - 2] = point_lerp(o[c - 2], t, o[c - 3]);
        }
    }
}

/* Where a simplified joint is notched (the pieces' inner points make a counter-clockwise turn
 * at a corner that is convex on the outline), both inner points are moved out along the
 * corner's bisector to where it meets the pieces, restoring the corner's point. */
static void rebuild_sharpen_corners(outline_rebuilder_t *rb)
{
    const int32_t count = rb->piece_count, n = rb->working.count;
    for (int32_t k = 0; k < count; k++) {
        rebuild_piece_t *piece = &rb->pieces[k];
        const int32_t before = (k + count - 1) % count;
        const rebuild_piece_t *previous = &rb->pieces[before];
        polygon_t *a = &rb->outlines.items[before], *b = &rb->outlines.items[k];
        // Each side needs four points, so that a simplified edge remains beyond the joint's own
        // edge and the inner point for the bisector to meet. The first test excludes a piece that
        // is its own neighbour.
        if (before == k || a->count <= 3 || b->count <= 3)
            continue;
        const int32_t ca = a->count;
        const int32_t v = piece->from;
        const point_t vertex = rb->working.points[v];
        // The joint is left alone if either outline turns counter-clockwise at its inner point, if
        // the working contour does so at the corner, or if the two inner points do not form a
        // notch around it.
        if (point_turn(a->points[ca - 3], a->points[ca - 2], a->points[ca - 1]) == 2 ||
            point_turn(b->points[0], b->points[1], b->points[2]) == 2 ||
            point_turn(rb->working.points[(v + n - 1) % n], vertex,
                       rb->working.points[(v + 1) % n]) == 2 ||
            point_turn(a->points[ca - 2], vertex, b->points[1]) != 2)
            continue;
        edge_head_t bisector;
        edge_set_bisector(b->points[1], a->points[ca - 2], vertex, &bisector);
        /* The edges at the joint pass through the vertex itself; the crossings sought are
         * further along. */
        int32_t index_a = 0, index_b = 0;
        point_t cross_a, cross_b;
        // The previous piece is searched backwards from the last edge before the joint's, this
        // piece forwards from the first edge after it, so both searches lead away from the corner.
        if (!contour_run_first_line_crossing(a, ca - 3, 0, -1, &bisector, &index_a, &cross_a) ||
            !contour_run_first_line_crossing(b, 1, b->count - 2, 1, &bisector, &index_b, &cross_b))
            continue;
        // Both crossings are checked before either point is written, so a joint is changed on both
        // sides or on neither.
        if (!rebuild_end_within_tolerance(rb, previous, 0, a->points[ca - 1], cross_a) ||
            !rebuild_end_within_tolerance(rb, piece, 1, b->points[0], cross_b))
            continue;
        a->points[ca - 2] = cross_a;
        b->points[1] = cross_b;
        // Tells rebuild_fit_piece_ends to leave both ends at this joint where they are, so the
        // sharpening has to run before it.
        piece->fixed = 1;
    }
}

/* ---- Joining --------------------------------------------------------------------------------- */

static int rebuild_join_pieces(outline_rebuilder_t *rb)
{
    contour_simplifier_t *s = &rb->simplifier;
    polygon_t *result = &s->result;
    // This is the same result that each piece's simplification wrote to. It can be emptied because
    // every outline was copied into rb->outlines.
    result->count = 0;
    for (int32_t k = 0; k < rb->piece_count; k++) {
        const polygon_t *outline = &rb->outlines.items[k];
        for (int32_t i = 0; i < outline->count; i++) {
            point_t *slot = polygon_push_point(result);
            if (slot == NULL)
                return 0;
            *slot = outline->points[i];
        }
    }
    if (s->fixer != NULL) {
        contour_fixer_options_t options;
        outline_fixer_options(&options, 1, 2);
        polygon_t *repaired = NULL;
        // Only a repair that reports 1 and delivers a contour replaces the joined points;
        // otherwise they go on unchanged. Only running out of memory while copying makes the join
        // fail.
        if (contour_repair_self_crossings(s->fixer, &options, result, &repaired) == 1 &&
            repaired != NULL && !polygon_copy(result, repaired))
            return 0;
    }
    /* The pieces meet at shared points, which are removed here even when the fixer found
     * nothing to repair. */
    if (s->filter != NULL && result->count > 0)
        contour_remove_degenerate(result, s->filter, 1);
    if (result->count > 0)
        polygon_update_box(result);
    return 1;
}

/* ---- The rebuild ----------------------------------------------------------------------------- */

/* Copies the resampler's result and the per-point facts the later steps need (they resample the
 * pieces with the same resampler). */
static int rebuild_take_working(outline_rebuilder_t *rb, const contour_resampler_t *resampler)
{
    const int32_t n = resampler->result.count;
    if (!polygon_copy_reserve(&rb->working, 32, &resampler->result) ||
        !reserve(&rb->sources, &rb->source_capacity, n, sizeof(int32_t)) ||
        !reserve(&rb->steps, &rb->step_capacity, n, sizeof(double)) ||
        !reserve(&rb->listed, &rb->listed_capacity, resampler->edge_start_count + 1,
                 sizeof(int32_t)))
        return 0;
    memcpy(rb->sources, resampler->source, (size_t)n * sizeof(int32_t));
    memcpy(rb->listed, resampler->edge_starts,
           (size_t)resampler->edge_start_count * sizeof(int32_t));
    // Spreads the spacing of each edge over its points: starts {0, 3}, lengths {900, 1000} and n =
    // 5 give steps 900, 900, 900, 1000, 1000. The last edge runs to the end of the contour, and an
    // edge without a length gets 0.
    for (int32_t e = 0; e < resampler->edge_start_count; e++) {
        const int32_t start = resampler->edge_starts[e];
        const int32_t end = e + 1 < resampler->edge_start_count ? resampler->edge_starts[e + 1] : n;
        const double step = e < resampler->length_count ? resampler->lengths[e] : 0;
        for (int32_t i = start; i < end && i < n; i++)
            rb->steps[i] = step;
    }
    // The detector borrows these buffers. The pointers are set after the reserves above, which may
    // have moved the storage, and have to be set anew for every contour.
    rb->detector.contour = &rb->working;
    rb->detector.closed = 1;
    rb->detector.listed = rb->listed;
    rb->detector.listed_count = resampler->edge_start_count;
    rb->detector.steps = rb->steps;
    return 1;
}

// Result 1 with the new outline in rb->simplifier.result, 0 when nothing usable came out: a
// missing input, no memory, too few points or fewer than two pieces. On 0 that result may hold
// leftovers of a single piece and must not be used.
int outline_rebuild(const simplify_request_t *request, outline_rebuilder_t *rb)
{
    contour_simplifier_t *s = &rb->simplifier;
    contour_resampler_t *resampler = s->resampler;
    if (request == NULL || request->contour == NULL || resampler == NULL || s->filter == NULL)
        return 0;
    rb->convex = request->convex_tolerance;
    rb->concave = request->concave_tolerance;
    s->closed = 1;
    s->cost_mode = request->cost_mode;
    s->keep_vertices = request->keep_vertices;
    rb->piece_length_factor = request->piece_length_factor;
    rb->resample_step = request->resample_step;
    const int64_t unit = (int64_t)request->piece_length_factor * request->resample_step;
    // The product is formed in 64 bits and clamped. A factor of 5 and a step of 2000 cut the short
    // stretches by a unit of 10000.
    rb->unit = unit > INT32_MAX ? INT32_MAX : (unit < 0 ? 0 : (int32_t)unit);
    rb->scale = 1000;
    rb->offset_pieces = request->offset_pieces;
    rb->piece_count = 0;

    resampler->input = request->contour;
    resampler->closed = 1;
    resampler->step = REBUILD_WORKING_STEP;
    resampler->target =
        resample_target_at_most(request->resample_target, REBUILD_MAX_WORKING_POINTS);
    resampler->run_threshold = request->run_threshold;
    resampler->filter_threshold = request->filter_threshold;
    resampler->filter_angle = request->filter_angle;
    if (!contour_resample(resampler) || resampler->result.count < 3)
        return 0;
    // The facts about the working contour must be copied before the corners are measured, since
    // this also gives the detector its contour, list and steps.
    if (!rebuild_take_working(rb, resampler) || !corner_detector_angles(&rb->detector))
        return 0;
    corner_detector_mark(&rb->detector);
    // A single piece has no neighbour to join, so the rebuild is given up here, before any piece
    // is simplified.
    if (!rebuild_make_pieces(rb, resampler) || rb->piece_count < 2)
        return 0;
    if (!rebuild_simplify_pieces(rb, request))
        return 0;
    // Sharpening is done only together with the end fitting. Without either, the outlines are
    // joined as the simplifier left them.
    if (request->fit_piece_ends) {
        if (request->sharpen_corners)
            rebuild_sharpen_corners(rb);
        rebuild_fit_piece_ends(rb);
    }
    if (!rebuild_join_pieces(rb))
        return 0;
    // Repair and the removal of doubled points can shrink the outline, so it is checked again that
    // enough points for a closed contour are left.
    return s->result.count >= 3;
}
