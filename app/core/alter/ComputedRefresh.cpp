/*
 * Finds the computed fields whose read columns changed type and compiles them again, one round at
 * a time. The constructor has to run before the first change, because it records the types that
 * Refresh later compares with. Each round of Refresh reads the types again, compiles the stale
 * fields and moves on to the computed fields that read those. uses_ and before_ are replaced
 * together, so that the old types belong to the reads being compared.
 */
#include "app/core/alter/ComputedRefresh.h"

#include "app/core/alter/AlterSession.h"

#include <algorithm>

namespace qv {

namespace {

using TTyped = std::vector<TCatalogueReads::TTypedColumn>;

// Whether what a computed field reads of a relation changed its type: the named
// field, or (no field named) any column.
bool Changed(const TTyped& before, const TTyped& after, const std::string& field)
{
    // With no field named, any difference counts: std::equal with both end iterators also reports
    // a column added or removed.
    if (field.empty())
        return !std::equal(before.begin(), before.end(), after.begin(), after.end(),
                           [](const auto& a, const auto& b) { return a.name == b.name && a.type == b.type; });
    const auto find = [&](const TTyped& columns) {
        return std::find_if(columns.begin(), columns.end(), [&](const auto& c) { return c.name == field; });
    };
    const auto was = find(before), is = find(after);
    // A field that was not there before has no old type to differ from, so it counts as unchanged;
    // one that has gone counts as changed. VARCHAR(30) becoming VARCHAR(40) differs only in
    // length, which is enough.
    if (was == before.end())
        return false;
    return is == after.end() || !(was->type == is->type);
}

} // namespace

TComputedRefresh::TComputedRefresh(TCatalogueReads& reads, const std::vector<std::string>& relations,
                                   const std::set<std::string>& viewDomains)
    : reads_(reads)
{
    uses_ = reads_.ComputedFieldsReading(relations, viewDomains);
    if (!uses_.empty())
        before_ = reads_.ColumnTypesOf(ReadRelations(uses_));
}

std::vector<std::string> TComputedRefresh::ReadRelations(const TReads& uses)
{
    std::vector<std::string> relations;
    for (const auto& use : uses)
        if (std::find(relations.begin(), relations.end(), use.read) == relations.end())
            relations.push_back(use.read);
    return relations;
}

// Answers from uses_, which Refresh replaces as it goes, so the full first set is only there
// before Refresh runs.
std::vector<std::string> TComputedRefresh::Tables() const
{
    std::vector<std::string> tables;
    for (const auto& use : uses_)
        if (std::find(tables.begin(), tables.end(), use.table) == tables.end())
            tables.push_back(use.table);
    return tables;
}

std::set<std::string> TComputedRefresh::Refresh(TAlterSession& session)
{
    std::set<std::string> domains;
    std::set<std::pair<std::string, std::string>> done;
    while (!uses_.empty()) {
        const TTypes after = reads_.ColumnTypesOf(ReadRelations(uses_));
        TReads stale;
        for (const auto& use : uses_) {
            // A field that reads two changed columns has two rows here but is compiled once. The
            // done set also ends the loop when computed fields read each other in a circle.
            if (done.count({use.table, use.field}) || std::any_of(stale.begin(), stale.end(), [&](const auto& s) {
                    return s.table == use.table && s.field == use.field;
                }))
                continue;
            const auto was = before_.find(use.read);
            const auto is = after.find(use.read);
            if (Changed(was == before_.end() ? TTyped{} : was->second, is == after.end() ? TTyped{} : is->second,
                        use.readField))
                stale.push_back(use);
        }
        if (stale.empty())
            break;
        // What reads the stale fields in turn, and the types it reads before they change.
        std::vector<std::string> tables;
        for (const auto& s : stale)
            if (std::find(tables.begin(), tables.end(), s.table) == tables.end())
                tables.push_back(s.table);
        TReads next;
        // With T.A stale, a read of T.B is dropped here, while a read of T that names no field is
        // kept.
        for (auto& use : reads_.ComputedFieldsReading(tables))
            if (use.readField.empty() || std::any_of(stale.begin(), stale.end(), [&](const auto& s) {
                    return s.table == use.read && s.field == use.readField;
                }))
                next.push_back(std::move(use));
        TTypes nextBefore = next.empty() ? TTypes{} : reads_.ColumnTypesOf(ReadRelations(next));
        for (const auto& s : stale) {
            session.Execute(reads_.ComputedFieldStatement(s.table, s.field, s.domain));
            domains.insert(s.domain);
            done.insert({s.table, s.field});
        }
        uses_ = std::move(next);
        before_ = std::move(nextBefore);
    }
    return domains;
}

} // namespace qv
