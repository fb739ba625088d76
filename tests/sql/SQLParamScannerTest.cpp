#include "sql/SQLParamScanner.h"

#include "client/KDXError.h"
#include "sql/SqlTxtRtns.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// Lists names in order of appearance, repeats and macros included, whereas ParamNames() leaves
// macros out.
std::vector<std::string> Names(const ScanResult& r)
{
    std::vector<std::string> names;
    for (const ScannedName& n : r.Names)
        names.push_back(n.Name);
    return names;
}

// The parse error the scan raises for `text`, or "" when it succeeds.
std::string ScanError(const std::string& text)
{
    try {
        // Both modes run, so an expected "" means that neither raised. If List raises, Execute is
        // not tried.
        ScanSQLParams(text, ScanMode::List);
        ScanSQLParams(text, ScanMode::Execute);
    } catch (const EKDXClientError& e) {
        EXPECT_EQ(e.ErrorCode, ceSQLParseError);
        const std::string prefix = "SQL Parse Error:\r\n\r\n";
        // The fixed heading is checked here and then cut off, so the case table holds just the
        // reason.
        EXPECT_EQ(e.Message().substr(0, prefix.size()), prefix);
        return e.Message().substr(prefix.size());
    }
    return "";
}

TEST(ParamScanner, ANameUsedTwiceIsOneNameTwoMarkers)
{
    const std::string text = NormalizeSQL("select * from t where a = :A and b = :A\n", '@');
    const ScanResult list = ScanSQLParams(text, ScanMode::List);
    // The scan writes a blank after each marker, and the blank already in the text stays, hence
    // the two before AND.
    EXPECT_EQ(list.Text, " SELECT * FROM T WHERE A = ?A  AND B = ?A  ");
    EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "A"}));

    const ScanResult exec = ScanSQLParams(text, ScanMode::Execute);
    EXPECT_EQ(exec.Text, " SELECT * FROM T WHERE A = ?  AND B = ?  ");
    // Each "?" is a slot of its own, so the repeated name must be listed twice, in marker order,
    // to match slots to names.
    EXPECT_EQ(exec.ParamNames(), (std::vector<std::string>{"A", "A"}));
}

TEST(ParamScanner, MarkersInLiteralsQuotedNamesAndCommentsAreText)
{
    // The doubled quote must not end the literal, or :x and ?y after it would count as parameters.
    const std::string text = " SELECT '12:30', 'it''s :x ?y', \"a:b\" /* :c ?d @e */ FROM T WHERE X = :P ";
    const ScanResult exec = ScanSQLParams(text, ScanMode::Execute);
    EXPECT_EQ(Names(exec), std::vector<std::string>{"P"});
    EXPECT_EQ(exec.Text, " SELECT '12:30', 'it''s :x ?y', \"a:b\" /* :c ?d @e */ FROM T WHERE X = ?  ");
}

TEST(ParamScanner, NameForms)
{
    // In a parameter name "%" is an ordinary character, unlike in a macro, where it starts the
    // default. The closing parenthesis ends :q without becoming part of it.
    const ScanResult r = ScanSQLParams(" WHERE X = :\"My Param\" AND Y = ?A.B$#%_1 AND Z = :q)", ScanMode::List);
    ASSERT_EQ(r.Names.size(), 3u);
    EXPECT_EQ(r.Names[0].Name, "My Param"); // blank and case kept
    EXPECT_TRUE(r.Names[0].Quoted);
    EXPECT_EQ(r.Names[1].Name, "A.B$#%_1");
    // The scan keeps the case it finds.
    EXPECT_EQ(r.Names[2].Name, "q");
    EXPECT_EQ(r.Text, " WHERE X = ?\"My Param\"  AND Y = ?A.B$#%_1  AND Z = ?q )");
    EXPECT_EQ(ScanSQLParams(" WHERE X = :\"My Param\" ", ScanMode::Execute).Text, " WHERE X = ?  ");
}

TEST(ParamScanner, Macros)
{
    // "%" separates a macro's name from its default, and "#" right after it asks for the value to
    // be quoted: @WHERE_PART%#x has the default x and is quoted.
    const std::string text = " SELECT * FROM T @WHERE_PART%#x ORDER BY @ORD%ID @PLAIN ";
    const ScanResult r = ScanSQLParams(text, ScanMode::Execute);
    ASSERT_EQ(r.Names.size(), 3u);
    EXPECT_TRUE(r.Names[0].IsMacro);
    EXPECT_EQ(r.Names[0].Name, "WHERE_PART");
    EXPECT_EQ(r.Names[0].Default, "x");
    EXPECT_TRUE(r.Names[0].MacroQuoted);
    EXPECT_EQ(r.Names[1].Name, "ORD");
    EXPECT_EQ(r.Names[1].Default, "ID");
    EXPECT_FALSE(r.Names[1].MacroQuoted);
    EXPECT_EQ(r.Names[2].Name, "PLAIN");
    EXPECT_EQ(r.Names[2].Default, "");
    EXPECT_TRUE(r.ParamNames().empty()); // macros take no slot
    // Macro names are kept in both modes, without their default.
    EXPECT_EQ(r.Text, " SELECT * FROM T @WHERE_PART  ORDER BY @ORD  @PLAIN  ");

    // The key "ord" replaces @ORD, so case does not matter. Name and default go together, and a
    // blank is put before the value: an empty value for @PLAIN leaves just that blank.
    const std::string substituted =
        SubstituteMacros(text, {{"WHERE_PART", true, "x"}, {"ord", false, "NAME"}, {"PLAIN", false, ""}});
    EXPECT_EQ(substituted, " SELECT * FROM T  'x' ORDER BY  NAME   ");
    EXPECT_EQ(SubstituteMacros(" SELECT 1 ", {{"A", false, "2"}}), " SELECT 1 ");
    // Only a whole name is replaced: @AB is not @A.
    EXPECT_EQ(SubstituteMacros(" @AB @A ", {{"A", false, "1"}}), " @AB  1 ");
    // A value holding its own key is inserted once, not again and again.
    EXPECT_EQ(SubstituteMacros(" X @M Y ", {{"M", false, "@M "}}), " X  @M  Y ");
}

TEST(ParamScanner, MacroKeysAfterTheFirstMatchTheirCase)
{
    // The first occurrence of a key is found ignoring case, each later one only
    // as "@" and the upper-cased name is written.
    const std::pair<std::string, std::string> cases[] = {
        {" @M x @m y ", "  1 x @m y "},
        {" @m x @M y ", "  1 x  1 y "},
        {" @m x @M y @m z @M ", "  1 x  1 y @m z  1 "},
        // The first occurrence counts even where it is not replaced.
        {" @mb @m ", " @mb @m "},
        {" @mb @M ", " @mb  1 "},
        {" @m%d x @m#y @M%e ", "  1 x @m#y  1 "},
    };
    for (const auto& [text, result] : cases)
        EXPECT_EQ(SubstituteMacros(text, {{"m", false, "1"}}), result) << text;
    // Each key on its own: a lower-case first occurrence of one does not bind another.
    EXPECT_EQ(SubstituteMacros(" @a @b @A @B ", {{"A", false, "1"}, {"b", false, "2"}}), "  1  2  1  2 ");
}

TEST(ParamScanner, WhatTheServerReadsAsTextOrVariables)
{
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        // Alternative quoting: the quote inside is text, and so is the marker.
        {" SELECT q'{it's :x}' FROM T WHERE A = :a ", {"a"}},
        {" SELECT 1 -- it's :x\n FROM T WHERE A = :a ", {"a"}},
        // A closed comment followed by "*" is a comment and an operator.
        {" SELECT /* c */* FROM T WHERE A = :a ", {"a"}},
        // ":NAME" in a PSQL body is a variable; in EXECUTE BLOCK's header a parameter.
        {NormalizeSQL("execute block (a int = :a) returns (b int) as declare c int; begin c = :a; "
                      "b = case when :c > 0 then :c end; suspend; end\n", '@'), {"a"}},
        {" EXECUTE BLOCK AS BEGIN IF ( :x IS NULL ) THEN EXIT; END ", {}},
    };
    for (const auto& [text, names] : cases) {
        const ScanResult exec = ScanSQLParams(text, ScanMode::Execute);
        EXPECT_EQ(exec.ParamNames(), names) << text;
    }
    const ScanResult block = ScanSQLParams(" EXECUTE BLOCK ( A INT =  :a ) AS BEGIN X = :a ; END ", ScanMode::Execute);
    EXPECT_EQ(block.Text, " EXECUTE BLOCK ( A INT =  ?  ) AS BEGIN X = :a ; END ");
}

TEST(ParamScanner, ParseErrors)
{
    const std::pair<std::string, std::string> cases[] = {
        {" WHERE X = : X ", "Parameter name expected"},
        {" WHERE X = ? AND ", "Parameter name expected"},
        {" WHERE X = :A AND Y = :(", "Parameter name expected"},
        {" SELECT 'abc'", "EOF in string detected"}, // the last character closes the literal
        {" SELECT 'abc", "EOF in string detected"},
        {" SELECT '", "EOF in string detected"},
        {" SELECT \"A", "EOF in string detected"},
        {" SELECT 1 /* x", "EOF in comment detected"},
        {" SELECT 1 /*", "EOF in comment detected"},
        {" SELECT 1 /*/", "EOF in comment detected"},
        {" SELECT 'abc' ", ""},
        {" SELECT 1 /* x */", ""},
        {" SELECT ?", ""}, // a marker as the very last character names nothing
        {"", ""},
    };
    for (const auto& [text, error] : cases)
        EXPECT_EQ(ScanError(text), error) << text;
    EXPECT_TRUE(ScanSQLParams(" SELECT ?", ScanMode::List).Names.empty());
}

TEST(ParamScanner, NullComparisonsBecomeIsNull)
{
    // In SQL a comparison with NULL by "=" is not true even for NULL rows, so the marker and its
    // "=" are replaced by IS NULL. Other operators stay as they are. Names match whole and without
    // regard to case: ?b is B, :BB is not.
    const std::pair<std::string, std::string> cases[] = {
        {" SELECT * FROM T WHERE A = :B AND C >= :B ", " SELECT * FROM T WHERE A  IS NULL AND C >= :B  "},
        // A "<=" / ">=" first stops the pass for the rest of the condition. A text
        // with nothing to rewrite stays exactly as written (no re-prepare).
        {" SELECT * FROM T WHERE C >= :B AND A = :B ", " SELECT * FROM T WHERE C >= :B AND A = :B "},
        {" SELECT * FROM T WHERE A != :B ", " SELECT * FROM T WHERE A != :B "},
        {" SELECT * FROM T WHERE A = ?b ", " SELECT * FROM T WHERE A  IS NULL  "},
        {" SELECT * FROM T WHERE A = :BB ", " SELECT * FROM T WHERE A = :BB "},
        {" SELECT * FROM T WHERE A = :\"B\" ", " SELECT * FROM T WHERE A = :\"B\" "}, // quoted: kept
        {" SELECT * FROM T WHERE A = :B ORDER BY A ", " SELECT * FROM T WHERE A  IS NULL  ORDER BY A "},
    };
    for (const auto& [text, result] : cases)
        EXPECT_EQ(RewriteNulls(text, {"B"}, 3), result) << text;

    // The condition inside the subselect must be rewritten as well as the outer one.
    const std::string nested = " SELECT * FROM T WHERE A = :B AND X IN ( SELECT Y FROM U WHERE Z = :B ) ";
    const std::string rewritten = RewriteNulls(nested, {"B"}, 3);
    EXPECT_EQ(rewritten.find(":B"), std::string::npos) << rewritten;
    // With no NULL parameters, or no condition to change, the text comes back unchanged.
    EXPECT_EQ(RewriteNulls(nested, {}, 3), nested);
    EXPECT_EQ(RewriteNulls(" SELECT 1 FROM T ", {"B"}, 3), " SELECT 1 FROM T ");
}

TEST(ParamScanner, FullPipelineToTheTextToPrepare)
{
    // Normalize, list, substitute macros, rewrite NULLs, then the execute pass.
    const std::string sql = "select * from t where a = :A and b = :B @extra%#x\n";
    const std::string normalized = NormalizeSQL(sql, '@');
    // The three names are A, B and the macro, as List reports macros too.
    const ScanResult list = ScanSQLParams(normalized, ScanMode::List);
    ASSERT_EQ(list.Names.size(), 3u);
    const std::string substituted = SubstituteMacros(normalized, {{"extra", true, "v"}});
    const std::string rewritten = RewriteNulls(substituted, {"B"}, 3);
    const ScanResult exec = ScanSQLParams(rewritten, ScanMode::Execute);
    EXPECT_EQ(exec.Text, " SELECT * FROM T WHERE A = ?  AND B  IS NULL  'v'  ");
    // B became IS NULL before this scan, so it takes no slot and only A is left to bind.
    EXPECT_EQ(exec.ParamNames(), std::vector<std::string>{"A"});
}

} // namespace
