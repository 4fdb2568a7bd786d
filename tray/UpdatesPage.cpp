/*
 * Runs the update window's logic apart from its drawing: it fills the rows for applications and
 * documents, decides which are ticked, and carries out the check, the download and the
 * installation through the updater. The rows and the Enabled flags are the page's state; after
 * changing them a method calls the view's matching Show method. Cancelling works through shared
 * flags: a button handler sets StoppedByUser and the updater's Cancel, the running sequence then
 * fails its server calls, and the next check or update clears both. The language filter outlives
 * each rebuild of the document list through lastLang.
 */
#include "UpdatesPage.h"

#include "Edition.h"
#include "TesmorSettings.h"
#include "brand.h"
#include "message_box.h"
#include "sysutils.h"

#include <QCollator>
#include <QCoreApplication>

#include <algorithm>

namespace
{

// Looks the text up in the "TAboutForm" context, so translations have to be filed under that name;
// Qt returns the text unchanged when it finds none.
QString tr(const char *text)
{
    return QCoreApplication::translate("TAboutForm", text);
}

void tell_no_connection()
{
    platform::MessageBox(
        tr("Error conecting to update server, please try again later.").toStdString(), "Tesmor",
        platform::MB_OK);
}

// Language names by index -1 to 22; they are stored as the filter, so they stay untranslated.
const char *const LanguageNames[] = {
    "English",
    "Romanian",
    "English",
    "Turkish",
    "Russian",
    "French",
    "Italian",
    "Espaniol",
    "German",
    "Bulgarian",
    "Simplified chinese",
    "Vietnamese",
    "Farsi",
    "Arabic egypt",
    "Portuguese",
    "Japanese",
    "Serbian",
    "Polish",
    "Greek",
    "Traditional chinese",
    "Hungarian",
    "Korean",
    "Croatian",
    "Flemish",
};

// Stored and compared as a filter just like the language names, hence untranslated. It is the
// first entry of Languages.
const QString AllLanguages = QStringLiteral("All");

// Every sequence that calls the updater is one call for the window: a close asked meanwhile
// completes when the sequence is over.
class TUpdaterCall
{
  public:
    explicit TUpdaterCall(TUpdatesView &view) : view(view)
    {
        view.BeginUpdaterCall();
    }
    // Runs on every way out of the enclosing block, early returns included, so each
    // BeginUpdaterCall gets its EndUpdaterCall.
    ~TUpdaterCall()
    {
        view.EndUpdaterCall();
    }
    // A copy would end the same call twice.
    TUpdaterCall(const TUpdaterCall &) = delete;
    TUpdaterCall &operator=(const TUpdaterCall &) = delete;

  private:
    TUpdatesView &view;
};

// The name without its last dot and what follows it.
QString withoutExtension(const QString &name)
{
    // Only the last dot counts: "guide.v2.pdf" gives "guide.v2". A name without a dot comes back
    // whole, and one whose only dot is its first character comes back empty.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

} // namespace

int TUpdatesPage::SortColumn = -1;
bool TUpdatesPage::SortDescending = false;

// The table starts at -1, so the index is shifted by one: 3 reads LanguageNames[4], "Russian". A
// number outside -1 to 22 gives "Other" instead of reading past the table. Both -1 and 1 give
// "English", so they share one filter entry.
QString DocumentLanguageName(int lang)
{
    if (lang < -1 || lang > 22) {
        return QStringLiteral("Other");
    }
    return QString::fromLatin1(LanguageNames[lang + 1]);
}

// Serves as the sort key too: DocumentsListCompare compares these texts, so a change of the column
// order here changes what a header click sorts by.
QString TDocumentRow::Text(int column) const
{
    switch (column) {
    case 0:
        return Caption;
    case 1:
        return Status;
    case 2:
        return DateText;
    case 3:
        return Language;
    default:
        return QString();
    }
}

QString TUpdateRow::Text(int column) const
{
    switch (column) {
    case 0:
        return Module ? Module->Name : QString();
    case 1:
        return Status;
    case 2:
        return InstalledVersion;
    case 3:
        return ServerVersion;
    case 4:
        return InstallFolder;
    default:
        return QString();
    }
}

TUpdatesPage::TUpdatesPage(TUpdatesView &view) : view(view) {}

// Returns a reference so that FillDocumentsList can assign through it: the choice lands in the
// settings object when there is one, otherwise in the page's own string.
QString &TUpdatesPage::lastLang()
{
    return settings != nullptr ? settings->last_lang : ownLastLang;
}

// Returns the number of ticked rows. A silent check shows no document list and no connection
// message, but it still rebuilds the application rows and sets status, controls and bars through
// the view.
int TUpdatesPage::CheckForUpdates(bool silent)
{
    if (updater == nullptr) {
        return 0;
    }
    updater->Cancel = false;
    if (!UpdatesEnabledFor((int)BrandSpace())) {
        return 0;
    }
    TUpdaterCall call(view);
    StoppedByUser = false;
    // Shows the local copy of the list first, so the user has documents to look at while the
    // server is contacted and also when it cannot be reached.
    if (!silent && updater->LoadDocuments(true)) {
        FillDocumentsList(updater->Documents());
    }
    view.ProcessEvents();
    view.ShowStatus(tr("Getting update info, please wait ..."));
    Enabled.UpdateBtn = Enabled.CheckUpdates = Enabled.DocumentsList = Enabled.LangCB = false;
    view.ShowControls();

    if (!updater->Connect()) {
        if (!silent && !StoppedByUser) {
            tell_no_connection();
        }
    } else {
        updater->LoadBrands();
        // A silent check loads the server's list but leaves the local copy unsaved.
        // HasNewDocuments depends on that difference: once saved, both lists would have the same
        // length.
        if (updater->LoadDocuments(false) && !silent) {
            FillDocumentsList(updater->Documents());
            updater->SaveDocuments();
        }
        Enabled.CancelCheck = true;
        view.ShowControls();
        std::vector<TUpdateRow> rows;
        // Without a brand of ours the modules of an earlier check would still be in the list.
        if (updater->LoadModules()) {
            const int language = updater->GetSuiteLanguage();
            // The copied list shares ownership of the records, so they stay alive through the
            // server calls below even if a load replaces updater->Modules.
            const TModuleList modules = updater->Modules;
            for (const std::shared_ptr<TModuleUpdate> &module : modules) {
                updater->ReadInstalledInfo(module.get());
                if (!module->Installed) {
                    continue;
                }
                // A module with language -1 suits every suite. When the suite's language is
                // unknown, GetSuiteLanguage gives -1 and only those modules pass.
                if (module->Language != -1 && module->Language != language) {
                    continue;
                }
                updater->ReadServerVersion(module.get());
                const platform::TDateTime installed =
                    TVarnelUpdater::VersionDate(module->InstalledVersion);
                const platform::TDateTime offered =
                    TVarnelUpdater::VersionDate(module->ServerVersion);
                // An older or missing server version gives no row. Equal dates give an unticked
                // "Latest version." row, an older installed date a ticked one: 01.02.2020 against
                // 15.03.2020 is ticked. An installed version that is no date counts as 0 and
                // therefore as older than any valid offer.
                if (installed > offered || module->ServerVersion.isEmpty()) {
                    continue;
                }
                updater->LoadFileList(module.get());
                TUpdateRow row;
                row.Module = module;
                row.Checked = installed < offered;
                row.Status = row.Checked ? tr("New version available.") : tr("Latest version.");
                row.InstalledVersion = module->InstalledVersion;
                row.ServerVersion = module->ServerVersion;
                row.InstallFolder = module->InstallFolder;
                rows.push_back(std::move(row));
            }
        }
        // The finished rows replace the old ones in one step, so the view never shows a half-built
        // list. If the modules could not be loaded, this empties the list.
        UpdateRows = std::move(rows);
        view.ShowUpdateRows();
        updater->Disconnect();
    }

    int applications = 0, checked = 0;
    for (const TUpdateRow &row : UpdateRows) {
        applications += row.Module != nullptr;
        checked += row.Checked;
    }
    view.ShowStatus(checked > 0 ? tr("New updates are available.") : tr("No updates available."));
    Enabled.CheckUpdates = Enabled.DocumentsList = Enabled.LangCB = true;
    Enabled.UpdateBtn = applications > 0;
    Enabled.CancelCheck = false;
    view.ShowControls();
    // A cancel left set would make the updater's later server calls fail at once.
    updater->Cancel = false;
    view.SetCurrentBar(0, 10);
    view.SetTotalBar(0, 10);
    return checked;
}

// Meant to follow a check that loaded the server's list without saving it. True when the local
// list is shorter than the server's (4 against 5), or when the newest offered document is not on
// disk. Without a server list the answer is false.
bool TUpdatesPage::HasNewDocuments()
{
    if (updater == nullptr) {
        return false;
    }
    const TDocumentList *server = updater->Documents();
    const size_t offered = server != nullptr ? server->size() : 0;
    bool newestMissing = false;
    if (offered > 0) {
        // The first of the newest, as the list shows them.
        const auto newest = std::max_element(
            server->begin(), server->end(),
            [](const std::shared_ptr<TDocumentUpdate> &a,
               const std::shared_ptr<TDocumentUpdate> &b) { return a->Date < b->Date; });
        newestMissing = TVarnelUpdater::DocumentMissing(**newest);
    }
    // Replaces the list that server points to, so the server's count and newest document have to
    // be worked out before this call.
    updater->LoadDocuments(true);
    const TDocumentList *local = updater->Documents();
    const size_t seen = local != nullptr ? local->size() : 0;
    return seen < offered || newestMissing;
}

// Works in fixed phases over one connection: ticked documents, then the download of all chosen
// applications, then their installation. The temporary folder is cleared only after the last
// installation, because InstallModule takes its files from there.
void TUpdatesPage::UpdateBtnClick()
{
    if (updater == nullptr) {
        return;
    }
    TUpdaterCall call(view);
    Enabled = TUpdatesControls();
    Enabled.UpdateBtn = Enabled.CheckUpdates = Enabled.CancelCheck = Enabled.DocumentsList =
        Enabled.LangCB = Enabled.UpdateList = false;
    view.ShowControls();
    bool restart = false;
    updater->Cancel = false;
    StoppedByUser = false;
    const bool connected = updater->Connect();
    if (connected) {
        DownloadCheckedDocuments();
        // The rows of this run, held apart from the list, which a check could rebuild.
        std::vector<size_t> chosen;
        int files = 0;
        for (size_t i = 0; i < UpdateRows.size(); ++i) {
            if (UpdateRows[i].Checked && UpdateRows[i].Module) {
                chosen.push_back(i);
                files += (int)UpdateRows[i].Module->Files.size();
            }
        }
        view.SetTotalBar(0, files);
        for (const size_t i : chosen) {
            const std::shared_ptr<TModuleUpdate> module = UpdateRows[i].Module;
            UpdateRows[i].Status = tr("Downloading...");
            view.ShowUpdateRows();
            updater->DownloadModule(module.get());
            UpdateRows[i].Status = tr("Downloaded.");
            view.ShowUpdateRows();
        }
        for (const size_t i : chosen) {
            const std::shared_ptr<TModuleUpdate> module = UpdateRows[i].Module;
            UpdateRows[i].Status = tr("Installing...");
            view.ShowUpdateRows();
            const TInstallResult result = updater->InstallModule(module.get());
            // One queued file in any application is enough to ask for the restart at the end of
            // the run.
            restart = restart || result.Queued > 0;
            // Without its list nothing of the application was installed.
            if (result.Failed > 0 || !module->FileListLoaded) {
                // The version stays, so the next check offers the application again.
                UpdateRows[i].Status = tr("Update failed.");
                view.ShowUpdateRows();
                continue;
            }
            // Reached only when no file failed. Queued files count as done here: the new version
            // is recorded now, although those files are replaced at the program's next start.
            updater->WriteInstalledVersion(module.get());
            MarkModuleUpdated((int)i, result.Queued > 0);
        }
        updater->ClearTempFolder();
        view.TotalBarToMaximum();
        updater->Disconnect();
    }
    Enabled.UpdateBtn = Enabled.CheckUpdates = Enabled.DocumentsList = Enabled.LangCB =
        Enabled.UpdateList = true;
    Enabled.CancelCheck = false;
    view.ShowControls();
    if (!connected) {
        // Nothing was fetched: the run is not finished but refused, as the check says it.
        if (!StoppedByUser) {
            tell_no_connection();
        }
        return;
    }
    view.BarsToMaximum();
    view.ShowStatus(tr("Status : update finished."));
    view.ShowUpdateRows();
    if (restart) {
        platform::MessageBox(
            tr("Your computer must be restarted to complete the update process!").toStdString(),
            tr("Warning").toStdString(), platform::MB_OK);
    }
}

void TUpdatesPage::CancelCheckClick()
{
    // Tells the running sequence that a failed connection was the user's wish, so it shows no
    // error message. The sequence itself is not interrupted here; it ends when its server calls
    // return.
    StoppedByUser = true;
    if (updater != nullptr) {
        updater->Cancel = true;
    }
    Enabled.CancelCheck = false;
    view.ShowControls();
}

void TUpdatesPage::OkBtnClick()
{
    StoppedByUser = true;
    if (updater != nullptr) {
        // Disconnecting alone would let the next server operation of a running check log in
        // again; the cancel makes every one of them fail at once.
        updater->Cancel = true;
        updater->Disconnect();
    }
}

void TUpdatesPage::PageActivated()
{
    if (UpdatesChecked) {
        return;
    }
    // Set before ProcessEvents, which may deliver another activation; that one then returns above
    // instead of starting a second check.
    UpdatesChecked = true;
    view.ProcessEvents();
    CheckForUpdates(false);
}

// Rebuilds rows, languages and selection together, newest document first. It discards the user's
// ticks and any column sorting. A null list leaves no rows at all, while a list with nothing to
// show gets a placeholder row.
void TUpdatesPage::FillDocumentsList(const TDocumentList *documents)
{
    DocumentRows.clear();
    if (documents == nullptr) {
        view.ShowDocumentRows();
        return;
    }
    // Sorting a copy leaves the updater's own list in its order.
    TDocumentList ordered = *documents;
    // Documents of one date keep the list's order.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::shared_ptr<TDocumentUpdate> &a,
                        const std::shared_ptr<TDocumentUpdate> &b) { return a->Date > b->Date; });
    // SelectedLanguage is an index into the old Languages, so the name must be read before the
    // list is rebuilt. With {All, English, French} and index 2 the filter is "French"; if the new
    // list is {All, French}, the index becomes 1 below.
    const QString filter = SelectedLanguage >= 0 && SelectedLanguage < Languages.size()
                               ? Languages[SelectedLanguage]
                               : lastLang();
    Languages = QStringList{AllLanguages};
    const platform::TFormatSettings &format = platform::FormatSettings();
    for (const std::shared_ptr<TDocumentUpdate> &document : ordered) {
        const QString language = DocumentLanguageName(document->Lang);
        // Collected from every document, the filtered-out ones too, so the user can still switch
        // to their languages.
        if (!Languages.contains(language)) {
            Languages.append(language);
        }
        if (filter.isEmpty() || filter == AllLanguages || filter == language) {
            TDocumentRow row;
            row.Caption = withoutExtension(document->Name);
            row.Status = TVarnelUpdater::DocumentMissing(*document) ? tr("Available for download.")
                                                                    : tr("Downloaded.");
            row.DateText = QString::fromStdString(
                platform::FormatDateTime(format.ShortDateFormat, document->Date, format));
            row.Language = language;
            row.Document = document;
            // Missing documents start ticked, so the next update run fetches them unless the user
            // unticks them.
            row.Checked = TVarnelUpdater::DocumentMissing(*document);
            DocumentRows.push_back(std::move(row));
        }
    }
    if (!filter.isEmpty()) {
        // Gives -1 when no document has the filter's language. The name stays in lastLang, so the
        // filter applies again on the next fill.
        SelectedLanguage = (int)Languages.indexOf(filter);
        lastLang() = filter;
    } else {
        SelectedLanguage = -1;
    }
    if (DocumentRows.empty()) {
        // The placeholder has no Document; by that null pointer the double click, the ticking and
        // the download recognise and ignore it.
        TDocumentRow none;
        none.Caption = tr("No documents available.");
        DocumentRows.push_back(std::move(none));
    }
    view.ShowDocumentRows();
}

void TUpdatesPage::LangCBChange(int index)
{
    DoubleClickEnabled = false;
    // Remembers the position, not the document: after the filter changes, the same row number may
    // show another one.
    const int remembered = SelectedDocumentRow;
    SelectedLanguage = index;
    FillDocumentsList(updater != nullptr ? updater->Documents() : nullptr);
    if (remembered >= 0 && remembered < (int)DocumentRows.size()) {
        view.SelectDocumentRow(remembered);
    }
    DoubleClickEnabled = true;
}

void TUpdatesPage::DocumentsListDblClick(int row)
{
    if (!DoubleClickEnabled || updater == nullptr || row < 0 || row >= (int)DocumentRows.size() ||
        !DocumentRows[(size_t)row].Document) {
        return;
    }
    DoubleClickEnabled = false;
    {
        TUpdaterCall call(view);
        // Holds the record itself, since FillDocumentsList clears the rows that share it.
        const std::shared_ptr<TDocumentUpdate> document = DocumentRows[(size_t)row].Document;
        updater->DownloadDocument(document.get(), false);
        FillDocumentsList(updater->Documents());
        if (row < (int)DocumentRows.size()) {
            view.SelectDocumentRow(row);
        }
        // Set inside the block, before the end of the updater call lets a waiting close complete;
        // the page is not touched after that.
        DoubleClickEnabled = true;
    }
}

// Reads the shared SortDescending, so the direction must be set before sorting. "Alpha" against
// "Beta" gives -1 ascending and 1 descending; equal texts give 0 both ways and keep their order in
// the stable sort.
int TUpdatesPage::DocumentsListCompare(const TDocumentRow &a, const TDocumentRow &b, int column)
{
    // One collator of our own: the one QString::localeAwareCompare keeps per thread is never
    // freed for the main thread.
    static const QCollator collator;
    const int order = collator.compare(a.Text(column), b.Text(column));
    const int sign = order < 0 ? -1 : order > 0 ? 1 : 0;
    return SortDescending ? -sign : sign;
}

void TUpdatesPage::DocumentsListColumnClick(int column)
{
    if (column == SortColumn) {
        SortDescending = true;
        // Forgetting the column makes the next click on it ascending again: clicks on one header
        // go ascending, descending, ascending.
        SortColumn = -1;
    } else {
        SortDescending = false;
        SortColumn = column;
    }
    std::stable_sort(DocumentRows.begin(), DocumentRows.end(),
                     [column](const TDocumentRow &a, const TDocumentRow &b) {
                         return DocumentsListCompare(a, b, column) < 0;
                     });
    view.ShowDocumentRows();
}

// Needs a connected updater, because batch downloads neither open a connection nor open the
// document. The records are gathered first and held by shared pointers, so they outlive a rebuild
// of the rows.
void TUpdatesPage::DownloadCheckedDocuments()
{
    std::vector<std::shared_ptr<TDocumentUpdate>> chosen;
    std::vector<size_t> rows;
    for (size_t i = 0; i < DocumentRows.size(); ++i) {
        if (DocumentRows[i].Checked && DocumentRows[i].Document) {
            chosen.push_back(DocumentRows[i].Document);
            rows.push_back(i);
        }
    }
    if (chosen.empty()) {
        return;
    }
    view.SetTotalBar(0, (int)chosen.size());
    for (size_t k = 0; k < chosen.size(); ++k) {
        // Nothing rebuilds the list while the run holds its controls disabled; the guard only
        // keeps a row index honest.
        const bool shown =
            rows[k] < DocumentRows.size() && DocumentRows[rows[k]].Document == chosen[k];
        if (shown) {
            DocumentRows[rows[k]].Status = tr("Downloading...");
            view.ShowDocumentRows();
        }
        updater->DownloadDocument(chosen[k].get(), true);
        if (shown && rows[k] < DocumentRows.size()) {
            DocumentRows[rows[k]].Status = tr("Downloaded.");
            view.ShowDocumentRows();
        }
        view.StepTotalBar();
    }
    // Replaces the statuses set in the loop with what is found on disk: a document still missing
    // shows as available and is ticked again.
    FillDocumentsList(updater->Documents());
    view.TotalBarToMaximum();
    view.ShowStatus(tr("Status : documents update finished."));
}

void TUpdatesPage::UpdateListChange(int row, bool checked)
{
    if (row < 0 || row >= (int)UpdateRows.size()) {
        return;
    }
    TUpdateRow &changed = UpdateRows[(size_t)row];
    changed.Checked = checked && changed.Module != nullptr;
    // The wanted tick was refused because the row has no module, so the view is redrawn to take it
    // back.
    if (changed.Checked != checked) {
        view.ShowUpdateRows();
    }
}

void TUpdatesPage::DocumentsListChange(int row, bool checked)
{
    if (row < 0 || row >= (int)DocumentRows.size()) {
        return;
    }
    TDocumentRow &changed = DocumentRows[(size_t)row];
    changed.Checked = checked && changed.Document != nullptr;
    if (changed.Checked != checked) {
        view.ShowDocumentRows();
    }
}

void TUpdatesPage::MarkModuleUpdated(int index, bool rebootNeeded)
{
    if (index < 0 || index >= (int)UpdateRows.size() || !UpdateRows[(size_t)index].Module) {
        return;
    }
    TUpdateRow &row = UpdateRows[(size_t)index];
    // Unticked so that another run does not install the application again.
    row.Checked = false;
    row.Status = rebootNeeded ? tr("Updated (reboot required).") : tr("Updated.");
    row.InstalledVersion = row.Module->ServerVersion;
    view.ShowUpdateRows();
}
