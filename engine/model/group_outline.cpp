/*
 * Member outlines of a cluster: the contours of each member's constructions in the cluster's
 * frame, and the whole cluster turned and moved to where a result places it.
 */
#include "cluster_grouping.h"

#include <stdlib.h>
#include <string.h>

#include "orientation_key.h"
#include "polygon.h"
#include "qrv_interface.h"

/* Room for n member records; records past the old capacity start empty. */
static int members_reserve(cluster_grouping_t *g, int32_t n)
{
    // The two arrays have separate capacities and grow to exactly n, never shrinking. If the
    // second realloc fails, the first array is already stored with its new capacity, so the record
    // stays consistent.
    if (n > g->member_capacity) {
        group_member_outlines_t *grown = (group_member_outlines_t *)realloc(
            g->members, (size_t)n * sizeof(group_member_outlines_t));
        if (grown == NULL)
            return 0;
        // realloc leaves the added bytes undefined. Zero capacity and a null items pointer are
        // what make outlines_reserve allocate from nothing for a new member.
        memset(grown + g->member_capacity, 0,
               (size_t)(n - g->member_capacity) * sizeof(group_member_outlines_t));
        g->members = grown;
        g->member_capacity = n;
    }
    if (n > g->order_capacity) {
        int32_t *order = (int32_t *)realloc(g->order, (size_t)n * sizeof(int32_t));
        if (order == NULL)
            return 0;
        g->order = order;
        g->order_capacity = n;
    }
    return 1;
}

/* Room for n outlines of one member; outline records past the old capacity start empty. */
static int outlines_reserve(group_member_outlines_t *member, int32_t n)
{
    if (n <= member->capacity)
        return 1;
    group_outline_t *grown =
        (group_outline_t *)realloc(member->items, (size_t)n * sizeof(group_outline_t));
    if (grown == NULL)
        return 0;
    // Starts at the old capacity because earlier records still hold polygons from a previous
    // build, which are reused; only the added ones need initialising.
    for (int32_t k = member->capacity; k < n; k++) {
        grown[k].shape_id = -1;
        polygon_init(&grown[k].contour);
    }
    member->items = grown;
    member->capacity = n;
    return 1;
}

/* A construction's contour as the model shapes it: mirrored about the middle of its box, then
 * turned about it, then moved. */
static int construction_contour(const import_state_t *s, const geometric_construction_t *c,
                                polygon_t *contour)
{
    const geometric_shape_t *shape = &s->shapes[c->shape_id];
    if (!polygon_set_points(contour, shape->count, shape->points))
        return 0;
    // The centre below comes from this box, so it must match the points just copied in.
    polygon_update_box(contour);
    if (c->angle != 0 || c->first_flip || c->second_flip) {
        orientation_transform_t t;
        memset(&t, 0, sizeof(t));
        t.angle = c->angle;
        // The sum is taken in 64 bits because two 32-bit coordinates can overflow. The shift drops
        // the half: a box from 0 to 5 gives centre 2, and reflect_x below becomes 4.
        t.centre_x = (int32_t)(((int64_t)contour->min_x + contour->max_x) >> 1);
        t.centre_y = (int32_t)(((int64_t)contour->min_y + contour->max_y) >> 1);
        t.flip_x = c->first_flip != 0;
        t.flip_y = c->second_flip != 0;
        t.reflect_x = geom_clamp_coord(2 * (int64_t)t.centre_x);
        t.reflect_y = geom_clamp_coord(2 * (int64_t)t.centre_y);
        polygon_mirror(contour, &t);
        if (t.angle != 0) {
            transform_init_rotation(&t);
            polygon_rotate(&t, contour);
        }
        polygon_update_box(contour);
    }
    // The offset comes last, since the mirror and the turn use the centre of the unmoved box. It
    // applies even when neither was needed.
    polygon_translate(contour, c->dx, c->dy);
    return 1;
}

/* Turns (and mirrors) every outline of a member about the origin by the key. */
static void member_turn(group_member_outlines_t *member, orientation_key_t key)
{
    orientation_transform_t t;
    memset(&t, 0, sizeof(t));
    transform_from_orientation_key(key, &t);
    for (int32_t k = 0; k < member->count; k++) {
        polygon_t *contour = &member->items[k].contour;
        polygon_mirror(contour, &t);
        if (t.angle != 0)
            polygon_rotate(&t, contour);
        // Callers read the first outline's min_x and min_y right after the turn to work out the
        // next move, so the box must be current.
        polygon_update_box(contour);
    }
}

// Offsets arrive in 64 bits because the difference of two 32-bit coordinates may not fit in 32.
// All outlines get the same clamped offset, so they keep their positions relative to each other.
static void member_move(group_member_outlines_t *member, int64_t dx, int64_t dy)
{
    for (int32_t k = 0; k < member->count; k++)
        polygon_translate(&member->items[k].contour, geom_clamp_coord(dx), geom_clamp_coord(dy));
}

// The corner is that of the first outline's box, not of a box around all the member's outlines. An
// index out of range or a member without outlines gives (0, 0).
point_t group_member_corner(const cluster_grouping_t *g, int32_t member)
{
    point_t corner = {0, 0};
    if (member < 0 || member >= g->member_count || g->members[member].count < 1)
        return corner;
    const polygon_t *first = &g->members[member].items[0].contour;
    corner.x = first->min_x;
    corner.y = first->min_y;
    return corner;
}

/* Tenths of a degree, rounded half away from zero; a turn too large to count in 32 bits is
 * brought into one turn first. */
static int64_t angle_tenths(double degrees)
{
    return round_half_away(angle_wrap360(degrees) * 10.0);
}

/* The orientation a member's outlines take in the cluster's frame: its instance shape's own
 * orientation (without the grouping's correction once it applies), then the member's flips and
 * its two angles. */
static orientation_key_t member_key(cluster_grouping_t *g, const cluster_member_t *m,
                                    const import_instance_shape_t *shape)
{
    // Flips are reduced to 0 or 1 so that the exclusive ors below combine them: two flips on the
    // same axis cancel out.
    int32_t flip_a = shape->first_flip != 0, flip_b = shape->second_flip != 0;
    double angle = shape->angle;
    if (g->done) {
        double correction = 0.0;
        int32_t correction_a = 0, correction_b = 0;
        if (stencil_model_get_orientation(g->model, m->stencil_index, m->instance_index,
                                          m->shape_index, &correction, &correction_a,
                                          &correction_b) == 0) {
            // Exclusive or undoes itself, so applying the correction's flip again removes it,
            // while the angle needs a subtraction. When the lookup returns nonzero, the shape's
            // orientation is used as it stands.
            flip_a ^= correction_a;
            flip_b ^= correction_b;
            angle -= correction;
        }
    }
    // The shape's angle and the member's summed angles are rounded separately. For 10.04 and 20.04
    // degrees this gives 100 + 200 = 300 tenths, where rounding their sum would give 301.
    return make_orientation_key(flip_a ^ (m->values_b[0] != 0), flip_b ^ (m->values_b[1] != 0),
                                angle_tenths(angle) + angle_tenths(m->angle_a + m->angle_b));
}

/* Member positions sorted by formula id, ties in member order. */
static int compare_wide(const void *a, const void *b)
{
    // Compares instead of subtracting, because a 64-bit difference could overflow or lose its sign
    // when cut to int.
    const int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
    return (x > y) - (x < y);
}

static int members_order(cluster_grouping_t *g)
{
    int64_t *keys = (int64_t *)malloc((size_t)g->member_count * sizeof(int64_t));
    if (keys == NULL)
        return 0;
    // The formula id fills the high half and the member position the low half: id 2, member 3
    // gives 8589934595. Every key is distinct, so qsort's lack of stability cannot disturb the
    // order of ties.
    for (int32_t m = 0; m < g->member_count; m++)
        keys[m] = (int64_t)g->members[m].formula_id * 4294967296LL + m;
    qsort(keys, (size_t)g->member_count, sizeof(int64_t), compare_wide);
    for (int32_t m = 0; m < g->member_count; m++) {
        int64_t position = keys[m] % 4294967296LL;
        // The remainder takes the sign of a negative id. Id -1, member 3 gives key -4294967293 and
        // the same remainder; adding 4294967296 brings back 3.
        if (position < 0)
            position += 4294967296LL;
        g->order[m] = (int32_t)position;
    }
    free(keys);
    return 1;
}

// Follows the member's three indices down to its shape, checking each before use, and returns NULL
// at the first one out of range. Stencils from plain_count on are refused: group_outline_orient
// finds the clusters' own stencils there.
static const import_instance_shape_t *grouped_member_shape(const cluster_grouping_t *g,
                                                           const cluster_member_t *m)
{
    const import_state_t *s = g->state;
    if (m->stencil_index < 0 || m->stencil_index >= g->plain_count ||
        m->stencil_index >= s->stencil_count)
        return NULL;
    const import_stencil_t *stencil = &s->stencils[m->stencil_index];
    if (m->instance_index < 0 || m->instance_index >= stencil->instance_count)
        return NULL;
    const import_instance_t *instance = &stencil->instances[m->instance_index];
    if (m->shape_index < 0 || m->shape_index >= instance->shape_count)
        return NULL;
    return &instance->shapes[m->shape_index];
}

int32_t group_outline_build(cluster_grouping_t *g, int32_t cluster_index)
{
    const import_state_t *s = g->state;
    if (s == NULL || cluster_index < 0 || cluster_index >= s->cluster_count ||
        cluster_index >= g->cluster_count)
        return QRV_INVALID_ARGUMENT;
    const import_cluster_t *cluster = &s->clusters[cluster_index];
    g->current_cluster = cluster;
    g->current_cluster_index = cluster_index;
    // Cleared before the remaining checks, so a cluster refused below does not leave the previous
    // cluster's members counted.
    g->member_count = 0;
    g->outline_total = 0;
    if (cluster->count < 1 || cluster->members == NULL)
        return QRV_INVALID_ARGUMENT;
    if (!members_reserve(g, cluster->count))
        return QRV_OUT_OF_MEMORY;
    int64_t total = 0;
    for (int32_t m = 0; m < cluster->count; m++) {
        const cluster_member_t *member = &cluster->members[m];
        group_member_outlines_t *outlines = &g->members[m];
        outlines->count = 0;
        outlines->member_index = m;
        // The member is counted before its outlines exist, so after a failure the last counted
        // member may have few or none.
        g->member_count = m + 1;
        const import_instance_shape_t *shape = grouped_member_shape(g, member);
        if (shape == NULL || shape->construction_count < 1)
            return QRV_INVALID_ARGUMENT;
        outlines->formula_id = shape->layer;
        if (!outlines_reserve(outlines, shape->construction_count))
            return QRV_OUT_OF_MEMORY;
        for (int32_t k = 0; k < shape->construction_count; k++) {
            const geometric_construction_t *c = &shape->constructions[k];
            if (c->shape_id < 0 || c->shape_id >= s->shape_count ||
                s->shapes[c->shape_id].count < 1 || s->shapes[c->shape_id].points == NULL)
                return QRV_INVALID_ARGUMENT;
            group_outline_t *outline = &outlines->items[outlines->count];
            outline->shape_id = -1;
            if (!construction_contour(s, c, &outline->contour))
                return QRV_OUT_OF_MEMORY;
            // Counted only once its contour is complete, because the turn and the move below run
            // over count outlines.
            outlines->count++;
        }
        member_turn(outlines, member_key(g, member, shape));
        // The turn about the origin shifts the outlines, so the offset is measured afterwards.
        // With a target of 100 and a turned min_x of -30, the whole member moves by 130.
        const polygon_t *first = &outlines->items[0].contour;
        member_move(outlines, (int64_t)member->values_a[0] - first->min_x,
                    (int64_t)member->values_a[1] - first->min_y);
        total += outlines->count;
    }
    if (total > INT32_MAX)
        return QRV_INVALID_ARGUMENT;
    g->outline_total = (int32_t)total;
    return members_order(g) ? QRV_OK : QRV_OUT_OF_MEMORY;
}

// Builds the cluster afresh on each call, so turns from earlier calls do not add up. One key turns
// every member about the same origin and one offset moves them all, which keeps the cluster's
// layout intact.
int32_t group_outline_orient(cluster_grouping_t *g, int32_t cluster_index, int32_t flip_a,
                             int32_t flip_b, const group_placement_t *placement)
{
    if (placement == NULL)
        return QRV_INVALID_ARGUMENT;
    int32_t rc = group_outline_build(g, cluster_index);
    if (rc != QRV_OK)
        return rc;
    double angle = placement->angle;
    flip_a = flip_a != 0;
    flip_b = flip_b != 0;
    // Once the grouping is done, the cluster has a stencil of its own, numbered after the plain
    // ones; the orientation of its first shape is combined with the placement's.
    if (g->done) {
        const import_instance_shape_t *own =
            &g->state->stencils[g->plain_count + cluster_index].instances[0].shapes[0];
        flip_a ^= own->first_flip != 0;
        flip_b ^= own->second_flip != 0;
        angle += own->angle;
    }
    orientation_key_t key = make_orientation_key(flip_a, flip_b, angle_tenths(angle));
    for (int32_t m = 0; m < g->member_count; m++)
        member_turn(&g->members[m], key);
    // Mode 0 anchors on the member with the lowest formula id, other modes on the first member. A
    // successful build guarantees at least one member, so order[0] is valid.
    int32_t anchor = placement->mode == 0 ? g->order[0] : 0;
    // Taken as a copy before the loop: moving the anchor changes its corner, and members moved
    // after it would otherwise get a different offset.
    point_t corner = group_member_corner(g, anchor);
    for (int32_t m = 0; m < g->member_count; m++)
        member_move(&g->members[m], (int64_t)placement->x - corner.x,
                    (int64_t)placement->y - corner.y);
    return QRV_OK;
}
