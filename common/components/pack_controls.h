// Controls of the platform packs that the library's forms place: the coloured glyph button,
// the splitter, the image list and the combo box that draws from it, and the page control of
// the Pages pack with its pages.
#ifndef COMMON_COMPONENTS_PACK_CONTROLS_H
#define COMMON_COMPONENTS_PACK_CONTROLS_H

#include "controls.h"

#include <string>
#include <vector>

namespace components
{

// Mouse cursors of the class library.
enum TCursor : int { crDefault = 0, crHSplit = -14, crVSplit = -15 };

// A picture known by the name of the bitmap resource it was loaded from; a window binding
// draws the picture that the name stands for.
struct TGlyph {
    std::string ResourceName;
    void LoadFromResourceName(const std::string &name)
    {
        ResourceName = name;
    }
    bool Empty() const
    {
        return ResourceName.empty();
    }
};

// A push button with a glyph and a face colour of its own. A click first gives its form the
// button's ModalResult (mrNone included), then raises OnClick, so a handler can still keep the
// form open.
class TBitBtnWithColor : public TWinControl
{
  public:
    explicit TBitBtnWithColor(TComponent *owner);
    std::string ClassName() const override
    {
        return "TBitBtnWithColor";
    }
    TGlyph *GetGlyph()
    {
        return &glyph;
    }
    TColor GetColor() const
    {
        return Color;
    }
    void SetColor(TColor value);
    bool Default = false;
    bool Cancel = false;
    TModalResult ModalResult = mrNone;
    void Click() override;

  protected:
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
    void KeyUp(int &key, TShiftState shift) override;

  private:
    TGlyph glyph;
    bool pressed = false;
};

class TSplitter : public TGraphicControl
{
  public:
    explicit TSplitter(TComponent *owner);
    std::string ClassName() const override
    {
        return "TSplitter";
    }
    TCursor Cursor = crHSplit;
};

class TImageList : public TComponent
{
  public:
    explicit TImageList(TComponent *owner) : TComponent(owner) {}
    std::string ClassName() const override
    {
        return "TImageList";
    }
    // Drawn through the mask of each picture, on BkColor where a picture has no mask.
    bool Masked = false;
    TColor BkColor = clNone;
    int Width = 16, Height = 16;
    // The pictures, by resource name.
    std::vector<std::string> Images;
};

// A combo box whose items carry a picture from Images (not owned).
class TComboImagini : public TComboBox
{
  public:
    explicit TComboImagini(TComponent *owner) : TComboBox(owner) {}
    std::string ClassName() const override
    {
        return "TComboImagini";
    }
    TImageList *Images = nullptr;
};

// A page of a TPageControles: its face and its tab have colours of their own.
class TTabSheetes : public TWinControl
{
  public:
    explicit TTabSheetes(TComponent *owner);
    std::string ClassName() const override
    {
        return "TTabSheetes";
    }
    TColor TabColor = clBtnFace;
};

// Pages are the TTabSheetes among its child controls, in their order; one of them is shown.
class TPageControles : public TWinControl
{
  public:
    explicit TPageControles(TComponent *owner);
    std::string ClassName() const override
    {
        return "TPageControles";
    }
    int PageCount() const;
    TTabSheetes *Pages(int index) const;
    // -1 while there is no page.
    int ActivePageIndex() const;
    // Shows page index (nothing for an index outside the pages); a move raises OnChange.
    void SetActivePageIndex(int index);

  private:
    int active = -1;
};

} // namespace components

#endif
