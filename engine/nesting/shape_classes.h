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
struct model_t;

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

/* A box as the similarity test computes it, from an outline's points taken as doubles. */
typedef struct class_box_t {
    double min_x, min_y, max_x, max_y;
} class_box_t;

/* The orientations a candidate is tried in: angle index (0, 45, 90, 135 degrees) x 8 + flips x 2
 * + order (0 flip first, 1 turn first). */
#define CLASS_POSES 32

/* An outline's edges sorted into a grid of square cells, each cell listing the edges whose box
 * meets it, so that the nearest edge of a point is found among a few cells. */
typedef struct class_edge_grid_t {
    double *xy; /* the outline's points, x and y */
    int32_t count, xy_capacity;
    class_box_t box;
    double cell;
    int32_t nx, ny;
    int32_t *starts; /* nx * ny + 1: the items of cell c are items[starts[c] .. starts[c + 1]) */
    int32_t starts_capacity;
    int32_t *items; /* edge j joins point j and point j + 1 (the last joins the first) */
    int32_t items_capacity;
} class_edge_grid_t;

/* Working memory of one thread of the classification. */
typedef struct class_scratch_t {
    double *turned; /* points of the turned candidate, x and y */
    int32_t turned_capacity;
    class_edge_grid_t grid; /* the points and edges of the moved candidate */
    uint32_t *stamps;       /* per edge: the query that last measured it */
    int32_t stamps_capacity;
    uint32_t stamp;
} class_scratch_t;

/* A known orientation search of one sample (reference) against another (candidate), with the
 * search factor: its angle (-1 none) and distance. */
typedef struct class_match_t {
    int64_t key; /* reference x 2^32 + candidate; -1 empty */
    int32_t angle;
    double distance;
} class_match_t;

/* Per sample: its box as it is, its box in each orientation and its edge grid. */
typedef struct class_pose_t {
    class_box_t box;
    class_box_t turned[CLASS_POSES];
    class_edge_grid_t grid;
} class_pose_t;

typedef struct class_builder_t {
    piece_class_links_t *links;
    class_sample_t *samples;
    int32_t sample_count, sample_capacity;
    uint8_t *relation; /* n x n */
    int32_t relation_size, relation_capacity;
    int32_t *component; /* per row of the relation: the smallest row it is joined with */
    int32_t component_capacity;
    shape_group_list_t groups, families, classes;
    class_scratch_t scratch; /* the calling thread's */
    class_pose_t *poses;     /* the first pose_count samples have theirs */
    int32_t pose_count, pose_capacity;
    class_match_t *matches; /* open addressing, capacity a power of two */
    int32_t match_count, match_capacity;
    struct model_t *threads; /* a model whose preparation threads share the pair tests, or null */
    class_scratch_t *part_scratch; /* one per further thread */
    int32_t part_scratch_count;
    int32_t class_count;
} class_builder_t;

class_builder_t *class_builder_create(piece_class_links_t *links);
void class_builder_free(class_builder_t *builder);
/* Lets the pair tests of the classification run on the model's preparation threads while its
 * preparation runs (null: on the calling thread alone). The result does not depend on it. */
void class_builder_use_threads(class_builder_t *builder, struct model_t *model);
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
