/*
 * The strip re-nesting strategy and the run-time estimate that switches it on. The move chooser
 * never picks it: when the estimate (its plan) finds that the search will have converged well
 * before its end, the search ends its steps early and this strategy spends the rest: it cuts the
 * best layout into vertical strips and re-nests them left to right, each with a nested search of
 * its own, everything left of the strip fixed.
 *
 * The estimate is switched on and bounded by "language.cfg" beside the host program: four
 * decimal integers (enable, least piece count, least best length, most piece classes). Without
 * the file, or with anything but four int32 values, nothing changes.
 */
#ifndef QRV_STRIP_RENEST_STRATEGY_H
#define QRV_STRIP_RENEST_STRATEGY_H

#include <stdint.h>

#include "placement.h"
#include "qrv_interface.h"
#include "search_strategy.h"

struct manager_t;
struct stencil_record_t;

#define RUN_ESTIMATE_FILE_NAME "language.cfg"
#define STRIP_OWN_FIRST_CAPACITY 8
#define STRIP_REACHING_FIRST_CAPACITY 4
/* Pieces a strip must hold (its own and those reaching into the next) to be worth a search. */
#define STRIP_LEAST_PIECES 5
/* A strip's nested search starts at least this long after the last choice of the one before. */
#define STRIP_SEARCH_GAP_MS 1100

typedef struct strip_piece_list_t {
    struct stencil_record_t **items;
    int32_t count, capacity;
} strip_piece_list_t;

typedef struct strip_t {
    strip_piece_list_t own;
    strip_piece_list_t reaching; /* pieces that begin here and end in the next strip */
    int32_t left_end;            /* 2,147,483,647 when empty */
    int32_t right_end;           /* the lowest int when empty */
    int32_t largest_extent;      /* the lowest int when empty */
    double weight;               /* its share of the pieces from the current strip on */
} strip_t;

typedef struct strip_work_t {
    strategy_option_t head;
    struct {
        strip_t *items;
        int32_t count, capacity;
    } strips;
    solution_t work_solution; /* the layout the next strip starts from */
    int32_t current_strip;    /* -1 between runs */
    nesting_callbacks_t saved_callbacks;
    int32_t largest_extent;
    int64_t start_clock, deadline;
    int64_t last_choice_clock; /* of the last (nested) search's last move choice */
} strip_work_t;

struct strip_renest_strategy_t {
    search_strategy_t head;
    int64_t first_round_start, first_round_end, first_round_ticks; /* performance counter */
    uint32_t enabled_at_end; /* set by plan when a re-nesting of strips is to end the run */
    int64_t kept_start_clock, kept_end_clock;
    double kept_seconds;
    double reserve; /* seconds kept back for it */
    strip_work_t work;
    int32_t class_count;
    double spread_ratio;
    double spread_ratios[6];
    int32_t saved_efficiency_first; /* the manager's, while the strips run */
};

/* ---- the run-time estimate ---- */
/* The four values of the control file: 1 when the file holds four decimal int32 values (blank
 * separated), 0 for a missing file, fewer values, or a value that is no int32. */
int run_estimate_read_file(const char *path, int32_t values[4]);
/* The path of "language.cfg" in the host program's folder (or the test folder) into a buffer of
 * OS_PATH_SIZE bytes; 0 when it cannot be made. */
int run_estimate_path(char *path);
/* Test seam: the folder that stands in for the host program's (null restores). */
void run_estimate_set_folder(const char *folder);
/* Minutes the search needs: from the first round's seconds d, the distinct class count and the
 * best length L, with the control file's least length as the first length band's lower end. */
double run_estimate_minutes(double d, int32_t classes, int32_t length, int32_t least_length);
/* 1 when w seconds left hold the estimate and three quarters of it again. */
int run_estimate_time_ok(double seconds_left, double minutes);
/* The plan of the strategy: marks it for the end of the search and sets the reserve when the
 * file, the job and the time allow. */
void estimate_run_minutes(strip_renest_strategy_t *strategy);

/* ---- strips ---- */
/* Divides the layout's movable pieces beyond its fixed ones into n strips of equal width. 1, or
 * 0 out of memory or for a width of 0 (the strips are then left empty). */
int strips_divide(strip_work_t *work, int32_t n, const placement_list_t *layout,
                  const struct manager_t *manager);
/* 1 when every strip holds at least STRIP_LEAST_PIECES pieces. */
int strips_enough_pieces(const strip_work_t *work);
/* 1 when every strip's span over its largest extent is at least the ratio. */
int strips_spread_ok(const strip_work_t *work, double ratio);
/* The weights from strip i on: each strip's share of the pieces of strips i and after (0 when
 * they hold none). */
void strips_weights_from(strip_work_t *work, int32_t i);
/* The strip count for the layout: as many strips as the spread allows, fewer until every strip
 * holds enough pieces and 5 x n x d seconds fit into the r seconds left; 2 at least. */
int32_t strips_choose(strip_work_t *work, const placement_list_t *layout,
                      const struct manager_t *manager, double spread_ratio, double d, double r);
void strips_free(strip_work_t *work);

#endif
