/*
 * The run's clock: milliseconds of the monotonic clock of the OS layer, with a hook through which
 * tests replace it. Deadlines and report intervals of a run are values of this clock.
 *
 * The work clock replaces both the run's clock and the threads' CPU clocks with a count of the
 * work done (placement steps by their pieces, linear programs by their iterations, one
 * microsecond per reading of the clock), so that a timed run does the same work however fast
 * the code runs: a benchmark switches it on to time a fixed amount of search and to check that
 * a faster build lays out the same layouts. Off unless switched on.
 */
#ifndef QRV_RUN_CLOCK_H
#define QRV_RUN_CLOCK_H

#include <stdint.h>

/* "No deadline" of the manager's int32 clock values. */
#define RUN_NO_DEADLINE INT32_MAX

/* Work-clock microseconds per piece of a placement step's layout, per simplex iteration and per
 * linear program solved. */
#define RUN_CLOCK_WORK_PER_PIECE_US 100
#define RUN_CLOCK_WORK_PER_ITERATION_US 10
#define RUN_CLOCK_WORK_PER_PROGRAM_US 1000

/* The run's clock: milliseconds of the monotonic clock of the OS layer, or of the work clock when
 * it is on. Tests may replace it (null restores the OS clock). */
typedef int64_t (*run_clock_fn)(void);
int64_t run_clock_now(void);
/* The run's clock as run_clock_now reads it, without counting as a reading on the work clock:
 * for a check that must not change the work a fixed-work run does. */
int64_t run_clock_peek(void);
void run_clock_set_hook(run_clock_fn hook);

/* Switches the work clock on (nonzero) or off; switching it on starts it from zero. */
void run_clock_use_work(int on);
/* 1 while the work clock is on. */
int run_clock_work_on(void);
/* Adds microseconds of work; nothing while the work clock is off. */
void run_clock_work_add(int64_t microseconds);
/* The work clock's microseconds, every thread's CPU clock while it is on. */
int64_t run_clock_work_us(void);
/* Sleeps `ms` milliseconds of the run's clock: on the work clock the time passes at once. */
void run_clock_sleep(int64_t ms);

#endif
