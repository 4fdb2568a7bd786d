// Translation of forms and reports from the translation tables: each class of component has its
// row in a fixed class table that says how its control is prepared for the current language
// (font, reading order, input method) and which of its texts are looked up. Every text met is
// looked up with CautaSauAdaugaRand, which appends missing rows, so running a form once in any
// language fills the table with its texts.
//
// Classes are matched by their exact name: a descendant class under a name of its own is not
// translated. Controls of classes that only their name stands for (lists, grids, dialogs, menu
// items, actions) are property bags (components::TPropertyControl).
#ifndef COMMON_SERVICES_FORM_TRANSLATION_H
#define COMMON_SERVICES_FORM_TRANSLATION_H

#include "controls.h"
#include "toolbar_items.h"
#include "translation_tables.h"

#include <string>
#include <vector>

// How a control is prepared before its look-ups.
enum PregatireControl : unsigned {
    PregatireFont = 1,            // C: charset, and the special font of the languages that need one
    PregatireDirectie = 2,        // D: the language's base reading order
    PregatireDreaptaStanga = 4,   // R: right to left for Farsi and Arabic(Egypt), after D
    PregatireIntrare = 8,         // I: the input method of the language
    PregatireFaraFontSistem = 16, // the toolbar's system font off, before C
};

// What a class row looks up, in the order of its list; each key names the property it reads and
// writes.
enum CheieTraducere {
    CheieHint,            // "Hint": the hint
    CheieCaption,         // "Caption": the caption (the control's text)
    CheieCaptionNescrisa, // "Caption": looked up, never written back
    CheieText,            // "Text": the text
    CheieTitle,           // "Title": a dialog's title
    CheieFilter,          // "Filter": a dialog's filter
    CheieMask,            // "Mask": a file list's mask
    CheieItems,           // "Items[k]": the items
    CheieLines,           // "Lines[k]": the lines
    CheiePanels,          // "Panels[k]": the status bar's panels
    CheieTitles,          // "Titles[k]": the grid's column titles
    CheieColumns,         // "Columns[k]": the list view's column captions
    CheieHintFaraActiune, // "Hint": the menu item's hint, empty when it has an action
    CheieItemiToolbar,    // the toolbar's items, their captions when it is a menu bar
    CheieItemiPopup,      // the popup menu's items, captions included
    CheiePanou,           // "Filtru", "Caption1", "Caption2" of the open/save panel
};

struct RandClasaTraducere {
    std::vector<std::string> clase;
    unsigned pregatire; // PregatireControl flags
    std::vector<CheieTraducere> chei;
};

// The class table in the order its rows are tried; classes without a row are not translated.
const std::vector<RandClasaTraducere> &TabelaClaseTraducere();
// The row of className, or null.
const RandClasaTraducere *RandulClasei(const std::string &className);

// What the open/save panel gives the form translation beyond a control's hint and caption: its
// filter text, set through its filter setter, and its two labels, looked up under their own
// component names. The panel implements it.
class IPanouDeschidereSalvare
{
  public:
    virtual ~IPanouDeschidereSalvare() = default;
    virtual std::string Filtru() const = 0;
    virtual void SetFiltru(const std::string &value) = 0;
    // The file-name label ("Caption1") and the filter-type label ("Caption2"); either may be null.
    virtual components::TControl *EtichetaNumeFisier() const = 0;
    virtual components::TControl *EtichetaTipFiltru() const = 0;
};

// Translates form (its caption, then single alone or else each component it owns) from the
// components table or the module's table. Without a usable table nothing changes.
void TraducereaInLimbajulSetat(components::TComponent *form, bool componentsTable,
                               components::TComponent *single);

// Translates the texts and memos (Tag 0) owned by the part reportName of the report project
// project (a components::TRvProject), under the project's name.
void TraducereaInLimbajulSetatRaport(components::TComponent *project, const std::string &reportName,
                                     bool componentsTable);

// Translates the child items of item, recursively: hints of items without an action, captions
// when captions is set (always for the items of submenus).
void TraduceItemiToolbar(components::TTBCustomItem *item, TTable *table, bool captions);

#endif
