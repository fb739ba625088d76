// Altering a view with 100 dependants: the engine's whole run (checks, the
// temporary view, the redefinition, 50 views built on it recompiled, each with
// its own probes, walk and composed text) against the bare sequence of the same
// server statements issued directly through the client library, each in its own
// transaction as the engine commits them, in the same process on the same file.
//
// The view has UTF8 and WIN1251 text columns, NULLs in its rows and 50 views,
// 25 procedures and 25 triggers depending on it. Each round alters it to the
// other of two definitions, so that every round really changes it.
//
//   bench_alter [rounds]      (default 3)
#include "app/ViewAlterEngine.h"
#include "bench/BenchSupport.h"
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "tests/support/EmbeddedDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qv;

namespace {

std::string Schema()
{
    std::string s =
        "create table T (ID integer not null primary key, NAME varchar(40) character set UTF8, "
        "CITY varchar(40), AMOUNT numeric(15,2), NOTE varchar(200));\n"
        "create table LOG_T (ID integer);\n"
        "set term ^ ;\n"
        "execute block as declare i integer = 0; begin while (i < 2000) do begin "
        "insert into T values (:i, 'имя ' || :i, iif(mod(:i, 3) = 0, null, 'город'), :i / 7.0, "
        "iif(mod(:i, 5) = 0, null, rpad('x', 150, 'y'))); i = i + 1; end end^\n"
        "set term ; ^\n"
        "create view V (ID, NAME, CITY, AMOUNT, NOTE) as select ID, NAME, CITY, AMOUNT, NOTE from T;\n";
    for (int i = 1; i <= 50; ++i) {
        const std::string n = std::to_string(i);
        s += "create view V_" + n + " (ID, NAME, AMOUNT) as select ID, NAME, AMOUNT + " + n + " from V where ID > " + n + ";\n";
    }
    s += "set term ^ ;\n";
    for (int i = 1; i <= 25; ++i) {
        const std::string n = std::to_string(i);
        s += "create procedure P_" + n + " returns (S numeric(18,2)) as begin select sum(AMOUNT) from V where ID > " + n +
             " into :S; suspend; end^\n";
        s += "create trigger TR_" + n + " for V before insert position " + n +
             " as begin insert into LOG_T values (new.ID); end^\n";
    }
    s += "set term ; ^\n";
    return s;
}

const std::string TextA = "CREATE VIEW V (ID, NAME, CITY, AMOUNT, NOTE) AS select ID, NAME, CITY, AMOUNT, NOTE from T";
const std::string TextB =
    "CREATE VIEW V (ID, NAME, CITY, AMOUNT, NOTE) AS select ID, NAME, coalesce(CITY, '-'), AMOUNT, NOTE from T";

void Check(ISC_STATUS r)
{
    if (r)
        RaiseEngineError();
}

// The statements the engine sent, replayed through the client library: each
// in a transaction of its own; reads are fetched to their end.
double Bare(const std::string& path, const std::vector<std::string>& statements)
{
    ISC_STATUS* sv = CurrentStatusVector();
    const auto& api = ClientEntryTable;
    isc_db_handle db = bench::PlainAttach(path, "WIN1251");

    const auto start = bench::Clock::now();
    std::vector<char> memory(XSQLDA_LENGTH(1), 0);
    auto* da = reinterpret_cast<XSQLDA*>(memory.data());
    da->version = SQLDA_VERSION1;
    da->sqln = 1;
    char buffer[256];
    short null = 0;
    for (const auto& sql : statements) {
        isc_tr_handle tr = bench::PlainStart(db, true);
        isc_stmt_handle st = 0;
        Check(api.isc_dsql_alloc_statement2(sv, &db, &st));
        Check(api.isc_dsql_prepare(sv, &tr, &st, 0, sql.c_str(), 3, da));
        if (da->sqld == 1) {
            da->sqlvar[0].sqldata = buffer;
            da->sqlvar[0].sqlind = &null;
            da->sqlvar[0].sqltype = SQL_TEXT + 1;
            da->sqlvar[0].sqllen = sizeof buffer;
            Check(api.isc_dsql_execute(sv, &tr, &st, 3, nullptr));
            while (api.isc_dsql_fetch(sv, &st, 3, da) == 0)
                bench::sink = bench::sink + buffer[0];
        } else {
            Check(api.isc_dsql_execute(sv, &tr, &st, 3, nullptr));
        }
        Check(api.isc_dsql_free_statement(sv, &st, DSQL_drop));
        Check(api.isc_commit_transaction(sv, &tr));
    }
    const double seconds = bench::Seconds(start);
    Check(api.isc_detach_database(sv, &db));
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    try {
        test::EmbeddedDatabase file(Schema());
        std::vector<double> engineTimes, bareTimes;
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::string> sent;
            double engineSeconds = 0;
            {
                TViewCatalogue catalogue;
                TViewAlterEngine engine(catalogue);
                TpKDXDatabase& db = *catalogue.pKDXDatabase1;
                db.SetAliasName("");
                db.SetDBName(file.Path());
                db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
                db.Open();
                engine.OnStatement = [&](TViewAlterEngine::TStatementUse use, const std::string& text) {
                    if (use != TViewAlterEngine::TStatementUse::ReadDescription)
                        sent.push_back(text);
                    return true;
                };
                const auto start = bench::Clock::now();
                const auto outcome = engine.AlterView("V", round % 2 ? TextA : TextB);
                engineSeconds = bench::Seconds(start);
                if (!outcome.Succeeded) {
                    for (const auto& line : outcome.ErrorLines)
                        std::fprintf(stderr, "%s\n", line.c_str());
                    return 1;
                }
                db.Close();
            }
            const double bareSeconds = Bare(file.Path(), sent);
            engineTimes.push_back(engineSeconds);
            bareTimes.push_back(bareSeconds);
            std::printf("round %d: engine %.3f s, bare sequence %.3f s (%zu statements)\n", round + 1, engineSeconds,
                        bareSeconds, sent.size());
        }
        const double engine = bench::Median(engineTimes), bare = bench::Median(bareTimes);
        std::printf("alter a view with 100 dependants: engine %.3f s, bare sequence %.3f s (medians of %d)\n", engine,
                    bare, rounds);
        std::printf("ratio engine / bare: %.2f (target 1.5 or better)\n", engine / bare);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
