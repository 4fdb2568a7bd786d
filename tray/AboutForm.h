// The program's one window: the "General info" page with the brand's logo and texts, the
// "Updates" page with the installed applications, the documents, the update service's status
// line and progress bars, and the "Settings" page with the settings backup's progress. The
// layout of the logo and texts, the mapping of the updater's events onto the progress bars and
// the Updates page's logic are plain classes that tests drive without a window.
#ifndef TRAY_ABOUTFORM_H
#define TRAY_ABOUTFORM_H

#include "Edition.h"
#include "SettingsPage.h"
#include "SysBackupAndRestore.h"
#include "UpdatesPage.h"

#include <QComboBox>
#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QCheckBox;
class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;
class QFrame;
class TTesmorSettings;
class TVarnelUpdater;

struct TLayoutRect {
    int left = 0, top = 0, width = 0, height = 0;
    bool visible = false;
    int right() const
    {
        return left + width;
    }
    int bottom() const
    {
        return top + height;
    }
};

// Where the logo, the three brand labels, the extra mark and the frame go for a brand.
class TBrandLogoLayout
{
  public:
    // What the layout starts from: the logo's place (that of brand 1's logo), the brand's logo
    // size, each label's size for its text (an empty text hides the label) and the mark's size.
    struct Input {
        int brand = 0;
        int logoLeft = 0, logoTop = 0;
        int logoWidth = 0, logoHeight = 0;
        int labelWidth[3] = {0, 0, 0};
        int labelHeight[3] = {0, 0, 0};
        bool labelText[3] = {false, false, false};
        int poweredWidth = 0, poweredHeight = 0;
    };

    // False for a brand outside 1..16: nothing is placed.
    bool Arrange(const Input &input);

    TLayoutRect Logo, Label[3], Powered, Bevel;
};

// The updater's event as the window shows it: status text, the current transfer's bar and the
// total bar. Positions stay within 0..maximum.
class TUpdaterProgress
{
  public:
    void Apply(int eventKind, const QString &message, int64_t amount);

    QString Status;
    int CurrentPosition = 0, CurrentMaximum = 100;
    int TotalPosition = 0, TotalMaximum = 100;
};

// A combo box that tells when its list drops down (the handlers remember the item shown then).
class TDropDownComboBox : public QComboBox
{
  public:
    using QComboBox::QComboBox;
    void showPopup() override;
    std::function<void()> OnDropDown;
};

class TAboutForm : public QDialog, public TUpdatesView
{
    Q_OBJECT
  public:
    explicit TAboutForm(QWidget *owner = nullptr);
    ~TAboutForm() override;

    void AttachSettings(TTesmorSettings *settings);
    TTesmorSettings *Settings() const
    {
        return settings;
    }
    void ShowBrandLogo(int brand);
    static bool UpdatesEnabled();
    void SetPagesVisible(bool visible);
    static void FitColumns(QTreeWidget *listView);
    void UpdaterEvent(TVarnelUpdater *sender, int eventKind, const QString &message, int direction,
                      int64_t amount);
    void FormDestroy();

    // Calls of the updater run between these two; a close that arrives meanwhile (from the
    // event loop the progress handler runs) cancels the call and completes when it returns.
    void BeginUpdaterCall() override;
    void EndUpdaterCall() override;
    void done(int result) override;
    void reject() override;

    // Seams of the Settings page and the update and documents pages.
    void LoadSettingsPage();
    void FormClose();
    // Puts the Settings page into the settings now; the window's own close writes nothing after
    // this: the settings are being handed to another copy of the program, which owns them next.
    void HandOverSettings();
    void BBackupClick();
    void BRestoreClick();
    void EnableBackupButtons(bool enabled);
    void OkBtnClick();
    void PageControlChange(int index);

    // The Updates page (its logic is Page's).
    int CheckForUpdates(bool silent)
    {
        return Page.CheckForUpdates(silent);
    }
    bool HasNewDocuments()
    {
        return Page.HasNewDocuments();
    }
    void CheckUpdatesClick();
    void CancelCheckClick();
    void UpdateBtnClick();

    // TUpdatesView: the page's rows and switches onto the controls.
    void ShowStatus(const QString &text) override;
    void ShowControls() override;
    void ShowUpdateRows() override;
    void ShowDocumentRows() override;
    void SelectDocumentRow(int row) override;
    void SetCurrentBar(int position, int maximum) override;
    void SetTotalBar(int position, int maximum) override;
    void StepTotalBar() override;
    void TotalBarToMaximum() override;
    void BarsToMaximum() override;
    void ProcessEvents() override;

    // The window's parts, for the pages' code and the tests.
    QPushButton *OkBtn = nullptr;
    QTabWidget *PageControl = nullptr;
    QWidget *InfoTS = nullptr;
    QWidget *UpdatesTS = nullptr;
    QWidget *SettingsTS = nullptr;
    QTreeWidget *UpdateList = nullptr;
    QPushButton *CheckUpdates = nullptr;
    QPushButton *CancelCheck = nullptr;
    QPushButton *UpdateBtn = nullptr;
    QTreeWidget *DocumentsList = nullptr;
    QComboBox *LangCB = nullptr;
    QLabel *StatusL = nullptr;
    QProgressBar *ProgressBarCurent = nullptr;
    QProgressBar *ProgressBarTotal = nullptr;
    QLabel *BrandLabel1 = nullptr;
    QLabel *BrandLabel2 = nullptr;
    QLabel *BrandLabel3 = nullptr;
    QLabel *LogoImages[16] = {};
    QLabel *Powered = nullptr;
    QFrame *Bevel = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *ReleaseDateL = nullptr;
    QLabel *VersionL = nullptr;
    QLabel *LProgBar = nullptr;
    QProgressBar *ProgBar = nullptr;
    QCheckBox *UpdateNotify = nullptr;
    QCheckBox *DocumentsNotify = nullptr;
    QCheckBox *CBNotifyTime = nullptr;
    TDropDownComboBox *CBLimba = nullptr;
    QLabel *LReleasePack = nullptr;
    TDropDownComboBox *CBReleasePack = nullptr;
    // In the order of TUnitBox: CB_MUPDim, CB_MUMrkLength, CB_MUMrkWidth, CB_MUPArea,
    // CB_MUMrkArea, CB_MUProdWeight, CB_MUTtlWeight, CB_MUSpecificWeight.
    TDropDownComboBox *UnitBoxes[UnitBoxCount] = {};
    // CB_PrecisionMM ... CB_PrecisionKG, in the order of TSettingsPage::PrecisionWord.
    QComboBox *PrecisionBoxes[PrecisionBoxCount] = {};
    QPushButton *BBackup = nullptr;
    QPushButton *BRestore = nullptr;
    // Flags for the Settings page, which places the two boxes: false hides them for good.
    bool UpdateNotifyAllowed = true;
    bool DocumentsNotifyAllowed = true;

    TSysBackupAndRestore Backup;
    std::unique_ptr<TVarnelUpdater> Updater;
    TUpdaterProgress Progress;
    TUpdatesPage Page{*this};
    TSettingsPage SettingsPage{TSettingsPageSwitches::ForBuild()};

  protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    // Runs FormClose, then ends the dialog with result.
    void finish(int result);
    void makeUpdater();
    void makeSettingsPage(QWidget *page);
    // Shows the Settings page's model in its widgets, their change signals off.
    void showSettingsPage();

    TTesmorSettings *settings = nullptr;
    int updaterCalls = 0;
    bool closePending = false;
    bool settingsHandedOver = false;
    int pendingResult = 0;
};

#endif
