/*
 * Job set-up: the rotation angles at which each free-rotation shape fits the marker. A shape
 * placed at any angle must still fit across the marker width and, when the fabric repeats along
 * the marker (a type-5 repeat), within that repeat. Once per import a rotating-calipers sweep
 * over the convex hull of each such shape gives the allowed angle intervals, which the
 * placement of free-rotation shapes reads from the instance shape.
 *
 * Angles are tenths of a degree of counter-clockwise rotation, 0..3600; a range that passes 3600
 * is held as two pairs, one ending at 3600 and one starting at 0.
 */
#ifndef QRV_JOB_SETUP_H
#define QRV_JOB_SETUP_H

#include <stdint.h>

#include "geometry_core.h"
#include "interval_list.h"
#include "stencil_builder.h"

struct manager_t;
struct group_state_set_t;
typedef struct job_setup_t job_setup_t;
typedef struct piece_classes_t piece_classes_t;
typedef struct stencil_set_t stencil_set_t;

struct job_setup_t {
    int32_t length_value; /* the type-5 repeat, 0 for none */
    int32_t *edge_angle;  /* per hull edge (vertex i - 1 to i), 0..3599 */
    int32_t *edge_normal;
    int32_t *edge_angle_opposite;
    int32_t *edge_normal_opposite;
    int32_t edge_capacity;
    interval_list_t band;
    interval_list_t clip;
    interval_list_t clipped;
    interval_list_t width_ranges;
    interval_list_t length_ranges;
    polygon_t outline; /* the hull of the shape in hand */
    struct manager_t *manager;
    model_t *model;
    stencil_set_t *stencils;
    piece_classes_t *classes;
    struct group_state_set_t *group_states;
};

/* The links the engine's initialisation sets. */
void job_setup_link(job_setup_t *job, struct manager_t *manager, model_t *model,
                    stencil_set_t *stencils, piece_classes_t *classes,
                    struct group_state_set_t *group_states);

/* Per import: every free-rotation shape of the first instance of every master stencil that
 * needs ranges gets them, every other shape of those instances an empty list. Copies and later
 * instances are left as they are. 1, or 0 without the links. */
int job_setup_prepare(job_setup_t *job);

/* 1 when the shape must have its ranges computed (see the source for the rule). */
int job_shape_needs_ranges(const job_setup_t *job, const instance_shape_t *shape,
                           const instance_shape_state_t *state);

/* The ranges of one shape into its own range list (the old list is freed). */
void free_rotation_ranges(job_setup_t *job, instance_shape_t *shape);

/* The ranges of a clockwise convex hull for a marker width and a length repeat (0 for none):
 * *ranges receives a new array of [from, to] pairs (NULL when no angle fits) and *count their
 * number. */
void job_hull_ranges(job_setup_t *job, const polygon_t *hull, int32_t width, int32_t length,
                     int32_t **ranges, int32_t *count);

job_setup_t *job_setup_create(void);
void job_setup_free(job_setup_t *setup);

#endif
