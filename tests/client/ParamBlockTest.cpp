// DPB and TPB encodings, byte for byte, and the parameter line routines.
#include "client/KDXError.h"
#include "client/ParamBlock.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// Runs tables of parameter lines through BuildDPB and BuildTPB and compares each block with one
// put together by hand through Bytes. Both sides pass through Hex first, so a mismatch prints as
// numbers instead of control characters. Bad lines must end in an exception whose number and text
// both match. The last test changes one list step by step, so its expected positions and sizes
// depend on the order of the calls.
std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    // Appending one char at a time keeps zero bytes in the string, and the cast turns 255 into the
    // single byte 0xFF.
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// Writes each byte in decimal with a space after it: bytes 1, 28, 6 give "1 28 6 ".
std::string Hex(const std::string& s)
{
    std::string out;
    char buf[8];
    // The unsigned type matters: where char is signed, byte 255 would reach %u as -1 and print as
    // a huge number cut off by buf.
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%u ", c);
        out += buf;
    }
    return out;
}

// expected is the whole block, leading byte included. It is a std::string because blocks contain
// zero bytes, where a C string would end.
struct BlockCase {
    TStringList lines;
    std::string expected;
};

} // namespace

// An item is its code, a length byte and the value, after a leading 1 that is there even without
// lines. Four-byte numbers go low byte first: 300 is 44 + 1 * 256, hence 44, 1, 0, 0. One-byte
// items keep the low byte, so -1 becomes 255.
TEST(ParamBlockTest, DPBEncodings)
{
    const BlockCase cases[] = {
        {{}, Bytes({1})},
        {{"USER_NAME=sysdba"}, Bytes({1, 28, 6}) + "sysdba"},
        {{"isc_dpb_user_name=sysdba"}, Bytes({1, 28, 6}) + "sysdba"},
        {{"password=a=b c"}, Bytes({1, 29, 5}) + "a=b c"},  // value is everything after the first "="
        {{"lc_ctype=WIN1251", "sql_role_name=R"}, Bytes({1, 48, 7}) + "WIN1251" + Bytes({60, 1}) + "R"},
        {{"sql_dialect=3"}, Bytes({1, 63, 1, 3})},
        {{"sweep_interval=300"}, Bytes({1, 22, 4, 44, 1, 0, 0})},
        {{"num_buffers=300"}, Bytes({1, 5, 1, 44})},
        {{"connect_timeout=-1"}, Bytes({1, 57, 1, 255})},
        {{"sweep=whatever"}, Bytes({1, 10, 1, 2})},
        {{"garbage_collect", "NO_GARBAGE_COLLECT"}, Bytes({1, 8, 1, 0, 16, 1, 0})},
        {{"user_name="}, Bytes({1, 28, 0})},
        // Items of Firebird 3 to 5, by Firebird's names and numbers.
        {{"set_bind=int128 to legacy"}, Bytes({1, 93, 16}) + "int128 to legacy"},
        {{"isc_dpb_session_time_zone=Europe/Moscow"}, Bytes({1, 91, 13}) + "Europe/Moscow"},
        {{"decfloat_round=ceiling", "decfloat_traps=Division_by_zero"},
         Bytes({1, 94, 7}) + "ceiling" + Bytes({95, 16}) + "Division_by_zero"},
        {{"config=WireCrypt=Disabled"}, Bytes({1, 87, 18}) + "WireCrypt=Disabled"},
        {{"parallel_workers=300"}, Bytes({1, 100, 4, 44, 1, 0, 0})},
        {{"max_blob_cache_size=65536", "max_inline_blob_size=0"},
         Bytes({1, 103, 4, 0, 0, 1, 0, 104, 4, 0, 0, 0, 0})},
        {{"no_db_triggers", "nolinger=0"}, Bytes({1, 72, 1, 1, 88, 1, 0})},  // a bare flag is on
    };
    // The first line names the failing case; the empty check keeps lines[0] from being read on an
    // empty list.
    for (const auto& c : cases)
        EXPECT_EQ(Hex(BuildDPB(c.lines)), Hex(c.expected)) << (c.lines.empty() ? "(empty)" : c.lines[0]);
}

// Unlike the DPB, an empty list gives an empty block, not a lone version byte. Plain options are a
// bare code without a length. The snapshot number takes eight bytes: 4294967298 is 2^32 + 2, so 2
// opens the low half and 1 the high half.
TEST(ParamBlockTest, TPBEncodings)
{
    const BlockCase cases[] = {
        {{}, ""},
        {{"write", "nowait", "rec_version", "read_committed"}, Bytes({3, 9, 7, 17, 15})},
        {{"ISC_TPB_CONCURRENCY", "wait", "read"}, Bytes({3, 2, 6, 8})},
        {{"lock_read=EMPLOYEE"}, Bytes({3, 10, 8}) + "EMPLOYEE"},
        {{"consistency", "lock_write=T", "ignore_limbo", "no_rec_version"},
         Bytes({3, 1, 11, 1, 'T', 14, 18})},
        {{"read_committed", "read_consistency", "wait", "lock_timeout=300"}, Bytes({3, 15, 22, 6, 21, 4, 44, 1, 0, 0})},
        {{"concurrency", "at_snapshot_number=4294967298"}, Bytes({3, 2, 23, 8, 2, 0, 0, 0, 1, 0, 0, 0})},
        {{"auto_release_temp_blobid"}, Bytes({3, 24})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(BuildTPB(c.lines)), Hex(c.expected)) << (c.lines.empty() ? "(empty)" : c.lines[0]);
}

TEST(ParamBlockTest, BadLinesRaiseClearErrors)
{
    struct Case {
        bool dpb;
        TStringList lines;
        int number;  // client error, or -1 for a conversion error
        const char* message;
    };
    // One byte more than a single length byte can express.
    const std::string longValue(256, 'x');
    const Case cases[] = {
        {true, {"page_size=4096"}, 8, "DPB Constant (isc_dpb_page_size) is unsupported."},
        {true, {"no_such_thing=1"}, 9, "DPB Constant (0) is unknown."},
        {true, {"=sysdba"}, 9, "DPB Constant (0) is unknown."},
        {true, {"num_buffers=12x"}, -1, "'12x' is not a valid integer value"},
        {true, {"sweep_interval="}, -1, "'' is not a valid integer value"},
        {true, {"sql_dialect"}, 76, "Parameter isc_dpb_sql_dialect needs a value."},
        {true, {"sql_dialect=x"}, -1, "'x' is not a valid integer value"},
        {true, {"set_db_replica=1"}, 8, "DPB Constant (isc_dpb_set_db_replica) is unsupported."},
        {true, {"worker_attach"}, 8, "DPB Constant (isc_dpb_worker_attach) is unsupported."},
        {true, {"parallel_workers=many"}, -1, "'many' is not a valid integer value"},
        {true, {""}, 9, "DPB Constant (0) is unknown."},  // not the table's unpublished codes
        {false, {"lock_timeout"}, -1, "'' is not a valid integer value"},
        {false, {"at_snapshot_number=x"}, -1, "'x' is not a valid integer value"},
        {true, {"user_name=" + longValue}, 75,
         "Parameter isc_dpb_user_name: value of 256 bytes is too long (at most 255)."},
        {false, {"autocommit"}, 10, "TPB Constant (isc_tpb_autocommit) is unsupported."},
        {false, {"write", "verb_time=5"}, 10, "TPB Constant (isc_tpb_verb_time) is unsupported."},
        {false, {"snapshot"}, 11, "TPB Constant (0) is unknown."},
        {false, {"lock_read"}, 76, "Parameter isc_tpb_lock_read needs a value."},
        {false, {"lock_write=" + longValue}, 75,
         "Parameter isc_tpb_lock_write: value of 256 bytes is too long (at most 255)."},
    };
    for (const auto& c : cases) {
        // The offending line is the last one in each case; cutting it to 30 characters keeps the
        // 256-byte values out of the failure output.
        const std::string what = c.lines.back().substr(0, 30);
        try {
            c.dpb ? BuildDPB(c.lines) : BuildTPB(c.lines);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << what;
        } catch (const EKDXClientError& e) {
            EXPECT_EQ(e.ErrorCode, c.number) << what;
            EXPECT_EQ(std::string(e.what()), c.message) << what;
        } catch (const EConvertError& e) {
            // Fails when a conversion error arrives where a numbered client error was expected.
            EXPECT_EQ(c.number, -1) << what;
            EXPECT_EQ(std::string(e.what()), c.message) << what;
        }
    }
}

TEST(ParamBlockTest, HugeBlocksAreRefusedNotTruncated)
{
    // Each value fits its length byte, so only the total can be refused: 200 items of 202 bytes
    // plus the leading byte make 40401.
    TStringList lines(200, "lc_messages=" + std::string(200, 'm'));
    try {
        BuildDPB(lines);
        FAIL();
    } catch (const EKDXClientError& e) {
        EXPECT_EQ(e.ErrorCode, 77);
    }
}

TEST(ParamBlockTest, ParameterLinesAreFoundAndSet)
{
    TStringList lines{"user_name=SYSDBA", "isc_dpb_password_enc=x", "lc_ctype=WIN1251", "xsql_role_name=R"};
    EXPECT_EQ(FindParamLine(lines, "USER_NAME"), 0);
    EXPECT_EQ(FindParamLine(lines, "password"), 1);  // a prefix match, after an 8-character prefix
    EXPECT_EQ(FindParamLine(lines, "sql_role_name"), -1);  // found at character 2 only
    EXPECT_EQ(GetDPBParamValue(lines, dpbLcCtype), "WIN1251");
    EXPECT_EQ(GetDPBParamValue(lines, dpbSqlDialect), "");
    // Codes without a published name read as empty text and raise nothing.
    EXPECT_EQ(GetDPBParamValue(lines, 0), "");
    EXPECT_EQ(GetDPBParamValue(lines, 68), "");
    EXPECT_EQ(GetDPBParamValue(lines, 98), "");  // not a published code
    EXPECT_EQ(GetDPBParamValue(lines, 105), "");

    // An existing line is replaced where it stands, a missing one is appended, and an empty value
    // removes the line. The list thus goes from four lines to five and back to four.
    SetDPBParamValue(lines, dpbLcCtype, "UTF8");
    EXPECT_EQ(lines[2], "lc_ctype=UTF8");
    SetDPBParamValue(lines, dpbSqlDialect, "3");
    EXPECT_EQ(lines.back(), "sql_dialect=3");
    SetDPBParamValue(lines, dpbUserName, "");
    EXPECT_EQ(FindParamLine(lines, "user_name"), -1);
    EXPECT_EQ(lines.size(), 4u);
    SetDPBParamValue(lines, dpbUserName, "");  // nothing to remove
    EXPECT_EQ(lines.size(), 4u);
    SetDPBParamValue(lines, dpbSetBind, "int128 to legacy");
    EXPECT_EQ(lines.back(), "set_bind=int128 to legacy");
    EXPECT_EQ(GetDPBParamValue(lines, dpbSetBind), "int128 to legacy");
    SetDPBParamValue(lines, 99, "x");  // no name, no line
    // Four lines plus the appended set_bind; code 99 added nothing.
    EXPECT_EQ(lines.size(), 5u);
}
