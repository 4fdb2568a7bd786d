// System widgets for the controls whose look is the system's: edits, combo boxes, push buttons,
// the folder tree and the file list. Display only, like the rest of the control host: the model
// keeps the input, and each view takes the model's contents over at every Synchronise.
#ifndef COMMON_COMPONENTS_QT_NATIVE_VIEWS_H
#define COMMON_COMPONENTS_QT_NATIVE_VIEWS_H

#include "controls.h"

#include <QPalette>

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
};

// The system widget of control, made under parent, or null for a control that draws itself.
std::unique_ptr<TQtNativeView> MakeNativeView(TControl &control, QWidget *parent);

} // namespace components

#endif
