/*
 * Checks the general string, mask, date text and variant helpers against fixed inputs and results.
 * String positions count from 1 with 0 for "not found", whereas the mask list search counts from 0
 * and returns -1. Letter case is tested byte by byte, since strings here hold single-byte code
 * pages and a byte above 127 may be a letter. The date tests share one set of format settings,
 * built anew on each call, so a test can alter its copy without affecting the others.
 */
#include "sql/StdFuncs.h"

#include "platform/Exceptions.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// The two sets differ because a CR LF shows its LF to the word after it and its CR to the word
// before it.
const CharSet kBefore("\n )");
const CharSet kAfter("\r ");

struct IdentifierCase {
    int dialect;
    std::string name;
    std::string expected;
};

TEST(FormatIdentifier, QuotesByDialect)
{
    // Dialect 1 trims the name, turns it into upper case and adds no quotes. Dialects 2 and 3 keep
    // the name as given and add quotes where needed. For "X" with its own quotes, three characters
    // become five by doubling and seven with the outer pair.
    const IdentifierCase cases[] = {
        {1, " \trdb$relations \r\n", "RDB$RELATIONS"},
        {1, "My View", "MY VIEW"},
        {1, "\xEC\xEE\xE9 \xE2\xE8\xE4", "\xCC\xCE\xC9 \xC2\xC8\xC4"}, // Cyrillic "moy vid" upper-cased
        {3, "MY_VIEW", "MY_VIEW"},
        {3, "My View", "\"My View\""},
        {3, "my_view", "\"my_view\""},
        {3, "YEAR", "\"YEAR\""},
        {3, "1ST$#%", "1ST$#%"},
        {3, " MY", "\" MY\""},       // not trimmed
        {3, "", ""},
        {2, "My View", "\"My View\""},
        {2, "MY_VIEW", "MY_VIEW"},
        // A quote inside the name is doubled so that it cannot end the identifier.
        {3, "\"X\"", "\"\"\"X\"\"\""},
        {3, "A\"B", "\"A\"\"B\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatIdentifier(c.dialect, c.name), c.expected) << c.dialect << " [" << c.name << "]";
}

TEST(FormatIdentifier, QuotingTests)
{
    EXPECT_FALSE(NeedsQuoting(""));
    EXPECT_TRUE(NeedsQuoting("\"A"));
    // YEAR is a reserved word, so it needs quotes although its characters are fine. Only the whole
    // word counts, so YEARS does not.
    EXPECT_TRUE(NeedsQuoting("YEAR"));
    EXPECT_FALSE(NeedsQuoting("YEARS"));
    EXPECT_TRUE(NeedsQuoting("a"));
    EXPECT_TRUE(NeedsQuoting("A-B"));
    EXPECT_TRUE(NeedsQuoting("\xC0")); // high-bit letters always need quotes

    // This variant accepts lower case letters and does not look for reserved words, so YEAR passes
    // here.
    EXPECT_FALSE(NeedsQuotingAnyCase(""));
    EXPECT_FALSE(NeedsQuotingAnyCase("my_View$1"));
    EXPECT_FALSE(NeedsQuotingAnyCase("YEAR"));
    EXPECT_TRUE(NeedsQuotingAnyCase("\"a"));
    EXPECT_TRUE(NeedsQuotingAnyCase("a b"));
}

TEST(UpperCase, Win1251CyrillicTable)
{
    // (lower, upper) byte pairs of the WIN1251 alphabets, and bytes that stay.
    const std::pair<unsigned char, unsigned char> cases[] = {
        {'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'1', '1'},
        {0xE0, 0xC0}, // a
        {0xFF, 0xDF}, // ya
        {0xEF, 0xCF}, // pe
        {0xB8, 0xA8}, // yo
        {0xB3, 0xB2}, // Ukrainian i
        {0xBF, 0xAF}, // yi
        {0xBA, 0xAA}, // ye
        {0xB4, 0xA5}, // ghe with upturn
        {0xA2, 0xA1}, // short u
        {0x90, 0x80}, // dje
        {0x83, 0x81}, // gje
        {0x9A, 0x8A}, // lje
        {0x9F, 0x8F}, // dzhe
        {0xBC, 0xA3}, // je
        {0xBE, 0xBD}, // dze
        {0xC0, 0xC0}, {0xA8, 0xA8}, // already upper
        {0xB5, 0xB5}, // micro sign
        {0xAB, 0xAB}, // guillemet
        {0x00, 0x00},
    };
    // The distance between the cases varies, for example 0x20 from E0 to C0 but 0x10 from B8 to
    // A8, so one fixed subtraction would not do. The casts to unsigned char keep bytes above 127
    // from turning negative where char is signed.
    for (auto [lower, upper] : cases)
        EXPECT_EQ(static_cast<unsigned char>(UpperChar(static_cast<char>(lower), Codepage::Win1251)), upper)
            << std::hex << int(lower);
    // Other code pages.
    EXPECT_EQ(UpperCase("\xE0\xE9z", Codepage::Ascii), "\xE0\xE9Z");
    // F7 is the division sign and has to stay. FF is a letter whose upper case is 9F, not the DF
    // that subtracting 0x20 would give.
    EXPECT_EQ(UpperCase("\xE9\xF7\xFF", Codepage::Win1252), "\xC9\xF7\x9F");
    EXPECT_EQ(CodepageForCharSet("win1251"), Codepage::Win1251);
    EXPECT_EQ(CodepageForCharSet("ISO8859_1"), Codepage::Win1252);
    // In UTF-8 a byte above 127 is only part of a character, so nothing but ASCII letters may be
    // changed.
    EXPECT_EQ(CodepageForCharSet("UTF8"), Codepage::Ascii);
    // Case-insensitive search over Cyrillic.
    EXPECT_EQ(PosCI("\xC2\xC8\xC4", "\xEC\xEE\xE9 \xE2\xE8\xE4"), 5u);
    EXPECT_EQ(ReplaceStrCI("\xE2\xE8\xE4 x", "\xC2\xC8\xC4", "V"), "V x");
}

TEST(Search, PlainAndWindowed)
{
    EXPECT_EQ(PosCI("where", "select * from t WHERE"), 17u);
    EXPECT_EQ(PosCI("", "abc"), 0u);
    EXPECT_EQ(PosCI("x", ""), 0u);
    // The last two arguments are a start and a length. The window from 3 covers "cb", yet the
    // result 4 counts from the start of the whole text.
    EXPECT_EQ(PosFrom("b", "abcb", 3, 2), 4u);
    EXPECT_EQ(PosFrom("b", "abcb", 0, 2), 2u);  // from below 1 counts as 1
    EXPECT_EQ(PosFrom("b", "abcb", 3, 1), 0u);
    // The window holds only "c", so a match that begins inside it but ends beyond it does not
    // count.
    EXPECT_EQ(PosFrom("cb", "abcb", 3, 1), 0u); // must lie inside the window
    EXPECT_EQ(PosFrom("b", "abcb", 9, 5), 0u);
    EXPECT_EQ(PosFrom("b", "abcb", 1, 0), 0u);
}

TEST(Search, KeywordBetweenDelimiters)
{
    // The start of the text counts as a delimiter, the end does not: "where x" gives 1, while a
    // closing "where" gives 0.
    const std::pair<std::string, std::size_t> cases[] = {
        {"select * from t where x = 1", 17},
        {"select * from somewhere where x", 25}, // inside a word it is skipped
        {"select * from t where", 0},            // last word with nothing after it
        {"select * from t where\r\nx", 17},
        {"select * from t)where x", 17},
        {"select * from t\nwhere x", 17},
        {"where x", 1},
        {"select * from t wherex", 17},  // followed by the last character of any kind
        {"select * from t wherexy", 0},
        {"", 0},
    };
    for (const auto& [text, pos] : cases)
        EXPECT_EQ(PosInDelimsCI("where", text, kBefore, kAfter), pos) << text;
    // This version respects case, so the WHERE at 3 is passed over.
    EXPECT_EQ(PosInDelims("where", "x WHERE where y", kBefore, kAfter), 9u);
    // Starting at 2 skips the word at 1. A length of 100 reaches past the end and is harmless,
    // while a length of 5 stops at position 6, before the second word.
    EXPECT_EQ(PosInDelimsFromCI("where", "where a where b", 2, 100, kBefore, kAfter), 9u);
    EXPECT_EQ(PosInDelimsFromCI("where", "where a where b", 2, 5, kBefore, kAfter), 0u);
    // The AB at 2 has an x before it, so the first one between blanks is at 5.
    EXPECT_EQ(PosInDelimsFrom("AB", "xAB AB ", 1, 100, " ", " "), 5u);
}

TEST(Replace, ExactAndIgnoringCase)
{
    // Matches are taken from left to right without overlap: the first two letters become b and the
    // third stays.
    EXPECT_EQ(ReplaceStr("aaa", "aa", "b"), "ba");
    // The replacement contains the search text, so inserted text must not be searched again or the
    // loop would never end.
    EXPECT_EQ(ReplaceStr("a.b.c", ".", ".."), "a..b..c");
    EXPECT_EQ(ReplaceStr("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceStr("Where", "where", "x"), "Where");
    EXPECT_EQ(ReplaceStrCI("Where wHERE", "WHERE", "W"), "W W");
    EXPECT_EQ(ReplaceStrCI("xAbx", "ab", "-"), "x-x");
    EXPECT_EQ(ReplaceStrCI("aXa", "x", "xx"), "axxa");
}

TEST(Words, CountAndExtract)
{
    // A run of delimiters counts as one, and a delimiter at the end opens no further word.
    EXPECT_EQ(WordCount("a,,b,", ","), 2);
    EXPECT_EQ(ExtractWord(2, "a,,b,", ","), "b");
    EXPECT_EQ(ExtractWord(3, "a,,b,", ","), "");
    EXPECT_EQ(WordCount(",,", ","), 0);
    EXPECT_EQ(ExtractWord(1, ",,", ","), ",,"); // no word at all: the whole text
    EXPECT_EQ(ExtractWord(2, ",,", ","), "");
    EXPECT_EQ(ExtractWord(0, "a b", " "), "");
    EXPECT_EQ(ExtractWord(1, "", " "), "");
    EXPECT_EQ(ExtractWord(2, " one  two three", " "), "two");
    EXPECT_EQ(MakeStr('x', 3), "xxx");
    EXPECT_EQ(MakeStr('x', 0), "");
    EXPECT_EQ(MakeStr('x', -2), "");
    EXPECT_EQ(IIF<std::string>(true, "a", "b"), "a");
    EXPECT_EQ(IIF(false, 1, 2), 2);
}

TEST(Lines, SplitAsAStringListTakesThem)
{
    using Lines = std::vector<std::string>;
    // CR LF is one break, while a lone CR or LF is a break of its own. That is why "\n\r" gives
    // two empty lines and "\r\n" only one.
    const struct {
        const char* text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\rc", {"a", "b", "c"}},
        {"a\r\n", {"a"}},  // a break at the end adds no line
        {"a\r\n\r\n", {"a", ""}},
        {"\r\n", {""}},
        {"\n\r", {"", ""}},  // LF then CR: two breaks
        {"a\r\rb", {"a", "", "b"}},
        {"a\r\n\nb", {"a", "", "b"}},
        {" x \r\n\t", {" x ", "\t"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << '"' << c.text << '"';

    EXPECT_FALSE(HasText({}));
    // Tabs and CRs count as blank, just as spaces do.
    EXPECT_FALSE(HasText({"", "  ", "\t\r"}));
    EXPECT_TRUE(HasText({"", " select"}));
}

TEST(Wildcards, SimplifyMask)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a**b", "a*b"}, {"*?", "*"}, {"?*?", "*"}, {"??*", "?*"}, {"", ""}, {"***", "*"}, {"a?b", "a?b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SimplifyMask(in), out) << in;
}

TEST(Wildcards, MatchMaskIsSymmetric)
{
    struct Case {
        std::string a, b;
        bool match;
    };
    // Either side may hold wildcards. "A*" and "*B" match because a text such as AB fits both. A ?
    // needs exactly one character, so "A?C" does not match "AC".
    const Case cases[] = {
        {"AB*", "ABCD", true},  {"ABCD", "A?C*", true}, {"ABC", "", false}, {"", "*", true},
        {"", "", true},         {"A*C", "ABBBC", true}, {"A*C", "ABBBD", false}, {"A?C", "AC", false},
        {"*B", "AAB", true},    {"A*", "*B", true},     {"?", "", false},     {"ABC", "ABC", true},
        {"ABC", "ABD", false},  {"*X*", "AXB", true},   {"A*B*C", "AXXBYYC", true}, {"A*B*C", "AXXCYYB", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchMask(c.a, c.b), c.match) << c.a << " / " << c.b;
        EXPECT_EQ(MatchMask(c.b, c.a), c.match) << c.b << " / " << c.a;
    }
}

TEST(Wildcards, LongMasksNeitherBlowUpNorOverflow)
{
    std::string stars;
    for (int i = 0; i < 2000; ++i)
        stars += "*a";
    // The mask has 2000 stars and demands an "a" at the end, but the text ends in "b". Trying
    // every way to share out the letters among the stars would practically never finish.
    EXPECT_FALSE(MatchMask(stars, std::string(4000, 'a') + "b"));
    EXPECT_TRUE(MatchMask(stars, std::string(4000, 'a')));
    // At 200000 characters, one level of recursion per character could exhaust the stack, and a
    // full table of both lengths would have 40 billion cells.
    const std::string longText(200000, 'a');
    EXPECT_TRUE(MatchMask(longText, longText + "*"));
    EXPECT_FALSE(MatchMask(longText + "b", longText + "c"));
}

TEST(Wildcards, IndexOfMask)
{
    const std::vector<std::string> list = {"RDB$*", "MON$*", "A?"};
    // The last argument turns on exact case: with it, the lower case name no longer fits MON$*.
    EXPECT_EQ(IndexOfMask(list, "mon$tables", false), 1);
    EXPECT_EQ(IndexOfMask(list, "mon$tables", true), -1);
    EXPECT_EQ(IndexOfMask(list, "AB", true), 2);
    EXPECT_EQ(IndexOfMask(list, "ABC", false), -1);
    EXPECT_EQ(IndexOfMask({}, "X", false), -1);
}

// The conventions these cases are written in: dd.mm.yyyy, hh:nn:ss.
static TFormatSettings Dotted()
{
    // The values are assigned by position, so they must follow the member order of
    // TFormatSettings.
    return TFormatSettings{'.', '.', ':', "dd.mm.yyyy", "hh:nn:ss"};
}

TEST(DateText, ConvertsOtherConventions)
{
    const TFormatSettings dotted = Dotted();
    TFormatSettings us = Dotted();
    us.DateSeparator = '/';
    us.ShortDateFormat = "mm/dd/yyyy";
    us.LongTimeFormat = "h:nn";
    // The order of day and month comes from the text, not from the settings: with slashes the
    // month is first, with dots the day. The settings only shape the result. The year 99 becomes
    // 1999.
    for (const char* text : {"31.12.1999", "12/31/1999", "31-DEC-1999", " 31.12.99 "}) {
        EXPECT_EQ(ConvertDateText(text, dtkDate, dotted), "31.12.1999") << text;
        EXPECT_EQ(ConvertDateText(text, dtkDate, us), "12/31/1999") << text;
    }
    EXPECT_EQ(ConvertDateText("31.12.1999 13:45:10", dtkDateTime, dotted), "31.12.1999 13:45:10");
    // Missing seconds are filled with zeros, but a missing time adds none, as the next check
    // shows.
    EXPECT_EQ(ConvertDateText("31.12.1999 1:2", dtkDateTime, dotted), "31.12.1999 01:02:00");
    EXPECT_EQ(ConvertDateText("31.12.1999", dtkDateTime, dotted), "31.12.1999");
    EXPECT_EQ(ConvertDateText("12/31/1999 07:05", dtkDateTime, us), "12/31/1999 7:05");
    EXPECT_EQ(ConvertDateText("13:45", dtkTime, dotted), "13:45:00");
    // No separator: upper-cased and returned.
    EXPECT_EQ(ConvertDateText("today", dtkDate, dotted), "TODAY");
    EXPECT_EQ(ConvertDateText("\xF1\xE5\xE3\xEE\xE4\xED\xFF", dtkDate, dotted), "\xD1\xC5\xC3\xCE\xC4\xCD\xDF");
}

TEST(DateText, BadTextsRaiseConversionErrors)
{
    // Covers an impossible day, letters, an unknown month, too many parts, trailing text and a
    // number too large for 32 bits. All must raise the same exception type; any other type fails
    // the check.
    for (const char* text : {"31.02.1999", "xx.yy", "31-FOO-1999", "1.2.3.4", "31.12.1999 x", "99999999999.1.1"})
        EXPECT_THROW(ConvertDateText(text, dtkDate, Dotted()), EConvertError) << text;
    EXPECT_THROW(ConvertDateText("31.12.1999 25:00", dtkDateTime, Dotted()), EConvertError);
    EXPECT_THROW(ConvertDateText("12:61", dtkTime, Dotted()), EConvertError);
    try {
        ConvertDateText("31.13.2000", dtkDate, Dotted());
        // Reached only if nothing was thrown; without it a missing exception would let the test
        // pass.
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "'31.13.2000' is not a valid date");
    }
}

TEST(DateText, MonthNames)
{
    // Each occurrence of the month found is replaced, also the one after the year, and hyphens
    // become the date separator.
    EXPECT_EQ(ConvertMonthNames("01-JAN-2000 JAN", Dotted()), "01.01.2000 01");
    EXPECT_EQ(ConvertMonthNames("x-FEB-MAR", Dotted()), "x.02.MAR"); // only the first month found
    // The hyphens change even though no month name was recognised.
    EXPECT_EQ(ConvertMonthNames("1-dec-99", Dotted()), "1.dec.99");  // exact case
}

TEST(VariantArrays, CompareElementsUpToHigh)
{
    const TVarArray a = {TVariant(1), TVariant("a"), TVariant(2.5), TVariant::Null()};
    // The last argument is the highest index compared, itself included, so 3 covers all four
    // elements. A null equals another null here.
    EXPECT_TRUE(CompareVarArrays(a, a, 3));
    // The arrays differ only at index 2, so stopping at 1 makes them equal.
    EXPECT_TRUE(CompareVarArrays(a, {TVariant(1), TVariant("a"), TVariant(9)}, 1));
    EXPECT_FALSE(CompareVarArrays(a, {TVariant(1), TVariant("a"), TVariant(9)}, 2));
    EXPECT_FALSE(CompareVarArrays(a, a, 4)); // index out of range
    // With -1 there is nothing to compare, which counts as equal even for an empty array.
    EXPECT_TRUE(CompareVarArrays(a, {}, -1));
    EXPECT_TRUE(CompareVarArrays({TVariant(1)}, {TVariant(1.0)}, 0));
    EXPECT_TRUE(CompareVarArrays({TVariant(1)}, {TVariant("1")}, 0));
    EXPECT_FALSE(CompareVarArrays({TVariant(1)}, {TVariant("x")}, 0)); // cannot be compared
    EXPECT_FALSE(CompareVarArrays({TVariant::Null()}, {TVariant(0)}, 0));
    // An unset variant and a null are different values.
    EXPECT_FALSE(CompareVarArrays({TVariant()}, {TVariant::Null()}, 0));
}

} // namespace
