/*
 * Both kinds of box end in one helper that writes to standard error first and then shows a dialog
 * if it can, but only warnings pass through the replaceable handler.
 */
#include "WarningBox.h"

#include <QApplication>
#include <QMessageBox>

#include <atomic>
#include <cstdio>

namespace QRV {

namespace {

void showBox(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    std::fflush(stderr);

    if (qobject_cast<QApplication *>(QCoreApplication::instance()) == nullptr)
        return;
    // Allocated on the heap because open() returns while the box is still showing; closing it
    // frees it.
    auto *box = new QMessageBox(icon, title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // Shown, but not waited for: the run must go on to its end.
        box->open();
        return;
    }
    box->exec();
}

void defaultWarningBox(const QString &title, const QString &text)
{
    showBox(QMessageBox::Warning, title, text);
}

std::atomic<WarningBoxHandler> g_handler{nullptr};

} // namespace

void showWarningBox(const QString &title, const QString &text)
{
    // Loaded once, so the null test and the call see the same handler even if another thread swaps
    // it in between.
    const WarningBoxHandler handler = g_handler.load();
    (handler != nullptr ? handler : &defaultWarningBox)(title, text);
}

void showInformationBox(const QString &title, const QString &text)
{
    showBox(QMessageBox::Information, title, text);
}

WarningBoxHandler setWarningBoxHandler(WarningBoxHandler handler)
{
    return g_handler.exchange(handler);
}

} // namespace QRV
