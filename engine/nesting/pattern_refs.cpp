/*
 * Finds where a fabric's pattern runs for a placed item and tests candidate positions against it.
 * pattern_ref_add turns a reference into a placed entry in the x or y list: a periodic reference
 * becomes an offset within its repeat, a line reference a set of lines blended at the grid
 * parameter of the item's position. pattern_place_check then accepts a position when each entry
 * matches. Placed entries point into the reference list they were made from, so that list must
 * neither grow nor be freed while they are in use. Both kinds of list own their lines.
 */
#include "pattern_refs.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

// Moves item_min against the sign of s by the part of s left over after whole periods. With
// item_min 100 and period 30, s = 70 leaves 10 and gives 90, while s = -70 gives 110. A period of
// 0 applies s whole.
int32_t pattern_phase(int32_t item_min, int32_t period, int32_t s)
{
    // Widened before negating, because -INT32_MIN does not fit in 32 bits.
    int64_t d = s < 0 ? -(int64_t)s : (int64_t)s;
    int64_t p = period < 0 ? -(int64_t)period : (int64_t)period;
    if (p != 0 && d >= p)
        d %= p;
    return (int32_t)(s < 0 ? (int64_t)item_min + d : (int64_t)item_min - d);
}

static int32_t coord(point_t p, int direction)
{
    return direction ? p.x : p.y;
}

// Averages the gaps of neighbouring lines, each gap being itself the mean over point pairs with
// the same index. Lines at x 0, 10 and 25 have gaps 10 and 15, mean 12.5, result 13.
int32_t pattern_line_spacing(const pattern_line_t *lines, int32_t count, int direction)
{
    if (count < 2)
        return -1;
    double sum = 0.0;
    for (int32_t k = 0; k + 1 < count; k++) {
        int32_t n = lines[k].count < lines[k + 1].count ? lines[k].count : lines[k + 1].count;
        double mean = 0.0;
        for (int32_t j = 0; j < n; j++)
            mean += fabs((double)coord(lines[k + 1].points[j], direction) -
                         (double)coord(lines[k].points[j], direction));
        // A pair with no points in common adds 0 but still counts in the divisor below.
        sum += n > 0 ? mean / n : 0.0;
    }
    double spacing = sum / (count - 1);
    return (int32_t)(spacing < 0.0 ? -floor(-spacing + 0.5) : floor(spacing + 0.5));
}

int32_t pattern_refs_step(const pattern_ref_list_t *list, int direction)
{
    if (list == NULL || list->count == 0)
        return INT32_MAX;
    int32_t best = 0;
    for (int32_t i = 0; list != NULL && i < list->count; i++) {
        const pattern_ref_t *ref = &list->items[i];
        int32_t step = ref->periodic ? ref->repeat
                                     : pattern_line_spacing(ref->lines, ref->line_count, direction);
        // Drops the -1 of pattern_line_spacing as well as a repeat of 0 or less, so 0 is free to
        // mean "none found yet" in best.
        if (step <= 0)
            continue;
        if (best == 0 || step < best)
            best = step;
    }
    return best;
}

// Accepts NULL, and lines whose points are NULL, so that half-built arrays can be released through
// it too.
void pattern_lines_free(pattern_line_t *lines, int32_t count)
{
    for (int32_t i = 0; lines != NULL && i < count; i++)
        free(lines[i].points);
    free(lines);
}

// Overwrites *target without freeing what it held. A count of 0 or less succeeds and leaves NULL
// there; on failure it is NULL as well.
int pattern_lines_copy(pattern_line_t **target, const pattern_line_t *lines, int32_t count)
{
    *target = NULL;
    if (count <= 0)
        return 1;
    pattern_line_t *copy = (pattern_line_t *)calloc((size_t)count, sizeof(pattern_line_t));
    if (copy == NULL)
        return 0;
    for (int32_t i = 0; i < count; i++) {
        copy[i] = lines[i];
        // The struct copy brought the source's pointer along. Clearing it keeps a line without
        // points from sharing, and later freeing, the source's memory.
        copy[i].points = NULL;
        if (lines[i].count > 0) {
            copy[i].points = (point_t *)malloc((size_t)lines[i].count * sizeof(point_t));
            if (copy[i].points == NULL) {
                // Lines before i own their points and line i has none yet, so freeing i of them
                // releases all that was allocated.
                pattern_lines_free(copy, i);
                return 0;
            }
            memcpy(copy[i].points, lines[i].points, (size_t)lines[i].count * sizeof(point_t));
        }
    }
    *target = copy;
    return 1;
}

void pattern_ref_list_free(pattern_ref_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        pattern_lines_free(list->items[i].lines, list->items[i].line_count);
    free(list->items);
    // Zeroing makes the list a valid empty one that can be pushed to or freed again.
    memset(list, 0, sizeof(*list));
}

// Copies the struct but not its lines, which the list then owns and frees. On failure the list is
// unchanged and the lines stay with the caller.
int pattern_ref_list_push(pattern_ref_list_t *list, const pattern_ref_t *ref)
{
    if (list->count == list->capacity) {
        // Capacity runs 2, 4, 8 and so on. Growth may move the items, which invalidates pointers
        // to them such as the ref of a placed entry.
        int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 2;
        pattern_ref_t *items =
            (pattern_ref_t *)realloc(list->items, (size_t)capacity * sizeof(pattern_ref_t));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = *ref;
    return 1;
}

void placed_pattern_list_free(placed_pattern_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++)
        pattern_lines_free(list->items[i].lines, list->items[i].line_count);
    free(list->items);
    memset(list, 0, sizeof(*list));
}

int placed_pattern_list_copy(placed_pattern_list_t *target, const placed_pattern_list_t *source)
{
    // Frees the old content first, so target must be initialised and must not be the source
    // itself. Entries get their own lines, but ref still points at the same reference.
    placed_pattern_list_free(target);
    if (source->count == 0)
        return 1;
    target->items = (placed_pattern_t *)calloc((size_t)source->count, sizeof(placed_pattern_t));
    if (target->items == NULL)
        return 0;
    target->capacity = source->count;
    for (int32_t i = 0; i < source->count; i++) {
        target->items[i] = source->items[i];
        target->items[i].lines = NULL;
        if (!pattern_lines_copy(&target->items[i].lines, source->items[i].lines,
                                source->items[i].line_count)) {
            // Entry i holds no lines after a failed copy, so just the i finished entries are
            // freed, and target ends up empty.
            target->count = i;
            placed_pattern_list_free(target);
            return 0;
        }
        target->count = i + 1;
    }
    return 1;
}

static double cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}

/* Where p lies along the segment a(t)-b(t): 0 at a, 1 at b. */
static double segment_position(point_t a0, point_t a1, point_t b0, point_t b1, point_t p, double t)
{
    // Projects p onto the segment between the two moving points and divides by the squared length.
    // A segment of zero length gives 0.
    double ax = a0.x + t * (a1.x - a0.x), ay = a0.y + t * (a1.y - a0.y);
    double bx = b0.x + t * (b1.x - b0.x), by = b0.y + t * (b1.y - b0.y);
    double ex = bx - ax, ey = by - ay;
    double len = ex * ex + ey * ey;
    return len > 0.0 ? ((p.x - ax) * ex + (p.y - ay) * ey) / len : 0.0;
}

double pattern_cell_parameter(point_t a0, point_t a1, point_t b0, point_t b1, point_t p)
{
    /* a(t) = a0 + t (a1 - a0) and b(t) likewise; p on the segment a(t)-b(t) makes
     * cross(b(t) - a(t), p - a(t)) vanish, a quadratic in t. */
    double dax = (double)a1.x - a0.x, day = (double)a1.y - a0.y;
    double e0x = (double)b0.x - a0.x, e0y = (double)b0.y - a0.y;
    double dex = ((double)b1.x - b0.x) - dax, dey = ((double)b1.y - b0.y) - day;
    double w0x = (double)p.x - a0.x, w0y = (double)p.y - a0.y;
    // Coefficients of A t² + B t + C = 0 from expanding that cross product. For the square (0,0),
    // (10,0), (0,10), (10,10) with a along the bottom and p = (3,5), A is 0, B is 100 and C is
    // -30, so the linear case gives t = 0.3.
    double A = -cross(dex, dey, dax, day);
    double B = cross(dex, dey, w0x, w0y) - cross(e0x, e0y, dax, day);
    double C = cross(e0x, e0y, w0x, w0y);
    if (A == 0.0)
        return B == 0.0 ? -1.0 : -C / B;
    double half = B / 2.0;
    double quarter = half * half - A * C;
    // A value this close to zero, even slightly below it, is taken as a double root. Otherwise
    // rounding could turn a touching solution into none.
    if (fabs(quarter) <= 0.0001)
        return -half / A;
    if (quarter < 0.0)
        return -1.0;
    double root = sqrt(quarter);
    /* Both roots without cancellation: q / A and C / q. */
    double q = half >= 0.0 ? -half - root : -half + root;
    double r1, r2; /* r1 = (-(B/2) - root) / A, r2 = (-(B/2) + root) / A */
    // q adds two terms of the same sign, so it loses no digits. The other root follows from the
    // product of the roots, C / A. Which of r1 and r2 is q / A depends on the sign of half.
    if (half >= 0.0) {
        r1 = q / A;
        r2 = q != 0.0 ? C / q : r1;
    } else {
        r2 = q / A;
        r1 = q != 0.0 ? C / q : r2;
    }
    if (r1 >= 0.0 && r1 <= 1.0 && r2 >= 0.0 && r2 <= 1.0) {
        /* Both in the cell's span: the one that puts p between the two column points (the
         * other is on the segment's extension). */
        double u1 = segment_position(a0, a1, b0, b1, p, r1);
        double u2 = segment_position(a0, a1, b0, b1, p, r2);
        // The small margin lets a point lying on a column edge count as inside despite rounding.
        int in1 = u1 >= -1e-9 && u1 <= 1.0 + 1e-9, in2 = u2 >= -1e-9 && u2 <= 1.0 + 1e-9;
        if (in1 != in2)
            return in1 ? r1 : r2;
    }
    // With both roots on the same side of the span, the one of smaller magnitude is nearer to it:
    // -0.2 rather than -3, 1.5 rather than 4.
    if ((r1 < 0.0 && r2 < 0.0) || (r1 > 1.0 && r2 > 1.0))
        return fabs(r1) < fabs(r2) ? r1 : r2;
    // Otherwise the smaller root that is not negative wins: 0.4 and 1.7 give 0.4, -0.2 and 0.6
    // give 0.6.
    if (r1 >= 0.0 && (r1 < r2 || r2 < 0.0))
        return r1;
    return r2;
}

// Inside test for a convex quad with corners in ring order, in either winding: p must not be left
// of one edge and right of another. A point on an edge gives 0 there and counts as inside.
// Products are taken in 64 bits.
static int quad_holds(point_t q0, point_t q1, point_t q2, point_t q3, point_t p)
{
    const point_t q[4] = {q0, q1, q2, q3};
    int positive = 0, negative = 0;
    for (int i = 0; i < 4; i++) {
        const point_t a = q[i], b = q[(i + 1) % 4];
        int64_t c = ((int64_t)b.x - a.x) * ((int64_t)p.y - a.y) -
                    ((int64_t)b.y - a.y) * ((int64_t)p.x - a.x);
        positive |= c > 0;
        negative |= c < 0;
    }
    return !(positive && negative);
}

// Halves go up also below zero: 2.5 gives 3 and -2.5 gives -2, unlike the rounding in
// pattern_line_spacing.
static int32_t round_half_up(double v)
{
    return (int32_t)floor(v + 0.5);
}

// Mixes points of equal index and builds the bounding box from the rounded results. Points at y 0
// and 10 with t = 0.3 give 3. The points belong to out; after a failure out is zeroed and holds
// nothing to free.
static int line_blend(const pattern_line_t *a, const pattern_line_t *b, double t,
                      pattern_line_t *out)
{
    int32_t n = a->count < b->count ? a->count : b->count;
    memset(out, 0, sizeof(*out));
    if (n <= 0)
        return 1;
    out->points = (point_t *)malloc((size_t)n * sizeof(point_t));
    if (out->points == NULL)
        return 0;
    out->count = n;
    for (int32_t j = 0; j < n; j++) {
        point_t p = {round_half_up((1.0 - t) * a->points[j].x + t * b->points[j].x),
                     round_half_up((1.0 - t) * a->points[j].y + t * b->points[j].y)};
        out->points[j] = p;
        if (j == 0 || p.x < out->min_x)
            out->min_x = p.x;
        if (j == 0 || p.y < out->min_y)
            out->min_y = p.y;
        if (j == 0 || p.x > out->max_x)
            out->max_x = p.x;
        if (j == 0 || p.y > out->max_y)
            out->max_y = p.y;
    }
    return 1;
}

/* The first cell (rows outer, columns inner) that holds p: its row and the parameter t. */
static int grid_cell(const pattern_line_t *lines, int32_t count, point_t p, int32_t *row, double *t)
{
    for (int32_t s = 0; s + 1 < count; s++) {
        const pattern_line_t *a = &lines[s], *b = &lines[s + 1];
        int32_t n = a->count < b->count ? a->count : b->count;
        for (int32_t i = 0; i + 1 < n; i++) {
            point_t a0 = a->points[i], a1 = a->points[i + 1];
            point_t b0 = b->points[i], b1 = b->points[i + 1];
            // The corners go a0, a1, b1, b0 to walk around the cell; a0, a1, b0, b1 would cross
            // over itself.
            if (!quad_holds(a0, a1, b1, b0, p))
                continue;
            /* The column edges run across the lines: from line s to line s + 1. */
            *row = s;
            *t = pattern_cell_parameter(a0, b0, a1, b1, p);
            return 1;
        }
    }
    return 0;
}

int pattern_line_interpolate(const pattern_line_t *lines, int32_t count, int direction, point_t p,
                             pattern_line_t *out)
{
    (void)direction;
    int32_t row;
    double t;
    memset(out, 0, sizeof(*out));
    if (!grid_cell(lines, count, p, &row, &t))
        return 0;
    // line_blend's failure becomes -1 because 0 already means that no cell holds p.
    return line_blend(&lines[row], &lines[row + 1], t, out) ? 1 : -1;
}

static int placed_has_item(const placed_pattern_list_t *list, int32_t item)
{
    for (int32_t i = 0; i < list->count; i++)
        if (list->items[i].item == item)
            return 1;
    return 0;
}

// On success the list takes over the entry's lines; on failure they stay with the caller, who must
// free them.
static int placed_push(placed_pattern_list_t *list, const placed_pattern_t *entry)
{
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity > 0 ? list->capacity * 2 : 2;
        placed_pattern_t *items =
            (placed_pattern_t *)realloc(list->items, (size_t)capacity * sizeof(placed_pattern_t));
        if (items == NULL)
            return 0;
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = *entry;
    return 1;
}

int pattern_ref_add(placed_pattern_list_t *x_list, placed_pattern_list_t *y_list,
                    int32_t third_limit, const pattern_ref_list_t *refs, int32_t fabric_item,
                    int32_t pattern_item, point_t position, point_t item_min, int direction,
                    int flip_x, int flip_y)
{
    placed_pattern_list_t *list = direction ? x_list : y_list;
    if (refs == NULL || placed_has_item(list, pattern_item))
        return 1;
    const pattern_ref_t *ref = NULL;
    for (int32_t i = 0; i < refs->count && ref == NULL; i++)
        if (refs->items[i].item_index == fabric_item)
            ref = &refs->items[i];
    if (ref == NULL)
        return 1;
    placed_pattern_t entry;
    memset(&entry, 0, sizeof(entry));
    entry.ref = ref;
    entry.item = pattern_item;
    entry.periodic = ref->periodic;
    entry.offset = item_min;
    if (ref->periodic) {
        int64_t p = ref->repeat;
        int64_t h = ref->phase;
        int64_t difference =
            direction ? (int64_t)position.x - item_min.x : (int64_t)position.y - item_min.y;
        // With repeat 30 a difference of 70 gives 10, and 20 when flipped. The remainder keeps the
        // sign of the difference, which the check tolerates because it compares modulo the repeat.
        int64_t index = p != 0 ? difference % p : difference;
        if (p != 0 && index != 0 && (direction ? flip_x : flip_y))
            index = p - index;
        int64_t current;
        if (direction) {
            // For x, current starts one repeat before the first line; for y it is moved past
            // third_limit. With phase 10, index 10 and repeat 30, x gives -10; y starts at 20 and
            // with limit 50 ends at 80.
            current = h + index - p;
        } else {
            current = h + index;
            /* Add P while current is at most the limit, in one step. */
            if (p > 0 && current <= third_limit)
                current += ((third_limit - current) / p + 1) * p;
        }
        entry.index = (int32_t)index;
        entry.current = (int32_t)current;
    } else {
        point_t relative = {position.x - item_min.x, position.y - item_min.y};
        int32_t row;
        double t;
        // If no cell holds the position, the entry is still added, without lines.
        // pattern_place_check_one then matches it nowhere, so pattern_place_check rejects all
        // positions for the list.
        if (grid_cell(ref->lines, ref->line_count, relative, &row, &t)) {
            entry.lines =
                (pattern_line_t *)calloc((size_t)(ref->line_count - 1), sizeof(pattern_line_t));
            if (entry.lines == NULL)
                return 0;
            // Each gap of the grid is blended at the same t, not just the row that holds the
            // position.
            for (int32_t k = 0; k + 1 < ref->line_count; k++) {
                if (!line_blend(&ref->lines[k], &ref->lines[k + 1], t, &entry.lines[k])) {
                    pattern_lines_free(entry.lines, k);
                    return 0;
                }
            }
            // Set after all lines are blended, so the cleanup after a failed push frees exactly
            // the filled ones.
            entry.line_count = ref->line_count - 1;
        }
    }
    if (!placed_push(list, &entry)) {
        pattern_lines_free(entry.lines, entry.line_count);
        return 0;
    }
    return 1;
}

static double segment_distance_squared(point_t a, point_t b, double x, double y)
{
    double dx = (double)b.x - a.x, dy = (double)b.y - a.y;
    double len = dx * dx + dy * dy;
    double u = len > 0.0 ? ((x - a.x) * dx + (y - a.y) * dy) / len : 0.0;
    // Clamping measures to the nearer end point when the foot of the perpendicular falls outside
    // the segment.
    u = u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u);
    double ex = a.x + u * dx - x, ey = a.y + u * dy - y;
    return ex * ex + ey * ey;
}

// Compares squared distances and excludes the limit itself, so a tolerance of 0 matches nothing. A
// single point is treated as a segment of zero length.
static int line_near(const pattern_line_t *line, int32_t tolerance, double x, double y)
{
    double limit = (double)tolerance * tolerance;
    if (line->count == 1)
        return segment_distance_squared(line->points[0], line->points[0], x, y) < limit;
    for (int32_t j = 0; j + 1 < line->count; j++)
        if (segment_distance_squared(line->points[j], line->points[j + 1], x, y) < limit)
            return 1;
    return 0;
}

// Periodic entries look at position alone, line entries at x and y alone.
int pattern_place_check_one(const placed_pattern_t *entry, int32_t tolerance, int32_t x, int32_t y,
                            int32_t position)
{
    if (entry->periodic) {
        int64_t g = (int64_t)position - entry->index - (entry->ref != NULL ? entry->ref->phase : 0);
        if (g < 0)
            g = -g;
        int64_t f = entry->ref != NULL ? entry->ref->repeat : 0;
        if (f > 0) {
            int64_t r = g % f;
            // Near a line means just past one or just before the next. With phase 10, index 10,
            // repeat 30 and position 78, g is 58 and r is 28; the next line is 2 away, which a
            // tolerance of 3 accepts.
            return r < tolerance || f - r < tolerance;
        }
        return g < tolerance;
    }
    double px = (double)x - entry->offset.x, py = (double)y - entry->offset.y;
    for (int32_t k = 0; k < entry->line_count; k++)
        if (line_near(&entry->lines[k], tolerance, px, py))
            return 1;
    return 0;
}

int pattern_place_check(const placed_pattern_list_t *list, int32_t tolerance, int32_t x, int32_t y,
                        int32_t position)
{
    // A NULL list restricts nothing and matches like an empty one.
    for (int32_t i = 0; list != NULL && i < list->count; i++)
        if (!pattern_place_check_one(&list->items[i], tolerance, x, y, position))
            return 0;
    return 1;
}

// Sets current back to the starting value pattern_ref_add uses for x, from entry from onward. Line
// entries, and all entries when flag is 0, stay as they are.
void pattern_place_reset(placed_pattern_list_t *list, int32_t from, int flag)
{
    for (int32_t i = from < 0 ? 0 : from; i < list->count; i++) {
        placed_pattern_t *entry = &list->items[i];
        if (entry->periodic && flag && entry->ref != NULL)
            entry->current =
                (int32_t)((int64_t)entry->ref->phase + entry->index - entry->ref->repeat);
    }
}
