// The box tree's answers against the walk over every box, on seeded random sets: the edges of
// rippled rings and stars (the contours it serves), scattered boxes of every size, repeated and
// degenerate boxes, counts round the leaf size and its powers of two, queries inside, beside and
// far outside the set, and bounds beyond the 32-bit range. Each set is also built clustered, and
// both trees are asked by cursor and by collecting.
#include "box_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Both boxes are closed, so a shared border counts as meeting: x ranges 0..5 and 5..9 meet at 5.
// The box's 32-bit fields widen to 64 bits in the comparison, which lets the query bounds lie far
// outside the box range.
bool meets(const tree_box_t &b, int64_t min_x, int64_t min_y, int64_t max_x, int64_t max_y)
{
    return b.min_x <= max_x && min_x <= b.max_x && b.min_y <= max_y && min_y <= b.max_y;
}

// The two trees and the key sort live across all 300 rounds, so each build after the first starts
// from structures that hold an earlier set, often of a different size.
TEST(BoxTree, QueriesGiveTheBoxesThatMeetInAscendingOrder)
{
    std::mt19937 rng(4404);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    box_tree_t tree = {}, clustered = {};
    key_sort_t sort = {};
    int found = 0;
    for (int round = 0; round < 300; round++) {
        const int kind = round % 4;
        // Rounds 0 to 39 take the round number as the count, which covers the empty set and every
        // small size; later rounds draw 1 to 700 boxes.
        const int count = round < 40 ? round : 1 + (int)(unit(rng) * 700);
        std::vector<tree_box_t> boxes;
        const double span = round % 3 == 0 ? 4.2e9 : 1e6;
        // Maps a fraction, with 0.5 at the origin, to a coordinate. With the wide span a fraction
        // of 1.1 gives 0.6 * 4.2e9 = 2.52e9, past int32, so the clamp has to come before the cast.
        auto coordinate = [&](double f) {
            return (int32_t)std::llround(std::fmin(std::fmax((f - 0.5) * span, -2147483648.0), 2147483647.0));
        };
        std::vector<point_t> ring;
        for (int i = 0; i < count; i++) {
            const double a = 2 * M_PI * i / count;
            const double r = kind == 1 ? (i % 2 ? 0.45 : 0.1 + 0.3 * unit(rng)) : 0.4 + 0.02 * std::sin(9 * a);
            ring.push_back({coordinate(0.5 + r * std::cos(a)), coordinate(0.5 + r * std::sin(a))});
        }
        for (int i = 0; i < count; i++) {
            tree_box_t b;
            if (kind <= 1) { // the edges of a ring or a star
                // The modulo closes the ring; with a single point, p and q coincide and the box is
                // a point.
                const point_t p = ring[i], q = ring[(i + 1) % count];
                b = {std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y)};
            } else if (kind == 2 && i > 0 && unit(rng) < 0.3) {
                // Copies an earlier box exactly, hence the i > 0 condition: there must be one to
                // pick from.
                b = boxes[(size_t)(unit(rng) * boxes.size())]; // repeats
            } else {
                const int32_t x = coordinate(unit(rng)), y = coordinate(unit(rng));
                const double size = unit(rng) < 0.1 ? span : span * 1e-3;
                // x / span + 0.5 undoes coordinate(), so the size is added as a fraction and
                // capped at the right end of the span.
                b = {x, y, coordinate(std::fmin(1.0, (x / span + 0.5) + unit(rng) * size / span)),
                     coordinate(std::fmin(1.0, (y / span + 0.5) + unit(rng) * size / span))};
                b.max_x = std::max(b.max_x, b.min_x);
                b.max_y = std::max(b.max_y, b.min_y);
                if (kind == 3 && unit(rng) < 0.2)
                    b.max_x = b.min_x; // a point or a vertical line
            }
            boxes.push_back(b);
        }
        ASSERT_EQ(box_tree_build(&tree, boxes.data(), count), 1);
        // One slot more than needed keeps the array non-empty at count 0; it is dropped after the
        // build.
        std::vector<int32_t> places((size_t)count + 1, -1);
        ASSERT_EQ(box_tree_build_clustered(&clustered, boxes.data(), count, places.data(), &sort), 1);
        places.pop_back();
        // Sorting must give 0 .. count - 1, so no box is lost or doubled; the clustered answers
        // below are translated through places and depend on that.
        std::vector<int32_t> each = places;
        std::sort(each.begin(), each.end());
        for (int i = 0; i < count; i++)
            ASSERT_EQ(each[(size_t)i], i) << "round " << round << ": places are not a permutation";
        for (int q = 0; q < 40; q++) {
            int64_t min_x, min_y, max_x, max_y;
            if (q == 0) { // everything
                min_x = min_y = INT64_MIN / 2;
                max_x = max_y = INT64_MAX / 2;
            } else {
                min_x = (int64_t)coordinate(unit(rng) * 1.2 - 0.1);
                min_y = (int64_t)coordinate(unit(rng) * 1.2 - 0.1);
                const double reach = q % 4 == 0 ? span : span * 1e-3;
                max_x = min_x + (int64_t)(unit(rng) * reach);
                // Every fifth query has no height, yet still meets boxes because the bounds are
                // inclusive.
                max_y = q % 5 == 0 ? min_y : min_y + (int64_t)(unit(rng) * reach);
                if (q % 7 == 0)
                    max_x = INT64_MAX; // a ray toward +x
            }
            std::vector<int32_t> expected, got;
            // Indices are gathered in ascending order, so comparing the vectors checks the order
            // of the tree's answers as well as their content.
            for (int i = 0; i < count; i++)
                if (meets(boxes[i], min_x, min_y, max_x, max_y))
                    expected.push_back(i);
            box_tree_cursor_t cursor;
            box_tree_query(&cursor, &tree, min_x, min_y, max_x, max_y);
            for (int32_t i = box_tree_next(&cursor); i >= 0; i = box_tree_next(&cursor))
                got.push_back(i);
            ASSERT_EQ(got, expected) << "round " << round << ", query " << q;
            std::vector<int32_t> collected((size_t)count + 1, -1);
            collected.resize((size_t)box_tree_collect(&tree, min_x, min_y, max_x, max_y, collected.data()));
            ASSERT_EQ(collected, expected) << "round " << round << ", query " << q;
            std::vector<int32_t> near((size_t)count + 1, -1);
            near.resize((size_t)box_tree_collect(&clustered, min_x, min_y, max_x, max_y, near.data()));
            ASSERT_TRUE(std::is_sorted(near.begin(), near.end())) << "round " << round;
            // Clustered answers are positions in that tree's own order. With places {2, 0, 1},
            // positions 0 and 2 become boxes 2 and 1, so the list needs sorting again before the
            // comparison.
            for (int32_t &k : near)
                k = places[(size_t)k];
            std::sort(near.begin(), near.end());
            ASSERT_EQ(near, expected) << "round " << round << ", query " << q << " (clustered)";
            // Counts queries that select some boxes but not all; the final check would fail if
            // nearly all answers were trivially empty or complete.
            found += !got.empty() && got.size() < (size_t)count;
        }
    }
    box_tree_free(&tree);
    box_tree_free(&clustered);
    key_sort_free(&sort);
    EXPECT_GT(found, 4000);
}

} // namespace
