/*
 * Paints on a small image through the canvas and compares single pixels, so colour order, palette
 * lookup and edges are judged by what was drawn.
 */
#include "qt_canvas.h"

#include <QImage>
#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

using namespace components;

namespace
{

TEST(QtCanvas, WindowsColoursAndSystemColours)
{
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Base, QColor(1, 2, 3));
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&image);
        TQtCanvas canvas(painter, palette);
        // Blue stands in the high byte: 0xFF0000 paints QColor(0, 0, 255).
        canvas.Brush.Color = 0xFF0000;
        canvas.FillRect(Rect(0, 0, 10, 10));
        canvas.Brush.Color = clWindow;
        canvas.FillRect(Rect(10, 0, 20, 10));
        canvas.Pen.Color = RGB(0, 255, 0);
        canvas.Brush.Style = bsClear;
        canvas.Rectangle(0, 0, 5, 5);
    }
    EXPECT_EQ(image.pixelColor(5, 5), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(15, 5), QColor(1, 2, 3));
    // The outline keeps inside the right and bottom edges.
    EXPECT_EQ(image.pixelColor(4, 4), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(5, 4), QColor(0, 0, 255));
    // bsClear leaves the blue fill inside the outline.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0, 0, 255));
}

} // namespace
