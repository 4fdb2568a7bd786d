// The toolbar package's parts that form-wide routines reach: items with captions, hints, a
// linked action and child items, the toolbars and popup menus that hold a tree of them.
#ifndef COMMON_COMPONENTS_TOOLBAR_ITEMS_H
#define COMMON_COMPONENTS_TOOLBAR_ITEMS_H

#include "controls.h"

#include <string>
#include <vector>

namespace components
{

// An item belongs to its owner like any component; its place in the tree is separate: a parent
// item lists its children without owning them. Destroying an item takes it out of its parent
// and lets its children go (they stay with their owner).
class TTBCustomItem : public TComponent
{
  public:
    explicit TTBCustomItem(TComponent *owner, const std::string &class_name = "TTBCustomItem");
    ~TTBCustomItem() override;

    const std::string &Caption() const
    {
        return caption;
    }
    virtual void SetCaption(const std::string &value)
    {
        caption = value;
    }
    std::string Hint;
    // The name of the linked action; "" when the item has none.
    std::string Action;

    int Count() const
    {
        return (int)children.size();
    }
    TTBCustomItem *Items(int index) const
    {
        return children.at(index);
    }
    TTBCustomItem *Parent() const
    {
        return parent;
    }
    // Appends child, taking it out of the parent it had; nothing when child is this item or
    // one above it.
    void Add(TTBCustomItem *child);
    void Remove(TTBCustomItem *child);

  private:
    std::string caption;
    TTBCustomItem *parent = nullptr;
    std::vector<TTBCustomItem *> children;
};

class TTBItem : public TTBCustomItem
{
  public:
    explicit TTBItem(TComponent *owner) : TTBCustomItem(owner, "TTBItem") {}
};

class TTBSubmenuItem : public TTBCustomItem
{
  public:
    explicit TTBSubmenuItem(TComponent *owner) : TTBCustomItem(owner, "TTBSubmenuItem") {}
};

// A toolbar: its items hang under a root item that it owns. A menu bar shows its items'
// captions; any other toolbar shows their images.
class TTBToolbar : public TWinControl
{
  public:
    explicit TTBToolbar(TComponent *owner);
    std::string ClassName() const override
    {
        return "TTBToolbar";
    }
    TTBCustomItem *Items() const
    {
        return root;
    }
    bool MenuBar = false;
    // Draws in the system's menu font rather than its own Font.
    bool SystemFont = true;

  private:
    TTBCustomItem *root;
};

class TTBPopupMenu : public TComponent
{
  public:
    explicit TTBPopupMenu(TComponent *owner);
    std::string ClassName() const override
    {
        return "TTBPopupMenu";
    }
    TTBCustomItem *Items() const
    {
        return root;
    }

  private:
    TTBCustomItem *root;
};

} // namespace components

#endif
