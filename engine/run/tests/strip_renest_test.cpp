// The run-time estimate and the strips of the strip re-nesting: the control file beside the host
// program, the estimate's minutes and its time test, the gates that leave the strategy off, and
// the division of a layout into strips with its checks, weights and strip count.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manager.h"
#include "os_layer.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "run_reporting.h"
#include "search.h"
#include "stencil_builder.h"

namespace
{

int64_t clock_ms = 0;
int64_t test_clock()
{
    return clock_ms;
}

TEST(RunEstimate, MinutesFromTheFirstRoundClassesAndLength)
{
    // 2 classes, a 2-second round, a best length of 10,000,000 and a least length of 0
    const double minutes = run_estimate_minutes(2.0, 2, 10000000, 0);
    EXPECT_NEAR(minutes, 1.42113, 1e-5);
    EXPECT_TRUE(run_estimate_time_ok(149.22, minutes));
    EXPECT_FALSE(run_estimate_time_ok(149.21, minutes));
    // the base of one class joins its bands without steps; every four classes add a minute
    const double factor = run_estimate_minutes(1.0, 1, 0, 0); // a base of 1 at one second
    ASSERT_GT(factor, 0.0);
    const double rounds[] = {3, 6, 9, 12};
    for (int32_t k = 0; k < 4; k++)
        EXPECT_NEAR(run_estimate_minutes(rounds[k], 1, 0, 0) / factor, k + 1.0, 1e-12)
            << rounds[k] << " s";
    EXPECT_NEAR(run_estimate_minutes(3.0, 5, 0, 0) / factor, 2.0, 1e-12);
    // beyond 15 seconds the last band goes on; beyond 30,000,000 the length factor is 1.25
    EXPECT_NEAR(run_estimate_minutes(18.0, 1, 40000000, 0), (4.0 + 6.0 / 3.0) * 1.25, 1e-9);
}

struct TempFolder {
    std::string path;
    TempFolder()
    {
        char pattern[] = "/tmp/run_estimate_XXXXXX";
        const char *made = mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    ~TempFolder()
    {
        std::string file = path + "/" RUN_ESTIMATE_FILE_NAME;
        remove(file.c_str());
        rmdir(path.c_str());
    }
    void write(const char *text) const
    {
        std::string file = path + "/" RUN_ESTIMATE_FILE_NAME;
        FILE *f = fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    }
};

TEST(RunEstimate, ControlFileHoldsFourInt32ValuesOrNothing)
{
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    run_estimate_set_folder(folder.path.c_str());
    char path[OS_PATH_SIZE];
    ASSERT_EQ(run_estimate_path(path), 1);
    EXPECT_EQ(std::string(path), folder.path + "/" RUN_ESTIMATE_FILE_NAME);
    int32_t values[4] = {};
    EXPECT_EQ(run_estimate_read_file(path, values), 0) << "no file";
    const struct {
        const char *text;
        int ok;
        int32_t values[4];
    } cases[] = {
        {"1\n0\n0\n99\n", 1, {1, 0, 0, 99}},
        {"  1 -5\t2000000 3", 1, {1, -5, 2000000, 3}},
        {"0\n0\n0\n99\n", 1, {0, 0, 0, 99}},
        {"1\n0\n0\n", 0, {}},
        {"1\n0\n99999999999\n99\n", 0, {}},
        {"1\n0\nx\n99\n", 0, {}},
        {"1\n0\n0\n99x\n", 0, {}},
    };
    for (const auto &c : cases) {
        folder.write(c.text);
        int32_t read[4] = {};
        ASSERT_EQ(run_estimate_read_file(path, read), c.ok) << c.text;
        if (c.ok) {
            for (int32_t i = 0; i < 4; i++)
                EXPECT_EQ(read[i], c.values[i]) << c.text;
        }
    }
    run_estimate_set_folder(nullptr);
}

// Stencil records of one shape each, with a variant per record, and the manager's piece classes
// over them: enough for the strips, the class count and the estimate's gates.
struct StripJob {
    manager_t *manager = nullptr;
    piece_classes_t classes = {};
    std::vector<placement_variant_t> variants;
    std::vector<placement_variant_t *> index;
    std::vector<stencil_record_t> records;
    std::vector<record_instance_t> instances;
    std::vector<instance_shape_t> shapes;
    std::vector<orientation_entry_t> entries;
    std::vector<uint32_t> slots;
    placement_list_t layout = {};

    // pieces: {x, extent, class}; the layout ends at the last piece's end
    explicit StripJob(const std::vector<std::vector<int32_t>> &pieces, int32_t class_count = 2)
    {
        manager = manager_create(1);
        const size_t n = pieces.size();
        variants.resize(n);
        index.resize(n);
        records.resize(n);
        instances.resize(n);
        shapes.resize(n);
        entries.resize(n);
        slots.assign(n, SLOT_ID(0, 0, 0));
        placement_list_reserve((int32_t)n + 1, &layout);
        int32_t end = 0;
        for (size_t i = 0; i < n; i++) {
            variants[i] = placement_variant_t{};
            variants[i].x_extent = pieces[i][1];
            variants[i].class_index = pieces[i][2];
            index[i] = &variants[i];
            entries[i] = orientation_entry_t{};
            entries[i].variant = (int32_t)i;
            shapes[i] = instance_shape_t{};
            shapes[i].entries = &entries[i];
            shapes[i].entry_count = 1;
            instances[i] = record_instance_t{&shapes[i], 1};
            records[i] = stencil_record_t{};
            records[i].instances = &instances[i];
            records[i].instance_count = 1;
            records[i].slots = &slots[i];
            records[i].slot_count = 1;
            layout.items[i] = placement_t{PLACEMENT_KIND_STENCIL, 0, &records[i],
                                          SLOT_ID(0, 0, 0), pieces[i][0], 0};
            end = std::max(end, pieces[i][0] + pieces[i][1]);
        }
        layout.count = (int32_t)n;
        layout.length = end;
        classes.links.variants.index = index.data();
        classes.links.variants.total_used = (int32_t)n;
        classes.links.class_count = class_count;
        manager->piece_classes = &classes;
        manager->stencil_list.items = (void **)malloc(n * sizeof(void *));
        for (size_t i = 0; i < n; i++)
            manager->stencil_list.items[i] = &records[i];
        manager->stencil_list.count = manager->stencil_list.capacity = (int32_t)n;
        placement_list_assign(&layout, &manager->best_list);
    }
    ~StripJob()
    {
        manager->piece_classes = nullptr;
        placement_list_free(&layout);
        manager_free(manager);
    }
    std::vector<int32_t> own(const strip_work_t &w, int32_t s) const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < w.strips.items[s].own.count; i++)
            out.push_back((int32_t)(w.strips.items[s].own.items[i] - records.data()));
        return out;
    }
    std::vector<int32_t> reaching(const strip_work_t &w, int32_t s) const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < w.strips.items[s].reaching.count; i++)
            out.push_back((int32_t)(w.strips.items[s].reaching.items[i] - records.data()));
        return out;
    }
};

TEST(Strips, BoundariesReachingPiecesChecksAndWeights)
{
    // width 2,000,000 in two strips of 1,000,000: piece 0 ends on the boundary, piece 1 reaches
    // over it, piece 2 lies right
    StripJob job({{0, 1000000, 0}, {900000, 200000, 1}, {1500000, 500000, 0}});
    strip_work_t work = {};
    ASSERT_EQ(strips_divide(&work, 2, &job.layout, job.manager), 1);
    EXPECT_EQ(job.own(work, 0), std::vector<int32_t>({0}));
    EXPECT_EQ(job.own(work, 1), std::vector<int32_t>({1, 2}));
    EXPECT_EQ(job.reaching(work, 0), std::vector<int32_t>({1}));
    EXPECT_TRUE(job.reaching(work, 1).empty());
    EXPECT_EQ(work.strips.items[0].left_end, 0);
    EXPECT_EQ(work.strips.items[0].right_end, 1100000) << "the reaching piece widens its left";
    EXPECT_EQ(work.strips.items[1].left_end, 900000);
    EXPECT_EQ(job.records[1].current_group, 1) << "a piece's group is its own strip";
    EXPECT_FALSE(strips_enough_pieces(&work));
    // spans over extents: 1,100,000 / 1,000,000 and 1,100,000 / 500,000
    EXPECT_TRUE(strips_spread_ok(&work, 1.1));
    EXPECT_FALSE(strips_spread_ok(&work, 1.2));
    strips_weights_from(&work, 0);
    EXPECT_DOUBLE_EQ(work.strips.items[0].weight, 0.5);
    EXPECT_DOUBLE_EQ(work.strips.items[1].weight, 0.5);
    strips_weights_from(&work, 1);
    EXPECT_DOUBLE_EQ(work.strips.items[1].weight, 1.0);
    // a layout narrower than its strip count divides nothing
    StripJob narrow({{0, 1, 0}});
    EXPECT_EQ(strips_divide(&work, 2, &narrow.layout, narrow.manager), 0);
    // no pieces in the strips from i on: weight 0
    EXPECT_EQ(strips_divide(&work, 3, &job.layout, job.manager), 1);
    work.strips.items[2].own.count = 0;
    work.strips.items[2].reaching.count = 0;
    strips_weights_from(&work, 2);
    EXPECT_EQ(work.strips.items[2].weight, 0.0);
    strips_free(&work);
}

// n pieces of extent e in a row from x = 0.
std::vector<std::vector<int32_t>> row(int32_t n, int32_t e, int32_t classes = 2)
{
    std::vector<std::vector<int32_t>> pieces;
    for (int32_t i = 0; i < n; i++)
        pieces.push_back({i * e, e, i % classes});
    return pieces;
}

TEST(Strips, CountAsTheSpreadPiecesAndTimeAllow)
{
    // 40 pieces of 100,000: the spread allows 4,000,000 / (100,000 x 2) = 20 strips, the pieces
    // 9 (the last strip of 10 would hold 4, the others 4 and one reaching into the next), and
    // 5 x n x d <= r decides below that
    StripJob job(row(40, 100000));
    strip_work_t work = {};
    work.largest_extent = 100000;
    EXPECT_EQ(strips_choose(&work, &job.layout, job.manager, 2.0, 1.0, 1000.0), 9);
    EXPECT_EQ(work.strips.count, 9);
    EXPECT_TRUE(strips_enough_pieces(&work));
    EXPECT_EQ(strips_divide(&work, 10, &job.layout, job.manager), 1);
    EXPECT_FALSE(strips_enough_pieces(&work));
    EXPECT_EQ(strips_choose(&work, &job.layout, job.manager, 2.0, 1.0, 30.0), 6);
    EXPECT_EQ(strips_choose(&work, &job.layout, job.manager, 2.0, 1.0, 29.9), 5);
    // when no count passes, or the spread allows two or fewer, two strips
    EXPECT_EQ(strips_choose(&work, &job.layout, job.manager, 2.0, 1000.0, 1.0), 2);
    EXPECT_EQ(work.strips.count, 2);
    EXPECT_EQ(strips_choose(&work, &job.layout, job.manager, 20.0, 1.0, 1000.0), 2);
    work.largest_extent = 0;
    EXPECT_EQ(strips_choose(&work, &job.layout, job.manager, 2.0, 1.0, 1000.0), 2);
    strips_free(&work);
}

// The estimate on a search of the job's manager, with a 2-second first round and the given
// seconds left.
struct EstimateRun {
    search_t search = {};
    strip_renest_strategy_t strategy = {};
    explicit EstimateRun(manager_t *manager, double left)
    {
        search.manager = manager;
        search.start_clock = clock_ms;
        search.deadline = clock_ms + llround(left * 1000.0);
        search.settings.run_seconds = 600.0;
        strategy.head.search = &search;
        strategy.head.enabled = 1;
        strategy.first_round_ticks = 2 * os_counter_frequency();
        const double ratios[6] = {2.0, 3.0, 4.0, 4.5, 5.0, 5.5};
        memcpy(strategy.spread_ratios, ratios, sizeof(ratios));
        estimate_run_minutes(&strategy);
    }
    ~EstimateRun() { strips_free(&strategy.work); }
};

TEST(RunEstimate, GatesLeaveTheStrategyOffAndAPassingJobReservesTheRest)
{
    TempFolder folder;
    run_estimate_set_folder(folder.path.c_str());
    clock_ms = 1000000;
    run_clock_set_hook(test_clock);
    // ten pieces of two classes, 10,000,000 long: two strips of five, each 5 extents wide
    StripJob job(row(10, 1000000));
    {
        EstimateRun run(job.manager, 600.0);
        EXPECT_EQ(run.strategy.enabled_at_end, 0u) << "no file";
    }
    folder.write("1\n0\n0\n99\n");
    {
        EstimateRun run(job.manager, 600.0);
        ASSERT_EQ(run.strategy.enabled_at_end, 1u);
        const double minutes = run_estimate_minutes(2.0, 2, 10000000, 0);
        EXPECT_NEAR(run.strategy.reserve, 600.0 - minutes * 60.0, 1e-9);
        EXPECT_EQ(run.strategy.class_count, 2);
        EXPECT_EQ(run.strategy.spread_ratio, 3.0);
        EXPECT_EQ(run.strategy.work.largest_extent, 1000000);
        EXPECT_EQ(run.strategy.kept_end_clock, run.search.deadline);
    }
    const struct {
        const char *text;
        double left;
        const char *why;
    } off[] = {
        {"1\n0\n0\n99\n", 149.21, "too little time left"},
        {"0\n0\n0\n99\n", 600.0, "enable 0"},
        {"1\n0\n0\n", 600.0, "three values"},
        {"1\n0\n99999999999\n99\n", 600.0, "a value beyond int32"},
        {"1\n11\n0\n99\n", 600.0, "fewer pieces than asked"},
        {"1\n0\n10000001\n99\n", 600.0, "a shorter best than asked"},
        {"1\n0\n0\n1\n", 600.0, "more classes than allowed"},
    };
    for (const auto &c : off) {
        folder.write(c.text);
        EstimateRun run(job.manager, c.left);
        EXPECT_EQ(run.strategy.enabled_at_end, 0u) << c.why;
    }
    {
        folder.write("1\n0\n0\n99\n");
        EstimateRun run(job.manager, 149.22);
        EXPECT_EQ(run.strategy.enabled_at_end, 1u) << "just enough time left";
    }
    // strips of 4 and 20 pieces: not worth it
    std::vector<std::vector<int32_t>> pieces;
    for (int32_t i = 0; i < 4; i++)
        pieces.push_back({i * 250000, 250000, 0});
    for (int32_t i = 0; i < 20; i++)
        pieces.push_back({1000001 + i * 50000, 50000, 1}); // none reaches back over
    StripJob uneven(pieces);
    {
        EstimateRun run(uneven.manager, 600.0);
        EXPECT_EQ(run.strategy.enabled_at_end, 0u) << "strips of 4 and 20";
    }
    run_clock_set_hook(nullptr);
    run_estimate_set_folder(nullptr);
}

} // namespace
