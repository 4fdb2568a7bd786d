#include "qt_native_views.h"

#include "folder_controls.h"
#include "pack_controls.h"
#include "qt_canvas.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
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

// Whether part is, or lies in, one of widget's scroll bars.
bool in_scroll_bar(const QWidget *part, const QWidget *widget)
{
    for (const QWidget *w = part; w != nullptr && w != widget; w = w->parentWidget()) {
        if (qobject_cast<const QScrollBar *>(w) != nullptr) {
            return true;
        }
    }
    return false;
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
        widget->setAlignment(ReadingAlignment(edit) | Qt::AlignVCenter);
        // Controls placed inside the edit (a spin edit's buttons) keep its text clear of them,
        // as the system edit's formatting rectangle does, whichever side the text is aligned to.
        int left = 0, right = 0;
        for (int i = 0; i < edit.ControlCount(); ++i) {
            const TControl *inner = edit.Controls(i);
            if (!inner->Visible()) {
                continue;
            }
            if (inner->Left() + inner->Width() / 2 >= edit.Width() / 2) {
                right = std::max(right, edit.Width() - inner->Left());
            } else {
                left = std::max(left, inner->Left() + inner->Width());
            }
        }
        if (widget->textMargins() != QMargins(left, 0, right, 0)) {
            widget->setTextMargins(left, 0, right, 0);
        }
        widget->setText(q(edit.Text()));
        if (edit.SelLength() > 0) {
            widget->setSelection(edit.SelStart(), edit.SelLength());
        } else {
            widget->setCursorPosition(edit.SelStart());
        }
    }
    // As the system edit: a press puts the caret under the pointer, and moving with the button
    // held selects from there to the pointer. The second press of a double click selects the
    // word under the pointer (the run of characters between blanks), unless the click before
    // it selected the whole text (a numeric field's, which typing then replaces).
    void Mouse(unsigned msg, TShiftState shift, const QPoint &point) override
    {
        if (msg == WM_LBUTTONUP || !edit.Focused()) {
            dragging = false;
            return;
        }
        const bool drag = msg == WM_MOUSEMOVE && dragging && (shift & ssLeft);
        if (msg != WM_LBUTTONDOWN && !drag) {
            return;
        }
        if (widget->text() != q(edit.Text())) {
            widget->setText(q(edit.Text()));
        }
        const int at = widget->cursorPositionAt(point);
        if (drag) {
            edit.Select(anchor, at);
        } else if (!(shift & ssDouble)) {
            anchor = at;
            dragging = true;
            edit.SetSelStart(at);
        } else if (edit.SelText() != edit.Text()) {
            dragging = false;
            select_word(at);
        }
    }

  private:
    void select_word(int at)
    {
        const QString text = widget->text();
        const int n = (int)text.size();
        if (n == 0) {
            return;
        }
        // At a word's end the caret is past it: the word is the one it ends.
        int c = std::min(at, n - 1);
        if (c > 0 && text[c].isSpace() && !text[c - 1].isSpace() && at == c) {
            --c;
        }
        const bool blank = text[c].isSpace();
        int start = c, end = c + 1;
        while (start > 0 && text[start - 1].isSpace() == blank) {
            --start;
        }
        while (end < n && text[end].isSpace() == blank) {
            ++end;
        }
        edit.Select(start, end);
    }
    TCustomEdit &edit;
    QLineEdit *widget;
    bool dragging = false;
    int anchor = 0;
};

// Tells when its list closes, however it was closed.
class ListComboBox : public QComboBox
{
  public:
    using QComboBox::QComboBox;
    void showPopup() override
    {
        shown = true;
        QComboBox::showPopup();
    }
    void hidePopup() override
    {
        QComboBox::hidePopup();
        if (shown) {
            shown = false;
            if (Closed) {
                Closed();
            }
        }
    }
    bool shown = false;
    std::function<void()> Closed;
};

// The model opens and closes the list; a choice in the open list is the user's choice of the
// model's item.
class ComboView : public TQtNativeView
{
  public:
    ComboView(TComboBox &combo_, QWidget *parent) : combo(combo_), widget(new ListComboBox(parent))
    {
        // Nothing to show again: the list is gone already, and a choice made in it follows
        // (the list closes before it answers the choice).
        widget->Closed = [this] { combo.SetDroppedDown(false); };
        chosen = QObject::connect(widget, QOverload<int>::of(&QComboBox::activated), widget,
                                  [this](int index) {
                                      // The model's handlers may mirror the window anew, which
                                      // ends this view: what follows needs nothing of it.
                                      const std::function<void()> model_changed = ModelChanged;
                                      combo.SetItemIndex(index);
                                      if (model_changed) {
                                          model_changed();
                                      }
                                  });
    }
    ~ComboView() override
    {
        // The widget outlives the view until Qt deletes it.
        widget->Closed = nullptr;
        QObject::disconnect(chosen);
    }
    QWidget *Widget() const override
    {
        return widget;
    }
    void Synchronise(const QPalette &system) override
    {
        synchronise_items(system);
        if (combo.DroppedDown() && !widget->shown && widget->isVisible()) {
            widget->showPopup();
        } else if (!combo.DroppedDown() && widget->shown) {
            widget->hidePopup();
        }
    }

  private:
    void synchronise_items(const QPalette &system)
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
    TComboBox &combo;
    ListComboBox *widget;
    QMetaObject::Connection chosen;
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
        // Deep folders keep their names whole: the column is as wide as its widest row and the
        // tree scrolls sideways, as the system's tree does.
        widget->header()->setStretchLastSection(false);
        widget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
        widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    QWidget *Widget() const override
    {
        return widget;
    }
    // A press on a folder selects it; one on its expander, or a double click on it, shows or
    // hides its sub-folders.
    void Mouse(unsigned msg, TShiftState shift, const QPoint &point) override
    {
        if (msg != WM_LBUTTONDOWN) {
            return;
        }
        const QPoint at = widget->viewport()->mapFrom(widget, point);
        QTreeWidgetItem *item = widget->itemAt(at);
        TFolderNode *node = node_of(item);
        if (node == nullptr) {
            return;
        }
        // A tree laid out right to left has its expanders at the right of the names.
        const QRect name = widget->visualItemRect(item);
        const bool expander =
            widget->isRightToLeft() ? at.x() > name.right() : at.x() < name.left();
        if (!expander) {
            tree.Select(node);
        }
        if (expander || (shift & ssDouble)) {
            tree.Expand(node, !node->Expanded() || !node->Opened());
        }
    }
    bool OwnsInput(const QWidget *part) const override
    {
        return in_scroll_bar(part, widget);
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
            // Sideways too, as the system's tree shows its chosen folder: once the column has
            // its width, the name comes into view with its expander.
            QTimer::singleShot(0, widget, [tree = widget] {
                QTreeWidgetItem *item = tree->currentItem();
                if (item == nullptr) {
                    return;
                }
                const QRect name = tree->visualItemRect(item);
                QScrollBar *bar = tree->horizontalScrollBar();
                if (name.left() < 0 || name.left() > tree->viewport()->width() / 2) {
                    bar->setValue(bar->value() + name.left() - tree->indentation());
                }
            });
        }
    }

  private:
    void describe(TFolderNode *node, std::string &out) const
    {
        out += node->Text();
        out += node == tree.Selected() ? "\x01" : "\x02";
        out += node->Expanded() ? "\x03" : node->Opened() ? "\x04" : "\x06";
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
        item->setData(0, Qt::UserRole, QVariant::fromValue((quintptr)node));
        // A folder not read yet may have sub-folders: it shows an expander.
        item->setChildIndicatorPolicy(!node->Opened() && !node->LinkCycle()
                                          ? QTreeWidgetItem::ShowIndicator
                                          : QTreeWidgetItem::DontShowIndicatorWhenChildless);
        if (node == tree.Selected()) {
            current = item;
        }
        for (int i = 0; i < node->Count(); ++i) {
            add(node->Item(i), item, current);
        }
        item->setExpanded(node->Expanded() && node->Count() > 0);
    }
    // The node an item stands for, when it is still in the model's tree.
    TFolderNode *node_of(QTreeWidgetItem *item) const
    {
        if (item == nullptr) {
            return nullptr;
        }
        auto *wanted = (TFolderNode *)item->data(0, Qt::UserRole).value<quintptr>();
        std::function<bool(TFolderNode *)> in = [&](TFolderNode *node) {
            if (node == wanted) {
                return true;
            }
            for (int i = 0; i < node->Count(); ++i) {
                if (in(node->Item(i))) {
                    return true;
                }
            }
            return false;
        };
        return wanted != nullptr && in(tree.Root()) ? wanted : nullptr;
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
    // A press on an entry selects it, with Ctrl added to the selection; the rows are the
    // model's entries in order.
    void Mouse(unsigned msg, TShiftState shift, const QPoint &point) override
    {
        if (msg != WM_LBUTTONDOWN) {
            return;
        }
        QTreeWidgetItem *item = widget->itemAt(widget->viewport()->mapFrom(widget, point));
        const int row = item != nullptr ? widget->indexOfTopLevelItem(item) : -1;
        if (row >= 0 && row < list.Count() && q(list.Item(row)->Caption) == item->text(0)) {
            list.SelectItem(list.Item(row), (shift & ssCtrl) != 0);
        }
    }
    bool OwnsInput(const QWidget *part) const override
    {
        return in_scroll_bar(part, widget);
    }
    void Synchronise(const QPalette &system) override
    {
        colour(widget, list, system, QPalette::Base);
        // Filled again only when the model's entries changed, as the folder tree is: in a large
        // folder a fill costs far more than a key. A change of the selection alone is shown on
        // the rows there are.
        std::string now = std::to_string(list.ViewStyle);
        for (const TListColumn &column : list.Columns) {
            now += "\x01" + column.Caption + "\x02" + std::to_string(column.Width);
        }
        for (int i = 0; i < list.Count(); ++i) {
            const TListItem *row = list.Item(i);
            now += "\x03" + row->Caption + (row->IsFolder ? "\x04" : "\x05");
            for (const std::string &sub : row->SubItems) {
                now += "\x08" + sub;
            }
        }
        if (now != shown) {
            shown = now;
            fill();
        }
        select();
        // The page keys move by the rows the window shows.
        const int row = widget->topLevelItemCount() > 0 ? widget->sizeHintForRow(0) : 0;
        list.SetRowsPerPage(row > 0 ? widget->viewport()->height() / row : 0);
    }

  private:
    void fill()
    {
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
        for (int i = 0; i < list.Count(); ++i) {
            const TListItem *row = list.Item(i);
            QStringList cells{q(row->Caption)};
            for (const std::string &sub : row->SubItems) {
                cells << q(sub);
            }
            auto *item = new QTreeWidgetItem(widget, cells);
            item->setIcon(0, widget->style()->standardIcon(row->IsFolder ? QStyle::SP_DirIcon
                                                                         : QStyle::SP_FileIcon));
        }
    }
    // The model's selection on the rows; the first selected one is the current row.
    void select()
    {
        QTreeWidgetItem *current = nullptr;
        for (int i = 0; i < list.Count() && i < widget->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = widget->topLevelItem(i);
            const bool selected = list.Item(i)->Selected();
            if (item->isSelected() != selected) {
                item->setSelected(selected);
            }
            if (selected && current == nullptr) {
                current = item;
            }
        }
        if (current != nullptr && widget->currentItem() != current) {
            widget->setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
        }
    }
    TMFileExplorer &list;
    QTreeWidget *widget;
    std::string shown;
};

} // namespace

Qt::Alignment ReadingAlignment(const TControl &control)
{
    // Right to left in absolute terms: a line edit aligns by its text's own direction
    // otherwise, and Latin text and numbers would stand at the left.
    if (control.BiDiMode == bdRightToLeft) {
        return Qt::AlignRight | Qt::AlignAbsolute;
    }
    return control.BiDiMode == bdLeftToRight ? Qt::Alignment(Qt::AlignLeft)
                                             : Qt::AlignLeft | Qt::AlignAbsolute;
}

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
