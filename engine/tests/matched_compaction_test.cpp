// Compactions through the operation table of a layout with a shared matching group (members tied
// to one another's phase, not to a line) laid with slack, one member half a turn from the
// others, and a piece held to the fabric's lines by a plain group: the members move along the
// lines' repeat and keep their relation (a whole number of repeats apart, or mirrored about a
// line for the turned one), the plain piece keeps its place on its line, and the layout stays
// sound. Lines along the marker (repeating across it), across it (repeating along it) and both;
// reference points between the lines, and on them, where the turn alone says which relation the
// turned member keeps.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "draft_run_support.h"

// Named: the test files of the program are compiled together.
namespace matched_compaction
{

using namespace draft_run;

const int32_t kW = 16000, kH = 12000;
// The reference point, off the rectangle's middle so that a half turn moves it.
const layout_check::Point kReference = {4100, 2900};

// Lines every `period` from `start` on one axis; period 0: none.
struct Lines {
    int32_t period, start;
};

// Fabric coordinates of a row's reference point.
layout_check::Point reference_at(const Placement &p)
{
    const layout_check::Pose pose = {(double)p.x, (double)p.y, p.angle, p.flip_a != 0,
                                     p.flip_b != 0};
    return layout_check::apply_pose(pose, kReference);
}

// The distance of v from the nearest whole number of periods.
double off_period(double v, int32_t period)
{
    const double r = std::fmod(std::fabs(v), (double)period);
    return std::min(r, period - r);
}

// A fabric of the lines (direction 1: lines across the marker, repeating along x; 3: along it,
// repeating in y); its shared and plain matching groups appended.
int32_t add_fabric(const qrv_interface_t *qrv, bool x, const Lines &lines,
                   std::vector<int32_t> &shared, std::vector<int32_t> &plain)
{
    if (lines.period == 0)
        return QRV_OK;
    const double across[] = {0, 0, 3000000, 0}, along[] = {0, 0, 0, 3000000};
    int32_t shape = -1, fabric = -1, group = -1;
    int32_t rc = qrv->add_geometric_shape_double_points(x ? along : across, 2, 1, &shape);
    if (rc == QRV_OK)
        rc = qrv->begin_fabric_import(x ? 1 : 3, 1, &fabric);
    if (rc == QRV_OK)
        rc = qrv->add_fabric_geometric_construction_simple(
            shape, x ? lines.start : 0, x ? 0 : lines.start, x ? lines.period : 0,
            x ? 0 : lines.period);
    if (rc == QRV_OK)
        rc = qrv->add_matching_group(1, fabric, &group);
    shared.push_back(group);
    if (rc == QRV_OK)
        rc = qrv->add_matching_group(0, fabric, &group);
    plain.push_back(group);
    return rc;
}

// Rectangles turning by half turns: `members` in the shared groups, then one in the plain ones.
int32_t import_job(const qrv_interface_t *qrv, const Lines &x, const Lines &y, int members)
{
    std::vector<int32_t> shared, plain;
    int32_t rc = qrv->begin_import();
    if (rc == QRV_OK)
        rc = add_fabric(qrv, true, x, shared, plain);
    if (rc == QRV_OK)
        rc = add_fabric(qrv, false, y, shared, plain);
    const int32_t margins[3] = {0, 0, 0};
    const double outline[] = {0, 0, kW, 0, kW, kH, 0, kH};
    if (rc == QRV_OK)
        rc = qrv->reserve_stencils(members + 1);
    for (int i = 0; i <= members && rc == QRV_OK; i++) {
        int32_t shape = -1, rotation = -1;
        rc = qrv->begin_stencil_import(1);
        if (rc == QRV_OK)
            rc = qrv->begin_instance_import(1, 0.0f, 0.0f);
        if (rc == QRV_OK)
            rc = qrv->add_geometric_shape_double_points(outline, 4, 0, &shape);
        if (rc == QRV_OK)
            rc = qrv->begin_instance_shape_import(1, margins, margins, 0.0, 0, 0);
        if (rc == QRV_OK)
            rc = qrv->set_instance_shape_offset((int32_t)kReference.x, (int32_t)kReference.y);
        if (rc == QRV_OK)
            rc = qrv->add_instance_shape_geometric_construction(shape, 0, 0, 0.0, 0, 0, 0, 0, 0,
                                                                1.0, 1.0, 0.0, 0.0, -1);
        if (rc == QRV_OK)
            rc = qrv->add_rotation_group(0, 1, &rotation);
        std::vector<int32_t> groups = {rotation};
        const std::vector<int32_t> &matching = i < members ? shared : plain;
        groups.insert(groups.end(), matching.begin(), matching.end());
        if (rc == QRV_OK)
            rc = qrv->set_instance_groups(groups.data(), (int32_t)groups.size());
    }
    if (rc == QRV_OK)
        rc = qrv->set_main_fabric(kWidth);
    if (rc == QRV_OK)
        rc = qrv->set_import_options(1, 0, -1);
    if (rc == QRV_OK)
        rc = qrv->set_overlap(0);
    if (rc == QRV_OK)
        rc = qrv->end_import();
    return rc;
}

// Moves a row forward, by less than a repeat, until its reference point lies `phase` past a line
// on each axis with lines.
Placement at_phase(Placement p, const Lines &x, const Lines &y, double phase_x, double phase_y)
{
    const layout_check::Point r = reference_at(p);
    const auto shift = [](double at, const Lines &lines, double phase) {
        if (lines.period == 0)
            return 0.0;
        const double shift = std::fmod(phase - (at - lines.start), (double)lines.period);
        return shift < 0 ? shift + lines.period : shift;
    };
    p.x += (int32_t)std::lround(shift(r.x, x, phase_x));
    p.y += (int32_t)std::lround(shift(r.y, y, phase_y));
    return p;
}

// The slack layout: the plain piece at the origin; the anchor (row 0) right of it, its side
// overlapping the plain piece's band by a little so that it must move across to pass it; the
// turned member (row 1) away from both with room on every side; a third member beside the
// anchor. Each member's reference point at its relation with the anchor's, the plain piece's
// on its lines.
// With `on_lines` every reference point lies on a line, where a member is in phase and mirrored
// at once and only its turn tells which of the two it must keep.
std::vector<Placement> slack_layout(const Lines &x, const Lines &y, int members, bool on_lines)
{
    const double phase_x = on_lines ? 0 : x.period / 5.0 + 300;
    const double phase_y = on_lines ? 0 : y.period / 5.0 + 300;
    std::vector<Placement> rows(members + 1);
    for (Placement &p : rows)
        p.placed = 1;
    rows[0].x = kW + 14000;
    rows[0].y = kH - 1500;
    rows[0] = at_phase(rows[0], x, y, phase_x, phase_y);
    // a half turn about the outline's origin: the pose is its far corner
    rows[1].x = 6000 + kW;
    rows[1].y = 4 * kH + 20000;
    rows[1].angle = 180;
    // turned: mirrored about a line
    rows[1] = at_phase(rows[1], x, y, x.period - phase_x, y.period - phase_y);
    if (members > 2) {
        rows[2].x = rows[0].x + kW + 9000;
        rows[2].y = rows[0].y + 3000;
        rows[2] = at_phase(rows[2], x, y, phase_x, phase_y);
    }
    rows[members].x = 0;
    rows[members].y = 0;
    rows[members] = at_phase(rows[members], x, y, 0, 0);
    return rows;
}

std::vector<layout_check::Piece> posed(const std::vector<Placement> &rows)
{
    std::vector<layout_check::Piece> pieces;
    for (size_t i = 0; i < rows.size(); i++) {
        layout_check::Piece p;
        p.name = "row " + std::to_string(i);
        p.outline.boundary = {{0, 0}, {kW, 0}, {kW, kH}, {0, kH}};
        p.placed = rows[i].placed != 0;
        p.pose = {(double)rows[i].x, (double)rows[i].y, rows[i].angle, rows[i].flip_a != 0,
                  rows[i].flip_b != 0};
        pieces.push_back(p);
    }
    return pieces;
}

// Every member in its relation with the anchor on each axis with lines (mirrored about a line
// when turned half a turn from it), the plain piece on its lines.
void expect_on_pattern(const std::vector<Placement> &rows, const Lines &x, const Lines &y,
                       int members)
{
    const layout_check::Point a = reference_at(rows[0]);
    for (int axis = 0; axis < 2; axis++) {
        const Lines &lines = axis == 0 ? x : y;
        if (lines.period == 0)
            continue;
        const auto along = [axis](layout_check::Point p) { return axis == 0 ? p.x : p.y; };
        for (int i = 1; i < members; i++) {
            const layout_check::Point m = reference_at(rows[i]);
            const bool turned = std::lround(rows[i].angle - rows[0].angle) % 360 != 0;
            const double off = turned
                                   ? off_period(along(m) - lines.start + along(a) - lines.start,
                                                lines.period)
                                   : off_period(along(m) - along(a), lines.period);
            EXPECT_LE(off, 50) << "row " << i << " on axis " << axis
                               << (turned ? ", turned" : "");
        }
        EXPECT_LE(off_period(along(reference_at(rows[members])) - lines.start, lines.period), 50)
            << "the plain piece on axis " << axis;
    }
}

TEST(MatchedCompaction, SharedMembersMoveAlongTheRepeatAndKeepTheirPhase)
{
    const struct Case {
        const char *name;
        Lines x, y;
    } cases[] = {
        {"lines along the marker", {0, 0}, {5000, 1300}},
        {"lines across the marker", {5000, 1300}, {0, 0}},
        {"a check", {7300, 1300}, {5100, 2200}},
    };
    for (const Case &c : cases) {
        for (int variant = 0; variant < 4; variant++) {
            const int members = 2 + variant % 2;
            const bool on_lines = variant >= 2;
            SCOPED_TRACE(testing::Message() << c.name << ", " << members << " members"
                                            << (on_lines ? ", on the lines" : ""));
            Engine engine;
            ASSERT_TRUE(engine.open()) << dlerror();
            const qrv_interface_t *qrv = engine.qrv;
            ASSERT_EQ(import_job(qrv, c.x, c.y, members), QRV_OK);
            const std::vector<Placement> start = slack_layout(c.x, c.y, members, on_lines);
            const layout_check::Marker marker{1e12, (double)kWidth, (double)kOverlapValue};
            const layout_check::Report sound = layout_check::check_layout(posed(start), marker);
            ASSERT_TRUE(sound.ok()) << layout_check::describe(sound, posed(start));
            expect_on_pattern(start, c.x, c.y, members);
            int32_t code = -1;
            const std::vector<Placement> after = call_on_presets(
                qrv, start, [](const qrv_interface_t *q) { return q->compact_layout_pass0(); },
                &code);
            EXPECT_EQ(code, QRV_OK);
            const layout_check::Report report = layout_check::check_layout(posed(after), marker);
            EXPECT_TRUE(report.ok()) << layout_check::describe(report, posed(after));
            expect_on_pattern(after, c.x, c.y, members);
            EXPECT_LT(used_length(posed(after)), used_length(posed(start)));
            bool moved = false;
            for (int i = 0; i < members; i++)
                moved |= c.x.period != 0 ? after[i].x != start[i].x : after[i].y != start[i].y;
            EXPECT_TRUE(moved) << "no member moved along the repeat";
            if (c.x.period != 0) {
                EXPECT_EQ(after[members].x, start[members].x) << "the plain piece left its line";
            }
            if (c.y.period != 0) {
                EXPECT_EQ(after[members].y, start[members].y) << "the plain piece left its line";
            }
        }
    }
}

} // namespace matched_compaction
