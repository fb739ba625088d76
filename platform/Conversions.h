#pragma once
// Value conversions shared by fields and datasets: numbers, currency and
// date-times to and from text, display formats, and variant conversions.
//
// Texts follow the process's format settings (FormatSettings.h). Failed
// conversions raise EConvertError.

#include <cstdint>
#include <string>

#include "platform/DateTime.h"
#include "platform/TextCase.h"
#include "platform/FormatSettings.h"
#include "platform/Variant.h"

namespace qv {

// Currency: the value times 10000.
using TCurrency = int64_t;
constexpr int64_t CurrencyScale = 10000;

// Numbers. Text is trimmed of blanks before parsing.
int64_t StrToInt64(const std::string& text);
// Fixed notation with the given number of decimals, optionally grouped in thousands.
std::string FloatToStrFixed(double value, int decimals, bool thousands = false);
// A format of "#", "0", "," and "." (as "#,##0.00"); other characters are copied.
std::string FormatFloat(const std::string& format, double value);
TCurrency DoubleToCurr(double value);  // halves to even
inline double CurrToDouble(TCurrency value) { return static_cast<double>(value) / CurrencyScale; }

// A time of day as hours:minutes[:seconds[.milliseconds]].
TDateTime StrToTime(const std::string& text);
// A date (with an optional time), or a time alone.
TDateTime StrToDateTime(const std::string& text);

// Native stored forms of date and time values: the day number counts 1 January
// of year 1 as day 1, the time is milliseconds since midnight.
constexpr int32_t DateDelta = 693594;  // day number of 30 December 1899
int32_t DateTimeToDayNumber(TDateTime value);
int32_t DateTimeToTimeMs(TDateTime value);
TDateTime DayNumberTimeMsToDateTime(int32_t day, int32_t ms);

// Variants. Null converts to nothing but text (empty); Empty reads as zero.
std::string VarToStr(const TVariant& value);
int64_t VarToInt64(const TVariant& value);
double VarToDouble(const TVariant& value);
TCurrency VarToCurr(const TVariant& value);
TDateTime VarToDateTime(const TVariant& value);
bool VarToBool(const TVariant& value);
// The value converted to another kind; null and empty stay as they are.
TVariant VarAsType(const TVariant& value, TVarType type);

} // namespace qv
