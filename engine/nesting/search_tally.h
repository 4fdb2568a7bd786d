/*
 * What a search did between two lines of the nesting log: layouts built, how many of them had
 * not been built before in the run and how many had (by a digest of their placements),
 * compactions and what they gained. The layouts are counted in every run: a strategy whose step
 * only repeats earlier layouts learns that it changed nothing; the compactions only while the
 * nesting log is on.
 */
#ifndef QRV_SEARCH_TALLY_H
#define QRV_SEARCH_TALLY_H

#include <stdint.h>

#include "placement.h"

typedef struct search_tally_t {
    /* The digests of the run's layouts: open addressing, 0 marks a free slot. */
    uint64_t *digests;
    int64_t digest_count, digest_capacity;
    /* Since the last log line. */
    int64_t layouts, new_layouts, repeated_layouts;
    double best_efficiency; /* of the layouts built since the last line; -1.0 none */
    int32_t compactions;
    double compaction_gain; /* efficiency points the compactions added to the best layout */
} search_tally_t;

/* The run's digests held at most: beyond them a layout is counted but neither as new nor as
 * repeated (as out of memory). */
#define SEARCH_TALLY_DIGEST_LIMIT (1 << 20)

/* Counts a complete layout; out of memory it is counted but neither as new nor as repeated. */
void search_tally_layout(search_tally_t *tally, const placement_list_t *layout);
/* Counts a compaction that took the best layout's efficiency from `before` to `after`. */
void search_tally_compaction(search_tally_t *tally, double before, double after);
/* Starts the counts of the next log line. */
void search_tally_next(search_tally_t *tally);
/* Forgets the run's layouts and the counts (a new run). */
void search_tally_clear(search_tally_t *tally);
void search_tally_free(search_tally_t *tally);

/* The digest of a layout's placements (never 0). */
uint64_t search_tally_digest(const placement_list_t *layout);

#endif
