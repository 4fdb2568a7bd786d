/*
 * Checks what figures draw by sending them to a canvas that records each call, turning the record
 * into short text lines and comparing these with expected lists. The order of the lines counts as
 * much as the coordinates, because later shapes cover earlier ones. The fixture captures message
 * boxes, so a test can also tell a refusal with a message from one that silently draws nothing.
 * Tests cover the plain outline, the form fitted to a canvas, the form with offset and scale, and
 * two figures in one view.
 */
#include "SFigura.h"
#include "SFiguraDesen.h"
#include "components.h"
#include "figuri_test_util.h"
#include "message_box.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "translate.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace
{

using components::TColor;
using components::TRecordingCanvas;

const int IntMax = std::numeric_limits<int>::max();

// Named colours keep the expected lists readable; another colour appears as at least six
// hexadecimal digits, so a wrong one still shows up in a failure message.
std::string Culoare(TColor c)
{
    switch (c) {
    case components::clBlack:
        return "black";
    case components::clRed:
        return "red";
    case components::clBlue:
        return "blue";
    case components::clWhite:
        return "white";
    default:
        char text[16];
        std::snprintf(text, sizeof text, "%06X", c);
        return text;
    }
}

// One line per figure drawn: its kind, rectangle (a line's ends) and the colour that shows, the
// brush's for a fill, else the pen's.
std::vector<std::string> Rezumat(const TRecordingCanvas &c)
{
    // Indexed by the recorded kind, so the names must stay in the order of that enumeration.
    static const char *const tipuri[] = {"line", "rect", "ellipse", "fill", "focus", "text"};
    std::vector<std::string> r;
    for (const TRecordingCanvas::Figure &f : c.figures) {
        r.push_back(std::string(tipuri[f.kind]) + " " + std::to_string(f.rect.Left) + " " +
                    std::to_string(f.rect.Top) + " " + std::to_string(f.rect.Right) + " " +
                    std::to_string(f.rect.Bottom) + " " +
                    Culoare(f.kind == TRecordingCanvas::FillRect_ ? f.brush : f.pen) +
                    (f.kind == TRecordingCanvas::Text_ ? " " + f.text : ""));
    }
    return r;
}

// Message boxes recorded, their text tables shipped with the build.
class Desen : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        const std::string folder = root.path().toStdString() + "/";
        std::filesystem::create_directory_symlink(SUITE_TRANSLATIONS_DIR, folder + "Translations");
        platform::SetProgramPathForTests(folder + "Tesmor");
        DeleteSetariVarnel();
        // Makes the settings again now that the program path points at the temporary folder; the
        // call above dropped those of an earlier test.
        SetariVarnel();
    }
    void TearDown() override
    {
        DeleteSetariVarnel();
        platform::SetProgramPathForTests("");
    }
    QTemporaryDir root;
    // A member of the fixture, so each test starts with no recorded boxes.
    platform::TMessageBoxRecorder boxes;
};

// The last line runs back to the first point, so three points give three lines. Coordinates go to
// the canvas unchanged, negative ones included, and a figure without points draws nothing.
TEST_F(Desen, PlainFormIsTheBlueOutlineInItsOwnCoordinates)
{
    TRecordingCanvas c;
    Figura({{-5, 7}, {10, 7}, {10, 20}})->Deseneaza(&c);
    EXPECT_EQ(Rezumat(c), (std::vector<std::string>{"line -5 7 10 7 blue", "line 10 7 10 20 blue",
                                                    "line 10 20 -5 7 blue"}));
    TRecordingCanvas gol;
    Figura({})->Deseneaza(&gol);
    EXPECT_TRUE(gol.figures.empty());
}

TEST_F(Desen, FittedForm)
{
    // The message is looked up in the text tables rather than spelled out here. The check for
    // emptiness stops the test if the tables were not found, since comparing two empty texts would
    // prove nothing.
    const std::string text269 = TranslateComponents(269, nullptr);
    ASSERT_FALSE(text269.empty());
    struct Caz {
        const char *nume;
        Puncte figura;
        int width, height;
        bool mesaj;
        std::vector<std::string> asteptat;
    };
    // The point count is tested before the canvas size: one point on a 5 x 5 canvas still gives
    // the message, while a real figure on a side of 5 or less is silently skipped. Figures are
    // shifted to their smallest x and y, and the divisor is 40 times the larger quotient. For 9500
    // / 4000 = 2.375 the circle runs from 0.375 to 4.375, cut to 0 and 4, so the radius is applied
    // before truncation. The white square uses the unscaled first point.
    const Caz cazuri[] = {
        {"one point", {{7, 7}}, 100, 100, true, {}},
        {"no point", {}, 100, 100, true, {}},
        {"one point on a canvas too small", {{7, 7}}, 5, 5, true, {}},
        {"width of 5", {{0, 0}, {30, 0}, {30, 30}}, 5, 100, false, {}},
        {"height of 5", {{0, 0}, {30, 0}, {30, 30}}, 100, 5, false, {}},
        {"negative width", {{0, 0}, {30, 0}, {30, 30}}, -20, 100, false, {}},
        // Both extents below the canvas less 5: quotients of 0, a tenfold enlargement.
        {"quotients of 0",
         {{100, 200}, {130, 200}, {130, 240}},
         100,
         100,
         false,
         {"fill 97 197 103 203 white", "ellipse 298 -2 302 2 black", "line 0 0 300 0 black",
          "ellipse 298 398 302 402 black", "line 300 0 300 400 black", "line 300 400 0 0 black",
          "ellipse -2 -2 2 2 black"}},
        // sx = 9500 / 95 = 100, sy = 1900 / 95 = 20: the divisor is 4000.
        {"larger x extent",
         {{1000, 0}, {10500, 0}, {10500, 1900}},
         100,
         100,
         false,
         {"fill 997 -3 1003 3 white", "ellipse 0 -2 4 2 black", "line 0 0 2 0 black",
          "ellipse 0 -1 4 2 black", "line 2 0 2 0 black", "line 2 0 0 0 black",
          "ellipse -2 -2 2 2 black"}},
        // An extent beyond 32 bits: 4e9 / 100 = 4e7, a divisor of 1.6e9.
        {"extent beyond 32 bits",
         {{-2000000000, 0}, {2000000000, 0}, {0, 10}},
         105,
         105,
         false,
         {"fill -2000000003 -3 -1999999997 3 white", "ellipse 0 -2 4 2 black", "line 0 0 2 0 black",
          "ellipse 0 -1 3 2 black", "line 2 0 1 0 black", "line 1 0 0 0 black",
          "ellipse -2 -2 2 2 black"}},
    };
    for (const Caz &caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        // The recorder is shared by the whole table, so messages of the previous case must go
        // before this one is counted.
        boxes.boxes.clear();
        TRecordingCanvas c;
        Figura(caz.figura)->Deseneaza(&c, caz.width, caz.height);
        EXPECT_EQ(Rezumat(c), caz.asteptat);
        if (caz.mesaj) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, text269);
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
        }
    }
}

TEST_F(Desen, ScaledForm)
{
    struct Caz {
        const char *nume;
        Puncte figura;
        int ox, oy;
        double scale;
        std::vector<std::string> asteptat;
    };
    // A coordinate becomes (value + offset) * scale / 1000. With x = 1000, offset 1000 and scale
    // 10 that is 20, so the circle spans 18 to 22. The white square skips the offset and the
    // division, hence 1000 * 10 = 10000, plus and minus 3. At -1.5 the circle runs from -3.5 to
    // 0.5, cut to -3 and 0.
    const Caz cazuri[] = {
        {"no point", {}, 0, 0, 1, {}},
        {"one point: its circle alone", {{1000, 2000}}, 1000, 0, 10, {"ellipse 18 18 22 22 blue"}},
        // The white square is point 0 scaled without the offset and the change to units.
        {"outline, then point 0 in red",
         {{1000, 2000}, {3000, 2000}, {3000, 4000}},
         1000,
         -2000,
         10,
         {"fill 9997 19997 10003 20003 white", "ellipse 38 -2 42 2 blue", "line 20 0 40 0 blue",
          "ellipse 38 18 42 22 blue", "line 40 0 40 20 blue", "line 40 20 20 0 blue",
          "ellipse 18 -2 22 2 red"}},
        {"fractions truncated toward zero",
         {{-1500, 2500}, {1500, 2500}},
         0,
         0,
         1,
         {"fill -1503 2497 -1497 2503 white", "ellipse 0 0 3 4 blue", "line -1 2 1 2 blue",
          "line 1 2 -1 2 blue", "ellipse -3 0 0 4 red"}},
        // A point far beyond the canvas lands on the edge of the int range, on its own side.
        {"far points clamped",
         {{0, 0}, {2000000000, -2000000000}},
         0,
         0,
         1e6,
         {"fill -3 -3 3 3 white",
          "ellipse " + std::to_string(IntMax) + " " + std::to_string(-IntMax - 1) + " " +
              std::to_string(IntMax) + " " + std::to_string(-IntMax - 1) + " blue",
          "line 0 0 " + std::to_string(IntMax) + " " + std::to_string(-IntMax - 1) + " blue",
          "line " + std::to_string(IntMax) + " " + std::to_string(-IntMax - 1) + " 0 0 blue",
          "ellipse -2 -2 2 2 red"}},
    };
    for (const Caz &caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        TRecordingCanvas c;
        // Starts from a font colour and brush style that differ from the expected ones, so the
        // checks after drawing show that the call sets them itself.
        c.Font.Color = components::clYellow;
        c.Brush.Style = components::bsClear;
        Figura(caz.figura)->Deseneaza(&c, components::clBlue, caz.ox, caz.oy, caz.scale);
        EXPECT_EQ(Rezumat(c), caz.asteptat);
        // These checks apply only to figures with at least two points. The pen must be blue again
        // although the last circle was drawn in red.
        if (caz.figura.size() > 1) {
            EXPECT_EQ(c.Pen.Color, components::clBlue);
            EXPECT_EQ(c.Font.Color, components::clBlue);
            EXPECT_EQ(c.Brush.Color, components::clWhite);
            EXPECT_EQ(c.Brush.Style, components::bsSolid);
        }
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// Sets the mark on the points at the given indices, which must exist in the figure; an empty list
// leaves it unmarked.
std::unique_ptr<SFigura> Marcata(const Puncte &puncte, const std::vector<int> &marcate)
{
    std::unique_ptr<SFigura> f = Figura(puncte);
    for (int i : marcate) {
        f->GetPunct(i)->marcat = true;
    }
    return f;
}

TEST_F(Desen, TwoFigureView)
{
    // Boxes of 1000 x 500 and 200 x 200: L = 5000; the picture's smaller side is 441.
    const Puncte dreptunghi = {{2000, 3000}, {3000, 3000}, {3000, 3500}, {2000, 3500}};
    const Puncte mic = {{-100, -100}, {100, -100}, {100, 100}, {-100, 100}};
    struct Caz {
        const char *nume;
        Puncte prima;
        std::vector<int> marcatePrima;
        Puncte aDoua;
        std::vector<int> marcateADoua;
        std::vector<std::string> asteptat;
    };
    // Both figures share one scale, with L five times the largest extent: 441 * 1000 / 5000 = 88.2
    // gives 88, 500 gives 44 and 200 gives 17. Each is moved to its own corner at 0. Without marks
    // drawing starts with the side from the last point to the first, black for the first figure
    // and red for the second. With marks it starts at the first marked point and changes colour at
    // each further one. If no figure has any extent, nothing is drawn.
    const Caz cazuri[] = {
        {"no marks: from the last point",
         dreptunghi,
         {},
         mic,
         {},
         {"line 0 44 0 0 black", "line 0 0 88 0 black", "line 88 0 88 44 black",
          "line 88 44 0 44 black", "line 0 17 0 0 red", "line 0 0 17 0 red", "line 17 0 17 17 red",
          "line 17 17 0 17 red"}},
        {"marks switch the pen",
         dreptunghi,
         {1, 3},
         mic,
         {0, 2},
         {"line 88 0 88 44 black", "line 88 44 0 44 black", "line 0 44 0 0 red",
          "line 0 0 88 0 red", "line 0 0 17 0 red", "line 17 0 17 17 red", "line 17 17 0 17 black",
          "line 0 17 0 0 black"}},
        {"only the second figure",
         {},
         {},
         mic,
         {},
         {"line 0 88 0 0 red", "line 0 0 88 0 red", "line 88 0 88 88 red", "line 88 88 0 88 red"}},
        {"both boxes empty", {{5, 5}}, {}, {{7, 7}, {7, 7}}, {}, {}},
        {"no figures", {}, {}, {}, {}, {}},
        // 441 * 2e9 / 1e10: products and L beyond 32 bits.
        {"extent beyond 32 bits",
         {{-1000000000, 0}, {1000000000, 0}, {0, 1}},
         {},
         {},
         {},
         {"line 44 0 0 0 black", "line 0 0 88 0 black", "line 88 0 44 0 black"}},
    };
    for (const Caz &caz : cazuri) {
        SCOPED_TRACE(caz.nume);
        std::unique_ptr<SFigura> prima = Marcata(caz.prima, caz.marcatePrima);
        std::unique_ptr<SFigura> aDoua = Marcata(caz.aDoua, caz.marcateADoua);
        TRecordingCanvas c;
        DeseneazaDouaFiguri(&c, 521, 441, prima.get(), aDoua.get());
        EXPECT_EQ(Rezumat(c), caz.asteptat);
    }
    // A null figure counts as an empty one: only the four sides of the other are drawn.
    TRecordingCanvas c;
    std::unique_ptr<SFigura> f = Figura(mic);
    DeseneazaDouaFiguri(&c, 521, 441, nullptr, f.get());
    EXPECT_EQ(c.figures.size(), 4u);
}

} // namespace
