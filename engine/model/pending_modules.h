/*
 * Engine modules whose bodies have not landed yet. Each exists as an empty record with its
 * create and free operations so the engine context is built and torn down in its final
 * order; the module's own file replaces its entry here when it lands.
 */
#ifndef QRV_PENDING_MODULES_H
#define QRV_PENDING_MODULES_H

#include <stdint.h>

struct manager_t;

typedef struct model_t model_t; /* model.h */
typedef struct stencil_set_t stencil_set_t;
typedef struct piece_classes_t piece_classes_t;
typedef struct piece_pair_cache_t piece_pair_cache_t;
typedef struct pair_cache_t pair_cache_t;
typedef struct job_setup_t job_setup_t;
typedef struct group_state_set_t group_state_set_t;
typedef struct subset_context_t subset_context_t;
typedef struct compaction_t compaction_t;
typedef struct pair_cluster_scratch_t pair_cluster_scratch_t;

stencil_set_t *stencil_set_create(void);
void stencil_set_free(stencil_set_t *set);

piece_classes_t *piece_classes_create(void);
void piece_classes_free(piece_classes_t *classes);

/* Shared caches take a lock around look-ups and stores; only with more than one thread. */
piece_pair_cache_t *piece_pair_cache_create(int shared);
void piece_pair_cache_free(piece_pair_cache_t *cache);

pair_cache_t *pair_cache_create(int shared);
/* Empties the cache, deletes its lock and frees it. */
void pair_cache_free(pair_cache_t *cache);

job_setup_t *job_setup_create(void);
void job_setup_free(job_setup_t *setup);

group_state_set_t *group_state_set_create(void);
void group_state_set_free(group_state_set_t *states);

pair_cluster_scratch_t *pair_cluster_scratch_create(void);
void pair_cluster_scratch_free(pair_cluster_scratch_t *scratch);

/* ---- what the nesting manager and the nesting thread call before the run modules land ---- */
#include "clib_pool.h"
#include "placement.h"

/* The per-thread placement context (placement_context.h). */
typedef struct placement_context_t placement_context_t;

/* A saved layout: its placements, and the placement states behind them (placement_context.h,
 * made by the first save). */
typedef struct solution_t {
    placement_list_t list;
    struct solution_states_t *states;
} solution_t;
/* Frees a solution's owned arrays and zero-fills it. */
void solution_free(solution_t *solution);

#include "layout_pool.h"

#include "run_modules.h"

/* Every stencil's current group back to its group: the import's, or the section a caller set
 * for its row. */
void stencil_set_reset_groups(stencil_set_t *set);

/* ---- what the run reporting and the post-nesting operations reach before their partners land
 * (records of run_reporting.h and post_nesting.h) ---- */
struct result_t;
struct placement_pose_t;
struct overlap_check_settings_t;
struct layout_mark_request_t;
struct compaction_request_t;
#include "layout_pass.h"
#include "class_stats.h"
#include "manager_solutions.h"
/* The group of the engine-side stencil record of an index; 0 for an index without one. */
int32_t stencil_record_group(const struct manager_t *manager, int32_t index);
/* A placement's row and pose as the caller sees them. 1, or 0 when the placement has none. */
int placement_pose_lookup(const struct manager_t *manager, const placement_t *placement,
                          struct placement_pose_t *pose);
/* The imported shape's origin less the reference point for an orientation entry, and its
 * inverse: a row's position back to the entry's reference point (64-bit, unchecked range).
 * 1, or 0 when the entry has no usable variant. */
struct orientation_entry_t;
int placement_entry_origin_offset(const struct manager_t *manager,
                                  const struct orientation_entry_t *entry, int64_t *dx,
                                  int64_t *dy);
int placement_origin_to_reference(const struct manager_t *manager,
                                  const struct orientation_entry_t *entry, int32_t x, int32_t y,
                                  int64_t *reference_x, int64_t *reference_y);
/* The placement step: place_candidates, one pass, non-zero when it completed a layout. */
#include "placement_step.h"

/* ---- what the shape-variant preparation reaches before its partners land ---- */
/* The stencil set's marking walks of a first preparation (fabric items, instance
 * constructions, turned instance shapes) and its rescan once the outlines exist. */
void stencil_set_mark_model_shapes(stencil_set_t *set, model_t *model);
void stencil_set_rescan_pieces(stencil_set_t *set, model_t *model);
/* The smallest piece area of the stencil set; 0 until it has pieces. */
int64_t stencil_set_smallest_piece_area(const stencil_set_t *set);
/* Rows of the piece-pair cache and its growth (1, or 0 out of memory). */
int32_t piece_pair_cache_row_count(const piece_pair_cache_t *cache);
int piece_pair_cache_resize(piece_pair_cache_t *cache, int32_t rows);
/* The model whose shape variants hold the piece-pair cache's rows. */
void piece_pair_cache_link(piece_pair_cache_t *cache, model_t *model);

#endif
