// The library's controls in a real window: Qt's mouse and key events on the host's widgets, the
// program's event loop, the wall clock.
#include "folder_name_dialog.h"
#include "form_translation.h"
#include "numeric_edit.h"
#include "open_save_panel.h"
#include "platform_paths.h"
#include "popupmesaj.h"
#include "qt_control_host.h"
#include "setari_generale.h"
#include "spinex.h"
#include "sysutils.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>

#include "event_loop_steps.h"
#include "widget_application.h"

using namespace components;

namespace
{

const ::testing::Environment *const widget_application =
    ::testing::AddGlobalTestEnvironment(new WidgetApplication("common_services_window_tests"));

class ControlsWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        saved = platform::FormatSettings();
        platform::FormatSettings().DecimalSeparator = '.';
        DeleteSetariVarnel();
        form.SetBounds(0, 0, 400, 300);
        other = new TEdit(&form);
        other->SetParent(&form);
        other->SetBounds(200, 10, 100, 21);
    }
    void TearDown() override
    {
        DeleteSetariVarnel();
        platform::FormatSettings() = saved;
    }
    // A numeric field on the form holding 12.5.
    TEditNumericT *add_numeric_field()
    {
        auto *field = new TEditNumericT(&form);
        field->SetParent(&form);
        field->SetBounds(10, 20, 80, 21);
        field->SetValoare(12.5);
        return field;
    }
    // A spin edit below the numeric field's place, holding 15.
    TSpinEx *add_spin_edit()
    {
        auto *spin = new TSpinEx(&form);
        spin->SetParent(&form);
        spin->SetBounds(10, 60, 100, 24);
        spin->SetValue(15);
        return spin;
    }
    // A file list in report style on the new folder files, which holds count files listed in
    // the order they are made.
    TMFileExplorer *add_file_list(const std::string &files, int count)
    {
        std::filesystem::create_directories(files);
        for (int i = 0; i < count; ++i) {
            std::ofstream(files + "/f" + std::to_string(10000 + i) + ".txt") << "x\n";
        }
        auto *explorer = new TMFileExplorer(&form);
        explorer->SetParent(&form);
        explorer->SetBounds(10, 50, 300, 200);
        explorer->ViewStyle = vsReport;
        explorer->SetDirectory(files);
        return explorer;
    }
    // A click at (5, 5) of control's widget, counted by its OnClick.
    void click(TQtControlHost &host, TControl *control)
    {
        QTest::mouseClick(host.WidgetOf(control), Qt::LeftButton, {}, QPoint(5, 5));
    }

    platform::TFormatSettings saved;
    TForm form{nullptr};
    TEdit *other = nullptr;
};

// A click focuses the field, selects its whole text, also after the caret moved, and raises
// OnClick; a bad value's popup shows under the field and hides by itself about 3 s later.
TEST_F(ControlsWindow, NumericEditClickAndPopup)
{
    TEditNumericT *edit = add_numeric_field();
    int clicks = 0;
    edit->OnClick = [&](TComponent *) { ++clicks; };
    TQtControlHost host(form);
    host.show();

    QElapsedTimer wall;
    qint64 entered = -1, hidden = -1;
    QWidget *popup = nullptr;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (popup == nullptr && entered >= 0) {
            popup = host.WidgetOf(edit->Popup());
        }
        if (popup != nullptr && hidden < 0 && !popup->isVisible()) {
            hidden = wall.elapsed() - entered;
        }
    });
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             click(host, edit);
             EXPECT_TRUE(edit->Focused());
             EXPECT_EQ(edit->SelText(), "12.5");
             QTest::keyClick(&host, Qt::Key_End);
             EXPECT_EQ(edit->SelLength(), 0);
             click(host, edit);
             EXPECT_EQ(edit->SelText(), "12.5");
             EXPECT_EQ(clicks, 2);
             QTest::keyClicks(&host, QStringLiteral("2a"));
             wall.start();
             entered = 0;
             QTest::keyClick(&host, Qt::Key_Return);
             // Shown in the window, under the field, in front of it.
             QWidget *shown = host.WidgetOf(edit->Popup());
             ASSERT_NE(shown, nullptr);
             EXPECT_TRUE(shown->isVisible());
             EXPECT_EQ(shown->geometry().topLeft(), QPoint(15, 36));
             auto *label = qobject_cast<QLabel *>(host.WidgetOf(edit->Popup()->Label()));
             ASSERT_NE(label, nullptr);
             EXPECT_EQ(label->text(), QStringLiteral("Invalid Input"));
             EXPECT_EQ(edit->Text(), "12.5");
             watch.start(10);
         }},
        {2900,
         [&] {
             // Waits for it, for longer than any machine needs.
             while (hidden < 0 && wall.elapsed() < 30000) {
                 QTest::qWait(10);
             }
         }},
    }));
    watch.stop();
    // Never before its 3 s of wall time, and about then: a loaded machine may pass the timer's
    // event on seconds late, so the upper bound only fails a popup that stays for many times
    // its 3 s.
    EXPECT_GE(hidden, 2990);
    EXPECT_LE(hidden, 10000);
    EXPECT_FALSE(edit->Popup()->Visible());
}

// A button held down steps after 400 ms and then every 100 ms until it is released; a click in
// the field raises OnClick.
TEST_F(ControlsWindow, SpinEditRepeatsWhileHeld)
{
    auto *spin = new TSpinEx(&form);
    spin->SetParent(&form);
    spin->SetBounds(10, 20, 100, 24);
    int clicks = 0;
    spin->OnClick = [&](TComponent *) { ++clicks; };
    TQtControlHost host(form);
    host.show();
    QWidget *up = host.WidgetOf(spin->Button()->UpButton());
    ASSERT_NE(up, nullptr);
    QElapsedTimer wall;
    qint64 held = 0;
    double at_release = 0;
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             click(host, spin);
             EXPECT_TRUE(spin->Focused());
             EXPECT_EQ(clicks, 1);
             wall.start();
             QTest::mousePress(up, Qt::LeftButton, {}, QPoint(3, 3));
         }},
        {1000,
         [&] {
             // Held for at least a second, however late this step came.
             while (wall.elapsed() < 1000) {
                 QTest::qWait(5);
             }
             QTest::mouseRelease(up, Qt::LeftButton, {}, QPoint(3, 3));
             held = wall.elapsed();
             at_release = spin->Value();
         }},
        {1500, [] {}},
    }));
    // Steps at 400, 500, ... 1000 ms of holding and one for the click of the release: 8, less
    // one for a machine 100 ms slow to pass the press on.
    EXPECT_GE(at_release, 7);
    EXPECT_LE(at_release, (double)(held - 400) / 100 + 2);
    EXPECT_EQ(spin->Value(), at_release);
    EXPECT_EQ(clicks, 1);
}

// Right-to-left spin edits show their values beside their buttons: the text pixels of each edit,
// left of its buttons, are as many as the same value draws left to right.
TEST_F(ControlsWindow, RightToLeftSpinEditShowsItsValue)
{
    auto text_pixels = [&](TBiDiMode mode, int width, const char *value) {
        TForm owner(nullptr);
        owner.SetBounds(0, 0, 300, 60);
        auto *spin = new TSpinEx(&owner);
        spin->SetParent(&owner);
        spin->BiDiMode = mode;
        spin->SetBounds(10, 10, width, 24);
        spin->SetText(value);
        TQtControlHost host(owner);
        host.show();
        QApplication::processEvents();
        QWidget *edit = host.WidgetOf(spin);
        const QImage picture = edit->grab().toImage();
        picture.save(QStringLiteral("spin_%1_%2.png").arg(mode == bdRightToLeft ? "rtl" : "ltr").arg(width));
        int dark = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < spin->Button()->Left() && x < picture.width(); ++x) {
                dark += qGray(picture.pixel(x, y)) < 128;
            }
        }
        return dark;
    };
    for (const auto &[width, value] : {std::pair<int, const char *>{120, "7.5"}, {250, "9.5"}}) {
        const int ltr = text_pixels(bdLeftToRight, width, value);
        EXPECT_GE(ltr, 10) << width;
        EXPECT_GE(text_pixels(bdRightToLeft, width, value), ltr * 9 / 10) << width;
    }
}

// The new-folder button opens the dialog modally over the panel; the typed name and Enter make
// the folder, which the list then shows.
TEST_F(ControlsWindow, NewFolderDialogMakesTheFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString() + "/";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "Translations")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SUITE_TRANSLATIONS_DIR "TextComponents.db"),
                            QString::fromStdString(root + "Translations/TextComponents.db")));
    platform::SetProgramPathForTests(root + "Tesmor");
    const std::string files = root + "files";
    std::filesystem::create_directories(files + "/alpha");

    auto *panel = new TOpenSavePanel(&form);
    panel->SetParent(&form);
    panel->SetAlign(alClient);
    panel->SetDirectorCurent(files);
    TQtControlHost host(form);
    host.show();
    TQtControlHost *dialog = nullptr;
    ASSERT_TRUE(RunSteps({
        {0, [&] { click(host, panel->ButonDirectorNou()); }},
        {100,
         [&] {
             dialog = dynamic_cast<TQtControlHost *>(QApplication::activeModalWidget());
             ASSERT_NE(dialog, nullptr);
             auto *frm = dynamic_cast<TInputNumeDirectorFrm *>(&dialog->Root());
             ASSERT_NE(frm, nullptr);
             EXPECT_TRUE(dialog->isVisible());
             EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
             EXPECT_EQ(dialog->size(), QSize(239, 95));
             QTest::keyClicks(dialog, QStringLiteral(" Nou "));
             EXPECT_EQ(frm->ENumeDirector->Text(), " Nou ");
             QTest::keyClick(dialog, Qt::Key_Return);
         }},
    }));
    platform::SetProgramPathForTests("");
    EXPECT_NE(dialog, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(files + "/Nou"));
    EXPECT_NE(panel->Lista()->Find("Nou"), nullptr);
}

// A program folder of the test's own, where the panel finds its texts and translating a form
// makes its table.
class ProgramFolder
{
  public:
    ProgramFolder()
    {
        root = dir.path().toStdString() + "/";
        QDir().mkpath(QString::fromStdString(root + "Translations"));
        QFile::copy(QStringLiteral(SUITE_TRANSLATIONS_DIR "TextComponents.db"),
                    QString::fromStdString(root + "Translations/TextComponents.db"));
        platform::SetProgramPathForTests(root + "Tesmor");
    }
    ~ProgramFolder()
    {
        platform::SetProgramPathForTests("");
    }
    QTemporaryDir dir;
    std::string root;
};

// The first and last columns of picture, inside a 3-pixel frame, holding a pixel far from the
// colour most of it has (text drawn on a field); first > last when there is none.
std::pair<int, int> ink_columns(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ++counts[image.pixel(x, y)];
        }
    }
    QRgb back = 0;
    int most = 0;
    for (const auto &[pixel, n] : counts) {
        if (n > most) {
            back = pixel;
            most = n;
        }
    }
    int first = image.width(), last = -1;
    for (int y = 3; y < image.height() - 3; ++y) {
        for (int x = 3; x < image.width() - 3; ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(back)) + std::abs(qGreen(p) - qGreen(back)) +
                    std::abs(qBlue(p) - qBlue(back)) >
                200) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

// Where the caret goes for a press at the line edit's middle height: the first x that puts it
// at position.
QPoint caret_point(QLineEdit *edit, int position)
{
    for (int x = 0; x < edit->width(); ++x) {
        if (edit->cursorPositionAt(QPoint(x, edit->height() / 2)) == position) {
            return QPoint(x, edit->height() / 2);
        }
    }
    return QPoint(-1, -1);
}

// A press at from, the pointer moved to to with the button held, the release there.
void drag(QWidget *widget, QPoint from, QPoint to)
{
    QTest::mousePress(widget, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), QPointF(widget->mapToGlobal(to)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to);
}

// The row of item in a tree or list widget, clicked where it stands.
QPoint row_point(QTreeWidget *widget, const QString &text)
{
    const QList<QTreeWidgetItem *> found =
        widget->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? QPoint(-1, -1) : widget->visualItemRect(found.front()).center();
}

// The panel browsed with the mouse and the keys: the tree moves the list, the list fills the
// name and reports its changes once, a double click reaches the owner with the list as the
// sender, and the type box filters the list.
TEST_F(ControlsWindow, OpenSavePanelIsBrowsed)
{
    ProgramFolder program;
    const std::string files = program.root + "files";
    std::filesystem::create_directories(files + "/alpha/inner");
    std::filesystem::create_directories(files + "/beta");
    for (const char *name : {"a.mrk", "b.txt", "alpha/c.mrk"}) {
        std::ofstream(files + "/" + name) << "x\n";
    }
    auto *panel = new TOpenSavePanel(&form);
    panel->SetParent(&form);
    panel->SetAlign(alClient);
    panel->Arbore()->SetRootDir(program.root);
    panel->SetDirectorCurent(files);
    panel->Arbore()->Expand(panel->Arbore()->Selected(), true);
    panel->SetFiltru("Marker (*.mrk)|*.mrk|All (*.*)|*.*");
    std::vector<std::string> folders;
    std::vector<std::pair<TComponent *, std::string>> changes;
    std::vector<TComponent *> double_clicks, filter_changes;
    panel->OnChangeFolderArbore = [&](const std::string &path) { folders.push_back(path); };
    panel->OnChangeLista = [&](TComponent *sender, TListItem *item, TItemChange) {
        changes.emplace_back(sender, item->Caption);
    };
    panel->OnDblClickLista = [&](TComponent *sender) { double_clicks.push_back(sender); };
    panel->OnChangeFiltru = [&](TComponent *sender) { filter_changes.push_back(sender); };
    TQtControlHost host(form);
    host.show();
    auto *tree = qobject_cast<QTreeWidget *>(host.WidgetOf(panel->Arbore()));
    auto *list = qobject_cast<QTreeWidget *>(host.WidgetOf(panel->Lista()));
    auto *types = qobject_cast<QComboBox *>(host.WidgetOf(panel->ComboFiltru()));
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(types, nullptr);
    auto click = [](QTreeWidget *widget, const QString &text) {
        const QPoint at = row_point(widget, text);
        ASSERT_NE(at, QPoint(-1, -1)) << text.toStdString();
        QTest::mouseClick(widget->viewport(), Qt::LeftButton, {}, at);
    };
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             // A folder of the tree: the list goes there, the event comes once.
             click(tree, QStringLiteral("alpha"));
             EXPECT_TRUE(panel->Arbore()->Focused());
             EXPECT_EQ(panel->Lista()->GetDirectory(), files + "/alpha/");
             EXPECT_EQ(panel->DirectorCurent(), files + "/alpha/");
             EXPECT_EQ(folders, std::vector<std::string>{files + "/alpha"});
             EXPECT_NE(row_point(list, QStringLiteral("c.mrk")), QPoint(-1, -1));
             // Its expander shows its sub-folders, which it had not read.
             EXPECT_EQ(row_point(tree, QStringLiteral("inner")), QPoint(-1, -1));
             QTreeWidgetItem *alpha =
                 tree->findItems(QStringLiteral("alpha"), Qt::MatchRecursive).front();
             const QRect row = tree->visualItemRect(alpha);
             QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                               QPoint(row.left() - tree->indentation() / 2, row.center().y()));
             EXPECT_NE(row_point(tree, QStringLiteral("inner")), QPoint(-1, -1));
             EXPECT_EQ(folders.size(), 1u);

             // Back up and onto a file: the name field takes it; twice: one event.
             click(tree, QStringLiteral("files"));
             EXPECT_EQ(panel->Lista()->GetDirectory(), files + "/");
             click(list, QStringLiteral("a.mrk"));
             click(list, QStringLiteral("a.mrk"));
             EXPECT_TRUE(panel->Lista()->Focused());
             EXPECT_EQ(panel->CampNumeFisier()->Text(), "a.mrk");
             EXPECT_EQ(changes,
                       (std::vector<std::pair<TComponent *, std::string>>{{panel, "a.mrk"}}));
             // A double click: the second press, then the double click.
             const QPoint file = row_point(list, QStringLiteral("a.mrk"));
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, file);
             QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, file);
             QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, file);
             EXPECT_EQ(double_clicks, std::vector<TComponent *>{panel->Lista()});
             EXPECT_EQ(changes.size(), 1u);

             // Down on the type box chooses the next type, Up the one before.
             QTest::mouseClick(types, Qt::LeftButton, {}, QPoint(5, 5));
             EXPECT_TRUE(panel->ComboFiltru()->Focused());
             EXPECT_TRUE(types->view()->isVisible());
             QTest::keyClick(types->view(), Qt::Key_Escape);
             EXPECT_FALSE(panel->ComboFiltru()->DroppedDown());
             QTest::keyClick(&host, Qt::Key_Down);
             EXPECT_EQ(panel->Lista()->GetMask(), "*.*");
             QTest::keyClick(&host, Qt::Key_Up);
             EXPECT_EQ(panel->Lista()->GetMask(), "*.mrk");
             EXPECT_EQ(filter_changes, (std::vector<TComponent *>{panel, panel}));
             // Opened by its arrow, the list takes the choice of a type.
             QTest::mouseClick(types, Qt::LeftButton, {}, QPoint(types->width() - 5, 5));
             EXPECT_TRUE(types->view()->isVisible());
         }},
        {600,
         [&] {
             // Later than a double click's time after the list opened.
             QAbstractItemView *view = types->view();
             const QPoint all = view->visualRect(view->model()->index(1, 0)).center();
             QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, all);
             EXPECT_FALSE(view->isVisible());
             EXPECT_FALSE(panel->ComboFiltru()->DroppedDown());
             EXPECT_EQ(panel->ComboFiltru()->Text(), "All (*.*)");
             EXPECT_EQ(panel->Lista()->GetMask(), "*.*");
             EXPECT_EQ(filter_changes, (std::vector<TComponent *>{panel, panel, panel}));
             EXPECT_NE(row_point(list, QStringLiteral("b.txt")), QPoint(-1, -1));

             // Shift+Tab goes back into the list and the tree, whose keys then move them.
             for (int i = 0; i < 4 && !panel->Lista()->Focused(); ++i) {
                 QTest::keyClick(&host, Qt::Key_Backtab, Qt::ShiftModifier);
             }
             ASSERT_TRUE(panel->Lista()->Focused());
             QTest::keyClick(&host, Qt::Key_Home);
             EXPECT_EQ(changes.back(), std::make_pair((TComponent *)panel, std::string("alpha")));
             QTest::keyClick(&host, Qt::Key_Backtab, Qt::ShiftModifier);
             ASSERT_TRUE(panel->Arbore()->Focused());
             QTest::keyClick(&host, Qt::Key_Down);
             EXPECT_EQ(panel->Lista()->GetDirectory(), files + "/alpha/");
         }},
    }));
}

// A long list keeps its place when a click far down selects an entry, and follows the keys.
TEST_F(ControlsWindow, LongListKeepsItsPlace)
{
    ProgramFolder program;
    TMFileExplorer *explorer = add_file_list(program.root + "many", 40);
    TQtControlHost host(form);
    host.show();
    auto *list = qobject_cast<QTreeWidget *>(host.WidgetOf(explorer));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             QScrollBar *bar = list->verticalScrollBar();
             ASSERT_GT(bar->maximum(), 0);
             bar->setValue(bar->maximum());
             const QPoint last = list->visualItemRect(list->topLevelItem(39)).center();
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, last);
             // The list is laid out again when the loop turns.
             QTest::qWait(50);
             EXPECT_TRUE(explorer->Item(39)->Selected());
             EXPECT_GT(bar->value(), 0);
             EXPECT_EQ(bar->value(), bar->maximum());
             QTest::keyClick(&host, Qt::Key_Home);
             QTest::qWait(50);
             EXPECT_TRUE(explorer->Item(0)->Selected());
             EXPECT_EQ(bar->value(), 0);
             QTest::keyClick(&host, Qt::Key_End);
             QTest::qWait(50);
             EXPECT_EQ(bar->value(), bar->maximum());
         }},
    }));
}

// Tab and Shift+Tab go along the tab order; a numeric field and a spin edit entered so select
// their whole text, and the numeric field left so works its formula out.
TEST_F(ControlsWindow, TabMovesTheFocus)
{
    TEditNumericT *numeric = add_numeric_field();
    TSpinEx *spin = add_spin_edit();
    TQtControlHost host(form);
    host.show();
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             click(host, other);
             ASSERT_TRUE(other->Focused());
             QTest::keyClick(&host, Qt::Key_Tab);
             EXPECT_TRUE(numeric->Focused());
             EXPECT_EQ(numeric->SelText(), "12.5");
             QTest::keyClicks(&host, QStringLiteral("3+4"));
             QTest::keyClick(&host, Qt::Key_Tab);
             EXPECT_EQ(numeric->Text(), "7");
             EXPECT_EQ(numeric->Valoare(), 7);
             EXPECT_TRUE(spin->Focused());
             EXPECT_EQ(spin->SelText(), "15");
             // Tab types nothing.
             EXPECT_EQ(spin->Text(), "15");
             QTest::keyClick(&host, Qt::Key_Backtab, Qt::ShiftModifier);
             EXPECT_TRUE(numeric->Focused());
             QTest::keyClick(&host, Qt::Key_Backtab, Qt::ShiftModifier);
             EXPECT_TRUE(other->Focused());
             // Round the end of the order.
             QTest::keyClick(&host, Qt::Key_Backtab, Qt::ShiftModifier);
             EXPECT_TRUE(spin->Focused());
         }},
    }));
}

// A click after the text puts the caret there, so typing appends; a refused key of a spin edit
// is heard.
TEST_F(ControlsWindow, ClickPutsTheCaretUnderThePointer)
{
    auto *edit = new TEdit(&form);
    edit->SetParent(&form);
    edit->SetBounds(10, 20, 100, 21);
    edit->SetText("15");
    TSpinEx *spin = add_spin_edit();
    TQtControlHost host(form);
    host.show();
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             for (TCustomEdit *field : std::vector<TCustomEdit *>{edit, spin}) {
                 QWidget *widget = host.WidgetOf(field);
                 const int after = widget->fontMetrics().horizontalAdvance(QStringLiteral("15"));
                 QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(after + 12, 8));
                 EXPECT_TRUE(field->Focused());
                 EXPECT_EQ(field->SelStart(), 2);
                 QTest::keyClicks(&host, QStringLiteral("9"));
                 EXPECT_EQ(field->Text(), "159");
                 QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(1, 8));
                 EXPECT_EQ(field->SelStart(), 0);
             }
             const unsigned sounded = SoundedBeeps();
             const size_t beeps = Application().beeps.size();
             QTest::keyClicks(&host, QStringLiteral("x"));
             EXPECT_EQ(spin->Text(), "159");
             EXPECT_EQ(Application().beeps.size(), beeps + 1);
             EXPECT_EQ(SoundedBeeps(), sounded + 1);
         }},
    }));
}

// A double click in a numeric field leaves its whole text selected, as its click does, so that
// typing replaces the value.
TEST_F(ControlsWindow, DoubleClickKeepsTheNumericFieldSelected)
{
    TEditNumericT *numeric = add_numeric_field();
    TQtControlHost host(form);
    host.show();
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             QWidget *widget = host.WidgetOf(numeric);
             const QPoint inside(widget->fontMetrics().horizontalAdvance(QStringLiteral("1")) + 3,
                                 8);
             QTest::mouseClick(widget, Qt::LeftButton, {}, inside);
             QTest::mouseDClick(widget, Qt::LeftButton, {}, inside);
             QTest::mouseRelease(widget, Qt::LeftButton, {}, inside);
             EXPECT_TRUE(numeric->Focused());
             EXPECT_EQ(numeric->SelText(), "12.5");
             QTest::keyClicks(&host, QStringLiteral("3"));
             EXPECT_EQ(numeric->Text(), "3");
         }},
    }));
}

// A form translated to Farsi reads right to left: its edits at the right, its labels in reading
// order only.
TEST_F(ControlsWindow, FarsiFormsReadRightToLeft)
{
    ProgramFolder program;
    auto *label = new TLabel(&form);
    label->Name = "Label";
    label->SetParent(&form);
    label->SetBounds(10, 60, 80, 14);
    label->SetCaption("Width:");
    other->Name = "Edit";
    other->SetText("12.5");
    for (int language : {1, 11}) {
        SetariVarnel()->IndexLimba = language;
        TraducereaInLimbajulSetat(&form, true, nullptr);
        TQtControlHost host(form);
        host.show();
        const Qt::LayoutDirection expected = language == 11 ? Qt::RightToLeft : Qt::LeftToRight;
        auto *edit = qobject_cast<QLineEdit *>(host.WidgetOf(other));
        auto *shown = qobject_cast<QLabel *>(host.WidgetOf(label));
        ASSERT_NE(edit, nullptr);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(edit->layoutDirection(), expected) << language;
        EXPECT_EQ(shown->layoutDirection(), expected) << language;
        // Numbers too stand at the reading order's start, as drawn.
        const auto [left, right] = ink_columns(edit->grab().toImage());
        ASSERT_LE(left, right) << language;
        if (language == 11) {
            EXPECT_GT(left, edit->width() / 2) << language;
        } else {
            EXPECT_LT(right, edit->width() / 2) << language;
        }
        EXPECT_EQ((bool)(shown->alignment() & Qt::AlignAbsolute), language == 11) << language;
    }
}

// A drag selects from the press to the pointer and a double click the word under it, in a plain
// edit and a spin edit; a numeric field's click still selects its whole text after a drag. An
// edit reached by Tab, Shift+Tab or by code has its whole text selected, so typing replaces it.
TEST_F(ControlsWindow, EditsSelectByDragWordAndOnEntry)
{
    auto *edit = new TEdit(&form);
    edit->SetParent(&form);
    edit->SetBounds(10, 100, 150, 21);
    edit->SetText("alpha beta gamma");
    TSpinEx *spin = add_spin_edit();
    spin->SetValue(1234);
    TEditNumericT *numeric = add_numeric_field();
    TQtControlHost host(form);
    host.show();
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             // A drag from caret position `from` to `to`, a double click at `inside`.
             struct Case {
                 TCustomEdit *field;
                 int from, to, inside;
                 std::string dragged, word;
             };
             for (const Case &c : std::vector<Case>{{edit, 6, 10, 8, "beta", "beta"},
                                                    {edit, 16, 11, 13, "gamma", "gamma"},
                                                    {edit, 2, 7, 2, "pha b", "alpha"},
                                                    {spin, 1, 4, 2, "234", "1234"}}) {
                 SCOPED_TRACE(c.field->Text() + " " + std::to_string(c.from));
                 auto *widget = qobject_cast<QLineEdit *>(host.WidgetOf(c.field));
                 ASSERT_NE(widget, nullptr);
                 const QPoint from = caret_point(widget, c.from), to = caret_point(widget, c.to),
                              inside = caret_point(widget, c.inside);
                 ASSERT_NE(from, QPoint(-1, -1));
                 ASSERT_NE(to, QPoint(-1, -1));
                 drag(widget, from, to);
                 EXPECT_TRUE(c.field->Focused());
                 EXPECT_EQ(c.field->SelText(), c.dragged);
                 QTest::mouseClick(widget, Qt::LeftButton, {}, inside);
                 EXPECT_EQ(c.field->SelLength(), 0);
                 QTest::mouseDClick(widget, Qt::LeftButton, {}, inside);
                 QTest::mouseRelease(widget, Qt::LeftButton, {}, inside);
                 EXPECT_EQ(c.field->SelText(), c.word);
             }
             auto *shown = qobject_cast<QLineEdit *>(host.WidgetOf(numeric));
             drag(shown, caret_point(shown, 1), caret_point(shown, 3));
             EXPECT_EQ(numeric->SelText(), "12.5");

             other->SetFocus();
             edit->SetFocus();
             EXPECT_EQ(edit->SelText(), "alpha beta gamma");
             other->SetFocus();
             QTest::keyClick(&host, Qt::Key_Tab);
             ASSERT_TRUE(edit->Focused());
             EXPECT_EQ(edit->SelText(), "alpha beta gamma");
             QTest::keyClick(&host, Qt::Key_Tab);
             QTest::keyClick(&host, Qt::Key_Backtab, Qt::ShiftModifier);
             ASSERT_TRUE(edit->Focused());
             EXPECT_EQ(edit->SelText(), "alpha beta gamma");
             QTest::keyClicks(&host, QStringLiteral("new"));
             EXPECT_EQ(edit->Text(), "new");
         }},
    }));
}

// A folder of 2,500 entries: a click, a key and a Ctrl+click change the selection shown and make
// no row anew.
TEST_F(ControlsWindow, LargeFolderSelectionMakesNoRowAnew)
{
    ProgramFolder program;
    TMFileExplorer *explorer = add_file_list(program.root + "large", 2500);
    TQtControlHost host(form);
    host.show();
    auto *list = qobject_cast<QTreeWidget *>(host.WidgetOf(explorer));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(RunSteps({
        {0,
         [&] {
             ASSERT_EQ(list->topLevelItemCount(), 2500);
             for (int i = 0; i < list->topLevelItemCount(); ++i) {
                 list->topLevelItem(i)->setData(0, Qt::UserRole + 7, i);
             }
             auto point_of = [&](int row) {
                 return list->visualItemRect(list->topLevelItem(row)).center();
             };
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, point_of(2));
             QTest::keyClick(&host, Qt::Key_Down);
             QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                               point_of(5));
             std::vector<int> selected, shown;
             for (int i = 0; i < explorer->Count(); ++i) {
                 if (explorer->Item(i)->Selected()) {
                     selected.push_back(i);
                 }
             }
             int made_anew = 0;
             for (int i = 0; i < list->topLevelItemCount(); ++i) {
                 made_anew += list->topLevelItem(i)->data(0, Qt::UserRole + 7) != QVariant(i);
                 if (list->topLevelItem(i)->isSelected()) {
                     shown.push_back(i);
                 }
             }
             EXPECT_EQ(selected, (std::vector<int>{3, 5}));
             EXPECT_EQ(shown, selected);
             EXPECT_EQ(made_anew, 0);
         }},
    }));
}

// A folder 14 levels down: the tree keeps the deepest name whole and scrolls sideways to it.
TEST_F(ControlsWindow, DeepFolderTreeScrollsSideways)
{
    ProgramFolder program;
    std::string deep = program.root + "deep";
    for (int level = 1; level <= 14; ++level) {
        deep += "/level" + std::to_string(level);
    }
    std::filesystem::create_directories(deep);
    auto *panel = new TOpenSavePanel(&form);
    panel->SetParent(&form);
    panel->SetAlign(alClient);
    panel->Arbore()->SetRootDir(program.root);
    panel->SetDirectorCurent(deep);
    TQtControlHost host(form);
    host.show();
    auto *tree = qobject_cast<QTreeWidget *>(host.WidgetOf(panel->Arbore()));
    ASSERT_NE(tree, nullptr);
    ASSERT_TRUE(RunSteps({
        {50,
         [&] {
             const QList<QTreeWidgetItem *> found =
                 tree->findItems(QStringLiteral("level14"), Qt::MatchExactly | Qt::MatchRecursive);
             ASSERT_EQ(found.size(), 1);
             const QRect name = tree->visualItemRect(found.front());
             const int text = tree->fontMetrics().horizontalAdvance(QStringLiteral("level14"));
             EXPECT_GE(name.width(), text);
             EXPECT_GT(tree->horizontalScrollBar()->maximum(), 0);
             // Scrolled to the chosen folder: its name in view.
             EXPECT_GE(name.left(), 0);
             EXPECT_LE(name.left() + text, tree->viewport()->width());
         }},
    }));
}

} // namespace
