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
// so every step really changes it; the sides take turns going first. The
// engine runs twice a round, recorded and on its own (without the change
// history), and its time is divided by what its statements are: the proof of
// the text, the reads (checks, guard, order), the definitions and the commit,
// each from its statement to the next; the hand's into its definitions and its
// commit.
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

// Seconds of a run by what its statements are.
struct Division {
    double proof = 0, reads = 0, definitions = 0, commit = 0;
};

// Seconds of the whole alteration, recorded or the engine's alone; the number
// of statements it sent and how its time divides.
double EngineStep(const std::string& path, const std::string& historyDir, const std::string& view,
                  const std::string& select, bool recorded, int& sent, Division& division)
{
    Connected c(path, historyDir);
    sent = 0;
    division = {};
    std::optional<TStatementUse> current;
    auto since = bench::Clock::now();
    const auto close = [&] {
        if (!current)
            return;
        const double seconds = bench::Seconds(since);
        switch (*current) {
        case TStatementUse::Proof: division.proof += seconds; break;
        case TStatementUse::Execute:
        case TStatementUse::SaveDescription: division.definitions += seconds; break;
        case TStatementUse::Commit: division.commit += seconds; break;
        default: division.reads += seconds; break;
        }
    };
    const auto watch = c.engine.Subscribe([&](TStatementUse use, const std::string&) {
        close();
        current = use;
        since = bench::Clock::now();
        ++sent;
        return true;
    });
    const std::string text = "CREATE VIEW " + view + Columns + select;
    const auto start = bench::Clock::now();
    const auto outcome = recorded ? c.recorded.Alter(view, text) : c.engine.AlterView(view, text);
    close();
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
                std::vector<double> engineTimes, aloneTimes, handTimes, ratios, aloneRatios;
                std::vector<double> proofs, reads, definitions, commits, handCommits;
                bool atB = false;  // the view's current definition
                for (int round = 0; round < rounds; ++round) {
                    double engine = 0, alone = 0, hand = 0, handCommit = 0;
                    Division division;
                    int sent = 0;
                    size_t statements = 0;
                    for (int turn = 0; turn < 3; ++turn) {
                        const int side = (turn + round) % 3;
                        const std::string& select = atB ? SelectA : SelectB;
                        atB = !atB;
                        if (side == 0) {
                            Division recorded;
                            engine = EngineStep(file->Path(), historyDir, view, select, true, sent, recorded);
                        } else if (side == 1) {
                            alone = EngineStep(file->Path(), historyDir, view, select, false, sent, division);
                        } else {
                            std::vector<std::string> byHand{std::string("ALTER VIEW ") + view + Columns + select};
                            if (withDependants)
                                byHand.insert(byHand.end(), dependants.begin(), dependants.end());
                            statements = byHand.size();
                            hand = bench::PlainExecuteAll(file->Path(), byHand, &handCommit);
                        }
                    }
                    engineTimes.push_back(engine);
                    aloneTimes.push_back(alone);
                    handTimes.push_back(hand);
                    ratios.push_back(engine / hand);
                    aloneRatios.push_back(alone / hand);
                    proofs.push_back(division.proof);
                    reads.push_back(division.reads);
                    definitions.push_back(division.definitions);
                    commits.push_back(division.commit);
                    handCommits.push_back(handCommit);
                    std::printf("%ld views, %s, round %d: engine %.3f s (%d calls of its execution point), without "
                                "the history %.3f s, by hand %.3f s (%zu ALTER VIEW in one transaction), ratio %.2f\n",
                                views, view, round + 1, engine, sent, alone, hand, statements, engine / hand);
                    std::fflush(stdout);
                }
                const auto ms = [](const std::vector<double>& values) { return bench::Median(values) * 1e3; };
                char line[600];
                std::snprintf(line, sizeof line,
                              "%6ld views, a view with %-14s engine %7.3f s, by hand %7.3f s, ratio %.2fx (median of "
                              "paired ratios of %d; target 1.3x or better)\n"
                              "         without the history %7.3f s, ratio %.2fx; its time: proof %.1f ms, reads %.1f "
                              "ms, definitions %.1f ms, commit %.1f ms; by hand: definitions %.1f ms, commit %.1f ms",
                              views, withDependants ? "100 dependants:" : "no dependants:", bench::Median(engineTimes),
                              bench::Median(handTimes), bench::Median(ratios), rounds, bench::Median(aloneTimes),
                              bench::Median(aloneRatios), ms(proofs), ms(reads), ms(definitions), ms(commits),
                              ms(handTimes) - ms(handCommits), ms(handCommits));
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
