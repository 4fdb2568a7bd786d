/*
 * The linear-program adapter of the compaction. The passes write each program as plain arrays
 * in row order into an lp_problem_t; the holder lp_solver_t loads them into the simplex solver,
 * solves (dual simplex, then once more through presolve when that was not optimal) and hands
 * back the status, the objective and the column values. The solver itself stays behind this
 * header: lp_solver.cpp is the only file that sees its classes.
 *
 * Per iteration: lp_problem_create, fill, lp_problem_close_rows, lp_solver_create,
 * lp_solver_load, optionally lp_solver_set_time_limit, lp_solver_solve, read, lp_solver_free.
 */
#ifndef QRV_LP_SOLVER_H
#define QRV_LP_SOLVER_H

#include <stdint.h>

#include "os_threads.h"

/* Statuses of a solve: the solver's own codes, with a stop reported as a time limit. */
enum {
    LP_STATUS_OPTIMAL = 0,
    LP_STATUS_INFEASIBLE = 1,
    LP_STATUS_UNBOUNDED = 2,
    LP_STATUS_STOPPED = 3, /* time limit, or the stop flag */
    LP_STATUS_FAILED = 4   /* numerical trouble, an unscaled infeasibility, or an exception */
};

/* Rows per column and elements per row the compaction's programs are sized for. */
#define LP_ROWS_PER_COLUMN 32
#define LP_ELEMENTS_PER_ROW 4

typedef struct lp_problem_t {
    int32_t rows;     /* rows opened so far */
    int32_t columns;  /* fixed at creation */
    int32_t elements; /* coefficients written so far */
    double *element_values;
    int32_t *column_indices;
    int32_t *row_starts; /* row_starts[rows] closes the last row */
    double *row_lower, *row_upper;
    double *column_lower, *column_upper;
    double *objective;
    int32_t element_capacity, row_capacity;
    /* A row or coefficient was refused (out of memory, or a column outside the program): the
     * program lacks a constraint and is not loaded. */
    int32_t incomplete;
} lp_problem_t;

typedef struct lp_solver_t {
    void *solver;          /* the simplex model, or NULL */
    lp_problem_t *problem; /* the arrays, or NULL */
    void *stop_handler;    /* the solver's event handler, or NULL */
    /* Raised from any thread; the handler stops the solve after its current iteration. NULL: the
     * solve cannot be stopped. */
    const os_atomic_int32_t *stop_flag;
    int64_t deadline; /* os_milliseconds at which a solve gives up; -1 none */
    int32_t status;   /* of the last solve; -1 before one */
    int32_t attempts; /* solver runs of the last solve: 1, or 2 after a retry */
    os_atomic_int32_t iterations; /* iterations the handler saw in the last solve */
} lp_solver_t;

/* Allocates the arrays of a program with `columns` columns and room for the given rows and
 * elements (at least 1 each) into the holder; a program the holder still had is freed first.
 * Elements, indices, row starts and the objective start at zero; the bounds of every column and
 * of each opened row are the builder's to set. 1, or 0 when out of memory or columns < 1. */
int lp_problem_create(int32_t element_capacity, lp_solver_t *holder, int32_t row_capacity,
                      int32_t columns);
/* Frees the holder's arrays and clears its pointer. */
void lp_problem_free(lp_solver_t *holder);
/* Opens a row with its bounds; the arrays double when full. Returns the row's index, or -1 when
 * out of memory (the program is unchanged but for its incomplete mark). */
int32_t lp_problem_open_row(lp_problem_t *problem, double lower, double upper);
/* Writes a coefficient of the open row; the arrays double when full. 1, or 0 when out of memory
 * or when the column is out of range or no row is open (the program is unchanged but for its
 * incomplete mark). */
int lp_problem_add_element(lp_problem_t *problem, int32_t column, double value);
/* Closes the last row: row_starts[rows] = elements. */
void lp_problem_close_rows(lp_problem_t *problem);

/* Creates the solver with default settings and a silent log, with its stop handler bound to the
 * holder's stop flag. A holder with a solver keeps it. 1, or 0 on failure. */
int lp_solver_create(lp_solver_t *holder);
/* Loads the holder's (closed) program into its solver with an all-slack basis. 1, or 0 when
 * either is missing, the program is incomplete or the solver refused it. */
int lp_solver_load(lp_solver_t *holder);
/* Solves: dual simplex without presolve; with presolve, presolve, dual, postsolve and a final
 * primal. When the result is not optimal and retry is set, the solver is made anew from the same
 * arrays and solved once more under the other presolve choice, keeping the deadline and the stop
 * flag; a solve that was stopped is not retried. Returns the status (LP_STATUS_*). */
int32_t lp_solver_solve(lp_solver_t *holder, int presolve, int retry);
/* A limit of `seconds` from now of wall-clock time (the CPU clock would count every thread of
 * the process); a negative value removes the limit. Applies to the current solver and to the
 * solver of a retry. */
void lp_solver_set_time_limit(lp_solver_t *holder, double seconds);
/* Deletes the stop handler and the solver; the arrays and the settings stay. */
void lp_solver_destroy(lp_solver_t *holder);
/* lp_problem_free, then lp_solver_destroy. */
void lp_solver_free(lp_solver_t *holder);

/* The last solve's status, its objective value (direction × value − offset) and its column
 * values (NULL without a solver). */
int32_t lp_solver_status(const lp_solver_t *holder);
double lp_solver_objective(const lp_solver_t *holder);
const double *lp_solver_column_solution(const lp_solver_t *holder);

/* A holder with no program, no solver, no limit and no stop flag. */
void lp_solver_init(lp_solver_t *holder);

#endif
