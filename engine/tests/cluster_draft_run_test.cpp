// A draft run of a job with a cluster through the operation table: the cluster is laid once as
// one piece and comes back as its members, each where the cluster puts it.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "draft_run_support.h"

namespace
{

using namespace draft_run;

// The outline's box width.
double box_width(const JobPiece &piece)
{
    double low = piece.outline[0], high = low;
    for (size_t i = 0; i < piece.outline.size(); i += 2) {
        low = std::min(low, piece.outline[i]);
        high = std::max(high, piece.outline[i]);
    }
    return high - low;
}

// Seven rectangles, rows 0 and 2 bound side by side, a little apart, with a step down; both
// keep their orientation so that the cluster cannot turn them.
struct ClusterJob {
    Job job;
    int32_t dx = 0, dy = 30000;
    ClusterJob()
    {
        job = read_job(job_path("testdata/rectangles_60.xml"));
        job.pieces.resize(7);
        for (size_t row : {0, 2}) {
            job.pieces[row].rotation_code = 0;
            job.pieces[row].first_flip = job.pieces[row].second_flip = false;
        }
        dx = (int32_t)(box_width(job.pieces[0]) + 4 * job.gap + 10000);
        job.clusters.push_back({{0, 0, 0}, {2, dx, dy}});
    }
};

TEST(ClusterDraftRun, EveryPiecePlacedOnceMembersWhereTheirClusterPutsThem)
{
    const ClusterJob c;
    const int32_t n = (int32_t)c.job.pieces.size();
    for (int32_t threads : {1, 3}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Engine engine;
        ASSERT_TRUE(engine.open()) << dlerror();
        ASSERT_EQ(engine.import(c.job), QRV_OK);
        std::vector<int> words;
        Result result;
        ASSERT_TRUE(engine.draft(1, threads, words, result));

        // One partial report per piece the engine lays: the loose ones and the cluster once.
        EXPECT_EQ(std::count(words.begin(), words.end(), 2), n - 1);
        EXPECT_EQ(result.to_place, n);
        EXPECT_EQ(result.placed, n);
        ASSERT_EQ((int32_t)result.rows.size(), n);
        for (int32_t row = 0; row < n; row++) {
            SCOPED_TRACE("row " + std::to_string(row));
            EXPECT_EQ(result.instances[(size_t)row], 0);
            ASSERT_EQ(result.rows[(size_t)row].size(), 1u);
            EXPECT_EQ(result.rows[(size_t)row][0].placed, 1);
        }

        const Placement &first = result.rows[0][0], &second = result.rows[2][0];
        EXPECT_EQ(first.angle, 0.0);
        EXPECT_EQ(second.angle, 0.0);
        EXPECT_EQ(first.flip_a | first.flip_b | second.flip_a | second.flip_b, 0);
        EXPECT_EQ(second.x - first.x, c.dx);
        EXPECT_EQ(second.y - first.y, c.dy);
    }
}

// The draft's layout passes the independent layout check: the combined piece lies clear of the
// loose pieces laid before it, by each of its members.
TEST(ClusterDraftRun, TheLayoutChecks)
{
    const ClusterJob c;
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    ASSERT_EQ(engine.import(c.job), QRV_OK);
    std::vector<int> words;
    Result result;
    ASSERT_TRUE(engine.draft(0, 1, words, result));
    const std::vector<layout_check::Piece> pieces = posed_pieces(c.job, result);
    const layout_check::Report report =
        layout_check::check_layout(pieces, {(double)result.length, c.job.width, kConvertedOverlap});
    EXPECT_TRUE(report.ok()) << layout_check::describe(report, pieces);
}

// Marks found on the cluster's own row reach both its members' rows, and the loose piece under
// them is marked as well; clear of it, nothing is marked.
TEST(ClusterDraftRun, MarkingReachesTheMembers)
{
    const ClusterJob c;
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    ASSERT_EQ(engine.import(c.job), QRV_OK);
    const qrv_interface_t *qrv = engine.qrv;
    auto preset = [&](int32_t row, int32_t x, int32_t y) {
        ASSERT_EQ(preset_row(qrv, row, x, y), QRV_OK);
    };
    struct Case {
        int32_t cluster_y; // where the cluster lies across the marker; row 1 is at the origin
        int32_t expected;
    };
    for (const Case &k : {Case{700000, 1}, Case{0, 0}}) {
        SCOPED_TRACE("cluster at y " + std::to_string(k.cluster_y));
        for (int32_t row = 0; row < (int32_t)c.job.pieces.size(); row++)
            ASSERT_EQ(qrv->set_result_stencil_none(row), QRV_OK);
        preset(1, 0, 0);
        preset(0, 0, k.cluster_y);
        preset(2, c.dx, k.cluster_y + c.dy);
        ASSERT_EQ(qrv->mark_layout_overlaps(0), QRV_OK);
        for (int32_t row : {0, 1, 2})
            EXPECT_EQ(row_unmarked(qrv, row), k.expected) << "row " << row;
    }
}

// The outline's box: x0, y0, x1, y1.
std::array<double, 4> outline_box(const JobPiece &piece)
{
    std::array<double, 4> box = {piece.outline[0], piece.outline[1], piece.outline[0],
                                 piece.outline[1]};
    for (size_t i = 0; i + 1 < piece.outline.size(); i += 2) {
        box[0] = std::min(box[0], piece.outline[i]);
        box[1] = std::min(box[1], piece.outline[i + 1]);
        box[2] = std::max(box[2], piece.outline[i]);
        box[3] = std::max(box[3], piece.outline[i + 1]);
    }
    return box;
}

// How far apart two rectangles moved by (ax, ay) and (bx, by) lie: the larger of the gaps across
// and along the marker, negative when they overlap.
double separation(const std::array<double, 4> &a, double ax, double ay,
                  const std::array<double, 4> &b, double bx, double by)
{
    const double gx = std::max(a[0] + ax - (b[2] + bx), b[0] + bx - (a[2] + ax));
    const double gy = std::max(a[1] + ay - (b[3] + by), b[1] + by - (a[3] + ay));
    return std::max(gx, gy);
}

// The combined piece against a loose rectangle at the origin, on a grid of places around it that
// takes each member over the loose piece along and across the marker: the marking flags the three
// rows exactly where a member's rectangle overlaps the loose one, as a brute-force test of the
// rectangles says. Places within a gap of touching are left out (the gap's rounding decides them).
TEST(ClusterDraftRun, MarkingAgreesWithTheMembersRectangles)
{
    const ClusterJob c;
    Engine engine;
    ASSERT_TRUE(engine.open()) << dlerror();
    ASSERT_EQ(engine.import(c.job), QRV_OK);
    const qrv_interface_t *qrv = engine.qrv;
    const std::array<double, 4> loose = outline_box(c.job.pieces[1]);
    const std::array<double, 4> first = outline_box(c.job.pieces[0]);
    const std::array<double, 4> second = outline_box(c.job.pieces[2]);
    // Every cluster place from the first member's right of the loose box minimum less the
    // cluster's whole extent up to past the loose box maximum.
    const double low_x = loose[0] - (second[2] + c.dx - first[0]) - 3 * c.job.gap;
    const double high_x = loose[2] - first[0] + 3 * c.job.gap;
    const double low_y = loose[1] - (second[3] + c.dy - first[1]) - 3 * c.job.gap;
    const double high_y = loose[3] - first[1] + 3 * c.job.gap;
    const int steps = 17;
    const double tolerance = 2 * c.job.gap;
    int checked[2] = {0, 0};
    for (int i = 0; i <= steps; i++)
        for (int j = 0; j <= steps; j++) {
            const int32_t x = (int32_t)(low_x + (high_x - low_x) * i / steps);
            const int32_t y = (int32_t)(low_y + (high_y - low_y) * j / steps);
            const double apart =
                std::min(separation(first, x, y, loose, 0, 0),
                         separation(second, (double)x + c.dx, (double)y + c.dy, loose, 0, 0));
            if (apart > -tolerance && apart < c.job.gap + tolerance)
                continue;
            const int32_t expected = apart < 0 ? 0 : 1;
            checked[expected]++;
            for (int32_t row = 0; row < (int32_t)c.job.pieces.size(); row++)
                ASSERT_EQ(qrv->set_result_stencil_none(row), QRV_OK);
            for (int32_t row : {0, 1, 2}) {
                const int32_t px = row == 1 ? 0 : row == 0 ? x : x + c.dx;
                const int32_t py = row == 1 ? 0 : row == 0 ? y : y + c.dy;
                ASSERT_EQ(preset_row(qrv, row, px, py), QRV_OK);
            }
            ASSERT_EQ(qrv->mark_layout_overlaps(0), QRV_OK);
            for (int32_t row : {0, 1, 2})
                EXPECT_EQ(row_unmarked(qrv, row), expected)
                    << "cluster at " << x << ", " << y << " (" << apart << " apart), row " << row;
        }
    // Both answers were asked for.
    EXPECT_GT(checked[0], 20);
    EXPECT_GT(checked[1], 20);
}

} // namespace
