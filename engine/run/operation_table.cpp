/*
 * The operation table: slot n holds operation n, empty slots stay NULL.
 */
#include <string.h>

#include "operations.h"

/* Assigning each operation to its typed slot is the signature check: a function whose
 * parameters drift from the public header no longer compiles here. */
void operation_table_fill(qrv_interface_t *table)
{
    // Clearing has to come before the assignments, since it would wipe a slot set earlier. The
    // size follows the struct, so a slot added to qrv_interface_t starts as NULL until a line
    // below sets it. The order of the assignments themselves does not matter, because each one
    // names its slot.
    memset(table, 0, sizeof *table);
    table->get_interface_version = get_interface_version;
    table->init_engine = init_engine;
    table->deinit_engine = deinit_engine;
    // begin_import and end_import have the same type, so exchanging them here would still compile:
    // the signature check separates only operations whose parameter lists differ. For such pairs
    // the matching names on both sides are the thing to compare by eye.
    table->begin_import = begin_import;
    table->end_import = end_import;
    table->reserve_geometric_shapes = reserve_geometric_shapes;
    // The element type and the choice of one or two coordinate arrays give these six operations
    // six different signatures, so putting the float operation into the int slot is a compile
    // error.
    table->add_geometric_shape_int_arrays = add_geometric_shape_int_arrays;
    table->add_geometric_shape_float_arrays = add_geometric_shape_float_arrays;
    table->add_geometric_shape_double_arrays = add_geometric_shape_double_arrays;
    table->add_geometric_shape_int_points = add_geometric_shape_int_points;
    table->add_geometric_shape_float_points = add_geometric_shape_float_points;
    table->add_geometric_shape_double_points = add_geometric_shape_double_points;
    table->reserve_stencils = reserve_stencils;
    table->begin_stencil_import = begin_stencil_import;
    table->begin_instance_import = begin_instance_import;
    table->set_instance_groups = set_instance_groups;
    table->begin_instance_shape_import = begin_instance_shape_import;
    table->set_instance_shape_offset = set_instance_shape_offset;
    table->set_instance_shape_extra_offsets = set_instance_shape_extra_offsets;
    table->add_instance_shape_geometric_construction = add_instance_shape_geometric_construction;
    table->set_main_fabric = set_main_fabric;
    table->set_main_fabric_length = set_main_fabric_length;
    table->set_main_fabric_limits = set_main_fabric_limits;
    table->reserve_fabrics = reserve_fabrics;
    table->begin_fabric_import = begin_fabric_import;
    table->add_fabric_geometric_construction = add_fabric_geometric_construction;
    table->add_fabric_geometric_construction_simple = add_fabric_geometric_construction_simple;
    // Slots 27 to 31 lie between the fabric block, which ends at 26, and this one, which starts at
    // 32. Nothing assigns them, so a caller finds NULL there and must not call through it.
    table->reserve_groups = reserve_groups;
    table->add_rotation_group = add_rotation_group;
    table->add_rotation_step_group = add_rotation_step_group;
    table->add_first_flip_group = add_first_flip_group;
    table->add_second_flip_group = add_second_flip_group;
    table->add_matching_group = add_matching_group;
    table->add_section_group = add_section_group;
    table->begin_cluster_import = begin_cluster_import;
    table->add_cluster_member = add_cluster_member;
    table->set_overlap = set_overlap;
    table->set_buffer = set_buffer;
    // set_buffer and set_buffer_0 share one type, set_buffer_1 and set_buffer_2 another. The
    // compiler catches a mix-up across the two pairs but not within one.
    table->set_buffer_0 = set_buffer_0;
    table->set_buffer_1 = set_buffer_1;
    table->set_buffer_2 = set_buffer_2;
    table->set_import_options = set_import_options;
    table->set_tilt_attribute = set_tilt_attribute;
    table->set_free_rotation_angle = set_free_rotation_angle;
    table->set_angle_option = set_angle_option;
    table->check_import_state = check_import_state;
    // One function fills two slots, so a change to check_import_state changes slots 50 and 51
    // alike. Dropping this line would leave slot 51 NULL; nothing falls back to slot 50.
    table->check_import_state_51 = check_import_state;
    table->set_result_stencil_instance = set_result_stencil_instance;
    table->set_result_stencil_section = set_result_stencil_section;
    table->set_result_placement = set_result_placement;
    table->set_result_placement_fixed = set_result_placement_fixed;
    table->set_result_stencil_none = set_result_stencil_none;
    table->set_result_stencil_free = set_result_stencil_free;
    table->set_result_placement_unplaced = set_result_placement_unplaced;
    table->set_result_placement_unpositioned = set_result_placement_unpositioned;
    table->get_main_fabric_width = get_main_fabric_width;
    table->get_result_stencil_count = get_result_stencil_count;
    table->get_result_stencil = get_result_stencil;
    table->get_result_placement = get_result_placement;
    table->get_result_summary = get_result_summary;
    // The header gives the result block nineteen slots, 50 to 68, and sixteen of them are assigned
    // here; the other three stay NULL.
    table->get_result_placement_order = get_result_placement_order;
    table->check_layout_overlaps = check_layout_overlaps;
    table->check_layout_overlaps_ex = check_layout_overlaps_ex;
    table->mark_layout_overlaps = mark_layout_overlaps;
    table->start_draft_nesting = start_draft_nesting;
    table->start_draft_nesting_length_limited = start_draft_nesting_length_limited;
    table->start_nesting_timed = start_nesting_timed;
    table->start_nesting_timed_length_limited = start_nesting_timed_length_limited;
    table->stop_nesting = stop_nesting;
    // The three passes without a limit share their type with stop_nesting, and the three limited
    // ones share another, so a wrong pass number here would run a different pass without a compile
    // error.
    table->compact_layout_pass0 = compact_layout_pass0;
    table->compact_layout_pass1 = compact_layout_pass1;
    table->compact_layout_pass2 = compact_layout_pass2;
    table->compact_layout_pass0_limited = compact_layout_pass0_limited;
    table->compact_layout_pass1_limited = compact_layout_pass1_limited;
    table->compact_layout_pass2_limited = compact_layout_pass2_limited;
    table->compact_layout_timed = compact_layout_timed;
    table->compact_layout_timed_limited = compact_layout_timed_limited;
    table->compact_layout_timed_default = compact_layout_timed_default;
    table->compact_layout_timed_default_limited = compact_layout_timed_default_limited;
    table->optimise_piece_subset = optimise_piece_subset;
    table->get_piece_subset_status = get_piece_subset_status;
    table->clear_callbacks = clear_callbacks;
    table->set_callbacks = set_callbacks;
    table->get_thread_limit = get_thread_limit;
    table->get_max_thread_count = get_max_thread_count;
    table->get_thread_count = get_thread_count;
    table->set_thread_count = set_thread_count;
    table->set_timing_log = set_timing_log;
    table->set_call_log = set_call_log;
    // Slots 97 and 98, between the logs and this last block, are not assigned and stay NULL.
    table->set_geometry_check_level = set_geometry_check_level;
    table->set_dump_dat_file = set_dump_dat_file;
    table->get_error_text = get_error_text;
    table->set_results_option = set_results_option;
}
