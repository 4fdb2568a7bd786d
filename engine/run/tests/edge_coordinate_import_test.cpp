// Pieces whose outlines reach the ends of the 32-bit coordinate range: the preparation turns
// and flips them and centres the turned copies on the piece's box, which lies beyond the range
// for some of them. The import is prepared whole, without arithmetic past the range (the
// sanitizer build checks every sum).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine_import_fixture.h"
#include "marker_job_import.h"
#include "operations.h"

#include "marker_job_reader.h"

namespace
{

class EdgeCoordinateImportTest : public EngineImportTest
{
};

TEST_F(EdgeCoordinateImportTest, TurnedCopiesOfOutlinesAtTheRangeEndsArePrepared)
{
    // A square of 39.5 cm with one corner pulled out to the far point; every turn and flip.
    const struct {
        double x, y;
    } far_points[] = {
        {0, INT32_MAX},
        {0, INT32_MIN},
        {INT32_MAX, 394697},
        {INT32_MIN, 394697},
        {INT32_MAX, INT32_MAX},
    };
    for (const auto &far : far_points) {
        for (const int rotation : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << far.x << ", " << far.y << " rotation " << rotation);
            draft_run::Job job;
            job.width = 1500000;
            job.gap = 2000;
            draft_run::JobPiece piece;
            piece.outline = {far.x, far.y, 394697, 0, 394697, 394697, 0, 394697, 0, 0};
            piece.rotation_code = rotation;
            piece.first_flip = true;
            job.pieces.push_back(piece);
            job.pieces.push_back(piece);
            ASSERT_NO_FATAL_FAILURE(import_marker_job(job));
            int32_t rows = 0;
            ASSERT_EQ(get_result_stencil_count(&rows), QRV_OK);
            EXPECT_EQ(2, rows);
            deinit_engine();
            ASSERT_EQ(init_engine(), QRV_OK);
            ASSERT_EQ(begin_import(), QRV_OK);
        }
    }
}

} // namespace
