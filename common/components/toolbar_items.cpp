/*
 * Keeps both directions of the item tree in step: a child's parent pointer changes whenever the
 * child enters or leaves a list, and toolbars and popup menus each start with an empty root.
 */
#include "toolbar_items.h"

#include <algorithm>

namespace components
{

TTBCustomItem::TTBCustomItem(TComponent *owner_, const std::string &class_name)
    : TComponent(owner_, class_name)
{
}

TTBCustomItem::~TTBCustomItem()
{
    if (parent != nullptr) {
        parent->Remove(this);
    }
    // A child that outlives this item would otherwise call Remove on a destroyed parent from its
    // own destructor.
    for (TTBCustomItem *child : children) {
        child->parent = nullptr;
    }
}

void TTBCustomItem::Add(TTBCustomItem *child)
{
    // An item cannot hang below itself: walks of the tree would never end.
    for (TTBCustomItem *above = this; above != nullptr; above = above->parent) {
        if (above == child) {
            return;
        }
    }
    if (child == nullptr) {
        return;
    }
    // Adding a child its parent already holds moves it to the end: a, b, c becomes b, c, a after
    // adding a.
    if (child->parent != nullptr) {
        child->parent->Remove(child);
    }
    child->parent = this;
    children.push_back(child);
}

void TTBCustomItem::Remove(TTBCustomItem *child)
{
    // Only direct children are found; null or an item from deeper down changes nothing.
    auto it = std::find(children.begin(), children.end(), child);
    if (it != children.end()) {
        children.erase(it);
        child->parent = nullptr;
    }
}

TTBToolbar::TTBToolbar(TComponent *owner_)
    : TWinControl(owner_), root(new TTBCustomItem(this, "TTBRootItem"))
{
}

TTBPopupMenu::TTBPopupMenu(TComponent *owner_)
    : TComponent(owner_), root(new TTBCustomItem(this, "TTBRootItem"))
{
}

} // namespace components
