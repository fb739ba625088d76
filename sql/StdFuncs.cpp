/*
 * Trims, searches, replaces, splits and mask-matches 8-bit text, rewrites date texts in the
 * locale's format and compares variants. The search functions return 1-based positions with 0 for
 * no match, although the scanning inside is 0-based. The case-ignoring versions upper-case both
 * sides with the given codepage and then run the exact-case code, so they depend on upper-casing
 * leaving the length unchanged. A date text goes from ConvertDateText through DateTextReader into
 * DateTimeParts and comes out through FormatParts, or ends in an EConvertError. Nothing is kept
 * between calls: the reader's position and the mask search's tables live within a single call.
 */
#include "sql/StdFuncs.h"

#include "platform/Exceptions.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <utility>

namespace qv {

namespace {
constexpr std::size_t npos = std::string_view::npos;
} // namespace

// Removes every byte up to and including the blank from both ends, so tabs and line breaks go too.
// The cast to unsigned char matters where char is signed: accented letters above 127 would
// otherwise compare as negative and be trimmed. A text of blanks only gives an empty string.
std::string Trim(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

std::string TrimRight(std::string_view text)
{
    std::size_t e = text.size();
    while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return std::string(text.substr(0, e));
}

// ---- Identifiers ------------------------------------------------------------

namespace {

// Lower-case letters are left out on purpose: NeedsQuoting must report them, and
// NeedsQuotingAnyCase adds them itself.
bool IsUpperIdentChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '#' || c == '$' || c == '%';
}

} // namespace

// Tells whether a name must be written in quotes to keep its exact spelling. Lower-case letters
// and blanks count as reasons, so "Name" needs quotes and "NAME" does not. An empty name reports
// false, which keeps FormatIdentifier from producing a pair of empty quotes.
bool NeedsQuoting(std::string_view name)
{
    if (name.empty())
        return false;
    if (name.front() == '"' || name == "YEAR")
        return true;
    for (char c : name)
        if (!IsUpperIdentChar(c))
            return true;
    return false;
}

bool NeedsQuotingAnyCase(std::string_view name)
{
    if (name.empty())
        return false;
    if (name.front() == '"')
        return true;
    for (char c : name)
        if (!IsUpperIdentChar(c) && !(c >= 'a' && c <= 'z'))
            return true;
    return false;
}

// Dialect 1 gets a trimmed, upper-cased name and never quotes. Other dialects return the name
// untouched unless NeedsQuoting objects, and nothing is trimmed there because blanks inside quotes
// belong to the name.
std::string FormatIdentifier(int dialect, std::string_view name, Codepage cp)
{
    if (dialect == 1)
        return UpperCase(Trim(name), cp);
    if (!NeedsQuoting(name))
        return std::string(name);
    // A quote inside the name is doubled, or the identifier would end there.
    return '"' + ReplaceStr(name, "\"", "\"\"") + '"';
}

// ---- Searching ----------------------------------------------------------------

std::size_t PosCI(std::string_view sub, std::string_view text, Codepage cp)
{
    // std::string_view::find reports an empty text as found at offset 0, which would come out as
    // position 1; here it counts as not found.
    if (sub.empty())
        return 0;
    const std::size_t p = UpperCase(text, cp).find(UpperCase(sub, cp));
    return p == npos ? 0 : p + 1;
}

// Looks only at `count` characters starting at the 1-based `from`, and a match must lie wholly
// within them. For "B" in "ABAB" with from 3 and count 2 the window is "AB", the offset in it is 1
// and the result is 2 + 1 + 1 = 4, a position in the whole text.
std::size_t PosFrom(std::string_view sub, std::string_view text, std::ptrdiff_t from, std::ptrdiff_t count)
{
    if (sub.empty() || count <= 0)
        return 0;
    // A start before the text is moved to its first character; `count` is not shortened for it.
    if (from < 1)
        from = 1;
    const std::size_t start = static_cast<std::size_t>(from - 1);
    // substr throws when its start lies beyond the end, so this check has to come first.
    if (start >= text.size())
        return 0;
    const std::string_view window = text.substr(start, static_cast<std::size_t>(count));
    const std::size_t p = window.find(sub);
    return p == npos ? 0 : start + p + 1;
}

namespace {

// Checks the neighbours of one candidate match. A match at position 1 has nothing before it and
// passes at the start without reading text[pos - 2], which would lie outside the text.
bool AcceptedInDelims(std::size_t pos, std::size_t subLen, std::string_view text, const CharSet& before,
                      const CharSet& after)
{
    // pos is 1-based; the character after the match is at 0-based pos - 1 + subLen.
    const bool startOk = pos == 1 || before.Contains(text[pos - 2]);
    const std::size_t next = pos - 1 + subLen;
    const bool endOk = next < text.size() && (after.Contains(text[next]) || next == text.size() - 1);
    return startOk && endOk;
}

std::size_t PosInDelimsImpl(std::string_view sub, std::string_view text, std::ptrdiff_t from, std::ptrdiff_t count,
                            const CharSet& before, const CharSet& after)
{
    std::size_t pos = PosFrom(sub, text, from, count);
    // A match with the wrong neighbours is skipped whole and the search resumes at the character
    // after it, so each round moves forward. An empty `sub` yields 0 from PosFrom and never enters
    // the loop.
    while (pos != 0 && !AcceptedInDelims(pos, sub.size(), text, before, after))
        pos = PosFrom(sub, text, static_cast<std::ptrdiff_t>(pos + sub.size()), count);
    return pos;
}

} // namespace

std::size_t PosInDelims(std::string_view sub, std::string_view text, const CharSet& before, const CharSet& after)
{
    return PosInDelimsImpl(sub, text, 1, static_cast<std::ptrdiff_t>(text.size()), before, after);
}

// The delimiters are tested against the upper-cased copy, so a letter in `before` or `after` has
// to be given in upper case to count.
std::size_t PosInDelimsCI(std::string_view sub, std::string_view text, const CharSet& before, const CharSet& after,
                          Codepage cp)
{
    const std::string t = UpperCase(text, cp);
    return PosInDelimsImpl(UpperCase(sub, cp), t, 1, static_cast<std::ptrdiff_t>(t.size()), before, after);
}

std::size_t PosInDelimsFrom(std::string_view sub, std::string_view text, std::ptrdiff_t from, std::ptrdiff_t count,
                            const CharSet& before, const CharSet& after)
{
    return PosInDelimsImpl(sub, text, from, count, before, after);
}

std::size_t PosInDelimsFromCI(std::string_view sub, std::string_view text, std::ptrdiff_t from, std::ptrdiff_t count,
                              const CharSet& before, const CharSet& after, Codepage cp)
{
    const std::string t = UpperCase(text, cp);
    return PosInDelimsImpl(UpperCase(sub, cp), t, from, count, before, after);
}

// ---- Replacing ----------------------------------------------------------------

namespace {

// Occurrences are looked up in `searched` (the text itself or its upper-cased
// copy, same length) and the text's own characters are copied.
std::string ReplaceIn(std::string_view text, std::string_view searched, std::string_view oldText,
                      std::string_view newText)
{
    // An empty search text would be found at the same place forever and the loop would not end.
    if (oldText.empty())
        return std::string(text);
    std::string r;
    r.reserve(text.size());
    std::size_t i = 0;
    for (std::size_t p = searched.find(oldText); p != npos; p = searched.find(oldText, i)) {
        r.append(text.substr(i, p - i));
        r.append(newText);
        // Continuing after the occurrence in the source means inserted text is never searched
        // again, so a `newText` that contains `oldText` is no problem: replacing "X" by "XX" in
        // "aXb" gives "aXXb".
        i = p + oldText.size();
    }
    r.append(text.substr(i));
    return r;
}

} // namespace

std::string ReplaceStr(std::string_view text, std::string_view oldText, std::string_view newText)
{
    return ReplaceIn(text, text, oldText, newText);
}

std::string ReplaceStrCI(std::string_view text, std::string_view oldText, std::string_view newText, Codepage cp)
{
    // The upper-cased copy needs a name because ReplaceIn takes views; it is used only for
    // finding, which is why the untouched parts keep their case.
    const std::string upper = UpperCase(text, cp);
    return ReplaceIn(text, upper, UpperCase(oldText, cp), newText);
}

// ---- Words --------------------------------------------------------------------

int WordCount(std::string_view text, const CharSet& delimiters)
{
    int n = 0;
    bool inWord = false;
    for (char c : text) {
        const bool delim = delimiters.Contains(c);
        if (!delim && !inWord)
            ++n;
        inWord = !delim;
    }
    return n;
}

// Returns the n-th word counted from 1, or an empty string when there are fewer words or n is
// below 1.
std::string ExtractWord(int n, std::string_view text, const CharSet& delimiters)
{
    // A text without any word, such as one made of delimiters only, is returned whole as its own
    // first word.
    if (n == 1 && WordCount(text, delimiters) == 0)
        return std::string(text);
    int seen = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && delimiters.Contains(text[i]))
            ++i;
        if (i >= text.size())
            break;
        std::size_t e = i;
        while (e < text.size() && !delimiters.Contains(text[e]))
            ++e;
        if (++seen == n)
            return std::string(text.substr(i, e - i));
        i = e;
    }
    return {};
}

// A break ends a line rather than starting one, so a final break adds no empty line: "a\r\n" gives
// one line, while "a\n\nb" gives "a", "" and "b". An empty text gives no lines.
std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        lines.emplace_back(text.substr(start, end - start));
        // Past the break: CR LF counts as one.
        if (end < text.size() && text[end++] == '\r' && end < text.size() && text[end] == '\n')
            ++end;
        start = end;
    }
    return lines;
}

bool HasText(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        if (!Trim(line).empty())
            return true;
    return false;
}

// The check also stops a negative n, which the cast would turn into a huge length.
std::string MakeStr(char c, int n)
{
    return n <= 0 ? std::string() : std::string(static_cast<std::size_t>(n), c);
}

// ---- Wildcards ----------------------------------------------------------------

std::string SimplifyMask(std::string_view text)
{
    // A pair collapses into the left position, which is examined again against the
    // character that follows; positions already passed are not revisited.
    std::string r;
    if (text.empty())
        return r;
    r.reserve(text.size());
    char cur = text[0];
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if ((cur == '*' && (c == '*' || c == '?')) || (cur == '?' && c == '*')) {
            cur = '*';
        } else {
            r.push_back(cur);
            cur = c;
        }
    }
    r.push_back(cur);
    return r;
}

// Both sides may hold wildcards and are treated alike, so the order of the arguments does not
// matter. For "A*C" and "ABBC" the pair (0,0) leads to (1,1), the star then offers only y position
// 3, where the "C" is, and the pair (2,3) has equal tails, so the answer is true.
bool MatchMask(std::string_view a, std::string_view b)
{
    // The match of two suffixes (x from i, y from j) is true at once, false at once,
    // or true when any of its candidate suffix pairs matches. It is evaluated as a
    // search over suffix pairs with a visited set, so neither deep nesting nor
    // repeated stars can exhaust the stack or take exponential time.
    const std::string x = SimplifyMask(a);
    const std::string y = SimplifyMask(b);
    const std::size_t n = x.size(), m = y.size();

    // equalTail[L]: the last L characters of x and y are equal.
    const std::size_t shortest = std::min(n, m);
    std::vector<char> equalTail(shortest + 1, 0);
    equalTail[0] = 1;
    for (std::size_t len = 1; len <= shortest; ++len)
        equalTail[len] = equalTail[len - 1] && x[n - len] == y[m - len];

    auto ordinary = [](char c) { return c != '*' && c != '?'; };
    // 1 true, 0 false, -1 undecided.
    auto verdict = [&](std::size_t i, std::size_t j) -> int {
        // A star that is all that remains matches any remainder of the other side, also an empty
        // one.
        if ((n - i == 1 && x[i] == '*') || (m - j == 1 && y[j] == '*'))
            return 1;
        // With both sides used up the lengths are 0 and equalTail[0] makes this true, so past the
        // next test both i and j point at real characters.
        if (n - i == m - j && equalTail[n - i])
            return 1;
        // One side is used up and the other holds more than a lone star, so something would stay
        // unmatched.
        if ((i == n) != (j == m))
            return 0;
        if (ordinary(x[i]) && ordinary(y[j]) && x[i] != y[j])
            return 0;
        return -1;
    };

    // Visited suffix pairs: a bit table when it is small enough, else a hash set.
    const std::uint64_t states = static_cast<std::uint64_t>(n + 1) * (m + 1);
    const bool useTable = states <= (std::uint64_t{1} << 26);
    std::vector<bool> seenTable(useTable ? states : 0);
    std::unordered_set<std::uint64_t> seenSet;
    auto firstVisit = [&](std::size_t i, std::size_t j) {
        // j is at most m, so multiplying i by m + 1 gives each pair a number of its own.
        const std::uint64_t key = static_cast<std::uint64_t>(i) * (m + 1) + j;
        if (useTable) {
            if (seenTable[key])
                return false;
            seenTable[key] = true;
            return true;
        }
        return seenSet.insert(key).second;
    };
    // A star at x[i] tried from y position j offers every later position too, so
    // each star is expanded only over the positions not offered before.
    std::vector<std::size_t> starFromX(n, m), starFromY(m, n);

    std::vector<std::pair<std::size_t, std::size_t>> stack;
    auto push = [&](std::size_t i, std::size_t j) {
        if (firstVisit(i, j))
            stack.emplace_back(i, j);
    };
    push(0, 0);
    while (!stack.empty()) {
        // The pair is copied before pop_back, which would invalidate a reference to it.
        const auto [i, j] = stack.back();
        stack.pop_back();
        const int v = verdict(i, j);
        if (v == 1)
            return true;
        if (v == 0)
            continue;
        // Only y positions that can start with the character after the star are worth pushing. x[i
        // + 1] exists, because a star at the very end has already been answered by verdict.
        if (x[i] == '*' && j < starFromX[i]) {
            for (std::size_t k = j; k < starFromX[i]; ++k)
                if (y[k] == '*' || y[k] == '?' || y[k] == x[i + 1])
                    push(i + 1, k);
            starFromX[i] = j;
        }
        // The same step with the roles exchanged. It is no "else" of the one above: when both
        // sides stand at a star, either of them may be the one that stretches.
        if (y[j] == '*' && i < starFromY[j]) {
            for (std::size_t k = i; k < starFromY[j]; ++k)
                if (x[k] == '*' || x[k] == '?' || x[k] == y[j + 1])
                    push(k, j + 1);
            starFromY[j] = i;
        }
        if (x[i] != '*' && y[j] != '*' && (x[i] == y[j] || x[i] == '?' || y[j] == '?'))
            push(i + 1, j + 1);
    }
    return false;
}

// Gives the 0-based index of the first matching entry, or -1. The entries are matched as masks
// too, so a star stored in the list can match a plain key.
int IndexOfMask(const std::vector<std::string>& list, std::string_view key, bool caseSensitive, Codepage cp)
{
    const std::string k = caseSensitive ? std::string(key) : UpperCase(key, cp);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (MatchMask(caseSensitive ? list[i] : UpperCase(list[i], cp), k))
            return static_cast<int>(i);
    return -1;
}

// ---- Date texts ---------------------------------------------------------------

std::string ConvertMonthNames(std::string_view text, const TFormatSettings& locale)
{
    static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::string r = ReplaceStr(text, "-", std::string(1, locale.DateSeparator));
    for (int i = 0; i < 12; ++i) {
        if (r.find(months[i]) != npos) {
            // Two digits and a closing zero, as ReplaceStr receives it as a C string: i = 2 gives
            // "03", i = 9 gives "10".
            const char number[3] = {static_cast<char>('0' + (i + 1) / 10), static_cast<char>('0' + (i + 1) % 10), 0};
            return ReplaceStr(r, months[i], number);
        }
    }
    return r;
}

namespace {

// The defaults are day zero of TDateTime at midnight, so a field that the text does not mention
// keeps a defined value.
struct DateTimeParts {
    int Year = 1899, Month = 12, Day = 30;
    int Hour = 0, Minute = 0, Second = 0, Msec = 0;
};

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table directly and must be from 1 to 12.
int DaysInMonth(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads a date, a time or both from left to right. Each helper moves pos_ past what it accepted
// and Read never resets it, so one reader serves one Read. It holds only a view, so the text must
// outlive it.
class DateTextReader {
public:
    DateTextReader(std::string_view text, char dateSep, std::string_view dateFormat)
        : text_(text), dateSep_(dateSep), order_(OrderOf(dateFormat)) {}

    // The date comes first, and with dtkDateTime the time may be missing. On failure `out` may
    // already hold the date and should not be used.
    bool Read(int kind, DateTimeParts& out)
    {
        SkipBlanks();
        if (kind != dtkTime && !ReadDate(out))
            return false;
        SkipBlanks();
        if (kind == dtkTime || (kind == dtkDateTime && pos_ < text_.size())) {
            if (!ReadTime(out))
                return false;
            SkipBlanks();
        }
        // Leftover characters make the whole text invalid, so "1.2.2024x" is refused as a date.
        return pos_ == text_.size();
    }

private:
    // The order of day, month and year follows the first letter of the format.
    static char OrderOf(std::string_view format)
    {
        for (char c : format) {
            const char u = UpperChar(c, Codepage::Ascii);
            if (u == 'D' || u == 'M' || u == 'Y')
                return u;
        }
        return 'D';
    }

    void SkipBlanks()
    {
        while (pos_ < text_.size() && text_[pos_] == ' ')
            ++pos_;
    }

    bool Number(int& value, int* digits = nullptr)
    {
        std::size_t start = pos_;
        value = 0;
        // Nine digits always fit a 32-bit int. A tenth is left unread, and the return value then
        // reports failure instead of a cut-off number.
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && pos_ - start < 9)
            value = value * 10 + (text_[pos_++] - '0');
        if (digits)
            *digits = static_cast<int>(pos_ - start);
        return pos_ > start && !(pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9');
    }

    bool Char(char c)
    {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Accepts two or three numbers joined by the separator, with no blanks between them. The digit
    // count is kept because the value alone cannot tell "24" from "0024".
    bool ReadDate(DateTimeParts& out)
    {
        int n1 = 0, n2 = 0, n3 = 0, yearDigits = 0;
        if (!Number(n1) || !Char(dateSep_) || !Number(n2, &yearDigits))
            return false;
        const int currentYear = CurrentYear();
        int y, m, d;
        if (Char(dateSep_)) {
            if (!Number(n3, &yearDigits))
                return false;
            switch (order_) {
            case 'M': m = n1, d = n2, y = n3; break;
            case 'Y': y = n1, m = n2, d = n3; break;
            default: d = n1, m = n2, y = n3; break;
            }
            if (order_ == 'Y')
                yearDigits = 4; // the year came first and is taken as written
            // Only a year written with at most two digits is completed; "0024" stays the year 24.
            if (y <= 99 && yearDigits <= 2) {
                // Two-digit years fall within the 50 years before and after today.
                y += currentYear / 100 * 100;
                if (y < currentYear - 50)
                    y += 100;
                else if (y > currentYear + 50)
                    y -= 100;
            }
        } else {
            // Without a third number the date falls in the current year, so 29 February passes
            // only in a leap year.
            y = currentYear;
            if (order_ == 'M')
                m = n1, d = n2;
            else
                d = n1, m = n2;
        }
        // The month is tested before DaysInMonth is called, since a bad month would index outside
        // its table.
        if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
            return false;
        out.Year = y, out.Month = m, out.Day = d;
        return true;
    }

    // Minutes and seconds are optional and default to zero: "7" reads as 07:00:00. `out` is
    // written only after all ranges have been checked.
    bool ReadTime(DateTimeParts& out)
    {
        int h = 0, n = 0, s = 0, ms = 0;
        if (!Number(h))
            return false;
        if (Char(':')) {
            if (!Number(n))
                return false;
            if (Char(':')) {
                if (!Number(s))
                    return false;
                if (Char('.') && !Number(ms))
                    return false;
            }
        }
        if (h > 23 || n > 59 || s > 59 || ms > 999)
            return false;
        out.Hour = h, out.Minute = n, out.Second = s, out.Msec = ms;
        return true;
    }

    static int CurrentYear()
    {
        const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
        return static_cast<int>(std::chrono::year_month_day(today).year());
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    char dateSep_;
    char order_;
};

// Pads with zeros on the left and never shortens: 7 in width 2 gives "07", while a longer number
// is written in full.
void AppendNumber(std::string& r, int value, int width)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width)
        r.append(static_cast<std::size_t>(width) - digits.size(), '0');
    r += digits;
}

// Walks the format by runs of the same letter, ignoring case, and the length of a run selects the
// padding. Quoted parts are copied without their quotes, up to the end of the format if the quote
// is not closed.
std::string FormatParts(std::string_view format, const DateTimeParts& v, const TFormatSettings& locale)
{
    std::string r;
    bool afterHour = false; // "m" right after an hour means minutes
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        const char u = UpperChar(c, Codepage::Ascii);
        if (c == '\'' || c == '"') {
            const std::size_t close = format.find(c, i + 1);
            const std::size_t end = close == npos ? format.size() : close;
            r.append(format.substr(i + 1, end - i - 1));
            i = close == npos ? end : end + 1;
            continue;
        }
        std::size_t run = 1;
        while (i + run < format.size() && UpperChar(format[i + run], Codepage::Ascii) == u)
            ++run;
        switch (u) {
        case 'D': AppendNumber(r, v.Day, run >= 2 ? 2 : 1); afterHour = false; break;
        case 'M':
            // afterHour survives separators and is cleared by the next field. In "hh:mm" the "mm"
            // therefore writes the minutes, while in "dd.mm.yyyy" it writes the month.
            AppendNumber(r, afterHour ? v.Minute : v.Month, run >= 2 ? 2 : 1);
            afterHour = false;
            break;
        case 'Y':
            if (run <= 2)
                AppendNumber(r, v.Year % 100, 2);
            else
                AppendNumber(r, v.Year, 4);
            afterHour = false;
            break;
        case 'H': AppendNumber(r, v.Hour, run >= 2 ? 2 : 1); afterHour = true; break;
        case 'N': AppendNumber(r, v.Minute, run >= 2 ? 2 : 1); afterHour = false; break;
        case 'S': AppendNumber(r, v.Second, run >= 2 ? 2 : 1); afterHour = false; break;
        case 'Z': AppendNumber(r, v.Msec, run >= 3 ? 3 : 1); afterHour = false; break;
        // Slash and colon stand for the locale's separators, whereas a dot or dash in the format
        // is copied as it is.
        case '/': r.append(run, locale.DateSeparator); break;
        case ':': r.append(run, locale.TimeSeparator); break;
        default: r.append(format.substr(i, run)); break;
        }
        i += run;
    }
    return r;
}

} // namespace

// Rewrites a date or time text in the locale's formats, choosing the order of day and month by the
// separator: a slash means month first, the others day first. So "03/15/2024" and "15.03.2024"
// give the same result.
std::string ConvertDateText(std::string_view text, int kind, const TFormatSettings& locale, Codepage cp)
{
    std::string work(text);
    char sep = locale.DateSeparator;
    std::string_view dateFormat = "dd.mm.yyyy";
    if (kind == dtkDateTime || kind == dtkDate) {
        if (work.find('.') != npos) {
            sep = '.';
        } else if (work.find('/') != npos) {
            sep = '/';
            dateFormat = "mm/dd/yyyy";
        } else if (work.find('-') != npos) {
            // The dashes become the locale's separator here, which is why `sep` keeps its initial
            // value in this branch.
            work = ConvertMonthNames(work, locale);
        } else {
            // A text with none of the three separators is not parsed at all; it is returned in
            // upper case, so a word used in place of a date passes through without an error.
            return UpperCase(text, cp);
        }
    }
    DateTimeParts parts;
    if (!DateTextReader(work, sep, dateFormat).Read(kind, parts)) {
        const char* what = kind == dtkDate ? "date" : kind == dtkTime ? "time" : "date and time";
        throw EConvertError("'" + std::string(text) + "' is not a valid " + what);
    }
    switch (kind) {
    case dtkDate: return FormatParts(locale.ShortDateFormat, parts, locale);
    case dtkTime: return FormatParts(locale.LongTimeFormat, parts, locale);
    default: {
        std::string r = FormatParts(locale.ShortDateFormat, parts, locale);
        // The time is left out at exactly midnight, so a date and time text with a zero time comes
        // back as the date alone.
        if (parts.Hour != 0 || parts.Minute != 0 || parts.Second != 0 || parts.Msec != 0)
            r += ' ' + FormatParts(locale.LongTimeFormat, parts, locale);
        return r;
    }
    }
}

// ---- Variants ------------------------------------------------------------------

namespace {

bool IsNumber(const TVariant& v)
{
    switch (v.Type()) {
    case TVarType::Smallint: case TVarType::Integer: case TVarType::Byte: case TVarType::Int64:
    case TVarType::Currency: case TVarType::Single: case TVarType::Double: case TVarType::Date:
    case TVarType::Boolean:
        return true;
    default:
        return false;
    }
}

// Booleans count as 0 and -1, as in the variant arithmetic of the dataset framework.
double NumberOf(const TVariant& v)
{
    switch (v.Type()) {
    case TVarType::Boolean: return v.BooleanValue() ? -1.0 : 0.0;
    // A currency's integer value counts ten-thousandths: 125000 stands for 12.5.
    case TVarType::Currency: return static_cast<double>(v.IntegerValue()) / 10000;
    case TVarType::Single: case TVarType::Double: case TVarType::Date: return v.DoubleValue();
    default: return static_cast<double>(v.IntegerValue());
    }
}

// Currency and Boolean are excluded because their raw integers are not their numeric values: a
// currency of 1 holds 10000, and a true Boolean has to count as -1.
bool IsWhole(const TVariant& v)
{
    switch (v.Type()) {
    case TVarType::Smallint: case TVarType::Integer: case TVarType::Byte: case TVarType::Int64: return true;
    default: return false;
    }
}

// Accepts a number with blanks around it and nothing else. strtod follows the C locale in force,
// so the accepted decimal point depends on it.
std::optional<double> ParseNumber(const std::string& s)
{
    const char* begin = s.c_str();
    while (*begin == ' ')
        ++begin;
    if (*begin == '\0')
        return std::nullopt;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an older error would otherwise
    // reject a good number.
    errno = 0;
    const double d = std::strtod(begin, &end);
    while (end && *end == ' ')
        ++end;
    // The test for a finite value is needed because strtod also reads words such as "inf" and
    // "nan".
    if (errno != 0 || end == begin || *end != '\0' || !std::isfinite(d))
        return std::nullopt;
    return d;
}

} // namespace

// No value means that the two cannot be compared, which differs from false, meaning comparable but
// different.
std::optional<bool> VariantEquals(const TVariant& a, const TVariant& b)
{
    // Null equals Null and Empty equals Empty, but the two differ from each other and from any
    // real value.
    if (a.IsEmpty() || b.IsEmpty() || a.IsNull() || b.IsNull())
        return a.Type() == b.Type();
    const bool aString = a.Type() == TVarType::String, bString = b.Type() == TVarType::String;
    if (aString && bString)
        return a.StringValue() == b.StringValue();
    // Whole numbers are compared as integers first, because a double cannot tell all 64-bit values
    // apart beyond 2^53.
    if (IsWhole(a) && IsWhole(b))
        return a.IntegerValue() == b.IntegerValue();
    if (IsNumber(a) && IsNumber(b))
        return NumberOf(a) == NumberOf(b);
    // Two strings were handled above, so equal flags here mean two non-strings of which at least
    // one is no number.
    if (aString == bString)
        return std::nullopt;
    // One string, one number: the string must read as a number.
    const std::optional<double> d = ParseNumber(aString ? a.StringValue() : b.StringValue());
    if (!d || !IsNumber(aString ? b : a))
        return std::nullopt;
    // The string " 12.50 " equals a currency whose integer value is 125000, as both become 12.5.
    return *d == NumberOf(aString ? b : a);
}

// `high` is the last index to compare, included; -1 compares nothing and gives true. An array too
// short for `high` and a pair that cannot be compared both count as a difference.
bool CompareVarArrays(const TVarArray& a, const TVarArray& b, int high)
{
    for (int i = 0; i <= high; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        if (k >= a.size() || k >= b.size())
            return false;
        const std::optional<bool> eq = VariantEquals(a[k], b[k]);
        if (!eq || !*eq)
            return false;
    }
    return true;
}

} // namespace qv
