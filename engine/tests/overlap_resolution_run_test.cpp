// Overlap resolution through the operation table: a draft of a test job handed back as presets,
// some rows moved by hand and left unpositioned (fixed 0), then slot 69 or 70. A row answered
// legal passes the independent layout check where the engine put it; the rows that were not
// moved stay where they were. Last, the edge samples of pieces whose offset outlines may meet
// edge to edge.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "overlap_run_support.h"

namespace
{

using namespace overlap_run;

class OverlapResolutionRun : public ::testing::Test
{
  protected:
    static Drafted *drafted;
    static void SetUpTestSuite()
    {
        drafted = new Drafted;
        drafted->load("testdata/rectangles_60.xml");
    }
    static void TearDownTestSuite()
    {
        delete drafted;
        drafted = nullptr;
    }
};
Drafted *OverlapResolutionRun::drafted = nullptr;

// A row moved onto a neighbour and left to the engine: the nearest legal place within 300 mm,
// fixed and legal; with radius 0 nothing but its own place counts, so it stays and is flagged.
TEST_F(OverlapResolutionRun, RowMovedOntoANeighbourFindsTheNearestLegalPlace)
{
    ASSERT_FALSE(HasFatalFailure());
    Drafted &d = *drafted;
    const qrv_interface_t *qrv = d.qrv;
    for (int32_t row : {3, 17, 42}) {
        SCOPED_TRACE("row " + std::to_string(row));
        const Placement &onto = d.draft.rows[(size_t)nearest_row(d.draft, row)][0];
        const Placement moved = moved_to(d.draft.rows[(size_t)row][0], onto.x + 1000, onto.y);
        ASSERT_NO_FATAL_FAILURE(d.preset({{row, moved}}));
        ASSERT_FALSE(d.check(d.rows(), {row}).empty()) << "the moved row overlaps nothing";
        ASSERT_EQ(qrv->check_layout_overlaps(0, 0, 300000, 0, 0, 0, 0), QRV_OK);
        std::vector<Placement> now = d.rows();
        EXPECT_EQ(now[(size_t)row].fixed, 1);
        EXPECT_EQ(now[(size_t)row].unmarked, 1);
        EXPECT_LE(distance(now[(size_t)row], moved), 300000.0);
        EXPECT_EQ(d.check(now, {row}), "");
        for (int32_t r = 0; r < (int32_t)now.size(); r++) {
            if (r != row) {
                EXPECT_TRUE(now[(size_t)r] == d.draft.rows[(size_t)r][0]) << "row " << r;
            }
        }

        ASSERT_NO_FATAL_FAILURE(d.preset({{row, moved}}));
        ASSERT_EQ(qrv->check_layout_overlaps(0, 0, 0, 0, 0, 0, 0), QRV_OK);
        now = d.rows();
        EXPECT_EQ(now[(size_t)row].fixed, 1);
        EXPECT_EQ(now[(size_t)row].unmarked, 0);
        EXPECT_EQ(now[(size_t)row].x, moved.x);
        EXPECT_EQ(now[(size_t)row].y, moved.y);
    }
}

// In place: an untouched row stays and is legal; of two rows, one legal where it stands and one
// moved onto a neighbour, neither moves (several groups are only tested) and only the second is
// flagged.
TEST_F(OverlapResolutionRun, InPlaceChecksTestWithoutMoving)
{
    ASSERT_FALSE(HasFatalFailure());
    Drafted &d = *drafted;
    const qrv_interface_t *qrv = d.qrv;
    const Placement &own = d.draft.rows[10][0];
    ASSERT_NO_FATAL_FAILURE(d.preset({{10, moved_to(own, own.x, own.y)}}));
    ASSERT_EQ(qrv->check_layout_overlaps(1, 0, 300000, 0, 0, 0, 0), QRV_OK);
    std::vector<Placement> now = d.rows();
    EXPECT_EQ(now[10].x, own.x);
    EXPECT_EQ(now[10].y, own.y);
    EXPECT_EQ(now[10].fixed, 1);
    EXPECT_EQ(now[10].unmarked, 1);

    const Placement &onto = d.draft.rows[(size_t)nearest_row(d.draft, 20)][0];
    const Placement overlapping = moved_to(d.draft.rows[20][0], onto.x + 1000, onto.y);
    ASSERT_NO_FATAL_FAILURE(d.preset({{10, moved_to(own, own.x, own.y)}, {20, overlapping}}));
    ASSERT_EQ(qrv->check_layout_overlaps(0, 0, 300000, 0, 0, 0, 0), QRV_OK);
    now = d.rows();
    EXPECT_EQ(now[10].x, own.x);
    EXPECT_EQ(now[10].y, own.y);
    EXPECT_EQ(now[10].unmarked, 1);
    EXPECT_EQ(now[20].x, overlapping.x);
    EXPECT_EQ(now[20].y, overlapping.y);
    EXPECT_EQ(now[20].unmarked, 0);
    EXPECT_EQ(now[20].fixed, 1);
}

// Two moved rows that overlap only each other, tested in place: the first counts as placed when
// the second is tested, so they are not both legal.
TEST_F(OverlapResolutionRun, InPlaceRowsOverlappingOnlyEachOtherAreNotBothLegal)
{
    ASSERT_FALSE(HasFatalFailure());
    Drafted &d = *drafted;
    /* both beyond the end of the layout, clear of every placed piece, one onto the other */
    const int32_t x = d.draft.length + 400000;
    const Placement a = moved_to(d.draft.rows[5][0], x, 100000);
    const Placement b = moved_to(d.draft.rows[6][0], x + 1000, 100000);
    ASSERT_NO_FATAL_FAILURE(d.preset({{5, a}}));
    ASSERT_EQ(d.check(d.rows(), {5}), "");
    ASSERT_NO_FATAL_FAILURE(d.preset({{5, a}, {6, b}}));
    ASSERT_FALSE(d.check(d.rows(), {5, 6}).empty());
    ASSERT_EQ(d.qrv->check_layout_overlaps(1, 0, 0, 0, 0, 0, 0), QRV_OK);
    const std::vector<Placement> now = d.rows();
    EXPECT_EQ(now[5].unmarked, 1);
    EXPECT_EQ(now[6].unmarked, 0);
    EXPECT_EQ(now[6].x, b.x);
}

// Block mode: three rows pushed by one offset into their neighbours move back together, by one
// common offset, to a legal place.
TEST_F(OverlapResolutionRun, BlockModeMovesTheRowsByOneOffset)
{
    ASSERT_FALSE(HasFatalFailure());
    Drafted &d = *drafted;
    const std::vector<int32_t> rows = {30, 31, 32};
    std::vector<std::pair<int32_t, Placement>> moved;
    for (int32_t r : rows) {
        const Placement &p = d.draft.rows[(size_t)r][0];
        moved.push_back({r, moved_to(p, p.x + 15000, p.y + 7000)});
    }
    ASSERT_NO_FATAL_FAILURE(d.preset(moved));
    ASSERT_FALSE(d.check(d.rows(), rows).empty()) << "the pushed rows overlap nothing";
    ASSERT_EQ(d.qrv->check_layout_overlaps(0, 0, 300000, 0, 0, 1, 0), QRV_OK);
    const std::vector<Placement> now = d.rows();
    const int32_t ox = now[30].x - moved[0].second.x, oy = now[30].y - moved[0].second.y;
    for (size_t i = 0; i < rows.size(); i++) {
        const Placement &p = now[(size_t)rows[i]];
        EXPECT_EQ(p.x - moved[i].second.x, ox) << "row " << rows[i];
        EXPECT_EQ(p.y - moved[i].second.y, oy) << "row " << rows[i];
        EXPECT_EQ(p.fixed, 1);
        EXPECT_EQ(p.unmarked, 1);
    }
    EXPECT_NE(ox * (int64_t)ox + oy * (int64_t)oy, 0);
    EXPECT_EQ(d.check(now, rows), "");
}

// Block members that overlap each other stay illegal wherever the block goes; members clear of
// each other and of the layout are legal where they stand.
TEST_F(OverlapResolutionRun, BlockMembersOverlappingEachOtherStayIllegal)
{
    ASSERT_FALSE(HasFatalFailure());
    Drafted &d = *drafted;
    const int32_t x = d.draft.length + 400000;
    const Placement a = moved_to(d.draft.rows[5][0], x, 100000);
    for (const int32_t apart : {1000, 600000}) {
        const Placement b = moved_to(d.draft.rows[6][0], x + apart, 100000);
        ASSERT_NO_FATAL_FAILURE(d.preset({{5, a}, {6, b}}));
        ASSERT_EQ(d.qrv->check_layout_overlaps(1, 0, 0, 0, 0, 1, 0), QRV_OK);
        const std::vector<Placement> now = d.rows();
        const int32_t legal = apart == 1000 ? 0 : 1;
        EXPECT_EQ(now[5].unmarked, legal) << apart;
        EXPECT_EQ(now[6].unmarked, legal) << apart;
        EXPECT_EQ(now[5].x, a.x);
        EXPECT_EQ(now[6].x, b.x);
    }
}

// Block members near the two ends of the positions a layout takes (1.5e9 either way) lie
// further apart than a 32-bit offset reaches: in place, by the nearest search and by the
// directed one, they keep their places (no legal place outside the marker lies within reach).
TEST_F(OverlapResolutionRun, BlockMembersAtTheRangeEndsKeepTheirPlaces)
{
    ASSERT_FALSE(HasFatalFailure());
    Drafted &d = *drafted;
    const Placement a = moved_to(d.draft.rows[5][0], -1400000000, 100000);
    const Placement b = moved_to(d.draft.rows[6][0], 1400000000, 100000);
    const struct {
        const char *name;
        int32_t in_place;
        int32_t radius;
        int32_t direction;
    } cases[] = {{"in place", 1, 0, 0}, {"nearest", 0, 300000, 0}, {"directed", 0, 0, -500000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(d.preset({{5, a}, {6, b}}));
        if (c.direction != 0)
            ASSERT_EQ(d.qrv->check_layout_overlaps_ex(c.direction, 0, 0, 0, 0, 0, 1, 0), QRV_OK);
        else
            ASSERT_EQ(d.qrv->check_layout_overlaps(c.in_place, 0, c.radius, 0, 0, 1, 0), QRV_OK);
        const std::vector<Placement> now = d.rows();
        for (const int32_t row : {5, 6}) {
            const Placement &was = row == 5 ? a : b;
            EXPECT_EQ(now[(size_t)row].fixed, 1) << row;
            EXPECT_EQ(now[(size_t)row].x, was.x) << row;
            EXPECT_EQ(now[(size_t)row].y, was.y) << row;
        }
    }
}

// A block is answered as one composite piece made of its members at their offsets (the frame's
// hole a hole of the composite, the bays between members open): legal where the composite is
// clear of every other piece and of the marker's edges, and moved only as a whole to a place
// where it is. The reference is the layout check of the members against the rest, on the frame
// with its hole and the small pieces in and around it, blocks of two and three moved by seeded
// offsets (none, nudges, and slides into the hole's pieces and out past the frame), and the whole
// frame with every piece in its hole, which is clear wherever it stays on the marker. A case that
// the check answers differently 30 units either side of the gap lies on the gap's rounding and
// is passed over.
TEST(OverlapResolutionBlocks, ABlockAnswersAsItsCompositePiece)
{
    Drafted d;
    ASSERT_NO_FATAL_FAILURE(d.load("testdata/holed_frame_10.xml"));
    const std::vector<std::vector<int32_t>> blocks = {
        {0, 1}, {1, 2}, {0, 3, 4}, {2, 5, 6}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}};
    std::mt19937 random(117);
    std::uniform_int_distribution<int32_t> nudge(-6000, 6000), slide(-40000, 40000);
    /* the whole frame has room to the right and below, a little to the left and above */
    std::uniform_int_distribution<int32_t> room_x(-4000, 40000), room_y(-40000, 4000);
    int32_t compared = 0, legal = 0;
    for (const std::vector<int32_t> &rows : blocks) {
        for (int trial = 0; trial < 8; trial++) {
            const bool whole = rows.size() == d.draft.rows.size();
            auto &by_x = whole ? room_x : trial < 4 ? nudge : slide;
            auto &by_y = whole ? room_y : trial < 4 ? nudge : slide;
            const int32_t ox = trial == 0 ? 0 : by_x(random), oy = trial == 0 ? 0 : by_y(random);
            SCOPED_TRACE(::testing::Message() << "block of " << rows.size() << " from row "
                                              << rows[0] << " moved by " << ox << ", " << oy);
            std::vector<std::pair<int32_t, Placement>> moved;
            for (int32_t r : rows) {
                const Placement &p = d.draft.rows[(size_t)r][0];
                moved.push_back({r, moved_to(p, p.x + ox, p.y + oy)});
            }
            ASSERT_NO_FATAL_FAILURE(d.preset(moved));
            const std::vector<Placement> start = d.rows();
            const bool clear = d.check(start, rows, kConvertedOverlap + 30).empty();
            if (clear != d.check(start, rows, kConvertedOverlap - 30).empty())
                continue;
            compared++;
            legal += clear;
            ASSERT_EQ(d.qrv->check_layout_overlaps(1, 0, 0, 0, 0, 1, 0), QRV_OK);
            std::vector<Placement> now = d.rows();
            for (size_t i = 0; i < rows.size(); i++) {
                const Placement &p = now[(size_t)rows[i]];
                EXPECT_EQ(p.unmarked, clear ? 1 : 0) << "in place, row " << rows[i];
                EXPECT_EQ(p.x, moved[i].second.x);
                EXPECT_EQ(p.y, moved[i].second.y);
            }

            ASSERT_NO_FATAL_FAILURE(d.preset(moved));
            ASSERT_EQ(d.qrv->check_layout_overlaps(0, 0, 300000, 0, 0, 1, 0), QRV_OK);
            now = d.rows();
            const int32_t dx = now[(size_t)rows[0]].x - moved[0].second.x,
                          dy = now[(size_t)rows[0]].y - moved[0].second.y;
            for (size_t i = 0; i < rows.size(); i++) {
                const Placement &p = now[(size_t)rows[i]];
                EXPECT_EQ(p.x - moved[i].second.x, dx) << "row " << rows[i];
                EXPECT_EQ(p.y - moved[i].second.y, dy) << "row " << rows[i];
            }
            if (clear) {
                EXPECT_EQ(dx, 0);
                EXPECT_EQ(dy, 0);
            }
            if (now[(size_t)rows[0]].unmarked == 1) {
                EXPECT_EQ(d.check(now, rows), "") << "moved to " << dx << ", " << dy;
            }
        }
    }
    EXPECT_GE(compared, 32);
    EXPECT_GT(legal, (int32_t)blocks.size()) << "no moved block was clear";
    EXPECT_LT(legal, compared);
}

// A zero direction has nothing to slide along: the search goes straight to the in-place test
// and, with a radius, the nearest search.
TEST_F(OverlapResolutionRun, DirectedSearchWithoutADirectionFallsBackToTheNearestSearch)
{
    ASSERT_FALSE(HasFatalFailure());
    Drafted &d = *drafted;
    const int32_t row = 17;
    const Placement &onto = d.draft.rows[(size_t)nearest_row(d.draft, row)][0];
    const Placement moved = moved_to(d.draft.rows[(size_t)row][0], onto.x + 1000, onto.y);
    ASSERT_NO_FATAL_FAILURE(d.preset({{row, moved}}));
    ASSERT_EQ(d.qrv->check_layout_overlaps_ex(0, 0, 0, 0, 300000, 0, 0, 0), QRV_OK);
    const std::vector<Placement> now = d.rows();
    EXPECT_EQ(now[(size_t)row].unmarked, 1);
    EXPECT_LE(distance(now[(size_t)row], moved), 300000.0);
    EXPECT_EQ(d.check(now, {row}), "");
}

// The directed search: a row pushed right into its neighbour slides left, along the caller's
// direction, to the first legal place on the way.
TEST_F(OverlapResolutionRun, DirectedSearchSlidesARowPushedRightBackLeft)
{
    ASSERT_FALSE(HasFatalFailure());
    Drafted &d = *drafted;
    int tried = 0;
    for (int32_t row = 0; row < (int32_t)d.draft.rows.size() && tried < 3; row++) {
        const Placement &p = d.draft.rows[(size_t)row][0];
        const Placement pushed = moved_to(p, p.x + 20000, p.y);
        ASSERT_NO_FATAL_FAILURE(d.preset({{row, pushed}}));
        if (d.check(d.rows(), {row}).empty())
            continue; /* nothing on its right */
        tried++;
        SCOPED_TRACE("row " + std::to_string(row));
        ASSERT_EQ(d.qrv->check_layout_overlaps_ex(-500000, 0, 0, 0, 0, 0, 0, 0), QRV_OK);
        const std::vector<Placement> now = d.rows();
        EXPECT_LT(now[(size_t)row].x, pushed.x);
        EXPECT_EQ(now[(size_t)row].y, pushed.y);
        EXPECT_EQ(now[(size_t)row].unmarked, 1);
        EXPECT_EQ(d.check(now, {row}), "");
    }
    EXPECT_EQ(tried, 3);
}

// Two rectangles with offset outlines whose pieces may touch edge to edge (import option b):
// their relation's contact bands hold the positions where the pieces themselves meet.
int32_t import_banded_pair(const qrv_interface_t *qrv, int32_t width, int32_t height)
{
    int32_t rc = qrv->begin_import();
    const int32_t margins[3] = {0, 0, 0};
    if (rc == QRV_OK)
        rc = qrv->reserve_stencils(2);
    for (int i = 0; i < 2 && rc == QRV_OK; i++) {
        const double w = width, h = height;
        const double outline[] = {0, 0, w, 0, w, h, 0, h};
        int32_t shape = -1;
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
            rc = qrv->add_instance_shape_geometric_construction(shape, 0, 0, 0.0, 0, 0, 0, 0, 500,
                                                                1.0, 1.0, 0.0, 0.0, -1);
        int32_t rotation = -1;
        if (rc == QRV_OK)
            rc = qrv->add_rotation_group(0, 1, &rotation);
        if (rc == QRV_OK)
            rc = qrv->set_instance_groups(&rotation, 1);
    }
    if (rc == QRV_OK)
        rc = qrv->set_main_fabric(300000);
    if (rc == QRV_OK)
        rc = qrv->set_import_options(0, 1, 0);
    if (rc == QRV_OK)
        rc = qrv->end_import();
    for (int32_t row = 0; row < 2 && rc == QRV_OK; row++)
        rc = qrv->set_result_stencil_free(row);
    return rc;
}

// A piece pushed 1 mm into another, far from the marker's edges, has no contact candidate: the
// edge samples find its place. The bands are sampled first, so it comes back flush against the
// other piece, 1 mm away, rather than to where their offset outlines touch, 2 mm away. Samples
// lie 2 mm apart along a band and the first free one within 2 mm is taken, so the piece may
// also slide along the edge, but by less than 2 mm. The relations are those of a short timed
// search, which derives their bands.
TEST(OverlapResolutionBands, EdgeSamplesTakeTheBandsFirst)
{
    const int32_t w = 40000, h = 30000;
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    const qrv_interface_t *qrv = engine.qrv;
    ASSERT_EQ(import_banded_pair(qrv, w, h), QRV_OK);
    /* the search, not the draft, lets the relations derive their bands */
    g_record.clear();
    ASSERT_EQ(qrv->set_thread_count(1), QRV_OK);
    ASSERT_EQ(qrv->start_nesting_timed(2, 0.5), QRV_OK);
    ASSERT_TRUE(g_record.wait_for(8));
    const int32_t x = 100000, y = 100000;
    for (const int32_t dy : {0, 7000, -12000}) {
        SCOPED_TRACE("dy " + std::to_string(dy));
        ASSERT_EQ(preset_row(qrv, 0, x, y), QRV_OK);
        const Placement moved = moved_to(Placement(), x + w - 1000, y + dy);
        ASSERT_EQ(qrv->set_result_stencil_instance(1, 0), QRV_OK);
        ASSERT_EQ(qrv->set_result_placement(1, 0, 1, 0, moved.x, moved.y, 0, 0, 0, 0, 0, 1),
                  QRV_OK);
        ASSERT_EQ(qrv->check_layout_overlaps(0, 0, 20000, 1, 0, 0, 0), QRV_OK);
        Placement p;
        ASSERT_EQ(qrv->get_result_placement(nullptr, 1, 0, &p.placed, &p.fixed, &p.x, &p.y,
                                            &p.angle, &p.extra_angle, &p.flip_a, &p.flip_b,
                                            &p.pinned, &p.unmarked),
                  QRV_OK);
        EXPECT_EQ(p.fixed, 1);
        EXPECT_EQ(p.unmarked, 1);
        EXPECT_NEAR(p.x, x + w, 2);
        EXPECT_LE(distance(p, moved), 2000.0);
    }
}

} // namespace
