/*
 * Builds a file chooser inside one panel: a folder tree and a file list side by side, with a
 * new-folder button, a name field and a filter box below. Tree and list follow each other through
 * ArboreSchimbat and ListaSchimbata, and two flags, arbore_muta_lista and lista_muta_arbore, stop
 * a change made by one side from coming back from the other. director_curent records the folder
 * they agree on and is where DirectorNou creates new ones. User actions are handled here first and
 * then passed to the host through the optional On... callbacks.
 */
#include "open_save_panel.h"

#include "folder_name_dialog.h"
#include "platform_paths.h"
#include "sysutils.h"
#include "translate.h"

#include <filesystem>
#include <memory>
#include <system_error>

using namespace components;

namespace
{

// Indexes into panouri; the setters and the popup placement find the inner panels again through
// them.
enum { PanouClient, PanouJos, PanouButoane, PanouCampuri };

// Owner and parent differ on purpose: the whole chooser owns each inner panel, while parent only
// decides where it is laid out.
TPanel *panou_fara_bordura(TOpenSavePanel *owner, TWinControl *parent, TAlign align)
{
    auto *panel = new TPanel(owner);
    panel->SetParent(parent);
    panel->BevelOuter = bvNone;
    panel->SetAlign(align);
    return panel;
}

std::string text_cod(int code)
{
    return TranslateComponents(code, nullptr);
}

} // namespace

std::string TOpenSavePanel::CuSlashFinal(const std::string &folder)
{
    // Folders are compared in this form so that "/a" and "/a/" count as the same. An empty name
    // becomes "/", the root, so callers that create something must test for empty first.
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

TOpenSavePanel::TOpenSavePanel(TComponent *owner_) : TPanel(owner_)
{
    TPanel *client = panouri[PanouClient] = panou_fara_bordura(this, this, alClient);

    arbore = new TDhCheckFolder(this);
    arbore->SetParent(client);
    arbore->CheckBoxes = false;
    arbore->ReadOnly = true;
    arbore->HideSelection = false;
    arbore->SetWidth(latime_arbore);
    arbore->SetAlign(alLeft);
    arbore->OnChangeFolder = [this](TComponent *, const std::string &path) {
        ArboreSchimbat(path);
    };

    separator = new TSplitter(this);
    separator->SetParent(client);
    separator->SetLeft(1);
    separator->Cursor = crHSplit;
    separator->SetAlign(alLeft);

    lista = new TMFileExplorer(this);
    lista->SetParent(client);
    lista->SetMask("*.*");
    lista->ReadOnly = true;
    lista->ViewStyle = vsReport;
    lista->SetFileType(lista->GetFileType() | ftReadOnly | ftNormal);
    lista->SetAlign(alClient);
    lista->OnChange = [this](TComponent *, TListItem *item, TItemChange change) {
        ListaSchimbata(item, change);
    };
    lista->OnDblClick = [this](TComponent *) { DubluClickLista(); };

    TPanel *jos = panouri[PanouJos] = panou_fara_bordura(this, this, alBottom);
    jos->SetHeight(47);

    TPanel *butoane = panouri[PanouButoane] = panou_fara_bordura(this, jos, alLeft);
    // Same width as the tree, so that the name and filter fields start below the list;
    // SetLatimeArbore keeps the two equal.
    butoane->SetWidth(latime_arbore);

    buton_director_nou = new TBitBtnWithColor(this);
    buton_director_nou->SetParent(butoane);
    buton_director_nou->SetBounds(2, 2, 23, 22);
    buton_director_nou->GetGlyph()->LoadFromResourceName("BMP_CREATE_FOLDER");
    buton_director_nou->ShowHint = true;
    buton_director_nou->Hint = text_cod(1060);
    buton_director_nou->OnClick = [this](TComponent *) { DirectorNou(); };

    TPanel *campuri = panouri[PanouCampuri] = panou_fara_bordura(this, jos, alClient);

    eticheta_nume = new TLabel(this);
    eticheta_nume->SetParent(campuri);
    eticheta_nume->SetCaption(text_cod(1856));
    eticheta_nume->SetBounds(5, 7, eticheta_nume->Width(), eticheta_nume->Height());

    camp_nume = new TEdit(this);
    camp_nume->SetParent(campuri);
    camp_nume->SetBounds(48, 1, latime_nume_fisier, camp_nume->Height());
    camp_nume->ReadOnly = false;
    camp_nume->OnKeyUp = [this](TComponent *, int &key, TShiftState shift) {
        NumeTastat(key, shift);
    };

    eticheta_tip = new TLabel(this);
    eticheta_tip->SetParent(campuri);
    eticheta_tip->SetCaption(text_cod(1857));
    eticheta_tip->SetBounds(5, 29, eticheta_tip->Width(), eticheta_tip->Height());

    combo_filtru = new TFilterComboBox(this);
    combo_filtru->SetParent(campuri);
    combo_filtru->SetBounds(48, 24, latime_filtru, combo_filtru->Height());
    // The filter is set before OnChange is assigned, so building the panel cannot reach
    // FiltruSchimbat.
    combo_filtru->SetFilter(filtru);
    combo_filtru->OnChange = [this](TComponent *) { FiltruSchimbat(); };

    // Parented to the panel but not owned: the panel ends it before its parts.
    popup = new TPopupMesaj(static_cast<TWinControl *>(this));
}

TOpenSavePanel::~TOpenSavePanel()
{
    delete popup;
}

void TOpenSavePanel::SetDirectorCurent(const std::string &value)
{
    if (value == director_curent) {
        return;
    }
    director_curent = value;
    // Both flags go down because each side is given the folder directly; otherwise the first to
    // move would drive the other while it still shows the old folder. They block only this mutual
    // update: the host's callbacks can still be called.
    arbore_muta_lista = false;
    lista_muta_arbore = false;
    arbore->SetInitialDir(value);
    lista->SetDirectory(value);
    arbore_muta_lista = true;
    lista_muta_arbore = true;
}

void TOpenSavePanel::SetFiltru(const std::string &value)
{
    if (value != filtru) {
        filtru = value;
        combo_filtru->SetFilter(value);
    }
}

void TOpenSavePanel::SetLatimeArbore(int value)
{
    if (value != latime_arbore) {
        latime_arbore = value;
        panouri[PanouButoane]->SetWidth(value);
        arbore->SetWidth(value);
    }
}

void TOpenSavePanel::SetLatimeNumeFisier(int value)
{
    if (value != latime_nume_fisier) {
        latime_nume_fisier = value;
        camp_nume->SetWidth(value);
    }
}

void TOpenSavePanel::SetLatimeFiltru(int value)
{
    if (value != latime_filtru) {
        latime_filtru = value;
        combo_filtru->SetWidth(value);
    }
}

void TOpenSavePanel::SetEnabledNumeFisier(bool value)
{
    if (value != enabled_nume_fisier) {
        enabled_nume_fisier = value;
        camp_nume->SetEnabled(value);
    }
}

void TOpenSavePanel::SetLatimeHeaderNumeFisier(int value)
{
    if (value != latime_header_nume_fisier) {
        latime_header_nume_fisier = value;
        // With no columns in the list yet, the width is only stored.
        if (!lista->Columns.empty()) {
            lista->Columns[0].Width = value;
            lista->Invalidate();
        }
    }
}

bool TOpenSavePanel::NumeFisierEditabil() const
{
    return !camp_nume->ReadOnly;
}

void TOpenSavePanel::SetNumeFisierEditabil(bool value)
{
    camp_nume->ReadOnly = !value;
}

void TOpenSavePanel::ArboreSchimbat(const std::string &path)
{
    // Changing the list's folder can call ListaSchimbata, so lista_muta_arbore is down for that
    // time and the tree is not set again from its own change.
    if (CuSlashFinal(path) != CuSlashFinal(lista->GetDirectory()) && arbore_muta_lista) {
        lista_muta_arbore = false;
        lista->SetDirectory(CuSlashFinal(path));
        lista_muta_arbore = true;
        director_curent = CuSlashFinal(path);
    }
    // Outside the test above, so the host hears of each tree change, including one that the list
    // caused.
    if (OnChangeFolderArbore) {
        OnChangeFolderArbore(path);
    }
}

void TOpenSavePanel::ListaSchimbata(TListItem *item, TItemChange change)
{
    const std::string folder = lista->GetDirectory();
    // The mirror of ArboreSchimbat, run on any change the list reports, since there is no separate
    // folder event here. When both sides already agree, it passes without touching the tree.
    if (CuSlashFinal(arbore->InitialDir()) != CuSlashFinal(folder) && lista_muta_arbore) {
        arbore_muta_lista = false;
        arbore->SetInitialDir(CuSlashFinal(folder));
        arbore_muta_lista = true;
        director_curent = CuSlashFinal(folder);
    }
    // Several selected entries never name one file, whatever their joined paths spell.
    const std::string selectie = lista->GetSelectedFilenames();
    if (selectie.find('\n') == std::string::npos && platform::FileExists(selectie)) {
        // Takes what follows the last slash: "/a/b.txt" gives "b.txt".
        camp_nume->SetText(selectie.substr(selectie.rfind('/') + 1));
    } else if (folosit_la_open) {
        // When opening, a selection that is not one existing file clears the name, and forgetting
        // the last item lets the next state change of the same item be reported again. When
        // saving, the name already typed is kept.
        camp_nume->SetText("");
        ultimul_raportat = nullptr;
    }
    if (change == ctState) {
        // An item is reported once for a run of state changes. The pointer alone is not enough,
        // since a new item could get the address of an old one, so the list's ReadCount must match
        // as well.
        const bool acelasi = item == ultimul_raportat && citirea_ultimului == lista->ReadCount();
        if (!acelasi && OnChangeLista) {
            OnChangeLista(this, item, change);
        }
        ultimul_raportat = item;
        citirea_ultimului = lista->ReadCount();
    }
}

void TOpenSavePanel::DubluClickLista()
{
    if (OnDblClickLista) {
        // The sender is the list itself, while the other callbacks with a sender pass the panel.
        OnDblClickLista(lista);
    }
}

void TOpenSavePanel::FiltruSchimbat()
{
    // The mask is set first, so the host's handler finds the list already filtered.
    lista->SetMask(combo_filtru->Mask());
    if (OnChangeFiltru) {
        OnChangeFiltru(this);
    }
}

// Works on key release, when the character is already in the field, so a forbidden one is removed
// afterwards. In that case the host's key callback is not called, and the host sees only names
// that passed the check.
void TOpenSavePanel::NumeTastat(int &key, TShiftState shift)
{
    const std::string nume = camp_nume->Text();
    if (!ContineCaractereInterzise(nume)) {
        if (OnKeyUpNumeFisier) {
            OnKeyUpNumeFisier(this, key, shift);
        }
        return;
    }
    TPanel *jos = panouri[PanouJos], *campuri = panouri[PanouCampuri];
    popup->SetDimensiune(250, 50);
    // The popup's parent is the chooser, so the offsets of the two nested panels and of the field
    // are added up to reach its coordinates, just under the field.
    popup->AfiseazaMesaj(text_cod(1059), jos->Left() + campuri->Left() + camp_nume->Left() + 5,
                         jos->Top() + campuri->Top() + camp_nume->Top() + camp_nume->Height() - 1);
    camp_nume->SetText(FaraCaractereInterzise(nume));
    camp_nume->SelectAll();
}

void TOpenSavePanel::DirectorNou()
{
    // The dialog has no owner; the unique_ptr ends it on every return.
    std::unique_ptr<TInputNumeDirectorFrm> dialog(new TInputNumeDirectorFrm(nullptr));
    if (dialog->ShowModal() != mrOk) {
        return;
    }
    const std::string nume = platform::Trim(dialog->ENumeDirector->Text());
    // Only a name of a new folder inside a known current one: an empty current folder would
    // put the folder at the root, and "." or ".." name no new folder.
    if (director_curent.empty() || nume.empty() || nume == "." || nume == ".." ||
        ContineCaractereInterzise(nume)) {
        return;
    }
    director_curent = CuSlashFinal(director_curent);
    std::error_code ec;
    // Errors are ignored and an existing folder is no error, so the refresh below runs in each
    // case and shows what is really on disk. The current folder stays as it was; the new one is
    // not entered.
    std::filesystem::create_directories(director_curent + nume, ec);
    arbore->RefreshNode(arbore->Selected());
    lista->UpdateFileList();
}

namespace OpenSavePanel
{
void Register()
{
    RegisterComponents("Varnel", {"TOpenSavePanel"});
}
} // namespace OpenSavePanel
