// control_shots <folder>: shows each of the library's shot forms in a window on the offscreen
// platform (unless another is chosen) and saves what the window shows as a PNG in folder.
// control_shots --show <file>: shows the form of the shot saved as file in a window of the
// chosen platform until the window is closed, for a person or a script to use.
#include "qt_control_host.h"
#include "shot_forms.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <string>

namespace
{

void say(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

// Clicks opener, which shows a modal form, and answers the owner's window with that form's
// window drawn over it where it stands (framed, as the offscreen platform draws no frames); the
// form is then cancelled. A null picture when no modal form came up.
QImage with_modal_form(components::TQtControlHost &host, components::TControl *opener)
{
    QImage picture;
    QTimer::singleShot(200, [&] {
        auto *modal = dynamic_cast<components::TQtControlHost *>(QApplication::activeModalWidget());
        auto *form = modal != nullptr ? dynamic_cast<components::TForm *>(&modal->Root()) : nullptr;
        if (form == nullptr) {
            return;
        }
        // A name typed into the form's focused field.
        for (char c : std::string("Samples 2026")) {
            if (components::TWinControl *field = form->ActiveControl()) {
                field->Perform(components::WM_CHAR, (unsigned char)c);
            }
        }
        modal->Synchronise();
        QApplication::processEvents();
        picture = host.grab().toImage();
        QPainter painter(&picture);
        const QPoint at = modal->geometry().topLeft() - host.geometry().topLeft();
        painter.drawImage(at, modal->grab().toImage());
        painter.setPen(Qt::black);
        painter.drawRect(QRect(at, modal->size()).adjusted(-1, -1, 0, 0));
        form->ModalResult = components::mrCancel;
    });
    opener->Perform(components::WM_LBUTTONDOWN, 0, components::ssLeft, 2, 2);
    opener->Perform(components::WM_LBUTTONUP, 0, 0, 2, 2);
    return picture;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QStringLiteral("--show")) {
        for (const ControlShot &shot : ControlShots()) {
            if (QString::fromUtf8(shot.file) == arguments.at(2)) {
                std::unique_ptr<components::TForm> form = shot.build();
                components::TQtControlHost host(*form);
                host.show();
                return app.exec();
            }
        }
        say(stderr, QApplication::translate("control_shots", "No shot is saved as %1")
                        .arg(arguments.at(2)));
        return 2;
    }
    if (arguments.size() != 2) {
        say(stderr, QApplication::translate("control_shots",
                                            "Usage: control_shots <folder> | --show <file>"));
        return 2;
    }
    QDir folder(arguments.at(1));
    if (!folder.mkpath(QStringLiteral("."))) {
        say(stderr, QApplication::translate("control_shots", "Cannot create the folder %1")
                        .arg(folder.path()));
        return 1;
    }
    for (const ControlShot &shot : ControlShots()) {
        std::unique_ptr<components::TForm> form = shot.build();
        components::TQtControlHost host(*form);
        host.show();
        // The first paint lets the controls write their labels.
        QApplication::processEvents();
        const QString path = folder.filePath(QString::fromUtf8(shot.file));
        QImage picture = host.grab().toImage();
        if (shot.opens != nullptr) {
            picture = with_modal_form(host, shot.opens(*form));
        }
        if (picture.isNull() || !picture.save(path, "PNG")) {
            say(stderr, QApplication::translate("control_shots", "Cannot write %1").arg(path));
            return 1;
        }
        say(stdout, path);
    }
    return 0;
}
