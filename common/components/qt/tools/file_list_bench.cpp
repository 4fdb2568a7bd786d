// Processor time of one key in a file list of a large folder, shown in a window (Qt's offscreen
// platform unless QT_QPA_PLATFORM says otherwise): file_list_bench [entries] [keys]. Each key
// moves the selection one row down, as the user walking the list does.
#include "folder_controls.h"
#include "qt_control_host.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

namespace
{

double processor_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int entries = argc > 1 ? std::atoi(argv[1]) : 2500;
    const int keys = argc > 2 ? std::atoi(argv[2]) : 20;
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    for (int i = 0; i < entries; ++i) {
        std::ofstream(folder + "/file" + std::to_string(100000 + i) + ".txt") << "x\n";
    }
    components::TForm form(nullptr);
    form.SetBounds(0, 0, 500, 400);
    auto *list = new components::TMFileExplorer(&form);
    list->SetParent(&form);
    list->SetBounds(0, 0, 480, 380);
    list->ViewStyle = components::vsReport;
    list->SetDirectory(folder);
    list->SelectItem(list->Item(0), false);
    components::TQtControlHost host(form);
    host.show();
    list->SetFocus();
    QApplication::processEvents();
    const double start = processor_seconds();
    for (int k = 0; k < keys; ++k) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(&host, &press);
        QApplication::sendEvent(&host, &release);
        QApplication::processEvents();
    }
    const double per_key = (processor_seconds() - start) / keys;
    std::printf("%d entries, %d keys: %.1f ms of processor time per key\n", list->Count(), keys,
                per_key * 1000.0);
    return 0;
}
