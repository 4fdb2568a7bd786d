// A note that a control shows beside itself for three seconds: a word-wrapped label on pale
// yellow, hidden again by its own timer.
#ifndef COMMON_SERVICES_POPUPMESAJ_H
#define COMMON_SERVICES_POPUPMESAJ_H

#include "controls.h"

#include <memory>
#include <string>

class TPopupMesaj : public components::TPanel
{
  public:
    // A plain panel; its label and timer are built when it first shows a message.
    explicit TPopupMesaj(components::TComponent *owner);
    // No owner: whoever builds it ends its life (or its parent does).
    explicit TPopupMesaj(components::TWinControl *parent);
    TPopupMesaj(components::TWinControl *parent, int width, int height);
    ~TPopupMesaj() override;
    std::string ClassName() const override
    {
        return "TPopupMesaj";
    }

    void SetDimensiune(int width, int height);
    // Shows text at (left, top) of the parent, in front of its siblings, for a full period from
    // now, also when it is already showing.
    void AfiseazaMesaj(const std::string &text, int left, int top);
    void AscundeMesaj();

    components::TLabel *Label() const
    {
        return label;
    }
    components::TTimer *Timer() const
    {
        return timer.get();
    }

  private:
    void build();
    std::unique_ptr<components::TTimer> timer;
    components::TLabel *label = nullptr;
};

#endif
