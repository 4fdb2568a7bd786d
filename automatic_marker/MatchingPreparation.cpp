#include "MatchingPreparation.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <set>
#include <vector>

#include <QCoreApplication>

namespace QRV {

namespace {

// A matching as a chain holds it, with its place in the job's list (for the notes).
struct Link {
    MatchRecord record;
    int index;
};

// A run of matchings in which each record's second piece is the next record's first piece.
using Chain = std::deque<Link>;

void reverseRecord(MatchRecord &r)
{
    std::swap(r.firstPiece, r.secondPiece);
    std::swap(r.firstX, r.secondX);
    std::swap(r.firstY, r.secondY);
}

void reverseChain(Chain &chain)
{
    for (Link &link : chain)
        reverseRecord(link.record);
    std::reverse(chain.begin(), chain.end());
}

bool isFabricMatch(const MatchRecord &r)
{
    return r.code == FabricMatchAny || r.code == FabricMatchPlain;
}

// Links the record at index n into the first chain that it continues; the record is reversed
// in the list itself when it joins a chain the other way round.
void addToChains(std::vector<Chain> &chains, QVector<MatchRecord> &matchings, int n)
{
    MatchRecord &record = matchings[n];
    for (Chain &chain : chains) {
        const MatchRecord &front = chain.front().record;
        const MatchRecord &back = chain.back().record;
        if (front.firstPiece == record.secondPiece) {
            chain.push_front({record, n});
            return;
        }
        if (front.firstPiece == record.firstPiece) {
            reverseRecord(record);
            chain.push_front({record, n});
            return;
        }
        if (back.secondPiece == record.firstPiece) {
            chain.push_back({record, n});
            return;
        }
        if (back.secondPiece == record.secondPiece) {
            reverseRecord(record);
            chain.push_back({record, n});
            return;
        }
    }
    chains.push_back(Chain{{record, n}});
}

// Merges chain i into chain j when they share an end piece.
bool mergeInto(Chain &i, Chain &j)
{
    if (i.front().record.firstPiece == j.front().record.firstPiece) {
        reverseChain(i);
        j.insert(j.begin(), i.begin(), i.end());
    } else if (i.front().record.firstPiece == j.back().record.secondPiece) {
        j.insert(j.end(), i.begin(), i.end());
    } else if (i.back().record.secondPiece == j.front().record.firstPiece) {
        j.insert(j.begin(), i.begin(), i.end());
    } else if (i.back().record.secondPiece == j.back().record.secondPiece) {
        reverseChain(i);
        j.insert(j.end(), i.begin(), i.end());
    } else {
        return false;
    }
    return true;
}

// Merges the first pair (i, j), i < j, that mergeInto accepts, and again, until no pair is
// left. After a merge only the grown chain is new to the chains before the merged one, so they
// are tried against it alone instead of against everything: a job with thousands of
// matchings would otherwise take time cubic in their number.
void mergeChains(std::vector<Chain> &chains)
{
    size_t row = 0;
    while (row + 1 < chains.size()) {
        size_t grown = row + 1;
        while (grown < chains.size() && !mergeInto(chains[row], chains[grown]))
            grown++;
        if (grown == chains.size()) {
            row++;
            continue;
        }
        chains.erase(chains.begin() + static_cast<std::ptrdiff_t>(row));
        grown--;
        size_t k = 0;
        while (k < row) {
            if (!mergeInto(chains[k], chains[grown])) {
                k++;
                continue;
            }
            chains.erase(chains.begin() + static_cast<std::ptrdiff_t>(k));
            grown--;
            row--;
            k = 0;
        }
    }
}

// A closed loop of three or more matchings with a free one among them: the match points around
// the loop do not add up exactly, and what is left over, taken modulo the pattern's repeat,
// becomes the offset of the loop's first matching. A direction whose repeat is below one
// engine unit has no remainder to take and keeps its offset.
void applyClosingResidual(Chain &chain, const MatchingFabrics &fabrics)
{
    if (chain.size() < 3)
        return;
    if (std::none_of(chain.begin(), chain.end(), [](const Link &l) { return l.record.code == 2; }))
        return;
    const bool useX = fabrics.repeatX >= 1.0;
    const bool useY = fabrics.repeatY >= 1.0;
    if (!useX && !useY)
        return;
    double sumX = 0.0;
    double sumY = 0.0;
    for (size_t k = 1; k < chain.size(); k++) {
        sumX += chain[k - 1].record.secondX - chain[k].record.firstX;
        sumY += chain[k - 1].record.secondY - chain[k].record.firstY;
    }
    MatchRecord &first = chain.front().record;
    first.code = 2;
    if (useX)
        first.offsetX = static_cast<double>(truncateToInt64(sumX) %
                                            truncateToInt64(fabrics.repeatX));
    if (useY)
        first.offsetY = static_cast<double>(truncateToInt64(sumY) %
                                            truncateToInt64(fabrics.repeatY));
}

// Modes of the two matching groups of a chain, by the code of its first record.
int groupMode(const MatchRecord &r, bool yStripe)
{
    const bool offsetZero = yStripe ? r.offsetY == 0.0 : r.offsetX == 0.0;
    switch (r.code) {
    case 0:
        return yStripe ? 1 : 0;
    case 1:
        return yStripe ? 0 : 1;
    case 3:
    case 4:
    case 10:
        return 1;
    case 5:
        return offsetZero ? 1 : 0;
    case 6:
        return yStripe && offsetZero ? 1 : 0;
    case 7:
        return !yStripe && offsetZero ? 1 : 0;
    default:
        return 0;
    }
}

// Ids are the host's shape ids, not positions: they need not run from 0 without gaps. -1 is
// the fabric's side of a matching, so negative ids name no piece.
PieceRecord *pieceAt(QMap<int, PieceRecord> &pieces, int id)
{
    if (id < 0)
        return nullptr;
    auto it = pieces.find(id);
    return it == pieces.end() ? nullptr : &it.value();
}

// The shift is taken off in the outline the engine gets, after the matching's mirror. A
// mirrored piece's reference stays in the job's frame until every chain is placed (see
// prepareMatchings), so on a mirrored axis the shift is added here and the final mirror turns
// it into the subtraction: as laid, the match point lies on the other side of the line.
void takeShift(PieceRecord &piece, double dx, double dy)
{
    piece.referenceX += (piece.mirrorFlags & MirrorInX) ? dx : -dx;
    piece.referenceY += (piece.mirrorFlags & MirrorInY) ? dy : -dy;
}

// Whether two references of a piece come to the same place of the repeat (engine units).
bool samePlace(double a, double b, double repeat)
{
    const double tolerance = 0.5;
    double d = std::fabs(a - b);
    if (repeat >= 1.0)
        d = std::fmod(d, repeat);
    return d < tolerance || (repeat >= 1.0 && repeat - d < tolerance);
}

// Lays the chains' matchings on their pieces, and notes every matching of the job whose match
// point or group a later matching takes away from one of its pieces.
class Placement
{
public:
    Placement(const MatchingFabrics &fabrics, QMap<int, PieceRecord> &pieces,
              const QVector<MatchRecord> &asInTheJob)
        : fabrics(fabrics), pieces(pieces), job(asInTheJob),
          groupsOf(asInTheJob.size(), {-1, -1})
    {
    }

    void addGroup(int id, int mode)
    {
        if (id != -1)
            modes.insert(id, mode);
    }
    void placeChain(const Chain &chain, int groupX, int groupY);
    const QStringList &notes() const { return dropped; }

private:
    bool samePlaces(double ax, double ay, double bx, double by) const
    {
        return (fabrics.xStripeFabric == -1 || samePlace(ax, bx, fabrics.repeatX)) &&
               (fabrics.yStripeFabric == -1 || samePlace(ay, by, fabrics.repeatY));
    }
    void joinGroups(int id, PieceRecord &piece, int groupX, int groupY, int because);
    void dropTies(int id, int axis, int group, int because);
    void drop(int matching, int id, int because, bool already);
    QString side(int matching, int id) const;

    const MatchingFabrics &fabrics;
    QMap<int, PieceRecord> &pieces;
    const QVector<MatchRecord> job;
    // Piece id to the matching its match point comes from, and that point (before the shift).
    struct Taken {
        int from;
        double x, y;
    };
    QMap<int, Taken> taken;
    // Piece id to the matchings laid so far that name it.
    QMap<int, QVector<int>> ties;
    QVector<std::pair<int, int>> groupsOf; // per matching: its x and y group
    QMap<int, int> modes;                   // group id to mode
    std::set<int> reported;
    QStringList dropped;
};

// "piece 4" or "the fabric": the other side of the job's matching from piece id.
QString Placement::side(int matching, int id) const
{
    const MatchRecord &m = job[matching];
    const int other = m.firstPiece == id ? m.secondPiece : m.firstPiece;
    return other < 0 || isFabricMatch(m)
               ? QCoreApplication::translate("QRV::MatchingPreparation", "the fabric")
               : QCoreApplication::translate("QRV::MatchingPreparation", "piece %1").arg(other);
}

void Placement::drop(int matching, int id, int because, bool already)
{
    if (!reported.insert(matching).second)
        return;
    const MatchRecord &m = job[matching];
    const QString text =
        already ? QCoreApplication::translate(
                      "QRV::MatchingPreparation",
                      "The matching of piece %1 to %2 is not kept: piece %3 already takes its "
                      "match point from its matching with %4")
                : QCoreApplication::translate(
                      "QRV::MatchingPreparation",
                      "The matching of piece %1 to %2 is not kept: piece %3 takes its match "
                      "point from its matching with %4 instead");
    dropped << text.arg(m.firstPiece).arg(side(matching, m.firstPiece)).arg(id).arg(
        side(because, id));
}

// The matchings laid so far that hold piece id in the group it leaves on one axis.
void Placement::dropTies(int id, int axis, int group, int because)
{
    for (int t : ties.value(id)) {
        const int tied = axis == 0 ? groupsOf[t].first : groupsOf[t].second;
        if (tied == group)
            drop(t, id, because, false);
    }
}

// A piece belongs to one group per axis: moving it to another one takes it from the pieces it
// was matched to there, unless both groups hold their pieces on the lines themselves.
void Placement::joinGroups(int id, PieceRecord &piece, int groupX, int groupY, int because)
{
    const int now[2] = {groupX, groupY};
    int *held[2] = {&piece.matchingGroupX, &piece.matchingGroupY};
    for (int axis = 0; axis < 2; axis++) {
        const int old = *held[axis];
        if (old != -1 && old != now[axis] &&
            (modes.value(old) != 0 || modes.value(now[axis], 1) != 0))
            dropTies(id, axis, old, because);
        *held[axis] = now[axis];
    }
}

void Placement::placeChain(const Chain &chain, int groupX, int groupY)
{
    for (const Link &link : chain) {
        const MatchRecord &r = link.record;
        const int n = link.index;
        double dx = r.offsetX;
        double dy = r.offsetY;
        if (r.code == 8)
            dy += fabrics.repeatY / 2;
        if (r.code == 9)
            dx += fabrics.repeatX / 2;

        // A piece takes its match point from the first matching that reaches it; a later one
        // starts from the point it already has.
        groupsOf[n] = {groupX, groupY};
        bool firstAlreadyPlaced = false;
        PieceRecord *p = pieceAt(pieces, r.firstPiece);
        if (p != nullptr) {
            const auto was = taken.constFind(r.firstPiece);
            if (was == taken.constEnd()) {
                p->referenceX = r.firstX;
                p->referenceY = r.firstY;
                taken.insert(r.firstPiece, {n, r.firstX, r.firstY});
            } else {
                firstAlreadyPlaced = true;
                // A matching to the fabric has nothing but this point to keep.
                if (isFabricMatch(r) && !samePlaces(was->x, was->y, r.firstX, r.firstY))
                    drop(n, r.firstPiece, was->from, true);
            }
            takeShift(*p, dx, dy);
            joinGroups(r.firstPiece, *p, groupX, groupY, n);
            ties[r.firstPiece].append(n);
        }

        PieceRecord *q = pieceAt(pieces, r.secondPiece);
        if (q == nullptr)
            continue;
        const double wasX = q->referenceX;
        const double wasY = q->referenceY;
        if (firstAlreadyPlaced) {
            q->referenceX = p->referenceX - r.firstX + r.secondX;
            q->referenceY = p->referenceY - r.firstY + r.secondY;
        } else {
            q->referenceX = r.secondX;
            q->referenceY = r.secondY;
        }
        // The reference stays in the job's frame until every chain is placed (see
        // prepareMatchings): a mirrored piece is still cut as the job draws it.
        if (r.code == 3 || r.code == 5 || r.code == 7)
            q->mirrorFlags |= MirrorInX;
        if (r.code == 4 || r.code == 5 || r.code == 6)
            q->mirrorFlags |= MirrorInY;
        taken.insert(r.secondPiece, {n, q->referenceX, q->referenceY});
        takeShift(*q, dx, dy);
        // The matchings that placed this piece before lose the point they tied it by.
        if (ties.contains(r.secondPiece) &&
            !samePlaces(wasX, wasY, q->referenceX, q->referenceY))
            for (int t : ties.value(r.secondPiece))
                drop(t, r.secondPiece, n, false);
        joinGroups(r.secondPiece, *q, groupX, groupY, n);
        ties[r.secondPiece].append(n);
    }
}

} // namespace

int matchingGroupId(const qrv_interface_t *engine, const MatchRecord &first, int fabricId,
                    bool yStripe)
{
    if (engine == nullptr)
        return -1;
    int32_t id = -1;
    if (engine->add_matching_group(groupMode(first, yStripe), fabricId, &id) != QRV_OK)
        return -1;
    return id;
}

// A chain's groups hold every piece of it as its first matching's TYPE says: a later matching
// whose TYPE holds its pieces otherwise on an axis with lines is named, once, by the job's ids
// and the way round the job gives it.
static void noteOtherModes(const Chain &chain, bool xLines, bool yLines,
                           const QVector<MatchRecord> &asInTheJob, QStringList &notes)
{
    const MatchRecord &first = chain.front().record;
    const auto held = [](int mode) {
        return mode == 0 ? QCoreApplication::translate("QRV::MatchingPreparation", "on the lines")
                         : QCoreApplication::translate("QRV::MatchingPreparation",
                                                       "to each other");
    };
    for (const Link &link : chain) {
        QStringList axes;
        for (const bool y : {false, true}) {
            if (!(y ? yLines : xLines) || groupMode(link.record, y) == groupMode(first, y))
                continue;
            axes << QCoreApplication::translate("QRV::MatchingPreparation", "%1 along %2, not %3")
                        .arg(held(groupMode(first, y)), y ? QStringLiteral("y") : QStringLiteral("x"),
                             held(groupMode(link.record, y)));
        }
        if (axes.isEmpty())
            continue;
        const MatchRecord &own = asInTheJob[link.index];
        const MatchRecord &lead = asInTheJob[chain.front().index];
        notes << QCoreApplication::translate(
                     "QRV::MatchingPreparation",
                     "The matching of piece %1 to piece %2 holds its pieces as the first matching "
                     "of their chain (piece %3 to piece %4) does: %5. Matchings that share pieces "
                     "are held alike; give them TYPEs that hold the same axes alike.")
                     .arg(own.firstPiece)
                     .arg(own.secondPiece)
                     .arg(lead.firstPiece)
                     .arg(lead.secondPiece)
                     .arg(axes.join(QStringLiteral(", ")));
    }
}

QStringList prepareMatchings(const qrv_interface_t *engine, const MatchingFabrics &fabrics,
                             QVector<MatchRecord> &matchings, QMap<int, PieceRecord> &pieces)
{
    const QVector<MatchRecord> asInTheJob = matchings;
    std::vector<Chain> chains;
    for (int n = 0; n < matchings.size(); n++) {
        if (!isFabricMatch(matchings[n]))
            addToChains(chains, matchings, n);
    }
    mergeChains(chains);
    for (int n = 0; n < matchings.size(); n++) {
        if (isFabricMatch(matchings[n]))
            chains.push_back(Chain{{matchings[n], n}});
    }

    Placement placement(fabrics, pieces, asInTheJob);
    QStringList otherModes;
    for (Chain &chain : chains) {
        applyClosingResidual(chain, fabrics);
        const MatchRecord &first = chain.front().record;
        const int groupX = fabrics.xStripeFabric != -1
                               ? matchingGroupId(engine, first, fabrics.xStripeFabric, false)
                               : -1;
        const int groupY = fabrics.yStripeFabric != -1
                               ? matchingGroupId(engine, first, fabrics.yStripeFabric, true)
                               : -1;
        placement.addGroup(groupX, groupMode(first, false));
        placement.addGroup(groupY, groupMode(first, true));
        placement.placeChain(chain, groupX, groupY);
        noteOtherModes(chain, groupX != -1, groupY != -1, asInTheJob, otherModes);
    }
    // A mirrored piece's outline is imported mirrored about its centre, and the construction's
    // flip mirrors it back: the piece is laid and cut as the job draws it. Its reference point,
    // the match point less the shift, is a point of that piece, so it is given in the mirrored
    // outline's coordinates, and the engine carries it back with the material.
    for (PieceRecord &p : pieces) {
        if (p.mirrorFlags & MirrorInX)
            p.referenceX = p.referenceX + (p.centreX - p.referenceX) * 2;
        if (p.mirrorFlags & MirrorInY)
            p.referenceY = p.referenceY + (p.centreY - p.referenceY) * 2;
    }
    return placement.notes() + otherModes;
}

} // namespace QRV
