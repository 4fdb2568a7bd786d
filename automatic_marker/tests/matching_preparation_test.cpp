// Matching preparation: chaining and merging matchings, reference points and mirror flags of
// matched pieces, the closing residual of loops, and the modes of the groups a chain gets.
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "MatchingPreparation.h"

using namespace QRV;

namespace {

// One request for a matching group as the engine would receive it. Comparing both members lets a
// test check a whole sequence of requests, order included, with one vector comparison.
struct GroupCall {
    int mode;
    int fabric;
    bool operator==(const GroupCall &o) const { return mode == o.mode && fabric == o.fabric; }
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints modes and
// fabrics instead of raw bytes.
void PrintTo(const GroupCall &c, std::ostream *out)
{
    *out << "(mode " << c.mode << ", fabric " << c.fabric << ")";
}

// The callback is a plain function with no context argument, so what it records and how it answers
// have to live in globals. SetUp resets both, or one test's calls would leak into the next.
std::vector<GroupCall> g_groupCalls;
bool g_refuseGroups = false;

// Stands in for the engine's group call. Ids follow the order of the calls from 100, so with both
// stripe fabrics set the first chain gets 100 for x and 101 for y, and the next one 102 and 103.
int32_t recordMatchingGroup(int32_t mode, int32_t fabric, int32_t *id)
{
    // The call is logged before the refusal is decided, so a refused request still counts. On
    // refusal *id is left unwritten.
    g_groupCalls.push_back({mode, fabric});
    if (g_refuseGroups)
        return QRV_INVALID_ARGUMENT;
    *id = 100 + static_cast<int32_t>(g_groupCalls.size()) - 1;
    return QRV_OK;
}

const int kXFabric = 7;
const int kYFabric = 9;

class Matchings : public ::testing::Test
{
protected:
    // Several tests call this again in mid-test to start afresh. Inserting under an existing key
    // replaces the record, which wipes references, groups and mirror flags of the previous run.
    // The list is not cleared, so each new run must assign it.
    void SetUp() override
    {
        g_groupCalls.clear();
        g_refuseGroups = false;
        table.add_matching_group = recordMatchingGroup;
        fabrics.xStripeFabric = kXFabric;
        fabrics.yStripeFabric = kYFabric;
        fabrics.repeatX = 40000;
        fabrics.repeatY = 30000;
        for (int id = 0; id < 4; id++) {
            PieceRecord piece;
            piece.shapeId = id;
            // Centres differ per piece and per axis, for example (1000, 500) for piece 0 and
            // (2000, 1000) for piece 1, so mirroring about the wrong piece or axis gives a
            // different number.
            piece.centreX = 1000.0 * (id + 1);
            piece.centreY = 500.0 * (id + 1);
            pieces.insert(id, piece);
        }
    }

    // The point named one lies on the first piece and another on the second. When a chain reverses
    // a record, the pieces and these points must swap together.
    static MatchRecord match(int first, int second, int code, std::pair<double, double> one,
                             std::pair<double, double> another,
                             std::pair<double, double> offset = {0, 0})
    {
        MatchRecord r;
        r.firstPiece = first;
        r.secondPiece = second;
        r.code = code;
        r.firstX = one.first;
        r.firstY = one.second;
        r.secondX = another.first;
        r.secondY = another.second;
        r.offsetX = offset.first;
        r.offsetY = offset.second;
        return r;
    }

    // Works in place on list and pieces and drops the returned notes. Tests that check the notes
    // call prepareMatchings themselves.
    void prepare() { prepareMatchings(&table, fabrics, list, pieces); }

    // Being const, this uses the QMap lookup that returns a default record for a missing id and
    // does not insert one, so reading a reference cannot change the size of the table.
    std::pair<double, double> reference(int id) const
    {
        return {pieces[id].referenceX, pieces[id].referenceY};
    }
    std::pair<int, int> groups(int id) const
    {
        return {pieces[id].matchingGroupX, pieces[id].matchingGroupY};
    }

    // Value-initialised, with just the group callback filled in by SetUp.
    qrv_interface_t table = {};
    MatchingFabrics fabrics;
    QVector<MatchRecord> list;
    QMap<int, PieceRecord> pieces;
};

// The second record names B last, while the chain A-B ends at B, so it has to be turned round
// before it can follow.
TEST_F(Matchings, RecordJoiningAChainBackwardsIsReversedInTheList)
{
    list = {match(0, 1, 2, {1, 2}, {3, 4}), match(2, 1, 2, {5, 6}, {7, 8})};
    prepare();
    // C-B becomes B-C with its points swapped.
    EXPECT_EQ(list[1].firstPiece, 1);
    EXPECT_EQ(list[1].secondPiece, 2);
    EXPECT_EQ(list[1].firstX, 7);
    EXPECT_EQ(list[1].secondY, 6);
    // One chain A-B, B-C: C follows B's reference.
    EXPECT_EQ(reference(0), std::make_pair(1.0, 2.0));
    EXPECT_EQ(reference(1), std::make_pair(3.0, 4.0));
    // C is placed from B's reference, less the record's point on B, plus its point on C: 3 - 7 + 5
    // = 1 and 4 - 8 + 6 = 2.
    EXPECT_EQ(reference(2), std::make_pair(3.0 - 7 + 5, 4.0 - 8 + 6));
    EXPECT_EQ(g_groupCalls, (std::vector<GroupCall>{{0, kXFabric}, {0, kYFabric}}));
    for (int id : {0, 1, 2})
        EXPECT_EQ(groups(id), std::make_pair(100, 101));
    EXPECT_EQ(groups(3), std::make_pair(-1, -1)) << "an unmatched piece keeps no group";
}

TEST_F(Matchings, ChainsThatMeetAreMerged)
{
    // A-B and C-D share no piece and start as two chains; the third record joins the end of one to
    // the start of the other. Had they stayed apart, there would be four group calls instead of
    // two.
    list = {match(0, 1, 2, {1, 1}, {2, 2}), match(2, 3, 2, {3, 3}, {4, 4}),
            match(1, 2, 2, {5, 5}, {6, 6})};
    prepare();
    EXPECT_EQ(g_groupCalls.size(), 2u) << "one chain A-B, B-C, C-D";
    for (int id : {0, 1, 2, 3})
        EXPECT_EQ(groups(id), std::make_pair(100, 101));
    EXPECT_EQ(list[2].firstPiece, 1) << "merging leaves the list alone";
}

// The points on C, where the loop closes, do not enter the residual; it sums the jumps at A and B.
// The x part, -54997, leaves -14997 after division by 40000, and 5003 is already below 30000.
// Subtracting these from A's point (3, 3) gives (15000, -5000).
TEST_F(Matchings, LoopWithAFreeMatchingTakesTheClosingResidual)
{
    // A -> B (code 0), B -> C (code 2), C -> A (code 0): the chain becomes C-A, A-B, B-C.
    const QVector<MatchRecord> loop = {match(0, 1, 0, {10000, 10000}, {20000, 20000}),
                                       match(1, 2, 2, {65000, 5000}, {0, 0}),
                                       match(2, 0, 0, {7000, 100000}, {3, 3})};
    list = loop;
    prepare();
    // Residual: (3 - 10000) + (20000 - 65000) = -54997 in x, 5003 in y; remainders by the
    // repeats 40000 and 30000 keep the dividend's sign.
    EXPECT_EQ(g_groupCalls, (std::vector<GroupCall>{{0, kXFabric}, {0, kYFabric}}))
        << "the first record turned into code 2";
    // Piece 0 is placed by the first record C-A: its second match point less that offset.
    EXPECT_EQ(reference(0), std::make_pair(3.0 + 14997, 3.0 - 5003));

    // A repeat below one engine unit has no remainder: that direction keeps its offset.
    SetUp();
    fabrics.repeatX = 0.5;
    list = loop;
    prepare();
    EXPECT_EQ(reference(0), std::make_pair(3.0, 3.0 - 5003));

    // With neither repeat the loop is left as it is (code 0: modes 0 and 1).
    SetUp();
    fabrics.repeatX = 0;
    fabrics.repeatY = 0.25;
    list = loop;
    prepare();
    EXPECT_EQ(g_groupCalls, (std::vector<GroupCall>{{0, kXFabric}, {1, kYFabric}}));
    EXPECT_EQ(reference(0), std::make_pair(3.0, 3.0));
}

// The same first two records as in the loop, without the closing one. The chain stays open, so the
// first record keeps code 0 with modes 0 and 1, and its point gets no offset.
TEST_F(Matchings, ChainOfTwoKeepsItsRecords)
{
    list = {match(0, 1, 0, {10000, 10000}, {20000, 20000}), match(1, 2, 2, {65000, 5000}, {0, 0})};
    prepare();
    EXPECT_EQ(g_groupCalls, (std::vector<GroupCall>{{0, kXFabric}, {1, kYFabric}}));
    EXPECT_EQ(reference(0), std::make_pair(10000.0, 10000.0));
}

TEST_F(Matchings, FabricMatchingMakesAChainOfItsOwn)
{
    list = {match(3, -1, FabricMatchAny, {5, 5}, {0, 0}, {1, 2}),
            match(0, 1, 1, {1, 1}, {2, 2})};
    prepare();
    // The record's offset is subtracted from the match point: 5 - 1 = 4 and 5 - 2 = 3.
    EXPECT_EQ(reference(3), std::make_pair(4.0, 3.0));
    // The piece chain comes first, the fabric matching after it.
    EXPECT_EQ(g_groupCalls, (std::vector<GroupCall>{
                                {1, kXFabric}, {0, kYFabric}, {0, kXFabric}, {0, kYFabric}}));
    // Although listed first, the fabric matching asks for its groups after the piece chain, which
    // has used up ids 100 and 101.
    EXPECT_EQ(groups(3), std::make_pair(102, 103));
}

// Code 9 adds half the x repeat to the offset and code 8 half the y repeat: 100 + 20000 = 20100
// and 100 + 15000 = 15100. Both pieces of a pair move by the same amount, so their relative
// position is kept.
TEST_F(Matchings, HalfRepeatShifts)
{
    list = {match(0, 1, 9, {1000, 1000}, {2000, 2000}, {100, 0}),
            match(2, 3, 8, {1000, 1000}, {2000, 2000}, {0, 100})};
    prepare();
    EXPECT_EQ(reference(0), std::make_pair(1000.0 - 20100, 1000.0));
    EXPECT_EQ(reference(1), std::make_pair(2000.0 - 20100, 2000.0));
    EXPECT_EQ(reference(2), std::make_pair(1000.0, 1000.0 - 15100));
    EXPECT_EQ(reference(3), std::make_pair(2000.0, 2000.0 - 15100));
}

// A stripe fabric of -1 means no group is requested for that axis. References and mirror flags do
// not depend on the groups and are still written.
TEST_F(Matchings, WithoutStripesNoGroupButReferencesAndMirrors)
{
    fabrics.xStripeFabric = -1;
    fabrics.yStripeFabric = -1;
    list = {match(0, 1, 5, {100, 100}, {300, 200})};
    prepare();
    EXPECT_TRUE(g_groupCalls.empty());
    EXPECT_EQ(groups(1), std::make_pair(-1, -1));
    // Piece 1's centre is (2000, 1000): the second match point mirrored about it.
    EXPECT_EQ(reference(1), std::make_pair(300.0 + (2000 - 300) * 2, 200.0 + (1000 - 200) * 2));
    EXPECT_EQ(pieces[1].mirrorFlags, MirrorInX | MirrorInY);
}

// Each piece takes one match point and one group per axis; the matchings of the job that lose
// theirs to another are named once each, as the job writes them.
TEST_F(Matchings, DroppedMatchingsAreNamedOnce)
{
    // Each arg call fills the lowest numbered place left, so the arguments must be given in the
    // order %1 to %4. This wording is for a later matching that finds the point taken, the next
    // one for an earlier matching that loses it.
    const QString keeps =
        "The matching of piece %1 to %2 is not kept: piece %3 already takes its match point "
        "from its matching with %4";
    const QString loses =
        "The matching of piece %1 to %2 is not kept: piece %3 takes its match point from its "
        "matching with %4 instead";
    struct Case {
        const char *name;
        QVector<MatchRecord> list;
        QStringList notes;
    };
    const MatchRecord pocket = match(1, 0, 2, {200, 200}, {100, 100});
    // Pocket puts piece 0's point at (100, 100). A fabric point at (300, 100) is 200 off and is
    // reported, while (40100, -29900) differs by one whole repeat on each axis and agrees with it.
    const Case cases[] = {
        {"a fabric point elsewhere on a piece already matched",
         {pocket, match(0, -1, FabricMatchAny, {300, 100}, {0, 0})},
         {keeps.arg(0).arg("the fabric").arg(0).arg("piece 1")}},
        {"the same point, a whole repeat on",
         {pocket, match(0, -1, FabricMatchAny, {100 + 40000, 100 - 30000}, {0, 0})},
         {}},
        {"two fabric matchings of one piece",
         {match(2, -1, FabricMatchAny, {5, 5}, {0, 0}),
          match(2, -1, FabricMatchPlain, {5, 6}, {0, 0})},
         {keeps.arg(2).arg("the fabric").arg(2).arg("the fabric")}},
        {"a branch of pieces that follow one another's phase takes the piece away",
         {match(0, 1, 10, {1, 1}, {2, 2}), match(0, 2, 10, {3, 3}, {4, 4}),
          match(0, 3, 10, {5, 5}, {6, 6})},
         {loses.arg(0).arg("piece 2").arg(0).arg("piece 3"),
          loses.arg(0).arg("piece 1").arg(0).arg("piece 3")}},
        {"a branch of pieces held on the lines keeps every matching",
         {match(0, 1, 2, {1, 1}, {2, 2}), match(0, 2, 2, {3, 3}, {4, 4}),
          match(0, 3, 2, {5, 5}, {6, 6})},
         {}},
        {"a piece in the middle of a chain placed again by another",
         {match(0, 1, 2, {1, 1}, {2, 2}), match(1, 2, 2, {3, 3}, {4, 4}),
          match(3, 1, 2, {5, 5}, {7, 7})},
         {loses.arg(0).arg("piece 1").arg(1).arg("piece 3"),
          loses.arg(1).arg("piece 2").arg(1).arg("piece 3")}},
        // The second matching joins at the chain's first piece and goes in front: its TYPE
        // (on the lines) holds the first one's pieces too.
        {"matchings of one chain whose TYPEs hold the axes otherwise",
         {match(1, 0, 10, {1, 1}, {2, 2}), match(1, 2, 2, {3, 3}, {4, 4})},
         {QStringLiteral("The matching of piece 1 to piece 0 holds its pieces as the first "
                         "matching of their chain (piece 1 to piece 2) does: on the lines along "
                         "x, not to each other, on the lines along y, not to each other. "
                         "Matchings that share pieces are held alike; give them TYPEs that hold "
                         "the same axes alike.")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs untouched pieces, because the run before has written references and
        // groups into them.
        SetUp();
        list = c.list;
        EXPECT_EQ(prepareMatchings(&table, fabrics, list, pieces), c.notes);
    }
}

// Guards against reading a reference of (0, 0) as not yet set. If it were, the fabric matching
// would move the point to (9, 9) and no note would appear.
TEST_F(Matchings, MatchPointAtTheOutlinesOriginIsAMatchPoint)
{
    // The first matching puts piece 0's point at its origin; the fabric matching comes later
    // and finds the point taken.
    list = {match(0, 1, 2, {0, 0}, {2, 2}), match(0, -1, FabricMatchAny, {9, 9}, {0, 0})};
    const QStringList notes = prepareMatchings(&table, fabrics, list, pieces);
    EXPECT_EQ(reference(0), std::make_pair(0.0, 0.0));
    EXPECT_EQ(notes.size(), 1);
}

TEST_F(Matchings, RefusedGroupLeavesMinusOne)
{
    g_refuseGroups = true;
    list = {match(0, 1, 2, {1, 1}, {2, 2})};
    prepare();
    EXPECT_EQ(groups(0), std::make_pair(-1, -1));
}

// A record may name a piece that is not in the table; its other piece still gets its match point.
// The size check catches a lookup through the non-const QMap operator[], which inserts missing
// keys.
TEST_F(Matchings, PiecesOutsideTheTableAreLeftAlone)
{
    list = {match(7, 1, 2, {1, 1}, {2, 2}), match(2, -5, 2, {3, 3}, {4, 4})};
    prepare();
    EXPECT_EQ(reference(1), std::make_pair(2.0, 2.0));
    EXPECT_EQ(reference(2), std::make_pair(3.0, 3.0));
    EXPECT_EQ(pieces.size(), 4) << "no record is made up for a missing piece";
}

// Expected outcome for one engine code. Modes are listed with and without an offset because codes
// 5, 6 and 7 change: code 6, for instance, goes from modes 0 and 1 to 0 and 0.
struct CodeCase {
    int code;
    int modeX, modeY;               // offset (0, 0)
    int modeXWithOffset, modeYWithOffset; // offset (5, 5)
    int mirrorFlags;
};

void PrintTo(const CodeCase &k, std::ostream *out)
{
    *out << "code " << k.code;
}

// Takes the fixture's setup and adds the code table as parameter, so each code runs as a test of
// its own.
class MatchingCodes : public Matchings, public ::testing::WithParamInterface<CodeCase>
{
};

TEST_P(MatchingCodes, GroupModesAndMirrors)
{
    const CodeCase &k = GetParam();
    list = {match(0, 1, k.code, {1, 1}, {2, 2})};
    prepare();
    EXPECT_EQ(g_groupCalls, (std::vector<GroupCall>{{k.modeX, kXFabric}, {k.modeY, kYFabric}}));
    EXPECT_EQ(pieces[1].mirrorFlags, k.mirrorFlags);
    EXPECT_EQ(pieces[0].mirrorFlags, 0) << "only the second piece is mirrored";

    // Without this reset the second run would append to the first run's two group calls and start
    // from pieces already placed and mirrored.
    SetUp();
    list = {match(0, 1, k.code, {1, 1}, {2, 2}, {5, 5})};
    prepare();
    EXPECT_EQ(g_groupCalls, (std::vector<GroupCall>{{k.modeXWithOffset, kXFabric},
                                                    {k.modeYWithOffset, kYFabric}}));
    // The second piece is mirrored first and shifted after, in the mirrored outline: as laid
    // (mirrored back), its match point lies on the other side of the line from the first's.
    const double cx = pieces[1].centreX, cy = pieces[1].centreY;
    // Codes 9 and 8 add half a repeat to the given offset, so for code 9 piece 1 ends at 2 - 5 -
    // 20000 = -20003 in x. With a mirror in x, as in code 3, it is 4000 - 2 - 5 = 3993.
    const double halfX = k.code == 9 ? 20000 : 0, halfY = k.code == 8 ? 15000 : 0;
    EXPECT_EQ(reference(1), std::make_pair((k.mirrorFlags & MirrorInX) ? 2 * cx - 2 - 5 - halfX
                                                                        : 2 - 5 - halfX,
                                           (k.mirrorFlags & MirrorInY) ? 2 * cy - 2 - 5 - halfY
                                                                        : 2 - 5 - halfY));
    EXPECT_EQ(reference(0), std::make_pair(1 - 5 - halfX, 1 - 5 - halfY));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, MatchingCodes,
    ::testing::Values(CodeCase{0, 0, 1, 0, 1, 0}, CodeCase{1, 1, 0, 1, 0, 0},
                      CodeCase{2, 0, 0, 0, 0, 0}, CodeCase{3, 1, 1, 1, 1, MirrorInX},
                      CodeCase{4, 1, 1, 1, 1, MirrorInY},
                      CodeCase{5, 1, 1, 0, 0, MirrorInX | MirrorInY},
                      CodeCase{6, 0, 1, 0, 0, MirrorInY}, CodeCase{7, 1, 0, 0, 0, MirrorInX},
                      CodeCase{8, 0, 0, 0, 0, 0}, CodeCase{9, 0, 0, 0, 0, 0},
                      CodeCase{10, 1, 1, 1, 1, 0}));

// Types 1 to 10 map to one less, and type 0 shares code 2 with type 3. Values outside 0 to 10 fall
// back to code 10, which sets no mirror flag.
TEST(EngineMatchType, MapsDocumentTypes)
{
    const int expected[] = {2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int type = 0; type < 11; type++)
        EXPECT_EQ(engineMatchType(type), expected[type]) << type;
    EXPECT_EQ(engineMatchType(11), 10);
    EXPECT_EQ(engineMatchType(-1), 10);
}

// Converting an out-of-range or NaN double to an integer is undefined behaviour in C++, so the
// limits must be checked before the cast. Fractions are cut towards zero, giving -2 and not -3 for
// -2.9.
TEST(TruncateToInt, ClampsInsteadOfOverflowing)
{
    EXPECT_EQ(truncateToInt(2.9), 2);
    EXPECT_EQ(truncateToInt(-2.9), -2);
    EXPECT_EQ(truncateToInt(1e12), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would have
    // a wider type.
    EXPECT_EQ(truncateToInt(-1e12), -2147483647 - 1);
    EXPECT_EQ(truncateToInt(NAN), 0);
    EXPECT_EQ(truncateToInt64(1e30), 9223372036854775807LL);
}

} // namespace
