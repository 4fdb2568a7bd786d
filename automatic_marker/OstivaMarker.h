#ifndef QRV_OSTIVAMARKER_H
#define QRV_OSTIVAMARKER_H

#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

#include "OstivaRecords.h"
#include "qrv_interface.h"

namespace LumSystem {
class Marker;
}

namespace QRV {

class OstivaMarkerPrivate;

// The auto-marker program's engine driver: binds the nesting engine, turns the marker job into
// engine calls and runs the nesting. One driver per process; the engine's callbacks reach the
// driver constructed last.
class OstivaMarker : public QObject
{
    Q_OBJECT

public:
    explicit OstivaMarker(const QString &jobFilePath);
    ~OstivaMarker() override;

    // The driver the engine's callbacks talk to, or null.
    static OstivaMarker *current();

    // The callback words the binding registers with the engine.
    static nesting_callbacks_t engineCallbacks();
    // Engine callbacks; they run on the engine's threads.
    static void callbackStartMarking();
    static void callbackTivoraResult(void *best);
    static void callbackStopMarking();

    LumSystem::Marker &marker();
    const LumSystem::Marker &marker() const;
    QString jobFilePath() const;
    // Reads the job file into the marker model.
    bool readJobFile();

    // Why the last conversion refused the job; empty when it did not.
    QString errorString() const;

    // Conversion of the parsed job into the driver's records, in engine units.
    void clearRunData();
    bool initializeDataStruct();
    bool initializeFabric();
    bool initializeMatchings();
    bool initializeSections();
    bool initializeStencils();

    // The import feed: 0 when the engine accepted the import, 1 otherwise.
    int importToEngine();
    // Result-row presets: 0, or the first engine code that is not 0.
    int setPieceParameters();
    // The timed start: the engine's code (0 = started).
    int startNesting();

    // Engine group ids, made once per run; -1 when the engine refuses.
    int rotationGroupId(int code);
    int firstFlipGroupId(int value);
    int secondFlipGroupId(int value);
    int rotationStepGroupId(const PieceRecord &piece);
    int sectionGroupId(const PieceRecord &piece);

    void importRepeatFabrics();
    void importFoldFabric();
    void importSectionFabrics();

    // The records of the current run.
    const QVector<QVector<int>> &stencilList() const;
    const QMap<int, PieceRecord> &pieces() const;
    const QVector<MatchRecord> &matchings() const;
    const QVector<SectionRecord> &sections() const;
    bool hasSections() const;
    bool verticalSections() const;

    double timeLimit() const;
    double maxWaitingTime() const;
    double targetEfficiency() const;
    double bestEfficiency() const;
    int bestLength() const;

public slots:
    // Binds the engine beside the program; true when one is bound.
    static bool initialize();
    // Releases a bound engine.
    static void unInitialize();

signals:
    void started();
    void finished();

private:
    Q_DISABLE_COPY(OstivaMarker)
    std::unique_ptr<OstivaMarkerPrivate> d;
};

} // namespace QRV

#endif
