/*
 * Shape classes: the placeable outlines of a job sorted into a few classes of alike shapes of
 * similar size. Outlines that are the same up to a small tolerance (at the same or another
 * orientation) form similarity groups; groups alike under a turn or flip form families; each
 * family is split by area into at most four size classes, and with many classes the closest
 * are merged. The search weights the variants per class.
 */
#ifndef QRV_SHAPE_CLASSES_H
#define QRV_SHAPE_CLASSES_H

#include <stdint.h>

#include "geometry_core.h"
#include "piece_classes.h"

struct placement_variant_t;

#define CLASS_BOUND_A 0.0081
#define CLASS_BOUND_B 0.0016
#define CLASS_SEARCH_FACTOR 4.0
#define CLASS_BALANCE_START 2000000

typedef struct class_sample_t {
    struct placement_variant_t *variant;
    const polygon_t *outline; /* box set */
    shape_metrics_t metrics;
    double measure; /* the variant's normalised measure */
    int32_t similarity, family, size_class;
    /* The variants of the instance shape's further entries, counted in the class means of the
     * reduction with their own measures and areas. */
    double extra_measure, extra_area;
    int32_t extra_count;
} class_sample_t;

/* Similarity groups, families and size classes: sample indices and their means. */
typedef struct shape_group_t {
    int32_t *members;
    int32_t count, capacity;
    double mean_measure;
    double mean_area;
    int32_t weight_count;
    int32_t representative; /* a sample index */
} shape_group_t;

typedef struct shape_group_list_t {
    shape_group_t *items;
    int32_t count, capacity;
} shape_group_list_t;

typedef struct class_builder_t {
    piece_class_links_t *links;
    class_sample_t *samples;
    int32_t sample_count, sample_capacity;
    uint8_t *relation; /* n x n */
    int32_t relation_size, relation_capacity;
    shape_group_list_t groups, families, classes;
    double *scratch; /* points of the moved candidate, x and y */
    int32_t scratch_capacity;
    double *turned;
    int32_t turned_capacity;
    int32_t class_count;
} class_builder_t;

class_builder_t *class_builder_create(piece_class_links_t *links);
void class_builder_free(class_builder_t *builder);
/* Appends a sample; 1, or 0 out of memory. */
int class_builder_add_sample(class_builder_t *builder, struct placement_variant_t *variant,
                             const polygon_t *outline, const shape_metrics_t *metrics,
                             double measure);

/* The similarity test of candidate against reference with the early and size bound a and the
 * final bound b. 1 when alike, the distance written when asked. */
int shapes_similar(class_builder_t *builder, double *distance, double a, double b,
                   const class_sample_t *candidate, const class_sample_t *reference);
/* The best of the 16 orientations (angles 0, 45, 90, 135 with every flip) that makes the
 * candidate alike to the reference with the bounds times factor: its angle in tenths 0..3599,
 * or -1. */
int32_t orientation_match(class_builder_t *builder, const class_sample_t *reference,
                          const class_sample_t *candidate, double *distance, double factor);
int groups_match(int32_t angle, class_builder_t *builder, int32_t group_i, int32_t group_j);

/* Steps 2 to 9 on the samples added: similarity groups, families, size classes and the
 * reduction; each sample gets its numbers. The class count is the largest class index + 1 (0
 * without samples). 1, or 0 out of memory. */
int class_builder_classify(class_builder_t *builder);
/* The whole pipeline over the stencil set's master stencils and the variant table of the
 * links: samples, classification and write-back. 1, or 0 out of memory. */
int class_builder_run(class_builder_t *builder);

/* The size runs of areas sorted largest first: the ratio bound that leaves at most four runs,
 * and the run count. */
int32_t size_runs(const int64_t *areas_descending, int32_t n, double *bound, int32_t *run_ends);
/* Best partition of ascending areas into as many classes as runs; writes the end index of each
 * class and returns the class count. */
int32_t best_partition(const int64_t *areas_ascending, int32_t n, double bound,
                       const int32_t *run_ends, int32_t runs, int32_t *class_ends);
/* The reduction of step 9 on the builder's class list (means and representatives must be set):
 * 1 when the number of classes changed. */
int classes_reduce(class_builder_t *builder);

void shape_group_list_free(shape_group_list_t *list);
int shape_group_push_member(shape_group_t *group, int32_t sample);

#endif
