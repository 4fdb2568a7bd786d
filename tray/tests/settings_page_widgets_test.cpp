// The Settings page's widgets: their signals reach the page's handlers for the user's changes
// only.
#include "AboutForm.h"
#include "RegistrySettings.h"
#include "TesmorSettings.h"
#include "message_box.h"
#include "registry.h"
#include "tray_test_env.h"
#include "widget_app.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

class SettingsPageWidgets : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tray_test::EnsureWidgetApplication();
        TSettingsPage::ResetRememberedSelections();
    }
    void TearDown() override
    {
        TSettingsPage::ResetRememberedSelections();
    }
    QByteArray storeFile() const
    {
        return env.read(platform::RegistryStoreFile(platform::HKEY_CURRENT_USER));
    }

    tray_test::TrayEnvironment env;
    platform::TMessageBoxRecorder boxes;
    TTesmorSettings settings;
};

TEST_F(SettingsPageWidgets, LoadingShowsTheStoreAndWritesNothing)
{
    SetPieceDimensionMeasureUnit(12);
    SetPrecision(15, "G");
    const QByteArray before = storeFile();
    TAboutForm form;
    form.AttachSettings(&settings);
    EXPECT_EQ(before, storeFile());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(QStringLiteral("inch n/4"), form.UnitBoxes[ubPieceDimension]->currentText());
    EXPECT_EQ(QStringLiteral("15"), form.PrecisionBoxes[6]->currentText());
    EXPECT_EQ(QStringLiteral("CB_PrecisionG"), form.PrecisionBoxes[6]->objectName());
    EXPECT_FALSE(form.CBReleasePack->isHidden());
    EXPECT_EQ(QStringLiteral("Apparel pack"), form.CBReleasePack->currentText());
    EXPECT_TRUE(form.BRestore->isHidden());
}

TEST_F(SettingsPageWidgets, TypingWritesEveryKeystroke)
{
    SetPrecision(2, "MM");
    TAboutForm form;
    form.AttachSettings(&settings);
    QLineEdit *edit = form.PrecisionBoxes[0]->lineEdit();
    ASSERT_NE(nullptr, edit);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace); // an empty text is no number: nothing written
    EXPECT_EQ(2, GetPrecision("MM"));
    QTest::keyClick(edit, Qt::Key_1);
    EXPECT_EQ(1, GetPrecision("MM"));
    QTest::keyClick(edit, Qt::Key_0);
    EXPECT_EQ(10, GetPrecision("MM"));
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Info", boxes.boxes[0].caption);
}

TEST_F(SettingsPageWidgets, MouseChoiceAfterDropDownWritesOnce)
{
    TAboutForm form;
    form.AttachSettings(&settings);
    form.PageControl->setCurrentWidget(form.SettingsTS);
    form.show();
    TDropDownComboBox *box = form.UnitBoxes[ubMarkerLength];
    box->showPopup();
    QAbstractItemView *view = box->view();
    const QRect item = view->visualRect(view->model()->index(3, 0));
    ASSERT_TRUE(item.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(QStringLiteral("FEET"), box->currentText());
    EXPECT_EQ(9, GetMarkerLengthMeasureUnit());
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Info", boxes.boxes[0].caption);
    EXPECT_EQ("Other applications must be restarted for the new settings to take effect.",
              boxes.boxes[0].text);
    form.hide();
}

TEST_F(SettingsPageWidgets, BackupButtonUsesTheSaveDialog)
{
    TAboutForm form;
    platform::TSaveDialogRecorder dialogs; // a cancel
    bool enabledWhileAsked = true;
    // The recorder answers; the handler in front of it sees the buttons while the dialog is open.
    const platform::SaveDialogHandler recorder = platform::SetSaveDialogHandler(nullptr);
    platform::SetSaveDialogHandler(
        [&](const platform::SaveDialogRequest &request, std::string &path) {
            enabledWhileAsked = form.BBackup->isEnabled();
            return recorder(request, path);
        });
    form.BBackup->click();
    platform::SetSaveDialogHandler(recorder);
    ASSERT_EQ(1u, dialogs.requests.size());
    EXPECT_EQ(std::vector<std::string>{"zip (*.zip)"}, dialogs.requests[0].filters);
    EXPECT_FALSE(enabledWhileAsked);
    EXPECT_TRUE(form.BBackup->isEnabled());
}

} // namespace
