// The piece-subset operation (slots 87 and 88) through the operation table of the built engine,
// on preset layouts of rectangles: the target pieces take the template's arrangement and go
// where the rest of the layout ends; the layout check looks at what the result word reported.
#include <algorithm>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

constexpr int32_t kMm = 1000;

JobPiece rectangle(int32_t width, int32_t height)
{
    JobPiece piece;
    piece.outline = {0, 0, (double)width, 0, (double)width, (double)height, 0, (double)height};
    piece.rotation_code = 1;
    return piece;
}

struct Row {
    int32_t x, y;
};

struct Call {
    std::vector<int32_t> template_rows, template_instances, target_rows, target_instances;
    int32_t keep_x = 0, keep_y = 0, mirror_x = 0, mirror_y = 0;
};

// What a call left: its code, slot 88's status, whether word 6 came, and the rows it reported
// (the presets where it reported none).
struct SubsetOutcome {
    int32_t code = -1, status = -1;
    bool reported = false;
    Result result;
};

class PieceSubset : public ::testing::Test
{
  protected:
    Engine engine;
    const qrv_interface_t *qrv = nullptr;
    Job job;
    std::vector<Row> rows;

    void SetUp() override
    {
        ASSERT_TRUE(engine.open()) << dlerror();
        qrv = engine.qrv;
    }

    void lay_out(const Job &j, const std::vector<Row> &r)
    {
        job = j;
        rows = r;
        ASSERT_EQ(engine.import(job), QRV_OK);
        for (size_t i = 0; i < rows.size(); i++)
            ASSERT_EQ(preset_row(qrv, (int32_t)i, rows[i].x, rows[i].y), QRV_OK) << "row " << i;
    }

    SubsetOutcome call(const Call &c)
    {
        g_record.clear();
        SubsetOutcome o;
        const int32_t n = (int32_t)c.template_rows.size();
        o.code = qrv->optimise_piece_subset(c.template_rows.data(), c.template_instances.data(),
                                            c.target_rows.data(), c.target_instances.data(), n,
                                            c.keep_x, c.keep_y, c.mirror_x, c.mirror_y);
        EXPECT_EQ(qrv->get_piece_subset_status(&o.status), QRV_OK);
        const std::vector<int> words = g_record.seen();
        o.reported = std::count(words.begin(), words.end(), 6) > 0;
        if (o.reported) {
            std::lock_guard<std::mutex> hold(g_record.result_lock);
            o.result = g_record.result;
        } else {
            for (const Row &r : rows) {
                Placement p;
                p.placed = 1;
                p.x = r.x;
                p.y = r.y;
                o.result.rows.push_back({p});
            }
        }
        return o;
    }

    Placement row(const SubsetOutcome &o, size_t r) const
    {
        return o.result.rows.at(r).at(0);
    }

    // The largest right end of the rows' outlines other than the targets.
    double rest_end(const SubsetOutcome &o, const std::vector<int32_t> &targets) const
    {
        double end = -1e300;
        for (size_t r = 0; r < rows.size(); r++) {
            if (std::find(targets.begin(), targets.end(), (int32_t)r) != targets.end())
                continue;
            double width = 0;
            for (size_t k = 0; k < job.pieces[r].outline.size(); k += 2)
                width = std::max(width, job.pieces[r].outline[k]);
            end = std::max(end, row(o, r).x + width);
        }
        return end;
    }

    layout_check::Report check(const SubsetOutcome &o) const
    {
        const layout_check::Marker marker{1e12, job.width, kConvertedOverlap};
        return layout_check::check_layout(posed_pieces(job, o.result), marker);
    }
};

// Two equal templates side by side, their two equal targets elsewhere, and the rest.
Job four_equal_and_rest()
{
    Job job;
    job.width = 1500 * kMm;
    job.gap = 100;
    for (int i = 0; i < 4; i++)
        job.pieces.push_back(rectangle(100 * kMm, 50 * kMm));
    for (int i = 0; i < 3; i++)
        job.pieces.push_back(rectangle(80 * kMm, 80 * kMm));
    return job;
}

const std::vector<Row> kFourEqualAndRest = {
    {10 * kMm, 10 * kMm},   {115 * kMm, 30 * kMm},  // templates: (105, 20) mm apart
    {300 * kMm, 400 * kMm}, {300 * kMm, 500 * kMm}, // targets
    {500 * kMm, 10 * kMm},  {500 * kMm, 700 * kMm}, {700 * kMm, 10 * kMm}};

TEST_F(PieceSubset, TargetsTakeTheTemplatesArrangementWhereTheRestEnds)
{
    struct Case {
        const char *name;
        int32_t keep_x, keep_y, mirror_x, mirror_y;
        int32_t dx, dy;    // of the second target from the first
        Row second_target; // where the second target starts
    } cases[] = {
        {"plain", 0, 0, 0, 0, 105 * kMm, 20 * kMm, {300 * kMm, 500 * kMm}},
        {"keep x reference", 1, 0, 0, 0, 105 * kMm, 20 * kMm, {300 * kMm, 500 * kMm}},
        {"keep y reference", 0, 1, 0, 0, 105 * kMm, 20 * kMm, {300 * kMm, 500 * kMm}},
        {"mirror x", 0, 0, 1, 0, -105 * kMm, 20 * kMm, {300 * kMm, 500 * kMm}},
        {"mirror y", 0, 0, 0, 1, 105 * kMm, -20 * kMm, {300 * kMm, 500 * kMm}},
        // Left of the marker's start: a target is left out of the rest by its row, not by
        // moving it out of the way, which would wrap its position around.
        {"a target left of 0", 0, 0, 0, 0, 105 * kMm, 20 * kMm, {-300 * kMm, 500 * kMm}},
    };
    // The block starts where the rest ends, at the pieces' margins; between the outlines the
    // same spacing is left whatever the arrangement (the exact measure: piece_subset_measure_test).
    double spacing = -1.0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Row> start = kFourEqualAndRest;
        start[3] = c.second_target;
        ASSERT_NO_FATAL_FAILURE(lay_out(four_equal_and_rest(), start));
        Call subset{{0, 1}, {0, 0}, {2, 3}, {0, 0}};
        subset.keep_x = c.keep_x;
        subset.keep_y = c.keep_y;
        subset.mirror_x = c.mirror_x;
        subset.mirror_y = c.mirror_y;
        const SubsetOutcome o = call(subset);
        ASSERT_EQ(o.code, QRV_OK);
        EXPECT_EQ(o.status, 0);
        ASSERT_TRUE(o.reported);
        const Placement a = row(o, 2), b = row(o, 3);
        EXPECT_NEAR(b.x - a.x, c.dx, 1);
        EXPECT_NEAR(b.y - a.y, c.dy, 1);
        const double between = std::min(a.x, b.x) - rest_end(o, {2, 3});
        if (spacing < 0.0)
            spacing = between;
        EXPECT_GE(between, 0.0);
        EXPECT_LE(between, kMm);
        EXPECT_NEAR(between, spacing, 1);
        for (size_t r = 0; r < rows.size(); r++)
            if (r != 2 && r != 3) {
                EXPECT_EQ(row(o, r).x, rows[r].x) << "row " << r;
                EXPECT_EQ(row(o, r).y, rows[r].y) << "row " << r;
            }
        EXPECT_EQ(o.result.placed, (int32_t)rows.size());
        const layout_check::Report report = check(o);
        EXPECT_TRUE(report.ok()) << layout_check::describe(report, posed_pieces(job, o.result));
    }
}

TEST_F(PieceSubset, OneTargetTakesItsTemplatesPlaceAcrossTheWidthAtTheRestEnd)
{
    ASSERT_NO_FATAL_FAILURE(lay_out(four_equal_and_rest(), kFourEqualAndRest));
    const SubsetOutcome o = call({{1}, {0}, {2}, {0}});
    ASSERT_EQ(o.code, QRV_OK);
    EXPECT_EQ(o.status, 0);
    ASSERT_TRUE(o.reported);
    EXPECT_GE(row(o, 2).x, rest_end(o, {2}));
    EXPECT_LE(row(o, 2).x, rest_end(o, {2}) + kMm);
    EXPECT_EQ(row(o, 2).y, rows[1].y);
    const layout_check::Report report = check(o);
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, posed_pieces(job, o.result));
}

// Every piece of the layout is a target (the two pieces swap places): with no rest the block
// starts as far left as its pieces may lie.
TEST_F(PieceSubset, WithoutARestTheBlockStartsAtTheMarkersStart)
{
    Job job = four_equal_and_rest();
    job.pieces.resize(2);
    ASSERT_NO_FATAL_FAILURE(lay_out(job, {{210 * kMm, 10 * kMm}, {315 * kMm, 30 * kMm}}));
    const SubsetOutcome o = call({{0, 1}, {0, 0}, {1, 0}, {0, 0}});
    ASSERT_EQ(o.code, QRV_OK);
    ASSERT_TRUE(o.reported);
    // Where the marker's start lets a piece lie: its gap away from it.
    EXPECT_GE(std::min(row(o, 0).x, row(o, 1).x), 0);
    EXPECT_LE(std::min(row(o, 0).x, row(o, 1).x), job.gap);
    EXPECT_NEAR(row(o, 0).x - row(o, 1).x, 105 * kMm, 1);
    EXPECT_NEAR(row(o, 0).y - row(o, 1).y, 20 * kMm, 1);
    const layout_check::Report report = check(o);
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, posed_pieces(job, o.result));
}

// Templates that overlap each other: their targets may stand as close, and the compaction leaves
// that pair alone; nothing else overlaps.
TEST_F(PieceSubset, OverlappingTemplatesLeaveTheirTargetsAsClose)
{
    std::vector<Row> start = kFourEqualAndRest;
    start[1] = {105 * kMm, 30 * kMm}; // 5 mm into the first template
    ASSERT_NO_FATAL_FAILURE(lay_out(four_equal_and_rest(), start));
    const SubsetOutcome o = call({{0, 1}, {0, 0}, {2, 3}, {0, 0}});
    ASSERT_EQ(o.code, QRV_OK);
    ASSERT_TRUE(o.reported);
    EXPECT_NEAR(row(o, 3).x - row(o, 2).x, 95 * kMm, 1);
    EXPECT_NEAR(row(o, 3).y - row(o, 2).y, 20 * kMm, 1);
    const layout_check::Report report = check(o);
    std::vector<std::pair<int, int>> pairs;
    for (const layout_check::Overlap &overlap : report.overlaps)
        pairs.push_back({overlap.first, overlap.second});
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 1}, {2, 3}}));
    EXPECT_TRUE(report.missing.empty());
    EXPECT_TRUE(report.outside.empty());
}

TEST_F(PieceSubset, PiecesTheLayoutDoesNotHoldAreAnInvalidSubset)
{
    struct Case {
        const char *name;
        Call call;
    } cases[] = {
        {"template row past the record", {{0, 99}, {0, 0}, {2, 3}, {0, 0}}},
        {"target row below 0", {{0, 1}, {0, 0}, {2, -1}, {0, 0}}},
        {"template instance past the stencil", {{0, 1}, {0, 1}, {2, 3}, {0, 0}}},
        {"target instance below 0", {{0, 1}, {0, 0}, {2, 3}, {0, -1}}},
        {"a target named twice", {{0, 1}, {0, 0}, {2, 2}, {0, 0}}},
    };
    ASSERT_NO_FATAL_FAILURE(lay_out(four_equal_and_rest(), kFourEqualAndRest));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SubsetOutcome o = call(c.call);
        EXPECT_EQ(o.code, QRV_WRONG_STATE);
        EXPECT_EQ(o.status, 3);
        EXPECT_FALSE(o.reported);
    }
    // The failed calls left nothing behind: a valid one works as on a fresh layout.
    const SubsetOutcome o = call({{0, 1}, {0, 0}, {2, 3}, {0, 0}});
    EXPECT_EQ(o.code, QRV_OK);
    EXPECT_EQ(o.status, 0);
}

// A pinned piece keeps its place when a subset is re-placed: as a target it makes the subset
// invalid and nothing moves; as a template it stays where it is while its target follows it.
TEST_F(PieceSubset, APinnedTargetIsRefusedAPinnedTemplateStays)
{
    ASSERT_NO_FATAL_FAILURE(lay_out(four_equal_and_rest(), kFourEqualAndRest));
    const auto pin = [this](int32_t r, int32_t pinned) {
        return qrv->set_result_placement(r, 0, 1, 1, rows[(size_t)r].x, rows[(size_t)r].y, 0.0,
                                         0.0, 0, 0, pinned, 1);
    };
    ASSERT_EQ(pin(3, 1), QRV_OK);
    SubsetOutcome o = call({{0, 1}, {0, 0}, {2, 3}, {0, 0}});
    EXPECT_EQ(o.code, QRV_WRONG_STATE);
    EXPECT_EQ(o.status, 3);
    EXPECT_FALSE(o.reported);
    Placement p;
    ASSERT_EQ(qrv->get_result_placement(nullptr, 3, 0, &p.placed, &p.fixed, &p.x, &p.y, &p.angle,
                                        &p.extra_angle, &p.flip_a, &p.flip_b, &p.pinned,
                                        &p.unmarked),
              QRV_OK);
    EXPECT_EQ(p.x, rows[3].x);
    EXPECT_EQ(p.y, rows[3].y);

    ASSERT_EQ(pin(3, 0), QRV_OK);
    ASSERT_EQ(pin(1, 1), QRV_OK);
    o = call({{0, 1}, {0, 0}, {2, 3}, {0, 0}});
    EXPECT_EQ(o.code, QRV_OK);
    EXPECT_EQ(o.status, 0);
    ASSERT_TRUE(o.reported);
    EXPECT_EQ(row(o, 1).x, rows[1].x);
    EXPECT_EQ(row(o, 1).y, rows[1].y);
    EXPECT_NEAR(row(o, 3).x - row(o, 2).x, 105 * kMm, 1);
    EXPECT_NEAR(row(o, 3).y - row(o, 2).y, 20 * kMm, 1);
    const layout_check::Report report = check(o);
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, posed_pieces(job, o.result));
}

// Targets that are far taller than their templates: their offsets across the width grow with
// them, and the block no longer fits the width.
TEST_F(PieceSubset, ABlockTallerThanTheWidthDoesNotFit)
{
    Job tall;
    tall.width = 300 * kMm;
    tall.gap = 100;
    tall.pieces = {rectangle(100 * kMm, 50 * kMm), rectangle(100 * kMm, 50 * kMm),
                   rectangle(100 * kMm, 280 * kMm), rectangle(100 * kMm, 280 * kMm)};
    ASSERT_NO_FATAL_FAILURE(lay_out(tall, {{10 * kMm, 10 * kMm},
                                           {10 * kMm, 210 * kMm},
                                           {200 * kMm, 10 * kMm},
                                           {400 * kMm, 10 * kMm}}));
    const SubsetOutcome good = call({{0}, {0}, {2}, {0}});
    ASSERT_EQ(good.code, QRV_OK);
    const SubsetOutcome o = call({{0, 1}, {0, 0}, {2, 3}, {0, 0}});
    EXPECT_EQ(o.code, QRV_WRONG_STATE);
    EXPECT_EQ(o.status, 4);
    EXPECT_FALSE(o.reported) << "the live best result stays the last one reported";
}

// A target piece taller than the marker is wide passes the first test of the block's height
// (which lets a block be up to one width too tall), but no compaction can put it within its
// range across the width: it does not fit rather than stand out of the marker.
TEST_F(PieceSubset, APieceLeftBeyondItsRangeAcrossTheWidthDoesNotFit)
{
    Job tall;
    tall.width = 300 * kMm;
    tall.gap = 100;
    tall.pieces = {rectangle(100 * kMm, 50 * kMm), rectangle(100 * kMm, 350 * kMm)};
    ASSERT_NO_FATAL_FAILURE(lay_out(tall, {{10 * kMm, 10 * kMm}, {200 * kMm, 0}}));
    const SubsetOutcome o = call({{0}, {0}, {1}, {0}});
    EXPECT_EQ(o.code, QRV_WRONG_STATE);
    EXPECT_EQ(o.status, 4);
    EXPECT_FALSE(o.reported);
}

} // namespace
