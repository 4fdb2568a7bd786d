// A file-open or file-save area for the suite's forms: the folder tree on the left, the chosen
// folder's file list on the right, and below them the file-name field, the file-type box and
// the button that makes a new folder. The panel keeps the tree and the list on one folder,
// fills the name from the selected file, refuses characters that a file name cannot hold and
// passes the interesting events on to its owner.
//
// Tree and list raise their change events on the panel's own moves as on the user's; the two
// may-move switches keep such an echo from moving the other one back.
#ifndef COMMON_SERVICES_OPEN_SAVE_PANEL_H
#define COMMON_SERVICES_OPEN_SAVE_PANEL_H

#include "controls.h"
#include "folder_controls.h"
#include "form_translation.h"
#include "pack_controls.h"
#include "popupmesaj.h"

#include <functional>
#include <string>

typedef std::function<void(const std::string &path)> TFolderPathEvent;

class TOpenSavePanel : public components::TPanel, public IPanouDeschidereSalvare
{
  public:
    explicit TOpenSavePanel(components::TComponent *owner);
    ~TOpenSavePanel() override;
    std::string ClassName() const override
    {
        return "TOpenSavePanel";
    }

    // Folders are compared after a final '/' is added ("" becomes "/").
    static std::string CuSlashFinal(const std::string &folder);

    const std::string &DirectorCurent() const
    {
        return director_curent;
    }
    // A new text opens the folder in the tree and in the list.
    void SetDirectorCurent(const std::string &value);
    std::string Filtru() const override
    {
        return filtru;
    }
    void SetFiltru(const std::string &value) override;
    int LatimeArbore() const
    {
        return latime_arbore;
    }
    void SetLatimeArbore(int value);
    int LatimeNumeFisier() const
    {
        return latime_nume_fisier;
    }
    void SetLatimeNumeFisier(int value);
    int LatimeFiltru() const
    {
        return latime_filtru;
    }
    void SetLatimeFiltru(int value);
    bool EnabledNumeFisier() const
    {
        return enabled_nume_fisier;
    }
    void SetEnabledNumeFisier(bool value);
    int LatimeHeaderNumeFisier() const
    {
        return latime_header_nume_fisier;
    }
    void SetLatimeHeaderNumeFisier(int value);
    bool FolositLaOpen() const
    {
        return folosit_la_open;
    }
    void SetFolositLaOpen(bool value)
    {
        folosit_la_open = value;
    }
    bool NumeFisierEditabil() const;
    void SetNumeFisierEditabil(bool value);

    // Selection changes in the list (ctState only, each item once in a row).
    components::TLVChangeEvent OnChangeLista;
    components::TNotifyEvent OnChangeFiltru;
    // A key released in the file-name field while the name is acceptable.
    components::TKeyEvent OnKeyUpNumeFisier;
    // Raised with the file list as the sender.
    components::TNotifyEvent OnDblClickLista;
    // The tree moved to a folder, given as the tree gives it.
    TFolderPathEvent OnChangeFolderArbore;

    components::TControl *EtichetaNumeFisier() const override
    {
        return eticheta_nume;
    }
    components::TControl *EtichetaTipFiltru() const override
    {
        return eticheta_tip;
    }

    // The parts, for the colour refresh and the window binding.
    components::TDhCheckFolder *Arbore() const
    {
        return arbore;
    }
    components::TMFileExplorer *Lista() const
    {
        return lista;
    }
    components::TEdit *CampNumeFisier() const
    {
        return camp_nume;
    }
    components::TFilterComboBox *ComboFiltru() const
    {
        return combo_filtru;
    }
    components::TBitBtnWithColor *ButonDirectorNou() const
    {
        return buton_director_nou;
    }
    components::TSplitter *Separator() const
    {
        return separator;
    }
    // The client panel, the bottom panel, the button panel and the fields panel.
    components::TPanel *PanouInterior(int index) const
    {
        return panouri[index];
    }
    TPopupMesaj *Popup() const
    {
        return popup;
    }

  private:
    void ArboreSchimbat(const std::string &path);
    void ListaSchimbata(components::TListItem *item, components::TItemChange change);
    void DubluClickLista();
    void FiltruSchimbat();
    void NumeTastat(int &key, components::TShiftState shift);
    void DirectorNou();

    TPopupMesaj *popup = nullptr;
    bool arbore_muta_lista = true;
    bool lista_muta_arbore = true;
    // The item last passed to OnChangeLista, with the reading of the list it belonged to: a
    // new reading frees the old items, and a new item may then live at the same address.
    components::TListItem *ultimul_raportat = nullptr;
    unsigned citirea_ultimului = 0;
    std::string director_curent;
    std::string filtru = "Toate tipurile (*.*)|*.*";
    int latime_arbore = 200;
    int latime_nume_fisier = 250;
    int latime_filtru = 250;
    bool enabled_nume_fisier = true;
    int latime_header_nume_fisier = 140;
    bool folosit_la_open = false;

    components::TMFileExplorer *lista = nullptr;
    components::TDhCheckFolder *arbore = nullptr;
    components::TEdit *camp_nume = nullptr;
    components::TFilterComboBox *combo_filtru = nullptr;
    components::TLabel *eticheta_nume = nullptr;
    components::TLabel *eticheta_tip = nullptr;
    components::TSplitter *separator = nullptr;
    components::TPanel *panouri[4] = {};
    components::TBitBtnWithColor *buton_director_nou = nullptr;
};

namespace OpenSavePanel
{
// Puts TOpenSavePanel on the palette page "Varnel".
void Register();
} // namespace OpenSavePanel

#endif
