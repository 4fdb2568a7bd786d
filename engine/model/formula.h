/*
 * Combination formulas: in which ways two pieces may lie relative to each other, contour by
 * contour (contour 0 is the outline, 1 and up the holes).
 *
 * Syntax, letters in any case:
 *   term   '(' a k b ')'  a, b unsigned decimal contour numbers; k one of
 *                         'i' (1: contour a of the first piece inside contour b of the second),
 *                         'o' (2: the two contours outside each other),
 *                         'c' (3: contour a of the first piece contains contour b of the second)
 *   group  '(' item op item op ... ')'  op '*' (4: every item holds) or '+' (5: one suffices);
 *                         the operator that follows the first item decides, the others are
 *                         not read
 * A whole formula is a bare term (0o0) or parenthesised items joined by operators, the outer
 * parentheses optional.
 *
 * The table holds one parsed formula per ordered pair of formula ids, plus a scratch row where
 * the overlap evaluation merges the rows of the pieces already placed into one first piece.
 */
#ifndef QRV_FORMULA_H
#define QRV_FORMULA_H

#include <stdint.h>

#include "clib_string.h"

#define FORMULA_KIND_INSIDE 1
#define FORMULA_KIND_OUTSIDE 2
#define FORMULA_KIND_CONTAINS 3
#define FORMULA_KIND_ALL 4
#define FORMULA_KIND_ANY 5

/* Deepest parenthesis nesting a text may have. Parsing and printing recurse once per level,
 * and real formulas nest three or four deep, so this only stops hostile texts from exhausting
 * the stack. */
#define FORMULA_MAX_DEPTH 256

/* One node. A term (kinds 1-3) relates contour a of the first piece to contour b of the second;
 * a group (kinds 4, 5) has children and keeps in a and b the first and last character of its
 * span in the parsed text. Children point into the node array of the same formula. */
typedef struct formula_term_t {
    int32_t a;
    int32_t b;
    uint32_t kind;
    struct formula_term_t **children;
    uint32_t child_count;
} formula_term_t;

/* One formula: node 0 is the root. A zero-filled record is the empty formula (no nodes). */
typedef struct formula_terms_t {
    formula_term_t *nodes;
    uint32_t count;
    uint32_t group_count;
    uint32_t outside_count;
} formula_terms_t;

typedef struct formula_span_t {
    int32_t first;
    int32_t last;
} formula_span_t;

/* One placed piece taking part in a merge. */
typedef struct formula_selection_t {
    int32_t formula_id;
    int32_t contour_count;
    formula_terms_t *row;
} formula_selection_t;

/*
 * Where the table reads its formula texts: the import's matrix of n x n texts, rows[p][q]
 * being the formula of a piece of id p against a piece of id q. A null rows pointer, a null
 * row or a null text each mean "no formula". The import fills this view after validation has
 * written the matrix (and the cluster grouping for its own table); the table never owns or
 * frees the texts, which must stay alive until formula_table_build returns.
 */
typedef struct formula_source_t {
    uint32_t n;
    const char *const *const *rows;
} formula_source_t;

#define FORMULA_OPERATOR_COUNT 5

typedef struct formula_table_t {
    clib_string_t text;    /* upper-cased work copy of the text being parsed */
    formula_span_t *spans; /* items found at one level of the text being parsed */
    uint32_t span_count;
    uint32_t span_capacity;
    char operator_chars[FORMULA_OPERATOR_COUNT];
    uint32_t operator_kinds[FORMULA_OPERATOR_COUNT];
    uint32_t operator_count;
    formula_selection_t *selection;
    uint32_t selection_count;
    uint32_t selection_capacity;
    /* n + 1 rows of n + 1 formulas: row = first piece's id, column = second piece's id; row n
     * is the scratch row of merged formulas. A row is null when the build stopped before it. */
    formula_terms_t **rows;
    uint32_t n;
    formula_source_t source;
} formula_table_t;

/* Prepares a zero-filled table: a work text of at least 65 bytes, 32 spans, 16 selection
 * entries and the operator table. 1 on success, 0 when out of memory (the table may then hold
 * some buffers; formula_object_release frees them). */
int formula_object_init(formula_table_t *table);

/* Allocates a table and prepares it with formula_object_init; NULL when out of memory. */
formula_table_t *formula_object_create(void);

/* Frees the rows and every buffer of a table that is a member of another record, and leaves
 * it zero-filled (formula_object_init prepares it again). */
void formula_object_release(formula_table_t *table);

/* Releases a table made by formula_object_create. A null table is ignored. */
void formula_object_free(formula_table_t *table);

/* Frees the old rows, then parses every text of the source into rows 0 .. n - 1 (n = the
 * source's id count) and allocates the zeroed scratch row n. 1 on success; 0 on the first
 * text that does not parse or when out of memory, the rows after that one staying absent. */
int formula_table_build(formula_table_t *table);

/* Frees every present row with its formulas and the row array; n becomes 0. The source, the
 * work buffers and the selection stay. */
void formula_table_free(formula_table_t *table);

/* Parses text into formula, which must be zero-filled or hold an earlier formula (freed
 * here). 1 when the text parses. 0, with formula left empty, for a null text, a text without
 * an operator character, unbalanced parentheses, nesting deeper than FORMULA_MAX_DEPTH, an
 * empty item, a term without an 'o', 'i' or 'c' letter, a contour number that is missing, not
 * all digits or above 2147483647, characters other than '*' and '+' between the items of a
 * group, or when out of memory. Contour numbers are not compared with the pieces. */
int parse_formula(formula_table_t *table, formula_terms_t *formula, const char *text);

/* Appends the text of node (the root when node is null) to text: a group as '(' its children
 * joined by '*' (kind 4) or '+' (kind 5) ')', a term as "(%d%s%d)". A formula whose root is a
 * group therefore comes out inside one more pair of parentheses than it was written with; an
 * empty formula appends nothing. */
void print_formula(const formula_terms_t *formula, const formula_term_t *node, clib_string_t *text);

/* Frees every node's child array and the node array; formula becomes empty. */
void formula_terms_free(formula_terms_t *formula);

/* 1 when inner contour `contour` of a piece of formula id `id` can receive other pieces: some
 * formula in the id's row holds a 'c' term whose a is the contour, or some formula in the id's
 * column holds an 'i' term whose b is the contour. 0 otherwise or for an id out of range. */
int formula_part_receives(const formula_table_t *table, int32_t id, int32_t contour);

/* Empties the selection of placed pieces. */
void formula_selection_clear(formula_table_t *table);

/* Adds a placed piece to the selection: its formula id, its contour count and its row. The
 * selection doubles when full. 1 on success; 0 for an id without a row, a negative contour
 * count, or when out of memory. */
int formula_selection_add(formula_table_t *table, int32_t formula_id, int32_t contour_count);

/* Frees the scratch row's formulas and zero-fills its entries. */
void clear_level_lists(formula_table_t *table);

/* Fills columns 0 .. n - 1 of scratch (which must be empty: clear_level_lists) with the merged
 * formulas of the selected pieces taken as one first piece: a root of kind 4 whose children are
 * the roots of the selected rows' formulas in that column, in selection order, with every
 * copied node's a raised by the contour counts of the entries selected before its own. A
 * column where no selected formula is present stays empty. 1 on success, 0 when out of memory
 * (the columns merged so far stay). */
int merge_level_lists(formula_terms_t *scratch, formula_table_t *table, uint32_t n);

#endif
