/*
 * Class statistics: how the piece classes compete in the weighted choice and how they fit
 * together in finished layouts.
 *
 * Every placement context keeps a class_pair_stats_t. At each weighted choice its leading
 * candidates are sorted into one bucket per class and the score ratio of every two classes is
 * summed; after each finished layout the contact shares of every placed piece with the other
 * classes and its free area are summed. The search's class_stats_t turns the merged statistics
 * into per-class values and a list of class pairs, each with the factor for the first class's
 * weight and a priority, which the class-ratio strategy expands.
 *
 * Every quotient here may meet a zero divisor (no count, no contact, no mean): such a quotient
 * is 0, except the finalized ratio of a pair never compared, which is 1.0. No NaN or infinity
 * leaves this module.
 */
#ifndef QRV_CLASS_STATS_H
#define QRV_CLASS_STATS_H

#include <stdint.h>

struct placement_context_t;
struct manager_t;
struct piece_classes_t;

/* A pair's finalized ratio inside 952,380..1,050,000 millionths is "no difference": such a pair
 * yields no term and no list entry. */
#define CLASS_RATIO_BAND_LOW 952380
#define CLASS_RATIO_BAND_HIGH 1050000

typedef struct class_pair_sum_t {
    double sum;
    int32_t count;
} class_pair_sum_t;

typedef struct class_ratio_entry_t {
    double ratio;
    int32_t count;
} class_ratio_entry_t;

/* Row i of the finalized ratios: entry j is ratio (i, j); the pointers list the row by ratio,
 * ascending. */
typedef struct class_ratio_row_t {
    class_ratio_entry_t *entries;
    class_ratio_entry_t **sorted;
    int32_t n;
    double row_maximum;
} class_ratio_row_t;

typedef struct class_contact_acc_t {
    double value;
    uint32_t flag;
} class_contact_acc_t;

typedef struct class_bucket_t {
    int32_t class_index;
    int32_t *scores;
    double *weights;
    double *cumulative;
    int32_t count, capacity; /* of the three lists */
    int32_t kept;
    int32_t kept_last; /* kept - 1 */
} class_bucket_t;

struct class_pair_stats_t;

typedef struct class_buckets_t {
    struct placement_context_t *context;
    struct class_pair_stats_t *stats;
    uint8_t *filled; /* per class: its bucket was filled in this choice */
    class_bucket_t *buckets;
    int32_t count, capacity;
    int32_t numbering_mode; /* which of a variant's two class numbers is used; 1 = the second */
    int32_t simple_ratio;   /* 1: a pair's ratio is the quotient of the first scores */
    double share;           /* the leading share of the candidates that is bucketed */
    double window_ratio;
} class_buckets_t;

typedef struct class_pair_stats_t {
    struct placement_context_t *context;
    class_buckets_t buckets;
    class_pair_sum_t *pair_sums; /* n x n, row i = class i against class j */
    class_ratio_row_t *ratio_rows;
    class_pair_sum_t *free_area; /* per class */
    class_contact_acc_t *contacts;
    double *contact_shares; /* n x n */
    int32_t n, capacity;
    uint32_t enabled;
    const void *current_placement;
} class_pair_stats_t;

/* One classification of a pair (i, j) as seen from class i. */
typedef struct class_term_block_t {
    int32_t kind; /* 0 no term, 1 and 2 (see pair_classify) */
    double a, b, d;
    double m;
    double term;
    double second_order;
    double r;
} class_term_block_t;

typedef struct class_pair_record_t {
    class_term_block_t block1; /* by the classes' mean values */
    class_term_block_t block2; /* by the evaluated class levels q2 */
} class_pair_record_t;

typedef struct class_dominance_t {
    int32_t dominant;
    double ratio;
    double inverse;
    double g;
    double reduced1, reduced2;
    double value;
} class_dominance_t;

typedef struct class_pair_entry_t {
    int32_t i, j;
    double ratio; /* the factor for class i's weight */
    double value; /* priority */
    int32_t kind; /* 0 by levels, 1 by means, 2 dominance raised, 3 dominance only */
    int32_t available;
} class_pair_entry_t;

typedef struct class_record_t {
    int32_t count;
    double mean;
    double share;
    double q2, q3, q1;
    class_pair_record_t *pairs;
    int32_t pairs_capacity;
    class_dominance_t *dominance;
    int32_t dominance_capacity;
    double reference1, reference2;
} class_record_t;

typedef struct class_pair_list_t {
    class_pair_entry_t *entries;
    int32_t count, capacity;
} class_pair_list_t;

typedef struct class_stats_t {
    int32_t search_index;
    class_pair_stats_t *source;
    struct manager_t *manager;
    struct piece_classes_t *classes;
    class_record_t *records;
    int32_t capacity, n;
    uint32_t enabled;
    double largest_dominance;
    class_pair_list_t list_a, list_b;
    class_pair_entry_t **merged;
    int32_t merged_count, merged_capacity;
    uint8_t *record;
    int32_t record_capacity, record_length;
} class_stats_t;

/* What the weighted choice hands the buckets: its candidates sorted by score, highest first,
 * with each candidate's class index (as the numbering mode chose it; outside 0..n-1 the
 * candidate is not bucketed), the number of leading candidates it weighted and their weights. */
typedef struct class_choice_view_t {
    const int32_t *scores;
    const int32_t *classes;
    int32_t count;
    int32_t window_size;
    const double *weights;
    double weight_exponent;
} class_choice_view_t;

/* ---- pair statistics of a placement context ---- */

/* Sizes the statistics for n classes (0 when disabled) and clears them. 1, or 0 out of memory
 * (the statistics are then empty but safe to free). */
int pair_stats_init(struct placement_context_t *context, class_pair_stats_t *stats, int32_t n,
                    uint32_t enabled, double window_ratio);
void pair_stats_free(class_pair_stats_t *stats);
/* Zeroes every pair sum, contact share and free-area sum. */
void pair_stats_clear(class_pair_stats_t *stats);

/* Sorts the leading candidates of a choice into their class buckets. */
void class_buckets_fill(class_pair_stats_t *stats, const class_choice_view_t *choice);
/* Adds the score ratio of every two filled buckets to the pair sums, both ways. */
void class_buckets_compare(class_pair_stats_t *stats, double weight_exponent);
/* The factor w read as the ratio of bucket j's scores to bucket i's (used only when the simple
 * ratio is off). Always positive. */
double bucket_ratio_estimate(const class_bucket_t *j, const class_bucket_t *i, double window_ratio,
                             double weight_exponent);

/* One placed piece of a finished layout: the flagged contact accumulators of the caller give
 * its contact shares with each class; its free area is its reference area less the covered
 * area, never below 0. */
void pair_stats_record_piece(class_pair_stats_t *stats, int32_t piece_class,
                             double reference_area, double covered_area);
/* After a finished layout of the owning context: every placed piece's contacts with each class
 * and its free area, measured by the context's first position evaluator against the scoring
 * shapes filed for the layout. Nothing without classes or an evaluator. */
void pair_stats_record(class_pair_stats_t *stats);
/* Ratio rows from the pair sums: sum / count, 1.0 without a count; each row sorted. */
void pair_stats_finalize(class_pair_stats_t *stats);
/* Adds every sum and count of source into target; returns target's class count. */
int32_t class_stats_accumulate(class_pair_stats_t *target, const class_pair_stats_t *source);

/* ---- class statistics of a search ---- */

void class_stats_init(class_stats_t *stats, struct manager_t *manager,
                      struct piece_classes_t *classes, int32_t search_index);
void class_stats_free(class_stats_t *stats);
/* First half of the rebuild: n classes (0 when disabled), records zeroed. 1, or 0 out of
 * memory. */
int class_stats_begin(class_stats_t *stats, int32_t n, uint32_t enabled);
/* The search's rebuild: the manager's class statistics (when it has them) sized to the piece
 * classes and filled from the placeable variants of the main context's stencil states. */
void class_stats_build(struct manager_t *manager);
/* One placeable variant of the working solution: its class counts once more, with its value. */
void class_stats_add_variant(class_stats_t *stats, int32_t class_index, double class_value);
/* Second half of the rebuild: means, shares, the per-class pair records and the lists sized.
 * 1, or 0 out of memory. */
int class_stats_finish(class_stats_t *stats);
/* The three evaluation values and the two reference values 0, every list emptied. */
void class_stats_clear(class_stats_t *stats);
/* Finalizes the source, writes the statistics record, evaluates it into q1..q3, computes the
 * pair lists and merges them. 1, or 0 when the evaluation failed. */
int class_stats_evaluate(class_stats_t *stats);

/* Rewrites the statistics record from the source's finalized statistics. 1, or 0 out of memory.
 */
int class_stats_serialise(class_stats_t *stats);
/* The engine's own evaluation of the record: writes q1, q2, q3 per class as floats at the
 * record's start. 1, or 0 when the record does not hold the class count. */
int class_stats_record_evaluate(class_stats_t *stats);

/* Kind of the pair (a, b) at ratio r: 0 no term, 1 ratio against the level difference,
 * 2 ratio without a level difference or a level difference without a ratio. */
int32_t pair_classify(double a, double b, double r, double *d);
/* w(kind) x max(r, 1/r) x |d| x m; 0 for a non-positive r. */
double pair_term(int32_t kind, double d, double r, double m);

void class_pairs_compute(class_stats_t *stats);
void class_pairs_list_a(class_stats_t *stats);
void class_pairs_list_b(class_stats_t *stats);
void class_pairs_merge(class_stats_t *stats);

#endif
