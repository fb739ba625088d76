#pragma once
// The one lexer for Firebird SQL text. Everything that needs to know where a
// string, a quoted name or a comment ends (the parameter scanner, the view
// header, the script splitter, the search for object names) reads tokens from
// here instead of scanning characters by hand, so they all agree with each
// other and with the server on what is code and what is text.
//
// An explicit state machine over 8-bit text in any code page: bare identifiers
// are ASCII (as the server has them; other bytes outside quotes are `Other`),
// quoted names and literals may hold any byte. Every byte of the text belongs to
// exactly one token, in order; a literal, quoted name or comment that the text
// ends inside is a token of an Unterminated kind, never an error. Parameters
// and variables are told apart by following PSQL bodies (EXECUTE BLOCK and the
// bodies of procedures, functions, triggers and packages): ":NAME" there is a
// variable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum class TSqlTokenKind : std::uint8_t {
    Space,                         // blanks, tabs, line breaks
    LineComment,                   // "--" up to the line break (not included)
    BlockComment,                  // "/* ... */", no nesting
    Identifier,                    // a bare identifier or keyword: A-Z a-z, then also 0-9 _ $
    QuotedIdentifier,              // "a""b" (dialect 3; in dialect 1 a String)
    String,                        // 'it''s', _UTF8'x', X'1F', q'{...}', q'xtextx'
    Number,                        // 12, 1.5, .5, 1e-3, 0x1F
    Parameter,                     // "?" or ":NAME" / ':"Name"' outside a PSQL body
    Variable,                      // ":NAME" / ':"Name"' inside a PSQL body
    Operator,                      // = <> != ^= ~= < > <= >= !< !> ^< ^> ~< ~> || := + - * / ! ^ ~ |
    Punctuation,                   // ( ) [ ] , ; . :
    Introducer,                    // "_NAME" that is not directly followed by its literal
    Other,                         // any other byte; a run of bytes from 0x80 is one token
    UnterminatedString,            // from its opening quote to the end of the text
    UnterminatedQuotedIdentifier,  // likewise
    UnterminatedComment,           // "/*" to the end of the text
};

struct TSqlToken {
    TSqlTokenKind Kind = TSqlTokenKind::Space;
    std::size_t Begin = 0;  // byte offsets in the text: [Begin, End)
    std::size_t End = 0;
    std::string_view Text;  // the token's bytes, a view of the lexer's text

    // White space or a comment (of either form, terminated or not).
    bool IsTrivia() const;
    // A bare identifier equal to `keyword` (given in upper case) ignoring ASCII case.
    bool IsKeyword(std::string_view keyword) const;
    // An identifier of either form.
    bool IsName() const;
    // Punctuation or an operator spelled exactly `symbol`.
    bool IsSymbol(std::string_view symbol) const;
};

// A position as a person counts it: lines from 1 (a line break is LF, CR LF or a
// lone CR), columns from 1 in bytes.
struct TSqlPosition {
    std::size_t Line = 1;
    std::size_t Column = 1;
};

class TSqlLexer {
public:
    struct TOptions {
        int Dialect = 3;           // 1: double quotes make a string, not a name
        bool InPsqlBody = false;   // the text is a stored PSQL body (a procedure's or trigger's source)
    };

    explicit TSqlLexer(std::string_view text) : TSqlLexer(text, TOptions{}) {}
    TSqlLexer(std::string_view text, TOptions options);

    // The next token; false once the text is used up.
    bool Next(TSqlToken& token);
    // The next token that is not white space or a comment.
    bool NextCode(TSqlToken& token);

    // The next token starts at `offset` (forward, or back inside the token just
    // read): for a consumer that reads a part of the text by rules of its own.
    // The bytes passed over count for nothing.
    void ContinueAt(std::size_t offset);
    // The next token begins a statement: for a consumer that ends statements at
    // a terminator of its own (isql's SET TERM), which the lexer cannot know.
    void StartStatement();

    std::size_t Offset() const { return pos_; }
    std::string_view Text() const { return text_; }
    // The line and column of a byte offset (the line starts are found once, on
    // the first call).
    TSqlPosition PositionOf(std::size_t offset) const;

private:
    enum class TContext : std::uint8_t {
        StatementStart,  // before the statement's first word
        AfterExecute,    // EXECUTE
        AfterCreate,     // CREATE
        AfterCreateOr,   // CREATE OR
        AfterAlter,      // ALTER, RECREATE, CREATE OR ALTER
        Ordinary,        // a statement without a PSQL body
        PsqlHeader,      // a PSQL statement before its top-level AS
        PsqlBody,        // inside the body
        BodyBlockEnded,  // the body's outermost block closed: a DECLARE or BEGIN may follow
    };

    TSqlTokenKind Scan();
    TSqlTokenKind ScanQuoted(char quote, TSqlTokenKind done, TSqlTokenKind unterminated);
    bool ScanQString();
    bool ScanHexString();
    void ScanNumber();
    void ScanIdentifierRest();
    TSqlTokenKind ScanSymbol();
    bool InBody() const;
    void Follow(const TSqlToken& token);

    std::string_view text_;
    TOptions options_;
    std::size_t pos_ = 0;
    TContext context_ = TContext::StatementStart;
    std::size_t parenDepth_ = 0;  // in a PSQL header
    std::size_t blockDepth_ = 0;  // BEGIN/CASE ... END in a body
    mutable std::vector<std::size_t> lineStarts_;
};

// Every token of the text, in order (their ranges cover it exactly).
std::vector<TSqlToken> SqlTokens(std::string_view text, TSqlLexer::TOptions options = {});
// The tokens that are not white space or comments.
std::vector<TSqlToken> SqlCodeTokens(std::string_view text, TSqlLexer::TOptions options = {});

// The name an identifier token stands for: a bare one upper-cased (ASCII), a
// quoted one without its quotes and with each doubled quote made single (an
// unterminated one: up to the end). Of a parameter or variable, the name after
// its ":" (empty for "?"). Empty for other tokens.
std::string SqlNameValue(const TSqlToken& token);
// The text of a string literal: without its introducer, X or q prefix and
// quotes, doubled quotes made single; a hexadecimal literal gives its bytes.
// Empty for other tokens.
std::string SqlStringValue(const TSqlToken& token);

} // namespace qv
