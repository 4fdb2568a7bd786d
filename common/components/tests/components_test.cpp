/*
 * Exercises the component model without real windows: the tests build controls in memory, send
 * them messages through Perform and compare their state and the logs their handlers write. An
 * object hangs on two links, the owner that destroys it and the parent that lays it out, and
 * several tests pull these apart. Timers run on a service clock that the tests move with Advance,
 * so firing times are exact. That clock, the modal driver and the beep list are shared by the
 * program, so checks start from values read beforehand and the driver is put back.
 */
#include "components.h"
#include "controls.h"
#include "reports.h"
#include "toolbar_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace components;

namespace
{

TEST(ComponentModel, OwnerListNamesAndClassNames)
{
    TComponent owner(nullptr);
    auto *a = new TComponent(&owner);
    // The class name is data given to the constructor, so one C++ class can stand for several
    // named ones.
    auto *b = new TComponent(&owner, "TRvProject");
    a->Name = "alpha";
    EXPECT_EQ(owner.ComponentCount(), 2);
    EXPECT_EQ(owner.Components(0), a);
    EXPECT_EQ(owner.FindComponent("alpha"), a);
    EXPECT_EQ(owner.FindComponent(""), nullptr);
    EXPECT_EQ(a->ClassName(), "TComponent");
    EXPECT_EQ(b->ClassName(), "TRvProject");
    EXPECT_EQ(TPanel(nullptr).ClassName(), "TPanel");
    TPropertyControl grid(nullptr, "TAdvStringGrid");
    EXPECT_EQ(grid.ClassName(), "TAdvStringGrid");

    TComboBox combo(nullptr);
    combo.Items.Add("mm");
    combo.Items.Add("cm");
    combo.SetItemIndex(1);
    EXPECT_EQ(combo.Text(), "cm");
    // Index 5 is outside the two items: the choice is cleared to -1 and the text to empty, rather
    // than keeping "cm".
    combo.SetItemIndex(5);
    EXPECT_EQ(combo.Text(), "");
    EXPECT_EQ(combo.ItemIndex(), -1);
    // Deleting a part directly takes it off the owner's list, so b moves up to index 0 and the
    // owner does not destroy a again.
    delete a;
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
}

// Owner and parent differ and either may go first; ASan sees any use of a dead one.
TEST(ComponentModel, OwnerAndParentDestroyedInEitherOrder)
{
    for (bool owner_first : {true, false}) {
        auto *owner = new TComponent(nullptr);
        auto *parent = new TPanel(nullptr);
        auto *child = new TEdit(owner);
        child->SetParent(parent);
        child->SetFocus();
        // Owned by child but placed in parent, so it is reached twice, as a component of child and
        // as a control of parent, and must be destroyed once.
        auto *grandchild = new TLabel(child);
        grandchild->SetParent(parent);
        if (owner_first) {
            delete owner;
            EXPECT_EQ(parent->ControlCount(), 0);
            EXPECT_EQ(parent->ActiveControl(), nullptr);
            delete parent;
        } else {
            delete parent;
            // The parent destroys its controls although another component owns them, and they
            // leave the owner's list.
            EXPECT_EQ(owner->ComponentCount(), 0);
            delete owner;
        }
    }
}

TEST(ControlModel, AlignLaysOutInsideBorderAndBevel)
{
    TPanel panel(nullptr);
    // Border 2 and bevel 1 leave the area from (3, 3) to (197, 97).
    panel.BorderWidth = 2;
    panel.SetBounds(0, 0, 200, 100);
    auto *client = new TPanel(&panel);
    auto *left = new TPanel(&panel);
    auto *bottom = new TPanel(&panel);
    auto *top = new TPanel(&panel);
    top->SetHeight(10);
    bottom->SetHeight(20);
    left->SetWidth(30);
    for (TControl *c : std::vector<TControl *>{client, left, bottom, top}) {
        c->SetParent(&panel);
    }
    // Set in the reverse of the order in which room is given: top and bottom take the full width
    // first, left gets the height between them (13 to 77), and client the rest.
    client->SetAlign(alClient);
    left->SetAlign(alLeft);
    bottom->SetAlign(alBottom);
    top->SetAlign(alTop);
    EXPECT_EQ(top->BoundsRect(), Rect(3, 3, 197, 13));
    EXPECT_EQ(bottom->BoundsRect(), Rect(3, 77, 197, 97));
    EXPECT_EQ(left->BoundsRect(), Rect(3, 13, 33, 77));
    EXPECT_EQ(client->BoundsRect(), Rect(33, 13, 197, 77));

    // The parent's new size and a hidden child give the room to the others.
    panel.SetBounds(0, 0, 300, 100);
    top->Hide();
    EXPECT_EQ(left->BoundsRect(), Rect(3, 3, 33, 77));
    EXPECT_EQ(client->BoundsRect(), Rect(33, 3, 297, 77));
}

TEST(ControlModel, FocusExitsOldThenEntersNew)
{
    TPanel form(nullptr);
    std::vector<std::string> log;
    auto *a = new TEdit(&form);
    auto *b = new TEdit(&form);
    a->SetParent(&form);
    b->SetParent(&form);
    a->OnEnter = [&](TComponent *) { log.push_back("enter a"); };
    a->OnExit = [&](TComponent *) { log.push_back("exit a"); };
    b->OnEnter = [&](TComponent *) { log.push_back("enter b"); };
    a->SetFocus();
    b->SetFocus();
    // Focusing the focused control again logs nothing.
    b->SetFocus();
    EXPECT_EQ(log, (std::vector<std::string>{"enter a", "exit a", "enter b"}));
    EXPECT_TRUE(b->Focused());
    EXPECT_FALSE(a->Focused());
    // A panel that moves to another form takes the focus of its children with it.
    auto *panel = new TPanel(&form);
    panel->SetParent(&form);
    auto *sub = new TPanel(panel);
    sub->SetParent(panel);
    auto *inner = new TEdit(panel);
    inner->SetParent(sub);
    inner->SetFocus();
    // inner sits two panels deep; the topmost parent still holds it as the active control.
    EXPECT_EQ(form.ActiveControl(), inner);
    TPanel other_form(nullptr);
    panel->SetParent(&other_form);
    EXPECT_EQ(form.ActiveControl(), nullptr);
    delete panel;

    a->Hide();
    EXPECT_FALSE(a->CanFocus());
    EXPECT_TRUE(b->CanFocus());
}

TEST(ComponentTimer, PeriodsIntervalChangesAndDestruction)
{
    TTimerService &service = TimerService();
    std::vector<int64_t> fired;
    auto *timer = new TTimer(nullptr);
    timer->SetInterval(300);
    timer->OnTimer = [&](TComponent *) { fired.push_back(service.Now()); };
    const int64_t t0 = service.Now();
    // Fires at 300 and 600 and stops 50 ms into the next period.
    service.Advance(650);
    EXPECT_EQ(fired, (std::vector<int64_t>{t0 + 300, t0 + 600}));

    // Enabling an enabled timer keeps the period; a new interval restarts it.
    fired.clear();
    // A restart here, at t0 + 650, would put the next firing at 950 instead of 900.
    timer->SetEnabled(true);
    service.Advance(250); // t0 + 900
    EXPECT_EQ(fired, (std::vector<int64_t>{t0 + 900}));
    service.Advance(100); // t0 + 1000
    // The same value still restarts the period: from t0 + 1000 the next firing is at 1300, not
    // 1200.
    timer->SetInterval(300);
    service.Advance(299);
    EXPECT_EQ(fired.size(), 1u);
    service.Advance(1);
    EXPECT_EQ(fired.back(), t0 + 1300);

    // Stopped and started again: a full period.
    timer->SetEnabled(false);
    service.Advance(1000);
    timer->SetEnabled(true);
    fired.clear();
    service.Advance(299);
    EXPECT_TRUE(fired.empty());
    // Destroyed 1 ms before it is due; the service must have dropped it by the next Advance.
    delete timer;
    service.Advance(5000);
    EXPECT_TRUE(fired.empty());

    // A handler that destroys its own timer and another one.
    auto *first = new TTimer(nullptr);
    auto *second = new TTimer(nullptr);
    first->SetInterval(10);
    second->SetInterval(10);
    int calls = 0;
    first->OnTimer = [&](TComponent *) {
        ++calls;
        delete second;
        // Comes last, since the handler belongs to first and nothing captured is used once that is
        // gone.
        delete first;
    };
    second->OnTimer = [&](TComponent *) { ++calls; };
    // Both timers are due at 10 ms; second is gone before its turn, so one firing is counted.
    EXPECT_EQ(service.Advance(100), 1);
    EXPECT_EQ(calls, 1);

    // A handler that moves the time on itself (a modal form's window does): the time does not go
    // back from where it took it. Each advance counts the firings it made itself.
    TTimer outer(nullptr), inner(nullptr);
    outer.SetInterval(100);
    inner.SetInterval(30);
    int inner_calls = 0;
    inner.OnTimer = [&](TComponent *) { ++inner_calls; };
    const int64_t t1 = service.Now();
    outer.OnTimer = [&](TComponent *) {
        // Stops outer first, or the nested Advance would fire it again at 200 and nest further.
        outer.SetEnabled(false);
        service.Advance(500);
    };
    EXPECT_EQ(service.Advance(150), 3 + 1); // inner at 30, 60 and 90, outer at 100
    // The nested call went from 100 to 600, past the outer target of 150, and the clock stays
    // there.
    EXPECT_EQ(service.Now(), t1 + 600);
    // 3 before outer fired and 17 inside the nested Advance, at 120 to 600 in steps of 30.
    EXPECT_EQ(inner_calls, 20);
}

// A left press focuses a window control that takes the focus; a left release inside the control
// that had the press clicks it, as long as its style asks for clicks and it is enabled.
TEST(ControlModel, PressFocusesAndReleaseInsideClicks)
{
    const struct {
        const char *name;
        bool panel, disabled, no_click_style;
        // The control is 120 wide: 130 is past its right edge, -1 left of it.
        int release_x;
        bool clicked, focused;
    } cases[] = {
        {"edit", false, false, false, 5, true, true},
        {"edit, released outside", false, false, false, 130, false, true},
        {"edit, released left of it", false, false, false, -1, false, true},
        {"panel: no focus", true, false, false, 5, true, false},
        {"disabled edit", false, true, false, 5, false, false},
        {"edit without click events", false, false, true, 5, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TForm form(nullptr);
        form.Show();
        auto *other = new TEdit(&form);
        other->SetParent(&form);
        // Focus starts elsewhere, so that "enter" in the log can come only from the press.
        other->SetFocus();
        TWinControl *control = c.panel ? static_cast<TWinControl *>(new TPanel(&form))
                                       : static_cast<TWinControl *>(new TEdit(&form));
        control->SetParent(&form);
        control->SetBounds(0, 0, 120, 21);
        control->SetEnabled(!c.disabled);
        if (c.no_click_style) {
            control->ControlStyle &= ~csClickEvents;
        }
        std::vector<std::string> log;
        control->OnEnter = [&](TComponent *) { log.push_back("enter"); };
        control->OnMouseDown = [&](TComponent *, TMouseButton, TShiftState, int, int) {
            log.push_back("down");
        };
        control->OnClick = [&](TComponent *) { log.push_back("click"); };
        control->OnMouseUp = [&](TComponent *, TMouseButton, TShiftState, int, int) {
            log.push_back("up");
        };
        control->Perform(WM_LBUTTONDOWN, 0, ssLeft, 5, 5);
        control->Perform(WM_LBUTTONUP, 0, 0, c.release_x, 5);
        // A release without a press of its own clicks nothing.
        control->Perform(WM_LBUTTONUP, 0, 0, 5, 5);
        // Nor does the right button.
        control->Perform(WM_RBUTTONDOWN, 0, ssRight, 5, 5);
        control->Perform(WM_RBUTTONUP, 0, 0, 5, 5);
        EXPECT_EQ(control->Focused(), c.focused);
        std::vector<std::string> expected;
        // A disabled control's mouse handlers are not called at all, so its log stays empty.
        if (!c.disabled) {
            if (c.focused) {
                expected.push_back("enter");
            }
            expected.push_back("down");
            if (c.clicked) {
                expected.push_back("click");
            }
            // The first release, the stray release, then the right button's press and release; the
            // click comes before the first "up".
            expected.insert(expected.end(), {"up", "up", "down", "up"});
        }
        EXPECT_EQ(log, expected);
    }
}

TEST(EditControl, EditingSelectionAndClipboard)
{
    TEdit edit(nullptr);
    EXPECT_EQ(edit.Height(), 21);
    // The border takes 2 pixels at the top and at the bottom: 21 - 4 = 17.
    EXPECT_EQ(edit.ClientHeight(), 17);
    int changes = 0;
    edit.OnChange = [&](TComponent *) { ++changes; };
    for (int key : {(int)'a', 0xE9, (int)'c'}) {
        edit.Perform(WM_CHAR, key);
    }
    // Split in two because a c after \xA9 would be read as a further hex digit.
    EXPECT_EQ(edit.Text(), "a\xC3\xA9"
                           "c");
    // Positions count characters, not bytes: the text has 3 characters in 4 bytes.
    EXPECT_EQ(edit.SelStart(), 3);
    edit.Perform(WM_CHAR, VK_BACK);
    EXPECT_EQ(edit.Text(), "a\xC3\xA9");
    edit.SetSelStart(1);
    edit.SetSelLength(1);
    edit.CutToClipboard();
    EXPECT_EQ(edit.Text(), "a");
    EXPECT_EQ(Clipboard(), "\xC3\xA9");
    edit.PasteFromClipboard();
    edit.PasteFromClipboard();
    EXPECT_EQ(edit.Text(), "a\xC3\xA9\xC3\xA9");
    // Three typed keys, one backspace, one cut and two pastes.
    EXPECT_EQ(changes, 7);

    edit.MaxLength = 4;
    // The text has 3 characters, so 4 is past its end; x lands at the end as the fourth and y no
    // longer fits.
    edit.SetSelStart(4);
    edit.Perform(WM_CHAR, 'x');
    edit.Perform(WM_CHAR, 'y');
    EXPECT_EQ(edit.Text(), "a\xC3\xA9\xC3\xA9x");

    edit.ReadOnly = true;
    edit.SelectAll();
    // Read only, backspace does nothing and a cut becomes a copy.
    edit.Perform(WM_CHAR, VK_BACK);
    edit.CutToClipboard();
    EXPECT_EQ(edit.Text(), "a\xC3\xA9\xC3\xA9x");
    EXPECT_EQ(Clipboard(), "a\xC3\xA9\xC3\xA9x");

    // The caret keys, with and without Shift, and Delete.
    edit.ReadOnly = false;
    edit.SetText("abcd");
    edit.SetSelStart(2);
    // The anchor stays at 2 while the caret moves to 0, then back to 1, so the selection shrinks
    // from "ab" to "b".
    edit.Perform(WM_KEYDOWN, VK_LEFT, ssShift);
    edit.Perform(WM_KEYDOWN, VK_LEFT, ssShift);
    EXPECT_EQ(edit.SelText(), "ab");
    edit.Perform(WM_KEYDOWN, VK_RIGHT, ssShift);
    EXPECT_EQ(edit.SelText(), "b");
    edit.Perform(WM_KEYDOWN, VK_RIGHT);
    EXPECT_EQ(edit.SelStart(), 2);
    EXPECT_EQ(edit.SelLength(), 0);
    edit.Perform(WM_KEYDOWN, VK_END, ssShift);
    EXPECT_EQ(edit.SelText(), "cd");
    edit.Perform(WM_KEYDOWN, VK_HOME);
    edit.Perform(WM_KEYDOWN, VK_DELETE);
    EXPECT_EQ(edit.Text(), "bcd");
    edit.Perform(WM_KEYDOWN, VK_END);
    edit.Perform(WM_KEYDOWN, VK_DELETE);
    EXPECT_EQ(edit.Text(), "bcd");

    // A key handler that clears the key stops the typing.
    edit.OnKeyPress = [](TComponent *, int &key) { key = 0; };
    edit.SetText("");
    edit.Perform(WM_CHAR, 'z');
    EXPECT_EQ(edit.Text(), "");
}

TEST(SpeedButton, ClicksOnReleaseInsideOnly)
{
    TSpeedButton button(nullptr);
    int clicks = 0;
    button.OnClick = [&](TComponent *) { ++clicks; };
    button.Perform(WM_LBUTTONDOWN, 0, ssLeft, 5, 5);
    EXPECT_EQ(button.State(), bsDown);
    EXPECT_TRUE(button.MouseCapture());
    button.Perform(WM_LBUTTONUP, 0, 0, 5, 5);
    button.Perform(WM_LBUTTONDOWN, 0, ssLeft, 5, 5);
    // Released outside the button: the press ends and the capture is given up without a click.
    button.Perform(WM_LBUTTONUP, 0, 0, 40, 5);
    button.Perform(WM_LBUTTONUP, 0, 0, 5, 5); // no press before it
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(button.MouseCapture());
}

TEST(ComponentMetrics, FontsFormsBeepsAndPalette)
{
    EXPECT_EQ(FontHeightOfSize(8), 13);
    EXPECT_EQ(FontHeightOfSize(10), 16);
    EXPECT_EQ(FontHeightOfSize(9), 15);
    EXPECT_EQ(Screen().FontHeight(), 16);
    EXPECT_GE(Screen().Fonts.IndexOf("Arial"), 0);
    EXPECT_EQ(TLabel(nullptr).Height(), 13);

    TForm form(nullptr);
    // With no driver set here, the call returns at once as cancelled instead of waiting.
    EXPECT_EQ(form.ShowModal(), mrCancel);
    // The driver stands in for the modal loop: the form is visible while it runs, its return value
    // is the result, and the form is hidden afterwards.
    TModalDriver old = SetModalDriver([](TForm &f) {
        EXPECT_TRUE(f.Visible());
        return mrOk;
    });
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_FALSE(form.Visible());
    // The driver is shared by the whole program; later tests get the old one back.
    SetModalDriver(old);

    size_t beeps = Application().beeps.size();
    MessageBeep(0);
    EXPECT_EQ(Application().beeps.size(), beeps + 1);

    RegisterComponents("Test page", {"TOne", "TTwo"});
    // Registering TOne again moves it, so the first page keeps only TTwo.
    RegisterComponents("Other page", {"TOne"});
    EXPECT_EQ(RegisteredComponents("Test page"), std::vector<std::string>{"TTwo"});
    EXPECT_EQ(RegisteredPage("TOne"), "Other page");
    EXPECT_EQ(RegisteredPage("TNone"), "");
}

TEST(RecordingCanvas, RecordsFiguresWithTheirColours)
{
    TRecordingCanvas canvas;
    canvas.Pen.Color = clRed;
    canvas.MoveTo(1, 2);
    canvas.LineTo(5, 6);
    canvas.Brush.Color = clBlue;
    canvas.Ellipse(0, 0, 10, 10);
    // MoveTo records nothing; the line and the ellipse make two figures, each with the colours set
    // when it was drawn.
    ASSERT_EQ(canvas.figures.size(), 2u);
    EXPECT_EQ(canvas.figures[0].kind, TRecordingCanvas::Line_);
    EXPECT_EQ(canvas.figures[0].rect, Rect(1, 2, 5, 6));
    EXPECT_EQ(canvas.figures[0].pen, clRed);
    EXPECT_EQ(canvas.figures[1].brush, clBlue);

    // A panel draws its raised bevel over its colour.
    TPanel panel(nullptr);
    panel.SetBounds(0, 0, 20, 10);
    TRecordingCanvas drawn;
    panel.Paint(drawn);
    ASSERT_GE(drawn.figures.size(), 2u);
    EXPECT_EQ(drawn.figures[0].kind, TRecordingCanvas::FillRect_);
    EXPECT_EQ(drawn.figures[1].pen, clBtnHighlight);
}

TEST(ToolbarItems, TheTreeIsKeptApartFromOwnershipAndNeverLoops)
{
    TForm form(nullptr);
    auto *toolbar = new TTBToolbar(&form);
    auto *file = new TTBSubmenuItem(&form);
    auto *open = new TTBItem(&form);
    auto *save = new TTBItem(&form);
    toolbar->Items()->Add(file);
    file->Add(open);
    file->Add(save);
    EXPECT_EQ(file->ClassName(), "TTBSubmenuItem");
    EXPECT_EQ(open->ClassName(), "TTBItem");
    EXPECT_EQ(open->Owner(), &form);
    EXPECT_EQ(open->Parent(), file);
    ASSERT_EQ(file->Count(), 2);
    EXPECT_EQ(file->Items(1), save);

    // An item under itself or under one of its own children would make every walk endless.
    file->Add(file);
    open->Add(file);
    // The refusal reaches past the direct parent: toolbar's items stand two levels above open.
    open->Add(toolbar->Items());
    EXPECT_EQ(open->Count(), 0);
    EXPECT_EQ(file->Parent(), toolbar->Items());

    // Moving an item takes it out of its old parent.
    toolbar->Items()->Add(save);
    EXPECT_EQ(file->Count(), 1);
    EXPECT_EQ(save->Parent(), toolbar->Items());

    delete open;
    EXPECT_EQ(file->Count(), 0);
    // A destroyed parent lets its children go; they stay with their owner.
    file->Add(save);
    delete file;
    EXPECT_EQ(save->Parent(), nullptr);
    EXPECT_EQ(toolbar->Items()->Count(), 0);
    EXPECT_TRUE(toolbar->SystemFont);
    EXPECT_FALSE(toolbar->MenuBar);
}

TEST(RaveProject, FindsPartsByNameAndPageDotName)
{
    TForm form(nullptr);
    auto *project = new TRvProject(&form);
    auto *report = new TRaveComponent(project, "TRaveReport");
    report->Name = "Report1";
    auto *page = new TRaveComponent(report, "TRavePage");
    page->Name = "Page1";
    auto *title = new TRaveText(page);
    title->Name = "Title";
    auto *global = new TRaveComponent(project, "TRavePage");
    global->Name = "Global";
    auto *other = new TRaveMemo(global);
    // The same name as title, under another page; the bare name finds title first because Report1
    // was added to the project before Global.
    other->Name = "Title";
    auto *field = new TRaveDataText(page);
    field->Name = "Field";
    EXPECT_EQ(other->ClassName(), "TRaveMemo");
    EXPECT_EQ(field->ClassName(), "TRaveDataText");
    struct Case {
        const char *name;
        TComponent *found;
    } cases[] = {
        {"Report1", report}, {"Page1", page},      {"Title", title},  {"Page1.Title", title},
        {"Global.Title", other}, {"Global.Field", nullptr}, {"Nowhere.Title", nullptr},
        {"", nullptr},       {".Title", nullptr},  {"Page1.", nullptr}, {"Missing", nullptr},
    };
    for (const Case &c : cases) {
        // Global.Field is null although Page1 has a Field: the search stays inside the named page.
        EXPECT_EQ(project->FindRaveComponent(c.name), c.found) << c.name;
    }
}

} // namespace
