#pragma once
// What the benchmarks share: the mixed-type table they read, the plain client
// loop they are measured against, and small timing helpers.

#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"

#include "bench/CachedDatabase.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qv::bench {

using Clock = std::chrono::steady_clock;

// Keeps the compiler from dropping the reads.
extern volatile double sink;

double Seconds(Clock::time_point start);
// The database sizes (in views) given on the command line from argv[first] on;
// 500, 5,000 and 30,000 when none is given.
std::vector<long> ViewCounts(int argc, char** argv, int first);
double Median(std::vector<double> values);

// The columns of table T, and an isql script that creates it with `rows` rows.
inline const char* const MixedColumns = "ID, BIG, NAME, AMOUNT, PRICE, CREATED";
std::string MixedTableScript(long rows);

// Table T with the same six column names over a UTF8 database, as wide rows come:
// NAME is VARCHAR(200) (800 bytes in UTF8), NULL in 10% of rows and long in 2%.
std::string WideTableScript(long rows);

// Resident memory of the process in bytes, and its peak since the last reset.
size_t ResidentBytes();
size_t PeakResidentBytes();
// Starts a new peak from the current resident size; false where the system cannot.
bool ResetPeakResident();

// Counting instructions under callgrind (started with --collect-atstart=no):
// only what runs between CountBegin and CountEnd is counted, so a loop's figure
// leaves out the attach, prepare and execute around it. Outside valgrind both
// are a few instructions that do nothing.
void CountBegin();
void CountEnd();
// Under callgrind, writes out what was counted since the last dump under this
// label (a file of its own), so one run can count several loops apart.
void CountDump(const char* label);

// How the plain loop reads timestamps: through the client's decoder into a
// date-time, as statements do, or as the raw day and time words, as the dataset's
// cache keeps them.
enum class Timestamps { Decoded, Raw };

// Rows per second of a prepare/execute/fetch loop over the client library with
// one XSQLDA, reading every column of `sql` (the six mixed columns) as its type.
double PlainLoop(const std::string& path, const std::string& sql, long expected, Timestamps timestamps,
                 const std::string& charset = "WIN1251");

// The plain client loops' own attachment (SYSDBA over the given set) and
// transaction start (read committed, no wait); both raise on failure.
isc_db_handle PlainAttach(const std::string& path, const std::string& charset);
isc_tr_handle PlainStart(isc_db_handle& db, bool write);

// The hand-written sequence a definition change is measured against: every
// statement executed directly in one transaction, committed once. Seconds from
// the start of the transaction to its commit; those of the commit alone.
double PlainExecuteAll(const std::string& path, const std::vector<std::string>& statements,
                       double* commitSeconds = nullptr);

// Table `table` (ID, NAME, CITY, AMOUNT, CREATED, NOTE) and `views` views on
// it, each with a few hundred bytes of source as written by hand, a third with a
// description, a quarter with names that need quoting; committed in batches.
std::string FillerViewsScript(long views, const std::string& table);

// The database the alteration and blob benchmarks share, of `views` views in
// all: table T (2,000 rows, UTF8 and WIN1251 text, NULLs), view V on it with 100
// dependants (50 views V_1..V_50 on it, 25 procedures P_n reading it, 25
// triggers TR_n on it), view V0 on T with none, and the rest filler views on
// table FILLER.
// Built once into the cache folder (see CachedDatabase.h); each call gives a
// fresh copy.
std::unique_ptr<CachedDatabase> ViewsDatabase(long views);
inline constexpr int ViewsDatabaseOwnViews = 52;  // V, V0 and V_1..V_50

// The views list as the window selects it: name, source and description of
// every view, in name order.
extern const char* const AllViewsSelect;
// Seconds for a plain client loop over AllViewsSelect keeping the name as text
// and both blob ids; with readSources, reading every source to its end too.
double PlainViewsList(const std::string& path, const std::string& charset, long expected, bool readSources);

// A database and a read-only transaction on the file, connected.
void OpenForReading(TKDXDatabase& db, TKDXTransaction& tr, const std::string& path,
                    const std::string& charset = "WIN1251");

} // namespace qv::bench
