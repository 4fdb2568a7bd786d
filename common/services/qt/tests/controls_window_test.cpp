// The library's controls in a real window: Qt's mouse and key events on the host's widgets, the
// program's event loop, the wall clock.
#include "folder_name_dialog.h"
#include "numeric_edit.h"
#include "open_save_panel.h"
#include "platform_paths.h"
#include "popupmesaj.h"
#include "qt_control_host.h"
#include "setari_generale.h"
#include "spinex.h"
#include "sysutils.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

#include "event_loop_steps.h"
#include "widget_application.h"

using namespace components;

namespace
{

const ::testing::Environment *const widget_application =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication("common_services_window_tests"));

class ControlsWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved = platform::FormatSettings();
        platform::FormatSettings().DecimalSeparator = '.';
        DeleteSetariVarnel();
        form.SetBounds(0, 0, 400, 300);
        other = new TEdit(&form);
        other->SetParent(&form);
        other->SetBounds(200, 10, 100, 21);
    }
    void TearDown() override
    {
        DeleteSetariVarnel();
        platform::FormatSettings() = saved;
    }
    // A click at (5, 5) of control's widget, counted by its OnClick.
    void click(TQtControlHost &host, TControl *control)
    {
        QTest::mouseClick(host.WidgetOf(control), Qt::LeftButton, {}, QPoint(5, 5));
    }

    platform::TFormatSettings saved;
    TForm form{nullptr};
    TEdit *other = nullptr;
};

// A click focuses the field, selects its whole text, also after the caret moved, and raises
// OnClick; a bad value's popup shows under the field and hides by itself about 3 s later.
TEST_F(ControlsWindow, NumericEditClickAndPopup)
{
    auto *edit = new TEditNumericT(&form);
    edit->SetParent(&form);
    edit->SetBounds(10, 20, 80, 21);
    edit->SetValoare(12.5);
    int clicks = 0;
    edit->OnClick = [&](TComponent *) { ++clicks; };
    TQtControlHost host(form);
    host.show();

    QElapsedTimer wall;
    qint64 entered = -1, hidden = -1;
    QWidget *popup = nullptr;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (popup == nullptr && entered >= 0) {
            popup = host.WidgetOf(edit->Popup());
        }
        if (popup != nullptr && hidden < 0 && !popup->isVisible()) {
            hidden = wall.elapsed() - entered;
        }
    });
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             click(host, edit);
             EXPECT_TRUE(edit->Focused());
             EXPECT_EQ(edit->SelText(), "12.5");
             QTest::keyClick(&host, Qt::Key_End);
             EXPECT_EQ(edit->SelLength(), 0);
             click(host, edit);
             EXPECT_EQ(edit->SelText(), "12.5");
             EXPECT_EQ(clicks, 2);
             QTest::keyClicks(&host, QStringLiteral("2a"));
             wall.start();
             entered = 0;
             QTest::keyClick(&host, Qt::Key_Return);
             // Shown in the window, under the field, in front of it.
             QWidget *shown = host.WidgetOf(edit->Popup());
             ASSERT_NE(shown, nullptr);
             EXPECT_TRUE(shown->isVisible());
             EXPECT_EQ(shown->geometry().topLeft(), QPoint(15, 36));
             auto *label = qobject_cast<QLabel *>(host.WidgetOf(edit->Popup()->Label()));
             ASSERT_NE(label, nullptr);
             EXPECT_EQ(label->text(), QStringLiteral("Invalid Input"));
             EXPECT_EQ(edit->Text(), "12.5");
             watch.start(10);
         }},
        {2900,
         [&] {
             // Waits for it, for longer than any machine needs.
             while (hidden < 0 && wall.elapsed() < 15000) {
                 QTest::qWait(10);
             }
         }},
    }));
    watch.stop();
    // Never before its 3 s of wall time, and about then.
    EXPECT_GE(hidden, 2990);
    EXPECT_LE(hidden, 6000);
    EXPECT_FALSE(edit->Popup()->Visible());
}

// A button held down steps after 400 ms and then every 100 ms until it is released; a click in
// the field raises OnClick.
TEST_F(ControlsWindow, SpinEditRepeatsWhileHeld)
{
    auto *spin = new TSpinEx(&form);
    spin->SetParent(&form);
    spin->SetBounds(10, 20, 100, 24);
    int clicks = 0;
    spin->OnClick = [&](TComponent *) { ++clicks; };
    TQtControlHost host(form);
    host.show();
    QWidget *up = host.WidgetOf(spin->Button()->UpButton());
    ASSERT_NE(up, nullptr);
    QElapsedTimer wall;
    qint64 held = 0;
    double at_release = 0;
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             click(host, spin);
             EXPECT_TRUE(spin->Focused());
             EXPECT_EQ(clicks, 1);
             wall.start();
             QTest::mousePress(up, Qt::LeftButton, {}, QPoint(3, 3));
         }},
        {1000,
         [&] {
             // Held for at least a second, however late this step came.
             while (wall.elapsed() < 1000) {
                 QTest::qWait(5);
             }
             QTest::mouseRelease(up, Qt::LeftButton, {}, QPoint(3, 3));
             held = wall.elapsed();
             at_release = spin->Value();
         }},
        {1500, [] {}},
    }));
    // Steps at 400, 500, ... 1000 ms of holding and one for the click of the release: 8, less
    // one for a machine 100 ms slow to pass the press on.
    EXPECT_GE(at_release, 7);
    EXPECT_LE(at_release, (double)(held - 400) / 100 + 2);
    EXPECT_EQ(spin->Value(), at_release);
    EXPECT_EQ(clicks, 1);
}

// The new-folder button opens the dialog modally over the panel; the typed name and Enter make
// the folder, which the list then shows.
TEST_F(ControlsWindow, NewFolderDialogMakesTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString() + "/";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "Translations")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SUITE_TRANSLATIONS_DIR "TextComponents.db"),
                            QString::fromStdString(root + "Translations/TextComponents.db")));
    platform::SetProgramPathForTests(root + "Tesmor");
    const std::string files = root + "files";
    std::filesystem::create_directories(files + "/alpha");

    auto *panel = new TOpenSavePanel(&form);
    panel->SetParent(&form);
    panel->SetAlign(alClient);
    panel->SetDirectorCurent(files);
    TQtControlHost host(form);
    host.show();
    TQtControlHost *dialog = nullptr;
    ASSERT_TRUE(RunSteps({
        {0, [&] { click(host, panel->ButonDirectorNou()); }},
        {100,
         [&] {
             dialog = dynamic_cast<TQtControlHost *>(QApplication::activeModalWidget());
             ASSERT_NE(dialog, nullptr);
             auto *frm = dynamic_cast<TInputNumeDirectorFrm *>(&dialog->Root());
             ASSERT_NE(frm, nullptr);
             EXPECT_TRUE(dialog->isVisible());
             EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
             EXPECT_EQ(dialog->size(), QSize(239, 95));
             QTest::keyClicks(dialog, QStringLiteral(" Nou "));
             EXPECT_EQ(frm->ENumeDirector->Text(), " Nou ");
             QTest::keyClick(dialog, Qt::Key_Return);
         }},
    }));
    platform::SetProgramPathForTests("");
    EXPECT_NE(dialog, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(files + "/Nou"));
    EXPECT_NE(panel->Lista()->Find("Nou"), nullptr);
}

} // namespace
