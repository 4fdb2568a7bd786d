#include "popupmesaj.h"

#include <gtest/gtest.h>

using namespace components;

namespace
{

TEST(PopupMesaj, BuiltHiddenWithItsLabelAndSize)
{
    TPanel parent(nullptr);
    auto *popup = new TPopupMesaj(&parent);
    EXPECT_FALSE(popup->Visible());
    EXPECT_EQ(popup->Parent(), &parent);
    EXPECT_EQ(popup->Owner(), nullptr);
    EXPECT_EQ(popup->Width(), 250);
    EXPECT_EQ(popup->Height(), 25);
    ASSERT_NE(popup->Label(), nullptr);
    EXPECT_EQ(popup->Label()->Color, 0x00E7FFFFu);
    EXPECT_TRUE(popup->Label()->WordWrap);
    EXPECT_FALSE(popup->Label()->AutoSize);
    EXPECT_EQ(popup->Label()->Align(), alClient);
    EXPECT_EQ(popup->Label()->Owner(), popup);

    auto *sized = new TPopupMesaj(&parent, 120, 40);
    EXPECT_EQ(sized->Width(), 120);
    EXPECT_EQ(sized->Height(), 40);
    sized->SetDimensiune(90, 30);
    EXPECT_EQ(sized->BoundsRect(), Rect(0, 0, 90, 30));
    // The parent ends both, with their timers.
}

TEST(PopupMesaj, HidesThreeSecondsAfterTheLastMessage)
{
    TPanel parent(nullptr);
    auto *other = new TPanel(&parent);
    TPopupMesaj *popup = new TPopupMesaj(&parent);
    other->SetParent(&parent);
    TTimerService &clock = TimerService();

    popup->AfiseazaMesaj("Invalid Input", 10, 20);
    EXPECT_TRUE(popup->Visible());
    EXPECT_EQ(popup->Label()->Caption(), "Invalid Input");
    EXPECT_EQ(popup->BoundsRect(), Rect(10, 20, 260, 45));
    EXPECT_EQ(parent.Controls(parent.ControlCount() - 1), popup);
    clock.Advance(2999);
    EXPECT_TRUE(popup->Visible());
    clock.Advance(1);
    EXPECT_FALSE(popup->Visible());
    clock.Advance(10000);
    EXPECT_FALSE(popup->Visible());

    // A second message while showing gets its own three seconds.
    popup->AfiseazaMesaj("first", 0, 0);
    clock.Advance(2900);
    popup->AfiseazaMesaj("second", 5, 5);
    clock.Advance(2999);
    EXPECT_TRUE(popup->Visible());
    EXPECT_EQ(popup->Label()->Caption(), "second");
    clock.Advance(1);
    EXPECT_FALSE(popup->Visible());

    popup->AfiseazaMesaj("gone", 0, 0);
    delete popup;
    clock.Advance(5000);
}

TEST(PopupMesaj, OwnerBuiltPopupShowsItsText)
{
    TPanel parent(nullptr);
    auto *popup = new TPopupMesaj(static_cast<TComponent *>(&parent));
    EXPECT_EQ(popup->Owner(), &parent);
    EXPECT_EQ(popup->Label(), nullptr);
    popup->AscundeMesaj();
    popup->SetParent(&parent);
    popup->AfiseazaMesaj("Invalid Input", 1, 2);
    ASSERT_NE(popup->Label(), nullptr);
    EXPECT_EQ(popup->Label()->Caption(), "Invalid Input");
    EXPECT_TRUE(popup->Visible());
    TimerService().Advance(3000);
    EXPECT_FALSE(popup->Visible());
}

// The numeric edit's way: the popup is one of the edit's components and sits on the edit's
// parent; either may go first, with the popup showing and its timer running.
TEST(PopupMesaj, OwnedByAnEditOnTheEditsParent)
{
    for (bool edit_first : {true, false}) {
        auto *form = new TPanel(nullptr);
        auto *edit = new TEdit(form);
        edit->SetParent(form);
        auto *popup = new TPopupMesaj(form);
        edit->InsertComponent(popup);
        popup->AfiseazaMesaj("Invalid Input", edit->Left(), edit->Top() + edit->Height());
        if (edit_first) {
            delete edit;
            EXPECT_EQ(form->ControlCount(), 0);
        }
        // Otherwise the form ends the popup as its parent, and the edit after it.
        delete form;
        TimerService().Advance(5000);
    }
}

} // namespace
