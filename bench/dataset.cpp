// Dataset throughput: a TKDXDataSet over a mixed-type table fetching every row
// into its cache (FetchAllRecords), then a walk over every record reading every
// field, against a plain prepare/execute/fetch loop over the client library in
// the same process on the same database. Also the growth from N to 2N rows and
// the cache's memory against rows x RecordSize.
//
//   bench_dataset [rows] [rounds]      (defaults: 1000000 rows, 3 rounds)
#include "bench/BenchSupport.h"
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/KDXDataSet.h"
#include "platform/DateTime.h"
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

// "first" stops the scan after the rows asked for, so N and 2N rows cost what they read.
std::string SelectFor(long rows)
{
    return "select first " + std::to_string(rows) + " " + bench::MixedColumns + " from T";
}

struct DataSetFigures {
    double fetchSeconds = 0, walkSeconds = 0;
    size_t cacheBytes = 0, recordBytes = 0;
};

DataSetFigures DataSetRun(const std::string& path, long rows)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    bench::OpenForReading(db, tr, path);
    TKDXDataSet ds;
    ds.SetDatabase(&db);
    ds.SetTransaction(&tr);
    ds.SetSelectSQLText(SelectFor(rows));
    ds.Prepare();  // metadata look-ups happen once per process, outside the timing

    DataSetFigures f;
    auto start = bench::Clock::now();
    ds.Open();
    ds.FetchAllRecords();
    f.fetchSeconds = bench::Seconds(start);
    f.cacheBytes = ds.CacheAllocated();
    f.recordBytes = static_cast<size_t>(ds.RecordSize()) * static_cast<size_t>(ds.CachedCount());

    start = bench::Clock::now();
    const int n = ds.FieldCount();
    std::vector<TField*> fields;
    for (int i = 0; i < n; ++i)
        fields.push_back(&ds.Fields(i));
    double acc = 0;
    long count = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        ++count;
        acc += fields[0]->AsInteger() + fields[1]->AsFloat() + static_cast<double>(fields[2]->AsString().size()) +
               static_cast<double>(fields[3]->AsCurrency()) / 10000 + fields[4]->AsFloat() + fields[5]->AsDateTime();
    }
    f.walkSeconds = bench::Seconds(start);
    bench::sink = bench::sink + acc;
    if (count != rows)
        std::fprintf(stderr, "dataset walked %ld rows, expected %ld\n", count, rows);
    ds.Close();
    tr.Commit();
    db.Close();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    try {
        CheckClientLibrary();
        std::printf("filling %ld rows...\n", 2 * rows);
        std::fflush(stdout);
        const std::string script = bench::MixedTableScript(2 * rows);
        test::EmbeddedDatabase file(script);

        std::vector<double> fetchRatios, walkRatios, scaling, memoryRatios, plainRates, fetchRates;
        for (int round = 0; round < rounds; ++round) {
            double plain;
            DataSetFigures one, two;
            if (round % 2 == 0) {
                plain = bench::PlainLoop(file.Path(), SelectFor(rows), rows, bench::Timestamps::Raw);
                one = DataSetRun(file.Path(), rows);
                two = DataSetRun(file.Path(), 2 * rows);
            } else {
                two = DataSetRun(file.Path(), 2 * rows);
                one = DataSetRun(file.Path(), rows);
                plain = bench::PlainLoop(file.Path(), SelectFor(rows), rows, bench::Timestamps::Raw);
            }
            const double fetchRate = static_cast<double>(rows) / one.fetchSeconds;
            std::printf("round %d: plain loop %.0f rows/s; dataset fetch-all %.0f rows/s (ratio %.3f), walk %.3f s "
                        "(%.2f of fetch); %ld rows %.3f s, %ld rows %.3f s (x%.2f); cache %zu bytes for %zu "
                        "(x%.3f)\n",
                        round + 1, plain, fetchRate, fetchRate / plain, one.walkSeconds,
                        one.walkSeconds / one.fetchSeconds, rows, one.fetchSeconds, 2 * rows, two.fetchSeconds,
                        two.fetchSeconds / one.fetchSeconds, one.cacheBytes, one.recordBytes,
                        static_cast<double>(one.cacheBytes) / static_cast<double>(one.recordBytes));
            std::fflush(stdout);
            plainRates.push_back(plain);
            fetchRates.push_back(fetchRate);
            fetchRatios.push_back(fetchRate / plain);
            walkRatios.push_back(one.walkSeconds / one.fetchSeconds);
            scaling.push_back(two.fetchSeconds / one.fetchSeconds);
            memoryRatios.push_back(static_cast<double>(one.cacheBytes) / static_cast<double>(one.recordBytes));
        }
        std::printf("median: plain loop %.0f rows/s, dataset fetch-all %.0f rows/s\n", bench::Median(plainRates),
                    bench::Median(fetchRates));
        std::printf("median: fetch-all ratio %.3f (target >= 0.8), walk/fetch %.2f (target <= 1.0), "
                    "2N/N time %.2f (target <= 2.2), cache/(rows x RecordSize) %.3f (target <= 1.25)\n",
                    bench::Median(fetchRatios), bench::Median(walkRatios), bench::Median(scaling), bench::Median(memoryRatios));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_dataset: %s\n", e.what());
        return 1;
    }
    return 0;
}
