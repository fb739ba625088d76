/*
 * Turns what a database's objects return into lines of text and compares two such readings.
 * TakeResults lists the relations, procedures and functions from the system tables and passes a
 * select for each to ReadObject, which gives back a header line and the rows, or one error line.
 * ResultsDifference and Volatile work on finished maps alone, without a connection. They rely on
 * the header being the first line of an entry and on a key being a kind, a space and a name.
 */
#include "tests/hostile/ResultSnapshot.h"

#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "sql/ServerNames.h"
#include "tests/support/LayerTestSupport.h"

#include <algorithm>
#include <set>

namespace qv::test {

namespace {

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The described columns, then the rows (sorted), or the count beyond the limit.
std::vector<std::string> ReadObject(TKDXDatabase& db, TKDXTransaction& tr, const std::string& sql,
                                    std::size_t rowLimit)
{
    // A failing object becomes a result of its own, so the loops in TakeResults go on and a new or
    // changed error shows up as a difference.
    try {
        TKDXQuery q;
        q.ParamCheck = false;
        q.GoToFirstRecordOnExecute = false;
        q.SetDatabase(&db);
        q.SetTransaction(&tr);
        q.SetSQLText(sql);
        q.ExecQuery();
        std::string columns = "columns:";
        for (int i = 0; i < q.Current().Count(); ++i) {
            const XSQLVAR* v = q.Current().Vars(i).Data();
            // The alias is copied by its length, as XSQLVAR doesn't promise a terminating zero.
            // The lowest bit of sqltype only says that nulls are allowed and is masked out: a
            // nullable INTEGER named ID has 497 and reads "ID 496/0/0/4".
            columns += " " + std::string(v->aliasname, static_cast<std::size_t>(std::min<short>(v->aliasname_length, 31))) +
                       " " + std::to_string(v->sqltype & ~1) + "/" + std::to_string(v->sqlsubtype) + "/" +
                       std::to_string(v->sqlscale) + "/" + std::to_string(v->sqllen);
        }
        std::vector<std::string> rows;
        std::size_t count = 0;
        while (TKDXXSQLDA* row = q.Next()) {
            // Past the limit the rows are dropped but still counted: with a limit of 2, five rows
            // end as "rows: 5", while exactly two are kept in full.
            if (++count > rowLimit) {
                rows.clear();
                continue;
            }
            std::string line;
            for (int i = 0; i < row->Count(); ++i)
                line += (i ? "|" : "") + (row->Vars(i).IsNull() ? std::string("<null>") : row->Vars(i).AsString());
            rows.push_back(line);
        }
        q.Close();
        // The selects have no order by, so the server may return rows in any order. Sorting comes
        // before the header is inserted, which keeps the header in front.
        std::sort(rows.begin(), rows.end());
        if (count > rowLimit)
            rows = {"rows: " + std::to_string(count)};
        rows.insert(rows.begin(), columns);
        return rows;
    } catch (const std::exception& e) {
        return {"error: " + FirstLine(e.what())};
    }
}

} // namespace

Results TakeResults(const std::string& database, const std::string& password, std::size_t rowLimit)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    db.SetDBName(database);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=UTF8"});
    if (!password.empty())
        db.DBParams().Assign({"user_name=SYSDBA", "password=" + password, "lc_ctype=UTF8"});
    db.SynchronizeTime = false;
    db.SetSQLDialect(3);
    db.Open();
    // The database's own dialect is known only once connected. A dialect 1 database is therefore
    // opened with 3, closed and opened again with 1, before names takes its dialect from the
    // connection.
    if (const int dialect = db.DatabaseSQLDialect(); dialect != 3) {
        db.Close();
        db.SetSQLDialect(dialect);
        db.Open();
    }
    tr.SetDefaultDatabase(&db);
    // "concurrency" gives one snapshot, so the object lists and the selects see the same committed
    // state.
    tr.TRParams().Assign({"read", "nowait", "concurrency"});
    tr.StartTransaction();
    const TServerNames names(TServerNames::TKeywords::Firebird5, db.SQLDialect(), Codepage::Ascii);
    // Gives the SQL text and the map key. "P1|PKG" becomes the key "PKG.P1"; in the SQL each part
    // is formatted separately, so the dot stays outside any quotes.
    auto qualified = [&](const std::string& row) {
        // "NAME|PACKAGE" or "NAME|<null>"
        const std::string name = row.substr(0, row.find('|'));
        const std::string package = row.substr(row.find('|') + 1);
        return std::make_pair(package == "<null>" ? names.Format(name) : names.Format(package) + "." + names.Format(name),
                              package == "<null>" ? name : package + "." + name);
    };
    Results results;
    for (const auto& relation :
         QueryRows(db, tr, "select trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                           "and coalesce(RDB$RELATION_TYPE, 0) <> 3 order by 1"))
        results["relation " + relation] = ReadObject(db, tr, "select * from " + names.Format(relation), rowLimit);
    // Selectable procedures that take nothing.
    for (const auto& row : QueryRows(
             db, tr,
             "select trim(p.RDB$PROCEDURE_NAME), trim(p.RDB$PACKAGE_NAME) from RDB$PROCEDURES p "
             "where coalesce(p.RDB$SYSTEM_FLAG, 0) = 0 and p.RDB$PROCEDURE_TYPE = 1 and p.RDB$ENGINE_NAME is null "
             "and coalesce(p.RDB$PRIVATE_FLAG, 0) = 0 and not exists (select 1 from RDB$PROCEDURE_PARAMETERS a "
             "where a.RDB$PROCEDURE_NAME = p.RDB$PROCEDURE_NAME and a.RDB$PACKAGE_NAME is not distinct from "
             "p.RDB$PACKAGE_NAME and a.RDB$PARAMETER_TYPE = 0) order by 2, 1")) {
        // The query compares packages with "is not distinct from" because standalone procedures
        // have a null package; with "=" their inputs would never match and they would be listed as
        // taking nothing.
        const auto [sql, key] = qualified(row);
        results["procedure " + key] = ReadObject(db, tr, "select * from " + sql, rowLimit);
    }
    // Functions that take nothing (not the legacy external ones).
    for (const auto& row : QueryRows(
             db, tr,
             "select trim(f.RDB$FUNCTION_NAME), trim(f.RDB$PACKAGE_NAME) from RDB$FUNCTIONS f "
             "where coalesce(f.RDB$SYSTEM_FLAG, 0) = 0 and coalesce(f.RDB$LEGACY_FLAG, 0) = 0 "
             "and f.RDB$ENGINE_NAME is null and coalesce(f.RDB$PRIVATE_FLAG, 0) = 0 "
             "and not exists (select 1 from RDB$FUNCTION_ARGUMENTS a where a.RDB$FUNCTION_NAME = f.RDB$FUNCTION_NAME "
             "and a.RDB$PACKAGE_NAME is not distinct from f.RDB$PACKAGE_NAME "
             "and a.RDB$ARGUMENT_POSITION <> f.RDB$RETURN_ARGUMENT) order by 2, 1")) {
        // The return value has a row in RDB$FUNCTION_ARGUMENTS too, so the query ignores that
        // position. RDB$DATABASE holds one row, hence one call.
        const auto [sql, key] = qualified(row);
        results["function " + key] = ReadObject(db, tr, "select " + sql + "() from RDB$DATABASE", rowLimit);
    }
    tr.Commit();
    db.Close();
    return results;
}

std::vector<std::string> Volatile(const Results& first, const Results& second)
{
    // An object missing from the second read is not listed. Names lose their kind, so they fit the
    // lists ResultsDifference takes.
    std::vector<std::string> names;
    for (const auto& [key, rows] : first)
        if (const auto other = second.find(key); other != second.end() && other->second != rows)
            names.push_back(key.substr(key.find(' ') + 1));
    return names;
}

std::string ResultsDifference(const Results& before, const Results& after, const std::vector<std::string>& skip,
                              const std::vector<std::string>& columnsOnly)
{
    std::set<std::string> keys;
    for (const auto& [key, rows] : before)
        keys.insert(key);
    for (const auto& [key, rows] : after)
        keys.insert(key);
    std::string text;
    for (const auto& key : keys) {
        const std::string name = key.substr(key.find(' ') + 1);
        if (std::find(skip.begin(), skip.end(), name) != skip.end())
            continue;
        const auto b = before.find(key);
        const auto a = after.find(key);
        // Tested before columnsOnly, so an object on that list is still reported when it appears
        // or vanishes.
        if (b == before.end() || a == after.end()) {
            text += key + (b == before.end() ? ": appeared\n" : ": vanished\n");
            continue;
        }
        if (b->second == a->second)
            continue;
        // An object that starts to fail is reported even here, since its error line then stands
        // where the header was.
        if (std::find(columnsOnly.begin(), columnsOnly.end(), name) != columnsOnly.end() &&
            b->second.front() == a->second.front())
            continue;
        const auto& x = b->second;
        const auto& y = a->second;
        // The header is taken off the counts. Objects over the row limit hold one count line, so
        // 6000 rows growing to 6001 read "1 rows became 1 (first rows: 6000 became rows: 6001)".
        if (x.front() != y.front())
            text += key + ": " + x.front() + " became " + y.front() + "\n";
        else
            text += key + ": " + std::to_string(x.size() - 1) + " rows became " + std::to_string(y.size() - 1) +
                    (y.size() > 1 && x.size() > 1 && x[1] != y[1] ? " (first " + x[1] + " became " + y[1] + ")" : "") +
                    "\n";
    }
    return text;
}

} // namespace qv::test
