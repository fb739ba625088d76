#pragma once
// Free-standing routines over 8-bit text shared by the database-access layer and
// the windows: identifier formatting per SQL dialect, searching with and without
// case and word boundaries, replacing, word splitting, symmetric wildcard
// matching and date-text conversion.
//
// Text is bytes in the connection's character set (std::string), never QString.
// Positions are 1-based; 0 means "not found". Case-insensitive routines upper-case
// with the table of the given code page (WIN1251 unless told otherwise), so the
// result never depends on the process locale.

#include "platform/FormatSettings.h"
#include "platform/TextCase.h"
#include "platform/Variant.h"

#include <optional>

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Removes leading and trailing blanks and control characters (bytes <= 32).
std::string Trim(std::string_view text);
std::string TrimRight(std::string_view text);

// A set of 8-bit character codes.
class CharSet {
public:
    CharSet() = default;
    // The set of the bytes of `chars`.
    CharSet(std::string_view chars) { for (unsigned char c : chars) bits_.set(c); }
    CharSet(const char* chars) : CharSet(std::string_view(chars)) {}
    bool Contains(char c) const { return bits_.test(static_cast<unsigned char>(c)); }
    void Add(char c) { bits_.set(static_cast<unsigned char>(c)); }
private:
    std::bitset<256> bits_;
};

// ---- Identifiers ------------------------------------------------------------

// Dialect 1: trimmed and upper-cased. Other dialects: between double quotes when
// NeedsQuoting, with embedded double quotes doubled; otherwise unchanged.
std::string FormatIdentifier(int dialect, std::string_view name, Codepage cp = Codepage::Win1251);
// Whether a dialect 2/3 name must be quoted: it starts with a double quote, is
// "YEAR", or holds a character outside A-Z 0-9 _ # $ %.
bool NeedsQuoting(std::string_view name);
// The same for look-ups by name: lower-case letters are allowed, "YEAR" is not special.
bool NeedsQuotingAnyCase(std::string_view name);

// ---- Searching (1-based positions, 0 = not found; an empty sub is never found) ----

std::size_t PosCI(std::string_view sub, std::string_view text, Codepage cp = Codepage::Win1251);
// Searches only within the `count` characters starting at `from` (below 1 counts as 1).
std::size_t PosFrom(std::string_view sub, std::string_view text, std::ptrdiff_t from, std::ptrdiff_t count);
// First occurrence that starts the text or follows a `before` character, and whose
// next character is in `after` or is the text's last character. A match ending
// exactly at the end of the text is not accepted.
std::size_t PosInDelims(std::string_view sub, std::string_view text, const CharSet& before, const CharSet& after);
std::size_t PosInDelimsCI(std::string_view sub, std::string_view text, const CharSet& before, const CharSet& after,
                          Codepage cp = Codepage::Win1251);
std::size_t PosInDelimsFrom(std::string_view sub, std::string_view text, std::ptrdiff_t from, std::ptrdiff_t count,
                            const CharSet& before, const CharSet& after);
std::size_t PosInDelimsFromCI(std::string_view sub, std::string_view text, std::ptrdiff_t from, std::ptrdiff_t count,
                              const CharSet& before, const CharSet& after, Codepage cp = Codepage::Win1251);

// ---- Replacing ----------------------------------------------------------------

// Every non-overlapping occurrence, left to right; an empty `oldText` changes nothing.
std::string ReplaceStr(std::string_view text, std::string_view oldText, std::string_view newText);
std::string ReplaceStrCI(std::string_view text, std::string_view oldText, std::string_view newText,
                         Codepage cp = Codepage::Win1251);

// ---- Words: maximal runs of characters not in the delimiter set ------------------

int WordCount(std::string_view text, const CharSet& delimiters);
// The n-th word (from 1). A text without any word gives itself for n = 1; too few
// words give empty text.
std::string ExtractWord(int n, std::string_view text, const CharSet& delimiters);

// ---- Lines ---------------------------------------------------------------------

// The lines of a text as a string list takes them: a line ends at CR LF, at a lone
// CR or at a lone LF; a break at the very end adds no empty line, and an empty
// text has no lines.
std::vector<std::string> SplitLines(std::string_view text);
// Whether any line holds more than blanks and control characters.
bool HasText(const std::vector<std::string>& lines);

// ---- Small forms ----------------------------------------------------------------

std::string MakeStr(char c, int n);
template <typename T>
T IIF(bool flag, T a, T b) { return flag ? a : b; }

// ---- Wildcard matching: "*" any run, "?" any one character, both sides ---------

std::string SimplifyMask(std::string_view text);
// Symmetric match of two texts that may both hold wildcards. Thread-safe.
bool MatchMask(std::string_view a, std::string_view b);
// Index of the first entry matching `key` (both upper-cased unless caseSensitive); -1 if none.
int IndexOfMask(const std::vector<std::string>& list, std::string_view key, bool caseSensitive,
                Codepage cp = Codepage::Win1251);

// ---- Date texts -------------------------------------------------------------------

// The locale's date and time conventions (platform/FormatSettings.h) are passed
// explicitly, the process's settings by default; no routine changes them.

enum DateTextKind { dtkDateTime = 0, dtkDate = 1, dtkTime = 2 };

// "-" becomes the date separator and the first month abbreviation found (JAN..DEC,
// exact case) becomes its two-digit number everywhere.
std::string ConvertMonthNames(std::string_view text, const TFormatSettings& locale = ProcessFormatSettings());
// Reads a date text written as dd.mm.yyyy, mm/dd/yyyy or dd-MON-yyyy and writes it
// back in the locale's format. A text with none of ".", "/", "-" comes back
// upper-cased (date kinds only). Raises EConvertError when the text does not parse.
std::string ConvertDateText(std::string_view text, int kind, const TFormatSettings& locale = ProcessFormatSettings(),
                            Codepage cp = Codepage::Win1251);

// ---- Variants ------------------------------------------------------------------

// Equality of two variants by value: numbers compare across integer, currency,
// double, date and Boolean kinds (true counting as -1); a string compared with a
// number must read as one; empty and null equal only themselves. No value when
// the two cannot be compared.
std::optional<bool> VariantEquals(const TVariant& a, const TVariant& b);
// Whether elements 0..high of the two arrays are equal in order. False at the
// first difference, and false when an element is missing or cannot be compared.
bool CompareVarArrays(const TVarArray& a, const TVarArray& b, int high);

} // namespace qv
