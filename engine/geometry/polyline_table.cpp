/*
 * Stores lines as rows of points, treats neighbouring rows as the edges of four-sided cells, and
 * finds the line point nearest to a given point. Storage is allocated first, then rows are filled
 * starting with row 0, put in order, and given their cell boxes last, because a cell takes its
 * corners from whichever rows are adjacent at that moment. A query passes the table box, a binary
 * search for the row, another for the cell and an exact side test. The resulting location code
 * then decides which rows are measured for distance.
 */
#include "polyline_table.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "chain_queries.h"
#include "segment_predicates.h"

/* ---- building and freeing ---- */

void placed_contours_free(polyline_table_t *table)
{
    for (int32_t k = 0; k < table->row_count; k++)
        free(table->rows[k].points);
    free(table->rows);
    // Clearing the pointer and counts makes a second call harmless and lets the allocator start
    // from an empty table.
    table->rows = NULL;
    table->row_count = 0;
    table->row_capacity = 0;
}

int polyline_table_alloc(int32_t row_count, int32_t points_per_row, polyline_table_t *table)
{
    // The old contents are freed before anything else, so the table must be zero-filled or
    // previously built; an uninitialised record would pass stray pointers to free.
    placed_contours_free(table);
    if (row_count < 0 || points_per_row < 0)
        return 0;
    if (row_count == 0)
        return 1;
    table->rows = (polyline_row_t *)calloc((size_t)row_count, sizeof(polyline_row_t));
    if (table->rows == NULL)
        return 0;
    // The count is set before the points exist so that a failure can free every row. If row 2 of 4
    // fails, rows 0 and 1 are released, while rows 2 and 3 hold NULL, which free ignores.
    table->row_count = table->row_capacity = row_count;
    for (int32_t k = 0; k < row_count; k++) {
        polyline_row_t *row = &table->rows[k];
        // At least one point is requested, since calloc may return NULL for a size of zero and
        // that would be taken for a lack of memory.
        row->points = (polyline_point_t *)calloc((size_t)(points_per_row > 0 ? points_per_row : 1),
                                                 sizeof(polyline_point_t));
        if (row->points == NULL) {
            placed_contours_free(table);
            return 0;
        }
        row->count = row->capacity = points_per_row;
    }
    return 1;
}

void polyline_row_fill(int32_t dy, polyline_row_t *row, const point_array_t *shape, int32_t dx)
{
    // The row's own count drives the copy, and the cell boxes are not touched.
    for (int32_t i = 0; i < row->count; i++) {
        // The sum is formed in 64 bits, so a shift past the 32-bit range reaches the clamp as its
        // true value instead of overflowing.
        row->points[i].x = geom_clamp_coord((int64_t)shape->points[i].x + dx);
        row->points[i].y = geom_clamp_coord((int64_t)shape->points[i].y + dy);
    }
}

void polyline_table_add_row(int32_t dy, polyline_table_t *table, int32_t i,
                            const point_array_t *shape, int32_t dx)
{
    polyline_row_t *row = &table->rows[i];
    polyline_row_fill(dy, row, shape, dx);
    for (int32_t j = 0; j < row->count; j++) {
        const polyline_point_t *p = &row->points[j];
        // The very first point of row 0 sets all four limits without regard to their old values,
        // so row 0 has to be added before the others. The box covers points here and is replaced
        // when the cells are computed.
        if ((i == 0 && j == 0) || p->x < table->min_x)
            table->min_x = p->x;
        if ((i == 0 && j == 0) || p->y < table->min_y)
            table->min_y = p->y;
        if ((i == 0 && j == 0) || p->x > table->max_x)
            table->max_x = p->x;
        if ((i == 0 && j == 0) || p->y > table->max_y)
            table->max_y = p->y;
    }
}

int polyline_table_order_rows(polyline_table_t *table)
{
    // All rows are checked before any is changed, which is what leaves the table intact on
    // failure.
    for (int32_t k = 0; k < table->row_count; k++) {
        const polyline_row_t *row = &table->rows[k];
        if (row->count < 2)
            continue;
        // The end points alone choose the direction, and every step must then agree with it; equal
        // x values are accepted. For x = 30, 20, 20, 5 the row counts as reversed and passes,
        // while 5, 9, 7 fails at the step from 9 to 7.
        const int reversed = row->points[row->count - 1].x < row->points[0].x;
        for (int32_t j = 1; j < row->count; j++) {
            const int32_t a = row->points[j - 1].x, b = row->points[j].x;
            if (reversed ? b > a : b < a)
                return 0;
        }
    }
    for (int32_t k = 0; k < table->row_count; k++) {
        polyline_row_t *row = &table->rows[k];
        if (row->count >= 2 && row->points[row->count - 1].x < row->points[0].x)
            std::reverse(row->points, row->points + row->count);
    }
    // Only the row records move, each taking its points pointer along, so every point array keeps
    // a single owner. Rows without points sort to the front.
    std::stable_sort(table->rows, table->rows + table->row_count,
                     [](const polyline_row_t &a, const polyline_row_t &b) {
                         const int32_t ya = a.count > 0 ? a.points[0].y : INT32_MIN;
                         const int32_t yb = b.count > 0 ? b.points[0].y : INT32_MIN;
                         return ya < yb;
                     });
    return 1;
}

void cell_box_update(polyline_point_t *point, const polyline_point_t *a,
                     const polyline_point_t *b, const polyline_point_t *c)
{
    point->cell_min_x = std::min(std::min(point->x, a->x), std::min(b->x, c->x));
    point->cell_min_y = std::min(std::min(point->y, a->y), std::min(b->y, c->y));
    point->cell_max_x = std::max(std::max(point->x, a->x), std::max(b->x, c->x));
    point->cell_max_y = std::max(std::max(point->y, a->y), std::max(b->y, c->y));
}

void polyline_table_update_cells(polyline_table_t *table)
{
    table->min_x = table->min_y = INT32_MAX;
    table->max_x = table->max_y = INT32_MIN;
    for (int32_t k = 0; k + 1 < table->row_count; k++) {
        polyline_row_t *row = &table->rows[k];
        const polyline_row_t *next = &table->rows[k + 1];
        // A row with fewer than two points has no cell and keeps this inverted range.
        row->min_y = INT32_MAX;
        row->max_y = INT32_MIN;
        for (int32_t j = 0; j + 1 < row->count; j++) {
            polyline_point_t *p = &row->points[j];
            // Reads point j + 1 of the next row under this row's count, so neighbouring rows must
            // have equally many points.
            cell_box_update(p, &next->points[j], &next->points[j + 1], &row->points[j + 1]);
            row->min_y = std::min(row->min_y, p->cell_min_y);
            row->max_y = std::max(row->max_y, p->cell_max_y);
            table->min_x = std::min(table->min_x, p->cell_min_x);
            table->min_y = std::min(table->min_y, p->cell_min_y);
            table->max_x = std::max(table->max_x, p->cell_max_x);
            table->max_y = std::max(table->max_y, p->cell_max_y);
        }
    }
}

/* ---- searches ---- */

int cross_sign(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    // Differences are taken in 64 bits because two 32-bit coordinates can lie further apart than
    // 32 bits hold. For (0,0), (10,0) and (5,3) the product is 10 * 3 - 0 * 5 = 30, giving 1: the
    // third point is left of the line.
    const geom_wide_t c = geom_cross((int64_t)x1 - x0, (int64_t)y1 - y0, (int64_t)x2 - x0,
                                     (int64_t)y2 - y0);
    return c == 0 ? 0 : c > 0 ? 1 : 2;
}

int quad_point_location(const polyline_point_t *upper, const polyline_point_t *lower, int32_t x,
                        int32_t y, int32_t *code)
{
    /* The four sides in clockwise order; the point must lie on the right of or on each. */
    const polyline_point_t *corners[5] = {&lower[0], &upper[0], &upper[1], &lower[1], &lower[0]};
    int32_t found = POLYLINE_INSIDE;
    for (int32_t side = 0; side < 4; side++) {
        const polyline_point_t *a = corners[side], *b = corners[side + 1];
        const int s = cross_sign(a->x, a->y, b->x, b->y, x, y);
        if (s == 1)
            return 0;
        // The side number doubles as the location code, and a later side overwrites an earlier
        // one. On the corner upper[1], sides 1 and 2 both give zero and the code ends as 2.
        if (s == 0)
            found = side;
    }
    *code = found;
    return 1;
}

int polyline_row_segment_search(const polyline_row_t *row, int32_t *code, int32_t x,
                                int32_t *index)
{
    const polyline_point_t *p = row->points;
    const int32_t n = row->count;
    *index = 0;
    if (x < p[0].x) {
        *code = POLYLINE_LEFT;
        return 0;
    }
    if (x > p[n - 1].x) {
        *code = POLYLINE_RIGHT;
        return 0;
    }
    // Needs at least two points. With x values 0, 10, 20 and x = 20, the search passes point 1,
    // matches point 2, and the limit n - 2 turns that into segment 1. Among repeated x values,
    // whichever the halving meets first is taken.
    int32_t lo = 0, hi = n - 1;
    int32_t at = 0;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (p[mid].x == x) {
            at = mid;
            break;
        }
        if (p[mid].x < x) {
            at = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    /* A match on the last point's x is answered on the last segment. */
    *index = std::min(at, n - 2);
    return 1;
}

int polyline_row_cell_search(const polyline_row_t *row, int32_t x, int32_t *cell)
{
    const polyline_point_t *p = row->points;
    const int32_t cells = row->count - 1;
    if (cells < 1 || x < p[0].cell_min_x || x > p[cells - 1].cell_max_x)
        return 0;
    // Works because both bounding rows ascend in x, so the cells' least x never falls along the
    // row. With least x values 0, 8, 20 and x = 12, cell 1 is kept and cell 2 refused.
    int32_t lo = 0, hi = cells - 1, at = 0;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (p[mid].cell_min_x <= x) {
            at = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    *cell = at;
    return 1;
}

int polyline_row_find_cell(const polyline_table_t *table, int32_t k, point_t p, int32_t *cell,
                           int32_t *code)
{
    const polyline_row_t *row = &table->rows[k];
    const polyline_row_t *next = &table->rows[k + 1];
    int32_t j;
    if (!polyline_row_cell_search(row, p.x, &j))
        return 0;
    // Slanted sides make cell boxes overlap, so the cell found may not be the one that holds the
    // point. With a lower row at x 0, 10, 20 (y 0) and an upper row at 8, 18, 28 (y 10), point
    // (12, 9) starts at cell 1 but lies in cell 0.
    for (; j >= 0; j--) {
        const polyline_point_t *c = &row->points[j];
        // The greatest x of the cells never rises towards the start of the row, so no earlier cell
        // can reach the point either.
        if (c->cell_max_x < p.x)
            break;
        if (p.y < c->cell_min_y || p.y > c->cell_max_y)
            continue;
        if (quad_point_location(&next->points[j], &row->points[j], p.x, p.y, code)) {
            *cell = j;
            return 1;
        }
    }
    return 0;
}

int32_t polyline_table_find_row(const polyline_table_t *table, int32_t y)
{
    if (table->row_count <= 2)
        return 0;
    // The last row starts no cells and is left out, so row k + 1 exists for any result k. With
    // min_y values 0, 5, 12 and y = 7, row 1 is returned.
    int32_t lo = 0, hi = table->row_count - 2, at = 0;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t min_y = table->rows[mid].min_y;
        if (min_y == y)
            return mid;
        if (min_y < y) {
            at = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return at;
}

static int box_code(const polyline_table_t *table, point_t p, int32_t *code)
{
    // x is tested before y, so a point both left of and below the box is reported as left. The
    // code is written only for a point outside.
    if (p.x < table->min_x)
        *code = POLYLINE_LEFT;
    else if (p.x > table->max_x)
        *code = POLYLINE_RIGHT;
    else if (p.y < table->min_y)
        *code = POLYLINE_BELOW;
    else if (p.y > table->max_y)
        *code = POLYLINE_ABOVE;
    else
        return 0;
    return 1;
}

int polyline_table_locate(const polyline_table_t *table, point_t p, int32_t *row, int32_t *cell,
                          int32_t *code)
{
    if (box_code(table, p, code))
        return 0;
    *code = POLYLINE_IN_NO_CELL;
    if (table->row_count < 2)
        return 0;
    int32_t k = polyline_table_find_row(table, p.y);
    if (table->rows[k].max_y < p.y)
        return 0;
    // Sloping lines let the y ranges of rows overlap, so lower rows are tried too, until one ends
    // below the point.
    for (; k >= 0 && table->rows[k].max_y >= p.y; k--) {
        if (polyline_row_find_cell(table, k, p, cell, code)) {
            *row = k;
            return 1;
        }
    }
    *code = POLYLINE_IN_NO_CELL;
    return 0;
}

/* Squared distance from p to segment i .. i + 1 of a row and its nearest point. */
static int64_t segment_nearest(const polyline_row_t *row, int32_t i, point_t p, point_t *nearest)
{
    offset_edge_sq_t edge;
    const point_t a = {row->points[i].x, row->points[i].y};
    const point_t b = {row->points[i + 1].x, row->points[i + 1].y};
    offset_edge_set(&edge, a, b);
    fraction_t fraction;
    const int64_t d2 = offset_edge_distance_sq(&fraction, &edge, p);
    // Uses the fraction that the distance call has just filled in, so the two calls must stay in
    // this order.
    edge_point_at_fraction(&fraction, &edge.head, nearest);
    return d2;
}

/* One step of the row walk: 0 when the x distance dx to segment s alone is beyond the best, so
 * that no segment further out can beat it; else the segment replaces the best when strictly
 * nearer, and 1. */
static int walk_segment(const polyline_row_t *row, int32_t s, int64_t dx, point_t p, point_t *best,
                        int64_t *best_d2)
{
    // The square is taken in the wide type because dx can approach 2^32, whose square exceeds 64
    // signed bits. With a best of 25, dx = 5 is still measured and dx = 6 ends the walk.
    if ((geom_wide_t)dx * dx > *best_d2)
        return 0;
    point_t q;
    const int64_t d2 = segment_nearest(row, s, p, &q);
    if (d2 < *best_d2) {
        *best_d2 = d2;
        *best = q;
    }
    return 1;
}

void polyline_nearest_point(point_t p, int32_t row_index, const polyline_table_t *table,
                            point_t *nearest, int64_t *distance_sq)
{
    const polyline_row_t *row = &table->rows[row_index];
    int32_t code, i;
    /* Beside the row the walk starts at its end segment: a row bending towards the point can
     * come nearer than its end point. */
    if (!polyline_row_segment_search(row, &code, p.x, &i))
        i = code == POLYLINE_LEFT ? 0 : row->count - 2;
    point_t best;
    // The starting segment gives a real distance at once, which is the bound that lets both walks
    // stop early; the walk to the right profits from what the left one found.
    int64_t best_d2 = segment_nearest(row, i, p, &best);
    /* Walk outwards while the x distance alone to the next segment's near end can still tie. */
    for (int32_t s = i - 1; s >= 0; s--)
        if (!walk_segment(row, s, (int64_t)p.x - row->points[s + 1].x, p, &best, &best_d2))
            break;
    for (int32_t s = i + 1; s + 1 < row->count; s++)
        if (!walk_segment(row, s, (int64_t)row->points[s].x - p.x, p, &best, &best_d2))
            break;
    *nearest = best;
    *distance_sq = best_d2;
}

// One candidate answer, copied as a whole so that row, point and distance always belong together.
typedef struct nearest_answer_t {
    int32_t row;
    point_t point;
    int64_t d2;
} nearest_answer_t;

/* Nearest point of row k, searched whole. */
static nearest_answer_t row_nearest(const polyline_table_t *table, int32_t k, point_t p)
{
    nearest_answer_t a;
    a.row = k;
    polyline_nearest_point(p, k, table, &a.point, &a.d2);
    return a;
}

/* Nearest point of rows first .. last, each searched whole; a later row only when strictly
 * nearer. */
static nearest_answer_t rows_nearest(const polyline_table_t *table, int32_t first, int32_t last,
                                     point_t p)
{
    // The first row is searched unconditionally and supplies the starting answer, so first must be
    // a valid row. On a tie the lower row number stays.
    nearest_answer_t a = row_nearest(table, first, p);
    for (int32_t r = first + 1; r <= last; r++) {
        const nearest_answer_t b = row_nearest(table, r, p);
        if (b.d2 < a.d2)
            a = b;
    }
    return a;
}

int polyline_table_nearest_point(const polyline_table_t *table, point_t p, int32_t *row,
                                 point_t *nearest, int64_t *distance_sq)
{
    // Checking row 0 is enough because allocation gives every row the same number of points.
    if (table->row_count < 1 || table->rows[0].count < 2)
        return 0;
    int32_t k = 0, j = 0, code = POLYLINE_IN_NO_CELL;
    // The return value is not needed, since the code alone tells the cases apart; k is read only
    // for codes that come with a cell.
    polyline_table_locate(table, p, &k, &j, &code);
    const int32_t last = table->row_count - 1;
    nearest_answer_t a;
    switch (code) {
    case POLYLINE_INSIDE:
    case POLYLINE_ON_LEFT_SIDE:
    case POLYLINE_ON_RIGHT_SIDE:
        /* The two lines bounding the cell, each searched whole: on slanted lines the nearest
         * point can lie beyond the cell's own segments, which alone could even name the wrong
         * line. */
        a = rows_nearest(table, k, k + 1, p);
        break;
    case POLYLINE_ON_UPPER_ROW:
    case POLYLINE_ON_LOWER_ROW:
        // The point is on the line itself, so it is its own nearest point and no search is needed.
        // The upper side of cell row k belongs to row k + 1.
        a.row = code == POLYLINE_ON_UPPER_ROW ? k + 1 : k;
        a.point = p;
        a.d2 = 0;
        break;
    case POLYLINE_BELOW:
        a = row_nearest(table, 0, p);
        break;
    case POLYLINE_ABOVE:
        a = row_nearest(table, last, p);
        break;
    case POLYLINE_LEFT:
    case POLYLINE_RIGHT:
        // The left and right codes say nothing about y, so it is tested again here. Level with the
        // box, no single row stands out and all are searched. A one-row table has an inverted box
        // after the cell update, and either outer branch then leads to its only row.
        if (p.y < table->min_y) {
            a = row_nearest(table, 0, p);
        } else if (p.y > table->max_y) {
            a = row_nearest(table, last, p);
        } else {
            a = rows_nearest(table, 0, last, p);
        }
        break;
    // Reached for a point within the box but in no cell; returning here leaves the outputs
    // unwritten.
    default:
        return 0;
    }
    *row = a.row;
    *nearest = a.point;
    *distance_sq = a.d2;
    return 1;
}
