// The report platform's parts that the report translation reaches: a project component that
// holds reports and pages, found by name, and the text, memo and data-text components of a page.
#ifndef COMMON_COMPONENTS_REPORTS_H
#define COMMON_COMPONENTS_REPORTS_H

#include "components.h"

#include <string>

namespace components
{

// A report, page or any other part of a project: a component of the named class that may own
// further parts.
class TRaveComponent : public TComponent
{
  public:
    TRaveComponent(TComponent *owner, const std::string &class_name) : TComponent(owner, class_name)
    {
    }
};

class TRaveText : public TRaveComponent
{
  public:
    explicit TRaveText(TComponent *owner, const std::string &class_name = "TRaveText")
        : TRaveComponent(owner, class_name)
    {
    }
    const std::string &Text() const
    {
        return text;
    }
    void SetText(const std::string &value)
    {
        text = value;
    }
    TFont Font;

  private:
    std::string text;
};

class TRaveMemo : public TRaveText
{
  public:
    explicit TRaveMemo(TComponent *owner) : TRaveText(owner, "TRaveMemo") {}
};

// Shows a field of the report's data; its text is not the report's own.
class TRaveDataText : public TRaveComponent
{
  public:
    explicit TRaveDataText(TComponent *owner) : TRaveComponent(owner, "TRaveDataText") {}
    std::string DataField;
    TFont Font;
};

// The report project on a form: the reports and pages it owns, at any depth.
class TRvProject : public TComponent
{
  public:
    explicit TRvProject(TComponent *owner) : TComponent(owner, "TRvProject") {}
    // The first part of that name, searched depth first in the order parts joined their owners.
    // "page.component" names the component inside the part named page. Null when there is none
    // (and for an empty name or an empty half).
    TComponent *FindRaveComponent(const std::string &name) const;
};

} // namespace components

#endif
