// shape_viewer_shot <folder>: shows two figures in the shape viewer on the offscreen platform
// (unless another is chosen), saves what its window shows as shape_viewer.png in folder and
// closes it with its button.
#include "FormaTareSrc.h"
#include "SFigura.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace
{

void say(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

// A bodice-like piece of 60 x 80 cm, and a sleeve whose cap is marked off by two marked points,
// so that the view switches colour along it.
std::unique_ptr<SFigura> Piesa()
{
    const int puncte[][2] = {{0, 0},           {600000, 0},      {600000, 520000},
                             {520000, 600000}, {480000, 800000}, {300000, 760000},
                             {120000, 800000}, {80000, 600000},  {0, 520000}};
    return std::make_unique<SFigura>(puncte, 9);
}

std::unique_ptr<SFigura> Maneca()
{
    const int puncte[][2] = {{0, 0},           {450000, 0},      {420000, 380000}, {320000, 470000},
                             {225000, 500000}, {130000, 470000}, {30000, 380000}};
    auto f = std::make_unique<SFigura>(puncte, 7);
    f->GetPunct(2)->marcat = true;
    f->GetPunct(6)->marcat = true;
    return f;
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
        say(stderr,
            QApplication::translate("shape_viewer_shot", "Usage: shape_viewer_shot <folder>"));
        return 2;
    }
    QDir folder(arguments.at(1));
    if (!folder.mkpath(QStringLiteral("."))) {
        say(stderr, QApplication::translate("shape_viewer_shot", "Cannot create the folder %1")
                        .arg(folder.path()));
        return 1;
    }
    const QString path = folder.filePath(QStringLiteral("shape_viewer.png"));
    bool saved = false;
    // Runs once the viewer's modal loop has started, with the viewer up.
    QTimer::singleShot(0, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *viewer = qobject_cast<TFormaTare *>(widget);
            if (viewer != nullptr && viewer->isVisible()) {
                saved = viewer->grab().toImage().save(path, "PNG");
                viewer->BContinuaTare->click();
                return;
            }
        }
    });
    std::unique_ptr<SFigura> piesa = Piesa();
    std::unique_ptr<SFigura> maneca = Maneca();
    const int result = BagaTareInFormaTare(piesa.get(), maneca.get());
    if (!saved) {
        say(stderr, QApplication::translate("shape_viewer_shot", "Cannot write %1").arg(path));
        return 1;
    }
    if (result != 1) {
        say(stderr,
            QApplication::translate("shape_viewer_shot", "The viewer closed with %1").arg(result));
        return 1;
    }
    say(stdout, path);
    return 0;
}
