// The preparation pool: how batches are dealt to the workers, which thread runs what, and that
// a preparation gives the same variants with any number of threads, also when threads fail to
// start; likewise the contours of instance-shape set-ups built side by side in a batch.
#include "variant_test_support.h"

#include <algorithm>

#include "instance_shapes.h"
#include "os_threads.h"

namespace
{

// Queues n pair-data jobs of sizes n .. 1 (so the data-job order keeps the queue order) and
// runs them.
void run_pair_jobs(model_t *model, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        model_job_t *job = job_list_push(model_current_jobs(model));
        ASSERT_NE(nullptr, job);
        *job = {i, 0, n - i, SHAPE_DATA_PAIR, 0};
    }
    run_data_jobs(model);
}

// Per worker, the queue indices of its jobs in the order it ran them.
std::vector<std::vector<int32_t>> jobs_by_worker(const model_t *model)
{
    std::vector<std::vector<int32_t>> out(model->pool_worker_count + 1);
    for (const JobRecord &r : JobRecorder::records) {
        size_t w = r.worker == &model->main_worker
                       ? 0
                       : (size_t)(r.worker - model->pool_workers) + 1;
        out.at(w).push_back(r.job.index);
    }
    return out;
}

TEST(PreparationPool, LargeBatchesAreDealtInTurns)
{
    ModelImport import;
    model_t *m = import.model;
    ASSERT_TRUE(model_create_pool(m, 4));
    model_start_preparation(m);
    ASSERT_EQ(3, model_running_pool_threads(m));
    JobRecorder recorder;
    run_pair_jobs(m, 10);
    EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 4, 8}, {1, 5, 9}, {2, 6}, {3, 7}}),
              jobs_by_worker(m));
    // Every worker ran on a thread of its own, none of them the caller's.
    std::vector<std::thread::id> threads(4);
    for (const JobRecord &r : JobRecorder::records) {
        EXPECT_NE(std::this_thread::get_id(), r.thread);
        const size_t w = r.worker == &m->main_worker ? 0 : (size_t)(r.worker - m->pool_workers) + 1;
        if (threads[w] == std::thread::id())
            threads[w] = r.thread;
        EXPECT_EQ(threads[w], r.thread);
    }
    for (size_t a = 0; a < threads.size(); a++)
        for (size_t b = a + 1; b < threads.size(); b++)
            EXPECT_NE(threads[a], threads[b]);

    // Seven jobs stay on the calling thread; eight wake the pool.
    JobRecorder::records.clear();
    run_pair_jobs(m, 7);
    ASSERT_EQ(7u, JobRecorder::records.size());
    for (const JobRecord &r : JobRecorder::records) {
        EXPECT_EQ(&m->main_worker, r.worker);
        EXPECT_EQ(std::this_thread::get_id(), r.thread);
    }
    JobRecorder::records.clear();
    run_pair_jobs(m, 8);
    EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 4}, {1, 5}, {2, 6}, {3, 7}}),
              jobs_by_worker(m));
    prep_threads_wait(m);
    EXPECT_EQ(0, model_running_pool_threads(m));
}

// Makes a pool of `threads` threads in all and starts it with the thread creation after the first
// `starting` failing (the pool then starts no more pool threads).
bool start_failing_after(model_t *m, int32_t threads, int32_t starting)
{
    if (!model_create_pool(m, threads))
        return false;
    os_thread_simulate_create_failures(starting, 1);
    model_start_preparation(m);
    os_thread_simulate_create_failures(0, 0);
    return true;
}

TEST(PreparationPool, WorkersThatDidNotStartGetNoJobs)
{
    ModelImport import;
    model_t *m = import.model;
    // The first pool thread starts, the second fails; the master starts after them.
    ASSERT_TRUE(start_failing_after(m, 4, 1));
    ASSERT_EQ(1, model_running_pool_threads(m));
    JobRecorder recorder;
    run_pair_jobs(m, 10);
    EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 2, 4, 6, 8}, {1, 3, 5, 7, 9}, {}, {}}),
              jobs_by_worker(m));
    prep_threads_wait(m);
}

// Outlines and decompositions are taken, not dealt: every one runs exactly once, on the pool's
// threads only, and workers whose threads did not start take none.
TEST(PreparationPool, OutlinesAndDecompositionsAreTakenOnceEachByTheStartedWorkers)
{
    SeededImport seeded(4, 16);
    seeded.build();
    model_t *m = seeded.import.model;
    // The third pool thread fails to start, and with it the fourth.
    ASSERT_TRUE(start_failing_after(m, 5, 2));
    ASSERT_EQ(2, model_running_pool_threads(m));
    JobRecorder recorder;
    ASSERT_EQ(1, model_prepare(m));
    for (const int32_t mode : {WORKER_MODE_OUTLINES, WORKER_MODE_DECOMPOSITIONS}) {
        std::vector<int32_t> taken, expected;
        std::vector<int32_t> per_worker(5, 0);
        for (const JobRecord &r : JobRecorder::records) {
            if (r.mode != mode)
                continue;
            EXPECT_NE(std::this_thread::get_id(), r.thread);
            taken.push_back(r.job.variant);
            per_worker[r.worker == &m->main_worker ? 0 : (size_t)(r.worker - m->pool_workers) + 1]++;
        }
        // Outlines for the variants that derive from no earlier sibling, decompositions for
        // every closed one.
        for (int32_t v = 0; v < m->variant_count; v++) {
            const shape_variant_t &s = m->variants[v];
            const bool derived = s.sibling_count > 0 && s.siblings[0].variant < v;
            if (mode == WORKER_MODE_OUTLINES ? !derived : s.kind == 0)
                expected.push_back(v);
        }
        ASSERT_GT(expected.size(), (size_t)MODEL_SMALL_BATCH) << mode;
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(expected, taken) << mode;
        EXPECT_EQ(0, per_worker[3]) << mode;
        EXPECT_EQ(0, per_worker[4]) << mode;
    }
    for (int32_t t = 0; t < 5; t++)
        EXPECT_EQ(nullptr, (t == 0 ? &m->main_worker : &m->pool_workers[t - 1])->claims);
    prep_threads_wait(m);
}

// Per part: how often it ran and on which thread.
struct PartRecord {
    std::mutex lock;
    std::vector<std::pair<int32_t, std::thread::id>> runs;
    int32_t parts = 0;
    static void run(void *argument, int32_t part, int32_t parts)
    {
        PartRecord *record = static_cast<PartRecord *>(argument);
        std::lock_guard<std::mutex> guard(record->lock);
        record->runs.push_back({part, std::this_thread::get_id()});
        record->parts = parts;
    }
};

TEST(PreparationPool, PartsRunOnceOnEveryThreadAndBatchesFollow)
{
    ModelImport import;
    model_t *m = import.model;
    ASSERT_TRUE(model_create_pool(m, 12));
    {
        // Before the pool runs: one part on the caller.
        PartRecord record;
        EXPECT_EQ(1, model_run_parts(m, PartRecord::run, &record));
        ASSERT_EQ(1u, record.runs.size());
        EXPECT_EQ(0, record.runs[0].first);
        EXPECT_EQ(std::this_thread::get_id(), record.runs[0].second);
    }
    model_start_preparation(m);
    PartRecord record;
    ASSERT_EQ(12, model_run_parts(m, PartRecord::run, &record));
    EXPECT_EQ(12, record.parts);
    std::vector<int32_t> parts;
    std::vector<std::thread::id> threads;
    for (const auto &run : record.runs) {
        parts.push_back(run.first);
        EXPECT_EQ(threads.end(), std::find(threads.begin(), threads.end(), run.second));
        EXPECT_NE(std::this_thread::get_id(), run.second);
        threads.push_back(run.second);
    }
    std::sort(parts.begin(), parts.end());
    std::vector<int32_t> every(12);
    for (int32_t i = 0; i < 12; i++)
        every[(size_t)i] = i;
    EXPECT_EQ(every, parts);
    // A batch of 8 jobs leaves four workers without jobs: none runs the part again.
    JobRecorder recorder;
    run_pair_jobs(m, 8);
    EXPECT_EQ(12u, record.runs.size());
    EXPECT_EQ(8u, JobRecorder::records.size());
    prep_threads_wait(m);
}

TEST(PreparationPool, OneThreadRunsEveryJobOnTheCaller)
{
    SeededImport seeded(5, 10);
    seeded.build();
    model_t *m = seeded.import.model;
    ASSERT_TRUE(model_create_pool(m, 1));
    model_start_preparation(m);
    JobRecorder recorder;
    ASSERT_EQ(1, model_prepare(m));
    prep_threads_wait(m);
    ASSERT_FALSE(JobRecorder::records.empty());
    int32_t last_mode = WORKER_MODE_OUTLINES, last_variant = -1;
    for (const JobRecord &r : JobRecorder::records) {
        EXPECT_EQ(std::this_thread::get_id(), r.thread);
        // Queue order: outlines, then decompositions, each by variant index.
        if (r.mode != last_mode) {
            EXPECT_EQ(WORKER_MODE_DECOMPOSITIONS, r.mode);
            last_mode = r.mode;
            last_variant = -1;
        }
        EXPECT_GT(r.job.variant, last_variant);
        last_variant = r.job.variant;
    }
}

// What the seeded imports exercised, over all seeds.
struct Coverage {
    int derived = 0, turned = 0, open = 0, receiving = 0, pockets = 0;
} coverage;

void count_coverage(const model_t *m)
{
    for (int32_t v = 0; v < m->variant_count; v++) {
        const shape_variant_t &s = m->variants[v];
        coverage.derived += s.base != -1 || (s.sibling_count > 0 && s.siblings[0].variant < v);
        coverage.turned += s.base != -1;
        coverage.open += s.kind != 0;
        coverage.receiving += s.inner_first != 0;
        coverage.pockets += s.pockets.count > 0;
    }
}

std::vector<int64_t> prepared_with(uint32_t seed, int32_t threads, int failing_master = 0)
{
    SeededImport seeded(seed, 16);
    seeded.build();
    model_t *m = seeded.import.model;
    if (!model_create_pool(m, threads)) {
        ADD_FAILURE() << "no pool";
        return {};
    }
    if (failing_master)
        os_thread_simulate_create_failures(m->pool_worker_count, 1);
    model_start_preparation(m);
    os_thread_simulate_create_failures(0, 0);
    if (failing_master && model_running_pool_threads(m) != 0)
        ADD_FAILURE() << "the pool runs without its master";
    const int ok = model_prepare(m);
    prep_threads_wait(m);
    if (ok != 1)
        ADD_FAILURE() << "seed " << seed << " with " << threads << " threads";
    if (threads == 1)
        count_coverage(m);
    return variant_fingerprint(m);
}

TEST(PreparationPool, VariantsAreTheSameWithAnyThreadCount)
{
    for (uint32_t seed = 1; seed <= 6; seed++) {
        const std::vector<int64_t> one = prepared_with(seed, 1);
        ASSERT_GT(one.size(), 100u);
        for (int32_t threads : {2, 4, 5, 8})
            EXPECT_EQ(one, prepared_with(seed, threads)) << "seed " << seed << ", " << threads;
        // A master thread that cannot start leaves the whole preparation to the caller.
        EXPECT_EQ(one, prepared_with(seed, 4, 1)) << "seed " << seed;
    }
    // The seeds reach every path: derivations (turns by 30 degrees among them), open contours,
    // receiving holes and pockets.
    EXPECT_GT(coverage.derived, 5);
    EXPECT_GT(coverage.turned, 0);
    EXPECT_GT(coverage.open, 0);
    EXPECT_GT(coverage.receiving, 0);
    EXPECT_GT(coverage.pockets, 0);
}

// How the set-ups of a seeded model are run: one at a time, or queued into a batch whose
// contours are built on a pool of `threads` threads (1: the calling thread), with the pool's
// second thread failing to start when asked.
struct SetupMode {
    bool batch;
    int32_t threads;
    bool failing;
};

// Seeded random set-ups of the shapes of a seeded model: turns and mirrors of every kind, group
// turns, grows, offsets both ways, scales and stretches. Gives every output, every record the
// set-ups registered and every relation; empty after a failure.
std::vector<int64_t> set_up_with(uint32_t seed, const SetupMode &mode)
{
    SeededImport seeded(seed, 10);
    seeded.build();
    model_t *m = seeded.import.model;
    if (mode.threads > 1) {
        if (!model_create_pool(m, mode.threads)) {
            ADD_FAILURE() << "no pool";
            return {};
        }
        os_thread_simulate_create_failures(mode.failing ? 1 : 0, mode.failing ? 1 : 0);
        model_start_preparation(m);
        os_thread_simulate_create_failures(0, 0);
    }
    const int32_t first_record = m->contour_count;
    std::mt19937 rng(seed * 7919u + 3u);
    std::uniform_int_distribution<int> pick(0, 99);
    const int32_t shapes = (int32_t)seeded.shape_receives.size();
    const orientation_key_t keys[] = {0,
                                      4,
                                      make_orientation_key(0, 0, 900),
                                      make_orientation_key(1, 0, 0),
                                      make_orientation_key(0, 1, 1800),
                                      make_orientation_key(1, 1, 450),
                                      make_orientation_key(0, 0, 300)};
    const int key_count = (int)(sizeof(keys) / sizeof(keys[0]));
    instance_setup_t setup;
    instance_setup_init(&setup, m, 0);
    instance_batch_t batch;
    instance_batch_init(&batch, m);
    std::vector<int64_t> out;
    auto output_of = [&out](const instance_output_t &o) {
        out.insert(out.end(), {o.contour, o.dx, o.dy, o.data_below, o.data_left, o.data_above,
                               o.grow_below, o.grow_left, o.grow_above, o.shift_x, o.shift_y,
                               o.offset, o.half_grow_x[0], o.half_grow_y[1], o.beyond_range});
    };
    bool failed = false;
    for (int s = 0; s < 60 && !failed; s++) {
        const int32_t n = 1 + pick(rng) % 3;
        if (!instance_setup_resize(&setup, n)) {
            failed = true;
            break;
        }
        setup.group_key = pick(rng) < 50 ? 0 : keys[pick(rng) % key_count];
        for (int32_t i = 0; i < n; i++) {
            instance_entry_t *e = &setup.entries[i];
            instance_modifier_t *md = &e->modifier;
            e->shape = pick(rng) % shapes;
            md->key = keys[pick(rng) % key_count];
            if (pick(rng) < 25)
                md->grow_x = 2 * (pick(rng) * 97), md->grow_y = 2 * (pick(rng) * 53);
            if (pick(rng) < 40)
                md->offset = (pick(rng) - 50) * 211;
            if (pick(rng) < 15)
                md->scale_x = 900 + pick(rng) * 2, md->scale_y = 950 + pick(rng);
            if (pick(rng) < 15)
                md->stretch_x = pick(rng) < 50 ? 800 + pick(rng) : -(pick(rng) * 31),
                md->stretch_y = pick(rng) < 50 ? 900 : 0;
            md->dx = (pick(rng) - 50) * 1013;
            md->dy = (pick(rng) - 50) * 709;
        }
        if (!mode.batch) {
            failed = shape_variant_setup(&setup) != QRV_OK;
            for (int32_t i = 0; i < n && !failed; i++)
                output_of(setup.entries[i].output);
        } else {
            int32_t first = -1;
            failed = instance_batch_add(&batch, &setup, &first) != QRV_OK ||
                     first != batch.count - n;
        }
    }
    if (mode.batch && !failed) {
        failed = instance_batch_build(&batch) != QRV_OK;
        for (int32_t i = 0; i < batch.count && !failed; i++) {
            failed = instance_batch_register(&batch, i) != QRV_OK;
            output_of(batch.items[i].entry.output);
        }
    }
    instance_batch_free(&batch);
    instance_setup_free(&setup);
    prep_threads_wait(m);
    if (failed) {
        ADD_FAILURE() << "seed " << seed << ": a set-up failed";
        return {};
    }
    for (int32_t c = first_record; c < m->contour_count; c++) {
        const model_contour_t &r = m->contours[c];
        out.insert(out.end(), {-1, r.kind, r.role, r.measures.area});
        append_polygon(out, r.outline);
    }
    for (int32_t k = 0; k < m->relation_count; k++) {
        const model_relation_t &r = m->relations[k];
        out.insert(out.end(), {-2, r.a, r.b, r.distance, (int64_t)r.key});
    }
    return out;
}

TEST(InstanceBatch, SideBySideContoursRegisterAsSetUpsOneAtATime)
{
    for (uint32_t seed = 1; seed <= 5; seed++) {
        const std::vector<int64_t> one = set_up_with(seed, {false, 1, false});
        ASSERT_GT(one.size(), 1000u) << "seed " << seed;
        for (const SetupMode &mode : {SetupMode{true, 1, false}, SetupMode{true, 4, false},
                                      SetupMode{true, 8, false}, SetupMode{true, 4, true}})
            EXPECT_EQ(one, set_up_with(seed, mode))
                << "seed " << seed << ", " << mode.threads << " threads"
                << (mode.failing ? ", one failing to start" : "");
    }
}

// A shape id without a record is refused when queued, as by the set-up; items register only in
// their order.
TEST(InstanceBatch, RefusesUnknownShapesAndRegistersInOrder)
{
    SeededImport seeded(3, 4);
    seeded.build();
    model_t *m = seeded.import.model;
    instance_setup_t setup;
    instance_setup_init(&setup, m, 0);
    instance_batch_t batch;
    instance_batch_init(&batch, m);
    ASSERT_TRUE(instance_setup_resize(&setup, 2));
    setup.entries[0].shape = 0;
    setup.entries[0].modifier.offset = 500;
    setup.entries[1].shape = m->row_count;
    int32_t first = -1;
    EXPECT_EQ(QRV_INVALID_ARGUMENT, instance_batch_add(&batch, &setup, &first));
    EXPECT_EQ(1, batch.count);
    ASSERT_TRUE(instance_setup_resize(&setup, 2));
    setup.entries[0].shape = 1;
    setup.entries[1].shape = 2;
    setup.entries[1].modifier.key = make_orientation_key(0, 0, 900);
    ASSERT_EQ(QRV_OK, instance_batch_add(&batch, &setup, &first));
    EXPECT_EQ(1, first);
    ASSERT_EQ(3, batch.count);
    ASSERT_EQ(QRV_OK, instance_batch_build(&batch));
    EXPECT_EQ(QRV_WRONG_STATE, instance_batch_register(&batch, 1));
    for (int32_t i = 0; i < 3; i++)
        EXPECT_EQ(QRV_OK, instance_batch_register(&batch, i)) << i;
    EXPECT_EQ(QRV_WRONG_STATE, instance_batch_register(&batch, 3));
    // The untouched entry names its source record; the others got records of their own.
    EXPECT_EQ(seeded.contour_of(1), batch.items[1].entry.output.contour);
    EXPECT_NE(seeded.contour_of(0), batch.items[0].entry.output.contour);
    EXPECT_NE(seeded.contour_of(2), batch.items[2].entry.output.contour);
    instance_batch_free(&batch);
    instance_setup_free(&setup);
}

} // namespace
