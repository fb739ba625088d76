/*
 * Turns view names and their CREATE VIEW texts into a plan, or into the error lines that say why
 * there is none. Make goes through the set once and keeps an item only if it drew no error, then
 * joins the lines in set order and lets their absence decide success. Recompile builds a one-view
 * plan with no checks. The other functions look up or format names and change nothing.
 */
#include "app/core/alter/AlterPlan.h"

#include "app/core/ViewCatalogue.h"
#include "app/core/ViewText.h"

#include <algorithm>
#include <set>

namespace qv {

TOutcomeOf<TAlterPlan> TAlterPlan::Make(const std::vector<TViewText>& set, const TViewCatalogue& catalogue,
                                        const std::function<bool(const std::string& view)>& exists)
{
    TOutcomeOf<TAlterPlan> outcome;
    const int dialect = catalogue.pKDXDatabase1->SQLDialect();
    std::set<std::string> seen;
    // Each item's lines, so that a view that does not exist takes its place among them.
    std::vector<std::vector<std::string>> itemLines(set.size());
    bool faulty = false;
    for (size_t i = 0; i < set.size(); ++i) {
        const TViewText& item = set[i];
        std::vector<std::string>& lines = itemLines[i];
        const std::string at = AtLine(item.line);
        // With A, B, A the third item fails the insert: it draws this error, its text is not
        // looked at, and the first A keeps its place in the plan.
        if (!seen.insert(item.view).second) {
            lines.push_back("[Error]:View " + item.view + " is redefined twice" + at);
            faulty = true;
            continue;
        }
        if (item.text.find('\x1A') != std::string::npos)
            lines.push_back("[Error]:The text of view " + item.view +
                            " holds characters that the connection's character set cannot hold" + at);
        else if (const auto fault = FindTextFault(item.text, catalogue.ConnectionCharSet()))
            lines.push_back("[Error]:" + TextFaultMessage(*fault, "The new text of view " + item.view) + at);
        // The text must define this very view: a header naming another one would
        // create that view under its own name.
        auto definition = TViewDefinition::Parse(item.text, dialect);
        // Tested even after a character fault, so one item can give two lines. The item is kept
        // only while its own list is empty, whatever earlier items did.
        if (!definition || !definition->Names(item.view))
            lines.push_back("[Error]:The text is not a CREATE VIEW statement of view " +
                            catalogue.FormatName(item.view) + at);
        else if (lines.empty())
            outcome.Value.items_.push_back({item.view, std::move(definition), item.line});
        faulty = faulty || !lines.empty();
    }
    // A set without faults leaves here with existence unasked. A view listed twice is asked about
    // once, and its line goes ahead of the other errors of its first occurrence.
    if (faulty && exists) {
        std::set<std::string> asked;
        for (size_t i = 0; i < set.size(); ++i)
            if (asked.insert(set[i].view).second && !exists(set[i].view))
                itemLines[i].insert(itemLines[i].begin(),
                                    "[Error]:View " + set[i].view + " does not exist" + AtLine(set[i].line));
    }
    for (auto& lines : itemLines)
        for (auto& line : lines)
            outcome.ErrorLines.push_back(std::move(line));
    // A failed outcome may still hold the items that passed, so Value is a whole plan only when
    // Succeeded is true.
    outcome.Succeeded = outcome.ErrorLines.empty();
    return outcome;
}

std::string TAlterPlan::AtLine(int line)
{
    return line > 0 ? " (the statement at line " + std::to_string(line) + ")" : std::string();
}

TAlterPlan TAlterPlan::Recompile(const std::string& view)
{
    TAlterPlan plan;
    plan.items_.push_back({view, std::nullopt});
    return plan;
}

// The pointer leads into items_ and lasts no longer than the plan; null means the view is not in
// it.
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

// Taken by value, so sorting leaves the caller's list alone. B and A give "views A, B", A alone
// gives "view A".
std::string TAlterPlan::Views(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    std::string views = names.size() == 1 ? "view " : "views ";
    for (size_t i = 0; i < names.size(); ++i)
        views += (i ? ", " : "") + names[i];
    return views;
}

} // namespace qv
