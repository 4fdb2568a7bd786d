/*
 * Instance-shape set-up and the wedge test.
 */
#include "instance_shapes.h"

#include <stdlib.h>
#include <string.h>

#include "contour_offset.h"
#include "model_workers.h"
#include "os_threads.h"
#include "polygon.h"
#include "qrv_interface.h"
#include "shape_index.h"
#include "shape_variants.h"
#include "stencil_records.h"
#include "vertex_filters.h"

// Binds the set-up to a model and lends it the main worker's offsetter and filter, so
// shape_variant_setup belongs on the thread that owns that worker. The struct is overwritten, not
// released: a set-up that still holds entries needs instance_setup_free first. The zeroed fields
// mean no cut axes and a neutral group key until the caller sets them.
void instance_setup_init(instance_setup_t *setup, model_t *model, int32_t role)
{
    memset(setup, 0, sizeof(*setup));
    setup->role = role;
    setup->model = model;
    setup->offsetter = &model->main_worker.outline.offsetter;
    setup->filter = &model->main_worker.outline.filter;
}

// Releases what the set-up owns; the offsetter and filter are the model's and stay untouched. The
// struct ends up zeroed, model pointer included, so it needs instance_setup_init before it is used
// again.
void instance_setup_free(instance_setup_t *setup)
{
    // Runs to the capacity and not to the count, because entries above a reduced count keep the
    // outlines and edge tables of an earlier, larger use.
    for (int32_t i = 0; i < setup->capacity; i++) {
        polygon_free(&setup->entries[i].work.outline);
        free(setup->entries[i].work.edges);
    }
    free(setup->entries);
    polygon_free(&setup->buffer);
    polygon_free(&setup->before_grow);
    polygon_free(&setup->before_offset);
    memset(setup, 0, sizeof(*setup));
}

// Makes n entries ready to be filled and resets their inputs and outputs, while their work
// outlines and edge tables stay allocated for reuse. Gives 0 for a negative n or when memory runs
// out; the set-up is then unchanged. Pointers to entries taken before a growing call are stale
// afterwards.
int instance_setup_resize(instance_setup_t *setup, int32_t n)
{
    if (n < 0)
        return 0;
    if (n > setup->capacity) {
        instance_entry_t *grown =
            (instance_entry_t *)realloc(setup->entries, (size_t)n * sizeof(instance_entry_t));
        if (grown == NULL)
            return 0;
        // The new tail must be zero: building, and later the release up to the capacity, read the
        // outline and edge pointers in it.
        memset(grown + setup->capacity, 0,
               (size_t)(n - setup->capacity) * sizeof(instance_entry_t));
        setup->entries = grown;
        setup->capacity = n;
    }
    for (int32_t i = 0; i < n; i++) {
        instance_entry_t *entry = &setup->entries[i];
        entry->shape = 0;
        entry->resolved = 0;
        memset(&entry->modifier, 0, sizeof(entry->modifier));
        // Scales are per mille, so 1000 keeps the size, while zero is the neutral value of the
        // other modifiers. An entry left as it is here passes transform_is_identity.
        entry->modifier.scale_x = entry->modifier.scale_y = 1000;
        memset(&entry->output, 0, sizeof(entry->output));
        entry->carried_count = 0;
    }
    setup->count = n;
    return 1;
}

// Keys 0 and 4 are treated alike as turning nothing. Both have the two low bits clear, the bits
// register_contour splits off as the first two parts of a key.
static int key_is_neutral(orientation_key_t key)
{
    return key == 0 || key == 4;
}

// Neutral means both axes 0 or both 1000. A mixed pair such as 0 and 1000 counts as a stretch,
// though stretch_amount gives 0 for either value: the contour is then built and compared without
// being enlarged, and register_contour records no relation for it.
static int stretch_is_neutral(int32_t x, int32_t y)
{
    return (x == 0 && y == 0) || (x == 1000 && y == 1000);
}

// The move dx, dy is left out on purpose: an entry that is only moved can name the existing record
// with an offset, which is what entry_resolve does with it.
int transform_is_identity(const instance_modifier_t *m)
{
    return key_is_neutral(m->key) && m->grow_x == 0 && m->grow_y == 0 && m->offset == 0 &&
           m->scale_x == 1000 && m->scale_y == 1000 &&
           stretch_is_neutral(m->stretch_x, m->stretch_y);
}

// Starting values of an output: no shift, no gaps, ratios of 1000. The direct path of
// entry_resolve keeps these ratios, while build_modified_contour overwrites them with the
// modifier's own values, which may be 0 for a neutral stretch.
static void output_neutral(instance_output_t *out)
{
    memset(out, 0, sizeof(*out));
    out->scale_x = out->scale_y = 1000;
    out->stretch_x = out->stretch_y = 1000;
}

/* The stretch allowance of one axis: a per-mille ratio when positive (what the piece shrinks to,
 * so the allowance makes it 1000 / ratio as large), an absolute amount when negative. Each side
 * takes half; an allowance never shrinks the piece. */
static int32_t stretch_amount(int32_t stretch, int32_t size)
{
    int64_t amount = 0;
    if (stretch > 0) {
        // With stretch 800 and size 100000 the factor is 1.25 - 1, so the growth is 25000 and each
        // side gets 12500. A ratio above 1000 makes this negative and ends as 0.
        const double grown = (1000.0 / stretch - 1.0) * (double)size;
        amount = grown >= 2147483647.0 ? INT32_MAX : grown <= 0.0 ? 0 : (int64_t)grown;
    } else if (stretch < 0) {
        // Negated in 64 bits so that the lowest 32-bit value has a positive counterpart. An amount
        // of -301 gives 150 a side, the odd unit being dropped.
        amount = -(int64_t)stretch;
    }
    amount >>= 1;
    return amount > 0 ? geom_clamp_coord(amount) : 0;
}

/* Moves the offsetter's result into the contour (and its box). */
static int take_result(polygon_t *contour, contour_offsetter_t *offsetter)
{
    // The result is copied out at once because the offsetter is shared by the grow, stretch and
    // offset steps, and the next of them writes its result to the same place.
    if (!polygon_copy(contour, &offsetter->result))
        return 0;
    polygon_update_box(contour);
    return 1;
}

// Reflects the carried points as the contour was reflected: with reflect_x 100, x 30 goes to 70
// and 50 stays. The difference is taken in 64 bits and clamped, since a carried point may lie far
// from the contour.
static void buffer_mirror(polygon_t *buffer, const orientation_transform_t *t)
{
    for (int32_t i = 0; i < buffer->count; i++) {
        point_t *p = &buffer->points[i];
        if (t->flip_x)
            p->x = geom_clamp_coord((int64_t)t->reflect_x - p->x);
        if (t->flip_y)
            p->y = geom_clamp_coord((int64_t)t->reflect_y - p->y);
    }
}

/* Turns the contour and the buffer points by the transform: mirror, then turn. 1, or 0 when
 * the turn carried a point of the contour beyond the range (it saturated). A quarter turn about
 * the origin is taken to keep the range: only the lowest coordinate saturates, by a unit, as
 * under a flip. The buffer's points are carried along and saturate alone: a point named far
 * off does not keep the contour from being laid. */
static int orient(polygon_t *contour, polygon_t *buffer, const orientation_transform_t *t)
{
    if (t->flip_x || t->flip_y) {
        polygon_mirror(contour, t);
        buffer_mirror(buffer, t);
    }
    int kept = 1;
    if (t->angle != 0) {
        // The range test must come before polygon_rotate, as it needs the points that are still
        // unturned.
        kept = (transform_turns_by_quarters(t) && t->centre_x == 0 && t->centre_y == 0) ||
               transform_turn_keeps_range(t, contour->points, contour->count);
        polygon_rotate(t, contour);
        for (int32_t i = 0; i < buffer->count; i++)
            point_transform(&buffer->points[i], t);
    }
    polygon_update_box(contour);
    return kept;
}

static void buffer_translate(polygon_t *buffer, int32_t dx, int32_t dy)
{
    for (int32_t i = 0; i < buffer->count; i++) {
        buffer->points[i].x = geom_clamp_coord((int64_t)buffer->points[i].x + dx);
        buffer->points[i].y = geom_clamp_coord((int64_t)buffer->points[i].y + dy);
    }
}

// Scales about a centre given by the caller and brings the box up to date, because the gaps
// reported later are read from the boxes. An empty polygon is left alone.
static void scale_polygon(polygon_t *polygon, int32_t cx, int32_t cy, double sx, double sy)
{
    if (polygon->count == 0)
        return;
    polygon_scale_about(cx, cy, sx, sy, polygon);
    polygon_update_box(polygon);
}

// Turns a signed distance into a margin: negative becomes 0, and anything beyond the coordinate
// range is clamped.
static int32_t positive_gap(int64_t gap)
{
    return gap > 0 ? geom_clamp_coord(gap) : 0;
}

/* Builds the construction's contour from its source record into entry->work. A turn that would
 * carry a vertex beyond the range is made all the same, saturating, and marks the output: the
 * contour no longer has the construction's shape, and the reported pose, a turn about the
 * imported origin and a move, could not reach the marker. */
/* What one thread needs to build construction contours: the set-up's own scratch on the
 * calling thread, a preparation worker's for a batch. */
typedef struct contour_tools_t {
    // Role that the built contour is stamped with.
    int32_t role;
    // Bit 0 asks for cuts along x, bit 1 for cuts along y; 0 skips the cutting step.
    int32_t cut_axes;
    const orientation_transform_t *group_transform; /* null when the group turns nothing */
    // Scratch polygons: the carried points while they are being transformed, the contour as it was
    // before growing, and the contour just before its offset. They are overwritten for each entry,
    // so two threads must not share them.
    polygon_t *buffer, *before_grow, *before_offset;
    contour_offsetter_t *offsetter;
    vertex_filter_t *filter;
} contour_tools_t;

// The tools point into the set-up, so they must not outlive it. They have to be taken after
// setup_group_transform, which decides whether the group transform is passed on or left null.
static contour_tools_t setup_tools(instance_setup_t *setup)
{
    contour_tools_t tools;
    tools.role = setup->role;
    tools.cut_axes = setup->cut_axes;
    tools.group_transform = setup->has_group_transform ? &setup->group_transform : NULL;
    tools.buffer = &setup->buffer;
    tools.before_grow = &setup->before_grow;
    tools.before_offset = &setup->before_offset;
    tools.offsetter = setup->offsetter;
    tools.filter = setup->filter;
    return tools;
}

/* Where a fixed item spanning low to high on an axis is cut (cut_axes of the set-up): 1 with
 * *line set when part of it lies below the line, 0 when it is kept whole (also when it lies
 * wholly below INSTANCE_CUT_LOW, where no piece reaches it). */
static int cut_line_of(int64_t low, int64_t high, int32_t *line)
{
    // The line is placed so that the part kept spans at most INT32_MAX. With high at 2000000000
    // the first candidate is -147483647, and INSTANCE_CUT_LOW replaces it when that is higher. The
    // 64-bit arguments keep the subtraction from overflowing.
    const int64_t at = high - INT32_MAX > INSTANCE_CUT_LOW ? high - INT32_MAX : INSTANCE_CUT_LOW;
    if (low >= at || high <= at)
        return 0;
    *line = (int32_t)at;
    return 1;
}

/* 1 when a fixed item spanning low to high along x reaches past INSTANCE_CUT_HIGH_X. */
static int cut_high_x(int64_t low, int64_t high)
{
    // Both comparisons are strict: an item that only touches the limit, or lies wholly beyond it,
    // is not cut here.
    return low < INSTANCE_CUT_HIGH_X && high > INSTANCE_CUT_HIGH_X;
}

/* 1 when the set-up would cut the contour moved by (dx, dy). */
static int cut_needed(int32_t cut_axes, const polygon_t *contour, int64_t dx, int64_t dy)
{
    // Foretells what contour_cut would do at the moved place without building anything, so that
    // entry_resolve can skip the build. The two must stay in step; otherwise an entry that needs a
    // cut would be given the uncut record.
    int32_t line;
    // contour_cut takes off the high side of x first, so the low line has to be worked out from
    // the right edge that would remain after that.
    const int64_t high_x = contour->max_x + dx < INSTANCE_CUT_HIGH_X ? contour->max_x + dx
                                                                      : INSTANCE_CUT_HIGH_X;
    return ((cut_axes & 1) && (cut_high_x(contour->min_x + dx, contour->max_x + dx) ||
                               cut_line_of(contour->min_x + dx, high_x, &line))) ||
           ((cut_axes & 2) && cut_line_of(contour->min_y + dy, contour->max_y + dy, &line));
}

/* The contour cut along the set-up's axes, by a cut along the line and not point by point: a
 * point moved onto the line would turn the edges to it, which reach into the part kept. 1 when
 * something was cut, 0 when nothing was, -1 out of memory. */
static int contour_cut(polygon_t *contour, int32_t kind, int32_t cut_axes)
{
    const int form = kind == SHAPE_KIND_CLOSED ? POLYGON_CUT_CLOSED
                     : kind == SHAPE_KIND_OPEN ? POLYGON_CUT_OPEN
                                               : POLYGON_CUT_POINTS;
    int cut = 0;
    // The high side of x goes before the loop, because the low line depends on how far right the
    // contour still reaches. A lower right edge can move that line down, or make the low cut
    // needless.
    if ((cut_axes & 1) && cut_high_x(contour->min_x, contour->max_x)) {
        if (!polygon_cut_above(contour, 0, INSTANCE_CUT_HIGH_X, form))
            return -1;
        cut = 1;
    }
    for (int axis = 0; axis < 2; axis++) {
        int32_t line;
        if (!(cut_axes & (1 << axis)) ||
            !cut_line_of(axis ? contour->min_y : contour->min_x,
                         axis ? contour->max_y : contour->max_x, &line))
            continue;
        if (!polygon_cut_below(contour, axis, line, form))
            return -1;
        cut = 1;
    }
    return cut;
}

// Works in a fixed order: row offset, own turn, own move, group turn, grow, stretch, offset,
// scale, cut, report, cleaning, measuring. Each step starts from the result of the one before, so
// swapping two of them changes the shape. It writes only to the entry and the tools and takes its
// source as const, which lets batch workers run it side by side. Gives QRV_OK or
// QRV_OUT_OF_MEMORY.
static int32_t build_modified_contour(const contour_tools_t *tools, instance_entry_t *entry,
                                      const model_contour_t *source, int32_t row_dx, int32_t row_dy)
{
    const instance_modifier_t *m = &entry->modifier;
    instance_output_t *out = &entry->output;
    polygon_t *contour = &entry->work.outline;
    if (!polygon_copy(contour, &source->outline))
        return QRV_OUT_OF_MEMORY;
    // The box is set by hand along with the copied points because the orientation about the box, a
    // few steps below, needs it.
    contour->min_x = source->outline.min_x;
    contour->min_y = source->outline.min_y;
    contour->max_x = source->outline.max_x;
    contour->max_y = source->outline.max_y;
    entry->work.kind = source->kind;
    entry->work.variant = 0;
    entry->work.role = tools->role;
    // An edge table left over from an earlier build of this entry would describe the old outline,
    // so it is marked as not built.
    entry->work.edges_built = 0;
    polygon_translate(contour, row_dx, row_dy);

    polygon_t *buffer = tools->buffer;
    buffer->count = 0;
    /* The row's move put the contour where the shape was imported: the carried points are
     * already in its frame. */
    const int carry = entry->carried_count > 0;
    if (carry) {
        if (!polygon_reserve(buffer, entry->carried_count, 4))
            return QRV_OUT_OF_MEMORY;
        memcpy(buffer->points, entry->carried, (size_t)entry->carried_count * sizeof(point_t));
        buffer->count = entry->carried_count;
    }

    orientation_transform_t t;
    memset(&t, 0, sizeof(t));
    // The transform is derived after the row's move, so the box it refers to is that of the shape
    // where it was imported, the frame the carried points are in too.
    transform_from_orientation_key_about_box(m->key, contour, &t);
    int beyond_range = !orient(contour, buffer, &t);
    polygon_translate(contour, m->dx, m->dy);
    buffer_translate(buffer, m->dx, m->dy);
    // The group turn comes after the entry's own move and so turns that move as well: an entry
    // moved by 100 along x ends up displaced by 100 the other way under a half turn. This keeps
    // the members of a group in place relative to one another.
    if (tools->group_transform != NULL)
        beyond_range |= !orient(contour, buffer, tools->group_transform);

    // The corner after turning and moving but before any change of size. The reported shift is
    // this corner minus the final one: growing by 10 in all moves min_x from 500 to 495, so
    // shift_x becomes 5.
    const int32_t x0 = contour->min_x, y0 = contour->min_y;
    const int stretch = !stretch_is_neutral(m->stretch_x, m->stretch_y);
    const int shaped = m->grow_x != 0 || m->grow_y != 0 || stretch || m->offset != 0;
    int have_grow_copy = 0, have_offset_copy = 0;
    // The scratch polygons may still hold the previous entry's contour, so they are emptied even
    // when no copy follows.
    tools->before_grow->count = 0;
    tools->before_offset->count = 0;
    if (shaped && contour->count > 0) {
        if (!polygon_copy(tools->before_grow, contour))
            return QRV_OUT_OF_MEMORY;
        have_grow_copy = 1;
    }
    if (m->grow_x != 0 || m->grow_y != 0) {
        // The growth is a total for both sides and is halved by a shift, so 7 gives 3 a side. The
        // half_grow fields are filled by the same shift, so they report what was really applied.
        const int32_t gx = m->grow_x >> 1, gy = m->grow_y >> 1;
        if (!contour_grow_xy(gx, gx, tools->offsetter, contour, gy, gy) ||
            !take_result(contour, tools->offsetter))
            return QRV_OUT_OF_MEMORY;
    }
    if (stretch) {
        // The allowance is worked out from the size after growing, so a ratio applies to the grown
        // piece and not to the one imported.
        const int32_t ax =
            stretch_amount(m->stretch_x, geom_clamp_coord((int64_t)contour->max_x - contour->min_x));
        const int32_t ay =
            stretch_amount(m->stretch_y, geom_clamp_coord((int64_t)contour->max_y - contour->min_y));
        if (ax > 0 || ay > 0) {
            if (!contour_grow_xy(ax, ax, tools->offsetter, contour, ay, ay) ||
                !take_result(contour, tools->offsetter))
                return QRV_OUT_OF_MEMORY;
            // The copy taken before growing gets the same stretch. The gaps measured from it
            // therefore hold the growth and the offset but leave out the stretch allowance.
            if (have_grow_copy &&
                (!contour_grow_xy(ax, ax, tools->offsetter, tools->before_grow, ay, ay) ||
                 !take_result(tools->before_grow, tools->offsetter)))
                return QRV_OUT_OF_MEMORY;
        }
    }
    if (m->offset != 0) {
        if (contour->count > 0) {
            // This copy is taken after growing and stretching, so the data gaps measured from it
            // show the offset alone.
            if (!polygon_copy(tools->before_offset, contour))
                return QRV_OUT_OF_MEMORY;
            have_offset_copy = 1;
        }
        if (!contour_offset_bevelled(tools->offsetter, contour, entry->work.kind == 0, m->offset) ||
            !take_result(contour, tools->offsetter))
            return QRV_OUT_OF_MEMORY;
    }
    const int scaled = m->scale_x != 1000 || m->scale_y != 1000;
    if (scaled) {
        /* A scale of 0 is refused by the import; the guard keeps a direct caller off a
         * division by zero. */
        const double sx = m->scale_x != 0 ? 1000.0 / m->scale_x : 1.0;
        const double sy = m->scale_y != 0 ? 1000.0 / m->scale_y : 1.0;
        // The centre is that of the contour's current box, added up in 64 bits. The two copies are
        // scaled about this same point and not about their own centres, or the gaps between them
        // and the contour would be wrong.
        const int32_t cx = (int32_t)(((int64_t)contour->min_x + contour->max_x) >> 1);
        const int32_t cy = (int32_t)(((int64_t)contour->min_y + contour->max_y) >> 1);
        scale_polygon(contour, cx, cy, sx, sy);
        if (have_grow_copy)
            scale_polygon(tools->before_grow, cx, cy, sx, sy);
        if (have_offset_copy)
            scale_polygon(tools->before_offset, cx, cy, sx, sy);
        for (int32_t i = 0; i < buffer->count; i++) {
            point_t *p = &buffer->points[i];
            // Scales a carried point about the same centre: with sx 2, cx 100 and x 130 this is
            // 100 + 260 - 200 = 160, so a distance of 30 becomes 60.
            p->x = geom_clamp_coord((int64_t)cx + (int64_t)(sx * p->x) - (int64_t)(sx * cx));
            p->y = geom_clamp_coord((int64_t)cy + (int64_t)(sy * p->y) - (int64_t)(sy * cy));
        }
    }
    // The cut comes after the last change of size, since growing or scaling afterwards could carry
    // the contour past the line again.
    const int cut = tools->cut_axes ? contour_cut(contour, entry->work.kind, tools->cut_axes) : 0;
    if (cut < 0)
        return QRV_OUT_OF_MEMORY;
    output_neutral(out);
    out->beyond_range = beyond_range;
    out->cut = cut;
    // A contour that was only turned, moved or cut keeps the neutral shift and gaps.
    if (shaped || scaled) {
        out->shift_x = geom_clamp_coord((int64_t)x0 - contour->min_x);
        out->shift_y = geom_clamp_coord((int64_t)y0 - contour->min_y);
        if (have_grow_copy) {
            const polygon_t *g = tools->before_grow;
            // The copies are never cut, so on a side where the cut went deeper than the growth the
            // difference turns negative and is reported as 0.
            out->grow_below = positive_gap((int64_t)g->min_y - contour->min_y);
            out->grow_left = positive_gap((int64_t)g->min_x - contour->min_x);
            out->grow_above = positive_gap((int64_t)contour->max_y - g->max_y);
        }
        if (have_offset_copy) {
            const polygon_t *o = tools->before_offset;
            out->data_below = positive_gap((int64_t)o->min_y - contour->min_y);
            out->data_left = positive_gap((int64_t)o->min_x - contour->min_x);
            out->data_above = positive_gap((int64_t)contour->max_y - o->max_y);
        }
    }
    out->half_grow_x[0] = out->half_grow_x[1] = m->grow_x >> 1;
    out->half_grow_y[0] = out->half_grow_y[1] = m->grow_y >> 1;
    out->offset = m->offset;
    out->scale_x = m->scale_x;
    out->scale_y = m->scale_y;
    out->stretch_x = m->stretch_x;
    out->stretch_y = m->stretch_y;

    // Only closed outlines are cleaned. Box and measures are taken afterwards because the shape
    // index searches by the measures, and they must describe the points that are finally stored.
    if (entry->work.kind == 0)
        contour_remove_degenerate(contour, tools->filter, 1);
    polygon_update_box(contour);
    polygon_measure(&entry->work.measures, contour);
    // The carried points are written back only here, so a build that fails on the way leaves the
    // entry's own points as they were given.
    for (int32_t i = 0; carry && i < entry->carried_count; i++)
        entry->carried[i] = buffer->points[i];
    return QRV_OK;
}

/* Appends the working record to the model and its shape index: a copy, or with `take` the
 * record itself, its outline and edge table moved over and the working record left empty. */
static int32_t contour_append(model_t *model, model_contour_t *work, int take, int32_t *index)
{
    // Capacity goes to the next multiple of the step: with step 100 and capacity 250 it becomes
    // 300. The array may move, so a pointer to a model contour taken before this call must not be
    // used after it.
    if (model->contour_count >= model->contour_capacity) {
        const int32_t step = model_contour_step(model->contour_count);
        const int64_t capacity = (int64_t)step * (model->contour_capacity / step + 1);
        if (capacity > INT32_MAX)
            return QRV_OUT_OF_MEMORY;
        model_contour_t *contours =
            (model_contour_t *)realloc(model->contours, (size_t)capacity * sizeof(model_contour_t));
        if (contours == NULL)
            return QRV_OUT_OF_MEMORY;
        // Unused records have to be zero, since the code below frees or copies into whatever
        // outline and edge table a slot holds.
        memset(contours + model->contour_capacity, 0,
               (size_t)(capacity - model->contour_capacity) * sizeof(model_contour_t));
        model->contours = contours;
        model->contour_capacity = (int32_t)capacity;
    }
    // The flags have a capacity of their own. Should this growth fail after the records have
    // grown, the next call sees the difference and catches up.
    if (model->flag_capacity < model->contour_capacity) {
        uint8_t *flags = (uint8_t *)realloc(model->contour_flags, (size_t)model->contour_capacity);
        if (flags == NULL)
            return QRV_OUT_OF_MEMORY;
        memset(flags + model->flag_capacity, 0,
               (size_t)(model->contour_capacity - model->flag_capacity));
        model->contour_flags = flags;
        model->flag_capacity = model->contour_capacity;
    }
    // The slot lies just past the count and may hold what an append that failed at the index
    // insert left in it, so the moving branch releases it before taking over new pointers.
    model_contour_t *record = &model->contours[model->contour_count];
    if (take) {
        /* The edge table points into the outline's points, which move along: it stays valid.
         * The model's comparisons all use the distance it was built with (the overlap
         * parameters change only before a model is built). */
        polygon_free(&record->outline);
        free(record->edges);
        record->outline = work->outline;
        record->edges = work->edges;
        record->edge_capacity = work->edge_capacity;
        record->edges_built = work->edges_built;
        // Ownership has passed to the model. Clearing the working record keeps batch_item_release
        // from freeing the same memory a second time.
        memset(&work->outline, 0, sizeof(work->outline));
        work->edges = NULL;
        work->edge_capacity = 0;
        work->edges_built = 0;
    } else {
        /* The working record's edge table points into its own outline; the copy builds its own
         * when it is first compared. */
        if (!polygon_copy(&record->outline, &work->outline))
            return QRV_OUT_OF_MEMORY;
        record->outline.min_x = work->outline.min_x;
        record->outline.min_y = work->outline.min_y;
        record->outline.max_x = work->outline.max_x;
        record->outline.max_y = work->outline.max_y;
        record->edges_built = 0;
    }
    record->variant = 0;
    record->kind = work->kind;
    record->measures = work->measures;
    record->role = work->role;
    const int32_t id = model->contour_count;
    const int32_t rc = shape_index_insert(&model->index, &record->measures, id);
    if (rc != QRV_OK)
        return rc;
    // The count goes up only after the index has accepted the record. On an earlier failure the
    // slot is still outside the model and the next append uses it again.
    model->contour_flags[id] = 0;
    model->contour_count++;
    *index = id;
    return QRV_OK;
}

/* Registers the built contour of the entry: an equal record of the model, or a new one, and
 * the relation to its source when the contour is only a turned or offset copy of it. */
static int32_t register_contour(model_t *model, orientation_key_t group_key,
                                instance_entry_t *entry, int32_t source_index, int take)
{
    // On success the output names a record and the offset that brings it to the built contour.
    // With `take` a new record empties the working contour, while a match leaves it with the entry
    // for the caller to release.
    model_contour_t *work = &entry->work;
    int32_t found = shape_index_find_equal(&model->index, work);
    if (found == MODEL_NO_MEMORY)
        return QRV_OUT_OF_MEMORY;
    int64_t dx = 0, dy = 0;
    if (found >= 0) {
        const polygon_t *a = &work->outline, *b = &model->contours[found].outline;
        // The offset is the distance between the box centres, formed from the corner sums: a
        // contour spanning 100 to 300 against a record spanning 0 to 200 gives (400 - 200) / 2 =
        // 100.
        dx = (((int64_t)a->min_x + a->max_x) - ((int64_t)b->min_x + b->max_x)) / 2;
        dy = (((int64_t)a->min_y + a->max_y) - ((int64_t)b->min_y + b->max_y)) / 2;
        /* An equal record farther away than the range reaches (a turned copy on the far side of
         * the origin) cannot be named by an offset: the contour gets a record of its own. */
        if (dx < -INT32_MAX || dx > INT32_MAX || dy < -INT32_MAX || dy > INT32_MAX)
            found = -1;
    }
    int32_t index = found;
    instance_output_t *out = &entry->output;
    if (found < 0) {
        const int32_t rc = contour_append(model, work, take, &index);
        if (rc != QRV_OK)
            return rc;
        // The new record was stored with its final coordinates, so it needs no offset.
        out->dx = out->dy = 0;
    } else {
        out->dx = (int32_t)dx;
        out->dy = (int32_t)dy;
    }
    out->contour = index;
    const instance_modifier_t *m = &entry->modifier;
    // A relation is recorded only when turning and offsetting alone lead from the source to this
    // record. Growth, scale, stretch or a cut rule it out, and so does a result equal to the
    // source itself.
    if (index != source_index && !out->cut && m->grow_x == 0 && m->grow_y == 0 &&
        m->scale_x == 1000 && m->scale_y == 1000 && stretch_is_neutral(m->stretch_x, m->stretch_y)) {
        const orientation_key_t own = make_orientation_key(
            (int)(m->key & 1), (int)((m->key >> 1) & 1), orientation_key_angle(m->key));
        // The group's key is combined with the entry's own because the contour went through both
        // turns, while the relation holds a single key.
        const orientation_key_t key = orientation_key_compose(group_key, own);
        if (model_relation_append(model, source_index, index, m->offset, key) != QRV_OK)
            return QRV_OUT_OF_MEMORY;
    }
    return QRV_OK;
}

/* Resolves the entry's shape id into its source record in the role and gives the row's offset.
 * An entry that needs no record of its own gets its output at once (*direct 1). QRV_OK or
 * QRV_INVALID_ARGUMENT. */
static int32_t entry_resolve(const model_t *model, int32_t role, int32_t cut_axes,
                             int has_group_transform, instance_entry_t *entry, int32_t *row_dx,
                             int32_t *row_dy, int *direct)
{
    *row_dx = *row_dy = 0;
    *direct = 0;
    // Before resolving, entry->shape is a row number; afterwards it is a contour index. The flag
    // keeps a second run from looking the index up as a row. An entry that arrives resolved names
    // its contour directly and has no row offset.
    if (!entry->resolved) {
        if (entry->shape < 0 || entry->shape >= model->row_count)
            return QRV_INVALID_ARGUMENT;
        const shape_row_t *row = &model->rows[entry->shape];
        // A negative contour number in the row means it has no contour in this role; the entry is
        // refused before the number can serve as an index.
        if (role < 0 || role >= MODEL_ROLE_COUNT || row->contour[role] < 0)
            return QRV_INVALID_ARGUMENT;
        *row_dx = row->dx[role];
        *row_dy = row->dy[role];
        entry->shape = row->contour[role];
        entry->resolved = 1;
    }
    if (entry->shape < 0 || entry->shape >= model->contour_count)
        return QRV_INVALID_ARGUMENT;
    // The direct path needs a neutral group, a neutral modifier and no cut at the final place. The
    // place matters because the same record may need cutting under one move and not under another.
    if (!has_group_transform && transform_is_identity(&entry->modifier) &&
        !cut_needed(cut_axes, &model->contours[entry->shape].outline,
                    (int64_t)*row_dx + entry->modifier.dx, (int64_t)*row_dy + entry->modifier.dy)) {
        output_neutral(&entry->output);
        entry->output.contour = entry->shape;
        entry->output.dx = geom_clamp_coord((int64_t)*row_dx + entry->modifier.dx);
        entry->output.dy = geom_clamp_coord((int64_t)*row_dy + entry->modifier.dy);
        /* The record moved by the row's offset is the shape as imported: only the move is left
         * to carry. */
        for (int32_t i = 0; i < entry->carried_count; i++) {
            point_t *p = &entry->carried[i];
            p->x = geom_clamp_coord((int64_t)p->x + entry->modifier.dx);
            p->y = geom_clamp_coord((int64_t)p->y + entry->modifier.dy);
        }
        *direct = 1;
    }
    return QRV_OK;
}

// Derives the transform from group_key, so the key must be set before shape_variant_setup or
// instance_batch_add, which both call this first. For a neutral key the stored transform is not
// refreshed, and only has_group_transform tells whether it applies.
static void setup_group_transform(instance_setup_t *setup)
{
    setup->has_group_transform = !key_is_neutral(setup->group_key);
    if (setup->has_group_transform) {
        memset(&setup->group_transform, 0, sizeof(setup->group_transform));
        transform_from_orientation_key(setup->group_key, &setup->group_transform);
    }
}

// Builds and registers one entry after the other on the calling thread, so a later entry can be
// matched with a record that an earlier one added. It stops at the first failure; records appended
// up to then stay in the model.
int32_t shape_variant_setup(instance_setup_t *setup)
{
    model_t *model = setup->model;
    setup_group_transform(setup);
    const contour_tools_t tools = setup_tools(setup);
    for (int32_t i = 0; i < setup->count; i++) {
        instance_entry_t *entry = &setup->entries[i];
        int32_t row_dx, row_dy;
        int direct;
        int32_t rc = entry_resolve(model, setup->role, setup->cut_axes,
                                   setup->has_group_transform, entry, &row_dx, &row_dy, &direct);
        if (rc != QRV_OK)
            return rc;
        if (direct)
            continue;
        /* The source is read before registering, which may move the record array. */
        rc = build_modified_contour(&tools, entry, &model->contours[entry->shape], row_dx, row_dy);
        // A copy is registered, not the record itself, so the entry keeps its outline buffer for
        // the next use of the set-up.
        if (rc == QRV_OK)
            rc = register_contour(model, setup->group_key, entry, entry->shape, 0);
        if (rc != QRV_OK)
            return rc;
    }
    return QRV_OK;
}

/* ---- batches ---- */

void instance_batch_init(instance_batch_t *batch, model_t *model)
{
    // A batch splits shape_variant_setup into three phases: instance_batch_add resolves the
    // entries, instance_batch_build makes the contours on several threads, and
    // instance_batch_register enters them into the model one by one in the order they were added.
    memset(batch, 0, sizeof(*batch));
    batch->model = model;
}

// May run twice on one item, once when it is registered and again when the batch is cleared, so
// the edge pointer is reset after it is freed.
static void batch_item_release(instance_batch_item_t *item)
{
    polygon_free(&item->entry.work.outline);
    free(item->entry.work.edges);
    item->entry.work.edges = NULL;
    item->entry.work.edge_capacity = 0;
}

// Empties the batch but keeps the item array, so the next round can fill it without allocating.
void instance_batch_clear(instance_batch_t *batch)
{
    for (int32_t i = 0; i < batch->count; i++)
        batch_item_release(&batch->items[i]);
    batch->count = 0;
    batch->registered = 0;
}

void instance_batch_free(instance_batch_t *batch)
{
    instance_batch_clear(batch);
    free(batch->items);
    memset(batch, 0, sizeof(*batch));
}

// Copies the set-up's inputs, so the set-up can be refilled for the next group right after the
// call. `first` receives the index of its first item. When an entry cannot be resolved, the items
// before it remain in the batch and the failing one is not counted.
int32_t instance_batch_add(instance_batch_t *batch, instance_setup_t *setup, int32_t *first)
{
    *first = batch->count;
    // Written as a subtraction so that the sum of the two counts cannot overflow 32 bits. The
    // capacity doubles from 64: with 64 items present and 136 more to come it goes over 128 to
    // 256.
    if (setup->count > batch->capacity - batch->count) {
        int64_t capacity = batch->capacity > 0 ? batch->capacity : 64;
        while (capacity < (int64_t)batch->count + setup->count)
            capacity *= 2;
        if (capacity > INT32_MAX)
            return QRV_OUT_OF_MEMORY;
        instance_batch_item_t *grown = (instance_batch_item_t *)realloc(
            batch->items, (size_t)capacity * sizeof(instance_batch_item_t));
        if (grown == NULL)
            return QRV_OUT_OF_MEMORY;
        batch->items = grown;
        batch->capacity = (int32_t)capacity;
    }
    setup_group_transform(setup);
    for (int32_t i = 0; i < setup->count; i++) {
        instance_batch_item_t *item = &batch->items[batch->count];
        // Zeroing gives the item an empty working contour of its own. Nothing leaks, as slots past
        // the count were released when the batch was cleared or never held a contour.
        memset(item, 0, sizeof(*item));
        item->entry.shape = setup->entries[i].shape;
        item->entry.resolved = setup->entries[i].resolved;
        item->entry.modifier = setup->entries[i].modifier;
        item->entry.carried_count = setup->entries[i].carried_count;
        memcpy(item->entry.carried, setup->entries[i].carried, sizeof(item->entry.carried));
        item->group_key = setup->group_key;
        item->role = setup->role;
        item->cut_axes = setup->cut_axes;
        item->status = QRV_OK;
        // Resolving happens here, on the caller's thread, so a bad shape id is reported at once
        // and an unmodified entry has its output before any build.
        const int32_t rc = entry_resolve(batch->model, setup->role, setup->cut_axes,
                                         setup->has_group_transform, &item->entry, &item->row_dx,
                                         &item->row_dy, &item->direct);
        if (rc != QRV_OK)
            return rc;
        batch->count++;
    }
    return QRV_OK;
}

/* One thread's share of a batch build: the items it takes one at a time, with its worker's
 * offsetter and filter and scratch polygons of its own. */
typedef struct batch_build_t {
    instance_batch_t *batch;
    polygon_t (*scratch)[3]; /* per part: buffer, before grow, before offset */
    int32_t distance;        /* of the equality test */
    // Index of the next item to hand out, shared by the threads of the job.
    os_atomic_int32_t next;
} batch_build_t;

static void batch_build_part(void *argument, int32_t part, int32_t parts)
{
    (void)parts;
    batch_build_t *job = (batch_build_t *)argument;
    instance_batch_t *batch = job->batch;
    model_t *model = batch->model;
    // Offsetter and filter come from the worker that belongs to this part, so no two parts share
    // scratch state.
    worker_t *worker = model_round_worker(model, part);
    contour_tools_t tools;
    memset(&tools, 0, sizeof(tools));
    tools.buffer = &job->scratch[part][0];
    tools.before_grow = &job->scratch[part][1];
    tools.before_offset = &job->scratch[part][2];
    tools.offsetter = &worker->outline.offsetter;
    tools.filter = &worker->outline.filter;
    for (;;) {
        // The atomic step gives an index to one thread only, which makes the writes to that item
        // free of locks. The counter runs past the count by one for each thread that finds nothing
        // left.
        const int32_t i = job->next.fetch_add(1);
        if (i >= batch->count)
            return;
        instance_batch_item_t *item = &batch->items[i];
        if (item->direct)
            continue;
        orientation_transform_t group;
        tools.group_transform = NULL;
        // The transform is rebuilt from the key for each item, because items of different groups
        // share the batch.
        if (!key_is_neutral(item->group_key)) {
            memset(&group, 0, sizeof(group));
            transform_from_orientation_key(item->group_key, &group);
            tools.group_transform = &group;
        }
        tools.role = item->role;
        tools.cut_axes = item->cut_axes;
        // A failure stays with its item and is handed out by instance_batch_register; the other
        // items are still built. The model's contours are only read here, so the array does not
        // move under the threads.
        item->status = build_modified_contour(&tools, &item->entry,
                                              &model->contours[item->entry.shape], item->row_dx,
                                              item->row_dy);
        /* The registration compares the contour with its look-alikes edge by edge. */
        if (item->status == QRV_OK)
            model_contour_edges_prepare(&item->entry.work, job->distance);
    }
}

// Builds what has been added but not yet registered. QRV_OK means only that the threads ran: an
// item's own failure appears when it is registered. The model must not gain contours while this is
// running.
int32_t instance_batch_build(instance_batch_t *batch)
{
    model_t *model = batch->model;
    // One part for each running pool thread and one for the calling thread, with three scratch
    // polygons apiece.
    const int32_t parts = model_running_pool_threads(model) + 1;
    polygon_t(*scratch)[3] = (polygon_t(*)[3])calloc((size_t)parts, sizeof(*scratch));
    if (scratch == NULL)
        return QRV_OUT_OF_MEMORY;
    batch_build_t job;
    job.batch = batch;
    job.scratch = scratch;
    // Items below this index have been registered and their working contours given away, so
    // building starts after them.
    job.next.store(batch->registered);
    int32_t closed_tolerance, open_tolerance;
    // Only the distance is used. It comes from the overlap settings of the model's own index, so
    // the edge tables made by the threads suit the comparison at registration.
    model_equality_tolerances(model->index.overlap, &job.distance, &closed_tolerance,
                              &open_tolerance);
    // A single item is built on the calling thread as part 0, which saves waking the pool.
    if (batch->count - batch->registered > 1)
        model_run_parts(model, batch_build_part, &job);
    else
        batch_build_part(&job, 0, 1);
    for (int32_t p = 0; p < parts; p++)
        for (int k = 0; k < 3; k++)
            polygon_free(&scratch[p][k]);
    free(scratch);
    return QRV_OK;
}

// Items must be registered strictly in the order they were added; another index gives
// QRV_WRONG_STATE. That fixes the numbers of new contours no matter which thread finished first.
// The item must have been built before, since its status is QRV_OK from the moment it is added.
int32_t instance_batch_register(instance_batch_t *batch, int32_t i)
{
    if (i != batch->registered || i >= batch->count)
        return QRV_WRONG_STATE;
    instance_batch_item_t *item = &batch->items[i];
    // Advanced before the status is looked at, so a failed item is used up and the next one can
    // still be registered.
    batch->registered++;
    int32_t rc = item->status;
    // The contour is moved into the model when it becomes a new record. When an equal record is
    // found it stays here and is freed by the release below.
    if (rc == QRV_OK && !item->direct)
        rc = register_contour(batch->model, item->group_key, &item->entry, item->entry.shape, 1);
    batch_item_release(item);
    return rc;
}

/* ---- instance shape lists ---- */

void instance_shape_list_free(instance_shape_list_t *list)
{
    free(list->entries);
    free(list->mains);
    memset(list, 0, sizeof(*list));
}

// Gives null for an index outside the model's variants, so callers can pass -1 for "no variant"
// without a test of their own.
static const shape_variant_t *variant_at(const model_t *model, int32_t v)
{
    return v >= 0 && v < model->variant_count ? &model->variants[v] : NULL;
}

static const shape_variant_t *construction_variant(const model_t *model, int32_t contour)
{
    if (contour < 0 || contour >= model->contour_count)
        return NULL;
    return variant_at(model, model->contours[contour].variant);
}

// Growing either array may move it, and moving the entries makes older pointers in `mains` and
// `largest` stale. Both callers therefore reserve first and refill those pointers afterwards.
static int list_reserve(instance_shape_list_t *list, int32_t entries, int32_t mains)
{
    if (entries > list->capacity) {
        instance_list_entry_t *grown = (instance_list_entry_t *)realloc(
            list->entries, (size_t)entries * sizeof(instance_list_entry_t));
        if (grown == NULL)
            return 0;
        list->entries = grown;
        list->capacity = entries;
    }
    if (mains > list->main_capacity) {
        instance_list_entry_t **grown = (instance_list_entry_t **)realloc(
            list->mains, (size_t)mains * sizeof(instance_list_entry_t *));
        if (grown == NULL)
            return 0;
        list->mains = grown;
        list->main_capacity = mains;
    }
    return 1;
}

/* Widens [min, max] by the entry's variant box at the entry's place. */
static void box_include(const model_t *model, const instance_list_entry_t *e, int first,
                        int64_t box[4])
{
    // An entry without a variant counts as a single point at its place. `first` makes the box
    // start from this entry and not from the zeros it was initialised with.
    const shape_variant_t *v = variant_at(model, e->variant);
    const int64_t x0 = (int64_t)e->x + (v != NULL ? v->outline.min_x : 0);
    const int64_t y0 = (int64_t)e->y + (v != NULL ? v->outline.min_y : 0);
    const int64_t x1 = (int64_t)e->x + (v != NULL ? v->outline.max_x : 0);
    const int64_t y1 = (int64_t)e->y + (v != NULL ? v->outline.max_y : 0);
    if (first || x0 < box[0])
        box[0] = x0;
    if (first || y0 < box[1])
        box[1] = y0;
    if (first || x1 > box[2])
        box[2] = x1;
    if (first || y1 > box[3])
        box[3] = y1;
}

// Lays the list out as the constructions in their own order, followed by a pair of inner entries
// for each construction that has them. With three constructions, the first and last having inner
// variants, 7 entries are reserved: the pairs land at 3, 4 and 5, 6, and first_inner becomes 3 and
// 5.
int32_t instance_build_shape_list(instance_shape_list_t *list, const model_t *model,
                                  const orientation_entry_t *entry)
{
    const int32_t n = entry->construction_count;
    int32_t inner = 0;
    for (int32_t c = 0; c < n; c++) {
        const shape_variant_t *v = construction_variant(model, entry->constructions[c].contour);
        if (v != NULL && v->inner_first != 0)
            inner++;
    }
    // The full size is reserved up front because `mains` and `largest` point into the entries
    // while the list is still being filled.
    if (!list_reserve(list, n + 2 * inner, n))
        return QRV_OUT_OF_MEMORY;
    list->count = n;
    list->main_count = 0;
    list->largest = NULL;
    int64_t main_box[4] = {0, 0, 0, 0};
    for (int32_t c = 0; c < n; c++) {
        const entry_construction_t *ec = &entry->constructions[c];
        const construction_record_t *src = entry->source != NULL ? &entry->source[c] : NULL;
        const int32_t contour = ec->contour;
        const int32_t variant =
            contour >= 0 && contour < model->contour_count ? model->contours[contour].variant : -1;
        instance_list_entry_t *e = &list->entries[c];
        e->variant = variant;
        e->x = ec->x;
        e->y = ec->y;
        e->outline = (uint16_t)(src != NULL ? src->flag : 0);
        e->first_inner = INSTANCE_LIST_NO_INNER;
        e->mark = INSTANCE_MARK_CONSTRUCTION;
        e->offset_link = 0;
        // A duplicate keeps its place, so entry and construction indexes stay equal, but it is
        // left out of the mains and the main box. The entry before it receives a link value from
        // its own source construction.
        if (src != NULL && src->duplicate) {
            if (c > 0)
                list->entries[c - 1].offset_link = entry->source[c - 1].counts[2];
            continue;
        }
        box_include(model, e, list->main_count == 0, main_box);
        list->mains[list->main_count++] = e;
    }
    const int32_t largest_construction = instance_find_largest_shape(model, entry);
    // The construction index serves directly as the entry index because the first n entries follow
    // the constructions one to one.
    if (largest_construction >= 0)
        list->largest = &list->entries[largest_construction];
    for (int32_t c = 0; c < n; c++) {
        instance_list_entry_t *e = &list->entries[c];
        const shape_variant_t *v = variant_at(model, e->variant);
        if (v == NULL || v->inner_first == 0)
            continue;
        e->first_inner = (uint16_t)list->count;
        const int32_t inner_variants[2] = {v->inner_first, v->inner_second};
        for (int k = 0; k < 2; k++) {
            instance_list_entry_t *in = &list->entries[list->count++];
            in->variant = inner_variants[k];
            in->x = e->x;
            in->y = e->y;
            in->outline = 0;
            in->first_inner = INSTANCE_LIST_NO_INNER;
            in->mark = INSTANCE_MARK_INNER;
            in->offset_link = 0;
        }
    }
    int64_t corners[4] = {0, 0, 0, 0};
    // The overall box covers duplicates and inner entries too, unlike main_box.
    for (int32_t i = 0; i < list->count; i++)
        box_include(model, &list->entries[i], i == 0, corners);
    list->min_x = geom_clamp_coord(corners[0]);
    list->min_y = geom_clamp_coord(corners[1]);
    list->max_x = geom_clamp_coord(corners[2]);
    list->max_y = geom_clamp_coord(corners[3]);
    // Main corners are stored relative to the overall ones: with a main box of 20 to 180 inside 0
    // to 200, main_min_x is 20 and main_max_x is -20.
    list->main_min_x = geom_clamp_coord(main_box[0] - corners[0]);
    list->main_min_y = geom_clamp_coord(main_box[1] - corners[1]);
    list->main_max_x = geom_clamp_coord(main_box[2] - corners[2]);
    list->main_max_y = geom_clamp_coord(main_box[3] - corners[3]);
    list->flag = 0;
    if (largest_construction >= 0) {
        const int32_t *d = entry->constructions[largest_construction].data_offsets;
        list->flag = d[0] != 0 || d[1] != 0 || d[2] != 0;
    }
    return QRV_OK;
}

// Changes an entry's position from the place of its variant's origin to that of its box corner,
// counted from the list's corner: x 100 with an outline starting at -20 and a list starting at 50
// becomes 30. Run it once per built list, since a second run would shift the entries again, and
// take instance_box_margins before it.
void instance_shape_list_rebase(instance_shape_list_t *list, const model_t *model)
{
    for (int32_t i = 0; i < list->count; i++) {
        instance_list_entry_t *e = &list->entries[i];
        const shape_variant_t *v = variant_at(model, e->variant);
        if (v == NULL)
            continue;
        e->x = geom_clamp_coord((int64_t)e->x + v->outline.min_x - list->min_x);
        e->y = geom_clamp_coord((int64_t)e->y + v->outline.min_y - list->min_y);
    }
}

// Skips duplicates, and of equal areas the first wins. Starting from -1 lets a construction of
// area 0, or one without a variant, be chosen, so the result is -1 only when there is nothing but
// duplicates or no construction.
int32_t instance_find_largest_shape(const model_t *model, const orientation_entry_t *entry)
{
    int32_t best = -1;
    int64_t best_area = -1;
    for (int32_t c = 0; c < entry->construction_count; c++) {
        if (entry->source != NULL && entry->source[c].duplicate)
            continue;
        const shape_variant_t *v = construction_variant(model, entry->constructions[c].contour);
        const int64_t area = v != NULL ? v->measures.area : 0;
        if (area > best_area) {
            best_area = area;
            best = c;
        }
    }
    return best;
}

// Gives the left, low, right and high distance from the list's box to the box of its entries other
// than inner ones. Duplicates count here, though they are not mains. Entry positions must still be
// those of instance_build_shape_list.
void instance_box_margins(const model_t *model, const instance_shape_list_t *list,
                          int32_t margins[4])
{
    int64_t box[4] = {0, 0, 0, 0};
    int first = 1;
    for (int32_t i = 0; i < list->count; i++) {
        if (list->entries[i].mark == INSTANCE_MARK_INNER)
            continue;
        box_include(model, &list->entries[i], first, box);
        first = 0;
    }
    // Without a single entry to measure there is no box, so the margins are zero.
    if (first) {
        margins[0] = margins[1] = margins[2] = margins[3] = 0;
        return;
    }
    margins[0] = positive_gap(box[0] - list->min_x);
    margins[1] = positive_gap(box[1] - list->min_y);
    margins[2] = positive_gap((int64_t)list->max_x - box[2]);
    margins[3] = positive_gap((int64_t)list->max_y - box[3]);
}

// Adds up the mains whose outline flag is set, reading the area from the contour record behind the
// variant and not from the variant's outline. The sum saturates instead of wrapping.
int64_t instance_sum_shape_areas(const instance_shape_list_t *list, const model_t *model)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < list->main_count; i++) {
        const instance_list_entry_t *e = list->mains[i];
        if (e->outline == 0)
            continue;
        const shape_variant_t *v = variant_at(model, e->variant);
        /* An open polyline or a point list covers no fabric: the area its points would enclose
         * as a closed outline is not the piece's, and would count cloth that other pieces use. */
        if (v != NULL && v->contour >= 0 && v->contour < model->contour_count &&
            model->contours[v->contour].kind == 0)
            sum = geom_add_saturate64(sum, model->contours[v->contour].measures.area);
    }
    return sum;
}

/* ---- placed shapes ---- */

int placement_sync_outline(const model_t *model, placement_record_t *record)
{
    // Copies the largest shape's outline to where the record is placed. Without a list, largest
    // entry, variant or points the outline becomes empty and the result is still 1; 0 means out of
    // memory only.
    const instance_list_entry_t *e = record->list != NULL ? record->list->largest : NULL;
    const shape_variant_t *v = e != NULL ? variant_at(model, e->variant) : NULL;
    if (v == NULL || v->outline.count == 0) {
        record->outline.count = 0;
        return 1;
    }
    if (record->outline.capacity < v->outline.count &&
        !polygon_reserve(&record->outline, v->outline.count, 32))
        return 0;
    memcpy(record->outline.points, v->outline.points, (size_t)v->outline.count * sizeof(point_t));
    record->outline.count = v->outline.count;
    record->outline.min_x = v->outline.min_x;
    record->outline.min_y = v->outline.min_y;
    record->outline.max_x = v->outline.max_x;
    record->outline.max_y = v->outline.max_y;
    // Takes e->x as the offset of the box corner from the placed corner, the form
    // instance_shape_list_rebase leaves. With record x 500, entry x 30 and an outline starting at
    // -20 the move is 550, which puts the outline's left edge at 530.
    const int64_t dx = (int64_t)record->x + e->x - v->outline.min_x;
    const int64_t dy = (int64_t)record->y + e->y - v->outline.min_y;
    polygon_translate(&record->outline, geom_clamp_coord(dx), geom_clamp_coord(dy));
    return 1;
}

// Joins the lists of the group's records into one list whose positions count from the group's
// corner. The box is taken over from the group and not computed again. `largest` points into the
// first record's list and not into the merged entries, so that list must outlive the result.
int32_t overlap_items_merge(instance_shape_list_t *out, const placement_group_t *group)
{
    int64_t entries = 0, mains = 0;
    for (int32_t r = 0; r < group->count; r++) {
        const instance_shape_list_t *l = group->items[r].list;
        if (l != NULL) {
            entries += l->count;
            mains += l->main_count;
        }
    }
    if (entries > INT32_MAX || mains > INT32_MAX ||
        !list_reserve(out, (int32_t)entries, (int32_t)mains))
        return QRV_OUT_OF_MEMORY;
    out->count = 0;
    out->main_count = 0;
    for (int32_t r = 0; r < group->count; r++) {
        const placement_record_t *rec = &group->items[r];
        const instance_shape_list_t *l = rec->list;
        if (l == NULL)
            continue;
        const int32_t before = out->count;
        // A record at x 500 in a group that starts at 200 shifts its entries by 300.
        const int64_t dx = (int64_t)rec->x - group->min_x, dy = (int64_t)rec->y - group->min_y;
        for (int32_t i = 0; i < l->count; i++) {
            instance_list_entry_t e = l->entries[i];
            e.x = geom_clamp_coord(e.x + dx);
            e.y = geom_clamp_coord(e.y + dy);
            // Indexes within a list are moved on by the number of entries already merged, so they
            // still lead to the same record's inner pair.
            if (e.first_inner != INSTANCE_LIST_NO_INNER)
                e.first_inner = (uint16_t)(e.first_inner + before);
            // The two highest unsigned values, -1 and -2, are markers and stay as they are; other
            // marks are shifted like first_inner.
            if ((uint32_t)e.mark < 4294967294u)
                e.mark += before;
            out->entries[out->count++] = e;
        }
        for (int32_t m = 0; m < l->main_count; m++)
            out->mains[out->main_count++] = out->entries + before + (l->mains[m] - l->entries);
    }
    out->min_x = group->min_x;
    out->min_y = group->min_y;
    out->max_x = group->max_x;
    out->max_y = group->max_y;
    out->flag = 0;
    /* The first record's own entry, as the overlap evaluation expects it. */
    out->largest =
        group->count > 0 && group->items[0].list != NULL ? group->items[0].list->largest : NULL;
    return QRV_OK;
}

void placed_shapes_free(placement_group_t *group)
{
    if (group == NULL)
        return;
    // Runs to the capacity, since records above the current count may still own an outline. The
    // shape lists the records refer to are not freed here.
    for (int32_t i = 0; group->items != NULL && i < group->capacity; i++)
        polygon_free(&group->items[i].outline);
    free(group->items);
    group->items = NULL;
    group->count = group->capacity = 0;
}

/* ---- the wedge test ---- */

static int cross_sign(point_t a, point_t b, point_t p, point_t q)
{
    /* (b - a) x (q - p) */
    return geom_sign(
        geom_cross((int64_t)b.x - a.x, (int64_t)b.y - a.y, (int64_t)q.x - p.x, (int64_t)q.y - p.y));
}

// Tests p against the band between the line p0p1 and its parallel through p2, then against the
// band between the line p1p2 and its parallel through p3. Gives 2 outside, 0 on a border and 1
// strictly inside. For (0,0), (10,0), (10,-10), (0,-10) the point (5,-5) gives 1, (5,0) gives 0
// and (5,3) gives 2. The corners must run in this direction; when p0 equals p1 the result is never
// 1.
int point_wedge_side(point_t p0, point_t p1, point_t p2, point_t p3, point_t p)
{
    const int s1 = cross_sign(p0, p1, p0, p);
    if (s1 > 0)
        return 2;
    const int s2 = cross_sign(p0, p1, p2, p);
    if (s2 < 0)
        return 2;
    const int s3 = cross_sign(p1, p2, p2, p);
    if (s3 > 0)
        return 2;
    const int s4 = cross_sign(p1, p2, p3, p);
    if (s4 < 0)
        return 2;
    if (s4 == 0)
        return 0;
    // The outside cases have returned by now, so a zero sign here means that p lies on one of the
    // first three border lines.
    return (s1 == 0 || s2 == 0 || s3 == 0) ? 0 : 1;
}
