// The program's result files read back as the CAD reads them: LumTivora runs a job with the
// real engine for a second or two, and the result check (tools/layout_check) puts every placed
// piece where its INSTANCE says and tests it against the fabric and the other pieces.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointF>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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

    // Runs the program on the job text, waiting for it at most patienceMs.
    Ran run(const QByteArray &job, int patienceMs = kPatienceMs)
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
        ran.finished = process.waitForFinished(patienceMs);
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
    void expectSoundLayout(const QByteArray &job, bool foldLines = true,
                           int patienceMs = kPatienceMs)
    {
        const Ran ran = run(job, patienceMs);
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
// tenths of a degree, and lays an angle between two at the nearest, written in the job's own
// count of turns.
struct FixedPiece {
    QByteArray contour;
    int vertices;
    double angle;
    int fliped;
    // POSITION; with an edge, where the job's pose puts the piece's box: its least x, and its
    // least y (edge -1) or its greatest (edge 1).
    double x, y;
    double laid = angle;
    int edge = 0;
};

struct FixedCase {
    const char *name;
    std::vector<FixedPiece> fixed;
    double width = 40;
    // Further fabric elements, free pieces laid with the 30 small ones (their ids follow the
    // fixed pieces'), and further root elements.
    QByteArray fabric = {};
    QByteArray free = {};
    QByteArray more = {};
    int seconds = 2;
};

void PrintTo(const FixedCase &c, std::ostream *out)
{
    *out << c.name;
}

class FixedPieces : public ResultFile, public ::testing::WithParamInterface<FixedCase>
{
};

// The points of an outline written "M x y L x y ... Z".
std::vector<layout_check::Point> contourPoints(const QByteArray &contour)
{
    std::vector<double> numbers;
    for (const QByteArray &part : contour.split(' '))
        if (!part.isEmpty() && part != "M" && part != "L" && part != "Z")
            numbers.push_back(part.toDouble());
    std::vector<layout_check::Point> points;
    for (size_t k = 0; k + 1 < numbers.size(); k += 2)
        points.push_back({numbers[k], numbers[k + 1]});
    return points;
}

// The job's own pose of a fixed piece: its mirror, its turn and no translation.
layout_check::ResultInstance jobsPose(int index, const FixedPiece &f)
{
    layout_check::ResultInstance pose;
    pose.index = index;
    pose.placed = true;
    pose.angle = f.angle;
    pose.flip = f.fliped;
    return pose;
}

// The POSITION that puts the piece where its table row says.
layout_check::Point positionOf(const FixedPiece &f)
{
    if (f.edge == 0)
        return {f.x, f.y};
    layout_check::JobShape shape;
    shape.contour = contourPoints(f.contour);
    double minX = HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
    for (const layout_check::Point &p : layout_check::placed_outline(shape, jobsPose(0, f))) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {f.x - minX, f.y - (f.edge < 0 ? minY : maxY)};
}

// Pieces turned or mirrored by hand and fixed there stay in that pose, up to the engine's
// rounding of the turn, which moves no point further than half the piece's diagonal turned by
// the rounding; whole tenths are written back exactly as the job gives them. The free pieces
// keep clear of the pose written, and lie over no fixed piece where the job puts it.
TEST_P(FixedPieces, KeepTheJobsPoseAndTheFreePiecesKeepClear)
{
    const FixedCase &c = GetParam();
    const std::vector<FixedPiece> &fixed = c.fixed;
    QByteArray stencils;
    for (size_t k = 0; k < fixed.size(); k++) {
        const FixedPiece &f = fixed[k];
        const layout_check::Point at = positionOf(f);
        stencils += stencil(int(k) + 1,
                            polygon(int(k), f.contour, f.vertices,
                                    "<FIXPOSITION>TRUE</FIXPOSITION><PLACED>TRUE</PLACED>"
                                    "<POSITION X=\"" +
                                        QByteArray::number(at.x, 'g', 17) + "\" Y=\"" +
                                        QByteArray::number(at.y, 'g', 17) + "\"/><ANGLE>" +
                                        QByteArray::number(f.angle) + "</ANGLE><FLIPED>" +
                                        QByteArray::number(f.fliped) + "</FLIPED>"));
    }
    const int partners = int(c.free.count("<STENCIL"));
    const int freeCount = partners + 30;
    stencils += c.free + pieces(30, "M 0 0 L 6 0 L 6 5 L 0 5 Z", 4, "<ROTATE>90</ROTATE>",
                                int(fixed.size()) + partners);
    const Ran ran = run(layoutJob("<WIDTH>" + QByteArray::number(c.width) +
                                      "</WIDTH><GAP X=\"0.2\" Y=\"0.2\"/>" + c.fabric,
                                  stencils, c.seconds, c.more));
    ASSERT_TRUE(ran.finished);
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.output);
    EXPECT_EQ(findings(), "");

    layout_check::ResultJob read;
    std::string error;
    ASSERT_TRUE(readBack(read, error)) << error;
    ASSERT_EQ(read.instances.size(), fixed.size() + size_t(freeCount));
    for (size_t k = 0; k < fixed.size(); k++) {
        SCOPED_TRACE(k);
        const FixedPiece &f = fixed[k];
        layout_check::ResultInstance &written = read.instances[k];
        EXPECT_TRUE(written.placed);
        EXPECT_NEAR(written.angle, f.laid, 1e-9);
        EXPECT_EQ(written.flip, f.fliped);
        EXPECT_EQ(written.tubular, 0);
        if (f.laid == f.angle) {
            EXPECT_EQ(written.translation.x, 0.0);
            EXPECT_EQ(written.translation.y, 0.0);
        }
        const layout_check::ResultInstance asked = jobsPose(written.index, f);
        const std::vector<layout_check::Point> there =
            layout_check::placed_outline(read.shapes[k], written);
        const std::vector<layout_check::Point> wanted =
            layout_check::placed_outline(read.shapes[k], asked);
        double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
        for (const layout_check::Point &p : read.shapes[k].contour) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        const double reach = std::hypot(maxX - minX, maxY - minY) / 2 *
                                 std::fabs(f.angle - f.laid) * M_PI / 180.0 +
                             1e-4;
        ASSERT_EQ(there.size(), wanted.size());
        for (size_t v = 0; v < there.size(); v++)
            EXPECT_LE(std::hypot(there[v].x - wanted[v].x, there[v].y - wanted[v].y), reach)
                << "point " << v;
        written = asked;
    }
    // Put where the job puts them, the fixed pieces may come a little closer to the free ones
    // than the gap, by their rounding, but no free piece lies over one.
    for (const std::string &line : layout_check::check_result(read, {}))
        EXPECT_EQ(line.find("overlap of"), std::string::npos) << line;
}

const QByteArray kBar = "M 0 0 L 20 0 L 20 8 L 0 8 Z";
const QByteArray kSmallL = "M 0 0 L 12 0 L 12 4 L 4 4 L 4 14 L 0 14 Z";
// A 60 x 8 bar drawn far from its outline's origin.
const QByteArray kFarBar = "M 300 0 L 360 0 L 360 8 L 300 8 Z";
const QByteArray kLargerL = "M 0 0 L 14 0 L 14 4 L 4 4 L 4 10 L 0 10 Z";

// A fixed L, the second piece of a matching of the given TYPE with a free L, mirrored by the
// job where the free pieces would lie, its own flips not allowed.
FixedCase mirroredPartner(const char *name, int type, int fliped)
{
    const QByteArray matching =
        "<MATCHINGS><MATCHING><TYPE>" + QByteArray::number(type) +
        "</TYPE><REFERENCE_STENCIL_ONE_ID>1</REFERENCE_STENCIL_ONE_ID>"
        "<REFERENCE_STENCIL_ANOTHER_ID>0</REFERENCE_STENCIL_ANOTHER_ID>"
        "<MATCH_POINT_ONE X=\"2\" Y=\"2\"/><MATCH_POINT_ANOTHER X=\"2\" Y=\"2\"/>"
        "<MATCH_OFFSET X=\"0\" Y=\"0\"/></MATCHING></MATCHINGS>";
    return FixedCase{name,
                     {{kLargerL, 6, 0, fliped, 0, 10, 0, -1}},
                     40,
                     "<REPETITION X=\"5\" Y=\"0\"/>",
                     stencil(2, polygon(1, kLargerL, 6, "<FLIPABLE X=\"FALSE\" Y=\"FALSE\"/>")),
                     matching,
                     1};
}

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
                  {{"M 0 0 L 120 0 L 120 4 L 0 4 Z", 4, -5.55, 0, 2, 20, -5.6}}},
        // Bars a tenth of a centimetre inside the fabric's edges, turned between two tenths
        // about an origin 300 cm away, and turned by whole turns and more.
        FixedCase{"FarFromTheirOriginNearTheEdges",
                  {{kFarBar, 4, 0.05, 0, 2, 59.9, 0.1, 1},
                   {kFarBar, 4, 359.96, 0, 2, 0.1, 360, -1},
                   {kFarBar, 4, 33.33, 0, 70, 59.9, 33.3, 1},
                   {kFarBar, 4, -127.77, 0, 140, 0.1, -127.8, -1},
                   {kFarBar, 4, 720.3, 1, 70, 0.1, 720.3, -1},
                   {kFarBar, 4, 720.25, 1, 200, 59.9, 720.3, 1}},
                  60},
        // The matching mirrors the partner in x, in y, or in both.
        mirroredPartner("MirroredPartnerOfTypeFour", 4, 2),
        mirroredPartner("MirroredPartnerOfTypeFive", 5, 1),
        mirroredPartner("MirroredPartnerOfTypeSix", 6, 3)),
    [](const ::testing::TestParamInfo<FixedCase> &info) { return std::string(info.param.name); });

// Fixed pieces the job lays over one another or off the fabric are each named once, by the
// job's id, and the run goes on; pieces that only touch, and pieces on the fabric, are not.
TEST_F(ResultFile, FixedPiecesOverOneAnotherOrOffTheFabricAreNamed)
{
    const auto square = [](int id, double x, double y, double angle) {
        return stencil(id + 1, polygon(id, "M 0 0 L 10 0 L 10 10 L 0 10 Z", 4,
                                       "<FIXPOSITION>TRUE</FIXPOSITION><POSITION X=\"" +
                                           QByteArray::number(x) + "\" Y=\"" +
                                           QByteArray::number(y) + "\"/><ANGLE>" +
                                           QByteArray::number(angle) + "</ANGLE>"));
    };
    const QByteArray stencils = square(10, 0, 0, 0) + square(11, 5, 5, 0) +
                                square(12, 20, 35, 0) + square(13, 40, 60, 0) +
                                square(14, 60, 0, 0) + square(15, 70, 0, 0) +
                                // Turned, it reaches back over piece 15.
                                square(16, 85, 0, 45) +
                                pieces(6, "M 0 0 L 10 0 L 10 6 L 0 6 Z", 4, {});
    QByteArray job = layoutJob("<WIDTH>40</WIDTH><GAP X=\"0.2\" Y=\"0.2\"/>", stencils, 1);
    const Ran ran =
        run(job.replace("<TIME_LIMIT>", "<MAX_EFFICIENCY>1</MAX_EFFICIENCY><TIME_LIMIT>"));
    ASSERT_TRUE(ran.finished);
    EXPECT_EQ(ran.status, 0) << qPrintable(ran.output);
    EXPECT_TRUE(QFile::exists(resultPath));
    for (const char *line : {"Fixed piece 10 overlaps fixed piece(s) 11.",
                             "Fixed piece 11 overlaps fixed piece(s) 10.",
                             "Fixed piece 12 lies partly outside the fabric.",
                             "Fixed piece 13 lies wholly outside the fabric.",
                             "Fixed piece 15 overlaps fixed piece(s) 16.",
                             "Fixed piece 16 overlaps fixed piece(s) 15."})
        EXPECT_EQ(ran.output.count(QLatin1String(line)), 1) << line << "\n" << qPrintable(ran.output);
    EXPECT_EQ(ran.output.count(QLatin1String("Fixed piece")), 6) << qPrintable(ran.output);
}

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
        // A zone written backwards is the band between its two values all the same.
        const std::pair<double, double> zone = c.zones[size_t(c.pieces[k].second - 1)];
        EXPECT_GE(low, std::min(zone.first, zone.second) - t);
        EXPECT_LE(high, std::max(zone.first, zone.second) + t);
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

// Copies of one outline in sections 1 and 2 by turns.
std::vector<std::pair<QByteArray, int>> alternating(int count, const QByteArray &outline)
{
    std::vector<std::pair<QByteArray, int>> out;
    for (int i = 0; i < count; i++)
        out.emplace_back(outline, 1 + i % 2);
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
                                   pieceByPiece()},
                      SectionsCase{"ZoneWrittenBackwards",
                                   {{0, 25}, {40, 30}},
                                   alternating(12, "M 0 0 L 6 0 L 6 4 L 0 4 Z")}),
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

// The outlines of a matched job's pieces, piece i the outline i modulo their number; none: the
// case's own outline, or hexagons.
using Outlines = std::vector<std::vector<layout_check::Point>>;

// The job as its first layout alone, or with a short timed search whose later steps (re-laid
// tails, compactions) must keep the matchings too.
QByteArray matchedJob(const MatchedCase &c, int pieceCount, bool timed, const Outlines &outlines)
{
    QByteArray stencils;
    for (int i = 0; i < pieceCount; i++) {
        const std::vector<layout_check::Point> &outline =
            !outlines.empty() ? outlines[size_t(i) % outlines.size()]
                              : (c.outline.empty() ? kHexagon : c.outline);
        QByteArray contour;
        for (size_t k = 0; k < outline.size(); k++)
            contour += (k == 0 ? "M " : " L ") + centimetreText(outline[k].x + c.origin.x) + " " +
                       centimetreText(outline[k].y + c.origin.y);
        contour += " Z";
        const int rotate = c.rotations[i % c.rotations.size()];
        const QByteArray more = "<ROTATE>" + QByteArray::number(rotate) + "</ROTATE>" +
                                (c.spread != nullptr ? "<FOLDABLE>TRUE</FOLDABLE>" : "") +
                                (c.flipable ? "<FLIPABLE X=\"TRUE\" Y=\"TRUE\"/>" : "");
        stencils += stencil(i + 1, polygon(i, contour, int(outline.size()), more));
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

class MatchedLayoutCheck : public ResultFile
{
protected:
    void expectMatchPointsOnThePattern(const MatchedCase &c, bool timed,
                                       const Outlines &outlines = {});
};

class MatchedLayouts : public MatchedLayoutCheck, public ::testing::WithParamInterface<MatchedCase>
{
};

// Every match point lies its matching's shift (offset, and half a repeat for codes 8 and 9),
// measured on its piece, from a line where its axis follows the fabric. Where the pair only
// follows each other, the pieces are read as they are sewn, each in its own frame (the job's
// outline: the written turn and flip undone): the lines cross both along one of their axes, with
// the match points at one distance from them, so a partner laid half a turn or mirrored holds the
// phase mirrored on the fabric; such pieces lie at one angle, a half turn aside. The layout
// itself stays sound.
void MatchedLayoutCheck::expectMatchPointsOnThePattern(const MatchedCase &c, bool timed,
                                                       const Outlines &outlines)
{
    int pieceCount = 0;
    for (const MatchSpec &m : c.matchings)
        pieceCount = std::max({pieceCount, m.one + 1, m.another + 1});
    const QByteArray job = matchedJob(c, pieceCount, timed, outlines);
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
        // A mirror code mirrors the second piece's shift on its axis: that match point lies on
        // the other side of the line.
        const bool mirrorX = code == 3 || code == 5 || code == 7;
        const bool mirrorY = code == 4 || code == 5 || code == 6;
        const layout_check::Point one = inJob({m.first.x - shift.x, m.first.y - shift.y});
        const layout_check::Point another = inJob({m.second.x + (mirrorX ? shift.x : -shift.x),
                                                   m.second.y + (mirrorY ? shift.y : -shift.y)});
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
                      // A mirror code mirrors the second piece's shift: TYPE 8's second point
                      // lies 1.2 cm left of a line where the first lies 1.2 cm right of one.
                      MatchedCase{"MirrorCodesWithOffsets",
                                  4,
                                  5,
                                  0.6,
                                  1.1,
                                  0.2,
                                  {0, 0},
                                  {0},
                                  {{8, 0, 1, {3, 2}, {7, 3}, {1.2, 0}},
                                   {7, 2, 3, {5, 6}, {2.5, 4}, {0, 0.9}},
                                   {6, 4, 5, {8.5, 4}, {3, 2}, {0.8, 0.5}}},
                                  nullptr,
                                  60},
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

// Rectangles matched to the fabric's pattern beside pairs of trapezoids matched to each other:
// the pieces and the gap are narrower than the repeat along the marker, so a piece that finds no
// room across the fabric must be laid a whole repeat further on.
struct PatternColumnCase {
    const char *name;
    double repeatX, repeatY, width;
    int rectangles;
};

void PrintTo(const PatternColumnCase &c, std::ostream *out)
{
    *out << c.name;
}

class PlaidMatchedPieces : public MatchedLayoutCheck,
                           public ::testing::WithParamInterface<PatternColumnCase>
{
};

TEST_P(PlaidMatchedPieces, EveryPieceIsLaidOnThePattern)
{
    const PatternColumnCase &p = GetParam();
    const std::vector<layout_check::Point> trapezoid = {
        {0, 0}, {4.266, 0}, {3.646, 9.43}, {0.62, 9.43}};
    const std::vector<layout_check::Point> rectangle = {{0, 0}, {5.2, 0}, {5.2, 7.23}, {0, 7.23}};
    MatchedCase c{p.name, p.repeatX, p.repeatY, 0, 0, 0.2, {0, 0}, {0}, {}, nullptr, p.width};
    Outlines outlines(4, trapezoid);
    for (int pair : {0, 2})
        c.matchings.push_back({3, pair, pair + 1, {2.13, 4.71}, {2.13, 4.71}, {0, 0}});
    for (int k = 0; k < p.rectangles; k++) {
        c.matchings.push_back({3, 4 + k, -1, {2.6, 3.62}, {0, 0}, {0, 0}});
        outlines.push_back(rectangle);
    }
    for (const bool timed : {false, true}) {
        SCOPED_TRACE(timed ? "after a timed search" : "first layout");
        expectMatchPointsOnThePattern(c, timed, outlines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, PlaidMatchedPieces,
    ::testing::Values(PatternColumnCase{"PlaidTwoRectangles", 10, 8, 80, 2},
                      PatternColumnCase{"PlaidThreeRectangles", 10, 8, 80, 3},
                      PatternColumnCase{"StripesAlongXOnANarrowFabric", 12, 0, 24, 2}),
    [](const ::testing::TestParamInfo<PatternColumnCase> &info) {
        return std::string(info.param.name);
    });

// Where each piece is laid, piece by piece.
std::vector<std::vector<double>> placements(const layout_check::ResultJob &read)
{
    std::vector<std::vector<double>> out;
    for (const layout_check::ResultInstance &i : read.instances)
        out.push_back({double(i.placed), double(i.flip), i.angle, i.translation.x,
                       i.translation.y});
    return out;
}

// A mirror code with no shift lays its pieces as the plain code of the same group modes; with
// a shift it does not lay them as the plain code with that shift.
TEST_F(ResultFile, MirrorCodesLayAsTheirTwinsOnlyWithoutAShift)
{
    struct Twins {
        std::vector<int> mirrorTypes, twinTypes;
        layout_check::Point offset;
        bool alike;
    };
    for (const Twins &t : {Twins{{4, 5, 6, 7, 8}, {11, 11, 11, 1, 2}, {0, 0}, true},
                           Twins{{6, 7, 8}, {3, 3, 3}, {1.2, 0.9}, false}}) {
        std::vector<std::vector<double>> laid[2];
        for (int twin : {0, 1}) {
            MatchedCase c{"Twins", 4, 5, 0.6, 1.1, 0.2, {0, 0}, {0, 180}, {}, nullptr, 60};
            const std::vector<int> &types = twin ? t.twinTypes : t.mirrorTypes;
            for (size_t k = 0; k < types.size(); k++)
                c.matchings.push_back({types[k], int(2 * k), int(2 * k + 1), {3, 2}, {7, 3},
                                       t.offset});
            QFile::remove(resultPath);
            const Ran ran = run(matchedJob(c, int(2 * types.size()), false, {}));
            ASSERT_TRUE(ran.finished);
            ASSERT_EQ(ran.status, 0) << qPrintable(ran.output);
            layout_check::ResultJob read;
            std::string error;
            ASSERT_TRUE(readBack(read, error)) << error;
            laid[twin] = placements(read);
        }
        EXPECT_EQ(laid[0] == laid[1], t.alike) << "offset " << t.offset.x << ", " << t.offset.y;
    }
}

// A front matched to the fabric and to a pocket at another point keeps the point of the chain
// that reaches it first; the other matching is named once, by the job's ids.
TEST_F(ResultFile, DroppedMatchingIsNamedOnce)
{
    const QByteArray stencils =
        stencil(1, polygon(11, "M 0 0 L 60 0 L 60 40 L 0 40 Z", 4)) +
        stencil(2, polygon(13, "M 0 0 L 12 0 L 12 14 L 0 14 Z", 4));
    const QByteArray matchings =
        "<MATCHINGS><MATCHING><TYPE>3</TYPE><REFERENCE_STENCIL_ONE_ID>11"
        "</REFERENCE_STENCIL_ONE_ID><REFERENCE_STENCIL_ANOTHER_ID>-1"
        "</REFERENCE_STENCIL_ANOTHER_ID><MATCH_POINT_ONE X=\"30\" Y=\"15\"/>"
        "<MATCH_POINT_ANOTHER X=\"0\" Y=\"0\"/><MATCH_OFFSET X=\"0\" Y=\"0\"/></MATCHING>"
        "<MATCHING><TYPE>3</TYPE><REFERENCE_STENCIL_ONE_ID>13</REFERENCE_STENCIL_ONE_ID>"
        "<REFERENCE_STENCIL_ANOTHER_ID>11</REFERENCE_STENCIL_ANOTHER_ID>"
        "<MATCH_POINT_ONE X=\"6\" Y=\"7\"/><MATCH_POINT_ANOTHER X=\"45\" Y=\"20\"/>"
        "<MATCH_OFFSET X=\"0\" Y=\"0\"/></MATCHING></MATCHINGS>";
    const QByteArray job =
        layoutJob("<WIDTH>150</WIDTH><GAP X=\"0.2\" Y=\"0.2\"/><REPETITION X=\"4\" "
                  "Y=\"6\"/>",
                  stencils, 1, matchings)
            .replace("<TIME_LIMIT>", "<MAX_EFFICIENCY>1</MAX_EFFICIENCY><TIME_LIMIT>");
    const Ran ran = run(job);
    ASSERT_TRUE(ran.finished);
    ASSERT_EQ(ran.status, 0) << qPrintable(ran.output);
    EXPECT_EQ(ran.output.count(QStringLiteral("is not kept")), 1) << qPrintable(ran.output);
    EXPECT_TRUE(ran.output.contains(
        QStringLiteral("The matching of piece 11 to the fabric is not kept: piece 11 already "
                       "takes its match point from its matching with piece 13\n")))
        << qPrintable(ran.output);
    EXPECT_EQ(findings(), "");
}

// A digitised hide of about 120 x 90 cm and `points` points, clockwise: about its centre each
// point's radius is the last one's within 0.4 % (a random walk in the logarithm of the radius,
// closed by taking its drift off evenly), as the engine's benchmarks draw it.
std::vector<QPointF> digitisedHide(int points, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> step(-0.0038, 0.0038);
    std::vector<double> walk(points + 1, 0.0);
    for (int i = 1; i <= points; i++)
        walk[i] = walk[i - 1] + step(rng);
    std::vector<QPointF> out;
    for (int i = 0; i < points; i++) {
        const double a = -2 * M_PI * i / points;
        const double r = 50.0 * std::exp(walk[i] - walk[points] * i / points);
        out.push_back(QPointF(60.0 + 1.2 * r * std::cos(a), 45.0 + 0.9 * r * std::sin(a)));
    }
    return out;
}

// The hide with a neck 30 cm long and 3 cm wide cut into its right side, into a round bay of
// radius 10 cm; the neck's and the bay's points each lie up to 0.2 mm off their lines, as a
// digitiser leaves them.
std::vector<QPointF> neckAndBay(int rimPoints, unsigned seed)
{
    const std::vector<QPointF> rim = digitisedHide(rimPoints, seed);
    const double mouth = rim[0].y(), half = 1.5, neck = 30, radius = 10;
    // The rim from just below the neck round to just above it.
    std::vector<QPointF> kept;
    for (const QPointF &p : rim)
        if (p.x() < 100 || std::abs(p.y() - mouth) >= half)
            kept.push_back(p);
    const auto below = std::find_if(kept.begin(), kept.end(),
                                    [&](const QPointF &p) { return p.y() < mouth; });
    std::rotate(kept.begin(), below, kept.end());
    const double right = std::min(kept.front().x(), kept.back().x()), inner = right - neck;
    std::mt19937 rng(seed + 1);
    std::uniform_real_distribution<double> off(-0.02, 0.02);
    std::vector<QPointF> out;
    const auto add = [&](double x, double y) { out.push_back(QPointF(x + off(rng), y + off(rng))); };
    const int wall = 1000, bay = 1570;
    for (int k = 0; k < wall; k++)
        add(right - neck * k / wall, mouth + half);
    // Round the bay counter-clockwise, the piece on the walk's right as everywhere.
    const double opening = std::asin(half / radius), cx = inner - radius * std::cos(opening);
    for (int k = 0; k <= bay; k++) {
        const double a = opening + (2 * M_PI - 2 * opening) * k / bay;
        add(cx + radius * std::cos(a), mouth + radius * std::sin(a));
    }
    for (int k = 1; k < wall; k++)
        add(inner + neck * k / wall, mouth - half);
    out.insert(out.end(), kept.begin(), kept.end());
    return out;
}

QByteArray contourText(const std::vector<QPointF> &points)
{
    QByteArray text;
    text.reserve((int)points.size() * 20);
    for (size_t i = 0; i < points.size(); i++)
        text += (i == 0 ? "M " : " L ") + QByteArray::number(points[i].x(), 'f', 4) + ' ' +
                QByteArray::number(points[i].y(), 'f', 4);
    return text + " Z";
}

struct DetailedJob {
    const char *name;
    std::vector<QPointF> outline;
    QByteArray gap; // the fabric's GAP element, if any
};

void PrintTo(const DetailedJob &c, std::ostream *out)
{
    *out << c.name;
}

class DetailedOutlines : public ResultFile, public ::testing::WithParamInterface<DetailedJob>
{
};

// A digitised outline that the least gap (0.01 cm, also the gap of a job without one) grows past
// the 32,767 points a piece may have is thinned back under it within a few micrometres, imported
// and laid, in quarter turns and both flips. Its poses pair with one another: the union of two
// such outlines' sums passes the points a pair shape may have, and the hull that stands in for
// it is found from the two hulls (from every vertex difference it took hours).
TEST_P(DetailedOutlines, GrownPastThePointBoundAreLaid)
{
    const DetailedJob &k = GetParam();
    const QByteArray piece =
        stencil(1, polygon(0, contourText(k.outline), (int)k.outline.size(),
                           "<ROTATE>90</ROTATE><FLIPABLE X=\"TRUE\" Y=\"TRUE\"/>"));
    // The sanitizer build lays such a piece in minutes.
    expectSoundLayout(layoutJob("<WIDTH>150</WIDTH>" + k.gap, piece, 1), true, 900000);
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, DetailedOutlines,
    ::testing::Values(DetailedJob{"HideWithoutGap", digitisedHide(20000, 2024), {}},
                      DetailedJob{"HideAtGapZero", digitisedHide(20000, 2024),
                                  "<GAP X=\"0\" Y=\"0\"/>"},
                      DetailedJob{"NeckAndBayWithoutGap", neckAndBay(14000, 2024), {}},
                      DetailedJob{"NeckAndBayAtGapZero", neckAndBay(14000, 2024),
                                  "<GAP X=\"0\" Y=\"0\"/>"}),
    [](const ::testing::TestParamInfo<DetailedJob> &info) { return std::string(info.param.name); });

} // namespace
