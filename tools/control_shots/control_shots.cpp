// control_shots <folder>: shows each of the library's shot forms in a window on the offscreen
// platform (unless another is chosen) and saves what the window shows as a PNG in folder.
#include "qt_control_host.h"
#include "shot_forms.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>

#include <cstdio>

namespace
{

void say(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        say(stderr, QApplication::translate("control_shots", "Usage: control_shots <folder>"));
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
        if (!host.grab().toImage().save(path, "PNG")) {
            say(stderr, QApplication::translate("control_shots", "Cannot write %1").arg(path));
            return 1;
        }
        say(stdout, path);
    }
    return 0;
}
