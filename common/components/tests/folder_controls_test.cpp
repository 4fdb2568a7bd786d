#include "folder_controls.h"
#include "pack_controls.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace components;
namespace fs = std::filesystem;

namespace
{

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder
{
  public:
    TempFolder()
    {
        std::string pattern = fs::temp_directory_path().string() + "/folder_controls_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) {
            path = buffer.data();
        }
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!path.empty()) {
            fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove_all(path, ec);
        }
    }
    void folder(const std::string &name) const
    {
        fs::create_directories(path + "/" + name);
    }
    void file(const std::string &name) const
    {
        std::ofstream(path + "/" + name) << "x";
    }
    std::string path;
};

std::vector<std::string> captions(const TMFileExplorer &list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
        out.push_back(list.Item(i)->Caption);
    }
    return out;
}

std::vector<std::string> node_texts(const TFolderNode *node)
{
    std::vector<std::string> out;
    for (int i = 0; i < node->Count(); ++i) {
        out.push_back(node->Item(i)->Text());
    }
    return out;
}

TEST(FileMask, MatchesLikeTheSystemsOpenDialog)
{
    const struct {
        const char *name, *mask;
        bool matches;
    } cases[] = {
        {"plan.MRK", "*.mrk", true},
        {"plan.mrk.bak", "*.mrk", false},
        {"README", "*.*", true},
        {"README", "READ*.*", true},
        {"README", "*.txt", false},
        {"notes.TXT", "*.mrk; *.txt", true},
        {"anything", "", true},
        {"ab", "a?", true},
        {"a", "a?", false},
        {"\xC4\x83.mrk", "?.mrk", true}, // one character of two bytes
        {"aaaaaaaaaaab", "*a*a*a*b", true},
        {"aaaaaaaaaaaa", "*a*a*a*b", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MatchesFileMask(c.name, c.mask), c.matches) << c.name << " / " << c.mask;
    }
}

// The tree reads a folder only when it opens it, hides dot folders and never opens a link
// back to a folder above it, however the path reaches it.
TEST(FolderTree, OpensLazilyAndNeverFollowsALinkCycle)
{
    TempFolder t;
    ASSERT_FALSE(t.path.empty());
    t.folder("a/b");
    t.folder(".hidden");
    t.file("f.txt");
    fs::create_directory_symlink(t.path, t.path + "/a/up");
    fs::create_directory_symlink(t.path + "/a/b", t.path + "/down");

    TDhCheckFolder tree(nullptr);
    tree.SetRootDir(t.path + "/");
    std::vector<std::string> moves;
    tree.OnChangeFolder = [&](TComponent *, const std::string &p) { moves.push_back(p); };
    EXPECT_FALSE(tree.Root()->Opened());
    EXPECT_EQ(tree.InitialDir(), "");

    EXPECT_TRUE(tree.SetInitialDir(t.path + "/a/b/"));
    EXPECT_EQ(node_texts(tree.Root()), (std::vector<std::string>{"a", "down"}));
    const TFolderNode *a = tree.Root()->Item(0);
    EXPECT_EQ(node_texts(a), (std::vector<std::string>{"b", "up"}));
    EXPECT_FALSE(a->Item(0)->Opened()); // b is selected, not opened
    EXPECT_TRUE(a->Item(1)->LinkCycle());
    EXPECT_FALSE(tree.Root()->Item(1)->LinkCycle()); // a link further down is no cycle
    EXPECT_EQ(tree.InitialDir(), t.path + "/a/b");
    EXPECT_EQ(moves, (std::vector<std::string>{t.path + "/a/b"}));

    tree.Open(a->Item(1));
    EXPECT_EQ(a->Item(1)->Count(), 0);
    // Paths that lead nowhere new, or through the cycle, or outside, leave the tree alone.
    for (const std::string &p :
         {t.path + "/a/b", t.path + "/a/../a/b", t.path + "/a/up/a", t.path + "/missing",
          std::string("relative/a"), std::string("/"), std::string()}) {
        tree.SetInitialDir(p);
        EXPECT_EQ(tree.InitialDir(), t.path + "/a/b") << p;
    }
    EXPECT_EQ(moves.size(), 1u);

    // A hidden folder is shown once it is asked for.
    EXPECT_TRUE(tree.SetInitialDir(t.path + "/.hidden"));
    EXPECT_EQ(node_texts(tree.Root()), (std::vector<std::string>{".hidden", "a", "down"}));

    // A folder made after its parent was read is found, and one removed under the selection
    // takes the selection to the refreshed node.
    t.folder("a/c");
    EXPECT_TRUE(tree.SetInitialDir(t.path + "/a/c"));
    fs::remove(t.path + "/a/c");
    tree.RefreshNode(tree.Root()->Item(1));
    EXPECT_EQ(tree.InitialDir(), t.path + "/a");
    EXPECT_EQ(moves.back(), t.path + "/a");
}

// Folders first, then the files the mask and the file kinds let through, each sorted; a
// device or pipe is never listed.
// The tree's keys walk the folders as they are shown: Right expands a folder (reading it the
// first time) or enters it, Left hides its sub-folders or goes up; hiding the sub-folders that
// hold the selection selects the folder.
TEST(FolderTree, KeysWalkTheShownFolders)
{
    TempFolder temp;
    temp.folder("a/a1");
    temp.folder("a/a2");
    temp.folder("b");
    TDhCheckFolder tree(nullptr);
    tree.SetRootDir(temp.path);
    std::vector<std::string> moves;
    tree.OnChangeFolder = [&](TComponent *, const std::string &path) {
        moves.push_back(path.substr(temp.path.size()));
    };
    const struct {
        int key;
        const char *selected;
    } steps[] = {{VK_DOWN, ""},       {VK_RIGHT, ""},   {VK_DOWN, "/a"},  {VK_RIGHT, "/a"},
                 {VK_RIGHT, "/a/a1"}, {VK_END, "/b"},   {VK_UP, "/a/a2"}, {VK_HOME, ""},
                 {VK_END, "/b"},      {VK_UP, "/a/a2"}, {VK_LEFT, "/a"},  {VK_LEFT, "/a"},
                 {VK_DOWN, "/b"}};
    for (const auto &step : steps) {
        tree.Perform(WM_KEYDOWN, step.key);
        ASSERT_NE(tree.Selected(), nullptr);
        EXPECT_EQ(tree.Selected()->Path().substr(temp.path.size()), step.selected)
            << "after key " << step.key;
    }
    EXPECT_FALSE(tree.Root()->Item(0)->Expanded());
    // Hiding a1 and a2 while a2 is selected selects a.
    tree.SetInitialDir(temp.path + "/a/a2");
    tree.Expand(tree.Root()->Item(0), false);
    EXPECT_EQ(tree.InitialDir(), temp.path + "/a");
    EXPECT_EQ(moves.back(), "/a");
}

TEST(FileList, ListsFoldersThenMatchingFilesOfTheChosenKinds)
{
    TempFolder t;
    ASSERT_FALSE(t.path.empty());
    t.folder("Zeta");
    t.folder("alpha");
    t.folder(".git");
    for (const char *name : {"b.MRK", "a.mrk", "c.txt", ".hid.mrk", "r.mrk"}) {
        t.file(name);
    }
    ASSERT_EQ(chmod((t.path + "/r.mrk").c_str(), 0444), 0);
    ASSERT_EQ(mkfifo((t.path + "/p.mrk").c_str(), 0600), 0);

    TMFileExplorer list(nullptr);
    int refills = 0;
    list.OnChange = [&](TComponent *, TListItem *item, TItemChange kind) {
        refills += item == nullptr && kind == ctText;
    };
    list.SetDirectory(t.path);
    EXPECT_EQ(list.GetDirectory(), t.path + "/");
    EXPECT_EQ(refills, 1);
    const struct {
        const char *mask;
        TFileType kinds;
        std::vector<std::string> expected;
    } cases[] = {
        {"*.*", ftNormal, {"alpha", "Zeta", "a.mrk", "b.MRK", "c.txt"}},
        {"*.mrk", ftNormal, {"alpha", "Zeta", "a.mrk", "b.MRK"}},
        {"*.mrk", ftNormal | ftReadOnly, {"alpha", "Zeta", "a.mrk", "b.MRK", "r.mrk"}},
        {"*.MRK", ftReadOnly, {"alpha", "Zeta", "r.mrk"}},
        {"*.mrk", ftNormal | ftHidden, {".git", "alpha", "Zeta", ".hid.mrk", "a.mrk", "b.MRK"}},
    };
    for (const auto &c : cases) {
        list.SetMask(c.mask);
        list.SetFileType(c.kinds);
        EXPECT_EQ(captions(list), c.expected) << c.mask << " " << c.kinds;
    }
    list.SetDirectory(t.path + "/missing");
    EXPECT_EQ(list.Count(), 0);
}

TEST(FileList, SelectionEventsMultipleSelectionAndDoubleClick)
{
    TempFolder t;
    ASSERT_FALSE(t.path.empty());
    t.folder("sub");
    t.file("a.mrk");
    t.file("b.mrk");
    TMFileExplorer list(nullptr);
    list.SetDirectory(t.path + "/");
    std::vector<std::string> states;
    list.OnChange = [&](TComponent *, TListItem *item, TItemChange kind) {
        if (kind == ctState) {
            states.push_back(item->Caption + (item->Selected() ? "+" : "-"));
        }
    };
    TListItem *a = list.Find("a.mrk"), *b = list.Find("b.mrk");
    list.SelectItem(a);
    list.SelectItem(a);
    list.SelectItem(b);
    EXPECT_EQ(states, (std::vector<std::string>{"a.mrk+", "a.mrk+", "a.mrk-", "b.mrk+"}));
    list.SelectItem(list.Find("a.mrk"), true);
    EXPECT_EQ(list.GetSelectedFilenames(), t.path + "/a.mrk\n" + t.path + "/b.mrk");

    // A refresh keeps what is still there selected.
    t.file("c.mrk");
    list.UpdateFileList();
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.GetSelectedFilenames(), t.path + "/a.mrk\n" + t.path + "/b.mrk");

    int double_clicks = 0;
    list.OnDblClick = [&](TComponent *) { ++double_clicks; };
    list.DblClick(); // two files: nothing to enter
    EXPECT_EQ(list.GetDirectory(), t.path + "/");
    list.SelectItem(list.Find("sub"));
    list.DblClick();
    EXPECT_EQ(list.GetDirectory(), t.path + "/sub/");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(double_clicks, 2);
}

// A folder of 5,000 files, as a keyboard user meets it: the page keys move a page less one row
// (the rows the window tells, else those the list's height holds), and typed letters jump to the
// first entry starting with them, checked against a search of every caption.
TEST(FileList, PageKeysAndTypedLettersInALargeFolder)
{
    TempFolder t;
    ASSERT_FALSE(t.path.empty());
    std::srand(127);
    std::set<std::string> names;
    while (names.size() < 5000) {
        std::string name;
        for (int i = 0; i < 5; ++i) {
            const char base = std::rand() % 3 == 0 ? 'A' : 'a';
            name.push_back(char(base + std::rand() % 6));
        }
        names.insert(name + ".mrk");
    }
    for (const std::string &name : names) {
        t.file(name);
    }
    TMFileExplorer list(nullptr);
    list.ViewStyle = vsReport;
    list.SetBounds(0, 0, 300, 204);
    list.SetDirectory(t.path);
    ASSERT_EQ(list.Count(), 5000);
    const std::vector<std::string> shown = captions(list);
    auto selected = [&]() {
        int at = -1, count = 0;
        for (int i = 0; i < list.Count(); ++i) {
            if (list.Item(i)->Selected()) {
                at = i;
                ++count;
            }
        }
        return count == 1 ? at : -count;
    };

    // 200 pixels under a header of one row of 15: 12 rows.
    EXPECT_EQ(list.RowsPerPage(), 12);
    const struct {
        int rows, key, expected;
    } pages[] = {{0, VK_NEXT, 0},      {0, VK_NEXT, 11},     {0, VK_NEXT, 22},
                 {0, VK_PRIOR, 11},    {25, VK_NEXT, 35},    {25, VK_END, 4999},
                 {25, VK_NEXT, 4999},  {25, VK_PRIOR, 4975}, {25, VK_HOME, 0},
                 {25, VK_PRIOR, 0},    {1, VK_NEXT, 1},      {1, VK_PRIOR, 0}};
    for (const auto &step : pages) {
        list.SetRowsPerPage(step.rows);
        list.Perform(WM_KEYDOWN, step.key);
        EXPECT_EQ(selected(), step.expected) << "rows " << step.rows << " key " << step.key;
    }

    // The first entry starting with the typed text, letters of either case alike.
    auto first_with = [&](const std::string &text) {
        for (int i = 0; i < (int)shown.size(); ++i) {
            bool same = shown[i].size() >= text.size();
            for (size_t k = 0; same && k < text.size(); ++k) {
                same = std::tolower((unsigned char)shown[i][k]) == std::tolower((unsigned char)text[k]);
            }
            if (same) {
                return i;
            }
        }
        return -1;
    };
    auto type = [&](const std::string &text, int64_t gap) {
        for (char c : text) {
            TimerService().Advance(gap);
            list.Perform(WM_CHAR, (unsigned char)c);
        }
    };
    for (const char *text : {"c", "cA", "dbf", "Ebad", "f", "BaCeD"}) {
        // A pause longer than a second starts a new text.
        type(std::string(1, text[0]), TMFileExplorer::TypeAheadMs + 1);
        type(text + 1, 400);
        ASSERT_GE(first_with(text), 0) << text;
        EXPECT_EQ(selected(), first_with(text)) << text;
    }
    // Slower than a second apart, each letter is a text of its own.
    type("de", TMFileExplorer::TypeAheadMs + 1);
    EXPECT_EQ(selected(), first_with("e"));
    // A text no name starts with leaves the selection.
    const int before = selected();
    type("x", TMFileExplorer::TypeAheadMs + 1);
    type("ab", 10);
    EXPECT_EQ(selected(), first_with("x") < 0 ? before : first_with("xab"));
    // One letter again and again goes through the entries starting with it.
    type("b", TMFileExplorer::TypeAheadMs + 1);
    for (int i = 1; i <= 3; ++i) {
        type("b", 10);
        EXPECT_EQ(selected(), first_with("b") + i);
        EXPECT_EQ(std::tolower((unsigned char)shown[selected()][0]), 'b');
    }
}

TEST(FilterComboBox, ListsTheTypesAndReportsEveryNewFilter)
{
    TFilterComboBox box(nullptr);
    int changes = 0;
    box.OnChange = [&](TComponent *) { ++changes; };
    box.SetFilter("Marker (*.mrk)|*.mrk|All (*.*)|*.*");
    EXPECT_EQ(box.Items.Text(), "Marker (*.mrk)\nAll (*.*)\n");
    EXPECT_EQ(box.Text(), "Marker (*.mrk)");
    EXPECT_EQ(box.Mask(), "*.mrk");
    box.SetItemIndex(1);
    EXPECT_EQ(box.Mask(), "*.*");
    EXPECT_EQ(changes, 2);
    // The same first description with another mask is still a change.
    box.SetFilter("Marker (*.mrk)|*.mrk;*.mrx");
    box.SetFilter("Marker (*.mrk)|*.mrk;*.mrx");
    EXPECT_EQ(box.Mask(), "*.mrk;*.mrx");
    EXPECT_EQ(changes, 3);
    box.SetFilter("Only a description");
    EXPECT_EQ(box.Mask(), "*.*");
}

// A button gives its form its ModalResult before OnClick, which may still keep the form open;
// a form with KeyPreview sees its controls' keys first and may swallow them.
TEST(PackControls, ButtonModalResultKeyPreviewAndPages)
{
    TForm form(nullptr);
    auto *ok = new TBitBtnWithColor(&form);
    ok->SetParent(&form);
    ok->ModalResult = mrOk;
    bool keep_open = true;
    ok->OnClick = [&](TComponent *) {
        if (keep_open) {
            form.ModalResult = mrNone;
        }
    };
    form.ModalResult = mrCancel;
    ok->Click();
    EXPECT_EQ(form.ModalResult, mrNone);
    keep_open = false;
    ok->Perform(WM_LBUTTONDOWN, 0, 0, 3, 3);
    ok->Perform(WM_LBUTTONUP, 0, 0, 3, 3);
    EXPECT_EQ(form.ModalResult, mrOk);

    auto *edit = new TEdit(&form);
    edit->SetParent(&form);
    std::vector<int> seen;
    form.OnKeyDown = [&](TComponent *, int &key, TShiftState) {
        seen.push_back(key);
        if (key == 27) {
            key = 0;
        }
    };
    edit->OnKeyDown = [&](TComponent *, int &key, TShiftState) { seen.push_back(-key); };
    edit->Perform(WM_KEYDOWN, 27);
    edit->Perform(WM_KEYDOWN, VK_LEFT);
    EXPECT_EQ(seen, (std::vector<int>{-27, -VK_LEFT})) << "no preview yet";
    seen.clear();
    form.KeyPreview = true;
    edit->Perform(WM_KEYDOWN, 27);
    edit->Perform(WM_KEYDOWN, VK_LEFT);
    EXPECT_EQ(seen, (std::vector<int>{27, VK_LEFT, -VK_LEFT}));

    TPageControles pages(nullptr);
    EXPECT_EQ(pages.ActivePageIndex(), -1);
    for (int i = 0; i < 2; ++i) {
        (new TTabSheetes(&pages))->SetParent(&pages);
    }
    int changes = 0;
    pages.OnChange = [&](TComponent *) { ++changes; };
    pages.SetActivePageIndex(1);
    pages.SetActivePageIndex(1);
    pages.SetActivePageIndex(5);
    EXPECT_EQ(pages.PageCount(), 2);
    EXPECT_EQ(pages.ActivePageIndex(), 1);
    EXPECT_FALSE(pages.Pages(0)->Visible());
    EXPECT_EQ(changes, 1);
}

} // namespace
