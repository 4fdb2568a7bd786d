// A draft run of a marker job, timed: imports the job as the auto-marker program does (marker
// model, conversion, LumTivora.so beside this program), starts the draft run of the operation
// table, waits for the nesting thread's last word and prints the layout's used length,
// utilisation (imported piece area / (width x used length)), the engine's efficiency, the pieces
// placed, the wall time from the start call to the last word and a digest of the result rows.
// With --check the layout is checked apart from the engine: an overlap, a piece beyond the
// marker or a missing piece ends the program with status 1.
//
// Usage: draft_bench [--threads n] [--mode m] [--overlap t] [--check] <marker job file>
#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "EngineHolder.h"
#include "OstivaMarker.h"
#include "OstivaRecords.h"
#include "layout_check.h"
#include "qrv_interface.h"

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
    uint64_t h = 1469598103934665603ull;
    auto add = [&](const void *data, size_t n) {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; i++) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    };
    for (const Row &row : rows) {
        add(&row.instance, sizeof(row.instance));
        for (const RowPlacement &p : row.placements) {
            const int32_t words[] = {p.placed, p.fixed, p.x, p.y, p.flip_a, p.flip_b};
            add(words, sizeof(words));
            add(&p.angle, sizeof(p.angle));
            add(&p.extra_angle, sizeof(p.extra_angle));
        }
    }
    return h;
}

// The pieces as imported, posed by the rows.
std::vector<layout_check::Piece> layout_pieces(const OstivaMarker &driver,
                                               const std::vector<Row> &rows)
{
    std::vector<layout_check::Piece> pieces;
    const QVector<QVector<int>> &stencils = driver.stencilList();
    for (int r = 0; r < stencils.size(); r++) {
        if (stencils[r].isEmpty())
            continue;
        const QRV::PieceRecord &record = driver.pieces()[stencils[r][0]];
        layout_check::Piece piece;
        piece.name = "row " + std::to_string(r);
        for (size_t k = 0; k + 1 < record.outline.size(); k += 2)
            piece.outline.boundary.push_back({record.outline[k], record.outline[k + 1]});
        if ((size_t)r < rows.size() && !rows[(size_t)r].placements.empty()) {
            const RowPlacement &p = rows[(size_t)r].placements[0];
            piece.placed = p.placed != 0;
            piece.pose.x = p.x;
            piece.pose.y = p.y;
            piece.pose.angle = p.angle;
            piece.pose.flip_a = p.flip_a != 0;
            piece.pose.flip_b = p.flip_b != 0;
        }
        pieces.push_back(piece);
    }
    return pieces;
}

int usage()
{
    std::fprintf(stderr, "usage: draft_bench [--threads n] [--mode m] [--overlap t] [--check] "
                         "<marker job file>\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int threads = 1, mode = 0;
    double overlap = 40.0; // micrometres: the overlap value of converted jobs
    bool check = false;
    const char *job = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc)
            mode = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--overlap") == 0 && i + 1 < argc)
            overlap = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else if (argv[i][0] != '-' && job == nullptr)
            job = argv[i];
        else
            return usage();
    }
    if (job == nullptr || threads < 1)
        return usage();

    QRV::EngineHolder::instance()->setSearchLocation(app.applicationDirPath(),
                                                     QStringLiteral("LumTivora"));
    OstivaMarker driver(QFileInfo(QString::fromLocal8Bit(job)).absoluteFilePath());
    if (!driver.readJobFile()) {
        std::fprintf(stderr, "the job file %s cannot be read\n", job);
        return 1;
    }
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
    if (driver.importToEngine() != 0) {
        std::fprintf(stderr, "the import was refused: %s\n", qPrintable(driver.errorString()));
    } else if (driver.setPieceParameters() != 0) {
        std::fprintf(stderr, "the engine refused the row presets\n");
    } else if (g_engine->set_thread_count(threads) != QRV_OK) {
        std::fprintf(stderr, "the engine refused %d threads\n", threads);
    } else {
        g_engine->set_callbacks(
            (qrv_callback_word_t)&word<0>, (qrv_callback_word_t)&word<1>,
            (qrv_callback_word_t)&result_word<2>, (qrv_callback_word_t)&word<3>,
            (qrv_callback_word_t)&word<4>, (qrv_callback_word_t)&word<5>,
            (qrv_callback_word_t)&result_word<6>, (qrv_callback_word_t)&word<7>,
            (qrv_callback_word_t)&word<8>);
        const auto start = std::chrono::steady_clock::now();
        const int32_t rc = g_engine->start_draft_nesting(mode);
        if (rc != QRV_OK) {
            std::fprintf(stderr, "the draft run did not start (code %d)\n", rc);
        } else {
            std::unique_lock<std::mutex> hold(g_run.lock);
            g_run.ended.wait(hold, [] { return g_run.thread_ended; });
            const double seconds =
                std::chrono::duration<double>(g_run.end_time - start).count();
            int32_t width = 0;
            g_engine->get_main_fabric_width(&width);
            const std::vector<layout_check::Piece> pieces = layout_pieces(driver, g_run.rows);
            const layout_check::Report report =
                layout_check::check_layout(pieces, {(double)g_run.length, (double)width, overlap});
            double area = 0;
            for (const layout_check::Piece &p : pieces)
                area += layout_check::outline_area(p.outline);
            // An empty layout reports the largest length: it uses nothing.
            const double used = g_run.placed > 0 ? (double)width * (double)g_run.length : 0.0;
            std::printf("job %s, %d thread%s\n", job, threads, threads == 1 ? "" : "s");
            std::printf("used length %d um, utilisation %.2f %%, efficiency %.2f %%\n",
                        g_run.length, used > 0 ? 100.0 * area / used : 0.0, g_run.efficiency);
            std::printf("pieces placed %d of %d, wall time %.3f s, row digest %016llx\n",
                        g_run.placed, g_run.to_place, seconds,
                        (unsigned long long)row_digest(g_run.rows));
            std::printf("callback words:");
            for (int w : g_run.words)
                std::printf(" %d", w);
            std::printf("\n");
            status = 0;
            if (check) {
                if (report.ok()) {
                    std::printf("layout check passed\n");
                } else {
                    std::printf("layout check failed:\n%s",
                                layout_check::describe(report, pieces).c_str());
                    status = 1;
                }
            }
        }
    }
    OstivaMarker::unInitialize();
    return status;
}
