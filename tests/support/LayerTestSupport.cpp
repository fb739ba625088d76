/*
 * Connects the layer's database and transaction objects to test files and runs single statements
 * through them. Both connect functions open the database but leave the transaction unstarted, so a
 * caller starts it before QueryRows(), just as ExecuteElsewhere() does for its own statement.
 */
#include "tests/support/LayerTestSupport.h"

#include "sql/KDXQuery.h"

namespace qv::test {

void ConnectEmbedded(TKDXDatabase& db, TKDXTransaction& tr, const std::string& path, int dialect)
{
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    db.SetSQLDialect(dialect);
    db.SynchronizeTime = false;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    db.Open();
}

void ConnectTo(TKDXDatabase& db, TKDXTransaction& tr, const TestDatabase& file, const TStringList& extra)
{
    db.SetDBName(file.Name());
    // The file's login and character set lines come first, the caller's extra lines after them.
    TStringList lines = file.ConnectParams();
    lines.insert(lines.end(), extra.begin(), extra.end());
    db.DBParams().Assign(lines);
    db.SetSQLDialect(3);
    db.SynchronizeTime = false;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    db.Open();
}

void ExecuteElsewhere(const std::string& path, const std::string& sql)
{
    // A connection and transaction apart from the test's own, so the test's transaction sees the
    // change only as its isolation allows, once it is committed here.
    TKDXDatabase other;
    TKDXTransaction otherTr;
    ConnectEmbedded(other, otherTr, path);
    TKDXQuery q;
    q.SetDatabase(&other);
    q.SetTransaction(&otherTr);
    q.SetSQLText(sql);
    otherTr.StartTransaction();
    q.ExecQuery();
    otherTr.Commit();
    other.Close();
}

std::vector<std::string> QueryRows(TKDXDatabase& db, TKDXTransaction& tr, const std::string& sql)
{
    TKDXQuery q;
    q.GoToFirstRecordOnExecute = false;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SetSQLText(sql);
    q.ExecQuery();
    std::vector<std::string> rows;
    while (TKDXXSQLDA* row = q.Next()) {
        std::string line;
        // The separator goes before every column but the first: the values 1, NULL and a give
        // "1|<null>|a".
        for (int i = 0; i < row->Count(); ++i)
            line += (i ? "|" : "") + (row->Vars(i).IsNull() ? std::string("<null>") : row->Vars(i).AsString());
        rows.push_back(line);
    }
    q.Close();
    return rows;
}

// The old settings are saved before the body overwrites the process-wide ones; nested objects
// therefore restore correctly, last made first.
IsoFormatSettings::IsoFormatSettings() : saved_(ProcessFormatSettings())
{
    ProcessFormatSettings() = TFormatSettings{'.', '-', ':', "yyyy/mm/dd", "hh:nn:ss"};
}

IsoFormatSettings::~IsoFormatSettings()
{
    ProcessFormatSettings() = saved_;
}

} // namespace qv::test
