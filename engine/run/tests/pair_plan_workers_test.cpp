// The planning with its worker pool: whole runs, and the fetch shared by several workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "engine_context.h"
#include "operations.h"
#include "pair_plan.h"
#include "stencil_builder.h"

namespace
{

// The size follows from the two classes alone, so a test can work out an expected cost by hand:
// class 4 against class 4 gives 1000 + 10 * (4 + 4) = 1080. The worker is not used.
int64_t size_by_class(pair_plan_worker_t *, const pair_plan_cluster_t *a,
                      const pair_plan_cluster_t *b)
{
    return 1000 + 10 * (a->representative_class + b->representative_class);
}

// Owns a plan for the length of one test. The destructor frees it, so a test left early by a
// failed ASSERT still releases the plan.
struct Plan {
    pair_plan_t plan;
    Plan()
    {
        EXPECT_EQ(pair_plan_create(nullptr, &plan), 1);
        // Set after the creation, so that this is the callback the plan holds when a run starts; a
        // test may put in another one before it runs.
        plan.measure = size_by_class;
    }
    ~Plan()
    {
        pair_plan_free(&plan);
    }
    // Numbers the items in the order they are added by passing the current item count. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    void item(int32_t piece_class, int base)
    {
        ASSERT_EQ(pair_plan_add_item(&plan, nullptr, plan.item_count, piece_class, 0, base), 1);
    }
    // Records are added apart from the items, and a class may have more items than records: class
    // 0 gets five items and two records in the test without memory.
    void records(int32_t piece_class, int n)
    {
        for (int i = 0; i < n; i++)
            ASSERT_EQ(pair_plan_add_record(&plan, piece_class), 1);
    }
};

TEST(PairPlanRun, OneClusterCostsItsCountSquaredTimesItsSize)
{
    Plan p;
    p.item(4, 1);
    p.item(4, 0);
    p.item(4, 0);
    p.records(4, 3);
    // Lifts the limit far above the expected cost of 9720, so the run has no reason to drop an
    // item.
    p.plan.free_memory = INT64_MAX;
    ASSERT_EQ(pair_plan_run(&p.plan), 1);
    ASSERT_EQ(p.plan.cluster_count, 1);
    EXPECT_EQ(p.plan.clusters[0].drop_weight, 1);
    EXPECT_EQ(p.plan.exact, 1);
    // Three squared is 9, and the one cluster measured against itself gives 1080, so 9720 is
    // expected.
    EXPECT_EQ(p.plan.estimated_cost, 9 * 1080);
    for (int32_t i = 0; i < p.plan.item_count; i++)
        EXPECT_EQ(p.plan.items[i].keep, 1) << "the estimate fits";
}

TEST(PairPlanRun, NoMemoryDropsEveryOptionalItemButKeepsBaseOrientations)
{
    Plan p;
    /* Cluster A: two base-orientation items and three others; cluster B: base ones only. */
    p.item(0, 1);
    p.item(0, 0);
    p.item(0, 1);
    p.item(0, 0);
    p.item(0, 0);
    p.item(1, 1);
    p.item(1, 1);
    p.records(0, 2);
    p.records(1, 2);
    // No cost above zero fits into this budget, so whatever may be dropped is dropped.
    p.plan.free_memory = 0;
    ASSERT_EQ(pair_plan_run(&p.plan), 1);
    EXPECT_EQ(p.plan.memory_budget, 0);
    // Of the seven items in the order of adding, the first, third, sixth and seventh are base
    // orientations and must stay; the other three must go.
    for (int32_t i = 0; i < p.plan.item_count; i++)
        EXPECT_EQ(p.plan.items[i].keep, p.plan.items[i].base_orientation) << "item " << i;
    EXPECT_EQ(p.plan.clusters[1].item_count, 2) << "a cluster of base orientations loses none";
}

/* How often each pair of clusters was measured. */
std::atomic<int> measured[40][40];

// Several workers call this at the same time, hence the atomic counters. The cluster indices must
// stay below 40, the array's size in both directions.
int64_t count_pair(pair_plan_worker_t *, const pair_plan_cluster_t *a, const pair_plan_cluster_t *b)
{
    measured[a->index][b->index].fetch_add(1);
    return 1;
}

// Takes the planning step by step instead of through pair_plan_run, so that the batch size can be
// changed between the preparation and the start of the threads.
TEST(PairPlanWorkers, SevenWorkersHandOutEachPairOnce)
{
    // The counters are global and would keep their values if the test were repeated in the same
    // process.
    for (auto &row : measured)
        for (auto &cell : row)
            cell.store(0);
    Plan p;
    const int32_t clusters = 40;
    // One item per class gives 40 clusters, and so 40 * 41 / 2 = 820 pairs, each cluster's pair
    // with itself included.
    for (int32_t c = 0; c < clusters; c++)
        p.item(c, 0);
    p.plan.measure = count_pair;
    // Must be set before the measuring is prepared, as the batch size depends on it.
    p.plan.thread_count = 7;
    ASSERT_EQ(pair_plan_make_clusters(&p.plan), 1);
    pair_plan_weigh(&p.plan);
    ASSERT_EQ(pair_plan_prepare_measuring(&p.plan), 1);
    ASSERT_EQ(p.plan.exact, 1);
    // 820 / 7 is about 117, so the ceiling of 100 decides.
    EXPECT_EQ(p.plan.batch_size, 100) << "820 pairs over 7 threads, at most 100 a batch";
    p.plan.batch_size = 3; /* many small fetches make the workers meet at the lock */
    std::vector<pair_plan_worker_t> workers(7);
    for (pair_plan_worker_t &worker : workers) {
        worker = pair_plan_worker_t{};
        worker.plan = &p.plan;
        // Two numbers for each pair of a batch, here 2 * 3 = 6. The batch size therefore has to be
        // lowered before this loop.
        worker.pair_capacity = 2 * p.plan.batch_size;
        worker.pairs = (int32_t *)malloc(worker.pair_capacity * sizeof(int32_t));
    }
    std::vector<std::thread> threads;
    // The capture refers to the vector's element, not to the loop variable, so it outlives the
    // loop step. The vector must not be resized before the threads are joined.
    for (pair_plan_worker_t &worker : workers)
        threads.emplace_back([&worker] { pair_plan_worker(&worker.task); });
    // Counters and sizes are read only after the joins, when no worker can still write to them.
    for (std::thread &thread : threads)
        thread.join();
    // A pair is handed out with the smaller index first: (3, 5) is measured once and (5, 3) not at
    // all. A count of 2 would mean that two workers took the same pair, a 0 with a <= b that one
    // was lost.
    for (int32_t a = 0; a < clusters; a++)
        for (int32_t b = 0; b < clusters; b++)
            EXPECT_EQ(measured[a][b].load(), a <= b ? 1 : 0) << a << ", " << b;
    // Only (3, 5) was measured, but the size must be found under (5, 3) as well.
    for (int32_t a = 0; a < clusters; a++)
        for (int32_t b = 0; b < clusters; b++)
            EXPECT_EQ(pair_plan_size(&p.plan, a, b), 1) << "both size rows written";
    // The test allocated these buffers itself. The checks since then are EXPECTs, so a failed one
    // cannot skip this loop.
    for (pair_plan_worker_t &worker : workers)
        free(worker.pairs);
}

/* Three rectangles of different sizes, each free to take four orientations. */
class PairPlanJob : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        engine_library_attach();
        ASSERT_EQ(init_engine(), QRV_OK);
        ASSERT_EQ(begin_import(), QRV_OK);
        ASSERT_EQ(set_main_fabric(1500000), QRV_OK);
        const int32_t no_flags[3] = {0, 0, 0};
        const int32_t sizes[3][2] = {{100000, 40000}, {60000, 30000}, {20000, 15000}};
        for (const auto &size : sizes) {
            const int32_t w = size[0], h = size[1];
            // Four corners as x, y pairs; the 4 in the call below counts points, not numbers.
            const int32_t outline[] = {0, 0, w, 0, w, h, 0, h};
            int32_t id;
            ASSERT_EQ(add_geometric_shape_int_points(outline, 4, 0, &id), QRV_OK);
            ASSERT_EQ(begin_stencil_import(1), QRV_OK);
            ASSERT_EQ(begin_instance_import(1, 0.0f, 0.0f), QRV_OK);
            const int32_t groups[1] = {4};
            ASSERT_EQ(set_instance_groups(groups, 1), QRV_OK);
            ASSERT_EQ(begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0), QRV_OK);
            ASSERT_EQ(add_instance_shape_geometric_construction(id, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                                0, -1),
                      QRV_OK);
        }
        ASSERT_EQ(end_import(), QRV_OK);
    }
    void TearDown() override
    {
        // The free memory is set without naming a job, so a test's value is replaced here before
        // the next test starts.
        pair_plan_set_free_memory(-1);
        deinit_engine();
        engine_library_detach();
    }
    // Collects the marked slots in the order of the calls, so that two steps can be compared as
    // whole lists.
    struct Marks {
        std::vector<std::pair<stencil_record_t *, int32_t>> slots;
    };
    // Callback for pair_plan_step; data is the Marks object that the test hands over with it.
    static void mark(void *data, stencil_record_t *record, int32_t slot)
    {
        static_cast<Marks *>(data)->slots.emplace_back(record, slot);
    }
};

TEST_F(PairPlanJob, NoMemoryDropsTheTurnedVariantsOfTheJob)
{
    manager_t *manager = engine_context.manager;
    uint8_t *kept = nullptr;
    int32_t count = 0;
    pair_plan_set_free_memory(INT64_MAX);
    ASSERT_EQ(pair_plan_for_job(manager, &kept, &count), 1);
    ASSERT_GT(count, 0) << "the job's variants are known after the import";
    for (int32_t i = 0; i < count; i++)
        EXPECT_EQ(kept[i], 1) << "variant " << i << ": plenty of memory";

    // This direct call gives the expected answer for each variant; the step below has to mark the
    // matching slots.
    pair_plan_set_free_memory(0);
    ASSERT_EQ(pair_plan_for_job(manager, &kept, &count), 1);
    /* Every slot of a dropped variant is marked; a slot of a kept one never is. */
    Marks marks;
    // Starts as not planned. The later steps must get the same object, since it remembers the plan
    // between them.
    pair_plan_keep_t keep = {0, nullptr, 0};
    ASSERT_EQ(pair_plan_step(manager, nullptr, mark, &marks, &keep), 1);
    EXPECT_EQ(keep.planned, 1);
    int dropped_slots = 0, base_dropped = 0;
    pair_plan_slot_iterator_t it;
    pair_plan_slots_begin(&it, manager->stencil_set, nullptr, nullptr);
    while (pair_plan_slots_next(&it)) {
        bool marked = std::find(marks.slots.begin(), marks.slots.end(),
                                std::make_pair(it.record, it.slot)) != marks.slots.end();
        // The variant becomes an index into kept, which has count elements, so both ends are
        // checked first.
        ASSERT_GE(it.entry->variant, 0);
        ASSERT_LT(it.entry->variant, count);
        EXPECT_EQ(marked, kept[it.entry->variant] == 0) << "slot " << it.slot;
        // Adds 1 for a marked slot. The key's low three bits are not part of the angle, so key >>
        // 3 is 0 for an unturned entry whatever those bits hold.
        dropped_slots += marked;
        /* The rectangles were imported unturned. */
        if (marked && (it.entry->key >> 3) == 0)
            base_dropped++;
    }
    EXPECT_GT(dropped_slots, 0) << "turned variants are optional and the budget is 0";
    EXPECT_EQ(base_dropped, 0) << "a piece keeps its own orientation";
    /* Planned once per job: with memory to spare the next step does not plan again, and it
     * closes the same slots, since a run that starts over reopens them. */
    pair_plan_set_free_memory(INT64_MAX);
    // A copy, because marks is emptied and filled again; the comparison covers the order of the
    // marks too.
    const auto first_marks = marks.slots;
    marks.slots.clear();
    ASSERT_EQ(pair_plan_step(manager, nullptr, mark, &marks, &keep), 1);
    EXPECT_EQ(marks.slots, first_marks);
    /* A new job plans afresh. */
    pair_plan_keep_clear(&keep);
    marks.slots.clear();
    ASSERT_EQ(pair_plan_step(manager, nullptr, mark, &marks, &keep), 1);
    EXPECT_EQ(keep.planned, 1);
    EXPECT_TRUE(marks.slots.empty()) << "plenty of memory drops nothing";
    pair_plan_keep_free(&keep);
    free(kept);
}

// The run's stop during the planning: nothing is dropped, the step counts the job as not planned
// and marks nothing, and the next step plans it.
TEST_F(PairPlanJob, AStopLeavesTheJobUnplanned)
{
    manager_t *manager = engine_context.manager;
    ASSERT_NE(manager->pool.master, nullptr);
    pair_plan_set_free_memory(0);
    // Raised before the planning starts, so the outcome does not depend on the timing of threads.
    manager->pool.master->quit = 1;
    uint8_t *kept = nullptr;
    int32_t count = 0;
    // With a budget of 0 a finished planning would drop the turned variants, so a kept array of
    // ones shows that the stop came first.
    EXPECT_EQ(pair_plan_for_job(manager, &kept, &count), -1);
    for (int32_t i = 0; i < count; i++)
        EXPECT_EQ(kept[i], 1) << "variant " << i;
    Marks marks;
    pair_plan_keep_t keep = {0, nullptr, 0};
    // The step still returns 1: a stop is not an error, and only planned tells that the job
    // remains to be done.
    EXPECT_EQ(pair_plan_step(manager, nullptr, mark, &marks, &keep), 1);
    EXPECT_EQ(keep.planned, 0);
    EXPECT_TRUE(marks.slots.empty());
    // Manager, keep and budget stay as they were, so the lowered flag alone accounts for the
    // different result.
    manager->pool.master->quit = 0;
    EXPECT_EQ(pair_plan_step(manager, nullptr, mark, &marks, &keep), 1);
    EXPECT_EQ(keep.planned, 1);
    EXPECT_FALSE(marks.slots.empty()) << "a budget of 0 drops the turned variants";
    pair_plan_keep_free(&keep);
    free(kept);
}

} // namespace
