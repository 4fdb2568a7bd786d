/*
 * Loading a layout into the compaction's run record and handing it back: positions and far
 * corners, kinds, matching groups, sections, width bands, windows and the x sort; the pre-check
 * that refuses layouts breaking section or matching rules and the repair that moves pieces until
 * they obey them; the write-back after a pass; the table of candidate constraints per pair.
 */
#ifndef QRV_COMPACTION_SETUP_H
#define QRV_COMPACTION_SETUP_H

#include <stdint.h>

#include "compaction.h"
#include "pair_separation.h"

/* One matching group: the pieces that must keep their stripe phase together. */
typedef struct matching_group_t {
    int32_t group;  /* index in the engine's group table */
    int32_t phase;  /* of the first member when the group was made */
    int32_t period; /* stripe period of the group's axis */
    int32_t offset;
    int32_t *members;
    int32_t member_count, member_capacity;
} matching_group_t;

typedef struct matching_group_list_t {
    matching_group_t *items;
    int32_t count, capacity;
} matching_group_list_t;

/* A piece's matching record along one axis: kind 2 free, kind 1 a stripe start without a group,
 * kind 0 not allowed in compaction; kind -1 none. */
typedef struct matching_record_t {
    int32_t kind;
    int32_t offset;
    int32_t period;
} matching_record_t;

/* Per piece the candidate lists by partner: the slot of partner j in piece i's ring is j - i
 * when j >= i, else span + i - j; a ring holds 2 x span slots. */
typedef struct separation_ring_table_t {
    separation_list_t **rings; /* per piece, NULL until used */
    int32_t *ring_slots;       /* slots allocated per ring */
    int32_t piece_capacity;
    int32_t span;
} separation_ring_table_t;

/* What the set-up reads beside the run record, per piece, for the matching groups: a test may
 * hand its own; a NULL hook reads the engine's group table. */
typedef struct compaction_matching_source_t {
    /* The piece's record on an axis (0 x, 1 y) and its groups (up to `room`); the count. */
    int32_t (*groups)(void *user, const compaction_run_t *run, int32_t piece, int32_t axis,
                      matching_record_t *record, int32_t *groups, int32_t room);
    void *user;
} compaction_matching_source_t;

/* What the run needs of a piece's placement variant. */
typedef struct compaction_piece_t {
    int32_t right_extent, top_extent, end_allowance;
    int32_t lowest_x, lowest_y, highest_y;       /* allowed positions of the reference point */
    int32_t left_edge_offset, right_edge_offset; /* left and right edges from x and far x */
    const placement_variant_t *variant;
} compaction_piece_t;

/* Where the run's piece geometry and pair relations come from: the engine's variant table and
 * pair cache unless a test hands its own. */
typedef struct compaction_geometry_source_t {
    int (*piece)(void *user, const compaction_run_t *run, const placement_t *placement,
                 compaction_piece_t *out);
    /* The relation of A (fixed) and B (moving) and what its frame adds to B - A. */
    const pair_relation_t *(*relation)(void *user, compaction_run_t *run, int32_t a, int32_t b,
                                       point_t *frame);
    void *user;
} compaction_geometry_source_t;

/* The run's extra state kept beside its record (matching lists, ring table, records). */
typedef struct compaction_setup_state_t {
    compaction_piece_t *pieces;
    compaction_geometry_source_t geometry;
    matching_group_list_t x_groups, y_groups;
    matching_record_t *x_records, *y_records;
    uint8_t *x_unregistered, *y_unregistered;
    int32_t record_capacity;
    separation_ring_table_t rings;
    pair_separation_t pairs;
    int32_t pairs_ready;
    compaction_matching_source_t matching;
    int32_t provisional_cursor;
    int32_t unregistered_any;
} compaction_setup_state_t;

/* The state of the run (created on first use; NULL out of memory). */
compaction_setup_state_t *compaction_setup_state(compaction_run_t *run);
void compaction_setup_state_free(compaction_run_t *run);

/* Loads n placements into the run. Status 3 when the budget is spent or a stop was raised. */
int32_t compaction_setup(compaction_run_t *run, const placement_t *placements, int32_t n);
/* The set-up of the run's own layout: the context's set-up hook. */
int32_t compaction_setup_layout(compaction_run_t *run);
/* How often, over every set-up since the last take, a movable piece was loaded on an axis in a
 * matching group (*grouped) and held where it lies on an axis (*held); both start again at 0. */
void compaction_matching_tally_take(int64_t *grouped, int64_t *held);

/* ---- matching groups ---- */

int matching_group_list_create(matching_group_list_t *list);
void matching_group_list_free(matching_group_list_t *list);
int matching_group_list_grow(matching_group_list_t *list);
/* 1 when the group is new in the list, 0 when it was there, -1 out of memory. */
int matching_group_add_member(matching_group_list_t *list, int32_t group, int32_t piece,
                              int32_t phase, int32_t period, int32_t offset);
/* Maps the member indices through map (old index -> new) and sorts them ascending. */
void matching_groups_renumber(matching_group_list_t *list, const int32_t *map);
int32_t matching_register_x(compaction_run_t *run, int32_t piece);
int32_t matching_register_y(compaction_run_t *run, int32_t piece);
/* 0 when the piece is in a group or has no record, else 2 - kind of its record. */
int32_t matching_x_unregistered(compaction_run_t *run, int32_t piece);
int32_t matching_y_unregistered(compaction_run_t *run, int32_t piece);
/* The phase in [0, period) of the piece; the period through *period (0 without a record). */
int32_t matching_x_phase(compaction_run_t *run, int32_t piece, int32_t *period);
int32_t matching_y_phase(compaction_run_t *run, int32_t piece, int32_t *period);
/* 1 in phase: |e - p| <= d or >= period - d; 2 mirror phase: |e + p - period| < d; else 0. */
int32_t matching_phase_relation(int32_t e, int32_t p, int32_t period, int32_t d);
/* How a member of a group keeps to the group's first member (the anchor) on an axis (0 x, 1 y)
 * at the run's positions: 1 moving with it, 2 by the opposite amount (mirror phase), 0 holding
 * neither phase. A member laid mirrored or half a turn from the anchor on that axis keeps the
 * mirror phase where it holds it. */
int32_t matching_member_mode(compaction_run_t *run, int32_t anchor, int32_t member, int axis);
/* After a pass, before the write-back (input order): 1 when every member still holds the
 * relation with its anchor it held in the loaded layout, and no piece held to its lines moved
 * along them. */
int matching_points_kept(compaction_run_t *run);

/* ---- sections ---- */

void section_bounds_reset(compaction_run_t *run);
void section_bounds_note(compaction_run_t *run, int32_t piece);
void section_bounds_recompute(compaction_run_t *run);
int32_t section_of(const compaction_run_t *run, int32_t piece);
/* The marker's first fabric limit; 0 without marker options. */
int32_t compaction_fabric_limit(const compaction_run_t *run);

/* ---- bands, windows, sort ---- */

point_t piece_y_band(compaction_run_t *run, int32_t piece);
void compaction_windows_plan(compaction_run_t *run);
/* Orders the pieces by x (ties by index, so runs repeat). 1, or 0 out of memory. */
int compaction_sort_by_x(compaction_run_t *run);
/* Back to the input order. 1, or 0 out of memory: the pieces then stay in x order and must not
 * be written back. */
int compaction_unsort(compaction_run_t *run);

/* ---- checks, repair, write-back ---- */

int32_t compaction_precheck(compaction_run_t *run);
int32_t layout_repair(compaction_run_t *run, int allow_moves);
void compaction_write_back(compaction_run_t *run);
/* Far corners from the positions. */
void reference_points_refresh(compaction_run_t *run);

/* ---- the ring table ---- */

void separation_ring_table_create(separation_ring_table_t *table);
void separation_ring_table_free(separation_ring_table_t *table);
int separation_ring_table_grow(separation_ring_table_t *table, int32_t pieces);
/* The slot of partner j in piece i's ring, or NULL out of memory. */
separation_list_t *separation_ring_slot(separation_ring_table_t *table, int32_t i, int32_t j);
/* Stores a copy of the list as the candidates of (i, j). 1, or 0 out of memory. */
int separation_ring_store(separation_ring_table_t *table, int32_t i, int32_t j,
                          const separation_list_t *list);
/* The candidates stored for (i, j), or NULL. */
const separation_list_t *separation_ring_get(const separation_ring_table_t *table, int32_t i,
                                             int32_t j);

/* ---- called by the layout pass ---- */

/* Every placement whose stencil option is not marked for its position becomes provisional; the
 * reference piece none. */
void provisional_from_options(const placement_list_t *placements, compaction_run_t *run);
/* Replaces a piece index in the excluded-pair list. */
void excluded_pair_renumber(compaction_run_t *run, int32_t old_index, int32_t new_index);

/* ---- the run's geometry ---- */

const placement_variant_t *compaction_variant(const compaction_run_t *run, int32_t piece);
int32_t compaction_right_extent(const compaction_run_t *run, int32_t piece);
int32_t compaction_top_extent(const compaction_run_t *run, int32_t piece);
int32_t compaction_end_allowance(const compaction_run_t *run, int32_t piece);
/* A placed piece: kind 1 or 2. */
int compaction_is_placed(const compaction_run_t *run, int32_t piece);

#endif
