// A draft run of a test job with the engine tests' own job reader (ROTATE 360 read as free
// rotation, which the auto-marker's reader imports unturned), through the operation table of
// the built engine: prints the used length, utilisation, pieces placed, wall time and the
// independent layout check, and with --svg FILE draws the marker and every placed outline
// (the imported outline posed as the result rows say) so that the waste can be seen.
//
// --rotation c gives every piece rotation code c (0 none, 1 half turns, 2 quarter turns, 3
// eighth turns, 4 free), e.g. 0 to lay a free-rotation job out as the auto-marker imports it;
// --free-level l sets the import's free-rotation level (0: steps of 45 degrees, up to 10: steps
// of 1 degree).
//
// Usage: draft_layout [--threads n] [--mode m] [--rotation c] [--free-level l] [--svg file]
//                     [--rows] <job>
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "marker_job_reader.h"
#include "layout_check.h"
#include "qrv_interface.h"
#include "run_capture.h"

namespace {

using namespace run_capture;

// The marker (length across, width up, so y grows upwards as in the engine) in centimetres.
bool write_svg(const char *path, const std::vector<layout_check::Piece> &pieces, double length,
               double width)
{
    FILE *out = std::fopen(path, "w");
    if (out == nullptr)
        return false;
    const double unit = draft_run::kUnits, scale = 8.0; // pixels per centimetre
    const double w = length / unit, h = width / unit;
    std::fprintf(out,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                 "viewBox=\"-2 -2 %.3f %.3f\">\n<g transform=\"translate(0 %.3f) scale(1 -1)\">\n"
                 "<rect x=\"0\" y=\"0\" width=\"%.3f\" height=\"%.3f\" fill=\"#f4f4f4\" "
                 "stroke=\"#000\" stroke-width=\"0.1\"/>\n",
                 (w + 4) * scale, (h + 4) * scale, w + 4, h + 4, h, w, h);
    for (size_t i = 0; i < pieces.size(); i++) {
        const layout_check::Piece &p = pieces[i];
        if (!p.placed)
            continue;
        std::fprintf(out, "<polygon fill=\"hsl(%d,60%%,70%%)\" stroke=\"#333\" "
                          "stroke-width=\"0.05\" points=\"", (int)(i * 47 % 360));
        double cx = 0, cy = 0;
        for (const layout_check::Point &q : p.outline.boundary) {
            const layout_check::Point m = layout_check::apply_pose(p.pose, q);
            std::fprintf(out, "%.3f,%.3f ", m.x / unit, m.y / unit);
            cx += m.x / unit;
            cy += m.y / unit;
        }
        const double n = (double)p.outline.boundary.size();
        /* A hole is drawn over its piece in the marker's colour, before the pieces it holds. */
        for (const std::vector<layout_check::Point> &hole : p.outline.holes) {
            std::fprintf(out, "\"/>\n<polygon fill=\"#f4f4f4\" stroke=\"#333\" "
                              "stroke-width=\"0.05\" points=\"");
            for (const layout_check::Point &q : hole) {
                const layout_check::Point m = layout_check::apply_pose(p.pose, q);
                std::fprintf(out, "%.3f,%.3f ", m.x / unit, m.y / unit);
            }
        }
        std::fprintf(out, "\"/>\n<text x=\"%.3f\" y=\"%.3f\" font-size=\"2\" "
                          "transform=\"scale(1 -1)\" text-anchor=\"middle\">%zu</text>\n",
                     cx / n, -cy / n, i);
    }
    std::fprintf(out, "</g>\n</svg>\n");
    return std::fclose(out) == 0;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: draft_layout [--threads n] [--mode m] [--rotation c] [--free-level l] "
                 "[--svg file] [--rows] <job>\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int threads = 1, mode = 0, rotation = -1, free_level = -1;
    bool print_rows = false;
    const char *svg = nullptr, *job_path = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc)
            mode = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rotation") == 0 && i + 1 < argc)
            rotation = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--free-level") == 0 && i + 1 < argc)
            free_level = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--svg") == 0 && i + 1 < argc)
            svg = argv[++i];
        else if (std::strcmp(argv[i], "--rows") == 0)
            print_rows = true;
        else if (argv[i][0] != '-' && job_path == nullptr)
            job_path = argv[i];
        else
            return usage();
    }
    if (job_path == nullptr || threads < 1 || rotation < -1 || rotation > 4 || free_level < -1 ||
        free_level > 10)
        return usage();
    draft_run::Job job = draft_run::read_job(job_path);
    if (rotation >= 0)
        for (draft_run::JobPiece &piece : job.pieces)
            piece.rotation_code = rotation;
    if (job.pieces.empty() || job.width <= 0) {
        std::fprintf(stderr, "the job file %s holds no pieces or no width\n", job_path);
        return 1;
    }
    void *library = dlopen(QRV_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    auto get_interface =
        library ? (qrv_get_interface_fn)dlsym(library, "qrv_get_interface") : nullptr;
    if (get_interface == nullptr) {
        std::fprintf(stderr, "no engine at %s\n", QRV_ENGINE_PATH);
        return 1;
    }
    g_engine = get_interface();
    int status = 1;
    if (start_engine() != QRV_OK) {
        std::fprintf(stderr, "the engine did not initialise\n");
    } else if (int32_t rc = draft_run::import_job(g_engine, job, free_level); rc != QRV_OK) {
        std::fprintf(stderr, "the import was refused (code %d)\n", rc);
    } else if (g_engine->set_thread_count(threads) != QRV_OK) {
        std::fprintf(stderr, "the engine refused %d threads\n", threads);
    } else {
        const auto start = std::chrono::steady_clock::now();
        if (g_engine->start_draft_nesting(mode) != QRV_OK) {
            std::fprintf(stderr, "the draft run did not start\n");
        } else {
            std::unique_lock<std::mutex> hold(g_run.lock);
            g_run.ended.wait(hold, [] { return g_run.thread_ended; });
            const double seconds =
                std::chrono::duration<double>(g_run.end_time - start).count();
            const std::vector<layout_check::Piece> pieces = posed_pieces(job, g_run.rows);
            double area = 0;
            for (const layout_check::Piece &p : pieces)
                area += layout_check::outline_area(p.outline);
            const double used = (double)g_run.length * job.width;
            std::printf("job %s, %d thread%s\nused length %d um, utilisation %.2f %%\n",
                        job_path, threads, threads == 1 ? "" : "s", g_run.length,
                        used > 0 ? 100.0 * area / used : 0.0);
            std::printf("pieces placed %d of %d, wall time %.3f s\n", g_run.placed,
                        g_run.to_place, seconds);
            if (print_rows)
                for (size_t r = 0; r < g_run.rows.size(); r++) {
                    const RowPlacement &p = g_run.rows[r];
                    std::printf("row %zu: placed %d at %d %d angle %.2f flips %d %d\n", r,
                                p.placed, p.x, p.y, p.angle, p.flip_a, p.flip_b);
                }
            const layout_check::Report report = layout_check::check_layout(
                pieces, {(double)g_run.length, job.width, draft_run::kConvertedOverlap});
            if (report.ok()) {
                std::printf("layout check passed\n");
                status = 0;
            } else {
                std::printf("layout check failed:\n%s",
                            layout_check::describe(report, pieces).c_str());
            }
            if (svg != nullptr && !write_svg(svg, pieces, g_run.length, job.width)) {
                std::fprintf(stderr, "%s cannot be written\n", svg);
                status = 1;
            }
        }
    }
    g_engine->deinit_engine();
    dlclose(library);
    return status;
}
