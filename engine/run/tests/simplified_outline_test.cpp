// The outlines the preparation nests with, against the outlines imported from the test jobs: a
// nested outline may fill a dent but never cuts into its piece by more than the convex tolerance,
// in any turn or flip of the piece (free turns included).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_context.h"
#include "engine_import_fixture.h"
#include "marker_job_import.h"
#include "model.h"
#include "shape_variants.h"

#include "cut_depth_reference.h"
#include "marker_job_reader.h"

namespace
{

// Every closed variant's outline against its record's: the deepest cut within the convex
// tolerance. Returns the number of variants measured.
int expect_no_deep_cut()
{
    const model_t *model = engine_context.model;
    if (model == nullptr) {
        ADD_FAILURE() << "no model";
        return 0;
    }
    int measured = 0;
    for (int32_t v = 0; v < model->variant_count; v++) {
        const shape_variant_t &variant = model->variants[v];
        if (variant.kind != 0 || variant.contour < 0)
            continue;
        const model_contour_t &record = model->contours[variant.contour];
        const Ring piece(record.outline.points, record.outline.points + record.outline.count);
        const Ring nested(variant.outline.points, variant.outline.points + variant.outline.count);
        const int32_t role = record.role >= 0 && record.role < 3 ? record.role : 0;
        const double convex = model->overlap != nullptr ? model->overlap->simplif_convex[role] : 85;
        const CutDepth cut = cut_depth(piece, nested);
        // A turn that is not a quarter turn rounds the outline's vertices once more.
        const double rounding = variant.base >= 0 ? 1.5 : 1.0;
        EXPECT_LE(cut.depth, convex + rounding)
            << "variant " << v << " at (" << cut.where.x << ", " << cut.where.y << ")";
        measured++;
    }
    return measured;
}

class SimplifiedOutlineTest : public EngineImportTest,
                              public ::testing::WithParamInterface<const char *>
{
};

TEST_P(SimplifiedOutlineTest, NestedOutlinesCutIntoNoPieceBeyondTheConvexTolerance)
{
    const draft_run::Job job = draft_run::read_job(std::string(QRV_SOURCE_DIR) + "/" + GetParam());
    ASSERT_FALSE(job.pieces.empty());
    ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
    EXPECT_GT(expect_no_deep_cut(), 0);
}

// Corners cut off by less than the filter's 100 micrometres between vertices: the simplification
// keeps both vertices of such a corner (it may not cut it off), and the filter that follows must
// not drop one of them either, in quarter turns and in free turns.
class NestedOutlineFilterTest : public EngineImportTest
{
};

TEST_F(NestedOutlineFilterTest, FilteringKeepsTheCornersTheSimplificationKept)
{
    draft_run::Job job;
    job.width = 1500000;
    const std::vector<std::vector<double>> outlines = {
        {0, 0, 100000, 0, 100000, 59910, 99910, 60000, 0, 60000},
        {0, 0, 80000, 0, 80000, 40000, 40060, 40000, 40000, 39940, 0, 40000},
        {0, 0, 60000, 30000, 60000, 30060, 0, 60000}};
    for (int32_t code : {2, 4}) {
        for (const std::vector<double> &outline : outlines) {
            draft_run::JobPiece piece;
            piece.outline = outline;
            piece.rotation_code = code;
            job.pieces.push_back(piece);
        }
    }
    ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
    EXPECT_GT(expect_no_deep_cut(), 0);
}

INSTANTIATE_TEST_SUITE_P(TestJobs, SimplifiedOutlineTest,
                         ::testing::Values("testdata/concave_25.xml",
                                           "testdata/free_rotation_20.xml"));

} // namespace
