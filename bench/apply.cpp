// Several views in one alteration: 20 views of a chain of 100 (each built on the
// one before) redefined from one file by the recorded alteration (proofs, the
// lost-field check against the final state, circular definitions across the
// set, the order, the guard, the change history as one group), against what a
// DBA would type by hand: ALTER VIEW of the 20 with their new texts and of every
// view built on them with its own, in chain order, in one transaction through the
// client library, in the same process on the same file.
//
// Each view carries UTF8 and WIN1251 text and a numeric; the rows have NULLs.
// The engine changes the 20 to one text and the hand back to the other, so every
// step really changes them.
//
//   bench_apply [rounds]      (default 3)
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewHistory.h"
#include "app/core/ViewSetAlteration.h"
#include "bench/BenchSupport.h"
#include "tests/support/EmbeddedDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace qv;

namespace {

constexpr int Chain = 100;
constexpr int Every = 5;  // V5, V10, ... V100: 20 views

std::string Name(int i) { return "V" + std::to_string(i); }

// The text of view i; `bump` tells the two definitions of a redefined view apart.
std::string Text(int i, int bump)
{
    const std::string base = i == 1 ? "T" : Name(i - 1);
    return "CREATE VIEW " + Name(i) + " (ID, NAME, CITY, AMOUNT) AS select ID, NAME, CITY, AMOUNT + " +
           std::to_string(bump) + " from " + base;
}

std::string Schema()
{
    std::string s = "create table T (ID integer not null primary key, NAME varchar(40) character set UTF8, "
                    "CITY varchar(40), AMOUNT numeric(15,2));\n"
                    "set term ^ ;\n"
                    "execute block as declare i integer = 0; begin while (i < 500) do begin "
                    "insert into T values (:i, 'имя ' || :i, iif(mod(:i, 3) = 0, null, 'город'), "
                    "iif(mod(:i, 7) = 0, null, :i / 7.0)); i = i + 1; end end^\n"
                    "set term ; ^\n";
    for (int i = 1; i <= Chain; ++i)
        s += Text(i, 0) + ";\n";
    return s;
}

// The 20 with `bump` and every view from the first of them on with its own text, in chain order.
std::vector<std::string> HandWritten(int bump)
{
    std::vector<std::string> statements;
    for (int i = Every; i <= Chain; ++i) {
        const std::string text = Text(i, i % Every == 0 ? bump : 0);
        statements.push_back("ALTER" + text.substr(std::string("CREATE").size()));
    }
    return statements;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    try {
        test::EmbeddedDatabase file(Schema());
        const std::string historyDir = (std::filesystem::temp_directory_path() / "qv-bench-apply-history").string();
        std::filesystem::create_directories(historyDir);
        std::vector<TViewSetAlteration::TViewText> set;
        for (int i = Every; i <= Chain; i += Every)
            set.push_back({Name(i), Text(i, 1)});
        std::vector<double> engineTimes, handTimes;
        for (int round = 0; round < rounds; ++round) {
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
                const auto start = bench::Clock::now();
                const auto outcome = recorded.Apply(set);
                engineSeconds = bench::Seconds(start);
                if (!outcome.Succeeded) {
                    for (const auto& line : outcome.ErrorLines)
                        std::fprintf(stderr, "%s\n", line.c_str());
                    return 1;
                }
                db.Close();
            }
            const std::vector<std::string> statements = HandWritten(0);
            const double handSeconds = bench::PlainExecuteAll(file.Path(), statements);
            engineTimes.push_back(engineSeconds);
            handTimes.push_back(handSeconds);
            std::printf("round %d: engine %.3f s, by hand %.3f s (%zu ALTER VIEW in one transaction)\n", round + 1,
                        engineSeconds, handSeconds, statements.size());
        }
        std::filesystem::remove_all(historyDir);
        const double engine = bench::Median(engineTimes), hand = bench::Median(handTimes);
        std::printf("apply 20 views of a chain of 100: engine %.3f s, by hand %.3f s (medians of %d)\n", engine, hand,
                    rounds);
        std::printf("ratio engine / by hand: %.2f (target 1.5 or better)\n", engine / hand);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
