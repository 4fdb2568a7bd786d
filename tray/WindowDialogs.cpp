#include "WindowDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QStringList>

std::unique_ptr<QMessageBox> MakeMessageBox(const std::string &text, const std::string &caption,
                                            unsigned flags)
{
    auto box = std::make_unique<QMessageBox>();
    box->setText(QString::fromStdString(text));
    box->setWindowTitle(QString::fromStdString(caption));
    switch (flags & 0xf0u) {
    case platform::MB_ICONERROR:
        box->setIcon(QMessageBox::Critical);
        break;
    case platform::MB_ICONQUESTION:
        box->setIcon(QMessageBox::Question);
        break;
    case platform::MB_ICONWARNING:
        box->setIcon(QMessageBox::Warning);
        break;
    case platform::MB_ICONINFORMATION:
        box->setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (flags & 0xfu) {
    case platform::MB_OKCANCEL:
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box->setEscapeButton(QMessageBox::Cancel);
        break;
    case platform::MB_YESNOCANCEL:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box->setEscapeButton(QMessageBox::Cancel);
        break;
    case platform::MB_YESNO:
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setEscapeButton(QMessageBox::No);
        break;
    default:
        box->setStandardButtons(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Ok);
        break;
    }
    return box;
}

int MessageBoxAnswer(const QMessageBox &box)
{
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Ok:
        return platform::IDOK;
    case QMessageBox::Yes:
        return platform::IDYES;
    case QMessageBox::No:
        return platform::IDNO;
    default:
        return box.standardButtons().testFlag(QMessageBox::Cancel) ||
                       !box.standardButtons().testFlag(QMessageBox::No)
                   ? platform::IDCANCEL
                   : platform::IDNO;
    }
}

namespace
{

// The window a box belongs to: the dialog waiting on top, else the window with the focus, else
// the program's open window. A box asked for from the tray menu finds the menu active, or no
// window at all where nothing has the focus; neither may own it.
QWidget *BoxOwner()
{
    if (QWidget *modal = QApplication::activeModalWidget()) {
        return modal;
    }
    QWidget *active = QApplication::activeWindow();
    if (active != nullptr && active->windowType() != Qt::Popup &&
        active->windowType() != Qt::ToolTip) {
        return active;
    }
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && qobject_cast<QDialog *>(window) != nullptr) {
            return window;
        }
    }
    return nullptr;
}

} // namespace

void InstallWindowDialogs()
{
    platform::SetMessageBoxHandler(
        [](const std::string &text, const std::string &caption, unsigned flags) {
            std::unique_ptr<QMessageBox> box = MakeMessageBox(text, caption, flags);
            // A box asked for by a window is modal to that window only: the tray icon's menu
            // keeps answering while it waits, as it does while the window is open.
            QWidget *owner = BoxOwner();
            if (owner != nullptr) {
                box->setParent(owner, box->windowFlags());
                box->setWindowModality(Qt::WindowModal);
            }
            QPointer<QMessageBox> alive(box.get());
            box->exec();
            if (alive == nullptr) {
                // Its window went, and took the box along.
                (void)box.release();
                return (int)platform::IDCANCEL;
            }
            return MessageBoxAnswer(*box);
        });
    platform::SetSaveDialogHandler(
        [](const platform::SaveDialogRequest &request, std::string &path) {
            QFileDialog dialog;
            dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
            dialog.setFileMode(request.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
            dialog.setDefaultSuffix(QString::fromStdString(request.defaultSuffix));
            QStringList filters;
            for (const std::string &filter : request.filters) {
                filters << QString::fromStdString(filter);
            }
            dialog.setNameFilters(filters);
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
                return false;
            }
            path = dialog.selectedFiles().constFirst().toStdString();
            return true;
        });
}
