// The view catalogue on a database with thousands of views, each against a plain
// client-library loop in the same process on the same file and character set:
//   1. opening the views list (NAME, SOURCE, DESCRIPTION) fetched to the end, as
//      the window opens it, against a prepare/execute/fetch loop over the same
//      select keeping the same values (the name and both blob ids);
//   2. re-evaluating the list's filter for one typed character, walking every row
//      that passes, against a case-folded substring search over the same names;
//   3. composing the CREATE VIEW text of a view with 500 columns against the plain
//      loop that reads its field list (both start and commit a transaction).
// A last line reads every stored source over WIN1251 and over UTF8, to show what
// the connection's character set costs when sources are read.
//
// A filter pass takes a fraction of a millisecond, so it runs 40 times as many
// rounds as the other steps: a median of five such short timings varied by a
// fifth between runs.
//
//   bench_catalogue [views] [rounds]      (defaults: 5000 views, 5 rounds)
#include "app/core/ViewCatalogue.h"
#include "bench/BenchSupport.h"
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "sql/StdFuncs.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

const char* const FieldListSelect =
    " Select RDB$FIELD_NAME from  RDB$RELATION_FIELDS\n where  RDB$RELATION_NAME=?\norder by RDB$FIELD_POSITION";

void Check(ISC_STATUS result)
{
    if (result)
        RaiseEngineError();
}

std::string Script(long views)
{
    std::string s = "SET AUTODDL OFF;\nCREATE TABLE W (";
    for (int c = 1; c <= 500; ++c)
        s += (c > 1 ? ", C" : "C") + std::to_string(1000 + c) + " INTEGER";
    s += ");\nCOMMIT;\nCREATE VIEW W500 (";
    for (int c = 1; c <= 500; ++c)
        s += (c > 1 ? ", C" : "C") + std::to_string(1000 + c);
    s += ") AS SELECT ";
    for (int c = 1; c <= 500; ++c)
        s += (c > 1 ? ", C" : "C") + std::to_string(1000 + c);
    s += " FROM W;\nCOMMIT;\n";
    return s + bench::FillerViewsScript(views, "T");
}

// Seconds for the plain loop reading a view's field list, in a transaction of its own.
double PlainFieldList(isc_db_handle& db, const std::string& view, long expected)
{
    ISC_STATUS* sv = CurrentStatusVector();
    const auto& api = ClientEntryTable;
    const auto start = bench::Clock::now();
    isc_tr_handle tr = bench::PlainStart(db, true);
    isc_stmt_handle st = 0;
    std::vector<char> outMemory(XSQLDA_LENGTH(1), 0), inMemory(XSQLDA_LENGTH(1), 0);
    auto* out = reinterpret_cast<XSQLDA*>(outMemory.data());
    auto* in = reinterpret_cast<XSQLDA*>(inMemory.data());
    out->version = in->version = SQLDA_VERSION1;
    out->sqln = in->sqln = 1;
    Check(api.isc_dsql_alloc_statement2(sv, &db, &st));
    Check(api.isc_dsql_prepare(sv, &tr, &st, 0, FieldListSelect, 3, out));
    Check(api.isc_dsql_describe_bind(sv, &st, 1, in));
    std::string param = view;
    in->sqlvar[0].sqltype = SQL_TEXT;
    in->sqlvar[0].sqllen = static_cast<short>(param.size());
    in->sqlvar[0].sqldata = param.data();
    in->sqlvar[0].sqlind = nullptr;
    std::vector<char> buffer(static_cast<size_t>(out->sqlvar[0].sqllen) + 2);
    short null = 0;
    out->sqlvar[0].sqldata = buffer.data();
    out->sqlvar[0].sqlind = &null;
    Check(api.isc_dsql_execute(sv, &tr, &st, 3, in));
    std::vector<std::string> names;
    while (api.isc_dsql_fetch(sv, &st, 3, out) == 0)
        names.push_back(TrimRight(std::string_view(buffer.data(), static_cast<size_t>(out->sqlvar[0].sqllen))));
    api.isc_dsql_free_statement(sv, &st, DSQL_drop);
    Check(api.isc_commit_transaction(sv, &tr));
    const double seconds = bench::Seconds(start);
    if (static_cast<long>(names.size()) != expected)
        std::fprintf(stderr, "plain loop read %zu fields, expected %ld\n", names.size(), expected);
    bench::sink = bench::sink + static_cast<double>(names.size());
    return seconds;
}

void Connect(TViewCatalogue& catalogue, const std::string& path, const std::string& charset)
{
    TpKDXDatabase& db = *catalogue.pKDXDatabase1;
    db.SetAliasName("");
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=" + charset});
    db.Open();
}

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& plain, double target)
{
    const double o = bench::Median(ours), p = bench::Median(plain);
    std::printf("%-52s layer %9.3f ms   plain %9.3f ms   ratio %.2fx (target %.1fx or better)\n", what, o * 1e3,
                p * 1e3, o / p, target);
}

} // namespace

int main(int argc, char** argv)
{
    // The details' end-of-scroll timers need an application object, as in the window.
    QCoreApplication application(argc, argv);
    const long views = argc > 1 ? std::atol(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    // Built once and kept in the benchmarks' cache folder; this run works on a copy.
    bench::CachedDatabase file("catalogue-" + std::to_string(views), Script(views));
    const std::string charset = "WIN1251";

    // 1. Opening the views list.
    std::vector<double> ours, plain;
    for (int r = 0; r < rounds; ++r) {
        TViewCatalogue catalogue;
        Connect(catalogue, file.Path(), charset);
        const auto start = bench::Clock::now();
        catalogue.qryAllViews->Open();
        catalogue.qryAllViews->FetchAllRecords();
        ours.push_back(bench::Seconds(start));
        if (catalogue.qryAllViews->RecordCount() != views + 1)
            std::fprintf(stderr, "the list holds %d views\n", catalogue.qryAllViews->RecordCount());
        catalogue.pKDXDatabase1->Close();
        plain.push_back(bench::PlainViewsList(file.Path(), charset, views + 1, false));
    }
    Report("open the views list, fetched to the end", ours, plain, 1.1);

    // 2. The filter for one typed character.
    {
        TViewCatalogue catalogue;
        Connect(catalogue, file.Path(), charset);
        TpKDXDataSet& list = *catalogue.qryAllViews;
        long evaluations = 0;
        list.OnFilterRecord = [&](TDataSet&, bool& accept) {
            ++evaluations;
            accept = catalogue.ViewFilterAccepts(list);  // the window's own handler
        };
        list.Open();
        list.FetchAllRecords();
        std::vector<std::string> names;
        for (list.First(); !list.Eof(); list.Next())
            names.push_back(list.FieldByName("NAME").AsString());
        ours.clear();
        plain.clear();
        long passed = 0, found = 0;
        const int filterRounds = rounds * 40;
        for (int r = 0; r < filterRounds; ++r) {
            auto start = bench::Clock::now();
            catalogue.SetViewFilter("r");
            list.SetFiltered(true);
            // Every row evaluated once, as a grid reads them: no scroll events.
            list.DisableControls();
            passed = 0;
            for (list.First(); !list.Eof(); list.Next())
                ++passed;
            list.EnableControls();
            ours.push_back(bench::Seconds(start));
            list.SetFiltered(false);

            start = bench::Clock::now();
            const Codepage cp = CodepageForCharSet(charset);
            const std::string filter = UpperCase("r", cp);
            std::vector<const std::string*> shown;
            for (const std::string& name : names)
                if (UpperCase(name, cp).find(filter) != std::string::npos)
                    shown.push_back(&name);
            plain.push_back(bench::Seconds(start));
            found = static_cast<long>(shown.size());
        }
        if (passed != found)
            std::fprintf(stderr, "the filter passed %ld views, the plain search %ld\n", passed, found);
        Report("filter for one typed character", ours, plain, 2.0);
        std::printf("  (%ld filter evaluations per round over %zu views)\n", evaluations / filterRounds, names.size());
        // What the walk alone costs, with no filter: the part the plain search has no counterpart for.
        std::vector<double> walk;
        for (int r = 0; r < filterRounds; ++r) {
            const auto start = bench::Clock::now();
            list.DisableControls();
            long rows = 0;
            for (list.First(); !list.Eof(); list.Next())
                ++rows;
            list.EnableControls();
            walk.push_back(bench::Seconds(start));
            bench::sink = bench::sink + static_cast<double>(rows);
        }
        std::printf("%-52s layer %9.3f ms\n", "  (the same walk over every row, no filter)", bench::Median(walk) * 1e3);
        catalogue.pKDXDatabase1->Close();
    }

    // 3. Composing the CREATE VIEW text of a 500-column view.
    {
        TViewCatalogue catalogue;
        Connect(catalogue, file.Path(), charset);
        const std::string source = "SELECT C1001 FROM W";
        ISC_STATUS* sv = CurrentStatusVector();
        isc_db_handle db = bench::PlainAttach(file.Path(), charset);
        ours.clear();
        plain.clear();
        catalogue.ComposeViewDDL("W500", source);  // warm both
        PlainFieldList(db, "W500", 500);
        for (int r = 0; r < rounds * 4; ++r) {
            const auto start = bench::Clock::now();
            const std::string text = catalogue.ComposeViewDDL("W500", source);
            ours.push_back(bench::Seconds(start));
            bench::sink = bench::sink + static_cast<double>(text.size());
            plain.push_back(PlainFieldList(db, "W500", 500));
        }
        Report("compose CREATE VIEW of a 500-column view", ours, plain, 1.5);
        ClientEntryTable.isc_detach_database(sv, &db);
        catalogue.pKDXDatabase1->Close();
    }

    // What the character set costs when every source is read.
    {
        std::vector<double> win, utf;
        for (int r = 0; r < rounds; ++r) {
            win.push_back(bench::PlainViewsList(file.Path(), "WIN1251", views + 1, true));
            utf.push_back(bench::PlainViewsList(file.Path(), "UTF8", views + 1, true));
        }
        std::printf("%-52s WIN1251 %9.3f ms   UTF8 %9.3f ms   (%.1fx)\n", "read every source, plain loop",
                    bench::Median(win) * 1e3, bench::Median(utf) * 1e3, bench::Median(utf) / bench::Median(win));
    }
    return 0;
}
