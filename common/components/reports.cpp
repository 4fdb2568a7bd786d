/*
 * Walks the tree of owned components to find a part by its name, directly or inside a named page.
 */
#include "reports.h"

namespace components
{

namespace
{

TComponent *find_below(const TComponent *owner, const std::string &name)
{
    for (int i = 0; i < owner->ComponentCount(); i++) {
        TComponent *part = owner->Components(i);
        if (part->Name == name) {
            return part;
        }
        // A part's whole subtree comes before its next sibling; owner itself is not compared.
        if (TComponent *found = find_below(part, name)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

TComponent *TRvProject::FindRaveComponent(const std::string &name) const
{
    size_t dot = name.find('.');
    if (dot == std::string::npos) {
        return name.empty() ? nullptr : find_below(this, name);
    }
    std::string page = name.substr(0, dot);
    std::string part = name.substr(dot + 1);
    if (page.empty() || part.empty()) {
        return nullptr;
    }
    TComponent *container = find_below(this, page);
    // Only the first match for page is searched, even if a later one holds part.
    return container != nullptr ? find_below(container, part) : nullptr;
}

} // namespace components
