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

subset_context_t *subset_context_create(struct manager_t *manager);
void subset_context_free(subset_context_t *subset);

compaction_t *compaction_create(struct manager_t *manager);
void compaction_free(compaction_t *compaction);

pair_cluster_scratch_t *pair_cluster_scratch_create(void);
void pair_cluster_scratch_free(pair_cluster_scratch_t *scratch);

#endif
