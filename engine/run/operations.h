/*
 * The operations of the engine's table, by their plain names. Each has exactly the type of its
 * slot in qrv_interface_t; operation_table_fill puts them in place and the compiler checks every
 * signature there.
 */
#ifndef QRV_OPERATIONS_H
#define QRV_OPERATIONS_H

#include <stdint.h>

#include "qrv_interface.h"

/* Slots 0-2: Version, initialisation (engine_entry.cpp). */
int32_t get_interface_version(int32_t *version);
/* post_import_check tests the engine's initialised flag first, so a start made on an engine that
   is not initialised returns QRV_WRONG_STATE before it touches the result record. */
int32_t init_engine(void);
int32_t deinit_engine(void);

/* Slots 3-4: Import frame. */
int32_t begin_import(void);
/* A run needs the import closed and no error latched; post_import_check tests both. The contexts
   and pools that the nesting thread works with are built per import, after a successful end. */
int32_t end_import(void);

/* Slots 5-11: Geometric shapes. */
int32_t reserve_geometric_shapes(int32_t n);
/* One n serves both coordinate arrays, so xs and ys must be of equal length. The id of the shape
   comes back through shape_id, because the return value is the status. */
int32_t add_geometric_shape_int_arrays(const int32_t *xs, const int32_t *ys, int32_t n,
                                       int32_t kind, int32_t *shape_id);
int32_t add_geometric_shape_float_arrays(const float *xs, const float *ys, int32_t n, int32_t kind,
                                         int32_t *shape_id);
int32_t add_geometric_shape_double_arrays(const double *xs, const double *ys, int32_t n,
                                          int32_t kind, int32_t *shape_id);
int32_t add_geometric_shape_int_points(const int32_t *points, int32_t n, int32_t kind,
                                       int32_t *shape_id);
int32_t add_geometric_shape_float_points(const float *points, int32_t n, int32_t kind,
                                         int32_t *shape_id);
int32_t add_geometric_shape_double_points(const double *points, int32_t n, int32_t kind,
                                          int32_t *shape_id);

/* Slots 12-19: Stencils, instances, instance shapes and constructions. */
int32_t reserve_stencils(int32_t n);
/* The import is a hierarchy announced from the top: a stencil gives its number of instances, an
   instance its number of shapes, a shape its number of constructions. The calls below carry no
   index of their owner, so the order of the calls alone says what each belongs to. */
int32_t begin_stencil_import(int32_t instance_count);
/* The two tilts are float while the angles of the other operations are double; a double passed
   here is rounded to float precision. */
int32_t begin_instance_import(int32_t instance_shape_count, float tilt_clockwise,
                              float tilt_counter_clockwise);
/* The ids are those the add_..._group operations hand out through group_id, so a group has to be
   added before an instance can name it. */
int32_t set_instance_groups(const int32_t *group_ids, int32_t n);
int32_t begin_instance_shape_import(int32_t construction_count, const int32_t *first_flags,
                                    const int32_t *second_flags, double angle, int32_t first_flip,
                                    int32_t second_flip);
int32_t set_instance_shape_offset(int32_t x, int32_t y);
int32_t set_instance_shape_extra_offsets(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
int32_t add_instance_shape_geometric_construction(int32_t shape_id, int32_t dx, int32_t dy,
                                                  double angle, int32_t first_flip,
                                                  int32_t second_flip, int32_t grow_x,
                                                  int32_t grow_y, int32_t offset_distance,
                                                  double scale_x, double scale_y, double stretch_x,
                                                  double stretch_y, int32_t leather_quality);

/* Slots 20-26: Main fabric and fabrics. */
int32_t set_main_fabric(int32_t width);
int32_t set_main_fabric_length(int32_t length);
/* Both limits are unsigned: a caller passing -1 hands over 4294967295, not a negative value. */
int32_t set_main_fabric_limits(uint32_t first_limit, uint32_t second_limit);
int32_t reserve_fabrics(int32_t n);
int32_t begin_fabric_import(int32_t type, int32_t construction_count, int32_t *fabric_id);
/* Takes the same parameters as the instance shape's construction up to stretch_y, then two repeats
   in place of the leather quality. It has no fabric id, although begin_fabric_import hands one
   out, so it too depends on the order of the calls. */
int32_t add_fabric_geometric_construction(int32_t shape_id, int32_t dx, int32_t dy, double angle,
                                          int32_t first_flip, int32_t second_flip, int32_t grow_x,
                                          int32_t grow_y, int32_t offset_distance, double scale_x,
                                          double scale_y, double stretch_x, double stretch_y,
                                          int32_t x_repeat, int32_t y_repeat);
int32_t add_fabric_geometric_construction_simple(int32_t shape_id, int32_t dx, int32_t dy,
                                                 int32_t x_repeat, int32_t y_repeat);

/* Slots 32-40: Groups and clusters. */
int32_t reserve_groups(int32_t n);
int32_t add_rotation_group(int32_t mode, int32_t code, int32_t *group_id);
int32_t add_rotation_step_group(int32_t mode, double step, double range, int32_t *group_id);
int32_t add_first_flip_group(int32_t mode, int32_t value, int32_t *group_id);
int32_t add_second_flip_group(int32_t mode, int32_t value, int32_t *group_id);
int32_t add_matching_group(int32_t mode, int32_t fabric_index, int32_t *group_id);
int32_t add_section_group(int32_t mode, const int32_t *section_ids, int32_t n, int32_t *group_id);
int32_t begin_cluster_import(int32_t member_count);
/* Unlike the calls of the stencil import, a member names its piece outright by stencil, instance
   and instance shape index. The cluster it joins is not named and follows from the preceding
   begin_cluster_import. */
int32_t add_cluster_member(int32_t stencil_index, int32_t instance_index,
                           int32_t instance_shape_index, int32_t x, int32_t y, double first_angle,
                           double second_angle, int32_t flip_a, int32_t flip_b);

/* Slots 41-49: Overlap, buffer and import options. */
int32_t set_overlap(int32_t value);
int32_t set_buffer(int32_t value, int32_t mode);
int32_t set_buffer_0(int32_t value, int32_t mode);
int32_t set_buffer_1(int32_t value);
int32_t set_buffer_2(int32_t value);
int32_t set_import_options(int32_t a, int32_t b, int32_t c);
int32_t set_tilt_attribute(int32_t attribute);
int32_t set_free_rotation_angle(int32_t level);
int32_t set_angle_option(int32_t mode, double first_angle, double second_angle);

/* Slots 50-68: Result record (check_import_state serves slots 50 and 51). */
int32_t check_import_state(void);
int32_t set_result_stencil_instance(int32_t row, int32_t instance);
int32_t set_result_stencil_section(int32_t row, int32_t value);
/* The values from placed to unmarked stand in the same order as the outputs of
   get_result_placement. Most are int32_t, so two exchanged arguments compile; keep both lists in
   step when one changes. */
int32_t set_result_placement(int32_t row, int32_t column, int32_t placed, int32_t fixed, int32_t x,
                             int32_t y, double angle, double extra_angle, int32_t flip_a,
                             int32_t flip_b, int32_t pinned, int32_t unmarked);
int32_t set_result_placement_fixed(int32_t row, int32_t column, int32_t fixed);
int32_t set_result_stencil_none(int32_t row);
int32_t set_result_stencil_free(int32_t row);
int32_t set_result_placement_unplaced(int32_t row, int32_t column);
int32_t set_result_placement_unpositioned(int32_t row, int32_t column);
int32_t get_main_fabric_width(int32_t *width);
int32_t get_result_stencil_count(int32_t *count);
int32_t get_result_stencil(const void *result, int32_t row, int32_t *instance, int32_t *count);
int32_t get_result_placement(const void *result, int32_t row, int32_t column, int32_t *placed,
                             int32_t *fixed, int32_t *x, int32_t *y, double *angle,
                             double *extra_angle, int32_t *flip_a, int32_t *flip_b, int32_t *pinned,
                             int32_t *unmarked);
int32_t get_result_summary(const void *result, int32_t *pieces_to_place, int32_t *pieces_placed,
                           int32_t *length, double *efficiency);
/* Hands back a pointer to read-only numbers together with their count, where the other result
   getters write plain values into the caller's variables. */
int32_t get_result_placement_order(const void *result, const int32_t **order, int32_t *count);

/* Slots 69-71: Overlap check and marking. */
int32_t check_layout_overlaps(int32_t a, int32_t b, int32_t distance, int32_t c, int32_t d,
                              int32_t e, int32_t f);
/* The parameters are not those of check_layout_overlaps with one added: here d comes before
   distance and c, there it comes after them. All are int32_t, so arguments forwarded by position
   would compile and land in the wrong places. */
int32_t check_layout_overlaps_ex(int32_t reference_x, int32_t reference_y, int32_t g, int32_t d,
                                 int32_t distance, int32_t c, int32_t e, int32_t f);
int32_t mark_layout_overlaps(int32_t value);

/* Slots 72-76: Nesting runs. */
int32_t start_draft_nesting(int32_t run_mode);
/* The limit sends the run to the length-limited mode instead of the complete engine that a plain
   draft uses. If the marker parameters hold a non-zero length, length_limit_run does the work;
   otherwise the group-wise search is tried first, and the plain search takes over when it
   declines. */
int32_t start_draft_nesting_length_limited(int32_t run_mode, int32_t length_limit,
                                           int32_t length_option);
/* With draft left at 0 the run improves its layouts through the plain search. A positive time also
   starts a watch: 2.5 seconds puts its deadline 2500 ms after the run's start. The watch only
   reports that the limit has passed, it does not end the run; zero or a negative time starts none. */
int32_t start_nesting_timed(int32_t run_mode, double seconds);
/* Takes the same length-limited mode as the limited draft, since the limit is tested before the
   improve flag. The seconds still start the watch, because this is not a draft. */
int32_t start_nesting_timed_length_limited(int32_t run_mode, double seconds, int32_t length_limit,
                                           int32_t length_option);
/* Returning QRV_OK means the stop was requested, not that the run has ended; the caller learns of
   the end through callback word 8. After a good import it also returns QRV_OK with no run going
   on, and the next start clears the compaction stop again. */
int32_t stop_nesting(void);

/* Slots 77-88: Compaction and piece subsets. */
int32_t compact_layout_pass0(void);
int32_t compact_layout_pass1(void);
int32_t compact_layout_pass2(void);
int32_t compact_layout_pass0_limited(int32_t length, int32_t option);
int32_t compact_layout_pass1_limited(int32_t length, int32_t option);
int32_t compact_layout_pass2_limited(int32_t length, int32_t option);
/* The seconds are a whole number here, unlike the double of start_nesting_timed: 2.5 passed by a
   caller arrives as 2. */
int32_t compact_layout_timed(int32_t timed, double value, int32_t seconds);
int32_t compact_layout_timed_limited(int32_t timed, double value, int32_t seconds, int32_t length,
                                     int32_t option);
int32_t compact_layout_timed_default(int32_t timed, int32_t seconds);
int32_t compact_layout_timed_default_limited(int32_t timed, int32_t seconds, int32_t length,
                                             int32_t option);
/* The four arrays are parallel and share n: entry i pairs one template row and instance with one
   target row and instance. */
int32_t optimise_piece_subset(const int32_t *template_rows, const int32_t *template_instances,
                              const int32_t *target_rows, const int32_t *target_instances,
                              int32_t n, int32_t keep_x, int32_t keep_y, int32_t mirror_x,
                              int32_t mirror_y);
int32_t get_piece_subset_status(int32_t *status);

/* Slots 89-96: Callbacks, threads and logs (engine_entry.cpp). */
int32_t clear_callbacks(void);
/* The words are cast to function pointers only when they are called, so the compiler cannot check
   a callback's parameters; word 8 must take none. A zero word is skipped. Word 8 runs on the
   nesting thread, where manager_run_busy still holds, so a start made from inside it is refused;
   the next start has to come from another thread. */
int32_t set_callbacks(qrv_callback_word_t word0, qrv_callback_word_t word1,
                      qrv_callback_word_t word2, qrv_callback_word_t word3,
                      qrv_callback_word_t word4, qrv_callback_word_t word5,
                      qrv_callback_word_t word6, qrv_callback_word_t word7,
                      qrv_callback_word_t word8);
int32_t get_thread_limit(int32_t *limit);
int32_t get_max_thread_count(int32_t *count);
int32_t get_thread_count(int32_t *count);
int32_t set_thread_count(int32_t count);
int32_t set_timing_log(int32_t on);
/* The starts and stop_nesting log their name and arguments before any check, so a refused call
   shows up in the log as well. */
int32_t set_call_log(int32_t on);

/* Slots 99-102: Geometry check level, debug dump, error text, results option. */
int32_t set_geometry_check_level(int32_t level);
int32_t set_dump_dat_file(int32_t on);
int32_t get_error_text(char *text, int32_t *size);
int32_t set_results_option(int32_t value);

/* Zero-fills the table and sets every slot that holds an operation. Called once, when the
 * library is loaded; the table is not changed afterwards. */
void operation_table_fill(qrv_interface_t *table);

#endif
