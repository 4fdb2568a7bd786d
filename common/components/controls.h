// Headless controls: parents, bounds and alignment, focus per form, one message dispatch for
// focus, size, clipboard, keys and mouse, and the few standard controls the libraries build on.
#ifndef COMMON_COMPONENTS_CONTROLS_H
#define COMMON_COMPONENTS_CONTROLS_H

#include "components.h"

#include <functional>
#include <string>
#include <vector>

namespace components
{

// Message numbers of the system and the class library.
enum : unsigned {
    WM_SIZE = 0x0005,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    // The double click itself: it follows the second press, a WM_LBUTTONDOWN with ssDouble.
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_CUT = 0x0300,
    WM_COPY = 0x0301,
    WM_PASTE = 0x0302,
    CM_ENTER = 0xB00A,
    CM_EXIT = 0xB00B
};

// Virtual keys.
constexpr int VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34,
              VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39, VK_DOWN = 40, VK_DELETE = 46, VK_F4 = 0x73;

// ssDouble marks the second press of a double click.
enum TShiftFlag : unsigned {
    ssShift = 1,
    ssAlt = 2,
    ssCtrl = 4,
    ssLeft = 8,
    ssRight = 16,
    ssDouble = 64
};
typedef unsigned TShiftState;
enum TMouseButton { mbLeft, mbRight, mbMiddle };

// Key is a virtual key (key messages) or a Unicode code point (WM_CHAR); a handler that sets it
// to 0 stops the default handling.
struct TMessage {
    unsigned Msg = 0;
    int Key = 0;
    TShiftState Shift = 0;
    int X = 0, Y = 0;
    intptr_t Result = 0;
};

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TBiDiMode { bdLeftToRight, bdRightToLeft, bdRightToLeftNoAlign, bdRightToLeftReadingOnly };
enum TImeMode {
    imDisable,
    imClose,
    imOpen,
    imDontCare,
    imSAlpha,
    imAlpha,
    imHira,
    imSKata,
    imKata,
    imChinese,
    imSHanguel,
    imHanguel
};

enum TControlStyleFlag : unsigned {
    csAcceptsControls = 1,
    csCaptureMouse = 2,
    csSetCaption = 4,
    csFramed = 8,
    csOpaque = 16,
    csClickEvents = 32
};

typedef std::function<void(TComponent *sender, int &key, TShiftState shift)> TKeyEvent;
typedef std::function<void(TComponent *sender, int &key)> TKeyPressEvent;
typedef std::function<void(TComponent *sender, TMouseButton button, TShiftState shift, int x,
                           int y)>
    TMouseEvent;
typedef std::function<void(TComponent *sender, TShiftState shift, int x, int y)> TMouseMoveEvent;

class TWinControl;

class TControl : public TComponent
{
  public:
    explicit TControl(TComponent *owner);
    // Leaves its parent and gives up the focus and the mouse capture.
    ~TControl() override;
    std::string ClassName() const override
    {
        return "TControl";
    }

    TWinControl *Parent() const
    {
        return parent;
    }
    virtual void SetParent(TWinControl *parent);

    int Left() const
    {
        return left;
    }
    int Top() const
    {
        return top;
    }
    int Width() const
    {
        return width;
    }
    int Height() const
    {
        return height;
    }
    // Every change of place or size comes through here; a change of size sends WM_SIZE.
    virtual void SetBounds(int left, int top, int width, int height);
    void SetLeft(int v)
    {
        SetBounds(v, top, width, height);
    }
    void SetTop(int v)
    {
        SetBounds(left, v, width, height);
    }
    void SetWidth(int v)
    {
        SetBounds(left, top, v, height);
    }
    void SetHeight(int v)
    {
        SetBounds(left, top, width, v);
    }
    TRect BoundsRect() const
    {
        return Rect(left, top, left + width, top + height);
    }
    virtual int ClientWidth() const
    {
        return width;
    }
    virtual int ClientHeight() const
    {
        return height;
    }

    TAlign Align() const
    {
        return align;
    }
    void SetAlign(TAlign value);

    bool Visible() const
    {
        return visible;
    }
    void SetVisible(bool value);
    void Show()
    {
        SetVisible(true);
    }
    void Hide()
    {
        SetVisible(false);
    }
    bool Enabled() const
    {
        return enabled;
    }
    void SetEnabled(bool value)
    {
        enabled = value;
    }
    // Last among its parent's controls: drawn over its siblings.
    void BringToFront();

    const std::string &Text() const
    {
        return text;
    }
    void SetText(const std::string &value);
    const std::string &Caption() const
    {
        return text;
    }
    void SetCaption(const std::string &value)
    {
        SetText(value);
    }

    std::string Hint;
    bool ShowHint = false;
    TFont Font;
    TColor Color = clBtnFace;
    TBiDiMode BiDiMode = bdLeftToRight;
    TImeMode ImeMode = imDontCare;
    std::string ImeName;
    // With csClickEvents a left release inside the control that had the press calls Click.
    unsigned ControlStyle = csCaptureMouse | csClickEvents | csSetCaption;

    bool MouseCapture() const;
    void SetMouseCapture(bool value);

    // Sends message to this control and answers its result. A left press first focuses a
    // window control that is a tab stop and can take the focus.
    intptr_t Perform(unsigned msg, int key = 0, TShiftState shift = 0, int x = 0, int y = 0);
    // The one message dispatch; a class takes a message over by handling it here and not
    // passing it on.
    virtual void Dispatch(TMessage &message);

    virtual void Paint(TCanvas &canvas)
    {
        (void)canvas;
    }
    void Invalidate()
    {
        ++paint_requests;
    }
    int paint_requests = 0;

    TNotifyEvent OnClick, OnDblClick, OnChange, OnEnter, OnExit, OnResize;
    TKeyEvent OnKeyDown, OnKeyUp;
    TKeyPressEvent OnKeyPress;
    TMouseEvent OnMouseDown, OnMouseUp;
    TMouseMoveEvent OnMouseMove;

  protected:
    virtual void Click();
    virtual void DblClick();
    virtual void Changed();
    virtual void DoEnter();
    virtual void DoExit();
    virtual void Resize();
    virtual void KeyDown(int &key, TShiftState shift);
    virtual void KeyUp(int &key, TShiftState shift);
    virtual void KeyPress(int &key);
    virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
    virtual void MouseMove(TShiftState shift, int x, int y);
    // The default handling of a character after KeyPress left it (edits type it).
    virtual void DefaultChar(int key)
    {
        (void)key;
    }
    // The default handling of a key after KeyDown left it (edits move the caret).
    virtual void DefaultKey(int key, TShiftState shift)
    {
        (void)key;
        (void)shift;
    }
    // Default handling of messages that only some controls know (the clipboard).
    virtual void DefaultHandler(TMessage &message)
    {
        (void)message;
    }
    void RequestAlign();

  private:
    friend class TWinControl;
    // Gives a form with KeyPreview the key message m first; false when it took the key.
    bool preview(TMessage &m);
    TWinControl *parent = nullptr;
    int left = 0, top = 0, width = 0, height = 0;
    // Pressed with the left button and not released yet.
    bool clicked = false;
    TAlign align = alNone;
    bool visible = true;
    bool enabled = true;
    std::string text;
};

class TWinControl : public TControl
{
  public:
    explicit TWinControl(TComponent *owner);
    // Destroys its child controls, whoever owns them.
    ~TWinControl() override;
    std::string ClassName() const override
    {
        return "TWinControl";
    }

    int ControlCount() const
    {
        return (int)controls.size();
    }
    TControl *Controls(int index) const
    {
        return controls.at(index);
    }

    void SetBounds(int left, int top, int width, int height) override;
    // The rectangle left to aligned children.
    virtual TRect AlignRect() const
    {
        return Rect(0, 0, ClientWidth(), ClientHeight());
    }
    // Places the aligned children: top ones, bottom ones, left ones, right ones, then the client
    // one, each group in the order the children joined.
    void Realign();

    bool TabStop = false;
    bool CanFocus() const;
    bool Focused() const;
    // Exit on the control that had the focus in this form, then enter on this one.
    void SetFocus();
    // Moves the focus from current (null: from the start) to the next control of the tab order
    // after it, or the one before it when forward is false, coming round at the ends: a
    // window control that can take the focus and, with check_tab_stop, is a tab stop. The tab
    // order is the order the controls joined their parents, a parent before its children.
    // Tab and Shift+Tab do this on the focused control's form.
    void SelectNext(TWinControl *current, bool forward, bool check_tab_stop);
    // The window control without a parent that this one sits in.
    TWinControl *Form();
    TWinControl *ActiveControl() const
    {
        return active;
    }

  private:
    friend class TControl;
    std::vector<TControl *> controls;
    TWinControl *active = nullptr; // on a form only
    bool aligning = false;
};

// The system edit's own editing: caret and selection in characters, typing, backspace,
// read-only, length limit and the clipboard.
class TCustomEdit : public TWinControl
{
  public:
    explicit TCustomEdit(TComponent *owner);
    std::string ClassName() const override
    {
        return "TCustomEdit";
    }

    int ClientWidth() const override
    {
        return Width() - 4;
    }
    int ClientHeight() const override
    {
        return Height() - 4;
    }

    bool ReadOnly = false;
    // 0: no limit. In characters.
    int MaxLength = 0;
    bool AutoSelect = true;

    int SelStart() const
    {
        return sel_start;
    }
    int SelLength() const
    {
        return sel_length;
    }
    void SetSelStart(int value);
    void SetSelLength(int value);
    void SelectAll();
    // Selects from anchor to caret (the end that Shift and the arrows move), either way round.
    void Select(int anchor, int caret);
    std::string SelText() const;
    // Replaces the selection and puts the caret after the new text.
    void SetSelText(const std::string &text);

    void CopyToClipboard()
    {
        Perform(WM_COPY);
    }
    void CutToClipboard()
    {
        Perform(WM_CUT);
    }
    void PasteFromClipboard()
    {
        Perform(WM_PASTE);
    }

    void Dispatch(TMessage &message) override;

  protected:
    void DefaultChar(int key) override;
    void DefaultKey(int key, TShiftState shift) override;
    void DefaultHandler(TMessage &message) override;
    void Changed() override;

  private:
    int length() const;
    int sel_start = 0, sel_length = 0;
    bool caret_at_start = false;
    // The left button went down on this edit and has not come up.
    bool pressed = false;
};

class TEdit : public TCustomEdit
{
  public:
    explicit TEdit(TComponent *owner) : TCustomEdit(owner) {}
    std::string ClassName() const override
    {
        return "TEdit";
    }
};

// The clipboard's text.
std::string &Clipboard();

class TGraphicControl : public TControl
{
  public:
    explicit TGraphicControl(TComponent *owner) : TControl(owner) {}
    std::string ClassName() const override
    {
        return "TGraphicControl";
    }
};

class TLabel : public TGraphicControl
{
  public:
    explicit TLabel(TComponent *owner);
    std::string ClassName() const override
    {
        return "TLabel";
    }
    bool AutoSize = true;
    bool WordWrap = false;
    bool Transparent = false;
    void Paint(TCanvas &canvas) override;
};

enum TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl
{
  public:
    explicit TPanel(TComponent *owner);
    std::string ClassName() const override
    {
        return "TPanel";
    }
    TBevelCut BevelOuter = bvRaised;
    TBevelCut BevelInner = bvNone;
    int BevelWidth = 1;
    int BorderWidth = 0;
    TRect AlignRect() const override;
    void Paint(TCanvas &canvas) override;
};

enum TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

// Clicks when the left button, pressed on it, is released inside it.
class TSpeedButton : public TGraphicControl
{
  public:
    explicit TSpeedButton(TComponent *owner);
    std::string ClassName() const override
    {
        return "TSpeedButton";
    }
    TButtonState State() const
    {
        return state;
    }
    // The glyph's resource name and how many pictures it holds.
    std::string Glyph;
    int NumGlyphs = 1;
    void Paint(TCanvas &canvas) override;
    void Click() override
    {
        TControl::Click();
    }

  protected:
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

  private:
    TButtonState state = bsUp;
};

enum TComboBoxStyle { csDropDown, csDropDownList };

class TComboBox : public TWinControl
{
  public:
    explicit TComboBox(TComponent *owner);
    std::string ClassName() const override
    {
        return "TComboBox";
    }
    platform::TStringList Items;
    TComboBoxStyle Style = csDropDown;
    // -1 when the text is none of the items.
    int ItemIndex() const;
    // Shows item index, or an empty text for an index outside the items.
    void SetItemIndex(int index);
    // The list of items is open; a window binding shows it and answers the user's choice in it
    // with SetItemIndex, then closes it.
    bool DroppedDown() const
    {
        return dropped_down;
    }
    void SetDroppedDown(bool value);

  protected:
    // A press on the arrow, or anywhere on a csDropDownList box, opens or closes the list.
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    // Up and Down choose the item before or after the chosen one; Alt+Down and F4 open or close
    // the list, Enter and Escape close it.
    void KeyDown(int &key, TShiftState shift) override;
    void DoExit() override;

  private:
    bool dropped_down = false;
};

// A control of a class that only its name stands for (a third-party grid, bar or dialog): the
// properties that form-wide routines set on such classes, kept as a bag.
class TPropertyControl : public TWinControl
{
  public:
    TPropertyControl(TComponent *owner, const std::string &class_name);
    std::string ClassName() const override
    {
        return class_name;
    }
    platform::TStringList Items, Lines, Panels, Titles, Columns;
    std::string Title, Filter, Mask, Action;
    bool MenuBar = false;

  private:
    std::string class_name;
};

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };
// How a window binding frames and places a form; a headless form has no frame, so its size is
// its client area.
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
enum TPosition {
    poDesigned,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};

class TForm : public TWinControl
{
  public:
    explicit TForm(TComponent *owner);
    std::string ClassName() const override
    {
        return "TForm";
    }
    TModalResult ModalResult = mrNone;
    // The form's key handlers see the keys of its controls first; a key they set to 0 goes no
    // further.
    bool KeyPreview = false;
    TFormBorderStyle BorderStyle = bsSizeable;
    unsigned BorderIcons = biSystemMenu | biMinimize | biMaximize;
    TPosition Position = poDesigned;
    // Runs the form through the installed modal driver, which answers its result; without a
    // driver nobody can answer, so the form is cancelled.
    TModalResult ShowModal();
};
typedef std::function<TModalResult(TForm &form)> TModalDriver;
// Installs driver (empty: none) and returns the one it replaces.
TModalDriver SetModalDriver(TModalDriver driver);
// The driver installed now (empty: none).
const TModalDriver &ModalDriver();

} // namespace components

#endif
