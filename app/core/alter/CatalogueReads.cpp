#include "app/core/alter/CatalogueReads.h"

#include "app/core/ViewCatalogue.h"
#include "app/core/alter/EngineErrors.h"
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "platform/CharsetText.h"
#include "sql/StdFuncs.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace qv {

namespace {

int Number(const std::string& text) { return text.empty() ? 0 : std::atoi(text.c_str()); }

// Each name once, for a read by name.
std::vector<std::string> Distinct(const std::vector<std::string>& names)
{
    const std::set<std::string> once(names.begin(), names.end());
    return {once.begin(), once.end()};
}

// A column's type from a row whose columns 2 to 8 are RDB$FIELD_TYPE,
// RDB$FIELD_SUB_TYPE, RDB$FIELD_LENGTH, RDB$FIELD_SCALE, RDB$FIELD_PRECISION,
// RDB$CHARACTER_LENGTH and the character set's name.
TSqlType TypeOfRow(const std::vector<std::string>& f)
{
    TSqlType type;
    type.type = Number(f[2]);
    type.subType = Number(f[3]);
    type.scale = Number(f[5]);
    type.precision = Number(f[6]);
    type.length = Number(f[7]) > 0 ? Number(f[7]) : Number(f[4]);
    type.charset = TrimRight(f[8]);
    return type;
}

// Each relation's columns sorted by their positions (the server's sort of these
// rows costs more than the rest of a read).
template <typename T>
std::map<std::string, std::vector<T>> InPositionOrder(std::map<std::string, std::vector<std::pair<int, T>>> found)
{
    std::map<std::string, std::vector<T>> ordered;
    for (auto& [relation, list] : found) {
        std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto& columns = ordered[relation];
        for (auto& [position, column] : list)
            columns.push_back(std::move(column));
    }
    return ordered;
}

// Each column of the relations, by the relation's name: 0 relation, 1 field,
// 2-8 its type as TypeOfRow takes it, 9 position, 10 base field, 11 the relation
// it is taken from (through the view's context), 12 its domain. One text for the
// columns and for their types, so that a session reads them once.
TCatalogueReader::TRows ColumnRows(TCatalogueReader& reader, const std::vector<std::string>& relations)
{
    return reader.ReadEach("select rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, "
                           "f.RDB$FIELD_LENGTH, f.RDB$FIELD_SCALE, f.RDB$FIELD_PRECISION, f.RDB$CHARACTER_LENGTH, "
                           "cs.RDB$CHARACTER_SET_NAME, rf.RDB$FIELD_POSITION, rf.RDB$BASE_FIELD, vr.RDB$RELATION_NAME, "
                           "rf.RDB$FIELD_SOURCE from RDB$RELATION_FIELDS rf "
                           "left join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                           "left join RDB$CHARACTER_SETS cs on cs.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID "
                           "left join RDB$VIEW_RELATIONS vr on vr.RDB$VIEW_NAME = rf.RDB$RELATION_NAME and "
                           "vr.RDB$VIEW_CONTEXT = rf.RDB$VIEW_CONTEXT where rf.RDB$RELATION_NAME = :NAME",
                           Distinct(relations));
}

// The fields of a view that its dependants use, in one statement: dependency
// rows that name a field of it (a computed field's under its relation's name),
// then the base fields that the views built on it take from it.
const char* const UsedFieldsSQL =
    "Select\n"
    "    RDB$DEPENDENT_NAME ,\n"
    "    RDB$FIELD_NAME \n"
    "from\n"
    "RDB$DEPENDENCIES\n"
    "\n"
    "WHERE\n"
    "not RDB$FIELD_NAME is null\n"
    "and (RDB$DEPENDED_ON_NAME=:VIEW_NAME)\n"
    "\n"
    "union\n"
    "\n"
    "Select f.rdb$relation_name, d.rdb$field_name\n"
    "from  rdb$relation_fields f\n"
    "JOIN  rdb$dependencies d\n"
    // The server refuses a table's own name once it has an alias: the join names the aliases.
    " on(d.rdb$dependent_name=f.rdb$field_source)\n"
    "JOIN rdb$relations r on (r.rdb$relation_name=f.rdb$relation_name)\n"
    " where d.rdb$depended_on_name=:VIEW_NAME\n"
    " and not d.rdb$field_name is null"
    "\nunion all\n"
    "Select r.rdb$view_name,rf.rdb$base_field\n"
    "from      RDB$VIEW_RELATIONS r\n"
    "JOIN   RDB$RELATION_FIELDS rf on\n"
    "(rf.rdb$view_context=r.rdb$view_context and\n"
    " rf.rdb$relation_name=r.rdb$view_name\n"
    ")\n"
    "\n"
    "where r.rdb$relation_name=:CH_VIEW";

// The privileges held on a view and those granted to it; the owner's own rights
// come with the view and are never granted. By name: one text, prepared once
// for all the views of a set.
const char* const GrantRowsSQL =
    "select p.RDB$PRIVILEGE, p.RDB$RELATION_NAME, p.RDB$USER, p.RDB$USER_TYPE, p.RDB$FIELD_NAME, "
    "p.RDB$OBJECT_TYPE, p.RDB$GRANT_OPTION, p.RDB$GRANTOR, CURRENT_USER "
    "from RDB$USER_PRIVILEGES p "
    "left join RDB$RELATIONS r on r.RDB$RELATION_NAME = p.RDB$RELATION_NAME "
    "where (p.RDB$RELATION_NAME = :NAME or p.RDB$USER = :NAME) "
    "and not (p.RDB$USER_TYPE = 8 and p.RDB$USER = r.RDB$OWNER_NAME)";

// The four kinds of edge of what a reader reads, each row (reader, read, kind,
// reader's type, read's type, reader's field, field read) once: an object has a
// dependency row for every field it uses, and one edge is enough but where the
// field is a table's computed field (the circular walk follows only the computed
// fields that are read; only tables have them). Each part by the reader's
// name: a computed field's rows come after its table and its fields, by their
// domains' names, which left joins keep in that order (a view stops at its own
// row), where an inner join may be planned over every dependency row (it was,
// at 30,000 views).
const char* const EdgesSQL =
    "select RDB$VIEW_NAME, RDB$RELATION_NAME, 0, 1, 0, '', '' from RDB$VIEW_RELATIONS where RDB$VIEW_NAME = :NAME"
    " union select RDB$DEPENDENT_NAME, RDB$DEPENDED_ON_NAME, 1, RDB$DEPENDENT_TYPE, RDB$DEPENDED_ON_TYPE, '', '' "
    "from RDB$DEPENDENCIES where RDB$DEPENDENT_TYPE in (1, 5, 15, 19) and RDB$DEPENDENT_NAME = :NAME"
    " union select d.RDB$DEPENDENT_NAME, d.RDB$DEPENDED_ON_NAME, 3, d.RDB$DEPENDENT_TYPE, d.RDB$DEPENDED_ON_TYPE, '', "
    "d.RDB$FIELD_NAME from RDB$DEPENDENCIES d left join RDB$RELATION_FIELDS rf on rf.RDB$RELATION_NAME = "
    "d.RDB$DEPENDED_ON_NAME and rf.RDB$FIELD_NAME = d.RDB$FIELD_NAME left join RDB$FIELDS f on f.RDB$FIELD_NAME = "
    "rf.RDB$FIELD_SOURCE where d.RDB$DEPENDENT_TYPE in (1, 5, 15, 19) and d.RDB$DEPENDENT_NAME = :NAME "
    "and d.RDB$DEPENDED_ON_TYPE = 0 and f.RDB$COMPUTED_BLR is not null"
    " union select rf.RDB$RELATION_NAME, d.RDB$DEPENDED_ON_NAME, 2, 0, d.RDB$DEPENDED_ON_TYPE, rf.RDB$FIELD_NAME, "
    "coalesce(d.RDB$FIELD_NAME, '') from RDB$RELATIONS r left join RDB$RELATION_FIELDS rf on rf.RDB$RELATION_NAME = "
    "r.RDB$RELATION_NAME left join RDB$DEPENDENCIES d on d.RDB$DEPENDENT_NAME = rf.RDB$FIELD_SOURCE "
    "where r.RDB$RELATION_NAME = :NAME and r.RDB$VIEW_BLR is null and d.RDB$DEPENDENT_NAME is not null";

std::vector<TReadEdge> Edges(const TCatalogueReader::TRows& rows)
{
    static const TReadEdge::TKind kinds[] = {TReadEdge::TKind::ViewRelation, TReadEdge::TKind::Dependency,
                                             TReadEdge::TKind::ComputedField, TReadEdge::TKind::ReadsComputed};
    std::vector<TReadEdge> edges;
    edges.reserve(rows.size());
    for (const auto& row : rows)
        edges.push_back({TrimRight(row[0]), TrimRight(row[1]), kinds[std::clamp(Number(row[2]), 0, 3)], Number(row[3]),
                         Number(row[4]), TrimRight(row[5]), TrimRight(row[6])});
    return edges;
}

} // namespace

std::string ObjectTypeWord(int code)
{
    switch (static_cast<TObjectType>(code)) {
    case TObjectType::Relation: return "table";
    case TObjectType::View: return "view";
    case TObjectType::Trigger: return "trigger";
    case TObjectType::ComputedField: return "computed field";
    case TObjectType::Validation: return "validation";
    case TObjectType::Procedure: return "procedure";
    case TObjectType::ExpressionIndex: return "expression index";
    case TObjectType::Exception: return "exception";
    case TObjectType::User: return "user";
    case TObjectType::Domain: return "domain";
    case TObjectType::Index: return "index";
    case TObjectType::CharacterSet: return "character set";
    case TObjectType::Role: return "role";
    case TObjectType::Generator: return "generator";
    case TObjectType::Function: return "function";
    case TObjectType::BlobFilter: return "blob filter";
    case TObjectType::Collation: return "collation";
    case TObjectType::Package: return "package";
    case TObjectType::PackageBody: return "package body";
    case TObjectType::UserGroup: break;
    }
    return "object";
}

std::string TypeSql(const TSqlType& t)
{
    auto exact = [&](const char* plain, int ownPrecision) -> std::string {
        if (t.scale == 0 && t.subType == 0)
            return plain;
        return std::string(t.subType == 2 ? "DECIMAL(" : "NUMERIC(") +
               std::to_string(t.precision > 0 ? t.precision : ownPrecision) + "," + std::to_string(-t.scale) + ")";
    };
    const std::string set = t.charset.empty() ? std::string() : " CHARACTER SET " + t.charset;
    switch (t.type) {
    case rftSmallint: return exact("SMALLINT", 4);
    case rftInteger: return exact("INTEGER", 9);
    case rftInt64: return exact("BIGINT", 18);
    case rftInt128: return exact("INT128", 38);
    case rftDecFloat16: return "DECFLOAT(16)";
    case rftDecFloat34: return "DECFLOAT(34)";
    case rftTimeTz: return "TIME WITH TIME ZONE";
    case rftTimestampTz: return "TIMESTAMP WITH TIME ZONE";
    case rftFloat: return "FLOAT";
    case rftDFloat:
    case rftDouble: return "DOUBLE PRECISION";
    case rftDate: return "DATE";
    case rftTime: return "TIME";
    case rftTimestamp: return "TIMESTAMP";
    case rftBoolean: return "BOOLEAN";
    case rftChar: return "CHAR(" + std::to_string(t.length) + ")" + set;
    case rftVarchar: return "VARCHAR(" + std::to_string(t.length) + ")" + set;
    case rftCString: return "CSTRING(" + std::to_string(t.length) + ")" + set;
    case rftBlob: return "BLOB SUB_TYPE " + std::to_string(t.subType) + (t.subType == 1 ? set : std::string());
    default: return {};
    }
}

TServerVersion TServerVersion::Of(TKDXDatabase& database)
{
    TServerVersion version;
    version.systemTablesProtected = database.ServerKind() == TKDXDatabase::TServerKind::SystemTablesProtected;
    version.engineVersion = database.ServerVersion();
    version.maxNameLength = database.MaxNameLength();
    version.packages = database.Version().FirebirdAtLeast(3);
    version.newTypesBound = TNewTypeBindings::ServerHasThem(database.Version());
    version.names = database.Names();
    return version;
}

TCatalogueReads::TCatalogueReads(TCatalogueReader& reader, TViewCatalogue& catalogue, TServerVersion server)
    : reader_(reader), catalogue_(catalogue), server_(server)
{
}

std::string TCatalogueReads::Literal(const std::string& value) { return "'" + ReplaceStr(value, "'", "''") + "'"; }

std::string TCatalogueReads::LiteralList(const std::vector<std::string>& names)
{
    std::string list;
    for (const auto& name : names)
        list += (list.empty() ? "" : ", ") + Literal(name);
    return list;
}

// ---- views and their columns ----------------------------------------------------

bool TCatalogueReads::ViewExists(const std::string& view)
{
    return !reader_.Read("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = " + Literal(view) +
                         " and RDB$VIEW_BLR is not null")
                .empty();
}

std::vector<TCatalogueReads::TColumn> TCatalogueReads::Columns(const std::string& relation)
{
    return ColumnsOf({relation})[relation];
}

std::map<std::string, std::vector<TCatalogueReads::TColumn>> TCatalogueReads::ColumnsOf(
    const std::vector<std::string>& relations)
{
    return ColumnsOf(reader_, relations);
}

std::map<std::string, std::vector<TCatalogueReads::TColumn>> TCatalogueReads::ColumnsOf(
    TCatalogueReader& reader, const std::vector<std::string>& relations)
{
    std::map<std::string, std::vector<std::pair<int, TColumn>>> found;
    for (const auto& row : ColumnRows(reader, relations))
        found[TrimRight(row[0])].emplace_back(
            Number(row[9]), TColumn{TrimRight(row[1]), TrimRight(row[10]), TrimRight(row[11]), TrimRight(row[12])});
    return InPositionOrder(std::move(found));
}

std::vector<TCatalogueReads::TStoredView> TCatalogueReads::StoredViews(
    const std::vector<std::string>& views, std::set<std::string>* ownDomains,
    const std::map<std::string, std::vector<TColumn>>* columns)
{
    std::vector<TStoredView> stored;
    if (views.empty())
        return stored;
    auto fields = columns ? *columns : ColumnsOf(views);
    // An expression column's implicit domain is the view's own (see TDependencyGuard::FieldSources).
    if (ownDomains)
        for (const auto& [view, columns] : fields)
            for (const auto& column : columns)
                if (column.baseField.empty() && column.fieldSource.rfind("RDB$", 0) == 0)
                    ownDomains->insert(column.fieldSource);
    std::map<std::string, std::string> sources;
    bool read = false;
    // Most sources fit a short string, whose rows are cheap to fetch; longer ones
    // come with a long one, and one longer than any string alone, below.
    for (const char* size : {"8191", "32765"}) {
        try {
            for (const auto& row : reader_.ReadEach(std::string("select RDB$RELATION_NAME, cast(RDB$VIEW_SOURCE as "
                                                                "varchar(") + size + ") character set OCTETS) "
                                                    "from RDB$RELATIONS where RDB$RELATION_NAME = :NAME", views))
                sources[TrimRight(row[0])] = ConnectionText(row[1], "View " + TrimRight(row[0]));
            read = true;
            break;
        } catch (const EKDXInterBaseError& e) {
            if (!IsTruncation(e))
                throw;
            sources.clear();
        }
    }
    for (const auto& view : views) {
        TStoredView one{view, {}, {}};
        for (const auto& column : fields[view])
            one.columns.push_back(column.name);
        one.source = read ? sources[view]
                          : StoredText("RDB$VIEW_SOURCE", "RDB$RELATIONS where RDB$RELATION_NAME = " + Literal(view),
                                       "View " + view);
        stored.push_back(std::move(one));
    }
    return stored;
}

std::string TCatalogueReads::ViewStatement(const TStoredView& view, TVerb verb) const
{
    const std::string qname = catalogue_.FormatName(view.name);
    const std::string body = catalogue_.ComposeBody(view.columns, view.source);
    return verb == TVerb::Create ? "CREATE VIEW " + qname + body : "ALTER VIEW " + qname + " " + body;
}

std::vector<TCatalogueReads::TTypedColumn> TCatalogueReads::ColumnTypes(const std::string& view)
{
    return ColumnTypesOf({view})[view];
}

std::map<std::string, std::vector<TCatalogueReads::TTypedColumn>> TCatalogueReads::ColumnTypesOf(
    const std::vector<std::string>& relations)
{
    std::map<std::string, std::vector<std::pair<int, TTypedColumn>>> read;
    for (const auto& f : ColumnRows(reader_, relations))
        if (!f[2].empty())  // a field whose domain has a row (the types are its)
            read[TrimRight(f[0])].emplace_back(Number(f[9]), TTypedColumn{TrimRight(f[1]), TypeOfRow(f)});
    return InPositionOrder(std::move(read));
}

std::map<std::string, std::vector<TCatalogueReads::TViewColumn>> TCatalogueReads::ViewColumnTypes(
    const std::vector<std::string>& views)
{
    std::map<std::string, std::vector<std::pair<int, TViewColumn>>> read;
    // The columns' rows as ColumnsOf reads them: what one of the two read, the
    // other has without the server until something changes.
    for (const auto& f : ColumnRows(reader_, views)) {
        if (f[2].empty())
            continue;  // a field whose domain has no row
        TViewColumn column;
        column.name = TrimRight(f[1]);
        column.type = TypeOfRow(f);
        column.baseField = TrimRight(f[10]);
        if (!column.baseField.empty())
            column.baseRelation = TrimRight(f[11]);
        read[TrimRight(f[0])].emplace_back(Number(f[9]), std::move(column));
    }
    return InPositionOrder(std::move(read));
}

std::vector<TCatalogueReads::TComputedRead> TCatalogueReads::ComputedFieldsReading(
    const std::vector<std::string>& relations, const std::set<std::string>& viewDomains)
{
    std::vector<TComputedRead> reads;
    if (relations.empty())
        return reads;
    // The computed fields' domains that depend on the relations, then what each
    // of those reads, both by name.
    std::set<std::string> domains;
    for (const auto& row : reader_.ReadEach(DependentsSQL, Distinct(relations)))
        if (const std::string domain = TrimRight(row[1]);
            Number(row[2]) == Code(TObjectType::ComputedField) && !viewDomains.count(domain))
            domains.insert(domain);
    const std::set<std::string> wanted(relations.begin(), relations.end());
    std::set<std::vector<std::string>> seen;
    for (const auto& row : reader_.ReadEach("select rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, rf.RDB$FIELD_SOURCE, "
                                            "d.RDB$DEPENDED_ON_NAME, d.RDB$FIELD_NAME from RDB$DEPENDENCIES d "
                                            "left join RDB$RELATION_FIELDS rf on rf.RDB$FIELD_SOURCE = d.RDB$DEPENDENT_NAME "
                                            "left join RDB$RELATIONS r on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME "
                                            "where d.RDB$DEPENDENT_NAME = :NAME and d.RDB$DEPENDENT_TYPE = 3 "
                                            "and r.RDB$VIEW_BLR is null and r.RDB$RELATION_NAME is not null",
                                            {domains.begin(), domains.end()})) {
        std::vector<std::string> read;
        for (const auto& value : row)
            read.push_back(TrimRight(value));
        if (wanted.count(read[3]) && seen.insert(read).second)
            reads.push_back({read[0], read[1], read[2], read[3], read[4]});
    }
    return reads;
}

std::vector<TCatalogueReads::TTypedParameter> TCatalogueReads::ParametersTypedBy(
    const std::vector<std::string>& relations)
{
    std::vector<TTypedParameter> parameters;
    if (relations.empty())
        return parameters;
    const std::set<std::string> wanted(relations.begin(), relations.end());
    // By each relation's name, through the index both tables have on the column a
    // parameter is typed by (relation, field): what the server reads follows the
    // relations asked about, not the number of routines.
    for (const auto& row : reader_.ReadEach(
             "select 5, RDB$PACKAGE_NAME, RDB$PROCEDURE_NAME, RDB$PARAMETER_NAME, RDB$RELATION_NAME, RDB$FIELD_NAME, "
             "RDB$FIELD_SOURCE from RDB$PROCEDURE_PARAMETERS where RDB$RELATION_NAME = :NAME "
             "union all select 15, RDB$PACKAGE_NAME, RDB$FUNCTION_NAME, RDB$ARGUMENT_NAME, RDB$RELATION_NAME, "
             "RDB$FIELD_NAME, RDB$FIELD_SOURCE from RDB$FUNCTION_ARGUMENTS where RDB$RELATION_NAME = :NAME",
             std::vector<std::string>(wanted.begin(), wanted.end())))
        parameters.push_back({Number(row[0]), TrimRight(row[1]), TrimRight(row[2]), TrimRight(row[3]),
                              TrimRight(row[4]), TrimRight(row[5]), TrimRight(row[6])});
    return parameters;
}

std::set<std::string> TCatalogueReads::DomainsInUse(const std::set<std::string>& domains)
{
    std::set<std::string> used;
    if (domains.empty())
        return used;
    for (const auto& row : reader_.ReadEach("select first 1 RDB$FIELD_SOURCE from RDB$RELATION_FIELDS "
                                            "where RDB$FIELD_SOURCE = :NAME",
                                            {domains.begin(), domains.end()}))
        used.insert(TrimRight(row[0]));
    return used;
}

std::string TCatalogueReads::ComputedFieldStatement(const std::string& table, const std::string& field,
                                                    const std::string& domain)
{
    std::string source = Trim(ComputedSource(domain, "Computed field " + table + "." + field));
    if (source.empty() || source.front() != '(')
        source = "(" + source + ")";
    return "ALTER TABLE " + catalogue_.FormatName(table) + " ALTER " + catalogue_.FormatName(field) + " COMPUTED BY " +
           source;
}

std::vector<TCatalogueReads::TSharedColumn> TCatalogueReads::SharedExpressionColumns(const std::string& view)
{
    std::vector<TSharedColumn> shared;
    // Asked at every redefined view's turn: prepared once a session.
    for (const auto& row : reader_.ReadEach("select rf.RDB$FIELD_NAME, rf.RDB$FIELD_SOURCE from RDB$RELATION_FIELDS rf "
                                            "where rf.RDB$RELATION_NAME = :NAME and rf.RDB$BASE_FIELD is null and "
                                            "exists (select 1 from RDB$RELATION_FIELDS o where o.RDB$FIELD_SOURCE = "
                                            "rf.RDB$FIELD_SOURCE and o.RDB$RELATION_NAME <> rf.RDB$RELATION_NAME)",
                                            {view}))
        shared.push_back({TrimRight(row[0]), TrimRight(row[1])});
    return shared;
}

std::vector<std::string> TCatalogueReads::ViewsSharing(const std::string& domain, const std::string& view)
{
    std::vector<std::string> views;
    for (const auto& row : reader_.Read("select distinct rf.RDB$RELATION_NAME from RDB$RELATION_FIELDS rf join "
                                        "RDB$RELATIONS r on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME where "
                                        "rf.RDB$FIELD_SOURCE = " + Literal(domain) +
                                        " and rf.RDB$RELATION_NAME <> " + Literal(view) +
                                        " and r.RDB$VIEW_BLR is not null"))
        views.push_back(TrimRight(row[0]));
    return views;
}

// ---- what depends on a view -----------------------------------------------------

std::vector<TCatalogueReads::TUsedField> TCatalogueReads::UsedFields(const std::string& view)
{
    const std::string name = Literal(view);
    std::vector<TUsedField> rows;
    for (const auto& row : reader_.Read(ReplaceStr(ReplaceStr(UsedFieldsSQL, ":VIEW_NAME", name), ":CH_VIEW", name)))
        rows.push_back({TrimRight(row[0]), TrimRight(row[1])});
    // Routines typed by a column of the view (TYPE OF COLUMN): a package's by its package.
    for (const auto& row : reader_.Read(
             "select coalesce(RDB$PACKAGE_NAME, RDB$PROCEDURE_NAME), RDB$FIELD_NAME from RDB$PROCEDURE_PARAMETERS "
             "where RDB$RELATION_NAME = " + name +
             " union select coalesce(RDB$PACKAGE_NAME, RDB$FUNCTION_NAME), RDB$FIELD_NAME from RDB$FUNCTION_ARGUMENTS "
             "where RDB$RELATION_NAME = " + name))
        rows.push_back({TrimRight(row[0]), TrimRight(row[1])});
    // A CHECK constraint is recorded under the triggers the server made for it: it is named by itself.
    std::vector<std::string> dependants;
    for (const auto& row : rows)
        if (std::find(dependants.begin(), dependants.end(), row.dependant) == dependants.end())
            dependants.push_back(row.dependant);
    std::map<std::string, std::string> constraints;
    if (!dependants.empty())
        for (const auto& row : reader_.Read("select RDB$TRIGGER_NAME, RDB$CONSTRAINT_NAME from RDB$CHECK_CONSTRAINTS "
                                            "where RDB$TRIGGER_NAME in (" + LiteralList(dependants) + ")"))
            constraints[TrimRight(row[0])] = TrimRight(row[1]);
    // Each field of each dependant once, however many rows name it.
    std::vector<TUsedField> used;
    for (auto& row : rows) {
        if (const auto constraint = constraints.find(row.dependant); constraint != constraints.end())
            row.dependant = constraint->second;
        if (std::none_of(used.begin(), used.end(), [&](const TUsedField& u) {
                return u.dependant == row.dependant && u.field == row.field;
            }))
            used.push_back(std::move(row));
    }
    return used;
}

std::optional<TCatalogueReads::TFieldOwner> TCatalogueReads::FieldOwner(const std::string& domain)
{
    const auto rows = reader_.Read("select rf.RDB$RELATION_NAME, rf.RDB$FIELD_NAME, iif(r.RDB$VIEW_BLR is null, 1, 0) "
                                   "from RDB$RELATION_FIELDS rf join RDB$RELATIONS r "
                                   "on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME where rf.RDB$FIELD_SOURCE = " +
                                   Literal(domain));
    if (rows.empty())
        return std::nullopt;
    return TFieldOwner{TrimRight(rows[0][0]), TrimRight(rows[0][1]), rows[0][2] == "1"};
}

std::vector<TCatalogueReads::TDependantRow> TCatalogueReads::DependantsOf(const std::string& view)
{
    std::vector<TDependantRow> dependants;
    for (const auto& row : reader_.Read("select distinct d.RDB$DEPENDENT_NAME, d.RDB$DEPENDENT_TYPE, t.RDB$RELATION_NAME, "
                                        "rf.RDB$RELATION_NAME from RDB$DEPENDENCIES d "
                                        "left join RDB$TRIGGERS t on t.RDB$TRIGGER_NAME = d.RDB$DEPENDENT_NAME "
                                        "left join RDB$RELATION_FIELDS rf on rf.RDB$FIELD_SOURCE = d.RDB$DEPENDENT_NAME "
                                        "where d.RDB$DEPENDED_ON_NAME = " + Literal(view)))
        dependants.push_back({TrimRight(row[0]), Number(row[1]), TrimRight(row[2]), TrimRight(row[3])});
    return dependants;
}

std::vector<TReadEdge> TCatalogueReads::ViewEdgesOn(const std::vector<std::string>& read)
{
    // Two columns a row, each pair once: the order needs no more.
    std::vector<TReadEdge> edges;
    std::set<std::pair<std::string, std::string>> pairs;
    for (const auto& row : reader_.ReadEach("select RDB$VIEW_NAME, RDB$RELATION_NAME from RDB$VIEW_RELATIONS "
                                            "where RDB$RELATION_NAME = :NAME",
                                            read))
        pairs.emplace(TrimRight(row[0]), TrimRight(row[1]));
    for (const auto& row : reader_.ReadEach(DependentsSQL, read))
        if (Number(row[2]) == Code(TObjectType::View))
            pairs.emplace(TrimRight(row[1]), TrimRight(row[0]));
    for (const auto& [reader, relation] : pairs)
        edges.push_back({reader, relation, TReadEdge::TKind::Dependency, Code(TObjectType::View), 0, {}, {}});
    return edges;
}

std::vector<TReadEdge> TCatalogueReads::ReadEdgesOf(const std::vector<std::string>& readers)
{
    return Edges(reader_.ReadEach(EdgesSQL, readers));
}

// ---- what goes with a view ------------------------------------------------------

std::vector<TGrant> TCatalogueReads::Grants(const std::string& view)
{
    std::vector<TPrivilegeRow> rows;
    std::string currentUser;
    for (const auto& r : reader_.ReadEach(GrantRowsSQL, {view})) {
        TPrivilegeRow row;
        row.privilege = TrimRight(r[0]);
        row.object = TrimRight(r[1]);
        row.grantee = TrimRight(r[2]);
        row.granteeType = Number(r[3]);
        row.field = TrimRight(r[4]);
        row.objectType = Number(r[5]);
        row.grantOption = Number(r[6]) == 1;
        row.grantor = TrimRight(r[7]);
        currentUser = TrimRight(r[8]);
        rows.push_back(std::move(row));
    }
    return GrantTexts(catalogue_.pKDXDatabase1->Names(), rows, currentUser);
}

std::vector<TCatalogueReads::TTriggerRow> TCatalogueReads::TriggersOn(const std::string& relation)
{
    std::vector<TTriggerRow> triggers;
    for (const auto& row : reader_.Read("select RDB$TRIGGER_NAME, RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
                                        "coalesce(RDB$TRIGGER_INACTIVE, 0) from RDB$TRIGGERS where "
                                        "RDB$RELATION_NAME = " + Literal(relation) +
                                        " and coalesce(RDB$SYSTEM_FLAG, 0) = 0"))
        triggers.push_back({TrimRight(row[0]), Number(row[1]), Number(row[2]), row[3] == "1"});
    return triggers;
}

std::vector<std::pair<std::string, std::string>> TCatalogueReads::Descriptions(const std::vector<std::string>& views)
{
    std::vector<std::pair<std::string, std::string>> descriptions;
    if (views.empty())
        return descriptions;
    for (const auto& row : reader_.Read("select RDB$RELATION_NAME, RDB$DESCRIPTION from RDB$RELATIONS "
                                        "where RDB$DESCRIPTION is not null and RDB$RELATION_NAME in (" +
                                        LiteralList(views) + ")"))
        descriptions.emplace_back(TrimRight(row[0]), row[1]);
    return descriptions;
}

std::vector<std::pair<std::string, std::string>> TCatalogueReads::ColumnDescriptions(const std::string& relation)
{
    std::vector<std::pair<std::string, std::string>> descriptions;
    for (const auto& row : reader_.Read("select RDB$FIELD_NAME, RDB$DESCRIPTION from RDB$RELATION_FIELDS "
                                        "where RDB$DESCRIPTION is not null and RDB$RELATION_NAME = " +
                                        Literal(relation) + " order by RDB$FIELD_POSITION"))
        descriptions.emplace_back(TrimRight(row[0]), row[1]);
    return descriptions;
}

// ---- texts ------------------------------------------------------------------------

std::string TCatalogueReads::TriggerSource(const std::string& trigger)
{
    return StoredText("RDB$TRIGGER_SOURCE", "RDB$TRIGGERS where RDB$TRIGGER_NAME = " + Literal(trigger),
                      "Trigger " + trigger);
}

std::string TCatalogueReads::ComputedSource(const std::string& domain, const std::string& object)
{
    return StoredText("RDB$COMPUTED_SOURCE", "RDB$FIELDS where RDB$FIELD_NAME = " + Literal(domain), object);
}

std::string TCatalogueReads::StoredText(const std::string& column, const std::string& from, const std::string& object)
{
    // As bytes (UTF-8, as the server stores metadata text), so that a character
    // the connection's set cannot carry is named here rather than failing in the
    // server; a text longer than a string can hold comes as the server hands it out.
    try {
        const auto rows = reader_.Read("select cast(" + column + " as varchar(32765) character set OCTETS) from " + from);
        return rows.empty() ? std::string() : ConnectionText(rows[0][0], object);
    } catch (const EKDXInterBaseError& e) {
        if (!IsTruncation(e))
            throw;
        const auto rows = reader_.Read("select " + column + " from " + from);
        return rows.empty() ? std::string() : rows[0][0];
    }
}

std::string TCatalogueReads::ConnectionText(const std::string& utf8, const std::string& object)
{
    // Sources are stored as UTF-8 and read as bytes, so that a character the
    // connection's set cannot carry is named here instead of failing in the server.
    const std::string charset = catalogue_.ConnectionCharSet();
    // ASCII is the same in every set the conversion knows: most sources need no work.
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii || charset == "NONE" || charset == "OCTETS" || charset == "UTF8" || charset == "UNICODE_FSS" ||
        !IsKnownCharset(charset))
        return utf8;
    std::string out;
    QString unfit;
    if (ToConnectionTextChecked(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), charset, out,
                                &unfit))
        return out;
    const auto database = reader_.Read("select RDB$CHARACTER_SET_NAME from RDB$DATABASE");
    const std::string own = database.empty() ? std::string() : TrimRight(database[0][0]);
    const auto code = unfit.toUcs4();
    throw EDatabaseError(TViewCatalogue::UnfitCharacterText(object, code.isEmpty() ? 0 : code.front(), charset,
                                                            own.empty() ? "NONE" : own));
}

// ---- the session and the database ---------------------------------------------------

std::string TCatalogueReads::CurrentUser()
{
    const auto rows = reader_.Read("select CURRENT_USER from RDB$DATABASE");
    return rows.empty() ? std::string() : TrimRight(rows[0][0]);
}

std::string TCatalogueReads::OwnerOf(const std::string& relation)
{
    const auto rows = reader_.Read("select RDB$OWNER_NAME from RDB$RELATIONS where RDB$RELATION_NAME = " +
                                   Literal(relation));
    return rows.empty() ? std::string() : TrimRight(rows[0][0]);
}

std::string TCatalogueReads::ConnectionNumber()
{
    const auto rows = reader_.Read("select CURRENT_CONNECTION from RDB$DATABASE");
    return rows.empty() ? std::string() : TrimRight(rows[0][0]);
}

TCatalogueReads::TAttachment TCatalogueReads::Attachment()
{
    const auto rows = reader_.Read("select CURRENT_USER, CURRENT_CONNECTION from RDB$DATABASE");
    if (rows.empty() || rows[0].size() < 2)
        return {};
    return {TrimRight(rows[0][0]), TrimRight(rows[0][1])};
}

std::vector<std::string> TCatalogueReads::LeftoverTemporaryViews()
{
    std::vector<std::string> views;
    for (const auto& row :
         reader_.Read("select RDB$RELATION_NAME from RDB$RELATIONS where RDB$RELATION_NAME starting with 'ALT$VIEW_'"))
        views.push_back(TrimRight(row[0]));
    return views;
}

std::string TCatalogueReads::TemporaryName(const std::string& base)
{
    std::string name = base;
    for (const char* probe : {"SELECT Count(*) From RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME=",
                              "SELECT Count(*) From RDB$RELATIONS WHERE RDB$RELATION_NAME=",
                              "SELECT Count(*) From RDB$TRIGGERS WHERE RDB$RELATION_NAME="})
        while (reader_.Probe(probe + Literal(name)))
            name += "A";
    return name;
}

} // namespace qv
