/*
 * Behaviour of a push button and a page control, with starting sizes for a splitter and a page.
 * The button turns a left press and release, or the space bar, into Click, which hands its
 * ModalResult to the form. The page control stores just an index and finds its pages by scanning
 * its child controls on each call.
 */
#include "pack_controls.h"

namespace components
{

TBitBtnWithColor::TBitBtnWithColor(TComponent *owner_) : TWinControl(owner_)
{
    // It clicks itself when released inside, and on the space bar.
    ControlStyle &= ~(csAcceptsControls | csClickEvents);
    TabStop = true;
    SetBounds(0, 0, 75, 25);
}

void TBitBtnWithColor::SetColor(TColor value)
{
    if (value != Color) {
        Color = value;
        Invalidate();
    }
}

void TBitBtnWithColor::Click()
{
    if (auto *form = dynamic_cast<TForm *>(Form())) {
        form->ModalResult = ModalResult;
    }
    TWinControl::Click();
}

void TBitBtnWithColor::MouseDown(TMouseButton button, TShiftState shift, int x, int y)
{
    TWinControl::MouseDown(button, shift, x, y);
    if (button == mbLeft) {
        pressed = true;
    }
}

void TBitBtnWithColor::MouseUp(TMouseButton button, TShiftState shift, int x, int y)
{
    TWinControl::MouseUp(button, shift, x, y);
    if (button == mbLeft && pressed) {
        // Cleared even when the release falls outside, so a later release needs a new press to
        // click.
        pressed = false;
        if (x >= 0 && x < Width() && y >= 0 && y < Height()) {
            Click();
        }
    }
}

void TBitBtnWithColor::KeyUp(int &key, TShiftState shift)
{
    TWinControl::KeyUp(key, shift);
    if (key == VK_SPACE) {
        Click();
    }
}

TSplitter::TSplitter(TComponent *owner_) : TGraphicControl(owner_)
{
    SetBounds(0, 0, 3, 100);
}

TTabSheetes::TTabSheetes(TComponent *owner_) : TWinControl(owner_)
{
    SetAlign(alClient);
}

TPageControles::TPageControles(TComponent *owner_) : TWinControl(owner_)
{
    TabStop = true;
    SetBounds(0, 0, 289, 193);
}

int TPageControles::PageCount() const
{
    int n = 0;
    for (int i = 0; i < ControlCount(); ++i) {
        n += dynamic_cast<TTabSheetes *>(Controls(i)) != nullptr;
    }
    return n;
}

TTabSheetes *TPageControles::Pages(int index) const
{
    for (int i = 0; i < ControlCount(); ++i) {
        // Other children don't use up the index: with page, button, page, index 1 gives the third
        // child.
        if (auto *page = dynamic_cast<TTabSheetes *>(Controls(i))) {
            if (index-- == 0) {
                return page;
            }
        }
    }
    return nullptr;
}

int TPageControles::ActivePageIndex() const
{
    const int n = PageCount();
    if (n == 0) {
        return -1;
    }
    // A stored index that no longer fits falls back to the first page: 2 with two pages left gives
    // 0.
    return active >= 0 && active < n ? active : 0;
}

void TPageControles::SetActivePageIndex(int index)
{
    if (index < 0 || index >= PageCount() || index == ActivePageIndex()) {
        return;
    }
    // Stored before Changed, so a handler that asks for the active page gets the new one.
    active = index;
    for (int i = 0; i < PageCount(); ++i) {
        Pages(i)->SetVisible(i == index);
    }
    Changed();
}

} // namespace components
