/*
 * Converts dates, times of day and scaled integers between the engine's stored form and the
 * program's own values. A date takes a plain offset when its year lies in 1 to 9999, and goes
 * through the client library otherwise. The scaled-integer functions work on an unsigned magnitude
 * and a shared table of powers of ten, without floating point, and put the sign back at the end.
 */
#include "sql/EngineCodec.h"

#include "client/ClientLibrary.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace qv {

// ---- Dates and times

TDateTime EngineDateToDateTime(ISC_DATE date)
{
    if (EngineDateInRange(date))
        return static_cast<double>(date - EngineDateOfDayZero);
    // The tm structure counts years from 1900 and months from 0, hence the two corrections here
    // and their reverse in DateTimeToEngineDate.
    tm parts{};
    ClientEntryTable.isc_decode_sql_date(&date, &parts);
    return EncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
}

ISC_DATE DateTimeToEngineDate(TDateTime value)
{
    // Truncation goes toward zero because the time of day is taken away before day 0: -1.25 is day
    // -1 at 06:00 and gives 15017, where rounding down would give the day before. The range is
    // tested on the double, before the cast to an integer.
    const double days = std::trunc(value);
    if (days >= FirstEngineDate - EngineDateOfDayZero && days <= LastEngineDate - EngineDateOfDayZero)
        return static_cast<ISC_DATE>(days) + EngineDateOfDayZero;
    int year, month, day;
    DecodeDate(value, year, month, day);
    tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    ISC_DATE date = 0;
    ClientEntryTable.isc_encode_sql_date(&parts, &date);
    return date;
}

ISC_TIME DateTimeToEngineTime(TDateTime value)
{
    int hour, minute, second, ms;
    DecodeTime(value, hour, minute, second, ms);
    // 12:34:56.789 is 45296 seconds and 789 ms, so 452960000 + 7890 = 452967890 units.
    return static_cast<ISC_TIME>((hour * 60 + minute) * 60 + second) * EngineTimeUnitsPerSecond +
           static_cast<ISC_TIME>(ms) * EngineTimeUnitsPerMs;
}

// ---- Scaled integers

namespace {

// The index is the exponent; 10^19 is the last power that fits in 64 bits.
constexpr uint64_t Powers10[] = {1,
                                 10,
                                 100,
                                 1000,
                                 10000,
                                 100000,
                                 1000000,
                                 10000000,
                                 100000000,
                                 1000000000,
                                 10000000000,
                                 100000000000,
                                 1000000000000,
                                 10000000000000,
                                 100000000000000,
                                 1000000000000000,
                                 10000000000000000,
                                 100000000000000000,
                                 1000000000000000000,
                                 10000000000000000000u};

uint64_t Magnitude(int64_t value)
{
    // Negating as unsigned also works for the lowest 64-bit value, whose positive counterpart no
    // int64_t can hold.
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

} // namespace

bool ScaledToCurrencyAnyScale(int64_t value, int scale, int64_t& currency)
{
    using Wide = unsigned __int128;
    const bool negative = value < 0;
    const uint64_t magnitude = Magnitude(value);
    Wide result;
    if (scale >= -4 && scale + 4 < static_cast<int>(std::size(Powers10))) {
        // The product stays below 2^63 x 10^19, which fits in 128 bits.
        result = static_cast<Wide>(magnitude) * Powers10[scale + 4];
    } else if (scale > -4) {
        // A factor beyond 10^19: every value but 0 overflows.
        result = magnitude == 0 ? 0 : ~Wide{0};
    } else {
        // Integer division gives exactly what writing the value as text and
        // parsing it as currency gives: four decimals, halves to even.
        const int drop = -scale - 4;
        if (drop >= static_cast<int>(std::size(Powers10))) {
            currency = 0;  // every magnitude rounds to nothing
            return true;
        }
        const Wide divisor = Powers10[drop];
        result = magnitude / divisor;
        const Wide rest = magnitude % divisor;
        // With scale -5 the divisor is 10: 12345 leaves 1234 and rest 5, a tie that stays at the
        // even 1234, while 12355 goes from 1235 up to 1236.
        if (rest * 2 > divisor || (rest * 2 == divisor && (result & 1)))
            ++result;
    }
    // Both signs stop at the positive limit, as the currency text parser does.
    if (result > static_cast<Wide>(std::numeric_limits<int64_t>::max()))
        return false;
    currency = negative ? -static_cast<int64_t>(result) : static_cast<int64_t>(result);
    return true;
}

std::string ScaledDecimalText(int64_t value, int scale, char decimalSeparator)
{
    const uint64_t magnitude = Magnitude(value);
    const uint64_t divisor = Powers10[-scale];
    std::string text = (value < 0 ? "-" : "") + std::to_string(magnitude / divisor);
    if (scale == 0)
        return text;
    std::string fraction = std::to_string(magnitude % divisor);
    // Leading zeros lost in the remainder come back here: -5 with scale -2 gives "-0", then "5"
    // padded to "05", so "-0.05". Scale 0 has to return earlier, since its padding count would
    // wrap below zero.
    fraction.insert(0, static_cast<size_t>(-scale) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        text += decimalSeparator + fraction;
    return text;
}

} // namespace qv
