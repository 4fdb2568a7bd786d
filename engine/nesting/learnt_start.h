/*
 * The learnt start of a placement context: what the evaluation held after a restored start's
 * pieces were learnt (the frame's scoring grid and, for every active kind, its grid of placed
 * relations, its candidates with their scores and its pattern marks), kept so that the next
 * restore of the same start on the same context loads it instead of learning every piece again.
 * A search restores one start for round after round; learning it was a tenth of a run's time.
 *
 * A record is taken only after a whole learning with the engine's own evaluation, and loaded
 * only when everything that learning read is as it was: the placements, the active kinds with
 * their variants, ranges and pattern entries, the frame's limits, zones, stripes and scoring
 * shapes, the pair cache and its drops. The context owns its record.
 */
#ifndef QRV_LEARNT_START_H
#define QRV_LEARNT_START_H

#include <stdint.h>

struct placement_context_t;
typedef struct learnt_start_t learnt_start_t;

/* What learnt_start_load did. */
#define LEARNT_START_NONE 0     /* nothing usable: the start is to be learnt piece by piece */
#define LEARNT_START_LOADED 1   /* the evaluation holds the start as learning it would leave it */
#define LEARNT_START_STOPPING 2 /* the run is stopping: learning would give up at once */
#define LEARNT_START_SPOILT 3   /* out of memory half loaded: the evaluation is to restart */

/*
 * After context_evaluation_restart: loads the context's record into its frame and kinds when
 * the record was taken for the context's list and state as they are now. Out of memory the
 * record is dropped and LEARNT_START_SPOILT returned: the evaluation holds part of it.
 */
int learnt_start_load(struct placement_context_t *context);
/* After the context learnt its list piece by piece: keeps what the evaluation holds now (or
 * drops the record when it cannot be kept: a stopping run, a replaced evaluation, no memory). */
void learnt_start_keep(struct placement_context_t *context);
/* Frees the context's record; the context forgets it. */
void learnt_start_free(struct placement_context_t *context);

#endif
