#include "OstivaMarker.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QPointF>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "EngineHolder.h"
#include "EngineTexts.h"
#include "TivoraLog.h"
#include "MatchingPreparation.h"
#include "OutlineOverlap.h"
#include "PolygonSplitter.h"
#include "WarningBox.h"
#include "model/Marker.h"

namespace QRV {

namespace {

// Document lengths are centimetres; the engine works in micrometres.
constexpr double kEngineUnitsPerCentimetre = 10000.0;

std::atomic<OstivaMarker *> g_currentDriver{nullptr};

const qrv_interface_t *engine()
{
    return EngineHolder::instance()->engine();
}

std::vector<PointXY> toPoints(const std::vector<double> &flat)
{
    std::vector<PointXY> points(flat.size() / 2);
    for (size_t i = 0; i < points.size(); i++)
        points[i] = PointXY{flat[2 * i], flat[2 * i + 1]};
    return points;
}

std::vector<double> toFlat(const std::vector<PointXY> &points)
{
    std::vector<double> flat;
    flat.reserve(points.size() * 2);
    for (const PointXY &p : points) {
        flat.push_back(p.x);
        flat.push_back(p.y);
    }
    return flat;
}

// The engine's outline records count points in 16 bits.
constexpr size_t kMaxOutlinePoints = 32767;

// The engine works on pieces within this many units of the origin, its position limit; its
// sums of a piece's box with offsets run past 32 bits beyond it.
constexpr double kMaxOutlineReach = 1500000000.0;

// Whether every point of an outline (x0, y0, x1, y1, ...) lies on one line once its
// coordinates are truncated to whole engine units, as the engine stores them: the engine
// refuses such an outline, which encloses no area.
bool flatOutline(const std::vector<double> &flat)
{
    const size_t n = flat.size() / 2;
    const auto x = [&flat](size_t i) { return static_cast<int64_t>(truncateToInt(flat[2 * i])); };
    const auto y = [&flat](size_t i) {
        return static_cast<int64_t>(truncateToInt(flat[2 * i + 1]));
    };
    size_t other = 1;
    while (other < n && x(other) == x(0) && y(other) == y(0))
        other++;
    for (size_t i = other + 1; i < n; i++) {
        const __int128 cross = static_cast<__int128>(x(other) - x(0)) * (y(i) - y(0)) -
                               static_cast<__int128>(y(other) - y(0)) * (x(i) - x(0));
        if (cross != 0)
            return false;
    }
    return true;
}

// The half of a folded piece that lies above its fold line (its centre's y), which the feed
// imports as the piece's second instance.
std::vector<double> halfAboveFold(const PieceRecord &r)
{
    const std::vector<PointXY> points = toPoints(r.outline);
    PolygonSplitterY splitter(points.data(), points.size(), r.centreY);
    std::vector<PointXY> lower;
    std::vector<PointXY> upper;
    splitter.split(lower, upper);
    return toFlat(upper);
}

// How the engine's shape of an instance lies against the job's outline: the engine mirrors an
// imported outline about the middle of its bounding box by the construction's flips, which
// carry the job's own mirror (FLIPED).
struct InstanceMirror {
    bool x = false;
    bool y = false;
    double middleX = 0.0;
    double middleY = 0.0;
};

InstanceMirror instanceMirror(const PieceRecord &r, int instance)
{
    InstanceMirror m;
    const bool firstFlip = (r.flipCode & FirstFlipBit) != 0;
    const bool secondFlip = (r.flipCode & SecondFlipBit) != 0;
    if (instance == 0) {
        // A matching's mirror sets the construction's flip too, but the driver has already
        // mirrored the outline about the same middle: the two cancel.
        const bool inX = (r.mirrorFlags & MirrorInX) != 0;
        const bool inY = (r.mirrorFlags & MirrorInY) != 0;
        const bool constructionX = firstFlip || inX;
        const bool constructionY = secondFlip || inY;
        m.x = constructionX != inX;
        m.y = constructionY != inY;
        m.middleX = r.centreX;
        m.middleY = r.centreY;
        return m;
    }
    m.x = firstFlip;
    m.y = secondFlip;
    if (m.x || m.y) {
        const std::vector<double> half = halfAboveFold(r);
        double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
        for (size_t k = 0; k + 1 < half.size(); k += 2) {
            minX = std::min(minX, half[k]);
            maxX = std::max(maxX, half[k]);
            minY = std::min(minY, half[k + 1]);
            maxY = std::max(maxY, half[k + 1]);
        }
        m.middleX = (minX + maxX) / 2;
        m.middleY = (minY + maxY) / 2;
    }
    return m;
}

// The vector (x, y) turned counter-clockwise by the angle in degrees.
PointXY turned(double x, double y, double degrees)
{
    const double radians = degrees * M_PI / 180.0;
    return PointXY{x * std::cos(radians) - y * std::sin(radians),
                   x * std::sin(radians) + y * std::cos(radians)};
}

// The move from the engine's position of an instance to the origin of the job's outline in the
// same pose. A mirror about the box middle m is one about the origin followed by a move of 2m,
// which the engine's flips and turn carry to where the outline's origin lands.
PointXY originMove(const InstanceMirror &own, bool firstFlip, bool secondFlip, double angle)
{
    double moveX = own.x ? 2 * own.middleX : 0.0;
    double moveY = own.y ? 2 * own.middleY : 0.0;
    if (firstFlip)
        moveX = -moveX;
    if (secondFlip)
        moveY = -moveY;
    return turned(moveX, moveY, angle);
}

// Where a fixed piece lies: mirrored by its FLIPED about its outline's origin, turned by
// `angle` about that origin, and the origin moved to its POSITION plus (moveX, moveY), in
// engine units. The engine turns a piece by whole tenths of a degree, and reports another
// tenth than it turned by for an angle between two, so such an angle is laid at the nearest
// tenth. Turned the rest of the way about its origin, a piece drawn far from that origin would
// swing by the whole distance: the rest is made about the middle of the piece's box instead,
// which stays where the job puts it, and the origin takes the small move that makes.
struct FixedLay {
    double angle = 0.0;
    double moveX = 0.0;
    double moveY = 0.0;
};

FixedLay fixedLay(const PieceRecord &r)
{
    FixedLay lay;
    const double tenths = std::round(r.angle * 10.0);
    // A whole tenth keeps the job's own number, and the piece lies exactly where the job puts it.
    lay.angle = std::fabs(r.angle * 10.0 - tenths) < 1e-6 ? r.angle : tenths / 10.0;
    if (lay.angle == r.angle)
        return lay;
    const double middleX = (r.flipCode & FirstFlipBit) != 0 ? -r.centreX : r.centreX;
    const double middleY = (r.flipCode & SecondFlipBit) != 0 ? -r.centreY : r.centreY;
    const PointXY asked = turned(middleX, middleY, r.angle);
    const PointXY laid = turned(middleX, middleY, lay.angle);
    lay.moveX = asked.x - laid.x;
    lay.moveY = asked.y - laid.y;
    return lay;
}

// The engine's pose of a fixed piece's whole outline that lays it as fixedLay() says.
struct EnginePose {
    int32_t x = 0;
    int32_t y = 0;
    double angle = 0.0;
    int32_t firstFlip = 0;
    int32_t secondFlip = 0;
};

EnginePose fixedPose(const PieceRecord &r)
{
    const InstanceMirror own = instanceMirror(r, 0);
    const FixedLay lay = fixedLay(r);
    EnginePose pose;
    pose.angle = lay.angle;
    // The construction carries the job's mirror, so only a matched piece the driver mirrored
    // needs a flip of the engine; the import allows a fixed piece that flip (flipsAllowed).
    pose.firstFlip = ((r.flipCode & FirstFlipBit) != 0) != own.x ? 1 : 0;
    pose.secondFlip = ((r.flipCode & SecondFlipBit) != 0) != own.y ? 1 : 0;
    const PointXY move = originMove(own, pose.firstFlip != 0, pose.secondFlip != 0, pose.angle);
    pose.x = truncateToInt(std::round(r.positionX + lay.moveX - move.x));
    pose.y = truncateToInt(std::round(r.positionY + lay.moveY - move.y));
    return pose;
}

// The flips a piece's groups allow: its own, and for a fixed piece the one its preset needs, which
// the engine would otherwise refuse to lay, laying the piece unmirrored where the job mirrors it.
std::pair<bool, bool> flipsAllowed(const PieceRecord &r)
{
    if (!r.fixed)
        return {r.firstFlipAllowed, r.secondFlipAllowed};
    const EnginePose pose = fixedPose(r);
    return {r.firstFlipAllowed || pose.firstFlip != 0, r.secondFlipAllowed || pose.secondFlip != 0};
}

// A fixed piece's outline (x0, y0, x1, y1, ...) where fixedLay() lays it.
std::vector<double> laidOutline(const PieceRecord &r)
{
    const FixedLay lay = fixedLay(r);
    const double mirrorX = (r.flipCode & FirstFlipBit) != 0 ? -1.0 : 1.0;
    const double mirrorY = (r.flipCode & SecondFlipBit) != 0 ? -1.0 : 1.0;
    std::vector<double> laid(r.outline.size());
    for (size_t i = 0; i + 1 < r.outline.size(); i += 2) {
        const PointXY p = turned(mirrorX * r.outline[i], mirrorY * r.outline[i + 1], lay.angle);
        laid[i] = p.x + r.positionX + lay.moveX;
        laid[i + 1] = p.y + r.positionY + lay.moveY;
    }
    return laid;
}

// Whether two angles in degrees make the same turn: the engine reports a turn within one full
// turn, whatever number it was given.
bool sameTurn(double a, double b)
{
    return std::fabs(std::remainder(a - b, 360.0)) < 1e-9;
}

// The engine lets a piece reach a few micrometres past the fabric's edges (its overlap
// allowance): a piece within this many engine units of the usable width is left to the engine.
constexpr double kWidthAllowance = 50.0;

// How far an outline (x0, y0, x1, y1, ...) reaches across the fabric once turned
// counter-clockwise by the angle in degrees: the extent of x sin a + y cos a.
double widthAcross(const std::vector<double> &flat, int degrees)
{
    const double a = degrees * M_PI / 180.0;
    // Quarter turns are exact, as the engine makes them.
    const double sine = degrees == 90 ? 1.0 : (degrees == 0 ? 0.0 : std::sin(a));
    const double cosine = degrees == 90 ? 0.0 : (degrees == 0 ? 1.0 : std::cos(a));
    double low = 0.0;
    double high = 0.0;
    for (size_t i = 0; i + 1 < flat.size(); i += 2) {
        const double v = flat[i] * sine + flat[i + 1] * cosine;
        if (i == 0 || v < low)
            low = v;
        if (i == 0 || v > high)
            high = v;
    }
    return high - low;
}

// Centimetres for a message, to the engine's micrometre and without trailing zeros.
QString centimetres(double engineUnits)
{
    return QString::number(std::round(engineUnits) / kEngineUnitsPerCentimetre, 'f', 4)
        .remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

// Keeps the id of a group the engine accepted (code 0); -1 for a refusal.
int cachedGroup(int &cache, int32_t code, int32_t id)
{
    if (code != QRV_OK)
        return -1;
    cache = id;
    return id;
}

// The rotation and flip operations share one shape: (mode, value, id out).
using BuiltInGroupOperation = qrv_add_rotation_group_fn qrv_interface_t::*;

} // namespace

class OstivaMarkerPrivate
{
public:
    void resetEngineIds();
    // The id of the piece (a stencil's first shape) that the engine's result row stands for;
    // -1 for a row the engine was not given.
    int pieceOfRow(int row) const;
    // The piece of every row the engine was given, for the engine's texts that name rows.
    QVector<int> rowPieces() const;
    QString pieceError(const PieceRecord &piece) const;
    QString importProblem() const;
    QString fabricProblem() const;
    QString outlineProblem(const PieceRecord &piece) const;
    // The gap kept at the bottom and at the top edge of the fabric (0 at an edge without a margin).
    std::pair<double, double> keptAtEdges() const;
    double usableWidth() const;
    double usableWidthOfAHalf() const;
    QString widthWarning(const QVector<int> &tooWide, bool nothingLeft) const;
    // One line for each fixed piece that lies over another fixed piece or off the fabric.
    QStringList fixedPieceWarnings() const;
    // Whether the engine accepted a call of the import feed; the first refusal is kept, with
    // what was being imported, for the message that tells the user why the import failed.
    bool accepted(int32_t code, const char *call);
    QString engineRefusal(const qrv_interface_t *e) const;
    void refuse(const QString &why);

    // One of the engine's built-in groups (mode 0) for a value, made once by the named call
    // and then kept in the value's cache entry.
    template <size_t N>
    int builtInGroupId(int (&cache)[N], BuiltInGroupOperation operation, const char *call,
                       int value)
    {
        const qrv_interface_t *e = engine();
        if (e == nullptr || value < 0 || static_cast<size_t>(value) >= N)
            return -1;
        if (cache[value] != -1)
            return cache[value];
        int32_t id = -1;
        const int32_t code = (e->*operation)(0, value, &id);
        accepted(code, call);
        return cachedGroup(cache[value], code, id);
    }

    QVector<QVector<int>> stencils;
    // The stencil (an index into stencils) of each of the engine's result rows: a piece left
    // out before the run never reaches the engine, so rows and stencils part there.
    QVector<int> engineRows;
    QMap<int, PieceRecord> pieces;
    QVector<MatchRecord> matchings;
    QVector<SectionRecord> sections;
    double markerWidth = 0.0;
    double gapX = 0.0;
    double gapY = 0.0;
    double maxTilt = 0.0;
    int repeatMode = -1;
    int foldType = 0;
    double repeatX = 0.0;
    double repeatY = 0.0;
    double repeatOffsetX = 0.0;
    double repeatOffsetY = 0.0;
    // No bottom margin (y 0), no left margin, no top margin (the width): the engine takes them
    // as one triple, in this order.
    int32_t margins[3] = {0, 0, 0};
    QMap<int, LumSystem::GeometricShape *> shapes;
    double interlock = 0.0;
    bool verticalSections = false;
    LumSystem::Marker marker;
    QString jobFilePath;
    // Written on the engine's thread while the main thread's timers read them.
    std::atomic<double> bestEfficiency{-1.0};
    std::atomic<int> bestLength{0};
    double timeLimit = 0.0;
    // A marker length the import fixes, in engine units; 0: the length is open.
    double fixedLength = 0.0;
    double maxWaitingTime = 0.0;
    double targetEfficiency = 0.0;

    // Taken by the result collection (word 6 comes from the nesting thread and from workers)
    // over the model, the writer and the outcome, by start() over the model, and by the
    // process end so that it never cuts a write short.
    std::mutex resultLock;
    std::atomic<RunOutcome> outcome{RunOutcome::NotRun};
    // The nesting thread of the run started last: none, running, or past its own end (word 8).
    enum EngineThread { NoEngineThread, EngineThreadRunning, EngineThreadEnded };
    std::atomic<EngineThread> engineThread{NoEngineThread};
    // What the last written result leaves not placed (under resultLock).
    QVector<int> unplaced;
    // Why the last result write failed (under resultLock); empty after a good write. A run
    // writes every better layout, and the same reason is said once.
    QString writeFailure;
    std::atomic<StopCause> stopCause{StopCause::None};
    QElapsedTimer runClock; // started when the engine takes the run
    std::unique_ptr<QTimer> waitingTimer;
    int tickTimer = 0;
    // Set on an engine thread for each better layout, taken by the main thread's tick.
    std::atomic<bool> newSolution{false};

    int rotationGroups[5];
    int tiltGroup;
    int firstFlipGroups[2];
    int secondFlipGroups[2];
    int foldMatchingGroup;
    int tubularFlipGroup;
    QMap<QString, int> sectionGroups;
    int xStripeFabric;
    int yStripeFabric;
    std::vector<int32_t> sectionFabrics;
    int foldFabric;

    QString error;

    // What the feed is importing, in the words of a refusal message ("piece 3").
    QString importing;
    const char *refusedCall = nullptr;
    int32_t refusedCode = QRV_OK;
    QString refusedWhileImporting;
};

int OstivaMarkerPrivate::pieceOfRow(int row) const
{
    if (row < 0 || row >= engineRows.size())
        return -1;
    const QVector<int> &ids = stencils.value(engineRows[row]);
    return ids.isEmpty() ? -1 : ids.first();
}

QVector<int> OstivaMarkerPrivate::rowPieces() const
{
    QVector<int> pieces;
    for (int row = 0; row < engineRows.size(); row++)
        pieces.append(pieceOfRow(row));
    return pieces;
}

void OstivaMarkerPrivate::resetEngineIds()
{
    std::fill(std::begin(rotationGroups), std::end(rotationGroups), -1);
    tiltGroup = -1;
    std::fill(std::begin(firstFlipGroups), std::end(firstFlipGroups), -1);
    std::fill(std::begin(secondFlipGroups), std::end(secondFlipGroups), -1);
    foldMatchingGroup = -1;
    tubularFlipGroup = -1;
    sectionGroups.clear();
    xStripeFabric = -1;
    yStripeFabric = -1;
    sectionFabrics.clear();
    foldFabric = -1;
}

// What makes a piece unusable for the import, or an empty text when nothing does.
QString OstivaMarkerPrivate::pieceError(const PieceRecord &piece) const
{
    if (piece.vertexCount <= 0 || piece.outline.empty())
        return OstivaMarker::tr("Piece %1 has no outline.").arg(piece.shapeId);
    if (sections.isEmpty())
        return QString();
    // The engine takes a section by its index; one it does not have would point its section
    // constraint at nothing.
    if (piece.sections.isEmpty())
        return OstivaMarker::tr("Piece %1 names no section.").arg(piece.shapeId);
    for (int index : piece.sections) {
        // The job's 0, a negative number, an empty part and a word all come as a negative.
        if (index < 0)
            return OstivaMarker::tr("Piece %1 has a section number out of range (0 or below, or "
                                    "not a number): the marker's sections are numbered from 1 "
                                    "to %2.")
                .arg(piece.shapeId)
                .arg(sections.size());
        if (index >= sections.size() && sections.size() == 1)
            return OstivaMarker::tr("Piece %1 names section %2, but the marker has 1 section.")
                .arg(piece.shapeId)
                .arg(index + 1);
        if (index >= sections.size())
            return OstivaMarker::tr("Piece %1 names section %2, but the marker has %3 sections.")
                .arg(piece.shapeId)
                .arg(index + 1)
                .arg(sections.size());
    }
    return QString();
}

// What the engine would refuse in a piece's outline, or an empty text. The engine gives every
// such refusal the same empty error text; here the user learns which piece it is and why.
QString OstivaMarkerPrivate::outlineProblem(const PieceRecord &piece) const
{
    const int points = piece.vertexCount;
    if (points < 3)
        return OstivaMarker::tr("Piece %1 has too few points (%2); an outline needs at least 3.")
            .arg(piece.shapeId)
            .arg(points);
    if (static_cast<size_t>(points) > kMaxOutlinePoints)
        return OstivaMarker::tr("Piece %1 has %2 points; the engine takes at most %3.")
            .arg(piece.shapeId)
            .arg(points)
            .arg(kMaxOutlinePoints);
    if (flatOutline(piece.outline))
        return OstivaMarker::tr("Piece %1 is flat: all its points lie on one line.")
            .arg(piece.shapeId);
    for (const double v : piece.outline) {
        if (std::fabs(v) > kMaxOutlineReach)
            return OstivaMarker::tr("Piece %1 lies too far from the origin: its outline reaches "
                                    "%2 cm, and the engine takes outlines within %3 cm of it.")
                .arg(piece.shapeId)
                .arg(v / kEngineUnitsPerCentimetre, 0, 'g', 12)
                .arg(kMaxOutlineReach / kEngineUnitsPerCentimetre, 0, 'f', 0);
    }
    if (piece.fold == 0)
        return QString();
    const std::vector<double> half = halfAboveFold(piece);
    if (half.size() / 2 > kMaxOutlinePoints)
        return OstivaMarker::tr("Piece %1 is folded, and its half above the fold line has %2 "
                                "points; the engine takes at most %3.")
            .arg(piece.shapeId)
            .arg(half.size() / 2)
            .arg(kMaxOutlinePoints);
    if (half.size() / 2 < 3 || flatOutline(half))
        return OstivaMarker::tr("Piece %1 is folded, but its half above the fold line is flat: "
                                "the piece is too thin to fold.")
            .arg(piece.shapeId);
    return QString();
}

// What the engine would refuse in the job, found before anything is imported: the fabric's
// width and repeats, and the outlines that go to the engine. Empty when nothing is seen.
QString OstivaMarkerPrivate::importProblem() const
{
    const QString problem = fabricProblem();
    if (!problem.isEmpty())
        return problem;
    for (const QVector<int> &ids : stencils) {
        const QString problem = outlineProblem(pieces.value(ids.first()));
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

// What the engine would refuse in the fabric's width and repeats, or an empty text. Without a
// width every piece would seem too wide for it: this is the one thing to tell the user.
QString OstivaMarkerPrivate::fabricProblem() const
{
    const LumSystem::MarkerInfo *fabric = marker.markerInfo();
    if (fabric->width() == 0.0)
        return OstivaMarker::tr("The fabric has no WIDTH, or a WIDTH of 0: it must be above 0.");
    if (fabric->width() < 0.0)
        return OstivaMarker::tr("The fabric's WIDTH %1 cm is not a width: it must be above 0.")
            .arg(fabric->width());
    if (truncateToInt(markerWidth) < 1)
        return OstivaMarker::tr("The fabric's WIDTH %1 is not a width: it must be at least "
                                "0.0001 cm.")
            .arg(fabric->width());
    const QPointF repeat = fabric->strip();
    if (repeat.x() < 0.0)
        return OstivaMarker::tr("The fabric's REPETITION X %1 is negative.").arg(repeat.x());
    if (repeat.y() < 0.0)
        return OstivaMarker::tr("The fabric's REPETITION Y %1 is negative.").arg(repeat.y());
    return QString();
}

// Each construction grows the piece by the larger gap, and that grown outline keeps inside every
// edge of the fabric that has a margin; without one only the piece itself does.
std::pair<double, double> OstivaMarkerPrivate::keptAtEdges() const
{
    const double gap = truncateToInt(std::max(gapX, gapY));
    return {margins[0] == 0 ? gap : 0.0, margins[2] == 0 ? gap : 0.0};
}

double OstivaMarkerPrivate::usableWidth() const
{
    const auto [keptBottom, keptTop] = keptAtEdges();
    return truncateToInt(markerWidth) - keptTop - keptBottom;
}

// A half lies with its fold line on a fold, where it keeps no margin; its far side keeps the one
// of the other edge: the open edge of a book fold, on a tube the other fold. A tube's half may
// lie on either fold, and the engine is not told which margin its far side then keeps: it is
// held to the larger.
double OstivaMarkerPrivate::usableWidthOfAHalf() const
{
    const auto [keptBottom, keptTop] = keptAtEdges();
    const double kept =
        foldType == 1 ? keptTop : (foldType == 2 ? keptBottom : std::max(keptTop, keptBottom));
    return truncateToInt(markerWidth) - kept;
}

// What the user reads about the pieces that fit across the fabric in none of their orientations:
// each with its smallest width, then whether the others are laid out without them.
QString OstivaMarkerPrivate::widthWarning(const QVector<int> &tooWide, bool nothingLeft) const
{
    QStringList lines;
    const double width = truncateToInt(markerWidth);
    const double usable = usableWidth();
    for (int id : tooWide) {
        const double smallest = OstivaMarker::smallestWidth(pieces.value(id));
        if (usable < width)
            lines << OstivaMarker::tr("Piece %1 fits across the fabric in none of its allowed "
                                      "orientations: it is at least %2 cm wide, and the fabric "
                                      "leaves %3 cm for it (its WIDTH %4 cm less the gap kept to "
                                      "its edges).")
                         .arg(id)
                         .arg(centimetres(smallest), centimetres(usable), centimetres(width));
        else
            lines << OstivaMarker::tr("Piece %1 fits across the fabric in none of its allowed "
                                      "orientations: it is at least %2 cm wide, and the fabric's "
                                      "WIDTH is %3 cm.")
                         .arg(id)
                         .arg(centimetres(smallest), centimetres(width));
    }
    if (nothingLeft)
        lines << OstivaMarker::tr("No piece is left to lay out.");
    else
        lines << OstivaMarker::tr("The other pieces are laid out; the result marks the pieces "
                                  "left out as not placed.");
    return lines.join(QLatin1Char('\n'));
}

// Pieces that only touch, or stand a hair over an edge, from coordinates rounded in the job
// file or in the turn, are not what the user needs to hear about: engine units, and square
// engine units (a hundredth of a square millimetre).
constexpr double kFixedBeyondEdge = 1.0;
constexpr double kFixedOverlapArea = 10000.0;

QStringList OstivaMarkerPrivate::fixedPieceWarnings() const
{
    struct Laid {
        int id;
        std::vector<double> outline;
        double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
    };
    std::vector<Laid> laid;
    for (const QVector<int> &ids : stencils) {
        const auto piece = pieces.constFind(ids.first());
        if (piece == pieces.constEnd() || !piece->fixed)
            continue;
        Laid l{piece->shapeId, laidOutline(*piece)};
        for (size_t k = 0; k + 1 < l.outline.size(); k += 2) {
            l.minX = std::min(l.minX, l.outline[k]);
            l.maxX = std::max(l.maxX, l.outline[k]);
            l.minY = std::min(l.minY, l.outline[k + 1]);
            l.maxY = std::max(l.maxY, l.outline[k + 1]);
        }
        laid.push_back(std::move(l));
    }
    const double e = kFixedBeyondEdge;
    const double length = fixedLength > 0.0 ? fixedLength : HUGE_VAL;
    QStringList lines;
    for (const Laid &a : laid) {
        QStringList under;
        for (const Laid &b : laid)
            if (&b != &a && a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY &&
                b.minY < a.maxY && sharedArea(a.outline, b.outline) > kFixedOverlapArea)
                under << QString::number(b.id);
        QStringList what;
        if (!under.isEmpty())
            what << OstivaMarker::tr("overlaps fixed piece(s) %1")
                        .arg(under.join(QLatin1String(", ")));
        if (a.maxX < -e || a.minX > length + e || a.maxY < -e || a.minY > markerWidth + e)
            what << OstivaMarker::tr("lies wholly outside the fabric");
        else if (a.minX < -e || a.maxX > length + e || a.minY < -e || a.maxY > markerWidth + e)
            what << OstivaMarker::tr("lies partly outside the fabric");
        if (!what.isEmpty())
            lines << OstivaMarker::tr("Fixed piece %1 %2.")
                         .arg(a.id)
                         .arg(what.join(OstivaMarker::tr(" and ")));
    }
    return lines;
}

bool OstivaMarkerPrivate::accepted(int32_t code, const char *call)
{
    if (code != QRV_OK && refusedCall == nullptr) {
        refusedCall = call;
        refusedCode = code;
        refusedWhileImporting = importing;
    }
    return code == QRV_OK;
}

// The refusal message for an import the engine closed with an error: the first call it
// refused, with its code and what it was importing, and the engine's own text when it gives
// one (a refusal during the feed leaves the engine's error text at "No error.").
QString OstivaMarkerPrivate::engineRefusal(const qrv_interface_t *e) const
{
    QString text = OstivaMarker::tr("The engine refused the import of %1: %2 returned code %3.")
                       .arg(refusedWhileImporting, QLatin1String(refusedCall))
                       .arg(refusedCode);
    char engineText[1024] = {};
    int32_t size = sizeof(engineText);
    if (e->get_error_text(engineText, &size) == QRV_OK) {
        const QString said =
            engineTextForJob(QString::fromUtf8(engineText).trimmed(), rowPieces());
        if (!said.isEmpty() && said != QLatin1String("No error."))
            text += QLatin1Char(' ') + OstivaMarker::tr("The engine says: %1").arg(said);
    }
    return text;
}

// The reason reaches the user once, in the box of the failed run.
void OstivaMarkerPrivate::refuse(const QString &why)
{
    error = why;
}

OstivaMarker::OstivaMarker(const QString &jobFilePath) : QObject(nullptr), d(new OstivaMarkerPrivate)
{
    d->jobFilePath = jobFilePath;
    d->foldType = 0;
    d->resetEngineIds();
    EngineHolder::instance();
    g_currentDriver = this;

    d->waitingTimer = std::make_unique<QTimer>();
    connect(d->waitingTimer.get(), &QTimer::timeout, this, &OstivaMarker::stop);
    // Without an event loop (a driver used outside the program) there is nothing to tick.
    if (thread()->eventDispatcher() != nullptr)
        d->tickTimer = startTimer(500);
}

OstivaMarker::~OstivaMarker()
{
    OstivaMarker *self = this;
    g_currentDriver.compare_exchange_strong(self, nullptr);
    // A layout being written is finished before the model goes.
    const std::lock_guard<std::mutex> hold(d->resultLock);
    clearRunData();
}

OstivaMarker *OstivaMarker::current()
{
    return g_currentDriver;
}

bool OstivaMarker::initialize()
{
    return EngineHolder::instance()->bind(engineCallbacks());
}

void OstivaMarker::unInitialize()
{
    EngineHolder::instance()->release();
}

nesting_callbacks_t OstivaMarker::engineCallbacks()
{
    nesting_callbacks_t words = {};
    words.run_started = reinterpret_cast<qrv_callback_word_t>(&OstivaMarker::callbackStartMarking);
    words.best_update = reinterpret_cast<qrv_callback_word_t>(&OstivaMarker::callbackTivoraResult);
    words.run_ended = reinterpret_cast<qrv_callback_word_t>(&OstivaMarker::callbackStopMarking);
    words.thread_ending = reinterpret_cast<qrv_callback_word_t>(&OstivaMarker::callbackThreadEnding);
    return words;
}

// The callbacks run on the engine's threads: nothing may be thrown back into the engine.

void OstivaMarker::callbackStartMarking()
{
    try {
        if (OstivaMarker *driver = current())
            emit driver->started();
    } catch (...) {
        qWarning("The start of the run could not be announced.");
    }
}

void OstivaMarker::callbackTivoraResult(void *best)
{
    OstivaMarker *driver = nullptr;
    try {
        qCDebug(lcTivora, "Invoke callbackTivoraResult.");
        driver = current();
        if (driver != nullptr)
            driver->collectResult(best);
        return;
    } catch (const std::exception &e) {
        qWarning("A better layout was not saved: %s", e.what());
    } catch (...) {
        qWarning("A better layout was not saved.");
    }
    if (driver == nullptr)
        return;
    try {
        const std::lock_guard<std::mutex> hold(driver->d->resultLock);
        driver->d->outcome = RunOutcome::NoResultSaved;
    } catch (...) {
    }
}

void OstivaMarker::callbackStopMarking()
{
    try {
        qCDebug(lcTivora, "Invoke callbackStopMarking.");
        if (OstivaMarker *driver = current())
            emit driver->finished();
    } catch (...) {
        qWarning("The end of the run could not be announced.");
    }
}

void OstivaMarker::callbackThreadEnding()
{
    if (OstivaMarker *driver = current())
        driver->d->engineThread = OstivaMarkerPrivate::EngineThreadEnded;
    callbackStopMarking();
}

LumSystem::Marker &OstivaMarker::marker()
{
    return d->marker;
}

const LumSystem::Marker &OstivaMarker::marker() const
{
    return d->marker;
}

QString OstivaMarker::jobFilePath() const
{
    return d->jobFilePath;
}

bool OstivaMarker::readJobFile()
{
    return d->marker.parseMarker(d->jobFilePath);
}

QString OstivaMarker::errorString() const
{
    return d->error;
}

void OstivaMarker::clearRunData()
{
    d->stencils.clear();
    d->engineRows.clear();
    d->pieces.clear();
    d->matchings.clear();
    d->sections.clear();
    d->shapes.clear();
    d->unplaced.clear();
    d->interlock = 0.0;
    d->error.clear();
    d->resetEngineIds();
}

bool OstivaMarker::initializeDataStruct()
{
    const LumSystem::NesterPreferences *preferences = d->marker.preferences();
    d->timeLimit = preferences->timeLimit();
    d->maxWaitingTime = preferences->maxWaitForNewSolution();
    if (!(d->maxWaitingTime > 0.0))
        d->maxWaitingTime = d->timeLimit;
    d->targetEfficiency = preferences->percentageToFinishEarly() + 0.5;

    if (initializeFabric() && initializeMatchings() && initializeSections() &&
        initializeStencils())
        return true;
    // A refused job must not reach the engine with the pieces converted before the refusal.
    d->stencils.clear();
    d->pieces.clear();
    d->shapes.clear();
    return false;
}

bool OstivaMarker::initializeFabric()
{
    const LumSystem::MarkerInfo *fabric = d->marker.markerInfo();
    d->markerWidth = fabric->width() * kEngineUnitsPerCentimetre;
    d->foldType = static_cast<int>(fabric->foldType());

    const QPointF gap = fabric->fabricGap();
    d->gapX = std::max(gap.x(), 0.01) * kEngineUnitsPerCentimetre;
    d->gapY = std::max(gap.y(), 0.01) * kEngineUnitsPerCentimetre;

    const QPointF repeat = fabric->strip();
    const QPointF repeatOffset = fabric->stripeOffset();
    d->repeatX = repeat.x() * kEngineUnitsPerCentimetre;
    d->repeatY = repeat.y() * kEngineUnitsPerCentimetre;
    d->repeatOffsetX = repeatOffset.x() * kEngineUnitsPerCentimetre;
    d->repeatOffsetY = repeatOffset.y() * kEngineUnitsPerCentimetre;
    d->maxTilt = fabric->maxTilt();

    // A fabric without gaps keeps every margin.
    const bool noGap = std::max(gap.x(), gap.y()) == 0.0;
    // The engine reads the triple from y 0 up: the bottom side (y 0), the left, the top (the
    // width), the sides of BOOKFOLD_BOTTOM and BOOKFOLD_TOP.
    d->margins[0] = !noGap && !(fabric->spaceBottom() > 0.0) ? 1 : 0;
    d->margins[1] = !noGap && !(fabric->spaceLeft() > 0.0) ? 1 : 0;
    d->margins[2] = !noGap && !(fabric->spaceTop() > 0.0) ? 1 : 0;

    // A repeat below one engine unit would reach the engine as a stripe of repeat 0, which the
    // matching code later divides by: it counts as no repeat, as in the matching preparation.
    const int noRepeats = (d->repeatX >= 1.0 ? 0 : 1) + (d->repeatY >= 1.0 ? 0 : 1);
    d->repeatMode = noRepeats == 2 ? -1 : (noRepeats == 1 ? 1 : 3);
    return true;
}

bool OstivaMarker::initializeMatchings()
{
    for (const LumSystem::MatchingInfo *info : d->marker.matchingInfo()) {
        MatchRecord r;
        r.firstPiece = info->matchOne();
        r.secondPiece = info->matchAnother();
        if (r.secondPiece == -1)
            r.code = info->matchType() == 0 ? FabricMatchPlain : FabricMatchAny;
        else
            r.code = engineMatchType(info->matchType());
        r.firstX = info->matchPointOne().x() * kEngineUnitsPerCentimetre;
        r.firstY = info->matchPointOne().y() * kEngineUnitsPerCentimetre;
        r.secondX = info->matchPointAnother().x() * kEngineUnitsPerCentimetre;
        r.secondY = info->matchPointAnother().y() * kEngineUnitsPerCentimetre;
        r.offsetX = info->matchOffset().x() * kEngineUnitsPerCentimetre;
        r.offsetY = info->matchOffset().y() * kEngineUnitsPerCentimetre;
        d->matchings.append(r);
    }
    return true;
}

bool OstivaMarker::initializeSections()
{
    const LumSystem::SectionInfos *infos = d->marker.sectionInfos();
    // Sections ignored for a missing interlock would lay their pieces anywhere; ones read with
    // an interlock of 0 would lay neighbours closer than asked: a word is no interlock at all.
    const QStringList words = infos->interlocksNotNumbers();
    if (!words.isEmpty()) {
        d->error = tr("The SECTIONS element's INTERLOCK \"%1\" is not a number: give the "
                      "distance between neighbouring sections in cm (0 for none).")
                       .arg(words.first());
        return false;
    }
    if (const int ignored = infos->sectionsWithoutInterlock(); ignored > 0)
        qWarning().noquote() << tr("%1 SECTION element(s) in SECTIONS without INTERLOCK are "
                                   "left out: sections need an INTERLOCK (0 for none).")
                                    .arg(ignored);
    // One section per rank; of two with the same rank the later one counts.
    QMap<int, QPointF> zones;
    for (const LumSystem::SectionInfo *section : infos->sectionInfo()) {
        if (zones.contains(section->rang()))
            qWarning().noquote() << tr("Two SECTION elements have RANG %1: the later one "
                                       "counts, the earlier one is ignored.")
                                        .arg(section->rang());
        zones.insert(section->rang(), section->zone());
    }
    d->verticalSections = infos->colorShade();
    d->interlock = infos->interLock() * kEngineUnitsPerCentimetre;
    for (auto it = zones.cbegin(); it != zones.cend(); ++it) {
        const double from = it.value().x();
        const double to = it.value().y();
        // A zone written from its far end is still the band between its two values.
        if (from > to && d->verticalSections)
            qWarning().noquote() << tr("Section %1 (RANG %2) has its ZONE backwards, FROM %3 TO "
                                       "%4: it is read as the zone from %4 to %3.")
                                        .arg(d->sections.size() + 1)
                                        .arg(it.key())
                                        .arg(from)
                                        .arg(to);
        SectionRecord record;
        record.start = std::min(from, to) * kEngineUnitsPerCentimetre;
        record.end = std::max(from, to) * kEngineUnitsPerCentimetre;
        record.kind = 3;
        record.interlock = d->interlock;
        record.rank = it.key();
        d->sections.append(record);
    }
    return true;
}

bool OstivaMarker::initializeStencils()
{
    const QVector<LumSystem::Stencil *> stencils = d->marker.stencils();
    if (stencils.isEmpty()) {
        d->error = tr("The marker has no pieces.");
        return false;
    }
    QSet<int> seenIds;
    for (const LumSystem::Stencil *stencil : stencils) {
        const QVector<LumSystem::GeometricShape *> shapes = stencil->geometricShapes();
        if (shapes.isEmpty()) {
            d->error = tr("A piece of the marker has no outline.");
            return false;
        }
        QVector<int> ids;
        for (LumSystem::GeometricShape *shape : shapes) {
            PieceRecord r;
            r.shapeId = shape->id();
            // Pieces and results are found by id: a second shape of the same id would take the
            // first one's place, and one piece would reach the engine twice, the other never.
            if (seenIds.contains(r.shapeId)) {
                d->error = tr("Piece id %1 appears more than once in the marker.").arg(r.shapeId);
                return false;
            }
            seenIds.insert(r.shapeId);
            r.positionX = truncateToInt(shape->position().x() * kEngineUnitsPerCentimetre);
            r.positionY = truncateToInt(shape->position().y() * kEngineUnitsPerCentimetre);
            r.angle = shape->angle();
            r.flipCode = shape->fliped();
            // The job's mirror is one bit per axis; any other value has no meaning the result
            // file could carry back.
            if (r.flipCode < 0 || r.flipCode > (FirstFlipBit | SecondFlipBit)) {
                d->error = tr("Piece %1 has FLIPED %2; a piece's mirror is 0, 1, 2 or 3.")
                               .arg(r.shapeId)
                               .arg(r.flipCode);
                return false;
            }
            r.fold = shape->foldAble() ? d->foldType : 0;
            r.fixed = shape->fixPosition();
            r.rotationCode = shape->allowRotationAngle();
            r.placed = shape->placed();
            r.tilt = r.placed ? 0.0 : shape->allowTilt();
            r.secondFlipAllowed = shape->allowFlipV();
            r.firstFlipAllowed = shape->allowFlipH();
            r.sections = shape->sectionalGroup();
            r.vertexCount = shape->vertexCount();
            r.centreX = shape->center().x() * kEngineUnitsPerCentimetre;
            r.centreY = shape->center().y() * kEngineUnitsPerCentimetre;
            const double *coordinates = shape->coordinates();
            if (coordinates != nullptr && r.vertexCount > 0) {
                r.outline.assign(coordinates, coordinates + 2 * static_cast<size_t>(r.vertexCount));
                for (double &v : r.outline)
                    v *= kEngineUnitsPerCentimetre;
            }
            // Only the first shape of a stencil goes to the engine.
            if (ids.isEmpty()) {
                const QString problem = d->pieceError(r);
                if (!problem.isEmpty()) {
                    d->error = problem;
                    return false;
                }
            }
            d->pieces.insert(r.shapeId, r);
            d->shapes.insert(r.shapeId, shape);
            ids.append(r.shapeId);
        }
        d->stencils.append(ids);
    }
    return true;
}

int OstivaMarker::importToEngine()
{
    const qrv_interface_t *e = engine();
    if (d->stencils.isEmpty() || e == nullptr)
        return 1;
    d->error.clear();
    d->refusedCall = nullptr;
    d->refusedCode = QRV_OK;
    d->refusedWhileImporting.clear();
    // What the engine would refuse without saying why is refused here, with the reason.
    const QString problem = d->importProblem();
    if (!problem.isEmpty()) {
        d->refuse(problem);
        return 1;
    }

    // A piece that fits across the fabric in no orientation is not prepared at all: a large
    // detailed one would hold the preparation for minutes only to be left out.
    const QVector<int> leftOut = piecesWiderThanTheFabric();
    d->engineRows.clear();
    for (int i = 0; i < d->stencils.size(); i++) {
        const int firstId = d->stencils[i].first();
        if (leftOut.contains(firstId))
            d->shapes.value(firstId)->setPlaced(false);
        else
            d->engineRows.append(i);
    }
    if (d->engineRows.isEmpty()) {
        d->refuse(tr("No piece is left to lay out."));
        return 1;
    }
    setEngineRowPieces(d->rowPieces());

    d->importing = tr("the marker");
    bool ok = d->accepted(e->begin_import(), "begin_import");
    ok = ok && d->accepted(e->reserve_stencils(static_cast<int32_t>(d->engineRows.size())),
                           "reserve_stencils");

    // The fabrics and matchings go in whatever happened so far: a refusal latches in the
    // engine and surfaces at end_import.
    importRepeatFabrics();
    if (d->verticalSections)
        importSectionFabrics();
    if (d->foldType != 0)
        importFoldFabric();
    MatchingFabrics fabrics;
    fabrics.xStripeFabric = d->xStripeFabric;
    fabrics.yStripeFabric = d->yStripeFabric;
    fabrics.repeatX = d->repeatX;
    fabrics.repeatY = d->repeatY;
    for (const QString &note : prepareMatchings(e, fabrics, d->matchings, d->pieces))
        qWarning().noquote() << note;

    d->bestEfficiency = -1.0;
    d->bestLength = 0;

    for (int row = 0; ok && row < d->engineRows.size(); row++) {
        const int firstId = d->stencils[d->engineRows[row]].first();
        const PieceRecord r = d->pieces.value(firstId);
        d->importing = tr("piece %1").arg(firstId);
        const int instanceCount = r.fold != 0 ? 2 : 1;
        const auto [firstFlipAllowed, secondFlipAllowed] = flipsAllowed(r);
        ok = d->accepted(e->begin_stencil_import(instanceCount), "begin_stencil_import");
        for (int j = 0; ok && j < instanceCount; j++) {
            ok = d->accepted(e->begin_instance_import(1, 0.0f, 0.0f), "begin_instance_import");
            if (!ok)
                break;

            int32_t shapeId = -1;
            int32_t firstFlip = (r.flipCode & FirstFlipBit) ? 1 : 0;
            int32_t secondFlip = (r.flipCode & SecondFlipBit) ? 1 : 0;
            double ox = r.referenceX;
            double oy = r.referenceY;
            std::vector<double> outline;
            const std::vector<double> *imported = &r.outline;
            if (j == 0 && r.mirrorFlags != 0) {
                std::vector<PointXY> points = toPoints(r.outline);
                if (r.mirrorFlags & MirrorInX) {
                    points = mirrorPointsX(points.data(), points.size(), r.centreX);
                    firstFlip = 1;
                }
                if (r.mirrorFlags & MirrorInY) {
                    points = mirrorPointsY(points.data(), points.size(), r.centreY);
                    secondFlip = 1;
                }
                outline = toFlat(points);
                imported = &outline;
            } else if (j == 1) {
                // The second instance of a folded piece is the half above the fold line. Its
                // reference point is on the fold line, which the fold fabric holds on the
                // fold; like every reference point it is given in the outline's own
                // coordinates, and the engine carries it through the half's mirror and offset.
                outline = halfAboveFold(r);
                imported = &outline;
                oy = r.centreY;
                // The half is imported as the job draws it, not mirrored by a matching.
                if (r.mirrorFlags & MirrorInX)
                    ox = r.referenceX + (r.centreX - r.referenceX) * 2;
            }
            // The outlines were checked against the engine's point limit before the import.
            ok = d->accepted(e->add_geometric_shape_double_points(
                                 imported->data(), static_cast<int32_t>(imported->size() / 2),
                                 0, &shapeId),
                             "add_geometric_shape_double_points");
            if (ok && j == 0 && r.mirrorFlags == 0)
                d->pieces[firstId].outlineShapeId = shapeId;

            // A half keeps no margin on the fold it lies on.
            int32_t margins[3] = {d->margins[0], d->margins[1], d->margins[2]};
            if (j == 1) {
                if (d->foldType != 2)
                    margins[0] = 1;
                if (d->foldType != 1)
                    margins[2] = 1;
            }
            ok = ok && d->accepted(e->begin_instance_shape_import(1, margins, margins, 0.0, 0, 0),
                                   "begin_instance_shape_import");
            ok = ok && d->accepted(e->set_instance_shape_offset(truncateToInt(ox),
                                                                truncateToInt(oy)),
                                   "set_instance_shape_offset");
            ok = ok && d->accepted(e->add_instance_shape_geometric_construction(
                                       shapeId, 0, 0, 0.0, firstFlip, secondFlip, 0, 0,
                                       truncateToInt(std::max(d->gapX, d->gapY)), 1.0, 1.0, 0.0,
                                       0.0, -1),
                                   "add_instance_shape_geometric_construction");
            if (!ok)
                break;

            QVector<int32_t> groups;
            // A half turns only so far that its fold line stays level (a half turn puts it
            // at the top), and it does not tilt: the fold line stays on the fold.
            groups.append(rotationGroupId(j == 1 ? std::min(r.rotationCode, 1) : r.rotationCode));
            groups.append(firstFlipGroupId(firstFlipAllowed ? 1 : 0));
            // A fabric that allows (almost) no tilt has no rotation step to make a group of.
            if (j == 0 && r.tilt > 0.0 && r.matchingGroupX == -1 && r.matchingGroupY == -1 &&
                d->maxTilt >= 0.1)
                groups.append(rotationStepGroupId(r));
            if (instanceCount == 1 || j == 0)
                groups.append(secondFlipGroupId(secondFlipAllowed ? 1 : 0));
            if (r.matchingGroupX != -1)
                groups.append(r.matchingGroupX);
            if (r.matchingGroupY != -1)
                groups.append(r.matchingGroupY);
            if (hasSections() && d->verticalSections)
                groups.append(sectionGroupId(r));
            if (j == 1) {
                groups.append(d->foldMatchingGroup);
                // A half mirrors in y where its fold line must come to the other side: onto
                // either fold of a tube, onto a book fold at the top, and back for a half the
                // job mirrors in y. Cut on the fold, both layers give the same piece.
                const bool onTop = d->foldType == 2;
                if ((d->foldType != 1 && !onTop) || onTop != (secondFlip != 0))
                    groups.append(d->tubularFlipGroup);
            }
            ok = !groups.contains(-1) &&
                 d->accepted(e->set_instance_groups(groups.constData(),
                                                    static_cast<int32_t>(groups.size())),
                             "set_instance_groups");
        }
    }

    d->importing = tr("the fabric");
    if (ok && d->accepted(e->set_main_fabric(truncateToInt(d->markerWidth)), "set_main_fabric") &&
        (d->fixedLength <= 0.0 ||
         d->accepted(e->set_main_fabric_length(truncateToInt(d->fixedLength)),
                     "set_main_fabric_length")) &&
        d->accepted(e->set_import_options(1, 0, -1), "set_import_options"))
        e->set_overlap(0);

    d->importing = tr("the marker");
    const bool closed = d->accepted(e->end_import(), "end_import");
    // A refusal of the driver's own during the feed (it stopped the feed) outweighs whatever
    // the engine made of the part it was given.
    if (!d->error.isEmpty())
        return 1;
    if (closed)
        return 0;
    d->refuse(d->engineRefusal(e));
    return 1;
}

int OstivaMarker::setPieceParameters()
{
    const qrv_interface_t *e = engine();
    if (e == nullptr)
        return QRV_WRONG_STATE;
    int32_t rows = 0;
    int32_t code = e->get_result_stencil_count(&rows);
    // Each row is a stencil that went to the engine as the record of its first shape.
    for (int32_t row = 0; code == QRV_OK && row < rows && row < d->engineRows.size(); row++) {
        const PieceRecord r = d->pieces.value(d->stencils[d->engineRows[row]].first());
        if (r.fixed) {
            // Pieces are fixed where the job lays them, often turned or mirrored by hand.
            const EnginePose pose = fixedPose(r);
            code = e->set_result_placement(row, 0, 1, 1, pose.x, pose.y, pose.angle, 0.0,
                                           pose.firstFlip, pose.secondFlip, 0, 1);
        } else {
            code = e->set_result_stencil_free(row);
            if (code == QRV_OK && hasSections() && !d->verticalSections)
                code = e->set_result_stencil_section(row, r.sections.first());
        }
    }
    return code;
}

int OstivaMarker::startNesting()
{
    const qrv_interface_t *e = engine();
    if (e == nullptr)
        return QRV_WRONG_STATE;
    int32_t overlap = 0;
    if (groupOverlap(&overlap))
        return e->start_nesting_timed_length_limited(2, d->timeLimit, overlap, 0);
    return e->start_nesting_timed(2, d->timeLimit);
}

bool OstivaMarker::groupOverlap(int32_t *overlap) const
{
    if (!hasSections() || d->verticalSections)
        return false;
    *overlap = truncateToInt(2 * std::max(d->gapX, d->gapY) - d->interlock);
    return true;
}

void OstivaMarker::setFixedLength(double length)
{
    d->fixedLength = length > 0.0 ? length : 0.0;
}

double OstivaMarker::usableWidth() const
{
    return d->usableWidth();
}

namespace {

// A piece's smallest width across the fabric over the turns its rotation code allows; -1 when
// the code is not one of a job file or the piece has no outline.
double smallestTurnedWidth(const PieceRecord &piece)
{
    // The angles of the rotation codes up to a half turn, which gives the same width; flips
    // give it too. Free rotation (code 4) is not among what the job file gives.
    static const QVector<int> kTurns[] = {{0}, {0}, {0, 90}, {0, 45, 90, 135}};
    if (piece.rotationCode < 0 || piece.rotationCode > 3 || piece.outline.empty())
        return -1.0;
    double smallest = -1.0;
    for (int degrees : kTurns[piece.rotationCode]) {
        const double w = widthAcross(piece.outline, degrees);
        if (smallest < 0.0 || w < smallest)
            smallest = w;
    }
    return smallest;
}

// The width across the fabric of the widest of a piece's sections; -1 when it has none.
double widestSection(const QVector<SectionRecord> &sections, const PieceRecord &piece)
{
    double widest = -1.0;
    for (int index : piece.sections)
        if (index >= 0 && index < sections.size())
            widest = std::max(widest, sections[index].end - sections[index].start);
    return widest;
}

// The width across the fabric of a folded piece's half above the fold line, which lies level on
// the fold; -1 for a piece that is not folded.
double halfWidth(const PieceRecord &piece)
{
    const std::vector<double> half =
        piece.fold != 0 ? halfAboveFold(piece) : std::vector<double>();
    return half.size() >= 6 ? widthAcross(half, 0) : -1.0;
}

} // namespace

double OstivaMarker::smallestWidth(const PieceRecord &piece)
{
    const double turned = smallestTurnedWidth(piece);
    if (turned < 0.0)
        return 0.0;
    // A folded piece may also be cut as its half above the fold line.
    const double half = halfWidth(piece);
    return half >= 0.0 ? std::min(turned, half) : turned;
}

QVector<int> OstivaMarker::piecesWiderThanTheFabric() const
{
    QVector<int> ids;
    const double usable = usableWidth();
    // A half keeps no margin on its fold, so it may be wider than a whole piece.
    const double usableByAHalf = d->usableWidthOfAHalf();
    for (const QVector<int> &stencil : d->stencils) {
        const PieceRecord &r = d->pieces[stencil.first()];
        // A fixed piece stays where the job puts it; the engine does not place it.
        if (r.fixed || smallestTurnedWidth(r) <= usable + kWidthAllowance)
            continue;
        const double half = halfWidth(r);
        if (half < 0.0 || half > usableByAHalf + kWidthAllowance)
            ids.append(r.shapeId);
    }
    return ids;
}

QVector<int> OstivaMarker::piecesWiderThanTheirSections() const
{
    QVector<int> ids;
    if (!hasSections() || !d->verticalSections)
        return ids;
    const QVector<int> tooWide = piecesWiderThanTheFabric();
    for (const QVector<int> &stencil : d->stencils) {
        const PieceRecord &r = d->pieces[stencil.first()];
        if (r.fixed || r.sections.isEmpty() || tooWide.contains(r.shapeId))
            continue;
        const double widest = widestSection(d->sections, r);
        if (widest >= 0.0 && smallestWidth(r) > widest + kWidthAllowance)
            ids.append(r.shapeId);
    }
    return ids;
}

int OstivaMarker::rotationGroupId(int code)
{
    return d->builtInGroupId(d->rotationGroups, &qrv_interface_t::add_rotation_group,
                             "add_rotation_group", code);
}

int OstivaMarker::firstFlipGroupId(int value)
{
    return d->builtInGroupId(d->firstFlipGroups, &qrv_interface_t::add_first_flip_group,
                             "add_first_flip_group", value);
}

int OstivaMarker::secondFlipGroupId(int value)
{
    return d->builtInGroupId(d->secondFlipGroups, &qrv_interface_t::add_second_flip_group,
                             "add_second_flip_group", value);
}

int OstivaMarker::rotationStepGroupId(const PieceRecord &piece)
{
    const qrv_interface_t *e = engine();
    if (e == nullptr || piece.tilt == 0.0)
        return -1;
    if (d->tiltGroup != -1)
        return d->tiltGroup;
    // The engine takes the step and the range in tenths of a degree, up to a full turn.
    if (!(std::round(d->maxTilt * 10.0) <= 3600.0)) {
        d->refuse(tr("Piece %1 may tilt, but the fabric's TILT %2 is out of range: the tilt is "
                     "at most 360 degrees.")
                      .arg(piece.shapeId)
                      .arg(d->maxTilt));
        return -1;
    }
    int32_t id = -1;
    const int32_t result = e->add_rotation_step_group(0, d->maxTilt, d->maxTilt, &id);
    d->accepted(result, "add_rotation_step_group");
    return cachedGroup(d->tiltGroup, result, id);
}

int OstivaMarker::sectionGroupId(const PieceRecord &piece)
{
    const qrv_interface_t *e = engine();
    if (e == nullptr)
        return -1;
    QStringList parts;
    QVector<int32_t> fabrics;
    for (int index : piece.sections) {
        if (index < 0 || static_cast<size_t>(index) >= d->sectionFabrics.size())
            return -1;
        parts.append(QString::number(index));
        fabrics.append(d->sectionFabrics[static_cast<size_t>(index)]);
    }
    const QString key = parts.join(QLatin1Char(' '));
    auto cached = d->sectionGroups.constFind(key);
    if (cached != d->sectionGroups.constEnd())
        return cached.value();
    int32_t id = -1;
    if (!d->accepted(e->add_section_group(0, fabrics.constData(),
                                          static_cast<int32_t>(fabrics.size()), &id),
                     "add_section_group"))
        id = -1;
    d->sectionGroups.insert(key, id);
    return id;
}

void OstivaMarker::importRepeatFabrics()
{
    const qrv_interface_t *e = engine();
    if (e == nullptr || d->repeatMode == -1)
        return;
    bool ok = true;
    if (d->repeatMode == 3 || (d->repeatMode == 1 && d->repeatX >= 1.0)) {
        d->importing = tr("the fabric's REPETITION X");
        const double xs[1] = {d->repeatX};
        const double ys[1] = {0.0};
        int32_t shapeId = -1;
        int32_t fabricId = -1;
        ok = d->accepted(e->add_geometric_shape_double_arrays(xs, ys, 1, 2, &shapeId),
                         "add_geometric_shape_double_arrays");
        ok = ok && d->accepted(e->begin_fabric_import(1, 1, &fabricId), "begin_fabric_import");
        if (ok)
            d->xStripeFabric = fabricId;
        ok = ok && d->accepted(e->add_fabric_geometric_construction_simple(
                                   shapeId, truncateToInt(d->repeatOffsetX), 0,
                                   truncateToInt(d->repeatX), 0),
                               "add_fabric_geometric_construction_simple");
    }
    if (ok && (d->repeatMode == 3 || (d->repeatMode == 1 && d->repeatY >= 1.0))) {
        d->importing = tr("the fabric's REPETITION Y");
        const double xs[1] = {0.0};
        const double ys[1] = {d->repeatY};
        int32_t shapeId = -1;
        int32_t fabricId = -1;
        ok = d->accepted(e->add_geometric_shape_double_arrays(xs, ys, 1, 2, &shapeId),
                         "add_geometric_shape_double_arrays");
        ok = ok && d->accepted(e->begin_fabric_import(3, 1, &fabricId), "begin_fabric_import");
        if (ok)
            d->yStripeFabric = fabricId;
        ok = ok && d->accepted(e->add_fabric_geometric_construction_simple(
                                   shapeId, 0, truncateToInt(d->repeatOffsetY), 0,
                                   truncateToInt(d->repeatY)),
                               "add_fabric_geometric_construction_simple");
    }
}

void OstivaMarker::importFoldFabric()
{
    const qrv_interface_t *e = engine();
    if (e == nullptr || d->foldType == 0)
        return;
    d->foldMatchingGroup = -1;
    d->tubularFlipGroup = -1;
    const int32_t w = truncateToInt(d->markerWidth);
    // The fold is a line along the whole length: a fold fabric without a repeat would be a
    // single point, on which only one half could lie. A book fold repeats at twice the width,
    // so that its one line within the fabric is the folded edge; a tube has its two folds a
    // width apart.
    int32_t offsetY = 0;
    int32_t repeatY = w;
    if (d->foldType == 1 || d->foldType == 2)
        repeatY = static_cast<int32_t>(std::min<int64_t>(2 * int64_t(w), INT32_MAX));
    if (d->foldType == 2)
        offsetY = w;

    d->importing = tr("the fabric's fold");
    const int32_t xs[1] = {0};
    const int32_t ys[1] = {0};
    int32_t shapeId = -1;
    int32_t fabricId = -1;
    int32_t group = -1;
    bool ok = d->accepted(e->add_geometric_shape_int_arrays(xs, ys, 1, 2, &shapeId),
                          "add_geometric_shape_int_arrays");
    ok = ok && d->accepted(e->begin_fabric_import(3, 1, &fabricId), "begin_fabric_import");
    if (ok)
        d->foldFabric = fabricId;
    ok = ok && d->accepted(e->add_fabric_geometric_construction_simple(shapeId, 0, offsetY, 0,
                                                                       repeatY),
                           "add_fabric_geometric_construction_simple");
    ok = ok && d->accepted(e->add_matching_group(0, fabricId, &group), "add_matching_group");
    if (ok)
        d->foldMatchingGroup = group;
    if (ok) {
        group = -1;
        if (d->accepted(e->add_second_flip_group(0, 1, &group), "add_second_flip_group"))
            d->tubularFlipGroup = group;
    }
}

void OstivaMarker::importSectionFabrics()
{
    const qrv_interface_t *e = engine();
    if (e == nullptr)
        return;
    d->sectionFabrics.assign(static_cast<size_t>(d->sections.size()), -1);
    bool ok = true;
    for (int i = 0; ok && i < d->sections.size(); i++) {
        const SectionRecord &section = d->sections[i];
        d->importing = tr("section %1 of the fabric").arg(i + 1);
        int32_t fabricId = -1;
        ok = d->accepted(e->begin_fabric_import(6, 2, &fabricId), "begin_fabric_import");
        if (ok)
            d->sectionFabrics[static_cast<size_t>(i)] = fabricId;
        for (double end : {section.start, section.end}) {
            const double xs[1] = {0.0};
            const double ys[1] = {end};
            int32_t shapeId = -1;
            ok = ok && d->accepted(e->add_geometric_shape_double_arrays(xs, ys, 1, 2, &shapeId),
                                   "add_geometric_shape_double_arrays");
            ok = ok && d->accepted(e->add_fabric_geometric_construction_simple(shapeId, 0, 0, 0,
                                                                               0),
                                   "add_fabric_geometric_construction_simple");
        }
    }
}

const QVector<QVector<int>> &OstivaMarker::stencilList() const
{
    return d->stencils;
}

int OstivaMarker::pieceOfRow(int row) const
{
    return d->pieceOfRow(row);
}

const QMap<int, PieceRecord> &OstivaMarker::pieces() const
{
    return d->pieces;
}

const QVector<MatchRecord> &OstivaMarker::matchings() const
{
    return d->matchings;
}

const QVector<SectionRecord> &OstivaMarker::sections() const
{
    return d->sections;
}

bool OstivaMarker::hasSections() const
{
    return !d->sections.isEmpty();
}

bool OstivaMarker::verticalSections() const
{
    return d->verticalSections;
}

double OstivaMarker::timeLimit() const
{
    return d->timeLimit;
}

double OstivaMarker::maxWaitingTime() const
{
    return d->maxWaitingTime;
}

double OstivaMarker::targetEfficiency() const
{
    return d->targetEfficiency;
}

double OstivaMarker::bestEfficiency() const
{
    return d->bestEfficiency;
}

int OstivaMarker::bestLength() const
{
    return d->bestLength;
}

namespace {

// The waiting timer's interval for a waiting time in seconds, within what a timer takes.
int waitingMilliseconds(double seconds)
{
    const double ms = seconds * 1000.0;
    if (std::isnan(ms) || ms >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (ms < 1.0)
        return 1;
    return static_cast<int>(ms);
}

// The engine's latched error text; empty when it has none to give.
QString engineErrorText(const qrv_interface_t *e)
{
    if (e == nullptr || e->get_error_text == nullptr)
        return QString();
    int32_t length = 0;
    // A text longer than this is not a message anybody can read in a box.
    constexpr int32_t kLongestText = 1 << 16;
    if (e->get_error_text(nullptr, &length) != QRV_OK || length <= 0 || length > kLongestText)
        return QString();
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    int32_t size = length + 1;
    if (e->get_error_text(text.data(), &size) != QRV_OK)
        return QString();
    text.back() = '\0';
    return QString::fromUtf8(text.data()).trimmed();
}

// Why a job was not run, for a headless run where no box explains it.
void writeReason(const QString &reason)
{
    if (reason.isEmpty())
        return;
    std::fprintf(stderr, "%s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

void OstivaMarker::start()
{
    QString exceptionText;
    try {
        {
            const std::lock_guard<std::mutex> hold(d->resultLock);
            d->outcome = RunOutcome::NotRun;
            clearRunData();
        }
        d->engineThread = OstivaMarkerPrivate::NoEngineThread;
        if (!EngineHolder::instance()->isBound() && !initialize()) {
            failRun(tr("Execute tivoraer failed!"));
            return;
        }

        bool read = false;
        bool converted = false;
        QString reason;
        {
            const std::lock_guard<std::mutex> hold(d->resultLock);
            read = readJobFile();
            converted = read && initializeDataStruct();
            reason = read ? d->error : d->marker.errorString();
        }
        if (!read) {
            qCDebug(lcTivora).noquote() << "Parse marker file failed:" << d->jobFilePath;
            writeReason(reason);
            emit finished();
            return;
        }
        if (!converted) {
            // A refusal that says why is the one line the user reads.
            if (reason.isEmpty())
                qCDebug(lcTivora, "initialize data struct failed.");
            writeReason(reason);
            emit finished();
            return;
        }

        // A piece the engine can place nowhere would only be missing from the result: the
        // user learns which and why, and the others are laid out. With none left to place
        // there is no run.
        // Against a fabric without a width every piece would be named as too wide.
        const QString fabricProblem = d->fabricProblem();
        if (!fabricProblem.isEmpty()) {
            failRun(fabricProblem);
            return;
        }
        const QVector<int> tooWide = piecesWiderThanTheFabric();
        if (!tooWide.isEmpty()) {
            int free = 0;
            for (const QVector<int> &stencil : d->stencils)
                free += d->pieces[stencil.first()].fixed ? 0 : 1;
            const bool nothingLeft = tooWide.size() == free;
            const QString text = d->widthWarning(tooWide, nothingLeft);
            if (nothingLeft) {
                failRun(text);
                return;
            }
            showWarningBox(QStringLiteral("Error"), text);
        }
        // The engine still lays such a piece, outside its sections: the user learns which.
        for (int id : piecesWiderThanTheirSections()) {
            const PieceRecord piece = d->pieces.value(id);
            qWarning().noquote()
                << tr("Piece %1 fits across none of its sections in any of its allowed "
                      "orientations: it is at least %2 cm wide, and its widest section is %3 cm "
                      "wide. It is laid outside its sections.")
                       .arg(id)
                       .arg(centimetres(smallestWidth(piece)),
                            centimetres(widestSection(d->sections, piece)));
        }

        // The job's own doing, but cloth would be cut twice or off the roll.
        for (const QString &line : d->fixedPieceWarnings())
            qWarning().noquote() << line;

        if (importToEngine() != 0) {
            failRun(refusal(tr("Import to engine failed.")));
            return;
        }
        if (setPieceParameters() != 0) {
            failRun(refusal(tr("Set piece parameters failed.")));
            return;
        }
        // The engine may report its first layout before the start returns.
        d->outcome = RunOutcome::NoResultSaved;
        // Set before the start: the thread may end before the start returns.
        d->engineThread = OstivaMarkerPrivate::EngineThreadRunning;
        d->runClock.start();
        if (startNesting() != 0) {
            d->engineThread = OstivaMarkerPrivate::NoEngineThread;
            failRun(refusal(tr("Start nesting failed.")));
            return;
        }
        return;
    } catch (const std::exception &e) {
        exceptionText = QString::fromLocal8Bit(e.what());
    } catch (...) {
    }

    // Whatever the engine was given is left behind with it.
    try {
        qWarning().noquote() << "The run could not start:" << exceptionText;
        unInitialize();
        d->engineThread = OstivaMarkerPrivate::NoEngineThread;
        QString text = tr("Execute tivoraer failed!");
        if (!exceptionText.isEmpty())
            text += QLatin1Char('\n') + exceptionText;
        failRun(text);
    } catch (...) {
    }
}

void OstivaMarker::failRun(const QString &text)
{
    d->outcome = RunOutcome::NotRun;
    showWarningBox(QStringLiteral("Error"), text);
    emit finished();
}

QString OstivaMarker::refusal(const QString &step) const
{
    // The reason is what the user reads first; the step that failed follows it. The driver's
    // own reason (which holds the engine's text of a refused import) wins over the engine's.
    QString reason = d->error;
    if (reason.isEmpty()) {
        const QString said = engineTextForJob(engineErrorText(engine()), d->rowPieces());
        if (said != QLatin1String("No error."))
            reason = said;
    }
    return reason.isEmpty() ? step : reason + QLatin1Char('\n') + step;
}

void OstivaMarker::stop()
{
    try {
        EngineHolder *holder = EngineHolder::instance();
        const qrv_interface_t *e = holder->engine();
        if (holder->isBound() && e != nullptr) {
            // It returns at once; the run's end comes through the stop callback.
            if (e->stop_nesting != nullptr)
                e->stop_nesting();
        } else {
            emit finished();
        }
    } catch (...) {
    }
}

void OstivaMarker::collectResult(void *best)
{
    const qrv_interface_t *e = engine();
    if (best == nullptr || e == nullptr)
        return;

    double efficiency = 0.0;
    {
        const std::lock_guard<std::mutex> hold(d->resultLock);
        int32_t length = 0;
        // A failed reading leaves the best known so far as it was, and writes nothing.
        if (e->get_result_summary(best, nullptr, nullptr, &length, &efficiency) != QRV_OK)
            return;
        d->bestLength = length;
        d->bestEfficiency = efficiency;
        if (length <= 0)
            return;

        int32_t rows = 0;
        if (e->get_result_stencil_count(&rows) == QRV_OK) {
            for (int32_t row = 0; row < rows; row++) {
                int32_t instance = -1;
                int32_t placements = 0;
                if (e->get_result_stencil(best, row, &instance, &placements) != QRV_OK)
                    break;
                if (instance >= 0) {
                    readPiecePlacements(row, instance, placements, best);
                } else if (const int id = d->pieceOfRow(row); id != -1) {
                    // A piece this layout leaves out must not keep the place an earlier
                    // layout, or the job, gave it: the result would put it over the others.
                    LumSystem::GeometricShape *shape = d->shapes.value(id, nullptr);
                    if (shape != nullptr)
                        shape->setPlaced(false);
                }
            }
        }

        if (d->marker.applyMarker(QStringLiteral("Lum Tivora"), true)) {
            d->outcome = RunOutcome::Saved;
            // Every shape the result leaves off the marker: a fixed one the engine could not
            // lay, and a stencil's further outlines, which never go to the engine.
            d->unplaced.clear();
            for (const QVector<int> &stencil : d->stencils) {
                for (int id : stencil) {
                    const LumSystem::GeometricShape *shape = d->shapes.value(id, nullptr);
                    if (shape != nullptr && !shape->placed())
                        d->unplaced << id;
                }
            }
            d->writeFailure.clear();
        } else {
            // The run goes on: a later layout may be written.
            const QString why = d->marker.errorString();
            if (why != d->writeFailure)
                qWarning().noquote() << "The result file was not written:" << why;
            d->writeFailure = why.isEmpty() ? QStringLiteral("?") : why;
            d->outcome = RunOutcome::NoResultSaved;
        }
    }

    if (!(d->targetEfficiency > efficiency))
        stop();
    else
        d->newSolution = true;
}

void OstivaMarker::readPiecePlacements(int row, int instance, int placementCount, void *best)
{
    const qrv_interface_t *e = engine();
    const int id = d->pieceOfRow(row);
    if (e == nullptr || id == -1)
        return;
    LumSystem::GeometricShape *shape = d->shapes.value(id, nullptr);
    if (shape == nullptr)
        return;
    const PieceRecord r = d->pieces.value(id);

    for (int k = 0; k < placementCount; k++) {
        int32_t placed = 0;
        int32_t fixed = 0;
        int32_t x = 0;
        int32_t y = 0;
        double angle = 0.0;
        double tilt = 0.0;
        int32_t firstFlip = 0;
        int32_t secondFlip = 0;
        const int32_t code = e->get_result_placement(best, row, k, &placed, &fixed, &x, &y, &angle,
                                                     &tilt, &firstFlip, &secondFlip, nullptr,
                                                     nullptr);
        if (code != QRV_OK) {
            shape->setPlaced(false);
            return;
        }
        // An unplaced placement carries nothing else: the shape keeps its angle, flip and fold.
        if (placed == 0) {
            shape->setPlaced(false);
            continue;
        }
        const bool onMarker = fixed == 1;
        shape->setPlaced(onMarker);
        const WrittenPose pose = writtenPose(r, instance, {x, y, angle, firstFlip, secondFlip});
        shape->setRotationAngle(pose.angle);
        shape->setFlipped(pose.flip);
        shape->setFolded(pose.fold);
        if (onMarker)
            shape->setTotalTranslate(QPointF(pose.translateX, pose.translateY));
    }
}

OstivaMarker::WrittenPose OstivaMarker::writtenPose(const PieceRecord &r, int instance,
                                                    const EnginePlacement &p)
{
    WrittenPose pose;
    // The engine's angle already holds the tilt.
    pose.angle = p.angle;
    // A fixed piece the engine kept where it was put is written as it was laid, exactly: the
    // job's mirror, its turn (to the engine's tenth of a degree, in the job's own count of
    // turns) and the small move of that rounding, none for a whole tenth.
    if (r.fixed && instance == 0) {
        const EnginePose kept = fixedPose(r);
        if (p.x == kept.x && p.y == kept.y && sameTurn(p.angle, kept.angle) &&
            (p.firstFlip != 0) == (kept.firstFlip != 0) &&
            (p.secondFlip != 0) == (kept.secondFlip != 0)) {
            const FixedLay lay = fixedLay(r);
            pose.angle = lay.angle;
            pose.flip = r.flipCode;
            pose.translateX = lay.moveX / kEngineUnitsPerCentimetre;
            pose.translateY = lay.moveY / kEngineUnitsPerCentimetre;
            return pose;
        }
    }
    // The engine reports its own flips of its shape; the file describes the job's outline
    // as placed, so the shape's own mirror joins them.
    const InstanceMirror own = instanceMirror(r, instance);
    const bool mirrorX = (p.firstFlip != 0) != own.x;
    const bool mirrorY = (p.secondFlip != 0) != own.y;
    const PointXY move = originMove(own, p.firstFlip != 0, p.secondFlip != 0, p.angle);
    // A half carries its mirror in y in its fold code; a whole piece, folded or not, in
    // its flip code.
    pose.flip = (mirrorX ? 2 : 0) + (mirrorY && (r.fold == 0 || instance == 0) ? 1 : 0);
    // The fold code mirrors the half in y; a half on a top fold that the engine turned by a
    // half turn instead already has its fold line at the top.
    pose.fold = instance == 0 ? 0 : (mirrorY ? 1 : 3);
    pose.translateX = (p.x + move.x - r.positionX) / kEngineUnitsPerCentimetre;
    pose.translateY = (p.y + move.y - r.positionY) / kEngineUnitsPerCentimetre;
    return pose;
}

void OstivaMarker::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == d->tickTimer && d->tickTimer != 0 && d->newSolution.exchange(false))
        d->waitingTimer->start(waitingMilliseconds(d->maxWaitingTime));
    QObject::timerEvent(event);
}

bool OstivaMarker::newSolutionPending() const
{
    return d->newSolution;
}

QVector<int> OstivaMarker::unplacedPieces() const
{
    return d->unplaced;
}

RunOutcome OstivaMarker::outcome() const
{
    return d->outcome;
}

bool OstivaMarker::engineThreadRunning() const
{
    return d->engineThread == OstivaMarkerPrivate::EngineThreadRunning;
}

void OstivaMarker::noteStop(StopCause cause)
{
    StopCause none = StopCause::None;
    d->stopCause.compare_exchange_strong(none, cause);
}

StopCause OstivaMarker::stopCause() const
{
    return d->stopCause;
}

bool OstivaMarker::resultWriteFailed() const
{
    return !d->writeFailure.isEmpty();
}

bool OstivaMarker::timeLimitPassed() const
{
    return d->runClock.isValid() && d->timeLimit > 0 &&
           double(d->runClock.elapsed()) >= d->timeLimit * 1000.0;
}

bool OstivaMarker::engineThreadEnded() const
{
    return d->engineThread == OstivaMarkerPrivate::EngineThreadEnded;
}

std::unique_lock<std::mutex> OstivaMarker::lockResults()
{
    return std::unique_lock<std::mutex>(d->resultLock);
}

} // namespace QRV
