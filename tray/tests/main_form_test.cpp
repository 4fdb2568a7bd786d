// The hidden main form in this process: the tray menu, the main window opened from the tray,
// the close question (also during a background check) and the timer's handler. Pictures of the
// menu and of the question are saved beside the test program for a person to look at.
#include "AboutForm.h"
#include "Edition.h"
#include "MainForm.h"
#include "TesmorSettings.h"
#include "WindowDialogs.h"
#include "brand.h"
#include "message_box.h"
#include "platform_paths.h"
#include "tray_test_env.h"
#include "update_server.h"
#include "widget_app.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace
{

using tray_test::TrayEnvironment;

class MainFormTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tray_test::EnsureWidgetApplication();
        platform::SetProgramPathForTests(env.root + "program/Tesmor");
        form = std::make_unique<TMainForm>();
        ASSERT_FALSE(form->Terminating());
    }
    void TearDown() override
    {
        form.reset();
        platform::SetProgramPathForTests("");
    }
    void savePicture(const QImage &picture, const QString &name)
    {
        ASSERT_FALSE(picture.isNull());
        // Beside the test program: the program path of the form's own is the test folder's.
        const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name +
                             QStringLiteral("_brand%1.png").arg(BrandSpace());
        EXPECT_TRUE(picture.save(path));
    }

    TrayEnvironment env;
    std::unique_ptr<TMainForm> form;
};

TEST_F(MainFormTest, MenuItemsOrderAndDefault)
{
    QMenu *menu = form->Menu();
    QStringList visible;
    QAction *hidden = nullptr;
    for (QAction *action : menu->actions()) {
        if (!action->isVisible()) {
            hidden = action;
        } else {
            visible << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
    }
    EXPECT_EQ(visible, (QStringList{QStringLiteral("Show"), QStringLiteral("Send report"),
                                    QStringLiteral("-"), QStringLiteral("Exit")}));
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->text(), QStringLiteral("Show (debug)"));
    ASSERT_NE(menu->defaultAction(), nullptr);
    EXPECT_EQ(menu->defaultAction()->text(), QStringLiteral("Show"));
    EXPECT_TRUE(menu->defaultAction()->font().bold());
    EXPECT_EQ(form->Timer()->interval(), 600000);
    EXPECT_TRUE(form->Timer()->isActive());

    menu->adjustSize();
    savePicture(menu->grab().toImage(), QStringLiteral("tray_menu"));
}

// A tray click opens the window; "Show" and ticks while it is open do nothing.
TEST_F(MainFormTest, ShowOpensOneWindow)
{
    int checks = 0;
    form->Updates().SetCheck([&](bool &) {
        ++checks;
        return false;
    });
    int opened = 0;
    QTimer::singleShot(0, form.get(), [&]() {
        TAboutForm *window = form->AboutForm();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isModal());
        EXPECT_EQ(window->parentWidget(), nullptr);
        EXPECT_EQ(window->Settings(), form->Settings());
        EXPECT_TRUE(window->PageControl->isTabVisible(0));
        EXPECT_EQ(window->PageControl->tabText(0), QStringLiteral("General info"));
        form->AboutAExecute();
        form->TrayIconClick();
        form->TimerUpdatesTimer();
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            opened += qobject_cast<TAboutForm *>(widget) != nullptr && widget->isVisible();
        }
        window->reject();
    });
    form->TrayIconClick();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(form->AboutForm(), nullptr);
    EXPECT_TRUE(form->Timer()->isActive());
}

// Chooses the menu's item of that text with the mouse, as a user would from the tray.
void chooseFromMenu(QMenu *menu, const QString &text)
{
    QAction *chosen = nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == text) {
            chosen = action;
        }
    }
    ASSERT_NE(chosen, nullptr) << text.toStdString();
    menu->popup(QPoint(20, 20));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                      menu->actionGeometry(chosen).center());
}

// Runs the program's loop: false when it ended with an error or had to be ended from here,
// after a generous bound. The bound is told apart by a flag, not by the loop's code: a window's
// loop ending under it may still quit the program with 0.
bool loopEndsByItself()
{
    bool overdue = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&overdue]() {
        overdue = true;
        QCoreApplication::exit(1);
    });
    watchdog.start(20000);
    const int code = QApplication::exec();
    return code == 0 && !overdue;
}

int openWindows()
{
    int open = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        open += qobject_cast<TAboutForm *>(widget) != nullptr && widget->isVisible();
    }
    return open;
}

// The tray menu answers while the window is open: "Show" does nothing, "Send report" writes the
// report and an Exit the user refuses leaves both open.
TEST_F(MainFormTest, TrayMenuWorksWhileTheWindowIsOpen)
{
    const std::string report = env.root + "home/report.zip";
    platform::TSaveDialogRecorder dialog(report);
    platform::TMessageBoxRecorder boxes(platform::IDNO);
    bool reached = false;
    QTimer::singleShot(0, form.get(), [&]() {
        TAboutForm *window = form->AboutForm();
        ASSERT_NE(window, nullptr);
        // Nothing modal: on a real tray, the icon's own window takes the click that opens the
        // menu.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        chooseFromMenu(form->Menu(), QStringLiteral("Show"));
        EXPECT_EQ(form->AboutForm(), window);
        EXPECT_EQ(openWindows(), 1);
        chooseFromMenu(form->Menu(), QStringLiteral("Send report"));
        EXPECT_EQ(dialog.requests.size(), 1u);
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(report)));
        chooseFromMenu(form->Menu(), QStringLiteral("Exit"));
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[0].text, "Report file generated : '" + report + "'.");
        EXPECT_EQ(boxes.boxes[1].text, "Are you sure you want to close the aplication?");
        EXPECT_FALSE(form->Ending());
        EXPECT_TRUE(window->isVisible());
        reached = true;
        window->OkBtn->click();
    });
    form->TrayIconClick();
    EXPECT_TRUE(reached);
    EXPECT_EQ(form->AboutForm(), nullptr);
    EXPECT_FALSE(form->Ending());
}

// Exit agreed to while the window is open closes the window as its Close button would (the
// page's change reaches the settings file) and ends the program's loop; also while the window
// waits on an update server that never answers.
TEST_F(MainFormTest, ExitWithTheWindowOpenSavesItAndEnds)
{
    const bool writes = SettingsEnabledFor((int)BrandSpace());
    const tray_test::SilentServer silent;
    ASSERT_GT(silent.port, 0);
    for (const bool checking : {false, true}) {
        SCOPED_TRACE(checking ? "during a check" : "idle");
        form.reset();
        form = std::make_unique<TMainForm>();
        form->Settings()->notify_updates = true;
        form->Settings()->host = silent.host();
        form->Settings()->Save();
        platform::TMessageBoxRecorder boxes(platform::IDYES);
        bool closedBeforeTheEnd = false;
        QTimer::singleShot(0, form.get(), [&]() {
            QTimer::singleShot(0, form.get(), [&]() {
                TAboutForm *window = form->AboutForm();
                ASSERT_NE(window, nullptr);
                window->UpdateNotify->click();
                if (!checking) {
                    chooseFromMenu(form->Menu(), QStringLiteral("Exit"));
                    return;
                }
                QTimer::singleShot(300, form.get(), [&]() {
                    chooseFromMenu(form->Menu(), QStringLiteral("Exit"));
                });
                window->Updater->FTP->ConnectTimeout = 10;
                window->CheckUpdatesClick();
            });
            form->TrayIconClick();
            closedBeforeTheEnd = form->AboutForm() == nullptr && openWindows() == 0;
        });
        EXPECT_TRUE(loopEndsByItself());
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_TRUE(form->Ending());
        EXPECT_TRUE(closedBeforeTheEnd);
        EXPECT_FALSE(form->Settings()->notify_updates);
        TTesmorSettings stored;
        stored.Load();
        EXPECT_EQ(stored.notify_updates, !writes);
    }
}

// Log-off while a dialog of the window waits for the user: the window closes as its Close button
// would, the dialog goes and the program ends. The dialog is the backup's file dialog, or the
// box of a check that could not connect (its close waits for the check); the window may also
// have been opened during a background check (the program ends once the check is over).
TEST_F(MainFormTest, SessionEndWithADialogOfTheWindowOpenEnds)
{
    const bool writes = SettingsEnabledFor((int)BrandSpace());
    enum Way { Backup, CheckBox, BackupDuringBackgroundCheck };
    for (const Way way : {Backup, CheckBox, BackupDuringBackgroundCheck}) {
        if (way == CheckBox && !UpdatesEnabledFor((int)BrandSpace())) {
            continue;
        }
        SCOPED_TRACE(way == Backup     ? "the backup's dialog"
                     : way == CheckBox ? "the check's box"
                                       : "the backup's dialog during a background check");
        form.reset();
        form = std::make_unique<TMainForm>();
        form->Settings()->notify_updates = true;
        // A port nobody listens on.
        form->Settings()->host = QStringLiteral("127.0.0.1:1");
        form->Settings()->Save();
        int asked = 0;
        bool answered = false;
        // The dialog as the program shows it, until the session ends under it.
        const auto waitForTheUser = [&]() {
            ++asked;
            QDialog dialog;
            QTimer::singleShot(0, form.get(), [&]() { form->EndSession(); });
            const bool accepted = dialog.exec() == QDialog::Accepted;
            answered = true;
            return accepted;
        };
        const platform::SaveDialogHandler saveBefore = platform::SetSaveDialogHandler(
            [&](const platform::SaveDialogRequest &, std::string &) { return waitForTheUser(); });
        const platform::MessageBoxHandler boxBefore = platform::SetMessageBoxHandler(
            [&](const std::string &, const std::string &, unsigned) {
                waitForTheUser();
                return platform::IDOK;
            });
        form->Updates().SetCheck([&](bool &) {
            form->TrayIconClick();
            return false;
        });
        QTimer::singleShot(0, form.get(), [&]() {
            QTimer::singleShot(0, form.get(), [&]() {
                TAboutForm *window = form->AboutForm();
                ASSERT_NE(window, nullptr);
                window->UpdateNotify->click();
                if (way == CheckBox) {
                    window->CheckUpdatesClick();
                } else {
                    window->BBackupClick();
                }
            });
            if (way == BackupDuringBackgroundCheck) {
                form->TimerUpdatesTimer();
            } else {
                form->TrayIconClick();
            }
        });
        EXPECT_TRUE(loopEndsByItself());
        platform::SetSaveDialogHandler(saveBefore);
        platform::SetMessageBoxHandler(boxBefore);
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(answered);
        EXPECT_TRUE(form->Ending());
        EXPECT_EQ(form->AboutForm(), nullptr);
        EXPECT_EQ(openWindows(), 0);
        TTesmorSettings stored;
        stored.Load();
        EXPECT_EQ(stored.notify_updates, !writes);
    }
}

// A newer copy arrives while the window's own check is under way (the window's close waits for
// the check): the settings file the newcomer finds holds the window's change, and this copy
// writes it no more, so the newcomer's own write stays.
TEST_F(MainFormTest, HandOffDuringTheWindowsCheckKeepsItsChangeAndWritesNoMore)
{
    if (!UpdatesEnabledFor((int)BrandSpace()) || !SettingsEnabledFor((int)BrandSpace())) {
        GTEST_SKIP() << "no window check or no settings file in this edition";
    }
    form->Settings()->notify_updates = true;
    // A port nobody listens on: the check's box waits for the user inside the check.
    form->Settings()->host = QStringLiteral("127.0.0.1:1");
    form->Settings()->Save();
    const QString newcomers = QStringLiteral("newcomer's");
    int asked = 0;
    int answer = -1;
    bool changeHandedOver = false;
    const platform::MessageBoxHandler boxBefore = platform::SetMessageBoxHandler(
        [&](const std::string &, const std::string &, unsigned) {
            if (++asked > 1) {
                return platform::IDOK;
            }
            // The newcomer asks while the box is up; the hand-off ends this loop.
            QEventLoop loop;
            QTimer::singleShot(20000, &loop, [&loop]() { loop.exit(1); });
            // From another thread, as another process would ask.
            std::thread newcomer([&answer]() {
                answer = tray_test::AskRunningCopy(TMainForm::ChannelPath(), 23, 30);
            });
            loop.exec();
            newcomer.join();
            // The lock is free now: what the newcomer reads, then its own write.
            TTesmorSettings found;
            found.Load();
            changeHandedOver = !found.notify_updates;
            found.last_lang = newcomers;
            found.Save();
            return platform::IDOK;
        });
    QTimer::singleShot(0, form.get(), [&]() {
        QTimer::singleShot(0, form.get(), [&]() {
            TAboutForm *window = form->AboutForm();
            ASSERT_NE(window, nullptr);
            window->UpdateNotify->click();
            window->CheckUpdatesClick();
        });
        form->TrayIconClick();
    });
    EXPECT_TRUE(loopEndsByItself());
    platform::SetMessageBoxHandler(boxBefore);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(answer, 0);
    EXPECT_TRUE(changeHandedOver);
    EXPECT_EQ(form->AboutForm(), nullptr);
    form.reset();
    TTesmorSettings stored;
    stored.Load();
    EXPECT_EQ(stored.last_lang, newcomers);
    EXPECT_FALSE(stored.notify_updates);
}

TEST_F(MainFormTest, ExitAsksOnceUnlessTheSessionEnds)
{
    {
        platform::TMessageBoxRecorder boxes(platform::IDNO);
        form->ExitAExecute();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Are you sure you want to close the aplication?");
        EXPECT_EQ(boxes.boxes[0].caption, "Warning");
        EXPECT_EQ(boxes.boxes[0].flags, platform::MB_YESNO | platform::MB_ICONWARNING);
        EXPECT_FALSE(form->Ending());
    }
    {
        platform::TMessageBoxRecorder boxes(platform::IDYES);
        form->ExitAExecute();
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_TRUE(form->Ending());
    }
    form.reset();
    form = std::make_unique<TMainForm>();
    platform::TMessageBoxRecorder boxes(platform::IDNO);
    form->EndSession();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(form->Ending());
}

// A tray click once the program is ending opens no window: one opened would be closed here at
// once, and counted.
int windowsOpenedByAClick(TMainForm &form)
{
    int opened = 0;
    QTimer::singleShot(0, &form, [&]() {
        if (TAboutForm *window = form.AboutForm()) {
            ++opened;
            window->reject();
        }
    });
    form.TrayIconClick();
    return opened;
}

// Exit agreed to during a background check ends the program when the check returns; a tray
// click meanwhile, or after, opens no window (one opened inside the check would hold the end
// until the user closed it).
TEST_F(MainFormTest, ExitDuringACheckEndsAfterIt)
{
    platform::TMessageBoxRecorder boxes(platform::IDYES);
    bool endedInside = true;
    int openedInside = -1;
    form->Updates().SetCheck([&](bool &documents) {
        form->ExitAExecute();
        form->ExitAExecute();
        endedInside = form->Ending();
        openedInside = windowsOpenedByAClick(*form);
        documents = true;
        return true;
    });
    form->Settings()->notify_updates = true;
    form->TimerUpdatesTimer();
    EXPECT_FALSE(endedInside);
    EXPECT_EQ(openedInside, 0);
    EXPECT_TRUE(form->Ending());
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_FALSE(form->Timer()->isActive());
    EXPECT_EQ(windowsOpenedByAClick(*form), 0);
}

// The window's connection-error box, as the program shows it, waits for the user modal to the
// window only, so the tray menu answers; Exit agreed to there (a second Exit while the question
// waits asks nothing) ends the program with the box gone, the window closed as its Close button
// would and the settings saved.
TEST_F(MainFormTest, ExitFromTheMenuWhileTheWindowsBoxWaits)
{
    if (!UpdatesEnabledFor((int)BrandSpace())) {
        GTEST_SKIP() << "no window check in this edition";
    }
    const bool writes = SettingsEnabledFor((int)BrandSpace());
    form->Settings()->notify_updates = true;
    // A port nobody listens on.
    form->Settings()->host = QStringLiteral("127.0.0.1:1");
    form->Settings()->Save();
    const platform::MessageBoxHandler before = platform::SetMessageBoxHandler(nullptr);
    const platform::SaveDialogHandler saveBefore = platform::SetSaveDialogHandler(nullptr);
    InstallWindowDialogs();
    // The visible box of that text, or null.
    const auto boxOf = [](const QString &text) -> QMessageBox * {
        for (QWidget *widget : QApplication::allWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (box != nullptr && box->isVisible() && box->text() == text) {
                return box;
            }
        }
        return nullptr;
    };
    const QString error = QStringLiteral("Error conecting to update server, please try again later.");
    const QString question = QStringLiteral("Are you sure you want to close the aplication?");
    bool errorShown = false, modalToTheWindow = false, asked = false;
    int questions = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, form.get(), [&]() {
        if (QMessageBox *box = boxOf(question)) {
            // Exit again while the question waits asks nothing more.
            asked = true;
            chooseFromMenu(form->Menu(), QStringLiteral("Exit"));
            questions += boxOf(question) == box;
            box->button(QMessageBox::Yes)->click();
            return;
        }
        QMessageBox *box = boxOf(error);
        if (box == nullptr || errorShown) {
            return;
        }
        errorShown = true;
        TAboutForm *window = form->AboutForm();
        modalToTheWindow = window != nullptr && box->windowModality() == Qt::WindowModal &&
                           box->parentWidget() == window;
        QTimer::singleShot(0, form.get(),
                           [&]() { chooseFromMenu(form->Menu(), QStringLiteral("Exit")); });
    });
    poll.start(20);
    QTimer::singleShot(0, form.get(), [&]() {
        QTimer::singleShot(0, form.get(), [&]() {
            TAboutForm *window = form->AboutForm();
            ASSERT_NE(window, nullptr);
            window->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
            window->UpdateNotify->click();
            window->CheckUpdatesClick();
        });
        form->TrayIconClick();
    });
    EXPECT_TRUE(loopEndsByItself());
    poll.stop();
    platform::SetMessageBoxHandler(before);
    platform::SetSaveDialogHandler(saveBefore);
    EXPECT_TRUE(errorShown);
    EXPECT_TRUE(modalToTheWindow);
    EXPECT_TRUE(asked);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(boxOf(error), nullptr);
    EXPECT_TRUE(form->Ending());
    EXPECT_EQ(form->AboutForm(), nullptr);
    EXPECT_EQ(openWindows(), 0);
    TTesmorSettings stored;
    stored.Load();
    EXPECT_EQ(stored.notify_updates, !writes);
}

TEST(WindowDialogs, CloseQuestionBox)
{
    tray_test::EnsureWidgetApplication();
    std::unique_ptr<QMessageBox> box =
        MakeMessageBox("Are you sure you want to close the aplication?", "Warning",
                       platform::MB_YESNO | platform::MB_ICONWARNING);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Warning"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(MessageBoxAnswer(*box), platform::IDNO);
    box->adjustSize();
    const QImage picture = box->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(QCoreApplication::applicationDirPath() +
                             QStringLiteral("/close_question_brand%1.png").arg(BrandSpace())));
}

} // namespace
