/*
 * Solves a random covering program of 3000 rows over 300 columns on a second thread and raises a
 * shared stop flag from the first while it iterates. The holder gets the flag's address before the
 * solve starts, and its iteration counter tells the waiting thread when to raise it. The solve
 * must then report stopped after one attempt.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "lp_solver.h"

namespace {

/* Rows x_a + x_b >= b_r with random weights over few columns: a solve of many iterations. */
void load_covering(lp_solver_t *holder, int32_t rows, int32_t columns, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> column(0, columns - 1);
    std::uniform_real_distribution<double> weight(0.5, 2.0);
    ASSERT_EQ(lp_problem_create(4 * rows, holder, rows, columns), 1);
    lp_problem_t *problem = holder->problem;
    for (int32_t c = 0; c < columns; c++) {
        problem->column_lower[c] = 0.0;
        problem->column_upper[c] = 1e30;
        problem->objective[c] = weight(random);
    }
    for (int32_t r = 0; r < rows; r++) {
        // The offset from a lies between 1 and columns - 1, so b is always a different column and
        // no row names one twice; the modulo needs at least two columns.
        int32_t a = column(random), b = (a + 1 + column(random) % (columns - 1)) % columns;
        ASSERT_GE(lp_problem_open_row(problem, 1.0 + weight(random), 1e30), 0);
        ASSERT_EQ(lp_problem_add_element(problem, a, weight(random)), 1);
        ASSERT_EQ(lp_problem_add_element(problem, b, weight(random)), 1);
    }
    lp_problem_close_rows(problem);
    ASSERT_EQ(lp_solver_create(holder), 1);
    ASSERT_EQ(lp_solver_load(holder), 1);
}

TEST(LpSolverStop, StopFromAnotherThreadEndsTheSolveUnderWay)
{
    os_atomic_int32_t stop(0);
    lp_solver_t holder;
    lp_solver_init(&holder);
    holder.stop_flag = &stop;
    load_covering(&holder, 3000, 300, 11);
    int32_t status = -1;
    std::thread solving([&] { status = lp_solver_solve(&holder, 0, 1); });
    /* The stop comes once the solve has begun iterating. */
    while (holder.iterations.load() == 0)
        std::this_thread::yield();
    stop.store(1);
    solving.join();
    EXPECT_EQ(status, LP_STATUS_STOPPED);
    EXPECT_EQ(holder.attempts, 1) << "a stopped solve is not retried";
    lp_solver_free(&holder);
}

} // namespace
