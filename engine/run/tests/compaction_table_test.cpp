// Compaction operations of the table on preset layouts of imported rectangles: the length
// compaction closes a gap, the compaction across the width brings pieces to the near edge, and
// the legalisation pushes a marked piece out of its neighbour; results are read as a caller
// reads them after word 6.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "callback_words.h"
#include "engine_context.h"
#include "operations.h"

namespace
{

CallbackWords table_words;
const void *reported = nullptr; // the live best result of the last word 6

void table_report_word_6(void *best)
{
    reported = best;
    table_words.note(6);
}

struct Piece {
    int32_t w, h, x, y;
    int32_t unmarked;
};

struct Row {
    int32_t x, y;
};

class CompactionTable : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        table_words.clear();
        reported = nullptr;
        engine_library_attach();
        ASSERT_EQ(init_engine(), QRV_OK);
        ASSERT_EQ(set_callbacks(0, 0, 0, 0, 0, 0, (qrv_callback_word_t)table_report_word_6, 0, 0),
                  QRV_OK);
    }
    void TearDown() override
    {
        deinit_engine();
        engine_library_detach();
    }
    // One stencil per rectangle, preset where the caller says.
    static void import_rectangles(int32_t width, const std::vector<Piece> &pieces)
    {
        ASSERT_EQ(begin_import(), QRV_OK);
        ASSERT_EQ(set_main_fabric(width), QRV_OK);
        const int32_t no_flags[3] = {0, 0, 0};
        std::vector<int32_t> ids;
        for (const Piece &p : pieces) {
            const int32_t outline[] = {0, 0, p.w, 0, p.w, p.h, 0, p.h};
            int32_t id;
            ASSERT_EQ(add_geometric_shape_int_points(outline, 4, 0, &id), QRV_OK);
            ids.push_back(id);
        }
        for (int32_t id : ids) {
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                                0, -1),
                      QRV_OK);
        }
        ASSERT_EQ(end_import(), QRV_OK);
        for (size_t i = 0; i < pieces.size(); i++)
            ASSERT_EQ(set_result_placement((int32_t)i, 0, 1, 1, pieces[i].x, pieces[i].y, 0.0, 0.0,
                                           0, 0, 0, pieces[i].unmarked),
                      QRV_OK);
    }
    // The rows as word 6 reported them.
    static std::vector<Row> rows(int32_t count)
    {
        std::vector<Row> out;
        EXPECT_NE(reported, nullptr);
        if (reported == nullptr)
            return std::vector<Row>((size_t)count, Row{0, 0});
        for (int32_t row = 0; row < count; row++) {
            int32_t placed, fixed, x, y, flip_a, flip_b, pinned, unmarked;
            double angle, extra;
            EXPECT_EQ(get_result_placement(reported, row, 0, &placed, &fixed, &x, &y, &angle,
                                           &extra, &flip_a, &flip_b, &pinned, &unmarked),
                      QRV_OK);
            out.push_back({x, y});
        }
        return out;
    }
    static int word_6_count()
    {
        std::vector<int> seen = table_words.seen();
        return (int)std::count(seen.begin(), seen.end(), 6);
    }
};

// The converted jobs' overlap value: what the layout check allows between pieces.
const int32_t kOverlapValue = 40;

TEST_F(CompactionTable, LengthCompactionClosesTheGap)
{
    import_rectangles(100000, {{200000, 100000, 0, 0, 1}, {200000, 100000, 500000, 0, 1}});
    EXPECT_EQ(compact_layout_pass0(), QRV_OK);
    EXPECT_EQ(word_6_count(), 1);
    const std::vector<Row> r = rows(2);
    EXPECT_EQ(r[0].x, 0);
    EXPECT_LE(std::abs(r[1].x + 200000 - 400000), kOverlapValue);
}

TEST_F(CompactionTable, AcrossTheWidthBringsSquaresToTheEdge)
{
    import_rectangles(100000, {{20000, 20000, 0, 30000, 1}, {20000, 20000, 50000, 55000, 1}});
    EXPECT_EQ(compact_layout_pass1(), QRV_OK);
    const std::vector<Row> r = rows(2);
    EXPECT_EQ(r[0].y, 0);
    EXPECT_EQ(r[1].y, 0);
}

TEST_F(CompactionTable, LegalisationPushesTheMarkedPieceOut)
{
    import_rectangles(
        100000,
        {{20000, 20000, 0, 0, 1}, {20000, 20000, 18000, 0, 0}, {20000, 20000, 60000, 0, 1}});
    EXPECT_EQ(compact_layout_timed(0, 0.0, 10), QRV_OK);
    const std::vector<Row> r = rows(3);
    EXPECT_GE(r[1].x - r[0].x, 20000 - kOverlapValue);
    EXPECT_GE(r[2].x - r[1].x, 20000 - kOverlapValue);
}

} // namespace
