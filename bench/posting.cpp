// Posting edits one by one through the dataset against the same updates through
// a plain prepared statement of the client library, in the same process.
//
//   bench_posting [rows] [rounds]      (defaults: 10000 rows, 5 rounds)
//
// The table is the mixed one of the other benchmarks with a unique index on ID.
// Each round edits every row (a text, a NUMERIC(15,2) and a timestamp; the text
// is NULL in every tenth row in the first variant and never in the second), once through the dataset (Edit, set three
// fields, Post, Next; the update statement is prepared once) and once through the
// plain loop; each round's transaction is rolled back so both start from the
// same rows. Fetching the rows into the dataset is not timed. Printed: edits per
// second of both and the ratio of their times (dataset / plain, target <= 1.3).
#include "bench/BenchSupport.h"
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "dataset/KDXDataSet.h"
#include "platform/DateTime.h"
#include "tests/support/EmbeddedDatabase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace qv;

namespace {

void Check(ISC_STATUS r)
{
    if (r)
        RaiseEngineError();
}

const TDateTime Base = EncodeDate(2021, 3, 1);

// Every tenth name is NULL in the realistic variant; none in the other.
bool withNulls = true;
bool NameIsNull(long i) { return withNulls && i % 10 == 0; }
std::string NameOf(long i) { return "edited name " + std::to_string(i); }

// Seconds for `rows` updates through one prepared statement with one parameter area.
double PlainUpdates(const std::string& path, long rows)
{
    ISC_STATUS* sv = CurrentStatusVector();
    const auto& api = ClientEntryTable;
    isc_db_handle db = bench::PlainAttach(path, "WIN1251");
    isc_tr_handle tr = bench::PlainStart(db, true);
    isc_stmt_handle st = 0;

    const auto start = bench::Clock::now();
    std::vector<char> memory(XSQLDA_LENGTH(4), 0);
    auto* in = reinterpret_cast<XSQLDA*>(memory.data());
    in->version = SQLDA_VERSION1;
    in->sqln = 4;
    Check(api.isc_dsql_alloc_statement2(sv, &db, &st));
    Check(api.isc_dsql_prepare(sv, &tr, &st, 0, "update T set NAME = ?, AMOUNT = ?, CREATED = ? where ID = ?", 3,
                               nullptr));
    Check(api.isc_dsql_describe_bind(sv, &st, 1, in));
    std::vector<std::vector<char>> buffers(4);
    std::vector<short> nulls(4, 0);
    for (int i = 0; i < 4; ++i) {
        XSQLVAR& v = in->sqlvar[i];
        buffers[static_cast<size_t>(i)].resize(static_cast<size_t>(v.sqllen) + 2);
        v.sqldata = buffers[static_cast<size_t>(i)].data();
        v.sqlind = &nulls[static_cast<size_t>(i)];
    }
    for (long i = 0; i < rows; ++i) {
        XSQLVAR* v = in->sqlvar;
        if (NameIsNull(i)) {
            nulls[0] = -1;
        } else {
            nulls[0] = 0;
            const std::string name = NameOf(i);
            const auto length = static_cast<short>(name.size());
            std::memcpy(v[0].sqldata, &length, 2);
            std::memcpy(v[0].sqldata + 2, name.data(), name.size());
        }
        const int64_t amount = i;  // i / 100 at scale -2
        std::memcpy(v[1].sqldata, &amount, 8);
        tm t{};
        const TDateTime created = Base + static_cast<double>(i) / 86400.0;
        int year, month, day, hour, minute, second, ms;
        DecodeDate(created, year, month, day);
        DecodeTime(created, hour, minute, second, ms);
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        ISC_TIMESTAMP ts;
        api.isc_encode_timestamp(&t, &ts);
        std::memcpy(v[2].sqldata, &ts, 8);
        const auto id = static_cast<int32_t>(i);
        std::memcpy(v[3].sqldata, &id, 4);
        Check(api.isc_dsql_execute(sv, &tr, &st, 3, in));
    }
    const double seconds = bench::Seconds(start);
    api.isc_dsql_free_statement(sv, &st, DSQL_drop);
    api.isc_rollback_transaction(sv, &tr);
    api.isc_detach_database(sv, &db);
    return seconds;
}

// Seconds for `rows` edits posted one by one through the dataset.
double DataSetUpdates(const std::string& path, long rows)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    db.SetSQLDialect(3);
    db.SynchronizeTime = false;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"write", "read_committed", "rec_version", "nowait"});
    db.Open();
    TKDXDataSet ds;
    ds.SetDatabase(&db);
    ds.SetTransaction(&tr);
    ds.SetSelectSQLText(std::string("select ") + bench::MixedColumns + " from T order by ID");
    ds.SetUpdateSQL({"update T set NAME = ?NAME, AMOUNT = ?AMOUNT, CREATED = ?CREATED where ID = ?OLD_ID"});
    ds.Open();
    ds.FetchAllRecords();
    ds.First();
    TField& name = ds.FieldByName("NAME");
    TField& amount = ds.FieldByName("AMOUNT");
    TField& created = ds.FieldByName("CREATED");

    const auto start = bench::Clock::now();
    long edits = 0;
    for (long i = 0; i < rows && !ds.Eof(); ++i, ds.Next()) {
        ds.Edit();
        if (NameIsNull(i))
            name.Clear();
        else
            name.SetAsString(NameOf(i));
        amount.SetAsCurrency(static_cast<TCurrency>(i) * 100);
        created.SetAsDateTime(Base + static_cast<double>(i) / 86400.0);
        ds.Post();
        ++edits;
    }
    const double seconds = bench::Seconds(start);
    if (edits != rows)
        std::fprintf(stderr, "dataset posted %ld edits, expected %ld\n", edits, rows);
    ds.Close();
    tr.Rollback();
    db.Close();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const long rows = argc > 1 ? std::atol(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    try {
        TKDXDatabase loader;  // loads the client library for the plain loop too
        test::EmbeddedDatabase file(bench::MixedTableScript(rows) + "commit;\ncreate unique index T_ID on T (ID);\n");
        for (bool nulls : {true, false}) {
            withNulls = nulls;
            std::printf("%s:\n", nulls ? "names NULL in every tenth row" : "no NULL names");
            std::vector<double> plain, dataset, ratios;
            for (int round = 0; round < rounds; ++round) {
                // Each side runs first in every other round: the rolled-back versions
                // the first leaves behind are the second's to clean up.
                double p = 0, d = 0;
                if (round % 2 == 0) {
                    p = PlainUpdates(file.Path(), rows);
                    d = DataSetUpdates(file.Path(), rows);
                } else {
                    d = DataSetUpdates(file.Path(), rows);
                    p = PlainUpdates(file.Path(), rows);
                }
                plain.push_back(p);
                dataset.push_back(d);
                ratios.push_back(d / p);
                std::printf("  round %d: plain %.0f edits/s, dataset %.0f edits/s, time ratio %.3f\n", round,
                            static_cast<double>(rows) / p, static_cast<double>(rows) / d, d / p);
            }
            std::printf("  median: plain %.0f edits/s, dataset %.0f edits/s\n",
                        static_cast<double>(rows) / bench::Median(plain),
                        static_cast<double>(rows) / bench::Median(dataset));
            std::printf("  median: time ratio dataset/plain %.3f (target <= 1.3)\n", bench::Median(ratios));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_posting: %s\n", e.what());
        return 1;
    }
    return 0;
}
