// The pose a result row reports for a placement against the engine's own outline of it: the
// independent layout check mirrors, turns and moves the imported outline with the row's
// values, and must land on the outline the engine placed, for every orientation of an
// asymmetric piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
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
            double extra_angle = 0;
            placement_pose_angles(&pose, &placed.row.angle, &extra_angle);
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

/* The row's x, y is where the imported origin lands, so the check's outline needs no move. */
TEST_F(PoseConventionTest, RowPositionIsTheImportedOrigin)
{
    ASSERT_NO_FATAL_FAILURE(import_ell());
    std::vector<PlacedEntry> placed;
    ASSERT_NO_FATAL_FAILURE(place_entries(placed));
    for (size_t e = 0; e < placed.size(); e++) {
        SCOPED_TRACE(e);
        expect_same_outline(placed[e], 0.0, 0.0);
    }
}

/* Distance from q to the closed ring's boundary. */
double outline_distance(const std::vector<layout_check::Point> &ring, layout_check::Point q)
{
    double best = 1e18;
    for (size_t i = 0; i < ring.size(); i++) {
        const layout_check::Point a = ring[i], b = ring[(i + 1) % ring.size()];
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((q.x - a.x) * dx + (q.y - a.y) * dy) / len2 : 0.0;
        t = std::min(1.0, std::max(0.0, t));
        best = std::min(best, std::hypot(a.x + t * dx - q.x, a.y + t * dy - q.y));
    }
    return best;
}

/* A star with random arms around a centre away from the origin: every vertex stands far off the
 * chord of its neighbours, so the import's clean-up keeps them all, and no flip or turn maps it
 * onto itself. */
std::vector<int32_t> random_piece(std::mt19937 &rng)
{
    const int arms = std::uniform_int_distribution<int>(4, 7)(rng);
    std::uniform_int_distribution<int32_t> centre(-60000, 60000), outer(10000, 16000),
        inner(2500, 4500);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    const int32_t cx = centre(rng), cy = centre(rng);
    std::vector<int32_t> points;
    for (int k = 0; k < 2 * arms; k++) {
        const double a = 3.14159265358979323846 * (k + jitter(rng)) / arms;
        const int32_t r = k % 2 == 0 ? outer(rng) : inner(rng);
        points.push_back(cx + (int32_t)std::lround(r * std::cos(a)));
        points.push_back(cy + (int32_t)std::lround(r * std::sin(a)));
    }
    return points;
}

/* Random asymmetric pieces under every rotation rule with both flips, each construction moved
 * by its own offset, some shapes translated copies of another (they share a contour record):
 * every orientation entry's row pose applied to the imported outline covers the outline the
 * engine places, and the row's position reads back to the placement's reference point. */
TEST_F(PoseConventionTest, RowPoseCoversTheEnginesOutlineOnRandomPieces)
{
    const int32_t rules[3][2] = {{0, 2}, {0, 3}, {1, 0}}; // half turns, quarter turns, 30 degrees
    int checked = 0, odd_angles = 0;
    for (uint32_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        TearDown();
        SetUp();
        std::mt19937 rng(seed);
        ASSERT_EQ(set_main_fabric(400000), QRV_OK);
        const int32_t rule = (int32_t)(seed % 3);
        int32_t turns = -1, first = -1, second = -1;
        if (rules[rule][0] == 0)
            ASSERT_EQ(add_rotation_group(0, rules[rule][1], &turns), QRV_OK);
        else
            ASSERT_EQ(add_rotation_step_group(0, 30.0, 360.0, &turns), QRV_OK);
        ASSERT_EQ(add_first_flip_group(0, 1, &first), QRV_OK);
        ASSERT_EQ(add_second_flip_group(0, 1, &second), QRV_OK);
        /* two pieces and a translated copy of the first */
        std::vector<std::vector<int32_t>> outlines = {random_piece(rng), random_piece(rng)};
        outlines.push_back(outlines[0]);
        const int32_t tx = std::uniform_int_distribution<int32_t>(-30000, 30000)(rng);
        const int32_t ty = std::uniform_int_distribution<int32_t>(-30000, 30000)(rng);
        for (size_t v = 0; v < outlines[2].size(); v += 2) {
            outlines[2][v] += tx;
            outlines[2][v + 1] += ty;
        }
        const int32_t groups[3] = {turns, first, second};
        const int32_t no_flags[3] = {0, 0, 0};
        std::vector<std::vector<int32_t>> imported; // each stencil's outline with its offset
        std::vector<int32_t> shapes;
        for (const std::vector<int32_t> &o : outlines) {
            int32_t shape = -1;
            ASSERT_EQ(add_geometric_shape_int_points(o.data(), (int32_t)o.size() / 2, 0, &shape),
                      QRV_OK);
            shapes.push_back(shape);
        }
        for (size_t i = 0; i < outlines.size(); i++) {
            const std::vector<int32_t> &o = outlines[i];
            const int32_t shape = shapes[i];
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            const int32_t ox = std::uniform_int_distribution<int32_t>(-20000, 20000)(rng);
            const int32_t oy = std::uniform_int_distribution<int32_t>(-20000, 20000)(rng);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(shape, ox, oy, 0.0, 0, 0, 0, 0, 0,
                                                                1, 1, 0, 0, -1),
                      QRV_OK);
            std::vector<int32_t> moved = o;
            for (size_t v = 0; v < moved.size(); v += 2) {
                moved[v] += ox;
                moved[v + 1] += oy;
            }
            imported.push_back(moved);
        }
        ASSERT_EQ(end_import(), QRV_OK);
        ASSERT_EQ(stencil_set_prepare(engine_context.stencil_set), QRV_OK);
        ASSERT_EQ(model_prepare(engine_context.model), 1);
        ASSERT_EQ(piece_classes_prepare(engine_context.piece_classes), QRV_OK);
        ASSERT_EQ(piece_classes_classify(engine_context.piece_classes), QRV_OK);

        const model_t *model = engine_context.model;
        const variant_table_t *table = engine_context.stencil_set->variants;
        std::uniform_int_distribution<int32_t> at(-100000, 300000);
        ASSERT_EQ(engine_context.stencil_set->stencil_count, (int32_t)imported.size());
        for (int32_t st = 0; st < (int32_t)imported.size(); st++) {
            stencil_record_t &s = engine_context.stencil_set->stencils[st];
            const instance_shape_t &is = s.instances[0].shapes[0];
            ASSERT_GE(is.entry_count, 4);
            for (int32_t e = 0; e < is.entry_count; e++) {
                SCOPED_TRACE(testing::Message() << "stencil " << st << " entry " << e);
                placement_t placement = {};
                placement.kind = PLACEMENT_KIND_STENCIL;
                placement.stencil = &s;
                placement.slot_id = SLOT_ID(0, 0, e);
                placement.x = at(rng);
                placement.y = at(rng);
                placement_pose_t pose = {};
                ASSERT_EQ(placement_pose_lookup(engine_context.manager, &placement, &pose), 1);
                layout_check::Pose row;
                row.x = pose.x;
                row.y = pose.y;
                row.flip_a = (pose.key & 1u) != 0;
                row.flip_b = (pose.key & 2u) != 0;
                double extra_angle = 0;
                placement_pose_angles(&pose, &row.angle, &extra_angle);
                odd_angles += std::fmod(std::fabs(row.angle), 90.0) != 0.0;

                const orientation_entry_t *entry = placement_variant_get(placement.slot_id, &s);
                const instance_list_entry_t &member =
                    table->index[entry->variant]->members.entries[0];
                const shape_variant_t &sv = model->variants[member.variant];
                const int64_t dx = (int64_t)placement.x + member.x - sv.outline.min_x;
                const int64_t dy = (int64_t)placement.y + member.y - sv.outline.min_y;
                std::vector<layout_check::Point> engine, check;
                for (int32_t k = 0; k < sv.outline.count; k++)
                    engine.push_back({(double)(sv.outline.points[k].x + dx),
                                      (double)(sv.outline.points[k].y + dy)});
                const std::vector<int32_t> &o = imported[(size_t)st];
                for (size_t v = 0; v < o.size(); v += 2)
                    check.push_back(
                        layout_check::apply_pose(row, {(double)o[v], (double)o[v + 1]}));
                /* both boundaries within rounding of each other */
                double worst = 0;
                for (const layout_check::Point &q : engine)
                    worst = std::max(worst, outline_distance(check, q));
                for (const layout_check::Point &q : check)
                    worst = std::max(worst, outline_distance(engine, q));
                EXPECT_LE(worst, 3.0);

                int64_t rx = 0, ry = 0;
                ASSERT_EQ(placement_origin_to_reference(engine_context.manager, entry, pose.x,
                                                        pose.y, &rx, &ry),
                          1);
                EXPECT_EQ(rx, placement.x);
                EXPECT_EQ(ry, placement.y);
                checked++;
            }
        }
    }
    EXPECT_GT(odd_angles, 0);
    EXPECT_GT(checked, 100);
}

} // namespace
