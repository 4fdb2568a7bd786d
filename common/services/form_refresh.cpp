/*
 * Repaints a form's components from the user's colour profile and shows its numeric edits again
 * for a length unit. Both jobs walk the components that the form owns directly. For colours, a
 * component's Tag is first resolved to an effect, its class name then picks a table row, and that
 * row decides which properties are painted. The profile is read from the settings on each run, so
 * a later call picks up a changed one.
 */
#include "form_refresh.h"

#include "controls.h"
#include "folder_controls.h"
#include "open_save_panel.h"
#include "pack_controls.h"
#include "setari_generale.h"

using namespace components;

namespace
{

const int PaginaNecolorata = 200;

struct Culori {
    TColor l, b, e;
    TColor of(CuloareProfil c) const
    {
        return c == CuloareEticheta ? l : c == CuloareButon ? b : e;
    }
};

// Null and components that are not controls fail the cast and are skipped, so callers need not
// check first.
void coloreaza(TComponent *c, TColor color)
{
    if (auto *control = dynamic_cast<TControl *>(c)) {
        control->Color = color;
        control->Invalidate();
    }
}

// inlocuire, when given, stands in for all three profile colours, not just the row's. A
// TOpenSavePanel with Tag 2 is therefore painted in the buttons colour throughout, lists included;
// without a replacement its parts take the labels, buttons and edits colours, and rand goes
// unused.
void aplica(TComponent *c, AplicareCuloare aplicare, const Culori &culori, CuloareProfil rand,
            const TColor *inlocuire)
{
    auto culoare = [&](CuloareProfil k) {
        return inlocuire != nullptr ? *inlocuire : culori.of(k);
    };
    switch (aplicare) {
    case CuloareControl:
        coloreaza(c, culoare(rand));
        break;
    case CuloarePagini:
        if (auto *pages = dynamic_cast<TPageControles *>(c)) {
            for (int i = 0; i < pages->PageCount(); ++i) {
                TTabSheetes *page = pages->Pages(i);
                if (page->Tag != PaginaNecolorata) {
                    page->Color = culoare(rand);
                    page->TabColor = culoare(rand);
                }
            }
        }
        break;
    case CuloarePanou:
        if (auto *panel = dynamic_cast<TOpenSavePanel *>(c)) {
            coloreaza(panel, culoare(CuloareEticheta));
            for (int i = 0; i < 4; ++i) {
                coloreaza(panel->PanouInterior(i), culoare(CuloareEticheta));
            }
            panel->ButonDirectorNou()->SetColor(culoare(CuloareButon));
            for (TControl *part :
                 std::initializer_list<TControl *>{panel->Lista(), panel->Arbore(),
                                                   panel->CampNumeFisier(), panel->ComboFiltru()}) {
                coloreaza(part, culoare(CuloareEdit));
            }
        }
        break;
    case CuloareButonBmp:
        if (auto *button = dynamic_cast<TBitBtnWithColor *>(c)) {
            button->SetColor(culoare(rand));
        }
        break;
    case CuloareComboImg:
        coloreaza(c, culoare(rand));
        if (auto *combo = dynamic_cast<TComboImagini *>(c)) {
            if (combo->Images != nullptr) {
                // With a mask, BkColor fills the transparent parts of the images, so it has to
                // match the combo's own colour or each picture would sit in a box of another
                // shade.
                combo->Images->Masked = true;
                combo->Images->BkColor = culoare(rand);
            }
        }
        break;
    }
}

} // namespace

bool AfisajPentruUnitate(int unit, TAfisareNumerica &mode)
{
    static const struct {
        int unit;
        TAfisareNumerica mode;
    } rows[] = {
        {0, tanDecimal},   {1, tanDecimal},   {2, tanDecimal},   {3, tanFractie8},
        {4, tanFractie16}, {5, tanFractie32}, {6, tanFractie64}, {7, tanFractieN},
        {8, tanDecimal},   {9, tanDecimal},   {10, tanDecimal},  {11, tanFractie2},
        {12, tanFractie4},
    };
    // Units are matched by value, not by position: 4 gives tanFractie16 and 11 gives tanFractie2,
    // while 13 matches nothing and leaves mode untouched.
    for (const auto &row : rows) {
        if (row.unit == unit) {
            mode = row.mode;
            return true;
        }
    }
    return false;
}

void RefreshEdituriNumericeForma(TComponent *form, TUnitateMasura unit)
{
    if (form == nullptr) {
        return;
    }
    for (int i = 0; i < form->ComponentCount(); ++i) {
        TComponent *c = form->Components(i);
        auto *edit = c->ClassName() == "TEditNumericT" ? dynamic_cast<TEditNumericT *>(c) : nullptr;
        if (edit == nullptr || edit->TipValoare() == tvnInt) {
            continue;
        }
        const double value = edit->Valoare();
        TAfisareNumerica mode;
        if (AfisajPentruUnitate(unit, mode)) {
            edit->SetTipAfisaj(mode);
        }
        // Runs even when the unit has no display mode, so such an edit is still shown again from
        // the value read above.
        edit->SetValoare(value);
    }
}

RandTag EfectulTagului(intptr_t tag)
{
    static const RandTag randuri[] = {
        {TagCuloare, CuloareEticheta}, // 1
        {TagCuloare, CuloareButon},    // 2
        {TagCuloare, CuloareEdit},     // 3
        {TagNeatins, CuloareEticheta}, // 4
    };
    // Both range checks must come before the lookup, since only 1 to 4 may index randuri, as tag -
    // 1: Tag 3 reads randuri[2], the edits colour. Outside TagCuloare the colour in the result is
    // only a filler.
    if (tag <= 0) {
        return {TagFaraInlocuire, CuloareEticheta};
    }
    if (tag >= 5) {
        return {TagDupaParinte, CuloareEticheta};
    }
    return randuri[tag - 1];
}

const std::vector<RandClasaCulori> &TabelaClaseCulori()
{
    static const std::vector<RandClasaCulori> rows = {
        {{"TPanel", "TGroupBox", "TRadioGroup", "TCheckBox", "TCheckListBox", "TRadioButton",
          "TLabel", "TTBDock"},
         CuloareEticheta,
         CuloareControl},
        {{"TPageControles"}, CuloareEticheta, CuloarePagini},
        {{"TExTrackBar", "TStatusBar"}, CuloareEticheta, CuloareControl},
        {{"TOpenSavePanel"}, CuloareEticheta, CuloarePanou},
        {{"TSelectBaseSize", "TSelectHBaseSize"}, CuloareEticheta, CuloareControl},
        {{"TTBToolbar"}, CuloareButon, CuloareControl},
        {{"TBitBtnWithColor"}, CuloareButon, CuloareButonBmp},
        {{"TColorSpeedBtn"}, CuloareButon, CuloareControl},
        {{"TEdit", "TEditNumericT", "TMemo", "TListBox", "TComboBox", "TFilterComboBox",
          "TListView", "TTreeView", "TSpinEx", "TMaskEdit"},
         CuloareEdit,
         CuloareControl},
        {{"TComboImagini"}, CuloareEdit, CuloareComboImg},
        {{"TDirectoryListBox", "TDriveComboBox"}, CuloareEdit, CuloareControl},
    };
    return rows;
}

void RefreshCulori(TComponent *form)
{
    if (form == nullptr) {
        return;
    }
    const TProfilCulori *profil = SetariVarnel()->ProfilCulori.get();
    if (profil == nullptr) {
        return;
    }
    const Culori culori{(TColor)profil->CuloareEtichete, (TColor)profil->CuloareButoane,
                        (TColor)profil->CuloareEdituri};
    if (auto *f = dynamic_cast<TForm *>(form)) {
        f->Color = culori.l;
        f->Invalidate();
    }
    for (int i = 0; i < form->ComponentCount(); ++i) {
        TComponent *c = form->Components(i);
        RandTag efect = EfectulTagului(c->Tag);
        // Parents are followed one level only. A control tagged 5 on a parent tagged 2 takes the
        // buttons colour, and on a parent tagged 4 it is left untouched. If the parent's Tag is
        // itself 5 or more, or there is no parent, the class row's colour stands.
        if (efect.efect == TagDupaParinte) {
            auto *control = dynamic_cast<TControl *>(c);
            TControl *parent = control != nullptr ? control->Parent() : nullptr;
            efect = parent != nullptr ? EfectulTagului(parent->Tag)
                                      : RandTag{TagFaraInlocuire, CuloareEticheta};
            if (efect.efect == TagDupaParinte) {
                efect.efect = TagFaraInlocuire;
            }
        }
        if (efect.efect == TagNeatins) {
            continue;
        }
        const TColor inlocuire = culori.of(efect.culoare);
        const std::string clasa = c->ClassName();
        // The scan does not stop at a match, so a class name listed in two rows would be painted
        // twice and the later row would win.
        for (const RandClasaCulori &row : TabelaClaseCulori()) {
            for (const std::string &name : row.clase) {
                if (name == clasa) {
                    aplica(c, row.aplicare, culori, row.culoare,
                           efect.efect == TagCuloare ? &inlocuire : nullptr);
                }
            }
        }
    }
}
