#pragma once
// The engine's wire formats, read and written in one place: dates (days counted
// from 17 November 1858), times of day (units of 1/10000 second), timestamps
// (a date and a time), integers scaled by a power of ten, and VARYING values
// (a 2-byte length before the characters). The statement's values read and
// write their buffers through it, and the dataset stores fetched rows with it.
//
// Dates of the years 1 to 9999, all the server stores, are converted by plain
// arithmetic: it gives exactly what the client library's decode and encode calls
// give (the tests compare them day by day) at a small part of their cost, which
// a fetch pays on every row. Raw values outside those years still go through
// the client library, so that they read as they always have.

#include "platform/DateTime.h"
#include "platform/RawValue.h"

#include <ibase.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// ---- Dates and times

// 30 December 1899, the date-time's day 0, as an engine date.
constexpr ISC_DATE EngineDateOfDayZero = 15018;
// The engine's day 0 as a day number that counts 1 January of year 1 as day 1.
constexpr int32_t DayNumberOfEngineDayZero = 678576;
// 1 January of year 1 and 31 December 9999 as engine dates.
constexpr ISC_DATE FirstEngineDate = -678575;
constexpr ISC_DATE LastEngineDate = 2973483;
// Units of the time word in one second, and in one millisecond.
constexpr ISC_TIME EngineTimeUnitsPerSecond = 10000;
constexpr ISC_TIME EngineTimeUnitsPerMs = 10;

constexpr bool EngineDateInRange(int64_t date) { return date >= FirstEngineDate && date <= LastEngineDate; }

// Date-time values of the engine's forms: the date alone, the time of day alone,
// and both (the time taken away from a date before 30 December 1899, as the
// date-time counts backwards there).
TDateTime EngineDateToDateTime(ISC_DATE date);
inline TDateTime EngineTimeToDateTime(ISC_TIME time)
{
    // Whole milliseconds of the day, then one division: the same double that
    // encoding hours, minutes, seconds and milliseconds gives.
    return static_cast<double>(time / EngineTimeUnitsPerMs) / 86400000.0;
}
inline TDateTime EngineTimestampToDateTime(const ISC_TIMESTAMP& ts)
{
    const TDateTime date = EngineDateToDateTime(ts.timestamp_date);
    const TDateTime time = EngineTimeToDateTime(ts.timestamp_time);
    return date >= 0 ? date + time : date - time;
}

// The engine's forms of a date-time: its date, its time of day to the
// millisecond, and both.
ISC_DATE DateTimeToEngineDate(TDateTime value);
ISC_TIME DateTimeToEngineTime(TDateTime value);
inline ISC_TIMESTAMP DateTimeToEngineTimestamp(TDateTime value)
{
    return ISC_TIMESTAMP{DateTimeToEngineDate(value), DateTimeToEngineTime(value)};
}

// The dataset record's forms: the day number (1 January of year 1 is day 1),
// milliseconds since midnight, and a timestamp as day number x 86400000 +
// milliseconds of the day.
constexpr int32_t EngineDateToDayNumber(ISC_DATE date)
{
    // Wraps rather than overflows for raw words no server sends.
    return static_cast<int32_t>(static_cast<uint32_t>(date) + static_cast<uint32_t>(DayNumberOfEngineDayZero));
}
constexpr int32_t EngineTimeToMs(ISC_TIME time) { return static_cast<int32_t>(time / EngineTimeUnitsPerMs); }
constexpr double EngineTimestampToMs(const ISC_TIMESTAMP& ts)
{
    return (static_cast<double>(ts.timestamp_date) + DayNumberOfEngineDayZero) * 86400000.0 +
           static_cast<double>(EngineTimeToMs(ts.timestamp_time));
}

// ---- Integers scaled by a power of ten (the stored integer x 10^scale)

// The value in extended precision, by repeated multiplication or division by 10.
inline long double ScaleValue(long double raw, int scale)
{
    for (int i = 0; i < scale; ++i)
        raw *= 10;
    for (int i = 0; i > scale; --i)
        raw /= 10;
    return raw;
}

// The exact currency form (the value x 10000, halves to even beyond four
// decimals); false when it does not fit in 64 bits (the lowest 64-bit value
// included: the currency text parser refuses it too).
bool ScaledToCurrencyAnyScale(int64_t value, int scale, int64_t& currency);
inline bool ScaledToCurrency(int64_t value, int scale, int64_t& currency)
{
    // Scales 0 to -4, every fetched NUMERIC and DECIMAL up to four decimals: one multiplication.
    static constexpr int64_t Factors[] = {10000, 1000, 100, 10, 1};
    if (scale <= 0 && scale >= -4)
        return !__builtin_mul_overflow(value, Factors[-scale], &currency) && currency != INT64_MIN;
    return ScaledToCurrencyAnyScale(value, scale, currency);
}

// The fixed-point text of a value with scale 0 to -4: up to four decimals, the
// trailing zeros dropped. Exact also beyond the currency range (a NUMERIC(18,2)
// holds more than a currency can).
std::string ScaledDecimalText(int64_t value, int scale, char decimalSeparator);

// ---- VARYING: a 2-byte length, then the characters

// The characters of a VARYING buffer with room for `capacity` of them; a length
// outside 0..capacity is taken as the nearest of the two.
inline std::string_view VaryingText(const char* data, size_t capacity)
{
    const int length = LoadRaw<int16_t>(data);
    const size_t n = length <= 0 ? 0 : static_cast<size_t>(length) < capacity ? static_cast<size_t>(length) : capacity;
    return std::string_view(data + 2, n);
}

} // namespace qv
