/*
 * Checks the formulas that say how two pieces may lie to each other: parsing a text into a tree,
 * printing it, building a table of formulas for all pairs of pieces and merging selected rows of
 * that table. A term is two numbers with the letter i, o or c between them, and groups join items
 * with '*' or '+'. The cases use one table object for parsing and building, because its buffers
 * are needed for both. Fixed examples come first, then random trees that must survive printing and
 * parsing, and then the table, where row n is a spare row that receives the merged formulas.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "formula.h"

namespace
{

std::string printed(const formula_terms_t &formula)
{
    clib_string_t text = {nullptr, 0};
    print_formula(&formula, nullptr, &text);
    // The text stays null if nothing was printed, and a std::string cannot be made from null. The
    // copy is taken before the text is freed.
    std::string result = text.text ? text.text : "";
    clib_string_free(&text);
    return result;
}

/* Owns the texts of a source matrix and the row view the table reads. */
struct SourceMatrix {
    // The strings live here; cells points into them and rows points into cells, so neither of
    // those may outlive a change of the texts.
    std::vector<std::vector<std::string>> texts;
    std::vector<std::vector<const char *>> cells;
    std::vector<const char *const *> rows;

    explicit SourceMatrix(uint32_t n) : texts(n, std::vector<std::string>(n)), cells(n) {}

    void set(uint32_t p, uint32_t q, const std::string &text)
    {
        texts[p][q] = text;
    }

    // Rebuilds both pointer levels from the current texts. A view is good until the next set() or
    // view(), which may move what it points to.
    formula_source_t view()
    {
        rows.clear();
        for (size_t p = 0; p < texts.size(); p++) {
            cells[p].clear();
            // An empty text becomes a null cell, which stands for a pair without a formula.
            for (const std::string &t : texts[p])
                cells[p].push_back(t.empty() ? nullptr : t.c_str());
            rows.push_back(cells[p].data());
        }
        return formula_source_t{(uint32_t)texts.size(), rows.data()};
    }
};

/* The import's default text for a piece with holes_p holes against one with holes_q. */
std::string default_formula(int holes_p, int holes_q)
{
    // Writes the holes of one side: nothing for none, "(0i1)" for one and "((0i1)+(0i2))" for two.
    // With one hole in p and two in q the whole text becomes "(0o0)+((0i1)+(0i2))+(1c0)".
    auto list = [](int count, bool inner) {
        if (count == 0)
            return std::string();
        auto term = [&](int k) {
            return inner ? "(0i" + std::to_string(k) + ")" : "(" + std::to_string(k) + "c0)";
        };
        if (count == 1)
            return term(1);
        std::string text = "(";
        for (int k = 1; k <= count; k++)
            text += term(k) + (k < count ? "+" : ")");
        return text;
    };
    std::string inner = list(holes_q, true);
    std::string contains = list(holes_p, false);
    // Without holes the single term stands bare, with no parentheses around it.
    if (inner.empty() && contains.empty())
        return "0o0";
    std::string text = "(0o0)";
    if (!inner.empty())
        text += "+" + inner;
    if (!contains.empty())
        text += "+" + contains;
    return text;
}

class FormulaTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The table is cleared before it is initialised, so its pointers do not start with stray
        // values.
        memset(&table, 0, sizeof table);
        ASSERT_EQ(formula_object_init(&table), 1);
    }
    void TearDown() override
    {
        // The parsed formula owns its nodes apart from the table, so the two are released
        // separately.
        formula_terms_free(&formula);
        formula_object_release(&table);
    }
    void build(SourceMatrix &source, int expected = 1)
    {
        // The view is taken anew for each build, so texts changed since the last one are picked
        // up. A failed assertion here ends only this helper; the calling test goes on.
        table.source = source.view();
        ASSERT_EQ(formula_table_build(&table), expected);
    }
    formula_table_t table;
    formula_terms_t formula = {nullptr, 0, 0, 0};
};

TEST_F(FormulaTest, InitPreparesBuffersAndOperatorTable)
{
    EXPECT_GE(table.text.capacity, 65u);
    EXPECT_EQ(table.span_capacity, 32u);
    EXPECT_EQ(table.selection_capacity, 16u);
    EXPECT_EQ(std::string(table.operator_chars, FORMULA_OPERATOR_COUNT), "OIC*+");
    const uint32_t kinds[] = {2, 1, 3, 4, 5};
    for (int i = 0; i < FORMULA_OPERATOR_COUNT; i++)
        EXPECT_EQ(table.operator_kinds[i], kinds[i]);
}

TEST_F(FormulaTest, ExamplesParseToTheirTrees)
{
    ASSERT_EQ(parse_formula(&table, &formula, "0o0"), 1);
    ASSERT_EQ(formula.count, 1u);
    EXPECT_EQ(formula.nodes[0].kind, 2u);
    EXPECT_EQ(formula.nodes[0].child_count, 0u);
    // Counts the 'o' terms; group_count counts the nodes that have children, of which a bare term
    // has none.
    EXPECT_EQ(formula.outside_count, 1u);
    EXPECT_EQ(formula.group_count, 0u);

    ASSERT_EQ(parse_formula(&table, &formula, "(0o0)+(0i1)+(1c0)"), 1);
    // This reference leads into the nodes of the current parse, so it may be used only until the
    // next parse replaces them.
    const formula_term_t &root = formula.nodes[0];
    EXPECT_EQ(root.kind, 5u);
    ASSERT_EQ(root.child_count, 3u);
    const struct {
        uint32_t kind;
        int32_t a, b;
    } terms[] = {{2, 0, 0}, {1, 0, 1}, {3, 1, 0}};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(root.children[k]->kind, terms[k].kind);
        EXPECT_EQ(root.children[k]->a, terms[k].a);
        EXPECT_EQ(root.children[k]->b, terms[k].b);
    }

    ASSERT_EQ(parse_formula(&table, &formula, "(0o0)+((0i1)+(0i2))"), 1);
    ASSERT_EQ(formula.nodes[0].kind, 5u);
    ASSERT_EQ(formula.nodes[0].child_count, 2u);
    const formula_term_t *inner = formula.nodes[0].children[1];
    EXPECT_EQ(inner->kind, 5u);
    EXPECT_EQ(inner->child_count, 2u);
    // The outer sum is one group and the two holes in their own parentheses are the other.
    EXPECT_EQ(formula.group_count, 2u);

    // The parentheses make a group even around a single term. As no operator follows, it gets the
    // kind of '*', and printing shows two pairs.
    ASSERT_EQ(parse_formula(&table, &formula, "(0o0)"), 1);
    EXPECT_EQ(formula.nodes[0].kind, 4u);
    ASSERT_EQ(formula.nodes[0].child_count, 1u);
    EXPECT_EQ(formula.nodes[0].children[0]->kind, 2u);
    EXPECT_EQ(printed(formula), "((0o0))");
}

TEST_F(FormulaTest, PrintingTable)
{
    // Printing puts one pair of parentheses around each node, the root included, and writes
    // letters in lower case and numbers without leading zeros. 2147483647 is the largest number
    // that fits.
    const struct {
        const char *text;
        const char *print;
    } cases[] = {
        {"0o0", "(0o0)"},
        {"0I12", "(0i12)"},
        {"(0o0)+(0i1)+(1c0)", "((0o0)+(0i1)+(1c0))"},
        {"(0O0)*(2C3)", "((0o0)*(2c3))"},
        {"((0o0)+(0i1))", "(((0o0)+(0i1)))"},
        /* only the operator after the first item counts; a missing one means '*' */
        {"(0o0)*(0i1)+(1c0)", "((0o0)*(0i1)*(1c0))"},
        {"(0o0)(0i1)", "((0o0)*(0i1))"},
        {"(0o0)+(0i1)+((1c0)+(2c0))", "((0o0)+(0i1)+((1c0)+(2c0)))"},
        {"(0o2147483647)", "((0o2147483647))"},
        {"(007o01)", "((7o1))"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(parse_formula(&table, &formula, c.text), 1) << c.text;
        EXPECT_EQ(printed(formula), c.print) << c.text;
    }
}

TEST_F(FormulaTest, BadTextsFailAndLeaveTheFormulaEmpty)
{
    // One level more than allowed; the text built after the loop has exactly the allowed depth and
    // must parse.
    std::string deep =
        std::string(FORMULA_MAX_DEPTH + 1, '(') + "0o0" + std::string(FORMULA_MAX_DEPTH + 1, ')');
    const char *cases[] = {
        "",               /* no operator character */
        "(0x0)",          /* no operator letter */
        "(o0)",           /* first number empty */
        "(0o)",           /* second number empty */
        "(0o-1)",         /* not all digits */
        "( 0o0)",         /* not all digits */
        "(0oo0)",         /* second number holds a letter */
        "(0o2147483648)", /* does not fit */
        "(0o99999999999999999999)",
        "()",       /* empty item */
        "(0o0)+()", /* empty item among others */
        "(0o0)+((0i1)+())",
        "(0o0", /* unbalanced */
        "0o0)",
        "(0o0))(",
        ")0o0(",
        "(0o0)+((0i1)",
        "(0*1)", /* operator as a term letter */
        "0+1",
        "(0o0)x(0i1)", /* stray text between items */
        "(0o0)+0i1",
        "0o0+0i1",
        deep.c_str(), /* nested too deep */
    };
    for (const char *text : cases) {
        // A good text is parsed first, so the failed one has to clear an existing tree and not
        // just leave an empty formula empty.
        ASSERT_EQ(parse_formula(&table, &formula, "(0o0)+(0i1)"), 1);
        EXPECT_EQ(parse_formula(&table, &formula, text), 0) << text;
        EXPECT_EQ(formula.count, 0u) << text;
        EXPECT_EQ(formula.nodes, nullptr) << text;
    }
    EXPECT_EQ(parse_formula(&table, &formula, nullptr), 0);

    std::string deepest =
        std::string(FORMULA_MAX_DEPTH, '(') + "0o0" + std::string(FORMULA_MAX_DEPTH, ')');
    EXPECT_EQ(parse_formula(&table, &formula, deepest.c_str()), 1);
}

TEST_F(FormulaTest, ManyItemsAtOneLevelGrowTheSpans)
{
    // Well past the 32 spans that the table starts with.
    const int items = 200;
    std::string text = "(0o0)+(";
    for (int k = 1; k <= items; k++)
        text += "(0i" + std::to_string(k) + ")" + (k < items ? "+" : ")");
    ASSERT_EQ(parse_formula(&table, &formula, text.c_str()), 1);
    ASSERT_EQ(formula.nodes[0].child_count, 2u);
    const formula_term_t *holes = formula.nodes[0].children[1];
    ASSERT_EQ(holes->child_count, (uint32_t)items);
    EXPECT_EQ(holes->children[items - 1]->b, items);
    // The text already has the form that printing gives, so only the pair around the root is
    // added.
    EXPECT_EQ(printed(formula), "(" + text + ")");
}

/* A formula tree on the test side, written in the syntax and compared with a parsed one. */
struct Tree {
    // Uses the same numbers as the parsed nodes: 1 to 3 for the terms i, o and c, 4 and 5 for the
    // groups '*' and '+'. The two numbers a and b count only when there are no kids.
    uint32_t kind;
    int32_t a, b;
    std::vector<Tree> kids;
};

Tree random_tree(std::mt19937 &rng, int depth)
{
    Tree t{};
    // Depth 0 always ends in a term, which bounds the recursion; above that about one node in
    // three is a term as well.
    if (depth == 0 || rng() % 3 == 0) {
        t.kind = 1 + rng() % 3;
        // About one number in eight comes from the full range up to 2147483647, the others are
        // below 20.
        auto number = [&]() {
            return rng() % 8 == 0 ? (int32_t)(rng() % 2147483648u) : (int32_t)(rng() % 20);
        };
        t.a = number();
        t.b = number();
        return t;
    }
    /* A single item makes a '*' group: nothing follows it to say '+'. */
    int count = rng() % 5 == 0 ? 1 : 2 + rng() % 4;
    // With two or more items the kind is 4 or 5 at random.
    t.kind = count == 1 ? 4 : 4 + rng() % 2;
    for (int k = 0; k < count; k++)
        t.kids.push_back(random_tree(rng, depth - 1));
    return t;
}

// Declared ahead because items and groups write each other in turn.
std::string write_item(const Tree &t, std::mt19937 &rng);

std::string write_items(const Tree &t, std::mt19937 &rng)
{
    std::string text;
    for (size_t k = 0; k < t.kids.size(); k++) {
        // The operator stands between items, so a group of one has none.
        if (k > 0)
            text += t.kind == 4 ? '*' : '+';
        text += write_item(t.kids[k], rng);
    }
    return text;
}

std::string write_term(const Tree &t, std::mt19937 &rng)
{
    const char *letters = rng() % 2 ? "ioc" : "IOC";
    // Turns kind 1, 2 or 3 into a place in the letters, so 2 gives 'o'. Place 0 is filler, as no
    // term has kind 0.
    const int index[] = {0, 0, 1, 2};
    return std::to_string(t.a) + letters[index[t.kind]] + std::to_string(t.b);
}

std::string write_item(const Tree &t, std::mt19937 &rng)
{
    return "(" + (t.kids.empty() ? write_term(t, rng) : write_items(t, rng)) + ")";
}

/* The root as the import writes it: a bare term, or the items without outer parentheses. */
std::string write_formula(const Tree &t, std::mt19937 &rng)
{
    return t.kids.empty() ? write_term(t, rng) : write_items(t, rng);
}

void expect_same(const formula_term_t *node, const Tree &t, const std::string &where)
{
    ASSERT_EQ(node->kind, t.kind) << where;
    // Must hold before the children are compared, since the loop below runs over the expected kids
    // and would read past a shorter list.
    ASSERT_EQ(node->child_count, (uint32_t)t.kids.size()) << where;
    if (t.kids.empty()) {
        EXPECT_EQ(node->a, t.a) << where;
        EXPECT_EQ(node->b, t.b) << where;
    }
    for (size_t k = 0; k < t.kids.size(); k++)
        expect_same(node->children[k], t.kids[k], where);
}

// Works out from the expected tree what the parser should have counted; the three totals must
// start at 0.
void count_tree(const Tree &t, uint32_t &nodes, uint32_t &groups, uint32_t &outside)
{
    nodes++;
    groups += !t.kids.empty();
    outside += t.kind == 2;
    for (const Tree &k : t.kids)
        count_tree(k, nodes, groups, outside);
}

TEST_F(FormulaTest, PrintThenParseKeepsTheTreeOnSeededRandomFormulas)
{
    // The fixed seed makes each run try the same formulas, so a failure can be repeated.
    std::mt19937 rng(20240611);
    formula_terms_t again = {nullptr, 0, 0, 0};
    for (int i = 0; i < 400; i++) {
        // The depth limit runs from 1 to 5 in turn.
        Tree tree = random_tree(rng, 1 + i % 5);
        std::string text = write_formula(tree, rng);
        ASSERT_EQ(parse_formula(&table, &formula, text.c_str()), 1) << text;
        expect_same(&formula.nodes[0], tree, text);
        uint32_t nodes = 0, groups = 0, outside = 0;
        count_tree(tree, nodes, groups, outside);
        EXPECT_EQ(formula.count, nodes) << text;
        EXPECT_EQ(formula.group_count, groups) << text;
        EXPECT_EQ(formula.outside_count, outside) << text;

        /* The printed text carries one more pair of parentheses: the same tree as the only
         * item of a '*' group. */
        std::string print = printed(formula);
        ASSERT_EQ(parse_formula(&table, &again, print.c_str()), 1) << print;
        ASSERT_EQ(again.nodes[0].kind, 4u) << print;
        ASSERT_EQ(again.nodes[0].child_count, 1u) << print;
        expect_same(again.nodes[0].children[0], tree, print);
        // Each round of printing and parsing adds one more pair, and nothing else may change.
        EXPECT_EQ(printed(again), "(" + print + ")");
    }
    formula_terms_free(&again);
}

TEST_F(FormulaTest, BuildParsesTheDefaultMatrixAndAnswersWhichHolesReceive)
{
    /* ids 1, 2, 3, 4 for pieces with 0, 2, 1 and 40 holes; row 0 stays empty */
    const int holes[] = {0, 0, 2, 1, 40};
    const uint32_t n = 5;
    SourceMatrix source(n);
    // Row 0 gets no texts, so piece 0 can learn of holes only from its column, and it has none.
    for (uint32_t p = 1; p < n; p++)
        for (uint32_t q = 0; q < n; q++)
            source.set(p, q, default_formula(holes[p], holes[q]));
    build(source);
    EXPECT_EQ(table.n, n);
    EXPECT_EQ(printed(table.rows[1][0]), "(0o0)");
    // Row 3 has one hole and column 2 has two, which gives one 'c' term and two 'i' terms.
    EXPECT_EQ(printed(table.rows[3][2]), "((0o0)+((0i1)+(0i2))+(1c0))");
    EXPECT_EQ(table.rows[0][1].count, 0u);
    // The spare row behind the last piece has n + 1 places, and a build leaves them empty.
    for (uint32_t q = 0; q <= n; q++)
        EXPECT_EQ(table.rows[n][q].count, 0u);

    // A piece receives in contours 1 up to its number of holes. Contour 0 and the numbers beyond
    // must give 0, also for pieces without holes.
    for (uint32_t id = 0; id < n; id++)
        for (int contour = 0; contour <= 42; contour++)
            EXPECT_EQ(formula_part_receives(&table, (int32_t)id, contour),
                      contour >= 1 && contour <= holes[id])
                << "id " << id << " contour " << contour;
    // Ids below 0 or from n on are answered with 0.
    EXPECT_EQ(formula_part_receives(&table, -1, 1), 0);
    EXPECT_EQ(formula_part_receives(&table, (int32_t)n, 1), 0);

    /* A rebuild frees the old rows first. */
    build(source);
    EXPECT_EQ(printed(table.rows[4][0]).size(), default_formula(40, 0).size() + 2);
}

TEST_F(FormulaTest, OnlyContainsInTheRowAndInsideInTheColumnReceive)
{
    // Each text uses contour numbers of its own, so an answer shows which cell and which letter it
    // came from.
    SourceMatrix source(3);
    source.set(1, 0, "(0o0)+(1c0)+(0i4)");
    source.set(0, 1, "(0o0)+(3c0)+(0i5)");
    source.set(2, 1, "(0o0)+(0i6)");
    build(source);
    const struct {
        int32_t id, contour, receives;
    } cases[] = {
        {1, 1, 1}, {1, 2, 0}, /* 'c' in its row */
        {1, 4, 0}, {0, 4, 1}, /* an 'i' in its row is about the other piece */
        {1, 3, 0}, {0, 3, 1}, /* a 'c' in its column is about the other piece */
        {1, 5, 1}, {1, 6, 1}, /* 'i' in its column, from any row */
        {2, 6, 0}, {1, 0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formula_part_receives(&table, c.id, c.contour), c.receives)
            << "id " << c.id << " contour " << c.contour;
}

TEST_F(FormulaTest, BuildStopsAtTheFirstBadText)
{
    SourceMatrix source(4);
    source.set(1, 0, "0o0");
    source.set(1, 2, "(0x0)");
    source.set(2, 0, "0o0");
    build(source, 0);
    // The row with the bad text stays, with the cells before it filled. The rows after it, the
    // spare row among them, were never made.
    ASSERT_NE(table.rows[1], nullptr);
    EXPECT_EQ(table.rows[1][0].count, 1u);
    EXPECT_EQ(table.rows[1][2].count, 0u);
    EXPECT_EQ(table.rows[2], nullptr);
    EXPECT_EQ(table.rows[4], nullptr);
    // A table left half built must still answer questions, refuse selections and let its lists be
    // cleared.
    EXPECT_EQ(formula_part_receives(&table, 2, 1), 0);
    EXPECT_EQ(formula_selection_add(&table, 2, 1), 0);
    clear_level_lists(&table);

    source.set(1, 2, "(0o0)+(0i1)");
    build(source);
    // Comes from the 'i' term in row 1, column 2, the very text that was repaired.
    EXPECT_EQ(formula_part_receives(&table, 2, 1), 1);
    formula_table_free(&table);
    EXPECT_EQ(table.rows, nullptr);
    EXPECT_EQ(table.n, 0u);
}

TEST_F(FormulaTest, MergeJoinsTheSelectedRowsAndRenumbersContours)
{
    SourceMatrix source(4);
    source.set(1, 0, "0o0");
    source.set(1, 1, "(0o0)+(1c0)");
    source.set(1, 2, "(0o0)+(0i1)");
    source.set(2, 0, "(0o0)+(1c0)+(2c0)");
    source.set(2, 2, "(0o0)");
    build(source);
    // An id equal to n and a negative contour count are refused and leave no trace in the
    // selection, or the numbers below would shift.
    EXPECT_EQ(formula_selection_add(&table, 4, 1), 0);
    EXPECT_EQ(formula_selection_add(&table, 1, -1), 0);
    // The second argument is how many contour numbers the piece takes up. The pieces therefore
    // start at 0, 3 and 5, and the same piece may be chosen twice.
    ASSERT_EQ(formula_selection_add(&table, 2, 3), 1);
    ASSERT_EQ(formula_selection_add(&table, 1, 2), 1);
    ASSERT_EQ(formula_selection_add(&table, 2, 3), 1);

    formula_terms_t *scratch = table.rows[table.n];
    // The second round must give the same result: clearing empties the merged formulas but keeps
    // the selection.
    for (int round = 0; round < 2; round++) {
        clear_level_lists(&table);
        ASSERT_EQ(merge_level_lists(scratch, &table, table.n), 1);
        // The first number of each term is moved by its piece's start, so row 2 appears as 0, 1, 2
        // and again as 5, 6, 7, with row 1 as 3 between them. The second number stays, as (3i1) in
        // column 2 shows.
        EXPECT_EQ(printed(scratch[0]), "(((0o0)+(1c0)+(2c0))*(3o0)*((5o0)+(6c0)+(7c0)))");
        // Row 2 has no formula in this column, so its two places are left out and a single item
        // remains.
        EXPECT_EQ(printed(scratch[1]), "(((3o0)+(4c0)))");
        EXPECT_EQ(printed(scratch[2]), "(((0o0))*((3o0)+(3i1))*((5o0)))");
        EXPECT_EQ(scratch[3].count, 0u);
        // One root, four nodes for each copy of row 2 and one bare term from row 1. The groups are
        // the root and the two sums.
        EXPECT_EQ(scratch[0].count, 1u + 4 + 1 + 4);
        EXPECT_EQ(scratch[0].group_count, 3u);
        EXPECT_EQ(scratch[0].outside_count, 3u);
    }
    /* The merged copies are the scratch row's own: the rows keep their numbers. */
    EXPECT_EQ(printed(table.rows[2][0]), "((0o0)+(1c0)+(2c0))");
    EXPECT_EQ(formula_part_receives(&table, 2, 6), 0);

    clear_level_lists(&table);
    for (uint32_t q = 0; q < table.n; q++)
        EXPECT_EQ(scratch[q].count, 0u);
    EXPECT_EQ(merge_level_lists(scratch, &table, table.n + 1), 0);
}

TEST_F(FormulaTest, SelectionGrowsPastItsFirstCapacity)
{
    SourceMatrix source(2);
    source.set(1, 0, "(0o0)+(1c0)");
    build(source);
    // More than the 16 entries that a new table has room for.
    const int pieces = 40;
    for (int i = 0; i < pieces; i++)
        ASSERT_EQ(formula_selection_add(&table, 1, 2), 1);
    EXPECT_GE(table.selection_capacity, (uint32_t)pieces);
    formula_terms_t *scratch = table.rows[table.n];
    ASSERT_EQ(merge_level_lists(scratch, &table, table.n), 1);
    ASSERT_EQ(scratch[0].nodes[0].child_count, (uint32_t)pieces);
    const formula_term_t *last = scratch[0].nodes[0].children[pieces - 1];
    // The last piece starts at 2 * 39 = 78, so its (1c0) becomes 79.
    EXPECT_EQ(last->children[1]->a, 1 + 2 * (pieces - 1));
    EXPECT_EQ(scratch[1].count, 0u);

    /* A rebuild invalidates the selection. */
    build(source);
    EXPECT_EQ(table.selection_count, 0u);
}

TEST(FormulaObject, CreateAndFree)
{
    formula_table_t *table = formula_object_create();
    ASSERT_NE(table, nullptr);
    const char *row1[] = {"(0o0)+(1c0)", nullptr};
    // A whole row may be null, here that of piece 0.
    const char *const *rows[] = {nullptr, row1};
    table->source = formula_source_t{2, rows};
    EXPECT_EQ(formula_table_build(table), 1);
    EXPECT_EQ(formula_part_receives(table, 1, 1), 1);
    formula_object_free(table);
    // Freeing null must be accepted.
    formula_object_free(nullptr);
}

} // namespace
