/*
 * Checks and takes apart view texts before the server sees them. FindTextFault walks the raw
 * bytes, while the SQL readers pull tokens one by one from TTokens, which hides comments and
 * blanks, so a keyword inside a comment cannot mislead them. ParseViewHeader reads up to AS and
 * hands the rest to WithoutCheckOption; NamesRead and NamesWritten each make their own single pass
 * over a text. No state outlives a call, and offsets count bytes, not characters.
 */
#include "app/core/ViewText.h"

#include "sql/SqlLexer.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace qv {

namespace {

bool IsUtf8Charset(std::string_view charset)
{
    // Upper-casing a copy makes the comparison ignore case, so "utf8" matches. The cast to
    // unsigned char matters because toupper is undefined for negative values. A charset that
    // matches none of the three names is checked for NUL bytes only.
    std::string upper(charset);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == "UTF8" || upper == "UTF-8" || upper == "UNICODE_FSS";
}

// The length of the valid UTF-8 sequence at text[i], or 0.
size_t Utf8Length(std::string_view text, size_t i)
{
    // Reading past the end yields 0, which lies outside every continuation range, so a sequence
    // cut off by the end of the text fails without a separate length test.
    const auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned char b = at(0);
    auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(k) >= lo && at(k) <= hi; };
    if (b < 0x80)
        return 1;
    // C0 and C1 could only begin overlong two-byte forms, so the range starts at C2. For example
    // C3 A9 gives 2, while C3 followed by a plain letter gives 0.
    if (b >= 0xC2 && b <= 0xDF)
        return cont(1) ? 2 : 0;
    // After E0 a second byte below A0 would encode a value that fits in two bytes.
    if (b == 0xE0)
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if (b == 0xED)  // no surrogates
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (b >= 0xE1 && b <= 0xEF)
        return cont(1) && cont(2) ? 3 : 0;
    // After F0 a second byte below 90 would encode a value that fits in three bytes.
    if (b == 0xF0)
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3)
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    // F4 8F BF BF is U+10FFFF, the last code point, so the second byte may not exceed 8F.
    if (b == 0xF4)
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    // A continuation byte with no lead byte, C0, C1 and F5 upwards all end here.
    return 0;
}

// ---- tokens of SQL text, as the one lexer reads them ------------------------------

struct TToken {
    enum class TKind { Word, Quoted, Open, Close, Comma, Other, End };
    TKind kind = TKind::End;
    std::string text;  // a word upper-cased; a quoted name without its quotes
    size_t start = 0;  // the offset where it begins
    size_t end = 0;    // the offset just after it
};

// The code tokens of a text (comments and blanks left out) in the kinds the
// header and the names read look for.
class TTokens {
public:
    TTokens(std::string_view text, int dialect) : lexer_(text, TSqlLexer::TOptions{dialect, false}) {}

    TToken Next()
    {
        TSqlToken t;
        if (!lexer_.NextCode(t))
            return {TToken::TKind::End, {}, lexer_.Offset(), lexer_.Offset()};
        // Whatever none of the tests below recognises stays Other with an empty text. A caller
        // that needs its spelling cuts it out of the source by start and end, as NamesWritten does
        // for the star.
        TToken token{TToken::TKind::Other, {}, t.Begin, t.End};
        if (t.Kind == TSqlTokenKind::Identifier) {
            token.kind = TToken::TKind::Word;
            token.text = SqlNameValue(t);
        } else if (t.Kind == TSqlTokenKind::QuotedIdentifier) {
            token.kind = TToken::TKind::Quoted;
            token.text = SqlNameValue(t);
        } else if (t.IsSymbol("(")) {
            token.kind = TToken::TKind::Open;
        } else if (t.IsSymbol(")")) {
            token.kind = TToken::TKind::Close;
        } else if (t.IsSymbol(",")) {
            token.kind = TToken::TKind::Comma;
        }
        return token;
    }

private:
    TSqlLexer lexer_;
};

bool OneOf(const std::string& word, std::initializer_list<const char*> words)
{
    return std::any_of(words.begin(), words.end(), [&](const char* w) { return word == w; });
}

} // namespace

std::optional<TTextFault> FindTextFault(std::string_view text, std::string_view charset)
{
    const bool utf8 = IsUtf8Charset(charset);
    TTextFault place;
    for (size_t i = 0; i < text.size();) {
        place.offset = i;
        // Tested before the UTF-8 check, because Utf8Length accepts a zero byte as a valid
        // one-byte character.
        if (text[i] == '\0') {
            place.nul = true;
            return place;
        }
        // Outside UTF-8 every byte counts as one character, so the column is then a byte count.
        const size_t length = utf8 ? Utf8Length(text, i) : 1;
        if (length == 0)
            return place;
        if (text[i] == '\n') {
            ++place.line;
            place.column = 1;
        } else if (text[i] != '\r') {
            ++place.column;
        }
        i += length;
    }
    return std::nullopt;
}

std::string TextFaultMessage(const TTextFault& fault, const std::string& what)
{
    // The stored offset counts from 0 and the message from 1, so offset 16 is shown as byte 17.
    return what + (fault.nul ? " holds a NUL byte" : " is not valid UTF-8") + " at line " +
           std::to_string(fault.line) + ", column " + std::to_string(fault.column) + " (byte " +
           std::to_string(fault.offset + 1) + ")";
}

std::optional<TViewHeader> ParseViewHeader(std::string_view text, int dialect)
{
    using K = TToken::TKind;
    TTokens lexer(text, dialect);
    TViewHeader header;
    // CREATE VIEW, CREATE OR ALTER VIEW, RECREATE VIEW and ALTER VIEW all define the view.
    TToken t = lexer.Next();
    if (t.kind != K::Word || (t.text != "CREATE" && t.text != "RECREATE" && t.text != "ALTER"))
        return std::nullopt;
    header.start = t.start;
    const std::string verb = t.text;
    t = lexer.Next();
    // OR ALTER is accepted after CREATE only; RECREATE OR ALTER fails at the VIEW test below.
    if (verb == "CREATE" && t.kind == K::Word && t.text == "OR") {
        t = lexer.Next();
        if (t.kind != K::Word || t.text != "ALTER")
            return std::nullopt;
        t = lexer.Next();
    }
    if (t.kind != K::Word || t.text != "VIEW")
        return std::nullopt;
    t = lexer.Next();
    if (t.kind != K::Word && t.kind != K::Quoted)
        return std::nullopt;
    // The server ignores trailing blanks of a name, quoted or not.
    header.name = TrimRight(t.text);
    header.nameStart = t.start;
    header.nameEnd = t.end;
    t = lexer.Next();
    if (t.kind == K::Open) {
        header.hasColumnList = true;
        for (;;) {
            t = lexer.Next();
            // An empty list "()" and a comma before the closing parenthesis both end here, with
            // the columns gathered so far and complete still false.
            if (t.kind != K::Word && t.kind != K::Quoted)
                return header;
            header.columns.push_back(t.text);
            t = lexer.Next();
            if (t.kind == K::Close)
                break;
            if (t.kind != K::Comma)
                return header;
        }
        t = lexer.Next();
    }
    if (t.kind != K::Word || t.text != "AS")
        return header;
    const std::string_view select = text.substr(t.end);
    header.complete = true;
    // The select starts right after AS and keeps the blank that follows. In "CREATE VIEW V AS
    // SELECT 1" AS takes offsets 14 and 15, so selectStart is 16.
    header.selectStart = t.end;
    header.select = WithoutCheckOption(select, dialect);
    return header;
}

std::string WithoutCheckOption(std::string_view select, int dialect)
{
    using K = TToken::TKind;
    TTokens tail(select, dialect);
    size_t cut = select.size();
    // The two tokens before the current one, the older first. They start as End, so nothing can
    // match before the third token.
    TToken previous[2];
    for (TToken u = tail.Next(); u.kind != K::End; u = tail.Next()) {
        // The cut falls at WITH and takes everything after it along. In "SELECT A FROM T WITH
        // CHECK OPTION" WITH begins at 16, which leaves "SELECT A FROM T " with its last blank.
        if (u.kind == K::Word && u.text == "OPTION" && previous[1].kind == K::Word && previous[1].text == "CHECK" &&
            previous[0].kind == K::Word && previous[0].text == "WITH")
            cut = previous[0].start;
        previous[0] = previous[1];
        previous[1] = u;
    }
    return std::string(select.substr(0, cut));
}

std::vector<std::string> NamesRead(std::string_view text, int dialect)
{
    using K = TToken::TKind;
    struct TFrame {
        bool inFrom = false;    // a comma at this level starts another source
        bool function = false;  // EXTRACT(... FROM ...) and the like
        bool withList = false;  // between WITH and the select it leads to
    };
    // One frame for each open parenthesis above a base frame, so commas and keywords inside a
    // subquery leave the state of the outer select alone. In "FROM P(1, 2), T" the first comma
    // belongs to the inner frame and the second to the outer one, which gives P and T.
    std::vector<TFrame> frames(1);
    std::vector<std::string> names;
    std::set<std::string> cte;
    bool expectSource = false;  // the next name is a relation or a procedure
    bool expectCte = false;     // the next name is a common table expression's
    std::string previous;       // the word just before, if the last token was one

    TTokens lexer(text, dialect);
    for (TToken t = lexer.Next(); t.kind != K::End; t = lexer.Next()) {
        // Fetched anew for each token, since pushing or popping a frame can invalidate the
        // reference.
        TFrame& frame = frames.back();
        const bool name = t.kind == K::Quoted || t.kind == K::Word;
        if (name && expectCte) {
            // expectCte stays set, so the name after RECURSIVE is taken as the table expression's.
            if (t.kind == K::Word && t.text == "RECURSIVE")
                continue;
            if (t.kind == K::Word && OneOf(t.text, {"CHECK", "LOCK", "CASCADED", "LOCAL"})) {
                frame.withList = false;  // WITH CHECK OPTION, not a common table expression
            } else {
                cte.insert(t.text);
            }
            expectCte = false;
            previous = t.kind == K::Word ? t.text : std::string();
            continue;
        }
        if (name && expectSource) {
            names.push_back(t.text);
            expectSource = false;
            previous.clear();
            continue;
        }
        switch (t.kind) {
        case K::Word:
            if (t.text == "FROM") {
                // Not a source: EXTRACT(YEAR FROM d), a IS DISTINCT FROM b.
                if (!frame.function && previous != "DISTINCT") {
                    frame.inFrom = true;
                    expectSource = true;
                }
            } else if (t.text == "JOIN") {
                frame.inFrom = true;
                expectSource = true;
            } else if (t.text == "WITH" && !frame.inFrom) {
                // Reached only outside a FROM clause; a WITH that directly follows the sources, as
                // in WITH LOCK, starts no list.
                frame.withList = true;
                expectCte = true;
            } else if (t.text == "SELECT") {
                frame.withList = false;
                frame.inFrom = false;
            } else if (OneOf(t.text, {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "PLAN", "ROWS", "WINDOW", "FETCH",
                                      "OFFSET"})) {
                // These words end the source list: in "FROM A, B ORDER BY C, D" only A and B are
                // read. ON is not among them, because a comma after a join condition can still
                // bring another source.
                frame.inFrom = false;
            }
            previous = t.text;
            continue;
        case K::Open:
            frames.push_back({false, OneOf(previous, {"EXTRACT", "SUBSTRING", "TRIM", "OVERLAY", "DATEDIFF"}), false});
            // After FROM a parenthesis opens a subquery, whose own FROM names the sources.
            expectSource = false;
            break;
        case K::Close:
            // The base frame stays even when the text closes more parentheses than it opens, so
            // frames.back() always has a frame.
            if (frames.size() > 1)
                frames.pop_back();
            expectSource = false;
            break;
        case K::Comma:
            // The comma between two table expressions is read in the outer frame, where withList
            // still holds because the SELECT inside the parentheses changed only its own frame.
            if (frame.inFrom)
                expectSource = true;
            else if (frame.withList)
                expectCte = true;
            break;
        case K::Quoted:
        case K::Other:
        case K::End:
            expectSource = false;
            break;
        }
        previous.clear();
    }
    // Names of table expressions are removed only now, when all of them are known. The linear
    // search drops duplicates and keeps the order of first appearance.
    std::vector<std::string> result;
    for (const auto& n : names)
        if (!cte.count(n) && std::find(result.begin(), result.end(), n) == result.end())
            result.push_back(n);
    return result;
}

TNamesWritten NamesWritten(std::string_view text, int dialect)
{
    using K = TToken::TKind;
    TNamesWritten written;
    TTokens lexer(text, dialect);
    // A star stands for columns where a select list item begins with it: after
    // SELECT, DISTINCT, ALL, a comma, or "alias." (not a product, not COUNT(*)).
    TToken previous;
    for (TToken t = lexer.Next(); t.kind != K::End; t = lexer.Next()) {
        // Keywords are words too, so SELECT and FROM land in the set beside the real names.
        if (t.kind == K::Word || t.kind == K::Quoted)
            written.names.insert(t.text);
        if (t.kind == K::Other && text.substr(t.start, t.end - t.start) == "*") {
            // At the first token previous is still empty, so this is an empty piece. In "T.*" it
            // is the dot and the star counts; in "COUNT(*)" it is the parenthesis and in "A * B"
            // the name A, and neither counts.
            const std::string_view before = text.substr(previous.start, previous.end - previous.start);
            if ((previous.kind == K::Word && OneOf(previous.text, {"SELECT", "DISTINCT", "ALL"})) ||
                previous.kind == K::Comma || before == ".")
                written.star = true;
        }
        previous = t;
    }
    return written;
}

} // namespace qv
