/*
 * Drives a panel that joins a folder tree, a file list, a name field and a filter, along with the
 * dialog that asks for a new folder's name. A move in the tree or the list must reach the other, a
 * chosen file fills the name, and the filter decides which files are listed. Tests act by
 * selecting items, sending key messages and clicking, while a modal driver stands in for the user
 * of the dialog. Each test has its own program folder, files and text tables, and the global path,
 * settings and driver are restored afterwards.
 */
#include "folder_name_dialog.h"
#include "form_translation.h"
#include "message_box.h"
#include "open_save_panel.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "translate.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace components;
namespace fs = std::filesystem;

namespace
{

// A program folder of its own (the shipped text table for the panel's texts, translation
// tables made by the tests) and a folder of files for the panel to show.
class OpenSavePanelTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString() + "/";
        // QFile::copy does not create folders, so the target folder must exist first.
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "Translations")));
        ASSERT_TRUE(QFile::copy(QString(SUITE_TRANSLATIONS_DIR) + "TextComponents.db",
                                QString::fromStdString(root + "Translations/TextComponents.db")));
        platform::SetProgramPathForTests(root + "Tesmor");
        // Dropped after the program path is set, so that the settings used from here on belong to
        // this test. The translation tests later switch the language from 1 to 3.
        DeleteSetariVarnel();
        SetariVarnel()->IndexLimba = 1;
        files = root + "files";
        for (const char *folder : {"alpha", "beta", "gamma"}) {
            fs::create_directories(files + "/" + folder);
        }
        // Three folders, two .mrk files and one other file: the filter test counts on these
        // numbers.
        for (const char *file : {"a.mrk", "b.mrk", "notes.txt"}) {
            std::ofstream(files + "/" + file) << "x";
        }
        // Clears the driver and keeps the one that was installed, so TearDown can put it back.
        old_driver = SetModalDriver(nullptr);
    }
    void TearDown() override
    {
        // The drivers set by the tests capture local variables by reference and must not stay
        // installed once a test has returned.
        SetModalDriver(old_driver);
        DeleteSetariVarnel();
        platform::SetProgramPathForTests("");
    }

    // Opening creates an empty database when there is none, so a statement on Texts needs
    // something to have been translated beforehand. A failed assertion here ends just this helper,
    // not the calling test.
    void sql(const std::string &statement)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((root + "Translations/TranslationsComponents.db").c_str(), &db),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << statement << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    std::vector<std::string> listing(const std::string &folder) const
    {
        std::vector<std::string> out;
        for (const auto &entry : fs::directory_iterator(folder)) {
            out.push_back(entry.path().filename().string());
        }
        // The order in which a directory is read is unspecified; sorting makes two listings
        // comparable.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Opens the node first so that its subfolders are there to be searched. Returns null when no
    // child has that name.
    static TFolderNode *child(TDhCheckFolder *tree, TFolderNode *node, const std::string &name)
    {
        tree->Open(node);
        for (int i = 0; i < node->Count(); ++i) {
            if (node->Item(i)->Text() == name) {
                return node->Item(i);
            }
        }
        return nullptr;
    }

    QTemporaryDir dir;
    std::string root, files;
    TModalDriver old_driver;
};

TEST_F(OpenSavePanelTest, ARefusedNameShowsThePopupLosesItsCharactersAndIsNotReported)
{
    TOpenSavePanel panel(nullptr);
    panel.SetBounds(0, 0, 600, 400);
    struct Report {
        TComponent *sender;
        int key;
        TShiftState shift;
    };
    std::vector<Report> reports;
    panel.OnKeyUpNumeFisier = [&](TComponent *sender, int &key, TShiftState shift) {
        reports.push_back({sender, key, shift});
    };
    TEdit *field = panel.CampNumeFisier();
    Clipboard() = "a:b";
    // Pasting gets a refused character into the field. It is found at the following key-up, which
    // removes the character and selects the rest, so the next key typed replaces it.
    field->PasteFromClipboard();
    field->Perform(WM_KEYUP, 'V', ssCtrl);
    EXPECT_EQ(field->Text(), "ab");
    EXPECT_EQ(field->SelStart(), 0);
    EXPECT_EQ(field->SelLength(), 2);
    EXPECT_TRUE(reports.empty());
    TPopupMesaj *popup = panel.Popup();
    EXPECT_TRUE(popup->Visible());
    EXPECT_EQ(popup->BoundsRect(), Rect(254, 373, 254 + 250, 373 + 50));
    EXPECT_EQ(popup->Label()->Caption(),
              "A name cannot contain any of the characters / \\ : * ? < > | \"");

    for (char refused : std::string("/\\:*?<>|\"")) {
        // The character stands both inside and at the end, so removing just the first occurrence
        // would not pass.
        field->SetText(std::string("x") + refused + "y" + refused);
        field->Perform(WM_KEYUP, 'Q');
        EXPECT_EQ(field->Text(), "xy") << refused;
    }
    EXPECT_TRUE(reports.empty());

    field->SetText("plan.mrk");
    field->Perform(WM_KEYUP, 'K', ssShift);
    ASSERT_EQ(reports.size(), 1u);
    // The handler receives the panel as sender, not the inner field.
    EXPECT_EQ(reports[0].sender, &panel);
    EXPECT_EQ(reports[0].key, 'K');
    EXPECT_EQ(reports[0].shift, (TShiftState)ssShift);
}

// The tree moves the list and the list the tree; neither's echo moves the other back, and a
// folder that differs only by its final '/' is the same folder.
TEST_F(OpenSavePanelTest, TreeAndListFollowEachOther)
{
    TOpenSavePanel panel(nullptr);
    std::vector<std::string> tree_moves;
    panel.OnChangeFolderArbore = [&](const std::string &path) { tree_moves.push_back(path); };
    panel.SetDirectorCurent(files);
    TDhCheckFolder *tree = panel.Arbore();
    TMFileExplorer *list = panel.Lista();
    EXPECT_EQ(tree->InitialDir(), files);
    // The list writes a folder with a final '/' and the tree without one. The panel gives back
    // what was set until a move in the tree or list replaces it with the list's form.
    EXPECT_EQ(list->GetDirectory(), files + "/");
    EXPECT_EQ(panel.DirectorCurent(), files);
    // Forgets the reports caused by setting the first folder, so the moves below can be counted
    // from zero.
    tree_moves.clear();

    tree->Select(child(tree, tree->Selected(), "beta"));
    EXPECT_EQ(list->GetDirectory(), files + "/beta/");
    EXPECT_EQ(tree->InitialDir(), files + "/beta");
    EXPECT_EQ(panel.DirectorCurent(), files + "/beta/");
    EXPECT_EQ(tree_moves, (std::vector<std::string>{files + "/beta"}));

    list->SetDirectory(files + "/");
    EXPECT_EQ(tree->InitialDir(), files);
    EXPECT_EQ(panel.DirectorCurent(), files + "/");
    EXPECT_EQ(tree_moves, (std::vector<std::string>{files + "/beta", files}));

    list->SelectItem(list->Find("a.mrk"));
    const unsigned readings = list->ReadCount();
    // Calls the tree's handler by hand with the folder already shown, as an echo would. A new
    // reading would lose the selected file, so the reading count must stay the same. The report
    // itself still goes out, making the third.
    tree->OnChangeFolder(tree, files);
    EXPECT_EQ(list->ReadCount(), readings);
    EXPECT_EQ(list->GetSelectedFilenames(), files + "/a.mrk");
    EXPECT_EQ(tree_moves.size(), 3u);
}

// A selected file fills the name; a folder entry or several files clear it on an open panel
// only. Each item is reported once in a row, an item of a new reading as a new one.
TEST_F(OpenSavePanelTest, SelectionFillsTheNameAndIsReportedOncePerItem)
{
    for (bool open : {false, true}) {
        TOpenSavePanel panel(nullptr);
        panel.SetFolositLaOpen(open);
        std::vector<TListItem *> reported;
        panel.OnChangeLista = [&](TComponent *sender, TListItem *item, TItemChange change) {
            EXPECT_EQ(sender, &panel);
            EXPECT_EQ(change, ctState);
            reported.push_back(item);
        };
        panel.SetDirectorCurent(files + "/");
        TMFileExplorer *list = panel.Lista();
        TEdit *field = panel.CampNumeFisier();
        TListItem *a = list->Find("a.mrk"), *b = list->Find("b.mrk");

        list->SelectItem(a);
        // Choosing the same item twice in a row must not be reported a second time.
        list->SelectItem(a);
        EXPECT_EQ(field->Text(), "a.mrk");
        field->SetText("typed.mrk");
        list->SelectItem(list->Find("alpha"));
        EXPECT_EQ(field->Text(), open ? "" : "typed.mrk") << open;
        list->SelectItem(a);
        // Adds b to the selection instead of replacing it, so two files are selected. A closed
        // panel keeps the last single name, a.mrk.
        list->SelectItem(b, true);
        EXPECT_EQ(field->Text(), open ? "" : "a.mrk") << open;
        // An open panel forgets the last item whenever the selection is no file, so there the
        // deselected item that follows is reported too.
        TListItem *alpha = list->Find("alpha");
        const std::vector<TListItem *> expected =
            open ? std::vector<TListItem *>{a, a, alpha, alpha, a, b}
                 : std::vector<TListItem *>{a, alpha, a, b};
        // On an open panel the reports come in steps: a; then a and alpha when the folder is
        // chosen; then alpha and a on going back; then b.
        EXPECT_EQ(reported, expected) << open;

        list->SelectItem(b);
        // Reading the folder again makes new items. The new b.mrk is reported although the old one
        // was the last item chosen.
        list->UpdateFileList();
        reported.clear();
        list->SelectItem(list->Find("b.mrk"));
        EXPECT_EQ(reported, (std::vector<TListItem *>{list->Find("b.mrk")})) << open;
    }
}

// The dialog through the modal seam: what the user types and how the dialog ends.
TEST_F(OpenSavePanelTest, NewFolderThroughTheDialog)
{
    enum How { Enter, Click, Escape };
    // Blanks around a name are dropped before it is judged: " New " becomes New and " .. " is
    // refused like "..". A name that is empty after this is accepted by the dialog without a
    // warning, but no folder is made.
    struct Case {
        const char *typed;
        How how;
        const char *created; // "" when nothing is
        bool warned;
    } cases[] = {
        {" New ", Enter, "New", false}, {"Made by click", Click, "Made by click", false},
        {"", Click, "", false},         {"  ", Enter, "", false},
        {".", Enter, "", true},         {" .. ", Click, "", true},
        {"a?b", Click, "", true},       {"c/d", Enter, "", true},
        {"Escaped", Escape, "", false},
    };
    TOpenSavePanel panel(nullptr);
    panel.SetDirectorCurent(files);
    TMFileExplorer *list = panel.Lista();
    for (const Case &c : cases) {
        platform::TMessageBoxRecorder boxes;
        int shown = 0;
        TModalResult seen = mrNone;
        SetModalDriver([&](TForm &form) {
            // Casting to a reference throws if another form is shown, so the case cannot pass by
            // accident.
            auto &dialog = dynamic_cast<TInputNumeDirectorFrm &>(form);
            ++shown;
            if (c.how != Escape) {
                dialog.ENumeDirector->SetText(c.typed);
                if (c.how == Enter) {
                    dialog.ENumeDirector->Perform(WM_KEYUP, VK_RETURN);
                } else {
                    dialog.BAccepta->Click();
                }
                // Taken before the dialog is closed below: mrNone here means that the name was
                // refused and the dialog stayed open.
                seen = form.ModalResult;
            }
            // A dialog still open, after a refusal or in the Escape case, is left with the Escape
            // key, so the form ends with a result.
            if (form.ModalResult == mrNone) {
                dialog.ENumeDirector->Perform(WM_KEYDOWN, 27);
                EXPECT_EQ(form.ModalResult, mrCancel) << c.typed;
            }
            return form.ModalResult;
        });
        // Read anew for each case because created folders stay. The parent is listed too, since a
        // name like ".." leads out of the current folder.
        const std::vector<std::string> before = listing(files), above = listing(root);
        panel.ButonDirectorNou()->Click();
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(seen, c.how == Escape ? mrNone : c.warned ? mrNone : mrOk) << c.typed;
        if (c.warned) {
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.typed;
            EXPECT_EQ(boxes.boxes[0].text, TranslateComponents(1059, nullptr));
            EXPECT_EQ(boxes.boxes[0].caption, "Attention");
            EXPECT_EQ(boxes.boxes[0].flags, (unsigned)platform::MB_ICONWARNING);
        } else {
            EXPECT_TRUE(boxes.boxes.empty()) << c.typed;
        }
        std::vector<std::string> expected = before;
        if (*c.created != '\0') {
            expected.push_back(c.created);
            std::sort(expected.begin(), expected.end());
            // The new folder must appear in the list and the tree without the user reading them
            // again.
            EXPECT_NE(list->Find(c.created), nullptr) << "the list shows it";
            EXPECT_NE(child(panel.Arbore(), panel.Arbore()->Selected(), c.created), nullptr)
                << "the tree shows it";
            EXPECT_EQ(panel.DirectorCurent(), files + "/");
        }
        EXPECT_EQ(listing(files), expected) << c.typed;
        EXPECT_EQ(listing(root), above) << c.typed;
    }
}

// Without a current folder the name has no place to go: nothing is made, not even at the
// root of the file system.
TEST_F(OpenSavePanelTest, NoNewFolderWithoutACurrentFolder)
{
    // The process id keeps the name from matching an entry that already exists at the root.
    const std::string name = "open_save_panel_test_" + std::to_string(getpid());
    // Returns mrOk directly, past the dialog's own buttons, so the panel itself has to notice that
    // there is no folder.
    SetModalDriver([&](TForm &form) {
        dynamic_cast<TInputNumeDirectorFrm &>(form).ENumeDirector->SetText(name);
        return mrOk;
    });
    TOpenSavePanel panel(nullptr);
    panel.ButonDirectorNou()->Click();
    EXPECT_FALSE(fs::exists("/" + name));
    std::error_code ec;
    // Removes the folder if the check above failed. The error code overload reports a failed
    // removal without throwing.
    fs::remove("/" + name, ec);
    EXPECT_EQ(panel.DirectorCurent(), "");
}

TEST_F(OpenSavePanelTest, LayoutWidthsTextsAndPalette)
{
    TOpenSavePanel panel(nullptr);
    panel.SetBounds(0, 0, 600, 400);
    TPanel *buttons = panel.PanouInterior(2), *fields = panel.PanouInterior(3);
    EXPECT_EQ(panel.Arbore()->Width(), 200);
    EXPECT_EQ(buttons->Width(), 200);
    EXPECT_EQ(panel.PanouInterior(1)->BoundsRect(), Rect(1, 352, 599, 399));
    // The button panel takes the tree's width and the fields start where it ends. The list begins
    // further right, after the separator.
    panel.SetLatimeArbore(260);
    EXPECT_EQ(panel.Arbore()->Width(), 260);
    EXPECT_EQ(buttons->Width(), 260);
    EXPECT_EQ(fields->Left(), 260);
    EXPECT_EQ(panel.Lista()->Left(), 260 + panel.Separator()->Width());

    panel.SetLatimeNumeFisier(300);
    panel.SetLatimeFiltru(180);
    panel.SetLatimeHeaderNumeFisier(90);
    panel.SetEnabledNumeFisier(false);
    panel.SetNumeFisierEditabil(false);
    EXPECT_EQ(panel.CampNumeFisier()->Width(), 300);
    EXPECT_EQ(panel.ComboFiltru()->Width(), 180);
    // The header width is that of the first column of the list, not of the name field.
    EXPECT_EQ(panel.Lista()->Columns[0].Width, 90);
    EXPECT_FALSE(panel.CampNumeFisier()->Enabled());
    EXPECT_TRUE(panel.CampNumeFisier()->ReadOnly);
    EXPECT_FALSE(panel.NumeFisierEditabil());

    EXPECT_EQ(panel.ButonDirectorNou()->Hint, "New folder");
    EXPECT_EQ(panel.ButonDirectorNou()->GetGlyph()->ResourceName, "BMP_CREATE_FOLDER");
    EXPECT_EQ(panel.EtichetaNumeFisier()->Caption(), "File name:");
    EXPECT_EQ(panel.EtichetaTipFiltru()->Caption(), "File type:");
    EXPECT_EQ(panel.ComboFiltru()->Text(), "Toate tipurile (*.*)");

    // A new filter chooses its first type, and the list follows its mask.
    int filter_changes = 0;
    panel.OnChangeFiltru = [&](TComponent *sender) {
        EXPECT_EQ(sender, &panel);
        ++filter_changes;
    };
    panel.SetDirectorCurent(files);
    panel.SetFiltru("Marker (*.mrk)|*.mrk|All (*.*)|*.*");
    EXPECT_EQ(panel.Lista()->GetMask(), "*.mrk");
    // Folders pass any mask: three folders and two .mrk files make 5. With *.* notes.txt brings it
    // to 6.
    EXPECT_EQ(panel.Lista()->Count(), 5);
    panel.ComboFiltru()->SetItemIndex(1);
    EXPECT_EQ(panel.Lista()->Count(), 6);
    // Setting the filter counts as one change, because it chooses the first type, and picking the
    // second type is the other.
    EXPECT_EQ(filter_changes, 2);

    OpenSavePanel::Register();
    EXPECT_EQ(RegisteredPage("TOpenSavePanel"), "Varnel");
}

TEST_F(OpenSavePanelTest, TheFormTranslationReachesTheFilterAndTheLabels)
{
    TForm form(nullptr);
    form.Name = "OpenForm";
    auto *panel = new TOpenSavePanel(&form);
    panel->Name = "Panel1";
    // This first pass puts the panel's texts into the table. Without it the UPDATE below would
    // have no rows to change.
    TraducereaInLimbajulSetat(&form, true, nullptr);
    sql("UPDATE Texts SET Russian = CASE Property WHEN 'Filtru' THEN 'All files (*.*)|*.*' "
        "WHEN 'Caption1' THEN 'Name:' WHEN 'Caption2' THEN 'Type:' ELSE '' END");
    SetariVarnel()->IndexLimba = 3;
    TraducereaInLimbajulSetat(&form, true, nullptr);
    EXPECT_EQ(panel->Filtru(), "All files (*.*)|*.*");
    // The combo shows the part before the '|'; the mask after it is not displayed.
    EXPECT_EQ(panel->ComboFiltru()->Text(), "All files (*.*)");
    EXPECT_EQ(panel->EtichetaNumeFisier()->Caption(), "Name:");
    EXPECT_EQ(panel->EtichetaTipFiltru()->Caption(), "Type:");
}

// The dialog is translated and coloured as it is built.
TEST_F(OpenSavePanelTest, TheDialogIsTranslatedAndColouredWhenBuilt)
{
    {
        // Building a first dialog enters its texts in the table, so that the row for Label1 exists
        // when it is updated.
        TInputNumeDirectorFrm first(nullptr);
        EXPECT_EQ(first.Label1->Caption(), "New folder name:");
    }
    sql("UPDATE Texts SET Russian = 'Folder name:' WHERE Name = 'Label1'");
    SetariVarnel()->IndexLimba = 3;
    // The colours are set before the second dialog is made, since it reads them while being built.
    TProfilCulori *profile = SetariVarnel()->ProfilCulori.get();
    profile->CuloareEtichete = (int32_t)RGB(1, 2, 3);
    profile->CuloareButoane = (int32_t)RGB(4, 5, 6);
    profile->CuloareEdituri = (int32_t)RGB(7, 8, 9);
    TInputNumeDirectorFrm dialog(nullptr);
    EXPECT_EQ(dialog.Label1->Caption(), "Folder name:");
    // The form takes the label colour as its own, so labels do not stand out from the background.
    EXPECT_EQ(dialog.Color, RGB(1, 2, 3));
    EXPECT_EQ(dialog.Label1->Color, RGB(1, 2, 3));
    EXPECT_EQ(dialog.BAccepta->GetColor(), RGB(4, 5, 6));
    EXPECT_EQ(dialog.BRenunta->GetColor(), RGB(4, 5, 6));
    EXPECT_EQ(dialog.ENumeDirector->Color, RGB(7, 8, 9));
    EXPECT_EQ(dialog.Width(), 239);
    EXPECT_EQ(dialog.Height(), 95);
}

} // namespace
