#include "formula.h"
#include "model.h"
#include "pair_caches.h"
#include "pair_relation.h"
#include "shape_variants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* Rectangles as shape variants; the pair shape of (p, q) is built by a stand-in with the
 * extents of the true one (sum of widths and heights) and one outline point. */
int rectangle_pair(pair_context_t *context)
{
    const shape_variant_t *v = context->model->variants;
    const shape_metrics_t &p = v[context->first_shape].measures;
    const shape_metrics_t &q = v[context->second_shape].measures;
    nfp_shape_t *shape = context->building;
    shape->outline.point_count = 1;
    shape->outline.extent_x = p.width + q.width;
    shape->outline.extent_y = p.height + q.height;
    shape->outline.limit_x = shape->outline.extent_x - context->d_plus_1;
    shape->outline.limit_y = shape->outline.extent_y - context->d_plus_1;
    return 1;
}

/* A piece: its member entries (main records, each optionally followed by its duplicate or its
 * two inner records) and its box. */
struct Piece {
    std::vector<instance_list_entry_t> entries;
    std::vector<instance_list_entry_t *> mains;
    placement_variant_t variant = {};
    variant_kind_t kind = {};
    int32_t add(int32_t shape, int32_t x, int32_t y)
    {
        instance_list_entry_t e = {};
        e.variant = shape;
        e.x = x;
        e.y = y;
        e.first_inner = INSTANCE_LIST_NO_INNER;
        entries.push_back(e);
        return (int32_t)entries.size() - 1;
    }
    void finish(int32_t max_x, int32_t max_y, std::vector<int32_t> main_indices)
    {
        mains.clear();
        for (int32_t i : main_indices)
            mains.push_back(&entries[(size_t)i]);
        instance_shape_list_t &m = variant.members;
        m.entries = entries.data();
        m.count = (int32_t)entries.size();
        m.mains = mains.data();
        m.main_count = (int32_t)mains.size();
        m.max_x = max_x;
        m.max_y = max_y;
        variant.kind = &kind;
    }
};

struct Fixture {
    model_t model = {};
    std::vector<shape_variant_t> shapes;
    piece_pair_cache_t *pieces;
    formula_table_t table = {};
    formula_terms_t terms = {};
    formula_terms_t *row = &terms;
    pair_context_t context;

    explicit Fixture(std::vector<std::pair<int32_t, int32_t>> sizes) : shapes(sizes.size())
    {
        for (size_t i = 0; i < sizes.size(); i++) {
            shapes[i].measures.width = sizes[i].first;
            shapes[i].measures.height = sizes[i].second;
        }
        model.variants = shapes.data();
        model.variant_count = model.variant_capacity = (int32_t)shapes.size();
        pieces = piece_pair_cache_create(0);
        piece_pair_cache_link(pieces, &model);
        EXPECT_TRUE(piece_pair_cache_prepare(pieces));
        EXPECT_TRUE(formula_object_init(&table));
        EXPECT_TRUE(pair_context_init_with(&context, &model, &table, pieces, 30));
        context.build_shape = rectangle_pair;
    }
    ~Fixture()
    {
        pair_context_release(&context);
        formula_terms_free(&terms);
        formula_object_release(&table);
        piece_pair_cache_free(pieces);
    }
    /* The relation of (a, b) under the formula text; null text for no formula. */
    pair_relation_t *compute(Piece &a, Piece &b, const char *text)
    {
        formula_terms_free(&terms);
        table.rows = nullptr;
        table.n = 0;
        if (text != nullptr) {
            if (*text != '\0') {
                EXPECT_TRUE(parse_formula(&table, &terms, text)) << text;
            }
            table.rows = &row;
            table.n = 1;
        }
        context.a = &a.variant;
        context.b = &b.variant;
        pair_relation_t *r = pair_compute(&context);
        table.rows = nullptr;
        table.n = 0;
        return r;
    }
    nfp_shape_t *cached(int32_t p, int32_t q)
    {
        return piece_pair_get(&context, pieces, p, q);
    }
};

void drop(pair_relation_t *r)
{
    pair_relation_release(r);
    free(r);
}

TEST(PairCompute, EmptyFormulaNeverCollides)
{
    Fixture f({{1000, 500}});
    Piece a, b;
    a.add(0, 0, 0);
    a.finish(1000, 500, {0});
    b.add(0, 0, 0);
    b.finish(1000, 500, {0});
    for (const char *text : {(const char *)nullptr, ""}) {
        pair_relation_t *r = f.compute(a, b, text);
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(pair_relation_is_empty(r));
        EXPECT_EQ(r->single, 1);
        EXPECT_EQ(r->computed, 1);
        drop(r);
    }
}

TEST(PairCompute, TwoRectanglesGiveTheCachedShapeAtTheReferenceOffsets)
{
    Fixture f({{4000, 1000}, {1500, 2500}});
    Piece a, b;
    a.add(0, 0, 0);
    a.finish(4000, 1000, {0});
    b.add(1, 0, 0);
    b.finish(1500, 2500, {0});
    pair_relation_t *r = f.compute(a, b, "(0o0)");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->single, 1);
    ASSERT_EQ(r->part_count, 1);
    EXPECT_EQ(r->shape, f.cached(0, 1));
    EXPECT_EQ(r->shape->outline.extent_x, 4000 + 1500);
    EXPECT_EQ(r->shape->outline.extent_y, 1000 + 2500);
    /* Part at (B min + Q size - extent) = (-4000, -1000); the box ends at B's own size, so B's
     * maximum corner is the reference point itself. */
    EXPECT_EQ(r->reference_dx, 0);
    EXPECT_EQ(r->reference_dy, 0);
    drop(r);
}

TEST(PairCompute, FourPartFormulaUnderOneAllNode)
{
    /* Each piece has an outline (shape 0 / 2) and a hole contour (shape 1 / 3) at an offset. */
    Fixture f({{3000, 3000}, {1000, 1000}, {2000, 2000}, {500, 500}});
    Piece a, b;
    a.add(0, 0, 0);
    a.add(1, 700, 900);
    a.finish(3000, 3000, {0, 1});
    b.add(2, 0, 0);
    b.add(3, 400, 300);
    b.finish(2000, 2000, {0, 1});
    pair_relation_t *r = f.compute(a, b, "((0o0)*(0o1)*(1o0)*(1o1))");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->single, 0);
    ASSERT_EQ(r->part_count, 4);
    const relation_node_t &root = r->combined->root;
    EXPECT_EQ(RELATION_NODE_KIND(&root), (unsigned)RELATION_NODE_ALL);
    ASSERT_EQ(root.child_count, 4);
    /* Brute force: every part's raw offset by the rule, then relative to their common box. */
    const int32_t xs[2] = {0, 700}, ys[2] = {0, 900}, bx[2] = {0, 400}, by[2] = {0, 300};
    const int32_t pa[2] = {0, 1}, pb[2] = {2, 3};
    int32_t raw[4][4], lo_x = INT32_MAX, lo_y = INT32_MAX, hi_x = INT32_MIN, hi_y = INT32_MIN;
    for (int k = 0; k < 4; k++) {
        const int i = k / 2, j = k % 2; /* term (i o j) */
        const shape_metrics_t &p = f.shapes[(size_t)pa[i]].measures;
        const shape_metrics_t &q = f.shapes[(size_t)pb[j]].measures;
        const int32_t ex = p.width + q.width, ey = p.height + q.height;
        raw[k][0] = q.width + bx[j] - ex - xs[i];
        raw[k][1] = q.height + by[j] - ey - ys[i];
        raw[k][2] = ex;
        raw[k][3] = ey;
        lo_x = std::min(lo_x, raw[k][0]);
        lo_y = std::min(lo_y, raw[k][1]);
        hi_x = std::max(hi_x, raw[k][0] + ex);
        hi_y = std::max(hi_y, raw[k][1] + ey);
    }
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        const relation_node_t &child = root.children[k];
        EXPECT_EQ(RELATION_NODE_KIND(&child), (unsigned)RELATION_NODE_PART);
        const relation_part_t &part = r->combined->parts[RELATION_NODE_PART_INDEX(&child)];
        EXPECT_EQ(part.dx, raw[k][0] - lo_x);
        EXPECT_EQ(part.dy, raw[k][1] - lo_y);
        EXPECT_EQ(part.shape->outline.extent_x, raw[k][2]);
        EXPECT_EQ(part.shape, f.cached(pa[k / 2], pb[k % 2]));
    }
    EXPECT_EQ(r->combined->extent_x, hi_x - lo_x);
    EXPECT_EQ(r->combined->extent_y, hi_y - lo_y);
    EXPECT_EQ(r->reference_dx, 2000 - hi_x);
    EXPECT_EQ(r->reference_dy, 2000 - hi_y);
    drop(r);
}

TEST(PairCompute, InsideTermsBoxOrImpossible)
{
    /* A: outline 0 with a hole 1 whose two inner records are shapes 2 and 3. B: shape 4. */
    Fixture f({{10000, 8000}, {5000, 4000}, {5000, 4000}, {4900, 3900}, {1000, 1000}});
    Piece a, b;
    a.add(0, 0, 0);
    const int32_t hole = a.add(1, 2000, 1000);
    a.add(2, 2000, 1000);
    a.add(3, 2050, 1050);
    a.entries[(size_t)hole].first_inner = 2;
    a.finish(10000, 8000, {0, 1});
    b.add(4, 0, 0);
    b.finish(1000, 1000, {0});

    /* B inside A's hole: the box and two outside leaves against the hole's inner records. */
    pair_relation_t *r = f.compute(a, b, "(1c0)");
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(pair_relation_is_empty(r));
    ASSERT_EQ(r->part_count, 3);
    const relation_node_t &root = r->combined->root;
    ASSERT_EQ(root.child_count, 3);
    EXPECT_EQ(RELATION_NODE_KIND(&root.children[0]), (unsigned)RELATION_NODE_BOX);
    const relation_part_t &box = r->combined->parts[RELATION_NODE_PART_INDEX(&root.children[0])];
    EXPECT_EQ(box.shape->outline.point_count, 0);
    EXPECT_EQ(box.shape->outline.extent_x, 4000);
    EXPECT_EQ(box.shape->outline.extent_y, 3000);
    EXPECT_EQ(box.shape->outline.limit_x, 4031);
    for (int k = 1; k < 3; k++) {
        const relation_node_t &leaf = root.children[k];
        EXPECT_EQ(RELATION_NODE_KIND(&leaf), (unsigned)RELATION_NODE_PART);
        EXPECT_EQ(r->combined->parts[RELATION_NODE_PART_INDEX(&leaf)].shape, f.cached(1 + k, 4));
    }
    drop(r); /* the box goes with the relation (leak-checked) */

    /* A inside B: A is wider than B, so nothing satisfies the term and the pair always
     * collides. */
    r = f.compute(a, b, "(0i0)");
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(pair_relation_is_empty(r));
    EXPECT_EQ(r->part_count, 0);
    ASSERT_NE(r->combined, nullptr);
    EXPECT_EQ(RELATION_NODE_KIND(&r->combined->root.children[0]),
              (unsigned)RELATION_NODE_IMPOSSIBLE);
    EXPECT_EQ(r->combined->extent_x, 0);
    EXPECT_EQ(r->reference_dx, 0);
    drop(r);
}

TEST(PairCompute, DuplicatePairing)
{
    /* Each piece: its offset outline, then its duplicate without the offset distance. */
    struct Case {
        int option;
        int32_t link_a, link_b;
        int32_t shapes[4]; /* A, A's duplicate, B, B's duplicate */
        int parts;
        int32_t first_pair[2]; /* the shapes of the first part */
    } cases[] = {
        {1, 50, 50, {0, 1, 0, 1}, 2, {0, 1}}, /* equal tuples: each outline meets a duplicate */
        {1, 80, 50, {0, 1, 2, 3}, 1, {0, 3}}, /* A's larger link keeps its outline */
        {1, 50, 80, {0, 1, 2, 3}, 1, {1, 2}},
        {1, 50, 50, {2, 1, 0, 3}, 1, {1, 0}}, /* equal links: the smaller variant keeps it */
        {0, 50, 50, {0, 1, 2, 3}, 1, {0, 2}}, /* option clear: both offset outlines meet */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.option << ' ' << c.link_a << ' ' << c.link_b << ' '
                                        << c.shapes[0]);
        Fixture f({{2000, 1000}, {1900, 900}, {2100, 1100}, {2000, 1000}});
        f.context.duplicate_pairing = c.option;
        Piece a, b;
        a.add(c.shapes[0], 0, 0);
        a.add(c.shapes[1], 50, 50);
        a.entries[0].offset_link = c.link_a;
        a.finish(2000, 1000, {0});
        b.add(c.shapes[2], 0, 0);
        b.add(c.shapes[3], 50, 50);
        b.entries[0].offset_link = c.link_b;
        b.finish(2000, 1000, {0});
        pair_relation_t *r = f.compute(a, b, "(0o0)");
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->part_count, c.parts);
        const nfp_shape_t *first =
            c.parts == 1 ? r->shape : r->combined->parts[0].shape;
        EXPECT_EQ(first, f.cached(c.first_pair[0], c.first_pair[1]));
        if (c.parts == 2) {
            EXPECT_EQ(r->combined->parts[1].shape, f.cached(c.shapes[1], c.shapes[2]));
            EXPECT_EQ(RELATION_NODE_KIND(&r->combined->root), (unsigned)RELATION_NODE_ALL);
        }
        drop(r);
    }
}

TEST(PairCompute, MorePartsThanATreeCanNameAlwaysCollide)
{
    Fixture f({{1000, 1000}});
    Piece a, b;
    a.add(0, 0, 0);
    a.finish(1000, 1000, {0});
    b.add(0, 0, 0);
    b.finish(1000, 1000, {0});
    for (int n : {4096, 4097}) {
        std::string text = "(0o0)";
        for (int i = 1; i < n; i++)
            text += "*(0o0)";
        pair_relation_t *r = f.compute(a, b, ("(" + text + ")").c_str());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->part_count, n == 4096 ? 4096 : 0) << n;
        EXPECT_FALSE(pair_relation_is_empty(r));
        drop(r);
    }
}

} // namespace
