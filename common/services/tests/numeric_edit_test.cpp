/*
 * Checks a numeric edit field that turns typed formulas, fractions and whole numbers into a value
 * on Enter or on losing the focus, and the free functions that format and read such numbers. The
 * fixture sets the field beside a plain edit; start() shows a value, focuses the field and types
 * over it, and the test then commits or cancels. Text and value are compared separately, because
 * they may differ after a value is set but are expected to agree after a commit. The decimal
 * separator, settings and timer are global, so the fixture resets them around each test.
 */
#include "numeric_edit.h"

#include "popupmesaj.h"
#include "setari_generale.h"
#include "sysutils.h"
#include "unitati_masura.h"

#include <gtest/gtest.h>

#include <string>

using namespace components;

namespace
{

constexpr int VK_ESCAPE_KEY = 27;

// A numeric edit at (10, 20), 80 x 21, on a form beside a plain edit that can take the focus.
class NumericEdit : public ::testing::Test
{
  protected:
    // The expected texts are written with a point, so the separator is fixed first. Both edits are
    // given the form as owner, and the fixture does not delete them itself.
    void SetUp() override
    {
        saved = platform::FormatSettings();
        platform::FormatSettings().DecimalSeparator = '.';
        DeleteSetariVarnel();
        edit = new TEditNumericT(&form);
        edit->SetParent(&form);
        edit->SetBounds(10, 20, 80, 21);
        other = new TEdit(&form);
        other->SetParent(&form);
    }
    void TearDown() override
    {
        // A popup hides itself after 3000 ms. Moving the timer on by that much lets a pending one
        // finish while the field and its popup still exist.
        TimerService().Advance(3000);
        DeleteSetariVarnel();
        platform::FormatSettings() = saved;
    }
    // The field shows value, then gets the focus and the user types text over it.
    void start(double value, const std::string &text)
    {
        // After Enter the field still has the focus, so a second SetFocus would not count as
        // entering it. Moving to the other edit first makes each case a real entry, with value as
        // the one to return to.
        other->SetFocus();
        // Taking the focus away may have committed leftover text and raised the popup, which would
        // spoil the next check of its visibility.
        edit->Popup()->AscundeMesaj();
        edit->SetValoare(value);
        edit->SetFocus();
        edit->SetText(text);
    }
    void press(int key)
    {
        edit->Perform(WM_KEYDOWN, key);
        edit->Perform(WM_KEYUP, key);
    }
    void type(const std::string &chars)
    {
        // Sends characters without key-down messages, so nothing typed here can commit the field.
        // The cast keeps characters above 127 from becoming negative.
        for (char c : chars) {
            edit->Perform(WM_CHAR, (unsigned char)c);
        }
    }

    platform::TFormatSettings saved;
    TPanel form{nullptr};
    TEditNumericT *edit = nullptr;
    TEdit *other = nullptr;
};

// A sum of count ones, so the result equals the number of operands: numbers(3) is "1+1+1". The
// formula table uses it to find the longest sum accepted, 100 operands but not 101.
std::string numbers(int count)
{
    std::string text = "1";
    for (int i = 1; i < count; ++i) {
        text += "+1";
    }
    return text;
}

TEST_F(NumericEdit, FormulasCommitOnEnterAndOnLeaving)
{
    struct Case {
        std::string typed;
        const char *shown; // nullptr: refused, the popup and the previous value
    };
    // Subtraction runs from the left: 10-4-3 is 3, not 9. A minus sign is taken at the start or
    // after an opening bracket, so 2*(-3) works and 2*-3 is refused. Intermediate results are not
    // rounded to the two places shown, or (1/100000)*100000 would give 0. They are not bounded
    // either: 99999999*99999999 is divided back to 99999999, and just this final result is cut to
    // the maximum, 99999.
    const Case cases[] = {
        {"2+3*4", "14"},
        {"(2+3)*4", "20"},
        {"10-4-3", "3"},
        {"2*(-3)", "-6"},
        {"-(2)", "-2"},
        {"2-(0-3)", "5"},
        {"2 + 3", "5"},
        {"1.20", "1.2"},
        {"1/3", "0.33"},
        {"(1/100000)*100000", "1"},
        {"(1/1000000)*1000000", "1"},
        {"(99999999*99999999)/99999999", "99999"},
        {numbers(100), "100"},
        {"2/0", nullptr},
        {"2*-3", nullptr},
        {"2++3", nullptr},
        {"2(3)", nullptr},
        {"(2", nullptr},
        {"2)", nullptr},
        {")2(", nullptr},
        {"2+", nullptr},
        {"*2", nullptr},
        {"2a", nullptr},
        {"()", nullptr},
        {"1.2.3", nullptr},
        {"(1/(3-3))", nullptr},
        {numbers(101), nullptr},
    };
    // Enter and leaving must give the same outcome for the whole table.
    for (bool enter : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.typed + (enter ? " and Enter" : " and leaving"));
            start(7, c.typed);
            if (enter) {
                press(VK_RETURN);
            } else {
                other->SetFocus();
            }
            const std::string expected = c.shown != nullptr ? c.shown : "7";
            EXPECT_EQ(edit->Text(), expected);
            // After a commit the value is the number shown: 1/3 leaves 0.33, not 0.3333 and so on.
            EXPECT_EQ(edit->Valoare(), platform::StrToFloat(expected));
            EXPECT_EQ(edit->Popup()->Visible(), c.shown == nullptr);
        }
    }
}

TEST_F(NumericEdit, OnePlace)
{
    // 1.2+0.04 is 1.24, which one place turns into 1.2 in both the text and the value.
    edit->SetPrecizieZecimale(1);
    for (const char *typed : {"1.20", "1.2+0.04"}) {
        SCOPED_TRACE(typed);
        start(0, typed);
        press(VK_RETURN);
        EXPECT_EQ(edit->Text(), "1.2");
        EXPECT_EQ(edit->Valoare(), 1.2);
    }
}

TEST_F(NumericEdit, InvalidInputPopupUnderTheFieldForThreeSeconds)
{
    auto *popup = edit->Popup();
    // The field owns the popup, while its parent is the form; the popup can therefore extend past
    // the field's edges.
    EXPECT_EQ(popup->Owner(), edit);
    EXPECT_EQ(popup->Width(), 65);
    EXPECT_EQ(popup->Height(), 15);
    EXPECT_FALSE(popup->Visible());

    start(7, "2/0");
    press(VK_RETURN);
    EXPECT_EQ(popup->Parent(), &form);
    EXPECT_EQ(popup->Label()->Caption(), "Invalid Input");
    // The field covers 10 to 90 across and 20 to 41 down. The popup starts 5 right of its left
    // edge and 5 above its bottom, at (15, 36), and its size of 65 x 15 gives 80 and 51.
    EXPECT_EQ(popup->BoundsRect(), Rect(15, 36, 80, 51));
    // The last control of the form lies above its siblings, so the popup is not covered by them.
    EXPECT_EQ(form.Controls(form.ControlCount() - 1), popup);
    TimerService().Advance(2999);
    EXPECT_TRUE(popup->Visible());
    TimerService().Advance(1);
    EXPECT_FALSE(popup->Visible());

    // A field without a parent shows its popup without one.
    TEditNumericT alone(nullptr);
    alone.SetText("2/0");
    // Key down is enough to commit. No value was ever set here, so the refused text gives way to
    // 0.
    alone.Perform(WM_KEYDOWN, VK_RETURN);
    EXPECT_EQ(alone.Text(), "0");
    EXPECT_TRUE(alone.Popup()->Visible());
    EXPECT_EQ(alone.Popup()->Parent(), nullptr);
}

TEST_F(NumericEdit, CommaSeparator)
{
    platform::FormatSettings().DecimalSeparator = ',';
    int key_presses = 0;
    // The count stays at zero: characters typed into this field are not passed on to the handler.
    edit->OnKeyPress = [&key_presses](TComponent *, int &) { ++key_presses; };
    other->SetFocus();
    edit->SetFocus();
    // The point is typed on purpose; the field puts in the current separator instead. The text
    // typed also replaces the 0 that the field showed on entry.
    type("1.5+1");
    EXPECT_EQ(edit->Text(), "1,5+1");
    EXPECT_EQ(key_presses, 0);
    press(VK_RETURN);
    EXPECT_EQ(edit->Text(), "2,5");
    EXPECT_EQ(edit->Valoare(), 2.5);

    edit->SetTipAfisaj(tanFractie2);
    edit->SetText("1 1/2");
    EXPECT_EQ(edit->TextDecimal(), "1,5");
}

TEST_F(NumericEdit, EmptyFieldStaysEmptyOnlyWhenLeft)
{
    other->SetFocus();
    // Emptied while the other edit has the focus, so there is no entry at which an earlier text
    // was seen. Leaving then keeps the field empty with value 0, though the popup still appears.
    edit->SetText("");
    edit->SetFocus();
    other->SetFocus();
    EXPECT_EQ(edit->Text(), "");
    EXPECT_EQ(edit->Valoare(), 0);
    EXPECT_TRUE(edit->Popup()->Visible());

    edit->Popup()->AscundeMesaj();
    edit->SetFocus();
    // Enter treats the same empty field differently: it writes the 0 out.
    press(VK_RETURN);
    EXPECT_EQ(edit->Text(), "0");
    EXPECT_TRUE(edit->Popup()->Visible());

    // Emptied while focused: the value comes back.
    start(4, "");
    other->SetFocus();
    EXPECT_EQ(edit->Text(), "4");
}

TEST_F(NumericEdit, BoundsActAtTheNextCommit)
{
    const struct {
        const char *typed;
        const char *shown;
    } cases[] = {
        {"100000", "99999"}, {"-100000", "-99999"}, {"99999", "99999"}, {"50000*3", "99999"}};
    // A result out of range is moved to the nearest bound without a popup, as it is a valid
    // number. The bound applies to the result of the formula: 50000*3 is 150000 and becomes 99999.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        start(0, c.typed);
        press(VK_RETURN);
        EXPECT_EQ(edit->Text(), c.shown);
        EXPECT_FALSE(edit->Popup()->Visible());
    }

    // A minimum at or above the maximum and a maximum at or below the minimum are ignored.
    edit->SetValoareMinima(99999);
    edit->SetValoareMinima(200000);
    edit->SetValoareMaxima(-99999);
    EXPECT_EQ(edit->ValoareMinima(), -99999);
    EXPECT_EQ(edit->ValoareMaxima(), 99999);

    edit->SetValoareMinima(1);
    edit->SetValoareMaxima(10);
    // Setting a value from code does not apply the bounds. The 50 stays until Enter commits it,
    // even though the user has typed nothing.
    edit->SetValoare(50);
    EXPECT_EQ(edit->Text(), "50");
    edit->SetFocus();
    press(VK_RETURN);
    EXPECT_EQ(edit->Text(), "10");
    EXPECT_EQ(edit->Valoare(), 10);

    edit->SetTipAfisaj(tanFractie4);
    // Bounds hold in fraction modes as well: 1/4 is below the minimum and becomes 1.
    start(2, "1/4");
    other->SetFocus();
    EXPECT_EQ(edit->Text(), "1");
}

TEST_F(NumericEdit, EscapeGoesBackToTheValueOnEntry)
{
    // The value on entry is 5. Enter commits 8 but does not replace what Escape returns to, so
    // Escape later skips back past the 8.
    start(5, "8");
    press(VK_RETURN);
    EXPECT_EQ(edit->Text(), "8");
    edit->SetText("9");
    press(VK_ESCAPE_KEY);
    EXPECT_EQ(edit->Text(), "5");
    EXPECT_EQ(edit->Valoare(), 5);

    // Leaving makes the committed value the one Escape returns to.
    edit->SetText("6");
    other->SetFocus();
    edit->SetFocus();
    edit->SetText("2+2");
    press(VK_ESCAPE_KEY);
    EXPECT_EQ(edit->Text(), "6");
}

TEST_F(NumericEdit, WholeNumbersTruncate)
{
    // Decimals are cut towards zero and not rounded down: -7.9 gives -7. Formulas are cut after
    // evaluation, so 15/2 is 7.5 and then 7.
    edit->SetTipValoare(tvnInt);
    const struct {
        const char *typed;
        const char *shown;
    } cases[] = {{"7.9", "7"}, {"-7.9", "-7"}, {"15/2", "7"}, {"0.5", "0"}};
    for (bool enter : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.typed);
            start(1, c.typed);
            if (enter) {
                press(VK_RETURN);
            } else {
                other->SetFocus();
            }
            EXPECT_EQ(edit->Text(), c.shown);
        }
    }
    // Beyond 32 bits the truncation still holds; the bound then applies.
    start(1, "5000000000.7");
    press(VK_RETURN);
    EXPECT_EQ(edit->Text(), "99999");
    // Under the default maximum the bound hides what the truncation produced. Raising it to 1e12
    // lets the whole 5000000000 show, which a 32-bit integer could not hold.
    edit->SetValoareMaxima(1e12);
    start(1, "5000000000.7");
    press(VK_RETURN);
    EXPECT_EQ(edit->Text(), "5000000000");
    EXPECT_EQ(edit->Valoare(), 5000000000.0);
}

TEST_F(NumericEdit, FractionFields)
{
    edit->SetTipAfisaj(tanFractie4);
    // Formulas and decimals are not read in a fraction mode, and unlike a refused formula they
    // bring no popup. In quarters 0.375 is 1.5 parts, and the half goes down, hence 1 1/4. A zero
    // denominator drops the fraction and keeps the whole part.
    const struct {
        const char *typed;
        const char *shown;
    } cases[] = {
        {"1 3/8", "1 1/4"}, // read as 1.375, shown again in quarters
        {"1 1/0", "1"},     {"-1 1/4", "-1 1/4"},
        {"1.5", "2"}, // no decimals here: back to the previous value, without a popup
        {"2+1", "2"},
    };
    for (bool enter : {true, false}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.typed);
            start(2, c.typed);
            if (enter) {
                press(VK_RETURN);
            } else {
                other->SetFocus();
            }
            EXPECT_EQ(edit->Text(), c.shown);
            EXPECT_FALSE(edit->Popup()->Visible());
        }
    }
    // The closest fraction keeps any denominator typed.
    edit->SetTipAfisaj(tanFractieN);
    start(0, "2 3/7");
    press(VK_RETURN);
    EXPECT_EQ(edit->Text(), "2 3/7");
}

TEST_F(NumericEdit, ChangesOfDisplayReformatWhatReads)
{
    // Changing the places rewrites the text as 1.235 but leaves the value at 1.23456, so no
    // precision is lost by this step.
    edit->SetText("1.23456");
    edit->SetPrecizieZecimale(3);
    EXPECT_EQ(edit->Text(), "1.235");
    EXPECT_EQ(edit->Valoare(), 1.23456);
    // A decimal text does not read in a fraction mode: it stays.
    edit->SetTipAfisaj(tanFractie8);
    EXPECT_EQ(edit->Text(), "1.235");
    // Read in eighths as 1.5 and written in quarters as 1 2/4: fixed denominators are not reduced.
    edit->SetText("3/2");
    edit->SetTipAfisaj(tanFractie4);
    EXPECT_EQ(edit->Text(), "1 2/4");
    // What is reformatted is the number shown, not the one set.
    edit->SetValoare(0.3333);
    EXPECT_EQ(edit->Text(), "1/4");
    edit->SetTipAfisaj(tanFractieN);
    EXPECT_EQ(edit->Text(), "1/4");
    EXPECT_EQ(edit->Valoare(), 0.25);
}

TEST_F(NumericEdit, PlacesChosenByTag)
{
    CSetariGenerale *s = SetariVarnel();
    // Places for mm, cm, m, inch, ft, yd, g and kg.
    for (int i = 0; i < 8; ++i) {
        s->PreciziiUM[i] = i;
    }
    const uint8_t units[8] = {umMM, umCM, umM, umInch, umFT, umgG, umgKG, umgaKG_sqYARD};
    for (int i = 0; i < 8; ++i) {
        s->UnitatiMasura[i] = units[i];
    }
    // 9 matches none of the slots, so it marks the tags that use the field's own places: 305, 0
    // and 310.
    edit->SetPrecizieZecimale(9);
    const struct {
        int tag;
        int places;
    } cases[] = {{300, 0}, {301, 0}, {303, 1}, {304, 2}, {302, 3}, {309, 4},
                 {306, 6}, {307, 7}, {308, 7}, {305, 9}, {0, 9},   {310, 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        edit->Tag = c.tag;
        EXPECT_EQ(edit->PrecizieZecimale(), c.places);
    }

    // Written places do not count for a weight field; the settings do, without telling it.
    edit->Tag = 306;
    edit->SetPrecizieZecimale(1);
    edit->SetValoare(1.23456789);
    EXPECT_EQ(edit->Text(), "1.234568");
    // Tag 306 goes through unit slot 5. Changing that unit from g to kg moves it from precision
    // slot 6 to slot 7, and the next value set is shown with 2 places.
    s->UnitatiMasura[5] = umgKG;
    s->PreciziiUM[7] = 2;
    edit->SetValoare(1.23456789);
    EXPECT_EQ(edit->Text(), "1.23");
}

TEST_F(NumericEdit, TextDecimal)
{
    // In a whole-number field a plain number is rounded with halves going up, 2.5 to 3 and -2.5 to
    // -2, while the formula 5/2 gives 2. Text that cannot be read comes back unchanged.
    const struct {
        TAfisareNumerica mode;
        TValoareNumerica kind;
        const char *text;
        const char *decimal;
    } cases[] = {
        {tanFractie2, tvnLungime, "1 1/2", "1.5"}, {tanDecimal, tvnInt, "5/2", "2"},
        {tanDecimal, tvnInt, "2.5", "3"},          {tanDecimal, tvnInt, "-2.5", "-2"},
        {tanDecimal, tvnLungime, "2+3*4", "14"},   {tanDecimal, tvnLungime, "2.125", "2.125"},
        {tanDecimal, tvnLungime, "abc", "abc"},    {tanFractie4, tvnInt, "2 3/4", "3"},
        {tanFractie4, tvnLungime, "1.5", "1.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        edit->SetTipAfisaj(c.mode);
        edit->SetTipValoare(c.kind);
        edit->SetText(c.text);
        EXPECT_EQ(edit->TextDecimal(), c.decimal);
    }
    // While designing, the last result is returned instead of the new text. The 1.5 comes from the
    // last row of the table above, so that row must stay last or this check must change with it.
    edit->Designing = true;
    edit->SetText("7");
    EXPECT_EQ(edit->TextDecimal(), "1.5");
    edit->Designing = false;

    const struct {
        TAfisareNumerica mode;
        TValoareNumerica kind;
        const char *written;
        const char *shown;
        double value;
    } writes[] = {
        {tanDecimal, tvnLungime, "2.504", "2.5", 2.504},
        {tanFractie2, tvnLungime, "2.5", "2 1/2", 2.5},
        {tanDecimal, tvnLungime, "abc", "abc", 0},
        {tanDecimal, tvnInt, "2.5", "2.5", 0},
        {tanDecimal, tvnInt, "12", "12", 12},
    };
    for (const auto &c : writes) {
        SCOPED_TRACE(c.written);
        edit->SetTipAfisaj(c.mode);
        edit->SetTipValoare(c.kind);
        // Starting from 99 shows that text which is refused sets the value to 0 and does not leave
        // the old one. A whole-number field keeps "2.5" as text but refuses it as a value.
        edit->SetValoare(99);
        edit->SetTextDecimal(c.written);
        EXPECT_EQ(edit->Text(), c.shown);
        EXPECT_EQ(edit->Valoare(), c.value);
    }
}

TEST_F(NumericEdit, NothingHappensWhileDesigning)
{
    edit->Designing = true;
    int exits = 0;
    // The handler of the field is not called either when the focus leaves it at design time.
    edit->OnExit = [&exits](TComponent *) { ++exits; };
    edit->SetFocus();
    edit->SetText("2+3");
    press(VK_RETURN);
    other->SetFocus();
    EXPECT_EQ(edit->Text(), "2+3");
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(edit->Popup()->Visible());
    edit->SetTipAfisaj(tanFractie2);
    edit->SetText("3/2");
    // Outside design time this same change would give 1 2/4.
    edit->SetTipAfisaj(tanFractie4);
    EXPECT_EQ(edit->Text(), "3/2");
}

TEST_F(NumericEdit, RegisteredOnTheVarnelPage)
{
    EXPECT_EQ(edit->ClassName(), "TEditNumericT");
    EXPECT_EQ(edit->Text(), "0");
    EditNumericT::Register();
    EXPECT_EQ(RegisteredPage("TEditNumericT"), "Varnel");
}

// A field with more places than can be shown keeps its value: they are shown as far as they go.
TEST_F(NumericEdit, MorePlacesThanCanBeShownKeepTheValue)
{
    // The counts lie at 30, just past it and far past it. The values are exact in binary, so they
    // can be compared with no tolerance.
    const struct {
        int places;
        double value;
        const char *text;
    } cases[] = {{30, 2.5, "2.5"}, {31, 2.5, "2.5"}, {31, -0.125, "-0.125"}, {1000, 7, "7"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.places);
        edit->SetPrecizieZecimale(c.places);
        start(c.value, c.text);
        EXPECT_EQ(edit->Text(), c.text);
        press(VK_RETURN);
        EXPECT_EQ(edit->Text(), c.text);
        EXPECT_EQ(edit->Valoare(), c.value);
        EXPECT_FALSE(edit->Popup()->Visible());
    }
}

TEST(NumericTexts, Display)
{
    // An exact half of a part goes down: in halves, 0.25 shows 0 and 0.75 shows 1/2. A fraction
    // that rounds up to a full one is carried, so 0.99 in eighths is 1. Decimal halves go up, 2.5
    // with no places being 3, and a result of zero loses its minus sign. Places stop at 30, where
    // the digits of -1/3 show what the double really holds. An unknown mode gives an empty text.
    const struct {
        double value;
        TAfisareNumerica mode;
        int places;
        const char *text;
    } cases[] = {
        {2.375, tanFractie8, 2, "2 3/8"}, {-2.375, tanFractie8, 2, "-2 3/8"},
        {-0.375, tanFractie8, 2, "-3/8"}, {0.99, tanFractie8, 2, "1"},
        {-0.99, tanFractie8, 2, "-1"},    {0.03, tanFractie8, 2, "0"},
        {0.25, tanFractie2, 2, "0"},      {0.75, tanFractie2, 2, "1/2"},
        {1.76, tanFractie2, 2, "2"},      {0.5, tanFractie8, 2, "4/8"},
        {0.5, tanFractieN, 2, "1/2"},     {0.3333, tanFractieN, 2, "1/3"},
        {1.375, tanFractie4, 2, "1 1/4"}, {1e10 + 0.5, tanFractie2, 2, "10000000000 1/2"},
        {2.5, tanDecimal, 2, "2.5"},      {3, tanDecimal, 2, "3"},
        {1.2, tanDecimal, 1, "1.2"},      {-0.001, tanDecimal, 2, "0"},
        {100, tanDecimal, 3, "100"},      {2.5, tanDecimal, 0, "3"},
        {2.5, tanDecimal, 31, "2.5"},     {2.5, (TAfisareNumerica)8, 2, ""},
        {-1.0 / 3, tanDecimal, 400, "-0.333333333333333314829616256247"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetStringAfisaj(c.value, c.mode, c.places), c.text);
    }
    // Starting from 7 proves that the zeros are written by the call. 1.5 is not below one and
    // tanDecimal has no denominator; both end with denominator 0.
    int n = 7, d = 7;
    GetFractie(1.5, tanFractie8, n, d);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(d, 0);
    GetFractie(0.5, tanDecimal, n, d);
    EXPECT_EQ(d, 0);
}

TEST(NumericTexts, Reading)
{
    // The sign is taken from the text, since "-0 3/8" must be negative although its whole part is
    // zero. A second number without a denominator is refused, while blanks around the slash are
    // accepted. Formulas are not read here.
    const struct {
        const char *text;
        TAfisareNumerica mode;
        bool read;
        double value;
    } cases[] = {
        {"1 1/2", tanFractie2, true, 1.5},     {"-2 3/8", tanFractie8, true, -2.375},
        {"-3/8", tanFractie8, true, -0.375},   {"-0 3/8", tanFractie8, true, -0.375},
        {"3 1/0", tanFractie8, true, 3},       {" 7 ", tanFractieN, true, 7},
        {"1 3 / 8", tanFractie8, true, 1.375}, {"1.5", tanFractie2, false, 0},
        {"1 3", tanFractie8, false, 0},        {"a/2", tanFractie8, false, 0},
        {"1 a/2", tanFractie8, false, 0},      {" 2.5 ", tanDecimal, true, 2.5},
        {"2+3", tanDecimal, false, 0},         {"2", (TAfisareNumerica)8, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Still -1 after a refusal: the output is left untouched when nothing could be read.
        double value = -1;
        EXPECT_EQ(GetDoubleValue(value, c.text, c.mode), c.read);
        EXPECT_EQ(value, c.read ? c.value : -1);
    }
}

// Every value a fixed-denominator mode can show reads back as itself, the closest-fraction
// mode likewise for every fraction it can find.
TEST(NumericTexts, FractionsReadBack)
{
    for (int mode = tanFractie2; mode <= tanFractieN; ++mode) {
        // For the fixed modes the denominator is 2 to the power of the mode, and the loop below
        // runs once. The closest-fraction mode goes through 2 to 64.
        const int top = mode == tanFractieN ? 64 : 1 << mode;
        for (int d = mode == tanFractieN ? 2 : top; d <= top; ++d) {
            for (int whole = -3; whole <= 3; ++whole) {
                for (int k = 0; k < d; ++k) {
                    // The fraction moves away from zero: whole -2 with 3/8 is -2.375, matching how
                    // "-2 3/8" is read.
                    const double value = whole < 0 ? whole - (double)k / d : whole + (double)k / d;
                    const std::string text = GetStringAfisaj(value, (TAfisareNumerica)mode, 2);
                    SCOPED_TRACE(text);
                    double back = 1e9;
                    ASSERT_TRUE(GetDoubleValue(back, text, (TAfisareNumerica)mode));
                    // Exact equality also holds when the text is reduced, because 2/6 and 1/3
                    // divide to the same double.
                    EXPECT_EQ(back, value);
                }
            }
        }
    }
}

TEST(PaperSizes, FillACombo)
{
    TComboBox combo(nullptr);
    // An old entry shows that the list is cleared first; otherwise there would be 44 items and
    // "Default" would not lead.
    combo.Items.Add("left over");
    FillCBPaperSizes(static_cast<TComponent *>(&combo));
    ASSERT_EQ(combo.Items.Count(), 43);
    EXPECT_EQ(combo.Items[0], "Default");
    // A null component and one that is no combo box must both be passed over without effect.
    FillCBPaperSizes(nullptr);
    TEdit not_a_combo(nullptr);
    FillCBPaperSizes(&not_a_combo);
    EXPECT_EQ(not_a_combo.Text(), "");
}

} // namespace
