#include "qt_control_host.h"

#include "qt_canvas.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHideEvent>
#include <QInputMethodEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>

namespace components
{

namespace
{

std::vector<TQtControlHost *> &hosts()
{
    static std::vector<TQtControlHost *> list;
    return list;
}

// The forms shown modally now, innermost last, with their windows and event loops.
struct ModalWindow {
    TForm *form;
    TQtControlHost *host;
    QEventLoop *loop;
};
std::vector<ModalWindow> &modal_windows()
{
    static std::vector<ModalWindow> list;
    return list;
}

// Synchronises every host and ends the event loop of each modal form that has its result.
void synchronise_hosts()
{
    // A host may close or open another while it synchronises.
    const std::vector<TQtControlHost *> now = hosts();
    for (TQtControlHost *host : now) {
        if (std::find(hosts().begin(), hosts().end(), host) != hosts().end()) {
            host->Synchronise();
        }
    }
}

// Moves the model's timers with the wall clock while any host is open: one clock for all of
// them, so that two windows do not move the time twice.
class WallClock : public QObject
{
  public:
    WallClock()
    {
        clock.start();
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [this] { Tick(); });
        ticker.start();
    }
    // Fires what is due by now; a firing shows in every window. A window's input first catches
    // the time up, so that a timer the input starts counts from the moment of the input.
    void Tick()
    {
        ++depth;
        const qint64 now = clock.elapsed();
        const qint64 step = now - last;
        last = now;
        if (step > 0 && TimerService().Advance(step) > 0) {
            synchronise_hosts();
        }
        end_modal_loops();
        --depth;
        if (depth == 0 && closing) {
            delete this;
        }
    }
    static void end_modal_loops();
    // Deletes the clock now, or after the tick that is running.
    void Close()
    {
        ticker.stop();
        if (depth == 0) {
            delete this;
        } else {
            closing = true;
        }
    }

  private:
    QElapsedTimer clock;
    QTimer ticker;
    qint64 last = 0;
    int depth = 0;
    bool closing = false;
};

WallClock *&wall_clock()
{
    static WallClock *clock = nullptr;
    return clock;
}

// Virtual keys of the Qt keys that have one; 0 for the others.
int virtual_key(int key)
{
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
        return key; // the same codes
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return 0x70 + (key - Qt::Key_F1);
    }
    static const struct {
        int qt, vk;
    } keys[] = {{Qt::Key_Backspace, VK_BACK}, {Qt::Key_Tab, 9},          {Qt::Key_Backtab, 9},
                {Qt::Key_Return, VK_RETURN},  {Qt::Key_Enter, VK_RETURN}, {Qt::Key_Shift, 16},
                {Qt::Key_Control, 17},        {Qt::Key_Alt, 18},          {Qt::Key_Pause, 19},
                {Qt::Key_Escape, 27},         {Qt::Key_Space, VK_SPACE},  {Qt::Key_PageUp, 33},
                {Qt::Key_PageDown, 34},       {Qt::Key_End, VK_END},      {Qt::Key_Home, VK_HOME},
                {Qt::Key_Left, VK_LEFT},      {Qt::Key_Up, VK_UP},        {Qt::Key_Right, VK_RIGHT},
                {Qt::Key_Down, VK_DOWN},      {Qt::Key_Insert, 45},       {Qt::Key_Delete, VK_DELETE}};
    for (const auto &k : keys) {
        if (k.qt == key) {
            return k.vk;
        }
    }
    return 0;
}

TShiftState shift_state(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons)
{
    TShiftState shift = 0;
    if (modifiers & Qt::ShiftModifier) {
        shift |= ssShift;
    }
    if (modifiers & Qt::AltModifier) {
        shift |= ssAlt;
    }
    if (modifiers & Qt::ControlModifier) {
        shift |= ssCtrl;
    }
    if (buttons & Qt::LeftButton) {
        shift |= ssLeft;
    }
    if (buttons & Qt::RightButton) {
        shift |= ssRight;
    }
    return shift;
}

// The first control of the tree, in the order the controls joined, that takes the focus from
// the keyboard: where a form shown without a focused control puts it.
TWinControl *first_tab_stop(TWinControl &parent)
{
    for (int i = 0; i < parent.ControlCount(); ++i) {
        if (auto *window = dynamic_cast<TWinControl *>(parent.Controls(i))) {
            if (window->TabStop && window->CanFocus()) {
                return window;
            }
            if (TWinControl *inner = first_tab_stop(*window)) {
                return inner;
            }
        }
    }
    return nullptr;
}

void catch_up_time()
{
    if (wall_clock() != nullptr) {
        wall_clock()->Tick();
    }
}

unsigned &sounded_beeps()
{
    static unsigned count = 0;
    return count;
}

// The model's beeps sounded by the system while hosts are open.
void sound_beep(unsigned)
{
    ++sounded_beeps();
    if (qApp != nullptr) {
        QApplication::beep();
    }
}

Qt::LayoutDirection layout_direction(const TControl &control)
{
    return control.BiDiMode == bdLeftToRight ? Qt::LeftToRight : Qt::RightToLeft;
}

} // namespace

unsigned SoundedBeeps()
{
    return sounded_beeps();
}

void WallClock::end_modal_loops()
{
    for (const ModalWindow &modal : modal_windows()) {
        if (modal.form->ModalResult != mrNone) {
            modal.loop->quit();
        }
    }
}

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
    // Qt moves no focus of its own: the model's focused control has it.
    setFocusPolicy(Qt::StrongFocus);
    installEventFilter(this);
    hosts().push_back(this);
    if (wall_clock() == nullptr) {
        wall_clock() = new WallClock();
    }
    if (!ModalDriver()) {
        SetModalDriver(ShowModalInWindow);
    }
    if (!Application().Sounder) {
        Application().Sounder = sound_beep;
    }
    build();
    Synchronise();
}

TQtControlHost::~TQtControlHost()
{
    hosts().erase(std::remove(hosts().begin(), hosts().end(), this), hosts().end());
    if (hosts().empty() && wall_clock() != nullptr) {
        wall_clock()->Close();
        wall_clock() = nullptr;
    }
}

std::vector<TQtControlHost::Mirrored> TQtControlHost::walk() const
{
    std::vector<Mirrored> found;
    // Depth first, in the order the views are made.
    std::function<void(TWinControl &)> visit = [&](TWinControl &parent) {
        for (int i = 0; i < parent.ControlCount(); ++i) {
            TControl *c = parent.Controls(i);
            found.push_back(Mirrored{c, &parent, c->ClassName()});
            if (auto *w = dynamic_cast<TWinControl *>(c)) {
                visit(*w);
            }
        }
    };
    visit(root);
    return found;
}

void TQtControlHost::build()
{
    tree = walk();
    mirror(root, this);
}

void TQtControlHost::mirror(TWinControl &parent, QWidget *parent_widget)
{
    for (int i = 0; i < parent.ControlCount(); ++i) {
        TControl *control = parent.Controls(i);
        QWidget *widget = nullptr;
        if (TLabel *label = dynamic_cast<TLabel *>(control)) {
            QLabel *shown = new QLabel(parent_widget);
            // The class library's labels show their text as it is, from the top left.
            shown->setTextFormat(Qt::PlainText);
            shown->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            shown->setMargin(0);
            labels.emplace_back(label, shown);
            widget = shown;
        } else if (std::unique_ptr<TQtNativeView> native =
                       MakeNativeView(*control, parent_widget)) {
            widget = native->Widget();
            native->ModelChanged = [] {
                synchronise_hosts();
                WallClock::end_modal_loops();
            };
            natives.push_back(std::move(native));
        } else {
            widget = new View(*this, *control, parent_widget);
        }
        views.emplace_back(control, widget);
        watch(widget);
        widget->show();
        if (TWinControl *window = dynamic_cast<TWinControl *>(control)) {
            mirror(*window, widget);
        }
    }
}

// The system widgets' own parts (a list's viewport, its scroll bars) get the input too.
void TQtControlHost::watch(QWidget *widget)
{
    widget->installEventFilter(this);
    widget->setFocusPolicy(Qt::NoFocus);
    for (QWidget *part : widget->findChildren<QWidget *>()) {
        // A window of the widget's own (a combo box's open list) works by itself.
        if (part->window() != widget->window()) {
            continue;
        }
        part->installEventFilter(this);
        part->setFocusPolicy(Qt::NoFocus);
    }
}

void TQtControlHost::synchronise_tree()
{
    if (walk() == tree) {
        return;
    }
    // Mirrored again from the top. The old widgets may be inside the handling of their own
    // event, so they go when it is over; until then they are hidden and pass nothing on.
    for (const auto &[control, widget] : views) {
        if (widget->parentWidget() == this) {
            widget->hide();
            widget->removeEventFilter(this);
            widget->deleteLater();
        }
    }
    views.clear();
    labels.clear();
    natives.clear();
    build();
}

void TQtControlHost::Synchronise()
{
    synchronise_tree();
    resize(std::max(root.Width(), 0), std::max(root.Height(), 0));
    // Qt's X platform shows the program's name in an empty title: an empty caption is a blank.
    const std::string caption = root.Caption();
    setWindowTitle(caption.empty() ? QStringLiteral(" ") : QString::fromStdString(caption));
    setFont(ToQFont(root.Font));
    const QPalette system = palette();
    for (const auto &[control, widget] : views) {
        widget->setGeometry(control->Left(), control->Top(), std::max(control->Width(), 0),
                            std::max(control->Height(), 0));
        // A font or palette set again, even the same, goes down to every child and lays it
        // out again: only changes are set.
        const QFont font = ToQFont(control->Font);
        if (widget->font() != font) {
            widget->setFont(font);
        }
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, ToQColor(control->Color, system));
        palette.setColor(QPalette::WindowText, ToQColor(control->Font.Color, system));
        if (widget->palette() != palette) {
            widget->setPalette(palette);
        }
        widget->setVisible(control->Visible());
        if (widget->layoutDirection() != layout_direction(*control)) {
            widget->setLayoutDirection(layout_direction(*control));
        }
        // The model's order of siblings is the order they are drawn in.
        widget->raise();
        widget->update();
    }
    for (const auto &native : natives) {
        native->Synchronise(system);
    }
    for (const auto &[label, widget] : labels) {
        widget->setAutoFillBackground(!label->Transparent);
        widget->setWordWrap(label->WordWrap);
        widget->setAlignment(ReadingAlignment(*label) | Qt::AlignTop);
    }
    // The model's focused control shows the caret.
    QWidget *focused = WidgetOf(root.Form()->ActiveControl());
    if (focused != nullptr && focused != this && isVisible() && !focused->hasFocus()) {
        focused->setFocus(Qt::OtherFocusReason);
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

// A form shown in a window is a visible one: its controls can take the focus.
void TQtControlHost::showEvent(QShowEvent *event)
{
    if (!event->spontaneous() && !root.Visible()) {
        root.SetVisible(true);
    }
    QWidget::showEvent(event);
}

void TQtControlHost::hideEvent(QHideEvent *event)
{
    // A minimised window stays shown.
    if (!event->spontaneous() && root.Visible()) {
        root.SetVisible(false);
    }
    QWidget::hideEvent(event);
}

void TQtControlHost::closeEvent(QCloseEvent *event)
{
    // The close box of a modal form cancels it.
    for (const ModalWindow &modal : modal_windows()) {
        if (modal.host == this) {
            modal.form->ModalResult = mrCancel;
            modal.loop->quit();
        }
    }
    QWidget::closeEvent(event);
}

TControl *TQtControlHost::control_under(QWidget *widget, QPoint &point) const
{
    for (QWidget *w = widget; w != nullptr; w = w->parentWidget()) {
        if (w == this) {
            return &root;
        }
        for (const auto &[control, view] : views) {
            if (view == w) {
                point = widget->mapTo(w, point);
                return control;
            }
        }
        if (w->isWindow()) {
            break;
        }
    }
    return nullptr;
}

bool TQtControlHost::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        if (auto *widget = qobject_cast<QWidget *>(watched)) {
            return pass_mouse(widget, event);
        }
        return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::InputMethod:
        return pass_key(event);
    case QEvent::ContextMenu:
        // The system widgets' own editing never runs: the model's does.
        return true;
    default:
        return false;
    }
}

TQtNativeView *TQtControlHost::native_of(const TControl *control) const
{
    QWidget *widget = WidgetOf(control);
    for (const auto &native : natives) {
        if (native->Widget() == widget) {
            return native.get();
        }
    }
    return nullptr;
}

bool TQtControlHost::pass_mouse(QWidget *widget, QEvent *event)
{
    auto *mouse = static_cast<QMouseEvent *>(event);
    QPoint point = mouse->position().toPoint();
    TControl *control = control_under(widget, point);
    if (control == nullptr) {
        return true;
    }
    TQtNativeView *native = native_of(control);
    if (native != nullptr && native->OwnsInput(widget)) {
        return false;
    }
    unsigned msg = 0;
    TShiftState shift = shift_state(mouse->modifiers(), mouse->buttons());
    const bool left = mouse->button() == Qt::LeftButton, right = mouse->button() == Qt::RightButton;
    switch (event->type()) {
    case QEvent::MouseButtonDblClick: // the second press, then the double click
        shift |= ssDouble;
        [[fallthrough]];
    case QEvent::MouseButtonPress:
        msg = left ? (unsigned)WM_LBUTTONDOWN : right ? (unsigned)WM_RBUTTONDOWN : 0u;
        break;
    case QEvent::MouseButtonRelease:
        msg = left ? (unsigned)WM_LBUTTONUP : right ? (unsigned)WM_RBUTTONUP : 0u;
        break;
    default:
        msg = WM_MOUSEMOVE;
        break;
    }
    if (msg == 0) {
        return true;
    }
    catch_up_time();
    QPointer<TQtControlHost> alive(this);
    control->Perform(msg, 0, shift, point.x(), point.y());
    // The press may have closed the window or taken the control out of the tree.
    auto still_there = [&] {
        if (!alive) {
            return false;
        }
        const std::vector<Mirrored> now = walk();
        return control == &root || std::any_of(now.begin(), now.end(), [&](const Mirrored &m) {
                   return m.control == control;
               });
    };
    // Asked for again: a modal form shown meanwhile may have mirrored the tree anew.
    if (still_there() && (native = native_of(control)) != nullptr) {
        native->Mouse(msg, shift, point);
    }
    if (msg == WM_LBUTTONDOWN && (shift & ssDouble) && still_there()) {
        control->Perform(WM_LBUTTONDBLCLK, 0, shift, point.x(), point.y());
    }
    synchronise_hosts();
    WallClock::end_modal_loops();
    return true;
}

bool TQtControlHost::pass_key(QEvent *event)
{
    auto target = [this]() -> TControl * {
        TWinControl *active = root.Form()->ActiveControl();
        return active != nullptr ? static_cast<TControl *>(active) : &root;
    };
    int vk = 0;
    TShiftState shift = 0;
    QString typed;
    if (event->type() == QEvent::InputMethod) {
        // What an input method composed arrives as typed characters.
        typed = static_cast<QInputMethodEvent *>(event)->commitString();
    } else {
        auto *key = static_cast<QKeyEvent *>(event);
        // A key held down repeats its press, as the system's does; only the last release counts.
        if (event->type() == QEvent::KeyRelease && key->isAutoRepeat()) {
            return true;
        }
        vk = virtual_key(key->key());
        shift = shift_state(key->modifiers(), Qt::NoButton);
        if (event->type() == QEvent::KeyPress) {
            typed = key->text();
        }
    }
    catch_up_time();
    QPointer<TQtControlHost> alive(this);
    if (event->type() == QEvent::KeyRelease) {
        if (vk != 0) {
            target()->Perform(WM_KEYUP, vk, shift);
        }
    } else if (vk != 0 && target()->Perform(WM_KEYDOWN, vk, shift) != 0) {
        // A key the form took (Tab) types nothing.
        typed.clear();
    }
    // The characters the key types, each to the control that has the focus then.
    for (char32_t c : typed.toStdU32String()) {
        if (!alive) {
            break;
        }
        target()->Perform(WM_CHAR, (int)c, shift);
    }
    synchronise_hosts();
    WallClock::end_modal_loops();
    return true;
}

TModalResult ShowModalInWindow(TForm &form)
{
    TQtControlHost host(form);
    Qt::WindowFlags flags = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    switch (form.BorderStyle) {
    case bsNone:
        flags = Qt::Dialog | Qt::FramelessWindowHint;
        break;
    case bsSingle:
    case bsSizeable:
        flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        if (form.BorderIcons & biMinimize) {
            flags |= Qt::WindowMinimizeButtonHint;
        }
        if (form.BorderIcons & biMaximize) {
            flags |= Qt::WindowMaximizeButtonHint;
        }
        break;
    case bsToolWindow:
    case bsSizeToolWin:
        flags = Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
        break;
    default:
        break;
    }
    host.setWindowFlags(flags);
    if (form.BorderStyle != bsSizeable && form.BorderStyle != bsSizeToolWin) {
        host.setFixedSize(host.size());
    }
    host.setWindowModality(Qt::ApplicationModal);

    // Placed over the window it belongs to: its owner's, else the one in front, else the
    // screen's middle.
    QWidget *over = nullptr;
    if (form.Position == poOwnerFormCenter || form.Position == poMainFormCenter) {
        for (TComponent *o = form.Owner(); o != nullptr && over == nullptr; o = o->Owner()) {
            if (auto *c = dynamic_cast<TWinControl *>(o)) {
                for (TQtControlHost *h : ControlHosts()) {
                    if (&h->Root() == c->Form() && h != &host) {
                        over = h->window();
                    }
                }
            }
        }
        if (over == nullptr) {
            over = QApplication::activeWindow();
        }
    }
    QRect place = host.rect();
    if (form.Position == poDesigned) {
        place.moveTo(form.Left(), form.Top());
    } else if (over != nullptr) {
        place.moveCenter(over->geometry().center());
    } else if (QGuiApplication::primaryScreen() != nullptr) {
        place.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    }
    host.setGeometry(place);

    if (form.ActiveControl() == nullptr) {
        if (TWinControl *first = first_tab_stop(form)) {
            first->SetFocus();
        }
    }
    QEventLoop loop;
    modal_windows().push_back(ModalWindow{&form, &host, &loop});
    host.show();
    host.Synchronise();
    if (form.ModalResult == mrNone) {
        loop.exec(QEventLoop::DialogExec);
    }
    auto &open = modal_windows();
    open.erase(std::remove_if(open.begin(), open.end(),
                              [&](const ModalWindow &m) { return m.loop == &loop; }),
               open.end());
    host.hide();
    return form.ModalResult;
}

const std::vector<TQtControlHost *> &ControlHosts()
{
    return hosts();
}

} // namespace components
