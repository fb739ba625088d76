#include "app/core/DependencyGuard.h"

#include "app/core/ViewCatalogue.h"
#include "app/core/alter/CatalogueReads.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <tuple>

namespace qv {

namespace {

// Text that does not start with a number gives 0, as an empty one does.
int ToInt(const std::string& text) { return text.empty() ? 0 : std::atoi(text.c_str()); }

std::string PrivilegeWord(const std::string& letter)
{
    static const std::pair<const char*, const char*> words[] = {
        {"S", "SELECT"}, {"I", "INSERT"}, {"U", "UPDATE"}, {"D", "DELETE"}, {"R", "REFERENCES"},
        {"X", "EXECUTE"}, {"M", "membership"}, {"G", "USAGE"}, {"C", "CREATE"}, {"L", "ALTER"}, {"O", "DROP"}};
    for (const auto& [l, w] : words)
        if (letter == l)
            return w;
    // A letter outside the table goes into the message unchanged, so the line still shows what the
    // row held.
    return letter;
}

} // namespace

bool TDependencyGuard::TDependency::operator<(const TDependency& o) const
{
    return std::tie(dependent, dependentType, dependedOn, dependedOnType, field) <
           std::tie(o.dependent, o.dependentType, o.dependedOn, o.dependedOnType, o.field);
}

namespace {

// Each row is compared as one text, its columns joined by the unit separator: a
// name without its blanks ("" for none), a number as its digits (`missing` for none).
struct TColumn {
    const char* name;
    const char* missing = nullptr;  // none: a name
};
using TColumns = std::vector<TColumn>;

const TColumns DependencyColumns = {{"RDB$DEPENDENT_NAME"}, {"RDB$DEPENDENT_TYPE", "-1"}, {"RDB$DEPENDED_ON_NAME"},
                                    {"RDB$DEPENDED_ON_TYPE", "-1"}, {"RDB$FIELD_NAME"}};
const TColumns PrivilegeColumns = {{"RDB$USER"}, {"RDB$GRANTOR"}, {"RDB$PRIVILEGE"}, {"RDB$GRANT_OPTION", "-1"},
                                   {"RDB$RELATION_NAME"}, {"RDB$FIELD_NAME"}, {"RDB$USER_TYPE", "-1"},
                                   {"RDB$OBJECT_TYPE", "-1"}};
// The server's own objects are left out: its system tables (and the USAGE of
// implicit domains, which come and go with the fields whose dependency rows are
// compared), character sets and collations. What they grant is set when the
// database is created.
const char* const PrivilegeWhere =
    "not (RDB$RELATION_NAME starting 'RDB$' or RDB$RELATION_NAME starting 'MON$' or "
    "RDB$RELATION_NAME starting 'SEC$' or RDB$OBJECT_TYPE in (11, 17))";
const TColumns TriggerColumns = {{"RDB$TRIGGER_NAME"}, {"RDB$RELATION_NAME"}, {"RDB$TRIGGER_TYPE", "-1"},
                                 {"RDB$TRIGGER_SEQUENCE", "-1"}, {"RDB$TRIGGER_INACTIVE", "-1"}, {"RDB$FLAGS", "-1"},
                                 {"RDB$SYSTEM_FLAG", "0"}};

// The row's text made by the server: one value to fetch per row of a whole
// table instead of five to eight.
std::string Concatenated(const TColumns& columns)
{
    std::string sql;
    for (const auto& c : columns)
        sql += std::string(sql.empty() ? "" : " || ascii_char(31) || ") + "coalesce(" +
               (c.missing ? std::string(c.name) + ", " + c.missing : std::string("trim(") + c.name + "), ''") + ")";
    return sql;
}

// The columns to select, for a row's text made here (a few rows by name: the
// server's making of the text would cost more than their fetching).
std::string List(const TColumns& columns)
{
    std::string sql;
    for (const auto& c : columns)
        sql += std::string(sql.empty() ? "" : ", ") + c.name;
    return sql;
}

std::string Joined(const std::vector<std::string>& row, const TColumns& columns)
{
    std::string text;
    for (size_t i = 0; i < columns.size() && i < row.size(); ++i) {
        if (i)
            text += '\x1F';
        text += columns[i].missing ? (row[i].empty() ? std::string(columns[i].missing) : row[i]) : Trim(row[i]);
    }
    return text;
}

// Empty columns are kept: a text ending in the separator yields a last empty part, and an empty
// text yields one empty part. A dependency without a field name therefore still has five parts.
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

// Columns arrive as name, type, name, type, field, while the struct lists its three strings first,
// hence the indexes 0, 2, 4, 1, 3. Rows with another number of parts are skipped. The result is
// sorted, as LostDependencies requires.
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

namespace {

// The rows as Read fetches them, each one text behind a letter.
TDependencyGuard::TState StateOf(std::vector<std::string> texts)
{
    TDependencyGuard::TState state;
    TDependencyGuard::TRows dependencies;
    for (auto& text : texts) {
        const char kind = text.empty() ? ' ' : text[0];
        std::string row = text.substr(std::min<size_t>(1, text.size()));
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
    state.dependencies = TDependencyGuard::Dependencies(dependencies);
    std::sort(state.privileges.begin(), state.privileges.end());
    std::sort(state.triggers.begin(), state.triggers.end());
    std::sort(state.systemTriggers.begin(), state.systemTriggers.end());
    return state;
}

std::vector<std::string> FirstColumn(TDependencyGuard::TRows rows)
{
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (auto& row : rows)
        texts.push_back(std::move(row[0]));
    return texts;
}

// Adds the rows of the select, run once for each name, as texts behind a letter.
void AddTexts(std::vector<std::string>& texts, TCatalogueReader& reader, const std::string& letter,
              const TColumns& columns, const std::string& fromWhere, const std::set<std::string>& names)
{
    if (names.empty())
        return;
    for (const auto& row : reader.ReadEach("select " + List(columns) + " " + fromWhere, {names.begin(), names.end()}))
        texts.push_back(letter + Joined(row, columns));
}

// Sorted, each once: a row that carries two of the names came twice.
std::vector<std::string> Unique(std::vector<std::string> texts)
{
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

// Where Read takes each name's rows from: each condition through the index of
// the column it compares with :NAME.
const char* const DependenciesOf = "from RDB$DEPENDENCIES where RDB$DEPENDENT_NAME = :NAME";
std::string PrivilegesOf()
{
    return std::string("from RDB$USER_PRIVILEGES where (RDB$RELATION_NAME = :NAME or RDB$USER = :NAME) and ") +
           PrivilegeWhere;
}
const char* const TriggersOf = "from RDB$TRIGGERS where RDB$RELATION_NAME = :NAME or RDB$TRIGGER_NAME = :NAME";

// A name's privileges and triggers in one select, so that each name costs one
// execution: the texts columns first, then the numbers, each kind's columns
// placed by `places` (from 1, after the letter) in the order of its TColumns.
struct TLayout {
    const char* letter;
    const TColumns& columns;
    std::vector<size_t> places;
};
const TLayout PrivilegeLayout{"P", PrivilegeColumns, {1, 2, 3, 6, 4, 5, 7, 8}};
const TLayout TriggerLayout{"T", TriggerColumns, {1, 2, 6, 7, 8, 9, 10}};

std::string LayoutSelect(const TLayout& layout, const std::string& fromWhere)
{
    std::vector<std::string> places(11, "cast(null as smallint)");
    for (size_t slot = 1; slot <= 5; ++slot)
        places[slot] = "cast(null as char(1))";
    places[0] = std::string("'") + layout.letter + "'";
    for (size_t i = 0; i < layout.columns.size(); ++i)
        places[layout.places[i]] = layout.columns[i].name;
    std::string sql = "select ";
    for (size_t slot = 0; slot < places.size(); ++slot)
        sql += (slot ? ", " : "") + places[slot];
    return sql + " " + fromWhere;
}

void AddPrivilegesAndTriggers(std::vector<std::string>& texts, TCatalogueReader& reader,
                              const std::set<std::string>& names)
{
    if (names.empty())
        return;
    const std::string sql =
        LayoutSelect(PrivilegeLayout, PrivilegesOf()) + " union all " + LayoutSelect(TriggerLayout, TriggersOf);
    for (const auto& row : reader.ReadEach(sql, {names.begin(), names.end()})) {
        const TLayout& layout = TrimRight(row[0]) == "P" ? PrivilegeLayout : TriggerLayout;
        std::vector<std::string> ordered;
        for (const size_t slot : layout.places)
            ordered.push_back(slot < row.size() ? row[slot] : std::string());
        texts.push_back(layout.letter + Joined(ordered, layout.columns));
    }
}

} // namespace

TDependencyGuard::TState TDependencyGuard::Read(const TQuery& query, bool withDependencies)
{
    // One statement for the tables, each row one text behind a letter.
    const std::string sql = (withDependencies ? "select 'D' || " + Concatenated(DependencyColumns) +
                                                    " from RDB$DEPENDENCIES union all "
                                              : std::string()) +
                            "select 'P' || " + Concatenated(PrivilegeColumns) + " from RDB$USER_PRIVILEGES where " +
                            PrivilegeWhere + " union all select 'T' || " + Concatenated(TriggerColumns) +
                            " from RDB$TRIGGERS";
    return StateOf(FirstColumn(query(sql)));
}

TDependencyGuard::TWatch TDependencyGuard::Watch(TCatalogueReader& reader, const std::set<std::string>& redefined,
                                                 const std::set<std::string>& newReads)
{
    TWatch watch;
    watch.objects = redefined;
    // What the views read now, and what depends on them.
    std::set<std::string> read = newReads;
    const std::vector<std::string> names(redefined.begin(), redefined.end());
    for (const auto& row : reader.ReadEach("select distinct RDB$DEPENDED_ON_NAME from RDB$DEPENDENCIES "
                                           "where RDB$DEPENDENT_NAME = :NAME",
                                           names))
        if (const std::string name = TrimRight(row[0]); !name.empty())
            read.insert(name);
    for (const auto& row : reader.ReadEach(DependentsSQL, names))
        if (const std::string name = TrimRight(row[1]); !name.empty())
            watch.objects.insert(name);
    watch.objects.insert(read.begin(), read.end());
    // A computed field's rows are under its domain's name.
    watch.dependents = watch.objects;
    for (const auto& row : reader.ReadEach("select RDB$FIELD_SOURCE from RDB$RELATION_FIELDS "
                                           "where RDB$RELATION_NAME = :NAME",
                                           {read.begin(), read.end()}))
        if (const std::string source = TrimRight(row[0]); !source.empty())
            watch.dependents.insert(source);
    for (const auto& view : redefined)
        watch.dependents.erase(view);
    return watch;
}

TDependencyGuard::TRows TDependencyGuard::DependencyRows(TCatalogueReader& reader, const TWatch& watch)
{
    std::vector<std::string> texts;
    AddTexts(texts, reader, "", DependencyColumns, DependenciesOf, watch.dependents);
    TRows rows;
    for (auto& text : Unique(std::move(texts)))
        rows.push_back({std::move(text)});
    return rows;
}

TDependencyGuard::TState TDependencyGuard::Read(TCatalogueReader& reader, const TWatch& watch, bool withDependencies)
{
    std::vector<std::string> texts;
    if (withDependencies)
        AddTexts(texts, reader, "D", DependencyColumns, DependenciesOf, watch.dependents);
    AddPrivilegesAndTriggers(texts, reader, watch.objects);
    return StateOf(Unique(std::move(texts)));
}

bool TDependencyGuard::Unchanged(TCatalogueReader& reader, const TWatch& watch, const TState& before)
{
    long rows = 0, own = 0;
    const std::string counts = "select count(*), coalesce(sum(iif(RDB$RECORD_VERSION = CURRENT_TRANSACTION, 1, 0)), 0) ";
    for (const auto& row : reader.ReadEach(counts + PrivilegesOf() + " union all " + counts + TriggersOf,
                                           {watch.objects.begin(), watch.objects.end()})) {
        rows += ToInt(row[0]);
        own += ToInt(row[1]);
    }
    // A row counts once for each of its names among the watched, as Read reads it.
    long then = 0;
    const auto named = [&](const std::string& a, const std::string& b) {
        return static_cast<long>(watch.objects.count(a) + (b != a ? watch.objects.count(b) : 0));
    };
    for (const auto& row : before.privileges) {
        auto p = Split(row);  // user, grantor, privilege, option, object, ...
        p.resize(5);
        then += named(p[0], p[4]);
    }
    for (const auto& row : before.triggers) {
        auto p = Split(row);  // name, relation, ...
        p.resize(2);
        then += named(p[0], p[1]);
    }
    for (const auto& [trigger, relation] : before.systemTriggers)
        then += named(trigger, relation);
    return own == 0 && rows == then;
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
        // Sorted out here: a condition on the domain's name leads the server to walk
        // its index over every implicit domain of the database.
        for (const auto& r : query("select RDB$FIELD_SOURCE, RDB$BASE_FIELD from RDB$RELATION_FIELDS "
                                   "where RDB$RELATION_NAME in (" + list + ")"))
            if (const std::string source = TrimRight(r[0]); r[1].empty() && source.rfind("RDB$", 0) == 0)
                sources.insert(source);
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

// Both lists must be sorted by operator<. Duplicates are counted: a row found twice before and
// once after is lost once.
std::vector<TDependencyGuard::TDependency> TDependencyGuard::LostDependencies(const std::vector<TDependency>& before,
                                                                              const std::vector<TDependency>& after,
                                                                              const TScope& scope)
{
    std::vector<TDependency> lost;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(lost));
    lost.erase(std::remove_if(lost.begin(), lost.end(),
                              [&](const TDependency& d) {
                                  // Only the dependent side is looked up. With view V in scope, a
                                  // lost row of V on table T is accepted, but a lost row of
                                  // procedure P on V is still reported.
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
