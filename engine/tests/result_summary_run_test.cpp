// The summary of the live best result after runs through the operation table: a row the caller
// sets to none between runs is neither placed nor counted, the efficiency is the placed pieces'
// share of the used fabric (at most 100 %, 0 with nothing placed) whatever constructions made the
// pieces, a piece whose only writable poses lie at the far edge of the coordinate range is laid
// there, and tiny pieces beside one laid far along the marker cost the evaluation no more
// memory than near ones.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

const int32_t kNoFlags[3] = {0, 0, 0};

// Runs and results through one engine, every call's code kept in `rc` (the first failure wins).
struct TableJob {
    Engine engine;
    const qrv_interface_t *qrv = nullptr;
    int32_t rc = QRV_OK;

    bool open()
    {
        if (!engine.open())
            return false;
        qrv = engine.qrv;
        return qrv->begin_import() == QRV_OK;
    }
    void call(int32_t code)
    {
        if (rc == QRV_OK)
            rc = code;
    }
    int32_t shape(const std::vector<double> &points, int32_t kind = 0)
    {
        int32_t id = -1;
        call(qrv->add_geometric_shape_double_points(points.data(), (int32_t)points.size() / 2,
                                                    kind, &id));
        return id;
    }
    // A stencil of `instances` instances, each one instance shape of one construction.
    void stencil(int32_t id, int32_t instances = 1, float tilt = 0.0f, double scale_x = 1.0,
                 double scale_y = 1.0, double stretch_x = 0.0, double stretch_y = 0.0,
                 const std::vector<int32_t> &groups = {}, int32_t at_x = 0, int32_t at_y = 0,
                 int32_t grow_x = 0, int32_t grow_y = 0)
    {
        call(qrv->begin_stencil_import(instances));
        for (int32_t k = 0; k < instances; k++) {
            call(qrv->begin_instance_import(1, tilt, tilt));
            if (!groups.empty())
                call(qrv->set_instance_groups(groups.data(), (int32_t)groups.size()));
            call(qrv->begin_instance_shape_import(1, kNoFlags, kNoFlags, 0.0, 0, 0));
            call(qrv->set_instance_shape_offset(at_x, at_y));
            call(qrv->add_instance_shape_geometric_construction(id, 0, 0, 0.0, 0, 0, grow_x, grow_y, 500,
                                                                scale_x, scale_y, stretch_x,
                                                                stretch_y, -1));
        }
    }
    int32_t end(int32_t width, int32_t rows)
    {
        call(qrv->set_main_fabric(width));
        call(qrv->end_import());
        for (int32_t row = 0; row < rows; row++)
            call(qrv->set_result_stencil_free(row));
        return rc;
    }
    // A run started by `start` once the record of the last run's words is cleared (a run
    // started first may send its words before the clear: under load the record then missed the
    // run's report), waited for to its last word; the live best result it left.
    template <typename Start> bool run(Start start, Result &result)
    {
        g_record.clear_run();
        if (start() != QRV_OK || !g_record.wait_for(8))
            return false;
        std::lock_guard<std::mutex> hold(g_record.result_lock);
        result = g_record.result;
        return true;
    }
    Result summary() const
    {
        Result r;
        qrv->get_result_summary(nullptr, &r.to_place, &r.placed, &r.length, &r.efficiency);
        return r;
    }
};

std::vector<double> box_outline(double w, double h)
{
    return {0, 0, 0, h, w, h, w, 0};
}

// One stencil of two tilted instances on a fabric repeating along y, run twice; then its only row
// is set to none and a timed length-limited run must neither place it nor count it. On a marker
// of fixed length that run ends at once with nothing to place (no first layout, no report): the
// live best result's rows are reset for it, and its summary must not keep the last run's placed
// piece, length and efficiency beside them (it read 1 placed of 0). After every run placed is at
// most to place, and the summary is that of the run's last report (after a length-limited run on
// a fixed length it read length 0 and efficiency -1, what its searches' unfinished layouts wrote).
TEST(ResultSummaryRun, ARowSetToNoneBetweenRunsIsNeitherPlacedNorCounted)
{
    const struct {
        const char *name;
        int32_t marker_length; // 0: open
        bool limited;          // the second run length-limited
    } cases[] = {{"open length", 0, false},
                 {"fixed length", 400000, false},
                 {"fixed length, length-limited second run", 400000, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TableJob job;
        ASSERT_TRUE(job.open()) << dlerror();
        const int32_t line = job.shape({0, 0, 400000, 0}, 1);
        int32_t fabric = -1;
        job.call(job.qrv->begin_fabric_import(3, 1, &fabric));
        job.call(job.qrv->add_fabric_geometric_construction_simple(line, 0, 0, 0, 50000));
        job.stencil(job.shape(box_outline(60000, 40000)), 2, 5.0f);
        if (c.marker_length > 0)
            job.call(job.qrv->set_main_fabric_length(c.marker_length));
        ASSERT_EQ(job.end(300000, 1), QRV_OK);

        Result result;
        for (int run = 0; run < 2; run++) {
            const auto start = [&] {
                return run == 0    ? job.qrv->start_draft_nesting(0)
                       : c.limited ? job.qrv->start_nesting_timed_length_limited(0, 0.3, 500000, 0)
                                   : job.qrv->start_nesting_timed(0, 0.3);
            };
            ASSERT_TRUE(job.run(start, result)) << "run " << run;
            EXPECT_EQ(result.placed, 1) << "run " << run;
            const Result after = job.summary();
            EXPECT_EQ(after.to_place, result.to_place) << "run " << run;
            EXPECT_EQ(after.placed, result.placed) << "run " << run;
            EXPECT_EQ(after.length, result.length) << "run " << run;
            EXPECT_EQ(after.efficiency, result.efficiency) << "run " << run;
        }

        ASSERT_EQ(job.qrv->set_result_stencil_none(0), QRV_OK);
        job.run([&] { return job.qrv->start_nesting_timed_length_limited(0, 0.3, 500000, 0); },
                result);
        const Result after = job.summary();
        EXPECT_EQ(after.to_place, 0);
        EXPECT_EQ(after.placed, 0);
        EXPECT_EQ(g_record.overcounted, 0);
        // Nothing is laid: the last run's length and efficiency are not the summary's.
        EXPECT_EQ(after.length, 0);
        EXPECT_EQ(after.efficiency, 0.0);
        if (!result.instances.empty()) {
            EXPECT_LT(result.instances[0], 0) << "the row set to none was placed";
        }
    }
}

// A compaction of the caller's layout writes the live best result from rows the last run did not
// lay out from: after a run with the only row set to none, the row preset and compacted read 1
// placed of 0. Both figures come from the rows of the layout compacted.
TEST(ResultSummaryRun, ACompactionCountsThePiecesItLaysOutToPlace)
{
    const struct {
        const char *name;
        int32_t (*compact)(const qrv_interface_t *);
    } cases[] = {
        {"timed, length-limited",
         [](const qrv_interface_t *q) {
             return q->compact_layout_timed_default_limited(0, 0, 1869589, 1);
         }},
        {"timed", [](const qrv_interface_t *q) { return q->compact_layout_timed_default(0, 0); }},
        {"pass 0", [](const qrv_interface_t *q) { return q->compact_layout_pass0(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TableJob job;
        ASSERT_TRUE(job.open()) << dlerror();
        job.stencil(job.shape({0, 0, 100000, 0, 0, 80000}));
        ASSERT_EQ(job.end(1500000, 1), QRV_OK);
        ASSERT_EQ(job.qrv->set_result_stencil_none(0), QRV_OK);
        Result result;
        ASSERT_TRUE(job.run([&] { return job.qrv->start_nesting_timed(0, 0.28); }, result));
        EXPECT_EQ(job.summary().to_place, 0);

        ASSERT_EQ(preset_row(job.qrv, 0, 50000, 50000), QRV_OK);
        g_record.overcounted = 0;
        ASSERT_EQ(c.compact(job.qrv), QRV_OK);
        const Result after = job.summary();
        EXPECT_EQ(after.to_place, 1);
        EXPECT_EQ(after.placed, 1);
        EXPECT_GT(after.length, 0);
        EXPECT_EQ(g_record.overcounted, 0);
    }
}

// A point list (and an open polyline) used as a construction covers no fabric: the rectangles
// laid inside the square its points span must not count that square, which took the efficiency
// above 100 %. The efficiency is the rectangles' share of the used fabric.
TEST(ResultSummaryRun, EfficiencyCountsOnlyTheClothThePiecesCover)
{
    for (int32_t kind : {2, 1}) {
        SCOPED_TRACE(kind == 2 ? "point list" : "open polyline");
        TableJob job;
        ASSERT_TRUE(job.open()) << dlerror();
        const int32_t rows = 10;
        job.stencil(job.shape({0, 0, 0, 250000, 250000, 250000, 250000, 0}, kind));
        const int32_t piece = job.shape(box_outline(60000, 40000));
        for (int32_t i = 1; i < rows; i++)
            job.stencil(piece);
        const int32_t width = 260000;
        ASSERT_EQ(job.end(width, rows), QRV_OK);
        Result result;
        ASSERT_TRUE(job.run([&] { return job.qrv->start_draft_nesting(0); }, result));
        ASSERT_EQ(result.placed, rows);
        ASSERT_GT(result.length, 0);
        // Each rectangle grown by the gap of 500 on every side.
        const double covered = (rows - 1) * 61000.0 * 41000.0;
        const double share = 100.0 * covered / ((double)result.length * width);
        EXPECT_LE(result.efficiency, 100.0);
        EXPECT_NEAR(result.efficiency, share, 0.05 * share);
    }
}

// Rectangles of 20, 25 and 30 x 15 cm and any more of 10 x 15 cm, each one instance of `shapes`
// instance shapes (the same rectangle), and a cluster of the first instance shapes of rows
// `first` and `second`, side by side and clear of each other.
void import_cluster_job(TableJob &job, int32_t rows, int32_t shapes, int32_t first = 0,
                        int32_t second = 1)
{
    for (int32_t row = 0; row < rows; row++) {
        const double width = row < 3 ? 200000.0 + 50000.0 * row : 100000.0;
        const int32_t id = job.shape(box_outline(width, 150000));
        job.call(job.qrv->begin_stencil_import(1));
        job.call(job.qrv->begin_instance_import(shapes, 0.0f, 0.0f));
        for (int32_t k = 0; k < shapes; k++) {
            job.call(job.qrv->begin_instance_shape_import(1, kNoFlags, kNoFlags, 0.0, 0, 0));
            job.call(job.qrv->add_instance_shape_geometric_construction(
                id, 0, 0, 0.0, 0, 0, 0, 0, 500, 1.0, 1.0, 0.0, 0.0, -1));
        }
    }
    job.call(job.qrv->begin_cluster_import(2));
    job.call(job.qrv->add_cluster_member(first, 0, 0, 0, 0, 0.0, 0.0, 0, 0));
    job.call(job.qrv->add_cluster_member(second, 0, 0, 310000, 0, 0.0, 0.0, 0, 0));
}

// The summary of the live best result and of every report agree with the caller's rows, the
// record's counts with what its rows hold; placed never above to place.
void expect_counts_of_callers_rows(const TableJob &job, int32_t to_place)
{
    const Result after = job.summary();
    EXPECT_EQ(after.to_place, to_place);
    EXPECT_LE(after.placed, after.to_place);
    std::lock_guard<std::mutex> hold(g_record.result_lock);
    EXPECT_EQ(g_record.overcounted, 0) << "reports with more placed than to place";
    EXPECT_EQ(g_record.miscounted, 0) << "reports whose placed count differs from their rows";
    if (g_record.to_place_low <= g_record.to_place_high) {
        EXPECT_EQ(g_record.to_place_low, to_place);
        EXPECT_EQ(g_record.to_place_high, to_place);
        EXPECT_EQ(after.placed, g_record.result.placed);
    }
}

// With a cluster the engine lays one row for the cluster, while the caller counts its members'
// rows (the import's summary counted the cluster's row too). A length-limited run (timed or draft)
// read 2 to place and 3 placed: the count of the engine's rows was written over the caller's once
// the layout was spread over the members. With members of two instance shapes, a free member row
// lays its other shape as a row of its own, and the spread counted that row a second time (3 to
// place, 4 placed).
TEST(ResultSummaryRun, WithAClusterTheCountsAreTheCallersRows)
{
    const struct {
        const char *name;
        int32_t shapes;
        int32_t (*start)(const qrv_interface_t *);
    } cases[] = {
        {"timed, length-limited", 1,
         [](const qrv_interface_t *q) {
             return q->start_nesting_timed_length_limited(2, 0.458, 846923, 2);
         }},
        {"draft, length-limited, mode 0", 1,
         [](const qrv_interface_t *q) {
             return q->start_draft_nesting_length_limited(0, 200000, 0);
         }},
        {"draft, length-limited, mode 1", 1,
         [](const qrv_interface_t *q) {
             return q->start_draft_nesting_length_limited(1, 500000, 1);
         }},
        {"draft, length-limited, mode 2", 1,
         [](const qrv_interface_t *q) {
             return q->start_draft_nesting_length_limited(1, 944662, 2);
         }},
        {"members of two instance shapes, draft", 2,
         [](const qrv_interface_t *q) { return q->start_draft_nesting(0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TableJob job;
        ASSERT_TRUE(job.open()) << dlerror();
        import_cluster_job(job, 3, c.shapes);
        ASSERT_EQ(job.end(1500000, 3), QRV_OK);
        EXPECT_EQ(job.summary().to_place, 3) << "before any run";
        Result result;
        ASSERT_TRUE(job.run([&] { return c.start(job.qrv); }, result));
        EXPECT_EQ(result.placed, 3);
        expect_counts_of_callers_rows(job, 3);
    }
}

// The caller's rows to place: free rows and rows holding a placed placement.
int32_t callers_rows_to_place(const std::vector<int32_t> &chosen)
{
    return (int32_t)std::count_if(chosen.begin(), chosen.end(), [](int32_t c) { return c != -2; });
}

// Seeded sequences on jobs with a cluster: rows set free or none, the last layout taken as the
// caller's, draft and timed runs (some length-limited), compactions and piece subsets. After each
// step the live best result and every report count what the caller's rows hold.
TEST(ResultSummaryRun, SequencesWithAClusterNeverCountMorePlacedThanToPlace)
{
    const int kSeeds = 8, kSteps = 6;
    for (int seed = 0; seed < kSeeds; seed++) {
        std::mt19937 draw((uint32_t)seed + 1);
        const auto below = [&](int32_t n) { return (int32_t)(draw() % (uint32_t)n); };
        const int32_t rows = 3 + below(3), shapes = 1 + below(2);
        const int32_t first = below(rows), second = (first + 1 + below(rows - 1)) % rows;
        TableJob job;
        ASSERT_TRUE(job.open()) << dlerror();
        import_cluster_job(job, rows, shapes, first, second);
        ASSERT_EQ(job.end(1500000, rows), QRV_OK);
        // The caller's choice per row: -1 free, -2 none, 0 the instance (a taken layout).
        std::vector<int32_t> chosen((size_t)rows, -1);
        for (int step = 0; step < kSteps; step++) {
            const qrv_interface_t *q = job.qrv;
            const int32_t op = below(7), row = below(rows), mode = below(3);
            const std::string what = "seed " + std::to_string(seed) + ", step " +
                                     std::to_string(step) + ", operation " + std::to_string(op);
            SCOPED_TRACE(what);
            g_record.clear_run();
            Result result;
            switch (op) {
            case 0:
                if (q->set_result_stencil_free(row) == QRV_OK)
                    chosen[(size_t)row] = -1;
                continue;
            case 1:
                if (q->set_result_stencil_none(row) == QRV_OK)
                    chosen[(size_t)row] = -2;
                continue;
            case 2: {
                // The last layout becomes the caller's: every row placed there, none elsewhere.
                int32_t count = 0;
                q->get_result_stencil_count(&count);
                for (int32_t r = 0; r < count && r < rows; r++) {
                    int32_t instance = -2, n = 0;
                    q->get_result_stencil(nullptr, r, &instance, &n);
                    chosen[(size_t)r] = -2;
                    ASSERT_EQ(q->set_result_stencil_none(r), QRV_OK);
                    if (instance < 0)
                        continue;
                    ASSERT_EQ(q->set_result_stencil_instance(r, instance), QRV_OK);
                    for (int32_t k = 0; k < n; k++) {
                        Placement p;
                        ASSERT_EQ(q->get_result_placement(nullptr, r, k, &p.placed, &p.fixed, &p.x,
                                                          &p.y, &p.angle, &p.extra_angle, &p.flip_a,
                                                          &p.flip_b, &p.pinned, &p.unmarked),
                                  QRV_OK);
                        if (!p.placed) {
                            ASSERT_EQ(q->set_result_placement_unplaced(r, k), QRV_OK);
                            continue;
                        }
                        ASSERT_EQ(q->set_result_placement(r, k, 1, 1, p.x, p.y, p.angle,
                                                          p.extra_angle, p.flip_a, p.flip_b, 0, 1),
                                  QRV_OK);
                        chosen[(size_t)r] = 0;
                    }
                }
                continue;
            }
            case 3:
                job.run(
                    [&] {
                        return row % 2 == 0
                                   ? q->start_draft_nesting(mode)
                                   : q->start_draft_nesting_length_limited(mode, 700000, mode);
                    },
                    result);
                break;
            case 4:
                job.run(
                    [&] {
                        return row % 2 == 0
                                   ? q->start_nesting_timed(mode, 0.2)
                                   : q->start_nesting_timed_length_limited(mode, 0.2, 700000, mode);
                    },
                    result);
                break;
            case 5:
                if (row % 2 == 0)
                    q->compact_layout_pass0();
                else
                    q->compact_layout_timed_default(0, 0);
                break;
            case 6: {
                const int32_t other = (row + 1) % rows, instance = 0;
                q->optimise_piece_subset(&row, &instance, &other, &instance, 1, 0, 0, 0, 0);
                break;
            }
            }
            const Result after = job.summary();
            EXPECT_LE(after.placed, after.to_place);
            std::lock_guard<std::mutex> hold(g_record.result_lock);
            EXPECT_EQ(g_record.overcounted, 0) << "reports with more placed than to place";
            EXPECT_EQ(g_record.miscounted, 0)
                << "reports whose placed count differs from their rows";
            if (g_record.to_place_low <= g_record.to_place_high) {
                EXPECT_EQ(g_record.to_place_low, callers_rows_to_place(chosen));
                EXPECT_EQ(g_record.to_place_high, callers_rows_to_place(chosen));
            }
        }
    }
}

// One piece of a table case: a rectangle (or, kind 2, the same corners as a point list), its
// construction's scale and stretch, and whether it is one of the case's cluster of two.
struct SizedPiece {
    double w, h;
    double scale_x = 1.0, scale_y = 1.0;
    double stretch_x = 0.0, stretch_y = 0.0;
    int32_t kind = 0;
    bool clustered = false;
    int32_t grow_x = 0, grow_y = 0;
};

// One axis of a rectangle as laid: the grow, the stretch allowance (a ratio the piece shrank to when
// positive, an amount when negative), the gap of 500 on each side, then the scale the piece
// shrank to.
double laid_side(double side, int32_t grow, double stretch, double scale)
{
    side += grow;
    if (stretch > 0.0 && stretch != 1.0)
        side = side / stretch;
    else if (stretch < 0.0)
        side -= stretch;
    return (side + 1000.0) / scale;
}

// Scaled, stretched, grown and clustered pieces, beside a point list used as a construction, and
// on a fabric with a fixed item over the whole range: the efficiency is the share of the used
// fabric (the fixed length when there is one) that the laid outlines cover, each piece counted
// once with its own construction, the point list and the fabric item with none. It read 151 %
// with a point list; a timed run on a fixed length counted the fabric item's copies as pieces
// (10^5 %, shown as 100); with the item over the whole width nothing is laid and it reads 0.
TEST(ResultSummaryRun, EfficiencyIsTheShareOfScaledStretchedAndClusteredPieces)
{
    const SizedPiece pointlist{250000, 250000, 1.0, 1.0, 0.0, 0.0, 2};
    const std::vector<SizedPiece> three = {{60000, 40000}, {60000, 40000}, {60000, 40000}};
    const double lo = -2147483648.0, hi = 2147483647.0;
    const std::vector<double> strip = {lo, 0, lo, 100000, hi, 100000, hi, 0};
    const std::vector<double> everywhere = {lo, lo, lo, hi, hi, hi, hi, lo};
    const struct {
        const char *name;
        std::vector<SizedPiece> pieces;
        std::vector<double> fabric_item; // a fixed item of the fabric, repeated by item_repeat
        int32_t item_repeat;
        int32_t marker_length; // 0: open
        bool timed;            // a short timed run instead of the draft
    } cases[] = {
        {"scaled 0.5", {{60000, 40000, 0.5, 0.5}, {60000, 40000}}, {}, 0, 0, false},
        {"scaled 2",
         {{60000, 40000, 2.0, 2.0}, {60000, 40000}, {60000, 40000, 2.0, 1.0}},
         {},
         0,
         0,
         false},
        {"stretched",
         {{60000, 40000, 1.0, 1.0, 0.8, 0.9}, {50000, 30000, 1.0, 1.0, -4000, -2000}},
         {},
         0,
         0,
         false},
        {"grown",
         {{60000, 40000, 1.0, 1.0, 0.0, 0.0, 0, false, 6000, 2000},
          {30000, 30000, 0.5, 1.0, 0.9, 0.0, 0, false, 4000, 4000}},
         {},
         0,
         0,
         false},
        {"cluster of two",
         {{60000, 40000, 1.0, 1.0, 0.0, 0.0, 0, true},
          {30000, 40000, 1.0, 1.0, 0.0, 0.0, 0, true},
          {50000, 20000}},
         {},
         0,
         0,
         false},
        {"point list beside scaled pieces",
         {pointlist, {60000, 40000, 0.5, 0.8}, {40000, 40000}},
         {},
         0,
         0,
         false},
        {"mixed",
         {pointlist,
          {60000, 40000, 0.5, 0.5, 0.0, 0.0, 0, true},
          {40000, 30000, 2.0, 1.0, 0.9, 0.0, 0, true},
          {50000, 30000, 1.0, 1.0, 0.8, -3000, 0, false, 2000, 0}},
         {},
         0,
         0,
         false},
        {"fabric item along the whole range, draft", three, strip, 0, 500000, false},
        {"fabric item along the whole range, timed", three, strip, 0, 500000, true},
        {"fabric item over the whole range, repeated", three, everywhere, 100000, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TableJob job;
        ASSERT_TRUE(job.open()) << dlerror();
        if (!c.fabric_item.empty()) {
            int32_t fabric = -1;
            job.call(job.qrv->begin_fabric_import(0, 1, &fabric));
            job.call(job.qrv->add_fabric_geometric_construction_simple(
                job.shape(c.fabric_item), 0, 0, c.item_repeat, c.item_repeat));
        }
        double covered = 0.0;
        std::vector<int32_t> members;
        for (size_t i = 0; i < c.pieces.size(); i++) {
            const SizedPiece &p = c.pieces[i];
            job.stencil(job.shape(box_outline(p.w, p.h), p.kind), 1, 0.0f, p.scale_x, p.scale_y,
                        p.stretch_x, p.stretch_y, {}, 0, 0, p.grow_x, p.grow_y);
            if (p.kind == 0)
                covered += laid_side(p.w, p.grow_x, p.stretch_x, p.scale_x) *
                           laid_side(p.h, p.grow_y, p.stretch_y, p.scale_y);
            if (p.clustered)
                members.push_back((int32_t)i);
        }
        if (!members.empty()) {
            job.call(job.qrv->begin_cluster_import((int32_t)members.size()));
            // Side by side along the marker, clear of each other.
            double x = 0.0;
            for (int32_t m : members) {
                job.call(job.qrv->add_cluster_member(m, 0, 0, (int32_t)x, 0, 0.0, 0.0, 0, 0));
                const SizedPiece &p = c.pieces[m];
                x += laid_side(p.w, p.grow_x, p.stretch_x, p.scale_x) + 2000.0;
            }
        }
        if (c.marker_length > 0)
            job.call(job.qrv->set_main_fabric_length(c.marker_length));
        const int32_t width = 300000;
        const int32_t rows = (int32_t)c.pieces.size();
        ASSERT_EQ(job.end(width, rows), QRV_OK);
        Result result;
        job.run(
            [&] {
                return c.timed ? job.qrv->start_nesting_timed(0, 0.3)
                               : job.qrv->start_draft_nesting(0);
            },
            result);
        const Result after = job.summary();
        EXPECT_LE(after.efficiency, 100.0);
        EXPECT_GE(after.efficiency, 0.0);
        if (c.fabric_item == everywhere) {
            EXPECT_EQ(after.placed, 0);
            EXPECT_EQ(after.length, 0);
            EXPECT_EQ(after.efficiency, 0.0);
            continue;
        }
        ASSERT_EQ(after.placed, rows);
        ASSERT_GT(after.length, 0);
        ASSERT_LT(after.length, 2147483647);
        const double used = c.marker_length > 0 ? c.marker_length : after.length;
        const double share = 100.0 * covered / (used * width);
        EXPECT_NEAR(after.efficiency, share, 0.02 * share);
    }
}

// Unturned, unflipped L pieces of 1 and 10 cm imported at (0, -2^31 + 12,345): moved onto the
// marker their poses fit the written range only near the fabric's bottom edge. Both are laid
// there, the 10 cm one too (its best positions lie higher, and none was offered).
TEST(ResultSummaryRun, PiecesFromTheFarCornerAreLaidWhereTheirPoseFits)
{
    TableJob job;
    ASSERT_TRUE(job.open()) << dlerror();
    int32_t unturned = -1;
    job.call(job.qrv->add_rotation_group(0, 0, &unturned));
    const double y0 = -2147483648.0 + 12345.0;
    for (double s : {10000.0, 100000.0}) {
        const int32_t l = job.shape({0, y0, 0, y0 + s, 0.3 * s, y0 + s, 0.3 * s, y0 + 0.3 * s, s,
                                     y0 + 0.3 * s, s, y0});
        job.stencil(l, 1, 0.0f, 1.0, 1.0, 0.0, 0.0, {unturned});
    }
    ASSERT_EQ(job.end(300000, 2), QRV_OK);
    Result result;
    ASSERT_TRUE(job.run([&] { return job.qrv->start_draft_nesting(0); }, result));
    EXPECT_EQ(result.to_place, 2);
    EXPECT_EQ(result.placed, 2);
    ASSERT_EQ(result.rows.size(), 2u);
    for (const auto &row : result.rows) {
        ASSERT_FALSE(row.empty());
        EXPECT_EQ(row[0].placed, 1);
        EXPECT_GE((int64_t)row[0].y + (int64_t)y0, -1000) << "below the fabric";
    }
}

// The process's peak resident memory in kB (-1 when it cannot be read).
long peak_resident_kb()
{
    FILE *status = fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, status) != nullptr)
        if (strncmp(line, "VmHWM:", 6) == 0)
            kb = atol(line + 6);
    fclose(status);
    return kb;
}

// Squares of 1 and 100 units (the evaluation's cells are as wide as the widest piece) with one
// preset as far along the marker as a preset may lie: the run lays the others and keeps the
// preset. Its cells' columns up to the preset's doubled past int32 with squares of 1 unit, and
// took about 8 GB with squares of 100.
TEST(ResultSummaryRun, TinyPiecesBesideOneFarAlongTheMarkerAreLaid)
{
    for (double side : {1.0, 100.0}) {
        SCOPED_TRACE("squares of " + std::to_string((int)side));
        const long before = peak_resident_kb();
        TableJob job;
        ASSERT_TRUE(job.open()) << dlerror();
        const int32_t square = job.shape(box_outline(side, side));
        const int32_t rows = 3;
        for (int32_t i = 0; i < rows; i++) {
            job.call(job.qrv->begin_stencil_import(1));
            job.call(job.qrv->begin_instance_import(1, 0.0f, 0.0f));
            job.call(job.qrv->begin_instance_shape_import(1, kNoFlags, kNoFlags, 0.0, 0, 0));
            job.call(job.qrv->add_instance_shape_geometric_construction(
                square, 0, 0, 0.0, 0, 0, 0, 0, 0, 1.0, 1.0, 0.0, 0.0, -1));
        }
        ASSERT_EQ(job.end(300000, rows), QRV_OK);
        const int32_t far_x = 1500000000 - 10000;
        ASSERT_EQ(preset_row(job.qrv, 0, far_x, 0), QRV_OK);
        Result result;
        ASSERT_TRUE(job.run([&] { return job.qrv->start_draft_nesting(0); }, result));
        EXPECT_EQ(result.to_place, rows);
        EXPECT_EQ(result.placed, rows);
        ASSERT_EQ(result.rows.size(), (size_t)rows);
        ASSERT_FALSE(result.rows[0].empty());
        EXPECT_EQ(result.rows[0][0].x, far_x);
        if (before > 0) {
            EXPECT_LT(peak_resident_kb() - before, 1024L * 1024) << "kB more at the peak";
        }
    }
}

// A preset fixed beyond where a layout holds pieces, at either end of the range, beside five free
// rows: the read of the rows failed, and the run laid nothing (no report, 0 placed). The preset
// stays out, not placed but counted to place, and the other rows are laid. Standard error says so
// once, not again at each later operation that leaves the same preset out.
TEST(ResultSummaryRun, APresetBeyondTheLayoutsReachIsLeftOutAndTheOthersLaid)
{
    for (int32_t far_x : {INT32_MAX - 400000, INT32_MIN + 100000}) {
        SCOPED_TRACE(far_x);
        TableJob job;
        ASSERT_TRUE(job.open()) << dlerror();
        const int32_t square = job.shape(box_outline(60000, 40000));
        const int32_t rows = 6;
        for (int32_t i = 0; i < rows; i++)
            job.stencil(square);
        ASSERT_EQ(job.end(1500000, rows), QRV_OK);
        ASSERT_EQ(preset_row(job.qrv, 0, far_x, 0), QRV_OK);
        Result result;
        testing::internal::CaptureStderr();
        const bool ran = job.run([&] { return job.qrv->start_draft_nesting(0); }, result);
        job.qrv->compact_layout_pass0();
        job.qrv->mark_layout_overlaps(0);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ran);
        const std::string line = "qrv: row 0 is preset at (" + std::to_string(far_x) + ", 0)";
        const size_t first = said.find(line);
        EXPECT_NE(first, std::string::npos) << said;
        EXPECT_EQ(said.find(line, first + 1), std::string::npos) << said;
        EXPECT_EQ(result.to_place, rows);
        EXPECT_EQ(result.placed, rows - 1);
        ASSERT_EQ(result.instances.size(), (size_t)rows);
        EXPECT_LT(result.instances[0], 0) << "the far preset was laid";
        for (int32_t row = 1; row < rows; row++)
            EXPECT_GE(result.instances[(size_t)row], 0) << "row " << row << " not laid";
    }
}

} // namespace
