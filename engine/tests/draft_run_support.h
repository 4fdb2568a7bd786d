// Draft runs of the test jobs through the operation table of the built engine: their import with
// the calls the auto-marker's conversion makes, the draft run with the result rows copied out of
// callback words 2 and 6, and the layout check of what came back.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "callback_words.h"
#include "marker_job_reader.h"
#include "layout_check.h"
#include "processor_time.h"
#include "qrv_interface.h"

// The leak check's reading of dynamically allocated thread-local storage guesses the C
// library's layout from the block's address, and a block that happens to sit 16 bytes into a
// page is taken for an old layout and read past its end: the check then crashes at exit after
// every test passed. The engine, bound with dlopen, has its thread-locals in such blocks, so the
// programs that load it leave that storage out of the leak check (an option given on the
// command line still counts).
extern "C" __attribute__((weak, used, visibility("default"))) const char *__asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

namespace draft_run
{

// The processor time a run may spend after its stop, to its last word or to deinit_engine's
// return. The sanitizer build spends some tenths of a second there, deinit_engine up to about
// one (most of it freeing the pair-shape storage of large outlines); a pair shape that went on
// after the stop spent twenty seconds there.
inline const double kStopProcessorSeconds = 5.0;

// The fabric width and overlap value (set_overlap(0) converted) of the jobs the compaction tests
// build themselves.
inline const int32_t kWidth = 200000;
inline const int32_t kOverlapValue = 40;

struct Placement {
    int32_t placed = 0, fixed = 0, x = 0, y = 0;
    double angle = 0, extra_angle = 0;
    int32_t flip_a = 0, flip_b = 0, pinned = 0, unmarked = 0;
    bool operator==(const Placement &o) const
    {
        return placed == o.placed && fixed == o.fixed && x == o.x && y == o.y &&
               angle == o.angle && extra_angle == o.extra_angle && flip_a == o.flip_a &&
               flip_b == o.flip_b;
    }
};

struct Result {
    std::vector<int32_t> instances;
    std::vector<std::vector<Placement>> rows;
    int32_t to_place = 0, placed = 0, length = 0;
    double efficiency = 0;
};

// The words of the current run and the live best result of its last word 2 or 6; how many of
// its reports counted more pieces placed than to place, how many counted placed other than the
// rows they hold placed, and the range of their counts to place.
struct RunRecord : CallbackWords {
    const qrv_interface_t *qrv = nullptr;
    std::mutex result_lock;
    Result result;
    int32_t overcounted = 0;
    int32_t miscounted = 0;
    int32_t to_place_low = INT32_MAX, to_place_high = INT32_MIN;

    // Forgets the last run's words, result and counts.
    void clear_run()
    {
        clear();
        std::lock_guard<std::mutex> hold(result_lock);
        result = Result();
        overcounted = miscounted = 0;
        to_place_low = INT32_MAX;
        to_place_high = INT32_MIN;
    }
};

inline RunRecord g_record;

inline void copy_result(void *best)
{
    const qrv_interface_t *qrv = g_record.qrv;
    Result r;
    int32_t rows = 0;
    qrv->get_result_stencil_count(&rows);
    for (int32_t row = 0; row < rows; row++) {
        int32_t instance = -1, count = 0;
        qrv->get_result_stencil(best, row, &instance, &count);
        r.instances.push_back(instance);
        r.rows.emplace_back();
        for (int32_t c = 0; c < count; c++) {
            Placement p;
            qrv->get_result_placement(best, row, c, &p.placed, &p.fixed, &p.x, &p.y, &p.angle,
                                      &p.extra_angle, &p.flip_a, &p.flip_b, &p.pinned,
                                      &p.unmarked);
            r.rows.back().push_back(p);
        }
    }
    qrv->get_result_summary(best, &r.to_place, &r.placed, &r.length, &r.efficiency);
    int32_t placed_rows = 0;
    for (size_t row = 0; row < r.rows.size(); row++)
        placed_rows +=
            r.instances[row] >= 0 && std::any_of(r.rows[row].begin(), r.rows[row].end(),
                                                 [](const Placement &p) { return p.placed != 0; });
    std::lock_guard<std::mutex> hold(g_record.result_lock);
    g_record.result = r;
    g_record.overcounted += r.placed > r.to_place;
    g_record.miscounted += r.placed != placed_rows;
    g_record.to_place_low = std::min(g_record.to_place_low, r.to_place);
    g_record.to_place_high = std::max(g_record.to_place_high, r.to_place);
}

template <int N> void notify_word()
{
    g_record.note(N);
}
template <int N> void result_word(void *best)
{
    copy_result(best);
    g_record.note(N);
}

// The engine bound with dlopen, initialised, with the recording callbacks.
class Engine
{
  public:
    void *library = nullptr;
    const qrv_interface_t *qrv = nullptr;

    bool open()
    {
        library = dlopen(QRV_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return false;
        auto get_interface = (qrv_get_interface_fn)dlsym(library, "qrv_get_interface");
        if (get_interface == nullptr)
            return false;
        qrv = get_interface();
        g_record.qrv = qrv;
        g_record.clear();
        return qrv->init_engine() == QRV_OK &&
               qrv->set_callbacks((qrv_callback_word_t)notify_word<0>,
                                  (qrv_callback_word_t)notify_word<1>,
                                  (qrv_callback_word_t)result_word<2>,
                                  (qrv_callback_word_t)notify_word<3>,
                                  (qrv_callback_word_t)notify_word<4>,
                                  (qrv_callback_word_t)notify_word<5>,
                                  (qrv_callback_word_t)result_word<6>,
                                  (qrv_callback_word_t)notify_word<7>,
                                  (qrv_callback_word_t)notify_word<8>) == QRV_OK;
    }
    ~Engine()
    {
        if (qrv != nullptr)
            qrv->deinit_engine();
        if (library != nullptr)
            dlclose(library);
    }

    // The job's import with the conversion's calls; every row left to the engine's choice.
    int32_t import(const Job &job)
    {
        return import_job(qrv, job);
    }

    // One draft run on the given threads, or on as many as the engine may use where the machine
    // has fewer processors (it refuses more); the words it sent and its result.
    bool draft(int32_t mode, int32_t threads, std::vector<int> &words, Result &result)
    {
        /* a run that reports no layout must not hand back the previous run's */
        g_record.clear_run();
        int32_t most = 0;
        if (qrv->get_max_thread_count(&most) != QRV_OK || most < 1)
            return false;
        if (qrv->set_thread_count(std::min(threads, most)) != QRV_OK ||
            qrv->start_draft_nesting(mode) != QRV_OK)
            return false;
        if (!g_record.wait_for(8))
            return false;
        words = g_record.seen();
        std::lock_guard<std::mutex> hold(g_record.result_lock);
        result = g_record.result;
        return true;
    }
};

// The imported outlines posed by the rows.
inline std::vector<layout_check::Piece> posed_pieces(const Job &job, const Result &result)
{
    std::vector<layout_check::Piece> pieces;
    for (size_t i = 0; i < job.pieces.size(); i++) {
        layout_check::Piece piece;
        piece.name = "row " + std::to_string(i);
        const std::vector<double> &o = job.pieces[i].outline;
        for (size_t k = 0; k + 1 < o.size(); k += 2)
            piece.outline.boundary.push_back({o[k], o[k + 1]});
        for (const std::vector<double> &h : job.pieces[i].holes) {
            piece.outline.holes.emplace_back();
            for (size_t k = 0; k + 1 < h.size(); k += 2)
                piece.outline.holes.back().push_back({h[k], h[k + 1]});
        }
        if (i < result.rows.size() && !result.rows[i].empty()) {
            const Placement &p = result.rows[i][0];
            piece.placed = p.placed != 0;
            piece.pose = {(double)p.x, (double)p.y, p.angle, p.flip_a != 0, p.flip_b != 0};
        }
        pieces.push_back(piece);
    }
    return pieces;
}

// How far the posed pieces reach along the marker.
inline double used_length(const std::vector<layout_check::Piece> &pieces)
{
    double length = 0;
    for (const layout_check::Piece &p : pieces)
        for (const layout_check::Point &q : p.outline.boundary)
            length = std::max(length, layout_check::apply_pose(p.pose, q).x);
    return length;
}

// Presets a row: instance 0 with one fixed placement in the given pose, held by the caller and
// not yet marked. QRV_OK or the first refusal.
inline int32_t preset_row(const qrv_interface_t *qrv, int32_t row, const Placement &p)
{
    const int32_t code = qrv->set_result_stencil_instance(row, 0);
    if (code != QRV_OK)
        return code;
    return qrv->set_result_placement(row, 0, 1, 1, p.x, p.y, p.angle, p.extra_angle, p.flip_a,
                                     p.flip_b, 0, 1);
}

// The same at (x, y), unturned and unflipped.
inline int32_t preset_row(const qrv_interface_t *qrv, int32_t row, int32_t x, int32_t y)
{
    Placement p;
    p.x = x;
    p.y = y;
    return preset_row(qrv, row, p);
}

// The unmarked flag of a row's first placement as the engine holds it; -1 when it cannot be read.
inline int32_t row_unmarked(const qrv_interface_t *qrv, int32_t row)
{
    Placement p;
    if (qrv->get_result_placement(nullptr, row, 0, &p.placed, &p.fixed, &p.x, &p.y, &p.angle,
                                  &p.extra_angle, &p.flip_a, &p.flip_b, &p.pinned,
                                  &p.unmarked) != QRV_OK)
        return -1;
    return p.unmarked;
}

// Presets row i (instance 0, one placement) in the pose start[i], then calls the operation: its
// code, and each row where the result word reported it (where it reported none, at its start).
inline std::vector<Placement> call_on_presets(const qrv_interface_t *qrv,
                                              const std::vector<Placement> &start,
                                              int32_t (*call)(const qrv_interface_t *),
                                              int32_t *code)
{
    for (size_t i = 0; i < start.size(); i++)
        EXPECT_EQ(preset_row(qrv, (int32_t)i, start[i]), QRV_OK) << "row " << i;
    g_record.clear();
    *code = call(qrv);
    std::vector<Placement> after = start;
    const std::vector<int> words = g_record.seen();
    if (std::count(words.begin(), words.end(), 6) > 0) {
        std::lock_guard<std::mutex> hold(g_record.result_lock);
        for (size_t i = 0; i < start.size() && i < g_record.result.rows.size(); i++)
            if (!g_record.result.rows[i].empty())
                after[i] = g_record.result.rows[i][0];
    }
    return after;
}

inline std::string job_path(const char *name)
{
    return std::string(QRV_SOURCE_DIR) + "/" + name;
}

// The jobs of the milestone: the seeded rectangles first.
inline const std::vector<const char *> &job_names()
{
    static const std::vector<const char *> names = {
        "testdata/rectangles_60.xml", "testdata/concave_25.xml",
        "testdata/free_rotation_20.xml", "examples/two_pieces.xml"};
    return names;
}

// Ends the run the test just started, 50 ms into it, by stop_nesting or by deinit_engine, and
// bounds the work done after the stop: the processor time of the whole process, every thread
// summed, from the stop to the last word or to deinit_engine's return. A loaded machine
// stretches the wall clock of that work several times over, but not its processor time.
inline void expect_stop_or_deinit_in_time(const qrv_interface_t *qrv, bool deinit)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double asked = processor_seconds();
    if (deinit) {
        EXPECT_EQ(qrv->deinit_engine(), QRV_OK);
        EXPECT_LT(processor_seconds() - asked, kStopProcessorSeconds)
            << "processor seconds in deinit_engine";
    } else {
        ASSERT_EQ(qrv->stop_nesting(), QRV_OK);
        ASSERT_TRUE(g_record.wait_for(8)) << "no last word";
        EXPECT_LT(processor_seconds() - asked, kStopProcessorSeconds)
            << "processor seconds from the stop to the last word";
    }
}

// One stencil of one instance shape, a w x h rectangle from the origin, in the given group (none
// when group is -1), unturned and unflipped. QRV_OK or the first refusal.
inline int32_t import_rectangle_stencil(const qrv_interface_t *qrv, int32_t w, int32_t h,
                                        int32_t group)
{
    const int32_t no_flags[3] = {0, 0, 0};
    const int32_t outline[] = {0, 0, w, 0, w, h, 0, h};
    int32_t shape = -1;
    int32_t rc = qrv->begin_stencil_import(1);
    if (rc == QRV_OK)
        rc = qrv->begin_instance_import(1, 0.0f, 0.0f);
    if (rc == QRV_OK && group >= 0)
        rc = qrv->set_instance_groups(&group, 1);
    if (rc == QRV_OK)
        rc = qrv->add_geometric_shape_int_points(outline, 4, 0, &shape);
    if (rc == QRV_OK)
        rc = qrv->begin_instance_shape_import(1, no_flags, no_flags, 0, 0, 0);
    if (rc == QRV_OK)
        rc = qrv->add_instance_shape_geometric_construction(shape, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0,
                                                            0, -1);
    return rc;
}

} // namespace draft_run
