// Form-wide refreshes that the library's forms run after they are built or after the user
// changes a setting: the numeric edits shown again for a length unit, and the colours of the
// current colour profile painted by class and by colour tag.
//
// Both dispatch on a component's exact class name: a descendant class under a name of its own
// is left alone.
#ifndef COMMON_SERVICES_FORM_REFRESH_H
#define COMMON_SERVICES_FORM_REFRESH_H

#include "components.h"
#include "numeric_edit.h"
#include "unitati_masura.h"

#include <string>
#include <vector>

// The display mode that a measure unit calls for; false for a unit without one (the mode then
// stays as it is).
bool AfisajPentruUnitate(int unit, TAfisareNumerica &mode);

// Shows every numeric edit that form owns, of any kind but tvnInt, in the display mode of unit
// and shows its value again. Each edit keeps the value it held before: its mode setter reads
// the shown, rounded text back, and that text would otherwise become the value.
void RefreshEdituriNumericeForma(components::TComponent *form, TUnitateMasura unit);

// Which of the profile's three colours a tag or a class row chooses.
enum CuloareProfil {
    CuloareEticheta, // labels colour (L)
    CuloareButon,    // buttons colour (B)
    CuloareEdit,     // edits colour (E)
};

// What a Tag asks for: a colour that replaces its class's, nothing, or to be left untouched.
enum EfectTag { TagFaraInlocuire, TagCuloare, TagNeatins, TagDupaParinte };
struct RandTag {
    EfectTag efect;
    CuloareProfil culoare; // for TagCuloare
};
// The effect of a Tag value: 1 to 4 their own rows, 5 and more look at the parent's Tag, 0
// and less replace nothing.
RandTag EfectulTagului(intptr_t tag);

// How a class row paints a component.
enum AplicareCuloare {
    CuloareControl,  // the control's colour
    CuloarePagini,   // every page (not those tagged 200) and its tab
    CuloarePanou,    // the open/save panel and its parts
    CuloareButonBmp, // the glyph button, through its colour setter
    CuloareComboImg, // the combo's colour and its image list's background, drawn masked
};
struct RandClasaCulori {
    std::vector<std::string> clase;
    CuloareProfil culoare;
    AplicareCuloare aplicare;
};
// The class rows in the order they are tried; classes without a row are never painted.
const std::vector<RandClasaCulori> &TabelaClaseCulori();

// Paints form (when it is a form) with the labels colour, then each component it owns by its
// class row, a colour chosen by its Tag replacing the row's.
void RefreshCulori(components::TComponent *form);

#endif
