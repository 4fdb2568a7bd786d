#include "qt_canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QString>

#include <cstdio>
#include <vector>

namespace components
{

namespace
{

// The system colour indexes of the class library and the palette role standing for each.
QPalette::ColorRole role_of(unsigned index)
{
    switch (index) {
    case 5: // window
        return QPalette::Base;
    case 8: // window text
        return QPalette::Text;
    case 15: // button face
        return QPalette::Button;
    case 16: // button shadow
        return QPalette::Dark;
    case 18: // button text
        return QPalette::ButtonText;
    case 20: // button highlight
        return QPalette::Light;
    case 24: // info background
        return QPalette::ToolTipBase;
    case 23: // info text
        return QPalette::ToolTipText;
    case 13: // highlight
        return QPalette::Highlight;
    case 14: // highlight text
        return QPalette::HighlightedText;
    default:
        return QPalette::Window;
    }
}

} // namespace

QColor ToQColor(TColor color, const QPalette &palette)
{
    if (color & 0x80000000u) {
        return palette.color(QPalette::Active, role_of(color & 0xFF));
    }
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TQtCanvas::TQtCanvas(QPainter &painter_, const QPalette &palette_)
    : painter(painter_), palette(palette_)
{
}

void TQtCanvas::use_pen()
{
    painter.setPen(QPen(ToQColor(Pen.Color, palette), Pen.Width));
}

void TQtCanvas::use_brush()
{
    if (Brush.Style == bsClear) {
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setBrush(ToQColor(Brush.Color, palette));
    }
}

void TQtCanvas::Line(int x1, int y1, int x2, int y2)
{
    use_pen();
    painter.drawLine(x1, y1, x2, y2);
}

// The class library's right and bottom lie outside the figure; Qt's outline is drawn on them.
void TQtCanvas::Rectangle(int left, int top, int right, int bottom)
{
    use_pen();
    use_brush();
    painter.drawRect(left, top, right - left - 1, bottom - top - 1);
}

void TQtCanvas::Ellipse(int left, int top, int right, int bottom)
{
    use_pen();
    use_brush();
    painter.drawEllipse(left, top, right - left - 1, bottom - top - 1);
}

void TQtCanvas::FillRect(const TRect &rect)
{
    if (Brush.Style != bsClear) {
        painter.fillRect(rect.Left, rect.Top, rect.Width(), rect.Height(),
                         ToQColor(Brush.Color, palette));
    }
}

void TQtCanvas::DrawFocusRect(const TRect &rect)
{
    painter.setPen(QPen(ToQColor(clWindowText, palette), 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect.Left, rect.Top, rect.Width() - 1, rect.Height() - 1);
}

void TQtCanvas::TextOut(int x, int y, const std::string &text)
{
    painter.setPen(ToQColor(Font.Color, palette));
    QFontMetrics metrics(painter.font());
    // The class library places text by its top, Qt by its base line.
    painter.drawText(x, y + metrics.ascent(), QString::fromStdString(text));
}

void TQtCanvas::Draw(int x, int y, const std::string &resource)
{
    const std::vector<std::string> *xpm = FindBitmapResource(resource);
    // Qt reads as many lines as the header announces.
    int w = 0, h = 0, colours = 0;
    if (xpm == nullptr || xpm->empty() ||
        std::sscanf(xpm->front().c_str(), "%d %d %d", &w, &h, &colours) != 3 || w <= 0 || h <= 0 ||
        colours <= 0 || (long)xpm->size() < 1L + colours + h) {
        return;
    }
    std::vector<const char *> lines;
    for (const std::string &line : *xpm) {
        lines.push_back(line.c_str());
    }
    const QPixmap picture(lines.data());
    if (!picture.isNull()) {
        painter.drawPixmap(x, y, picture);
    }
}

} // namespace components
