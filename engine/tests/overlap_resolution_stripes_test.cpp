// Pieces matched to a striped fabric: the draft places every one on its lines, and a matched
// piece pushed off them and left to the overlap check comes back on them, clear of the other
// pieces: stripes repeating in y, a check repeating in x and y, and the same lines drawn one by
// one (line records) across the marker, along it, both, and along it with a check repeating in
// x; drawn lines starting at the fabric's origin and away from it.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

const int32_t kPieces = 6;
const double kHeight = 30000;

double piece_width(int i)
{
    return 40000 + 7000 * i;
}

// How a fabric's lines in one direction are given: not at all, as one line repeating every
// period, or as separate lines a period apart (line records).
enum class Lines { none, repeating, drawn };

// Lines every `period` from `start`.
struct Axis {
    Lines lines;
    int32_t period;
    int32_t start;
};

// Lines every `period` from the axis's start, across the marker (x, vertical lines: pieces
// matched in x) or along it (y, horizontal lines: pieces matched in y), in a matching group of
// their own.
int32_t add_lines(const qrv_interface_t *qrv, bool x, const Axis &axis, std::vector<int32_t> &groups)
{
    if (axis.lines == Lines::none)
        return QRV_OK;
    const bool repeating = axis.lines == Lines::repeating;
    /* drawn lines reach beyond where a piece pushed past the layout's end goes */
    const double length = repeating ? 100000 : 3000000;
    const double across[] = {0, 0, length, 0}, along[] = {0, 0, 0, length};
    int32_t shape = -1, fabric = -1, group = -1;
    const int32_t count = repeating ? 1 : (x ? 160 : 15);
    int32_t rc = qrv->add_geometric_shape_double_points(x ? along : across, 2, 1, &shape);
    if (rc == QRV_OK)
        rc = qrv->begin_fabric_import(x ? (repeating ? 1 : 2) : (repeating ? 3 : 4), count,
                                      &fabric);
    for (int32_t k = 0; k < count && rc == QRV_OK; k++) {
        const int32_t at = axis.start + k * axis.period;
        if (repeating)
            rc = qrv->add_fabric_geometric_construction_simple(shape, x ? at : 0, x ? 0 : at,
                                                               x ? axis.period : 0,
                                                               x ? 0 : axis.period);
        else
            rc = qrv->add_fabric_geometric_construction_simple(shape, x ? at : 0, x ? 0 : at, 0, 0);
    }
    if (rc == QRV_OK)
        rc = qrv->add_matching_group(0, fabric, &group);
    groups.push_back(group);
    return rc;
}

// The two matching points of a piece (relative to its box's lower left corner): a piece with
// two distinct points is measured by the angle at which the line through them crosses a stripe.
struct MatchPoints {
    int32_t x1, y1, x2, y2;
};

// Rectangles matched to the fabric's lines in y and, when it has them, in x; row i gets the
// matching points points[i] when given; the row `unmatched` (when given) is in no matching group.
int32_t import_striped_job(const qrv_interface_t *qrv, const Axis &x_axis, const Axis &y_axis,
                           const std::vector<MatchPoints> &points = {}, int unmatched = -1)
{
    int32_t rc = qrv->begin_import();
    std::vector<int32_t> matching;
    if (rc == QRV_OK)
        rc = add_lines(qrv, false, y_axis, matching);
    if (rc == QRV_OK)
        rc = add_lines(qrv, true, x_axis, matching);
    const int32_t margins[3] = {0, 0, 0};
    if (rc == QRV_OK)
        rc = qrv->reserve_stencils(kPieces);
    for (int i = 0; i < kPieces && rc == QRV_OK; i++) {
        const double w = piece_width(i), h = kHeight;
        const double outline[] = {0, 0, w, 0, w, h, 0, h};
        int32_t shape = -1, rotation = -1;
        rc = qrv->begin_stencil_import(1);
        if (rc == QRV_OK)
            rc = qrv->begin_instance_import(1, 0.0f, 0.0f);
        if (rc == QRV_OK)
            rc = qrv->add_geometric_shape_double_points(outline, 4, 0, &shape);
        if (rc == QRV_OK)
            rc = qrv->begin_instance_shape_import(1, margins, margins, 0.0, 0, 0);
        if (rc == QRV_OK)
            rc = qrv->set_instance_shape_offset(0, 0);
        if (rc == QRV_OK && (size_t)i < points.size())
            rc = qrv->set_instance_shape_extra_offsets(points[(size_t)i].x1, points[(size_t)i].y1,
                                                       points[(size_t)i].x2, points[(size_t)i].y2);
        if (rc == QRV_OK)
            rc = qrv->add_instance_shape_geometric_construction(
                shape, 0, 0, 0.0, 0, 0, 0, 0, 500, 1.0, 1.0, 0.0, 0.0, -1);
        if (rc == QRV_OK)
            rc = qrv->add_rotation_group(0, 1, &rotation);
        std::vector<int32_t> groups = {rotation};
        if (i != unmatched)
            groups.insert(groups.end(), matching.begin(), matching.end());
        if (rc == QRV_OK)
            rc = qrv->set_instance_groups(groups.data(), (int32_t)groups.size());
    }
    if (rc == QRV_OK)
        rc = qrv->set_main_fabric(300000);
    if (rc == QRV_OK)
        rc = qrv->set_import_options(1, 0, -1);
    /* the matching points are kept only on a fabric striped along y */
    if (rc == QRV_OK && !points.empty())
        rc = qrv->set_angle_option(1, 0.0, 0.0);
    if (rc == QRV_OK)
        rc = qrv->end_import();
    for (int32_t row = 0; row < kPieces && rc == QRV_OK; row++)
        rc = qrv->set_result_stencil_free(row);
    return rc;
}

std::vector<layout_check::Piece> posed(const std::vector<Placement> &rows)
{
    std::vector<layout_check::Piece> pieces;
    for (size_t i = 0; i < rows.size(); i++) {
        layout_check::Piece p;
        p.name = "row " + std::to_string(i);
        const double w = piece_width((int)i);
        p.outline.boundary = {{0, 0}, {w, 0}, {w, kHeight}, {0, kHeight}};
        p.placed = rows[i].placed != 0;
        p.pose = {(double)rows[i].x, (double)rows[i].y, rows[i].angle, rows[i].flip_a != 0,
                  rows[i].flip_b != 0};
        pieces.push_back(p);
    }
    return pieces;
}

// A matched piece's reference point is the corner of its box grown by the gap, a point of its
// material: unturned, the piece's box starts this far beyond a line; turned by a half turn, the
// same corner is the turned box's far one, and the box ends this far before the line.
const int32_t kFromLine = 500;

// On the stripes: a whole number of periods away from a line (the match tolerance of a
// micrometre or two aside).
bool on_lines(int32_t now, int32_t line, int32_t period)
{
    if (period == 0)
        return true;
    const int64_t r = ((int64_t)now - line) % period;
    const int64_t off = std::llabs(r);
    return off <= 50 || period - off <= 50;
}

TEST(OverlapResolutionStripes, MatchedPiecesComeBackOnTheirLines)
{
    const struct {
        const char *name;
        Axis x, y;
    } fabrics[] = {
        {"stripes", {Lines::none, 0, 0}, {Lines::repeating, 20000, 3000}},
        {"check", {Lines::repeating, 15000, 4000}, {Lines::repeating, 20000, 3000}},
        {"drawn stripes", {Lines::none, 0, 0}, {Lines::drawn, 20000, 0}},
        {"drawn columns", {Lines::drawn, 15000, 0}, {Lines::none, 0, 0}},
        {"drawn check", {Lines::drawn, 15000, 0}, {Lines::drawn, 20000, 0}},
        {"drawn stripes, repeating columns",
         {Lines::repeating, 15000, 4000},
         {Lines::drawn, 20000, 0}},
        {"drawn stripes off the origin", {Lines::none, 0, 0}, {Lines::drawn, 20000, 3000}},
        {"drawn columns off the origin", {Lines::drawn, 15000, 4000}, {Lines::none, 0, 0}},
        {"drawn check off the origin", {Lines::drawn, 15000, 4000}, {Lines::drawn, 20000, 3000}},
    };
    for (const auto &f : fabrics) {
        SCOPED_TRACE(f.name);
        const int32_t x_period = f.x.lines == Lines::none ? 0 : f.x.period;
        const int32_t y_period = f.y.lines == Lines::none ? 0 : f.y.period;
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        const qrv_interface_t *qrv = engine.qrv;
        ASSERT_EQ(import_striped_job(qrv, f.x, f.y), QRV_OK);
        std::vector<int> words;
        Result draft;
        ASSERT_TRUE(engine.draft(0, 1, words, draft));
        ASSERT_EQ(draft.placed, kPieces);
        const auto expect_on_lines = [&](int32_t row, const Placement &p) {
            /* turned half round, the piece's box ends at its position */
            const bool turned = std::lround(p.angle) % 360 == 180;
            const int32_t from = turned ? -kFromLine : kFromLine;
            EXPECT_TRUE(on_lines(p.y, f.y.start + from, y_period))
                << "row " << row << " y " << p.y << " at " << p.angle;
            EXPECT_TRUE(on_lines(p.x, f.x.start + from, x_period))
                << "row " << row << " x " << p.x << " at " << p.angle;
        };
        for (int32_t row = 0; row < kPieces; row++) {
            SCOPED_TRACE("draft");
            expect_on_lines(row, draft.rows[(size_t)row][0]);
        }
        int32_t end = 0;
        for (const auto &r : draft.rows)
            end = std::max(end, r[0].x);
        int legal = 0;
        /* each row pushed into its neighbours, then off its lines beyond the layout's end,
         * where nothing but the lines keeps it from staying where it was put */
        for (int32_t k = 0; k < 2 * kPieces; k++) {
            const int32_t row = k % kPieces;
            for (int32_t r = 0; r < kPieces; r++)
                ASSERT_EQ(preset_row(qrv, r, draft.rows[(size_t)r][0]), QRV_OK);
            Placement moved = draft.rows[(size_t)row][0];
            if (k >= kPieces)
                moved.x += ((end - moved.x) / 15000 + 8) * 15000;
            moved.x += 2500;
            moved.y += 6000;
            ASSERT_EQ(qrv->set_result_placement(row, 0, 1, 0, moved.x, moved.y, moved.angle,
                                                moved.extra_angle, moved.flip_a, moved.flip_b, 0,
                                                1),
                      QRV_OK);
            ASSERT_EQ(qrv->check_layout_overlaps(0, 0, 150000, 0, 0, 0, 0), QRV_OK);
            std::vector<Placement> now;
            for (int32_t r = 0; r < kPieces; r++) {
                Placement p;
                ASSERT_EQ(qrv->get_result_placement(nullptr, r, 0, &p.placed, &p.fixed, &p.x,
                                                    &p.y, &p.angle, &p.extra_angle, &p.flip_a,
                                                    &p.flip_b, &p.pinned, &p.unmarked),
                          QRV_OK);
                now.push_back(p);
            }
            const Placement &p = now[(size_t)row];
            if (p.unmarked != 1)
                continue;
            legal++;
            expect_on_lines(row, p);
            const std::vector<layout_check::Piece> pieces = posed(now);
            double length = 0;
            for (const layout_check::Piece &q : pieces)
                length = std::max(length, q.pose.x + piece_width(0) * 3);
            const layout_check::Report report =
                layout_check::check_layout(pieces, {length, 300000, 0});
            EXPECT_TRUE(report.overlaps.empty()) << layout_check::describe(report, pieces);
        }
        EXPECT_GT(legal, kPieces);
    }
}

// Matched pieces with two matching points, moved by hand beyond the layout's end: the check
// scores a position by the angle between the line through the points and the stripe nearest
// the piece's middle, and refuses it above the tolerance (1 degree), wherever the position comes
// from: the piece's own place, the nearest search, the edge samples along its neighbours (taken
// for a piece with matching points in no matching group, which has no pattern positions to try)
// or the crossings of the directed search (slot 70, sliding it back along the layout). Stripes
// every 20000 from 3000; pieces 30000 high stand on them at y = 3500 + k x 20000.
TEST(OverlapResolutionStripes, MatchedPointsAreScoredAndRefusedByTheTolerance)
{
    const Axis none = {Lines::none, 0, 0}, stripes = {Lines::repeating, 20000, 3000};
    const MatchPoints steep = {0, 5000, 20000, 25000};            // 45 degrees
    const MatchPoints two_degrees = {0, 19150, 20000, 19850};     // 2.0 degrees
    const MatchPoints below_tolerance = {0, 19350, 20000, 19650}; // 0.86 degrees
    const MatchPoints no_points = {0, 0, 0, 0};
    // Row 4 is at 45 degrees too, in no matching group.
    const int32_t unmatched = 4;
    enum Search { in_place, nearest, edge_samples, directed };
    const struct Case {
        const char *name;
        int32_t row;
        Search search;
        int32_t radius;
        int32_t y;     // where the piece is put
        int32_t legal; // the check's answer for the row
    } cases[] = {
        {"45 degrees, in place", 0, in_place, 150000, 3500, 0},
        {"45 degrees, nowhere within the radius", 0, nearest, 150000, 8000, 0},
        {"2 degrees, in place", 1, in_place, 150000, 3500, 0},
        {"2 degrees, nowhere within the radius", 1, nearest, 150000, 8000, 0},
        {"0.86 degrees, in place", 2, in_place, 150000, 3500, 1},
        {"0.86 degrees, put off the stripes and brought back", 2, nearest, 150000, 8000, 1},
        {"no matching points, in place", 3, in_place, 150000, 3500, 1},
        {"45 degrees, no matching group, nearest", unmatched, nearest, 150000, 3500, 0},
        {"45 degrees, no matching group, edge samples", unmatched, edge_samples, 150000, 8000, 0},
        {"45 degrees, edge samples", 0, edge_samples, 150000, 8000, 0},
        {"45 degrees, directed without a radius", 0, directed, 0, 3500, 0},
        {"45 degrees, directed with a radius", 0, directed, 150000, 3500, 0},
        {"45 degrees, directed from off the stripes", 0, directed, 150000, 8000, 0},
        {"45 degrees, no matching group, directed", unmatched, directed, 150000, 3500, 0},
    };
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    ASSERT_EQ(import_striped_job(qrv, none, stripes,
                                 {steep, two_degrees, below_tolerance, no_points, steep},
                                 unmatched),
              QRV_OK);
    std::vector<int> words;
    Result draft;
    ASSERT_TRUE(engine.draft(0, 1, words, draft));
    ASSERT_EQ(draft.placed, kPieces);
    int32_t end = 0;
    for (const auto &r : draft.rows)
        end = std::max(end, r[0].x + (int32_t)piece_width(kPieces - 1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int32_t r = 0; r < kPieces; r++)
            ASSERT_EQ(preset_row(qrv, r, draft.rows[(size_t)r][0]), QRV_OK);
        const int32_t x = end + 100000;
        ASSERT_EQ(qrv->set_result_placement(c.row, 0, 1, 0, x, c.y, 0.0, 0.0, 0, 0, 0, 1), QRV_OK);
        if (c.search == directed)
            ASSERT_EQ(qrv->check_layout_overlaps_ex(-400000, 0, 0, 0, c.radius, 0, 0, 0), QRV_OK);
        else
            ASSERT_EQ(qrv->check_layout_overlaps(c.search == in_place, 0, c.radius,
                                                 c.search == edge_samples, 0, 0, 0),
                      QRV_OK);
        Placement p;
        ASSERT_EQ(qrv->get_result_placement(nullptr, c.row, 0, &p.placed, &p.fixed, &p.x, &p.y,
                                            &p.angle, &p.extra_angle, &p.flip_a, &p.flip_b,
                                            &p.pinned, &p.unmarked),
                  QRV_OK);
        EXPECT_EQ(p.unmarked, c.legal) << p.x << "," << p.y;
        if (p.unmarked == 1) {
            EXPECT_TRUE(on_lines(p.y, stripes.start + kFromLine, stripes.period)) << p.y;
        }
    }
}

} // namespace
