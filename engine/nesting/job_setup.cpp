/*
 * Works out at which rotation angles a shape's convex hull fits across the marker and, if there is
 * a repeat, within it along the marker. job_setup_prepare walks the master stencils,
 * job_shape_needs_ranges picks the shapes, and free_rotation_ranges gathers the hull and calls
 * job_hull_ranges, which sweeps two calipers round it and merges the resulting intervals. The job
 * holds the edge arrays and interval lists as scratch space that each shape overwrites. The links
 * must be set and length_value computed before a shape is handled. layout_pass_length_ok later
 * intersects the stored ranges to choose a common angle.
 */
#include "job_setup.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "group_states.h"
#include "model.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "polygon.h"
#include "run_state.h"
#include "shape_variants.h"
#include "stencil_set.h"

static const double TENTHS_PER_RADIAN = 1800.0 / M_PI;

// A failed allocation leaves capacity 0, so that the list reads as empty with no room rather than
// as having storage.
static void interval_list_reserve(interval_list_t *list, int32_t n)
{
    list->items = (interval_t *)calloc((size_t)n, sizeof(interval_t));
    list->capacity = list->items != NULL ? n : 0;
    list->count = 0;
}

job_setup_t *job_setup_create(void)
{
    job_setup_t *job = (job_setup_t *)calloc(1, sizeof(job_setup_t));
    if (job == NULL)
        return NULL;
    job->edge_capacity = 256;
    job->edge_angle = (int32_t *)calloc(256, sizeof(int32_t));
    job->edge_normal = (int32_t *)calloc(256, sizeof(int32_t));
    job->edge_angle_opposite = (int32_t *)calloc(256, sizeof(int32_t));
    job->edge_normal_opposite = (int32_t *)calloc(256, sizeof(int32_t));
    // caliper_interval puts at most three pieces in band and one in clip, so these two sizes are
    // enough for good. The range lists grow with the hull.
    interval_list_reserve(&job->band, 3);
    interval_list_reserve(&job->clip, 1);
    interval_list_reserve(&job->clipped, 4);
    interval_list_reserve(&job->width_ranges, 16);
    interval_list_reserve(&job->length_ranges, 16);
    polygon_init(&job->outline);
    // width_ranges and length_ranges are not tested, because interval_push accepts a list with
    // capacity 0 and allocates four items for it. Fields that were not allocated are NULL from
    // calloc, so job_setup_free can take a half-built job.
    if (job->edge_angle == NULL || job->edge_normal == NULL || job->edge_angle_opposite == NULL ||
        job->edge_normal_opposite == NULL || job->band.items == NULL || job->clip.items == NULL ||
        !polygon_reserve(&job->outline, 256, 256)) {
        job_setup_free(job);
        return NULL;
    }
    return job;
}

void job_setup_free(job_setup_t *job)
{
    if (job == NULL)
        return;
    free(job->edge_angle);
    free(job->edge_normal);
    free(job->edge_angle_opposite);
    free(job->edge_normal_opposite);
    interval_list_free(&job->band);
    interval_list_free(&job->clip);
    interval_list_free(&job->clipped);
    interval_list_free(&job->width_ranges);
    interval_list_free(&job->length_ranges);
    polygon_free(&job->outline);
    free(job);
}

// The job only borrows these pointers: job_setup_free does not release them, so they must outlive
// their use here. Linking again simply replaces them.
void job_setup_link(job_setup_t *job, struct manager_t *manager, model_t *model,
                    stencil_set_t *stencils, piece_classes_t *classes,
                    struct group_state_set_t *group_states)
{
    job->manager = manager;
    job->model = model;
    job->stencils = stencils;
    job->classes = classes;
    job->group_states = group_states;
}

/* ---- Edge angles ----------------------------------------------------------------------------- */

static int edge_arrays_fit(job_setup_t *job, int32_t n)
{
    // Makes room for n edges in all four arrays, which share one capacity. It doubles until n
    // fits: 300 edges take 256 to 512.
    if (n <= job->edge_capacity)
        return 1;
    int32_t capacity = job->edge_capacity > 0 ? job->edge_capacity : 256;
    while (capacity < n)
        capacity *= 2;
    int32_t **arrays[4] = {&job->edge_angle, &job->edge_normal, &job->edge_angle_opposite,
                           &job->edge_normal_opposite};
    for (int k = 0; k < 4; k++) {
        // If a later realloc fails, the arrays already moved stay valid and larger, while
        // edge_capacity keeps the old value, which still holds for all four.
        int32_t *p = (int32_t *)realloc(*arrays[k], (size_t)capacity * sizeof(int32_t));
        if (p == NULL)
            return 0;
        *arrays[k] = p;
    }
    job->edge_capacity = capacity;
    return 1;
}

/* The direction of (dx, -dy) in tenths, 0..3599. An edge within a tenth of a degree below the
 * x axis truncates to a full turn, which is the same direction as 0. */
static int32_t edge_direction(int64_t dx, int64_t dy)
{
    int32_t o;
    // atan only covers a half turn, so the signs of dx and dy choose the quadrant. For (2, 1) a is
    // 265 and the result 3335; for (-2, 1) a is -265 and the result 2065. Edges along an axis go
    // to the other branches, which also avoids dividing by zero.
    if (dx != 0 && dy != 0) {
        const int32_t a = (int32_t)(atan((double)dy / (double)dx) * TENTHS_PER_RADIAN);
        if (dx < 0)
            o = 1800 - a;
        else if (dy < 0)
            o = -a;
        else
            o = 3600 - a;
    } else if (dy == 0) {
        o = dx < 0 ? 1800 : 0;
    } else {
        o = dy > 0 ? 2700 : 900;
    }
    return o == 3600 ? 0 : o;
}

// Each field is an edge index, not a vertex index: the edge that leaves the first vertex found
// with that extreme coordinate.
typedef struct hull_starts_t {
    int32_t low_y, high_y, low_x, high_x;
} hull_starts_t;

static void edge_angles(job_setup_t *job, const polygon_t *hull, hull_starts_t *starts)
{
    const int32_t n = hull->count;
    int32_t low_y = 0, high_y = 0, low_x = 0, high_x = 0;
    for (int32_t i = 0; i < n; i++) {
        const point_t v = hull->points[i], p = hull->points[i == 0 ? n - 1 : i - 1];
        // Coordinates are widened before subtracting, since the difference of two 32-bit values
        // may not fit in 32 bits.
        const int32_t o = edge_direction((int64_t)p.x - v.x, (int64_t)p.y - v.y);
        job->edge_angle[i] = o;
        // The four arrays hold the same edge seen from four caliper sides, a quarter turn apart,
        // so that two sides can be compared on one turn scale. A direction of 3335 gives 635, 1535
        // and 2435 here.
        job->edge_normal[i] = (o + 900) % 3600;
        job->edge_angle_opposite[i] = (o + 1800) % 3600;
        job->edge_normal_opposite[i] = (o + 2700) % 3600;
        if (v.y < hull->points[low_y].y)
            low_y = i;
        if (v.y > hull->points[high_y].y)
            high_y = i;
        if (v.x < hull->points[low_x].x)
            low_x = i;
        if (v.x > hull->points[high_x].x)
            high_x = i;
    }
    // Edge i ends at vertex i, so the edge leaving the extreme vertex is the next one, wrapping to
    // 0 after the last vertex.
    starts->low_y = (low_y + 1) % n;
    starts->high_y = (high_y + 1) % n;
    starts->low_x = (low_x + 1) % n;
    starts->high_x = (high_x + 1) % n;
}

/* ---- Calipers -------------------------------------------------------------------------------- */

static int interval_push(interval_list_t *list, int32_t from, int32_t to)
{
    // Storage doubles when full. On failure the list keeps its old items and the new pair is not
    // added.
    if (list->count == list->capacity) {
        const int32_t grown = list->capacity > 0 ? list->capacity * 2 : 4;
        interval_t *p = (interval_t *)realloc(list->items, (size_t)grown * sizeof(interval_t));
        if (p == NULL)
            return 0;
        list->items = p;
        list->capacity = grown;
    }
    list->items[list->count].start = from;
    list->items[list->count].end = to;
    list->count++;
    return 1;
}

static int32_t tenths(double radians)
{
    // The cast cuts toward zero: asin(0.6) is 368.7 tenths and becomes 368.
    return (int32_t)(radians * TENTHS_PER_RADIAN);
}

/* The allowed pieces of the caliper interval [from, to] for the vertex pair r, s. */
static void caliper_interval(job_setup_t *job, point_t r, point_t s, int32_t measure,
                             int length_sweep, int32_t from, int32_t to, interval_list_t *out)
{
    const double dx = (double)s.x - r.x, dy = (double)s.y - r.y;
    const double d = sqrt(dx * dx + dy * dy);
    // Two points closer together than the measure fit at every turn. Past this test, a positive
    // measure means d is not zero and measure / d is at most 1, as asin and acos need.
    if (measure > d) {
        interval_push(out, from, to);
        return;
    }
    const int32_t E = tenths(asin(dy / d));
    int32_t C, D, K;
    double A;
    int inside;
    if (!length_sweep) {
        // D is the tilt at which a line of length d is exactly as high as the measure, and C its
        // tilt before turning. For points (0, 0) and (100, 0) and a measure of 60, C is 0, D is
        // 368 and the pair fits at 0, so K is 368 and the bands are 0..368, 1432..2168 and
        // 3232..3600.
        C = abs(E);
        D = tenths(asin(measure / d));
        A = fabs(dy);
        inside = (C < D && measure >= A) || C == D || (C > D && A >= measure);
        K = D - C;
    } else {
        // Along the length the cosine counts, so a pair gets shorter as it turns away from the x
        // axis. The same points and measure give C 0 and D 531; the pair is too long at 0, so K is
        // 531 and the bands are 531..1269 and 2331..3069.
        C = -abs(E);
        D = tenths(acos(measure / d));
        A = fabs(dx);
        inside = (C < D && measure >= A) || C == D || (C > D && A >= measure);
        /* A pair that already fits along the length at 0 fits only while its turn stays
         * within |E| - D of 0; D + |E| would admit angles at which it is too long. */
        K = inside ? abs(E) - D : D - C;
    }
    job->band.count = 0;
    if (inside) {
        // A half turn leaves the extent unchanged, so the band around 0 repeats around 1800. Its
        // part before 0 is held as the piece ending at 3600.
        interval_push(&job->band, 0, K);
        interval_push(&job->band, 1800 - K, 1800 + K);
        interval_push(&job->band, 3600 - K, 3600);
    } else {
        // Here the bands lie around the quarter turns, 900 and 2700.
        interval_push(&job->band, K, 1800 - K);
        interval_push(&job->band, 1800 + K, 3600 - K);
        interval_push(&job->band, K, K);
    }
    // The bands describe this vertex pair over a whole turn, but the calipers touch it only
    // between from and to, so only that part counts.
    job->clip.count = 0;
    interval_push(&job->clip, from, to);
    interval_lists_intersect(&job->clipped, &job->band, &job->clip);
    for (int32_t i = 0; i < job->clipped.count; i++)
        interval_push(out, job->clipped.items[i].start, job->clipped.items[i].end);
}

/* Side A reads angles_a from index a, side B angles_b from b; two rounds of the hull. */
static void caliper_sweep(job_setup_t *job, const polygon_t *hull, const int32_t *angles_a,
                          int32_t a, const int32_t *angles_b, int32_t b, int32_t measure,
                          int length_sweep, interval_list_t *out)
{
    const int32_t n = hull->count;
    out->count = 0;
    // Both sides must start at one common turn, c, which is the larger of their two first angles;
    // the side that lies behind is moved up to it.
    int32_t c = angles_a[a];
    const int32_t v = angles_b[b];
    if (v < c) {
        /* Side B moves on to the last edge before the one that reaches c; one round at most. */
        int32_t e = (b + 1) % n;
        for (int32_t k = 0; k < n && angles_b[e] < c; k++)
            e = (e + 1) % n;
        // Steps back from the edge that reached c. With c 100 and side B at 20, 60, 140, the
        // search stops at 140 and B starts on the edge at 60.
        b = e == 0 ? n - 1 : e - 1;
    } else {
        int32_t e = (a + 1) % n;
        for (int32_t k = 0; k < n && angles_a[e] < v; k++)
            e = (e + 1) % n;
        a = e == 0 ? n - 1 : e - 1;
        c = v;
    }
    int wrapped_a = 0, wrapped_b = 0;
    // Each step moves one side on by one edge, and the two sides have 2n edges together, which
    // makes one full turn.
    for (int32_t step = 0; step < 2 * n; step++) {
        const int32_t na = angles_a[(a + 1) % n], nb = angles_b[(b + 1) % n];
        // A side that has passed 3600 counts on from there, so the order of events holds: a
        // wrapped 100 becomes 3700 and comes after the other side's 3500.
        const int32_t va = na + (wrapped_a ? 3600 : 0), vb = nb + (wrapped_b ? 3600 : 0);
        // The vertices are read before a side advances, because the interval from c to l belongs
        // to the pair touched until then.
        const point_t r = hull->points[a], s = hull->points[b];
        int32_t l;
        if (va < vb) {
            l = na;
            a = (a + 1) % n;
            wrapped_a = wrapped_a || angles_a[(a + 1) % n] < l;
        } else {
            l = nb;
            b = (b + 1) % n;
            wrapped_b = wrapped_b || angles_b[(b + 1) % n] < l;
        }
        // An interval passing the full turn is split, as ranges never cross 3600: from 3500 to 100
        // gives 3500..3600 and 0..100.
        if (l < c) {
            caliper_interval(job, r, s, measure, length_sweep, c, 3600, out);
            caliper_interval(job, r, s, measure, length_sweep, 0, l, out);
        } else {
            caliper_interval(job, r, s, measure, length_sweep, c, l, out);
        }
        c = l;
    }
}

static int interval_compare(const void *x, const void *y)
{
    // Orders by start, then by end. It compares rather than subtracts, so no difference can
    // overflow.
    const interval_t *a = (const interval_t *)x, *b = (const interval_t *)y;
    if (a->start != b->start)
        return a->start < b->start ? -1 : 1;
    if (a->end != b->end)
        return a->end < b->end ? -1 : 1;
    return 0;
}

void job_hull_ranges(job_setup_t *job, const polygon_t *hull, int32_t width, int32_t length,
                     int32_t **ranges, int32_t *count)
{
    *ranges = NULL;
    *count = 0;
    // An empty hull or a failed allocation leaves the caller with NULL and 0, the same answer as
    // when no angle fits.
    if (hull->count < 1 || !edge_arrays_fit(job, hull->count))
        return;
    hull_starts_t starts;
    edge_angles(job, hull, &starts);
    caliper_sweep(job, hull, job->edge_angle, starts.low_y, job->edge_angle_opposite,
                  starts.high_y, width, 0, &job->width_ranges);
    if (length != 0) {
        caliper_sweep(job, hull, job->edge_normal_opposite, starts.low_x, job->edge_normal,
                      starts.high_x, length, 1, &job->length_ranges);
        // An angle must pass both sweeps. clipped is free for reuse here, as the sweeps only need
        // it within one caliper_interval call.
        interval_lists_intersect(&job->clipped, &job->length_ranges, &job->width_ranges);
        interval_list_copy(&job->width_ranges, &job->clipped);
    }
    interval_list_t *w = &job->width_ranges;
    if (w->count == 0)
        return;
    // The sweep starts somewhere inside the turn, so its pieces are not in angle order, and the
    // merge below only compares neighbours.
    qsort(w->items, (size_t)w->count, sizeof(interval_t), interval_compare);
    /* Pieces that touch exactly join the run before them. */
    int32_t runs = 0;
    // Merges in place; runs never exceeds i, so no unread item is overwritten. 100..200, 200..300
    // and 400..500 become 100..300 and 400..500.
    for (int32_t i = 0; i < w->count; i++) {
        if (runs > 0 && w->items[i].start == w->items[i - 1].end && i > 0)
            w->items[runs - 1].end = w->items[i].end > w->items[runs - 1].end
                                         ? w->items[i].end
                                         : w->items[runs - 1].end;
        else
            w->items[runs++] = w->items[i];
    }
    // The array passes to the caller, who releases it with free; ranges_clear does so for shapes.
    int32_t *out = (int32_t *)malloc((size_t)runs * 2 * sizeof(int32_t));
    if (out == NULL)
        return;
    for (int32_t i = 0; i < runs; i++) {
        out[2 * i] = w->items[i].start;
        out[2 * i + 1] = w->items[i].end;
    }
    *ranges = out;
    *count = runs;
}

/* ---- Shapes ---------------------------------------------------------------------------------- */

static const shape_variant_t *shape_variant_of(const job_setup_t *job, const instance_shape_t *shape)
{
    const model_t *model = job->model;
    if (model == NULL || shape->construction_count < 1)
        return NULL;
    // The first construction with flag 1 decides, or construction 0 if none has it. Its contour
    // then leads to the variant, and an index outside the model's tables gives NULL.
    const construction_record_t *record = &shape->constructions[0];
    for (int32_t i = 0; i < shape->construction_count; i++)
        if (shape->constructions[i].flag == 1) {
            record = &shape->constructions[i];
            break;
        }
    if (record->contour < 0 || record->contour >= model->contour_count)
        return NULL;
    const int32_t v = model->contours[record->contour].variant;
    if (v < 0 || v >= model->variant_count)
        return NULL;
    return &model->variants[v];
}

static void ranges_clear(instance_shape_t *shape)
{
    free(shape->ranges);
    shape->ranges = NULL;
    shape->range_count = 0;
}

void free_rotation_ranges(job_setup_t *job, instance_shape_t *shape)
{
    // Clearing first means that every early return below leaves the shape with an empty list, not
    // with ranges from an earlier call.
    ranges_clear(shape);
    const shape_variant_t *variant = shape_variant_of(job, shape);
    if (variant == NULL || job->manager == NULL)
        return;
    const index_list_t *hull = &variant->hull.indices;
    const polygon_t *outline = &variant->outline;
    if (!polygon_reserve(&job->outline, hull->count, 256))
        return;
    job->outline.count = 0;
    for (int32_t i = 0; i < hull->count; i++) {
        // The hull is stored as indices into the variant's outline; a single bad index abandons
        // the shape.
        const int32_t k = hull->items[i];
        if (k < 0 || k >= outline->count)
            return;
        job->outline.points[job->outline.count++] = outline->points[k];
    }
    // A hull has the same bounding box as the outline it encloses, so the box can be copied.
    job->outline.min_x = outline->min_x;
    job->outline.min_y = outline->min_y;
    job->outline.max_x = outline->max_x;
    job->outline.max_y = outline->max_y;
    job_hull_ranges(job, &job->outline, job->manager->params.marker_width, job->length_value,
                    &shape->ranges, &shape->range_count);
}

/* Whether the main placement context's kind state of a variant has candidates. Those states
 * do not exist before the first placement pass, so the answer is no: every free-rotation shape
 * of a master's first instance gets its ranges. */
static int variant_has_candidates(const job_setup_t *job, int32_t variant)
{
    (void)job;
    (void)variant;
    return 0;
}

int job_shape_needs_ranges(const job_setup_t *job, const instance_shape_t *shape,
                           const instance_shape_state_t *state)
{
    // Membership in a shared rotation or rotation-step group settles the answer as 1 before the
    // entries are looked at. Group ids outside the set are skipped.
    const struct group_state_set_t *groups = job->group_states;
    if (state != NULL && groups != NULL) {
        const clib_int_array_t *agreement = &state->agreement;
        for (int32_t i = 0; i < agreement->count; i++) {
            const int32_t g = agreement->items[i];
            if (g < 0 || g >= groups->count)
                continue;
            const group_state_t *s = &groups->states[g];
            if (s->shared && (s->kind == STATE_KIND_ROTATION || s->kind == STATE_KIND_ROTATION_STEP))
                return 1;
        }
    }
    // Without entries there is no fixed orientation to place, so the ranges are needed.
    if (shape->entry_count == 0)
        return 1;
    for (int32_t i = 0; i < shape->entry_count; i++) {
        const orientation_entry_t *entry = &shape->entries[i];
        if (!variant_has_candidates(job, entry->variant))
            continue;
        const variant_table_t *table = job->stencils != NULL ? job->stencils->variants : NULL;
        if (table == NULL || entry->variant < 0 || entry->variant >= table->total_used ||
            table->index == NULL)
            continue;
        const placement_variant_t *v = table->index[entry->variant];
        // One entry with candidates whose variant ends within the repeat is enough to answer 0. A
        // length_value of 0 sets no limit.
        if (v != NULL && (job->length_value == 0 || v->members.max_x <= job->length_value))
            return 0;
    }
    return 1;
}

int job_setup_prepare(job_setup_t *job)
{
    stencil_set_t *set = job->stencils;
    if (set == NULL || job->model == NULL)
        return 0;
    // Must be set before the loop, since both job_shape_needs_ranges and free_rotation_ranges read
    // it. A repeat of -1, like any other value not above 0, becomes 0, and job_hull_ranges then
    // skips the length sweep.
    job->length_value = set->type5_repeat > 0 ? set->type5_repeat : 0;
    for (int32_t s = 0; s < set->stencil_count; s++) {
        stencil_record_t *record = &set->stencils[s];
        if (record->id != record->master_id || record->instance_count < 1)
            continue;
        record_instance_t *first = &record->instances[0];
        for (int32_t k = 0; k < first->count; k++) {
            instance_shape_t *shape = &first->shapes[k];
            // Without states the shape is judged by its entries alone.
            const instance_shape_state_t *state =
                record->states != NULL && record->states[0] != NULL ? &record->states[0][k] : NULL;
            // Rotation kind 4 is free rotation. The other shapes are cleared so that no ranges
            // from an earlier call remain.
            if (shape->rotation_kind == 4 && job_shape_needs_ranges(job, shape, state))
                free_rotation_ranges(job, shape);
            else
                ranges_clear(shape);
        }
    }
    return 1;
}
