#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "placement_step.h"

namespace {

TEST(PlacementStepDraw, GeneratorFromSeedOne)
{
    uint32_t seed = 1;
    const int32_t expected[] = {41, 18467, 6334, 26500};
    for (int32_t v : expected)
        EXPECT_EQ(placement_draw(&seed), v);
}

TEST(PlacementStepArithmetic, LimitsEfficiencyAndSaturation)
{
    /* 1.1 steps, rounded as right end - trunc(step x -1.1) */
    EXPECT_EQ(placement_next_limit(5000, 1000), 6100);
    EXPECT_EQ(placement_next_limit(5000, 999), 5000 + 1098);
    EXPECT_EQ(placement_next_limit(INT32_MAX - 10, 1000), INT32_MAX);
    EXPECT_EQ(placement_add_saturated(INT32_MIN, -5), INT32_MIN);
    /* percent of the used rectangle or of the fixed area; 0 with nothing to divide by */
    EXPECT_DOUBLE_EQ(placement_efficiency(5000, 0, 0.0, 10, 1000), 50.0);
    EXPECT_DOUBLE_EQ(placement_efficiency(50, 1, 200.0, 10, 1000), 0.25);
    EXPECT_DOUBLE_EQ(placement_efficiency(50, 0, 0.0, 0, 1000), 0.0);
    EXPECT_DOUBLE_EQ(placement_efficiency(50, 1, 0.0, 10, 1000), 0.0);
    EXPECT_DOUBLE_EQ(placement_efficiency(50, 0, 0.0, -3, 1000), 0.0);
}

choice_candidate_t cand(int32_t x, int32_t y, int32_t score, int32_t extent = 100,
                        int32_t rank = 0, int32_t allowance = 0, int32_t order = 0)
{
    return choice_candidate_t{x, y, score, rank, extent, allowance, order};
}

weighted_choice_settings_t plain_settings()
{
    weighted_choice_settings_t s = {};
    s.window_ratio = 0.5;
    s.spread_factor = 1.5;
    s.weight_exponent = 1.0;
    return s;
}

TEST(PlacementStepChoice, WeightedChoiceWindowAndDraws)
{
    choice_result_t result = {};
    /* a window of one: the top candidate without a draw; with the alternative ratio on, its one
     * draw still advances the seed */
    for (uint32_t alternative : {0u, 1u}) {
        weighted_choice_settings_t s = plain_settings();
        s.alternative_on = alternative;
        s.alternative_ratio = 0.5;
        s.alternative_probability = 0;
        std::vector<choice_candidate_t> c = {cand(0, 0, 100), cand(50, 0, 1000), cand(9, 0, 10)};
        uint32_t seed = 1;
        EXPECT_EQ(choose_weighted(c.data(), 3, -1, 0, &s, &seed, &result), 0);
        EXPECT_EQ(c[0].score, 1000);
        EXPECT_EQ(result.window_size, 1);
        uint32_t expected = 1;
        if (alternative)
            placement_draw(&expected);
        EXPECT_EQ(seed, expected);
    }
    /* shares 0.5, 0.375, 0.125: the draws 41, 18467, 6334, 26500 read as r = 0.041, 0.467,
     * 0.334, 0.5 */
    {
        weighted_choice_settings_t s = plain_settings();
        s.window_ratio = 0.2;
        uint32_t seed = 1;
        const int32_t picks[] = {0, 0, 0, 1};
        for (int32_t pick : picks) {
            std::vector<choice_candidate_t> c = {cand(0, 0, 100), cand(0, 0, 300),
                                                 cand(0, 0, 400)};
            const int32_t chosen = choose_weighted(c.data(), 3, -1, 0, &s, &seed, &result);
            EXPECT_EQ(result.window_size, 3);
            ASSERT_EQ(chosen, pick);
            EXPECT_EQ(c[chosen].score, pick == 0 ? 400 : 300);
        }
    }
    /* the front filter takes candidates beyond the leftmost + trunc(widest x spread) out */
    {
        weighted_choice_settings_t s = plain_settings();
        s.front_filter_on = 1;
        std::vector<choice_candidate_t> c = {cand(1501, 0, 900), cand(0, 0, 100),
                                             cand(1500, 0, 80)};
        EXPECT_EQ(candidates_filter_front(c.data(), 3, 1, 1000, &s), 2);
        EXPECT_EQ(c[0].score, 0);
        EXPECT_EQ(c[2].score, 80);
    }
    /* nothing eligible: the first (highest) candidate; nothing at all: none */
    {
        weighted_choice_settings_t s = plain_settings();
        std::vector<choice_candidate_t> c = {cand(5, 0, 0), cand(3, 0, 0)};
        uint32_t seed = 7;
        EXPECT_EQ(choose_weighted(c.data(), 2, -1, 0, &s, &seed, &result), 0);
        EXPECT_EQ(result.eligible, 0);
        EXPECT_EQ(seed, 7u);
        EXPECT_EQ(choose_weighted(c.data(), 0, -1, 0, &s, &seed, &result), -1);
    }
    choice_result_free(&result);
}

/* The weighted choice read plainly: the whole list sorted, the window counted from its top. */
int32_t plain_choose_weighted(choice_candidate_t *candidates, int32_t count, int32_t leftmost,
                              int32_t widest, const weighted_choice_settings_t *settings,
                              uint32_t *seed, int32_t *window_out, std::vector<double> *weights)
{
    candidates_filter_front(candidates, count, leftmost, widest, settings);
    choice_sort(candidates, count);
    *window_out = 0;
    int32_t eligible = 0;
    for (int32_t i = 0; i < count; i++)
        eligible += candidates[i].score != 0;
    if (eligible == 0)
        return count > 0 ? 0 : -1;
    double ratio = settings->window_ratio;
    if (settings->alternative_on && placement_draw(seed) % 10000 < settings->alternative_probability)
        ratio = settings->alternative_ratio;
    const double threshold = trunc(ratio * candidates[0].score);
    int32_t window = 0;
    while (window < count && candidates[window].score != 0 && candidates[window].score >= threshold)
        window++;
    *window_out = window;
    if (window < 2)
        return 0;
    double total = 0.0;
    for (int32_t i = 0; i < window; i++) {
        weights->push_back(pow((double)candidates[i].score / 100.0, settings->weight_exponent));
        total += weights->back();
    }
    const double r = (double)(placement_draw(seed) % 1000) / 1000.0;
    if (!(total > 0.0))
        return 0;
    double before = 0.0;
    for (int32_t i = 0; i < window; i++) {
        const double through = before + (*weights)[i] / total;
        if (before <= r && r < through)
            return i;
        before = through;
    }
    return 0;
}

/* Only the window is sorted: the pick, the window, its order, its weights and the draws are
 * those of the whole list sorted, over seeded lists with ties, zeros, negative scores and
 * thresholds above the top score or at or below 0. */
TEST(PlacementStepChoice, WindowSortChoosesAsTheWholeListSorted)
{
    uint32_t rng = 12345;
    const auto next = [&rng](int32_t n) {
        rng = rng * 1103515245u + 12345u;
        return (int32_t)((rng >> 8) % (uint32_t)n);
    };
    const double ratios[] = {0.0, 0.3, 0.5, 0.8, 1.0, 1.5, -0.5, NAN};
    choice_result_t result = {};
    int32_t windows_seen = 0;
    for (int32_t round = 0; round < 4000; round++) {
        weighted_choice_settings_t s = plain_settings();
        s.window_ratio = ratios[next(8)];
        s.alternative_on = (uint32_t)next(2);
        s.alternative_ratio = ratios[next(8)];
        s.alternative_probability = next(10001);
        s.front_filter_on = (uint32_t)next(2);
        s.spread_factor = 0.5 * next(4);
        const int32_t count = next(40);
        std::vector<choice_candidate_t> list;
        const int32_t spread = 1 + next(50);
        for (int32_t i = 0; i < count; i++) {
            const int32_t score = next(4) == 0 ? 0 : next(spread) - (next(6) == 0 ? spread : 0);
            list.push_back(cand(next(8) * 100, next(4), score, 100 * (1 + next(3)), next(3), 0, i));
        }
        const int32_t leftmost = count > 0 ? next(count + 1) - 1 : -1;
        const int32_t widest = next(400);
        std::vector<choice_candidate_t> plain = list;
        uint32_t seed = (uint32_t)round + 1, plain_seed = seed;
        int32_t plain_window = 0;
        std::vector<double> plain_weights;
        const int32_t expected = plain_choose_weighted(plain.data(), count, leftmost, widest, &s,
                                                       &plain_seed, &plain_window, &plain_weights);
        const int32_t chosen =
            choose_weighted(list.data(), count, leftmost, widest, &s, &seed, &result);
        ASSERT_EQ(chosen, expected) << round;
        ASSERT_EQ(seed, plain_seed) << round;
        ASSERT_EQ(result.window_size, plain_window) << round;
        if (chosen >= 0) {
            ASSERT_EQ(list[chosen].order, plain[expected].order) << round;
        }
        for (int32_t i = 0; i < plain_window; i++)
            ASSERT_EQ(list[i].order, plain[i].order) << round << " " << i;
        for (size_t i = 0; i < plain_weights.size(); i++)
            ASSERT_EQ(result.weights[i], plain_weights[i]) << round;
        windows_seen += plain_window >= 2;
    }
    EXPECT_GT(windows_seen, 500) << "too few draws over a window";
    choice_result_free(&result);
}

TEST(PlacementStepChoice, EqualScoresSortByRightEndThenYThenOrder)
{
    std::vector<choice_candidate_t> c = {
        cand(10, 5, 50, 100, 0, 0, 0), cand(0, 9, 50, 200, 0, 0, 1), cand(0, 5, 50, 110, 0, 0, 2),
        cand(0, 5, 50, 110, 0, 0, 3),  cand(0, 0, 60, 900, 0, 0, 4),
    };
    choice_sort(c.data(), (int32_t)c.size());
    const int32_t orders[] = {4, 0, 2, 3, 1};
    for (size_t i = 0; i < c.size(); i++)
        EXPECT_EQ(c[i].order, orders[i]) << i;
}

TEST(PlacementStepChoice, FirstFitAndRank)
{
    /* used length = x + extent - allowance against the layout's length of 500 */
    std::vector<choice_candidate_t> c = {cand(450, 0, 9, 100), cand(300, 0, 1, 250, 0, 60),
                                         cand(0, 0, 5, 100)};
    EXPECT_EQ(choose_first_fit(c.data(), 3, 500), 1);
    EXPECT_EQ(choose_first_fit(c.data(), 3, 99), 2);
    std::vector<choice_candidate_t> beyond = {cand(700, 0, 1), cand(600, 0, 1), cand(600, 0, 1)};
    EXPECT_EQ(choose_first_fit(beyond.data(), 3, 500), 1);
    EXPECT_EQ(choose_first_fit(beyond.data(), 0, 500), -1);

    std::vector<choice_candidate_t> r = {cand(50, 0, 10, 100, 2), cand(90, 0, 30, 100, 1),
                                         cand(20, 0, 20, 100, 1), cand(20, 0, 30, 100, 1)};
    EXPECT_EQ(choose_by_rank(r.data(), 4, 1), 2); /* smaller used length */
    EXPECT_EQ(choose_by_rank(r.data(), 4, 0), 1); /* higher score, the first seen */
    EXPECT_EQ(choose_by_rank(r.data(), 0, 0), -1);
}

TEST(PlacementStepGrid, ColumnsUpToTheLimit)
{
    std::vector<std::pair<int32_t, int32_t>> made;
    auto place = [](int32_t x, int32_t y, void *user) {
        static_cast<std::vector<std::pair<int32_t, int32_t>> *>(user)->push_back({x, y});
        return 1;
    };
    /* columns while the last one starts before the limit, rows while y < width */
    grid_item_t g = {10, 100, 40, 0, 0};
    EXPECT_EQ(grid_item_fill(&g, 250, 100, 1000, place, &made), 1);
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {100, 10}, {100, 50}, {100, 90}, {200, 10}, {200, 50},
        {200, 90}, {300, 10}, {300, 50}, {300, 90}};
    EXPECT_EQ(made, expected);
    made.clear();
    EXPECT_EQ(grid_item_fill(&g, 300, 100, 1000, place, &made), 1); /* cursor at the limit */
    EXPECT_TRUE(made.empty());
    /* dx = 0: a single column, never extended again; dy = 0: one per column */
    grid_item_t once = {0, 0, 0, 0, 0};
    EXPECT_EQ(grid_item_fill(&once, 1000, 100, 1000, place, &made), 1);
    EXPECT_EQ(grid_item_fill(&once, 5000, 100, 1000, place, &made), 1);
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(once.exhausted, 1);
    /* a 1 um step runs into the cap */
    made.clear();
    grid_item_t tiny = {0, 1, 0, 0, 0};
    EXPECT_EQ(grid_item_fill(&tiny, 1000000, 100, 500, place, &made), 0);
    EXPECT_EQ(made.size(), 500u);
    /* a column is laid whole or not at all: the cursor stays at the last whole column, where
     * a later fill goes on from (half a column there would never be laid in full) */
    made.clear();
    grid_item_t columns = {0, 100, 40, 0, 0};
    EXPECT_EQ(grid_item_fill(&columns, 1000, 100, 5, place, &made), GRID_FILL_CAPPED);
    EXPECT_EQ(made, (std::vector<std::pair<int32_t, int32_t>>{{100, 0}, {100, 40}, {100, 80}}));
    EXPECT_EQ(columns.cursor_x, 100);
    made.clear();
    grid_item_t tall = {0, 100, 1, 0, 0};
    EXPECT_EQ(grid_item_fill(&tall, 1000, 100, 99, place, &made), GRID_FILL_CAPPED);
    EXPECT_TRUE(made.empty()) << "a column larger than the cap";
    EXPECT_EQ(tall.cursor_x, 0);
    /* a stop during the fill ends it at once, short of the limit and of the cap */
    made.clear();
    auto stop_after_three = [](int32_t x, int32_t y, void *user) {
        auto *placed = static_cast<std::vector<std::pair<int32_t, int32_t>> *>(user);
        if (placed->size() >= 3)
            return 0;
        placed->push_back({x, y});
        return 1;
    };
    grid_item_t far = {0, 10, 0, 0, 0};
    EXPECT_EQ(grid_item_fill(&far, 1000000, 100, 1000, stop_after_three, &made), GRID_FILL_STOPPED);
    EXPECT_EQ(made.size(), 3u);
}

/* An item that starts beyond the marker's width lays nothing, and its cursor ends where the
 * column walk ends: the first column at or past the limit, or the end of the range. A 1 um step
 * to the end of the range is no longer walked (it took seconds, heeding no stop). */
TEST(PlacementStepGrid, AnItemAboveTheWidthLaysNothingAndEndsLikeTheColumnWalk)
{
    auto never = [](int32_t, int32_t, void *) {
        ADD_FAILURE() << "a placement above the width";
        return 1;
    };
    struct Case {
        int32_t cursor, dx, dy, limit;
        int32_t end;
    } cases[] = {
        {0, 100, 40, 250, 300}, {0, 100, 0, 300, 300},     {-50, 100, 10, 251, 350},
        {0, 7, 0, 1, 7},        {10, 3, 0, 11, 13},         {0, 1, 0, INT32_MAX, INT32_MAX},
        {INT32_MAX - 10, 400000, 0, INT32_MAX, INT32_MAX}, {0, 73710, 0, 1500000000, 1500072210},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cursor << " + k * " << c.dx << " to " << c.limit);
        grid_item_t g = {1654, c.dx, c.dy, c.cursor, 0};
        EXPECT_EQ(grid_item_fill(&g, c.limit, 1000, 1000, never, nullptr), GRID_FILL_DONE);
        EXPECT_EQ(g.cursor_x, c.end);
    }
}

/* A scripted context: each refresh offers the candidates of the next round of the script (the
 * last round repeats); a candidate's order names its type, which has a number of copies. */
struct ScriptedJob {
    std::vector<std::vector<choice_candidate_t>> rounds;
    std::vector<int32_t> copies;
    int32_t round = 0;
    int releasable = 0;
    std::vector<std::string> events;
    int stop_after = -1; /* stop flag after this many placements */
    int32_t placements = 0;
    step_ops_t ops = {};

    ScriptedJob()
    {
        ops.user = this;
        ops.stop_requested = [](void *u) {
            auto *j = static_cast<ScriptedJob *>(u);
            return j->stop_after >= 0 && j->placements >= j->stop_after ? 1 : 0;
        };
        ops.restore = [](void *u, placement_step_t *) {
            auto *j = static_cast<ScriptedJob *>(u);
            int32_t n = 0;
            for (int32_t c : j->copies)
                n += c > 0;
            return n;
        };
        ops.refresh = [](void *u, placement_step_t *step, int relaxed, int32_t, int *seen) {
            auto *j = static_cast<ScriptedJob *>(u);
            *seen = 1;
            if (relaxed)
                j->events.push_back("relaxed");
            if (j->rounds.empty())
                return;
            const auto &r = j->rounds[(size_t)std::min<int32_t>(j->round++,
                                                                 (int32_t)j->rounds.size() - 1)];
            ASSERT_EQ(placement_step_reserve(step, (int32_t)r.size()), 1);
            for (const choice_candidate_t &c : r) {
                if (j->copies[(size_t)c.order] <= 0)
                    continue;
                if (step->leftmost < 0 || c.x < step->candidates[step->leftmost].x)
                    step->leftmost = step->count;
                step->candidates[step->count++] = c;
            }
        };
        ops.commit = [](void *u, const choice_candidate_t *c) {
            auto *j = static_cast<ScriptedJob *>(u);
            return --j->copies[(size_t)c->order] == 0 ? 1 : 0;
        };
        ops.place = [](void *u, const choice_candidate_t *c, uint16_t) -> int64_t {
            auto *j = static_cast<ScriptedJob *>(u);
            j->placements++;
            j->events.push_back("place " + std::to_string(c->x));
            return (int64_t)c->right_extent * 1000;
        };
        ops.fill_grid = [](void *u, int32_t limit) {
            static_cast<ScriptedJob *>(u)->events.push_back("grid " + std::to_string(limit));
        };
        ops.release_sections = [](void *u) {
            auto *j = static_cast<ScriptedJob *>(u);
            j->events.push_back("release");
            return j->releasable-- > 0 ? 1 : 0;
        };
    }
};

struct StepCase {
    const char *name;
    std::vector<std::vector<choice_candidate_t>> rounds;
    std::vector<int32_t> copies;
    int releasable;
    int32_t length_cap;      /* the step's own cap, 0 off */
    int32_t restriction_cap; /* the position restriction's */
    int length_rule;
    uint32_t complete;
    std::vector<std::string> events;
    double efficiency;
    uint32_t no_room = 0; /* ended because no piece left had a position */
};

TEST(PlacementStepRun, EdgeCases)
{
    const int32_t limit = PLACEMENT_POSITION_LIMIT;
    /* The length rule below starts at a limit of 5000 with a step of 999 and a tolerance of
     * 4000. */
    const StepCase cases[] = {
        {"right end at the position limit is placed",
         {{cand(limit - 100, 0, 10, 100)}}, {1}, 0, 0, 0, 0, 1,
         {"place " + std::to_string(limit - 100)}, 100.0 * 1000 / (limit * 10.0)},
        {"right end one past the position limit stops",
         {{cand(limit - 99, 0, 10, 100)}}, {1}, 0, 0, 0, 0, 0, {}, 0.0},
        {"an empty start completes with efficiency 0", {}, {}, 0, 0, 0, 0, 1, {}, 0.0},
        {"no candidate stops", {{}}, {1}, 0, 0, 0, 0, 0, {}, 0.0, 1},
        {"a piece without a position is left out once the others are placed",
         {{cand(0, 0, 10, 400, 0, 0, 0)}, {}}, {1, 1}, 0, 0, 0, 0, 0, {"place 0"}, 100.0, 1},
        {"under a restriction cap running out still completes", {{}}, {1}, 0, 0, 9000, 0, 1,
         {}, 0.0, 1},
        {"the length cap stops the step",
         {{cand(0, 0, 10, 500)}, {cand(500, 0, 10, 600)}, {cand(1100, 0, 10, 100)}}, {3}, 0, 1000,
         0, 0, 0, {"place 0", "place 500"}, 100.0},
        {"first overflow raises, second within the tolerance raises again, beyond it releases "
         "and stops",
         {{cand(5000, 0, 10, 1000)}, {cand(7000, 0, 10, 1000)}, {cand(8500, 0, 10, 1000)}},
         {1}, 0, 0, 0, 1, 0,
         {"grid " + std::to_string(6000 + 1098), "grid " + std::to_string(8000 + 1098),
          "release"},
         0.0},
        {"a release that emptied section lists raises once more and places",
         {{cand(5000, 0, 10, 1000)}, {cand(8500, 0, 10, 1000)}}, {1}, 1, 0, 0, 1, 1,
         {"grid 7098", "release", "grid 10598", "place 8500", "grid 10598"},
         1000 * 1000.0 / (9500 * 10.0)},
        {"with one type left the first fitting candidate is placed",
         {{cand(0, 0, 10, 400)}, {cand(300, 0, 99, 200), cand(0, 100, 1, 300)}}, {2}, 0, 0, 0, 0,
         1, {"place 0", "place 0"}, (400 + 300) * 1000.0 / (400 * 10.0)},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedJob job;
        job.rounds = c.rounds;
        job.copies = c.copies;
        job.releasable = c.releasable;
        placement_step_t step = {};
        step.settings = plain_settings();
        step.seed = 1;
        step.marker_width = 1000;
        step.length_cap_on = c.length_cap != 0;
        step.length_cap = c.length_cap;
        step.restriction_cap = c.restriction_cap;
        step.length_rule_on = (uint32_t)c.length_rule;
        step.rule = {5000, 0, 0, 999, 4000};
        EXPECT_EQ(placement_step_run(&step, &job.ops), (int)c.complete);
        EXPECT_EQ(step.complete, c.complete);
        EXPECT_EQ(step.no_room, c.no_room);
        EXPECT_EQ(job.events, c.events);
        EXPECT_DOUBLE_EQ(step.efficiency, c.efficiency);
        EXPECT_EQ(step.steps_done, 1);
        placement_step_free(&step);
    }
}

TEST(PlacementStepRun, ReportEachPlacementHonoursTheStop)
{
    /* two types: a stop after the first placement ends the step unfinished; after the last it
     * is complete */
    for (int stop_after : {1, 2}) {
        ScriptedJob job;
        job.rounds = {{cand(0, 0, 10, 100, 0, 0, 0), cand(0, 0, 5, 100, 0, 0, 1)}};
        job.copies = {1, 1};
        job.stop_after = stop_after;
        job.ops.after_placement = [](void *u) {
            static_cast<ScriptedJob *>(u)->events.push_back("report");
        };
        placement_step_t step = {};
        step.settings = plain_settings();
        step.report_each = 1;
        step.marker_width = 1000;
        EXPECT_EQ(placement_step_run(&step, &job.ops), stop_after == 2 ? 1 : 0);
        EXPECT_EQ(step.no_room, 0u); /* a stopped step is not a layout of what fits */
        EXPECT_EQ(job.placements, stop_after);
        EXPECT_EQ(job.events.back(), "report");
        placement_step_free(&step);
    }
}

TEST(PlacementStepRun, ACandidateNothingTakesStopsTheStep)
{
    ScriptedJob job;
    job.rounds = {{cand(0, 0, 10)}};
    job.copies = {2};
    job.ops.commit = [](void *, const choice_candidate_t *) { return -1; };
    placement_step_t step = {};
    step.settings = plain_settings();
    step.marker_width = 1000;
    EXPECT_EQ(placement_step_run(&step, &job.ops), 0);
    EXPECT_EQ(job.round, 1);
    EXPECT_TRUE(job.events.empty());
    placement_step_free(&step);
}

// A piece whose only positions lie beyond the length rule's tolerance, with no section list to
// release, fits in no gap of the grid: where the step can leave its kind out, the pieces that
// fit are laid and the step ends as one without room for it (a layout of what fits); where it
// cannot, the step stops as before.
TEST(PlacementStepRun, APieceBeyondTheGridsToleranceIsLeftOutAndTheOthersAreLaid)
{
    for (bool can_leave_out : {true, false}) {
        SCOPED_TRACE(can_leave_out ? "leaves out" : "stops");
        ScriptedJob job;
        // type 0 first overflows the limit of 5000, then lies beyond the tolerance of 4000;
        // type 1 fits within the limit
        job.rounds = {{cand(5000, 0, 10, 1000, 0, 0, 0)},
                      {cand(8500, 0, 10, 1000, 0, 0, 0)},
                      {cand(8500, 0, 10, 1000, 0, 0, 0), cand(100, 0, 5, 100, 0, 0, 1)}};
        job.copies = {1, 1};
        if (can_leave_out)
            job.ops.leave_out = [](void *u, const choice_candidate_t *c) {
                auto *j = static_cast<ScriptedJob *>(u);
                j->events.push_back("leave out " + std::to_string(c->order));
                j->copies[(size_t)c->order] = 0; /* offered no more */
                return 1;
            };
        placement_step_t step = {};
        step.settings = plain_settings();
        step.seed = 1;
        step.marker_width = 1000;
        step.length_rule_on = 1;
        step.rule = {5000, 0, 0, 999, 4000};
        EXPECT_EQ(placement_step_run(&step, &job.ops), 0);
        const std::vector<std::string> left_out = {"grid 7098", "release", "leave out 0",
                                                   "place 100", "grid 1298"};
        const std::vector<std::string> stopped = {"grid 7098", "release"};
        EXPECT_EQ(job.events, can_leave_out ? left_out : stopped);
        EXPECT_EQ(step.no_room, can_leave_out ? 1u : 0u);
        EXPECT_EQ(step.types_left, 2 - job.placements);
        placement_step_free(&step);
    }
}

// Two pieces whose areas saturate (outlines out to the coordinate range's ends): the step's
// area stays at the top of its range instead of overflowing.
TEST(PlacementStepRun, AnAreaAtTheTopOfItsRangeSaturatesTheSum)
{
    ScriptedJob job;
    job.rounds = {{cand(0, 0, 10)}};
    job.copies = {2};
    job.ops.place = [](void *u, const choice_candidate_t *, uint16_t) -> int64_t {
        static_cast<ScriptedJob *>(u)->placements++;
        return INT64_MAX;
    };
    placement_step_t step = {};
    step.settings = plain_settings();
    step.marker_width = 1000;
    EXPECT_EQ(placement_step_run(&step, &job.ops), 1);
    EXPECT_EQ(job.placements, 2);
    EXPECT_EQ(step.area, INT64_MAX);
    placement_step_free(&step);
}

TEST(PlacementStepRun, RelaxedRetryChoosesByRank)
{
    ScriptedJob job;
    /* the plain refresh finds nothing; the relaxed one offers two ranks */
    job.rounds = {{}, {cand(50, 0, 10, 100, 3), cand(80, 0, 10, 100, 1)}};
    job.copies = {1};
    placement_step_t step = {};
    step.settings = plain_settings();
    step.relaxed_retry = 1;
    step.marker_width = 1000;
    EXPECT_EQ(placement_step_run(&step, &job.ops), 1);
    const std::vector<std::string> expected = {"relaxed", "place 80"};
    EXPECT_EQ(job.events, expected);
    placement_step_free(&step);
}

TEST(PlacementStepRun, ByGroupAdvancesPastGroupsWithoutTypes)
{
    ScriptedJob job;
    job.rounds = {{}, {cand(0, 0, 10)}};
    job.copies = {1};
    /* the first refresh sees no type of group 0, the second offers group 1's */
    job.ops.refresh = [](void *u, placement_step_t *step, int, int32_t group, int *seen) {
        auto *j = static_cast<ScriptedJob *>(u);
        j->events.push_back("group " + std::to_string(group));
        *seen = group == 1;
        if (group == 1) {
            ASSERT_EQ(placement_step_reserve(step, 1), 1);
            step->candidates[step->count++] = cand(0, 0, 10);
        }
    };
    placement_step_t step = {};
    step.settings = plain_settings();
    step.by_group = 1;
    step.min_group = 0;
    step.max_group = 1;
    step.marker_width = 1000;
    EXPECT_EQ(placement_step_run(&step, &job.ops), 1);
    const std::vector<std::string> expected = {"group 0", "group 1", "place 0"};
    EXPECT_EQ(job.events, expected);
    placement_step_free(&step);
}

} // namespace
