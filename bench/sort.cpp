// Sorting the cached records: a TKDXDataSet holding every row of a mixed-type
// table sorts its cache by one INTEGER field and by one VARCHAR field, against
// std::stable_sort of the same keys already extracted into a vector (the
// practical limit), in the same process. Keys are in no particular order; the
// texts share a long common start, as generated names do.
//
//   bench_sort [rows] [rounds]      (defaults: 1000000 rows, 3 rounds)
#include "bench/BenchSupport.h"
#include "client/ClientLibrary.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/KDXDataSet.h"
#include "tests/support/EmbeddedDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Builds the script that creates and fills S. K is rand() scaled to at most 2147483647, so it fits
// INTEGER, and the same number ends NAME: a K of 1073741824 gives "customer name 1073741824". That
// is 14 characters of common start plus at most 10 digits, within varchar(30). ID counts up from
// 0, which gives SortSeconds an order to return to.
std::string SortTableScript(long rows)
{
    // K is drawn at random: a multiplicative sequence leaves runs that a merge
    // sort profits from, which no real column of keys offers.
    return "create table S (ID integer, K integer, NAME varchar(30), AMOUNT numeric(15,2), PRICE double precision, "
           "CREATED timestamp);\n"
           "set term ^ ;\n"
           "execute block as declare i integer = 0; declare k bigint; begin while (i < " +
           std::to_string(rows) +
           ") do begin k = cast(rand() * 2147483647 as bigint); "
           "insert into S values (:i, :k, 'customer name ' || :k, :i / 7.0, :i * 0.5, "
           "dateadd(:i second to timestamp '2020-01-01 00:00:00')); i = i + 1; end end^\n"
           "set term ; ^\n";
}

// Times the reference sort. The copy is made before the clock starts, so copying is not counted
// and the caller's keys stay unsorted for the next round. Adding the size to the sink keeps the
// result in use.
template <typename T>
double StableSortSeconds(const std::vector<T>& keys)
{
    std::vector<T> copy = keys;
    const auto start = bench::Clock::now();
    std::stable_sort(copy.begin(), copy.end());
    const double seconds = bench::Seconds(start);
    bench::sink = bench::sink + static_cast<double>(copy.size());
    return seconds;
}

// Times one ascending sort of the cache. Going back to ID order first gives each measurement the
// same starting point; otherwise the NAME sort would begin with records already arranged by K, the
// number its texts end in.
double SortSeconds(TKDXDataSet& ds, const char* field)
{
    ds.SortRecords({"ID"}, {true});  // back to the table's order, untimed
    const auto start = bench::Clock::now();
    ds.SortRecords({field}, {true});
    return bench::Seconds(start);
}

// Walks the whole dataset and compares each value with the one before it. Equal neighbours pass,
// since only a smaller value fails, and an empty dataset counts as ordered. The read callback must
// take its value from the current record, because the walk moves the dataset's cursor.
template <typename T, typename Read>
bool Ordered(TKDXDataSet& ds, Read read)
{
    // Only a placeholder until the first record is read; the flag keeps it out of the comparison.
    T last{};
    bool first = true;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        T value = read();
        if (!first && value < last)
            return false;
        last = std::move(value);
        first = false;
    }
    return true;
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
        test::EmbeddedDatabase file(SortTableScript(rows));

        TKDXDatabase db;
        TKDXTransaction tr;
        bench::OpenForReading(db, tr, file.Path());
        TKDXDataSet ds;
        ds.SetDatabase(&db);
        ds.SetTransaction(&tr);
        ds.SetSelectSQLText("select ID, K, NAME, AMOUNT, PRICE, CREATED from S");
        ds.Open();
        // Brings every row into the cache before anything is timed, so the sorts do not include
        // fetching.
        ds.FetchAllRecords();
        std::printf("%d records of %d bytes cached\n", ds.CachedCount(), ds.RecordSize());

        // The keys are copied out once, before any sorting, so the reference sorts start from the
        // order in which the rows were fetched.
        std::vector<int32_t> ints;
        std::vector<std::string> texts;
        ints.reserve(static_cast<size_t>(rows));
        texts.reserve(static_cast<size_t>(rows));
        // These references are looked up once and follow the cursor: the extraction loop and both
        // order checks read the current record through them.
        TField& k = ds.FieldByName("K");
        TField& name = ds.FieldByName("NAME");
        for (ds.First(); !ds.Eof(); ds.Next()) {
            ints.push_back(k.AsInteger());
            texts.push_back(name.AsString());
        }

        // Ratios are kept per round, pairing times measured close together. Their median can
        // differ from the ratio of the medians: sorts of 3, 2 and 4 s against limits of 1, 2 and 3
        // s give a median ratio of 1.33, but 3 / 2 = 1.5 from the medians.
        std::vector<double> intRatios, textRatios, intTimes, textTimes, intLimits, textLimits;
        for (int round = 0; round < rounds; ++round) {
            const double intLimit = StableSortSeconds(ints);
            const double intTime = SortSeconds(ds, "K");
            // The check runs outside the timed part. A wrong order is reported on stderr and the
            // round's times are still recorded.
            if (!Ordered<int32_t>(ds, [&] { return k.AsInteger(); }))
                std::fprintf(stderr, "not ordered by K\n");
            const double textLimit = StableSortSeconds(texts);
            const double textTime = SortSeconds(ds, "NAME");
            if (!Ordered<std::string>(ds, [&] { return name.AsString(); }))
                std::fprintf(stderr, "not ordered by NAME\n");
            std::printf("round %d: INTEGER sort %.3f s, stable_sort %.3f s (x%.2f); VARCHAR sort %.3f s, "
                        "stable_sort %.3f s (x%.2f)\n",
                        round + 1, intTime, intLimit, intTime / intLimit, textTime, textLimit, textTime / textLimit);
            std::fflush(stdout);
            intTimes.push_back(intTime);
            intLimits.push_back(intLimit);
            textTimes.push_back(textTime);
            textLimits.push_back(textLimit);
            intRatios.push_back(intTime / intLimit);
            textRatios.push_back(textTime / textLimit);
        }
        std::printf("median: INTEGER %.3f s against stable_sort %.3f s, ratio %.2f (target <= 2.0)\n",
                    bench::Median(intTimes), bench::Median(intLimits), bench::Median(intRatios));
        std::printf("median: VARCHAR %.3f s against stable_sort %.3f s, ratio %.2f (target <= 2.0)\n",
                    bench::Median(textTimes), bench::Median(textLimits), bench::Median(textRatios));
        // Closed from the inside out: the dataset before the transaction it reads in, and that
        // before the connection.
        ds.Close();
        tr.Commit();
        db.Close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_sort: %s\n", e.what());
        return 1;
    }
    return 0;
}
