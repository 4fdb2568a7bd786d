/*
 * The position evaluator: for every piece still to place it keeps the positions at which the
 * piece could stand (touching placed pieces or the marker edges, on its pattern lines, inside
 * the marker, overlapping nothing) with their scores, and updates them after every placement.
 * One evaluator per evaluation thread; the evaluation frame (owned by the context's candidate
 * evaluator) holds what every evaluator of a context shares: the cells, the scoring grid of the
 * placed pieces, the x limit and the piece just placed.
 *
 * Pieces are evaluated through their evaluation record (eval_piece_t): the piece's variant, its
 * allowed ranges, its own grid of placed pieces, its pattern lists and its candidate list. Only
 * the evaluator that took a piece writes its record during a pass.
 */
#ifndef QRV_POSITION_EVALUATOR_H
#define QRV_POSITION_EVALUATOR_H

#include <stdint.h>

#include "clib_int_array.h"
#include "clib_pool.h"
#include "edge_ring_overlap.h"
#include "geometry_core.h"
#include "os_threads.h"
#include "overlap_memo.h"
#include "pair_relation.h"
#include "pattern_refs.h"
#include "placement_states.h"
#include "relation_queries.h"

struct polyline_table_t;
struct manager_t;

/* Band lists per column; a y above the marker width belongs to the last band. */
#define EVAL_BANDS 3
/* Columns of a grid. The cell width is the widest piece's extent, so tiny pieces with one laid
 * far along the marker (a preset at x = 1.5e9 among pieces of 1 to 100 units) asked for a column
 * array of gigabytes, or doubled its size past int32. Points beyond the last column share it:
 * every scan of a grid starts at a point's column and reads the entries' own geometry, so a
 * shared column only makes it read more entries. */
#define EVAL_GRID_COLUMN_LIMIT 4096
/* Points one update may make from the pattern lines of a matching piece; a tiny period over a
 * long marker would otherwise exhaust memory. */
#define EVAL_PATTERN_POINT_CAP 65536
/* What the updates of all matching kinds may make together: each kind keeps what its updates
 * make (its candidates, their scratch copy, the saved start layout's copy), so with many
 * matching kinds each update's cap is their share of this, never below the floor. A fabric as
 * wide as the coordinate range with a stripe every centimetre gave each of six hundred turned
 * variants its 65,536 starting positions: 2.6 GB, and seconds before the first layout. */
#define EVAL_PATTERN_POINT_BUDGET (1 << 20)
#define EVAL_PATTERN_POINT_FLOOR 1024
/* Penalty when no stripe line can be matched: a right angle, in thousandths of a degree. */
#define EVAL_NO_LINE_PENALTY 90000

/* A scoring shape: an edge ring of the piece's outline grown by the overlap distance. A placed
 * piece's shape keeps its ring relative to its reference point; a moving shape's ring is held
 * where it was last moved to (x, y), so that the next move is one translation. */
typedef struct scoring_shape_t {
    edge_ring_t ring;
    int32_t x, y;             /* where the ring's points are now (relative to the reference) */
    int32_t min_x, min_y;     /* the ring's box relative to the reference point */
    int32_t max_x, max_y;
    /* The ring a moving shape was loaded from, as long as its points are exactly that ring's
     * moved by (x, y); NULL otherwise (not loaded, or a move went past the coordinate range).
     * The overlap memo keys on it. */
    const edge_ring_t *source;
    /* Edges the ring's array has room for once a load made it (0 before): a moving shape is
     * loaded for one kind after another, and fitting the array to each kind's ring took a
     * reallocation nearly every time. */
    int32_t edge_capacity;
    /* The ring's non-horizontal edges listed for measures at an offset: a frame's variant shape
     * owns its list, a moving shape borrows its source's (NULL: none, or no memory for it). */
    const quick_ring_t *quick;
} scoring_shape_t;

/* One placed piece's scoring shape in the frame's grid. */
typedef struct score_entry_t {
    const scoring_shape_t *shape;
    int32_t x, y; /* the placed reference point */
    int32_t stamp;
    int32_t class_index; /* -1 without a class */
} score_entry_t;

/* The box of a run of EVAL_SCORE_BLOCK filed shapes of a band, in marker coordinates, and the
 * range of their reference points. */
#define EVAL_SCORE_BLOCK 32
typedef struct score_block_t {
    int64_t min_x, min_y, max_x, max_y;
    int32_t ref_min_x, ref_min_y, ref_max_x, ref_max_y;
} score_block_t;

typedef struct score_band_t {
    score_entry_t *items;
    int32_t count, capacity;
    int32_t min_y, max_y;
    score_block_t *blocks; /* one per EVAL_SCORE_BLOCK items */
    int32_t block_capacity;
} score_band_t;

typedef struct score_column_t {
    score_band_t bands[EVAL_BANDS];
    int32_t band_count;
} score_column_t;

typedef struct score_grid_t {
    score_column_t *columns;
    int32_t count, capacity;
} score_grid_t;

/* Column, next column, band and next band of a point. */
typedef struct eval_cell_t {
    int32_t column, next_column;
    int32_t band, next_band;
} eval_cell_t;

/* The stripes a matching piece is measured against: periodic horizontal lines, or the rows of
 * the run's pattern-line table. */
typedef struct stripe_source_t {
    int32_t periodic;
    int32_t start, period, end; /* periodic lines at start + k x period up to end */
    const struct polyline_table_t *table;
} stripe_source_t;

/* The evaluation record of one piece: its kind state (candidates, pattern lists) with the
 * kind record's limits, and what only the evaluator keeps. A candidate's threshold is its
 * matching penalty. */
/* The pre-test records of one slot of a piece's grid: record i for the slot's item i. */
typedef struct relation_clip_list_t {
    relation_clip_t *items; /* usable -1: not made yet */
    int32_t count, capacity;
} relation_clip_list_t;

/* The box of a run of candidate positions. */
typedef struct candidate_box_t {
    int32_t min_x, min_y, max_x, max_y;
} candidate_box_t;

typedef struct eval_piece_t {
    kind_state_t *state;
    placement_variant_t *variant;
    int32_t lowest_x, lowest_y, highest_y; /* reference-point ranges, widened by d */
    int32_t matching;
    /* The kind's variant is never offered to a choice (variant_never_offered): it keeps no
     * candidates. */
    int32_t never_offered;
    int32_t pending; /* work waits for the current pass */
    int32_t class_index;
    column_list_t grid;          /* placed pieces as seen from this piece */
    point_array_t points;        /* contact points of one collection */
    relation_list_t constraints; /* extra constraints: stays empty */
    const int32_t *sections;     /* section lines (y) of the piece */
    int32_t section_count;
    int32_t *section_storage; /* the lines of the variant's section zones, when it has them */
    /* Scoring rings of the counting members (the first member's first), relative to the
     * reference point. */
    const edge_ring_t *const *shape_rings;
    const quick_ring_t *const *shape_quicks; /* each ring's list (or NULL), or NULL for none */
    int32_t shape_count;
    /* Matching reference points and the probe height and width, relative to the reference. */
    point_t match_first, match_second;
    int32_t width, height;
    /* The kind's unscored candidates stand for the score against the zones and every filed
     * shape of stamp up to scored_stamp (of frame epoch scored_epoch): what the evaluation
     * would have summed for them by now. may_defer: some candidate may be unscored. */
    int32_t scored_stamp;
    uint32_t scored_epoch;
    int32_t may_defer;
    /* The clipped contact search's records of the grid's entries, made when first asked for
     * and kept with the grid (an entry is in the grid until it is cleared): COLUMN_SLOTS lists
     * per column, all for the clip notes_clip. */
    relation_clip_list_t *clip_notes;
    int32_t clip_note_columns;
    hit_clip_t notes_clip;
    /* A grid fill's learning (the frame's grid_batch): a copy flags the candidates it rules out
     * instead of closing the list over them, and passes over the blocks of candidates whose
     * box it cannot meet; the flagged leave the list, in order, when the fill ends. The first
     * `batched` candidates are covered by the flags and boxes. */
    uint8_t *dropped;
    candidate_box_t *blocks; /* of each EVAL_BATCH_BLOCK candidates */
    candidate_box_t *groups; /* of each EVAL_BATCH_GROUP blocks */
    int32_t batch_capacity;
    int32_t batched;
    int32_t dropped_count;
    /* The frame epoch in which making the kind's candidates failed or an update had to drop
     * them all untested (a relation not made, out of memory), plus one; 0 when neither has
     * happened. What learning left in that epoch is not what learning the same start again
     * makes. */
    uint32_t failed_epoch;
} eval_piece_t;

/* A near entry's box in marker coordinates, its far sides as wide as a sum can reach. */
typedef struct near_box_t {
    int32_t min_x, min_y;
    int64_t max_x, max_y;
} near_box_t;

/* A contact point and the near entry whose crossing it is (-1: none). */
typedef struct source_point_t {
    int32_t x, y;
    int32_t near;
    int32_t unused; /* a record of 16 bytes moves in one piece as the sort shifts it */
} source_point_t;

/* Where a near entry is filed: column, slot and item of the piece's grid. */
typedef struct near_place_t {
    int32_t column, slot, item;
} near_place_t;

typedef struct position_evaluator_t position_evaluator_t;
typedef struct evaluation_frame_t evaluation_frame_t;
typedef void (*eval_piece_routine_t)(position_evaluator_t *evaluator);

/* What the evaluators of one context share. */
struct evaluation_frame_t {
    int32_t cell_width;  /* the largest piece extent, 1 to 1,000,000 */
    int32_t band_height; /* (marker width + d) / 3 + 1 */
    int32_t marker_width;
    int32_t d;
    score_grid_t grid;
    int32_t stamp;
    uint32_t epoch;             /* counts the clears of the grid, whose stamps start again */
    int32_t placed_stamp_from;  /* the first stamp of the piece just placed */
    /* Leave new candidates unscored for the choice's scorer (deferred_scorer_t); off, every
     * candidate is scored when it is made. */
    int32_t defer_scores;
    /* Tests only: 1 probes every neighbour of the clipped contact search, without asking first
     * whether its probe can keep a crossing (the candidates must not change). */
    int32_t probe_every_neighbour;
    /* A grid fill is learnt: see eval_piece_t's dropped flags. Set and ended by
     * evaluation_frame_batch_begin and _end on the frame's own thread, between rounds. */
    int32_t grid_batch;
    /* The x limit. */
    int32_t limit_on;
    int32_t limit_x[2];
    int32_t min_x;
    /* The three border rings of the marker, scored against every candidate. */
    const edge_ring_t *zones[3];
    int32_t zone_count;
    stripe_source_t stripes;
    /* The piece just placed. */
    placement_variant_t *placed_variant;
    int32_t placed_x, placed_y;
    eval_cell_t placed_cell;
    int32_t right_end, top;
    const scoring_shape_t *placed_shapes;
    int32_t placed_shape_count;
    int32_t placed_class;
    /* The pass. */
    eval_piece_routine_t routine;
    eval_piece_t **pieces;
    int32_t piece_count;
    os_atomic_int32_t next_piece;
    position_evaluator_t **evaluators; /* one per evaluation task */
    int32_t evaluator_count, evaluator_capacity;
    /* Evaluation records by kind number, made on first use. */
    eval_piece_t **records;
    int32_t record_count;
    /* Scoring shapes of every variant (by pair-cache row): its counting members' rings moved
     * to its reference point, made on first use. */
    scoring_shape_t **variant_shapes;
    int32_t *variant_shape_counts;
    int32_t variant_shape_capacity;
    struct model_t *model;
    /* Names the current set of variant shapes for the evaluators' overlap memos: taken from a
     * process-wide count when the first of a set is made, 0 again when the set is freed. */
    uint64_t shape_serial;
    int32_t class_stats; /* score against other classes into per-class sums */
    int32_t class_count;
    pair_cache_t *pair_cache;
    /* The relation of (placed, moving); null out of memory. The default reads the pair cache
     * through the evaluator's own front. */
    const pair_relation_t *(*relation_of)(position_evaluator_t *evaluator,
                                          placement_variant_t *placed,
                                          placement_variant_t *moving);
    void *relation_data; /* the hook's */
    /* Points one update may make from pattern lines; EVAL_PATTERN_POINT_CAP when 0. */
    int32_t pattern_point_cap;
    /* The kinds that stand on pattern lines, among which EVAL_PATTERN_POINT_BUDGET is shared
     * (evaluation_pattern_cap); 0 or 1 leaves the cap whole. */
    int32_t matching_kinds;
    /* Guards what tasks of one round may make on first use (records, scoring shapes, the
     * filing of the piece just placed); null for a frame used by one thread. */
    os_critical_section_t *lock;
};

struct position_evaluator_t {
    clib_pool_task_t task; /* run routine: evaluator_worker_loop */
    int32_t evaluated;
    evaluation_frame_t *frame;
    struct manager_t *manager;
    int32_t d, d_plus_1, minus_d_plus_1;
    relation_query_t query;
    overlap_probe_t probe;
    probe_options_t probe_options;
    const placed_relation_t *fixed; /* the contact partner of the current collection */
    int64_t fixed_far_x, fixed_far_y;
    pair_context_t pairs; /* the evaluator's own front of the shared pair cache */
    int32_t pairs_ready;
    eval_piece_t *piece;
    /* The piece just placed as this evaluator updates with it (copied from the frame, or taken
     * from the candidate evaluator's candidate by the task step). */
    placement_variant_t *placed_variant;
    int32_t placed_x, placed_y;
    const scoring_shape_t *placed_shapes;
    int32_t placed_shape_count;
    const pair_relation_t *placed_relation;
    eval_cell_t start_cell;
    placed_relation_t current_entry;
    scoring_shape_t shape;
    scoring_shape_t *extra_shapes;
    int32_t extra_capacity;
    overlap_memo_t memo; /* measures of the moving shapes against the frame's variant shapes */
    /* Placed entries the current contact set touches; grows as needed. */
    const placed_relation_t **near;
    /* The box of each near entry, in the same order: the free test of every contact point asks
     * each entry whether the point lies in its box, and the boxes side by side answer that
     * without reaching through the entry to its relation and shape. */
    near_box_t *near_boxes;
    /* Where each near entry is filed in the piece's grid (column, slot, item): the contact
     * search gathers the entries before it probes any, and the pre-test's notes are kept by
     * place. */
    near_place_t *near_places;
    /* For each near entry, the count of the contact search's crossings once the entry was
     * probed: the crossings between one entry's count and the next's lie on that entry's
     * outline, and the free test asks that entry last, as it all but never turns its own
     * crossings down. */
    int32_t *near_hit_ends;
    int32_t near_count, near_capacity;
    /* The points of one conversion to candidates with the near entry each came from; grows as
     * needed. */
    source_point_t *source_points;
    int32_t source_capacity;
    /* The clipped contact search's record of the fixed entry, for the pre-test that passes
     * over neighbours whose probe would keep nothing. */
    relation_clip_t clip_fixed;
    /* Relation probes made by the contact searches: a count of work, for tests. */
    int64_t relation_probes;
    /* Edge pairs the pre-tests of those searches played: a count of work, for tests. */
    int64_t clip_pairs;
    clib_int_array_t x_lines, y_lines;
    point_array_t match_scratch;
    /* Per-class sums of this evaluator, merged by the driver after a pass. */
    double *class_sums;
    int32_t *class_counts;
    int32_t class_capacity;
    thread_cpu_time_t time;
};

/* ---- Set-up -------------------------------------------------------------------------------- */

/* Zeroes the evaluator and links it to the frame, the manager (may be null for a frame built by
 * hand) and the thread record; the distance block, the collector and the lists are made for the
 * overlap distance d. 1, or 0 out of memory (what was made is freed again). */
int position_evaluator_init(evaluation_frame_t *frame, position_evaluator_t *evaluator,
                            struct manager_t *manager, clib_pool_thread_t *thread, int32_t d);
void position_evaluator_free(position_evaluator_t *evaluator);
/* Copies the run's switches into the evaluator's pair-cache front. */
void position_evaluator_sync(position_evaluator_t *evaluator, int32_t duplicate_pairing,
                             int32_t bands);

/* Frees a piece record's own lists (grid, points, constraints); the kind state is not touched. */
void eval_piece_free(eval_piece_t *piece);
void score_grid_free(score_grid_t *grid);
/* Empties every band of the grid, keeping the storage. */
void score_grid_clear(score_grid_t *grid);

/* ---- Cells and grids ----------------------------------------------------------------------- */

/* The cell of a point: column x / cell width (0 for negative x, at most the grid's last column
 * EVAL_GRID_COLUMN_LIMIT - 1), band y / band height clamped to 0..2; any y above the marker
 * width gives bands 2 and 3. */
void grid_cell_of_point(int32_t x, eval_cell_t *out, const evaluation_frame_t *frame, int32_t y);
/* Files a placed piece's scoring shape by the cell of its right end and top. 1, or 0 out of
 * memory. */
int grid_add_shape(int32_t x, int32_t y, score_entry_t *out, evaluation_frame_t *frame,
                   const scoring_shape_t *shape, int32_t class_index);
/* Files a placed relation in a piece's grid at the given cell. 1, or 0 out of memory. */
int piece_grid_add(column_list_t *grid, const eval_cell_t *cell, const placed_relation_t *entry);
/* The largest entry x plus relation extent over the last column of a grid; 0 without columns. */
int32_t grid_right_end(const column_list_t *grid);

/* ---- Questions about one position ------------------------------------------------------------ */

/* 1 when the current piece may stand at (x, y): inside its allowed ranges, not left of the x
 * limit's minimum, on its pattern lines (matching pieces), and clear of every placed entry of
 * its grid that could reach the position. `exempt` is skipped once when its relation is a
 * computed single polygon. */
int evaluator_position_free(position_evaluator_t *evaluator, int32_t x, int32_t y,
                            const placed_relation_t *exempt);
/* The contact points of the current piece with one placed entry of its grid, where it touches
 * that entry and another entry, the allowed-range lines, the section lines or the x limit
 * lines: appended to the piece's points, untested. 1, or 0 out of memory. */
int evaluator_contact_points(position_evaluator_t *evaluator, const placed_relation_t *fixed);
/* The overlap measure of a scoring shape moved to (x, y) against a fixed ring: 0 when their
 * boxes do not overlap (touching is not overlapping), else the common area >> 20. */
int64_t scoring_overlap_measure(scoring_shape_t *shape, int32_t x, int32_t y,
                                const edge_ring_t *fixed);
/* Adds the overlap measures of the piece's scoring shape at the candidate to its score: against
 * the frame's zones and the placed shapes of the scoring grid that could meet it. */
void evaluator_score_candidate(position_evaluator_t *evaluator, candidate_t *candidate,
                               scoring_shape_t *shape);
/* The scorer a choice hands to the kinds of one frame: it scores a kind's unscored candidates
 * with the given evaluator (whose moving shapes it loads; the evaluator's piece is left as it
 * was). Only the thread that owns the evaluator may use it, between rounds. */
typedef struct deferred_scorer_t {
    candidate_scorer_t head;
    position_evaluator_t *evaluator;
    const struct kind_state_t *loaded; /* the kind whose shapes the evaluator holds now */
} deferred_scorer_t;
void deferred_scorer_init(deferred_scorer_t *scorer, position_evaluator_t *evaluator);
/* Before a choice: the evaluator's moving shapes may have been used for something else. */
void deferred_scorer_forget(deferred_scorer_t *scorer);
/* Scores every unscored candidate of the current piece now (a no-op when none is). */
void evaluator_settle_scores(position_evaluator_t *evaluator);
/* The rule for new pattern entries of the current piece (entries added since its candidates
 * were made, as its marks tell): candidates off the patterns are dropped, the marks move to
 * the counts, and the pattern positions against every placed entry of its grid and on its
 * boundary lines become scored candidates. 1 when there were new entries, else 0 (nothing
 * done). */
int evaluator_patterns_update(position_evaluator_t *evaluator);
/* Loads the current piece's scoring shapes. 1, or 0 out of memory. */
int evaluator_load_shape(position_evaluator_t *evaluator);

/* What the contact measure found of one placed piece: its covered measure (against every other
 * filed shape and the marker's zones) and its reference measure (the area of its grown
 * outlines), both in the scoring unit (2^20 square micrometres). */
typedef struct contact_measure_t {
    int64_t covered;
    int64_t reference;
} contact_measure_t;
/* Receives a piece's measure against one filed shape of the given class (-1 without one). */
typedef void (*contact_sink_t)(void *data, int32_t class_index, int64_t measure);

/*
 * The contacts of a placed piece of the variant whose reference point stands at (x, y): its
 * scoring shapes against the frame's zones and against every shape filed in the scoring grid
 * that could meet them, its own filing (the variant's shapes at the same point) left out. Each
 * non-zero measure against a filed shape goes to the sink with the filed piece's class. The
 * evaluator's moving shapes are used as scratch. 1, or 0 out of memory (out left at 0).
 */
int evaluator_contact_measure(position_evaluator_t *evaluator, const placement_variant_t *variant,
                              int32_t x, int32_t y, contact_sink_t sink, void *data,
                              contact_measure_t *out);

/* The matching penalty, thousandths of a degree, of the piece at (x, y). */
int32_t matching_penalty(position_evaluator_t *evaluator, int32_t x, int32_t y);
/* The penalty of matching points m1, m2 and probes a, b (marker coordinates) against the stripes:
 * 0 when m1 and m2 coincide, EVAL_NO_LINE_PENALTY when no line serves. */
int32_t matching_penalty_at(const stripe_source_t *stripes, point_t m1, point_t m2, point_t a,
                            point_t b);

/* ---- Piece evaluation ------------------------------------------------------------------------- */

/* Starts the current piece: empties its lists, sets its allowed ranges from the variant and
 * makes its boundary candidates. 1, or 0 out of memory. */
int evaluator_begin_piece(position_evaluator_t *evaluator);
/* The points one update of a matching kind may make: the cap (EVAL_PATTERN_POINT_CAP when 0),
 * or the kind's share of EVAL_PATTERN_POINT_BUDGET among `matching_kinds` when that is smaller,
 * but at least EVAL_PATTERN_POINT_FLOOR. */
int32_t evaluation_pattern_cap(int32_t cap, int32_t matching_kinds);
/* The pool task: takes pieces from the frame's list until none is left. */
void evaluator_worker_loop(clib_pool_task_t *task);
/* The per-piece routines of a pass. */
void evaluator_task_place(position_evaluator_t *evaluator);
void evaluator_task_bind(position_evaluator_t *evaluator);
void evaluator_task_enumerate(position_evaluator_t *evaluator);
/* A piece laid inside a region that begins at the frame's limit (limit on): keeps its positions
 * at or right of the frame's minimum x, in order, and adds the free positions on the limit lines
 * (where it touches a piece of its grid there, or lies on them at its lowest, highest and
 * section y) that it does not hold yet. 1, or 0 out of memory (the piece may then hold fewer
 * positions). */
int evaluator_region_positions(position_evaluator_t *evaluator);

/* Where a placed piece's relation is filed for a moving piece: the frame of the relation as
 * the moving piece's reference point sees it. */
void placed_entry_of(const pair_relation_t *relation, const placement_variant_t *placed,
                     const placement_variant_t *moving, int32_t placed_x, int32_t placed_y,
                     placed_relation_t *out);

/* The relation of the marker container (the variant of the pair cache's row) and a placement's
 * variant, placed so that the placement's reference point is the position to test in it. 1 with
 * the relation, 0 when the placement has no variant, the row no variant or the relation never
 * collides (out's relation is then null). */
int placement_container_relation(const placement_t *placement, placed_relation_t *out,
                                 position_evaluator_t *evaluator, int32_t container_row);

/* Sets the piece just placed and files its scoring shapes in the grid. 1, or 0 out of memory. */
int evaluation_frame_place(evaluation_frame_t *frame, placement_variant_t *variant, int32_t x,
                           int32_t y, const scoring_shape_t *shapes, int32_t shape_count,
                           int32_t class_index);
/* Runs the frame's routine for every piece of its list: on the calling thread with one
 * evaluator or no pool, else as one round of the pool, whose borrowed master is the calling
 * thread (the first evaluator's task assigned as the pool's master task). */
void evaluation_frame_run(evaluation_frame_t *frame, clib_pool_t *pool);

/* A grid fill begins: the copies' rounds until evaluation_frame_batch_end flag the candidates
 * they rule out and leave the lists' closing to the end. Off while
 * evaluation_grid_batching is 0. */
void evaluation_frame_batch_begin(evaluation_frame_t *frame);
/* The fill has ended: every record's flagged candidates leave its list, the others keeping
 * their order, as when each copy closed the list itself. */
void evaluation_frame_batch_end(evaluation_frame_t *frame);
/* Tests only: 0 learns a grid fill one copy at a time, each closing the lists itself (the
 * reference the batched learning must match). 1 by default. */
extern int evaluation_grid_batching;
/* Tests only: 0 walks every filed shape of a band when scoring, without passing over the blocks
 * out of reach (the reference of the blocks' test). 1 by default. */
extern int evaluation_score_blocks;

/* Frees what the frame owns: grid, evaluation records, scoring shapes, the evaluator list (not
 * the evaluators). */
void evaluation_frame_free(evaluation_frame_t *frame);
/* Forgets the placed pieces of the scoring grid (a new layout begins); storage is kept. */
void evaluation_frame_clear(evaluation_frame_t *frame);
/* Adds an evaluator to the frame's list. 1, or 0 out of memory. */
int evaluation_frame_add(evaluation_frame_t *frame, position_evaluator_t *evaluator);
void evaluation_frame_remove(evaluation_frame_t *frame, position_evaluator_t *evaluator);
/* The evaluation record of a kind state, made on first use and synced with the state: its
 * variant, its kind record's limits and its scoring rings. Null out of memory. */
eval_piece_t *evaluation_frame_record(evaluation_frame_t *frame, kind_state_t *state);
/* The scoring shapes of a variant (count in *count); null without a model or out of memory. */
const scoring_shape_t *evaluation_frame_variant_shapes(evaluation_frame_t *frame,
                                                       const placement_variant_t *variant,
                                                       int32_t *count);

/* Adds every evaluator's per-class sums and counts into the table's (n classes), evaluator by
 * evaluator in list order so that the double sums do not depend on which thread took which
 * piece, and empties the evaluators' own. */
void evaluation_frame_merge_class_stats(evaluation_frame_t *frame, double *sums, int32_t *counts,
                                        int32_t n);

/* Appends every evaluator's evaluated count to the buffer (doubling it). 1, or 0 out of
 * memory. */
int evaluator_counts_append(const evaluation_frame_t *frame, clib_int_array_t *buffer);

#endif
