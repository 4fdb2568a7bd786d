// The engine driver's conversion of a marker job into engine calls: the exact call sequence
// of a small job, and the parts of it that folds, sections, tilts, repeats, fixed pieces and
// engine refusals change. The recording stand-in engine plays the engine.
#include <QFile>

#include <memory>
#include <utility>

#include "OstivaMarker.h"
#include "MarkerJobs.h"
#include "DriverFixture.h"

using namespace QRV;

namespace {

class ImportFeed : public DriverTest
{
protected:
    // Reads and converts the job; false (with the driver's error) when the conversion refuses.
    bool convert(const QByteArray &xml)
    {
        const bool converted = readAndConvert(xml);
        EXPECT_TRUE(jobRead);
        return converted;
    }

    // Converts, imports, presets and starts; returns every engine call made.
    QStringList feed(const QByteArray &xml)
    {
        EXPECT_TRUE(convert(xml)) << qPrintable(driver->errorString());
        EXPECT_EQ(driver->importToEngine(), 0);
        EXPECT_EQ(driver->setPieceParameters(), 0);
        EXPECT_EQ(driver->startNesting(), 0);
        return calls();
    }

};

// The same conversions fed to the real engine, which validates what it is given.
class RealEngineImport : public ImportFeed
{
protected:
    const char *engineSource() const override { return QRV_ENGINE_PATH; }

    int32_t importAndCheck(const QByteArray &xml)
    {
        EXPECT_TRUE(convert(xml)) << qPrintable(driver->errorString());
        return driver->importToEngine();
    }
};

TEST_F(RealEngineImport, ConvertedJobsPassTheEnginesValidation)
{
    const QByteArray jobs[] = {
        job("", twoPieces()),
        job("<SPREAD>TUBULAR</SPREAD>",
            twoPieces({}, "<FLIPABLE X=\"TRUE\" Y=\"FALSE\"/><FLIPED>2</FLIPED>")),
        job("<GAP X=\"0.2\" Y=\"0.3\"/><SPACE_TOP>1</SPACE_TOP>", twoPieces()),
        job("", twoPieces("<FIXPOSITION>TRUE</FIXPOSITION><POSITION X=\"1.5\" Y=\"2.25\"/>")),
        job("<REPETITION X=\"4\" Y=\"3\"/><REP_OFFSET X=\"0.5\" Y=\"0.25\"/>", twoPieces()),
        job("<TILT>3</TILT>", twoPieces("<TILT>2.5</TILT>")),
    };
    for (const QByteArray &xml : jobs) {
        EXPECT_EQ(importAndCheck(xml), 0) << xml.constData();
        int32_t count = -1;
        const qrv_interface_t *engine = holder()->engine();
        ASSERT_NE(engine, nullptr);
        EXPECT_EQ(engine->get_result_stencil_count(&count), QRV_OK);
        EXPECT_EQ(count, 2);
    }
}

TEST_F(ImportFeed, TwoPieceTubularJobGivesTheExactCallSequence)
{
    // The triangle may be flipped along y, and comes flipped (code 2) in the job.
    const QStringList log = feed(
        job("<SPREAD>TUBULAR</SPREAD>",
            twoPieces({}, "<FLIPABLE X=\"TRUE\" Y=\"FALSE\"/><FLIPED>2</FLIPED>")));
    const QStringList expected = {
        "begin_import()",
        "reserve_stencils(2)",
        // The fold: a one-point fabric repeating across the width, its matching group, and the
        // flip group that turns the lower layer over.
        "add_geometric_shape_int_arrays([0], [0], 1, 2) -> 0",
        "begin_fabric_import(3, 1) -> 0",
        "add_fabric_geometric_construction_simple(0, 0, 0, 0, 1500000)",
        "add_matching_group(0, 0) -> 0",
        "add_second_flip_group(0, 1) -> 1",
        // The rectangle: whole, then its upper half, held on a fold by its fold line (y 20 in
        // its own coordinates); it keeps no margin on the folds and turns no further than a
        // half turn.
        "begin_stencil_import(2)",
        "begin_instance_import(1, 0, 0)",
        "add_geometric_shape_double_points([0 0, 600000 0, 600000 400000, 0 400000], 4, 0) -> 1",
        "begin_instance_shape_import(1, [0, 0, 0], [0, 0, 0], 0, 0, 0)",
        "set_instance_shape_offset(0, 0)",
        "add_instance_shape_geometric_construction(1, 0, 0, 0, 0, 0, 0, 0, 100, 1, 1, 0, 0, -1)",
        "add_rotation_group(0, 1) -> 2",
        "add_first_flip_group(0, 0) -> 3",
        "add_second_flip_group(0, 0) -> 4",
        "set_instance_groups([2, 3, 4], 3)",
        "begin_instance_import(1, 0, 0)",
        "add_geometric_shape_double_points([600000 200000, 600000 400000, 0 400000, 0 200000, "
        "600000 200000], 5, 0) -> 2",
        "begin_instance_shape_import(1, [1, 0, 1], [1, 0, 1], 0, 0, 0)",
        "set_instance_shape_offset(0, 200000)",
        "add_instance_shape_geometric_construction(2, 0, 0, 0, 0, 0, 0, 0, 100, 1, 1, 0, 0, -1)",
        "set_instance_groups([2, 3, 0, 1], 4)",
        // The triangle, first flip set in both instances.
        "begin_stencil_import(2)",
        "begin_instance_import(1, 0, 0)",
        "add_geometric_shape_double_points([0 0, 500000 0, 250000 450000], 3, 0) -> 3",
        "begin_instance_shape_import(1, [0, 0, 0], [0, 0, 0], 0, 0, 0)",
        "set_instance_shape_offset(0, 0)",
        "add_instance_shape_geometric_construction(3, 0, 0, 0, 1, 0, 0, 0, 100, 1, 1, 0, 0, -1)",
        "add_rotation_group(0, 2) -> 5",
        "add_second_flip_group(0, 1) -> 6",
        "set_instance_groups([5, 3, 6], 3)",
        "begin_instance_import(1, 0, 0)",
        "add_geometric_shape_double_points([375000 225000, 250000 450000, 125000 225000, "
        "375000 225000], 4, 0) -> 4",
        "begin_instance_shape_import(1, [1, 0, 1], [1, 0, 1], 0, 0, 0)",
        "set_instance_shape_offset(0, 225000)",
        "add_instance_shape_geometric_construction(4, 0, 0, 0, 1, 0, 0, 0, 100, 1, 1, 0, 0, -1)",
        "set_instance_groups([2, 3, 0, 1], 4)",
        "set_main_fabric(1500000)",
        "set_import_options(1, 0, -1)",
        "set_overlap(0)",
        "end_import()",
        "get_result_stencil_count() -> 2",
        "set_result_stencil_free(0)",
        "set_result_stencil_free(1)",
        "start_nesting_timed(2, 60)",
    };
    EXPECT_EQ(log, expected);
}

struct FoldCase {
    const char *spread;
    const char *foldable;
    int instances;
    const char *foldFabric; // the fold fabric's construction, or null for none
};

void PrintTo(const FoldCase &k, std::ostream *out)
{
    *out << k.spread << " foldable " << k.foldable;
}

class FoldCases : public ImportFeed, public ::testing::WithParamInterface<FoldCase>
{
};

TEST_P(FoldCases, FoldablePiecesBecomeTwoInstancesOnFoldedSpreads)
{
    const FoldCase &k = GetParam();
    const QByteArray more = QByteArray("<FOLDABLE>") + k.foldable + "</FOLDABLE>";
    const QStringList log =
        feed(job(QByteArray("<SPREAD>") + k.spread + "</SPREAD>", twoPieces(more, more)));
    EXPECT_EQ(log.count(QStringLiteral("begin_stencil_import(%1)").arg(k.instances)), 2);
    EXPECT_EQ(log.count(QStringLiteral("begin_instance_import(1, 0, 0)")), 2 * k.instances);
    if (k.foldFabric == nullptr) {
        EXPECT_EQ(log.filter(QStringLiteral("begin_fabric_import")).size(), 0);
    } else {
        EXPECT_TRUE(log.contains(QLatin1String(k.foldFabric))) << log.join(QLatin1Char('\n')).toStdString();
    }
    // A half may mirror in y onto whichever fold there is.
    EXPECT_EQ(log.contains(QStringLiteral("add_second_flip_group(0, 1) -> 1")),
              k.foldFabric != nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Spreads, FoldCases,
    ::testing::Values(
        FoldCase{"FACE_UP", "TRUE", 1, nullptr},
        // A book fold is the one line of a fold fabric repeating at twice the width.
        FoldCase{"BOOKFOLD_LEFT", "TRUE", 2,
                 "add_fabric_geometric_construction_simple(0, 0, 0, 0, 3000000)"},
        FoldCase{"BOOKFOLD_TOP", "TRUE", 2,
                 "add_fabric_geometric_construction_simple(0, 0, 1500000, 0, 3000000)"},
        FoldCase{"TUBULAR", "TRUE", 2,
                 "add_fabric_geometric_construction_simple(0, 0, 0, 0, 1500000)"},
        FoldCase{"TUBULAR", "FALSE", 1,
                 "add_fabric_geometric_construction_simple(0, 0, 0, 0, 1500000)"}));

TEST_F(ImportFeed, FixedPieceIsPresetAtItsDocumentPosition)
{
    const QStringList log = feed(job(
        "", twoPieces("<FIXPOSITION>TRUE</FIXPOSITION><POSITION X=\"1.5\" Y=\"2.25\"/>")));
    EXPECT_TRUE(log.contains(QStringLiteral("set_result_placement(0, 0, 1, 1, 15000, 22500, 0, "
                                            "0, 0, 0, 0, 1)")));
    EXPECT_TRUE(log.contains(QStringLiteral("set_result_stencil_free(1)")));
}

TEST_F(ImportFeed, GapsAndMarginsReachEveryConstruction)
{
    // The larger gap (0.3 cm) is the construction's distance; a missing margin is flagged, the
    // bottom side (y 0) first and the top (the width) last.
    const QStringList log =
        feed(job("<GAP X=\"0.2\" Y=\"0.3\"/><SPACE_TOP>1</SPACE_TOP>", twoPieces()));
    EXPECT_EQ(log.filter(QStringLiteral("begin_instance_shape_import(1, [1, 1, 0], [1, 1, 0], 0, "
                                        "0, 0)"))
                  .size(),
              2);
    EXPECT_EQ(log.filter(QStringLiteral(", 3000, 1, 1, 0, 0, -1)")).size(), 2);
}

TEST_F(ImportFeed, HorizontalSectionsPresetRowsAndLimitTheLength)
{
    const QByteArray sections =
        "<SECTIONS INTERLOCK=\"0.1\" VERTICAL=\"FALSE\">"
        "<SECTION><RANG>2</RANG><ZONE FROM=\"50\" TO=\"100\"/></SECTION>"
        "<SECTION><RANG>1</RANG><ZONE FROM=\"0\" TO=\"50\"/></SECTION></SECTIONS>";
    const QStringList log = feed(job("<GAP X=\"0.2\" Y=\"0.3\"/>",
                                     twoPieces("<SECTION_ID>2</SECTION_ID>",
                                               "<SECTION_ID>1 2</SECTION_ID>"),
                                     sections));
    EXPECT_EQ(log.filter(QStringLiteral("begin_fabric_import")).size(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("set_result_stencil_section(0, 1)")));
    EXPECT_TRUE(log.contains(QStringLiteral("set_result_stencil_section(1, 0)")));
    // Twice the larger gap less the interlock: 2 * 3000 - 1000.
    EXPECT_EQ(log.last(), QStringLiteral("start_nesting_timed_length_limited(2, 60, 5000, 0)"));
}

TEST_F(ImportFeed, VerticalSectionsBecomeFabricsAndSharedGroups)
{
    const QByteArray sections =
        "<SECTIONS INTERLOCK=\"0\" VERTICAL=\"TRUE\">"
        "<SECTION><RANG>1</RANG><ZONE FROM=\"0\" TO=\"50\"/></SECTION>"
        "<SECTION><RANG>2</RANG><ZONE FROM=\"50\" TO=\"90\"/></SECTION>"
        "<SECTION><RANG>3</RANG><ZONE FROM=\"90\" TO=\"150\"/></SECTION></SECTIONS>";
    const QStringList log = feed(job("", twoPieces("<SECTION_ID>1 3</SECTION_ID>",
                                                   "<SECTION_ID>1 3</SECTION_ID>"),
                                     sections));
    EXPECT_EQ(log.filter(QStringLiteral("begin_fabric_import(6, 2)")).size(), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("add_geometric_shape_double_arrays([0], [900000], 1, "
                                            "2) -> 4")));
    EXPECT_TRUE(log.contains(QStringLiteral("add_geometric_shape_double_arrays([0], [1500000], 1, "
                                            "2) -> 5")));
    EXPECT_EQ(log.filter(QStringLiteral("add_section_group(0, [0, 2], 2)")).size(), 1)
        << "pieces with the same sections share one group";
    EXPECT_EQ(log.filter(QStringLiteral("set_result_stencil_section")).size(), 0);
    EXPECT_EQ(log.last(), QStringLiteral("start_nesting_timed(2, 60)"));
}

struct SectionIdCase {
    const char *name;
    const char *sectionId;
    bool accepted;
};

void PrintTo(const SectionIdCase &k, std::ostream *out)
{
    *out << k.name;
}

class SectionIdCases : public ImportFeed, public ::testing::WithParamInterface<SectionIdCase>
{
};

TEST_P(SectionIdCases, SectionNumbersAreCheckedBeforeTheImport)
{
    const SectionIdCase &k = GetParam();
    const QByteArray sections =
        "<SECTIONS INTERLOCK=\"0\" VERTICAL=\"TRUE\">"
        "<SECTION><RANG>1</RANG><ZONE FROM=\"0\" TO=\"50\"/></SECTION>"
        "<SECTION><RANG>2</RANG><ZONE FROM=\"50\" TO=\"150\"/></SECTION></SECTIONS>";
    const QByteArray more = k.sectionId == nullptr
                                ? QByteArray()
                                : QByteArray("<SECTION_ID>") + k.sectionId + "</SECTION_ID>";
    EXPECT_EQ(convert(job("", twoPieces({}, more), sections)), k.accepted);
    EXPECT_EQ(driver->errorString().isEmpty(), k.accepted) << qPrintable(driver->errorString());
    EXPECT_TRUE(calls().isEmpty()) << "the conversion does not talk to the engine";
}

INSTANTIATE_TEST_SUITE_P(
    SectionIds, SectionIdCases,
    ::testing::Values(SectionIdCase{"absentMeansTheFirst", nullptr, true},
                      SectionIdCase{"bothSections", "1 2", true},
                      SectionIdCase{"empty", "", false},
                      SectionIdCase{"zero", "0", false},
                      SectionIdCase{"notANumber", "one", false},
                      SectionIdCase{"doubleBlank", "1  2", false},
                      SectionIdCase{"beyondTheLast", "3", false},
                      SectionIdCase{"negative", "-4", false}),
    [](const ::testing::TestParamInfo<SectionIdCase> &info) { return info.param.name; });

TEST_F(ImportFeed, TiltGroupNeedsAFabricThatTilts)
{
    const QStringList tilted = feed(job("<TILT>3</TILT>", twoPieces("<TILT>2.5</TILT>")));
    EXPECT_TRUE(tilted.contains(QStringLiteral("add_rotation_step_group(0, 3, 3) -> 2")));
    EXPECT_TRUE(tilted.contains(QStringLiteral("set_instance_groups([0, 1, 2, 3], 4)")));

    // A fabric whose maximum tilt is below 0.1 has no rotation step to make a group of.
    const QStringList flat = feed(job("<TILT>0.05</TILT>", twoPieces("<TILT>2.5</TILT>")));
    EXPECT_EQ(flat.filter(QStringLiteral("add_rotation_step_group")).size(), 0);
    EXPECT_TRUE(flat.contains(QStringLiteral("set_instance_groups([0, 1, 2], 3)")));
}

TEST_F(ImportFeed, RepeatsBecomeStripeFabrics)
{
    const QStringList oneWay =
        feed(job("<REPETITION X=\"4\" Y=\"0\"/><REP_OFFSET X=\"0.5\" Y=\"0.25\"/>", twoPieces()));
    EXPECT_EQ(oneWay.mid(2, 3),
              (QStringList{"add_geometric_shape_double_arrays([40000], [0], 1, 2) -> 0",
                           "begin_fabric_import(1, 1) -> 0",
                           "add_fabric_geometric_construction_simple(0, 5000, 0, 40000, 0)"}));
    EXPECT_EQ(oneWay.filter(QStringLiteral("begin_fabric_import")).size(), 1);

    const QStringList bothWays =
        feed(job("<REPETITION X=\"4\" Y=\"3\"/><REP_OFFSET X=\"0.5\" Y=\"0.25\"/>", twoPieces()));
    EXPECT_EQ(bothWays.mid(5, 3),
              (QStringList{"add_geometric_shape_double_arrays([0], [30000], 1, 2) -> 1",
                           "begin_fabric_import(3, 1) -> 1",
                           "add_fabric_geometric_construction_simple(1, 0, 2500, 0, 30000)"}));
}

TEST_F(ImportFeed, RepeatBelowOneEngineUnitIsNoRepeat)
{
    // Half a micrometre would reach the engine as a stripe of repeat 0.
    const QStringList oneWay =
        feed(job("<REPETITION X=\"0.00005\" Y=\"3\"/>", twoPieces()));
    EXPECT_EQ(oneWay.filter(QStringLiteral("begin_fabric_import")),
              (QStringList{"begin_fabric_import(3, 1) -> 0"}));
    const QStringList none =
        feed(job("<REPETITION X=\"0.00005\" Y=\"0.00009\"/>", twoPieces()));
    EXPECT_EQ(none.filter(QStringLiteral("begin_fabric_import")).size(), 0);
}

// The half's reference point is its fold line, in the half's own coordinates whatever the gap
// and whether the job mirrors the piece in y (the engine carries the point with the mirror).
TEST_F(ImportFeed, FoldedCopyIsHeldOnTheFoldByItsFoldLine)
{
    for (const char *gap : {"<GAP X=\"0.2\" Y=\"0.3\"/>", "<GAP X=\"0.3\" Y=\"0.2\"/>"}) {
        SCOPED_TRACE(gap);
        const QStringList log =
            feed(job(QByteArray("<SPREAD>BOOKFOLD_LEFT</SPREAD>") + gap,
                     twoPieces({}, "<FLIPED>1</FLIPED>")));
        // The rectangle's fold line lies at 20, the triangle's at 22.5.
        EXPECT_EQ(log.filter(QStringLiteral("set_instance_shape_offset")),
                  (QStringList{"set_instance_shape_offset(0, 0)",
                               "set_instance_shape_offset(0, 200000)",
                               "set_instance_shape_offset(0, 0)",
                               "set_instance_shape_offset(0, 225000)"}));
    }
    // A half ending in a corner pointing aslant: its fold line is where it is, not where the
    // grown outline's box would put it.
    const QByteArray slantedTop =
        stencil(1, polygon(0, "M 0 0 L 30 0 L 30 80 L 0 100 Z", 4, "<FLIPED>1</FLIPED>"));
    const QStringList log = feed(
        job(QByteArray("<SPREAD>TUBULAR</SPREAD><GAP X=\"0.2\" Y=\"0\"/>"), slantedTop));
    EXPECT_EQ(log.filter(QStringLiteral("set_instance_shape_offset")),
              (QStringList{"set_instance_shape_offset(0, 0)",
                           "set_instance_shape_offset(0, 500000)"}));
}

TEST_F(ImportFeed, PlacedPieceIsNotTilted)
{
    // Both pieces may tilt on a tilting fabric; the placed rectangle stays as it lies.
    const QStringList log = feed(job(
        "<TILT>3</TILT>", twoPieces("<TILT>2.5</TILT><PLACED>TRUE</PLACED>", "<TILT>2.5</TILT>")));
    EXPECT_EQ(driver->pieces().value(0).tilt, 0.0);
    EXPECT_EQ(driver->pieces().value(1).tilt, 2.5);
    EXPECT_EQ(log.filter(QStringLiteral("set_instance_groups")),
              (QStringList{"set_instance_groups([0, 1, 2], 3)",
                           "set_instance_groups([3, 1, 4, 2], 4)"}));
}

TEST_F(ImportFeed, MatchedPieceIsMirroredAndGrouped)
{
    // Document type 4 is the engine's code 3: the second piece mirrored in x.
    const QByteArray matchings =
        "<MATCHINGS><MATCHING><TYPE>4</TYPE><REFERENCE_STENCIL_ONE_ID>0</REFERENCE_STENCIL_ONE_ID>"
        "<REFERENCE_STENCIL_ANOTHER_ID>1</REFERENCE_STENCIL_ANOTHER_ID>"
        "<MATCH_POINT_ONE X=\"10\" Y=\"10\"/><MATCH_POINT_ANOTHER X=\"20\" Y=\"5\"/>"
        "</MATCHING></MATCHINGS>";
    const QStringList log = feed(
        job("<REPETITION X=\"4\" Y=\"3\"/><TILT>3</TILT>", twoPieces("<TILT>2</TILT>"), matchings));
    // One chain: one group per stripe fabric, both of mode 1 for code 3.
    EXPECT_EQ(log.filter(QStringLiteral("add_matching_group")),
              (QStringList{"add_matching_group(1, 0) -> 0", "add_matching_group(1, 1) -> 1"}));
    // The triangle's outline mirrored about its centre's x (250000), first flip set.
    EXPECT_TRUE(log.contains(QStringLiteral("add_geometric_shape_double_points([500000 0, 0 0, "
                                            "250000 450000], 3, 0) -> 3")));
    EXPECT_TRUE(log.contains(QStringLiteral(
        "add_instance_shape_geometric_construction(3, 0, 0, 0, 1, 0, 0, 0, 100, 1, 1, 0, 0, -1)")));
    // The references: the rectangle at its match point, the triangle's mirrored about x.
    EXPECT_TRUE(log.contains(QStringLiteral("set_instance_shape_offset(100000, 100000)")));
    EXPECT_TRUE(log.contains(QStringLiteral("set_instance_shape_offset(300000, 50000)")));
    // A matched piece gets no tilt group, but both matching groups.
    EXPECT_EQ(log.filter(QStringLiteral("add_rotation_step_group")).size(), 0);
    EXPECT_EQ(log.filter(QStringLiteral("set_instance_groups")).first(),
              QStringLiteral("set_instance_groups([2, 3, 4, 0, 1], 5)"));
}

TEST_F(ImportFeed, RefusalEndsTheFeedButStillClosesTheImport)
{
    ASSERT_TRUE(convert(job("", twoPieces())));
    answers(QStringLiteral("set_instance_groups 3\nend_import 1\n"));
    EXPECT_EQ(driver->importToEngine(), 1);
    const QStringList log = calls();
    const int refused = log.indexOf(QStringLiteral("set_instance_groups([0, 1, 2], 3) = 3"));
    ASSERT_GE(refused, 0);
    // After the import is closed, only the engine's error text is asked for the message.
    EXPECT_EQ(log.mid(refused + 1),
              (QStringList{"end_import() = 1", "get_error_text(buffer, 1024)"}));
    EXPECT_TRUE(driver->errorString().contains(
        QLatin1String("piece 0: set_instance_groups returned code 3")))
        << qPrintable(driver->errorString());
}

TEST_F(ImportFeed, RefusedGroupEndsTheFeedWithoutSettingGroups)
{
    ASSERT_TRUE(convert(job("", twoPieces())));
    answers(QStringLiteral("add_first_flip_group 3\n"));
    EXPECT_EQ(driver->importToEngine(), 0) << "the stand-in latches nothing";
    const QStringList log = calls();
    EXPECT_EQ(log.filter(QStringLiteral("set_instance_groups")).size(), 0);
    EXPECT_EQ(log.filter(QStringLiteral("begin_stencil_import")).size(), 1);
    EXPECT_EQ(log.last(), QStringLiteral("end_import()"));
}

TEST_F(ImportFeed, NoStencilsRefusesTheJob)
{
    EXPECT_FALSE(convert(job("", "")));
    EXPECT_FALSE(driver->errorString().isEmpty());
    EXPECT_EQ(driver->importToEngine(), 1);
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(ImportFeed, EngineCallbacksReachTheCurrentDriver)
{
    ASSERT_TRUE(convert(job("", twoPieces())));
    int started = 0;
    int finished = 0;
    QObject::connect(driver.get(), &OstivaMarker::started, [&started] { started++; });
    QObject::connect(driver.get(), &OstivaMarker::finished, [&finished] { finished++; });

    const CallWord callWord = callWordOfBoundEngine();
    ASSERT_NE(callWord, nullptr);
    EXPECT_EQ(callWord(0, nullptr), 1);
    EXPECT_EQ(callWord(6, nullptr), 1);
    EXPECT_EQ(callWord(7, nullptr), 1);
    EXPECT_EQ(callWord(8, nullptr), 1);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished, 2) << "end of run and end of the nesting thread";

    // A driver that is gone is no longer called back.
    driver.reset();
    EXPECT_EQ(OstivaMarker::current(), nullptr);
    EXPECT_EQ(callWord(0, nullptr), 1);
    EXPECT_EQ(callWord(7, nullptr), 1);
}

TEST_F(ImportFeed, PreferencesBecomeRunLimits)
{
    const QByteArray xml =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE lumaex>\n<MARKER_DOCUMENT><FABRIC><WIDTH>100</WIDTH>"
        "</FABRIC><PREFERENCES><TIME_LIMIT>120</TIME_LIMIT><MAX_EFFICIENCY>80</MAX_EFFICIENCY>"
        "</PREFERENCES><STENCILS>" +
        twoPieces() + "</STENCILS></MARKER_DOCUMENT>";
    ASSERT_TRUE(convert(xml));
    EXPECT_EQ(driver->timeLimit(), 120.0);
    EXPECT_EQ(driver->maxWaitingTime(), 120.0) << "no waiting time means the time limit";
    EXPECT_EQ(driver->targetEfficiency(), 80.5);
}

} // namespace
