/*
 * Checks two walks over the components of an owner: one that colours controls from the profile,
 * and one that switches numeric edits to the display mode of a unit. Each test builds controls
 * under an owner, gives them a starting colour or mode that shows whether they were touched, runs
 * the refresh and compares. The fixture puts known colours into the global settings first, and the
 * refresh then reads them from there. Controls are told apart by the class name they report, so
 * plain property controls can stand for many classes.
 */
#include "form_refresh.h"
#include "numeric_edit.h"
#include "open_save_panel.h"
#include "pack_controls.h"
#include "platform_paths.h"
#include "setari_generale.h"
#include "toolbar_items.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace components;

namespace
{

// Before differs from all three profile colours, so a control that still has it after a refresh
// was left alone.
const TColor L = RGB(1, 2, 3), B = RGB(4, 5, 6), E = RGB(7, 8, 9), Before = RGB(99, 98, 97);

// The three profile colours distinct (labels and buttons share one by default), and a program
// folder of its own for the texts that the open/save panel asks for.
class FormRefresh : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The path is set before the settings are dropped and fetched again, so whatever they look
        // up in the program folder is looked up in the temporary one.
        platform::SetProgramPathForTests(dir.path().toStdString() + "/Tesmor");
        DeleteSetariVarnel();
        TProfilCulori *profile = SetariVarnel()->ProfilCulori.get();
        profile->CuloareEtichete = (int32_t)L;
        profile->CuloareButoane = (int32_t)B;
        profile->CuloareEdituri = (int32_t)E;
    }
    void TearDown() override
    {
        // Settings and program path outlive a test, so both are reset here, while the folder still
        // exists: dir removes it only when the fixture is destroyed.
        DeleteSetariVarnel();
        platform::SetProgramPathForTests("");
    }
    QTemporaryDir dir;
};

// A real TLabel that reports another name. Its row in the table expects no change, which shows
// that the reported name decides and not the C++ type.
class TMyLabel : public TLabel
{
  public:
    explicit TMyLabel(TComponent *owner) : TLabel(owner) {}
    std::string ClassName() const override
    {
        return "TMyLabel";
    }
};

TControl *make(TComponent *owner, const std::string &className)
{
    if (className == "TLabel") {
        return new TLabel(owner);
    }
    if (className == "TEdit") {
        return new TEdit(owner);
    }
    if (className == "TMyLabel") {
        return new TMyLabel(owner);
    }
    if (className == "TBitBtnWithColor") {
        return new TBitBtnWithColor(owner);
    }
    if (className == "TFilterComboBox") {
        return new TFilterComboBox(owner);
    }
    if (className == "TTBToolbar") {
        return new TTBToolbar(owner);
    }
    // Any other name goes to a property control that reports it, which is enough for a refresh
    // that chooses by name.
    return new TPropertyControl(owner, className);
}

TEST_F(FormRefresh, ColoursByClassAndTag)
{
    const int NoParent = -1;
    // Tag 0 asks for the colour of the class. Tags 1, 2 and 3 replace it with the label, button or
    // edit colour, and 4 leaves the control alone. From 5 up the parent's Tag is used instead: an
    // edit with 300 under a parent with 1 becomes L. Without a parent, or with a negative Tag, the
    // class colour stays. A class that is not coloured, such as TStringGrid, ignores even a
    // replacing Tag.
    const struct Case {
        const char *className;
        int tag, parentTag;
        TColor expected;
    } cases[] = {
        {"TLabel", 0, NoParent, L},
        {"TLabel", 2, NoParent, B},
        {"TLabel", 4, NoParent, Before},
        {"TEdit", 0, 1, E},   // Tag 0 does not look at the parent
        {"TEdit", 300, 1, L}, // from the parent
        {"TEdit", 300, 3, E},
        {"TEdit", 5, 4, Before},
        {"TEdit", 300, 7, E}, // a parent's Tag of 5 or more replaces nothing
        {"TEdit", 6, NoParent, E},
        {"TEdit", -3, 1, E},
        {"TCheckListBox", 0, NoParent, L},
        {"TGroupBox", 3, NoParent, E},
        {"TStatusBar", 0, NoParent, L},
        {"TSelectHBaseSize", 0, NoParent, L},
        {"TTBToolbar", 0, NoParent, B},
        {"TBitBtnWithColor", 0, NoParent, B},
        {"TBitBtnWithColor", 1, NoParent, L},
        {"TColorSpeedBtn", 0, NoParent, B},
        {"TFilterComboBox", 0, NoParent, E},
        {"TEditNumericT", 0, NoParent, E},
        {"TDriveComboBox", 2, NoParent, B},
        {"TMyLabel", 1, NoParent, Before}, // a descendant under a name of its own
        {"TStringGrid", 2, NoParent, Before},
    };
    TForm form(nullptr);
    std::vector<TControl *> made;
    for (const Case &c : cases) {
        TControl *control = make(&form, c.className);
        control->Tag = c.tag;
        control->Color = Before;
        if (c.parentTag != NoParent) {
            auto *parent = new TPropertyControl(&form, "TSomeContainer");
            parent->Tag = c.parentTag;
            control->SetParent(parent);
        }
        // Kept in the order of the cases, so that the same index finds a control and its expected
        // colour below.
        made.push_back(control);
    }
    RefreshCulori(&form);
    EXPECT_EQ(form.Color, L);
    for (size_t i = 0; i < made.size(); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(made[i]->Color, c.expected)
            << c.className << " Tag " << c.tag << " parent's Tag " << c.parentTag;
    }
}

TEST_F(FormRefresh, PagesImageListsTheOpenSavePanelAndOwnersThatAreNoForms)
{
    TPanel owner(nullptr);
    owner.Color = Before;
    auto *pages = new TPageControles(&owner);
    TTabSheetes *page[2];
    for (int i = 0; i < 2; ++i) {
        page[i] = new TTabSheetes(&owner);
        page[i]->SetParent(pages);
        page[i]->Color = page[i]->TabColor = Before;
    }
    // A page with this Tag keeps both its colours, and does so again below when its page control
    // gets a Tag of its own.
    page[1]->Tag = 200;
    auto *images = new TImageList(&owner);
    auto *combo = new TComboImagini(&owner);
    combo->Images = images;
    auto *panel = new TOpenSavePanel(&owner);

    RefreshCulori(&owner);
    EXPECT_EQ(owner.Color, Before) << "not a form";
    EXPECT_EQ(page[0]->Color, L);
    EXPECT_EQ(page[0]->TabColor, L);
    EXPECT_EQ(page[1]->Color, Before);
    EXPECT_EQ(page[1]->TabColor, Before);
    EXPECT_EQ(combo->Color, E);
    // The image list has to end with the same background as the combo that draws from it.
    EXPECT_TRUE(images->Masked);
    EXPECT_EQ(images->BkColor, E);
    EXPECT_EQ(panel->Color, L);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(panel->PanouInterior(i)->Color, L) << i;
    }
    EXPECT_EQ(panel->ButonDirectorNou()->GetColor(), B);
    for (TControl *part : std::initializer_list<TControl *>{
             panel->Lista(), panel->Arbore(), panel->CampNumeFisier(), panel->ComboFiltru()}) {
        EXPECT_EQ(part->Color, E) << part->ClassName();
    }

    // A replacement colour reaches every part of the panel, and the pages of a tagged control.
    panel->Tag = 2;
    // Unlike the edit with Tag 0 in the table above, a page with Tag 0 does follow its parent: 3
    // on the page control turns it from L to E.
    pages->Tag = 3;
    RefreshCulori(&owner);
    EXPECT_EQ(panel->PanouInterior(3)->Color, B);
    EXPECT_EQ(panel->Lista()->Color, B);
    EXPECT_EQ(page[0]->TabColor, E);
    EXPECT_EQ(page[1]->TabColor, Before);
}

class TMyNumericEdit : public TEditNumericT
{
  public:
    explicit TMyNumericEdit(TComponent *owner) : TEditNumericT(owner) {}
    std::string ClassName() const override
    {
        return "TMyNumericEdit";
    }
};

TEST_F(FormRefresh, NumericEditsTakeTheUnitsModeAndShowTheirValueAgain)
{
    const int Unchanged = -1;
    // Units 0 to 12 each choose a mode. 13 and -1 lie outside them and must keep the mode the edit
    // had, as must an edit of kind tvnInt under any unit tried here.
    const struct Case {
        int unit;
        TValoareNumerica kind;
        int expected; // TAfisareNumerica, or Unchanged
    } cases[] = {
        {0, tvnLungime, tanDecimal},   {1, tvnArie, tanDecimal},     {2, tvnLungime, tanDecimal},
        {3, tvnLungime, tanFractie8},  {4, tvnUnghi, tanFractie16},  {5, tvnScalare, tanFractie32},
        {6, tvnLungime, tanFractie64}, {7, tvnLungime, tanFractieN}, {8, tvnLungime, tanDecimal},
        {9, tvnLungime, tanDecimal},   {10, tvnLungime, tanDecimal}, {11, tvnLungime, tanFractie2},
        {12, tvnArie, tanFractie4},    {13, tvnLungime, Unchanged},  {-1, tvnLungime, Unchanged},
        {4, tvnInt, Unchanged},
    };
    for (const Case &c : cases) {
        TForm form(nullptr);
        auto *edit = new TEditNumericT(&form);
        edit->SetTipValoare(c.kind);
        edit->SetTipAfisaj(tanFractie32);
        edit->SetValoare(1.5);
        edit->SetText("typed, never committed");
        auto *other = new TMyNumericEdit(&form);
        other->SetTipAfisaj(tanFractie32);
        RefreshEdituriNumericeForma(&form, (TUnitateMasura)c.unit);
        const TAfisareNumerica mode =
            c.expected == Unchanged ? tanFractie32 : (TAfisareNumerica)c.expected;
        EXPECT_EQ(edit->TipAfisaj(), mode) << c.unit << " " << c.kind;
        // The text is rebuilt from the value 1.5 even where the mode stays, as with unit 13, so
        // typed text that was never committed is lost. Only the tvnInt edit keeps it. For unit 5
        // the mode equals the starting one, so this check alone shows that the edit was refreshed.
        EXPECT_EQ(edit->Text(),
                  c.kind == tvnInt ? "typed, never committed" : GetStringAfisaj(1.5, mode, 2))
            << c.unit << " " << c.kind;
        EXPECT_EQ(other->TipAfisaj(), tanFractie32) << "a descendant class is left alone";
    }
}

// A coarse unit rounds what the edit shows, never the value it holds.
TEST_F(FormRefresh, SwitchingUnitsKeepsTheValue)
{
    TForm form(nullptr);
    auto *edit = new TEditNumericT(&form);
    edit->SetValoare(2.375);
    RefreshEdituriNumericeForma(&form, umInch2);
    // 2.375 is 4.75 halves, which rounds to 5 and shows as 2 1/2.
    EXPECT_EQ(edit->Text(), "2 1/2");
    RefreshEdituriNumericeForma(&form, umInch16);
    EXPECT_EQ(edit->Valoare(), 2.375);
    // The fraction is not reduced: 0.375 is 6/16. Had the rounded 2.5 been stored, this would read
    // 2 8/16.
    EXPECT_EQ(edit->Text(), "2 6/16");
}

} // namespace
