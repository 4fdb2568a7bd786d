// The placement geometry of a run: one record per thread linked to the shared line table, and
// the table built from the lines of a y-pattern fabric as they lie on the fabric.
#include <gtest/gtest.h>

#include <vector>

#include "geometry_test_support.h"
#include "engine_import_fixture.h"

#include "engine_context.h"
#include "model.h"
#include "operations.h"
#include "placement_geometry.h"
#include "polyline_table.h"
#include "shape_variants.h"
#include "stencil_set.h"

namespace
{

struct Line {
    std::vector<int32_t> xy; // the shape's points
    int32_t dx, dy;          // the construction's offset
};

class PlacementGeometryTest : public EngineImportTest
{
  protected:
    void TearDown() override
    {
        placement_geometry_block_release(&block);
        EngineImportTest::TearDown();
    }
    // A fabric of the type with one construction per line, a piece, and the end of import's
    // stencil set and preparation.
    void import(int32_t type, const std::vector<Line> &lines)
    {
        ASSERT_EQ(set_main_fabric(150000), QRV_OK);
        std::vector<int32_t> ids;
        for (const Line &l : lines) {
            int32_t id = -1;
            ASSERT_EQ(add_geometric_shape_int_points(l.xy.data(), (int32_t)l.xy.size() / 2, 1, &id),
                      QRV_OK);
            ids.push_back(id);
        }
        const int32_t box[8] = {0, 0, 100, 0, 100, 100, 0, 100};
        int32_t piece = -1;
        ASSERT_EQ(add_geometric_shape_int_points(box, 4, 0, &piece), QRV_OK);
        int32_t fabric;
        ASSERT_EQ(begin_fabric_import(type, (int32_t)lines.size(), &fabric), QRV_OK);
        for (size_t i = 0; i < lines.size(); i++)
            ASSERT_EQ(add_fabric_geometric_construction_simple(ids[i], lines[i].dx, lines[i].dy, 0,
                                                               type == 3 ? 5000 : 0),
                      QRV_OK);
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(piece, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                            0, -1),
                  QRV_OK);
        ASSERT_EQ(end_import(), QRV_OK);
        ASSERT_EQ(stencil_set_prepare(engine_context.stencil_set), QRV_OK);
        ASSERT_EQ(model_prepare(engine_context.model), 1);
    }
    int init(int32_t threads)
    {
        return placement_geometry_init(&block, threads, engine_context.stencil_set,
                                       engine_context.model);
    }
    std::vector<point_t> row(int32_t k) const
    {
        std::vector<point_t> points;
        const polyline_row_t &r = block.table->rows[k];
        for (int32_t j = 0; j < r.count; j++)
            points.push_back({r.points[j].x, r.points[j].y});
        return points;
    }
    placement_geometry_block_t block = {};
};

// The second and third lines are the first moved, so the model keeps one record for all three;
// the middle one is drawn right to left. Each row must be its own line where it lies, left to
// right, and the rows ordered by y.
TEST_F(PlacementGeometryTest, RecordsShareTheTableOfTheFabricLines)
{
    const std::vector<int32_t> wave = {0, 0, 500, 100, 1000, 0};
    import(4, {{wave, 0, 0}, {{1000, 3000, 500, 3100, 0, 3000}, 0, 0}, {wave, 200, 1000}});
    ASSERT_EQ(init(3), 1);
    ASSERT_EQ(block.count, 3);
    for (int32_t i = 0; i < 3; i++) {
        const placement_geometry_t &r = block.records[i];
        EXPECT_EQ(r.table, block.table);
        EXPECT_EQ(r.stencil_set, engine_context.stencil_set);
        EXPECT_EQ(r.model, engine_context.model);
        EXPECT_EQ(r.nearest_row, -1);
    }
    ASSERT_EQ(block.table->row_count, 3);
    EXPECT_EQ(row(0), (std::vector<point_t>{{0, 0}, {500, 100}, {1000, 0}}));
    EXPECT_EQ(row(1), (std::vector<point_t>{{200, 1000}, {700, 1100}, {1200, 1000}}));
    EXPECT_EQ(row(2), (std::vector<point_t>{{0, 3000}, {500, 3100}, {1000, 3000}}));
    EXPECT_EQ(block.table->min_y, 0);
    EXPECT_EQ(block.table->max_y, 3100);
    // The table answers searches: just above the middle line's peak.
    int32_t k = -1;
    point_t nearest;
    int64_t d2;
    ASSERT_EQ(polyline_table_nearest_point(block.table, {700, 1150}, &k, &nearest, &d2), 1);
    EXPECT_EQ(k, 1);
    EXPECT_EQ(nearest, (point_t{700, 1100}));
    // Set up again for another run: the old records and rows are replaced.
    ASSERT_EQ(init(2), 1);
    EXPECT_EQ(block.count, 2);
    EXPECT_EQ(block.table->row_count, 3);
}

// Lines the searches cannot use leave the table empty; so does a periodic pattern, measured by
// arithmetic instead. The records are made all the same.
TEST_F(PlacementGeometryTest, TablesThatAreNotBuilt)
{
    struct Case {
        const char *what;
        int32_t type;
        std::vector<Line> lines;
    };
    const std::vector<Case> cases = {
        {"periodic", 3, {{{0, 0, 1000, 0}, 0, 0}}},
        {"point counts differ", 4, {{{0, 0, 1000, 0}, 0, 0}, {{0, 900, 400, 950, 1000, 900}, 0, 0}}},
        {"x turns back", 4, {{{0, 0, 600, 50, 400, 100, 1000, 0}, 0, 0}, {{0, 900, 1, 900, 2, 900, 3, 900}, 0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        import(c.type, c.lines);
        ASSERT_EQ(init(2), 1);
        EXPECT_EQ(block.count, 2);
        EXPECT_EQ(block.table->row_count, 0);
        int32_t k;
        point_t nearest;
        int64_t d2;
        EXPECT_EQ(polyline_table_nearest_point(block.table, {10, 10}, &k, &nearest, &d2), 0);
    }
    EXPECT_EQ(init(0), 0);
    EXPECT_EQ(block.count, 0);
}

} // namespace
