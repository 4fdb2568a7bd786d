// The candidate evaluator: its cells, its tasks and pools, the manager's list routines, and the
// small list routines of the layout pass and the saved layouts.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "candidate_evaluator.h"
#include "group_states.h"
#include "layout_pass.h"
#include "manager.h"
#include "piece_classes.h"
#include "placement_context.h"
#include "placement_states.h"
#include "placement_variant.h"
#include "stencil_set.h"
#include "stencil_builder.h"

namespace {

/* A manager, its piece classes and one context, as far as the evaluator reads them. */
struct EvaluatorWorld {
    // Manager and classes are zeroed heap blocks owned by this struct, so a field that no test
    // sets reads as zero or null.
    manager_t *manager = nullptr;
    piece_classes_t *classes = nullptr;
    overlap_parameters_t overlap = {};
    std::vector<placement_variant_t> variants;
    std::vector<placement_variant_t *> index;
    clib_pool_thread_t thread = {};
    placement_context_t context = {};

    // Variant i is extents[i] wide and half as high, with areas 1000 + i and 10 * (i + 1). Extents
    // {300, 400} make variant 1 400 by 200 with areas 1001 and 20. A further list shorter than the
    // extents leaves the remaining variants with 0 further members.
    EvaluatorWorld(int32_t threads, int32_t contexts, int32_t width, int32_t base,
                   std::vector<int32_t> extents, std::vector<int32_t> further = {})
    {
        manager = static_cast<manager_t *>(calloc(1, sizeof(manager_t)));
        classes = static_cast<piece_classes_t *>(calloc(1, sizeof(piece_classes_t)));
        manager->thread_count = threads;
        manager->context_count = contexts;
        manager->params.marker_width = width;
        overlap.base_distance = base;
        manager->overlap = &overlap;
        manager->piece_classes = classes;
        // Sized once before any address is taken; growing the vector later would leave the index
        // pointing at freed memory.
        variants.resize(extents.size());
        for (size_t i = 0; i < extents.size(); i++) {
            variants[i] = placement_variant_t{};
            variants[i].x_extent = extents[i];
            variants[i].y_extent = extents[i] / 2;
            variants[i].total_area = 1000 + (int64_t)i;
            variants[i].current_area = 10 * ((int64_t)i + 1);
            variants[i].further_count = i < further.size() ? further[i] : 0;
            index.push_back(&variants[i]);
        }
        classes->links.variants.primary = variants.data();
        classes->links.variants.primary_count = (int32_t)variants.size();
        classes->links.variants.index = index.data();
        classes->links.variants.total_used = (int32_t)variants.size();
        // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(CLIB_POOL_OK, clib_pool_master_record_init(&thread));
        context.manager = manager;
        context.thread = &thread;
    }
    // The tests free their evaluator before the world goes out of scope, while the thread record
    // its first task refers to is still open.
    ~EvaluatorWorld()
    {
        placement_list_free(&context.list);
        clib_pool_master_record_close(&thread);
        free(classes);
        free(manager);
    }
};

// The column width is the largest variant extent kept within 1 and 1000000, and the expected row
// heights agree with (width + base) / 3 + 1: 600 and 30 give 211. A corner's cell is its
// coordinate divided by the cell size, so x 1499 falls in column 2 and x 1500 in column 3 at width
// 500.
TEST(CandidateEvaluator, CellsOfTheFarCorner)
{
    struct {
        int32_t width, base, extent;
        int32_t x, y;
        int32_t column_width, row_height, column, row;
    } cases[] = {
        {600, 0, 500, 0, 0, 500, 201, 0, 0},
        {602, 0, 500, 1499, 200, 500, 201, 2, 0},
        {602, 0, 500, 1500, 201, 500, 201, 3, 1},
        {600, 30, 500, -7, -1, 500, 211, 0, 0},          /* negative corners stay in cell 0 */
        {600, 0, 500, 10, 600, 500, 201, 0, 2},          /* on the width: its own row */
        {600, 0, 500, 10, 601, 500, 201, 0, 2},          /* beyond the width: rows 2 and 3 */
        {600, 0, 500, 10, 2000000000, 500, 201, 0, 2},
        {600, 0, 3000000, 2500000, 0, 1000000, 201, 2, 0}, /* the column limit */
        {600, 0, 0, 77, 0, 1, 201, 77, 0},                 /* no extent: width 1 */
    };
    for (const auto &c : cases) {
        // Two variants, the larger one last, so that the width has to come from the maximum and
        // not from the first variant.
        EvaluatorWorld world(1, 1, c.width, c.base, {c.extent / 2, c.extent});
        candidate_evaluator_t evaluator;
        ASSERT_TRUE(candidate_evaluator_init(&world.context, &evaluator));
        EXPECT_EQ(evaluator.column_width, c.column_width) << c.width << " " << c.extent;
        EXPECT_EQ(evaluator.row_height, c.row_height) << c.width << " " << c.base;
        candidate_evaluator_cells(&evaluator, c.x, c.y);
        EXPECT_EQ(evaluator.column_from, c.column) << c.x;
        // The range covers the cell of the corner and the next one, hence the + 1 here and for the
        // rows.
        EXPECT_EQ(evaluator.column_to, c.column + 1) << c.x;
        // Past the marker width the row stays at 2. Without that limit y 2000000000 would land in
        // a row near ten million.
        const int32_t row = c.y > c.width ? 2 : c.row;
        EXPECT_EQ(evaluator.row_from, row) << c.y;
        EXPECT_EQ(evaluator.row_to, row + 1) << c.y;
        candidate_evaluator_free(&evaluator);
    }
}

TEST(CandidateEvaluator, FarCornerFromTheSlotPicksTheCells)
{
    EvaluatorWorld world(1, 1, 600, 0, {300, 400});
    // Two entries with different variants, so that taking the wrong entry of the slot would show
    // in the extents and in every position below.
    orientation_entry_t entries[2] = {};
    entries[0].variant = 0;
    entries[1].variant = 1;
    instance_shape_t shape = {};
    shape.entries = entries;
    shape.entry_count = 2;
    record_instance_t instance = {&shape, 1};
    stencil_record_t stencil = {};
    stencil.instances = &instance;
    stencil.instance_count = 1;
    candidate_evaluator_t evaluator;
    ASSERT_TRUE(candidate_evaluator_init(&world.context, &evaluator));
    ASSERT_EQ(evaluator.column_width, 400);
    // The slot names instance 0, shape 0, entry 1, and so variant 1, which is 400 by 200. The far
    // corner is 450 + 400 = 850 and 250 + 200 = 450; with cells of 400 by 201 that is column 2 and
    // row 2.
    placement_t candidate = {PLACEMENT_KIND_STENCIL, 0, &stencil, SLOT_ID(0, 0, 1), 450, 250};
    candidate_evaluator_set_from_slot(&evaluator, &candidate);
    EXPECT_EQ(evaluator.current_entry, &entries[1]);
    EXPECT_EQ(evaluator.pos_x, 850);
    EXPECT_EQ(evaluator.pos_y, 450);
    EXPECT_EQ(evaluator.column_from, 2);
    EXPECT_EQ(evaluator.row_from, 2);
    EXPECT_EQ(evaluator.main_construction.member, &world.variants[1].first);
    candidate_evaluator_free(&evaluator);
}

TEST(CandidateEvaluator, ConstructionRoomForTheLargestFurtherMemberCount)
{
    // The largest count stands in the middle, so neither the first nor the last variant gives the
    // right answer by accident.
    EvaluatorWorld world(1, 1, 600, 0, {100, 100, 100}, {0, 3, 1});
    candidate_evaluator_t evaluator;
    ASSERT_TRUE(candidate_evaluator_init(&world.context, &evaluator));
    EXPECT_EQ(evaluator.extra_count, 3);
    EXPECT_NE(evaluator.extra_constructions, nullptr);
    candidate_evaluator_free(&evaluator);

    // No variant has further members here, so no array is allocated and the pointer stays null.
    // The same evaluator object is initialised again after its free.
    EvaluatorWorld single(1, 1, 600, 0, {100, 100});
    ASSERT_TRUE(candidate_evaluator_init(&single.context, &evaluator));
    EXPECT_EQ(evaluator.extra_count, 0);
    EXPECT_EQ(evaluator.extra_constructions, nullptr);
    candidate_evaluator_free(&evaluator);
}

/* Tasks per context, pools and the manager's task tables. Runs pool threads. */
TEST(CandidateEvaluatorThreads, TasksShareTheThreadsAmongTheContexts)
{
    // Each context gets threads / contexts tasks, rounded down and at least 1: 4 threads over 3
    // contexts give 1, 8 over 2 give 4, and 2 over 4 still give 1.
    struct {
        int32_t threads, contexts;
        int32_t tasks;
    } cases[] = {{1, 1, 1}, {4, 4, 1}, {4, 1, 4}, {4, 3, 1}, {8, 2, 4}, {2, 4, 1}};
    for (const auto &c : cases) {
        EvaluatorWorld world(c.threads, c.contexts, 600, 0, {100});
        candidate_evaluator_t evaluator;
        ASSERT_TRUE(candidate_evaluator_init(&world.context, &evaluator));
        EXPECT_EQ(evaluator.task_count, c.tasks) << c.threads << "/" << c.contexts;
        EXPECT_EQ(evaluator.extra_tasks, c.tasks - 1);
        // Task 0 belongs to the calling thread's own record, which is why a pool needs one worker
        // fewer than there are tasks.
        EXPECT_EQ(evaluator.tasks[0].home_thread, &world.thread);
        if (c.tasks == 1) {
            EXPECT_EQ(evaluator.evaluate, evaluate_single) << "one thread per context: no pool";
            EXPECT_EQ(evaluator.pool.worker_count, 0);
            EXPECT_EQ(evaluator.round_pool, nullptr);
        } else {
            EXPECT_EQ(evaluator.evaluate, evaluate_round);
            EXPECT_EQ(evaluator.round_pool, &evaluator.pool);
            EXPECT_EQ(evaluator.pool.worker_count, c.tasks - 1);
            EXPECT_EQ(evaluator.pool.borrowed_master_task, &evaluator.tasks[0].header);
            // Workers are numbered from 0 but serve tasks from 1 on, so worker i - 1 carries task
            // i.
            for (int32_t i = 1; i < c.tasks; i++) {
                EXPECT_EQ(evaluator.tasks[i].home_thread, &evaluator.pool.workers[i - 1]);
                EXPECT_EQ(evaluator.pool.workers[i - 1].task, &evaluator.tasks[i].header);
            }
            evaluator.evaluate(&evaluator); /* an empty round on the started workers */
        }

        /* The manager's tables, filled from a running index. */
        clib_pool_task_t *tasks[16] = {};
        void *owners[16] = {};
        clib_pool_thread_t *threads[16] = {};
        // The tables are arrays of this loop body lent to the manager. Sixteen entries are enough,
        // as the largest case uses five.
        world.manager->evaluator_tasks = tasks;
        world.manager->evaluator_owners = owners;
        world.manager->evaluator_threads = threads;
        // From here on the thread count serves as the length of the tables. It may change only
        // after the init, which has already derived the task count from it.
        world.manager->thread_count = c.tasks + 1;
        // Collecting starts at index 1 and returns the next free index. With 4 tasks it fills
        // entries 1 to 4 and returns 5, and entry 0 stays untouched.
        EXPECT_EQ(evaluator_tasks_collect(&evaluator, world.manager, 1), c.tasks + 1);
        EXPECT_EQ(tasks[0], nullptr);
        EXPECT_EQ(tasks[1], &evaluator.tasks[0].header);
        EXPECT_EQ(owners[c.tasks], &evaluator);
        EXPECT_EQ(threads[c.tasks], evaluator.tasks[c.tasks - 1].home_thread);
        // Starting at the end of the tables leaves no room, so the index comes back unchanged.
        EXPECT_EQ(evaluator_tasks_collect(&evaluator, world.manager, c.tasks + 1), c.tasks + 1)
            << "no entries past the tables";

        // The routines allocate the item arrays and the caller frees them. The items themselves
        // point into the evaluator or at thread records and are not freed here.
        manager_ptr_list_t times = {}, records = {};
        ASSERT_TRUE(evaluator_task_times(&evaluator, &times));
        ASSERT_TRUE(evaluator_task_threads(&evaluator, &records));
        ASSERT_EQ(times.count, c.tasks);
        ASSERT_EQ(records.count, c.tasks);
        EXPECT_EQ(times.items[c.tasks - 1], &evaluator.tasks[c.tasks - 1].times);
        EXPECT_EQ(records.items[0], &world.thread);
        free(times.items);
        free(records.items);

        // Counters that are all nonzero, so that a task left out by the clear would be noticed.
        for (int32_t i = 0; i < c.tasks; i++)
            evaluator.tasks[i].counter = 5 + i;
        // The refresh copies the keep flag to each task and, while it is set, the handle of the
        // task's home thread. The clear that follows resets the counters but must leave both of
        // these alone.
        evaluator.keep = 1;
        evaluator_tasks_refresh(&evaluator);
        evaluator_tasks_clear(&evaluator);
        for (int32_t i = 0; i < c.tasks; i++) {
            EXPECT_EQ(evaluator.tasks[i].counter, 0);
            EXPECT_EQ(evaluator.tasks[i].keep, 1);
            EXPECT_EQ(evaluator.tasks[i].thread_handle, evaluator.tasks[i].home_thread->handle);
        }
        // With the flag off the same refresh takes the handle away again.
        evaluator.keep = 0;
        evaluator_tasks_refresh(&evaluator);
        EXPECT_EQ(evaluator.tasks[0].keep, 0);
        EXPECT_EQ(evaluator.tasks[0].thread_handle, nullptr);
        candidate_evaluator_free(&evaluator);
        EXPECT_EQ(evaluator.tasks, nullptr);
    }
}

/* Kind states of a context, counted by type_mark_used. */
struct KindWorld {
    // The states point at the kinds and the index at the states, so the first two vectors must
    // keep their size after construction.
    std::vector<variant_kind_t> kinds;
    std::vector<kind_state_t> states;
    std::vector<kind_state_t *> index, active;

    explicit KindWorld(int32_t n) : kinds(n), states(n), active(n)
    {
        for (int32_t i = 0; i < n; i++) {
            kinds[i] = variant_kind_t{};
            kinds[i].number = i;
            states[i] = kind_state_t{};
            states[i].kind = &kinds[i];
            index.push_back(&states[i]);
        }
    }
    // The set only borrows these arrays, so the world has to outlive it. Linking happens after the
    // index is fully built, because push_back may move its storage.
    void link(kind_state_set_t *set)
    {
        set->index = index.data();
        set->index_size = (int32_t)index.size();
        set->active = active.data();
        set->active_count = 0;
        set->list_capacity = (int32_t)active.size();
    }
};

// A kind enters the active list when it is first counted and later counts only raise its numbers.
// The sequence 3, 1, 3, 3, 0, 1 therefore gives the order 3, 1, 0 with 3, 2 and 1 uses, and kind 2
// stays out.
TEST(TypeMarkUsed, ActiveListInFirstCountedOrder)
{
    KindWorld world(5);
    kind_state_set_t set = {};
    world.link(&set);
    for (int32_t number : {3, 1, 3, 3, 0, 1})
        type_mark_used(&set, &world.kinds[number]);
    ASSERT_EQ(set.active_count, 3);
    EXPECT_EQ(set.active[0], &world.states[3]);
    EXPECT_EQ(set.active[1], &world.states[1]);
    EXPECT_EQ(set.active[2], &world.states[0]);
    // The count is kept twice, in the state of the context and in the kind itself, and both have
    // to move together.
    EXPECT_EQ(world.states[3].use_count, 3);
    EXPECT_EQ(world.kinds[3].count, 3);
    EXPECT_EQ(world.states[1].use_count, 2);
    EXPECT_EQ(world.states[2].use_count, 0);
    variant_kind_t stranger = {};
    // The index holds numbers 0 to 4, so 9 would read past its end if it were not checked.
    stranger.number = 9;
    type_mark_used(&set, &stranger); /* a kind past the index is not counted */
    EXPECT_EQ(set.active_count, 3);
    EXPECT_EQ(stranger.count, 0);
}

/* The step of the tests: each kind state counts its evaluations in its code word. Two tasks
 * never hold the same state in one round. */
void counting_step(evaluation_task_t *task)
{
    task->current->code_word++;
}

TEST(CandidateEvaluatorThreads, RoundsEvaluateEveryCountedKindOnce)
{
    // With a single context the thread count is also the task count: 1 runs evaluate_single, 2 and
    // 4 run evaluate_round on a pool.
    for (int32_t threads : {1, 2, 4}) {
        EvaluatorWorld world(threads, 1, 600, 0, {100});
        KindWorld kinds(40);
        candidate_evaluator_t evaluator;
        ASSERT_TRUE(candidate_evaluator_init(&world.context, &evaluator));
        kind_state_set_t set = {};
        kinds.link(&set);
        evaluator.kind_states = &set;
        evaluator.step_routine = counting_step;
        // As 7 and 40 share no factor, i * 7 % 40 meets each kind once and out of number order.
        // Every fifth step is left out, so 32 of the 40 kinds are counted.
        for (int32_t i = 0; i < 40; i++) {
            if (i % 5 != 4)
                type_mark_used(&set, &kinds.kinds[(i * 7) % 40]);
        }
        const int32_t counted = set.active_count;
        kinds.states[(4 * 7) % 40].use_count = 0; /* counted, then uncounted */
        int64_t total = 0;
        for (int round = 1; round <= 3; round++) {
            // The second round is forced through the single routine even when a pool exists, which
            // shows that both routines can alternate on the same evaluator and give the same
            // answer.
            const int32_t answer = round == 2 ? evaluate_single(&evaluator)
                                              : evaluator.evaluate(&evaluator);
            total += answer;
            EXPECT_EQ(answer, counted);
            for (int32_t i = 0; i < 40; i++) {
                const kind_state_t &state = kinds.states[i];
                // The code word equals the round number only if the state was evaluated exactly
                // once in each round. A skipped state would lag behind, and one taken by two tasks
                // would run ahead.
                ASSERT_EQ(state.code_word, state.use_count > 0 ? round : 0)
                    << threads << " threads, kind " << i << ", round " << round;
            }
        }
        // The total runs on over the rounds and over both routines: three rounds of 32 make 96.
        EXPECT_EQ(evaluator.evaluated_total, total);
        int32_t evaluated = 0;
        for (int32_t i = 0; i < evaluator.task_count; i++)
            evaluated += evaluator.tasks[i].counter;
        if (threads == 1) {
            EXPECT_EQ(evaluated, 3 * counted) << "the single round counts the whole list";
        }
        candidate_evaluator_free(&evaluator);
    }
}

/* The first placement phase hands the tasks to the manager's candidate pool, which borrows the
 * same master record and has more workers than the evaluator has tasks. */
TEST(CandidateEvaluatorThreads, RoundsRunOnTheCandidatePoolWhileBound)
{
    // Two threads for one context give two tasks, and so an own pool with one worker. The
    // candidate pool below has three workers for that one remaining task.
    EvaluatorWorld world(2, 1, 600, 0, {100});
    KindWorld kinds(25);
    candidate_evaluator_t evaluator;
    ASSERT_TRUE(candidate_evaluator_init(&world.context, &evaluator));
    kind_state_set_t set = {};
    kinds.link(&set);
    evaluator.kind_states = &set;
    evaluator.step_routine = counting_step;
    for (int32_t i = 0; i < 25; i++)
        type_mark_used(&set, &kinds.kinds[i]);

    clib_pool_t candidates = {};
    // The pool borrows the master record that the evaluator's own pool also uses, so rounds on the
    // two pools may follow each other but not overlap.
    ASSERT_EQ(CLIB_POOL_OK, clib_pool_init(&world.thread, &candidates, 3));
    clib_pool_task_t *second = &evaluator.tasks[1].header;
    // The first task goes to the master and the second to a worker. Two of the three workers are
    // left without a task, and the round must still finish and count all 25 kinds. Tasks are
    // assigned before the workers are spawned.
    clib_pool_assign_tasks(&evaluator.tasks[0].header, &candidates, &second, 1);
    clib_pool_reset_master(&candidates);
    clib_pool_reset_workers(&candidates);
    ASSERT_EQ(CLIB_POOL_OK, clib_pool_spawn_workers(&candidates));
    // evaluate_round runs on whatever pool this pointer names, so it has to change together with
    // the assignment of the tasks.
    evaluator.round_pool = &candidates;
    EXPECT_EQ(evaluate_round(&evaluator), 25);
    // Until round_pool is set back below it still names this pool, so no round may run in between.
    clib_pool_stop(&candidates);
    clib_pool_destroy(&candidates);

    /* Unbound again: the own pool's assignment. */
    clib_pool_task_t *own = &evaluator.tasks[1].header;
    clib_pool_assign_tasks(&evaluator.tasks[0].header, &evaluator.pool, &own, 1);
    evaluator.round_pool = &evaluator.pool;
    EXPECT_EQ(evaluate_round(&evaluator), 25);
    // One evaluation in the round on the candidate pool and one in the round on the own pool.
    for (int32_t i = 0; i < 25; i++)
        ASSERT_EQ(kinds.states[i].code_word, 2) << "kind " << i;
    // How the kinds are split between the two tasks depends on timing, so only the sum of 2 * 25
    // is checked.
    EXPECT_EQ(evaluator.tasks[0].counter + evaluator.tasks[1].counter, 50);
    candidate_evaluator_free(&evaluator);
}

// The sums take both areas of the variant that the slot selects. Half of the 300 placements use
// variant 0 and half variant 1, which makes 150 * 1000 + 150 * 1001 = 300150 in total area and 150
// * 10 + 150 * 20 = 4500 in current area.
TEST(PlacementListAppend, AddsKindOnePlacementsWithTheirAreaSums)
{
    EvaluatorWorld world(1, 1, 600, 0, {100, 200});
    orientation_entry_t entries[2] = {};
    entries[0].variant = 0;
    entries[1].variant = 1;
    instance_shape_t shape = {};
    shape.entries = entries;
    shape.entry_count = 2;
    record_instance_t instance = {&shape, 1};
    stencil_record_t stencil = {};
    stencil.instances = &instance;
    stencil.instance_count = 1;

    int64_t total = 0, placed = 0;
    for (int32_t i = 0; i < 300; i++) {
        // The item refers to a slot variable that ends with this pass of the loop, so the list has
        // to store the slot's value. The check of slot_id afterwards depends on that.
        uint32_t slot = SLOT_ID(0, 0, i % 2);
        layout_item_t item = {LAYOUT_ITEM_FIXED, 3, &stencil, &slot, i, -i};
        ASSERT_TRUE(placement_list_append(&world.context, &item));
        world.context.list.count++; /* the caller counts the placement once it is set */
        total += world.variants[i % 2].total_area;
        placed += world.variants[i % 2].current_area;
    }
    const placement_list_t &list = world.context.list;
    // The 129th and the 257th placement force the growth, from 128 to 256 and then to 512.
    EXPECT_EQ(list.capacity, 512) << "doubling from 128";
    EXPECT_EQ(list.area_total, total);
    EXPECT_EQ(list.area_placed, placed);
    // Since x and y follow the index, this also shows that the order and the contents survive both
    // reallocations.
    for (int32_t i = 0; i < list.count; i++) {
        ASSERT_EQ(list.items[i].kind, PLACEMENT_KIND_STENCIL);
        ASSERT_EQ(list.items[i].flag, 0);
        ASSERT_EQ(list.items[i].slot_id, SLOT_ID(0, 0, i % 2));
        ASSERT_EQ(list.items[i].x, i);
        ASSERT_EQ(list.items[i].y, -i);
    }
}

TEST(ItemCompare, SortsByXThenY)
{
    // A fixed seed makes a failure repeatable. Twenty x values and seven y values give only 140
    // pairs for 500 items, so equal items are certain to occur.
    std::mt19937 random(11);
    std::vector<layout_item_t> items(500);
    for (auto &item : items) {
        item = layout_item_t{};
        // The remainder is made signed before the subtraction; in the generator's unsigned type a
        // small value minus 10 would wrap around.
        item.x = (int32_t)(random() % 20) - 10;
        item.y = (int32_t)(random() % 7) - 3;
    }
    // With the limits of the type a comparison by subtraction would overflow and could report the
    // wrong sign.
    items[0].x = INT32_MIN;
    items[1].x = INT32_MAX;
    items[2].y = INT32_MIN;
    qsort(items.data(), items.size(), sizeof(layout_item_t), item_compare_xy);
    for (size_t i = 1; i < items.size(); i++) {
        const layout_item_t &a = items[i - 1], &b = items[i];
        // Equal neighbours are allowed, as qsort gives no order for items that compare equal.
        ASSERT_TRUE(a.x < b.x || (a.x == b.x && a.y <= b.y)) << i;
    }
}

TEST(SegmentLists, ItemListsGrowByTheirRule)
{
    segment_item_list_t list = {};
    std::vector<int32_t> capacities;
    for (int32_t i = 0; i < 20; i++) {
        // The growth is asked for before each append and does something only when the list is
        // full. Twenty items therefore end with a capacity of exactly 20, not 24.
        ASSERT_TRUE(segment_item_list_grow(&list));
        // Only changes are noted, which turns twenty calls into the five steps compared below.
        if (capacities.empty() || capacities.back() != list.capacity)
            capacities.push_back(list.capacity);
        list.items[list.count++] = segment_item_t{i, -i, 2 * i, 3};
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 16, 20}));
    // The earlier items have to survive each reallocation.
    for (int32_t i = 0; i < 20; i++)
        ASSERT_EQ(list.items[i].a, i);
    free(list.items);
}

TEST(SegmentLists, CopiesAreDeepAndSizedToTheNextMultipleOfFour)
{
    std::mt19937 random(5);
    // Only the source is emptied between rounds. The target keeps its former copy, so the second
    // and third copies must replace contents of another size.
    segment_lists_t source = {}, target = {};
    for (int round = 0; round < 3; round++) {
        // In the first round this frees a zeroed structure, which has to be harmless.
        segment_lists_free(&source);
        int32_t count = 1 + (int32_t)(random() % 6);
        // Zeroed records start with null item arrays and zero counts, the state from which
        // segment_item_list_grow begins.
        source.records = static_cast<segment_record_t *>(calloc(count, sizeof(segment_record_t)));
        source.count = source.capacity = count;
        for (int32_t r = 0; r < count; r++) {
            segment_record_t &record = source.records[r];
            // Between 0 and 3 lists are in use. The others stay zero, and the comparison below
            // still covers all three.
            record.used = (int32_t)(random() % 4);
            for (int k = 0; k < record.used; k++) {
                int32_t n = (int32_t)(random() % 10);
                for (int32_t i = 0; i < n; i++) {
                    ASSERT_TRUE(segment_item_list_grow(&record.lists[k]));
                    // Record, list and position are part of the item, so an item copied to the
                    // wrong place would differ even if its random number matched.
                    record.lists[k].items[record.lists[k].count++] =
                        segment_item_t{(int32_t)random(), r, k, i};
                }
                record.lists[k].extra[0] = r + 1;
                record.lists[k].extra[1] = -k;
            }
        }
        ASSERT_TRUE(segment_lists_copy(&target, &source));
        ASSERT_EQ(target.count, count);
        for (int32_t r = 0; r < count; r++) {
            const segment_record_t &a = source.records[r], &b = target.records[r];
            EXPECT_EQ(b.used, a.used);
            for (int k = 0; k < 3; k++) {
                ASSERT_EQ(b.lists[k].count, a.lists[k].count);
                EXPECT_EQ(b.lists[k].extra[0], a.lists[k].extra[0]);
                EXPECT_EQ(b.lists[k].extra[1], a.lists[k].extra[1]);
                // The capacity stays above the count even when the count is a multiple of four: 4
                // items need room for at least 8, and an empty list for at least 4. A copied list
                // can therefore take one more item without growing.
                EXPECT_GT(b.lists[k].capacity, b.lists[k].count);
                EXPECT_EQ(b.lists[k].capacity % 4, 0);
                // An empty source list has no item array, so there is neither a pointer to tell
                // apart nor memory to compare.
                if (a.lists[k].count > 0) {
                    EXPECT_NE(b.lists[k].items, a.lists[k].items);
                    EXPECT_EQ(0, memcmp(b.lists[k].items, a.lists[k].items,
                                        a.lists[k].count * sizeof(segment_item_t)));
                }
            }
        }
    }
    segment_lists_free(&source);
    segment_lists_free(&target);
    EXPECT_EQ(target.records, nullptr);
}

// The range starts at the given index and stops before the end: 2 and 4 reset records 2 and 3 and
// leave record 1 with its count of 4.
TEST(RangeRecords, ResetFromAnIndexOn)
{
    range_record_t records[4] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {1, 1, 1}};
    range_records_reset(records, 2, 4);
    EXPECT_EQ(records[1].count, 4);
    for (int i = 2; i < 4; i++) {
        EXPECT_EQ(records[i].count, 0);
        // An empty range has its limits crossed over, so the first value taken in by minimum and
        // maximum becomes both low and high.
        EXPECT_EQ(records[i].low, INT32_MAX);
        EXPECT_EQ(records[i].high, INT32_MIN);
    }
}

/* ---- the group orientation agreement ---- */

constexpr orientation_key_t NONE = GROUP_KEY_INVALID;

// The angle is in tenths of a degree above three low bits: bit 0 is the first flip, bit 1 the
// second flip and bit 2 marks a negative angle. A key of 90 degrees with the first flip is 900 * 8
// + 1 = 7201.
constexpr orientation_key_t key_of(uint32_t angle, uint32_t bits = 0)
{
    return angle << 3 | bits;
}

// A slot can be taken with either of its two keys; NONE as the second means that there is only
// one.
struct SlotKeys {
    orientation_key_t first, second;
};
/* instance -> instance shape -> slots */
using StencilKeys = std::vector<std::vector<std::vector<SlotKeys>>>;

/* A stencil record with its slot list, key pairs and stencil state, built by hand. */
struct BuiltStencil {
    // The record points into the vectors below, and stencil states and group members point at the
    // record, so the object must not be copied or moved once built.
    stencil_record_t record = {};
    std::vector<record_instance_t> instances;
    std::vector<std::vector<instance_shape_t>> shapes;
    std::vector<std::vector<orientation_entry_t>> entries;
    std::vector<std::vector<instance_shape_state_t>> states;
    std::vector<instance_shape_state_t *> state_rows;
    std::vector<std::vector<orientation_pair_t>> pairs;
    std::vector<uint32_t> slots;
    std::vector<uint8_t> instance_flags, slot_flags, slot_options;

    // Flattens the nested keys into one slot list, ordered by instance, then shape, then entry.
    // Each entry uses the given variant, so all slots of a stencil count towards a single kind.
    BuiltStencil(const StencilKeys &keys, int32_t index, int32_t variant)
    {
        size_t shape_total = 0;
        for (const auto &instance : keys)
            shape_total += instance.size();
        // Entries and pairs hold one inner vector for each shape of all instances, so their number
        // is known before the loop and the outer vectors need not grow.
        entries.reserve(shape_total);
        pairs.reserve(shape_total);
        shapes.resize(keys.size());
        states.resize(keys.size());
        for (size_t i = 0; i < keys.size(); i++) {
            // Both rows get their final size before pointers to them are stored in the record at
            // the end of the pass.
            shapes[i].resize(keys[i].size());
            states[i].resize(keys[i].size());
            for (size_t s = 0; s < keys[i].size(); s++) {
                instance_shape_t &shape = shapes[i][s];
                shape = instance_shape_t{};
                entries.emplace_back(keys[i][s].size());
                pairs.emplace_back();
                // The number of slots gathered so far is where this shape begins in the flat
                // arrays. With two instances of one slot each, the second instance starts at 1,
                // which is why a test closes its slot through slot_flags[1].
                shape.first_slot = (int32_t)slots.size();
                shape.slot_count = shape.entry_count = (int32_t)keys[i][s].size();
                shape.entries = entries.back().data();
                for (size_t k = 0; k < keys[i][s].size(); k++) {
                    entries.back()[k] = orientation_entry_t{};
                    entries.back()[k].variant = variant;
                    pairs.back().push_back({keys[i][s][k].first, keys[i][s][k].second});
                    slots.push_back(SLOT_ID(i, s, k));
                }
                instance_shape_state_t &state = states[i][s];
                state = instance_shape_state_t{};
                // Taken after the loop over the entries, since each push_back may have moved the
                // pairs.
                state.key_pairs = pairs.back().data();
                state.key_pair_count = (int32_t)pairs.back().size();
            }
            instances.push_back({shapes[i].data(), (int32_t)shapes[i].size()});
            state_rows.push_back(states[i].data());
        }
        record.index = index;
        record.instances = instances.data();
        record.instance_count = (int32_t)instances.size();
        // The slot list grew during the whole loop, so its address is valid for keeping only from
        // here on.
        record.slots = slots.data();
        record.slot_count = (int32_t)slots.size();
        record.states = state_rows.data();
        // Zero means open for instances and slots, and no key struck out for the options. The
        // tests change single elements afterwards but never the size, as the stencil state holds
        // these addresses.
        instance_flags.assign(keys.size(), 0);
        slot_flags.assign(slots.size(), 0);
        slot_options.assign(slots.size(), 0);
    }
    uint8_t flag(int32_t i, int32_t s, int32_t k) const
    {
        return slot_flags[shapes[i][s].first_slot + k];
    }
    // Bit 0x01 says that the first key of the slot is struck out; the slot itself stays open if
    // its second key can still be used.
    uint8_t option(int32_t i, int32_t s, int32_t k) const
    {
        return slot_options[shapes[i][s].first_slot + k];
    }
};

/* Stencils of one kind each, one group over all their slots, the main context's states and
 * the agreement table. */
struct AgreementWorld {
    // Held by pointer so that the addresses of the stencils and their records stay the same while
    // the vector grows.
    std::vector<std::unique_ptr<BuiltStencil>> stencils;
    std::vector<stencil_state_t> stencil_states;
    std::vector<placement_variant_t> variants;
    std::vector<placement_variant_t *> variant_index;
    std::vector<variant_kind_t> kinds;
    std::vector<kind_state_t> kind_states;
    std::vector<kind_state_t *> kind_index;
    piece_classes_t *classes = nullptr;
    stencil_set_t *set = nullptr;
    context_states_t states = {};
    std::vector<group_state_t> groups;
    std::vector<std::vector<group_member_t>> members;
    group_state_set_t group_set = {};
    instance_slot_table_t table = {};

    /* Every group lists the slots of the given stencils, stencil by stencil. */
    AgreementWorld(const std::vector<StencilKeys> &stencils_keys,
                   const std::vector<std::pair<int32_t, std::vector<int>>> &group_specs,
                   int32_t step = 900, bool shared = true)
    {
        const size_t n = stencils_keys.size();
        // These three vectors get their full size first, because the loop stores pointers from one
        // to another.
        variants.resize(n);
        kinds.resize(n);
        kind_states.resize(n);
        for (size_t i = 0; i < n; i++) {
            // Stencil i uses variant i, and variant i has kind i. The use count of kind i is
            // therefore the number of open slots of stencil i.
            stencils.push_back(std::make_unique<BuiltStencil>(stencils_keys[i], (int32_t)i, (int32_t)i));
            variants[i] = placement_variant_t{};
            variants[i].kind = &kinds[i];
            variant_index.push_back(&variants[i]);
            kinds[i] = variant_kind_t{};
            kinds[i].number = (int32_t)i;
            kind_states[i] = kind_state_t{};
            kind_states[i].kind = &kinds[i];
            // Starts with all slots counted, so that each slot closed by the settling takes one
            // off.
            kind_states[i].use_count = stencils[i]->record.slot_count;
            kind_index.push_back(&kind_states[i]);
        }
        classes = static_cast<piece_classes_t *>(calloc(1, sizeof(piece_classes_t)));
        classes->links.variants.index = variant_index.data();
        classes->links.variants.total_used = (int32_t)n;
        set = static_cast<stencil_set_t *>(calloc(1, sizeof(stencil_set_t)));
        for (auto &stencil : stencils) {
            // The state borrows the flag arrays of the built stencil. A test can close an instance
            // or a slot there after construction, and the settling sees it.
            stencil_state_t state = {};
            state.stencil = &stencil->record;
            state.cursor = STENCIL_NO_CURSOR;
            state.instance_flags = stencil->instance_flags.data();
            state.instance_capacity = (int32_t)stencil->instance_flags.size();
            state.slot_flags = stencil->slot_flags.data();
            state.slot_options = stencil->slot_options.data();
            state.slot_capacity = (int32_t)stencil->slot_flags.size();
            stencil_states.push_back(state);
            // The three maxima are taken over all stencils, not for each one, since a single table
            // has to serve them all.
            set->largest_instance_count =
                std::max(set->largest_instance_count, stencil->record.instance_count);
            for (const auto &instance : stencil->shapes) {
                set->largest_shape_count =
                    std::max(set->largest_shape_count, (int32_t)instance.size());
                for (const auto &shape : instance)
                    set->largest_slot_count = std::max(set->largest_slot_count, shape.slot_count);
            }
        }
        states.classes = classes;
        // Taken after the last push_back, which could have moved the states.
        states.stencils = stencil_states.data();
        states.stencil_count = (int32_t)n;
        states.kinds.index = kind_index.data();
        states.kinds.index_size = (int32_t)n;

        groups.resize(group_specs.size());
        members.resize(group_specs.size());
        for (size_t g = 0; g < group_specs.size(); g++) {
            // The order of the listed stencils becomes the order of the members, so {0, 1} and {1,
            // 0} are groups with the same slots in a different order.
            for (int i : group_specs[g].second) {
                for (uint32_t slot : stencils[i]->slots)
                    members[g].push_back({&stencils[i]->record, slot});
            }
            groups[g] = group_state_t{};
            // The inner vector is complete by now and is not touched again, so its address can be
            // kept.
            groups[g].members = members[g].data();
            groups[g].count = groups[g].capacity = (int32_t)members[g].size();
            groups[g].kind = group_specs[g].first;
            groups[g].shared = shared;
        }
        group_set.states = groups.data();
        group_set.count = (int32_t)groups.size();
        // Comes last, as the table is given the set, the groups and the states built above. The
        // step is in tenths of a degree, 900 being 90 degrees.
        EXPECT_TRUE(instance_slot_table_init(&table, set, step, &group_set, &states));
    }
    // The table is freed before the set and the classes it was set up with. The other parts are
    // vectors and go by themselves afterwards.
    ~AgreementWorld()
    {
        instance_slot_table_free(&table);
        free(set);
        free(classes);
    }
    BuiltStencil &stencil(int i) { return *stencils[i]; }
    int32_t uses(int i) const { return kind_states[i].use_count; }
    // Searches the base entries first and then the extra ones and gives -1 for a key in neither.
    // In the tests 0 is a key that no member of the group brought in, 1 a key the group keeps and
    // 2 an excluded one.
    int32_t key_state(orientation_key_t key) const
    {
        const orientation_table_t &t = table.key_table;
        for (int32_t i = 0; i < t.base_count; i++) {
            if (t.base[i].key == key)
                return t.base[i].state;
        }
        for (int32_t i = 0; i < t.extra_count; i++) {
            if (t.extra[i]->key == key)
                return t.extra[i]->state;
        }
        return -1;
    }
};

TEST(GroupAgreement, FlipGroupDropsTheFlipOneStencilCannotTake)
{
    /* The first stencil takes its shape only unflipped; the second has both flip states, and a
     * slot whose first key is flipped but whose second is not. */
    AgreementWorld world({{{{{key_of(0), NONE}}}},
                          {{{{key_of(0), NONE}, {key_of(0, 1), NONE}, {key_of(0, 1), key_of(0)}}}}},
                         {{STATE_KIND_FIRST_FLIP, {0, 1}}});
    // The first stencil offers only the unflipped key, so the flipped one has to go for the whole
    // group. The second stencil loses its slot 1 entirely, while slot 2 only loses its first key,
    // and its uses drop from 3 to 2.
    ASSERT_TRUE(group_orientations_settle(&world.table));
    EXPECT_EQ(world.key_state(key_of(0, 1)), 2) << "the flipped key is excluded for the group";
    EXPECT_EQ(world.key_state(key_of(0)), 1);
    BuiltStencil &a = world.stencil(0), &b = world.stencil(1);
    EXPECT_EQ(a.flag(0, 0, 0), 0);
    EXPECT_EQ(b.flag(0, 0, 0), 0);
    EXPECT_EQ(b.option(0, 0, 0), 0x00);
    EXPECT_EQ(b.flag(0, 0, 1), 1) << "the flipped slot is closed";
    EXPECT_EQ(b.option(0, 0, 1), 0x01);
    EXPECT_EQ(b.flag(0, 0, 2), 0) << "its unflipped second key keeps the slot";
    EXPECT_EQ(b.option(0, 0, 2), 0x01);
    EXPECT_EQ(world.uses(0), 1);
    EXPECT_EQ(world.uses(1), 2) << "one closed slot uncounted";
}

// One instance that can take a key is enough for its stencil to keep it. Closed instances and
// closed slots have no say, so closing one of them can turn a kept key into an excluded one.
TEST(GroupAgreement, AKeyIsExcludedOnlyWhenEveryOpenInstanceLacksIt)
{
    /* Two instances of the first stencil, one unflipped, one flipped. */
    const StencilKeys two_instances = {{{{key_of(0), NONE}}}, {{{key_of(0, 1), NONE}}}};
    const StencilKeys both = {{{{key_of(0), NONE}, {key_of(0, 1), NONE}}}};
    {
        AgreementWorld world({two_instances, both}, {{STATE_KIND_FIRST_FLIP, {0, 1}}});
        ASSERT_TRUE(group_orientations_settle(&world.table));
        // One instance offers the unflipped key and the other the flipped one. Together they cover
        // both, so nothing is closed in the second stencil.
        EXPECT_EQ(world.key_state(key_of(0)), 1);
        EXPECT_EQ(world.key_state(key_of(0, 1)), 1);
        EXPECT_EQ(world.stencil(1).flag(0, 0, 1), 0);
        EXPECT_EQ(world.uses(1), 2);
    }
    {
        /* With the flipped instance closed only the unflipped one counts. */
        AgreementWorld world({two_instances, both}, {{STATE_KIND_FIRST_FLIP, {0, 1}}});
        // Set between construction and settling, because the settling reads the flags as they are
        // at that moment.
        world.stencil(0).instance_flags[1] = 1;
        ASSERT_TRUE(group_orientations_settle(&world.table));
        EXPECT_EQ(world.key_state(key_of(0, 1)), 2);
        EXPECT_EQ(world.stencil(1).flag(0, 0, 1), 1);
        EXPECT_EQ(world.stencil(1).flag(0, 0, 0), 0);
    }
    {
        /* A slot already closed is no member: the flipped instance's only slot is taken. */
        AgreementWorld world({two_instances, both}, {{STATE_KIND_FIRST_FLIP, {0, 1}}});
        // Index 1 is the only slot of the second instance. The instance itself stays open, yet it
        // has no slot left that could offer the flipped key.
        world.stencil(0).slot_flags[1] = 1;
        ASSERT_TRUE(group_orientations_settle(&world.table));
        EXPECT_EQ(world.key_state(key_of(0, 1)), 2);
        EXPECT_EQ(world.stencil(1).flag(0, 0, 1), 1);
    }
}

TEST(GroupAgreement, RotationGroupsCompareAnglesAndKeepOffStepKeysApart)
{
    const orientation_key_t half = key_of(450); /* off the 90-degree step */
    {
        AgreementWorld world({{{{{half, NONE}}}}, {{{{key_of(0), NONE}, {half, NONE}}}}},
                             {{STATE_KIND_ROTATION, {0, 1}}, {STATE_KIND_ROTATION, {1, 0}}});
        // The first group excludes angle 0, as the first stencil only takes 45 degrees, and closes
        // the slot that needs it. The second group has the same slots in reverse order, starts its
        // own count and no longer meets angle 0.
        ASSERT_TRUE(group_orientations_settle(&world.table));
        /* The table shows the second group: the extra key was dropped and met again. */
        EXPECT_EQ(world.table.key_table.extra_count, 1) << "a key off the step: one extra entry";
        // The number fits four flip combinations at angle 0 plus eight keys, with either sign, for
        // each of 90, 180 and 270 degrees: 4 + 3 * 8 = 28.
        EXPECT_EQ(world.table.key_table.base_count, 28);
        EXPECT_EQ(world.key_state(half), 1);
        EXPECT_EQ(world.key_state(key_of(0)), 0) << "the closed slot is no member any more";
        EXPECT_EQ(world.stencil(1).flag(0, 0, 0), 1);
        EXPECT_EQ(world.stencil(1).flag(0, 0, 1), 0);
        // The slot is taken off once, although both groups contain it.
        EXPECT_EQ(world.uses(1), 1);
    }
    {
        /* A step that does not divide a full turn: keys past angle 0 take extra entries. */
        AgreementWorld world({{{{{key_of(900), NONE}}}},
                              {{{{key_of(0), NONE}, {key_of(900), NONE}}}}},
                             {{STATE_KIND_ROTATION, {0, 1}}}, 7);
        ASSERT_TRUE(group_orientations_settle(&world.table));
        // A full turn of 3600 divided by 7 leaves a remainder, so only the four flip combinations
        // of angle 0 remain as base entries. Both stencils use the 90-degree key, and they share a
        // single extra entry.
        EXPECT_EQ(world.table.key_table.base_count, 4);
        EXPECT_EQ(world.table.key_table.extra_count, 1);
        EXPECT_EQ(world.stencil(1).flag(0, 0, 0), 1);
        EXPECT_EQ(world.stencil(1).flag(0, 0, 1), 0);
    }
    {
        /* -270 degrees is 90: the negative-angle key agrees with the plain one. */
        AgreementWorld world({{{{{key_of(2700, 4), NONE}}}}, {{{{key_of(900), NONE}}}}},
                             {{STATE_KIND_ROTATION_STEP, {0, 1}}});
        // The two keys differ as numbers but stand for the same turn, so each counts as present in
        // both stencils. Both have their own base entry, and neither slot closes.
        ASSERT_TRUE(group_orientations_settle(&world.table));
        EXPECT_EQ(world.table.key_table.extra_count, 0);
        EXPECT_EQ(world.key_state(key_of(2700, 4)), 1);
        EXPECT_EQ(world.key_state(key_of(900)), 1);
        EXPECT_EQ(world.stencil(0).flag(0, 0, 0), 0);
        EXPECT_EQ(world.stencil(1).flag(0, 0, 0), 0);
    }
    {
        /* The second flip compares bit 1 only: angles and flip a do not matter. */
        AgreementWorld world({{{{{key_of(900, 1), NONE}}}},
                              {{{{key_of(0), NONE}, {key_of(0, 2), NONE}}}}},
                             {{STATE_KIND_SECOND_FLIP, {0, 1}}});
        // The first stencil's key has the second flip off, which agrees with the second stencil's
        // slot 0 despite another angle and first flip. Slot 1 has that bit set and is closed.
        ASSERT_TRUE(group_orientations_settle(&world.table));
        EXPECT_EQ(world.stencil(1).flag(0, 0, 0), 0);
        EXPECT_EQ(world.stencil(1).flag(0, 0, 1), 1);
        EXPECT_EQ(world.stencil(1).option(0, 0, 1), 0x01);
    }
}

TEST(GroupAgreement, PlainGroupsAndStruckOutKeysRestrictNothing)
{
    const std::vector<StencilKeys> stencils_keys = {{{{{key_of(0), NONE}}}},
                                            {{{{key_of(0), NONE}, {key_of(0, 1), NONE}}}}};
    {
        // The step is spelled out only to reach the last argument, which makes the group not
        // shared. The same keys that closed a slot in a shared group then change nothing.
        AgreementWorld world(stencils_keys, {{STATE_KIND_FIRST_FLIP, {0, 1}}}, 900, false);
        ASSERT_TRUE(group_orientations_settle(&world.table));
        EXPECT_EQ(world.stencil(1).flag(0, 0, 1), 0);
        EXPECT_EQ(world.uses(1), 2);
    }
    {
        /* The first stencil's unflipped key is already struck out: it can take nothing, so
         * both keys go and every slot of the group closes. */
        AgreementWorld world(stencils_keys, {{STATE_KIND_FIRST_FLIP, {0, 1}}});
        // Strikes out the first key of the only slot before the settling, while the slot itself is
        // still flagged as open.
        world.stencil(0).slot_options[0] = 0x01;
        // A group left without any common key is no failure: the routine still returns true, all
        // three slots are closed and the uses fall from 1 and 2 to 0.
        ASSERT_TRUE(group_orientations_settle(&world.table));
        EXPECT_EQ(world.stencil(1).flag(0, 0, 0), 1);
        EXPECT_EQ(world.stencil(1).flag(0, 0, 1), 1);
        EXPECT_EQ(world.stencil(0).flag(0, 0, 0), 1);
        EXPECT_EQ(world.uses(0), 0);
        EXPECT_EQ(world.uses(1), 0);
    }
}

} // namespace
