/*
 * Tests a numeric edit with a pair of step buttons by driving it as a user would: clicks, typed
 * keys, focus changes and a held mouse button. A step reads the text, adds or subtracts the
 * increment, truncates if asked, applies the bounds and writes the text back, and handlers set on
 * the control can take part in it. Time comes from a timer service that the tests move forward
 * themselves, so the repeats of a held button are exact and need no waiting. The last tests cover
 * layout, drawing and registration.
 */
#include "spinex.h"

#include "sysutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace components;

namespace
{

// A spin edit on a form beside a plain edit that can take the focus from it.
class SpinExTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The format settings are shared by the whole program. They are saved before the separator
        // is fixed to a point, because the texts in the tests are read and written with it, and
        // TearDown puts them back.
        saved = platform::FormatSettings();
        platform::FormatSettings().DecimalSeparator = '.';
        spin = new TSpinEx(&form);
        spin->SetParent(&form);
        other = new TEdit(&form);
        other->SetParent(&form);
        // The list of beeps belongs to the application and may hold entries from earlier tests, so
        // new_beeps counts from this mark.
        beeps = Application().beeps.size();
    }
    void TearDown() override
    {
        platform::FormatSettings() = saved;
    }
    size_t new_beeps() const
    {
        return Application().beeps.size() - beeps;
    }

    platform::TFormatSettings saved;
    TPanel form{nullptr};
    TSpinEx *spin = nullptr;
    TEdit *other = nullptr;
    size_t beeps = 0;
};

TEST_F(SpinExTest, StepsBoundsAndTruncation)
{
    struct Case {
        const char *what;
        double min, max, increment;
        bool truncate;
        const char *text;
        bool up; // else down
        const char *shown;
    };
    // For example 9.8 + 0.5 = 10.3 is cut to 10, and with truncation -3.4 + 0.7 = -2.7 becomes -2.
    // Equal bounds mean no bounds, whatever their value. With crossed bounds the minimum is tested
    // first: 2 + 1 = 3 is below 5 and gives 5, while 7 + 1 = 8 is not, but lies above 1 and gives
    // 1. At 1e20 a step of 1 is lost, since neighbouring doubles lie much further apart there.
    const Case cases[] = {
        {"clamped to the maximum", 0, 10, 0.5, false, "9.8", true, "10"},
        {"clamped to the minimum", 0, 10, 0.5, false, "0.2", false, "0"},
        {"equal bounds take anything", 0, 0, 1, false, "-123.5", true, "-122.5"},
        {"equal bounds, not only zero", 3, 3, 1, false, "1e20", false, "1E20"},
        {"unreadable text reads as the minimum", 0, 10, 0.5, false, "abc", true, "0.5"},
        {"blanks around the number", 0, 10, 1, false, "  4 ", true, "5"},
        {"truncated positive", 0, 0, 0.7, true, "2", true, "2"},
        {"truncated negative", 0, 0, 0.7, true, "-3.4", true, "-2"},
        {"truncated to zero, no sign", 0, 0, 0.5, true, "-0.9", true, "0"},
        {"truncation beyond 32 bits", 0, 0, 1, true, "5000000000.5", true, "5000000001"},
        {"minimum above maximum: the minimum first", 5, 1, 1, false, "2", true, "5"},
        {"minimum above maximum, above both", 5, 1, 1, false, "7", true, "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All settings are made before the text is set, because one control serves every row and
        // would otherwise carry over the bounds of the row before.
        spin->MinValue = c.min;
        spin->MaxValue = c.max;
        spin->Increment = c.increment;
        spin->SetTruncate(c.truncate);
        spin->SetText(c.text);
        if (c.up) {
            spin->UpClick(spin);
        } else {
            spin->DownClick(spin);
        }
        EXPECT_EQ(spin->Text(), c.shown);
    }

    spin->MinValue = spin->MaxValue = 0;
    spin->SetTruncate(true);
    // Truncation also applies to a value set by the program, and it goes toward zero on both
    // sides.
    spin->SetValue(2.7);
    EXPECT_EQ(spin->Text(), "2");
    spin->SetValue(-2.7);
    EXPECT_EQ(spin->Text(), "-2");
}

TEST_F(SpinExTest, StepEventsAndReadOnly)
{
    spin->MinValue = 0;
    spin->MaxValue = 100;
    spin->Increment = 2;
    spin->SetValue(10);
    std::vector<double> seen;
    // A handler that runs before the step takes the place of the increment: the value shown is
    // whatever it leaves in v. This one leaves 10, so the click changes nothing.
    spin->BeforeUpClick = [&](TComponent *sender, double &v) {
        EXPECT_EQ(sender, spin);
        seen.push_back(v);
    };
    spin->UpClick(spin);
    EXPECT_EQ(spin->Text(), "10");

    spin->BeforeUpClick = nullptr;
    // The handler after the step receives the new value, 10 + 2 = 12, and may still change it; the
    // text shows 12.25.
    spin->AfterUpClick = [&](TComponent *, double &v) {
        seen.push_back(v);
        v += 0.25;
    };
    spin->UpClick(spin);
    EXPECT_EQ(seen, (std::vector<double>{10, 12}));
    EXPECT_EQ(spin->Text(), "12.25");

    // From 12.25 the result is 50 and not 48, so here too nothing is subtracted once the handler
    // has set the value.
    spin->BeforeDownClick = [](TComponent *, double &v) { v = 50; };
    spin->DownClick(spin);
    EXPECT_EQ(spin->Text(), "50");

    spin->ReadOnly = true;
    spin->UpClick(spin);
    spin->DownClick(spin);
    EXPECT_EQ(spin->Text(), "50");
    // One beep for each of the two refused clicks, and none from the accepted ones before them.
    EXPECT_EQ(new_beeps(), 2u);
    EXPECT_EQ(Application().beeps.back(), 0u);
}

TEST_F(SpinExTest, LeavingClampsWithoutEnterOrExitEvents)
{
    spin->MinValue = 0;
    spin->MaxValue = 10;
    int events = 0;
    // Both handlers are set just to show that they are not called, although the focus arrives and
    // leaves below.
    spin->OnEnter = [&](TComponent *) { ++events; };
    spin->OnExit = [&](TComponent *) { ++events; };
    spin->SetText("15");
    spin->SetFocus();
    EXPECT_EQ(spin->SelLength(), 2); // auto-selected on arrival
    // Moving the focus away is what applies the bounds; until then "15" may stand in the edit.
    other->SetFocus();
    EXPECT_EQ(spin->Text(), "10");
    EXPECT_EQ(events, 0);

    // A value within the bounds keeps its text as typed.
    spin->SetText("07");
    spin->SetFocus();
    other->SetFocus();
    // Rewriting the number would have given "7", so the text is replaced on leaving only if the
    // bounds change the value.
    EXPECT_EQ(spin->Text(), "07");
}

TEST_F(SpinExTest, KeysTypedAndRefused)
{
    spin->SetText("");
    // The signs are accepted wherever they are typed, so the text grows to "1.5-+" before the two
    // backspaces take them off again. No check of the number as a whole happens while typing.
    for (int key : {(int)'1', (int)'.', (int)'5', (int)'-', (int)'+', VK_BACK, VK_BACK}) {
        spin->Perform(WM_CHAR, key);
    }
    EXPECT_EQ(spin->Text(), "1.5");
    EXPECT_EQ(new_beeps(), 0u);

    // A refused key leaves the text alone and beeps once. The list includes Enter and codes beyond
    // ASCII.
    for (int key : {(int)'a', (int)'*', (int)'/', (int)' ', 0xE9, VK_RETURN, 0x20AC}) {
        SCOPED_TRACE(key);
        size_t before = new_beeps();
        spin->Perform(WM_CHAR, key);
        EXPECT_EQ(spin->Text(), "1.5");
        EXPECT_EQ(new_beeps(), before + 1);
    }

    // The decimal separator of the format settings, not always a point.
    platform::FormatSettings().DecimalSeparator = ',';
    EXPECT_TRUE(spin->IsValidChar(','));
    EXPECT_FALSE(spin->IsValidChar('.'));

    // Switches typing off, digits and backspace included, while the arrow keys below still step
    // the value.
    spin->EditorEnabled = false;
    for (int key : {(int)'0', (int)'1', (int)'5', (int)'-', VK_BACK}) {
        EXPECT_FALSE(spin->IsValidChar(key)) << key;
    }
    EXPECT_TRUE(spin->IsValidChar(3)); // control keys such as copy still work

    // Arrow keys step; paste and cut are refused.
    spin->SetText("3");
    spin->Perform(WM_KEYDOWN, VK_UP);
    spin->Perform(WM_KEYDOWN, VK_UP);
    spin->Perform(WM_KEYDOWN, VK_DOWN);
    EXPECT_EQ(spin->Text(), "4");
    // With the whole text selected, a paste would have left "99" and a cut nothing, so an
    // unchanged "4" shows that both were refused.
    Clipboard() = "99";
    spin->SelectAll();
    spin->PasteFromClipboard();
    spin->CutToClipboard();
    EXPECT_EQ(spin->Text(), "4");
}

TEST_F(SpinExTest, HeldButtonRepeats)
{
    struct Case {
        int hold_ms;
        int steps; // the repeats and the click of the release
    };
    // The first repeat comes after 400 ms and the others follow at 100 ms. Holding for 950 ms
    // gives repeats at 400, 500 and so on to 900, which is 6, and the click on release makes 7. At
    // 399 ms there is the click alone, at 400 ms one repeat as well.
    for (Case c : {Case{950, 7}, Case{0, 1}, Case{399, 1}, Case{400, 2}}) {
        SCOPED_TRACE(c.hold_ms);
        spin->SetValue(0);
        TTimerUpDown *up = spin->Button()->UpButton();
        up->Perform(WM_LBUTTONDOWN, 0, ssLeft, 2, 2);
        TimerService().Advance(c.hold_ms);
        up->Perform(WM_LBUTTONUP, 0, 0, 2, 2);
        // Another second passes after the release; a timer left running would add steps and fail
        // the check below.
        TimerService().Advance(1000);
        EXPECT_EQ(spin->Text(), std::to_string(c.steps));
    }
    // Pressing a button gives the edit the focus.
    EXPECT_TRUE(spin->Focused());

    // Released outside: the repeats stand, the release adds nothing.
    spin->SetValue(0);
    TTimerUpDown *down = spin->Button()->DownButton();
    down->Perform(WM_LBUTTONDOWN, 0, ssLeft, 2, 2);
    TimerService().Advance(500);
    // The position 200 lies below the button, so no click is counted. The steps at 400 and 500 ms
    // remain, which gives -2.
    down->Perform(WM_LBUTTONUP, 0, 0, 2, 200);
    EXPECT_EQ(spin->Text(), "-2");
}

TEST_F(SpinExTest, Layout)
{
    EXPECT_EQ(spin->MinHeight(), 22);
    // A height below the minimum is raised to it, so 15 becomes 22.
    spin->SetBounds(0, 0, 121, 15);
    EXPECT_EQ(spin->Height(), 22);
    spin->SetBounds(0, 0, 121, 25);
    EXPECT_EQ(spin->Button()->BoundsRect(), Rect(101, 0, 116, 20));
    // The text area ends at 100, one pixel before the buttons begin at 101, so typed text does not
    // run beneath them.
    EXPECT_EQ(spin->EditRect(), Rect(0, 0, 117 - 15 - 2, 22));

    TSpinButton pair(nullptr);
    EXPECT_EQ(pair.Width(), 20);
    EXPECT_EQ(pair.Height(), 25);
    // The width is raised to 15 but the height of 17 is taken. The two halves share the pixel row
    // 7, the up button covering 0 to 8 and the down button 7 to 17.
    pair.SetBounds(0, 0, 10, 17);
    EXPECT_EQ(pair.Width(), 15);
    EXPECT_EQ(pair.UpButton()->BoundsRect(), Rect(0, 0, 15, 8));
    EXPECT_EQ(pair.DownButton()->BoundsRect(), Rect(0, 7, 15, 17));
    EXPECT_EQ(pair.UpButton()->Glyph, "SpinUp");
    pair.SetDownGlyph("");
    EXPECT_EQ(pair.DownButton()->Glyph, "SpinDown");

    // Each button draws its arrow in its middle: the up arrow's point at the top, the down
    // arrow's at the bottom.
    const struct {
        // The rectangles are relative to the button. An arrow is 7 by 4, so in the up button of 15
        // by 8 it starts at (15 - 7) / 2 = 4 and (8 - 4) / 2 = 2; the down button is 10 high,
        // which gives 3.
        TTimerUpDown *button;
        const char *glyph;
        TRect at;
        bool point_on_top;
    } arrows[] = {{pair.UpButton(), "SpinUp", Rect(4, 2, 11, 6), true},
                  {pair.DownButton(), "SpinDown", Rect(4, 3, 11, 7), false}};
    for (const auto &arrow : arrows) {
        TRecordingCanvas canvas;
        arrow.button->Paint(canvas);
        // The button draws other things too, so the first bitmap among the recorded figures is
        // looked up instead of expecting it at a fixed place.
        const auto drawn = std::find_if(
            canvas.figures.begin(), canvas.figures.end(),
            [](const TRecordingCanvas::Figure &f) { return f.kind == TRecordingCanvas::Bitmap_; });
        ASSERT_NE(drawn, canvas.figures.end()) << arrow.glyph;
        EXPECT_EQ(drawn->text, arrow.glyph);
        EXPECT_EQ(drawn->rect, arrow.at) << arrow.glyph;
        const std::vector<std::string> *xpm = FindBitmapResource(arrow.glyph);
        ASSERT_NE(xpm, nullptr);
        auto width = [](const std::string &row) { return std::count(row.begin(), row.end(), '.'); };
        // In an XPM picture a line of sizes and one line per colour come before the pixels, so
        // with two colours row 3 is the first pixel row. The row with fewer '.' pixels is the one
        // with the point.
        const std::string &top = (*xpm)[3], &bottom = xpm->back();
        EXPECT_EQ(width(top) < width(bottom), arrow.point_on_top) << arrow.glyph;
    }
}

TEST(SpinExRegister, PalettePage)
{
    SpinEx::Register();
    // Other controls of the library register on the same page when their tests run in the
    // same process; the spin edit only answers for its own two classes.
    const std::vector<std::string> page = RegisteredComponents("Varnel");
    // Counting finds a class registered twice as well as one that is absent.
    for (const char *name : {"TSpinButton", "TSpinEx"})
        EXPECT_EQ(std::count(page.begin(), page.end(), name), 1) << name;
    EXPECT_EQ(RegisteredPage("TPopupMesaj"), "");
}

} // namespace
