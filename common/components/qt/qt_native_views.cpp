#include "qt_native_views.h"

#include "folder_controls.h"
#include "pack_controls.h"
#include "qt_canvas.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include <string>

namespace components
{

namespace
{

QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

// Fills of the system's editable widgets (Base) and of its buttons (Button) take the model's
// colour, as the class library paints them with Color.
void colour(QWidget *widget, const TControl &control, const QPalette &system,
            QPalette::ColorRole fill)
{
    QPalette palette = widget->palette();
    palette.setColor(fill, ToQColor(control.Color, system));
    palette.setColor(fill == QPalette::Button ? QPalette::ButtonText : QPalette::Text,
                     ToQColor(control.Font.Color, system));
    widget->setPalette(palette);
    widget->setEnabled(control.Enabled());
    widget->setToolTip(control.ShowHint ? q(control.Hint) : QString());
}

class EditView : public TQtNativeView
{
  public:
    EditView(TCustomEdit &edit_, QWidget *parent) : edit(edit_), widget(new QLineEdit(parent)) {}
    QWidget *Widget() const override
    {
        return widget;
    }
    void Synchronise(const QPalette &system) override
    {
        colour(widget, edit, system, QPalette::Base);
        widget->setReadOnly(edit.ReadOnly);
        widget->setText(q(edit.Text()));
        if (edit.SelLength() > 0) {
            widget->setSelection(edit.SelStart(), edit.SelLength());
        } else {
            widget->setCursorPosition(edit.SelStart());
        }
    }

  private:
    TCustomEdit &edit;
    QLineEdit *widget;
};

class ComboView : public TQtNativeView
{
  public:
    ComboView(TComboBox &combo_, QWidget *parent) : combo(combo_), widget(new QComboBox(parent)) {}
    QWidget *Widget() const override
    {
        return widget;
    }
    void Synchronise(const QPalette &system) override
    {
        colour(widget, combo, system, QPalette::Base);
        QStringList items;
        for (int i = 0; i < combo.Items.Count(); ++i) {
            items << q(combo.Items.Get(i));
        }
        QStringList shown;
        for (int i = 0; i < widget->count(); ++i) {
            shown << widget->itemText(i);
        }
        if (shown != items) {
            widget->clear();
            widget->addItems(items);
        }
        widget->setCurrentIndex(combo.ItemIndex());
    }

  private:
    TComboBox &combo;
    QComboBox *widget;
};

class ButtonView : public TQtNativeView
{
  public:
    ButtonView(TBitBtnWithColor &button_, QWidget *parent)
        : button(button_), widget(new QPushButton(parent))
    {
    }
    QWidget *Widget() const override
    {
        return widget;
    }
    void Synchronise(const QPalette &system) override
    {
        colour(widget, button, system, QPalette::Button);
        widget->setText(q(button.Caption()));
        // The library's glyph resources that the style has a picture for.
        const std::string &glyph = button.GetGlyph()->ResourceName;
        widget->setIcon(glyph == "BMP_CREATE_FOLDER"
                            ? widget->style()->standardIcon(QStyle::SP_FileDialogNewFolder)
                            : QIcon());
        widget->setDefault(button.Default);
    }

  private:
    TBitBtnWithColor &button;
    QPushButton *widget;
};

class FolderTreeView : public TQtNativeView
{
  public:
    FolderTreeView(TDhCheckFolder &tree_, QWidget *parent)
        : tree(tree_), widget(new QTreeWidget(parent))
    {
        widget->setHeaderHidden(true);
        widget->setColumnCount(1);
    }
    QWidget *Widget() const override
    {
        return widget;
    }
    void Synchronise(const QPalette &system) override
    {
        colour(widget, tree, system, QPalette::Base);
        // Filled again only when the model's tree changed: the host synchronises after every
        // input, and a new fill loses the scroll position.
        std::string now;
        describe(tree.Root(), now);
        if (now == shown) {
            return;
        }
        shown = now;
        widget->clear();
        QTreeWidgetItem *current = nullptr;
        add(tree.Root(), nullptr, current);
        if (current != nullptr) {
            widget->setCurrentItem(current);
        }
    }

  private:
    void describe(TFolderNode *node, std::string &out) const
    {
        out += node->Text();
        out += node == tree.Selected() ? "\x01" : "\x02";
        out += node->Opened() ? "\x03" : "\x04";
        for (int i = 0; i < node->Count(); ++i) {
            describe(node->Item(i), out);
        }
        out += "\x05";
    }
    void add(TFolderNode *node, QTreeWidgetItem *parent, QTreeWidgetItem *&current)
    {
        auto *item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(widget);
        item->setText(0, q(node->Text()));
        item->setIcon(0, widget->style()->standardIcon(QStyle::SP_DirIcon));
        if (node == tree.Selected()) {
            current = item;
        }
        for (int i = 0; i < node->Count(); ++i) {
            add(node->Item(i), item, current);
        }
        item->setExpanded(node->Opened() && node->Count() > 0);
    }
    TDhCheckFolder &tree;
    QTreeWidget *widget;
    std::string shown;
};

class FileListView : public TQtNativeView
{
  public:
    FileListView(TMFileExplorer &list_, QWidget *parent)
        : list(list_), widget(new QTreeWidget(parent))
    {
        widget->setRootIsDecorated(false);
        widget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    QWidget *Widget() const override
    {
        return widget;
    }
    void Synchronise(const QPalette &system) override
    {
        colour(widget, list, system, QPalette::Base);
        // Filled again only when the model's list changed, as the folder tree is.
        std::string now = std::to_string(list.ViewStyle);
        for (const TListColumn &column : list.Columns) {
            now += "\x01" + column.Caption + "\x02" + std::to_string(column.Width);
        }
        for (int i = 0; i < list.Count(); ++i) {
            const TListItem *row = list.Item(i);
            now += "\x03" + row->Caption + (row->IsFolder ? "\x04" : "\x05") +
                   (row->Selected() ? "\x06" : "\x07");
            for (const std::string &sub : row->SubItems) {
                now += "\x08" + sub;
            }
        }
        if (now == shown) {
            return;
        }
        shown = now;
        widget->clear();
        QStringList headers;
        for (const TListColumn &column : list.Columns) {
            headers << q(column.Caption);
        }
        widget->setColumnCount(std::max<int>(1, headers.size()));
        widget->setHeaderLabels(headers);
        widget->setHeaderHidden(list.ViewStyle != vsReport);
        for (int i = 0; i < (int)list.Columns.size(); ++i) {
            widget->setColumnWidth(i, list.Columns[i].Width);
        }
        QTreeWidgetItem *current = nullptr;
        for (int i = 0; i < list.Count(); ++i) {
            const TListItem *row = list.Item(i);
            QStringList cells{q(row->Caption)};
            for (const std::string &sub : row->SubItems) {
                cells << q(sub);
            }
            auto *item = new QTreeWidgetItem(widget, cells);
            item->setIcon(0, widget->style()->standardIcon(row->IsFolder ? QStyle::SP_DirIcon
                                                                         : QStyle::SP_FileIcon));
            item->setSelected(row->Selected());
            if (row->Selected() && current == nullptr) {
                current = item;
            }
        }
        if (current != nullptr) {
            widget->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
        }
    }

  private:
    TMFileExplorer &list;
    QTreeWidget *widget;
    std::string shown;
};

} // namespace

std::unique_ptr<TQtNativeView> MakeNativeView(TControl &control, QWidget *parent)
{
    if (auto *tree = dynamic_cast<TDhCheckFolder *>(&control)) {
        return std::make_unique<FolderTreeView>(*tree, parent);
    }
    if (auto *list = dynamic_cast<TMFileExplorer *>(&control)) {
        return std::make_unique<FileListView>(*list, parent);
    }
    if (auto *edit = dynamic_cast<TCustomEdit *>(&control)) {
        return std::make_unique<EditView>(*edit, parent);
    }
    if (auto *combo = dynamic_cast<TComboBox *>(&control)) {
        return std::make_unique<ComboView>(*combo, parent);
    }
    if (auto *button = dynamic_cast<TBitBtnWithColor *>(&control)) {
        return std::make_unique<ButtonView>(*button, parent);
    }
    return nullptr;
}

} // namespace components
