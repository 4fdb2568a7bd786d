// The search tries the order modes at calibration when a piece to place lies in a section group
// or is a cluster's, and only then; a timed run that tries them hands out only sound layouts.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "callback_words.h"
#include "engine_context.h"
#include "engine_import_fixture.h"
#include "layout_check.h"
#include "manager.h"
#include "model.h"
#include "nesting_thread.h"
#include "operations.h"
#include "placement_variant.h"
#include "run_reporting.h"
#include "run_start_support.h"
#include "search.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

namespace
{

constexpr int32_t kWidth = 1000000;

enum class Groups { none, zones_only, section, empty_section, matching, cluster };

// Seeded rectangles and ells, small enough that a dozen fit a short marker.
std::vector<std::vector<int32_t>> outlines(uint32_t seed, int32_t count)
{
    std::vector<std::vector<int32_t>> out;
    for (int32_t i = 0; i < count; i++) {
        const int32_t w = 50000 + placement_draw(&seed) % 200000;
        const int32_t h = 50000 + placement_draw(&seed) % 150000;
        if (i % 2 == 0) {
            out.push_back({0, 0, w, 0, w, h, 0, h});
        } else {
            const int32_t a = w / 3 + placement_draw(&seed) % (w / 3);
            const int32_t b = h / 3 + placement_draw(&seed) % (h / 3);
            out.push_back({0, 0, w, 0, w, b, a, b, a, h, 0, h});
        }
    }
    return out;
}

// A job of `pieces` pieces on a marker cut across its width into two sections; `grouped` pieces
// (the first ones) get the job's group, the others none. A shared section group keeps its pieces
// in one section.
void import_job(Groups groups, int32_t pieces, int32_t grouped, int32_t section_mode = 1)
{
    ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
    int32_t marks[3];
    for (int32_t k = 0; k < 3; k++) {
        const int32_t y = k * kWidth / 2;
        const std::vector<int32_t> mark = {0, y, 10, y, 10, y + 10, 0, y + 10};
        ASSERT_EQ(add_geometric_shape_int_points(mark.data(), 4, 0, &marks[k]), QRV_OK);
    }
    int32_t group = -1;
    if (groups != Groups::none) {
        int32_t zones[2];
        for (int32_t k = 0; k < 2; k++) {
            ASSERT_EQ(begin_fabric_import(6, 2, &zones[k]), QRV_OK);
            ASSERT_EQ(add_fabric_geometric_construction_simple(marks[k], 0, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_fabric_geometric_construction_simple(marks[k + 1], 0, 0, 0, 0), QRV_OK);
        }
        if (groups == Groups::section || groups == Groups::empty_section) {
            ASSERT_EQ(add_section_group(section_mode, zones, 2, &group), QRV_OK);
        }
    }
    if (groups == Groups::matching) {
        const std::vector<int32_t> line = {0, 0, kWidth, 0};
        int32_t stripe = -1, rows = -1;
        ASSERT_EQ(add_geometric_shape_int_points(line.data(), 2, 1, &stripe), QRV_OK);
        ASSERT_EQ(begin_fabric_import(3, 1, &rows), QRV_OK);
        ASSERT_EQ(add_fabric_geometric_construction_simple(stripe, 0, 0, 0, 100000), QRV_OK);
        ASSERT_EQ(add_matching_group(1, rows, &group), QRV_OK);
    }
    const std::vector<std::vector<int32_t>> xy = outlines(31, pieces);
    for (int32_t i = 0; i < pieces; i++) {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        if (group >= 0 && i < grouped && groups != Groups::empty_section) {
            ASSERT_EQ(set_instance_groups(&group, 1), QRV_OK);
        }
        int32_t shape = -1;
        ASSERT_EQ(add_geometric_shape_int_points(xy[(size_t)i].data(),
                                                 (int32_t)xy[(size_t)i].size() / 2, 0, &shape),
                  QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                            0, -1),
                  QRV_OK);
    }
    if (groups == Groups::cluster) {
        // the first two pieces side by side as one
        ASSERT_EQ(begin_cluster_import(2), QRV_OK);
        ASSERT_EQ(add_cluster_member(0, 0, 0, 0, 0, 0.0, 0.0, 0, 0), QRV_OK);
        ASSERT_EQ(add_cluster_member(1, 0, 0, 300000, 0, 0.0, 0.0, 0, 0), QRV_OK);
    }
    ASSERT_EQ(end_import(), QRV_OK);
    for (int32_t row = 0; row < pieces; row++)
        ASSERT_EQ(set_result_stencil_free(row), QRV_OK);
}

class SearchOrderModeTest : public EngineImportTest
{
  protected:
    void TearDown() override
    {
        search_set_cpu_source(nullptr);
        search_set_order_mode_observer(nullptr);
        search_set_pair_stats_evaluator(nullptr);
        EngineImportTest::TearDown();
    }
};

// Only the pieces of section groups and clusters call for the order modes: fabric sections
// without a group, a section group no piece names and a matching group do not.
TEST_F(SearchOrderModeTest, OnlySectionGroupsAndClustersCallForTheOrderModes)
{
    struct Case {
        const char *name;
        Groups groups;
        int32_t grouped;
        int32_t section_mode;
        int expected;
    };
    const Case cases[] = {
        {"no groups", Groups::none, 0, 1, 0},
        {"sections without a group", Groups::zones_only, 0, 1, 0},
        {"section group no piece names", Groups::empty_section, 0, 1, 0},
        {"matching group", Groups::matching, 6, 1, 0},
        {"one piece in a shared section group", Groups::section, 1, 1, 1},
        {"every piece in a plain section group", Groups::section, 6, 0, 1},
        {"cluster", Groups::cluster, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(import_job(c.groups, 6, c.grouped, c.section_mode));
        manager_t *manager = engine_context.manager;
        ASSERT_EQ(manager_prepare_run(manager), 1);
        ASSERT_NE(manager->working_solution.states, nullptr);
        EXPECT_GT(manager->working_solution.states->types.count, 0);
        EXPECT_EQ(search_types_grouped(manager), c.expected);
        TearDown();
        SetUp();
    }
}

// ---- a timed run with a shared section group ----

CallbackWords words;
std::atomic<int64_t> cpu_readings{0};
std::mutex record_lock;
std::vector<int32_t> modes_tried;
std::vector<placement_list_t> bests; // items copied into `best_items`
std::vector<std::vector<placement_t>> best_items;

// Every reading of the evaluator threads' CPU time finds ten seconds more, so the budget is
// learnt and spent at once and the rounds end after a layout or two whatever the build's speed.
void fast_cpu(search_t *, int64_t *now, int64_t *offset)
{
    *now = (int64_t)100000000 * ++cpu_readings;
    *offset = 0;
}

void note_mode(const search_t *, int32_t mode)
{
    std::lock_guard<std::mutex> hold(record_lock);
    modes_tried.push_back(mode);
}

// An evaluation of the pair statistics, noted among the modes as -1.
int note_evaluation(search_t *)
{
    std::lock_guard<std::mutex> hold(record_lock);
    modes_tried.push_back(-1);
    return 1;
}

void keep_best(void *)
{
    {
        const placement_list_t &list = engine_context.manager->best_list;
        std::lock_guard<std::mutex> hold(record_lock);
        bests.push_back(list);
        best_items.emplace_back(list.items, list.items + list.count);
    }
    words.note(6);
}

void word8()
{
    words.note(8);
}

TEST_F(SearchOrderModeTest, TimedRunTriesEveryOrderModeAndHandsOutSoundLayouts)
{
    constexpr int32_t kPieces = 14;
    ASSERT_NO_FATAL_FAILURE(import_job(Groups::section, kPieces, kPieces, 1));
    words.clear();
    modes_tried.clear();
    bests.clear();
    best_items.clear();
    ASSERT_EQ(set_callbacks(0, 0, 0, 0, 0, 0, (qrv_callback_word_t)keep_best, 0,
                            (qrv_callback_word_t)word8),
              QRV_OK);
    ASSERT_EQ(set_thread_count(1), QRV_OK);
    search_set_cpu_source(fast_cpu);
    search_set_order_mode_observer(note_mode);
    search_set_pair_stats_evaluator(note_evaluation);
    ASSERT_EQ(start_nesting_timed(2, 4.0), QRV_OK);
    ASSERT_TRUE(words.wait_for(8));
    manager_join_nesting(engine_context.manager);

    std::lock_guard<std::mutex> hold(record_lock);
    // The tries collect no pair statistics: those of the rounds before them are evaluated once
    // the kept mode is set, and the steps' rounds evaluate theirs after that.
    ASSERT_GE(modes_tried.size(), 4u);
    EXPECT_EQ(std::vector<int32_t>(modes_tried.begin(), modes_tried.begin() + 4),
              (std::vector<int32_t>{0, 1, 2, -1}));
    EXPECT_EQ(
        std::count_if(modes_tried.begin(), modes_tried.end(), [](int32_t m) { return m >= 0; }), 3);
    ASSERT_FALSE(bests.empty());
    for (size_t b = 0; b < bests.size(); b++) {
        SCOPED_TRACE("best " + std::to_string(b));
        const std::vector<placement_t> &items = best_items[b];
        ASSERT_EQ((int32_t)items.size(), kPieces);
        if (b > 0) {
            EXPECT_LE(bests[b].length, bests[b - 1].length);
        }
        std::vector<layout_check::Piece> pieces;
        std::set<int> sections;
        for (const placement_t &p : items) {
            layout_check::Piece piece;
            ASSERT_NO_FATAL_FAILURE(placed_outline(p, &piece));
            double low = 1e18, high = -1e18;
            for (const auto &q : piece.outline.boundary) {
                low = std::min(low, q.y);
                high = std::max(high, q.y);
            }
            const double half = kWidth / 2, slack = 40;
            sections.insert(high <= half + slack ? 0 : low >= half - slack ? 1 : -1);
            pieces.push_back(piece);
        }
        const layout_check::Report report =
            layout_check::check_layout(pieces, {(double)bests[b].length, (double)kWidth, 40.0});
        EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
        EXPECT_EQ(sections.size(), 1u) << "the shared group's pieces lie in one section";
        EXPECT_EQ(sections.count(-1), 0u) << "no piece crosses the sections' line";
    }
}

} // namespace
