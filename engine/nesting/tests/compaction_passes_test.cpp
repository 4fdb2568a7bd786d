// Compaction passes on layouts of rectangles whose pair relations are built by hand: the
// separation candidates against the exact overlap of two boxes, the windows, columns and rows of
// one iteration, and whole passes checked for length and overlap against a brute-force test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

#include "chain_set.h"
#include "compaction.h"
#include "compaction_lp.h"
#include "compaction_pass.h"
#include "compaction_setup.h"
#include "engine_params.h"
#include "pair_separation.h"
#include "stencil_builder.h"

namespace
{

const int32_t D = OVERLAP_BASE_DISTANCE;

// The no-fit rectangle of a box B (wb x hb) moving around a fixed box A (wa x ha), both placed by
// their lower-left corner: B overlaps A while xB - xA lies in (-wb, wa) and likewise in y. The
// relation's frame puts that region at [0, wa + wb] x [0, ha + hb].
struct BoxRelation {
    nfp_shape_t shape{};
    pair_relation_t relation{};
    BoxRelation(int32_t wa, int32_t ha, int32_t wb, int32_t hb, bool clockwise)
    {
        std::vector<point_t> points = {{0, 0}, {0, ha + hb}, {wa + wb, ha + hb}, {wa + wb, 0}};
        if (!clockwise)
            std::swap(points[1], points[3]);
        chain_builder_t builder;
        chain_builder_init(&builder, 0);
        shape.outline.point_count = (int16_t)points.size();
        shape.outline.points = (point_t *)std::malloc(points.size() * sizeof(point_t));
        std::memcpy(shape.outline.points, points.data(), points.size() * sizeof(point_t));
        builder.target = &shape.outline;
        builder.record_extents = 1;
        chain_set_build(&builder);
        chain_builder_free(&builder);
        shape.outline.limit_x = shape.outline.extent_x - (D + 1);
        shape.outline.limit_y = shape.outline.extent_y - (D + 1);
        relation.shape = &shape;
        relation.part_count = 1;
        relation.single = 1;
        relation.computed = 1;
    }
    ~BoxRelation()
    {
        chain_set_free(&shape.outline);
    }
    BoxRelation(const BoxRelation &) = delete;
};

struct Box {
    int32_t w, h;
    int32_t reach = 0; // how far below 0 the box's lowest y lies (its outline lies that far up)
};

// Two boxes overlap beyond the contact tolerance.
bool boxes_overlap(point_t a, Box ba, point_t b, Box bb)
{
    const int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
    return dx > -(int64_t)bb.w + D + 1 && dx < (int64_t)ba.w - D - 1 &&
           dy > -(int64_t)bb.h + D + 1 && dy < (int64_t)ba.h - D - 1;
}

// A compaction context on layouts of boxes: the placement's slot id names its box.
struct Boxes : ::testing::Test {
    compaction_t *compaction = nullptr;
    marker_params_t marker{};
    placement_list_t layout{};
    std::vector<Box> boxes;
    std::map<std::tuple<int32_t, int32_t, int32_t, int32_t>, std::unique_ptr<BoxRelation>>
        relations;

    static int piece(void *user, const compaction_run_t *, const placement_t *placement,
                     compaction_piece_t *out)
    {
        Boxes *self = (Boxes *)user;
        std::memset(out, 0, sizeof(*out));
        const Box b = self->boxes[placement->slot_id];
        out->right_extent = b.w;
        out->top_extent = b.h;
        out->lowest_y = -b.reach;
        out->highest_y = self->marker.marker_width - b.h - b.reach;
        return 1;
    }
    static const pair_relation_t *relation(void *user, compaction_run_t *run, int32_t a, int32_t b,
                                           point_t *frame)
    {
        Boxes *self = (Boxes *)user;
        const Box ba = self->boxes[run->placements[a].slot_id];
        const Box bb = self->boxes[run->placements[b].slot_id];
        auto key = std::make_tuple(ba.w, ba.h, bb.w, bb.h);
        auto &slot = self->relations[key];
        if (!slot)
            slot.reset(new BoxRelation(ba.w, ba.h, bb.w, bb.h, (ba.w + bb.h) % 2 == 0));
        *frame = {bb.w, bb.h};
        return &slot->relation;
    }

    void SetUp() override
    {
        compaction = compaction_create(nullptr);
        ASSERT_NE(compaction, nullptr);
        marker.marker_width = 100000;
        marker.width_factor = 1000.0;
        compaction->marker_options = &marker;
        compaction->run.marker_width = marker.marker_width;
        compaction_passes_install(compaction);
        compaction_setup_state_t *state = compaction_setup_state(&compaction->run);
        ASSERT_NE(state, nullptr);
        state->geometry.piece = piece;
        state->geometry.relation = relation;
        state->geometry.user = this;
        compaction->run.layout = &layout;
    }
    void TearDown() override
    {
        compaction_passes_release(compaction);
        compaction_free(compaction);
        placement_list_free(&layout);
    }

    void place(std::vector<std::pair<Box, point_t>> pieces)
    {
        boxes.clear();
        layout.count = 0;
        ASSERT_TRUE(placement_list_reserve((int32_t)pieces.size(), &layout));
        for (size_t i = 0; i < pieces.size(); i++) {
            boxes.push_back(pieces[i].first);
            placement_t *p = &layout.items[layout.count++];
            std::memset(p, 0, sizeof(*p));
            p->kind = PLACEMENT_KIND_STENCIL;
            p->slot_id = (uint32_t)i;
            p->x = pieces[i].second.x;
            p->y = pieces[i].second.y;
        }
        layout.length = used_length();
        layout.limit = layout.length;
        layout.area_placed = 1;
    }
    int32_t used_length() const
    {
        int64_t length = 0;
        for (int32_t i = 0; i < layout.count; i++)
            length = std::max(length, (int64_t)layout.items[i].x + boxes[layout.items[i].slot_id].w);
        return (int32_t)std::min<int64_t>(length, INT32_MAX);
    }
    // Pairs that overlap now, by slot id.
    std::vector<std::pair<int, int>> overlapping() const
    {
        std::vector<std::pair<int, int>> pairs;
        for (int32_t i = 0; i < layout.count; i++)
            for (int32_t j = i + 1; j < layout.count; j++) {
                const placement_t &a = layout.items[i], &b = layout.items[j];
                if (boxes_overlap({a.x, a.y}, boxes[a.slot_id], {b.x, b.y}, boxes[b.slot_id]))
                    pairs.push_back({(int)a.slot_id, (int)b.slot_id});
            }
        return pairs;
    }
    // Every piece at x 0 or beyond and within the width.
    void expect_within_marker() const
    {
        for (int32_t i = 0; i < layout.count; i++) {
            EXPECT_GE(layout.items[i].y, 0);
            EXPECT_LE(layout.items[i].y + boxes[layout.items[i].slot_id].h, marker.marker_width);
            EXPECT_GE(layout.items[i].x, 0);
        }
    }
    int32_t setup()
    {
        compaction->run.right_end = layout.length;
        return compaction_setup(&compaction->run, layout.items, layout.count);
    }
    // n random boxes in columns from x on: each box below the one before with a random gap, and a
    // new column a random gap on when the next box would pass the width. new_column runs as each
    // column after the first starts, placed after each box is added; both may draw from rng.
    std::vector<std::pair<Box, point_t>>
    random_columns(std::mt19937 &rng, int32_t n, std::uniform_int_distribution<int32_t> &side,
                   std::uniform_int_distribution<int32_t> &gap, int32_t x,
                   const std::function<void()> &new_column = {},
                   const std::function<void()> &placed = {})
    {
        std::vector<std::pair<Box, point_t>> pieces;
        int32_t y = 0, column = 0;
        for (int32_t i = 0; i < n; i++) {
            Box b{side(rng), side(rng)};
            if (y + b.h > marker.marker_width) {
                x += column + gap(rng);
                y = 0;
                column = 0;
                if (new_column)
                    new_column();
            }
            pieces.push_back({b, {x, y}});
            if (placed)
                placed();
            y += b.h + gap(rng);
            column = std::max(column, b.w);
        }
        return pieces;
    }
};

// ---- separation candidates ----------------------------------------------------------------

TEST(PairSeparation, TouchingFarAndOverlappingBoxes)
{
    const Box a{20000, 10000}, b{30000, 10000};
    struct Case {
        const char *name;
        point_t pb; // B's position, A at the origin
        int interacting;
        int overlap;
    } cases[] = {
        {"touching on A's right side", {20000, 0}, 1, 0},
        {"touching on A's top", {-5000, 10000}, 1, 0},
        {"farther than the reach", {20000 + 50000, 0}, 0, 0},
        {"overlapping", {10000, 5000}, 1, 1},
        {"corner contact", {20000, 10000}, 1, 0},
    };
    for (bool clockwise : {false, true}) {
        BoxRelation r(a.w, a.h, b.w, b.h, clockwise);
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            pair_separation_t eval;
            pair_separation_init(&eval, D);
            const int result = pair_separation_evaluate(&eval, &r.relation, {0, 0}, c.pb,
                                                        {b.w, b.h}, 40000, 40000);
            EXPECT_EQ(result, c.interacting);
            EXPECT_EQ(eval.overlap, c.overlap);
            EXPECT_EQ(eval.failed, 0);
            const separation_list_t *list = pair_separation_result(&eval);
            if (c.interacting && !c.overlap) {
                ASSERT_NE(list, nullptr);
                ASSERT_EQ(list->count, 1);
                // A touching pair keeps one span holding the contact edge, at clearance 0.
                EXPECT_EQ(list->items[0].span.count, 1);
                EXPECT_NEAR(list->items[0].value, 0.0, 1.0);
            }
            pair_separation_free(&eval);
        }
    }
}

// Any relative move within the reach that satisfies the kept candidate's rows leaves the boxes
// apart: the rows are checked against the exact overlap on seeded random pairs and moves.
TEST(PairSeparation, KeptRowsNeverAllowOverlap)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> size(5000, 60000), offset(-80000, 80000),
        move(-20000, 20000);
    int checked = 0;
    for (int trial = 0; trial < 300; trial++) {
        const Box a{size(rng), size(rng)}, b{size(rng), size(rng)};
        const point_t pb = {offset(rng), offset(rng)};
        if (boxes_overlap({0, 0}, a, pb, b))
            continue;
        BoxRelation r(a.w, a.h, b.w, b.h, trial % 2 == 0);
        pair_separation_t eval;
        pair_separation_init(&eval, D);
        const int interacting =
            pair_separation_evaluate(&eval, &r.relation, {0, 0}, pb, {b.w, b.h}, 20000, 20000);
        const separation_list_t *list = pair_separation_result(&eval);
        for (int m = 0; m < 40; m++) {
            const int32_t dx = move(rng), dy = move(rng);
            const point_t moved = {pb.x + dx, pb.y + dy};
            bool rows_hold = true;
            if (interacting && list != nullptr) {
                for (int32_t c = 0; c < list->count && rows_hold; c++) {
                    const separation_constraint_t &k = list->items[c];
                    rows_hold = separation_value(&k, k.offset_x + dx, k.offset_y + dy) >= -1.0;
                }
            }
            if (rows_hold) {
                EXPECT_FALSE(boxes_overlap({0, 0}, a, moved, b))
                    << "trial " << trial << " move " << dx << "," << dy;
                checked++;
            }
        }
        pair_separation_free(&eval);
    }
    EXPECT_GT(checked, 1000);
}

// Hole segments: the nearest one becomes the candidate, by the distance the overlap's search asks
// for; none in range, none made.
TEST(PairSeparation, HoleSegmentCandidates)
{
    const relation_segment_t flat = {{0, 0}, {100, 0}}, upright = {{200, 0}, {0, 100}},
                             slanted = {{0, 0}, {100, 100}};
    struct Case {
        const char *name;
        std::vector<relation_segment_t> segments;
        point_t point;
        int overlap, horizontal, vertical;
        int made;
        double value;
        int32_t nearest_x; // start x of the segment chosen
    } cases[] = {
        {"above the middle", {flat}, {50, 30}, 0, 0, 0, 1, -30.0, 0},
        {"beyond the end", {flat}, {130, 40}, 0, 0, 0, 1, -50.0, 0},
        {"nearer of two", {flat, upright}, {190, 50}, 0, 0, 0, 1, -10.0, 200},
        {"horizontal to an upright", {upright}, {160, 50}, 1, 1, 0, 1, -40.0, 200},
        {"horizontal out of its y range", {upright}, {160, 150}, 1, 1, 0, 0, 0.0, 0},
        {"on a flat span", {flat}, {40, 0}, 1, 1, 0, 1, 0.0, 0},
        {"flat, beside its span", {flat}, {150, 0}, 1, 1, 0, 1, -50.0, 0},
        {"horizontal to a slant", {slanted}, {80, 30}, 1, 1, 0, 1, -50.0, 0},
        {"vertical only", {flat, upright}, {30, 20}, 1, 0, 1, 1, -20.0, 0},
        {"horizontal first", {slanted}, {80, 30}, 1, 1, 1, 1, -50.0, 0},
        {"no search apart", {upright}, {160, 150}, 0, 1, 0, 1, -std::hypot(40.0, 50.0), 200},
        {"no segments", {}, {0, 0}, 0, 0, 0, 0, 0.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        separation_list_t list{};
        list.kind = SEPARATION_LIST_MAX;
        ASSERT_EQ(relation_hole_candidates(&list, c.segments.data(), (int32_t)c.segments.size(),
                                           c.point.x, c.point.y, c.overlap, c.horizontal,
                                           c.vertical),
                  1);
        ASSERT_EQ(list.count, c.made);
        if (c.made) {
            const separation_constraint_t &k = list.items[0];
            EXPECT_EQ(k.side, SEPARATION_SIDE_SEGMENT);
            EXPECT_NEAR(k.value, c.value, 1e-9);
            EXPECT_EQ(k.segment_start.x, c.nearest_x);
            // Segment candidates keep the value they were made with.
            EXPECT_EQ(separation_value(&k, c.point.x + 500, c.point.y), k.value);
        }
        separation_list_free(&list);
    }
}

// A segment candidate's four rows hold where the pair stands, and a relative position that
// satisfies them lies no farther off the segment's line than the pair does now (up to the rows'
// slack), and between the segment's ends or no farther beyond one than it is now; positions well
// inside that band satisfy them. Checked on seeded random segments, positions and targets.
TEST(PairSeparation, SegmentRowsKeepTheBand)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> coordinate(-50000, 50000);
    std::uniform_real_distribution<double> unit(-0.6, 1.6), across(-1.5, 1.5);
    int held = 0, refused = 0;
    for (int trial = 0; trial < 200; trial++) {
        separation_constraint_t segment;
        std::memset(&segment, 0, sizeof(segment));
        segment.side = SEPARATION_SIDE_SEGMENT;
        segment.segment_start = {coordinate(rng), coordinate(rng)};
        segment.segment_extent = {coordinate(rng), coordinate(rng)};
        const double ox = coordinate(rng), oy = coordinate(rng);
        lp_solver_t holder;
        lp_solver_init(&holder);
        ASSERT_TRUE(lp_problem_create(32, &holder, 8, 4));
        const int32_t columns[4] = {0, 1, 2, 3}; // dx_A, dx_B, dy_A, dy_B
        separation_rows_segment(holder.problem, columns, &segment, ox, oy);
        lp_problem_close_rows(holder.problem);
        ASSERT_EQ(holder.problem->rows, 4);
        const lp_problem_t *problem = holder.problem;
        auto rows_hold = [problem](const double x[4]) {
            for (int32_t r = 0; r < 4; r++) {
                double sum = 0;
                for (int32_t e = problem->row_starts[r]; e < problem->row_starts[r + 1]; e++)
                    sum += problem->element_values[e] * x[problem->column_indices[e]];
                if (sum > problem->row_upper[r] + 1e-9)
                    return false;
            }
            return true;
        };
        const double a = segment.segment_start.x, b = segment.segment_start.y;
        const double u = segment.segment_extent.x, v = segment.segment_extent.y;
        const double length = std::sqrt(u * u + v * v);
        const double off_now = (v * (ox - a) - u * (oy - b)) / length;
        const double along_now = (u * (ox - a) + v * (oy - b)) / (length * length);
        const double still[4] = {0, 0, 0, 0};
        EXPECT_TRUE(rows_hold(still)) << "trial " << trial << ": where the pair stands";
        for (int m = 0; m < 60; m++) {
            // A target by its place along the segment and off its line; A stays, B moves there.
            const double t = unit(rng), off = across(rng) * std::fabs(off_now);
            const double nx = a + t * u + off * v / length, ny = b + t * v - off * u / length;
            const double x[4] = {0, nx - ox, 0, ny - oy};
            if (rows_hold(x)) {
                held++;
                EXPECT_LE(std::fabs(off), std::max(std::fabs(off_now), 0.1) + 0.01) << trial;
                EXPECT_GE(t, std::min(0.0, along_now) - 1e-6) << trial;
                EXPECT_LE(t, std::max(1.0, along_now) + 1e-6) << trial;
            } else if (std::fabs(off) < 0.9 * std::fabs(off_now) - 1.0 && t > 0.01 && t < 0.99) {
                ADD_FAILURE() << "trial " << trial << ": a position inside the band is refused";
            } else {
                refused++;
            }
        }
        lp_solver_free(&holder);
    }
    EXPECT_GT(held, 1000);
    EXPECT_GT(refused, 1000);
}

// ---- set-up, windows, columns and rows ----------------------------------------------------

TEST_F(Boxes, WindowCountFollowsThePieceCount)
{
    struct Case {
        int32_t pieces, windows, per_window;
    } cases[] = {{200, 1, 200}, {201, 2, 101}, {401, 3, 134}};
    for (const Case &c : cases) {
        std::vector<std::pair<Box, point_t>> pieces;
        for (int32_t i = 0; i < c.pieces; i++)
            pieces.push_back({{1000, 1000}, {(c.pieces - i) * 2000, 0}});
        place(pieces);
        compaction->operation = COMPACTION_LENGTH;
        ASSERT_EQ(setup(), COMPACTION_OK);
        EXPECT_EQ(compaction->run.window_count, c.windows) << c.pieces;
        EXPECT_EQ(compaction->run.pieces_per_window, c.per_window) << c.pieces;
        if (c.windows > 1) {
            // Several windows sort by x, and the sort is undone piece for piece.
            EXPECT_EQ(compaction->run.placements[0].slot_id, (uint32_t)(c.pieces - 1));
            compaction_unsort(&compaction->run);
            EXPECT_EQ(compaction->run.placements[0].slot_id, 0u);
            EXPECT_EQ(compaction->run.positions[0].x, c.pieces * 2000);
        }
    }
}

TEST_F(Boxes, LoneSectionTurnsSectionsOffForTheRunOnly)
{
    place({{{1000, 1000}, {0, 0}}, {{1000, 1000}, {5000, 0}}});
    compaction->section_block->sections = 1;
    compaction->operation = COMPACTION_LENGTH;
    compaction->run.saved_sections = 1;
    ASSERT_EQ(setup(), COMPACTION_OK);
    EXPECT_EQ(compaction->section_block->sections, 0);
    compaction->section_block->sections = 1;
    EXPECT_EQ(optimise_layout(compaction), 0);
    EXPECT_EQ(compaction->section_block->sections, 1);
}

// A window per section: each section closes up, the sections after it follow, and consecutive
// sections keep to the gap (a negative gap keeps them apart, a positive one lets them reach
// into each other that far); a fixed piece holds its section and everything after it.
TEST_F(Boxes, SectionsCloseUpAndKeepTheirOrder)
{
    struct Case {
        int32_t gap;
        int fixed; // index of a fixed piece, or -1
        int sections;
    } cases[] = {{0, -1, 2}, {0, -1, 3}, {-5000, -1, 3}, {5000, -1, 3}, {5000, 2, 3}, {0, 4, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "gap " << c.gap << " fixed " << c.fixed << " sections " << c.sections);
        const int n = 2 * c.sections;
        std::vector<stencil_record_t> stencils((size_t)n);
        std::memset(stencils.data(), 0, stencils.size() * sizeof(stencil_record_t));
        std::vector<std::pair<Box, point_t>> pieces;
        for (int i = 0; i < n; i++)
            pieces.push_back(
                {{10000, 40000}, {(i / 2) * 60000 + (i % 2) * 25000, (i % 2) * 50000}});
        place(pieces);
        for (int i = 0; i < n; i++) {
            stencils[(size_t)i].group = i / 2 + 1;
            layout.items[i].stencil = &stencils[(size_t)i];
        }
        if (c.fixed >= 0)
            layout.items[c.fixed].kind = PLACEMENT_KIND_FIXED;
        const std::vector<placement_t> before(layout.items, layout.items + n);
        const int32_t length = layout.length;
        compaction->section_block->sections = 1;
        compaction->section_block->gap = c.gap;
        compaction->operation = COMPACTION_LENGTH;
        EXPECT_EQ(optimise_layout(compaction), 0);
        EXPECT_EQ(compaction->section_block->sections, 1);
        EXPECT_TRUE(overlapping().empty());
        EXPECT_LE(used_length(), length);
        EXPECT_LT(layout.items[1].x, 25000) << "the first section closes up";
        for (int k = 0; k + 1 < c.sections; k++) {
            const int32_t end = std::max(layout.items[2 * k].x, layout.items[2 * k + 1].x) + 10000;
            const int32_t next = std::min(layout.items[2 * k + 2].x, layout.items[2 * k + 3].x);
            EXPECT_LE(end - next, std::max(c.gap, 0)) << "section " << k + 1;
            if (c.gap < 0) {
                EXPECT_GE(next - end, -c.gap) << "section " << k + 1;
            }
        }
        if (c.fixed >= 0) {
            EXPECT_EQ(layout.items[c.fixed].x, before[(size_t)c.fixed].x);
        } else {
            EXPECT_LT(used_length(), length - 20000) << "the later sections follow";
        }
        compaction->section_block->sections = 0;
        compaction->section_block->gap = 0;
    }
}

// Sections that reach into each other within their gap interleave in x order: each run of one
// section's pieces is a window, and the compaction keeps the sections within the gap.
TEST_F(Boxes, InterleavedSectionsGetAWindowPerRun)
{
    std::vector<stencil_record_t> stencils(4);
    std::memset(stencils.data(), 0, stencils.size() * sizeof(stencil_record_t));
    place({{{30000, 40000}, {0, 0}},           // section 1, ends at 30000
           {{10000, 40000}, {35000, 0}},       // section 2, from 35000
           {{5000, 40000}, {36000, 50000}},    // section 1, to 41000: 6 mm into section 2
           {{10000, 40000}, {60000, 50000}}}); // section 2
    const int32_t sections[4] = {1, 2, 1, 2};
    for (int i = 0; i < 4; i++) {
        stencils[(size_t)i].group = sections[i];
        layout.items[i].stencil = &stencils[(size_t)i];
    }
    const int32_t gap = 8000;
    compaction->section_block->sections = 1;
    compaction->section_block->gap = gap;
    compaction->operation = COMPACTION_LENGTH;
    ASSERT_EQ(setup(), COMPACTION_OK);
    EXPECT_EQ(compaction->run.window_count, 4);
    EXPECT_EQ(compaction_precheck(&compaction->run), COMPACTION_OK);
    const int32_t length = layout.length;
    EXPECT_EQ(optimise_layout(compaction), 0);
    EXPECT_TRUE(overlapping().empty());
    EXPECT_LE(used_length(), length);
    const int32_t first_end = std::max(layout.items[0].x + 30000, layout.items[2].x + 5000);
    const int32_t second_start = std::min(layout.items[1].x, layout.items[3].x);
    EXPECT_LE(first_end - second_start, gap + D);
    compaction->section_block->sections = 0;
    compaction->section_block->gap = 0;
}

// Sections A (1) and B (2) of boxes 10000 wide: the pre-check refuses A reaching into B by more
// than the gap allows, and the repair moves the smaller side back to the boundary.
TEST_F(Boxes, SectionPrecheckAndRepair)
{
    struct Case {
        const char *name;
        int32_t gap;
        std::vector<int32_t> xs; // pieces 0, 1 in A, 2, 3 in B
        int fixed;               // index of a fixed piece, or -1
        int32_t precheck, repair;
        std::vector<int32_t> after; // x after the repair (empty: unchanged)
    } cases[] = {
        {"apart", 0, {0, 20000, 40000, 60000}, -1, 0, 0, {}},
        {"touching", 0, {0, 30000, 40000, 60000}, -1, 0, 0, {}},
        {"within the gap", 5000, {0, 34000, 40000, 60000}, -1, 0, 0, {}},
        // A's one piece reaches 6 mm into B, B has two pieces left of A's end: A moves back.
        {"A smaller", 0, {0, 36000, 40000, 42000}, -1, -2, 0, {0, 30000, 40000, 42000}},
        // Two of A's pieces reach into B, one of B's is left of A's end: B moves on.
        {"B smaller", 0, {31000, 33000, 40000, 60000}, -1, -2, 0, {31000, 33000, 43000, 60000}},
        {"fixed piece must move", 0, {31000, 33000, 40000, 60000}, 2, -2, -2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<stencil_record_t> stencils(4);
        std::memset(stencils.data(), 0, stencils.size() * sizeof(stencil_record_t));
        place({{{10000, 10000}, {c.xs[0], 0}},
               {{10000, 10000}, {c.xs[1], 20000}},
               {{10000, 10000}, {c.xs[2], 40000}},
               {{10000, 10000}, {c.xs[3], 60000}}});
        for (int i = 0; i < 4; i++) {
            stencils[(size_t)i].group = i < 2 ? 1 : 2;
            layout.items[i].stencil = &stencils[(size_t)i];
        }
        if (c.fixed >= 0)
            layout.items[c.fixed].kind = PLACEMENT_KIND_FIXED;
        compaction->section_block->sections = 1;
        compaction->section_block->gap = c.gap;
        compaction->operation = COMPACTION_LEGALISE;
        compaction_run_t *run = &compaction->run;
        run->start_right_end = layout.length;
        ASSERT_EQ(setup(), COMPACTION_OK);
        ASSERT_EQ(run->section_order_count, 2);
        EXPECT_EQ(compaction_precheck(run), c.precheck);
        EXPECT_EQ(layout_repair(run, 1), c.repair);
        if (!c.after.empty()) {
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(layout.items[i].x, c.after[(size_t)i]) << "piece " << i;
            // What moved is provisional; the reloaded layout passes.
            EXPECT_EQ(compaction_precheck(run), COMPACTION_OK);
            EXPECT_EQ(run->provisional.count, c.after == c.xs ? 0 : 1);
        }
        compaction->run.provisional.count = 0;
        compaction->section_block->sections = 0;
        compaction->section_block->gap = 0;
    }
}

// Per-group sections start at the first fabric limit: a piece left of it is refused, and the
// repair moves it onto the limit.
TEST_F(Boxes, PerGroupSectionsStartAtTheFabricLimit)
{
    std::vector<stencil_record_t> stencils(3);
    std::memset(stencils.data(), 0, stencils.size() * sizeof(stencil_record_t));
    place(
        {{{10000, 10000}, {2000, 0}}, {{10000, 10000}, {30000, 0}}, {{10000, 10000}, {50000, 0}}});
    for (int i = 0; i < 3; i++) {
        stencils[(size_t)i].group = i + 1;
        layout.items[i].stencil = &stencils[(size_t)i];
    }
    marker.fabric_limit_1 = 10000;
    compaction->section_block->sections = 1;
    compaction->section_block->per_group = 1;
    compaction->operation = COMPACTION_LEGALISE;
    compaction_run_t *run = &compaction->run;
    run->start_right_end = layout.length;
    ASSERT_EQ(setup(), COMPACTION_OK);
    EXPECT_EQ(compaction_precheck(run), COMPACTION_PROVISIONAL);
    EXPECT_EQ(layout_repair(run, 1), COMPACTION_OK);
    EXPECT_EQ(layout.items[0].x, 10000 - D);
    EXPECT_EQ(layout.items[1].x, 30000);
    EXPECT_EQ(compaction_precheck(run), COMPACTION_OK);
    // Not movable: nothing the repair can do.
    layout.items[0].x = 2000;
    layout.items[0].kind = PLACEMENT_KIND_FIXED;
    ASSERT_EQ(setup(), COMPACTION_OK);
    EXPECT_EQ(layout_repair(run, 1), COMPACTION_PROVISIONAL);
    marker.fabric_limit_1 = 0;
    compaction->section_block->per_group = 0;
    compaction->section_block->sections = 0;
    run->provisional.count = 0;
}

// Each piece's matching groups on x, by slot id; period 10000, offset 0.
struct GroupSource {
    std::map<int32_t, std::vector<int32_t>> groups_of;
    static int32_t groups(void *user, const compaction_run_t *run, int32_t piece, int32_t axis,
                          matching_record_t *record, int32_t *groups, int32_t room)
    {
        GroupSource *self = (GroupSource *)user;
        record->kind = -1;
        if (axis != 0)
            return 0;
        auto found = self->groups_of.find((int32_t)run->placements[piece].slot_id);
        if (found == self->groups_of.end())
            return 0;
        record->kind = 2;
        record->offset = 0;
        record->period = 10000;
        int32_t n = 0;
        for (int32_t g : found->second)
            if (n < room)
                groups[n++] = g;
        return n;
    }
};

// Members out of phase with their group move the shorter way into phase; with most members out
// of phase the group takes theirs and the anchor moves; a fixed member that must move leaves the
// layout illegal (-2), a member of two groups inconsistent (-3).
TEST_F(Boxes, MatchingGroupRepair)
{
    struct Case {
        const char *name;
        std::vector<int32_t> xs;
        std::vector<std::vector<int32_t>> groups;
        int fixed;
        int32_t repair;
        std::vector<int32_t> after;
    } cases[] = {
        {"in phase", {3000, 23000, 43000}, {{1}, {1}, {1}}, -1, 0, {3000, 23000, 43000}},
        {"mirror phase stays", {3000, 27000, 43000}, {{1}, {1}, {1}}, -1, 0, {3000, 27000, 43000}},
        // 25000 has phase 5000 against 3000: two back is shorter than eight on.
        {"left is shorter", {3000, 25000, 43000}, {{1}, {1}, {1}}, -1, 0, {3000, 23000, 43000}},
        // 21000 has phase 1000: two on is shorter.
        {"right is shorter", {3000, 21000, 63000}, {{1}, {1}, {1}}, -1, 0, {3000, 23000, 63000}},
        // Two of three at phase 5000: the anchor follows them.
        {"most out of phase", {3000, 25000, 45000}, {{1}, {1}, {1}}, -1, 0, {5000, 25000, 45000}},
        {"fixed member", {3000, 25000, 43000}, {{1}, {1}, {1}}, 1, -2, {}},
        {"member of two groups", {3000, 25000, 43000}, {{1}, {1, 2}, {1}}, -1, -3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GroupSource source;
        std::vector<std::pair<Box, point_t>> pieces;
        for (size_t i = 0; i < c.xs.size(); i++) {
            pieces.push_back({{1000, 1000}, {c.xs[i], (int32_t)i * 5000}});
            source.groups_of[(int32_t)i] = c.groups[i];
        }
        place(pieces);
        if (c.fixed >= 0)
            layout.items[c.fixed].kind = PLACEMENT_KIND_FIXED;
        compaction_setup_state_t *state = compaction_setup_state(&compaction->run);
        state->matching.groups = GroupSource::groups;
        state->matching.user = &source;
        compaction->operation = COMPACTION_LEGALISE;
        compaction_run_t *run = &compaction->run;
        run->start_right_end = 100000;
        ASSERT_EQ(setup(), COMPACTION_OK);
        EXPECT_EQ(layout_repair(run, 1), c.repair);
        for (size_t i = 0; i < c.after.size(); i++)
            EXPECT_EQ(layout.items[i].x, c.after[i]) << "piece " << i;
        if (!c.after.empty()) {
            EXPECT_EQ(compaction_precheck(run), COMPACTION_OK);
        }
        state->matching.groups = nullptr;
        run->provisional.count = 0;
    }
}

TEST_F(Boxes, OnePieceWindowHasThreeColumnsAndOneLengthRow)
{
    place({{{1000, 1000}, {3000, 2000}}});
    compaction->operation = COMPACTION_LENGTH;
    ASSERT_EQ(setup(), COMPACTION_OK);
    compaction_run_t *run = &compaction->run;
    compaction_iteration_init(run);
    compaction_window_select(run);
    compaction_columns_build(run);
    ASSERT_EQ(run->status.load(), COMPACTION_OK);
    const lp_problem_t *problem = run->solver->problem;
    EXPECT_EQ(problem->columns, 3);
    EXPECT_EQ(problem->rows, 1);
    // dx - L <= -right edge
    EXPECT_DOUBLE_EQ(problem->row_upper[0], -4000.0);
    EXPECT_DOUBLE_EQ(problem->objective[2], 1.0);
    lp_solver_free(run->solver);
}

TEST_F(Boxes, PenetratingEdgeRowGetsTheSmallBound)
{
    lp_solver_t holder;
    lp_solver_init(&holder);
    ASSERT_TRUE(lp_problem_create(16, &holder, 4, 4));
    const int32_t columns[4] = {0, 1, 2, 3};
    // Edge along y = 0 from (100, 0) to (0, 0): the allowed side is y >= 0 (right of the edge).
    // A pair already below the line may not go deeper; one on or above it keeps its room.
    struct Case {
        double oy, bound;
    } cases[] = {{-50.0, 0.00001}, {0.0, 0.0}, {40.0, 40.0}};
    for (const Case &c : cases) {
        separation_row_edge(holder.problem, columns, {100, 0}, {0, 0}, 10.0, c.oy);
        EXPECT_NEAR(holder.problem->row_upper[holder.problem->rows - 1], c.bound, 1e-12) << c.oy;
    }
    lp_solver_free(&holder);
}

// Matching members move with the anchor in phase and by the opposite amount in mirror phase.
struct MatchingSource {
    int32_t period;
    static int32_t groups(void *user, const compaction_run_t *, int32_t, int32_t axis,
                          matching_record_t *record, int32_t *groups, int32_t)
    {
        if (axis != 0) {
            record->kind = -1;
            return 0;
        }
        record->kind = 2;
        record->offset = 0;
        record->period = ((MatchingSource *)user)->period;
        groups[0] = 7;
        return 1;
    }
};

TEST_F(Boxes, MatchingRowsInPhaseAndMirrorPhase)
{
    MatchingSource source{10000};
    struct Case {
        int32_t member_x;
        double same_sign; // coefficient of the member in the first row
    } cases[] = {{20000, -1.0}, {23000, 1.0} /* anchor phase 7000, member 3000: mirror */};
    for (const Case &c : cases) {
        place({{{1000, 1000}, {7000, 0}}, {{1000, 1000}, {c.member_x, 0}}});
        compaction_setup_state_t *state = compaction_setup_state(&compaction->run);
        state->matching.groups = MatchingSource::groups;
        state->matching.user = &source;
        compaction->operation = COMPACTION_LEAST_DEVIATION;
        ASSERT_EQ(setup(), COMPACTION_OK);
        compaction_run_t *run = &compaction->run;
        if (c.member_x == 20000) {
            EXPECT_EQ(compaction_precheck(run), COMPACTION_PROVISIONAL); // 0 vs 7000: neither
            continue;
        }
        EXPECT_EQ(compaction_precheck(run), COMPACTION_OK);
        compaction_iteration_init(run);
        compaction_window_select(run);
        lp_problem_create(16, run->solver, 8, 5);
        const int32_t before = run->solver->problem->rows;
        matching_rows_add(run);
        const lp_problem_t *problem = run->solver->problem;
        ASSERT_EQ(problem->rows - before, 2);
        const int32_t start = problem->row_starts[before];
        EXPECT_DOUBLE_EQ(problem->element_values[start], 1.0);
        EXPECT_DOUBLE_EQ(problem->element_values[start + 1], c.same_sign);
        lp_solver_free(run->solver);
        state->matching.groups = nullptr;
    }
}

// Subset mode: each piece deviates from its reference in columns of its own, pieces far from the
// reference piece weigh half, and keeping the x reference fixes x and writes no x rows.
TEST_F(Boxes, SubsetModeDeviationColumns)
{
    for (int keep_x : {0, 1}) {
        place({{{1000, 1000}, {0, 0}}, {{1000, 1000}, {5000, 0}}});
        compaction->operation = COMPACTION_LEAST_DEVIATION;
        compaction->subset_mode = 1;
        compaction->keep_x_reference = keep_x;
        compaction_run_t *run = &compaction->run;
        run->reference_piece = 0;
        ASSERT_EQ(setup(), COMPACTION_OK);
        run->reference_positions[0] = {0, 0};
        run->reference_positions[1] = {5000, 1000};
        compaction_iteration_init(run);
        compaction_window_select(run);
        compaction_columns_build(run);
        ASSERT_EQ(run->status.load(), COMPACTION_OK);
        const lp_problem_t *problem = run->solver->problem;
        EXPECT_EQ(problem->columns, 8);
        EXPECT_DOUBLE_EQ(problem->objective[4], 1.0); // x deviation of the reference piece
        EXPECT_DOUBLE_EQ(problem->objective[5], 0.5); // 5000 from it in x
        EXPECT_DOUBLE_EQ(problem->objective[7], 1.0); // 1000 from it in y
        EXPECT_EQ(problem->rows, keep_x ? 4 : 8) << keep_x;
        if (keep_x) {
            EXPECT_EQ(problem->column_upper[1], 0.0);
        }
        lp_solver_free(run->solver);
        run->reference_piece = -1;
        compaction->subset_mode = 0;
    }
}

TEST_F(Boxes, PairThatStartsToOverlapRepeatsFrozen)
{
    place({{{10000, 10000}, {0, 0}}, {{10000, 10000}, {5000, 0}}});
    compaction->operation = COMPACTION_LENGTH;
    ASSERT_EQ(setup(), COMPACTION_OK);
    compaction_run_t *run = &compaction->run;
    compaction_iteration_init(run);
    compaction_window_select(run);
    run->previous_positions[1] = {20000, 0};
    run->previous_far_corners[1] = {30000, 10000};
    run->iteration_count = 3;
    compaction_pairs_collect(run);
    EXPECT_EQ(run->status.load(), COMPACTION_REPEAT);
    EXPECT_EQ(run->pair_relations[1], 2);
    EXPECT_EQ(run->positions[1].x, 20000);
    EXPECT_EQ(run->iteration_count, 1);
    EXPECT_EQ(compaction_iteration_continue(run), 1);
    EXPECT_EQ(run->status.load(), COMPACTION_OK);
}

TEST_F(Boxes, WorseLastIterationIsDetected)
{
    compaction_run_t *run = &compaction->run;
    const double values[] = {100.0, 90.0, 95.0};
    std::memcpy(run->iteration_values, values, sizeof(values));
    run->best_value = 90.0;
    run->iteration_count = 3;
    EXPECT_EQ(compaction_iteration_worse(run), 1);
    run->iteration_count = 2;
    EXPECT_EQ(compaction_iteration_worse(run), 0);
}

// A section followed by other pieces counts its iterations in gains: it goes on while the block
// after it comes nearer by more than the threshold (a grown bound does not keep it going), and
// its last iteration is worse when it pushed the block away. The last section (nothing after
// it) keeps the plain tests.
TEST_F(Boxes, SectionWindowContinueAndWorseTests)
{
    struct Case {
        const char *name;
        bool followed; // pieces after the section
        double previous, last, objective, best;
        int grown;
        int more, worse;
    } cases[] = {
        {"closed 500", true, -200.0, -520.0, -20.0, -200.0, 0, 1, 0},
        {"closed 50, bound grown", true, -200.0, -70.0, -20.0, -200.0, 1, 0, 0},
        {"pushed away", true, -200.0, 30.0, 30.0, 50.0, 0, 0, 1},
        {"last section, grown", false, 5000.0, 4990.0, -20.0, 5000.0, 1, 1, 0},
        {"last section, worse", false, 5000.0, 5030.0, -20.0, 4990.0, 0, 1, 1},
    };
    compaction_run_t *run = &compaction->run;
    compaction->operation = COMPACTION_LENGTH;
    compaction->section_block->sections = 1;
    compaction->section_block->gap = 5000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run->sorted = 1;
        run->section_ordered = 0;
        run->window_count = 2;
        run->piece_count = 4;
        run->movable_end = c.followed ? 2 : 4;
        run->iteration_values[0] = 0.0;
        run->iteration_values[1] = c.previous;
        run->iteration_values[2] = c.last;
        run->objective = c.objective;
        run->best_value = c.best;
        run->grown = c.grown;
        run->iteration_count = 2;
        run->status.store(COMPACTION_OK);
        EXPECT_EQ(compaction_iteration_continue(run), c.more);
        // The worse test runs after one more build at the final positions.
        run->iteration_count = 3;
        EXPECT_EQ(compaction_iteration_worse(run), c.worse);
    }
    run->piece_count = 0;
    compaction->section_block->sections = 0;
    compaction->section_block->gap = 0;
}

// One iteration of a section window by hand: the first section shrinks, and the block after it
// closes the gap that opened. A section followed by others (positive gap) starts at 0 and counts
// the program's objective less the gap closed; a section-ordered one (negative gap) counts its
// end, and the block follows the change of that end.
TEST_F(Boxes, SectionWindowValuesAndMoves)
{
    for (int32_t gap : {5000, -2000}) {
        SCOPED_TRACE(::testing::Message() << "gap " << gap);
        std::vector<stencil_record_t> stencils(4);
        std::memset(stencils.data(), 0, stencils.size() * sizeof(stencil_record_t));
        place({{{10000, 40000}, {0, 0}},
               {{10000, 40000}, {25000, 50000}},
               {{10000, 40000}, {80000, 0}},
               {{10000, 40000}, {80000, 50000}}});
        for (int i = 0; i < 4; i++) {
            stencils[(size_t)i].group = i < 2 ? 1 : 2;
            layout.items[i].stencil = &stencils[(size_t)i];
        }
        compaction->section_block->sections = 1;
        compaction->section_block->gap = gap;
        compaction->operation = COMPACTION_LENGTH;
        compaction_run_t *run = &compaction->run;
        ASSERT_EQ(setup(), COMPACTION_OK);
        ASSERT_EQ(run->window_count, 2);
        compaction_iteration_init(run);
        compaction_window_select(run);
        ASSERT_EQ(run->movable_end, 2);
        EXPECT_EQ(run->iteration_values[0], gap > 0 ? 0.0 : 35000.0);
        EXPECT_EQ(run->best_value, run->iteration_values[0]);
        run->iteration_count = 1;
        compaction_iteration_build(run);
        ASSERT_EQ(run->status.load(), COMPACTION_OK);
        lp_problem_close_rows(run->solver->problem);
        ASSERT_TRUE(lp_solver_create(run->solver) && lp_solver_load(run->solver));
        compaction_iteration_solve(run);
        ASSERT_EQ(run->status.load(), COMPACTION_OK);
        const int32_t end = std::max(run->positions[0].x, run->positions[1].x) + 10000;
        ASSERT_LT(end, 35000) << "the section shrinks";
        const double value = run->iteration_values[1];
        if (gap > 0) {
            // The block closes up to the section's end: the gain is the gap it closed.
            EXPECT_EQ(run->positions[2].x, end);
            EXPECT_NEAR(value, run->objective - (80000 - end), 1e-6);
            // The block is now within the section's reach: it joins the window as its tail.
            EXPECT_EQ(run->window_end, 4);
        } else {
            // The block follows the section's end; the negative gap stays between them.
            EXPECT_EQ(run->positions[2].x, 80000 - (35000 - end));
            EXPECT_EQ(value, (double)end);
            EXPECT_EQ(run->window_end, 2);
        }
        EXPECT_EQ(run->positions[3].x, run->positions[2].x);
        compaction->section_block->sections = 0;
        compaction->section_block->gap = 0;
    }
}

// ---- whole passes -------------------------------------------------------------------------

TEST_F(Boxes, TwoRectanglesCloseTheGap)
{
    place({{{200000, 100000}, {0, 0}}, {{200000, 100000}, {500000, 0}}});
    compaction->operation = COMPACTION_LENGTH;
    EXPECT_EQ(optimise_layout(compaction), 0);
    EXPECT_LE(std::abs(layout.length - 400000), D);
    EXPECT_TRUE(overlapping().empty());
}

// Freeing the context frees what the set-up and the passes allocated beside the run (pair records,
// rings, matching lists) without the passes' release first: the leak check at the end of the
// sanitized test program finds anything left.
TEST_F(Boxes, FreeReleasesTheSetUpState)
{
    place({{{200000, 100000}, {0, 0}}, {{200000, 100000}, {500000, 0}}});
    compaction->operation = COMPACTION_LENGTH;
    ASSERT_EQ(optimise_layout(compaction), 0);
    ASSERT_NE(compaction->run.pair_evaluator, nullptr);
    compaction_free(compaction);
    compaction = nullptr;
}

TEST_F(Boxes, AcrossTheWidthBringsSquaresToTheEdge)
{
    place({{{20000, 20000}, {0, 30000}}, {{20000, 20000}, {50000, 55000}}});
    compaction->operation = COMPACTION_ACROSS_LOW;
    EXPECT_EQ(optimise_layout(compaction), 0);
    EXPECT_EQ(layout.items[0].y, 0);
    EXPECT_EQ(layout.items[1].y, 0);
    EXPECT_TRUE(overlapping().empty());
}

// Pieces whose position or far corner lies at 2^31 - 1 (a far corner there is one cut at the range's
// end): the repair of a marked piece at y 2^31 - 1 that must come down by more than the range,
// and a move of 20,000 from the legalisation's solution, must keep the coordinates within the
// range instead of wrapping them.
TEST_F(Boxes, MovesOfPiecesAtTheRangeEndStayInTheRange)
{
    compaction_run_t *run = &compaction->run;
    place({{{20000, 20000, 1200000000}, {0, INT32_MAX}}});
    compaction->operation = COMPACTION_LEGALISE;
    ASSERT_TRUE(compaction_provisional_add(compaction, 0));
    ASSERT_EQ(setup(), COMPACTION_OK);
    ASSERT_EQ(run->provisional_marks[0], 1);
    EXPECT_EQ(layout_repair(run, 0), COMPACTION_REFUSED);
    EXPECT_EQ(run->positions[0].y, 100000 - 20000 - 1200000000);
    EXPECT_LE(run->positions[0].y, run->far_corners[0].y);
    run->provisional.count = 0;

    place({{{20000, 20000}, {INT32_MAX - 10000, 0}}});
    ASSERT_EQ(setup(), COMPACTION_OK);
    ASSERT_EQ(run->far_corners[0].x, INT32_MAX);
    const double solution[2] = {20000.0, 0.0};
    move_bound_adapt(solution, 0, run, 0, 1);
    EXPECT_EQ(run->positions[0].x, INT32_MAX);
    EXPECT_EQ(run->far_corners[0].x, INT32_MAX);
}

TEST_F(Boxes, LegalisationWithoutOverlapNeedsNoSolveOfItsOwn)
{
    place({{{20000, 20000}, {0, 0}}, {{20000, 20000}, {40000, 0}}});
    compaction->operation = COMPACTION_LEGALISE;
    compaction_provisional_add(compaction, 1);
    EXPECT_EQ(optimise_layout_step(compaction), 0);
    EXPECT_EQ(compaction->operation, COMPACTION_LEAST_DEVIATION);
    EXPECT_TRUE(overlapping().empty());
}

TEST_F(Boxes, LegalisationPushesAMarkedPieceOut)
{
    place({{{20000, 20000}, {0, 0}}, {{20000, 20000}, {18000, 0}}, {{20000, 20000}, {60000, 0}}});
    ASSERT_EQ(overlapping().size(), 1u);
    compaction->operation = COMPACTION_LEGALISE;
    compaction_provisional_add(compaction, 1);
    EXPECT_EQ(optimise_layout_step(compaction), 0);
    EXPECT_TRUE(overlapping().empty());
}

// The legalisation's rows of one overlapping pair, on seeded random overlaps of two boxes, by
// the columns each row touches: a candidate within the contact tolerance gives its rows on the
// pair's own columns; one that penetrates deeper holds the escape point (and in subset mode, when
// it penetrates by at most 1000, the pair's columns too); the twelve direction rows come once per
// pair, and only when some candidate penetrates deeper than the tolerance.
TEST_F(Boxes, LegalisationRowsOfAnOverlappingPair)
{
    std::mt19937 rng(108);
    std::uniform_int_distribution<int32_t> depth(1, 6000);
    int shallow_seen = 0, deep_seen = 0;
    for (int trial = 0; trial < 60; trial++) {
        const int subset = trial % 2;
        const int32_t dx = depth(rng), dy = depth(rng) % 3 == 0 ? depth(rng) % 60 : depth(rng);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " depths " << dx << ", " << dy);
        place({{{20000, 20000}, {0, 0}}, {{20000, 20000}, {20000 - dx, 20000 - dy}}});
        compaction->operation = COMPACTION_LEGALISE;
        compaction->subset_mode = subset;
        compaction_provisional_add(compaction, 1);
        compaction_run_t *run = &compaction->run;
        run->start_right_end = layout.length;
        ASSERT_EQ(setup(), COMPACTION_OK);
        compaction_iteration_init(run);
        compaction_window_select(run);
        run->iteration_count = 1;
        legalise_pairs_collect(run);
        const int32_t q = run->overlapping_pairs;
        const separation_list_t *list =
            separation_ring_get(&compaction_setup_state(run)->rings, 0, 1);
        if (q == 0 || list == nullptr) {
            run->provisional.count = 0;
            compaction->subset_mode = 0;
            continue;
        }
        ASSERT_EQ(q, 1);
        ASSERT_GT(list->count, 0);
        // Boxes overlap only beyond the tolerance: values within it, and penetrations of at most
        // 1000, are given to the pair's candidates.
        separation_list_t *own = const_cast<separation_list_t *>(list);
        const int mode = (trial / 2) % 4;
        if (mode == 1 || mode == 2)
            for (int32_t c = 0; c < (mode == 1 ? 1 : own->count); c++)
                own->items[c].value = -D / 2;
        else if (mode == 3)
            own->items[0].value = -500.0;
        int expected_pair = 0, expected_escape = 0, deep = 0;
        for (int32_t c = 0; c < list->count; c++) {
            const separation_constraint_t &candidate = list->items[c];
            ASSERT_NE(candidate.side, SEPARATION_SIDE_BOX);
            const int edges = candidate.span.count;
            if (candidate.value >= -D) {
                expected_pair += edges;
                shallow_seen++;
            } else {
                deep = 1;
                expected_escape += edges;
                if (subset && candidate.value >= -1000.0)
                    expected_pair += edges;
            }
        }
        deep_seen += deep;
        legalise_columns_build(run);
        ASSERT_EQ(run->status.load(), COMPACTION_OK);
        legalise_rows_build(run);
        const lp_problem_t *problem = run->solver->problem;
        const int32_t k = run->window_end - run->window_first;
        const int32_t u = 2 * k, v = 2 * k + q, slack = 2 * k + 2 * q;
        int direction = 0, escape = 0, pair = 0;
        for (int32_t r = 0; r < problem->rows; r++) {
            const int32_t end = r + 1 < problem->rows ? problem->row_starts[r + 1] : problem->elements;
            bool on_slack = false, on_escape = false;
            for (int32_t e = problem->row_starts[r]; e < end; e++) {
                on_slack |= problem->column_indices[e] == slack;
                on_escape |= problem->column_indices[e] == u || problem->column_indices[e] == v;
            }
            if (on_slack)
                direction++;
            else if (on_escape)
                escape++;
            else
                pair++;
        }
        EXPECT_EQ(direction, deep ? compaction->direction_count : 0);
        EXPECT_EQ(escape, expected_escape);
        EXPECT_EQ(pair, expected_pair);
        if (!deep) {
            // Columns no row uses are fixed: the free slack cannot run away.
            EXPECT_EQ(problem->column_lower[slack], 0.0);
            EXPECT_EQ(problem->column_upper[slack], 0.0);
        }
        lp_solver_free(run->solver);
        run->provisional.count = 0;
        compaction->subset_mode = 0;
    }
    EXPECT_GT(deep_seen, 10);
    EXPECT_GT(shallow_seen, 0);
}

// L-shaped pieces (two boxes each) whose pair relations require every part of a combination to
// hold: one part per pair of boxes, each in a frame of its own, so that the candidates of one
// overlapping pair come from parts at different offsets.
struct Ells : Boxes {
    struct Rect {
        int32_t x, y, w, h;
    };
    struct EllRelation {
        std::vector<std::unique_ptr<BoxRelation>> shapes;
        std::vector<relation_node_t> children;
        std::vector<relation_part_t> parts;
        relation_combined_t combined{};
        pair_relation_t relation{};
    };
    std::vector<std::vector<Rect>> shapes;
    std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<EllRelation>> ell_relations;

    static const pair_relation_t *ell_relation(void *user, compaction_run_t *run, int32_t a,
                                               int32_t b, point_t *frame)
    {
        Ells *self = (Ells *)user;
        const uint32_t sa = run->placements[a].slot_id, sb = run->placements[b].slot_id;
        auto &slot = self->ell_relations[{sa, sb}];
        if (!slot) {
            slot.reset(new EllRelation);
            for (const Rect &ra : self->shapes[sa])
                for (const Rect &rb : self->shapes[sb]) {
                    const int clockwise = (int)slot->shapes.size() % 2;
                    slot->shapes.emplace_back(new BoxRelation(ra.w, ra.h, rb.w, rb.h, clockwise));
                    slot->parts.push_back(
                        {&slot->shapes.back()->shape, ra.x - rb.x - rb.w, ra.y - rb.y - rb.h});
                }
            for (size_t p = 0; p < slot->parts.size(); p++) {
                relation_node_t node{};
                node.word = RELATION_NODE_WORD(RELATION_NODE_PART, p);
                slot->children.push_back(node);
            }
            slot->combined.root.word = RELATION_NODE_WORD(RELATION_NODE_ALL, 0);
            slot->combined.root.child_count = (uint16_t)slot->children.size();
            slot->combined.root.children = slot->children.data();
            slot->combined.parts = slot->parts.data();
            slot->relation.combined = &slot->combined;
            slot->relation.part_count = (uint16_t)slot->parts.size();
            slot->relation.computed = 1;
        }
        *frame = {0, 0};
        return &slot->relation;
    }

    void SetUp() override
    {
        Boxes::SetUp();
        compaction_setup_state(&compaction->run)->geometry.relation = ell_relation;
    }
    // Each piece an L in its box: the full width below, a narrower box on top.
    void shape_pieces(std::mt19937 &rng, const std::vector<std::pair<Box, point_t>> &pieces)
    {
        shapes.clear();
        ell_relations.clear();
        for (const auto &piece : pieces) {
            const Box b = piece.first;
            const int32_t low = std::uniform_int_distribution<int32_t>(b.h / 4, b.h / 2)(rng);
            const int32_t top = std::uniform_int_distribution<int32_t>(b.w / 4, b.w)(rng);
            shapes.push_back({{0, 0, b.w, low}, {0, low, top, b.h - low}});
        }
    }
    std::vector<std::pair<int, int>> ells_overlapping() const
    {
        std::vector<std::pair<int, int>> pairs;
        for (int32_t i = 0; i < layout.count; i++)
            for (int32_t j = i + 1; j < layout.count; j++) {
                const placement_t &a = layout.items[i], &b = layout.items[j];
                bool hit = false;
                for (const Rect &ra : shapes[a.slot_id])
                    for (const Rect &rb : shapes[b.slot_id])
                        hit = hit || boxes_overlap({a.x + ra.x, a.y + ra.y}, {ra.w, ra.h},
                                                   {b.x + rb.x, b.y + rb.y}, {rb.w, rb.h});
                if (hit)
                    pairs.push_back({(int)a.slot_id, (int)b.slot_id});
            }
        return pairs;
    }
};

// Seeded random layouts of L-shaped pieces with one to three marked pieces pushed into their
// neighbours, legalised plainly and in subset mode (every piece marked): a legalisation that
// reports success leaves no overlap (checked on the boxes, not through the relations) and every
// piece within the width; one that fails writes nothing back.
TEST_F(Ells, LegalisationOfRandomOverlapsLeavesNoOverlapOrFails)
{
    int legalised = 0, tried = 0;
    for (int seed = 0; seed < 60; seed++) {
        std::mt19937 rng(4200 + seed);
        std::uniform_int_distribution<int32_t> count(4, 12), side(10000, 40000), gap(0, 6000);
        std::vector<std::pair<Box, point_t>> pieces = random_columns(rng, count(rng), side, gap, 0);
        shape_pieces(rng, pieces);
        // Pushed left or down into what lies there, or onto a neighbour's top arm.
        std::uniform_int_distribution<int32_t> push(500, 9000);
        std::uniform_int_distribution<size_t> which(0, pieces.size() - 1);
        const int marks = 1 + seed % 3;
        std::vector<int32_t> marked;
        for (int m = 0; m < marks; m++) {
            const size_t i = which(rng);
            if (std::find(marked.begin(), marked.end(), (int32_t)i) != marked.end())
                continue;
            marked.push_back((int32_t)i);
            point_t &p = pieces[i].second;
            if (rng() % 2)
                p.x = std::max(0, p.x - push(rng) - 6000);
            else
                p.y = std::max(0, p.y - push(rng) - 6000);
        }
        for (int subset : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " subset " << subset);
            place(pieces);
            if (ells_overlapping().empty())
                break;
            tried++;
            compaction->operation = COMPACTION_LEGALISE;
            compaction->subset_mode = subset;
            if (subset) {
                for (int32_t i = 0; i < layout.count; i++)
                    compaction_provisional_add(compaction, i);
                compaction->run.reference_piece = 0;
            } else {
                for (int32_t i : marked)
                    compaction_provisional_add(compaction, i);
            }
            std::vector<placement_t> before(layout.items, layout.items + layout.count);
            const int32_t result = optimise_layout_step(compaction);
            compaction->subset_mode = 0;
            compaction->run.reference_piece = -1;
            if (result != 0) {
                for (int32_t i = 0; i < layout.count; i++) {
                    EXPECT_EQ(layout.items[i].x, before[(size_t)i].x) << i;
                    EXPECT_EQ(layout.items[i].y, before[(size_t)i].y) << i;
                }
                continue;
            }
            legalised++;
            EXPECT_TRUE(ells_overlapping().empty());
            expect_within_marker();
        }
    }
    EXPECT_GT(tried, 40);
    // The escape point of a pair lives in one frame: written into each part's own frame the
    // parts' rows describe one point, and most of these layouts come out legal.
    EXPECT_GE(legalised, tried * 3 / 4) << legalised << " of " << tried;
}

// The weighted legalisation with sections: a marked piece pushed out of its neighbour makes its
// section longer, and the next section makes room even where its pieces are not in the way (gap
// 0), or reaches in no further than a positive gap lets it.
TEST_F(Boxes, WeightedLegalisationKeepsSectionsApart)
{
    for (int32_t gap : {0, 3000}) {
        SCOPED_TRACE(::testing::Message() << "gap " << gap);
        std::vector<stencil_record_t> stencils(5);
        std::memset(stencils.data(), 0, stencils.size() * sizeof(stencil_record_t));
        // Section 1: A, and B pushed 5 mm into it, under a wide piece that keeps B in its row.
        // Section 2: C in the upper row, D in the lower one, clear of B wherever B goes.
        place({{{20000, 45000}, {0, 0}},
               {{20000, 45000}, {15000, 0}},
               {{35000, 45000}, {0, 50000}},
               {{20000, 45000}, {37000, 50000}},
               {{20000, 45000}, {70000, 0}}});
        for (int i = 0; i < 5; i++) {
            stencils[(size_t)i].group = i < 3 ? 1 : 2;
            layout.items[i].stencil = &stencils[(size_t)i];
        }
        ASSERT_EQ(overlapping().size(), 1u);
        compaction->section_block->sections = 1;
        compaction->section_block->gap = gap;
        compaction->operation = COMPACTION_LEGALISE_WEIGHTED;
        compaction_provisional_add(compaction, 1);
        EXPECT_EQ(optimise_layout_step(compaction), 0);
        EXPECT_TRUE(overlapping().empty());
        int32_t first_end = 0, second_start = INT32_MAX;
        for (int i = 0; i < 5; i++) {
            const placement_t &p = layout.items[i];
            if (i < 3)
                first_end = std::max(first_end, p.x + boxes[p.slot_id].w);
            else
                second_start = std::min(second_start, p.x);
        }
        EXPECT_LE(first_end - second_start, gap + D);
        EXPECT_GE(layout.items[1].x, 20000 - D);
        compaction->section_block->sections = 0;
        compaction->section_block->gap = 0;
    }
}

// Per-group sections in the weighted legalisation: a group clear of a later one keeps clear of it
// by the gap, as ordered sections do; groups whose searches laid them into each other beyond the
// gap are held by their pieces' separation only. No group starts before the marker's start.
TEST_F(Boxes, WeightedLegalisationOfSectionGroups)
{
    struct Case {
        int32_t gap;
        int32_t d_x; // where the second group's upper piece starts; the first group ends at 35000
        bool apart;  // the groups are clear of each other by the gap, and stay so
    } cases[] = {{0, 37000, true}, {3000, 37000, true}, {-2000, 37000, true}, {0, 22000, false},
                 {3000, 22000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "gap " << c.gap << ", second group from " << c.d_x);
        std::vector<stencil_record_t> stencils(5);
        std::memset(stencils.data(), 0, stencils.size() * sizeof(stencil_record_t));
        // Group 1: A, B pushed 5 mm into it, and C above them; group 2: D above, E below.
        const int32_t c_w = c.apart ? 35000 : 20000;
        place({{{20000, 45000}, {0, 0}},
               {{20000, 45000}, {15000, 0}},
               {{c_w, 45000}, {0, 50000}},
               {{20000, 45000}, {c.d_x, 50000}},
               {{20000, 45000}, {70000, 0}}});
        for (int i = 0; i < 5; i++) {
            stencils[(size_t)i].group = i < 3 ? 1 : 2;
            layout.items[i].stencil = &stencils[(size_t)i];
        }
        ASSERT_EQ(overlapping().size(), 1u);
        compaction->section_block->sections = 1;
        compaction->section_block->per_group = 1;
        compaction->section_block->gap = c.gap;
        compaction->operation = COMPACTION_LEGALISE_WEIGHTED;
        compaction_provisional_add(compaction, 1);
        EXPECT_EQ(optimise_layout_step(compaction), 0);
        EXPECT_TRUE(overlapping().empty());
        int32_t first_end = 0, second_start = INT32_MAX;
        for (int i = 0; i < 5; i++) {
            const placement_t &p = layout.items[i];
            EXPECT_GE(p.x, 0) << "piece " << i;
            if (i < 3)
                first_end = std::max(first_end, p.x + boxes[p.slot_id].w);
            else
                second_start = std::min(second_start, p.x);
        }
        EXPECT_GE(layout.items[1].x, 20000 - D);
        if (c.apart) {
            EXPECT_LE(first_end - second_start, c.gap + D);
        }
        compaction->section_block->sections = 0;
        compaction->section_block->per_group = 0;
        compaction->section_block->gap = 0;
    }
}

// A solver deadline left behind by an earlier budgeted run (here one already past) must not cut
// short a compaction of the table or a legalisation, neither of which has a time limit.
TEST_F(Boxes, StaleSolverDeadlineDoesNotStopAnUnbudgetedRun)
{
    struct Case {
        int32_t operation;
        int32_t provisional;
    };
    for (const Case &c : {Case{COMPACTION_LENGTH, -1}, Case{COMPACTION_LEGALISE, 1}}) {
        SCOPED_TRACE(::testing::Message() << "operation " << c.operation);
        place({{{20000, 20000}, {0, 0}}, {{20000, 20000}, {18000, 0}}, {{20000, 20000}, {90000, 0}}});
        if (c.provisional >= 0)
            compaction_provisional_add(compaction, c.provisional);
        else
            layout.items[1].x = 40000; // clear of the first, with gaps to close
        compaction->operation = c.operation;
        compaction->budget_mode = 0;
        lp_solver_set_time_limit(&compaction->solver, 0.0);
        const int32_t before = used_length();
        EXPECT_EQ(c.operation == COMPACTION_LENGTH ? optimise_layout(compaction)
                                                   : optimise_layout_step(compaction),
                  0);
        EXPECT_TRUE(overlapping().empty());
        if (c.operation == COMPACTION_LENGTH) {
            EXPECT_LT(used_length(), before - 40000);
        }
    }
}

// Past 200 pieces the length compaction runs window after window over the x-sorted pieces, each
// window dragging the pieces after it along: still no growth and no overlap.
TEST_F(Boxes, SeveralWindowsNeverGrowNorOverlap)
{
    for (int seed = 0; seed < 3; seed++) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int32_t> side(8000, 30000), gap(2000, 12000);
        place(random_columns(rng, 260, side, gap, 0));
        const int32_t before = layout.length;
        compaction->operation = COMPACTION_LENGTH;
        EXPECT_EQ(optimise_layout(compaction), 0);
        EXPECT_EQ(compaction->run.window_count, 2);
        EXPECT_LT(used_length(), before);
        EXPECT_TRUE(overlapping().empty());
        for (int32_t i = 0; i < layout.count; i++)
            EXPECT_GE(layout.items[i].x, 0);
    }
}

// Random strips of boxes with gaps: compaction never lengthens the layout and never makes two
// boxes overlap (checked exactly, not through the relations).
TEST_F(Boxes, RandomLayoutsNeverGrowNorOverlap)
{
    int shortened = 0;
    for (int seed = 0; seed < 40; seed++) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int32_t> count(3, 14), side(8000, 45000), gap(5000, 20000);
        const std::vector<std::pair<Box, point_t>> pieces =
            random_columns(rng, count(rng), side, gap, 0);
        for (int32_t op : {COMPACTION_LENGTH, COMPACTION_ACROSS_LOW, COMPACTION_ACROSS_HIGH}) {
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " operation " << op);
            place(pieces);
            const int32_t before = layout.length;
            compaction->operation = op;
            const int32_t result = optimise_layout(compaction);
            EXPECT_TRUE(result == 0 || result == COMPACTION_REFUSED) << result;
            EXPECT_LE(used_length(), before);
            if (op == COMPACTION_LENGTH && used_length() < before)
                shortened++;
            EXPECT_TRUE(overlapping().empty());
            expect_within_marker();
        }
    }
    // The gaps close: every layout with more than one column gets shorter.
    EXPECT_GE(shortened, 30);
}

// Random column layouts cut into sections by column, with gaps that keep sections apart, allow
// them to touch or to reach into each other, and now and then a fixed or a grid piece: no
// compaction adds an overlap, lengthens the layout or breaks the sections' order and gap.
TEST_F(Boxes, RandomSectionedLayoutsKeepTheirSections)
{
    int shortened = 0;
    for (int seed = 0; seed < 60; seed++) {
        std::mt19937 rng(1000 + seed);
        std::uniform_int_distribution<int32_t> count(4, 16), side(8000, 45000), gap(5000, 20000),
            section_gap(-1, 1), fixed(0, 3);
        std::vector<int32_t> section_of_piece;
        const int32_t n = count(rng);
        int32_t section = 1;
        const std::vector<std::pair<Box, point_t>> pieces = random_columns(
            rng, n, side, gap, 0, [&] { section += (int32_t)(rng() % 2); },
            [&] { section_of_piece.push_back(section); });
        const int32_t section_gap_value = section_gap(rng) * 4000;
        // Now and then a piece that stays: fixed by the caller or a grid placement.
        const int32_t still = fixed(rng);
        const int32_t fixed_piece = still <= 1 ? (int32_t)(rng() % (uint32_t)n) : -1;
        std::vector<stencil_record_t> stencils((size_t)n);
        std::memset(stencils.data(), 0, stencils.size() * sizeof(stencil_record_t));
        for (int32_t op : {COMPACTION_LENGTH, COMPACTION_ACROSS_LOW}) {
            SCOPED_TRACE(::testing::Message()
                         << "seed " << seed << " operation " << op << " gap " << section_gap_value);
            place(pieces);
            for (int32_t i = 0; i < n; i++) {
                stencils[(size_t)i].group = section_of_piece[(size_t)i];
                layout.items[i].stencil = &stencils[(size_t)i];
            }
            if (fixed_piece >= 0)
                layout.items[fixed_piece].kind =
                    still == 0 ? PLACEMENT_KIND_FIXED : PLACEMENT_KIND_GRID;
            const int32_t before = layout.length;
            compaction->section_block->sections = 1;
            compaction->section_block->gap = section_gap_value;
            compaction->operation = op;
            const int32_t result = optimise_layout(compaction);
            EXPECT_EQ(result, 0);
            EXPECT_LE(used_length(), before);
            if (op == COMPACTION_LENGTH && used_length() < before)
                shortened++;
            EXPECT_TRUE(overlapping().empty());
            std::map<int32_t, std::pair<int32_t, int32_t>> extents;
            for (int32_t i = 0; i < n; i++) {
                const placement_t &p = layout.items[i];
                EXPECT_GE(p.x, 0);
                EXPECT_GE(p.y, 0);
                EXPECT_LE(p.y + boxes[p.slot_id].h, marker.marker_width);
                if (p.kind == PLACEMENT_KIND_GRID)
                    continue; // laid with the length, in no section
                auto found = extents.find(section_of_piece[(size_t)i]);
                const std::pair<int32_t, int32_t> e{p.x, p.x + boxes[p.slot_id].w};
                if (found == extents.end())
                    extents[section_of_piece[(size_t)i]] = e;
                else
                    found->second = {std::min(found->second.first, e.first),
                                     std::max(found->second.second, e.second)};
            }
            for (auto a = extents.begin(), b = std::next(a); b != extents.end(); a = b++) {
                EXPECT_LE(a->second.second - b->second.first, section_gap_value + D)
                    << "sections " << a->first << " and " << b->first;
            }
            if (fixed_piece >= 0) {
                EXPECT_EQ(layout.items[fixed_piece].x, pieces[(size_t)fixed_piece].second.x);
            }
            compaction->section_block->sections = 0;
            compaction->section_block->gap = 0;
        }
    }
    EXPECT_GE(shortened, 30);
}

// Per-group sections in the length compaction: a window per section group. Groups laid one after
// the other close up and the later ones follow; groups laid into each other (a piece of one among
// the pieces of another) compact the same way; the first fabric limit holds them all, and a fixed
// piece holds its group and everything after it.
TEST_F(Boxes, SectionGroupsCloseUpWindowByWindow)
{
    struct Case {
        const char *name;
        std::vector<int32_t> groups; // per piece; pieces in pairs per column, 60 mm apart
        int32_t limit;
        int fixed; // index of a fixed piece, or -1
    } cases[] = {
        {"apart", {1, 1, 2, 2, 3, 3}, 0, -1},
        {"numbered against x", {3, 3, 1, 1, 2, 2}, 0, -1},
        {"laid into each other", {1, 2, 1, 2, 3, 2}, 0, -1},
        {"behind a fabric limit", {1, 1, 2, 2, 3, 3}, 5000, -1},
        {"one fixed", {1, 1, 2, 2, 3, 3}, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int n = (int)c.groups.size();
        std::vector<stencil_record_t> stencils((size_t)n);
        std::memset(stencils.data(), 0, stencils.size() * sizeof(stencil_record_t));
        std::vector<std::pair<Box, point_t>> pieces;
        for (int i = 0; i < n; i++)
            pieces.push_back(
                {{10000, 40000}, {10000 + (i / 2) * 60000 + (i % 2) * 25000, (i % 2) * 50000}});
        place(pieces);
        for (int i = 0; i < n; i++) {
            stencils[(size_t)i].group = c.groups[(size_t)i];
            layout.items[i].stencil = &stencils[(size_t)i];
        }
        if (c.fixed >= 0)
            layout.items[c.fixed].kind = PLACEMENT_KIND_FIXED;
        marker.fabric_limit_1 = c.limit;
        const int32_t length = layout.length;
        compaction->section_block->sections = 1;
        compaction->section_block->per_group = 1;
        compaction->operation = COMPACTION_LENGTH;
        ASSERT_EQ(setup(), COMPACTION_OK);
        EXPECT_EQ(compaction->run.window_count, 3);
        EXPECT_EQ(optimise_layout(compaction), 0);
        EXPECT_TRUE(overlapping().empty());
        for (int i = 0; i < n; i++)
            EXPECT_GE(layout.items[i].x, c.limit - D) << "piece " << i;
        if (c.fixed >= 0) {
            EXPECT_EQ(layout.items[c.fixed].x, pieces[(size_t)c.fixed].second.x);
            EXPECT_LE(used_length(), length);
        } else {
            EXPECT_LT(used_length(), length - 60000) << "every group closes up";
        }
        marker.fabric_limit_1 = 0;
        compaction->section_block->per_group = 0;
        compaction->section_block->sections = 0;
    }
}

// Random per-group layouts: columns of boxes whose pieces belong to random groups, now and then a
// fixed piece or a grid placement and a first fabric limit. The length compaction never fails,
// never grows the length, never makes boxes overlap, keeps every piece behind the limit and
// within the width, and leaves a fixed piece where it is.
TEST_F(Boxes, RandomSectionGroupLayoutsNeverGrowNorOverlap)
{
    int shortened = 0;
    for (int seed = 0; seed < 60; seed++) {
        std::mt19937 rng(5000 + seed);
        std::uniform_int_distribution<int32_t> count(4, 16), side(8000, 45000), gap(5000, 20000),
            groups(2, 4), fixed(0, 3);
        const int32_t limit = rng() % 3 == 0 ? 4000 : 0;
        const int32_t group_count = groups(rng);
        std::vector<int32_t> group_of_piece;
        const int32_t n = count(rng);
        const std::vector<std::pair<Box, point_t>> pieces =
            random_columns(rng, n, side, gap, limit + 1000, {}, [&] {
                group_of_piece.push_back(1 + (int32_t)(rng() % (uint32_t)group_count));
            });
        const int32_t still = fixed(rng);
        const int32_t fixed_piece = still <= 1 ? (int32_t)(rng() % (uint32_t)n) : -1;
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << n << " pieces, limit "
                                          << limit << ", fixed " << fixed_piece);
        std::vector<stencil_record_t> stencils((size_t)n);
        std::memset(stencils.data(), 0, stencils.size() * sizeof(stencil_record_t));
        place(pieces);
        for (int32_t i = 0; i < n; i++) {
            stencils[(size_t)i].group = group_of_piece[(size_t)i];
            layout.items[i].stencil = &stencils[(size_t)i];
        }
        if (fixed_piece >= 0)
            layout.items[fixed_piece].kind = still == 0 ? PLACEMENT_KIND_FIXED : PLACEMENT_KIND_GRID;
        marker.fabric_limit_1 = limit;
        const int32_t before = layout.length;
        compaction->section_block->sections = 1;
        compaction->section_block->per_group = 1;
        compaction->operation = COMPACTION_LENGTH;
        EXPECT_EQ(optimise_layout(compaction), 0);
        EXPECT_LE(used_length(), before);
        if (used_length() < before)
            shortened++;
        EXPECT_TRUE(overlapping().empty());
        for (int32_t i = 0; i < n; i++) {
            const placement_t &p = layout.items[i];
            EXPECT_GE(p.x, limit) << "piece " << i;
            EXPECT_GE(p.y, 0) << "piece " << i;
            EXPECT_LE(p.y + boxes[p.slot_id].h, marker.marker_width) << "piece " << i;
        }
        if (fixed_piece >= 0) {
            EXPECT_EQ(layout.items[fixed_piece].x, pieces[(size_t)fixed_piece].second.x);
        }
        marker.fabric_limit_1 = 0;
        compaction->section_block->per_group = 0;
        compaction->section_block->sections = 0;
    }
    EXPECT_GE(shortened, 30);
}

} // namespace
