// The shortcut search of a long outline runs its starts in chunks on threads of its own: the
// grown outline of a hide-like contour simplified with the threads is the outline of the search
// on one thread, and so are the shortcut runs it keeps, at every thread count.
#include "outline_worker_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// An ellipse of n points whose radius wobbles at two frequencies, every point moved a little.
std::vector<point_t> wobbly_ellipse(std::mt19937 &rng, int n)
{
    std::uniform_int_distribution<int> jitter(-40, 40);
    std::vector<point_t> points;
    for (int i = 0; i < n; i++) {
        const double t = 2 * M_PI * i / n;
        const double r = 1.0 + 0.05 * std::sin(5 * t) + 0.001 * std::cos(i * 2 * M_PI / 9.0);
        const point_t p = {(int32_t)std::lround(700000 * r * std::cos(-t)) + jitter(rng),
                           (int32_t)std::lround(450000 * r * std::sin(-t)) + jitter(rng)};
        if (points.empty() || p.x != points.back().x || p.y != points.back().y)
            points.push_back(p);
    }
    return points;
}

std::vector<shortcut_run_t> runs_of(const contour_simplifier_t &s)
{
    return std::vector<shortcut_run_t>(s.runs, s.runs + s.run_count);
}

bool same_runs(const std::vector<shortcut_run_t> &a, const std::vector<shortcut_run_t> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].from != b[i].from || a[i].first_to != b[i].first_to ||
            a[i].last_to != b[i].last_to || a[i].cost != b[i].cost)
            return false;
    return true;
}

TEST(ShortcutSearchThreads, ChunkedSearchKeepsTheOutlineAndRunsOfOneThread)
{
    std::mt19937 rng(61);
    for (int round = 0; round < 2; round++) {
        OutlineWorker w;
        ASSERT_TRUE(w.ok);
        contour_simplifier_t &s = w.simplifier;
        Contour c(wobbly_ellipse(rng, 5000 + 1500 * round));
        ASSERT_TRUE(contour_offset_convex_runs(&w.offsetter, &c.p, 1, 1000));
        s.no_resampling = 1;
        s.area_check = 0;
        s.side_map_on = 1;
        s.reference = &c.p;
        std::vector<point_t> outline;
        std::vector<shortcut_run_t> runs;
        for (int32_t threads : {1, 2, 5, 0}) {
            s.search_threads = threads;
            ASSERT_EQ(1, contour_simplify_run(1, &s, &w.offsetter.result, 1085, 1000));
            const std::vector<point_t> got(s.result.points, s.result.points + s.result.count);
            ASSERT_TRUE(simplify_build_shortcut_runs(&s));
            if (threads == 1) {
                outline = got;
                runs = runs_of(s);
                ASSERT_GT(runs.size(), 1000u);
                continue;
            }
            EXPECT_EQ(outline.size(), got.size()) << "threads " << threads;
            EXPECT_TRUE(outline == got) << "threads " << threads;
            EXPECT_TRUE(same_runs(runs, runs_of(s))) << "threads " << threads;
        }
    }
}

} // namespace
