/*
 * Checks how texts of forms, toolbars and reports are looked up in, and added to, the SQLite table
 * of translations in the program folder. Most tests follow the same path: a first pass under
 * language 1 adds a row for each text found, SQL then fills a language column from CodeRO, and a
 * second pass under that language must write the new texts back. The keys of the rows, read in Id
 * order, show which properties were visited and in what order. The language index lives in the
 * global settings, which the fixture renews for each test along with the program folder.
 */
#include "form_translation.h"
#include "message_box.h"
#include "platform_paths.h"
#include "reports.h"
#include "setari_generale.h"
#include "translate.h"

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace components;

namespace
{

// A row's key as the tests compare it: class, name and property (the owner where it matters).
struct Key {
    std::string parent, className, name, property;
    bool operator==(const Key &o) const
    {
        return parent == o.parent && className == o.className && name == o.name &&
               property == o.property;
    }
};
// GoogleTest prints keys through this operator when a comparison of them fails.
std::ostream &operator<<(std::ostream &out, const Key &key)
{
    return out << key.parent << "/" << key.className << "/" << key.name << "/" << key.property;
}

class FormTranslation : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString() + "/";
        // The table is looked for under the program path, so each test starts with an empty folder
        // and no table.
        platform::SetProgramPathForTests(root + "Tesmor");
        DeleteSetariVarnel();
        // Under language 1 a pass adds missing rows and leaves the texts as they were set, which
        // makes it the pass that fills the table.
        SetariVarnel()->IndexLimba = 1;
    }
    void TearDown() override
    {
        DeleteSetariVarnel();
        platform::SetProgramPathForTests("");
    }

    std::string table() const
    {
        // Neither the folder nor the file is created by the fixture; the first translation pass
        // has to do that.
        return root + "Translations/TranslationsComponents.db";
    }

    // Runs on a connection of its own, closed before it returns, so no lock is left for the next
    // pass. A failed ASSERT leaves only this helper, not the test that called it.
    void sql(const std::string &statement)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(table().c_str(), &db), SQLITE_OK);
        // The message has to be read before the close, since it belongs to the connection.
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << statement << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // Every row's key in "Id" order.
    std::vector<Key> keys()
    {
        std::vector<Key> out;
        sqlite3 *db = nullptr;
        // Opened for reading only, because a plain open would create a missing file. A table that
        // is not there gives an empty list. SQLite can hand out a connection even when the open
        // fails, so it is closed in that case too.
        if (sqlite3_open_v2(table().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return out;
        }
        sqlite3_stmt *stmt = nullptr;
        // If the query cannot be prepared, for instance without a Texts table, stmt stays null:
        // the loop is skipped, and finalizing a null statement does nothing.
        sqlite3_prepare_v2(db,
                           "SELECT ParentForm, ClassName, Name, Property FROM Texts ORDER BY Id",
                           -1, &stmt, nullptr);
        auto text = [&](int i) {
            const unsigned char *t = sqlite3_column_text(stmt, i);
            // Building a string from a null pointer is undefined, and the marker also keeps a NULL
            // column apart from an empty one.
            return t != nullptr ? std::string(reinterpret_cast<const char *>(t)) : "<null>";
        };
        while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
            out.push_back({text(0), text(1), text(2), text(3)});
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    // The same keys without the owner, for the tests that do not look at it.
    std::vector<Key> keys_of(const std::string &name)
    {
        std::vector<Key> out;
        // Taken by value, so that the owner can be cleared before the key is stored.
        for (Key key : keys()) {
            if (key.name == name) {
                key.parent.clear();
                out.push_back(key);
            }
        }
        return out;
    }

    QTemporaryDir dir;
    std::string root;
};

// Creates the component under its owner and returns a plain pointer to work with; no test deletes
// it.
template <class T> T *named(TComponent *owner, const std::string &name)
{
    auto *c = new T(owner);
    c->Name = name;
    return c;
}

// Stands for a control of any class by reporting the given name, so a class row can be tested
// without the real class.
TPropertyControl *bag(TComponent *owner, const std::string &className, const std::string &name)
{
    auto *c = new TPropertyControl(owner, className);
    c->Name = name;
    return c;
}

// The open/save panel's side of the seam: its filter and its two labels.
class FakeOpenSavePanel : public TPropertyControl, public IPanouDeschidereSalvare
{
  public:
    // The labels take the panel itself as owner, which works here because the TPropertyControl
    // base is built before the members. Their captions are then reached through the interface
    // getters below.
    explicit FakeOpenSavePanel(TComponent *owner)
        : TPropertyControl(owner, "TOpenSavePanel"), file_label(named<TLabel>(this, "LblFile")),
          type_label(named<TLabel>(this, "LblType"))
    {
    }
    std::string Filtru() const override
    {
        return filter;
    }
    void SetFiltru(const std::string &value) override
    {
        filter = value;
        // Counts the writes, so that storing the same filter again can be told from not storing it
        // at all.
        filter_sets++;
    }
    TControl *EtichetaNumeFisier() const override
    {
        return file_label;
    }
    TControl *EtichetaTipFiltru() const override
    {
        return type_label;
    }
    std::string filter;
    int filter_sets = 0;
    TLabel *file_label, *type_label;
};

TEST_F(FormTranslation, AFormFillsAnEmptyTableOnceAndAgainAfterItsFilesAreDeleted)
{
    TForm form(nullptr);
    // The part from the underscore on is not used in the key, so the row below is filed under
    // "Form1".
    form.Name = "Form1_2";
    auto *label = named<TLabel>(&form, "Lbl1");
    label->SetCaption("Hello");
    const std::vector<Key> expected = {{"Form1", "TLabel", "Lbl1", "Caption"}};
    // The second run finds the row made by the first and must not add another.
    for (int run = 0; run < 2; run++) {
        TraducereaInLimbajulSetat(&form, true, nullptr);
        EXPECT_EQ(keys(), expected) << run;
        EXPECT_EQ(label->Caption(), "Hello");
    }
    // Only the file goes, its folder stays. The next pass has to create the table again and not
    // rely on having done so before.
    std::remove(table().c_str());
    TraducereaInLimbajulSetat(&form, true, nullptr);
    EXPECT_EQ(keys(), expected);
}

// One component of each kind of class row, every text filled in: exactly the row's keys,
// hint first, and nothing for an empty text.
TEST_F(FormTranslation, EachKindOfClassRowLooksUpItsKeysInOrder)
{
    TForm form(nullptr);
    form.Name = "Main";
    form.SetCaption("Main window");
    // Sets every property and list whatever the class, so that a property missing from the
    // expected keys was passed over by the class row and not merely empty.
    auto fill = [](TPropertyControl *c) {
        c->Hint = "hint";
        c->SetText("text");
        c->Title = "title";
        c->Filter = "filter";
        c->Mask = "*.x";
        for (auto *list : {&c->Items, &c->Lines, &c->Panels, &c->Titles, &c->Columns}) {
            list->Add("first");
            list->Add("second");
        }
        return c;
    };
    // The properties are in the order in which their rows are added. An empty list means that the
    // class gets no row at all, though its texts are filled in.
    struct Case {
        const char *className;
        std::vector<const char *> properties;
    } cases[] = {
        {"TBevel", {}},
        {"TQRLabel", {}},
        {"TTBItem", {}},
        {"TSomethingElse", {}},
        {"TStatusBar", {"Panels[0]", "Panels[1]"}},
        {"TMemo", {"Hint", "Lines[0]", "Lines[1]"}},
        {"TComboImagini", {"Hint", "Text", "Items[0]", "Items[1]"}},
        {"TListBox", {"Hint", "Items[0]", "Items[1]"}},
        {"TMaskEdit", {"Hint", "Text"}},
        {"TEditNumericT", {"Hint"}},
        {"TShape", {"Hint"}},
        {"TOpenPictureDialog", {"Title", "Filter"}},
        {"TDBGrid", {"Hint", "Titles[0]", "Titles[1]"}},
        {"THideListView", {"Hint", "Items[0]", "Items[1]", "Columns[0]", "Columns[1]"}},
        {"TRadioGroup", {"Hint", "Caption", "Items[0]", "Items[1]"}},
        {"TEditCopy", {"Hint", "Caption"}},
        {"TMenuItem", {"Hint", "Caption"}},
        {"TTabSheet", {"Hint", "Caption"}},
        {"TCheckBox", {"Hint", "Caption"}},
        {"TOperatieGeometricaEdit", {"Hint", "Caption"}},
        {"TImagine", {"Hint", "Caption"}},
        {"TCoolBar", {"Hint"}},
        {"TFileListBox", {"Hint", "Mask"}},
        {"TOpenSavePanel", {"Hint", "Caption"}},
    };
    for (const Case &c : cases) {
        // The name is the class name behind a "c", which lets keys_of pick out the rows of one
        // case.
        fill(bag(&form, c.className, std::string("c") + c.className));
    }
    auto *combo = named<TComboBox>(&form, "Combo");
    // Empty texts make no rows: neither this hint nor the second item, Items[1], appears below.
    combo->Hint = "";
    combo->Items.Add("mm");
    combo->Items.Add("");
    // Selecting the first item gives the combo its text, "mm", and so the Text row that comes
    // before the items.
    combo->SetItemIndex(0);
    auto *action_item = fill(bag(&form, "TMenuItem", "WithAction"));
    // With an action set, the hint of the menu item is left out and only the caption is looked up.
    action_item->Action = "ActOpen";

    TraducereaInLimbajulSetat(&form, true, nullptr);

    EXPECT_EQ(keys_of("Main"), (std::vector<Key>{{"", "TForm", "Main", "Caption"}}));
    for (const Case &c : cases) {
        std::vector<Key> expected;
        for (const char *property : c.properties) {
            expected.push_back({"", c.className, std::string("c") + c.className, property});
        }
        EXPECT_EQ(keys_of(std::string("c") + c.className), expected) << c.className;
    }
    EXPECT_EQ(keys_of("Combo"), (std::vector<Key>{{"", "TComboBox", "Combo", "Text"},
                                                  {"", "TComboBox", "Combo", "Items[0]"}}));
    EXPECT_EQ(keys_of("WithAction"),
              (std::vector<Key>{{"", "TMenuItem", "WithAction", "Caption"}}));
    // The form's own row comes first, and without a parent because this form has no owner. The
    // components follow under the form's name.
    EXPECT_EQ(keys().front().parent, "");
    EXPECT_EQ(keys().back().parent, "Main");
}

// With every row translated, only the properties that the class table writes change.
TEST_F(FormTranslation, TranslationsReachOnlyTheWrittenProperties)
{
    TForm form(nullptr);
    form.Name = "Main";
    form.SetCaption("Window");
    auto *label = named<TLabel>(&form, "Label");
    label->Hint = "hint";
    label->SetCaption("caption");
    auto *edit = bag(&form, "TEdit", "Edit");
    edit->Hint = "hint";
    edit->SetText("text");
    edit->Title = "title";
    auto *dialog = bag(&form, "TSaveDialog", "Dialog");
    dialog->Hint = "hint";
    dialog->Title = "title";
    dialog->Filter = "filter";
    auto *status = bag(&form, "TStatusBar", "Status");
    status->Hint = "hint";
    status->Panels.Add("ready");
    auto *geometry = bag(&form, "TOperatieGeometricaEdit", "Geometry");
    geometry->Hint = "hint";
    geometry->SetCaption("caption");
    auto *with_action = bag(&form, "TMenuItem", "WithAction");
    with_action->Hint = "hint";
    with_action->SetCaption("caption");
    with_action->Action = "ActOpen";
    auto *panel = new FakeOpenSavePanel(&form);
    panel->Name = "Panel";
    panel->Hint = "hint";
    panel->filter = "All|*.*";
    panel->file_label->SetCaption("File name");
    panel->type_label->SetCaption("Type");
    auto *combo = named<TComboBox>(&form, "Combo");
    combo->Items.Add("one");

    TraducereaInLimbajulSetat(&form, true, nullptr);
    // The first pass only adds rows; it must not store the filter back, not even unchanged.
    EXPECT_EQ(panel->filter_sets, 0);
    // The two labels are filed under the class of the panel, with Caption1 and Caption2 to tell
    // them apart, and not as TLabel with Caption.
    EXPECT_EQ(keys_of("LblFile"),
              (std::vector<Key>{{"", "TOpenSavePanel", "LblFile", "Caption1"}}));
    EXPECT_EQ(keys_of("LblType"),
              (std::vector<Key>{{"", "TOpenSavePanel", "LblType", "Caption2"}}));
    // Rows were appended even for what is never written back.
    EXPECT_EQ(keys_of("Geometry").size(), 2u);
    EXPECT_EQ(keys_of("WithAction").size(), 1u);

    // CodeRO holds the text as it was first found, so every translation becomes that text behind
    // "ru ", and a changed property shows at once. Index 3 selects this column.
    sql("UPDATE Texts SET Russian = 'ru ' || CodeRO");
    SetariVarnel()->IndexLimba = 3;
    TraducereaInLimbajulSetat(&form, true, nullptr);
    EXPECT_EQ(form.Caption(), "ru Window");
    EXPECT_EQ(label->Hint, "ru hint");
    EXPECT_EQ(label->Caption(), "ru caption");
    EXPECT_EQ(edit->Hint, "ru hint");
    EXPECT_EQ(edit->Text(), "ru text");
    // TEdit has rows for its hint and text only, so the title stays.
    EXPECT_EQ(edit->Title, "title");
    // A dialog has its title and filter translated but never its hint.
    EXPECT_EQ(dialog->Hint, "hint");
    EXPECT_EQ(dialog->Title, "ru title");
    EXPECT_EQ(dialog->Filter, "ru filter");
    EXPECT_EQ(status->Hint, "hint");
    EXPECT_EQ(status->Panels[0], "ru ready");
    EXPECT_EQ(geometry->Hint, "ru hint");
    // This caption has a translated row, yet is not written back, while the hint of the same
    // control is.
    EXPECT_EQ(geometry->Caption(), "caption");
    EXPECT_EQ(with_action->Hint, "hint");
    EXPECT_EQ(with_action->Caption(), "ru caption");
    EXPECT_EQ(panel->Hint, "ru hint");
    // The filter is looked up and replaced as one text, its separators and patterns included.
    EXPECT_EQ(panel->filter, "ru All|*.*");
    EXPECT_EQ(panel->file_label->Caption(), "ru File name");
    EXPECT_EQ(panel->type_label->Caption(), "ru Type");
    EXPECT_EQ(combo->Items[0], "ru one");
    EXPECT_EQ(label->Font.Charset, 1);
    EXPECT_EQ(form.Font.Charset, 1);
}

TEST_F(FormTranslation, TheLanguagePreparesFontsReadingOrderAndInputMethod)
{
    TForm form(nullptr);
    form.Name = "Main";
    auto *label = named<TLabel>(&form, "Label");
    label->SetCaption("caption");
    auto *edit = named<TEdit>(&form, "Edit");
    auto *toolbar = bag(&form, "TToolBar", "Bar");
    auto *sheet = bag(&form, "TTabSheet", "Sheet");
    auto *numeric = bag(&form, "TEditNumericT", "Numeric");
    auto *hotkey = bag(&form, "THotKey", "HotKey");
    auto *timer = bag(&form, "TTimer", "Timer");
    auto *descendant = bag(&form, "TLabelCuContur", "Derived");
    descendant->SetCaption("caption");
    // None of the cases below expects this mode, so finding it afterwards means that the control
    // was not touched.
    for (TControl *c : std::vector<TControl *>{toolbar, sheet, timer, descendant}) {
        c->BiDiMode = bdRightToLeftNoAlign;
    }
    // For languages 11 and 12 edits turn fully right to left, while the label and the hot key
    // change only their reading order. Language 9 is the one that switches the input method of the
    // edit.
    struct Case {
        int language;
        unsigned charset;
        const char *font;
        TBiDiMode edit, label, numeric, hotkey;
        TImeMode ime;
        const char *ime_name;
    } cases[] = {
        {3, 1, "MS Sans Serif", bdLeftToRight, bdLeftToRight, bdLeftToRight, bdLeftToRight,
         imDontCare, ""},
        {9, 134, "Microsoft Sans Serif", bdLeftToRight, bdLeftToRight, bdLeftToRight, bdLeftToRight,
         imChinese, "Chinese (Simplified) - Microsoft Pinyin IME 3.0"},
        {11, 178, "Tahoma", bdRightToLeft, bdRightToLeftReadingOnly, bdRightToLeft,
         bdRightToLeftReadingOnly, imDontCare, ""},
        {12, 178, "Tahoma", bdRightToLeft, bdRightToLeftReadingOnly, bdRightToLeft,
         bdRightToLeftReadingOnly, imDontCare, ""},
    };
    // One form goes through all the languages, so each pass must also undo the one before: after 9
    // the edit has a Chinese input method, and 11 has to bring back imDontCare and an empty name.
    for (const Case &c : cases) {
        SetariVarnel()->IndexLimba = int8_t(c.language);
        TraducereaInLimbajulSetat(&form, true, nullptr);
        EXPECT_EQ(label->Font.Charset, c.charset) << c.language;
        EXPECT_EQ(label->Font.Name, c.font) << c.language;
        EXPECT_EQ(Screen().HintFont.Charset, c.charset) << c.language;
        EXPECT_EQ(Screen().MenuFont.Name, c.font) << c.language;
        EXPECT_EQ(toolbar->Font.Charset, c.charset) << c.language;
        // The hot key follows the reading order but keeps its own font under every language.
        EXPECT_EQ(hotkey->Font.Charset, 1) << c.language;
        EXPECT_EQ(edit->BiDiMode, c.edit) << c.language;
        EXPECT_EQ(label->BiDiMode, c.label) << c.language;
        EXPECT_EQ(numeric->BiDiMode, c.numeric) << c.language;
        EXPECT_EQ(hotkey->BiDiMode, c.hotkey) << c.language;
        EXPECT_EQ(edit->ImeMode, c.ime) << c.language;
        EXPECT_EQ(edit->ImeName, c.ime_name) << c.language;
        // Numeric edits keep their input method even where the ordinary edit switches.
        EXPECT_EQ(numeric->ImeMode, imDontCare) << c.language;
        for (TControl *kept : std::vector<TControl *>{toolbar, sheet, timer, descendant}) {
            EXPECT_EQ(kept->BiDiMode, bdRightToLeftNoAlign) << c.language << kept->Name;
        }
        // A class name that the table does not know gets no font, no reading order and, as checked
        // at the end, no row for its caption.
        EXPECT_EQ(descendant->Font.Charset, 1) << c.language;
    }
    EXPECT_TRUE(keys_of("Derived").empty());
}

TEST_F(FormTranslation, ToolbarItemsAndPopupMenus)
{
    TForm form(nullptr);
    form.Name = "Main";
    auto *toolbar = named<TTBToolbar>(&form, "Bar");
    auto *popup = named<TTBPopupMenu>(&form, "Popup");
    // Fills in both texts, adds the item to its parent and returns it, so that a submenu can in
    // turn be passed as a parent and an action set on the result.
    auto item = [&](TTBCustomItem *parent, TTBCustomItem *it, const std::string &name) {
        it->Name = name;
        it->Hint = name + " hint";
        it->SetCaption(name + " caption");
        parent->Add(it);
        return it;
    };
    item(toolbar->Items(), new TTBItem(&form), "Open");
    TTBCustomItem *file = item(toolbar->Items(), new TTBSubmenuItem(&form), "File");
    item(file, new TTBItem(&form), "Save")->Action = "ActSave";
    item(file, new TTBItem(&form), "Quit");
    item(popup->Items(), new TTBItem(&form), "Copy");
    // Items directly on a toolbar give only their hint, items in a submenu or popup menu both
    // texts, and an item with an action only its caption. A submenu comes before its own items,
    // and the popup menu after the toolbar.
    const std::vector<Key> expected = {
        {"Main", "TTBItem", "Open", "Hint"},    {"Main", "TTBSubmenuItem", "File", "Hint"},
        {"Main", "TTBItem", "Save", "Caption"}, {"Main", "TTBItem", "Quit", "Hint"},
        {"Main", "TTBItem", "Quit", "Caption"}, {"Main", "TTBItem", "Copy", "Hint"},
        {"Main", "TTBItem", "Copy", "Caption"},
    };
    TraducereaInLimbajulSetat(&form, true, nullptr);
    EXPECT_EQ(keys(), expected);
    EXPECT_FALSE(toolbar->SystemFont);

    sql("DELETE FROM Texts");
    // On a menu bar the top items show their captions, so "Open" and "File" each gain a Caption
    // row: 7 rows become 9, with the new one for "Open" right after its hint.
    toolbar->MenuBar = true;
    TraducereaInLimbajulSetat(&form, true, nullptr);
    EXPECT_EQ(keys().at(1), (Key{"Main", "TTBItem", "Open", "Caption"}));
    EXPECT_EQ(keys().size(), expected.size() + 2);

    sql("UPDATE Texts SET Russian = 'ru ' || CodeRO");
    SetariVarnel()->IndexLimba = 3;
    // The rows for the top captions are still in the table and translated. That "Open" keeps its
    // caption therefore shows that the state of the toolbar decides, not what the table holds.
    toolbar->MenuBar = false;
    TraducereaInLimbajulSetat(&form, true, nullptr);
    TTBCustomItem *open = toolbar->Items()->Items(0);
    TTBCustomItem *save = file->Items(0);
    EXPECT_EQ(open->Hint, "ru Open hint");
    EXPECT_EQ(open->Caption(), "Open caption");
    // The action keeps this hint out of the translation, while the caption is still replaced.
    EXPECT_EQ(save->Hint, "Save hint");
    EXPECT_EQ(save->Caption(), "ru Save caption");
    EXPECT_EQ(popup->Items()->Items(0)->Caption(), "ru Copy caption");
}

TEST_F(FormTranslation, OwnersNamesAndASingleComponent)
{
    TForm owner(nullptr);
    // An owner's name loses its suffix in the key, giving "Frame", but the form's own name stays
    // whole as "Dialog_12".
    owner.Name = "Frame_3";
    auto *form = named<TForm>(&owner, "Dialog_12");
    form->SetCaption("Dialog");
    auto *first = named<TLabel>(form, "First");
    first->SetCaption("one");
    TPanel holder(nullptr);
    holder.Name = "Holder_1";
    auto *other = named<TLabel>(&holder, "Other");
    other->SetCaption("two");

    // With a component given, only the form itself and that component are handled: "First" gets no
    // row. The component is filed under its own owner, "Holder", and not under the form passed in.
    TraducereaInLimbajulSetat(form, true, other);
    EXPECT_EQ(keys(), (std::vector<Key>{{"Frame", "TForm", "Dialog_12", "Caption"},
                                        {"Holder", "TLabel", "Other", "Caption"}}));
    TraducereaInLimbajulSetat(form, true, nullptr);
    EXPECT_EQ(keys().back(), (Key{"Dialog", "TLabel", "First", "Caption"}));

    sql("DELETE FROM Texts");
    // An owner named "0" counts as none, so the form's row has an empty parent.
    owner.Name = "0";
    TraducereaInLimbajulSetat(form, true, first);
    EXPECT_EQ(keys().front(), (Key{"", "TForm", "Dialog_12", "Caption"}));
}

TEST_F(FormTranslation, ReportTextsAreLookedUpAsLabelsUnderTheProjectsName)
{
    TForm form(nullptr);
    auto *project = named<TRvProject>(&form, "Project_1");
    auto *report = new TRaveComponent(project, "TRaveReport");
    report->Name = "Report";
    auto *page = new TRaveComponent(report, "TRavePage");
    page->Name = "Page";
    auto *title = named<TRaveText>(page, "Title");
    title->SetText("Marker");
    auto *fixed = named<TRaveText>(page, "Fixed");
    fixed->SetText("Keep");
    // A Tag of 1 takes the text out altogether: it gets no row, and its font stays as it was.
    fixed->Tag = 1;
    auto *memo = named<TRaveMemo>(page, "Notes");
    memo->SetText("Notes here");
    auto *field = named<TRaveDataText>(page, "Field");
    auto *empty = named<TRaveText>(page, "Empty");
    // The paths fail at different places: an unknown page, an unknown part below a page, and an
    // unknown start. None may even create the folder of the table.
    for (const char *missing : {"Missing", "Page.Missing", "Nowhere.Title"}) {
        TraducereaInLimbajulSetatRaport(project, missing, true);
    }
    EXPECT_FALSE(QDir(QString::fromStdString(root + "Translations")).exists());

    TraducereaInLimbajulSetatRaport(project, "Report.Page", true);
    // Both kinds of report text are filed as TQRLabel with Caption, under the project's name
    // without its suffix. The data field and the empty text get no row.
    EXPECT_EQ(keys(), (std::vector<Key>{{"Project", "TQRLabel", "Title", "Caption"},
                                        {"Project", "TQRLabel", "Notes", "Caption"}}));

    sql("UPDATE Texts SET SimplifiedChinese = 'zh ' || CodeRO");
    SetariVarnel()->IndexLimba = 9;
    // The page is found by its bare name as well as by the path through its report.
    TraducereaInLimbajulSetatRaport(project, "Page", true);
    EXPECT_EQ(title->Text(), "zh Marker");
    EXPECT_EQ(memo->Text(), "zh Notes here");
    EXPECT_EQ(fixed->Text(), "Keep");
    // The data field and the empty text have nothing to translate, but still need the font of the
    // language.
    for (TFont *font : {&title->Font, &memo->Font, &field->Font, &empty->Font}) {
        EXPECT_EQ(font->Charset, 134);
        EXPECT_EQ(font->Name, "Microsoft Sans Serif");
    }
    EXPECT_EQ(fixed->Font.Charset, 1);
    EXPECT_EQ(fixed->Font.Name, "MS Sans Serif");
    // Still the two rows from the first pass, since the second found them both.
    EXPECT_EQ(keys().size(), 2u);
}

// A table that cannot be used leaves every text as it is; a damaged one is started anew and
// filled from the form.
TEST_F(FormTranslation, ATableHeldElsewhereChangesNothingAndADamagedOneIsStartedAnew)
{
    TForm form(nullptr);
    form.Name = "Main";
    auto *label = named<TLabel>(&form, "Label");
    label->SetCaption("caption");
    TraducereaInLimbajulSetat(&form, true, nullptr);
    sql("UPDATE Texts SET Russian = 'ru ' || CodeRO");
    SetariVarnel()->IndexLimba = 3;

    sqlite3 *holder = nullptr;
    // A second connection holds the table exclusively, so the pass below can neither read nor
    // write it.
    ASSERT_EQ(sqlite3_open(table().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    platform::TMessageBoxRecorder boxes;
    auto start = std::chrono::steady_clock::now();
    TraducereaInLimbajulSetat(&form, true, nullptr);
    // The pass has to give up soon and not wait for the lock to be released.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // A Russian text is stored for this label, so the old caption shows that the table was not
    // read. No message box appears either.
    EXPECT_EQ(label->Caption(), "caption");
    EXPECT_TRUE(boxes.boxes.empty());

    // The holder is closed by now, so the file can be overwritten. 3000 bytes of "x" have no
    // SQLite header, and so cannot be opened as a database.
    std::ofstream(table(), std::ios::binary | std::ios::trunc) << std::string(3000, 'x');
    TraducereaInLimbajulSetat(&form, true, nullptr);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(label->Caption(), "caption");
    // The new table holds the label's row again but no Russian text for it, which is why the
    // caption stays as it was.
    EXPECT_EQ(keys(), (std::vector<Key>{{"Main", "TLabel", "Label", "Caption"}}));
}

} // namespace
