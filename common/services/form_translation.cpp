/*
 * Puts the texts of a form or report into the current language by looking each one up in a
 * translation table and writing back what differs. A form run prepares the screen fonts, opens the
 * table, handles the form's caption, then takes components through their class rows: font,
 * direction and input method first, the row's keys after. Look-ups are keyed by owner, class,
 * component name and property, so renaming a component detaches it from its stored translations.
 * Toolbar items and report parts have walks of their own that end in the same look-up. The running
 * call owns the open table and releases it on return.
 */
#include "form_translation.h"

#include "reports.h"
#include "setari_generale.h"
#include "translate.h"

#include <functional>

using namespace components;

namespace
{

const unsigned C = PregatireFont, D = PregatireDirectie, R = PregatireDreaptaStanga,
               I = PregatireIntrare;

const int LimbaChinezaSimplificata = 9;
const int LimbaFarsi = 11;
const int LimbaArabaEgipt = 12;

bool de_la_dreapta(int language)
{
    return language == LimbaFarsi || language == LimbaArabaEgipt;
}

// The charset is set for every language, the face only when the language needs the special font;
// otherwise font keeps the name it already has.
void pregateste_font(TFont &font)
{
    font.Charset = GetFontCharset();
    if (NeedFontChineza()) {
        font.Name = GetFontChineza();
    }
}

// The order matters because R overrides D: for Farsi a TEdit first gets bdRightToLeftReadingOnly
// and then bdRightToLeft, while a TLabel, without R, keeps the first. R never sets left to right,
// so a row that uses it needs D too, or its controls would stay mirrored after a switch to another
// language.
void pregateste(TComponent *component, unsigned pregatire)
{
    if (auto *toolbar = dynamic_cast<TTBToolbar *>(component)) {
        if (pregatire & PregatireFaraFontSistem) {
            toolbar->SystemFont = false;
        }
    }
    auto *control = dynamic_cast<TControl *>(component);
    if (control == nullptr) {
        return;
    }
    const int language = SetariVarnel()->IndexLimba;
    if (pregatire & PregatireFont) {
        pregateste_font(control->Font);
    }
    if (pregatire & PregatireDirectie) {
        control->BiDiMode = de_la_dreapta(language) ? bdRightToLeftReadingOnly : bdLeftToRight;
    }
    if (pregatire & PregatireIntrare) {
        if (language == LimbaChinezaSimplificata) {
            control->ImeMode = imChinese;
            control->ImeName = "Chinese (Simplified) - Microsoft Pinyin IME 3.0";
        } else {
            // Clears what an earlier run in Chinese may have set, so a change of language does not
            // leave its input method behind.
            control->ImeMode = imDontCare;
            control->ImeName = "";
        }
    }
    if ((pregatire & PregatireDreaptaStanga) && de_la_dreapta(language)) {
        control->BiDiMode = bdRightToLeft;
    }
}

std::string numele_proprietarului(const TComponent *component)
{
    return component->Owner() != nullptr ? component->Owner()->Name : std::string();
}

// Looks key up for component c under owner, class and name; a different, non-empty translation
// goes to write (when given).
int cauta(TTable *table, const std::string &owner, const std::string &className,
          const std::string &name, const std::string &key, const std::string &text,
          const std::function<void(const std::string &)> &write)
{
    int r = CautaSauAdaugaRand(table, owner, className, name, key, text);
    // Without write the look-up above has still run, so a missing row is added while the component
    // stays as it is. CitesteTextTradus is handed only the table, not a key, so it must directly
    // follow the look-up it belongs to.
    if (r == RandDiferit && write) {
        std::string translation = CitesteTextTradus(table);
        if (!translation.empty()) {
            write(translation);
        }
    }
    return r;
}

// The position is part of the key: the third item of a combo is looked up as "Items[2]". Inserting
// or reordering items therefore pairs them with the rows of other items. Put replaces a line in
// place, so the count the loop relies on does not change.
void cauta_lista(TTable *table, TComponent *c, const char *key, platform::TStrings *list)
{
    if (list == nullptr) {
        return;
    }
    for (int k = 0; k < list->Count(); k++) {
        cauta(table, numele_proprietarului(c), c->ClassName(), c->Name,
              std::string(key) + "[" + std::to_string(k) + "]", list->Get(k),
              [&](const std::string &t) { list->Put(k, t); });
    }
}

// A key that the component cannot serve, because the cast it needs gives null, is skipped without
// a look-up and without an error.
void traduce_cheie(TTable *table, TComponent *c, CheieTraducere cheie)
{
    auto *control = dynamic_cast<TControl *>(c);
    auto *bag = dynamic_cast<TPropertyControl *>(c);
    const std::string owner = numele_proprietarului(c);
    auto simplu = [&](const char *key, const std::string &text,
                      const std::function<void(const std::string &)> &write) {
        cauta(table, owner, c->ClassName(), c->Name, key, text, write);
    };
    switch (cheie) {
    case CheieHint:
        if (control != nullptr) {
            simplu("Hint", control->Hint, [&](const std::string &t) { control->Hint = t; });
        }
        break;
    case CheieHintFaraActiune:
        if (control != nullptr) {
            // An item with an action may show the action's hint, so that text is not offered as
            // the item's own; the row is looked up with an empty text instead.
            const bool actiune = bag != nullptr && !bag->Action.empty();
            simplu("Hint", actiune ? std::string() : control->Hint,
                   [&](const std::string &t) { control->Hint = t; });
        }
        break;
    case CheieCaption:
    // Both keys read and write the same control text; they differ only in the property name used
    // for the look-up.
    case CheieText:
        if (control != nullptr) {
            simplu(cheie == CheieCaption ? "Caption" : "Text", control->Text(),
                   [&](const std::string &t) { control->SetText(t); });
        }
        break;
    case CheieCaptionNescrisa:
        if (control != nullptr) {
            simplu("Caption", control->Text(), nullptr);
        }
        break;
    case CheieTitle:
        if (bag != nullptr) {
            simplu("Title", bag->Title, [&](const std::string &t) { bag->Title = t; });
        }
        break;
    case CheieFilter:
        if (bag != nullptr) {
            simplu("Filter", bag->Filter, [&](const std::string &t) { bag->Filter = t; });
        }
        break;
    case CheieMask:
        if (bag != nullptr) {
            simplu("Mask", bag->Mask, [&](const std::string &t) { bag->Mask = t; });
        }
        break;
    case CheieItems:
        if (auto *combo = dynamic_cast<TComboBox *>(c)) {
            cauta_lista(table, c, "Items", &combo->Items);
        } else if (bag != nullptr) {
            cauta_lista(table, c, "Items", &bag->Items);
        }
        break;
    case CheieLines:
        cauta_lista(table, c, "Lines", bag != nullptr ? &bag->Lines : nullptr);
        break;
    case CheiePanels:
        cauta_lista(table, c, "Panels", bag != nullptr ? &bag->Panels : nullptr);
        break;
    case CheieTitles:
        cauta_lista(table, c, "Titles", bag != nullptr ? &bag->Titles : nullptr);
        break;
    case CheieColumns:
        cauta_lista(table, c, "Columns", bag != nullptr ? &bag->Columns : nullptr);
        break;
    case CheieItemiToolbar:
        if (auto *toolbar = dynamic_cast<TTBToolbar *>(c)) {
            TraduceItemiToolbar(toolbar->Items(), table, toolbar->MenuBar);
        }
        break;
    case CheieItemiPopup:
        if (auto *popup = dynamic_cast<TTBPopupMenu *>(c)) {
            TraduceItemiToolbar(popup->Items(), table, true);
        }
        break;
    case CheiePanou:
        if (auto *panou = dynamic_cast<IPanouDeschidereSalvare *>(c)) {
            simplu("Filtru", panou->Filtru(), [&](const std::string &t) { panou->SetFiltru(t); });
            const std::pair<const char *, TControl *> labels[] = {
                {"Caption1", panou->EtichetaNumeFisier()},
                {"Caption2", panou->EtichetaTipFiltru()}};
            for (const auto &label : labels) {
                if (label.second != nullptr) {
                    TControl *eticheta = label.second;
                    // The key joins the panel's owner and class with the label's own name, so the
                    // class in the row is not the label's.
                    cauta(table, owner, c->ClassName(), eticheta->Name, label.first,
                          eticheta->Text(), [&](const std::string &t) { eticheta->SetText(t); });
                }
            }
        }
        break;
    }
}

void traduce_componenta(TTable *table, TComponent *c)
{
    const RandClasaTraducere *rand = RandulClasei(c->ClassName());
    if (rand == nullptr) {
        return;
    }
    // Preparation does not depend on what the table answers: a control whose texts all stay the
    // same still gets the language's font and direction.
    pregateste(c, rand->pregatire);
    for (CheieTraducere cheie : rand->chei) {
        traduce_cheie(table, c, cheie);
    }
}

} // namespace

const std::vector<RandClasaTraducere> &TabelaClaseTraducere()
{
    static const std::vector<RandClasaTraducere> rows = {
        {{"TActionList", "TBevel", "TClientDataSet", "TDataSource", "TImageList", "TMainMenu",
          "TPaginaPlanTaiere", "TPopupMenu", "TQRBand", "TQRDBImage", "TQRImage", "TQRSysData",
          "TTimer"},
         0,
         {}},
        {{"TStatusBar"}, C | D, {CheiePanels}},
        {{"TMemo", "TLogView"}, C | D | I | R, {CheieHint, CheieLines}},
        {{"TComboBox"}, C | D | I | R, {CheieHint, CheieText, CheieItems}},
        {{"TComboImagini"}, C | D, {CheieHint, CheieText, CheieItems}},
        {{"TCheckListBox", "TListBox"}, C | D, {CheieHint, CheieItems}},
        {{"TEdit"}, C | D | I | R, {CheieHint, CheieText}},
        {{"TMaskEdit", "TDBEdit"}, C | D | I | R, {CheieHint, CheieText}},
        {{"TEditNumericT"}, C | D | R, {CheieHint}},
        {{"TCGauge", "TDhCheckFolder", "TGridMarimiPlanTaiere", "TGridProprietatiPiese",
          "TScrollBox", "TPageControl"},
         C | D,
         {CheieHint}},
        {{"TImage", "TSplitter", "TTrackBar", "TZoomTrackBar", "TProgressBar", "TShape",
          "TScrollBar", "TDirectoryListBox", "TDriveComboBox"},
         0,
         {CheieHint}},
        {{"TOpenDialog", "TSaveDialog", "TOpenPictureDialog"}, 0, {CheieTitle, CheieFilter}},
        {{"TDBGrid", "TZDBGrid"}, C | D, {CheieHint, CheieTitles}},
        {{"TListView", "THideListView"}, C | D, {CheieHint, CheieItems, CheieColumns}},
        {{"TRadioGroup"}, C | D, {CheieHint, CheieCaption, CheieItems}},
        {{"TPreviewPanel"}, 0, {}},
        {{"TOpenSavePanel"}, C, {CheieHint, CheieCaption, CheiePanou}},
        {{"TToolButton", "TToolButtonWithHelp", "TTBItem", "TTBSubmenuItem"}, 0, {}},
        {{"TTBToolbar"}, PregatireFaraFontSistem | C, {CheieItemiToolbar}},
        {{"TTBPopupMenu"}, 0, {CheieItemiPopup}},
        {{"TAction", "TEditAction", "TEditCopy", "TEditCut", "TEditPaste", "TEditDelete",
          "TEditSelectAll", "TEditUndo", "TWindowAction", "TWindowArrange", "TWindowCascade",
          "TWindowClose", "TWindowMinimizeAll", "TWindowTileHorizontal", "TWindowTileVertical"},
         0,
         {CheieHint, CheieCaption}},
        {{"TMenuItem"}, 0, {CheieHintFaraActiune, CheieCaption}},
        {{"TToolBar", "TTabSheet"}, C, {CheieHint, CheieCaption}},
        {{"TSpeedButton", "TSpeedButtonWithHelp", "TScrollBoxImagini", "TRadioButton", "TPanel",
          "TLabel", "TGroupBox", "TGraficPerformanta", "TCheckBox", "TDBCheckBox", "TButton",
          "TBitBtn", "TStaticText", "TBitBtnWithColor", "TColorSpeedBtn", "TTabSheetes"},
         C | D,
         {CheieHint, CheieCaption}},
        {{"TOperatieGeometricaEdit"}, C | D, {CheieHint, CheieCaptionNescrisa}},
        {{"TImagine"}, 0, {CheieHint, CheieCaption}},
        {{"TQRLabel"}, 0, {}},
        {{"THelpRouter", "TWhatsThis", "TAutoIncField", "TQRDBRichText", "TMemoField"}, 0, {}},
        {{"TTreeView", "TStringGrid", "TGridWatcher", "TGridGradare", "TGridBifariSetMarimi",
          "TGridMarimi"},
         C | D,
         {CheieHint}},
        {{"TSpinEx"}, C | D, {CheieHint}},
        {{"TCoolBar"}, C, {CheieHint}},
        {{"THotKey"}, D, {CheieHint}},
        {{"TUpDown", "TMediaPlayer", "TCSpinEdit"}, 0, {CheieHint}},
        {{"TColorDialog", "TZipBuilder", "TQRShape", "TZPgSqlQuery", "TStringField",
          "TQRSubDetail"},
         0,
         {}},
        {{"TFileListBox"}, C, {CheieHint, CheieMask}},
    };
    return rows;
}

// The first match wins, so a class name repeated in a later row would have no effect. The pointer
// leads into the static table and stays valid after the call.
const RandClasaTraducere *RandulClasei(const std::string &className)
{
    for (const RandClasaTraducere &row : TabelaClaseTraducere()) {
        for (const std::string &name : row.clase) {
            if (name == className) {
                return &row;
            }
        }
    }
    return nullptr;
}

// The form's own caption is handled even when single is given; single only replaces the walk over
// the owned components, and it is not checked to belong to form.
void TraducereaInLimbajulSetat(TComponent *form, bool componentsTable, TComponent *single)
{
    if (form == nullptr) {
        return;
    }
    // Done before the table is opened, so these two fonts follow the language even when no table
    // is available.
    for (TFont *font : {&Screen().HintFont, &Screen().MenuFont}) {
        pregateste_font(*font);
    }
    std::unique_ptr<TTable> table = DeschideTabelaTraduceri(componentsTable);
    if (table == nullptr) {
        return;
    }
    if (auto *control = dynamic_cast<TControl *>(form)) {
        std::string owner = numele_proprietarului(form);
        // An owner named "0" counts as none, so the form's caption is then looked up under an
        // empty owner name.
        if (owner == "0") {
            owner.clear();
        }
        // Calls the look-up directly instead of through cauta, as the form's font is prepared only
        // together with a caption that is really replaced.
        int r = CautaSauAdaugaRand(table.get(), owner, form->ClassName(), form->Name, "Caption",
                                   control->Text());
        if (r == RandDiferit) {
            std::string translation = CitesteTextTradus(table.get());
            if (!translation.empty()) {
                control->SetText(translation);
                pregateste_font(control->Font);
            }
        }
    }
    if (single != nullptr) {
        traduce_componenta(table.get(), single);
    } else {
        for (int i = 0; i < form->ComponentCount(); i++) {
            traduce_componenta(table.get(), form->Components(i));
        }
    }
}

// Looks up the children, never item itself, and goes down depth first. With captions false a
// toolbar's direct children offer an empty caption to the look-up, yet the entries of their
// submenus offer their own, because the recursion passes true. An item without children ends the
// descent.
void TraduceItemiToolbar(TTBCustomItem *item, TTable *table, bool captions)
{
    if (item == nullptr) {
        return;
    }
    for (int i = 0; i < item->Count(); i++) {
        TTBCustomItem *child = item->Items(i);
        const bool actiune = !child->Action.empty();
        const std::string owner = numele_proprietarului(child);
        cauta(table, owner, child->ClassName(), child->Name, "Hint",
              actiune ? std::string() : child->Hint, [&](const std::string &t) {
                  // The hint of an item with an action is looked up but never overwritten, even
                  // when the table holds a translation.
                  if (!actiune) {
                      child->Hint = t;
                  }
              });
        cauta(table, owner, child->ClassName(), child->Name, "Caption",
              captions ? child->Caption() : std::string(),
              [&](const std::string &t) { child->SetCaption(t); });
        TraduceItemiToolbar(child, table, true);
    }
}

void TraducereaInLimbajulSetatRaport(TComponent *project, const std::string &reportName,
                                     bool componentsTable)
{
    auto *rave = dynamic_cast<TRvProject *>(project);
    TComponent *report = rave != nullptr ? rave->FindRaveComponent(reportName) : nullptr;
    if (report == nullptr) {
        return;
    }
    std::unique_ptr<TTable> table = DeschideTabelaTraduceri(componentsTable);
    if (table == nullptr) {
        return;
    }
    for (int i = 0; i < report->ComponentCount(); i++) {
        TComponent *c = report->Components(i);
        const std::string className = c->ClassName();
        // A nonzero Tag exempts a text or memo from both the look-up and the font change.
        if ((className == "TRaveText" || className == "TRaveMemo") && c->Tag == 0) {
            auto *text = dynamic_cast<TRaveText *>(c);
            if (text == nullptr) {
                continue;
            }
            // The key takes the project's name as owner and the fixed class "TQRLabel", not the
            // component's real class. Passing className instead would miss rows stored under that
            // key and add a second set.
            cauta(table.get(), project->Name, "TQRLabel", c->Name, "Caption", text->Text(),
                  [&](const std::string &t) { text->SetText(t); });
            pregateste_font(text->Font);
        } else if (className == "TRaveDataText") {
            // Data texts only have their font prepared; their content is not looked up.
            if (auto *data = dynamic_cast<TRaveDataText *>(c)) {
                pregateste_font(data->Font);
            }
        }
    }
}
