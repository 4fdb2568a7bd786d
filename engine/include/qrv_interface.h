/*
 * The public interface of the nesting engine: the one exported entry qrv_get_interface, the
 * table of 104 operations it hands out, the return codes and the nine callback words.
 *
 * A caller binds the library at run time, resolves qrv_get_interface, and accepts the engine
 * only when get_interface_version reports QRV_INTERFACE_VERSION and init_engine returns QRV_OK.
 * Everything else goes through the table: its layout (slot order, 104 pointer-sized slots, the
 * empty slots) is fixed, because callers address the operations by their place in it.
 *
 * Plain C, so that the engine (compiled as C++) and any host program can share this file.
 */
#ifndef QRV_INTERFACE_H
#define QRV_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QRV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QRV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__GNUC__)
#define QRV_EXPORT __attribute__((visibility("default")))
#else
#define QRV_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version get_interface_version reports; a caller refuses any other. */
#define QRV_INTERFACE_VERSION 74

#define QRV_SLOT_COUNT 104
#define QRV_CALLBACK_WORD_COUNT 9

/* Every operation of the table returns one of these as a signed 32-bit value. */
typedef enum qrv_return_code_t {
    QRV_OK = 0,
    /* Engine not initialised, no import open (or already closed), an import error latched,
     * or the object the operation works on does not exist. */
    QRV_WRONG_STATE = 1,
    QRV_OUT_OF_MEMORY = 2,
    QRV_INVALID_ARGUMENT = 3
} qrv_return_code_t;

/*
 * Callback words. Each word holds the address of a caller routine, or 0 for none. They were
 * 32-bit words on the platform the interface was designed for; here they are pointer-sized so
 * that a function address fits.
 */
typedef uintptr_t qrv_callback_word_t;

/* The shape of words 0, 1, 3, 4, 5, 7 and 8: a plain notification. */
typedef void (*qrv_notify_callback_fn)(void);
/* The shape of words 2 and 6: they receive the live best result, which the callee may read with
 * get_result_stencil, get_result_placement, get_result_summary and get_result_placement_order
 * while it runs. The handle is valid only during the call. */
typedef void (*qrv_result_callback_fn)(void *best_result);

/* The nine words in the order set_callbacks takes them. All are called on engine threads. */
typedef struct nesting_callbacks_t {
    qrv_callback_word_t run_started;         /* 0: a nesting mode begins its run */
    qrv_callback_word_t first_phase_started; /* 1: the first placement phase begins */
    qrv_callback_word_t partial_report;      /* 2: progress during the first phase (result) */
    qrv_callback_word_t first_phase_ended;   /* 3: the first placement phase has ended */
    qrv_callback_word_t improvement_started; /* 4: a search's improvement phase begins */
    qrv_callback_word_t improvement_ended;   /* 5: a search's improvement phase has ended */
    qrv_callback_word_t best_update;         /* 6: a better layout is in the live best result */
    qrv_callback_word_t run_ended;           /* 7: the run has ended, also after a failure */
    qrv_callback_word_t thread_ending;       /* 8: last word of the nesting thread */
} nesting_callbacks_t;

QRV_STATIC_ASSERT(sizeof(nesting_callbacks_t) ==
                      QRV_CALLBACK_WORD_COUNT * sizeof(qrv_callback_word_t),
                  "nesting_callbacks_t must be nine pointer-sized words");

/*
 * One type per operation. Lengths and positions are micrometres, angles degrees unless a name
 * says otherwise. Input arrays are only read; out pointers receive results.
 */

/* Slots 0-2: version, initialisation. */
typedef int32_t (*qrv_get_interface_version_fn)(int32_t *version);
typedef int32_t (*qrv_init_engine_fn)(void);
typedef int32_t (*qrv_deinit_engine_fn)(void);

/* Slots 3-4: import frame. */
typedef int32_t (*qrv_begin_import_fn)(void);
typedef int32_t (*qrv_end_import_fn)(void);

/* Slots 5-11: geometric shapes. kind: 0 closed contour, 1 open polyline, 2 point list. The
 * float and double forms truncate toward zero. The point forms take n (x, y) pairs. */
typedef int32_t (*qrv_reserve_geometric_shapes_fn)(int32_t n);
typedef int32_t (*qrv_add_geometric_shape_int_arrays_fn)(const int32_t *xs, const int32_t *ys,
                                                        int32_t n, int32_t kind,
                                                        int32_t *shape_id);
typedef int32_t (*qrv_add_geometric_shape_float_arrays_fn)(const float *xs, const float *ys,
                                                          int32_t n, int32_t kind,
                                                          int32_t *shape_id);
typedef int32_t (*qrv_add_geometric_shape_double_arrays_fn)(const double *xs, const double *ys,
                                                           int32_t n, int32_t kind,
                                                           int32_t *shape_id);
typedef int32_t (*qrv_add_geometric_shape_int_points_fn)(const int32_t *points, int32_t n,
                                                        int32_t kind, int32_t *shape_id);
typedef int32_t (*qrv_add_geometric_shape_float_points_fn)(const float *points, int32_t n,
                                                          int32_t kind, int32_t *shape_id);
typedef int32_t (*qrv_add_geometric_shape_double_points_fn)(const double *points, int32_t n,
                                                           int32_t kind, int32_t *shape_id);

/* Slots 12-19: stencils, instances, instance shapes and their constructions. The flag triples
 * of begin_instance_shape_import are arrays of three 0/1 ints. */
typedef int32_t (*qrv_reserve_stencils_fn)(int32_t n);
typedef int32_t (*qrv_begin_stencil_import_fn)(int32_t instance_count);
typedef int32_t (*qrv_begin_instance_import_fn)(int32_t instance_shape_count,
                                               float tilt_clockwise,
                                               float tilt_counter_clockwise);
typedef int32_t (*qrv_set_instance_groups_fn)(const int32_t *group_ids, int32_t n);
typedef int32_t (*qrv_begin_instance_shape_import_fn)(int32_t construction_count,
                                                     const int32_t *first_flags,
                                                     const int32_t *second_flags, double angle,
                                                     int32_t first_flip, int32_t second_flip);
typedef int32_t (*qrv_set_instance_shape_offset_fn)(int32_t x, int32_t y);
typedef int32_t (*qrv_set_instance_shape_extra_offsets_fn)(int32_t x1, int32_t y1, int32_t x2,
                                                          int32_t y2);
typedef int32_t (*qrv_add_instance_shape_geometric_construction_fn)(
    int32_t shape_id, int32_t dx, int32_t dy, double angle, int32_t first_flip,
    int32_t second_flip, int32_t grow_x, int32_t grow_y, int32_t offset_distance, double scale_x,
    double scale_y, double stretch_x, double stretch_y, int32_t leather_quality);

/* Slots 20-26: main fabric and fabrics. The two limits are unsigned: a negative value arrives as
 * a large one and is refused by the range check. */
typedef int32_t (*qrv_set_main_fabric_fn)(int32_t width);
typedef int32_t (*qrv_set_main_fabric_length_fn)(int32_t length);
typedef int32_t (*qrv_set_main_fabric_limits_fn)(uint32_t first_limit, uint32_t second_limit);
typedef int32_t (*qrv_reserve_fabrics_fn)(int32_t n);
typedef int32_t (*qrv_begin_fabric_import_fn)(int32_t type, int32_t construction_count,
                                             int32_t *fabric_id);
typedef int32_t (*qrv_add_fabric_geometric_construction_fn)(
    int32_t shape_id, int32_t dx, int32_t dy, double angle, int32_t first_flip,
    int32_t second_flip, int32_t grow_x, int32_t grow_y, int32_t offset_distance, double scale_x,
    double scale_y, double stretch_x, double stretch_y, int32_t x_repeat, int32_t y_repeat);
typedef int32_t (*qrv_add_fabric_geometric_construction_simple_fn)(int32_t shape_id, int32_t dx,
                                                                  int32_t dy, int32_t x_repeat,
                                                                  int32_t y_repeat);

/* Slots 32-40: groups and clusters. mode: 0 plain group, 1 shared group. */
typedef int32_t (*qrv_reserve_groups_fn)(int32_t n);
typedef int32_t (*qrv_add_rotation_group_fn)(int32_t mode, int32_t code, int32_t *group_id);
typedef int32_t (*qrv_add_rotation_step_group_fn)(int32_t mode, double step, double range,
                                                 int32_t *group_id);
typedef int32_t (*qrv_add_first_flip_group_fn)(int32_t mode, int32_t value, int32_t *group_id);
typedef int32_t (*qrv_add_second_flip_group_fn)(int32_t mode, int32_t value, int32_t *group_id);
typedef int32_t (*qrv_add_matching_group_fn)(int32_t mode, int32_t fabric_index,
                                            int32_t *group_id);
typedef int32_t (*qrv_add_section_group_fn)(int32_t mode, const int32_t *section_ids, int32_t n,
                                           int32_t *group_id);
typedef int32_t (*qrv_begin_cluster_import_fn)(int32_t member_count);
typedef int32_t (*qrv_add_cluster_member_fn)(int32_t stencil_index, int32_t instance_index,
                                            int32_t instance_shape_index, int32_t x, int32_t y,
                                            double first_angle, double second_angle,
                                            int32_t flip_a, int32_t flip_b);

/* Slots 41-49: overlap, buffer and import options. */
typedef int32_t (*qrv_set_overlap_fn)(int32_t value);
typedef int32_t (*qrv_set_buffer_fn)(int32_t value, int32_t mode);
typedef int32_t (*qrv_set_buffer_0_fn)(int32_t value, int32_t mode);
typedef int32_t (*qrv_set_buffer_1_fn)(int32_t value);
typedef int32_t (*qrv_set_buffer_2_fn)(int32_t value);
typedef int32_t (*qrv_set_import_options_fn)(int32_t a, int32_t b, int32_t c);
typedef int32_t (*qrv_set_tilt_attribute_fn)(int32_t attribute);
typedef int32_t (*qrv_set_free_rotation_angle_fn)(int32_t level);
typedef int32_t (*qrv_set_angle_option_fn)(int32_t mode, double first_angle,
                                          double second_angle);

/* Slots 50-68: the result record. A result handle is NULL, the handle a callback received (the
 * live best result), or, for the engine itself, its result record. */
typedef int32_t (*qrv_check_import_state_fn)(void);
typedef int32_t (*qrv_set_result_stencil_instance_fn)(int32_t row, int32_t instance);
typedef int32_t (*qrv_set_result_stencil_section_fn)(int32_t row, int32_t value);
typedef int32_t (*qrv_set_result_placement_fn)(int32_t row, int32_t column, int32_t placed,
                                              int32_t fixed, int32_t x, int32_t y, double angle,
                                              double extra_angle, int32_t flip_a, int32_t flip_b,
                                              int32_t pinned, int32_t unmarked);
typedef int32_t (*qrv_set_result_placement_fixed_fn)(int32_t row, int32_t column, int32_t fixed);
typedef int32_t (*qrv_set_result_stencil_none_fn)(int32_t row);
typedef int32_t (*qrv_set_result_stencil_free_fn)(int32_t row);
typedef int32_t (*qrv_set_result_placement_unplaced_fn)(int32_t row, int32_t column);
typedef int32_t (*qrv_set_result_placement_unpositioned_fn)(int32_t row, int32_t column);
typedef int32_t (*qrv_get_main_fabric_width_fn)(int32_t *width);
typedef int32_t (*qrv_get_result_stencil_count_fn)(int32_t *count);
typedef int32_t (*qrv_get_result_stencil_fn)(const void *result, int32_t row, int32_t *instance,
                                            int32_t *count);
typedef int32_t (*qrv_get_result_placement_fn)(const void *result, int32_t row, int32_t column,
                                              int32_t *placed, int32_t *fixed, int32_t *x,
                                              int32_t *y, double *angle, double *extra_angle,
                                              int32_t *flip_a, int32_t *flip_b, int32_t *pinned,
                                              int32_t *unmarked);
typedef int32_t (*qrv_get_result_summary_fn)(const void *result, int32_t *pieces_to_place,
                                            int32_t *pieces_placed, int32_t *length,
                                            double *efficiency);
/* The order array stays owned by the engine. The live best result's array is valid only inside
 * callback words 2 and 6: the run or operation that called them may move it afterwards. */
typedef int32_t (*qrv_get_result_placement_order_fn)(const void *result, const int32_t **order,
                                                    int32_t *count);

/* Slots 69-71: overlap check and marking of a caller's layout. */
typedef int32_t (*qrv_check_layout_overlaps_fn)(int32_t a, int32_t b, int32_t distance, int32_t c,
                                               int32_t d, int32_t e, int32_t f);
typedef int32_t (*qrv_check_layout_overlaps_ex_fn)(int32_t reference_x, int32_t reference_y,
                                                  int32_t g, int32_t d, int32_t distance,
                                                  int32_t c, int32_t e, int32_t f);
typedef int32_t (*qrv_mark_layout_overlaps_fn)(int32_t value);

/* Slots 72-76: nesting runs. They return at once; the run reports through the callbacks. */
typedef int32_t (*qrv_start_draft_nesting_fn)(int32_t run_mode);
typedef int32_t (*qrv_start_draft_nesting_length_limited_fn)(int32_t run_mode,
                                                            int32_t length_limit,
                                                            int32_t length_option);
typedef int32_t (*qrv_start_nesting_timed_fn)(int32_t run_mode, double seconds);
typedef int32_t (*qrv_start_nesting_timed_length_limited_fn)(int32_t run_mode, double seconds,
                                                            int32_t length_limit,
                                                            int32_t length_option);
typedef int32_t (*qrv_stop_nesting_fn)(void);

/* Slots 77-88: compaction and piece subsets, synchronous on the caller's thread. The time limit
 * of the timed compactions is whole seconds. */
typedef int32_t (*qrv_compact_layout_pass0_fn)(void);
typedef int32_t (*qrv_compact_layout_pass1_fn)(void);
typedef int32_t (*qrv_compact_layout_pass2_fn)(void);
typedef int32_t (*qrv_compact_layout_pass0_limited_fn)(int32_t length, int32_t option);
typedef int32_t (*qrv_compact_layout_pass1_limited_fn)(int32_t length, int32_t option);
typedef int32_t (*qrv_compact_layout_pass2_limited_fn)(int32_t length, int32_t option);
typedef int32_t (*qrv_compact_layout_timed_fn)(int32_t timed, double value, int32_t seconds);
typedef int32_t (*qrv_compact_layout_timed_limited_fn)(int32_t timed, double value,
                                                      int32_t seconds, int32_t length,
                                                      int32_t option);
typedef int32_t (*qrv_compact_layout_timed_default_fn)(int32_t timed, int32_t seconds);
typedef int32_t (*qrv_compact_layout_timed_default_limited_fn)(int32_t timed, int32_t seconds,
                                                              int32_t length, int32_t option);
typedef int32_t (*qrv_optimise_piece_subset_fn)(const int32_t *template_rows,
                                               const int32_t *template_instances,
                                               const int32_t *target_rows,
                                               const int32_t *target_instances, int32_t n,
                                               int32_t keep_x, int32_t keep_y, int32_t mirror_x,
                                               int32_t mirror_y);
typedef int32_t (*qrv_get_piece_subset_status_fn)(int32_t *status);

/* Slots 89-96: callbacks, threads and logs. */
typedef int32_t (*qrv_clear_callbacks_fn)(void);
typedef int32_t (*qrv_set_callbacks_fn)(qrv_callback_word_t word0, qrv_callback_word_t word1,
                                       qrv_callback_word_t word2, qrv_callback_word_t word3,
                                       qrv_callback_word_t word4, qrv_callback_word_t word5,
                                       qrv_callback_word_t word6, qrv_callback_word_t word7,
                                       qrv_callback_word_t word8);
typedef int32_t (*qrv_get_thread_limit_fn)(int32_t *limit);
typedef int32_t (*qrv_get_max_thread_count_fn)(int32_t *count);
typedef int32_t (*qrv_get_thread_count_fn)(int32_t *count);
typedef int32_t (*qrv_set_thread_count_fn)(int32_t count);
typedef int32_t (*qrv_set_timing_log_fn)(int32_t on);
typedef int32_t (*qrv_set_call_log_fn)(int32_t on);

/* Slots 99-102: checks, dumps, error text and results option. get_error_text with a NULL text
 * writes the text's length (without the terminating zero) into *size. */
typedef int32_t (*qrv_set_geometry_check_level_fn)(int32_t level);
typedef int32_t (*qrv_set_dump_dat_file_fn)(int32_t on);
typedef int32_t (*qrv_get_error_text_fn)(char *text, int32_t *size);
typedef int32_t (*qrv_set_results_option_fn)(int32_t value);

/* The operation table: slot n holds operation n; empty slots are NULL. */
typedef struct qrv_interface_t {
    qrv_get_interface_version_fn get_interface_version; /* 0 */
    qrv_init_engine_fn init_engine;
    qrv_deinit_engine_fn deinit_engine;
    qrv_begin_import_fn begin_import; /* 3 */
    qrv_end_import_fn end_import;
    qrv_reserve_geometric_shapes_fn reserve_geometric_shapes; /* 5 */
    qrv_add_geometric_shape_int_arrays_fn add_geometric_shape_int_arrays;
    qrv_add_geometric_shape_float_arrays_fn add_geometric_shape_float_arrays;
    qrv_add_geometric_shape_double_arrays_fn add_geometric_shape_double_arrays;
    qrv_add_geometric_shape_int_points_fn add_geometric_shape_int_points;
    qrv_add_geometric_shape_float_points_fn add_geometric_shape_float_points;
    qrv_add_geometric_shape_double_points_fn add_geometric_shape_double_points;
    qrv_reserve_stencils_fn reserve_stencils; /* 12 */
    qrv_begin_stencil_import_fn begin_stencil_import;
    qrv_begin_instance_import_fn begin_instance_import;
    qrv_set_instance_groups_fn set_instance_groups;
    qrv_begin_instance_shape_import_fn begin_instance_shape_import;
    qrv_set_instance_shape_offset_fn set_instance_shape_offset;
    qrv_set_instance_shape_extra_offsets_fn set_instance_shape_extra_offsets;
    qrv_add_instance_shape_geometric_construction_fn add_instance_shape_geometric_construction;
    qrv_set_main_fabric_fn set_main_fabric; /* 20 */
    qrv_set_main_fabric_length_fn set_main_fabric_length;
    qrv_set_main_fabric_limits_fn set_main_fabric_limits;
    qrv_reserve_fabrics_fn reserve_fabrics;
    qrv_begin_fabric_import_fn begin_fabric_import;
    qrv_add_fabric_geometric_construction_fn add_fabric_geometric_construction;
    qrv_add_fabric_geometric_construction_simple_fn add_fabric_geometric_construction_simple;
    void *reserved_27;
    void *reserved_28;
    void *reserved_29;
    void *reserved_30;
    void *reserved_31;
    qrv_reserve_groups_fn reserve_groups; /* 32 */
    qrv_add_rotation_group_fn add_rotation_group;
    qrv_add_rotation_step_group_fn add_rotation_step_group;
    qrv_add_first_flip_group_fn add_first_flip_group;
    qrv_add_second_flip_group_fn add_second_flip_group;
    qrv_add_matching_group_fn add_matching_group;
    qrv_add_section_group_fn add_section_group;
    qrv_begin_cluster_import_fn begin_cluster_import;
    qrv_add_cluster_member_fn add_cluster_member;
    qrv_set_overlap_fn set_overlap; /* 41 */
    qrv_set_buffer_fn set_buffer;
    qrv_set_buffer_0_fn set_buffer_0;
    qrv_set_buffer_1_fn set_buffer_1;
    qrv_set_buffer_2_fn set_buffer_2;
    qrv_set_import_options_fn set_import_options;
    qrv_set_tilt_attribute_fn set_tilt_attribute;
    qrv_set_free_rotation_angle_fn set_free_rotation_angle;
    qrv_set_angle_option_fn set_angle_option;
    /* Both slots hold the same operation; the call log names it by slot 50. */
    qrv_check_import_state_fn check_import_state; /* 50 */
    qrv_check_import_state_fn check_import_state_51;
    void *reserved_52;
    qrv_set_result_stencil_instance_fn set_result_stencil_instance; /* 53 */
    qrv_set_result_stencil_section_fn set_result_stencil_section;
    qrv_set_result_placement_fn set_result_placement;
    qrv_set_result_placement_fixed_fn set_result_placement_fixed;
    void *reserved_57;
    qrv_set_result_stencil_none_fn set_result_stencil_none; /* 58 */
    qrv_set_result_stencil_free_fn set_result_stencil_free;
    qrv_set_result_placement_unplaced_fn set_result_placement_unplaced;
    qrv_set_result_placement_unpositioned_fn set_result_placement_unpositioned;
    qrv_get_main_fabric_width_fn get_main_fabric_width;
    qrv_get_result_stencil_count_fn get_result_stencil_count;
    qrv_get_result_stencil_fn get_result_stencil;
    qrv_get_result_placement_fn get_result_placement;
    void *reserved_66;
    qrv_get_result_summary_fn get_result_summary; /* 67 */
    qrv_get_result_placement_order_fn get_result_placement_order;
    qrv_check_layout_overlaps_fn check_layout_overlaps; /* 69 */
    qrv_check_layout_overlaps_ex_fn check_layout_overlaps_ex;
    qrv_mark_layout_overlaps_fn mark_layout_overlaps;
    qrv_start_draft_nesting_fn start_draft_nesting; /* 72 */
    qrv_start_draft_nesting_length_limited_fn start_draft_nesting_length_limited;
    qrv_start_nesting_timed_fn start_nesting_timed;
    qrv_start_nesting_timed_length_limited_fn start_nesting_timed_length_limited;
    qrv_stop_nesting_fn stop_nesting;
    qrv_compact_layout_pass0_fn compact_layout_pass0; /* 77 */
    qrv_compact_layout_pass1_fn compact_layout_pass1;
    qrv_compact_layout_pass2_fn compact_layout_pass2;
    qrv_compact_layout_pass0_limited_fn compact_layout_pass0_limited;
    qrv_compact_layout_pass1_limited_fn compact_layout_pass1_limited;
    qrv_compact_layout_pass2_limited_fn compact_layout_pass2_limited;
    qrv_compact_layout_timed_fn compact_layout_timed;
    qrv_compact_layout_timed_limited_fn compact_layout_timed_limited;
    qrv_compact_layout_timed_default_fn compact_layout_timed_default;
    qrv_compact_layout_timed_default_limited_fn compact_layout_timed_default_limited;
    qrv_optimise_piece_subset_fn optimise_piece_subset;
    qrv_get_piece_subset_status_fn get_piece_subset_status;
    qrv_clear_callbacks_fn clear_callbacks; /* 89 */
    qrv_set_callbacks_fn set_callbacks;
    qrv_get_thread_limit_fn get_thread_limit;
    qrv_get_max_thread_count_fn get_max_thread_count;
    qrv_get_thread_count_fn get_thread_count;
    qrv_set_thread_count_fn set_thread_count;
    qrv_set_timing_log_fn set_timing_log;
    qrv_set_call_log_fn set_call_log;
    void *reserved_97;
    void *reserved_98;
    qrv_set_geometry_check_level_fn set_geometry_check_level; /* 99 */
    qrv_set_dump_dat_file_fn set_dump_dat_file;
    qrv_get_error_text_fn get_error_text;
    qrv_set_results_option_fn set_results_option;
    void *reserved_103;
} qrv_interface_t;

#define QRV_SLOT_OFFSET(slot) ((size_t)(slot) * sizeof(void *))

QRV_STATIC_ASSERT(sizeof(qrv_interface_t) == QRV_SLOT_COUNT * sizeof(void *),
                  "qrv_interface_t must be 104 pointer-sized slots");
QRV_STATIC_ASSERT(offsetof(qrv_interface_t, get_interface_version) == QRV_SLOT_OFFSET(0),
                  "slot 0");
QRV_STATIC_ASSERT(offsetof(qrv_interface_t, reserve_groups) == QRV_SLOT_OFFSET(32), "slot 32");
QRV_STATIC_ASSERT(offsetof(qrv_interface_t, check_import_state) == QRV_SLOT_OFFSET(50),
                  "slot 50");
QRV_STATIC_ASSERT(offsetof(qrv_interface_t, check_import_state_51) == QRV_SLOT_OFFSET(51),
                  "slot 51");
QRV_STATIC_ASSERT(offsetof(qrv_interface_t, get_result_summary) == QRV_SLOT_OFFSET(67),
                  "slot 67");
QRV_STATIC_ASSERT(offsetof(qrv_interface_t, compact_layout_pass0) == QRV_SLOT_OFFSET(77),
                  "slot 77");
QRV_STATIC_ASSERT(offsetof(qrv_interface_t, clear_callbacks) == QRV_SLOT_OFFSET(89), "slot 89");
QRV_STATIC_ASSERT(offsetof(qrv_interface_t, set_geometry_check_level) == QRV_SLOT_OFFSET(99),
                  "slot 99");
QRV_STATIC_ASSERT(offsetof(qrv_interface_t, get_error_text) == QRV_SLOT_OFFSET(101), "slot 101");
QRV_STATIC_ASSERT(offsetof(qrv_interface_t, reserved_103) == QRV_SLOT_OFFSET(103), "slot 103");

/* The library's only export. Returns the same table on every call, before and after
 * initialisation; never fails. */
QRV_EXPORT const qrv_interface_t *qrv_get_interface(void);

/* The type a caller resolves the export to. */
typedef const qrv_interface_t *(*qrv_get_interface_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
