// Descriptor areas: growth, naming, and the value conversions. The engine's
// formats themselves are checked against the client library in EngineCodecTest.
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "platform/FormatSettings.h"
#include "sql/KDXXSQLDA.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace qv;

namespace {

// A statement stand-in with the settings the areas ask about; blobs live in a map.
class Owner : public TKDXSQLOwner {
public:
    // A dialect of 0 or less makes HasDatabase() report false, so a single argument covers both
    // the dialect and the case without a database.
    explicit Owner(int dialect = 3, bool upperOldNames = false) : dialect_(dialect), upper_(upperOldNames) {}
    bool HasDatabase() const override { return dialect_ > 0; }
    int SQLDialect() const override { return dialect_; }
    bool UpperOldNames() const override { return upper_; }
    // Only ids handed out by CreateBlob are readable: high word 7 and a low word inside the list.
    // Any other id raises, which TextDatesAndNulls uses to get an unreadable blob.
    std::string ReadBlob(const ISC_QUAD& id) override
    {
        if (id.gds_quad_high != 7 || id.gds_quad_low >= blobs.size())
            throw EKDXInterBaseError(-904, "invalid BLOB ID");
        return blobs[id.gds_quad_low];
    }
    ISC_QUAD CreateBlob(const std::string& content) override
    {
        // The push comes first because the id is taken from the new size: the first blob becomes
        // {7, 0}, the second {7, 1}.
        blobs.push_back(content);
        return ISC_QUAD{7, static_cast<ISC_ULONG>(blobs.size() - 1)};
    }
    // The position here is the low word of the blob's id, so removing or reordering entries would
    // make ids already stored in a descriptor point at other content.
    std::vector<std::string> blobs;

private:
    int dialect_;
    bool upper_;
};

// Describes slot i as the server would, then lets Initialize allocate.
void Describe(TKDXXSQLDA& da, int i, short type, short len, short scale = 0, const char* alias = "")
{
    XSQLVAR& x = *da.Vars(i).Data();
    // The low bit of sqltype marks a column as nullable, so every slot described here can hold
    // NULL. Type codes themselves are even, and code that compares them has to mask the bit.
    x.sqltype = static_cast<short>(type | 1);
    x.sqllen = len;
    x.sqlscale = scale;
    // Clearing the whole field and copying at most its size minus one leaves a terminating zero,
    // which EXPECT_STREQ relies on.
    std::memset(x.aliasname, 0, sizeof x.aliasname);
    std::memcpy(x.aliasname, alias, std::min(std::strlen(alias), sizeof x.aliasname - 1));
    x.aliasname_length = static_cast<short>(std::strlen(alias));
}

// Writes the stored form straight into the buffer, past the setters, so a read is checked against
// known bytes. Initialize must have allocated the buffer, and T must have the described width:
// int16_t for SQL_SHORT, int64_t for SQL_INT64. The NULL indicator is left as it was.
template <typename T>
void Raw(TKDXXSQLVAR& v, T value)
{
    std::memcpy(v.Data()->sqldata, &value, sizeof value);
}

// Returns -1 when f finishes without raising, so a comparison with an expected code also fails if
// no error came. Exceptions of other types pass through and fail the test.
int ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EKDXClientError& e) {
        return e.ErrorCode;
    }
    return -1;
}

// The expected texts depend on process-wide format settings, so each test runs with a decimal
// comma and dd.mm.yyyy dates whatever the machine uses, and the former settings are put back
// afterwards.
class XSQLDATest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CheckClientLibrary();
        // Must be saved before the next line overwrites it, or TearDown would restore the test's
        // own settings.
        saved_ = ProcessFormatSettings();
        ProcessFormatSettings() = TFormatSettings{',', '.', ':', "dd.mm.yyyy", "hh:nn:ss"};
    }
    void TearDown() override { ProcessFormatSettings() = saved_; }
    TFormatSettings saved_;
};

} // namespace

// Growing may move the raw descriptor block, but callers hold references to the TKDXXSQLVAR
// objects. Those objects must stay at their addresses while their Data() pointers follow the
// block.
TEST_F(XSQLDATest, GrowsKeepsObjectsAndRepoints)
{
    Owner owner;
    TKDXXSQLDA da(&owner);
    EXPECT_EQ(da.AsXSQLDA(), nullptr);
    da.SetCount(2);
    TKDXXSQLVAR* first = &da.Vars(0);
    TKDXXSQLVAR* second = &da.Vars(1);
    da.SetCount(5);
    EXPECT_EQ(&da.Vars(0), first);
    EXPECT_EQ(&da.Vars(1), second);
    // A wrapper still pointing into an earlier block would fail here, as each must address its own
    // slot of the current one.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(da.Vars(i).Data(), &da.AsXSQLDA()->sqlvar[i]);
    EXPECT_EQ(da.AsXSQLDA()->sqln, 5);
    EXPECT_EQ(da.AsXSQLDA()->sqld, 5);
    EXPECT_EQ(da.AsXSQLDA()->version, SQLDA_VERSION1);
    XSQLDA* memory = da.AsXSQLDA();
    // Shrinking only lowers the counts: the block and its 5 allocated slots stay, while sqln drops
    // to 3.
    da.SetCount(3);
    EXPECT_EQ(da.AsXSQLDA(), memory);
    EXPECT_EQ(da.AllocatedSlots(), 5);
    EXPECT_EQ(da.AsXSQLDA()->sqln, 3);
    // The bound is the current count, not the allocation: slot 3 still has memory but is refused.
    EXPECT_EQ(ErrorOf([&] { da.Vars(3); }), ceXSQLDAIndexOutOfRange);
    EXPECT_EQ(ErrorOf([&] { da.Vars(-1); }), ceXSQLDAIndexOutOfRange);
}

TEST_F(XSQLDATest, InitializeNamesColumnsAndRejectsUnknownTypes)
{
    Owner owner;
    TKDXXSQLDA da(&owner);
    // 31 characters is the length at which a suffix for a duplicate no longer fits behind the
    // name, so the end has to give way.
    const std::string long31(31, 'A');
    const char* aliases[] = {"", "", "TOTAL", "TOTAL", "", long31.c_str(), long31.c_str()};
    da.SetCount(7);
    for (int i = 0; i < 7; ++i)
        Describe(da, i, SQL_LONG, 4, 0, aliases[i]);
    da.Initialize();
    // Unnamed columns have a counter of their own: slot 4 becomes F_3, not F_5, because it is the
    // third without an alias. The second TOTAL gets a 1 appended. The second 31-character name
    // loses its last letter to the 1 and so stays at 31.
    const std::vector<std::string> expected{"F_1", "F_2", "TOTAL", "TOTAL1", "F_3", long31,
                                            std::string(30, 'A') + "1"};
    EXPECT_EQ(da.Names(), expected);
    // The unique name is also written back into the raw descriptor, not just into the name list.
    EXPECT_STREQ(da.Vars(6).Data()->aliasname, expected[6].c_str());
    EXPECT_NE(da.Vars(0).Data()->sqldata, nullptr);
    EXPECT_NE(da.Vars(0).Data()->sqlind, nullptr);

    TKDXXSQLDA bad(&owner);
    bad.SetCount(2);
    Describe(bad, 0, SQL_SHORT, 2);
    // Describe sets the nullable bit, so the slot holds 32767. The message must still say 32766,
    // which shows the bit is removed before the type is reported.
    Describe(bad, 1, 32766 /* SQL_NULL */, 0);
    try {
        bad.Initialize();
        FAIL();
    } catch (const EKDXClientError& e) {
        EXPECT_EQ(e.ErrorCode, ceUnknownSQLDataType);
        EXPECT_STREQ(e.what(), "Unknown SQL Data type (32766).");
    }
    EXPECT_NE(bad.Vars(0).Data()->sqldata, nullptr);  // slots before it keep their buffers
}

TEST_F(XSQLDATest, NumericReadsFollowTheScale)
{
    Owner owner;
    TKDXXSQLDA da(&owner);
    da.SetCount(5);
    Describe(da, 0, SQL_INT64, 8, -2);
    Describe(da, 1, SQL_INT64, 8, -3);
    Describe(da, 2, SQL_INT64, 8, -6);
    Describe(da, 3, SQL_SHORT, 2, -1);
    Describe(da, 4, SQL_INT64, 8, 0);
    da.Initialize();
    auto& a = da.Vars(0);
    // With scale -2 the stored 987 means 9.87. Currency counts ten-thousandths, so it reads as 987
    // * 100 = 98700.
    Raw<int64_t>(a, 987);
    EXPECT_EQ(a.AsString(), "9,87");
    EXPECT_DOUBLE_EQ(a.AsDouble(), 9.87);
    EXPECT_EQ(a.AsCurrency(), 98700);
    EXPECT_EQ(a.AsVariant(), TVariant::Currency(98700));
    // The two integer reads differ on this column: AsInteger refuses it, while AsInt64 rounds 9.87
    // to 10.
    EXPECT_EQ(ErrorOf([&] { a.AsInteger(); }), ceInvalidDataConversion);
    EXPECT_EQ(a.AsInt64(), 10);
    EXPECT_EQ(ErrorOf([&] { a.AsDateTime(); }), ceInvalidDataConversion);

    auto& b = da.Vars(1);
    Raw<int64_t>(b, -5);
    EXPECT_EQ(b.AsCurrency(), -50);  // -0.005 exactly
    EXPECT_EQ(b.AsString(), "-0,005");

    auto& c = da.Vars(2);
    // Six decimals do not fit the four of a currency, so the variant becomes a double instead of
    // losing digits.
    Raw<int64_t>(c, 1234567);
    EXPECT_EQ(c.AsString(), "1,234567");
    EXPECT_EQ(c.AsVariant().Type(), TVarType::Double);

    auto& d = da.Vars(3);
    // A scaled SMALLINT is accepted by AsInteger, unlike the INT64 above, and 0.7 is cut to 0, not
    // rounded to 1.
    Raw<int16_t>(d, 7);
    EXPECT_EQ(d.AsInteger(), 0);
    EXPECT_EQ(d.AsString(), "0,7");

    auto& e = da.Vars(4);
    Raw<int64_t>(e, INT64_C(9223372036854775807));
    EXPECT_EQ(e.AsString(), "9223372036854775807");
    EXPECT_EQ(e.AsCurrency(), 0);  // beyond the currency range: 0, never an error
    EXPECT_EQ(e.AsVariant(), TVariant(INT64_C(9223372036854775807)));  // kept whole, not 0
    // The variant's type depends on the value as well as the column: 12 fits a currency and gives
    // 12 * 10000 = 120000, while the maximum above stayed an integer.
    Raw<int64_t>(e, 12);
    EXPECT_EQ(e.AsVariant(), TVariant::Currency(120000));

    // Dialect 1 reads INT64 currency through the double.
    Owner d1(1);
    // The result must equal the dialect 3 one, so the detour through floating point may not lose a
    // unit.
    TKDXXSQLDA da1(&d1);
    da1.SetCount(1);
    Describe(da1, 0, SQL_INT64, 8, -2);
    da1.Initialize();
    Raw<int64_t>(da1.Vars(0), 987);
    EXPECT_EQ(da1.Vars(0).AsCurrency(), 98700);
}

TEST_F(XSQLDATest, TextDatesAndNulls)
{
    Owner owner;
    TKDXXSQLDA da(&owner);
    da.SetCount(4);
    Describe(da, 0, SQL_TEXT, 10);
    Describe(da, 1, SQL_VARYING, 10);
    Describe(da, 2, SQL_TIMESTAMP, 8);
    Describe(da, 3, SQL_BLOB, 8);
    da.Initialize();

    // CHAR values keep their blank padding: all 10 characters come back.
    std::memcpy(da.Vars(0).Data()->sqldata, "ab        ", 10);
    EXPECT_EQ(da.Vars(0).AsString(), "ab        ");
    // A VARYING buffer starts with a two-byte length, here 4 with the low byte first, so 6 bytes
    // are copied. The literal is split because a hex escape would otherwise swallow the digits
    // that follow it.
    std::memcpy(da.Vars(1).Data()->sqldata, "\x04\x00" "12,5", 6);
    EXPECT_EQ(da.Vars(1).AsString(), "12,5");
    EXPECT_DOUBLE_EQ(da.Vars(1).AsDouble(), 12.5);
    EXPECT_EQ(ErrorOf([&] { da.Vars(1).AsInteger(); }), ceInvalidDataConversion);
    // A leading blank does not stop the text from being read as an integer.
    std::memcpy(da.Vars(1).Data()->sqldata, "\x03\x00" " 42", 5);
    EXPECT_EQ(da.Vars(1).AsInteger(), 42);
    std::memcpy(da.Vars(1).Data()->sqldata, "\x02\x00" "xy", 4);
    EXPECT_EQ(ErrorOf([&] { da.Vars(1).AsInteger(); }), ceInvalidDataConversion);
    EXPECT_EQ(ErrorOf([&] { da.Vars(1).AsDateTime(); }), ceInvalidDataConversion);

    // ReadString gives AsString's text into a string used again: a shorter text
    // leaves nothing of a longer one behind.
    std::string scratch = "left from before, longer than any value";
    da.Vars(0).ReadString(scratch);
    EXPECT_EQ(scratch, "ab        ");
    da.Vars(1).ReadString(scratch);
    EXPECT_EQ(scratch, "xy");
    // A timestamp at midnight is shown as a date alone, without 00:00:00.
    da.Vars(2).SetAsDateTime(EncodeDate(2024, 2, 29));
    da.Vars(2).ReadString(scratch);
    EXPECT_EQ(scratch, "29.02.2024");
    da.Vars(1).SetIsNull(true);
    da.Vars(1).ReadString(scratch);
    EXPECT_EQ(scratch, "");

    // Timestamps round-trip with milliseconds, also before 1899-12-30.
    auto& ts = da.Vars(2);
    // The later two values have negative day numbers, and the last one has a fraction too, where
    // splitting day from time with the wrong sign would shift the result.
    for (TDateTime value : {EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 10, 123), EncodeDate(1812, 9, 7),
                            EncodeDate(1850, 1, 1) - EncodeTime(6, 0, 0, 0)}) {
        ts.SetAsDateTime(value);
        // The tolerance is in days: 1e-9 is about 0.09 ms, so a lost millisecond (about 1.2e-8) is
        // noticed.
        EXPECT_NEAR(ts.AsDateTime(), value, 1e-9);
    }
    ts.SetAsDateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 10, 0));
    EXPECT_EQ(ts.AsString(), "29.02.2024 13:45:10");
    ts.SetAsDateTime(EncodeDate(2024, 2, 29));
    EXPECT_EQ(ts.AsString(), "29.02.2024");

    // NULL reads as nothing and never raises; a blob that cannot be read shows "(Blob)".
    for (int i = 0; i < 4; ++i) {
        auto& v = da.Vars(i);
        v.SetIsNull(true);
        EXPECT_EQ(v.AsString(), "");
        EXPECT_EQ(v.AsInteger(), 0);
        EXPECT_EQ(v.AsDateTime(), 0);
        EXPECT_TRUE(v.AsVariant().IsNull());
    }
    auto& blob = da.Vars(3);
    blob.SetIsNull(false);
    // The high word is 1, not 7, so Owner raises on reading and AsString has to fall back to its
    // placeholder.
    Raw(blob, ISC_QUAD{1, 1});
    EXPECT_EQ(blob.AsString(), "(Blob)");
    blob.SetAsString("content");  // a BLOB variable stores text as a new blob
    EXPECT_EQ(blob.SQLType(), SQL_BLOB);
    EXPECT_EQ(owner.blobs.back(), "content");
    EXPECT_EQ(blob.AsString(), "content");
}

TEST_F(XSQLDATest, WritesReachEverySameNamedParameter)
{
    Owner owner;
    TKDXXSQLDA params(&owner);
    params.SetCount(3);
    params.AddName("X", 0);
    params.AddName("Y", 1);
    params.AddName("X", 2);
    for (int i = 0; i < 3; ++i)
        params.Vars(i).SetIsNull(true);  // scanner-made parameters start nullable and NULL

    // The write goes through the last X, so reaching slot 0 shows that sharing works from any slot
    // of the name, not just from the first. The type travels with the value.
    params.Vars(2).SetAsInteger(42);
    EXPECT_EQ(params.Vars(0).AsInteger(), 42);
    EXPECT_EQ(params.Vars(0).SQLType(), SQL_LONG);
    EXPECT_TRUE(params.Vars(1).IsNull());
    params.Vars(0).SetIsNull(true);
    EXPECT_TRUE(params.Vars(2).IsNull());

    struct Case {
        TVariant value;
        short type;
        std::string text;
    };
    // The value picks the parameter's type: booleans become 1 or 0 in a LONG, and 2^40 needs INT64
    // because it exceeds 32 bits.
    const Case cases[] = {
        {TVariant(true), SQL_LONG, "1"},
        {TVariant(false), SQL_LONG, "0"},
        {TVariant(2.5), SQL_DOUBLE, "2,5"},
        {TVariant::Currency(12345), SQL_INT64, "1,2345"},
        {TVariant(INT64_C(1) << 40), SQL_INT64, "1099511627776"},
        {TVariant("abc"), SQL_TEXT, "abc"},
        {TVariant::Date(EncodeDate(2001, 2, 3)), SQL_TIMESTAMP, "03.02.2001"},
    };
    // The same two slots are used for each case, so each write must replace the type and value
    // left by the one before.
    for (const auto& c : cases) {
        params.Vars(0).SetAsVariant(c.value);
        for (int i : {0, 2}) {
            EXPECT_EQ(params.Vars(i).SQLType(), c.type) << c.text;
            EXPECT_EQ(params.Vars(i).AsString(), c.text);
        }
    }
    params.Vars(0).SetAsVariant(TVariant::Null());
    EXPECT_TRUE(params.Vars(2).IsNull());

    // A double written into a DATE parameter is a date.
    TKDXXSQLDA dates(&owner);
    dates.SetCount(1);
    Describe(dates, 0, SQL_TYPE_DATE, 4);
    dates.Initialize();
    // 0.75 is 18:00. The slot keeps its DATE type, and the time of day is dropped.
    dates.Vars(0).SetAsVariant(TVariant(EncodeDate(2020, 5, 17) + 0.75));
    EXPECT_EQ(dates.Vars(0).SQLType(), SQL_TYPE_DATE);
    EXPECT_EQ(dates.Vars(0).AsString(), "17.05.2020");
}

TEST_F(XSQLDATest, NamesAreFoundByDialectRules)
{
    struct Case {
        int dialect;
        bool upperOldNames;
        const char* stored;
        const char* key;
        bool found;
    };
    // In dialect 3 with UpperOldNames both sides are upper-cased, so a stored "Name" matches
    // "name". A name with a blank is left out of this and must match exactly. Dialect 1 also
    // ignores blanks around the key.
    const Case cases[] = {
        {1, false, "name", "NAME", true},   // dialect 1 stores upper-cased
        {1, false, "Name", " name ", true},
        {3, false, "NAME", "name", false},  // case-sensitive without UpperOldNames
        {3, true, "NAME", "name", true},
        {3, false, "Name", "name", false},
        {3, true, "Name", "name", true},
        {3, false, "Name", "Name", true},
        {3, true, "Name", "Name", true},
        {3, true, "my name", "MY NAME", false},  // needs quoting: compared as is
        {0, false, "name", "Name", true},   // no database: dialect 1 rules
    };
    for (const auto& c : cases) {
        Owner owner(c.dialect, c.upperOldNames);
        TKDXXSQLDA da(&owner);
        da.SetCount(1);
        da.AddName(c.stored, 0);
        EXPECT_EQ(da.ByName(c.key) != nullptr, c.found)
            << "dialect " << c.dialect << " upper " << c.upperOldNames << " " << c.stored << " / " << c.key;
    }
}

TEST_F(XSQLDATest, AssignValueMovesBlobContent)
{
    Owner owner;
    TKDXXSQLDA source(&owner), target(&owner);
    source.SetCount(2);
    Describe(source, 0, SQL_BLOB, 8);
    Describe(source, 1, SQL_VARYING, 20);
    source.Initialize();
    target.SetCount(2);
    Describe(target, 0, SQL_LONG, 4);
    Describe(target, 1, SQL_BLOB, 8);
    target.Initialize();

    source.Vars(0).SetAsString("blob text");
    // The target was described as a nullable LONG. Afterwards it is TEXT and no longer nullable,
    // so the assignment replaces the slot's description and not just its data.
    target.Vars(0).AssignValue(source.Vars(0));  // blob into a non-blob: stored as text
    EXPECT_EQ(target.Vars(0).SQLType(), SQL_TEXT);
    EXPECT_FALSE(target.Vars(0).IsNullable());
    EXPECT_EQ(target.Vars(0).AsString(), "blob text");

    // Seven bytes are the length word plus five characters, in a column of 20. The rest of the
    // buffer must not reach the blob.
    std::memcpy(source.Vars(1).Data()->sqldata, "\x05\x00hello", 7);
    source.Vars(1).SetIsNull(false);
    target.Vars(1).AssignValue(source.Vars(1));  // into a blob: a new blob with the raw bytes
    EXPECT_EQ(target.Vars(1).SQLType(), SQL_BLOB);
    EXPECT_EQ(owner.blobs.back(), "hello");  // the characters, not the length word or the padding

    // The target still holds the blob from the step before, so this checks that NULL replaces an
    // existing value.
    source.Vars(1).SetIsNull(true);
    target.Vars(1).AssignValue(source.Vars(1));
    EXPECT_TRUE(target.Vars(1).IsNull());
}
