/*
 * Lets the user step a real number up and down by mouse or arrow key and keeps the number only as
 * the edit's text. A press on a half of the pair runs from the speed button's click through
 * button_click to the edit's UpClick or DownClick, and step then reads the text, changes the
 * number and writes it back through SetValue. Arrow keys in the edit enter at the same two virtual
 * methods, so an override sees both routes. The pair must have both buttons before it can be laid
 * out, and the edit sizes its pair before placing it.
 */
#include "spinex.h"

#include "sysutils.h"

#include <algorithm>
#include <cmath>

using namespace components;

namespace
{

// The module's glyphs: a small arrow up and one down.
void register_glyphs()
{
    // The static local runs the lambda once, when the first pair is built; later pairs skip it. In
    // each glyph "7 4 2 1" means 7 pixels wide, 4 high, 2 colours and 1 character per pixel, so
    // the four rows after the colours must each hold 7 characters.
    static const bool registered = [] {
        RegisterBitmapResource("SpinUp", {"7 4 2 1", "  c None", ". c #000000", "   .   ",
                                          "  ...  ", " ..... ", "......."});
        RegisterBitmapResource("SpinDown", {"7 4 2 1", "  c None", ". c #000000", ".......",
                                            " ..... ", "  ...  ", "   .   "});
        return true;
    }();
    (void)registered;
}

} // namespace

void TTimerUpDown::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TSpeedButton::MouseDown(button, shift, x, y);
    // Started on every press, whatever the repeat flag says.
    if (repeat_timer == nullptr) {
        repeat_timer = new TTimer(this);
        repeat_timer->OnTimer = [this](TComponent *) { TimerExpired(); };
    }
    // Set again on each press, because the first tick of the previous hold left the interval at
    // 100.
    repeat_timer->SetInterval(400);
    repeat_timer->SetEnabled(true);
}

void TTimerUpDown::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TSpeedButton::MouseUp(button, shift, x, y);
    // A release can arrive with no press before it, and then there is no timer yet.
    if (repeat_timer != nullptr) {
        repeat_timer->SetEnabled(false);
    }
}

// The first tick shortens the interval from 400 to 100 ms. A tick that finds the button not down,
// or the mouse capture gone, clicks nothing but leaves the timer running, so the repeat goes on if
// the button is down again before MouseUp.
void TTimerUpDown::TimerExpired()
{
    repeat_timer->SetInterval(100);
    if (State() == bsDown && MouseCapture()) {
        try {
            Click();
        } catch (...) {
            // Without this a handler that throws would be called again 100 ms later, and again
            // after that, for as long as the button is held.
            repeat_timer->SetEnabled(false);
            throw;
        }
    }
}

void TTimerUpDown::Paint(TCanvas &canvas)
{
    TSpeedButton::Paint(canvas);
    if (TimeBtnState & tbFocusRect) {
        // A button 20 wide and 13 high gets the rectangle (3, 3, 17, 10); while pressed it moves
        // by one pixel to (4, 4, 18, 11).
        TRect r = Rect(3, 3, Width() - 3, Height() - 3);
        if (State() == bsDown) {
            r = Rect(r.Left + 1, r.Top + 1, r.Right + 1, r.Bottom + 1);
        }
        canvas.DrawFocusRect(r);
    }
}

TSpinButton::TSpinButton(TComponent *owner) : TWinControl(owner)
{
    register_glyphs();
    ControlStyle = (ControlStyle & ~(csAcceptsControls | csSetCaption)) | csFramed | csOpaque;
    up = make_button("SpinUp");
    down = make_button("SpinDown");
    // Must follow both make_button calls, since adjust_size does nothing until down is set.
    SetBounds(0, 0, 20, 25);
    focused = up;
}

TTimerUpDown *TSpinButton::make_button(const std::string &glyph)
{
    auto *b = new TTimerUpDown(this);
    b->SetParent(this);
    b->OnClick = [this](TComponent *sender) { button_click(sender); };
    b->OnMouseDown = [this](TComponent *sender, TMouseButton button, TShiftState, int, int) {
        button_mouse_down(sender, button);
    };
    b->SetVisible(true);
    b->SetEnabled(true);
    b->TimeBtnState = TTimerUpDown::tbAllowTimer;
    b->Glyph = glyph;
    b->NumGlyphs = 1;
    return b;
}

// Corrects the size in place for the caller and lays out the buttons. As down is created last, a
// non-null down means that up exists too. At 20 by 25 the up button gets height 12 and the down
// button starts at 11 with height 14, ending at 25, so they share one row of pixels.
void TSpinButton::adjust_size(int &width, int &height)
{
    if (down == nullptr) {
        return;
    }
    width = std::max(width, 15);
    int half = height / 2;
    up->SetBounds(0, 0, width, half);
    down->SetBounds(0, up->Height() - 1, width, height - up->Height() + 1);
}

void TSpinButton::SetBounds(int left, int top, int width, int height)
{
    adjust_size(width, height);
    TWinControl::SetBounds(left, top, width, height);
}

void TSpinButton::Dispatch(TMessage &m)
{
    TWinControl::Dispatch(m);
    switch (m.Msg) {
    case WM_SIZE: {
        int w = Width(), h = Height();
        adjust_size(w, h);
        // The base SetBounds is enough here because the buttons are already placed. A second pass
        // over an adjusted size changes nothing, so a size message that results from this call
        // finds equal sizes and stops.
        if (w != Width() || h != Height()) {
            TWinControl::SetBounds(Left(), Top(), w, h);
        }
        m.Result = 0;
        break;
    }
    case WM_SETFOCUS:
        focused->TimeBtnState |= TTimerUpDown::tbFocusRect;
        focused->Invalidate();
        break;
    case WM_KILLFOCUS:
        focused->TimeBtnState &= ~TTimerUpDown::tbFocusRect;
        focused->Invalidate();
        break;
    default:
        break;
    }
}

void TSpinButton::SetUpGlyph(const std::string &glyph)
{
    up->Glyph = glyph.empty() ? std::string("SpinUp") : glyph;
    up->NumGlyphs = 1;
    up->Invalidate();
}

void TSpinButton::SetDownGlyph(const std::string &glyph)
{
    down->Glyph = glyph.empty() ? std::string("SpinDown") : glyph;
    down->NumGlyphs = 1;
    down->Invalidate();
}

// Moves the keyboard's target to the given button. The rectangle flag is set only while the pair
// itself has the focus; otherwise WM_SETFOCUS sets it later on whichever button focused points to.
void TSpinButton::set_focus_btn(TTimerUpDown *button)
{
    if (TabStop && CanFocus() && button != focused) {
        focused->TimeBtnState &= ~TTimerUpDown::tbFocusRect;
        focused = button;
        if (Focused()) {
            focused->TimeBtnState |= TTimerUpDown::tbFocusRect;
            Invalidate();
        }
    }
}

// Any sender other than up counts as down. The handlers receive the pair, not the inner button, as
// their sender.
void TSpinButton::button_click(TComponent *sender)
{
    if (sender == up) {
        if (OnUpClick) {
            OnUpClick(this);
        }
    } else if (OnDownClick) {
        OnDownClick(this);
    }
}

void TSpinButton::button_mouse_down(TComponent *sender, TMouseButton button)
{
    if (button != mbLeft) {
        return;
    }
    // Comes before the focus moves, so that WM_SETFOCUS marks the button just pressed and not the
    // former one.
    set_focus_btn(sender == up ? up : down);
    if (FocusControl != nullptr && FocusControl->TabStop && FocusControl->CanFocus() &&
        !FocusControl->Focused()) {
        FocusControl->SetFocus();
    } else if (TabStop && !Focused() && CanFocus()) {
        SetFocus();
    }
}

void TSpinButton::KeyDown(int &key, TShiftState shift)
{
    switch (key) {
    case VK_UP:
        set_focus_btn(up);
        // Going through Click gives keys the same OnClick route as the mouse.
        up->Click();
        break;
    case VK_DOWN:
        set_focus_btn(down);
        down->Click();
        break;
    case VK_SPACE:
        focused->Click();
        break;
    default:
        break;
    }
    TWinControl::KeyDown(key, shift);
}

TSpinEx::TSpinEx(TComponent *owner) : TCustomEdit(owner)
{
    button = new TSpinButton(this);
    button->SetParent(this);
    button->SetBounds(0, 0, 15, 17);
    button->SetVisible(true);
    // A press on a button thus brings the focus to the edit, where typing can go on.
    button->FocusControl = this;
    button->OnUpClick = [this](TComponent *sender) { UpClick(sender); };
    button->OnDownClick = [this](TComponent *sender) { DownClick(sender); };
    SetText("0");
    ControlStyle &= ~csSetCaption;
    // Where the class library's window comes into being: its first size message sets the
    // minimum height and places the buttons.
    Perform(WM_SIZE);
}

// With a border of 1, a screen font height of 13 and an own font height of 16 this gives 4 + 16 +
// 3 + 2 = 25; the quarter is an integer division.
int TSpinEx::MinHeight() const
{
    int s = Screen().FontHeight();
    int f = Font.Height();
    return 4 * SystemBorderHeight + f + std::min(s, f) / 4 + 2;
}

void TSpinEx::set_edit_rect()
{
    // A client area of 100 by 20 with buttons 15 wide gives (0, 0, 83, 21): two pixels stay free
    // before the buttons.
    edit_rect = Rect(0, 0, ClientWidth() - button->Width() - 2, ClientHeight() + 1);
}

double TSpinEx::check_value(double value) const
{
    if (MaxValue == MinValue) {
        return value;
    }
    if (value < MinValue) {
        return MinValue;
    }
    if (value > MaxValue) {
        return MaxValue;
    }
    return value;
}

double TSpinEx::Value()
{
    // The number is returned as typed, not clamped: with a maximum of 100, a typed 500 reads as
    // 500 until SetValue or leaving the field corrects it.
    double value = 0;
    if (platform::TryStrToFloat(platform::Trim(Text()), value)) {
        return value;
    }
    SetText(platform::FloatToStr(MinValue));
    return MinValue;
}

void TSpinEx::SetValue(double value)
{
    double c = check_value(value);
    if (truncate) {
        // Cut in double: a whole number beyond 32 bits stays what it is; + 0.0 drops the sign
        // of a negative zero.
        SetText(platform::FloatToStr(std::trunc(c) + 0.0));
    } else {
        SetText(platform::FloatToStr(c));
    }
}

void TSpinEx::SetTruncate(bool value)
{
    truncate = value;
    // Rewrites the text at once. Digits cut by switching on do not return when it is switched off:
    // 2.9 becomes 2 and stays 2.
    SetValue(Value());
}

void TSpinEx::step(const TSpinExEvent &before, const TSpinExEvent &after, double increment)
{
    // Checked before Value is read, so a read-only edit runs no handler and keeps even an
    // unreadable text.
    if (ReadOnly) {
        MessageBeep(0);
        return;
    }
    double v = Value();
    if (before) {
        // The handler decides the step.
        before(this, v);
        SetValue(v);
    } else {
        v += increment;
        SetValue(v);
    }
    if (after) {
        after(this, v);
        SetValue(v);
    }
}

void TSpinEx::UpClick(TComponent *)
{
    step(BeforeUpClick, AfterUpClick, Increment);
}

void TSpinEx::DownClick(TComponent *)
{
    step(BeforeDownClick, AfterDownClick, -Increment);
}

bool TSpinEx::IsValidChar(int key)
{
    // Only what can make a number: anything else would leave a text that the next read of
    // Value silently replaces by MinValue.
    bool valid = key == (unsigned char)platform::FormatSettings().DecimalSeparator || key == '+' ||
                 key == '-' || (key >= '0' && key <= '9') || (key >= 0 && key < 32 && key != 13);
    // With the editor disabled, printable characters and Backspace are refused; the remaining
    // control characters still pass.
    if (valid && !EditorEnabled && (key >= 32 || key == VK_BACK)) {
        valid = false;
    }
    return valid;
}

void TSpinEx::KeyDown(int &key, TShiftState shift)
{
    if (key == VK_UP) {
        UpClick(this);
    } else if (key == VK_DOWN) {
        DownClick(this);
    }
    TCustomEdit::KeyDown(key, shift);
}

void TSpinEx::KeyPress(int &key)
{
    if (!IsValidChar(key)) {
        // The zero goes back through the reference, so the caller sees that the character was
        // dropped.
        key = 0;
        MessageBeep(0);
    }
    if (key != 0) {
        TCustomEdit::KeyPress(key);
    }
}

void TSpinEx::Dispatch(TMessage &m)
{
    switch (m.Msg) {
    case WM_SIZE:
        // Buttons and text rectangle are laid out only in a pass that finds the height sufficient.
        if (Height() < MinHeight()) {
            SetHeight(MinHeight());
            break;
        }
        // The class library's new-style controls are on.
        button->SetBounds(Width() - button->Width() - 5, 0, button->Width(), Height() - 5);
        set_edit_rect();
        break;
    case WM_PASTE:
    // Paste and cut stop here without reaching the base class; IsValidChar judges only typed
    // characters and would not see a pasted text.
    case WM_CUT:
        break;
    case CM_ENTER:
        // No OnEnter: the message stops here.
        if (AutoSelect && !Application().left_button_down) {
            SelectAll();
        }
        break;
    case CM_EXIT: {
        // No OnExit either.
        double v = Value();
        // Value has already replaced an unreadable text. A number within the bounds is not written
        // back, so 1.50 stays as it was typed.
        if (check_value(v) != v) {
            SetValue(v);
        }
        break;
    }
    default:
        TCustomEdit::Dispatch(m);
        break;
    }
}

namespace SpinEx
{
void Register()
{
    RegisterComponents("Varnel", {"TSpinButton", "TSpinEx"});
}
} // namespace SpinEx
