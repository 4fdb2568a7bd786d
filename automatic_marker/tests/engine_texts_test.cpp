// The engine's texts as the program hands them to the user: a stencil the engine names by its row
// becomes the job's piece (its POLYGON ID); anything else of the text stays as the engine wrote it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineTexts.h"

namespace
{

TEST(EngineTexts, StencilsNameTheJobsPieces)
{
    // Rows 0-2 are the pieces 40-42; row 3 was a piece left out before the run.
    const std::vector<int> pieces = {40, 41, 42, -1};
    const struct {
        const char *engine;
        const char *user;
    } cases[] = {
        {"The import could not be prepared: the outline of stencil 2 (geometric shape 2) has "
         "34355 points once grown, more than the 32767 a piece may have.",
         "The import could not be prepared: the outline of piece 42 has 34355 points once grown, "
         "more than the 32767 a piece may have."},
        {"qrv: time limit of 0.100 s passed before the first layout is ready (0 pieces laid so "
         "far, working out the pairs of stencil 0); the run ends once it is\n",
         "qrv: time limit of 0.100 s passed before the first layout is ready (0 pieces laid so "
         "far, working out the pairs of piece 40); the run ends once it is\n"},
        {"stencil 1 and stencil 2 (geometric shape 7)", "piece 41 and piece 42"},
        {"qrv: row 0 is preset at (2147083647, 0), beyond where a layout holds pieces; it is "
         "left out\n",
         "qrv: piece 40 is preset at (2147083647, 0), beyond where a layout holds pieces; it is "
         "left out\n"},
        // A row without a piece, or past the rows, is left as the engine names it.
        {"stencil 3 (geometric shape 3) and stencil 4",
         "stencil 3 (geometric shape 3) and stencil 4"},
        {"stencil 12345678901234567890", "stencil 12345678901234567890"},
        // Not a row: a part of another word, no number, a sign.
        {"substencil 1, stencil x, stencils 1 2, stencil -1, arrow 1",
         "substencil 1, stencil x, stencils 1 2, stencil -1, arrow 1"},
        {"stencil 1 (geometric shape x)", "piece 41 (geometric shape x)"},
        {"stencil 1.", "piece 41."},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.engine);
        EXPECT_EQ(QRV::engineTextForJob(std::string(c.engine), pieces), c.user);
        EXPECT_EQ(QRV::engineTextForJob(QString::fromUtf8(c.engine),
                                        QVector<int>(pieces.begin(), pieces.end())),
                  QString::fromUtf8(c.user));
    }
}

} // namespace
