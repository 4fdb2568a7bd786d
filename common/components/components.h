// The headless component model under the tray side's libraries: components with an owner,
// timers on a clock that tests drive, a canvas that records what is drawn, the application and
// screen objects and the component palette's registry.
#ifndef COMMON_COMPONENTS_COMPONENTS_H
#define COMMON_COMPONENTS_COMPONENTS_H

#include "classes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace components
{

class TComponent;

typedef std::function<void(TComponent *sender)> TNotifyEvent;

// A component belongs to its owner, which destroys it; destroying it first takes it out of its
// owner's list. Components are made with new whenever an owner or a parent will destroy them.
class TComponent
{
  public:
    explicit TComponent(TComponent *owner);
    // A component of a class that only its name stands for (a form's third-party parts):
    // ClassName() answers class_name.
    TComponent(TComponent *owner, const std::string &class_name);
    virtual ~TComponent();
    TComponent(const TComponent &) = delete;
    TComponent &operator=(const TComponent &) = delete;

    // The exact class name; form-wide routines dispatch on it, never on inheritance.
    virtual std::string ClassName() const;

    TComponent *Owner() const
    {
        return owner;
    }
    int ComponentCount() const
    {
        return (int)owned.size();
    }
    // Components in the order they joined this owner.
    TComponent *Components(int index) const
    {
        return owned.at(index);
    }
    void InsertComponent(TComponent *component);
    void RemoveComponent(TComponent *component);
    TComponent *FindComponent(const std::string &name) const;

    std::string Name;
    intptr_t Tag = 0;
    // Set while a form designer edits the component; nothing here acts on it at run time.
    bool Designing = false;

  private:
    TComponent *owner = nullptr;
    std::vector<TComponent *> owned;
    std::string given_class_name;
};

// Colours are 0x00BBGGRR; values with the top bit set name a system colour by its index.
typedef uint32_t TColor;
enum : TColor {
    clBlack = 0x000000,
    clWhite = 0xFFFFFF,
    clRed = 0x0000FF,
    clBlue = 0xFF0000,
    clYellow = 0x00FFFF,
    clScrollBar = 0x80000000,
    clBtnFace = 0x8000000F,
    clBtnShadow = 0x80000010,
    clBtnText = 0x80000012,
    clBtnHighlight = 0x80000014,
    clWindow = 0x80000005,
    clWindowText = 0x80000008,
    clInfoBk = 0x80000018,
    clNone = 0x1FFFFFFF
};
inline TColor RGB(int r, int g, int b)
{
    return (TColor)(r | (g << 8) | (b << 16));
}

// Fixed metrics of the headless screen.
enum { ScreenFontHeight = 16, SystemBorderHeight = 1 };
// Pixel height of a font of size points: ceil(points * 96 / 72 * 1.2).
int FontHeightOfSize(int size);

// Timers run on one service whose time only moves when its owner says so: the window binding
// moves it with the wall clock, tests with Advance. Timers fire on the thread that advances it.
class TTimer;
class TTimerService
{
  public:
    int64_t Now() const
    {
        return now;
    }
    // Moves the time on by ms, firing every due timer in time order (each timer at most once per
    // period it completes), and answers how many firings there were. A handler may advance the
    // time itself (a modal form's window does): the time never goes back.
    int Advance(int64_t ms);

  private:
    friend class TTimer;
    void add(TTimer *timer);
    void remove(TTimer *timer);
    int64_t now = 0;
    std::vector<TTimer *> timers;
};
TTimerService &TimerService();

class TTimer : public TComponent
{
  public:
    explicit TTimer(TComponent *owner);
    ~TTimer() override;
    std::string ClassName() const override
    {
        return "TTimer";
    }

    bool Enabled() const
    {
        return enabled;
    }
    // Enabling an enabled timer keeps its period; enabling a stopped one starts a full one.
    void SetEnabled(bool value);
    unsigned Interval() const
    {
        return interval;
    }
    // A new interval starts a full period from now; 0 stops the firing.
    void SetInterval(unsigned value);
    TNotifyEvent OnTimer;

  private:
    friend class TTimerService;
    void restart();
    bool enabled = true;
    unsigned interval = 1000;
    int64_t due = 0;
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const
    {
        return Right - Left;
    }
    int Height() const
    {
        return Bottom - Top;
    }
    bool operator==(const TRect &o) const
    {
        return Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom;
    }
};
inline TRect Rect(int left, int top, int right, int bottom)
{
    return TRect{left, top, right, bottom};
}

enum TBrushStyle { bsSolid, bsClear };
struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};
struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};
struct TFont {
    std::string Name = "MS Sans Serif";
    int Size = 8;
    TColor Color = clWindowText;
    bool Bold = false;
    // The character set the font is drawn in (1: the system's default).
    unsigned char Charset = 1;
    int Height() const
    {
        return FontHeightOfSize(Size);
    }
};

// Drawing surface: the pen, brush and font in use when a figure is drawn are part of it.
class TCanvas
{
  public:
    virtual ~TCanvas() = default;
    TPen Pen;
    TBrush Brush;
    TFont Font;

    void MoveTo(int x, int y)
    {
        pen_x = x;
        pen_y = y;
    }
    void LineTo(int x, int y)
    {
        Line(pen_x, pen_y, x, y);
        MoveTo(x, y);
    }
    // Outline with the pen, inside with the brush; right and bottom are outside the figure.
    virtual void Rectangle(int left, int top, int right, int bottom) = 0;
    virtual void Ellipse(int left, int top, int right, int bottom) = 0;
    // The brush alone.
    virtual void FillRect(const TRect &rect) = 0;
    virtual void DrawFocusRect(const TRect &rect) = 0;
    virtual void TextOut(int x, int y, const std::string &text) = 0;
    // The bitmap resource named resource (see RegisterBitmapResource) with its top left at
    // (x, y); nothing for a name that no module registered.
    virtual void Draw(int x, int y, const std::string &resource) = 0;

  protected:
    virtual void Line(int x1, int y1, int x2, int y2) = 0;
    int pen_x = 0, pen_y = 0;
};

// Keeps every figure with the colours it was drawn in.
class TRecordingCanvas : public TCanvas
{
  public:
    enum Kind { Line_, Rectangle_, Ellipse_, FillRect_, FocusRect_, Text_, Bitmap_ };
    struct Figure {
        Kind kind;
        TRect rect; // a line runs from (Left, Top) to (Right, Bottom)
        TColor pen;
        int pen_width;
        TColor brush;
        TBrushStyle brush_style;
        TColor font;
        std::string text; // a bitmap's: its resource name
    };
    std::vector<Figure> figures;

    void Rectangle(int left, int top, int right, int bottom) override;
    void Ellipse(int left, int top, int right, int bottom) override;
    void FillRect(const TRect &rect) override;
    void DrawFocusRect(const TRect &rect) override;
    void TextOut(int x, int y, const std::string &text) override;
    void Draw(int x, int y, const std::string &resource) override;

  protected:
    void Line(int x1, int y1, int x2, int y2) override;

  private:
    void record(Kind kind, const TRect &rect, const std::string &text = std::string());
};

// The modules' bitmap resources: pictures in XPM text (the header line "width height colours
// characters-per-pixel", the colour lines, then one line a row), known by name. A module
// registers its own before its controls use them; a window binding draws them.
void RegisterBitmapResource(const std::string &name, std::vector<std::string> xpm);
// The XPM lines of name, or null when no module registered it.
const std::vector<std::string> *FindBitmapResource(const std::string &name);
// The size of name's picture; false (and 0 x 0) for an unknown name or a bad header.
bool BitmapResourceSize(const std::string &name, int &width, int &height);

// The program's application object: message processing is the window binding's, so here it
// has nothing to do; beeps are kept for tests to read, and sounded by Sounder when a window
// binding installed one.
class TApplication
{
  public:
    void ProcessMessages() {}
    std::vector<unsigned> beeps;
    std::function<void(unsigned type)> Sounder;
    // The left mouse button as the last mouse message left it.
    bool left_button_down = false;
};
TApplication &Application();
void MessageBeep(unsigned type);

class TScreen
{
  public:
    TScreen();
    platform::TStringList Fonts;
    // The fonts of every hint and every menu of the program.
    TFont HintFont, MenuFont;
    int FontHeight() const
    {
        return ScreenFontHeight;
    }
};
TScreen &Screen();

// The component palette: what each library's Register() puts where. Registering a class again
// moves it to the new page.
void RegisterComponents(const std::string &page, const std::vector<std::string> &class_names);
// The classes on page, in the order they were registered.
std::vector<std::string> RegisteredComponents(const std::string &page);
// The page of a class, or "" when it is not registered.
std::string RegisteredPage(const std::string &class_name);

} // namespace components

#endif
