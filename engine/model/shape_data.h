/*
 * Derived data of the shape variants, computed by the preparation's data jobs on request of the
 * piece classes: the grown outline (kind 1), a further simplified outline (kind 2), the reach
 * area (kind 4) and the pair data (kind 8). A kind is not requested (ring count or area 0),
 * pending (-1) or present. A variant takes a kind from a sibling that has it (turned into its
 * own orientation) instead of computing it again.
 */
#ifndef QRV_SHAPE_DATA_H
#define QRV_SHAPE_DATA_H

#include <stdint.h>

#include "worker.h"

struct model_t;
struct shape_variant_t;

/* Words of the model tuning record that the data jobs and the classifier read. */
enum {
    TUNING_DATA_CONVEXIFY = 0,
    TUNING_DATA_FIXED_DISTANCE = 1,
    TUNING_DATA_COMPUTED_DISTANCE = 2,
    TUNING_DATA_SIMPLIFIED_SOURCE = 3,
    TUNING_DATA_SIMPLIFIED_MODE = 4,
    TUNING_DATA_GROWN_SOURCE = 5,
    TUNING_DATA_GROWN_MODE = 6,
    TUNING_DATA_CONCAVE = 7,
    TUNING_DATA_CONVEX = 8,
    TUNING_DATA_STEP = 9,
    TUNING_DATA_TARGET = 10,
    TUNING_DATA_REBUILD = 11,
    TUNING_CLASSIFIER_THRESHOLD = 19
};

/* Requests any of the kinds 1, 2 and 4 (bits) of variant v: copy jobs from siblings that have
 * them, compute jobs for the rest. Returns 1, or 0 when memory ran out while queuing. */
int model_request_shape_data(struct model_t *model, int32_t v, uint32_t kinds);

/* Requests the pair data of amounts (a, b) for variant v, and its grown outline when that is
 * neither present nor pending. Nothing for (0, 0) or a pair already listed. Returns as above. */
int shape_request_pair(struct model_t *model, int32_t v, int32_t a, int32_t b);

/* The growth distance of a variant, with the computer's tables, factor and limits. */
int32_t compute_growth_distance(const shape_data_computer_t *computer,
                                const struct shape_variant_t *variant);

/* The data jobs: compute the job's kind for its variant, or copy the computer's kind from the
 * sibling named by its source. */
void compute_shape_data(shape_data_computer_t *computer, const model_job_t *job);
void copy_shape_data(shape_data_computer_t *computer);

/* The decomposition job's last steps: hull pockets of a concave outline, and the edge classes
 * when the import asks for them. */
void shape_data_classify(struct shape_variant_t *variant, worker_t *worker);

#endif
