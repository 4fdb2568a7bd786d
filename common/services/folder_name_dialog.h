// The small dialog in which the user names a new folder. The name is checked when the user
// accepts it: a name the open/save panel would refuse as a file name, or one that names no new
// folder ("." and ".."), gets a warning and the dialog stays open.
#ifndef COMMON_SERVICES_FOLDER_NAME_DIALOG_H
#define COMMON_SERVICES_FOLDER_NAME_DIALOG_H

#include "controls.h"
#include "pack_controls.h"

#include <string>

// The characters that no file or folder name may hold. Names travel to Windows peers, so the
// whole set is refused although Linux itself refuses only '/'.
extern const char CaractereInterziseNume[];
bool ContineCaractereInterzise(const std::string &name);
// name without the refused characters.
std::string FaraCaractereInterzise(const std::string &name);

class TInputNumeDirectorFrm : public components::TForm
{
  public:
    // Translated and coloured as soon as it is built.
    explicit TInputNumeDirectorFrm(components::TComponent *owner);
    std::string ClassName() const override
    {
        return "TInputNumeDirectorFrm";
    }

    components::TLabel *Label1;
    components::TEdit *ENumeDirector;
    components::TBitBtnWithColor *BAccepta;
    components::TBitBtnWithColor *BRenunta;

    void BAcceptaClick(components::TComponent *sender);
    void ENumeDirectorKeyUp(components::TComponent *sender, int &key,
                            components::TShiftState shift);
    void FormKeyDown(components::TComponent *sender, int &key, components::TShiftState shift);
};

extern TInputNumeDirectorFrm *InputNumeDirectorFrm;

#endif
