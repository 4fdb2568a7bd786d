// A draft run of a marker job, timed: imports the job as the auto-marker program does (marker
// model, conversion, LumTivora.so beside this program), starts the draft run of the operation
// table, waits for the nesting thread's last word and prints the layout's used length,
// utilisation (imported piece area / (width x used length)), the engine's efficiency, the pieces
// placed, the wall time from the start call to the last word and a digest of the result rows.
// With --check the layout is checked apart from the engine: an overlap, a piece beyond the
// marker or a missing piece ends the program with status 1.
//
// --compact hands the draft's layout back as presets and compacts it once (pass 0), printing
// the length and utilisation before and after and the time the compaction took; the checks
// then cover the compacted layout too. --timed T runs the timed search instead of the draft
// (run mode 2 unless --mode says otherwise) and prints how many layouts word 6 reported and
// the used length of each in order;
// --stop s asks the run to stop s seconds after its start. --log writes the run's nesting log
// (the modes, the search's steps with their strategies and options, the best reports) into
// the debug folder beside this program. --resolve n hands the draft back as presets n times,
// each time with one piece pushed 5-40 mm into its neighbours and left unpositioned, and times
// the overlap check (slot 69, radius 300 mm) that puts it back: median and worst call time and
// how many came back legal (with --check, each legal answer is checked too).
//
// A timed run starts as the auto-marker starts it: a job with sections across the fabric runs
// group by group, with the sections' overlap. --fixed-length L fixes the marker length at L
// centimetres (the length-limit mode for such a job).
//
// --sections G (with --compact) compacts with the compaction's section mode on, section gap G
// micrometres (--per-group: per-group sections), each piece in the section its row was given;
// it loads draft_bench_engine.so, whose extra export sets what no operation of the shipped
// engine sets.
//
// --import-time prints the wall and processor time of the job's import into the engine (its end
// of import prepares every piece's outline, convex parts and pair-shape parts before any run
// starts).
//
// --work W runs the timed search for W seconds of the work clock instead of the wall clock
// (run mode 2 unless --mode says otherwise): the run does the same work however fast the build
// is, so two builds that compute the same layouts print the same row digest, and the CPU
// seconds of the process during the run compare their speed. It loads draft_bench_engine.so,
// the engine built with the work clock's switch, instead of LumTivora.so. With one thread the
// run is repeatable; with more, the threads' order varies as in any run.
//
// Usage: draft_bench [--threads n] [--mode m] [--overlap t] [--check] [--compact]
//                    [--timed seconds] [--stop seconds] [--log] [--resolve n]
//                    [--fixed-length cm] [--work seconds] [--import-time]
//                    [--sections gap [--per-group]] <marker job file>
#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <vector>

#include "EngineHolder.h"
#include "OstivaMarker.h"
#include "OstivaRecords.h"
#include "layout_check.h"
#include "result_check.h"
#include "qrv_interface.h"
#include "row_digest.h"

using QRV::OstivaMarker;

namespace {

struct RowPlacement {
    int32_t placed = 0, fixed = 0, x = 0, y = 0;
    double angle = 0, extra_angle = 0;
    int32_t flip_a = 0, flip_b = 0, pinned = 0, unmarked = 0;
};

struct Row {
    int32_t instance = -1;
    std::vector<RowPlacement> placements;
};

// What the callbacks leave: the words in the order they came and the last best result.
struct RunRecord {
    std::mutex lock;
    std::condition_variable ended;
    std::vector<int> words;
    int best_reports = 0; // word 6 calls
    std::vector<int32_t> best_lengths; // used length at each word 6, in order
    bool thread_ended = false;
    std::chrono::steady_clock::time_point end_time;
    std::vector<Row> rows;
    int32_t to_place = 0, placed = 0, length = 0;
    double efficiency = 0;
};

RunRecord g_run;
const qrv_interface_t *g_engine = nullptr;

void note_word(int word)
{
    std::lock_guard<std::mutex> hold(g_run.lock);
    g_run.words.push_back(word);
    if (word == 6) {
        g_run.best_reports++;
        g_run.best_lengths.push_back(g_run.length);
    }
    if (word == 8) {
        g_run.thread_ended = true;
        g_run.end_time = std::chrono::steady_clock::now();
        g_run.ended.notify_all();
    }
}

// The live best result is readable only inside words 2 and 6: it is copied out there.
void copy_result(void *best)
{
    int32_t rows = 0;
    g_engine->get_result_stencil_count(&rows);
    std::vector<Row> copy((size_t)(rows > 0 ? rows : 0));
    for (int32_t r = 0; r < rows; r++) {
        int32_t count = 0;
        if (g_engine->get_result_stencil(best, r, &copy[(size_t)r].instance, &count) != QRV_OK)
            continue;
        for (int32_t c = 0; c < count; c++) {
            RowPlacement p;
            if (g_engine->get_result_placement(best, r, c, &p.placed, &p.fixed, &p.x, &p.y,
                                               &p.angle, &p.extra_angle, &p.flip_a, &p.flip_b,
                                               &p.pinned, &p.unmarked) == QRV_OK)
                copy[(size_t)r].placements.push_back(p);
        }
    }
    std::lock_guard<std::mutex> hold(g_run.lock);
    g_run.rows.swap(copy);
    g_engine->get_result_summary(best, &g_run.to_place, &g_run.placed, &g_run.length,
                                 &g_run.efficiency);
}

template <int N> void word()
{
    note_word(N);
}

template <int N> void result_word(void *best)
{
    copy_result(best);
    note_word(N);
}

// FNV-1a over every field of every row, so equal layouts give equal digests.
uint64_t row_digest(const std::vector<Row> &rows)
{
    row_digest_fnv::Digest digest;
    for (const Row &row : rows) {
        digest.add(&row.instance, sizeof(row.instance));
        for (const RowPlacement &p : row.placements)
            digest.add_placement(p);
    }
    return digest.h;
}

// The pieces where the result file puts them: each job outline through the pose the program
// writes for its row (the job's own mirror and a fixed piece's pose included), read as the
// result check reads the file; a piece left out before the import has none.
std::vector<layout_check::Piece> layout_pieces(const OstivaMarker &driver,
                                               const std::vector<Row> &rows)
{
    const double unit = 10000.0; // engine units per centimetre, as the program converts
    std::vector<layout_check::Piece> pieces;
    for (int r = 0; driver.pieceOfRow(r) != -1; r++) {
        const QRV::PieceRecord &record = driver.pieces()[driver.pieceOfRow(r)];
        layout_check::Piece piece;
        piece.name = "row " + std::to_string(r);
        layout_check::JobShape shape;
        for (size_t k = 0; k + 1 < record.outline.size(); k += 2)
            shape.contour.push_back({record.outline[k] / unit, record.outline[k + 1] / unit});
        shape.position = {record.positionX / unit, record.positionY / unit};
        layout_check::ResultInstance written;
        if ((size_t)r < rows.size() && !rows[(size_t)r].placements.empty()) {
            const RowPlacement &p = rows[(size_t)r].placements[0];
            const int instance = std::max(rows[(size_t)r].instance, 0);
            const OstivaMarker::WrittenPose pose = OstivaMarker::writtenPose(
                record, instance, {p.x, p.y, p.angle, p.flip_a, p.flip_b});
            piece.placed = p.placed != 0;
            written.angle = pose.angle;
            written.flip = pose.flip;
            written.tubular = pose.fold;
            written.translation = {pose.translateX, pose.translateY};
        }
        // The outline goes to the check already in place, in engine units.
        for (const layout_check::Point &q : layout_check::placed_outline(shape, written))
            piece.outline.boundary.push_back({q.x * unit, q.y * unit});
        pieces.push_back(piece);
    }
    return pieces;
}

// The CPU seconds of every thread of this process.
double process_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

// Sets the compaction's section mode of the loaded benchmark engine; false when it cannot.
bool set_compaction_sections(const QString &library, int gap, int per_group)
{
    void *handle = dlopen(library.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    auto *set = (int (*)(int, int, int))dlsym(handle, "qrv_set_compaction_sections");
    const bool done = set != nullptr && set(1, gap, per_group) != 0;
    dlclose(handle);
    return done;
}

// Switches the work clock of the loaded benchmark engine; false when it has no such switch.
bool use_work_clock(const QString &library, int on)
{
    void *handle = dlopen(library.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    auto *use = (void (*)(int))dlsym(handle, "qrv_use_work_clock");
    if (use != nullptr)
        use(on);
    dlclose(handle);
    return use != nullptr;
}

int usage()
{
    std::fprintf(stderr, "usage: draft_bench [--threads n] [--mode m] [--overlap t] [--check] "
                         "[--compact] [--timed seconds] [--stop seconds] [--log] "
                         "[--resolve n] [--fixed-length cm] [--work seconds] "
                         "[--import-time] [--sections gap [--per-group]] <marker job file>\n");
    return 2;
}

// The placed pieces' imported area over the marker area the layout uses, in percent; 0 for an
// empty layout. A piece the layout leaves out takes no fabric.
double utilisation(const std::vector<layout_check::Piece> &pieces, int32_t width, int32_t length,
                   int32_t placed)
{
    double area = 0;
    for (const layout_check::Piece &p : pieces)
        if (p.placed)
            area += layout_check::outline_area(p.outline);
    const double used = placed > 0 ? (double)width * (double)length : 0.0;
    return used > 0 ? 100.0 * area / used : 0.0;
}

// Prints the check's outcome; false when it found a fault.
bool report_check(const char *what, const layout_check::Report &report,
                  const std::vector<layout_check::Piece> &pieces)
{
    if (report.ok()) {
        std::printf("%s passed\n", what);
        return true;
    }
    std::printf("%s failed:\n%s", what, layout_check::describe(report, pieces).c_str());
    return false;
}

// The layout of the rows handed back to the result record as positioned, movable presets.
bool preset_rows(const std::vector<Row> &rows)
{
    for (size_t r = 0; r < rows.size(); r++) {
        const Row &row = rows[r];
        if (row.instance < 0 || row.placements.empty())
            continue;
        if (g_engine->set_result_stencil_instance((int32_t)r, row.instance) != QRV_OK)
            return false;
        for (size_t c = 0; c < row.placements.size(); c++) {
            const RowPlacement &p = row.placements[c];
            if (p.placed == 0)
                continue;
            if (g_engine->set_result_placement((int32_t)r, (int32_t)c, 1, 1, p.x, p.y, p.angle,
                                               p.extra_angle, p.flip_a, p.flip_b, 0,
                                               1) != QRV_OK)
                return false;
        }
    }
    return true;
}

// The rows as the engine's result record holds them.
std::vector<Row> record_rows(const std::vector<Row> &like)
{
    std::vector<Row> rows = like;
    for (size_t r = 0; r < rows.size(); r++)
        for (size_t c = 0; c < rows[r].placements.size(); c++) {
            RowPlacement &p = rows[r].placements[c];
            g_engine->get_result_placement(nullptr, (int32_t)r, (int32_t)c, &p.placed, &p.fixed,
                                           &p.x, &p.y, &p.angle, &p.extra_angle, &p.flip_a,
                                           &p.flip_b, &p.pinned, &p.unmarked);
        }
    return rows;
}

// The overlap check timed on single pushed pieces; false when a legal answer failed the check.
bool resolve_bench(const OstivaMarker &driver, const std::vector<Row> &draft_rows, int calls,
                   int32_t width, int32_t length, double overlap, bool check)
{
    std::vector<size_t> movable;
    for (size_t r = 0; r < draft_rows.size(); r++)
        if (draft_rows[r].instance >= 0 && !draft_rows[r].placements.empty() &&
            draft_rows[r].placements[0].placed)
            movable.push_back(r);
    if (movable.empty()) {
        std::printf("overlap check: no placed piece to move\n");
        return true;
    }
    std::vector<double> ms;
    int legal = 0, refused = 0;
    bool ok = true;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffffu;
    };
    for (int i = 0; i < calls; i++) {
        const size_t row = movable[(size_t)i % movable.size()];
        if (!preset_rows(draft_rows)) {
            std::fprintf(stderr, "the engine refused the draft layout as presets\n");
            return false;
        }
        RowPlacement p = draft_rows[row].placements[0];
        const double turn = 2.0 * M_PI * next() / 65536.0;
        const double push = 5000.0 + 35000.0 * next() / 65536.0;
        p.x += (int32_t)std::lround(push * std::cos(turn));
        p.y += (int32_t)std::lround(push * std::sin(turn));
        g_engine->set_result_placement((int32_t)row, 0, 1, 0, p.x, p.y, p.angle, p.extra_angle,
                                       p.flip_a, p.flip_b, 0, 1);
        const auto start = std::chrono::steady_clock::now();
        const int32_t rc = g_engine->check_layout_overlaps(0, 0, 300000, 0, 0, 0, 0);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        if (rc != QRV_OK) {
            refused++;
            continue;
        }
        int32_t placed = 0, fixed = 0, x = 0, y = 0, fa = 0, fb = 0, pinned = 0, unmarked = 0;
        double angle = 0, extra = 0;
        g_engine->get_result_placement(nullptr, (int32_t)row, 0, &placed, &fixed, &x, &y, &angle,
                                       &extra, &fa, &fb, &pinned, &unmarked);
        if (unmarked != 1)
            continue;
        legal++;
        if (check) {
            const std::vector<layout_check::Piece> pieces =
                layout_pieces(driver, record_rows(draft_rows));
            double used = length;
            for (const layout_check::Piece &piece : pieces)
                for (const layout_check::Point &q : piece.outline.boundary)
                    used = std::max(used, layout_check::apply_pose(piece.pose, q).x);
            const layout_check::Report report =
                layout_check::check_layout(pieces, {used + 1.0, (double)width, overlap});
            if (!report.ok()) {
                std::printf("call %d (row %zu):\n%s", i, row,
                            layout_check::describe(report, pieces).c_str());
                ok = false;
            }
        }
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    std::printf("overlap check: %d calls, median %.2f ms, worst %.2f ms, legal %d, refused %d\n",
                calls, sorted[sorted.size() / 2], sorted.back(), legal, refused);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int threads = 1, mode = 0;
    double overlap = 40.0; // micrometres: the overlap value of converted jobs
    bool check = false, compact = false, log = false, import_time = false;
    double timed = 0, stop_after = -1, fixed_length = 0, work = 0;
    int resolve = 0, sections_gap = 0;
    bool mode_given = false, stop_given = false, sections = false, per_group = false;
    const char *job = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc)
            mode = std::atoi(argv[++i]), mode_given = true;
        else if (std::strcmp(argv[i], "--overlap") == 0 && i + 1 < argc)
            overlap = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else if (std::strcmp(argv[i], "--compact") == 0)
            compact = true;
        else if (std::strcmp(argv[i], "--log") == 0)
            log = true;
        else if (std::strcmp(argv[i], "--import-time") == 0)
            import_time = true;
        else if (std::strcmp(argv[i], "--resolve") == 0 && i + 1 < argc)
            resolve = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--timed") == 0 && i + 1 < argc)
            timed = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--work") == 0 && i + 1 < argc)
            work = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--fixed-length") == 0 && i + 1 < argc)
            fixed_length = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--sections") == 0 && i + 1 < argc)
            sections_gap = std::atoi(argv[++i]), sections = true;
        else if (std::strcmp(argv[i], "--per-group") == 0)
            per_group = true;
        else if (std::strcmp(argv[i], "--stop") == 0 && i + 1 < argc)
            stop_after = std::atof(argv[++i]), stop_given = true;
        else if (argv[i][0] != '-' && job == nullptr)
            job = argv[i];
        else
            return usage();
    }
    if (job == nullptr || threads < 1 || timed < 0 || (stop_given && stop_after < 0) ||
        resolve < 0 || !(fixed_length >= 0) || !(work >= 0) || (work > 0 && timed > 0) ||
        (sections && !compact) || (per_group && !sections))
        return usage();
    if (work > 0)
        timed = work;
    if (timed > 0 && !mode_given)
        mode = 2;

    QRV::EngineHolder::instance()->setSearchLocation(
        app.applicationDirPath(),
        work > 0 || sections ? QStringLiteral("draft_bench_engine") : QStringLiteral("LumTivora"));
    OstivaMarker driver(QFileInfo(QString::fromLocal8Bit(job)).absoluteFilePath());
    if (!driver.readJobFile()) {
        std::fprintf(stderr, "the job file %s cannot be read\n", job);
        return 1;
    }
    // Centimetres of the job file to the engine's micrometres.
    driver.setFixedLength(fixed_length * 10000.0);
    if (!driver.initializeDataStruct()) {
        std::fprintf(stderr, "the job was refused: %s\n", qPrintable(driver.errorString()));
        return 1;
    }
    if (!OstivaMarker::initialize()) {
        std::fprintf(stderr, "no engine could be bound in %s\n",
                     qPrintable(app.applicationDirPath()));
        return 1;
    }
    g_engine = QRV::EngineHolder::instance()->engine();
    int status = 1;
    const QString library = QRV::EngineHolder::instance()->libraryPath();
    const bool work_clock_missing = work > 0 && !use_work_clock(library, 1);
    const auto import_start = std::chrono::steady_clock::now();
    const double import_cpu_start = process_cpu_seconds();
    const int32_t import_rc = work_clock_missing ? 0 : driver.importToEngine();
    if (import_time && !work_clock_missing && import_rc == 0)
        std::printf("import %.3f s, processor %.3f s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - import_start)
                        .count(),
                    process_cpu_seconds() - import_cpu_start);
    if (work_clock_missing) {
        std::fprintf(stderr, "%s has no work clock\n", qPrintable(library));
    } else if (import_rc != 0) {
        std::fprintf(stderr, "the import was refused: %s\n", qPrintable(driver.errorString()));
    } else if (driver.setPieceParameters() != 0) {
        std::fprintf(stderr, "the engine refused the row presets\n");
    } else if (g_engine->set_thread_count(threads) != QRV_OK) {
        std::fprintf(stderr, "the engine refused %d threads\n", threads);
    } else if (log && (g_engine->set_timing_log(1) != QRV_OK ||
                       g_engine->set_results_option(1) != QRV_OK)) {
        std::fprintf(stderr, "the engine refused its nesting log\n");
    } else {
        g_engine->set_callbacks(
            (qrv_callback_word_t)&word<0>, (qrv_callback_word_t)&word<1>,
            (qrv_callback_word_t)&result_word<2>, (qrv_callback_word_t)&word<3>,
            (qrv_callback_word_t)&word<4>, (qrv_callback_word_t)&word<5>,
            (qrv_callback_word_t)&result_word<6>, (qrv_callback_word_t)&word<7>,
            (qrv_callback_word_t)&word<8>);
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = process_cpu_seconds();
        double cpu_seconds = 0;
        int32_t group_overlap = 0;
        const bool by_group = driver.groupOverlap(&group_overlap);
        const int32_t rc =
            timed > 0 ? (by_group ? g_engine->start_nesting_timed_length_limited(
                                        mode, timed, group_overlap, 0)
                                  : g_engine->start_nesting_timed(mode, timed))
                      : g_engine->start_draft_nesting(mode);
        if (rc != QRV_OK) {
            std::fprintf(stderr, "the %s did not start (code %d)\n",
                         timed > 0 ? "timed run" : "draft run", rc);
        } else {
            std::unique_lock<std::mutex> hold(g_run.lock);
            auto ended = [] { return g_run.thread_ended; };
            if (stop_given &&
                !g_run.ended.wait_for(hold, std::chrono::duration<double>(stop_after), ended)) {
                /* the stop is asked outside the lock: word callbacks take it */
                hold.unlock();
                const int32_t stop_rc = g_engine->stop_nesting();
                std::printf("stop asked after %.3f s (code %d)\n", stop_after, stop_rc);
                hold.lock();
            }
            g_run.ended.wait(hold, ended);
            cpu_seconds = process_cpu_seconds() - cpu_start;
            const double seconds =
                std::chrono::duration<double>(g_run.end_time - start).count();
            int32_t width = 0;
            g_engine->get_main_fabric_width(&width);
            const std::vector<Row> draft_rows = g_run.rows;
            const int32_t draft_length = g_run.length, draft_placed = g_run.placed;
            const std::vector<layout_check::Piece> pieces = layout_pieces(driver, draft_rows);
            const layout_check::Report report =
                layout_check::check_layout(pieces, {(double)draft_length, (double)width, overlap});
            std::printf("job %s, %d thread%s%s\n", job, threads, threads == 1 ? "" : "s",
                        work > 0 ? ", fixed work" : timed > 0 ? ", timed run" : "");
            std::printf("used length %d um, utilisation %.2f %%, efficiency %.2f %%\n",
                        draft_length, utilisation(pieces, width, draft_length, draft_placed),
                        g_run.efficiency);
            std::printf("pieces placed %d of %d, wall time %.3f s, row digest %016llx\n",
                        draft_placed, g_run.to_place, seconds,
                        (unsigned long long)row_digest(draft_rows));
            if (work > 0)
                std::printf("work %.3f s on the work clock, CPU time %.3f s\n", work,
                            cpu_seconds);
            std::printf("callback words:");
            for (int w : g_run.words)
                std::printf(" %d", w);
            std::printf("\n");
            if (timed > 0 || stop_given) {
                std::printf("best layouts reported (word 6): %d\n", g_run.best_reports);
                std::printf("their used lengths:");
                for (int32_t length : g_run.best_lengths)
                    std::printf(" %d", length);
                std::printf("\n");
            }
            status = 0;
            if (check && !report_check("layout check", report, pieces))
                status = 1;
            if (resolve > 0) {
                hold.unlock();
                if (!resolve_bench(driver, draft_rows, resolve, width, draft_length, overlap,
                                   check))
                    status = 1;
                hold.lock();
            }
            if (compact) {
                g_run.best_reports = 0;
                hold.unlock();
                int32_t compact_rc = -1;
                double compact_seconds = 0;
                if (!preset_rows(draft_rows)) {
                    std::fprintf(stderr, "the engine refused the draft layout as presets\n");
                    status = 1;
                } else if (sections &&
                           !set_compaction_sections(library, sections_gap, per_group ? 1 : 0)) {
                    std::fprintf(stderr, "%s cannot set the compaction's sections\n",
                                 qPrintable(library));
                    status = 1;
                } else {
                    const auto compact_start = std::chrono::steady_clock::now();
                    compact_rc = g_engine->compact_layout_pass0();
                    compact_seconds = std::chrono::duration<double>(
                                          std::chrono::steady_clock::now() - compact_start)
                                          .count();
                }
                hold.lock();
                if (compact_rc >= 0) {
                    /* without a word 6 the layout stayed as it was */
                    const bool reported = g_run.best_reports > 0;
                    const std::vector<Row> &after_rows = reported ? g_run.rows : draft_rows;
                    const int32_t after_length = reported ? g_run.length : draft_length;
                    const int32_t after_placed = reported ? g_run.placed : draft_placed;
                    const std::vector<layout_check::Piece> after =
                        layout_pieces(driver, after_rows);
                    std::printf("compaction (code %d, %s): length %d -> %d um, utilisation "
                                "%.2f -> %.2f %%, time %.3f s\n",
                                compact_rc, reported ? "reported" : "no report", draft_length,
                                after_length, utilisation(pieces, width, draft_length, draft_placed),
                                utilisation(after, width, after_length, after_placed),
                                compact_seconds);
                    if (after_length > draft_length) {
                        std::printf("the compaction made the layout longer\n");
                        status = 1;
                    }
                    if (after_placed < draft_placed) {
                        std::printf("the compaction lost pieces\n");
                        status = 1;
                    }
                    if (check &&
                        !report_check("compacted layout check",
                                      layout_check::check_layout(
                                          after, {(double)after_length, (double)width, overlap}),
                                      after))
                        status = 1;
                }
            }
        }
    }
    OstivaMarker::unInitialize();
    return status;
}
