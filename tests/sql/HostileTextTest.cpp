// Texts a user may type or paste, however broken: no crash, no hang, no read past
// the end, and the parse error where the scanner names one. Run under the
// sanitizers by the sanitizer build of the suite.

#include "client/KDXError.h"
#include "sql/SQLParamScanner.h"
#include "sql/SqlTxtRtns.h"
#include "sql/StdFuncs.h"

#include <gtest/gtest.h>

#include <set>

using namespace qv;

namespace {

// Every routine of the layer over one text. Returns the scanner's parse error
// message, or "" when the text scans.
std::string Exercise(const std::string& text)
{
    const std::string normalized = NormalizeSQL(text, '@');
    for (int n = 1; n <= 2; ++n) {
        const WhereClause w = GetWhereClause(text, n);
        if (w.Start != 0) {
            EXPECT_LE(w.Start, text.size() + 1);
            EXPECT_EQ(w.End + 1, w.Start + w.Condition.size());
        }
    }
    (void)WhereCount(text);
    std::size_t from = 0, to = 0;
    GetFromRange(text, from, to);
    EXPECT_LE(from, to);
    EXPECT_LE(to, text.size() + 1);
    (void)MakeCountQuery(text);
    (void)GetModifiedTable(text);
    (void)GetTablesList(text);
    (void)FullFieldName(text, "A.X");
    (void)GetOrderInfo(text);
    (void)AddWhereCondition(text, "Z = 3");
    (void)PosInDelimsCI("WHERE", text, "\n )", "\r ");
    (void)WordCount(text, " ,");
    (void)ExtractWord(3, text, " ,");
    try {
        (void)ConvertDateText(text.substr(0, 64), dtkDateTime);
    } catch (const EConvertError&) {
    }
    try {
        const ScanResult list = ScanSQLParams(normalized, ScanMode::List);
        std::vector<MacroValue> macros;
        std::vector<std::string> nulls;
        // One pass per distinct name: a statement's list repeats a name per occurrence.
        std::set<std::string> seen;
        for (const ScannedName& n : list.Names) {
            if (!seen.insert((n.IsMacro ? "@" : ":") + n.Name).second)
                continue;
            if (n.IsMacro)
                macros.push_back({n.Name, n.MacroQuoted, n.Default});
            else
                nulls.push_back(n.Name);
        }
        const std::string rewritten = RewriteNulls(SubstituteMacros(normalized, macros), nulls, 3);
        (void)ScanSQLParams(rewritten, ScanMode::Execute);
        (void)ScanSQLParams(text, ScanMode::List);
    } catch (const EKDXClientError& e) {
        EXPECT_EQ(e.ErrorCode, ceSQLParseError);
        return e.Message();
    }
    return "";
}

TEST(HostileText, UnterminatedAndUnbalanced)
{
    const std::pair<std::string, std::string> cases[] = {
        {"'", "EOF in string detected"},
        {"\"", "EOF in string detected"},
        {"select 'abc from t where a = :a", "EOF in string detected"},
        {"select \"abc from t", "EOF in string detected"},
        {"select /* abc from t", ""}, // normalization drops the comment, the raw scan fails
        {"/*", ""},
        {"((((((", ""},
        {")))))) where", ""},
        {"select * from (select * from (select", ""},
        {"select * from t where a = (:b", ""},
        {":", ""},
        {"@", ""},
        {"where", ""},
        {"", ""},
        {"select * from t where a = :\"unterminated name", ""},
        {"select * from t where a = : b", "Parameter name expected"},
    };
    for (const auto& [text, error] : cases) {
        const std::string message = Exercise(text);
        if (error.empty())
            EXPECT_TRUE(message.empty() || message.find("EOF in comment detected") != std::string::npos) << text;
        else
            EXPECT_NE(message.find(error), std::string::npos) << text << " -> " << message;
    }
    // The raw scan of an unterminated comment reports it.
    EXPECT_THROW(ScanSQLParams("select /* abc from t", ScanMode::List), EKDXClientError);
}

TEST(HostileText, NulAndHighBitBytes)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string texts[] = {
        std::string("select \0 from t where a = :a\0b\n", 32),
        std::string("\0\0\0", 3),
        all,
        all + all + "\n",
        "select \xFF\xFE\x80 from \xE0\xC0 where \xB8 = :\xA8\n",
        std::string("select * from t where a = :a", 28) + std::string(1, '\0'),
    };
    for (const std::string& text : texts)
        (void)Exercise(text);
}

TEST(HostileText, DeepNesting)
{
    const std::size_t depth = 100000;
    const std::string open(depth, '('), close(depth, ')');
    (void)Exercise("select " + open + "a" + close + " from t where x = " + open + ":p" + close + "\n");
    (void)Exercise("select * from " + open + "t\n");
    (void)Exercise("select * from t where " + close + "\n");
    (void)Exercise("select * from t, " + open + "x" + close + " q, u where a = 1\n");
    const std::string nestedWhere = [&] {
        std::string s = "select * from t where a = :b";
        for (int i = 0; i < 200; ++i)
            s += " and x in (select y from u where z = :b";
        return s + std::string(200, ')') + "\n";
    }();
    EXPECT_EQ(Exercise(nestedWhere), "");
}

// Macros listed once per occurrence, as a statement lists them.
std::vector<MacroValue> EveryMacro(const std::string& normalized)
{
    std::vector<MacroValue> macros;
    for (const ScannedName& n : ScanSQLParams(normalized, ScanMode::List).Names)
        if (n.IsMacro)
            macros.push_back({n.Name, n.MacroQuoted, n.Default});
    return macros;
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

TEST(HostileText, MacroValuesHoldingMacrosAreInsertedOnce)
{
    // 297 bytes whose fourteen macro defaults each hold the macro twice: expanding
    // values again doubles the text per occurrence (megabytes, minutes).
    std::string text = "select x from t where ";
    for (int i = 0; i < 14; ++i)
        text += "A = @\"M%@M @M \" or ";
    text += "a = 1234\n";
    ASSERT_EQ(text.size(), 297u);
    const std::string normalized = NormalizeSQL(text, '@');
    const std::vector<MacroValue> macros = EveryMacro(normalized);
    ASSERT_EQ(macros.size(), 14u);
    ASSERT_EQ(macros[0].Value, "@M @M ");
    const std::string substituted = SubstituteMacros(normalized, macros);
    // Each of the 28 occurrences written in the text gets the value, once.
    EXPECT_EQ(Count(substituted, "@M"), 56u);
    EXPECT_LT(substituted.size(), 2 * normalized.size());
    (void)Exercise(text);
}

TEST(HostileText, MacroSubstitutionIsBounded)
{
    const std::string value(64 * 1024, 'x');
    auto substituted = [&](int uses) {
        std::string text = " SELECT ";
        for (int i = 0; i < uses; ++i)
            text += "@BIG ";
        return SubstituteMacros(text, {{"BIG", false, value}});
    };
    EXPECT_GT(substituted(15).size(), 15 * value.size());
    try {
        (void)substituted(17); // just over 1 MB
        ADD_FAILURE() << "no error";
    } catch (const EKDXClientError& e) {
        EXPECT_EQ(e.ErrorCode, ceSQLTextTooLong);
        EXPECT_STREQ(e.what(), "Macro values would make the statement text longer than 1048576 bytes.");
    }
}

TEST(HostileText, ManyWhereClausesAndNullParameters)
{
    // Thousands of nested conditions, each with its own NULL parameter: every pass
    // over every condition for every parameter would take hours.
    const int n = 4000;
    std::string text = "select * from t where a = :P0";
    std::vector<std::string> nulls = {"P0"};
    for (int i = 1; i < n; ++i) {
        text += " and x in (select y from u where z = :P" + std::to_string(i);
        nulls.push_back("P" + std::to_string(i));
    }
    text += std::string(n - 1, ')') + "\n";
    const std::string rewritten = RewriteNulls(NormalizeSQL(text, '@'), nulls, 3);
    EXPECT_EQ(Count(rewritten, " IS NULL "), static_cast<std::size_t>(n));
    EXPECT_EQ(rewritten.find(":P"), std::string::npos);
}

TEST(HostileText, SeveralMegabytes)
{
    // A realistic statement with an enormous IN list, literals and comments.
    std::string text = "select a, 'x:y' from t /* :c */ where a = :a and b in (";
    while (text.size() < 4 * 1024 * 1024)
        text += "12345, 'it''s', ";
    text += "0) order by a\n";
    EXPECT_EQ(Exercise(text), "");
    const ScanResult exec = ScanSQLParams(NormalizeSQL(text, '@'), ScanMode::Execute);
    EXPECT_EQ(exec.ParamNames(), std::vector<std::string>{"a"});
    EXPECT_NE(MakeCountQuery(text).find("12345"), std::string::npos);
    EXPECT_EQ(RewriteNulls(NormalizeSQL(text, '@'), {"A"}, 3).find(":a"), std::string::npos);

    // Several megabytes of markers, quotes and operators.
    std::string noise;
    const char* pieces[] = {":a ", "'x' ", "\"q\" ", "/**/ ", "(", ")", ",", " join ", " on ", "@m ", "<=", "|| "};
    for (std::size_t i = 0; noise.size() < 3 * 1024 * 1024; ++i)
        noise += pieces[(i * 7) % 12];
    (void)Exercise("select " + noise + " from " + noise + "\n");
}

} // namespace
