#include "lp_solver.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "ClpEventHandler.hpp"
#include "ClpPresolve.hpp"
#include "ClpSimplex.hpp"
#include "CoinPackedMatrix.hpp"
#include "os_layer.h"
#include "run_clock.h"

namespace {

/*
 * Registered with every solver the holder makes. A stop raised from another thread ends the
 * solve after the iteration under way; the solver then reports "stopped by event", which the
 * holder reads as a stop.
 */
class ClpStopper : public ClpEventHandler {
public:
    explicit ClpStopper(ClpSimplex *model, lp_solver_t *holder)
        : ClpEventHandler(model), holder_(holder), fired_(false)
    {
    }
    int event(Event which) override
    {
        if (which != endOfIteration)
            return -1;
        holder_->iterations.fetch_add(1, std::memory_order_relaxed);
        if (holder_->stop_flag != NULL && holder_->stop_flag->load(std::memory_order_relaxed)) {
            fired_ = true;
            return 0;
        }
        return -1;
    }
    ClpEventHandler *clone() const override
    {
        return new ClpStopper(*this);
    }
    bool fired() const
    {
        return fired_;
    }
    void rearm()
    {
        fired_ = false;
    }

private:
    lp_solver_t *holder_;
    bool fired_;
};

ClpSimplex *solver_of(const lp_solver_t *holder)
{
    return static_cast<ClpSimplex *>(holder->solver);
}

/* The solver replaces its handler by a copy of it on some calls, so it is looked up each time. */
ClpStopper *stopper_of(const lp_solver_t *holder)
{
    ClpSimplex *solver = solver_of(holder);
    return solver != NULL ? dynamic_cast<ClpStopper *>(solver->eventHandler()) : NULL;
}

template <typename T> int grow_array(T **array, int32_t count, int32_t capacity)
{
    T *grown = static_cast<T *>(realloc(*array, (size_t)capacity * sizeof(T)));
    if (grown == NULL)
        return 0;
    memset(grown + count, 0, (size_t)(capacity - count) * sizeof(T));
    *array = grown;
    return 1;
}

/* Doubles the row arrays (bounds and starts; the starts keep one entry more). */
int grow_rows(lp_problem_t *problem)
{
    if (problem->row_capacity > INT32_MAX / 2 - 1)
        return 0;
    int32_t capacity = problem->row_capacity * 2;
    int32_t old = problem->row_capacity;
    if (!grow_array(&problem->row_lower, old, capacity) ||
        !grow_array(&problem->row_upper, old, capacity) ||
        !grow_array(&problem->row_starts, old + 1, capacity + 1))
        return 0;
    problem->row_capacity = capacity;
    return 1;
}

int grow_elements(lp_problem_t *problem)
{
    if (problem->element_capacity > INT32_MAX / 2)
        return 0;
    int32_t capacity = problem->element_capacity * 2;
    int32_t old = problem->element_capacity;
    if (!grow_array(&problem->element_values, old, capacity) ||
        !grow_array(&problem->column_indices, old, capacity))
        return 0;
    problem->element_capacity = capacity;
    return 1;
}

void problem_release(lp_problem_t *problem)
{
    free(problem->element_values);
    free(problem->column_indices);
    free(problem->row_starts);
    free(problem->row_lower);
    free(problem->row_upper);
    free(problem->column_lower);
    free(problem->column_upper);
    free(problem->objective);
    free(problem);
}

/* The wall-clock seconds left to the holder's deadline, or -1 for none. */
double seconds_left(const lp_solver_t *holder)
{
    if (holder->deadline < 0)
        return -1.0;
    int64_t left = holder->deadline - os_milliseconds();
    return left > 0 ? (double)left / 1000.0 : 0.0;
}

void apply_time_limit(lp_solver_t *holder)
{
    ClpSimplex *solver = solver_of(holder);
    if (solver != NULL)
        solver->setMaximumWallSeconds(seconds_left(holder));
}

/* The solver's status as the callers read it: a stop by the handler is a stop, and an optimum
 * that holds only for the scaled program is a failure. */
int32_t read_status(const lp_solver_t *holder)
{
    const ClpSimplex *solver = solver_of(holder);
    if (solver == NULL)
        return LP_STATUS_FAILED;
    ClpStopper *stopper = stopper_of(holder);
    int status = solver->problemStatus();
    if (stopper != NULL && stopper->fired())
        return LP_STATUS_STOPPED;
    if (status == 5)
        return LP_STATUS_STOPPED;
    if (status == 0) {
        /* Unscaled primal infeasibilities (2, 4) left after the clean-up make the answer
         * unusable. Dual infeasibilities alone (3) leave a feasible point that is optimal only
         * to within the scaled tolerances: the compaction's programs, with lengths of millions
         * of units beside coefficients of 0.01, can end there, and refusing them refused such
         * layouts outright. */
        int secondary = solver->secondaryStatus();
        if (secondary == 2 || secondary == 4)
            return LP_STATUS_FAILED;
        if (secondary == 3 && solver->numberPrimalInfeasibilities() != 0)
            return LP_STATUS_FAILED;
        return LP_STATUS_OPTIMAL;
    }
    if (status < 0 || status > 4)
        return LP_STATUS_FAILED;
    return status;
}

int32_t solve_once(lp_solver_t *holder, int presolve)
{
    ClpSimplex *solver = solver_of(holder);
    if (solver == NULL)
        return LP_STATUS_FAILED;
    if (holder->stop_flag != NULL && holder->stop_flag->load(std::memory_order_relaxed))
        return LP_STATUS_STOPPED;
    holder->stop_handler = stopper_of(holder);
    if (stopper_of(holder) != NULL)
        stopper_of(holder)->rearm();
    try {
        if (presolve) {
            ClpPresolve pinfo;
            ClpMatrixBase *matrix = solver->clpMatrix();
            if (matrix != NULL &&
                matrix->allElementsInRange(solver, solver->getSmallElementValue(), 1e20, 15)) {
                /* Owned here, so that an exception from its solve does not leak it. */
                std::unique_ptr<ClpSimplex> reduced(
                    pinfo.presolvedModel(*solver, 0.0, true, 5, false, false));
                if (reduced != nullptr) {
                    /* The presolved model carries a copy of the handler and of the limit. */
                    reduced->setMaximumWallSeconds(seconds_left(holder));
                    reduced->dual();
                    if (reduced->problemStatus() == 5)
                        return LP_STATUS_STOPPED;
                    pinfo.postsolve(true);
                }
            }
            solver->primal(1, 0);
        } else {
            solver->dual();
        }
        /* The solver works on a scaled copy of the program. Rows whose coefficients grow with
         * the length of a contour edge (thousands for long edges at an angle) and moves of tens
         * of thousands of units can leave its unscaled point outside a row or a bound by a
         * hair more than the absolute tolerance, though the scaled one is optimal: the solver
         * then cleans up on the unscaled program from the basis it found, instead of refusing a
         * layout the pieces' turns made awkward. */
        if (solver->problemStatus() == 0 &&
            (solver->secondaryStatus() == 2 || solver->secondaryStatus() == 4))
            solver->cleanup(1);
    } catch (...) {
        return LP_STATUS_FAILED;
    }
    return read_status(holder);
}

} // namespace

void lp_solver_init(lp_solver_t *holder)
{
    holder->solver = NULL;
    holder->problem = NULL;
    holder->stop_handler = NULL;
    holder->stop_flag = NULL;
    holder->deadline = -1;
    holder->status = -1;
    holder->attempts = 0;
    holder->iterations.store(0);
}

int lp_problem_create(int32_t element_capacity, lp_solver_t *holder, int32_t row_capacity,
                      int32_t columns)
{
    lp_problem_free(holder);
    if (columns < 1)
        return 0;
    if (element_capacity < 1)
        element_capacity = 1;
    if (row_capacity < 1)
        row_capacity = 1;
    lp_problem_t *problem = static_cast<lp_problem_t *>(calloc(1, sizeof(lp_problem_t)));
    if (problem == NULL)
        return 0;
    problem->columns = columns;
    problem->element_capacity = element_capacity;
    problem->row_capacity = row_capacity;
    problem->element_values = static_cast<double *>(calloc((size_t)element_capacity, sizeof(double)));
    problem->column_indices =
        static_cast<int32_t *>(calloc((size_t)element_capacity, sizeof(int32_t)));
    problem->row_starts = static_cast<int32_t *>(calloc((size_t)row_capacity + 1, sizeof(int32_t)));
    problem->row_lower = static_cast<double *>(malloc((size_t)row_capacity * sizeof(double)));
    problem->row_upper = static_cast<double *>(malloc((size_t)row_capacity * sizeof(double)));
    problem->column_lower = static_cast<double *>(malloc((size_t)columns * sizeof(double)));
    problem->column_upper = static_cast<double *>(malloc((size_t)columns * sizeof(double)));
    problem->objective = static_cast<double *>(calloc((size_t)columns, sizeof(double)));
    if (problem->element_values == NULL || problem->column_indices == NULL ||
        problem->row_starts == NULL || problem->row_lower == NULL || problem->row_upper == NULL ||
        problem->column_lower == NULL || problem->column_upper == NULL ||
        problem->objective == NULL) {
        problem_release(problem);
        return 0;
    }
    holder->problem = problem;
    return 1;
}

void lp_problem_free(lp_solver_t *holder)
{
    if (holder->problem != NULL)
        problem_release(holder->problem);
    holder->problem = NULL;
}

int32_t lp_problem_open_row(lp_problem_t *problem, double lower, double upper)
{
    if (problem->rows >= problem->row_capacity && !grow_rows(problem)) {
        problem->incomplete = 1;
        return -1;
    }
    int32_t row = problem->rows;
    problem->row_starts[row] = problem->elements;
    problem->row_lower[row] = lower;
    problem->row_upper[row] = upper;
    problem->rows = row + 1;
    return row;
}

int lp_problem_add_element(lp_problem_t *problem, int32_t column, double value)
{
    if (problem->rows == 0 || column < 0 || column >= problem->columns ||
        (problem->elements >= problem->element_capacity && !grow_elements(problem))) {
        /* A row without one of its terms is another constraint: the program must not be
         * solved as if it were whole. */
        problem->incomplete = 1;
        return 0;
    }
    problem->element_values[problem->elements] = value;
    problem->column_indices[problem->elements] = column;
    problem->elements++;
    return 1;
}

void lp_problem_close_rows(lp_problem_t *problem)
{
    problem->row_starts[problem->rows] = problem->elements;
}

int lp_solver_create(lp_solver_t *holder)
{
    if (holder->solver != NULL)
        return 1;
    /* The solver's own allocations throw when memory runs out: that is a failure to create. */
    ClpSimplex *solver = NULL;
    try {
        std::unique_ptr<ClpSimplex> made(new ClpSimplex());
        made->messageHandler()->setLogLevel(0);
        ClpStopper stopper(made.get(), holder);
        /* The solver keeps a copy of the handler; the one made here is not needed afterwards. */
        made->passInEventHandler(&stopper);
        solver = made.release();
    } catch (...) {
        return 0;
    }
    holder->solver = solver;
    holder->stop_handler = stopper_of(holder);
    apply_time_limit(holder);
    return 1;
}

int lp_solver_load(lp_solver_t *holder)
{
    ClpSimplex *solver = solver_of(holder);
    lp_problem_t *problem = holder->problem;
    if (solver == NULL || problem == NULL || problem->incomplete)
        return 0;
    try {
        CoinPackedMatrix matrix(false, problem->columns, problem->rows, problem->elements,
                                problem->element_values, problem->column_indices,
                                problem->row_starts, NULL);
        solver->loadProblem(matrix, problem->column_lower, problem->column_upper,
                            problem->objective, problem->row_lower, problem->row_upper);
        solver->createStatus();
    } catch (...) {
        return 0;
    }
    return 1;
}

int32_t lp_solver_solve(lp_solver_t *holder, int presolve, int retry)
{
    holder->iterations.store(0, std::memory_order_relaxed);
    holder->attempts = 0;
    int64_t counted = 0; /* the iterations already on the work clock: they add up over retries */
    for (;;) {
        holder->attempts++;
        int32_t status = solve_once(holder, presolve);
        holder->status = status;
        const int64_t iterations = holder->iterations.load(std::memory_order_relaxed);
        run_clock_work_add(RUN_CLOCK_WORK_PER_PROGRAM_US +
                           (iterations - counted) * (int64_t)RUN_CLOCK_WORK_PER_ITERATION_US);
        counted = iterations;
        if (status == LP_STATUS_OPTIMAL || status == LP_STATUS_STOPPED || !retry ||
            holder->problem == NULL)
            return status;
        lp_solver_destroy(holder);
        if (!lp_solver_create(holder) || !lp_solver_load(holder)) {
            holder->status = LP_STATUS_FAILED;
            return LP_STATUS_FAILED;
        }
        presolve = !presolve;
        retry = 0;
    }
}

void lp_solver_set_time_limit(lp_solver_t *holder, double seconds)
{
    /* The solver's own limit is wall-clock time, which the work clock does not count. */
    if (!(seconds >= 0.0) || run_clock_work_on())
        holder->deadline = -1;
    else if (seconds >= 9.0e15)
        holder->deadline = -1;
    else
        holder->deadline = os_milliseconds() + (int64_t)(seconds * 1000.0);
    apply_time_limit(holder);
}

void lp_solver_destroy(lp_solver_t *holder)
{
    /* The handler is the solver's own copy and goes with it. */
    delete solver_of(holder);
    holder->solver = NULL;
    holder->stop_handler = NULL;
}

void lp_solver_free(lp_solver_t *holder)
{
    lp_problem_free(holder);
    lp_solver_destroy(holder);
}

int32_t lp_solver_status(const lp_solver_t *holder)
{
    return holder->status;
}

double lp_solver_objective(const lp_solver_t *holder)
{
    const ClpSimplex *solver = solver_of(holder);
    return solver != NULL ? solver->objectiveValue() : 0.0;
}

const double *lp_solver_column_solution(const lp_solver_t *holder)
{
    ClpSimplex *solver = solver_of(holder);
    return solver != NULL ? solver->primalColumnSolution() : NULL;
}
