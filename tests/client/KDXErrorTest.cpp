// Error messages built from real engine failures, client error texts, and the
// status vector walk.
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

using namespace qv;

namespace {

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
    const char dpb[] = {isc_dpb_version1, isc_dpb_user_name, 6, 'S', 'Y', 'S', 'D', 'B', 'A'};
    if (ClientEntryTable.isc_attach_database(CurrentStatusVector(), 0, path.c_str(), &db, sizeof dpb, dpb) == 0) {
        ADD_FAILURE() << "attach of a missing file succeeded";
        ClientEntryTable.isc_detach_database(CurrentStatusVector(), &db);
    }
    try {
        RaiseEngineError();
    } catch (const EKDXInterBaseError& e) {
        return e;
    }
}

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

    EXPECT_EQ(e.ErrorCode, ClientEntryTable.isc_sqlcode(CurrentStatusVector()));
    EXPECT_LT(e.ErrorCode, 0);
    EXPECT_EQ(msg.find("SQLCODE:"), std::string::npos);
    ASSERT_GE(msg.size(), 2u);
    EXPECT_EQ(msg.substr(msg.size() - 2), "\r\n");

    const auto lines = SplitCrLf(msg);
    ASSERT_GE(lines.size(), 3u) << msg;  // SQL text, at least one engine line, the final empty piece
    EXPECT_EQ(lines.back(), "");
    char sqlText[512] = {};
    ClientEntryTable.isc_sql_interprete(static_cast<short>(e.ErrorCode), sqlText, sizeof sqlText);
    EXPECT_EQ(lines[0], std::string(sqlText) + (std::string(sqlText).ends_with('.') ? "" : "."));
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
    const ISC_STATUS vector[] = {isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<ISC_STATUS>(text),
                                 isc_arg_end};
    std::copy(std::begin(vector), std::end(vector), sv);

    SetErrorMessageParts(empSQLCode | empSQLMessage | empEngineMessages);
    std::string msg = EngineErrorMessage();
    const std::string code = std::to_string(ClientEntryTable.isc_sqlcode(sv));
    EXPECT_EQ(msg.rfind("SQLCODE: " + code + "\r\n", 0), 0u) << msg;
    EXPECT_TRUE(msg.ends_with("\r\nAlready ends with a period.\r\n")) << msg;

    SetErrorMessageParts(empEngineMessages);
    EXPECT_EQ(EngineErrorMessage(), "Already ends with a period.\r\n");
    SetErrorMessageParts(0);
    EXPECT_EQ(EngineErrorMessage(), "");
}

// A code the client's message file lacks (Firebird 4's isc_bind_err through a
// Firebird 3 client) keeps its number, the SQLSTATE and its arguments; the known
// code after it reads as always.
TEST_F(EngineErrorTest, CodesWithoutTextShowNumberStateAndArguments)
{
    static const char rule[] = "int128 to nothing";
    static const char token[] = "nothing";
    ISC_STATUS* sv = CurrentStatusVector();
    const ISC_STATUS vector[] = {isc_arg_gds, 335545259, isc_arg_string, reinterpret_cast<ISC_STATUS>(rule),
                                 isc_arg_gds, isc_dsql_token_unk_err, isc_arg_number, 1, isc_arg_number, 13,
                                 isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<ISC_STATUS>(token),
                                 isc_arg_end};
    std::copy(std::begin(vector), std::end(vector), sv);
    SetErrorMessageParts(empEngineMessages);
    const std::vector<std::string> lines = SplitCrLf(EngineErrorMessage());
    SetErrorMessageParts(empSQLMessage | empEngineMessages);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Firebird error 335545259 (SQLSTATE 42000), which this client library has no text for: "
                        "int128 to nothing.");
    EXPECT_EQ(lines[1], "Token unknown - line 1, column 13.");
    EXPECT_EQ(lines[2], "nothing.");
}

TEST_F(EngineErrorTest, ThreadsKeepTheirOwnMessages)
{
    constexpr int N = 4;
    std::barrier sync(N);
    std::vector<std::string> messages(N), paths(N);
    std::vector<std::thread> threads;
    for (int i = 0; i < N; ++i) {
        paths[i] = test::TestTempDir() + "/missing" + std::to_string(i) + "/db" + std::to_string(i) + ".fdb";
        threads.emplace_back([&, i] {
            sync.arrive_and_wait();
            for (int round = 0; round < 5; ++round) {
                messages[i] = FailedAttach(paths[i]).what();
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

TEST(ClientErrorTest, MessagesAreFormattedExactly)
{
    struct Case {
        int number;
        std::function<void()> raise;
        const char* expected;
    };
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
    EXPECT_TRUE(StatusVectorContains({isc_dsql_error}));
    EXPECT_TRUE(StatusVectorContains({isc_dsql_cursor_err}));
    EXPECT_TRUE(StatusVectorContains({12345, 335544569}));
    EXPECT_FALSE(StatusVectorContains({isc_bad_db_handle}));
    ReleaseCurrentStatusVector();
    EXPECT_FALSE(StatusVectorContains({isc_dsql_error}));
    EXPECT_EQ(CurrentStatusVector()[1], 0);
}
