/*
 * Combination formulas of cluster stencils. A cluster lies against another piece exactly when
 * each of its members may lie against it, so the cluster's formula is the AND of its members'
 * formulas, with the members' contours numbered one after the other inside the cluster.
 */
#include "cluster_grouping.h"

#include <stdlib.h>
#include <string.h>

#include "qrv_interface.h"

/* One piece of a side of a pair: a plain formula id and the number of contours of the side
 * that come before it. */
typedef struct formula_side_item_t {
    int32_t formula_id;
    int32_t shift;
} formula_side_item_t;

typedef struct formula_side_t {
    formula_side_item_t *items;
    int32_t count;
} formula_side_t;

/* A plain id is its own side; a cluster's side is its members in formula-id order. */
static int side_of(const cluster_grouping_t *g, int32_t plain_ids, int32_t id, formula_side_t *side,
                   formula_side_item_t *single)
{
    if (id < plain_ids) {
        single->formula_id = id;
        single->shift = 0;
        side->items = single;
        side->count = 1;
        return 1;
    }
    const formula_group_t *record = &g->formula_groups[id - plain_ids];
    side->items = (formula_side_item_t *)malloc((size_t)record->formula_ids.count *
                                                sizeof(formula_side_item_t));
    if (side->items == NULL)
        return 0;
    side->count = record->formula_ids.count;
    int64_t shift = 0;
    for (int32_t i = 0; i < side->count; i++) {
        side->items[i].formula_id = record->formula_ids.items[i];
        side->items[i].shift = (int32_t)shift; /* the run caps the outlines well below 2^31 */
        shift += record->outline_counts.items[i];
    }
    return 1;
}

static void side_release(formula_side_t *side, const formula_side_item_t *single)
{
    if (side->items != single)
        free(side->items);
    side->items = NULL;
    side->count = 0;
}

static const char *matrix_text(const import_state_t *s, int32_t p, int32_t q)
{
    if (s->formula_rows == NULL || p < 0 || q < 0 || p >= s->formula_row_count ||
        q >= s->formula_column_count || s->formula_rows[p] == NULL)
        return NULL;
    return s->formula_rows[p][q];
}

static void string_empty(clib_string_t *text)
{
    if (text->text != NULL)
        text->text[0] = 0;
}

static int shift_contour(int32_t *contour, int32_t shift)
{
    if (*contour > INT32_MAX - shift)
        return 0;
    *contour += shift;
    return 1;
}

/*
 * Appends to the combined text, joined by '*', each member pair's formula with its contour
 * numbers moved past the earlier members' contours on each side. A member pair without a text
 * adds nothing.
 */
static int32_t pair_text(cluster_grouping_t *g, const import_state_t *s,
                         const formula_side_t *first, const formula_side_t *second,
                         formula_terms_t *terms, int *empty)
{
    for (int32_t i = 0; i < first->count; i++) {
        for (int32_t j = 0; j < second->count; j++) {
            const char *text =
                matrix_text(s, first->items[i].formula_id, second->items[j].formula_id);
            if (text == NULL)
                continue;
            if (!parse_formula(&g->parser, terms, text))
                return QRV_INVALID_ARGUMENT;
            for (uint32_t n = 0; n < terms->count; n++) {
                formula_term_t *node = &terms->nodes[n];
                if (node->kind < FORMULA_KIND_INSIDE || node->kind > FORMULA_KIND_CONTAINS)
                    continue;
                if (!shift_contour(&node->a, first->items[i].shift) ||
                    !shift_contour(&node->b, second->items[j].shift))
                    return QRV_INVALID_ARGUMENT;
            }
            string_empty(&g->printed);
            print_formula(terms, NULL, &g->printed);
            if (g->printed.text == NULL)
                return QRV_OUT_OF_MEMORY;
            if (!*empty)
                clib_string_append_char(&g->combined, '*');
            clib_string_append(&g->combined, g->printed.text);
            if (g->combined.text == NULL)
                return QRV_OUT_OF_MEMORY;
            *empty = 0;
        }
    }
    return QRV_OK;
}

static int32_t pair_formula(cluster_grouping_t *g, import_state_t *s, int32_t plain_ids, int32_t p,
                            int32_t q, formula_terms_t *terms)
{
    formula_side_item_t single_first, single_second;
    formula_side_t first = {NULL, 0}, second = {NULL, 0};
    int32_t rc = QRV_OUT_OF_MEMORY;
    if (side_of(g, plain_ids, p, &first, &single_first) &&
        side_of(g, plain_ids, q, &second, &single_second)) {
        int empty = 1;
        string_empty(&g->combined);
        rc = pair_text(g, s, &first, &second, terms, &empty);
        if (rc == QRV_OK && !empty) {
            char *copy = strdup(g->combined.text);
            if (copy == NULL)
                rc = QRV_OUT_OF_MEMORY;
            else
                s->formula_rows[p][q] = copy;
        }
    }
    side_release(&first, &single_first);
    side_release(&second, &single_second);
    return rc;
}

int32_t formula_matrix_extend(cluster_grouping_t *g, import_state_t *s)
{
    int32_t n = s->formula_id_count, r = g->formula_group_count;
    if (r < 1 || n < 0 || n > INT32_MAX - 1 - r)
        return QRV_INVALID_ARGUMENT;
    int32_t total = n + r;
    if (!formula_matrix_grow(s, total, total) || !formula_matrix_complete(s) ||
        s->formula_rows == NULL)
        return QRV_OUT_OF_MEMORY;
    s->formula_id_count = total;
    s->formula_id_count_2 = total;
    formula_terms_t terms;
    memset(&terms, 0, sizeof(terms));
    int32_t rc = QRV_OK;
    for (int32_t p = 0; p < total && rc == QRV_OK; p++) {
        for (int32_t q = 0; q < total && rc == QRV_OK; q++) {
            if (p < n && q < n)
                continue;
            rc = pair_formula(g, s, n, p, q, &terms);
        }
    }
    formula_terms_free(&terms);
    return rc;
}
