// Altering a view in databases of 500, 5,000 and 30,000 views: the recorded
// alteration's whole run (the proof of the text, the lost-field and circular
// checks, the guard's reads before and after, the redefinition, the views built
// on it redefined, the change history) against what a DBA would type by hand:
// ALTER VIEW of the view and of each view built on it, in one transaction,
// through the client library, in the same process on the same file.
//
// Two views of each database (bench::ViewsDatabase): V0, on which nothing
// depends, and V, with 100 dependants (50 views, 25 procedures, 25 triggers).
// The view has UTF8 and WIN1251 text columns and NULLs in its rows. Each step,
// the engine's or the hand's, changes the view to the other of two definitions,
// so every step really changes it; the two sides take turns going first.
//
//   bench_alter [rounds] [views ...]      (defaults: 3 rounds; 500 5000 30000 views)
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewHistory.h"
#include "bench/BenchSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace qv;

namespace {

const char* const Columns = " (ID, NAME, CITY, AMOUNT, NOTE) AS ";
const std::string SelectA = "select ID, NAME, CITY, AMOUNT, NOTE from T";
const std::string SelectB = "select ID, NAME, coalesce(CITY, '-'), AMOUNT, NOTE from T";

struct Connected {
    explicit Connected(const std::string& path, const std::string& historyDir)
        : engine(catalogue), history(historyDir), recorded(catalogue, engine, history)
    {
        TpKDXDatabase& db = *catalogue.pKDXDatabase1;
        db.SetAliasName("");
        db.SetDBName(path);
        db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
        db.Open();
    }
    ~Connected()
    {
        engine.OnStatement = nullptr;
        catalogue.pKDXTransaction2->Rollback();
        catalogue.pKDXDatabase1->Close();
    }
    TViewCatalogue catalogue;
    TViewAlterEngine engine;
    TViewHistory history;
    TRecordedAlteration recorded;
};

// ALTER VIEW of each view built on V with its own columns and stored source, in
// the order the engine uses (each after the ones it reads).
std::vector<std::string> DependantsByHand(const std::string& path, const std::string& historyDir)
{
    Connected c(path, historyDir);
    std::vector<std::string> statements;
    for (int i = 1; i <= 50; ++i) {
        const std::string name = "V_" + std::to_string(i);
        const std::string ddl = c.engine.StoredViewDDL(name);
        statements.push_back("ALTER VIEW " + name + ddl.substr(std::string("CREATE VIEW ").size() + name.size()));
    }
    return statements;
}

// Seconds of the whole recorded alteration; the number of statements it sent.
double EngineStep(const std::string& path, const std::string& historyDir, const std::string& view,
                  const std::string& select, int& sent)
{
    Connected c(path, historyDir);
    sent = 0;
    c.engine.OnStatement = [&](TViewAlterEngine::TStatementUse, const std::string&) {
        ++sent;
        return true;
    };
    const auto start = bench::Clock::now();
    const auto outcome = c.recorded.Alter(view, "CREATE VIEW " + view + Columns + select);
    const double seconds = bench::Seconds(start);
    if (!outcome.Succeeded) {
        std::string lines;
        for (const auto& line : outcome.ErrorLines)
            lines += line + "\n";
        throw std::runtime_error("the alteration of " + view + " failed:\n" + lines);
    }
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    std::vector<long> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {500, 5000, 30000};
    try {
        const std::string historyDir = (std::filesystem::temp_directory_path() /
                                        ("qv-bench-alter-history-" + std::to_string(getpid()))).string();
        std::vector<std::string> summary;
        for (long views : sizes) {
            const auto file = bench::ViewsDatabase(views);
            const std::vector<std::string> dependants = DependantsByHand(file->Path(), historyDir);
            for (const char* view : {"V0", "V"}) {
                const bool withDependants = std::string(view) == "V";
                std::vector<double> engineTimes, handTimes, ratios;
                bool atB = false;  // the view's current definition
                for (int round = 0; round < rounds; ++round) {
                    double engine = 0, hand = 0;
                    int sent = 0;
                    size_t statements = 0;
                    for (int side = 0; side < 2; ++side) {
                        const bool engineTurn = (side == 0) == (round % 2 == 0);
                        const std::string& select = atB ? SelectA : SelectB;
                        atB = !atB;
                        if (engineTurn) {
                            engine = EngineStep(file->Path(), historyDir, view, select, sent);
                        } else {
                            std::vector<std::string> byHand{std::string("ALTER VIEW ") + view + Columns + select};
                            if (withDependants)
                                byHand.insert(byHand.end(), dependants.begin(), dependants.end());
                            statements = byHand.size();
                            hand = bench::PlainExecuteAll(file->Path(), byHand);
                        }
                    }
                    engineTimes.push_back(engine);
                    handTimes.push_back(hand);
                    ratios.push_back(engine / hand);
                    std::printf("%ld views, %s, round %d: engine %.3f s (%d calls of its execution point), by hand "
                                "%.3f s (%zu ALTER VIEW in one transaction), ratio %.2f\n",
                                views, view, round + 1, engine, sent, hand, statements, engine / hand);
                    std::fflush(stdout);
                }
                char line[240];
                std::snprintf(line, sizeof line,
                              "%6ld views, a view with %-14s engine %7.3f s, by hand %7.3f s, ratio %.2fx (median of "
                              "paired ratios of %d; target 1.3x or better)",
                              views, withDependants ? "100 dependants:" : "no dependants:", bench::Median(engineTimes),
                              bench::Median(handTimes), bench::Median(ratios), rounds);
                summary.push_back(line);
            }
        }
        std::filesystem::remove_all(historyDir);
        for (const auto& line : summary)
            std::printf("%s\n", line.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_alter: %s\n", e.what());
        return 1;
    }
    return 0;
}
