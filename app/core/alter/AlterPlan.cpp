#include "app/core/alter/AlterPlan.h"

#include "app/core/ViewCatalogue.h"
#include "app/core/ViewText.h"

#include <algorithm>
#include <set>

namespace qv {

TOutcomeOf<TAlterPlan> TAlterPlan::Make(const std::vector<TViewText>& set, const TViewCatalogue& catalogue)
{
    TOutcomeOf<TAlterPlan> outcome;
    std::vector<std::string>& lines = outcome.ErrorLines;
    const int dialect = catalogue.pKDXDatabase1->SQLDialect();
    std::set<std::string> seen;
    for (const auto& item : set) {
        if (!seen.insert(item.view).second) {
            lines.push_back("[Error]:View " + item.view + " is redefined twice");
            continue;
        }
        if (item.text.find('\x1A') != std::string::npos)
            lines.push_back("[Error]:The text of view " + item.view +
                            " holds characters that the connection's character set cannot hold");
        else if (const auto fault = FindTextFault(item.text, catalogue.ConnectionCharSet()))
            lines.push_back("[Error]:" + TextFaultMessage(*fault, "The new text of view " + item.view));
        // The text must define this very view: a header naming another one would
        // create that view under its own name.
        const std::string qname = catalogue.FormatName(item.view);
        auto definition = TViewDefinition::Parse(item.text, dialect);
        if (!definition || !definition->Names(qname))
            lines.push_back("[Error]:The text is not a CREATE VIEW statement of view " + qname);
        else
            outcome.Value.items_.push_back({item.view, std::move(definition)});
    }
    outcome.Succeeded = lines.empty();
    return outcome;
}

TAlterPlan TAlterPlan::Recompile(const std::string& view)
{
    TAlterPlan plan;
    plan.items_.push_back({view, std::nullopt});
    return plan;
}

const TAlterPlan::TItem* TAlterPlan::Find(const std::string& view) const
{
    for (const auto& item : items_)
        if (item.view == view)
            return &item;
    return nullptr;
}

std::vector<std::string> TAlterPlan::Names() const
{
    std::vector<std::string> names;
    for (const auto& item : items_)
        names.push_back(item.view);
    std::sort(names.begin(), names.end());
    return names;
}

std::string TAlterPlan::Views() const { return Views(Names()); }

std::string TAlterPlan::Views(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    std::string views = names.size() == 1 ? "view " : "views ";
    for (size_t i = 0; i < names.size(); ++i)
        views += (i ? ", " : "") + names[i];
    return views;
}

} // namespace qv
