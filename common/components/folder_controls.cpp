/*
 * Builds and updates a lazily read folder tree, a sorted listing of one folder and a box of file
 * masks. Opening, refreshing and walking down to a path in the tree all go through one reader,
 * which reuses the nodes of folders still on disk and moves the selection off nodes about to be
 * freed. A reading of the list frees every item and builds new ones, so an item pointer lasts only
 * until the next reading. Keys end in the same selection methods as clicks, so handlers see both
 * alike. Tree and list share one name order, which ignores case for A to Z only.
 */
#include "folder_controls.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <ctime>
#include <filesystem>
#include <functional>
#include <system_error>

namespace fs = std::filesystem;

namespace components
{

namespace
{

// Code points of a UTF-8 text; a byte that is no UTF-8 stands for itself.
std::u32string code_points(const std::string &s)
{
    std::u32string out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = (unsigned char)s[i];
        // n counts the bytes that follow the lead byte, taken from its top bits: 0 for ASCII, 1
        // for 110, 2 for 1110, 3 for 11110. A stray continuation byte or any other value gives -1.
        int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // The lead byte gives its low bits and each following byte adds six: C3 A9 starts as 3,
        // then (3 << 6) | 0x29 gives 0xE9.
        char32_t cp = n <= 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
        // The length test keeps a sequence cut off at the end of the text from being read past it.
        bool ok = n >= 0 && i + n < s.size();
        for (int k = 1; ok && k <= n; ++k) {
            ok = ((unsigned char)s[i + k] >> 6) == 2;
            cp = (cp << 6) | ((unsigned char)s[i + k] & 0x3F);
        }
        if (!ok) {
            // Only the bad lead byte is consumed, so the bytes after it are decoded afresh and
            // none is lost.
            out.push_back(c);
            ++i;
        } else {
            out.push_back(cp);
            i += n + 1;
        }
    }
    return out;
}

char32_t fold(char32_t c)
{
    // Only A to Z change, whatever the locale, so accented letters of different case stay
    // different.
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// One pattern against a name: the last '*' is retried one character further on a mismatch,
// which is enough (and linear in each run between stars) for '*' and '?' patterns.
bool wildcard(const std::u32string &name, const std::u32string &pattern)
{
    size_t n = 0, p = 0, star = std::u32string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for no characters at all; resume remembers where the name
            // continued, so that the star can take more later.
            star = p++;
            resume = n;
        } else if (star != std::u32string::npos) {
            // With name "aab" and pattern "*ab", the first try matches "a" and fails on the second
            // "a"; n then goes back to 1, p to just after the star, and "ab" matches to the end.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, each standing for
    // nothing.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::string trimmed(const std::string &s)
{
    // Only spaces are cut, not tabs. For a text that is empty or all spaces both searches give
    // npos, so b is tested before the subtraction is used.
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Names in the order the user reads them: letters of either case alike, then byte order.
bool name_before(const std::string &a, const std::string &b)
{
    std::u32string x = code_points(a), y = code_points(b);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (fold(x[i]) != fold(y[i])) {
            return fold(x[i]) < fold(y[i]);
        }
    }
    if (x.size() != y.size()) {
        return x.size() < y.size();
    }
    // Names that differ only in case fall back to byte order, "A" before "a". Different names thus
    // never compare as equal, and the sorted order does not depend on the order in which the
    // folder was read.
    return a < b;
}

std::string without_final_slash(std::string path)
{
    // The size test keeps "/" itself from becoming empty.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string child_path(const std::string &folder, const std::string &name)
{
    // "/" already ends in the separator; joining it like other folders would give "//name", which
    // would not equal the same path built elsewhere.
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string canonical_text(const std::string &path)
{
    std::error_code ec;
    // Resolves links, "." and ".." against the disk, which needs the folder to exist. Callers take
    // the empty result as "cannot be resolved".
    fs::path c = fs::canonical(path, ec);
    return ec ? std::string() : c.string();
}

} // namespace

bool MatchesFileMask(const std::string &name, const std::string &mask)
{
    if (trimmed(mask).empty()) {
        return true;
    }
    const std::u32string n = code_points(name);
    // A name such as "README" gets a second try as "README.", which "*.*" and "readme.*" match. A
    // dot anywhere in the name, even the first character, rules that try out.
    const bool has_extension = name.find('.') != std::string::npos;
    size_t start = 0;
    // Each round takes the text up to the next ';'. Blank parts are skipped, so "*.txt; ;*.mrk"
    // has two masks, while a mask of separators alone matches no name.
    while (start <= mask.size()) {
        size_t end = mask.find(';', start);
        if (end == std::string::npos) {
            end = mask.size();
        }
        const std::string one = trimmed(mask.substr(start, end - start));
        if (!one.empty()) {
            const std::u32string p = code_points(one);
            if (wildcard(n, p)) {
                return true;
            }
            // "*.*" and "name.*" take names without an extension too.
            if (!has_extension && one.size() >= 2 && one.compare(one.size() - 2, 2, ".*") == 0 &&
                wildcard(n + U".", p)) {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

TDhCheckFolder::TDhCheckFolder(TComponent *owner_) : TWinControl(owner_)
{
    TabStop = true;
    Color = clWindow;
    SetBounds(0, 0, 200, 150);
    // Creates the root node, so code that uses root need not test it for null.
    SetRootDir("/");
}

TDhCheckFolder::~TDhCheckFolder() = default;

void TDhCheckFolder::SetRootDir(const std::string &folder)
{
    // Normalizing works on the text alone: "/a/./b/../c/" becomes "/a/c/" without looking at the
    // disk or following links.
    std::string path = fs::path(folder.empty() ? "/" : folder).lexically_normal().string();
    root_dir = without_final_slash(path);
    if (root_dir.empty()) {
        root_dir = "/";
    }
    // The hidden folders asked for belong to the old tree, so they are forgotten along with its
    // nodes.
    shown_hidden.clear();
    root.reset(new TFolderNode);
    root->text = root_dir == "/" ? root_dir : fs::path(root_dir).filename().string();
    root->path = root_dir;
    selected = nullptr;
    // Comes last, so that a handler finds the new root and no selection. The root has not been
    // read at this point; Open or Expand does that.
    nodes_changed();
}

std::string TDhCheckFolder::InitialDir() const
{
    return selected != nullptr ? selected->path : std::string();
}

void TDhCheckFolder::read(TFolderNode *node)
{
    // Every ancestor's real folder: a link back to any of them would open the same folders
    // again, without end.
    std::vector<std::string> ancestors;
    // Starts at node itself, so that a link to the folder it lies in counts as a cycle too.
    for (TFolderNode *a = node; a != nullptr; a = a->parent) {
        ancestors.push_back(canonical_text(a->path));
    }
    std::vector<std::unique_ptr<TFolderNode>> old;
    // The old nodes stay alive in old until the end of the method: those still on disk are moved
    // back, and the selection can be checked against the rest before they are freed.
    old.swap(node->children);
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(node->path, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // A separate error code, so that one entry whose type cannot be read is skipped without
        // ending the loop, which stops on ec.
        std::error_code type_ec;
        if (name.empty() || !it->is_directory(type_ec) ||
            (name[0] == '.' && shown_hidden.count(child_path(node->path, name)) == 0)) {
            continue;
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), name_before);
    for (const std::string &name : names) {
        // Matching is by name. Moving the node back keeps its address, its sub-folders and its
        // flags, so pointers held to it outlast a refresh.
        auto kept =
            std::find_if(old.begin(), old.end(), [&](const std::unique_ptr<TFolderNode> &n) {
                return n != nullptr && n->text == name;
            });
        std::unique_ptr<TFolderNode> child;
        if (kept != old.end()) {
            child = std::move(*kept);
        } else {
            child.reset(new TFolderNode);
            child->text = name;
            child->path = child_path(node->path, name);
            child->parent = node;
            const std::string real = canonical_text(child->path);
            // A folder that cannot be resolved is marked like a cycle, as nothing shows that
            // opening it would end. For example, a link in /a/b that leads to /a is found among
            // the ancestors and stays closed.
            child->link_cycle = real.empty() || std::find(ancestors.begin(), ancestors.end(),
                                                          real) != ancestors.end();
        }
        node->children.push_back(std::move(child));
    }
    // Nodes of folders that are gone take the selection with them to node.
    for (const auto &gone : old) {
        // Nodes that were kept have left a null pointer in old, hence the test of gone. Walking up
        // from the selection also finds a selected folder deep below one that has gone.
        for (TFolderNode *s = selected; gone != nullptr && s != nullptr; s = s->parent) {
            if (s == gone.get()) {
                selected = node;
                break;
            }
        }
    }
    node->opened = true;
}

void TDhCheckFolder::Open(TFolderNode *node)
{
    if (node == nullptr || node->opened || node->link_cycle) {
        return;
    }
    // read sets opened, so a second call does nothing; RefreshNode is the way to read the folder
    // again.
    read(node);
    node->expanded = true;
    nodes_changed();
}

void TDhCheckFolder::Expand(TFolderNode *node, bool expand)
{
    if (node == nullptr) {
        return;
    }
    if (expand) {
        if (node->link_cycle) {
            return;
        }
        if (!node->opened) {
            // Open also sets expanded and raises OnNodesChanged, so nothing is left to do here.
            Open(node);
            return;
        }
        if (!node->expanded) {
            node->expanded = true;
            nodes_changed();
        }
        return;
    }
    if (!node->expanded) {
        return;
    }
    node->expanded = false;
    nodes_changed();
    // The walk starts at the parent of the selection: a selected node that is itself collapsed
    // stays visible and keeps the selection.
    for (TFolderNode *s = selected != nullptr ? selected->parent : nullptr; s != nullptr;
         s = s->parent) {
        if (s == node) {
            Select(node);
            break;
        }
    }
}

void TDhCheckFolder::KeyDown(int &key, TShiftState shift)
{
    // The base class goes first and gets key by reference, so the tests below see the value it
    // leaves.
    TWinControl::KeyDown(key, shift);
    if (key != VK_UP && key != VK_DOWN && key != VK_HOME && key != VK_END && key != VK_LEFT &&
        key != VK_RIGHT) {
        return;
    }
    // The folders as the tree shows them, top to bottom.
    std::vector<TFolderNode *> shown;
    std::function<void(TFolderNode *)> walk = [&](TFolderNode *node) {
        shown.push_back(node);
        if (node->expanded) {
            for (const auto &child : node->children) {
                walk(child.get());
            }
        }
    };
    walk(root.get());
    const auto at = std::find(shown.begin(), shown.end(), selected);
    TFolderNode *to = selected;
    // This is also the case of no selection, since the null pointer is not in shown. The branches
    // below may therefore use selected without a test.
    if (at == shown.end()) {
        to = shown.front();
    } else if (key == VK_UP) {
        to = at == shown.begin() ? *at : *(at - 1);
    } else if (key == VK_DOWN) {
        to = at + 1 == shown.end() ? *at : *(at + 1);
    } else if (key == VK_HOME) {
        to = shown.front();
    } else if (key == VK_END) {
        to = shown.back();
    } else if (key == VK_RIGHT) {
        if (!selected->expanded || !selected->opened) {
            // to is still the selected node here, so the Select at the end does nothing and Right
            // only expands.
            Expand(selected, true);
        } else if (!selected->children.empty()) {
            to = selected->children.front().get();
        }
    } else if (selected->expanded && !selected->children.empty()) {
        Expand(selected, false);
    } else if (selected->parent != nullptr) {
        to = selected->parent;
    }
    Select(to);
    // Zero marks the key as used, even when the selection could not move any further.
    key = 0;
}

void TDhCheckFolder::RefreshNode(TFolderNode *node)
{
    if (node == nullptr || node->link_cycle) {
        return;
    }
    // Kept only to be compared, since read may free the node it points to. read changes selected
    // directly and not through Select, so the event has to be raised here.
    TFolderNode *before = selected;
    read(node);
    nodes_changed();
    if (selected != before && OnChangeFolder) {
        OnChangeFolder(this, selected->path);
    }
}

void TDhCheckFolder::Select(TFolderNode *node)
{
    // Selecting the selected node again raises no event. The pointer is stored as it is, so node
    // must belong to this tree.
    if (node == nullptr || node == selected) {
        return;
    }
    selected = node;
    Invalidate();
    if (OnChangeFolder) {
        OnChangeFolder(this, node->path);
    }
}

bool TDhCheckFolder::SetInitialDir(const std::string &folder)
{
    if (folder.empty() || folder[0] != '/') {
        return false;
    }
    // Brings the path to the form root_dir has, so that the two can be compared as text.
    const std::string path = without_final_slash(fs::path(folder).lexically_normal().string());
    std::string rest;
    if (path == root_dir) {
        rest.clear();
    } else if (root_dir == "/") {
        // "/" needs its own case, because root_dir + "/" would be "//" and match nothing.
        rest = path.substr(1);
    } else if (path.compare(0, root_dir.size() + 1, root_dir + "/") == 0) {
        // The slash in the comparison keeps "/homework" from counting as inside "/home". With root
        // "/home", the path "/home/a/b" leaves "a/b", which the loop walks as "a" and then "b".
        rest = path.substr(root_dir.size() + 1);
    } else {
        return false;
    }
    TFolderNode *node = root.get();
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) {
            end = rest.size();
        }
        const std::string name = rest.substr(start, end - start);
        start = end + 1;
        if (node->link_cycle) {
            return false;
        }
        // The way down is shown, also where the user had hidden it.
        Expand(node, true);
        auto find = [&]() -> TFolderNode * {
            for (const auto &c : node->children) {
                if (c->text == name) {
                    return c.get();
                }
            }
            return nullptr;
        };
        TFolderNode *next = find();
        if (next == nullptr) {
            // Made since the node was read, or hidden: a hidden folder asked for by its path is
            // shown from now on.
            if (name[0] == '.' && name != "." && name != "..") {
                // Has to come before RefreshNode, because read looks in this set to decide whether
                // a name starting with '.' is listed.
                shown_hidden.insert(child_path(node->path, name));
            }
            RefreshNode(node);
            // find captures node by reference and looks through the children again, so it sees
            // what the refresh brought in.
            next = find();
        }
        if (next == nullptr) {
            return false;
        }
        node = next;
    }
    std::error_code ec;
    // The node may come from an earlier reading, so the disk is asked whether the folder is still
    // there.
    if (!fs::is_directory(node->path, ec)) {
        return false;
    }
    Select(node);
    return true;
}

void TDhCheckFolder::nodes_changed()
{
    Invalidate();
    if (OnNodesChanged) {
        OnNodesChanged(this);
    }
}

TMFileExplorer::TMFileExplorer(TComponent *owner_) : TWinControl(owner_)
{
    TabStop = true;
    Color = clWindow;
    SetBounds(0, 0, 250, 150);
    // The first column shows an item's Caption; the others follow the order in which read fills
    // SubItems: size, type, time.
    Columns = {{"Name", 140}, {"Size", 70}, {"Type", 90}, {"Modified", 110}};
}

void TMFileExplorer::SetDirectory(const std::string &folder)
{
    // Copied before read runs, because folder may refer to the Path of an item that read frees, as
    // it does when DblClick enters a folder.
    directory = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    read({});
    // A null item with ctText tells handlers that the list as a whole has changed, not one entry.
    change(nullptr, ctText);
}

void TMFileExplorer::SetMask(const std::string &value)
{
    if (value != mask) {
        mask = value;
        UpdateFileList();
    }
}

void TMFileExplorer::SetFileType(TFileType value)
{
    if (value != file_type) {
        file_type = value;
        UpdateFileList();
    }
}

void TMFileExplorer::UpdateFileList()
{
    // The names are copied out because the reading destroys the items that hold them. An entry
    // that the new mask or file type leaves out loses its selection for good.
    std::vector<std::string> keep;
    for (const auto &item : items) {
        if (item->selected) {
            keep.push_back(item->Caption);
        }
    }
    read(keep);
    change(nullptr, ctText);
}

void TMFileExplorer::read(const std::vector<std::string> &keep_selected)
{
    items.clear();
    if (directory.empty()) {
        return;
    }
    std::vector<std::unique_ptr<TListItem>> folders, files;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name == "." || name == "..") {
            continue;
        }
        const bool hidden = name[0] == '.';
        if (hidden && !(file_type & ftHidden)) {
            continue;
        }
        // Links are followed: an entry is what it leads to.
        struct stat st;
        const std::string path = directory + name;
        // A link that leads nowhere fails here and is left out of the list.
        if (stat(path.c_str(), &st) != 0) {
            continue;
        }
        auto item = std::make_unique<TListItem>();
        item->Caption = name;
        item->Path = path;
        char when[32] = "";
        struct tm parts;
        if (localtime_r(&st.st_mtime, &parts) != nullptr) {
            strftime(when, sizeof when, "%d.%m.%Y %H:%M", &parts);
        }
        // Folders are taken before the mask and the read-only test, so they can be entered
        // whatever files are being shown.
        if (S_ISDIR(st.st_mode)) {
            item->IsFolder = true;
            item->SubItems = {"", "Folder", when};
            folders.push_back(std::move(item));
            continue;
        }
        // Devices, pipes and sockets are no files to open or save.
        if (!S_ISREG(st.st_mode) || !MatchesFileMask(name, mask)) {
            continue;
        }
        const bool read_only = (st.st_mode & S_IWUSR) == 0;
        // A hidden file has to pass this test as well as the earlier one: ftHidden alone lists no
        // files, while ftHidden with ftNormal lists the writable ones.
        if (!(file_type & (read_only ? ftReadOnly : ftNormal))) {
            continue;
        }
        const size_t dot = name.rfind('.');
        std::string type = "File";
        // The dot must have text on both sides: "a.txt" gives "TXT file", while ".profile" and
        // "a." stay "File".
        if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
            type = name.substr(dot + 1);
            std::transform(type.begin(), type.end(), type.begin(),
                           [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
            type += " file";
        }
        // Sizes are rounded up to whole KB: 1 byte gives 1 KB, 1025 bytes give 2 KB, and an empty
        // file gives 0 KB.
        item->SubItems = {std::to_string((st.st_size + 1023) / 1024) + " KB", type, when};
        files.push_back(std::move(item));
    }
    auto by_name = [](const std::unique_ptr<TListItem> &a, const std::unique_ptr<TListItem> &b) {
        return name_before(a->Caption, b->Caption);
    };
    std::sort(folders.begin(), folders.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);
    for (auto *group : {&folders, &files}) {
        for (auto &item : *group) {
            item->selected = std::find(keep_selected.begin(), keep_selected.end(), item->Caption) !=
                             keep_selected.end();
            items.push_back(std::move(item));
        }
    }
    // Tells SelectItem and focused_index that item pointers from before this reading are out of
    // date.
    ++generation;
}

TListItem *TMFileExplorer::Find(const std::string &name) const
{
    for (const auto &item : items) {
        if (item->Caption == name) {
            return item.get();
        }
    }
    return nullptr;
}

void TMFileExplorer::SelectItem(TListItem *item, bool extend)
{
    // The pointer is only compared with the current items, not followed, so one left from an
    // earlier reading is turned away here.
    if (item == nullptr ||
        std::none_of(items.begin(), items.end(), [&](const auto &i) { return i.get() == item; })) {
        return;
    }
    const unsigned before = generation;
    extend = extend && MultiSelect;
    if (!extend) {
        // Gathered before any event is raised, since a handler may change the list while it would
        // otherwise be looped over.
        std::vector<TListItem *> others;
        for (const auto &i : items) {
            if (i.get() != item && i->selected) {
                others.push_back(i.get());
            }
        }
        for (TListItem *other : others) {
            other->selected = false;
            change(other, ctState);
            // A handler that read the folder again has replaced every item.
            if (generation != before) {
                return;
            }
        }
    }
    // With extend the state is toggled, so a second such click takes the item out of the selection
    // again.
    item->selected = extend ? !item->selected : true;
    focused = item;
    focused_generation = generation;
    Invalidate();
    // Raised last, when selection and focus are already in place; item is not used afterwards, as
    // a handler may free it.
    change(item, ctState);
}

int TMFileExplorer::focused_index() const
{
    for (int i = 0; i < Count(); ++i) {
        // The address alone is not enough: a new item may be given the memory of a freed one, so
        // the reading has to match too.
        if (focused_generation == generation && items[i].get() == focused) {
            return i;
        }
    }
    return -1;
}

int TMFileExplorer::RowsPerPage() const
{
    if (rows_per_page > 0) {
        return rows_per_page;
    }
    const int row = Font.Height() + 2;
    const int header = ViewStyle == vsReport ? row : 0;
    // For example, with a font height of 14 a row is 16, and a client height of 150 in report view
    // gives (150 - 16) / 16 = 8 rows. A window too low for one row still counts as one.
    return std::max(1, (ClientHeight() - header) / row);
}

void TMFileExplorer::SetRowsPerPage(int rows)
{
    rows_per_page = std::max(0, rows);
}

void TMFileExplorer::KeyDown(int &key, TShiftState shift)
{
    TWinControl::KeyDown(key, shift);
    if ((key != VK_UP && key != VK_DOWN && key != VK_HOME && key != VK_END && key != VK_PRIOR &&
         key != VK_NEXT) ||
        items.empty()) {
        return;
    }
    const int at = focused_index();
    const int last = Count() - 1;
    // One row less than a page keeps a row in common: with 10 rows, Page Down goes from entry 0 to
    // entry 9. At least 1, so that the key still moves in a one-row window.
    const int page = std::max(1, RowsPerPage() - 1);
    // Without a focused entry, every key but End goes to the first one. The limits keep to within
    // 0 and last, so the index below is valid.
    int to = key == VK_HOME  ? 0
             : key == VK_END ? last
             : at < 0        ? 0
             : key == VK_UP  ? std::max(at - 1, 0)
             : key == VK_DOWN ? std::min(at + 1, last)
             : key == VK_PRIOR ? std::max(at - page, 0)
                               : std::min(at + page, last);
    SelectItem(items[to].get());
    key = 0;
}

void TMFileExplorer::KeyPress(int &key)
{
    TWinControl::KeyPress(key);
    // Control characters are left in key, unused, for others to handle.
    if (key < ' ' || key == 0x7f || items.empty()) {
        return;
    }
    const int64_t now = TimerService().Now();
    if (typed.empty() || now - typed_at > TypeAheadMs) {
        typed.clear();
    }
    typed_at = now;
    // Stored folded, which is why starts_with folds only the name's side.
    typed.push_back(fold((char32_t)key));
    key = 0;
    auto starts_with = [](const TListItem &item, const std::u32string &text) {
        const std::u32string name = code_points(item.Caption);
        if (name.size() < text.size()) {
            return false;
        }
        for (size_t i = 0; i < text.size(); ++i) {
            if (fold(name[i]) != text[i]) {
                return false;
            }
        }
        return true;
    };
    // True when the whole text is one character repeated, so "aa" steps on to the next entry with
    // "a" and does not look for names starting with "aa".
    const bool one_letter = typed.find_first_not_of(typed[0]) == std::u32string::npos;
    const int at = focused_index();
    int to = -1;
    if (one_letter && typed.size() > 1) {
        // The next entry after the focused one that starts with the letter, coming round.
        const std::u32string letter(1, typed[0]);
        for (int step = 1; step <= Count() && to < 0; ++step) {
            // With "apple", "avocado", "bear" and the focus on 0, the second "a" goes to 1 and a
            // third passes 2 and comes round to 0. The last step reaches the focused entry itself,
            // so a lone match is selected again.
            const int i = (std::max(at, 0) + step) % Count();
            if (starts_with(*items[i], letter)) {
                to = i;
            }
        }
    } else {
        for (int i = 0; i < Count() && to < 0; ++i) {
            if (starts_with(*items[i], typed)) {
                to = i;
            }
        }
    }
    if (to >= 0) {
        SelectItem(items[to].get());
    }
}

std::string TMFileExplorer::GetSelectedFilenames() const
{
    std::string out;
    for (const auto &item : items) {
        if (item->selected) {
            // The line feed goes before each path but the first, so the text has none at its end.
            // Paths come in list order, not in the order of the clicks.
            out += (out.empty() ? "" : "\n") + item->Path;
        }
    }
    return out;
}

void TMFileExplorer::DblClick()
{
    TListItem *only = nullptr;
    int count = 0;
    for (const auto &item : items) {
        if (item->selected) {
            only = item.get();
            ++count;
        }
    }
    // With several entries selected none is entered, as it would be unclear which one is meant.
    if (count == 1 && only->IsFolder) {
        SetDirectory(only->Path);
    }
    // Raised after the folder was entered, so a handler already sees the new directory and its
    // items.
    if (OnDblClick) {
        OnDblClick(this);
    }
}

void TMFileExplorer::change(TListItem *item, TItemChange kind)
{
    Invalidate();
    if (OnChange) {
        OnChange(this, item, kind);
    }
}

TFilterComboBox::TFilterComboBox(TComponent *owner_) : TComboBox(owner_)
{
    Style = csDropDownList;
}

void TFilterComboBox::SetFilter(const std::string &value)
{
    if (value == filter) {
        return;
    }
    filter = value;
    std::vector<std::string> parts;
    size_t start = 0;
    // An empty filter has to skip the loop, which would otherwise make one empty part. The <= lets
    // a final '|' yield an empty last part, so "All|" gives a description with an empty mask.
    while (!value.empty() && start <= value.size()) {
        size_t end = value.find('|', start);
        if (end == std::string::npos) {
            end = value.size();
        }
        parts.push_back(value.substr(start, end - start));
        start = end + 1;
    }
    Items.Clear();
    masks.clear();
    // Parts go in pairs, and Items and masks grow together, so one index serves both:
    // "Text|*.txt|All|*.*" gives two entries, the second with mask "*.*". A description without a
    // partner gets an empty mask.
    for (size_t i = 0; i < parts.size(); i += 2) {
        Items.Add(parts[i]);
        masks.push_back(i + 1 < parts.size() ? parts[i + 1] : std::string());
    }
    // The first type is chosen anew even when its description stays: its mask may not.
    const std::string first = Items.Count() > 0 ? Items.Get(0) : std::string();
    if (Text() != first) {
        SetText(first);
    } else {
        Changed();
    }
}

std::string TFilterComboBox::Mask() const
{
    const int index = ItemIndex();
    // The range is checked against masks as well, so an index beyond the filled pairs also gives
    // "*.*".
    if (index < 0 || index >= (int)masks.size() || masks[index].empty()) {
        return "*.*";
    }
    return masks[index];
}

} // namespace components
