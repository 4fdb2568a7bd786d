/*
 * Fills one form with a folder tree, a file list, an edit, a filter combo box and a coloured
 * button, then checks that the host made the matching Qt widget for each and filled it from the
 * model. The tree and the list read a real temporary folder, removed at the end. A second round
 * changes the model and expects the same widgets to follow after Synchronise.
 */
#include "folder_controls.h"
#include "pack_controls.h"
#include "qt_canvas.h"
#include "qt_control_host.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

using namespace components;
namespace fs = std::filesystem;

namespace
{

// The first-column texts of item's direct children, in order; deeper levels are left out.
QStringList texts(const QTreeWidgetItem *item)
{
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i) {
        out << item->child(i)->text(0);
    }
    return out;
}

// The system's widgets show what the model holds, in the model's colours, and follow it.
TEST(NativeViews, ShowTheModelsTreeListEditComboAndButton)
{
    // mkdtemp writes the final name over the six X's in place, so the path is copied to folder
    // only after the call.
    std::string pattern = (fs::temp_directory_path() / "native_views_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string folder = pattern;
    fs::create_directories(folder + "/sub/deeper");
    std::ofstream(folder + "/a.mrk") << "x";

    TForm form(nullptr);
    form.SetBounds(0, 0, 400, 300);
    auto *tree = new TDhCheckFolder(&form);
    tree->SetParent(&form);
    tree->SetRootDir(folder);
    tree->Open(tree->Root());
    auto *list = new TMFileExplorer(&form);
    list->SetParent(&form);
    list->ViewStyle = vsReport;
    list->SetDirectory(folder);
    list->SelectItem(list->Find("a.mrk"));
    list->Color = RGB(10, 20, 30);
    auto *edit = new TEdit(&form);
    edit->SetParent(&form);
    edit->SetText("a.mrk");
    auto *combo = new TFilterComboBox(&form);
    combo->SetParent(&form);
    combo->SetFilter("Marker (*.mrk)|*.mrk|All (*.*)|*.*");
    auto *button = new TBitBtnWithColor(&form);
    button->SetParent(&form);
    button->GetGlyph()->LoadFromResourceName("BMP_CREATE_FOLDER");
    button->SetColor(RGB(200, 10, 10));

    TQtControlHost host(form);
    auto *qtree = dynamic_cast<QTreeWidget *>(host.WidgetOf(tree));
    auto *qlist = dynamic_cast<QTreeWidget *>(host.WidgetOf(list));
    auto *qedit = dynamic_cast<QLineEdit *>(host.WidgetOf(edit));
    auto *qcombo = dynamic_cast<QComboBox *>(host.WidgetOf(combo));
    auto *qbutton = dynamic_cast<QPushButton *>(host.WidgetOf(button));
    // A wrong widget type gives null from dynamic_cast; stopping here keeps the checks below from
    // dereferencing it.
    ASSERT_TRUE(qtree && qlist && qedit && qcombo && qbutton);

    ASSERT_EQ(qtree->topLevelItemCount(), 1);
    EXPECT_EQ(qtree->topLevelItem(0)->text(0), QString::fromStdString(fs::path(folder).filename()));
    EXPECT_EQ(texts(qtree->topLevelItem(0)), QStringList{"sub"});
    EXPECT_TRUE(qtree->topLevelItem(0)->isExpanded());
    // The folder sub comes before a.mrk; deeper, one level down, is not listed.
    ASSERT_EQ(qlist->topLevelItemCount(), 2);
    EXPECT_EQ(qlist->topLevelItem(0)->text(0), "sub");
    EXPECT_EQ(qlist->topLevelItem(1)->text(2), "MRK file");
    EXPECT_TRUE(qlist->topLevelItem(1)->isSelected());
    EXPECT_EQ(qlist->headerItem()->text(0), "Name");
    EXPECT_EQ(qlist->palette().color(QPalette::Base), QColor(10, 20, 30));
    EXPECT_EQ(qedit->text(), "a.mrk");
    // The filter's four fields make two entries; each pair gives a description, which is shown,
    // and its mask.
    EXPECT_EQ(qcombo->count(), 2);
    EXPECT_EQ(qcombo->currentText(), "Marker (*.mrk)");
    EXPECT_FALSE(qbutton->icon().isNull());
    EXPECT_EQ(qbutton->palette().color(QPalette::Button), QColor(200, 10, 10));

    // The next synchronisation follows the model.
    tree->SetInitialDir(folder + "/sub/deeper");
    combo->SetItemIndex(1);
    edit->SetText("b.mrk");
    host.Synchronise();
    EXPECT_EQ(qtree->currentItem()->text(0), "deeper");
    EXPECT_EQ(qcombo->currentText(), "All (*.*)");
    EXPECT_EQ(qedit->text(), "b.mrk");

    // The error_code overload reports a failed removal through ec instead of throwing.
    std::error_code ec;
    fs::remove_all(folder, ec);
}

} // namespace
