// The shape index: its walk against a brute-force look at every record, the search for an equal
// record, and the corners of the slot rule (keys outside the range, shared and empty lists, an
// index with nothing to index).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "model_test_support.h"

namespace
{

std::vector<int32_t> walk(shape_index_t *index, const shape_metrics_t *reference)
{
    std::vector<int32_t> ids;
    if (shape_index_iter_begin(index, reference)) {
        do
            ids.push_back(shape_index_iter_id(index));
        while (shape_index_iter_next(index));
    }
    return ids;
}

// The reference's windows as the walk documents them, decided exactly.
bool inside_windows(const shape_metrics_t &m, const shape_metrics_t &ref, int32_t t)
{
    const int64_t d_low = (int64_t)trunc(ref.diameter) - t;
    const int64_t d_high = (int64_t)llround(ref.diameter) + t;
    const int64_t key = llround(m.diameter);
    const __int128 a_low = (__int128)ref.area * 95 / 100 - 1;
    const __int128 a_high = (__int128)ref.area * 105 / 100 + 1;
    return std::llabs((int64_t)m.width - ref.width) <= t &&
           std::llabs((int64_t)m.height - ref.height) <= t && key >= d_low && key <= d_high &&
           m.area >= a_low && m.area <= a_high;
}

Outline random_open(std::mt19937 &rng, int32_t cx, int32_t cy, int32_t r)
{
    Outline star = random_star_around(rng, cx, cy, r, 6);
    star.resize(4);
    return star;
}

// Records of both roles, with sizes inside and far outside the stencil pieces' range, near
// copies that may or may not be equal, and queries of every kind. For each query the walk must
// cover every record inside its windows, and the search must answer the first equal record of
// the walk, which exists whenever an equal record lies inside the windows.
TEST(ShapeIndex, WalkAndSearchAgreeWithBruteForce)
{
    for (uint32_t seed = 1; seed <= 3; seed++) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> log_size(log(20000.0), log(400000.0));
        std::uniform_int_distribution<int32_t> place(-2000000, 2000000), corners(5, 12);
        std::uniform_int_distribution<int> pick(0, 1 << 20);
        auto size = [&] { return (int32_t)exp(log_size(rng)); };

        ModelImport in;
        std::vector<Outline> bases;
        for (int i = 0; i < 80; i++) {
            bases.push_back(random_star_around(rng, place(rng), place(rng), size(), corners(rng)));
            in.use_in_stencil(in.shape(bases.back()));
        }
        for (int i = 0; i < 40; i++) {
            const Outline &base = bases[pick(rng) % bases.size()];
            Outline copy = i % 2 ? jittered(rng, base, 40) : translated(base, place(rng), 3);
            in.use_in_stencil(in.shape(copy));
            if (i % 4 == 0)
                in.use_in_fabric(in.shape(copy));
        }
        for (int i = 0; i < 10; i++) {
            in.use_in_fabric(in.shape(random_star_around(rng, 0, 0, 300 + 50 * i, 5)));
            in.use_in_fabric(in.shape(random_star_around(rng, 0, 0, 20000000 + 100000 * i, 7)));
            in.use_in_stencil(in.shape(random_open(rng, place(rng), 0, size()), SHAPE_KIND_OPEN));
        }
        ASSERT_EQ(in.build(), QRV_OK);
        model_t *m = in.model;
        ASSERT_NE(m->index.top.kind, CLIB_BUCKET_EMPTY);

        std::vector<std::unique_ptr<LooseContour>> queries;
        for (int32_t j = 0; j < m->contour_count; j++) {
            Outline own(m->contours[j].outline.points,
                        m->contours[j].outline.points + m->contours[j].outline.count);
            queries.emplace_back(new LooseContour(own, m->contours[j].kind, m->contours[j].role));
            if (m->contours[j].kind == SHAPE_KIND_CLOSED) {
                queries.emplace_back(
                    new LooseContour(jittered(rng, own, 7), 0, m->contours[j].role));
                queries.emplace_back(new LooseContour(jittered(rng, own, 25), 0, pick(rng) % 2));
            }
        }
        for (int i = 0; i < 30; i++) {
            queries.emplace_back(
                new LooseContour(random_star_around(rng, 0, 0, size(), 6), 0, i % 2));
            queries.emplace_back(new LooseContour(random_star_around(rng, 0, 0, 200 + i, 5), 0, 1));
            queries.emplace_back(
                new LooseContour(random_star_around(rng, 0, 0, 30000000, 5), 0, 1));
        }

        int32_t d, tc, to;
        model_equality_tolerances(nullptr, &d, &tc, &to);
        const int32_t t = m->index.tolerance;
        int found_count = 0;
        for (size_t q = 0; q < queries.size(); q++) {
            model_contour_t *query = &queries[q]->record;
            const std::vector<int32_t> order = walk(&m->index, &query->measures);
            const std::set<int32_t> visited(order.begin(), order.end());
            ASSERT_EQ(visited.size(), order.size()) << "an id visited twice";
            bool equal_inside = false;
            for (int32_t j = 0; j < m->contour_count; j++) {
                if (!inside_windows(m->contours[j].measures, query->measures, t))
                    continue;
                ASSERT_TRUE(visited.count(j))
                    << "seed " << seed << " query " << q << " record " << j;
                equal_inside =
                    equal_inside || model_contours_equal(&m->contours[j], query, d, tc, to) == 1;
            }
            int32_t first_equal = -1;
            for (int32_t j : order) {
                if (model_contours_equal(&m->contours[j], query, d, tc, to) == 1) {
                    first_equal = j;
                    break;
                }
            }
            const int32_t found = shape_index_find_equal(&m->index, query);
            EXPECT_EQ(found, first_equal) << "seed " << seed << " query " << q;
            if (equal_inside) {
                EXPECT_GE(found, 0) << "seed " << seed << " query " << q;
            }
            found_count += found >= 0;
        }
        // The set must exercise both answers.
        EXPECT_GT(found_count, m->contour_count);
        EXPECT_LT(found_count, (int)queries.size());
    }
}

// An index sized for one stencil piece of 100000 x 50000.
class SmallIndex : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        in.use_in_stencil(in.shape(rectangle(0, 0, 100000, 50000)));
        ASSERT_EQ(in.build(), QRV_OK);
        index = &in.model->index;
        ASSERT_NE(index->top.kind, CLIB_BUCKET_EMPTY);
        piece = in.model->contours[0].measures;
    }
    ModelImport in;
    shape_index_t *index = nullptr;
    shape_metrics_t piece;
};

TEST_F(SmallIndex, EqualMeasuresShareOneListInInsertionOrder)
{
    ASSERT_EQ(shape_index_insert(index, &piece, 5), QRV_OK);
    ASSERT_EQ(shape_index_insert(index, &piece, 3), QRV_OK);
    EXPECT_EQ(walk(index, &piece), (std::vector<int32_t>{0, 5, 3}));
}

TEST_F(SmallIndex, EmptyListIsSkipped)
{
    shape_metrics_t larger = piece;
    larger.area = piece.area * 104 / 100; // another area bucket, still inside the window
    ASSERT_EQ(shape_index_insert(index, &larger, 7), QRV_OK);
    ASSERT_EQ(walk(index, &piece), (std::vector<int32_t>{0, 7}));
    ASSERT_TRUE(shape_index_iter_begin(index, &piece));
    // Empty the first list the walk stands on.
    const clib_bucket_level_t *level = &index->top;
    for (int k = 0; k < 4; k++) {
        const clib_bucket_slots_t *slots = k < 3 ? &((clib_range_level32_t *)level->data)->slots
                                                 : &((clib_range_level64_t *)level->data)->slots;
        level = &slots->items[index->iter.slot[k]];
    }
    ((clib_int_array_t *)level->data)->count = 0;
    EXPECT_EQ(walk(index, &piece), (std::vector<int32_t>{7}));
}

// A record far narrower than any stencil piece lands in the width level's first slot, and a
// reference of that width walks that slot alone.
TEST_F(SmallIndex, KeysBelowTheRangeShareTheFirstSlot)
{
    shape_metrics_t narrow = piece;
    narrow.width = 1000;
    shape_metrics_t narrower = piece;
    narrower.width = 10;
    ASSERT_EQ(shape_index_insert(index, &narrow, 8), QRV_OK);
    ASSERT_EQ(shape_index_insert(index, &narrower, 9), QRV_OK);
    ASSERT_LT(narrow.width + index->tolerance, index->width_low - 1);
    EXPECT_EQ(clib_bucket_level_find_slot(&index->top, narrow.width), 0);
    EXPECT_EQ(walk(index, &narrow), (std::vector<int32_t>{8, 9}));
    EXPECT_EQ(walk(index, &narrower), (std::vector<int32_t>{8, 9}));
}

// Measures at the very edges of a reference's windows, one measure at a time, on an index whose
// buckets are narrow enough (pieces of about 10000) that the edges fall into other slots.
TEST(ShapeIndex, WindowEdgesAreAlwaysWalked)
{
    ModelImport in;
    for (int32_t w : {9500, 10000, 10400})
        in.use_in_stencil(in.shape(rectangle(0, 0, w, 10000)));
    ASSERT_EQ(in.build(), QRV_OK);
    shape_index_t *index = &in.model->index;
    const int32_t t = index->tolerance;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> side(8800, 15800);
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    int32_t next_id = 1000;
    for (int r = 0; r < 300; r++) {
        shape_metrics_t ref = {};
        ref.width = side(rng);
        ref.height = side(rng);
        ref.diameter = 12000 + 3500 * fraction(rng);
        ref.area = (int64_t)(8.5e7 + 2.5e7 * fraction(rng));
        std::vector<shape_metrics_t> edges(8, ref);
        edges[0].width -= t;
        edges[1].width += t;
        edges[2].height -= t;
        edges[3].height += t;
        edges[4].diameter = trunc(ref.diameter) - t;
        edges[5].diameter = llround(ref.diameter) + t + 0.49;
        edges[6].area = ref.area * 95 / 100 - 1;
        edges[7].area = ref.area * 105 / 100 + 1;
        std::set<int32_t> wanted;
        for (const shape_metrics_t &e : edges) {
            ASSERT_TRUE(inside_windows(e, ref, t));
            ASSERT_EQ(shape_index_insert(index, &e, next_id), QRV_OK);
            wanted.insert(next_id++);
        }
        const std::vector<int32_t> order = walk(index, &ref);
        const std::set<int32_t> visited(order.begin(), order.end());
        for (int32_t id : wanted)
            ASSERT_TRUE(visited.count(id)) << "reference " << r << " edge " << id % 8;
    }
}

TEST(ShapeIndex, WithoutStencilPiecesEverySearchFails)
{
    ModelImport in;
    const int32_t id = in.shape(rectangle(0, 0, 1000, 1000));
    in.use_in_fabric(id);
    ASSERT_EQ(in.build(), QRV_OK);
    EXPECT_EQ(in.model->index.top.kind, CLIB_BUCKET_EMPTY);
    EXPECT_EQ(shape_index_insert(&in.model->index, &in.model->contours[0].measures, 0), QRV_OK);
    EXPECT_EQ(shape_index_find_equal(&in.model->index, &in.model->contours[0]), -1);
    EXPECT_EQ(shape_index_iter_begin(&in.model->index, &in.model->contours[0].measures), 0);
}

TEST(ShapeIndex, SizesFromTheStencilPieces)
{
    ModelImport in;
    in.use_in_stencil(in.shape(rectangle(0, 0, 30000, 40000)));
    in.use_in_stencil(in.shape(rectangle(0, 0, 60000, 10000)));
    in.use_in_fabric(in.shape(rectangle(0, 0, 900000, 900000))); // no say in the ranges
    ASSERT_EQ(in.build(), QRV_OK);
    const shape_index_t &ix = in.model->index;
    EXPECT_EQ(ix.tolerance, 61);
    EXPECT_EQ(ix.width_low, 28500);
    EXPECT_EQ(ix.height_low, 9500);
    EXPECT_EQ(ix.extent_high, 63869); // sqrt(60000^2 + 10000^2) x 1.05 = 63869.0
    EXPECT_EQ(ix.diameter_low, 47500);
    EXPECT_EQ(ix.diameter_high, 63869);
    EXPECT_EQ(ix.area_low, 570000000);
    EXPECT_EQ(ix.area_high, 1260000000);
}

} // namespace
