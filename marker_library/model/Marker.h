#ifndef LUMSYSTEM_MARKER_H
#define LUMSYSTEM_MARKER_H

#include "MarkerModelGlobal.h"

#include "GeometricShape.h"
#include "MarkerInfo.h"
#include "MatchingInfo.h"
#include "NesterPreferences.h"
#include "SectionInfo.h"
#include "SectionInfos.h"
#include "Stencil.h"

#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

namespace LumSystem {

class MarkerPrivate;

// One marker job in memory: read from the job file the host marker program writes, updated
// with the placements of a nesting run through the shapes' setters, and written back as the
// result file beside the job file. The marker owns every object it hands out.
//
// Use: parseMarker() once, read the model, store results in the shapes, applyMarker() after
// each stored result. One thread at a time.
class LUMSYSTEM_MODEL_EXPORT Marker : public QObject
{
    Q_DECLARE_TR_FUNCTIONS(LumSystem::Marker)

public:
    Marker();
    ~Marker() override;

    // Reads the job file at path. Returns false, with the reason in errorString(), when the
    // file cannot be read, is not a marker job (document type "lumaex", root element
    // "MARKER_DOCUMENT"), is written in an encoding that could not be written back or holds a
    // character its encoding lacks where no character reference can stand, nests its elements
    // too deeply, or holds a length the nesting engine cannot represent. A refused file leaves
    // the marker as it was, the job a result is written for included. Reading a second file
    // adds its stencils, matchings and sections to those held.
    bool parseMarker(const QString &path);

    // Writes the result file (see resultFilePath()): the job document with every "MARKER"
    // element replaced by one that lists every shape's placement. The file is replaced
    // atomically, so a reader sees the previous result or the new one, never a mixture.
    // Returns false, with the reason in errorString(), when no job file was read or the file
    // could not be written; the kept document holds the new "MARKER" either way.
    bool applyMarker(const QString &engineName, bool flipFirst);

    // The embedded objects, valid while the marker lives.
    NesterPreferences *preferences();
    const NesterPreferences *preferences() const;
    MarkerInfo *markerInfo();
    const MarkerInfo *markerInfo() const;
    SectionInfos *sectionInfos();
    const SectionInfos *sectionInfos() const;
    // In file order; the objects stay owned by the marker.
    QVector<MatchingInfo *> matchingInfo() const;
    QVector<Stencil *> stencils() const;

    // Why the last parseMarker() or applyMarker() failed; empty after a success.
    QString errorString() const;

    // The result file of a job file: "<folder>/<base>_Res.<suffix>", where the base name ends
    // at the first point ("shirt.size.xml" gives "shirt_Res.size.xml").
    static QString resultFilePath(const QString &jobPath);

private:
    Q_DECLARE_PRIVATE_D(m_d, Marker)
    std::unique_ptr<MarkerPrivate> m_d;
};

} // namespace LumSystem

#endif
