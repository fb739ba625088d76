/*
 * Builds the scripts of the benchmark databases, runs plain client-library loops against them and
 * takes the figures: seconds, rows per second, resident memory. PlainLoop and PlainViewsList take
 * the same path: PlainAttach, PlainStart, Prepare into a PlainOutput, execute, fetch to the end,
 * then drop, commit and detach. Their clock starts once the transaction is running and stops
 * before the clean-up, so neither connecting nor releasing counts. Client calls share the vector
 * from CurrentStatusVector(), and those wrapped in Check turn a failure into an exception.
 */
#include "bench/BenchSupport.h"

#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "platform/DateTime.h"
#include "sql/StdFuncs.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv::bench {

// The loops add their sums here once the clock has stopped. A volatile write must take place, so
// the values that feed it must be computed.
volatile double sink = 0;

// Begin and end are the same toggle, so the calls must stay strictly paired: one left out would
// count the code between loops instead of the loops.
void CountBegin() { CALLGRIND_TOGGLE_COLLECT; }
void CountEnd() { CALLGRIND_TOGGLE_COLLECT; }
void CountDump(const char* label) { CALLGRIND_DUMP_STATS_AT(label); }

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<long> ViewCounts(int argc, char** argv, int first)
{
    std::vector<long> sizes;
    // Text that atol cannot read gives 0 and is kept as a size, so it also keeps the defaults from
    // applying.
    for (int i = first; i < argc; ++i)
        sizes.push_back(std::atol(argv[i]));
    if (sizes.empty())
        sizes = {500, 5000, 30000};
    return sizes;
}

// Takes its own copy, so sorting leaves the caller's order of rounds alone. Needs at least one
// value: {3, 1, 2} gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string MixedTableScript(long rows)
{
    // The terminator becomes ^ so that the semicolons inside the block do not end it. IDs run from
    // 0 to rows - 1; row 7 is 7, 7000021, 'name 7', 1.00, 3.5 and seven seconds past midnight.
    return "create table T (ID integer, BIG bigint, NAME varchar(30), AMOUNT numeric(15,2), PRICE double "
           "precision, CREATED timestamp);\n"
           "set term ^ ;\n"
           "execute block as declare i integer = 0; begin while (i < " +
           std::to_string(rows) +
           ") do begin insert into T values (:i, :i * 1000003, 'name ' || :i, :i / 7.0, :i * 0.5, "
           "dateadd(:i second to timestamp '2020-01-01 00:00:00')); i = i + 1; end end^\n"
           "set term ; ^\n";
}

std::string WideTableScript(long rows)
{
    // The two NAME cases never meet, as a number that leaves 7 modulo 50 ends in 7, not 3. Row 3
    // is NULL, rows 7 and 57 are padded to 190 characters, and row 8 is 'customer 8'.
    return "create table T (ID integer, BIG bigint, NAME varchar(200), AMOUNT numeric(15,2), PRICE double "
           "precision, CREATED timestamp);\n"
           "set term ^ ;\n"
           "execute block as declare i integer = 0; begin while (i < " +
           std::to_string(rows) +
           ") do begin insert into T values (:i, :i * 1000003, "
           "case when mod(:i, 10) = 3 then null when mod(:i, 50) = 7 then rpad('long text ' || :i, 190, ' and more') "
           "else 'customer ' || :i end, :i / 7.0, :i * 0.5, "
           "dateadd(:i second to timestamp '2020-01-01 00:00:00')); i = i + 1; end end^\n"
           "set term ; ^\n";
}

namespace {

// The alteration's own objects: V with its 100 dependants, V0 with none.
std::string AlterationSchema()
{
    // NULLs follow the row number: CITY in multiples of 3, NOTE in multiples of 5, so row 15 has
    // both. LOG_T exists for the triggers on V to write to.
    std::string s =
        "create table T (ID integer not null primary key, NAME varchar(40) character set UTF8, "
        "CITY varchar(40), AMOUNT numeric(15,2), NOTE varchar(200));\n"
        "create table LOG_T (ID integer);\n"
        "set term ^ ;\n"
        "execute block as declare i integer = 0; begin while (i < 2000) do begin "
        "insert into T values (:i, 'имя ' || :i, iif(mod(:i, 3) = 0, null, 'город'), :i / 7.0, "
        "iif(mod(:i, 5) = 0, null, rpad('x', 150, 'y'))); i = i + 1; end end^\n"
        "set term ; ^\n"
        "create view V (ID, NAME, CITY, AMOUNT, NOTE) as select ID, NAME, CITY, AMOUNT, NOTE from T;\n"
        "create view V0 (ID, NAME, CITY, AMOUNT, NOTE) as select ID, NAME, CITY, AMOUNT, NOTE from T;\n";
    // Each V_n reads V itself and not another V_n, so all fifty are direct dependants. The number
    // makes the definitions differ: V_3 adds 3 to AMOUNT and keeps IDs above 3.
    for (int i = 1; i <= 50; ++i) {
        const std::string n = std::to_string(i);
        s += "create view V_" + n + " (ID, NAME, AMOUNT) as select ID, NAME, AMOUNT + " + n + " from V where ID > " + n + ";\n";
    }
    s += "set term ^ ;\n";
    for (int i = 1; i <= 25; ++i) {
        const std::string n = std::to_string(i);
        s += "create procedure P_" + n + " returns (S numeric(18,2)) as begin select sum(AMOUNT) from V where ID > " + n +
             " into :S; suspend; end^\n";
        // Mentioning new.ID ties the trigger to a column of V as well as to V itself. Positions 1
        // to 25 give the triggers a definite firing order.
        s += "create trigger TR_" + n + " for V before insert position " + n +
             " as begin insert into LOG_T values (new.ID); end^\n";
    }
    // Restores the semicolon and closes the transaction, because ViewsDatabase appends a script
    // that relies on both.
    s += "set term ; ^\ncommit;\n";
    return s;
}

// Returns the name ready to paste into DDL, with any quotes included. 1 gives
// ORDERS_BY_CITY_00001, 2 gives "Report 00002" in double quotes, 3 gives CUSTOMER_TOTALS_00003 and
// 4 gives V_SALES_00004. None of these can clash with V, V0 or V_1 to V_50.
std::string FillerName(long i)
{
    char number[24];
    std::snprintf(number, sizeof number, "%05ld", i);
    switch (i % 4) {
    case 0: return std::string("V_SALES_") + number;
    case 1: return std::string("ORDERS_BY_CITY_") + number;
    case 2: return std::string("\"Report ") + number + "\"";  // needs quoting
    default: return std::string("CUSTOMER_TOTALS_") + number;
    }
}

} // namespace

std::string FillerViewsScript(long views, const std::string& table)
{
    // DDL committed in batches rather than statement by statement.
    std::string s = "SET AUTODDL OFF;\nCREATE TABLE " + table +
                    " (ID INTEGER, NAME VARCHAR(60), CITY VARCHAR(40), AMOUNT NUMERIC(12,2), CREATED TIMESTAMP,"
                    " NOTE VARCHAR(200));\nCOMMIT;\n";
    for (long i = 1; i <= views; ++i) {
        const std::string n = std::to_string(i);
        // A few hundred bytes of source, as written by hand.
        s += "CREATE VIEW " + FillerName(i) + " (ID, NAME, CITY, AMOUNT, CREATED, NOTE) AS\n"
             "  SELECT t.ID, t.NAME, t.CITY, t.AMOUNT, t.CREATED, t.NOTE\n"
             "  FROM " + table + " t\n"
             "  WHERE t.ID > " + n + " AND t.CITY IS NOT NULL\n"
             "    AND t.AMOUNT BETWEEN " + n + " AND " + std::to_string(i + 1000) + "\n"
             "    AND (t.NOTE LIKE '%ref " + n + "%' OR t.NAME STARTING WITH 'N" + n + "');\n";
        // Every third view is described while names repeat every four, so descriptions fall on all
        // four kinds of name, the quoted one included (view 6).
        if (i % 3 == 0)
            s += "COMMENT ON VIEW " + FillerName(i) + " IS 'Report number " + n + " for the sales team, kept up to date.';\n";
        // With 448 fillers this commits once, after view 250; the COMMIT that ends the script
        // takes the other 198.
        if (i % 250 == 0)
            s += "COMMIT;\n";
    }
    return s + "COMMIT;\n";
}

std::unique_ptr<CachedDatabase> ViewsDatabase(long views)
{
    // For 500 views this leaves 448 fillers beside the 52 of AlterationSchema. A request below 52
    // still builds those 52, with no filler views.
    const long fillers = views > ViewsDatabaseOwnViews ? views - ViewsDatabaseOwnViews : 0;
    return std::make_unique<CachedDatabase>("views-" + std::to_string(views),
                                            AlterationSchema() + FillerViewsScript(fillers, "FILLER"));
}

// PlainViewsList reads these columns by position, so their order and number must match its code.
// The test on the source leaves out tables, which have none.
const char* const AllViewsSelect =
    "select\n RDB$RELATION_NAME AS NAME,\n RDB$VIEW_SOURCE   AS SOURCE,\n RDB$DESCRIPTION   AS DESCRIPTION\n"
    " from RDB$RELATIONS\n where RDB$FLAGS = 1\n and NOT (RDB$VIEW_SOURCE IS NULL)\n order by RDB$RELATION_NAME";

namespace {

// Returns bytes, or 0 if the file or the field is missing. A line "VmRSS:   12345 kB" gives 12345
// * 1024 = 12641280; the colon test stops a name from matching a longer field that begins with it.
size_t StatusField(const char* name)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    size_t kb = 0;
    const size_t length = std::strlen(name);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
            kb = std::strtoul(line + length + 1, nullptr, 10);
            break;
        }
    std::fclose(f);
    return kb * 1024;
}

} // namespace

size_t ResidentBytes() { return StatusField("VmRSS"); }
size_t PeakResidentBytes() { return StatusField("VmHWM"); }

bool ResetPeakResident()
{
    // On Linux, writing 5 here resets the peak resident size (VmHWM) to the current one.
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool done = std::fputs("5", f) >= 0;
    // The text is buffered, so the kernel may refuse it only when fclose flushes it; both results
    // count. fclose stands first so that the file is closed even when fputs failed.
    return std::fclose(f) == 0 && done;
}

namespace {

// Client calls return nonzero on failure. RaiseEngineError is given no vector, so each call
// wrapped here reports into CurrentStatusVector().
void Check(ISC_STATUS r)
{
    if (r)
        RaiseEngineError();
}

} // namespace

isc_db_handle PlainAttach(const std::string& path, const std::string& charset)
{
    // A version byte, then items of tag, length and bytes: 6 is the length of SYSDBA, and WIN1251
    // adds a length of 7. The length is a single byte, which limits the character set's name.
    std::string dpb = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A', isc_dpb_lc_ctype,
                       static_cast<char>(charset.size())};
    dpb += charset;
    // The client requires a zero handle on entry and fills it in.
    isc_db_handle db = 0;
    Check(ClientEntryTable.isc_attach_database(CurrentStatusVector(), 0, path.c_str(), &db,
                                               static_cast<short>(dpb.size()), dpb.data()));
    return db;
}

// Takes the handle by reference because the block below passes the client its address.
isc_tr_handle PlainStart(isc_db_handle& db, bool write)
{
    // An array of single bytes without a closing zero, so sizeof is exactly the length to pass.
    // With nowait a lock conflict fails at once instead of adding waiting time to a figure.
    const char tpb[] = {isc_tpb_version3, write ? char{isc_tpb_write} : char{isc_tpb_read}, isc_tpb_read_committed,
                        isc_tpb_rec_version, isc_tpb_nowait};
    // The published transaction existence block of isc_start_multiple.
    struct {
        isc_db_handle* database;
        int32_t tpbLength;
        const char* tpb;
    } teb{&db, sizeof tpb, tpb};
    isc_tr_handle tr = 0;
    Check(ClientEntryTable.isc_start_multiple(CurrentStatusVector(), &tr, 1, &teb));
    return tr;
}

double PlainExecuteAll(const std::string& path, const std::vector<std::string>& statements, double* commitSeconds)
{
    ISC_STATUS* sv = CurrentStatusVector();
    isc_db_handle db = PlainAttach(path, "WIN1251");
    // Connecting is left out, but starting the transaction is counted.
    const auto start = Clock::now();
    isc_tr_handle tr = PlainStart(db, true);
    // Length 0 means the text ends at its zero byte, and 3 is the SQL dialect. The first failing
    // statement raises, so nothing is committed after an error.
    for (const auto& sql : statements)
        Check(ClientEntryTable.isc_dsql_execute_immediate(sv, &db, &tr, 0, sql.c_str(), 3, nullptr));
    // Timed apart because the engine defers much of the work of DDL to the commit. The total
    // includes this part, so a caller subtracts it to get the definitions alone.
    const auto commit = Clock::now();
    Check(ClientEntryTable.isc_commit_transaction(sv, &tr));
    const double seconds = Seconds(start);
    if (commitSeconds)
        *commitSeconds = Seconds(commit);
    Check(ClientEntryTable.isc_detach_database(sv, &db));
    return seconds;
}

namespace {

// The output area of a plain statement: `columns` columns, each bound to a
// buffer and a null indicator of its own.
struct PlainOutput {
    // XSQLDA is declared with one column entry and continues past its end, hence raw memory of the
    // computed length. Pass this struct by reference: the da of a copy would still point into the
    // source's memory.
    explicit PlainOutput(int columns)
        : memory(XSQLDA_LENGTH(columns), 0), buffers(static_cast<size_t>(columns)), nulls(static_cast<size_t>(columns))
    {
        da = reinterpret_cast<XSQLDA*>(memory.data());
        da->version = SQLDA_VERSION1;
        // sqln is the room offered. Prepare binds this many columns, so it must equal the number
        // the statement selects.
        da->sqln = static_cast<short>(columns);
    }
    std::vector<char> memory;
    XSQLDA* da;
    std::vector<std::vector<char>> buffers;
    std::vector<short> nulls;
};

// Allocates and prepares the statement and binds every column of its output.
void Prepare(isc_db_handle& db, isc_tr_handle& tr, isc_stmt_handle& st, const char* sql, PlainOutput& out)
{
    ISC_STATUS* sv = CurrentStatusVector();
    Check(ClientEntryTable.isc_dsql_alloc_statement2(sv, &db, &st));
    // Has to come before the binding, since it is what fills in each column's type and length.
    Check(ClientEntryTable.isc_dsql_prepare(sv, &tr, &st, 0, sql, 3, out.da));
    for (size_t i = 0; i < out.buffers.size(); ++i) {
        XSQLVAR& v = out.da->sqlvar[i];
        // sqllen leaves out the two-byte length in front of a VARCHAR: 800 bytes of text need 802.
        out.buffers[i].resize(static_cast<size_t>(v.sqllen) + 2);
        v.sqldata = out.buffers[i].data();
        v.sqlind = &out.nulls[i];
    }
}

} // namespace

double PlainLoop(const std::string& path, const std::string& sql, long expected, Timestamps timestamps,
                 const std::string& charset)
{
    ISC_STATUS* sv = CurrentStatusVector();
    const auto& api = ClientEntryTable;
    isc_db_handle db = PlainAttach(path, charset);
    isc_tr_handle tr = PlainStart(db, false);
    isc_stmt_handle st = 0;

    const auto start = Clock::now();
    // Six columns in the order of MixedColumns; the reads below go by position and fixed width.
    PlainOutput out(6);
    Prepare(db, tr, st, sql.c_str(), out);
    XSQLDA* da = out.da;
    const std::vector<short>& nulls = out.nulls;
    Check(api.isc_dsql_execute(sv, &tr, &st, 3, nullptr));
    long rows = 0;
    double acc = 0;
    CountBegin();
    // Any nonzero status ends the loop, the end of the rows and an error alike; an early stop
    // shows up in the row count compared below.
    while (api.isc_dsql_fetch(sv, &st, 3, da) == 0) {
        ++rows;
        int32_t id;
        int64_t big, amount;
        double price;
        ISC_TIMESTAMP ts;
        // Copied out because the column buffers are plain bytes with no promise of alignment.
        std::memcpy(&id, da->sqlvar[0].sqldata, 4);
        std::memcpy(&big, da->sqlvar[1].sqldata, 8);
        std::string name;
        // An indicator of -1 means NULL, and the name then stays empty. Only NAME is tested, as
        // the table scripts put NULL in no other column. Its buffer holds a two-byte little-endian
        // length, then the text.
        if (nulls[2] != -1)
            name.assign(da->sqlvar[2].sqldata + 2, static_cast<size_t>(api.isc_vax_integer(da->sqlvar[2].sqldata, 2)));
        std::memcpy(&amount, da->sqlvar[3].sqldata, 8);
        std::memcpy(&price, da->sqlvar[4].sqldata, 8);
        std::memcpy(&ts, da->sqlvar[5].sqldata, 8);
        double created;
        if (timestamps == Timestamps::Decoded) {
            // tm has no fraction of a second, so milliseconds come from the raw time, counted in
            // 1/10000 s: a remainder of 5678 gives 567. Its years count from 1900 and its months
            // from 0.
            tm t{};
            api.isc_decode_timestamp(&ts, &t);
            created = EncodeDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) +
                      EncodeTime(t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ts.timestamp_time % 10000 / 10));
        } else {
            // A day has 24 * 3600 * 10000 = 864000000 time units, so noon, 432000000, adds 0.5.
            created = ts.timestamp_date + ts.timestamp_time / 864000000.0;
        }
        // Every column enters the sum, so none of the reads can be optimised away. AMOUNT arrives
        // as an integer scaled by 100.
        acc += id + static_cast<double>(big) + static_cast<double>(name.size()) + static_cast<double>(amount) / 100 +
               price + created;
    }
    CountEnd();
    const double seconds = Seconds(start);
    sink = sink + acc;
    // Released in reverse order of creation: statement, transaction, attachment.
    api.isc_dsql_free_statement(sv, &st, DSQL_drop);
    api.isc_commit_transaction(sv, &tr);
    api.isc_detach_database(sv, &db);
    if (rows != expected)
        std::fprintf(stderr, "plain loop read %ld rows, expected %ld\n", rows, expected);
    return static_cast<double>(rows) / seconds;
}

// Seconds for the plain loop over the views list: the name kept as text and both
// blob ids kept, as the dataset keeps them; with readSources, every source read too.
double PlainViewsList(const std::string& path, const std::string& charset, long expected, bool readSources)
{
    ISC_STATUS* sv = CurrentStatusVector();
    const auto& api = ClientEntryTable;
    isc_db_handle db = PlainAttach(path, charset);
    isc_tr_handle tr = PlainStart(db, true);
    isc_stmt_handle st = 0;

    const auto start = Clock::now();
    PlainOutput out(3);
    Prepare(db, tr, st, AllViewsSelect, out);
    XSQLDA* da = out.da;
    const std::vector<short>& nulls = out.nulls;
    Check(api.isc_dsql_execute(sv, &tr, &st, 3, nullptr));
    struct Row {
        std::string name;
        ISC_QUAD source, description;
    };
    std::vector<Row> rows;
    size_t sourceBytes = 0;
    while (api.isc_dsql_fetch(sv, &st, 3, da) == 0) {
        Row row;
        const XSQLVAR& name = da->sqlvar[0];
        // The name is a CHAR column: no length in front, and blanks up to sqllen, which are
        // trimmed off.
        row.name = TrimRight(std::string_view(name.sqldata, static_cast<size_t>(name.sqllen)));
        // Only the eight-byte blob ids are copied; fetching a row does not read the blobs'
        // contents.
        std::memcpy(&row.source, da->sqlvar[1].sqldata, sizeof(ISC_QUAD));
        std::memcpy(&row.description, da->sqlvar[2].sqldata, sizeof(ISC_QUAD));
        if (readSources && nulls[1] != -1) {
            isc_blob_handle blob = 0;
            Check(api.isc_open_blob2(sv, &db, &tr, &blob, &row.source, 0, nullptr));
            char segment[4096];
            unsigned short length = 0;
            ISC_STATUS status;
            // isc_segment means the buffer was filled and more of the segment remains, so those
            // bytes count and the loop goes on. A segment of 10000 bytes arrives as 4096, 4096 and
            // 1808. Any other nonzero status, such as the end of the blob, stops it.
            while ((status = api.isc_get_segment(sv, &blob, &length, sizeof segment, segment)) == 0 ||
                   sv[1] == isc_segment)
                sourceBytes += length;
            api.isc_close_blob(sv, &blob);
        }
        rows.push_back(std::move(row));
    }
    const double seconds = Seconds(start);
    sink = sink + static_cast<double>(rows.size() + sourceBytes);
    api.isc_dsql_free_statement(sv, &st, DSQL_drop);
    api.isc_commit_transaction(sv, &tr);
    api.isc_detach_database(sv, &db);
    if (static_cast<long>(rows.size()) != expected)
        std::fprintf(stderr, "plain loop read %zu views, expected %ld\n", rows.size(), expected);
    return seconds;
}

void OpenForReading(TKDXDatabase& db, TKDXTransaction& tr, const std::string& path, const std::string& charset)
{
    // Everything is set before Open, so the connection is made with it. Dialect and transaction
    // options match those of the plain read loop, which keeps the two sides comparable.
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=" + charset});
    db.SetSQLDialect(3);
    db.SynchronizeTime = false;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"read", "read_committed", "rec_version", "nowait"});
    db.Open();
}

} // namespace qv::bench
