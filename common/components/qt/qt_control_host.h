// A Qt window showing a headless control tree, for display only: labels become QLabels, edits,
// combo boxes, glyph buttons, folder trees and file lists the system's widgets (qt_native_views),
// every other control is drawn by its own Paint on the QPainter canvas, each at the model's bounds,
// with the model's texts, colours, fonts and visibility. Input stays with the model.
#ifndef COMMON_COMPONENTS_QT_CONTROL_HOST_H
#define COMMON_COMPONENTS_QT_CONTROL_HOST_H

#include "controls.h"
#include "qt_native_views.h"

#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QLabel;

namespace components
{

class TQtControlHost : public QWidget
{
  public:
    // The host stands for root (a form, its size the host's) and mirrors the controls that sit
    // in root now; root and they must outlive the host, and none may leave the tree before it.
    explicit TQtControlHost(TWinControl &root, QWidget *parent = nullptr);

    // Takes the model's bounds, texts, colours, fonts and visibility over again and repaints.
    // A paint of a control runs it for the label texts: controls write their labels as they
    // paint.
    void Synchronise();

    // The widget standing for control, or nullptr when it is not in the tree.
    QWidget *WidgetOf(const TControl *control) const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    class View;
    void mirror(TWinControl &parent, QWidget *parent_widget);
    void synchronise_labels();
    TWinControl &root;
    std::vector<std::pair<TControl *, QWidget *>> views;
    std::vector<std::pair<TLabel *, QLabel *>> labels;
    std::vector<std::unique_ptr<TQtNativeView>> natives;
};

// A model font as Qt draws it: the model's screen has 96 pixels to the inch.
QFont ToQFont(const TFont &font);

} // namespace components

#endif
