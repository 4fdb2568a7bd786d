// The logic of the main window's Updates page, without a window: the check of the installed
// applications against the update server, the update run that downloads and installs them, and
// the documents list with its language filter, sorting, download and opening. The window binds
// the rows and switches kept here to its lists, buttons and bars through TUpdatesView.
#ifndef TRAY_UPDATESPAGE_H
#define TRAY_UPDATESPAGE_H

#include "Updater.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TTesmorSettings;

// The name of a document language index; "Other" for an index the table does not name.
QString DocumentLanguageName(int lang);

// A row of the documents list; the row "No documents available." carries no document.
struct TDocumentRow {
    QString Caption, Status, DateText, Language;
    std::shared_ptr<TDocumentUpdate> Document;
    bool Checked = false;
    // Column 0 the caption, 1 to 3 the sub-items.
    QString Text(int column) const;
};

// A row of the applications list.
struct TUpdateRow {
    std::shared_ptr<TModuleUpdate> Module;
    bool Checked = false;
    QString Status, InstalledVersion, ServerVersion, InstallFolder;
    QString Text(int column) const;
};

// Which of the page's controls are enabled.
struct TUpdatesControls {
    bool CheckUpdates = true;
    bool CancelCheck = false;
    bool UpdateBtn = false;
    bool UpdateList = true;
    bool DocumentsList = true;
    bool LangCB = true;
};

// What the page asks of its window.
class TUpdatesView
{
  public:
    virtual ~TUpdatesView() = default;
    virtual void ShowStatus(const QString &text) = 0;
    // The switches, rows or language box changed: show them again.
    virtual void ShowControls() = 0;
    virtual void ShowUpdateRows() = 0;
    virtual void ShowDocumentRows() = 0;
    // Selects (and scrolls to) a documents row.
    virtual void SelectDocumentRow(int row) = 0;
    virtual void SetCurrentBar(int position, int maximum) = 0;
    virtual void SetTotalBar(int position, int maximum) = 0;
    virtual void StepTotalBar() = 0;
    virtual void TotalBarToMaximum() = 0;
    virtual void BarsToMaximum() = 0;
    // Lets pending window messages run.
    virtual void ProcessEvents() = 0;
    // Brackets every sequence that calls the updater; a close asked meanwhile waits for its end.
    virtual void BeginUpdaterCall() = 0;
    virtual void EndUpdaterCall() = 0;
};

class TUpdatesPage
{
  public:
    explicit TUpdatesPage(TUpdatesView &view);

    // Both lent; the window makes its updater anew when its settings arrive.
    void SetUpdater(TVarnelUpdater *updater)
    {
        this->updater = updater;
    }
    void SetSettings(TTesmorSettings *settings)
    {
        this->settings = settings;
    }

    // The check; the number of applications with a newer version. Silent: no documents list is
    // shown or saved and no message box appears.
    int CheckForUpdates(bool silent);
    // After a silent check: whether the server offers documents the user has not seen.
    bool HasNewDocuments();
    // The update run.
    void UpdateBtnClick();
    void CancelCheckClick();
    // The window's "Close": stops a running check or run at its next server operation.
    void OkBtnClick();
    // The first activation of the page runs the check.
    void PageActivated();

    void FillDocumentsList(const TDocumentList *documents);
    // The language box's choice (an index into Languages).
    void LangCBChange(int index);
    void DocumentsListDblClick(int row);
    void DocumentsListColumnClick(int column);
    // -1, 0 or 1: the two rows' texts of column in the current direction.
    static int DocumentsListCompare(const TDocumentRow &a, const TDocumentRow &b, int column);
    void DownloadCheckedDocuments();
    // A check box of a row changed.
    void UpdateListChange(int row, bool checked);
    void DocumentsListChange(int row, bool checked);
    void MarkModuleUpdated(int index, bool rebootNeeded);

    std::vector<TUpdateRow> UpdateRows;
    std::vector<TDocumentRow> DocumentRows;
    QStringList Languages;
    int SelectedLanguage = -1;
    TUpdatesControls Enabled;
    bool StoppedByUser = false;
    bool UpdatesChecked = false;
    bool DoubleClickEnabled = true;
    // The documents row the window has selected; -1 for none.
    int SelectedDocumentRow = -1;

    // The sort state of the documents' column clicks, kept for the program's life.
    static int SortColumn;
    static bool SortDescending;

  private:
    QString &lastLang();

    TUpdatesView &view;
    TVarnelUpdater *updater = nullptr;
    TTesmorSettings *settings = nullptr;
    QString ownLastLang = QStringLiteral("All");
};

#endif
