#include "app/core/DependencyGuard.h"

#include "app/core/ViewCatalogue.h"
#include "app/core/alter/CatalogueReads.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <tuple>

namespace qv {

namespace {

int ToInt(const std::string& text) { return text.empty() ? 0 : std::atoi(text.c_str()); }

std::string PrivilegeWord(const std::string& letter)
{
    static const std::pair<const char*, const char*> words[] = {
        {"S", "SELECT"}, {"I", "INSERT"}, {"U", "UPDATE"}, {"D", "DELETE"}, {"R", "REFERENCES"},
        {"X", "EXECUTE"}, {"M", "membership"}, {"G", "USAGE"}, {"C", "CREATE"}, {"L", "ALTER"}, {"O", "DROP"}};
    for (const auto& [l, w] : words)
        if (letter == l)
            return w;
    return letter;
}

} // namespace

bool TDependencyGuard::TDependency::operator<(const TDependency& o) const
{
    return std::tie(dependent, dependentType, dependedOn, dependedOnType, field) <
           std::tie(o.dependent, o.dependentType, o.dependedOn, o.dependedOnType, o.field);
}

// Each row comes as one text, its columns joined by the unit separator: one
// value to fetch per row instead of five to eight.
#define QV_SEP " || ascii_char(31) || "

namespace {

// The concatenated row of each table, as Read fetches it.
const char* const DependencyRow =
    "coalesce(trim(RDB$DEPENDENT_NAME), '')" QV_SEP "coalesce(RDB$DEPENDENT_TYPE, -1)" QV_SEP
    "coalesce(trim(RDB$DEPENDED_ON_NAME), '')" QV_SEP "coalesce(RDB$DEPENDED_ON_TYPE, -1)" QV_SEP
    "coalesce(trim(RDB$FIELD_NAME), '')";
const char* const PrivilegeRow =
    "coalesce(trim(RDB$USER), '')" QV_SEP "coalesce(trim(RDB$GRANTOR), '')" QV_SEP "coalesce(trim(RDB$PRIVILEGE), '')" QV_SEP
    "coalesce(RDB$GRANT_OPTION, -1)" QV_SEP "coalesce(trim(RDB$RELATION_NAME), '')" QV_SEP
    "coalesce(trim(RDB$FIELD_NAME), '')" QV_SEP "coalesce(RDB$USER_TYPE, -1)" QV_SEP "coalesce(RDB$OBJECT_TYPE, -1)";
// The server's own objects are left out: its system tables (and the USAGE of
// implicit domains, which come and go with the fields whose dependency rows are
// compared), character sets and collations. What they grant is set when the
// database is created.
const char* const PrivilegeWhere =
    "not (RDB$RELATION_NAME starting 'RDB$' or RDB$RELATION_NAME starting 'MON$' or "
    "RDB$RELATION_NAME starting 'SEC$' or RDB$OBJECT_TYPE in (11, 17))";
const char* const TriggerRow =
    "coalesce(trim(RDB$TRIGGER_NAME), '')" QV_SEP "coalesce(trim(RDB$RELATION_NAME), '')" QV_SEP
    "coalesce(RDB$TRIGGER_TYPE, -1)" QV_SEP "coalesce(RDB$TRIGGER_SEQUENCE, -1)" QV_SEP
    "coalesce(RDB$TRIGGER_INACTIVE, -1)" QV_SEP "coalesce(RDB$FLAGS, -1)" QV_SEP "coalesce(RDB$SYSTEM_FLAG, 0)";

} // namespace

TDependencyGuard::TRows TDependencyGuard::DependencyRows(const TQuery& query)
{
    return query(std::string("select ") + DependencyRow + " from RDB$DEPENDENCIES");
}

std::string TDependencyGuard::Counts(const TQuery& query)
{
    auto count = [](const std::string& from) {
        return "(select count(*) || ':' || coalesce(sum(iif(RDB$RECORD_VERSION = CURRENT_TRANSACTION, 1, 0)), 0) from " +
               from + ")";
    };
    const auto rows = query("select " + count(std::string("RDB$USER_PRIVILEGES where ") + PrivilegeWhere) +
                            " || '/' || " + count("RDB$TRIGGERS") + " from RDB$DATABASE");
    return rows.empty() ? std::string() : rows[0][0];
}

namespace {

std::vector<std::string> Split(const std::string& row)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = row.find('\x1F', start)) != std::string::npos; start = at + 1)
        parts.push_back(row.substr(start, at - start));
    parts.push_back(row.substr(start));
    return parts;
}

} // namespace

std::vector<TDependencyGuard::TDependency> TDependencyGuard::Dependencies(const TRows& rows)
{
    std::vector<TDependency> result;
    result.reserve(rows.size());
    for (const auto& r : rows) {
        const auto p = Split(r[0]);
        if (p.size() == 5)
            result.push_back({p[0], p[2], p[4], ToInt(p[1]), ToInt(p[3])});
    }
    std::sort(result.begin(), result.end());
    return result;
}

TDependencyGuard::TState TDependencyGuard::Read(const TQuery& query, bool withDependencies)
{
    // One statement for the tables, each row one text behind a letter.
    TState state;
    TRows dependencies;
    const std::string sql = (withDependencies ? std::string("select 'D' || ") + DependencyRow +
                                                    " from RDB$DEPENDENCIES union all "
                                              : std::string()) +
                            "select 'P' || " + PrivilegeRow + " from RDB$USER_PRIVILEGES where " + PrivilegeWhere +
                            " union all select 'T' || " + TriggerRow + " from RDB$TRIGGERS";
    for (auto& r : query(sql)) {
        const char kind = r[0].empty() ? ' ' : r[0][0];
        std::string row = r[0].substr(1);
        if (kind == 'D') {
            dependencies.push_back({std::move(row)});
        } else if (kind == 'P') {
            state.privileges.push_back(std::move(row));
        } else if (kind == 'T') {
            const auto p = Split(row);
            if (p.size() == 7 && ToInt(p[6]) != 0)
                state.systemTriggers.emplace_back(p[0], p[1]);
            else
                state.triggers.push_back(std::move(row));
        }
    }
    state.dependencies = Dependencies(dependencies);
    std::sort(state.privileges.begin(), state.privileges.end());
    std::sort(state.triggers.begin(), state.triggers.end());
    std::sort(state.systemTriggers.begin(), state.systemTriggers.end());
    return state;
}

std::set<std::string> TDependencyGuard::FieldSources(const TQuery& query, const std::set<std::string>& relations)
{
    // Only a view's expression columns have implicit domains of their own; a plain
    // column borrows its base field's (a table's computed column's, say), whose
    // rows the view's redefinition must leave alone.
    std::set<std::string> sources;
    std::string list;
    size_t count = 0;
    auto flush = [&] {
        if (list.empty())
            return;
        for (const auto& r : query("select RDB$FIELD_SOURCE from RDB$RELATION_FIELDS where RDB$BASE_FIELD is null "
                                   "and RDB$FIELD_SOURCE starting 'RDB$' and RDB$RELATION_NAME in (" + list + ")"))
            sources.insert(TrimRight(r[0]));
        list.clear();
        count = 0;
    };
    for (const auto& relation : relations) {
        list += (list.empty() ? "'" : ", '") + TViewCatalogue::DoubleQuotes(relation) + "'";
        if (++count == 100)
            flush();
    }
    flush();
    return sources;
}

std::vector<TDependencyGuard::TDependency> TDependencyGuard::LostDependencies(const std::vector<TDependency>& before,
                                                                              const std::vector<TDependency>& after,
                                                                              const TScope& scope)
{
    std::vector<TDependency> lost;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
    lost.erase(std::remove_if(lost.begin(), lost.end(),
                              [&](const TDependency& d) {
                                  return scope.relations.count(d.dependent) || scope.fieldSources.count(d.dependent);
                              }),
               lost.end());
    return lost;
}

std::string TDependencyGuard::DependantName(const TQuery& query, const TDependency& row)
{
    if (row.dependentType == Code(TObjectType::ComputedField) && row.dependent.rfind("RDB$", 0) == 0) {
        const auto owner = query("select rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, iif(r.RDB$VIEW_BLR is null, 1, 0) "
                                 "from RDB$RELATION_FIELDS rf join RDB$RELATIONS r on r.RDB$RELATION_NAME = "
                                 "rf.RDB$RELATION_NAME where rf.RDB$FIELD_SOURCE = '" +
                                 TViewCatalogue::DoubleQuotes(row.dependent) + "'");
        if (!owner.empty())
            return std::string(owner[0][2] == "1" ? "computed field " : "column ") + TrimRight(owner[0][0]) + "." +
                   TrimRight(owner[0][1]) + " (" + row.dependent + ")";
    }
    return ObjectTypeWord(row.dependentType) + " " + row.dependent;
}

std::string TDependencyGuard::DependedOnName(const TDependency& row)
{
    return row.dependedOn + (row.field.empty() ? std::string() : "." + row.field);
}

std::vector<std::string> TDependencyGuard::Differences(const TState& before, const TState& after, const TScope& scope,
                                                       const std::function<std::string(const TDependency&)>& name)
{
    std::vector<std::string> lines;
    for (const auto& d : LostDependencies(before.dependencies, after.dependencies, scope))
        lines.push_back("[Error]: Committing would lose the dependency of " + name(d) + " on " + DependedOnName(d));

    auto changed = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
        std::vector<std::string> gone;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
        return gone;
    };
    auto split = [](const std::string& row) { return Split(row); };
    auto privilegeText = [&](const std::string& row) {
        auto p = split(row);  // user, grantor, privilege, option, object, field, user type, object type
        p.resize(8);
        return PrivilegeWord(p[2]) + " on " + p[4] + (p[5].empty() ? "" : "." + p[5]) + " granted to " + p[0];
    };
    // A view dropped and created again gets its privileges and triggers back as
    // they were (grant options and grantors too): they are compared like any other.
    auto inScope = [&](const std::string& row) {
        auto p = split(row);
        p.resize(8);
        return scope.privilegesOfRelations && (scope.relations.count(p[4]) || scope.relations.count(p[0]));
    };
    // Lost rows, and rows that appear where none were meant to: both change what users may do.
    for (const auto& row : changed(before.privileges, after.privileges))
        if (!inScope(row))
            lines.push_back("[Error]: Committing would lose the privilege " + privilegeText(row));
    for (const auto& row : changed(after.privileges, before.privileges))
        if (!inScope(row))
            lines.push_back("[Error]: Committing would add the privilege " + privilegeText(row));
    for (const auto& row : changed(before.triggers, after.triggers)) {
        auto p = split(row);
        p.resize(2);
        lines.push_back("[Error]: Committing would lose or change trigger " + p[0] + " on " + p[1]);
    }
    // The server's own triggers belong to the view they check: those of a redefined view may be made anew.
    for (const auto& [trigger, relation] : before.systemTriggers)
        if (!scope.relations.count(relation) &&
            !std::binary_search(after.systemTriggers.begin(), after.systemTriggers.end(),
                                std::make_pair(trigger, relation)))
            lines.push_back("[Error]: Committing would lose trigger " + trigger + " on " + relation);
    return lines;
}

} // namespace qv
