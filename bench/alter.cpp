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
//   bench_alter steps VIEWS VIEW          one alteration of VIEW (V or V0) in the database of VIEWS
//                                         views, statement by statement: its time and the rows it
//                                         read from each table, sequentially and by index
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewHistory.h"
#include "bench/BenchSupport.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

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
        if (catalogue.pKDXTransaction2->Active())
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
    const auto watch = c.engine.Subscribe([&](TStatementUse, const std::string&) {
        ++sent;
        return true;
    });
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

// Rows read since the attachment began, by table id: sequentially, by index.
using TReads = std::map<int, std::pair<long, long>>;

TReads ReadsNow(TKDXDatabase& db)
{
    TReads reads;
    for (const auto& line : db.SequentialReadCounts()) {
        const auto eq = line.find('=');
        reads[std::stoi(line.substr(0, eq))].first = std::stol(line.substr(eq + 1));
    }
    for (const auto& line : db.IndexedReadCounts()) {
        const auto eq = line.find('=');
        reads[std::stoi(line.substr(0, eq))].second = std::stol(line.substr(eq + 1));
    }
    return reads;
}

const char* UseName(TStatementUse use)
{
    using U = TStatementUse;
    switch (use) {
    case U::Execute: return "execute";
    case U::Probe: return "probe";
    case U::ReadDescription: return "description";
    case U::SaveDescription: return "save description";
    case U::Read: return "read";
    case U::Proof: return "proof";
    case U::Commit: return "commit";
    }
    return "?";
}

// One alteration, statement by statement: the time from each statement to the
// next (what the engine did with its rows included) and the rows it read.
int Steps(long views, const std::string& view)
{
    const auto file = bench::ViewsDatabase(views);
    const std::string historyDir =
        (std::filesystem::temp_directory_path() / ("qv-bench-alter-steps-" + std::to_string(getpid()))).string();
    struct Step {
        std::string use, text;
        double ms = 0;
        TReads reads;
    };
    std::vector<Step> steps;
    {
        Connected c(file->Path(), historyDir);
        TKDXDatabase& db = *c.catalogue.pKDXDatabase1;
        Step current{"(start)", "", 0, {}};
        TReads before = ReadsNow(db);
        auto since = bench::Clock::now();
        const auto close = [&](Step next) {
            const double ms = bench::Seconds(since) * 1e3;
            const TReads now = ReadsNow(db);
            current.ms = ms;
            for (const auto& [table, counts] : now) {
                const auto was = before.find(table);
                const long seq = counts.first - (was == before.end() ? 0 : was->second.first);
                const long idx = counts.second - (was == before.end() ? 0 : was->second.second);
                if (seq || idx)
                    current.reads[table] = {seq, idx};
            }
            steps.push_back(std::move(current));
            current = std::move(next);
            before = now;
            since = bench::Clock::now();
        };
        std::optional<TStatementObservers::TSubscription> watch = c.engine.Subscribe(
            [&](TStatementUse use, const std::string& text) {
                close({UseName(use), text, 0, {}});
                return true;
            });
        const auto outcome = c.recorded.Alter(view, "CREATE VIEW " + view + Columns + SelectB);
        close({});
        watch.reset();
        if (!outcome.Succeeded) {
            for (const auto& line : outcome.ErrorLines)
                std::fprintf(stderr, "%s\n", line.c_str());
            return 1;
        }
        // Table names for the ids that were read.
        std::map<int, std::string> names;
        for (const Step& step : steps)
            for (const auto& [table, counts] : step.reads)
                if (!names.count(table))
                    names[table] = TrimRight(db.QueryValueAsString(
                        "select rdb$relation_name from rdb$relations where rdb$relation_id = " + std::to_string(table), 0));
        double total = 0;
        std::map<std::string, std::pair<long, long>> sums;
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            total += step.ms;
            std::string text = step.text.substr(0, 90);
            std::replace(text.begin(), text.end(), '\n', ' ');
            std::printf("%3zu %-12s %8.2f ms  %s\n", i, step.use.c_str(), step.ms, text.c_str());
            for (const auto& [table, counts] : step.reads) {
                std::printf("      %-24s seq %7ld  idx %7ld\n", names[table].c_str(), counts.first, counts.second);
                sums[names[table]].first += counts.first;
                sums[names[table]].second += counts.second;
            }
        }
        std::printf("total %.1f ms over %zu statements; rows read by table:\n", total, steps.size() - 1);
        for (const auto& [table, counts] : sums)
            std::printf("      %-24s seq %7ld  idx %7ld\n", table.c_str(), counts.first, counts.second);
    }
    std::filesystem::remove_all(historyDir);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 3 && std::string(argv[1]) == "steps") {
        try {
            return Steps(std::atol(argv[2]), argv[3]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "bench_alter: %s\n", e.what());
            return 1;
        }
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::vector<long> sizes = bench::ViewCounts(argc, argv, 2);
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
