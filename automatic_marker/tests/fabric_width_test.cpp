// Which pieces fit across the fabric in none of their allowed orientations: the usable width the
// engine leaves between the fabric's edges, and each piece's smallest width over its turns. The
// thresholds are those at which the engine's draft run stops placing the piece.
#include <cmath>

#include "DriverFixture.h"
#include "MarkerJobs.h"

using namespace QRV;

namespace {

class FabricWidth : public DriverTest
{
};

// A w x h cm rectangle.
QByteArray rectangle(double w, double h)
{
    const QByteArray x = QByteArray::number(w, 'g', 12), y = QByteArray::number(h, 'g', 12);
    return "M 0 0 L " + x + " 0 L " + x + ' ' + y + " L 0 " + y + " Z";
}

// A square of the given diagonal standing on a corner: it is as wide as its diagonal until it
// is turned by 45 degrees.
QByteArray diamond(double diagonal)
{
    const QByteArray r = QByteArray::number(diagonal / 2.0, 'g', 12);
    const QByteArray d = QByteArray::number(diagonal, 'g', 12);
    return "M " + r + " 0 L " + d + ' ' + r + " L " + r + ' ' + d + " L 0 " + r + " Z";
}

struct WidthCase {
    const char *name;
    QByteArray fabric;       // children of FABRIC besides its WIDTH of 150 cm
    QByteArray outline;      // the first piece's; the second piece is a small square
    QByteArray more;         // further elements of the first piece
    double usable;           // cm
    double smallest;         // cm, the first piece's
    bool tooWide;
};

TEST_F(FabricWidth, PiecesWiderThanTheUsableWidthInEveryTurn)
{
    const QByteArray margins = "<GAP X=\"0.2\" Y=\"0.1\"/><SPACE_TOP>0.5</SPACE_TOP>"
                               "<SPACE_BOTTOM>0.5</SPACE_BOTTOM>";
    const QByteArray noMargins = "<GAP X=\"0.2\" Y=\"0.1\"/>";
    const QByteArray topMargin = "<GAP X=\"0.2\" Y=\"0.1\"/><SPACE_TOP>0.5</SPACE_TOP>";
    const double diagonal = 160.0;
    const WidthCase cases[] = {
        {"the larger gap is kept to both edges with margins", margins, rectangle(10, 149.6), {},
         149.6, 149.6, false},
        {"a tenth of a millimetre past it", margins, rectangle(10, 149.61), {}, 149.6, 149.61,
         true},
        {"without margins the whole width", noMargins, rectangle(10, 150), {}, 150, 150, false},
        {"...and not more", noMargins, rectangle(10, 150.01), {}, 150, 150.01, true},
        {"one margin, one gap", topMargin, rectangle(10, 149.81), {}, 149.8, 149.81, true},
        {"no gap keeps a tenth of a millimetre at each edge", {}, rectangle(10, 149.98), {},
         149.98, 149.98, false},
        {"no turn: the height across", margins, rectangle(10, 160), "<ROTATE>0</ROTATE>", 149.6,
         160, true},
        {"a half turn is as wide", margins, rectangle(10, 160), "<ROTATE>180</ROTATE>", 149.6,
         160, true},
        {"a quarter turn lays it along the fabric", margins, rectangle(10, 160),
         "<ROTATE>90</ROTATE>", 149.6, 10, false},
        {"as wide both ways", margins, rectangle(155, 160), "<ROTATE>90</ROTATE>", 149.6, 155,
         true},
        {"an eighth turn takes a diamond by its side", margins, diamond(diagonal),
         "<ROTATE>45</ROTATE>", 149.6, diagonal / std::sqrt(2.0), false},
        {"a diamond turned by quarters keeps its diagonal", margins, diamond(diagonal),
         "<ROTATE>90</ROTATE>", 149.6, diagonal, true},
        {"a foldable piece may be cut as its half above the fold",
         margins + "<SPREAD>TUBULAR</SPREAD>", rectangle(10, 200), "<FOLDABLE>TRUE</FOLDABLE>",
         149.6, 100, false},
        {"one that may not fold may not", margins + "<SPREAD>TUBULAR</SPREAD>",
         rectangle(10, 200), "<FOLDABLE>FALSE</FOLDABLE>", 149.6, 200, true},
        // A half keeps no margin on its fold, only at its far side: at a book fold's open edge,
        // on a tube at the other fold.
        {"a half on a book fold has the width but one gap",
         margins + "<SPREAD>BOOKFOLD_BOTTOM</SPREAD>", rectangle(10, 299.6), {}, 149.6, 149.8,
         false},
        {"...and not more", margins + "<SPREAD>BOOKFOLD_BOTTOM</SPREAD>", rectangle(10, 299.62),
         {}, 149.6, 149.81, true},
        {"the margin a book fold at the top keeps", topMargin + "<SPREAD>BOOKFOLD_TOP</SPREAD>",
         rectangle(10, 300), {}, 149.8, 150, false},
        {"a half on a tube keeps the margin of the other fold",
         margins + "<SPREAD>TUBULAR</SPREAD>", rectangle(10, 299.6), {}, 149.6, 149.8, false},
        {"...and not more", margins + "<SPREAD>TUBULAR</SPREAD>", rectangle(10, 299.62), {},
         149.6, 149.81, true},
        {"a tube's half keeps the margin of either edge", topMargin + "<SPREAD>TUBULAR</SPREAD>",
         rectangle(10, 299.62), {}, 149.8, 149.81, true},
        {"a fixed piece stays where the job puts it", margins, rectangle(10, 200),
         "<FIXPOSITION>TRUE</FIXPOSITION>", 149.6, 200, false},
    };
    for (const WidthCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray stencils =
            stencil(1, polygon(4, c.outline, 4, c.more)) +
            stencil(2, polygon(7, rectangle(10, 10), 4));
        ASSERT_TRUE(readAndConvert(job(c.fabric, stencils))) << qPrintable(driver->errorString());
        EXPECT_NEAR(driver->usableWidth(), c.usable * 10000, 0.5);
        EXPECT_NEAR(OstivaMarker::smallestWidth(driver->pieces().value(4)), c.smallest * 10000,
                    1.0);
        EXPECT_EQ(driver->piecesWiderThanTheFabric(), c.tooWide ? QVector<int>{4} : QVector<int>{});
    }
}

} // namespace
