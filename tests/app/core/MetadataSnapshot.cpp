/*
 * Reads the system tables of a Firebird database into lists of text rows, filed under section
 * names, and tells two such readings apart. Every read goes through ReadCommitted, which makes its
 * own connection and transaction, so the caller's uncommitted work does not show. TakeSnapshot
 * runs one query per section, and SnapshotRows runs a single query of the caller's.
 * SnapshotDifference turns two snapshots into lines of lost and gained rows, while
 * WithoutDomainUsage and Kept first cut a snapshot down to what a comparison should look at. The
 * section names are the link between them: the queries, the filters and the report all use the
 * same strings.
 */
#include "tests/app/core/MetadataSnapshot.h"

#include "client/ParamBlock.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/support/TestServer.h"

#include <algorithm>
#include <iterator>

namespace qv::test {

// Runs the callback inside one read-only transaction on a connection that exists just for this
// call. The database and transaction handed to it end with the call, so results must be copied out
// through captures. Whatever is to be seen has to be committed before the call.
void ReadCommitted(const std::string& database, const std::string& password, const std::string& charset,
                   const std::function<void(TKDXDatabase&, TKDXTransaction&)>& read)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    db.SetDBName(database);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=" + charset});
    // The password item is added only when there is one; with an empty password the parameters
    // hold just the user and the character set.
    if (!password.empty())
        db.DBParams().SetValue(dpbPassword, password);
    db.SetSQLDialect(3);
    db.SynchronizeTime = false;
    tr.SetDefaultDatabase(&db);
    // Despite the function's name the isolation is concurrency, a stable view taken at the start
    // of the transaction. All the queries of one snapshot therefore describe the same moment, even
    // if another connection commits between two of them.
    tr.TRParams().Assign({"read", "nowait", "concurrency"});
    db.Open();
    tr.StartTransaction();
    read(db, tr);
    tr.Commit();
    db.Close();
}

std::vector<std::string> SnapshotRows(const std::string& database, const std::string& sql,
                                      const std::string& password)
{
    // The callback returns nothing, so the rows are carried out through this captured variable,
    // filled before the connection closes.
    std::vector<std::string> rows;
    ReadCommitted(database, password, "WIN1251",
                  [&](TKDXDatabase& db, TKDXTransaction& tr) { rows = QueryRows(db, tr, sql); });
    return rows;
}

std::vector<std::string> SnapshotRows(const TestDatabase& database, const std::string& sql)
{
    return SnapshotRows(database.Name(), sql, database.Password());
}

Snapshot TakeSnapshot(const TestDatabase& database, const std::string& charset)
{
    return TakeSnapshot(database.Name(), database.Password(), charset);
}

namespace {

// A blob column as stored (UTF-8 bytes), so that any character set's text
// compares. On a UTF8 connection the text itself is that; there a cast of it
// reads as "(Blob)" (its length overstates what the server delivers), which
// would make every text compare equal.
std::string TextOn(const std::string& charset, const std::string& column)
{
    if (charset == "UTF8")
        return column;
    // The cast to OCTETS keeps the server from converting the text to the connection's character
    // set, where a character WIN1251 lacks would make the read fail. RDB$DESCRIPTION becomes
    // "cast(RDB$DESCRIPTION as blob sub_type text character set OCTETS)".
    return "cast(" + column + " as blob sub_type text character set OCTETS)";
}

// The type of the domain `source` names (alias f), NULL when it is gone.
const char* const TypeOf = "f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_LENGTH, f.RDB$FIELD_SCALE, "
                           "f.RDB$FIELD_PRECISION, f.RDB$CHARACTER_LENGTH, f.RDB$CHARACTER_SET_ID";

} // namespace

Snapshot TakeSnapshot(const std::string& database, const std::string& password, const std::string& charset)
{
    Snapshot snapshot;
    // Binds the connection's character set, so that each query below wraps its blob columns the
    // same way.
    const auto Text = [&](const std::string& column) { return TextOn(charset, column); };
    ReadCommitted(database, password, charset, [&](TKDXDatabase& db, TKDXTransaction& tr) {
        // Firebird 4 and later keep each routine's and table's SQL SECURITY.
        const bool security =
            QueryRows(db, tr, "select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'RDB$PROCEDURES' "
                              "and RDB$FIELD_NAME = 'RDB$SQL_SECURITY'") == std::vector<std::string>{"1"};
        // Starts with its own comma, so it can be appended right after the last column of a select
        // list. On a server without the column it is empty and the query stays valid; naming a
        // column that does not exist would fail the whole snapshot.
        const std::string sqlSecurity = security ? ", RDB$SQL_SECURITY" : "";
        // Pairs of section name and query. The system flag is compared through coalesce because it
        // may be NULL, and a plain "= 0" would drop those rows. Check constraint triggers carry a
        // nonzero flag, hence the extra test on CHECK_ in "triggers". In "dependencies" an
        // implicit domain reads like "RDB$12 = V.B", and a dependent that is no column's domain
        // keeps its bare name, since the NULL from the subquery becomes an empty string.
        // "temporary" lists relations starting ALT$VIEW_ and has no rows when there are none.
        const std::pair<std::string, std::string> sections[] = {
            {"relations", "select trim(RDB$RELATION_NAME), RDB$RELATION_TYPE, RDB$FLAGS, trim(RDB$OWNER_NAME)" +
                              sqlSecurity +
                              " from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"},
            {"sources", "select trim(RDB$RELATION_NAME), " + Text("RDB$VIEW_SOURCE") +
                            " from RDB$RELATIONS "
                            "where RDB$VIEW_BLR is not null and coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"},
            {"descriptions", "select trim(RDB$RELATION_NAME), " + Text("RDB$DESCRIPTION") +
                                 " from RDB$RELATIONS where RDB$DESCRIPTION is not null order by 1"},
            // Columns with their types, positions, nullability, defaults and descriptions.
            {"fields", std::string("select trim(rf.RDB$RELATION_NAME), trim(rf.RDB$FIELD_NAME), rf.RDB$FIELD_POSITION, "
                                   "trim(rf.RDB$FIELD_SOURCE), trim(rf.RDB$BASE_FIELD), rf.RDB$VIEW_CONTEXT, ") +
                           TypeOf + ", rf.RDB$NULL_FLAG, f.RDB$NULL_FLAG, rf.RDB$COLLATION_ID, " +
                           Text("f.RDB$COMPUTED_SOURCE") + ", " + Text("rf.RDB$DEFAULT_SOURCE") + ", " +
                           Text("rf.RDB$DESCRIPTION") +
                           " from RDB$RELATION_FIELDS rf left join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                           "where coalesce(rf.RDB$SYSTEM_FLAG, 0) = 0 order by 1, 2"},
            // The user's own domains (implicit ones are read with their columns).
            {"domains", "select trim(f.RDB$FIELD_NAME), " + std::string(TypeOf) +
                            ", f.RDB$NULL_FLAG, f.RDB$COLLATION_ID, " + Text("f.RDB$DEFAULT_SOURCE") + ", " +
                            Text("f.RDB$VALIDATION_SOURCE") + ", " + Text("f.RDB$COMPUTED_SOURCE") + ", " +
                            Text("f.RDB$DESCRIPTION") +
                            " from RDB$FIELDS f where coalesce(f.RDB$SYSTEM_FLAG, 0) = 0 "
                            "and f.RDB$FIELD_NAME not starting 'RDB$' order by 1"},
            // Every row; an implicit domain also by the field it stands for.
            {"dependencies", "select trim(d.RDB$DEPENDENT_NAME) || coalesce(' = ' || (select first 1 "
                             "trim(rf.RDB$RELATION_NAME) || '.' || trim(rf.RDB$FIELD_NAME) from RDB$RELATION_FIELDS rf "
                             "where rf.RDB$FIELD_SOURCE = d.RDB$DEPENDENT_NAME order by rf.RDB$RELATION_NAME), ''), "
                             "d.RDB$DEPENDENT_TYPE, trim(d.RDB$DEPENDED_ON_NAME), d.RDB$DEPENDED_ON_TYPE, "
                             "trim(d.RDB$FIELD_NAME), trim(d.RDB$PACKAGE_NAME) from RDB$DEPENDENCIES d "
                             "order by 1, 2, 3, 4, 5, 6"},
            {"view relations", "select trim(RDB$VIEW_NAME), trim(RDB$RELATION_NAME), RDB$VIEW_CONTEXT, "
                               "trim(RDB$CONTEXT_NAME), trim(RDB$PACKAGE_NAME) from RDB$VIEW_RELATIONS order by 1, 3"},
            {"triggers", "select trim(RDB$TRIGGER_NAME), trim(RDB$RELATION_NAME), RDB$TRIGGER_TYPE, "
                         "RDB$TRIGGER_SEQUENCE, RDB$TRIGGER_INACTIVE, RDB$SYSTEM_FLAG, RDB$FLAGS, RDB$VALID_BLR, " +
                             Text("RDB$TRIGGER_SOURCE") + ", " + Text("RDB$DESCRIPTION") + sqlSecurity +
                             " from RDB$TRIGGERS "
                             "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 or RDB$TRIGGER_NAME starting 'CHECK_' order by 1"},
            {"privileges", "select trim(RDB$USER), trim(RDB$GRANTOR), RDB$PRIVILEGE, RDB$GRANT_OPTION, "
                           "trim(RDB$RELATION_NAME), trim(RDB$FIELD_NAME), RDB$USER_TYPE, RDB$OBJECT_TYPE "
                           "from RDB$USER_PRIVILEGES order by 1, 2, 3, 4, 5, 6, 7, 8"},
            {"procedures", "select trim(RDB$PROCEDURE_NAME), trim(RDB$PACKAGE_NAME), RDB$PROCEDURE_TYPE, "
                           "RDB$VALID_BLR, " +
                               Text("RDB$PROCEDURE_SOURCE") + ", " + Text("RDB$DESCRIPTION") + sqlSecurity +
                               " from RDB$PROCEDURES where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1, 2"},
            // Parameters with the domain each is typed by (NULL when it is gone),
            // and the column a TYPE OF COLUMN names.
            {"procedure parameters",
             "select trim(p.RDB$PROCEDURE_NAME) || '.' || trim(p.RDB$PARAMETER_NAME), trim(p.RDB$PACKAGE_NAME), "
             "p.RDB$PARAMETER_TYPE, p.RDB$PARAMETER_NUMBER, trim(p.RDB$FIELD_SOURCE), " +
                 std::string(TypeOf) +
                 ", p.RDB$PARAMETER_MECHANISM, trim(p.RDB$RELATION_NAME), trim(p.RDB$FIELD_NAME), p.RDB$NULL_FLAG, "
                 "p.RDB$COLLATION_ID, " +
                 Text("p.RDB$DEFAULT_SOURCE") + ", " + Text("p.RDB$DESCRIPTION") +
                 " from RDB$PROCEDURE_PARAMETERS p left join RDB$FIELDS f on f.RDB$FIELD_NAME = p.RDB$FIELD_SOURCE "
                 "where coalesce(p.RDB$SYSTEM_FLAG, 0) = 0 order by 1, 2"},
            {"functions", "select trim(RDB$FUNCTION_NAME), trim(RDB$PACKAGE_NAME), RDB$LEGACY_FLAG, "
                          "RDB$DETERMINISTIC_FLAG, RDB$RETURN_ARGUMENT, RDB$VALID_BLR, " +
                              Text("RDB$FUNCTION_SOURCE") + ", " + Text("RDB$DESCRIPTION") + sqlSecurity +
                              " from RDB$FUNCTIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1, 2"},
            {"function arguments",
             "select trim(a.RDB$FUNCTION_NAME) || '.' || coalesce(trim(a.RDB$ARGUMENT_NAME), a.RDB$ARGUMENT_POSITION), "
             "trim(a.RDB$PACKAGE_NAME), a.RDB$ARGUMENT_POSITION, a.RDB$MECHANISM, trim(a.RDB$FIELD_SOURCE), " +
                 std::string(TypeOf) +
                 ", a.RDB$ARGUMENT_MECHANISM, trim(a.RDB$RELATION_NAME), trim(a.RDB$FIELD_NAME), a.RDB$NULL_FLAG, "
                 "a.RDB$COLLATION_ID, " +
                 Text("a.RDB$DEFAULT_SOURCE") + ", " + Text("a.RDB$DESCRIPTION") +
                 " from RDB$FUNCTION_ARGUMENTS a left join RDB$FIELDS f on f.RDB$FIELD_NAME = a.RDB$FIELD_SOURCE "
                 "where coalesce(a.RDB$SYSTEM_FLAG, 0) = 0 order by 1, 2"},
            {"packages", "select trim(RDB$PACKAGE_NAME), RDB$VALID_BODY_FLAG, " + Text("RDB$PACKAGE_HEADER_SOURCE") +
                             ", " + Text("RDB$PACKAGE_BODY_SOURCE") + ", " + Text("RDB$DESCRIPTION") + sqlSecurity +
                             " from RDB$PACKAGES where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1"},
            {"temporary", "select trim(RDB$RELATION_NAME) from RDB$RELATIONS "
                          "where RDB$RELATION_NAME starting 'ALT$VIEW_'"},
        };
        // A query without rows still creates its section, as an empty list, so later lookups by
        // name find it.
        for (const auto& [name, sql] : sections)
            snapshot[name] = QueryRows(db, tr, sql);
    });
    return snapshot;
}

// Returns an empty string when nothing differs. The sections compared are those of the first
// snapshot, so cutting that one down also narrows the comparison. With rows a, b before and a, c
// after, section "triggers" gives "triggers: lost b" and "triggers: gained c"; a changed row thus
// shows up as one line of each kind.
std::string SnapshotDifference(const Snapshot& before, const Snapshot& after)
{
    std::string text;
    for (const auto& [section, rows] : before) {
        const auto other = after.find(section);
        // Here now holds the rows from before and then those from after. Both are copies, because
        // the snapshots are const and the rows get sorted.
        std::vector<std::string> now = rows, then;
        // A section the second snapshot lacks leaves this list empty, and all its earlier rows are
        // reported as lost.
        if (other != after.end())
            then = other->second;
        // set_difference needs both ranges sorted by the same operator as its own. The order by of
        // the queries follows the server's collations and column types, which need not agree with
        // comparing the joined rows as strings.
        std::sort(now.begin(), now.end());
        std::sort(then.begin(), then.end());
        std::vector<std::string> lost, gained;
        // Repeated rows are counted, not merged: a row found twice before and once after is lost
        // once.
        std::set_difference(now.begin(), now.end(), then.begin(), then.end(), std::back_inserter(lost));
        std::set_difference(then.begin(), then.end(), now.begin(), now.end(), std::back_inserter(gained));
        for (const auto& row : lost)
            text += section + ": lost " + row + "\n";
        for (const auto& row : gained)
            text += section + ": gained " + row + "\n";
    }
    return text;
}

// Leaves out the usage privileges (G) on objects whose names begin with RDB$, such as implicit
// domains, whose generated names can differ after a view is rebuilt. Usage granted on a domain of
// the user's own, say D_V, stays in.
Snapshot WithoutDomainUsage(const Snapshot& full)
{
    Snapshot snapshot = full;
    // Refers into the copy, so the caller's snapshot is unchanged.
    auto& privileges = snapshot["privileges"];
    privileges.erase(std::remove_if(privileges.begin(), privileges.end(),
                                    [](const std::string& row) {
                                        // Matches the row as text. The privilege column is a
                                        // blank-padded char(6) and the query does not trim it, so
                                        // G comes with five blanks; trimming it there would stop
                                        // this test from matching. Both conditions must hold for a
                                        // row to go.
                                        return row.find("|G     |") != std::string::npos &&
                                               row.find("|RDB$") != std::string::npos;
                                    }),
                     privileges.end());
    return snapshot;
}

// Reduces a snapshot to descriptions, privileges, triggers and temporary relations, so that
// changed columns, sources or dependencies do not count as a difference. It needs a snapshot
// holding these sections, as TakeSnapshot returns: at() throws std::out_of_range for a missing
// one, which also happens if a section is renamed in just one place.
Snapshot Kept(const Snapshot& full)
{
    const Snapshot plain = WithoutDomainUsage(full);
    return {{"descriptions", plain.at("descriptions")},
            {"privileges", plain.at("privileges")},
            {"triggers", plain.at("triggers")},
            {"temporary", plain.at("temporary")}};
}

} // namespace qv::test
