// Compactions through the operation table of a piece lying in a closed pocket of another, one that
// fits it exactly across (its free positions there shrink to a segment) and one with room: along
// the length and across the width the partner stays in the pocket and the layout check finds no
// overlap.
#include <algorithm>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

struct Shape {
    std::vector<int32_t> outline; // x, y pairs
    int32_t x, y;                 // preset position
};

int32_t import_shapes(const qrv_interface_t *qrv, const std::vector<Shape> &shapes)
{
    int32_t rc = qrv->begin_import();
    if (rc == QRV_OK)
        rc = qrv->set_main_fabric(kWidth);
    const int32_t no_flags[3] = {0, 0, 0};
    for (const Shape &s : shapes) {
        int32_t id = -1;
        if (rc == QRV_OK)
            rc = qrv->begin_stencil_import(1);
        if (rc == QRV_OK)
            rc = qrv->begin_instance_import(1, 0.0f, 0.0f);
        if (rc == QRV_OK)
            rc = qrv->add_geometric_shape_int_points(s.outline.data(),
                                                     (int32_t)s.outline.size() / 2, 0, &id);
        if (rc == QRV_OK)
            rc = qrv->begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0);
        if (rc == QRV_OK)
            rc = qrv->add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                                0, 0, -1);
    }
    if (rc == QRV_OK)
        qrv->set_overlap(0);
    const int32_t end = qrv->end_import();
    return rc != QRV_OK ? rc : end;
}

std::vector<layout_check::Piece> posed_shapes(const std::vector<Shape> &shapes,
                                              const std::vector<Placement> &at)
{
    std::vector<layout_check::Piece> pieces;
    for (size_t i = 0; i < shapes.size(); i++) {
        layout_check::Piece piece;
        piece.name = "row " + std::to_string(i);
        for (size_t k = 0; k + 1 < shapes[i].outline.size(); k += 2)
            piece.outline.boundary.push_back(
                {(double)shapes[i].outline[k], (double)shapes[i].outline[k + 1]});
        piece.placed = at[i].placed != 0;
        piece.pose = {(double)at[i].x, (double)at[i].y, at[i].angle, false, false};
        pieces.push_back(piece);
    }
    return pieces;
}

TEST(PocketCompaction, PartnerInAClosedPocketStaysInIt)
{
    /* A frame with a closed pocket 20 mm wide from y 10 to 50 mm, open to the top through a
     * 10 mm mouth. A bar 20 mm wide fits it exactly across, so its free positions there are a
     * segment, which the pair shape does not keep as a hole: the pair reads as overlapping and
     * must move as one. A bar 19 mm wide leaves the pocket a hole of the pair shape. */
    const Shape frame{{0, 0, 100000, 0, 100000, 60000, 55000, 60000, 55000, 50000, 60000, 50000,
                       60000, 10000, 40000, 10000, 40000, 50000, 45000, 50000, 45000, 60000, 0,
                       60000},
                      50000, 60000};
    struct Case {
        const char *slot;
        int32_t (*call)(const qrv_interface_t *);
    } cases[] = {
        {"77", [](const qrv_interface_t *q) { return q->compact_layout_pass0(); }},
        {"78", [](const qrv_interface_t *q) { return q->compact_layout_pass1(); }},
        {"79", [](const qrv_interface_t *q) { return q->compact_layout_pass2(); }},
    };
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    for (const int32_t w : {20000, 19000}) {
        SCOPED_TRACE(::testing::Message() << "bar " << w << " wide");
        const Shape bar{{0, 0, w, 0, w, 20000, 0, 20000}, 50000 + 40000, 60000 + 20000};
        const std::vector<Shape> shapes = {frame, bar};
        ASSERT_EQ(import_shapes(qrv, shapes), QRV_OK);
        std::vector<Placement> start(shapes.size());
        for (size_t i = 0; i < shapes.size(); i++) {
            start[i].placed = 1;
            start[i].x = shapes[i].x;
            start[i].y = shapes[i].y;
        }
        const layout_check::Marker marker{1e12, (double)kWidth, (double)kOverlapValue};
        ASSERT_TRUE(layout_check::check_layout(posed_shapes(shapes, start), marker).ok());
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "slot " << c.slot);
            int32_t code = -1;
            const std::vector<Placement> after = call_on_presets(qrv, start, c.call, &code);
            EXPECT_EQ(code, QRV_OK);
            const std::vector<layout_check::Piece> pieces = posed_shapes(shapes, after);
            const layout_check::Report report = layout_check::check_layout(pieces, marker);
            EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
            EXPECT_LE(after[0].x, start[0].x);
            EXPECT_FALSE(after[0].x == start[0].x && after[0].y == start[0].y)
                << "the frame has room to move";
            /* the bar still in the pocket, between its walls, floor and roof */
            EXPECT_GE(after[1].x - after[0].x, 40000 - kOverlapValue);
            EXPECT_LE(after[1].x - after[0].x, 60000 - w + kOverlapValue);
            EXPECT_GE(after[1].y - after[0].y, 10000 - kOverlapValue);
            EXPECT_LE(after[1].y - after[0].y, 30000 + kOverlapValue);
        }
    }
}

} // namespace
