// Draft runs of the test jobs through the operation table: the callback words, the layout
// against the independent check, the efficiency of the rectangles, repeatable rows within a
// process and between processes, and the overlap marking of the layout handed back as presets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

struct Imported {
    Engine engine;
    Job job;
    void load(const char *name)
    {
        job = read_job(job_path(name));
        ASSERT_FALSE(job.pieces.empty()) << name;
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(engine.import(job), QRV_OK) << name;
    }
};

TEST(DraftRun, WordsInOrderWithOnePartialReportPerPiece)
{
    const size_t expected_pieces[] = {60, 25, 20, 2};
    for (size_t j = 0; j < job_names().size(); j++) {
        SCOPED_TRACE(job_names()[j]);
        Imported imported;
        ASSERT_NO_FATAL_FAILURE(imported.load(job_names()[j]));
        EXPECT_EQ(imported.job.pieces.size(), expected_pieces[j]);
        for (int32_t mode : {0, 1}) {
            std::vector<int> words;
            Result result;
            ASSERT_TRUE(imported.engine.draft(mode, 1, words, result)) << "mode " << mode;
            std::vector<int> expected = {0, 1};
            if (mode == 1)
                expected.insert(expected.end(), (size_t)result.placed, 2);
            for (int w : {3, 6, 7, 8})
                expected.push_back(w);
            EXPECT_EQ(words, expected) << "mode " << mode;
            EXPECT_EQ(result.to_place, (int32_t)expected_pieces[j]);
        }
    }
}

TEST(DraftRun, EveryPiecePlacedAndTheLayoutChecks)
{
    for (const char *name : job_names()) {
        SCOPED_TRACE(name);
        Imported imported;
        ASSERT_NO_FATAL_FAILURE(imported.load(name));
        std::vector<int> words;
        Result result;
        ASSERT_TRUE(imported.engine.draft(0, 1, words, result));
        EXPECT_EQ(result.placed, result.to_place);
        EXPECT_EQ(result.placed, (int32_t)imported.job.pieces.size());
        const std::vector<layout_check::Piece> pieces = posed_pieces(imported.job, result);
        const layout_check::Report report = layout_check::check_layout(
            pieces, {(double)result.length, imported.job.width, kConvertedOverlap});
        EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
        if (std::string(name).find("rectangles") != std::string::npos) {
            /* The engine counts each piece as it nests it: grown by the gap, whose offset
             * bevels a right corner through the point the gap away from it, so a w x h
             * rectangle covers w h + 2 (w + h) g + 2 sqrt(2) g^2. */
            const double g = imported.job.gap;
            double grown = report.placed_area;
            for (const JobPiece &piece : imported.job.pieces) {
                double min_x = piece.outline[0], max_x = min_x;
                double min_y = piece.outline[1], max_y = min_y;
                for (size_t i = 0; i + 1 < piece.outline.size(); i += 2) {
                    min_x = std::min(min_x, piece.outline[i]);
                    max_x = std::max(max_x, piece.outline[i]);
                    min_y = std::min(min_y, piece.outline[i + 1]);
                    max_y = std::max(max_y, piece.outline[i + 1]);
                }
                grown += 2.0 * ((max_x - min_x) + (max_y - min_y)) * g + 2.0 * sqrt(2.0) * g * g;
            }
            const double rectangle_area = (double)result.length * imported.job.width / 100.0;
            EXPECT_NEAR(result.efficiency, grown / rectangle_area, 0.01);
            EXPECT_GT(report.placed_area / rectangle_area, 70.0);
        }
    }
}

TEST(DraftRun, RowsRepeatWithinAProcess)
{
    for (const char *name : job_names()) {
        SCOPED_TRACE(name);
        Imported imported;
        ASSERT_NO_FATAL_FAILURE(imported.load(name));
        std::vector<int> words;
        Result first, second;
        ASSERT_TRUE(imported.engine.draft(0, 1, words, first));
        ASSERT_TRUE(imported.engine.draft(0, 1, words, second));
        EXPECT_EQ(first.instances, second.instances);
        EXPECT_EQ(first.rows, second.rows);
        EXPECT_EQ(first.length, second.length);
    }
}

// A row set to none (slot 58) is left out of the layout and out of the pieces to place, in the
// live best of the run and in the summary read after it, in both report modes.
TEST(DraftRun, RowsSetToNoneAreNotPiecesToPlace)
{
    Imported imported;
    ASSERT_NO_FATAL_FAILURE(imported.load("testdata/rectangles_60.xml"));
    const qrv_interface_t *qrv = imported.engine.qrv;
    const int32_t none[] = {0, 7, 59};
    for (int32_t mode : {0, 1}) {
        SCOPED_TRACE(mode);
        for (int32_t row : none)
            ASSERT_EQ(qrv->set_result_stencil_none(row), QRV_OK);
        std::vector<int> words;
        Result result;
        ASSERT_TRUE(imported.engine.draft(mode, 1, words, result));
        EXPECT_EQ(result.to_place, 57);
        EXPECT_EQ(result.placed, 57);
        for (int32_t row : none)
            EXPECT_EQ(result.instances[(size_t)row], -2) << "row " << row;
        int32_t to_place = -1, placed = -1;
        ASSERT_EQ(qrv->get_result_summary(nullptr, &to_place, &placed, nullptr, nullptr), QRV_OK);
        EXPECT_EQ(to_place, 57);
        EXPECT_EQ(placed, 57);
    }
}

// Rows the caller fixed lie in the layout and count as placed: they count among the pieces to
// place too, so no report, partial or whole, counts more placed than to place, and a finished
// draft places all it has to. Rows set to none count in neither.
TEST(DraftRun, RowsTheCallerFixedCountAmongPiecesToPlace)
{
    Imported imported;
    ASSERT_NO_FATAL_FAILURE(imported.load("testdata/rectangles_60.xml"));
    const qrv_interface_t *qrv = imported.engine.qrv;
    std::vector<int> words;
    Result first;
    ASSERT_TRUE(imported.engine.draft(0, 1, words, first));
    const struct {
        std::vector<int32_t> fixed, none;
    } cases[] = {{{3, 10, 20}, {}}, {{3, 10}, {0, 7}}, {{5}, {5, 6}}};
    for (const auto &c : cases) {
        for (int32_t mode : {0, 1}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", " + std::to_string(c.fixed.size()) +
                         " fixed, " + std::to_string(c.none.size()) + " none");
            for (int32_t row = 0; row < 60; row++)
                ASSERT_EQ(qrv->set_result_stencil_free(row), QRV_OK);
            for (int32_t row : c.fixed)
                ASSERT_EQ(preset_row(qrv, row, first.rows[(size_t)row][0]), QRV_OK);
            for (int32_t row : c.none)
                ASSERT_EQ(qrv->set_result_stencil_none(row), QRV_OK);
            int32_t none = 0;
            for (int32_t row = 0; row < 60; row++)
                none += std::find(c.none.begin(), c.none.end(), row) != c.none.end();
            Result result;
            ASSERT_TRUE(imported.engine.draft(mode, 1, words, result));
            EXPECT_EQ(g_record.overcounted, 0);
            EXPECT_EQ(result.to_place, 60 - none);
            EXPECT_EQ(result.placed, 60 - none);
            int32_t to_place = -1, placed = -1;
            ASSERT_EQ(qrv->get_result_summary(nullptr, &to_place, &placed, nullptr, nullptr),
                      QRV_OK);
            EXPECT_EQ(to_place, 60 - none);
            EXPECT_EQ(placed, 60 - none);
        }
    }
}

// The digest line draft_bench prints for a job (with the options before it), and the line of
// the used lengths of the best layouts when it prints one.
std::string bench_digest(const std::string &job, const std::string &options = "")
{
    const std::string command = std::string(DRAFT_BENCH_PATH) + " " + options + " " + job + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string digest, lengths;
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        const char *at = strstr(line, "row digest ");
        if (at != nullptr)
            digest = at;
        if (strncmp(line, "their used lengths:", 19) == 0)
            lengths = line;
    }
    pclose(pipe);
    return digest + lengths;
}

TEST(DraftRun, RowsRepeatBetweenProcesses)
{
    for (const char *name : job_names()) {
        SCOPED_TRACE(name);
        const std::string first = bench_digest(job_path(name));
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(bench_digest(job_path(name)), first);
    }
}

// A timed search on the work clock does the same work in every process, whatever the machine's
// load: the same best layouts in the same order.
TEST(DraftRun, AFixedWorkSearchRepeatsBetweenProcesses)
{
    const std::string job = job_path("testdata/free_rotation_20.xml");
    const std::string first = bench_digest(job, "--work 0.5");
    ASSERT_NE(first.find("their used lengths:"), std::string::npos) << first;
    EXPECT_EQ(bench_digest(job, "--work 0.5"), first);
}

// A timed run of a matched job imported as the auto-marker program imports it: its nesting log
// says that the compactions held members of shared matchings in their groups, which they then
// move together instead of leaving every matched piece where it lies.
TEST(DraftRun, CompactionsHoldSharedMatchingsInTheirGroups)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(DRAFT_BENCH_PATH).parent_path() / "qrv_debug_info";
    const auto logs = [&folder]() {
        std::set<fs::path> found;
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
            if (it->path().filename().string().rfind("qrv_nesting", 0) == 0)
                found.insert(it->path());
        return found;
    };
    const std::set<fs::path> before = logs();
    const std::string digest =
        bench_digest(job_path("testdata/bench/stripes_pairs_40.xml"), "--log --timed 12 --check");
    ASSERT_NE(digest.find("row digest"), std::string::npos) << digest;
    long long members = -1;
    for (const fs::path &log : logs()) {
        if (before.count(log) != 0)
            continue;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("compaction matchings: ");
            if (at != std::string::npos)
                members = std::max(members, std::atoll(line.c_str() + at + 22));
        }
    }
    EXPECT_GT(members, 0) << "in the nesting logs of " << folder;
}

// Writes a job of the stencils on a fabric of the width (cm, gap 0.2) and runs draft_bench --check
// on it: its output, and its exit status in status.
std::string bench_check(const std::string &name, const std::string &stencils, int width,
                        int &status)
{
    const std::string path = testing::TempDir() + name;
    FILE *file = fopen(path.c_str(), "w");
    if (file == nullptr)
        return "cannot write " + path;
    fprintf(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE lumaex>\n"
                  "<MARKER_DOCUMENT><FABRIC><WIDTH>%d</WIDTH><GAP X=\"0.2\" Y=\"0.2\"/>"
                  "</FABRIC><STENCILS>%s</STENCILS></MARKER_DOCUMENT>\n",
            width, stencils.c_str());
    fclose(file);
    const std::string command = std::string(DRAFT_BENCH_PATH) + " --check " + path + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    std::string output;
    if (pipe != nullptr) {
        char line[4096];
        while (fgets(line, sizeof line, pipe) != nullptr)
            output += line;
        status = pclose(pipe);
    }
    std::remove(path.c_str());
    return output;
}

// A piece too wide for the fabric never reaches the engine, so the rows after it stand for the
// pieces after it in the job: the bench's check must pose each row's own outline, wherever the
// left-out piece lies among the others.
TEST(DraftRun, TheCheckPairsRowsWithTheirPiecesBesideALeftOutPiece)
{
    const auto polygon = [](int id, const std::string &contour, int vertices) {
        return "<STENCIL ID=\"" + std::to_string(id + 1) + "\"><POLYGON ID=\"" +
               std::to_string(id) + "\" SIZE=\"1\" TYPE=\"0\"><CONTOUR VERTEXS=\"" +
               std::to_string(vertices) + "\">" + contour +
               "</CONTOUR><ROTATE>90</ROTATE><FLIPABLE X=\"FALSE\" Y=\"FALSE\"/>"
               "<FOLDABLE>FALSE</FOLDABLE><POSITION X=\"0\" Y=\"0\"/><FIXPOSITION>FALSE"
               "</FIXPOSITION><PLACED>FALSE</PLACED><FLIPED>0</FLIPED><ANGLE>0</ANGLE>"
               "</POLYGON></STENCIL>";
    };
    const std::string wide = "M 0 0 L 400 0 L 400 300 L 0 300 Z";
    const std::string pieces[] = {"M 0 0 L 20 0 L 20 10 L 0 10 Z",
                                  "M 0 0 L 35 0 L 35 4 L 12 4 L 12 12 L 0 12 Z",
                                  "M 0 0 L 15 0 L 15 30 L 0 30 Z",
                                  "M 0 0 L 42 0 L 42 18 L 0 18 Z"};
    for (int at : {0, 2, 4}) {
        SCOPED_TRACE("the wide piece at " + std::to_string(at));
        std::string stencils;
        for (int id = 0, next = 0; id < 5; id++) {
            if (id == at) {
                stencils += polygon(id, wide, 4);
            } else {
                const std::string &contour = pieces[next++];
                stencils += polygon(id, contour, contour.find("L 12 4") != std::string::npos ? 6 : 4);
            }
        }
        int status = -1;
        const std::string output = bench_check("draft_left_out.xml", stencils, 150, status);
        EXPECT_NE(output.find("pieces placed 4 of 4"), std::string::npos) << output;
        EXPECT_NE(output.find("layout check passed"), std::string::npos) << output;
        EXPECT_EQ(status, 0) << output;
    }
}

// Fixed pieces turned and mirrored by the job: the check reads them where the program writes
// them, so a layout whose result file is sound passes (an L whose mirror the check missed would
// lie over its neighbours and past the fabric's edge).
TEST(DraftRun, TheCheckReadsFixedPiecesAsTheProgramWritesThem)
{
    const std::string l_shape = "M 0 0 L 30 0 L 30 8 L 8 8 L 8 20 L 0 20 Z";
    const struct {
        double x, y, angle;
        int fliped;
    } fixed[] = {{25, 35, 90, 2}, {45, 21.71, 33.33, 1}, {35, 65, 180, 3}, {78.375, 78.614, -127.77, 0}};
    std::string stencils;
    int id = 0;
    for (const auto &f : fixed) {
        char pose[512];
        snprintf(pose, sizeof pose,
                 "<POSITION X=\"%g\" Y=\"%g\"/><FIXPOSITION>TRUE</FIXPOSITION><PLACED>FALSE"
                 "</PLACED><FLIPED>%d</FLIPED><ANGLE>%g</ANGLE>",
                 f.x, f.y, f.fliped, f.angle);
        stencils += "<STENCIL ID=\"" + std::to_string(id + 1) + "\"><POLYGON ID=\"" +
                    std::to_string(id) + "\" SIZE=\"1\" TYPE=\"0\"><CONTOUR VERTEXS=\"6\">" +
                    l_shape + "</CONTOUR><ROTATE>0</ROTATE><FLIPABLE X=\"FALSE\" Y=\"FALSE\"/>"
                    "<FOLDABLE>FALSE</FOLDABLE>" + pose + "</POLYGON></STENCIL>";
        id++;
    }
    for (int k = 0; k < 12; k++, id++)
        stencils += "<STENCIL ID=\"" + std::to_string(id + 1) + "\"><POLYGON ID=\"" +
                    std::to_string(id) + "\" SIZE=\"1\" TYPE=\"0\"><CONTOUR VERTEXS=\"6\">" +
                    l_shape + "</CONTOUR><ROTATE>90</ROTATE><FLIPABLE X=\"TRUE\" Y=\"TRUE\"/>"
                    "<FOLDABLE>FALSE</FOLDABLE><POSITION X=\"0\" Y=\"0\"/><FIXPOSITION>FALSE"
                    "</FIXPOSITION><PLACED>FALSE</PLACED><FLIPED>0</FLIPED><ANGLE>0</ANGLE>"
                    "</POLYGON></STENCIL>";
    int status = -1;
    const std::string output = bench_check("draft_fixed_poses.xml", stencils, 90, status);
    EXPECT_NE(output.find("pieces placed 16 of 16"), std::string::npos) << output;
    EXPECT_NE(output.find("layout check passed"), std::string::npos) << output;
    EXPECT_EQ(status, 0) << output;
}

/* Two pieces of the concave job preset by hand: apart or the square in the frame's hole, both
 * stay unmarked; the square moved onto the frame's bar, both are flagged. */
TEST(DraftRun, MarkingFlagsPresetPiecesThatOverlap)
{
    Job job = read_job(job_path("testdata/concave_25.xml"));
    job.pieces.resize(2);
    Engine engine;
    ASSERT_TRUE(engine.open());
    ASSERT_EQ(engine.import(job), QRV_OK);
    const qrv_interface_t *qrv = engine.qrv;
    auto preset = [&](int32_t row, int32_t x, int32_t y) {
        ASSERT_EQ(preset_row(qrv, row, x, y), QRV_OK);
    };
    auto unmarked = [&](int32_t row) { return row_unmarked(qrv, row); };
    /* the 40 cm frame at the origin, the 20 cm square beside it */
    preset(0, 0, 0);
    preset(1, 450000, 0);
    ASSERT_EQ(qrv->mark_layout_overlaps(0), QRV_OK);
    EXPECT_EQ(unmarked(0), 1);
    EXPECT_EQ(unmarked(1), 1);
    /* in the frame's hole, clear of its inner edges by more than the gap */
    preset(0, 0, 0);
    preset(1, 100000, 100000);
    ASSERT_EQ(qrv->mark_layout_overlaps(0), QRV_OK);
    EXPECT_EQ(unmarked(0), 1);
    EXPECT_EQ(unmarked(1), 1);
    preset(0, 0, 0);
    preset(1, 350000, 100000);
    ASSERT_EQ(qrv->mark_layout_overlaps(0), QRV_OK);
    EXPECT_EQ(unmarked(0), 0);
    EXPECT_EQ(unmarked(1), 0);
}

/* Every job's draft handed back as presets is clear of overlaps, so the marking flags nothing;
 * the second row moved onto the first row's pose flags both. */
TEST(DraftRun, MarkingFlagsOnlyPiecesPresetOntoAnother)
{
    for (const char *name : job_names()) {
        SCOPED_TRACE(name);
        Imported imported;
        ASSERT_NO_FATAL_FAILURE(imported.load(name));
        const qrv_interface_t *qrv = imported.engine.qrv;
        std::vector<int> words;
        Result result;
        ASSERT_TRUE(imported.engine.draft(0, 1, words, result));
        ASSERT_EQ(result.placed, result.to_place);
        for (int32_t row = 0; row < (int32_t)result.rows.size(); row++) {
            ASSERT_EQ(result.instances[(size_t)row], 0);
            ASSERT_EQ(preset_row(qrv, row, result.rows[(size_t)row][0]), QRV_OK);
        }
        ASSERT_EQ(qrv->mark_layout_overlaps(0), QRV_OK);
        for (int32_t row = 0; row < (int32_t)result.rows.size(); row++)
            EXPECT_EQ(row_unmarked(qrv, row), 1) << "row " << row;
        ASSERT_EQ(preset_row(qrv, 1, result.rows[0][0]), QRV_OK);
        ASSERT_EQ(qrv->mark_layout_overlaps(0), QRV_OK);
        EXPECT_EQ(row_unmarked(qrv, 0), 0);
        EXPECT_EQ(row_unmarked(qrv, 1), 0);
    }
}

} // namespace
