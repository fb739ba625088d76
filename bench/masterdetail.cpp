// Master-detail scrolling: a 10,000-row master scrolled row by row, with the
// event loop running between moves as a window's would, and resting every
// `burst` rows. A detail that waits for the end of scrolling must reopen no more
// than once per rest; its cost while scrolling is compared with scrolling the
// master alone and with a detail that reopens on every row.
//
//   bench_masterdetail [rows] [burst] [rounds]
#include "bench/BenchSupport.h"
#include "dataset/pKDXDataSet.h"
#include "tests/support/EmbeddedDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::bench;

namespace {

// Masters with a UTF8 text column (every tenth NULL); three details each, wide.
std::string Script(long rows)
{
    // Detail IDs come from MASTER_ID * 3 + k with k from 0 to 2, so they stay unique without a
    // generator: master 1 gets 3, 4, 5 and master 2 gets 6, 7, 8. Only k = 1 carries a NOTE,
    // padded to 150 characters; the other two details hold NULL. The index on MASTER_ID serves the
    // detail's where clause.
    return "create table MASTERS (ID integer not null primary key, TITLE varchar(200) character set UTF8);\n"
           "create table DETAILS (ID integer not null primary key, MASTER_ID integer, AMOUNT numeric(15,2),\n"
           "  CREATED timestamp, NOTE varchar(200) character set UTF8);\n"
           "create index DETAILS_MASTER on DETAILS (MASTER_ID);\n"
           "set term ^ ;\n"
           "execute block as declare m integer = 1; declare k integer; begin\n"
           "  while (m <= " + std::to_string(rows) + ") do begin\n"
           "    insert into MASTERS values (:m, iif(mod(:m, 10) = 0, null, _UTF8 'Заголовок ' || :m));\n"
           "    k = 0;\n"
           "    while (k < 3) do begin\n"
           "      insert into DETAILS values (:m * 3 + :k, :m, :m * 1.25, current_timestamp,\n"
           "        iif(mod(:k, 2) = 0, null, rpad(_UTF8 'Примечание ', 150, _UTF8 'ж')));\n"
           "      k = k + 1;\n"
           "    end\n"
           "    m = m + 1;\n"
           "  end\n"
           "end^\n"
           "set term ; ^\n";
}

// Result of one pass over the master. The counters start at zero and the detail's AfterOpen
// handler and the scroll loop fill them.
struct Run {
    double scrollSeconds = 0;
    int reopens = 0;
    int rests = 0;
    // Largest number of openings between the end of one rest and the end of the next, so it
    // includes those made while scrolling.
    int worstReopensPerRest = 0;
};

// Keeps the event loop turning until the time is up, so that timers can fire meanwhile. With 0 the
// condition fails at once and no event is processed.
void ProcessFor(int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

// detailMode: 0 no detail, 1 detail reopening on every row, 2 detail waiting for the rest.
Run Scroll(const std::string& path, int detailMode, long burst)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    OpenForReading(db, tr, path);
    TpKDXDataSet master, detail;
    master.SetDatabase(&db);
    master.SetTransaction(&tr);
    // The alias gives the master field the name of the detail's :MASTER_ID parameter, which is how
    // the two queries are tied together.
    master.SetSelectSQLText("select ID as MASTER_ID, TITLE from MASTERS order by ID");
    detail.SetDatabase(&db);
    detail.SetTransaction(&tr);
    detail.SetSelectSQLText("select ID, AMOUNT, CREATED, NOTE from DETAILS where MASTER_ID = :MASTER_ID");
    TDataSource source(&master);
    Run run;
    // Counts every opening of the detail, whatever caused it; run is captured by reference, so the
    // handler writes into the result being built.
    detail.AfterOpen = [&](TDataSet&) { ++run.reopens; };
    if (detailMode > 0) {
        // Nothing here calls Open on the detail, so its openings come through the link to the
        // master. In mode 0 the link is never made and the detail stays closed.
        detail.SetDetailConditions(dcForceOpen | (detailMode == 2 ? TDetailConditions{dcWaitEndMasterScroll} : TDetailConditions{0}));
        detail.SetDataSource(&source);
    }
    master.Open();
    master.FetchAllRecords();
    // Lets the opening that follows master.Open settle before the counter is cleared, so only
    // openings caused by scrolling are counted.
    ProcessFor(400);
    run.reopens = 0;

    long moved = 0;
    int reopensBefore = 0;
    const auto start = Clock::now();
    double resting = 0;
    while (!master.Eof()) {
        master.Next();
        ++moved;
        sink = sink + master.Fields(0).AsInteger();
        if (detail.Active())
            sink = sink + detail.Fields(0).AsInteger();
        QCoreApplication::processEvents();
        // The end of the table also counts as a rest, but only once if it falls on a burst: 2,500
        // rows with a burst of 1,000 rest at 1,000, 2,000 and 2,500.
        if (moved % burst == 0 || master.Eof()) {
            const auto restStart = Clock::now();
            // Only the waiting detail gets real idle time; its length is taken off the scroll time
            // below, along with any reopening done in it.
            ProcessFor(detailMode == 2 ? 450 : 0);
            resting += Seconds(restStart);
            ++run.rests;
            run.worstReopensPerRest = std::max(run.worstReopensPerRest, run.reopens - reopensBefore);
            reopensBefore = run.reopens;
        }
    }
    run.scrollSeconds = Seconds(start) - resting;
    // The source is declared after the datasets and so destroyed before them; the detail lets go
    // of it while it still exists.
    detail.SetDataSource(nullptr);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long rows = argc > 1 ? std::atol(argv[1]) : 10000;
    const long burst = argc > 2 ? std::atol(argv[2]) : 1000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;

    test::EmbeddedDatabase file(Script(rows));
    std::printf("master rows %ld, rest every %ld rows, %d rounds (medians)\n", rows, burst, rounds);

    const char* names[] = {"master alone", "detail at once", "detail waiting"};
    double medians[3] = {};
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<double> times;
        // Keeps the counters of the final round only, while the printed time is the median of all
        // rounds.
        Run last;
        for (int r = 0; r < rounds; ++r) {
            last = Scroll(file.Path(), mode, burst);
            times.push_back(last.scrollSeconds);
        }
        medians[mode] = Median(times);
        std::printf("%-15s scroll %.3f s  detail opens %d  rests %d  most opens in one rest %d\n", names[mode],
                    medians[mode], last.reopens, last.rests, last.worstReopensPerRest);
        if (mode == 2 && last.worstReopensPerRest > 1)
            std::printf("  FAILED: the waiting detail reopened more than once in a rest\n");
    }
    std::printf("ratio waiting detail / master alone: %.2fx\n", medians[2] / medians[0]);
    std::printf("ratio detail at once / master alone: %.2fx\n", medians[1] / medians[0]);
    return 0;
}
