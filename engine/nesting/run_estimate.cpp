/*
 * The run-time estimate: after the calibration rounds, how many minutes the search needs on this
 * job, and whether the time beyond that is worth a re-nesting of the best layout strip by strip.
 */
#include <atomic>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "config_cfg.h"
#include "nesting_log.h"
#include "os_layer.h"
#include "piece_classes.h"
#include "placement_measures.h"
#include "placement_variant.h"
#include "run_clock.h"
#include "run_state.h"
#include "search.h"
#include "stencil_builder.h"
#include "stencil_set.h"
#include "strip_renest_strategy.h"

static std::atomic<const char *> test_folder{nullptr};

void run_estimate_set_folder(const char *folder)
{
    // Only the pointer is kept, so the string must stay alive and unchanged for as long as the
    // path may be built from it.
    test_folder.store(folder);
}

int run_estimate_path(char *path)
{
    return host_program_file_path(test_folder.load(), RUN_ESTIMATE_FILE_NAME, path);
}

/* The next blank-separated decimal int32 of the text. 1, or 0 when there is none or it is out
 * of range or followed by anything but a blank. */
static int next_int32(const char **text, int32_t *value)
{
    // The range from tab to carriage return takes in line feeds too, so the numbers may stand on
    // one line or on several.
    const char *start = *text;
    while (*start == ' ' || (*start >= '\t' && *start <= '\r'))
        start++;
    if (*start == 0)
        return 0;
    char *end = NULL;
    errno = 0;
    const long v = strtol(start, &end, 10);
    // Where long has 64 bits the comparisons catch a value outside int32; where it has 32 bits
    // strtol reports it through ERANGE, which is why errno is cleared first.
    if (end == start || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return 0;
    // Refuses text such as "12a" or "3.5" instead of taking its leading digits. The outputs are
    // written only after this test.
    if (*end != 0 && !(*end == ' ' || (*end >= '\t' && *end <= '\r')))
        return 0;
    *value = (int32_t)v;
    *text = end;
    return 1;
}

// Numbers read before a failure stay in values, so the array means something only after a return
// of 1. Text after the fourth number is not looked at.
int run_estimate_read_file(const char *path, int32_t values[4])
{
    FILE *file = path != NULL && path[0] != 0 ? fopen(path, "r") : NULL;
    if (file == NULL)
        return 0;
    /* Four numbers and their blanks: anything longer is no control file of this kind. */
    char text[256];
    // One byte of the buffer is held back for the terminating zero.
    const size_t n = fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    text[n] = 0;
    const char *at = text;
    for (int32_t i = 0; i < 4; i++)
        if (!next_int32(&at, &values[i]))
            return 0;
    return 1;
}

// Interpolates a base time from the first round's seconds d and the class count, then adds a share
// that grows with the best length. For d = 4.5, 3 classes and length 17500000: the band is 3 to 6,
// v = 0.5, start = 1.5 and end = 2.5, so base = 2.0; the length is halfway between 1/7 and 1/6,
// about 0.155, which gives about 2.31 minutes.
double run_estimate_minutes(double d, int32_t classes, int32_t length, int32_t least_length)
{
    /* h, e, b0, a, g, f per band of the first round's seconds */
    static const double bands[5][6] = {{1, 3, 1, 2, 1, 2},
                                       {3, 6, 1, 2, 2, 3},
                                       {6, 9, 2, 3, 3, 4},
                                       {9, 12, 3, 4, 4, 5},
                                       {12, 15, 4, 5, 5, 6}};
    // A limit belongs to the band below it. The last band is open: beyond 15 seconds the same line
    // is carried on.
    const int32_t band = d <= 3.0 ? 0 : d <= 6.0 ? 1 : d <= 9.0 ? 2 : d <= 12.0 ? 3 : 4;
    const double *b = bands[band];
    // 0 for one class and 1 for five, so the class count moves the value between the two columns
    // of a pair; more than five classes go past the second column.
    const double v = (classes - 1) * 0.25;
    const double start = b[2] + v * (b[3] - b[2]);
    const double end = b[4] + v * (b[5] - b[4]);
    const double base = start + (d - b[0]) / (b[1] - b[0]) * (end - start);
    /* m, o, t, u per band of the best length */
    double m, o, t, u;
    if (length <= 15000000) {
        // The lowest band starts at the caller's least length, so a layout of just that length
        // gets exactly 1/8 added.
        m = least_length, o = 15000000, t = 1.0 / 8, u = 1.0 / 7;
    } else if (length <= 20000000) {
        m = 15000000, o = 20000000, t = 1.0 / 7, u = 1.0 / 6;
    } else if (length <= 25000000) {
        m = 20000000, o = 25000000, t = 1.0 / 6, u = 1.0 / 5;
    } else if (length <= 30000000) {
        m = 25000000, o = 30000000, t = 1.0 / 5, u = 1.0 / 4;
    } else {
        // t and u are equal here, so the added share stays at a quarter however long the layout
        // is.
        m = 30000000, o = 1500000000, t = 1.0 / 4, u = 1.0 / 4;
    }
    // The two ends meet only when the least length is 15000000 itself; the test avoids a division
    // by zero then.
    const double fraction = o != m ? ((double)length - m) / (o - m) : 0.0;
    return base * (1.0 + t + fraction * (u - t));
}

int run_estimate_time_ok(double seconds_left, double minutes)
{
    // Asks for 1.75 times the estimate. At 2 minutes that is 210 seconds: 210 left passes, 209
    // does not.
    return !(seconds_left - (minutes + 0.75 * minutes) * 60.0 < 0.0);
}

/* The distinct piece classes of the stencils still to place. */
static int32_t distinct_classes(const manager_t *manager)
{
    const piece_classes_t *classes = manager->piece_classes;
    const int32_t n = classes != NULL ? classes->links.class_count : 0;
    if (n <= 0)
        return 0;
    uint8_t *seen = (uint8_t *)calloc((size_t)n, 1);
    // Out of memory reads as a huge class count, which the caller's class limit then turns down,
    // rather than as a small one that would pass.
    if (seen == NULL)
        return INT32_MAX;
    int32_t count = 0;
    for (int32_t i = 0; i < manager->stencil_list.count; i++) {
        stencil_record_t *record = (stencil_record_t *)manager->stencil_list.items[i];
        for (int32_t k = 0; record != NULL && k < record->slot_count; k++) {
            // A temporary placement, built only to look up the variant, and through it the class,
            // of this stencil slot.
            const placement_t p = {PLACEMENT_KIND_STENCIL, 0, record, record->slots[k], 0, 0};
            const placement_variant_t *v = placement_variant_of(&p, &classes->links.variants);
            if (v != NULL && v->class_index >= 0 && v->class_index < n && !seen[v->class_index]) {
                seen[v->class_index] = 1;
                count++;
            }
        }
    }
    free(seen);
    return count;
}

/* A mark in the nesting log, when it is on. */
static void estimate_log(manager_t *manager, const char *text)
{
    timing_log_t *log = &manager->nesting_log;
    if (log->enabled)
        timing_log_begin(NESTING_LOG_PROCEDURE, log, text, 0);
}

// Each early return before the last block leaves enabled_at_end unset here, so the search goes on
// without a strip re-nesting. The tests run from cheap to costly: control file, job size, class
// count, time left, and last the trial division of the best layout.
void estimate_run_minutes(strip_renest_strategy_t *strategy)
{
    search_t *search = strategy->head.search;
    manager_t *manager = search->manager;
    if (!strategy->head.enabled)
        return;
    char path[OS_PATH_SIZE];
    int32_t values[4];
    if (!run_estimate_path(path) || !run_estimate_read_file(path, values) || values[0] == 0)
        return;
    const int32_t length = manager->best_list.length;
    // The second and third numbers of the file are the least stencil count and the least length;
    // the third also serves as the lower end of the first length band.
    if (manager->stencil_list.count < values[1] || length < values[2])
        return;
    const int32_t classes = distinct_classes(manager);
    if (classes > values[3])
        return;
    const double d = counter_seconds(strategy->first_round_ticks);
    const double minutes = run_estimate_minutes(d, classes, length, values[2]);
    const int64_t now = run_clock_now();
    // The clock counts in thousandths of a second. A deadline already reached gives 0 rather than
    // a negative time.
    const double left = search->deadline > now ? (double)(search->deadline - now) / 1000.0 : 0.0;
    char text[128];
    snprintf(text, sizeof(text),
             "run estimate: %.2f min (first round %.3f s, %d classes), %.1f s left", minutes, d,
             (int)classes, left);
    estimate_log(manager, text);
    if (!run_estimate_time_ok(left, minutes))
        return;
    // Maps the class count to the six ratios: 1 to index 0, 5 to index 4, 6 and more to index 5. A
    // count of 0 also takes index 0.
    const int32_t k = classes < 1 ? 0 : classes > 6 ? 5 : classes - 1;
    strategy->spread_ratio = strategy->spread_ratios[k];
    strategy->class_count = classes;
    strip_work_t *work = &strategy->work;
    /* The division writes each piece's strip into its stencil's group; the search goes on with
     * the groups it had. */
    stencil_set_t *set = manager->stencil_set;
    int32_t *groups = NULL;
    if (set != NULL && set->stencil_count > 0) {
        // The copy is made before the division; without memory for it the division is not tried,
        // as the groups could not be put back.
        groups = (int32_t *)malloc((size_t)set->stencil_count * sizeof(int32_t));
        if (groups == NULL)
            return;
        for (int32_t i = 0; i < set->stencil_count; i++)
            groups[i] = set->stencils[i].current_group;
    }
    // The later tests read the strips that the division made, so they run only when it succeeded.
    const int worth = strips_divide(work, 2, &manager->best_list, manager) &&
                      strips_enough_pieces(work) && strips_spread_ok(work, strategy->spread_ratio);
    // Put back whether or not the strips are worth it, and therefore before the return below.
    for (int32_t i = 0; groups != NULL && i < set->stencil_count; i++)
        set->stencils[i].current_group = groups[i];
    free(groups);
    if (!worth)
        return;
    // The greatest extent over all strips becomes the extent of the whole work.
    int32_t largest = INT32_MIN;
    for (int32_t i = 0; i < work->strips.count; i++)
        if (work->strips.items[i].largest_extent > largest)
            largest = work->strips.items[i].largest_extent;
    work->largest_extent = largest;
    // The run's clocks and seconds are saved together with the switch that turns the re-nesting on
    // at the end.
    strategy->kept_start_clock = search->start_clock;
    strategy->kept_end_clock = search->deadline;
    strategy->kept_seconds = search->settings.run_seconds;
    strategy->enabled_at_end = 1;
    // What the whole run time leaves beyond the estimate: 600 seconds with an estimate of 2.5
    // minutes keeps back 450.
    strategy->reserve = strategy->kept_seconds - minutes * 60.0;
    snprintf(text, sizeof(text), "strip re-nesting: %.1f s kept back", strategy->reserve);
    estimate_log(manager, text);
}
