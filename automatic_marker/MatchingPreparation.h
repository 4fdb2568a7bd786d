#ifndef QRV_MATCHINGPREPARATION_H
#define QRV_MATCHINGPREPARATION_H

#include <QMap>
#include <QStringList>
#include <QVector>

#include "OstivaRecords.h"
#include "qrv_interface.h"

namespace QRV {

// The stripe fabrics the matchings bind to, and the pattern's repeat (engine units).
struct MatchingFabrics {
    int xStripeFabric = -1; // -1: none imported
    int yStripeFabric = -1;
    double repeatX = 0.0;
    double repeatY = 0.0;
};

// Turns the job's matchings into what the engine understands: links them into chains of pieces
// (reversing records of the list where a chain needs them the other way round), gives every
// matched piece its reference point, mirror flags and the two matching groups of its chain.
// Pieces are looked up by id; a matching naming a piece that is not in the table leaves that
// side alone. Without an engine, or without stripe fabrics, no group is made and the pieces'
// groups are -1. A piece takes one match point and one group per axis: the matchings of the
// job that lose theirs to a later one are returned, one sentence each, by the job's ids.
QStringList prepareMatchings(const qrv_interface_t *engine, const MatchingFabrics &fabrics,
                             QVector<MatchRecord> &matchings, QMap<int, PieceRecord> &pieces);

// The matching group of a chain that starts with the given record, bound to the x-stripe
// (yStripe false) or y-stripe fabric; -1 when the engine refuses it.
int matchingGroupId(const qrv_interface_t *engine, const MatchRecord &first, int fabricId,
                    bool yStripe);

} // namespace QRV

#endif
