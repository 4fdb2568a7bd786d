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
    /* Brute force: every part's raw offset by the rule, then placed in their common box. The
     * relation's frame runs back from the box's far corner (its reference offset), so a part's
     * place is its far corner's distance from there: each part then answers where its own
     * single relation would. */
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
        EXPECT_EQ(part.dx, hi_x - (raw[k][0] + raw[k][2]));
        EXPECT_EQ(part.dy, hi_y - (raw[k][1] + raw[k][3]));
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

/* The same tree, part for part (shape, offsets), and the same reference and extents. */
void expect_same_node(const relation_node_t &a, const relation_node_t &b)
{
    ASSERT_EQ(RELATION_NODE_KIND(&a), RELATION_NODE_KIND(&b));
    ASSERT_EQ(a.child_count, b.child_count);
    if (a.child_count == 0) {
        EXPECT_EQ(RELATION_NODE_PART_INDEX(&a), RELATION_NODE_PART_INDEX(&b));
    }
    for (uint16_t i = 0; i < a.child_count; i++)
        expect_same_node(a.children[i], b.children[i]);
}

void expect_same_relation(const pair_relation_t *a, const pair_relation_t *b)
{
    ASSERT_EQ(a->single, b->single);
    ASSERT_EQ(a->part_count, b->part_count);
    EXPECT_EQ(a->reference_dx, b->reference_dx);
    EXPECT_EQ(a->reference_dy, b->reference_dy);
    if (a->single) {
        EXPECT_EQ(a->shape, b->shape);
        return;
    }
    ASSERT_NE(a->combined, nullptr);
    ASSERT_NE(b->combined, nullptr);
    EXPECT_EQ(a->combined->extent_x, b->combined->extent_x);
    EXPECT_EQ(a->combined->extent_y, b->combined->extent_y);
    expect_same_node(a->combined->root, b->combined->root);
    for (int32_t i = 0; i < a->part_count; i++) {
        SCOPED_TRACE(i);
        const relation_part_t &pa = a->combined->parts[i], &pb = b->combined->parts[i];
        EXPECT_EQ(pa.dx, pb.dx);
        EXPECT_EQ(pa.dy, pb.dy);
        if (pa.shape->outline.point_count > 0) {
            EXPECT_EQ(pa.shape, pb.shape);
        }
        EXPECT_EQ(pa.shape->outline.extent_x, pb.shape->outline.extent_x);
        EXPECT_EQ(pa.shape->outline.extent_y, pb.shape->outline.extent_y);
    }
}

/* A fabric's fixed item (formula id 0, no kind record) standing first against a piece: the
 * import leaves the fabrics' row of formulas empty and writes the piece's formula against the
 * fabric only. The relation must be the one of that formula read from the fixed item's side
 * (sides exchanged, inside and contains swapped), never the empty one that lets the piece lie
 * on the item; and its cached parts are found again as pairings of the two. */
TEST(PairCompute, FixedItemFirstReadsThePiecesFormulaAgainstTheFabric)
{
    struct Case {
        const char *piece_first, *fixed_first;
    } cases[] = {
        {"0o0", "0o0"},
        {"(0o0)+(1c0)", "(0o0)+(0i1)"},
        {"((0o0)*(1o0))", "((0o0)*(0o1))"},
        {"(1i0)", "(0c1)"}, /* the hole inside the smaller item: never holds */
    };
    /* shapes: 0 the item; 1 the piece's outline, 2 its hole, 3 and 4 the hole's inner records */
    Fixture f({{1000, 1000}, {10000, 8000}, {5000, 4000}, {5000, 4000}, {4900, 3900}});
    Piece fixed, piece;
    fixed.add(0, 0, 0);
    fixed.finish(1000, 1000, {0});
    fixed.variant.kind = nullptr;
    fixed.variant.members.formula_id = 0;
    piece.add(1, 0, 0);
    const int32_t hole = piece.add(2, 2000, 1000);
    piece.add(3, 2000, 1000);
    piece.add(4, 2050, 1050);
    piece.entries[(size_t)hole].first_inner = 2;
    piece.finish(10000, 8000, {0, 1});
    piece.variant.members.formula_id = 1;

    formula_terms_t cells[2][2] = {};
    formula_terms_t *rows[2] = {cells[0], cells[1]};
    f.table.rows = rows;
    f.table.n = 2;
    f.context.a = &fixed.variant;
    f.context.b = &piece.variant;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.piece_first);
        ASSERT_TRUE(parse_formula(&f.table, &cells[1][0], c.piece_first));
        pair_relation_t *read = pair_compute(&f.context);
        formula_terms_free(&cells[1][0]);
        ASSERT_TRUE(parse_formula(&f.table, &cells[0][1], c.fixed_first));
        pair_relation_t *written = pair_compute(&f.context);
        ASSERT_NE(read, nullptr);
        ASSERT_NE(written, nullptr);
        EXPECT_FALSE(pair_relation_is_empty(read));
        expect_same_relation(read, written);
        drop(written);
        formula_terms_free(&cells[0][1]);

        /* every cached part of the relation read is one of its pairings */
        ASSERT_TRUE(parse_formula(&f.table, &cells[1][0], c.piece_first));
        for (int32_t i = 0; i < read->part_count; i++) {
            const nfp_shape_t *shape = read->single ? read->shape : read->combined->parts[i].shape;
            if (shape->outline.point_count <= 0)
                continue;
            int32_t first = -1, second = -1;
            EXPECT_TRUE(pair_find_pairing(&f.context, &fixed.variant, &piece.variant, shape, &first,
                                          &second));
            EXPECT_EQ(f.cached(first, second), shape);
        }
        formula_terms_free(&cells[1][0]);
        drop(read);
    }
    f.table.rows = nullptr;
    f.table.n = 0;
}

} // namespace
