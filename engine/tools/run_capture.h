// What the engine tools keep of a run: the first placement of every row of the latest best
// layout reported (callback words 2 and 6), its summary, and the end of the nesting thread
// (word 8), with the outlines of a test job posed as those rows say for the layout check.
#ifndef QRV_TOOLS_RUN_CAPTURE_H
#define QRV_TOOLS_RUN_CAPTURE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "marker_job_reader.h"
#include "layout_check.h"
#include "qrv_interface.h"

namespace run_capture {

struct RowPlacement {
    int32_t placed = 0, fixed = 0, x = 0, y = 0;
    double angle = 0, extra_angle = 0;
    int32_t flip_a = 0, flip_b = 0, pinned = 0, unmarked = 0;
};

struct RunRecord {
    std::mutex lock;
    std::condition_variable ended;
    bool thread_ended = false;
    int best_reports = 0;
    std::chrono::steady_clock::time_point end_time, first_best;
    std::vector<RowPlacement> rows; // the first placement of every row
    int32_t to_place = 0, placed = 0, length = 0;
};

// One run at a time per program: the callbacks carry no context.
inline RunRecord g_run;
inline const qrv_interface_t *g_engine = nullptr;

inline void copy_result(void *best)
{
    int32_t count = 0;
    g_engine->get_result_stencil_count(&count);
    std::vector<RowPlacement> rows((size_t)(count > 0 ? count : 0));
    for (int32_t r = 0; r < count; r++) {
        int32_t instance = -1, placements = 0;
        if (g_engine->get_result_stencil(best, r, &instance, &placements) != QRV_OK ||
            placements < 1)
            continue;
        RowPlacement &p = rows[(size_t)r];
        g_engine->get_result_placement(best, r, 0, &p.placed, &p.fixed, &p.x, &p.y, &p.angle,
                                       &p.extra_angle, &p.flip_a, &p.flip_b, &p.pinned,
                                       &p.unmarked);
    }
    double efficiency = 0;
    std::lock_guard<std::mutex> hold(g_run.lock);
    g_run.rows.swap(rows);
    g_engine->get_result_summary(best, &g_run.to_place, &g_run.placed, &g_run.length,
                                 &efficiency);
    if (g_run.best_reports++ == 0)
        g_run.first_best = std::chrono::steady_clock::now();
}

template <int N> void word()
{
    if (N != 8)
        return;
    std::lock_guard<std::mutex> hold(g_run.lock);
    g_run.thread_ended = true;
    g_run.end_time = std::chrono::steady_clock::now();
    g_run.ended.notify_all();
}

template <int N> void result_word(void *best)
{
    copy_result(best);
}

// Initialises g_engine and hands it the capturing callbacks; QRV_OK or the first refusal.
inline int32_t start_engine()
{
    const int32_t rc = g_engine->init_engine();
    if (rc != QRV_OK)
        return rc;
    return g_engine->set_callbacks(
        (qrv_callback_word_t)&word<0>, (qrv_callback_word_t)&word<1>,
        (qrv_callback_word_t)&result_word<2>, (qrv_callback_word_t)&word<3>,
        (qrv_callback_word_t)&word<4>, (qrv_callback_word_t)&word<5>,
        (qrv_callback_word_t)&result_word<6>, (qrv_callback_word_t)&word<7>,
        (qrv_callback_word_t)&word<8>);
}

// Waits for word 8.
inline void wait_for_end()
{
    std::unique_lock<std::mutex> hold(g_run.lock);
    g_run.ended.wait(hold, [] { return g_run.thread_ended; });
}

inline std::vector<layout_check::Piece> posed_pieces(const draft_run::Job &job,
                                                     const std::vector<RowPlacement> &rows)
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
        if (i < rows.size()) {
            const RowPlacement &p = rows[i];
            piece.placed = p.placed != 0;
            piece.pose = {(double)p.x, (double)p.y, p.angle, p.flip_a != 0, p.flip_b != 0};
        }
        pieces.push_back(piece);
    }
    return pieces;
}

} // namespace run_capture

#endif
