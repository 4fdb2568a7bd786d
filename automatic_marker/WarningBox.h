#ifndef QRV_WARNINGBOX_H
#define QRV_WARNINGBOX_H

#include <QString>

namespace QRV {

// Shows a warning box with the given title and text and a single OK button, and writes the
// text to standard error, where a headless run is read. Without a widget application, or on
// the offscreen platform where nobody can press OK, the box is not waited for.
void showWarningBox(const QString &title, const QString &text);

// The same with an information box: what the user is asked to do, not a fault.
void showInformationBox(const QString &title, const QString &text);

// Replaces what showWarningBox() does (tests record the boxes); null restores the box. Returns
// the handler that was in place.
using WarningBoxHandler = void (*)(const QString &title, const QString &text);
WarningBoxHandler setWarningBoxHandler(WarningBoxHandler handler);

} // namespace QRV

#endif
