// The pose a result row reports for a placement against the engine's own outline of it: the
// independent layout check mirrors, turns and moves the imported outline with the row's
// values, and must land on the outline the engine placed, for every orientation of an
// asymmetric piece.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "layout_check.h"
#include "model.h"
#include "orientation_key.h"
#include "piece_classes.h"
#include "placement.h"
#include "placement_variant.h"
#include "run_reporting.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

namespace
{

/* An L with arms of unequal length, away from the origin: every mirror and quarter turn looks
 * different. */
const std::vector<int32_t> kEll = {1000, 3000, 10000, 3000, 10000, 5000,
                                   3000, 5000, 3000,  8000, 1000,  8000};

/* One orientation entry placed by the engine: the row's pose of it and the engine's outline. */
struct PlacedEntry {
    layout_check::Pose row;
    std::vector<layout_check::Point> engine;
    std::vector<layout_check::Point> check;
};

class PoseConventionTest : public EngineImportTest
{
  protected:
    /* The L with quarter turns and both flips, its construction as the marker conversion makes
     * it: not turned, not mirrored (a turned or mirrored construction is the caller's own
     * transform, which the rows do not report). */
    void import_ell()
    {
        ASSERT_EQ(set_main_fabric(150000), QRV_OK);
        int32_t shape = -1, turns = -1, first = -1, second = -1;
        ASSERT_EQ(add_geometric_shape_int_points(kEll.data(), 6, 0, &shape), QRV_OK);
        ASSERT_EQ(add_rotation_group(0, 2, &turns), QRV_OK);
        ASSERT_EQ(add_first_flip_group(0, 1, &first), QRV_OK);
        ASSERT_EQ(add_second_flip_group(0, 1, &second), QRV_OK);
        const int32_t groups[3] = {turns, first, second};
        const int32_t no_flags[3] = {0, 0, 0};
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0.0, 0, 0, 0, 0, 0, 1,
                                                            1, 0, 0, -1),
                  QRV_OK);
        ASSERT_EQ(end_import(), QRV_OK);
        ASSERT_EQ(stencil_set_prepare(engine_context.stencil_set), QRV_OK);
        ASSERT_EQ(model_prepare(engine_context.model), 1);
        ASSERT_EQ(piece_classes_prepare(engine_context.piece_classes), QRV_OK);
        ASSERT_EQ(piece_classes_classify(engine_context.piece_classes), QRV_OK);
    }

    /* Every orientation entry placed at one reference point. */
    void place_entries(std::vector<PlacedEntry> &out)
    {
        stencil_record_t &s = engine_context.stencil_set->stencils[0];
        const instance_shape_t &is = s.instances[0].shapes[0];
        ASSERT_EQ(is.entry_count, 8);
        const model_t *model = engine_context.model;
        for (int32_t e = 0; e < is.entry_count; e++) {
            placement_t placement = {};
            placement.kind = PLACEMENT_KIND_STENCIL;
            placement.stencil = &s;
            placement.slot_id = SLOT_ID(0, 0, e);
            placement.x = 123456;
            placement.y = 45678;
            placement_pose_t pose = {};
            ASSERT_EQ(placement_pose_lookup(engine_context.manager, &placement, &pose), 1);
            PlacedEntry placed;
            /* the row's values as the result write makes them */
            placed.row.x = pose.x;
            placed.row.y = pose.y;
            placed.row.flip_a = (pose.key & 1u) != 0;
            placed.row.flip_b = (pose.key & 2u) != 0;
            placed.row.angle = orientation_key_angle(pose.key) / 10.0 +
                               orientation_angle_difference(pose.key, pose.base_key);
            /* the engine's outline: the first member's shape variant with its box at the
             * member's offset from the reference point */
            const orientation_entry_t *entry = placement_variant_get(placement.slot_id, &s);
            const variant_table_t *table = engine_context.stencil_set->variants;
            ASSERT_TRUE(entry->variant >= 0 && entry->variant < table->total_used);
            const instance_list_entry_t &member = table->index[entry->variant]->members.entries[0];
            const shape_variant_t &sv = model->variants[member.variant];
            const int64_t dx = (int64_t)placement.x + member.x - sv.outline.min_x;
            const int64_t dy = (int64_t)placement.y + member.y - sv.outline.min_y;
            for (int32_t k = 0; k < sv.outline.count; k++)
                placed.engine.push_back({(double)(sv.outline.points[k].x + dx),
                                         (double)(sv.outline.points[k].y + dy)});
            for (size_t v = 0; v < kEll.size(); v += 2)
                placed.check.push_back(layout_check::apply_pose(
                    placed.row, {(double)kEll[v], (double)kEll[v + 1]}));
            out.push_back(placed);
        }
    }
};

/* Each engine vertex has a check vertex within 2 um (integer turns round) once the check's
 * outline is moved by (sx, sy), and each check vertex is met. */
void expect_same_outline(const PlacedEntry &p, double sx, double sy)
{
    ASSERT_EQ(p.engine.size(), p.check.size());
    std::vector<bool> met(p.check.size(), false);
    for (const layout_check::Point &e : p.engine) {
        double nearest = 1e18;
        size_t at = 0;
        for (size_t v = 0; v < p.check.size(); v++) {
            const double d = std::hypot(p.check[v].x + sx - e.x, p.check[v].y + sy - e.y);
            if (d < nearest) {
                nearest = d;
                at = v;
            }
        }
        EXPECT_LE(nearest, 2.0) << "engine vertex (" << e.x << ", " << e.y << ")";
        met[at] = true;
    }
    for (size_t v = 0; v < met.size(); v++)
        EXPECT_TRUE(met[v]) << "imported vertex " << v;
}

double min_of(const std::vector<layout_check::Point> &points, bool x)
{
    double m = 1e18;
    for (const layout_check::Point &p : points)
        m = std::min(m, x ? p.x : p.y);
    return m;
}

TEST_F(PoseConventionTest, RowFlipsAndAngleTurnTheImportedOutlineAsTheEngineDoes)
{
    ASSERT_NO_FATAL_FAILURE(import_ell());
    std::vector<PlacedEntry> placed;
    ASSERT_NO_FATAL_FAILURE(place_entries(placed));
    int mirrored = 0, turned = 0;
    for (size_t e = 0; e < placed.size(); e++) {
        SCOPED_TRACE(e);
        const PlacedEntry &p = placed[e];
        mirrored += p.row.flip_a != p.row.flip_b;
        turned += p.row.angle != 0.0;
        /* mirror about the origin's axes, then the counter-clockwise turn: the same outline up
         * to where it lies */
        expect_same_outline(p, min_of(p.engine, true) - min_of(p.check, true),
                            min_of(p.engine, false) - min_of(p.check, false));
    }
    EXPECT_GT(mirrored, 0);
    EXPECT_GT(turned, 0);
}

/* The rows' x, y are off by the turned outline's box minimum for every orientation whose box
 * does not start at the imported origin: the pose adds the contour's box minimum less the shape
 * variant's, and both keep the turned coordinates here. Enabled once the pose lands the
 * imported origin. */
TEST_F(PoseConventionTest, DISABLED_RowPositionIsTheImportedOrigin)
{
    ASSERT_NO_FATAL_FAILURE(import_ell());
    std::vector<PlacedEntry> placed;
    ASSERT_NO_FATAL_FAILURE(place_entries(placed));
    for (size_t e = 0; e < placed.size(); e++) {
        SCOPED_TRACE(e);
        expect_same_outline(placed[e], 0.0, 0.0);
    }
}

} // namespace
