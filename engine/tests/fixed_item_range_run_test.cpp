// A fixed fabric item that covers the whole marker's width and reaches far along it, imported
// through the operation table and laid around by a draft run: the pieces must be laid after the
// item, also where the item is wider than a 32-bit coordinate can measure from its own corner.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

const int32_t kUnflaggedAxes[3] = {0, 0, 0};

// A box of the fabric, in units.
struct Box {
    double lo_x, lo_y, hi_x, hi_y;
};

// A fixed item (type 0) of the given outline, built with the given grow, and `count` unturned
// w x h rectangles with a gap of 500, on a marker 300,000 wide (or `width`). QRV_OK or the first
// refusal.
int32_t import_item_and_pieces(const qrv_interface_t *qrv, const std::vector<double> &outline,
                               int32_t grow, int count, double w, double h, int32_t width = 300000)
{
    int32_t rc = QRV_OK;
    auto call = [&rc](int32_t code) {
        if (rc == QRV_OK)
            rc = code;
    };
    call(qrv->begin_import());
    const std::vector<double> piece = {0, 0, 0, h, w, h, w, 0};
    int32_t item = -1, shape = -1, fabric = -1;
    call(qrv->add_geometric_shape_double_points(outline.data(), (int32_t)outline.size() / 2, 0,
                                                &item));
    call(qrv->begin_fabric_import(0, 1, &fabric));
    call(qrv->add_fabric_geometric_construction(item, 0, 0, 0.0, 0, 0, grow, grow, 0, 1.0, 1.0, 0.0,
                                                0.0, 0, 0));
    call(qrv->add_geometric_shape_double_points(piece.data(), 4, 0, &shape));
    for (int i = 0; i < count; i++) {
        call(qrv->begin_stencil_import(1));
        call(qrv->begin_instance_import(1, 0.0f, 0.0f));
        call(qrv->begin_instance_shape_import(1, kUnflaggedAxes, kUnflaggedAxes, 0.0, 0, 0));
        call(qrv->set_instance_shape_offset(0, 0));
        call(qrv->add_instance_shape_geometric_construction(shape, 0, 0, 0.0, 0, 0, 0, 0, 500, 1.0,
                                                            1.0, 0.0, 0.0, -1));
    }
    call(qrv->set_main_fabric(width));
    call(qrv->end_import());
    for (int32_t row = 0; row < count; row++)
        call(qrv->set_result_stencil_free(row));
    return rc;
}

struct Case {
    const char *name;
    std::vector<double> outline;
    std::vector<Box> boxes; // what the item covers, before its grow
    int32_t grow;
    int placed;
    double end; // the placed pieces start before this x
};

Case square(const char *name, double lo, double hi, int32_t grow, int placed)
{
    return {name, {lo, lo, lo, hi, hi, hi, hi, lo}, {{lo, lo, hi, hi}}, grow, placed, hi + 61000};
}

/* Every placed piece's box, posed as its row says, lies clear of the item, and the pieces are laid
 * right after a square item (it is not moved either). Square items up to 2^31 - 1 wide: once the
 * item and a piece together spanned more than the range, the item was seen ending where that
 * span ran out, and pieces were laid over its far part; one over the whole range leaves no room.
 * A U-shaped item whose arms lie on either side of the marker is cut in two, the halves joined
 * along the cut: the pieces are laid clear of both arms, wherever that is. */
TEST(FixedItemRangeRun, PiecesAreLaidClearOfAWideItem)
{
    const double w = 60000, h = 40000;
    const Case cases[] = {
        square("2 x 10^9 wide", -1.0e9, 1.0e9, 0, 3),
        square("a piece short of the range", -1.07374e9, 1.07374e9, 0, 3),
        square("2.2 x 10^9 wide", -1.1e9, 1.1e9, 0, 3),
        square("2.2 x 10^9 wide, grown", -1.1e9, 1.1e9, 2000, 3),
        square("the whole range", -2147483648.0, 2147483647.0, 0, 0),
        {"U-shaped",
         {-2e9, -2e9, -2e9, 2e9, 1.1e9, 2e9, 1.1e9, 301000, -1.9e9, 301000, -1.9e9, -1000, 1.1e9,
          -1000, 1.1e9, -2e9},
         {{-2e9, -2e9, 1.1e9, -1000}, {-2e9, 301000, 1.1e9, 2e9}, {-2e9, -2e9, -1.9e9, 2e9}},
         0,
         3,
         HUGE_VAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(import_item_and_pieces(engine.qrv, c.outline, c.grow, 3, w, h), QRV_OK);
        std::vector<int> words;
        Result result;
        ASSERT_TRUE(engine.draft(0, 1, words, result));
        EXPECT_EQ(result.placed, c.placed);
        const double g = c.grow / 2;
        for (size_t row = 0; row < result.rows.size(); row++) {
            for (const Placement &p : result.rows[row]) {
                if (!p.placed)
                    continue;
                Box at = {HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
                const layout_check::Pose pose = {(double)p.x, (double)p.y, p.angle,
                                                 p.flip_a != 0, p.flip_b != 0};
                for (const layout_check::Point &q : std::vector<layout_check::Point>{
                         {0, 0}, {w, 0}, {w, h}, {0, h}}) {
                    const layout_check::Point moved = layout_check::apply_pose(pose, q);
                    at = {std::min(at.lo_x, moved.x), std::min(at.lo_y, moved.y),
                          std::max(at.hi_x, moved.x), std::max(at.hi_y, moved.y)};
                }
                for (const Box &b : c.boxes)
                    EXPECT_TRUE(at.lo_x >= b.hi_x + g || at.hi_x <= b.lo_x - g ||
                                at.lo_y >= b.hi_y + g || at.hi_y <= b.lo_y - g)
                        << "row " << row << " at " << p.x << ", " << p.y << " lies on the item";
                EXPECT_LT(at.lo_x, c.end + g) << "row " << row << " lies apart from the item";
            }
        }
    }
}

} // namespace

namespace
{

using namespace draft_run;

// A fixed triangle whose slanted edge runs from its corner to x 2^31 - 1 over the fabric's free
// band: left that long by the cut, its relations with the pieces became their boxes, which cover
// the band too, and no piece was laid (0 of 6; 1 of 6 at length 0 from x -2^31) on a fabric
// 150 cm wide. Every piece is laid in the band, above the slanted edge.
TEST(FixedItemRangeRun, PiecesAreLaidAboveTheSlantedEdgeOfAnItemToTheRangeEnd)
{
    const double lo = -2147483648.0, hi = 2147483647.0, w = 60000, h = 40000;
    const struct {
        const char *name;
        double from_x, top; // the edge runs from (from_x, 0) to (hi, top)
    } cases[] = {{"from 0", 0, 1500000}, {"from -2^31", lo, 1400000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        const int count = 6;
        ASSERT_EQ(import_item_and_pieces(engine.qrv, {c.from_x, 0, hi, c.top, hi, 0}, 0, count,
                                         w, h, 1500000),
                  QRV_OK);
        std::vector<int> words;
        Result result;
        ASSERT_TRUE(engine.draft(0, 1, words, result));
        EXPECT_EQ(result.placed, count);
        EXPECT_GT(result.length, 0);
        const double slope = c.top / (hi - c.from_x);
        for (size_t row = 0; row < result.rows.size(); row++)
            for (const Placement &p : result.rows[row]) {
                if (!p.placed)
                    continue;
                const layout_check::Pose pose = {(double)p.x, (double)p.y, p.angle,
                                                 p.flip_a != 0, p.flip_b != 0};
                for (const layout_check::Point &q :
                     std::vector<layout_check::Point>{{0, 0}, {w, 0}, {w, h}, {0, h}}) {
                    const layout_check::Point at = layout_check::apply_pose(pose, q);
                    EXPECT_GE(at.y, (at.x - c.from_x) * slope - 1.0)
                        << "row " << row << " at " << p.x << ", " << p.y << " lies on the item";
                }
            }
    }
}

} // namespace
