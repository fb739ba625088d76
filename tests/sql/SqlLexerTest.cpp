/*
 * Checks the SQL tokenizer by splitting short texts and comparing the kind and exact spelling of
 * the tokens with hand-written lists. Tables of cases go through Check to Lex, which also proves
 * that the token ranges join up without gaps, so a lost or repeated byte fails even where the list
 * looks right. Markers narrows the same result to parameters and variables, to test how the lexer
 * tells a statement from a procedural body. The later tests drive a lexer object directly, because
 * it keeps state between calls: its place in the text and whether it is inside a body.
 */
#include "sql/SqlLexer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace qv;

namespace {

using K = TSqlTokenKind;
using Expected = std::vector<std::pair<K, std::string>>;

// There is no default branch, so a kind without a case here leaves the switch and prints as "?".
// That spoils only the failure messages, since comparisons use the enum value itself.
const char* KindName(K kind)
{
    switch (kind) {
    case K::Space: return "Space";
    case K::LineComment: return "LineComment";
    case K::BlockComment: return "BlockComment";
    case K::Identifier: return "Identifier";
    case K::QuotedIdentifier: return "QuotedIdentifier";
    case K::String: return "String";
    case K::Number: return "Number";
    case K::Parameter: return "Parameter";
    case K::Variable: return "Variable";
    case K::Operator: return "Operator";
    case K::Punctuation: return "Punctuation";
    case K::Introducer: return "Introducer";
    case K::Other: return "Other";
    case K::UnterminatedString: return "UnterminatedString";
    case K::UnterminatedQuotedIdentifier: return "UnterminatedQuotedIdentifier";
    case K::UnterminatedComment: return "UnterminatedComment";
    }
    return "?";
}

// Used for failure messages only. Texts go in unescaped, so a line break or zero byte inside a
// token appears raw: an identifier a followed by a blank gives "Identifier[a] Space[ ] ".
std::string Describe(const Expected& tokens)
{
    std::string s;
    for (const auto& [kind, text] : tokens)
        s += std::string(KindName(kind)) + "[" + text + "] ";
    return s;
}

// The tokens of `text`, after checking that their ranges cover it exactly, in order.
Expected Lex(std::string_view text, TSqlLexer::TOptions options = {}, bool code = false)
{
    Expected out;
    // End of the previous token, and so the only offset at which the next may begin. For "a b" it
    // goes 0, 1, 2, 3 and must finish at the text's size.
    std::size_t at = 0;
    for (const TSqlToken& t : SqlTokens(text, options)) {
        EXPECT_EQ(t.Begin, at) << text;
        // Each token has to take at least one byte; an empty one would mean the lexer can report
        // something without moving forward.
        EXPECT_LT(t.Begin, t.End) << text;
        EXPECT_EQ(t.Text, text.substr(t.Begin, t.End - t.Begin));
        at = t.End;
        // Blanks and comments are left out only here, after the range checks, so a code-only run
        // still proves that they were covered.
        if (!code || !t.IsTrivia())
            out.emplace_back(t.Kind, std::string(t.Text));
    }
    // Catches a tail that no token covers, which the checks inside the loop can't see. An empty
    // text passes with no tokens, as both sides are 0.
    EXPECT_EQ(at, text.size()) << text;
    return out;
}

Expected Code(std::string_view text, TSqlLexer::TOptions options = {})
{
    return Lex(text, options, true);
}

// The text is an owning string rather than a C string, so that a case can hold a zero byte; such a
// case must give its length explicitly, as "a\0b" with 3 does.
struct Case {
    std::string text;
    Expected tokens;
};

// One set of options applies to the whole table, so cases for another dialect need a call of their
// own. A mismatch doesn't stop the loop, and the remaining cases still run.
void Check(const std::vector<Case>& cases, TSqlLexer::TOptions options = {}, bool code = false)
{
    for (const Case& c : cases) {
        const Expected got = Lex(c.text, options, code);
        EXPECT_EQ(got, c.tokens) << "text: " << c.text << "\n got: " << Describe(got);
    }
}

TEST(SqlLexer, EveryKind)
{
    // Several cases fix where a token must stop. In "1e" no digit follows the e, so 1 is the
    // number and e a name; in "1.2.3" the second point starts a new number, .3. A colon makes a
    // parameter only with a name or quoted name directly after it, so ": x" and ":1" give a plain
    // colon.
    Check({
        {"select a1$_ ,\"Quoted \"\"x\"\"\"", {{K::Identifier, "select"}, {K::Space, " "}, {K::Identifier, "a1$_"},
                                             {K::Space, " "}, {K::Punctuation, ","},
                                             {K::QuotedIdentifier, "\"Quoted \"\"x\"\"\""}}},
        {"'it''s'", {{K::String, "'it''s'"}}},
        {"''", {{K::String, "''"}}},
        {"12 1.5e-3 .5 7E+2 0x1F", {{K::Number, "12"}, {K::Space, " "}, {K::Number, "1.5e-3"}, {K::Space, " "},
                                    {K::Number, ".5"}, {K::Space, " "}, {K::Number, "7E+2"}, {K::Space, " "},
                                    {K::Number, "0x1F"}}},
        // No exponent without digits, one point a number.
        {"1e 1.2.3 0x", {{K::Number, "1"}, {K::Identifier, "e"}, {K::Space, " "}, {K::Number, "1.2"},
                         {K::Number, ".3"}, {K::Space, " "}, {K::Number, "0"}, {K::Identifier, "x"}}},
        {"? :p :\"P q\" :=", {{K::Parameter, "?"}, {K::Space, " "}, {K::Parameter, ":p"}, {K::Space, " "},
                              {K::Parameter, ":\"P q\""}, {K::Space, " "}, {K::Operator, ":="}}},
        {": x :1", {{K::Punctuation, ":"}, {K::Space, " "}, {K::Identifier, "x"}, {K::Space, " "},
                    {K::Punctuation, ":"}, {K::Number, "1"}}},
        {"\t\r\n x", {{K::Space, "\t\r\n "}, {K::Identifier, "x"}}},
        {"a.b[1];", {{K::Identifier, "a"}, {K::Punctuation, "."}, {K::Identifier, "b"}, {K::Punctuation, "["},
                     {K::Number, "1"}, {K::Punctuation, "]"}, {K::Punctuation, ";"}}},
        {"@m#%&\\`{}", {{K::Other, "@"}, {K::Identifier, "m"}, {K::Other, "#"}, {K::Other, "%"}, {K::Other, "&"},
                        {K::Other, "\\"}, {K::Other, "`"}, {K::Other, "{"}, {K::Other, "}"}}},
        {std::string("a\0b", 3), {{K::Identifier, "a"}, {K::Other, std::string(1, '\0')}, {K::Identifier, "b"}}},
    });
}

TEST(SqlLexer, Operators)
{
    std::vector<std::pair<K, std::string>> expected;
    std::string text;
    // The two-character operators must come out whole although their first characters are also
    // operators here. The lexer therefore has to try the longer form first, or "<=" would fall
    // into "<" and "=".
    for (const char* op : {"<>", "!=", "^=", "~=", "<=", ">=", "!<", "!>", "^<", "^>", "~<", "~>", "||", ":=", "=",
                           "<", ">", "+", "-", "*", "/", "!", "^", "~", "|"}) {
        // The blank goes into the text and the expected list together, which keeps the two in
        // step. Without it neighbours would merge: "<" followed by ">" would read as "<>".
        if (!text.empty()) {
            text += " ";
            expected.emplace_back(K::Space, " ");
        }
        text += op;
        expected.emplace_back(K::Operator, op);
    }
    // The second case has no blanks to help: after "<=" the minus stands alone, because a sign is
    // an operator and never part of the number.
    Check({{text, expected}, {"a<=-1", {{K::Identifier, "a"}, {K::Operator, "<="}, {K::Operator, "-"},
                                        {K::Number, "1"}}}});
}

TEST(SqlLexer, StringForms)
{
    // A prefix belongs to the literal only if the whole form is valid. X'1G' has a character that
    // is no hex digit and X'123' an odd number of digits, so both split into a name and an
    // ordinary string, while the empty x'' is accepted. An alternative literal ends at its closing
    // character plus a quote, so q'!a'b!' runs past the inner quote. In quit'x' no prefix is seen,
    // because the letters before the quote form a longer name.
    Check({
        // Introducers: with their literal one token; apart from it a token of their own.
        {"_UTF8'x' _WIN1251 'y'", {{K::String, "_UTF8'x'"}, {K::Space, " "}, {K::Introducer, "_WIN1251"},
                                   {K::Space, " "}, {K::String, "'y'"}}},
        {"X'1f' x'' x'1G' X'123'", {{K::String, "X'1f'"}, {K::Space, " "}, {K::String, "x''"}, {K::Space, " "},
                                    {K::Identifier, "x"}, {K::String, "'1G'"}, {K::Space, " "},
                                    {K::Identifier, "X"}, {K::String, "'123'"}}},
        // Alternative quoting: the pairs and a repeated character; a quote inside is text.
        {"q'{it's}' q'(a)' q'[b]' Q'<c>' q'xtextx' q'!a'b!' q'{}'",
         {{K::String, "q'{it's}'"}, {K::Space, " "}, {K::String, "q'(a)'"}, {K::Space, " "}, {K::String, "q'[b]'"},
          {K::Space, " "}, {K::String, "Q'<c>'"}, {K::Space, " "}, {K::String, "q'xtextx'"}, {K::Space, " "},
          {K::String, "q'!a'b!'"}, {K::Space, " "}, {K::String, "q'{}'"}}},
        {"q'{a}' ,x", {{K::String, "q'{a}'"}, {K::Space, " "}, {K::Punctuation, ","}, {K::Identifier, "x"}}},
        // Without its end the server reads the q as a name and the quote as an ordinary literal.
        {"q'{a'b", {{K::Identifier, "q"}, {K::String, "'{a'"}, {K::Identifier, "b"}}},
        {"q'a", {{K::Identifier, "q"}, {K::UnterminatedString, "'a"}}},
        {"quit'x'", {{K::Identifier, "quit"}, {K::String, "'x'"}}},
    });
}

TEST(SqlLexer, CommentsDoNotNest)
{
    Check({
        {"/* a /* b */ c */", {{K::BlockComment, "/* a /* b */"}, {K::Space, " "}, {K::Identifier, "c"},
                               {K::Space, " "}, {K::Operator, "*"}, {K::Operator, "/"}}},
        {"-- a /* b\nx", {{K::LineComment, "-- a /* b"}, {K::Space, "\n"}, {K::Identifier, "x"}}},
        {"/* -- */x", {{K::BlockComment, "/* -- */"}, {K::Identifier, "x"}}},
        {"-- 'x\r\ny", {{K::LineComment, "-- 'x"}, {K::Space, "\r\n"}, {K::Identifier, "y"}}},
        {"--", {{K::LineComment, "--"}}},
        {"/**/", {{K::BlockComment, "/**/"}}},
        {"a-/*x*/-b", {{K::Identifier, "a"}, {K::Operator, "-"}, {K::BlockComment, "/*x*/"}, {K::Operator, "-"},
                       {K::Identifier, "b"}}},
        {"'-- not' /* 'not' */", {{K::String, "'-- not'"}, {K::Space, " "}, {K::BlockComment, "/* 'not' */"}}},
    });
}

TEST(SqlLexer, UnterminatedRunToTheEnd)
{
    Check({
        {"select 'abc", {{K::Identifier, "select"}, {K::Space, " "}, {K::UnterminatedString, "'abc"}}},
        {"'", {{K::UnterminatedString, "'"}}},
        {"'it''", {{K::UnterminatedString, "'it''"}}},
        {"\"abc", {{K::UnterminatedQuotedIdentifier, "\"abc"}}},
        {"/* abc", {{K::UnterminatedComment, "/* abc"}}},
        {"/*/", {{K::UnterminatedComment, "/*/"}}},
        {"/*", {{K::UnterminatedComment, "/*"}}},
        {"_UTF8'abc", {{K::UnterminatedString, "_UTF8'abc"}}},
        {":\"abc", {{K::Punctuation, ":"}, {K::UnterminatedQuotedIdentifier, "\"abc"}}},
    });
}

TEST(SqlLexer, CyrillicBytes)
{
    const std::string win1251 = "\xC2\xE8\xE4";          // "Вид" in WIN1251
    const std::string utf8 = "\xD0\x92\xD0\xB8\xD0\xB4";  // "Вид" in UTF-8
    // Both encodings must give the same tokens: the lexer works on bytes and need not know the
    // character set of the text.
    for (const std::string& name : {win1251, utf8}) {
        // In the bare name the run of high bytes ends at the underscore, which starts a fresh
        // token. Hence "_1" comes out as an introducer, although after the a alone it would have
        // been part of the name.
        Check({
            {"\"" + name + "\"", {{K::QuotedIdentifier, "\"" + name + "\""}}},
            {"'" + name + "''" + name + "'", {{K::String, "'" + name + "''" + name + "'"}}},
            {"/*" + name + "*/", {{K::BlockComment, "/*" + name + "*/"}}},
            // The server takes no such byte in a bare name: one token for the run.
            {"a" + name + "_1 ", {{K::Identifier, "a"}, {K::Other, name}, {K::Introducer, "_1"}, {K::Space, " "}}},
            {":\"" + name + "\"", {{K::Parameter, ":\"" + name + "\""}}},
        });
    }
}

TEST(SqlLexer, DialectOneQuotesStrings)
{
    // In this dialect double quotes delimit strings, doubled quotes inside included. So :"x" is no
    // parameter but a colon and a string, and an open double quote gives an unterminated string
    // instead of an unterminated name.
    Check({{"\"a\"\"b\" :\"x\"", {{K::String, "\"a\"\"b\""}, {K::Space, " "}, {K::Punctuation, ":"},
                                  {K::String, "\"x\""}}},
           {"\"abc", {{K::UnterminatedString, "\"abc"}}}},
          {1, false});
}

// The parameters and variables of a text, in order, by their kind.
Expected Markers(std::string_view text, TSqlLexer::TOptions options = {})
{
    // Goes through Code, so the range checks of Lex run on these texts as well.
    Expected out;
    for (const auto& token : Code(text, options))
        if (token.first == K::Parameter || token.first == K::Variable)
            out.push_back(token);
    return out;
}

TEST(SqlLexer, VariablesInPsqlBodies)
{
    // A marker is a parameter outside a body and a variable inside one. For EXECUTE BLOCK the
    // change comes at AS, so :x is a parameter in the header and a variable after BEGIN. The END
    // of a CASE must close only the CASE: if it closed the block, the :y after it would turn into
    // a parameter. In a package body only the last END leaves the body, and AS in a view starts
    // none.
    const std::pair<std::string, Expected> cases[] = {
        {"select :a, case when :b = 1 then 2 end from t where c = ?",
         {{K::Parameter, ":a"}, {K::Parameter, ":b"}, {K::Parameter, "?"}}},
        {"EXECUTE BLOCK (x INT = :x, z INT = ?) RETURNS (y INT) AS DECLARE v INT = 0; BEGIN v = :x; "
         "y = CASE WHEN :v > 0 THEN 1 END; IF (:y = 1) THEN BEGIN y = :v; END SUSPEND; END",
         {{K::Parameter, ":x"}, {K::Parameter, "?"}, {K::Variable, ":x"}, {K::Variable, ":v"}, {K::Variable, ":y"},
          {K::Variable, ":v"}}},
        // A sub-routine's block closes before the main one opens.
        {"execute block returns (r int) as declare function f (a int) returns int as begin return :a; end "
         "begin r = f(:r); suspend; end",
         {{K::Variable, ":a"}, {K::Variable, ":r"}}},
        {"SET TERM ^ ;\nCREATE OR ALTER PROCEDURE p (a INT) RETURNS (b INT) AS\nBEGIN\n  b = :a;\nEND^\n"
         "SET TERM ; ^\nSELECT :z FROM rdb$database;",
         {{K::Variable, ":a"}, {K::Parameter, ":z"}}},
        {"create trigger t for x active before insert position 0 as begin new.a = :\"b c\"; end",
         {{K::Variable, ":\"b c\""}}},
        {"RECREATE PACKAGE BODY pk AS BEGIN PROCEDURE p AS BEGIN x = :y; END "
         "FUNCTION f RETURNS INT AS BEGIN RETURN :z; END END; select :after from t",
         {{K::Variable, ":y"}, {K::Variable, ":z"}, {K::Parameter, ":after"}}},
        {"ALTER TRIGGER t INACTIVE; SELECT :q FROM t", {{K::Parameter, ":q"}}},
        {"create function f (a int) returns int as begin return :a; end; select :b from t",
         {{K::Variable, ":a"}, {K::Parameter, ":b"}}},
        // Names and literals that look like the words change nothing.
        {"select \"BEGIN\", 'execute block as begin' from t where a = :a", {{K::Parameter, ":a"}}},
        {"create view v as select a from t where a = :a", {{K::Parameter, ":a"}}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Markers(text), expected) << text << "\n got: " << Describe(Markers(text));

    // A stored body (a procedure's or trigger's source) is a body from its start.
    EXPECT_EQ(Markers("DECLARE x INT; BEGIN x = :y; END", {3, true}), (Expected{{K::Variable, ":y"}}));
}

TEST(SqlLexer, ConsumersStartStatementsAtTheirOwnTerminators)
{
    // A body that never closes: the splitter ends it at its terminator.
    const std::string text = "CREATE PROCEDURE p AS BEGIN x = :a; ^ SELECT :b FROM t";
    // The lexer is given default options, so it must find the start of the body by itself from
    // CREATE PROCEDURE and AS.
    TSqlLexer lexer(text);
    Expected markers;
    for (TSqlToken t; lexer.NextCode(t);) {
        // The block is still open here, so without this call :b would count as a variable. It must
        // be made before the next token is read, because a marker gets its kind at the moment of
        // reading.
        if (t.IsSymbol("^"))
            lexer.StartStatement();
        if (t.Kind == K::Parameter || t.Kind == K::Variable)
            markers.emplace_back(t.Kind, std::string(t.Text));
    }
    EXPECT_EQ(markers, (Expected{{K::Variable, ":a"}, {K::Parameter, ":b"}}));

    // A consumer that reads part of the text itself goes on where it stopped:
    // here the parameter's name ends at the first quote, doubled or not.
    const std::string quoted = ":\"a\"\"b\" x";
    TSqlLexer resuming(quoted);
    TSqlToken t;
    ASSERT_TRUE(resuming.Next(t));
    EXPECT_EQ(t.Text, ":\"a\"\"b\"");
    // Goes back into the token just read. In :"a""b" offset 4 is the second of the doubled quotes,
    // so reading from there finds "b" as a quoted name of its own.
    resuming.ContinueAt(4);
    ASSERT_TRUE(resuming.Next(t));
    EXPECT_EQ(t.Kind, K::QuotedIdentifier);
    EXPECT_EQ(t.Text, "\"b\"");
    // An offset beyond the text, here 99 in 9 bytes, counts as the end: Next returns false instead
    // of reading on.
    resuming.ContinueAt(99);
    EXPECT_FALSE(resuming.Next(t));
}

TEST(SqlLexer, PositionsAndValues)
{
    // Mixes the three line endings: "\r\n", a lone "\r" and a lone "\n", the last one doubled to
    // give an empty line.
    const std::string text = "a\r\nbb\rc\n\nd";
    TSqlLexer lexer(text);
    const std::pair<std::size_t, TSqlPosition> positions[] = {
        {0, {1, 1}}, {1, {1, 2}}, {2, {1, 3}}, {3, {2, 1}}, {5, {2, 3}}, {6, {3, 1}},
        {7, {3, 2}}, {8, {4, 1}}, {9, {5, 1}}, {10, {5, 2}}, {99, {5, 2}},
    };
    for (const auto& [offset, expected] : positions) {
        const TSqlPosition p = lexer.PositionOf(offset);
        EXPECT_EQ(p.Line, expected.Line) << offset;
        EXPECT_EQ(p.Column, expected.Column) << offset;
    }

    // Returns a copy of the first token, since the list it comes from is gone after the call. The
    // text must not be empty, because front() needs an element.
    auto first = [](std::string_view t) { return SqlTokens(t).front(); };
    // A bare name is folded to upper case; a quoted one keeps its case and has its doubled quotes
    // reduced to one. A parameter follows the same rules once its colon is dropped.
    EXPECT_EQ(SqlNameValue(first("abc$1")), "ABC$1");
    EXPECT_EQ(SqlNameValue(first("\"a\"\"b c\"")), "a\"b c");
    // A quoted name without its end still has a value: only the opening quote is taken off.
    EXPECT_EQ(SqlNameValue(first("\"a\"\"b")), "a\"b");
    EXPECT_EQ(SqlNameValue(first(":p")), "P");
    EXPECT_EQ(SqlNameValue(first(":\"My p\"")), "My p");
    // Tokens that carry no name give an empty string rather than an error, so a caller can't tell
    // the two apart by the value alone.
    EXPECT_EQ(SqlNameValue(first("?")), "");
    EXPECT_EQ(SqlNameValue(first("'a'")), "");
    EXPECT_EQ(SqlStringValue(first("'it''s'")), "it's");
    EXPECT_EQ(SqlStringValue(first("_UTF8'x''y'")), "x'y");
    // Hex digits are decoded in pairs: 41, 42 and 43 are the bytes of "ABC".
    EXPECT_EQ(SqlStringValue(first("X'414243'")), "ABC");
    // The value drops the q, both quotes and both delimiters; the quote inside is taken as it
    // stands.
    EXPECT_EQ(SqlStringValue(first("q'{a'b}'")), "a'b");
    EXPECT_EQ(SqlStringValue(first("q'xAx'")), "A");
    EXPECT_EQ(SqlStringValue(first("'abc")), "abc");
    EXPECT_EQ(SqlStringValue(first("abc")), "");

    EXPECT_TRUE(first("select").IsKeyword("SELECT"));
    EXPECT_TRUE(first("SeLeCt").IsKeyword("SELECT"));
    // Quoting turns a reserved word into an ordinary name, so it must not match as a keyword.
    EXPECT_FALSE(first("\"SELECT\"").IsKeyword("SELECT"));
    EXPECT_FALSE(first("selects").IsKeyword("SELECT"));
    EXPECT_TRUE(first("\"x\"").IsName());
    EXPECT_TRUE(first("(").IsSymbol("("));
}

TEST(SqlLexer, AnyBytesEndAndCoverTheText)
{
    // Nothing is compared with a list here; the checks inside Lex are the test. In one copy of all
    // bytes the double quote has no partner and stays open, while in the doubled text the second
    // copy closes it.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    (void)Lex(all);
    (void)Lex(all + all, {1, false});
    std::string mixed;
    const char* pieces[] = {"'", "\"", "/*", "*/", "--", "\n", "q'{", "}'", "_X", ":", "?", "x'", "0x", "1e", "\r"};
    // Gives a mixed but repeatable order, so a failure can be reproduced. The i / 3 term shifts
    // the sequence, which would otherwise repeat every 15 steps: the first indexes are 0, 7, 14,
    // 7. The 15 must equal the number of pieces.
    for (std::size_t i = 0; i < 20000; ++i)
        mixed += pieces[(i * 7 + i / 3) % 15];
    (void)Lex(mixed);
    (void)Lex(mixed, {3, true});
}

} // namespace
