// libFuzzer target: every routine of the SQL text layer over arbitrary bytes.
// Crashes, sanitizer reports, hangs and broken invariants are failures; the
// layer's own parse and conversion errors are expected answers.

#include "client/KDXError.h"
#include "sql/SQLParamScanner.h"
#include "sql/SqlLexer.h"
#include "sql/SqlTxtRtns.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace qv;

namespace {

// Aborts instead of using assert, which NDEBUG would compile away; libFuzzer reports the abort as
// a crash and keeps the input.
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Most results are discarded: those calls are made for the crashes and hangs they might show. The
// checks cover the positions, which callers could use to cut the text.
void TextRoutines(std::string_view text)
{
    const std::string normalized = NormalizeSQL(text, '@');
    Check(text.empty() == normalized.empty());
    for (int n = 0; n <= 3; ++n) {
        const WhereClause w = GetWhereClause(text, n);
        // Positions count from 1, and Start 0 means no such clause. End is inclusive: a condition
        // of 5 characters at 7 ends at 11, and 11 + 1 == 7 + 5. An empty one ends just before its
        // start; adding on both sides avoids an unsigned subtraction.
        Check(w.Start == 0 || (w.Start <= text.size() + 1 && w.End + 1 == w.Start + w.Condition.size()));
    }
    (void)WhereCount(text);
    std::size_t from = 0, to = 0;
    GetFromRange(text, from, to);
    Check(from <= to && to <= text.size() + 1);
    (void)MakeCountQuery(text);
    (void)GetModifiedTable(text, false);
    (void)GetModifiedTable(normalized, true);
    (void)GetTablesList(text);
    (void)FullFieldName(text, "A.X");
    (void)GetOrderInfo(text);
    (void)AddWhereCondition(text, "Z = 3");
    (void)ReplaceStrCI(text, "where", "W");
    (void)PosInDelimsCI("WHERE", text, "\n )", "\r ");
    (void)ExtractWord(2, text, " ,");
}

bool AllOf(std::string_view text, bool (*test)(char))
{
    return std::all_of(text.begin(), text.end(), test);
}

// The tokens cover the text exactly, in order, each one non-empty and of the
// shape its kind promises; the unterminated kinds only at the end.
void Lexer(std::string_view text, TSqlLexer::TOptions options)
{
    using K = TSqlTokenKind;
    TSqlLexer lexer(text, options);
    std::size_t at = 0;
    for (TSqlToken t; lexer.Next(t);) {
        // Beginning where the last token ended rules out gaps and overlaps. Since a token has at
        // least one byte, the loop also ends after at most text.size() rounds.
        Check(t.Begin == at && t.End > t.Begin && t.End <= text.size());
        Check(t.Text == text.substr(t.Begin, t.End - t.Begin));
        at = t.End;
        switch (t.Kind) {
        case K::Space:
            Check(AllOf(t.Text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }));
            break;
        case K::LineComment:
            // The line break is not part of the comment and is left to the next token.
            Check(t.Text.starts_with("--") && t.Text.find_first_of("\r\n") == std::string_view::npos);
            break;
        case K::BlockComment:
            Check(t.Text.size() >= 4 && t.Text.starts_with("/*") && t.Text.ends_with("*/") &&
                  t.Text.find("*/", 2) == t.Text.size() - 2);
            break;
        case K::String:
            Check(t.Text.ends_with('\'') || (options.Dialect < 3 && t.Text.ends_with('"')));
            break;
        case K::QuotedIdentifier:
            Check(t.Text.size() >= 2 && t.Text.front() == '"' && t.Text.back() == '"');
            break;
        case K::Identifier:
            // Without the cast, a byte from 0x80 up could be a negative char, for which isalnum is
            // undefined.
            Check(AllOf(t.Text, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }));
            break;
        case K::UnterminatedString:
        case K::UnterminatedQuotedIdentifier:
        case K::UnterminatedComment:
            Check(t.End == text.size());
            break;
        default:
            break;
        }
        (void)SqlNameValue(t);
        (void)SqlStringValue(t);
        (void)lexer.PositionOf(t.Begin);
    }
    Check(at == text.size());
}

// Runs the way of a statement: list the names, put in the macros, rewrite the nulls, scan for
// execution. Despite the parameter's name, the raw text is passed in as well.
void Scanner(const std::string& normalized)
{
    try {
        const ScanResult list = ScanSQLParams(normalized, ScanMode::List);
        std::vector<MacroValue> macros;
        std::vector<std::string> nulls;
        for (const ScannedName& n : list.Names) {
            // A macro gets its own default as its value; every other parameter is treated as null.
            if (n.IsMacro)
                macros.push_back({n.Name, n.MacroQuoted, n.Default});
            else
                nulls.push_back(n.Name);
        }
        const std::string substituted = SubstituteMacros(normalized, macros);
        // Each "@" written in the text is replaced at most once, by one value.
        std::size_t longest = 0;
        for (const MacroValue& m : macros)
            longest = std::max(longest, m.Value.size() + 4);
        const auto markers = static_cast<std::size_t>(std::count(normalized.begin(), normalized.end(), '@'));
        // With 2 markers and a longest value of 3 bytes, the text may grow by 2 * 7 = 14 bytes.
        // Without macros it may not grow at all.
        Check(substituted.size() <= normalized.size() + markers * longest);
        const std::string rewritten = RewriteNulls(substituted, nulls, 3);
        (void)ScanSQLParams(rewritten, ScanMode::Execute);
    } catch (const EKDXClientError& e) {
        // Other error codes abort, and an exception of another type is not caught, so both count
        // as failures.
        Check(e.ErrorCode == ceSQLParseError || e.ErrorCode == ceSQLTextTooLong);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TextRoutines(text);
    // Both dialects are run because double quotes may delimit a string below dialect 3.
    Lexer(text, {3, false});
    Lexer(text, {1, true});
    Scanner(NormalizeSQL(text, '@'));
    Scanner(text);

    // Wildcards and dates on the two halves of the input.
    const std::string_view a = std::string_view(text).substr(0, size / 2);
    // An odd byte goes to the second half: 5 bytes give 2 and 3.
    const std::string_view b = std::string_view(text).substr(size / 2);
    // The order of the two arguments must not matter, and any text must match itself.
    Check(MatchMask(a, b) == MatchMask(b, a));
    Check(MatchMask(a, a));
    for (int kind = 0; kind <= 2; ++kind) {
        try {
            (void)ConvertDateText(a, kind);
        } catch (const EConvertError&) {
        }
    }
    return 0;
}
