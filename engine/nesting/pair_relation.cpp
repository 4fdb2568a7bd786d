#include "pair_relation.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "formula.h"
#include "model.h"
#include "pair_contacts.h"
#include "polygon.h"
#include "run_state.h"
#include "shape_variants.h"

int pair_context_init_with(pair_context_t *context, model_t *model,
                           const formula_table_t *formulas, piece_pair_cache_t *piece_pairs,
                           int32_t d)
{
    memset(context, 0, sizeof *context);
    if (!pair_workspace_init(&context->workspace, d))
        return 0;
    context->d_plus_1 = d + 1;
    context->parts = (relation_part_t *)calloc(32, sizeof *context->parts);
    if (context->parts == NULL) {
        pair_workspace_free(&context->workspace);
        return 0;
    }
    context->part_capacity = 32;
    context->model = model;
    context->formula_table = formulas;
    context->piece_pairs = piece_pairs;
    context->compute = pair_compute;
    context->build_shape = pair_build_shape;
    thread_cpu_time_init(&context->time);
    return 1;
}

int32_t manager_duplicate_pairing(const manager_t *manager)
{
    const engine_params_t *params = manager != NULL ? manager->engine_params : NULL;
    const option_flags_t *options = params != NULL ? params->options : NULL;
    return options != NULL && options->option_a == 1;
}

void pair_context_follow_options(pair_context_t *context, const manager_t *manager)
{
    context->duplicate_pairing = manager_duplicate_pairing(manager);
}

int pair_context_init(pair_context_t *context, manager_t *manager)
{
    const int32_t d = manager->overlap != NULL ? manager->overlap->base_distance : 0;
    if (!pair_context_init_with(context, manager->model, manager->formulas,
                                manager->piece_pair_cache, d))
        return 0;
    pair_context_follow_options(context, manager);
    return 1;
}

void pair_context_follow_run_stop(pair_context_t *context, const manager_t *manager)
{
    outline_tracer_t *tracer = &context->workspace.union_tracer.tracer;
    tracer->stop_flag = manager_stop_flag(manager);
    tracer->stop_gate = &manager->run_active;
}

void pair_context_release(pair_context_t *context)
{
    pair_workspace_free(&context->workspace);
    relation_node_free_children(&context->root);
    free(context->parts);
    memset(context, 0, sizeof *context);
}

/* ---- pair shapes from the shape variants ---- */

static int polygon_from_chains(polygon_t *polygon, const chain_set_t *chains)
{
    polygon_init(polygon);
    return polygon_set_points(polygon, chains->point_count, chains->points);
}

int pair_build_shape(pair_context_t *context)
{
    /* The layout pass moves the variant array when it adds variants: read it afresh. */
    const shape_variant_t *variants = context->model->variants;
    const shape_variant_t *p = &variants[context->first_shape];
    const shape_variant_t *q = &variants[context->second_shape];
    const nfp_shape_t *reverse = context->reverse != NULL ? context->reverse : context->turned;
    if (reverse == NULL) {
        context->workspace.first = {&p->outline, &p->pockets, &p->parts};
        context->workspace.second = {&q->outline, &q->pockets, &q->parts};
        context->workspace.sum_parts[0] = &p->sum_parts;
        context->workspace.sum_parts[1] = &q->sum_parts;
        return pair_shape_from_parts(&context->workspace, &p->parts, &q->parts,
                                     context->building);
    }
    polygon_t outline;
    polygon_t *holes = reverse->hole_count > 0
                           ? (polygon_t *)calloc((size_t)reverse->hole_count, sizeof *holes)
                           : NULL;
    int ok = polygon_from_chains(&outline, &reverse->outline) &&
             (reverse->hole_count == 0 || holes != NULL);
    for (int32_t h = 0; ok && h < reverse->hole_count; h++)
        ok = polygon_from_chains(&holes[h], &reverse->holes[h].contour);
    if (ok) {
        /* A reverse shape is reflected; a turned one is turned by `turns` quarter turns, a
         * reflection (two of them) and the rest. */
        const int32_t extra = context->reverse != NULL ? 0 : (context->turns + 2) & 3;
        const pair_contour_record_t record = {&outline, NULL,  holes,
                                              NULL,     reverse->hole_count, extra};
        ok = pair_shape_from_contour(&record, &context->workspace, context->building);
    }
    polygon_free(&outline);
    for (int32_t h = 0; holes != NULL && h < reverse->hole_count; h++)
        polygon_free(&holes[h]);
    free(holes);
    return ok;
}

/* ---- parts ---- */

int32_t pair_select_contours(const instance_list_entry_t *y, const instance_list_entry_t *x,
                             const pair_context_t *context, const instance_list_entry_t *la[2],
                             const instance_list_entry_t *lb[2])
{
    if (context->duplicate_pairing && x->offset_link != 0 && y->offset_link != 0) {
        const instance_list_entry_t *x2 = x + 1, *y2 = y + 1;
        /* -1: x keeps its offset outline and meets y's duplicate; 1 the reverse. */
        int order = 0;
        if ((uint32_t)x->offset_link != (uint32_t)y->offset_link)
            order = (uint32_t)x->offset_link > (uint32_t)y->offset_link ? -1 : 1;
        else if (x->variant != y->variant)
            order = x->variant < y->variant ? -1 : 1;
        else if (x2->variant != y2->variant)
            order = x2->variant < y2->variant ? -1 : 1;
        if (order <= 0) {
            la[0] = x;
            lb[0] = y2;
        } else {
            la[0] = x2;
            lb[0] = y;
        }
        if (order != 0)
            return 1;
        la[1] = x2;
        lb[1] = y;
        return 2;
    }
    la[0] = x;
    lb[0] = y;
    return 1;
}

static int part_reserve(pair_context_t *context)
{
    if (context->part_count < context->part_capacity)
        return 1;
    const int32_t capacity = context->part_capacity * 2;
    relation_part_t *parts =
        (relation_part_t *)realloc(context->parts, (size_t)capacity * sizeof *parts);
    if (parts == NULL)
        return 0;
    context->parts = parts;
    context->part_capacity = capacity;
    return 1;
}

static void context_box_grow(pair_context_t *context, int32_t x0, int32_t y0, int32_t x1,
                             int32_t y1)
{
    if (x0 < context->min_x)
        context->min_x = x0;
    if (y0 < context->min_y)
        context->min_y = y0;
    if (x1 > context->max_x)
        context->max_x = x1;
    if (y1 > context->max_y)
        context->max_y = y1;
}

int32_t pair_part_make(relation_part_t *part, pair_context_t *context,
                       const instance_list_entry_t *x, const instance_list_entry_t *y, int mode)
{
    const shape_variant_t *variants = context->model->variants;
    if (mode == 0) {
        nfp_shape_t *shape = piece_pair_get(context, context->piece_pairs, x->variant, y->variant);
        if (shape == NULL)
            return -1;
        const shape_metrics_t *q = &variants[y->variant].measures;
        part->shape = shape;
        /* Offsets from B's list corner, not from the origin of the caller's coordinates: a
         * piece may lie anywhere in the range, and its corner plus a pair's extent need not fit
         * it. Only a pair wider than the range saturates, with a shape cut at the range's end
         * (pair_shape_from_parts). */
        part->dx = geom_clamp_coord((int64_t)q->width + y->x - shape->outline.extent_x - x->x);
        part->dy = geom_clamp_coord((int64_t)q->height + y->y - shape->outline.extent_y - x->y);
        context_box_grow(context, part->dx, part->dy,
                         geom_clamp_coord((int64_t)part->dx + shape->outline.extent_x),
                         geom_clamp_coord((int64_t)part->dy + shape->outline.extent_y));
        return 1;
    }
    const shape_metrics_t *o = &variants[mode == 1 ? x->variant : y->variant].measures;
    const shape_metrics_t *i = &variants[mode == 1 ? y->variant : x->variant].measures;
    const int32_t w = geom_clamp_coord((int64_t)o->width - i->width),
                  h = geom_clamp_coord((int64_t)o->height - i->height);
    if (w <= 0 || h <= 0)
        return 0;
    nfp_shape_t *box = (nfp_shape_t *)calloc(1, sizeof *box);
    if (box == NULL)
        return -1;
    box->outline.extent_x = w;
    box->outline.extent_y = h;
    box->outline.limit_x = geom_clamp_coord((int64_t)w + context->d_plus_1);
    box->outline.limit_y = geom_clamp_coord((int64_t)h + context->d_plus_1);
    part->shape = box;
    part->dx = geom_clamp_coord((int64_t)y->x - x->x - (mode == 1 ? w : 0));
    part->dy = geom_clamp_coord((int64_t)y->y - x->y - (mode == 1 ? h : 0));
    return 1;
}

/* ---- the combination tree ---- */

typedef struct tree_build_t {
    pair_context_t *context;
    int out_of_memory;
    int overflow; /* more parts than a node can name */
    int swapped;  /* the formula is B's against A: see formula_of */
} tree_build_t;

/* A term as A and B read it: with the formula written for B against A the contour numbers
 * change sides, and B's contour inside A's is A's containing B's. */
static void term_sides(const formula_term_t *term, int swapped, int32_t *a, int32_t *b,
                       uint32_t *kind)
{
    *a = swapped ? term->b : term->a;
    *b = swapped ? term->a : term->b;
    *kind = term->kind;
    if (swapped && term->kind == FORMULA_KIND_INSIDE)
        *kind = FORMULA_KIND_CONTAINS;
    else if (swapped && term->kind == FORMULA_KIND_CONTAINS)
        *kind = FORMULA_KIND_INSIDE;
}

static void leaf(relation_node_t *node, unsigned kind, int32_t part)
{
    node->word = RELATION_NODE_WORD(kind, part);
    node->child_count = 0;
    node->children = NULL;
}

static int node_children(tree_build_t *build, relation_node_t *node, unsigned kind, int32_t n)
{
    node->word = RELATION_NODE_WORD(kind, 0);
    node->child_count = 0;
    node->children = NULL;
    if (n > UINT16_MAX) {
        build->overflow = 1;
        return 0;
    }
    if (n > 0) {
        node->children = (relation_node_t *)calloc((size_t)n, sizeof *node->children);
        if (node->children == NULL) {
            build->out_of_memory = 1;
            return 0;
        }
    }
    node->child_count = (uint16_t)n;
    return 1;
}

/* Appends a part; its index, -1 for no box, -2 on failure. */
static int32_t part_append(tree_build_t *build, const instance_list_entry_t *x,
                           const instance_list_entry_t *y, int mode)
{
    pair_context_t *context = build->context;
    if (context->part_count >= RELATION_MAX_PARTS) {
        build->overflow = 1;
        return -2;
    }
    if (!part_reserve(context)) {
        build->out_of_memory = 1;
        return -2;
    }
    const int32_t made = pair_part_make(&context->parts[context->part_count], context, x, y, mode);
    if (made < 0) {
        build->out_of_memory = 1;
        return -2;
    }
    if (made == 0)
        return -1;
    return context->part_count++;
}

static int outside_leaf(tree_build_t *build, relation_node_t *node, const instance_list_entry_t *x,
                        const instance_list_entry_t *y)
{
    const int32_t p = part_append(build, x, y, 0);
    if (p < 0)
        return 0;
    leaf(node, RELATION_NODE_PART, p);
    return 1;
}

static const instance_list_entry_t *main_record(const instance_shape_list_t *list, int32_t n)
{
    return n >= 0 && n < list->main_count ? list->mains[n] : NULL;
}

/* The hole record whose inner records an 'i' or 'c' pairing tests, or null when there is none.
 * The duplicate pairing gives the piece with the larger offset distance the other's duplicate,
 * and a hole's duplicate (the hole without its offset) has no inner records: the hole record it
 * follows stands in, whose offset is at most the inner piece's, so the inner piece's offset
 * outline inside it keeps the two pieces apart. A hole without inner records has only its box to
 * test, which a piece lying across the hole's edge passes: it takes no piece. */
static const instance_list_entry_t *inside_hole(const instance_shape_list_t *owner,
                                                const instance_list_entry_t *hole)
{
    if (hole->first_inner == INSTANCE_LIST_NO_INNER && hole > owner->entries &&
        hole[-1].offset_link != 0)
        hole--;
    if (hole->first_inner == INSTANCE_LIST_NO_INNER || hole->first_inner + 1 >= owner->count)
        return NULL;
    return hole;
}

/* One pairing of an 'i' or 'c' term: the box, and outside the owner's two inner records. */
static int inside_pairing(tree_build_t *build, relation_node_t *node, uint32_t kind,
                          const instance_list_entry_t *x, const instance_list_entry_t *y)
{
    pair_context_t *context = build->context;
    const int inside = kind == FORMULA_KIND_INSIDE;
    const instance_shape_list_t *owner = inside ? &context->b->members : &context->a->members;
    const instance_list_entry_t *hole = inside_hole(owner, inside ? y : x);
    const int32_t box =
        hole == NULL ? -1
                     : part_append(build, inside ? x : hole, inside ? hole : y, inside ? 2 : 1);
    if (box == -2)
        return 0;
    if (box == -1) {
        leaf(node, RELATION_NODE_IMPOSSIBLE, 0);
        context->impossible = 1;
        return 1;
    }
    const int32_t first = hole->first_inner;
    if (!node_children(build, node, RELATION_NODE_ALL, 3))
        return 0;
    leaf(&node->children[0], RELATION_NODE_BOX, box);
    for (int k = 0; k < 2; k++) {
        const instance_list_entry_t *inner = &owner->entries[first + k];
        if (!(inside ? outside_leaf(build, &node->children[1 + k], x, inner)
                     : outside_leaf(build, &node->children[1 + k], inner, y)))
            return 0;
    }
    return 1;
}

static int node_build(tree_build_t *build, relation_node_t *node, const formula_term_t *term,
                      int depth)
{
    pair_context_t *context = build->context;
    if (depth > FORMULA_MAX_DEPTH) {
        build->overflow = 1;
        return 0;
    }
    if (term->kind == FORMULA_KIND_ALL || term->kind == FORMULA_KIND_ANY) {
        if (!node_children(build, node,
                           term->kind == FORMULA_KIND_ALL ? RELATION_NODE_ALL : RELATION_NODE_ANY,
                           (int32_t)term->child_count))
            return 0;
        for (uint32_t i = 0; i < term->child_count; i++)
            if (!node_build(build, &node->children[i], term->children[i], depth + 1))
                return 0;
        return 1;
    }
    int32_t ta, tb;
    uint32_t kind;
    term_sides(term, build->swapped, &ta, &tb, &kind);
    const instance_list_entry_t *x = main_record(&context->a->members, ta);
    const instance_list_entry_t *y = main_record(&context->b->members, tb);
    if (x == NULL || y == NULL) {
        /* A contour the piece does not have: no position satisfies the term. */
        leaf(node, RELATION_NODE_IMPOSSIBLE, 0);
        context->impossible = 1;
        return 1;
    }
    const instance_list_entry_t *la[2], *lb[2];
    const int32_t n = pair_select_contours(y, x, context, la, lb);
    if (kind == FORMULA_KIND_OUTSIDE) {
        if (n == 1)
            return outside_leaf(build, node, la[0], lb[0]);
        return node_children(build, node, RELATION_NODE_ALL, 2) &&
               outside_leaf(build, &node->children[0], la[0], lb[0]) &&
               outside_leaf(build, &node->children[1], la[1], lb[1]);
    }
    if (kind != FORMULA_KIND_INSIDE && kind != FORMULA_KIND_CONTAINS) {
        leaf(node, RELATION_NODE_IMPOSSIBLE, 0);
        context->impossible = 1;
        return 1;
    }
    if (n == 1)
        return inside_pairing(build, node, kind, la[0], lb[0]);
    return node_children(build, node, RELATION_NODE_ALL, 2) &&
           inside_pairing(build, &node->children[0], kind, la[0], lb[0]) &&
           inside_pairing(build, &node->children[1], kind, la[1], lb[1]);
}

/* ---- relations ---- */

static void parts_drop_uncached(pair_context_t *context)
{
    for (int32_t i = 0; i < context->part_count; i++) {
        nfp_shape_t *shape = context->parts[i].shape;
        if (shape != NULL && shape->outline.point_count <= 0) {
            pair_shape_free(shape);
            free(shape);
        }
    }
    context->part_count = 0;
}

static const formula_terms_t *formula_at(const formula_table_t *table, int32_t fa, int32_t fb)
{
    if (table == NULL || table->rows == NULL || fa < 0 || fb < 0 || (uint32_t)fa >= table->n ||
        (uint32_t)fb >= table->n || table->rows[fa] == NULL)
        return NULL;
    return &table->rows[fa][fb];
}

/* The formula of A against B. Formula id 0 is the fabrics': the import writes a piece's
 * formula against a fabric in the piece's own row only and leaves the fabrics' row empty. A
 * fabric's fixed item standing first (a grid placement that a piece must keep clear of) reads
 * the piece's formula against it with the sides exchanged (*swapped = 1); read as an empty
 * formula it would never meet the piece, and pieces would be laid on top of it. */
static const formula_terms_t *formula_of(const pair_context_t *context, int32_t fa, int32_t fb,
                                         int *swapped)
{
    const formula_table_t *table = context->formula_table;
    const formula_terms_t *formula = formula_at(table, fa, fb);
    *swapped = 0;
    if (fa == 0 && fb != 0 && (formula == NULL || formula->count == 0)) {
        const formula_terms_t *reverse = formula_at(table, fb, fa);
        if (reverse != NULL && reverse->count > 0) {
            *swapped = 1;
            return reverse;
        }
    }
    return formula;
}

/* The box of the parts, or the origin when no part grew it (box parts and impossible
 * leaves only). */
static void box_or_origin(const pair_context_t *context, int32_t box[4])
{
    if (context->min_x > context->max_x || context->min_y > context->max_y) {
        box[0] = box[1] = box[2] = box[3] = 0;
        return;
    }
    box[0] = context->min_x;
    box[1] = context->min_y;
    box[2] = context->max_x;
    box[3] = context->max_y;
}

/* ---- contact bands ---- */

static pair_contact_side_t contact_side(const shape_variant_t *v)
{
    return {&v->outline, v->edge_classes, v->hull.indices.items, v->hull.indices.count};
}

static void relation_bands_free(pair_relation_t *relation)
{
    if (relation->single) {
        if (relation->bands != NULL) {
            shape_band_lists_free(relation->bands, relation->shape);
            free(relation->bands);
        }
        relation->bands = NULL;
        return;
    }
    if (relation->part_bands == NULL)
        return;
    for (int32_t i = 0; i < relation->part_count; i++)
        if (relation->part_bands[i] != NULL) {
            shape_band_lists_free(relation->part_bands[i], relation->combined->parts[i].shape);
            free(relation->part_bands[i]);
        }
    free(relation->part_bands);
    relation->part_bands = NULL;
}

/* The bands of one part: the contact parts moved by (dx, dy) into the part shape's frame. 1, or
 * 0 out of memory. */
static int part_bands_build(pair_contact_context_t *contacts, const nfp_shape_t *shape,
                            int32_t dx, int32_t dy, shape_band_lists_t **out, int *filled)
{
    shape_band_lists_t *bands = (shape_band_lists_t *)calloc(1, sizeof *bands);
    if (bands == NULL)
        return 0;
    *out = bands;
    if (!nfp_parts_to_bands(shape, bands, contacts, dx, dy))
        return 0;
    if (bands->outline.count > 0)
        *filled = 1;
    return 1;
}

/* The frame terms of a part pairing A's record x with B's record y, for contacts between the
 * outlines of records ca and cb: the part shape's point p stands for y's outline moved by
 * p + (x's minimum - y's maximum) against x's, and the contact outlines sit at their own
 * records' positions in the pieces. The part's records enter as the contour terms and the
 * contact outlines' records as the minimum terms, so that F = o's frame corner + (y - x) +
 * (ca - cb) in positions. */
static pair_frame_terms_t part_frame(const shape_variant_t *variants,
                                     const instance_list_entry_t *x,
                                     const instance_list_entry_t *y,
                                     const instance_list_entry_t *ca,
                                     const instance_list_entry_t *cb)
{
    const polygon_t *p = &variants[x->variant].outline, *q = &variants[y->variant].outline;
    pair_frame_terms_t frame;
    memset(&frame, 0, sizeof frame);
    frame.extent = {geom_clamp_coord((int64_t)q->max_x - p->min_x),
                    geom_clamp_coord((int64_t)q->max_y - p->min_y)};
    frame.first_contour = {x->x, x->y};
    frame.second_contour = {y->x, y->y};
    frame.first_min = {ca->x, ca->y};
    frame.second_min = {cb->x, cb->y};
    return frame;
}

/* 1 when some vertex difference of the two outlines leaves the coordinate range: each ranges
 * from minus one of these to the other, and the one difference of exactly -2^31 that would fit
 * counts as leaving it. */
static int outlines_apart_beyond_range(const polygon_t *p, const polygon_t *q)
{
    const int64_t d[4] = {(int64_t)p->max_x - q->min_x, (int64_t)q->max_x - p->min_x,
                          (int64_t)p->max_y - q->min_y, (int64_t)q->max_y - p->min_y};
    for (int k = 0; k < 4; k++)
        if (d[k] > INT32_MAX)
            return 1;
    return 0;
}

/* The contact bands of a relation of one 'o' term between A's record x and B's record y, when at
 * least one of them is an offset outline. The contacts are those of the pieces themselves (the
 * duplicates without the offset), at the distance the offsets keep between them. They are found
 * once in the first part's shape frame and moved into each other part's by the difference of
 * the two frames, so that every band lies where its own part's shape is tested. Out of memory
 * the relation keeps no bands: they only allow touching positions, so it stays sound. */
static void relation_bands_build(pair_context_t *context, pair_relation_t *relation,
                                 const instance_list_entry_t *x, const instance_list_entry_t *y)
{
    if (!context->bands || (x->offset_link == 0 && y->offset_link == 0))
        return;
    const instance_list_entry_t *la[2], *lb[2];
    const int32_t n = pair_select_contours(y, x, context, la, lb);
    const instance_list_entry_t *ca = x->offset_link != 0 ? x + 1 : x;
    const instance_list_entry_t *cb = y->offset_link != 0 ? y + 1 : y;
    const shape_variant_t *variants = context->model->variants;
    const shape_variant_t *va = &variants[ca->variant], *vb = &variants[cb->variant];
    if (va->edge_classes == NULL || vb->edge_classes == NULL)
        return;
    if ((relation->single ? 1 : relation->part_count) != n)
        return;
    /* The contacts and frames are worked out where the outlines lie; for outlines further apart
     * than the range the relation keeps no bands, which only allow touching positions. */
    if (outlines_apart_beyond_range(&va->outline, &vb->outline))
        return;
    for (int32_t i = 0; i < n; i++)
        if (outlines_apart_beyond_range(&variants[la[i]->variant].outline,
                                        &variants[lb[i]->variant].outline))
            return;
    const int32_t t = context->duplicate_pairing
                          ? (x->offset_link > y->offset_link ? x->offset_link : y->offset_link)
                          : x->offset_link + y->offset_link;

    pair_contact_context_t contacts;
    pair_contact_context_init(&contacts);
    contacts.trim_length2 = context->model->main_worker.classifier.trim_length2;
    contacts.base_distance = context->d_plus_1 - 1;
    const void *const records[4] = {x, ca, y, cb};
    const pair_contact_side_t first = contact_side(va), second = contact_side(vb);
    const pair_frame_terms_t frame = part_frame(variants, la[0], lb[0], ca, cb);
    nfp_bind_pair(&contacts, relation, t, records, &first, &second, &frame);
    int ok = nfp_match_edges(&contacts);
    int filled = 0;
    if (ok && contacts.part_count > 0) {
        if (relation->single) {
            ok = part_bands_build(&contacts, relation->shape, 0, 0, &relation->bands, &filled);
        } else {
            const point_t f0 = nfp_frame_translation(&frame);
            relation->part_bands = (shape_band_lists_t **)calloc(
                (size_t)relation->part_count, sizeof *relation->part_bands);
            ok = relation->part_bands != NULL;
            for (int32_t i = 0; ok && i < relation->part_count; i++) {
                const pair_frame_terms_t fi = part_frame(variants, la[i], lb[i], ca, cb);
                const point_t f = nfp_frame_translation(&fi);
                ok = part_bands_build(&contacts, relation->combined->parts[i].shape,
                                      f.x - f0.x, f.y - f0.y, &relation->part_bands[i],
                                      &filled);
            }
        }
    }
    if (!ok || !filled)
        relation_bands_free(relation);
    nfp_clear_parts(&contacts);
    pair_contact_context_free(&contacts);
}

pair_relation_t *pair_compute(pair_context_t *context)
{
    pair_relation_t *relation = (pair_relation_t *)calloc(1, sizeof *relation);
    if (relation == NULL)
        return NULL;
    const instance_shape_list_t *am = &context->a->members, *bm = &context->b->members;
    int swapped = 0;
    const formula_terms_t *formula = formula_of(context, am->formula_id, bm->formula_id, &swapped);
    if (formula == NULL || formula->count == 0 ||
        (context->b->kind == NULL && bm->formula_id != 0)) {
        relation->single = 1;
        relation->computed = 1;
        return relation;
    }
    context->min_x = context->min_y = INT_MAX;
    context->max_x = context->max_y = INT_MIN;
    context->part_count = 0;
    context->impossible = 0;
    relation_node_free_children(&context->root);
    memset(&context->root, 0, sizeof context->root);

    tree_build_t build = {context, 0, 0, swapped};
    /* A group of one item is that item: "(0o0)" is one 'o' term. */
    const formula_term_t *root = &formula->nodes[0];
    while ((root->kind == FORMULA_KIND_ALL || root->kind == FORMULA_KIND_ANY) &&
           root->child_count == 1)
        root = root->children[0];
    int32_t root_a = 0, root_b = 0;
    uint32_t root_kind = 0;
    term_sides(root, swapped, &root_a, &root_b, &root_kind);
    if (root_kind == FORMULA_KIND_OUTSIDE) {
        /* One 'o' term: a single shape, or the pairings under an all node. */
        const instance_list_entry_t *x = main_record(am, root_a), *y = main_record(bm, root_b);
        if (x != NULL && y != NULL) {
            const instance_list_entry_t *la[2], *lb[2];
            const int32_t n = pair_select_contours(y, x, context, la, lb);
            if (node_children(&build, &context->root, RELATION_NODE_ALL, n))
                for (int32_t i = 0; i < n; i++)
                    if (!outside_leaf(&build, &context->root.children[i], la[i], lb[i]))
                        break;
        } else {
            context->impossible = 1;
        }
    } else {
        node_build(&build, &context->root, root, 0);
    }

    if (build.out_of_memory) {
        parts_drop_uncached(context);
        relation_node_free_children(&context->root);
        free(relation);
        return NULL;
    }
    if (build.overflow || context->part_count == 0) {
        /* Nothing satisfiable, or more parts than the tree can name: the pair always
         * collides. */
        if (build.overflow)
            fprintf(stderr,
                    "qrv: the formula of variants %d and %d needs more than %d parts; the pair "
                    "is kept apart\n",
                    context->a->pair_row_number, context->b->pair_row_number, RELATION_MAX_PARTS);
        parts_drop_uncached(context);
        relation_node_free_children(&context->root);
        if (!pair_relation_make_colliding(relation)) {
            free(relation);
            return NULL;
        }
        return relation;
    }

    int32_t box[4];
    box_or_origin(context, box);
    /* The box is measured from B's list corner (see pair_part_make). */
    relation->reference_dx = geom_clamp_coord((int64_t)bm->max_x - bm->min_x - box[2]);
    relation->reference_dy = geom_clamp_coord((int64_t)bm->max_y - bm->min_y - box[3]);
    relation->computed = 1;
    relation->part_count = (uint16_t)context->part_count;
    if (root_kind == FORMULA_KIND_OUTSIDE && context->part_count == 1) {
        relation->single = 1;
        relation->shape = context->parts[0].shape;
        relation_node_free_children(&context->root);
        context->part_count = 0;
        relation_bands_build(context, relation, main_record(am, root_a), main_record(bm, root_b));
        return relation;
    }
    relation_combined_t *combined = (relation_combined_t *)calloc(1, sizeof *combined);
    relation_part_t *parts =
        (relation_part_t *)malloc((size_t)context->part_count * sizeof *parts);
    if (combined == NULL || parts == NULL) {
        free(combined);
        free(parts);
        parts_drop_uncached(context);
        relation_node_free_children(&context->root);
        free(relation);
        return NULL;
    }
    /* The relation's frame runs back from the box's far corner (the reference offset), and a
     * part's raw offset grows as the moving piece's position falls: each part goes in at its far
     * corner's distance from the box's, where it answers as its own single relation would.
     * Measured from the box's near corner instead, parts of unequal offsets traded places, and a
     * cluster member's part lay where another member's belonged. */
    for (int32_t i = 0; i < context->part_count; i++) {
        parts[i] = context->parts[i];
        const chain_set_t *outline = &parts[i].shape->outline;
        parts[i].dx =
            geom_clamp_coord((int64_t)box[2] - context->parts[i].dx - outline->extent_x);
        parts[i].dy =
            geom_clamp_coord((int64_t)box[3] - context->parts[i].dy - outline->extent_y);
    }
    combined->root = context->root; /* the tree moves into the relation */
    memset(&context->root, 0, sizeof context->root);
    combined->parts = parts;
    combined->extent_x = geom_clamp_coord((int64_t)box[2] - box[0]);
    combined->extent_y = geom_clamp_coord((int64_t)box[3] - box[1]);
    relation->combined = combined;
    context->part_count = 0;
    if (root_kind == FORMULA_KIND_OUTSIDE)
        relation_bands_build(context, relation, main_record(am, root_a), main_record(bm, root_b));
    return relation;
}

/* ---- the pairing behind a pair shape ---- */

typedef struct pairing_search_t {
    const pair_context_t *context;
    const placement_variant_t *a, *b;
    const nfp_shape_t *target;
    int32_t first_shape, second_shape;
    int swapped; /* as in tree_build_t */
} pairing_search_t;

static int pairing_is_target(pairing_search_t *s, const instance_list_entry_t *x,
                             const instance_list_entry_t *y)
{
    if (piece_pair_find(s->context->piece_pairs, x->variant, y->variant) != s->target)
        return 0;
    s->first_shape = x->variant;
    s->second_shape = y->variant;
    return 1;
}

/* The outside leaves of one 'i' or 'c' pairing exist only when its hole has inner records and
 * its box part fits. */
static int inside_pairing_search(pairing_search_t *s, uint32_t kind,
                                 const instance_list_entry_t *x, const instance_list_entry_t *y)
{
    const int inside = kind == FORMULA_KIND_INSIDE;
    const instance_shape_list_t *owner = inside ? &s->b->members : &s->a->members;
    const instance_list_entry_t *hole = inside_hole(owner, inside ? y : x);
    if (hole == NULL)
        return 0;
    const shape_variant_t *variants = s->context->model->variants;
    const shape_metrics_t *o = &variants[hole->variant].measures;
    const shape_metrics_t *i = &variants[inside ? x->variant : y->variant].measures;
    if (o->width - i->width <= 0 || o->height - i->height <= 0)
        return 0;
    const int32_t first = hole->first_inner;
    for (int k = 0; k < 2; k++) {
        const instance_list_entry_t *inner = &owner->entries[first + k];
        if (inside ? pairing_is_target(s, x, inner) : pairing_is_target(s, inner, y))
            return 1;
    }
    return 0;
}

/* The pairings of a term in the order node_build makes its parts. */
static int term_search(pairing_search_t *s, const formula_term_t *term, int depth)
{
    if (depth > FORMULA_MAX_DEPTH)
        return 0;
    if (term->kind == FORMULA_KIND_ALL || term->kind == FORMULA_KIND_ANY) {
        for (uint32_t i = 0; i < term->child_count; i++)
            if (term_search(s, term->children[i], depth + 1))
                return 1;
        return 0;
    }
    int32_t ta, tb;
    uint32_t kind;
    term_sides(term, s->swapped, &ta, &tb, &kind);
    const instance_list_entry_t *x = main_record(&s->a->members, ta);
    const instance_list_entry_t *y = main_record(&s->b->members, tb);
    if (x == NULL || y == NULL)
        return 0;
    const instance_list_entry_t *la[2], *lb[2];
    const int32_t n = pair_select_contours(y, x, s->context, la, lb);
    for (int32_t i = 0; i < n; i++) {
        if (kind == FORMULA_KIND_OUTSIDE ? pairing_is_target(s, la[i], lb[i])
            : kind == FORMULA_KIND_INSIDE || kind == FORMULA_KIND_CONTAINS
                ? inside_pairing_search(s, kind, la[i], lb[i])
                : 0)
            return 1;
    }
    return 0;
}

int pair_find_pairing(const pair_context_t *context, const placement_variant_t *a,
                      const placement_variant_t *b, const nfp_shape_t *target,
                      int32_t *first_shape, int32_t *second_shape)
{
    if (context == NULL || a == NULL || b == NULL || target == NULL ||
        context->piece_pairs == NULL || context->model == NULL)
        return 0;
    const instance_shape_list_t *am = &a->members, *bm = &b->members;
    int swapped = 0;
    const formula_terms_t *formula = formula_of(context, am->formula_id, bm->formula_id, &swapped);
    /* The pairs that pair_compute gives an empty relation have no pair shape. */
    if (formula == NULL || formula->count == 0 || (b->kind == NULL && bm->formula_id != 0))
        return 0;
    pairing_search_t s = {context, a, b, target, -1, -1, swapped};
    if (!term_search(&s, &formula->nodes[0], 0))
        return 0;
    *first_shape = s.first_shape;
    *second_shape = s.second_shape;
    return 1;
}
