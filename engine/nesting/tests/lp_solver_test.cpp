#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lp_solver.h"

namespace {

const double kInf = 1e30;

/* A holder with a fresh program of `columns` columns, every column in [0, inf). */
struct Program {
    lp_solver_t holder;
    Program(int32_t elements, int32_t rows, int32_t columns)
    {
        lp_solver_init(&holder);
        EXPECT_EQ(lp_problem_create(elements, &holder, rows, columns), 1);
        for (int32_t c = 0; c < columns; c++) {
            holder.problem->column_lower[c] = 0.0;
            holder.problem->column_upper[c] = kInf;
        }
    }
    ~Program()
    {
        lp_solver_free(&holder);
    }
    void row(double lower, double upper, std::initializer_list<std::pair<int32_t, double>> terms)
    {
        ASSERT_GE(lp_problem_open_row(holder.problem, lower, upper), 0);
        for (const auto &term : terms)
            ASSERT_EQ(lp_problem_add_element(holder.problem, term.first, term.second), 1);
    }
    int32_t solve()
    {
        lp_problem_close_rows(holder.problem);
        EXPECT_EQ(lp_solver_create(&holder), 1);
        EXPECT_EQ(lp_solver_load(&holder), 1);
        return lp_solver_solve(&holder, 0, 1);
    }
};

/* Many rows over few columns, every row x_a + x_b + x_c >= 1 with random coefficients: the dual
 * simplex needs a long run of iterations. */
void fill_covering(Program &program, int32_t rows, int32_t columns, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> column(0, columns - 1);
    std::uniform_real_distribution<double> weight(0.5, 2.0);
    for (int32_t c = 0; c < columns; c++)
        program.holder.problem->objective[c] = weight(random);
    for (int32_t r = 0; r < rows; r++) {
        int32_t a = column(random), b = (a + 1 + column(random) % (columns - 1)) % columns;
        program.row(1.0 + weight(random), kInf, {{a, weight(random)}, {b, weight(random)}});
    }
}

TEST(LpSolver, SolvesASmallProgramToItsOptimum)
{
    Program program(8, 2, 2);
    program.holder.problem->objective[0] = 1.0;
    program.holder.problem->objective[1] = 1.0;
    program.row(4.0, kInf, {{0, 1.0}, {1, 2.0}});
    program.row(6.0, kInf, {{0, 3.0}, {1, 1.0}});
    ASSERT_EQ(program.solve(), LP_STATUS_OPTIMAL);
    EXPECT_EQ(program.holder.attempts, 1);
    EXPECT_NEAR(lp_solver_objective(&program.holder), 2.8, 1e-9);
    const double *x = lp_solver_column_solution(&program.holder);
    ASSERT_NE(x, nullptr);
    EXPECT_NEAR(x[0], 1.6, 1e-9);
    EXPECT_NEAR(x[1], 1.2, 1e-9);
}

TEST(LpSolver, InfeasibleProgramIsRetriedOnceUnderPresolve)
{
    Program program(4, 2, 1);
    program.holder.problem->objective[0] = 1.0;
    program.row(5.0, kInf, {{0, 1.0}});
    program.row(-kInf, 1.0, {{0, 1.0}});
    EXPECT_EQ(program.solve(), LP_STATUS_INFEASIBLE);
    EXPECT_EQ(program.holder.attempts, 2);
    EXPECT_EQ(lp_solver_status(&program.holder), LP_STATUS_INFEASIBLE);
}

TEST(LpSolver, ArraysGrowPastTheirFirstCapacity)
{
    /* Room for 4 rows and 8 elements; 40 rows x_i + x_{i+1} >= i + 1 are written. */
    const int32_t rows = 40;
    Program program(8, 4, rows + 1);
    for (int32_t c = 0; c <= rows; c++)
        program.holder.problem->objective[c] = 1.0;
    for (int32_t i = 0; i < rows; i++)
        program.row(i + 1.0, kInf, {{i, 1.0}, {i + 1, 1.0}});
    ASSERT_EQ(program.holder.problem->rows, rows);
    ASSERT_GE(program.holder.problem->row_capacity, rows);
    ASSERT_EQ(program.solve(), LP_STATUS_OPTIMAL);
    const double *x = lp_solver_column_solution(&program.holder);
    for (int32_t i = 0; i < rows; i++)
        EXPECT_GE(x[i] + x[i + 1], i + 1.0 - 1e-7) << "row " << i;
}

TEST(LpSolver, RefusesElementsOutsideTheProgram)
{
    Program program(4, 1, 2);
    EXPECT_EQ(lp_problem_add_element(program.holder.problem, 0, 1.0), 0) << "no row open";
    program.row(0.0, 1.0, {});
    EXPECT_EQ(lp_problem_add_element(program.holder.problem, 2, 1.0), 0);
    EXPECT_EQ(lp_problem_add_element(program.holder.problem, -1, 1.0), 0);
    EXPECT_EQ(program.holder.problem->elements, 0);
    /* A row that lost a term is another constraint: the program is not loaded. */
    lp_problem_close_rows(program.holder.problem);
    ASSERT_EQ(lp_solver_create(&program.holder), 1);
    EXPECT_EQ(lp_solver_load(&program.holder), 0);
    lp_solver_t empty;
    lp_solver_init(&empty);
    EXPECT_EQ(lp_problem_create(4, &empty, 4, 0), 0);
    EXPECT_EQ(lp_solver_load(&empty), 0) << "nothing to load";
    lp_solver_free(&empty);
}

TEST(LpSolver, SpentTimeLimitStopsWithoutRetry)
{
    Program program(4 * 3000, 3000, 300);
    fill_covering(program, 3000, 300, 7);
    lp_problem_close_rows(program.holder.problem);
    ASSERT_EQ(lp_solver_create(&program.holder), 1);
    ASSERT_EQ(lp_solver_load(&program.holder), 1);
    lp_solver_set_time_limit(&program.holder, 0.0);
    EXPECT_EQ(lp_solver_solve(&program.holder, 0, 1), LP_STATUS_STOPPED);
    EXPECT_EQ(program.holder.attempts, 1);
    /* Without the limit the same program solves. */
    lp_solver_set_time_limit(&program.holder, -1.0);
    lp_solver_destroy(&program.holder);
    ASSERT_EQ(lp_solver_create(&program.holder), 1);
    ASSERT_EQ(lp_solver_load(&program.holder), 1);
    EXPECT_EQ(lp_solver_solve(&program.holder, 0, 1), LP_STATUS_OPTIMAL);
}

TEST(LpSolver, RaisedStopFlagStopsBeforeSolving)
{
    os_atomic_int32_t stop(1);
    Program program(8, 2, 2);
    program.holder.stop_flag = &stop;
    program.holder.problem->objective[0] = 1.0;
    program.row(1.0, kInf, {{0, 1.0}});
    EXPECT_EQ(program.solve(), LP_STATUS_STOPPED);
    EXPECT_EQ(program.holder.attempts, 1);
    stop.store(0);
    EXPECT_EQ(lp_solver_solve(&program.holder, 0, 1), LP_STATUS_OPTIMAL);
}

/* Solves a compaction program saved beside this file (columns and rows, then per column its
 * bounds and cost, per row its bounds and terms): it must be optimal, its point within every
 * bound and row, and no worse than leaving the layout as it is. */
void solve_saved_program(const char *name)
{
    /* Beside this file: the compiler names it by its path in the source tree. */
    std::string path = __FILE__;
    path = path.substr(0, path.find_last_of('/') + 1) + "data/" + name;
    FILE *file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    int32_t columns = 0, rows = 0;
    ASSERT_EQ(std::fscanf(file, "%d %d", &columns, &rows), 2);
    Program program(4 * rows, rows, columns);
    lp_problem_t *problem = program.holder.problem;
    for (int32_t c = 0; c < columns; c++)
        ASSERT_EQ(std::fscanf(file, "%lf %lf %lf", &problem->column_lower[c],
                              &problem->column_upper[c], &problem->objective[c]),
                  3);
    struct Row {
        double lower, upper;
        std::vector<std::pair<int32_t, double>> terms;
    };
    std::vector<Row> kept(rows);
    for (Row &row : kept) {
        int32_t terms = 0;
        ASSERT_EQ(std::fscanf(file, "%lf %lf %d", &row.lower, &row.upper, &terms), 3);
        ASSERT_GE(lp_problem_open_row(problem, row.lower, row.upper), 0);
        for (int32_t t = 0; t < terms; t++) {
            int32_t column = 0;
            double value = 0;
            ASSERT_EQ(std::fscanf(file, "%d %lf", &column, &value), 2);
            ASSERT_EQ(lp_problem_add_element(problem, column, value), 1);
            row.terms.emplace_back(column, value);
        }
    }
    std::fclose(file);
    /* The layout as it is (no move, the length column at the longest right edge) is feasible:
     * the answer must be at least as good. */
    const int32_t length = columns - 1;
    double start_length = 0;
    for (const Row &row : kept)
        for (const auto &term : row.terms)
            if (term.first == length)
                start_length = std::max(start_length, -row.upper);
    const double start = start_length * problem->objective[length];

    ASSERT_EQ(program.solve(), LP_STATUS_OPTIMAL);
    const double *x = lp_solver_column_solution(&program.holder);
    ASSERT_NE(x, nullptr);
    for (int32_t c = 0; c < columns; c++) {
        EXPECT_GE(x[c], problem->column_lower[c] - 1e-6) << "column " << c;
        EXPECT_LE(x[c], problem->column_upper[c] + 1e-6) << "column " << c;
    }
    for (int32_t r = 0; r < rows; r++) {
        double value = 0;
        for (const auto &term : kept[r].terms)
            value += term.second * x[term.first];
        EXPECT_GE(value, kept[r].lower - 1e-6 * std::max(1.0, std::fabs(kept[r].lower)))
            << "row " << r;
        EXPECT_LE(value, kept[r].upper + 1e-6 * std::max(1.0, std::fabs(kept[r].upper)))
            << "row " << r;
    }
    EXPECT_LE(lp_solver_objective(&program.holder), start);
}

/* The first program of a compaction of a 99-piece shirt layout, 2.6 m long: the scaled problem
 * solves to its optimum, the unscaled one keeps small dual infeasibilities. Its point is
 * feasible, so it is an answer; refusing it refused the compaction of every such layout. */
TEST(LpSolver, UnscaledDualInfeasibilitiesStillGiveAFeasibleAnswer)
{
    ASSERT_NO_FATAL_FAILURE(solve_saved_program("long_layout_compaction.lp"));
}

/* The seventeenth program of a length compaction of 20 pieces turned by arbitrary angles, most
 * of them in contact: the rows of long slanted edges carry coefficients in the thousands, and the
 * scaled optimum leaves the unscaled point a few millionths outside such rows. That point is
 * cleaned up on the unscaled program, not refused. */
TEST(LpSolver, UnscaledPrimalInfeasibilitiesAreCleanedUp)
{
    ASSERT_NO_FATAL_FAILURE(solve_saved_program("turned_layout_compaction.lp"));
}

} // namespace
