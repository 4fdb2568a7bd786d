/*
 * Turns short texts of numbered relations, such as "(1I2)*(3O4)", into trees of terms and groups,
 * and joins the trees of several selected rows. formula_table_build parses one text per pair p, q
 * into rows[p][q]; the table's text buffer and span list are scratch shared by every parse, so a
 * table can serve one parse at a time. Rows are then put into the selection, and merge_level_lists
 * joins them column by column under one ALL group, renumbering the first operand. The selection
 * points into the rows, so it has to be filled after the build.
 */
#include "formula.h"

#include <assert.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Starting capacities: bytes for the text buffer, entries for the span and selection arrays, which
// grow_for_one doubles from there.
#define FORMULA_TEXT_START 65
#define FORMULA_SPAN_START 32
#define FORMULA_SELECTION_START 16

/* What one parse needs besides the table: the formula being filled and its node reservation
 * (the formula record itself keeps no capacity). */
typedef struct parse_state_t {
    formula_table_t *table;
    formula_terms_t *formula;
    // Nodes reserved for the formula. The array is never enlarged during a parse, because children
    // are raw pointers into it and a move would leave them dangling.
    uint32_t capacity;
} parse_state_t;

static int is_group(const formula_term_t *node)
{
    return node->kind == FORMULA_KIND_ALL || node->kind == FORMULA_KIND_ANY;
}

/* Grows a clib string to at least capacity bytes, an empty text when it had none. */
static int reserve_text(clib_string_t *s, uint32_t capacity)
{
    // A null text is tested apart from the capacity, so the buffer pointer and capacity must be
    // zeroed before the first call; realloc on null then acts as malloc.
    if (s->text != NULL && s->capacity >= capacity)
        return 1;
    char *p = (char *)realloc(s->text, capacity);
    if (p == NULL)
        return 0;
    if (s->text == NULL)
        p[0] = 0;
    s->text = p;
    s->capacity = capacity;
    return 1;
}

/* Makes room for one more entry in an array of capacity *capacity. Growth rule: from start
 * when empty, then doubling. 0 when out of memory or when the count cannot grow further; the
 * array is then unchanged. */
static int grow_for_one(void **items, uint32_t count, uint32_t *capacity, uint32_t start,
                        size_t item_size)
{
    if (count < *capacity)
        return 1;
    // Doubling is done in 64 bits so that it cannot wrap: 32 gives 64, while 2147483648 gives
    // 4294967296, which no longer fits the 32-bit capacity and is refused.
    uint64_t wanted = *capacity == 0 ? start : (uint64_t)*capacity * 2;
    if (wanted > UINT32_MAX)
        return 0;
    void *p = realloc(*items, (size_t)wanted * item_size);
    if (p == NULL)
        return 0;
    *items = p;
    *capacity = (uint32_t)wanted;
    return 1;
}

// Can be called again on a table in use: existing buffers are kept and only their counts go back
// to 0. Before the first call the table must be zero-filled, since the buffer pointers and
// capacities are read. On failure the buffers made so far stay in the table for
// formula_object_release.
int formula_object_init(formula_table_t *table)
{
    // Parallel to the kinds below: the same index links a character to its kind. The letters are
    // upper case only, which is why parse_formula upper-cases the text before it looks for them.
    static const char chars[FORMULA_OPERATOR_COUNT] = {'O', 'I', 'C', '*', '+'};
    static const uint32_t kinds[FORMULA_OPERATOR_COUNT] = {
        FORMULA_KIND_OUTSIDE, FORMULA_KIND_INSIDE, FORMULA_KIND_CONTAINS, FORMULA_KIND_ALL,
        FORMULA_KIND_ANY};

    memcpy(table->operator_chars, chars, sizeof chars);
    memcpy(table->operator_kinds, kinds, sizeof kinds);
    table->operator_count = FORMULA_OPERATOR_COUNT;
    if (!reserve_text(&table->text, FORMULA_TEXT_START))
        return 0;
    table->span_count = 0;
    if (table->span_capacity == 0 && !grow_for_one((void **)&table->spans, 0, &table->span_capacity,
                                                   FORMULA_SPAN_START, sizeof(formula_span_t)))
        return 0;
    table->selection_count = 0;
    if (table->selection_capacity == 0 &&
        !grow_for_one((void **)&table->selection, 0, &table->selection_capacity,
                      FORMULA_SELECTION_START, sizeof(formula_selection_t)))
        return 0;
    return 1;
}

formula_table_t *formula_object_create(void)
{
    formula_table_t *table = (formula_table_t *)calloc(1, sizeof(formula_table_t));
    if (table == NULL)
        return NULL;
    if (!formula_object_init(table)) {
        formula_object_free(table);
        return NULL;
    }
    return table;
}

void formula_object_release(formula_table_t *table)
{
    // Has to come before the memset, as it needs rows and n to find the formulas. The source texts
    // are not freed here; the memset only drops the link to them.
    formula_table_free(table);
    clib_string_free(&table->text);
    free(table->spans);
    free(table->selection);
    // This clears the operator tables too, so formula_object_init must run again before the table
    // can parse.
    memset(table, 0, sizeof(*table));
}

void formula_object_free(formula_table_t *table)
{
    if (table == NULL)
        return;
    formula_object_release(table);
    free(table);
}

static const char *source_text(const formula_source_t *source, uint32_t p, uint32_t q)
{
    if (source->rows == NULL || source->rows[p] == NULL)
        return NULL;
    return source->rows[p][q];
}

// Stops at the first text that does not parse or the first failed allocation and returns 0. The
// partly built rows stay in the table; formula_table_free copes with them because rows not reached
// are null. A pair without a text is no failure: its formula stays empty with a count of 0.
int formula_table_build(formula_table_t *table)
{
    formula_table_free(table);
    uint32_t n = table->source.n;
    // One row and one column more than n: for n = 2 there are 3 rows of 3 entries. Row n receives
    // no parsed text; it is the spare row that clear_level_lists empties.
    table->rows = (formula_terms_t **)calloc((size_t)n + 1, sizeof(formula_terms_t *));
    if (table->rows == NULL)
        return 0;
    // Set as soon as the row array exists, because formula_table_free walks rows 0..n and must
    // know the size even when a later step fails.
    table->n = n;
    for (uint32_t p = 0; p < n; p++) {
        table->rows[p] = (formula_terms_t *)calloc((size_t)n + 1, sizeof(formula_terms_t));
        if (table->rows[p] == NULL)
            return 0;
        for (uint32_t q = 0; q < n; q++) {
            const char *text = source_text(&table->source, p, q);
            if (text != NULL && !parse_formula(table, &table->rows[p][q], text))
                return 0;
        }
    }
    table->rows[n] = (formula_terms_t *)calloc((size_t)n + 1, sizeof(formula_terms_t));
    return table->rows[n] != NULL;
}

/* Frees the formulas of one row of n + 1 entries and zero-fills them. */
static void free_row_formulas(formula_terms_t *row, uint32_t n)
{
    for (uint32_t q = 0; q <= n; q++)
        formula_terms_free(&row[q]);
}

void formula_table_free(formula_table_t *table)
{
    if (table->rows != NULL) {
        for (uint32_t p = 0; p <= table->n; p++) {
            if (table->rows[p] == NULL)
                continue;
            free_row_formulas(table->rows[p], table->n);
            free(table->rows[p]);
        }
        free(table->rows);
    }
    table->rows = NULL;
    table->n = 0;
    /* The selection points into the rows just freed. */
    table->selection_count = 0;
}

// Child nodes are not freed one by one, as they lie inside the nodes array; only the child pointer
// arrays are separate blocks. The record must be zeroed or valid on entry, and the final memset
// makes a second call harmless.
void formula_terms_free(formula_terms_t *formula)
{
    if (formula->nodes != NULL) {
        for (uint32_t i = 0; i < formula->count; i++)
            free(formula->nodes[i].children);
        free(formula->nodes);
    }
    memset(formula, 0, sizeof(*formula));
}

static int is_operator_char(const formula_table_t *table, char c)
{
    for (uint32_t i = 0; i < table->operator_count; i++)
        if (table->operator_chars[i] == c)
            return 1;
    return 0;
}

/* Reads the decimal number in s[first .. last] into *value: the run must be non-empty, all
 * digits and fit a signed 32-bit integer. */
static int read_number(const char *s, int32_t first, int32_t last, int32_t *value)
{
    if (first > last)
        return 0;
    int64_t v = 0;
    for (int32_t i = first; i <= last; i++) {
        if (s[i] < '0' || s[i] > '9')
            return 0;
        v = v * 10 + (s[i] - '0');
        // Checked after every digit, so v never exceeds INT32_MAX before the next multiplication
        // and the 64-bit value cannot overflow.
        if (v > INT32_MAX)
            return 0;
    }
    *value = (int32_t)v;
    return 1;
}

// Parses a bare term in s[f .. l]. For "12O3" the 'O' is found at offset 2, giving a = 12, b = 3
// and kind OUTSIDE. Signs, blanks and a second letter are refused, because everything on either
// side of the letter must be digits.
static int parse_term(parse_state_t *st, formula_term_t *node, int32_t f, int32_t l)
{
    const formula_table_t *table = st->table;
    const char *s = table->text.text;
    if (f >= l)
        return 0;
    uint32_t kind = 0;
    int32_t p = -1;
    // Searches by operator in table order, not by position in the text, and stops at the first
    // operator that occurs at all.
    for (uint32_t op = 0; op < table->operator_count && p < 0; op++) {
        const char *hit =
            (const char *)memchr(s + f, table->operator_chars[op], (size_t)(l - f + 1));
        if (hit != NULL) {
            p = (int32_t)(hit - s);
            kind = table->operator_kinds[op];
        }
    }
    /* A '*' or '+' as a term's letter would make a group without items, which reads as always
     * true (or never) during evaluation; refuse it instead. */
    if (p < 0 || kind < FORMULA_KIND_INSIDE || kind > FORMULA_KIND_CONTAINS)
        return 0;
    if (!read_number(s, f, p - 1, &node->a) || !read_number(s, p + 1, l, &node->b))
        return 0;
    node->kind = kind;
    if (kind == FORMULA_KIND_OUTSIDE)
        st->formula->outside_count++;
    return 1;
}

static int add_span(formula_table_t *table, int32_t first, int32_t last)
{
    if (!grow_for_one((void **)&table->spans, table->span_count, &table->span_capacity,
                      FORMULA_SPAN_START, sizeof(formula_span_t)))
        return 0;
    table->spans[table->span_count].first = first;
    table->spans[table->span_count].last = last;
    table->span_count++;
    return 1;
}

/* Parses the node at index, whose span a .. b is already set. Recursion is bounded by the
 * nesting depth, which parse_formula has checked. */
static int parse_node(parse_state_t *st, uint32_t index)
{
    formula_table_t *table = st->table;
    formula_terms_t *formula = st->formula;
    const char *s = table->text.text;
    formula_term_t *node = &formula->nodes[index];
    // Until a node is parsed, a and b hold its first and last text positions. A term overwrites
    // them with its two numbers; a group keeps the positions, so a and b mean operands only after
    // the kind has been checked.
    int32_t f = node->a;
    int32_t l = node->b;
    if (f > l)
        return 0;
    if (s[f] != '(')
        return parse_term(st, node, f, l);

    // Collects the top-level items of this level. In "(1I2)*(3O4)" the spans are 0..4 and 6..10;
    // parentheses nested deeper only change depth and add no span.
    table->span_count = 0;
    int32_t depth = 1;
    int32_t start = f;
    for (int32_t i = f + 1; i <= l; i++) {
        char c = s[i];
        if (c == '(') {
            if (depth == 0)
                start = i;
            depth++;
        } else if (c == ')') {
            if (depth == 0)
                return 0;
            if (depth == 1 && !add_span(table, start, i))
                return 0;
            depth--;
        } else if (depth == 0 && c != '*' && c != '+') {
            /* Anything else between items would be silently dropped. */
            return 0;
        }
    }
    if (depth != 0 || table->span_count == 0)
        return 0;

    uint32_t items = table->span_count;
    // Keeps the children within the reservation made by parse_formula, since the array cannot grow
    // here.
    if (items > st->capacity - formula->count)
        return 0;
    node->children = (formula_term_t **)malloc(items * sizeof(formula_term_t *));
    if (node->children == NULL)
        return 0;
    int32_t after_first = table->spans[0].last + 1;
    // The character right after the first item decides the kind of the group. A single item has no
    // separator, so "(1I2)" becomes an ALL group with one child.
    node->kind = after_first <= l && s[after_first] == '+' ? FORMULA_KIND_ANY : FORMULA_KIND_ALL;
    uint32_t first_child = formula->count;
    for (uint32_t k = 0; k < items; k++) {
        // All children of a level are placed next to each other before any of them is parsed, so
        // the loop below reaches them as first_child + k although deeper levels append more nodes
        // behind them.
        formula_term_t *child = &formula->nodes[formula->count++];
        // Drops the item's own parentheses: span 6..10 becomes 7..9, the text "3O4".
        child->a = table->spans[k].first + 1;
        child->b = table->spans[k].last - 1;
        node->children[k] = child;
        node->child_count++;
    }
    formula->group_count++;
    /* The spans are reused by the children's levels: each child has its own span by now. */
    for (uint32_t k = 0; k < items; k++)
        if (!parse_node(st, first_child + k))
            return 0;
    return 1;
}

// Any previous content of formula is freed first, so the record must be zeroed or valid on entry;
// after a refusal it is empty. The text is checked as a whole for balance, depth and the presence
// of an operator before nodes are allocated, then parse_node fills the tree from the root.
int parse_formula(formula_table_t *table, formula_terms_t *formula, const char *text)
{
    assert(table->operator_count == FORMULA_OPERATOR_COUNT);
    formula_terms_free(formula);
    if (text == NULL)
        return 0;
    size_t length = strlen(text);
    // Text positions are kept as int32_t in the spans and nodes, hence the upper limit on the
    // length.
    if (length == 0 || length > INT32_MAX)
        return 0;
    clib_string_assign(&table->text, text);
    if (table->text.text == NULL)
        return 0;
    clib_string_upper(&table->text);
    const char *s = table->text.text;

    uint32_t operators = 0;
    uint32_t opens = 0;
    int32_t depth = 0;
    for (size_t i = 0; i < length; i++) {
        char c = s[i];
        if (is_operator_char(table, c))
            operators++;
        if (c == '(') {
            opens++;
            // Each recursion of parse_node strips one pair of parentheses, so this limit also
            // bounds its stack use.
            if (++depth > FORMULA_MAX_DEPTH)
                return 0;
        } else if (c == ')') {
            if (--depth < 0)
                return 0;
        }
    }
    if (operators == 0 || depth != 0)
        return 0;

    /* Every node but the root is an item opened by its own '('. */
    parse_state_t st = {table, formula, opens + 1};
    // Zero-filled, so that formula_terms_free can run after a failure at any point: nodes not yet
    // parsed have null child arrays.
    formula->nodes = (formula_term_t *)calloc(st.capacity, sizeof(formula_term_t));
    if (formula->nodes == NULL)
        return 0;
    formula->count = 1;
    formula->nodes[0].a = 0;
    formula->nodes[0].b = (int32_t)length - 1;
    if (!parse_node(&st, 0)) {
        formula_terms_free(formula);
        return 0;
    }
    return 1;
}

// Appends to text without clearing it; a null node starts at the root. Groups are always put in
// parentheses, so "(1I2)*(3O4)" prints as "((1i2)*(3o4))". Parsing that output gives the same
// terms under one additional ALL group.
void print_formula(const formula_terms_t *formula, const formula_term_t *node, clib_string_t *text)
{
    if (node == NULL) {
        if (formula == NULL || formula->count == 0)
            return;
        node = &formula->nodes[0];
    }
    if (is_group(node)) {
        clib_string_append_char(text, '(');
        for (uint32_t k = 0; k < node->child_count; k++) {
            if (k > 0)
                clib_string_append_char(text, node->kind == FORMULA_KIND_ALL ? '*' : '+');
            print_formula(formula, node->children[k], text);
        }
        clib_string_append_char(text, ')');
        return;
    }
    assert(node->kind >= FORMULA_KIND_INSIDE && node->kind <= FORMULA_KIND_CONTAINS);
    const char *letter = node->kind == FORMULA_KIND_INSIDE    ? "i"
                         : node->kind == FORMULA_KIND_OUTSIDE ? "o"
                                                              : "c";
    // Large enough for two 32-bit numbers of up to 11 characters each, the letter, the parentheses
    // and the terminating zero.
    char term[40];
    snprintf(term, sizeof term, "(%d%s%d)", node->a, letter, node->b);
    clib_string_append(text, term);
}

/* 1 when formula holds a term of kind whose a (use_a) or b equals contour. */
static int formula_has_term(const formula_terms_t *formula, uint32_t kind, int use_a,
                            int32_t contour)
{
    for (uint32_t i = 0; i < formula->count; i++) {
        const formula_term_t *node = &formula->nodes[i];
        if (node->kind == kind && (use_a ? node->a : node->b) == contour)
            return 1;
    }
    return 0;
}

// In rows[p][q] a is a contour of p and b one of q, so a contour of id can receive in two ways: as
// a of a CONTAINS term in row id, or as b of an INSIDE term in column id. Contour 1 of part 2 is
// found through "1C3" in rows[2][5] as well as "3I1" in rows[5][2].
int formula_part_receives(const formula_table_t *table, int32_t id, int32_t contour)
{
    if (table->rows == NULL || id < 0 || (uint32_t)id >= table->n)
        return 0;
    const formula_terms_t *row = table->rows[id];
    for (uint32_t q = 0; row != NULL && q < table->n; q++)
        if (formula_has_term(&row[q], FORMULA_KIND_CONTAINS, 1, contour))
            return 1;
    for (uint32_t p = 0; p < table->n; p++)
        if (table->rows[p] != NULL &&
            formula_has_term(&table->rows[p][id], FORMULA_KIND_INSIDE, 0, contour))
            return 1;
    return 0;
}

void formula_selection_clear(formula_table_t *table)
{
    table->selection_count = 0;
}

int formula_selection_add(formula_table_t *table, int32_t formula_id, int32_t contour_count)
{
    // A negative contour count is refused because merge_level_lists sums the counts into offsets,
    // which must not fall.
    if (table->rows == NULL || formula_id < 0 || (uint32_t)formula_id >= table->n ||
        table->rows[formula_id] == NULL || contour_count < 0)
        return 0;
    if (!grow_for_one((void **)&table->selection, table->selection_count,
                      &table->selection_capacity, FORMULA_SELECTION_START,
                      sizeof(formula_selection_t)))
        return 0;
    // The same formula_id may be added more than once; each entry then gets its own offset in the
    // merge. Order matters, as an entry's offset depends on the entries before it.
    formula_selection_t *entry = &table->selection[table->selection_count++];
    entry->formula_id = formula_id;
    entry->contour_count = contour_count;
    entry->row = table->rows[formula_id];
    return 1;
}

void clear_level_lists(formula_table_t *table)
{
    if (table->rows == NULL || table->rows[table->n] == NULL)
        return;
    // Frees the formulas but keeps the row itself allocated, so it can be filled again.
    free_row_formulas(table->rows[table->n], table->n);
}

/* Appends copies of source's nodes to merged, its root becoming the next child of merged's
 * root, every copied a raised by offset. */
static int append_copy(formula_terms_t *merged, const formula_terms_t *source, int64_t offset)
{
    formula_term_t *root = &merged->nodes[0];
    uint32_t base = merged->count;
    for (uint32_t i = 0; i < source->count; i++) {
        const formula_term_t *from = &source->nodes[i];
        formula_term_t *to = &merged->nodes[base + i];
        // Groups are raised as well, which does no harm to the terms: a group's a is only a
        // left-over text position.
        int64_t a = (int64_t)from->a + offset;
        if (a > INT32_MAX)
            return 0;
        to->a = (int32_t)a;
        to->b = from->b;
        to->kind = from->kind;
        if (from->child_count > 0) {
            to->children = (formula_term_t **)malloc(from->child_count * sizeof(formula_term_t *));
            if (to->children == NULL)
                return 0;
            merged->count = base + i + 1; /* so a later failure frees this child array */
            // Turns the source pointer into an index and applies it to the copy: with base 4, a
            // child at source index 2 becomes merged node 6. This works only because merged->nodes
            // was allocated at full size and does not move.
            for (uint32_t k = 0; k < from->child_count; k++)
                to->children[k] = merged->nodes + base + (from->children[k] - source->nodes);
            to->child_count = from->child_count;
        }
    }
    merged->count = base + source->count;
    merged->group_count += source->group_count;
    merged->outside_count += source->outside_count;
    // The caller must have sized the root's child array for one entry per non-empty source
    // formula.
    root->children[root->child_count++] = &merged->nodes[base];
    return 1;
}

// For each column c below n, joins the selected rows' formulas for c under a new ALL root in
// scratch[c]. The scratch entries must be zeroed or valid, as they are freed first; a column
// without formulas ends up empty. On failure the columns already merged keep their results, the
// current one is empty and later ones are untouched.
int merge_level_lists(formula_terms_t *scratch, formula_table_t *table, uint32_t n)
{
    if (n > table->n)
        return 0;
    for (uint32_t c = 0; c < n; c++) {
        // Counted in a first pass so that nodes and root children can be allocated once at their
        // final size.
        uint64_t total = 0;
        uint32_t present = 0;
        for (uint32_t e = 0; e < table->selection_count; e++) {
            const formula_terms_t *f = &table->selection[e].row[c];
            if (f->count > 0) {
                total += f->count;
                present++;
            }
        }
        formula_terms_free(&scratch[c]);
        if (present == 0)
            continue;
        if (total + 1 > UINT32_MAX)
            return 0;

        formula_terms_t merged = {NULL, 0, 0, 0};
        merged.nodes = (formula_term_t *)calloc((size_t)total + 1, sizeof(formula_term_t));
        if (merged.nodes == NULL)
            return 0;
        merged.count = 1;
        merged.group_count = 1;
        formula_term_t *root = &merged.nodes[0];
        root->kind = FORMULA_KIND_ALL;
        root->children = (formula_term_t **)malloc(present * sizeof(formula_term_t *));
        if (root->children == NULL) {
            formula_terms_free(&merged);
            return 0;
        }
        int64_t offset = 0;
        for (uint32_t e = 0; e < table->selection_count; e++) {
            const formula_selection_t *entry = &table->selection[e];
            const formula_terms_t *f = &entry->row[c];
            if (f->count > 0 && !append_copy(&merged, f, offset)) {
                formula_terms_free(&merged);
                return 0;
            }
            // Added even when this entry has no formula for c, since its contours still take up
            // numbers. With contour counts 3 and 2 ahead of it, the third entry has offset 5, and
            // its term "1O4" becomes a = 6, b = 4; b belongs to the column and stays.
            offset += entry->contour_count;
        }
        // Hands the node array over to scratch[c]. The child pointers stay valid because they
        // point into the heap block, not into the local record.
        scratch[c] = merged;
    }
    return 1;
}
