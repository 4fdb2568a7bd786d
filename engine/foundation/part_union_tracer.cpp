#include "part_union_tracer.h"

#include <assert.h>
#include <math.h>
#include <string.h>

/* The label a loop edge takes from a part edge. */
static uint32_t first_label(const part_edge_t *edge)
{
    return (edge->flags & PART_EDGE_POCKET) ? edge->flags | PART_UNION_LABEL_FIRST : edge->flags;
}

static uint32_t second_label(const part_edge_t *edge)
{
    return (edge->flags & PART_EDGE_POCKET) ? edge->flags & ~PART_UNION_LABEL_FIRST : edge->flags;
}

/* Whether the next sum edge is taken from P (1) or from the reflected Q (0), or is both at once
 * (2): the two edges run the same way. */
static int merge_choice(const part_edge_t *w, const part_edge_t *c)
{
    if (w->direction == c->opposite) {
        const int64_t left = (int64_t)w->dy * c->dx, right = (int64_t)w->dx * c->dy;
        if (w->axis || left == right)
            return 2;
        return (int64_t)c->dy * w->dx >= left ? 1 : 0;
    }
    return c->opposite > w->direction ? 1 : 0;
}

/* Appends one point to the loop (its capacity was reserved for both parts' edges). */
static void loop_append(tracer_loop_t *loop, int64_t x, int64_t y, uint32_t label, int labelled)
{
    assert(loop->count < loop->capacity);
    /* A sum of two parts in range stays in range; clamping keeps a wild input from wrapping. */
    const int32_t cx = geom_clamp_coord(x), cy = geom_clamp_coord(y);
    if (labelled && loop->count > 0)
        loop->labels[loop->count - 1] = (int32_t)label;
    loop->edges[loop->count].head.start.x = cx;
    loop->edges[loop->count].head.start.y = cy;
    loop->count++;
    loop->min_x = cx < loop->min_x ? cx : loop->min_x;
    loop->min_y = cy < loop->min_y ? cy : loop->min_y;
    loop->max_x = cx > loop->max_x ? cx : loop->max_x;
    loop->max_y = cy > loop->max_y ? cy : loop->max_y;
}

/* The sum of P and Q reflected into the loop. Every edge of both parts is used once, in the
 * order of their direction codes (both run from code 0 up when P is read from its highest vertex
 * and Q, reflected, from its lowest); the walk closes on its first point, so the last edge's
 * label is that of the closing edge. */
static void sum_one_pair(tracer_loop_t *loop, const convex_part_t *p, const convex_part_t *q,
                         int labelled)
{
    const part_edge_t *w = &p->edges[p->highest], *c = &q->edges[q->lowest];
    int32_t w_left = p->count, c_left = q->count;
    const point_t top = convex_part_vertex(p, p->highest), bottom = convex_part_vertex(q, q->lowest);
    int64_t x = (int64_t)top.x - bottom.x, y = (int64_t)top.y - bottom.y;
    loop->count = 0;
    loop->min_x = loop->max_x = geom_clamp_coord(x);
    loop->min_y = loop->max_y = geom_clamp_coord(y);
    loop_append(loop, x, y, 0, 0);
    while (w_left > 0 || c_left > 0) {
        const int choice = w_left == 0 ? 0 : (c_left == 0 ? 1 : merge_choice(w, c));
        uint32_t label = 0;
        if (choice == 2) {
            x += (int64_t)w->dx - c->dx;
            y += (int64_t)w->dy - c->dy;
            w = w->next;
            c = c->next;
            w_left--;
            c_left--;
        } else if (choice == 1) {
            x += w->dx;
            y += w->dy;
            label = first_label(w);
            w = w->next;
            w_left--;
        } else {
            x -= c->dx;
            y -= c->dy;
            label = second_label(c);
            c = c->next;
            c_left--;
        }
        if (w_left == 0 && c_left == 0) {
            /* Back at the first point: the step just taken is the closing edge. */
            if (labelled)
                loop->labels[loop->count - 1] = (int32_t)label;
            break;
        }
        loop_append(loop, x, y, label, labelled);
    }
}

int part_sums_to_loops(outline_tracer_t *tracer, const part_list_t *first,
                       const part_list_t *second)
{
    const int64_t pairs = (int64_t)first->count * second->count;
    tracer->loop_count = 0;
    if (pairs > INT32_MAX || !tracer_loops_reserve((int32_t)pairs, tracer))
        return 0;
    const int labelled = first->pocket_edges || second->pocket_edges;
    for (int32_t i = 0; i < first->count; i++) {
        const convex_part_t *p = &first->parts[i];
        for (int32_t j = 0; j < second->count; j++) {
            const convex_part_t *q = &second->parts[j];
            if (p->count < 1 || q->count < 1)
                continue;
            tracer_loop_t *loop = &tracer->loops[tracer->loop_count];
            const int32_t n = p->count + q->count;
            loop->prepared = 0;
            if (!tracer_loop_reserve(n, loop))
                return 0;
            if (labelled)
                memset(loop->labels, 0, (size_t)n * sizeof(int32_t));
            sum_one_pair(loop, p, q, labelled);
            tracer->order[tracer->loop_count] = loop;
            tracer->loop_count++;
        }
    }
    return 1;
}

/* ---- Probe positions -------------------------------------------------------------------------- */

int32_t part_union_probe_count(double length)
{
    const double steps = length / PART_UNION_PROBE_SPACING;
    int32_t k;
    if (!(steps < (double)(PART_UNION_PROBE_MAX + 1)))
        k = PART_UNION_PROBE_MAX; /* also a length that is not a number */
    else if (!(steps >= (double)(PART_UNION_PROBE_MIN)))
        k = PART_UNION_PROBE_MIN;
    else
        k = (int32_t)steps;
    return k % 2 == 0 ? k + 1 : k;
}

void part_union_probe_fraction(int32_t k, int32_t round, int backward, fraction_t *out)
{
    assert(k > 0);
    const int64_t den = INT64_MAX;
    const int64_t step = den / k;
    const int64_t along = step * round;
    out->den = den;
    out->num = backward ? den - along : along;
}
