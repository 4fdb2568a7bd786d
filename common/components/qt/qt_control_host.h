// A Qt window for a headless control tree. Labels become QLabels, edits, combo boxes, glyph
// buttons, folder trees and file lists the system's widgets (qt_native_views), every other control
// is drawn by its own Paint on the QPainter canvas, each at the model's bounds, with the model's
// texts, colours, fonts and visibility. The model keeps the input: the window passes it mouse and
// keys as the system's messages, moves its timers with the wall clock and shows its modal forms in
// windows of their own.
#ifndef COMMON_COMPONENTS_QT_CONTROL_HOST_H
#define COMMON_COMPONENTS_QT_CONTROL_HOST_H

#include "controls.h"
#include "qt_native_views.h"

#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QEventLoop;
class QLabel;

namespace components
{

class TQtControlHost : public QWidget
{
  public:
    // The host stands for root (a form, its size the host's) and mirrors the controls in it; root
    // must outlive the host. Controls may join, move and leave the tree: the host mirrors it
    // again at the next Synchronise, which runs after every input the host passes on and every
    // firing of a timer. The first host installs the window's modal driver when there is none.
    explicit TQtControlHost(TWinControl &root, QWidget *parent = nullptr);
    ~TQtControlHost() override;

    // Takes the model's tree, bounds, texts, colours, fonts, visibility and focus over again and
    // repaints. A paint of a control runs it for the label texts: controls write their labels as
    // they paint.
    void Synchronise();

    // The widget standing for control, or nullptr when it is not in the tree.
    QWidget *WidgetOf(const TControl *control) const;
    TWinControl &Root() const
    {
        return root;
    }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    class View;
    friend TModalResult ShowModalInWindow(TForm &form);
    struct Mirrored {
        TControl *control;
        TWinControl *parent;
        std::string class_name;
        bool operator==(const Mirrored &o) const
        {
            return control == o.control && parent == o.parent && class_name == o.class_name;
        }
    };
    std::vector<Mirrored> walk() const;
    void build();
    void mirror(TWinControl &parent, QWidget *parent_widget);
    void watch(QWidget *widget);
    void synchronise_labels();
    void synchronise_tree();
    // The control that a mouse event on widget goes to, with the event's point moved into it.
    TControl *control_under(QWidget *widget, QPoint &point) const;
    bool pass_mouse(QWidget *widget, QEvent *event);
    TQtNativeView *native_of(const TControl *control) const;
    bool pass_key(QEvent *event);
    TWinControl &root;
    std::vector<Mirrored> tree;
    std::vector<std::pair<TControl *, QWidget *>> views;
    std::vector<std::pair<TLabel *, QLabel *>> labels;
    std::vector<std::unique_ptr<TQtNativeView>> natives;
};

// A model font as Qt draws it: the model's screen has 96 pixels to the inch.
QFont ToQFont(const TFont &font);

// Shows form in a window of its own, modal to the whole program, and runs an event loop until
// the form has a ModalResult (its window's close box gives mrCancel); answers that result. The
// modal driver that the hosts install.
TModalResult ShowModalInWindow(TForm &form);

// Every host now open, oldest first.
const std::vector<TQtControlHost *> &ControlHosts();

// How many of the model's beeps (MessageBeep) the system has sounded: the first host makes it
// sound them.
unsigned SoundedBeeps();

} // namespace components

#endif
