/*
 * The stencil builder: stencil records with their orientation entries, their copies and the
 * dynamic entries of the layout pass.
 */
#include "stencil_builder.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "engine_params.h"
#include "model.h"
#include "polygon.h"
#include "qrv_interface.h"
#include "shape_variants.h"

/* Group kinds of the import. */
enum {
    // The first four values stay contiguous and in front: the tests for shared rotation and flip
    // groups below compare kinds against GROUP_SECOND_FLIP as a range, so a new kind inserted
    // among them would be picked up too.
    GROUP_ROTATION = 0,
    GROUP_ROTATION_STEP = 1,
    GROUP_FIRST_FLIP = 2,
    GROUP_SECOND_FLIP = 3,
    // The value of such a group is a fabric index; the type of that fabric decides whether the
    // group counts for x (types 1 and 2) or for y (types 3 and 4).
    GROUP_MATCHING = 4,
    GROUP_SECTION = 5
};

stencil_builder_t *stencil_builder_create(void)
{
    // The zeroed model pointer matters: the first stencil_builder_link with a real model sees a
    // change and initialises the set-up and the batch. NULL when out of memory.
    return (stencil_builder_t *)calloc(1, sizeof(stencil_builder_t));
}

void stencil_builder_free(stencil_builder_t *builder)
{
    if (builder == NULL)
        return;
    key_list_free(&builder->base);
    key_list_free(&builder->expanded);
    instance_setup_free(&builder->setup);
    instance_batch_free(&builder->batch);
    free(builder->pending);
    orientation_set_free(&builder->normal);
    orientation_set_free(&builder->alternative);
    free(builder);
}

void stencil_builder_link(stencil_builder_t *builder, model_t *model, const import_state_t *state)
{
    // The set-up and the batch are bound to one model, so they are rebuilt only when the model
    // changes. Linking the same model again keeps queued entries and just replaces the import
    // state.
    if (builder->model != model) {
        instance_setup_free(&builder->setup);
        instance_batch_free(&builder->batch);
        // The pending records hold item indices of the batch just freed, so they have to go with
        // it.
        builder->pending_count = 0;
        builder->deferring = 0;
        if (model != NULL) {
            instance_setup_init(&builder->setup, model, 0);
            instance_batch_init(&builder->batch, model);
        }
    }
    // Model and import state are borrowed: stencil_builder_free releases neither, and both must
    // outlive their use through the builder.
    builder->model = model;
    builder->import_state = state;
}

static int offsets_differ(const import_instance_shape_t *shape)
{
    // Only points 1 and 2 are compared; point 0 has no say. Two points left at (0, 0) count as
    // equal.
    return shape->offsets[1].x != shape->offsets[2].x || shape->offsets[1].y != shape->offsets[2].y;
}

static int32_t free_rotation_step(const stencil_builder_t *builder)
{
    // The marker's own angle comes first, then the level of the import state, then level 0 when
    // neither is linked.
    if (builder->model != NULL && builder->model->marker != NULL)
        return builder->model->marker->free_rotation_angle;
    return builder->import_state != NULL
               ? free_rotation_angle_for_level(builder->import_state->free_rotation_level)
               : free_rotation_angle_for_level(0);
}

int orientation_sets_refresh(stencil_builder_t *builder)
{
    const tilt_params_t *tp = builder->model != NULL ? builder->model->tilt : NULL;
    // The const is dropped because angle_option_mode is written back at the end of this function,
    // so the caller's import state can change here.
    import_state_t *state = (import_state_t *)builder->import_state;
    const option_flags_t *options = builder->model != NULL ? builder->model->options : NULL;
    // Without tilt parameters the set gets 0, 10 and 5. This set has to exist before stencil_build
    // runs, as instance_begin takes its tilt limit from the set's step for rotation kind 4.
    if (!orientation_set_create(&builder->normal, free_rotation_step(builder),
                                tp != NULL ? tp->att : 0, tp != NULL ? tp->step : 10,
                                tp != NULL ? tp->max : 5))
        return 0;
    // The alternative set is dropped on each refresh and built again only if all three conditions
    // below hold for the current import.
    orientation_set_free(&builder->alternative);
    // constructions_build reads this to decide whether a construction with an offset gets a second
    // record, so it must be settled before stencils are built.
    builder->duplicate_offsets =
        options != NULL ? (options->option_a == 1 || options->option_b == 1) : 0;
    if (state == NULL)
        return 1;
    int stripes = 0, differing = 0;
    for (int32_t f = 0; f < state->fabric_count; f++)
        if (state->fabrics[f].type == 3 || state->fabrics[f].type == 4)
            stripes = 1;
    for (int32_t s = 0; s < state->stencil_count && !differing; s++)
        for (int32_t i = 0; i < state->stencils[s].instance_count && !differing; i++) {
            const import_instance_t *instance = &state->stencils[s].instances[i];
            for (int32_t j = 0; j < instance->shape_count && !differing; j++)
                differing = offsets_differ(&instance->shapes[j]);
        }
    // The alternative set needs mode 1, a fabric of type 3 or 4 and at least one shape whose
    // points 1 and 2 differ. It takes twice the second angle as its step: a second angle of 45
    // degrees gives 900 tenths.
    if (state->angle_option_mode == 1 && stripes && differing)
        return orientation_set_create(&builder->alternative, free_rotation_step(builder), 2,
                                      angle_to_tenths(2.0 * state->second_angle), 0);
    // Mode 1 survives in the import state only when the alternative set is requested; in all other
    // cases, other mode values included, it reads 0 afterwards.
    state->angle_option_mode = 0;
    return 1;
}

/* ---- per instance ---- */

static const import_group_t *group_of(const stencil_builder_t *builder, int32_t id)
{
    const import_state_t *state = builder->import_state;
    // Ids outside the list give NULL, which the loops over an instance's groups skip without an
    // error.
    if (state == NULL || id < 0 || id >= state->group_count)
        return NULL;
    return &state->groups[id];
}

static int32_t fabric_type(const stencil_builder_t *builder, int32_t fabric)
{
    const import_state_t *state = builder->import_state;
    // The -1 for an unknown fabric matches none of the tested types, so a matching group naming
    // one is counted in neither direction.
    if (state == NULL || fabric < 0 || fabric >= state->fabric_count)
        return -1;
    return state->fabrics[fabric].type;
}

static int32_t clamp_tilt(int32_t tilt, int32_t limit)
{
    // The tilt is held at least 10 tenths, one degree, below the limit: with limit 900 a tilt of
    // 950 becomes 890. The upper bound goes first, so that a limit under 10, which makes it
    // negative, still ends at 0.
    if (tilt > limit - 10)
        tilt = limit - 10;
    return tilt < 0 ? 0 : tilt;
}

/* Rotation kind, flip type, tilts and base keys of builder->instance. 1, or 0 out of memory. */
static int instance_begin(stencil_builder_t *builder)
{
    const import_instance_t *instance = builder->instance;
    // These builder fields are reused from instance to instance, and shape_build copies them into
    // each shape, so anything left from the previous instance would leak into this one.
    builder->agreement_count = builder->x_matching_count = builder->y_matching_count = 0;
    builder->rotation_kind = 0;
    builder->code_low_seen = builder->code_four_seen = builder->step_seen = 0;
    // The largest value from 1 to 3 is tracked apart from rotation_kind, because a value of 4 or a
    // step group raises the kind to 4 and would hide it from the key merge below.
    int first = 0, second = 0, largest_low = 0;
    for (int32_t g = 0; g < instance->group_count; g++) {
        const import_group_t *group = group_of(builder, instance->group_ids[g]);
        if (group == NULL)
            continue;
        switch (group->kind) {
        case GROUP_ROTATION:
            // Several rotation groups combine to the largest value, not to the last one read.
            if (group->value > builder->rotation_kind)
                builder->rotation_kind = group->value;
            if (group->value == 4)
                builder->code_four_seen = 1;
            if (group->value >= 1 && group->value <= 3) {
                builder->code_low_seen = 1;
                if (group->value > largest_low)
                    largest_low = group->value;
            }
            break;
        case GROUP_ROTATION_STEP:
            // A step group lifts the kind to at least 4, which makes the tilt limit come from the
            // normal set's step and opens the merged key list below.
            if (builder->rotation_kind < 4)
                builder->rotation_kind = 4;
            builder->step_seen = 1;
            break;
        case GROUP_FIRST_FLIP:
            // One group with value 1 is enough to allow the flip; later groups with other values
            // do not take it back.
            first |= group->value == 1;
            break;
        case GROUP_SECOND_FLIP:
            second |= group->value == 1;
            break;
        case GROUP_MATCHING: {
            const int32_t type = fabric_type(builder, group->value);
            if (type == 1 || type == 2)
                builder->x_matching_count++;
            else if (type == 3 || type == 4)
                builder->y_matching_count++;
            break;
        }
        default:
            break;
        }
        // Only shared rotation, step and flip groups count as agreements. state_fill later
        // collects the ids of such groups for the same instance.
        if (group->shared && group->kind >= GROUP_ROTATION && group->kind <= GROUP_SECOND_FLIP)
            builder->agreement_count++;
    }
    // The value comes from the import, and the kind selects an element of the four-entry table
    // below, so it is held to the range 0 to 4.
    if (builder->rotation_kind > 4)
        builder->rotation_kind = 4;
    if (builder->rotation_kind < 0)
        builder->rotation_kind = 0;
    // Bit 0 allows the first flip and bit 1 the second: 0 none, 1 first, 2 second, 3 both.
    // flips_allowed and the dynamic entries read the same bits back from the shape.
    builder->flip_type = first + 2 * second;
    // A full turn in tenths divided by 1, 2, 4 and 8. For kind 2 the allowed angles lie 900 apart,
    // so clamp_tilt stops at 890 and a tilt does not reach the next allowed angle.
    static const int32_t whole[4] = {3600, 1800, 900, 450};
    const int32_t limit =
        builder->rotation_kind < 4 ? whole[builder->rotation_kind] : builder->normal.step;
    builder->tilt_clockwise = clamp_tilt(angle_to_tenths(instance->tilt_clockwise), limit);
    builder->tilt_counter_clockwise =
        clamp_tilt(angle_to_tenths(instance->tilt_counter_clockwise), limit);

    key_list_t *base = &builder->base;
    base->count = 0;
    // Here the instance gets key 0 alone, whatever its groups allow. The kind, flip type, tilts
    // and counts found above still stand and go into the shapes.
    if (builder->mode == 1 || instance->reserved_1 == 0)
        return key_list_push(base, 0);
    // Kind 4 with a step group or a smaller value beside it means several rules at once, and the
    // base keys are the union of their keys. Values 2 and 4 together, for example, merge the keys
    // for 4 and then those for 2. A plain 4 falls through to the last return.
    if (builder->rotation_kind == 4 && (builder->step_seen || builder->code_low_seen)) {
        if (builder->code_four_seen &&
            !key_list_merge(base, orientation_set_keys(&builder->normal, 4, builder->flip_type)))
            return 0;
        // The step groups are visited in a second pass because their keys need the final flip
        // type, which a flip group later in the list can still change in the first pass.
        for (int32_t g = 0; g < instance->group_count; g++) {
            const import_group_t *group = group_of(builder, instance->group_ids[g]);
            if (group == NULL || group->kind != GROUP_ROTATION_STEP || group->data == NULL)
                continue;
            if (!orientation_keys_free_rotation(base, group->data[0], group->data[1],
                                                builder->flip_type))
                return 0;
        }
        // Of several values from 1 to 3 only the largest adds keys: with 1 and 3 present, only
        // those for 3 are merged.
        if (largest_low > 0 &&
            !key_list_merge(
                base, orientation_set_keys(&builder->normal, largest_low, builder->flip_type)))
            return 0;
        return 1;
    }
    return key_list_merge(
        base, orientation_set_keys(&builder->normal, builder->rotation_kind, builder->flip_type));
}

/* The set the tilts of an instance come from. */
static orientation_set_t *tilt_set(stencil_builder_t *builder, int alternative)
{
    return alternative ? &builder->alternative : &builder->normal;
}

/* ---- constructions and entries ---- */

static int32_t constructions_build(stencil_builder_t *builder, instance_shape_t *shape,
                                   const import_instance_shape_t *in)
{
    // The records are counted before allocation: three constructions, one of them with an offset,
    // need four records when offsets are duplicated. This test must agree with the one in the fill
    // loop, or the writes would run past the array.
    int32_t n = in->construction_count;
    for (int32_t c = 0; c < in->construction_count; c++)
        if (in->constructions[c].offset_distance != 0) {
            // Set for an offset even when duplication is off. Nothing in this function clears it,
            // so it stays set across shapes.
            builder->third_count_seen = 1;
            if (builder->duplicate_offsets)
                n++;
        }
    // At least one record is requested, so that NULL means out of memory even for a shape without
    // constructions.
    shape->constructions =
        (construction_record_t *)calloc((size_t)(n > 0 ? n : 1), sizeof(construction_record_t));
    if (shape->constructions == NULL)
        return QRV_OUT_OF_MEMORY;
    int32_t at = 0;
    for (int32_t c = 0; c < in->construction_count; c++) {
        const geometric_construction_t *g = &in->constructions[c];
        construction_record_t *r = &shape->constructions[at++];
        r->shape_id = g->shape_id;
        r->contour = -1;
        // The row holds one contour per mode, and mode 1 takes the second. Without a model, or
        // with a shape id outside the rows, the contour stays -1.
        if (builder->model != NULL && g->shape_id >= 0 && g->shape_id < builder->model->row_count)
            r->contour = builder->model->rows[g->shape_id].contour[builder->mode == 1 ? 1 : 0];
        r->key = make_orientation_key(g->first_flip != 0, g->second_flip != 0, g->angle);
        r->counts[0] = g->grow_x;
        r->counts[1] = g->grow_y;
        r->counts[2] = g->offset_distance;
        r->scale_x = g->scale_x;
        r->scale_y = g->scale_y;
        r->stretch_x = g->stretch_x;
        r->stretch_y = g->stretch_y;
        r->x = g->dx;
        r->y = g->dy;
        r->x_repeat = g->x_repeat;
        r->y_repeat = g->y_repeat;
        r->flag = (int16_t)(g->first != 0);
        if (g->offset_distance != 0 && builder->duplicate_offsets) {
            // The duplicate follows its original directly and differs only in having no offset and
            // in its duplicate mark, which the dynamic entries pass on to the model preparation.
            construction_record_t *d = &shape->constructions[at++];
            *d = *r;
            d->counts[2] = 0;
            d->duplicate = 1;
        }
    }
    // The count covers duplicates too, so the constructions of an entry match these records index
    // by index, not the imported list.
    shape->construction_count = n;
    return QRV_OK;
}

static uint8_t pack_flags(uint16_t first, uint16_t second)
{
    // Bits 0, 4 and 8 of each word are gathered into three adjacent bits, the first word in the
    // low half of the byte and the second in the high half. First 0x101 and second 0x010 give 5
    // and 2, packed as 0x25.
    const uint8_t a = (uint8_t)((first & 1) | ((first >> 4) & 1) << 1 | ((first >> 8) & 1) << 2);
    const uint8_t b = (uint8_t)((second & 1) | ((second >> 4) & 1) << 1 | ((second >> 8) & 1) << 2);
    return (uint8_t)(a | b << 4);
}

orientation_key_t shape_applied_key(orientation_key_t expanded, orientation_key_t own)
{
    // Flips combine by exclusive or, so a flip present in both keys cancels, while the angles add
    // up. The sum is formed in 64 bits and handed on unreduced: 2700 and 1800 are passed as 4500.
    const int a = (int)((expanded ^ own) & 1), b = (int)(((expanded ^ own) >> 1) & 1);
    return make_orientation_key(
        a, b, (int64_t)orientation_key_angle(expanded) + orientation_key_angle(own));
}

static void offsets_transform(point_t out[3], const point_t in[3], orientation_key_t key)
{
    orientation_transform_t t;
    memset(&t, 0, sizeof(t));
    transform_from_orientation_key(key, &t);
    for (int i = 0; i < 3; i++) {
        point_t p = in[i];
        /* An offset at the lowest coordinate has no negative; it saturates as the rotation
         * does. */
        if (t.flip_x)
            p.x = geom_clamp_coord(-(int64_t)p.x);
        if (t.flip_y)
            p.y = geom_clamp_coord(-(int64_t)p.y);
        if (t.angle != 0)
            point_transform(&p, &t);
        out[i] = p;
    }
}

/* Construction c of the entry from the output of its set-up. */
static void construction_fill(orientation_entry_t *entry, const instance_shape_t *shape, int32_t c,
                              const instance_output_t *out)
{
    entry_construction_t *ec = &entry->constructions[c];
    ec->contour = out->contour;
    ec->x_repeat = shape->constructions[c].x_repeat;
    ec->y_repeat = shape->constructions[c].y_repeat;
    ec->x = out->dx;
    ec->y = out->dy;
    ec->data_offsets[0] = out->data_below;
    ec->data_offsets[1] = out->data_left;
    ec->data_offsets[2] = out->data_above;
    ec->grow_offsets[0] = out->grow_below;
    ec->grow_offsets[1] = out->grow_left;
    ec->grow_offsets[2] = out->grow_above;
    // Collected with an or, so one construction beyond the range marks the whole entry;
    // entry_build has zeroed the mark before the first one.
    entry->beyond_range |= (uint8_t)(out->beyond_range != 0);
}

/* 1 when the shape's offset points name points of its material that the placement code reads
 * where they lie: the reference point of a shape tied to fabric lines, and two distinct
 * matching points. */
static int offsets_carried(const instance_shape_t *shape)
{
    return shape->x_matching_count + shape->y_matching_count > 0 ||
           shape->offsets[1].x != shape->offsets[2].x || shape->offsets[1].y != shape->offsets[2].y;
}

/* The offset points are given in the coordinates of the outline as imported, the frame the
 * caller gives its points in and in which a result row reports where the outline's origin
 * lands. The set-up carried them with the first construction's material through its flips,
 * turns, move, growth, offset and scale and the entry's orientation; here they are measured from
 * the box corner of that construction's record, as the variant set-up reads them. Extra points
 * left at (0, 0) stay unset. */
static void entry_offsets_finish(orientation_entry_t *entry, const instance_shape_t *shape,
                                 const instance_entry_t *first, const model_t *model)
{
    // Without three carried points, or without a usable contour to measure from, the entry keeps
    // the offsets that entry_build computed from its key alone.
    if (entry->construction_count < 1 || first->carried_count != 3 || model == NULL)
        return;
    const int32_t c0 = entry->constructions[0].contour;
    if (c0 < 0 || c0 >= model->contour_count || model->contours[c0].outline.count == 0)
        return;
    const polygon_t *record = &model->contours[c0].outline;
    // Whether the extra points are set is judged on the imported values. After the set-up even an
    // unset (0, 0) may have moved elsewhere and could no longer be told apart.
    const int extra = shape->offsets[1].x != 0 || shape->offsets[1].y != 0 ||
                      shape->offsets[2].x != 0 || shape->offsets[2].y != 0;
    for (int i = 0; i < 3; i++) {
        if (i > 0 && !extra) {
            entry->offsets[i].x = entry->offsets[i].y = 0;
            continue;
        }
        // The construction's place and then the corner of its record are taken off: carried x 500,
        // place 120 and corner 30 give 350. The difference is formed in 64 bits and clamped, so
        // extreme coordinates do not overflow.
        entry->offsets[i].x = geom_clamp_coord((int64_t)first->carried[i].x -
                                               entry->constructions[0].x - record->min_x);
        entry->offsets[i].y = geom_clamp_coord((int64_t)first->carried[i].y -
                                               entry->constructions[0].y - record->min_y);
    }
}

/* Remembers an entry whose constructions were queued from batch item `first` on. */
static int32_t pending_push(stencil_builder_t *builder, orientation_entry_t *entry,
                            const instance_shape_t *shape, int32_t first)
{
    // Capacity starts at 64 and doubles. A failed growth leaves the old array and its count
    // intact.
    if (builder->pending_count >= builder->pending_capacity) {
        const int32_t capacity = builder->pending_capacity > 0 ? 2 * builder->pending_capacity : 64;
        pending_entry_t *grown = (pending_entry_t *)realloc(
            builder->pending, (size_t)capacity * sizeof(pending_entry_t));
        if (grown == NULL)
            return QRV_OUT_OF_MEMORY;
        builder->pending = grown;
        builder->pending_capacity = capacity;
    }
    pending_entry_t *p = &builder->pending[builder->pending_count++];
    // The entry and the shape are kept as pointers until stencil_builder_finish, so their arrays
    // must not move or be freed before then. The builder allocates both at full size in advance.
    p->entry = entry;
    p->shape = shape;
    p->first = first;
    return QRV_OK;
}

static void entry_free(orientation_entry_t *entry)
{
    // Only the construction array belongs to the entry; its source points into the shape's
    // records, which shape_free releases.
    free(entry->constructions);
    entry->constructions = NULL;
}

/* One orientation entry of the shape for an expanded key. */
static int32_t entry_build(stencil_builder_t *builder, const instance_shape_t *shape,
                           orientation_entry_t *entry, orientation_key_t key,
                           orientation_key_t base)
{
    memset(entry, 0, sizeof(*entry));
    entry->variant = -1;
    entry->key = key;
    entry->base_key = base;
    entry->source = shape->constructions;
    /* The flags name sides of the fabric (below, left, above), and the anchors they choose are
     * measured on the turned and mirrored construction: every orientation keeps them as they
     * are, so a margin asked for at one side of the width stays there for mirrored pieces. */
    entry->flags = shape->flags;
    // The entry is filed and looked up under the expanded key, but its geometry uses this combined
    // key, which adds the shape's own flips and angle.
    const orientation_key_t applied = shape_applied_key(key, shape->key);
    // A first version of the offsets from the key alone. entry_offsets_finish replaces it when the
    // points travelled with the first construction.
    offsets_transform(entry->offsets, shape->offsets, applied);
    const int32_t n = shape->construction_count;
    entry->constructions =
        (entry_construction_t *)calloc((size_t)(n > 0 ? n : 1), sizeof(entry_construction_t));
    if (entry->constructions == NULL)
        return QRV_OUT_OF_MEMORY;
    entry->construction_count = n;
    instance_setup_t *setup = &builder->setup;
    setup->role = builder->mode == 1 ? 1 : 0;
    setup->cut_axes = builder->mode == 1 ? builder->cut_axes : 0;
    // One set-up serves entry after entry, so the loop below writes each field it uses again for
    // all n constructions.
    if (!instance_setup_resize(setup, n))
        return QRV_OUT_OF_MEMORY;
    setup->group_key = applied;
    for (int32_t c = 0; c < n; c++) {
        const construction_record_t *r = &shape->constructions[c];
        instance_entry_t *e = &setup->entries[c];
        e->shape = r->shape_id;
        instance_modifier_t *m = &e->modifier;
        m->key = r->key;
        m->grow_x = r->counts[0];
        m->grow_y = r->counts[1];
        /* An offset is spacing around the material: an outline grows by it, and an inner
         * contour (a hole) shrinks by it, a negative distance moving every edge inward. */
        m->offset = r->flag != 0 ? r->counts[2] : -r->counts[2];
        m->scale_x = r->scale_x;
        m->scale_y = r->scale_y;
        m->stretch_x = r->stretch_x;
        m->stretch_y = r->stretch_y;
        m->dx = r->x;
        m->dy = r->y;
        // Clears what an earlier entry may have left in the reused set-up; otherwise its points
        // would be taken for this entry's.
        e->carried_count = 0;
    }
    if (n > 0 && offsets_carried(shape)) {
        // Only the first construction carries the points, because entry_offsets_finish measures
        // them from that construction's record.
        memcpy(setup->entries[0].carried, shape->offsets, sizeof(setup->entries[0].carried));
        setup->entries[0].carried_count = 3;
    }
    // When deferring, the entry returns with its construction array allocated but still zero. The
    // contours, places and final offsets arrive in stencil_builder_finish, so they must not be
    // read before it has run.
    if (builder->deferring) {
        int32_t first;
        const int32_t rc = instance_batch_add(&builder->batch, setup, &first);
        if (rc != QRV_OK)
            return rc;
        return pending_push(builder, entry, shape, first);
    }
    const int32_t rc = shape_variant_setup(setup);
    if (rc != QRV_OK)
        return rc;
    for (int32_t c = 0; c < n; c++)
        construction_fill(entry, shape, c, &setup->entries[c].output);
    if (n > 0)
        entry_offsets_finish(entry, shape, &setup->entries[0], setup->model);
    return QRV_OK;
}

int32_t stencil_builder_finish(stencil_builder_t *builder)
{
    instance_batch_t *batch = &builder->batch;
    // The queued items are built together first; then they are registered one by one in the order
    // they were queued, entry after entry and construction after construction.
    int32_t rc = instance_batch_build(batch);
    for (int32_t p = 0; p < builder->pending_count && rc == QRV_OK; p++) {
        const pending_entry_t *pending = &builder->pending[p];
        orientation_entry_t *entry = pending->entry;
        for (int32_t c = 0; c < entry->construction_count && rc == QRV_OK; c++) {
            // Registration precedes the copy, so the entry receives the output as it stands once
            // the item is registered. The items of an entry are consecutive, hence first + c.
            rc = instance_batch_register(batch, pending->first + c);
            if (rc == QRV_OK)
                construction_fill(entry, pending->shape, c,
                                  &batch->items[pending->first + c].entry.output);
        }
        // The offsets are measured from the record of the first construction's contour, so they
        // wait until that contour has been registered and filled in.
        if (rc == QRV_OK && entry->construction_count > 0)
            entry_offsets_finish(entry, pending->shape, &batch->items[pending->first].entry,
                                 builder->model);
    }
    // Runs after a failure as well: the queue is emptied and building returns to the immediate
    // mode. Entries not reached by then stay unfilled.
    stencil_builder_defer(builder, 0);
    return rc;
}

void stencil_builder_defer(stencil_builder_t *builder, int deferring)
{
    // Switching in either direction discards what is queued, so stencil_builder_finish has to come
    // first if those entries are wanted. The pending array keeps its storage for the next round.
    instance_batch_clear(&builder->batch);
    builder->pending_count = 0;
    builder->deferring = deferring;
}

static int flip_combination_count(int32_t flip_type)
{
    // One combination without flips, two with a single flip allowed, four with both.
    return flip_type == 0 ? 1 : flip_type == 3 ? 4 : 2;
}

static void state_free(instance_shape_state_t *state)
{
    clib_int_array_free(&state->agreement);
    clib_int_array_free(&state->x_matching);
    clib_int_array_free(&state->y_matching);
    // Dynamic entries own their construction arrays, so those go before the array of entries
    // itself.
    for (int32_t i = 0; i < state->dynamic_count; i++)
        entry_free(&state->dynamic[i]);
    free(state->dynamic);
    free(state->key_pairs);
    memset(state, 0, sizeof(*state));
}

/* The state's group lists from an imported instance; key pairs not set. */
static int32_t state_fill(const stencil_builder_t *builder, instance_shape_state_t *state,
                          const import_instance_t *instance, int32_t slots)
{
    // Zero is a valid group id, so -1 stands for no section group. With several section groups the
    // last one stays.
    state->section_group = -1;
    for (int32_t g = 0; g < instance->group_count; g++) {
        const int32_t id = instance->group_ids[g];
        const import_group_t *group = group_of(builder, id);
        if (group == NULL)
            continue;
        clib_int_array_t *list = NULL;
        if (group->kind == GROUP_SECTION) {
            state->section_group = id;
        } else if (group->kind == GROUP_MATCHING) {
            const int32_t type = fabric_type(builder, group->value);
            list = type == 1 || type == 2   ? &state->x_matching
                   : type == 3 || type == 4 ? &state->y_matching
                                            : NULL;
        } else if (group->shared && group->kind <= GROUP_SECOND_FLIP) {
            // The lists hold group ids, where instance_begin keeps only counts. The shared test
            // repeats here so that unshared rotation and flip groups stay out.
            list = &state->agreement;
        }
        if (list != NULL) {
            int_array_push(list, id);
            if (list->items == NULL)
                return QRV_OUT_OF_MEMORY;
        }
    }
    state->key_pairs =
        (orientation_pair_t *)malloc((size_t)(slots > 0 ? slots : 1) * sizeof(orientation_pair_t));
    if (state->key_pairs == NULL)
        return QRV_OUT_OF_MEMORY;
    state->key_pair_count = slots;
    // There is one pair per slot, the slots reserved for dynamic entries included, and all start
    // out as not set.
    for (int32_t i = 0; i < slots; i++)
        state->key_pairs[i].first = state->key_pairs[i].second = ORIENTATION_KEY_NOT_SET_BITS;
    return QRV_OK;
}

static int32_t shape_build(stencil_builder_t *builder, instance_shape_t *shape,
                           const import_instance_shape_t *in, int alternative)
{
    // Kind, flip type, tilts and counts belong to the instance, so all its shapes get the same
    // values. instance_begin and the copy of the expanded keys must have run for this instance.
    shape->rotation_kind = (int16_t)builder->rotation_kind;
    shape->flip_type = (int16_t)builder->flip_type;
    shape->tilt_clockwise = builder->tilt_clockwise;
    shape->tilt_counter_clockwise = builder->tilt_counter_clockwise;
    shape->agreement_count = builder->agreement_count;
    shape->x_matching_count = builder->x_matching_count;
    shape->y_matching_count = builder->y_matching_count;
    shape->offsets[0] = in->offsets[0];
    shape->offsets[1] = in->offsets[1];
    shape->offsets[2] = in->offsets[2];
    shape->flags = pack_flags(in->first_flags, in->second_flags);
    shape->layer = in->layer;
    shape->alternative = alternative;
    shape->key =
        make_orientation_key(in->first_flip != 0, in->second_flip != 0, angle_to_tenths(in->angle));
    int32_t rc = constructions_build(builder, shape, in);
    if (rc != QRV_OK)
        return rc;
    const key_list_t *keys = &builder->expanded;
    // The expanded keys lie in equal runs, one per base key. With 2 base keys and 6 expanded ones
    // a run is 3 long: keys 0 to 2 belong to base 0 and keys 3 to 5 to base 1.
    const int32_t per_base = builder->base.count > 0 ? keys->count / builder->base.count : 1;
    shape->entries = (orientation_entry_t *)calloc((size_t)(keys->count > 0 ? keys->count : 1),
                                                   sizeof(orientation_entry_t));
    if (shape->entries == NULL)
        return QRV_OUT_OF_MEMORY;
    for (int32_t k = 0; k < keys->count; k++) {
        rc = entry_build(builder, shape, &shape->entries[k], keys->items[k],
                         builder->base.items[k / (per_base > 0 ? per_base : 1)]);
        // The entry is counted before its result is checked, so that shape_free also releases the
        // arrays of one that failed half way.
        shape->entry_count = k + 1;
        if (rc != QRV_OK)
            return rc;
    }
    // Beside its fixed entries the shape reserves slots for dynamic ones, a run of per_base for
    // each flip combination. Flip type 3, runs of 3 and 12 entries give 4 x 3 + 12 = 24 slots.
    const int64_t slots =
        (int64_t)flip_combination_count(builder->flip_type) * per_base + shape->entry_count;
    // A slot number shares a 32-bit id with the instance and shape indices, so it has to stay
    // within its own field.
    if (slots > STENCIL_SLOT_SLOTS)
        return QRV_INVALID_ARGUMENT;
    shape->slot_count = (int32_t)slots;
    return QRV_OK;
}

static void shape_free(instance_shape_t *shape)
{
    for (int32_t e = 0; e < shape->entry_count; e++)
        entry_free(&shape->entries[e]);
    free(shape->entries);
    free(shape->constructions);
    free(shape->ranges);
    memset(shape, 0, sizeof(*shape));
}

static int32_t slots_build(stencil_record_t *record)
{
    // Summed in 64 bits, so that the comparison with INT32_MAX is made on the true total.
    int64_t total = 0;
    for (int32_t i = 0; i < record->instance_count; i++)
        for (int32_t j = 0; j < record->instances[i].count; j++)
            total += record->instances[i].shapes[j].slot_count;
    if (total > INT32_MAX)
        return QRV_INVALID_ARGUMENT;
    record->slots = (uint32_t *)malloc((size_t)(total > 0 ? total : 1) * sizeof(uint32_t));
    if (record->slots == NULL)
        return QRV_OUT_OF_MEMORY;
    int32_t at = 0;
    for (int32_t i = 0; i < record->instance_count; i++)
        for (int32_t j = 0; j < record->instances[i].count; j++) {
            instance_shape_t *shape = &record->instances[i].shapes[j];
            shape->first_slot = at;
            // Instance in the top 8 bits, shape in the next 8, slot in the low 16: instance 2,
            // shape 1, slot 5 gives 0x02010005. placement_variant_get and placement_variant_find
            // take it apart the same way.
            for (int32_t k = 0; k < shape->slot_count; k++)
                record->slots[at++] = (uint32_t)i << 24 | (uint32_t)j << 16 | (uint32_t)k;
        }
    record->slot_count = at;
    return QRV_OK;
}

static int32_t states_make(stencil_builder_t *builder, stencil_record_t *record,
                           const import_stencil_t *stencil)
{
    // Zeroed, so that after a failure part way the rows not yet made are NULL, which
    // stencil_record_free skips.
    record->states = (instance_shape_state_t **)calloc(
        (size_t)(record->instance_count > 0 ? record->instance_count : 1), sizeof(void *));
    if (record->states == NULL)
        return QRV_OUT_OF_MEMORY;
    for (int32_t i = 0; i < record->instance_count; i++) {
        const int32_t n = record->instances[i].count;
        record->states[i] = (instance_shape_state_t *)calloc((size_t)(n > 0 ? n : 1),
                                                             sizeof(instance_shape_state_t));
        if (record->states[i] == NULL)
            return QRV_OUT_OF_MEMORY;
        // For a copy, the instances come from the master while the groups come from the copy's own
        // import stencil. If that has fewer instances, the remaining ones get states without
        // groups.
        const import_instance_t *instance =
            i < stencil->instance_count ? &stencil->instances[i] : NULL;
        for (int32_t j = 0; j < n; j++) {
            static const import_instance_t no_groups = {NULL, 0, 0, NULL, 0, 0.0f, 0.0f, 0};
            const int32_t rc =
                state_fill(builder, &record->states[i][j], instance != NULL ? instance : &no_groups,
                           record->instances[i].shapes[j].slot_count);
            if (rc != QRV_OK)
                return rc;
        }
    }
    return QRV_OK;
}

int32_t stencil_build(stencil_builder_t *builder)
{
    stencil_record_t *record = builder->target;
    const import_stencil_t *stencil = builder->stencil;
    // Checked before the record is touched, so a call in the wrong state changes nothing.
    if (builder->model == NULL || record == NULL || stencil == NULL)
        return QRV_WRONG_STATE;
    record->import = stencil;
    // A built record is its own master; stencil_copy writes the id of another record here.
    record->master_id = record->id;
    record->is_copy = 0;
    if (stencil->instance_count > STENCIL_SLOT_INSTANCES)
        return QRV_INVALID_ARGUMENT;
    const int32_t instances = stencil->instance_count > 0 ? stencil->instance_count : 0;
    record->instances = (record_instance_t *)calloc((size_t)(instances > 0 ? instances : 1),
                                                    sizeof(record_instance_t));
    if (record->instances == NULL)
        return QRV_OUT_OF_MEMORY;
    // Set as soon as the zeroed array exists, so that stencil_record_free can release a record
    // whose building stopped early. The shape counts further down follow the same order.
    record->instance_count = instances;
    for (int32_t i = 0; i < instances; i++) {
        const import_instance_t *in = &stencil->instances[i];
        if (in->shape_count > STENCIL_SLOT_SHAPES)
            return QRV_INVALID_ARGUMENT;
        builder->instance = in;
        if (!instance_begin(builder))
            return QRV_OUT_OF_MEMORY;
        // One shape with differing points puts all shapes of the instance on the alternative set,
        // since they share one list of expanded keys.
        int alternative = 0;
        for (int32_t j = 0; j < in->shape_count; j++)
            alternative |= offsets_differ(&in->shapes[j]);
        if (orientation_tilt_expand(tilt_set(builder, alternative), builder->tilt_clockwise,
                                    &builder->base, builder->tilt_counter_clockwise) == NULL)
            return QRV_OUT_OF_MEMORY;
        /* Kept apart from the set's list, which the dynamic entries reuse. */
        const key_list_t *expanded = &tilt_set(builder, alternative)->expanded;
        builder->expanded.count = 0;
        for (int32_t k = 0; k < expanded->count; k++)
            if (!key_list_push(&builder->expanded, expanded->items[k]))
                return QRV_OUT_OF_MEMORY;
        const int32_t n = in->shape_count > 0 ? in->shape_count : 0;
        record_instance_t *target = &record->instances[i];
        target->shapes =
            (instance_shape_t *)calloc((size_t)(n > 0 ? n : 1), sizeof(instance_shape_t));
        if (target->shapes == NULL)
            return QRV_OUT_OF_MEMORY;
        target->count = n;
        if (n > record->largest_shape_count)
            record->largest_shape_count = n;
        for (int32_t j = 0; j < n; j++) {
            const int32_t rc =
                shape_build(builder, &target->shapes[j], &in->shapes[j], alternative);
            if (rc != QRV_OK)
                return rc;
        }
    }
    int32_t rc = slots_build(record);
    if (rc == QRV_OK)
        rc = states_make(builder, record, stencil);
    return rc;
}

int32_t stencil_copy(stencil_builder_t *builder, const stencil_record_t *master)
{
    stencil_record_t *record = builder->target;
    record->import = builder->stencil;
    record->is_copy = 1;
    record->master_id = master->id;
    // Instances and slots are shared by pointer, not copied. The master must therefore outlive its
    // copies, and a change to its shapes or entries shows in all of them.
    record->instances = master->instances;
    record->instance_count = master->instance_count;
    record->largest_shape_count = master->largest_shape_count;
    record->slots = master->slots;
    record->slot_count = master->slot_count;
    // Only the states are the copy's own: group lists, key pairs and dynamic entries can differ
    // between records with the same master.
    return states_make(builder, record, builder->stencil);
}

void stencil_record_free(stencil_record_t *record)
{
    // The states go first because their lengths are read from the instances. For a copy those
    // belong to the master, so copies have to be freed before it.
    if (record->states != NULL) {
        for (int32_t i = 0; i < record->instance_count; i++) {
            if (record->states[i] == NULL)
                continue;
            for (int32_t j = 0; j < record->instances[i].count; j++)
                state_free(&record->states[i][j]);
            free(record->states[i]);
        }
        free(record->states);
    }
    // A copy only borrows instances and slots, and freeing them here would release the master's
    // memory a second time.
    if (!record->is_copy) {
        for (int32_t i = 0; record->instances != NULL && i < record->instance_count; i++) {
            for (int32_t j = 0;
                 record->instances[i].shapes != NULL && j < record->instances[i].count; j++)
                shape_free(&record->instances[i].shapes[j]);
            free(record->instances[i].shapes);
        }
        free(record->instances);
        free(record->slots);
    }
    memset(record, 0, sizeof(*record));
}

orientation_entry_t *orientation_entry_find(const instance_shape_t *shape, orientation_key_t key)
{
    // Searches the fixed entries only, by expanded key, and returns the first match; dynamic
    // entries live in the state and are not found here.
    for (int32_t e = 0; e < shape->entry_count; e++)
        if (shape->entries[e].key == key)
            return &shape->entries[e];
    return NULL;
}

/* ---- dynamic entries ---- */

int orientation_entries_for_key(stencil_builder_t *builder)
{
    instance_shape_t *shape = builder->shape;
    instance_shape_state_t *state = builder->state;
    model_t *model = builder->model;
    if (shape == NULL || state == NULL || model == NULL)
        return 0;
    // The entries of the previous angle are released before anything can fail, so pointers to them
    // obtained earlier become invalid even if this call returns 0.
    for (int32_t i = 0; i < state->dynamic_count; i++)
        entry_free(&state->dynamic[i]);
    free(state->dynamic);
    state->dynamic = NULL;
    state->dynamic_count = 0;

    // This overwrites the builder's base list, which must therefore not be needed any more by a
    // stencil under construction.
    if (!orientation_keys_at_angle(shape->flip_type & 1, (shape->flip_type >> 1) & 1,
                                   builder->angle, &builder->base))
        return 0;
    orientation_set_t *set = tilt_set(builder, shape->alternative);
    const key_list_t *keys = orientation_tilt_expand(set, shape->tilt_clockwise, &builder->base,
                                                     shape->tilt_counter_clockwise);
    // An empty list is a success without dynamic entries; a NULL list is a failure.
    if (keys == NULL || keys->count == 0)
        return keys != NULL;
    const int32_t per_base = keys->count / builder->base.count;
    state->dynamic =
        (orientation_entry_t *)calloc((size_t)keys->count, sizeof(orientation_entry_t));
    if (state->dynamic == NULL)
        return 0;
    // Marks where the new contours begin. The entries must be built in the immediate mode, not
    // deferred, because their contours are counted and read right below.
    model->preparation_start = model->contour_count;
    model->relation_count = 0;
    for (int32_t k = 0; k < keys->count; k++) {
        const int32_t rc = entry_build(builder, shape, &state->dynamic[k], keys->items[k],
                                       builder->base.items[k / per_base]);
        // As in shape_build, counted before the check, so that the next call or state_free
        // releases an entry that failed half way.
        state->dynamic_count = k + 1;
        if (rc != QRV_OK)
            return 0;
    }
    // If no contour was added, the entries use ones the model already had, and there is nothing to
    // prepare.
    if (model->contour_count == model->preparation_start)
        return 1;
    const int32_t total = state->dynamic_count * shape->construction_count;
    model_construction_t *items =
        (model_construction_t *)malloc((size_t)(total > 0 ? total : 1) * sizeof(*items));
    if (items == NULL)
        return 0;
    int32_t at = 0;
    for (int32_t k = 0; k < state->dynamic_count; k++)
        for (int32_t c = 0; c < shape->construction_count; c++) {
            // The list covers each construction of each dynamic entry, including those whose
            // contour was there before this call.
            items[at].contour = state->dynamic[k].constructions[c].contour;
            items[at].duplicate = shape->constructions[c].duplicate;
            at++;
        }
    model_construction_list_t list = {items, at, shape->layer};
    const int ok = model_prepare_instance_shapes(model, &list);
    free(items);
    return ok;
}

static int flips_allowed(const instance_shape_t *shape, int flip_a, int flip_b)
{
    // A flip that is not asked for raises no objection. With flip type 1 the pair (1, 0) passes,
    // while (0, 1) and (1, 1) do not.
    return (!flip_a || (shape->flip_type & 1)) && (!flip_b || (shape->flip_type & 2));
}

double orientation_entries_angle(const instance_shape_t *shape, orientation_key_t key)
{
    const int a = (int)(key & 1u), b = (int)((key >> 1) & 1u);
    const int32_t angle = orientation_key_angle(key);
    // Flipping both axes equals a half turn, so a forbidden flip pair can be told as the opposite
    // pair turned by 1800 tenths. With flip type 1, a key with only the second flip at 300 becomes
    // the first flip at 210.0 degrees. The sum is not reduced, so results of 360 and more occur.
    if (!flips_allowed(shape, a, b) && flips_allowed(shape, !a, !b))
        return (angle + 1800) / 10.0;
    return angle / 10.0;
}

orientation_entry_t *placement_variant_get(uint32_t slot_id, const stencil_record_t *record)
{
    const uint32_t i = slot_id >> 24;
    const uint32_t s = (slot_id >> 16) & 0xffu;
    const int32_t k = (int32_t)(slot_id & 0xffffu);
    const instance_shape_t *shape = &record->instances[i].shapes[s];
    // Slots below the entry count are fixed entries, the rest dynamic ones: with 12 entries, slot
    // 14 is dynamic entry 2. Nothing is checked here, so the caller must know that the slot is
    // filled; placement_variant_find is the variant that tests.
    if (k < shape->entry_count)
        return &shape->entries[k];
    return &record->states[i][s].dynamic[k - shape->entry_count];
}

orientation_entry_t *placement_variant_find(uint32_t slot_id, const stencil_record_t *record)
{
    const int32_t i = (int32_t)(slot_id >> 24), s = (int32_t)((slot_id >> 16) & 0xffu),
                  k = (int32_t)(slot_id & 0xffffu);
    // The instance and shape indices are tested before they are used, so an id that does not fit
    // this record gives NULL.
    if (i >= record->instance_count || s >= record->instances[i].count)
        return NULL;
    const instance_shape_t *shape = &record->instances[i].shapes[s];
    if (k < shape->entry_count)
        return &shape->entries[k];
    const instance_shape_state_t *state =
        record->states != NULL && record->states[i] != NULL ? &record->states[i][s] : NULL;
    // Slots are reserved for the full number of dynamic entries, but how many exist depends on the
    // last orientation_entries_for_key for this state. A reserved slot without an entry therefore
    // gives NULL.
    if (state == NULL || k - shape->entry_count >= state->dynamic_count)
        return NULL;
    return &state->dynamic[k - shape->entry_count];
}
