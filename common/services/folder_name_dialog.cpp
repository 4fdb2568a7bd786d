/*
 * Builds a small modal form for a folder name and checks the name on acceptance. The constructor
 * creates the controls through parte and wires their events; the Ok button and the Return key in
 * the edit both end in BAcceptaClick, which sets the form's ModalResult. The form creates no
 * folder: the name stays in ENumeDirector for the caller.
 */
#include "folder_name_dialog.h"

#include "form_refresh.h"
#include "form_translation.h"
#include "message_box.h"
#include "sysutils.h"
#include "translate.h"

using namespace components;

const char CaractereInterziseNume[] = "/\\:*?<>|\"";

bool ContineCaractereInterzise(const std::string &name)
{
    return name.find_first_of(CaractereInterziseNume) != std::string::npos;
}

std::string FaraCaractereInterzise(const std::string &name)
{
    std::string out;
    for (char c : name) {
        if (std::string(CaractereInterziseNume).find(c) == std::string::npos) {
            out.push_back(c);
        }
    }
    return out;
}

// The constructor does not assign this; it stays null until other code does.
TInputNumeDirectorFrm *InputNumeDirectorFrm = nullptr;

namespace
{

// The form is both the owner and the parent of the new control.
template <class T>
T *parte(TInputNumeDirectorFrm *form, const char *name, int left, int top, int width, int height)
{
    auto *c = new T(form);
    c->Name = name;
    c->SetParent(form);
    c->SetBounds(left, top, width, height);
    return c;
}

} // namespace

TInputNumeDirectorFrm::TInputNumeDirectorFrm(TComponent *owner_) : TForm(owner_)
{
    Name = "InputNumeDirectorFrm";
    SetBounds(Left(), Top(), 239, 95);
    BorderStyle = bsDialog;
    BorderIcons = biSystemMenu;
    SetCaption("");
    KeyPreview = true;
    Position = poOwnerFormCenter;
    Font.Name = "MS Sans Serif";
    Font.Size = 8;
    OnKeyDown = [this](TComponent *sender, int &key, TShiftState shift) {
        FormKeyDown(sender, key, shift);
    };

    Label1 = parte<TLabel>(this, "Label1", 8, 8, 345, 13);
    Label1->SetCaption("New folder name:");
    Label1->AutoSize = false;

    ENumeDirector = parte<TEdit>(this, "ENumeDirector", 8, 32, 225, 21);
    ENumeDirector->OnKeyUp = [this](TComponent *sender, int &key, TShiftState shift) {
        ENumeDirectorKeyUp(sender, key, shift);
    };

    BAccepta = parte<TBitBtnWithColor>(this, "BAccepta", 80, 64, 75, 25);
    BAccepta->SetCaption("Ok");
    BAccepta->Default = true;
    BAccepta->ModalResult = mrOk;
    BAccepta->OnClick = [this](TComponent *sender) { BAcceptaClick(sender); };
    BAccepta->SetColor(clBtnFace);

    BRenunta = parte<TBitBtnWithColor>(this, "BRenunta", 160, 64, 75, 25);
    BRenunta->SetCaption("Cancel");
    BRenunta->Cancel = true;
    BRenunta->ModalResult = mrCancel;
    BRenunta->SetColor(clBtnFace);

    // Comes last, since a control or caption made after these two calls would be neither
    // translated nor coloured by them.
    TraducereaInLimbajulSetat(this, true, nullptr);
    RefreshCulori(this);
}

void TInputNumeDirectorFrm::BAcceptaClick(TComponent *)
{
    const std::string name = ENumeDirector->Text();
    // The trimmed copy serves the dot test alone, so " .. " is refused too; the text in the edit
    // is not changed.
    const std::string trimmed = platform::Trim(name);
    // "." and ".." name folders that exist already, one of them outside the current folder.
    if (ContineCaractereInterzise(name) || trimmed == "." || trimmed == "..") {
        platform::MessageBox(TranslateComponents(1059, nullptr), TranslateComponents(303, nullptr),
                             platform::MB_ICONWARNING);
        // Replaces the mrOk that the button carries as its own ModalResult; with it the dialog
        // would close despite the warning.
        ModalResult = mrNone;
    } else {
        ModalResult = mrOk;
    }
}

void TInputNumeDirectorFrm::ENumeDirectorKeyUp(TComponent *, int &key, TShiftState)
{
    if (key == VK_RETURN) {
        BAcceptaClick(BAccepta);
    }
}

void TInputNumeDirectorFrm::FormKeyDown(TComponent *, int &key, TShiftState)
{
    // Cancels without checking the name.
    if (key == 27) {
        ModalResult = mrCancel;
    }
}
