// Shape-variant data: the growth distance and its tables, requests that copy from siblings or
// compute, pair-data requests, the edge-direction classifier, and what the decomposition job
// adds (hull pockets, edge classes).
#include "variant_test_support.h"

#include "contour_hull.h"
#include "edge_classifier.h"
#include "hull_pockets.h"
#include "index_list.h"
#include "shape_data.h"

namespace
{

// A polygon that frees itself.
struct Poly {
    polygon_t p;
    explicit Poly(const Outline &points)
    {
        polygon_init(&p);
        polygon_set_points(&p, (int32_t)points.size(), points.data());
        polygon_update_box(&p);
    }
    ~Poly()
    {
        polygon_free(&p);
    }
    Poly(const Poly &) = delete;
    Poly &operator=(const Poly &) = delete;
};

shape_variant_t sized_variant(int32_t w, int32_t h, int64_t area, int64_t hull_area)
{
    shape_variant_t v;
    memset(&v, 0, sizeof(v));
    v.measures.width = w;
    v.measures.height = h;
    v.measures.area = area;
    v.measures.perimeter = 2 * (w + h);
    v.hull.reference_area = hull_area;
    return v;
}

TEST(ShapeData, GrowthDistanceFollowsTheSizeAndRatioTables)
{
    ModelImport import;
    model_t *m = import.model;
    shape_data_computer_t c = m->main_worker.computer;
    m->tuning->words[TUNING_DATA_COMPUTED_DISTANCE] = 1;
    const int64_t cm10 = int64_t(100000) * 100000;
    const struct {
        int32_t side;
        double ratio; // area / hull area
        int32_t expected;
    } cases[] = {
        {20000, 1.0, 8000},       // below 5 cm: two fifths of the size
        {100000, 1.0, 30000},     // convex: factor 0, table (10, 3)
        {100000, 0.2, 42000},     // below the ratio table: factor 0.4
        {100000, 0.4, 40500},     // between (0.3, 0.4) and (0.5, 0.3): 0.35
        {100000, 0.9, 30750},     // on the last segment towards (1, 0): 0.025
        {400000, 1.0, 55000},     // between (30, 5) and (50, 6)
        {2000000, 1.0, 145000},   // beyond 130 cm along the last segment: 11 + 70 x 0.05
    };
    for (const auto &k : cases) {
        const int64_t hull = int64_t(k.side) * k.side;
        const shape_variant_t v =
            sized_variant(k.side, k.side, (int64_t)std::llround(k.ratio * (double)hull), hull);
        EXPECT_EQ(k.expected, compute_growth_distance(&c, &v)) << k.side << " " << k.ratio;
    }
    // Factor and limits; the fixed distance when the computed one is switched off.
    const shape_variant_t v10 = sized_variant(100000, 100000, cm10, cm10);
    const shape_variant_t v2 = sized_variant(20000, 20000, 400000000, 400000000);
    c.distance_factor = 0.5;
    c.clamp = 1;
    c.smallest_distance = 10000;
    c.largest_distance = 20000;
    EXPECT_EQ(15000, compute_growth_distance(&c, &v10));
    EXPECT_EQ(10000, compute_growth_distance(&c, &v2));
    m->tuning->words[TUNING_DATA_COMPUTED_DISTANCE] = 0;
    EXPECT_EQ(20000, compute_growth_distance(&c, &v10)); // 40000 x 0.5, clamped
}

// A model with three bare variants, 0 and 1 siblings of each other.
struct BareVariants {
    ModelImport import;
    model_t *m;
    BareVariants() : m(import.model)
    {
        m->variants = (shape_variant_t *)calloc(3, sizeof(shape_variant_t));
        m->variant_capacity = m->variant_count = 3;
        for (int32_t i = 0; i < 3; i++) {
            m->variants[i] = sized_variant(100000, 100000, int64_t(100000) * 100000,
                                           int64_t(100000) * 100000);
            m->variants[i].contour = -1;
        }
        EXPECT_EQ(1, sibling_insert(&m->variants[0], make_orientation_key(0, 0, 900), 1));
        EXPECT_EQ(1, sibling_insert(&m->variants[1], make_orientation_key(0, 0, 2700), 0));
    }
    std::vector<model_job_t> jobs()
    {
        model_job_list_t *list = model_current_jobs(m);
        std::vector<model_job_t> out(list->items, list->items + list->count);
        list->count = 0;
        return out;
    }
};

TEST(ShapeData, RequestsCopyFromASiblingWithTheSameDistanceOnly)
{
    for (const int32_t other : {0, 1}) {
        BareVariants b;
        shape_variant_t *v = b.m->variants;
        v[1].grown.count = -1; // pending on the sibling
        v[1].simplified.count = -1;
        v[1].grown_distance =
            compute_growth_distance(&b.m->main_worker.computer, &v[0]) + other;
        ASSERT_EQ(1, model_request_shape_data(b.m, 0, SHAPE_DATA_GROWN | SHAPE_DATA_SIMPLIFIED |
                                                         SHAPE_DATA_REACH));
        EXPECT_EQ(-1, v[0].grown.count);
        EXPECT_EQ(-1, v[0].simplified.count);
        EXPECT_EQ(-1, v[0].reach_area);
        const std::vector<model_job_t> jobs = b.jobs();
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const model_job_t &j : jobs) {
            EXPECT_EQ(0, j.variant);
            EXPECT_EQ(v[0].measures.perimeter, j.size);
            got.push_back({j.kind, j.argument});
        }
        // The simplified outline is copied in both cases; the grown one only with the same
        // growth distance; compute jobs follow in the order 2, 1, 4.
        const std::vector<std::pair<int32_t, int32_t>> want =
            other == 0 ? std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {1, 1}, {4, -1}}
                       : std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {1, -1}, {4, -1}};
        EXPECT_EQ(want, got) << other;
        // Nothing more once every kind is pending.
        ASSERT_EQ(1, model_request_shape_data(b.m, 0, 7));
        EXPECT_TRUE(b.jobs().empty());
    }
}

TEST(ShapeData, PairRequestsAreQueuedOnceAndBringTheGrownOutline)
{
    BareVariants b;
    ASSERT_EQ(1, shape_request_pair(b.m, 2, 0, 0));
    EXPECT_TRUE(b.jobs().empty());
    ASSERT_EQ(1, shape_request_pair(b.m, 2, 20000, 8000));
    ASSERT_EQ(1, shape_request_pair(b.m, 2, 20000, 8000));
    ASSERT_EQ(1, shape_request_pair(b.m, 2, 10000, 4000));
    const std::vector<model_job_t> jobs = b.jobs();
    ASSERT_EQ(3u, jobs.size());
    EXPECT_EQ(SHAPE_DATA_GROWN, jobs[0].kind);
    EXPECT_EQ(-1, jobs[0].argument);
    EXPECT_EQ(SHAPE_DATA_PAIR, jobs[1].kind);
    EXPECT_EQ(0, jobs[1].argument);
    EXPECT_EQ(1, jobs[2].argument);
    const shape_variant_t &v = b.m->variants[2];
    ASSERT_EQ(2, v.pair_count);
    EXPECT_EQ(-1, v.pairs[0].ring.count);
    EXPECT_EQ(10000, v.pairs[1].a);
}

// A rectangle whose top edge has a dent of 10 micrometres in the middle: the dent merges away;
// the long edges are usable where the contour record runs along them.
TEST(ShapeData, ClassifierMergesNearlyStraightRunsAndFlagsLongEdges)
{
    const Outline dented = {{0, 0}, {0, 50000}, {50000, 49990}, {100000, 50000}, {100000, 0}};
    const Outline straight = {{0, 0}, {0, 50000}, {100000, 50000}, {100000, 0}};
    Poly outline(dented);
    index_list_t reflex = {nullptr, 0};
    hull_list_t hull = {{nullptr, 0}, 0};
    ASSERT_EQ(1, contour_reflex_list(&outline.p, &reflex));
    ASSERT_EQ(1, contour_hull_list(&outline.p, &hull));
    const struct {
        const Outline *record;
        int32_t threshold;
        std::vector<int> usable; // left, top, right, bottom
    } cases[] = {
        {&dented, -1, {1, 1, 1, 1}},       // every edge is long
        {&straight, 60000, {0, 1, 0, 1}},  // the dented chord follows the record's top edge
        {&dented, 60000, {0, 0, 0, 1}},    // the dent is in the record: the chord leaves it
        {&dented, 200000, {0, 0, 0, 0}},
    };
    for (const auto &k : cases) {
        Poly record(*k.record);
        const edge_classifier_input_t in = {&outline.p, &record.p, &reflex, &hull.indices,
                                            k.threshold};
        edge_class_record_t *r = classify_edges(&in);
        ASSERT_NE(nullptr, r);
        ASSERT_EQ(4, r->count);
        EXPECT_EQ((std::vector<int16_t>{0, 1, 3, 4}),
                  (std::vector<int16_t>(r->start, r->start + 4)));
        EXPECT_EQ(90.0, r->direction[0]);
        EXPECT_EQ(0.0, r->direction[1]);
        EXPECT_EQ(100000, r->dx[1]);
        // Horizontal edges first, then vertical.
        EXPECT_EQ(0.0, r->direction[r->order[0]]);
        EXPECT_EQ(0.0, r->direction[r->order[1]]);
        EXPECT_EQ(90.0, r->direction[r->order[3]]);
        EXPECT_EQ(k.usable, (std::vector<int>(r->usable, r->usable + 4))) << k.threshold;
        edge_class_record_release(r);
    }
    index_list_free(&reflex);
    hull_list_free(&hull);
}

// The decomposition job measures hull pockets of concave variants only, and classifies edges
// only when the import asks for it.
TEST(ShapeData, DecompositionAddsHullPocketsAndEdgeClasses)
{
    for (const int option_b : {0, 1}) {
        SeededImport seeded(11, 10);
        seeded.build();
        model_t *m = seeded.import.model;
        m->options->option_b = option_b;
        ASSERT_EQ(1, model_prepare(m));
        int concave = 0, convex = 0;
        for (int32_t i = 0; i < m->variant_count; i++) {
            const shape_variant_t &v = m->variants[i];
            if (v.kind != 0)
                continue;
            const bool is_convex = v.hull.indices.count == v.outline.count;
            (is_convex ? convex : concave)++;
            if (is_convex) {
                EXPECT_TRUE(v.hull_pockets == nullptr || v.hull_pockets->count == 0);
            } else {
                ASSERT_NE(nullptr, v.hull_pockets);
            }
            EXPECT_EQ(option_b == 1, v.edge_classes != nullptr);
            if (v.edge_classes != nullptr) {
                EXPECT_GT(v.edge_classes->count, 2);
            }
        }
        EXPECT_GT(concave, 0);
    }
}

} // namespace
