/*
 * Turns floating point numbers, currency and date-times into text and parses them back, with
 * separators and formats taken from a TFormatSettings. The locale reader translates strftime
 * formats into the tokens that FormatDateTime walks, and StrToDate takes its field order from the
 * same short date format, so both directions follow one setting. Inside formats the separators are
 * held as "/" and ":" and swapped for the real characters only on output. Currency is handled as a
 * scaled integer, never as a double. The parsers trim the text first and report bad input as
 * EConvertError.
 */
#include "platform/FormatSettings.h"

#include "platform/Exceptions.h"

#include <langinfo.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace qv {

namespace {

// The casts keep bytes from 0x80 up, as in UTF-8 text, from comparing as negative and being cut
// like control characters. Text of blanks only gives an empty string.
std::string Trimmed(std::string_view s)
{
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ')
        ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ')
        --b;
    return std::string(s.substr(a, b - a));
}

// Callers pass their original argument, so the message shows what was typed and not the trimmed or
// separator-swapped copy.
[[noreturn]] void BadFloat(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

[[noreturn]] void BadDate(std::string_view text)
{
    throw EConvertError("'" + std::string(text) + "' is not a valid date");
}

// strftime's %d %m %Y ... into our tokens; the first separator met becomes the locale's.
std::string FromStrftime(const char* fmt, char& separator, bool date)
{
    std::string out;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            // The first literal character becomes the separator, and each copy of it is written as
            // the neutral "/" or ":"; other literals stay. "%d.%m.%Y" gives "dd/mm/yyyy" with '.'
            // as separator.
            if (!separator)
                separator = *p;
            out += *p == separator ? (date ? '/' : ':') : *p;
            continue;
        }
        switch (*++p) {
        case 'd': case 'e': out += "dd"; break;
        case 'm': out += "mm"; break;
        case 'y': out += "yy"; break;
        case 'Y': out += "yyyy"; break;
        case 'H': case 'I': out += "hh"; break;
        case 'M': out += "nn"; break;
        case 'S': out += "ss"; break;
        case 'D': out += "mm/dd/yy"; if (!separator) separator = '/'; break;
        case 'T': out += "hh:nn:ss"; if (!separator) separator = ':'; break;
        // No token stands for the AM/PM marker, so it is dropped, and the trim after the loop
        // removes the blank before it: "%I:%M:%S %p" ends as "hh:nn:ss".
        case 'p': case 'P': break;
        // A lone % ends the format: stepping back lets the loop's own increment land on the
        // terminator instead of running past it.
        case '\0': --p; break;
        default: break;
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

} // namespace

// Hands out a reference to one shared object, so a change made through it reaches every later call
// that relies on the default fs argument.
TFormatSettings& ProcessFormatSettings()
{
    static TFormatSettings settings;
    return settings;
}

// Call it after setlocale, since nl_langinfo reports the locale then in force. Items that cannot
// be used leave the struct's defaults in place.
TFormatSettings LocaleFormatSettings()
{
    TFormatSettings fs;
    // DecimalSeparator holds a single char, so a radix of several bytes is not taken and '.'
    // stays.
    if (const char* radix = nl_langinfo(RADIXCHAR); radix && radix[0] && !radix[1])
        fs.DecimalSeparator = radix[0];
    char dsep = 0, tsep = 0;
    std::string d = FromStrftime(nl_langinfo(D_FMT), dsep, true);
    std::string t = FromStrftime(nl_langinfo(T_FMT), tsep, false);
    // Four-digit years read better and round-trip; the C locale's "%m/%d/%y" included.
    if (d.find("yyyy") == std::string::npos)
        if (size_t y = d.find("yy"); y != std::string::npos)
            d.replace(y, 2, "yyyy");
    // Format and separator are replaced together or not at all; a format without a literal
    // character yields no separator.
    if (!d.empty() && dsep) {
        fs.ShortDateFormat = d;
        fs.DateSeparator = dsep;
    }
    if (!t.empty() && tsep) {
        fs.LongTimeFormat = t;
        fs.TimeSeparator = tsep;
    }
    return fs;
}

std::string FloatToStr(double value, const TFormatSettings& fs)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value > 0 ? "INF" : "-INF";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    std::string s = buf;
    // Mantissa: drop trailing zeros of the fraction; exponent: no "+" and no leading zeros.
    std::string mantissa = s, exponent;
    if (size_t e = s.find('E'); e != std::string::npos) {
        mantissa = s.substr(0, e);
        // %G writes a sign and at least two exponent digits: "1E-05" becomes "1E-5" and "1E+20"
        // becomes "1E20". The loop bound spares the last digit.
        std::string ex = s.substr(e + 1);
        bool negative = !ex.empty() && ex[0] == '-';
        size_t i = (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ? 1 : 0;
        while (i + 1 < ex.size() && ex[i] == '0')
            ++i;
        exponent = std::string("E") + (negative ? "-" : "") + ex.substr(i);
    }
    if (mantissa.find('.') != std::string::npos) {
        while (mantissa.back() == '0')
            mantissa.pop_back();
        if (mantissa.back() == '.')
            mantissa.pop_back();
    }
    // Done last, because the steps above search the mantissa for '.'.
    for (char& c : mantissa)
        if (c == '.')
            c = fs.DecimalSeparator;
    return mantissa + exponent;
}

std::string CurrToStr(int64_t raw, const TFormatSettings& fs)
{
    const bool negative = raw < 0;
    // Negating in unsigned arithmetic is defined for the smallest int64_t too, whose magnitude
    // does not fit int64_t.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
    std::string s = (negative ? "-" : "") + std::to_string(magnitude / 10000);
    uint64_t fraction = magnitude % 10000;
    if (fraction) {
        char buf[8];
        // Padding keeps the place value: raw 10500 leaves fraction 500, written "0500" and trimmed
        // to "05", so the text is "1.05". The fraction is not zero here, so the trim stops at a
        // digit.
        std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(fraction));
        std::string f = buf;
        while (f.back() == '0')
            f.pop_back();
        s += fs.DecimalSeparator;
        s += f;
    }
    return s;
}

// Each pass consumes one run of the same token letter in either case, and the run length picks the
// width. There is no quoting, so a token letter cannot appear as literal text.
std::string FormatDateTime(std::string_view format, TDateTime value, const TFormatSettings& fs)
{
    int y, mo, d, h, mi, sec, ms;
    DecodeDate(value, y, mo, d);
    DecodeTime(value, h, mi, sec, ms);
    std::string out;
    auto num = [&](int v, int width) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%0*d", width, v);
        out += buf;
    };
    for (size_t i = 0; i < format.size();) {
        auto run = [&](char c) {
            size_t n = 0;
            while (i + n < format.size() && (format[i + n] | 0x20) == c)
                ++n;
            return n;
        };
        const char c = static_cast<char>(format[i] | 0x20);
        size_t n;
        switch (c) {
        case 'y':
            n = run('y');
            // The year 2005 prints as "2005" for three or more letters and as "05" for fewer.
            n >= 3 ? num(y, 4) : num(y % 100, 2);
            break;
        case 'm':
            n = run('m');
            num(mo, n >= 2 ? 2 : 1);
            break;
        case 'd':
            n = run('d');
            num(d, n >= 2 ? 2 : 1);
            break;
        case 'h':
            n = run('h');
            num(h, n >= 2 ? 2 : 1);
            break;
        case 'n':
            n = run('n');
            num(mi, n >= 2 ? 2 : 1);
            break;
        case 's':
            n = run('s');
            num(sec, n >= 2 ? 2 : 1);
            break;
        case 'z':
            n = run('z');
            // Seven milliseconds print as "007" for zzz, but as "7" for z or zz.
            num(ms, n >= 3 ? 3 : 1);
            break;
        default:
            n = 1;
            if (format[i] == '/')
                out += fs.DateSeparator;
            else if (format[i] == ':')
                out += fs.TimeSeparator;
            else
                out += format[i];
        }
        i += n;
    }
    return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& fs)
{
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& fs)
{
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& fs)
{
    std::string s = DateToStr(value, fs);
    if (value - std::trunc(value) != 0)
        s += " " + TimeToStr(value, fs);
    return s;
}

double StrToFloat(std::string_view text, const TFormatSettings& fs)
{
    std::string s = Trimmed(text);
    if (s.empty())
        BadFloat(text);
    // With ',' as the separator "1,5" reads as 1.5 and "1.5" fails. Digit grouping with '.' or ','
    // is refused as well.
    for (char& c : s) {
        if (c == fs.DecimalSeparator)
            c = '.';
        else if (c == '.' || c == ',')
            BadFloat(text);  // only the locale's separator is a decimal point
    }
    char* end = nullptr;
    // strtod sets errno only on failure, so a stale ERANGE must be cleared first.
    errno = 0;
    double v = std::strtod(s.c_str(), &end);
    // Besides unread characters and range errors, this refuses forms that strtod accepts: "nan",
    // "inf" and hexadecimal such as "0x10".
    if (end != s.c_str() + s.size() || errno == ERANGE || std::isnan(v) || std::isinf(v) ||
        s.find_first_of("xXpP") != std::string::npos)
        BadFloat(text);
    return v;
}

int64_t RoundHalfEven(long double value)
{
    long double r = std::nearbyint(value);  // default rounding mode: to nearest, ties to even
    // The negated test also catches NaN, which fails both comparisons. The upper bound is
    // exclusive because 2^63 is one more than int64_t can hold.
    if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L))
        throw EConvertError("Integer overflow");
    return static_cast<int64_t>(r);
}

int64_t StrToCurr(std::string_view text, const TFormatSettings& fs)
{
    // Digits are read exactly, not through a double: 0.005 must stay 0.005.
    std::string s = Trimmed(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    std::string whole, fraction;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        whole += s[i++];
    if (i < s.size() && s[i] == fs.DecimalSeparator) {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            fraction += s[i++];
    }
    if (i != s.size() || (whole.empty() && fraction.empty()))
        BadFloat(text);
    // Scale to ten-thousandths, rounding what lies beyond the fourth decimal.
    std::string digits = whole + fraction.substr(0, std::min<size_t>(4, fraction.size()));
    // Pads to exactly four decimals: "1.5" becomes "1", "5" and "000", which reads as 15000.
    digits.append(4 - std::min<size_t>(4, fraction.size()), '0');
    const std::string rest = fraction.size() > 4 ? fraction.substr(4) : "";
    // Leading zeros go before the length check, so that it counts significant digits only.
    // Nineteen of them still fit unsigned long long.
    size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos)
        digits = "0";
    else
        digits.erase(0, lead);
    if (digits.size() > 19)
        BadFloat(text);
    errno = 0;
    unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
    if (errno == ERANGE)
        BadFloat(text);
    // A tie moves to the even neighbour: "1.23455" has v 12345 and rest "5", giving 12346, while
    // "1.23445" stays at 12344. Any nonzero digit after the 5 rounds up.
    if (!rest.empty()) {
        const bool aboveHalf = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
        const bool half = rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
        if (aboveHalf || (half && (v & 1)))
            ++v;
    }
    // Holding the magnitude to the int64_t maximum keeps the negation below from overflowing.
    if (v > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()))
        BadFloat(text);
    return negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& fs)
{
    const std::string s = Trimmed(text);
    // The order of day, month and year follows the short date format.
    std::string order;
    // Only the first sight of each letter counts, so "dd/mm/yyyy" yields "dmy". A format lacking
    // one of the three falls back to month, day, year.
    for (char c : fs.ShortDateFormat) {
        char l = static_cast<char>(c | 0x20);
        if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos)
            order += l;
    }
    if (order.size() != 3)
        order = "mdy";
    int parts[3] = {0, 0, 0};
    int yearDigits = 0;
    size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (i >= s.size() || s[i] != fs.DateSeparator)
                BadDate(text);
            ++i;
        }
        size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 4)
            parts[k] = parts[k] * 10 + (s[i++] - '0');
        if (i == start)
            BadDate(text);
        // The digit count is kept because the value alone cannot tell "49" from "0049"; only the
        // short form gets a century.
        if (order[static_cast<size_t>(k)] == 'y')
            yearDigits = static_cast<int>(i - start);
    }
    int d = 0, m = 0, y = 0;
    for (int k = 0; k < 3; ++k) {
        switch (order[static_cast<size_t>(k)]) {
        case 'd': d = parts[k]; break;
        case 'm': m = parts[k]; break;
        default: y = parts[k];
        }
    }
    // Two-digit years span 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
    if (yearDigits <= 2)
        y += y < 50 ? 2000 : 1900;
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The month range is tested before it indexes mdays. The table grants February 29 days, so
    // common years need the separate leap test.
    if (m < 1 || m > 12 || d < 1 || d > mdays[m - 1] || (m == 2 && d == 29 && !leap) || y < 1)
        BadDate(text);
    TDateTime result = EncodeDate(y, m, d);
    // An optional time after a blank: h:n[:s].
    while (i < s.size() && s[i] == ' ')
        ++i;
    // Parts left out at the end stay 0, so "9:30" means 09:30:00. A trailing separator fails, as
    // digits must follow it.
    if (i < s.size()) {
        int t[3] = {0, 0, 0};
        for (int k = 0; k < 3 && i < s.size(); ++k) {
            if (k > 0) {
                if (s[i] != fs.TimeSeparator)
                    BadDate(text);
                ++i;
            }
            size_t start = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 2)
                t[k] = t[k] * 10 + (s[i++] - '0');
            if (i == start)
                BadDate(text);
        }
        if (i != s.size() || t[0] > 23 || t[1] > 59 || t[2] > 59)
            BadDate(text);
        result += EncodeTime(t[0], t[1], t[2], 0);
    }
    return result;
}

} // namespace qv
