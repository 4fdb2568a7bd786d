#include "MatchingPreparation.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace QRV {

namespace {

// A run of matchings in which each record's second piece is the next record's first piece.
using Chain = std::deque<MatchRecord>;

void reverseRecord(MatchRecord &r)
{
    std::swap(r.firstPiece, r.secondPiece);
    std::swap(r.firstX, r.secondX);
    std::swap(r.firstY, r.secondY);
}

void reverseChain(Chain &chain)
{
    for (MatchRecord &r : chain)
        reverseRecord(r);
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
        if (chain.front().firstPiece == record.secondPiece) {
            chain.push_front(record);
            return;
        }
        if (chain.front().firstPiece == record.firstPiece) {
            reverseRecord(record);
            chain.push_front(record);
            return;
        }
        if (chain.back().secondPiece == record.firstPiece) {
            chain.push_back(record);
            return;
        }
        if (chain.back().secondPiece == record.secondPiece) {
            reverseRecord(record);
            chain.push_back(record);
            return;
        }
    }
    chains.push_back(Chain{record});
}

// Merges chain i into chain j when they share an end piece.
bool mergeInto(Chain &i, Chain &j)
{
    if (i.front().firstPiece == j.front().firstPiece) {
        reverseChain(i);
        j.insert(j.begin(), i.begin(), i.end());
    } else if (i.front().firstPiece == j.back().secondPiece) {
        j.insert(j.end(), i.begin(), i.end());
    } else if (i.back().secondPiece == j.front().firstPiece) {
        j.insert(j.begin(), i.begin(), i.end());
    } else if (i.back().secondPiece == j.back().secondPiece) {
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
    if (std::none_of(chain.begin(), chain.end(), [](const MatchRecord &r) { return r.code == 2; }))
        return;
    const bool useX = fabrics.repeatX >= 1.0;
    const bool useY = fabrics.repeatY >= 1.0;
    if (!useX && !useY)
        return;
    double sumX = 0.0;
    double sumY = 0.0;
    for (size_t k = 1; k < chain.size(); k++) {
        sumX += chain[k - 1].secondX - chain[k].firstX;
        sumY += chain[k - 1].secondY - chain[k].firstY;
    }
    MatchRecord &first = chain.front();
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

void placeChain(const Chain &chain, const MatchingFabrics &fabrics, int groupX, int groupY,
                QMap<int, PieceRecord> &pieces)
{
    for (const MatchRecord &r : chain) {
        double dx = r.offsetX;
        double dy = r.offsetY;
        if (r.code == 8)
            dy += fabrics.repeatY / 2;
        if (r.code == 9)
            dx += fabrics.repeatX / 2;

        bool firstAlreadyPlaced = false;
        PieceRecord *p = pieceAt(pieces, r.firstPiece);
        if (p != nullptr) {
            if (p->referenceX == 0.0 && p->referenceY == 0.0) {
                p->referenceX = r.firstX;
                p->referenceY = r.firstY;
            } else {
                firstAlreadyPlaced = true;
            }
            p->referenceX -= dx;
            p->referenceY -= dy;
            p->matchingGroupX = groupX;
            p->matchingGroupY = groupY;
        }

        PieceRecord *q = pieceAt(pieces, r.secondPiece);
        if (q == nullptr)
            continue;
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
        q->referenceX -= dx;
        q->referenceY -= dy;
        q->matchingGroupX = groupX;
        q->matchingGroupY = groupY;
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

void prepareMatchings(const qrv_interface_t *engine, const MatchingFabrics &fabrics,
                      QVector<MatchRecord> &matchings, QMap<int, PieceRecord> &pieces)
{
    std::vector<Chain> chains;
    for (int n = 0; n < matchings.size(); n++) {
        if (!isFabricMatch(matchings[n]))
            addToChains(chains, matchings, n);
    }
    mergeChains(chains);
    for (const MatchRecord &r : matchings) {
        if (isFabricMatch(r))
            chains.push_back(Chain{r});
    }

    for (Chain &chain : chains) {
        applyClosingResidual(chain, fabrics);
        const int groupX = fabrics.xStripeFabric != -1
                               ? matchingGroupId(engine, chain.front(), fabrics.xStripeFabric, false)
                               : -1;
        const int groupY = fabrics.yStripeFabric != -1
                               ? matchingGroupId(engine, chain.front(), fabrics.yStripeFabric, true)
                               : -1;
        placeChain(chain, fabrics, groupX, groupY, pieces);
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
}

} // namespace QRV
