// The save dialog the tray's pages ask for a file name: a seam, so that tests answer in place of
// a person. Filters come in the class library's form, "name|pattern" pairs joined by '|'.
#ifndef TRAY_SAVEFILEDIALOG_H
#define TRAY_SAVEFILEDIALOG_H

#include <QString>

#include <functional>

class QWidget;

// The chosen file, or "" when the user cancels.
using TSaveFileDialog = std::function<QString(QWidget *owner, const QString &filter)>;

QString AskSaveFileName(QWidget *owner, const QString &filter);
// Installs dialog (an empty one restores the real dialog) and returns the one it replaces.
TSaveFileDialog SetSaveFileDialog(TSaveFileDialog dialog);
// "zip|*.zip|all files|*.*" as Qt writes it: "zip (*.zip);;all files (*.*)".
QString QtFileFilter(const QString &filter);

#endif
