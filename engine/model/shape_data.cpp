/*
 * Queues, computes and copies the outlines and areas derived from shape variants. A request marks
 * the missing kinds pending and queues a job for each, either to copy from a sibling or to
 * compute. The compute functions share their computer's buffer, offsetter and simplifier, so one
 * computer can serve only one job at a time. Grown outlines come first: they widen the computer's
 * range of distances, which the reach area and pair data read, and pair data is built from the
 * grown ring itself. A failed computation leaves a count or area of 0, the same state as not
 * requested.
 */
#include "shape_data.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "contour_hull.h"
#include "contour_offset.h"
#include "contour_repair.h"
#include "contour_simplify.h"
#include "edge_classifier.h"
#include "edge_ring.h"
#include "hull_pockets.h"
#include "model.h"
#include "model_workers.h"
#include "orientation_key.h"
#include "outline_rebuilder.h"
#include "pair_shape.h"
#include "polygon.h"
#include "shape_variants.h"
#include "vertex_filters.h"

/* Simplification and filter settings of the data kinds. */
#define DATA_FILTER_THRESHOLD 10000
#define DATA_FILTER_ANGLE 0.000174532925199
#define GROWN_CLEAN_THRESHOLD 25000000
#define GROWN_CLEAN_ANGLE 0.08726646259971
#define SIMPLIFIED_CLEAN_THRESHOLD 1000000
#define SIMPLIFIED_CLEAN_ANGLE 0.0174532925199
/* Below this size (micrometres) the growth distance is two fifths of it. */
#define SMALL_PIECE_SIZE 50000

// Without a tuning record each word reads as 0, so the switches are off and the fixed growth
// distance is 0.
static const int32_t *tuning_words(const model_t *model)
{
    static const int32_t none[MODEL_TUNING_WORDS] = {0};
    return model != NULL && model->tuning != NULL ? model->tuning->words : none;
}

/* ---- Growth distance ------------------------------------------------------------------------ */

static double table_y(const data_table_point_t *t, int32_t n, double x)
{
    int32_t k = 0;
    // Stops at the last segment, so an x outside the table continues the slope of the nearest end
    // segment. With points at x 1, 2 and 4, x = 5 uses the segment from 2 to 4. The table needs at
    // least two points, with rising x.
    while (k + 2 < n && x >= t[k + 1].x)
        k++;
    const double slope = (t[k + 1].y - t[k].y) / (t[k + 1].x - t[k].x);
    return t[k].y + (x - t[k].x) * slope;
}

// The limits apply only while the clamp flag is set, the upper one last, so it wins if they cross.
// The distance arrives in 64 bits and is saturated to the 32-bit range in either case.
static int32_t clamp_distance(const shape_data_computer_t *c, int64_t d)
{
    if (c->clamp) {
        if (d < c->smallest_distance)
            d = c->smallest_distance;
        if (d > c->largest_distance)
            d = c->largest_distance;
    }
    return d > INT32_MAX ? INT32_MAX : (d < INT32_MIN ? INT32_MIN : (int32_t)d);
}

// Takes the fixed distance from the tuning words or grades one by convexity and size. Both are
// then multiplied by distance_factor, truncated and clamped, so a fixed distance is not exempt
// from the limits.
int32_t compute_growth_distance(const shape_data_computer_t *c, const shape_variant_t *v)
{
    const int32_t *words = tuning_words(c->model);
    int64_t d;
    if (words[TUNING_DATA_COMPUTED_DISTANCE] == 0) {
        d = words[TUNING_DATA_FIXED_DISTANCE];
    } else {
        /* The hull's area grades convexity: a convex piece has ratio 1. */
        const double reference = v->hull.reference_area > 0 ? (double)v->hull.reference_area : 1.0;
        const double r = (double)v->measures.area / reference;
        const data_table_point_t *rt = c->ratio_table;
        double factor;
        if (r < rt[0].x) {
            factor = rt[0].y;
        } else if (r < rt[3].x) {
            factor = table_y(rt, 4, r);
        } else {
            // Past the fourth table point the factor falls in a straight line to 0 at ratio 1.
            // With a last point of (0.9, 0.4), a ratio of 0.95 gives 0.2.
            factor = rt[3].y + (r - rt[3].x) * (0.0 - rt[3].y) / (1.0 - rt[3].x);
        }
        // The geometric mean of the sides stands for the size, multiplied as doubles so that it
        // cannot overflow. A piece of 40000 by 22500 has size 30000 and gets 12000. For size
        // 100000 the size table is read at 10; if that gives 1.5 and the factor is 0.2, the
        // distance is 18000.
        const double s = sqrt((double)v->measures.width * (double)v->measures.height);
        double value;
        if (s < SMALL_PIECE_SIZE)
            value = s * 2.0 / 5.0;
        else
            value = (1.0 + factor) * 10000.0 * table_y(c->size_table, 7, s / 10000.0);
        d = (int64_t)value;
    }
    d = (int64_t)((double)d * c->distance_factor);
    return clamp_distance(c, d);
}

/* ---- Requests ------------------------------------------------------------------------------- */

static int queue_data_job(model_t *model, int32_t v, int32_t kind, int32_t argument)
{
    model_job_list_t *list = model_current_jobs(model);
    model_job_t *job = job_list_push(list);
    if (job == NULL)
        return 0;
    // The job's own position in the list, taken after the push has counted it.
    job->index = list->count - 1;
    job->variant = v;
    job->size = model->variants[v].measures.perimeter;
    job->kind = kind;
    // For pair data this is the entry's position in the variant's pair list; for the other kinds
    // it is the sibling to copy from, or -1 to compute.
    job->argument = argument;
    return 1;
}

// Returns 0 for not requested, a negative value for pending and a positive one for present. The
// reach area is reduced to its sign, since a large area narrowed to 32 bits could read as 0.
static int kind_state(const shape_variant_t *v, int32_t kind)
{
    switch (kind) {
    case SHAPE_DATA_GROWN:
        return v->grown.count;
    case SHAPE_DATA_SIMPLIFIED:
        return v->simplified.count;
    default:
        return v->reach_area != 0 ? (v->reach_area < 0 ? -1 : 1) : 0;
    }
}

static void set_pending(shape_variant_t *v, int32_t kind)
{
    if (kind == SHAPE_DATA_GROWN)
        v->grown.count = -1;
    else if (kind == SHAPE_DATA_SIMPLIFIED)
        v->simplified.count = -1;
    else
        v->reach_area = -1;
}

// Finds the missing kinds, marks them pending, offers each to the siblings and queues computations
// for what is left. If kinds 1 and 4 are missing and a sibling has only the grown outline at the
// same distance, the result is a grown copy job followed by a reach job with argument -1.
int model_request_shape_data(model_t *model, int32_t vi, uint32_t kinds)
{
    shape_variant_t *v = &model->variants[vi];
    static const int32_t order[3] = {SHAPE_DATA_SIMPLIFIED, SHAPE_DATA_GROWN, SHAPE_DATA_REACH};
    int need[3];
    int any = 0;
    for (int k = 0; k < 3; k++) {
        need[k] = (kinds & (uint32_t)order[k]) != 0 && kind_state(v, order[k]) == 0;
        any |= need[k];
    }
    if (!any)
        return 1;
    // Marked before the jobs run, so that a second request in the meantime finds the kind pending
    // and does not queue it twice.
    for (int k = 0; k < 3; k++)
        if (need[k])
            set_pending(v, order[k]);
    // The distance must be settled before the sibling search, which compares it with each
    // sibling's own.
    if (need[1])
        v->grown_distance = compute_growth_distance(&model->main_worker.computer, v);
    for (int32_t s = 0; s < v->sibling_count; s++) {
        const int32_t si = v->siblings[s].variant;
        if (si < 0 || si >= model->variant_count || si == vi)
            continue;
        const shape_variant_t *sib = &model->variants[si];
        for (int k = 0; k < 3; k++) {
            // A pending sibling counts as a source too, as its state is -1 and not 0. The copy
            // must therefore run after the sibling's own job, or it finds no ring to take.
            if (!need[k] || kind_state(sib, order[k]) == 0)
                continue;
            // Outlines grown by different distances cannot stand in for each other.
            if (order[k] == SHAPE_DATA_GROWN && sib->grown_distance != v->grown_distance)
                continue;
            if (!queue_data_job(model, vi, order[k], si))
                return 0;
            // The first suitable sibling settles the kind: later siblings are not asked and no
            // computation is queued for it.
            need[k] = 0;
        }
    }
    for (int k = 0; k < 3; k++)
        if (need[k] && !queue_data_job(model, vi, order[k], -1))
            return 0;
    return 1;
}

int shape_request_pair(model_t *model, int32_t vi, int32_t a, int32_t b)
{
    if (a == 0 && b == 0)
        return 1;
    shape_variant_t *v = &model->variants[vi];
    // Amounts match in order, so (a, b) and (b, a) are separate entries.
    for (int32_t i = 0; i < v->pair_count; i++)
        if (v->pairs[i].a == a && v->pairs[i].b == b)
            return 1;
    /* The pair data grows the grown outline: it must be on its way first. */
    if (!model_request_shape_data(model, vi, SHAPE_DATA_GROWN))
        return 0;
    pair_data_entry_t *pairs =
        (pair_data_entry_t *)realloc(v->pairs, (size_t)(v->pair_count + 1) * sizeof(*pairs));
    if (pairs == NULL)
        return 0;
    // Growing the list may move its entries, so the job names its entry by position and not by
    // address.
    v->pairs = pairs;
    pair_data_entry_t *e = &pairs[v->pair_count];
    memset(e, 0, sizeof(*e));
    // Pending until compute_pair replaces it with the ring's count or 0.
    e->ring.count = -1;
    e->a = a;
    e->b = b;
    v->pair_count++;
    return queue_data_job(model, vi, SHAPE_DATA_PAIR, v->pair_count - 1);
}

/* ---- Computations --------------------------------------------------------------------------- */

static int buffer_take(shape_data_computer_t *c, const polygon_t *src)
{
    // Room is taken in steps of 32 points, so 33 points reserve 64. The buffer is kept between
    // jobs and grows only when an outline does not fit.
    const int32_t wanted = (src->count + 31) / 32 * 32;
    if (wanted > c->buffer.capacity && !polygon_reserve(&c->buffer, wanted, 0))
        return 0;
    memcpy(c->buffer.points, src->points, (size_t)src->count * sizeof(point_t));
    c->buffer.count = src->count;
    // The points were written directly, so the box still describes the previous outline until this
    // call.
    polygon_update_box(&c->buffer);
    return 1;
}

// Makes the area independent of the direction in which the outline runs.
static int64_t abs_area(const polygon_t *p)
{
    /* The area saturates for outlines that span the coordinate range; its lowest value has no
     * positive counterpart. */
    const int64_t a = polygon_signed_area(p);
    if (a == INT64_MIN)
        return INT64_MAX;
    return a < 0 ? -a : a;
}

/* Runs a simplification request: mode 2 tries the outline rebuild first. Result 1 when a
 * simplified outline was produced (in the simplifier's result). */
static int run_simplify(shape_data_computer_t *c, simplify_request_t *request)
{
    if (request->mode == 2) {
        if (outline_rebuild(request, c->rebuilder))
            return 1;
        // The request itself is changed, so the plain simplifier sees mode 1 after a rebuild that
        // gave nothing.
        request->mode = 1;
    }
    return contour_simplify(request, &c->rebuilder->simplifier);
}

// Both outline jobs use these settings and differ only in contour and mode. The request only
// points at the contour, which must stay unchanged until the simplification has run.
static void request_data(simplify_request_t *r, const polygon_t *contour, const int32_t *words,
                         int32_t mode)
{
    memset(r, 0, sizeof(*r));
    r->contour = contour;
    r->closed = 1;
    r->mode = mode;
    r->convex_tolerance = words[TUNING_DATA_CONVEX];
    r->concave_tolerance = words[TUNING_DATA_CONCAVE];
    r->keep_vertices = 0;
    r->run_threshold = -1;
    r->resample_step = words[TUNING_DATA_STEP];
    r->resample_target = words[TUNING_DATA_TARGET];
    r->filter_threshold = DATA_FILTER_THRESHOLD;
    r->filter_angle = DATA_FILTER_ANGLE;
    r->piece_length_factor = words[TUNING_DATA_REBUILD];
    r->offset_pieces = 1;
    r->fit_piece_ends = 0;
    r->sharpen_corners = 0;
    r->cost_mode = 0;
}

// Uses the model contour's outline when the given tuning word is set and the variant names a valid
// contour, and otherwise the variant's own outline.
static const polygon_t *data_source(const shape_data_computer_t *c, const shape_variant_t *v,
                                    int32_t switch_word)
{
    const model_t *model = c->model;
    if (tuning_words(model)[switch_word] != 0 && v->contour >= 0 &&
        v->contour < model->contour_count)
        return &model->contours[v->contour].outline;
    return &v->outline;
}

// Offsets the source outline by the distance fixed at request time, shortens the distance once if
// the area grew too much, then simplifies and filters the result into the ring.
static void compute_grown(shape_data_computer_t *c, shape_variant_t *v)
{
    const int32_t *words = tuning_words(c->model);
    contour_offsetter_t *off = c->offsetter;
    if (!buffer_take(c, data_source(c, v, TUNING_DATA_GROWN_SOURCE)) ||
        !contour_offset_mitred(off, &c->buffer, v->grown_distance)) {
        v->grown.count = 0;
        return;
    }
    int64_t area = abs_area(&off->result);
    const double ratio = v->measures.area > 0 ? (double)area / (double)v->measures.area : 0;
    // Only a computed distance is corrected; a fixed one stands. With a limit of 1.5, a ratio of
    // 2.0 turns 12000 into 9000 before clamping. The offset starts again from the source still
    // held in the buffer, and the new ratio is not tested again.
    if (words[TUNING_DATA_COMPUTED_DISTANCE] != 0 && c->limit_check &&
        ratio > c->area_ratio_limit) {
        v->grown_distance =
            clamp_distance(c, (int64_t)(c->area_ratio_limit / ratio * v->grown_distance));
        if (!contour_offset_mitred(off, &c->buffer, v->grown_distance)) {
            v->grown.count = 0;
            return;
        }
        area = abs_area(&off->result);
    }
    // This is the area of the offset outline before simplification, so it can differ from the area
    // of the stored ring.
    v->grown_area = area;
    simplify_request_t request;
    request_data(&request, &off->result, words, words[TUNING_DATA_GROWN_MODE]);
    run_simplify(c, &request);
    polygon_t *result = &c->rebuilder->simplifier.result;
    if (words[TUNING_DATA_CONVEXIFY] != 0)
        polygon_convexify(c->filter, result);
    contour_filter_vertices(result, c->filter, 1, GROWN_CLEAN_THRESHOLD, 0, GROWN_CLEAN_ANGLE);
    // Clears the pending mark of -1, so that the ring builder does not meet a negative count.
    v->grown.count = 0;
    if (!edge_ring_from_polygon(&v->grown, result))
        v->grown.count = 0;
    // Widens the range of distances seen so far: compute_reach grows by its upper end, and
    // compute_pair scales its amounts by the variant's place in it.
    if (v->grown_distance > c->largest_distance)
        c->largest_distance = v->grown_distance;
    if (v->grown_distance < c->smallest_distance)
        c->smallest_distance = v->grown_distance;
}

static void compute_simplified(shape_data_computer_t *c, shape_variant_t *v)
{
    const int32_t *words = tuning_words(c->model);
    const polygon_t *source = data_source(c, v, TUNING_DATA_SIMPLIFIED_SOURCE);
    simplify_request_t request;
    request_data(&request, source, words, words[TUNING_DATA_SIMPLIFIED_MODE]);
    // If simplification produces nothing, the source outline becomes the ring as it is. Only a
    // simplified result is filtered, as the source belongs to the model.
    const polygon_t *ring_source = source;
    if (run_simplify(c, &request)) {
        polygon_t *result = &c->rebuilder->simplifier.result;
        contour_filter_vertices(result, c->filter, 1, SIMPLIFIED_CLEAN_THRESHOLD, 0,
                                SIMPLIFIED_CLEAN_ANGLE);
        ring_source = result;
    }
    v->simplified.count = 0;
    if (!edge_ring_from_polygon(&v->simplified, ring_source))
        v->simplified.count = 0;
}

static void compute_reach(shape_data_computer_t *c, shape_variant_t *v)
{
    // A variant already grown by the largest distance reuses that area instead of offsetting
    // again. The largest distance is final only once the grown jobs are done, so an earlier run
    // could measure too short a reach.
    if (c->largest_distance == v->grown_distance && v->grown.count > 0) {
        v->reach_area = v->grown_area;
        return;
    }
    if (!buffer_take(c, &v->outline) ||
        !contour_offset_mitred(c->offsetter, &c->buffer, c->largest_distance)) {
        v->reach_area = 0;
        return;
    }
    v->reach_area = abs_area(&c->offsetter->result);
}

static void compute_pair(shape_data_computer_t *c, shape_variant_t *v, int32_t entry)
{
    if (entry < 0 || entry >= v->pair_count)
        return;
    pair_data_entry_t *e = &v->pairs[entry];
    double f = 1.0;
    // Scales the amounts from 1.0 at the smallest distance down to 0.75 at the largest. In a range
    // of 8000 to 12000, a distance of 10000 gives 0.875, so an amount of 4000 becomes 3500. When
    // both ends are equal the factor stays 1, which also avoids a division by zero.
    if (c->smallest_distance < c->largest_distance)
        f = 0.75 + 0.25 * (double)(c->largest_distance - v->grown_distance) /
                       (double)(c->largest_distance - c->smallest_distance);
    const int32_t x = round_half_away(f * e->a), y = round_half_away(f * e->b);
    polygon_t *buffer = &c->buffer;
    buffer->count = 0;
    // Without a finished grown ring there is nothing to grow, so the entry ends with an empty
    // ring.
    if (v->grown.count <= 0 || !polygon_reserve(buffer, v->grown.count, 32)) {
        e->ring.count = 0;
        return;
    }
    // The outline is rebuilt from the start point of each edge, so the pair data grows the
    // simplified ring and not the raw offset.
    for (int32_t i = 0; i < v->grown.count; i++)
        buffer->points[i] = v->grown.edges[i].head.start;
    buffer->count = v->grown.count;
    polygon_update_box(buffer);
    e->ring.count = 0;
    if (!contour_grow_xy(x, x, c->offsetter, buffer, y, y) ||
        !edge_ring_from_polygon(&e->ring, &c->offsetter->result)) {
        e->ring.count = 0;
        return;
    }
    // Reached only on success; otherwise the area keeps the 0 it was given when the entry was
    // made.
    e->area = abs_area(&c->offsetter->result);
}

// Reads the job's argument for pair data only. A job whose argument names a sibling has to go
// through copy_shape_data, with the computer's target, source and kind set, or its data is
// computed afresh.
void compute_shape_data(shape_data_computer_t *c, const model_job_t *job)
{
    if (job->variant < 0 || job->variant >= c->model->variant_count)
        return;
    shape_variant_t *v = &c->model->variants[job->variant];
    switch (job->kind) {
    case SHAPE_DATA_GROWN:
        compute_grown(c, v);
        break;
    case SHAPE_DATA_SIMPLIFIED:
        compute_simplified(c, v);
        break;
    case SHAPE_DATA_REACH:
        compute_reach(c, v);
        break;
    case SHAPE_DATA_PAIR:
        compute_pair(c, v, job->argument);
        break;
    default:
        break;
    }
}

// Copies the source's ring, turns it into the target's orientation and moves it onto the target's
// outline. The reach area needs only the first step, since turning or mirroring does not change an
// area.
void copy_shape_data(shape_data_computer_t *c)
{
    model_t *model = c->model;
    if (c->target < 0 || c->target >= model->variant_count || c->source < 0 ||
        c->source >= model->variant_count)
        return;
    shape_variant_t *v = &model->variants[c->target];
    const shape_variant_t *s = &model->variants[c->source];
    if (c->kind == SHAPE_DATA_REACH) {
        v->reach_area = s->reach_area;
        return;
    }
    edge_ring_t *dst = c->kind == SHAPE_DATA_GROWN ? &v->grown : &v->simplified;
    const edge_ring_t *src = c->kind == SHAPE_DATA_GROWN ? &s->grown : &s->simplified;
    // The target is normally marked pending here, and -1 must not reach the ring copy as a count.
    if (dst->count < 0)
        dst->count = 0;
    if (src->count <= 0 || !edge_ring_copy(dst, src)) {
        dst->count = 0;
        return;
    }
    if (c->kind == SHAPE_DATA_GROWN)
        v->grown_distance = s->grown_distance;
    // The key comes from the source's sibling list, so it describes the turn from source to
    // target. Without an entry the ring is only moved. Mirroring comes before rotating, and
    // swapping them would give another orientation for most angles.
    const sibling_entry_t *entry = sibling_find(s, c->target);
    if (entry != NULL) {
        orientation_transform_t t;
        transform_from_orientation_key(entry->key, &t);
        if (t.flip_x || t.flip_y)
            edge_ring_mirror(dst, &t); /* its result tells the orientation, not a failure */
        if (t.angle != 0)
            edge_ring_rotate(&t, dst);
    }
    // The turn changes the box, so it is measured again before its centre is taken.
    edge_ring_update_bbox(dst);
    // Moves the ring so that the centres of both boxes meet. With an outline box from 0 to 101
    // (centre 50) and a ring box from -30 to 70 (centre 20), x shifts by 30. The sums are made in
    // 64 bits because two large coordinates can exceed 32.
    const int64_t cx = ((int64_t)v->outline.min_x + v->outline.max_x) >> 1;
    const int64_t cy = ((int64_t)v->outline.min_y + v->outline.max_y) >> 1;
    const int64_t rx = ((int64_t)dst->min_x + dst->max_x) >> 1;
    const int64_t ry = ((int64_t)dst->min_y + dst->max_y) >> 1;
    /* A turned copy of an outline at the edge of the coordinate range can reach beyond it. */
    for (int32_t i = 0; i < dst->count; i++) {
        point_t *p = &dst->edges[i].head.start;
        p->x = geom_clamp_coord(p->x + (cx - rx));
        p->y = geom_clamp_coord(p->y + (cy - ry));
    }
    // The start points were written directly, so the ring is brought up to date once the last one
    // has moved.
    edge_ring_update(dst);
    if (c->kind == SHAPE_DATA_GROWN)
        v->grown_area = s->grown_area;
}

/* ---- Decomposition job: hull pockets and edge classes --------------------------------------- */

void shape_data_classify(shape_variant_t *v, worker_t *worker)
{
    model_t *model = worker->model;
    // Fewer hull vertices than outline vertices means that some vertex is not a hull corner, so
    // there may be pockets. The list is allocated once and reused; if that fails, the variant
    // simply goes without pockets.
    if (v->hull.indices.count < v->outline.count) {
        if (v->hull_pockets == NULL)
            v->hull_pockets = (hull_pocket_list_t *)calloc(1, sizeof(hull_pocket_list_t));
        if (v->hull_pockets != NULL) {
            hull_pocket_finder_t f = {&v->outline,
                                      v->hull.indices.items,
                                      v->hull.indices.count,
                                      (double)v->measures.area,
                                      v->measures.diameter,
                                      v->hull_pockets};
            find_hull_pockets(&f);
        }
    }
    if (model->options != NULL && model->options->option_b == 1) {
        const int32_t threshold = tuning_words(model)[TUNING_CLASSIFIER_THRESHOLD];
        worker->classifier.threshold = threshold;
        // Squared in 64 bits, as a threshold of 50000 already gives 2500000000, beyond the 32-bit
        // range.
        worker->classifier.trim_length2 = (int64_t)threshold * threshold;
        const edge_classifier_input_t in = {
            &v->outline,
            v->contour >= 0 && v->contour < model->contour_count ? &model->contours[v->contour].outline
                                                                  : NULL,
            &v->reflex, &v->hull.indices, threshold};
        // The old record is released before its pointer is overwritten, so classifying a variant
        // again does not leak it.
        edge_class_record_release(v->edge_classes);
        v->edge_classes = classify_edges(&in);
    }
}
