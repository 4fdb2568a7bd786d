// System widgets for the controls whose look is the system's: edits, combo boxes, push buttons,
// the folder tree and the file list. Display only, like the rest of the control host: the model
// keeps the input, and each view takes the model's contents over at every Synchronise. What
// only the system widget knows (the row or the character under the pointer, the choice made in
// a combo box's open list) a view passes to the model as the system control would.
#ifndef COMMON_COMPONENTS_QT_NATIVE_VIEWS_H
#define COMMON_COMPONENTS_QT_NATIVE_VIEWS_H

#include "controls.h"

#include <QPalette>
#include <QPoint>

#include <functional>
#include <memory>

class QWidget;

namespace components
{

class TQtNativeView
{
  public:
    virtual ~TQtNativeView() = default;
    // Owned by its Qt parent, not by the view.
    virtual QWidget *Widget() const = 0;
    // Contents, state and colours from the model; system colours from system.
    virtual void Synchronise(const QPalette &system) = 0;
    // The widget's own part of a mouse message that the model has just had (msg and shift as
    // the model got them), at point in Widget()'s coordinates: a press on a row chooses it, a
    // press in an edit puts the caret there.
    virtual void Mouse(unsigned msg, TShiftState shift, const QPoint &point)
    {
        (void)msg;
        (void)shift;
        (void)point;
    }
    // Parts of the widget that work by themselves (scroll bars): their input stays with Qt.
    virtual bool OwnsInput(const QWidget *part) const
    {
        (void)part;
        return false;
    }
    // Set by the host: called after the view changed the model outside the host's input.
    std::function<void()> ModelChanged;
};

// Where control's text stands in a widget whose layout direction follows control's BiDiMode:
// at the reading order's start, which is the right only for bdRightToLeft (the other
// right-to-left modes keep the text at the left).
Qt::Alignment ReadingAlignment(const TControl &control);

// The system widget of control, made under parent, or null for a control that draws itself.
std::unique_ptr<TQtNativeView> MakeNativeView(TControl &control, QWidget *parent);

} // namespace components

#endif
