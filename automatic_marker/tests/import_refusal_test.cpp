// Jobs the engine would refuse: the driver refuses what it can see before the import, naming
// the piece or the fabric and the reason; for any other refusal it names the engine call, its
// code and what was being imported. Either way the text reaches the error string and stderr.
#include <QtGlobal>

#include <cmath>
#include <vector>

#include "DriverFixture.h"
#include "MarkerJobs.h"
#include "OstivaMarker.h"

using namespace QRV;

namespace {

QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg)
        g_warnings.append(text);
}

// A convex outline of n points on a circle of radius 50 cm.
QByteArray circle(int n)
{
    QByteArray text;
    text.reserve(n * 24);
    for (int i = 0; i < n; i++) {
        const double a = 2.0 * M_PI * i / n;
        text += (i == 0 ? "M " : " L ") + QByteArray::number(60.0 + 50.0 * std::cos(a), 'f', 6) +
                ' ' + QByteArray::number(60.0 + 50.0 * std::sin(a), 'f', 6);
    }
    return text + " Z";
}

// A 100 cm square whose outline has n points: its corners and n - 4 points evenly along its
// bottom edge. The preparation merges the points of a straight edge, so an outline at the limit
// of points costs no more than a square.
QByteArray squareOfPoints(int n)
{
    QByteArray text = "M 0 0";
    text.reserve(n * 16);
    for (int i = 1; i <= n - 4; i++)
        text += " L " + QByteArray::number(100.0 * i / (n - 3), 'f', 6) + " 0";
    return text + " L 100 0 L 100 100 L 0 100 Z";
}

QByteArray withoutWidth(QByteArray xml)
{
    return xml.replace("<WIDTH>150</WIDTH>", "");
}

// A strip whose truncated outline is 2 micrometres high, but whose half above its centre line
// lies between -1 and 1 micrometre and so truncates onto one line.
const QByteArray kThinStrip = "M 0 -0.00027 L 60 -0.00027 L 60 0.00009 L 0 0.00009 Z";

class ImportRefusal : public DriverTest
{
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        g_warnings.clear();
        previousHandler = qInstallMessageHandler(collectWarnings);
    }

    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        DriverTest::TearDown();
    }

    QtMessageHandler previousHandler = nullptr;
};

class RealEngineRefusal : public ImportRefusal
{
protected:
    const char *engineSource() const override { return QRV_ENGINE_PATH; }
};

struct RefusedJob {
    const char *name;
    QByteArray xml;
    QStringList said; // what the message must name
};

TEST_F(RealEngineRefusal, RefusedJobsNameThePieceOrFabricAndTheReason)
{
    const RefusedJob jobs[] = {
        {"twoPoints", job("", stencil(1, polygon(0, "M 0 0 L 60 0 Z", 2))),
         {"Piece 0", "too few points (2)"}},
        {"tooManyPoints", job("", stencil(1, polygon(0, circle(32768), 32768))),
         {"Piece 0", "32768 points", "at most 32767"}},
        {"noWidth", withoutWidth(job("", twoPieces())), {"fabric has no WIDTH"}},
        {"negativeWidth", withoutWidth(job("<WIDTH>-5</WIDTH>", twoPieces())),
         {"fabric's WIDTH -5"}},
        {"negativeRepeat", job("<REPETITION X=\"4\" Y=\"-3\"/>", twoPieces()),
         {"REPETITION Y -3", "negative"}},
        {"negativeRepeatAlone", job("<REPETITION X=\"-4\" Y=\"0\"/>", twoPieces()),
         {"REPETITION X -4", "negative"}},
        {"tiltBeyondAFullTurn", job("<TILT>360.06</TILT>", twoPieces({}, "<TILT>2</TILT>")),
         {"Piece 1", "TILT 360.06", "out of range"}},
        {"flatPieceFolded",
         job("<SPREAD>TUBULAR</SPREAD>",
             twoPieces() + stencil(3, polygon(2, "M 0 0 L 60 0 L 30 0 Z", 3))),
         {"Piece 2", "flat"}},
        {"thinPieceFolded",
         job("<SPREAD>BOOKFOLD_TOP</SPREAD>", stencil(1, polygon(0, kThinStrip, 4))),
         {"Piece 0", "fold line"}},
        // Lengths a job file may hold, but the engine's sums on such a piece would overflow.
        {"vertexAtTheHighestLength",
         job("", stencil(1, polygon(0, "M 0 0 L 39.5 0 L 39.5 39.5 L 0 214748.3647 Z", 4))),
         {"Piece 0", "too far from the origin", "214748.3647 cm", "within 150000 cm"}},
        {"outlineAtTheLowestLength",
         job("", twoPieces() +
                     stencil(3, polygon(2, "M -214748.3648 0 L -214700 0 L -214700 40 Z", 3))),
         {"Piece 2", "too far from the origin", "-214748.3648 cm"}},
    };
    for (const RefusedJob &k : jobs) {
        SCOPED_TRACE(k.name);
        g_warnings.clear();
        ASSERT_TRUE(readAndConvert(k.xml)) << qPrintable(driver->errorString());
        EXPECT_EQ(driver->importToEngine(), 1);
        const QString said = driver->errorString();
        for (const QString &word : k.said)
            EXPECT_TRUE(said.contains(word)) << qPrintable(said) << " lacks " << qPrintable(word);
        EXPECT_FALSE(said.contains(QLatin1String("No error."))) << qPrintable(said);
        // The program says it once, in the box of the failed run.
        EXPECT_FALSE(g_warnings.contains(said)) << "stderr: " << qPrintable(g_warnings.join(u'\n'));
    }
}

// The limits themselves, and the near misses of the refusals above, reach the engine and pass.
TEST_F(RealEngineRefusal, JobsAtTheLimitsAreImported)
{
    const std::pair<const char *, QByteArray> jobs[] = {
        {"threePoints", job("", stencil(1, polygon(0, kTriangle, 3)))},
        {"mostPoints", job("", stencil(1, polygon(0, squareOfPoints(32767), 32767)))},
        {"fullTurnOfTilt", job("<TILT>360</TILT>", twoPieces({}, "<TILT>2</TILT>"))},
        {"tiltOutOfRangeButNoPieceTilts", job("<TILT>400</TILT>", twoPieces())},
        {"noRepeat", job("<REPETITION X=\"0\" Y=\"0\"/>", twoPieces())},
        {"thinPieceUnfolded", job("", stencil(1, polygon(0, kThinStrip, 4)))},
        {"thinPieceThatMayNotFold",
         job("<SPREAD>TUBULAR</SPREAD>",
             stencil(1, polygon(0, kThinStrip, 4, "<FOLDABLE>FALSE</FOLDABLE>")))},
        // Turned and paired with the other piece, at the engine's reach from the origin.
        {"outlineAtTheEnginesReach",
         job("", stencil(1, polygon(0, "M -150000 -150000 L -149940 -150000 L -149940 -149960 Z",
                                    3, "<ROTATE>90</ROTATE>")) +
                     stencil(2, polygon(1, "M 149950 149950 L 150000 149950 L 150000 150000 Z", 3,
                                        "<ROTATE>180</ROTATE>")))},
    };
    for (const auto &[name, xml] : jobs) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(readAndConvert(xml)) << qPrintable(driver->errorString());
        EXPECT_EQ(driver->importToEngine(), 0) << qPrintable(driver->errorString());
        EXPECT_TRUE(driver->errorString().isEmpty()) << qPrintable(driver->errorString());
    }
}

struct EngineRefusalCase {
    const char *name;
    QByteArray fabric;
    QString answers;
    QStringList said;
};

// Refusals the driver cannot foresee: the stand-in refuses one call and closes the import with
// an error; the message names that call, its code and what was being imported, and the
// engine's own text unless it is the empty "No error.".
TEST_F(ImportRefusal, EngineRefusalNamesTheCallItsCodeAndWhatWasImported)
{
    const EngineRefusalCase cases[] = {
        {"outline",
         "",
         "add_geometric_shape_double_points 3\nend_import 1\n"
         "get_error_text.text No error.\n",
         {"piece 0", "add_geometric_shape_double_points returned code 3"}},
        {"rotationGroup",
         "",
         "add_rotation_group 3\nend_import 1\nget_error_text.text No error.\n",
         {"piece 0", "add_rotation_group returned code 3"}},
        {"stripeFabric",
         "<REPETITION X=\"4\" Y=\"0\"/>",
         "begin_fabric_import 2\nend_import 1\nget_error_text.text No error.\n",
         {"REPETITION X", "begin_fabric_import returned code 2"}},
        {"foldFabric",
         "<SPREAD>TUBULAR</SPREAD>",
         "add_matching_group 3\nend_import 1\nget_error_text.text No error.\n",
         {"fold", "add_matching_group returned code 3"}},
        {"validation",
         "",
         "end_import 3\nget_error_text.text A instance references a invalid group (see "
         "set_instance_groups).\n",
         {"the marker", "end_import returned code 3",
          "The engine says: A instance references a invalid group"}},
    };
    for (const EngineRefusalCase &k : cases) {
        SCOPED_TRACE(k.name);
        g_warnings.clear();
        ASSERT_TRUE(readAndConvert(job(k.fabric, twoPieces())));
        answers(k.answers);
        EXPECT_EQ(driver->importToEngine(), 1);
        const QString said = driver->errorString();
        for (const QString &word : k.said)
            EXPECT_TRUE(said.contains(word)) << qPrintable(said) << " lacks " << qPrintable(word);
        EXPECT_FALSE(said.contains(QLatin1String("No error."))) << qPrintable(said);
        // The program says it once, in the box of the failed run.
        EXPECT_FALSE(g_warnings.contains(said)) << "stderr: " << qPrintable(g_warnings.join(u'\n'));
        answers(QString());
    }
}

// A refusal seen before the import leaves the engine untouched: no import is begun, so no
// half-fed job is left in it.
TEST_F(ImportRefusal, RefusalBeforeTheImportMakesNoEngineCall)
{
    ASSERT_TRUE(readAndConvert(job("", stencil(1, polygon(0, "M 0 0 L 60 0 Z", 2)))));
    EXPECT_EQ(driver->importToEngine(), 1);
    EXPECT_TRUE(calls().isEmpty()) << qPrintable(calls().join(u'\n'));
}

} // namespace
