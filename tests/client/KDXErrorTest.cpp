// Error messages built from real engine failures, client error texts, and the
// status vector walk.
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "client/ParamBlock.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <optional>
#include <functional>
#include <thread>

using namespace qv;
using namespace qv::test;

namespace {

// Cuts the text at each CR LF and keeps whatever follows the last one, so the result has at least
// one piece. "a.\r\nb.\r\n" gives "a.", "b." and "". An engine message ends with CR LF, so its
// last piece is empty, and the layout test counts on that.
std::vector<std::string> SplitCrLf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    lines.push_back(text.substr(start));
    return lines;
}

// Attaches a file that does not exist, through the embedded engine; returns the error.
EKDXInterBaseError FailedAttach(const std::string& path)
{
    isc_db_handle db = 0;
    // The block is written out by hand: a version byte, then the item, its length 6 and the six
    // letters of the name. The length byte must match the name. A char array built this way has no
    // closing zero, so sizeof is exactly the length to pass.
    const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
    if (ClientEntryTable.isc_attach_database(CurrentStatusVector(), 0, path.c_str(), &db, sizeof dpb, dpb) == 0) {
        ADD_FAILURE() << "attach of a missing file succeeded";
        // An attachment that was made against expectation is closed again, so the failed test does
        // not keep it open.
        ClientEntryTable.isc_detach_database(CurrentStatusVector(), &db);
    }
    // The exception is built from this thread's status vector, so no other client call may come
    // between the failed attach and this point. It is returned by value for the tests to examine.
    try {
        RaiseEngineError();
    } catch (const EKDXInterBaseError& e) {
        return e;
    }
}

// The tests call through ClientEntryTable directly, so the library must be loaded before each one.
// The choice of message parts outlives a test that changes it. TearDown therefore puts back SQL
// text plus engine lines, the layout that FailedAttachMessageLayout expects without setting it.
class EngineErrorTest : public ::testing::Test {
protected:
    void SetUp() override { CheckClientLibrary(); }
    void TearDown() override { SetErrorMessageParts(empSQLMessage | empEngineMessages); }
};

} // namespace

TEST_F(EngineErrorTest, FailedAttachMessageLayout)
{
    const std::string path = test::TestTempDir() + "/missing/nothing.fdb";
    const auto e = FailedAttach(path);
    const std::string msg = e.what();

    // The vector still holds the failed attach, so the client can be asked for the SQL code again
    // and must agree with the exception. This has to come before any call that writes a new
    // status.
    EXPECT_EQ(e.ErrorCode, ClientEntryTable.isc_sqlcode(CurrentStatusVector()));
    EXPECT_LT(e.ErrorCode, 0);
    EXPECT_EQ(msg.find("SQLCODE:"), std::string::npos);
    ASSERT_GE(msg.size(), 2u);
    EXPECT_EQ(msg.substr(msg.size() - 2), "\r\n");

    const auto lines = SplitCrLf(msg);
    ASSERT_GE(lines.size(), 3u) << msg;  // SQL text, at least one engine line, the final empty piece
    EXPECT_EQ(lines.back(), "");
    char sqlText[512] = {};
    // The expected first line is the client's own text for the code. A period is added only where
    // that text has none, as the message builder is expected to do.
    ClientEntryTable.isc_sql_interprete(static_cast<short>(e.ErrorCode), sqlText, sizeof sqlText);
    EXPECT_EQ(lines[0], std::string(sqlText) + (std::string(sqlText).ends_with('.') ? "" : "."));
    // The loop stops one short of the end because the last piece is the empty one after the final
    // CR LF, which has no period.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].ends_with('.')) << lines[i];
        EXPECT_FALSE(lines[i].ends_with("..")) << lines[i];
    }
    EXPECT_NE(msg.find("I/O error during \"open\" operation for file \"" + path + "\""), std::string::npos) << msg;
}

TEST_F(EngineErrorTest, AllThreePartsAndLinesThatEndWithAPeriod)
{
    // A hand-made vector: one engine line that already ends with a period.
    static const char text[] = "Already ends with a period.";
    ISC_STATUS* sv = CurrentStatusVector();
    // Each argument is a pair of words, a type and a value, and a string goes in as a pointer cast
    // to a word. The vector holds only that pointer, so the text is static and stays valid for as
    // long as it may be read.
    const ISC_STATUS vector[] = {isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<ISC_STATUS>(text),
                                 isc_arg_end};
    std::copy(std::begin(vector), std::end(vector), sv);

    SetErrorMessageParts(empSQLCode | empSQLMessage | empEngineMessages);
    std::string msg = EngineErrorMessage();
    const std::string code = std::to_string(ClientEntryTable.isc_sqlcode(sv));
    // rfind with position 0 can match only at the start, which makes this a test for a prefix: the
    // SQLCODE line must come first.
    EXPECT_EQ(msg.rfind("SQLCODE: " + code + "\r\n", 0), 0u) << msg;
    EXPECT_TRUE(msg.ends_with("\r\nAlready ends with a period.\r\n")) << msg;

    SetErrorMessageParts(empEngineMessages);
    EXPECT_EQ(EngineErrorMessage(), "Already ends with a period.\r\n");
    // With no part chosen the message is empty even though the vector still holds an error.
    SetErrorMessageParts(0);
    EXPECT_EQ(EngineErrorMessage(), "");
}

// Each thread fails on a path of its own, and its message must name that path and no other. A
// status vector or message buffer shared between threads would let one thread's path show up in
// another's text.
TEST_F(EngineErrorTest, ThreadsKeepTheirOwnMessages)
{
    constexpr int N = 4;
    std::barrier sync(N);
    // Both vectors get their full size before a thread starts, so the references captured below
    // stay valid. Thread i writes only messages[i], which is why no lock is needed.
    std::vector<std::string> messages(N), paths(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i) {
        paths[i] = test::TestTempDir() + "/missing" + std::to_string(i) + "/db" + std::to_string(i) + ".fdb";
        threads.emplace_back([&, i] {
            // The barrier holds the threads until all four are running, so that their failing
            // attaches overlap.
            sync.arrive_and_wait();
            for (int round = 0; round < 5; ++round) {
                messages[i] = FailedAttach(paths[i]).what();
                // Giving the vector up after each round makes the next one acquire it again, so
                // that path is exercised between threads too.
                ReleaseCurrentStatusVector();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j)
            EXPECT_EQ(messages[i].find(paths[j]) != std::string::npos, i == j) << messages[i];
}

namespace {

// Raw calls on one attachment, so that each failure is the engine's own.
class Session {
public:
    // If the attach fails, Check throws out of the constructor and the destructor does not run, so
    // no detach is tried on an empty handle.
    Session(const TestDatabase& db)
    {
        const ParamBlock dpb = BuildDPB(db.ConnectParams());
        const std::string name = db.Name();
        Check(ClientEntryTable.isc_attach_database(CurrentStatusVector(), 0, name.c_str(), &db_,
                                                   static_cast<short>(dpb.size()), dpb.data()));
    }
    // Transactions still open are rolled back first, because the engine refuses to detach while
    // any are active. Commit leaves its handle at zero, so finished ones are passed over. Results
    // are ignored, since a destructor should not throw. These calls overwrite the status vector,
    // so an error must be taken from it while the session is alive.
    ~Session()
    {
        for (isc_tr_handle& tr : transactions_)
            if (tr)
                ClientEntryTable.isc_rollback_transaction(CurrentStatusVector(), &tr);
        ClientEntryTable.isc_detach_database(CurrentStatusVector(), &db_);
    }

    // A transaction (index) with these TPB items.
    std::size_t Start(const std::string& tpb)
    {
        Check(TryStart(tpb));
        // TryStart appends the handle only on success, so the last index is the new transaction.
        // Callers keep an index and not a reference, because the vector may move its elements when
        // it grows.
        return transactions_.size() - 1;
    }
    ISC_STATUS TryStart(std::string tpb)
    {
        // The item strings carry no version byte, and it must come first in the block. The
        // parameter is a copy, so the shared constants stay unchanged.
        tpb.insert(tpb.begin(), isc_tpb_version3);
        isc_tr_handle tr = 0;
        // This has the layout of the entry that isc_start_multiple reads for each database; the
        // count passed is 1. It points into tpb, which must live until the call returns.
        struct {
            isc_db_handle* database;
            int32_t tpbLength;
            const char* tpb;
        } teb{&db_, static_cast<int32_t>(tpb.size()), tpb.data()};
        const ISC_STATUS r = ClientEntryTable.isc_start_multiple(CurrentStatusVector(), &tr, 1, &teb);
        if (r == 0)
            transactions_.push_back(tr);
        return r;
    }
    ISC_STATUS Execute(std::size_t tr, const std::string& sql)
    {
        // Length 0 tells the client that the statement ends at its zero byte, and 3 is the SQL
        // dialect. The status is returned and not raised, so a case can go on to read the failure.
        return ClientEntryTable.isc_dsql_execute_immediate(CurrentStatusVector(), &db_, &transactions_[tr], 0,
                                                           sql.c_str(), 3, nullptr);
    }
    ISC_STATUS Prepare(std::size_t tr, const std::string& sql)
    {
        isc_stmt_handle stmt = 0;
        // A failed allocation is not the failure under test, so it raises at once.
        Check(ClientEntryTable.isc_dsql_alloc_statement2(CurrentStatusVector(), &db_, &stmt));
        const ISC_STATUS r = ClientEntryTable.isc_dsql_prepare(CurrentStatusVector(), &transactions_[tr], &stmt, 0,
                                                               sql.c_str(), 3, nullptr);
        // Dropping the statement writes its own status into the same vector and would wipe out the
        // result of the prepare. The words are set aside and copied back, so the caller still
        // finds the prepare's error there.
        std::array<ISC_STATUS, ISC_STATUS_LENGTH> keep;
        std::copy_n(CurrentStatusVector(), ISC_STATUS_LENGTH, keep.begin());
        ClientEntryTable.isc_dsql_free_statement(CurrentStatusVector(), &stmt, DSQL_drop);
        std::copy(keep.begin(), keep.end(), CurrentStatusVector());
        return r;
    }
    void Commit(std::size_t tr) { Check(ClientEntryTable.isc_commit_transaction(CurrentStatusVector(), &transactions_[tr])); }

private:
    static void Check(ISC_STATUS r)
    {
        if (r)
            RaiseEngineError();
    }
    isc_db_handle db_ = 0;
    std::vector<isc_tr_handle> transactions_;
};

// The error of a call that must fail.
std::optional<EKDXInterBaseError> Failure(ISC_STATUS result)
{
    if (result == 0) {
        ADD_FAILURE() << "the call succeeded";
        return std::nullopt;
    }
    // The error is read from the current vector, and result only tells whether there is one. It
    // must therefore be called straight after the failing call.
    return EngineError();
}

// Both transactions of a case run on one thread, so waiting for a lock the other holds would never
// end. With nowait the engine reports the conflict at once.
const std::string kWrite = {isc_tpb_write, isc_tpb_concurrency, isc_tpb_nowait};
const std::string kWait = {isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait};
// The table name is counted: the byte 1 is the length of "T". The lock level, protected, follows
// the name.
const std::string kReserveT = {isc_tpb_write, isc_tpb_concurrency, isc_tpb_nowait, isc_tpb_lock_write, 1, 'T',
                               isc_tpb_protected};

} // namespace

TEST_F(EngineErrorTest, EngineCodesAndSQLStateOfRealFailures)
{
    TestDatabase db(SharedServer(TFirebird::Embedded3), "create table T (ID integer, A integer);\n"
                                                        "insert into T values (1, 0);\n");
    struct Case {
        const char* what;
        std::function<ISC_STATUS(Session&)> fail;
        std::vector<ISC_STATUS> codes;
        int sqlCode;
        const char* sqlState;
    };
    const Case cases[] = {
        {"unknown column", [](Session& s) { return s.Prepare(s.Start(kWrite), "select NOPE from T"); },
         {isc_dsql_error, isc_sqlerr, isc_dsql_field_err, isc_random, isc_dsql_line_col_error}, -206, "42S22"},
        {"row locked by a running transaction, no wait",
         [](Session& s) {
             // Transaction a keeps its change uncommitted, so b meets a locked row and fails
             // immediately.
             const std::size_t a = s.Start(kWrite), b = s.Start(kWrite);
             EXPECT_EQ(s.Execute(a, "update T set A = 1"), 0);
             return s.Execute(b, "update T set A = 2");
         },
         {isc_deadlock, isc_update_conflict, isc_concurrent_transaction}, -913, "40001"},
        {"table reserved by a running transaction, no wait",
         [](Session& s) {
             s.Start(kReserveT);
             // The first reservation stays in force because its transaction remains open in the
             // session. TryStart is used here since Start would raise and the case needs the
             // status.
             return s.TryStart(kReserveT);
         },
         {isc_lock_conflict}, -901, "40001"},
        {"update conflict in a snapshot",
         [](Session& s) {
             // Both snapshots are taken before either writes. Once a has committed, b has nothing
             // to wait for, but the row now has a version its snapshot cannot see, so the update
             // fails.
             const std::size_t a = s.Start(kWait), b = s.Start(kWait);
             EXPECT_EQ(s.Execute(a, "update T set A = 3"), 0);
             s.Commit(a);
             return s.Execute(b, "update T set A = 4");
         },
         {isc_deadlock, isc_update_conflict, isc_concurrent_transaction}, -913, "40001"},
        {"metadata update", [](Session& s) { return s.Execute(s.Start(kWrite), "drop table NOPE"); },
         {isc_no_meta_update, isc_dsql_drop_table_failed, isc_sqlerr, isc_dsql_command_err, isc_dsql_table_not_found},
         -607, "42S02"},
    };
    for (const Case& c : cases) {
        // A new session for each case rolls back what the case left open, so a row or table held
        // by one case does not block the next on the same database.
        Session session(db);
        const auto e = Failure(c.fail(session));
        ASSERT_TRUE(e) << c.what;
        // The whole list is compared, so the order of the codes counts as well as their presence.
        EXPECT_EQ(e->EngineCodes(), c.codes) << c.what << ": " << e->what();
        for (ISC_STATUS code : c.codes)
            EXPECT_TRUE(e->HasEngineCode(code)) << c.what;
        EXPECT_FALSE(e->HasEngineCode(isc_bad_db_handle)) << c.what;
        EXPECT_EQ(e->ErrorCode, c.sqlCode) << c.what;
        EXPECT_EQ(e->SQLState(), c.sqlState) << c.what;
    }
}

TEST_F(EngineErrorTest, CodesWithoutTextShowTheirNumberAndSQLState)
{
    // Codes of Firebird 4 that this client's message file does not have:
    // isc_invalid_timezone_region (with its region) and isc_decfloat_divide_by_zero.
    constexpr ISC_STATUS invalidRegion = 335545214, decfloatDivide = 335545139;
    static const char region[] = "Foo/Bar";
    ISC_STATUS* sv = CurrentStatusVector();
    // Zeroing the full length first keeps words of an earlier, longer status from lingering behind
    // the new end mark.
    std::fill(sv, sv + ISC_STATUS_LENGTH, 0);
    const ISC_STATUS vector[] = {isc_arg_gds, isc_sqlerr, isc_arg_number, -104, isc_arg_gds, invalidRegion,
                                 isc_arg_string, reinterpret_cast<ISC_STATUS>(region), isc_arg_gds,
                                 decfloatDivide, isc_arg_end};
    std::copy(std::begin(vector), std::end(vector), sv);
    const std::string state = StatusVectorSQLState(sv);
    ASSERT_EQ(state.size(), 5u);

    // What this client says of them by itself.
    char line[512] = {};
    // The first two arguments take four words (isc_sqlerr and its number -104), so sv + 4 is where
    // the first unknown code begins.
    const ISC_STATUS* cursor = sv + 4;
    ASSERT_GT(ClientEntryTable.fb_interpret(line, sizeof line, &cursor), 0);
    ASSERT_EQ(std::string(line), "unknown ISC error 335545214");

    SetErrorMessageParts(empEngineMessages);
    // The first code has a text in this client and takes its number, -104. The two others are
    // replaced by number and state, and the region string that belongs to the first of them does
    // not appear.
    EXPECT_EQ(EngineErrorMessage(), "SQL error code = -104.\r\n"
                                    "Engine error 335545214 (SQLSTATE " + state + ").\r\n"
                                    "Engine error 335545139 (SQLSTATE " + state + ").\r\n");
    // The SQL text part of the message is as it always was.
    SetErrorMessageParts(empSQLMessage | empEngineMessages);
    const EKDXInterBaseError e = EngineError();
    // Only error codes are collected, in vector order; the number -104 and the region string are
    // arguments and are left out.
    EXPECT_EQ(e.EngineCodes(), (std::vector<ISC_STATUS>{isc_sqlerr, invalidRegion, decfloatDivide}));
    EXPECT_EQ(e.SQLState(), state);
    EXPECT_NE(std::string(e.what()).find("\r\nEngine error 335545214 (SQLSTATE " + state + ").\r\n"),
              std::string::npos) << e.what();

    // A leading SQLSTATE cluster, as a server may send it, is passed over as the
    // client passes over it; and an engine line that merely reads alike is left alone.
    static const char sqlState[] = "22009";
    static const char lookalike[] = "unknown ISC error 335544382";
    // The look-alike sentence is the string argument of isc_random, so it is real message text and
    // must come through unchanged apart from the added period. The state in the expected line is
    // the one the vector itself carries.
    const ISC_STATUS withState[] = {isc_arg_sql_state, reinterpret_cast<ISC_STATUS>(sqlState), isc_arg_gds,
                                    invalidRegion, isc_arg_string, reinterpret_cast<ISC_STATUS>(region),
                                    isc_arg_gds, isc_random, isc_arg_string,
                                    reinterpret_cast<ISC_STATUS>(lookalike), isc_arg_end};
    std::fill(sv, sv + ISC_STATUS_LENGTH, 0);
    std::copy(std::begin(withState), std::end(withState), sv);
    SetErrorMessageParts(empEngineMessages);
    EXPECT_EQ(EngineErrorMessage(), "Engine error 335545214 (SQLSTATE 22009).\r\n"
                                    "unknown ISC error 335544382.\r\n");
    ReleaseCurrentStatusVector();
}

// The same through a Firebird 4 server, whose failures carry its new codes.
TEST_F(EngineErrorTest, Firebird4CodesThroughThisClient)
{
    TestDatabase db(SharedServer(TFirebird::Server4));
    Session session(db);
    // Failure must take the error while the session is still open and before any further client
    // call.
    const auto e = Failure(session.Execute(
        session.Start(kWrite), "execute block as declare t time with time zone; "
                               "begin t = cast('10:00 Foo/Bar' as time with time zone); end"));
    // Stops the test here when the statement succeeded, because e is then empty and must not be
    // dereferenced.
    ASSERT_TRUE(e);
    constexpr ISC_STATUS invalidRegion = 335545214;
    EXPECT_TRUE(e->HasEngineCode(invalidRegion)) << e->what();
    // The server sends no SQLSTATE of its own, and this client knows none for
    // the code: its answer of last resort.
    EXPECT_EQ(e->SQLState(), "HY000");
    const std::string message = e->what();
    EXPECT_NE(message.find("Engine error 335545214 (SQLSTATE " + e->SQLState() + ").\r\n"), std::string::npos)
        << message;
    EXPECT_EQ(message.find("unknown ISC error"), std::string::npos) << message;
}

TEST(ClientErrorTest, MessagesAreFormattedExactly)
{
    struct Case {
        int number;
        std::function<void()> raise;
        const char* expected;
    };
    // Arguments may be numbers or strings and fill the placeholders in order. For 55 the second
    // value is printed as eight hex digits, so 255 becomes $000000ff. The texts are compared
    // character for character, including odd spellings and the trailing space of 60.
    const Case cases[] = {
        {10, [] { RaiseClientError(10, {"autocommit"}); }, "TPB Constant (isc_tpb_autocommit) is unsupported."},
        {9, [] { RaiseClientError(9, {0}); }, "DPB Constant (0) is unknown."},
        {12, [] { RaiseClientError(12); }, "Cannot perform operation -- DB is not open."},
        {34, [] { RaiseClientError(34, {"NAME"}); }, "Column cannot be set to null (NAME)"},
        {38, [] { RaiseClientError(38); }, "Cannot \"open\" a non-select statement. Use ExecQuery."},
        {51, [] { RaiseClientError(51, {"unterminated string"}); }, "SQL Parse Error:\r\n\r\nunterminated string"},
        {55, [] { RaiseClientError(55, {5, 255}); }, "Windows API error. (Windows error 5 [$000000ff])"},
        {57, [] { RaiseClientError(57, {2, 7}); }, "Column types don't match. (From index: 2, To index: 7)"},
        {60, [] { RaiseClientError(60, {3, "ARR"}); }, "Dimension 3 don't exist in \"ARR\" "},
        {63, [] { RaiseClientError(63, {"isc_service_attach"}); },
         "isc_service_attach is an InterBase6 function. Please upgrade to InterBase6 to use this functonality"},
        {74, [] { RaiseClientError(74, {"T", "F"}); }, "Field Size too small. Field T.F"},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
            // Reached only if nothing was thrown. ADD_FAILURE records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "nothing raised for " << c.number;
        } catch (const EKDXClientError& e) {
            EXPECT_EQ(e.ErrorCode, c.number);
            EXPECT_EQ(std::string(e.what()), c.expected);
            // Every client error is also a database error of the layer's family.
            EXPECT_NE(dynamic_cast<const EDatabaseError*>(&e), nullptr);
        }
    }
}

TEST(ClientErrorTest, TableIsComplete)
{
    // The error number is the index into the table, so a gap would give a null text. The fixed
    // entries at 0, 62 and 74 also show up a message inserted or dropped in between, which would
    // shift the later ones.
    for (int i = 0; i < ClientErrorCount; ++i)
        EXPECT_NE(ClientErrorMessages[i], nullptr) << i;
    EXPECT_STREQ(ClientErrorMessages[0], "Unknown error.");
    EXPECT_STREQ(ClientErrorMessages[62], "InterBase library gds32.dll not found in the path. Please install "
                                          "InterBase to use this functionality");
    EXPECT_STREQ(ClientErrorMessages[74], "Field Size too small. Field %s.%s");
}

TEST(StatusVectorTest, ContainsWalksClusters)
{
    ISC_STATUS* sv = CurrentStatusVector();
    static const char s[] = "xy";
    // A counted string (3 words) whose length word equals a code we look for must
    // not be taken for one; numbers and error codes are compared.
    const ISC_STATUS vector[] = {isc_arg_gds,    isc_dsql_error,   isc_arg_cstring,
                                 isc_bad_db_handle, reinterpret_cast<ISC_STATUS>(s), isc_arg_number,
                                 335544569,      isc_arg_gds,      isc_dsql_cursor_err,
                                 isc_arg_end};
    std::fill(sv, sv + ISC_STATUS_LENGTH, 0);
    std::copy(std::begin(vector), std::end(vector), sv);
    // The arguments begin at words 0, 2, 5, 7 and 9. A walk in steps of two would lose its place
    // after the counted string and miss isc_dsql_cursor_err at word 8.
    EXPECT_TRUE(StatusVectorContains({isc_dsql_error}));
    EXPECT_TRUE(StatusVectorContains({isc_dsql_cursor_err}));
    // One match is enough: 12345 is nowhere in the vector, the other value is.
    EXPECT_TRUE(StatusVectorContains({12345, 335544569}));
    // This value stands in the vector only as the length word of the counted string, so finding it
    // would mean the walk had read a length as a code.
    EXPECT_FALSE(StatusVectorContains({isc_bad_db_handle}));
    ReleaseCurrentStatusVector();
    // After the release the old errors are gone, and the vector handed out next reads as no error.
    EXPECT_FALSE(StatusVectorContains({isc_dsql_error}));
    EXPECT_EQ(CurrentStatusVector()[1], 0);
}
