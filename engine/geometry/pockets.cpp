/*
 * Pockets of a piece and the pocket labels of its convex parts.
 */
#include "pockets.h"

#include "polygon.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define WORK_POCKETS_FIRST 16
#define WORK_POCKET_POINTS_FIRST 64
#define WORK_POCKET_POINT_STEP 16

/* Bits 9-30 of a part-edge label. */
#define PART_EDGE_CONTOUR_INDEX_MASK 0x3FFFFFu
#define PART_EDGE_POCKET_INDEX_MASK 0xFFu
#define PART_EDGE_LABEL_BITS 0x7FFFFFFFu

/* Grows the work records to hold n. The array doubles (from 16) and every new record gets a
 * buffer of 64 points. Result 1, 0 without storage (the records are then as before). */
static int work_reserve(pocket_finder_t *finder, int32_t n)
{
    if (n <= finder->work_capacity)
        return 1;
    int32_t capacity = finder->work_capacity > 0 ? finder->work_capacity : WORK_POCKETS_FIRST;
    while (capacity < n)
        capacity *= 2;
    work_pocket_t *work =
        (work_pocket_t *)realloc(finder->work, (size_t)capacity * sizeof(work_pocket_t));
    if (work == NULL)
        return 0;
    finder->work = work;
    memset(work + finder->work_capacity, 0,
           (size_t)(capacity - finder->work_capacity) * sizeof(work_pocket_t));
    for (int32_t i = finder->work_capacity; i < capacity; i++) {
        /* A record without its buffer still works: the buffer is grown when it is filled. */
        polygon_reserve(&work[i].polygon, WORK_POCKET_POINTS_FIRST - 1, WORK_POCKET_POINTS_FIRST);
    }
    finder->work_capacity = capacity;
    return 1;
}

pocket_finder_t *pocket_finder_create(void)
{
    pocket_finder_t *finder = (pocket_finder_t *)calloc(1, sizeof(pocket_finder_t));
    if (finder == NULL)
        return NULL;
    finder->min_area_percent = POCKET_MIN_AREA_PERCENT;
    finder->important_area_percent = POCKET_IMPORTANT_AREA_PERCENT;
    if (!work_reserve(finder, WORK_POCKETS_FIRST)) {
        free(finder);
        return NULL;
    }
    return finder;
}

void pocket_finder_free(pocket_finder_t *finder)
{
    if (finder == NULL)
        return;
    for (int32_t i = 0; i < finder->work_capacity; i++)
        polygon_free(&finder->work[i].polygon);
    free(finder->work);
    free(finder);
}

void pocket_list_init(pocket_list_t *list)
{
    memset(list, 0, sizeof(*list));
}

void pocket_list_free(pocket_list_t *list)
{
    free(list->pockets);
    pocket_list_init(list);
}

/* trunc(area x percent / 100) without overflow for any percent the caller may have set. */
static int64_t area_share(int64_t area, int32_t percent)
{
    return geom_saturate64((geom_wide_t)area * percent / 100);
}

/* The contour run from vertex d to vertex e (wrapping) into the work record, with box, width,
 * height and absolute area. Result 1, 0 without storage. */
static int pocket_build(work_pocket_t *pocket, const polygon_t *contour, int32_t d, int32_t e)
{
    const int32_t n = contour->count;
    const int32_t count = e > d ? e - d + 1 : n - d + e + 1;
    polygon_t *p = &pocket->polygon;
    if (!polygon_reserve(p, count, WORK_POCKET_POINT_STEP))
        return 0;
    for (int32_t k = 0, i = d; k < count; k++, i = i + 1 < n ? i + 1 : 0)
        p->points[k] = contour->points[i];
    p->count = count;
    polygon_update_box(p);
    pocket->width = geom_clamp_coord((int64_t)p->max_x - p->min_x);
    pocket->height = geom_clamp_coord((int64_t)p->max_y - p->min_y);
    /* A run across the whole coordinate range saturates its area at the low end. */
    const int64_t signed_area = polygon_signed_area(p);
    pocket->area = signed_area < 0 ? (signed_area == INT64_MIN ? INT64_MAX : -signed_area)
                                   : signed_area;
    pocket->start = d;
    pocket->important = 0;
    pocket->accepted = 0;
    return 1;
}

static int compare_area_descending(const void *x, const void *y)
{
    const int64_t a = *(const int64_t *)x, b = *(const int64_t *)y;
    return (a < b) - (a > b);
}

/* Keeps the POCKET_LIST_MAX largest of the kept work records (earlier ones first among equal
 * areas) and drops the rest, keeping the order found. Result 1, 0 without storage. */
static int keep_largest(pocket_finder_t *finder, int32_t *kept)
{
    int64_t *areas = (int64_t *)malloc((size_t)*kept * sizeof(int64_t));
    if (areas == NULL)
        return 0;
    int32_t m = 0;
    for (int32_t i = 0; i < finder->work_count; i++) {
        const work_pocket_t *w = &finder->work[i];
        if (w->accepted || w->important)
            areas[m++] = w->area;
    }
    qsort(areas, (size_t)m, sizeof(int64_t), compare_area_descending);
    const int64_t least = areas[POCKET_LIST_MAX - 1];
    int32_t above = 0;
    while (above < POCKET_LIST_MAX && areas[above] > least)
        above++;
    free(areas);
    /* Every pocket larger than the least kept area stays; of those equal to it, the first. */
    int32_t ties = POCKET_LIST_MAX - above;
    for (int32_t i = 0; i < finder->work_count; i++) {
        work_pocket_t *w = &finder->work[i];
        if (!w->accepted && !w->important)
            continue;
        if (w->area > least || (w->area == least && ties-- > 0))
            continue;
        w->accepted = 0;
        w->important = 0;
    }
    fprintf(stderr, "qrv: pockets: a %d-point contour has %d pockets; the %d largest are kept\n",
            (int)finder->contour->count, (int)*kept, POCKET_LIST_MAX);
    *kept = POCKET_LIST_MAX;
    return 1;
}

int find_pockets_by_area(pocket_finder_t *finder)
{
    pocket_list_t *out = finder->output;
    pocket_list_free(out);
    finder->work_count = 0;
    const polygon_t *contour = finder->contour;
    const hull_list_t *hull = finder->hull;
    const int32_t n = contour->count;
    const int32_t h = hull->indices.count;
    if (h >= n || h < 2)
        return 1;
    if (!reflex_list_fits(hull->indices.items, h, n))
        return 0;
    const int64_t minimum = area_share(hull->reference_area, finder->min_area_percent);
    const int64_t important = area_share(hull->reference_area, finder->important_area_percent);
    int32_t kept = 0;
    for (int32_t k = 0; k < h; k++) {
        const int32_t d = hull->indices.items[k];
        const int32_t e = hull->indices.items[k + 1 < h ? k + 1 : 0];
        const int32_t points = e > d ? e - d + 1 : n - d + e + 1;
        if (d == e || points < 3)
            continue;
        if (!work_reserve(finder, finder->work_count + 1))
            return 0;
        work_pocket_t *w = &finder->work[finder->work_count];
        if (!pocket_build(w, contour, d, e))
            return 0;
        finder->work_count++;
        w->important = w->area >= important;
        w->accepted = w->area > minimum &&
                      (finder->accept == NULL ||
                       finder->accept(finder->user_data, w, finder->accept_context) != 0);
        kept += w->accepted || w->important;
    }
    if (kept == 0)
        return 1;
    if (kept > POCKET_LIST_MAX && !keep_largest(finder, &kept))
        return 0;
    out->pockets = (pocket_t *)malloc((size_t)kept * sizeof(pocket_t));
    if (out->pockets == NULL)
        return 0;
    for (int32_t i = 0; i < finder->work_count; i++) {
        const work_pocket_t *w = &finder->work[i];
        if (!w->accepted && !w->important)
            continue;
        pocket_t *p = &out->pockets[out->count++];
        p->width = w->width;
        p->height = w->height;
        p->area = w->area;
        p->start = w->start;
        p->span = w->polygon.count - 1;
        p->important = w->important;
        p->accepted = w->accepted;
        p->min_x = w->polygon.min_x;
        p->min_y = w->polygon.min_y;
        p->max_x = w->polygon.max_x;
        p->max_y = w->polygon.max_y;
        out->any_important |= w->important;
        out->any_accepted |= w->accepted;
    }
    return 1;
}

/* 1 when the pocket's run leaves contour vertex k along the part edge: vertex k is the edge's
 * start and the run, over vertices lying on the edge, reaches the edge's end within the pocket.
 * The run has span edges from its start vertex. */
static int part_edge_match_pocket(const pocket_t *pocket, const polygon_t *contour, point_t a,
                                  point_t b, int32_t *start_index)
{
    const int32_t n = contour->count;
    const point_t *p = contour->points;
    if (point_equal(a, b))
        return 0;
    for (int32_t s = 0, k = pocket->start; s < pocket->span; s++, k = k + 1 < n ? k + 1 : 0) {
        if (!point_equal(p[k], a))
            continue;
        /* Follow the run while it stays on the edge, moving towards its end. */
        for (int32_t t = s, i = k; t < pocket->span; t++) {
            const int32_t j = i + 1 < n ? i + 1 : 0;
            if (point_equal(p[j], b)) {
                *start_index = k;
                return 1;
            }
            if (point_turn(a, b, p[j]) != 0)
                break;
            const geom_wide_t along = geom_dot((int64_t)b.x - a.x, (int64_t)b.y - a.y,
                                               (int64_t)p[j].x - p[i].x, (int64_t)p[j].y - p[i].y);
            const geom_wide_t before = geom_dot((int64_t)b.x - a.x, (int64_t)b.y - a.y,
                                                (int64_t)b.x - p[j].x, (int64_t)b.y - p[j].y);
            if (along <= 0 || before <= 0)
                break;
            i = j;
        }
    }
    return 0;
}

void label_part_edges_by_pocket(const pocket_list_t *pockets, const polygon_t *contour,
                                part_list_t *parts)
{
    parts->pocket_edges = 0;
    const int32_t labelled = pockets->count < POCKET_LIST_MAX ? pockets->count : POCKET_LIST_MAX;
    if (pockets->count > POCKET_LIST_MAX) {
        fprintf(stderr, "qrv: pockets: %d pockets given; only the first %d are labelled\n",
                (int)pockets->count, POCKET_LIST_MAX);
    }
    for (int32_t i = 0; i < parts->count; i++) {
        convex_part_t *part = &parts->parts[i];
        if (part->count == 0)
            continue;
        part_edge_t *first = &part->edges[part->highest];
        part_edge_t *edge = first;
        do {
            edge->flags &= ~PART_EDGE_LABEL_BITS;
            point_t a, b;
            a.x = edge->start_x;
            a.y = edge->start_y;
            b.x = edge->next->start_x;
            b.y = edge->next->start_y;
            for (int32_t k = 0; k < labelled; k++) {
                int32_t start_index = 0;
                if (!part_edge_match_pocket(&pockets->pockets[k], contour, a, b, &start_index))
                    continue;
                edge->flags |=
                    PART_EDGE_POCKET |
                    (((uint32_t)k & PART_EDGE_POCKET_INDEX_MASK) << PART_EDGE_POCKET_INDEX_SHIFT) |
                    (((uint32_t)start_index & PART_EDGE_CONTOUR_INDEX_MASK)
                     << PART_EDGE_CONTOUR_INDEX_SHIFT);
                parts->pocket_edges = 1;
                break;
            }
            edge = edge->next;
        } while (edge != first);
    }
}
