// Fetch throughput: TKDXQuery reading every column of a mixed-type table as its
// natural type, against a plain prepare/execute/fetch loop over the client
// library with one XSQLDA, in the same process on the same database. A second
// comparison runs the statement loop with the trace hook active (no monitor
// attached) against the same loop with the hook switched off.
//
//   bench_fetch [rows] [rounds]      (defaults: 1000000 rows, 3 rounds)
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
using Clock = std::chrono::steady_clock;

namespace {

const char* const Select = "select ID, BIG, NAME, AMOUNT, PRICE, CREATED from T";

// Keeps the compiler from dropping the reads.
volatile double sink = 0;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Check(ISC_STATUS r)
{
    if (r)
        RaiseEngineError();
}

double PlainLoop(const std::string& path, long expected)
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
    // The published transaction existence block of isc_start_multiple.
    struct {
        isc_db_handle* database;
        int32_t tpbLength;
        const char* tpb;
    } teb{&db, sizeof tpb, tpb};
    Check(api.isc_start_multiple(sv, &tr, 1, &teb));

    const auto start = Clock::now();
    std::vector<char> memory(XSQLDA_LENGTH(6), 0);
    auto* da = reinterpret_cast<XSQLDA*>(memory.data());
    da->version = SQLDA_VERSION1;
    da->sqln = 6;
    Check(api.isc_dsql_alloc_statement2(sv, &db, &st));
    Check(api.isc_dsql_prepare(sv, &tr, &st, 0, Select, 3, da));
    std::vector<std::vector<char>> buffers(6);
    std::vector<short> nulls(6);
    for (int i = 0; i < 6; ++i) {
        XSQLVAR& v = da->sqlvar[i];
        buffers[i].resize(static_cast<size_t>(v.sqllen) + 2);
        v.sqldata = buffers[i].data();
        v.sqlind = &nulls[i];
    }
    Check(api.isc_dsql_execute(sv, &tr, &st, 3, nullptr));
    long rows = 0;
    double acc = 0;
    while (api.isc_dsql_fetch(sv, &st, 3, da) == 0) {
        ++rows;
        int32_t id;
        int64_t big, amount;
        double price;
        std::memcpy(&id, da->sqlvar[0].sqldata, 4);
        std::memcpy(&big, da->sqlvar[1].sqldata, 8);
        const int len = api.isc_vax_integer(da->sqlvar[2].sqldata, 2);
        std::string name(da->sqlvar[2].sqldata + 2, static_cast<size_t>(len));
        std::memcpy(&amount, da->sqlvar[3].sqldata, 8);
        std::memcpy(&price, da->sqlvar[4].sqldata, 8);
        tm t{};
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, da->sqlvar[5].sqldata, 8);
        api.isc_decode_timestamp(&ts, &t);
        const double created = EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) +
                               EncodeTime(t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ts.timestamp_time % 10000 / 10));
        acc += id + static_cast<double>(big) + static_cast<double>(name.size()) + static_cast<double>(amount) / 100 +
               price + created;
    }
    const double seconds = Seconds(start);
    sink = sink + acc;
    api.isc_dsql_free_statement(sv, &st, DSQL_drop);
    api.isc_commit_transaction(sv, &tr);
    api.isc_detach_database(sv, &db);
    if (rows != expected)
        std::fprintf(stderr, "plain loop read %ld rows, expected %ld\n", rows, expected);
    return static_cast<double>(rows) / seconds;
}

double QueryLoop(const std::string& path, long expected, bool traceActive = true)
{
    if (TKDXSQLMonitorHook* hook = MonitorHook())
        hook->SetActive(traceActive);
    TKDXDatabase db;
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    db.SetSQLDialect(3);
    db.SynchronizeTime = false;
    TKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"read", "read_committed", "rec_version", "nowait"});
    db.Open();
    tr.StartTransaction();

    const auto start = Clock::now();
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
    const double seconds = Seconds(start);
    sink = sink + acc;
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
        const std::string script =
            "create table T (ID integer, BIG bigint, NAME varchar(30), AMOUNT numeric(15,2), PRICE double "
            "precision, CREATED timestamp);\n"
            "set term ^ ;\n"
            "execute block as declare i integer = 0; begin while (i < " +
            std::to_string(rows) +
            ") do begin insert into T values (:i, :i * 1000003, 'name ' || :i, :i / 7.0, :i * 0.5, "
            "dateadd(:i second to timestamp '2020-01-01 00:00:00')); i = i + 1; end end^\n"
            "set term ; ^\n";
        test::EmbeddedDatabase file(script);

        std::vector<double> plains, queries, ratios, traceRatios;
        for (int round = 0; round < rounds; ++round) {
            // Alternate the order so neither side always runs on a warmer cache.
            double plain, query;
            if (round % 2 == 0) {
                plain = PlainLoop(file.Path(), rows);
                query = QueryLoop(file.Path(), rows);
            } else {
                query = QueryLoop(file.Path(), rows);
                plain = PlainLoop(file.Path(), rows);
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
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
        };
        std::printf("median: plain loop %.0f rows/s, TKDXQuery %.0f rows/s, ratio %.3f (target >= 0.9)\n",
                    median(plains), median(queries), median(ratios));
        std::printf("median: trace hook on / off %.3f (target >= 0.98)\n", median(traceRatios));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_fetch: %s\n", e.what());
        return 1;
    }
    return 0;
}
