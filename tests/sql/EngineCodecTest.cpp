// The engine's wire formats: dates, times and timestamps against the client
// library's own decode and encode calls (every day of the years 1 to 9999), a
// table of named dates that a real server reads and accepts (or refuses), scaled
// integers at their limits, and VARYING lengths.
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/EngineCodec.h"
#include "sql/KDXQuery.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/LayerTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <random>

using namespace qv;
using namespace qv::test;

namespace {

// What the client library makes of the engine's forms, as the layer read them before.
TDateTime LibraryDate(ISC_DATE date)
{
    tm parts{};
    ClientEntryTable.isc_decode_sql_date(&date, &parts);
    return EncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

TDateTime LibraryTime(ISC_TIME time)
{
    tm parts{};
    ClientEntryTable.isc_decode_sql_time(&time, &parts);
    return EncodeTime(parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(time % 10000 / 10));
}

TDateTime LibraryTimestamp(ISC_TIMESTAMP ts)
{
    tm parts{};
    ClientEntryTable.isc_decode_timestamp(&ts, &parts);
    const TDateTime date = EncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    const TDateTime time =
        EncodeTime(parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ts.timestamp_time % 10000 / 10));
    return date >= 0 ? date + time : date - time;
}

tm PartsOf(TDateTime value, int& ms)
{
    int y, mo, d, h, mi, s;
    DecodeDate(value, y, mo, d);
    DecodeTime(value, h, mi, s, ms);
    tm parts{};
    parts.tm_year = y - 1900;
    parts.tm_mon = mo - 1;
    parts.tm_mday = d;
    parts.tm_hour = h;
    parts.tm_min = mi;
    parts.tm_sec = s;
    return parts;
}

ISC_TIMESTAMP LibraryEncode(TDateTime value)
{
    int ms = 0;
    tm parts = PartsOf(value, ms);
    ISC_TIMESTAMP ts{};
    ClientEntryTable.isc_encode_timestamp(&parts, &ts);
    ts.timestamp_time += static_cast<ISC_TIME>(ms * 10);
    return ts;
}

class EngineCodecTest : public ::testing::Test {
protected:
    void SetUp() override { CheckClientLibrary(); }
};

} // namespace

TEST_F(EngineCodecTest, DatesMatchTheClientLibraryOnEveryDay)
{
    // Past both ends too, where the codec hands over to the library.
    int mismatches = 0;
    for (ISC_DATE date = FirstEngineDate - 400; date <= LastEngineDate + 400; ++date) {
        const TDateTime value = EngineDateToDateTime(date);
        if (value != LibraryDate(date) && ++mismatches < 5)
            ADD_FAILURE() << "reading engine date " << date;
        // Back again, with a time of day that must not move the date (also before day 0).
        const TDateTime withTime = value >= 0 ? value + 0.75 : value - 0.75;
        if (DateTimeToEngineDate(withTime) != LibraryEncode(withTime).timestamp_date && ++mismatches < 5)
            ADD_FAILURE() << "writing engine date " << date;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(EngineCodecTest, TimesAndTimestampsMatchTheClientLibrary)
{
    std::mt19937 random(20240229);
    std::vector<ISC_TIME> times{0, 1, 9, 10, 9999, 10000, 35999999, 36000000, 863999990, 863999999,
                                864000000 /* 24:00, not a time the server sends */, 4294967295u};
    for (int i = 0; i < 20000; ++i)
        times.push_back(static_cast<ISC_TIME>(random() % 864000000u));
    const ISC_DATE dates[] = {FirstEngineDate, -1, 0, EngineDateOfDayZero - 1, EngineDateOfDayZero,
                              EngineDateOfDayZero + 1, 58849 /* 2020-01-01 */, LastEngineDate};
    for (ISC_TIME time : times) {
        ASSERT_EQ(EngineTimeToDateTime(time), LibraryTime(time)) << time;
        for (ISC_DATE date : dates) {
            const ISC_TIMESTAMP ts{date, time};
            ASSERT_EQ(EngineTimestampToDateTime(ts), LibraryTimestamp(ts)) << date << " " << time;
        }
    }
    std::uniform_real_distribution<double> anyDay(FirstEngineDate - EngineDateOfDayZero,
                                                  LastEngineDate - EngineDateOfDayZero + 0.999);
    for (int i = 0; i < 20000; ++i) {
        const TDateTime value = anyDay(random);
        const ISC_TIMESTAMP expected = LibraryEncode(value), written = DateTimeToEngineTimestamp(value);
        ASSERT_EQ(written.timestamp_date, expected.timestamp_date) << value;
        ASSERT_EQ(written.timestamp_time, expected.timestamp_time) << value;
        ASSERT_EQ(DateTimeToEngineTime(value), expected.timestamp_time) << value;
    }
}

namespace {

struct NamedDate {
    const char* literal;  // as the server reads it
    ISC_DATE date;
    TDateTime dateTime;
    int32_t dayNumber;  // 1 January of year 1 = 1
};

// The ends of what the server stores, its day 0, the date-time's day 0, and the
// leap-year rules on both sides of 1900.
const NamedDate NamedDates[] = {
    {"0001-01-01", -678575, -693593, 1},
    {"0001-03-01", -678516, -693534, 60},
    {"1582-10-15", -100840, -115858, 577736},
    {"1858-11-17", 0, -15018, 678576},
    {"1899-12-30", 15018, 0, 693594},
    {"1900-02-28", 15078, 60, 693654},
    {"1900-03-01", 15079, 61, 693655},
    {"2000-02-29", 51603, 36585, 730179},
    {"2100-03-01", 88128, 73110, 766704},
    {"9999-12-31", 2973483, 2958465, 3652059},
};

} // namespace

TEST_F(EngineCodecTest, NamedDatesAsTheServerReadsThem)
{
    for (const NamedDate& c : NamedDates) {
        SCOPED_TRACE(c.literal);
        EXPECT_EQ(EngineDateToDateTime(c.date), c.dateTime);
        EXPECT_EQ(DateTimeToEngineDate(c.dateTime), c.date);
        EXPECT_EQ(EngineDateToDayNumber(c.date), c.dayNumber);
    }
    // A timestamp before the date-time's day 0 counts its time backwards.
    EXPECT_EQ(EngineTimestampToDateTime({-1, 216000000}), -15019.25);
    EXPECT_EQ(EngineTimestampToMs({-678575, 10}), 86400001.0);

    EmbeddedDatabase file;
    TKDXDatabase db;
    TKDXTransaction tr;
    ConnectEmbedded(db, tr, file.Path());
    tr.StartTransaction();
    TKDXQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    for (const NamedDate& c : NamedDates) {
        SCOPED_TRACE(c.literal);
        q.SetSQLText(std::string("select cast('") + c.literal + "' as date), cast('" + c.literal +
                     " 23:59:59.9999' as timestamp) from RDB$DATABASE");
        q.ExecQuery();
        EXPECT_EQ(LoadRaw<ISC_DATE>(q.Fields(0).Data()->sqldata), c.date);
        EXPECT_EQ(q.Fields(0).AsDateTime(), c.dateTime);
        const ISC_TIMESTAMP ts = LoadRaw<ISC_TIMESTAMP>(q.Fields(1).Data()->sqldata);
        EXPECT_EQ(ts.timestamp_date, c.date);
        EXPECT_EQ(ts.timestamp_time, 863999999u);
        // The last millisecond of the day, added or (before day 0) taken away.
        EXPECT_EQ(q.Fields(1).AsDateTime(), c.dateTime + (c.dateTime >= 0 ? 1 : -1) * (86399999 / 86400000.0));
        q.Close();

        // Written as a parameter, the server reads the same day.
        q.SetSQLText("select cast(cast(:D as date) as varchar(10)) from RDB$DATABASE");
        q.Params().Vars(0).SetAsDate(c.dateTime);
        q.ExecQuery();
        EXPECT_EQ(q.Fields(0).AsString(), c.literal);
        q.Close();
    }
    // Nothing before year 1 or after 9999: the server refuses them.
    for (const char* beyond : {"10000-01-01", "0000-12-31", "-0001-01-01"}) {
        q.SetSQLText(std::string("select cast('") + beyond + "' as date) from RDB$DATABASE");
        EXPECT_THROW(q.ExecQuery(), EKDXError) << beyond;
        q.Close();
    }
    q.SetSQLText("select dateadd(1 day to date '9999-12-31') from RDB$DATABASE");
    EXPECT_THROW(q.ExecQuery(), EKDXError);
    q.Close();
    tr.Rollback();
}

TEST_F(EngineCodecTest, ScaledIntegersToCurrency)
{
    constexpr int64_t Max = std::numeric_limits<int64_t>::max(), Min = std::numeric_limits<int64_t>::min();
    struct Case {
        int64_t value;
        int scale;
        bool fits;
        int64_t currency;
    } const cases[] = {
        {987, -2, true, 98700},
        {-5, -3, true, -50},
        {0, 0, true, 0},
        {Max / 10000, 0, true, Max / 10000 * 10000},
        {Max / 10000 + 1, 0, false, 0},
        {Min / 10000, 0, true, Min / 10000 * 10000},
        {Min / 10000 - 1, 0, false, 0},
        {Max, -4, true, Max},
        {-Max, -4, true, -Max},
        // The lowest currency is refused as the currency text parser refuses it.
        {Min, -4, false, 0},
        {Max, -2, false, 0},
        {12345678, -8, true, 1235},  // 0.12345678 -> 0.1235
        {5, -5, true, 0},            // halves to even
        {15, -5, true, 2},
        {25, -5, true, 2},
        {-15, -5, true, -2},
        {-25, -5, true, -2},
        {Max, -18, true, 92234},  // 9.223372036854775807
        {Min, -18, true, -92234},
        {Max, -23, true, 1},  // 0.922 rounds up
        {Max, -24, true, 0},
        {Max, -40, true, 0},
        {3, 2, true, 3000000},
        {Max, 1, false, 0},
        {1, 14, true, 1000000000000000000},
        {1, 15, false, 0},
        {1, 16, false, 0},
        {0, 30, true, 0},
    };
    for (const Case& c : cases) {
        int64_t currency = -1;
        EXPECT_EQ(ScaledToCurrency(c.value, c.scale, currency), c.fits) << c.value << " scale " << c.scale;
        if (c.fits) {
            EXPECT_EQ(currency, c.currency) << c.value << " scale " << c.scale;
        }
        // The general way, which the usual scales skip, agrees with the quick one.
        int64_t general = -1;
        EXPECT_EQ(ScaledToCurrencyAnyScale(c.value, c.scale, general), c.fits) << c.value << " scale " << c.scale;
        if (c.fits) {
            EXPECT_EQ(general, c.currency) << c.value << " scale " << c.scale;
        }
    }
}

TEST_F(EngineCodecTest, ScaledDecimalTextAndVaryingLengths)
{
    constexpr int64_t Max = std::numeric_limits<int64_t>::max(), Min = std::numeric_limits<int64_t>::min();
    const struct {
        int64_t value;
        int scale;
        const char* text;
    } texts[] = {
        {987, -2, "9,87"},       {-5, -3, "-0,005"}, {120, -2, "1,2"}, {100, -2, "1"},
        {-100, -1, "-10"},       {0, -4, "0"},       {7, 0, "7"},      {Max, -2, "92233720368547758,07"},
        {Min, -2, "-92233720368547758,08"}, {Min, 0, "-9223372036854775808"},
    };
    for (const auto& c : texts)
        EXPECT_EQ(ScaledDecimalText(c.value, c.scale, ','), c.text);

    const struct {
        int16_t length;
        size_t capacity;
        const char* text;
    } varying[] = {{3, 5, "abc"}, {0, 5, ""}, {5, 5, "abcde"}, {9, 5, "abcde"}, {-1, 5, ""}, {-32768, 5, ""}};
    for (const auto& c : varying) {
        char buffer[2 + 5];
        std::memcpy(buffer, &c.length, 2);
        std::memcpy(buffer + 2, "abcde", 5);
        EXPECT_EQ(VaryingText(buffer, c.capacity), c.text) << c.length;
    }
}
