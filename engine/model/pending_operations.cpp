/*
 * Operations whose modules have not landed yet. Each answers QRV_WRONG_STATE ("the operation is
 * not available") so that the table is complete and a caller gets a clean refusal instead of a
 * NULL slot. Every module that lands moves its operations out of this file.
 */
#include <stdint.h>

#include "operations.h"

/* Slots 3-4: Import frame. */
int32_t begin_import(void)
{
    return QRV_WRONG_STATE;
}

int32_t end_import(void)
{
    return QRV_WRONG_STATE;
}

/* Slots 5-11: Geometric shapes. */
int32_t reserve_geometric_shapes(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_int_arrays(const int32_t *, const int32_t *, int32_t, int32_t,
                                       int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_float_arrays(const float *, const float *, int32_t, int32_t, int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_double_arrays(const double *, const double *, int32_t, int32_t,
                                          int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_int_points(const int32_t *, int32_t, int32_t, int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_float_points(const float *, int32_t, int32_t, int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_geometric_shape_double_points(const double *, int32_t, int32_t, int32_t *)
{
    return QRV_WRONG_STATE;
}

/* Slots 12-19: Stencils, instances, instance shapes and constructions. */
int32_t reserve_stencils(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t begin_stencil_import(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t begin_instance_import(int32_t, float, float)
{
    return QRV_WRONG_STATE;
}

int32_t set_instance_groups(const int32_t *, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t begin_instance_shape_import(int32_t, const int32_t *, const int32_t *, double, int32_t,
                                    int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_instance_shape_offset(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_instance_shape_extra_offsets(int32_t, int32_t, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t add_instance_shape_geometric_construction(int32_t, int32_t, int32_t, double, int32_t,
                                                  int32_t, int32_t, int32_t, int32_t, double,
                                                  double, double, double, int32_t)
{
    return QRV_WRONG_STATE;
}

/* Slots 20-26: Main fabric and fabrics. */
int32_t set_main_fabric(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_main_fabric_length(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_main_fabric_limits(uint32_t, uint32_t)
{
    return QRV_WRONG_STATE;
}

int32_t reserve_fabrics(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t begin_fabric_import(int32_t, int32_t, int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_fabric_geometric_construction(int32_t, int32_t, int32_t, double, int32_t, int32_t,
                                          int32_t, int32_t, int32_t, double, double, double, double,
                                          int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t add_fabric_geometric_construction_simple(int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

/* Slots 32-40: Groups and clusters. */
int32_t reserve_groups(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t add_rotation_group(int32_t, int32_t, int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_rotation_step_group(int32_t, double, double, int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_first_flip_group(int32_t, int32_t, int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_second_flip_group(int32_t, int32_t, int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_matching_group(int32_t, int32_t, int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t add_section_group(int32_t, const int32_t *, int32_t, int32_t *)
{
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
int32_t set_overlap(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_buffer(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_buffer_0(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_buffer_1(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_buffer_2(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_import_options(int32_t, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_tilt_attribute(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_free_rotation_angle(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_angle_option(int32_t, double, double)
{
    return QRV_WRONG_STATE;
}

/* Slots 50-68: Result record (check_import_state serves slots 50 and 51). */
int32_t check_import_state(void)
{
    return QRV_WRONG_STATE;
}

int32_t set_result_stencil_instance(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_result_stencil_section(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_result_placement(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double, double,
                             int32_t, int32_t, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_result_placement_fixed(int32_t, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_result_stencil_none(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_result_stencil_free(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_result_placement_unplaced(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_result_placement_unpositioned(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t get_main_fabric_width(int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t get_result_stencil_count(int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t get_result_stencil(const void *, int32_t, int32_t *, int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t get_result_placement(const void *, int32_t, int32_t, int32_t *, int32_t *, int32_t *,
                             int32_t *, double *, double *, int32_t *, int32_t *, int32_t *,
                             int32_t *)
{
    return QRV_WRONG_STATE;
}

int32_t get_result_summary(const void *, int32_t *, int32_t *, int32_t *, double *)
{
    return QRV_WRONG_STATE;
}

int32_t get_result_placement_order(const void *, const int32_t **, int32_t *)
{
    return QRV_WRONG_STATE;
}

/* Slots 69-71: Overlap check and marking. */
int32_t check_layout_overlaps(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t check_layout_overlaps_ex(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                 int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t mark_layout_overlaps(int32_t)
{
    return QRV_WRONG_STATE;
}

/* Slots 72-76: Nesting runs. */
int32_t start_draft_nesting(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t start_draft_nesting_length_limited(int32_t, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t start_nesting_timed(int32_t, double)
{
    return QRV_WRONG_STATE;
}

int32_t start_nesting_timed_length_limited(int32_t, double, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t stop_nesting(void)
{
    return QRV_WRONG_STATE;
}

/* Slots 77-88: Compaction and piece subsets. */
int32_t compact_layout_pass0(void)
{
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass1(void)
{
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass2(void)
{
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass0_limited(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass1_limited(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t compact_layout_pass2_limited(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t compact_layout_timed(int32_t, double, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t compact_layout_timed_limited(int32_t, double, int32_t, int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t compact_layout_timed_default(int32_t, int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t compact_layout_timed_default_limited(int32_t, int32_t, int32_t, int32_t)
{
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
int32_t set_geometry_check_level(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_dump_dat_file(int32_t)
{
    return QRV_WRONG_STATE;
}

int32_t set_results_option(int32_t)
{
    return QRV_WRONG_STATE;
}
