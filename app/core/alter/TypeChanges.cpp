/*
 * Compares the column types of views as read before and after an alteration and turns the
 * differences into note lines. Notes walks the views in the order given, matches columns by name
 * and compares types mostly by their SQL text. Where the new type is one a Firebird 3 client
 * cannot read, it adds a second line that proposes a CAST, and only then reads the view's select
 * for the expression to put in it. The order of the views matters: a column can be traced to its
 * source only if the source's view came earlier.
 */
#include "app/core/alter/TypeChanges.h"

#include "sql/SqlLexer.h"
#include "sql/StdFuncs.h"

#include <set>

namespace qv {

namespace {

// Only the type code decides, so a NUMERIC whose storage is INT128 counts as new whatever its
// scale.
bool IsNew(const TSqlType& type)
{
    switch (type.type) {
    case rftDecFloat16:
    case rftDecFloat34:
    case rftInt128:
    case rftTimeTz:
    case rftTimestampTz:
        return true;
    default:
        return false;
    }
}

// The type as the notes write it; a NUMERIC held in an INT128 says so.
std::string Shown(const TSqlType& type)
{
    std::string text = TypeSql(type);
    // A type without an SQL text is shown by its code, so the note still has something to name.
    if (text.empty())
        return "type " + std::to_string(type.type);
    if (type.type == rftInt128 && text != "INT128")
        text += " (an INT128)";
    return text;
}

// Types are equal when they read the same in SQL. If either has no text, the four stored fields
// decide instead.
bool SameType(const TSqlType& a, const TSqlType& b)
{
    const std::string sa = TypeSql(a), sb = TypeSql(b);
    if (sa.empty() || sb.empty())
        return a.type == b.type && a.subType == b.subType && a.scale == b.scale && a.length == b.length;
    return sa == sb;
}

// The trailing alias of a select item, if it has one: "AS name", or a name right
// after an operand. A reserved word is never an alias (END, NULL, TRUE ...), nor
// the collation after COLLATE.
size_t WithoutAlias(const std::vector<TSqlToken>& item, const TServerNames& names)
{
    size_t n = item.size();
    // The result is how many tokens to keep. At least two are needed, so a lone column name is
    // never taken for its own alias. "A + B AS TOTAL" has five tokens and keeps three; "A TOTAL"
    // keeps one.
    if (n >= 2 && item[n - 1].IsName()) {
        const TSqlToken& last = item[n - 1];
        // A quoted name cannot be a reserved word, so "END" in double quotes may still be an
        // alias.
        const bool reserved = last.Kind == TSqlTokenKind::Identifier && names.IsReserved(SqlNameValue(last));
        if (item[n - 2].IsKeyword("AS"))
            return n - 2;
        const TSqlToken& before = item[n - 2];
        // Without AS, a name is an alias only after something that can end an expression. In "A +
        // B" the token before B is a symbol, so B stays part of the expression.
        const bool operand = (before.IsName() && !before.IsKeyword("COLLATE") &&
                              !(before.Kind == TSqlTokenKind::Identifier && names.IsReserved(SqlNameValue(before)))) ||
                             before.Kind == TSqlTokenKind::Number || before.Kind == TSqlTokenKind::String ||
                             before.IsSymbol(")");
        if (!reserved && operand)
            return n - 1;
    }
    return n;
}

} // namespace

bool TTypeChanges::Firebird3Reads(const TSqlType& type) { return !IsNew(type); }

std::optional<std::vector<std::string>> TTypeChanges::SelectExpressions(const std::string& select,
                                                                        const TServerNames& names)
{
    TSqlLexer::TOptions options;
    // The dialect decides whether double quotes hold a name or a string, which the alias test
    // depends on.
    options.Dialect = names.Dialect();
    const std::vector<TSqlToken> tokens = SqlCodeTokens(select, options);
    // The first SELECT outside parentheses is the main one (a WITH's selects stand in them).
    size_t at = 0;
    int depth = 0;
    for (; at < tokens.size(); ++at) {
        if (tokens[at].IsSymbol("("))
            ++depth;
        else if (tokens[at].IsSymbol(")"))
            --depth;
        else if (depth == 0 && tokens[at].IsKeyword("SELECT"))
            break;
    }
    if (at == tokens.size())
        return std::nullopt;
    ++at;
    // FIRST n, SKIP n, DISTINCT, ALL.
    while (at < tokens.size()) {
        if (tokens[at].IsKeyword("DISTINCT") || tokens[at].IsKeyword("ALL")) {
            ++at;
        } else if ((tokens[at].IsKeyword("FIRST") || tokens[at].IsKeyword("SKIP")) && at + 1 < tokens.size()) {
            // Steps over the keyword and its argument. For "FIRST 5" that is all; if the argument
            // opened a parenthesis, the loop below goes on to the one that closes it.
            at += 2;
            if (tokens[at - 1].IsSymbol("(")) {
                for (int open = 1; at < tokens.size() && open > 0; ++at)
                    open += tokens[at].IsSymbol("(") ? 1 : tokens[at].IsSymbol(")") ? -1 : 0;
            }
        } else {
            break;
        }
    }
    std::vector<std::string> expressions;
    std::vector<TSqlToken> item;
    auto take = [&]() -> bool {
        const size_t n = WithoutAlias(item, names);
        // An empty item is caught first, so back() is never called on one. Both "*" and "C.*" end
        // in a star and give up the whole list, while COUNT(*) ends in a parenthesis and passes.
        if (n == 0 || item.back().IsSymbol("*"))
            return false;
        // Cut from the original text rather than joined from tokens, so blanks and comments inside
        // the expression stay as written.
        expressions.emplace_back(select.substr(item.front().Begin, item[n - 1].End - item.front().Begin));
        item.clear();
        return true;
    };
    depth = 0;
    for (; at < tokens.size(); ++at) {
        const TSqlToken& token = tokens[at];
        if (token.IsSymbol("("))
            ++depth;
        else if (token.IsSymbol(")"))
            --depth;
        // Only depth 0 separates items: the comma of COALESCE(A, 0) and the FROM of EXTRACT(YEAR
        // FROM D) belong to their expressions.
        if (depth == 0 && (token.IsSymbol(",") || token.IsKeyword("FROM"))) {
            if (!take())
                return std::nullopt;
            if (token.IsKeyword("FROM"))
                break;
            continue;
        }
        item.push_back(token);
    }
    if (at == tokens.size())
        return std::nullopt;  // no FROM: not a select this reads
    // Goes on from the FROM to the end of the select; a UNION inside a derived table or subquery
    // does not count.
    for (depth = 0; at < tokens.size(); ++at) {
        if (tokens[at].IsSymbol("("))
            ++depth;
        else if (tokens[at].IsSymbol(")"))
            --depth;
        else if (depth == 0 && tokens[at].IsKeyword("UNION"))
            return std::nullopt;
    }
    return expressions;
}

std::vector<std::string> TTypeChanges::Notes(const std::vector<std::string>& views, const TColumns& before,
                                             const TColumns& after, const std::map<std::string, std::string>& selects,
                                             const TServerNames& names)
{
    std::vector<std::string> notes;
    // Columns whose new type a Firebird 3 client cannot read, as "VIEW.COLUMN":
    // a column taken from one of them takes its type from it.
    std::set<std::string> unreadable;
    for (const auto& view : views) {
        const auto old = before.find(view);
        const auto now = after.find(view);
        if (old == before.end() || now == after.end())
            continue;
        // The outer optional tells whether the select has been read yet, the inner one whether it
        // gave a list. A view with several such columns is so read once, even when the reading
        // fails.
        std::optional<std::optional<std::vector<std::string>>> expressions;
        for (size_t i = 0; i < now->second.size(); ++i) {
            const auto& column = now->second[i];
            const TCatalogueReads::TViewColumn* was = nullptr;
            // Matched by name, so a column that moved is compared with itself, and one that was
            // added or renamed gets no note.
            for (const auto& o : old->second)
                if (o.name == column.name)
                    was = &o;
            if (!was || SameType(was->type, column.type))
                continue;
            const std::string name = view + "." + column.name;
            notes.push_back("[Note]: Column " + name + " changes type: " + Shown(was->type) + " becomes " +
                            Shown(column.type));
            if (Firebird3Reads(column.type) || !Firebird3Reads(was->type))
                continue;
            unreadable.insert(name);
            std::string line = "[Note]: Programs with a Firebird 3 client cannot read " + name + " as " +
                               TypeSql(column.type) + ": ";
            const std::string keep = TypeSql(was->type);
            const std::string from = column.baseRelation + "." + column.baseField;
            // If V2.TOTAL is based on V1.TOTAL and that is already in the set, the note points to
            // V1.TOTAL, and the CAST is proposed there alone.
            if (!column.baseField.empty() && unreadable.count(from)) {
                line += "it takes its type from " + from;
            } else {
                if (!expressions) {
                    const auto select = selects.find(view);
                    expressions = select == selects.end() ? std::nullopt : SelectExpressions(select->second, names);
                }
                // Expressions are picked by position, so their number must equal the view's column
                // count; otherwise the note speaks of the column without quoting an expression.
                if (*expressions && (*expressions)->size() == now->second.size())
                    line += "CAST(" + Trim((**expressions)[i]) + " AS " + keep + ") in the text of " + view +
                            " keeps " + keep;
                else
                    line += "a CAST of that column AS " + keep + " in the text of " + view + " keeps " + keep;
            }
            notes.push_back(line);
        }
    }
    return notes;
}

} // namespace qv
