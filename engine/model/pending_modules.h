/*
 * Engine modules that once stood here as empty records until their bodies landed. Every one has
 * landed and declares its create and free operations in its own header; this header gathers
 * those headers for the run-layer files (and the preparation files) that still include it.
 */
#ifndef QRV_PENDING_MODULES_H
#define QRV_PENDING_MODULES_H

#include <stdint.h>

#include "clib_pool.h"
#include "class_stats.h"
#include "group_states.h"
#include "job_setup.h"
#include "layout_pass.h"
#include "layout_pool.h"
#include "manager_solutions.h"
#include "pair_caches.h"
#include "pair_clusters.h"
#include "piece_classes.h"
#include "placement.h"
#include "placement_step.h"
#include "run_modules.h"
#include "stencil_set.h"

typedef struct model_t model_t; /* model.h */
typedef struct subset_context_t subset_context_t;
typedef struct compaction_t compaction_t;
typedef struct placement_context_t placement_context_t;

#endif
