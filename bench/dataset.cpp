// Dataset throughput: a TKDXDataSet over a mixed-type table fetching every row
// into its cache (FetchAllRecords), then a walk over every record reading every
// field, against a plain prepare/execute/fetch loop over the client library in
// the same process on the same database. Also the growth from N to 2N rows and
// the cache's memory against rows x RecordSize.
//
//   bench_dataset [rows] [rounds]      (defaults: 1000000 rows, 3 rounds)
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
using Clock = std::chrono::steady_clock;

namespace {

volatile double sink = 0;

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Check(ISC_STATUS r)
{
    if (r)
        RaiseEngineError();
}

// "first" stops the scan after the rows asked for, so N and 2N rows cost what they read.
std::string SelectFor(long rows)
{
    return "select first " + std::to_string(rows) + " ID, BIG, NAME, AMOUNT, PRICE, CREATED from T";
}

// Rows per second of the plain client loop (converting each column as the dataset does).
double PlainLoop(const std::string& path, long rows)
{
    ISC_STATUS* sv = CurrentStatusVector();
    const auto& api = ClientEntryTable;
    isc_db_handle db = 0;
    isc_tr_handle tr = 0;
    isc_stmt_handle st = 0;
    const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A', isc_dpb_lc_ctype, 7,
                        'W', 'I', 'N', '1', '2', '5', '1'};
    Check(api.isc_attach_database(sv, 0, path.c_str(), &db, sizeof dpb, dpb));
    const char tpb[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
    struct {
        isc_db_handle* database;
        int32_t tpbLength;
        const char* tpb;
    } teb{&db, sizeof tpb, tpb};
    Check(api.isc_start_multiple(sv, &tr, 1, &teb));
    const std::string sql = SelectFor(rows);
    const auto start = Clock::now();
    std::vector<char> memory(XSQLDA_LENGTH(6), 0);
    auto* da = reinterpret_cast<XSQLDA*>(memory.data());
    da->version = SQLDA_VERSION1;
    da->sqln = 6;
    Check(api.isc_dsql_alloc_statement2(sv, &db, &st));
    Check(api.isc_dsql_prepare(sv, &tr, &st, 0, sql.c_str(), 3, da));
    std::vector<std::vector<char>> buffers(6);
    std::vector<short> nulls(6);
    for (int i = 0; i < 6; ++i) {
        buffers[i].resize(static_cast<size_t>(da->sqlvar[i].sqllen) + 2);
        da->sqlvar[i].sqldata = buffers[i].data();
        da->sqlvar[i].sqlind = &nulls[i];
    }
    Check(api.isc_dsql_execute(sv, &tr, &st, 3, nullptr));
    long count = 0;
    double acc = 0;
    while (api.isc_dsql_fetch(sv, &st, 3, da) == 0) {
        ++count;
        int32_t id;
        int64_t big, amount;
        double price;
        ISC_TIMESTAMP ts;
        std::memcpy(&id, da->sqlvar[0].sqldata, 4);
        std::memcpy(&big, da->sqlvar[1].sqldata, 8);
        short len;
        std::memcpy(&len, da->sqlvar[2].sqldata, 2);
        std::string name(da->sqlvar[2].sqldata + 2, static_cast<size_t>(len));
        std::memcpy(&amount, da->sqlvar[3].sqldata, 8);
        std::memcpy(&price, da->sqlvar[4].sqldata, 8);
        std::memcpy(&ts, da->sqlvar[5].sqldata, 8);
        acc += id + static_cast<double>(big) + static_cast<double>(name.size()) + static_cast<double>(amount) / 100 +
               price + ts.timestamp_date + ts.timestamp_time / 864000000.0;
    }
    const double seconds = Seconds(start);
    sink = sink + acc;
    api.isc_dsql_free_statement(sv, &st, DSQL_drop);
    api.isc_commit_transaction(sv, &tr);
    api.isc_detach_database(sv, &db);
    if (count != rows)
        std::fprintf(stderr, "plain loop read %ld rows, expected %ld\n", count, rows);
    return static_cast<double>(count) / seconds;
}

struct DataSetFigures {
    double fetchSeconds = 0, walkSeconds = 0;
    size_t cacheBytes = 0, recordBytes = 0;
};

DataSetFigures DataSetRun(const std::string& path, long rows)
{
    TKDXDatabase db;
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    db.SetSQLDialect(3);
    db.SynchronizeTime = false;
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"read", "read_committed", "rec_version", "nowait"});
    db.Open();
    TKDXDataSet ds;
    ds.SetDatabase(&db);
    ds.SetTransaction(&tr);
    ds.SetSelectSQLText(SelectFor(rows));
    ds.Prepare();  // metadata look-ups happen once per process, outside the timing

    DataSetFigures f;
    auto start = Clock::now();
    ds.Open();
    ds.FetchAllRecords();
    f.fetchSeconds = Seconds(start);
    f.cacheBytes = ds.CacheAllocated();
    f.recordBytes = static_cast<size_t>(ds.RecordSize()) * static_cast<size_t>(ds.CachedCount());

    start = Clock::now();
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
    f.walkSeconds = Seconds(start);
    sink = sink + acc;
    if (count != rows)
        std::fprintf(stderr, "dataset walked %ld rows, expected %ld\n", count, rows);
    ds.Close();
    tr.Commit();
    db.Close();
    return f;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
        const std::string script =
            "create table T (ID integer, BIG bigint, NAME varchar(30), AMOUNT numeric(15,2), PRICE double "
            "precision, CREATED timestamp);\n"
            "set term ^ ;\n"
            "execute block as declare i integer = 0; begin while (i < " +
            std::to_string(2 * rows) +
            ") do begin insert into T values (:i, :i * 1000003, 'name ' || :i, :i / 7.0, :i * 0.5, "
            "dateadd(:i second to timestamp '2020-01-01 00:00:00')); i = i + 1; end end^\n"
            "set term ; ^\n";
        test::EmbeddedDatabase file(script);

        std::vector<double> fetchRatios, walkRatios, scaling, memoryRatios, plainRates, fetchRates;
        for (int round = 0; round < rounds; ++round) {
            double plain;
            DataSetFigures one, two;
            if (round % 2 == 0) {
                plain = PlainLoop(file.Path(), rows);
                one = DataSetRun(file.Path(), rows);
                two = DataSetRun(file.Path(), 2 * rows);
            } else {
                two = DataSetRun(file.Path(), 2 * rows);
                one = DataSetRun(file.Path(), rows);
                plain = PlainLoop(file.Path(), rows);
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
        std::printf("median: plain loop %.0f rows/s, dataset fetch-all %.0f rows/s\n", Median(plainRates),
                    Median(fetchRates));
        std::printf("median: fetch-all ratio %.3f (target >= 0.8), walk/fetch %.2f (target <= 1.0), "
                    "2N/N time %.2f (target <= 2.2), cache/(rows x RecordSize) %.3f (target <= 1.25)\n",
                    Median(fetchRatios), Median(walkRatios), Median(scaling), Median(memoryRatios));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_dataset: %s\n", e.what());
        return 1;
    }
    return 0;
}
