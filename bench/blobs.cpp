// Reading every view's source through a dataset, in databases of 500, 5,000 and
// 30,000 views: the views list (name, source, description) opened on a
// TKDXDataSet, walked to the end reading each source as text, against a plain
// client loop that fetches the same select and reads every source blob to its
// end, in the same process on the same file, over WIN1251.
//
// Every source read through a dataset stays open as a blob stream of its record,
// registered with the database and the transaction until the dataset closes: the
// figure shows whether those registries cost in proportion to what they hold.
// The databases are built once and kept in the benchmarks' cache folder.
//
//   bench_blobs [rounds] [views ...]      (defaults: 5 rounds; 500 5000 30000 views)
#include "bench/BenchSupport.h"
#include "client/ClientLibrary.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "dataset/KDXDataSet.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Seconds to open the list and read every source through the dataset.
double DataSetSources(const std::string& path, long expected)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    bench::OpenForReading(db, tr, path, "WIN1251");
    // As the plain loop starts its transaction.
    tr.TRParams().Assign({"write", "read_committed", "rec_version", "nowait"});
    TKDXDataSet ds;
    ds.SetDatabase(&db);
    ds.SetTransaction(&tr);
    ds.SetSelectSQLText(bench::AllViewsSelect);
    const auto start = bench::Clock::now();
    ds.Open();
    TField& source = ds.FieldByName("SOURCE");
    long rows = 0;
    size_t bytes = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        ++rows;
        bytes += source.AsString().size();
    }
    const double seconds = bench::Seconds(start);
    bench::sink = bench::sink + static_cast<double>(bytes);
    ds.Close();
    tr.Commit();
    db.Close();
    if (rows != expected)
        std::fprintf(stderr, "the dataset read %ld views, expected %ld\n", rows, expected);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::vector<long> sizes = bench::ViewCounts(argc, argv, 2);
    try {
        CheckClientLibrary();
        std::vector<std::string> lines;
        for (long views : sizes) {
            const auto file = bench::ViewsDatabase(views);
            std::vector<double> ours, plain, ratios;
            // Paired and interleaved: the order alternates so neither side always runs warmer.
            for (int round = 0; round < rounds; ++round) {
                double o, p;
                if (round % 2 == 0) {
                    p = bench::PlainViewsList(file->Path(), "WIN1251", views, true);
                    o = DataSetSources(file->Path(), views);
                } else {
                    o = DataSetSources(file->Path(), views);
                    p = bench::PlainViewsList(file->Path(), "WIN1251", views, true);
                }
                ours.push_back(o);
                plain.push_back(p);
                ratios.push_back(o / p);
                std::printf("%ld views, round %d: dataset %.1f ms, plain loop %.1f ms, ratio %.3f\n", views, round + 1,
                            o * 1e3, p * 1e3, o / p);
                std::fflush(stdout);
            }
            char line[200];
            std::snprintf(line, sizeof line,
                          "%6ld views: every source through the dataset %8.1f ms, plain loop %8.1f ms, ratio %.3fx "
                          "(median of paired ratios; target 1.1x or better)",
                          views, bench::Median(ours) * 1e3, bench::Median(plain) * 1e3, bench::Median(ratios));
            lines.push_back(line);
        }
        for (const auto& line : lines)
            std::printf("%s\n", line.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_blobs: %s\n", e.what());
        return 1;
    }
    return 0;
}
