// Dataset throughput: a TKDXDataSet over a mixed-type table fetching every row
// into its cache (FetchAllRecords), then a walk over every record reading every
// field, against a plain prepare/execute/fetch loop over the client library in
// the same process on the same database. Two tables: a narrow one over WIN1251
// (also read at 2N rows for the growth), and a wide one over UTF8 whose
// VARCHAR(200) takes 800 bytes, with NULLs and some long texts. Memory: the
// cache against rows x RecordSize, and the peak resident memory added while
// fetching against the final cache.
//
// On a virtual machine whose host takes back the memory the guest frees, the
// first write to fresh memory costs far more than the writing itself; the plain
// loop stores nothing and never pays it. So the fetch ratio is also printed by
// run order (a dataset that follows another one reuses memory the host still
// backs). Qt's own driver for this server (QIBASE) fetching the same rows into
// its scrollable query runs last in every round. A closing probe times writing that much fresh memory, once after a
// pause and once right after freeing it, and tells whether the guest reports
// free memory to its host.
//
// Under callgrind (--collect-atstart=no) the plain loop's fetch and the
// dataset's open and fetch-all are counted apart, one dump file each:
//   valgrind --tool=callgrind --collect-atstart=no bench_dataset 100000 1 wide
//
//   bench_dataset [rows] [rounds] [narrow|wide]      (defaults: 1000000 rows, 3 rounds, both tables)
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
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <sys/mman.h>

using namespace qv;

namespace {

// "first" stops the scan after the rows asked for, so N and 2N rows cost what they read.
std::string SelectFor(long rows)
{
    return "select first " + std::to_string(rows) + " " + bench::MixedColumns + " from T";
}

struct DataSetFigures {
    double fetchSeconds = 0, walkSeconds = 0;
    size_t cacheBytes = 0, recordBytes = 0, peakBytes = 0;
    int recordSize = 0;
};

DataSetFigures DataSetRun(const std::string& path, long rows, const std::string& charset)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    bench::OpenForReading(db, tr, path, charset);
    TKDXDataSet ds;
    ds.SetDatabase(&db);
    ds.SetTransaction(&tr);
    ds.SetSelectSQLText(SelectFor(rows));
    ds.Prepare();  // metadata look-ups happen once per process, outside the timing

    DataSetFigures f;
    const size_t residentBefore = bench::ResidentBytes();
    bench::ResetPeakResident();
    auto start = bench::Clock::now();
    bench::CountBegin();
    ds.Open();
    ds.FetchAllRecords();
    bench::CountEnd();
    f.fetchSeconds = bench::Seconds(start);
    bench::CountDump("dataset fetch-all");
    const size_t peak = bench::PeakResidentBytes();
    f.peakBytes = peak > residentBefore ? peak - residentBefore : 0;
    f.recordSize = ds.RecordSize();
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

// Seconds for Qt's own driver for this server (QIBASE) to fetch every row into
// its scrollable query's cache, as the dataset fetches into its own: executed,
// then moved to the last row. Below 0 when the driver is missing.
double QtFetchAll(const std::string& path, long rows, const std::string& charset)
{
    double seconds = -1;
    const QString name = QStringLiteral("bench");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
        if (db.isValid()) {
            db.setDatabaseName(QString::fromStdString(path));
            db.setUserName(QStringLiteral("SYSDBA"));
            db.setConnectOptions(QStringLiteral("ISC_DPB_LC_CTYPE=") + QString::fromStdString(charset));
            if (!db.open())
                throw std::runtime_error("Qt's driver: " + db.lastError().text().toStdString());
            QSqlQuery q(db);
            q.setForwardOnly(false);
            const auto start = bench::Clock::now();
            if (!q.exec(QString::fromStdString(SelectFor(rows))))
                throw std::runtime_error("Qt's driver: " + q.lastError().text().toStdString());
            q.last();
            seconds = bench::Seconds(start);
            if (q.at() + 1 != rows)
                std::fprintf(stderr, "Qt's query holds %d rows, expected %ld\n", q.at() + 1, rows);
            q = QSqlQuery();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return seconds;
}

void RunTable(const char* title, const std::string& script, const std::string& charset, long rows, int rounds,
              bool scaling, double fetchTarget)
{
    std::printf("%s: %ld rows\n", title, scaling ? 2 * rows : rows);
    std::fflush(stdout);
    test::EmbeddedDatabase::Options options;
    options.charset = charset;
    bench::CachedDatabase file(std::string(title) + "-" + std::to_string(scaling ? 2 * rows : rows), script, options);

    std::vector<double> fetchRatios, walkRatios, growth, memoryRatios, peakRatios, plainRates, fetchRates;
    std::vector<double> afterPlain, afterDataSet;  // fetch ratios by what ran just before
    std::vector<double> qtRatios, againstQt;  // Qt's fetch-all against the plain loop; the dataset's against Qt's
    // The engine's own page buffers fill while any reader scans: what the plain
    // loop adds to resident memory is the engine's share, not the dataset's.
    size_t enginePeak = 0;
    const auto plainLoop = [&] {
        const size_t before = bench::ResidentBytes();
        bench::ResetPeakResident();
        const double rate = bench::PlainLoop(file.Path(), SelectFor(rows), rows, bench::Timestamps::Raw, charset);
        bench::CountDump("plain loop");
        const size_t peak = bench::PeakResidentBytes();
        enginePeak = peak > before ? peak - before : 0;
        return rate;
    };
    for (int round = 0; round < rounds; ++round) {
        double plain;
        DataSetFigures one, two;
        // Alternate the order so neither side always runs on a warmer cache.
        if (round % 2 == 0) {
            plain = plainLoop();
            one = DataSetRun(file.Path(), rows, charset);
            if (scaling)
                two = DataSetRun(file.Path(), 2 * rows, charset);
        } else {
            if (scaling)
                two = DataSetRun(file.Path(), 2 * rows, charset);
            one = DataSetRun(file.Path(), rows, charset);
            plain = plainLoop();
        }
        // Qt's query last in every round, so the dataset's order stays as it was.
        const double qt = QtFetchAll(file.Path(), rows, charset);
        const double fetchRate = static_cast<double>(rows) / one.fetchSeconds;
        const size_t ownPeak = one.peakBytes > enginePeak ? one.peakBytes - enginePeak : 0;
        const double peakRatio = static_cast<double>(ownPeak) / static_cast<double>(one.cacheBytes);
        std::printf("%s round %d: plain loop %.0f rows/s; dataset fetch-all %.0f rows/s (time x%.3f), walk %.3f s "
                    "(%.2f of fetch); record %d bytes, cache %zu bytes for %zu (x%.3f), peak resident +%zu, less the engine's +%zu "
                    "seen by the plain loop: x%.3f of the cache",
                    title, round + 1, plain, fetchRate, plain / fetchRate, one.walkSeconds,
                    one.walkSeconds / one.fetchSeconds, one.recordSize, one.cacheBytes, one.recordBytes,
                    static_cast<double>(one.cacheBytes) / static_cast<double>(one.recordBytes), one.peakBytes,
                    enginePeak, peakRatio);
        if (scaling)
            std::printf("; %ld rows %.3f s, %ld rows %.3f s (x%.2f)", rows, one.fetchSeconds, 2 * rows,
                        two.fetchSeconds, two.fetchSeconds / one.fetchSeconds);
        if (qt > 0) {
            const double plainSeconds = static_cast<double>(rows) / plain;
            std::printf("; Qt's scrollable query %.3f s (time x%.3f), dataset / Qt x%.3f", qt, qt / plainSeconds,
                        one.fetchSeconds / qt);
            qtRatios.push_back(qt / plainSeconds);
            againstQt.push_back(one.fetchSeconds / qt);
        }
        std::printf("\n");
        std::fflush(stdout);
        plainRates.push_back(plain);
        fetchRates.push_back(fetchRate);
        fetchRatios.push_back(plain / fetchRate);
        (round % 2 == 0 ? afterPlain : afterDataSet).push_back(plain / fetchRate);
        walkRatios.push_back(one.walkSeconds / one.fetchSeconds);
        if (scaling)
            growth.push_back(two.fetchSeconds / one.fetchSeconds);
        memoryRatios.push_back(static_cast<double>(one.cacheBytes) / static_cast<double>(one.recordBytes));
        peakRatios.push_back(peakRatio);
    }
    std::printf("%s median: plain loop %.0f rows/s, dataset fetch-all %.0f rows/s\n", title,
                bench::Median(plainRates), bench::Median(fetchRates));
    std::printf("%s median: fetch-all time x%.3f of the plain loop (target <= %.2f), walk/fetch %.2f (target <= "
                "1.0), cache/(rows x RecordSize) %.3f (target <= 1.25), peak resident during fetch (engine's share "
                "excluded) x%.3f of the cache (target <= 1.1)",
                title, bench::Median(fetchRatios), fetchTarget, bench::Median(walkRatios), bench::Median(memoryRatios),
                bench::Median(peakRatios));
    if (scaling)
        std::printf(", 2N/N time %.2f (target <= 2.2)", bench::Median(growth));
    std::printf("\n");
    if (!qtRatios.empty())
        std::printf("%s median: Qt's scrollable query (QIBASE) fetch-all time x%.3f of the plain loop; the dataset's "
                    "time x%.3f of Qt's (target < 1)\n",
                    title, bench::Median(qtRatios), bench::Median(againstQt));
    else
        std::printf("%s: Qt's driver for this server (QIBASE) is not installed; no comparison\n", title);
    if (!afterDataSet.empty())
        std::printf("%s median by run order: fetch-all time x%.3f where the dataset ran right after the plain loop, "
                    "x%.3f right after another dataset\n",
                    title, bench::Median(afterPlain), bench::Median(afterDataSet));
    std::fflush(stdout);
}

// Seconds to map and write once `bytes` of fresh memory in large or in ordinary pages.
double WriteFreshMemory(size_t bytes, bool large)
{
    const auto start = bench::Clock::now();
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return 0;
    madvise(mem, bytes, large ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    auto* p = static_cast<volatile char*>(mem);
    for (size_t i = 0; i < bytes; i += 4096)
        p[i] = 1;
    const double seconds = bench::Seconds(start);
    munmap(mem, bytes);
    return seconds;
}

void FreshMemoryProbe(size_t bytes)
{
    for (const bool large : {true, false}) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double afterPause = WriteFreshMemory(bytes, large);
        const double rightAfter = WriteFreshMemory(bytes, large);
        std::printf("fresh memory: writing %zu MB once in %s pages takes %.3f s after a 3 s pause, %.3f s right "
                    "after freeing it\n",
                    bytes >> 20, large ? "2 MB" : "4 KB", afterPause, rightAfter);
    }
    // A guest that reports free blocks of this order (and up) gives them back to its host.
    if (std::FILE* f = std::fopen("/sys/module/page_reporting/parameters/page_reporting_order", "r")) {
        int order = -1;
        if (std::fscanf(f, "%d", &order) == 1)
            std::printf("free page reporting to the host: blocks of order %d and up (%s)\n", order,
                        order <= 10 ? "on" : "off in effect");
        std::fclose(f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Qt's driver converts timestamps through the local time zone; UTC keeps that cheap.
    setenv("TZ", "UTC", 0);
    QCoreApplication application(argc, argv);
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    // A third argument picks one table: "narrow" or "wide".
    const std::string only = argc > 3 ? argv[3] : "";
    try {
        CheckClientLibrary();
        if (only.empty() || only == "narrow")
            RunTable("narrow", bench::MixedTableScript(2 * rows), "WIN1251", rows, rounds, true, 1.15);
        if (only.empty() || only == "wide")
            RunTable("wide", bench::WideTableScript(rows), "UTF8", rows, rounds, false, 1.3);
        // The size of the wide table's cache (853 bytes a record).
        FreshMemoryProbe(static_cast<size_t>(rows) * 853);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_dataset: %s\n", e.what());
        return 1;
    }
    return 0;
}
