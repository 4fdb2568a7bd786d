// A spin edit for real numbers, its up/down button pair and the auto-repeating button that the
// pair is made of.
#ifndef COMMON_SERVICES_SPINEX_H
#define COMMON_SERVICES_SPINEX_H

#include "controls.h"

#include <functional>
#include <string>

// Repeats its click while held: first after 400 ms, then every 100 ms.
class TTimerUpDown : public components::TSpeedButton
{
  public:
    enum : unsigned { tbFocusRect = 1, tbAllowTimer = 2 };
    explicit TTimerUpDown(components::TComponent *owner) : TSpeedButton(owner) {}
    std::string ClassName() const override
    {
        return "TTimerUpDown";
    }
    unsigned TimeBtnState = 0;
    void Paint(components::TCanvas &canvas) override;

  protected:
    void MouseDown(components::TMouseButton button, components::TShiftState shift, int x,
                   int y) override;
    void MouseUp(components::TMouseButton button, components::TShiftState shift, int x,
                 int y) override;

  private:
    void TimerExpired();
    components::TTimer *repeat_timer = nullptr; // owned by the button
};

class TSpinButton : public components::TWinControl
{
  public:
    explicit TSpinButton(components::TComponent *owner);
    std::string ClassName() const override
    {
        return "TSpinButton";
    }

    // The width becomes at least 15; the up button takes the upper half, the down button the
    // rest and one pixel more.
    void SetBounds(int left, int top, int width, int height) override;
    void Dispatch(components::TMessage &message) override;

    TTimerUpDown *UpButton() const
    {
        return up;
    }
    TTimerUpDown *DownButton() const
    {
        return down;
    }
    TTimerUpDown *FocusedButton() const
    {
        return focused;
    }
    // Resource names of the glyphs; "" reloads the button's own.
    void SetUpGlyph(const std::string &glyph);
    void SetDownGlyph(const std::string &glyph);

    // Takes the focus when a button is pressed; it must outlive the pair or be cleared.
    components::TWinControl *FocusControl = nullptr;
    components::TNotifyEvent OnUpClick, OnDownClick;

  protected:
    void KeyDown(int &key, components::TShiftState shift) override;

  private:
    TTimerUpDown *make_button(const std::string &glyph);
    void adjust_size(int &width, int &height);
    void set_focus_btn(TTimerUpDown *button);
    void button_click(components::TComponent *sender);
    void button_mouse_down(components::TComponent *sender, components::TMouseButton button);
    TTimerUpDown *up = nullptr;
    TTimerUpDown *down = nullptr;
    TTimerUpDown *focused = nullptr;
};

typedef std::function<void(components::TComponent *sender, double &value)> TSpinExEvent;

class TSpinEx : public components::TCustomEdit
{
  public:
    explicit TSpinEx(components::TComponent *owner);
    std::string ClassName() const override
    {
        return "TSpinEx";
    }

    // The text as a number; an unreadable text is replaced by MinValue, which is answered.
    double Value();
    // The value within the bounds, shown whole (truncated towards zero) under Truncate.
    void SetValue(double value);
    bool Truncate() const
    {
        return truncate;
    }
    void SetTruncate(bool value);

    // Equal bounds mean no bounds.
    double MinValue = 0;
    double MaxValue = 0;
    double Increment = 1.0;
    bool EditorEnabled = true;
    TSpinExEvent BeforeUpClick, AfterUpClick, BeforeDownClick, AfterDownClick;

    TSpinButton *Button() const
    {
        return button;
    }
    // The rectangle the text is laid out in, clear of the buttons.
    components::TRect EditRect() const
    {
        return edit_rect;
    }
    int MinHeight() const;

    void Dispatch(components::TMessage &message) override;
    virtual bool IsValidChar(int key);
    virtual void UpClick(components::TComponent *sender);
    virtual void DownClick(components::TComponent *sender);

  protected:
    void KeyDown(int &key, components::TShiftState shift) override;
    void KeyPress(int &key) override;

  private:
    double check_value(double value) const;
    void step(const TSpinExEvent &before, const TSpinExEvent &after, double increment);
    void set_edit_rect();
    TSpinButton *button = nullptr;
    bool truncate = false;
    components::TRect edit_rect;
};

namespace SpinEx
{
// Puts TSpinButton and TSpinEx on the palette page "Varnel".
void Register();
} // namespace SpinEx

#endif
