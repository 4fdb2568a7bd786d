/*
 * Paints the performance graph on a recording canvas and checks the figures it leaves there and
 * the texts it gives its four labels. The fixture builds form, graph and labels; a test then fills
 * the sample list, sets options and calls paint(), which returns only what the graph adds to a
 * plain panel's painting. Tests address those figures by index, so their order matters:
 * background, two lines for each sample after the first, the highlight marker, the last sample's
 * marker, the marker line. Labels and plot sizes are read after paint(), because painting brings
 * them up to date.
 */
#include "performance_graph.h"

#include "sysutils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace components;

namespace
{

typedef TRecordingCanvas::Figure Figure;

// A graph on a form with its four labels attached, painted on a recording canvas.
class PerformanceGraphTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The format settings are shared by the whole process, so the full record is kept by value
        // here and put back in TearDown. Without that, later tests would inherit the dot as
        // separator.
        saved = platform::FormatSettings();
        platform::FormatSettings().DecimalSeparator = '.';
        // The form is the owner of the graph and the labels, so the fixture never deletes them;
        // they end with the form member.
        graph = new TGraficPerformanta(&form);
        graph->SetParent(&form);
        graph->SetBounds(0, 0, 300, 200);
        for (TLabel *&label : labels) {
            label = new TLabel(&form);
            label->SetParent(&form);
        }
        // The labels go on in the same order in which texts() lists them, so labels[i] and the
        // i-th text belong together.
        graph->SetLabelTimpMinim(labels[0]);
        graph->SetLabelTimpMaxim(labels[1]);
        graph->SetLabelEficientaMinima(labels[2]);
        graph->SetLabelEficientaMaxima(labels[3]);
    }
    void TearDown() override
    {
        platform::FormatSettings() = saved;
    }

    void add(int time, double efficiency, double length = 0)
    {
        graph->Puncte.emplace_back(new TPerformanta{time, efficiency, length});
    }

    // What the graph draws over the panel's own painting.
    std::vector<Figure> paint()
    {
        // A bare panel with the same bounds and colour shows how many figures the inherited
        // painting produces. That many are dropped from the front of the graph's list; they are
        // counted, not compared.
        TPanel plain(nullptr);
        plain.SetBounds(graph->Left(), graph->Top(), graph->Width(), graph->Height());
        plain.Color = graph->Color;
        TRecordingCanvas own;
        plain.Paint(own);
        TRecordingCanvas canvas;
        graph->Paint(canvas);
        EXPECT_GE(canvas.figures.size(), own.figures.size());
        return std::vector<Figure>(canvas.figures.begin() + own.figures.size(),
                                   canvas.figures.end());
    }

    std::vector<std::string> texts() const
    {
        return {graph->TimpMinim(), graph->TimpMaxim(), graph->EficientaMinima(),
                graph->EficientaMaxima()};
    }

    platform::TFormatSettings saved;
    TForm form{nullptr};
    TGraficPerformanta *graph = nullptr;
    TLabel *labels[4] = {};
};

void expect_figure(const Figure &f, TRecordingCanvas::Kind kind, TRect rect, TColor colour)
{
    EXPECT_EQ(f.kind, kind);
    EXPECT_EQ(f.rect, rect) << f.rect.Left << "," << f.rect.Top << " - " << f.rect.Right << ","
                            << f.rect.Bottom;
    // A line takes its colour from the pen and a filled rectangle from the brush, so only the one
    // that matters for the kind is compared.
    EXPECT_EQ(kind == TRecordingCanvas::Line_ ? f.pen : f.brush, colour);
}

TEST_F(PerformanceGraphTest, DrawsAStepCurveWithTheLastSampleMarked)
{
    // The range comes from the first and last samples: 50.2 rounds to 50 and gives 49 below, 63.7
    // rounds to 64 and gives 65 above. That is 16 percent over 192 pixels.
    add(0, 50.2);
    add(30, 63.7);
    // Range 49 to 65 over 192 pixels: 12 a percent; 252 pixels over 60 s: 4.2 a second.
    std::vector<Figure> f = paint();
    ASSERT_EQ(f.size(), 4u);
    expect_figure(f[0], TRecordingCanvas::FillRect_, Rect(0, 0, 258, 198), clBlue);
    EXPECT_EQ(f[0].brush_style, bsSolid);
    // The curve runs flat to the next sample's time, then jumps. The bottom line is at y 196, so
    // 50.2 lands at 196 - 1.2 * 12 = 181.6, drawn at 182. The time of 30 s gives 30 * 4.2 + 2 =
    // 128.
    expect_figure(f[1], TRecordingCanvas::Line_, Rect(0, 182, 128, 182), clWhite);
    // 63.7 lands at 196 - 14.7 * 12 = 19.6, drawn at 20.
    expect_figure(f[2], TRecordingCanvas::Line_, Rect(128, 182, 128, 20), clWhite);
    // The marker reaches 2 pixels to each side of the last point (128, 20).
    expect_figure(f[3], TRecordingCanvas::FillRect_, Rect(126, 18, 130, 22), clWhite);
    EXPECT_EQ(graph->LatimeGrafic, 252);
    EXPECT_EQ(graph->InaltimeGrafic, 192);

    graph->TimpMarker = 30;
    f = paint();
    ASSERT_EQ(f.size(), 5u);
    // The marker line lacks the curve's 2 pixel inset: 30 * 4.2 = 126.
    expect_figure(f[4], TRecordingCanvas::Line_, Rect(126, 0, 126, 198), clWhite);

    // The switch decides over a marker time; the plot offsets move the curve, not the line.
    graph->ArataLinieMarker = false;
    EXPECT_EQ(paint().size(), 4u);
    graph->ArataLinieMarker = true;
    graph->StangaGrafic = 10;
    graph->SusGrafic = 5;
    f = paint();
    ASSERT_EQ(f.size(), 5u);
    expect_figure(f[0], TRecordingCanvas::FillRect_, Rect(10, 5, 258, 198), clBlue);
    // StangaGrafic adds to x (128 + 10 = 138), while SusGrafic is taken from y (182 - 5 = 177).
    expect_figure(f[1], TRecordingCanvas::Line_, Rect(10, 177, 138, 177), clWhite);
    // The line keeps x at 126, but its ends follow SusGrafic: from 5 down to 198 - 5 = 193.
    expect_figure(f[4], TRecordingCanvas::Line_, Rect(126, 5, 126, 193), clWhite);
}

TEST_F(PerformanceGraphTest, SamplesOutsideTheRangeAndTheHighlight)
{
    // The samples in between do not widen the range. It stays 49 to 65 from the first and last
    // ones, although 40 lies below it.
    add(0, 50.2);
    add(10, 40);   // below the bottom: on the bottom line
    add(20, 49.1); // 1 pixel above the bottom: its marker sits on the bottom line
    add(30, 63.7);
    graph->ArataEvidentiere = true;
    graph->CuloareEvidentiere = clRed;
    struct Case {
        int index;
        bool marked;
        TRect marker;
    };
    // Four samples make indexes 0 to 3 valid. -1, 4 (just past the end) and 1000 must draw no
    // highlight and leave the other figures alone.
    const Case cases[] = {
        {2, true, Rect(84, 194, 88, 198)},
        {0, true, Rect(0, 180, 4, 184)},
        {-1, false, {}},
        {4, false, {}},
        {1000, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        graph->IndexEvidentiat = c.index;
        std::vector<Figure> f = paint();
        // Background, six lines and the last sample's marker make 8 figures; a highlight is the
        // ninth.
        ASSERT_EQ(f.size(), c.marked ? 9u : 8u);
        expect_figure(f[2], TRecordingCanvas::Line_, Rect(44, 182, 44, 196), clWhite);
        // 49.1 lies 0.1 * 12 = 1.2 pixels above the bottom line, so the curve rises from 196 to
        // 195. The highlight of index 2 is still centred on 196.
        expect_figure(f[4], TRecordingCanvas::Line_, Rect(86, 196, 86, 195), clWhite);
        if (c.marked) {
            expect_figure(f[7], TRecordingCanvas::FillRect_, c.marker, clRed);
        }
        expect_figure(f.back(), TRecordingCanvas::FillRect_, Rect(126, 18, 130, 22), clWhite);
    }
}

TEST_F(PerformanceGraphTest, RangeLabels)
{
    struct Case {
        const char *what;
        TTipGraficPerformanta kind;
        std::vector<double> values; // in time order
        TUnitateMasura unit;
        const char *bottom, *top;
    };
    // Lengths widen by 20 on each side: 4980 gives 4960 and 5230 gives 5250. In inches those are
    // 195.3 and 206.7, shown as 195 and 207. For 73 then 71.5 the expected pair is 72 and 73,
    // tighter than the one below and one above that the other falling row shows.
    const Case cases[] = {
        {"one efficiency", tgpEficienta, {72.3}, umMM, "71%", "73%"},
        {"a rising efficiency", tgpEficienta, {50.2, 80, 63.7}, umMM, "49%", "65%"},
        {"a falling efficiency swaps the two", tgpEficienta, {63.7, 50.2}, umMM, "49%", "65%"},
        {"bounds that meet", tgpEficienta, {73, 71.5}, umMM, "72%", "73%"},
        {"a falling length in cm", tgpLungime, {5230, 4980}, umCM, "496", "525"},
        {"a falling length in mm", tgpLungime, {5230, 4980}, umMM, "4960", "5250"},
        {"inch fractions count as inches", tgpLungime, {5230, 4980}, umInch16, "195", "207"},
        {"a unit outside the table", tgpLungime, {5230, 4980}, (TUnitateMasura)40, "4960", "5250"},
        {"a growing length swaps the two", tgpLungime, {4980, 5230}, umMM, "4960", "5250"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        graph->Puncte.clear();
        int time = 0;
        for (double v : c.values) {
            // The value goes into both the efficiency and the length, so the row's kind alone
            // decides which one is read.
            add(time, v, v);
            time += 10;
        }
        graph->SetTipGrafic(c.kind);
        graph->UnitateLungime = c.unit;
        paint();
        EXPECT_EQ(graph->EficientaMinima(), c.bottom);
        EXPECT_EQ(graph->EficientaMaxima(), c.top);
    }
}

TEST_F(PerformanceGraphTest, TimeLabels)
{
    struct Case {
        int hours, minutes, seconds;
        double span;
        const char *start, *end;
    };
    // Seconds count in the sum but are cut from the text: 08:59:45 plus 20 s is 09:00:05, while
    // plus 14.9 s stays within 08:59. Sums wrap at midnight both ways, so -90 s from 00:00:00
    // gives 23:58:30. A span that is not a number leaves the start time.
    const Case cases[] = {
        {8, 59, 45, 20, "08:59", "09:00"},
        {8, 59, 45, 14.9, "08:59", "08:59"},
        {23, 59, 30, 60, "23:59", "00:00"},
        {14, 5, 0, 600, "14:05", "14:15"},
        {8, 0, 0, 0, "08:00", "08:00"},
        {0, 0, 0, -90, "00:00", "23:58"},
        {8, 0, 0, std::nan(""), "08:00", "08:00"},
    };
    // One sample is enough, but there must be one: a graph without samples leaves its labels
    // alone.
    add(0, 70);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start + std::string(" + ") + std::to_string(c.span));
        graph->OraStart = (uint16_t)c.hours;
        graph->MinutStart = (uint16_t)c.minutes;
        graph->SecundaStart = (uint16_t)c.seconds;
        graph->DurataTimp = c.span;
        paint();
        EXPECT_EQ(graph->TimpMinim(), c.start);
        EXPECT_EQ(graph->TimpMaxim(), c.end);
    }
}

TEST_F(PerformanceGraphTest, NothingBeyondTheBackgroundLeavesTheLabels)
{
    struct Case {
        const char *what;
        bool samples;
        bool designing;
        TTipGraficPerformanta kind;
        size_t figures;
    };
    const Case cases[] = {
        {"no samples", false, false, tgpEficienta, 1},
        {"no samples, length", false, false, tgpLungime, 1},
        {"design time", true, true, tgpEficienta, 0},
        {"a kind without a curve", true, false, (TTipGraficPerformanta)2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        graph->Puncte.clear();
        if (c.samples) {
            add(0, 50.2);
            add(30, 63.7);
        }
        graph->Designing = c.designing;
        graph->SetTipGrafic(c.kind);
        // A marker time is set in every row to show that the marker line is missing too when there
        // is no curve.
        graph->TimpMarker = 30;
        for (int i = 0; i < 4; ++i) {
            // The captions are set after the last setter call, so only the painting could
            // overwrite them.
            labels[i]->SetCaption("kept " + std::to_string(i));
        }
        std::vector<Figure> f = paint();
        ASSERT_EQ(f.size(), c.figures);
        if (c.figures == 1) {
            expect_figure(f[0], TRecordingCanvas::FillRect_, Rect(0, 0, 258, 198), clBlue);
        }
        EXPECT_EQ(texts(), (std::vector<std::string>{"kept 0", "kept 1", "kept 2", "kept 3"}));
    }
}

TEST_F(PerformanceGraphTest, TextsWithoutLabels)
{
    graph->SetLabelTimpMinim(nullptr);
    graph->SetLabelTimpMaxim(nullptr);
    graph->SetLabelEficientaMinima(nullptr);
    graph->SetLabelEficientaMaxima(nullptr);
    add(0, 50.2);
    add(30, 63.7);
    EXPECT_EQ(paint().size(), 4u);
    // With no label attached the setter has nowhere to keep a text, and the getters answer with an
    // empty one.
    graph->SetTimpMaxim("09:00");
    EXPECT_EQ(texts(), (std::vector<std::string>{"", "", "", ""}));
    for (TLabel *label : labels) {
        EXPECT_EQ(label->Caption(), "");
    }
    // Attached again, the texts are the labels'.
    graph->SetLabelEficientaMaxima(labels[3]);
    graph->SetEficientaMaxima("65%");
    EXPECT_EQ(labels[3]->Caption(), "65%");
    EXPECT_EQ(graph->EficientaMaxima(), "65%");
}

// Spans and values that give no usable scale, far samples and sizes below the margins: every
// coordinate stays a pixel that a drawing surface takes.
TEST_F(PerformanceGraphTest, UnusableScalesPaintWithinBounds)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *what;
        double span;
        std::vector<TPerformanta> samples;
        int width, height;
    };
    const Case cases[] = {
        {"span 0", 0, {{0, 50, 0}, {30, 60, 0}}, 300, 200},
        {"negative span", -5, {{0, 50, 0}, {30, 60, 0}}, 300, 200},
        {"span without a number", nan, {{0, 50, 0}, {30, 60, 0}}, 300, 200},
        {"samples far past the span", 60, {{0, 50, 0}, {2000000000, 60, 0}}, 300, 200},
        {"negative times", 60, {{-2000000000, 50, 0}, {0, 60, 0}}, 300, 200},
        {"huge efficiencies", 60, {{0, -1e300, 0}, {30, 1e300, 0}}, 300, 200},
        {"efficiencies without a number", 60, {{0, nan, 0}, {30, nan, 0}}, 300, 200},
        {"infinite efficiencies", 60, {{0, -inf, 0}, {30, inf, 0}}, 300, 200},
        {"a panel smaller than its margins", 60, {{0, 50, 0}, {30, 60, 0}}, 10, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        graph->Puncte.clear();
        for (const TPerformanta &p : c.samples) {
            graph->Puncte.emplace_back(new TPerformanta(p));
        }
        graph->SetBounds(0, 0, c.width, c.height);
        graph->DurataTimp = c.span;
        graph->TimpMarker = 30;
        graph->ArataEvidentiere = true;
        // Index 7 is past both samples, so the highlight is on but adds no figure.
        graph->IndexEvidentiat = 7;
        std::vector<Figure> f = paint();
        // Background, two steps, the last sample's marker (none for the past index), the line.
        ASSERT_EQ(f.size(), 5u);
        for (const Figure &figure : f) {
            for (int v :
                 {figure.rect.Left, figure.rect.Top, figure.rect.Right, figure.rect.Bottom}) {
                // The limit leaves room beyond 32767 for the marker's size and for offsets of the
                // order of the panel's height.
                EXPECT_LE(std::abs(v), 32767 + 4 + 2 * 200);
            }
        }
    }
    // A span below a second counts as one.
    graph->Puncte.clear();
    add(0, 50);
    add(1, 60);
    graph->SetBounds(0, 0, 300, 200);
    graph->DurataTimp = 0;
    // Figure 2 is the jump at the second sample: 1 s * 252 pixels + 2 = 254.
    EXPECT_EQ(paint()[2].rect.Left, 254);
    graph->DurataTimp = 0.5;
    // Dividing by the half second itself would put the jump at 506.
    EXPECT_EQ(paint()[2].rect.Left, 254);
}

TEST(PerformanceGraph, RegistersOnTheLibrarysPage)
{
    GraficPerformanta::Register();
    EXPECT_EQ(RegisteredPage("TGraficPerformanta"), "Varnel");
}

} // namespace
