/*
 * Operations whose modules have not landed yet. Each answers QRV_WRONG_STATE ("the operation is
 * not available") so that the table is complete and a caller gets a clean refusal instead of a
 * NULL slot. Every module that lands moves its operations out of this file.
 */
#include <stdint.h>

#include "call_log.h"
#include "operations.h"

/* Slots 3-4: Import frame. */
int32_t begin_import(void)
{
    call_log_header(begin_import);
    return QRV_WRONG_STATE;
}

int32_t end_import(void)
{
    call_log_header(end_import);
    return QRV_WRONG_STATE;
}

/* Slots 5-11: Geometric shapes. */
int32_t reserve_geometric_shapes(int32_t n)
{
    call_log_header(reserve_geometric_shapes);
    call_log_int(n);
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_int_arrays(const int32_t *xs, const int32_t *ys, int32_t n,
                                       int32_t kind, int32_t *shape_id)
{
    call_log_header(add_geometric_shape_int_arrays);
    call_log_int_array(xs, n);
    call_log_int_array(ys, n);
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_float_arrays(const float *xs, const float *ys, int32_t n, int32_t kind,
                                         int32_t *shape_id)
{
    call_log_header(add_geometric_shape_float_arrays);
    call_log_float_array(xs, n);
    call_log_float_array(ys, n);
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_double_arrays(const double *xs, const double *ys, int32_t n,
                                          int32_t kind, int32_t *shape_id)
{
    call_log_header(add_geometric_shape_double_arrays);
    call_log_double_array(xs, n);
    call_log_double_array(ys, n);
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_int_points(const int32_t *points, int32_t n, int32_t kind,
                                       int32_t *shape_id)
{
    call_log_header(add_geometric_shape_int_points);
    call_log_int_array(points, call_log_coordinates(n));
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_float_points(const float *points, int32_t n, int32_t kind,
                                         int32_t *shape_id)
{
    call_log_header(add_geometric_shape_float_points);
    call_log_float_array(points, call_log_coordinates(n));
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_double_points(const double *points, int32_t n, int32_t kind,
                                          int32_t *shape_id)
{
    call_log_header(add_geometric_shape_double_points);
    call_log_double_array(points, call_log_coordinates(n));
    call_log_int(n);
    call_log_int(kind);
    call_log_output(CALL_LOG_INT, shape_id);
    return QRV_WRONG_STATE;
}

/* Slots 12-19: Stencils, instances, instance shapes and constructions. */
int32_t reserve_stencils(int32_t n)
{
    call_log_header(reserve_stencils);
    call_log_int(n);
    return QRV_WRONG_STATE;
}

int32_t begin_stencil_import(int32_t instance_count)
{
    call_log_header(begin_stencil_import);
    call_log_int(instance_count);
    return QRV_WRONG_STATE;
}

int32_t begin_instance_import(int32_t instance_shape_count, float tilt_clockwise,
                              float tilt_counter_clockwise)
{
    call_log_header(begin_instance_import);
    call_log_int(instance_shape_count);
    call_log_float(tilt_clockwise);
    call_log_float(tilt_counter_clockwise);
    return QRV_WRONG_STATE;
}

int32_t set_instance_groups(const int32_t *group_ids, int32_t n)
{
    call_log_header(set_instance_groups);
    call_log_int_array(group_ids, n);
    call_log_int(n);
    return QRV_WRONG_STATE;
}

int32_t begin_instance_shape_import(int32_t construction_count, const int32_t *first_flags,
                                    const int32_t *second_flags, double angle, int32_t first_flip,
                                    int32_t second_flip)
{
    call_log_header(begin_instance_shape_import);
    call_log_int(construction_count);
    call_log_int_array(first_flags, 3);
    call_log_int_array(second_flags, 3);
    call_log_double(angle);
    call_log_int(first_flip);
    call_log_int(second_flip);
    return QRV_WRONG_STATE;
}

int32_t set_instance_shape_offset(int32_t x, int32_t y)
{
    call_log_header(set_instance_shape_offset);
    call_log_int(x);
    call_log_int(y);
    return QRV_WRONG_STATE;
}

int32_t set_instance_shape_extra_offsets(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    call_log_header(set_instance_shape_extra_offsets);
    call_log_int(x1);
    call_log_int(y1);
    call_log_int(x2);
    call_log_int(y2);
    return QRV_WRONG_STATE;
}

int32_t add_instance_shape_geometric_construction(int32_t shape_id, int32_t dx, int32_t dy,
                                                  double angle, int32_t first_flip,
                                                  int32_t second_flip, int32_t grow_x,
                                                  int32_t grow_y, int32_t offset_distance,
                                                  double scale_x, double scale_y, double stretch_x,
                                                  double stretch_y, int32_t)
{
    call_log_header(add_instance_shape_geometric_construction);
    call_log_int(shape_id);
    call_log_int(dx);
    call_log_int(dy);
    call_log_double(angle);
    call_log_int(first_flip);
    call_log_int(second_flip);
    call_log_int(grow_x);
    call_log_int(grow_y);
    call_log_int(offset_distance);
    call_log_double(scale_x);
    call_log_double(scale_y);
    call_log_double(stretch_x);
    call_log_double(stretch_y);
    return QRV_WRONG_STATE;
}

/* Slots 20-26: Main fabric and fabrics. */
int32_t set_main_fabric(int32_t width)
{
    call_log_header(set_main_fabric);
    call_log_int(width);
    return QRV_WRONG_STATE;
}

int32_t set_main_fabric_length(int32_t length)
{
    call_log_header(set_main_fabric_length);
    call_log_int(length);
    return QRV_WRONG_STATE;
}

int32_t set_main_fabric_limits(uint32_t first_limit, uint32_t second_limit)
{
    call_log_header(set_main_fabric_limits);
    call_log_int((int32_t)first_limit);
    call_log_int((int32_t)second_limit);
    return QRV_WRONG_STATE;
}

int32_t reserve_fabrics(int32_t n)
{
    call_log_header(reserve_fabrics);
    call_log_int(n);
    return QRV_WRONG_STATE;
}

int32_t begin_fabric_import(int32_t type, int32_t construction_count, int32_t *fabric_id)
{
    call_log_header(begin_fabric_import);
    call_log_int(type);
    call_log_int(construction_count);
    call_log_output(CALL_LOG_INT, fabric_id);
    return QRV_WRONG_STATE;
}

int32_t add_fabric_geometric_construction(int32_t shape_id, int32_t dx, int32_t dy, double angle,
                                          int32_t first_flip, int32_t second_flip, int32_t grow_x,
                                          int32_t grow_y, int32_t offset_distance, double scale_x,
                                          double scale_y, double stretch_x, double stretch_y,
                                          int32_t x_repeat, int32_t y_repeat)
{
    call_log_header(add_fabric_geometric_construction);
    call_log_int(shape_id);
    call_log_int(dx);
    call_log_int(dy);
    call_log_double(angle);
    call_log_int(first_flip);
    call_log_int(second_flip);
    call_log_int(grow_x);
    call_log_int(grow_y);
    call_log_int(offset_distance);
    call_log_double(scale_x);
    call_log_double(scale_y);
    call_log_double(stretch_x);
    call_log_double(stretch_y);
    call_log_int(x_repeat);
    call_log_int(y_repeat);
    return QRV_WRONG_STATE;
}

int32_t add_fabric_geometric_construction_simple(int32_t shape_id, int32_t dx, int32_t dy,
                                                 int32_t x_repeat, int32_t y_repeat)
{
    call_log_header(add_fabric_geometric_construction_simple);
    call_log_int(shape_id);
    call_log_int(dx);
    call_log_int(dy);
    call_log_int(x_repeat);
    call_log_int(y_repeat);
    return QRV_WRONG_STATE;
}

/* Slots 32-40: Groups and clusters. */
int32_t reserve_groups(int32_t n)
{
    call_log_header(reserve_groups);
    call_log_int(n);
    return QRV_WRONG_STATE;
}

int32_t add_rotation_group(int32_t mode, int32_t code, int32_t *group_id)
{
    call_log_header(add_rotation_group);
    call_log_int(mode);
    call_log_int(code);
    call_log_output(CALL_LOG_INT, group_id);
    return QRV_WRONG_STATE;
}

int32_t add_rotation_step_group(int32_t mode, double step, double range, int32_t *group_id)
{
    call_log_header(add_rotation_step_group);
    call_log_int(mode);
    call_log_double(step);
    call_log_double(range);
    call_log_output(CALL_LOG_INT, group_id);
    return QRV_WRONG_STATE;
}

int32_t add_first_flip_group(int32_t mode, int32_t value, int32_t *group_id)
{
    call_log_header(add_first_flip_group);
    call_log_int(mode);
    call_log_int(value);
    call_log_output(CALL_LOG_INT, group_id);
    return QRV_WRONG_STATE;
}

int32_t add_second_flip_group(int32_t mode, int32_t value, int32_t *group_id)
{
    call_log_header(add_second_flip_group);
    call_log_int(mode);
    call_log_int(value);
    call_log_output(CALL_LOG_INT, group_id);
    return QRV_WRONG_STATE;
}

int32_t add_matching_group(int32_t mode, int32_t fabric_index, int32_t *group_id)
{
    call_log_header(add_matching_group);
    call_log_int(mode);
    call_log_int(fabric_index);
    call_log_output(CALL_LOG_INT, group_id);
    return QRV_WRONG_STATE;
}

int32_t add_section_group(int32_t mode, const int32_t *section_ids, int32_t n, int32_t *group_id)
{
    call_log_header(add_section_group);
    call_log_int(mode);
    call_log_int_array(section_ids, n);
    call_log_int(n);
    call_log_output(CALL_LOG_INT, group_id);
    return QRV_WRONG_STATE;
}

int32_t begin_cluster_import(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t add_cluster_member(int32_t, int32_t, int32_t, int32_t, int32_t, double, double, int32_t,
                           int32_t)
{
    return QRV_WRONG_STATE;
}

/* Slots 41-49: Overlap, buffer and import options. */
int32_t set_overlap(int32_t value)
{
    call_log_header(set_overlap);
    call_log_int(value);
    return QRV_WRONG_STATE;
}

int32_t set_buffer(int32_t value, int32_t mode)
{
    call_log_header(set_buffer);
    call_log_int(value);
    call_log_int(mode);
    return QRV_WRONG_STATE;
}

int32_t set_buffer_0(int32_t value, int32_t mode)
{
    call_log_header(set_buffer_0);
    call_log_int(value);
    call_log_int(mode);
    return QRV_WRONG_STATE;
}

int32_t set_buffer_1(int32_t value)
{
    call_log_header(set_buffer_1);
    call_log_int(value);
    return QRV_WRONG_STATE;
}

int32_t set_buffer_2(int32_t value)
{
    call_log_header(set_buffer_2);
    call_log_int(value);
    return QRV_WRONG_STATE;
}

int32_t set_import_options(int32_t a, int32_t b, int32_t c)
{
    call_log_header(set_import_options);
    call_log_int(a);
    call_log_int(b);
    call_log_int(c);
    return QRV_WRONG_STATE;
}

int32_t set_tilt_attribute(int32_t attribute)
{
    call_log_header(set_tilt_attribute);
    call_log_int(attribute);
    return QRV_WRONG_STATE;
}

int32_t set_free_rotation_angle(int32_t level)
{
    call_log_header(set_free_rotation_angle);
    call_log_int(level);
    return QRV_WRONG_STATE;
}

int32_t set_angle_option(int32_t mode, double first_angle, double second_angle)
{
    call_log_header(set_angle_option);
    call_log_int(mode);
    call_log_double(first_angle);
    call_log_double(second_angle);
    return QRV_WRONG_STATE;
}

/* Slots 50-68: Result record (check_import_state serves slots 50 and 51). */
int32_t check_import_state(void)
{
    call_log_header(check_import_state);
    return QRV_WRONG_STATE;
}

int32_t set_result_stencil_instance(int32_t row, int32_t instance)
{
    call_log_header(set_result_stencil_instance);
    call_log_int(row);
    call_log_int(instance);
    return QRV_WRONG_STATE;
}

int32_t set_result_stencil_section(int32_t row, int32_t value)
{
    call_log_header(set_result_stencil_section);
    call_log_int(row);
    call_log_int(value);
    return QRV_WRONG_STATE;
}

int32_t set_result_placement(int32_t row, int32_t column, int32_t placed, int32_t fixed, int32_t x,
                             int32_t y, double angle, double extra_angle, int32_t flip_a,
                             int32_t flip_b, int32_t pinned, int32_t unmarked)
{
    call_log_header(set_result_placement);
    call_log_int(row);
    call_log_int(column);
    call_log_int(placed);
    call_log_int(fixed);
    call_log_int(x);
    call_log_int(y);
    call_log_double(angle);
    call_log_double(extra_angle);
    call_log_int(flip_a);
    call_log_int(flip_b);
    call_log_int(pinned);
    call_log_int(unmarked);
    return QRV_WRONG_STATE;
}

int32_t set_result_placement_fixed(int32_t row, int32_t column, int32_t fixed)
{
    call_log_header(set_result_placement_fixed);
    call_log_int(row);
    call_log_int(column);
    call_log_int(fixed);
    return QRV_WRONG_STATE;
}

int32_t set_result_stencil_none(int32_t row)
{
    call_log_header(set_result_stencil_none);
    call_log_int(row);
    return QRV_WRONG_STATE;
}

int32_t set_result_stencil_free(int32_t row)
{
    call_log_header(set_result_stencil_free);
    call_log_int(row);
    return QRV_WRONG_STATE;
}

int32_t set_result_placement_unplaced(int32_t row, int32_t column)
{
    call_log_header(set_result_placement_unplaced);
    call_log_int(row);
    call_log_int(column);
    return QRV_WRONG_STATE;
}

int32_t set_result_placement_unpositioned(int32_t row, int32_t column)
{
    call_log_header(set_result_placement_unpositioned);
    call_log_int(row);
    call_log_int(column);
    return QRV_WRONG_STATE;
}

int32_t get_main_fabric_width(int32_t *width)
{
    call_log_header(get_main_fabric_width);
    call_log_output(CALL_LOG_INT, width);
    return QRV_WRONG_STATE;
}

int32_t get_result_stencil_count(int32_t *count)
{
    call_log_header(get_result_stencil_count);
    call_log_output(CALL_LOG_INT, count);
    return QRV_WRONG_STATE;
}

int32_t get_result_stencil(const void *result, int32_t row, int32_t *instance, int32_t *count)
{
    call_log_header(get_result_stencil);
    call_log_result_handle(result);
    call_log_int(row);
    call_log_output(CALL_LOG_INT, instance);
    call_log_output(CALL_LOG_INT, count);
    return QRV_WRONG_STATE;
}

int32_t get_result_placement(const void *result, int32_t row, int32_t column, int32_t *placed,
                             int32_t *fixed, int32_t *x, int32_t *y, double *angle,
                             double *extra_angle, int32_t *flip_a, int32_t *flip_b, int32_t *pinned,
                             int32_t *unmarked)
{
    call_log_header(get_result_placement);
    call_log_result_handle(result);
    call_log_int(row);
    call_log_int(column);
    call_log_output(CALL_LOG_INT, placed);
    call_log_output(CALL_LOG_INT, fixed);
    call_log_output(CALL_LOG_INT, x);
    call_log_output(CALL_LOG_INT, y);
    call_log_output(CALL_LOG_DOUBLE, angle);
    call_log_output(CALL_LOG_DOUBLE, extra_angle);
    call_log_output(CALL_LOG_INT, flip_a);
    call_log_output(CALL_LOG_INT, flip_b);
    call_log_output(CALL_LOG_INT, pinned);
    call_log_output(CALL_LOG_INT, unmarked);
    return QRV_WRONG_STATE;
}

int32_t get_result_summary(const void *result, int32_t *pieces_to_place, int32_t *pieces_placed,
                           int32_t *length, double *efficiency)
{
    call_log_header(get_result_summary);
    call_log_result_handle(result);
    call_log_output(CALL_LOG_INT, pieces_to_place);
    call_log_output(CALL_LOG_INT, pieces_placed);
    call_log_output(CALL_LOG_INT, length);
    call_log_output(CALL_LOG_DOUBLE, efficiency);
    return QRV_WRONG_STATE;
}

int32_t get_result_placement_order(const void *result, const int32_t **order, int32_t *count)
{
    call_log_header(get_result_placement_order);
    call_log_result_handle(result);
    call_log_output(CALL_LOG_ORDER, order);
    call_log_output(CALL_LOG_INT, count);
    return QRV_WRONG_STATE;
}

/* Slots 69-71: Overlap check and marking. */
int32_t check_layout_overlaps(int32_t a, int32_t b, int32_t distance, int32_t c, int32_t d,
                              int32_t e, int32_t f)
{
    call_log_header(check_layout_overlaps);
    call_log_int(a);
    call_log_int(b);
    call_log_int(distance);
    call_log_int(c);
    call_log_int(d);
    call_log_int(e);
    call_log_int(f);
    return QRV_WRONG_STATE;
}

int32_t check_layout_overlaps_ex(int32_t reference_x, int32_t reference_y, int32_t g, int32_t d,
                                 int32_t distance, int32_t c, int32_t e, int32_t f)
{
    call_log_header(check_layout_overlaps_ex);
    call_log_int(reference_x);
    call_log_int(reference_y);
    call_log_int(g);
    call_log_int(d);
    call_log_int(distance);
    call_log_int(c);
    call_log_int(e);
    call_log_int(f);
    return QRV_WRONG_STATE;
}

int32_t mark_layout_overlaps(int32_t value)
{
    call_log_header(mark_layout_overlaps);
    call_log_int(value);
    return QRV_WRONG_STATE;
}

/* Slots 72-76: Nesting runs. */
int32_t start_draft_nesting(int32_t run_mode)
{
    call_log_header(start_draft_nesting);
    call_log_int(run_mode);
    return QRV_WRONG_STATE;
}

int32_t start_draft_nesting_length_limited(int32_t run_mode, int32_t length_limit,
                                           int32_t length_option)
{
    call_log_header(start_draft_nesting_length_limited);
    call_log_int(run_mode);
    call_log_int(length_limit);
    call_log_int(length_option);
    return QRV_WRONG_STATE;
}

int32_t start_nesting_timed(int32_t run_mode, double seconds)
{
    call_log_header(start_nesting_timed);
    call_log_int(run_mode);
    call_log_double(seconds);
    return QRV_WRONG_STATE;
}

int32_t start_nesting_timed_length_limited(int32_t run_mode, double seconds, int32_t length_limit,
                                           int32_t length_option)
{
    call_log_header(start_nesting_timed_length_limited);
    call_log_int(run_mode);
    call_log_double(seconds);
    call_log_int(length_limit);
    call_log_int(length_option);
    return QRV_WRONG_STATE;
}

int32_t stop_nesting(void)
{
    call_log_header(stop_nesting);
    return QRV_WRONG_STATE;
}

/* Slots 77-88: Compaction and piece subsets. */
int32_t compact_layout_pass0(void)
{
    call_log_header(compact_layout_pass0);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass1(void)
{
    call_log_header(compact_layout_pass1);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass2(void)
{
    call_log_header(compact_layout_pass2);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass0_limited(int32_t length, int32_t option)
{
    call_log_header(compact_layout_pass0_limited);
    call_log_int(length);
    call_log_int(option);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass1_limited(int32_t length, int32_t option)
{
    call_log_header(compact_layout_pass1_limited);
    call_log_int(length);
    call_log_int(option);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass2_limited(int32_t length, int32_t option)
{
    call_log_header(compact_layout_pass2_limited);
    call_log_int(length);
    call_log_int(option);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_timed(int32_t timed, double value, int32_t seconds)
{
    call_log_header(compact_layout_timed);
    call_log_int(timed);
    call_log_double(value);
    call_log_int(seconds);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_timed_limited(int32_t timed, double value, int32_t seconds, int32_t length,
                                     int32_t option)
{
    call_log_header(compact_layout_timed_limited);
    call_log_int(timed);
    call_log_double(value);
    call_log_int(seconds);
    call_log_int(length);
    call_log_int(option);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_timed_default(int32_t timed, int32_t seconds)
{
    call_log_header(compact_layout_timed_default);
    call_log_int(timed);
    call_log_int(seconds);
    return QRV_WRONG_STATE;
}

int32_t compact_layout_timed_default_limited(int32_t timed, int32_t seconds, int32_t length,
                                             int32_t option)
{
    call_log_header(compact_layout_timed_default_limited);
    call_log_int(timed);
    call_log_int(seconds);
    call_log_int(length);
    call_log_int(option);
    return QRV_WRONG_STATE;
}

int32_t optimise_piece_subset(const int32_t *, const int32_t *, const int32_t *, const int32_t *,
                              int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t get_piece_subset_status(int32_t *)
{
    return QRV_WRONG_STATE;
}

/* Slots 99-102: Geometry check level, debug dump, error text, results option. */
int32_t set_geometry_check_level(int32_t level)
{
    call_log_header(set_geometry_check_level);
    call_log_int(level);
    return QRV_WRONG_STATE;
}

int32_t set_dump_dat_file(int32_t on)
{
    call_log_header(set_dump_dat_file);
    call_log_int(on);
    return QRV_WRONG_STATE;
}

int32_t set_results_option(int32_t value)
{
    call_log_header(set_results_option);
    call_log_int(value);
    return QRV_WRONG_STATE;
}
