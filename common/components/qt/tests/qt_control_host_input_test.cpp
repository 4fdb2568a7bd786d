#include "folder_controls.h"
#include "pack_controls.h"
#include "qt_control_host.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "event_loop_steps.h"

using namespace components;

namespace
{

class HostInputTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        form.SetBounds(0, 0, 300, 200);
        for (TEdit *&edit : edits) {
            edit = new TEdit(&form);
            edit->SetParent(&form);
            edit->OnClick = [this](TComponent *sender) { clicks.push_back(sender); };
        }
        edits[0]->SetBounds(10, 10, 120, 21);
        edits[1]->SetBounds(10, 40, 120, 21);
        panel = new TPanel(&form);
        panel->SetParent(&form);
        panel->SetBounds(150, 10, 100, 100);
        panel->OnClick = [this](TComponent *sender) { clicks.push_back(sender); };
    }

    TForm form{nullptr};
    TEdit *edits[2] = {};
    TPanel *panel = nullptr;
    std::vector<TComponent *> clicks;
};

// A press focuses a control that takes the focus; a release inside the control that had the
// press clicks it, one outside does not. Keys go to the focused control.
TEST_F(HostInputTest, MouseAndKeysReachTheModel)
{
    TQtControlHost host(form);
    host.show();
    QWidget *first = host.WidgetOf(edits[0]), *second = host.WidgetOf(edits[1]);
    QWidget *box = host.WidgetOf(panel);
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, 5));
             EXPECT_TRUE(edits[1]->Focused());
             EXPECT_EQ(clicks, std::vector<TComponent *>{edits[1]});
             QTest::keyClicks(&host, QStringLiteral("ab"));
             QTest::keyClick(&host, Qt::Key_Left, Qt::ShiftModifier);
         }},
        {20,
         [&] {
             EXPECT_EQ(edits[1]->Text(), "ab");
             EXPECT_EQ(edits[1]->SelText(), "b");
             EXPECT_EQ(static_cast<QLineEdit *>(second)->text(), QStringLiteral("ab"));
             EXPECT_EQ(static_cast<QLineEdit *>(second)->selectedText(), QStringLiteral("b"));
             // Pressed inside, released outside: focused, not clicked.
             QTest::mousePress(first, Qt::LeftButton, {}, QPoint(5, 5));
             QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(5, 100));
             EXPECT_TRUE(edits[0]->Focused());
             // A panel takes no focus but clicks.
             QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(50, 50));
             EXPECT_TRUE(edits[0]->Focused());
             // The right button clicks nothing.
             QTest::mouseClick(second, Qt::RightButton, {}, QPoint(5, 5));
             EXPECT_TRUE(edits[0]->Focused());
             EXPECT_EQ(clicks, (std::vector<TComponent *>{edits[1], panel}));
         }},
    }));
}

// A double click comes as the second press marked double, then the double click: a control
// that counts presses sees both, and the second press clicks nothing.
TEST_F(HostInputTest, DoubleClickIsASecondPressThenTheDoubleClick)
{
    std::vector<std::string> seen;
    panel->OnMouseDown = [&](TComponent *, TMouseButton, TShiftState shift, int, int) {
        seen.push_back(shift & ssDouble ? "double press" : "press");
    };
    panel->OnDblClick = [&](TComponent *) { seen.push_back("double click"); };
    TQtControlHost host(form);
    host.show();
    QWidget *box = host.WidgetOf(panel);
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, 5));
             QTest::mouseDClick(box, Qt::LeftButton, {}, QPoint(5, 5));
             QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(5, 5));
         }},
    }));
    EXPECT_EQ(seen, (std::vector<std::string>{"press", "double press", "double click"}));
    EXPECT_EQ(clicks, std::vector<TComponent *>{panel});
}

// The host moves the timers with the wall clock; a control a timer shows appears in the window.
TEST_F(HostInputTest, TimersRunWithTheWallClock)
{
    TTimer timer(nullptr);
    timer.SetInterval(50);
    int fired = 0;
    timer.OnTimer = [&](TComponent *) {
        if (++fired == 3) {
            panel->Hide();
        }
    };
    QElapsedTimer wall;
    wall.start();
    TQtControlHost host(form);
    host.show();
    qint64 ran = 0;
    ASSERT_TRUE(RunSteps({{1000, [&] { ran = wall.elapsed(); }}}));
    timer.SetEnabled(false);
    // Never faster than the wall clock; at least a few firings however slow the machine.
    EXPECT_GE(fired, 3);
    EXPECT_LE(fired, ran / 50 + 1);
    EXPECT_FALSE(host.WidgetOf(panel)->isVisible());
}

// A model form shown modally runs in a window of its own until a button or the close box ends
// it.
TEST_F(HostInputTest, ModalFormsRunInTheirOwnWindow)
{
    enum How { OkButton, CloseBox };
    const struct {
        How how;
        TModalResult result;
    } cases[] = {{OkButton, mrOk}, {CloseBox, mrCancel}};
    TQtControlHost owner(form);
    owner.show();
    ASSERT_TRUE(ModalDriver());
    for (const auto &c : cases) {
        TForm dialog(&form);
        dialog.SetBounds(0, 0, 200, 100);
        dialog.Position = poOwnerFormCenter;
        dialog.BorderStyle = bsDialog;
        TEdit *name = new TEdit(&dialog);
        name->SetParent(&dialog);
        name->SetBounds(8, 8, 150, 21);
        TBitBtnWithColor *ok = new TBitBtnWithColor(&dialog);
        ok->SetParent(&dialog);
        ok->SetBounds(8, 40, 75, 25);
        ok->ModalResult = mrOk;
        TModalResult result = mrNone;
        TQtControlHost *shown = nullptr;
        ASSERT_TRUE(RunSteps({
            {0, [&] { result = dialog.ShowModal(); }},
            {50,
             [&] {
                 shown = dynamic_cast<TQtControlHost *>(QApplication::activeModalWidget());
                 ASSERT_NE(shown, nullptr);
                 EXPECT_EQ(&shown->Root(), &dialog);
                 EXPECT_EQ(shown->size(), QSize(200, 100));
                 EXPECT_EQ(shown->geometry().center(), owner.geometry().center());
                 // The first control that takes the focus has it.
                 QTest::keyClicks(shown, QStringLiteral("x1"));
                 if (c.how == OkButton) {
                     QTest::mouseClick(shown->WidgetOf(ok), Qt::LeftButton, {}, QPoint(5, 5));
                 } else {
                     shown->close();
                 }
             }},
        }));
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(name->Text(), "x1");
        EXPECT_FALSE(dialog.Visible());
    }
}

// A press on a folder's expander shows its sub-folders and leaves the selection where it was;
// a press on its name selects it. Right to left, the tree is mirrored: the expander stands at
// the right of the name.
TEST_F(HostInputTest, FolderTreeExpanderInEitherReadingOrder)
{
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/";
    std::filesystem::create_directories(root + "files/alpha/inner");
    std::filesystem::create_directories(root + "files/beta");
    for (TBiDiMode mode : {bdLeftToRight, bdRightToLeftReadingOnly}) {
        TForm form(nullptr);
        form.SetBounds(0, 0, 300, 250);
        auto *tree = new TDhCheckFolder(&form);
        tree->SetParent(&form);
        tree->SetBounds(10, 10, 200, 200);
        tree->BiDiMode = mode;
        tree->SetRootDir(root);
        ASSERT_TRUE(tree->SetInitialDir(root + "files"));
        tree->Expand(tree->Selected(), true);
        TFolderNode *files = tree->Selected();
        TQtControlHost host(form);
        host.show();
        auto *widget = qobject_cast<QTreeWidget *>(host.WidgetOf(tree));
        ASSERT_NE(widget, nullptr);
        auto alpha = [&] {
            return widget->findItems(QStringLiteral("alpha"), Qt::MatchRecursive).value(0);
        };
        ASSERT_TRUE(RunSteps({
            {0,
             [&] {
                 ASSERT_NE(alpha(), nullptr);
                 const QRect row = widget->visualItemRect(alpha());
                 const int half = widget->indentation() / 2;
                 const QPoint expander(mode == bdLeftToRight ? row.left() - half
                                                             : row.right() + half,
                                       row.center().y());
                 QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, expander);
                 EXPECT_EQ(tree->Selected(), files) << mode;
                 EXPECT_EQ(widget->findItems(QStringLiteral("inner"), Qt::MatchRecursive).size(), 1)
                     << mode;
                 QTest::mouseClick(widget->viewport(), Qt::LeftButton, {},
                                   widget->visualItemRect(alpha()).center());
                 ASSERT_NE(tree->Selected(), nullptr);
                 EXPECT_EQ(tree->Selected()->Text(), "alpha") << mode;
             }},
        }));
    }
}

// A choice in a combo box's open list whose handler changes the form and waits on a dialog
// meanwhile: the window is mirrored anew under the choice, which then ends safely.
TEST_F(HostInputTest, ComboChoiceWhoseHandlerChangesTheForm)
{
    auto *combo = new TComboBox(&form);
    combo->SetParent(&form);
    combo->SetBounds(10, 80, 120, 21);
    combo->Items.Add("one");
    combo->Items.Add("two");
    combo->SetItemIndex(0);
    int changes = 0;
    combo->OnChange = [&](TComponent *) {
        ++changes;
        auto *added = new TEdit(&form);
        added->SetParent(&form);
        TForm dialog(nullptr);
        dialog.SetBounds(0, 0, 100, 80);
        TTimer close(&dialog);
        close.SetInterval(50);
        close.OnTimer = [&](TComponent *) { dialog.ModalResult = mrOk; };
        close.SetEnabled(true);
        dialog.ShowModal();
    };
    TQtControlHost host(form);
    host.show();
    auto *widget = qobject_cast<QComboBox *>(host.WidgetOf(combo));
    ASSERT_NE(widget, nullptr);
    ASSERT_TRUE(RunSteps({
        {0, [&] { widget->showPopup(); }},
        {100,
         [&] {
             QAbstractItemView *view = widget->view();
             QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                               view->visualRect(view->model()->index(1, 0)).center());
         }},
    }));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(combo->ItemIndex(), 1);
    EXPECT_EQ(form.ControlCount(), 5);
}

} // namespace
