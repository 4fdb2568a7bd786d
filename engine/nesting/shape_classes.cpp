#include "shape_classes.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "model.h"
#include "placement_variant.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

/* A candidate outline as the similarity test reads it: points as doubles and their box. */
typedef struct class_shape_t {
    const double *xy;
    const point_t *points; /* when the outline is taken as it is */
    int32_t count;
    double min_x, min_y, max_x, max_y;
} class_shape_t;

/* Widens the box of a shape to take in its point i at (x, y); point 0 starts the box. */
static void shape_box_add(class_shape_t *shape, int32_t i, double x, double y)
{
    if (i == 0 || x < shape->min_x)
        shape->min_x = x;
    if (i == 0 || y < shape->min_y)
        shape->min_y = y;
    if (i == 0 || x > shape->max_x)
        shape->max_x = x;
    if (i == 0 || y > shape->max_y)
        shape->max_y = y;
}

static void shape_from_polygon(const polygon_t *polygon, class_shape_t *shape)
{
    shape->xy = NULL;
    shape->points = polygon->points;
    shape->count = polygon->count;
    shape->min_x = shape->min_y = shape->max_x = shape->max_y = 0.0;
    for (int32_t i = 0; i < polygon->count; i++) {
        const double x = polygon->points[i].x, y = polygon->points[i].y;
        shape_box_add(shape, i, x, y);
    }
}

static double px(const class_shape_t *s, int32_t i)
{
    return s->xy != NULL ? s->xy[2 * i] : (double)s->points[i].x;
}

static double py(const class_shape_t *s, int32_t i)
{
    return s->xy != NULL ? s->xy[2 * i + 1] : (double)s->points[i].y;
}

static int reserve(double **buffer, int32_t *capacity, int32_t n)
{
    if (n <= *capacity)
        return 1;
    double *grown = (double *)realloc(*buffer, (size_t)n * 2 * sizeof(double));
    if (grown == NULL)
        return 0;
    *buffer = grown;
    *capacity = n;
    return 1;
}

static double segment_distance_squared(double ax, double ay, double bx, double by, double x,
                                       double y)
{
    const double dx = bx - ax, dy = by - ay;
    const double len = dx * dx + dy * dy;
    double u = len > 0.0 ? ((x - ax) * dx + (y - ay) * dy) / len : 0.0;
    u = u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u);
    const double ex = ax + u * dx - x, ey = ay + u * dy - y;
    return ex * ex + ey * ey;
}

/* The largest nearest-edge squared distance of the source's vertices to the target's outline;
 * -1 as soon as one vertex is farther than limit. */
static double directed_distance(const class_shape_t *source, const class_shape_t *target,
                                double limit)
{
    double largest = 0.0;
    for (int32_t i = 0; i < source->count; i++) {
        const double x = px(source, i), y = py(source, i);
        double nearest = INFINITY;
        for (int32_t j = 0; j < target->count && nearest > 0.0; j++) {
            const int32_t k = j + 1 == target->count ? 0 : j + 1;
            const double d = segment_distance_squared(px(target, j), py(target, j), px(target, k),
                                                      py(target, k), x, y);
            if (d < nearest)
                nearest = d;
        }
        if (nearest > limit)
            return -1.0;
        if (nearest > largest)
            largest = nearest;
    }
    return largest;
}

/* The test with the candidate already turned: its points and box in `candidate`. */
static int similar_shape(class_builder_t *builder, double *distance, double a, double b,
                         const class_shape_t *candidate, const shape_metrics_t *candidate_metrics,
                         const class_sample_t *reference)
{
    const double area_r = (double)reference->metrics.area;
    const double area_c = (double)candidate_metrics->area;
    /* Open pieces (area 0) are never alike: no factor exists that gives one the other's area. */
    if (!(area_r > 0.0) || !(area_c > 0.0) || candidate->count == 0 ||
        reference->outline->count == 0)
        return 0;
    const double s = sqrt(area_r / area_c);
    const double e_r = (double)reference->metrics.max_squared_distance;
    const double e_c = (double)candidate_metrics->max_squared_distance * s;
    const double e = e_r < e_c ? e_r : e_c;
    if (!(e > 0.0))
        return 0;
    const double t = (double)(int64_t)(e * a);
    class_shape_t ref;
    shape_from_polygon(reference->outline, &ref);
    const double dw =
        (s * ((double)candidate->max_x - candidate->min_x) - (ref.max_x - ref.min_x)) / 2.0;
    const double dh =
        (s * ((double)candidate->max_y - candidate->min_y) - (ref.max_y - ref.min_y)) / 2.0;
    if (dw * dw > t || dh * dh > t)
        return 0;
    if (!reserve(&builder->scratch, &builder->scratch_capacity, candidate->count))
        return 0;
    const double ccx = ((double)candidate->min_x + candidate->max_x) / 2.0;
    const double ccy = ((double)candidate->min_y + candidate->max_y) / 2.0;
    const double rcx = (ref.min_x + ref.max_x) / 2.0, rcy = (ref.min_y + ref.max_y) / 2.0;
    for (int32_t i = 0; i < candidate->count; i++) {
        builder->scratch[2 * i] = (px(candidate, i) - ccx) * s + rcx;
        builder->scratch[2 * i + 1] = (py(candidate, i) - ccy) * s + rcy;
    }
    class_shape_t moved = {builder->scratch, NULL, candidate->count, 0, 0, 0, 0};
    double de = directed_distance(&ref, &moved, t);
    const double big_e = de < 0.0 ? 1.0 : de / e;
    if (big_e > a)
        return 0;
    double df = directed_distance(&moved, &ref, t);
    const double big_f = df < 0.0 ? 1.0 : df / e;
    if (big_f > a)
        return 0;
    const double worst = big_e > big_f ? big_e : big_f;
    if (worst > b)
        return 0;
    if (distance != NULL)
        *distance = worst;
    return 1;
}

int shapes_similar(class_builder_t *builder, double *distance, double a, double b,
                   const class_sample_t *candidate, const class_sample_t *reference)
{
    class_shape_t c;
    shape_from_polygon(candidate->outline, &c);
    return similar_shape(builder, distance, a, b, &c, &candidate->metrics, reference);
}

/* The candidate flipped and turned (in either order) into builder->turned. */
static int turn_shape(class_builder_t *builder, const polygon_t *outline, int32_t angle,
                      uint32_t flips, int flip_first, class_shape_t *out)
{
    if (!reserve(&builder->turned, &builder->turned_capacity, outline->count))
        return 0;
    const double radians = (double)angle / 10.0 * M_PI / 180.0;
    const double c = cos(radians), s = sin(radians);
    const double fx = (flips & 1u) ? -1.0 : 1.0, fy = (flips & 2u) ? -1.0 : 1.0;
    for (int32_t i = 0; i < outline->count; i++) {
        double x = outline->points[i].x, y = outline->points[i].y;
        if (flip_first) {
            x *= fx;
            y *= fy;
        }
        const double rx = x * c - y * s, ry = x * s + y * c;
        x = rx;
        y = ry;
        if (!flip_first) {
            x *= fx;
            y *= fy;
        }
        builder->turned[2 * i] = x;
        builder->turned[2 * i + 1] = y;
        shape_box_add(out, i, x, y);
    }
    out->xy = builder->turned;
    out->points = NULL;
    out->count = outline->count;
    return 1;
}

int32_t orientation_match(class_builder_t *builder, const class_sample_t *reference,
                          const class_sample_t *candidate, double *distance, double factor)
{
    static const int32_t angles[4] = {0, 450, 900, 1350};
    int32_t best = -1;
    double best_distance = 0.0;
    for (int32_t k = 0; k < 4; k++)
        for (uint32_t flips = 0; flips < 4; flips++)
            for (int order = 0; order < ((angles[k] != 0 && flips != 0) ? 2 : 1); order++) {
                class_shape_t turned;
                if (!turn_shape(builder, candidate->outline, angles[k], flips, order == 0, &turned))
                    return -1;
                double d;
                if (similar_shape(builder, &d, CLASS_BOUND_A * factor, CLASS_BOUND_B * factor,
                                  &turned, &candidate->metrics, reference) &&
                    (best < 0 || d < best_distance)) {
                    best = angles[k];
                    best_distance = d;
                }
            }
    if (best >= 0 && distance != NULL)
        *distance = best_distance;
    return best < 0 ? -1 : ((best % 3600) + 3600) % 3600;
}

int groups_match(int32_t angle, class_builder_t *builder, int32_t group_i, int32_t group_j)
{
    const shape_group_t *gi = &builder->groups.items[group_i];
    const shape_group_t *gj = &builder->groups.items[group_j];
    for (int32_t a = 0; a < gi->count; a++)
        for (int32_t b = 0; b < gj->count; b++) {
            const class_sample_t *r = &builder->samples[gi->members[a]];
            const class_sample_t *c = &builder->samples[gj->members[b]];
            for (uint32_t flips = 0; flips < 4; flips++)
                for (int order = 0; order < 2; order++) {
                    class_shape_t turned;
                    if (turn_shape(builder, c->outline, angle, flips, order == 0, &turned) &&
                        similar_shape(builder, NULL, CLASS_BOUND_A, CLASS_BOUND_B, &turned,
                                      &c->metrics, r))
                        return 1;
                }
        }
    return 0;
}

/* ---- records ---- */

class_builder_t *class_builder_create(piece_class_links_t *links)
{
    class_builder_t *builder = (class_builder_t *)calloc(1, sizeof(class_builder_t));
    if (builder != NULL)
        builder->links = links;
    return builder;
}

void shape_group_list_free(shape_group_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        free(list->items[i].members);
    free(list->items);
    memset(list, 0, sizeof(*list));
}

void class_builder_free(class_builder_t *builder)
{
    if (builder == NULL)
        return;
    free(builder->samples);
    free(builder->relation);
    shape_group_list_free(&builder->groups);
    shape_group_list_free(&builder->families);
    shape_group_list_free(&builder->classes);
    free(builder->scratch);
    free(builder->turned);
    free(builder);
}

int class_builder_add_sample(class_builder_t *builder, placement_variant_t *variant,
                             const polygon_t *outline, const shape_metrics_t *metrics,
                             double measure)
{
    if (builder->sample_count == builder->sample_capacity) {
        int32_t capacity = builder->sample_capacity > 0 ? builder->sample_capacity * 2 : 16;
        class_sample_t *samples =
            (class_sample_t *)realloc(builder->samples, (size_t)capacity * sizeof(class_sample_t));
        if (samples == NULL)
            return 0;
        builder->samples = samples;
        builder->sample_capacity = capacity;
    }
    class_sample_t *s = &builder->samples[builder->sample_count++];
    s->variant = variant;
    s->outline = outline;
    s->metrics = *metrics;
    s->measure = measure;
    s->similarity = s->family = s->size_class = -1;
    s->extra_measure = s->extra_area = 0.0;
    s->extra_count = 0;
    return 1;
}

int shape_group_push_member(shape_group_t *group, int32_t sample)
{
    if (group->count == group->capacity) {
        int32_t capacity = group->capacity > 0 ? group->capacity * 2 : 4;
        int32_t *members = (int32_t *)realloc(group->members, (size_t)capacity * sizeof(int32_t));
        if (members == NULL)
            return 0;
        group->members = members;
        group->capacity = capacity;
    }
    group->members[group->count++] = sample;
    return 1;
}

static shape_group_t *group_list_add(shape_group_list_t *list)
{
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 8;
        shape_group_t *items =
            (shape_group_t *)realloc(list->items, (size_t)capacity * sizeof(shape_group_t));
        if (items == NULL)
            return NULL;
        list->items = items;
        list->capacity = capacity;
    }
    shape_group_t *g = &list->items[list->count++];
    memset(g, 0, sizeof(*g));
    g->representative = -1;
    return g;
}

static void group_means(const class_builder_t *builder, shape_group_t *group)
{
    double measure = 0.0, area = 0.0;
    for (int32_t i = 0; i < group->count; i++) {
        measure += builder->samples[group->members[i]].measure;
        area += (double)builder->samples[group->members[i]].metrics.area;
    }
    group->weight_count = group->count;
    group->mean_measure = group->count > 0 ? measure / group->count : 0.0;
    group->mean_area = group->count > 0 ? area / group->count : 0.0;
}

/* Class means over every variant: the further entries count with the first's class. */
static void class_means(const class_builder_t *builder, shape_group_t *group)
{
    double measure = 0.0, area = 0.0;
    int32_t count = 0;
    for (int32_t i = 0; i < group->count; i++) {
        const class_sample_t *s = &builder->samples[group->members[i]];
        measure += s->measure + s->extra_measure;
        area += (double)s->metrics.area + s->extra_area;
        count += 1 + s->extra_count;
    }
    group->weight_count = count;
    group->mean_measure = count > 0 ? measure / count : 0.0;
    group->mean_area = count > 0 ? area / count : 0.0;
}

static void group_representative(const class_builder_t *builder, shape_group_t *group)
{
    double best = 0.0;
    group->representative = -1;
    for (int32_t i = 0; i < group->count; i++) {
        const double d =
            fabs((double)builder->samples[group->members[i]].metrics.area - group->mean_area);
        if (group->representative < 0 || d < best) {
            best = d;
            group->representative = group->members[i];
        }
    }
}

static int relation_resize(class_builder_t *builder, int32_t n)
{
    const int32_t cells = n * n;
    if (cells > builder->relation_capacity) {
        uint8_t *grown = (uint8_t *)realloc(builder->relation, (size_t)cells);
        if (grown == NULL)
            return 0;
        builder->relation = grown;
        builder->relation_capacity = cells;
    }
    builder->relation_size = n;
    if (cells > 0)
        memset(builder->relation, 0, (size_t)cells);
    return 1;
}

static void relation_set(class_builder_t *builder, int32_t i, int32_t j)
{
    builder->relation[i * builder->relation_size + j] = 1;
    builder->relation[j * builder->relation_size + i] = 1;
}

static int related(const class_builder_t *builder, int32_t i, int32_t j)
{
    return builder->relation[i * builder->relation_size + j] != 0;
}

static void relation_close(class_builder_t *builder)
{
    const int32_t n = builder->relation_size;
    for (int32_t i = 0; i < n; i++)
        builder->relation[i * n + i] = 1;
    for (int32_t k = 0; k < n; k++)
        for (int32_t i = 0; i < n; i++)
            if (builder->relation[i * n + k])
                for (int32_t j = 0; j < n; j++)
                    if (builder->relation[k * n + j])
                        builder->relation[i * n + j] = 1;
}

/* ---- size runs and partitions ---- */

static int32_t runs_for_bound(const int64_t *areas, int32_t n, double bound, int32_t *run_starts)
{
    int32_t runs = 0;
    for (int32_t i = 0; i < n;) {
        const int32_t start = i;
        if (run_starts != NULL)
            run_starts[runs] = start;
        runs++;
        i++;
        while (i < n && (double)areas[start] / (double)areas[i] <= bound)
            i++;
    }
    return runs;
}

int32_t size_runs(const int64_t *areas_descending, int32_t n, double *bound, int32_t *run_ends)
{
    double b = 2.0;
    int32_t runs = runs_for_bound(areas_descending, n, b, NULL);
    /* An area of 0 or less makes an infinite ratio that no bound reaches: the runs stay. */
    int growable = 1;
    for (int32_t i = 0; i < n; i++)
        growable &= areas_descending[i] > 0;
    while (runs > 4 && growable) {
        b += 0.1;
        runs = runs_for_bound(areas_descending, n, b, NULL);
    }
    *bound = b;
    if (run_ends != NULL && runs > 0) {
        int32_t starts[4];
        runs_for_bound(areas_descending, n, b, starts);
        /* In ascending order the last member of a run is the mirror of its first. */
        for (int32_t k = 0; k < runs; k++)
            run_ends[k] = n - 1 - starts[runs - 1 - k];
    }
    return runs;
}

typedef struct partition_t {
    int32_t ends[4];
    double scores[4];
    int32_t balances[6];
    int32_t class_count, balance_count;
    int32_t smallest;
    int32_t next;
} partition_t;

static int compare_ints(const void *a, const void *b)
{
    const int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    return (x > y) - (x < y);
}

static double class_score(const int64_t *areas, int32_t start, int32_t end)
{
    const double ratio = (double)areas[end] / (double)areas[start];
    if (end == start)
        return ratio;
    double mean = 0.0;
    for (int32_t i = start; i < end; i++)
        mean += (double)areas[i + 1] / (double)areas[i];
    mean /= (double)(end - start);
    double deviation = 0.0;
    for (int32_t i = start; i < end; i++) {
        const double d = fabs((double)areas[i + 1] / (double)areas[i] - mean);
        if (d > deviation)
            deviation = d;
    }
    return ratio * (1.0 + deviation) * (1.0 + deviation);
}

static int balance_list_less(const partition_t *a, const partition_t *b)
{
    const int32_t n = a->balance_count < b->balance_count ? a->balance_count : b->balance_count;
    for (int32_t i = 0; i < n; i++)
        if (a->balances[i] != b->balances[i])
            return a->balances[i] < b->balances[i];
    return a->balance_count < b->balance_count;
}

int32_t best_partition(const int64_t *areas, int32_t n, double bound, const int32_t *run_ends,
                       int32_t runs, int32_t *class_ends)
{
    if (runs < 1 || runs > 4 || n < 1)
        return 0;
    partition_t *current = (partition_t *)calloc(1, sizeof(partition_t));
    if (current == NULL)
        return 0;
    int32_t current_count = 1;
    current[0].smallest = CLASS_BALANCE_START;
    partition_t best;
    int have_best = 0;
    while (current_count > 0) {
        partition_t *next = NULL;
        int32_t next_count = 0, next_capacity = 0;
        for (int32_t p = 0; p < current_count; p++) {
            const partition_t *partial = &current[p];
            const int32_t start = partial->next;
            if (start >= n || partial->class_count >= runs)
                continue;
            int32_t k = start;
            while (k < n && !((double)areas[k] > (double)areas[start] * bound))
                k++;
            int32_t first = run_ends[partial->class_count];
            if (first < start)
                first = start;
            for (int32_t j = first; j <= k - 1; j++) {
                partition_t extended = *partial;
                const double score = class_score(areas, start, j);
                for (int32_t c = 0; c < extended.class_count; c++) {
                    const double lo = score < extended.scores[c] ? score : extended.scores[c];
                    const double hi = score < extended.scores[c] ? extended.scores[c] : score;
                    const int32_t balance = (int32_t)(lo / hi * 1000000.0);
                    extended.balances[extended.balance_count++] = balance;
                    if (balance < extended.smallest)
                        extended.smallest = balance;
                }
                extended.ends[extended.class_count] = j;
                extended.scores[extended.class_count] = score;
                extended.class_count++;
                extended.next = j + 1;
                if (have_best && extended.smallest < best.smallest)
                    continue;
                if (extended.class_count == runs) {
                    if (extended.next < n)
                        continue; /* members left over: not a partition */
                    qsort(extended.balances, (size_t)extended.balance_count, sizeof(int32_t),
                          compare_ints);
                    if (!have_best || extended.smallest > best.smallest ||
                        (extended.smallest == best.smallest &&
                         balance_list_less(&best, &extended))) {
                        best = extended;
                        have_best = 1;
                    }
                    continue;
                }
                if (next_count == next_capacity) {
                    int32_t capacity = next_capacity > 0 ? next_capacity * 2 : 16;
                    partition_t *grown =
                        (partition_t *)realloc(next, (size_t)capacity * sizeof(partition_t));
                    if (grown == NULL) {
                        free(next);
                        free(current);
                        return 0;
                    }
                    next = grown;
                    next_capacity = capacity;
                }
                next[next_count++] = extended;
            }
        }
        free(current);
        current = next;
        current_count = next_count;
    }
    free(current);
    if (!have_best)
        return 0;
    memcpy(class_ends, best.ends, (size_t)best.class_count * sizeof(int32_t));
    return best.class_count;
}

/* ---- classification ---- */

static int compare_class_order(const shape_group_t *a, const shape_group_t *b)
{
    if (a->mean_measure != b->mean_measure)
        return a->mean_measure > b->mean_measure ? -1 : 1;
    if (a->mean_area != b->mean_area)
        return a->mean_area > b->mean_area ? -1 : 1;
    return 0;
}

static void classes_sort(shape_group_list_t *list)
{
    /* Insertion sort: stable, and the lists are short. */
    for (int32_t i = 1; i < list->count; i++) {
        shape_group_t item = list->items[i];
        int32_t j = i - 1;
        while (j >= 0 && compare_class_order(&list->items[j], &item) > 0) {
            list->items[j + 1] = list->items[j];
            j--;
        }
        list->items[j + 1] = item;
    }
}

static int classes_merge(class_builder_t *builder, int32_t into, int32_t from)
{
    shape_group_list_t *list = &builder->classes;
    shape_group_t *target = &list->items[into], *source = &list->items[from];
    const int32_t total = target->weight_count + source->weight_count;
    if (total > 0) {
        target->mean_measure = (target->mean_measure * target->weight_count +
                                source->mean_measure * source->weight_count) /
                               total;
        target->mean_area =
            (target->mean_area * target->weight_count + source->mean_area * source->weight_count) /
            total;
    }
    target->weight_count = total;
    for (int32_t i = 0; i < source->count; i++)
        if (!shape_group_push_member(target, source->members[i]))
            return 0;
    group_representative(builder, target);
    free(source->members);
    memmove(&list->items[from], &list->items[from + 1],
            (size_t)(list->count - from - 1) * sizeof(shape_group_t));
    list->count--;
    return 1;
}

int classes_reduce(class_builder_t *builder)
{
    shape_group_list_t *list = &builder->classes;
    const int32_t before = list->count;
    classes_sort(list);
    while (list->count > 10) {
        int merged = 0;
        for (int32_t c = list->count - 1; c > 0 && !merged; c--) {
            const shape_group_t *cls = &list->items[c];
            int32_t best = -1;
            double best_distance = 0.0;
            for (int32_t k = c - 1; k >= 0; k--) {
                const shape_group_t *scanned = &list->items[k];
                const double gap = scanned->mean_measure - cls->mean_measure;
                if (gap > 0.05 && gap > 0.1 * scanned->mean_measure)
                    break;
                const double larger =
                    scanned->mean_area > cls->mean_area ? scanned->mean_area : cls->mean_area;
                if (fabs(scanned->mean_area - cls->mean_area) > 0.25 * larger)
                    continue;
                if (scanned->representative < 0 || cls->representative < 0)
                    continue;
                double d;
                if (orientation_match(builder, &builder->samples[scanned->representative],
                                      &builder->samples[cls->representative], &d,
                                      CLASS_SEARCH_FACTOR) >= 0 &&
                    (best < 0 || d < best_distance)) {
                    best = k;
                    best_distance = d;
                }
            }
            if (best >= 0) {
                if (!classes_merge(builder, best, c))
                    return -1;
                classes_sort(list);
                merged = 1;
            }
        }
        if (!merged)
            break;
    }
    if (list->count > 20) {
        int32_t position = 15;
        double drop = -INFINITY;
        for (int32_t i = 15; i <= 19 && i + 1 < list->count; i++) {
            const double d = list->items[i].mean_measure - list->items[i + 1].mean_measure;
            if (d > drop) {
                drop = d;
                position = i;
            }
        }
        const int32_t cut = position + 2 < 20 ? position + 2 : 20;
        while (list->count > cut)
            if (!classes_merge(builder, cut - 1, cut))
                return -1;
    }
    return list->count != before;
}

static void sort_by_area_descending(const class_builder_t *builder, int32_t *members, int32_t n)
{
    for (int32_t i = 1; i < n; i++) {
        const int32_t item = members[i];
        const int64_t area = builder->samples[item].metrics.area;
        int32_t j = i - 1;
        while (j >= 0 && builder->samples[members[j]].metrics.area < area) {
            members[j + 1] = members[j];
            j--;
        }
        members[j + 1] = item;
    }
}

/* One class record per class of the family's best partition (or the whole family). */
static int family_classes(class_builder_t *builder, shape_group_t *family)
{
    const int32_t n = family->count;
    int32_t ends[4] = {n - 1, 0, 0, 0};
    int32_t classes = 1;
    if (n > 1) {
        sort_by_area_descending(builder, family->members, n);
        int64_t *areas = (int64_t *)malloc((size_t)n * sizeof(int64_t));
        if (areas == NULL)
            return 0;
        for (int32_t i = 0; i < n; i++)
            areas[i] = builder->samples[family->members[i]].metrics.area;
        double bound;
        int32_t run_ends[4];
        const int32_t runs = size_runs(areas, n, &bound, run_ends);
        if (runs > 1) {
            for (int32_t i = 0; i < n / 2; i++) {
                int32_t t = family->members[i];
                family->members[i] = family->members[n - 1 - i];
                family->members[n - 1 - i] = t;
                int64_t a = areas[i];
                areas[i] = areas[n - 1 - i];
                areas[n - 1 - i] = a;
            }
            classes = best_partition(areas, n, bound, run_ends, runs, ends);
            if (classes == 0) { /* no partition found: the family stays one class */
                classes = 1;
                ends[0] = n - 1;
            }
        }
        free(areas);
    }
    int32_t start = 0;
    for (int32_t c = 0; c < classes; c++) {
        shape_group_t *cls = group_list_add(&builder->classes);
        if (cls == NULL)
            return 0;
        const int32_t index = builder->classes.count - 1;
        int32_t end = ends[c] > start ? ends[c] : start;
        for (int32_t i = start; i <= end && i < n; i++) {
            if (!shape_group_push_member(cls, family->members[i]))
                return 0;
            builder->samples[family->members[i]].size_class = index;
        }
        start = end + 1;
    }
    return 1;
}

int class_builder_classify(class_builder_t *builder)
{
    shape_group_list_free(&builder->groups);
    shape_group_list_free(&builder->families);
    shape_group_list_free(&builder->classes);
    builder->class_count = 0;
    const int32_t n = builder->sample_count;
    if (n == 0)
        return 1;
    /* Similarity relation and groups. */
    if (!relation_resize(builder, n))
        return 0;
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = i + 1; j < n; j++)
            if (shapes_similar(builder, NULL, CLASS_BOUND_A, CLASS_BOUND_B, &builder->samples[j],
                               &builder->samples[i]))
                relation_set(builder, i, j);
    relation_close(builder);
    for (int32_t i = 0; i < n; i++) {
        if (builder->samples[i].similarity >= 0)
            continue;
        shape_group_t *group = group_list_add(&builder->groups);
        if (group == NULL)
            return 0;
        const int32_t index = builder->groups.count - 1;
        for (int32_t j = i; j < n; j++)
            if (builder->samples[j].similarity < 0 && related(builder, i, j)) {
                if (!shape_group_push_member(group, j))
                    return 0;
                builder->samples[j].similarity = index;
            }
        group_means(builder, group);
        group_representative(builder, group);
    }
    /* Group relation. */
    const int32_t g = builder->groups.count;
    if (!relation_resize(builder, g))
        return 0;
    for (int32_t i = 0; i < g; i++)
        for (int32_t j = i + 1; j < g; j++) {
            const int32_t angle = orientation_match(
                builder, &builder->samples[builder->groups.items[i].representative],
                &builder->samples[builder->groups.items[j].representative], NULL,
                CLASS_SEARCH_FACTOR);
            if (angle >= 0 && groups_match(angle, builder, i, j))
                relation_set(builder, i, j);
        }
    relation_close(builder);
    /* Families. */
    int32_t *family_of = (int32_t *)malloc((size_t)g * sizeof(int32_t));
    if (family_of == NULL)
        return 0;
    for (int32_t i = 0; i < g; i++)
        family_of[i] = -1;
    int ok = 1;
    for (int32_t i = 0; ok && i < g; i++) {
        if (family_of[i] >= 0)
            continue;
        shape_group_t *family = group_list_add(&builder->families);
        if (family == NULL) {
            ok = 0;
            break;
        }
        const int32_t index = builder->families.count - 1;
        for (int32_t j = i; ok && j < g; j++) {
            if (family_of[j] >= 0 || !related(builder, i, j))
                continue;
            family_of[j] = index;
            const shape_group_t *group = &builder->groups.items[j];
            for (int32_t m = 0; ok && m < group->count; m++) {
                ok = shape_group_push_member(family, group->members[m]);
                builder->samples[group->members[m]].family = index;
            }
        }
    }
    free(family_of);
    if (!ok)
        return 0;
    /* Size classes per family. */
    for (int32_t f = 0; f < builder->families.count; f++)
        if (!family_classes(builder, &builder->families.items[f]))
            return 0;
    if (builder->classes.count > 10) {
        for (int32_t c = 0; c < builder->classes.count; c++) {
            class_means(builder, &builder->classes.items[c]);
            group_representative(builder, &builder->classes.items[c]);
        }
        const int changed = classes_reduce(builder);
        if (changed < 0)
            return 0;
        if (changed)
            for (int32_t c = 0; c < builder->classes.count; c++)
                for (int32_t m = 0; m < builder->classes.items[c].count; m++)
                    builder->samples[builder->classes.items[c].members[m]].size_class = c;
    }
    int32_t largest = -1;
    for (int32_t i = 0; i < n; i++)
        if (builder->samples[i].size_class > largest)
            largest = builder->samples[i].size_class;
    builder->class_count = largest + 1;
    return 1;
}

/* ---- the pipeline over the job ---- */

static placement_variant_t *variant_number(const variant_table_t *table, int32_t number)
{
    return table->index != NULL && number >= 0 && number < table->total_used ? table->index[number]
                                                                             : NULL;
}

static void variant_numbers(placement_variant_t *v, int32_t value)
{
    v->similarity = v->size_class = v->family = value;
}

int class_builder_run(class_builder_t *builder)
{
    piece_class_links_t *links = builder->links;
    const stencil_set_t *set = links->stencil_set;
    const model_t *model = links->model;
    const variant_table_t *table = &links->variants;
    builder->sample_count = 0;
    for (int32_t i = 0; i < table->total_used; i++)
        if (table->index[i] != NULL)
            variant_numbers(table->index[i], -2);
    for (int32_t s = 0; set != NULL && s < set->stencil_count; s++) {
        const stencil_record_t *r = &set->stencils[s];
        if (r->is_copy)
            continue;
        for (int32_t i = 0; i < r->instance_count; i++)
            for (int32_t j = 0; j < r->instances[i].count; j++) {
                const instance_shape_t *shape = &r->instances[i].shapes[j];
                if (shape->entry_count < 1)
                    continue;
                placement_variant_t *v = variant_number(table, shape->entries[0].variant);
                if (v == NULL || v->similarity != -2 || v->members.largest == NULL)
                    continue;
                const int32_t sv = v->members.largest->variant;
                if (sv < 0 || sv >= model->variant_count)
                    continue;
                const shape_variant_t *outline = &model->variants[sv];
                if (!class_builder_add_sample(builder, v, &outline->outline, &outline->measures,
                                              v->measure))
                    return 0;
                class_sample_t *sample = &builder->samples[builder->sample_count - 1];
                for (int32_t e = 0; e < shape->entry_count; e++) {
                    placement_variant_t *other = variant_number(table, shape->entries[e].variant);
                    if (other == NULL)
                        continue;
                    variant_numbers(other, -1);
                    if (other == v || other->members.largest == NULL)
                        continue;
                    const int32_t ov = other->members.largest->variant;
                    sample->extra_measure += other->measure;
                    sample->extra_area += ov >= 0 && ov < model->variant_count
                                              ? (double)model->variants[ov].measures.area
                                              : 0.0;
                    sample->extra_count++;
                }
            }
    }
    if (!class_builder_classify(builder))
        return 0;
    for (int32_t i = 0; i < builder->sample_count; i++) {
        const class_sample_t *s = &builder->samples[i];
        s->variant->similarity = s->similarity;
        s->variant->family = s->family;
        s->variant->size_class = s->size_class;
        s->variant->class_index = s->size_class;
    }
    links->class_count = builder->class_count;
    /* The further entries of an instance shape take the numbers of its first. */
    for (int32_t s = 0; set != NULL && s < set->stencil_count; s++) {
        const stencil_record_t *r = &set->stencils[s];
        if (r->is_copy)
            continue;
        for (int32_t i = 0; i < r->instance_count; i++)
            for (int32_t j = 0; j < r->instances[i].count; j++) {
                const instance_shape_t *shape = &r->instances[i].shapes[j];
                const placement_variant_t *first =
                    shape->entry_count > 0 ? variant_number(table, shape->entries[0].variant)
                                           : NULL;
                if (first == NULL)
                    continue;
                for (int32_t e = 1; e < shape->entry_count; e++) {
                    placement_variant_t *other = variant_number(table, shape->entries[e].variant);
                    if (other == NULL || other == first)
                        continue;
                    other->similarity = first->similarity;
                    other->family = first->family;
                    other->size_class = first->size_class;
                    other->class_index = first->class_index;
                }
            }
    }
    return 1;
}
