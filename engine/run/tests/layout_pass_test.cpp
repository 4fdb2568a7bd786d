// The layout pass over imported jobs whose result rows are preset through the operation table:
// fixed presets read into items and written back by the best-result writer, the kinds by mode,
// free rows, unpositioned and pending placements, the order of the items, refused reads and the
// efficiency of a loaded layout.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "candidate_evaluator.h"
#include "compaction.h"
#include "engine_context.h"
#include "engine_import_fixture.h"
#include "layout_pass.h"
#include "manager.h"
#include "model.h"
#include "operations.h"
#include "piece_classes.h"
#include "placement_context.h"
#include "placement_states.h"
#include "placement_variant.h"
#include "run_reporting.h"
#include "shape_variants.h"
#include "stencil_builder.h"
#include "stencil_set.h"

namespace
{

/* A caller's fixed placement of one instance shape. */
struct Preset {
    int32_t x, y;
    double angle;
    int32_t flip_a, flip_b;
};

class LayoutPassTest : public EngineImportTest
{
  protected:
    void SetUp() override
    {
        EngineImportTest::SetUp();
        memset(&table, 0, sizeof(table));
        operation_table_fill(&table);
    }

    /* A star-shaped polygon around its centre: seeded radii at increasing angles. */
    static int32_t add_random_shape(std::mt19937 &random)
    {
        std::uniform_int_distribution<int32_t> corners(5, 9), radius(1500, 6000);
        const int32_t n = corners(random);
        std::vector<int32_t> xy;
        for (int32_t i = 0; i < n; i++) {
            const double turn = 2.0 * M_PI * i / n;
            const int32_t r = radius(random);
            xy.push_back(8000 + (int32_t)lround(r * cos(turn)));
            xy.push_back(8000 + (int32_t)lround(r * sin(turn)));
        }
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy.data(), n, 0, &id), QRV_OK);
        return id;
    }
    static int32_t add_rectangle(int32_t w, int32_t h)
    {
        const int32_t xy[] = {0, 0, w, 0, w, h, 0, h};
        int32_t id = -1;
        EXPECT_EQ(add_geometric_shape_int_points(xy, 4, 0, &id), QRV_OK);
        return id;
    }
    /* Quarter-turn steps with both flips: any other whole-tenth angle needs a dynamic entry. */
    void add_groups()
    {
        ASSERT_EQ(add_rotation_step_group(0, 90.0, 360.0, &groups[0]), QRV_OK);
        ASSERT_EQ(add_first_flip_group(0, 1, &groups[1]), QRV_OK);
        ASSERT_EQ(add_second_flip_group(0, 1, &groups[2]), QRV_OK);
    }
    /* A stencil of `instances` instances, each of the given shapes. */
    void add_stencil(const std::vector<int32_t> &shapes, int32_t instances = 1)
    {
        ASSERT_EQ(begin_stencil_import(instances), QRV_OK);
        for (int32_t i = 0; i < instances; i++) {
            ASSERT_EQ(begin_instance_import((int32_t)shapes.size(), 0.0f, 0.0f), QRV_OK);
            ASSERT_EQ(set_instance_groups(groups, 3), QRV_OK);
            for (int32_t shape : shapes) {
                ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
                ASSERT_EQ(add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                    1, 1, 0, 0, -1),
                          QRV_OK);
            }
        }
    }
    /* Ends the import; the preparation the import does not run yet is run here. */
    static void prepare()
    {
        ASSERT_EQ(end_import(), QRV_OK);
        stencil_set_t *set = engine_context.stencil_set;
        if (set->variants == nullptr) {
            ASSERT_EQ(stencil_set_prepare(set), QRV_OK);
            ASSERT_EQ(model_prepare(engine_context.model), 1);
            ASSERT_EQ(piece_classes_prepare(engine_context.piece_classes), QRV_OK);
            ASSERT_EQ(piece_classes_classify(engine_context.piece_classes), QRV_OK);
        }
        ASSERT_NE(set->variants, nullptr);
    }
    void fix(int32_t row, int32_t column, const Preset &p, int32_t pinned = 0, int32_t unmarked = 1)
    {
        ASSERT_EQ(table.set_result_placement(row, column, 1, 1, p.x, p.y, p.angle, 0.0, p.flip_a,
                                             p.flip_b, pinned, unmarked),
                  QRV_OK);
    }
    static manager_t *manager()
    {
        return engine_context.manager;
    }
    /* The first placement of a row of the best record, read through the operation table. */
    struct BestPlacement {
        int32_t placed, fixed, x, y, flip_a, flip_b, pinned, unmarked;
        double angle, extra;
    };
    void best_placement(int32_t row, BestPlacement *p)
    {
        ASSERT_EQ(table.get_result_placement(&manager()->best, row, 0, &p->placed, &p->fixed, &p->x,
                                             &p->y, &p->angle, &p->extra, &p->flip_a, &p->flip_b,
                                             &p->pinned, &p->unmarked),
                  QRV_OK);
    }
    static layout_pass_t *pass()
    {
        return manager_layout_pass(engine_context.manager);
    }
    /* The caller's rows, byte for byte. */
    static std::vector<result_placement_t> rows_snapshot()
    {
        std::vector<result_placement_t> all;
        const result_head_t &head = engine_context.result->head;
        for (int32_t r = 0; r < head.row_count; r++) {
            all.push_back(result_placement_t{}); /* the row's own marker */
            all.back().placed = head.rows[r].chosen;
            for (int32_t c = 0; c < head.rows[r].count; c++)
                all.push_back(head.rows[r].placements[c]);
        }
        return all;
    }
    static void expect_rows(const std::vector<result_placement_t> &before)
    {
        const std::vector<result_placement_t> after = rows_snapshot();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(memcmp(after.data(), before.data(), before.size() * sizeof(result_placement_t)),
                  0);
    }
    /* Reads the rows as the first layout, a load or a check would (mode 0 or 1). */
    static int read_rows(int32_t mode, int check = 0)
    {
        layout_pass_t *p = pass();
        p->manager = manager();
        p->result = engine_context.result;
        p->check_mode = check;
        const int ok = layout_pass_rows(p, mode, nullptr);
        p->check_mode = 0;
        return ok;
    }

    /* The main context's stencil and kind states, made here when the context has none yet. */
    static context_states_t *main_states()
    {
        placement_context_t *context = manager()->main_context;
        context_states_t *states = &context->states;
        if (states->stencils == nullptr) {
            states->manager = manager();
            states->stencil_set = engine_context.stencil_set;
            states->classes = engine_context.piece_classes;
            EXPECT_EQ(stencil_states_create(states), QRV_OK);
            EXPECT_EQ(kind_state_set_attach(context, states), QRV_OK);
        }
        return states;
    }
    static const stencil_state_t &state_of(int32_t row)
    {
        return main_states()->stencils[row];
    }
    /* The variant of a slot of the record's list; null for a slot kept for dynamic entries that
     * do not exist. */
    static const placement_variant_t *slot_variant(const stencil_record_t &record, int32_t at)
    {
        const uint32_t id = record.slots[at];
        const uint32_t n = id >> 24, k = id & 0xffffu, shape = (id >> 16) & 0xffu;
        if ((int32_t)k >=
            record.instances[n].shapes[shape].entry_count + record.states[n][shape].dynamic_count)
            return nullptr;
        const orientation_entry_t *entry = placement_variant_get(id, &record);
        return engine_context.stencil_set->variants->index[entry->variant];
    }

    qrv_interface_t table;
    int32_t groups[3] = {-1, -1, -1};
};

TEST(LayoutAngleTenths, TruncatedReducedAndSigned)
{
    struct Case {
        double angle, extra;
        int ok;
        int32_t tenths;
        int negative;
    } cases[] = {
        {37.0, 0.0, 1, 370, 0},    {37.05, 0.0, 1, 370, 0}, {-45.0, 0.0, 1, 450, 1},
        {725.3, 0.0, 1, 53, 0},    {10.0, 12.5, 1, 25, 1},  {-360.0, 0.0, 1, 0, 0},
        {1e300, 0.0, 1, -1, 0},    {NAN, 0.0, 0, 0, 0},     {0.0, INFINITY, 0, 0, 0},
        {-INFINITY, 0.0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.angle);
        int32_t tenths = -7;
        int negative = -7;
        ASSERT_EQ(layout_angle_tenths(c.angle, c.extra, &tenths, &negative), c.ok);
        if (!c.ok)
            continue;
        EXPECT_GE(tenths, 0);
        EXPECT_LT(tenths, 3600);
        if (c.tenths >= 0) {
            EXPECT_EQ(tenths, c.tenths);
            EXPECT_EQ(negative, c.negative);
        }
    }
}

/* Seeded random pieces at random whole-tenth angles and flips (37.0 among them): the preset read
 * by the pass and written back by the best-result writer is exactly the caller's. */
TEST_F(LayoutPassTest, FixedPresetsComeBackExactlyThroughTheBestResult)
{
    std::mt19937 random(20261213);
    ASSERT_EQ(set_main_fabric(1500000), QRV_OK);
    add_groups();
    const int32_t stencils = 12;
    for (int32_t s = 0; s < stencils; s++)
        add_stencil({add_random_shape(random)});
    prepare();

    std::uniform_int_distribution<int32_t> position(-200000, 1400000), tenth(-3599, 3599),
        flip(0, 1);
    std::vector<Preset> presets;
    for (int32_t s = 0; s < stencils; s++) {
        Preset p = {position(random), position(random), tenth(random) / 10.0, flip(random),
                    flip(random)};
        if (s == 0)
            p.angle = 37.0;
        if (s == 1)
            p.angle = 270.0;
        presets.push_back(p);
        ASSERT_EQ(table.set_result_stencil_instance(s, 0), QRV_OK);
        fix(s, 0, p);
    }
    ASSERT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 1);
    ASSERT_EQ(manager()->best_list.count, stencils);
    const stencil_record_t &first = engine_context.stencil_set->stencils[0];
    EXPECT_GT(first.states[0][0].dynamic_count, 0); /* 37.0 is no quarter turn */

    ASSERT_EQ(result_reset_rows(&manager()->best.head, stencils, stencils), 1);
    best_result_write(manager(), &manager()->best_list, 0);
    for (int32_t s = 0; s < stencils; s++) {
        SCOPED_TRACE(s);
        BestPlacement p;
        ASSERT_NO_FATAL_FAILURE(best_placement(s, &p));
        EXPECT_EQ(p.x, presets[(size_t)s].x);
        EXPECT_EQ(p.y, presets[(size_t)s].y);
        EXPECT_EQ(p.angle, presets[(size_t)s].angle);
        EXPECT_EQ(p.extra, 0.0);
        EXPECT_EQ(p.flip_a, presets[(size_t)s].flip_a);
        EXPECT_EQ(p.flip_b, presets[(size_t)s].flip_b);
    }
}

/* Pieces that may turn but not flip, preset at turns of half a turn and more: such a turn's key
 * reads as both flips, and the piece still loads in that orientation and comes back unflipped. */
TEST_F(LayoutPassTest, TurnsOfHalfATurnAndMoreLoadOnPiecesWithoutFlips)
{
    std::mt19937 random(20261214);
    ASSERT_EQ(set_main_fabric(1500000), QRV_OK);
    ASSERT_EQ(add_rotation_step_group(0, 90.0, 360.0, &groups[0]), QRV_OK);
    ASSERT_EQ(add_first_flip_group(0, 0, &groups[1]), QRV_OK);
    ASSERT_EQ(add_second_flip_group(0, 0, &groups[2]), QRV_OK);
    const double angles[] = {180.0, 200.0, 270.0, 359.9, -90.0, -170.5, 123.4};
    const int32_t stencils = (int32_t)(sizeof(angles) / sizeof(angles[0]));
    for (int32_t s = 0; s < stencils; s++)
        add_stencil({add_random_shape(random)});
    prepare();

    std::uniform_int_distribution<int32_t> position(0, 1400000);
    std::vector<Preset> presets;
    for (int32_t s = 0; s < stencils; s++) {
        presets.push_back({position(random), position(random), angles[s], 0, 0});
        ASSERT_EQ(table.set_result_stencil_instance(s, 0), QRV_OK);
        fix(s, 0, presets.back());
    }
    ASSERT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 1);
    ASSERT_EQ(manager()->best_list.count, stencils);
    ASSERT_EQ(result_reset_rows(&manager()->best.head, stencils, stencils), 1);
    best_result_write(manager(), &manager()->best_list, 0);
    for (int32_t s = 0; s < stencils; s++) {
        SCOPED_TRACE(angles[s]);
        BestPlacement p;
        ASSERT_NO_FATAL_FAILURE(best_placement(s, &p));
        EXPECT_EQ(p.x, presets[(size_t)s].x);
        EXPECT_EQ(p.y, presets[(size_t)s].y);
        EXPECT_EQ(p.angle, presets[(size_t)s].angle);
        EXPECT_EQ(p.flip_a, 0);
        EXPECT_EQ(p.flip_b, 0);
    }
}

/* One job for the kinds, the pending items, the free rows and the order of the items. Rows:
 * 0 fixed, 1 fixed and pinned, 2 unpositioned, 3 none, 4 free (chosen, nothing placed), 5 two
 * shapes of which one is placed, 6 fixed at the x of row 0 but lower. */
class LayoutPassRows : public LayoutPassTest
{
  protected:
    void SetUp() override
    {
        LayoutPassTest::SetUp();
        ASSERT_EQ(set_main_fabric(200000), QRV_OK);
        add_groups();
        const int32_t piece = add_rectangle(10000, 4000);
        for (int32_t s = 0; s < 7; s++)
            add_stencil(s == 5 ? std::vector<int32_t>{piece, piece} : std::vector<int32_t>{piece});
        prepare();
        for (int32_t s = 0; s < 7; s++) {
            if (s != 3) {
                ASSERT_EQ(table.set_result_stencil_instance(s, 0), QRV_OK);
            }
        }
        ASSERT_EQ(table.set_result_stencil_none(3), QRV_OK);
        fix(0, 0, {50000, 30000, 0.0, 0, 0});
        fix(1, 0, {20000, 60000, 90.0, 0, 0}, 1);
        ASSERT_EQ(table.set_result_placement_unpositioned(2, 0), QRV_OK);
        ASSERT_EQ(table.set_result_placement_unplaced(4, 0), QRV_OK);
        fix(5, 0, {90000, 5000, 180.0, 1, 0});
        ASSERT_EQ(table.set_result_placement_unplaced(5, 1), QRV_OK);
        fix(6, 0, {50000, 10000, 0.0, 0, 0});
    }
    struct Seen {
        int32_t row;
        int16_t kind;
    };
    static std::vector<Seen> items(const layout_item_list_t &list)
    {
        std::vector<Seen> seen;
        for (int32_t i = 0; i < list.count; i++)
            seen.push_back({list.items[i].stencil->index, list.items[i].kind});
        return seen;
    }
};

TEST_F(LayoutPassRows, KindsByModeAndPinnedAndPendingOnlyInACheck)
{
    struct Case {
        int32_t mode;
        int check;
        std::vector<int32_t> rows, kinds; /* in the items' order */
        int32_t pending_row;
    } cases[] = {
        /* Sorted by x, then y: row 1 (x 20000), row 6 before row 0 (same x, lower y), row 5. */
        {0, 0, {1, 6, 0, 5}, {2, 2, 2, 2}, -1},
        {1, 0, {1, 6, 0, 5}, {2, 1, 1, 1}, -1},
        {0, 1, {1, 6, 0, 5}, {2, 2, 2, 2}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.check);
        ASSERT_EQ(read_rows(c.mode, c.check), 1);
        const std::vector<Seen> seen = items(pass()->items);
        ASSERT_EQ(seen.size(), c.rows.size());
        for (size_t i = 0; i < seen.size(); i++) {
            EXPECT_EQ(seen[i].row, c.rows[i]) << i;
            EXPECT_EQ(seen[i].kind, c.kinds[i]) << i;
        }
        const std::vector<Seen> pending = items(pass()->pending);
        if (c.pending_row < 0) {
            EXPECT_TRUE(pending.empty());
        } else {
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(pending[0].row, c.pending_row);
            EXPECT_EQ(pending[0].kind, LAYOUT_ITEM_MOVABLE);
        }
        for (size_t i = 1; i < seen.size(); i++) {
            const layout_item_t &a = pass()->items.items[i - 1], &b = pass()->items.items[i];
            EXPECT_TRUE(a.x < b.x || (a.x == b.x && a.y <= b.y)) << i;
        }
    }
}

/* The free row is marked for the pass and handed back as the caller left it; so is every row
 * after a load and after a first layout that a non-finite angle fails, which leaves the contexts
 * unbound. */
TEST_F(LayoutPassRows, CallerRowsComeBackUnchanged)
{
    const std::vector<result_placement_t> before = rows_snapshot();
    ASSERT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 1);
    EXPECT_EQ(manager()->best_list.count, 4);
    expect_rows(before);

    fix(0, 0, {50000, 30000, NAN, 0, 0});
    const std::vector<result_placement_t> failing = rows_snapshot();
    /* As if the run had several contexts: the failed first layout binds and must unbind. */
    evaluation_task_t task;
    candidate_evaluator_t evaluator;
    memset((void *)&task, 0, sizeof(task));
    memset((void *)&evaluator, 0, sizeof(evaluator));
    evaluator.tasks = &task;
    evaluator.task_count = 1;
    evaluator.evaluate = evaluate_single;
    ASSERT_NE(manager()->candidate_pool.master, nullptr);
    const int32_t extra = manager()->extra_count;
    manager()->extra_count = 1;
    manager()->main_shortcuts[3] = &evaluator;
    EXPECT_EQ(layout_pass_first(manager()), 0);
    manager()->main_shortcuts[3] = nullptr;
    manager()->extra_count = extra;
    EXPECT_EQ(evaluator.evaluate, evaluate_single);
    EXPECT_EQ(manager()->saved_evaluate, nullptr);
    EXPECT_EQ(task.header.thread, nullptr);
    expect_rows(failing);
    EXPECT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 0);
    expect_rows(failing);
}

/* A first layout takes the free row out of the run: its placements read not placed afterwards. */
TEST_F(LayoutPassRows, FirstLayoutReleasesTheFreeRow)
{
    ASSERT_EQ(layout_pass_first(manager()), 1);
    const result_row_t &free_row = engine_context.result->head.rows[4];
    ASSERT_EQ(free_row.chosen, 0);
    EXPECT_EQ(free_row.placements[0].placed, 0);
    EXPECT_EQ(free_row.placements[0].fixed, 0);
    EXPECT_EQ(free_row.placements[0].pinned, 0);
    /* The partly placed row is no free row: its unplaced shape stays as the caller set it. */
    EXPECT_EQ(engine_context.result->head.rows[5].placements[1].placed, 0);
    EXPECT_EQ(engine_context.result->head.rows[5].placements[0].placed, 1);
}

/* After a first layout the stencils of the fixed rows, of the row with no instance, of the free
 * row and of the row whose other shape is unplaced are finished; the unpositioned row is still
 * to place, and only its open slots are counted in the kinds. */
TEST_F(LayoutPassRows, FirstLayoutLeavesOnlyTheUnpositionedRowToPlace)
{
    context_states_t *states = main_states();
    ASSERT_EQ(layout_pass_first(manager()), 1);
    for (int32_t row = 0; row < 7; row++) {
        SCOPED_TRACE(row);
        EXPECT_EQ(stencil_state_finished(&state_of(row)), row != 2);
    }
    EXPECT_EQ(state_of(3).limit, 0) << "no instance: nothing counts as a piece to place";
    EXPECT_EQ(state_of(4).limit, 0) << "the free row places nothing in this run";

    int32_t open = 0;
    const stencil_state_t &left = state_of(2);
    for (int32_t at = 0; at < left.stencil->slot_count; at++)
        open += left.slot_flags[at] == 0;
    EXPECT_GT(open, 0);
    int32_t counted = 0;
    for (int32_t i = 0; i < states->kinds.active_count; i++)
        counted += states->kinds.active[i]->use_count;
    EXPECT_EQ(counted, open);
}

/* The overlap loads: a check lists the fixed items and leaves the unpositioned piece to place,
 * the one group it answers for; a marking counts exactly the kinds of the placements that are
 * not marked. */
TEST_F(LayoutPassRows, OverlapLoadsListTheItemsAndCountWhatTheyCheck)
{
    context_states_t *states = main_states();
    EXPECT_EQ(layout_pass_check_load(pass(), 0, 0), 1) << "the unpositioned piece is a group";
    EXPECT_EQ(manager()->main_context->list.count, 4);
    ASSERT_EQ(pass()->pending.count, 1);
    EXPECT_FALSE(stencil_state_finished(&state_of(2)));
    EXPECT_EQ(pass()->check_mode, 0);

    fix(0, 0, {50000, 30000, 0.0, 0, 0}, 0, 0);
    ASSERT_EQ(layout_pass_mark_load(pass(), 0), 1);
    EXPECT_EQ(pass()->mark_mode, 0);
    EXPECT_EQ(manager()->main_context->list.count, 4);
    const stencil_record_t &first = *state_of(0).stencil;
    const kind_state_t *marked = kind_state_of_slot(
        &states->kinds, &first, first.slots[first.instances[0].shapes[0].first_slot]);
    int32_t counted = 0;
    for (int32_t i = 0; i < states->kinds.active_count; i++)
        counted += states->kinds.active[i]->use_count;
    EXPECT_EQ(counted, 1);
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(states->kinds.active_count, 1);
    EXPECT_EQ(states->kinds.active[0]->kind, marked->kind);
}

/* A placement the caller did not mark makes the following compaction refuse the layout. */
TEST_F(LayoutPassRows, UnmarkedPlacementsAreTheCompactionsProvisionalPieces)
{
    ASSERT_NE(engine_library.compaction, nullptr);
    fix(6, 0, {50000, 10000, 0.0, 0, 0}, 0, 0);
    ASSERT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 1);
    const compaction_run_t &run = engine_library.compaction->run;
    ASSERT_EQ(run.provisional.count, 1);
    const placement_t &marked = manager()->best_list.items[run.provisional.items[0]];
    EXPECT_EQ(marked.stencil->index, 6);
    EXPECT_EQ(optimise_layout(engine_library.compaction), COMPACTION_PROVISIONAL);

    fix(6, 0, {50000, 10000, 0.0, 0, 0});
    ASSERT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 1);
    EXPECT_EQ(run.provisional.count, 0);
}

void note_hook(layout_pass_t *pass, void *user, int32_t hook)
{
    (void)pass;
    ((std::vector<int32_t> *)user)->push_back(hook);
}
void hook_0(layout_pass_t *pass, void *user)
{
    note_hook(pass, user, 0);
}
void hook_1(layout_pass_t *pass, void *user)
{
    note_hook(pass, user, 1);
}
void hook_2(layout_pass_t *pass, void *user)
{
    note_hook(pass, user, 2);
}
void hook_3(layout_pass_t *pass, void *user)
{
    note_hook(pass, user, 3);
}

/* The searches' re-layouts call their hooks between their steps, in order; a re-layout lists the
 * items of the last read again, one from a solution starts with none. */
TEST_F(LayoutPassRows, RelayoutsCallTheirHooksInOrder)
{
    ASSERT_EQ(layout_pass_first(manager()), 1);
    std::vector<int32_t> calls;
    layout_pass_t *p = pass();
    const layout_pass_hook_fn hooks[4] = {hook_0, hook_1, hook_2, hook_3};
    memcpy(p->hooks, hooks, sizeof(hooks));
    p->hook_user = &calls;
    ASSERT_EQ(layout_pass_rerun(p), 1);
    EXPECT_EQ(calls, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(manager()->working_solution.list.count, 4);

    solution_t target;
    memset(&target, 0, sizeof(target));
    calls.clear();
    ASSERT_EQ(layout_pass_rerun_from(p, &target), 1);
    EXPECT_EQ(calls, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(target.list.count, 0);
    p->target_solution = &manager()->working_solution;
    memset(p->hooks, 0, sizeof(p->hooks));
    p->hook_user = nullptr;
    solution_free(&target);
}

/* A fixed position that would leave the engine's range leaves its row's piece out of the items
 * (the others are read; it failed the whole read, and a run laid nothing); one within the range
 * is read. */
TEST_F(LayoutPassRows, PositionsBeyondTheRangeLeaveTheirPieceOut)
{
    auto listed = [](int32_t row) {
        const layout_item_list_t &list = pass()->items;
        for (int32_t i = 0; i < list.count; i++)
            if (list.items[i].stencil->index == row)
                return true;
        return false;
    };
    const int32_t xs[] = {1600000000, -1600000000, INT32_MIN + 1};
    for (int32_t x : xs) {
        SCOPED_TRACE(x);
        fix(0, 0, {x, 30000, 0.0, 0, 0});
        EXPECT_EQ(read_rows(1), 1);
        EXPECT_FALSE(listed(0));
        ASSERT_EQ(pass()->far_presets.count, 1);
        EXPECT_EQ(pass()->far_presets.items[0].stencil->index, 0);
    }
    fix(0, 0, {1400000000, -1400000000, 0.0, 0, 0});
    EXPECT_EQ(read_rows(1), 1);
    EXPECT_TRUE(listed(0));
    EXPECT_EQ(pass()->far_presets.count, 0);
    // The two markers are no positions: the unpositioned one and the lowest int, which the
    // listing skips, are read and kept as they are.
    for (int32_t x : {QRV_NO_POSITION, LAYOUT_ITEM_UNLISTED}) {
        SCOPED_TRACE(x);
        fix(0, 0, {x, x, 0.0, 0, 0});
        ASSERT_EQ(read_rows(1), 1);
        const layout_item_list_t &list = pass()->items;
        const layout_item_t *kept = nullptr;
        for (int32_t i = 0; i < list.count; i++) {
            if (list.items[i].stencil->index == 0)
                kept = &list.items[i];
        }
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->x, x);
        EXPECT_EQ(kept->y, x);
    }
}

/* The efficiency of a loaded layout: over length_area on a fixed-length marker, over the used
 * length times the width factor on an open one. */
TEST_F(LayoutPassRows, LoadEfficiencyByMarkerKind)
{
    for (int fixed_length = 0; fixed_length < 2; fixed_length++) {
        SCOPED_TRACE(fixed_length);
        marker_params_t &params = manager()->params;
        params.length_fixed = fixed_length;
        params.length_area = 300000.0 * params.width_factor;
        ASSERT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 1);
        const placement_list_t &list = manager()->best_list;
        ASSERT_EQ(list.count, 4);
        ASSERT_GT(list.area_placed, 0);
        /* By hand: the items' variants. */
        int64_t area = 0;
        int32_t used = 0;
        for (int32_t i = 0; i < list.count; i++) {
            const placement_t &p = list.items[i];
            const orientation_entry_t *entry = placement_variant_get(p.slot_id, p.stencil);
            const placement_variant_t *v =
                engine_context.stencil_set->variants->index[entry->variant];
            area += v->current_area;
            used = std::max(used, p.x + v->x_extent - v->limits[3]);
        }
        EXPECT_EQ(list.area_placed, area);
        EXPECT_EQ(list.length, used);
        const double denominator =
            fixed_length ? params.length_area : (double)used * params.width_factor;
        EXPECT_DOUBLE_EQ(list.efficiency, (double)area / denominator);
    }
    // A denominator that is not positive gives no efficiency rather than an infinite one.
    marker_params_t &params = manager()->params;
    const double width_factor = params.width_factor;
    struct Case {
        int32_t length_fixed;
        double length_area, width_factor;
    } cases[] = {{1, 0.0, width_factor}, {1, -5.0, width_factor}, {0, 0.0, 0.0}, {0, 0.0, -1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length_fixed << " " << c.length_area << " "
                                        << c.width_factor);
        params.length_fixed = c.length_fixed;
        params.length_area = c.length_area;
        params.width_factor = c.width_factor;
        ASSERT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 1);
        EXPECT_EQ(manager()->best_list.efficiency, 0.0);
        EXPECT_GT(manager()->best_list.area_placed, 0);
    }
    params.width_factor = width_factor;
}

/* With a type-5 repeat narrower than a piece's long side, the orientations that lay it along
 * the marker are closed at the start of the run and the turned ones stay open. */
TEST_F(LayoutPassTest, VariantsWiderThanTheRepeatAreClosedAtTheStart)
{
    ASSERT_EQ(set_main_fabric(200000), QRV_OK);
    add_groups();
    const int32_t piece = add_rectangle(10000, 4000);
    add_stencil({piece});
    add_stencil({piece});
    prepare();
    for (int32_t s = 0; s < 2; s++)
        ASSERT_EQ(table.set_result_stencil_free(s), QRV_OK);
    main_states();
    engine_context.stencil_set->type5_repeat = 6000;
    ASSERT_EQ(layout_pass_first(manager()), 1);
    for (int32_t row = 0; row < 2; row++) {
        SCOPED_TRACE(row);
        const stencil_state_t &st = state_of(row);
        const stencil_record_t &record = *st.stencil;
        int32_t open = 0, closed_wide = 0;
        for (int32_t at = 0; at < record.slot_count; at++) {
            const placement_variant_t *v = slot_variant(record, at);
            if (v == nullptr)
                continue;
            if (st.slot_flags[at] == 0) {
                open++;
                EXPECT_LE(v->x_extent, 6000) << at;
            } else if (v->x_extent > 6000) {
                closed_wide++;
            }
        }
        EXPECT_GT(open, 0);
        EXPECT_GT(closed_wide, 0);
    }
}

/* A piece fixed at an angle off the step of a shared rotation group hands that angle to the
 * group's free-rotation shapes that lack it: they get dynamic entries for its key. */
TEST_F(LayoutPassTest, SharedRotationGroupTakesTheFixedPiecesAngle)
{
    ASSERT_EQ(set_main_fabric(200000), QRV_OK);
    ASSERT_EQ(add_rotation_step_group(1, 90.0, 360.0, &groups[0]), QRV_OK);
    ASSERT_EQ(add_first_flip_group(0, 0, &groups[1]), QRV_OK);
    ASSERT_EQ(add_second_flip_group(0, 0, &groups[2]), QRV_OK);
    add_stencil({add_rectangle(10000, 4000)});
    add_stencil({add_rectangle(6000, 3000)});
    add_stencil({add_rectangle(6000, 3000)});
    prepare();
    ASSERT_EQ(table.set_result_stencil_instance(0, 0), QRV_OK);
    fix(0, 0, {50000, 30000, 37.0, 0, 0});
    ASSERT_EQ(table.set_result_stencil_free(1), QRV_OK);
    ASSERT_EQ(table.set_result_stencil_none(2), QRV_OK);
    ASSERT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 1);
    ASSERT_EQ(pass()->conflicts.count, 1);
    const orientation_key_t key = make_orientation_key(0, 0, 370);
    for (int32_t row = 0; row < 3; row++) {
        SCOPED_TRACE(row);
        const instance_shape_state_t &state =
            engine_context.stencil_set->stencils[row].states[0][0];
        bool has = false;
        for (int32_t d = 0; d < state.dynamic_count; d++)
            has = has || state.dynamic[d].key == key;
        EXPECT_EQ(has, row != 2) << "a row that places nothing takes no part";
    }
}

/* With a type-5 repeat the free-rotation shapes of a shared group settle on the middle of the
 * middle interval their ranges share: [100, 500] [900, 1300] against [200, 1000] leave
 * [200, 500] [900, 1000], so both shapes get an entry at 95 degrees. */
TEST_F(LayoutPassTest, FreeRotationRangesSettleOnACommonAngle)
{
    ASSERT_EQ(set_main_fabric(200000), QRV_OK);
    ASSERT_EQ(add_rotation_step_group(1, 90.0, 360.0, &groups[0]), QRV_OK);
    ASSERT_EQ(add_first_flip_group(0, 0, &groups[1]), QRV_OK);
    ASSERT_EQ(add_second_flip_group(0, 0, &groups[2]), QRV_OK);
    add_stencil({add_rectangle(10000, 4000)});
    add_stencil({add_rectangle(6000, 3000)});
    prepare();
    const std::vector<std::vector<int32_t>> ranges = {{100, 500, 900, 1300}, {200, 1000}};
    for (int32_t row = 0; row < 2; row++) {
        instance_shape_t &shape = engine_context.stencil_set->stencils[row].instances[0].shapes[0];
        free(shape.ranges);
        shape.ranges = (int32_t *)malloc(ranges[(size_t)row].size() * sizeof(int32_t));
        ASSERT_NE(shape.ranges, nullptr);
        memcpy(shape.ranges, ranges[(size_t)row].data(),
               ranges[(size_t)row].size() * sizeof(int32_t));
        shape.range_count = (int32_t)ranges[(size_t)row].size() / 2;
    }
    engine_context.stencil_set->type5_repeat = 100000;
    ASSERT_EQ(table.set_result_stencil_instance(0, 0), QRV_OK);
    fix(0, 0, {50000, 30000, 0.0, 0, 0});
    ASSERT_EQ(table.set_result_stencil_free(1), QRV_OK);
    ASSERT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 1);
    const orientation_key_t key = make_orientation_key(0, 0, 950);
    for (int32_t row = 0; row < 2; row++) {
        SCOPED_TRACE(row);
        const instance_shape_state_t &state =
            engine_context.stencil_set->stencils[row].states[0][0];
        bool has = false;
        for (int32_t d = 0; d < state.dynamic_count; d++)
            has = has || state.dynamic[d].key == key;
        EXPECT_TRUE(has);
    }
}

} // namespace

namespace
{

/* A free-rotation rectangle 100 x 10 mm fixed unturned with a type-5 repeat of 101 mm: every
 * angle fits, so its common range is the whole turn and the angle settled on is its middle, half
 * a turn; the piece is laid and reported turned by it. */
TEST_F(LayoutPassTest, ATypeFiveRepeatLaysAFreeRotationPieceAtTheCommonAngle)
{
    ASSERT_EQ(set_main_fabric(1500000), QRV_OK);
    ASSERT_EQ(add_rotation_group(0, 4, &groups[0]), QRV_OK);
    ASSERT_EQ(add_first_flip_group(0, 0, &groups[1]), QRV_OK);
    ASSERT_EQ(add_second_flip_group(0, 0, &groups[2]), QRV_OK);
    add_stencil({add_rectangle(100000, 10000)});
    const int32_t item = add_rectangle(1000, 1000);
    int32_t fabric = -1;
    ASSERT_EQ(begin_fabric_import(5, 1, &fabric), QRV_OK);
    ASSERT_EQ(add_fabric_geometric_construction_simple(item, 0, 1400000, 101000, 0), QRV_OK);
    prepare();
    ASSERT_EQ(engine_context.stencil_set->type5_repeat, 101000);
    ASSERT_EQ(table.set_result_stencil_instance(0, 0), QRV_OK);
    fix(0, 0, {200000, 500000, 0.0, 0, 0});
    ASSERT_EQ(layout_pass_load(manager(), engine_context.result, nullptr), 1);
    ASSERT_EQ(manager()->best_list.count, 1);
    const placement_t &laid = manager()->best_list.items[0];
    EXPECT_EQ(placement_variant_get(laid.slot_id, laid.stencil)->key,
              make_orientation_key(0, 0, 1800));

    ASSERT_EQ(result_reset_rows(&manager()->best.head, 1, 1), 1);
    best_result_write(manager(), &manager()->best_list, 0);
    BestPlacement p;
    ASSERT_NO_FATAL_FAILURE(best_placement(0, &p));
    EXPECT_EQ(p.x, 200000);
    EXPECT_EQ(p.y, 500000);
    EXPECT_EQ(p.angle, 180.0);
    EXPECT_EQ(p.flip_a, 0);
    EXPECT_EQ(p.flip_b, 0);
}

} // namespace
