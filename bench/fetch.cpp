// Fetch throughput: TKDXQuery reading every column of a mixed-type table as its
// natural type, against a plain prepare/execute/fetch loop over the client
// library with one XSQLDA, in the same process on the same database. A second
// comparison runs the statement loop with the trace hook active (no monitor
// attached) against the same loop with the hook switched off.
//
//   bench_fetch [rows] [rounds]      (defaults: 1000000 rows, 3 rounds)
#include "bench/BenchSupport.h"
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "platform/DateTime.h"
#include "monitor/KDXSQLMonitor.h"
#include "sql/KDXQuery.h"
#include "tests/support/EmbeddedDatabase.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

using namespace qv;

namespace {

const std::string Select = std::string("select ") + bench::MixedColumns + " from T";

double QueryLoop(const std::string& path, long expected, bool traceActive = true,
                 const std::string& charset = "WIN1251")
{
    if (TKDXSQLMonitorHook* hook = MonitorHook())
        hook->SetActive(traceActive);
    TKDXDatabase db;
    TKDXTransaction tr;
    bench::OpenForReading(db, tr, path, charset);
    tr.StartTransaction();

    const auto start = bench::Clock::now();
    TKDXQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SetSQLText(Select);
    q.ExecQuery();
    long rows = 0;
    double acc = 0;
    std::string name;  // texts are read into one string, as a loop over many rows does
    bench::CountBegin();
    while (!q.Eof()) {
        ++rows;
        q.Fields(2).ReadString(name);
        acc += q.Fields(0).AsInteger() + static_cast<double>(q.Fields(1).AsInt64()) + static_cast<double>(name.size()) +
               static_cast<double>(q.Fields(3).AsCurrency()) / 10000 + q.Fields(4).AsDouble() +
               q.Fields(5).AsDateTime();
        q.Next();
    }
    bench::CountEnd();
    const double seconds = bench::Seconds(start);
    bench::sink = bench::sink + acc;
    q.Close();
    tr.Commit();
    db.Close();
    if (rows != expected)
        std::fprintf(stderr, "TKDXQuery read %ld rows, expected %ld\n", rows, expected);
    return static_cast<double>(rows) / seconds;
}

// Under callgrind: the plain loop and the statement loop twice each on a wide
// UTF8 table, each loop's count dumped under its own name.
int CountingChild(long rows)
{
    CheckClientLibrary();
    test::EmbeddedDatabase::Options options;
    options.charset = "UTF8";
    test::EmbeddedDatabase file(bench::WideTableScript(rows), options);
    // The first reader after the file was filled pays for reading it in: not counted.
    bench::PlainLoop(file.Path(), Select, rows, bench::Timestamps::Raw, "UTF8");
    for (int round = 1; round <= 2; ++round) {
        CALLGRIND_ZERO_STATS;
        bench::PlainLoop(file.Path(), Select, rows, bench::Timestamps::Raw, "UTF8");
        CALLGRIND_DUMP_STATS_AT(("plain " + std::to_string(round)).c_str());
        CALLGRIND_ZERO_STATS;
        QueryLoop(file.Path(), rows, true, "UTF8");
        CALLGRIND_DUMP_STATS_AT(("statement " + std::to_string(round)).c_str());
    }
    return 0;
}

// The instructions of each dump callgrind wrote into the folder, by dump name.
std::map<std::string, double> ReadDumps(const std::filesystem::path& folder)
{
    std::map<std::string, double> counts;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::string line, name;
        double count = -1;
        const std::string trigger = "desc: Trigger: Client Request: ";
        while (std::getline(in, line)) {
            if (line.rfind(trigger, 0) == 0)
                name = line.substr(trigger.size());
            else if (line.rfind("summary: ", 0) == 0)  // the dump's own total
                count = std::atof(line.c_str() + 9);
        }
        if (!name.empty() && count >= 0)
            counts[name] = count;
    }
    return counts;
}

void CountInstructions(long rows)
{
    if (std::system("valgrind --version > /dev/null 2>&1") != 0) {
        std::printf("instructions: valgrind not found, not counted\n");
        return;
    }
    std::printf("instructions: counting %ld rows of the wide UTF8 table under callgrind...\n", rows);
    std::fflush(stdout);
    char folderName[] = "/tmp/bench_fetch_callgrind_XXXXXX";
    if (!mkdtemp(folderName)) {
        std::printf("instructions: no temporary folder, not counted\n");
        return;
    }
    const std::filesystem::path folder = folderName;
    const std::string command = "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=" +
                                (folder / "callgrind.out").string() + " " +
                                std::filesystem::read_symlink("/proc/self/exe").string() + " --count " +
                                std::to_string(rows) + " > " + (folder / "log").string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::map<std::string, double> counts = ReadDumps(folder);
    if (status != 0 || counts.size() < 4) {
        std::printf("instructions: callgrind failed (see %s)\n", (folder / "log").string().c_str());
        return;
    }
    std::filesystem::remove_all(folder);
    std::vector<double> ratios;
    for (int round = 1; round <= 2; ++round) {
        const double plain = counts["plain " + std::to_string(round)] / static_cast<double>(rows);
        const double statement = counts["statement " + std::to_string(round)] / static_cast<double>(rows);
        std::printf("instructions round %d: plain loop %.0f per row, TKDXQuery %.0f per row, ratio %.4f\n", round,
                    plain, statement, statement / plain);
        ratios.push_back(statement / plain);
    }
    std::printf("instructions: TKDXQuery / plain loop %.4f (target <= 1.03)\n", bench::Median(ratios));
}

} // namespace

int main(int argc, char** argv)
{
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const long countedRows = argc > 3 ? std::atol(argv[3]) : 100000;
    try {
        if (argc > 2 && std::strcmp(argv[1], "--count") == 0)
            return CountingChild(std::atol(argv[2]));
        CheckClientLibrary();
        if (rounds <= 0 || rows <= 0) {
            if (countedRows > 0)
                CountInstructions(countedRows);
            return 0;
        }
        std::printf("filling %ld rows...\n", rows);
        std::fflush(stdout);
        const std::string script = bench::MixedTableScript(rows);
        test::EmbeddedDatabase file(script);

        std::vector<double> plains, queries, ratios, traceRatios;
        for (int round = 0; round < rounds; ++round) {
            // Alternate the order so neither side always runs on a warmer cache.
            double plain, query;
            if (round % 2 == 0) {
                plain = bench::PlainLoop(file.Path(), Select, rows, bench::Timestamps::Decoded);
                query = QueryLoop(file.Path(), rows);
            } else {
                query = QueryLoop(file.Path(), rows);
                plain = bench::PlainLoop(file.Path(), Select, rows, bench::Timestamps::Decoded);
            }
            std::printf("round %d: plain loop %.0f rows/s, TKDXQuery %.0f rows/s, ratio %.3f\n", round + 1, plain,
                        query, query / plain);
            plains.push_back(plain);
            queries.push_back(query);
            ratios.push_back(query / plain);
            const double untraced = QueryLoop(file.Path(), rows, false);
            const double traced = QueryLoop(file.Path(), rows, true);
            std::printf("round %d: hook off %.0f rows/s, hook on (no monitor) %.0f rows/s, ratio %.3f\n", round + 1,
                        untraced, traced, traced / untraced);
            traceRatios.push_back(traced / untraced);
        }
        // Medians: the machine is shared, and the paired ratio holds best against drift.
        const auto median = bench::Median;
        std::printf("median: plain loop %.0f rows/s, TKDXQuery %.0f rows/s, ratio %.3f (target >= 0.9)\n",
                    median(plains), median(queries), median(ratios));
        std::printf("median: trace hook on / off %.3f (target >= 0.98)\n", median(traceRatios));
        if (countedRows > 0)
            CountInstructions(countedRows);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_fetch: %s\n", e.what());
        return 1;
    }
    return 0;
}
