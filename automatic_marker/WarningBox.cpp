#include "WarningBox.h"

#include <QApplication>
#include <QMessageBox>

#include <atomic>
#include <cstdio>

namespace QRV {

namespace {

void defaultWarningBox(const QString &title, const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    std::fflush(stderr);

    if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr)
        return;
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // Shown, but not waited for: the run must go on to its end.
        auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
}

std::atomic<WarningBoxHandler> g_handler{nullptr};

} // namespace

void showWarningBox(const QString &title, const QString &text)
{
    const WarningBoxHandler handler = g_handler.load();
    (handler != nullptr ? handler : &defaultWarningBox)(title, text);
}

WarningBoxHandler setWarningBoxHandler(WarningBoxHandler handler)
{
    return g_handler.exchange(handler);
}

} // namespace QRV
