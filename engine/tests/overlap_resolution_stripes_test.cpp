// Pieces matched to a striped fabric: the draft places every one on its lines, and a matched
// piece pushed off them and left to the overlap check comes back on them, clear of the other
// pieces: stripes repeating in y, a check repeating in x and y, and the same lines drawn one by
// one (line records) across the marker, along it, both, and along it with a check repeating in
// x; drawn lines starting at the fabric's origin and away from it.
// A block of matched pieces is scored as its members are.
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

// The two matching points of a piece (in its outline's coordinates): a piece with
// two distinct points is measured by the angle at which the line through them crosses a stripe.
struct MatchPoints {
    int32_t x1, y1, x2, y2;
};

// Rectangles matched to the fabric's lines in y and, when it has them, in x; row i gets the
// matching points points[i] when given; the row `unmatched` (when given) is in no matching group.
// Every piece's reference point is `reference` (in its outline's coordinates).
int32_t import_striped_job(const qrv_interface_t *qrv, const Axis &x_axis, const Axis &y_axis,
                           const std::vector<MatchPoints> &points = {}, int unmatched = -1,
                           layout_check::Point reference = {0, 0})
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
            rc = qrv->set_instance_shape_offset((int32_t)reference.x, (int32_t)reference.y);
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

// A matched piece's reference point, (0, 0), is given in its outline's own coordinates: the
// outline's origin, which a result row reports, lies on a line however the piece is turned.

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
            EXPECT_TRUE(on_lines(p.y, f.y.start, y_period))
                << "row " << row << " y " << p.y << " at " << p.angle;
            EXPECT_TRUE(on_lines(p.x, f.x.start, x_period))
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
// every 20000 from 3000; pieces 30000 high stand on them at y = 3000 + k x 20000.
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
        {"45 degrees, in place", 0, in_place, 150000, 3000, 0},
        {"45 degrees, nowhere within the radius", 0, nearest, 150000, 8000, 0},
        {"2 degrees, in place", 1, in_place, 150000, 3000, 0},
        {"2 degrees, nowhere within the radius", 1, nearest, 150000, 8000, 0},
        {"0.86 degrees, in place", 2, in_place, 150000, 3000, 1},
        {"0.86 degrees, put off the stripes and brought back", 2, nearest, 150000, 8000, 1},
        {"no matching points, in place", 3, in_place, 150000, 3000, 1},
        {"45 degrees, no matching group, nearest", unmatched, nearest, 150000, 3000, 0},
        {"45 degrees, no matching group, edge samples", unmatched, edge_samples, 150000, 8000, 0},
        {"45 degrees, edge samples", 0, edge_samples, 150000, 8000, 0},
        {"45 degrees, directed without a radius", 0, directed, 0, 3000, 0},
        {"45 degrees, directed with a radius", 0, directed, 150000, 3000, 0},
        {"45 degrees, directed from off the stripes", 0, directed, 150000, 8000, 0},
        {"45 degrees, no matching group, directed", unmatched, directed, 150000, 3000, 0},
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
            EXPECT_TRUE(on_lines(p.y, stripes.start, stripes.period)) << p.y;
        }
    }
}

// A block of matched pieces moved as one is scored as its members would be at their places in
// it: refused wherever one member's own check refuses it, legal where every member passes, in
// place and by the nearest search (which moves all members by one offset). Reference points
// away from the outlines' origin; the block stands clear of the layout beyond its end, on the
// stripes or off them.
TEST(OverlapResolutionBlocks, ABlockOfMatchedPiecesAnswersAsItsMembersDo)
{
    const Axis none = {Lines::none, 0, 0}, stripes = {Lines::repeating, 20000, 3000};
    const MatchPoints steep = {0, 5000, 20000, 25000};            // 45 degrees
    const MatchPoints two_degrees = {0, 19150, 20000, 19850};     // 2.0 degrees
    const MatchPoints below_tolerance = {0, 19350, 20000, 19650}; // 0.86 degrees
    const MatchPoints no_points = {0, 0, 0, 0};
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    ASSERT_EQ(import_striped_job(qrv, none, stripes,
                                 {steep, two_degrees, below_tolerance, no_points, below_tolerance,
                                  no_points},
                                 -1, {7000, 4000}),
              QRV_OK);
    std::vector<int> words;
    Result draft;
    ASSERT_TRUE(engine.draft(0, 1, words, draft));
    ASSERT_EQ(draft.placed, kPieces);
    int32_t end = 0;
    for (const auto &r : draft.rows)
        end = std::max(end, r[0].x + (int32_t)piece_width(kPieces - 1));
    const auto rows_now = [&](std::vector<Placement> &now) {
        now.assign(kPieces, Placement());
        for (int32_t r = 0; r < kPieces; r++)
            ASSERT_EQ(qrv->get_result_placement(nullptr, r, 0, &now[(size_t)r].placed,
                                                &now[(size_t)r].fixed, &now[(size_t)r].x,
                                                &now[(size_t)r].y, &now[(size_t)r].angle,
                                                &now[(size_t)r].extra_angle,
                                                &now[(size_t)r].flip_a, &now[(size_t)r].flip_b,
                                                &now[(size_t)r].pinned, &now[(size_t)r].unmarked),
                      QRV_OK);
    };
    /* each member's own check where it stands: 1 when every one passes */
    const auto own_checks = [&](const std::vector<int32_t> &rows,
                                const std::vector<std::pair<int32_t, int32_t>> &at) {
        int32_t passed = 1;
        for (size_t k = 0; k < rows.size(); k++) {
            for (int32_t r = 0; r < kPieces; r++)
                EXPECT_EQ(preset_row(qrv, r, draft.rows[(size_t)r][0]), QRV_OK);
            EXPECT_EQ(qrv->set_result_placement(rows[k], 0, 1, 0, at[k].first, at[k].second, 0.0,
                                                0.0, 0, 0, 0, 1),
                      QRV_OK);
            EXPECT_EQ(qrv->check_layout_overlaps(1, 0, 0, 0, 0, 0, 0), QRV_OK);
            std::vector<Placement> now;
            rows_now(now);
            passed &= now[(size_t)rows[k]].unmarked;
        }
        return passed;
    };
    const std::vector<std::vector<int32_t>> blocks = {
        {2, 3}, {2, 4, 5}, {0, 3}, {3, 1}, {2, 5, 0}, {4, 1, 3}};
    /* the reference points on the stripes (y = -1000 + k x 20000) or off them, the members in
     * one phase or not */
    const struct {
        int32_t y, step;
    } places[] = {{19000, 20000}, {19000, 1000}, {24000, 20000}};
    int32_t legal = 0, refused = 0;
    for (const std::vector<int32_t> &rows : blocks) {
        for (const auto &place : places) {
            SCOPED_TRACE(::testing::Message() << "block from row " << rows[0] << " of "
                                              << rows.size() << " at y " << place.y << " step "
                                              << place.step);
            /* members side by side beyond the layout's end */
            std::vector<std::pair<int32_t, int32_t>> at;
            int32_t x = end + 100000;
            for (size_t k = 0; k < rows.size(); k++) {
                at.push_back({x, place.y + place.step * (int32_t)k});
                x += (int32_t)piece_width(rows[k]) + 10000;
            }
            const int32_t expected = own_checks(rows, at);
            for (const int32_t radius : {0, 150000}) {
                SCOPED_TRACE(radius == 0 ? "in place" : "nearest");
                for (int32_t r = 0; r < kPieces; r++)
                    ASSERT_EQ(preset_row(qrv, r, draft.rows[(size_t)r][0]), QRV_OK);
                for (size_t k = 0; k < rows.size(); k++)
                    ASSERT_EQ(qrv->set_result_placement(rows[k], 0, 1, 0, at[k].first,
                                                        at[k].second, 0.0, 0.0, 0, 0, 0, 1),
                              QRV_OK);
                ASSERT_EQ(qrv->check_layout_overlaps(radius == 0, 0, radius, 0, 0, 1, 0), QRV_OK);
                std::vector<Placement> now;
                ASSERT_NO_FATAL_FAILURE(rows_now(now));
                const int32_t dx = now[(size_t)rows[0]].x - at[0].first,
                              dy = now[(size_t)rows[0]].y - at[0].second;
                std::vector<std::pair<int32_t, int32_t>> moved;
                for (size_t k = 0; k < rows.size(); k++) {
                    const Placement &p = now[(size_t)rows[k]];
                    EXPECT_EQ(p.x - at[k].first, dx) << "row " << rows[k];
                    EXPECT_EQ(p.y - at[k].second, dy) << "row " << rows[k];
                    moved.push_back({p.x, p.y});
                }
                const int32_t answer = now[(size_t)rows[0]].unmarked;
                for (size_t k = 0; k < rows.size(); k++)
                    EXPECT_EQ(now[(size_t)rows[k]].unmarked, answer) << "row " << rows[k];
                /* legal where it stands exactly when every member is; moved only to a place
                 * every member's own check passes */
                if (radius == 0 || expected == 1) {
                    EXPECT_EQ(answer, expected);
                    EXPECT_EQ(dx, 0);
                    EXPECT_EQ(dy, 0);
                } else if (answer == 1) {
                    EXPECT_EQ(own_checks(rows, moved), 1) << "moved by " << dx << ", " << dy;
                }
                if (answer == 1) {
                    const std::vector<layout_check::Piece> pieces = posed(now);
                    const layout_check::Report report =
                        layout_check::check_layout(pieces, {(double)x + 400000, 300000, 0});
                    EXPECT_TRUE(report.overlaps.empty()) << layout_check::describe(report, pieces);
                }
                (answer ? legal : refused)++;
            }
        }
    }
    EXPECT_GT(legal, 0);
    EXPECT_GT(refused, 0);
}

// Pieces whose outline lies away from the origin and whose reference points are points of that
// outline, given in its coordinates as imported (the frame of the result rows): an irregular
// pentagon from (-61000, 47000), its construction grown or offset.
const std::vector<double> kPentagon = {0, 0, 26000, 0, 30000, 14000, 12000, 22000, -3000, 9000};
const layout_check::Point kOutlineAt = {-61000, 47000};

struct Construction {
    int32_t grow_x, grow_y, offset;
};

// Pieces of the pentagon in the given matching groups; piece i has the reference point
// references[i] (relative to the outline's start), turns by quarter turns and may flip.
int32_t import_pentagons(const qrv_interface_t *qrv, const Construction &c,
                         const std::vector<layout_check::Point> &references,
                         const std::vector<int32_t> &matching)
{
    const int32_t margins[3] = {0, 0, 0};
    std::vector<double> outline = kPentagon;
    for (size_t k = 0; k < outline.size(); k += 2) {
        outline[k] += kOutlineAt.x;
        outline[k + 1] += kOutlineAt.y;
    }
    int32_t rc = qrv->reserve_stencils((int32_t)references.size());
    for (size_t i = 0; i < references.size() && rc == QRV_OK; i++) {
        int32_t shape = -1, rotation = -1, flip = -1;
        rc = qrv->begin_stencil_import(1);
        if (rc == QRV_OK)
            rc = qrv->begin_instance_import(1, 0.0f, 0.0f);
        if (rc == QRV_OK)
            rc = qrv->add_geometric_shape_double_points(outline.data(), 5, 0, &shape);
        if (rc == QRV_OK)
            rc = qrv->begin_instance_shape_import(1, margins, margins, 0.0, 0, 0);
        if (rc == QRV_OK)
            rc = qrv->set_instance_shape_offset((int32_t)(references[i].x + kOutlineAt.x),
                                                (int32_t)(references[i].y + kOutlineAt.y));
        if (rc == QRV_OK)
            rc = qrv->add_instance_shape_geometric_construction(
                shape, 0, 0, 0.0, 0, 0, c.grow_x, c.grow_y, c.offset, 1.0, 1.0, 0.0, 0.0, -1);
        if (rc == QRV_OK)
            rc = qrv->add_rotation_group(0, 2, &rotation);
        if (rc == QRV_OK)
            rc = qrv->add_first_flip_group(0, 1, &flip);
        std::vector<int32_t> groups = {rotation, flip};
        groups.insert(groups.end(), matching.begin(), matching.end());
        if (rc == QRV_OK)
            rc = qrv->set_instance_groups(groups.data(), (int32_t)groups.size());
    }
    if (rc == QRV_OK)
        rc = qrv->set_main_fabric(300000);
    if (rc == QRV_OK)
        rc = qrv->set_import_options(1, 0, -1);
    if (rc == QRV_OK)
        rc = qrv->end_import();
    for (size_t row = 0; row < references.size() && rc == QRV_OK; row++)
        rc = qrv->set_result_stencil_free((int32_t)row);
    return rc;
}

layout_check::Pose pose_of(const Placement &p)
{
    return {(double)p.x, (double)p.y, p.angle, p.flip_a != 0, p.flip_b != 0};
}

// Where a result row lays the piece's reference point.
layout_check::Point reference_at(const Placement &p, layout_check::Point reference)
{
    return layout_check::apply_pose(pose_of(p),
                                    {reference.x + kOutlineAt.x, reference.y + kOutlineAt.y});
}

bool near_lines(double at, int32_t line, int32_t period)
{
    return on_lines((int32_t)std::lround(at), line, period);
}

// Laid by the draft, and put off its lines beyond the layout's end in each pose and brought
// back by the overlap check's nearest search: the reference point lies on the check's lines.
TEST(OverlapResolutionStripes, ReferencePointsOfOutlinesAwayFromTheOriginLieOnTheLines)
{
    const Axis columns = {Lines::repeating, 15000, 4000}, stripes = {Lines::repeating, 20000, 3000};
    const std::vector<layout_check::Point> references = {
        {9000, 8000}, {20000, 5000}, {4000, 12000}};
    const struct {
        double angle;
        int32_t flip_a;
    } poses[] = {{0, 0}, {90, 0}, {180, 0}, {0, 1}};
    for (const Construction c : {Construction{0, 0, 800}, Construction{600, 1000, 0}}) {
        SCOPED_TRACE(testing::Message()
                     << "grow " << c.grow_x << ", " << c.grow_y << ", offset " << c.offset);
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        const qrv_interface_t *qrv = engine.qrv;
        std::vector<int32_t> matching;
        ASSERT_EQ(qrv->begin_import(), QRV_OK);
        ASSERT_EQ(add_lines(qrv, false, stripes, matching), QRV_OK);
        ASSERT_EQ(add_lines(qrv, true, columns, matching), QRV_OK);
        ASSERT_EQ(import_pentagons(qrv, c, references, matching), QRV_OK);
        std::vector<int> words;
        Result draft;
        ASSERT_TRUE(engine.draft(0, 1, words, draft));
        ASSERT_EQ(draft.placed, (int32_t)references.size());
        const auto expect_on_lines = [&](size_t row, const Placement &p) {
            const layout_check::Point r = reference_at(p, references[row]);
            EXPECT_TRUE(near_lines(r.x, columns.start, columns.period) &&
                        near_lines(r.y, stripes.start, stripes.period))
                << "row " << row << " reference " << r.x << ", " << r.y << " at " << p.angle
                << (p.flip_a ? " flipped" : "");
        };
        int32_t end = 0;
        for (size_t row = 0; row < references.size(); row++) {
            expect_on_lines(row, draft.rows[row][0]);
            end = std::max(end, draft.rows[row][0].x);
        }
        for (const auto &pose : poses) {
            for (size_t r = 0; r < references.size(); r++)
                ASSERT_EQ(preset_row(qrv, (int32_t)r, draft.rows[r][0]), QRV_OK);
            ASSERT_EQ(qrv->set_result_placement(0, 0, 1, 0, end + 200000 + 2500, 96000, pose.angle,
                                                0.0, pose.flip_a, 0, 0, 1),
                      QRV_OK);
            ASSERT_EQ(qrv->check_layout_overlaps(0, 0, 150000, 0, 0, 0, 0), QRV_OK);
            Placement p;
            ASSERT_EQ(qrv->get_result_placement(nullptr, 0, 0, &p.placed, &p.fixed, &p.x, &p.y,
                                                &p.angle, &p.extra_angle, &p.flip_a, &p.flip_b,
                                                &p.pinned, &p.unmarked),
                      QRV_OK);
            SCOPED_TRACE(testing::Message() << "put at " << pose.angle << " degrees"
                                            << (pose.flip_a ? ", flipped" : ""));
            EXPECT_EQ(p.unmarked, 1);
            EXPECT_EQ(std::lround(p.angle) % 360, std::lround(pose.angle));
            EXPECT_EQ(p.flip_a, pose.flip_a);
            expect_on_lines(0, p);
        }
    }
}

// Two pieces of a shared matching group continue one pattern when sewn at their reference
// points: read in each piece's own frame, the stripes cross both along one axis and at one
// phase, however each is turned or mirrored.
TEST(OverlapResolutionStripes, SharedMatchingGroupHoldsReferencePointsInPhase)
{
    const int32_t period = 20000;
    const std::vector<layout_check::Point> references = {{9000, 8000}, {20000, 5000}};
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    const double across[] = {0, 0, 100000, 0};
    int32_t line = -1, fabric = -1, group = -1;
    ASSERT_EQ(qrv->begin_import(), QRV_OK);
    ASSERT_EQ(qrv->add_geometric_shape_double_points(across, 2, 1, &line), QRV_OK);
    ASSERT_EQ(qrv->begin_fabric_import(3, 1, &fabric), QRV_OK);
    ASSERT_EQ(qrv->add_fabric_geometric_construction_simple(line, 0, 3000, 0, period), QRV_OK);
    ASSERT_EQ(qrv->add_matching_group(1, fabric, &group), QRV_OK);
    ASSERT_EQ(import_pentagons(qrv, {0, 0, 500}, references, {group}), QRV_OK);
    std::vector<int> words;
    Result draft;
    ASSERT_TRUE(engine.draft(0, 1, words, draft));
    ASSERT_EQ(draft.placed, 2);
    layout_check::OwnPhase phases[2];
    for (int i = 0; i < 2; i++) {
        const Placement &p = draft.rows[i][0];
        phases[i] = layout_check::own_frame_phase(
            pose_of(p), {references[i].x + kOutlineAt.x, references[i].y + kOutlineAt.y}, true,
            3000, period);
        SCOPED_TRACE(testing::Message() << "row " << i << " at " << p.angle
                                        << (p.flip_a ? " flipped" : ""));
        EXPECT_GE(phases[i].axis, 0);
    }
    EXPECT_EQ(phases[0].axis, phases[1].axis);
    EXPECT_TRUE(near_lines(phases[0].phase - phases[1].phase, 0, period))
        << phases[0].phase << " against " << phases[1].phase;
}

} // namespace
