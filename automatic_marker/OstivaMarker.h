#ifndef QRV_OSTIVAMARKER_H
#define QRV_OSTIVAMARKER_H

#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>
#include <mutex>

#include "OstivaRecords.h"
#include "qrv_interface.h"

namespace LumSystem {
class Marker;
}

namespace QRV {

class OstivaMarkerPrivate;

// How a run ended, for the program's exit status.
enum class RunOutcome {
    NotRun,        // start() failed before the engine ran
    NoResultSaved, // no layout was written, or the last better layout failed to write
    Saved,         // the result file holds the best layout found
};

// The auto-marker program's engine driver: binds the nesting engine, turns the marker job into
// engine calls and runs the nesting. One driver per process; the engine's callbacks reach the
// driver constructed last.
// Who stopped a run before it ended by itself: its window (Stop, Escape, closing it) or a
// "close_all:" request from another instance.
enum class StopCause { None, Window, CloseRequest };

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
    // Word 8: the nesting thread's own end, announced as the end of the run is.
    static void callbackThreadEnding();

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

    // The width across the fabric the engine leaves a piece, in engine units: the fabric's width
    // less the gap it keeps to each edge that has a margin.
    double usableWidth() const;
    // A piece's smallest width across the fabric, in engine units, over the orientations its
    // rotation code allows (tilts aside; flips do not change it); for a piece that may be folded
    // also over its half above the fold line. 0 when the code is not one of a job file.
    static double smallestWidth(const PieceRecord &piece);
    // The ids of the pieces the engine is to place (not fixed) that are wider than the usable
    // width in every allowed orientation, in stencil order; a folded piece also as its half,
    // which keeps no margin on its fold.
    QVector<int> piecesWiderThanTheFabric() const;
    // With sections along the fabric (vertical), the ids of the pieces the engine is to place
    // that fit across the fabric but are wider than each of their sections in every allowed
    // orientation, in stencil order: the engine lays them outside their sections.
    QVector<int> piecesWiderThanTheirSections() const;

    // The import feed: 0 when the engine accepted the import, 1 otherwise.
    int importToEngine();
    // Result-row presets: 0, or the first engine code that is not 0.
    int setPieceParameters();
    // The timed start: the engine's code (0 = started).
    int startNesting();
    // Sections across the fabric are laid group by group: true, with the length by which a
    // section may reach back into the one before (twice the larger gap less the interlock, in
    // engine units). False for a job without such sections.
    bool groupOverlap(int32_t *overlap) const;
    // A marker length for the import to fix (engine units); 0 leaves it open.
    void setFixedLength(double length);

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
    // The piece (a stencil's first shape id) behind the engine's result row, or -1: a piece left
    // out before the import has no row, so rows and stencilList() need not line up.
    int pieceOfRow(int row) const;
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

    // Reads a better layout reported by the engine into the marker model, writes the result
    // file and applies the target efficiency. Runs on an engine thread; best is the engine's
    // live best-result record, valid for the duration of the call.
    // A placement as the engine reports it (engine units, degrees, its own flips) and as the
    // result file writes it (FLIP and TUBULAR codes, degrees, centimetres): a checker of the
    // engine's layouts reads the job's outlines through the same pose the program writes.
    struct EnginePlacement {
        int32_t x = 0;
        int32_t y = 0;
        double angle = 0.0;
        int32_t firstFlip = 0;
        int32_t secondFlip = 0;
    };
    struct WrittenPose {
        double angle = 0.0;
        int flip = 0;
        int fold = 0;
        double translateX = 0.0;
        double translateY = 0.0;
    };
    static WrittenPose writtenPose(const PieceRecord &r, int instance, const EnginePlacement &p);

    void collectResult(void *best);
    // Writes the placements of one result row into the model shape of the row's stencil.
    void readPiecePlacements(int row, int instance, int placementCount, void *best);

    // The shapes (ids, fixed ones and a stencil's further outlines included) that the last
    // written result leaves not placed. Read it while holding lockResults().
    QVector<int> unplacedPieces() const;

    // Whether a better layout waits for the next tick to (re)start the waiting timer.
    bool newSolutionPending() const;
    // The run's outcome so far. Read it while holding lockResults() to get a settled answer.
    RunOutcome outcome() const;
    // Holds result collection off while the returned lock lives: whoever ends the process
    // keeps it, so no write of the result file is cut short.
    std::unique_lock<std::mutex> lockResults();
    // Whether a run was started on the engine and its nesting thread has not yet announced its
    // own end (callback word 8). The end of the run (word 7) comes before it, while the thread
    // still joins its workers.
    bool engineThreadRunning() const;
    // The first cause noted wins: a close request that presses Stop stays a close request.
    void noteStop(StopCause cause);
    StopCause stopCause() const;
    // Whether the last result write failed, and whether the run's time limit has passed since
    // the engine started.
    bool resultWriteFailed() const;
    bool timeLimitPassed() const;
    // Whether the nesting thread of the started run has announced its own end: its workers are
    // joined and it does nothing more for the run than return.
    bool engineThreadEnded() const;

public slots:
    // Reads, converts and imports the job and starts the nesting. Returns once the engine
    // runs; every path that does not get there emits finished() before it returns.
    void start();
    // Asks the engine to stop; without an engine the run is over at once (finished()). Safe
    // to call from the engine's result callback: it waits for nothing.
    void stop();
    // Binds the engine beside the program; true when one is bound.
    static bool initialize();
    // Releases a bound engine.
    static void unInitialize();

signals:
    void started();
    void finished();

protected:
    // The 500 ms tick: after a better layout, (re)starts the waiting timer.
    void timerEvent(QTimerEvent *event) override;

private:
    // Ends a start() that failed after the engine was bound: the "Error" box, then finished().
    void failRun(const QString &text);
    // The box text of a step the engine refused: the step, then the engine's own error text.
    QString refusal(const QString &step) const;

    Q_DISABLE_COPY(OstivaMarker)
    std::unique_ptr<OstivaMarkerPrivate> d;
};

} // namespace QRV

#endif
