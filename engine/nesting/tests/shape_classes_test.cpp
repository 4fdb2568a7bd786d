// Shape classes: the similarity test and the orientation search, size runs and partitions, the
// reduction of many classes, the classification of small sets of outlines, and the equality of
// the test, the search and the classification with the full walk of the brute-force reference.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <random>
#include <vector>

#include "polygon.h"
#include "shape_classes.h"
#include "shape_classes_reference.h"
#include "shape_classes_support.h"

namespace
{

struct Outline {
    std::vector<point_t> points;
    polygon_t polygon = {};
    shape_metrics_t metrics = {};
    void bind()
    {
        polygon.points = points.data();
        polygon.count = polygon.capacity = (int32_t)points.size();
        polygon_update_box(&polygon);
        polygon_measure(&metrics, &polygon);
    }
};

using Outlines = std::vector<std::unique_ptr<Outline>>;

Outline &add(Outlines &list, std::vector<point_t> points)
{
    list.push_back(std::make_unique<Outline>());
    list.back()->points = std::move(points);
    list.back()->bind();
    return *list.back();
}

// Turned by tenths of a degree about the origin, after flips; rounded to integers.
std::vector<point_t> turned(const std::vector<point_t> &points, int32_t angle, int flip_a,
                            int flip_b, double scale = 1.0)
{
    std::vector<point_t> out;
    const double r = angle / 10.0 * M_PI / 180.0;
    for (const point_t &p : points) {
        double x = p.x * (flip_a ? -1.0 : 1.0) * scale, y = p.y * (flip_b ? -1.0 : 1.0) * scale;
        out.push_back(
            {(int32_t)lround(x * cos(r) - y * sin(r)), (int32_t)lround(x * sin(r) + y * cos(r))});
    }
    if (flip_a != flip_b) // keep the turning sense of the outline
        std::reverse(out.begin(), out.end());
    return out;
}

// A random star-shaped outline about the origin.
std::vector<point_t> random_outline(std::mt19937 &rng)
{
    std::uniform_int_distribution<int> count(5, 14);
    std::uniform_real_distribution<double> radius(20000.0, 60000.0);
    const int n = count(rng);
    std::vector<point_t> out;
    for (int i = 0; i < n; i++) {
        const double a = -2.0 * M_PI * i / n;
        const double r = radius(rng);
        out.push_back({(int32_t)lround(r * cos(a)), (int32_t)lround(r * sin(a))});
    }
    return out;
}

const std::vector<point_t> l_shape = {{0, 0},         {0, 60000},     {20000, 60000},
                                      {20000, 20000}, {40000, 20000}, {40000, 0}};

struct Builder {
    class_builder_t *b = class_builder_create(nullptr);
    ~Builder()
    {
        class_builder_free(b);
    }
    void sample(const Outline &o, double measure = 0.5)
    {
        ASSERT_EQ(class_builder_add_sample(b, nullptr, &o.polygon, &o.metrics, measure), 1);
    }
};

TEST(ShapeClasses, SimilarityTest)
{
    Outlines o;
    const Outline &base = add(o, l_shape);
    const Outline &bigger = add(o, turned(l_shape, 0, 0, 0, 1.7)); // same shape, scaled
    const Outline &upright = add(o, turned(l_shape, 900, 0, 0));
    const Outline &open = add(o, {{0, 0}, {50000, 0}});
    const Outline &nudged =
        add(o, {{0, 0}, {0, 60000}, {20000, 60000}, {20000, 20300}, {40000, 20300}, {40000, 0}});
    Builder b;
    for (const Outline *x : {&base, &bigger, &upright, &open, &nudged})
        b.sample(*x);
    class_sample_t *s = b.b->samples;
    double d = -1;
    EXPECT_EQ(shapes_similar(b.b, &d, CLASS_BOUND_A, CLASS_BOUND_B, &s[1], &s[0]), 1);
    EXPECT_LT(d, 1e-6);
    EXPECT_EQ(shapes_similar(b.b, &d, CLASS_BOUND_A, CLASS_BOUND_B, &s[4], &s[0]), 1);
    EXPECT_GT(d, 0.0);
    EXPECT_EQ(shapes_similar(b.b, nullptr, CLASS_BOUND_A, CLASS_BOUND_B, &s[2], &s[0]), 0);
    // Open pieces: no area, never alike, not even to themselves.
    EXPECT_EQ(shapes_similar(b.b, nullptr, CLASS_BOUND_A, CLASS_BOUND_B, &s[3], &s[3]), 0);
    EXPECT_EQ(shapes_similar(b.b, nullptr, CLASS_BOUND_A, CLASS_BOUND_B, &s[0], &s[3]), 0);
    // The orientation search finds the quarter turn.
    EXPECT_EQ(orientation_match(b.b, &s[0], &s[2], &d, CLASS_SEARCH_FACTOR), 900);
    EXPECT_EQ(orientation_match(b.b, &s[0], &s[3], &d, CLASS_SEARCH_FACTOR), -1);
}

// Random outlines turned by multiples of 45 degrees and flipped are found again.
TEST(ShapeClasses, OrientationSearchMatchesTurnedAndFlippedOutlines)
{
    std::mt19937 rng(1145);
    for (int round = 0; round < 60; round++) {
        Outlines o;
        const std::vector<point_t> points = random_outline(rng);
        const int k = (int)(rng() % 8), flip_a = (int)(rng() % 2), flip_b = (int)(rng() % 2);
        const Outline &reference = add(o, points);
        const Outline &candidate = add(o, turned(points, 450 * k, flip_a, flip_b));
        Builder b;
        b.sample(reference);
        b.sample(candidate);
        double d = -1;
        const int32_t angle =
            orientation_match(b.b, &b.b->samples[0], &b.b->samples[1], &d, CLASS_SEARCH_FACTOR);
        EXPECT_GE(angle, 0) << "round " << round << " k " << k << " flips " << flip_a << flip_b;
        EXPECT_EQ(angle % 450, 0);
        EXPECT_LT(d, 1e-4) << "round " << round;
    }
}

TEST(ShapeClasses, SizeRunsAndPartition)
{
    const int64_t descending[] = {100, 90, 40, 35, 10};
    double bound = 0;
    int32_t run_ends[4];
    ASSERT_EQ(size_runs(descending, 5, &bound, run_ends), 3);
    EXPECT_DOUBLE_EQ(bound, 2.0);
    EXPECT_EQ(std::vector<int32_t>(run_ends, run_ends + 3), (std::vector<int32_t>{0, 2, 4}));
    const int64_t ascending[] = {10, 35, 40, 90, 100};
    int32_t ends[4];
    ASSERT_EQ(best_partition(ascending, 5, bound, run_ends, 3, ends), 3);
    EXPECT_EQ(std::vector<int32_t>(ends, ends + 3), (std::vector<int32_t>{0, 2, 4}));
    // Areas doubling eight times: five runs of two at 2, so the bound grows until a run takes
    // three.
    std::vector<int64_t> doubling;
    for (int i = 8; i >= 0; i--)
        doubling.push_back((int64_t)1000 << i);
    EXPECT_EQ(size_runs(doubling.data(), 9, &bound, run_ends), 3);
    EXPECT_NEAR(bound, 4.0, 1e-9);
    EXPECT_EQ(std::vector<int32_t>(run_ends, run_ends + 3), (std::vector<int32_t>{2, 5, 8}));
    // Open pieces among the areas: the bound does not grow for ever.
    const int64_t with_zero[] = {900, 400, 100, 20, 5, 0};
    EXPECT_EQ(size_runs(with_zero, 6, &bound, nullptr), 6);
    EXPECT_DOUBLE_EQ(bound, 2.0);
    // Within a factor 2: one run.
    const int64_t close[] = {190, 150, 100};
    EXPECT_EQ(size_runs(close, 3, &bound, nullptr), 1);
}

TEST(ShapeClasses, ClassifiesSmallSets)
{
    Outlines o;
    {
        Builder b; // no sample: nothing to do, no class
        ASSERT_EQ(class_builder_classify(b.b), 1);
        EXPECT_EQ(b.b->class_count, 0);
    }
    {
        Builder b;
        b.sample(add(o, l_shape));
        ASSERT_EQ(class_builder_classify(b.b), 1);
        EXPECT_EQ(b.b->class_count, 1);
    }
    {
        // Two copies, one upright: two groups, one family, one class.
        Builder b;
        b.sample(add(o, l_shape));
        b.sample(add(o, turned(l_shape, 900, 0, 0)));
        ASSERT_EQ(class_builder_classify(b.b), 1);
        EXPECT_EQ(b.b->groups.count, 2);
        EXPECT_EQ(b.b->families.count, 1);
        EXPECT_EQ(b.b->class_count, 1);
        EXPECT_EQ(b.b->samples[1].size_class, 0);
    }
    {
        // Sizes within a factor 2 stay one class; far apart sizes split.
        Builder b;
        for (double scale : {1.0, 1.15, 1.3})
            b.sample(add(o, turned(l_shape, 0, 0, 0, scale)));
        ASSERT_EQ(class_builder_classify(b.b), 1);
        EXPECT_EQ(b.b->groups.count, 1);
        EXPECT_EQ(b.b->class_count, 1);
        Builder c;
        for (double scale : {1.0, 1.1, 3.0, 3.2})
            c.sample(add(o, turned(l_shape, 0, 0, 0, scale)));
        ASSERT_EQ(class_builder_classify(c.b), 1);
        EXPECT_EQ(c.b->families.count, 1);
        EXPECT_EQ(c.b->class_count, 2);
        EXPECT_EQ(c.b->samples[0].size_class, c.b->samples[1].size_class);
        EXPECT_EQ(c.b->samples[2].size_class, c.b->samples[3].size_class);
        EXPECT_NE(c.b->samples[0].size_class, c.b->samples[2].size_class);
    }
    {
        // Open pieces finish, one class each.
        Builder b;
        for (int i = 0; i < 6; i++)
            b.sample(add(o, {{0, 0}, {10000 + 1000 * i, 0}}));
        ASSERT_EQ(class_builder_classify(b.b), 1);
        EXPECT_EQ(b.b->class_count, 6);
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(b.b->samples[i].size_class, i);
    }
}

TEST(ShapeClasses, ManyClassesAreCutAtTheLargestDrop)
{
    Builder b;
    Outlines o;
    const Outline &any = add(o, l_shape);
    for (int i = 0; i < 25; i++)
        b.sample(any);
    shape_group_list_t &list = b.b->classes;
    list.items = (shape_group_t *)calloc(25, sizeof(shape_group_t));
    list.capacity = 25;
    double measure = 1.0;
    for (int i = 0; i < 25; i++) {
        shape_group_t &g = list.items[list.count++];
        g.representative = -1;
        g.weight_count = 1;
        ASSERT_EQ(shape_group_push_member(&g, i), 1);
        g.mean_measure = measure;
        g.mean_area = 1000.0 * pow(2.0, i % 2 ? 25 - i : i); // no two neighbours within 25 %
        measure -= i == 17 ? 0.045 : 0.03;                   // the largest drop: 17 to 18
    }
    ASSERT_EQ(classes_reduce(b.b), 1);
    ASSERT_EQ(list.count, 19);
    EXPECT_EQ(list.items[18].count, 7); // the last class took the seven cut off
    EXPECT_NEAR(list.items[18].mean_measure, 1.0 - 17 * 0.03 - 0.045 - 3 * 0.03, 1e-9);
}

namespace ref = shape_classes_reference;
namespace sup = shape_classes_support;

struct Bounds {
    double a, b;
};
// The pipeline's bounds, the search's, a narrow pair and a pair of 1 or more (where a far point
// counts as 1.0 and may still pass).
const Bounds bounds_table[] = {{CLASS_BOUND_A, CLASS_BOUND_B},
                               {CLASS_BOUND_A * CLASS_SEARCH_FACTOR,
                                CLASS_BOUND_B * CLASS_SEARCH_FACTOR},
                               {0.3, 0.0005},
                               {1.5, 1.2}};

// The builder's answers equal the reference's, distances to the bit. Returns the reference's
// similarity answer with the pipeline's bounds.
int expect_as_reference(sup::Samples &s, int32_t c, int32_t r, const std::string &what)
{
    int alike = 0;
    for (const Bounds &bounds : bounds_table) {
        double got_d = -7, want_d = -7;
        const int got = shapes_similar(s.builder, &got_d, bounds.a, bounds.b, &s[c], &s[r]);
        const int want = ref::shapes_similar(&want_d, bounds.a, bounds.b, s[c], s[r]);
        EXPECT_EQ(got, want) << what << " bounds " << bounds.a << " " << bounds.b;
        EXPECT_EQ(got_d, want_d) << what << " bounds " << bounds.a << " " << bounds.b;
        if (bounds.a == CLASS_BOUND_A)
            alike = want;
    }
    for (double factor : {1.0, CLASS_SEARCH_FACTOR}) {
        double got_d = -7, want_d = -7;
        EXPECT_EQ(orientation_match(s.builder, &s[r], &s[c], &got_d, factor),
                  ref::orientation_match(s[r], s[c], &want_d, factor))
            << what << " factor " << factor;
        EXPECT_EQ(got_d, want_d) << what << " factor " << factor;
    }
    return alike;
}

// Garment-like pieces against graded sizes, jittered copies and turned or flipped copies of
// themselves and against one another.
TEST(ShapeClasses, SimilarityTestAndSearchEqualTheFullWalk)
{
    std::mt19937 rng(3114);
    int alike = 0, compared = 0;
    for (int round = 0; round < 12; round++) {
        sup::Samples s;
        const sup::PieceParams base = sup::random_piece(rng, 8, 64);
        const std::vector<double> noise = sup::random_noise(rng, base.n);
        s.add(sup::piece_outline(base));
        s.add(sup::piece_outline(base, 1.07, 1.04));
        s.add(sup::piece_outline(base, 1.0, 1.0, 0.002 + 0.05 * (rng() % 100) / 100.0, &noise));
        s.add(sup::turned(sup::piece_outline(base, 0.9, 0.9), 450 * (int32_t)(rng() % 8),
                          (int)(rng() % 2), (int)(rng() % 2)));
        s.add(sup::piece_outline(sup::random_piece(rng, 8, 64)));
        for (int32_t c = 0; c < s.builder->sample_count; c++)
            for (int32_t r = 0; r < s.builder->sample_count; r++) {
                alike += expect_as_reference(s, c, r,
                                             "round " + std::to_string(round) + " candidate " +
                                                 std::to_string(c) + " reference " +
                                                 std::to_string(r));
                compared++;
            }
    }
    // Both answers were met often enough to mean something.
    EXPECT_GT(alike, compared / 5);
    EXPECT_LT(alike, compared * 4 / 5);
}

// Jittered copies on either side of the similarity bound: the jitter is halved in on the step
// where the reference's answer turns, and both sides are compared.
TEST(ShapeClasses, SimilarityAtTheBoundEqualsTheFullWalk)
{
    std::mt19937 rng(1145);
    for (int round = 0; round < 16; round++) {
        const sup::PieceParams base = sup::random_piece(rng, 12, 80);
        const std::vector<double> noise = sup::random_noise(rng, base.n);
        sup::Samples s;
        s.add(sup::piece_outline(base));
        double lo = 0.0, hi = 0.2;
        const auto alike = [&](double jitter) {
            sup::Samples one;
            one.add(sup::piece_outline(base));
            one.add(sup::piece_outline(base, 1.0, 1.0, jitter, &noise));
            return ref::shapes_similar(nullptr, CLASS_BOUND_A, CLASS_BOUND_B, one[1], one[0]);
        };
        ASSERT_TRUE(alike(lo));
        ASSERT_FALSE(alike(hi)) << "round " << round;
        for (int step = 0; step < 48; step++) {
            const double mid = (lo + hi) / 2;
            (alike(mid) ? lo : hi) = mid;
        }
        s.add(sup::piece_outline(base, 1.0, 1.0, lo, &noise));
        s.add(sup::piece_outline(base, 1.0, 1.0, hi, &noise));
        const std::string what = "round " + std::to_string(round);
        EXPECT_EQ(expect_as_reference(s, 1, 0, what + " inside"), 1);
        EXPECT_EQ(expect_as_reference(s, 2, 0, what + " outside"), 0);
        expect_as_reference(s, 0, 1, what + " inside, swapped");
        expect_as_reference(s, 0, 2, what + " outside, swapped");
    }
}

void expect_same_classes(const class_builder_t *b, const ref::Result &want, const std::string &what)
{
    std::vector<int32_t> similarity, family, size_class;
    for (int32_t i = 0; i < b->sample_count; i++) {
        similarity.push_back(b->samples[i].similarity);
        family.push_back(b->samples[i].family);
        size_class.push_back(b->samples[i].size_class);
    }
    EXPECT_EQ(similarity, want.similarity) << what;
    EXPECT_EQ(family, want.family) << what;
    EXPECT_EQ(size_class, want.size_class) << what;
    EXPECT_EQ(b->class_count, want.class_count) << what;
    ASSERT_EQ(b->classes.count, (int32_t)want.classes.size()) << what;
    for (int32_t c = 0; c < b->classes.count; c++) {
        const shape_group_t &got = b->classes.items[c];
        EXPECT_EQ(std::vector<int32_t>(got.members, got.members + got.count),
                  want.classes[(size_t)c].members)
            << what << " class " << c;
        EXPECT_EQ(got.representative, want.classes[(size_t)c].representative) << what;
    }
}

// Job-like sets (size runs, near copies at the bounds, turned and flipped copies, distinct
// pieces): groups, families, size classes and the reduction of many classes as the reference
// makes them.
TEST(ShapeClasses, ClassificationEqualsTheFullWalk)
{
    std::mt19937 rng(2109);
    int reduced = 0;
    for (int round = 0; round < 5; round++) {
        sup::Samples s;
        sup::garment_set(rng, s, 12 + round, 8, 28);
        const ref::Result want = ref::classify(s.builder);
        ASSERT_EQ(class_builder_classify(s.builder), 1);
        expect_same_classes(s.builder, want, "round " + std::to_string(round));
        reduced += want.classes_before_reduction > 10;
    }
    EXPECT_GE(reduced, 2); // the reduction ran
}

} // namespace
