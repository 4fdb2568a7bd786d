// Every data kind of seeded imports, computed on the preparation threads: the same with one and
// with four threads, copied between siblings, and plausible in size.
#include "variant_test_support.h"

#include "edge_classifier.h"
#include "hull_pockets.h"
#include "shape_data.h"

namespace
{

// The count goes first so that neighbouring rings in the flat list cannot be confused; a pending
// ring, with count -1, adds just that -1.
void append_ring(std::vector<int64_t> &out, const edge_ring_t &r)
{
    out.push_back(r.count);
    for (int32_t i = 0; i < r.count; i++)
        out.insert(out.end(), {r.edges[i].head.start.x, r.edges[i].head.start.y});
}

struct DataRun {
    std::vector<int64_t> fingerprint;
    int copies = 0, closed = 0;
};

// Values are gathered by variant index after the jobs are done, so the order in which threads
// finish cannot change the fingerprint. Without a pool the run comes back empty, with closed at 0.
DataRun data_with(uint32_t seed, int32_t threads)
{
    DataRun run;
    SeededImport seeded(seed, 14);
    seeded.build();
    model_t *m = seeded.import.model;
    m->options->option_b = 1;
    if (!model_create_pool(m, threads)) {
        ADD_FAILURE() << "no pool";
        return run;
    }
    model_start_preparation(m);
    JobRecorder recorder;
    const int prepared = model_prepare(m);
    // Starting from the preparation's result skips the loop if that failed, and the first refused
    // request ends it.
    int requested = prepared;
    for (int32_t v = 0; requested && v < m->variant_count; v++) {
        if (m->variants[v].kind != 0)
            continue;
        // The mask 7 joins the grown, simplified and reach bits; the two distance pairs differ, so
        // each gets its own pair entry.
        requested = model_request_shape_data(m, v, 7) && shape_request_pair(m, v, 30000, 12000) &&
                    shape_request_pair(m, v, 15000, 6000);
    }
    run_data_jobs(m);
    // The wait must come before the variants are read below, since the jobs fill them on other
    // threads.
    prep_threads_wait(m);
    EXPECT_EQ(1, prepared);
    EXPECT_EQ(1, requested);
    // A copy job carries its sibling's index and a computing job -1. Pair jobs are left out
    // because their argument is an index into pairs, so 0 or 1 there is no copy.
    for (const JobRecord &r : JobRecorder::records)
        run.copies += r.mode == WORKER_MODE_DATA && r.job.kind != SHAPE_DATA_PAIR &&
                      r.job.argument != -1;
    std::vector<int64_t> &out = run.fingerprint;
    for (int32_t i = 0; i < m->variant_count; i++) {
        const shape_variant_t &v = m->variants[i];
        if (v.kind != 0)
            continue;
        run.closed++;
        append_ring(out, v.grown);
        append_ring(out, v.simplified);
        out.insert(out.end(), {v.grown_area, v.reach_area, v.grown_distance, v.pair_count});
        for (int32_t k = 0; k < v.pair_count; k++) {
            append_ring(out, v.pairs[k].ring);
            out.push_back(v.pairs[k].area);
        }
        const int32_t pockets = v.hull_pockets != nullptr ? v.hull_pockets->count : 0;
        out.push_back(pockets);
        for (int32_t k = 0; k < pockets; k++)
            out.insert(out.end(), {v.hull_pockets->items[k].depth, v.hull_pockets->items[k].area});
        const edge_class_record_t *c = v.edge_classes;
        // -1 keeps a missing record distinct from one with no edges.
        out.push_back(c != nullptr ? c->count : -1);
        for (int32_t k = 0; c != nullptr && k < c->count; k++)
            out.insert(out.end(), {c->start[k], c->order[k], c->usable[k], c->hull_interval[k]});
        // Plausible sizes: the grown outline holds more than the piece, the reach at least the
        // grown area (the largest distance is at least the variant's), the pair data more still.
        EXPECT_GT(v.grown.count, 2) << i;
        EXPECT_GT(v.simplified.count, 2) << i;
        EXPECT_GT(v.grown_area, v.measures.area) << i;
        // One percent of slack: a grown area of 1000000 accepts a reach area from 990000 up.
        EXPECT_GE(v.reach_area, v.grown_area - v.grown_area / 100) << i;
        for (int32_t k = 0; k < v.pair_count; k++)
            EXPECT_GT(v.pairs[k].area, v.grown_area) << i;
    }
    return run;
}

TEST(ShapeDataThreads, EveryKindIsTheSameWithOneAndFourThreads)
{
    int copies = 0;
    for (uint32_t seed = 1; seed <= 3; seed++) {
        const DataRun one = data_with(seed, 1);
        // Guards the comparison below, as two empty fingerprints would also be equal.
        ASSERT_GT(one.closed, 3);
        copies += one.copies;
        EXPECT_EQ(one.fingerprint, data_with(seed, 4).fingerprint) << "seed " << seed;
    }
    EXPECT_GT(copies, 0); // siblings share their data
}

} // namespace
