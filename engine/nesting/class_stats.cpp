/*
 * Measures how the piece classes compare with each other and turns that into a ranked list of
 * class pairs. While layouts run, each choice's scores are sorted into one bucket per class, the
 * buckets' ratios are summed per pair of classes, and the placed pieces add their contact shares
 * and free areas; accumulating merges one such set of sums into another. The class statistics are
 * sized and given their mean values by begin, add-variant and finish, in that order. Evaluation
 * then averages the source's sums, passes them through a flat byte record to get three figures per
 * class, and builds two pair lists that are merged by value. Most entry points do nothing, or
 * report failure, when the class counts do not fit.
 */
#include "class_stats.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "piece_classes.h"
#include "placement_context.h"
#include "placement_measures.h"
#include "placement_states.h"
#include "placement_variant.h"
#include "position_evaluator.h"
#include "run_state.h"
#include "stencil_builder.h"
#include "stencil_set.h"

#define BUCKET_FIRST_CAPACITY 16
#define RECORD_FIRST_CAPACITY 4096
// Lies far below the ratios the rows hold, so the first entry finalize looks at replaces it.
#define ROW_MAXIMUM_START (-9.22e18)

/* a / b, or 0 when b is 0 (a statistic with nothing behind it says nothing). */
static double quotient(double a, double b)
{
    return b != 0.0 ? a / b : 0.0;
}

// Compares in whole millionths with both limits inclusive, and truncates rather than rounds:
// 1.0174609 is tested as 1017460.
static int ratio_in_band(double r)
{
    const double scaled = trunc(r * 1000000.0);
    return scaled >= CLASS_RATIO_BAND_LOW && scaled <= CLASS_RATIO_BAND_HIGH;
}

/* ---- pair statistics ---- */

static int bucket_reserve(class_bucket_t *bucket, int32_t n)
{
    // The three arrays run in parallel and grow together, by doubling: a bucket of 16 asked for 17
    // gets 32. Each pointer is stored as soon as its realloc succeeds, because the old block is
    // gone by then, but the capacity is raised only after all three have grown. A failure half way
    // therefore leaves valid pointers and the old, smaller capacity.
    if (n <= bucket->capacity)
        return 1;
    int32_t capacity = bucket->capacity > 0 ? bucket->capacity : BUCKET_FIRST_CAPACITY;
    while (capacity < n)
        capacity *= 2;
    int32_t *scores = (int32_t *)realloc(bucket->scores, (size_t)capacity * sizeof(int32_t));
    if (scores == NULL)
        return 0;
    bucket->scores = scores;
    double *weights = (double *)realloc(bucket->weights, (size_t)capacity * sizeof(double));
    if (weights == NULL)
        return 0;
    bucket->weights = weights;
    double *cumulative = (double *)realloc(bucket->cumulative, (size_t)capacity * sizeof(double));
    if (cumulative == NULL)
        return 0;
    bucket->cumulative = cumulative;
    bucket->capacity = capacity;
    return 1;
}

static void buckets_free(class_buckets_t *buckets)
{
    for (int32_t i = 0; i < buckets->count; i++) {
        free(buckets->buckets[i].scores);
        free(buckets->buckets[i].weights);
        free(buckets->buckets[i].cumulative);
    }
    free(buckets->buckets);
    free(buckets->filled);
    buckets->buckets = NULL;
    buckets->filled = NULL;
    buckets->count = buckets->capacity = 0;
}

// Also cleans up after an init that failed part way: the counts are still 0 or the rows zeroed at
// that point, so it frees just what was allocated. Pointers and counts are reset, which makes a
// second call harmless.
void pair_stats_free(class_pair_stats_t *stats)
{
    buckets_free(&stats->buckets);
    if (stats->ratio_rows != NULL) {
        for (int32_t i = 0; i < stats->n; i++) {
            free(stats->ratio_rows[i].entries);
            free(stats->ratio_rows[i].sorted);
        }
    }
    free(stats->ratio_rows);
    free(stats->pair_sums);
    free(stats->free_area);
    free(stats->contacts);
    free(stats->contact_shares);
    stats->ratio_rows = NULL;
    stats->pair_sums = NULL;
    stats->free_area = NULL;
    stats->contacts = NULL;
    stats->contact_shares = NULL;
    stats->n = stats->capacity = 0;
}

// When disabled or without classes it succeeds with n left at 0 and no arrays, and the other pair
// functions take n of 0 to mean there is nothing to do. On an allocation failure everything is
// released again and 0 is returned.
int pair_stats_init(struct placement_context_t *context, class_pair_stats_t *stats, int32_t n,
                    uint32_t enabled, double window_ratio)
{
    memset(stats, 0, sizeof(*stats));
    stats->context = context;
    stats->enabled = enabled;
    class_buckets_t *buckets = &stats->buckets;
    buckets->context = context;
    buckets->stats = stats;
    buckets->numbering_mode = 1;
    // Makes the comparison use the plain quotient of the two best scores; the windowed estimate is
    // used only when this is 0.
    buckets->simple_ratio = 1;
    buckets->share = 0.9;
    buckets->window_ratio = window_ratio;
    if (!enabled || n <= 0)
        return 1;
    const size_t nn = (size_t)n * (size_t)n;
    stats->pair_sums = (class_pair_sum_t *)calloc(nn, sizeof(class_pair_sum_t));
    stats->ratio_rows = (class_ratio_row_t *)calloc((size_t)n, sizeof(class_ratio_row_t));
    stats->free_area = (class_pair_sum_t *)calloc((size_t)n, sizeof(class_pair_sum_t));
    stats->contacts = (class_contact_acc_t *)calloc((size_t)n, sizeof(class_contact_acc_t));
    stats->contact_shares = (double *)calloc(nn, sizeof(double));
    buckets->filled = (uint8_t *)calloc((size_t)n, 1);
    buckets->buckets = (class_bucket_t *)calloc((size_t)n, sizeof(class_bucket_t));
    if (stats->pair_sums == NULL || stats->ratio_rows == NULL || stats->free_area == NULL ||
        stats->contacts == NULL || stats->contact_shares == NULL || buckets->filled == NULL ||
        buckets->buckets == NULL) {
        pair_stats_free(stats);
        return 0;
    }
    // Set before the per-class loop so that pair_stats_free, called from inside it, walks the rows
    // and buckets already allocated.
    stats->n = stats->capacity = n;
    buckets->count = buckets->capacity = n;
    for (int32_t i = 0; i < n; i++) {
        class_bucket_t *bucket = &buckets->buckets[i];
        bucket->class_index = i;
        class_ratio_row_t *row = &stats->ratio_rows[i];
        row->entries = (class_ratio_entry_t *)calloc((size_t)n, sizeof(class_ratio_entry_t));
        row->sorted = (class_ratio_entry_t **)calloc((size_t)n, sizeof(class_ratio_entry_t *));
        if (!bucket_reserve(bucket, BUCKET_FIRST_CAPACITY) || row->entries == NULL ||
            row->sorted == NULL) {
            pair_stats_free(stats);
            return 0;
        }
        row->n = n;
        row->row_maximum = ROW_MAXIMUM_START;
        for (int32_t j = 0; j < n; j++) {
            // A ratio of 1.0 means no difference, so a class pair is neutral until finalize has
            // measured something.
            row->entries[j].ratio = 1.0;
            row->sorted[j] = &row->entries[j];
        }
    }
    return 1;
}

// Empties the sums that layouts add to. The ratio rows keep the means of the last finalize, and
// the buckets are left alone because the next fill resets those it uses.
void pair_stats_clear(class_pair_stats_t *stats)
{
    const int32_t n = stats->n;
    if (n <= 0)
        return;
    const size_t nn = (size_t)n * (size_t)n;
    memset(stats->pair_sums, 0, nn * sizeof(class_pair_sum_t));
    memset(stats->contact_shares, 0, nn * sizeof(double));
    memset(stats->free_area, 0, (size_t)n * sizeof(class_pair_sum_t));
}

// Spreads the leading part of one choice over the class buckets. A bucket's first score is taken
// as its best and the scans stop at the first score below a threshold, so the choice has to list
// its scores in descending order.
void class_buckets_fill(class_pair_stats_t *stats, const class_choice_view_t *choice)
{
    class_buckets_t *buckets = &stats->buckets;
    const int32_t n = stats->n;
    if (n <= 0)
        return;
    // Clearing the marks drops the previous choice's buckets, even when this call returns early.
    // Compare looks only at marked buckets, so stale scores cannot enter the sums.
    memset(buckets->filled, 0, (size_t)n);
    // Takes the leading nine tenths of the choice, rounded down but at least one entry: 25 entries
    // give 22. For an empty choice the floor of 1 is cut back to 0 by the later limit on the
    // count, and the function returns with no bucket marked.
    int32_t m = (int32_t)trunc((double)choice->count * buckets->share);
    if (m < 1)
        m = 1;
    if (m > choice->window_size)
        m = choice->window_size - 1;
    if (m > choice->count)
        m = choice->count;
    if (m <= 0)
        return;
    for (int32_t k = 0; k < m; k++) {
        const int32_t c = choice->classes[k];
        if (c < 0 || c >= n)
            continue;
        class_bucket_t *bucket = &buckets->buckets[c];
        if (!buckets->filled[c]) {
            buckets->filled[c] = 1;
            bucket->count = 0;
            bucket->kept = 0;
            bucket->kept_last = -1;
        }
        const int32_t score = choice->scores[k];
        // Since m never exceeds the window size here, the power is used only when the choice
        // carries no weights. A score of 150 with exponent 2 then weighs 1.5 squared, or 2.25.
        const double weight = k < choice->window_size && choice->weights != NULL
                                  ? choice->weights[k]
                                  : pow((double)score / 100.0, choice->weight_exponent);
        // If the bucket cannot grow, this one entry is dropped and the bucket goes on with what it
        // holds.
        if (!bucket_reserve(bucket, bucket->count + 1))
            continue;
        bucket->scores[bucket->count] = score;
        bucket->weights[bucket->count] = weight;
        bucket->count++;
    }
    for (int32_t c = 0; c < n; c++) {
        class_bucket_t *bucket = &buckets->buckets[c];
        if (!buckets->filled[c] || bucket->count == 0)
            continue;
        // The cut is the given fraction of the class's own best score, rounded to the nearest
        // whole score: 0.95 of 101 is 95.95, so scores of 96 and more are kept.
        const double threshold = trunc(buckets->window_ratio * bucket->scores[0] + 0.5);
        int32_t kept = 0;
        double sum = 0.0;
        while (kept < bucket->count && bucket->scores[kept] >= threshold)
            kept++;
        // The running sums cover the whole bucket, not just the kept part, so the entry at
        // kept_last is the total weight of the kept scores.
        for (int32_t k = 0; k < bucket->count; k++) {
            sum += bucket->weights[k];
            bucket->cumulative[k] = sum;
        }
        bucket->kept = kept;
        bucket->kept_last = kept - 1;
    }
}

/* Cumulative weight of the bucket's scores at or above the threshold. */
static double bucket_weight_above(const class_bucket_t *bucket, double threshold)
{
    // Stops at the first score below the threshold, which gives the full sum only because the
    // scores descend.
    double sum = 0.0;
    for (int32_t k = 0; k < bucket->count && bucket->scores[k] >= threshold; k++)
        sum += bucket->weights[k];
    return sum;
}

// Returns how much better bucket j is than bucket i: above 1 when j leads, below 1 when i does,
// and 1.0 when either is empty or has no positive best score. With weights 9 and 4 above the cut
// and exponent 2, the factor is the square root of 2.25, so 1.5 if j holds the 9 and 1/1.5 if i
// does.
double bucket_ratio_estimate(const class_bucket_t *j, const class_bucket_t *i, double window_ratio,
                             double weight_exponent)
{
    if (j->count == 0 || i->count == 0 || j->scores[0] <= 0 || i->scores[0] <= 0)
        return 1.0;
    /* Both buckets cut at one common threshold from the larger first score; the bucket with the
     * larger weight above it leads, and the factor that would equalise the two weights is the
     * estimate of how much better its scores are. */
    const double top = j->scores[0] > i->scores[0] ? j->scores[0] : i->scores[0];
    const double threshold = trunc(window_ratio * top + 0.5);
    const double wj = bucket_weight_above(j, threshold);
    const double wi = bucket_weight_above(i, threshold);
    // With no weight on either side there is nothing to divide, so the best scores decide.
    if (wj <= 0.0 && wi <= 0.0)
        return (double)j->scores[0] / (double)i->scores[0];
    const double exponent = weight_exponent > 0.0 ? weight_exponent : 1.0;
    const int j_leads = wj >= wi;
    const double lead = j_leads ? wj : wi, other = j_leads ? wi : wj;
    double factor;
    // A bucket with no weight above the common cut would make the quotient infinite, so the
    // leader's best score over the other's stands in for it.
    if (other <= 0.0)
        factor = j_leads ? (double)j->scores[0] / (double)i->scores[0]
                         : (double)i->scores[0] / (double)j->scores[0];
    else
        factor = pow(lead / other, 1.0 / exponent);
    // The negated test also catches a NaN, which a plain comparison with 0 would let through.
    if (!(factor > 0.0) || !isfinite(factor))
        factor = 1.0;
    return j_leads ? factor : 1.0 / factor;
}

// Adds one observation per pair of classes that both appear in the choice last filled, so it
// belongs after class_buckets_fill and once per fill. Classes missing from the choice, or without
// a positive best score, leave their sums and counts untouched.
void class_buckets_compare(class_pair_stats_t *stats, double weight_exponent)
{
    class_buckets_t *buckets = &stats->buckets;
    const int32_t n = stats->n;
    for (int32_t i = 0; i < n; i++) {
        const class_bucket_t *bi = &buckets->buckets[i];
        if (!buckets->filled[i] || bi->kept <= 0 || bi->scores[0] <= 0)
            continue;
        for (int32_t j = i + 1; j < n; j++) {
            const class_bucket_t *bj = &buckets->buckets[j];
            if (!buckets->filled[j] || bj->kept <= 0 || bj->scores[0] <= 0)
                continue;
            const double b = buckets->simple_ratio
                                 ? (double)bj->scores[0] / (double)bi->scores[0]
                                 : bucket_ratio_estimate(bj, bi, buckets->window_ratio,
                                                         weight_exponent);
            class_pair_sum_t *ij = &stats->pair_sums[(size_t)i * n + j];
            class_pair_sum_t *ji = &stats->pair_sums[(size_t)j * n + i];
            // Entry (i, j) collects j's score over i's, and (j, i) the inverse: best scores of 100
            // for i and 125 for j add 1.25 and 0.8. The two means need not stay inverse to each
            // other, for if a second choice gives 0.8 and 1.25, both average 1.025.
            ij->sum += b;
            ij->count++;
            ji->sum += 1.0 / b;
            ji->count++;
        }
    }
}

// Files one placed piece under its class, from the contacts accumulated just before. The contacts
// enter as shares of their total, so a large piece counts no more than a small one: contacts of 30
// and 10 add 0.75 and 0.25 to the class's row. A piece with no contact adds nothing to the row but
// still counts for the free area.
void pair_stats_record_piece(class_pair_stats_t *stats, int32_t piece_class,
                             double reference_area, double covered_area)
{
    const int32_t n = stats->n;
    if (piece_class < 0 || piece_class >= n)
        return;
    double s = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (stats->contacts[j].flag)
            s += stats->contacts[j].value;
    }
    double *row = &stats->contact_shares[(size_t)piece_class * n];
    for (int32_t j = 0; j < n; j++) {
        if (stats->contacts[j].flag)
            row[j] += quotient(stats->contacts[j].value, s);
    }
    const double free_area = reference_area - covered_area;
    // Coverage beyond the reference area counts as no free area; a negative amount would cancel
    // what other pieces of the class left open.
    stats->free_area[piece_class].sum += free_area > 0.0 ? free_area : 0.0;
    stats->free_area[piece_class].count++;
}

/* A measure against a filed piece of class j into accumulator j. */
static void contact_accumulate(void *data, int32_t class_index, int64_t measure)
{
    class_pair_stats_t *stats = (class_pair_stats_t *)data;
    if (class_index < 0 || class_index >= stats->n)
        return;
    // Adds up because one piece can touch several pieces of the same class; the caller zeroes the
    // accumulators between pieces.
    stats->contacts[class_index].value += (double)measure;
    stats->contacts[class_index].flag = 1;
}

// Goes through the context's finished placements and measures each against its surroundings with
// the first evaluator. It returns without recording when the context has no evaluation ready or no
// evaluator. Entries of kind 0, and pieces whose variant or class is unknown, are passed over.
void pair_stats_record(class_pair_stats_t *stats)
{
    placement_context_t *context = stats->context;
    if (stats->n <= 0 || context == NULL || !context->evaluation_ready ||
        context->frame.evaluator_count <= 0 || context->frame.evaluators[0] == NULL)
        return;
    position_evaluator_t *evaluator = context->frame.evaluators[0];
    const stencil_set_t *set = context->manager != NULL ? context->manager->stencil_set : NULL;
    const variant_table_t *table = set != NULL ? set->variants : NULL;
    stats->current_placement = NULL;
    const placement_list_t *list = &context->list;
    for (int32_t i = 0; i < list->count; i++) {
        const placement_t *p = &list->items[i];
        if (p->kind == 0)
            continue;
        const placement_variant_t *variant = placement_variant_of(p, table);
        if (variant == NULL || variant->class_index < 0 || variant->class_index >= stats->n)
            continue;
        stats->current_placement = p;
        // Without this reset the contacts of the previous piece would be counted again for this
        // one.
        for (int32_t j = 0; j < stats->n; j++) {
            stats->contacts[j].value = 0.0;
            stats->contacts[j].flag = 0;
        }
        contact_measure_t measure;
        // A failed measure leaves both the contact row and the piece count alone, so the averages
        // cover measured pieces only.
        if (!evaluator_contact_measure(evaluator, variant, p->x, p->y, contact_accumulate, stats,
                                       &measure))
            continue;
        pair_stats_record_piece(stats, variant->class_index, (double)measure.reference,
                                (double)measure.covered);
    }
    stats->current_placement = NULL;
}

// Turns the sums into mean ratios and sorts each row by them. The sums are only read, so it can
// run again after more have been added. Readers of the ratio rows see new observations only after
// this call.
void pair_stats_finalize(class_pair_stats_t *stats)
{
    const int32_t n = stats->n;
    for (int32_t i = 0; i < n; i++) {
        class_ratio_row_t *row = &stats->ratio_rows[i];
        row->row_maximum = ROW_MAXIMUM_START;
        for (int32_t j = 0; j < n; j++) {
            const class_pair_sum_t *sum = &stats->pair_sums[(size_t)i * n + j];
            class_ratio_entry_t *entry = &row->entries[j];
            entry->count = sum->count;
            // A pair never compared reads 1.0; its count of 0 is what tells it from a measured
            // tie. The diagonal is never compared either, so a row's maximum does not fall below
            // 1.0.
            entry->ratio = sum->count > 0 ? sum->sum / sum->count : 1.0;
            if (entry->ratio > row->row_maximum)
                row->row_maximum = entry->ratio;
            row->sorted[j] = entry;
        }
        // The pointers were just refilled in class order and the sort is stable, so equal ratios
        // stay in class order whatever the earlier sorting was.
        std::stable_sort(row->sorted, row->sorted + n,
                         [](const class_ratio_entry_t *a, const class_ratio_entry_t *b) {
                             return a->ratio < b->ratio;
                         });
    }
}

int32_t class_stats_accumulate(class_pair_stats_t *target, const class_pair_stats_t *source)
{
    const int32_t n = target->n < source->n ? target->n : source->n;
    // Only the classes both sides have are added, and each matrix is indexed with its own width,
    // because the two may be sized differently.
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = 0; j < n; j++) {
            class_pair_sum_t *t = &target->pair_sums[(size_t)i * target->n + j];
            const class_pair_sum_t *s = &source->pair_sums[(size_t)i * source->n + j];
            t->sum += s->sum;
            t->count += s->count;
            target->contact_shares[(size_t)i * target->n + j] +=
                source->contact_shares[(size_t)i * source->n + j];
        }
        target->free_area[i].sum += source->free_area[i].sum;
        target->free_area[i].count += source->free_area[i].count;
    }
    return target->n;
}

/* ---- class statistics ---- */

void class_stats_init(class_stats_t *stats, struct manager_t *manager,
                      struct piece_classes_t *classes, int32_t search_index)
{
    // This also leaves the source null, and evaluation returns 0 until one with the same class
    // count is set.
    memset(stats, 0, sizeof(*stats));
    stats->manager = manager;
    stats->classes = classes;
    stats->search_index = search_index;
}

// Runs to the capacity and not to n, since records beyond n can still own arrays from a run with
// more classes. The manager, the classes and the source are not freed here.
void class_stats_free(class_stats_t *stats)
{
    for (int32_t i = 0; i < stats->capacity; i++) {
        free(stats->records[i].pairs);
        free(stats->records[i].dominance);
    }
    free(stats->records);
    free(stats->list_a.entries);
    free(stats->list_b.entries);
    free(stats->merged);
    free(stats->record);
    memset(stats, 0, sizeof(*stats));
}

/* Lists grow to the next multiple of 16 above n entries. */
static int pair_list_reserve(class_pair_list_t *list, int32_t n)
{
    if (n <= list->capacity && list->entries != NULL)
        return 1;
    // Rounds up past n even when n is a multiple of 16, so 16 gives 32 and there is always a spare
    // entry.
    const int32_t capacity = (n / 16 + 1) * 16;
    class_pair_entry_t *entries =
        (class_pair_entry_t *)realloc(list->entries, (size_t)capacity * sizeof(class_pair_entry_t));
    if (entries == NULL)
        return 0;
    list->entries = entries;
    list->capacity = capacity;
    return 1;
}

static int record_reserve(class_stats_t *stats, int32_t n)
{
    if (n <= stats->record_capacity && stats->record != NULL)
        return 1;
    int32_t capacity = stats->record_capacity > 0 ? stats->record_capacity : RECORD_FIRST_CAPACITY;
    while (capacity < n)
        capacity *= 2;
    uint8_t *record = (uint8_t *)realloc(stats->record, (size_t)capacity);
    if (record == NULL)
        return 0;
    stats->record = record;
    stats->record_capacity = capacity;
    return 1;
}

// Starts a rebuild for n classes, or for none when disabled. Storage only grows, and the records
// keep their pair arrays for reuse.
int class_stats_begin(class_stats_t *stats, int32_t n, uint32_t enabled)
{
    stats->enabled = enabled;
    if (!enabled || n < 0)
        n = 0;
    if (n > stats->capacity) {
        class_record_t *records =
            (class_record_t *)realloc(stats->records, (size_t)n * sizeof(class_record_t));
        if (records == NULL)
            return 0;
        // The new records must be zero because finish reallocates their array pointers and
        // class_stats_free frees them.
        memset(records + stats->capacity, 0,
               (size_t)(n - stats->capacity) * sizeof(class_record_t));
        stats->records = records;
        stats->capacity = n;
    }
    if (!record_reserve(stats, RECORD_FIRST_CAPACITY))
        return 0;
    stats->n = n;
    for (int32_t i = 0; i < n; i++) {
        stats->records[i].count = 0;
        stats->records[i].mean = 0.0;
    }
    return 1;
}

// Until finish divides it, the mean field holds a running sum. A class index outside the range is
// ignored.
void class_stats_add_variant(class_stats_t *stats, int32_t class_index, double class_value)
{
    if (class_index < 0 || class_index >= stats->n)
        return;
    stats->records[class_index].count++;
    stats->records[class_index].mean += class_value;
}

// Closes the rebuild: means from the sums, each class's share, and all storage that evaluation
// needs. It has to run once per begin, since a second call would divide the means again.
int class_stats_finish(class_stats_t *stats)
{
    const int32_t n = stats->n;
    double s = 0.0;
    for (int32_t i = 0; i < n; i++) {
        class_record_t *r = &stats->records[i];
        // A count of 1 needs no division, and a class without variants keeps its mean of 0.
        if (r->count > 1)
            r->mean /= r->count;
        s += r->mean * r->mean;
    }
    for (int32_t i = 0; i < n; i++) {
        class_record_t *r = &stats->records[i];
        if (r->pairs_capacity < n) {
            class_pair_record_t *pairs =
                (class_pair_record_t *)realloc(r->pairs, (size_t)n * sizeof(class_pair_record_t));
            if (pairs == NULL)
                return 0;
            r->pairs = pairs;
            r->pairs_capacity = n;
        }
        if (r->dominance_capacity < n) {
            class_dominance_t *dominance =
                (class_dominance_t *)realloc(r->dominance, (size_t)n * sizeof(class_dominance_t));
            if (dominance == NULL)
                return 0;
            r->dominance = dominance;
            r->dominance_capacity = n;
        }
        memset(r->pairs, 0, (size_t)n * sizeof(class_pair_record_t));
        memset(r->dominance, 0, (size_t)n * sizeof(class_dominance_t));
        // The shares are fractions of the summed squares, which favours the strong classes: means
        // of 3 and 4 give 0.36 and 0.64. If all means are 0, all shares are 0.
        r->share = quotient(r->mean * r->mean, s);
    }
    const int32_t nn = n * n;
    // A list takes at most n(n - 1) entries, so sizing both for n squared now means that filling
    // them later does not have to move them.
    if (!pair_list_reserve(&stats->list_a, nn) || !pair_list_reserve(&stats->list_b, nn))
        return 0;
    if (stats->merged_capacity <= 4 * nn || stats->merged == NULL) {
        const int32_t capacity = 4 * nn + 1;
        class_pair_entry_t **merged = (class_pair_entry_t **)realloc(
            stats->merged, (size_t)capacity * sizeof(class_pair_entry_t *));
        if (merged == NULL)
            return 0;
        stats->merged = merged;
        stats->merged_capacity = capacity;
    }
    class_stats_clear(stats);
    return 1;
}

// Drops the results of an evaluation but keeps the means and shares, so the statistics can be
// evaluated again without a rebuild.
void class_stats_clear(class_stats_t *stats)
{
    for (int32_t i = 0; i < stats->n; i++) {
        class_record_t *r = &stats->records[i];
        r->q1 = r->q2 = r->q3 = 0.0;
        r->reference1 = r->reference2 = 0.0;
    }
    stats->list_a.count = 0;
    stats->list_b.count = 0;
    stats->merged_count = 0;
}

/* ---- the statistics record ---- */

static void put_i32(uint8_t *p, int32_t v)
{
    memcpy(p, &v, 4);
}

// Record values are narrowed to single precision, so what evaluation reads back can differ
// slightly from the doubles in the source.
static void put_f32(uint8_t *p, double v)
{
    const float f = (float)v;
    memcpy(p, &f, 4);
}

static int32_t get_i32(const uint8_t *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

static double get_f32(const uint8_t *p)
{
    float f;
    memcpy(&f, p, 4);
    return f;
}

/* Byte offsets of the record's blocks for n classes. */
typedef struct record_layout_t {
    // Ratios and counts are blocks of n by n values, the other three hold n values each, and every
    // value takes four bytes.
    size_t ratios, counts, maxima, free_sums, free_counts, end;
} record_layout_t;

static record_layout_t record_layout(int32_t n)
{
    record_layout_t l;
    const size_t nn = (size_t)n * (size_t)n;
    // The first eight bytes hold the search index and the class count. For three classes the
    // blocks start at 8, 44, 80, 92 and 104, and the record ends at 116.
    l.ratios = 8;
    l.counts = l.ratios + 4 * nn;
    l.maxima = l.counts + 4 * nn;
    l.free_sums = l.maxima + 4 * (size_t)n;
    l.free_counts = l.free_sums + 4 * (size_t)n;
    l.end = l.free_counts + 4 * (size_t)n;
    return l;
}

// Writes the finalized source into the flat record. If the source is null or has another class
// count, the record is just the eight-byte header with a count of 0, which the evaluation step
// rejects unless the statistics are empty too.
int class_stats_serialise(class_stats_t *stats)
{
    const class_pair_stats_t *source = stats->source;
    const int32_t n = source != NULL && source->n == stats->n ? stats->n : 0;
    const record_layout_t l = record_layout(n);
    if (l.end > (size_t)INT32_MAX || !record_reserve(stats, (int32_t)l.end))
        return 0;
    uint8_t *p = stats->record;
    put_i32(p, stats->search_index);
    put_i32(p + 4, n);
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = 0; j < n; j++) {
            // The matrix goes out transposed, slot (i, j) taking entry i of row j, so a reader has
            // to swap the indices as well.
            const class_ratio_entry_t *e = &source->ratio_rows[j].entries[i];
            put_f32(p + l.ratios + 4 * ((size_t)i * n + j), e->ratio);
            put_i32(p + l.counts + 4 * ((size_t)i * n + j), e->count);
        }
    }
    for (int32_t i = 0; i < n; i++) {
        put_f32(p + l.maxima + 4 * (size_t)i, source->ratio_rows[i].row_maximum);
        put_f32(p + l.free_sums + 4 * (size_t)i, source->free_area[i].sum);
        put_i32(p + l.free_counts + 4 * (size_t)i, source->free_area[i].count);
    }
    stats->record_length = (int32_t)l.end;
    return 1;
}

// Works in place: it reads the serialised blocks and then overwrites the start of the record with
// three floats per class. That destroys the header and the ratios, so each call needs a fresh
// serialise before it. The means must already be final, because they set the scale of the free
// areas.
int class_stats_record_evaluate(class_stats_t *stats)
{
    const int32_t n = stats->n;
    if (stats->record_length < 8 || get_i32(stats->record + 4) != n)
        return 0;
    if (n == 0)
        return 1;
    const record_layout_t l = record_layout(n);
    const uint8_t *p = stats->record;
    // Both arrays are held aside because every input must be read before the first result is
    // written over the record.
    double *free_per_piece = (double *)calloc((size_t)n, sizeof(double));
    double *q1 = (double *)calloc((size_t)n, sizeof(double));
    if (free_per_piece == NULL || q1 == NULL) {
        free(free_per_piece);
        free(q1);
        return 0;
    }
    /* The free area per piece measures how awkward a class is; it is brought to the scale of the
     * classes' mean values so that both classifications weigh their level differences alike. */
    double free_mean = 0.0, value_mean = 0.0;
    for (int32_t i = 0; i < n; i++) {
        const int32_t count = get_i32(p + l.free_counts + 4 * (size_t)i);
        free_per_piece[i] = count > 0 ? get_f32(p + l.free_sums + 4 * (size_t)i) / count : 0.0;
        free_mean += free_per_piece[i];
        value_mean += stats->records[i].mean;
    }
    free_mean /= n;
    value_mean /= n;
    // With an average class value of 50 and an average free area of 200 the scale is 0.25, so a
    // class leaving 400 per piece gets 100. If no class left free area, the scale and all the
    // scaled values are 0.
    const double scale = quotient(value_mean, free_mean);
    /* q1: the geometric mean of how much weaker class i's scores were than the others'. */
    for (int32_t i = 0; i < n; i++) {
        double log_sum = 0.0;
        int32_t seen = 0;
        for (int32_t j = 0; j < n; j++) {
            if (j == i)
                continue;
            /* ratio (i, j) was written at (j, i) of the record's layout */
            const size_t at = (size_t)j * n + i;
            const double r = get_f32(p + l.ratios + 4 * at);
            if (get_i32(p + l.counts + 4 * at) > 0 && r > 0.0) {
                log_sum += log(r);
                seen++;
            }
        }
        // Ratio (i, j) is j's score over i's, and the minus sign inverts the mean: ratios of 2 and
        // 8 have the geometric mean 4 and give 0.25. So the value falls below 1 when the others
        // score higher. Pairs never compared are left out, and a class with none gets 1.0.
        q1[i] = seen > 0 ? exp(-log_sum / seen) : 1.0;
    }
    double sum_sq = 0.0;
    for (int32_t i = 0; i < n; i++) {
        free_per_piece[i] *= scale;
        sum_sq += free_per_piece[i] * free_per_piece[i];
    }
    uint8_t *out = stats->record;
    for (int32_t i = 0; i < n; i++) {
        const double q2 = free_per_piece[i];
        // Twelve bytes per class always fit, as the serialised record already holds more than that
        // for each class.
        put_f32(out + 12 * (size_t)i, q1[i]);
        put_f32(out + 12 * (size_t)i + 4, q2);
        put_f32(out + 12 * (size_t)i + 8, quotient(q2 * q2, sum_sq));
    }
    free(free_per_piece);
    free(q1);
    return 1;
}

// Runs the whole evaluation; the order matters, as each step reads what the one before left. It
// returns 0 when the source does not match or memory runs out, and then the per-class figures and
// pair lists still hold their earlier values. The source is changed too, since its ratio rows are
// recomputed.
int class_stats_evaluate(class_stats_t *stats)
{
    if (stats->source == NULL || stats->source->n != stats->n)
        return 0;
    pair_stats_finalize(stats->source);
    if (!class_stats_serialise(stats) || !class_stats_record_evaluate(stats))
        return 0;
    for (int32_t i = 0; i < stats->n; i++) {
        class_record_t *r = &stats->records[i];
        const uint8_t *p = stats->record + 12 * (size_t)i;
        r->q1 = get_f32(p);
        r->q2 = get_f32(p + 4);
        r->q3 = get_f32(p + 8);
    }
    class_pairs_compute(stats);
    class_pairs_merge(stats);
    return 1;
}

/* ---- class pairs ---- */

int32_t pair_classify(double a, double b, double r, double *d_out)
{
    // Asks whether the level difference b - a and the ratio r tell the same story. Kind 1 means
    // they point opposite ways, kind 2 that only one of them shows a difference, and kind 0 that
    // they agree. For a = 1 and b = 2, a ratio of 0.8 gives 1, 1.02 gives 2 and 1.25 gives 0; for
    // equal levels, 1.3 gives 2.
    const double d = b - a;
    if (d_out != NULL)
        *d_out = d;
    const int near_one = fabs(r - 1.0) < 0.05;
    if (fabs(d) < 0.01)
        return near_one ? 0 : 2;
    if (near_one)
        return 2;
    if (d >= 0.01)
        return r < 1.0 ? 1 : 0;
    return r > 1.0 ? 1 : 0;
}

// Sizes a mismatch by its kind, the distance of the ratio from 1 in either direction, the level
// difference and the weight m. Kind 1 with d = 2, r = 0.8 and m = 0.5 gives 1.5 x 1.25 x 2 x 0.5 =
// 1.875. Kind 0 gives 0, and so does a ratio that is not positive.
double pair_term(int32_t kind, double d, double r, double m)
{
    if (!(r > 0.0))
        return 0.0;
    const double w = kind == 1 ? 1.5 : kind == 2 ? 1.0 : 0.0;
    const double g = r > 1.0 / r ? r : 1.0 / r;
    return w * g * fabs(d) * m;
}

static double pair_ratio(const class_stats_t *stats, int32_t i, int32_t j)
{
    // Above 1 when class j scored better than class i. The value is the mean from the last
    // finalize, and the source must be set.
    return stats->source->ratio_rows[i].entries[j].ratio;
}

/* Fills a term block; the term and kind only when the ratio says the classes differ. */
static void term_block_fill(class_term_block_t *block, double a, double b, double m, double r)
{
    block->a = a;
    block->b = b;
    block->m = m;
    block->r = r;
    block->d = b - a;
    // Inside the band the kind and term stay at the zeros the caller has just set, so the pair
    // does not enter list A through this block.
    if (!ratio_in_band(r)) {
        block->kind = pair_classify(a, b, r, &block->d);
        block->term = pair_term(block->kind, block->d, r, m);
    }
}

// Builds the term blocks and the dominance figures for every ordered pair, then fills both lists.
// It needs the means and shares from finish, the per-class figures from the record and a finalized
// source. With fewer than two classes the lists stay empty.
void class_pairs_compute(class_stats_t *stats)
{
    const int32_t n = stats->n;
    stats->largest_dominance = -1.0;
    stats->list_a.count = stats->list_b.count = 0;
    stats->merged_count = 0;
    if (n <= 1 || stats->source == NULL || stats->source->n != n)
        return;
    const double *shares = stats->source->contact_shares;
    for (int32_t i = 0; i < n; i++) {
        class_record_t *ri = &stats->records[i];
        double c1 = 0.0, c2 = 0.0;
        int32_t k1 = -1;
        for (int32_t j = 0; j < n; j++) {
            if (j == i)
                continue;
            class_pair_record_t *p = &ri->pairs[j];
            memset(p, 0, sizeof(*p));
            const class_record_t *rj = &stats->records[j];
            const double r = pair_ratio(stats, i, j);
            term_block_fill(&p->block2, ri->q2, rj->q2, std::max(ri->q3, rj->q3), r);
            term_block_fill(&p->block1, ri->mean, rj->mean, std::max(ri->share, rj->share), r);
            const double c = shares[(size_t)i * n + j];
            // Tracks the largest and second largest contact share of class i. The test on k1
            // accepts the first class even with a share of 0, so k1 is a valid index when the loop
            // ends, also for a class that touched nothing.
            if (k1 < 0 || c > c1) {
                c2 = k1 < 0 ? 0.0 : c1;
                c1 = c;
                k1 = j;
            } else if (c > c2) {
                c2 = c;
            }
        }
        // Shows how evenly class i's contacts are spread: shares of 8 and 2 give 0.25, two equal
        // leaders give 1, and contact with a single class gives 0, which also makes both
        // references 0.
        const double reduce = quotient(c2, c1);
        ri->reference1 = (stats->records[k1].q3 + ri->q3) * reduce;
        ri->reference2 = (stats->records[k1].share + ri->share) * reduce;

        double smallest_g = 0.0;
        for (int32_t j = 0; j < n; j++) {
            class_dominance_t *dom = &ri->dominance[j];
            memset(dom, 0, sizeof(*dom));
            if (j == i)
                continue;
            const double r = pair_ratio(stats, i, j);
            dom->ratio = r;
            dom->inverse = quotient(1.0, r);
            dom->g = std::max(dom->ratio, dom->inverse);
            /* c1 / share > 1.5, with a zero share dominated by any contact at all */
            if (c1 > 1.5 * shares[(size_t)i * n + j] && dom->g - 1.0 > 0.05) {
                dom->dominant = 1;
                if (smallest_g == 0.0 || dom->g < smallest_g)
                    smallest_g = dom->g;
            }
        }
        for (int32_t j = 0; j < n; j++) {
            class_dominance_t *dom = &ri->dominance[j];
            if (!dom->dominant)
                continue;
            // Needs the smallest g of the whole row, hence the separate pass. The pair with the
            // smallest g keeps the full reference and larger ones are damped: g of 1.1 and 4.4
            // give divisors of 1 and 2. A marked g exceeds 1.05, so the division is never by 0.
            const double t = sqrt(dom->g / smallest_g);
            dom->reduced1 = ri->reference1 / t;
            dom->reduced2 = ri->reference2 / t;
            dom->value = std::max(dom->reduced1, dom->reduced2);
            if (dom->value > stats->largest_dominance)
                stats->largest_dominance = dom->value;
        }
    }
    // List A has to be complete first, because list B looks its pairs up there and may raise their
    // values.
    class_pairs_list_a(stats);
    if (stats->largest_dominance > 0.0)
        class_pairs_list_b(stats);
}

/* The block's term had its pair stood at ratio r. */
static double shifted_term(const class_term_block_t *block, double r)
{
    double d;
    // The pair is classified afresh because the shift can carry the ratio across 1 and change its
    // kind. The ratio band is not applied here.
    const int32_t kind = pair_classify(block->a, block->b, r, &d);
    return pair_term(kind, d, r, block->m);
}

/* How much the other pairs of class i gain when class i's weight changes by ratio (i, j). */
static double second_order(const class_stats_t *stats, int32_t i, int32_t j, int block_index)
{
    const int32_t n = stats->n;
    const double rij = pair_ratio(stats, i, j);
    double sum = 0.0;
    for (int32_t k = 0; k < n; k++) {
        if (k == i || k == j)
            continue;
        const class_pair_record_t *ik = &stats->records[i].pairs[k];
        const class_pair_record_t *ki = &stats->records[k].pairs[i];
        const class_term_block_t *b_ik = block_index == 2 ? &ik->block2 : &ik->block1;
        const class_term_block_t *b_ki = block_index == 2 ? &ki->block2 : &ki->block1;
        // Ratio (i, k) has class i's score below the line, so scaling i's weight divides it, while
        // (k, i) is multiplied. With ratio (i, j) at 1.25, a ratio (i, k) of 1.5 becomes 1.2. A
        // term that shrinks adds to the sum, weighted by the two levels, and one that grows takes
        // away.
        sum += (b_ik->term - shifted_term(b_ik, quotient(pair_ratio(stats, i, k), rij))) *
               (b_ik->a + b_ik->b);
        sum += (b_ki->term - shifted_term(b_ki, pair_ratio(stats, k, i) * rij)) *
               (b_ki->a + b_ki->b);
    }
    return sum;
}

// Lists each ordered pair in which at least one of the two blocks found a mismatch, with the side
// effects on other pairs added to its value.
void class_pairs_list_a(class_stats_t *stats)
{
    const int32_t n = stats->n;
    stats->list_a.count = 0;
    /* Every second-order sum reads first-order terms only, so all are taken before any term
     * changes. */
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = 0; j < n; j++) {
            if (j == i)
                continue;
            class_pair_record_t *p = &stats->records[i].pairs[j];
            p->block2.second_order = p->block2.kind != 0 ? second_order(stats, i, j, 2) : 0.0;
            p->block1.second_order = p->block1.kind != 0 ? second_order(stats, i, j, 1) : 0.0;
        }
    }
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = 0; j < n; j++) {
            if (j == i)
                continue;
            class_pair_record_t *p = &stats->records[i].pairs[j];
            // Both blocks receive half of the combined sum, not of their own: a term of 2 with
            // second-order sums of 1 and 3 becomes 4. The sum can be negative, so a listed value
            // can be too.
            const double s = p->block1.second_order + p->block2.second_order;
            const int32_t k1 = p->block1.kind, k2 = p->block2.kind;
            if (k2 != 0)
                p->block2.term += 0.5 * s;
            if (k1 != 0)
                p->block1.term += 0.5 * s;
            if (k1 == 0 && k2 == 0)
                continue;
            class_pair_entry_t e;
            memset(&e, 0, sizeof(e));
            e.i = i;
            e.j = j;
            e.ratio = pair_ratio(stats, i, j);
            // This kind is not the classification above but the origin of the value: 1 for the
            // class means, 0 for the free areas. The larger term wins, and the means win a tie.
            if (k1 != 0 && k2 != 0) {
                const int by_means = p->block1.term >= p->block2.term;
                e.value = by_means ? p->block1.term : p->block2.term;
                e.kind = by_means ? 1 : 0;
            } else if (k2 != 0) {
                e.value = p->block2.term;
                e.kind = 0;
            } else {
                e.value = p->block1.term;
                e.kind = 1;
            }
            if (pair_list_reserve(&stats->list_a, stats->list_a.count + 1))
                stats->list_a.entries[stats->list_a.count++] = e;
        }
    }
}

// Gives the marked pairs a modest value of their own, so that pairs list A passed over can still
// be tried. A pair already in list A is at most raised there and never added here, which keeps it
// from appearing twice in the merged list.
void class_pairs_list_b(class_stats_t *stats)
{
    const int32_t n = stats->n;
    const double m = stats->largest_dominance;
    stats->list_b.count = 0;
    if (!(m > 0.0))
        return;
    // The ceiling for these values grows with the largest dominance and joins up at both ends:
    // 0.03 up to 1.5, 0.05 at 2, 0.09 from 3 on. The strongest pair gets the ceiling itself and
    // the others a proportional part, so with m = 2 a dominance of 1 is worth 0.025.
    const double g = m > 3.0 ? 0.09 : m < 1.5 ? 0.03 : 0.04 * m - 0.03;
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = 0; j < n; j++) {
            const class_dominance_t *dom = &stats->records[i].dominance[j];
            if (j == i || !dom->dominant || ratio_in_band(pair_ratio(stats, i, j)))
                continue;
            const double v = dom->value / m * g;
            class_pair_entry_t *found = NULL;
            for (int32_t k = 0; k < stats->list_a.count; k++) {
                if (stats->list_a.entries[k].i == i && stats->list_a.entries[k].j == j) {
                    found = &stats->list_a.entries[k];
                    break;
                }
            }
            if (found != NULL) {
                // An entry whose value fell to 0 or below is left as it is. Kind 2 marks a list A
                // entry whose value was raised here, and kind 3 an entry found by dominance alone.
                if (found->value > 0.0 && found->value < v) {
                    found->value = v;
                    found->kind = 2;
                }
                continue;
            }
            class_pair_entry_t e;
            memset(&e, 0, sizeof(e));
            e.i = i;
            e.j = j;
            e.ratio = pair_ratio(stats, i, j);
            e.value = v;
            e.kind = 3;
            if (pair_list_reserve(&stats->list_b, stats->list_b.count + 1))
                stats->list_b.entries[stats->list_b.count++] = e;
        }
    }
}

// Sorts both lists by descending value and interleaves them. The result holds pointers into the
// two lists, so it is valid only until either is sorted, refilled or moved by a growth. Values of
// 0.9 and 0.02 in A with 0.05 and 0.02 in B come out as A, B, B, A.
void class_pairs_merge(class_stats_t *stats)
{
    const auto by_value = [](const class_pair_entry_t &a, const class_pair_entry_t &b) {
        return a.value > b.value;
    };
    class_pair_list_t *a = &stats->list_a, *b = &stats->list_b;
    std::stable_sort(a->entries, a->entries + a->count, by_value);
    std::stable_sort(b->entries, b->entries + b->count, by_value);
    stats->merged_count = 0;
    // If the pointer array is too small the merged list stays empty instead of being cut short.
    if (a->count + b->count > stats->merged_capacity)
        return;
    int32_t ia = 0, ib = 0;
    while (ia < a->count && ib < b->count) {
        /* on equal values the entry of list B comes first */
        if (a->entries[ia].value > b->entries[ib].value)
            stats->merged[stats->merged_count++] = &a->entries[ia++];
        else
            stats->merged[stats->merged_count++] = &b->entries[ib++];
    }
    while (ia < a->count)
        stats->merged[stats->merged_count++] = &a->entries[ia++];
    while (ib < b->count)
        stats->merged[stats->merged_count++] = &b->entries[ib++];
}

/* ---- the search's rebuild from the working solution ---- */

/* The variant of a slot of the record, or null. */
static const placement_variant_t *slot_variant(const stencil_set_t *set,
                                               const stencil_record_t *record, uint32_t slot)
{
    if (set == NULL || set->variants == NULL)
        return NULL;
    const orientation_entry_t *entry = placement_variant_get(slot, record);
    // The slot leads to an orientation entry and that to an index into the variant table; an index
    // outside the used part yields null and the slot is not counted.
    if (entry == NULL || entry->variant < 0 || entry->variant >= set->variants->total_used)
        return NULL;
    return set->variants->index[entry->variant];
}

/* Counts the placeable variants of one stencil state: those of its current instance, or of its
 * first instance still open, whose slots are not struck out. */
static void class_stats_add_stencil(class_stats_t *stats, const stencil_set_t *set,
                                    const stencil_state_t *state)
{
    const stencil_record_t *record = state->stencil;
    if (record == NULL)
        return;
    int32_t instance = state->cursor;
    if (instance == STENCIL_NO_CURSOR) {
        for (int32_t i = 0; i < record->instance_count && instance == STENCIL_NO_CURSOR; i++) {
            // An instance beyond the state's flag array has no closing mark and counts as open.
            if (i >= state->instance_capacity || state->instance_flags[i] == 0)
                instance = i;
        }
    }
    if (instance < 0 || instance >= record->instance_count)
        return;
    const record_instance_t *ri = &record->instances[instance];
    for (int32_t s = 0; s < ri->count; s++) {
        const instance_shape_t *shape = &ri->shapes[s];
        for (int32_t k = shape->first_slot; k < shape->first_slot + shape->slot_count; k++) {
            if (k < 0 || k >= record->slot_count)
                continue;
            // Slots past the end of the flag array, or all slots when there is none, count as not
            // struck out.
            if (state->slot_flags != NULL && k < state->slot_capacity && state->slot_flags[k])
                continue;
            const placement_variant_t *variant = slot_variant(set, record, record->slots[k]);
            // Counted once per open slot, so a variant offered by several slots weighs more in its
            // class's mean.
            if (variant != NULL)
                class_stats_add_variant(stats, variant->class_index, variant->value);
        }
    }
}

// Performs the full begin, add and finish sequence on the main context's stencil states, which
// also discards the previous pair lists. Without a main context the classes are still set up, with
// means and shares of 0; without piece classes the statistics are sized for none.
void class_stats_build(manager_t *manager)
{
    class_stats_t *stats = manager != NULL ? (class_stats_t *)manager->class_stats : NULL;
    if (stats == NULL)
        return;
    const piece_classes_t *classes = manager->piece_classes;
    const int32_t n = classes != NULL ? classes->links.class_count : 0;
    if (!class_stats_begin(stats, n, 1))
        return;
    const placement_context_t *context = manager->main_context;
    if (context != NULL) {
        const context_states_t *states = &context->states;
        for (int32_t i = 0; i < states->stencil_count; i++)
            class_stats_add_stencil(stats, manager->stencil_set, &states->stencils[i]);
    }
    class_stats_finish(stats);
}
