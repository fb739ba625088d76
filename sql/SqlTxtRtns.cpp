/*
 * Takes SQL statements apart by finding keywords in an upper-cased or blank-normalized copy and
 * then, in most routines, cutting the original text at the positions found, which works only while
 * copy and original have the same length. GetFromRange feeds both MakeCountQuery and
 * GetTablesList. GetTablesList flattens joins, drops parenthesized elements and splits at commas,
 * and AliasToTable and FullFieldName build on its result. GetModifiedTable instead reads the
 * output of NormalizeSQL, whose fixed spacing its offsets rely on. Two position systems meet
 * throughout: KeywordFrom and PosCI give 1-based positions with 0 for none, string searches give
 * 0-based indexes with npos, so each "- 1" or "+ 1" converts between them.
 */
#include "sql/SqlTxtRtns.h"

#include "sql/SqlLexer.h"
#include "sql/StdFuncs.h"

#include <cstring>

namespace qv {

namespace {

constexpr std::size_t npos = std::string_view::npos;
// Passed as the character count of a search, so that it runs to the end of the text whatever the
// start position.
constexpr std::ptrdiff_t kWholeText = PTRDIFF_MAX;

// Keyword boundaries: what may stand before and after a keyword.
const CharSet& Before() { static const CharSet s("\n )"); return s; }
const CharSet& After() { static const CharSet s("\r "); return s; }

// Every line break of either convention as blanks, one blank per character, so
// positions stay aligned with the original text.
std::string BreaksToBlanks(std::string_view text)
{
    std::string r(text);
    for (char& c : r)
        if (c == '\r' || c == '\n')
            c = ' ';
    return r;
}

// Empty words are dropped, so "a,,b" and ",a,b" split at commas both give two words, and an empty
// text gives none. Words are not trimmed; callers do that themselves.
std::vector<std::string> SplitWords(std::string_view text, const CharSet& delimiters)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && delimiters.Contains(text[i]))
            ++i;
        std::size_t e = i;
        while (e < text.size() && !delimiters.Contains(text[e]))
            ++e;
        if (e > i)
            words.emplace_back(text.substr(i, e - i));
        i = e;
    }
    return words;
}

// Keyword match in an already upper-cased text, from a 1-based position.
std::size_t KeywordFrom(std::string_view keyword, std::string_view upper, std::ptrdiff_t from = 1)
{
    // The search compares exact case, hence the upper-cased text. A keyword that ends exactly at
    // the end of the text is not found, so a hit has at least one character after it.
    return PosInDelimsFrom(keyword, upper, from, kWholeText, Before(), After());
}

// Length of a WHERE condition: up to a ")" that closes more than was opened, then
// up to GROUP, else PLAN, else an ORDER that follows a blank, line feed or ")".
std::size_t ConditionLength(std::string_view cond)
{
    std::size_t len = cond.size();
    int depth = 0;
    for (std::size_t i = 0; i < cond.size(); ++i) {
        if (cond[i] == '(') {
            ++depth;
        } else if (cond[i] == ')') {
            if (depth == 0) {
                len = i;
                break;
            }
            --depth;
        }
    }
    // Only the part before the closing parenthesis is searched, so a GROUP or ORDER belonging to
    // the enclosing query cannot be picked up.
    const std::string upper = UpperCaseAscii(cond.substr(0, len));
    std::size_t p = KeywordFrom("GROUP", upper);
    if (p == 0)
        p = KeywordFrom("PLAN", upper);
    if (p == 0) {
        p = KeywordFrom("ORDER", upper);
        while (p == 1) // nothing precedes it
            p = KeywordFrom("ORDER", upper, 6);
    }
    // A 1-based position p has p - 1 characters before it. For " A=1 GROUP BY B" GROUP is at 6, so
    // the length is 5 and the condition keeps its trailing blank.
    return p == 0 ? len : p - 1;
}

// Bytes from 0x80 up count as letters, so a keyword touching a national character is part of a
// longer word and not a clause. The cast is needed because char may be signed.
bool IsWordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// End of a top-level search condition: at a ")" that closes more than was opened,
// a ";", or a clause keyword that may follow WHERE, outside literals and parentheses.
std::size_t TopLevelConditionLength(std::string_view cond)
{
    // Compared with whole upper-cased words, so "order" ends the condition while "ORDER_ID" does
    // not.
    static const char* const clauses[] = {"GROUP", "HAVING", "PLAN", "UNION", "ORDER",
                                          "ROWS", "OFFSET", "FETCH", "FOR", "WITH"};
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < cond.size(); ++i) {
        const char c = cond[i];
        // A doubled quote needs no special case: in 'it''s' the second quote closes the literal
        // and the third opens it again at once. A literal that is never closed runs to the end of
        // the text.
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            // Clause keywords count only at depth 0, so the GROUP in "id in (select x from t group
            // by x)" does not end the outer condition.
            ++depth;
        } else if (c == ')') {
            if (depth == 0)
                return i;
            --depth;
        } else if (c == ';' && depth == 0) {
            return i;
        } else if (depth == 0 && IsWordChar(c) && (i == 0 || !IsWordChar(cond[i - 1]))) {
            std::size_t e = i;
            while (e < cond.size() && IsWordChar(cond[e]))
                ++e;
            const std::string word = UpperCaseAscii(cond.substr(i, e - i));
            for (const char* k : clauses)
                if (word == k)
                    return i;
            // Leaves i on the last character of the word; the loop's increment then moves to the
            // first character after it.
            i = e - 1;
        }
    }
    return cond.size();
}

} // namespace

// ---- Normalization --------------------------------------------------------------

namespace {

// A character that continues a bare name, as the server reads names.
bool IsIdentChar(char c)
{
    // Unlike IsWordChar, bytes from 0x80 up are not included. NormalizeSQL uses this to tell a q
    // that starts a literal from one that ends a name.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool IsOperatorChar(char c)
{
    // strchr also finds the terminating zero of its string, so a NUL byte in the text would pass
    // as an operator without the first test.
    return c != '\0' && std::strchr("!()*+,-/<=>|", c) != nullptr;
}

// Pairs that must stay together. NormalizeSQL asks twice: with the previous character to leave out
// the blank before, and with the next one to leave out the blank after.
bool IsTwoCharOperator(char a, char b)
{
    return (a == '|' && b == '|') || (a == '<' && (b == '>' || b == '=')) || (a == '>' && b == '=') ||
           (a == '!' && (b == '=' || b == '<' || b == '>'));
}

} // namespace

std::string NormalizeSQL(std::string_view s, char macroMarker)
{
    std::string r;
    if (s.empty())
        return r;
    r.reserve(s.size() + s.size() / 4 + 2);
    // A text that already starts with a blank gets its leading blank from the loop instead.
    if (s[0] != ' ')
        r += ' ';
    const std::size_t n = s.size();
    int prev = -1;        // previous source character kept, -1 for none
    int blanks = 0;       // length of the current run of blanks and line breaks
    bool param = false;   // inside a parameter or macro name: case is kept
    char quote = 0;       // the quote of the literal we are in
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if (quote) {
            // Inside a literal everything is copied as it stands, including line breaks, operators
            // and comment marks, so this test has to come before all the others.
            r += c;
            if (c == quote)
                quote = 0;
            prev = c;
            blanks = 0;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const std::size_t close = s.find("*/", i + 2);
            if (close == npos)
                break; // an unterminated comment runs to the end
            i = close + 1;
            continue;
        }
        // What the server reads as a comment or a literal beyond the two forms
        // above: "--" up to the line break goes like a block comment (its line
        // would otherwise run into the next), and q'{...}' is copied whole (a
        // quote inside it is text, and so is everything else).
        if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            const std::size_t eol = s.find_first_of("\r\n", i + 2);
            if (eol == npos)
                break;
            // Steps back one so that the loop goes on at the line break itself, which then becomes
            // the blank separating the two lines.
            i = eol - 1;
            continue;
        }
        if ((c == 'q' || c == 'Q') && !param && i + 1 < n && s[i + 1] == '\'' && (i == 0 || !IsIdentChar(s[i - 1]))) {
            TSqlLexer lexer(s);
            lexer.ContinueAt(i);
            TSqlToken literal;
            // When the lexer reads no string here, the q falls through and is handled like any
            // other letter.
            if (lexer.Next(literal) && literal.Kind == TSqlTokenKind::String) {
                r += 'Q';
                r.append(literal.Text.substr(1));
                i = literal.End - 1;
                prev = '\'';
                blanks = 0;
                continue;
            }
        }
        if (c == '\'' || c == '"') {
            quote = c;
            r += c;
            prev = c;
            blanks = 0;
            continue;
        }
        if (IsOperatorChar(c)) {
            if (prev == ' ') {
                r += c;
            } else {
                // "a<=b" becomes " A <= B": "<" gets a blank before it but none after, because "="
                // completes the pair; "=" then gets no blank before it and one after.
                if (!(prev >= 0 && IsTwoCharOperator(static_cast<char>(prev), c)))
                    r += ' ';
                r += c;
                if (i + 1 < n && s[i + 1] != ' ' && !IsTwoCharOperator(c, s[i + 1]))
                    r += ' ';
            }
            prev = c;
            blanks = 0;
            continue;
        }
        // An "=" that follows a blank is written without a blank after it, so the separation is
        // added here: "a =:p" becomes " A = :p".
        if ((c == ':' || c == '?' || c == macroMarker) && prev == '=') {
            r += ' ';
            r += c;
            param = true;
            prev = c;
            blanks = 0;
            continue;
        }
        if (c == '\n' || c == '\r' || c == ' ') {
            if (blanks == 0)
                r += ' ';
            ++blanks;
            // A parameter or macro name keeps its case until the next blank or line break.
            param = false;
            prev = c;
            continue;
        }
        if (c == ':' || c == '?' || c == macroMarker)
            param = true;
        r += param ? c : UpperChar(c, Codepage::Ascii);
        prev = c;
        blanks = 0;
    }
    return r;
}

// ---- WHERE --------------------------------------------------------------------

int WhereCount(std::string_view text)
{
    // CR LF becomes a single blank here. The length may change because only a count is returned,
    // no position in the original.
    const std::string t = BreaksToBlanks(ReplaceStr(text, "\r\n", " "));
    const std::size_t first = PosCI(" WHERE ", t);
    if (first == 0)
        return 0;
    int count = 1;
    // first is 1-based, so first - 1 + 7 is the index just past the seven characters of " WHERE ".
    // Each search resumes behind the previous match, so two matches cannot share a blank.
    for (std::size_t p = t.find(" WHERE ", first - 1 + 7); p != npos; p = t.find(" WHERE ", p + 7))
        ++count;
    return count;
}

WhereClause GetWhereClause(std::string_view text, int n)
{
    if (n < 1)
        return {};
    // Positions found in this copy are applied to the original text, which keeps its own case in
    // the returned condition.
    const std::string upper = UpperCaseAscii(text);
    std::size_t pos = KeywordFrom("WHERE", upper);
    for (int found = 1; pos != 0 && found < n; ++found)
        pos = KeywordFrom("WHERE", upper, static_cast<std::ptrdiff_t>(pos + 5));
    if (pos == 0)
        return {};
    WhereClause w;
    // In "SELECT A FROM T WHERE A=1" WHERE is at 17, so Start is 22, Condition is " A=1" with its
    // leading blank, and End is 25.
    w.Start = pos + 5;
    const std::string_view cond = text.substr(w.Start - 1);
    w.Condition = std::string(cond.substr(0, ConditionLength(cond)));
    w.End = w.Start + w.Condition.size() - 1;
    return w;
}

// ---- FROM ---------------------------------------------------------------------

void GetFromRange(std::string_view text, std::size_t& from, std::size_t& to)
{
    const std::string t = UpperCaseAscii(BreaksToBlanks(text));
    const std::size_t select = t.find("SELECT");
    // Leaves from and to untouched, so callers set both to 0 beforehand to recognize this case.
    if (select == npos || select + 6 >= t.size() || (t[select + 6] != ' ' && t[select + 6] != '('))
        return;
    auto startsWith = [&](std::size_t i, std::string_view word) { return t.compare(i, word.size(), word) == 0; };
    int depth = 0;
    std::size_t i = select + 6;
    std::size_t fromIndex = npos;
    for (; i < t.size(); ++i) {
        // Depth 0 skips the FROM of a subselect in the select list: "SELECT (SELECT MAX(X) FROM B)
        // FROM A" gives the second one.
        if (depth == 0 && startsWith(i, "FROM ")) {
            fromIndex = i;
            break;
        }
        depth += t[i] == '(' ? 1 : t[i] == ')' ? -1 : 0;
    }
    if (fromIndex == npos) {
        from = to = 0;
        return;
    }
    std::size_t end = t.size();
    for (i = fromIndex + 5; i < t.size(); ++i) {
        if (depth == 0 && (startsWith(i, "WHERE ") || startsWith(i, "GROUP ") || startsWith(i, "ORDER "))) {
            end = i;
            break;
        }
        depth += t[i] == '(' ? 1 : t[i] == ')' ? -1 : 0;
    }
    // Line breaks are blanks in t, so they are trimmed here too.
    while (end > fromIndex && t[end - 1] == ' ')
        --end;
    // to - from is the length of the clause. In "SELECT A FROM T WHERE A=1" FROM is at index 9 and
    // the trimmed end at 15, giving 10 and 16, the six characters "FROM T".
    from = fromIndex + 1;
    to = end + 1;
}

std::string MakeCountQuery(std::string_view select)
{
    if (PosCI("SELECT", select) == 0)
        return {};
    std::size_t from = 0, to = 0;
    GetFromRange(select, from, to);
    if (from == 0)
        return {};
    std::string r = "Select Count(*) ";
    r.append(select.substr(from - 1, to - from));
    // Searching from FROM onwards keeps out a WHERE inside a subselect of the select list.
    // Grouping and ordering are lost, as only the FROM range and the condition are copied.
    const WhereClause w = GetWhereClause(select.substr(from - 1), 1);
    if (!w.Condition.empty())
        r += "\r\n WHERE " + w.Condition;
    return r;
}

// ---- Modified table -------------------------------------------------------------

std::string GetModifiedTable(std::string_view text, bool normalized)
{
    // The extra blank lets " INSERT " and the others match a statement that begins with its
    // keyword.
    const std::string w = " " + (normalized ? std::string(text) : NormalizeSQL(text, '@'));
    auto charAt = [&](std::size_t i) { return i < w.size() ? w[i] : '\0'; };
    std::size_t p = w.find(" INSERT ");
    if (p == npos)
        p = w.find(" UPDATE ");
    if (p == npos)
        p = w.find(" DELETE ");
    if (p == npos)
        return {};
    if (w.compare(p, 8, " UPDATE ") == 0) {
        // A quoted name may hold blanks, so it is cut out at the quotes. The substring starts just
        // before the opening quote, which makes the name its second word.
        if (charAt(p + 8) == '"')
            return ExtractWord(2, std::string_view(w).substr(std::min<std::size_t>(7, w.size())), "\"");
        return ExtractWord(2, w, " ");
    }
    if (charAt(p + 13) == '"')
        return ExtractWord(2, std::string_view(w).substr(std::min<std::size_t>(12, w.size())), "\"");
    // Word 3 follows "INSERT INTO" or "DELETE FROM". Normalizing puts a blank before "(", so
    // "insert into T(A)" still gives "T".
    return ExtractWord(3, w, " ");
}

// ---- Tables of the FROM clause ----------------------------------------------------

std::string JoinsToCommas(std::string_view text)
{
    const std::size_t p = PosCI(" JOIN ", text);
    if (p == 0)
        return std::string(text);
    // The blank before JOIN is kept in front of the comma, so a LEFT or INNER before it still has
    // blanks on both sides and is removed by the loop below: "A LEFT JOIN B" becomes "A LEFT , B",
    // then "A , B".
    std::string r = std::string(text.substr(0, p)) + ", " + std::string(text.substr(p - 1 + 6));
    for (const char* word : {" LEFT ", " RIGHT ", " FULL ", " INNER ", " OUTER "})
        r = ReplaceStrCI(r, word, " ");
    // Has to follow the removal of the qualifiers, so that later joins of every kind are plain "
    // JOIN " by now.
    r = ReplaceStrCI(r, " JOIN ", " , ");
    // Join conditions run from " ON " to the next comma. Removing one cannot create
    // another before the comma, so one pass does what repeated searching would.
    const std::string upper = UpperCase(r);
    std::string out;
    std::size_t i = 0;
    for (std::size_t on = upper.find(" ON "); on != npos; on = upper.find(" ON ", i)) {
        out.append(r, i, on - i);
        const std::size_t comma = r.find(',', on);
        // The comma itself is kept, as it separates this entry from the next; without one, the
        // condition runs to the end.
        i = comma == npos ? r.size() : comma;
        if (comma == npos)
            break;
    }
    out.append(r, i, npos);
    return out;
}

std::string RemoveParenthesized(std::string_view text)
{
    // One element (comma to comma) is removed at a time, left to right; what lies
    // before a removed element is never looked at again.
    std::string out;
    std::size_t i = 0;
    for (;;) {
        const std::size_t open = text.find('(', i);
        if (open == npos)
            break;
        std::size_t close = npos;
        int depth = 1;
        for (std::size_t k = open + 1; k < text.size(); ++k) {
            if (text[k] == '(') {
                ++depth;
            } else if (text[k] == ')' && --depth == 0) {
                close = k;
                break;
            }
        }
        // An unclosed parenthesis, or one closed by the last character of the text, ends the
        // removal, and the rest is kept as it stands.
        if (close == npos || close == text.size() - 1)
            break;
        // The element starts at the nearest comma at or before "(" (after a removal
        // the remaining text always starts with one), or at the start of the text.
        const std::size_t comma = text.substr(i, open - i + 1).rfind(',');
        // rfind counts from i, hence the addition. In "A a, (select 1 from x) s, B b" the element
        // starts at the comma at index 3 and ends before the next one, leaving "A a, B b".
        const std::size_t start = comma == npos ? i : i + comma;
        out.append(text.substr(i, start - i));
        const std::size_t next = text.find(',', close + 1);
        i = next == npos ? text.size() : next;
    }
    out.append(text.substr(i));
    return out;
}

std::vector<std::string> GetTablesList(std::string_view select)
{
    std::vector<std::string> list;
    if (Trim(select).empty())
        return list;
    std::size_t from = 0, to = 0;
    GetFromRange(select, from, to);
    // Keeps the unsigned to - from - 4 below from wrapping around.
    if (from == 0 || to < from + 4)
        return list;
    std::string t = Trim(select.substr(from - 1 + 4, to - from - 4));
    t = Trim(ReplaceStr(t, "\r", " "));
    t = Trim(ReplaceStr(t, "\n", " "));
    if (t.empty())
        return list;
    // Joins go first: the parentheses of an ON condition disappear with it. In "A join B on
    // (A.X=B.X), C" RemoveParenthesized would otherwise drop A and B as well.
    if (PosCI(" JOIN ", t) != 0)
        t = JoinsToCommas(t);
    if (t.find('(') != npos)
        t = RemoveParenthesized(t);
    // Removing a first element leaves a leading comma, which SplitWords ignores.
    for (std::string& word : SplitWords(t, ",")) {
        for (const char* stop : {" ORDER ", " GROUP "}) {
            const std::size_t p = PosCI(stop, word);
            if (p != 0)
                word.resize(p - 1);
        }
        list.push_back(Trim(word));
    }
    return list;
}

std::string AliasToTable(std::string_view select, std::string_view alias)
{
    // The comparison is case-sensitive. For the entry "EMPLOYEE E" the alias "E" gives "EMPLOYEE".
    // Entries are trimmed, so a table name without an alias does not match at its own start.
    const std::string key = " " + std::string(alias);
    for (const std::string& entry : GetTablesList(select)) {
        const std::size_t p = entry.find(key);
        if (p != npos)
            return Trim(std::string_view(entry).substr(0, p));
    }
    return std::string(alias);
}

std::string FullFieldName(std::string_view select, std::string_view name)
{
    const std::size_t dot = name.find('.');
    if (dot == npos)
        return std::string(name);
    // The dot stays with the field part: "E.NAME" becomes "EMPLOYEE.NAME".
    return AliasToTable(select, name.substr(0, dot)) + std::string(name.substr(dot));
}

// ---- ORDER BY -----------------------------------------------------------------

std::optional<std::vector<OrderByItem>> GetOrderInfo(std::string_view select)
{
    const std::string t = BreaksToBlanks(ReplaceStr(select, "\r\n", " "));
    const std::size_t order = PosCI(" ORDER ", t);
    if (order == 0)
        return std::nullopt;
    // " BY " may share the blank that ends " ORDER ".
    const std::size_t byOffset = order - 1 + 6;
    const std::size_t by = PosCI(" BY ", std::string_view(t).substr(byOffset));
    if (by == 0)
        return std::nullopt;
    std::vector<OrderByItem> items;
    // The list runs to the end of the text. The offset skips the four characters of " BY ".
    for (const std::string& raw : SplitWords(std::string_view(t).substr(byOffset + by - 1 + 4), ",")) {
        std::string item = Trim(raw);
        if (WordCount(item, ".") >= 2)
            item = ExtractWord(1, item, ".") + "." + Trim(ExtractWord(2, item, "."));
        item = ReplaceStr(item, "\"", "");
        if (const std::size_t p = PosCI(" COLLATE", item))
            item.resize(p - 1);
        OrderByItem entry;
        // Everything from the keyword on is cut, so "NAME DESC" gives the field "NAME" in
        // descending order. An item with neither keyword keeps the default, ascending.
        if (const std::size_t p = PosCI(" DESC", item)) {
            item.resize(p - 1);
            entry.Ascending = false;
        } else if (const std::size_t q = PosCI(" ASC", item)) {
            item.resize(q - 1);
        }
        entry.Field = item;
        items.push_back(entry);
    }
    // An ORDER BY with nothing after it gives an empty list, which differs from no value.
    return items;
}

// ---- Adding a condition -------------------------------------------------------------

std::string AddWhereCondition(std::string_view select, std::string_view condition)
{
    if (Trim(condition).empty())
        return std::string(select);
    const std::string cond(condition);
    const std::size_t where = PosCI("WHERE", select);
    if (where != 0) {
        const std::size_t after = where - 1 + 5;
        if (after < select.size() && (select[after] == '\n' || select[after] == '\r' || select[after] == ' ')) {
            std::string r(select.substr(0, after + 1));
            const std::string_view rest = select.substr(after + 1);
            // Stopping at the next clause keeps ORDER BY and the like outside the parentheses
            // added below.
            const std::string_view existing = rest.substr(0, TopLevelConditionLength(rest));
            const std::string existingTrimmed = Trim(existing);
            if (existingTrimmed.empty()) {
                // WHERE stands there without a condition, so the new one goes in alone and any
                // following clause moves to the next line.
                r += "\r\n    " + cond;
                if (!Trim(rest).empty())
                    r += "\r\n    " + std::string(rest);
                return r;
            }
            // Both sides in parentheses: "new and a or b" would filter only a.
            const std::string_view tail = rest.substr(TrimRight(existing).size());
            // Adding "d=3" to "where a=1 or b=2 order by c" gives "(d=3) and (a=1 or b=2) order by
            // c", apart from line breaks. The tail begins right after the trimmed condition, so
            // its original spacing survives.
            r += "\r\n    (" + cond + ") and \r\n    (" + existingTrimmed + ")";
            r.append(tail);
            return r;
        }
    }
    // GROUP is tried before ORDER because it comes first in a select; otherwise the new WHERE
    // would land between the two clauses.
    std::size_t at = PosCI("GROUP ", select);
    if (at == 0)
        at = PosCI("ORDER ", select);
    if (at == 0)
        return std::string(select) + " WHERE " + "\r\n    " + cond;
    return std::string(select.substr(0, at - 1)) + " WHERE " + "\r\n    " + cond + "\r\n    " +
           std::string(select.substr(at - 1));
}

} // namespace qv
