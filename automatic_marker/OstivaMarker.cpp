#include "OstivaMarker.h"

#include <QDebug>
#include <QPointF>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <limits>
#include <vector>

#include "EngineHolder.h"
#include "MatchingPreparation.h"
#include "PolygonSplitter.h"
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

// Imports an outline (x0, y0, x1, y1, ...) as a closed contour.
bool addOutline(const qrv_interface_t *e, const std::vector<double> &flat, int32_t *shapeId)
{
    const size_t n = flat.size() / 2;
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    return e->add_geometric_shape_double_points(flat.data(), static_cast<int32_t>(n), 0,
                                                shapeId) == QRV_OK;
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

// One of the engine's built-in groups (mode 0) for a value, made once and then kept in the
// value's cache entry.
template <size_t N>
int builtInGroupId(int (&cache)[N], BuiltInGroupOperation operation, int value)
{
    const qrv_interface_t *e = engine();
    if (e == nullptr || value < 0 || static_cast<size_t>(value) >= N)
        return -1;
    if (cache[value] != -1)
        return cache[value];
    int32_t id = -1;
    const int32_t result = (e->*operation)(0, value, &id);
    return cachedGroup(cache[value], result, id);
}

} // namespace

class OstivaMarkerPrivate
{
public:
    void resetEngineIds();
    QString pieceError(const PieceRecord &piece) const;

    QVector<QVector<int>> stencils;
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
    // No top margin, no left margin, no bottom margin: the engine takes them as one triple.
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
    double maxWaitingTime = 0.0;
    double targetEfficiency = 0.0;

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
};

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
        if (index < 0)
            return OstivaMarker::tr("Piece %1 has a section number that is empty or not a number.")
                .arg(piece.shapeId);
        if (index >= sections.size())
            return OstivaMarker::tr("Piece %1 names section %2, but the marker has %3 sections.")
                .arg(piece.shapeId)
                .arg(index + 1)
                .arg(sections.size());
    }
    return QString();
}

OstivaMarker::OstivaMarker(const QString &jobFilePath) : QObject(nullptr), d(new OstivaMarkerPrivate)
{
    d->jobFilePath = jobFilePath;
    d->foldType = 0;
    d->resetEngineIds();
    EngineHolder::instance();
    g_currentDriver = this;
}

OstivaMarker::~OstivaMarker()
{
    clearRunData();
    OstivaMarker *self = this;
    g_currentDriver.compare_exchange_strong(self, nullptr);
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
    words.thread_ending = reinterpret_cast<qrv_callback_word_t>(&OstivaMarker::callbackStopMarking);
    return words;
}

void OstivaMarker::callbackStartMarking()
{
    if (OstivaMarker *driver = current())
        emit driver->started();
}

void OstivaMarker::callbackTivoraResult(void *best)
{
    Q_UNUSED(best);
    qDebug("Invoke callbackTivoraResult.");
}

void OstivaMarker::callbackStopMarking()
{
    qDebug("Invoke callbackStopMarking.");
    if (OstivaMarker *driver = current())
        emit driver->finished();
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
    d->pieces.clear();
    d->matchings.clear();
    d->sections.clear();
    d->shapes.clear();
    d->interlock = 0.0;
    d->error.clear();
    d->resetEngineIds();
}

bool OstivaMarker::initializeDataStruct()
{
    const LumSystem::NesterPreferences *preferences = d->marker.preferences();
    d->timeLimit = preferences->timeLimit();
    d->maxWaitingTime = preferences->maxWaitForNewSolution();
    if (d->maxWaitingTime == 0.0)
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
    d->margins[0] = !noGap && !(fabric->spaceTop() > 0.0) ? 1 : 0;
    d->margins[1] = !noGap && !(fabric->spaceLeft() > 0.0) ? 1 : 0;
    d->margins[2] = !noGap && !(fabric->spaceBottom() > 0.0) ? 1 : 0;

    const int zeroRepeats = (repeat.x() == 0.0 ? 1 : 0) + (repeat.y() == 0.0 ? 1 : 0);
    d->repeatMode = zeroRepeats == 2 ? -1 : (zeroRepeats == 1 ? 1 : 3);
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
    // One section per rank; of two with the same rank the later one counts.
    QMap<int, QPointF> zones;
    for (const LumSystem::SectionInfo *section : infos->sectionInfo())
        zones.insert(section->rang(), section->zone() * kEngineUnitsPerCentimetre);
    d->verticalSections = infos->colorShade();
    d->interlock = infos->interLock() * kEngineUnitsPerCentimetre;
    for (auto it = zones.cbegin(); it != zones.cend(); ++it) {
        SectionRecord record;
        record.start = it.value().x();
        record.end = it.value().y();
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
                qDebug().noquote() << d->error;
                return false;
            }
            seenIds.insert(r.shapeId);
            r.positionX = truncateToInt(shape->position().x() * kEngineUnitsPerCentimetre);
            r.positionY = truncateToInt(shape->position().y() * kEngineUnitsPerCentimetre);
            r.angle = shape->angle();
            r.flipCode = shape->fliped();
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
                    qDebug().noquote() << problem;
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

    bool ok = e->begin_import() == QRV_OK;
    ok = ok && e->reserve_stencils(static_cast<int32_t>(d->stencils.size())) == QRV_OK;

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
    prepareMatchings(e, fabrics, d->matchings, d->pieces);

    d->bestEfficiency = -1.0;
    d->bestLength = 0;

    for (int i = 0; ok && i < d->stencils.size(); i++) {
        const int firstId = d->stencils[i].first();
        const PieceRecord r = d->pieces.value(firstId);
        const int instanceCount = r.fold != 0 ? 2 : 1;
        ok = e->begin_stencil_import(instanceCount) == QRV_OK;
        for (int j = 0; ok && j < instanceCount; j++) {
            ok = e->begin_instance_import(1, 0.0f, 0.0f) == QRV_OK;
            if (!ok)
                break;

            int32_t shapeId = -1;
            int32_t firstFlip = (r.flipCode & FirstFlipBit) ? 1 : 0;
            int32_t secondFlip = (r.flipCode & SecondFlipBit) ? 1 : 0;
            double ox = r.referenceX;
            double oy = r.referenceY;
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
                ok = addOutline(e, toFlat(points), &shapeId);
            } else if (j == 0) {
                ok = addOutline(e, r.outline, &shapeId);
                if (ok)
                    d->pieces[firstId].outlineShapeId = shapeId;
            } else {
                // The second instance of a folded piece is the half above the fold line.
                const std::vector<PointXY> points = toPoints(r.outline);
                PolygonSplitterY splitter(points.data(), points.size(), r.centreY);
                std::vector<PointXY> lower;
                std::vector<PointXY> upper;
                splitter.split(lower, upper);
                ok = addOutline(e, toFlat(upper), &shapeId);
                oy -= d->gapY;
            }

            ok = ok && e->begin_instance_shape_import(1, d->margins, d->margins, 0.0, 0, 0) ==
                           QRV_OK;
            ok = ok && e->set_instance_shape_offset(truncateToInt(ox), truncateToInt(oy)) ==
                           QRV_OK;
            ok = ok && e->add_instance_shape_geometric_construction(
                           shapeId, 0, 0, 0.0, firstFlip, secondFlip, 0, 0,
                           truncateToInt(std::max(d->gapX, d->gapY)), 1.0, 1.0, 0.0, 0.0,
                           -1) == QRV_OK;
            if (!ok)
                break;

            QVector<int32_t> groups;
            groups.append(rotationGroupId(r.rotationCode));
            groups.append(firstFlipGroupId(r.firstFlipAllowed ? 1 : 0));
            // A fabric that allows (almost) no tilt has no rotation step to make a group of.
            if (r.tilt > 0.0 && r.matchingGroupX == -1 && r.matchingGroupY == -1 &&
                d->maxTilt >= 0.1)
                groups.append(rotationStepGroupId(r));
            if (instanceCount == 1 || j == 0)
                groups.append(secondFlipGroupId(r.secondFlipAllowed ? 1 : 0));
            if (r.matchingGroupX != -1)
                groups.append(r.matchingGroupX);
            if (r.matchingGroupY != -1)
                groups.append(r.matchingGroupY);
            if (hasSections() && d->verticalSections)
                groups.append(sectionGroupId(r));
            if (j == 1) {
                groups.append(d->foldMatchingGroup);
                if (d->foldType == 3)
                    groups.append(d->tubularFlipGroup);
            }
            ok = !groups.contains(-1) &&
                 e->set_instance_groups(groups.constData(), static_cast<int32_t>(groups.size())) ==
                     QRV_OK;
        }
    }

    if (ok && e->set_main_fabric(truncateToInt(d->markerWidth)) == QRV_OK &&
        e->set_import_options(1, 0, -1) == QRV_OK)
        e->set_overlap(0);

    return e->end_import() == QRV_OK ? 0 : 1;
}

int OstivaMarker::setPieceParameters()
{
    const qrv_interface_t *e = engine();
    if (e == nullptr)
        return QRV_WRONG_STATE;
    int32_t rows = 0;
    int32_t code = e->get_result_stencil_count(&rows);
    // Row i is stencil i, which went to the engine as the record of its first shape.
    for (int32_t row = 0; code == QRV_OK && row < rows && row < d->stencils.size(); row++) {
        const PieceRecord r = d->pieces.value(d->stencils[row].first());
        if (r.fixed) {
            code = e->set_result_placement(row, 0, 1, 1, r.positionX, r.positionY, 0.0, 0.0, 0, 0,
                                           0, 1);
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
    if (hasSections() && !d->verticalSections) {
        const int32_t limit = truncateToInt(2 * std::max(d->gapX, d->gapY) - d->interlock);
        return e->start_nesting_timed_length_limited(2, d->timeLimit, limit, 0);
    }
    return e->start_nesting_timed(2, d->timeLimit);
}

int OstivaMarker::rotationGroupId(int code)
{
    return builtInGroupId(d->rotationGroups, &qrv_interface_t::add_rotation_group, code);
}

int OstivaMarker::firstFlipGroupId(int value)
{
    return builtInGroupId(d->firstFlipGroups, &qrv_interface_t::add_first_flip_group, value);
}

int OstivaMarker::secondFlipGroupId(int value)
{
    return builtInGroupId(d->secondFlipGroups, &qrv_interface_t::add_second_flip_group, value);
}

int OstivaMarker::rotationStepGroupId(const PieceRecord &piece)
{
    const qrv_interface_t *e = engine();
    if (e == nullptr || piece.tilt == 0.0)
        return -1;
    if (d->tiltGroup != -1)
        return d->tiltGroup;
    int32_t id = -1;
    const int32_t result = e->add_rotation_step_group(0, d->maxTilt, d->maxTilt, &id);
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
    if (e->add_section_group(0, fabrics.constData(), static_cast<int32_t>(fabrics.size()), &id) !=
        QRV_OK)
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
    if (d->repeatMode == 3 || (d->repeatMode == 1 && d->repeatX > 0.0)) {
        const double xs[1] = {d->repeatX};
        const double ys[1] = {0.0};
        int32_t shapeId = -1;
        int32_t fabricId = -1;
        ok = e->add_geometric_shape_double_arrays(xs, ys, 1, 2, &shapeId) == QRV_OK;
        ok = ok && e->begin_fabric_import(1, 1, &fabricId) == QRV_OK;
        if (ok)
            d->xStripeFabric = fabricId;
        ok = ok && e->add_fabric_geometric_construction_simple(
                       shapeId, truncateToInt(d->repeatOffsetX), 0, truncateToInt(d->repeatX),
                       0) == QRV_OK;
    }
    if (ok && (d->repeatMode == 3 || (d->repeatMode == 1 && d->repeatY > 0.0))) {
        const double xs[1] = {0.0};
        const double ys[1] = {d->repeatY};
        int32_t shapeId = -1;
        int32_t fabricId = -1;
        ok = e->add_geometric_shape_double_arrays(xs, ys, 1, 2, &shapeId) == QRV_OK;
        ok = ok && e->begin_fabric_import(3, 1, &fabricId) == QRV_OK;
        if (ok)
            d->yStripeFabric = fabricId;
        ok = ok && e->add_fabric_geometric_construction_simple(
                       shapeId, 0, truncateToInt(d->repeatOffsetY), 0,
                       truncateToInt(d->repeatY)) == QRV_OK;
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
    int32_t offsetY = 0;
    int32_t repeatY = 0;
    if (d->foldType == 2)
        offsetY = w;
    else if (d->foldType != 1)
        repeatY = w;

    const int32_t xs[1] = {0};
    const int32_t ys[1] = {0};
    int32_t shapeId = -1;
    int32_t fabricId = -1;
    int32_t group = -1;
    bool ok = e->add_geometric_shape_int_arrays(xs, ys, 1, 2, &shapeId) == QRV_OK;
    ok = ok && e->begin_fabric_import(3, 1, &fabricId) == QRV_OK;
    if (ok)
        d->foldFabric = fabricId;
    ok = ok && e->add_fabric_geometric_construction_simple(shapeId, 0, offsetY, 0, repeatY) ==
                   QRV_OK;
    ok = ok && e->add_matching_group(0, fabricId, &group) == QRV_OK;
    if (ok)
        d->foldMatchingGroup = group;
    if (ok && d->foldType == 3) {
        group = -1;
        if (e->add_second_flip_group(0, 1, &group) == QRV_OK)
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
        int32_t fabricId = -1;
        ok = e->begin_fabric_import(6, 2, &fabricId) == QRV_OK;
        if (ok)
            d->sectionFabrics[static_cast<size_t>(i)] = fabricId;
        for (double end : {section.start, section.end}) {
            const double xs[1] = {0.0};
            const double ys[1] = {end};
            int32_t shapeId = -1;
            ok = ok && e->add_geometric_shape_double_arrays(xs, ys, 1, 2, &shapeId) == QRV_OK;
            ok = ok && e->add_fabric_geometric_construction_simple(shapeId, 0, 0, 0, 0) == QRV_OK;
        }
    }
}

const QVector<QVector<int>> &OstivaMarker::stencilList() const
{
    return d->stencils;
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

} // namespace QRV
