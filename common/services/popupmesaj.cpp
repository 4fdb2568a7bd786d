#include "popupmesaj.h"

using namespace components;

TPopupMesaj::TPopupMesaj(TComponent *owner) : TPanel(owner) {}

TPopupMesaj::TPopupMesaj(TWinControl *parent) : TPanel(nullptr)
{
    SetParent(parent);
    SetBounds(Left(), Top(), 250, 25);
    SetVisible(false);
    build();
}

TPopupMesaj::TPopupMesaj(TWinControl *parent, int width, int height) : TPopupMesaj(parent)
{
    SetDimensiune(width, height);
}

TPopupMesaj::~TPopupMesaj()
{
    // The label goes with the popup, its owner; the timer has none.
    timer.reset();
}

void TPopupMesaj::build()
{
    if (label == nullptr) {
        label = new TLabel(this);
        label->SetParent(this);
        label->AutoSize = false;
        label->WordWrap = true;
        label->Color = RGB(255, 255, 231);
        label->SetAlign(alClient);
    }
    if (!timer) {
        timer.reset(new TTimer(nullptr));
        timer->SetEnabled(false);
        timer->SetInterval(3000);
        timer->OnTimer = [this](TComponent *) { AscundeMesaj(); };
    }
}

void TPopupMesaj::SetDimensiune(int width, int height)
{
    SetBounds(Left(), Top(), width, height);
}

void TPopupMesaj::AfiseazaMesaj(const std::string &text, int left, int top)
{
    // A popup made with an owner only has neither label nor timer until here.
    build();
    label->SetCaption(text);
    SetBounds(left, top, Width(), Height());
    SetVisible(true);
    BringToFront();
    // A running timer would hide the new message before its time.
    timer->SetEnabled(false);
    timer->SetEnabled(true);
}

void TPopupMesaj::AscundeMesaj()
{
    SetVisible(false);
    if (timer) {
        timer->SetEnabled(false);
    }
}
