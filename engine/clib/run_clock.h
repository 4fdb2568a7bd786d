/*
 * The run's clock: milliseconds of the monotonic clock of the OS layer, with a hook through which
 * tests replace it. Deadlines and report intervals of a run are values of this clock.
 */
#ifndef QRV_RUN_CLOCK_H
#define QRV_RUN_CLOCK_H

#include <stdint.h>

/* "No deadline" of the manager's int32 clock values. */
#define RUN_NO_DEADLINE INT32_MAX

/* The run's clock: milliseconds of the monotonic clock of the OS layer. Tests may replace it
 * (null restores the OS clock). */
typedef int64_t (*run_clock_fn)(void);
int64_t run_clock_now(void);
void run_clock_set_hook(run_clock_fn hook);

#endif
