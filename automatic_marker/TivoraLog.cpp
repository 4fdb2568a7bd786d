#include "TivoraLog.h"

#include <QByteArray>

namespace QRV {

Q_LOGGING_CATEGORY(lcTivora, "lumtivora", QtInfoMsg)

namespace {

QtMessageHandler g_next = nullptr;

void filterPlatformNotes(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The platform's default window answers what it cannot do with this one sentence.
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support ")))
        return;
    if (g_next != nullptr)
        g_next(type, context, text);
}

} // namespace

void installUserMessageFilter()
{
    if (g_next == nullptr)
        g_next = qInstallMessageHandler(filterPlatformNotes);
}

} // namespace QRV
