#include "position_evaluator.h"

#include <math.h>
#include <algorithm>
#include <atomic>
#include <vector>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "edge_ring.h"
#include "edge_ring_overlap.h"
#include "model.h"
#include "overlap_candidates.h"
#include "polyline_table.h"
#include "run_state.h"
#include "shape_variants.h"
#include "stencil_builder.h"

/* ---- Set-up -------------------------------------------------------------------------------- */

int position_evaluator_init(evaluation_frame_t *frame, position_evaluator_t *evaluator,
                            manager_t *manager, clib_pool_thread_t *thread, int32_t d)
{
    memset(evaluator, 0, sizeof *evaluator);
    evaluator->task.thread = thread;
    evaluator->task.run = evaluator_worker_loop;
    evaluator->frame = frame;
    evaluator->manager = manager;
    evaluator->d = d;
    evaluator->d_plus_1 = d + 1;
    evaluator->minus_d_plus_1 = -(d + 1);
    evaluator->query.clearance = d + 1;
    evaluator->query.margin = -(d + 1);
    evaluator->probe_options.add_marked_vertices = 1;
    evaluator->probe_options.add_hole_extremes = 1;
    evaluator->probe_options.add_chain_starts = 1;
    if (!overlap_probe_init(&evaluator->probe, d, &evaluator->probe_options))
        goto failed;
    if (manager != NULL && manager->model != NULL) {
        if (!pair_context_init(&evaluator->pairs, manager))
            goto failed;
        /* The pair shapes a placement asks for are made here on demand; one of outlines that
         * span the coordinate range took seconds, which a stop or deinit_engine waited for. */
        pair_context_follow_run_stop(&evaluator->pairs, manager);
        evaluator->pairs_ready = 1;
    }
    evaluator->near_capacity = 1024;
    evaluator->near =
        (const placed_relation_t **)malloc((size_t)evaluator->near_capacity * sizeof(void *));
    evaluator->near_boxes =
        (near_box_t *)malloc((size_t)evaluator->near_capacity * sizeof(near_box_t));
    evaluator->near_places =
        (near_place_t *)malloc((size_t)evaluator->near_capacity * sizeof(near_place_t));
    evaluator->near_hit_ends =
        (int32_t *)malloc((size_t)evaluator->near_capacity * sizeof(int32_t));
    if (evaluator->near == NULL || evaluator->near_boxes == NULL ||
        evaluator->near_places == NULL || evaluator->near_hit_ends == NULL)
        goto failed;
    clib_int_array_reserve(16, 16, &evaluator->x_lines);
    clib_int_array_reserve(16, 16, &evaluator->y_lines);
    if (evaluator->x_lines.items == NULL || evaluator->y_lines.items == NULL)
        goto failed;
    thread_cpu_time_init(&evaluator->time);
    return 1;
failed:
    position_evaluator_free(evaluator);
    return 0;
}

void position_evaluator_free(position_evaluator_t *evaluator)
{
    overlap_probe_free(&evaluator->probe);
    relation_query_free(&evaluator->query);
    if (evaluator->pairs_ready)
        pair_context_release(&evaluator->pairs);
    edge_ring_free(&evaluator->shape.ring);
    for (int32_t i = 0; i < evaluator->extra_capacity; i++)
        edge_ring_free(&evaluator->extra_shapes[i].ring);
    free(evaluator->extra_shapes);
    overlap_memo_free(&evaluator->memo);
    free(evaluator->near);
    free(evaluator->near_boxes);
    free(evaluator->near_places);
    free(evaluator->near_hit_ends);
    free(evaluator->source_points);
    relation_clip_free(&evaluator->clip_fixed);
    clib_int_array_free(&evaluator->x_lines);
    clib_int_array_free(&evaluator->y_lines);
    free(evaluator->match_scratch.points);
    free(evaluator->class_sums);
    free(evaluator->class_counts);
    memset(evaluator, 0, sizeof *evaluator);
}

void position_evaluator_sync(position_evaluator_t *evaluator, int32_t duplicate_pairing,
                             int32_t bands)
{
    evaluator->pairs.duplicate_pairing = duplicate_pairing;
    evaluator->pairs.bands = bands;
}

/* Forgets every record of the piece's entries; their storage stays for the next ones. */
static void clip_notes_forget(eval_piece_t *piece)
{
    for (int32_t k = 0; k < piece->clip_note_columns * COLUMN_SLOTS; k++)
        piece->clip_notes[k].count = 0;
}

static void clip_notes_free(eval_piece_t *piece)
{
    for (int32_t k = 0; k < piece->clip_note_columns * COLUMN_SLOTS; k++) {
        relation_clip_list_t *list = &piece->clip_notes[k];
        for (int32_t i = 0; i < list->capacity; i++)
            relation_clip_free(&list->items[i]);
        free(list->items);
    }
    free(piece->clip_notes);
    piece->clip_notes = NULL;
    piece->clip_note_columns = 0;
}

/* The piece's records are for the clip from here on: those made for another are forgotten. */
static void clip_notes_for(eval_piece_t *piece, const hit_clip_t *clip)
{
    if (memcmp(&piece->notes_clip, clip, sizeof *clip) != 0)
        clip_notes_forget(piece);
    piece->notes_clip = *clip;
}

/* The record of item i of the grid's slot (column c, slot b) for the clip the records are for,
 * made when first asked for; null out of memory. */
static const relation_clip_t *clip_note(eval_piece_t *piece, int32_t c, int32_t b, int32_t i,
                                        const placed_relation_t *item, const hit_clip_t *clip)
{
    if (c >= piece->clip_note_columns) {
        const int32_t columns = piece->grid.capacity > c ? piece->grid.capacity : c + 1;
        relation_clip_list_t *lists = (relation_clip_list_t *)realloc(
            piece->clip_notes, (size_t)columns * COLUMN_SLOTS * sizeof *lists);
        if (lists == NULL)
            return NULL;
        memset(lists + (size_t)piece->clip_note_columns * COLUMN_SLOTS, 0,
               (size_t)(columns - piece->clip_note_columns) * COLUMN_SLOTS * sizeof *lists);
        piece->clip_notes = lists;
        piece->clip_note_columns = columns;
    }
    relation_clip_list_t *list = &piece->clip_notes[c * COLUMN_SLOTS + b];
    if (i >= list->capacity) {
        int32_t capacity = list->capacity > 0 ? list->capacity : 16;
        while (capacity <= i)
            capacity *= 2;
        relation_clip_t *items =
            (relation_clip_t *)realloc(list->items, (size_t)capacity * sizeof *items);
        if (items == NULL)
            return NULL;
        memset(items + list->capacity, 0, (size_t)(capacity - list->capacity) * sizeof *items);
        list->items = items;
        list->capacity = capacity;
    }
    while (list->count <= i)
        list->items[list->count++].usable = -1;
    relation_clip_t *record = &list->items[i];
    if (record->usable < 0 && !relation_clip_collect(record, item, clip))
        return NULL;
    return record;
}

void eval_piece_free(eval_piece_t *piece)
{
    clip_notes_free(piece);
    free(piece->dropped);
    free(piece->blocks);
    free(piece->groups);
    piece->dropped = NULL;
    piece->blocks = NULL;
    piece->groups = NULL;
    piece->batch_capacity = 0;
    piece->batched = 0;
    piece->dropped_count = 0;
    column_list_free(&piece->grid);
    free(piece->points.points);
    free(piece->constraints.items);
    free(piece->section_storage);
    piece->section_storage = NULL;
    piece->sections = NULL;
    piece->section_count = 0;
    memset(&piece->points, 0, sizeof piece->points);
    memset(&piece->constraints, 0, sizeof piece->constraints);
}

void score_grid_free(score_grid_t *grid)
{
    for (int32_t c = 0; c < grid->capacity; c++)
        for (int b = 0; b < EVAL_BANDS; b++) {
            free(grid->columns[c].bands[b].items);
            free(grid->columns[c].bands[b].blocks);
        }
    free(grid->columns);
    memset(grid, 0, sizeof *grid);
}

void score_grid_clear(score_grid_t *grid)
{
    for (int32_t c = 0; c < grid->count; c++) {
        for (int b = 0; b < EVAL_BANDS; b++)
            grid->columns[c].bands[b].count = 0;
        grid->columns[c].band_count = 0;
    }
    grid->count = 0;
}

/* ---- Cells and grids ----------------------------------------------------------------------- */

void grid_cell_of_point(int32_t x, eval_cell_t *out, const evaluation_frame_t *frame, int32_t y)
{
    const int32_t width = frame->cell_width > 0 ? frame->cell_width : 1;
    const int32_t height = frame->band_height > 0 ? frame->band_height : 1;
    out->column = x < 0 ? 0 : std::min(x / width, EVAL_GRID_COLUMN_LIMIT - 1);
    out->next_column = out->column + 1;
    if (y > frame->marker_width) {
        out->band = EVAL_BANDS - 1;
    } else {
        const int32_t band = y < 0 ? 0 : y / height;
        out->band = band < EVAL_BANDS - 1 ? band : EVAL_BANDS - 1;
    }
    out->next_band = out->band + 1;
}

/* A filed shape's ring at (x, y) taken into its block's box. */
static void score_block_box_take(score_block_t *block, int32_t x, int32_t y,
                                 const edge_ring_t *ring, int first)
{
    const int64_t min_x = (int64_t)x + ring->min_x, max_x = (int64_t)x + ring->max_x;
    const int64_t min_y = (int64_t)y + ring->min_y, max_y = (int64_t)y + ring->max_y;
    if (first) {
        block->min_x = min_x;
        block->max_x = max_x;
        block->min_y = min_y;
        block->max_y = max_y;
        block->ref_min_x = block->ref_max_x = x;
        block->ref_min_y = block->ref_max_y = y;
        return;
    }
    block->min_x = std::min(block->min_x, min_x);
    block->max_x = std::max(block->max_x, max_x);
    block->min_y = std::min(block->min_y, min_y);
    block->max_y = std::max(block->max_y, max_y);
    block->ref_min_x = std::min(block->ref_min_x, x);
    block->ref_max_x = std::max(block->ref_max_x, x);
    block->ref_min_y = std::min(block->ref_min_y, y);
    block->ref_max_y = std::max(block->ref_max_y, y);
}

/* Room for one more record at the end of a band's array: the capacity doubles from `first`.
 * 1, or 0 out of memory (the array unchanged). */
template <typename T> static int band_array_room(T **items, int32_t *capacity, int32_t used,
                                                 int32_t first)
{
    if (used < *capacity)
        return 1;
    const int32_t grown = *capacity > 0 ? *capacity * 2 : first;
    T *moved = (T *)realloc(*items, (size_t)grown * sizeof(T));
    if (moved == NULL)
        return 0;
    *items = moved;
    *capacity = grown;
    return 1;
}

int grid_add_shape(int32_t x, int32_t y, score_entry_t *out, evaluation_frame_t *frame,
                   const scoring_shape_t *shape, int32_t class_index)
{
    eval_cell_t cell;
    const int32_t right = geom_clamp_coord((int64_t)x + shape->max_x);
    const int32_t top = geom_clamp_coord((int64_t)y + shape->max_y);
    grid_cell_of_point(right, &cell, frame, top);
    score_grid_t *grid = &frame->grid;
    if (cell.column >= grid->capacity) {
        int32_t capacity = grid->capacity > 0 ? grid->capacity : 16;
        while (capacity <= cell.column)
            capacity *= 2;
        score_column_t *columns =
            (score_column_t *)realloc(grid->columns, (size_t)capacity * sizeof *columns);
        if (columns == NULL)
            return 0;
        memset(columns + grid->capacity, 0,
               (size_t)(capacity - grid->capacity) * sizeof *columns);
        grid->columns = columns;
        grid->capacity = capacity;
    }
    while (grid->count <= cell.column)
        grid->columns[grid->count++].band_count = 0;
    score_column_t *column = &grid->columns[cell.column];
    while (column->band_count <= cell.band)
        column->bands[column->band_count++].count = 0;
    score_band_t *band = &column->bands[cell.band];
    const int32_t block = band->count / EVAL_SCORE_BLOCK;
    if (!band_array_room(&band->items, &band->capacity, band->count, 8) ||
        !band_array_room(&band->blocks, &band->block_capacity, block, 4))
        return 0;
    score_block_box_take(&band->blocks[block], x, y, &shape->ring,
                         band->count % EVAL_SCORE_BLOCK == 0);
    const int32_t low = geom_clamp_coord((int64_t)y + shape->min_y);
    if (band->count == 0) {
        band->min_y = low;
        band->max_y = top;
    } else {
        band->min_y = low < band->min_y ? low : band->min_y;
        band->max_y = top > band->max_y ? top : band->max_y;
    }
    score_entry_t *entry = &band->items[band->count++];
    entry->shape = shape;
    entry->x = x;
    entry->y = y;
    entry->stamp = ++frame->stamp;
    entry->class_index = class_index;
    if (out != NULL)
        *out = *entry;
    return 1;
}

int piece_grid_add(column_list_t *grid, const eval_cell_t *cell, const placed_relation_t *entry)
{
    if (cell->column >= grid->capacity && !column_list_reserve(cell->column + 1, 16, grid))
        return 0;
    while (grid->count <= cell->column)
        grid->columns[grid->count++].slot_count = 0;
    column_t *column = &grid->columns[cell->column];
    while (column->slot_count <= cell->band)
        column->slots[column->slot_count++].count = 0;
    column_slot_t *slot = &column->slots[cell->band];
    if (slot->count == slot->capacity) {
        const int32_t capacity = slot->capacity > 0 ? slot->capacity * 2 : 4;
        placed_relation_t *items =
            (placed_relation_t *)realloc(slot->items, (size_t)capacity * sizeof *items);
        if (items == NULL)
            return 0;
        slot->items = items;
        slot->capacity = capacity;
        if (slot->extents != NULL) {
            slot_extent_t *extents =
                (slot_extent_t *)realloc(slot->extents, (size_t)capacity * sizeof *extents);
            if (extents == NULL) {
                free(slot->extents);
                slot->extents = NULL;
                return 0;
            }
            slot->extents = extents;
        }
    }
    if (slot->extents == NULL) {
        /* A new slot, or one copied from a slot filed without extents: made for its items. */
        slot_extent_t *extents =
            (slot_extent_t *)malloc((size_t)slot->capacity * sizeof *extents);
        if (extents == NULL)
            return 0;
        for (int32_t i = 0; i < slot->count; i++) {
            extents[i].width = placed_relation_width(&slot->items[i]);
            extents[i].height = placed_relation_height(&slot->items[i]);
        }
        slot->extents = extents;
    }
    const int32_t top = geom_clamp_coord((int64_t)entry->y + placed_relation_height(entry));
    if (slot->count == 0) {
        slot->min_y = entry->y;
        slot->max_y = top;
    } else {
        slot->min_y = entry->y < slot->min_y ? entry->y : slot->min_y;
        slot->max_y = top > slot->max_y ? top : slot->max_y;
    }
    slot->extents[slot->count].width = placed_relation_width(entry);
    slot->extents[slot->count].height = placed_relation_height(entry);
    slot->items[slot->count++] = *entry;
    return 1;
}

int32_t grid_right_end(const column_list_t *grid)
{
    if (grid->count == 0)
        return 0;
    const column_t *column = &grid->columns[grid->count - 1];
    int64_t right = 0;
    for (int32_t s = 0; s < column->slot_count; s++)
        for (int32_t i = 0; i < column->slots[s].count; i++) {
            const placed_relation_t *item = &column->slots[s].items[i];
            const int64_t end = (int64_t)item->x + placed_relation_width(item);
            right = end > right ? end : right;
        }
    return geom_clamp_coord(right);
}

/* ---- Questions about one position ------------------------------------------------------------ */

/* A computed single polygon: the only kind of relation an exempt entry may be skipped for. */
static int relation_is_single_polygon(const pair_relation_t *relation)
{
    return relation != NULL && relation->computed && relation->single && relation->shape != NULL;
}

/* 1 when a position lies in the piece's allowed ranges and right of the x limit: the cheap
 * part of position_in_ranges. */
static int point_in_bounds(const position_evaluator_t *evaluator, int32_t x, int32_t y)
{
    const eval_piece_t *piece = evaluator->piece;
    const evaluation_frame_t *frame = evaluator->frame;
    if (x < piece->lowest_x || y < piece->lowest_y || y > piece->highest_y)
        return 0;
    return !frame->limit_on || x >= frame->min_x;
}

/* 1 when a position lies in the piece's allowed ranges, right of the x limit and, for a
 * matching piece, on its patterns: the checks every free test starts with. */
static int position_in_ranges(const position_evaluator_t *evaluator, int32_t x, int32_t y)
{
    const eval_piece_t *piece = evaluator->piece;
    if (!point_in_bounds(evaluator, x, y))
        return 0;
    if (piece->matching &&
        (!pattern_place_check(&piece->state->x_patterns, evaluator->d_plus_1, x, y, x) ||
         !pattern_place_check(&piece->state->y_patterns, evaluator->d_plus_1, x, y, y)))
        return 0;
    return 1;
}

int evaluator_position_free(position_evaluator_t *evaluator, int32_t x, int32_t y,
                            const placed_relation_t *exempt)
{
    if (!position_in_ranges(evaluator, x, y))
        return 0;
    const eval_piece_t *piece = evaluator->piece;
    const evaluation_frame_t *frame = evaluator->frame;
    eval_cell_t cell;
    grid_cell_of_point(x, &cell, frame, y);
    const column_list_t *grid = &piece->grid;
    int exempt_left = exempt != NULL && relation_is_single_polygon(exempt->relation);
    for (int32_t c = cell.column; c < grid->count; c++) {
        const column_t *column = &grid->columns[c];
        for (int32_t s = cell.band; s < column->slot_count; s++) {
            const column_slot_t *slot = &column->slots[s];
            for (int32_t i = 0; i < slot->count; i++) {
                const placed_relation_t *entry = &slot->items[i];
                if (exempt_left && entry->relation == exempt->relation && entry->x == exempt->x &&
                    entry->y == exempt->y) {
                    exempt_left = 0;
                    continue;
                }
                const int64_t dx = (int64_t)x - entry->x, dy = (int64_t)y - entry->y;
                if (dx < INT32_MIN || dx > INT32_MAX || dy < INT32_MIN || dy > INT32_MAX)
                    continue; /* far beyond any relation's extent */
                if (!relation_position_test(&evaluator->query, entry->relation, (int32_t)dx,
                                            (int32_t)dy))
                    return 0;
            }
        }
    }
    return 1;
}

/* Boxes that only touch do not overlap. */
static int boxes_overlap(int64_t a_min_x, int64_t a_min_y, int64_t a_max_x, int64_t a_max_y,
                         int32_t b_min_x, int32_t b_min_y, int32_t b_max_x, int32_t b_max_y)
{
    return a_min_x < b_max_x && b_min_x < a_max_x && a_min_y < b_max_y && b_min_y < a_max_y;
}

/* 1 when a scoring shape moved to (x, y) and a fixed ring have overlapping boxes: only then is
 * a measure taken, so only then is its memo set worth fetching ahead. */
static int shape_boxes_overlap(const scoring_shape_t *shape, int32_t x, int32_t y,
                               const edge_ring_t *fixed)
{
    return boxes_overlap((int64_t)x + shape->min_x, (int64_t)y + shape->min_y,
                         (int64_t)x + shape->max_x, (int64_t)y + shape->max_y, fixed->min_x,
                         fixed->min_y, fixed->max_x, fixed->max_y);
}

/* scoring_overlap_measure, answered from the memo when it holds the measure (memo not null,
 * the shape's points exactly its source's moved, `serial` the frame's shape serial) and stored
 * there when it was taken. A memo answer leaves the ring where it was: the next move starts
 * from the shape's own (x, y), and a move from exact points to a place in range gives the same
 * points whatever place it starts from. */
static int64_t overlap_measure_memo(scoring_shape_t *shape, int32_t x, int32_t y,
                                    const edge_ring_t *fixed, const quick_ring_t *fixed_quick,
                                    overlap_memo_t *memo, uint64_t serial)
{
    if (shape->ring.count == 0 || fixed == NULL || fixed->count == 0)
        return 0;
    if (!shape_boxes_overlap(shape, x, y, fixed))
        return 0;
    const int keyed = memo != NULL && shape->source != NULL;
    int64_t measure;
    if (keyed && overlap_memo_find(memo, serial, shape->source, fixed, x, y, &measure))
        return measure;
    /* The source's edges listed at the offset give the measure of the ring moved there, and
     * the ring stays where it is, as for a memo answer. Where that walk declines, the moved
     * ring's would decline as well: only the long double walk is left to take. */
    int listed = -1;
    if (shape->source != NULL && shape->quick != NULL && shape->quick->ring == shape->source) {
        listed = edge_rings_overlap_quick_measure_at(shape->quick, x, y, fixed, fixed_quick, 20,
                                                     &measure);
        if (listed == 1) {
            if (keyed)
                overlap_memo_store(memo, serial, shape->source, fixed, x, y, measure);
            return measure;
        }
    }
    if (x != shape->x || y != shape->y) {
        /* Past the coordinate range the move clamps points, and they are no longer the
         * source's moved. */
        if (!((int64_t)x + shape->min_x >= INT32_MIN && (int64_t)x + shape->max_x <= INT32_MAX &&
              (int64_t)y + shape->min_y >= INT32_MIN && (int64_t)y + shape->max_y <= INT32_MAX))
            shape->source = NULL;
        /* A move across the whole coordinate range does not fit one 32-bit step: two halves.
         * The halves have one sign, so one step where it fits clamps to the same place. */
        const int64_t dx = (int64_t)x - shape->x, dy = (int64_t)y - shape->y;
        if (dx >= INT32_MIN && dx <= INT32_MAX && dy >= INT32_MIN && dy <= INT32_MAX) {
            edge_ring_translate(&shape->ring, (int32_t)dx, (int32_t)dy);
        } else {
            edge_ring_translate(&shape->ring, (int32_t)(dx / 2), (int32_t)(dy / 2));
            edge_ring_translate(&shape->ring, (int32_t)(dx - dx / 2), (int32_t)(dy - dy / 2));
        }
        shape->x = x;
        shape->y = y;
    }
    measure = listed == 0 ? edge_rings_overlap_amount(&shape->ring, fixed) >> 20
                          : edge_rings_overlap_measure(&shape->ring, fixed, 20);
    if (keyed && shape->source != NULL)
        overlap_memo_store(memo, serial, shape->source, fixed, x, y, measure);
    return measure;
}

int64_t scoring_overlap_measure(scoring_shape_t *shape, int32_t x, int32_t y,
                                const edge_ring_t *fixed)
{
    return overlap_measure_memo(shape, x, y, fixed, NULL, NULL, 0);
}

/* Grows the evaluator's class sums to the frame's class count. */
static int class_sums_reserve(position_evaluator_t *evaluator, int32_t count)
{
    if (count <= evaluator->class_capacity)
        return 1;
    double *sums = (double *)realloc(evaluator->class_sums, (size_t)count * sizeof *sums);
    if (sums == NULL)
        return 0;
    evaluator->class_sums = sums;
    int32_t *counts = (int32_t *)realloc(evaluator->class_counts, (size_t)count * sizeof *counts);
    if (counts == NULL)
        return 0;
    evaluator->class_counts = counts;
    for (int32_t i = evaluator->class_capacity; i < count; i++) {
        sums[i] = 0.0;
        counts[i] = 0;
    }
    evaluator->class_capacity = count;
    return 1;
}

/* Called for each filed shape that a moving shape meets, with the measure of their overlap
 * (never 0). */
typedef void (*grid_meet_t)(void *data, const score_entry_t *entry, int64_t measure);

/* A moving shape's overlap with the frame's zones and with every filed shape of the grid that
 * could meet it at (x, y), summed; the piece's own filing (a shape of `own`, at the same point)
 * skipped. Scoring and the contact measure share this walk so that both see the same
 * neighbours in the same order. */
int evaluation_score_blocks = 1;

/* 1 when the moving shape at (x, y) meets the box of no filed shape of the block: the walk's
 * measures there would all be 0 from the box test alone. Only where the offsets to the block's
 * reference points need no clamping, which the measure's box test applies to them. */
static int score_block_beyond(const score_block_t *block, const scoring_shape_t *shape,
                              int32_t x, int32_t y)
{
    if ((int64_t)x - block->ref_max_x < INT32_MIN || (int64_t)x - block->ref_min_x > INT32_MAX ||
        (int64_t)y - block->ref_max_y < INT32_MIN || (int64_t)y - block->ref_min_y > INT32_MAX)
        return 0;
    return (int64_t)x + shape->max_x < block->min_x || (int64_t)x + shape->min_x > block->max_x ||
           (int64_t)y + shape->max_y < block->min_y || (int64_t)y + shape->min_y > block->max_y;
}

/* The filed shapes of one grid walk whose boxes meet the moving shape's, gathered before any
 * of them is measured: their memo sets are then all fetched at once, and each find waits for
 * one memory access at most instead of one after the other. */
#define GRID_MEET_BATCH 16

typedef struct grid_meet_batch_t {
    int32_t count;
    struct {
        const score_entry_t *entry; /* NULL for a zone, which no meet is told of */
        const edge_ring_t *ring;
        const quick_ring_t *quick; /* the ring's edge list, or NULL */
        int32_t x, y; /* the moving shape's offset from the ring's reference point */
        int keyed;    /* 1 when the memo may answer for the ring */
    } items[GRID_MEET_BATCH];
} grid_meet_batch_t;

/* Measures the gathered shapes in the order they were met and empties the batch. */
static int64_t grid_meet_batch_flush(grid_meet_batch_t *batch, const evaluation_frame_t *frame,
                                     scoring_shape_t *shape, grid_meet_t meet, void *data,
                                     overlap_memo_t *memo)
{
    int64_t sum = 0;
    for (int32_t k = 0; k < batch->count; k++) {
        const score_entry_t *entry = batch->items[k].entry;
        const int64_t measure = overlap_measure_memo(
            shape, batch->items[k].x, batch->items[k].y, batch->items[k].ring,
            batch->items[k].quick, batch->items[k].keyed ? memo : NULL, frame->shape_serial);
        if (measure == 0)
            continue;
        sum += measure;
        if (meet != NULL && entry != NULL)
            meet(data, entry, measure);
    }
    batch->count = 0;
    return sum;
}

static int64_t grid_overlap_walk(const evaluation_frame_t *frame, scoring_shape_t *shape,
                                 int32_t x, int32_t y, const scoring_shape_t *own,
                                 int32_t own_count, grid_meet_t meet, void *data,
                                 overlap_memo_t *memo, int32_t max_stamp)
{
    int64_t sum = 0;
    grid_meet_batch_t batch;
    batch.count = 0;
    /* The zones are measured first, in the batch so that their memo sets are fetched with the
     * filed shapes'. The border zones are remade in place, so the memo answers for them only
     * under its watch; the candidates along a border repeat as much as any. A zone lies at the
     * marker's origin: the offset from its reference point is the position itself. */
    for (int32_t z = 0; z < frame->zone_count; z++) {
        const edge_ring_t *zone = frame->zones[z];
        if (zone == NULL || zone->count == 0 || !shape_boxes_overlap(shape, x, y, zone))
            continue;
        const int keyed = memo != NULL && shape->source != NULL &&
                          overlap_memo_watch_ring(memo, zone);
        if (keyed)
            overlap_memo_prefetch(memo, shape->source, zone, x, y);
        batch.items[batch.count].entry = NULL;
        batch.items[batch.count].ring = zone;
        batch.items[batch.count].quick = NULL;
        batch.items[batch.count].x = x;
        batch.items[batch.count].y = y;
        batch.items[batch.count].keyed = keyed;
        if (++batch.count == GRID_MEET_BATCH)
            sum += grid_meet_batch_flush(&batch, frame, shape, meet, data, memo);
    }
    eval_cell_t cell;
    grid_cell_of_point(geom_clamp_coord((int64_t)x + shape->min_x), &cell, frame,
                       geom_clamp_coord((int64_t)y + shape->min_y));
    const int64_t low = (int64_t)y + shape->min_y, high = (int64_t)y + shape->max_y;
    for (int32_t c = cell.column; c < frame->grid.count; c++) {
        const score_column_t *column = &frame->grid.columns[c];
        for (int32_t b = cell.band; b < column->band_count; b++) {
            const score_band_t *band = &column->bands[b];
            if (band->count == 0 || band->min_y > high || band->max_y < low)
                continue;
            for (int32_t i = 0; i < band->count; i++) {
                /* A band holds a whole grid column's copies: blocks out of the shape's reach
                 * are passed over whole. */
                if (i % EVAL_SCORE_BLOCK == 0 && evaluation_score_blocks &&
                    score_block_beyond(&band->blocks[i / EVAL_SCORE_BLOCK], shape, x, y)) {
                    i += EVAL_SCORE_BLOCK - 1;
                    continue;
                }
                const score_entry_t *entry = &band->items[i];
                if (own != NULL && entry->x == x && entry->y == y && entry->shape >= own &&
                    entry->shape < own + own_count)
                    continue;
                if (entry->stamp > max_stamp)
                    continue;
                /* Fixed rings stay relative to their reference point: the moving ring goes to
                 * the candidate's offset from the placed piece instead. A shape whose box the
                 * moving one does not meet measures 0 and is passed over here. */
                const int32_t rx = geom_clamp_coord((int64_t)x - entry->x);
                const int32_t ry = geom_clamp_coord((int64_t)y - entry->y);
                if (!shape_boxes_overlap(shape, rx, ry, &entry->shape->ring))
                    continue;
                if (memo != NULL)
                    overlap_memo_prefetch(memo, shape->source, &entry->shape->ring, rx, ry);
                batch.items[batch.count].entry = entry;
                batch.items[batch.count].ring = &entry->shape->ring;
                batch.items[batch.count].quick = entry->shape->quick;
                batch.items[batch.count].x = rx;
                batch.items[batch.count].y = ry;
                batch.items[batch.count].keyed = 1;
                if (++batch.count == GRID_MEET_BATCH)
                    sum += grid_meet_batch_flush(&batch, frame, shape, meet, data, memo);
            }
        }
    }
    return sum + grid_meet_batch_flush(&batch, frame, shape, meet, data, memo);
}

typedef struct class_tally_t {
    position_evaluator_t *evaluator;
    int32_t own_class;
} class_tally_t;

/* The overlap with other classes, summed per class; contacts with the piece's own class are
 * left out. */
static void class_tally_meet(void *data, const score_entry_t *entry, int64_t measure)
{
    const class_tally_t *tally = (const class_tally_t *)data;
    position_evaluator_t *evaluator = tally->evaluator;
    if (entry->class_index >= 0 && entry->class_index != tally->own_class &&
        entry->class_index < evaluator->frame->class_count) {
        evaluator->class_sums[entry->class_index] += (double)measure;
        evaluator->class_counts[entry->class_index]++;
    }
}

/* evaluator_score_candidate against the filed shapes of stamp up to max_stamp. */
static void score_candidate_upto(position_evaluator_t *evaluator, candidate_t *candidate,
                                 scoring_shape_t *shape, int32_t max_stamp)
{
    const evaluation_frame_t *frame = evaluator->frame;
    class_tally_t tally;
    tally.evaluator = evaluator;
    tally.own_class = evaluator->piece != NULL ? evaluator->piece->class_index : -1;
    const int stats = frame->class_stats && class_sums_reserve(evaluator, frame->class_count);
    const int64_t sum =
        candidate->score + grid_overlap_walk(frame, shape, candidate->x, candidate->y, NULL, 0,
                                             stats ? class_tally_meet : NULL, &tally,
                                             &evaluator->memo, max_stamp);
    candidate->score = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : (int32_t)sum;
}

void evaluator_score_candidate(position_evaluator_t *evaluator, candidate_t *candidate,
                               scoring_shape_t *shape)
{
    score_candidate_upto(evaluator, candidate, shape, INT32_MAX);
}

/* ---- Matching penalty ----------------------------------------------------------------------- */

/* The nearest line of the stripes to a probe: 1 with its index and squared distance. Periodic
 * stripes only; a pattern-line table answers through the table's own search once it is there. */
static int stripe_nearest_line(const stripe_source_t *stripes, point_t probe, int64_t *index,
                               int64_t *distance2, int32_t *line_y)
{
    if (!stripes->periodic || stripes->period <= 0)
        return 0;
    const int64_t period = stripes->period, start = stripes->start;
    /* The first line at or above 0. */
    int64_t first = start >= 0 ? -(start / period) : (-start + period - 1) / period;
    const int64_t last = stripes->end >= start ? (stripes->end - start) / period : first - 1;
    if (last < first)
        return 0;
    const double k_real = ((double)probe.y - (double)start) / (double)period;
    int64_t k = (int64_t)floor(k_real);
    if (k < first)
        k = first;
    if (k > last)
        k = last;
    int64_t best = k;
    int64_t best_d = INT64_MAX;
    for (int64_t j = k - 1; j <= k + 1; j++) {
        if (j < first || j > last)
            continue;
        const int64_t dy = start + j * period - probe.y;
        const int64_t d2 = dy * dy;
        if (d2 < best_d) {
            best_d = d2;
            best = j;
        }
    }
    *index = best;
    *distance2 = best_d;
    *line_y = geom_clamp_coord(start + best * period);
    return 1;
}

/* The nearest line of a pattern-line table: 1 with its row and squared distance. */
static int table_nearest_line(const stripe_source_t *stripes, point_t probe, int64_t *index,
                              int64_t *distance2)
{
    const polyline_table_t *table = stripes->table;
    if (table == NULL || table->row_count <= 0)
        return 0;
    int32_t row = -1;
    point_t nearest;
    int64_t d2 = 0;
    if (!polyline_table_nearest_point(table, probe, &row, &nearest, &d2) || row < 0)
        return 0;
    *index = row;
    *distance2 = d2;
    return 1;
}

int32_t matching_penalty_at(const stripe_source_t *stripes, point_t m1, point_t m2, point_t a,
                            point_t b)
{
    if (point_equal(m1, m2))
        return 0;
    int64_t index_a = 0, index_b = 0, d_a = 0, d_b = 0;
    int32_t y_a = 0, y_b = 0;
    const int periodic = stripes->periodic;
    const int found_a = periodic ? stripe_nearest_line(stripes, a, &index_a, &d_a, &y_a)
                                 : table_nearest_line(stripes, a, &index_a, &d_a);
    const int found_b = periodic ? stripe_nearest_line(stripes, b, &index_b, &d_b, &y_b)
                                 : table_nearest_line(stripes, b, &index_b, &d_b);
    if (!found_a && !found_b)
        return EVAL_NO_LINE_PENALTY;
    /* The nearer line wins; a tie goes to the smaller line index, then to the first probe. */
    const int first = !found_b || (found_a && (d_a < d_b || (d_a == d_b && index_a <= index_b)));
    point_t on_a, on_b;
    if (periodic) {
        const int32_t line_y = first ? y_a : y_b;
        on_a.x = a.x;
        on_a.y = line_y;
        on_b.x = b.x;
        on_b.y = line_y;
    } else {
        const int32_t row = (int32_t)(first ? index_a : index_b);
        int64_t ignored = 0;
        if (stripes->table->rows[row].count < 2)
            return EVAL_NO_LINE_PENALTY;
        polyline_nearest_point(a, row, stripes->table, &on_a, &ignored);
        polyline_nearest_point(b, row, stripes->table, &on_b, &ignored);
    }
    if (on_a.x >= on_b.x)
        return EVAL_NO_LINE_PENALTY;
    /* The angle between the two lines, wherever they cross: from the directions alone, so that
     * no rounded crossing point bends it. */
    const double ux = (double)on_b.x - on_a.x, uy = (double)on_b.y - on_a.y;
    const double vx = (double)m2.x - m1.x, vy = (double)m2.y - m1.y;
    const double radians = geom_atan2(fabs(ux * vy - uy * vx), fabs(ux * vx + uy * vy));
    return round_half_away(radians * 180.0 / GEOM_PI * 1000.0);
}

int32_t matching_penalty(position_evaluator_t *evaluator, int32_t x, int32_t y)
{
    const eval_piece_t *piece = evaluator->piece;
    const point_t m1 = {geom_clamp_coord((int64_t)x + piece->match_first.x),
                        geom_clamp_coord((int64_t)y + piece->match_first.y)};
    const point_t m2 = {geom_clamp_coord((int64_t)x + piece->match_second.x),
                        geom_clamp_coord((int64_t)y + piece->match_second.y)};
    const int32_t half = geom_clamp_coord((int64_t)y + piece->height / 2);
    const point_t a = {x, half}, b = {geom_clamp_coord((int64_t)x + piece->width), half};
    return matching_penalty_at(&evaluator->frame->stripes, m1, m2, a, b);
}

/* ---- Piece evaluation ------------------------------------------------------------------------- */

void placed_entry_of(const pair_relation_t *relation, const placement_variant_t *placed,
                     const placement_variant_t *moving, int32_t placed_x, int32_t placed_y,
                     placed_relation_t *out)
{
    /* The relation's box is kept in the moving member list's coordinates and ends at its far
     * corner less the reference offset; the frame runs back from there, so the moving piece's
     * reference point sees it start the list's extent (less that offset) before the placed
     * piece's reference point. */
    (void)placed;
    int64_t kx = 0, ky = 0;
    if (moving != NULL) {
        kx = (int64_t)moving->members.max_x - moving->members.min_x;
        ky = (int64_t)moving->members.max_y - moving->members.min_y;
    }
    out->relation = relation;
    out->x = geom_clamp_coord((int64_t)placed_x - (kx - relation->reference_dx));
    out->y = geom_clamp_coord((int64_t)placed_y - (ky - relation->reference_dy));
}

/* A copy of a ring into a moving scoring shape (its storage reused), at the reference point. */
static int scoring_shape_load(scoring_shape_t *shape, const edge_ring_t *ring,
                              const quick_ring_t *quick)
{
    shape->quick = quick;
    if (ring == NULL || ring->count <= 0) {
        shape->ring.count = 0;
        shape->source = NULL;
        return 1;
    }
    if (ring->count > shape->edge_capacity || shape->ring.edges == NULL) {
        edge_t *edges =
            (edge_t *)realloc(shape->ring.edges, (size_t)ring->count * sizeof(edge_t));
        if (edges == NULL)
            return 0;
        shape->ring.edges = edges;
        shape->edge_capacity = ring->count;
    }
    memcpy(shape->ring.edges, ring->edges, (size_t)ring->count * sizeof(edge_t));
    shape->ring.count = ring->count;
    shape->ring.min_x = ring->min_x;
    shape->ring.min_y = ring->min_y;
    shape->ring.max_x = ring->max_x;
    shape->ring.max_y = ring->max_y;
    edge_ring_rebase(&shape->ring, ring);
    shape->source = ring;
    shape->x = shape->y = 0;
    shape->min_x = ring->min_x;
    shape->min_y = ring->min_y;
    shape->max_x = ring->max_x;
    shape->max_y = ring->max_y;
    return 1;
}

int evaluator_load_shape(position_evaluator_t *evaluator)
{
    const eval_piece_t *piece = evaluator->piece;
    const int32_t extra = piece->shape_count > 1 ? piece->shape_count - 1 : 0;
    if (!scoring_shape_load(
            &evaluator->shape, piece->shape_count > 0 ? piece->shape_rings[0] : NULL,
            piece->shape_count > 0 && piece->shape_quicks != NULL ? piece->shape_quicks[0] : NULL))
        return 0;
    if (extra > evaluator->extra_capacity) {
        scoring_shape_t *shapes = (scoring_shape_t *)realloc(evaluator->extra_shapes,
                                                             (size_t)extra * sizeof *shapes);
        if (shapes == NULL)
            return 0;
        memset(shapes + evaluator->extra_capacity, 0,
               (size_t)(extra - evaluator->extra_capacity) * sizeof *shapes);
        evaluator->extra_shapes = shapes;
        evaluator->extra_capacity = extra;
    }
    for (int32_t i = 0; i < evaluator->extra_capacity; i++)
        if (!scoring_shape_load(
                &evaluator->extra_shapes[i], i < extra ? piece->shape_rings[i + 1] : NULL,
                i < extra && piece->shape_quicks != NULL ? piece->shape_quicks[i + 1] : NULL))
            return 0;
    return 1;
}

typedef struct contact_forward_t {
    contact_sink_t sink;
    void *data;
} contact_forward_t;

/* Hands each contact's class and measure to the caller's sink, the piece's own class
 * included. */
static void contact_sink_meet(void *data, const score_entry_t *entry, int64_t measure)
{
    const contact_forward_t *forward = (const contact_forward_t *)data;
    forward->sink(forward->data, entry->class_index, measure);
}

int evaluator_contact_measure(position_evaluator_t *evaluator, const placement_variant_t *variant,
                              int32_t x, int32_t y, contact_sink_t sink, void *data,
                              contact_measure_t *out)
{
    out->covered = out->reference = 0;
    int32_t count = 0;
    const scoring_shape_t *own =
        evaluation_frame_variant_shapes(evaluator->frame, variant, &count);
    if (own == NULL)
        return count == 0 && variant != NULL ? 1 : 0;
    contact_forward_t forward;
    forward.sink = sink;
    forward.data = data;
    int64_t grown = 0;
    for (int32_t k = 0; k < count; k++) {
        /* The evaluator's main moving shape is scratch here: the next piece reloads it. */
        if (!scoring_shape_load(&evaluator->shape, &own[k].ring, own[k].quick))
            return 0;
        grown += scoring_overlap_measure(&evaluator->shape, 0, 0, &own[k].ring);
        out->covered += grid_overlap_walk(evaluator->frame, &evaluator->shape, x, y, own, count,
                                          sink != NULL ? contact_sink_meet : NULL, &forward,
                                          &evaluator->memo, INT32_MAX);
    }
    out->reference = grown;
    return 1;
}

/* The piece's score at a candidate from nothing: its scoring shapes (loaded in the evaluator)
 * against the zones and the filed shapes of stamp up to max_stamp. */
static void candidate_score_upto(position_evaluator_t *evaluator, candidate_t *candidate,
                                 int32_t max_stamp)
{
    const eval_piece_t *piece = evaluator->piece;
    candidate->score = 0;
    score_candidate_upto(evaluator, candidate, &evaluator->shape, max_stamp);
    for (int32_t i = 0; i + 1 < piece->shape_count; i++)
        score_candidate_upto(evaluator, candidate, &evaluator->extra_shapes[i], max_stamp);
}

/* The filed shapes the piece's unscored candidates stand for. A grid cleared since they were
 * made (a new start learnt) leaves them standing for nothing that is still filed: they are
 * then scored against what is filed now. */
static int32_t piece_scored_upto(const evaluation_frame_t *frame, const eval_piece_t *piece)
{
    return piece->scored_epoch == frame->epoch ? piece->scored_stamp : INT32_MAX;
}

void evaluator_settle_scores(position_evaluator_t *evaluator)
{
    eval_piece_t *piece = evaluator->piece;
    if (!piece->may_defer)
        return;
    const int32_t upto = piece_scored_upto(evaluator->frame, piece);
    kind_state_t *state = piece->state;
    for (int32_t i = 0; i < state->candidate_count; i++)
        if (state->candidates[i].score == CANDIDATE_UNSCORED)
            candidate_score_upto(evaluator, &state->candidates[i], upto);
    piece->may_defer = 0;
}

static void deferred_score(candidate_scorer_t *head, kind_state_t *kind, candidate_t *candidate)
{
    deferred_scorer_t *scorer = (deferred_scorer_t *)head;
    position_evaluator_t *evaluator = scorer->evaluator;
    const evaluation_frame_t *frame = evaluator->frame;
    const int32_t number = kind->kind != NULL ? kind->kind->number : -1;
    eval_piece_t *piece =
        number >= 0 && number < frame->record_count ? frame->records[number] : NULL;
    /* A frame whose pieces were handed to it without records (a fixed set) names them in its
     * piece list. */
    for (int32_t i = 0; (piece == NULL || piece->state != kind) && i < frame->piece_count; i++)
        piece = frame->pieces[i];
    /* Unscored candidates come only from the kind's record in this frame. */
    if (piece == NULL || piece->state != kind) {
        candidate->score = 0;
        return;
    }
    eval_piece_t *held = evaluator->piece;
    evaluator->piece = piece;
    if (scorer->loaded != kind) {
        scorer->loaded = NULL;
        if (!evaluator_load_shape(evaluator)) {
            evaluator->piece = held;
            candidate->score = 0;
            return;
        }
        scorer->loaded = kind;
    }
    candidate_score_upto(evaluator, candidate, piece_scored_upto(frame, piece));
    evaluator->piece = held;
}

void deferred_scorer_init(deferred_scorer_t *scorer, position_evaluator_t *evaluator)
{
    scorer->head.score = deferred_score;
    scorer->evaluator = evaluator;
    scorer->loaded = NULL;
}

void deferred_scorer_forget(deferred_scorer_t *scorer)
{
    scorer->loaded = NULL;
}

/* ---- a grid fill's learning ---- */

int evaluation_grid_batching = 1;

#define EVAL_BATCH_BLOCK 64
#define EVAL_BATCH_GROUP 64

/* The candidates a grid fill's copies ruled out leave the list, the others keeping their
 * order: the list each copy would have left by closing it over its own. */
static void batch_close(eval_piece_t *piece)
{
    kind_state_t *state = piece->state;
    if (piece->dropped_count > 0 && state != NULL) {
        const int32_t covered =
            piece->batched < state->candidate_count ? piece->batched : state->candidate_count;
        int32_t kept = 0;
        for (int32_t i = 0; i < state->candidate_count; i++)
            if (i >= covered || !piece->dropped[i])
                state->candidates[kept++] = state->candidates[i];
        state->candidate_count = kept;
    }
    piece->batched = 0;
    piece->dropped_count = 0;
}

/* Every candidate of the kind goes: an update that could not test them against the placed
 * piece (a relation not made, out of memory) must not leave one that may lie across it. */
static void drop_untested_candidates(const evaluation_frame_t *frame, eval_piece_t *piece)
{
    batch_close(piece);
    piece->state->candidate_count = 0;
    piece->failed_epoch = frame->epoch + 1;
}

static void box_take(candidate_box_t *box, const candidate_t *c, int first)
{
    if (first) {
        box->min_x = box->max_x = c->x;
        box->min_y = box->max_y = c->y;
        return;
    }
    box->min_x = c->x < box->min_x ? c->x : box->min_x;
    box->max_x = c->x > box->max_x ? c->x : box->max_x;
    box->min_y = c->y < box->min_y ? c->y : box->min_y;
    box->max_y = c->y > box->max_y ? c->y : box->max_y;
}

/* Flags and boxes for the candidates made since the last copy. 0 when the list was closed by
 * other means meanwhile or out of memory: the caller then closes it and takes the copy alone. */
static int batch_cover(eval_piece_t *piece)
{
    const kind_state_t *state = piece->state;
    const int32_t n = state->candidate_count;
    if (n < piece->batched)
        return 0;
    if (n > piece->batch_capacity) {
        const int32_t span = EVAL_BATCH_BLOCK * EVAL_BATCH_GROUP;
        int64_t wanted = (int64_t)piece->batch_capacity * 2;
        if (wanted < n)
            wanted = n;
        wanted = (wanted + span - 1) / span * span;
        if (wanted > INT32_MAX)
            return 0;
        uint8_t *dropped = (uint8_t *)realloc(piece->dropped, (size_t)wanted);
        if (dropped == NULL)
            return 0;
        piece->dropped = dropped;
        candidate_box_t *blocks = (candidate_box_t *)realloc(
            piece->blocks, (size_t)(wanted / EVAL_BATCH_BLOCK) * sizeof *blocks);
        if (blocks == NULL)
            return 0;
        piece->blocks = blocks;
        candidate_box_t *groups =
            (candidate_box_t *)realloc(piece->groups, (size_t)(wanted / span) * sizeof *groups);
        if (groups == NULL)
            return 0;
        piece->groups = groups;
        piece->batch_capacity = (int32_t)wanted;
    }
    for (int32_t i = piece->batched; i < n; i++) {
        const candidate_t *c = &state->candidates[i];
        piece->dropped[i] = 0;
        box_take(&piece->blocks[i / EVAL_BATCH_BLOCK], c, i % EVAL_BATCH_BLOCK == 0);
        box_take(&piece->groups[i / (EVAL_BATCH_BLOCK * EVAL_BATCH_GROUP)], c,
                 i % (EVAL_BATCH_BLOCK * EVAL_BATCH_GROUP) == 0);
    }
    piece->batched = n;
    return 1;
}

void evaluation_frame_batch_begin(evaluation_frame_t *frame)
{
    frame->grid_batch = evaluation_grid_batching != 0;
}

void evaluation_frame_batch_end(evaluation_frame_t *frame)
{
    frame->grid_batch = 0;
    for (int32_t i = 0; frame->records != NULL && i < frame->record_count; i++)
        if (frame->records[i] != NULL)
            batch_close(frame->records[i]);
}

/* From here on the piece's unscored candidates stand for the filed shapes up to `stamp`: those
 * that stood for anything else are scored now, with what they stood for. */
static void scores_hold_to(position_evaluator_t *evaluator, int32_t stamp)
{
    eval_piece_t *piece = evaluator->piece;
    const evaluation_frame_t *frame = evaluator->frame;
    if (piece->may_defer && (piece->scored_epoch != frame->epoch || piece->scored_stamp != stamp)) {
        /* the settling scores what the list holds: not the candidates ruled out */
        batch_close(piece);
        evaluator_settle_scores(evaluator);
    }
    piece->scored_stamp = stamp;
    piece->scored_epoch = frame->epoch;
}

/* The piece's score and penalty at a fresh candidate; the score is left to the choice's scorer
 * when the frame defers scores (the class sums need every score at once). */
static void candidate_score_fresh(position_evaluator_t *evaluator, candidate_t *candidate)
{
    eval_piece_t *piece = evaluator->piece;
    const evaluation_frame_t *frame = evaluator->frame;
    if (frame->defer_scores && !frame->class_stats) {
        candidate->score = CANDIDATE_UNSCORED;
        piece->may_defer = 1;
    } else {
        candidate_score_upto(evaluator, candidate, INT32_MAX);
    }
    candidate->threshold = point_equal(piece->match_first, piece->match_second)
                               ? 0
                               : matching_penalty(evaluator, candidate->x, candidate->y);
}

static int candidates_append(kind_state_t *state, int32_t x, int32_t y)
{
    if (state->candidate_count >= state->candidate_capacity) {
        const int32_t wanted =
            state->candidate_capacity > 4 ? state->candidate_capacity * 2 : 8;
        if (!candidate_arrays_reserve(wanted, state))
            return 0;
    }
    candidate_t *c = &state->candidates[state->candidate_count++];
    c->x = x;
    c->y = y;
    c->score = 0;
    c->threshold = 0;
    return 1;
}

/* Points in x, then y order. Equal points differ at most in their source entry, which only
 * orders the free test's questions, so any sort leaves the same positions in the same order:
 * the inlined comparison of std::sort, not qsort's call per comparison, as the candidate points
 * of every placement pass through here. A function object, as a function pointer handed to
 * std::sort was still called for each comparison. */
namespace
{
struct point_before_xy {
    bool operator()(const source_point_t &p, const source_point_t &q) const
    {
        return p.x != q.x ? p.x < q.x : p.y < q.y;
    }
};
} // namespace

static int points_push(point_array_t *points, int32_t x, int32_t y)
{
    if (points->count == points->capacity) {
        const int32_t capacity = points->capacity > 0 ? points->capacity * 2 : 32;
        point_t *items = (point_t *)realloc(points->points, (size_t)capacity * sizeof *items);
        if (items == NULL)
            return 0;
        points->points = items;
        points->capacity = capacity;
    }
    points->points[points->count].x = x;
    points->points[points->count].y = y;
    points->count++;
    return 1;
}

/* A push counted against the cap of one update's pattern positions: 1 pushed, 2 the cap is
 * reached and nothing is pushed (the caller stops and says so once), 0 out of memory. */
static int points_push_capped(point_array_t *points, int32_t x, int32_t y, int64_t *made,
                              int32_t cap)
{
    if (++*made > cap)
        return 2;
    return points_push(points, x, y);
}

/* A pattern-line position counted against the cap: as points_push_capped, and a reached cap
 * is said on stderr. */
static int line_position_push(point_array_t *points, int32_t x, int32_t y, int64_t *made,
                              int32_t cap)
{
    const int pushed = points_push_capped(points, x, y, made, cap);
    if (pushed == 2)
        fprintf(stderr, "qrv: the line positions of a piece stop at %d\n", cap);
    return pushed;
}

/* 1 when the point lies in near entry i's box. One branch for the four sides: which side a
 * point misses by is anyone's guess, and a branch per side was mispredicted often enough to
 * cost a few percent of the free test. */
static inline int near_box_holds(const position_evaluator_t *evaluator, int32_t i, int32_t x,
                                 int32_t y)
{
    const near_box_t *box = &evaluator->near_boxes[i];
    return !((x < box->min_x) | (y < box->min_y) | (x > box->max_x) | (y > box->max_y));
}

/* 1 when near entry i's relation lets the point be, the box aside. */
static int near_relation_allows(position_evaluator_t *evaluator, int32_t i, int32_t x, int32_t y)
{
    const placed_relation_t *entry = evaluator->near[i];
    return relation_position_test(&evaluator->query, entry->relation,
                                  (int32_t)((int64_t)x - entry->x),
                                  (int32_t)((int64_t)y - entry->y));
}

/* 1 when near entry i lets the contact point be: outside its box or not forbidden there. */
static int near_entry_allows(position_evaluator_t *evaluator, int32_t i, int32_t x, int32_t y)
{
    if (!near_box_holds(evaluator, i, x, y))
        return 1; /* outside the relation's box: no collision there */
    return near_relation_allows(evaluator, i, x, y);
}

/* 1 when a contact point passes the ranges, the x limit and every near entry. The answer is
 * the conjunction of the entries' answers, so their order is free: the entry that turned the
 * last point down is asked first (*first_refusal; -1 for none), as the points come in x order
 * and a neighbour that covers one point tends to cover the next; the entry whose crossing the
 * point is (source, -1 for none) is asked last, as the point lies on its outline: of the
 * points turned down, a quarter of the tests went to that entry, which lets them be. */
static int contact_point_free(position_evaluator_t *evaluator, int32_t x, int32_t y,
                              int32_t source, int32_t *first_refusal)
{
    if (!position_in_ranges(evaluator, x, y))
        return 0;
    const eval_piece_t *piece = evaluator->piece;
    const int32_t hint = *first_refusal;
    if (hint >= 0 && hint < evaluator->near_count && hint != source &&
        !near_entry_allows(evaluator, hint, x, y))
        return 0;
    for (int32_t i = 0; i < evaluator->near_count; i++) {
        /* the skipped two are asked only of the points in their boxes */
        if (!near_box_holds(evaluator, i, x, y) || i == hint || i == source)
            continue;
        if (!near_relation_allows(evaluator, i, x, y)) {
            *first_refusal = i;
            return 0;
        }
    }
    if (source >= 0 && source < evaluator->near_count &&
        !near_entry_allows(evaluator, source, x, y)) {
        *first_refusal = source;
        return 0;
    }
    for (int32_t i = 0; i < piece->constraints.count; i++) {
        const placed_relation_t *entry = &piece->constraints.items[i];
        if (!relation_position_test(&evaluator->query, entry->relation,
                                    geom_clamp_coord((int64_t)x - entry->x),
                                    geom_clamp_coord((int64_t)y - entry->y)))
            return 0;
    }
    return 1;
}

/* 1 once the update is to make no more positions: the run it belongs to is stopping. A
 * step-and-repeat grid whose items overlap gives each placement thousands of neighbours, and one
 * update against them took seconds, all of them after the stop. The answer stays 1 for the rest
 * of the run (its stop is not taken back), so every later part of a given-up update sees it. */
static int evaluator_stopping(const position_evaluator_t *evaluator)
{
    return manager_run_stopping(evaluator->manager);
}

/* 1 when two source points lie at the same position: one compare of both coordinates. */
static inline int same_position(const source_point_t *p, const source_point_t *q)
{
    uint64_t a, b;
    memcpy(&a, p, sizeof a);
    memcpy(&b, q, sizeof b);
    return a == b;
}

/* Room for n source points; 1, or 0 out of memory. */
static int source_points_reserve(position_evaluator_t *evaluator, int32_t n)
{
    if (n <= evaluator->source_capacity)
        return 1;
    int32_t capacity = evaluator->source_capacity > 0 ? evaluator->source_capacity : 64;
    while (capacity < n)
        capacity = capacity > INT32_MAX / 2 ? n : capacity * 2;
    source_point_t *items = (source_point_t *)realloc(evaluator->source_points,
                                                      (size_t)capacity * sizeof *items);
    if (items == NULL)
        return 0;
    evaluator->source_points = items;
    evaluator->source_capacity = capacity;
    return 1;
}

/* Appends the points in the piece's bounds among n given ones (points or crossings) to the
 * source points, each with the near entry `near` (-1: none); the new count. Points outside the
 * piece's ranges fail every free test: dropped before the sort, which costs the rest nothing.
 * Against pieces across the whole range most contact points lie there, and sorting them took
 * half the update. */
template <typename point_like_t>
static int32_t source_points_add(position_evaluator_t *evaluator, int32_t kept,
                                 const point_like_t *points, int32_t n, int32_t near)
{
    source_point_t *sorted = evaluator->source_points;
    for (int32_t i = 0; i < n; i++) {
        const int32_t x = points[i].x, y = points[i].y;
        if (!point_in_bounds(evaluator, x, y))
            continue;
        sorted[kept].x = x;
        sorted[kept].y = y;
        sorted[kept].near = near;
        kept++;
    }
    return kept;
}

/* The first `count` source points, sorted and without repeats, that pass the free test against
 * the near entries become scored candidates. 1, or 0 out of memory. */
static int source_points_to_candidates(position_evaluator_t *evaluator, int32_t count)
{
    eval_piece_t *piece = evaluator->piece;
    source_point_t *sorted = evaluator->source_points;
    if (count > 1)
        std::sort(sorted, sorted + count, point_before_xy());
    /* A fresh score counts every shape filed now. */
    scores_hold_to(evaluator, evaluator->frame->stamp);
    int32_t first_refusal = -1;
    for (int32_t i = 0; i < count; i++) {
        if ((i & 255) == 255 && evaluator_stopping(evaluator))
            break;
        const source_point_t p = sorted[i];
        if (i > 0 && same_position(&p, &sorted[i - 1]))
            continue;
        if (!contact_point_free(evaluator, p.x, p.y, p.near, &first_refusal))
            continue;
        if (!candidates_append(piece->state, p.x, p.y))
            return 0;
        candidate_score_fresh(evaluator,
                              &piece->state->candidates[piece->state->candidate_count - 1]);
    }
    return 1;
}

/* 1 when the update makes no candidates now: a given-up update may have left out entries its
 * points must pass, and a kind whose positions no choice is ever offered keeps none (a piece
 * wider than the coordinate range beside a column of thousands of copies made a million of
 * them, every one tested against each later copy). */
static int candidates_refused(const position_evaluator_t *evaluator)
{
    return evaluator_stopping(evaluator) || evaluator->piece->never_offered;
}

static int near_collect(position_evaluator_t *evaluator, const placed_relation_t *skip,
                        int64_t x0, int64_t y0, int64_t x1, int64_t y1);

/* The piece's collected points, sorted and without repeats, that pass the free test become
 * scored candidates; the list is emptied. Contact points pass against the entries they touch,
 * enumerated ones (whole_grid) against every entry of the piece's grid that can refuse one of
 * them: those whose boxes meet the points' box. Outside its box an entry refuses no position,
 * and the thousands of pattern positions of a fine pattern fabric, each tested against the
 * whole grid, took minutes of a draft. 1, or 0 out of memory. */
static int points_to_candidates(position_evaluator_t *evaluator, int whole_grid)
{
    point_array_t *points = &evaluator->piece->points;
    const int32_t n = points->count;
    points->count = 0;
    if (candidates_refused(evaluator))
        return 1;
    if (!source_points_reserve(evaluator, n))
        return 0;
    const int32_t kept = source_points_add(evaluator, 0, points->points, n, -1);
    if (whole_grid && kept > 0) {
        const source_point_t *items = evaluator->source_points;
        int32_t x0 = items[0].x, y0 = items[0].y, x1 = x0, y1 = y0;
        for (int32_t i = 1; i < kept; i++) {
            x0 = items[i].x < x0 ? items[i].x : x0;
            x1 = items[i].x > x1 ? items[i].x : x1;
            y0 = items[i].y < y0 ? items[i].y : y0;
            y1 = items[i].y > y1 ? items[i].y : y1;
        }
        const int collected = near_collect(evaluator, NULL, x0, y0, x1, y1);
        if (collected <= 0)
            return collected == 0 ? 0 : 1; /* a stopping run keeps none of them */
    }
    return source_points_to_candidates(evaluator, kept);
}

/* Remembers an entry whose relation a contact point must pass, filed at `place`; width and
 * height are its relation's. */
static int near_push(position_evaluator_t *evaluator, const placed_relation_t *entry,
                     int32_t width, int32_t height, near_place_t place)
{
    if (evaluator->near_count == evaluator->near_capacity) {
        const int32_t capacity = evaluator->near_capacity > 0 ? evaluator->near_capacity * 2 : 64;
        const placed_relation_t **items = (const placed_relation_t **)realloc(
            (void *)evaluator->near, (size_t)capacity * sizeof(void *));
        if (items == NULL)
            return 0;
        evaluator->near = items;
        near_box_t *boxes = (near_box_t *)realloc(evaluator->near_boxes,
                                                  (size_t)capacity * sizeof(near_box_t));
        if (boxes == NULL)
            return 0;
        evaluator->near_boxes = boxes;
        near_place_t *places = (near_place_t *)realloc(evaluator->near_places,
                                                       (size_t)capacity * sizeof(near_place_t));
        if (places == NULL)
            return 0;
        evaluator->near_places = places;
        int32_t *ends = (int32_t *)realloc(evaluator->near_hit_ends,
                                           (size_t)capacity * sizeof(int32_t));
        if (ends == NULL)
            return 0;
        evaluator->near_hit_ends = ends;
        evaluator->near_capacity = capacity;
    }
    evaluator->near_places[evaluator->near_count] = place;
    near_box_t *box = &evaluator->near_boxes[evaluator->near_count];
    box->min_x = entry->x;
    box->min_y = entry->y;
    box->max_x = (int64_t)entry->x + width;
    box->max_y = (int64_t)entry->y + height;
    evaluator->near[evaluator->near_count++] = entry;
    return 1;
}

/* Files in the near list every entry of the piece's grid whose box meets the closed box
 * [x0, x1] x [y0, y1], in grid order; entries at skip's place with skip's relation (skip not
 * null) are left out. 1; 0 out of memory; -1 when the run is stopping (the list is then short
 * of entries). Every such entry is filed at or right of the column of the box's left end, as an
 * entry is filed at its far corner. */
static int near_collect(position_evaluator_t *evaluator, const placed_relation_t *skip,
                        int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    evaluator->near_count = 0;
    eval_cell_t cell;
    grid_cell_of_point(geom_clamp_coord(x0), &cell, evaluator->frame, geom_clamp_coord(y0));
    const column_list_t *grid = &evaluator->piece->grid;
    /* The stop is read every 64 entries: most are passed over after a few loads, and reading
     * it at each one took a fifth of a large grid's fill. */
    uint32_t visited = 0;
    for (int32_t c = cell.column; c < grid->count; c++) {
        const column_t *column = &grid->columns[c];
        for (int32_t b = 0; b < column->slot_count; b++) {
            const column_slot_t *slot = &column->slots[b];
            if (slot->count == 0 || slot->max_y < y0 || slot->min_y > y1)
                continue;
            const slot_extent_t *extents = slot->extents;
            for (int32_t i = 0; i < slot->count; i++) {
                const placed_relation_t *other = &slot->items[i];
                if ((++visited & 63) == 0 && evaluator_stopping(evaluator))
                    return -1;
                if (skip != NULL && other->relation == skip->relation && other->x == skip->x &&
                    other->y == skip->y)
                    continue;
                const int64_t ox = other->x, oy = other->y;
                if (ox > x1 || oy > y1)
                    continue;
                const int32_t width =
                    extents != NULL ? extents[i].width : placed_relation_width(other);
                const int32_t height =
                    extents != NULL ? extents[i].height : placed_relation_height(other);
                if (ox + width < x0 || oy + height < y0)
                    continue;
                const near_place_t place = {c, b, i};
                if (!near_push(evaluator, other, width, height, place))
                    return 0;
            }
        }
    }
    return 1;
}

/* Sets the probe to the one part of a single relation placed at the entry. */
static void probe_set_single(overlap_probe_t *probe, const placed_relation_t *entry)
{
    probe->shape = entry->relation->shape;
    probe->bands = entry->relation->bands;
    probe->x = entry->x;
    probe->y = entry->y;
}

static void probe_window_of(overlap_probe_t *probe, const placed_relation_t *fixed, int32_t a,
                            int32_t b, int32_t c)
{
    if (fixed->relation->single) {
        probe_set_single(probe, fixed);
        relation_probe_window_part(probe, a, b, c);
    } else {
        relation_probe_window(probe, a, b, c);
    }
}

static void probe_line_of(overlap_probe_t *probe, const placed_relation_t *fixed, int32_t a,
                          int vertical)
{
    if (fixed->relation->single) {
        probe_set_single(probe, fixed);
        relation_probe_line_part(probe, a, vertical);
    } else {
        relation_probe_line(probe, a, vertical);
    }
}

static void probe_points_of(overlap_probe_t *probe, const placed_relation_t *fixed)
{
    if (!fixed->relation->single) {
        relation_probe_points(probe);
        return;
    }
    probe_set_single(probe, fixed);
    const probe_options_t *o = probe->options;
    if (o == NULL || probe->shape == NULL)
        return;
    if (o->add_hole_extremes && probe->shape->hole_count > 0)
        probe_add_hole_extremes(probe);
    if (o->add_marked_vertices && probe->shape->marked_count > 0)
        probe_add_marked_vertices(probe);
    if (o->add_chain_starts)
        probe_add_chain_starts(probe);
}

/* The contact points of the piece with one fixed entry: with the other entries that can meet
 * it, the allowed-range lines, the section lines and the x limit lines; then the free ones
 * become scored candidates. 1, or 0 out of memory. */
static int contact_partner_usable(const placed_relation_t *fixed)
{
    return fixed->relation != NULL && !pair_relation_is_empty(fixed->relation) &&
           !(fixed->relation->single && fixed->relation->shape == NULL);
}

/* From this many neighbours on, a neighbour's probe is first asked whether it can keep a
 * crossing inside the clip: below it the question costs about what the probes do. */
#define CLIP_PRETEST_NEAR 16

/* The pre-test plays pairs of the two records' edges, the probe sweeps the parts' edges in x
 * order: once the pairs outnumber the contours' points by this factor the probe costs less.
 * Relations wholly inside the piece's bounds (a clip over the whole marker) brought hundreds of
 * edges each, and a draft laying a grid spent half a minute on their pairs. */
#define CLIP_PRETEST_PAIRS_PER_POINT 4

/* 1 when the relation is one outline without holes or bands: its free test is the outline's
 * point classification alone. */
static int relation_plain_outline(const pair_relation_t *relation)
{
    return relation != NULL && relation->single && relation->shape != NULL &&
           relation->bands == NULL && relation->shape->hole_count == 0 &&
           relation->shape->outline.point_count > 0;
}

/* 1 when near entry m forbids every position of the closed box [x0, x1] x [y0, y1], which lies
 * in its near box: its relation is a plain outline, the box lies within the outline's limits,
 * no edge of the outline comes within the clearance (and a unit) of the box, and the box's
 * centre lies inside. The box is then cut by no edge and kept out of every edge's near reach,
 * so each of its points is classified inside as the centre is, and the free test refuses it. */
static int near_entry_forbids_box(position_evaluator_t *evaluator, int32_t m, int64_t x0,
                                  int64_t y0, int64_t x1, int64_t y1)
{
    const placed_relation_t *entry = evaluator->near[m];
    if (!relation_plain_outline(entry->relation))
        return 0;
    const chain_set_t *outline = &entry->relation->shape->outline;
    const int64_t c = evaluator->query.clearance;
    const int64_t a0 = x0 - entry->x, b0 = y0 - entry->y;
    const int64_t a1 = x1 - entry->x, b1 = y1 - entry->y;
    if (a0 < c || b0 < c || a1 > outline->limit_x || b1 > outline->limit_y)
        return 0;
    /* Within the shape's inner box no edge comes near and the centre lies inside. */
    if (inner_box_holds(entry->relation->shape, (int32_t)c, a0, b0, a1, b1))
        return 1;
    if (!chain_set_box_clear(outline, geom_clamp_coord(a0 - c - 1), geom_clamp_coord(b0 - c - 1),
                             geom_clamp_coord(a1 + c + 1), geom_clamp_coord(b1 + c + 1)))
        return 0;
    return !relation_position_test(&evaluator->query, entry->relation, (int32_t)((a0 + a1) / 2),
                                   (int32_t)((b0 + b1) / 2));
}

/* 1 when the box lies in near entry m's box. */
static inline int near_box_holds_box(const near_box_t *box, int64_t x0, int64_t y0, int64_t x1,
                                     int64_t y1)
{
    return !((x0 < box->min_x) | (y0 < box->min_y) | (x1 > box->max_x) | (y1 > box->max_y));
}

/* The first of near entries from..count - 1 whose box holds the box; count for none. A scan
 * of its own, with no call in it: most entries' boxes miss, and the loop that also asked the
 * entries kept its bounds on the stack. */
static inline int32_t near_box_holding(const near_box_t *boxes, int32_t from, int32_t count,
                                       int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
    int32_t m = from;
    while (m < count && !near_box_holds_box(&boxes[m], x0, y0, x1, y1))
        m++;
    return m;
}

/* 1 when every crossing the probe of near entry n with the fixed entry, a plain outline away
 * from the ends of the coordinate range, could keep is refused by another near entry, whose
 * index is left in *cover (asked first, as neighbouring probes tend to lie under the same
 * entry). Both relations being plain outlines, their crossings lie in both outlines' boxes,
 * give or take the unit of a truncation, and inside the probe's clip: one box that another
 * entry forbids whole holds them all. Two thirds of a crowded marker's probes kept only refused
 * crossings, and a third lay under one neighbour this way. */
static int near_probe_covered(position_evaluator_t *evaluator, const placed_relation_t *fixed,
                              int32_t n, int32_t *cover)
{
    if (!relation_plain_outline(evaluator->near[n]->relation))
        return 0;
    const near_box_t *boxes = evaluator->near_boxes;
    const int64_t lo = (int64_t)INT32_MIN + 4, hi = (int64_t)INT32_MAX - 4;
    if (boxes[n].min_x < lo || boxes[n].min_y < lo || boxes[n].max_x > hi || boxes[n].max_y > hi)
        return 0;
    int64_t x0 = (fixed->x > boxes[n].min_x ? fixed->x : boxes[n].min_x) - 2;
    int64_t y0 = (fixed->y > boxes[n].min_y ? fixed->y : boxes[n].min_y) - 2;
    int64_t x1 =
        (evaluator->fixed_far_x < boxes[n].max_x ? evaluator->fixed_far_x : boxes[n].max_x) + 2;
    int64_t y1 =
        (evaluator->fixed_far_y < boxes[n].max_y ? evaluator->fixed_far_y : boxes[n].max_y) + 2;
    const hit_clip_t *clip = evaluator->probe.clip;
    if (clip != NULL) {
        x0 = x0 > clip->min_x ? x0 : clip->min_x;
        y0 = y0 > clip->min_y ? y0 : clip->min_y;
        x1 = x1 < clip->max_x ? x1 : clip->max_x;
        y1 = y1 < clip->max_y ? y1 : clip->max_y;
    }
    if (x0 > x1 || y0 > y1)
        return 0; /* the probe's own clip test passes over it */
    const int32_t hint = *cover;
    if (hint >= 0 && hint != n && near_box_holds_box(&boxes[hint], x0, y0, x1, y1) &&
        near_entry_forbids_box(evaluator, hint, x0, y0, x1, y1))
        return 1;
    const int32_t count = evaluator->near_count;
    for (int32_t m = near_box_holding(boxes, 0, count, x0, y0, x1, y1); m < count;
         m = near_box_holding(boxes, m + 1, count, x0, y0, x1, y1)) {
        if (m == n || m == hint)
            continue;
        if (near_entry_forbids_box(evaluator, m, x0, y0, x1, y1)) {
            *cover = m;
            return 1;
        }
    }
    return 0;
}

/* The contact search of evaluator_contact_points, its crossings left in the probe's list:
 * those of near entry n are the items from near_hit_ends[n - 1] (0 for the first) to
 * near_hit_ends[n], then come those of the fixed entry's own lines and points. With
 * skip_covered, for a caller that tests every crossing against the near entries, a neighbour
 * whose crossings another near entry would all refuse is not probed (near_probe_covered). A
 * stopping run leaves the list empty. 1, or 0 out of memory. */
static int contact_search(position_evaluator_t *evaluator, const placed_relation_t *fixed,
                          int skip_covered)
{
    eval_piece_t *piece = evaluator->piece;
    const evaluation_frame_t *frame = evaluator->frame;
    if (!contact_partner_usable(fixed))
        return 1;
    overlap_probe_t *probe = &evaluator->probe;
    probe->placed = fixed;
    probe->crossings->count = 0;
    probe->out_of_memory = 0;
    evaluator->fixed = fixed;
    const int64_t min_x = fixed->x, min_y = fixed->y;
    evaluator->fixed_far_x = min_x + placed_relation_width(fixed);
    evaluator->fixed_far_y = min_y + placed_relation_height(fixed);
    /* 0 not collected yet, 1 collected, -1 of no use */
    int fixed_clip = probe->clip != NULL && !frame->probe_every_neighbour ? 0 : -1;
    /* the fixed entry's box away from the ends of the coordinate range, where crossings would
     * be clamped */
    skip_covered = skip_covered && !frame->probe_every_neighbour &&
                   relation_plain_outline(fixed->relation) && min_x > (int64_t)INT32_MIN + 4 &&
                   min_y > (int64_t)INT32_MIN + 4 &&
                   evaluator->fixed_far_x < (int64_t)INT32_MAX - 4 &&
                   evaluator->fixed_far_y < (int64_t)INT32_MAX - 4;
    int32_t cover = -1;
    const int collected = near_collect(evaluator, fixed, min_x, min_y, evaluator->fixed_far_x,
                                       evaluator->fixed_far_y);
    if (collected < 0) {
        /* the points so far are untested: a caller that converts them drops them */
        probe->crossings->count = 0;
        return 1;
    }
    if (collected == 0)
        return 0;
    /* The neighbours are probed once all are known, in the order they were met: each probe
     * reaches through the neighbour's relation and shape to its chains, all of them cold, and
     * the next neighbours' records are fetched while the current one is swept. */
    const placed_relation_t *const *near = evaluator->near;
    const int32_t near_count = evaluator->near_count;
    for (int32_t n = 0; n < near_count; n++) {
        /* Three steps ahead the relation, two the shape it names, one the shape's chains. */
        if (n + 3 < near_count)
            __builtin_prefetch(near[n + 3]->relation);
        if (n + 2 < near_count) {
            const pair_relation_t *later = near[n + 2]->relation;
            if (later != NULL && later->single)
                __builtin_prefetch(later->shape);
        }
        if (n + 1 < near_count) {
            const pair_relation_t *next = near[n + 1]->relation;
            if (next != NULL && next->single && next->shape != NULL) {
                __builtin_prefetch(next->shape->outline.chains);
                __builtin_prefetch(next->shape->outline.points);
            }
        }
        if ((n & 63) == 63 && evaluator_stopping(evaluator)) {
            probe->crossings->count = 0; /* as above */
            return 1;
        }
        const placed_relation_t *other = near[n];
        evaluator->near_hit_ends[n] = probe->crossings->count; /* for one passed over */
        if (fixed_clip >= 0 && n + 1 > CLIP_PRETEST_NEAR) {
            if (fixed_clip == 0) {
                fixed_clip = relation_clip_collect(&evaluator->clip_fixed, fixed, probe->clip) &&
                                     evaluator->clip_fixed.usable
                                 ? 1
                                 : -1;
                clip_notes_for(piece, probe->clip);
            }
            const near_place_t *at = &evaluator->near_places[n];
            const relation_clip_t *note =
                fixed_clip == 1 ? clip_note(piece, at->column, at->slot, at->item, other,
                                            probe->clip)
                                : NULL;
            const int64_t pairs =
                note != NULL ? relation_clip_pairs(&evaluator->clip_fixed, note) : 0;
            if (note != NULL &&
                pairs <= CLIP_PRETEST_PAIRS_PER_POINT *
                             (evaluator->clip_fixed.part_points + note->part_points)) {
                evaluator->clip_pairs += pairs;
                if (!relation_clip_possible(&evaluator->clip_fixed, note, probe->clip))
                    continue;
            }
        }
        if (skip_covered && near_count > 1 && near_probe_covered(evaluator, fixed, n, &cover))
            continue;
        evaluator->relation_probes++;
        relation_probe_relation(probe, other);
        evaluator->near_hit_ends[n] = probe->crossings->count;
    }
    if (!fixed->relation->single)
        relation_probe_inside_parts(probe);
    probe_window_of(probe, fixed, piece->lowest_y, piece->lowest_x, piece->highest_y);
    for (int32_t i = 0; i < piece->section_count; i++)
        if (piece->sections[i] >= piece->lowest_y && piece->sections[i] <= piece->highest_y)
            probe_line_of(probe, fixed, piece->sections[i], 0);
    if (frame->limit_on)
        for (int k = 0; k < 2; k++) {
            if (k == 1 && frame->limit_x[1] == frame->limit_x[0])
                break;
            if (frame->limit_x[k] >= piece->lowest_x)
                probe_line_of(probe, fixed, frame->limit_x[k], 1);
        }
    probe_points_of(probe, fixed);
    return 1;
}

int evaluator_contact_points(position_evaluator_t *evaluator, const placed_relation_t *fixed)
{
    chain_hit_list_t *hits = evaluator->probe.crossings;
    hits->count = 0;
    if (!contact_search(evaluator, fixed, 0))
        return 0;
    for (int32_t i = 0; i < hits->count; i++)
        if (!points_push(&evaluator->piece->points, hits->items[i].x, hits->items[i].y))
            return 0;
    hits->count = 0;
    return 1;
}

/* The placed entry's contact points become candidates. Only points inside the piece's bounds
 * can (points_to_candidates drops the rest first), so the probe keeps no other: an entry whose
 * relation spans the coordinate range met every earlier copy of a step-and-repeat grid, made
 * tens of thousands of crossings with them far outside the bounds and tested each against its
 * own parts, and a grid of a thousand copies took minutes to learn. */
static int collect_contacts(position_evaluator_t *evaluator, const placed_relation_t *fixed)
{
    if (!contact_partner_usable(fixed) || evaluator->piece->never_offered)
        return 1;
    const eval_piece_t *piece = evaluator->piece;
    const evaluation_frame_t *frame = evaluator->frame;
    hit_clip_t bounds;
    bounds.min_x = frame->limit_on && frame->min_x > piece->lowest_x ? frame->min_x
                                                                     : piece->lowest_x;
    bounds.min_y = piece->lowest_y;
    bounds.max_x = INT32_MAX;
    bounds.max_y = piece->highest_y;
    overlap_probe_t *probe = &evaluator->probe;
    chain_hit_list_t *hits = probe->crossings;
    hits->count = 0;
    probe->clip = &bounds;
    const int made = contact_search(evaluator, fixed, 1);
    probe->clip = NULL;
    if (!made)
        return 0;
    /* The points collected before, then each near entry's crossings with that entry as their
     * source, then the fixed entry's own. */
    point_array_t *points = &evaluator->piece->points;
    const int32_t n = points->count;
    points->count = 0;
    if (candidates_refused(evaluator)) {
        hits->count = 0;
        return 1;
    }
    if (!source_points_reserve(evaluator, n + hits->count)) {
        hits->count = 0;
        return 0;
    }
    int32_t kept = source_points_add(evaluator, 0, points->points, n, -1);
    int32_t from = 0;
    for (int32_t e = 0; e < evaluator->near_count; e++) {
        const int32_t to = evaluator->near_hit_ends[e];
        if (to < from || to > hits->count) /* not probed: a search cut short */
            break;
        kept = source_points_add(evaluator, kept, hits->items + from, to - from, e);
        from = to;
    }
    kept = source_points_add(evaluator, kept, hits->items + from, hits->count - from, -1);
    hits->count = 0;
    return source_points_to_candidates(evaluator, kept);
}

/* Appends the (x, y) pairs of the boundary lines as points. */
/* The active entry of a pattern list: its first repeating entry. */
static const placed_pattern_t *active_pattern(const placed_pattern_list_t *list)
{
    for (int32_t i = 0; i < list->count; i++) {
        const placed_pattern_t *entry = &list->items[i];
        if (entry->periodic && entry->ref != NULL && entry->ref->repeat > 0)
            return entry;
    }
    return NULL;
}

/* The first position of a repeating pattern at or above `from`. */
static int64_t pattern_first_at(const placed_pattern_t *entry, int64_t from)
{
    const int64_t base = (int64_t)entry->index + entry->ref->phase;
    const int64_t period = entry->ref->repeat;
    int64_t k = (from - base) / period;
    if (base + k * period < from)
        k++;
    while (k > 0 && base + (k - 1) * period >= from)
        k--;
    return base + k * period;
}

/* Appends the positions of a repeating pattern in [low, high] to the list, at most `cap`; 0
 * out of memory. A cap reached is logged. */
static int pattern_positions(const placed_pattern_t *entry, int64_t low, int64_t high,
                             clib_int_array_t *out, int32_t cap)
{
    const int64_t first = pattern_first_at(entry, low);
    if (first > high)
        return 1;
    /* The list takes them all at once: grown by 16 at a time, the tens of thousands of a fine
     * pattern across a wide marker were copied over and over, for seconds per piece. */
    const int64_t repeat = entry->ref->repeat;
    const int64_t n = (high - first) / repeat + 1;
    const int32_t take = n > cap ? cap : (int32_t)n;
    clib_int_array_reserve(out->count + take, 16, out);
    if (out->items == NULL || out->capacity < out->count + take)
        return 0;
    for (int32_t k = 0; k < take; k++)
        out->items[out->count++] = (int32_t)(first + k * repeat);
    if (n > cap)
        fprintf(stderr, "qrv: the pattern positions of a piece stop at %d\n", cap);
    return 1;
}

int32_t evaluation_pattern_cap(int32_t cap, int32_t matching_kinds)
{
    if (cap <= 0)
        cap = EVAL_PATTERN_POINT_CAP;
    if (matching_kinds <= 1)
        return cap;
    int32_t share = EVAL_PATTERN_POINT_BUDGET / matching_kinds;
    if (share < EVAL_PATTERN_POINT_FLOOR)
        share = EVAL_PATTERN_POINT_FLOOR;
    return share < cap ? share : cap;
}

static int32_t pattern_cap(const position_evaluator_t *evaluator)
{
    return evaluation_pattern_cap(evaluator->frame->pattern_point_cap,
                                  evaluator->frame->matching_kinds);
}

/* Where a line record crosses a horizontal (vertical = 0) or vertical line at `at`, in
 * placement coordinates (the record's lines are relative to its item's corner): each crossing
 * of a segment with the line, and the segment's end points on it, are pushed. 1, or 0 out of
 * memory. */
static int record_line_crossings(const placed_pattern_t *entry, int64_t at, int vertical,
                                 point_array_t *points, int32_t cap, int64_t *made)
{
    const int64_t base = vertical ? entry->offset.x : entry->offset.y;
    const int64_t a = at - base;
    for (int32_t k = 0; k < entry->line_count; k++) {
        const pattern_line_t *line = &entry->lines[k];
        for (int32_t i = 0; i + 1 < line->count; i++) {
            const point_t p = line->points[i], q = line->points[i + 1];
            const int64_t pa = vertical ? p.x : p.y, qa = vertical ? q.x : q.y;
            const int64_t pb = vertical ? p.y : p.x, qb = vertical ? q.y : q.x;
            if ((a < pa && a < qa) || (a > pa && a > qa))
                continue;
            int64_t b;
            if (pa == qa) {
                /* a segment along the line: its first end stands for it */
                b = pb;
            } else {
                const double t = (double)(a - pa) / (double)(qa - pa);
                b = (int64_t)llround((double)pb + t * (double)(qb - pb));
            }
            const int64_t other = b + (vertical ? entry->offset.y : entry->offset.x);
            if (other < INT32_MIN || other > INT32_MAX)
                continue;
            const int32_t x = vertical ? (int32_t)at : (int32_t)other;
            const int32_t y = vertical ? (int32_t)other : (int32_t)at;
            const int pushed = line_position_push(points, x, y, made, cap);
            if (pushed != 1)
                return pushed == 2; /* 2: the cap, go on with what there is */
        }
    }
    return 1;
}

/* The points of a record's lines that lie in the piece's allowed ranges, in placement
 * coordinates: a line that starts right of the lowest allowed x (or above the lowest y) meets
 * no boundary line there, and its start is where the piece first fits on it. 1, or 0 out of
 * memory. */
static int record_points_in_ranges(const eval_piece_t *piece, const placed_pattern_t *entry,
                                   point_array_t *points, int32_t cap, int64_t *made)
{
    for (int32_t k = 0; k < entry->line_count; k++) {
        const pattern_line_t *line = &entry->lines[k];
        for (int32_t i = 0; i < line->count; i++) {
            const int64_t x = (int64_t)line->points[i].x + entry->offset.x;
            const int64_t y = (int64_t)line->points[i].y + entry->offset.y;
            if (x < piece->lowest_x || x > INT32_MAX || y < piece->lowest_y || y > piece->highest_y)
                continue;
            const int pushed = line_position_push(points, (int32_t)x, (int32_t)y, made, cap);
            if (pushed != 1)
                return pushed == 2; /* 2: the cap, go on with what there is */
        }
    }
    return 1;
}

static point_t record_point(const placed_pattern_t *entry, const pattern_line_t *line, int32_t k)
{
    return {geom_clamp_coord((int64_t)line->points[k].x + entry->offset.x),
            geom_clamp_coord((int64_t)line->points[k].y + entry->offset.y)};
}

/* Where the lines of an x record cross those of a y record, inside the allowed ranges: with
 * lines drawn in both directions only their crossings lie on both. 1, or 0 out of memory. */
static int record_grid_points(const eval_piece_t *piece, const placed_pattern_t *xe,
                              const placed_pattern_t *ye, point_array_t *points, int32_t cap,
                              int64_t *made)
{
    for (int32_t a = 0; a < xe->line_count; a++) {
        const pattern_line_t *la = &xe->lines[a];
        for (int32_t b = 0; b < ye->line_count; b++) {
            const pattern_line_t *lb = &ye->lines[b];
            for (int32_t i = 0; i + 1 < la->count; i++)
                for (int32_t j = 0; j + 1 < lb->count; j++) {
                    point_t hits[4];
                    const int32_t n = overlap_segment_crossings(
                        record_point(xe, la, i), record_point(xe, la, i + 1),
                        record_point(ye, lb, j), record_point(ye, lb, j + 1), hits);
                    for (int32_t h = 0; h < n; h++) {
                        if (hits[h].x < piece->lowest_x || hits[h].y < piece->lowest_y ||
                            hits[h].y > piece->highest_y)
                            continue;
                        const int pushed =
                            line_position_push(points, hits[h].x, hits[h].y, made, cap);
                        if (pushed != 1)
                            return pushed == 2; /* 2: the cap, go on with what there is */
                    }
                }
        }
    }
    return 1;
}

/* The points of a piece's line records on its boundary lines: x records (lines across the
 * marker) crossed with the y lines of the boundary, y records (lines along it) with the x lines
 * (the lowest allowed x, or the first position of a repeating x pattern from it, where the
 * piece can stand), the crossings of x records with y records, and the records' own points
 * inside the allowed ranges. The free test keeps those on every record. */
static int record_boundary_points(position_evaluator_t *evaluator, const clib_int_array_t *xs,
                                  const clib_int_array_t *ys)
{
    eval_piece_t *piece = evaluator->piece;
    const int32_t cap = pattern_cap(evaluator);
    int64_t made = 0;
    const placed_pattern_list_t *x_list = &piece->state->x_patterns;
    const placed_pattern_list_t *y_list = &piece->state->y_patterns;
    for (int32_t i = 0; i < x_list->count; i++)
        for (int32_t j = 0; j < y_list->count; j++) {
            const placed_pattern_t *xe = &x_list->items[i], *ye = &y_list->items[j];
            if (!xe->periodic && xe->lines != NULL && !ye->periodic && ye->lines != NULL &&
                !record_grid_points(piece, xe, ye, &piece->points, cap, &made))
                return 0;
        }
    for (int direction = 1; direction >= 0; direction--) {
        const placed_pattern_list_t *list = direction ? x_list : y_list;
        for (int32_t i = 0; i < list->count; i++) {
            const placed_pattern_t *entry = &list->items[i];
            if (!entry->periodic && entry->lines != NULL &&
                !record_points_in_ranges(piece, entry, &piece->points, cap, &made))
                return 0;
        }
    }
    for (int32_t i = 0; i < x_list->count; i++) {
        const placed_pattern_t *entry = &x_list->items[i];
        if (entry->periodic || entry->lines == NULL)
            continue;
        for (int32_t j = 0; j < ys->count; j++)
            if (!record_line_crossings(entry, ys->items[j], 0, &piece->points, cap, &made))
                return 0;
    }
    for (int32_t i = 0; i < y_list->count; i++) {
        const placed_pattern_t *entry = &y_list->items[i];
        if (entry->periodic || entry->lines == NULL)
            continue;
        for (int32_t j = 0; j < xs->count; j++)
            if (!record_line_crossings(entry, xs->items[j], 1, &piece->points, cap, &made))
                return 0;
    }
    return 1;
}

/* Appends the (x, y) pairs of the boundary lines as points: the lowest x (or, for a matching
 * piece, the first x pattern position from it) against the lowest and highest y and the
 * section lines (or every y pattern position between them). */
static int boundary_points(position_evaluator_t *evaluator)
{
    eval_piece_t *piece = evaluator->piece;
    clib_int_array_t *xs = &evaluator->x_lines, *ys = &evaluator->y_lines;
    xs->count = 0;
    ys->count = 0;
    const int32_t cap = pattern_cap(evaluator);
    const placed_pattern_t *x_active =
        piece->matching ? active_pattern(&piece->state->x_patterns) : NULL;
    const placed_pattern_t *y_active =
        piece->matching ? active_pattern(&piece->state->y_patterns) : NULL;
    clib_int_array_reserve(2 + piece->section_count, 16, xs);
    clib_int_array_reserve(2 + piece->section_count, 16, ys);
    if (xs->items == NULL || ys->items == NULL)
        return 0;
    if (x_active != NULL) {
        const int64_t x = pattern_first_at(x_active, piece->lowest_x);
        if (x > INT32_MAX)
            return 1;
        xs->items[xs->count++] = (int32_t)x;
    } else {
        xs->items[xs->count++] = piece->lowest_x;
    }
    if (y_active != NULL) {
        if (!pattern_positions(y_active, piece->lowest_y, piece->highest_y, ys, cap))
            return 0;
    } else {
        ys->items[ys->count++] = piece->lowest_y;
        if (piece->highest_y != piece->lowest_y)
            ys->items[ys->count++] = piece->highest_y;
        for (int32_t i = 0; i < piece->section_count; i++) {
            const int32_t y = piece->sections[i];
            if (y < piece->lowest_y || y > piece->highest_y)
                continue;
            int32_t k = 0;
            while (k < ys->count && ys->items[k] < y)
                k++;
            if (k < ys->count && ys->items[k] == y)
                continue;
            clib_int_array_insert(ys, y, k);
        }
    }
    int64_t made = 0;
    for (int32_t i = 0; i < xs->count; i++)
        for (int32_t j = 0; j < ys->count; j++) {
            const int pushed =
                points_push_capped(&piece->points, xs->items[i], ys->items[j], &made, cap);
            if (pushed == 2) {
                fprintf(stderr, "qrv: the boundary positions of a piece stop at %d\n", cap);
                return 1;
            }
            if (!pushed)
                return 0;
        }
    return piece->matching ? record_boundary_points(evaluator, xs, ys) : 1;
}

/* A matching piece's line records crossed with a fixed entry: the record segments that run
 * across the marker (x records) or along it (y records) are probed against the entry's
 * relation, and the crossings that lie on a segment are kept. Slanted segments give no contact
 * points of their own; their crossings with the boundary lines stand for them. */
static int record_contacts(position_evaluator_t *evaluator, const placed_relation_t *fixed)
{
    eval_piece_t *piece = evaluator->piece;
    overlap_probe_t *probe = &evaluator->probe;
    const int64_t x0 = fixed->x, y0 = fixed->y;
    const int64_t x1 = x0 + placed_relation_width(fixed), y1 = y0 + placed_relation_height(fixed);
    for (int direction = 1; direction >= 0; direction--) {
        const placed_pattern_list_t *list =
            direction ? &piece->state->x_patterns : &piece->state->y_patterns;
        for (int32_t i = 0; i < list->count; i++) {
            const placed_pattern_t *entry = &list->items[i];
            if (entry->periodic || entry->lines == NULL)
                continue;
            for (int32_t k = 0; k < entry->line_count; k++) {
                /* a stopping run's points are dropped by the conversion */
                if (evaluator_stopping(evaluator))
                    return points_to_candidates(evaluator, 1);
                const pattern_line_t *line = &entry->lines[k];
                for (int32_t s = 0; s + 1 < line->count; s++) {
                    const point_t p = line->points[s], q = line->points[s + 1];
                    /* x records meet the entry on vertical segments, y records on horizontal */
                    if (direction ? p.x != q.x : p.y != q.y)
                        continue;
                    const int64_t at = direction ? (int64_t)p.x + entry->offset.x
                                                 : (int64_t)p.y + entry->offset.y;
                    const int64_t low = direction ? (int64_t)std::min(p.y, q.y) + entry->offset.y
                                                  : (int64_t)std::min(p.x, q.x) + entry->offset.x;
                    const int64_t high = direction
                                             ? (int64_t)std::max(p.y, q.y) + entry->offset.y
                                             : (int64_t)std::max(p.x, q.x) + entry->offset.x;
                    if (direction ? (at < x0 || at > x1) : (at < y0 || at > y1))
                        continue;
                    probe->placed = fixed;
                    probe->crossings->count = 0;
                    probe_line_of(probe, fixed, (int32_t)at, direction);
                    for (int32_t h = 0; h < probe->crossings->count; h++) {
                        const chain_hit_t c = probe->crossings->items[h];
                        const int64_t along = direction ? c.y : c.x;
                        if (along < low || along > high)
                            continue;
                        if (!points_push(&piece->points, c.x, c.y))
                            return 0;
                    }
                    probe->crossings->count = 0;
                }
            }
        }
    }
    return points_to_candidates(evaluator, 1);
}

/* 1 when the piece's pattern lists hold entries its candidates were not made for. */
static int patterns_grown(const kind_state_t *state)
{
    return state->x_patterns.count != state->x_mark || state->y_patterns.count != state->y_mark;
}

static int matching_contacts(position_evaluator_t *evaluator, const placed_relation_t *fixed);

/* A candidate made twice (before and again now) is kept once, where it came first, the others
 * keeping their order. The positions are sorted with their indexes to find the first of each:
 * a pass of n log n where a pairwise scan took n^2 over the long candidate lists of a matching
 * piece. Without the scratch memory the pairwise scan does it. */
static void candidates_keep_first(kind_state_t *state)
{
    const int32_t n = state->candidate_count;
    const candidate_t *items = state->candidates;
    int32_t *order = n > 1 ? (int32_t *)malloc((size_t)n * (sizeof(int32_t) + 1)) : NULL;
    int32_t kept = 0;
    if (order == NULL) {
        for (int32_t i = 0; i < n; i++) {
            const candidate_t c = state->candidates[i];
            int seen = 0;
            for (int32_t j = 0; j < kept && !seen; j++)
                seen = state->candidates[j].x == c.x && state->candidates[j].y == c.y;
            if (!seen)
                state->candidates[kept++] = c;
        }
        state->candidate_count = kept;
        return;
    }
    uint8_t *first = (uint8_t *)(order + n);
    for (int32_t i = 0; i < n; i++)
        order[i] = i;
    std::sort(order, order + n, [items](int32_t a, int32_t b) {
        if (items[a].x != items[b].x)
            return items[a].x < items[b].x;
        if (items[a].y != items[b].y)
            return items[a].y < items[b].y;
        return a < b;
    });
    for (int32_t k = 0; k < n; k++) {
        const candidate_t *c = &items[order[k]];
        first[order[k]] = k == 0 || c->x != items[order[k - 1]].x || c->y != items[order[k - 1]].y;
    }
    for (int32_t i = 0; i < n; i++)
        if (first[i])
            state->candidates[kept++] = state->candidates[i];
    state->candidate_count = kept;
    free(order);
}

int evaluator_patterns_update(position_evaluator_t *evaluator)
{
    eval_piece_t *piece = evaluator->piece;
    kind_state_t *state = piece != NULL ? piece->state : NULL;
    if (state == NULL || !patterns_grown(state))
        return 0;
    piece->matching = state->x_patterns.count > 0 || state->y_patterns.count > 0;
    /* What the new entries rule out goes, in order. */
    int32_t kept = 0;
    for (int32_t i = 0; i < state->candidate_count; i++) {
        const candidate_t c = state->candidates[i];
        if (!pattern_place_check(&state->x_patterns, evaluator->d_plus_1, c.x, c.y, c.x) ||
            !pattern_place_check(&state->y_patterns, evaluator->d_plus_1, c.x, c.y, c.y))
            continue;
        state->candidates[kept++] = c;
    }
    state->candidate_count = kept;
    state->x_mark = state->x_patterns.count;
    state->y_mark = state->y_patterns.count;
    if (!piece->matching || !evaluator_load_shape(evaluator))
        return 1;
    /* The new pattern positions: against every placed entry, and on the boundary lines. */
    const int periodic =
        active_pattern(&state->x_patterns) != NULL || active_pattern(&state->y_patterns) != NULL;
    const column_list_t *grid = &piece->grid;
    for (int32_t c = 0; c < grid->count; c++)
        for (int32_t b = 0; b < grid->columns[c].slot_count; b++) {
            const column_slot_t *slot = &grid->columns[c].slots[b];
            for (int32_t i = 0; i < slot->count; i++) {
                const placed_relation_t *entry = &slot->items[i];
                if (entry->relation == NULL || pair_relation_is_empty(entry->relation))
                    continue;
                if (evaluator_stopping(evaluator))
                    return 1;
                if (periodic ? !matching_contacts(evaluator, entry)
                             : !record_contacts(evaluator, entry))
                    return 1;
            }
        }
    if (boundary_points(evaluator))
        points_to_candidates(evaluator, 1);
    candidates_keep_first(state);
    return 1;
}

/* A matching piece's new points with a fixed entry: the crossings of the entry with its
 * pattern lines, and with both lists the pattern positions inside the entry's reach. Such
 * points can lie away from every other entry, so each is tested against the whole grid. */
static int matching_contacts(position_evaluator_t *evaluator, const placed_relation_t *fixed)
{
    eval_piece_t *piece = evaluator->piece;
    const placed_pattern_t *x_active = active_pattern(&piece->state->x_patterns);
    const placed_pattern_t *y_active = active_pattern(&piece->state->y_patterns);
    const int32_t cap = pattern_cap(evaluator);
    const int64_t x0 = fixed->x, y0 = fixed->y;
    const int64_t x1 = x0 + placed_relation_width(fixed), y1 = y0 + placed_relation_height(fixed);
    clib_int_array_t *xs = &evaluator->x_lines, *ys = &evaluator->y_lines;
    xs->count = 0;
    ys->count = 0;
    /* The x positions run on to the first one at or right of the entry's far side: where the
     * repeat is wider than the entry's reach, every position inside the reach meets the entry,
     * and without that column the piece finds no place beside the pieces laid. */
    if (x_active != NULL &&
        !pattern_positions(x_active, x0, x1 + x_active->ref->repeat - 1, xs, cap))
        return 0;
    if (y_active != NULL &&
        !pattern_positions(y_active, y0 > piece->lowest_y ? y0 : piece->lowest_y,
                           y1 < piece->highest_y ? y1 : piece->highest_y, ys, cap))
        return 0;
    overlap_probe_t *probe = &evaluator->probe;
    probe->placed = fixed;
    probe->crossings->count = 0;
    /* Each list of positions has its cap, and so has what they make together: two fine
     * patterns over a large entry would otherwise make the product of both caps. */
    int64_t made = 0;
    int pushed = 1;
    if (x_active != NULL && y_active != NULL) {
        /* Both patterns: only their crossings can hold the piece. */
        for (int32_t i = 0; i < xs->count && pushed == 1; i++)
            for (int32_t j = 0; j < ys->count && pushed == 1; j++)
                pushed = points_push_capped(&piece->points, xs->items[i], ys->items[j], &made,
                                            cap);
    } else {
        /* Up to a cap of lines, each swept across the entry's parts: the stop is read every
         * 256 of them, and a stopping run's points are dropped by the conversion. */
        for (int32_t i = 0; i < xs->count; i++) {
            if ((i & 255) == 255 && evaluator_stopping(evaluator))
                break;
            probe_line_of(probe, fixed, xs->items[i], 1);
        }
        for (int32_t j = 0; j < ys->count; j++) {
            if ((j & 255) == 255 && evaluator_stopping(evaluator))
                break;
            probe_line_of(probe, fixed, ys->items[j], 0);
        }
        for (int32_t h = 0; h < probe->crossings->count && pushed == 1; h++)
            pushed = points_push_capped(&piece->points, probe->crossings->items[h].x,
                                        probe->crossings->items[h].y, &made, cap);
        probe->crossings->count = 0;
        /* The pattern lines meet the range lines too. */
        if (y_active != NULL && ys->count > 0 && piece->lowest_x >= x0 && piece->lowest_x <= x1)
            for (int32_t j = 0; j < ys->count && pushed == 1; j++)
                pushed = points_push_capped(&piece->points, piece->lowest_x, ys->items[j], &made,
                                            cap);
        /* A line past the entry's reach crosses nothing: the piece stands on it at the edges. */
        if (y_active == NULL)
            for (int32_t i = 0; i < xs->count && pushed == 1; i++) {
                pushed = points_push_capped(&piece->points, xs->items[i], piece->lowest_y, &made,
                                            cap);
                if (pushed == 1 && piece->highest_y != piece->lowest_y)
                    pushed = points_push_capped(&piece->points, xs->items[i], piece->highest_y,
                                                &made, cap);
            }
    }
    if (!pushed)
        return 0;
    if (pushed == 2)
        fprintf(stderr, "qrv: the pattern positions of a piece stop at %d\n", cap);
    return points_to_candidates(evaluator, 1);
}

int evaluator_begin_piece(position_evaluator_t *evaluator)
{
    eval_piece_t *piece = evaluator->piece;
    for (int32_t c = 0; c < piece->grid.count; c++) {
        for (int32_t b = 0; b < piece->grid.columns[c].slot_count; b++)
            piece->grid.columns[c].slots[b].count = 0;
        piece->grid.columns[c].slot_count = 0;
    }
    piece->grid.count = 0;
    piece->points.count = 0;
    piece->constraints.count = 0;
    piece->state->candidate_count = 0;
    clip_notes_forget(piece);
    evaluator->near_count = 0;
    /* The candidates are made for every pattern entry the piece has now. */
    piece->state->x_mark = piece->state->x_patterns.count;
    piece->state->y_mark = piece->state->y_patterns.count;
    if (!evaluator_load_shape(evaluator) || !boundary_points(evaluator))
        return 0;
    /* Room for them all at once: with nothing placed most become candidates, and the
     * thousands of a pattern's positions were otherwise copied at every doubling. */
    if (!candidate_arrays_reserve(piece->points.count, piece->state))
        return 0;
    return points_to_candidates(evaluator, 0);
}

static const pair_relation_t *relation_from_cache(position_evaluator_t *evaluator,
                                                  placement_variant_t *placed,
                                                  placement_variant_t *moving)
{
    if (!evaluator->pairs_ready || evaluator->frame->pair_cache == NULL)
        return NULL;
    return pair_cache_get(&evaluator->pairs, evaluator->frame->pair_cache, placed, moving);
}

/* Steps 1-2 of an update: the placed piece's relation filed in the piece's grid. Null when
 * nothing is to change (x limit, a relation that never collides, out of memory). */
static const placed_relation_t *bind_placed(position_evaluator_t *evaluator)
{
    evaluation_frame_t *frame = evaluator->frame;
    eval_piece_t *piece = evaluator->piece;
    if (frame->limit_on && evaluator->placed_x < frame->min_x)
        return NULL;
    const pair_relation_t *relation =
        frame->relation_of != NULL
            ? frame->relation_of(evaluator, evaluator->placed_variant, piece->variant)
            : relation_from_cache(evaluator, evaluator->placed_variant, piece->variant);
    evaluator->placed_relation = relation;
    /* A relation not made (its pair shape given up because the run is stopping, or out of
     * memory) files nothing: the kind's candidates cannot be tested against the placed piece,
     * and the kind's grid does not hold it, so they all go, or one could be laid across it. */
    if (relation == NULL) {
        drop_untested_candidates(evaluator->frame, piece);
        return NULL;
    }
    /* A relation without parts either never collides (nothing to do) or always does: then
     * every candidate goes and none can be made. */
    if (pair_relation_is_empty(relation))
        return NULL;
    placed_entry_of(relation, evaluator->placed_variant, piece->variant, evaluator->placed_x,
                    evaluator->placed_y, &evaluator->current_entry);
    const placed_relation_t *entry = &evaluator->current_entry;
    eval_cell_t cell;
    grid_cell_of_point(geom_clamp_coord((int64_t)entry->x + placed_relation_width(entry)), &cell,
                       frame, geom_clamp_coord((int64_t)entry->y + placed_relation_height(entry)));
    if (!piece_grid_add(&piece->grid, &cell, entry)) {
        drop_untested_candidates(evaluator->frame, piece);
        return NULL;
    }
    evaluator->start_cell = cell;
    const column_slot_t *slot = &piece->grid.columns[cell.column].slots[cell.band];
    return &slot->items[slot->count - 1];
}

void evaluator_task_bind(position_evaluator_t *evaluator)
{
    bind_placed(evaluator);
}

static int patterns_grown(const kind_state_t *state);

/* What the placed piece does to one candidate: 0 when it rules the position out; else a scored
 * candidate gains its overlaps with the placed piece's scoring shapes (an unscored one goes on
 * standing for them). */
static inline int candidate_after_placed(position_evaluator_t *evaluator,
                                         const placed_relation_t *entry, int always_colliding,
                                         candidate_t *c)
{
    const int64_t dx = (int64_t)c->x - entry->x, dy = (int64_t)c->y - entry->y;
    if (dx >= 0 && dy >= 0 && dx <= placed_relation_width(entry) &&
        dy <= placed_relation_height(entry) &&
        !relation_position_test(&evaluator->query, entry->relation, (int32_t)dx, (int32_t)dy))
        return 0;
    if (always_colliding)
        return 0;
    if (c->score == CANDIDATE_UNSCORED)
        return 1;
    const eval_piece_t *piece = evaluator->piece;
    int64_t sum = c->score;
    for (int32_t k = 0; k < evaluator->placed_shape_count; k++) {
        const int32_t rx = geom_clamp_coord((int64_t)c->x - evaluator->placed_x);
        const int32_t ry = geom_clamp_coord((int64_t)c->y - evaluator->placed_y);
        const scoring_shape_t *placed = &evaluator->placed_shapes[k];
        sum += overlap_measure_memo(&evaluator->shape, rx, ry, &placed->ring, placed->quick,
                                    &evaluator->memo, evaluator->frame->shape_serial);
        for (int32_t e = 0; e + 1 < piece->shape_count; e++)
            sum += overlap_measure_memo(&evaluator->extra_shapes[e], rx, ry, &placed->ring,
                                        placed->quick, &evaluator->memo,
                                        evaluator->frame->shape_serial);
    }
    c->score = sum > INT32_MAX ? INT32_MAX : (int32_t)sum;
    return 1;
}

/* Where a placed piece can change a candidate, in candidate positions: the box of its relation
 * entry, and (scoring) the positions at which one of the kind's scoring shapes meets the box of
 * one of the placed piece's. Anywhere else candidate_after_placed keeps the candidate as it is
 * and measures nothing. */
typedef struct placed_reach_t {
    int64_t min_x, min_y, max_x, max_y;
    int scoring;
    int64_t placed_x, placed_y;
    int64_t shape_min_x, shape_min_y, shape_max_x, shape_max_y;
    int64_t fixed_min_x, fixed_min_y, fixed_max_x, fixed_max_y;
} placed_reach_t;

static void placed_reach_of(const position_evaluator_t *evaluator,
                            const placed_relation_t *entry, placed_reach_t *reach)
{
    reach->min_x = entry->x;
    reach->min_y = entry->y;
    reach->max_x = (int64_t)entry->x + placed_relation_width(entry);
    reach->max_y = (int64_t)entry->y + placed_relation_height(entry);
    reach->scoring = evaluator->placed_shape_count > 0;
    if (!reach->scoring)
        return;
    reach->placed_x = evaluator->placed_x;
    reach->placed_y = evaluator->placed_y;
    const scoring_shape_t *shape = &evaluator->shape;
    reach->shape_min_x = shape->min_x;
    reach->shape_min_y = shape->min_y;
    reach->shape_max_x = shape->max_x;
    reach->shape_max_y = shape->max_y;
    for (int32_t e = 0; e + 1 < evaluator->piece->shape_count; e++) {
        shape = &evaluator->extra_shapes[e];
        reach->shape_min_x = std::min<int64_t>(reach->shape_min_x, shape->min_x);
        reach->shape_min_y = std::min<int64_t>(reach->shape_min_y, shape->min_y);
        reach->shape_max_x = std::max<int64_t>(reach->shape_max_x, shape->max_x);
        reach->shape_max_y = std::max<int64_t>(reach->shape_max_y, shape->max_y);
    }
    for (int32_t k = 0; k < evaluator->placed_shape_count; k++) {
        const edge_ring_t *ring = &evaluator->placed_shapes[k].ring;
        reach->fixed_min_x = k == 0 ? ring->min_x : std::min<int64_t>(reach->fixed_min_x, ring->min_x);
        reach->fixed_min_y = k == 0 ? ring->min_y : std::min<int64_t>(reach->fixed_min_y, ring->min_y);
        reach->fixed_max_x = k == 0 ? ring->max_x : std::max<int64_t>(reach->fixed_max_x, ring->max_x);
        reach->fixed_max_y = k == 0 ? ring->max_y : std::max<int64_t>(reach->fixed_max_y, ring->max_y);
    }
}

/* 1 when some position in the box may be within the reach. The measure's offsets are clamped
 * as candidate_after_placed clamps them; clamping keeps their order, so the box's corners
 * bound them. */
static int box_in_reach(const candidate_box_t *box, const placed_reach_t *reach)
{
    if (box->max_x >= reach->min_x && box->min_x <= reach->max_x && box->max_y >= reach->min_y &&
        box->min_y <= reach->max_y)
        return 1;
    if (!reach->scoring)
        return 0;
    const int64_t x0 = geom_clamp_coord(box->min_x - reach->placed_x);
    const int64_t x1 = geom_clamp_coord(box->max_x - reach->placed_x);
    const int64_t y0 = geom_clamp_coord(box->min_y - reach->placed_y);
    const int64_t y1 = geom_clamp_coord(box->max_y - reach->placed_y);
    return x0 + reach->shape_min_x <= reach->fixed_max_x &&
           x1 + reach->shape_max_x >= reach->fixed_min_x &&
           y0 + reach->shape_min_y <= reach->fixed_max_y &&
           y1 + reach->shape_max_y >= reach->fixed_min_y;
}

/* A grid copy's pass over the candidates: those it rules out are flagged, not closed over,
 * and blocks beyond its reach are passed over. The candidates reached are met in list order,
 * as the closing pass meets them. 0 once the run is stopping: the candidates not yet met are
 * flagged too (they were not tested against the copy). */
static int batch_place(position_evaluator_t *evaluator, const placed_relation_t *entry)
{
    eval_piece_t *piece = evaluator->piece;
    kind_state_t *state = piece->state;
    placed_reach_t reach;
    placed_reach_of(evaluator, entry, &reach);
    const int32_t n = state->candidate_count;
    const int32_t span = EVAL_BATCH_BLOCK * EVAL_BATCH_GROUP;
    for (int32_t g = 0; (int64_t)g * span < n; g++) {
        if (evaluator_stopping(evaluator)) {
            for (int32_t i = g * span; i < n; i++)
                if (!piece->dropped[i]) {
                    piece->dropped[i] = 1;
                    piece->dropped_count++;
                }
            return 0;
        }
        if (!box_in_reach(&piece->groups[g], &reach))
            continue;
        const int32_t group_end = (int64_t)(g + 1) * span < n ? (g + 1) * span : n;
        for (int32_t b = g * EVAL_BATCH_GROUP; b * EVAL_BATCH_BLOCK < group_end; b++) {
            if (!box_in_reach(&piece->blocks[b], &reach))
                continue;
            const int32_t end =
                (b + 1) * EVAL_BATCH_BLOCK < group_end ? (b + 1) * EVAL_BATCH_BLOCK : group_end;
            for (int32_t i = b * EVAL_BATCH_BLOCK; i < end; i++) {
                if (piece->dropped[i] ||
                    candidate_after_placed(evaluator, entry, 0, &state->candidates[i]))
                    continue;
                piece->dropped[i] = 1;
                piece->dropped_count++;
            }
        }
    }
    return 1;
}

void evaluator_task_place(position_evaluator_t *evaluator)
{
    const placed_relation_t *entry = bind_placed(evaluator);
    if (entry == NULL)
        return;
    eval_piece_t *piece = evaluator->piece;
    kind_state_t *state = piece->state;
    if (!evaluator_load_shape(evaluator)) {
        drop_untested_candidates(evaluator->frame, piece);
        return;
    }
    /* Unscored candidates that stood for the shapes filed before the placed piece's now stand
     * for its shapes too: every kept candidate below is measured against them. */
    scores_hold_to(evaluator, evaluator->frame->placed_stamp_from - 1);
    piece->scored_stamp = evaluator->frame->stamp;
    /* Drop the candidates the placed piece covers, keeping the order; score the others against
     * its scoring shapes. A relation with a combined record but no parts collides everywhere,
     * also outside its (empty) box. */
    const int always_colliding = !entry->relation->single && entry->relation->part_count == 0;
    /* A grid copy of a kind whose candidates only this pass reads until the fill ends (no
     * pattern entries to check them against, no matching contacts that look for repeats)
     * flags what it rules out; any other placement closes the list first. */
    if (evaluator->frame->grid_batch && !always_colliding && !piece->matching &&
        !patterns_grown(state) && batch_cover(piece)) {
        if (!batch_place(evaluator, entry))
            return;
        collect_contacts(evaluator, entry);
        return;
    }
    batch_close(piece);
    int32_t kept = 0;
    for (int32_t i = 0; i < state->candidate_count; i++) {
        /* A stopping run drops the candidates not yet tested against the placed piece: those
         * kept have passed it, and the kind's grid holds the piece, so no later update or
         * step can lay the kind across it. */
        if ((i & 63) == 63 && evaluator_stopping(evaluator)) {
            state->candidate_count = kept;
            return;
        }
        candidate_t c = state->candidates[i];
        if (i + 1 < state->candidate_count && evaluator->placed_shape_count > 0 &&
            state->candidates[i + 1].score != CANDIDATE_UNSCORED) {
            /* Only candidates beside the placed piece are measured against it. */
            const int32_t nx =
                geom_clamp_coord((int64_t)state->candidates[i + 1].x - evaluator->placed_x);
            const int32_t ny =
                geom_clamp_coord((int64_t)state->candidates[i + 1].y - evaluator->placed_y);
            if (shape_boxes_overlap(&evaluator->shape, nx, ny, &evaluator->placed_shapes[0].ring))
                overlap_memo_prefetch(&evaluator->memo, evaluator->shape.source,
                                      &evaluator->placed_shapes[0].ring, nx, ny);
        }
        if (candidate_after_placed(evaluator, entry, always_colliding, &c))
            state->candidates[kept++] = c;
    }
    state->candidate_count = kept;
    /* New pattern entries since the last update: their positions are made against the whole
     * grid, the new entry included. */
    if (evaluator_patterns_update(evaluator))
        return;
    if (piece->matching && (active_pattern(&state->x_patterns) != NULL ||
                            active_pattern(&state->y_patterns) != NULL))
        matching_contacts(evaluator, entry);
    else if (piece->matching)
        record_contacts(evaluator, entry);
    else
        collect_contacts(evaluator, entry);
}

/* The points of the piece on the frame's limit lines (at or right of its lowest allowed x):
 * where it touches each placed entry of its grid there, and where it lies on them at its lowest
 * and highest y and on its section lines. 1, or 0 out of memory. */
static int limit_line_points(position_evaluator_t *evaluator)
{
    eval_piece_t *piece = evaluator->piece;
    const evaluation_frame_t *frame = evaluator->frame;
    const int32_t n = frame->limit_x[1] == frame->limit_x[0] ? 1 : 2;
    const column_list_t *grid = &piece->grid;
    overlap_probe_t *probe = &evaluator->probe;
    uint32_t visited = 0;
    for (int32_t c = 0; c < grid->count; c++)
        for (int32_t b = 0; b < grid->columns[c].slot_count; b++)
            for (int32_t i = 0; i < grid->columns[c].slots[b].count; i++) {
                /* a stopping run's points are dropped by the conversion */
                if ((++visited & 63) == 0 && evaluator_stopping(evaluator))
                    return 1;
                const placed_relation_t *fixed = &grid->columns[c].slots[b].items[i];
                if (!contact_partner_usable(fixed))
                    continue;
                probe->placed = fixed;
                probe->crossings->count = 0;
                probe->out_of_memory = 0;
                evaluator->fixed = fixed;
                for (int32_t k = 0; k < n; k++)
                    if (frame->limit_x[k] >= piece->lowest_x)
                        probe_line_of(probe, fixed, frame->limit_x[k], 1);
                for (int32_t h = 0; h < probe->crossings->count; h++)
                    if (!points_push(&piece->points, probe->crossings->items[h].x,
                                     probe->crossings->items[h].y))
                        return 0;
                probe->crossings->count = 0;
            }
    const int32_t ys[2] = {piece->lowest_y, piece->highest_y};
    for (int32_t k = 0; k < n; k++) {
        if (frame->limit_x[k] < piece->lowest_x)
            continue;
        for (int j = 0; j < 2; j++)
            if (!points_push(&piece->points, frame->limit_x[k], ys[j]))
                return 0;
        for (int32_t s = 0; s < piece->section_count; s++)
            if (!points_push(&piece->points, frame->limit_x[k], piece->sections[s]))
                return 0;
    }
    return 1;
}

void evaluator_task_enumerate(position_evaluator_t *evaluator)
{
    eval_piece_t *piece = evaluator->piece;
    piece->state->candidate_count = 0;
    piece->points.count = 0;
    if (!evaluator_load_shape(evaluator) || !evaluator->frame->limit_on)
        return;
    if (limit_line_points(evaluator))
        points_to_candidates(evaluator, 1);
    else
        piece->points.count = 0;
}

int evaluator_region_positions(position_evaluator_t *evaluator)
{
    eval_piece_t *piece = evaluator->piece;
    const evaluation_frame_t *frame = evaluator->frame;
    kind_state_t *state = piece->state;
    if (!frame->limit_on || piece->never_offered)
        return 1;
    batch_close(piece);
    int32_t kept = 0;
    for (int32_t i = 0; i < state->candidate_count; i++)
        if (state->candidates[i].x >= frame->min_x)
            state->candidates[kept++] = state->candidates[i];
    state->candidate_count = kept;
    piece->points.count = 0;
    if (!evaluator_load_shape(evaluator) || !limit_line_points(evaluator)) {
        piece->points.count = 0;
        return 0;
    }
    /* A position the piece already holds stays once: the new points all lie on a limit line,
     * so only the held positions on one can repeat them. */
    std::vector<point_t> on_lines;
    for (int32_t i = 0; i < kept; i++) {
        const candidate_t *c = &state->candidates[i];
        if (c->x == frame->limit_x[0] || c->x == frame->limit_x[1])
            on_lines.push_back(point_t{c->x, c->y});
    }
    point_array_t *points = &piece->points;
    int32_t fresh = 0;
    for (int32_t p = 0; p < points->count; p++) {
        const point_t at = points->points[p];
        int held = 0;
        for (size_t i = 0; i < on_lines.size() && !held; i++)
            held = on_lines[i].x == at.x && on_lines[i].y == at.y;
        if (!held)
            points->points[fresh++] = at;
    }
    points->count = fresh;
    return points_to_candidates(evaluator, 1);
}

void evaluator_worker_loop(clib_pool_task_t *task)
{
    position_evaluator_t *evaluator = (position_evaluator_t *)task;
    evaluation_frame_t *frame = evaluator->frame;
    for (;;) {
        const int32_t index = frame->next_piece.fetch_add(1);
        if (index >= frame->piece_count)
            break;
        eval_piece_t *piece = frame->pieces[index];
        evaluator->piece = piece;
        evaluator->placed_variant = frame->placed_variant;
        evaluator->placed_x = frame->placed_x;
        evaluator->placed_y = frame->placed_y;
        evaluator->placed_shapes = frame->placed_shapes;
        evaluator->placed_shape_count = frame->placed_shape_count;
        evaluator->evaluated++;
        if (piece->pending && frame->routine != NULL)
            frame->routine(evaluator);
    }
}

int evaluation_frame_place(evaluation_frame_t *frame, placement_variant_t *variant, int32_t x,
                           int32_t y, const scoring_shape_t *shapes, int32_t shape_count,
                           int32_t class_index)
{
    frame->placed_variant = variant;
    frame->placed_x = x;
    frame->placed_y = y;
    frame->right_end = geom_clamp_coord((int64_t)x + (variant != NULL ? variant->x_extent : 0));
    frame->top = geom_clamp_coord((int64_t)y + (variant != NULL ? variant->y_extent : 0));
    grid_cell_of_point(frame->right_end, &frame->placed_cell, frame, frame->top);
    frame->placed_shapes = shapes;
    frame->placed_shape_count = shape_count;
    frame->placed_class = class_index;
    frame->placed_stamp_from = frame->stamp + 1;
    for (int32_t i = 0; i < shape_count; i++)
        if (!grid_add_shape(x, y, NULL, frame, &shapes[i], class_index))
            return 0;
    return 1;
}

void evaluation_frame_run(evaluation_frame_t *frame, clib_pool_t *pool)
{
    frame->next_piece.store(0);
    if (pool == NULL || frame->evaluator_count <= 1) {
        if (frame->evaluator_count > 0)
            evaluator_worker_loop(&frame->evaluators[0]->task);
        return;
    }
    /* The pool's master is a borrowed record: its own task takes part only for the round. */
    clib_pool_switch_master_task(pool);
    clib_pool_run_round(pool);
    clib_pool_switch_master_task(pool);
}

int evaluator_counts_append(const evaluation_frame_t *frame, clib_int_array_t *buffer)
{
    for (int32_t i = 0; i < frame->evaluator_count; i++) {
        if (buffer->count == buffer->capacity) {
            const int32_t capacity = buffer->capacity > 0 ? buffer->capacity * 2 : 4;
            int32_t *items = (int32_t *)realloc(buffer->items, (size_t)capacity * sizeof *items);
            if (items == NULL)
                return 0;
            buffer->items = items;
            buffer->capacity = capacity;
        }
        buffer->items[buffer->count++] = frame->evaluators[i]->evaluated;
    }
    return 1;
}

/* ---- The frame's lists ------------------------------------------------------------------------ */

int evaluation_frame_add(evaluation_frame_t *frame, position_evaluator_t *evaluator)
{
    if (frame->evaluator_count == frame->evaluator_capacity) {
        const int32_t capacity = frame->evaluator_capacity > 0 ? frame->evaluator_capacity * 2 : 4;
        position_evaluator_t **items = (position_evaluator_t **)realloc(
            frame->evaluators, (size_t)capacity * sizeof(void *));
        if (items == NULL)
            return 0;
        frame->evaluators = items;
        frame->evaluator_capacity = capacity;
    }
    frame->evaluators[frame->evaluator_count++] = evaluator;
    return 1;
}

void evaluation_frame_remove(evaluation_frame_t *frame, position_evaluator_t *evaluator)
{
    for (int32_t i = 0; i < frame->evaluator_count; i++)
        if (frame->evaluators[i] == evaluator) {
            memmove(&frame->evaluators[i], &frame->evaluators[i + 1],
                    (size_t)(frame->evaluator_count - i - 1) * sizeof(void *));
            frame->evaluator_count--;
            return;
        }
}

void evaluation_frame_clear(evaluation_frame_t *frame)
{
    score_grid_clear(&frame->grid);
    frame->stamp = 0;
    frame->epoch++;
    /* The limit belongs to the layout whose pieces were filed: the next one sets its own. */
    frame->limit_on = 0;
    frame->placed_variant = NULL;
    frame->placed_shapes = NULL;
    frame->placed_shape_count = 0;
}

void evaluation_frame_free(evaluation_frame_t *frame)
{
    if (frame->lock != NULL)
        os_critical_section_free(frame->lock);
    frame->lock = NULL;
    score_grid_free(&frame->grid);
    for (int32_t i = 0; i < frame->record_count; i++)
        if (frame->records[i] != NULL) {
            eval_piece_free(frame->records[i]);
            free((void *)frame->records[i]->shape_rings);
            free((void *)frame->records[i]->shape_quicks);
            free(frame->records[i]);
        }
    free(frame->records);
    frame->records = NULL;
    frame->record_count = 0;
    for (int32_t i = 0; i < frame->variant_shape_capacity; i++) {
        scoring_shape_t *shapes = frame->variant_shapes[i];
        for (int32_t k = 0; shapes != NULL && k < frame->variant_shape_counts[i]; k++) {
            edge_ring_free(&shapes[k].ring);
            free((void *)shapes[k].quick);
        }
        free(shapes);
    }
    free(frame->variant_shapes);
    free(frame->variant_shape_counts);
    frame->shape_serial = 0;
    frame->variant_shapes = NULL;
    frame->variant_shape_counts = NULL;
    frame->variant_shape_capacity = 0;
    free(frame->evaluators);
    frame->evaluators = NULL;
    frame->evaluator_count = frame->evaluator_capacity = 0;
}

/* The grown ring of a member moved so that the reference point of its variant is the origin.
 * The member record's (x, y) is already the move from its shape variant's coordinates to the
 * reference (the member's position less the shape's box minimum): taking the box minimum off
 * once more left the ring of every turned or flipped shape, whose box does not start at its
 * origin, away from its piece, and its contact scores measured the wrong place. */
static int member_scoring_shape(scoring_shape_t *shape, const struct model_t *model,
                                const variant_member_t *member)
{
    memset(shape, 0, sizeof *shape);
    if (model == NULL || member->shape < 0 || member->shape >= model->variant_count)
        return 1;
    const shape_variant_t *sv = &model->variants[member->shape];
    if (sv->grown.count <= 0)
        return 1;
    if (!scoring_shape_load(shape, &sv->grown, NULL))
        return 0;
    edge_ring_translate(&shape->ring, member->x, member->y);
    shape->source = NULL;
    shape->min_x = shape->ring.min_x;
    shape->min_y = shape->ring.min_y;
    shape->max_x = shape->ring.max_x;
    shape->max_y = shape->ring.max_y;
    return 1;
}

/* Shape serials are never reused, whatever frames come and go in the process. */
static std::atomic<uint64_t> next_shape_serial{0};

const scoring_shape_t *evaluation_frame_variant_shapes(evaluation_frame_t *frame,
                                                       const placement_variant_t *variant,
                                                       int32_t *count)
{
    *count = 0;
    if (variant == NULL || frame->model == NULL || variant->pair_row_number < 0)
        return NULL;
    const int32_t row = variant->pair_row_number;
    if (row >= frame->variant_shape_capacity) {
        int32_t capacity = frame->variant_shape_capacity > 0 ? frame->variant_shape_capacity : 64;
        while (capacity <= row)
            capacity *= 2;
        scoring_shape_t **shapes = (scoring_shape_t **)realloc(
            frame->variant_shapes, (size_t)capacity * sizeof(void *));
        if (shapes == NULL)
            return NULL;
        frame->variant_shapes = shapes;
        int32_t *counts =
            (int32_t *)realloc(frame->variant_shape_counts, (size_t)capacity * sizeof(int32_t));
        if (counts == NULL)
            return NULL;
        frame->variant_shape_counts = counts;
        for (int32_t i = frame->variant_shape_capacity; i < capacity; i++) {
            shapes[i] = NULL;
            counts[i] = 0;
        }
        frame->variant_shape_capacity = capacity;
    }
    if (frame->variant_shapes[row] == NULL) {
        if (frame->shape_serial == 0)
            frame->shape_serial = next_shape_serial.fetch_add(1) + 1;
        const int32_t n = 1 + (variant->further_count > 0 ? variant->further_count : 0);
        scoring_shape_t *shapes = (scoring_shape_t *)calloc((size_t)n, sizeof *shapes);
        if (shapes == NULL)
            return NULL;
        for (int32_t k = 0; k < n; k++) {
            if (!member_scoring_shape(&shapes[k], frame->model,
                                      k == 0 ? &variant->first : &variant->further[k - 1])) {
                for (int32_t j = 0; j <= k; j++) {
                    edge_ring_free(&shapes[j].ring);
                    free((void *)shapes[j].quick);
                }
                free(shapes);
                return NULL;
            }
            /* Without room for the list a moving shape's measures move its ring. */
            quick_ring_t *quick = (quick_ring_t *)malloc(sizeof *quick);
            if (quick != NULL)
                quick_ring_build(quick, &shapes[k].ring);
            shapes[k].quick = quick;
        }
        frame->variant_shapes[row] = shapes;
        frame->variant_shape_counts[row] = n;
    }
    *count = frame->variant_shape_counts[row];
    return frame->variant_shapes[row];
}

/* A piece in a section group rests on its sections' lines: the lowest and highest reference
 * y of each of its variant's section zones, ascending and once each. */
static void piece_section_lines(eval_piece_t *piece, const placement_variant_t *variant)
{
    piece->sections = NULL;
    piece->section_count = 0;
    const int32_t n = variant->zone_count > 0 && variant->zones != NULL ? 2 * variant->zone_count : 0;
    if (n == 0)
        return;
    int32_t *lines = (int32_t *)realloc(piece->section_storage, (size_t)n * sizeof(int32_t));
    if (lines == NULL)
        return;
    piece->section_storage = lines;
    for (int32_t i = 0; i < variant->zone_count; i++) {
        lines[2 * i] = variant->zones[i].low;
        lines[2 * i + 1] = variant->zones[i].high;
    }
    std::sort(lines, lines + n);
    piece->section_count = (int32_t)(std::unique(lines, lines + n) - lines);
    piece->sections = lines;
}

eval_piece_t *evaluation_frame_record(evaluation_frame_t *frame, kind_state_t *state)
{
    if (state == NULL || state->kind == NULL)
        return NULL;
    const int32_t number = state->kind->number;
    if (number < 0)
        return NULL;
    if (number >= frame->record_count) {
        int32_t capacity = frame->record_count > 0 ? frame->record_count : 64;
        while (capacity <= number)
            capacity *= 2;
        eval_piece_t **records =
            (eval_piece_t **)realloc(frame->records, (size_t)capacity * sizeof(void *));
        if (records == NULL)
            return NULL;
        for (int32_t i = frame->record_count; i < capacity; i++)
            records[i] = NULL;
        frame->records = records;
        frame->record_count = capacity;
    }
    eval_piece_t *piece = frame->records[number];
    if (piece == NULL) {
        piece = (eval_piece_t *)calloc(1, sizeof *piece);
        if (piece == NULL)
            return NULL;
        frame->records[number] = piece;
    }
    piece->state = state;
    placement_variant_t *variant = state->variant != NULL ? state->variant : state->kind->variant;
    if (piece->variant != variant) {
        piece->variant = variant;
        int32_t count = 0;
        const scoring_shape_t *shapes = evaluation_frame_variant_shapes(frame, variant, &count);
        const edge_ring_t **rings =
            (const edge_ring_t **)realloc((void *)piece->shape_rings,
                                          (size_t)(count > 0 ? count : 1) * sizeof(void *));
        if (rings == NULL)
            return NULL;
        piece->shape_rings = rings;
        const quick_ring_t **quicks = (const quick_ring_t **)realloc(
            (void *)piece->shape_quicks, (size_t)(count > 0 ? count : 1) * sizeof(void *));
        if (quicks == NULL)
            return NULL;
        piece->shape_quicks = quicks;
        for (int32_t k = 0; k < count; k++) {
            rings[k] = &shapes[k].ring;
            quicks[k] = shapes[k].quick;
        }
        piece->shape_count = shapes != NULL ? count : 0;
        piece->class_index = variant != NULL ? variant->class_index : -1;
        if (variant != NULL) {
            piece->width = variant->x_extent;
            piece->height = variant->y_extent;
            piece->match_first = variant->offsets[1];
            piece->match_second = variant->offsets[2];
            piece_section_lines(piece, variant);
        }
    }
    piece->lowest_y = state->kind->limits[0];
    piece->lowest_x = state->kind->limits[1];
    piece->highest_y = state->kind->limits[2];
    piece->matching = state->x_patterns.count > 0 || state->y_patterns.count > 0;
    piece->never_offered = state->variant != NULL && variant_never_offered(state->variant);
    return piece;
}

void evaluation_frame_merge_class_stats(evaluation_frame_t *frame, double *sums, int32_t *counts,
                                        int32_t n)
{
    for (int32_t e = 0; e < frame->evaluator_count; e++) {
        position_evaluator_t *evaluator = frame->evaluators[e];
        const int32_t m = evaluator->class_capacity < n ? evaluator->class_capacity : n;
        for (int32_t i = 0; i < m; i++) {
            sums[i] += evaluator->class_sums[i];
            counts[i] += evaluator->class_counts[i];
        }
        for (int32_t i = 0; i < evaluator->class_capacity; i++) {
            evaluator->class_sums[i] = 0.0;
            evaluator->class_counts[i] = 0;
        }
    }
}

int placement_container_relation(const placement_t *placement, placed_relation_t *out,
                                 position_evaluator_t *evaluator, int32_t container_row)
{
    out->relation = NULL;
    out->x = out->y = 0;
    const evaluation_frame_t *frame = evaluator->frame;
    if (placement->stencil == NULL || frame->pair_cache == NULL || !evaluator->pairs_ready)
        return 0;
    const orientation_entry_t *entry = placement_variant_get(placement->slot_id, placement->stencil);
    const variant_table_t *table = frame->pair_cache->variants;
    if (entry == NULL || table == NULL || entry->variant < 0 || entry->variant >= table->total_used)
        return 0;
    placement_variant_t *variant = table->index[entry->variant];
    placement_variant_t *container = pair_cache_row_variant(frame->pair_cache, container_row);
    if (variant == NULL || container == NULL)
        return 0;
    const pair_relation_t *relation =
        pair_cache_get(&evaluator->pairs, frame->pair_cache, container, variant);
    if (relation == NULL || pair_relation_is_empty(relation))
        return 0;
    /* The container's entry as if placed at the origin: the placement's offset in its frame. */
    placed_relation_t at_origin;
    placed_entry_of(relation, container, variant, 0, 0, &at_origin);
    out->relation = relation;
    out->x = geom_clamp_coord((int64_t)placement->x - at_origin.x);
    out->y = geom_clamp_coord((int64_t)placement->y - at_origin.y);
    return 1;
}
