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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qv;

namespace {

const std::string Select = std::string("select ") + bench::MixedColumns + " from T";

double QueryLoop(const std::string& path, long expected, bool traceActive = true)
{
    if (TKDXSQLMonitorHook* hook = MonitorHook())
        hook->SetActive(traceActive);
    TKDXDatabase db;
    TKDXTransaction tr;
    bench::OpenForReading(db, tr, path);
    tr.StartTransaction();

    const auto start = bench::Clock::now();
    TKDXQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SetSQLText(Select);
    q.ExecQuery();
    long rows = 0;
    double acc = 0;
    while (!q.Eof()) {
        ++rows;
        acc += q.Fields(0).AsInteger() + static_cast<double>(q.Fields(1).AsInt64()) +
               static_cast<double>(q.Fields(2).AsString().size()) + static_cast<double>(q.Fields(3).AsCurrency()) / 10000 +
               q.Fields(4).AsDouble() + q.Fields(5).AsDateTime();
        q.Next();
    }
    const double seconds = bench::Seconds(start);
    bench::sink = bench::sink + acc;
    q.Close();
    tr.Commit();
    db.Close();
    if (rows != expected)
        std::fprintf(stderr, "TKDXQuery read %ld rows, expected %ld\n", rows, expected);
    return static_cast<double>(rows) / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    try {
        CheckClientLibrary();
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
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_fetch: %s\n", e.what());
        return 1;
    }
    return 0;
}
