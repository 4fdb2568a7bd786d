// The program's result files read back as the CAD reads them: LumTivora runs a job with the
// real engine for a second or two, and the result check (tools/layout_check) puts every placed
// piece where its INSTANCE says and tests it against the fabric and the other pieces.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "MarkerJobs.h"
#include "result_check.h"

namespace {

struct Ran {
    bool finished = false;
    int status = -1;
    QString output; // standard error
};

// A program folder of its own with the program and the real engine beside it.
class ResultFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QFile::copy(QStringLiteral(QRV_PROGRAM_PATH), pathOf("LumTivora")));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QRV_ENGINE_PATH), pathOf("LumTivora.so")));
        QDir root(work.path());
        for (const char *folder : {"runtime", "config", "jobs"})
            ASSERT_TRUE(root.mkdir(QLatin1String(folder)));
        ASSERT_TRUE(QFile::setPermissions(pathOf("runtime"), QFileDevice::ReadOwner |
                                                                 QFileDevice::WriteOwner |
                                                                 QFileDevice::ExeOwner));
        jobPath = pathOf("jobs/job.xml");
        resultPath = pathOf("jobs/job_Res.xml");
    }

    QString pathOf(const char *name) const { return work.filePath(QLatin1String(name)); }

    // Runs the program on the job text.
    Ran run(const QByteArray &job)
    {
        {
            QFile file(jobPath);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return Ran();
            file.write(job);
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), pathOf("runtime"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), pathOf("config"));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(work.path());
        process.setProgram(pathOf("LumTivora"));
        process.setArguments({QStringLiteral("-f"), jobPath});
        process.start();
        Ran ran;
        ran.finished = process.waitForFinished(kPatienceMs);
        if (!ran.finished) {
            process.kill();
            process.waitForFinished();
        }
        ran.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        ran.output = QString::fromLocal8Bit(process.readAllStandardError());
        return ran;
    }

    // The job and its result file read as the CAD reads them; false with the reason when they
    // cannot be.
    bool readBack(layout_check::ResultJob &job, std::string &error) const
    {
        return layout_check::read_job_file(jobPath.toStdString(), job, error) &&
               layout_check::read_result_file(resultPath.toStdString(), job, error);
    }

    // The check's findings on the job and its result file, one per line; empty when it passed.
    std::string findings(bool foldLines = true) const
    {
        layout_check::ResultJob job;
        std::string error;
        if (!readBack(job, error))
            return error;
        layout_check::ResultCheckOptions options;
        options.fold_lines = foldLines;
        std::string lines;
        for (const std::string &line : layout_check::check_result(job, options))
            lines += line + "\n";
        return lines;
    }

    // Runs the job and expects a result file that the check passes.
    void expectSoundLayout(const QByteArray &job, bool foldLines = true)
    {
        const Ran ran = run(job);
        ASSERT_TRUE(ran.finished);
        ASSERT_EQ(ran.status, 0) << qPrintable(ran.output);
        EXPECT_EQ(findings(foldLines), "");
    }

    QTemporaryDir work;
    QString jobPath;
    QString resultPath;
};

// A job of the given fabric (its children) and stencils, run for the given seconds.
QByteArray layoutJob(const QByteArray &fabric, const QByteArray &stencils, int seconds = 2,
                     const QByteArray &more = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE lumaex>\n<MARKER_DOCUMENT>"
           "<FABRIC>" +
           fabric + "</FABRIC><PREFERENCES><TIME_LIMIT>" + QByteArray::number(seconds) +
           "</TIME_LIMIT></PREFERENCES><STENCILS>" + stencils + "</STENCILS>" + more +
           "</MARKER_DOCUMENT>\n";
}

// Copies of pieces, each a stencil of its own; ids run on from first.
QByteArray pieces(int count, const QByteArray &contour, int vertices, const QByteArray &more,
                  int first = 0)
{
    QByteArray out;
    for (int i = first; i < first + count; i++)
        out += stencil(i + 1, polygon(i, contour, vertices, more));
    return out;
}

const QByteArray kL = "M 0 0 L 30 0 L 30 10 L 10 10 L 10 40 L 0 40 Z";
const QByteArray kSlant = "M 0 0 L 24 0 L 30 9 L 3 14 Z";
// Margins on all three sides.
const QByteArray kMargins = "<GAP X=\"0.2\" Y=\"0.2\"/><SPACE_TOP>0.5</SPACE_TOP>"
                            "<SPACE_BOTTOM>0.5</SPACE_BOTTOM><SPACE_LEFT>1</SPACE_LEFT>";
const QByteArray kFabric = "<WIDTH>150</WIDTH>" + kMargins;

struct LayoutCase {
    const char *name;
    QByteArray job;
};

void PrintTo(const LayoutCase &c, std::ostream *out)
{
    *out << c.name;
}

class Layouts : public ResultFile, public ::testing::WithParamInterface<LayoutCase>
{
};

// Held to the fabric, to the other pieces and, for the halves of folded pieces, to the folds.
TEST_P(Layouts, ReadBackWithinTheFabricWithoutOverlaps)
{
    expectSoundLayout(GetParam().job);
}

QByteArray folded(const QByteArray &spread, const QByteArray &stencils)
{
    return layoutJob(kFabric + "<SPREAD>" + spread + "</SPREAD>", stencils);
}

// The rectangle turning by half turns and the triangle by quarter turns that may mirror in y,
// repeated.
QByteArray rectanglesAndTriangles(int count, int first = 0)
{
    QByteArray out;
    for (int i = first; i < first + count; i++)
        out += i % 2 == 0 ? stencil(i + 1, polygon(i, kRectangle, 4, "<ROTATE>180</ROTATE>"))
                          : stencil(i + 1, polygon(i, kTriangle, 3,
                                                   "<ROTATE>90</ROTATE>"
                                                   "<FLIPABLE X=\"TRUE\" Y=\"FALSE\"/>"));
    return out;
}

const QByteArray kBothFlips = "<FLIPABLE X=\"TRUE\" Y=\"TRUE\"/>";
const QByteArray kMirrors = "<ROTATE>90</ROTATE>" + kBothFlips;

INSTANTIATE_TEST_SUITE_P(
    Jobs, Layouts,
    ::testing::Values(
        LayoutCase{"MirroredLs",
                   layoutJob(kFabric, pieces(8, kL, 6, kMirrors) +
                                          pieces(6, kSlant, 4, kMirrors, 8))},
        // Whole pieces mirrored in y and halves on each fold.
        LayoutCase{"ThreeLsOnABookFoldAtTheBottom",
                   folded("BOOKFOLD_BOTTOM", pieces(3, kL, 6, kMirrors))},
        LayoutCase{"TenOnABookFoldAtTheTop",
                   folded("BOOKFOLD_TOP", rectanglesAndTriangles(10))},
        LayoutCase{"FortyOnABookFoldAtTheTop",
                   folded("BOOKFOLD_TOP", rectanglesAndTriangles(40))},
        LayoutCase{"LsOnABookFoldAtTheTop", folded("BOOKFOLD_TOP", pieces(6, kL, 6, kMirrors))},
        LayoutCase{"LsOnATube",
                   folded("TUBULAR", pieces(6, kL, 6, kMirrors) + rectanglesAndTriangles(6, 6))},
        // The larger gap is kept both along and across.
        LayoutCase{"UnequalGaps",
                   layoutJob("<WIDTH>60</WIDTH><GAP X=\"0.3\" Y=\"0.1\"/>",
                             pieces(8, kL, 6, kMirrors) + pieces(6, kSlant, 4, kMirrors, 8))},
        // Leaning strips pack closer tilted.
        LayoutCase{"TiltedStrips",
                   layoutJob("<WIDTH>60</WIDTH><GAP X=\"0.2\" Y=\"0.2\"/><TILT>5</TILT>",
                             pieces(12, "M 0 0 L 5 0 L 9 55 L 4 55 Z", 4, "<TILT>5</TILT>"))},
        // The diagonal strips fit the narrow fabric only by eighth turns.
        LayoutCase{"EighthTurns",
                   layoutJob("<WIDTH>40</WIDTH>" + kMargins,
                             pieces(6, "M 0 0 L 10 0 L 60 50 L 50 50 Z", 4,
                                    "<ROTATE>45</ROTATE>" + kBothFlips) +
                                 pieces(4, kL, 6, "<ROTATE>45</ROTATE>", 6))},
        LayoutCase{"SectionsAlong",
                   layoutJob(kFabric,
                             pieces(4, kL, 6, "<SECTION_ID>1</SECTION_ID>") +
                                 pieces(4, kSlant, 4, "<SECTION_ID>2</SECTION_ID>", 4),
                             2,
                             "<SECTIONS INTERLOCK=\"1\"><SECTION><RANG>1</RANG>"
                             "<ZONE FROM=\"0\" TO=\"80\"/></SECTION><SECTION><RANG>2</RANG>"
                             "<ZONE FROM=\"80\" TO=\"200\"/></SECTION></SECTIONS>")},
        LayoutCase{"SectionsAcross",
                   layoutJob(kFabric,
                             pieces(4, kL, 6, "<SECTION_ID>1</SECTION_ID>") +
                                 pieces(4, kSlant, 4, "<SECTION_ID>2</SECTION_ID>", 4),
                             2,
                             "<SECTIONS INTERLOCK=\"0\" VERTICAL=\"TRUE\"><SECTION><RANG>1"
                             "</RANG><ZONE FROM=\"0\" TO=\"75\"/></SECTION><SECTION><RANG>2"
                             "</RANG><ZONE FROM=\"75\" TO=\"150\"/></SECTION></SECTIONS>")}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) {
        return std::string(info.param.name);
    });

// Pieces too wide for the fabric never reach the engine, first, between the others and last:
// every other piece, whole or a half on the tube, is written at the place the engine gave it
// (another piece's place would overlap or leave the fabric), the wide ones not placed.
TEST_F(ResultFile, PiecesBesideThoseTooWideKeepTheirOwnPlaces)
{
    const QByteArray wide = "M 0 0 L 400 0 L 400 300 L 0 300 Z";
    const QByteArray foldable = kMirrors + "<FOLDABLE>TRUE</FOLDABLE>";
    const QByteArray stencils = pieces(1, wide, 4, "<ROTATE>90</ROTATE>") +
                                pieces(3, kL, 6, foldable, 1) +
                                pieces(2, wide, 4, "<ROTATE>90</ROTATE>", 4) +
                                pieces(3, kSlant, 4, kMirrors, 6) +
                                pieces(1, wide, 4, "<ROTATE>90</ROTATE>", 9);
    const Ran ran = run(layoutJob(kFabric + "<SPREAD>TUBULAR</SPREAD>", stencils));
    ASSERT_TRUE(ran.finished);
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.output);
    EXPECT_EQ(findings(), "shape 0: not placed\nshape 4: not placed\nshape 5: not placed\n"
                          "shape 9: not placed\n");
}

const QByteArray kTall = "M 0 0 L 30 0 L 30 100 L 0 100 Z";
const QByteArray kSlim = "M 0 0 L 40 10 L 20 100 Z";

// Pieces taller than a tube is wide fit only as halves, whose fold line belongs on one of the
// tube's two folds. The last two come mirrored in y, so their fold line is the top of their
// half, whose far side ends in a corner pointing aslant.
TEST_F(ResultFile, HalvesLieOnTheFoldsOfATube)
{
    expectSoundLayout(layoutJob("<WIDTH>55</WIDTH><GAP X=\"0.2\" Y=\"0.2\"/><SPREAD>TUBULAR"
                                "</SPREAD>",
                                pieces(2, kTall, 4, {}) + pieces(2, kSlim, 3, kBothFlips, 2) +
                                    pieces(2, "M 0 0 L 30 0 L 30 80 L 0 100 Z", 4,
                                           "<FLIPED>1</FLIPED>", 4)));
}

// On a book fold the pieces that fit only as halves lie with their fold line on the folded
// edge, whichever side it is, margins on every side, and whatever turns and mirrors the piece
// allows: a quarter turn would stand the fold line upright, a mirror in y would put it on the
// open edge. A piece the job mirrors in y is no different. All of them are laid, each as a half.
TEST_F(ResultFile, HalvesLieOnTheFoldedEdgeOfABookFold)
{
    // Too broad to fit across the fabric even turned.
    const QByteArray broad = "M 0 0 L 60 0 L 60 100 L 0 100 Z";
    const QByteArray halvesOnly = pieces(2, kTall, 4, {}) + pieces(2, broad, 4, kMirrors, 2) +
                                  pieces(2, kTall, 4, "<ROTATE>180</ROTATE>", 4) +
                                  pieces(2, kSlim, 3, "<FLIPED>1</FLIPED>", 6);
    for (const char *spread : {"BOOKFOLD_TOP", "BOOKFOLD_BOTTOM"}) {
        SCOPED_TRACE(spread);
        QFile::remove(resultPath);
        expectSoundLayout(layoutJob("<WIDTH>55</WIDTH>" + kMargins + "<SPREAD>" + spread +
                                        "</SPREAD>",
                                    halvesOnly));
        layout_check::ResultJob read;
        std::string error;
        ASSERT_TRUE(readBack(read, error)) << error;
        ASSERT_EQ(read.instances.size(), 8u);
        for (const layout_check::ResultInstance &instance : read.instances) {
            EXPECT_TRUE(instance.placed) << instance.index;
            EXPECT_NE(instance.tubular, 0) << instance.index;
        }
    }
}

// A half keeps no margin on its fold: a piece whose half fits across the fabric only so is laid,
// not refused as too wide.
TEST_F(ResultFile, HalfThatFitsWithoutAMarginOnItsFoldIsLaid)
{
    // The half is 54.75 high: with the gap of 0.2 at both edges the whole of 55 would not hold it.
    const QByteArray piece = stencil(1, polygon(0, "M 0 0 L 60 0 L 60 109.5 L 0 109.5 Z", 4));
    for (const char *spread : {"BOOKFOLD_TOP", "TUBULAR"}) {
        SCOPED_TRACE(spread);
        QFile::remove(resultPath);
        expectSoundLayout(
            layoutJob("<WIDTH>55</WIDTH>" + kMargins + "<SPREAD>" + spread + "</SPREAD>", piece));
        layout_check::ResultJob read;
        std::string error;
        ASSERT_TRUE(readBack(read, error)) << error;
        ASSERT_EQ(read.instances.size(), 1u);
        EXPECT_TRUE(read.instances[0].placed);
        EXPECT_NE(read.instances[0].tubular, 0);
    }
}

// The program hands the engine a margin flag per side; a margin asked for on one side of y alone
// is kept there, and the other side may be touched. The pieces may mirror in y, which turns
// them top for bottom.
TEST_F(ResultFile, MarginOnOneSideOfTheWidthIsKept)
{
    const QByteArray rectangle = "M 0 0 L 20 0 L 20 10 L 0 10 Z";
    for (const char *side : {"TOP", "BOTTOM"}) {
        SCOPED_TRACE(side);
        const QByteArray space = QByteArray("SPACE_") + side;
        expectSoundLayout(layoutJob("<WIDTH>30</WIDTH><GAP X=\"0.2\" Y=\"0.2\"/><" + space +
                                        ">1</" + space + ">",
                                    pieces(9, rectangle, 4, {}) +
                                        pieces(3, kSlant, 4, kBothFlips, 9)));
    }
}

QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString sourceFolder(const char *relative)
{
    return QFileInfo(QStringLiteral(__FILE__)).dir().filePath(QLatin1String(relative));
}

// A job of the repository with a time limit of 2 seconds.
QByteArray shortened(const QByteArray &job)
{
    QString text = QString::fromUtf8(job);
    text.replace(QRegularExpression(QStringLiteral("<TIME_LIMIT>[^<]*</TIME_LIMIT>")),
                 QStringLiteral("<TIME_LIMIT>2</TIME_LIMIT>"));
    return text.toUtf8();
}

class RepositoryJobs : public ResultFile, public ::testing::WithParamInterface<const char *>
{
};

// The distance between two placed outlines, point to edge both ways (the outlines do not cross).
double outlineDistance(const std::vector<layout_check::Point> &a,
                       const std::vector<layout_check::Point> &b)
{
    auto toEdges = [](const layout_check::Point &p, const std::vector<layout_check::Point> &r) {
        double best = HUGE_VAL;
        for (size_t i = 0; i < r.size(); i++) {
            const layout_check::Point &s = r[i], &e = r[(i + 1) % r.size()];
            const double dx = e.x - s.x, dy = e.y - s.y, l = dx * dx + dy * dy;
            const double t =
                l > 0 ? std::clamp(((p.x - s.x) * dx + (p.y - s.y) * dy) / l, 0.0, 1.0) : 0.0;
            best = std::min(best, std::hypot(p.x - s.x - t * dx, p.y - s.y - t * dy));
        }
        return best;
    };
    double best = HUGE_VAL;
    for (const layout_check::Point &p : a)
        best = std::min(best, toEdges(p, b));
    for (const layout_check::Point &p : b)
        best = std::min(best, toEdges(p, a));
    return best;
}

TEST_P(RepositoryJobs, ReadBackWithinTheFabricWithoutOverlaps)
{
    const QByteArray job = fileText(sourceFolder(GetParam()));
    ASSERT_FALSE(job.isEmpty()) << GetParam();
    expectSoundLayout(shortened(job));

    // The pieces keep the gap (0.2 cm) once, not twice: most lie that far from a neighbour.
    layout_check::ResultJob read;
    std::string error;
    ASSERT_TRUE(readBack(read, error)) << error;
    std::vector<std::vector<layout_check::Point>> outlines;
    for (size_t k = 0; k < read.instances.size() && k < read.shapes.size(); k++)
        if (read.instances[k].placed && read.instances[k].tubular == 0)
            outlines.push_back(layout_check::placed_outline(read.shapes[k], read.instances[k]));
    ASSERT_GE(outlines.size(), 2u);
    std::vector<double> nearest;
    for (size_t i = 0; i < outlines.size(); i++) {
        double best = HUGE_VAL;
        for (size_t j = 0; j < outlines.size(); j++)
            if (j != i)
                best = std::min(best, outlineDistance(outlines[i], outlines[j]));
        nearest.push_back(best);
    }
    std::sort(nearest.begin(), nearest.end());
    EXPECT_LE(nearest[nearest.size() / 2], 0.25);
}

INSTANTIATE_TEST_SUITE_P(Files, RepositoryJobs,
                         ::testing::Values("../../testdata/rectangles_60.xml",
                                           "../../testdata/concave_25.xml",
                                           "../../testdata/free_rotation_20.xml",
                                           "../../examples/two_pieces.xml"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return QFileInfo(QLatin1String(info.param))
                                 .baseName()
                                 .toStdString();
                         });

// free_rotation_20.xml with the given FLIPED on its fourth piece.
QByteArray mirroredInTheJob(int fliped)
{
    QByteArray job = shortened(fileText(sourceFolder("../../testdata/free_rotation_20.xml")));
    const QByteArray piece = "<POLYGON ID=\"3\"";
    const int at = job.indexOf("<FLIPED>0</FLIPED>", job.indexOf(piece));
    if (job.indexOf(piece) < 0 || at < 0)
        return QByteArray();
    return job.replace(at, 18, "<FLIPED>" + QByteArray::number(fliped) + "</FLIPED>");
}

TEST_F(ResultFile, PieceMirroredInTheJobIsPlacedAsMirrored)
{
    for (int fliped : {1, 2, 3}) {
        SCOPED_TRACE(fliped);
        const QByteArray job = mirroredInTheJob(fliped);
        ASSERT_FALSE(job.isEmpty());
        QFile::remove(resultPath);
        expectSoundLayout(job);
    }
}

// A piece the job has laid and fixed, in the job's own pose; the engine turns pieces by whole
// tenths of a degree, and lays an angle between two at the nearest.
struct FixedPiece {
    QByteArray contour;
    int vertices;
    double angle;
    int fliped;
    double x, y;
    double laid = angle;
};

struct FixedCase {
    const char *name;
    std::vector<FixedPiece> fixed;
};

void PrintTo(const FixedCase &c, std::ostream *out)
{
    *out << c.name;
}

class FixedPieces : public ResultFile, public ::testing::WithParamInterface<FixedCase>
{
};

// Pieces turned or mirrored by hand and fixed there stay in that pose, written back as the job
// gives it, and the free pieces keep clear of them where the job puts them.
TEST_P(FixedPieces, KeepTheJobsPoseAndTheFreePiecesKeepClear)
{
    const std::vector<FixedPiece> &fixed = GetParam().fixed;
    QByteArray stencils;
    for (size_t k = 0; k < fixed.size(); k++) {
        const FixedPiece &f = fixed[k];
        stencils += stencil(int(k) + 1,
                            polygon(int(k), f.contour, f.vertices,
                                    "<FIXPOSITION>TRUE</FIXPOSITION><PLACED>TRUE</PLACED>"
                                    "<POSITION X=\"" +
                                        QByteArray::number(f.x) + "\" Y=\"" +
                                        QByteArray::number(f.y) + "\"/><ANGLE>" +
                                        QByteArray::number(f.angle) + "</ANGLE><FLIPED>" +
                                        QByteArray::number(f.fliped) + "</FLIPED>"));
    }
    stencils += pieces(30, "M 0 0 L 6 0 L 6 5 L 0 5 Z", 4, "<ROTATE>90</ROTATE>",
                       int(fixed.size()));
    const Ran ran = run(layoutJob("<WIDTH>40</WIDTH><GAP X=\"0.2\" Y=\"0.2\"/>", stencils));
    ASSERT_TRUE(ran.finished);
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.output);

    layout_check::ResultJob read;
    std::string error;
    ASSERT_TRUE(readBack(read, error)) << error;
    ASSERT_EQ(read.instances.size(), fixed.size() + 30);
    for (size_t k = 0; k < fixed.size(); k++) {
        SCOPED_TRACE(k);
        layout_check::ResultInstance &written = read.instances[k];
        EXPECT_TRUE(written.placed);
        EXPECT_NEAR(written.angle, fixed[k].laid, 1e-6);
        EXPECT_EQ(written.flip, fixed[k].fliped);
        EXPECT_EQ(written.tubular, 0);
        EXPECT_NEAR(written.translation.x, 0.0, 1e-6);
        EXPECT_NEAR(written.translation.y, 0.0, 1e-6);
        // The check below puts the piece where the job does, whatever was written.
        written.angle = fixed[k].laid;
        written.flip = fixed[k].fliped;
        written.tubular = 0;
        written.translation = layout_check::Point{0, 0};
    }
    std::string lines;
    for (const std::string &line : layout_check::check_result(read, {}))
        lines += line + "\n";
    EXPECT_EQ(lines, "");
}

const QByteArray kBar = "M 0 0 L 20 0 L 20 8 L 0 8 Z";
const QByteArray kSmallL = "M 0 0 L 12 0 L 12 4 L 4 4 L 4 14 L 0 14 Z";

INSTANTIATE_TEST_SUITE_P(
    Jobs, FixedPieces,
    ::testing::Values(
        FixedCase{"QuarterTurnAndMirrorInX",
                  {{kBar, 4, 90, 0, 8, 0}, {kSmallL, 6, 0, 2, 14, 22}}},
        FixedCase{"HalfTurnEighthTurnAndMirrorInY",
                  {{kBar, 4, 180, 0, 30, 10},
                   {"M 0 0 L 10 0 L 10 10 L 0 10 Z", 4, 45, 0, 10, 20},
                   {kSmallL, 6, 0, 1, 25, 39}}},
        // A long bar, where a twentieth of a degree moves its end by a millimetre.
        FixedCase{"TurnBetweenTwoTenths",
                  {{"M 0 0 L 120 0 L 120 4 L 0 4 Z", 4, -5.55, 0, 2, 20, -5.6}}}),
    [](const ::testing::TestParamInfo<FixedCase> &info) { return std::string(info.param.name); });

// Pieces of vertical sections, identical but for their sections and listed mixed.
struct SectionsCase {
    const char *name;
    std::vector<std::pair<double, double>> zones; // across the fabric, in rank order
    std::vector<std::pair<QByteArray, int>> pieces; // outline and section, counted from 1
};

void PrintTo(const SectionsCase &c, std::ostream *out)
{
    *out << c.name;
}

class IdenticalPiecesInSections : public ResultFile,
                                  public ::testing::WithParamInterface<SectionsCase>
{
};

TEST_P(IdenticalPiecesInSections, EachLiesInAZoneOfItsOwnSection)
{
    const SectionsCase &c = GetParam();
    QByteArray sections = "<SECTIONS INTERLOCK=\"0\" VERTICAL=\"TRUE\">";
    for (size_t z = 0; z < c.zones.size(); z++)
        sections += "<SECTION><RANG>" + QByteArray::number(int(z) + 1) +
                    "</RANG><ZONE FROM=\"" + QByteArray::number(c.zones[z].first) +
                    "\" TO=\"" + QByteArray::number(c.zones[z].second) + "\"/></SECTION>";
    sections += "</SECTIONS>";
    QByteArray stencils;
    for (size_t k = 0; k < c.pieces.size(); k++) {
        const QByteArray &outline = c.pieces[k].first;
        stencils += stencil(int(k) + 1,
                            polygon(int(k), outline, int(outline.count('L')) + 1,
                                    "<SECTION_ID>" + QByteArray::number(c.pieces[k].second) +
                                        "</SECTION_ID>"));
    }
    expectSoundLayout(layoutJob("<WIDTH>100</WIDTH><GAP X=\"0.2\" Y=\"0.2\"/>", stencils, 2,
                                sections));

    layout_check::ResultJob read;
    std::string error;
    ASSERT_TRUE(readBack(read, error)) << error;
    ASSERT_EQ(read.instances.size(), c.pieces.size());
    const double t = layout_check::ResultCheckOptions().tolerance;
    for (size_t k = 0; k < c.pieces.size(); k++) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(read.instances[k].placed);
        double low = HUGE_VAL, high = -HUGE_VAL;
        for (const layout_check::Point &p :
             layout_check::placed_outline(read.shapes[k], read.instances[k])) {
            low = std::min(low, p.y);
            high = std::max(high, p.y);
        }
        const std::pair<double, double> zone = c.zones[size_t(c.pieces[k].second - 1)];
        EXPECT_GE(low, zone.first - t);
        EXPECT_LE(high, zone.second + t);
    }
}

// Four pieces of three sections, each listed in every section before the next piece.
std::vector<std::pair<QByteArray, int>> pieceByPiece()
{
    std::vector<std::pair<QByteArray, int>> out;
    for (const QByteArray &outline :
         {kSmallL, QByteArray("M 0 0 L 12 0 L 15 5 L 2 7 Z"), QByteArray("M 0 0 L 10 0 L 5 9 Z"),
          QByteArray("M 0 0 L 14 0 L 11 6 L 2 6 Z")})
        for (int section : {1, 2, 3})
            out.emplace_back(outline, section);
    return out;
}

const QByteArray kTen = "M 0 0 L 10 0 L 10 6 L 0 6 Z";

INSTANTIATE_TEST_SUITE_P(
    Jobs, IdenticalPiecesInSections,
    ::testing::Values(SectionsCase{"TwoSectionsInterleaved",
                                   {{0, 40}, {40, 100}},
                                   {{kTen, 2}, {kTen, 1}, {kTen, 2}, {kTen, 1}}},
                      SectionsCase{"ThreeSectionsPieceByPiece",
                                   {{0, 30}, {30, 60}, {60, 100}},
                                   pieceByPiece()}),
    [](const ::testing::TestParamInfo<SectionsCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(ResultFile, MirrorOutOfRangeIsRefused)
{
    for (int fliped : {10, 4, -1}) {
        SCOPED_TRACE(fliped);
        const QByteArray job = mirroredInTheJob(fliped);
        ASSERT_FALSE(job.isEmpty());
        const Ran ran = run(job);
        ASSERT_TRUE(ran.finished);
        EXPECT_NE(ran.status, 0);
        EXPECT_TRUE(ran.output.contains(QStringLiteral("Piece 3 has FLIPED %1").arg(fliped)))
            << qPrintable(ran.output);
        EXPECT_FALSE(QFile::exists(resultPath));
        EXPECT_EQ(fileText(jobPath), job);
    }
}

// Matched pieces: jobs of a dozen irregular pieces tied to the fabric's stripes or checks and to
// each other. The match points are put where the result file lays their pieces.
struct MatchSpec {
    int type;
    int one, another; // piece ids; another -1 matches the piece to the fabric
    layout_check::Point first, second, offset;
};

struct MatchedCase {
    const char *name;
    double repeatX, repeatY, repeatOffsetX, repeatOffsetY;
    double gap;
    layout_check::Point origin; // where every outline's box starts
    QList<int> rotations;       // ROTATE of piece i, taken in turn
    std::vector<MatchSpec> matchings;
    const char *spread; // null for a flat fabric
    double width;
    bool flipable = false;                       // every piece may be mirrored on both axes
    std::vector<layout_check::Point> outline = {}; // of every piece; kHexagon when empty
};

void PrintTo(const MatchedCase &c, std::ostream *out)
{
    *out << c.name;
}

// An irregular hexagon: its box runs from the origin to (10, 8).
const std::vector<layout_check::Point> kHexagon = {{1, 0}, {9, 0}, {10, 5}, {6, 8}, {2, 7}, {0, 3}};

QByteArray centimetreText(double v)
{
    return QByteArray::number(v, 'g', 12);
}

// The job as its first layout alone, or with a short timed search whose later steps (re-laid
// tails, compactions) must keep the matchings too.
QByteArray matchedJob(const MatchedCase &c, int pieceCount, bool timed)
{
    const std::vector<layout_check::Point> &outline = c.outline.empty() ? kHexagon : c.outline;
    QByteArray contour;
    for (size_t k = 0; k < outline.size(); k++)
        contour += (k == 0 ? "M " : " L ") + centimetreText(outline[k].x + c.origin.x) + " " +
                   centimetreText(outline[k].y + c.origin.y);
    contour += " Z";
    QByteArray stencils;
    for (int i = 0; i < pieceCount; i++) {
        const int rotate = c.rotations[i % c.rotations.size()];
        const QByteArray more = "<ROTATE>" + QByteArray::number(rotate) + "</ROTATE>" +
                                (c.spread != nullptr ? "<FOLDABLE>TRUE</FOLDABLE>" : "") +
                                (c.flipable ? "<FLIPABLE X=\"TRUE\" Y=\"TRUE\"/>" : "");
        stencils += stencil(i + 1, polygon(i, contour, (int)outline.size(), more));
    }
    QByteArray matchings = "<MATCHINGS>";
    const auto point = [&c](const char *tag, layout_check::Point p, bool moved) {
        return "<" + QByteArray(tag) + " X=\"" + centimetreText(p.x + (moved ? c.origin.x : 0)) +
               "\" Y=\"" + centimetreText(p.y + (moved ? c.origin.y : 0)) + "\"/>";
    };
    for (const MatchSpec &m : c.matchings)
        matchings += "<MATCHING><TYPE>" + QByteArray::number(m.type) +
                     "</TYPE><REFERENCE_STENCIL_ONE_ID>" + QByteArray::number(m.one) +
                     "</REFERENCE_STENCIL_ONE_ID><REFERENCE_STENCIL_ANOTHER_ID>" +
                     QByteArray::number(m.another) + "</REFERENCE_STENCIL_ANOTHER_ID>" +
                     point("MATCH_POINT_ONE", m.first, true) +
                     point("MATCH_POINT_ANOTHER", m.second, true) +
                     point("MATCH_OFFSET", m.offset, false) + "</MATCHING>";
    matchings += "</MATCHINGS>";
    const QByteArray fabric =
        "<WIDTH>" + centimetreText(c.width) + "</WIDTH><GAP X=\"" + centimetreText(c.gap) +
        "\" Y=\"" + centimetreText(c.gap) + "\"/><REPETITION X=\"" + centimetreText(c.repeatX) +
        "\" Y=\"" + centimetreText(c.repeatY) + "\"/><REP_OFFSET X=\"" +
        centimetreText(c.repeatOffsetX) + "\" Y=\"" + centimetreText(c.repeatOffsetY) + "\"/>" +
        (c.spread != nullptr ? "<SPREAD>" + QByteArray(c.spread) + "</SPREAD>" : QByteArray());
    QByteArray job = layoutJob(fabric, stencils, timed ? 2 : 1, matchings);
    // Without the timed search the run ends with its first layout: any efficiency reaches the
    // target.
    return timed ? job
                 : job.replace("<TIME_LIMIT>", "<MAX_EFFICIENCY>1</MAX_EFFICIENCY><TIME_LIMIT>");
}

// How far v lies from the nearest of the lines at `at` plus whole repeats.
double offPattern(double v, double at, double repeat)
{
    const double r = std::fmod(v - at, repeat);
    const double d = r < 0 ? r + repeat : r;
    return std::min(d, repeat - d);
}

// Whether an axis of a matching holds its pieces on the fabric's lines (0) or only on one
// another's phase (1), by the matching's code in the engine.
int axisMode(int code, bool yAxis, double offset)
{
    switch (code) {
    case 0:
        return yAxis ? 1 : 0;
    case 1:
        return yAxis ? 0 : 1;
    case 3:
    case 4:
    case 10:
        return 1;
    case 5:
        return offset == 0 ? 1 : 0;
    case 6:
        return yAxis && offset == 0 ? 1 : 0;
    case 7:
        return !yAxis && offset == 0 ? 1 : 0;
    default:
        return 0;
    }
}

int engineCode(const MatchSpec &m)
{
    if (m.another == -1)
        return m.type == 0 ? 12 : 11;
    return m.type == 0 ? 2 : (m.type == 11 ? 10 : m.type - 1);
}

class MatchedLayouts : public ResultFile, public ::testing::WithParamInterface<MatchedCase>
{
protected:
    void expectMatchPointsOnThePattern(const MatchedCase &c, bool timed);
};

// Every match point lies its matching's shift (offset, and half a repeat for codes 8 and 9),
// measured on its piece, from a line where its axis follows the fabric. Where the pair only
// follows each other, the pieces are read as they are sewn, each in its own frame (the job's
// outline: the written turn and flip undone): the lines cross both along one of their axes, with
// the match points at one distance from them, so a partner laid half a turn or mirrored holds the
// phase mirrored on the fabric; such pieces lie at one angle, a half turn aside. The layout
// itself stays sound.
void MatchedLayouts::expectMatchPointsOnThePattern(const MatchedCase &c, bool timed)
{
    int pieceCount = 0;
    for (const MatchSpec &m : c.matchings)
        pieceCount = std::max({pieceCount, m.one + 1, m.another + 1});
    const QByteArray job = matchedJob(c, pieceCount, timed);
    QFile::remove(resultPath);
    const Ran ran = run(job);
    ASSERT_TRUE(ran.finished);
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.output);
    EXPECT_EQ(findings(), "");
    layout_check::ResultJob read;
    std::string error;
    ASSERT_TRUE(readBack(read, error)) << error;
    ASSERT_EQ(read.instances.size(), static_cast<size_t>(pieceCount));
    // The pose of a piece as written; a piece not placed fails and reads as laid unturned.
    const auto pose = [&](int id) {
        for (size_t k = 0; k < read.shapes.size(); k++)
            if (read.shapes[k].id == id && read.instances[k].placed)
                return layout_check::placed_pose(read.shapes[k], read.instances[k]);
        ADD_FAILURE() << "piece " << id << " not placed";
        return layout_check::Pose();
    };
    const auto inJob = [&c](layout_check::Point p) {
        return layout_check::Point{p.x + c.origin.x, p.y + c.origin.y};
    };
    if (c.spread != nullptr) {
        EXPECT_NE(read.instances[0].tubular, 0) << "the folded piece is laid as its half";
    }
    const double tolerance = 0.01;
    for (const MatchSpec &m : c.matchings) {
        const int code = engineCode(m);
        // The shift is measured on the piece: it turns and mirrors with it, as the stripes do
        // with the seams the pieces are sewn along.
        const layout_check::Point shift = {m.offset.x + (code == 9 ? c.repeatX / 2 : 0),
                                           m.offset.y + (code == 8 ? c.repeatY / 2 : 0)};
        const layout_check::Point one = inJob({m.first.x - shift.x, m.first.y - shift.y});
        const layout_check::Point another = inJob({m.second.x - shift.x, m.second.y - shift.y});
        const layout_check::Pose onePose = pose(m.one);
        const layout_check::Pose anotherPose = m.another >= 0 ? pose(m.another) : onePose;
        bool tied = false; // the pieces follow each other on some axis
        for (const bool yAxis : {false, true}) {
            const double repeat = yAxis ? c.repeatY : c.repeatX;
            if (repeat <= 0)
                continue;
            const double line = yAxis ? c.repeatOffsetY : c.repeatOffsetX;
            const layout_check::OwnPhase a =
                layout_check::own_frame_phase(onePose, one, yAxis, line, repeat);
            const layout_check::OwnPhase b =
                layout_check::own_frame_phase(anotherPose, another, yAxis, line, repeat);
            SCOPED_TRACE(testing::Message() << "TYPE " << m.type << " pieces " << m.one << " at "
                                            << onePose.angle << (onePose.flip_a ? " a" : "")
                                            << (onePose.flip_b ? " b" : "") << ", " << m.another
                                            << " at " << anotherPose.angle
                                            << (anotherPose.flip_a ? " a" : "")
                                            << (anotherPose.flip_b ? " b" : "")
                                            << (yAxis ? ", lines along x" : ", lines along y"));
            if (axisMode(code, yAxis, yAxis ? m.offset.y : m.offset.x) == 0) {
                const auto across = [yAxis](const layout_check::Pose &pose, layout_check::Point p) {
                    const layout_check::Point at = layout_check::apply_pose(pose, p);
                    return yAxis ? at.y : at.x;
                };
                EXPECT_LT(offPattern(across(onePose, one), line, repeat), tolerance) << a.phase;
                if (m.another >= 0) {
                    EXPECT_LT(offPattern(across(anotherPose, another), line, repeat), tolerance)
                        << b.phase;
                }
            } else if (m.another >= 0) {
                tied = true;
                EXPECT_EQ(a.axis, b.axis);
                EXPECT_LT(offPattern(a.phase, b.phase, repeat), tolerance)
                    << a.phase << " against " << b.phase;
            }
        }
        if (tied) {
            EXPECT_LT(offPattern(onePose.angle, anotherPose.angle, 180), tolerance)
                << "pieces " << m.one << " at " << onePose.angle << ", " << m.another << " at "
                << anotherPose.angle;
        }
    }
}

// Pairs and chains of TYPE 11, 1, 2, 4 and 5 between hexagons.
const std::vector<MatchSpec> kTiesOfEveryKind = {
    {11, 0, 1, {9, 4}, {1, 3}, {0, 0}}, {11, 1, 2, {9.5, 2}, {1.5, 6}, {0, 0}},
    {1, 3, 4, {9, 4}, {1, 3}, {0, 0}},  {2, 5, 6, {5, 7}, {5, 1}, {0, 0}},
    {4, 7, 8, {9, 4}, {1, 4}, {0, 0}},  {4, 8, 9, {3, 6}, {8, 2}, {0, 0}},
    {5, 10, 11, {5, 7}, {4, 1}, {0, 0}}};
const std::vector<layout_check::Point> kPentagon = {{0, 0}, {30, 0}, {30, 12}, {15, 15}, {0, 12}};

TEST_P(MatchedLayouts, MatchPointsKeepToThePattern)
{
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "after a timed search" : "first layout");
        expectMatchPointsOnThePattern(GetParam(), timed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, MatchedLayouts,
    ::testing::Values(MatchedCase{"StripesAlongXAtTheOrigin",
                                  4,
                                  0,
                                  0.7,
                                  0,
                                  0.2,
                                  {0, 0},
                                  {0, 180, 90},
                                  {{0, 0, 1, {3, 2}, {7, 3}, {0.5, 0}},
                                   {1, 2, 3, {5, 6}, {2.5, 4}, {0, 0}},
                                   {2, 4, 5, {8.5, 4}, {3, 2}, {0, 0}},
                                   {4, 6, 7, {2.5, 3}, {7.5, 5}, {0, 0}},
                                   {11, 8, 9, {4, 4}, {6, 2}, {0, 0}},
                                   {11, 9, 10, {3, 5}, {8, 3}, {0, 0}},
                                   {0, 11, -1, {6, 6}, {0, 0}, {0, 0}},
                                   {3, 12, -1, {2, 2}, {0, 0}, {1.1, 0}}},
                                  nullptr,
                                  60},
                      MatchedCase{"StripesAlongYAwayFromTheOrigin",
                                  0,
                                  4,
                                  0,
                                  0.3,
                                  0.5,
                                  {31.3, 17.7},
                                  {90, 180, 0},
                                  {{3, 0, 1, {3, 2}, {7, 3}, {0, 0}},
                                   {5, 2, 3, {5, 6}, {2.5, 4}, {0, 0}},
                                   {9, 4, 5, {8.5, 4}, {3, 2}, {0, 0.4}},
                                   {10, 6, 7, {2.5, 3}, {7.5, 5}, {0, 0.6}},
                                   {1, 8, 9, {4, 4}, {6, 2}, {0, 0}},
                                   {2, 10, 11, {3, 5}, {8, 3}, {0, 0}},
                                   {3, 12, -1, {6, 6}, {0, 0}, {0, 0}}},
                                  nullptr,
                                  60},
                      MatchedCase{"PlaidAtNegativeCoordinates",
                                  6,
                                  5,
                                  0,
                                  0,
                                  0,
                                  {-7.5, -12.25},
                                  {180, 0, 90},
                                  {{0, 0, 1, {3, 2}, {7, 3}, {0.3, -0.4}},
                                   {6, 2, 3, {5, 6}, {2.5, 4}, {0.8, 0}},
                                   {4, 4, 5, {8.5, 4}, {3, 2}, {0, 0}},
                                   {11, 6, 7, {2.5, 3}, {7.5, 5}, {0, 0}},
                                   {9, 8, 9, {4, 4}, {6, 2}, {0, 0}},
                                   {10, 10, 11, {3, 5}, {8, 3}, {0, 0}},
                                   {0, 12, -1, {6, 6}, {0, 0}, {0, 0}}},
                                  nullptr,
                                  62},
                      // Too tall for the fabric whole: laid as its half on the fold.
                      MatchedCase{"FoldedPieceOnStripesAlongX",
                                  4,
                                  0,
                                  0.9,
                                  0,
                                  0.2,
                                  {2.5, -1.5},
                                  {180},
                                  {{3, 0, -1, {3.5, 6}, {0, 0}, {0, 0}}},
                                  "BOOKFOLD_BOTTOM",
                                  6},
                      // Partners that may lie half a turn apart or mirrored: pairs and chains
                      // of every kind of tie on checks of unequal repeats off the origin.
                      MatchedCase{"HalfTurnsOnAnUnevenPlaid",
                                  7.3,
                                  5.1,
                                  1.3,
                                  2.2,
                                  0.1,
                                  {0, 0},
                                  {180},
                                  kTiesOfEveryKind,
                                  nullptr,
                                  60},
                      MatchedCase{"MirrorsOnAnUnevenPlaid",
                                  7.3,
                                  5.1,
                                  1.3,
                                  2.2,
                                  0.1,
                                  {0, 0},
                                  {0},
                                  kTiesOfEveryKind,
                                  nullptr,
                                  60,
                                  true},
                      MatchedCase{"QuarterTurnsOnStripesAlongY",
                                  0,
                                  4.6,
                                  0,
                                  1.7,
                                  0.1,
                                  {0, 0},
                                  {90},
                                  kTiesOfEveryKind,
                                  nullptr,
                                  60},
                      // A seam joining one piece's right edge to the other's left edge.
                      MatchedCase{"SeamOfTwoPiecesOneMayTurn",
                                  7.3,
                                  5.1,
                                  1.3,
                                  2.2,
                                  0.1,
                                  {0, 0},
                                  {0, 180},
                                  {{11, 0, 1, {30, 6}, {0, 6}, {0, 0}}},
                                  nullptr,
                                  60,
                                  false,
                                  kPentagon},
                      MatchedCase{"SeamOfTwoPiecesLaidAlike",
                                  7.3,
                                  5.1,
                                  1.3,
                                  2.2,
                                  0.1,
                                  {0, 0},
                                  {0},
                                  {{11, 0, 1, {30, 6}, {0, 6}, {0, 0}}},
                                  nullptr,
                                  60,
                                  false,
                                  kPentagon}));

} // namespace
