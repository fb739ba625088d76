/*
 * Cuts SQL text into adjoining tokens in one forward pass while a state machine tracks whether the
 * position lies in a PSQL body. Next calls Scan, which chooses a token kind from the first bytes
 * and moves pos_ past the token, then gives the result to Follow, which updates context_ and the
 * depth counters. Scan reads that context to label a colon name Variable or Parameter, so the
 * label depends on the tokens followed before it. Tokens hold views of the caller's text. The free
 * functions at the end collect tokens or turn a token's spelling into its value.
 */
#include "sql/SqlLexer.h"

#include <algorithm>

namespace qv {

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsIdentChar(char c)
{
    return IsLetter(c) || IsDigit(c) || c == '_' || c == '$';
}

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Folds a-z alone and returns other bytes unchanged, so the result depends on neither the locale
// nor the text's code page.
char UpperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The cast matters where char is signed: a byte such as 0xC0 would then be negative and compare
// below 0x80.
bool IsHighByte(char c)
{
    return static_cast<unsigned char>(c) >= 0x80;
}

// Only `text` is folded, so `upper` must already be in upper case; a lower-case letter in it can
// never match.
bool EqualsIgnoringCase(std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (UpperAscii(text[i]) != upper[i])
            return false;
    return true;
}

// The content between the quotes of `quoted` (which starts with its quote), each
// doubled quote made single; an unterminated one runs to the end.
std::string Unquoted(std::string_view quoted)
{
    std::string value;
    if (quoted.empty())
        return value;
    const char quote = quoted.front();
    value.reserve(quoted.size());
    for (std::size_t i = 1; i < quoted.size(); ++i) {
        if (quoted[i] == quote) {
            // A doubled quote adds one quote and skips its twin; a single one ends the value.
            // 'it''s' gives it's.
            if (i + 1 < quoted.size() && quoted[i + 1] == quote) {
                value += quote;
                ++i;
                continue;
            }
            break;
        }
        value += quoted[i];
    }
    return value;
}

// Expects a character that IsHexDigit accepts; others give meaningless numbers. 'f' folds to 'F',
// then 5 + 10 = 15.
int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    return UpperAscii(c) - 'A' + 10;
}

} // namespace

bool TSqlToken::IsTrivia() const
{
    return Kind == TSqlTokenKind::Space || Kind == TSqlTokenKind::LineComment || Kind == TSqlTokenKind::BlockComment ||
           Kind == TSqlTokenKind::UnterminatedComment;
}

// The kind is tested first, so a quoted name such as "BEGIN" is never taken for the keyword and
// cannot disturb the block counting in Follow.
bool TSqlToken::IsKeyword(std::string_view keyword) const
{
    return Kind == TSqlTokenKind::Identifier && EqualsIgnoringCase(Text, keyword);
}

bool TSqlToken::IsName() const
{
    return Kind == TSqlTokenKind::Identifier || Kind == TSqlTokenKind::QuotedIdentifier;
}

bool TSqlToken::IsSymbol(std::string_view symbol) const
{
    return (Kind == TSqlTokenKind::Punctuation || Kind == TSqlTokenKind::Operator) && Text == symbol;
}

// Keeps a view, not a copy: the text must outlive the lexer and the tokens read from it. With
// InPsqlBody the lexer starts inside a body at block depth 0, so colon names are variables from
// the first token on.
TSqlLexer::TSqlLexer(std::string_view text, TOptions options)
    : text_(text), options_(options), context_(options.InPsqlBody ? TContext::PsqlBody : TContext::StatementStart)
{
}

bool TSqlLexer::Next(TSqlToken& token)
{
    if (pos_ >= text_.size())
        return false;
    const std::size_t begin = pos_;
    // Scan must run before Follow: the token is classified by the context its predecessors left,
    // and then changes the context for its successors. Scan advances pos_ by at least one byte, so
    // a loop over Next ends.
    token.Kind = Scan();
    token.Begin = begin;
    token.End = pos_;
    token.Text = text_.substr(begin, pos_ - begin);
    Follow(token);
    return true;
}

bool TSqlLexer::NextCode(TSqlToken& token)
{
    while (Next(token))
        if (!token.IsTrivia())
            return true;
    return false;
}

// Moves the position alone; context_ and the depths stay as the last followed token left them. An
// offset past the end is clamped, and Next then returns false.
void TSqlLexer::ContinueAt(std::size_t offset)
{
    pos_ = std::min(offset, text_.size());
}

// Also clears both depths, since a body cut off by the caller's terminator may have left blocks or
// parentheses open. The read position does not change.
void TSqlLexer::StartStatement()
{
    context_ = TContext::StatementStart;
    parenDepth_ = 0;
    blockDepth_ = 0;
}

TSqlPosition TSqlLexer::PositionOf(std::size_t offset) const
{
    if (lineStarts_.empty()) {
        lineStarts_.push_back(0);
        for (std::size_t i = 0; i < text_.size(); ++i) {
            // In CR LF the CR is skipped and the LF starts the new line, so the pair counts once.
            // "a\r\nb" gives the starts 0 and 3.
            if (text_[i] == '\n' || (text_[i] == '\r' && (i + 1 == text_.size() || text_[i + 1] != '\n')))
                lineStarts_.push_back(i + 1);
        }
    }
    offset = std::min(offset, text_.size());
    const auto line = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - 1;
    return {static_cast<std::size_t>(line - lineStarts_.begin()) + 1, offset - *line + 1};
}

bool TSqlLexer::InBody() const
{
    return context_ == TContext::PsqlBody;
}

// Reads one token from pos_, leaving pos_ after it.
TSqlTokenKind TSqlLexer::Scan()
{
    const std::size_t n = text_.size();
    const char c = text_[pos_];
    auto has = [&](std::size_t k) { return pos_ + k < n; };
    auto at = [&](std::size_t k) { return text_[pos_ + k]; };

    if (IsSpace(c)) {
        while (pos_ < n && IsSpace(text_[pos_]))
            ++pos_;
        return TSqlTokenKind::Space;
    }
    // Both comment forms must be tested before ScanSymbol, which would otherwise return their
    // first character as an operator.
    if (c == '-' && has(1) && at(1) == '-') {
        while (pos_ < n && text_[pos_] != '\n' && text_[pos_] != '\r')
            ++pos_;
        return TSqlTokenKind::LineComment;
    }
    if (c == '/' && has(1) && at(1) == '*') {
        const std::size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) {
            pos_ = n;
            return TSqlTokenKind::UnterminatedComment;
        }
        pos_ = close + 2;
        return TSqlTokenKind::BlockComment;
    }
    if (c == '\'')
        return ScanQuoted('\'', TSqlTokenKind::String, TSqlTokenKind::UnterminatedString);
    if (c == '"') {
        if (options_.Dialect < 3)
            return ScanQuoted('"', TSqlTokenKind::String, TSqlTokenKind::UnterminatedString);
        return ScanQuoted('"', TSqlTokenKind::QuotedIdentifier, TSqlTokenKind::UnterminatedQuotedIdentifier);
    }
    // Tested before plain identifiers, which would claim the prefix letter. When the helper
    // returns false it has not moved pos_, so the letter falls through to the identifier case:
    // x'1' becomes the name x and the string '1'.
    if ((c == 'x' || c == 'X') && has(1) && at(1) == '\'' && ScanHexString())
        return TSqlTokenKind::String;
    if ((c == 'q' || c == 'Q') && has(1) && at(1) == '\'' && ScanQString())
        return TSqlTokenKind::String;
    if (c == '_') {
        ++pos_;
        ScanIdentifierRest();
        // The literal joins the introducer only when its quote follows at once: _UTF8'x' is one
        // String, while _UTF8 'x' gives Introducer, Space and String.
        if (pos_ < n && text_[pos_] == '\'')
            return ScanQuoted('\'', TSqlTokenKind::String, TSqlTokenKind::UnterminatedString);
        return TSqlTokenKind::Introducer;
    }
    // Must come before ScanSymbol so that .5 is a number; a point without a digit after it remains
    // punctuation.
    if (IsDigit(c) || (c == '.' && has(1) && IsDigit(at(1)))) {
        ScanNumber();
        return TSqlTokenKind::Number;
    }
    if (IsLetter(c)) {
        ++pos_;
        ScanIdentifierRest();
        return TSqlTokenKind::Identifier;
    }
    if (c == '?') {
        ++pos_;
        return TSqlTokenKind::Parameter;
    }
    // A colon followed by anything else falls through to ScanSymbol, which reads := as one
    // operator and a lone colon as punctuation.
    if (c == ':' && has(1) && (IsLetter(at(1)) || (at(1) == '"' && options_.Dialect >= 3))) {
        // Remembered because ScanQuoted moves pos_ to the end of the text when it finds no closing
        // quote.
        const std::size_t colon = pos_;
        const TSqlTokenKind named = InBody() ? TSqlTokenKind::Variable : TSqlTokenKind::Parameter;
        ++pos_;
        if (IsLetter(text_[pos_])) {
            ScanIdentifierRest();
            return named;
        }
        if (ScanQuoted('"', named, TSqlTokenKind::UnterminatedQuotedIdentifier) == named)
            return named;
        // ':"...' that the text ends inside: the colon alone, the name after it
        // is an unterminated quoted name of its own.
        pos_ = colon + 1;
        return TSqlTokenKind::Punctuation;
    }
    if (IsHighByte(c)) {
        while (pos_ < n && IsHighByte(text_[pos_]))
            ++pos_;
        return TSqlTokenKind::Other;
    }
    return ScanSymbol();
}

// A literal or quoted name opened at pos_: a doubled quote stays inside.
TSqlTokenKind TSqlLexer::ScanQuoted(char quote, TSqlTokenKind done, TSqlTokenKind unterminated)
{
    const std::size_t n = text_.size();
    // The search starts at pos_, where the callers have already seen the opening quote, so find
    // cannot fail here.
    std::size_t i = text_.find(quote, pos_) + 1;  // past the opening quote
    for (;;) {
        const std::size_t close = text_.find(quote, i);
        if (close == std::string_view::npos) {
            pos_ = n;
            return unterminated;
        }
        if (close + 1 < n && text_[close + 1] == quote) {
            i = close + 2;
            continue;
        }
        pos_ = close + 1;
        return done;
    }
}

// X'..' with an even number of hexadecimal digits; otherwise (as the server
// reads it) the X is an identifier and the quote starts a literal of its own.
bool TSqlLexer::ScanHexString()
{
    std::size_t i = pos_ + 2;
    while (i < text_.size() && IsHexDigit(text_[i]))
        ++i;
    // Two digits are needed for each byte: X'1F' passes, X'1F2' does not. pos_ is changed only
    // after this test, as Scan relies on it being untouched on failure.
    if (i >= text_.size() || text_[i] != '\'' || (i - pos_ - 2) % 2 != 0)
        return false;
    pos_ = i + 1;
    return true;
}

// q'<open>...<close>' where the closing character pairs with the opening one
// ((), {}, [], <>) or repeats it. Without its end, as the server reads it, the
// q is an identifier and the quote starts a literal of its own.
bool TSqlLexer::ScanQString()
{
    const std::size_t n = text_.size();
    // The shortest form, q'()', takes five bytes, so the byte at pos_ + 4 must exist.
    if (pos_ + 4 >= n)
        return false;
    char close = text_[pos_ + 2];
    switch (close) {
    case '(': close = ')'; break;
    case '{': close = '}'; break;
    case '[': close = ']'; break;
    case '<': close = '>'; break;
    default: break;
    }
    // Only the closing character directly followed by a quote ends the literal, so quotes inside
    // need no doubling: q'{it's}' is one token.
    for (std::size_t i = pos_ + 3; i + 1 < n; ++i) {
        if (text_[i] == close && text_[i + 1] == '\'') {
            pos_ = i + 2;
            return true;
        }
    }
    return false;
}

void TSqlLexer::ScanNumber()
{
    const std::size_t n = text_.size();
    // Needs a digit after the x: 0x1F is one number, but 0x alone is the number 0 followed by the
    // name x.
    if (text_[pos_] == '0' && pos_ + 2 < n && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X') &&
        IsHexDigit(text_[pos_ + 2])) {
        pos_ += 2;
        while (pos_ < n && IsHexDigit(text_[pos_]))
            ++pos_;
        return;
    }
    bool point = false;
    // Accepts one point, so 1.5.2 is read as 1.5 and then .2.
    while (pos_ < n && (IsDigit(text_[pos_]) || (text_[pos_] == '.' && !point))) {
        point = point || text_[pos_] == '.';
        ++pos_;
    }
    // An exponent only with its digits: "1e" is the number 1 and the word e.
    if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        // Looks ahead with its own index and moves pos_ only once a digit is found; in "1e+" the
        // number stays 1, and e and + become separate tokens.
        std::size_t i = pos_ + 1;
        if (i < n && (text_[i] == '+' || text_[i] == '-'))
            ++i;
        if (i < n && IsDigit(text_[i])) {
            pos_ = i;
            while (pos_ < n && IsDigit(text_[pos_]))
                ++pos_;
        }
    }
}

void TSqlLexer::ScanIdentifierRest()
{
    while (pos_ < text_.size() && IsIdentChar(text_[pos_]))
        ++pos_;
}

TSqlTokenKind TSqlLexer::ScanSymbol()
{
    // Pairs are tried before single characters, or <> would be split into < and >.
    static constexpr std::string_view pairs[] = {"<>", "!=", "^=", "~=", "<=", ">=", "!<", "!>",
                                                 "^<", "^>", "~<", "~>", "||", ":="};
    const std::string_view rest = text_.substr(pos_);
    for (std::string_view pair : pairs) {
        if (rest.starts_with(pair)) {
            pos_ += 2;
            return TSqlTokenKind::Operator;
        }
    }
    const char c = text_[pos_++];
    switch (c) {
    case '=': case '<': case '>': case '+': case '-': case '*': case '/': case '!': case '^': case '~': case '|':
        return TSqlTokenKind::Operator;
    case '(': case ')': case '[': case ']': case ',': case ';': case '.': case ':':
        return TSqlTokenKind::Punctuation;
    // Takes a single byte such as # or @, keeping the rule that every byte lands in some token.
    default:
        return TSqlTokenKind::Other;
    }
}

// Follows the statement far enough to know where PSQL bodies are: after
// EXECUTE BLOCK or CREATE / ALTER / RECREATE / CREATE OR ALTER of a procedure,
// function, trigger or package, the body runs from the first AS outside
// parentheses through the END that closes its outermost block (sub-routines
// declared before that block have blocks of their own). CASE ... END counts as
// a block, so its END closes nothing else.
void TSqlLexer::Follow(const TSqlToken& token)
{
    if (token.IsTrivia())
        return;
    const bool semicolon = token.IsSymbol(";");
    auto routineKeyword = [&] {
        return token.IsKeyword("PROCEDURE") || token.IsKeyword("FUNCTION") || token.IsKeyword("TRIGGER") ||
               token.IsKeyword("PACKAGE");
    };
    // For a statement that turned out to have no PSQL body: a semicolon ends it at once, any other
    // token makes it Ordinary until its semicolon.
    auto otherwise = [&] { context_ = semicolon ? TContext::StatementStart : TContext::Ordinary; };

    switch (context_) {
    case TContext::StatementStart:
        if (token.Kind == TSqlTokenKind::Identifier) {
            if (token.IsKeyword("EXECUTE"))
                context_ = TContext::AfterExecute;
            else if (token.IsKeyword("CREATE"))
                context_ = TContext::AfterCreate;
            else if (token.IsKeyword("ALTER") || token.IsKeyword("RECREATE"))
                context_ = TContext::AfterAlter;
            else
                context_ = TContext::Ordinary;
        } else if (token.Kind != TSqlTokenKind::Punctuation && token.Kind != TSqlTokenKind::Operator &&
                   token.Kind != TSqlTokenKind::Other) {
            // A terminator of a script ("^", "!!") leaves the next statement to come.
            context_ = TContext::Ordinary;
        }
        break;
    case TContext::AfterExecute:
        if (token.IsKeyword("BLOCK")) {
            context_ = TContext::PsqlHeader;
            parenDepth_ = 0;
        } else {
            otherwise();
        }
        break;
    case TContext::AfterCreate:
        if (token.IsKeyword("OR")) {
            context_ = TContext::AfterCreateOr;
        } else if (routineKeyword()) {
            context_ = TContext::PsqlHeader;
            parenDepth_ = 0;
        } else {
            otherwise();
        }
        break;
    case TContext::AfterCreateOr:
        if (token.IsKeyword("ALTER"))
            context_ = TContext::AfterAlter;
        else
            otherwise();
        break;
    case TContext::AfterAlter:
        if (routineKeyword()) {
            context_ = TContext::PsqlHeader;
            parenDepth_ = 0;
        } else {
            otherwise();
        }
        break;
    case TContext::Ordinary:
        if (semicolon)
            context_ = TContext::StatementStart;
        break;
    case TContext::PsqlHeader:
        // Parentheses are counted so that an AS inside them does not open the body: in P (A INT =
        // CAST(1 AS INT)) AS the depth is 2 at the first AS and 0 at the second.
        if (token.IsSymbol("(")) {
            ++parenDepth_;
        } else if (token.IsSymbol(")")) {
            if (parenDepth_ > 0)
                --parenDepth_;
        } else if (parenDepth_ == 0 && token.IsKeyword("AS")) {
            context_ = TContext::PsqlBody;
            blockDepth_ = 0;
        } else if (parenDepth_ == 0 && semicolon) {
            context_ = TContext::StatementStart;  // a routine without a body: external, or ALTER TRIGGER ... INACTIVE
        }
        break;
    case TContext::PsqlBody:
        // BEGIN X = CASE ... END; END goes through the depths 1, 2, 1, 0, so only the last END
        // closes the body.
        if (token.IsKeyword("BEGIN") || token.IsKeyword("CASE")) {
            ++blockDepth_;
        } else if (token.IsKeyword("END") && blockDepth_ > 0) {
            if (--blockDepth_ == 0)
                context_ = TContext::BodyBlockEnded;
        }
        break;
    case TContext::BodyBlockEnded:
        // A BEGIN here is the main block after a sub-routine's. It has already been read, so the
        // depth starts at 1; after DECLARE the depth stays 0 until the next BEGIN.
        if (token.IsKeyword("BEGIN")) {
            context_ = TContext::PsqlBody;
            blockDepth_ = 1;
        } else if (token.IsKeyword("DECLARE")) {
            context_ = TContext::PsqlBody;
        } else {
            context_ = TContext::StatementStart;
            // The token belongs to whatever follows the body, so it is followed again as a
            // statement's first: a CREATE here must lead to AfterCreate. The recursion is one
            // level deep, as the StatementStart case makes no further call.
            Follow(token);
        }
        break;
    }
}

// The tokens view `text`, so the caller must keep its bytes alive as long as the result is used.
std::vector<TSqlToken> SqlTokens(std::string_view text, TSqlLexer::TOptions options)
{
    std::vector<TSqlToken> tokens;
    TSqlLexer lexer(text, options);
    for (TSqlToken t; lexer.Next(t);)
        tokens.push_back(t);
    return tokens;
}

std::vector<TSqlToken> SqlCodeTokens(std::string_view text, TSqlLexer::TOptions options)
{
    std::vector<TSqlToken> tokens;
    TSqlLexer lexer(text, options);
    for (TSqlToken t; lexer.NextCode(t);)
        tokens.push_back(t);
    return tokens;
}

std::string SqlNameValue(const TSqlToken& token)
{
    std::string_view text = token.Text;
    switch (token.Kind) {
    case TSqlTokenKind::Parameter:
    case TSqlTokenKind::Variable:
        // Separates "?", which has no name, from the colon forms. A quoted name after the colon
        // keeps its case, so :"Abc" gives Abc while :abc gives ABC.
        if (text.empty() || text.front() != ':')
            return {};
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '"')
            return Unquoted(text);
        break;
    case TSqlTokenKind::Identifier:
        break;
    case TSqlTokenKind::QuotedIdentifier:
    case TSqlTokenKind::UnterminatedQuotedIdentifier:
        return Unquoted(text);
    default:
        return {};
    }
    std::string value(text);
    for (char& c : value)
        c = UpperAscii(c);
    return value;
}

std::string SqlStringValue(const TSqlToken& token)
{
    if (token.Kind != TSqlTokenKind::String && token.Kind != TSqlTokenKind::UnterminatedString)
        return {};
    std::string_view text = token.Text;
    // Drops the introducer up to the quote, so _UTF8'x' is then read as 'x'. The token must have
    // text, as those from Next do.
    if (text.front() == '_')
        text.remove_prefix(std::min(text.find('\''), text.size()));
    if (token.Kind == TSqlTokenKind::String && text.size() >= 3 && (text[0] == 'x' || text[0] == 'X')) {
        std::string bytes;
        // Stops before the closing quote and takes two digits a step. X'1F' has size 5, so only i
        // = 2 runs and gives the byte 31; X'' gives an empty string.
        for (std::size_t i = 2; i + 2 < text.size(); i += 2)
            bytes += static_cast<char>(HexValue(text[i]) * 16 + HexValue(text[i + 1]));
        return bytes;
    }
    // Three bytes go in front (q, quote, opening character) and two behind: q'{abc}' has size 8
    // and yields 3 characters from index 3. Quotes inside are kept as written.
    if (token.Kind == TSqlTokenKind::String && text.size() >= 5 && (text[0] == 'q' || text[0] == 'Q'))
        return std::string(text.substr(3, text.size() - 5));
    return Unquoted(text);
}

} // namespace qv
