// The model's canvas drawn by a QPainter, for the window bindings of controls that a real window
// places (the figure viewer among them).
#ifndef COMMON_COMPONENTS_QT_CANVAS_H
#define COMMON_COMPONENTS_QT_CANVAS_H

#include "components.h"

#include <QColor>
#include <QPalette>

class QPainter;

namespace components
{

// 0x00BBGGRR to a colour; system colours come from palette.
QColor ToQColor(TColor color, const QPalette &palette);

class TQtCanvas : public TCanvas
{
  public:
    // painter must outlive the canvas.
    TQtCanvas(QPainter &painter, const QPalette &palette);

    void Rectangle(int left, int top, int right, int bottom) override;
    void Ellipse(int left, int top, int right, int bottom) override;
    void FillRect(const TRect &rect) override;
    void DrawFocusRect(const TRect &rect) override;
    void TextOut(int x, int y, const std::string &text) override;
    void Draw(int x, int y, const std::string &resource) override;

  protected:
    void Line(int x1, int y1, int x2, int y2) override;

  private:
    void use_pen();
    void use_brush();
    QPainter &painter;
    QPalette palette;
};

} // namespace components

#endif
