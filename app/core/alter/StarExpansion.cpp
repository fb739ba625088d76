/*
 * Writes out the stars of a text's select lists as column names where they cover a relation whose
 * columns change, and leaves the rest of the text as it stands. The text is cut into tokens that
 * remember their place; TReader finds each select with its stars and FROM sources; WriteOut
 * matches the two and edits a copy of the text at those places. The reading goes by keywords and
 * parentheses and is not a full parse. A star that should be written out but cannot be stays where
 * it is and adds a line to the result's problems.
 */
#include "app/core/alter/StarExpansion.h"

#include "sql/SqlLexer.h"

#include <algorithm>
#include <initializer_list>
#include <set>

namespace qv {

namespace {

// The offsets count from the start of the lexed text, with end one past the token, and are valid
// for that text only.
struct TToken {
    enum class TKind { Word, Quoted, Open, Close, Comma, Dot, Star, Other };
    TKind kind = TKind::Other;
    std::string name;  // a word upper-cased, a quoted name as written without its quotes
    size_t start = 0, end = 0;
};
using K = TToken::TKind;

// Numbers, operators and the like are kept as Other, because Query tells a star item by the number
// and kinds of its tokens: 2 * 3 makes three tokens and is no star.
std::vector<TToken> Tokens(std::string_view text, int dialect)
{
    std::vector<TToken> tokens;
    TSqlLexer lexer(text, TSqlLexer::TOptions{dialect, false});
    for (TSqlToken t; lexer.NextCode(t);) {
        TToken token{K::Other, {}, t.Begin, t.End};
        if (t.Kind == TSqlTokenKind::Identifier) {
            token.kind = K::Word;
            token.name = SqlNameValue(t);
        } else if (t.Kind == TSqlTokenKind::QuotedIdentifier) {
            token.kind = K::Quoted;
            token.name = SqlNameValue(t);
        } else if (t.IsSymbol("(")) {
            token.kind = K::Open;
        } else if (t.IsSymbol(")")) {
            token.kind = K::Close;
        } else if (t.IsSymbol(",")) {
            token.kind = K::Comma;
        } else if (t.IsSymbol(".")) {
            token.kind = K::Dot;
        } else if (t.IsSymbol("*")) {
            token.kind = K::Star;
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Quoted names never match, so a column called "ORDER" ends no clause. The words must be given in
// upper case, as token names are.
bool IsWord(const TToken& t, std::initializer_list<const char*> words)
{
    return t.kind == K::Word && std::any_of(words.begin(), words.end(), [&](const char* w) { return t.name == w; });
}

// Words that end a FROM clause at its own level.
bool EndsFrom(const TToken& t)
{
    // A closing parenthesis ends the FROM of a subquery. Inner pairs are stepped over whole, so
    // the one met here is the enclosing one.
    return t.kind == K::Close || IsWord(t, {"WHERE", "GROUP", "HAVING", "ORDER", "UNION", "PLAN", "ROWS", "FETCH",
                                           "OFFSET", "WINDOW", "FOR", "WITH", "EXCEPT", "INTERSECT"});
}

// Words that begin a join.
bool BeginsJoin(const TToken& t)
{
    return IsWord(t, {"JOIN", "INNER", "LEFT", "RIGHT", "FULL", "OUTER", "CROSS", "NATURAL"});
}

// A source of a FROM clause.
struct TSource {
    std::string qualifier;  // as written: the alias, else the relation's name
    std::string name;       // the alias or the relation, as the server stores it
    std::string relation;   // a relation or a procedure, as stored; empty for a derived table
};

// One select: its list's star items and its FROM clause's sources.
struct TQuery {
    struct TStar {
        size_t first = 0, last = 0;  // the item's tokens
        std::string qualifier;       // empty for a bare star
    };
    std::vector<TStar> stars;
    std::vector<TSource> sources;
    bool natural = false;  // a NATURAL join or USING: a bare star takes their columns once
};

// Holds a reference to the tokens and a view of the text: both must outlive the reader, and the
// tokens must come from that text.
class TReader {
public:
    TReader(const std::vector<TToken>& tokens, std::string_view text) : t_(tokens), text_(text) {}

    // The names the text gives its common table expressions: they are no relations.
    std::set<std::string> CommonTables() const
    {
        std::set<std::string> names;
        for (size_t i = 0; i < t_.size(); ++i) {
            // WITH CHECK OPTION and WITH LOCK begin with the same word but name no tables.
            if (!IsWord(t_[i], {"WITH"}) || i + 1 >= t_.size() || IsWord(t_[i + 1], {"CHECK", "LOCK", "LOCAL", "CASCADED"}))
                continue;
            size_t j = i + 1;
            if (IsWord(t_[j], {"RECURSIVE"}))
                ++j;
            // Each turn takes a name, an optional column list, AS and the body: WITH A AS (...), B
            // (X) AS (...) gives A and B. The bodies are jumped over here, but the outer loop goes
            // on just after WITH and still finds one nested in a body.
            while (j < t_.size() && (t_[j].kind == K::Word || t_[j].kind == K::Quoted)) {
                names.insert(t_[j].name);
                ++j;
                if (j < t_.size() && t_[j].kind == K::Open)
                    j = Skip(j);
                if (j < t_.size() && IsWord(t_[j], {"AS"}))
                    ++j;
                if (j < t_.size() && t_[j].kind == K::Open)
                    j = Skip(j);
                if (j < t_.size() && t_[j].kind == K::Comma)
                    ++j;
                else
                    break;
            }
        }
        return names;
    }

    // Every select of the text.
    std::vector<TQuery> Queries() const
    {
        std::vector<TQuery> queries;
        // The scan does not jump past a select it has read, so subqueries and the branches of a
        // UNION each get a query of their own.
        for (size_t i = 0; i < t_.size(); ++i)
            if (IsWord(t_[i], {"SELECT"}))
                queries.push_back(Query(i + 1));
        return queries;
    }

    std::string Raw(size_t token) const { return std::string(text_.substr(t_[token].start, t_[token].end - t_[token].start)); }

private:
    // The index after the parenthesis that closes the one at `open`.
    size_t Skip(size_t open) const
    {
        // A parenthesis that is never closed gives the token count, which ends the callers' loops.
        int depth = 0;
        for (size_t i = open; i < t_.size(); ++i) {
            if (t_[i].kind == K::Open)
                ++depth;
            else if (t_[i].kind == K::Close && --depth == 0)
                return i + 1;
        }
        return t_.size();
    }

    // The next token at this level from `i` for which `stop` holds (or the end).
    template <typename TStop>
    size_t Find(size_t i, TStop stop) const
    {
        // The stop test comes first, so it may ask for a closing parenthesis; what lies inside a
        // pair is never shown to it.
        while (i < t_.size() && !stop(t_[i])) {
            if (t_[i].kind == K::Open)
                i = Skip(i);
            else
                ++i;
        }
        return i;
    }

    TQuery Query(size_t i) const
    {
        TQuery query;
        // FIRST n, SKIP n, DISTINCT, ALL before the list.
        while (i < t_.size() && IsWord(t_[i], {"FIRST", "SKIP", "DISTINCT", "ALL"})) {
            // FIRST 10 takes one token more, FIRST (...) the whole pair. Left in, the operand
            // would join the first item, and a star after it would no longer stand alone.
            const bool operand = IsWord(t_[i], {"FIRST", "SKIP"});
            ++i;
            if (operand && i < t_.size())
                i = t_[i].kind == K::Open ? Skip(i) : i + 1;
        }
        // The FROM in EXTRACT(YEAR FROM D) lies inside parentheses and is not taken for the
        // clause.
        const size_t from = Find(i, [](const TToken& t) { return IsWord(t, {"FROM"}) || EndsFrom(t); });
        // The list's items, between commas at this level.
        for (size_t item = i; item < from;) {
            // The comma search can run on into the FROM clause, so `from` bounds it. With T.*, B
            // starting at token 1 the comma is token 4, and tokens 1 to 3 form a qualified star;
            // COUNT(*) makes four tokens and is none.
            const size_t end = std::min(from, Find(item, [](const TToken& t) { return t.kind == K::Comma; }));
            if (end == item + 1 && t_[item].kind == K::Star)
                query.stars.push_back({item, item, {}});
            else if (end == item + 3 && (t_[item].kind == K::Word || t_[item].kind == K::Quoted) &&
                     t_[item + 1].kind == K::Dot && t_[item + 2].kind == K::Star)
                query.stars.push_back({item, item + 2, t_[item].name});
            item = end + 1;
        }
        if (from < t_.size() && IsWord(t_[from], {"FROM"}))
            Sources(from + 1, query);
        return query;
    }

    // The sources of a FROM clause from `i`, up to the end of the clause.
    size_t Sources(size_t i, TQuery& query) const
    {
        // Every branch moves on by at least one token, so the loop also ends on text it does not
        // understand.
        while (i < t_.size() && !EndsFrom(t_[i])) {
            if (t_[i].kind == K::Comma) {
                ++i;
                continue;
            }
            if (BeginsJoin(t_[i])) {
                if (IsWord(t_[i], {"NATURAL"}))
                    query.natural = true;
                ++i;
                continue;
            }
            if (IsWord(t_[i], {"ON"})) {
                // Commas between a function's arguments are inside parentheses and do not end the
                // condition.
                i = Find(i + 1, [](const TToken& t) { return t.kind == K::Comma || BeginsJoin(t) || EndsFrom(t); });
                continue;
            }
            if (IsWord(t_[i], {"USING"})) {
                query.natural = true;
                i = i + 1 < t_.size() && t_[i + 1].kind == K::Open ? Skip(i + 1) : i + 1;
                continue;
            }
            if (IsWord(t_[i], {"LATERAL"})) {
                ++i;
                continue;
            }
            i = Source(i, query);
        }
        return i;
    }

    size_t Source(size_t i, TQuery& query) const
    {
        TSource source;
        if (t_[i].kind == K::Open) {
            const bool derived = i + 1 < t_.size() && IsWord(t_[i + 1], {"SELECT", "WITH"});
            if (!derived) {
                // A joined table in parentheses: its sources are this select's.
                Sources(i + 1, query);
                // The inner call stopped at the closing parenthesis; Skip gives the index after
                // it. A NATURAL or USING found inside marks this same query.
                return Skip(i);
            }
            // The relation stays empty, and Queries reads the select inside on its own.
            i = Skip(i);
        } else if (t_[i].kind == K::Word || t_[i].kind == K::Quoted) {
            // These hold until an alias is found. EMPLOYEE E ends with the name E and the relation
            // EMPLOYEE: E.* then matches, EMPLOYEE.* does not, and the columns are looked up under
            // EMPLOYEE.
            source.qualifier = Raw(i);
            source.name = source.relation = t_[i].name;
            ++i;
            if (i < t_.size() && t_[i].kind == K::Open)  // a procedure's arguments
                i = Skip(i);
        } else {
            return i + 1;
        }
        if (i < t_.size() && IsWord(t_[i], {"AS"}))
            ++i;
        // A bare word is an alias only if it cannot continue the clause: in A LEFT JOIN B, LEFT
        // must be left for Sources.
        if (i < t_.size() && ((t_[i].kind == K::Word && !BeginsJoin(t_[i]) && !EndsFrom(t_[i]) &&
                               !IsWord(t_[i], {"ON", "USING", "LATERAL"})) ||
                              t_[i].kind == K::Quoted)) {
            source.qualifier = Raw(i);
            source.name = t_[i].name;
            ++i;
            if (i < t_.size() && t_[i].kind == K::Open && source.relation.empty())  // a derived table's column names
                i = Skip(i);
        }
        query.sources.push_back(std::move(source));
        return i;
    }

    const std::vector<TToken>& t_;
    std::string_view text_;
};

} // namespace

TStarExpansion::TResult TStarExpansion::WriteOut(std::string_view text, const TColumns& changed,
                                                 const TServerNames& names)
{
    TResult result;
    result.text = std::string(text);
    const std::vector<TToken> tokens = Tokens(text, names.Dialect());
    const TReader reader(tokens, text);
    const std::set<std::string> common = reader.CommonTables();
    // What a source's star stands for when its relation changes; nothing when it does not.
    const auto columnsOf = [&](const TSource& source) -> const std::vector<std::string>* {
        // A common table expression may share its name with a changed relation, but its columns
        // come from its own select.
        if (source.relation.empty() || common.count(source.relation))
            return nullptr;
        const auto found = changed.find(source.relation);
        return found == changed.end() ? nullptr : &found->second;
    };
    const auto list = [&](const std::string& qualifier, const std::vector<std::string>& columns) {
        std::string written;
        for (const auto& column : columns)
            written += (written.empty() ? "" : ", ") + (qualifier.empty() ? "" : qualifier + ".") + names.Format(column);
        return written;
    };
    struct TReplacement {
        size_t start, end;
        std::string text;
    };
    std::vector<TReplacement> replacements;
    for (const TQuery& query : reader.Queries()) {
        for (const auto& star : query.stars) {
            std::string written;
            if (!star.qualifier.empty()) {
                const auto source = std::find_if(query.sources.begin(), query.sources.end(),
                                                 [&](const TSource& s) { return s.name == star.qualifier; });
                // A qualifier that matches no source of this select, or one whose relation does
                // not change, leaves the star alone.
                const auto* columns = source == query.sources.end() ? nullptr : columnsOf(*source);
                if (!columns)
                    continue;
                written = list(source->qualifier, *columns);
            } else {
                // This test comes before the problems are noted, so a NATURAL join or a nameless
                // derived table counts as one only where a source changes.
                if (std::none_of(query.sources.begin(), query.sources.end(),
                                 [&](const TSource& s) { return columnsOf(s) != nullptr; }))
                    continue;
                if (query.natural) {
                    result.problems.push_back("a * over a NATURAL join or a join with USING");
                    continue;
                }
                // One source: its columns plainly; several: each by its qualifier.
                const bool one = query.sources.size() == 1;
                for (const auto& source : query.sources) {
                    if (source.qualifier.empty()) {
                        result.problems.push_back("a * over a derived table without a name");
                        written.clear();
                        break;
                    }
                    const auto* columns = columnsOf(source);
                    // An unchanged source keeps a star of its own, in its place among the others:
                    // with A changing to X and Y, a * over A and B becomes A.X, A.Y, B.*, and over
                    // A alone X, Y.
                    written += (written.empty() ? "" : ", ") +
                               (columns ? list(one ? std::string() : source.qualifier, *columns) : source.qualifier + ".*");
                }
                if (written.empty())
                    continue;
            }
            replacements.push_back({tokens[star.first].start, tokens[star.last].end, written});
        }
    }
    // Going from the end of the text keeps the offsets still to be used right: of stars at 7 and
    // 40, the one at 40 is replaced first and cannot shift the other. The ranges do not overlap,
    // as a star belongs to one item of one select.
    std::sort(replacements.begin(), replacements.end(),
              [](const TReplacement& a, const TReplacement& b) { return a.start > b.start; });
    for (const auto& r : replacements)
        result.text.replace(r.start, r.end - r.start, r.text);
    // This can be true alongside problems: the stars that can be written out are replaced even if
    // another cannot be.
    result.changed = !replacements.empty();
    return result;
}

} // namespace qv
