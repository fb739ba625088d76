// The loader against the real Firebird client and against stand-in libraries that
// lack entries. The library is process-wide, so each case unloads it first.
#include "client/ClientLibrary.h"
#include "client/KDXError.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace qv;

namespace {

const char* const RealClient[] = {"libfbclient.so.2", "libfbclient.so"};

class LoaderTest : public ::testing::Test {
protected:
    void Use(std::vector<std::string> names)
    {
        UnloadClientLibrary();
        SetClientLibraryNames(std::move(names));
    }
    void TearDown() override { Use({RealClient[0], RealClient[1]}); }
};

template <typename F>
EKDXClientError CatchClient(F&& f)
{
    try {
        f();
    } catch (const EKDXClientError& e) {
        return e;
    }
    ADD_FAILURE() << "no client error";
    return EKDXClientError(-1, "");
}

} // namespace

TEST_F(LoaderTest, RealClientResolvesEveryEntry)
{
    Use({RealClient[0], RealClient[1]});
    ASSERT_TRUE(IsClientLibraryLoaded());
    EXPECT_TRUE(IsVersion6Client());
    EXPECT_NE(ClientLibraryFile().find("libfbclient"), std::string::npos);
    EXPECT_EQ(std::string(ClientEntryName(0)), "BLOB_get");
    EXPECT_EQ(std::string(ClientEntryName(43)), "isc_rollback_retaining");
    EXPECT_EQ(std::string(ClientEntryName(54)), "isc_portable_integer");

    // A real entry answers: isc_vax_integer reads little-endian bytes.
    const char bytes[] = {0x2c, 0x01};
    EXPECT_EQ(ClientEntryTable.isc_vax_integer(bytes, 2), 300);
    // Dates go through the client's own encoder.
    ISC_DATE d = 0;
    tm t{};
    t.tm_year = 99;
    t.tm_mon = 11;
    t.tm_mday = 30;
    ClientEntryTable.isc_encode_sql_date(&t, &d);
    tm back{};
    ClientEntryTable.isc_decode_sql_date(&d, &back);
    EXPECT_EQ(back.tm_year, 99);
    EXPECT_EQ(back.tm_mday, 30);
}

TEST_F(LoaderTest, MissingLibraryRaises62AndIsTriedAgain)
{
    Use({"/nonexistent/libfbclient.so.2"});
    EXPECT_FALSE(IsClientLibraryLoaded());
    auto e = CatchClient([] { CheckClientLibrary(); });
    EXPECT_EQ(e.ErrorCode, 62);
    EXPECT_STREQ(e.what(), "InterBase library gds32.dll not found in the path. Please install InterBase to use "
                           "this functionality");
    // Nothing reaches an unresolved address: every entry raises 62 until a load succeeds.
    ISC_STATUS_ARRAY sv{};
    EXPECT_EQ(CatchClient([&] { ClientEntryTable.isc_detach_database(sv, nullptr); }).ErrorCode, 62);

    // The next check tries again, and succeeds once the library can be found.
    SetClientLibraryNames({RealClient[0]});
    EXPECT_NO_THROW(CheckClientLibrary());
    EXPECT_TRUE(IsVersion6Client());
}

TEST_F(LoaderTest, OlderClientGetsStubsThatName63)
{
    Use({FAKE_CLIENT_OLD});
    ASSERT_TRUE(IsClientLibraryLoaded());
    EXPECT_FALSE(IsVersion6Client());

    ISC_STATUS_ARRAY sv{};
    auto e = CatchClient([&] { ClientEntryTable.isc_rollback_retaining(sv, nullptr); });
    EXPECT_EQ(e.ErrorCode, 63);
    EXPECT_STREQ(e.what(), "isc_rollback_retaining is an InterBase6 function. Please upgrade to InterBase6 to "
                           "use this functonality");
    EXPECT_EQ(std::string(CatchClient([&] { ClientEntryTable.isc_encode_sql_date(nullptr, nullptr); }).what())
                  .rfind("isc_encode_sql_date is", 0),
              0u);
    EXPECT_EQ(std::string(CatchClient([&] { ClientEntryTable.isc_service_query(sv, nullptr, nullptr, 0, nullptr, 0,
                                                                                nullptr, 0, nullptr); })
                              .what())
                  .rfind("isc_service_query is", 0),
              0u);
}

TEST_F(LoaderTest, MissingRequiredEntryFailsTheLoadAndLeavesNothingCallable)
{
    Use({FAKE_CLIENT_NOFREE});
    try {
        IsClientLibraryLoaded();
        FAIL() << "the load should have failed";
    } catch (const EOSError& e) {
        EXPECT_NE(std::string(e.what()).find("isc_free"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).rfind("System Error.  Code: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(ClientLibraryFile(), "");
    // Entries resolved before the missing one are not left pointing into the library.
    ISC_STATUS_ARRAY sv{};
    EXPECT_EQ(CatchClient([&] { ClientEntryTable.isc_sqlcode(sv); }).ErrorCode, 62);
    EXPECT_EQ(CatchClient([&] { ClientEntryTable.isc_free(nullptr); }).ErrorCode, 62);
    // Every later check tries the load again and fails again the same way.
    EXPECT_THROW(CheckClientLibrary(), EOSError);
}
