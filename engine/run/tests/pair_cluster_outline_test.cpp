// The cluster outline of two placed pieces for a pair shape of their relation: the pieces behind
// the shape are found among the relation's pairings by looking the shapes up, never building one.
#include <gtest/gtest.h>

#include <vector>

#include "geometry_test_support.h"
#include "engine_import_fixture.h"

#include "engine_context.h"
#include "model.h"
#include "operations.h"
#include "pair_caches.h"
#include "pair_clusters.h"
#include "pair_relation.h"
#include "piece_classes.h"
#include "placement.h"
#include "shape_variants.h"
#include "stencil_set.h"

namespace
{

class PairClusterOutlineTest : public EngineImportTest
{
  protected:
    void TearDown() override
    {
        pair_cluster_scratch_free(scratch);
        pair_cluster_scratch_free(reference);
        if (context_ready)
            pair_context_release(&context);
        EngineImportTest::TearDown();
    }
    // A piece of one outline and its holes.
    static void add_piece(const std::vector<std::vector<int32_t>> &contours)
    {
        const int32_t no_flags[3] = {0, 0, 0};
        ASSERT_EQ(begin_stencil_import(1), QRV_OK);
        ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
        ASSERT_EQ(begin_instance_shape_import((int32_t)contours.size(), no_flags, no_flags, 0, 0, 0),
                  QRV_OK);
        for (const std::vector<int32_t> &xy : contours) {
            int32_t shape = -1;
            ASSERT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)xy.size() / 2, 0, &shape),
                      QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                                0, 0, -1),
                      QRV_OK);
        }
    }
    // Two pieces placed with their first slots; the scratch linked as the compaction links its
    // own.
    void prepare(const std::vector<std::vector<int32_t>> &first,
                 const std::vector<std::vector<int32_t>> &second)
    {
        ASSERT_EQ(set_main_fabric(150000), QRV_OK);
        add_piece(first);
        add_piece(second);
        ASSERT_EQ(end_import(), QRV_OK);
        ASSERT_EQ(pair_context_init(&context, engine_context.manager), 1);
        context_ready = true;
        stencil_set_t *set = engine_context.stencil_set;
        for (int i = 0; i < 2; i++) {
            placements[i] = {};
            placements[i].kind = PLACEMENT_KIND_STENCIL;
            placements[i].stencil = &set->stencils[i];
            placements[i].slot_id = set->stencils[i].slots[0];
            const orientation_entry_t *entry =
                placement_variant_get(placements[i].slot_id, &set->stencils[i]);
            ASSERT_NE(entry, nullptr);
            pieces[i] = table()->index[entry->variant];
            shapes[i] = pieces[i]->members.mains[0]->variant;
        }
        scratch = pair_cluster_scratch_create_for(nullptr);
        reference = pair_cluster_scratch_create_for(nullptr);
        ASSERT_TRUE(scratch != nullptr && reference != nullptr);
        pair_cluster_scratch_link(scratch, &context, table());
    }
    static const variant_table_t *table()
    {
        return &engine_context.piece_classes->links.variants;
    }
    static const polygon_t *outline(int32_t shape)
    {
        return &engine_context.model->variants[shape].outline;
    }
    pair_context_t context = {};
    bool context_ready = false;
    placement_t placements[2] = {};
    placement_variant_t *pieces[2] = {};
    int32_t shapes[2] = {-1, -1};
    pair_cluster_scratch_t *scratch = nullptr;
    pair_cluster_scratch_t *reference = nullptr;
};

std::vector<point_t> points_of(const polygon_t &p)
{
    return std::vector<point_t>(p.points, p.points + p.count);
}

// An L and a triangle: their relation is a single pair shape.
TEST_F(PairClusterOutlineTest, PiecesOfThePairingWhoseShapeIsTheTarget)
{
    prepare({{0, 0, 0, 3000, 1000, 3000, 1000, 1000, 2500, 1000, 2500, 0}},
            {{0, 0, 1000, 2000, 2000, 0}});
    piece_pair_cache_t *cache = engine_context.piece_pair_cache;
    // Nothing is cached yet: a target that no pairing has fails and builds nothing.
    ASSERT_EQ(piece_pair_find(cache, shapes[0], shapes[1]), nullptr);
    nfp_shape_t stranger = {};
    EXPECT_EQ(pair_cluster_outline(scratch, &placements[0], &placements[1], &stranger), 0);
    EXPECT_EQ(scratch->result, 0);
    EXPECT_EQ(scratch->cluster.count, 0);
    EXPECT_EQ(piece_pair_find(cache, shapes[0], shapes[1]), nullptr);
    EXPECT_EQ(pair_cluster_index_lists(scratch), 0);
    EXPECT_EQ(pair_shape_regions(&stranger), nullptr);

    pair_relation_t *relation =
        pair_cache_get(&context, engine_context.pair_cache, pieces[0], pieces[1]);
    ASSERT_NE(relation, nullptr);
    ASSERT_EQ(relation->single, 1);
    nfp_shape_t *target = relation->shape;
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(piece_pair_find(cache, shapes[0], shapes[1]), target);

    ASSERT_EQ(pair_cluster_outline(scratch, &placements[0], &placements[1], target), 1);
    EXPECT_EQ(scratch->result, 1);
    EXPECT_EQ(scratch->target, target);
    ASSERT_EQ(pair_cluster_outline_of(reference, outline(shapes[0]), outline(shapes[1])), 1);
    EXPECT_EQ(points_of(scratch->cluster), points_of(reference->cluster));
    // The outline is what the regions of mode 0 follow.
    ASSERT_EQ(pair_cluster_index_lists(scratch), 1);
    EXPECT_NE(pair_shape_regions(target), nullptr);

    // The same shape is not in the relation of the reversed pair, nor for a placement that
    // names no stencil; in mode 1 nothing is built and the target is only set.
    EXPECT_EQ(pair_cluster_outline(scratch, &placements[1], &placements[0], target), 0);
    EXPECT_EQ(scratch->cluster.count, 0);
    placement_t loose = placements[0];
    loose.stencil = nullptr;
    EXPECT_EQ(pair_cluster_outline(scratch, &loose, &placements[1], target), 0);
    scratch->mode = 1;
    EXPECT_EQ(pair_cluster_outline(scratch, &loose, &placements[1], &stranger), 1);
    EXPECT_EQ(scratch->target, &stranger);
    EXPECT_EQ(scratch->cluster.count, 0);
}

// A frame whose hole can hold a square: the relation combines the outlines apart with the
// square inside the hole, whose parts are the pair shapes of the square with the hole's inner
// records. Every cached part finds the two shape variants it was built from (brute force over
// all pairs of shape variants).
TEST_F(PairClusterOutlineTest, EveryCachedPartOfACombinedRelation)
{
    prepare({{0, 0, 0, 10000, 10000, 10000, 10000, 0}, {2000, 2000, 2000, 8000, 8000, 8000, 8000, 2000}},
            {{0, 0, 0, 1500, 1500, 1500, 1500, 0}});
    pair_relation_t *relation =
        pair_cache_get(&context, engine_context.pair_cache, pieces[0], pieces[1]);
    ASSERT_NE(relation, nullptr);
    ASSERT_EQ(relation->single, 0);
    ASSERT_NE(relation->combined, nullptr);
    const model_t *model = engine_context.model;
    int cached = 0;
    for (int32_t k = 0; k < relation->part_count; k++) {
        nfp_shape_t *target = relation->combined->parts[k].shape;
        if (target->outline.point_count <= 0)
            continue; // a box part, the relation's own
        SCOPED_TRACE(testing::Message() << "part " << k);
        cached++;
        int32_t p = -1, q = -1;
        for (int32_t i = 0; i < model->variant_count; i++)
            for (int32_t j = 0; j < model->variant_count; j++)
                if (piece_pair_find(engine_context.piece_pair_cache, i, j) == target) {
                    p = i;
                    q = j;
                }
        ASSERT_GE(p, 0);
        ASSERT_EQ(pair_cluster_outline(scratch, &placements[0], &placements[1], target), 1);
        ASSERT_EQ(pair_cluster_outline_of(reference, outline(p), outline(q)), 1);
        EXPECT_EQ(points_of(scratch->cluster), points_of(reference->cluster));
    }
    EXPECT_GE(cached, 2);
}

} // namespace
