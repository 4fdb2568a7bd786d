// Overlap resolution of pieces matched to a striped fabric: a matched piece pushed off its
// stripes and left to the overlap check comes back on them (stripes repeating in y, then a check
// repeating in x and y), clear of the other pieces.
#include <algorithm>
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

// Periodic fabrics a matching group each: horizontal lines every y_repeat (pieces matched in y)
// and, when x_repeat is not 0, vertical lines every x_repeat (matched in x); rectangles in the
// groups.
int32_t import_striped_job(const qrv_interface_t *qrv, int32_t x_repeat, int32_t y_repeat)
{
    int32_t rc = qrv->begin_import();
    const double across[] = {0, 0, 100000, 0}, along[] = {0, 0, 0, 100000};
    int32_t across_shape = -1, along_shape = -1, fabric = -1;
    std::vector<int32_t> matching;
    if (rc == QRV_OK)
        rc = qrv->add_geometric_shape_double_points(across, 2, 1, &across_shape);
    if (rc == QRV_OK)
        rc = qrv->add_geometric_shape_double_points(along, 2, 1, &along_shape);
    if (rc == QRV_OK)
        rc = qrv->begin_fabric_import(3, 1, &fabric);
    if (rc == QRV_OK)
        rc = qrv->add_fabric_geometric_construction_simple(across_shape, 0, 3000, 0, y_repeat);
    int32_t group = -1;
    if (rc == QRV_OK)
        rc = qrv->add_matching_group(0, fabric, &group);
    matching.push_back(group);
    if (x_repeat != 0) {
        if (rc == QRV_OK)
            rc = qrv->begin_fabric_import(1, 1, &fabric);
        if (rc == QRV_OK)
            rc = qrv->add_fabric_geometric_construction_simple(along_shape, 4000, 0, x_repeat, 0);
        if (rc == QRV_OK)
            rc = qrv->add_matching_group(0, fabric, &group);
        matching.push_back(group);
    }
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
        if (rc == QRV_OK)
            rc = qrv->add_instance_shape_geometric_construction(
                shape, 0, 0, 0.0, 0, 0, 0, 0, 500, 1.0, 1.0, 0.0, 0.0, -1);
        if (rc == QRV_OK)
            rc = qrv->add_rotation_group(0, 1, &rotation);
        std::vector<int32_t> groups = {rotation};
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

// On the stripes: a whole number of periods away from where the draft matched the piece (the
// match tolerance of a micrometre or two aside).
bool on_lines(int32_t now, int32_t drafted, int32_t period)
{
    if (period == 0)
        return true;
    const int64_t r = ((int64_t)now - drafted) % period;
    const int64_t off = std::llabs(r);
    return off <= 50 || period - off <= 50;
}

TEST(OverlapResolutionStripes, MatchedPiecesComeBackOnTheirLines)
{
    const struct {
        int32_t x_repeat, y_repeat;
    } fabrics[] = {{0, 20000}, {15000, 20000}};
    for (const auto &f : fabrics) {
        SCOPED_TRACE("repeats " + std::to_string(f.x_repeat) + " x " + std::to_string(f.y_repeat));
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        const qrv_interface_t *qrv = engine.qrv;
        ASSERT_EQ(import_striped_job(qrv, f.x_repeat, f.y_repeat), QRV_OK);
        std::vector<int> words;
        Result draft;
        ASSERT_TRUE(engine.draft(0, 1, words, draft));
        ASSERT_EQ(draft.placed, kPieces);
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
            const Placement &was = draft.rows[(size_t)row][0];
            EXPECT_TRUE(on_lines(p.y, was.y, f.y_repeat)) << "row " << row << " y " << p.y;
            EXPECT_TRUE(on_lines(p.x, was.x, f.x_repeat)) << "row " << row << " x " << p.x;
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

} // namespace
