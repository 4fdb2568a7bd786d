// The reference point of a piece tied to fabric lines names a point of its material: every
// orientation entry built for the piece, turned or mirrored, carries it to the same corner of
// the outline.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "model.h"
#include "stencil_builder.h"
#include "stencil_set.h"

namespace
{

class ReferencePointOrientation : public EngineImportTest
{
};

// The one reflex corner of a simple polygon without repeated or collinear points.
bool reflex_corner(const polygon_t &p, double *x, double *y)
{
    double area = 0;
    for (int32_t i = 0; i < p.count; i++) {
        const point_t &a = p.points[i], &b = p.points[(i + 1) % p.count];
        area += (double)a.x * b.y - (double)b.x * a.y;
    }
    int found = 0;
    for (int32_t i = 0; i < p.count; i++) {
        const point_t &a = p.points[(i + p.count - 1) % p.count], &b = p.points[i],
                      &c = p.points[(i + 1) % p.count];
        const double turn = (double)(b.x - a.x) * (c.y - b.y) - (double)(b.y - a.y) * (c.x - b.x);
        if (turn * area < 0) {
            *x = b.x;
            *y = b.y;
            found++;
        }
    }
    return found == 1;
}

TEST_F(ReferencePointOrientation, EveryTurnAndMirrorKeepsThePointOnItsCorner)
{
    ASSERT_EQ(set_main_fabric(1000000), QRV_OK);
    // A line across the fabric every 10 cm, and a piece held on it.
    const int32_t zero[1] = {0};
    int32_t point = -1, fabric = -1, matching = -1;
    ASSERT_EQ(add_geometric_shape_int_arrays(zero, zero, 1, 2, &point), QRV_OK);
    ASSERT_EQ(begin_fabric_import(3, 1, &fabric), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(point, 0, 0, 0, 100000), QRV_OK);
    ASSERT_EQ(add_matching_group(0, fabric, &matching), QRV_OK);

    // An L away from the origin; its reflex corner lies (2000, 2000) from its box corner, and the
    // reference point names it in the outline's own coordinates.
    const int32_t x0 = 30000, y0 = 50000;
    const std::vector<int32_t> ell = {x0,        y0,        x0 + 6000, y0,        x0 + 6000,
                                      y0 + 2000, x0 + 2000, y0 + 2000, x0 + 2000, y0 + 8000,
                                      x0,        y0 + 8000};
    int32_t shape = -1, rotation = -1, first = -1, second = -1;
    ASSERT_EQ(add_geometric_shape_int_points(ell.data(), 6, 0, &shape), QRV_OK);
    ASSERT_EQ(add_rotation_group(0, 3, &rotation), QRV_OK); // eighth turns
    ASSERT_EQ(add_first_flip_group(0, 1, &first), QRV_OK);
    ASSERT_EQ(add_second_flip_group(0, 1, &second), QRV_OK);
    ASSERT_EQ(reserve_stencils(1), QRV_OK);
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
    ASSERT_EQ(set_instance_shape_offset(x0 + 2000, y0 + 2000), QRV_OK);
    ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0,
                                                        -1),
              QRV_OK);
    const int32_t groups[4] = {rotation, first, second, matching};
    ASSERT_EQ(set_instance_groups(groups, 4), QRV_OK);
    ASSERT_EQ(end_import(), QRV_OK);

    const model_t *model = engine_context.model;
    const instance_shape_t &piece = engine_context.stencil_set->stencils[0].instances[0].shapes[0];
    // Eight turns, each as it is or mirrored.
    ASSERT_GE(piece.entry_count, 16);
    for (int32_t e = 0; e < piece.entry_count; e++) {
        const orientation_entry_t &entry = piece.entries[e];
        SCOPED_TRACE(testing::Message() << "key " << entry.key);
        ASSERT_GE(entry.construction_count, 1);
        const int32_t c = entry.constructions[0].contour;
        ASSERT_TRUE(c >= 0 && c < model->contour_count);
        const polygon_t &outline = model->contours[c].outline;
        double x = 0, y = 0;
        ASSERT_TRUE(reflex_corner(outline, &x, &y));
        // Turns by eighths round the corner to the micrometre.
        EXPECT_NEAR(outline.min_x + entry.offsets[0].x, x, 2.0);
        EXPECT_NEAR(outline.min_y + entry.offsets[0].y, y, 2.0);
    }
}

} // namespace
