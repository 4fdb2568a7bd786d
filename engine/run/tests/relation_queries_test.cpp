// Relation queries: the position test against the exact overlap of the two pieces on seeded
// random pairs, the combination tree, holes and bands, the probe drivers' part selection, and
// the column and relation lists.
#include "relation_queries.h"

#include "chain_queries.h"
#include "model.h"
#include "pair_relation.h"
#include "pockets.h"
#include "shape_variants.h"

#include "chain_test_support.h"
#include "decomposition_support.h"
#include "overlap_reference.h"
#include "engine_import_fixture.h"
#include "variant_support.h"

#include "engine_context.h"
#include "manager.h"
#include "operations.h"
#include "piece_classes.h"
#include "placement_variant.h"
#include "position_evaluator.h"
#include "stencil_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// ---- Shapes built by hand -------------------------------------------------------------------

// A pair shape with an outline whose box starts at the origin, limits the extents minus
// clearance, and optional holes given in the outline's frame; its sloped edges hold the points
// within the build distance of their lines (the pair shapes' own are built with d).
struct Shape {
    nfp_shape_t shape;
    chain_builder_t builder;
    std::vector<nfp_hole_t> holes;
    Shape(const std::vector<point_t> &points, int32_t clearance,
          const std::vector<std::vector<point_t>> &hole_rings = {}, int32_t build_distance = 0)
    {
        std::memset(&shape, 0, sizeof(shape));
        chain_builder_init(&builder, build_distance);
        build(&shape.outline, points, true);
        shape.outline.limit_x = shape.outline.extent_x - clearance;
        shape.outline.limit_y = shape.outline.extent_y - clearance;
        holes.resize(hole_rings.size());
        for (size_t h = 0; h < hole_rings.size(); h++) {
            std::memset(&holes[h], 0, sizeof(nfp_hole_t));
            build(&holes[h].contour, hole_rings[h], false);
            nfp_hole_set_box(&holes[h], clearance);
        }
        shape.holes = holes.empty() ? nullptr : holes.data();
        shape.hole_count = (int32_t)holes.size();
    }
    void build(chain_set_t *set, const std::vector<point_t> &points, bool extents)
    {
        set->point_count = (int16_t)points.size();
        set->points = (point_t *)std::malloc(points.size() * sizeof(point_t));
        std::memcpy(set->points, points.data(), points.size() * sizeof(point_t));
        builder.target = set;
        builder.reference_x = 0;
        builder.reference_y = 0;
        builder.record_extents = extents;
        chain_set_build(&builder);
    }
    ~Shape()
    {
        for (nfp_hole_t &h : holes)
            chain_set_free(&h.contour);
        chain_set_free(&shape.outline);
        chain_builder_free(&builder);
    }
    Shape(const Shape &) = delete;
};

std::vector<point_t> rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
    return {pt(x0, y0), pt(x0, y1), pt(x1, y1), pt(x1, y0)};
}

pair_relation_t single(nfp_shape_t *shape, shape_band_lists_t *bands = nullptr)
{
    pair_relation_t r;
    std::memset(&r, 0, sizeof(r));
    r.shape = shape;
    r.bands = bands;
    r.part_count = 1;
    r.single = 1;
    r.computed = 1;
    return r;
}

// A combined relation over the given parts with a tree the caller fills.
struct Combined {
    std::vector<relation_part_t> parts;
    relation_combined_t combined{};
    pair_relation_t relation{};
    explicit Combined(std::vector<relation_part_t> p) : parts(std::move(p))
    {
        combined.parts = parts.data();
        relation.combined = &combined;
        relation.part_count = (uint16_t)parts.size();
        relation.computed = 1;
    }
};

relation_node_t node(unsigned kind, unsigned part = 0, std::vector<relation_node_t> *children = nullptr)
{
    relation_node_t n{};
    n.word = RELATION_NODE_WORD(kind, part);
    if (children != nullptr) {
        n.child_count = (uint16_t)children->size();
        n.children = children->data();
    }
    return n;
}

int32_t clamp_coordinate(int64_t v)
{
    return (int32_t)std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v));
}

// Two seeded combined relations of one to three parts each, every part's outline from `outline`
// and its position drawn at a multiple of unit, with a tree of all or any over the parts.
struct RelationPair {
    std::vector<std::unique_ptr<Shape>> shapes;
    std::vector<std::unique_ptr<Combined>> relations;
    std::vector<std::vector<relation_node_t>> trees{2};

    template <class Outline> void draw(std::mt19937 &rng, int64_t unit, Outline outline)
    {
        std::uniform_int_distribution<int> pick(0, 5), count(1, 3), corner(0, 20);
        for (int k = 0; k < 2; k++) {
            std::vector<relation_part_t> parts;
            const int n = count(rng);
            for (int i = 0; i < n; i++) {
                shapes.push_back(std::make_unique<Shape>(outline(), 0));
                parts.push_back({&shapes.back()->shape, clamp_coordinate(corner(rng) * unit),
                                 clamp_coordinate(corner(rng) * unit)});
            }
            relations.push_back(std::make_unique<Combined>(parts));
            for (int i = 0; i < n; i++)
                trees[k].push_back(node(RELATION_NODE_PART, (unsigned)i));
            relations[k]->combined.root =
                node(pick(rng) < 3 ? RELATION_NODE_ALL : RELATION_NODE_ANY, 0, &trees[k]);
            relations[k]->combined.extent_x = clamp_coordinate(60 * unit);
            relations[k]->combined.extent_y = clamp_coordinate(60 * unit);
        }
    }
};

// The clip pre-test's answer for the pair (1: the probe may keep a crossing), from the records
// it makes of each relation; both records must be made.
int pretest_possible(const placed_relation_t &own, const placed_relation_t &other,
                     const hit_clip_t &clip)
{
    relation_clip_t own_record{}, other_record{};
    const bool collected = relation_clip_collect(&own_record, &own, &clip) == 1 &&
                           relation_clip_collect(&other_record, &other, &clip) == 1;
    EXPECT_TRUE(collected);
    const int possible =
        collected ? relation_clip_possible(&own_record, &other_record, &clip) : 1;
    relation_clip_free(&own_record);
    relation_clip_free(&other_record);
    return possible;
}

struct Query {
    relation_query_t q{};
    Query(int32_t c, int32_t e)
    {
        q.clearance = c;
        q.margin = e;
    }
    ~Query()
    {
        relation_query_free(&q);
    }
};

// ---- Position tests ---------------------------------------------------------------------------

TEST(RelationQueries, SinglePartHolesBandsAndClearance)
{
    const int32_t c = 10;
    // A 1000 x 600 outline with a hole (300..700) x (200..400).
    Shape s(rect(0, 0, 1000, 600), c, {rect(300, 200, 700, 400)});
    point_t band_ends[2] = {pt(0, 590), pt(1000, 590)};
    band_t band{};
    band.segment.start = &band_ends[0];
    band.segment.dx = 1000;
    band.segment.min_y = band.segment.max_y = 590;
    band.segment.end_x = 1000;
    shape_band_lists_t bands{};
    bands.outline.items = &band;
    bands.outline.count = 1;
    std::vector<band_list_t> hole_lists(1, band_list_t{nullptr, 0});
    bands.holes = hole_lists.data();
    pair_relation_t plain = single(&s.shape), banded = single(&s.shape, &bands);
    Query query(c, 0);
    const struct {
        int32_t x, y;
        int allowed;
        int allowed_banded;
    } rows[] = {
        {100, 100, 0, 0},  // inside
        {500, 300, 1, 1},  // inside the hole
        {500, 195, 1, 1},  // within the clearance of the hole
        {100, 590, 0, 1},  // on the band
        {5, 100, 1, 1},    // left of the clearance
        {1000, 100, 1, 1}, // on the outline
        {995, 100, 1, 1},  // beyond the limit
        {-50, 100, 1, 1},  // outside
    };
    for (const auto &r : rows) {
        EXPECT_EQ(relation_position_test(&query.q, &plain, r.x, r.y), r.allowed) << r.x << "," << r.y;
        EXPECT_EQ(relation_position_test(&query.q, &banded, r.x, r.y), r.allowed_banded)
            << r.x << "," << r.y;
    }
    // A sloped side of length 500 along (3, 4), built with d = c - 1 like a pair shape: a
    // point exactly d inside it lies on the clearance and does not collide; one a little
    // further in (9.2) does.
    Shape sloped({pt(0, 0), pt(300, 400), pt(1000, 400), pt(1000, 0)}, c, {}, c - 1);
    pair_relation_t slope = single(&sloped.shape);
    EXPECT_EQ(relation_position_test(&query.q, &slope, 165, 205), 1);
    EXPECT_EQ(relation_position_test(&query.q, &slope, 166, 206), 0);
}

TEST(RelationQueries, CombinedTreesEmptyAndAlwaysColliding)
{
    const int32_t c = 10;
    Shape left(rect(0, 0, 100, 100), c), right(rect(0, 0, 100, 100), c);
    // The first part at (0, 0), the second at (200, 0).
    Combined r({{&left.shape, 0, 0}, {&right.shape, 200, 0}});
    Query query(c, 5);
    // all(part 0, part 1): free outside both squares.
    std::vector<relation_node_t> both = {node(RELATION_NODE_PART, 0), node(RELATION_NODE_PART, 1)};
    r.combined.root = node(RELATION_NODE_ALL, 0, &both);
    EXPECT_EQ(relation_position_test(&query.q, &r.relation, 50, 50), 0);
    EXPECT_EQ(relation_position_test(&query.q, &r.relation, 250, 50), 0);
    EXPECT_EQ(relation_position_test(&query.q, &r.relation, 150, 50), 1);
    // any(part 0, part 1): free unless inside both, which never happens here.
    r.combined.root = node(RELATION_NODE_ANY, 0, &both);
    EXPECT_EQ(relation_position_test(&query.q, &r.relation, 50, 50), 1);
    // all(box 1): only inside part 1's box between the margin and its limit.
    std::vector<relation_node_t> box = {node(RELATION_NODE_BOX, 1)};
    r.combined.root = node(RELATION_NODE_ALL, 0, &box);
    for (auto [x, allowed] : {std::pair<int, int>{204, 0}, {205, 1}, {290, 1}, {291, 0}})
        EXPECT_EQ(relation_position_test(&query.q, &r.relation, x, 50), allowed) << x;
    // any(box 1, impossible) never holds: boxes and impossible leaves do not satisfy an any-node.
    std::vector<relation_node_t> none = {node(RELATION_NODE_BOX, 1), node(RELATION_NODE_IMPOSSIBLE)};
    r.combined.root = node(RELATION_NODE_ANY, 0, &none);
    EXPECT_EQ(relation_position_test(&query.q, &r.relation, 250, 50), 0);
    // all(any(part 0, part 1), part 0) nests.
    std::vector<relation_node_t> inner = {node(RELATION_NODE_ANY, 0, &both), node(RELATION_NODE_PART, 0)};
    r.combined.root = node(RELATION_NODE_ALL, 0, &inner);
    EXPECT_EQ(relation_position_test(&query.q, &r.relation, 50, 50), 0);
    EXPECT_EQ(relation_position_test(&query.q, &r.relation, 250, 50), 1);

    // A part whose offset takes a position beyond the 32-bit range holds there (its square
    // lies within the range) and gives no overflow.
    Combined far({{&left.shape, -2000000000, 2000000000}});
    std::vector<relation_node_t> far_part = {node(RELATION_NODE_PART, 0)};
    far.combined.root = node(RELATION_NODE_ALL, 0, &far_part);
    EXPECT_EQ(relation_position_test(&query.q, &far.relation, INT32_MAX, INT32_MIN), 1);
    EXPECT_EQ(relation_position_test(&query.q, &far.relation, -1999999950, 2000000050), 0);

    pair_relation_t empty{};
    EXPECT_EQ(relation_position_test(&query.q, &empty, 50, 50), 1);
    pair_relation_t colliding{};
    ASSERT_TRUE(pair_relation_make_colliding(&colliding));
    for (int32_t x : {-1000000, 0, 50, 1000000})
        EXPECT_EQ(relation_position_test(&query.q, &colliding, x, x), 0);

    // Neither has a part to probe.
    overlap_probe_t probe;
    probe_options_t options{1, 1, 1};
    ASSERT_TRUE(overlap_probe_init(&probe, 10, &options));
    placed_relation_t placed_empty{&empty, 0, 0}, placed_colliding{&colliding, 0, 0};
    placed_relation_t placed_r{&r.relation, 0, 0};
    for (const placed_relation_t *p : {&placed_empty, &placed_colliding}) {
        probe.placed = p;
        relation_probe_relation(&probe, &placed_r);
        relation_probe_window(&probe, 0, 0, 50);
        relation_probe_line(&probe, 50, 1);
        relation_probe_points(&probe);
        EXPECT_EQ(probe.crossings->count, 0);
    }
    overlap_probe_free(&probe);
    pair_relation_release(&colliding);
}

// ---- Against the exact overlap of the pieces ---------------------------------------------------

// Checks the position test of the pair shape of (a, b) at random positions away from its
// boundary against the exact overlap of the placed pieces; counts the positions checked.
void check_against_overlap(const Ring &a, const Ring &b, std::mt19937 &rng, int samples,
                           int *checked_free, int *checked_colliding, int *holes = nullptr)
{
    const int32_t d = 30;
    Modules modules;
    model_t model = {};
    shape_variant_t variants[2] = {};
    variant_from_ring(&variants[0], a, modules);
    variant_from_ring(&variants[1], b, modules);
    model.variants = variants;
    model.variant_count = model.variant_capacity = 2;
    piece_pair_cache_t *cache = piece_pair_cache_create(0);
    piece_pair_cache_link(cache, &model);
    ASSERT_EQ(1, piece_pair_cache_prepare(cache));
    pair_context_t context;
    ASSERT_EQ(1, pair_context_init_with(&context, &model, nullptr, cache, d));
    nfp_shape_t *shape = piece_pair_get(&context, cache, 0, 1);
    ASSERT_NE(shape, nullptr);
    if (holes != nullptr)
        *holes += shape->hole_count;
    // A shape traced as the hull of the vertex differences forbids more than the pieces do.
    const bool fallback = context.workspace.fallbacks > 0;
    pair_relation_t relation = single(shape);
    Query query(d + 1, 0);
    const polygon_t &pa = variants[0].outline, &pb = variants[1].outline;
    std::uniform_int_distribution<int32_t> px(-20000, shape->outline.extent_x + 20000);
    std::uniform_int_distribution<int32_t> py(-20000, shape->outline.extent_y + 20000);
    const double skip = 2.0 * (d + 1) + 50;
    for (int k = 0; k < samples; k++) {
        const point_t p = pt(px(rng), py(rng));
        double dist = 0;
        chain_set_nearest_edge(&shape->outline, p, &dist);
        for (int32_t h = 0; h < shape->hole_count; h++) {
            double hd = 0;
            chain_set_nearest_edge(&shape->holes[h].contour, p, &hd);
            dist = std::min(dist, hd);
        }
        if (dist <= skip)
            continue;
        const int allowed = relation_position_test(&query.q, &relation, p.x, p.y);
        const Ring moved = translated(b, p.x + pa.min_x - pb.max_x, p.y + pa.min_y - pb.max_y);
        const real_t overlap = reference_common_area(a, moved);
        if (allowed) {
            EXPECT_EQ(overlap, 0) << p.x << "," << p.y;
            (*checked_free)++;
        } else if (!fallback) {
            // Enclosed free regions without a hole of their own may read as colliding.
            if (shape->hole_count > 0 || overlap > 0) {
                EXPECT_GT(overlap, 0) << p.x << "," << p.y;
                (*checked_colliding)++;
            }
        }
    }
    pair_context_release(&context);
    piece_pair_cache_free(cache);
    variant_release(&variants[0]);
    variant_release(&variants[1]);
}

// Seeded random simple pieces: the position test of their pair shape says "free" only where the
// placed pieces do not overlap, and "collides" only where they do, away from the contact.
TEST(RelationQueries, PositionTestAgreesWithTheExactOverlapOfThePieces)
{
    std::mt19937 rng(90210);
    int checked_free = 0, checked_colliding = 0;
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        const Ring a = random_simple_polygon(rng, 4 + (int)(rng() % 10));
        const Ring b = random_simple_polygon(rng, 4 + (int)(rng() % 10));
        check_against_overlap(a, b, rng, 300, &checked_free, &checked_colliding);
    }
    EXPECT_GT(checked_free, 500);
    EXPECT_GT(checked_colliding, 500);
}

// A frame: a thick ring open by a slit too narrow for the square, whose inside holds the
// square or is too small for it. Positions inside the frame's free space are allowed only
// where the square truly lies free.
TEST(RelationQueries, PositionTestAgreesWithTheOverlapAroundAFrame)
{
    std::mt19937 rng(777);
    int checked_free = 0, checked_colliding = 0, holes = 0;
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        const int32_t inner = 40000 + (int32_t)(rng() % 20000), wall = 20000, slit = 5000;
        const int32_t outer = inner + 2 * wall, mid = outer / 2;
        // Clockwise outline of the frame, the slit cut through the bottom wall at the middle.
        const Ring frame = clockwise({{0, 0}, {0, outer}, {outer, outer}, {outer, 0},
                                      {mid + slit / 2, 0}, {mid + slit / 2, wall},
                                      {outer - wall, wall}, {outer - wall, outer - wall},
                                      {wall, outer - wall}, {wall, wall}, {mid - slit / 2, wall},
                                      {mid - slit / 2, 0}});
        const int32_t side = round % 2 == 0 ? inner / 2 : inner + 10000; // fits, or too big
        const Ring square = clockwise({{0, 0}, {side, 0}, {side, side}, {0, side}});
        check_against_overlap(frame, square, rng, 400, &checked_free, &checked_colliding, &holes);
    }
    EXPECT_GT(holes, 0);
    EXPECT_GT(checked_free, 200);
    EXPECT_GT(checked_colliding, 200);
}

// ---- Imported pieces with holes ----------------------------------------------------------------

// A piece's contours as the import gets them (clockwise, y up): the outline, then its holes.
using Contours = std::vector<Ring>;

void import_piece(const Contours &contours)
{
    const int32_t no_flags[3] = {0, 0, 0};
    ASSERT_EQ(begin_stencil_import(1), QRV_OK);
    ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
    ASSERT_EQ(begin_instance_shape_import((int32_t)contours.size(), no_flags, no_flags, 0, 0, 0),
              QRV_OK);
    for (const Ring &ring : contours) {
        std::vector<int32_t> xy;
        for (point_t p : ring) {
            xy.push_back(p.x);
            xy.push_back(p.y);
        }
        int32_t id = -1;
        ASSERT_EQ(add_geometric_shape_int_points(xy.data(), (int32_t)ring.size(), 0, &id), QRV_OK);
        ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0,
                                                            -1),
                  QRV_OK);
    }
}

point_t ring_min(const Ring &r)
{
    point_t m = r[0];
    for (point_t p : r)
        m = pt(std::min(m.x, p.x), std::min(m.y, p.y));
    return m;
}

// The contours of a variant whose reference point lies at p: the first member's outline sits
// there as the evaluator files it, and the holes move with it. Empty when that outline is not
// the imported one moved.
Contours placed_contours(const placement_variant_t *v, point_t p, const Contours &input)
{
    const instance_list_entry_t *m = &v->members.entries[0];
    const polygon_t &o = engine_context.model->variants[m->variant].outline;
    const point_t from = ring_min(input[0]);
    const int32_t sx = p.x + m->x - from.x, sy = p.y + m->y - from.y;
    Contours out;
    for (const Ring &r : input)
        out.push_back(translated(r, sx, sy));
    Ring member, expected = out[0];
    for (int32_t i = 0; i < o.count; i++)
        member.push_back(pt(p.x + m->x + o.points[i].x - o.min_x, p.y + m->y + o.points[i].y - o.min_y));
    auto less = [](point_t a, point_t b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
    std::sort(member.begin(), member.end(), less);
    std::sort(expected.begin(), expected.end(), less);
    if (member != expected)
        return {};
    return out;
}

// The area common to two pieces with holes (each hole inside its outline).
real_t contours_common_area(const Contours &a, const Contours &b)
{
    real_t total = 0;
    for (size_t i = 0; i < a.size(); i++)
        for (size_t j = 0; j < b.size(); j++) {
            const real_t area = reference_common_area(a[i], b[j]);
            total += ((i > 0) + (j > 0)) % 2 == 0 ? area : -area;
        }
    return total;
}

class RelationQueriesImport : public EngineImportTest
{
};

// Frames with a hole that holds the loose piece or is too small for it, and loose rectangles
// and Ls, imported with their default formulas: the relation of every ordered pair says "free"
// exactly where the placed pieces do not overlap (holes included), away from the contact.
TEST_F(RelationQueriesImport, PositionTestAgreesWithTheOverlapOfPiecesWithHoles)
{
    ASSERT_EQ(set_main_fabric(400000), QRV_OK);
    ASSERT_EQ(set_overlap(0), QRV_OK);
    std::mt19937 rng(8080);
    auto between = [&](int32_t lo, int32_t hi) {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
    std::vector<Contours> pieces;
    for (int i = 0; i < 3; i++) {
        const int32_t w = between(40000, 70000), h = between(40000, 70000);
        const int32_t x0 = between(4000, w / 4), y0 = between(4000, h / 4);
        const int32_t x1 = w - between(4000, w / 4), y1 = h - between(4000, h / 4);
        pieces.push_back({rect(0, 0, w, h), rect(x0, y0, x1, y1)});
    }
    const int32_t frames = (int32_t)pieces.size();
    for (int i = 0; i < 4; i++) {
        const int32_t w = between(6000, 40000), h = between(6000, 40000);
        if (i % 2 == 0) {
            pieces.push_back({rect(0, 0, w, h)});
        } else {
            const int32_t cx = between(2000, w - 2000), cy = between(2000, h - 2000);
            pieces.push_back({{pt(0, 0), pt(0, h), pt(cx, h), pt(cx, cy), pt(w, cy), pt(w, 0)}});
        }
    }
    for (const Contours &c : pieces)
        import_piece(c);
    ASSERT_EQ(end_import(), QRV_OK);
    manager_t *manager = engine_context.manager;
    stencil_set_t *set = engine_context.stencil_set;
    const variant_table_t *table = &engine_context.piece_classes->links.variants;
    ASSERT_EQ(set->stencil_count, (int32_t)pieces.size());
    std::vector<placement_variant_t *> variants;
    for (int32_t i = 0; i < set->stencil_count; i++) {
        const orientation_entry_t *entry = placement_variant_get(set->stencils[i].slots[0], &set->stencils[i]);
        ASSERT_NE(entry, nullptr);
        variants.push_back(table->index[entry->variant]);
    }
    pair_context_t context;
    ASSERT_EQ(pair_context_init(&context, manager), 1);
    const int32_t d = manager->overlap->base_distance;
    Query query(d + 1, -(d + 1));
    const int32_t m = 2 * (d + 1) + 20; // clear of the contact
    const point_t at = pt(200000, 200000);
    int checked_free = 0, checked_colliding = 0, free_in_holes = 0, combined = 0;
    for (size_t a = 0; a < pieces.size(); a++)
        for (size_t b = 0; b < pieces.size(); b++) {
            SCOPED_TRACE(testing::Message() << "pair " << a << ", " << b);
            const pair_relation_t *relation =
                pair_cache_get(&context, manager->pair_cache, variants[a], variants[b]);
            ASSERT_NE(relation, nullptr);
            combined += relation->single == 0;
            placed_relation_t entry;
            placed_entry_of(relation, variants[a], variants[b], at.x, at.y, &entry);
            const Contours placed = placed_contours(variants[a], at, pieces[a]);
            ASSERT_FALSE(placed.empty());
            // Where the moving piece's box starts for a reference point at the origin.
            const Contours origin = placed_contours(variants[b], pt(0, 0), pieces[b]);
            ASSERT_FALSE(origin.empty());
            const point_t lead = ring_min(origin[0]);
            auto overlaps = [&](point_t q) {
                return contours_common_area(placed, placed_contours(variants[b], q, pieces[b])) > 0;
            };
            for (int k = 0; k < 160; k++) {
                point_t q = pt(at.x + between(-80000, 80000), at.y + between(-80000, 80000));
                if (k % 2 == 1 && (int32_t)a < frames) {
                    // Aim the moving piece's corner at the hole.
                    const point_t h0 = ring_min(placed[1]);
                    q = pt(h0.x - lead.x + between(-3000, 20000), h0.y - lead.y + between(-3000, 20000));
                }
                const bool hit = overlaps(q);
                bool clear = true;
                for (int dx = -1; dx <= 1 && clear; dx++)
                    for (int dy = -1; dy <= 1 && clear; dy++)
                        clear = overlaps(pt(q.x + dx * m, q.y + dy * m)) == hit;
                if (!clear)
                    continue;
                const int allowed = relation_position_test(&query.q, relation, q.x - entry.x, q.y - entry.y);
                EXPECT_EQ(allowed, hit ? 0 : 1) << "at " << q.x - at.x << "," << q.y - at.y;
                if (hit) {
                    checked_colliding++;
                } else {
                    checked_free++;
                    // Free yet over the frame's hole: it lies in the hole.
                    if ((int32_t)a < frames)
                        free_in_holes += reference_common_area(placed[1], translated(origin[0], q.x, q.y)) > 0;
                }
            }
        }
    pair_context_release(&context);
    EXPECT_GT(combined, 0);
    EXPECT_GT(free_in_holes, 50);
    EXPECT_GT(checked_free, 1000);
    EXPECT_GT(checked_colliding, 1000);
}

// ---- Probe drivers ------------------------------------------------------------------------------

struct ProbeFixture {
    overlap_probe_t probe;
    probe_options_t options{0, 0, 0};
    ProbeFixture()
    {
        EXPECT_TRUE(overlap_probe_init(&probe, 10, &options));
        probe.tag = 9;
    }
    ~ProbeFixture()
    {
        overlap_probe_free(&probe);
    }
    int32_t take()
    {
        const int32_t n = probe.crossings->count;
        probe.crossings->count = 0;
        return n;
    }
};

TEST(RelationQueries, WindowAndLineDriversSkipPartsOutsideTheirReach)
{
    Shape square(rect(0, 0, 100, 100), 11);
    // One part at (1000, 2000) of a combined relation.
    Combined r({{&square.shape, 1000, 2000}});
    placed_relation_t placed{&r.relation, 0, 0};
    ProbeFixture f;
    f.probe.placed = &placed;
    // The window leaves the part out only when all three lines miss it.
    relation_probe_window(&f.probe, 1999, 999, 2101);
    EXPECT_EQ(f.take(), 0);
    relation_probe_window(&f.probe, 2000, 999, 2101);
    EXPECT_GT(f.take(), 0);
    relation_probe_window(&f.probe, 1999, 1000, 2101);
    EXPECT_GT(f.take(), 0);
    relation_probe_window(&f.probe, 1999, 999, 2100);
    EXPECT_GT(f.take(), 0);
    // Lines: probed from the frame's origin to its extent inclusive.
    const struct {
        int32_t a;
        int vertical;
        bool probed;
    } lines[] = {{999, 1, false}, {1000, 1, true}, {1100, 1, true}, {1101, 1, false},
                 {1999, 0, false}, {2000, 0, true}, {2100, 0, true}, {2101, 0, false}};
    for (const auto &l : lines) {
        relation_probe_line(&f.probe, l.a, l.vertical);
        EXPECT_EQ(f.take() > 0, l.probed) << l.a << " " << l.vertical;
    }
    // An edge through the part in marker coordinates.
    OwnEdge edge(pt(900, 2050), pt(1200, 2050));
    relation_probe_edge(&f.probe, &edge.e);
    EXPECT_EQ(f.take(), 2);
}

TEST(RelationQueries, RelationPairsProbeBoxesThatOnlyTouch)
{
    Shape square(rect(0, 0, 100, 100), 11), holed(rect(0, 0, 300, 300), 11, {rect(100, 100, 200, 200)});
    pair_relation_t p = single(&square.shape), q = single(&holed.shape);
    ProbeFixture f;
    placed_relation_t own{&p, 0, 0};
    f.probe.placed = &own;
    // Sharing the edge x = 100: the collinear overlap is reported.
    placed_relation_t touching{&p, 100, 0}, apart{&p, 101, 0};
    relation_probe_relation(&f.probe, &touching);
    EXPECT_GT(f.take(), 0);
    relation_probe_relation(&f.probe, &apart);
    EXPECT_EQ(f.take(), 0);
    // A square straddling the other's hole boundary: outline and hole both crossed.
    placed_relation_t over_hole{&q, -150, -150};
    relation_probe_relation(&f.probe, &over_hole);
    const int32_t n = f.probe.crossings->count;
    bool hole_point = false;
    for (int32_t i = 0; i < n; i++)
        hole_point |= f.probe.crossings->items[i].x == 50 || f.probe.crossings->items[i].y == 50;
    EXPECT_TRUE(hole_point);
}

// A clip on the probe keeps exactly the crossings of two placed relations that lie inside it, in
// their order, after the own relation's filter: whatever parts and edges it lets the probe skip,
// also for relations spanning most of the coordinate range placed near its ends, where part
// positions and moved edges are clamped.
TEST(RelationQueries, AClipKeepsTheRelationCrossingsInsideIt)
{
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    int kept = 0, dropped = 0;
    for (int round = 0; round < 1500; round++) {
        const bool huge = round % 2 == 1;
        const int64_t unit = huge ? (int64_t)1 << 26 : 1;
        std::uniform_int_distribution<int> size(1, 30), off(-20, 20);
        const auto clamp = clamp_coordinate;
        // Two combined relations of one to three rectangles.
        RelationPair pair;
        std::vector<std::unique_ptr<Combined>> &relations = pair.relations;
        pair.draw(rng, unit, [&] {
            const int32_t w = clamp(size(rng) * unit), h = clamp(size(rng) * unit);
            return rect(0, 0, w, h);
        });
        const point_t own_at = huge ? pt(any(rng), any(rng)) : pt(off(rng), off(rng));
        const point_t other_at =
            huge ? pt(clamp(own_at.x + (int64_t)off(rng) * unit), clamp(own_at.y + (int64_t)off(rng) * unit))
                 : pt(off(rng), off(rng));
        placed_relation_t own{&relations[0]->relation, own_at.x, own_at.y};
        placed_relation_t other{&relations[1]->relation, other_at.x, other_at.y};
        ProbeFixture all, clipped;
        all.probe.placed = &own;
        relation_probe_relation(&all.probe, &other);
        hit_clip_t clip;
        const chain_hit_list_t *hits = all.probe.crossings;
        const int64_t cx = hits->count > 0 ? hits->items[round % hits->count].x : own_at.x;
        const int64_t cy = hits->count > 0 ? hits->items[round % hits->count].y : own_at.y;
        const int64_t r = (1 + round % 12) * unit;
        clip.min_x = pick(rng) == 0 ? INT32_MIN : clamp(cx - r);
        clip.max_x = pick(rng) == 0 ? INT32_MAX : clamp(cx + r / 2);
        clip.min_y = pick(rng) == 0 ? INT32_MIN : clamp(cy - r / 2);
        clip.max_y = pick(rng) == 0 ? INT32_MAX : clamp(cy + r);
        std::vector<std::pair<int, int>> expected, got;
        for (int32_t i = 0; i < hits->count; i++) {
            const chain_hit_t &h = hits->items[i];
            if (h.x >= clip.min_x && h.x <= clip.max_x && h.y >= clip.min_y && h.y <= clip.max_y)
                expected.push_back({h.x, h.y});
        }
        clipped.probe.placed = &own;
        clipped.probe.clip = &clip;
        relation_probe_relation(&clipped.probe, &other);
        for (int32_t i = 0; i < clipped.probe.crossings->count; i++)
            got.push_back({clipped.probe.crossings->items[i].x, clipped.probe.crossings->items[i].y});
        ASSERT_EQ(got, expected) << "round " << round;
        kept += !expected.empty();
        dropped += (int32_t)expected.size() < hits->count;
    }
    EXPECT_GT(kept, 300);
    EXPECT_GT(dropped, 300);
}

// A star-shaped outline of 3 to 12 points about (30, 30) unit, its box moved to the origin:
// sloped, axis-parallel and collinear edges, and a point count that decides which contour the
// sweep takes first.
std::vector<point_t> probe_star_outline(std::mt19937 &rng, int64_t unit)
{
    std::uniform_int_distribution<int> count(3, 12), radius(2, 30), snap(0, 3);
    const int n = count(rng);
    std::vector<point_t> points;
    int64_t min_x = INT64_MAX, min_y = INT64_MAX;
    for (int i = 0; i < n; i++) {
        const double angle = 2 * M_PI * i / n;
        const int r = radius(rng);
        int64_t x = (int64_t)std::lround(r * std::cos(angle)),
                y = (int64_t)std::lround(r * std::sin(angle));
        if (snap(rng) == 0 && !points.empty())
            y = points.back().y / unit - 30; // a horizontal edge now and then
        points.push_back(pt(clamp_coordinate((30 + x) * unit), clamp_coordinate((30 + y) * unit)));
        min_x = std::min<int64_t>(min_x, points.back().x);
        min_y = std::min<int64_t>(min_y, points.back().y);
    }
    for (point_t &q : points)
        q = pt((int32_t)(q.x - min_x), (int32_t)(q.y - min_y));
    return points;
}

// Two single relations go to the crossing sweep by a short road of their own; it reports what
// the general road over parts and contours reports (probe_outline_pair, or probe_shape_pair for
// outlines with holes), in the same order, with and without a clip: on seeded star outlines,
// small or spanning most of the coordinate range and placed anywhere in it.
TEST(RelationQueries, SingleRelationsProbeAsThePartRoadDoes)
{
    std::mt19937 rng(5150);
    std::uniform_int_distribution<int> pick(0, 5), off(-40, 40);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    int with_hits = 0, clipped_some = 0;
    for (int round = 0; round < 2000; round++) {
        const bool huge = round % 3 == 2;
        const int64_t unit = huge ? (int64_t)1 << 25 : 1;
        const bool holed = round % 7 == 3;
        Shape a(probe_star_outline(rng, unit), 0,
                holed ? std::vector<std::vector<point_t>>{rect(25 * unit, 25 * unit, 35 * unit,
                                                               35 * unit)}
                      : std::vector<std::vector<point_t>>{});
        Shape b(probe_star_outline(rng, unit), 0);
        pair_relation_t ra = single(&a.shape), rb = single(&b.shape);
        const point_t own_at = huge ? pt(any(rng), any(rng)) : pt(off(rng), off(rng));
        const point_t other_at = huge ? pt(clamp_coordinate(own_at.x + (int64_t)off(rng) * unit),
                                           clamp_coordinate(own_at.y + (int64_t)off(rng) * unit))
                                      : pt(off(rng), off(rng));
        placed_relation_t own{&ra, own_at.x, own_at.y}, other{&rb, other_at.x, other_at.y};
        hit_clip_t clip;
        const int64_t r = (4 + round % 20) * unit;
        clip.min_x =
            pick(rng) == 0 ? INT32_MIN : clamp_coordinate((int64_t)own_at.x + 20 * unit - r);
        clip.max_x =
            pick(rng) == 0 ? INT32_MAX : clamp_coordinate((int64_t)own_at.x + 20 * unit + r);
        clip.min_y =
            pick(rng) == 0 ? INT32_MIN : clamp_coordinate((int64_t)own_at.y + 20 * unit - r);
        clip.max_y =
            pick(rng) == 0 ? INT32_MAX : clamp_coordinate((int64_t)own_at.y + 20 * unit + r);
        std::vector<std::pair<int, int>> seen[2][2];
        for (int clipped = 0; clipped < 2; clipped++) {
            ProbeFixture road, parts;
            road.probe.placed = &own;
            road.probe.clip = clipped ? &clip : nullptr;
            relation_probe_relation(&road.probe, &other);
            // The general road, as the part walk takes it.
            parts.probe.placed = &own;
            parts.probe.clip = clipped ? &clip : nullptr;
            placed_part_t p, q;
            ASSERT_TRUE(placed_part(&own, 0, &p) && placed_part(&other, 0, &q));
            parts.probe.shape = p.shape;
            parts.probe.bands = p.bands;
            parts.probe.x = own_at.x;
            parts.probe.y = own_at.y;
            const bool meet =
                !(p.x > q.x + q.shape->outline.extent_x || q.x > p.x + p.shape->outline.extent_x ||
                  p.y > q.y + q.shape->outline.extent_y || q.y > p.y + p.shape->outline.extent_y);
            if (meet && holed)
                probe_shape_pair(&parts.probe, q.shape, nullptr, other_at.x, other_at.y);
            else if (meet)
                probe_outline_pair(&parts.probe, q.shape, nullptr, other_at.x, other_at.y);
            for (ProbeFixture *f : {&road, &parts}) {
                auto &out = seen[clipped][f == &parts];
                for (int32_t i = 0; i < f->probe.crossings->count; i++) {
                    const chain_hit_t &h = f->probe.crossings->items[i];
                    out.push_back({h.x, h.y});
                    EXPECT_EQ(h.tag, 9u);
                }
            }
            // Without a clip every pair whose boxes meet is swept, so the roads must agree on
            // all of it; with one, the short road may pass over pairs the clip empties.
            if (!clipped) {
                ASSERT_EQ(seen[0][0], seen[0][1]) << "round " << round;
            }
        }
        std::vector<std::pair<int, int>> inside;
        for (const auto &h : seen[0][1])
            if (h.first >= clip.min_x && h.first <= clip.max_x && h.second >= clip.min_y &&
                h.second <= clip.max_y)
                inside.push_back(h);
        ASSERT_EQ(seen[1][0], inside) << "round " << round;
        with_hits += !seen[0][0].empty();
        clipped_some += inside.size() < seen[0][0].size();
    }
    EXPECT_GT(with_hits, 600);
    EXPECT_GT(clipped_some, 200);
}

// The pre-test of a clipped probe passes over only probes that keep nothing: on seeded pairs of
// combined relations of rectangles, triangles and quadrilaterals with sloped edges, small or
// spanning most of the coordinate range and placed anywhere in it (parts and moved edges
// clamped), often one relation placed twice (edges along each other), a pair the pre-test calls
// empty keeps no crossing inside the clip.
TEST(RelationQueries, TheClipPretestPassesOverOnlyProbesThatKeepNothing)
{
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    const auto clamp = clamp_coordinate;
    int passed_over = 0, kept = 0, possible_kept = 0;
    for (int round = 0; round < 3000; round++) {
        const bool huge = round % 2 == 1;
        const int64_t unit = huge ? (int64_t)1 << 26 : 1;
        std::uniform_int_distribution<int> size(2, 31), off(-20, 20);
        RelationPair pair;
        std::vector<std::unique_ptr<Combined>> &relations = pair.relations;
        pair.draw(rng, unit, [&] {
            const int64_t w = size(rng) * unit, h = size(rng) * unit;
            std::uniform_int_distribution<int64_t> along_x(1, w - 1), along_y(1, h - 1);
            std::vector<point_t> outline;
            switch (pick(rng) % 3) {
            case 0:
                outline = rect(0, 0, clamp(w), clamp(h));
                break;
            case 1: // clockwise, one vertex on each side of the box
                outline = {pt(0, clamp(along_y(rng))), pt(clamp(along_x(rng)), clamp(h)),
                           pt(clamp(w), clamp(along_y(rng))), pt(clamp(along_x(rng)), 0)};
                break;
            default:
                outline = {pt(0, 0), pt(clamp(w / 2), clamp(h)), pt(clamp(w), clamp(h / 2))};
                break;
            }
            return outline;
        });
        const point_t own_at = huge ? pt(any(rng), any(rng)) : pt(off(rng), off(rng));
        const bool twice = pick(rng) < 2;
        // placed twice: moved along one axis only, so that edges lie along each other
        const int64_t along = (int64_t)off(rng) * unit;
        // huge relations also far apart, where part shifts leave the 32-bit range
        const point_t other_at =
            twice ? (round % 4 < 2 ? pt(own_at.x, clamp(own_at.y + along))
                                   : pt(clamp(own_at.x + along), own_at.y))
            : huge && pick(rng) < 2 ? pt(any(rng), any(rng))
            : huge ? pt(clamp(own_at.x + (int64_t)off(rng) * unit),
                        clamp(own_at.y + (int64_t)off(rng) * unit))
                   : pt(off(rng), off(rng));
        placed_relation_t own{&relations[0]->relation, own_at.x, own_at.y};
        placed_relation_t other{&relations[twice ? 0 : 1]->relation, other_at.x, other_at.y};
        ProbeFixture all, clipped;
        all.probe.placed = &own;
        relation_probe_relation(&all.probe, &other);
        const chain_hit_list_t *hits = all.probe.crossings;
        // the clip around a crossing, or anywhere over the two relations
        std::uniform_int_distribution<int> spot(0, 60);
        const bool at_hit = hits->count > 0 && round % 3 == 0;
        const int64_t cx = at_hit ? hits->items[round % hits->count].x : own_at.x + spot(rng) * unit;
        const int64_t cy = at_hit ? hits->items[round % hits->count].y : own_at.y + spot(rng) * unit;
        const int64_t r = (1 + round % 12) * unit / (1 + round % 5);
        hit_clip_t clip;
        clip.min_x = pick(rng) == 0 ? INT32_MIN : clamp(cx - r);
        clip.max_x = pick(rng) == 0 ? INT32_MAX : clamp(cx + r / 2);
        clip.min_y = pick(rng) == 0 ? INT32_MIN : clamp(cy - r / 2);
        clip.max_y = pick(rng) == 0 ? INT32_MAX : clamp(cy + r);
        clipped.probe.placed = &own;
        clipped.probe.clip = &clip;
        relation_probe_relation(&clipped.probe, &other);
        const int possible = pretest_possible(own, other, clip);
        const int32_t got = clipped.probe.crossings->count;
        if (!possible) {
            ASSERT_EQ(0, got) << "round " << round;
        }
        passed_over += !possible && hits->count > 0;
        kept += got > 0;
        possible_kept += possible && got > 0;
    }
    EXPECT_GT(passed_over, 500);
    EXPECT_GT(kept, 500);
    EXPECT_EQ(possible_kept, kept);
}

// An edge far from the clip can still give a kept crossing: moved into the frame of a part
// drawn near the bottom of the range, it is clamped onto the frame's top, where the clip lies.
// The pre-test must send such a pair to the probe, whichever relation is the probe's own.
TEST(RelationQueries, ThePretestSendsEdgesClampedIntoTheClipToTheProbe)
{
    const int32_t top = INT32_MAX;
    // q: its left edge runs up to the frame's top, drawn so that the top lies at y = 50
    Shape q_shape(rect(0, 0, 1000, top), 0);
    // p: wide and tall, its top edge far above the clip until it is moved into q's frame
    Shape p_shape(rect(0, 0, 2000, 1500000000), 0);
    pair_relation_t q_relation = single(&q_shape.shape), p_relation = single(&p_shape.shape);
    const int32_t qy = 50 - top;
    const hit_clip_t clip{-10, 40, 10, 60};
    const placed_relation_t q{&q_relation, 0, qy}, p{&p_relation, -1000, qy + 1000000000};
    int kept = 0;
    for (int order = 0; order < 2; order++) {
        const placed_relation_t &own = order ? q : p, &other = order ? p : q;
        ProbeFixture clipped;
        clipped.probe.placed = &own;
        clipped.probe.clip = &clip;
        relation_probe_relation(&clipped.probe, &other);
        const int possible = pretest_possible(own, other, clip);
        if (clipped.probe.crossings->count > 0) {
            EXPECT_EQ(1, possible) << order;
        }
        kept += clipped.probe.crossings->count > 0;
    }
    EXPECT_GT(kept, 0);
}

// Records whose edges all cross the clip along one axis are settled without playing their edge
// pairs: on seeded pairs of rectangles (some with a sloped side) across a strip of the clip (along y or, turned, along x),
// placed anywhere in the range, often one relation moved along the strip's axis (edges along
// each other) or pinned at an end of the range, a pair so settled keeps no crossing inside the
// clip, and the probe keeps none where the pre-test says so.
TEST(RelationQueries, EdgesAcrossTheClipAlongOneAxisKeepNoCrossing)
{
    std::mt19937 rng(9191);
    std::uniform_int_distribution<int> pick(0, 5);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int64_t> size(2, INT32_MAX), small(2, 100000);
    const auto clamp = clamp_coordinate;
    int settled = 0, rounds_with_edges = 0, kept = 0;
    for (int round = 0; round < 2000; round++) {
        const bool turned = round % 2 == 1; // the strip along x: the roles of x and y swap
        const auto at = [&](int64_t along, int64_t across) {
            return turned ? pt(clamp(across), clamp(along)) : pt(clamp(along), clamp(across));
        };
        // the strip [c - r, c + r] across the long sides, c anywhere
        const int64_t c = pick(rng) == 0 ? any(rng) / 2 : std::uniform_int_distribution<int>(-50, 50)(rng);
        const int64_t r = std::uniform_int_distribution<int>(0, 40)(rng);
        std::unique_ptr<Shape> shapes[2];
        pair_relation_t relations[2];
        placed_relation_t placed[2];
        const bool twice = pick(rng) < 3;
        for (int k = 0; k < 2; k++) {
            if (k == 0 || !twice) {
                const int64_t w = pick(rng) < 3 ? small(rng) : size(rng);
                const int64_t h = pick(rng) < 4 ? size(rng) : small(rng);
                // a rectangle, or its left side sloped across the strip
                std::vector<point_t> outline =
                    pick(rng) < 4 ? rect(0, 0, clamp(w), clamp(h))
                                  : std::vector<point_t>{pt(0, 0), pt(clamp(w / 3), clamp(h)),
                                                         pt(clamp(w), clamp(h)), pt(clamp(w), 0)};
                if (turned) {
                    for (point_t &q : outline)
                        std::swap(q.x, q.y);
                    std::reverse(outline.begin(), outline.end());
                }
                shapes[k] = std::make_unique<Shape>(outline, 0);
                relations[k] = single(&shapes[k]->shape);
            }
            const pair_relation_t *relation = &relations[twice ? 0 : k];
            const int64_t h = turned ? relation->shape->outline.extent_x
                                     : relation->shape->outline.extent_y;
            // across the strip most times, some from an end of the range or ending inside it
            int64_t low = c - r - 1 - std::uniform_int_distribution<int64_t>(0, std::max<int64_t>(0, h - 2 * r - 3))(rng);
            const int end = pick(rng);
            if (end == 0)
                low = INT32_MIN;
            else if (end == 1)
                low = c - std::uniform_int_distribution<int64_t>(0, h)(rng);
            else if (end == 2) // an end on a side of the strip
                low = pick(rng) < 3 ? c - r : c + r - h;
            const int64_t along = twice && k == 1 ? (turned ? placed[0].y : placed[0].x)
                                  : pick(rng) < 2  ? any(rng)
                                                   : std::uniform_int_distribution<int>(-60, 60)(rng);
            const point_t p = at(along, low);
            placed[k] = placed_relation_t{relation, p.x, p.y};
        }
        hit_clip_t clip;
        const int32_t lo = pick(rng) == 0 ? INT32_MIN : clamp(std::uniform_int_distribution<int64_t>(-100, 100)(rng));
        const int32_t hi = pick(rng) == 0 ? INT32_MAX : clamp(lo + std::uniform_int_distribution<int64_t>(0, INT32_MAX)(rng));
        if (turned)
            clip = hit_clip_t{clamp(c - r), lo, clamp(c + r), hi};
        else
            clip = hit_clip_t{lo, clamp(c - r), hi, clamp(c + r)};
        for (int order = 0; order < 2; order++) {
            const placed_relation_t &own = placed[order], &other = placed[1 - order];
            relation_clip_t own_record{}, other_record{};
            ASSERT_EQ(1, relation_clip_collect(&own_record, &own, &clip));
            ASSERT_EQ(1, relation_clip_collect(&other_record, &other, &clip));
            const bool edges = own_record.usable && other_record.usable &&
                               own_record.edge_count > 0 && other_record.edge_count > 0;
            const bool settled_here = edges && relation_clip_pairs(&own_record, &other_record) == 0;
            const int possible = relation_clip_possible(&own_record, &other_record, &clip);
            relation_clip_free(&own_record);
            relation_clip_free(&other_record);
            ProbeFixture clipped;
            clipped.probe.placed = &own;
            clipped.probe.clip = &clip;
            relation_probe_relation(&clipped.probe, &other);
            if (settled_here) {
                EXPECT_EQ(0, possible) << "round " << round;
            }
            if (!possible) {
                ASSERT_EQ(0, clipped.probe.crossings->count) << "round " << round << " order " << order;
            }
            settled += settled_here;
            rounds_with_edges += edges;
            kept += clipped.probe.crossings->count > 0;
        }
    }
    EXPECT_GT(settled, 150);
    EXPECT_GT(rounds_with_edges - settled, 50);
    EXPECT_GT(kept, 20);
    // Sloped sides across the strip are no such edges: two that cross inside it go to the probe.
    Shape a_shape({pt(0, 0), pt(1000, 2000), pt(3000, 2000), pt(3000, 0)}, 0);
    Shape b_shape({pt(0, 0), pt(0, 2000), pt(2000, 2000), pt(3000, 0)}, 0);
    pair_relation_t a = single(&a_shape.shape), b = single(&b_shape.shape);
    const placed_relation_t pa{&a, -500, -1000}, pb{&b, -2500, -1000};
    const hit_clip_t strip{-100, -10, 100, 10};
    ProbeFixture crossing;
    crossing.probe.placed = &pa;
    crossing.probe.clip = &strip;
    relation_probe_relation(&crossing.probe, &pb);
    EXPECT_GT(crossing.probe.crossings->count, 0);
    EXPECT_EQ(1, pretest_possible(pa, pb, strip));
}

// ---- Lists --------------------------------------------------------------------------------------

TEST(RelationQueries, ColumnListsPruneCopyAndRelationListsGrow)
{
    Shape square(rect(0, 0, 100, 50), 11);
    pair_relation_t r = single(&square.shape);
    column_list_t list{};
    ASSERT_TRUE(column_list_reserve(1, 2, &list));
    EXPECT_EQ(list.capacity, 2);
    list.count = 2;
    // Column 0: one slot with items ending at x 150 and 400; column 1: one ending at 120.
    placed_relation_t items0[2] = {{&r, 50, 10}, {&r, 300, 500}};
    placed_relation_t items1[1] = {{&r, 20, 0}};
    column_slot_t &s0 = list.columns[0].slots[0];
    s0.items = (placed_relation_t *)std::malloc(sizeof(items0));
    std::memcpy(s0.items, items0, sizeof(items0));
    s0.count = s0.capacity = 2;
    s0.min_y = 10;
    s0.max_y = 550;
    list.columns[0].slot_count = 1;
    column_slot_t &s1 = list.columns[1].slots[0];
    s1.items = (placed_relation_t *)std::malloc(sizeof(items1));
    std::memcpy(s1.items, items1, sizeof(items1));
    s1.count = s1.capacity = 1;
    s1.min_y = 0;
    s1.max_y = 50;
    list.columns[1].slot_count = 1;

    column_list_t copy{};
    ASSERT_TRUE(column_list_copy(&copy, &list));
    ASSERT_EQ(copy.count, 2);
    EXPECT_EQ(copy.columns[0].slots[0].count, 2);
    EXPECT_EQ(copy.columns[0].slots[0].items[1].x, 300);
    EXPECT_NE(copy.columns[0].slots[0].items, list.columns[0].slots[0].items);

    column_list_prune(&list, 120); // nothing ends below 120
    EXPECT_EQ(list.count, 2);
    column_list_prune(&list, 121); // the last column empties and goes
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.columns[1].slots[0].min_y, INT32_MAX);
    EXPECT_EQ(list.columns[1].slots[0].max_y, INT32_MIN);
    column_list_prune(&list, 151); // the first item goes, the y range follows the second
    EXPECT_EQ(list.columns[0].slots[0].count, 1);
    EXPECT_EQ(list.columns[0].slots[0].min_y, 500);
    EXPECT_EQ(list.columns[0].slots[0].max_y, 550);
    column_list_prune(&list, 401);
    EXPECT_EQ(list.count, 0);
    column_list_free(&list);
    column_list_free(&copy);

    relation_list_t relations{};
    std::vector<int32_t> capacities;
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(relation_list_grow(&relations));
        capacities.push_back(relations.capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 16, 20}));
    std::free(relations.items);
}

// Every slot that keeps extents keeps one per item, each its relation's width and height, and a
// copy holds the same items as its source.
void expect_extents_follow_items(const column_list_t &list, const char *step)
{
    for (int32_t k = 0; k < list.count; k++)
        for (int32_t s = 0; s < list.columns[k].slot_count; s++) {
            const column_slot_t &slot = list.columns[k].slots[s];
            if (slot.extents == nullptr)
                continue;
            for (int32_t i = 0; i < slot.count; i++) {
                EXPECT_EQ(slot.extents[i].width, placed_relation_width(&slot.items[i]))
                    << step << " column " << k << " slot " << s << " item " << i;
                EXPECT_EQ(slot.extents[i].height, placed_relation_height(&slot.items[i]))
                    << step << " column " << k << " slot " << s << " item " << i;
            }
        }
}

void expect_same_items(const column_list_t &a, const column_list_t &b)
{
    ASSERT_EQ(a.count, b.count);
    for (int32_t k = 0; k < a.count; k++) {
        ASSERT_EQ(a.columns[k].slot_count, b.columns[k].slot_count);
        for (int32_t s = 0; s < a.columns[k].slot_count; s++) {
            const column_slot_t &x = a.columns[k].slots[s], &y = b.columns[k].slots[s];
            ASSERT_EQ(x.count, y.count);
            for (int32_t i = 0; i < x.count; i++) {
                EXPECT_EQ(x.items[i].relation, y.items[i].relation);
                EXPECT_EQ(x.items[i].x, y.items[i].x);
                EXPECT_EQ(x.items[i].y, y.items[i].y);
            }
        }
    }
}

// The extents filed beside the items (the contact search's box test reads them instead of the
// relations) stay in step through seeded runs of filing, pruning and copying, also from lists
// whose slots were filled without extents and from copies into lists that held other items.
TEST(RelationQueries, SlotExtentsFollowTheirItems)
{
    std::vector<std::unique_ptr<Shape>> shapes;
    std::vector<pair_relation_t> relations;
    const int32_t sizes[][2] = {{100, 50}, {300, 20}, {40, 900}, {1, 1}, {700, 700}};
    for (const auto &size : sizes)
        shapes.push_back(std::make_unique<Shape>(rect(0, 0, size[0], size[1]), 11));
    for (const auto &shape : shapes)
        relations.push_back(single(&shape->shape));
    pair_relation_t empty;
    std::memset(&empty, 0, sizeof(empty));
    relations.push_back(empty);

    for (uint32_t seed = 1; seed <= 20; seed++) {
        std::mt19937 rng(seed);
        column_list_t list{}, copy{};
        // Half the runs start from slots filled by hand, without extents.
        if (seed % 2 == 0) {
            ASSERT_TRUE(column_list_reserve(1, 2, &list));
            list.count = 1;
            column_slot_t &slot = list.columns[0].slots[0];
            slot.items = (placed_relation_t *)std::malloc(3 * sizeof(placed_relation_t));
            slot.capacity = 3;
            for (int i = 0; i < 3; i++)
                slot.items[slot.count++] = {&relations[(size_t)i], 10 * i, 5 * i};
            slot.min_y = 0;
            slot.max_y = 2000;
            list.columns[0].slot_count = 1;
        }
        for (int step = 0; step < 300; step++) {
            const uint32_t action = rng() % 10;
            if (action < 7) {
                eval_cell_t cell{};
                cell.column = (int32_t)(rng() % 4);
                cell.band = (int32_t)(rng() % COLUMN_SLOTS);
                cell.next_column = cell.column + 1;
                cell.next_band = cell.band + 1;
                const placed_relation_t entry{&relations[rng() % relations.size()],
                                              (int32_t)(rng() % 5000), (int32_t)(rng() % 3000)};
                ASSERT_EQ(piece_grid_add(&list, &cell, &entry), 1);
            } else if (action < 9) {
                column_list_prune(&list, (int32_t)(rng() % 3000));
            } else {
                ASSERT_TRUE(column_list_copy(&copy, &list));
                expect_same_items(copy, list);
                expect_extents_follow_items(copy, "copy");
                // The copy is filed into as well: its slots must have room for their extents.
                eval_cell_t cell{0, 1, 0, 1};
                const placed_relation_t entry{&relations[0], 1, 2};
                ASSERT_EQ(piece_grid_add(&copy, &cell, &entry), 1);
                expect_extents_follow_items(copy, "copy filed");
            }
            expect_extents_follow_items(list, action < 7 ? "file" : action < 9 ? "prune" : "copy");
            if (::testing::Test::HasFailure())
                break;
        }
        column_list_free(&list);
        column_list_free(&copy);
        if (::testing::Test::HasFailure())
            FAIL() << "seed " << seed;
    }
}

} // namespace
