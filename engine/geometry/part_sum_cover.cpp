#include "part_sum_cover.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "array_steps.h"
#include "part_union_tracer.h"
#include "segment_predicates.h"

static void table_free(struct part_sum_table_t *table);

void part_sum_cover_init(part_sum_cover_t *c)
{
    memset(c, 0, sizeof(*c));
}

void part_sum_cover_free(part_sum_cover_t *c)
{
    free(c->normals);
    free(c->supports);
    free(c->covered);
    free(c->reach);
    for (int32_t k = 0; k < PART_SUM_COVER_TABLES; k++)
        table_free(c->tables[k]);
    free(c->kept);
    free(c->pairs);
    free(c->listed);
    free(c->listed_reach);
    enclosed_grid_free(&c->grid);
    memset(c, 0, sizeof(*c));
}

/* Twice the part's area (clockwise parts give a positive value). */
static geom_wide_t part_area2(const convex_part_t *p)
{
    geom_wide_t a = 0;
    for (int32_t k = 0; k < p->count; k++) {
        const part_edge_t *e = &p->edges[k];
        a += (geom_wide_t)e->start_x * e->dy - (geom_wide_t)e->start_y * e->dx;
    }
    return a < 0 ? -a : a;
}

/* The indices of the list's largest parts, largest first, into top; the number found. */
static int32_t largest_parts(const part_list_t *list, int32_t top[PART_SUM_COVER_PARTS])
{
    geom_wide_t area[PART_SUM_COVER_PARTS];
    int32_t found = 0;
    for (int32_t i = 0; i < list->count; i++) {
        if (list->parts[i].count < 3)
            continue;
        const geom_wide_t a = part_area2(&list->parts[i]);
        int32_t at = found < PART_SUM_COVER_PARTS ? found : PART_SUM_COVER_PARTS;
        while (at > 0 && area[at - 1] < a)
            at--;
        if (at >= PART_SUM_COVER_PARTS)
            continue;
        const int32_t last = found < PART_SUM_COVER_PARTS ? found : PART_SUM_COVER_PARTS - 1;
        for (int32_t k = last; k > at; k--) {
            area[k] = area[k - 1];
            top[k] = top[k - 1];
        }
        area[at] = a;
        top[at] = i;
        if (found < PART_SUM_COVER_PARTS)
            found++;
    }
    return found;
}

/* The largest value of n . v over the part's vertices (reflected: of n . -v). */
static geom_wide_t part_support(const convex_part_t *p, int64_t nx, int64_t ny, int reflected)
{
    geom_wide_t best = 0;
    for (int32_t k = 0; k < p->count; k++) {
        const geom_wide_t v =
            (geom_wide_t)nx * p->edges[k].start_x + (geom_wide_t)ny * p->edges[k].start_y;
        const geom_wide_t s = reflected ? -v : v;
        if (k == 0 || s > best)
            best = s;
    }
    return best;
}

static int part_has_pocket_edge(const convex_part_t *p)
{
    for (int32_t k = 0; k < p->count; k++)
        if (p->edges[k].flags & PART_EDGE_POCKET)
            return 1;
    return 0;
}

/* 1 when the tracer's stop is raised: pieces of thousands of parts make millions of sums, and
 * a stop ends the look at them as it ends their trace. */
static int stop_raised(const outline_tracer_t *stop)
{
    return stop != NULL && tracer_stop_raised(stop);
}

const uint8_t *part_sum_cover_mark(part_sum_cover_t *c, const part_list_t *first,
                                   const part_list_t *second, int keep_labelled,
                                   const outline_tracer_t *stop)
{
    c->covered_count = 0;
    const int32_t n1 = first->count, n2 = second->count;
    const int64_t sums = (int64_t)n1 * n2;
    if (sums < PART_SUM_COVER_MIN_SUMS)
        return NULL;
    int32_t top1[PART_SUM_COVER_PARTS], top2[PART_SUM_COVER_PARTS];
    const int32_t k1 = largest_parts(first, top1), k2 = largest_parts(second, top2);
    if (k1 == 0 || k2 == 0)
        return NULL;

    /* The normal sets: one per covering part, first list's then second's. */
    int32_t set_start[2 * PART_SUM_COVER_PARTS + 1];
    int64_t m = 0;
    for (int32_t s = 0; s < k1 + k2; s++)
        m += s < k1 ? first->parts[top1[s]].count : second->parts[top2[s - k1]].count;
    if (!buffer_reserve((void **)&c->normals, &c->normal_capacity, 2 * m, sizeof(int64_t)))
        return NULL;
    int32_t count = 0;
    for (int32_t s = 0; s < k1 + k2; s++) {
        set_start[s] = count;
        const int reflected = s >= k1;
        const convex_part_t *p = reflected ? &second->parts[top2[s - k1]] : &first->parts[top1[s]];
        for (int32_t k = 0; k < p->count; k++) {
            const int64_t dx = p->edges[k].dx, dy = p->edges[k].dy;
            if (dx == 0 && dy == 0)
                continue;
            /* Outward normal of a clockwise edge (dx, dy): (-dy, dx); the reflected part's edge
             * runs the other way. */
            c->normals[2 * count] = reflected ? dy : -dy;
            c->normals[2 * count + 1] = reflected ? -dx : dx;
            count++;
        }
    }
    set_start[k1 + k2] = count;

    const int64_t support_count = (int64_t)(n1 + n2) * count;
    if (!buffer_reserve((void **)&c->supports, &c->support_capacity, support_count,
                        sizeof(geom_wide_t)) ||
        !buffer_reserve((void **)&c->covered, &c->covered_capacity, sums + n1 + n2, 1))
        return NULL;
    for (int32_t i = 0; i < n1 + n2; i++) {
        const int reflected = i >= n1;
        const convex_part_t *p = reflected ? &second->parts[i - n1] : &first->parts[i];
        geom_wide_t *row = &c->supports[(int64_t)i * count];
        for (int32_t n = 0; n < count; n++)
            row[n] = p->count > 0 ? part_support(p, c->normals[2 * n], c->normals[2 * n + 1],
                                                 reflected)
                                  : 0;
    }
    uint8_t *covered = c->covered;
    uint8_t *labelled = covered + sums; /* per part of either list */
    memset(covered, 0, (size_t)sums);
    for (int32_t i = 0; i < n1 + n2; i++)
        labelled[i] = keep_labelled &&
                      part_has_pocket_edge(i < n1 ? &first->parts[i] : &second->parts[i - n1]);

    for (int32_t i = 0; i < n1; i++) {
        if (stop_raised(stop)) {
            c->covered_count = 0;
            return NULL;
        }
        const convex_part_t *p = &first->parts[i];
        if (p->count < 1 || labelled[i])
            continue;
        const geom_wide_t *hp = &c->supports[(int64_t)i * count];
        for (int32_t j = 0; j < n2; j++) {
            const convex_part_t *q = &second->parts[j];
            if (q->count < 1 || labelled[n1 + j])
                continue;
            const geom_wide_t *hq = &c->supports[(int64_t)(n1 + j) * count];
            int inside = 0;
            for (int32_t a = 0; a < k1 && !inside; a++) {
                const convex_part_t *K = &first->parts[top1[a]];
                const geom_wide_t *hk = &c->supports[(int64_t)top1[a] * count];
                for (int32_t b = 0; b < k2 && !inside; b++) {
                    if (i == top1[a] && j == top2[b])
                        continue;
                    const convex_part_t *L = &second->parts[top2[b]];
                    /* The boxes first: the sum's must lie in the covering sum's. */
                    if ((int64_t)p->min_x - q->max_x < (int64_t)K->min_x - L->max_x ||
                        (int64_t)p->max_x - q->min_x > (int64_t)K->max_x - L->min_x ||
                        (int64_t)p->min_y - q->max_y < (int64_t)K->min_y - L->max_y ||
                        (int64_t)p->max_y - q->min_y > (int64_t)K->max_y - L->min_y)
                        continue;
                    const geom_wide_t *hl = &c->supports[(int64_t)(n1 + top2[b]) * count];
                    inside = 1;
                    for (int side = 0; side < 2 && inside; side++) {
                        const int32_t s = side == 0 ? a : k1 + b;
                        for (int32_t n = set_start[s]; n < set_start[s + 1]; n++) {
                            if (hp[n] + hq[n] > hk[n] + hl[n]) {
                                inside = 0;
                                break;
                            }
                        }
                    }
                }
            }
            if (inside) {
                covered[(int64_t)i * n2 + j] = 1;
                c->covered_count++;
            }
        }
    }
    /* A single sum left would be taken as the outline without a walk. */
    if (c->covered_count + 1 >= sums)
        c->covered_count = 0;
    return c->covered_count > 0 ? covered : NULL;
}

/* ---- Sums no edge of which reaches the union's boundary ---------------------------------- */

/* The vertex tables of one part list, in the cover's buffers: per part its first vertex slot (and
 * one more), per slot its part, the slots sorted by point, per slot the range of sorted entries
 * at its point, whether the edge from it lies on the parts' boundary, and the two directions
 * (to the previous and the next point along the parts' boundary) that bound the parts' corner at
 * its point when that corner is a simple convex one (first ray word 1); 2 for a simple corner
 * turning the other way, 0 for any other, judged part by part. */
typedef struct vertex_table_t {
    const part_list_t *list;
    int32_t *first_slot;
    int32_t *part_of;
    int32_t *sorted;
    int32_t *group_start;
    int32_t *group_end;
    int32_t *boundary;
    int64_t *rays; /* per slot: simple (0 or 1), then x, y of the way back, x, y of the way on */
    uint64_t *sectors; /* per part: PART_SECTOR_WORDS (NULL: not made) */
} vertex_table_t;

#define TABLE_RAY_WORDS 5

/* Directions are binned in SECTOR_COUNT sectors of the turn. Per part: the sectors of the
 * directions (dy, -dx) of its boundary edges, then the sectors of the directions in which one of
 * its corners can be the farthest, then a word that is not 0 when the part's sums must be walked
 * whatever the sectors (a boundary edge of no length). */
#define SECTOR_COUNT 256
#define SECTOR_WORDS (SECTOR_COUNT / 64)
#define PART_SECTOR_WORDS (2 * SECTOR_WORDS + 1)

/* Angles are widened by this (radians) before they are binned: far more than the rounding of
 * atan2 on integer vectors, so that a direction inside a corner's range always shares a sector
 * with it. */
static const double sector_slack = 1e-7;
static const double half_turn = 3.14159265358979323846;

static point_t slot_point(const vertex_table_t *t, int32_t slot)
{
    const int32_t part = t->part_of[slot];
    return convex_part_vertex(&t->list->parts[part], slot - t->first_slot[part]);
}

/* The slot of the vertex before (step -1) or after (step 1) the slot's in its part. */
static int32_t slot_step(const vertex_table_t *t, int32_t slot, int step)
{
    const int32_t part = t->part_of[slot];
    const int32_t n = t->list->parts[part].count, k = slot - t->first_slot[part];
    return t->first_slot[part] + (k + step + n) % n;
}

static int64_t table_vertices(const part_list_t *list)
{
    int64_t v = 0;
    for (int32_t i = 0; i < list->count; i++)
        v += list->parts[i].count > 0 ? list->parts[i].count : 0;
    return v;
}

/* Aims the table at its arrays: ints (list count + 1 + 6 x vertices), rays (TABLE_RAY_WORDS x
 * vertices) and sectors (PART_SECTOR_WORDS x list count, or NULL). */
static void table_bind(vertex_table_t *t, const part_list_t *list, int32_t *ints, int64_t *rays,
                       uint64_t *sectors, int64_t vertices)
{
    t->list = list;
    t->first_slot = ints;
    t->part_of = t->first_slot + list->count + 1;
    t->sorted = t->part_of + vertices;
    t->group_start = t->sorted + vertices;
    t->group_end = t->group_start + vertices;
    t->boundary = t->group_end + vertices;
    t->rays = rays;
    t->sectors = sectors;
}

/* Works out the table bound by table_bind from its list (not the sectors). */
static void table_build(vertex_table_t *t)
{
    const part_list_t *list = t->list;
    int32_t slot = 0;
    for (int32_t i = 0; i < list->count; i++) {
        t->first_slot[i] = slot;
        for (int32_t k = 0; k < list->parts[i].count; k++) {
            t->part_of[slot] = i;
            t->sorted[slot] = slot;
            slot++;
        }
    }
    t->first_slot[list->count] = slot;
    const vertex_table_t *tc = t;
    std::sort(t->sorted, t->sorted + slot, [tc](int32_t a, int32_t b) {
        const point_t p = slot_point(tc, a), q = slot_point(tc, b);
        return p.x != q.x ? p.x < q.x : (p.y != q.y ? p.y < q.y : a < b);
    });
    for (int32_t s = 0; s < slot;) {
        const point_t p = slot_point(t, t->sorted[s]);
        int32_t e = s + 1;
        while (e < slot && point_equal(slot_point(t, t->sorted[e]), p))
            e++;
        for (int32_t k = s; k < e; k++) {
            t->group_start[t->sorted[k]] = s;
            t->group_end[t->sorted[k]] = e;
        }
        s = e;
    }
    /* An edge a-b is inside the parts when another part has the edge b-a. */
    for (int32_t from = 0; from < slot; from++) {
        const int32_t to = slot_step(t, from, 1);
        const point_t a = slot_point(t, from);
        int inside = 0;
        for (int32_t g = t->group_start[to]; g < t->group_end[to] && !inside; g++) {
            const int32_t other = t->sorted[g];
            inside = t->part_of[other] != t->part_of[from] &&
                     point_equal(slot_point(t, slot_step(t, other, 1)), a);
        }
        t->boundary[from] = !inside;
    }
    /* A corner with one boundary edge in and one out that turns clockwise is the fan of its
     * parts' corners between those two edges: a direction is extreme there when it is extreme
     * against both. */
    for (int32_t s = 0; s < slot; s++) {
        int64_t *r = &t->rays[TABLE_RAY_WORDS * (int64_t)s];
        r[0] = 0;
        int32_t in = -1, out = -1, ins = 0, outs = 0;
        for (int32_t g = t->group_start[s]; g < t->group_end[s]; g++) {
            const int32_t other = t->sorted[g];
            if (t->boundary[other]) {
                out = other;
                outs++;
            }
            const int32_t before = slot_step(t, other, -1);
            if (t->boundary[before]) {
                in = before;
                ins++;
            }
        }
        if (ins != 1 || outs != 1)
            continue;
        const point_t q = slot_point(t, s), a = slot_point(t, in),
                      b = slot_point(t, slot_step(t, out, 1));
        const int turn = point_turn(a, q, b);
        /* A corner turning counter-clockwise spans more than a half-turn: no direction but
         * none at all finds its point farthest. */
        if (turn == 2)
            r[0] = 2;
        if (turn != 1)
            continue;
        r[0] = 1;
        r[1] = (int64_t)a.x - q.x;
        r[2] = (int64_t)a.y - q.y;
        r[3] = (int64_t)b.x - q.x;
        r[4] = (int64_t)b.y - q.y;
    }
}

void part_sum_sectors_set_range(uint64_t *mask, int32_t lo, int32_t hi)
{
    for (int32_t w = lo >> 6; w <= hi >> 6; w++) {
        const int32_t from = w == lo >> 6 ? lo & 63 : 0, to = w == hi >> 6 ? hi & 63 : 63;
        const uint64_t upper = to == 63 ? ~(uint64_t)0 : ((uint64_t)1 << (to + 1)) - 1;
        mask[w] |= upper & ~(((uint64_t)1 << from) - 1);
    }
}

/* Sets the sectors the arc of directions from angle `from` to angle `to` (radians, from <= to)
 * meets, widened by the slack. */
static void sectors_set_arc(uint64_t *mask, double from, double to)
{
    from -= sector_slack;
    to += sector_slack;
    if (to - from >= 2 * half_turn) {
        for (int w = 0; w < SECTOR_WORDS; w++)
            mask[w] = ~(uint64_t)0;
        return;
    }
    const double width = 2 * half_turn / SECTOR_COUNT;
    const int64_t first = (int64_t)floor(from / width), last = (int64_t)floor(to / width);
    if (last < first)
        return;
    if (last - first + 1 >= SECTOR_COUNT) {
        part_sum_sectors_set_range(mask, 0, SECTOR_COUNT - 1);
        return;
    }
    const int64_t lo = ((first % SECTOR_COUNT) + SECTOR_COUNT) % SECTOR_COUNT;
    const int64_t hi = lo + (last - first);
    if (hi < SECTOR_COUNT) {
        part_sum_sectors_set_range(mask, (int32_t)lo, (int32_t)hi);
    } else {
        part_sum_sectors_set_range(mask, (int32_t)lo, SECTOR_COUNT - 1);
        part_sum_sectors_set_range(mask, 0, (int32_t)(hi - SECTOR_COUNT));
    }
}

/* The sectors of every part of the table (see PART_SECTOR_WORDS) into its sectors array. */
static void table_sectors(vertex_table_t *t)
{
    uint64_t *sectors = t->sectors;
    for (int32_t i = 0; i < t->list->count; i++) {
        uint64_t *m = &sectors[(int64_t)i * PART_SECTOR_WORDS];
        memset(m, 0, PART_SECTOR_WORDS * sizeof(uint64_t));
        const convex_part_t *p = &t->list->parts[i];
        for (int32_t k = 0; k < p->count; k++) {
            const int32_t slot = t->first_slot[i] + k;
            const part_edge_t *e = &p->edges[k];
            if (t->boundary[slot]) {
                if (e->dx == 0 && e->dy == 0)
                    m[2 * SECTOR_WORDS] = 1;
                const double at = atan2(-(double)e->dx, (double)e->dy);
                sectors_set_arc(m, at, at);
            }
            /* The corner is the farthest in direction u when u . back <= 0 and u . on <= 0:
             * within a quarter turn of both -back and -on. */
            const int64_t *r = &t->rays[TABLE_RAY_WORDS * (int64_t)slot];
            if (r[0] == 2)
                continue;
            if (r[0] == 0 || (r[1] == 0 && r[2] == 0) || (r[3] == 0 && r[4] == 0)) {
                sectors_set_arc(m + SECTOR_WORDS, -half_turn, half_turn);
                continue;
            }
            /* The turn from -back to -on, less than a half-turn either way; its side is taken
             * exactly, so that a corner all but straight is not put on the opposite side. */
            const geom_wide_t side = (geom_wide_t)r[1] * r[4] - (geom_wide_t)r[2] * r[3];
            if (side == 0) {
                sectors_set_arc(m + SECTOR_WORDS, -half_turn, half_turn);
                continue;
            }
            const double back = atan2(-(double)r[2], -(double)r[1]);
            double turn = atan2(-(double)r[4], -(double)r[3]) - back;
            if (turn > half_turn)
                turn -= 2 * half_turn;
            else if (turn < -half_turn)
                turn += 2 * half_turn;
            if ((side > 0 && turn < 0) || (side < 0 && turn > 0)) {
                if (turn < -half_turn / 2)
                    turn += 2 * half_turn;
                else if (turn > half_turn / 2)
                    turn -= 2 * half_turn;
                else
                    turn = 0;
            }
            if (turn >= 0)
                sectors_set_arc(m + SECTOR_WORDS, back + turn - half_turn / 2,
                                back + half_turn / 2);
            else
                sectors_set_arc(m + SECTOR_WORDS, back - half_turn / 2,
                                back + turn + half_turn / 2);
        }
    }
}

/* ---- Vertex tables kept from look to look --------------------------------------------------- */

/* A vertex table with what it was made from: the list's part count, then per part its vertex
 * count, then per vertex x, y, dx and dy (all a table reads of the list). */
struct part_sum_table_t {
    uint64_t last_use;
    int32_t parts;
    int32_t vertices;
    int32_t sectored; /* 1 when the sectors are made */
    int32_t valid;
    int32_t *key;
    int64_t key_capacity;
    int32_t *ints;
    int64_t int_capacity;
    int64_t *rays;
    int64_t ray_capacity;
    uint64_t *sectors;
    int64_t sector_capacity;
};

static void table_free(struct part_sum_table_t *table)
{
    if (table == NULL)
        return;
    free(table->key);
    free(table->ints);
    free(table->rays);
    free(table->sectors);
    free(table);
}

/* 1 when the table was made from a list like this one: tables of other pieces mostly differ
 * at their first part or vertex, so a look at each kept table costs little but for the one
 * taken. */
static int table_matches(const struct part_sum_table_t *t, const part_list_t *list,
                         int64_t vertices)
{
    if (!t->valid || t->parts != list->count || t->vertices != vertices)
        return 0;
    const int32_t *key = t->key + 1;
    for (int32_t i = 0; i < list->count; i++)
        if (key[i] != (list->parts[i].count > 0 ? list->parts[i].count : 0))
            return 0;
    key += list->count;
    for (int32_t i = 0; i < list->count; i++) {
        const convex_part_t *p = &list->parts[i];
        for (int32_t k = 0; k < p->count; k++, key += 4) {
            const part_edge_t *e = &p->edges[k];
            if (key[0] != e->start_x || key[1] != e->start_y || key[2] != e->dx || key[3] != e->dy)
                return 0;
        }
    }
    return 1;
}

/* The table of the list, from the kept ones when one was made from a list like it, else made
 * now in place of the one used longest ago (never `keep`). NULL without storage. */
static struct part_sum_table_t *table_for(part_sum_cover_t *c, const part_list_t *list,
                                          int64_t vertices, int sectored,
                                          const struct part_sum_table_t *keep)
{
    int32_t victim = -1;
    for (int32_t k = 0; k < PART_SUM_COVER_TABLES; k++) {
        struct part_sum_table_t *t = c->tables[k];
        if (t != NULL && t->sectored >= sectored && table_matches(t, list, vertices)) {
            t->last_use = c->table_clock;
            return t;
        }
        if (keep != NULL && t == keep)
            continue;
        /* An empty place first, else the table used longest ago. */
        const struct part_sum_table_t *v = victim >= 0 ? c->tables[victim] : NULL;
        if (victim < 0 || (v != NULL && (t == NULL || t->last_use < v->last_use)))
            victim = k;
    }
    if (c->tables[victim] == NULL) {
        c->tables[victim] = (struct part_sum_table_t *)calloc(1, sizeof(struct part_sum_table_t));
        if (c->tables[victim] == NULL)
            return NULL;
    }
    struct part_sum_table_t *t = c->tables[victim];
    t->valid = 0;
    const int32_t n = list->count;
    if (!buffer_reserve((void **)&t->key, &t->key_capacity, 1 + n + 4 * vertices,
                        sizeof(int32_t)) ||
        !buffer_reserve((void **)&t->ints, &t->int_capacity, n + 1 + 6 * vertices,
                        sizeof(int32_t)) ||
        !buffer_reserve((void **)&t->rays, &t->ray_capacity, TABLE_RAY_WORDS * vertices,
                        sizeof(int64_t)) ||
        (sectored && !buffer_reserve((void **)&t->sectors, &t->sector_capacity,
                                     PART_SECTOR_WORDS * (int64_t)n, sizeof(uint64_t))))
        return NULL;
    int32_t *key = t->key;
    *key++ = n;
    for (int32_t i = 0; i < n; i++)
        *key++ = list->parts[i].count > 0 ? list->parts[i].count : 0;
    for (int32_t i = 0; i < n; i++) {
        const convex_part_t *p = &list->parts[i];
        for (int32_t k = 0; k < p->count; k++) {
            const part_edge_t *e = &p->edges[k];
            *key++ = e->start_x;
            *key++ = e->start_y;
            *key++ = e->dx;
            *key++ = e->dy;
        }
    }
    vertex_table_t v;
    table_bind(&v, list, t->ints, t->rays, sectored ? t->sectors : NULL, vertices);
    table_build(&v);
    if (sectored)
        table_sectors(&v);
    t->parts = n;
    t->vertices = (int32_t)vertices;
    t->sectored = sectored;
    t->last_use = c->table_clock;
    t->valid = 1;
    return t;
}

/* 0 when no sum edge of part i of the first table with part j of the second, reflected, can
 * reach the union's boundary by the sectors; 1 when it may. */
static inline int sectors_may_reach(const vertex_table_t *a, int32_t i, const vertex_table_t *b,
                                    int32_t j)
{
    const uint64_t *p = &a->sectors[(int64_t)i * PART_SECTOR_WORDS];
    const uint64_t *q = &b->sectors[(int64_t)j * PART_SECTOR_WORDS];
    uint64_t meet = p[2 * SECTOR_WORDS] | q[2 * SECTOR_WORDS];
    for (int w = 0; w < SECTOR_WORDS; w++)
        meet |= (p[w] & q[SECTOR_WORDS + w]) | (q[w] & p[SECTOR_WORDS + w]);
    return meet != 0;
}

static int against(int64_t ux, int64_t uy, int64_t dx, int64_t dy)
{
    return (geom_wide_t)ux * dx + (geom_wide_t)uy * dy <= 0;
}

/* 1 when the slot's point is the farthest in direction (ux, uy) of every part that has it as a
 * vertex (no neighbouring vertex lies farther). */
static inline int slot_extreme(const vertex_table_t *t, int32_t slot, int64_t ux, int64_t uy)
{
    const int64_t *r = &t->rays[TABLE_RAY_WORDS * (int64_t)slot];
    if (r[0] == 1)
        return against(ux, uy, r[1], r[2]) && against(ux, uy, r[3], r[4]);
    if (r[0] == 2)
        return ux == 0 && uy == 0;
    const point_t q = slot_point(t, slot);
    for (int32_t g = t->group_start[slot]; g < t->group_end[slot]; g++) {
        const int32_t other = t->sorted[g];
        const point_t a = slot_point(t, slot_step(t, other, -1));
        const point_t b = slot_point(t, slot_step(t, other, 1));
        if (!against(ux, uy, (int64_t)a.x - q.x, (int64_t)a.y - q.y) ||
            !against(ux, uy, (int64_t)b.x - q.x, (int64_t)b.y - q.y))
            return 0;
    }
    return 1;
}

/* Walks the edges of the sum of part i of the first table and part j of the second, reflected,
 * as sum_one_pair makes them, and boxes those that can lie on the union's boundary into box
 * (left as it is when none can). With write set, the sum's points go to points (room for both
 * parts' edges), their number to *count and their box to loop_box, as sum_one_pair writes them.
 * Result 1 when some edge can reach. */
template <bool write>
static inline int sum_reach(const vertex_table_t *a, int32_t i, const vertex_table_t *b,
                            int32_t j, int32_t box[4], point_t *points, int32_t *count,
                            int32_t loop_box[4])
{
    const convex_part_t *p = &a->list->parts[i], *q = &b->list->parts[j];
    const part_edge_t *w = &p->edges[p->highest], *c = &q->edges[q->lowest];
    int32_t w_left = p->count, c_left = q->count;
    int32_t kw = p->highest, kc = q->lowest; /* the indices of w and c in their parts */
    const int32_t slot_p = a->first_slot[i], slot_q = b->first_slot[j];
    const int32_t *boundary_p = a->boundary + slot_p, *boundary_q = b->boundary + slot_q;
    const point_t top = convex_part_vertex(p, p->highest),
                  bottom = convex_part_vertex(q, q->lowest);
    int64_t x = (int64_t)top.x - bottom.x, y = (int64_t)top.y - bottom.y;
    /* The box, grown here so that the loop need not reread it. */
    int32_t grown[4] = {box[0], box[1], box[2], box[3]};
    int32_t written = 0, lo_x = 0, lo_y = 0, hi_x = 0, hi_y = 0;
    uint64_t edges = 0; /* with write: the edges that can reach, by their place in the sum */
    if (write) {
        const int32_t cx = geom_clamp_coord(x), cy = geom_clamp_coord(y);
        points[0].x = lo_x = hi_x = cx;
        points[0].y = lo_y = hi_y = cy;
        written = 1;
    }
    int reaches = 0;
    while (w_left > 0 || c_left > 0) {
        const int choice = w_left == 0 ? 0 : (c_left == 0 ? 1 : part_edges_merge_choice(w, c));
        /* P's edge w moved by Q's vertex at c's start, reflected: that vertex must be the
         * farthest of Q's list against w's outward normal. */
        int edge_reaches =
            choice != 0 && boundary_p[kw] && slot_extreme(b, slot_q + kc, w->dy, -(int64_t)w->dx);
        /* Q's edge c, reflected, moved by P's vertex at w's start (at its end after a merged
         * step). */
        if (!edge_reaches && choice != 1) {
            const int32_t kv = choice == 2 ? (kw + 1 < p->count ? kw + 1 : 0) : kw;
            edge_reaches = boundary_q[kc] && slot_extreme(a, slot_p + kv, c->dy, -(int64_t)c->dx);
        }
        if (edge_reaches)
            box_grow(grown, x, y);
        if (choice != 0) {
            x += w->dx;
            y += w->dy;
            w = w->next;
            kw = kw + 1 < p->count ? kw + 1 : 0;
            w_left--;
        }
        if (choice != 1) {
            x -= c->dx;
            y -= c->dy;
            c = c->next;
            kc = kc + 1 < q->count ? kc + 1 : 0;
            c_left--;
        }
        if (edge_reaches) {
            box_grow(grown, x, y);
            reaches = 1;
            if (write && written <= 64)
                edges |= (uint64_t)1 << (written - 1);
        }
        /* The last step closes the sum on its first point. */
        if (write && (w_left > 0 || c_left > 0)) {
            const int32_t cx = geom_clamp_coord(x), cy = geom_clamp_coord(y);
            points[written].x = cx;
            points[written].y = cy;
            written++;
            lo_x = cx < lo_x ? cx : lo_x;
            lo_y = cy < lo_y ? cy : lo_y;
            hi_x = cx > hi_x ? cx : hi_x;
            hi_y = cy > hi_y ? cy : hi_y;
        }
    }
    if (reaches)
        memcpy(box, grown, sizeof(grown));
    if (write) {
        *count = written;
        memcpy(loop_box + 4, &edges, sizeof(edges));
        loop_box[0] = lo_x;
        loop_box[1] = lo_y;
        loop_box[2] = hi_x;
        loop_box[3] = hi_y;
    }
    return reaches;
}

/* Room in the tracer's loop points for need points, grown at least twice over. 0 without
 * storage or beyond the points a tracer may hold. */
static int loop_points_reserve(outline_tracer_t *fill, int64_t need)
{
    const int64_t most = INT32_MAX - 2 * TRACER_LOOP_POINT_STEP;
    const int64_t grown = std::min(std::max(need, 2 * (int64_t)fill->loop_point_capacity), most);
    return need <= most &&
           (need <= fill->loop_point_capacity ||
            array_reserve_multiple((void **)&fill->loop_points, &fill->loop_point_capacity,
                                   (int32_t)grown, TRACER_LOOP_POINT_STEP, sizeof(point_t)));
}

/* The look of part_sum_cover_mark_unreached. With fill set, the points of every kept sum are
 * written one after another into fill's loop_points (grown as needed) and cover->kept records
 * per kept sum its parts, its point count and its box; cover->filled is then 1 when every kept
 * sum was written. Without fill, list set records each kept sum's parts in cover->pairs. */
static const uint8_t *mark_unreached(part_sum_cover_t *c, const part_list_t *first,
                                     const part_list_t *second, const outline_tracer_t *stop,
                                     outline_tracer_t *fill, int list = 0)
{
    c->covered_count = 0;
    c->reach_count = 0;
    c->filled = 0;
    const int32_t n1 = first->count, n2 = second->count;
    const int64_t sums = (int64_t)n1 * n2;
    if (sums < PART_SUM_COVER_MIN_SUMS)
        return NULL;
    const int64_t v1 = table_vertices(first), v2 = table_vertices(second);
    if (v1 > INT32_MAX / 8 || v2 > INT32_MAX / 8 ||
        !buffer_reserve((void **)&c->covered, &c->covered_capacity, sums, 1) ||
        !buffer_reserve((void **)&c->reach, &c->reach_capacity, 4 * sums, sizeof(int32_t)) ||
        (fill != NULL && !buffer_reserve((void **)&c->kept, &c->kept_capacity,
                                         PART_SUM_KEPT_WORDS * sums, sizeof(int32_t))) ||
        (list && !buffer_reserve((void **)&c->pairs, &c->pair_capacity, 2 * sums, sizeof(int32_t))))
        return NULL;
    const int sectored = !c->walk_every;
    c->table_clock++;
    struct part_sum_table_t *ta = table_for(c, first, v1, sectored, NULL);
    struct part_sum_table_t *tb = ta != NULL ? table_for(c, second, v2, sectored, ta) : NULL;
    if (tb == NULL)
        return NULL;
    vertex_table_t a, b;
    table_bind(&a, first, ta->ints, ta->rays, sectored ? ta->sectors : NULL, v1);
    table_bind(&b, second, tb->ints, tb->rays, sectored ? tb->sectors : NULL, v2);
    memset(c->covered, 0, (size_t)sums);
    int32_t point_count = 0; /* the points of the kept sums, with fill */
    for (int32_t i = 0; i < n1; i++) {
        if (stop_raised(stop)) {
            c->covered_count = 0;
            c->reach_count = 0;
            return NULL;
        }
        const int32_t pn = first->parts[i].count;
        if (pn < 1)
            continue;
        for (int32_t j = 0; j < n2; j++) {
            const int32_t qn = second->parts[j].count;
            if (qn < 1)
                continue;
            int32_t *box = &c->reach[4 * c->reach_count];
            box_empty(box);
            int reaches = 0;
            if (!sectored || sectors_may_reach(&a, i, &b, j)) {
                if (fill == NULL) {
                    reaches = sum_reach<false>(&a, i, &b, j, box, NULL, NULL, NULL);
                } else {
                    /* Room for the sum's points after those kept (the sum of two parts in range
                     * has no more points than the two parts have edges). */
                    if (!loop_points_reserve(fill, (int64_t)point_count + pn + qn)) {
                        c->covered_count = 0;
                        c->reach_count = 0;
                        return NULL;
                    }
                    int32_t *kept = &c->kept[PART_SUM_KEPT_WORDS * c->reach_count];
                    reaches = sum_reach<true>(&a, i, &b, j, box, fill->loop_points + point_count,
                                              &kept[2], &kept[3]);
                    if (reaches) {
                        kept[0] = i;
                        kept[1] = j;
                        point_count += kept[2];
                    }
                }
            }
            if (reaches) {
                if (list) {
                    c->pairs[2 * (int64_t)c->reach_count] = i;
                    c->pairs[2 * (int64_t)c->reach_count + 1] = j;
                }
                c->reach_count++;
            } else {
                c->covered[(int64_t)i * n2 + j] = 1;
                c->covered_count++;
            }
        }
    }
    /* A single sum left would be taken as the outline without a walk. */
    if (c->covered_count + 1 >= sums) {
        c->covered_count = 0;
        c->reach_count = 0;
        return NULL;
    }
    c->filled = fill != NULL;
    return c->covered_count > 0 ? c->covered : NULL;
}

const uint8_t *part_sum_cover_mark_unreached(part_sum_cover_t *c, const part_list_t *first,
                                             const part_list_t *second,
                                             const outline_tracer_t *stop)
{
    return mark_unreached(c, first, second, stop, NULL);
}

/* The tracer's loops from count kept records (PART_SUM_KEPT_WORDS each, their points side by
 * side in the tracer's loop points from the first on) and their reach boxes. Result 1; 0
 * without storage or once the stop is raised. */
static int kept_to_loops(const int32_t *kept_records, const int32_t *reach_boxes, int32_t count,
                         const part_list_t *first, const part_list_t *second,
                         outline_tracer_t *tracer)
{
    tracer->loop_count = 0;
    if (!tracer_loops_reserve(count, tracer))
        return 0;
    int64_t edges = 0;
    for (int32_t l = 0; l < count; l++) {
        const int32_t *k = &kept_records[PART_SUM_KEPT_WORDS * (int64_t)l];
        edges += (int64_t)first->parts[k[0]].count + second->parts[k[1]].count;
    }
    /* Without room in the store the loops get blocks of their own. */
    tracer_loop_store_reserve(count, edges, tracer);
    int32_t point_at = 0;
    for (int32_t l = 0; l < count; l++) {
        const int32_t *k = &kept_records[PART_SUM_KEPT_WORDS * (int64_t)l];
        const int32_t *reach = &reach_boxes[4 * (int64_t)l];
        tracer_loop_t *loop = &tracer->loops[l];
        /* A loop's first reserve can be an allocation: the stop is read between blocks of
         * them. */
        if (l % OUTLINE_TRACER_CLEAR_BLOCK == OUTLINE_TRACER_CLEAR_BLOCK - 1 &&
            tracer_stop_raised(tracer))
            return 0;
        loop->prepared = 0;
        if (!tracer_loop_carve(first->parts[k[0]].count + second->parts[k[1]].count, loop,
                               tracer))
            return 0;
        loop->count = k[2];
        loop->min_x = k[3];
        loop->min_y = k[4];
        loop->max_x = k[5];
        loop->max_y = k[6];
        loop->reach_min_x = reach[0];
        loop->reach_min_y = reach[1];
        loop->reach_max_x = reach[2];
        loop->reach_max_y = reach[3];
        memcpy(&loop->reach_edges, &k[7], sizeof(loop->reach_edges));
        loop->points = tracer->loop_points + point_at;
        loop->starts_pending = 2;
        point_at += k[2];
        tracer->order[l] = loop;
        tracer->loop_count++;
    }
    return 1;
}

/* The loops of the listed sums (cover->listed, count of them, by their place among the sums
 * the listing look kept), written as that look's fill would have written them. */
static int listed_to_loops(part_sum_cover_t *c, const part_list_t *first, const part_list_t *second,
                           int32_t count, outline_tracer_t *tracer)
{
    if (!buffer_reserve((void **)&c->kept, &c->kept_capacity, PART_SUM_KEPT_WORDS * (int64_t)count,
                        sizeof(int32_t)) ||
        !buffer_reserve((void **)&c->listed_reach, &c->listed_reach_capacity, 4 * (int64_t)count,
                        sizeof(int32_t)))
        return 0;
    const int sectored = !c->walk_every;
    struct part_sum_table_t *ta = table_for(c, first, table_vertices(first), sectored, NULL);
    struct part_sum_table_t *tb =
        ta != NULL ? table_for(c, second, table_vertices(second), sectored, ta) : NULL;
    if (tb == NULL)
        return 0;
    vertex_table_t a, b;
    table_bind(&a, first, ta->ints, ta->rays, sectored ? ta->sectors : NULL, ta->vertices);
    table_bind(&b, second, tb->ints, tb->rays, sectored ? tb->sectors : NULL, tb->vertices);
    int64_t point_count = 0;
    for (int32_t l = 0; l < count; l++) {
        if (l % OUTLINE_TRACER_CLEAR_BLOCK == OUTLINE_TRACER_CLEAR_BLOCK - 1 &&
            tracer_stop_raised(tracer))
            return 0;
        const int32_t i = c->pairs[2 * (int64_t)c->listed[l]];
        const int32_t j = c->pairs[2 * (int64_t)c->listed[l] + 1];
        if (!loop_points_reserve(tracer,
                                 point_count + first->parts[i].count + second->parts[j].count))
            return 0;
        int32_t *kept = &c->kept[PART_SUM_KEPT_WORDS * (int64_t)l];
        int32_t *box = &c->listed_reach[4 * (int64_t)l];
        box_empty(box);
        sum_reach<true>(&a, i, &b, j, box, tracer->loop_points + point_count, &kept[2], &kept[3]);
        kept[0] = i;
        kept[1] = j;
        point_count += kept[2];
    }
    return kept_to_loops(c->kept, c->listed_reach, count, first, second, tracer);
}

/* The distance of the farthest corner of the box from (mx, my), squared, and the sector of its
 * direction among `sectors` (a pseudo-angle: only the binning needs to be steady). */
static double farthest_corner(const int32_t box[4], double mx, double my, int32_t sectors,
                              int32_t *sector)
{
    const double dx = fabs(box[0] - mx) > fabs(box[2] - mx) ? box[0] - mx : box[2] - mx;
    const double dy = fabs(box[1] - my) > fabs(box[3] - my) ? box[1] - my : box[3] - my;
    const double sum = fabs(dx) + fabs(dy);
    /* 0 to 4 round the turn. */
    double at = sum > 0 ? dy / sum : 0;
    at = dx >= 0 ? (dy >= 0 ? at : 4 + at) : 2 - at;
    int32_t s = (int32_t)(at / 4 * sectors);
    *sector = s < 0 ? 0 : (s >= sectors ? sectors - 1 : s);
    return dx * dx + dy * dy;
}

/* Lists in cover->listed the kept sums of the listing look that lie farthest out: in each sector
 * round the middle of their reach boxes the `per` whose box corner is farthest. Their box into
 * box; the count. */
static int32_t list_outermost(part_sum_cover_t *c, int32_t per, int64_t box[4],
                              outline_tracer_t *tracer)
{
    const int32_t kept = c->reach_count;
    if (kept == 0)
        return 0;
    double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
    for (int32_t l = 0; l < kept; l++) {
        const int32_t *r = &c->reach[4 * (int64_t)l];
        lo_x = std::min(lo_x, (double)r[0]);
        lo_y = std::min(lo_y, (double)r[1]);
        hi_x = std::max(hi_x, (double)r[2]);
        hi_y = std::max(hi_y, (double)r[3]);
    }
    const double mx = (lo_x + hi_x) / 2, my = (lo_y + hi_y) / 2;
    box[0] = (int64_t)lo_x;
    box[1] = (int64_t)lo_y;
    box[2] = (int64_t)hi_x;
    box[3] = (int64_t)hi_y;
    const int32_t sectors =
        c->enclose_sectors > 0 ? c->enclose_sectors : PART_SUM_COVER_ENCLOSE_SECTORS;
    int32_t *best = (int32_t *)malloc((size_t)sectors * per * sizeof(int32_t));
    double *far = (double *)malloc((size_t)sectors * per * sizeof(double));
    int32_t count = 0;
    int stopped = 0;
    if (best != NULL && far != NULL &&
        buffer_reserve((void **)&c->listed, &c->listed_capacity, (int64_t)sectors * per,
                       sizeof(int32_t))) {
        for (int32_t k = 0; k < sectors * per; k++)
            best[k] = -1;
        for (int32_t l = 0; l < kept; l++) {
            /* Tens of millions of sums: the stop is read between blocks of them. */
            if (l % OUTLINE_TRACER_CLEAR_BLOCK == OUTLINE_TRACER_CLEAR_BLOCK - 1 &&
                tracer_stop_raised(tracer)) {
                stopped = 1;
                break;
            }
            int32_t sector;
            const double d = farthest_corner(&c->reach[4 * (int64_t)l], mx, my, sectors, &sector);
            int32_t *b = &best[sector * per];
            double *f = &far[sector * per];
            int32_t at = per;
            while (at > 0 && (b[at - 1] < 0 || f[at - 1] < d))
                at--;
            if (at >= per)
                continue;
            for (int32_t k = per - 1; k > at; k--) {
                b[k] = b[k - 1];
                f[k] = f[k - 1];
            }
            b[at] = l;
            f[at] = d;
        }
        for (int32_t k = 0; !stopped && k < sectors * per; k++)
            if (best[k] >= 0)
                c->listed[count++] = best[k];
        std::sort(c->listed, c->listed + count);
    }
    free(best);
    free(far);
    return count;
}

/* Lists in cover->listed the kept sums of the listing look that the walk round the outermost
 * ones does not enclose (all of them when that walk is not made). The count; -1 without storage
 * or on the stop. */
static int32_t list_unenclosed(part_sum_cover_t *c, const part_list_t *first,
                               const part_list_t *second, outline_tracer_t *tracer)
{
    const int32_t kept = c->reach_count;
    int enclosed = 0;
    for (int32_t per = PART_SUM_COVER_ENCLOSE_PER_SECTOR;
         !enclosed && per <= 16 * PART_SUM_COVER_ENCLOSE_PER_SECTOR; per *= 4) {
        int64_t box[4];
        const int32_t outermost = list_outermost(c, per, box, tracer);
        if (outermost < 2)
            break;
        if (!listed_to_loops(c, first, second, outermost, tracer))
            return -1;
        /* Any closed walk on the sums' edges serves; the walk round their union encloses most. */
        tracer->use_reach = 0;
        tracer->walk_limit = 0;
        tracer_sort_loops(tracer);
        const int walked = tracer_start(tracer) && tracer_walk(tracer);
        if (tracer_stop_raised(tracer))
            return -1;
        if (!walked)
            break;
        /* A walk that closed round a few outermost sums apart from the others spans little of
         * their box: more sums a sector join them. */
        const polygon_t *r = &tracer->result;
        int32_t spans[4];
        box_empty(spans);
        for (int32_t k = 0; k < r->count; k++)
            box_grow(spans, r->points[k].x, r->points[k].y);
        if (4 * ((int64_t)spans[2] - spans[0]) < 3 * (box[2] - box[0]) ||
            4 * ((int64_t)spans[3] - spans[1]) < 3 * (box[3] - box[1]))
            continue;
        enclosed = enclosed_grid_build(&c->grid, r->points, r->count, PART_SUM_COVER_ENCLOSE_CELLS);
    }
    if (!buffer_reserve((void **)&c->listed, &c->listed_capacity, kept, sizeof(int32_t)))
        return -1;
    int32_t count = 0;
    for (int32_t l = 0; l < kept; l++) {
        if (enclosed) {
            const convex_part_t *p = &first->parts[c->pairs[2 * (int64_t)l]];
            const convex_part_t *q = &second->parts[c->pairs[2 * (int64_t)l + 1]];
            const int32_t *r = &c->reach[4 * (int64_t)l];
            /* A short loop offers only its reaching edges to the walk, a long one every edge. */
            const int held =
                p->count + q->count < OUTLINE_TRACER_TREE_EDGES
                    ? enclosed_grid_holds(&c->grid, r[0], r[1], r[2], r[3])
                    : enclosed_grid_holds(&c->grid, geom_clamp_coord((int64_t)p->min_x - q->max_x),
                                          geom_clamp_coord((int64_t)p->min_y - q->max_y),
                                          geom_clamp_coord((int64_t)p->max_x - q->min_x),
                                          geom_clamp_coord((int64_t)p->max_y - q->min_y));
            if (held)
                continue;
        }
        c->listed[count++] = l;
    }
    return count;
}

int part_sum_cover_outer_loops(part_sum_cover_t *c, const part_list_t *first,
                               const part_list_t *second, outline_tracer_t *tracer)
{
    tracer->use_reach = 0;
    const int64_t enclose_from =
        c->enclose_min_sums > 0 ? c->enclose_min_sums : PART_SUM_COVER_ENCLOSE_SUMS;
    const int listing = (int64_t)first->count * second->count >= enclose_from;
    const uint8_t *covered =
        mark_unreached(c, first, second, tracer, listing ? NULL : tracer, listing);
    /* A look given up for the stop: not the loops of every sum, only to return. */
    if (!c->filled && tracer_stop_raised(tracer))
        return 0;
    if (listing && covered != NULL) {
        const int32_t count = list_unenclosed(c, first, second, tracer);
        if (count < 0 || !listed_to_loops(c, first, second, count, tracer))
            return 0;
        tracer->use_reach = 1;
        return 1;
    }
    if (!c->filled) {
        /* Nothing left out: every sum, written as the walk reads them. */
        tracer->defer_starts = 1;
        const int summed = part_sums_to_loops_except(tracer, first, second, NULL);
        tracer->defer_starts = 0;
        return summed;
    }
    if (!kept_to_loops(c->kept, c->reach, c->reach_count, first, second, tracer))
        return 0;
    tracer->use_reach = covered != NULL;
    return 1;
}

int part_sum_cover_reach(const part_sum_cover_t *c, outline_tracer_t *tracer)
{
    if (c->reach_count == 0 || c->reach_count != tracer->loop_count)
        return 0;
    for (int32_t l = 0; l < tracer->loop_count; l++) {
        tracer_loop_t *loop = &tracer->loops[l];
        const int32_t *box = &c->reach[4 * (int64_t)l];
        loop->reach_min_x = box[0];
        loop->reach_min_y = box[1];
        loop->reach_max_x = box[2];
        loop->reach_max_y = box[3];
        loop->reach_edges = ~(uint64_t)0;
    }
    return 1;
}
