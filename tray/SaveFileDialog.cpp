/*
 * Passes a file name request to the installed function or, when none is installed, to Qt's save
 * dialog with the filter converted.
 */
#include "SaveFileDialog.h"

#include <QFileDialog>
#include <QStringList>

namespace
{

TSaveFileDialog installed;

} // namespace

QString QtFileFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList pairs;
    // An unpaired last part is dropped: "zip|*.zip|all" gives only "zip (*.zip)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        pairs << parts[i] + QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
    }
    return pairs.join(QStringLiteral(";;"));
}

QString AskSaveFileName(QWidget *owner, const QString &filter)
{
    if (installed) {
        return installed(owner, filter);
    }
    return QFileDialog::getSaveFileName(owner, QString(), QString(), QtFileFilter(filter));
}

TSaveFileDialog SetSaveFileDialog(TSaveFileDialog dialog)
{
    // Copied before the move below overwrites it.
    TSaveFileDialog before = installed;
    installed = std::move(dialog);
    return before;
}
