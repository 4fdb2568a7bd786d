/*
 * Runs a tree of controls in memory. Perform wraps each input in a TMessage and hands it to
 * Dispatch, which calls the virtual methods; these call the On... handlers, and a key set to 0 on
 * the way stops there. Size and visibility changes lead to Realign on the parent, which places the
 * aligned children. The focus is kept in the topmost window control's active field, while the
 * mouse capture, the clipboard text and the modal driver are single values for the whole program.
 * Edits count in characters by decoding their UTF-8 text and encoding it again after a change.
 */
#include "controls.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

namespace components
{

namespace
{

// Returns a reference to the one pointer for the whole program, so callers both read and assign
// it; at most one control holds the mouse at a time.
TControl *&capture_holder()
{
    static TControl *holder = nullptr;
    return holder;
}

// Texts are UTF-8 and the edit works in characters; bytes that are no UTF-8 count as one
// character each, so no text is lost.
std::u32string decode(const std::string &s)
{
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        // The lead byte gives the number of bytes that follow, -1 if it cannot lead. C3 A9 gives n
        // = 1 and cp = 3, then (3 << 6) | 0x29 = 0xE9. A lone E9 asks for two more bytes, finds
        // none and is kept as 0xDCE9.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        char32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        bool ok = n >= 0;
        for (int k = 1; ok && k <= n; ++k) {
            if (i + k >= s.size() || ((unsigned char)s[i + k] >> 6) != 2) {
                ok = false;
            } else {
                cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
            }
        }
        if (!ok) {
            out.push_back(0xDC00 + c); // kept as a lone byte
            // Only the one bad byte is passed over, so a valid character right after it is still
            // read.
            ++i;
        } else {
            out.push_back(cp);
            i += n + 1;
        }
    }
    return out;
}

std::string encode(const std::u32string &s)
{
    std::string out;
    for (char32_t cp : s) {
        // Turns a kept lone byte back into itself, 0xDCE9 into E9. This test has to come before
        // the three-byte branch, whose range includes these values.
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back((char)(cp - 0xDC00));
        } else if (cp < 0x80) {
            out.push_back((char)cp);
        } else if (cp < 0x800) {
            out.push_back((char)(0xC0 | (cp >> 6)));
            out.push_back((char)(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back((char)(0xE0 | (cp >> 12)));
            out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (cp & 0x3F)));
        } else {
            out.push_back((char)(0xF0 | (cp >> 18)));
            out.push_back((char)(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

TModalDriver &modal_driver()
{
    static TModalDriver driver;
    return driver;
}

} // namespace

TControl::TControl(TComponent *owner_) : TComponent(owner_) {}

TControl::~TControl()
{
    if (capture_holder() == this) {
        capture_holder() = nullptr;
    }
    if (parent != nullptr) {
        TWinControl *form = parent->Form();
        // Comparing with this control alone is enough: a window control has destroyed its children
        // by now, and each of them cleared the focus if it had it.
        if (form->active == this) {
            form->active = nullptr;
        }
        auto &list = parent->controls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        parent = nullptr;
    }
}

// Moves the control to the end of the new parent's list; null just takes it out. With the same
// parent nothing happens, so it keeps its place among its siblings.
void TControl::SetParent(TWinControl *new_parent)
{
    if (new_parent == parent) {
        return;
    }
    assert(new_parent != this);
    if (parent != nullptr) {
        // The focus stays with the old form only when it is outside what moves.
        TWinControl *form = parent->Form();
        // Walks up from the focused control to see whether it is this one or sits inside it. The
        // focus is then dropped without an exit message.
        for (TControl *c = form->active; c != nullptr; c = c->parent) {
            if (c == this) {
                form->active = nullptr;
                break;
            }
        }
        auto &list = parent->controls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        TWinControl *old = parent;
        // Cleared before the old parent realigns, since size handlers that run during it would
        // otherwise still see the old parent.
        parent = nullptr;
        old->Realign();
    }
    parent = new_parent;
    if (parent != nullptr) {
        parent->controls.push_back(this);
        RequestAlign();
    }
}

void TControl::SetBounds(int l, int t, int w, int h)
{
    bool resized = w != width || h != height;
    bool moved = l != left || t != top;
    // All four fields are stored before WM_SIZE goes out, so a resize handler reads the new place
    // as well as the new size.
    left = l;
    top = t;
    width = w;
    height = h;
    if (resized) {
        Perform(WM_SIZE);
    }
    if ((resized || moved) && align != alNone) {
        // The siblings may have to move too. When Realign itself made this call, its aligning flag
        // ends the request at once.
        RequestAlign();
    }
}

void TControl::RequestAlign()
{
    if (parent != nullptr && align != alNone) {
        parent->Realign();
    }
}

void TControl::SetAlign(TAlign value)
{
    if (value != align) {
        align = value;
        RequestAlign();
    }
}

void TControl::SetVisible(bool value)
{
    if (value != visible) {
        visible = value;
        if (!value && parent != nullptr) {
            TWinControl *form = parent->Form();
            if (form->active == this) {
                form->active = nullptr;
            }
        }
        if (parent != nullptr) {
            // Realign passes over hidden controls, so the aligned siblings close the gap, or make
            // room again when the control is shown.
            parent->Realign();
        }
    }
}

void TControl::BringToFront()
{
    if (parent != nullptr) {
        auto &list = parent->controls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        // Alignment and tab order walk this same list, so the control also becomes last within its
        // alignment group and among its siblings for Tab. No realign happens here.
        list.push_back(this);
    }
}

void TControl::SetText(const std::string &value)
{
    // An equal text fires no change, which also ends the recursion when a change handler sets the
    // same text again.
    if (value != text) {
        text = value;
        Changed();
    }
}

bool TControl::MouseCapture() const
{
    return capture_holder() == this;
}

void TControl::SetMouseCapture(bool value)
{
    if (value) {
        capture_holder() = this;
    } else if (capture_holder() == this) {
        capture_holder() = nullptr;
    }
}

// Runs the whole handling before it returns. Handlers change the Key in this local message, not
// the caller's value; only Result comes back.
intptr_t TControl::Perform(unsigned msg, int key, TShiftState shift, int x, int y)
{
    TMessage m;
    m.Msg = msg;
    m.Key = key;
    m.Shift = shift;
    m.X = x;
    m.Y = y;
    Dispatch(m);
    return m.Result;
}

void TControl::Dispatch(TMessage &m)
{
    switch (m.Msg) {
    case CM_ENTER:
        DoEnter();
        break;
    case CM_EXIT:
        DoExit();
        break;
    case WM_SIZE:
        Resize();
        break;
    case WM_KEYDOWN:
        // Tab is the form's key: it moves the focus before any handler or preview sees it, and
        // it types nothing (the result tells a window binding so).
        if (m.Key == VK_TAB && !(m.Shift & (ssCtrl | ssAlt))) {
            // A control without a parent is its own form if it is a window control; otherwise Tab
            // moves nothing but still counts as handled.
            TWinControl *form =
                parent != nullptr ? parent->Form() : dynamic_cast<TWinControl *>(this);
            if (form != nullptr) {
                form->SelectNext(form->ActiveControl(), !(m.Shift & ssShift), true);
            }
            m.Result = 1;
            break;
        }
        if (!preview(m)) {
            break;
        }
        KeyDown(m.Key, m.Shift);
        // KeyDown takes the key by reference, so a handler's 0 shows here and keeps the default
        // action from running.
        if (m.Key != 0) {
            DefaultKey(m.Key, m.Shift);
        }
        break;
    case WM_KEYUP:
        if (preview(m)) {
            KeyUp(m.Key, m.Shift);
        }
        break;
    case WM_CHAR:
        if (!preview(m)) {
            break;
        }
        KeyPress(m.Key);
        if (m.Key != 0) {
            DefaultChar(m.Key);
        }
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (m.Msg == WM_LBUTTONDOWN) {
            // Set before the focus moves, because an edit reads it while handling the CM_ENTER
            // that SetFocus sends.
            Application().left_button_down = true;
            // The press focuses first, as the system does before the control sees it.
            auto *window = dynamic_cast<TWinControl *>(this);
            if (enabled && window != nullptr && window->TabStop && window->CanFocus()) {
                window->SetFocus();
            }
            if (ControlStyle & csCaptureMouse) {
                SetMouseCapture(true);
            }
            // The second press of a double click clicks nothing: the double click follows it.
            clicked = enabled && (ControlStyle & csClickEvents) != 0 && !(m.Shift & ssDouble);
        }
        if (enabled) {
            MouseDown(m.Msg == WM_LBUTTONDOWN ? mbLeft : mbRight, m.Shift, m.X, m.Y);
        }
        break;
    case WM_LBUTTONDBLCLK:
        if (enabled) {
            DblClick();
        }
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        if (m.Msg == WM_LBUTTONUP) {
            Application().left_button_down = false;
            // A click is a release inside the control that had the press.
            const bool click = clicked && m.X >= 0 && m.X < width && m.Y >= 0 && m.Y < height;
            // Cleared before Click runs, so a release sent from inside a click handler does not
            // click again.
            clicked = false;
            if (enabled && click) {
                Click();
            }
        }
        if (enabled) {
            MouseUp(m.Msg == WM_LBUTTONUP ? mbLeft : mbRight, m.Shift, m.X, m.Y);
        }
        // The capture is given up last, so the handlers of Click and MouseUp still find it held.
        if (m.Msg == WM_LBUTTONUP) {
            SetMouseCapture(false);
        }
        break;
    case WM_MOUSEMOVE:
        if (enabled) {
            MouseMove(m.Shift, m.X, m.Y);
        }
        break;
    default:
        DefaultHandler(m);
        break;
    }
}

bool TControl::preview(TMessage &m)
{
    // A form that handles its own key has no parent and skips the preview; its handlers would
    // otherwise run twice for one key.
    auto *form = parent != nullptr ? dynamic_cast<TForm *>(parent->Form()) : nullptr;
    if (form == nullptr || !form->KeyPreview) {
        return true;
    }
    TControl *f = form;
    if (m.Msg == WM_KEYDOWN) {
        f->KeyDown(m.Key, m.Shift);
    } else if (m.Msg == WM_KEYUP) {
        f->KeyUp(m.Key, m.Shift);
    } else {
        f->KeyPress(m.Key);
    }
    // The form's handler wrote to the message itself, so the control goes on with the changed key
    // if it is not 0.
    return m.Key != 0;
}

void TControl::Click()
{
    // An empty std::function throws when called, so this and the other event methods test for a
    // handler first. A subclass that overrides one must call it to keep the event firing.
    if (OnClick) {
        OnClick(this);
    }
}

void TControl::DblClick()
{
    if (OnDblClick) {
        OnDblClick(this);
    }
}

void TControl::Changed()
{
    if (OnChange) {
        OnChange(this);
    }
}

void TControl::DoEnter()
{
    if (OnEnter) {
        OnEnter(this);
    }
}

void TControl::DoExit()
{
    if (OnExit) {
        OnExit(this);
    }
}

void TControl::Resize()
{
    if (OnResize) {
        OnResize(this);
    }
}

void TControl::KeyDown(int &key, TShiftState shift)
{
    if (OnKeyDown) {
        OnKeyDown(this, key, shift);
    }
}

void TControl::KeyUp(int &key, TShiftState shift)
{
    if (OnKeyUp) {
        OnKeyUp(this, key, shift);
    }
}

void TControl::KeyPress(int &key)
{
    if (OnKeyPress) {
        OnKeyPress(this, key);
    }
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseDown) {
        OnMouseDown(this, button, shift, x, y);
    }
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    if (OnMouseUp) {
        OnMouseUp(this, button, shift, x, y);
    }
}

void TControl::MouseMove(TShiftState shift, int x, int y)
{
    if (OnMouseMove) {
        OnMouseMove(this, shift, x, y);
    }
}

TWinControl::TWinControl(TComponent *owner_) : TControl(owner_)
{
    ControlStyle |= csAcceptsControls;
}

// Children are deleted in the destructor body, while the list and the parent links they use to
// unlink themselves still exist.
TWinControl::~TWinControl()
{
    // Last placed goes first; each child takes itself out of the list.
    while (!controls.empty()) {
        delete controls.back();
    }
}

void TWinControl::SetBounds(int l, int t, int w, int h)
{
    // Compared before the base call, which overwrites the old size. The resize event therefore
    // comes before the children are placed anew.
    bool resized = w != Width() || h != Height();
    TControl::SetBounds(l, t, w, h);
    if (resized) {
        Realign();
    }
}

// Cuts a strip off the free rectangle r for each aligned child. In 200 x 100 a top child of height
// 20, a bottom one of 10 and a left one of width 50 leave the client child left 50, top 20, width
// 150, height 70.
void TWinControl::Realign()
{
    // Placing a child makes it ask its parent to align again; the flag turns such nested calls
    // away, which would otherwise recurse.
    if (aligning) {
        return;
    }
    aligning = true;
    TRect r = AlignRect();
    for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
        // Goes by index and reads the size anew each turn, because SetBounds can run handlers that
        // add or remove children, and that would invalidate iterators.
        for (size_t i = 0; i < controls.size(); ++i) {
            TControl *c = controls[i];
            if (c->align != pass || !c->visible) {
                continue;
            }
            // Strips may use up more than there is; a negative rest counts as 0, so no child gets
            // a negative size from it.
            int w = std::max(r.Width(), 0), h = std::max(r.Height(), 0);
            switch (pass) {
            case alTop:
                c->SetBounds(r.Left, r.Top, w, c->height);
                r.Top += c->height;
                break;
            case alBottom:
                c->SetBounds(r.Left, r.Bottom - c->height, w, c->height);
                r.Bottom -= c->height;
                break;
            case alLeft:
                c->SetBounds(r.Left, r.Top, c->width, h);
                r.Left += c->width;
                break;
            case alRight:
                c->SetBounds(r.Right - c->width, r.Top, c->width, h);
                r.Right -= c->width;
                break;
            // The client pass leaves r as it is, so several client children all get the same
            // rectangle and lie over each other.
            default:
                c->SetBounds(r.Left, r.Top, w, h);
                break;
            }
        }
    }
    aligning = false;
}

TWinControl *TWinControl::Form()
{
    TWinControl *w = this;
    while (w->Parent() != nullptr) {
        w = w->Parent();
    }
    return w;
}

// Needs every control up to the form to be visible and enabled. A new TForm is hidden, so until it
// is shown neither Tab nor a press focuses anything on it.
bool TWinControl::CanFocus() const
{
    for (const TControl *c = this; c != nullptr; c = c->Parent()) {
        if (!c->Visible() || !c->Enabled()) {
            return false;
        }
    }
    return true;
}

bool TWinControl::Focused() const
{
    return const_cast<TWinControl *>(this)->Form()->active == this;
}

// Does not ask CanFocus; the callers that care, SelectNext and the mouse press, test it first.
void TWinControl::SetFocus()
{
    TWinControl *form = Form();
    TWinControl *old = form->active;
    if (old == this) {
        return;
    }
    // Set before the old control hears of it, so Focused() is already false in its exit handler.
    form->active = this;
    if (old != nullptr) {
        old->Perform(CM_EXIT);
        old->Perform(WM_KILLFOCUS);
    }
    // A handler of the old control may have moved the focus on already.
    if (form->active == this) {
        Perform(WM_SETFOCUS);
        Perform(CM_ENTER);
    }
}

namespace
{

// The window controls inside parent in tab order.
void tab_order(TWinControl &parent, std::vector<TWinControl *> &list)
{
    for (int i = 0; i < parent.ControlCount(); ++i) {
        if (auto *window = dynamic_cast<TWinControl *>(parent.Controls(i))) {
            // Added before its own children are visited, which puts a parent ahead of them;
            // controls that are not window controls are left out.
            list.push_back(window);
            tab_order(*window, list);
        }
    }
}

} // namespace

void TWinControl::SelectNext(TWinControl *current, bool forward, bool check_tab_stop)
{
    std::vector<TWinControl *> list;
    tab_order(*this, list);
    const int n = (int)list.size();
    if (n == 0) {
        return;
    }
    int at = (int)(std::find(list.begin(), list.end(), current) - list.begin());
    if (at == n) {
        // For a null or unlisted current the search starts just outside the list: going forward -1
        // + 1 gives the first, going back n - 1 gives the last.
        at = forward ? -1 : n;
    }
    for (int k = 1; k <= n; ++k) {
        // The remainder of a negative number is negative in C++, hence the added n. With n = 3, at
        // = 0 and going back, -1 % 3 is -1, plus 3 is 2, the last control.
        TWinControl *next = list[(((at + (forward ? k : -k)) % n) + n) % n];
        // Back at the start, so no other control qualifies and the focus stays where it is.
        if (next == current) {
            break;
        }
        if (next->CanFocus() && (!check_tab_stop || next->TabStop)) {
            next->SetFocus();
            return;
        }
    }
}

std::string &Clipboard()
{
    static std::string text;
    return text;
}

TCustomEdit::TCustomEdit(TComponent *owner_) : TWinControl(owner_)
{
    ControlStyle &= ~csAcceptsControls;
    TabStop = true;
    Color = clWindow;
    SetBounds(0, 0, 121, 21);
}

int TCustomEdit::length() const
{
    // Decodes the whole text on each call; the result counts characters, not bytes, like the
    // selection fields.
    return (int)decode(Text()).size();
}

void TCustomEdit::SetSelStart(int value)
{
    sel_start = std::max(0, std::min(value, length()));
    // Moving the start drops the selection, so set SelStart before SelLength.
    sel_length = 0;
    caret_at_start = false;
}

void TCustomEdit::SetSelLength(int value)
{
    // Cut to what follows the start: with 5 characters and the start at 3, a value of 10 becomes
    // 2.
    sel_length = std::max(0, std::min(value, length() - sel_start));
}

void TCustomEdit::SelectAll()
{
    sel_start = 0;
    sel_length = length();
    caret_at_start = false;
}

void TCustomEdit::Select(int anchor, int caret)
{
    const int n = length();
    anchor = std::max(0, std::min(anchor, n));
    caret = std::max(0, std::min(caret, n));
    // The selection is stored as its left end and a length, and the flag remembers which end
    // moves. Select(5, 2) gives start 2, length 3 and the caret at the start.
    sel_start = std::min(anchor, caret);
    sel_length = std::abs(caret - anchor);
    caret_at_start = caret < anchor;
}

std::string TCustomEdit::SelText() const
{
    std::u32string t = decode(Text());
    return encode(t.substr(std::min<size_t>(sel_start, t.size()), sel_length));
}

// Typing, deleting and pasting all end here. ReadOnly is not looked at, so code can still change a
// read-only edit; the callers that act for the user test it.
void TCustomEdit::SetSelText(const std::string &value)
{
    std::u32string t = decode(Text());
    std::u32string add = decode(value);
    size_t start = std::min<size_t>(sel_start, t.size());
    size_t cut = std::min<size_t>(sel_length, t.size() - start);
    if (MaxLength > 0) {
        // The replaced part makes room. With MaxLength 10, 8 characters and 3 of them selected, 10
        // - (8 - 3) = 5 characters fit and the rest is cut. A text already over the limit leaves
        // room 0.
        size_t room = (size_t)std::max<long>(0, (long)MaxLength - (long)(t.size() - cut));
        if (add.size() > room) {
            add.resize(room);
        }
    }
    t.replace(start, cut, add);
    // The caret is placed before SetText, because change handlers run inside it and may read or
    // move the selection.
    sel_start = (int)(start + add.size());
    sel_length = 0;
    caret_at_start = false;
    SetText(encode(t));
}

void TCustomEdit::Changed()
{
    // A text set from outside may be shorter than the selection.
    int n = length();
    // The start is limited first, as the length depends on it. Start 4 and length 2 in a text cut
    // to 3 characters become 3 and 0, before any change handler looks.
    sel_start = std::min(sel_start, n);
    sel_length = std::min(sel_length, n - sel_start);
    TWinControl::Changed();
}

void TCustomEdit::DefaultChar(int key)
{
    if (ReadOnly) {
        return;
    }
    if (key == VK_BACK) {
        // With nothing selected, the character before the caret is selected and then removed like
        // any selection. At the very start nothing is removed and no change fires.
        if (sel_length == 0 && sel_start > 0) {
            --sel_start;
            sel_length = 1;
        }
        SetSelText(std::string());
    } else if (key >= 32 && key != 127 && key <= 0x10FFFF && !(key >= 0xD800 && key <= 0xDFFF)) {
        SetSelText(encode(std::u32string(1, (char32_t)key)));
    }
}

// Works out where the caret goes, then rebuilds the selection between it and the anchor. From
// start 2, length 3, caret at the end, Shift+Left takes the caret from 5 to 4 and leaves length 2.
void TCustomEdit::DefaultKey(int key, TShiftState shift)
{
    const int n = length();
    // The caret is the moving end of the selection; its other end is the anchor.
    int anchor = sel_start, caret = sel_start + sel_length;
    if (caret_at_start) {
        std::swap(anchor, caret);
    }
    int to = caret;
    switch (key) {
    case VK_LEFT:
        // Without Shift a selection collapses to its left end, and VK_RIGHT to its right end,
        // instead of moving one character on.
        to = (sel_length > 0 && !(shift & ssShift)) ? sel_start : std::max(caret - 1, 0);
        break;
    case VK_RIGHT:
        to = (sel_length > 0 && !(shift & ssShift)) ? sel_start + sel_length
                                                    : std::min(caret + 1, n);
        break;
    case VK_HOME:
        to = 0;
        break;
    case VK_END:
        to = n;
        break;
    case VK_DELETE:
        if (!ReadOnly) {
            if (sel_length == 0 && sel_start < n) {
                sel_length = 1;
            }
            SetSelText(std::string());
        }
        return;
    default:
        return;
    }
    if (!(shift & ssShift)) {
        // Without Shift the anchor comes along, so the new length is 0.
        anchor = to;
    }
    sel_start = std::min(anchor, to);
    sel_length = std::abs(to - anchor);
    caret_at_start = to < anchor;
}

void TCustomEdit::Dispatch(TMessage &m)
{
    switch (m.Msg) {
    case WM_LBUTTONDOWN:
        // Noted before the base class handles the press, because that may focus this edit and send
        // CM_ENTER from inside the same call.
        pressed = true;
        break;
    case WM_LBUTTONUP:
        pressed = false;
        break;
    case CM_ENTER:
        // As the system edit: the whole text when the focus comes by the keyboard or by code,
        // the caret where a press on the edit puts it.
        if (AutoSelect && !(pressed && Application().left_button_down)) {
            SelectAll();
        }
        break;
    default:
        break;
    }
    TWinControl::Dispatch(m);
}

void TCustomEdit::DefaultHandler(TMessage &m)
{
    switch (m.Msg) {
    case WM_COPY:
        // With nothing selected the clipboard keeps its old text. Cutting from a read-only edit
        // still copies.
        if (sel_length > 0) {
            Clipboard() = SelText();
        }
        break;
    case WM_CUT:
        if (sel_length > 0) {
            Clipboard() = SelText();
            if (!ReadOnly) {
                SetSelText(std::string());
            }
        }
        break;
    case WM_PASTE:
        if (!ReadOnly) {
            // Goes through SetSelText, so a pasted text replaces the selection and obeys
            // MaxLength.
            SetSelText(Clipboard());
        }
        break;
    default:
        break;
    }
}

TLabel::TLabel(TComponent *owner_) : TGraphicControl(owner_)
{
    SetBounds(0, 0, 65, 13);
}

void TLabel::Paint(TCanvas &canvas)
{
    canvas.Font = Font;
    if (!Transparent) {
        canvas.Brush.Color = Color;
        canvas.Brush.Style = bsSolid;
        canvas.FillRect(Rect(0, 0, Width(), Height()));
    }
    canvas.Brush.Style = bsClear;
    canvas.TextOut(0, 0, Text());
}

TPanel::TPanel(TComponent *owner_) : TWinControl(owner_)
{
    SetBounds(0, 0, 185, 41);
}

TRect TPanel::AlignRect() const
{
    // A border of 2 and two bevels of width 1 give an inset of 4, so a 200 x 50 panel leaves 4, 4
    // to 196, 46. These are plain fields: a change takes effect at the next Realign.
    int inset = BorderWidth + (BevelOuter != bvNone ? BevelWidth : 0) +
                (BevelInner != bvNone ? BevelWidth : 0);
    return Rect(inset, inset, Width() - inset, Height() - inset);
}

void TPanel::Paint(TCanvas &canvas)
{
    canvas.Brush.Color = Color;
    canvas.Brush.Style = bsSolid;
    canvas.FillRect(Rect(0, 0, Width(), Height()));
    if (BevelOuter != bvNone) {
        // Light on the left and top edges looks raised; swapping the two colours makes the panel
        // look sunken. Each LineTo goes on from the last point, so the colour changes at the top
        // right corner.
        TColor light = BevelOuter == bvRaised ? clBtnHighlight : clBtnShadow;
        TColor dark = BevelOuter == bvRaised ? clBtnShadow : clBtnHighlight;
        canvas.Pen.Color = light;
        canvas.MoveTo(0, Height() - 1);
        canvas.LineTo(0, 0);
        canvas.LineTo(Width() - 1, 0);
        canvas.Pen.Color = dark;
        canvas.LineTo(Width() - 1, Height() - 1);
        canvas.LineTo(0, Height() - 1);
    }
}

TSpeedButton::TSpeedButton(TComponent *owner_) : TGraphicControl(owner_)
{
    // It clicks itself when released inside.
    ControlStyle &= ~csClickEvents;
    SetBounds(0, 0, 23, 22);
}

void TSpeedButton::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TGraphicControl::MouseDown(button, shift, x, y);
    // The handler called by the base class may have disabled the button, so Enabled is asked
    // again.
    if (button == mbLeft && Enabled()) {
        state = bsDown;
        Invalidate();
    }
}

void TSpeedButton::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TGraphicControl::MouseUp(button, shift, x, y);
    if (button == mbLeft && state == bsDown) {
        // Raised before Click, so a click handler already sees bsUp. Only a press that began on
        // this button set bsDown.
        state = bsUp;
        Invalidate();
        if (x >= 0 && x < Width() && y >= 0 && y < Height()) {
            Click();
        }
    }
}

void TSpeedButton::Paint(TCanvas &canvas)
{
    canvas.Brush.Color = clBtnFace;
    canvas.Brush.Style = bsSolid;
    canvas.Pen.Color = state == bsDown ? clBtnShadow : clBtnHighlight;
    canvas.Rectangle(0, 0, Width(), Height());
    // The glyph in the middle, moved by a pixel while the button is down.
    int w = 0, h = 0;
    if (!Glyph.empty() && BitmapResourceSize(Glyph, w, h)) {
        const int shift = state == bsDown ? 1 : 0;
        // A 16 x 16 glyph on the 23 x 22 button lands at 3, 3, or at 4, 4 while it is down.
        canvas.Draw((Width() - w) / 2 + shift, (Height() - h) / 2 + shift, Glyph);
    }
}

TComboBox::TComboBox(TComponent *owner_) : TWinControl(owner_)
{
    TabStop = true;
    Color = clWindow;
    SetBounds(0, 0, 145, 21);
}

// No index is stored: the choice is whichever item equals the text, and the first one wins among
// equal items.
int TComboBox::ItemIndex() const
{
    for (int i = 0; i < Items.Count(); ++i) {
        if (Items.Get(i) == Text()) {
            return i;
        }
    }
    return -1;
}

void TComboBox::SetItemIndex(int index)
{
    // Goes through SetText, so the change event fires only when the shown text really differs.
    SetText(index >= 0 && index < Items.Count() ? Items.Get(index) : std::string());
}

void TComboBox::SetDroppedDown(bool value)
{
    if (value != dropped_down) {
        dropped_down = value;
        Invalidate();
    }
}

void TComboBox::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TWinControl::MouseDown(button, shift, x, y);
    // The arrow is as wide as the system's scroll bar.
    const int arrow = 17 + 2;
    // At the default width of 145 the arrow starts at x = 126; on a csDropDownList box any x will
    // do.
    if (button == mbLeft && Enabled() && (Style == csDropDownList || x >= Width() - arrow)) {
        SetDroppedDown(!dropped_down);
    }
}

void TComboBox::KeyDown(int &key, TShiftState shift)
{
    // The handler runs first and may set the key to 0, which then matches none of the cases below.
    TWinControl::KeyDown(key, shift);
    if ((key == VK_DOWN && (shift & ssAlt)) || key == VK_F4) {
        SetDroppedDown(!dropped_down);
        key = 0;
    } else if (key == VK_DOWN || key == VK_UP) {
        const int index = ItemIndex(), count = Items.Count();
        // With no item chosen the index is -1, and both keys go to item 0. At either end the index
        // stays, so nothing is set. The count test matters for Up on an empty list, where next
        // would be 0.
        const int next = key == VK_DOWN ? std::min(index + 1, count - 1) : std::max(index - 1, 0);
        if (count > 0 && next != index) {
            SetItemIndex(next);
        }
        // Taken even when the choice did not move, so no default handling follows.
        key = 0;
    } else if ((key == VK_RETURN || key == 27) && dropped_down) {
        SetDroppedDown(false);
        key = 0;
    }
}

void TComboBox::DoExit()
{
    // Closes the list before the exit event, so its handler finds it closed.
    SetDroppedDown(false);
    TWinControl::DoExit();
}

TPropertyControl::TPropertyControl(TComponent *owner_, const std::string &name)
    : TWinControl(owner_), class_name(name)
{
}

TForm::TForm(TComponent *owner_) : TWinControl(owner_)
{
    SetVisible(false);
}

TModalResult TForm::ShowModal()
{
    // Works on a copy, so the driver stays alive even if SetModalDriver replaces it while the form
    // runs.
    TModalDriver driver = modal_driver();
    ModalResult = mrNone;
    if (!driver) {
        ModalResult = mrCancel;
        return ModalResult;
    }
    SetVisible(true);
    TModalResult result = driver(*this);
    SetVisible(false);
    // The driver's answer overwrites whatever ModalResult held during the run, and mrNone counts
    // as a cancel, so callers never get mrNone back.
    ModalResult = result == mrNone ? mrCancel : result;
    return ModalResult;
}

// Returns a reference to the stored driver, so what it refers to changes with the next
// SetModalDriver; copy it to keep the present one.
const TModalDriver &ModalDriver()
{
    return modal_driver();
}

// A caller can install its own driver for a while and later pass the returned one back to restore
// it.
TModalDriver SetModalDriver(TModalDriver driver)
{
    TModalDriver old = modal_driver();
    modal_driver() = std::move(driver);
    return old;
}

} // namespace components
