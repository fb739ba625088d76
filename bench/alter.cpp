// Altering a view with 100 dependants: the recorded alteration's whole run (the
// proof of the text, the lost-field and circular checks, the guard's reads before
// and after, the redefinition, the 50 views built on it redefined, the change
// history) against what a DBA would type by hand: ALTER VIEW of the view and of
// each view built on it, in one transaction, through the client library, in the
// same process on the same file.
//
// The view has UTF8 and WIN1251 text columns, NULLs in its rows and 50 views,
// 25 procedures and 25 triggers depending on it. The engine alters it to one of two
// definitions and the hand back to the other, so every step really changes it.
//
//   bench_alter [rounds]      (default 3)
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewHistory.h"
#include "bench/BenchSupport.h"
#include "tests/support/EmbeddedDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// ALTER VIEW of the view with `text` and of each view built on it with its own
// columns and stored source, in the order the engine uses (each after the ones it reads).
std::vector<std::string> HandWritten(TViewAlterEngine& engine, const std::string& text)
{
    std::vector<std::string> statements{"ALTER VIEW V " + text.substr(std::string("CREATE VIEW V ").size())};
    for (int i = 1; i <= 50; ++i) {
        const std::string name = "V_" + std::to_string(i);
        const std::string ddl = engine.StoredViewDDL(name);
        statements.push_back("ALTER VIEW " + name + ddl.substr(std::string("CREATE VIEW ").size() + name.size()));
    }
    return statements;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    try {
        test::EmbeddedDatabase file(Schema());
        std::vector<double> engineTimes, bareTimes;
        const std::string historyDir = (std::filesystem::temp_directory_path() / "qv-bench-alter-history").string();
        std::filesystem::create_directories(historyDir);
        for (int round = 0; round < rounds; ++round) {
            // The engine changes V to one text, the hand the other back: every step really changes it.
            const std::string& text = TextB;
            std::vector<std::string> statements;
            double engineSeconds = 0;
            {
                TViewCatalogue catalogue;
                TViewAlterEngine engine(catalogue);
                TViewHistory history(historyDir);
                TRecordedAlteration recorded(catalogue, engine, history);
                TpKDXDatabase& db = *catalogue.pKDXDatabase1;
                db.SetAliasName("");
                db.SetDBName(file.Path());
                db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
                db.Open();
                int sent = 0;
                auto watch = engine.Subscribe([&](TStatementUse, const std::string&) {
                    ++sent;
                    return true;
                });
                const auto start = bench::Clock::now();
                const auto outcome = recorded.Alter("V", text);
                engineSeconds = bench::Seconds(start);
                if (!outcome.Succeeded) {
                    for (const auto& line : outcome.ErrorLines)
                        std::fprintf(stderr, "%s\n", line.c_str());
                    return 1;
                }
                // The same change typed by hand, to be made on the view as it is now.
                watch = {};
                statements = HandWritten(engine, TextA);
                catalogue.pKDXTransaction2->Rollback();
                db.Close();
                std::printf("round %d: engine %.3f s (%d calls of its execution point)", round + 1, engineSeconds, sent);
            }
            const double bareSeconds = bench::PlainExecuteAll(file.Path(), statements);
            engineTimes.push_back(engineSeconds);
            bareTimes.push_back(bareSeconds);
            std::printf(", by hand %.3f s (%zu ALTER VIEW in one transaction)\n", bareSeconds, statements.size());
        }
        std::filesystem::remove_all(historyDir);
        const double engine = bench::Median(engineTimes), bare = bench::Median(bareTimes);
        std::printf("alter a view with 100 dependants: engine %.3f s, by hand %.3f s (medians of %d)\n", engine, bare,
                    rounds);
        std::printf("ratio engine / by hand: %.2f (target 1.5 or better)\n", engine / bare);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
