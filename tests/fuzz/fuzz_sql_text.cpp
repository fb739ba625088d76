// libFuzzer target: every routine of the SQL text layer over arbitrary bytes.
// Crashes, sanitizer reports, hangs and broken invariants are failures; the
// layer's own parse and conversion errors are expected answers.

#include "client/KDXError.h"
#include "sql/SQLParamScanner.h"
#include "sql/SqlTxtRtns.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace qv;

namespace {

// Runs the input through the SQL text routines and aborts when a rule they must keep is broken,
// which the fuzzer records as a crash. The text routines come first, then the parameter scanner on
// normalized and on raw text, then masks and dates. Results cast to void have no rule checked;
// those calls are made only to see that they come back.
void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void TextRoutines(std::string_view text)
{
    const std::string normalized = NormalizeSQL(text, '@');
    // Holds both ways: a text of blanks alone must not shrink to nothing.
    Check(text.empty() == normalized.empty());
    for (int n = 0; n <= 3; ++n) {
        const WhereClause w = GetWhereClause(text, n);
        // Positions count from 1 and Start 0 means no clause. A condition of 5 characters at Start
        // 10 has End 14; an empty one may start just past the text, with End one less.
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

void Scanner(const std::string& normalized)
{
    try {
        const ScanResult list = ScanSQLParams(normalized, ScanMode::List);
        std::vector<MacroValue> macros;
        std::vector<std::string> nulls;
        for (const ScannedName& n : list.Names) {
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
        // With 10 bytes of text, 2 markers and a longest value of 3, the limit is 10 + 2 * 7 = 24.
        // Substituting inside values already inserted could exceed it.
        Check(substituted.size() <= normalized.size() + markers * longest);
        const std::string rewritten = RewriteNulls(substituted, nulls, 3);
        (void)ScanSQLParams(rewritten, ScanMode::Execute);
    } catch (const EKDXClientError& e) {
        // Other error codes abort here, and other exception types are not caught at all.
        Check(e.ErrorCode == ceSQLParseError || e.ErrorCode == ceSQLTextTooLong);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    TextRoutines(text);
    Scanner(NormalizeSQL(text, '@'));
    Scanner(text);

    // Wildcards and dates on the two halves of the input.
    const std::string_view a = std::string_view(text).substr(0, size / 2);
    // An odd size gives this half the extra byte; empty input gives two empty views.
    const std::string_view b = std::string_view(text).substr(size / 2);
    // Either side may hold the wildcards, so swapping them must not change the answer.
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
