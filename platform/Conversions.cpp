/*
 * Turns numbers, currency, dates and variants into one another. The variant functions switch on
 * the stored kind and hand text to the same parsers that callers use directly, so both accept the
 * same spellings. Number formatting first produces plain text with a point and puts in the
 * process's separator afterwards. Parsers inside the file report failure by a bool, and the public
 * functions turn that into EConvertError, quoting the text as the caller passed it.
 */
#include "platform/Conversions.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/Exceptions.h"

namespace qv {

namespace {

// Cuts control characters as well as spaces. The casts to unsigned keep bytes from 0x80 up, which
// a signed char would make negative and so trim as blanks.
std::string Trim(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}

[[noreturn]] void ConvertError(const std::string& text, const char* what)
{
    throw EConvertError("'" + text + "' is not a valid " + what);
}

// Digits of |value| with the separators of the settings.
std::string Localize(std::string text)
{
    const char sep = ProcessFormatSettings().DecimalSeparator;
    for (char& c : text)
        if (c == '.')
            c = sep;
    return text;
}

// Expects bare digits without a sign. A comma goes in wherever the number of digits left is a
// multiple of three: "1234567" has 6 left at index 1 and 3 left at index 4, giving "1,234,567".
std::string GroupThousands(const std::string& digits)
{
    std::string out;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Reads unsigned decimal numbers separated by any of seps; false when the text has other characters.
bool SplitNumbers(const std::string& text, const std::string& seps, int (&parts)[4], int& count, size_t (&widths)[4])
{
    // The widths record how many digits were typed, which the value loses: "05" gives 5 with width
    // 2. A number stops after nine digits so that it fits an int; a tenth digit is then taken for
    // a separator and fails. Empty text gives false.
    count = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (count == 4)
            return false;
        size_t start = i;
        long v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 9)
            v = v * 10 + (text[i++] - '0');
        if (i == start)
            return false;
        widths[count] = i - start;
        parts[count++] = static_cast<int>(v);
        if (i < text.size()) {
            if (seps.find(text[i]) == std::string::npos)
                return false;
            // A separator must have a number after it, so "12:" is refused.
            if (++i == text.size())
                return false;
        }
    }
    return count > 0;
}

bool ParseTime(const std::string& text, TDateTime& out)
{
    const std::string sep(1, ProcessFormatSettings().TimeSeparator);
    size_t dot = text.find('.');
    std::string main = dot == std::string::npos ? text : text.substr(0, dot);
    int p[4];
    size_t w[4];
    int n = 0;
    if (!SplitNumbers(main, sep, p, n, w) || n < 2 || n > 3)
        return false;
    int ms = 0;
    if (dot != std::string::npos) {
        int q[4];
        size_t qw[4];
        int qn = 0;
        if (!SplitNumbers(text.substr(dot + 1), "", q, qn, qw) || qw[0] > 3)
            return false;
        // The fraction is scaled by its width: ".5" is 500 ms, ".05" is 50 ms and ".005" is 5 ms.
        // The empty separator list above allows a single number, and more than three digits are
        // refused.
        ms = q[0] * (qw[0] == 1 ? 100 : qw[0] == 2 ? 10 : 1);
    }
    const int h = p[0], mi = p[1], s = n == 3 ? p[2] : 0;
    if (h > 23 || mi > 59 || s > 59)
        return false;
    out = EncodeTime(h, mi, s, ms);
    return true;
}

} // namespace

int64_t StrToInt64(const std::string& text)
{
    const std::string t = Trim(text);
    // std::from_chars takes a minus but no plus, so a leading plus is stepped over by hand. That
    // alone would let "+-5" through as -5, hence the last test below. Overflow arrives as an error
    // code, and trailing characters show as end falling short of the text.
    size_t start = !t.empty() && t[0] == '+' ? 1 : 0;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(t.data() + start, t.data() + t.size(), value);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || (start && t.size() > 1 && t[1] == '-'))
        ConvertError(text, "integer value");
    return value;
}

std::string FloatToStrFixed(double value, int decimals, bool thousands)
{
    // Large enough for any double: at most 309 digits before the point, a sign, the point and the
    // 18 decimals allowed here.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals < 0 ? 0 : decimals > 18 ? 18 : decimals, value);
    std::string s = buf;
    if (s.find_first_not_of("-0.") == std::string::npos && s[0] == '-')
        s.erase(0, 1);  // no "-0.00"
    if (thousands) {
        // The sign stays out of the grouping; counted as a digit, it would turn "-123" into
        // "-,123".
        const bool negative = s[0] == '-';
        const size_t dot = s.find('.');
        std::string digits = s.substr(negative ? 1 : 0, (dot == std::string::npos ? s.size() : dot) - (negative ? 1 : 0));
        s = (negative ? "-" : "") + GroupThousands(digits) + (dot == std::string::npos ? "" : s.substr(dot));
    }
    return Localize(s);
}

std::string FormatFloat(const std::string& format, double value)
{
    // The numeric pattern is the run of "#0,." characters; what surrounds it is copied.
    const size_t first = format.find_first_of("#0");
    // A format without "#" or "0" has no place for a number and comes back unchanged. With
    // "#,##0.00" the value 1234.5 is first written with two decimals as "1234.50", then its whole
    // part is grouped, giving "1,234.50".
    if (first == std::string::npos)
        return format;
    size_t begin = first, end = first;
    // The search above found the first digit mark, but the pattern may start earlier with a point
    // or comma, as in ".00".
    while (begin > 0 && std::string("#0,.").find(format[begin - 1]) != std::string::npos)
        --begin;
    while (end < format.size() && std::string("#0,.").find(format[end]) != std::string::npos)
        ++end;
    const std::string pattern = format.substr(begin, end - begin);
    const size_t dot = pattern.find('.');
    const std::string intPart = pattern.substr(0, dot);
    const std::string fracPart = dot == std::string::npos ? "" : pattern.substr(dot + 1);
    int minDecimals = 0, maxDecimals = 0, minInt = 0;
    // A "0" makes every decimal up to its place compulsory, a "#" only allows one more. "0.0#"
    // gives minDecimals 1 and maxDecimals 2, so 2.25 stays "2.25" while 2 becomes "2.0".
    for (char c : fracPart) {
        if (c == '0')
            minDecimals = ++maxDecimals;
        else if (c == '#')
            ++maxDecimals;
    }
    for (char c : intPart)
        if (c == '0')
            ++minInt;
    std::string text = FloatToStrFixed(std::fabs(value), maxDecimals);
    const char sep = ProcessFormatSettings().DecimalSeparator;
    size_t sepPos = text.find(sep);
    std::string digits = text.substr(0, sepPos);
    std::string frac = sepPos == std::string::npos ? "" : text.substr(sepPos + 1);
    while (static_cast<int>(frac.size()) > minDecimals && frac.back() == '0')
        frac.pop_back();
    // Without a "0" before the point, a zero whole part is left out: 0.5 under "#.##" gives ".5".
    if (digits == "0" && minInt == 0)
        digits.clear();
    // Padding comes before grouping so that the added zeros are grouped too: 5 under "0,000"
    // becomes "0005" and then "0,005".
    while (static_cast<int>(digits.size()) < minInt)
        digits.insert(digits.begin(), '0');
    if (intPart.find(',') != std::string::npos)
        digits = GroupThousands(digits);
    std::string number = digits + (frac.empty() ? "" : std::string(1, sep) + frac);
    // The digits were made from the absolute value, so the sign is added here, and only if a
    // nonzero digit survived rounding: -0.001 under "0.00" gives "0.00".
    const bool negative = value < 0 && number.find_first_not_of(std::string("0,.") + sep) != std::string::npos;
    return format.substr(0, begin) + (negative ? "-" : "") + number + format.substr(end);
}

TCurrency DoubleToCurr(double value)
{
    const double scaled = std::nearbyint(value * CurrencyScale);  // halves to even
    // The bound is 2 to the 63rd, where the cast to int64_t would be undefined. Infinities and NaN
    // are caught by the first test.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2233720368547758e18)
        throw EConvertError("'" + FloatToStr(value) + "' is not a valid currency value");
    return static_cast<int64_t>(scaled);
}

TDateTime StrToTime(const std::string& text)
{
    TDateTime value;
    if (!ParseTime(Trim(text), value))
        ConvertError(text, "time");
    return value;
}

TDateTime StrToDateTime(const std::string& text)
{
    TDateTime value;
    // A time alone is tried first, and its failure is silent; the text then goes to StrToDate,
    // whose result or error is what the caller gets.
    if (ParseTime(Trim(text), value))
        return value;
    return StrToDate(text);
}

// Truncates toward zero, because the fraction of a date-time counts as time of day whatever the
// sign. -1.25 is day -1 at 06:00, which gives day number 693593 here and 21600000 from
// DateTimeToTimeMs.
int32_t DateTimeToDayNumber(TDateTime value)
{
    return static_cast<int32_t>(std::trunc(value)) + DateDelta;
}

int32_t DateTimeToTimeMs(TDateTime value)
{
    const double fraction = std::fabs(value - std::trunc(value));
    // A fraction just below 1 can round up to 86400000, a full day. The cap keeps it within the
    // day that DateTimeToDayNumber reports.
    return static_cast<int32_t>(std::min(std::lround(fraction * 86400000.0), 86399999L));
}

TDateTime DayNumberTimeMsToDateTime(int32_t day, int32_t ms)
{
    const double days = static_cast<double>(day) - DateDelta;
    const double time = ms / 86400000.0;
    // Before day zero the time is subtracted, the reverse of the split above: day 693593 with
    // 21600000 ms gives -1 - 0.25 = -1.25.
    return days < 0 ? days - time : days + time;
}

std::string VarToStr(const TVariant& value)
{
    switch (value.Type()) {
    case TVarType::Empty:
    case TVarType::Null:
        return {};
    case TVarType::Boolean:
        return value.BooleanValue() ? "True" : "False";
    case TVarType::Single:
    case TVarType::Double:
        return FloatToStr(value.DoubleValue());
    case TVarType::Currency:
        return CurrToStr(value.IntegerValue());
    case TVarType::Date:
        return DateTimeToStr(value.DoubleValue());
    case TVarType::String:
        return value.StringValue();
    default:
        return std::to_string(value.IntegerValue());
    }
}

namespace {

// Being [[noreturn]], it lets the Null cases in the switches below stand without a return or
// break.
[[noreturn]] void NullConvert(const char* to)
{
    throw EConvertError(std::string("Could not convert variant of type (Null) into type (") + to + ")");
}

} // namespace

int64_t VarToInt64(const TVariant& value)
{
    switch (value.Type()) {
    case TVarType::Empty:
        return 0;
    case TVarType::Null:
        NullConvert("Integer");
    case TVarType::Boolean:
        return value.BooleanValue() ? 1 : 0;
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Date: {
        // Halves go to even under the default rounding mode: 2.5 becomes 2 and 3.5 becomes 4.
        const double v = std::nearbyint(value.DoubleValue());
        // Written as a negated comparison so that NaN, which compares false with everything, is
        // refused along with values too large for the cast.
        if (!(std::fabs(v) < 9.2233720368547758e18))
            throw EConvertError("'" + FloatToStr(value.DoubleValue()) + "' is not a valid integer value");
        return static_cast<int64_t>(v);
    }
    case TVarType::Currency: {
        const int64_t raw = value.IntegerValue();
        // Whole units and remainder are split as integers, since a large raw value may exceed what
        // a double holds exactly. Raw 25000 gives 2 + 0.5, which rounds to 2.
        return static_cast<int64_t>(std::nearbyint(static_cast<double>(raw / CurrencyScale) +
                                                   static_cast<double>(raw % CurrencyScale) / CurrencyScale));
    }
    case TVarType::String:
        return StrToInt64(value.StringValue());
    default:
        return value.IntegerValue();
    }
}

double VarToDouble(const TVariant& value)
{
    switch (value.Type()) {
    case TVarType::Empty:
        return 0;
    case TVarType::Null:
        NullConvert("Double");
    case TVarType::Boolean:
        return value.BooleanValue() ? 1 : 0;
    case TVarType::Single:
    case TVarType::Double:
    case TVarType::Date:
        return value.DoubleValue();
    case TVarType::Currency:
        return CurrToDouble(value.IntegerValue());
    case TVarType::String:
        return StrToFloat(value.StringValue());
    default:
        return static_cast<double>(value.IntegerValue());
    }
}

TCurrency VarToCurr(const TVariant& value)
{
    switch (value.Type()) {
    case TVarType::Null:
        NullConvert("Currency");
    case TVarType::Currency:
        return value.IntegerValue();
    case TVarType::String:
        return StrToCurr(value.StringValue());
    case TVarType::Smallint:
    case TVarType::Integer:
    case TVarType::Byte:
    case TVarType::Int64: {
        const int64_t v = value.IntegerValue();
        // Tested before multiplying, because signed overflow is undefined. Integers are scaled
        // directly and not through a double, which would lose digits above 2 to the 53rd.
        if (v > INT64_MAX / CurrencyScale || v < INT64_MIN / CurrencyScale)
            throw EConvertError("'" + std::to_string(v) + "' is not a valid currency value");
        return v * CurrencyScale;
    }
    default:
        return DoubleToCurr(VarToDouble(value));
    }
}

TDateTime VarToDateTime(const TVariant& value)
{
    switch (value.Type()) {
    case TVarType::Null:
        NullConvert("Date");
    case TVarType::String:
        return StrToDateTime(value.StringValue());
    default:
        // Numbers are taken as day counts, so Empty gives 0, which is 30 December 1899.
        return VarToDouble(value);
    }
}

bool VarToBool(const TVariant& value)
{
    switch (value.Type()) {
    case TVarType::Null:
        NullConvert("Boolean");
    case TVarType::Boolean:
        return value.BooleanValue();
    case TVarType::String: {
        const std::string t = UpperCase(Trim(value.StringValue()));
        if (t == "TRUE")
            return true;
        if (t == "FALSE")
            return false;
        // Other text counts as a number: "0.0" is false and "2" is true. The catch replaces the
        // number parser's error with one that names a boolean and quotes the original text.
        try {
            return StrToFloat(t) != 0;
        } catch (const EConvertError&) {
            ConvertError(value.StringValue(), "boolean value");
        }
    }
    default:
        return VarToDouble(value) != 0;
    }
}

TVariant VarAsType(const TVariant& value, TVarType type)
{
    // Null and Empty leave here before the switch, so a null does not raise the error that the
    // VarTo functions would give for it.
    if (value.IsNull() || value.IsEmpty() || value.Type() == type)
        return value;
    switch (type) {
    case TVarType::Empty:
        return TVariant();
    case TVarType::Null:
        return TVariant::Null();
    case TVarType::Smallint: {
        const int64_t v = VarToInt64(value);
        if (v < INT16_MIN || v > INT16_MAX)
            throw EConvertError("'" + std::to_string(v) + "' is not a valid small integer value");
        return TVariant::Smallint(static_cast<int16_t>(v));
    }
    case TVarType::Byte:
    case TVarType::Integer: {
        const int64_t v = VarToInt64(value);
        if (v < INT32_MIN || v > INT32_MAX)
            throw EConvertError("'" + std::to_string(v) + "' is not a valid integer value");
        return TVariant(static_cast<int32_t>(v));
    }
    case TVarType::Int64:
        return TVariant(VarToInt64(value));
    case TVarType::Single:
    case TVarType::Double:
        return TVariant(VarToDouble(value));
    case TVarType::Currency:
        return TVariant::Currency(VarToCurr(value));
    case TVarType::Date:
        return TVariant::Date(VarToDateTime(value));
    case TVarType::String:
        return TVariant(VarToStr(value));
    case TVarType::Boolean:
        return TVariant(VarToBool(value));
    }
    return value;
}

} // namespace qv
