// A placement step on the main context of an imported job, after the run's first layout: every
// piece placed where the independent layout check finds no overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "layout_check.h"
#include "layout_pass.h"
#include "manager.h"
#include "manager_solutions.h"
#include "model.h"
#include "placement_variant.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"
#include "placement_context.h"
#include "placement_states.h"
#include "placement_step.h"
#include "class_stats.h"
#include "group_states.h"
#include "run_reporting.h"
#include "run_start_support.h"
#include "marker_job_import.h"

#include "marker_job_reader.h"

namespace
{

struct StepJob {
    const char *name;
    bool ells;
    int32_t code;
    int flips;
    int32_t shapes; /* instance shapes per stencil */
};

class PlacementStepRunTest : public EngineImportTest, public ::testing::WithParamInterface<StepJob>
{
  protected:
    /* One stencil per outline, all with the given rotation code and flips allowed or not. */
    static void import_pieces(const std::vector<std::vector<int32_t>> &outlines, int32_t code,
                              int flips, int32_t shapes)
    {
        ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
        const int32_t no_flags[3] = {0, 0, 0};
        int32_t turns = -1, first = -1, second = -1;
        ASSERT_EQ(add_rotation_group(0, code, &turns), QRV_OK);
        ASSERT_EQ(add_first_flip_group(0, flips, &first), QRV_OK);
        ASSERT_EQ(add_second_flip_group(0, flips, &second), QRV_OK);
        const int32_t groups[3] = {turns, first, second};
        const int32_t stencils = (int32_t)outlines.size() / shapes;
        for (int32_t i = 0; i < stencils; i++) {
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(shapes, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
            for (int32_t k = 0; k < shapes; k++) {
                const std::vector<int32_t> &xy = outlines[(size_t)(i * shapes + k)];
                int32_t shape = -1;
                ASSERT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0,
                                                         &shape),
                          QRV_OK);
                ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
                ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                    1, 1, 0, 0, -1),
                          QRV_OK);
            }
        }
        ASSERT_EQ(end_import(), QRV_OK);
        for (int32_t row = 0; row < stencils; row++)
            ASSERT_EQ(set_result_stencil_free(row), QRV_OK);
    }
    static constexpr int32_t kWidth = 1000000;
};

std::vector<std::vector<int32_t>> seeded_outlines(uint32_t seed, int32_t count, bool ells)
{
    std::vector<std::vector<int32_t>> out;
    for (int32_t i = 0; i < count; i++) {
        const int32_t w = 50000 + placement_draw(&seed) % 250000;
        const int32_t h = 50000 + placement_draw(&seed) % 200000;
        if (!ells) {
            out.push_back({0, 0, w, 0, w, h, 0, h});
            continue;
        }
        const int32_t a = w / 3 + placement_draw(&seed) % (w / 3);
        const int32_t b = h / 3 + placement_draw(&seed) % (h / 3);
        out.push_back({0, 0, w, 0, w, b, a, b, a, h, 0, h});
    }
    return out;
}

/* One stencil of one instance shape per outline, each with the given groups (none when
 * group_count is 0); the import stays open. */
void import_outlines(const std::vector<std::vector<int32_t>> &outlines, const int32_t *groups,
                     int32_t group_count)
{
    const int32_t no_flags[3] = {0, 0, 0};
    for (const std::vector<int32_t> &xy : outlines) {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        if (group_count > 0) {
            ASSERT_EQ(set_instance_groups(groups, group_count), QRV_OK);
        }
        int32_t shape = -1;
        ASSERT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0, &shape),
                  QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                            0, -1),
                  QRV_OK);
    }
}

/* The outlines imported as by import_outlines, the import ended and every row left free. */
void import_free_outlines(const std::vector<std::vector<int32_t>> &outlines,
                          const int32_t *groups, int32_t group_count)
{
    ASSERT_NO_FATAL_FAILURE(import_outlines(outlines, groups, group_count));
    ASSERT_EQ(end_import(), QRV_OK);
    for (int32_t row = 0; row < (int32_t)outlines.size(); row++)
        ASSERT_EQ(set_result_stencil_free(row), QRV_OK);
}

/* Every instance shape placed once, the engine's own outlines where it placed them clear of each
 * other (the gap apart, when one is given) and on the marker by the independent check, and the
 * efficiency the area of the pieces grown by their offsets. */
void expect_checked_layout(const placement_list_t &list, int32_t pieces_expected, double width,
                           double gap = 0)
{
    ASSERT_EQ(list.count, pieces_expected);
    std::set<std::pair<const void *, uint32_t>> shapes;
    for (int32_t i = 0; i < list.count; i++)
        shapes.insert({list.items[i].stencil, list.items[i].slot_id >> 16});
    EXPECT_EQ((int32_t)shapes.size(), pieces_expected);
    std::vector<layout_check::Piece> pieces;
    double area = 0;
    for (int32_t i = 0; i < list.count; i++) {
        layout_check::Piece piece, grown;
        ASSERT_NO_FATAL_FAILURE(placed_outline(list.items[i], &piece));
        ASSERT_NO_FATAL_FAILURE(placed_outline(list.items[i], &grown, true));
        area += layout_check::outline_area(grown.outline);
        pieces.push_back(piece);
    }
    const layout_check::Report report =
        layout_check::check_layout(pieces, {(double)list.length, width, 40.0, gap});
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
    EXPECT_NEAR(list.efficiency, area / ((double)list.length * (width / 100.0)), 0.01);
}

TEST_P(PlacementStepRunTest, EveryPiecePlacedClearOfTheOthers)
{
    const StepJob &c = GetParam();
    const std::vector<std::vector<int32_t>> outlines = seeded_outlines(7, 24, c.ells);
    ASSERT_NO_FATAL_FAILURE(import_pieces(outlines, c.code, c.flips, c.shapes));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    EXPECT_EQ(step_from_start(manager), 1);
    expect_checked_layout(manager->main_context->list, (int32_t)outlines.size(), kWidth);
}

/* Pieces of a shared matching group on a striped fabric: the first one placed sets the stripe
 * phase, every other one lies on it (its reference point a whole number of stripes away, within
 * the overlap tolerance), and the layout still checks. */
TEST_F(PlacementStepRunTest, SharedMatchingGroupLaysItsPiecesOnOnePhase)
{
    constexpr int32_t kStripe = 100000;
    ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
    const std::vector<int32_t> line = {0, 0, kWidth, 0};
    int32_t stripe_shape = -1, rows = -1;
    ASSERT_EQ(add_geometric_shape_int_points(line.data(), 2, 1, &stripe_shape), QRV_OK);
    ASSERT_EQ(begin_fabric_import(3, 1, &rows), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(stripe_shape, 0, 0, 0, kStripe), QRV_OK);
    int32_t matching = -1;
    ASSERT_EQ(add_matching_group(1, rows, &matching), QRV_OK);
    const std::vector<std::vector<int32_t>> outlines = seeded_outlines(17, 10, false);
    ASSERT_NO_FATAL_FAILURE(import_free_outlines(outlines, &matching, 1));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    EXPECT_EQ(step_from_start(manager), 1);
    const placement_list_t &list = manager->main_context->list;
    expect_checked_layout(list, (int32_t)outlines.size(), kWidth);
    const int64_t tolerance = manager->overlap != NULL ? manager->overlap->base_distance + 1 : 1;
    /* the pieces have no matching point of their own: their reference points match */
    for (int32_t i = 1; i < list.count; i++) {
        const int64_t dy = (int64_t)list.items[i].y - list.items[0].y;
        const int64_t off = ((dy % kStripe) + kStripe) % kStripe;
        EXPECT_TRUE(off <= tolerance || kStripe - off <= tolerance)
            << "piece " << i << " is " << off << " off the first one's stripes";
    }
}

/* A job with three step-and-repeat pieces (the fixed items of the fabrics): a single one
 * without steps, a row of columns along the layout with an x step, one column of a lattice with
 * a y step; and 30 rectangles to place. */
class StepAndRepeatTest : public EngineImportTest
{
  protected:
    struct Item {
        int32_t x, y, size, dx, dy;
    };
    static constexpr Item kItems[3] = {{150000, 700000, 60000, 0, 0},
                                       {40000, 20000, 50000, 400000, 0},
                                       {0, 300000, 40000, 0, 200000}};
    static constexpr int32_t kWidth = 1000000;
    static constexpr int32_t kPieces = 30;

    void SetUp() override
    {
        EngineImportTest::SetUp();
        ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
        for (const Item &it : kItems) {
            const std::vector<int32_t> xy = {0, 0, it.size, 0, it.size, it.size, 0, it.size};
            int32_t shape = -1, fabric = -1;
            ASSERT_EQ(add_geometric_shape_int_points(xy.data(), 4, 0, &shape), QRV_OK);
            ASSERT_EQ(begin_fabric_import(it.dx > 0 ? 5 : 0, 1, &fabric), QRV_OK);
            ASSERT_EQ(add_fabric_geometric_construction_simple(shape, it.x, it.y, it.dx, it.dy),
                      QRV_OK);
        }
        const std::vector<std::vector<int32_t>> outlines = seeded_outlines(3, kPieces, false);
        ASSERT_NO_FATAL_FAILURE(import_free_outlines(outlines, nullptr, 0));
        manager_t *manager = engine_context.manager;
        ASSERT_EQ(manager_prepare_run(manager), 1);
        ASSERT_EQ(engine_context.stencil_set->fixed.count, 3);
        EXPECT_EQ(step_from_start(manager), 1);
    }
    /* The outlines of the layout, and the lower left corners of each item's pieces. */
    void read_layout(std::vector<layout_check::Piece> *pieces,
                     std::vector<std::vector<std::pair<double, double>>> *corners, int32_t *placed)
    {
        const placement_list_t &list = engine_context.manager->main_context->list;
        corners->assign(3, {});
        *placed = 0;
        for (int32_t i = 0; i < list.count; i++) {
            const placement_t &p = list.items[i];
            layout_check::Piece piece;
            ASSERT_NO_FATAL_FAILURE(placed_outline(p, &piece));
            pieces->push_back(piece);
            if (p.kind == PLACEMENT_KIND_STENCIL) {
                (*placed)++;
                continue;
            }
            ASSERT_EQ(p.kind, PLACEMENT_KIND_GRID);
            double lx = 1e18, ly = 1e18;
            for (const auto &q : piece.outline.boundary) {
                lx = std::min(lx, q.x);
                ly = std::min(ly, q.y);
            }
            int32_t k = 0;
            while (k < 3 && p.stencil != &engine_context.stencil_set->fixed.items[k]->record)
                k++;
            ASSERT_LT(k, 3);
            (*corners)[(size_t)k].push_back({lx, ly});
        }
    }
};

/* Each laid at its own place and step, ahead of the pieces as the layout grows: the single one
 * once, the lattice's column once with every step, the row with a column per x step up to the
 * layout's length; every rectangle still placed. */
TEST_F(StepAndRepeatTest, PiecesAreLaidAtTheirPlaceAndStepAsTheLayoutGrows)
{
    std::vector<layout_check::Piece> pieces;
    std::vector<std::vector<std::pair<double, double>>> corners;
    int32_t placed = 0;
    ASSERT_NO_FATAL_FAILURE(read_layout(&pieces, &corners, &placed));
    EXPECT_EQ(placed, kPieces);
    ASSERT_EQ(corners[0].size(), 1u);
    EXPECT_EQ(corners[0][0], std::make_pair(150000.0, 700000.0));
    std::vector<std::pair<double, double>> lattice;
    for (double y = 300000; y < kWidth; y += 200000)
        lattice.push_back({0.0, y});
    EXPECT_EQ(corners[2], lattice);
    ASSERT_FALSE(corners[1].empty());
    for (size_t c = 0; c < corners[1].size(); c++)
        EXPECT_EQ(corners[1][c], std::make_pair(40000.0 + 400000.0 * (double)c, 20000.0));
    const double length = engine_context.manager->main_context->list.length;
    EXPECT_LT(corners[1].back().first - 400000.0, length);
}

/* No piece under a step-and-repeat piece: the independent layout check finds no overlap in the
 * whole layout, grid placements included. */
TEST_F(StepAndRepeatTest, NoPieceLiesUnderAStepAndRepeatPiece)
{
    std::vector<layout_check::Piece> pieces;
    std::vector<std::vector<std::pair<double, double>>> corners;
    int32_t placed = 0;
    ASSERT_NO_FATAL_FAILURE(read_layout(&pieces, &corners, &placed));
    const double length = engine_context.manager->main_context->list.length;
    const layout_check::Report report =
        layout_check::check_layout(pieces, {length + 1e9, (double)kWidth, 40.0});
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
}

/* count stencils of one 3000 x 2000 rectangle each */
void import_rectangles(int32_t count)
{
    const int32_t no_flags[3] = {0, 0, 0};
    const int32_t piece[] = {0, 0, 3000, 0, 3000, 2000, 0, 2000};
    int32_t piece_id = -1;
    ASSERT_EQ(add_geometric_shape_int_points(piece, 4, 0, &piece_id), QRV_OK);
    for (int32_t i = 0; i < count; i++) {
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(piece_id, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                            1, 0, 0, -1),
                  QRV_OK);
    }
}

// Copies stacked closer than the item's extent meet one another: a step's grid holds at most
// PLACEMENT_GRID_OVERLAP_CAP such meetings (a 1 um step made every copy meet the thousands
// before it, and a draft never ended). Cut short, the grid keeps whole columns, and no piece of
// the step is laid where its missing copies would be: the pieces that do not fit before the
// first column not laid stay unplaced.
TEST_F(PlacementStepRunTest, AGridCutShortByItsOverlapsLaysNoPieceWhereItsCopiesAreMissing)
{
    const int32_t pieces = 12, dx = 8000, dy = 100, height = 10000, width = 20000;
    ASSERT_EQ(set_main_fabric(width), QRV_OK);
    const int32_t item[] = {0, 0, 2000, 0, 2000, height, 0, height};
    int32_t item_id = -1, fabric = -1;
    ASSERT_EQ(add_geometric_shape_int_points(item, 4, 0, &item_id), QRV_OK);
    ASSERT_EQ(begin_fabric_import(0, 1, &fabric), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(item_id, 0, 0, dx, dy), QRV_OK);
    ASSERT_NO_FATAL_FAILURE(import_rectangles(pieces));
    ASSERT_EQ(end_import(), QRV_OK);
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    step_from_start(manager);

    // Each copy meets the 99 before it in its column.
    const placement_list_t &list = manager->main_context->list;
    const int32_t column = width / dy, meetings = height / dy - 1;
    std::map<int32_t, int32_t> columns;
    int32_t grid = 0, placed = 0;
    for (int32_t i = 0; i < list.count; i++)
        if (list.items[i].kind == PLACEMENT_KIND_GRID) {
            columns[list.items[i].x]++;
            grid++;
        }
    ASSERT_FALSE(columns.empty());
    EXPECT_LE((int64_t)grid * meetings, PLACEMENT_GRID_OVERLAP_CAP);
    for (const auto &[x, n] : columns)
        EXPECT_EQ(n, column) << "column at " << x << " laid whole";
    const int64_t first_missing = (int64_t)columns.rbegin()->first + dx;
    for (int32_t i = 0; i < list.count; i++)
        if (list.items[i].kind != PLACEMENT_KIND_GRID) {
            placed++;
            EXPECT_LT((int64_t)list.items[i].x + 3000, first_missing)
                << "a piece at " << list.items[i].x << ", " << list.items[i].y;
        }
    EXPECT_GT(placed, 0);
    EXPECT_LT(placed, pieces) << "pieces past the grid's cut stay unplaced";
    EXPECT_EQ(list.unplaced, pieces - placed);
}

/* Pieces preset in place by the caller reach past the step-and-repeat pieces' first columns: the
 * first layout lays the grid on as its pieces are listed, a limit step past them, and the step
 * that continues it lays on from there without laying a column twice; the whole layout checks. */
class StepAndRepeatPresetTest : public EngineImportTest
{
};

TEST_F(StepAndRepeatPresetTest, PresetPiecesCarryTheGridAlong)
{
    constexpr int32_t kWidth = 1000000, kPieces = 12, kStep = 400000;
    ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
    const struct {
        int32_t type, x, y, size, dx;
    } items[] = {{5, 40000, 20000, 50000, kStep}, {0, 150000, 700000, 60000, 0}};
    for (const auto &it : items) {
        const std::vector<int32_t> xy = {0, 0, it.size, 0, it.size, it.size, 0, it.size};
        int32_t shape = -1, fabric = -1;
        ASSERT_EQ(add_geometric_shape_int_points(xy.data(), 4, 0, &shape), QRV_OK);
        ASSERT_EQ(begin_fabric_import(it.type, 1, &fabric), QRV_OK);
        ASSERT_EQ(add_fabric_geometric_construction_simple(shape, it.x, it.y, it.dx, 0), QRV_OK);
    }
    const std::vector<std::vector<int32_t>> outlines = seeded_outlines(3, kPieces, false);
    ASSERT_NO_FATAL_FAILURE(import_outlines(outlines, nullptr, 0));
    ASSERT_EQ(end_import(), QRV_OK);
    /* three pieces (at most 300000 by 250000) in a band clear of the grid, the last reaching
     * past the row's third column */
    const int32_t preset_x[3] = {100000, 450000, 800000};
    for (int32_t row = 0; row < kPieces; row++) {
        if (row < 3) {
            ASSERT_EQ(set_result_stencil_instance(row, 0), QRV_OK);
            ASSERT_EQ(
                set_result_placement(row, 0, 1, 1, preset_x[row], 300000, 0.0, 0.0, 0, 0, 0, 1),
                QRV_OK);
        } else {
            ASSERT_EQ(set_result_stencil_free(row), QRV_OK);
        }
    }
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    const stencil_set_t *set = engine_context.stencil_set;
    ASSERT_EQ(set->fixed.count, 2);
    const stencil_record_t *row_item = &set->fixed.items[0]->record;
    const stencil_record_t *single = &set->fixed.items[1]->record;

    /* the first layout: the presets, the single item once and the row's columns from the first
     * on, the last one starting past the presets' right end */
    const placement_list_t &first = manager->main_context->list;
    std::vector<int32_t> columns;
    int32_t singles = 0, presets = 0;
    for (int32_t i = 0; i < first.count; i++) {
        const placement_t &p = first.items[i];
        if (p.kind != PLACEMENT_KIND_GRID)
            presets++;
        else if (p.stencil == single)
            singles++;
        else if (p.stencil == row_item)
            columns.push_back(p.x);
    }
    EXPECT_EQ(presets, 3);
    EXPECT_EQ(singles, 1);
    ASSERT_FALSE(columns.empty());
    for (size_t c = 0; c < columns.size(); c++)
        EXPECT_EQ(columns[c] - columns[0], kStep * (int32_t)c) << c;
    EXPECT_GE(columns.back(), first.limit) << "the grid reaches past the listed pieces";

    EXPECT_EQ(step_from_start(manager), 1);
    const placement_list_t &list = manager->main_context->list;
    std::set<std::tuple<const void *, int32_t, int32_t>> grid;
    std::vector<layout_check::Piece> pieces;
    int32_t placed = 0;
    for (int32_t i = 0; i < list.count; i++) {
        const placement_t &p = list.items[i];
        if (p.kind == PLACEMENT_KIND_GRID) {
            EXPECT_TRUE(grid.insert({p.stencil, p.x, p.y}).second)
                << "a grid placement laid twice at " << p.x << ", " << p.y;
        } else {
            placed++;
        }
        layout_check::Piece piece;
        ASSERT_NO_FATAL_FAILURE(placed_outline(p, &piece));
        pieces.push_back(piece);
    }
    EXPECT_EQ(placed, kPieces);
    const layout_check::Report report =
        layout_check::check_layout(pieces, {(double)list.length + 1e9, (double)kWidth, 40.0});
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);

    /* a marking load that empties the list reads the caller's pieces alone, and one that keeps
     * it lays the grid along them again */
    for (int32_t clear : {1, 0}) {
        ASSERT_EQ(layout_pass_mark_load(manager_layout_pass(manager), clear), 1);
        const placement_list_t &marked = manager->main_context->list;
        int32_t laid = 0;
        for (int32_t i = 0; i < marked.count; i++)
            laid += marked.items[i].kind == PLACEMENT_KIND_GRID;
        EXPECT_EQ(marked.count - laid, 3) << clear;
        EXPECT_EQ(laid > 0, clear == 0) << clear;
    }
}

/* A start that has every stencil placed already: the step places nothing and is complete, with
 * the start's layout and efficiency. Placing group by group runs over the groups of the
 * stencils the start has still to place, and with a group per third of them still lays out
 * every piece. */
TEST_F(PlacementStepRunTest, StartsWithNothingOrGroupByGroup)
{
    const std::vector<std::vector<int32_t>> outlines = seeded_outlines(5, 12, false);
    ASSERT_NO_FATAL_FAILURE(import_pieces(outlines, 1, 0, 1));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    stencil_set_t *set = engine_context.stencil_set;
    for (int32_t k = 0; k < set->stencil_count; k++)
        set->stencils[k].current_group = 4 + k % 3;
    placement_context_t *context = manager->main_context;
    context->by_group = 1;
    ASSERT_EQ(step_from_start(manager), 1);
    EXPECT_EQ(context->min_group, 4);
    EXPECT_EQ(context->max_group, 6);
    expect_checked_layout(context->list, (int32_t)outlines.size(), kWidth);
    /* the groups come in order: every piece of group g before any of group g + 1 */
    for (int32_t i = 1; i < context->list.count; i++)
        EXPECT_LE(context->list.items[i - 1].stencil->current_group,
                  context->list.items[i].stencil->current_group);

    const double efficiency = context->list.efficiency;
    const int32_t length = context->list.length;
    solution_t done = {};
    ASSERT_EQ(solution_save(&done, context), 1);
    ASSERT_EQ(done.states->stencils.to_place, 0);
    context->start_solution = &done;
    placement_context_start(context);
    EXPECT_GT(context->min_group, context->max_group) << "nothing left to place, no group";
    EXPECT_EQ(place_candidates(context), 1);
    EXPECT_EQ(context->list.count, (int32_t)outlines.size());
    EXPECT_EQ(context->list.length, length);
    EXPECT_NEAR(context->list.efficiency, efficiency, 1e-9);
    context->start_solution = nullptr;
    solution_free(&done);
}

INSTANTIATE_TEST_SUITE_P(Jobs, PlacementStepRunTest,
                         ::testing::Values(StepJob{"rectangles", false, 1, 0, 1},
                                           StepJob{"ells", true, 2, 1, 1},
                                           StepJob{"rectangle_pairs", false, 1, 0, 2}),
                         [](const ::testing::TestParamInfo<StepJob> &info) {
                             return std::string(info.param.name);
                         });

/* A group ties the pieces it holds: shared, every piece takes the orientation of the first one
 * placed in the group's own respect (angle or flip); plain, it restricts nothing. */
struct GroupCase {
    const char *name;
    int32_t rotation_mode, rotation_code;
    int32_t flip_mode;
    bool by_flip;    /* the respect looked at: the first flip, else the angle */
    bool rule_holds; /* the layout shows a single angle (rotation) or flip (flip group) */
};

class PlacementStepGroupTest : public EngineImportTest,
                               public ::testing::WithParamInterface<GroupCase>
{
  protected:
    static void import_grouped(const std::vector<std::vector<int32_t>> &outlines,
                               const GroupCase &c)
    {
        ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
        int32_t turns = -1, first = -1, second = -1;
        ASSERT_EQ(add_rotation_group(c.rotation_mode, c.rotation_code, &turns), QRV_OK);
        ASSERT_EQ(add_first_flip_group(c.flip_mode, 1, &first), QRV_OK);
        ASSERT_EQ(add_second_flip_group(0, 0, &second), QRV_OK);
        const int32_t groups[3] = {turns, first, second};
        ASSERT_NO_FATAL_FAILURE(import_free_outlines(outlines, groups, 3));
    }
    static constexpr int32_t kWidth = 1000000;
};

TEST_P(PlacementStepGroupTest, SharedGroupsTieTheOrientationOfTheirPieces)
{
    const GroupCase &c = GetParam();
    const std::vector<std::vector<int32_t>> outlines = seeded_outlines(11, 20, true);
    ASSERT_NO_FATAL_FAILURE(import_grouped(outlines, c));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    EXPECT_EQ(step_from_start(manager), 1);
    const placement_list_t &list = manager->main_context->list;
    expect_checked_layout(list, (int32_t)outlines.size(), kWidth);
    std::set<int32_t> angles, flips;
    for (int32_t i = 0; i < list.count; i++) {
        placement_pose_t pose = {};
        ASSERT_EQ(placement_pose_lookup(manager, &list.items[i], &pose), 1);
        angles.insert(group_key_angle(pose.key));
        flips.insert((int32_t)(pose.key & 1u));
    }
    /* the pieces' own rule lets them differ in the respect the group does not tie */
    const std::set<int32_t> &tied = c.by_flip ? flips : angles;
    if (c.rule_holds)
        EXPECT_EQ(tied.size(), 1u) << c.name;
    else
        EXPECT_GT(tied.size(), 1u) << c.name << ": the free layout shows no variety to tie";
}

INSTANTIATE_TEST_SUITE_P(Groups, PlacementStepGroupTest,
                         ::testing::Values(GroupCase{"plain_quarter_turns", 0, 2, 0, false, false},
                                           GroupCase{"shared_quarter_turns", 1, 2, 0, false, true},
                                           GroupCase{"shared_half_turns", 1, 1, 0, false, true},
                                           /* without turns, so that the first flip is the
                                            * pieces' one freedom: with half turns the ells pair
                                            * up turned, and a free layout need not flip any */
                                           GroupCase{"plain_flips", 0, 0, 0, true, false},
                                           GroupCase{"shared_flips", 0, 0, 1, true, true}),
                         [](const ::testing::TestParamInfo<GroupCase> &info) {
                             return std::string(info.param.name);
                         });

/* Section groups lay their pieces in the marker's sections (two halves across its width): each
 * piece wholly within one section; shared, the first piece placed closes the other section and
 * every piece lies in the same one; plain, the pieces use both. */
TEST_F(PlacementStepGroupTest, SectionGroupsKeepTheirPiecesInTheirSections)
{
    for (const int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode ? "shared" : "plain");
        ASSERT_EQ(set_main_fabric(kWidth), QRV_OK);
        /* a section runs from the first point of its first shape to that of its second */
        int32_t marks[3];
        for (int32_t k = 0; k < 3; k++) {
            const int32_t y = k * kWidth / 2;
            const std::vector<int32_t> mark = {0, y, 10, y, 10, y + 10, 0, y + 10};
            ASSERT_EQ(add_geometric_shape_int_points(mark.data(), 4, 0, &marks[k]), QRV_OK);
        }
        int32_t zones[2];
        for (int32_t k = 0; k < 2; k++) {
            ASSERT_EQ(begin_fabric_import(6, 2, &zones[k]), QRV_OK);
            ASSERT_EQ(add_fabric_geometric_construction_simple(marks[k], 0, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_fabric_geometric_construction_simple(marks[k + 1], 0, 0, 0, 0), QRV_OK);
        }
        int32_t section = -1;
        ASSERT_EQ(add_section_group(mode, zones, 2, &section), QRV_OK);
        const std::vector<std::vector<int32_t>> outlines = seeded_outlines(21, 30, true);
        ASSERT_NO_FATAL_FAILURE(import_free_outlines(outlines, &section, 1));
        manager_t *manager = engine_context.manager;
        ASSERT_EQ(manager_prepare_run(manager), 1);
        EXPECT_EQ(step_from_start(manager), 1);
        const placement_list_t &list = manager->main_context->list;
        expect_checked_layout(list, (int32_t)outlines.size(), kWidth);
        std::set<int32_t> used;
        for (int32_t i = 0; i < list.count; i++) {
            layout_check::Piece piece;
            ASSERT_NO_FATAL_FAILURE(placed_outline(list.items[i], &piece));
            double low = 1e18, high = -1e18;
            for (const auto &q : piece.outline.boundary) {
                low = std::min(low, q.y);
                high = std::max(high, q.y);
            }
            const double half = kWidth / 2, slack = 40;
            const int32_t k = high <= half + slack ? 0 : low >= half - slack ? 1 : -1;
            EXPECT_GE(k, 0) << "piece " << i << " from " << low << " to " << high;
            used.insert(k);
        }
        EXPECT_EQ(used.size(), mode ? 1u : 2u);
        TearDown();
        SetUp();
    }
}

} // namespace

namespace
{

class PlacementStepJobTest : public EngineImportTest, public ::testing::WithParamInterface<const char *>
{
  protected:
    /* The job's import with the calls of the marker conversion; before_end adds what the job
     * file does not hold. */
    static void import_job(const draft_run::Job &job, void (*before_end)(double width) = nullptr)
    {
        import_marker_job(job, before_end);
    }
    /* Step-and-repeat pieces across the marker: an ell laid once, a row of ells along the
     * layout (an x step), a column of squares across the width (a y step). The ells' notches
     * face the pieces, which may lie in them but not on the ells. */
    static void add_step_and_repeat(double width)
    {
        const int32_t s = (int32_t)(width / 8);
        const std::vector<int32_t> ell = {0, 0, s, 0, s, s / 3, s / 3, s / 3, s / 3, s, 0, s};
        const std::vector<int32_t> square = {0, 0, s / 2, 0, s / 2, s / 2, 0, s / 2};
        const struct {
            const std::vector<int32_t> *outline;
            int32_t type, x, y, dx, dy;
        } items[] = {{&ell, 0, 3 * s, 4 * s, 0, 0},
                     {&ell, 5, s / 2, s / 4, 5 * s, 0},
                     {&square, 0, 2 * s, 0, 0, 3 * s}};
        for (const auto &it : items) {
            int32_t shape = -1, fabric = -1;
            ASSERT_EQ(add_geometric_shape_int_points(it.outline->data(),
                                                     (int32_t)it.outline->size() / 2, 0, &shape),
                      QRV_OK);
            ASSERT_EQ(begin_fabric_import(it.type, 1, &fabric), QRV_OK);
            ASSERT_EQ(add_fabric_geometric_construction_simple(shape, it.x, it.y, it.dx, it.dy),
                      QRV_OK);
        }
    }
};

/* The test jobs of the draft runs, laid out by one step. */
TEST_P(PlacementStepJobTest, EveryPiecePlacedClearOfTheOthers)
{
    const draft_run::Job job = draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/" + GetParam());
    ASSERT_FALSE(job.pieces.empty());
    ASSERT_NO_FATAL_FAILURE(import_job(job));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    EXPECT_EQ(step_from_start(manager), 1);
    expect_checked_layout(manager->main_context->list, (int32_t)job.pieces.size(), job.width,
                          job.gap);
}

/* The test jobs with step-and-repeat pieces: every piece placed once, and the whole layout, grid
 * placements included, clear by the independent check: no piece lies under a step-and-repeat
 * piece. */
TEST_P(PlacementStepJobTest, NoPieceLiesUnderTheStepAndRepeatPieces)
{
    const draft_run::Job job = draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/" + GetParam());
    ASSERT_FALSE(job.pieces.empty());
    ASSERT_NO_FATAL_FAILURE(import_job(job, add_step_and_repeat));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    ASSERT_EQ(engine_context.stencil_set->fixed.count, 3);
    EXPECT_EQ(step_from_start(manager), 1);
    const placement_list_t &list = manager->main_context->list;
    std::set<std::pair<const void *, uint32_t>> shapes;
    std::vector<layout_check::Piece> pieces;
    int32_t grid = 0;
    for (int32_t i = 0; i < list.count; i++) {
        const placement_t &p = list.items[i];
        if (p.kind == PLACEMENT_KIND_GRID)
            grid++;
        else
            shapes.insert({p.stencil, p.slot_id >> 16});
        layout_check::Piece piece;
        ASSERT_NO_FATAL_FAILURE(placed_outline(p, &piece));
        pieces.push_back(piece);
    }
    EXPECT_EQ((int32_t)shapes.size(), (int32_t)job.pieces.size());
    EXPECT_EQ(list.count - grid, (int32_t)job.pieces.size());
    EXPECT_GE(grid, 1 + 1 + 3) << "the single ell, a column of the row, the column of squares";
    /* a row's last column may start past the layout's length */
    const layout_check::Report report =
        layout_check::check_layout(pieces, {(double)list.length + 1e9, job.width, 40.0});
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
}

/* A collecting draft of the concave job fills the class statistics: the choices' score ratios,
 * every piece's contacts with the classes it touches, and from them the class pairs the
 * class-ratio strategy expands. */
TEST_F(PlacementStepJobTest, CollectingDraftFillsTheClassPairList)
{
    const draft_run::Job job =
        draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/testdata/concave_25.xml");
    ASSERT_NO_FATAL_FAILURE(import_job(job));
    manager_t *manager = engine_context.manager;
    ASSERT_EQ(manager_prepare_run(manager), 1);
    placement_context_t *context = manager->main_context;
    context->collect_pair_stats = 1;
    /* the search builds its class records from the layout's start, before its rounds */
    class_stats_t stats;
    class_stats_init(&stats, manager, manager->piece_classes, 0);
    manager->class_stats = &stats;
    manager_load_solution(manager, &manager->working_solution);
    class_stats_build(manager);
    EXPECT_EQ(step_from_start(manager), 1);
    const class_pair_stats_t &pairs = context->pair_stats;
    const int32_t n = manager->piece_classes->links.class_count;
    ASSERT_GE(n, 2);
    ASSERT_EQ(pairs.n, n);
    int32_t compared = 0, recorded = 0;
    double shares = 0.0;
    for (int32_t i = 0; i < n; i++) {
        recorded += pairs.free_area[i].count;
        for (int32_t j = 0; j < n; j++) {
            compared += pairs.pair_sums[(size_t)i * n + j].count;
            const double share = pairs.contact_shares[(size_t)i * n + j];
            ASSERT_TRUE(std::isfinite(share) && share >= 0.0 && share <= 25.0) << i << " " << j;
            shares += share;
        }
        EXPECT_GE(pairs.free_area[i].sum, 0.0);
    }
    EXPECT_GT(compared, 0);
    /* every placed piece is recorded once, and each one's shares sum to 1 when it touches any
     * piece of a class */
    EXPECT_EQ(recorded, context->list.count);
    EXPECT_GT(shares, 0.0);
    EXPECT_LE(shares, (double)context->list.count + 1e-9);

    stats.source = &context->pair_stats;
    EXPECT_EQ(class_stats_evaluate(&stats), 1);
    EXPECT_GT(stats.merged_count, 0);
    for (int32_t k = 0; k < stats.merged_count; k++) {
        const class_pair_entry_t *e = stats.merged[k];
        EXPECT_TRUE(e->ratio > 0.0 && std::isfinite(e->ratio) && std::isfinite(e->value));
    }
    manager->class_stats = nullptr;
    class_stats_free(&stats);
}

INSTANTIATE_TEST_SUITE_P(TestJobs, PlacementStepJobTest,
                         ::testing::Values("testdata/rectangles_60.xml", "testdata/concave_25.xml",
                                           "testdata/free_rotation_20.xml",
                                           "examples/two_pieces.xml"));

} // namespace
