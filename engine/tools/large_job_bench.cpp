// Seeded large jobs through the operation table of the built engine, timed:
//
//   --outline n    one piece whose outline has n points (at most 32767, the import's limit): a
//                  rounded box a metre across with a fine ripple along its whole boundary, as a
//                  leather hide's traced edge has; prints the seconds of the import (end_import,
//                  where the outline is cleaned, simplified and traced; its processor seconds
//                  beside them) and of the draft run;
//   --pieces n     n small pieces (3 to 12 cm, 6 to 16 points) on a 150 cm marker, drafted;
//                  prints the seconds of the import and of the draft (with their processor
//                  seconds), the pieces placed and a digest of the rows. With --distinct k the
//                  pieces are copies of k outlines, in turn (as an order's pieces repeat over its
//                  plies); without it every piece has an outline of its own.
//
// --grid g adds g step-and-repeat items to either job, laid before the pieces: seeded small
// outlines of 0.5 to 2 cm in columns across the marker (a step of 1.05 to 1.5 times their
// height) every 10 to 20 cm along it, thousands of copies; the pieces are placed between them.
// --rotation c gives every piece rotation code c (0 none, 1 half turns, 2 quarter turns, 4 free);
// --timed s runs the timed search of s seconds instead of the draft and prints when the nesting
// thread ended; --log writes the run's timing and nesting logs into the debug folder beside the
// engine; --seed s changes the seed (1 by default). The job and its layout are checked apart from
// the engine: an overlap or a piece beyond the marker ends the program with status 1.
//
// Usage: large_job_bench (--outline n | --pieces n [--distinct k]) [--grid g] [--rotation c]
//                        [--timed s] [--log] [--seed s] [--threads n]
#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "marker_job_reader.h"
#include "layout_check.h"
#include "qrv_interface.h"
#include "row_digest.h"
#include "run_capture.h"

namespace {

using namespace run_capture;

// A rounded box about a metre across, clockwise, with a ripple of a few tenths of a millimetre
// whose wavelength is a few point spacings, and a little noise on every point: after cleaning
// nearly every point is a real vertex, which is what makes a traced hide outline expensive.
std::vector<double> rippled_outline(std::mt19937 &rng, int n)
{
    std::uniform_real_distribution<double> noise(-30.0, 30.0);
    std::vector<double> out;
    out.reserve(2 * (size_t)n);
    const double rx = 600000, ry = 450000;
    for (int i = 0; i < n; i++) {
        const double a = -2 * M_PI * i / n;
        const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
        double r = 1.0 / std::pow(c * c * c * c + s * s * s * s, 0.25);
        r *= 1.0 + 0.03 * std::sin(3 * a) + 0.0004 * std::sin(i * 2 * M_PI / 7.0);
        out.push_back(std::round(rx * r * std::cos(a) + noise(rng)) + 700000);
        out.push_back(std::round(ry * r * std::sin(a) + noise(rng)) + 500000);
    }
    return out;
}

// A small convex-ish piece: 6 to 16 points on a wobbly ellipse of 3 to 12 cm, clockwise.
std::vector<double> small_piece(std::mt19937 &rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> points(6, 16);
    const int n = points(rng);
    const double rx = 15000 + 45000 * unit(rng), ry = 15000 + 45000 * unit(rng);
    std::vector<double> out;
    for (int i = 0; i < n; i++) {
        const double a = -2 * M_PI * i / n;
        const double r = 0.85 + 0.15 * unit(rng);
        out.push_back(std::round(rx * r * std::cos(a)) + 100000);
        out.push_back(std::round(ry * r * std::sin(a)) + 100000);
    }
    return out;
}

// A step-and-repeat item of a small piece scaled to 0.5 to 2 cm: dense columns 10 to 20 cm
// apart, starting near the marker's lower left corner.
draft_run::JobGridItem grid_item(std::mt19937 &rng)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    draft_run::JobGridItem item;
    const double scale = (5000 + 15000 * unit(rng)) / 120000.0;
    for (double v : small_piece(rng))
        item.outline.push_back(std::round((v - 100000) * scale));
    double min_x = 1e18, max_x = -1e18, min_y = 1e18, max_y = -1e18;
    for (size_t k = 0; k + 1 < item.outline.size(); k += 2) {
        min_x = std::min(min_x, item.outline[k]);
        max_x = std::max(max_x, item.outline[k]);
        min_y = std::min(min_y, item.outline[k + 1]);
        max_y = std::max(max_y, item.outline[k + 1]);
    }
    item.x = (int32_t)(20000 * unit(rng));
    item.y = (int32_t)(20000 * unit(rng));
    item.dx = (int32_t)std::lround(100000 + 100000 * unit(rng));
    item.dy = (int32_t)std::lround((max_y - min_y) * (1.05 + 0.45 * unit(rng)));
    return item;
}

int usage()
{
    std::fprintf(stderr, "usage: large_job_bench (--outline n | --pieces n [--distinct k]) "
                         "[--grid g] [--rotation c] [--timed s] [--log] [--seed s] "
                         "[--threads n]\n");
    return 2;
}

// The processor seconds of every thread of this process so far: a busy machine stretches the wall
// time of an import, not its processor time.
double process_cpu_seconds()
{
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 +
           (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
}

// FNV-1a over every field of the first placement of every row, so equal layouts give equal
// digests.
uint64_t row_digest(const std::vector<RowPlacement> &rows)
{
    row_digest_fnv::Digest digest;
    for (const RowPlacement &p : rows)
        digest.add_placement(p);
    return digest.h;
}

double seconds_since(std::chrono::steady_clock::time_point start,
                     std::chrono::steady_clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    int outline_points = 0, piece_count = 0, distinct = 0, rotation = 0, threads = 1,
        grid_items = 0;
    unsigned seed = 1;
    double timed = 0;
    bool log = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--outline") == 0 && i + 1 < argc)
            outline_points = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--pieces") == 0 && i + 1 < argc)
            piece_count = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--distinct") == 0 && i + 1 < argc)
            distinct = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--grid") == 0 && i + 1 < argc)
            grid_items = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rotation") == 0 && i + 1 < argc)
            rotation = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--timed") == 0 && i + 1 < argc)
            timed = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = (unsigned)std::strtoul(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--log") == 0)
            log = true;
        else
            return usage();
    }
    if ((outline_points > 0) == (piece_count > 0) || outline_points > 32767 || rotation < 0 ||
        rotation > 4 || timed < 0 || threads < 1 || distinct < 0 ||
        (distinct > 0 && piece_count == 0) || grid_items < 0)
        return usage();

    std::mt19937 rng(seed);
    draft_run::Job job;
    job.width = 1500000;
    job.gap = 100;
    if (outline_points > 0) {
        draft_run::JobPiece piece;
        piece.outline = rippled_outline(rng, outline_points);
        piece.rotation_code = rotation;
        job.pieces.push_back(piece);
    } else {
        const int outlines = distinct > 0 ? std::min(distinct, piece_count) : piece_count;
        std::vector<std::vector<double>> shapes;
        for (int i = 0; i < outlines; i++)
            shapes.push_back(small_piece(rng));
        for (int i = 0; i < piece_count; i++) {
            draft_run::JobPiece piece;
            piece.outline = shapes[(size_t)(i % outlines)];
            piece.rotation_code = rotation;
            job.pieces.push_back(piece);
        }
    }

    for (int i = 0; i < grid_items; i++)
        job.grid_items.push_back(grid_item(rng));

    void *library = dlopen(QRV_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
    auto get_interface =
        library ? (qrv_get_interface_fn)dlsym(library, "qrv_get_interface") : nullptr;
    if (get_interface == nullptr) {
        std::fprintf(stderr, "no engine at %s\n", QRV_ENGINE_PATH);
        return 1;
    }
    g_engine = get_interface();
    int status = 1;
    const auto import_start = std::chrono::steady_clock::now();
    const double import_cpu_start = process_cpu_seconds();
    if (start_engine() != QRV_OK) {
        std::fprintf(stderr, "the engine did not initialise\n");
    } else if (int32_t rc = draft_run::import_job(g_engine, job); rc != QRV_OK) {
        std::fprintf(stderr, "the import was refused (code %d)\n", rc);
    } else if (g_engine->set_thread_count(threads) != QRV_OK) {
        std::fprintf(stderr, "the engine refused %d threads\n", threads);
    } else if (log && (g_engine->set_timing_log(1) != QRV_OK ||
                       g_engine->set_results_option(1) != QRV_OK)) {
        std::fprintf(stderr, "the engine refused its logs\n");
    } else {
        const auto start = std::chrono::steady_clock::now();
        const double import_seconds = seconds_since(import_start, start);
        const double import_cpu = process_cpu_seconds() - import_cpu_start;
        const double run_cpu_start = process_cpu_seconds();
        const int32_t rc =
            timed > 0 ? g_engine->start_nesting_timed(2, timed) : g_engine->start_draft_nesting(0);
        if (rc != QRV_OK) {
            std::fprintf(stderr, "the run did not start (code %d)\n", rc);
        } else {
            std::unique_lock<std::mutex> hold(g_run.lock);
            g_run.ended.wait(hold, [] { return g_run.thread_ended; });
            const double run_cpu = process_cpu_seconds() - run_cpu_start;
            std::printf("%s of seed %u, rotation code %d, %d thread%s\n",
                        outline_points > 0 ? "outline" : "pieces", seed, rotation, threads,
                        threads == 1 ? "" : "s");
            if (outline_points > 0)
                std::printf("outline points %d\n", outline_points);
            if (grid_items > 0)
                std::printf("step-and-repeat items %d\n", grid_items);
            std::printf("import %.3f s, processor %.3f s\n", import_seconds, import_cpu);
            std::printf("%s %.3f s", timed > 0 ? "timed run" : "draft",
                        seconds_since(start, g_run.end_time));
            if (timed > 0)
                std::printf(" (limit %.3f s), first layout after %.3f s", timed,
                            g_run.best_reports > 0 ? seconds_since(start, g_run.first_best)
                                                   : -1.0);
            std::printf(", processor %.3f s\npieces placed %d of %d, used length %d um, row "
                        "digest %016llx\n",
                        run_cpu, g_run.placed, g_run.to_place, g_run.length,
                        (unsigned long long)row_digest(g_run.rows));
            const std::vector<layout_check::Piece> pieces = posed_pieces(job, g_run.rows);
            const layout_check::Report report = layout_check::check_layout(
                pieces, {(double)g_run.length, job.width, draft_run::kConvertedOverlap});
            if (report.ok()) {
                std::printf("layout check passed\n");
                status = 0;
            } else {
                std::printf("layout check failed:\n%s",
                            layout_check::describe(report, pieces).c_str());
            }
        }
    }
    g_engine->deinit_engine();
    dlclose(library);
    return status;
}
