// Shape classes: the similarity test and the orientation search, size runs and partitions, the
// reduction of many classes, and the classification of small sets of outlines.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <random>
#include <vector>

#include "polygon.h"
#include "shape_classes.h"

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

} // namespace
