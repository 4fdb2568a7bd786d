/*
 * Writes the import, or the result rows and run request of an operation, as unlabelled numbers
 * whose meaning depends on their position. For an import, dump_import_text walks the state in a
 * fixed order: shapes, stencils, groups, fabrics, clusters and options, with a count ahead of each
 * variable-length list. dump_import_file puts that text in a temporary file and packs it into an
 * archive, while operation_dump_write writes its text straight to the final file. A change to the
 * order or number of values shifts everything a reader finds after it.
 */
#include "import_dump.h"

#include <string.h>
#include <unistd.h>

#include "call_log.h"
#include "debug_folder.h"
#include "engine_context.h"
#include "operations.h"

#define DUMP_FORMAT_VERSION 13

static void dump_construction(clib_writer_t *w, const geometric_construction_t *c)
{
    // The values are printed as stored, so 90 degrees appears as 900 and a scale of 1.0 as 1000.
    // This format ends in a space, not a line break, so y_repeat follows on the same line as the
    // fifteenth value.
    clib_writer_printf(w, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d ", c->shape_id, c->dx, c->dy,
                       c->angle, c->first_flip, c->second_flip, c->grow_x, c->grow_y,
                       c->offset_distance, c->scale_x, c->scale_y, c->stretch_x, c->stretch_y,
                       c->x_repeat);
    clib_writer_printf(w, "%d\n%d\n%d\n", c->y_repeat, c->first, c->leather_quality);
}

/* Angles in degrees are written as tenths, truncated toward zero. */
static int32_t tenths_truncated(double degrees)
{
    double tenths = degrees * 10.0;
    // NaN fails both comparisons and gives 0, as does a value too large for the cast. Within
    // range, -12.39 degrees becomes -123.
    if (!(tenths > -2147483648.0 && tenths < 2147483648.0))
        return 0;
    return (int32_t)tenths;
}

static void dump_instance(clib_writer_t *w, const import_instance_t *instance)
{
    // reserved_1 goes out ahead of reserved_0, the reverse of their numbering.
    clib_writer_printf(w, "%d %d\n", instance->reserved_1, instance->reserved_0);
    clib_writer_printf(w, "%d %d\n", tenths_truncated(instance->tilt_clockwise),
                       tenths_truncated(instance->tilt_counter_clockwise));
    clib_writer_printf(w, "%d\n", instance->group_count);
    for (int32_t g = 0; g < instance->group_count; g++)
        clib_writer_printf(w, "%d\n", instance->group_ids[g]);
    clib_writer_printf(w, "%d\n", instance->shape_count);
    for (int32_t k = 0; k < instance->shape_count; k++) {
        const import_instance_shape_t *shape = &instance->shapes[k];
        clib_writer_printf(w, "%d %d\n", shape->first_flags, shape->second_flags);
        clib_writer_printf(w, "%d %d %d %d %d %d\n", shape->offsets[0].x, shape->offsets[0].y,
                           shape->offsets[1].x, shape->offsets[1].y, shape->offsets[2].x,
                           shape->offsets[2].y);
        // The shape's own angle is still in degrees and is converted here; the angles in its
        // constructions are already tenths and are printed unchanged.
        clib_writer_printf(w, "%d %d %d %d\n", tenths_truncated(shape->angle), shape->first_flip,
                           shape->second_flip, shape->construction_count);
        for (int32_t c = 0; c < shape->construction_count; c++)
            dump_construction(w, &shape->constructions[c]);
    }
}

/* The group codes of the dump are not the kind numbers. */
static void dump_group(clib_writer_t *w, const import_group_t *group)
{
    clib_writer_printf(w, "%d ", group->shared);
    switch (group->kind) {
    case GROUP_KIND_ROTATION:
        clib_writer_printf(w, "0 %d\n", group->value);
        break;
    case GROUP_KIND_ROTATION_STEP:
        // Without data two zeros are written, so the group takes up the same number of values
        // either way.
        clib_writer_printf(w, "5\n%d %d\n", group->data ? group->data[0] : 0,
                           group->data ? group->data[1] : 0);
        break;
    case GROUP_KIND_FIRST_FLIP:
        clib_writer_printf(w, "1 %d\n", group->value);
        break;
    case GROUP_KIND_SECOND_FLIP:
        clib_writer_printf(w, "2 %d\n", group->value);
        break;
    case GROUP_KIND_MATCHING:
        clib_writer_printf(w, "3 %d\n", group->value);
        break;
    case GROUP_KIND_SECTION: {
        // The first element of data holds the count and the values follow from index 1: data of 3,
        // 7, 8, 9 is written as code 4, then the line "3 7 8 9". Without data the count is 0 and
        // the loop never touches the pointer.
        int32_t n = group->data ? group->data[0] : 0;
        clib_writer_printf(w, "4\n%d ", n);
        for (int32_t i = 1; i <= n; i++)
            clib_writer_printf(w, "%d ", group->data[i]);
        clib_writer_printf(w, "\n");
        break;
    }
    default:
        break;
    }
}

static void dump_fabrics(clib_writer_t *w, const import_state_t *s)
{
    // The main fabric has no entry in the fabrics array; its width, word and length are written
    // ahead of the counted list.
    clib_writer_printf(w, "%d\n%d\n%d\n", s->marker_width, s->main_fabric_word, s->marker_length);
    clib_writer_printf(w, "%d %d\n%d\n", s->fabric_limit_1, s->fabric_limit_2, s->fabric_count);
    for (int32_t i = 0; i < s->fabric_count; i++) {
        const import_fabric_t *fabric = &s->fabrics[i];
        clib_writer_printf(w, "%d\n%d\n", fabric->type, fabric->construction_count);
        for (int32_t c = 0; c < fabric->construction_count; c++)
            dump_construction(w, &fabric->constructions[c]);
    }
    clib_writer_printf(w, "\n");
}

static void dump_clusters(clib_writer_t *w, const import_state_t *s)
{
    clib_writer_printf(w, "%d\n", s->cluster_count);
    for (int32_t i = 0; i < s->cluster_count; i++) {
        const import_cluster_t *cluster = &s->clusters[i];
        clib_writer_printf(w, "%d\n", cluster->count);
        for (int32_t m = 0; m < cluster->count; m++) {
            const cluster_member_t *member = &cluster->members[m];
            // Nine numbers for each member: three indexes, two values, two angles converted to
            // tenths, and two more values.
            clib_writer_printf(w, "%d %d %d %d %d %d %d %d %d\n", member->stencil_index,
                               member->instance_index, member->shape_index, member->values_a[0],
                               member->values_a[1], tenths_truncated(member->angle_a),
                               tenths_truncated(member->angle_b), member->values_b[0],
                               member->values_b[1]);
        }
    }
}

static void dump_options(clib_writer_t *w, const import_state_t *s)
{
    for (int32_t level = 0; level < 3; level++) {
        // The convex value counts twice on top of the base distance: base 10 and value 5 give 20.
        // The sum is made in 64 bits because doubling and adding can leave the 32-bit range.
        int64_t overlap = (int64_t)s->base_distance + 2 * (int64_t)s->overlap_values[IMPORT_CONVEX(level)];
        // The concave value ends in a space, so the next level's sum shares its line, and after
        // the last level buffer_tuning does.
        clib_writer_printf(w, "%lld\n%d ", (long long)overlap,
                           s->overlap_values[IMPORT_CONCAVE(level)]);
    }
    clib_writer_printf(w, "%d\n", s->buffer_tuning);
    clib_writer_printf(w, "%d\n%d\n%d\n%d\n%d\n", s->option_a, s->option_b, s->option_c,
                       s->tilt_attribute, s->free_rotation_level);
    // These two angles are printed as doubles with six decimals, so 45 degrees appears as
    // 45.000000 and not as the tenths used elsewhere in the text.
    clib_writer_printf(w, "%d %lf %lf\n", s->angle_option_mode, s->first_angle, s->second_angle);
    clib_writer_printf(w, "%d %d %d\n", s->reserved[0], s->reserved[1], s->reserved[2]);
}

void dump_import_text(const import_state_t *s, clib_writer_t *w)
{
    clib_writer_printf(w, "%d\n%d\n%d\n", DUMP_FORMAT_VERSION, QRV_INTERFACE_VERSION, 0);
    clib_writer_printf(w, "%d\n", s->shape_count);
    for (int32_t i = 0; i < s->shape_count; i++) {
        const geometric_shape_t *shape = &s->shapes[i];
        clib_writer_printf(w, "%d\n%d\n", shape->kind, shape->count);
        for (int32_t p = 0; p < shape->count; p++)
            clib_writer_printf(w, "%d %d\n", shape->points[p].x, shape->points[p].y);
    }
    clib_writer_printf(w, "\n%d\n", s->stencil_count);
    for (int32_t i = 0; i < s->stencil_count; i++) {
        const import_stencil_t *stencil = &s->stencils[i];
        clib_writer_printf(w, "%d %d %d\n%d\n", stencil->words[0], stencil->words[1],
                           stencil->words[2], stencil->instance_count);
        for (int32_t j = 0; j < stencil->instance_count; j++)
            dump_instance(w, &stencil->instances[j]);
    }
    clib_writer_printf(w, "\n%d\n", s->group_count);
    for (int32_t i = 0; i < s->group_count; i++)
        dump_group(w, &s->groups[i]);
    clib_writer_printf(w, "\n");
    dump_fabrics(w, s);
    dump_clusters(w, s);
    dump_options(w, s);
}

int dump_import_file(const import_state_t *state)
{
    // name is the bare stamped name, archive its full path, text that path with "x" added, and
    // entry the text file's name inside the archive.
    char name[OS_PATH_SIZE], archive[OS_PATH_SIZE], text[OS_PATH_SIZE], entry[OS_PATH_SIZE];
    if (!clib_make_stamped_name(name, "qrv_dump", "dat", 1) || !debug_file_create(archive, name))
        return 0;
    size_t length = strlen(archive);
    // Two bytes are needed beyond the path, one for the "x" and one for the terminator.
    if (length + 2 > sizeof(text))
        return 0;
    memcpy(text, archive, length);
    text[length] = 'x';
    text[length + 1] = '\0';

    clib_writer_t writer;
    // Zeroed before use because the failure path closes the writer even when it could not be
    // opened.
    memset(&writer, 0, sizeof(writer));
    if (!clib_writer_open(&writer, text)) {
        clib_writer_close(&writer);
        return 0;
    }
    dump_import_text(state, &writer);
    // The archive step reads the text through its path, so the writer has to be closed first; text
    // it still held would be missing from the archive.
    clib_writer_close(&writer);

    path_strip_folder(entry, text);
    if (!clib_zip_file(archive, entry, text))
        return 0; /* the text stays: it is all there is of the dump */
    unlink(text);
    return 1;
}

/* x factor, truncated toward zero and held within int32; NaN is 0. */
static int32_t scaled_saturated(double value, double factor)
{
    double scaled = value * factor;
    // Only NaN differs from itself. It must be caught first, since it would fail both limit tests
    // and reach the cast.
    if (scaled != scaled)
        return 0;
    // Out-of-range values stick to the nearest limit, unlike in tenths_truncated, which turns them
    // into 0. With factor 10, 12.34 gives 123 and 1e9 gives INT32_MAX.
    if (scaled >= 2147483647.0)
        return INT32_MAX;
    if (scaled <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)scaled;
}

void dump_result_rows(const result_t *result, const manager_t *manager, clib_writer_t *w)
{
    const result_head_t *head = &result->head;
    // A missing row array or a count that is not positive is written as zero rows.
    int32_t rows = head->rows != NULL && head->row_count > 0 ? head->row_count : 0;
    clib_writer_printf(w, "%d\n%d\n", 1, rows);
    for (int32_t i = 0; i < rows; i++) {
        const result_row_t *row = &head->rows[i];
        int32_t group = manager != NULL ? stencil_record_group(manager, row->index) : 0;
        int32_t count = row->placements != NULL && row->count > 0 ? row->count : 0;
        // Keeps the loop inside the placements the row has room for.
        if (count > row->capacity)
            count = row->capacity;
        clib_writer_printf(w, "%d %d %d %d\n", row->index, group, row->chosen, row->count);
        for (int32_t k = 0; k < count; k++) {
            const result_placement_t *p = &row->placements[k];
            // A negative chosen value means the row has no choice: position, angles and flips are
            // then written as 0, while the last five fields are still written as stored.
            int chosen = row->chosen >= 0;
            clib_writer_printf(w, "%d %d %d %d %d %d %d %d %d %d %d\n", chosen ? p->x : 0,
                               chosen ? p->y : 0, chosen ? scaled_saturated(p->angle, 10.0) : 0,
                               chosen ? p->flip_a : 0, chosen ? p->flip_b : 0,
                               chosen ? scaled_saturated(p->extra_angle, 10.0) : 0, p->pinned,
                               p->fixed, p->placed, p->unmarked, p->mark);
        }
    }
}

void dump_run_request(const result_t *r, clib_writer_t *w)
{
    // One line of seventeen numbers: a leading 2, five request values, ten check options and the
    // run mode. The seconds go out as milliseconds, so 1.5 becomes 1500.
    clib_writer_printf(w, "%d %d %d %d %d %d", 2, r->draft, r->length_limited, r->length_limit,
                       r->length_limit_option, scaled_saturated(r->seconds, 1000.0));
    for (int32_t i = 0; i < 10; i++)
        clib_writer_printf(w, " %d", r->check_options[i]);
    clib_writer_printf(w, " %d\n", r->run_mode);
}

int operation_dump_write(const result_t *result, int32_t code)
{
    char name[OS_PATH_SIZE], path[OS_PATH_SIZE];
    // The result is tested first, so a call without one creates no file.
    if (result == NULL || !clib_make_stamped_name(name, "qrv_dump", "com", 1) ||
        !debug_file_create(path, name))
        return 0;
    clib_writer_t writer;
    memset(&writer, 0, sizeof(writer));
    if (!clib_writer_open(&writer, path)) {
        clib_writer_close(&writer);
        return 0;
    }
    // The manager may be NULL here; the group of each row is then written as 0.
    dump_result_rows(result, engine_context.manager, &writer);
    dump_run_request(result, &writer);
    clib_writer_printf(&writer, "%d", code);
    clib_writer_close(&writer);
    return 1;
}

int32_t set_dump_dat_file(int32_t on)
{
    call_log_header(set_dump_dat_file);
    call_log_int(on);
    // Only the presence of an import state is required, not an open import, and a refusal here
    // does not set the latch. The switch can therefore be changed before an import is opened or
    // after one has failed.
    if (engine_context.import_state == NULL)
        return QRV_WRONG_STATE;
    // As an unsigned number -1 becomes 4294967295, so this one comparison refuses negative values
    // as well as those above 1.
    if ((uint32_t)on > 1)
        return QRV_INVALID_ARGUMENT;
    engine_context.import_state->dump_flag = (uint32_t)on;
    return QRV_OK;
}
