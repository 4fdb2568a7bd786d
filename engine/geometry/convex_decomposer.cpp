/*
 * Convex decomposition: the table, its filling by the left and right rules, the recovery of the
 * diagonals, the cutting of pieces and the leftovers.
 *
 * Notation: the contour is clockwise with vertex 0 reflex; the sub-polygon (i, j), i < j, is the
 * run of vertices i..j closed by the segment j-i, and its weight is the number of diagonals of
 * its best decomposition. A stack entry (a, b) of cell (i, j) names the part that borders the
 * segment i-j in such a decomposition by its vertex a after i and its vertex b before j. Entries
 * are pushed with both ends increasing, so the front holds the part widest at i and narrowest at
 * j, the rear the other way round.
 */
#include "convex_decomposer.h"

#include "contour_hull.h"
#include "geometry_arrays.h"
#include "index_list.h"
#include "polygon.h"
#include "segment_predicates.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* ---- Creation ------------------------------------------------------------------------------ */

/* The piece slots double (from 32) when full, new slots zeroed. */
static int decomposer_reserve_piece(convex_decomposer_t *d)
{
    if (d->piece_count < d->piece_capacity)
        return 1;
    const int32_t capacity = d->piece_capacity == 0 ? 32 : d->piece_capacity * 2;
    polygon_t **pieces = (polygon_t **)realloc(d->pieces, (size_t)capacity * sizeof(polygon_t *));
    if (pieces == NULL)
        return 0;
    memset(pieces + d->piece_capacity, 0,
           (size_t)(capacity - d->piece_capacity) * sizeof(polygon_t *));
    d->pieces = pieces;
    d->piece_capacity = capacity;
    return 1;
}

/* The scratch points double (from 256) until they hold n. */
static int decomposer_reserve_scratch(convex_decomposer_t *d, int32_t n)
{
    if (d->scratch_capacity >= n)
        return 1;
    int32_t capacity = d->scratch_capacity > 0 ? d->scratch_capacity : 256;
    while (capacity < n)
        capacity *= 2;
    point_t *points = (point_t *)realloc(d->scratch_points, (size_t)capacity * sizeof(point_t));
    if (points == NULL)
        return 0;
    d->scratch_points = points;
    d->scratch_capacity = capacity;
    return 1;
}

convex_decomposer_t *convex_decomposer_create(void)
{
    convex_decomposer_t *d = (convex_decomposer_t *)calloc(1, sizeof(convex_decomposer_t));
    if (d == NULL)
        return NULL;
    vertex_filter_init(&d->own_filter);
    d->filter = &d->own_filter;
    d->scratch = &d->own_scratch;
    if (!shape_scratch_init(&d->own_scratch) || !decomposer_reserve_piece(d) ||
        !decomposer_reserve_scratch(d, 256)) {
        convex_decomposer_free(d);
        return NULL;
    }
    return d;
}

static void decomposition_table_free(decomposition_table_t *t)
{
    for (int32_t row = 0; row < t->n_capacity; row++) {
        const int32_t cells = row < t->r_capacity ? t->n_capacity : t->r_capacity;
        if (t->cells != NULL && t->cells[row] != NULL) {
            for (int32_t c = 0; c < cells; c++) {
                free(t->cells[row][c].first_ends);
                free(t->cells[row][c].second_ends);
            }
            free(t->cells[row]);
        }
        if (t->weights != NULL)
            free(t->weights[row]);
    }
    free(t->cells);
    free(t->weights);
    free(t->row_map);
    memset(t, 0, sizeof(*t));
}

static void decomposer_free_pieces(convex_decomposer_t *d)
{
    for (int32_t i = 0; i < d->piece_count; i++) {
        polygon_free(d->pieces[i]);
        free(d->pieces[i]);
        d->pieces[i] = NULL;
    }
    d->piece_count = 0;
    for (int32_t i = 0; i < d->done_count; i++) {
        if (d->done[i] != NULL) {
            polygon_free(d->done[i]);
            free(d->done[i]);
            d->done[i] = NULL;
        }
    }
    d->done_count = 0;
}

void convex_decomposer_free(convex_decomposer_t *d)
{
    if (d == NULL)
        return;
    decomposer_free_pieces(d);
    free(d->pieces);
    free(d->done);
    decomposition_table_free(&d->table);
    free(d->next_reflex);
    free(d->reflex_marks);
    free(d->diagonals);
    free(d->scratch_points);
    free(d->vertex_order);
    free(d->link_start);
    free(d->links);
    part_list_free(&d->parts);
    shape_scratch_free(&d->own_scratch);
    vertex_filter_free(&d->own_filter);
    free(d);
}

void convex_decomposer_link(convex_decomposer_t *d, vertex_filter_t *filter,
                            shape_scratch_t *scratch)
{
    d->filter = filter != NULL ? filter : &d->own_filter;
    d->scratch = scratch != NULL ? scratch : &d->own_scratch;
}

uint64_t decomposition_table_byte_size(const decomposition_table_t *t)
{
    const uint64_t rows = (uint64_t)t->n_capacity;
    const uint64_t cells = (uint64_t)t->r_capacity * (uint64_t)t->n_capacity +
                           (uint64_t)(t->n_capacity - t->r_capacity) * (uint64_t)t->r_capacity;
    return 12 * rows + 28 * cells + 8 * t->stack_entries;
}

void convex_decomposer_trim(convex_decomposer_t *d)
{
    if ((double)decomposition_table_byte_size(&d->table) * (1.0 / 1048576.0) > 1.0)
        decomposition_table_free(&d->table);
    if (d->scratch != NULL)
        shape_scratch_trim(d->scratch);
}

/* ---- Table ---------------------------------------------------------------------------------- */

static inline decomposition_cell_t *cell_at(convex_decomposer_t *d, int32_t i, int32_t j)
{
    assert(i <= j && (d->reflex_marks[i] || d->reflex_marks[j]));
    return &d->table.cells[d->table.row_map[i]][d->table.row_map[j]];
}

static inline int32_t *weight_at(convex_decomposer_t *d, int32_t i, int32_t j)
{
    assert(i <= j && (d->reflex_marks[i] || d->reflex_marks[j]));
    return &d->table.weights[d->table.row_map[i]][d->table.row_map[j]];
}

static inline int32_t weight_of(convex_decomposer_t *d, int32_t i, int32_t j)
{
    return i <= j ? *weight_at(d, i, j) : *weight_at(d, j, i);
}

static inline void cell_reset(decomposition_cell_t *c)
{
    c->rear = -1;
    c->last = -1;
    c->front = 0;
}

/* Sizes the table for n vertices of which r are reflex (the marks say which), rebuilding its
 * rows only when n or r exceeds what they were made for, and resets every weight to "none" and
 * every stack to empty. Result 1; 0 without storage (the table is then empty). */
static int decomposition_table_init(decomposition_table_t *t, int32_t n, int32_t r,
                                    const int32_t *marks)
{
    if (n > t->n_capacity || r > t->r_capacity) {
        const int32_t n_cap = n > t->n_capacity ? n : t->n_capacity;
        const int32_t r_cap = r > t->r_capacity ? r : t->r_capacity;
        decomposition_table_free(t);
        t->row_map = (int32_t *)malloc((size_t)n_cap * sizeof(int32_t));
        t->weights = (int32_t **)calloc((size_t)n_cap, sizeof(int32_t *));
        t->cells = (decomposition_cell_t **)calloc((size_t)n_cap, sizeof(decomposition_cell_t *));
        t->n_capacity = n_cap;
        t->r_capacity = r_cap;
        if (t->row_map == NULL || t->weights == NULL || t->cells == NULL) {
            decomposition_table_free(t);
            return 0;
        }
        for (int32_t row = 0; row < n_cap; row++) {
            const int32_t cells = row < r_cap ? n_cap : r_cap;
            t->weights[row] = (int32_t *)malloc((size_t)(cells > 0 ? cells : 1) * sizeof(int32_t));
            t->cells[row] = (decomposition_cell_t *)calloc((size_t)(cells > 0 ? cells : 1),
                                                           sizeof(decomposition_cell_t));
            if (t->weights[row] == NULL || t->cells[row] == NULL) {
                decomposition_table_free(t);
                return 0;
            }
        }
    }
    t->n = n;
    t->r = r;
    int32_t reflex_row = 0, other_row = r;
    for (int32_t v = 0; v < n; v++)
        t->row_map[v] = marks[v] ? reflex_row++ : other_row++;
    for (int32_t row = 0; row < n; row++) {
        const int32_t cells = row < r ? n : r;
        for (int32_t c = 0; c < cells; c++) {
            t->weights[row][c] = DECOMPOSITION_WEIGHT_NONE;
            cell_reset(&t->cells[row][c]);
        }
    }
    return 1;
}

/* Pushes (a, b) on a cell's stack; a full stack doubles (4 at first): on an outline with
 * thousands of reflex vertices a few cells' stacks grow to thousands of pairs, and growing them
 * by a constant step spent most of the decomposition in realloc. Result 0 without storage. */
static int cell_push(decomposition_table_t *t, decomposition_cell_t *c, int32_t a, int32_t b)
{
    if (c->rear + 1 >= c->capacity) {
        const int32_t capacity = c->capacity == 0 ? 4 : 2 * c->capacity;
        int32_t *first = (int32_t *)realloc(c->first_ends, (size_t)capacity * sizeof(int32_t));
        if (first == NULL)
            return 0;
        c->first_ends = first;
        int32_t *second = (int32_t *)realloc(c->second_ends, (size_t)capacity * sizeof(int32_t));
        if (second == NULL)
            return 0;
        c->second_ends = second;
        t->stack_entries += (uint64_t)(capacity - c->capacity);
        c->capacity = capacity;
    }
    c->rear++;
    c->first_ends[c->rear] = a;
    c->second_ends[c->rear] = b;
    c->last = c->rear;
    return 1;
}

/* Offers the candidate (weight w, pair (a, b)) to cell (i, j): a heavier one is dropped, a
 * lighter one replaces the stack; among equals a pair that is not narrower at i than the rear
 * is dropped, and pairs it makes redundant (not narrower at j) are popped before it is pushed. */
static int decomposer_update_cell(convex_decomposer_t *d, int32_t i, int32_t j, int32_t w,
                                  int32_t a, int32_t b)
{
    int32_t *weight = weight_at(d, i, j);
    decomposition_cell_t *c = cell_at(d, i, j);
    if (w > *weight)
        return 1;
    if (w < *weight) {
        cell_reset(c);
        *weight = w;
    }
    if (c->rear >= 0 && c->first_ends[c->rear] >= a)
        return 1;
    while (c->rear >= 0 && c->second_ends[c->rear] >= b)
        c->rear--;
    return cell_push(&d->table, c, a, b);
}

/* ---- Preparation --------------------------------------------------------------------------- */

/* Grows the per-vertex arrays (marks, next reflex, vertex order) to n. */
static int decomposer_reserve_vertices(convex_decomposer_t *d, int32_t n)
{
    if (d->mark_capacity >= n)
        return 1;
    int32_t *marks = (int32_t *)realloc(d->reflex_marks, (size_t)n * sizeof(int32_t));
    if (marks == NULL)
        return 0;
    d->reflex_marks = marks;
    int32_t *next = (int32_t *)realloc(d->next_reflex, (size_t)n * sizeof(int32_t));
    if (next == NULL)
        return 0;
    d->next_reflex = next;
    d->mark_capacity = n;
    return 1;
}

static void decomposer_solve_chord(convex_decomposer_t *d, int32_t i, int32_t j);

/* Grows the visibility lists to rows row starts and items entries (both double). */
static int decomposer_reserve_links(convex_decomposer_t *d, int32_t rows, int32_t items)
{
    return int_array_reserve_pow2(&d->link_start, &d->link_start_capacity, rows, 64) &&
           int_array_reserve_pow2(&d->links, &d->link_capacity, items, 256);
}

/* The triangle (b, b + 1, b + 2) as the first solution of cell (b, b + 2), with the edge b-b+1. */
static int decomposer_init_left(convex_decomposer_t *d, int32_t b)
{
    *weight_at(d, b, b + 1) = 0;
    if (*weight_at(d, b, b + 2) >= DECOMPOSITION_WEIGHT_NONE)
        return 1;
    if (*weight_at(d, b, b + 2) == DECOMPOSITION_WEIGHT_CHORD) {
        decomposer_solve_chord(d, b, b + 2);
        return 1;
    }
    return decomposer_update_cell(d, b, b + 2, 0, b + 1, b + 1);
}

/* The mirror: the triangle (b - 2, b - 1, b) for cell (b - 2, b), with the edge b-1-b. */
static int decomposer_init_right(convex_decomposer_t *d, int32_t b)
{
    *weight_at(d, b - 1, b) = 0;
    if (*weight_at(d, b - 2, b) >= DECOMPOSITION_WEIGHT_NONE)
        return 1;
    if (*weight_at(d, b - 2, b) == DECOMPOSITION_WEIGHT_CHORD) {
        decomposer_solve_chord(d, b - 2, b);
        return 1;
    }
    return decomposer_update_cell(d, b - 2, b, 0, b - 1, b - 1);
}

/* ---- Chords --------------------------------------------------------------------------------- */

/* Where outline vertices line up, the cut a minimum decomposition needs can run on through a
 * reflex vertex, or along an outline edge and on into the inside (the middle bar of a plus sign:
 * its sides pass through the reflex corners of the arms). No segment between two vertices is
 * such a cut, so the table also takes chords: segments between two vertices that stay in the
 * closed outline and pass through other vertices. Seen from the run of vertices between its
 * ends, a chord through some of them pinches that run into independent pieces; seen from the
 * other side it is one straight side. Its cuts are the pieces of the segment between
 * neighbouring vertices on it that are no outline edges. */

/* The class of the clockwise angle from direction b to direction u: 0 none, 1 below a half
 * turn, 2 a half turn, 3 above. */
static int turn_class(int64_t bx, int64_t by, int64_t ux, int64_t uy)
{
    const int c = geom_sign(geom_cross(bx, by, ux, uy));
    if (c != 0)
        return c < 0 ? 1 : 3;
    return geom_sign(geom_dot(bx, by, ux, uy)) > 0 ? 0 : 2;
}

/* 1 when the clockwise angle from b to u is below the one from b to w. */
static int turns_before(int64_t bx, int64_t by, int64_t ux, int64_t uy, int64_t wx, int64_t wy)
{
    const int cu = turn_class(bx, by, ux, uy), cw = turn_class(bx, by, wx, wy);
    if (cu != cw)
        return cu < cw;
    if (cu == 0 || cu == 2)
        return 0;
    return geom_sign(geom_cross(ux, uy, wx, wy)) < 0;
}

/* 1 when the direction from v towards q lies in the inner corner of a clockwise ring at v (prev
 * and next its neighbours): the sweep clockwise from the edge leaving v to the edge arriving
 * there, both edges included when closed is set, excluded otherwise. */
static int corner_admits(point_t prev, point_t v, point_t next, point_t q, int closed)
{
    const int64_t bx = (int64_t)next.x - v.x, by = (int64_t)next.y - v.y;
    const int64_t ex = (int64_t)prev.x - v.x, ey = (int64_t)prev.y - v.y;
    const int64_t ux = (int64_t)q.x - v.x, uy = (int64_t)q.y - v.y;
    if (closed)
        return !turns_before(bx, by, ex, ey, ux, uy);
    return turn_class(bx, by, ux, uy) != 0 && turns_before(bx, by, ux, uy, ex, ey);
}

static int contour_corner_admits(const polygon_t *c, int32_t v, point_t q, int closed)
{
    const int32_t n = c->count;
    return corner_admits(c->points[v == 0 ? n - 1 : v - 1], c->points[v],
                         c->points[v + 1 < n ? v + 1 : 0], q, closed);
}

static int contour_edge_between(int32_t u, int32_t w, int32_t n)
{
    const int32_t lo = u < w ? u : w, hi = u < w ? w : u;
    return hi - lo == 1 || (lo == 0 && hi == n - 1);
}

/* 1 when q lies on the segment a-b strictly between its ends. */
static int point_inside_segment(point_t a, point_t b, point_t q)
{
    if (point_turn(a, b, q) != 0 || point_equal(q, a) || point_equal(q, b))
        return 0;
    return geom_sign(geom_dot((int64_t)q.x - a.x, (int64_t)q.y - a.y, (int64_t)b.x - q.x,
                              (int64_t)b.y - q.y)) > 0;
}

/* The first vertex after from (up to j) of the run i..j that lies on the segment i-j. */
static int32_t chord_next_pinch(const convex_decomposer_t *d, int32_t from, int32_t i, int32_t j)
{
    const point_t *p = d->contour->points;
    for (int32_t v = from + 1; v < j; v++) {
        if (point_inside_segment(p[i], p[j], p[v]))
            return v;
    }
    return j;
}

/* Splits the run of chord i-j at its first pinching vertex: the piece i..first, and the rest
 * of the chord from the first vertex after it that is not straight (a chord passes a straight
 * vertex only along its edges), which the table holds as a shorter cell. Result 0 when the chord
 * does not pinch its run. */
static int chord_split(const convex_decomposer_t *d, int32_t i, int32_t j, int32_t *first,
                       int32_t *rest)
{
    const polygon_t *c = d->contour;
    const point_t *p = c->points;
    const int32_t n = c->count;
    int32_t v = chord_next_pinch(d, i, i, j);
    if (v == j)
        return 0;
    *first = v;
    while (v < j && !d->reflex_marks[v] &&
           point_turn(p[v - 1], p[v], p[v + 1 < n ? v + 1 : 0]) == 0)
        v++;
    *rest = v;
    return 1;
}

/* Solves a chord cell whose run the chord pinches: its parts are those of the pieces between
 * the pinching vertices (none for a piece that is an outline edge), and no part borders the
 * chord as a whole, so its stack stays empty. A run without area (the chord runs along the
 * outline) has no parts and weight -1. */
static void decomposer_solve_chord(convex_decomposer_t *d, int32_t i, int32_t j)
{
    int32_t *weight = weight_at(d, i, j);
    int32_t first, rest, parts = 0;
    *weight = DECOMPOSITION_WEIGHT_NONE;
    if (!chord_split(d, i, j, &first, &rest))
        return;
    if (first - i >= 2) {
        if (!d->reflex_marks[i] && !d->reflex_marks[first])
            return;
        const int32_t w = weight_of(d, i, first);
        if (w >= DECOMPOSITION_WEIGHT_OPEN)
            return;
        parts += w + 1;
    }
    if (j - rest >= 2) {
        if (!d->reflex_marks[rest] && !d->reflex_marks[j])
            return;
        const int32_t w = weight_of(d, rest, j);
        if (w >= DECOMPOSITION_WEIGHT_OPEN)
            return;
        parts += w + 1;
    }
    *weight = parts - 1;
}

/* The next vertex after cur on the ray from cur in direction (dx, dy) that cur sees or is joined
 * to by an edge: for a reflex cur one of the vertices the table sees from it, for a straight cur
 * the neighbour along the ray. -1 when there is none (a convex vertex stops every chord). */
static int32_t chord_next_step(const convex_decomposer_t *d, int32_t cur, int64_t dx, int64_t dy)
{
    const polygon_t *c = d->contour;
    const int32_t n = c->count;
    const point_t *p = c->points;
    const int32_t before = cur == 0 ? n - 1 : cur - 1, after = cur + 1 < n ? cur + 1 : 0;
    const int32_t *from = NULL, *to = NULL;
    if (d->reflex_marks[cur]) {
        const int32_t row = d->table.row_map[cur];
        from = d->links + d->link_start[row];
        to = d->links + d->link_start[row + 1];
    } else if (point_turn(p[before], p[cur], p[after]) != 0) {
        return -1;
    }
    const int32_t neighbours[2] = {before, after};
    for (int32_t k = 0; k < 2 || from < to; k++) {
        const int32_t w = k < 2 ? neighbours[k] : *from++;
        if (w == cur)
            continue;
        const int64_t ux = (int64_t)p[w].x - p[cur].x, uy = (int64_t)p[w].y - p[cur].y;
        /* A direction along the ray has the ray's signs in both coordinates: most links fail
         * that before the products are formed. */
        if ((ux > 0) != (dx > 0) || (ux < 0) != (dx < 0) || (uy > 0) != (dy > 0) ||
            (uy < 0) != (dy < 0))
            continue;
        if (geom_cross(dx, dy, ux, uy) == 0 && geom_sign(geom_dot(dx, dy, ux, uy)) > 0)
            return w;
    }
    return -1;
}

/* Marks the chords from every reflex vertex as visible pairs: one that pinches its run is solved
 * from its pieces, any other by the rules. A chord is followed from its first vertex through the
 * vertices it passes, each step an outline edge or a segment the table sees; the table's
 * visibility lets a segment leave and reach a vertex only through the inside of its corner, so a
 * chord passes only reflex vertices, and straight ones along their edges. A chord that passes
 * vertices outside its run serves only to continue a cell's side beyond that cell's end (a
 * triangle of the rules with its three corners on one line), so one passing vertices both
 * before and after its run is left out: no decomposition uses it, and along the base of a comb
 * such chords would be quadratic in number. */
static void decomposer_mark_chords(convex_decomposer_t *d)
{
    const point_t *p = d->contour->points;
    const int32_t r = d->reflex->count;
    for (int32_t k = 0; k < r; k++) {
        const int32_t a = d->reflex->items[k];
        const int32_t *links = d->links + d->link_start[k];
        const int32_t count = d->link_start[k + 1] - d->link_start[k];
        const int32_t n = d->contour->count;
        const int32_t firsts[2] = {a == 0 ? n - 1 : a - 1, a + 1 < n ? a + 1 : 0};
        for (int32_t f = 0; f < count + 2; f++) {
            const int32_t g = f < 2 ? firsts[f] : links[f - 2];
            if (g == a || (f >= 2 && (g == firsts[0] || g == firsts[1])))
                continue;
            const int64_t dx = (int64_t)p[g].x - p[a].x, dy = (int64_t)p[g].y - p[a].y;
            int32_t low = g, high = g; /* the vertices passed so far */
            for (int32_t cur = g, w; (w = chord_next_step(d, cur, dx, dy)) >= 0; cur = w) {
                const int32_t i = a < w ? a : w, j = a < w ? w : a;
                if (cur < low)
                    low = cur;
                if (cur > high)
                    high = cur;
                int32_t *weight = weight_at(d, i, j);
                if ((low < i && high > j) || *weight < DECOMPOSITION_WEIGHT_NONE)
                    continue;
                *weight = chord_next_pinch(d, i, i, j) < j ? DECOMPOSITION_WEIGHT_CHORD
                                                           : DECOMPOSITION_WEIGHT_OPEN;
            }
        }
    }
}

/* Marks, next-reflex array, table, visibility and the initial pairs. Result 1; 0 without
 * storage or when the contour cannot be loaded into the scratch. */
static int decomposer_prepare(convex_decomposer_t *d)
{
    const polygon_t *contour = d->contour;
    const int32_t n = contour->count, r = d->reflex->count;
    if (!decomposer_reserve_vertices(d, n))
        return 0;
    int32_t *marks = d->reflex_marks;
    memset(marks, 0, (size_t)n * sizeof(int32_t));
    for (int32_t k = 0; k < r; k++)
        marks[d->reflex->items[k]] = 1;
    int32_t next = n;
    for (int32_t i = n - 1; i >= 0; i--) {
        d->next_reflex[i] = next;
        if (marks[i])
            next = i;
    }
    d->first_reflex = next;
    if (!decomposition_table_init(&d->table, n, r, marks))
        return 0;

    shape_scratch_t *scratch = d->scratch;
    scratch->contour = contour;
    scratch->reflex_marks = marks;
    if (!shape_scratch_load(scratch))
        return 0;
    if (!decomposer_reserve_links(d, r + 1, 0))
        return 0;
    d->link_start[0] = 0;
    for (int32_t k = 0; k < r; k++) {
        const int32_t i = d->reflex->items[k];
        shape_scratch_visible_from(scratch, i);
        if (scratch->visible.items == NULL)
            return 0;
        const int32_t start = d->link_start[k];
        if (!decomposer_reserve_links(d, r + 1, start + scratch->visible.count))
            return 0;
        for (int32_t c = 0; c < scratch->visible.count; c++) {
            const int32_t v = scratch->visible.items[c];
            *weight_at(d, i < v ? i : v, i < v ? v : i) = DECOMPOSITION_WEIGHT_OPEN;
            d->links[start + c] = v;
        }
        d->link_start[k + 1] = start + scratch->visible.count;
    }
    decomposer_mark_chords(d);

    int ok = 1;
    /* A triangle ends on each side of b only where the contour has the vertices for it: a
     * triangle whose vertices are all reflex (a counter-clockwise one) has none after 1. */
    for (int32_t k = 0; k < r && ok; k++) {
        const int32_t b = d->reflex->items[k];
        if (b >= 2)
            ok = decomposer_init_right(d, b);
        else if (b == 1)
            *weight_at(d, 0, 1) = 0;
        if (ok && b + 2 < n)
            ok = decomposer_init_left(d, b);
        else if (ok && b + 1 < n)
            *weight_at(d, b, b + 1) = 0;
    }
    d->diagonal_count = 0;
    if (ok && d->diagonal_capacity < r) {
        diagonal_t *diagonals = (diagonal_t *)realloc(d->diagonals, (size_t)r * sizeof(diagonal_t));
        if (diagonals == NULL)
            return 0;
        d->diagonals = diagonals;
        d->diagonal_capacity = r;
    }
    return ok;
}

/* ---- Filling the table ---------------------------------------------------------------------- */

/* Cell (i, j), i reflex, split at k: the part bordering i-j is the triangle (i, k, j), widened
 * into the part of (i, k) that borders i-k when the two stay convex at k and at i. */
static int decomposer_left_rule(convex_decomposer_t *d, int32_t i, int32_t k, int32_t j)
{
    const point_t *p = d->contour->points;
    int32_t w = *weight_at(d, i, k);
    if (w >= DECOMPOSITION_WEIGHT_NONE)
        return 1;
    /* a triangle flat through i borders i-j nowhere but at i */
    if (point_inside_segment(p[k], p[j], p[i]))
        return 1;
    if (j - k > 1) {
        const int32_t wkj = weight_of(d, k, j);
        if (wkj >= DECOMPOSITION_WEIGHT_NONE)
            return 1;
        w += wkj + 1;
    }
    int32_t a = k;
    if (k - i >= 2) {
        decomposition_cell_t *c = cell_at(d, i, k);
        if (c->last < 0 || point_turn(p[j], p[k], p[c->second_ends[c->front]]) == 1) {
            w++;
        } else {
            while (c->front < c->last &&
                   point_turn(p[j], p[k], p[c->second_ends[c->front + 1]]) != 1)
                c->front++;
            const int32_t f = c->first_ends[c->front];
            if (point_turn(p[j], p[i], p[f]) == 2)
                w++;
            else
                a = f;
        }
    }
    return decomposer_update_cell(d, i, j, w, a, k);
}

/* Cell (i, j), j reflex, split at k: the part bordering i-j is the triangle (i, k, j), widened
 * into the part of (k, j) that borders k-j when the two stay convex at k and at j. */
static int decomposer_right_rule(convex_decomposer_t *d, int32_t i, int32_t k, int32_t j)
{
    const point_t *p = d->contour->points;
    int32_t w = weight_of(d, k, j);
    if (w >= DECOMPOSITION_WEIGHT_NONE)
        return 1;
    /* a triangle flat through j borders i-j nowhere but at j */
    if (point_inside_segment(p[i], p[k], p[j]))
        return 1;
    if (k - i > 1) {
        const int32_t wik = weight_of(d, i, k);
        if (wik >= DECOMPOSITION_WEIGHT_NONE)
            return 1;
        w += wik + 1;
    }
    int32_t b = k;
    if (j - k >= 2) {
        decomposition_cell_t *c = cell_at(d, k, j);
        if (c->rear < 0 || point_turn(p[i], p[k], p[c->first_ends[c->rear]]) == 2) {
            w++;
        } else {
            while (c->rear > 0 && point_turn(p[i], p[k], p[c->first_ends[c->rear - 1]]) != 2)
                c->rear--;
            const int32_t e = c->second_ends[c->rear];
            if (point_turn(p[i], p[j], p[e]) == 1)
                w++;
            else
                b = e;
        }
    }
    return decomposer_update_cell(d, i, j, w, k, b);
}

/* Solves every visible cell by increasing length. Result 0 without storage. */
static int decomposer_fill_table(convex_decomposer_t *d)
{
    const int32_t n = d->contour->count, r = d->reflex->count;
    const int16_t *reflex = d->reflex->items;
    const int32_t *marks = d->reflex_marks, *next = d->next_reflex;
    for (int32_t l = 3; l < n; l++) {
        for (int32_t t = 0; t < r; t++) {
            const int32_t i = reflex[t], j = i + l;
            if (j >= n)
                break;
            if (*weight_at(d, i, j) >= DECOMPOSITION_WEIGHT_NONE)
                continue;
            cell_reset(cell_at(d, i, j));
            if (*weight_at(d, i, j) == DECOMPOSITION_WEIGHT_CHORD) {
                decomposer_solve_chord(d, i, j);
                continue;
            }
            if (marks[j]) {
                for (int32_t k = i + 1; k < j; k++) {
                    if (!decomposer_left_rule(d, i, k, j))
                        return 0;
                }
            } else {
                for (int32_t k = next[i]; k < j - 1; k = next[k]) {
                    if (!decomposer_left_rule(d, i, k, j))
                        return 0;
                }
                if (!decomposer_left_rule(d, i, j - 1, j))
                    return 0;
            }
        }
        for (int32_t t = 0; t < r; t++) {
            const int32_t j = reflex[t], i = j - l;
            if (i < 0)
                continue;
            if (marks[i] || *weight_at(d, i, j) >= DECOMPOSITION_WEIGHT_NONE)
                continue;
            cell_reset(cell_at(d, i, j));
            if (*weight_at(d, i, j) == DECOMPOSITION_WEIGHT_CHORD) {
                decomposer_solve_chord(d, i, j);
                continue;
            }
            if (!decomposer_right_rule(d, i, i + 1, j))
                return 0;
            for (int32_t k = next[i + 1]; k < j; k = next[k]) {
                if (!decomposer_right_rule(d, i, k, j))
                    return 0;
            }
        }
    }
    return 1;
}

/* ---- Recovery ------------------------------------------------------------------------------- */

/* The walk's stack of pending cells lives in the scratch points (x = i, y = k); a walk within
 * its budget of 3n steps never holds more than 3n + 2 of them. */
static int walk_push(convex_decomposer_t *d, int32_t *top, int32_t i, int32_t k)
{
    if (*top >= d->scratch_capacity)
        return 0;
    d->scratch_points[*top].x = i;
    d->scratch_points[*top].y = k;
    (*top)++;
    return 1;
}

/* The entry index of cell c whose first end is f (front side) or whose second end is s (searched
 * from the last), -1 when none. */
static int32_t cell_find_first(const decomposition_cell_t *c, int32_t f)
{
    for (int32_t e = 0; e <= c->last; e++) {
        if (c->first_ends[e] == f)
            return e;
    }
    return -1;
}

static int32_t cell_find_second(const decomposition_cell_t *c, int32_t s)
{
    for (int32_t e = c->last; e >= 0; e--) {
        if (c->second_ends[e] == s)
            return e;
    }
    return -1;
}

/* The entry a walk reads in cell (i, k): the front when i is reflex (the cell was solved by the
 * left rule), else the rear. -1 when there is none. */
static int32_t walk_entry(convex_decomposer_t *d, int32_t i, int32_t k)
{
    if (!d->reflex_marks[i] && !d->reflex_marks[k])
        return -1;
    const decomposition_cell_t *c = cell_at(d, i, k);
    const int32_t e = d->reflex_marks[i] ? c->front : c->rear;
    return e >= 0 && e <= c->last ? e : -1;
}

/* Goes on with the pieces of a cell whose chord pinches its run (it has a reflex end and no
 * stack). Result 0 when the cell is no such chord. */
static int walk_push_pieces(convex_decomposer_t *d, int32_t *top, int32_t i, int32_t k)
{
    int32_t first, rest;
    if ((!d->reflex_marks[i] && !d->reflex_marks[k]) || cell_at(d, i, k)->last >= 0 ||
        !chord_split(d, i, k, &first, &rest))
        return 0;
    return walk_push(d, top, rest, k) && walk_push(d, top, i, first);
}

/* Walks the solution from (0, n - 1) and points each merged sub-cell at the entry its parent
 * merged with, so that the emitting walk reads the right one everywhere. Which index a sub-cell
 * is read by depends on its own first vertex (front when reflex, rear otherwise), so that is the
 * index set. Result 0 when the budget ran out or the stacks do not hold the solution. */
static int decomposer_recover_stacks(convex_decomposer_t *d)
{
    const int32_t n = d->contour->count;
    int32_t top = 0;
    d->step_budget = 3 * n;
    if (!decomposer_reserve_scratch(d, 3 * n + 4) || !walk_push(d, &top, 0, n - 1))
        return 0;
    while (top > 0) {
        top--;
        const int32_t i = d->scratch_points[top].x, k = d->scratch_points[top].y;
        if (k - i < 2)
            continue;
        if (--d->step_budget < 0)
            return 0;
        const int32_t e = walk_entry(d, i, k);
        if (e < 0) {
            if (!walk_push_pieces(d, &top, i, k))
                return 0;
            continue;
        }
        const decomposition_cell_t *c = cell_at(d, i, k);
        const int32_t first = c->first_ends[e], second = c->second_ends[e];
        if (d->reflex_marks[i]) {
            const int32_t j = second;
            if (!(i < j && j < k && i < first && first <= j))
                return 0;
            if (first != j) {
                decomposition_cell_t *sub = cell_at(d, i, j);
                const int32_t f = cell_find_first(sub, first);
                if (f < 0)
                    return 0;
                sub->front = f;
                sub->rear = sub->last;
            }
        } else {
            const int32_t j = first;
            if (!(i < j && j < k && j <= second && second < k))
                return 0;
            if (first != second) {
                if (!d->reflex_marks[j] && !d->reflex_marks[k])
                    return 0;
                decomposition_cell_t *sub = cell_at(d, j, k);
                const int32_t s = cell_find_second(sub, second);
                if (s < 0)
                    return 0;
                if (d->reflex_marks[j]) {
                    sub->front = s;
                } else {
                    sub->front = 0;
                    sub->rear = s;
                }
            }
        }
        const int32_t j = d->reflex_marks[i] ? second : first;
        if (!walk_push(d, &top, j, k) || !walk_push(d, &top, i, j))
            return 0;
    }
    return 1;
}

/* Appends the cut a-b (two vertices with none between them on it). */
static void decomposer_emit_cut(convex_decomposer_t *d, int32_t a, int32_t b)
{
    if (d->diagonal_count >= d->diagonal_capacity) {
        const int32_t capacity = d->diagonal_capacity > 0 ? d->diagonal_capacity * 2 : 8;
        diagonal_t *diagonals =
            (diagonal_t *)realloc(d->diagonals, (size_t)capacity * sizeof(diagonal_t));
        if (diagonals == NULL)
            return;
        d->diagonals = diagonals;
        d->diagonal_capacity = capacity;
    }
    const point_t *p = d->contour->points;
    diagonal_t *g = &d->diagonals[d->diagonal_count++];
    g->x1 = p[a].x;
    g->y1 = p[a].y;
    g->x2 = p[b].x;
    g->y2 = p[b].y;
}

/* Appends the cuts of the pair a-b unless it is a contour edge: the diagonal itself, or for a
 * chord its pieces between neighbouring vertices on it that are no contour edges. */
static void decomposer_emit(convex_decomposer_t *d, int32_t a, int32_t b)
{
    const int32_t n = d->contour->count;
    if (contour_edge_between(a, b, n))
        return;
    const point_t *p = d->contour->points;
    for (int32_t from = a; from != b;) {
        int32_t next = b;
        int64_t best = 0;
        for (int32_t v = 0; v < n; v++) {
            if (v == from || v == b || !point_inside_segment(p[from], p[b], p[v]))
                continue;
            const int64_t dx = (int64_t)p[v].x - p[from].x, dy = (int64_t)p[v].y - p[from].y;
            const int64_t length = (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
            if (next == b || length < best) {
                next = v;
                best = length;
            }
        }
        if (!contour_edge_between(from, next, n))
            decomposer_emit_cut(d, from, next);
        from = next;
    }
}

/* Walks the recovered solution again and lists its diagonals. Result 0 when the budget ran
 * out. */
static int decomposer_emit_diagonals(convex_decomposer_t *d)
{
    const int32_t n = d->contour->count;
    int32_t top = 0;
    d->step_budget = 3 * n;
    if (!walk_push(d, &top, 0, n - 1))
        return 0;
    while (top > 0) {
        top--;
        const int32_t i = d->scratch_points[top].x, k = d->scratch_points[top].y;
        if (k - i < 2)
            continue;
        if (--d->step_budget < 0)
            return 0;
        const int32_t e = walk_entry(d, i, k);
        if (e < 0) {
            /* the parent listed the chord's cuts */
            if (!walk_push_pieces(d, &top, i, k))
                return 0;
            continue;
        }
        const decomposition_cell_t *c = cell_at(d, i, k);
        const int32_t first = c->first_ends[e], second = c->second_ends[e];
        int32_t j;
        if (d->reflex_marks[i]) {
            j = second;
            if (first == second)
                decomposer_emit(d, i, j);
            decomposer_emit(d, j, k);
        } else {
            j = first;
            decomposer_emit(d, i, j);
            if (first == second)
                decomposer_emit(d, j, k);
        }
        if (!walk_push(d, &top, j, k) || !walk_push(d, &top, i, j))
            return 0;
    }
    return 1;
}

/* Fills the table and recovers the diagonals of the best decomposition. Result 1 when both
 * walks stayed within their budget and found at least one diagonal. */
static int decomposer_run(convex_decomposer_t *d)
{
    const int32_t n = d->contour->count;
    if (d->reflex->count == 0 || d->reflex->items[0] != 0 || !decomposer_fill_table(d))
        return 0;
    if (*weight_at(d, 0, n - 1) >= DECOMPOSITION_WEIGHT_OPEN)
        return 0;
    if (!decomposer_recover_stacks(d) || !decomposer_emit_diagonals(d))
        return 0;
    return d->diagonal_count > 0;
}

/* ---- Pieces --------------------------------------------------------------------------------- */

/* Removes the straight vertices of a closed piece. */
static void piece_remove_straight(convex_decomposer_t *d, polygon_t *piece)
{
    vertex_filter_t *filter = d->filter;
    filter->contour = piece;
    filter->closed = 1;
    if (vertices_remove_collinear(filter) > 0)
        vertex_filter_compact(filter);
}

/* polygon_is_convex_cw passes every triangle; a piece cut from an outline that crosses itself
 * can be a counter-clockwise one, which is no part. */
static int piece_is_convex_cw(const polygon_t *piece)
{
    const point_t *p = piece->points;
    if (piece->count == 3 && point_turn(p[0], p[1], p[2]) == 2)
        return 0;
    return polygon_is_convex_cw(piece);
}

static void piece_release(polygon_t *piece)
{
    polygon_free(piece);
    free(piece);
}

/* Hands a convex piece over to the done list (which doubles from 32), keeping its straight
 * vertices so that the sides it shares with its neighbours match exactly. Result 0 without
 * storage (the piece is then released). */
static int piece_finish(convex_decomposer_t *d, polygon_t *piece)
{
    if (d->done_count >= d->done_capacity) {
        const int32_t capacity = d->done_capacity > 0 ? d->done_capacity * 2 : 32;
        polygon_t **done = (polygon_t **)realloc(d->done, (size_t)capacity * sizeof(polygon_t *));
        if (done == NULL) {
            piece_release(piece);
            return 0;
        }
        d->done = done;
        d->done_capacity = capacity;
    }
    d->done[d->done_count++] = piece;
    return 1;
}

/* Removes slot i, keeping the order of the others. */
static void decomposer_drop_slot(convex_decomposer_t *d, int32_t i)
{
    memmove(d->pieces + i, d->pieces + i + 1,
            (size_t)(d->piece_count - i - 1) * sizeof(polygon_t *));
    d->pieces[--d->piece_count] = NULL;
}

/* Splits piece slot i between its vertices a < b (not neighbours): the new piece takes a..b, the
 * old one keeps b..end and 0..a. Convex results become parts unless pieces are kept. Result 1; 0
 * without storage (nothing changed then, or the parts made so far stay). */
static int decomposer_split_piece(convex_decomposer_t *d, int32_t slot, int32_t a, int32_t b)
{
    polygon_t *old_piece = d->pieces[slot];
    const int32_t m = old_piece->count;
    polygon_t *new_piece = (polygon_t *)calloc(1, sizeof(polygon_t));
    if (new_piece == NULL || !decomposer_reserve_scratch(d, m) || !decomposer_reserve_piece(d) ||
        !polygon_set_points(new_piece, b - a + 1, old_piece->points + a)) {
        if (new_piece != NULL)
            piece_release(new_piece);
        return 0;
    }
    point_t *s = d->scratch_points;
    const int32_t tail = m - b;
    memcpy(s, old_piece->points + b, (size_t)tail * sizeof(point_t));
    memcpy(s + tail, old_piece->points, (size_t)(a + 1) * sizeof(point_t));
    memcpy(old_piece->points, s, (size_t)(tail + a + 1) * sizeof(point_t));
    old_piece->count = tail + a + 1;
    polygon_update_box(old_piece);

    int ok = 1;
    if (!d->keep_pieces && piece_is_convex_cw(new_piece)) {
        ok = piece_finish(d, new_piece);
        new_piece = NULL;
    }
    if (!d->keep_pieces && piece_is_convex_cw(old_piece)) {
        ok = piece_finish(d, old_piece) && ok;
        if (new_piece != NULL)
            d->pieces[slot] = new_piece;
        else
            decomposer_drop_slot(d, slot);
    } else if (new_piece != NULL) {
        d->pieces[d->piece_count++] = new_piece;
    }
    return ok;
}

/* Applies one diagonal to the first piece (in array order) that holds both its ends as
 * vertices that are not neighbours. Result 1 when a piece was split, 0 when none holds it, -1
 * without storage. */
static int decomposer_cut_one(convex_decomposer_t *d, const diagonal_t *g)
{
    point_t p1, p2;
    p1.x = g->x1;
    p1.y = g->y1;
    p2.x = g->x2;
    p2.y = g->y2;
    for (int32_t slot = 0; slot < d->piece_count; slot++) {
        const polygon_t *piece = d->pieces[slot];
        int32_t a = point_list_index(piece->points, piece->count, p1);
        if (a < 0)
            continue;
        int32_t b = point_list_index(piece->points, piece->count, p2);
        if (b < 0 || b == a)
            continue;
        if (a > b) {
            const int32_t t = a;
            a = b;
            b = t;
        }
        if (b - a < 2 || (a == 0 && b == piece->count - 1))
            continue;
        /* two pieces can share both ends (the vertices a chord passes through); the cut belongs
         * to the one it runs into */
        if (!contour_corner_admits(piece, a, piece->points[b], 0) ||
            !contour_corner_admits(piece, b, piece->points[a], 0))
            continue;
        return decomposer_split_piece(d, slot, a, b) ? 1 : -1;
    }
    return 0;
}

/* Cuts the pieces along the current diagonal list, in order. Result 0 without storage. */
static int decomposer_cut_pieces(convex_decomposer_t *d)
{
    for (int32_t k = 0; k < d->current_count; k++) {
        if (decomposer_cut_one(d, &d->current[k]) < 0)
            return 0;
    }
    return 1;
}

/* ---- Leftovers ------------------------------------------------------------------------------ */

/* The contour's vertex indices sorted by point, so that a piece vertex finds its contour index by
 * bisection. Result 0 without storage. */
static int decomposer_order_vertices(convex_decomposer_t *d)
{
    const int32_t n = d->contour->count;
    if (d->order_capacity < n) {
        int32_t *order = (int32_t *)realloc(d->vertex_order, (size_t)n * sizeof(int32_t));
        if (order == NULL)
            return 0;
        d->vertex_order = order;
        d->order_capacity = n;
    }
    for (int32_t i = 0; i < n; i++)
        d->vertex_order[i] = i;
    /* A heap sort: qsort's comparison could not reach the contour without shared state, and
     * workers sort at the same time. */
    int32_t *v = d->vertex_order;
    const point_t *p = d->contour->points;
    for (int32_t start = n / 2 - 1, end = n;;) {
        int32_t root;
        if (start >= 0) {
            root = start--;
        } else {
            if (--end <= 0)
                break;
            const int32_t t = v[0];
            v[0] = v[end];
            v[end] = t;
            root = 0;
        }
        for (;;) {
            int32_t child = 2 * root + 1;
            if (child >= end)
                break;
            const point_t c0 = p[v[child]];
            if (child + 1 < end) {
                const point_t c1 = p[v[child + 1]];
                if (c1.x > c0.x || (c1.x == c0.x && c1.y > c0.y))
                    child++;
            }
            const point_t r0 = p[v[root]], c = p[v[child]];
            if (!(c.x > r0.x || (c.x == r0.x && c.y > r0.y)))
                break;
            const int32_t t = v[root];
            v[root] = v[child];
            v[child] = t;
            root = child;
        }
    }
    return 1;
}

/* The contour index of a point, -1 when it is not a contour vertex. */
static int32_t decomposer_vertex_index(const convex_decomposer_t *d, point_t q)
{
    const point_t *p = d->contour->points;
    int32_t lo = 0, hi = d->contour->count - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const point_t m = p[d->vertex_order[mid]];
        if (m.x == q.x && m.y == q.y)
            return d->vertex_order[mid];
        if (m.x < q.x || (m.x == q.x && m.y < q.y))
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

/* 1 when a contour vertex lies on the segment a-b between its ends (a chord). */
static int segment_holds_vertex(const convex_decomposer_t *d, int32_t a, int32_t b)
{
    const point_t *p = d->contour->points;
    for (int32_t v = 0; v < d->contour->count; v++) {
        if (point_inside_segment(p[a], p[b], p[v]))
            return 1;
    }
    return 0;
}

/* A diagonal for a concave piece: at its first vertex that turns counter-clockwise and is a
 * reflex vertex j of the contour, the piece vertex (not j or its piece neighbours) whose contour
 * index k is smallest among those the table saw from j. Two contour vertices that see each other
 * and both bound the piece see each other inside it, so the segment is a diagonal of the piece.
 * With prefer_resolving, a k that splits j's corner into two convex ones (strictly right of both
 * piece edges at j) is taken when there is one. Result 1 with the diagonal written. */
static int decomposer_extra_diagonal(convex_decomposer_t *d, const polygon_t *piece,
                                     int prefer_resolving, diagonal_t *out)
{
    const int32_t m = piece->count, n = d->contour->count;
    const point_t *q = piece->points;
    for (int32_t v = 0; v < m; v++) {
        const int32_t prev = v == 0 ? m - 1 : v - 1, next = v + 1 < m ? v + 1 : 0;
        if (point_turn(q[prev], q[v], q[next]) != 2)
            continue;
        const int32_t j = decomposer_vertex_index(d, q[v]);
        if (j < 0 || !d->reflex_marks[j])
            continue;
        edge_head_t in, out_edge;
        edge_set_points(&in, q[prev], q[v]);
        edge_set_points(&out_edge, q[v], q[next]);
        int32_t best = -1, best_k = n, best_resolving = 0;
        for (int32_t u = 0; u < m; u++) {
            if (u == v || u == prev || u == next)
                continue;
            const int32_t k = decomposer_vertex_index(d, q[u]);
            if (k < 0 || k == j || k == (j + 1) % n || k == (j + n - 1) % n)
                continue;
            if (weight_of(d, j, k) >= DECOMPOSITION_WEIGHT_NONE || segment_holds_vertex(d, j, k))
                continue;
            const int resolving = prefer_resolving && edge_point_side(&in, q[u]) == 1 &&
                                  edge_point_side(&out_edge, q[u]) == 1;
            if (best < 0 || resolving > best_resolving ||
                (resolving == best_resolving && k < best_k)) {
                best = u;
                best_k = k;
                best_resolving = resolving;
            }
        }
        if (best >= 0) {
            out->x1 = q[v].x;
            out->y1 = q[v].y;
            out->x2 = q[best].x;
            out->y2 = q[best].y;
            return 1;
        }
    }
    return 0;
}

static void decomposer_log(const convex_decomposer_t *d, const char *what)
{
    fprintf(stderr, "qrv: convex decomposition of a %d-point contour: %s\n", (int)d->contour->count,
            what);
}

static int compare_points_xy(const void *x, const void *y)
{
    const point_t a = *(const point_t *)x, b = *(const point_t *)y;
    if (a.x != b.x)
        return a.x < b.x ? -1 : 1;
    return (a.y > b.y) - (a.y < b.y);
}

/* Replaces a piece by the convex hull of its points, clockwise, without straight vertices
 * (monotone chain). Dropping reflex corners one by one only covers a piece that is simple and
 * clockwise; the pieces that reach this have crossing or reversed sides, and dropping corners
 * can leave one lobe uncovered or nothing at all. A flat piece keeps fewer than three points.
 * Result 0 without storage. */
static int piece_cover_by_hull(convex_decomposer_t *d, polygon_t *piece)
{
    const int32_t m = piece->count;
    if (m < 3)
        return 1;
    if (!decomposer_reserve_scratch(d, 2 * m + 1))
        return 0;
    point_t *p = piece->points, *h = d->scratch_points;
    qsort(p, (size_t)m, sizeof(point_t), compare_points_xy);
    int32_t k = 0;
    for (int32_t i = 0; i < m; i++) {
        while (k >= 2 && point_turn(h[k - 2], h[k - 1], p[i]) != 1)
            k--;
        h[k++] = p[i];
    }
    for (int32_t i = m - 2, lower = k + 1; i >= 0; i--) {
        while (k >= lower && point_turn(h[k - 2], h[k - 1], p[i]) != 1)
            k--;
        h[k++] = p[i];
    }
    /* The chain ends where it began. */
    const int32_t count = k > 1 ? k - 1 : 0;
    memcpy(p, h, (size_t)count * sizeof(point_t));
    piece->count = count;
    return 1;
}

/* Cuts the concave pieces that remain until only convex ones are left. A piece for which no
 * diagonal is found (only an outline that is not simple offers none) is replaced by its convex
 * hull, so that the outline's area is never left without a part. Result 0 without storage. */
static int decomposer_resolve_leftovers(convex_decomposer_t *d, int prefer_resolving)
{
    if (d->piece_count == 0)
        return 1;
    if (!decomposer_order_vertices(d))
        return 0;
    int32_t slot = 0;
    while (slot < d->piece_count) {
        polygon_t *piece = d->pieces[slot];
        piece_remove_straight(d, piece);
        if (piece->count < 3 || piece_is_convex_cw(piece)) {
            if (d->keep_pieces && piece->count >= 3) {
                slot++;
                continue;
            }
            decomposer_drop_slot(d, slot);
            if (piece->count < 3)
                piece_release(piece);
            else if (!piece_finish(d, piece))
                return 0;
            continue;
        }
        diagonal_t g;
        if (decomposer_extra_diagonal(d, piece, prefer_resolving, &g)) {
            d->current = &g;
            d->current_count = 1;
            const int cut = decomposer_cut_one(d, &g);
            d->current = NULL;
            d->current_count = 0;
            if (cut < 0)
                return 0;
            if (cut > 0) {
                d->extra_cuts++;
                continue;
            }
        }
        d->fallbacks++;
        decomposer_log(d, "a piece offers no diagonal; its convex cover stands in for it");
        if (!piece_cover_by_hull(d, piece))
            return 0;
        decomposer_drop_slot(d, slot);
        if (piece->count < 3)
            piece_release(piece);
        else if (!piece_finish(d, piece))
            return 0;
    }
    return 1;
}

/* ---- Merging and emitting ------------------------------------------------------------------ */

/* One side of a done piece, keyed by its two end points in a fixed order. */
typedef struct piece_side_t {
    point_t low;
    point_t high;
    int32_t piece;
} piece_side_t;

static int point_less(point_t a, point_t b)
{
    return a.x != b.x ? a.x < b.x : a.y < b.y;
}

static int compare_sides(const void *x, const void *y)
{
    const piece_side_t *a = (const piece_side_t *)x, *b = (const piece_side_t *)y;
    if (!point_equal(a->low, b->low))
        return point_less(a->low, b->low) ? -1 : 1;
    if (!point_equal(a->high, b->high))
        return point_less(a->high, b->high) ? -1 : 1;
    return (a->piece > b->piece) - (a->piece < b->piece);
}

static int32_t merge_root(int32_t *parent, int32_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

/* Merges piece b into piece a across their common side u-v (a runs u -> v at index i, b runs
 * v -> u) when the union stays convex at u and at v. Result 1 when merged, 0 when not, -1
 * without storage. */
static int merge_pair(convex_decomposer_t *d, polygon_t *a, polygon_t *b, point_t u, point_t v)
{
    const int32_t na = a->count, nb = b->count;
    int32_t i = -1, j = -1;
    for (int32_t k = 0; k < na && i < 0; k++) {
        if (point_equal(a->points[k], u) && point_equal(a->points[(k + 1) % na], v))
            i = k;
    }
    for (int32_t k = 0; k < nb && j < 0; k++) {
        if (point_equal(b->points[k], v) && point_equal(b->points[(k + 1) % nb], u))
            j = k;
    }
    if (i < 0 || j < 0)
        return 0;
    const point_t before_u = a->points[(i + na - 1) % na], after_u = b->points[(j + 2) % nb];
    const point_t before_v = b->points[(j + nb - 1) % nb], after_v = a->points[(i + 2) % na];
    if (point_turn(before_u, u, after_u) == 2 || point_turn(before_v, v, after_v) == 2)
        return 0;
    /* a from v round to u, then b's vertices strictly between u and v */
    const int32_t n = na + nb - 2;
    if (!decomposer_reserve_scratch(d, n) || !polygon_reserve(a, n, 16))
        return -1;
    point_t *s = d->scratch_points;
    int32_t m = 0;
    for (int32_t k = 0; k < na; k++)
        s[m++] = a->points[(i + 1 + k) % na];
    for (int32_t k = 0; k < nb - 2; k++)
        s[m++] = b->points[(j + 2 + k) % nb];
    memcpy(a->points, s, (size_t)n * sizeof(point_t));
    a->count = n;
    return 1;
}

/* Merges neighbouring done pieces while their union is convex, side by side in the order of the
 * sorted shared sides. Result 0 without storage (the pieces are then as far as merged). */
static int decomposer_merge_done(convex_decomposer_t *d)
{
    const int32_t count = d->done_count;
    if (count < 2)
        return 1;
    int32_t total = 0;
    for (int32_t p = 0; p < count; p++)
        total += d->done[p]->count;
    piece_side_t *sides = (piece_side_t *)malloc((size_t)total * sizeof(piece_side_t));
    int32_t *parent = (int32_t *)malloc((size_t)count * sizeof(int32_t));
    if (sides == NULL || parent == NULL) {
        free(sides);
        free(parent);
        return 0;
    }
    int32_t m = 0;
    for (int32_t p = 0; p < count; p++) {
        const polygon_t *piece = d->done[p];
        parent[p] = p;
        for (int32_t k = 0; k < piece->count; k++) {
            const point_t a = piece->points[k], b = piece->points[(k + 1) % piece->count];
            sides[m].low = point_less(a, b) ? a : b;
            sides[m].high = point_less(a, b) ? b : a;
            sides[m].piece = p;
            m++;
        }
    }
    qsort(sides, (size_t)m, sizeof(piece_side_t), compare_sides);
    int ok = 1;
    for (int32_t k = 0; k + 1 < m && ok; k++) {
        if (!point_equal(sides[k].low, sides[k + 1].low) ||
            !point_equal(sides[k].high, sides[k + 1].high))
            continue;
        const int32_t a = merge_root(parent, sides[k].piece),
                      b = merge_root(parent, sides[k + 1].piece);
        if (a == b)
            continue;
        /* whichever runs low -> high takes the other in */
        polygon_t *pa = d->done[a], *pb = d->done[b];
        int merged = merge_pair(d, pa, pb, sides[k].low, sides[k].high);
        int32_t keep = a, gone = b;
        if (merged == 0) {
            merged = merge_pair(d, pb, pa, sides[k].low, sides[k].high);
            keep = b;
            gone = a;
        }
        if (merged < 0)
            ok = 0;
        if (merged > 0) {
            piece_release(d->done[gone]);
            d->done[gone] = NULL;
            parent[gone] = keep;
        }
    }
    free(sides);
    free(parent);
    return ok;
}

/* Turns every done piece, without its straight vertices, into a part and empties the list.
 * Result 0 without storage. */
static int decomposer_emit_done(convex_decomposer_t *d)
{
    int ok = 1;
    for (int32_t p = 0; p < d->done_count; p++) {
        polygon_t *piece = d->done[p];
        if (piece == NULL)
            continue;
        piece_remove_straight(d, piece);
        if (ok && piece->count >= 3) {
            polygon_update_box(piece);
            ok = part_list_add(&d->parts, piece);
        }
        piece_release(piece);
        d->done[p] = NULL;
    }
    d->done_count = 0;
    return ok;
}

/* ---- Entry points --------------------------------------------------------------------------- */

/* Points the decomposer at the contour to decompose. Straight vertices stay: a cut may end at
 * one, and the table takes a segment along the outline through them as a chord. */
static int decomposer_take_contour(convex_decomposer_t *d, const polygon_t *contour,
                                   const index_list_t *reflex)
{
    d->contour = contour;
    d->reflex = reflex;
    return 1;
}

/* The table's decomposition of a contour of at most CHAIN_SET_MAX_POINTS points whose reflex
 * list fits it and is not empty. */
static int contour_decompose_table(const index_list_t *reflex, convex_decomposer_t *d,
                                   const polygon_t *contour)
{
    if (!decomposer_take_contour(d, contour, reflex))
        return 0;
    if (d->contour->count < 3)
        return 1;
    if (d->reflex->count == 0)
        return part_list_add(&d->parts, d->contour);
    decomposer_free_pieces(d);
    polygon_t *first = (polygon_t *)calloc(1, sizeof(polygon_t));
    if (first == NULL || !decomposer_reserve_piece(d) || !polygon_copy(first, d->contour)) {
        free(first);
        return 0;
    }
    polygon_update_box(first);
    d->pieces[d->piece_count++] = first;
    if (!decomposer_prepare(d)) {
        decomposer_free_pieces(d);
        return 0;
    }
    int ok = 1, prefer_resolving = 0;
    if (decomposer_run(d)) {
        d->current = d->diagonals;
        d->current_count = d->diagonal_count;
        ok = decomposer_cut_pieces(d);
        d->current = NULL;
        d->current_count = 0;
    } else {
        d->diagonal_count = 0;
        d->fallbacks++;
        decomposer_log(d, "no solution recovered from the table; cutting by visible diagonals");
        prefer_resolving = 1;
    }
    if (ok)
        ok = decomposer_resolve_leftovers(d, prefer_resolving);
    if (ok)
        ok = decomposer_merge_done(d);
    if (ok)
        ok = decomposer_emit_done(d);
    decomposer_free_pieces(d);
    return ok;
}

/* ---- Halving of long contours --------------------------------------------------------------- */

/* The table costs time of the order of the contour's points times the pairs it sees, and a
 * pinked or toothed edge sees most of itself: a contour above DECOMPOSE_TABLE_WEIGHT (points
 * plus reflex vertices) is first halved along diagonals until its pieces are below it. The
 * parts are then no longer the fewest for the whole contour, only for each piece. */

/* The vertex of the clockwise contour (with its reflex marks loaded in the scratch) that best
 * halves it when cut to a, among those a sees: *g and 1, or 0 when a sees no vertex beyond its
 * neighbours. *larger receives the vertex count of the larger side. */
static int halving_partner(shape_scratch_t *scratch, int32_t a, int32_t *g, int32_t *larger)
{
    const int32_t n = scratch->contour->count;
    shape_scratch_visible_from(scratch, a);
    if (scratch->visible.items == NULL)
        return 0;
    int found = 0;
    /* The visible list ends with a's neighbours and a itself. */
    for (int32_t c = 0; c + 3 < scratch->visible.count; c++) {
        const int32_t v = scratch->visible.items[c];
        const int32_t span = v > a ? v - a : a - v;
        const int32_t side = span + 1 > n - span + 1 ? span + 1 : n - span + 1;
        if (!found || side < *larger) {
            *g = v;
            *larger = side;
            found = 1;
        }
    }
    return found;
}

/* The cut that best halves the contour among those from the reflex vertices nearest the
 * quarters of its index range: 1 with a < b, 0 when none of them sees past its neighbours. */
static int halving_cut(convex_decomposer_t *d, const polygon_t *contour,
                       const index_list_t *reflex, int32_t *a, int32_t *b)
{
    const int32_t n = contour->count, r = reflex->count;
    if (!decomposer_reserve_vertices(d, n))
        return 0;
    memset(d->reflex_marks, 0, (size_t)n * sizeof(int32_t));
    for (int32_t k = 0; k < r; k++)
        d->reflex_marks[reflex->items[k]] = 1;
    shape_scratch_t *scratch = d->scratch;
    scratch->contour = contour;
    scratch->reflex_marks = d->reflex_marks;
    if (!shape_scratch_load(scratch))
        return 0;
    int found = 0, best = n + 1, last_tried = -1;
    for (int32_t quarter = 2; quarter < 6; quarter++) {
        /* From the middle out: the middle's cut is usually good enough to stop at. */
        const int32_t target = (int32_t)((int64_t)n * (quarter % 4) / 4);
        int32_t k = 0;
        while (k + 1 < r && reflex->items[k + 1] <= target)
            k++;
        if (k + 1 < r && reflex->items[k + 1] - target < target - reflex->items[k])
            k++;
        const int32_t from = reflex->items[k];
        if (from == last_tried)
            continue;
        last_tried = from;
        int32_t to = -1, larger = 0;
        if (halving_partner(scratch, from, &to, &larger) && larger < best) {
            best = larger;
            *a = from < to ? from : to;
            *b = from < to ? to : from;
            found = 1;
        }
        if (found && best <= n - n / 4)
            break;
    }
    return found;
}

/* A piece of a halved contour with its reflex list, turned to start at its first reflex
 * vertex as the table requires. */
typedef struct halving_piece_t {
    polygon_t contour;
    index_list_t reflex;
} halving_piece_t;

static void halving_piece_free(halving_piece_t *piece)
{
    polygon_free(&piece->contour);
    index_list_free(&piece->reflex);
}

/* Sets the piece to vertices from..to of the contour (wrapping past its end), its reflex list
 * found anew and the piece turned to its first reflex vertex. Result 0 without storage. */
static int halving_piece_set(convex_decomposer_t *d, halving_piece_t *piece,
                             const polygon_t *contour, int32_t from, int32_t to)
{
    const int32_t n = contour->count;
    const int32_t m = (to - from + n) % n + 1;
    polygon_init(&piece->contour);
    piece->reflex.items = NULL;
    piece->reflex.count = 0;
    if (!polygon_reserve(&piece->contour, m, m))
        return 0;
    for (int32_t k = 0; k < m; k++)
        piece->contour.points[k] = contour->points[(from + k) % n];
    piece->contour.count = m;
    if (!contour_reflex_list(&piece->contour, &piece->reflex))
        return 0;
    if (piece->reflex.count > 0 && piece->reflex.items[0] != 0) {
        const int32_t start = piece->reflex.items[0];
        if (!point_array_rotate_start(&piece->contour, d->filter, start))
            return 0;
        index_list_rebase(&piece->reflex, start, m);
    }
    polygon_update_box(&piece->contour);
    return 1;
}

/* Decomposes a long contour piece by piece: halves it until each piece is below the table's
 * weight, or sees no cut, and decomposes each by the table. Result 0 without storage or when
 * the table fails on a piece. */
static int contour_decompose_at(const index_list_t *reflex, convex_decomposer_t *d,
                                const polygon_t *contour, int32_t depth);

/* Halving stops this deep, whatever the pieces' size: cuts that take a quarter off at least
 * bring 32,767 points within the table's weight in some 25 steps, and the stack of a worker
 * thread holds the rest. */
#define HALVING_MAX_DEPTH 64

static int contour_decompose_halves(const index_list_t *reflex, convex_decomposer_t *d,
                                    const polygon_t *contour, int32_t depth)
{
    int32_t a = 0, b = 0;
    if (depth >= HALVING_MAX_DEPTH || !halving_cut(d, contour, reflex, &a, &b))
        return contour_decompose_table(reflex, d, contour);
    halving_piece_t pieces[2];
    int ok = halving_piece_set(d, &pieces[0], contour, a, b);
    ok = halving_piece_set(d, &pieces[1], contour, b, a) && ok;
    for (int h = 0; h < 2 && ok; h++) {
        /* A convex piece is a part: it loses the straight vertices a cut may leave at its ends,
         * as the table's parts do. */
        if (pieces[h].reflex.count == 0)
            piece_remove_straight(d, &pieces[h].contour);
        ok = contour_decompose_at(&pieces[h].reflex, d, &pieces[h].contour, depth + 1);
    }
    halving_piece_free(&pieces[0]);
    halving_piece_free(&pieces[1]);
    return ok;
}

static int contour_decompose_at(const index_list_t *reflex, convex_decomposer_t *d,
                                const polygon_t *contour, int32_t depth)
{
    const int32_t n = contour->count;
    if (n < 3)
        return 1;
    if (!reflex_list_fits(reflex->items, reflex->count, n))
        return 0;
    if (reflex->count == 0)
        return part_list_add(&d->parts, contour);
    if (n > CHAIN_SET_MAX_POINTS)
        return 0;
    if (n + reflex->count > DECOMPOSE_TABLE_WEIGHT)
        return contour_decompose_halves(reflex, d, contour, depth);
    return contour_decompose_table(reflex, d, contour);
}

int contour_decompose(const index_list_t *reflex, convex_decomposer_t *d, const polygon_t *contour)
{
    return contour_decompose_at(reflex, d, contour, 0);
}

/* Turns an index list that is increasing except for one wrap back into increasing order. */
static void index_list_unwrap(index_list_t *list)
{
    int32_t drop = 1;
    while (drop < list->count && list->items[drop] > list->items[drop - 1])
        drop++;
    index_items_rotate(list->items, list->count, drop);
}

/* The number of sub-contours for a contour of the given size class b = (n + r) / 100. */
static int32_t subcontour_count(int32_t b)
{
    if (b <= 2)
        return 2;
    if (b <= 4)
        return 4;
    if (b <= 8)
        return 8;
    if (b <= 16)
        return 16;
    return 32;
}

/* Decomposes the contour whole (k 0) or each non-empty one of the splitter's k sub-contours into
 * the decomposer's part list. */
static int decompose_split(index_list_t *reflex, polygon_t *contour,
                           const decomposition_modules_t *modules, int32_t k)
{
    convex_decomposer_t *d = modules->decomposer;
    if (k == 0)
        return contour_decompose(reflex, d, contour);
    subcontour_splitter_t *splitter = modules->splitter;
    int ok = subcontour_split(splitter, contour, reflex, k);
    for (int32_t s = 0; ok && s < splitter->count; s++) {
        subcontour_t *record = &splitter->records[s];
        if (record->contour.count == 0)
            continue;
        index_list_t list;
        list.items = record->reflex;
        list.count = record->reflex_count;
        ok = contour_decompose(&list, d, &record->contour);
    }
    return ok;
}

/* Shared by both entry points: turns the contour to start at its first reflex vertex, then
 * decomposes it in k sub-contours (k_of(b) with b = (n + r) / 100) and copies the sorted parts
 * into out. */
static int convex_parts_made(index_list_t *reflex, polygon_t *contour,
                             const decomposition_modules_t *modules, part_list_t *out,
                             index_list_t *second, int32_t (*k_of)(int32_t n, int32_t r))
{
    convex_decomposer_t *d = modules->decomposer;
    const int32_t n = contour->count, r = reflex->count;
    part_list_clear(out);
    part_list_clear(&d->parts);
    if (n > CHAIN_SET_MAX_POINTS || !reflex_list_fits(reflex->items, r, n))
        return 0;
    if (r > 0 && reflex->items[0] != 0) {
        const int32_t start = reflex->items[0];
        if (!point_array_rotate_start(contour, d->filter, start))
            return 0;
        if (second != NULL) {
            index_list_rebase(second, start, n);
            index_list_unwrap(second);
        }
        index_list_rebase(reflex, start, n);
    }
    int ok = decompose_split(reflex, contour, modules, k_of(n, r));
    if (ok)
        ok = part_list_copy(out, &d->parts);
    if (ok && out->count >= 2)
        ok = part_list_sort(out);
    if (!ok)
        part_list_clear(out);
    return ok;
}

static int32_t rule_count(int32_t n, int32_t r)
{
    const int32_t b = (n + r) / 100;
    return b == 0 ? 0 : subcontour_count(b);
}

int contour_convex_parts(index_list_t *reflex, polygon_t *contour,
                         const decomposition_modules_t *modules, part_list_t *out,
                         index_list_t *second)
{
    return convex_parts_made(reflex, contour, modules, out, second, rule_count);
}

int32_t sum_parts_count(int32_t n, int32_t r)
{
    return (n + r) / 100 == 0 ? 0 : SUM_PARTS_SUBCONTOURS;
}

int contour_sum_parts(index_list_t *reflex, polygon_t *contour,
                      const decomposition_modules_t *modules, part_list_t *out)
{
    part_list_clear(out);
    const int32_t n = contour->count, r = reflex->count;
    if (sum_parts_count(n, r) == rule_count(n, r))
        return 1;
    /* Turning the contour here would leave the caller's hull list behind. */
    if (r > 0 && reflex->items[0] != 0)
        return 0;
    return convex_parts_made(reflex, contour, modules, out, NULL, sum_parts_count);
}
