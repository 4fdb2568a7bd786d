// The entry of Tesmor: a hidden main form in the notification area, one copy per user.
#include "MainForm.h"
#include "WindowDialogs.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    try {
        QApplication application(argc, argv);
        // The main form is never shown; closing windows must not end the program.
        QApplication::setQuitOnLastWindowClosed(false);
        InstallWindowDialogs();
        TMainForm form;
        if (form.Terminating()) {
            return form.ExitCode();
        }
        return QApplication::exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "Tesmor: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "Tesmor: unexpected error\n");
    }
    return 1;
}
