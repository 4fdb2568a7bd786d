#include "qt_control_host.h"

#include "qt_canvas.h"

#include <QFont>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QString>

#include <algorithm>
#include <cmath>

namespace components
{

// A control drawn by its own Paint; a window control's colour fills it first, as the system
// erases a window's background before it is painted.
class TQtControlHost::View : public QWidget
{
  public:
    View(TQtControlHost &host_, TControl &control_, QWidget *parent)
        : QWidget(parent), host(host_), control(control_)
    {
        setAutoFillBackground(dynamic_cast<TWinControl *>(&control) != nullptr);
    }

  protected:
    void paintEvent(QPaintEvent *) override
    {
        {
            QPainter painter(this);
            painter.setFont(font());
            // System colours are the host's: this widget's own palette holds the model's.
            TQtCanvas canvas(painter, host.palette());
            canvas.Font = control.Font;
            control.Paint(canvas);
        }
        host.synchronise_labels();
    }

  private:
    TQtControlHost &host;
    TControl &control;
};

QFont ToQFont(const TFont &font)
{
    QFont qfont(QString::fromStdString(font.Name));
    // Forms were laid out for the narrow Windows dialog faces; where those are missing the
    // fallback sans is wider and a caption runs under the control beside it, so ask for its
    // condensed cut.
    if (!QFontInfo(qfont).exactMatch())
        qfont.setStretch(QFont::Condensed);
    qfont.setPixelSize(std::max(1, (int)std::lround(font.Size * 96.0 / 72.0)));
    qfont.setBold(font.Bold);
    return qfont;
}

TQtControlHost::TQtControlHost(TWinControl &root_, QWidget *parent) : QWidget(parent), root(root_)
{
    mirror(root, this);
    Synchronise();
}

void TQtControlHost::mirror(TWinControl &parent, QWidget *parent_widget)
{
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl *control = parent.Controls(i);
        if (TLabel *label = dynamic_cast<TLabel *>(control)) {
            QLabel *widget = new QLabel(parent_widget);
            // The class library's labels show their text as it is, from the top left.
            widget->setTextFormat(Qt::PlainText);
            widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            widget->setMargin(0);
            labels.emplace_back(label, widget);
            views.emplace_back(control, widget);
        } else if (std::unique_ptr<TQtNativeView> native =
                       MakeNativeView(*control, parent_widget)) {
            QWidget *widget = native->Widget();
            views.emplace_back(control, widget);
            natives.push_back(std::move(native));
            if (TWinControl *window = dynamic_cast<TWinControl *>(control)) {
                mirror(*window, widget);
            }
        } else {
            View *view = new View(*this, *control, parent_widget);
            views.emplace_back(control, view);
            if (TWinControl *window = dynamic_cast<TWinControl *>(control)) {
                mirror(*window, view);
            }
        }
    }
}

void TQtControlHost::Synchronise()
{
    resize(std::max(root.Width(), 0), std::max(root.Height(), 0));
    setWindowTitle(QString::fromStdString(root.Caption()));
    setFont(ToQFont(root.Font));
    const QPalette system = palette();
    for (const auto &[control, widget] : views) {
        widget->setGeometry(control->Left(), control->Top(), std::max(control->Width(), 0),
                            std::max(control->Height(), 0));
        widget->setFont(ToQFont(control->Font));
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, ToQColor(control->Color, system));
        palette.setColor(QPalette::WindowText, ToQColor(control->Font.Color, system));
        widget->setPalette(palette);
        widget->setVisible(control->Visible());
        widget->update();
    }
    for (const auto &native : natives) {
        native->Synchronise(system);
    }
    for (const auto &[label, widget] : labels) {
        widget->setAutoFillBackground(!label->Transparent);
        widget->setWordWrap(label->WordWrap);
    }
    synchronise_labels();
    update();
}

void TQtControlHost::synchronise_labels()
{
    for (const auto &[label, widget] : labels) {
        QString text = QString::fromStdString(label->Caption());
        if (widget->text() != text) {
            widget->setText(text);
        }
    }
}

QWidget *TQtControlHost::WidgetOf(const TControl *control) const
{
    if (control == &root) {
        return const_cast<TQtControlHost *>(this);
    }
    for (const auto &[model, widget] : views) {
        if (model == control) {
            return widget;
        }
    }
    return nullptr;
}

void TQtControlHost::paintEvent(QPaintEvent *)
{
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.fillRect(rect(), ToQColor(root.Color, palette()));
        TQtCanvas canvas(painter, palette());
        canvas.Font = root.Font;
        root.Paint(canvas);
    }
    synchronise_labels();
}

} // namespace components
