/*
 * Shows two figures in a modal window and returns how it was closed. BagaTareInFormaTare draws
 * them once, before the window is visible, on the recording canvas of TImagineTare; each paint
 * event then replays that record through a QPainter. Drawing and painting share only the record,
 * so the picture survives covering and repainting.
 */
#include "FormaTareSrc.h"

#include "SFiguraDesen.h"
#include "qt_canvas.h"
#include "qt_control_host.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>

namespace
{

// Draws the figures kept by a recording canvas again, each with its own pen, brush and font.
void Redeseneaza(const components::TRecordingCanvas &desen, components::TCanvas &c)
{
    using components::TRecordingCanvas;
    // Replayed in the order they are kept, so later figures cover earlier ones; the pen, brush and
    // font are set anew each time because the canvas keeps the previous figure's.
    for (const TRecordingCanvas::Figure &f : desen.figures) {
        c.Pen.Color = f.pen;
        c.Pen.Width = f.pen_width;
        c.Brush.Color = f.brush;
        c.Brush.Style = f.brush_style;
        c.Font.Color = f.font;
        const components::TRect &r = f.rect;
        switch (f.kind) {
        case TRecordingCanvas::Line_:
            c.MoveTo(r.Left, r.Top);
            c.LineTo(r.Right, r.Bottom);
            break;
        case TRecordingCanvas::Rectangle_:
            c.Rectangle(r.Left, r.Top, r.Right, r.Bottom);
            break;
        case TRecordingCanvas::Ellipse_:
            c.Ellipse(r.Left, r.Top, r.Right, r.Bottom);
            break;
        case TRecordingCanvas::FillRect_:
            c.FillRect(r);
            break;
        case TRecordingCanvas::FocusRect_:
            c.DrawFocusRect(r);
            break;
        case TRecordingCanvas::Text_:
            c.TextOut(r.Left, r.Top, f.text);
            break;
        // The text field carries what Draw takes as its picture, and only the top left corner of
        // the rectangle counts.
        case TRecordingCanvas::Bitmap_:
            c.Draw(r.Left, r.Top, f.text);
            break;
        }
    }
}

} // namespace

TImagineTare::TImagineTare(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ImagineTare"));
}

void TImagineTare::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.fillRect(rect(), Qt::white);
    components::TQtCanvas canvas(painter, palette());
    Redeseneaza(desen, canvas);
}

TFormaTare::TFormaTare(QWidget *owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("FormaTare"));
    setWindowTitle(tr("Forma tare de bagat chestii"));
    // The form's font and colour: MS Sans Serif of 11 pixels on the button face.
    setFont(components::ToQFont(components::TFont()));
    QPalette culori = palette();
    culori.setColor(QPalette::Window, components::ToQColor(components::clBtnFace, palette()));
    setPalette(culori);
    resize(688, 453);

    ImagineTare = new TImagineTare(this);
    ImagineTare->setGeometry(8, 8, 521, 441);
    BContinuaTare = new QPushButton(tr("Continua tare"), this);
    BContinuaTare->setObjectName(QStringLiteral("BContinuaTare"));
    BContinuaTare->setGeometry(536, 8, 145, 25);
    // Ends exec with 1, which tells the button apart from the close box.
    connect(BContinuaTare, &QPushButton::clicked, this, [this] { done(1); });
}

// Qt calls this when the dialog is closed; the base version would give 0 instead of mrCancel.
void TFormaTare::reject()
{
    done(components::mrCancel);
}

// QDialog would answer Escape with reject. Other keys are passed on, so Enter still works the
// button.
void TFormaTare::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

int BagaTareInFormaTare(SFigura *prima, SFigura *aDoua)
{
    TFormaTare forma(nullptr);
    // The constructor has already fixed the picture at 521 by 441, so its size is valid before the
    // window is shown.
    DeseneazaDouaFiguri(forma.ImagineTare->Canvas(), forma.ImagineTare->width(),
                        forma.ImagineTare->height(), prima, aDoua);
    return forma.exec();
}
