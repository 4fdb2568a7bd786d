// The Settings page's widgets: their signals reach the page's handlers for the user's changes
// only.
#include "AboutForm.h"
#include "RegistrySettings.h"
#include "TesmorSettings.h"
#include "Updater.h"
#include "brand.h"
#include "message_box.h"
#include "registry.h"
#include "zip_archive.h"
#include "tray_test_env.h"
#include "widget_app.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// Builds the whole form on the test store. A test stores its starting values first and then calls
// AttachSettings, because that call is what fills the widgets.
class SettingsPageWidgets : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Qt needs an application object before the first widget is constructed.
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
    // Collects the message boxes, so a test can count the notices and read their texts.
    platform::TMessageBoxRecorder boxes;
    TTesmorSettings settings;
};

TEST_F(SettingsPageWidgets, LoadingShowsTheStoreAndWritesNothing)
{
    SetPieceDimensionMeasureUnit(12);
    SetPrecision(15, "G");
    // Taken before the form exists, so the comparison covers its construction as well as the
    // loading. Filling a combo box from code can emit the same signals as a user's choice, and a
    // handler reached that way would write to the store.
    const QByteArray before = storeFile();
    TAboutForm form;
    form.AttachSettings(&settings);
    EXPECT_EQ(before, storeFile());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(QStringLiteral("inch n/4"), form.UnitBoxes[ubPieceDimension]->currentText());
    // Precision box 6 is the one for "G"; its object name is checked below so that a changed order
    // is noticed.
    EXPECT_EQ(QStringLiteral("15"), form.PrecisionBoxes[6]->currentText());
    EXPECT_EQ(QStringLiteral("CB_PrecisionG"), form.PrecisionBoxes[6]->objectName());
    EXPECT_FALSE(form.CBReleasePack->isHidden());
    // Nothing was stored for the release pack, so it reads as its default 1, which is shown as
    // this item.
    EXPECT_EQ(QStringLiteral("Apparel pack"), form.CBReleasePack->currentText());
    EXPECT_TRUE(form.BRestore->isHidden());
}

TEST_F(SettingsPageWidgets, TypingWritesEveryKeystroke)
{
    SetPrecision(2, "MM");
    TAboutForm form;
    form.AttachSettings(&settings);
    // A combo box has a line edit only while it is editable; otherwise this is null, hence the
    // ASSERT before its use.
    QLineEdit *edit = form.PrecisionBoxes[0]->lineEdit();
    ASSERT_NE(nullptr, edit);
    // With everything selected, one Backspace empties the text whatever its length.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace); // an empty text is no number: nothing written
    EXPECT_EQ(2, GetPrecision("MM"));
    // Each key is stored on its own: "1" gives 1, and the "0" typed after it makes "10" and gives
    // 10.
    QTest::keyClick(edit, Qt::Key_1);
    EXPECT_EQ(1, GetPrecision("MM"));
    QTest::keyClick(edit, Qt::Key_0);
    EXPECT_EQ(10, GetPrecision("MM"));
    // Two numbers were written, but the window shows its restart notice once.
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Info", boxes.boxes[0].caption);
}

TEST_F(SettingsPageWidgets, MouseChoiceAfterDropDownWritesOnce)
{
    TAboutForm form;
    form.AttachSettings(&settings);
    // The list can only be opened and clicked on a visible box, so its tab is brought to the front
    // and the form is shown first.
    form.PageControl->setCurrentWidget(form.SettingsTS);
    form.show();
    TDropDownComboBox *box = form.UnitBoxes[ubMarkerLength];
    box->showPopup();
    QAbstractItemView *view = box->view();
    // Row 3 is "FEET", stored as 9. The rectangle is invalid if the view has not laid the row out,
    // and a click at its centre would then mean nothing.
    const QRect item = view->visualRect(view->model()->index(3, 0));
    ASSERT_TRUE(item.isValid());
    // The rectangle is in the viewport's coordinates, so the click goes to the viewport and not to
    // the view.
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
    // Starts as the opposite of the expected value, so the check also fails if the handler never
    // runs.
    bool enabledWhileAsked = true;
    // The recorder answers; the handler in front of it sees the buttons while the dialog is open.
    const platform::SaveDialogHandler recorder = platform::SetSaveDialogHandler(nullptr);
    platform::SetSaveDialogHandler(
        [&](const platform::SaveDialogRequest &request, std::string &path) {
            enabledWhileAsked = form.BBackup->isEnabled();
            return recorder(request, path);
        });
    form.BBackup->click();
    // Takes the lambda out before the locals it refers to go out of scope.
    platform::SetSaveDialogHandler(recorder);
    ASSERT_EQ(1u, dialogs.requests.size());
    EXPECT_EQ(std::vector<std::string>{"zip (*.zip)"}, dialogs.requests[0].filters);
    EXPECT_FALSE(enabledWhileAsked);
    EXPECT_TRUE(form.BBackup->isEnabled());
}

// Every way out of the window writes the page: the notification switch reaches the settings
// file, the stored units are written back in the page's mapping (PieceArea 3 is no area item and
// goes back as 0, a ProductWeight of 5 shows as "KG" and goes back as 1), and the update's
// temporary folder is emptied. Escape is the Close button's and ends with OK.
TEST_F(SettingsPageWidgets, EveryWayOutSavesThePage)
{
    // Whether the page may write depends on the brand, so the expectations below have two forms.
    const bool writes = SettingsEnabledFor((int)BrandSpace());
    struct Way {
        const char *what;
        std::function<void(TAboutForm &)> leave;
        int result;
    } ways[] = {
        {"Close button", [](TAboutForm &form) { form.OkBtn->click(); }, QDialog::Accepted},
        {"Escape", [](TAboutForm &form) { QTest::keyClick(&form, Qt::Key_Escape); },
         QDialog::Accepted},
        {"window close", [](TAboutForm &form) { form.close(); }, QDialog::Rejected},
    };
    for (const Way &way : ways) {
        // Stored again for each way, because leaving the window the time before may have rewritten
        // these values.
        SetPieceAreaMeasureUnit(3);
        SetProductWeightMeasureUnit(5);
        settings.notify_updates = true;
        // The file has to hold true at the start; a false read from it later can then only come
        // from leaving the window.
        settings.Save();
        const QString temp = TVarnelUpdater::TempFolder();
        ASSERT_FALSE(temp.isEmpty());
        // A leftover file, so that emptying the folder has a visible effect.
        tray_test::TrayEnvironment::write((temp + QStringLiteral("left.bin")).toStdString(),
                                          "x");
        TAboutForm form;
        form.AttachSettings(&settings);
        form.show();
        ASSERT_TRUE(form.UpdateNotify->isChecked()) << way.what;
        form.UpdateNotify->click();
        way.leave(form);
        EXPECT_FALSE(form.isVisible()) << way.what;
        EXPECT_EQ(way.result, form.result()) << way.what;
        // The object in memory takes the switch in every edition, while the file checked next
        // changes only where writing is enabled.
        EXPECT_FALSE(settings.notify_updates) << way.what;
        TTesmorSettings stored;
        stored.Load();
        EXPECT_EQ(!writes, stored.notify_updates) << way.what;
        // Without writing, the getters still return the seeded 3 and 5; with it they return the
        // page's numbers 0 and 1.
        EXPECT_EQ(writes ? 0 : 3, GetPieceAreaMeasureUnit()) << way.what;
        EXPECT_EQ(writes ? 1 : 5, GetProductWeightMeasureUnit()) << way.what;
        EXPECT_TRUE(QDir(temp).entryList(QDir::Files).isEmpty()) << way.what;
    }
}

// The hidden restore button asks for any existing file and lists the archive chosen; nothing is
// extracted. A file that is no archive is reported.
TEST_F(SettingsPageWidgets, RestoreButtonListsTheChosenArchive)
{
    const std::string source = env.root + "home/units.cfg";
    // Serves twice: first as the archive's content, later as the chosen file that is no archive.
    tray_test::TrayEnvironment::write(source, "units");
    const std::string archive = env.root + "home/backup.zip";
    ASSERT_TRUE(platform::WriteZipArchive(archive, {source}));
    // The names at the top of the test folder; anything unpacked there would change this list.
    const QStringList before = QDir(QString::fromStdString(env.root)).entryList(QDir::AllEntries);
    TAboutForm form;
    {
        // The inner scope ends this recorder before the next one is installed for the second
        // click.
        platform::TSaveDialogRecorder dialogs(archive);
        // click() works on a hidden button as long as it is enabled.
        form.BRestore->click();
        ASSERT_EQ(1u, dialogs.requests.size());
        // Open requests arrive at the same recorder as save requests and are told apart by this
        // flag.
        EXPECT_TRUE(dialogs.requests[0].open);
        EXPECT_EQ(std::vector<std::string>{"all files (*)"}, dialogs.requests[0].filters);
    }
    // The list holds names as the archive stores them, so the path is converted in the same way
    // before the comparison.
    EXPECT_TRUE(form.Backup.RestoreEntries().contains(
        QString::fromStdString(platform::ZipEntryName(source))))
        << form.Backup.RestoreEntries().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(before, QDir(QString::fromStdString(env.root)).entryList(QDir::AllEntries));
    EXPECT_TRUE(form.BBackup->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty());

    platform::TSaveDialogRecorder dialogs(source);
    form.BRestore->click();
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Error", boxes.boxes[0].caption);
    // The button has to be usable again after a failure too.
    EXPECT_TRUE(form.BRestore->isEnabled());
}

} // namespace
