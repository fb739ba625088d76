// Comparing the rows of a view of a million rows with those of its new text,
// against what the comparison cannot do without: fetching both selects to the
// end with the plain client loop, in the same process on the same file.
//
// The new text gives the same rows, so every row of both selects is read,
// sorted by the server and merged (the whole of the work); a second text that
// changes one value in a thousand also compares the projection a dependant
// reads. Peak resident memory is printed for both: the embedded engine runs in
// this process, so its page cache and sort buffers are counted too, and the
// comparison's own share stays the same whatever the number of rows.
//
//   bench_compare [rows] [rounds]      (defaults: 1000000 rows, 3 rounds)
#include "app/core/ResultComparison.h"
#include "bench/BenchSupport.h"
#include "tests/support/EmbeddedDatabase.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qv;

namespace {

const std::string Same = std::string("CREATE VIEW V (") + bench::MixedColumns + ") AS select " +
                         bench::MixedColumns + " from T";
const std::string OneInAThousand = "CREATE VIEW V (ID, BIG, NAME, AMOUNT, PRICE, CREATED) AS select ID, BIG, "
                                   "iif(mod(ID, 1000) = 7, 'changed', NAME), AMOUNT, PRICE, CREATED from T";

double Megabytes(size_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    try {
        std::printf("creating %ld rows ...\n", rows);
        std::fflush(stdout);
        test::EmbeddedDatabase file(bench::MixedTableScript(rows) + "create view V (" + bench::MixedColumns +
                                    ") as select " + bench::MixedColumns + " from T;\n"
                                    "create view ON_V (ID, NAME) as select ID, NAME from V;\n");
        const std::string current = std::string("select ") + bench::MixedColumns + " from V";
        const std::string changed = std::string("select ") + bench::MixedColumns + " from T";

        std::vector<double> ours, plain, differing;
        size_t oursPeak = 0, plainPeak = 0, start = 0;
        for (int r = 0; r < rounds; ++r) {
            TViewCatalogue catalogue;
            TpKDXDatabase& db = *catalogue.pKDXDatabase1;
            db.SetAliasName("");
            db.SetDBName(file.Path());
            db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
            db.Open();
            TResultComparison comparison(catalogue);

            start = bench::ResidentBytes();
            bench::ResetPeakResident();
            auto begin = bench::Clock::now();
            const auto same = comparison.Compare("V", Same, {});
            ours.push_back(bench::Seconds(begin));
            oursPeak = std::max(oursPeak, bench::PeakResidentBytes() - start);
            if (!same || !same.Value.Same() || same.Value.rows.currentRows != rows) {
                std::fprintf(stderr, "the comparison failed or found a difference: %s\n", same.Message.c_str());
                return 1;
            }

            begin = bench::Clock::now();
            const auto other = comparison.Compare("V", OneInAThousand, {});
            differing.push_back(bench::Seconds(begin));
            if (!other || other.Value.rows.onlyNew != rows / 1000) {
                std::fprintf(stderr, "the second comparison found %lld rows: %s\n",
                             static_cast<long long>(other.Value.rows.onlyNew), other.Message.c_str());
                return 1;
            }
            db.Close();

            start = bench::ResidentBytes();
            bench::ResetPeakResident();
            const double a = static_cast<double>(rows) / bench::PlainLoop(file.Path(), current, rows, bench::Timestamps::Decoded);
            const double b = static_cast<double>(rows) / bench::PlainLoop(file.Path(), changed, rows, bench::Timestamps::Decoded);
            plain.push_back(a + b);
            plainPeak = std::max(plainPeak, bench::PeakResidentBytes() - start);
        }
        const double o = bench::Median(ours), p = bench::Median(plain);
        std::printf("compare V (%ld rows, the same rows)         %8.3f s   plain loop over both selects %8.3f s   "
                    "ratio %.2fx (target 2x or better)\n",
                    rows, o, p, o / p);
        std::printf("compare V (one value in a thousand changes, and the projection ON_V reads) %8.3f s   ratio %.2fx\n",
                    bench::Median(differing), bench::Median(differing) / p);
        std::printf("peak resident memory above the start: compare %.1f MB, plain loop %.1f MB\n", Megabytes(oursPeak),
                    Megabytes(plainPeak));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
