/*
 * Compares two readings of the dependants' columns and words each difference as an error line. The
 * reading given at construction decides which views are checked, so a view found only in the later
 * one is ignored.
 */
#include "app/core/alter/MeaningGuard.h"

namespace qv {

namespace {

std::string Names(const std::vector<TCatalogueReads::TColumn>& columns)
{
    std::string names;
    for (const auto& column : columns)
        names += (names.empty() ? "" : ", ") + column.name;
    return "(" + names + ")";
}

std::string Source(const TCatalogueReads::TColumn& column)
{
    if (column.baseField.empty())
        return "an expression";
    return (column.baseRelation.empty() ? std::string() : column.baseRelation + ".") + column.baseField;
}

} // namespace

std::vector<std::string> TMeaningGuard::Dependants() const
{
    std::vector<std::string> names;
    for (const auto& [view, columns] : before_)
        names.push_back(view);
    return names;
}

std::vector<std::string> TMeaningGuard::Differences(const TColumns& now) const
{
    std::vector<std::string> lines;
    for (const auto& [view, was] : before_) {
        const auto found = now.find(view);
        const std::vector<TCatalogueReads::TColumn> none;
        // A view missing from the later reading is compared as one with no columns, so its line
        // ends in "()".
        const auto& is = found == now.end() ? none : found->second;
        bool sameNames = was.size() == is.size();
        for (size_t i = 0; sameNames && i < was.size(); ++i)
            sameNames = was[i].name == is[i].name;
        if (!sameNames) {
            lines.push_back("[Error]: View " + view + " would change its columns from " + Names(was) + " to " +
                            Names(is) + ": the alteration did not mean to change it");
            continue;
        }
        // Equal names imply equal sizes, so is[i] stays in range. Only the first differing column
        // is reported: if A came from T.X and now comes from T.Y, the line names A and later
        // columns are not looked at.
        for (size_t i = 0; i < was.size(); ++i)
            if (was[i].baseField != is[i].baseField || was[i].baseRelation != is[i].baseRelation) {
                lines.push_back("[Error]: View " + view + " would no longer mean what it did: its column " +
                                was[i].name + " would be " + Source(is[i]) + " instead of " + Source(was[i]));
                break;
            }
    }
    return lines;
}

} // namespace qv
