// Reading marker job files into the marker document model.

#include "marker_test_support.h"

#include "model/Marker.h"

#include <QtNumeric>

#include <functional>
#include <memory>
#include <vector>

using namespace LumSystem;

namespace {

class MarkerReaderTest : public TempFolderTest
{
protected:
    // Parses a job document whose root holds rootContent; fails the test when it is refused.
    std::unique_ptr<Marker> parse(const QByteArray &rootContent)
    {
        auto marker = std::make_unique<Marker>();
        const QString path = writeFile(QStringLiteral("job.xml"), jobDocument(rootContent));
        EXPECT_TRUE(marker->parseMarker(path)) << marker->errorString().toStdString();
        return marker;
    }

    // The only shape of a job holding one stencil with one polygon.
    GeometricShape *onlyShape(Marker &marker)
    {
        const QVector<Stencil *> stencils = marker.stencils();
        if (stencils.size() != 1 || stencils[0]->geometricShapes().size() != 1) {
            ADD_FAILURE() << "expected one stencil with one shape";
            return nullptr;
        }
        return stencils[0]->geometricShapes()[0];
    }
};

TEST(MarkerModelDefaults, FreshObjectsHoldTheirDefaults)
{
    const GeometricShape shape;
    EXPECT_TRUE(shape.foldAble());
    EXPECT_EQ(shape.id(), -1);
    EXPECT_EQ(shape.sectionalGroup(), QVector<int>{0});
    EXPECT_EQ(shape.vertexCount(), 0);
    EXPECT_EQ(shape.coordinates(), nullptr);
    EXPECT_FALSE(shape.placed() || shape.fixPosition() || shape.allowFlipV() || shape.allowFlipH());
    EXPECT_EQ(shape.position(), QPointF());
    EXPECT_EQ(shape.angle(), 0.0);

    const NesterPreferences preferences;
    EXPECT_EQ(preferences.timeLimit(), 6000.0);
    EXPECT_EQ(preferences.percentageToFinishEarly(), 100.0);
    EXPECT_EQ(preferences.timePerPiece(), 0.0);
    EXPECT_EQ(preferences.maxWaitForNewSolution(), 0.0);

    const MatchingInfo matching;
    EXPECT_EQ(matching.matchOne(), -1);
    EXPECT_EQ(matching.matchAnother(), -1);
    EXPECT_EQ(matching.matchType(), 0);

    const Marker marker;
    EXPECT_TRUE(marker.stencils().isEmpty());
    EXPECT_TRUE(marker.matchingInfo().isEmpty());
    EXPECT_TRUE(marker.sectionInfos()->sectionInfo().isEmpty());
    EXPECT_EQ(marker.markerInfo()->fabricGap(), QPointF(0, 0));
    EXPECT_EQ(marker.markerInfo()->foldType(), 0u);
    EXPECT_EQ(SectionInfo().rang(), 0);
}

TEST_F(MarkerReaderTest, DestroyingTheMarkerFreesEveryObjectOnce)
{
    auto marker = parse(R"(
        <STENCILS>
          <STENCIL ID="1"><POLYGON ID="0"><CONTOUR VERTEXS="1">1 2</CONTOUR></POLYGON>
                          <POLYGON ID="1"/></STENCIL>
          <STENCIL ID="2"><POLYGON ID="2"/></STENCIL>
        </STENCILS>
        <MATCHINGS><MATCHING/><MATCHING/></MATCHINGS>
        <SECTIONS INTERLOCK="1"><SECTION/><SECTION/><SECTION/></SECTIONS>)");
    int destroyed = 0;
    std::vector<QObject *> held;
    for (Stencil *stencil : marker->stencils()) {
        held.push_back(stencil);
        for (GeometricShape *shape : stencil->geometricShapes())
            held.push_back(shape);
    }
    for (MatchingInfo *matching : marker->matchingInfo())
        held.push_back(matching);
    for (SectionInfo *section : marker->sectionInfos()->sectionInfo())
        held.push_back(section);
    ASSERT_EQ(held.size(), 10u);
    for (QObject *object : held)
        QObject::connect(object, &QObject::destroyed, [&destroyed] { ++destroyed; });
    marker.reset();
    EXPECT_EQ(destroyed, 10);
}

struct FabricExpect
{
    unsigned int foldType = 0;
    double width = 0;
    QPointF gap, repeatOffset, repetition;
    double tilt = 0, tiltStep = 0, top = 0, bottom = 0, left = 0;
};

struct FabricCase
{
    const char *fabric;
    std::function<void(FabricExpect &)> change;
};

TEST_F(MarkerReaderTest, FabricValuesDefaultsClampsAndCodes)
{
    const FabricCase cases[] = {
        {"", [](FabricExpect &) {}},
        {"<GAP X='0' Y='0.5'/>", [](FabricExpect &e) { e.gap = {0.01, 0.5}; }},
        {"<GAP X='-3' Y='abc'/>", [](FabricExpect &e) { e.gap = {0.01, 0.01}; }},
        {"<GAP X='0.2' Y='1e1'/>", [](FabricExpect &e) { e.gap = {0.2, 10}; }},
        {"<GAP/>", [](FabricExpect &e) { e.gap = {0.01, 0.01}; }},
        {"<WIDTH> 150.5\n</WIDTH>", [](FabricExpect &e) { e.width = 150.5; }},
        {"<WIDTH>nan</WIDTH>", [](FabricExpect &) {}},
        {"<WIDTH>inf</WIDTH>", [](FabricExpect &) {}},
        {"<WIDTH>1e400</WIDTH>", [](FabricExpect &) {}},
        {"<WIDTH>1,5</WIDTH>", [](FabricExpect &) {}},
        {"<WIDTH>120</WIDTH><WIDTH>140</WIDTH>", [](FabricExpect &e) { e.width = 140; }},
        {"<WIDTH><!-- a -->1<![CDATA[2]]>0</WIDTH>", [](FabricExpect &e) { e.width = 120; }},
        {"<SPREAD>TUBULAR</SPREAD>", [](FabricExpect &e) { e.foldType = 3; }},
        {"<SPREAD>BOOKFOLD_TOP</SPREAD>", [](FabricExpect &e) { e.foldType = 2; }},
        {"<SPREAD>BOOKFOLD_BOTTOM</SPREAD>", [](FabricExpect &e) { e.foldType = 1; }},
        {"<SPREAD>BOOKFOLD_</SPREAD>", [](FabricExpect &e) { e.foldType = 1; }},
        {"<SPREAD>bookfold_top</SPREAD>", [](FabricExpect &) {}},
        {"<SPREAD>tubular</SPREAD>", [](FabricExpect &) {}},
        {"<SPREAD> TUBULAR</SPREAD>", [](FabricExpect &) {}},
        {"<SPREAD>TUBULAR</SPREAD><SPREAD>FACE_UP</SPREAD>", [](FabricExpect &) {}},
        {"<REP_OFFSET X='1.5' Y='2'/><REPETITION X='10' Y='-4'/>",
         [](FabricExpect &e) {
             e.repeatOffset = {1.5, 2};
             e.repetition = {10, -4};
         }},
        {"<TILT>3</TILT><TILT_STEP>0.5</TILT_STEP>",
         [](FabricExpect &e) {
             e.tilt = 3;
             e.tiltStep = 0.5;
         }},
        {"<SPACE_TOP>1</SPACE_TOP><SPACE_BOTTOM>2</SPACE_BOTTOM><SPACE_LEFT>3</SPACE_LEFT>",
         [](FabricExpect &e) {
             e.top = 1;
             e.bottom = 2;
             e.left = 3;
         }},
        {"<width>99</width><UNKNOWN><WIDTH>99</WIDTH></UNKNOWN>", [](FabricExpect &) {}},
    };
    for (const FabricCase &c : cases) {
        SCOPED_TRACE(c.fabric);
        FabricExpect e;
        c.change(e);
        auto marker = parse(QByteArray("<FABRIC>") + c.fabric + "</FABRIC>");
        const MarkerInfo *info = marker->markerInfo();
        EXPECT_EQ(info->foldType(), e.foldType);
        EXPECT_EQ(info->width(), e.width);
        EXPECT_EQ(info->fabricGap(), e.gap);
        EXPECT_EQ(info->stripeOffset(), e.repeatOffset);
        EXPECT_EQ(info->strip(), e.repetition);
        EXPECT_EQ(info->maxTilt(), e.tilt);
        EXPECT_EQ(info->tiltStep(), e.tiltStep);
        EXPECT_EQ(info->spaceTop(), e.top);
        EXPECT_EQ(info->spaceBottom(), e.bottom);
        EXPECT_EQ(info->spaceLeft(), e.left);
    }
}

struct PreferencesCase
{
    const char *content;
    double timeLimit, timePerPiece, target, maxWait;
};

TEST_F(MarkerReaderTest, PreferencesKeepTimeLimitAndTargetUnlessAboveZero)
{
    const PreferencesCase cases[] = {
        {"<PREFERENCES/>", 6000, 0, 100, 0},
        {"<PREFERENCES><TIME_LIMIT>0</TIME_LIMIT></PREFERENCES>", 6000, 0, 100, 0},
        {"<PREFERENCES><TIME_LIMIT>-5</TIME_LIMIT></PREFERENCES>", 6000, 0, 100, 0},
        {"<PREFERENCES><TIME_LIMIT>nan</TIME_LIMIT></PREFERENCES>", 6000, 0, 100, 0},
        {"<PREFERENCES><TIME_LIMIT>30</TIME_LIMIT></PREFERENCES>", 30, 0, 100, 0},
        {"<PREFERENCES><MAX_EFFICIENCY>-5</MAX_EFFICIENCY></PREFERENCES>", 6000, 0, 100, 0},
        {"<PREFERENCES><MAX_EFFICIENCY>85</MAX_EFFICIENCY></PREFERENCES>", 6000, 0, 85, 0},
        {"<PREFERENCES><TIME_PER_PIECE>2.5</TIME_PER_PIECE><MAX_NOIMPROV>30</MAX_NOIMPROV>"
         "</PREFERENCES>",
         6000, 2.5, 100, 30},
        {"<PREFERENCES><TIME_LIMIT>30</TIME_LIMIT></PREFERENCES>"
         "<PREFERENCES><TIME_LIMIT>0</TIME_LIMIT><MAX_EFFICIENCY>0</MAX_EFFICIENCY></PREFERENCES>",
         30, 0, 100, 0},
    };
    for (const PreferencesCase &c : cases) {
        SCOPED_TRACE(c.content);
        auto marker = parse(c.content);
        const NesterPreferences *p = marker->preferences();
        EXPECT_EQ(p->timeLimit(), c.timeLimit);
        EXPECT_EQ(p->timePerPiece(), c.timePerPiece);
        EXPECT_EQ(p->percentageToFinishEarly(), c.target);
        EXPECT_EQ(p->maxWaitForNewSolution(), c.maxWait);
    }
}

struct ShapeExpect
{
    int id = 0, size = 0, style = 0, fliped = 0, rotation = 0;
    bool flipV = false, flipH = false, placed = false, fixed = false, foldable = true;
    double tilt = 0, angle = 0;
    QPointF position;
    QVector<int> sections = {0};
};

struct ShapeCase
{
    const char *polygon;
    std::function<void(ShapeExpect &)> change;
};

TEST_F(MarkerReaderTest, PolygonValuesDefaultsAndCodes)
{
    const ShapeCase cases[] = {
        {"<POLYGON/>", [](ShapeExpect &) {}},
        {"<POLYGON ID='7' SIZE='3' TYPE='2'/>",
         [](ShapeExpect &e) {
             e.id = 7;
             e.size = 3;
             e.style = 2;
         }},
        {"<POLYGON ID='x' SIZE='1.5'/>", [](ShapeExpect &) {}},
        {"<POLYGON><ROTATE>45</ROTATE></POLYGON>", [](ShapeExpect &e) { e.rotation = 3; }},
        {"<POLYGON><ROTATE>90</ROTATE></POLYGON>", [](ShapeExpect &e) { e.rotation = 2; }},
        {"<POLYGON><ROTATE> 90 </ROTATE></POLYGON>", [](ShapeExpect &e) { e.rotation = 2; }},
        {"<POLYGON><ROTATE>180</ROTATE></POLYGON>", [](ShapeExpect &e) { e.rotation = 1; }},
        {"<POLYGON><ROTATE>90.0</ROTATE></POLYGON>", [](ShapeExpect &) {}},
        {"<POLYGON><ROTATE>270</ROTATE></POLYGON>", [](ShapeExpect &) {}},
        {"<POLYGON><ROTATE>90</ROTATE><ROTATE>15</ROTATE></POLYGON>", [](ShapeExpect &) {}},
        {"<POLYGON><TILT>2.5</TILT></POLYGON>", [](ShapeExpect &e) { e.tilt = 2.5; }},
        {"<POLYGON><FLIPABLE X='TRUE' Y='true'/></POLYGON>", [](ShapeExpect &e) { e.flipV = true; }},
        {"<POLYGON><FLIPABLE X='true' Y='TRUE'/></POLYGON>", [](ShapeExpect &e) { e.flipH = true; }},
        {"<POLYGON><FLIPABLE X='TRUE '/></POLYGON>", [](ShapeExpect &) {}},
        {"<POLYGON><FOLDABLE>FALSE</FOLDABLE></POLYGON>", [](ShapeExpect &e) { e.foldable = false; }},
        {"<POLYGON><FOLDABLE>true</FOLDABLE></POLYGON>", [](ShapeExpect &e) { e.foldable = false; }},
        {"<POLYGON><FOLDABLE>TRUE</FOLDABLE></POLYGON>", [](ShapeExpect &) {}},
        {"<POLYGON><SECTION_ID>1 3</SECTION_ID></POLYGON>",
         [](ShapeExpect &e) { e.sections = {0, 2}; }},
        {"<POLYGON><SECTION_ID>1  3</SECTION_ID></POLYGON>",
         [](ShapeExpect &e) { e.sections = {0, -1, 2}; }},
        {"<POLYGON><SECTION_ID></SECTION_ID></POLYGON>", [](ShapeExpect &e) { e.sections = {-1}; }},
        {"<POLYGON><SECTION_ID> 2</SECTION_ID></POLYGON>",
         [](ShapeExpect &e) { e.sections = {-1, 1}; }},
        {"<POLYGON><SECTION_ID>a 1.0 4</SECTION_ID></POLYGON>",
         [](ShapeExpect &e) { e.sections = {-1, -1, 3}; }},
        {"<POLYGON><SECTION_ID>-2147483648</SECTION_ID></POLYGON>",
         [](ShapeExpect &e) { e.sections = {-1}; }},
        {"<POLYGON><POSITION X='1.5' Y='-2'/></POLYGON>",
         [](ShapeExpect &e) { e.position = {1.5, -2}; }},
        {"<POLYGON><POSITION X='inf'/></POLYGON>", [](ShapeExpect &) {}},
        {"<POLYGON><FIXPOSITION>TRUE</FIXPOSITION><PLACED>TRUE</PLACED></POLYGON>",
         [](ShapeExpect &e) {
             e.fixed = true;
             e.placed = true;
         }},
        {"<POLYGON><FIXPOSITION>True</FIXPOSITION><PLACED>TRUE\n</PLACED></POLYGON>",
         [](ShapeExpect &) {}},
        {"<POLYGON><FLIPED>2</FLIPED><ANGLE>90.5</ANGLE></POLYGON>",
         [](ShapeExpect &e) {
             e.fliped = 2;
             e.angle = 90.5;
         }},
        {"<POLYGON><ANGLE>nan</ANGLE><FLIPED>1.0</FLIPED></POLYGON>", [](ShapeExpect &) {}},
    };
    for (const ShapeCase &c : cases) {
        SCOPED_TRACE(c.polygon);
        ShapeExpect e;
        c.change(e);
        auto marker = parse(QByteArray("<STENCILS><STENCIL>") + c.polygon + "</STENCIL></STENCILS>");
        const GeometricShape *s = onlyShape(*marker);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->id(), e.id);
        EXPECT_EQ(s->size(), e.size);
        EXPECT_EQ(s->style(), e.style);
        EXPECT_EQ(s->fliped(), e.fliped);
        EXPECT_EQ(s->allowRotationAngle(), e.rotation);
        EXPECT_EQ(s->folded(), 0);
        EXPECT_EQ(s->allowFlipV(), e.flipV);
        EXPECT_EQ(s->allowFlipH(), e.flipH);
        EXPECT_EQ(s->placed(), e.placed);
        EXPECT_EQ(s->fixPosition(), e.fixed);
        EXPECT_EQ(s->foldAble(), e.foldable);
        EXPECT_EQ(s->allowTilt(), e.tilt);
        EXPECT_EQ(s->angle(), e.angle);
        EXPECT_EQ(s->position(), e.position);
        EXPECT_EQ(s->sectionalGroup(), e.sections);
    }
}

struct ContourCase
{
    const char *contours; // one or more CONTOUR elements
    std::vector<double> coordinates; // empty: the outline is dropped
};

TEST_F(MarkerReaderTest, ContourSplitRuleAndVertexCount)
{
    const ContourCase cases[] = {
        {"<CONTOUR VERTEXS='3'>M 0 0 L 10 0 L 10 5 Z</CONTOUR>", {0, 0, 10, 0, 10, 5}},
        {"<CONTOUR VERTEXS='2'>1|2|3|4</CONTOUR>", {1, 2, 3, 4}},
        {"<CONTOUR VERTEXS='2'>M1L2\n\t3\r\n4Z</CONTOUR>", {1, 2, 3, 4}},
        {"<CONTOUR VERTEXS=' 2 '>-1.5 2e1 +3 .5</CONTOUR>", {-1.5, 20, 3, 0.5}},
        // An outline that does not close itself is kept as written.
        {"<CONTOUR VERTEXS='4'>0 0 4 0 4 4 0 0</CONTOUR>", {0, 0, 4, 0, 4, 4, 0, 0}},
        {"<CONTOUR VERTEXS='3'>0 0 4 0</CONTOUR>", {}},
        {"<CONTOUR VERTEXS='1'>0 0 4 0</CONTOUR>", {}},
        {"<CONTOUR VERTEXS='2'>0,0 4,0</CONTOUR>", {}},
        {"<CONTOUR VERTEXS='1'>m 1 2</CONTOUR>", {}},
        {"<CONTOUR VERTEXS='1'>1 2 z</CONTOUR>", {}},
        {"<CONTOUR VERTEXS='1'>nan 2</CONTOUR>", {}},
        {"<CONTOUR VERTEXS='1'>1e400 2</CONTOUR>", {}},
        {"<CONTOUR VERTEXS='-1'></CONTOUR>", {}},
        {"<CONTOUR VERTEXS='-1'>1 2</CONTOUR>", {}},
        {"<CONTOUR VERTEXS='2147483647'>1 2</CONTOUR>", {}},
        {"<CONTOUR VERTEXS='1.0'>1 2</CONTOUR>", {}},
        {"<CONTOUR>1 2</CONTOUR>", {}},
        // A later outline replaces the earlier one, also when it is not valid.
        {"<CONTOUR VERTEXS='1'>1 2</CONTOUR><CONTOUR VERTEXS='2'>3 4 5 6</CONTOUR>",
         {3, 4, 5, 6}},
        {"<CONTOUR VERTEXS='1'>1 2</CONTOUR><CONTOUR VERTEXS='2'>3 4</CONTOUR>", {}},
    };
    for (const ContourCase &c : cases) {
        SCOPED_TRACE(c.contours);
        auto marker =
            parse(QByteArray("<STENCILS><STENCIL><POLYGON>") + c.contours + "</POLYGON></STENCIL></STENCILS>");
        const GeometricShape *s = onlyShape(*marker);
        ASSERT_NE(s, nullptr);
        const int n = int(c.coordinates.size() / 2);
        ASSERT_EQ(s->vertexCount(), n);
        if (n == 0) {
            EXPECT_EQ(s->coordinates(), nullptr);
            EXPECT_EQ(s->center(), QPointF());
            continue;
        }
        ASSERT_NE(s->coordinates(), nullptr);
        double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
        for (int k = 0; k < 2 * n; ++k) {
            EXPECT_EQ(s->coordinates()[k], c.coordinates[k]) << "coordinate " << k;
            double &low = k % 2 ? minY : minX;
            double &high = k % 2 ? maxY : maxX;
            low = qMin(low, c.coordinates[k]);
            high = qMax(high, c.coordinates[k]);
        }
        EXPECT_EQ(s->center(), QPointF((minX + maxX) / 2, (minY + maxY) / 2));
    }
}

TEST_F(MarkerReaderTest, EmptyContourHasNoVerticesAndAnUndefinedCentre)
{
    auto marker = parse("<STENCILS><STENCIL><POLYGON><CONTOUR VERTEXS='0'/></POLYGON></STENCIL>"
                        "</STENCILS>");
    const GeometricShape *s = onlyShape(*marker);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->vertexCount(), 0);
    EXPECT_EQ(s->coordinates(), nullptr);
    EXPECT_TRUE(qIsNaN(s->center().x()));
    EXPECT_TRUE(qIsNaN(s->center().y()));
}

struct SectionsCase
{
    const char *content;
    double interLock;
    bool vertical;
    std::vector<std::pair<int, QPointF>> sections; // rank and zone, in file order
    QStringList interlocksNotNumbers = {};
    int sectionsWithoutInterlock = 0;
};

TEST_F(MarkerReaderTest, SectionsNeedAnInterlock)
{
    const char *twoSections =
        "<SECTION><RANG>2</RANG><ZONE FROM='0' TO='50'/><ZONE FROM='10' TO='x'/></SECTION>"
        "<OTHER/><SECTION><RANG>1.5</RANG></SECTION>";
    const SectionsCase cases[] = {
        {"<SECTIONS INTERLOCK='0.5' VERTICAL='TRUE'>%1</SECTIONS>",
         0.5,
         true,
         {{2, {10, 0}}, {0, {0, 0}}}},
        {"<SECTIONS INTERLOCK='0' VERTICAL='true'>%1</SECTIONS>",
         0,
         false,
         {{2, {10, 0}}, {0, {0, 0}}}},
        {"<SECTIONS VERTICAL='TRUE'>%1</SECTIONS>", 0, false, {}, {}, 2},
        {"<SECTIONS INTERLOCK='abc' VERTICAL='TRUE'>%1</SECTIONS>", 0, false, {}, {QStringLiteral("abc")}},
        {"<SECTIONS INTERLOCK='inf' VERTICAL='TRUE'>%1</SECTIONS>", 0, false, {}, {QStringLiteral("inf")}},
        {"<SECTIONS INTERLOCK=''>%1</SECTIONS><SECTIONS/>", 0, false, {}, {QStringLiteral("")}, 0},
        {"<SECTIONS INTERLOCK='1'><SECTION><ZONE FROM='5' TO='6'/></SECTION></SECTIONS>"
         "<SECTIONS INTERLOCK='2' VERTICAL='TRUE'>%1</SECTIONS>",
         2,
         true,
         {{0, {5, 6}}, {2, {10, 0}}, {0, {0, 0}}}},
        {"<SECTIONS INTERLOCK='1' VERTICAL='TRUE'>%1</SECTIONS><SECTIONS>%1</SECTIONS>",
         0,
         true,
         {{2, {10, 0}}, {0, {0, 0}}},
         {},
         2},
    };
    for (const SectionsCase &c : cases) {
        const QByteArray content = QByteArray(c.content).replace("%1", twoSections);
        SCOPED_TRACE(content.constData());
        auto marker = parse(content);
        const SectionInfos *infos = marker->sectionInfos();
        EXPECT_EQ(infos->interLock(), c.interLock);
        EXPECT_EQ(infos->colorShade(), c.vertical);
        const QVector<SectionInfo *> sections = infos->sectionInfo();
        ASSERT_EQ(size_t(sections.size()), c.sections.size());
        for (size_t i = 0; i < c.sections.size(); ++i) {
            EXPECT_EQ(sections[i]->rang(), c.sections[i].first);
            EXPECT_EQ(sections[i]->zone(), c.sections[i].second);
        }
        EXPECT_EQ(infos->interlocksNotNumbers(), c.interlocksNotNumbers);
        EXPECT_EQ(infos->sectionsWithoutInterlock(), c.sectionsWithoutInterlock);
    }
}

TEST_F(MarkerReaderTest, MatchingsInFileOrder)
{
    auto marker = parse(R"(
        <MATCHINGS>
          <MATCHING><TYPE>4</TYPE><REFERENCE_STENCIL_ONE_ID>3</REFERENCE_STENCIL_ONE_ID>
            <REFERENCE_STENCIL_ANOTHER_ID>5</REFERENCE_STENCIL_ANOTHER_ID>
            <MATCH_POINT_ONE X="1" Y="2"/><MATCH_POINT_ANOTHER X="3" Y="4"/>
            <MATCH_OFFSET X="-0.5" Y="0.25"/></MATCHING>
          <STENCIL/>
          <MATCHING><TYPE>x</TYPE><REFERENCE_STENCIL_ONE_ID>7</REFERENCE_STENCIL_ONE_ID></MATCHING>
        </MATCHINGS>
        <MATCHING><TYPE>9</TYPE></MATCHING>)");
    const QVector<MatchingInfo *> matchings = marker->matchingInfo();
    ASSERT_EQ(matchings.size(), 2);
    EXPECT_EQ(matchings[0]->matchType(), 4);
    EXPECT_EQ(matchings[0]->matchOne(), 3);
    EXPECT_EQ(matchings[0]->matchAnother(), 5);
    EXPECT_EQ(matchings[0]->matchPointOne(), QPointF(1, 2));
    EXPECT_EQ(matchings[0]->matchPointAnother(), QPointF(3, 4));
    EXPECT_EQ(matchings[0]->matchOffset(), QPointF(-0.5, 0.25));
    EXPECT_EQ(matchings[1]->matchType(), 0);
    EXPECT_EQ(matchings[1]->matchOne(), 7);
    EXPECT_EQ(matchings[1]->matchAnother(), -1);
    EXPECT_EQ(matchings[1]->matchOffset(), QPointF());
}

// Constraints are read as the root again; stencils count only inside "STENCILS".
TEST_F(MarkerReaderTest, DocumentStructureAndOrder)
{
    auto marker = parse(R"(
        <!-- the host's comment --><?host instruction?>
        <STENCIL><POLYGON ID="90"/></STENCIL>
        <FABRIC><WIDTH>100</WIDTH><TILT>2</TILT></FABRIC>
        <STENCILS><STENCIL><POLYGON ID="0"/><OTHER><POLYGON ID="91"/></OTHER></STENCIL>
                  <POLYGON ID="92"/></STENCILS>
        <CONSTRAINT>
          <FABRIC><WIDTH>120</WIDTH></FABRIC>
          <CONSTRAINT><STENCILS><STENCIL><POLYGON ID="1"/><POLYGON ID="2"/></STENCIL></STENCILS>
            <PREFERENCES><TIME_LIMIT>12</TIME_LIMIT></PREFERENCES></CONSTRAINT>
          <MATCHINGS><MATCHING/></MATCHINGS>
          <SECTIONS INTERLOCK="1"><SECTION/></SECTIONS>
        </CONSTRAINT>
        <STENCILS><STENCIL><POLYGON ID="3"/></STENCIL></STENCILS>
        <UNKNOWN><FABRIC><WIDTH>999</WIDTH></FABRIC></UNKNOWN>
        <fabric><WIDTH>999</WIDTH></fabric>)");
    QVector<int> ids;
    QVector<int> perStencil;
    for (const Stencil *stencil : marker->stencils()) {
        perStencil.append(stencil->geometricShapes().size());
        for (const GeometricShape *shape : stencil->geometricShapes())
            ids.append(shape->id());
    }
    EXPECT_EQ(ids, (QVector<int>{0, 1, 2, 3}));
    EXPECT_EQ(perStencil, (QVector<int>{1, 2, 1}));
    EXPECT_EQ(marker->markerInfo()->width(), 120.0);
    EXPECT_EQ(marker->markerInfo()->maxTilt(), 2.0);
    EXPECT_EQ(marker->preferences()->timeLimit(), 12.0);
    EXPECT_EQ(marker->matchingInfo().size(), 1);
    EXPECT_EQ(marker->sectionInfos()->sectionInfo().size(), 1);
}

TEST_F(MarkerReaderTest, SecondJobAddsItsObjectsAndOverwritesWhatItGives)
{
    auto marker = parse("<FABRIC><WIDTH>100</WIDTH><TILT>2</TILT></FABRIC>"
                        "<STENCILS><STENCIL><POLYGON ID='0'/></STENCIL></STENCILS>"
                        "<MATCHINGS><MATCHING/></MATCHINGS>"
                        "<SECTIONS INTERLOCK='1'><SECTION/></SECTIONS>");
    const QString second = writeFile(
        QStringLiteral("second.xml"),
        jobDocument("<FABRIC><WIDTH>150</WIDTH></FABRIC>"
                    "<STENCILS><STENCIL><POLYGON ID='1'/></STENCIL></STENCILS>"
                    "<MATCHINGS><MATCHING/></MATCHINGS><SECTIONS INTERLOCK='2'><SECTION/></SECTIONS>"));
    ASSERT_TRUE(marker->parseMarker(second));
    EXPECT_EQ(marker->stencils().size(), 2);
    EXPECT_EQ(marker->matchingInfo().size(), 2);
    EXPECT_EQ(marker->sectionInfos()->sectionInfo().size(), 2);
    EXPECT_EQ(marker->sectionInfos()->interLock(), 2.0);
    EXPECT_EQ(marker->markerInfo()->width(), 150.0);
    EXPECT_EQ(marker->markerInfo()->maxTilt(), 2.0);
}

static QByteArray nested(const char *tag, int depth, const QByteArray &inner)
{
    QByteArray open, close;
    for (int i = 0; i < depth; ++i) {
        open += QByteArray("<") + tag + ">";
        close += QByteArray("</") + tag + ">";
    }
    return open + inner + close;
}

// Ten levels of entities, each ten of the one below: gigabytes once expanded.
static QByteArray entityBomb()
{
    QByteArray bytes = "<!DOCTYPE lumaex [\n<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n";
    for (char level = 'b'; level <= 'k'; ++level) {
        bytes += QByteArray("<!ENTITY ") + level + " \"";
        for (int i = 0; i < 10; ++i)
            bytes += QByteArray("&") + char(level - 1) + ";";
        bytes += "\">\n";
    }
    return bytes + "]>\n<MARKER_DOCUMENT><FABRIC><SPREAD>&k;</SPREAD></FABRIC></MARKER_DOCUMENT>";
}

struct RefusedCase
{
    const char *what;
    QByteArray bytes;
};

TEST_F(MarkerReaderTest, FilesThatAreNotUsableJobsAreRefused)
{
    const QByteArray stencil = "<STENCILS><STENCIL><POLYGON/></STENCIL></STENCILS>";
    const RefusedCase cases[] = {
        {"no document type", "<?xml version='1.0'?><MARKER_DOCUMENT>" + stencil + "</MARKER_DOCUMENT>"},
        {"another document type",
         "<?xml version='1.0'?><!DOCTYPE lumengine><MARKER_DOCUMENT>" + stencil + "</MARKER_DOCUMENT>"},
        {"document type in other case",
         "<!DOCTYPE LUMAEX><MARKER_DOCUMENT>" + stencil + "</MARKER_DOCUMENT>"},
        {"another root", "<!DOCTYPE lumaex><MARKER>" + stencil + "</MARKER>"},
        {"not well-formed", "<!DOCTYPE lumaex><MARKER_DOCUMENT>" + stencil},
        {"empty file", ""},
        {"elements nested too deeply",
         "<!DOCTYPE lumaex><MARKER_DOCUMENT>" + nested("A", 300, stencil) + "</MARKER_DOCUMENT>"},
        {"constraints nested too deeply",
         "<!DOCTYPE lumaex><MARKER_DOCUMENT>" + nested("CONSTRAINT", 40, stencil) + "</MARKER_DOCUMENT>"},
        {"encoding that cannot be written back",
         "<?xml version='1.0' encoding='KOI8-R'?><!DOCTYPE lumaex><MARKER_DOCUMENT>" + stencil
             + "</MARKER_DOCUMENT>"},
        {"bytes that are not UTF-8",
         "<?xml version='1.0'?><!DOCTYPE lumaex><MARKER_DOCUMENT><N>\xe9</N>" + stencil
             + "</MARKER_DOCUMENT>"},
        {"bytes that are not ASCII",
         "<?xml version='1.0' encoding='US-ASCII'?><!DOCTYPE lumaex><MARKER_DOCUMENT><N>\xe9</N>"
             + stencil + "</MARKER_DOCUMENT>"},
        {"coordinate beyond the engine's range",
         jobDocument("<STENCILS><STENCIL><POLYGON><CONTOUR VERTEXS='2'>0 0 214748.3648 0</CONTOUR>"
                     "</POLYGON></STENCIL></STENCILS>")},
        {"negative coordinate beyond the engine's range",
         jobDocument("<STENCILS><STENCIL><POLYGON><CONTOUR VERTEXS='1'>0 -214748.3649</CONTOUR>"
                     "</POLYGON></STENCIL></STENCILS>")},
        {"position beyond the engine's range",
         jobDocument("<STENCILS><STENCIL><POLYGON><POSITION X='1e9' Y='0'/></POLYGON></STENCIL>"
                     "</STENCILS>")},
        {"fabric width beyond the engine's range", jobDocument("<FABRIC><WIDTH>3e5</WIDTH></FABRIC>")},
        {"entity expansion beyond the parser's limit", entityBomb()},
        {"section zone beyond the engine's range",
         jobDocument("<SECTIONS INTERLOCK='0'><SECTION><ZONE FROM='0' TO='1e12'/></SECTION></SECTIONS>")},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        Marker marker;
        const QString path = writeFile(QStringLiteral("refused.xml"), c.bytes);
        EXPECT_FALSE(marker.parseMarker(path));
        EXPECT_FALSE(marker.errorString().isEmpty());
        EXPECT_FALSE(marker.applyMarker(QStringLiteral("Lum Tivora"), true));
        EXPECT_FALSE(QFile::exists(Marker::resultFilePath(path)));
    }
    Marker marker;
    EXPECT_FALSE(marker.parseMarker(dir.filePath(QStringLiteral("missing.xml"))));
    EXPECT_FALSE(marker.errorString().isEmpty());
}

// Entities that name other files are never read, whichever way the document type brings them
// in: the files here would make the spread tubular. A job may be refused for them or read with
// the references left unexpanded, and its result never holds the files' text.
TEST_F(MarkerReaderTest, EntitiesInOtherFilesAreNeverRead)
{
    writeFile(QStringLiteral("spread.txt"), "TUBULAR");
    writeFile(QStringLiteral("spread.dtd"), "<!ENTITY inner \"TUBULAR\">");
    const QByteArray root = "<MARKER_DOCUMENT><FABRIC><WIDTH>100</WIDTH><SPREAD>&s;</SPREAD>"
                            "</FABRIC></MARKER_DOCUMENT>";
    const RefusedCase cases[] = {
        {"external entity", "<!DOCTYPE lumaex [<!ENTITY s SYSTEM \"spread.txt\">]>"},
        {"external parameter entity",
         "<!DOCTYPE lumaex [<!ENTITY % p SYSTEM \"spread.dtd\"> %p; <!ENTITY s \"&inner;\">]>"},
        {"external subset", "<!DOCTYPE lumaex SYSTEM \"spread.dtd\" [<!ENTITY s \"&inner;\">]>"},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        Marker marker;
        const QString path = writeFile(QStringLiteral("job.xml"), c.bytes + root);
        if (!marker.parseMarker(path))
            continue;
        EXPECT_NE(marker.markerInfo()->foldType(), unsigned(MarkerInfo::Tubular));
        ASSERT_TRUE(marker.applyMarker(QStringLiteral("Lum Tivora"), true))
            << marker.errorString().toStdString();
        EXPECT_FALSE(readFile(Marker::resultFilePath(path)).contains("TUBULAR"));
    }
}

// A job is refused as a whole: nothing of a refused file reaches the model, and the result is
// still written beside the job read before, as it was.
TEST_F(MarkerReaderTest, ARefusedJobLeavesTheModelAsItWas)
{
    auto marker = parse("<FABRIC><WIDTH>100</WIDTH><TILT>2</TILT></FABRIC>"
                        "<PREFERENCES><TIME_LIMIT>60</TIME_LIMIT></PREFERENCES>"
                        "<STENCILS><STENCIL><POLYGON ID='0'/></STENCIL></STENCILS>"
                        "<MATCHINGS><MATCHING/></MATCHINGS>"
                        "<SECTIONS INTERLOCK='1'><SECTION/></SECTIONS>");
    const QString first = dir.filePath(QStringLiteral("job.xml"));
    ASSERT_TRUE(marker->applyMarker(QStringLiteral("Lum Tivora"), true));
    const QString result = Marker::resultFilePath(first);
    const QByteArray written = readFile(result);
    const QVector<Stencil *> stencils = marker->stencils();
    const QVector<MatchingInfo *> matchings = marker->matchingInfo();

    // Each refused after values of the model were read from it.
    const QByteArray values = "<FABRIC><WIDTH>150</WIDTH><TILT>5</TILT></FABRIC>"
                              "<PREFERENCES><TIME_LIMIT>90</TIME_LIMIT></PREFERENCES>"
                              "<STENCILS><STENCIL><POLYGON ID='1'/></STENCIL></STENCILS>"
                              "<MATCHINGS><MATCHING/></MATCHINGS>"
                              "<SECTIONS INTERLOCK='2'><SECTION/></SECTIONS>";
    const RefusedCase cases[] = {
        {"length beyond the engine's range",
         jobDocument(values + "<STENCILS><STENCIL><POLYGON><POSITION X='1e9' Y='0'/></POLYGON>"
                              "</STENCIL></STENCILS>")},
        {"constraints nested too deeply", jobDocument(values + nested("CONSTRAINT", 40, values))},
        {"not a marker job", "<!DOCTYPE lumaex><MARKER>" + values + "</MARKER>"},
        {"not well-formed", jobDocument(values + "<A>")},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        const QString refused = writeFile(QStringLiteral("refused.xml"), c.bytes);
        EXPECT_FALSE(marker->parseMarker(refused));
        EXPECT_FALSE(marker->errorString().isEmpty());
        EXPECT_EQ(marker->stencils(), stencils);
        EXPECT_EQ(marker->matchingInfo(), matchings);
        EXPECT_EQ(marker->sectionInfos()->sectionInfo().size(), 1);
        EXPECT_EQ(marker->sectionInfos()->interLock(), 1.0);
        EXPECT_EQ(marker->markerInfo()->width(), 100.0);
        EXPECT_EQ(marker->markerInfo()->maxTilt(), 2.0);
        EXPECT_EQ(marker->preferences()->timeLimit(), 60.0);

        ASSERT_TRUE(QFile::remove(result));
        EXPECT_TRUE(marker->applyMarker(QStringLiteral("Lum Tivora"), true))
            << marker->errorString().toStdString();
        EXPECT_EQ(readFile(result), written);
        EXPECT_FALSE(QFile::exists(Marker::resultFilePath(refused)));
    }
}

// An 8-bit job can name a character its encoding lacks only through a reference, which text and
// attribute values take back; where no reference can stand, the result could never be written.
TEST_F(MarkerReaderTest, CharactersNoReferenceCanStandForRefuseTheJob)
{
    struct Case
    {
        const char *place;
        QByteArray bytes;
        const char *character = "U+20AC";
    };
    const QByteArray latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?>\n";
    const QByteArray root = "<MARKER_DOCUMENT><STENCILS><STENCIL><POLYGON/></STENCIL></STENCILS>";
    const QByteArray end = "</MARKER_DOCUMENT>";
    // Markup with such a character comes in through an entity; the internal subset that
    // declares it holds the character as well.
    const auto entity = [&](const QByteArray &value, const QByteArray &use) {
        return latin1 + "<!DOCTYPE lumaex [<!ENTITY e \"" + value + "\">]>\n" + root + use + end;
    };
    const Case cases[] = {
        {"comment", entity("<!--&#x20AC;-->", "&e;")},
        {"processing instruction", entity("<?pi &#x20AC;?>", "&e;")},
        {"CDATA section", entity("<![CDATA[&#x20AC;]]>", "&e;")},
        {"document type declaration", entity("&#x20AC;", "")},
        // A byte-order mark decides how the file is read; its declaration, how it is written.
        {"element name",
         "\xef\xbb\xbf" + latin1 + "<!DOCTYPE lumaex>\n" + root + "<\xe4\xb8\xad/>" + end,
         "U+4E2D"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.place);
        Marker marker;
        const QString path = writeFile(QStringLiteral("refused.xml"), c.bytes);
        EXPECT_FALSE(marker.parseMarker(path));
        const QString error = marker.errorString();
        EXPECT_TRUE(error.contains(QLatin1String(c.place))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.character))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("ISO-8859-1"))) << error.toStdString();
    }
    // The same characters in text and attribute values are read.
    const QString path =
        writeFile(QStringLiteral("read.xml"), latin1 + "<!DOCTYPE lumaex>\n" + root
                                                  + "<N a='&#x20AC;'>&#x20AC;<!-- &#x20AC; --></N>"
                                                  + end);
    Marker marker;
    EXPECT_TRUE(marker.parseMarker(path)) << marker.errorString().toStdString();
}

TEST_F(MarkerReaderTest, LengthsAtTheEdgeOfTheEngineRangeAreAccepted)
{
    auto marker = parse("<FABRIC><WIDTH>214748.3647</WIDTH></FABRIC>"
                        "<STENCILS><STENCIL><POLYGON><POSITION X='-214748.3648' Y='0'/>"
                        "<CONTOUR VERTEXS='1'>-214748.3648 214748.3647</CONTOUR>"
                        "</POLYGON></STENCIL></STENCILS>");
    EXPECT_EQ(marker->markerInfo()->width(), 214748.3647);
    EXPECT_EQ(marker->stencils()[0]->geometricShapes()[0]->vertexCount(), 1);
}

TEST_F(MarkerReaderTest, ConstraintsUpToTheCapAreRead)
{
    auto marker = parse(nested("CONSTRAINT", 32, "<FABRIC><WIDTH>80</WIDTH></FABRIC>"));
    EXPECT_EQ(marker->markerInfo()->width(), 80.0);
}

TEST(MarkerExample, BundledExampleIsAValidJob)
{
    Marker marker;
    ASSERT_TRUE(marker.parseMarker(QStringLiteral(MARKER_EXAMPLES_DIR "/two_pieces.xml")))
        << marker.errorString().toStdString();
    EXPECT_GT(marker.markerInfo()->width(), 0.0);
    EXPECT_GT(marker.preferences()->timeLimit(), 0.0);
    EXPECT_LE(marker.preferences()->timeLimit(), 30.0);
    // The auto-marker feeds each stencil through its first shape and expects the shape ids to
    // run 0, 1, 2, ... in stencil order.
    const QVector<Stencil *> stencils = marker.stencils();
    ASSERT_GE(stencils.size(), 2);
    for (int i = 0; i < stencils.size(); ++i) {
        const QVector<GeometricShape *> shapes = stencils[i]->geometricShapes();
        ASSERT_EQ(shapes.size(), 1);
        EXPECT_EQ(shapes[0]->id(), i);
        EXPECT_GE(shapes[0]->vertexCount(), 3);
        for (int k = 0; k < shapes[0]->vertexCount(); ++k)
            EXPECT_LE(shapes[0]->coordinates()[2 * k + 1], marker.markerInfo()->width());
    }
}

} // namespace
