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

// A square fixed item (type 0) from lo to hi on both axes, and `count` unturned w x h rectangles
// with a gap of 500, on a marker 300,000 wide. QRV_OK or the first refusal.
int32_t import_item_and_pieces(const qrv_interface_t *qrv, double lo, double hi, int count,
                               double w, double h)
{
    int32_t rc = QRV_OK;
    auto call = [&rc](int32_t code) {
        if (rc == QRV_OK)
            rc = code;
    };
    call(qrv->begin_import());
    const std::vector<double> square = {lo, lo, lo, hi, hi, hi, hi, lo};
    const std::vector<double> piece = {0, 0, 0, h, w, h, w, 0};
    int32_t item = -1, shape = -1, fabric = -1;
    call(qrv->add_geometric_shape_double_points(square.data(), 4, 0, &item));
    call(qrv->begin_fabric_import(0, 1, &fabric));
    call(qrv->add_fabric_geometric_construction_simple(item, 0, 0, 0, 0));
    call(qrv->add_geometric_shape_double_points(piece.data(), 4, 0, &shape));
    for (int i = 0; i < count; i++) {
        call(qrv->begin_stencil_import(1));
        call(qrv->begin_instance_import(1, 0.0f, 0.0f));
        call(qrv->begin_instance_shape_import(1, kUnflaggedAxes, kUnflaggedAxes, 0.0, 0, 0));
        call(qrv->set_instance_shape_offset(0, 0));
        call(qrv->add_instance_shape_geometric_construction(shape, 0, 0, 0.0, 0, 0, 0, 0, 500, 1.0,
                                                            1.0, 0.0, 0.0, -1));
    }
    call(qrv->set_main_fabric(300000));
    call(qrv->end_import());
    for (int32_t row = 0; row < count; row++)
        call(qrv->set_result_stencil_free(row));
    return rc;
}

/* Every placed piece's box, posed as its row says, lies clear of the item's box, and the pieces
 * are laid right after it (the item is not moved either). An item up to 2^31 - 1 wide, one wider
 * than that (whose far side, measured from its near corner, once saturated and came back inside
 * the item, where a piece was laid over it), and one over the whole range, which leaves no
 * room. */
TEST(FixedItemRangeRun, PiecesAreLaidClearOfAWideItem)
{
    const double w = 60000, h = 40000;
    struct Case {
        double lo, hi;
        int placed;
    };
    const Case cases[] = {
        {-1.0e9, 1.0e9, 3}, {-1.1e9, 1.1e9, 3}, {-2147483648.0, 2147483647.0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE("item from " + std::to_string(c.lo) + " to " + std::to_string(c.hi));
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(import_item_and_pieces(engine.qrv, c.lo, c.hi, 3, w, h), QRV_OK);
        std::vector<int> words;
        Result result;
        ASSERT_TRUE(engine.draft(0, 1, words, result));
        EXPECT_EQ(result.placed, c.placed);
        for (size_t row = 0; row < result.rows.size(); row++) {
            for (const Placement &p : result.rows[row]) {
                if (!p.placed)
                    continue;
                double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL;
                const layout_check::Pose pose = {(double)p.x, (double)p.y, p.angle,
                                                 p.flip_a != 0, p.flip_b != 0};
                for (const layout_check::Point &q : std::vector<layout_check::Point>{
                         {0, 0}, {w, 0}, {w, h}, {0, h}}) {
                    const layout_check::Point at = layout_check::apply_pose(pose, q);
                    lo_x = std::min(lo_x, at.x);
                    hi_x = std::max(hi_x, at.x);
                    lo_y = std::min(lo_y, at.y);
                    hi_y = std::max(hi_y, at.y);
                }
                const bool clear = lo_x >= c.hi || hi_x <= c.lo || lo_y >= c.hi || hi_y <= c.lo;
                EXPECT_TRUE(clear) << "row " << row << " at " << p.x << ", " << p.y
                                   << " lies on the item";
                EXPECT_LT(lo_x, c.hi + w) << "row " << row << " lies apart from the item";
            }
        }
    }
}

} // namespace
