// The driver's conversion of hostile or unusual job files: piece ids that repeat or leave gaps,
// values at the edges of the engine's range, and long lists of matchings. Every job either
// converts and feeds the engine without undefined behaviour, or is refused with a reason.
#include <QFile>

#include <time.h>
#include <memory>

#include "MatchingPreparation.h"
#include "MarkerJobs.h"
#include "OstivaMarker.h"
#include "DriverFixture.h"

using namespace QRV;

namespace {

class Conversion : public DriverTest
{
protected:
    bool convert(const QByteArray &xml) { return readAndConvert(xml); }
};

// Results go back to the shapes by id, and the engine gets the record stored under the first
// shape's id: a repeated id would import one piece twice and lose the other.
TEST_F(Conversion, RepeatedPieceIdsAreRefused)
{
    const QByteArray repeated[] = {
        stencil(1, polygon(0, kRectangle, 4)) + stencil(2, polygon(0, kTriangle, 3)),
        stencil(1, polygon(0, kRectangle, 4)) +
            stencil(2, polygon(1, kTriangle, 3) + polygon(0, kTriangle, 3)),
        stencil(1, polygon(5, kRectangle, 4) + polygon(5, kTriangle, 3)),
    };
    for (const QByteArray &stencils : repeated) {
        EXPECT_FALSE(convert(job("", stencils))) << stencils.constData();
        EXPECT_TRUE(driver->errorString().contains(QLatin1String("more than once")))
            << qPrintable(driver->errorString());
        EXPECT_EQ(driver->importToEngine(), 1);
    }
    EXPECT_TRUE(convert(job("", twoPieces()))) << qPrintable(driver->errorString());
}

// Values the reader accepts (each fits the engine's range) but that push sums, mirrors and
// divisions of the conversion to their limits.
TEST_F(Conversion, ExtremeValuesFeedTheEngineWithoutUndefinedBehaviour)
{
    const QByteArray big = "214748";
    const QByteArray matching =
        "<MATCHING><TYPE>4</TYPE><REFERENCE_STENCIL_ONE_ID>0</REFERENCE_STENCIL_ONE_ID>"
        "<REFERENCE_STENCIL_ANOTHER_ID>1</REFERENCE_STENCIL_ANOTHER_ID>"
        "<MATCH_POINT_ONE X=\"-" + big + "\" Y=\"-" + big + "\"/>"
        "<MATCH_POINT_ANOTHER X=\"" + big + "\" Y=\"" + big + "\"/>"
        "<MATCH_OFFSET X=\"" + big + "\" Y=\"-" + big + "\"/></MATCHING>";
    const QByteArray loop =
        "<MATCHINGS>" + matching +
        "<MATCHING><TYPE>0</TYPE><REFERENCE_STENCIL_ONE_ID>1</REFERENCE_STENCIL_ONE_ID>"
        "<REFERENCE_STENCIL_ANOTHER_ID>0</REFERENCE_STENCIL_ANOTHER_ID>"
        "<MATCH_POINT_ONE X=\"-" + big + "\" Y=\"" + big + "\"/>"
        "<MATCH_POINT_ANOTHER X=\"" + big + "\" Y=\"-" + big + "\"/></MATCHING>" +
        matching + "</MATCHINGS>";
    const QByteArray wide = "M -" + big + " -" + big + " L " + big + " -" + big + " L " + big +
                            " " + big + " Z";
    const QByteArray jobs[] = {
        job("<REPETITION X=\"" + big + "\" Y=\"0.00001\"/><REP_OFFSET X=\"-" + big + "\" Y=\"" +
                big + "\"/>",
            twoPieces(), loop),
        job("<REPETITION X=\"-4\" Y=\"-3\"/><SPREAD>TUBULAR</SPREAD>", twoPieces(), loop),
        job("<GAP X=\"" + big + "\" Y=\"" + big + "\"/><SPREAD>BOOKFOLD_TOP</SPREAD>",
            stencil(1, polygon(0, wide, 3, "<FIXPOSITION>TRUE</FIXPOSITION><POSITION X=\"-" +
                                                   big + "\" Y=\"" + big + "\"/>")) +
                stencil(2, polygon(1, wide, 3)),
            "<SECTIONS INTERLOCK=\"-" + big + "\" VERTICAL=\"FALSE\"><SECTION><RANG>" +
                "2147483647</RANG><ZONE FROM=\"-" + big + "\" TO=\"" + big +
                "\"/></SECTION></SECTIONS>"),
        job("<TILT>1e300</TILT>", twoPieces("<TILT>1e300</TILT>")),
    };
    for (const QByteArray &xml : jobs) {
        ASSERT_TRUE(convert(xml)) << qPrintable(driver->errorString()) << xml.constData();
        driver->importToEngine();
        driver->setPieceParameters();
        driver->startNesting();
    }
}

// Shape ids are whatever the host writes; a matching between pieces numbered from 10 binds
// them as it binds pieces numbered from 0.
TEST(MatchingIds, PiecesWithIdsBeyondThePieceCountAreMatched)
{
    QMap<int, PieceRecord> pieces;
    for (int id : {10, 11}) {
        PieceRecord piece;
        piece.shapeId = id;
        pieces.insert(id, piece);
    }
    MatchRecord r;
    r.firstPiece = 10;
    r.secondPiece = 11;
    r.code = 2;
    r.firstX = 100;
    r.firstY = 200;
    r.secondX = 300;
    r.secondY = 400;
    QVector<MatchRecord> list = {r};
    prepareMatchings(nullptr, MatchingFabrics(), list, pieces);
    EXPECT_EQ(pieces[10].referenceX, 100.0);
    EXPECT_EQ(pieces[10].referenceY, 200.0);
    EXPECT_EQ(pieces[11].referenceX, 300.0);
    EXPECT_EQ(pieces[11].referenceY, 400.0);
}

// The processor time of the whole process, every thread summed.
double processorSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Chains are merged until no two share an end; a job with thousands of matchings must not
// take time that grows with the cube of their number.
TEST(MatchingChains, ManyMatchingsArePreparedQuickly)
{
    const int n = 2000;
    QMap<int, PieceRecord> pieces;
    QVector<MatchRecord> list;
    const auto add = [&list](int first, int second) {
        MatchRecord r;
        r.firstPiece = first;
        r.secondPiece = second;
        r.code = 2;
        list.append(r);
    };
    // Pairs that join nothing come first, so that every search for two chains to merge passes
    // them all; then a run whose links arrive in an order that needs a merge for each.
    for (int k = 0; k < n; k++)
        add(100000 + 2 * k, 100000 + 2 * k + 1);
    for (int k = 0; k < n; k += 2)
        add(k, k + 1);
    for (int k = 1; k < n; k += 2)
        add(k, k + 1);
    const double started = processorSeconds();
    prepareMatchings(nullptr, MatchingFabrics(), list, pieces);
    // About a second of processor time in the sanitizer build; a cubic merge takes hours. The
    // processor time of the process, not the wall clock, which a loaded machine stretched past
    // any bound that still told the two apart.
    EXPECT_LT(processorSeconds() - started, 20.0) << "processor seconds";
}

} // namespace
