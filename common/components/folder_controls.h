// The folder tree, the file list and the file-type box that open and save areas are made of.
// Paths use '/'; the tree gives a folder without its final '/' (the root alone keeps it), the
// list gives its folder with one. Both read the file system only when asked (the tree a node's
// children when it is opened, the list its folder when it is set or refreshed), and, like the
// class library's controls, both raise their change events on programmatic moves too.
#ifndef COMMON_COMPONENTS_FOLDER_CONTROLS_H
#define COMMON_COMPONENTS_FOLDER_CONTROLS_H

#include "controls.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace components
{

// True when name matches one of the masks of mask ("*.mrk;*.txt"): '*' any run of characters,
// '?' one character, letters of either case alike. A mask ending in ".*" also takes a name
// without an extension, and an empty mask takes every name.
bool MatchesFileMask(const std::string &name, const std::string &mask);

class TFolderNode
{
  public:
    // The folder's name (the root's: "/" or the name of the folder the tree starts at).
    const std::string &Text() const
    {
        return text;
    }
    // The folder without its final '/' (the root "/" keeps it).
    const std::string &Path() const
    {
        return path;
    }
    TFolderNode *Parent() const
    {
        return parent;
    }
    // The sub-folders read when the node was last opened or refreshed, sorted by name.
    int Count() const
    {
        return (int)children.size();
    }
    TFolderNode *Item(int index) const
    {
        return children.at(index).get();
    }
    // Whether the node's folder has been read.
    bool Opened() const
    {
        return opened;
    }
    // Its sub-folders are shown (a node is expanded when it is opened).
    bool Expanded() const
    {
        return expanded;
    }
    // A link to a folder that contains it: shown, never opened.
    bool LinkCycle() const
    {
        return link_cycle;
    }

  private:
    friend class TDhCheckFolder;
    std::string text, path;
    TFolderNode *parent = nullptr;
    std::vector<std::unique_ptr<TFolderNode>> children;
    bool opened = false;
    bool expanded = false;
    bool link_cycle = false;
};

typedef std::function<void(TComponent *sender, const std::string &path)> TFolderChangeEvent;

// A tree of the folders under RootDir. Folders whose names start with '.' are hidden, except
// those on a path given to SetInitialDir.
class TDhCheckFolder : public TWinControl
{
  public:
    explicit TDhCheckFolder(TComponent *owner);
    ~TDhCheckFolder() override;
    std::string ClassName() const override
    {
        return "TDhCheckFolder";
    }

    bool CheckBoxes = true;
    bool ReadOnly = false;
    bool HideSelection = true;

    // The folder the tree starts at ("/" unless set); setting it drops every node and the
    // selection.
    const std::string &RootDir() const
    {
        return root_dir;
    }
    void SetRootDir(const std::string &folder);
    TFolderNode *Root() const
    {
        return root.get();
    }

    // The selected folder as the tree gives it, "" when none is selected.
    std::string InitialDir() const;
    // Opens and expands the nodes down to folder and selects it (raising OnChangeFolder when the selection
    // moves). A folder that is missing, outside the root or behind a link cycle leaves the tree
    // as it is. False then.
    bool SetInitialDir(const std::string &folder);

    TFolderNode *Selected() const
    {
        return selected;
    }
    // The user's click on node; raises OnChangeFolder when the selection moves.
    void Select(TFolderNode *node);
    // Reads node's folder when it has not been read (nothing for a link cycle).
    void Open(TFolderNode *node);
    // The user's click on node's expander: shows its sub-folders (opening it first) or hides
    // them; a selection among the hidden ones moves to node.
    void Expand(TFolderNode *node, bool expand);
    // Reads an opened node's folder again: nodes of folders that are gone leave (the selection
    // goes to node when it was among them), new ones come, the others keep what they hold.
    void RefreshNode(TFolderNode *node);

    TFolderChangeEvent OnChangeFolder;
    // Raised after any change of the nodes (a window binding mirrors them).
    TNotifyEvent OnNodesChanged;

  protected:
    // Up and Down select the folder shown above or below, Home and End the first and the last;
    // Right expands the selected folder or goes to its first sub-folder, Left hides its
    // sub-folders or goes to its parent.
    void KeyDown(int &key, TShiftState shift) override;

  private:
    void read(TFolderNode *node);
    void nodes_changed();
    std::set<std::string> shown_hidden; // paths of hidden folders asked for
    std::string root_dir = "/";
    std::unique_ptr<TFolderNode> root;
    TFolderNode *selected = nullptr;
};

enum TFileTypeFlag : unsigned {
    ftReadOnly = 1,
    ftHidden = 2,
    ftSystem = 4,
    ftVolumeID = 8,
    ftDirectory = 16,
    ftArchive = 32,
    ftNormal = 64
};
typedef unsigned TFileType;

enum TViewStyle { vsIcon, vsSmallIcon, vsList, vsReport };
enum TItemChange { ctText, ctImage, ctState };

struct TListColumn {
    std::string Caption;
    int Width = 50;
};

class TListItem
{
  public:
    // The entry's name.
    std::string Caption;
    // Size, type and modification time, as the report view's columns show them.
    std::vector<std::string> SubItems;
    std::string Path; // the full path; a folder's without its final '/'
    bool IsFolder = false;
    bool Selected() const
    {
        return selected;
    }

  private:
    friend class TMFileExplorer;
    bool selected = false;
};

class TMFileExplorer;
typedef std::function<void(TComponent *sender, TListItem *item, TItemChange change)> TLVChangeEvent;

// The entries of one folder: its sub-folders, then the files that match the mask and whose
// kind is in FileType (names starting with '.' count as hidden, files without the owner's
// write permission as read-only, the rest as normal), each group sorted by name.
class TMFileExplorer : public TWinControl
{
  public:
    explicit TMFileExplorer(TComponent *owner);
    std::string ClassName() const override
    {
        return "TMFileExplorer";
    }

    bool ReadOnly = false;
    bool MultiSelect = true;
    TViewStyle ViewStyle = vsIcon;
    std::vector<TListColumn> Columns;

    // The folder with its final '/', "" before one is set.
    const std::string &GetDirectory() const
    {
        return directory;
    }
    // Reads folder (a missing one gives no entries).
    void SetDirectory(const std::string &folder);
    const std::string &GetMask() const
    {
        return mask;
    }
    void SetMask(const std::string &value);
    TFileType GetFileType() const
    {
        return file_type;
    }
    void SetFileType(TFileType value);
    // Reads the folder again; entries that are still there stay selected.
    void UpdateFileList();

    int Count() const
    {
        return (int)items.size();
    }
    TListItem *Item(int index) const
    {
        return items.at(index).get();
    }
    // The entry named name, or null.
    TListItem *Find(const std::string &name) const;
    // Counts the readings of the folder: each one replaces every item.
    unsigned ReadCount() const
    {
        return generation;
    }

    // The user's click on item: it alone is selected, or with extend (Ctrl held, MultiSelect)
    // it is added to the selection. Every item whose state changes raises OnChange with
    // ctState, and so does the clicked one, which takes the focus, in every case.
    void SelectItem(TListItem *item, bool extend = false);
    // The full paths of the selected entries, joined by line feeds.
    std::string GetSelectedFilenames() const;
    // The user's double click: a single selected folder is entered, then OnDblClick.
    void DblClick() override;

    TLVChangeEvent OnChange;

    // The rows one page shows: as many as a window showing the list tells, else the rows of the
    // font's height that fit under the header. SetRowsPerPage(0) counts them from the height
    // again.
    int RowsPerPage() const;
    void SetRowsPerPage(int rows);
    // Characters typed at most this long after the one before make one text to look for.
    static constexpr int64_t TypeAheadMs = 1000;

  protected:
    // Up and Down select the entry before or after the one last clicked, Home and End the first
    // and the last, Page Up and Page Down the entry a page less one row away (the one at the
    // page's other edge, where the system's list moves first), as a click on it does.
    void KeyDown(int &key, TShiftState shift) override;
    // Typed characters, each within TypeAheadMs of the one before, make a text: the first entry
    // whose name starts with it (letters of either case alike) is selected as a click selects
    // it. One character typed again and again goes on to the next entry that starts with it.
    void KeyPress(int &key) override;

  private:
    void read(const std::vector<std::string> &keep_selected);
    void change(TListItem *item, TItemChange kind);
    std::string directory;
    std::string mask = "*.*";
    TFileType file_type = ftNormal;
    std::vector<std::unique_ptr<TListItem>> items;
    unsigned generation = 0;      // counts the readings of the folder
    TListItem *focused = nullptr; // the entry last clicked, of this reading
    unsigned focused_generation = 0;
    int focused_index() const;
    int rows_per_page = 0; // 0: from the height
    std::u32string typed;
    int64_t typed_at = 0;
};

// A combo box of the file types of Filter ("Description|mask|Description|mask"), the first one
// chosen; Mask answers the chosen type's mask.
class TFilterComboBox : public TComboBox
{
  public:
    explicit TFilterComboBox(TComponent *owner);
    std::string ClassName() const override
    {
        return "TFilterComboBox";
    }
    const std::string &Filter() const
    {
        return filter;
    }
    // Lists the types of value and chooses the first (a change like the user's).
    void SetFilter(const std::string &value);
    // The chosen type's mask; "*.*" when none is chosen or its mask is empty.
    std::string Mask() const;

  private:
    std::string filter;
    std::vector<std::string> masks;
};

} // namespace components

#endif
