// Compactions through the operation table of a layout whose pieces belong to sections of the
// marker (two halves across its width, each piece's section group holding one of them): along the
// length and across the width every piece stays within its own section, the layout check finds
// no overlap and the used length never grows.
#include <algorithm>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

const int32_t kHalf = kWidth / 2;

struct Rect {
    int32_t w, h, x, y;
    int section; // 0 the lower half, 1 the upper
};

// Rectangles in two section zones across the width; each stencil's section group holds its zone.
int32_t import_sectioned(const qrv_interface_t *qrv, const std::vector<Rect> &rects)
{
    int32_t rc = qrv->begin_import();
    if (rc == QRV_OK)
        rc = qrv->set_main_fabric(kWidth);
    /* a zone runs from the first point of its first construction's shape to that of its second */
    int32_t marks[3] = {-1, -1, -1};
    for (int32_t k = 0; k < 3 && rc == QRV_OK; k++) {
        const int32_t y = k * kHalf;
        const int32_t mark[] = {0, y, 10, y, 10, y + 10, 0, y + 10};
        rc = qrv->add_geometric_shape_int_points(mark, 4, 0, &marks[k]);
    }
    int32_t groups[2] = {-1, -1};
    for (int32_t k = 0; k < 2 && rc == QRV_OK; k++) {
        int32_t zone = -1;
        rc = qrv->begin_fabric_import(6, 2, &zone);
        if (rc == QRV_OK)
            rc = qrv->add_fabric_geometric_construction_simple(marks[k], 0, 0, 0, 0);
        if (rc == QRV_OK)
            rc = qrv->add_fabric_geometric_construction_simple(marks[k + 1], 0, 0, 0, 0);
        if (rc == QRV_OK)
            rc = qrv->add_section_group(0, &zone, 1, &groups[k]);
    }
    for (const Rect &r : rects)
        if (rc == QRV_OK)
            rc = import_rectangle_stencil(qrv, r.w, r.h, groups[r.section]);
    if (rc == QRV_OK)
        qrv->set_overlap(0);
    const int32_t end = qrv->end_import();
    return rc != QRV_OK ? rc : end;
}

std::vector<layout_check::Piece> posed_rects(const std::vector<Rect> &rects,
                                             const std::vector<Placement> &at)
{
    std::vector<layout_check::Piece> pieces;
    for (size_t i = 0; i < rects.size(); i++) {
        layout_check::Piece piece;
        piece.name = "row " + std::to_string(i);
        const double w = rects[i].w, h = rects[i].h;
        piece.outline.boundary = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        piece.placed = at[i].placed != 0;
        piece.pose = {(double)at[i].x, (double)at[i].y, at[i].angle, false, false};
        pieces.push_back(piece);
    }
    return pieces;
}

TEST(SectionCompaction, PiecesStayInTheirSections)
{
    /* Columns with gaps; in each column a piece of the lower section under one of the upper,
     * both well inside their halves, so that the compactions have room to move them out. */
    std::vector<Rect> rects;
    for (int32_t c = 0; c < 4; c++) {
        const int32_t x = 20000 + c * 70000;
        rects.push_back({40000 + 5000 * c, 30000, x, 35000, 0});
        rects.push_back({45000 - 5000 * c, 35000, x + 3000, 140000, 1});
    }
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    ASSERT_EQ(import_sectioned(qrv, rects), QRV_OK);
    std::vector<Placement> start(rects.size());
    for (size_t i = 0; i < rects.size(); i++) {
        start[i].placed = 1;
        start[i].x = rects[i].x;
        start[i].y = rects[i].y;
    }
    const layout_check::Marker marker{1e12, (double)kWidth, (double)kOverlapValue};
    const std::vector<layout_check::Piece> before = posed_rects(rects, start);
    ASSERT_TRUE(layout_check::check_layout(before, marker).ok());

    struct Case {
        const char *slot;
        int32_t (*call)(const qrv_interface_t *);
        bool toward_low_edges;
    } cases[] = {
        {"77", [](const qrv_interface_t *q) { return q->compact_layout_pass0(); }, false},
        {"78", [](const qrv_interface_t *q) { return q->compact_layout_pass1(); }, true},
        {"79", [](const qrv_interface_t *q) { return q->compact_layout_pass2(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "slot " << c.slot);
        int32_t code = -1;
        const std::vector<Placement> after = call_on_presets(qrv, start, c.call, &code);
        EXPECT_EQ(code, QRV_OK);
        const std::vector<layout_check::Piece> pieces = posed_rects(rects, after);
        const layout_check::Report report = layout_check::check_layout(pieces, marker);
        EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
        EXPECT_LE(used_length(pieces), used_length(before) + 1.0);
        for (size_t i = 0; i < rects.size(); i++) {
            const int32_t low = rects[i].section * kHalf, high = low + kHalf - rects[i].h;
            EXPECT_GE(after[i].y, low - kOverlapValue) << "row " << i;
            EXPECT_LE(after[i].y, high + kOverlapValue) << "row " << i;
            /* across the width each piece comes down to its own section's low edge */
            if (c.toward_low_edges) {
                EXPECT_LE(after[i].y, low + kOverlapValue) << "row " << i;
            }
        }
    }
}

} // namespace
