/*
 * The edge-direction classifier: merges the nearly collinear edges of a variant's outline into
 * table edges, sorts them by direction and flags those that carry a long edge of the piece's own
 * contour. Two pieces can lie flush along a pair of opposite table edges; the pair contacts look
 * such pairs up by direction.
 */
#ifndef QRV_EDGE_CLASSIFIER_H
#define QRV_EDGE_CLASSIFIER_H

#include <stdint.h>

#include "geometry_core.h"
#include "pair_contacts.h"

/* Micrometres: a reflex vertex this close to its neighbours' chord, a merged vertex this close
 * to its neighbours' line, a contour vertex this close to a chord it follows. */
#define EDGE_CLASS_CHORD_DISTANCE 18
#define EDGE_CLASS_MERGE_DISTANCE 25
#define EDGE_CLASS_FOLLOW_DISTANCE 3
/* The sine of half a degree. */
#define EDGE_CLASS_MERGE_SINE 0.008726535498373935

/* The record itself (edge_class_record_t, also called edge_angle_table_t) is the pair
 * contacts'. */

/* What the classifier reads. */
typedef struct edge_classifier_input_t {
    const polygon_t *outline;     /* the variant's outline, clockwise */
    const polygon_t *contour;     /* its contour record's outline */
    const index_list_t *reflex;   /* reflex vertices of the outline */
    const index_list_t *hull;     /* hull vertex indices, ascending */
    int32_t threshold;            /* t: long edges are at least t long */
} edge_classifier_input_t;

/* Builds a new record (the old one is released by the caller). NULL when memory ran out or the
 * outline has fewer than three points or more than INDEX_LIST_MAX_POINTS. */
edge_class_record_t *classify_edges(const edge_classifier_input_t *input);

void edge_class_record_release(edge_class_record_t *record);

#endif
