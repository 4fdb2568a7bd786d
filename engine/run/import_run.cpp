/*
 * The preparation run of end_import. Every module is reset and rebuilt from the import in
 * dependency order: parameters, model, stencil set, formulas, group states, piece classes,
 * caches, manager, job set-up. The buffer tuning may ask for a second run with smaller concave
 * values; the first run then stops after the piece classes are numbered, since that is all the
 * tuning reads.
 */
#include "import_run.h"

#include "clib_system.h"
#include "engine_context.h"
#include "failure_note.h"
#include "geometry_core.h"
#include "group_states.h"
#include "job_setup.h"
#include "model_workers.h"
#include "pair_caches.h"
#include "piece_classes.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"
#include "timing_log.h"

#include <stdio.h>

/* Below this a concave value is not taken, however small the problem. */
#define TUNED_CONCAVE_MINIMUM 50

/* The three inputs as double pieces of the same scale: 1 for the smallest problem, 10 at the
 * limits of the tuning (20 stencils, 50 variants, mean shape count 150). */
static double shape_count_grade(int32_t m)
{
    const double md = (double)m;
    if (m <= 30)
        return md / 30.0 * 2.0 + 1.0;
    if (m <= 100)
        return (md - 31.0) / 69.0 * 5.0 + 3.0;
    return (md - 101.0) / 49.0 * 2.0 + 8.0;
}

int buffer_tuning_factor(int32_t stencils, int32_t variants, int32_t mean_shapes, double *g)
{
    if (stencils > 20 || variants > 50 || mean_shapes > 150)
        return 0;
    const double d = shape_count_grade(mean_shapes);
    const double s = ((double)stencils - 1.0) / 19.0 * 9.0 + 1.0;
    const double v = ((double)variants - 1.0) / 49.0 * 9.0 + 1.0;
    const double f = 11.0 - (d + s + v) / 3.0;
    double a;
    if (f <= 4.0)
        a = (f - 1.0) / 3.0 * 0.2 + 0.1;
    else if (f <= 7.5)
        a = (f - 4.0) / 3.5 * 0.4 + 0.3;
    else
        a = (f - 7.5) / 2.5 * 0.3 + 0.7;
    *g = 1.1 - a;
    return 1;
}

int buffer_tuning_apply(int32_t stencils, int32_t variants, int32_t mean_shapes, int32_t values[3],
                        double *g)
{
    double factor = 1.0;
    if (!buffer_tuning_factor(stencils, variants, mean_shapes, &factor))
        return 0;
    for (int k = 0; k < 3; k++) {
        const int32_t tuned = round_half_away(factor * (double)values[k]);
        values[k] = tuned > TUNED_CONCAVE_MINIMUM ? tuned : TUNED_CONCAVE_MINIMUM;
    }
    if (g != NULL)
        *g = factor;
    return 1;
}

/* The tuning of the import's concave values; 1 when they were tuned. The flag is spent either
 * way, so the second run keeps the values. */
static int buffer_tuning(import_state_t *state)
{
    if (state->buffer_tuning != 1)
        return 0;
    state->buffer_tuning = 0;
    const stencil_set_t *set = engine_context.stencil_set;
    const piece_classes_t *classes = engine_context.piece_classes;
    const int32_t stencils = set != NULL ? set->stencil_count : 0;
    const int32_t variants = classes != NULL ? classes->links.variants.primary_count : 0;
    const int32_t mean = classes != NULL ? piece_classes_mean_shape_count(classes) : 0;
    int32_t values[3];
    for (int level = 0; level < 3; level++)
        values[level] = state->overlap_values[IMPORT_CONCAVE(level)];
    if (!buffer_tuning_apply(stencils, variants, mean, values, NULL))
        return 0;
    for (int level = 0; level < 3; level++)
        state->overlap_values[IMPORT_CONCAVE(level)] = values[level];
    return 1;
}

/* Step 3: every module back to empty. The manager goes first: its contexts and parked workers
 * point into the modules freed after it. */
static void modules_reset(void)
{
    engine_context_t *ctx = &engine_context;
    /* A subset call refused under the last import says nothing of the new one. */
    ctx->subset_busy = 0;
    if (ctx->manager != NULL)
        manager_clear(ctx->manager, 1);
    if (ctx->pair_cache != NULL)
        pair_cache_clear(ctx->pair_cache);
    if (ctx->piece_pair_cache != NULL)
        piece_pair_cache_clear(ctx->piece_pair_cache);
    /* The stencil records name the old model's contours; both go before the model is rebuilt. */
    model_reset(ctx->model);
    if (ctx->stencil_set != NULL) {
        stencil_list_free(ctx->stencil_set);
        stencil_items_free(ctx->stencil_set);
    }
    if (ctx->piece_classes != NULL)
        piece_classes_reset(ctx->piece_classes, 1);
    if (ctx->formulas != NULL)
        formula_table_free(ctx->formulas);
    if (ctx->group_states != NULL) {
        group_states_free(ctx->group_states);
        section_lists_free(ctx->group_states);
    }
}

/* Step 7's continuation once the shape variants exist: IMPORT_RUN_* with a failure noted. */
static int32_t prepare_after_model(import_state_t *state)
{
    engine_context_t *ctx = &engine_context;
    if (ctx->group_states == NULL || ctx->piece_classes == NULL || ctx->stencil_set == NULL) {
        failure_note("a module of the nesting could not be made");
        return IMPORT_RUN_FAILED;
    }
    group_state_set_link(ctx->group_states, state, ctx->stencil_set);
    if (!group_state_set_build(ctx->group_states)) {
        failure_note("out of memory while building the group states");
        return IMPORT_RUN_FAILED;
    }
    if (piece_classes_prepare(ctx->piece_classes) != QRV_OK) {
        failure_note("the piece classes could not be numbered");
        return IMPORT_RUN_FAILED;
    }
    if (buffer_tuning(state))
        return IMPORT_RUN_TUNED;
    fabric_items_bounds(ctx->stencil_set);
    if (piece_classes_classify(ctx->piece_classes) != QRV_OK) {
        failure_note("the piece classes could not be set up");
        return IMPORT_RUN_FAILED;
    }
    fabric_items_bounds_relative(ctx->stencil_set);
    if (ctx->piece_pair_cache == NULL || !piece_pair_cache_prepare(ctx->piece_pair_cache) ||
        ctx->pair_cache == NULL || !pair_cache_prepare(ctx->pair_cache)) {
        failure_note("out of memory while preparing the pair caches");
        return IMPORT_RUN_FAILED;
    }
    if (ctx->manager == NULL || !manager_setup(ctx->manager)) {
        failure_note("out of memory while setting up the nesting threads");
        return IMPORT_RUN_FAILED;
    }
    if (ctx->job_setup == NULL) {
        failure_note("no job set-up: the engine could not make it");
        return IMPORT_RUN_FAILED;
    }
    job_setup_link(ctx->job_setup, ctx->manager, ctx->model, ctx->stencil_set, ctx->piece_classes,
                   ctx->group_states);
    if (!job_setup_prepare(ctx->job_setup)) {
        failure_note("the free-rotation ranges could not be set up");
        return IMPORT_RUN_FAILED;
    }
    return IMPORT_RUN_PREPARED;
}

/* The position of the first stencil one of whose orientation entries is built on the contour
 * record, and the geometric shape of that construction; -1 when none is. */
static int32_t stencil_of_contour(const stencil_set_t *set, int32_t contour, int32_t *shape_id)
{
    for (int32_t r = 0; r < set->stencil_count; r++) {
        const stencil_record_t *record = &set->stencils[r];
        for (int32_t i = 0; i < record->instance_count; i++)
            for (int32_t s = 0; s < record->instances[i].count; s++) {
                const instance_shape_t *shape = &record->instances[i].shapes[s];
                const instance_shape_state_t *state =
                    record->states != NULL && record->states[i] != NULL ? &record->states[i][s]
                                                                        : NULL;
                const int32_t regular = shape->entry_count;
                const int32_t all = regular + (state != NULL ? state->dynamic_count : 0);
                for (int32_t e = 0; e < all; e++) {
                    const orientation_entry_t *entry =
                        e < regular ? &shape->entries[e] : &state->dynamic[e - regular];
                    for (int32_t c = 0; c < entry->construction_count; c++)
                        if (entry->constructions[c].contour == contour) {
                            *shape_id = c < shape->construction_count
                                            ? shape->constructions[c].shape_id
                                            : -1;
                            return r;
                        }
                }
            }
    }
    return -1;
}

/* A piece whose outline, grown, offset and thinned, has more points than the decomposition's
 * 16-bit vertex lists can name leaves its shape variant without parts. The note then names its
 * stencil and geometric shape and what would bring it under, so that the caller can tell its user
 * which piece to change and how; null when no variant is that large (the preparation failed for
 * another reason). The text lives here because a note is kept by its pointer; end_import copies
 * it at once, on this thread. */
static const char *oversized_outline_note(const engine_context_t *ctx)
{
    static thread_local char note[320];
    const model_t *model = ctx->model;
    if (model == NULL || ctx->stencil_set == NULL)
        return NULL;
    for (int32_t v = 0; v < model->variant_count; v++) {
        const shape_variant_t *variant = &model->variants[v];
        if (variant->kind != 0 || variant->outline.count <= INDEX_LIST_MAX_POINTS)
            continue;
        int32_t shape = -1;
        const int32_t stencil = stencil_of_contour(ctx->stencil_set, variant->contour, &shape);
        if (stencil < 0)
            continue;
        snprintf(note, sizeof(note),
                 "the outline of stencil %d (geometric shape %d) has %d points once grown and "
                 "thinned, more than the %d a piece may have: fewer points on the outline would "
                 "bring it under, and so may a larger gap (offset), which smooths detail finer "
                 "than itself",
                 stencil, shape, variant->outline.count, INDEX_LIST_MAX_POINTS);
        return note;
    }
    return NULL;
}

/* The stencils, formulas, shape variants and the modules after them, with the preparation
 * threads running: IMPORT_RUN_* with a failure noted. */
static int32_t prepare_stencils_and_model(import_state_t *state)
{
    engine_context_t *ctx = &engine_context;
    const int32_t stencils =
        ctx->stencil_set != NULL ? stencil_set_prepare(ctx->stencil_set) : QRV_WRONG_STATE;
    if (stencils != QRV_OK) {
        failure_note(stencils == QRV_OUT_OF_MEMORY ? "out of memory while building the stencils"
                                                   : "the stencils could not be built");
        return IMPORT_RUN_FAILED;
    }
    if (ctx->formulas == NULL || !formula_table_build(ctx->formulas)) {
        failure_note("a formula text does not parse");
        return IMPORT_RUN_FAILED;
    }
    if (!model_prepare(ctx->model)) {
        const char *oversized = oversized_outline_note(ctx);
        failure_note(oversized != NULL ? oversized : "the shape variants could not be prepared");
        return IMPORT_RUN_FAILED;
    }
    return prepare_after_model(state);
}

/* Steps 4 to 8, between the heap switch and its restore. */
static int32_t prepare_modules(import_state_t *state)
{
    engine_context_t *ctx = &engine_context;
    model_t *model = ctx->model;
    model->import_state = state;
    modules_reset();
    if (ctx->params != NULL)
        params_prepare_run(ctx->params);
    if (model_build(model) != QRV_OK) {
        failure_note("out of memory while building the problem model");
        return IMPORT_RUN_FAILED;
    }
    /* The preparation threads live until the end of the run, whatever its outcome; the stencils
     * already build their entries' contours on them. */
    model_start_preparation(model);
    const int32_t answer = prepare_stencils_and_model(state);
    prep_threads_wait(model);
    return answer;
}

int32_t run_import(import_state_t *state)
{
    if (engine_context.model == NULL) {
        failure_note("no problem model: the engine could not make it");
        return IMPORT_RUN_FAILED;
    }
    /* The library log belongs to init_engine and deinit_engine; a preparation never writes it. */
    library_timing_refresh(0);
    clib_heap_state_t *heaps = clib_heap_states();
    clib_heap_record_crt(heaps);
    clib_heap_enable_lfh(heaps);
    const int32_t answer = prepare_modules(state);
    clib_heap_restore(heaps);
    return answer;
}
