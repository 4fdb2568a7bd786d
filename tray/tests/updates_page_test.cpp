// The Updates page: the check against the fixture server and the test registry, the update run
// with its installation (in use, hostile or missing files), the documents list and its
// download and opening, and the test for new documents. The documents list's order, filter and
// sorting are driven without a window; the rest through the window, offscreen.
#include "AboutForm.h"
#include "TesmorSettings.h"
#include "UpdateTimer.h"
#include "UpdatesPage.h"
#include "FtpClient.h"
#include "Updater.h"
#include "brand.h"
#include "message_box.h"
#include "platform_paths.h"
#include "registry.h"
#include "sysutils.h"
#include "tray_test_env.h"
#include "update_server.h"
#include "widget_app.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tray_test::filesBelow;
using tray_test::TrayEnvironment;
using tray_test::UpdateServer;

// Gives the MD5 of the bytes in the text form DigestText makes. The published lists and the
// records built by hand both take their digests from here, so a mismatch in a test comes from the
// content and not from the way a digest is written.
QString digestOf(const QByteArray &bytes)
{
    return DigestText(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
}

// Makes repeatable content that differs for each n. The loop stops only after a whole row has
// passed the limit, so contentOf(1) holds "row 0", "row 8", "row 16" and so on up to at least 2300
// bytes. The first row is the same for every n; the second row, the step n + 7 and the length tell
// them apart.
QByteArray contentOf(int n)
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < 2000 + n * 300; ++i) {
        bytes += "row " + QByteArray::number(i * (n + 7)) + "\n";
    }
    return bytes;
}

// Tests that need the update service ask this first: in another brand they skip, or check that the
// window stays quiet and no login reaches the server.
bool isBrand1()
{
    return BrandSpace() == 1;
}

// A view that keeps nothing: the page's own rows are what the window-free tests read.
class NullView : public TUpdatesView
{
  public:
    void ShowStatus(const QString &text) override
    {
        status = text;
    }
    void ShowControls() override {}
    void ShowUpdateRows() override {}
    void ShowDocumentRows() override
    {
        ++documentShows;
    }
    void SelectDocumentRow(int row) override
    {
        selected = row;
    }
    void SetCurrentBar(int, int) override {}
    void SetTotalBar(int, int) override {}
    void StepTotalBar() override {}
    void TotalBarToMaximum() override {}
    void BarsToMaximum() override {}
    void ProcessEvents() override {}
    void BeginUpdaterCall() override {}
    void EndUpdaterCall() override {}

    QString status;
    int documentShows = 0;
    int selected = -1;
};

// Fills both the date's text and its parsed value, because the page orders documents by date and
// not by text. The result of the parse is not looked at, so callers must pass a valid
// day.month.year text. The digest belongs to no content, which is enough while a test downloads
// nothing.
std::shared_ptr<TDocumentUpdate> document(const char *name, const char *date, int lang)
{
    auto made = std::make_shared<TDocumentUpdate>();
    made->Name = QString::fromLatin1(name);
    made->DateText = QString::fromLatin1(date);
    platform::TryParseDayMonthYear(date, made->Date);
    made->Lang = lang;
    made->MD5 = QString(32, QLatin1Char('0'));
    return made;
}

// Reads the captions in the order the page itself keeps its rows, so a test of order or filter
// needs no widget.
QStringList captions(const TUpdatesPage &page)
{
    QStringList list;
    for (const TDocumentRow &row : page.DocumentRows) {
        list << row.Caption;
    }
    return list;
}

// --- Without a window -----------------------------------------------------------------------

class DocumentsModel : public testing::Test
{
  protected:
    // The program path decides where the page looks for the Documents folder, so it is moved below
    // the test's own root. The sort column and direction are static and outlive a page; without
    // the reset, a column clicked in one test would change the starting order of the next.
    void SetUp() override
    {
        platform::SetProgramPathForTests(env.root + "program/Tesmor");
        page.SetUpdater(&updater);
        page.SetSettings(&settings);
        TUpdatesPage::SortColumn = -1;
        TUpdatesPage::SortDescending = false;
    }
    // The program path is shared by the whole process, so it is given up here and does not reach
    // the next test.
    void TearDown() override
    {
        platform::SetProgramPathForTests("");
    }

    // The order of these members matters: the updater is given the address of the settings and the
    // page a reference to the view, so both must be built first. Destruction runs the other way,
    // and the page goes while its view, updater and settings still exist.
    TrayEnvironment env;
    TTesmorSettings settings;
    TVarnelUpdater updater{&settings};
    NullView view;
    TUpdatesPage page{view};
};

TEST_F(DocumentsModel, NewestFirstLanguagesAndFilter)
{
    // The codes 1 and -1 both read as English and 23 reads as Other, so three documents give two
    // languages. They are listed out of date order on purpose, so that the newest-first result
    // can't come from the order of the input.
    const TDocumentList documents{document("old.pdf", "10.01.2013", 1),
                                  document("new.b.pdf", "05.03.2013", 23),
                                  document("mid.pdf", "20.02.2013", -1)};
    // The date column reads with separators under the C locale, whose pattern names the month.
    const platform::TFormatSettings before = platform::FormatSettings();
    platform::FormatSettings() = platform::FormatSettingsFromLocale(QLocale::c());
    page.FillDocumentsList(&documents);
    // The rows keep the text made during the fill, so the shared format settings can be put back
    // at once and later tests are not touched.
    platform::FormatSettings() = before;
    EXPECT_EQ(page.DocumentRows[0].DateText, QStringLiteral("5/03/2013"));
    // Only the last dot and what follows it leave the caption, so "new.b.pdf" reads "new.b".
    EXPECT_EQ(captions(page), QStringList({"new.b", "mid", "old"}));
    // "All" stands first and the languages follow in the order of the sorted rows: "new.b" brings
    // Other, then "mid" brings English, and "old" adds nothing new. An alphabetical list would
    // have English before Other.
    EXPECT_EQ(page.Languages, QStringList({"All", "Other", "English"}));
    EXPECT_EQ(page.SelectedLanguage, 0);
    EXPECT_EQ(page.DocumentRows[0].Language, QStringLiteral("Other"));
    EXPECT_EQ(page.DocumentRows[1].Status, QStringLiteral("Available for download."));
    EXPECT_TRUE(page.DocumentRows[1].Checked);
    // Compares the record itself and not its fields: the row must refer to the very object in the
    // list, which is what a later download works on.
    EXPECT_EQ(page.DocumentRows[0].Document, documents[1]);

    // Picking "English" shows both English documents and is remembered.
    page.SelectedDocumentRow = 2;
    // The pick fills the list anew from the updater's current brand and not from the list passed
    // to the earlier fill, so a brand with these documents has to be in place. Brands owns the
    // record and Brand only points into it.
    updater.Brands.push_back(std::make_unique<TBrandUpdate>());
    updater.Brand = updater.Brands.back().get();
    updater.Brand->Documents = documents;
    // Index 2 is "English" in the list All, Other, English. The choice is stored by its name,
    // which still fits when another set of documents gives the languages other positions.
    page.LangCBChange(2);
    EXPECT_EQ(captions(page), QStringList({"mid", "old"}));
    EXPECT_EQ(settings.last_lang, QStringLiteral("English"));
    EXPECT_EQ(view.selected, -1);
    EXPECT_TRUE(page.DoubleClickEnabled);

    // A remembered language no document has: only the empty row, nothing chosen, kept.
    settings.last_lang = QStringLiteral("German");
    // With no language selected, the fill has to take its choice from the remembered name. No
    // document here is German, so the selection stays at -1 and the name is kept for a later list
    // that may have it.
    page.SelectedLanguage = -1;
    page.FillDocumentsList(&documents);
    ASSERT_EQ(page.DocumentRows.size(), 1u);
    EXPECT_EQ(page.DocumentRows[0].Caption, QStringLiteral("No documents available."));
    EXPECT_EQ(page.DocumentRows[0].Document, nullptr);
    EXPECT_EQ(page.SelectedLanguage, -1);
    EXPECT_EQ(settings.last_lang, QStringLiteral("German"));
    // The row that only says there is nothing to show has no document behind it, so a check mark
    // set on it must not stay.
    page.DocumentsListChange(0, true);
    EXPECT_FALSE(page.DocumentRows[0].Checked);

    // An empty list and no list are different cases: the first gives one row saying that nothing
    // is available, the second gives no rows.
    const TDocumentList none;
    settings.last_lang = QStringLiteral("All");
    page.FillDocumentsList(&none);
    EXPECT_EQ(captions(page), QStringList({"No documents available."}));
    page.FillDocumentsList(nullptr);
    EXPECT_TRUE(page.DocumentRows.empty());
}

TEST_F(DocumentsModel, ColumnClicksSortUpDownAndUpAgain)
{
    QDir().mkpath(QString::fromStdString(env.root + "program/Documents"));
    // The file has to be there before the fill, which sets each row's status and check mark: "b"
    // comes out as downloaded and unchecked, the other two as available.
    TrayEnvironment::write(env.root + "program/Documents/b.pdf", "here");
    const TDocumentList documents{document("a.pdf", "01.01.2013", 1),
                                  document("b.pdf", "02.01.2013", 1),
                                  document("c.pdf", "03.01.2013", 1)};
    page.FillDocumentsList(&documents);
    EXPECT_EQ(captions(page), QStringList({"c", "b", "a"}));
    EXPECT_EQ(page.DocumentRows[1].Status, QStringLiteral("Downloaded."));
    EXPECT_FALSE(page.DocumentRows[1].Checked);
    // The clicks build on each other. The first click on a column sorts up and the next one on the
    // same column turns the direction. From c, b, a the status column gives c, a, b, then b, c, a,
    // where "c" stays before "a" in both directions because their texts are equal. Column 0 then
    // starts upwards again, although the click before it was on another column.
    struct Step {
        int column;
        QStringList order;
    } steps[] = {
        // "Available for download." < "Downloaded."; equal texts keep their order.
        {1, {"c", "a", "b"}}, {1, {"b", "c", "a"}}, {1, {"c", "a", "b"}},
        {0, {"a", "b", "c"}}, {0, {"c", "b", "a"}},
    };
    for (const Step &step : steps) {
        page.DocumentsListColumnClick(step.column);
        EXPECT_EQ(captions(page), step.order) << step.column;
    }
}

TEST(UpdaterInstallation, VersionDatesAndLanguageNames)
{
    // Spaces around the date are dropped. Text in another form, or none, gives 0 and no error, so
    // a version that can't be read counts as older than any real date.
    EXPECT_EQ(TVarnelUpdater::VersionDate(QStringLiteral(" 01.02.2013 ")),
              platform::EncodeDate(2013, 2, 1));
    EXPECT_EQ(TVarnelUpdater::VersionDate(QStringLiteral("2013-02-01")), 0);
    EXPECT_EQ(TVarnelUpdater::VersionDate(QString()), 0);
    // The codes at the edges of the table: -1 shares the name English, 22 is the last language
    // with its own name here, and both 23 and -2, on either side of the range, fall back to Other.
    const std::pair<int, const char *> names[] = {{-1, "English"}, {0, "Romanian"}, {6, "Espaniol"},
                                                  {22, "Flemish"}, {23, "Other"},   {-2, "Other"}};
    for (const auto &name : names) {
        EXPECT_EQ(DocumentLanguageName(name.first), QString::fromLatin1(name.second));
    }
    // The ending is compared without regard to case, and it must be a real ending: the bare name
    // "pdf" has no dot and so is not a document.
    EXPECT_TRUE(TVarnelUpdater::IsDocumentType(QStringLiteral("Manual.PDF")));
    EXPECT_FALSE(TVarnelUpdater::IsDocumentType(QStringLiteral("run.desktop")));
    EXPECT_FALSE(TVarnelUpdater::IsDocumentType(QStringLiteral("pdf")));
}

TEST(UpdaterInstallation, OnlyVerifiedDownloadsInstall)
{
    TrayEnvironment env;
    TVarnelUpdater updater(nullptr);
    TModuleUpdate app;
    app.InstallFolder = QString::fromStdString(env.root + "install");
    QDir().mkpath(app.InstallFolder);
    const QByteArray good = contentOf(1);
    const QString waiting = QString::fromStdString(env.root + "waiting");
    TrayEnvironment::write(waiting.toStdString(), good);
    // Each refused case has one thing wrong and the rest right, so its refusal can only come from
    // that one check: no digest, nothing downloaded, a size that is one byte off, or the digest of
    // other content. "current.dll" has nothing downloaded either, but its local digest already
    // matches.
    struct Case {
        const char *name;
        QString md5, localMd5, tempFile;
        int size;
    } cases[] = {
        {"no digest.dll", QString(), QString(), waiting, (int)good.size()},
        {"not fetched.dll", digestOf(good), QString(), QString(), (int)good.size()},
        {"other size.dll", digestOf(good), QString(), waiting, (int)good.size() + 1},
        {"other digest.dll", digestOf(contentOf(2)), QString(), waiting, (int)good.size()},
        {"current.dll", digestOf(good), digestOf(good), QString(), (int)good.size()},
        {"good.dll", digestOf(good), QString(), waiting, (int)good.size()},
    };
    for (const Case &c : cases) {
        auto file = std::make_unique<TFileUpdate>();
        file->Name = QString::fromLatin1(c.name);
        file->MD5 = c.md5;
        file->LocalMD5 = c.localMd5;
        file->TempFile = c.tempFile;
        file->Size = c.size;
        app.Files.push_back(std::move(file));
    }
    TInstallResult result = updater.InstallModule(&app);
    // The six files split into one installed, four failed and "current.dll", which is in none of
    // the counts because there is nothing to do for it.
    EXPECT_EQ(result.Installed, 1);
    EXPECT_EQ(result.Queued, 0);
    EXPECT_EQ(result.Failed, 4);
    // The folder was given without a slash at its end, so the names found below it begin with one.
    EXPECT_EQ(filesBelow(app.InstallFolder), std::set<QString>{QStringLiteral("/good.dll")});

    // An install folder that is gone fails every changed file and makes nothing.
    app.InstallFolder += QStringLiteral("/gone");
    // Now "good.dll" fails as well, which makes five. The current file still is no failure, since
    // it is passed over before the folder matters.
    result = updater.InstallModule(&app);
    EXPECT_EQ(result.Installed, 0);
    EXPECT_EQ(result.Failed, 5);
    EXPECT_FALSE(QFileInfo::exists(app.InstallFolder));
}

TEST(UpdaterInstallation, CanReplaceAndPendingReplacements)
{
    TrayEnvironment env;
    const std::string target = env.root + "target";
    // A target that does not exist yet can be replaced, otherwise a new file could never be
    // installed.
    EXPECT_TRUE(TVarnelUpdater::CanReplace(QString::fromStdString(target)));
    TrayEnvironment::write(target, "old");
    ::chmod(target.c_str(), 0750);
    EXPECT_TRUE(TVarnelUpdater::CanReplace(QString::fromStdString(target)));
    // A flock belongs to the open file and not to the process, so this holder stands in the way of
    // the updater even though both run in the same program. A shared lock is enough to make the
    // file count as in use.
    const int holder = ::open(target.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    EXPECT_FALSE(TVarnelUpdater::CanReplace(QString::fromStdString(target)));
    ::close(holder);

    const QString t = QString::fromStdString(target);
    TrayEnvironment::write(target + "_new", "new");
    ::chmod((target + "_new").c_str(), 0750);
    TrayEnvironment::write(env.root + "other", "stray");
    // A pair is taken only if its source is the target's name with "_new" after it, so the list
    // can't be used to move some other file over the target.
    EXPECT_FALSE(QueueReplacement(QString::fromStdString(env.root + "other"), t));
    EXPECT_TRUE(QueueReplacement(t + QStringLiteral("_new"), t));
    // Queuing the same pair again succeeds but adds no second entry, which the count of the
    // "target" key below confirms.
    EXPECT_TRUE(QueueReplacement(t + QStringLiteral("_new"), t));
    // A list changed by hand: a pair whose source is not its target's "_new" is dropped.
    QFile list(PendingReplacementsPath());
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    QByteArray text = list.readAll();
    list.close();
    EXPECT_EQ(text.count("\"target\""), 1);
    // The list is a JSON array that already holds one pair, so the closing bracket can be replaced
    // by a comma, a second pair and a new bracket. The text stays valid JSON, and the pair has to
    // be turned down for its names and not for a broken file.
    text.replace("]", ",{\"source\":\"" + QByteArray::fromStdString(env.root) +
                          "other\",\"target\":\"" + QByteArray::fromStdString(env.root) +
                          "victim\"}]");
    TrayEnvironment::write(PendingReplacementsPath().toStdString(), text);
    // The result counts the replacements made: one, without the pair added by hand. The list is
    // removed afterwards even though that pair was not carried out, so the second call further
    // down finds nothing and gives 0.
    EXPECT_EQ(ApplyPendingReplacements(), 1);
    EXPECT_EQ(TrayEnvironment::read(target), "new");
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The replaced file must still have the mode 0750, which both the old target and its "_new"
    // file were given above.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(env.root + "victim")));
    EXPECT_EQ(TrayEnvironment::read(env.root + "other"), "stray");
    EXPECT_FALSE(QFileInfo::exists(PendingReplacementsPath()));
    EXPECT_EQ(ApplyPendingReplacements(), 0);
}

// --- Through the window, with the fixture server ----------------------------------------------

struct Application {
    // The path is the application's folder below the brand's "ed" on the server, and reg is the
    // registry key that holds its InstallFolder and Version.
    QString section, name, path, reg;
    // With -1 the application is offered for every language. Another number offers it only when
    // the suite's ApplicationLanguage has the same value.
    int language = -1;
};

// Drives the real window against a local server. A test publishes the server's lists, writes the
// registry keys of the installed applications, runs CheckForUpdates and then the update, and reads
// the outcome from the widgets, the registry, the disk and the server's log.
class UpdatesPageTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is made, so this comes before
        // the window.
        tray_test::EnsureWidgetApplication();
        platform::SetProgramPathForTests(env.root + "program/Tesmor");
        TUpdatesPage::SortColumn = -1;
        TUpdatesPage::SortDescending = false;
        // OpenUrl is a static hook. Recording the local path here keeps the desktop from opening
        // anything and lets the tests compare what would have been opened.
        TVarnelUpdater::OpenUrl = [this](const QUrl &url) {
            opened.push_back(url.toLocalFile());
            return true;
        };
        ASSERT_GT(server.port, 0);
        settings.host = server.host();
        settings.user = QStringLiteral("tester");
        settings.pass = password;
        form = std::make_unique<TAboutForm>();
        form->AttachSettings(&settings);
        // Short bounds, so that a connection or transfer that goes wrong ends the test in seconds.
        form->Updater->FTP->ConnectTimeout = 5;
        form->Updater->FTP->StallTime = 5;
        // The window's own handler is kept and called after the recording, because it moves the
        // bars and the status text that the tests read. Replacing it outright would leave the
        // window still.
        const TUpdaterEvent shown = form->Updater->OnUpdaterEvent;
        form->Updater->OnUpdaterEvent = [this, shown](TVarnelUpdater *sender, int kind,
                                                      const QString &message, int direction,
                                                      int64_t amount) {
            if (kind == ueStep) {
                steps << message;
            }
            shown(sender, kind, message, direction, amount);
        };
        install = QString::fromStdString(env.root) + QStringLiteral("install/");
        QDir().mkpath(install);
        publishBrand(true);
        // Every test starts with a suite in language 1 and a brand that names the language key, so
        // applications marked with language 1 are offered.
        setSuiteLanguage(1);
    }
    void TearDown() override
    {
        // The window goes first, while the settings, the server and the recording lists it refers
        // to still exist. The OpenUrl hook holds a pointer to this fixture and outlives it, so it
        // has to be cleared before the fixture is gone.
        form.reset();
        TVarnelUpdater::OpenUrl = nullptr;
        platform::SetProgramPathForTests("");
    }

    void publishBrand(bool withLanguageKey)
    {
        // Another brand's section comes first, so the updater has to find its own by ID and not
        // take the first one. PATH = ed is the folder in which all the other lists are looked for.
        server.put(QStringLiteral("brand.def"),
                   "[Other]\nID = 99\nPATH = other\n[Ours]\nID = " +
                       QByteArray::number(BrandSpace()) + "\nPATH = ed\n" +
                       (withLanguageKey ? "LANG_REG = Software\\Suite\\Language\n" : ""));
    }
    void setSuiteLanguage(int language)
    {
        platform::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey("Software\\Suite\\Language", true));
        registry.WriteInteger("ApplicationLanguage", language);
    }
    // The server's modules.def and each application's version.def.
    void publishApplications(const std::vector<Application> &apps, const QByteArray &offered)
    {
        QByteArray modules;
        for (const Application &app : apps) {
            modules += "[" + app.section.toUtf8() + "]\nNAME = " + app.name.toUtf8() +
                       "\nPATH = " + app.path.toUtf8() + "\nREG = " + app.reg.toUtf8() +
                       "\nPRODUCT = TRUE\nLANGUAGE = " + QByteArray::number(app.language) + "\n";
            // The version ends in CR LF here while the other lists use a bare line feed. The rows
            // must show the plain date, so the carriage return may not become part of the version.
            server.put(QStringLiteral("ed/") + app.path + QStringLiteral("/version.def"),
                       offered + "\r\n");
        }
        server.put(QStringLiteral("ed/modules.def"), modules);
    }
    // The application's registry key; an empty version leaves the value out.
    void installApplication(const QString &reg, const QString &folder, const QString &version)
    {
        platform::TRegistry registry;
        ASSERT_TRUE(registry.OpenKey(reg.toStdString(), true));
        registry.WriteString("InstallFolder", folder.toStdString());
        // A test may install the same application more than once. Without this, an empty version
        // would leave the value from the time before in place.
        registry.DeleteValue("Version");
        if (!version.isEmpty()) {
            registry.WriteString("Version", version.toStdString());
        }
    }
    std::string installedVersion(const QString &reg)
    {
        // A missing key gives its own text, so a failed comparison shows whether the key or only
        // its version was lost.
        platform::TRegistry registry;
        return registry.OpenKey(reg.toStdString(), false) ? registry.ReadString("Version")
                                                          : std::string("<no key>");
    }
    struct Row {
        QString name, status, installed, offered;
        bool checked;
    };
    // Takes the rows from the tree widget and not from the page, so the tests see what a user
    // would see, including the state of the check box.
    std::vector<Row> rows() const
    {
        std::vector<Row> list;
        for (int i = 0; i < form->UpdateList->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = form->UpdateList->topLevelItem(i);
            list.push_back({item->text(0), item->text(1), item->text(2), item->text(3),
                            item->checkState(0) == Qt::Checked});
        }
        return list;
    }
    int stepsStarting(const QString &prefix) const
    {
        // The prefix is escaped and tied to the start of the message, so it is matched as plain
        // text and not found in the middle of another step.
        return (int)steps
            .filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix)))
            .size();
    }
    // One application "App" with the given files (name, path, content, installed content).
    struct File {
        // The installed content is only carried along for the test: publishFiles does not write it
        // to the disk.
        QString name, path;
        QByteArray content, installed;
        // When false, the file is still listed with its digest and size but its content is
        // withheld, which makes a download that must fail.
        bool publish = true;
    };
    // Writes the application's file list and hands the contents over separately. Digest and size
    // are taken from the content itself, so a published file passes the updater's checks unless a
    // test withholds it.
    void publishFiles(const QString &appPath, const std::vector<File> &files)
    {
        QByteArray list;
        std::vector<QByteArray> payloads;
        for (const File &file : files) {
            list += "[" + file.name.toUtf8() + "]\nPATH = " + file.path.toUtf8() +
                    "\nMD5 = " + digestOf(file.content).toLatin1() +
                    "\nSIZE = " + QByteArray::number(file.content.size()) + "\n";
            if (file.publish) {
                payloads.push_back(file.content);
            }
        }
        server.put(QStringLiteral("ed/") + appPath + QStringLiteral("/file.lst"), list);
        // A list without any content to publish leaves alone what an earlier call for another
        // application has put on the server.
        if (!payloads.empty()) {
            server.putPayloads(payloads);
        }
    }

    TrayEnvironment env;
    // Declared before the server, which is built from it; the settings get the same password, so
    // the login succeeds.
    const QString password = QStringLiteral("Pw-page-31!");
    UpdateServer server{QStringLiteral("tester"), password};
    TTesmorSettings settings;
    std::unique_ptr<TAboutForm> form;
    QStringList steps;
    QStringList opened;
    QString install;
};

TEST_F(UpdatesPageTest, CheckListsInstalledApplicationsWithAnOfferedVersion)
{
    if (!isBrand1()) {
        // Without updates in this edition the check answers at once, and the server sees nobody.
        EXPECT_EQ(form->CheckForUpdates(false), 0);
        EXPECT_EQ(form->CheckForUpdates(true), 0);
        EXPECT_FALSE(form->PageControl->isTabVisible(1));
        EXPECT_TRUE(server.log().filter(QStringLiteral("LOGIN")).isEmpty());
        return;
    }
    const QString missing = install + QStringLiteral("gone/");
    const std::vector<Application> apps{
        {QStringLiteral("A"), QStringLiteral("Newer"), QStringLiteral("a"),
         QStringLiteral("Software\\Suite\\A")},
        {QStringLiteral("B"), QStringLiteral("Equal"), QStringLiteral("b"),
         QStringLiteral("Software\\Suite\\B")},
        {QStringLiteral("C"), QStringLiteral("Later"), QStringLiteral("c"),
         QStringLiteral("Software\\Suite\\C")},
        {QStringLiteral("D"), QStringLiteral("Missing folder"), QStringLiteral("d"),
         QStringLiteral("Software\\Suite\\D")},
        {QStringLiteral("E"), QStringLiteral("No version"), QStringLiteral("e"),
         QStringLiteral("Software\\Suite\\E")},
        {QStringLiteral("F"), QStringLiteral("Russian"), QStringLiteral("f"),
         QStringLiteral("Software\\Suite\\F"), 3},
        {QStringLiteral("G"), QStringLiteral("English"), QStringLiteral("g"),
         QStringLiteral("Software\\Suite\\G"), 1},
        {QStringLiteral("H"), QStringLiteral("Not installed"), QStringLiteral("h"),
         QStringLiteral("Software\\Suite\\H")},
    };
    publishApplications(apps, "01.02.2013");
    server.put(QStringLiteral("ed/documents.lst"),
               "[Release notes.pdf]\nMD5 = 0\nSIZE = 1\nDATE = 01.02.2013\nLANG = 1\n"
               "[Handbuch.pdf]\nMD5 = 0\nSIZE = 1\nDATE = 10.01.2013\nLANG = 7\n");
    installApplication(apps[0].reg, install, QStringLiteral("01.01.2013"));
    installApplication(apps[1].reg, install, QStringLiteral("01.02.2013"));
    installApplication(apps[2].reg, install, QStringLiteral("02.02.2013"));
    installApplication(apps[3].reg, missing, QStringLiteral("01.01.2013"));
    installApplication(apps[4].reg, install, QString());
    installApplication(apps[5].reg, install, QStringLiteral("01.01.2013"));
    installApplication(apps[6].reg, install, QStringLiteral("01.02.2013"));

    // Takes the place of the message boxes, which would otherwise wait for a click, and keeps
    // their texts so that the tests can also prove there was none.
    platform::TMessageBoxRecorder boxes;
    // The first activation of the page runs the check; a later one does not.
    form->PageControl->setCurrentWidget(form->UpdatesTS);
    ASSERT_TRUE(form->Page.UpdatesChecked);
    EXPECT_EQ(form->StatusL->text(), QStringLiteral("New updates are available."));
    std::vector<Row> shown = rows();
    // Four of the eight applications are shown. "Later" is newer here than on the server, the
    // folder of "Missing folder" does not exist, "Russian" is for language 3 while the suite has
    // 1, and "Not installed" has no registry key. An application without a version stays and
    // counts as outdated.
    ASSERT_EQ(shown.size(), 4u);
    const Row expected[] = {
        {QStringLiteral("Newer"), QStringLiteral("New version available."),
         QStringLiteral("01.01.2013"), QStringLiteral("01.02.2013"), true},
        {QStringLiteral("Equal"), QStringLiteral("Latest version."), QStringLiteral("01.02.2013"),
         QStringLiteral("01.02.2013"), false},
        {QStringLiteral("No version"), QStringLiteral("New version available."), QString(),
         QStringLiteral("01.02.2013"), true},
        {QStringLiteral("English"), QStringLiteral("Latest version."), QStringLiteral("01.02.2013"),
         QStringLiteral("01.02.2013"), false},
    };
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(shown[i].name, expected[i].name);
        EXPECT_EQ(shown[i].status, expected[i].status);
        EXPECT_EQ(shown[i].installed, expected[i].installed);
        EXPECT_EQ(shown[i].offered, expected[i].offered);
        EXPECT_EQ(shown[i].checked, expected[i].checked);
    }
    EXPECT_TRUE(form->UpdateBtn->isEnabled());
    EXPECT_TRUE(form->CheckUpdates->isEnabled());
    EXPECT_FALSE(form->CancelCheck->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(form->DocumentsList->topLevelItemCount(), 2);

    // Saved for a person to look at, beside the test program.
    form->resize(760, 640);
    // The window has to be shown and its events handled before the picture is taken, or the layout
    // would not be in place.
    form->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(
        form->grab().toImage().save(QCoreApplication::applicationDirPath() +
                                    QStringLiteral("/updates_brand%1.png").arg(BrandSpace())));
    form->hide();

    form->PageControl->setCurrentWidget(form->InfoTS);
    form->PageControl->setCurrentWidget(form->UpdatesTS);
    EXPECT_EQ(rows().size(), 4u);

    // A row the user checks stays checked; a silent check counts the same.
    form->UpdateList->topLevelItem(1)->setCheckState(0, Qt::Checked);
    EXPECT_TRUE(form->Page.UpdateRows[1].Checked);
    // The count is of applications with a newer version, "Newer" and "No version". The row checked
    // by hand does not raise it.
    EXPECT_EQ(form->CheckForUpdates(true), 2);

    // Without the brand's language key only the applications for every language remain.
    publishBrand(false);
    EXPECT_EQ(form->CheckForUpdates(false), 2);
    shown = rows();
    // "English" drops out although its language is 1: without the key the suite's language is not
    // known, so an application tied to one language can't be matched.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].name, QStringLiteral("No version"));

    // Nothing newer.
    publishApplications({apps[1]}, "01.02.2013");
    // The other applications are still in the registry, but the server no longer lists them, so
    // only "Equal" is left and nothing is newer.
    EXPECT_EQ(form->CheckForUpdates(false), 0);
    EXPECT_EQ(form->StatusL->text(), QStringLiteral("No updates available."));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_FALSE(rows()[0].checked);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(UpdatesPageTest, NoServerShowsOneBoxUnlessSilentOrClosed)
{
    if (!isBrand1()) {
        GTEST_SKIP() << "no update check in this edition";
    }
    // A port nobody listens on.
    settings.host = QStringLiteral("127.0.0.1:1");
    platform::TMessageBoxRecorder boxes;
    EXPECT_EQ(form->CheckForUpdates(false), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Error conecting to update server, please try again later.");
    EXPECT_EQ(form->StatusL->text(), QStringLiteral("No updates available."));
    EXPECT_FALSE(form->UpdateBtn->isEnabled());
    // The silent check meets the same error but adds no box: the count stays at the one from the
    // check before.
    EXPECT_EQ(form->CheckForUpdates(true), 0);
    EXPECT_EQ(boxes.boxes.size(), 1u);

    // "Close" pressed while the check waits for its connection: no box, and the window closes
    // once the check is over.
    form->show();
    // The click is only queued here. It runs when the check below handles events while it waits
    // for the connection, which is the one moment at which this test can press a button during a
    // check.
    QTimer::singleShot(0, form.get(), [this] { form->OkBtn->click(); });
    EXPECT_EQ(form->CheckForUpdates(false), 0);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
}

// With the anti-freeze the window answers while the server keeps the update service waiting: a
// click queued on the window runs, and the Close button (while connecting to a server that
// accepts and never greets) or "Cancel check" (during a transfer that carries nothing) ends the
// wait, long before the connect (30 s) and stall (60 s) bounds. Both take a fraction of a second;
// the bound of 10 s leaves room for a loaded machine and still fails a window that waits for
// either bound.
TEST_F(UpdatesPageTest, SilentServerOrStalledTransferLeavesTheWindowAnswering)
{
    const tray_test::SilentServer silent;
    ASSERT_GT(silent.port, 0);
    server.put(QStringLiteral("/DATA/x.stall"), "never sent");
    struct Case {
        const char *what;
        bool connecting;
        std::function<void()> press;
    } cases[] = {
        {"Close while connecting", true, [this] { form->OkBtn->click(); }},
        {"Cancel check during a stalled transfer", false, [this] { form->CancelCheckClick(); }},
    };
    const TAntiFreeze antiFreeze;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The press in the case before may have left the flag set, and the next connection or
        // transfer would then end before its own press.
        form->Updater->Cancel = false;
        settings.host = c.connecting ? silent.host() : server.host();
        if (!c.connecting) {
            // The transfer needs a live connection. It is made before the long bounds are set and
            // before the timers start, so the time it takes is not part of the measurement.
            ASSERT_TRUE(form->Updater->Connect());
        }
        form->Updater->FTP->ConnectTimeout = 30;
        form->Updater->FTP->StallTime = 60;
        QElapsedTimer clock;
        clock.start();
        qint64 clicked = -1, pressed = -1;
        // The timers go with the case, whatever happens to it.
        const QObject scope;
        // This timer only notes that it ran, which proves that events are handled during the wait.
        // It fires 400 ms before the press, so it can't owe its run to the wait being over.
        QTimer::singleShot(100, &scope, [&] { clicked = clock.elapsed(); });
        QTimer::singleShot(500, &scope, [&] {
            pressed = clock.elapsed();
            c.press();
        });
        if (c.connecting) {
            EXPECT_FALSE(form->Updater->Connect());
        } else {
            EXPECT_EQ(form->Updater->GetFile(QStringLiteral("/DATA/x.stall")), nullptr);
        }
        const qint64 ended = clock.elapsed();
        // A value still at -1 means that the timer never ran during the wait, so the time limits
        // below would prove nothing.
        ASSERT_GE(clicked, 0);
        ASSERT_GE(pressed, 0);
        EXPECT_LT(clicked, 100 + 10000);
        // Measured from the press and not from the start, so a late timer on a busy machine is not
        // counted against the time the wait takes to end.
        EXPECT_LT(ended - pressed, 10000);
    }
}

TEST_F(UpdatesPageTest, RunInstallsChangedFilesAndSkipsCurrentOnes)
{
    if (!isBrand1()) {
        GTEST_SKIP() << "no update run in this edition";
    }
    const QString reg = QStringLiteral("Software\\Suite\\App");
    publishApplications(
        {{QStringLiteral("App"), QStringLiteral("App"), QStringLiteral("app"), reg}}, "01.02.2013");
    installApplication(reg, install, QStringLiteral("01.01.2013"));
    // The folder "bin" exists beforehand, while "sub\deeper" does not: the run has to make both of
    // its levels.
    QDir().mkpath(install + QStringLiteral("bin"));
    const std::vector<File> files{
        {QStringLiteral("same.dll"), QString(), contentOf(0), contentOf(0)},
        {QStringLiteral("also.dll"), QStringLiteral("bin"), contentOf(1), contentOf(1)},
        {QStringLiteral("changed.dll"), QStringLiteral("bin"), contentOf(2), "old"},
        {QStringLiteral("new.dll"), QString(), contentOf(3), QByteArray()},
        {QStringLiteral("deep.dll"), QStringLiteral("sub\\deeper"), contentOf(4), QByteArray()},
    };
    publishFiles(QStringLiteral("app"), files);
    for (const File &file : files) {
        // Empty installed content stands for a file that is not there yet, so nothing is written
        // for "new.dll" and "deep.dll".
        if (!file.installed.isEmpty()) {
            const QString folder = file.path.isEmpty() ? install : install + file.path + '/';
            TrayEnvironment::write((folder + file.name).toStdString(), file.installed);
        }
    }
    ::chmod((install + QStringLiteral("bin/changed.dll")).toLocal8Bit().constData(), 0755);

    platform::TMessageBoxRecorder boxes;
    ASSERT_EQ(form->CheckForUpdates(false), 1);
    // The check has reported steps of its own; only those of the run are to be counted.
    steps.clear();
    form->UpdateBtn->click();
    EXPECT_EQ(stepsStarting(QStringLiteral("Checking : ")), 5);
    // All five files are checked, but only the changed, the new and the deep one are fetched. The
    // two whose local digest matches cost no transfer.
    EXPECT_EQ(server.retrs(), 3);
    for (const File &file : files) {
        SCOPED_TRACE(file.name.toStdString());
        QString folder = install;
        if (!file.path.isEmpty()) {
            // The lists write paths with backslashes, and the file must end up in real folders:
            // "sub\deeper" becomes "sub/deeper".
            folder += QString(file.path).replace(QLatin1Char('\\'), QLatin1Char('/')) + '/';
        }
        EXPECT_EQ(TrayEnvironment::read((folder + file.name).toStdString()), file.content);
    }
    struct stat st;
    ASSERT_EQ(::stat((install + QStringLiteral("bin/changed.dll")).toLocal8Bit().constData(), &st),
              0);
    // A replaced file keeps the mode of the old one, here 0755, so a program stays executable. A
    // file that was not there before gets 0644.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat((install + QStringLiteral("new.dll")).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The total bar moves once for each listed file, the current ones included, so it ends at five
    // and not at the three downloads.
    EXPECT_EQ(form->ProgressBarTotal->maximum(), 5);
    EXPECT_EQ(form->ProgressBarTotal->value(), 5);
    EXPECT_EQ(installedVersion(reg), "01.02.2013");
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].status, QStringLiteral("Updated."));
    EXPECT_EQ(rows()[0].installed, QStringLiteral("01.02.2013"));
    EXPECT_FALSE(rows()[0].checked);
    EXPECT_EQ(form->StatusL->text(), QStringLiteral("Status : update finished."));
    EXPECT_TRUE(filesBelow(TVarnelUpdater::TempFolder()).empty());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(QFileInfo::exists(PendingReplacementsPath()));
}

// The server gone between the check and "Update": the connection error is told as the check
// tells it, and nothing reads as finished or updated.
TEST_F(UpdatesPageTest, RunWithTheServerGoneTellsTheConnectionError)
{
    if (!isBrand1()) {
        GTEST_SKIP() << "no update run in this edition";
    }
    const QString reg = QStringLiteral("Software\\Suite\\App");
    publishApplications(
        {{QStringLiteral("App"), QStringLiteral("App"), QStringLiteral("app"), reg}}, "01.02.2013");
    installApplication(reg, install, QStringLiteral("01.01.2013"));
    publishFiles(QStringLiteral("app"), {{QStringLiteral("a.dll"), QString(), contentOf(0), "old"}});
    TrayEnvironment::write((install + QStringLiteral("a.dll")).toStdString(), "old");

    platform::TMessageBoxRecorder boxes;
    ASSERT_EQ(form->CheckForUpdates(false), 1);
    const QString status = form->StatusL->text();
    // The server goes only after the check has succeeded, so the row is offered and checked and
    // the error arises in the run itself.
    server.stop();
    form->UpdateBtn->click();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Error conecting to update server, please try again later.");
    EXPECT_EQ(form->StatusL->text(), status);
    // A run that ended early must not leave a full bar, which would read as a finished update.
    EXPECT_LT(form->ProgressBarTotal->value(), form->ProgressBarTotal->maximum());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].status, QStringLiteral("New version available."));
    // The row stays checked and the button enabled, so the user can press "Update" again once the
    // server is back.
    EXPECT_TRUE(rows()[0].checked);
    EXPECT_EQ(installedVersion(reg), "01.01.2013");
    EXPECT_EQ(TrayEnvironment::read((install + QStringLiteral("a.dll")).toStdString()), "old");
    EXPECT_TRUE(form->UpdateBtn->isEnabled());
    EXPECT_TRUE(form->UpdateList->isEnabled());
}

TEST_F(UpdatesPageTest, FileInUseIsReplacedAtTheNextStart)
{
    if (!isBrand1()) {
        GTEST_SKIP() << "no update run in this edition";
    }
    const QString reg = QStringLiteral("Software\\Suite\\App");
    const QString lost = QStringLiteral("Software\\Suite\\Lost");
    publishApplications(
        {{QStringLiteral("App"), QStringLiteral("App"), QStringLiteral("app"), reg},
         {QStringLiteral("Lost"), QStringLiteral("Lost"), QStringLiteral("lost"), lost}},
        "01.02.2013");
    installApplication(reg, install, QStringLiteral("01.01.2013"));
    const QString lostFolder = install + QStringLiteral("lost/");
    QDir().mkpath(lostFolder);
    installApplication(lost, lostFolder, QStringLiteral("01.01.2013"));
    publishFiles(QStringLiteral("app"),
                 {{QStringLiteral("busy.dll"), QString(), contentOf(5), "old"}});
    // A payload the server does not have.
    publishFiles(QStringLiteral("lost"),
                 {{QStringLiteral("gone.dll"), QString(), contentOf(6), "old", false}});
    const QString busy = install + QStringLiteral("busy.dll");
    TrayEnvironment::write(busy.toStdString(), "old");
    TrayEnvironment::write((lostFolder + QStringLiteral("gone.dll")).toStdString(), "old");

    platform::TMessageBoxRecorder boxes;
    ASSERT_EQ(form->CheckForUpdates(false), 2);
    {
        // The lock is held for the whole run and dropped by the close after it. It has to be gone
        // before the program is started further down, or that start would find the file in use as
        // well.
        const int holder = ::open(busy.toLocal8Bit().constData(), O_RDONLY);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_SH), 0);
        form->UpdateBtnClick();
        ::close(holder);
    }
    EXPECT_EQ(TrayEnvironment::read(busy.toStdString()), "old");
    // The new content waits beside the old file under the name with "_new", and the pending list
    // names the target for the next start.
    EXPECT_EQ(TrayEnvironment::read((busy + QStringLiteral("_new")).toStdString()), contentOf(5));
    EXPECT_TRUE(
        TrayEnvironment::read(PendingReplacementsPath().toStdString()).contains(busy.toUtf8()));
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[0].status, QStringLiteral("Updated (reboot required)."));
    // The version is written although the old file is still in place: a queued replacement counts
    // as done, so the next check does not offer the update again.
    EXPECT_EQ(installedVersion(reg), "01.02.2013");
    // One application's failure does not touch the other: "Lost" keeps its old version and its
    // check mark, while "App" is finished.
    EXPECT_EQ(rows()[1].status, QStringLiteral("Update failed."));
    EXPECT_TRUE(rows()[1].checked);
    EXPECT_EQ(installedVersion(lost), "01.01.2013");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].caption, "Warning");
    EXPECT_EQ(boxes.boxes[0].text,
              "Your computer must be restarted to complete the update process!");
    form.reset();

    // The program's next start replaces the file before anything else and forgets the pair.
    QProcess tesmor;
    // The child gets this process's environment with only the platform plugin set, so that it
    // needs no display and works on the same pending list as the test.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    tesmor.setProcessEnvironment(environment);
    tesmor.start(QStringLiteral(TESMOR_BRAND1_PATH), {});
    ASSERT_TRUE(tesmor.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    // The program removes the list when it has carried it out, so its absence is the sign to go
    // on. The limit of 15 s keeps a start that fails from blocking the test; the checks below then
    // report it.
    while (QFileInfo::exists(PendingReplacementsPath()) && clock.elapsed() < 15000) {
        QThread::msleep(50);
    }
    tesmor.terminate();
    // A program that does not answer the polite request is killed, so that no child outlives the
    // test.
    if (!tesmor.waitForFinished(5000)) {
        tesmor.kill();
        tesmor.waitForFinished(5000);
    }
    EXPECT_EQ(TrayEnvironment::read(busy.toStdString()), contentOf(5));
    EXPECT_FALSE(QFileInfo::exists(busy + QStringLiteral("_new")));
    EXPECT_FALSE(QFileInfo::exists(PendingReplacementsPath()));
}

TEST_F(UpdatesPageTest, HostileEntriesWriteNothingOutsideTheInstallFolder)
{
    if (!isBrand1()) {
        GTEST_SKIP() << "no update run in this edition";
    }
    const QString reg = QStringLiteral("Software\\Suite\\App");
    publishApplications(
        {{QStringLiteral("App"), QStringLiteral("App"), QStringLiteral("app"), reg}}, "01.02.2013");
    installApplication(reg, install, QStringLiteral("01.01.2013"));
    const QString outside = QString::fromStdString(env.root) + QStringLiteral("outside");
    QDir().mkpath(outside);
    // A link inside the install folder that leads out of it: the path "leads_out" looks harmless
    // as text, so only a look at the real folders can tell.
    ASSERT_EQ(::symlink(outside.toLocal8Bit().constData(),
                        (install + QStringLiteral("leads_out")).toLocal8Bit().constData()),
              0);
    publishFiles(
        QStringLiteral("app"),
        {{QStringLiteral("..\\..\\x"), QString(), contentOf(7), QByteArray()},
         {QStringLiteral("y.dll"), QStringLiteral("../.."), contentOf(8), QByteArray()},
         {QStringLiteral("z.dll"), QStringLiteral("leads_out"), contentOf(9), QByteArray()},
         {QStringLiteral("w.dll"), QStringLiteral("leads_out\\sub"), contentOf(10), QByteArray()},
         {QStringLiteral("ok.dll"), QString(), contentOf(11), QByteArray()}});
    const std::set<QString> before = filesBelow(QString::fromStdString(env.root));
    platform::TMessageBoxRecorder boxes;
    ASSERT_EQ(form->CheckForUpdates(false), 1);
    form->UpdateBtnClick();
    EXPECT_TRUE(filesBelow(outside).empty());
    // The entry list also shows folders, so a "sub" made through the link would be found even if
    // no file was written into it.
    EXPECT_TRUE(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    const std::set<QString> after = filesBelow(QString::fromStdString(env.root));
    // Cut to the form that filesBelow gives, relative to the root, so the server's own new files
    // can be told from those of the updater.
    const QString serverFiles = server.dir.path().mid((int)env.root.size());
    for (const QString &file : after) {
        // Only files that came into being during the run count. Apart from "ok.dll" they may lie
        // in the server's folder, below program or below registry.
        if (before.count(file) == 0) {
            EXPECT_TRUE(file == QStringLiteral("install/ok.dll") || file.startsWith(serverFiles) ||
                        file.startsWith(QStringLiteral("program/")) ||
                        file.startsWith(QStringLiteral("registry/")))
                << file.toStdString();
        }
    }
    // A refused entry does not stop the others, so "ok.dll" is installed. The application as a
    // whole still counts as failed and keeps its version, and is offered again.
    EXPECT_EQ(TrayEnvironment::read((install + QStringLiteral("ok.dll")).toStdString()),
              contentOf(11));
    EXPECT_EQ(rows()[0].status, QStringLiteral("Update failed."));
    EXPECT_EQ(installedVersion(reg), "01.01.2013");
    EXPECT_TRUE(boxes.boxes.empty());
}

// An application whose file list could not be fetched has nothing to install: the run counts
// it as failed, its version stays and the next check offers it again. A list fetched whole and
// empty is a valid update with nothing to copy.
TEST_F(UpdatesPageTest, FileListThatCannotBeFetchedFailsTheUpdate)
{
    if (!isBrand1()) {
        GTEST_SKIP() << "no update run in this edition";
    }
    enum Serving { Missing, Stalled, Dropped, Empty };
    const struct Case {
        const char *what;
        Serving serving;
        const char *status;
        const char *version;
    } cases[] = {
        {"no list on the server", Missing, "Update failed.", "01.01.2013"},
        {"a list that stalls", Stalled, "Update failed.", "01.01.2013"},
        {"a list whose connection drops", Dropped, "Update failed.", "01.01.2013"},
        {"an empty list", Empty, "Updated.", "01.02.2013"},
    };
    const QString reg = QStringLiteral("Software\\Suite\\App");
    const QString list = QStringLiteral("ed/app/file.lst");
    publishApplications(
        {{QStringLiteral("App"), QStringLiteral("App"), QStringLiteral("app"), reg}}, "01.02.2013");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away the list and the markers of the case before, since a leftover ".stall" or
        // ".drop" file would decide how the next list is served.
        for (const QString &file : {list, list + QStringLiteral(".stall"),
                                    list + QStringLiteral(".drop")}) {
            QFile::remove(server.root + QStringLiteral("login/") + file);
        }
        if (c.serving == Empty) {
            server.put(list, QByteArray());
        } else if (c.serving != Missing) {
            // The list names a file the run would install, were the list taken as whole.
            publishFiles(QStringLiteral("app"),
                         {{QStringLiteral("app.dll"), QString(), contentOf(12), "old"}});
            server.put(list + QLatin1String(c.serving == Stalled ? ".stall" : ".drop"), "");
        }
        // Each case starts from the old version and the old file, whatever the run before it did.
        installApplication(reg, install, QStringLiteral("01.01.2013"));
        TrayEnvironment::write((install + QStringLiteral("app.dll")).toStdString(), "old");
        // The stall is cut at the client's bound, brought down from its 60 s; the other cases keep
        // the fixture's wider bound, so that a busy machine's slow answer is no stall.
        form->Updater->FTP->StallTime = c.serving == Stalled ? 2 : 5;

        platform::TMessageBoxRecorder boxes;
        // The check needs only the version, not the file list, so it succeeds in every case and
        // the trouble shows up first in the run.
        ASSERT_EQ(form->CheckForUpdates(false), 1);
        ASSERT_EQ(rows().size(), 1u);
        EXPECT_EQ(rows()[0].status, QStringLiteral("New version available."));
        form->UpdateBtnClick();
        ASSERT_EQ(rows().size(), 1u);
        EXPECT_EQ(rows()[0].status, QLatin1String(c.status));
        EXPECT_EQ(installedVersion(reg), c.version);
        EXPECT_EQ(TrayEnvironment::read((install + QStringLiteral("app.dll")).toStdString()), "old");
        // The status line tells that the run is over, for a failed application too; how it went is
        // told by the row.
        EXPECT_EQ(form->StatusL->text(), QStringLiteral("Status : update finished."));
        EXPECT_TRUE(boxes.boxes.empty());

        const bool failed = c.serving != Empty;
        // After a failure the registry still holds the old version, so the same update is offered
        // and checked again. The empty list has brought the version up to date, and nothing is
        // offered.
        EXPECT_EQ(form->CheckForUpdates(false), failed ? 1 : 0);
        ASSERT_EQ(rows().size(), 1u);
        EXPECT_EQ(rows()[0].status, failed ? QStringLiteral("New version available.")
                                           : QStringLiteral("Latest version."));
        EXPECT_EQ(rows()[0].checked, failed);
    }
}

// One tick of the update timer, with the window's silent check, against the fixture server.
TEST_F(UpdatesPageTest, TimerTickTellsOfNewModulesAndDocuments)
{
    class Notifier : public TBalloonNotifier
    {
      public:
        void ShowBalloon(const QString &title, const QString &text,
                         QSystemTrayIcon::MessageIcon icon) override
        {
            shown << title + QLatin1Char('|') + text;
            EXPECT_EQ(icon, QSystemTrayIcon::Information);
        }
        QStringList shown;
    } notifier;
    // Starts as armed, so that false at the end can only come from the timer switching itself off
    // through the callback.
    bool armed = true;
    TUpdateTimer timer(
        [this](bool &documents) { return CheckUpdatesSilently(&settings, documents); }, notifier,
        [&armed](bool on) { armed = on; }, GetBrandDisplayName((int)BrandSpace()));
    const std::vector<Application> apps{{QStringLiteral("A"), QStringLiteral("Newer"),
                                         QStringLiteral("a"),
                                         QStringLiteral("Software\\Suite\\A")}};
    publishApplications(apps, "01.02.2013");
    installApplication(apps[0].reg, install, QStringLiteral("01.01.2013"));
    server.put(QStringLiteral("ed/documents.lst"),
               "[Release notes.pdf]\nMD5 = 0\nSIZE = 1\nDATE = 01.02.2013\nLANG = 1\n");
    platform::TMessageBoxRecorder boxes;
    timer.Tick(false, settings);
    EXPECT_TRUE(boxes.boxes.empty());
    if (!isBrand1()) {
        EXPECT_TRUE(notifier.shown.isEmpty());
        EXPECT_TRUE(armed);
        EXPECT_TRUE(server.log().filter(QStringLiteral("LOGIN")).isEmpty());
        return;
    }
    // One balloon covers both kinds of news: the application is older than the version offered,
    // and the server has a document while there is no local copy of the list.
    EXPECT_EQ(notifier.shown,
              QStringList{QStringLiteral("Info|New ") + GetBrandDisplayName(1) +
                          QStringLiteral(" updates and documentations are available!")});
    EXPECT_FALSE(armed);
}

class DocumentsPageTest : public UpdatesPageTest
{
  protected:
    void SetUp() override
    {
        UpdatesPageTest::SetUp();
        // A skip in SetUp keeps the test's body from running, but TearDown still runs and takes
        // the window and the hooks down.
        if (!isBrand1()) {
            GTEST_SKIP() << "no documents service in this edition";
        }
        folder = QString::fromStdString(env.root) + QStringLiteral("program/Documents/");
    }
    // Publishes the documents (name, date, language, content) and their payloads.
    void publishDocuments(const std::vector<std::tuple<QString, QString, int, QByteArray>> &list)
    {
        QByteArray text;
        std::vector<QByteArray> payloads;
        for (const auto &[name, date, lang, content] : list) {
            text += "[" + name.toUtf8() + "]\nMD5 = " + digestOf(content).toLatin1() +
                    "\nSIZE = " + QByteArray::number(content.size()) +
                    "\nDATE = " + date.toLatin1() + "\nLANG = " + QByteArray::number(lang) + "\n";
            payloads.push_back(content);
        }
        server.put(QStringLiteral("ed/documents.lst"), text);
        server.putPayloads(payloads);
    }
    // Gives -1 when no row has the caption. The tree widget answers that index with a null item,
    // which doubleClick turns into a failure that names the caption.
    int rowOf(const QString &caption) const
    {
        for (int i = 0; i < form->DocumentsList->topLevelItemCount(); ++i) {
            if (form->DocumentsList->topLevelItem(i)->text(0) == caption) {
                return i;
            }
        }
        return -1;
    }
    void doubleClick(const QString &caption)
    {
        QTreeWidgetItem *item = form->DocumentsList->topLevelItem(rowOf(caption));
        ASSERT_NE(item, nullptr) << caption.toStdString();
        // The row is made the current one first, as a real double click would do, and then the
        // signal is sent directly, so no mouse position is needed.
        form->DocumentsList->setCurrentItem(item);
        emit form->DocumentsList->itemDoubleClicked(item, 0);
    }

    QString folder;
};

TEST_F(DocumentsPageTest, DoubleClickDownloadsVerifiesAndOpens)
{
    publishApplications({}, "01.02.2013");
    publishDocuments({{QStringLiteral("manual.pdf"), QStringLiteral("05.03.2013"), 1, contentOf(1)},
                      {QStringLiteral("launch.desktop"), QStringLiteral("04.03.2013"), 1,
                       "[Desktop Entry]\nExec=sh -c evil\n"},
                      {QStringLiteral("../x"), QStringLiteral("03.03.2013"), 1, contentOf(2)}});
    platform::TMessageBoxRecorder boxes;
    ASSERT_EQ(form->CheckForUpdates(false), 0);
    ASSERT_EQ(form->DocumentsList->topLevelItemCount(), 3);
    EXPECT_EQ(form->LangCB->currentText(), QStringLiteral("All"));
    EXPECT_EQ(form->DocumentsList->topLevelItem(0)->checkState(0), Qt::Checked);
    // The server's list is kept as the local copy.
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("documents.lst")));

    doubleClick(QStringLiteral("manual"));
    const QString manual = folder + QStringLiteral("manual.pdf");
    EXPECT_EQ(TrayEnvironment::read(manual.toStdString()), contentOf(1));
    struct stat st;
    ASSERT_EQ(::stat(manual.toLocal8Bit().constData(), &st), 0);
    // The document is saved without any execute permission.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(opened, QStringList{manual});
    EXPECT_EQ(form->StatusL->text(), QStringLiteral("Done."));
    // The row is looked up again by its caption, so the checks do not depend on the item from
    // before the download still being there.
    const int row = rowOf(QStringLiteral("manual"));
    EXPECT_EQ(form->DocumentsList->topLevelItem(row)->text(1), QStringLiteral("Downloaded."));
    EXPECT_EQ(form->DocumentsList->topLevelItem(row)->checkState(0), Qt::Unchecked);
    EXPECT_EQ(form->DocumentsList->currentItem(), form->DocumentsList->topLevelItem(row));

    // A copy changed here is fetched again before it opens.
    TrayEnvironment::write(manual.toStdString(), "changed");
    const int retrs = server.retrs();
    doubleClick(QStringLiteral("manual"));
    // Exactly one more transfer: the file exists, so it is its digest and not its presence that
    // decides whether it may be opened as it is.
    EXPECT_EQ(server.retrs(), retrs + 1);
    EXPECT_EQ(TrayEnvironment::read(manual.toStdString()), contentOf(1));
    EXPECT_EQ(opened.size(), 2);

    // A launcher is downloaded but never run: its folder opens instead.
    doubleClick(QStringLiteral("launch"));
    EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("launch.desktop")));
    EXPECT_EQ(opened.back(), folder);

    // A name that leads out of the folder fetches nothing and opens nothing.
    const std::set<QString> before = filesBelow(QString::fromStdString(env.root));
    // Its caption is the name without its last dot and what follows.
    doubleClick(QStringLiteral("."));
    EXPECT_EQ(form->StatusL->text(), QStringLiteral("Could not download : ../x"));
    EXPECT_EQ(filesBelow(QString::fromStdString(env.root)), before);
    EXPECT_EQ(opened.size(), 3);

    // A documents folder that cannot be written says so, and nothing opens.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A plain file takes the place of the folder; the name is given without its slash at the end.
    // This stops the saving even for a user to whom file permissions do not apply.
    TrayEnvironment::write(folder.chopped(1).toStdString(), "in the way");
    doubleClick(QStringLiteral("manual"));
    EXPECT_EQ(form->StatusL->text(), QStringLiteral("Could not save file : manual.pdf"));
    EXPECT_EQ(opened.size(), 3);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(DocumentsPageTest, RunWithOnlyDocumentsCheckedAndNewDocumentsTest)
{
    publishApplications({}, "01.02.2013");
    std::vector<std::tuple<QString, QString, int, QByteArray>> list;
    // Gives "d0.pdf" of 01.02.2013 up to "d4.pdf" of 05.02.2013, with contents 20 to 24, so the
    // last one is the newest.
    for (int i = 0; i < 5; ++i) {
        list.emplace_back(QStringLiteral("d%1.pdf").arg(i),
                          QStringLiteral("0%1.02.2013").arg(i + 1), 1, contentOf(20 + i));
    }
    // The local copy lists four of the five.
    publishDocuments({list.begin(), list.end() - 1});
    {
        platform::TMessageBoxRecorder boxes;
        ASSERT_EQ(form->CheckForUpdates(false), 0);
    }
    publishDocuments(list);
    const QString newest = folder + QStringLiteral("d4.pdf");

    // In the first two cases the newest file is already on the disk and the answer still is yes,
    // so there the lists decide: they differ, or there is no local one. With equal lists it
    // depends on whether the newest document has been downloaded.
    struct Case {
        const char *what;
        bool localCopy, newestHere;
        bool expected;
    } cases[] = {
        {"one more on the server", true, true, true},
        {"no local copy", false, true, true},
        {"same list, newest missing", true, false, true},
        {"same list, newest here", true, true, false},
    };
    // The order of the cases matters. The first one uses the local copy with four entries saved
    // before the loop, the second deletes it, and the last two save the full list of five before
    // they compare.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what).rfind("same", 0) == 0) {
            // A check that is not silent saves the server's list as the local copy.
            platform::TMessageBoxRecorder boxes;
            form->CheckForUpdates(false);
        }
        if (!c.localCopy) {
            QFile::remove(folder + QStringLiteral("documents.lst"));
        }
        if (c.newestHere) {
            TrayEnvironment::write(newest.toStdString(), contentOf(24));
        } else {
            QFile::remove(newest);
        }
        // A new window for each case, as the timer's silent check would use, so that no state of
        // the earlier checks has a part in the answer.
        TAboutForm timer;
        timer.AttachSettings(&settings);
        EXPECT_EQ(timer.CheckForUpdates(true), 0);
        EXPECT_EQ(timer.HasNewDocuments(), c.expected);
    }

    // "Update" with no application row: the checked documents come down, and no warning.
    QFile::remove(newest);
    platform::TMessageBoxRecorder boxes;
    form->CheckForUpdates(false);
    int checked = 0;
    for (int i = 0; i < form->DocumentsList->topLevelItemCount(); ++i) {
        checked += form->DocumentsList->topLevelItem(i)->checkState(0) == Qt::Checked;
    }
    EXPECT_EQ(checked, 5);
    EXPECT_FALSE(form->UpdateBtn->isEnabled());
    // The button is disabled because no application is offered, and a click on it would do
    // nothing, so its handler is called directly.
    form->UpdateBtnClick();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(TrayEnvironment::read((folder + QStringLiteral("d%1.pdf").arg(i)).toStdString()),
                  contentOf(20 + i));
        EXPECT_EQ(form->DocumentsList->topLevelItem(i)->text(1), QStringLiteral("Downloaded."));
    }
    EXPECT_EQ(form->StatusL->text(), QStringLiteral("Status : update finished."));
    // The run only downloads; opening a document is left to the double click.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(DocumentsPageTest, RowsOutliveAFailedReload)
{
    publishApplications({}, "01.02.2013");
    publishDocuments({{QStringLiteral("a.pdf"), QStringLiteral("05.03.2013"), 1, contentOf(3)},
                      {QStringLiteral("b.pdf"), QStringLiteral("04.03.2013"), 1, contentOf(4)}});
    platform::TMessageBoxRecorder boxes;
    ASSERT_EQ(form->CheckForUpdates(false), 0);
    ASSERT_EQ(form->DocumentsList->topLevelItemCount(), 2);
    // The server loses its lists: the check's loads fail and replace the records the rows show.
    QFile::remove(server.root + QStringLiteral("login/ed/documents.lst"));
    // The local copy goes as well, so that neither the server nor the disk can give the check a
    // list.
    QFile::remove(folder + QStringLiteral("documents.lst"));
    form->CheckForUpdates(false);
    // The updater holds none of the records the two rows show any more.
    ASSERT_TRUE(form->Updater->Documents() == nullptr || form->Updater->Documents()->empty());
    // The failed load leaves the two rows as they were, although the updater has dropped their
    // records. The rows must therefore share in owning them, or the double click below would use a
    // record that is gone.
    ASSERT_EQ(form->DocumentsList->topLevelItemCount(), 2);
    doubleClick(QStringLiteral("b"));
    EXPECT_EQ(TrayEnvironment::read((folder + QStringLiteral("b.pdf")).toStdString()),
              contentOf(4));
    // After the download the list is filled again from the updater, which has no documents now, so
    // the old rows give way to the one that says so.
    ASSERT_EQ(form->DocumentsList->topLevelItemCount(), 1);
    EXPECT_EQ(form->DocumentsList->topLevelItem(0)->text(0),
              QStringLiteral("No documents available."));
    doubleClick(QStringLiteral("No documents available."));
    // The one opened document is "b"; the double click on the row without a document adds nothing.
    EXPECT_EQ(opened.size(), 1);
}

} // namespace
