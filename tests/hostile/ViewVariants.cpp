/*
 * Builds the altered CREATE VIEW texts for one view from its name, columns and stored select. The
 * select is split into tokens with their parenthesis depth, and edits are made at token positions
 * in the original string, so its comments and layout survive. Where the select list cannot be
 * extended in place, or the columns are to be reversed, the select is wrapped as a derived table
 * instead. Variants puts these together and leaves out those that do not fit the view.
 */
#include "tests/hostile/ViewVariants.h"

#include "platform/TextCase.h"
#include "sql/SqlLexer.h"

#include <algorithm>

namespace qv::test {

namespace {

struct TToken {
    bool word;               // a bare identifier or keyword
    std::size_t begin, end;  // [begin, end)
    int depth;               // parentheses open before it
    std::string upper;       // words upper-cased, else the text
};

// The significant tokens of a select (comments and blanks dropped), with their depth.
std::vector<TToken> Tokens(const std::string& text)
{
    std::vector<TToken> tokens;
    TSqlLexer lexer(text);
    int depth = 0;
    for (TSqlToken t; lexer.NextCode(t);) {
        // The depth drops before ")" is stored and rises after "(" is stored, so both carry the
        // outer depth: in "a ( b ) c" only b has depth 1.
        if (t.IsSymbol(")"))
            --depth;
        const bool word = t.Kind == TSqlTokenKind::Identifier;
        tokens.push_back({word, t.Begin, t.End, depth, word ? UpperCaseAscii(t.Text) : std::string(t.Text)});
        if (t.IsSymbol("("))
            ++depth;
    }
    return tokens;
}

bool IsTopWord(const TToken& t, const char* word) { return t.depth == 0 && t.word && t.upper == word; }

// Words that can follow the FROM clause when there is no WHERE; a new WHERE has to go before them.
// WITH covers a trailing check option.
bool EndsAQuery(const TToken& t)
{
    static const char* const words[] = {"GROUP", "HAVING", "PLAN",  "UNION", "ORDER", "ROWS",
                                        "WINDOW", "FETCH", "OFFSET", "WITH",  "FOR"};
    return t.depth == 0 && t.word &&
           std::any_of(std::begin(words), std::end(words), [&](const char* w) { return t.upper == w; });
}

// Positions (in tokens) of each top-level SELECT and the FROM that ends its list.
std::vector<std::pair<std::size_t, std::size_t>> SelectLists(const std::vector<TToken>& tokens)
{
    std::vector<std::pair<std::size_t, std::size_t>> lists;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!IsTopWord(tokens[i], "SELECT"))
            continue;
        // Only depth 0 counts, so the FROM of a subselect or of EXTRACT(YEAR FROM d) is passed
        // over. "select 1 from t union select 2 from t" gives the pairs (0, 2) and (5, 7).
        for (std::size_t j = i + 1; j < tokens.size(); ++j)
            if (IsTopWord(tokens[j], "FROM")) {
                lists.emplace_back(i, j);
                i = j;
                break;
            }
    }
    return lists;
}

// Whether the select list of the query at `select` is a bare "*", which takes no other item.
bool BareStar(const std::vector<TToken>& tokens, std::size_t select, std::size_t from)
{
    for (std::size_t i = select + 1; i < from; ++i) {
        if (tokens[i].depth != 0 || tokens[i].upper != "*")
            continue;
        // The token before tells a bare star from T.* or a product. After FIRST 5 or SKIP 5 the
        // keyword is two tokens back.
        const std::string& before = tokens[i - 1].upper;
        if (before == "SELECT" || before == "DISTINCT" || before == "ALL")
            return true;
        if (i >= 2 && (tokens[i - 2].upper == "FIRST" || tokens[i - 2].upper == "SKIP"))
            return true;
    }
    return false;
}

std::string Joined(const TServerNames& names, const std::vector<std::string>& columns, const std::string& prefix = {})
{
    std::string text;
    for (std::size_t i = 0; i < columns.size(); ++i)
        text += (i ? ", " : "") + prefix + names.Format(columns[i]);
    return text;
}

// The select read as a derived table, its columns named as the view names them.
std::string Derived(const TServerNames& names, const TViewFacts& view, const std::vector<std::string>& items)
{
    // The alias list keeps the view's order, as the inner select does, while the outer list
    // follows `items`: A, B reversed gives SELECT Q$.B, Q$.A over Q$ (A, B). The line break before
    // the closing parenthesis keeps a trailing line comment from swallowing it.
    return "SELECT " + Joined(names, items, "Q$.") + "\nFROM (\n" + view.Select + "\n) Q$ (" +
           Joined(names, view.Columns) + ")";
}

} // namespace

std::string ViewText(const TServerNames& names, const std::string& view, const std::vector<std::string>& columns,
                     const std::string& select)
{
    return "CREATE VIEW " + names.Format(view) + " (" + Joined(names, columns) + ") AS\n" + select + "\n";
}

std::optional<std::string> WithWhereOneEqualsOne(const std::string& select)
{
    const auto tokens = Tokens(select);
    const auto lists = SelectLists(tokens);
    if (lists.empty())
        return std::nullopt;
    // Starts after the first FROM, so only the first query of a UNION gets the condition. AND
    // binds tighter than OR: "WHERE 1 = 1 AND A = 1 OR B = 2" selects the same rows as before.
    for (std::size_t i = lists.front().second + 1; i < tokens.size(); ++i) {
        if (IsTopWord(tokens[i], "WHERE"))
            return select.substr(0, tokens[i].end) + " 1 = 1 AND" + select.substr(tokens[i].end);
        if (EndsAQuery(tokens[i]))
            return select.substr(0, tokens[i].begin) + "WHERE 1 = 1\n" + select.substr(tokens[i].begin);
    }
    return select + "\nWHERE 1 = 1";
}

std::optional<std::string> WithColumnAtEnd(const std::string& select)
{
    const auto tokens = Tokens(select);
    const auto lists = SelectLists(tokens);
    if (lists.empty())
        return std::nullopt;
    // The queries of a UNION must have equally many columns, so a single bare star rules out the
    // edit for all of them.
    for (const auto& [s, f] : lists)
        if (BareStar(tokens, s, f))
            return std::nullopt;
    std::string text = select;
    // From the last, so that earlier positions stay valid.
    for (auto it = lists.rbegin(); it != lists.rend(); ++it) {
        // The item goes right before FROM, on a line of its own, so a line comment ending the list
        // cannot hide it.
        const std::size_t at = tokens[it->second].begin;
        text = text.substr(0, at) + "\n, 0\n" + text.substr(at);
    }
    return text;
}

bool HasCheckOption(const std::string& select)
{
    const auto tokens = Tokens(select);
    const std::size_t n = tokens.size();
    // The size is tested first, since n - 3 would wrap around on a shorter text.
    return n >= 3 && IsTopWord(tokens[n - 3], "WITH") && IsTopWord(tokens[n - 2], "CHECK") &&
           IsTopWord(tokens[n - 1], "OPTION");
}

std::vector<TVariant> Variants(const TServerNames& names, const TViewFacts& view)
{
    std::vector<TVariant> variants;
    if (const auto where = WithWhereOneEqualsOne(view.Select))
        variants.push_back({"where 1 = 1", ViewText(names, view.Name, view.Columns, *where)});
    std::vector<std::string> added = view.Columns;
    added.push_back(AddedColumn);
    // A view WITH CHECK OPTION takes only plain columns.
    if (HasCheckOption(view.Select)) {
    } else if (const auto column = WithColumnAtEnd(view.Select)) {
        variants.push_back({"added column", ViewText(names, view.Name, added, *column)});
    } else {
        std::string select = Derived(names, view, view.Columns);
        // The first "\nFROM" is the one Derived wrote, as the view's own select comes after it, so
        // ", 0" ends the outer list.
        select = select.substr(0, select.find("\nFROM")) + ", 0" + select.substr(select.find("\nFROM"));
        variants.push_back({"added column", ViewText(names, view.Name, added, select)});
    }
    // With one column the reversal would change nothing.
    if (view.Columns.size() > 1 && !HasCheckOption(view.Select)) {
        std::vector<std::string> reversed(view.Columns.rbegin(), view.Columns.rend());
        variants.push_back(
            {"reversed columns", ViewText(names, view.Name, reversed, Derived(names, view, reversed))});
    }
    return variants;
}

} // namespace qv::test
