#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "result_check.h"

using namespace layout_check;

namespace {

// A folder of its own for the files one test writes.
class ResultFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "result_check_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        const std::string command = "rm -rf '" + folder + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string write(const std::string &name, const std::string &text) const
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    std::string folder;
};

struct TestShape {
    int id;
    std::string contour; // the CONTOUR text
    int vertices;
    std::string more;    // further POLYGON children
};

struct TestInstance {
    int index;
    bool placed;
    double angle;
    int flip, tubular;
    double x, y;
};

std::string job_text(const std::string &fabric, const std::vector<TestShape> &shapes)
{
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE lumaex>\n<MARKER_DOCUMENT>\n"
        << "<FABRIC><WIDTH>100</WIDTH>" << fabric << "</FABRIC>\n<STENCILS>\n";
    for (const TestShape &s : shapes)
        out << "<STENCIL ID=\"" << s.id + 1 << "\"><POLYGON ID=\"" << s.id
            << "\" SIZE=\"1\" TYPE=\"0\"><CONTOUR VERTEXS=\"" << s.vertices << "\">" << s.contour
            << "</CONTOUR>" << s.more << "</POLYGON></STENCIL>\n";
    out << "</STENCILS>\n</MARKER_DOCUMENT>\n";
    return out.str();
}

// The job's text with a MARKER appended, as the program writes its result.
std::string result_text(const std::string &job, const std::vector<TestInstance> &instances)
{
    std::ostringstream out;
    out << "<MARKER ENGINE_NAME=\"test\" FLIP_FIRST=\"TRUE\">\n";
    for (const TestInstance &i : instances)
        out << "<INSTANCE><INDEX>" << i.index << "</INDEX><PLACED>"
            << (i.placed ? "TRUE" : "FALSE") << "</PLACED><FIXPOSITION>FALSE</FIXPOSITION><ANGLE>"
            << i.angle << "</ANGLE><FLIP>" << i.flip << "</FLIP><TUBULAR>" << i.tubular
            << "</TUBULAR><TRANSLATION><X>" << i.x << "</X><Y>" << i.y
            << "</Y></TRANSLATION></INSTANCE>\n";
    out << "</MARKER>\n";
    std::string text = job;
    text.insert(text.rfind("</MARKER_DOCUMENT>"), out.str());
    return text;
}

const std::string kSquare = "M 0 0 L 10 0 L 10 10 L 0 10 Z";

/* One asymmetric outline read back from files: the vertex (4, 1) of a shape at POSITION (1, 2),
 * taken through the mirrors, the turn and the move. A half keeps the outline's part above the
 * middle of its box in y (y 2 of 0..4); TUBULAR 1 mirrors it in y, TUBULAR 3 does not. */
TEST_F(ResultFiles, ReadingConvention)
{
    const std::string job = job_text(
        "", {{7, "M 0 0 L 4 0 L 4 1 L 1 4 L 0 4 Z", 5, "<POSITION X=\"1\" Y=\"2\"/>"}});
    struct Case {
        TestInstance instance;
        Point first;  // where the contour's vertex (4, 1) lands
        size_t count; // the placed outline's vertices
    } cases[] = {
        {{7, true, 0, 0, 0, 10, 20}, {15, 23}, 5},
        {{7, true, 0, 2, 0, 10, 20}, {7, 23}, 5},
        {{7, true, 0, 1, 0, 10, 20}, {15, 21}, 5},
        {{7, true, 90, 0, 0, 10, 20}, {10, 26}, 5},
        {{7, true, 90, 3, 0, 0, 0}, {2, -2}, 5},
        {{7, true, 180, 2, 0, 0, 0}, {5, 1}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("FLIP " + std::to_string(c.instance.flip) + " ANGLE " +
                     std::to_string(c.instance.angle));
        ResultJob read;
        std::string error;
        ASSERT_TRUE(read_job_file(write("job.xml", job), read, error)) << error;
        ASSERT_TRUE(read_result_file(write("job_Res.xml", result_text(job, {c.instance})), read,
                                     error))
            << error;
        ASSERT_EQ(read.shapes.size(), 1u);
        ASSERT_EQ(read.instances.size(), 1u);
        const std::vector<Point> placed = placed_outline(read.shapes[0], read.instances[0]);
        ASSERT_EQ(placed.size(), c.count);
        EXPECT_NEAR(placed[2].x, c.first.x, 1e-9);
        EXPECT_NEAR(placed[2].y, c.first.y, 1e-9);
    }

    // Halves: the part above y 2 starts where the edge from (4, 1) to (1, 4) crosses it, at
    // (3, 2).
    struct HalfCase {
        int flip, tubular;
        Point crossing;
    } halves[] = {
        {0, 3, {3 + 1, 2 + 2}},
        {0, 1, {3 + 1, -2 + 2}},
        {2, 3, {-3 + 1, 2 + 2}},
        {1, 1, {3 + 1, 2 + 2}}, // two mirrors in y cancel
    };
    for (const HalfCase &h : halves) {
        SCOPED_TRACE("FLIP " + std::to_string(h.flip) + " TUBULAR " + std::to_string(h.tubular));
        JobShape shape;
        shape.id = 7;
        shape.contour = {{0, 0}, {4, 0}, {4, 1}, {1, 4}, {0, 4}};
        shape.position = {1, 2};
        ResultInstance instance;
        instance.index = 7;
        instance.placed = true;
        instance.flip = h.flip;
        instance.tubular = h.tubular;
        const std::vector<Point> placed = placed_outline(shape, instance);
        ASSERT_EQ(placed.size(), 4u); // (3, 2), (1, 4), (0, 4), (0, 2)
        EXPECT_NEAR(placed[0].x, h.crossing.x, 1e-9);
        EXPECT_NEAR(placed[0].y, h.crossing.y, 1e-9);
    }
}

bool inside(const std::vector<Point> &ring, double x, double y)
{
    bool in = false;
    for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
        const Point &a = ring[i], &b = ring[j];
        if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y))
            in = !in;
    }
    return in;
}

/* Seeded star-shaped outlines (concave, crossing the line several times) cut at random heights:
 * every point of a grid lies in the half exactly when it lies in the outline and above the line. */
TEST(ResultCheckHalf, AgreesWithTheOutlineAboveTheLine)
{
    std::mt19937 random(20261214);
    int tested = 0;
    for (int round = 0; round < 60; round++) {
        const int n = std::uniform_int_distribution<int>(3, 14)(random);
        std::vector<Point> outline;
        for (int k = 0; k < n; k++) {
            const double turn = k + 0.5 * std::uniform_real_distribution<>(0, 1)(random);
            const double a = 2 * M_PI * turn / n;
            const double r = std::uniform_real_distribution<>(3, 10)(random);
            outline.push_back(Point{r * std::cos(a), r * std::sin(a)});
        }
        const double c = std::uniform_real_distribution<>(-6, 6)(random);
        const std::vector<Point> half = half_above(outline, c);
        for (double y = -10.05; y < 10; y += 0.3) {
            for (double x = -10.05; x < 10; x += 0.3) {
                if (std::fabs(y - c) < 1e-6)
                    continue;
                const bool expected = y > c && inside(outline, x, y);
                ASSERT_EQ(!half.empty() && inside(half, x, y), expected)
                    << "round " << round << " at " << x << ", " << y;
                tested += expected ? 1 : 0;
            }
        }
    }
    EXPECT_GT(tested, 1000);
}

/* The findings of the check on two squares of 10 (shapes 0 and 1) on a fabric 100 wide with a
 * gap of 0.5 (margins of 0.25; the larger of GAP X and GAP Y kept between pieces), by where the
 * result puts them. */
TEST_F(ResultFiles, Findings)
{
    const std::string gap = "<GAP X=\"0.5\" Y=\"0.2\"/>";
    struct Case {
        const char *name;
        std::string fabric;
        std::vector<TestInstance> instances;
        double length;       // a fixed length; -1 for none and no fold line test
        const char *finding; // a part of the first finding, or null for none
        size_t count;        // the findings
    } cases[] = {
        {"side by side, the gap apart", gap,
         {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 10.5, 0}}, 0, nullptr, 0},
        {"closer by the tolerance", gap,
         {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 10.497, 0}}, 0, nullptr, 0},
        {"closer than the gap", gap, {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 10.49, 3}}, 0,
         "shape 0 and shape 1: closer than the gap of 0.5", 1},
        {"the smaller gap across", gap,
         {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 0, 10.3}}, 0, "closer than the gap", 1},
        {"overlapping", gap, {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 9.9, 5}}, 0,
         "shape 0 and shape 1: overlap of", 2},
        {"mirrored onto the other", gap,
         {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 2, 0, 15, 0}}, 0, "overlap", 2},
        {"beyond the width", gap, {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 20, 90.1}}, 0,
         "shape 1: reaches beyond the fabric", 1},
        {"turned below the fabric", gap, {{0, true, 0, 0, 0, 0, 0}, {1, true, 270, 0, 0, 30, 5}},
         0, "shape 1: reaches beyond the fabric", 1},
        {"on the edges without margins", gap,
         {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 20, 90}}, 0, nullptr, 0},
        {"on the bottom edge with a margin", gap + "<SPACE_BOTTOM>1</SPACE_BOTTOM>",
         {{0, true, 0, 0, 0, 0, 0.25}, {1, true, 0, 0, 0, 20, 0.2}}, 0, "shape 1: reaches beyond",
         1},
        {"on the top edge with a margin", gap + "<SPACE_TOP>1</SPACE_TOP>",
         {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 20, 90}}, 0, "shape 1: reaches beyond", 1},
        {"on the left edge with a margin", gap + "<SPACE_LEFT>1</SPACE_LEFT>",
         {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 20, 20}}, 0, "shape 0: reaches beyond", 1},
        // The job reader takes them for no number, so for no margin.
        {"margins of no number", gap + "<SPACE_TOP>inf</SPACE_TOP><SPACE_LEFT>nan</SPACE_LEFT>",
         {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 20, 90}}, 0, nullptr, 0},
        {"no gap: margins of its least value", "",
         {{0, true, 0, 0, 0, 0.01, 0.01}, {1, true, 0, 0, 0, 20, 0}}, 0,
         "shape 1: reaches beyond", 1},
        {"within a fixed length", gap, {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 20, 0}}, 30,
         nullptr, 0},
        {"beyond a fixed length", gap, {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 20, 0}}, 29,
         "shape 1: reaches beyond", 1},
        {"a piece left out", gap, {{0, true, 0, 0, 0, 0, 0}, {1, false, 0, 0, 0, 0, 0}}, 0,
         "shape 1: not placed", 1},
        {"the instances out of order", gap,
         {{1, true, 0, 0, 0, 0, 0}, {0, true, 0, 0, 0, 20, 0}}, 0, "has INDEX 1 for shape 0", 2},
        {"a half on a spread without a fold", gap,
         {{0, true, 0, 0, 3, 0, -5}, {1, true, 0, 0, 0, 20, 0}}, 0, "the spread has no fold", 1},
        {"a half on the bottom fold", gap + "<SPREAD>BOOKFOLD_BOTTOM</SPREAD>",
         {{0, true, 0, 0, 3, 0, -5}, {1, true, 0, 0, 0, 20, 0}}, 0, nullptr, 0},
        {"a mirrored half below the bottom fold", gap + "<SPREAD>BOOKFOLD_BOTTOM</SPREAD>",
         {{0, true, 0, 0, 1, 0, 5}, {1, true, 0, 0, 0, 20, 0}}, 0, "reaches beyond", 1},
        {"a half on the top fold", gap + "<SPREAD>BOOKFOLD_TOP</SPREAD>",
         {{0, true, 0, 0, 1, 0, 105}, {1, true, 0, 0, 0, 20, 0}}, 0, nullptr, 0},
        {"a half off the top fold", gap + "<SPREAD>BOOKFOLD_TOP</SPREAD>",
         {{0, true, 0, 0, 1, 0, 104}, {1, true, 0, 0, 0, 20, 0}}, 0, "not on the spread's fold",
         1},
        {"halves on both folds of a tube", gap + "<SPREAD>TUBULAR</SPREAD>",
         {{0, true, 0, 0, 1, 0, 105}, {1, true, 0, 0, 3, 20, -5}}, 0, nullptr, 0},
        {"a turned half", gap + "<SPREAD>TUBULAR</SPREAD>",
         {{0, true, 90, 0, 3, 15, 5}, {1, true, 0, 0, 0, 20, 0}}, 0, "not on the spread's fold",
         1},
        {"a turned half, fold lines not asked for", gap + "<SPREAD>TUBULAR</SPREAD>",
         {{0, true, 90, 0, 3, 15, 5}, {1, true, 0, 0, 0, 20, 0}}, -1, nullptr, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string job = job_text(c.fabric, {{0, kSquare, 4, ""}, {1, kSquare, 4, ""}});
        ResultJob read;
        std::string error;
        ASSERT_TRUE(read_job_file(write("job.xml", job), read, error)) << error;
        ASSERT_TRUE(read_result_file(write("job_Res.xml", result_text(job, c.instances)), read,
                                     error))
            << error;
        ResultCheckOptions options;
        options.length = std::max(c.length, 0.0);
        options.fold_lines = c.length >= 0;
        const std::vector<std::string> findings = check_result(read, options);
        std::string all;
        for (const std::string &f : findings)
            all += f + "\n";
        ASSERT_EQ(findings.size(), c.count) << all;
        if (c.finding != nullptr) {
            EXPECT_NE(findings[0].find(c.finding), std::string::npos) << all;
        }
    }
}

/* An outline with a point of no number (inf, nan), which the job reader refuses, is no outline:
 * a piece placed with it is reported, not checked with a point at infinity. */
TEST_F(ResultFiles, OutlineWithAPointOfNoNumber)
{
    for (const char *contour : {"M 0 0 L inf 0 L 10 10 L 0 10 Z", "M 0 0 L 10 0 L 10 nan L 0 10 Z"}) {
        SCOPED_TRACE(contour);
        const std::string job = job_text("", {{0, contour, 4, ""}, {1, kSquare, 4, ""}});
        ResultJob read;
        std::string error;
        ASSERT_TRUE(read_job_file(write("job.xml", job), read, error)) << error;
        ASSERT_TRUE(read_result_file(
            write("job_Res.xml",
                  result_text(job, {{0, true, 0, 0, 0, 1, 1}, {1, true, 0, 0, 0, 20, 1}})),
            read, error))
            << error;
        const std::vector<std::string> findings = check_result(read, ResultCheckOptions());
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_NE(findings[0].find("shape 0: placed, but the job gives it no outline"),
                  std::string::npos)
            << findings[0];
    }
}

TEST(ResultCheckFiles, ResultFileName)
{
    EXPECT_EQ(result_file_of("/a/b/shirt.size.xml"), "/a/b/shirt_Res.size.xml");
    EXPECT_EQ(result_file_of("order"), "order_Res.");
    EXPECT_EQ(result_file_of("d.x/job.xml"), "d.x/job_Res.xml");
}

struct Ran {
    int status;
    std::string output;
};

Ran run_check(const std::string &arguments)
{
    Ran ran{-1, std::string()};
    FILE *pipe = popen((std::string(RESULT_CHECK_PATH) + " " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return ran;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        ran.output += buffer;
    const int status = pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

/* The program: a passing layout, a failing one with a line per finding, and files it cannot
 * read. */
TEST_F(ResultFiles, Program)
{
    const std::string text =
        job_text("<GAP X=\"0.2\" Y=\"0.2\"/>", {{0, kSquare, 4, ""}, {1, kSquare, 4, ""}});
    const std::string job = write("job.xml", text);
    write("job_Res.xml",
          result_text(text, {{0, true, 0, 0, 0, 0, 0}, {1, true, 0, 0, 0, 10.2, 0}}));
    Ran ran = run_check(job);
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_NE(ran.output.find("passed"), std::string::npos) << ran.output;

    const std::string failing = write(
        "failing.xml",
        result_text(text, {{0, true, 0, 0, 0, 0, -1}, {1, true, 0, 0, 0, 5, 0}}));
    ran = run_check(job + " " + failing);
    EXPECT_EQ(ran.status, 1) << ran.output;
    // Each square shrunk by 21 micrometres: (5 - 0.0042) x (9 - 0.0042). Within the band of
    // 0.2 - 0.002 round either: two edge strips, 0.198 x 8.9979 and 0.198 x 4.9979, and the two
    // bevel triangles of the corner between them, 0.198^2 sin 45 degrees.
    EXPECT_EQ(ran.output,
              "shape 0: reaches beyond the fabric: x 0 to 10, y -1 to 9 (pieces belong within x "
              "0, y 0 to 100)\nshape 0 and shape 1: overlap of 44.9412 square centimetres\n"
              "shape 0 and shape 1: closer than the gap of 0.2 (2.79889 square centimetres "
              "within it)\n");

    EXPECT_EQ(run_check(job + " " + folder + "/missing.xml").status, 2);
    EXPECT_EQ(run_check(job + " " + job).status, 2); // a result without a MARKER
    EXPECT_EQ(run_check("--length").status, 2);
}

} // namespace
