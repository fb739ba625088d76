#pragma once
// Number and date texts in the process's locale settings.
//
// Values turn into text (and back) the way a desktop user of the locale expects:
// the locale's decimal separator, its short date and long time formats. Formats
// use the tokens d dd m mm yy yyyy h hh n nn s ss z zzz, with "/" and ":" standing
// for the locale's date and time separators.

#include "platform/DateTime.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

struct TFormatSettings {
    char DecimalSeparator = '.';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "mm/dd/yyyy";
    std::string LongTimeFormat = "hh:nn:ss";
};

// The process-wide settings; start from LocaleFormatSettings() at program start.
TFormatSettings& ProcessFormatSettings();
// Settings read from the C library's current locale (LC_NUMERIC and LC_TIME).
TFormatSettings LocaleFormatSettings();

// Shortest general text with 15 significant digits ("9.87", "1E20", "1E-5").
std::string FloatToStr(double value, const TFormatSettings& fs = ProcessFormatSettings());
// A currency (value x 10000) as fixed-point text with up to four decimals, no trailing zeros.
std::string CurrToStr(int64_t raw, const TFormatSettings& fs = ProcessFormatSettings());
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs = ProcessFormatSettings());
std::string DateToStr(TDateTime value, const TFormatSettings& fs = ProcessFormatSettings());
std::string TimeToStr(TDateTime value, const TFormatSettings& fs = ProcessFormatSettings());
// Date and time; the time is left out when it is exactly midnight.
std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs = ProcessFormatSettings());

// Parsers raise EConvertError with the platform's messages on bad text.
double StrToFloat(std::string_view text, const TFormatSettings& fs = ProcessFormatSettings());
// Parsed and rounded to four decimals, halves to even.
int64_t StrToCurr(std::string_view text, const TFormatSettings& fs = ProcessFormatSettings());
// A date in the order of the short date format, with an optional time after a blank.
TDateTime StrToDate(std::string_view text, const TFormatSettings& fs = ProcessFormatSettings());

// Rounds to the nearest integer, halves to even; raises EConvertError outside int64.
int64_t RoundHalfEven(long double value);

} // namespace qv
