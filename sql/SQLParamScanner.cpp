#include "sql/SQLParamScanner.h"

#include "client/KDXError.h"
#include "sql/SqlLexer.h"
#include "sql/SqlTxtRtns.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace qv {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kMaxMacroDefault = 255;
// Macro values may make a statement text at most this long (a text written
// longer than this may stay as long, but no longer).
constexpr std::size_t kMaxSubstitutedText = 1024 * 1024;

bool IsIdentChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || c == '%' || c == '.';
}

bool IsMarker(char c)
{
    return c == ':' || c == '?' || c == '@';
}

[[noreturn]] void ParseError(const char* message)
{
    RaiseClientError(ceSQLParseError, {message});
}

// The lexer says where literals, quoted names, comments and PSQL bodies are;
// the names after the markers follow the layer's own, wider syntax ("?NAME",
// "A.B", "@NAME%default"), so they are read here.
class Scanner {
public:
    Scanner(std::string_view text, ScanMode mode) : s_(text), mode_(mode), lexer_(text)
    {
        result_.Text.reserve(text.size() + text.size() / 8 + 16);
    }

    ScanResult Run()
    {
        using K = TSqlTokenKind;
        std::string& out = result_.Text;
        for (TSqlToken t; lexer_.Next(t);) {
            switch (t.Kind) {
            case K::String:
            case K::QuotedIdentifier:
                // A literal closed by the text's very last character counts as
                // unterminated: statement texts always end in a blank.
                if (t.End == s_.size())
                    ParseError("EOF in string detected");
                out += t.Text;
                break;
            case K::UnterminatedString:
            case K::UnterminatedQuotedIdentifier:
                ParseError("EOF in string detected");
            case K::UnterminatedComment:
                ParseError("EOF in comment detected");
            case K::Parameter:
            case K::Operator:
            case K::Punctuation:
            case K::Other:
                if (IsMarker(t.Text.front())) {
                    ReadName(t.Begin);
                    break;
                }
                out += t.Text;
                break;
            default:
                // Names, numbers, white space, comments, and PSQL variables.
                out += t.Text;
                break;
            }
        }
        return std::move(result_);
    }

private:
    bool Continues(char c) const
    {
        return quoted_ || IsIdentChar(c) || (macro_ && c != '\r' && c != ' ');
    }

    // The name after the marker at `at`; the lexer goes on after it.
    void ReadName(std::size_t at)
    {
        std::string& out = result_.Text;
        macro_ = s_[at] == '@';
        out += macro_ ? '@' : '?';
        quoted_ = false;
        name_.clear();
        const std::size_t n = s_.size();
        std::size_t i = at + 1;  // a marker that is the very last character names nothing
        while (i < n) {
            const char c = s_[i];
            const bool hasNext = i + 1 < n;
            const char next = hasNext ? s_[i + 1] : '\0';
            if (c == '"' && !quoted_)
                quoted_ = true;
            else if (Continues(c))
                name_ += c;
            else
                ParseError("Parameter name expected");

            if (quoted_ && hasNext && next == '"') {
                EndName();
                i += 2;  // the closing quote is not copied
                break;
            }
            if (hasNext && Continues(next)) {
                ++i;
                continue;
            }
            EndName();
            ++i;
            // The character that ended the name is copied as it is, never taken
            // for the start of a literal, a comment or a marker; a parenthesis or
            // a semicolon is left to the lexer, which counts them.
            if (hasNext && next != '(' && next != ')' && next != ';') {
                out += next;
                ++i;
            }
            break;
        }
        lexer_.ContinueAt(i);
    }

    void EndName()
    {
        ScannedName found;
        found.IsMacro = macro_;
        found.Quoted = quoted_;
        if (macro_) {
            const std::size_t pct = name_.find('%');
            found.Name = name_.substr(0, pct);
            if (pct != npos) {
                std::string def = name_.substr(pct + 1, kMaxMacroDefault);
                if (!def.empty() && def.front() == '#') {
                    found.MacroQuoted = true;
                    def.erase(0, 1);
                }
                found.Default = std::move(def);
            }
        } else {
            found.Name = name_;
        }
        std::string& out = result_.Text;
        if (mode_ == ScanMode::List || macro_)
            out += quoted_ ? '"' + found.Name + '"' : found.Name;
        out += ' ';
        result_.Names.push_back(std::move(found));
    }

    std::string_view s_;
    ScanMode mode_;
    TSqlLexer lexer_;
    ScanResult result_;
    bool macro_ = false;
    bool quoted_ = false;
    std::string name_;
};

// Every occurrence of a set of keys in a text, in one pass however many keys
// there are and however they overlap (Aho-Corasick): the work is the text, the
// keys and the occurrences, never the text once per key.
class KeyFinder {
public:
    explicit KeyFinder(const std::vector<std::string>& keys)
    {
        nodes_.push_back({});
        for (std::size_t k = 0; k < keys.size(); ++k) {
            int node = 0;
            for (const char c : keys[k]) {
                const auto [edge, added] = edges_.try_emplace(EdgeKey(node, c), static_cast<int>(nodes_.size()));
                if (added)
                    nodes_.push_back({node, 0, -1, -1, nodes_[node].depth + 1, static_cast<unsigned char>(c)});
                node = edge->second;
            }
            nodes_[node].key = static_cast<int>(k);
        }
        // Fall-back links, shallower nodes first.
        std::vector<int> order(nodes_.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = static_cast<int>(i);
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return nodes_[a].depth < nodes_[b].depth; });
        for (const int v : order) {
            Node& node = nodes_[v];
            if (node.depth <= 1)
                continue;
            node.fail = Step(nodes_[node.parent].fail, static_cast<char>(node.byte));
        }
        for (const int v : order) {
            if (v == 0)
                continue;
            const Node& fail = nodes_[nodes_[v].fail];
            nodes_[v].out = fail.key >= 0 ? nodes_[v].fail : fail.out;
        }
    }

    // Calls found(key, start) for every occurrence.
    template <typename F>
    void FindAll(std::string_view text, F found) const
    {
        int state = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            state = Step(state, text[i]);
            for (int v = nodes_[state].key >= 0 ? state : nodes_[state].out; v > 0; v = nodes_[v].out)
                found(static_cast<std::size_t>(nodes_[v].key), i + 1 - static_cast<std::size_t>(nodes_[v].depth));
        }
    }

private:
    struct Node {
        int parent = 0;
        int fail = 0;
        int out = -1;  // the nearest node along the fall-back links that ends a key
        int key = -1;  // the key that ends here
        int depth = 0;
        unsigned char byte = 0;
    };

    static std::uint64_t EdgeKey(int node, char c)
    {
        return static_cast<std::uint64_t>(node) << 8 | static_cast<unsigned char>(c);
    }

    int Step(int state, char c) const
    {
        for (;;) {
            const auto edge = edges_.find(EdgeKey(state, c));
            if (edge != edges_.end())
                return edge->second;
            if (state == 0)
                return 0;
            state = nodes_[state].fail;
        }
    }

    std::vector<Node> nodes_;
    std::unordered_map<std::uint64_t, int> edges_;
};

} // namespace

std::vector<std::string> ScanResult::ParamNames() const
{
    std::vector<std::string> names;
    for (const ScannedName& n : Names)
        if (!n.IsMacro)
            names.push_back(n.Name);
    return names;
}

ScanResult ScanSQLParams(std::string_view text, ScanMode mode)
{
    return Scanner(text, mode).Run();
}

namespace {

// One macro occurrence to replace, from its "@" up to End in the text as written.
struct MacroEdit {
    std::size_t End;
    std::size_t Group;
};

} // namespace

std::string SubstituteMacros(std::string_view text, const std::vector<MacroValue>& macros)
{
    if (text.find('@') == npos || macros.empty())
        return std::string(text);
    // One group per distinct key ("@" and the upper-cased name); the first macro of
    // a key gives its value.
    std::vector<std::string> keys;
    std::vector<std::string> replacements;
    std::unordered_set<std::string> seen;
    for (const MacroValue& m : macros) {
        std::string key = "@" + UpperCase(m.Name);
        if (!seen.insert(key).second)
            continue;
        const std::string quote = m.Quoted ? "'" : "";
        keys.push_back(std::move(key));
        replacements.push_back(" " + quote + m.Value + quote + " ");
    }

    // Every occurrence of every key in the text as written, ignoring case. Values
    // are never searched, so a value holding a macro is inserted as it is and
    // the work stays proportional to the text.
    std::vector<std::vector<std::size_t>> occurrences(keys.size());
    KeyFinder(keys).FindAll(UpperCase(text),
                            [&](std::size_t key, std::size_t at) { occurrences[key].push_back(at); });

    // Macros are applied in list order: where two tokens overlap, the earlier
    // macro's wins, as if each had been replaced in turn. Of each key the first
    // occurrence counts whatever its case, the later ones only as the key is
    // written (upper case); an occurrence is replaced when a blank, "#" or "%"
    // follows it, from its "@" up to and including the next blank.
    std::map<std::size_t, MacroEdit> edits; // by start
    std::size_t resultSize = text.size();
    const std::size_t limit = std::max(kMaxSubstitutedText, text.size());
    for (std::size_t g = 0; g < keys.size(); ++g) {
        const std::string& key = keys[g];
        bool first = true;
        for (const std::size_t at : occurrences[g]) {
            auto next = edits.upper_bound(at);
            if (next != edits.begin() && std::prev(next)->second.End > at)
                continue; // inside a token already replaced: that text is gone
            const std::size_t nextStart = next == edits.end() ? text.size() : next->first;
            if (at + key.size() > nextStart)
                continue;
            if (!first && text.compare(at, key.size(), key) != 0)
                continue;
            first = false;
            const std::size_t after = at + key.size();
            if (after >= text.size() || (text[after] != ' ' && text[after] != '#' && text[after] != '%'))
                continue;
            // The token never runs into another replaced token.
            const std::size_t blank = text.find(' ', after);
            const std::size_t end = std::min(blank == npos ? text.size() : blank + 1, nextStart);
            edits.emplace(at, MacroEdit{end, g});
            resultSize = resultSize - (end - at) + replacements[g].size();
            if (resultSize > limit)
                RaiseClientError(ceSQLTextTooLong, {limit});
        }
    }

    std::string out;
    out.reserve(resultSize);
    std::size_t i = 0;
    for (const auto& [at, edit] : edits) {
        out.append(text.substr(i, at - i));
        out += replacements[edit.Group];
        i = edit.End;
    }
    out.append(text.substr(i));
    return out;
}

namespace {

const CharSet& KeywordBefore() { static const CharSet s("\n )"); return s; }
const CharSet& KeywordAfter() { static const CharSet s("\r "); return s; }

// Every occurrence of a clause keyword in the upper-cased text, so that the first
// keyword match inside any slice is found without searching the slice again.
class KeywordIndex {
public:
    KeywordIndex(std::string_view upper, std::string_view word) : upper_(upper), length_(word.size())
    {
        for (std::size_t p = upper.find(word); p != npos; p = upper.find(word, p + 1)) {
            all_.push_back(p);
            const std::size_t next = p + length_;
            if (p > 0 && KeywordBefore().Contains(upper[p - 1]) && next < upper.size() &&
                KeywordAfter().Contains(upper[next]))
                inner_.push_back(p);
        }
    }

    // The first match in upper[b, e) as a keyword search of that slice alone finds
    // it: the slice's start counts as a delimiter before, and a match followed by
    // the slice's last character is accepted. npos when there is none.
    std::size_t FirstIn(std::size_t b, std::size_t e, bool acceptAtStart) const
    {
        std::size_t best = npos;
        auto isOccurrence = [&](std::size_t p) { return std::binary_search(all_.begin(), all_.end(), p); };
        if (acceptAtStart && b + length_ < e && isOccurrence(b) &&
            (KeywordAfter().Contains(upper_[b + length_]) || b + length_ == e - 1))
            best = b;
        const auto inner = std::lower_bound(inner_.begin(), inner_.end(), b + 1);
        if (inner != inner_.end() && *inner + length_ < e)
            best = std::min(best, *inner);
        if (e >= length_ + 1) {
            const std::size_t p = e - 1 - length_; // followed by the slice's last character
            if (p > b && isOccurrence(p) && KeywordBefore().Contains(upper_[p - 1]))
                best = std::min(best, p);
        }
        return best;
    }

private:
    std::string_view upper_;
    std::size_t length_;
    std::vector<std::size_t> all_;
    std::vector<std::size_t> inner_; // accepted wherever the slice begins and ends around them
};

struct Condition {
    std::size_t Begin; // right after WHERE
    std::size_t End;   // one past the condition
};

// The conditions of the first `count` WHERE clauses, as GetWhereClause gives them
// for n = 1, 2, ..., found in one pass over the text.
std::vector<Condition> WhereConditions(std::string_view text, int count)
{
    std::vector<Condition> conditions;
    const std::string upper = UpperCaseAscii(text);
    constexpr std::ptrdiff_t whole = PTRDIFF_MAX;
    for (std::size_t pos = PosInDelimsFrom("WHERE", upper, 1, whole, KeywordBefore(), KeywordAfter());
         pos != 0 && static_cast<int>(conditions.size()) < count;
         pos = PosInDelimsFrom("WHERE", upper, static_cast<std::ptrdiff_t>(pos + 5), whole, KeywordBefore(),
                               KeywordAfter()))
        conditions.push_back({pos - 1 + 5, text.size()});

    // A condition ends before the first ")" that closes more than it opened: the
    // first ")" met at the depth where the condition began.
    std::vector<std::pair<long, std::vector<std::size_t>>> waiting; // depth, conditions
    long depth = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i <= text.size() && (next < conditions.size() || !waiting.empty()); ++i) {
        while (next < conditions.size() && conditions[next].Begin == i) {
            if (waiting.empty() || waiting.back().first != depth)
                waiting.push_back({depth, {}});
            waiting.back().second.push_back(next++);
        }
        if (i == text.size())
            break;
        if (text[i] == '(') {
            ++depth;
        } else if (text[i] == ')') {
            if (!waiting.empty() && waiting.back().first == depth) {
                for (std::size_t k : waiting.back().second)
                    conditions[k].End = i;
                waiting.pop_back();
            }
            --depth;
        }
    }

    // Then before GROUP, else PLAN, else an ORDER that does not open the condition.
    const KeywordIndex group(upper, "GROUP"), plan(upper, "PLAN"), order(upper, "ORDER");
    for (Condition& c : conditions) {
        std::size_t cut = group.FirstIn(c.Begin, c.End, true);
        if (cut == npos)
            cut = plan.FirstIn(c.Begin, c.End, true);
        if (cut == npos)
            cut = order.FirstIn(c.Begin, c.End, false);
        if (cut != npos)
            c.End = cut;
    }
    return conditions;
}

// A comparison "= :NAME" or "= ?NAME" (dialect 3 also with a double quote
// before the name) of a NULL parameter.
struct NullComparison {
    std::size_t At;        // the "="
    std::size_t NameEnd;   // the blank after the name, or the end of the text
    std::string Identity;  // marker, quote and upper-cased name: one replacement pass each
    bool Stops;            // preceded by "<", ">" or "!": the pass ends here
};

} // namespace

std::string RewriteNulls(std::string_view text, const std::vector<std::string>& nullParams, int dialect)
{
    if (nullParams.empty())
        return std::string(text);
    const std::vector<Condition> conditions = WhereConditions(text, WhereCount(text));
    if (conditions.empty())
        return std::string(text);
    std::unordered_set<std::string> nulls;
    for (const std::string& name : nullParams)
        nulls.insert(UpperCase(name));

    // The comparison that starts at `at`, with its name ending at `nameEnd`; nothing
    // when it names no NULL parameter.
    auto comparisonAt = [&](std::size_t at, std::size_t nameEnd) -> std::optional<NullComparison> {
        std::size_t name = at + 3;
        const bool quoted = name < nameEnd && text[name] == '"';
        if (quoted) {
            if (dialect != 3)
                return std::nullopt;
            ++name;
        }
        std::string upperName = UpperCase(text.substr(name, nameEnd - name));
        if (!nulls.contains(upperName))
            return std::nullopt;
        const char before = at > 0 ? text[at - 1] : ' ';
        return NullComparison{at, nameEnd, std::string(1, text[at + 2]) + (quoted ? "\"" : "") + upperName,
                              before == '<' || before == '>' || before == '!'};
    };
    auto isComparisonStart = [&](std::size_t at) {
        return at + 2 < text.size() && text[at] == '=' && text[at + 1] == ' ' &&
               (text[at + 2] == ':' || text[at + 2] == '?');
    };

    // Each condition gets a pass per NULL parameter and pattern, left to right,
    // ending at the first comparison preceded by "<", ">" or "!". Passes over
    // nested conditions only repeat what the outer one did, so a comparison is
    // rewritten when some condition holding it has no such stop of the same
    // pattern between its start and the comparison: the condition that starts
    // closest before it is the one to ask.
    std::vector<NullComparison> found;
    std::unordered_map<std::string, std::vector<std::size_t>> stops; // identity -> positions
    for (std::size_t at = text.find('='); at != npos; at = text.find('=', at + 1)) {
        if (!isComparisonStart(at))
            continue;
        const std::size_t blank = text.find(' ', at + 3);
        if (auto c = comparisonAt(at, blank == npos ? text.size() : blank)) {
            if (c->Stops)
                stops[c->Identity].push_back(at);
            found.push_back(std::move(*c));
        }
    }
    auto stoppedBetween = [&](const std::string& identity, std::size_t from, std::size_t at) {
        const auto s = stops.find(identity);
        if (s == stops.end())
            return false;
        const auto first = std::lower_bound(s->second.begin(), s->second.end(), from);
        return first != s->second.end() && *first < at;
    };

    struct Edit {
        std::size_t End;
        std::string_view Text;
    };
    std::map<std::size_t, Edit> edits; // replacements by start
    for (const NullComparison& c : found) {
        if (c.Stops)
            continue;
        // The condition that starts closest before the comparison and holds it
        // with the blank after its name.
        const Condition* holder = nullptr;
        for (auto k = std::upper_bound(conditions.begin(), conditions.end(), c.At,
                                       [](std::size_t at, const Condition& cond) { return at < cond.Begin; });
             k != conditions.begin();) {
            --k;
            if (c.NameEnd < k->End) {
                holder = &*k;
                break;
            }
        }
        if (!holder)
            continue;
        if (!stoppedBetween(c.Identity, holder->Begin, c.At))
            edits.emplace(c.At, Edit{c.NameEnd + 1, " IS NULL "});
    }
    // A name cut short by the end of its condition is followed by the blank the
    // pass adds after each condition.
    for (const Condition& k : conditions) {
        const std::size_t blank = text.rfind(' ', k.End == 0 ? 0 : k.End - 1);
        if (blank == npos || blank == 0 || blank < k.Begin + 1 || blank >= k.End)
            continue;
        const std::size_t at = blank - 1;
        if (at < k.Begin || !isComparisonStart(at) || at + 3 > k.End)
            continue;
        const std::size_t nextBlank = text.find(' ', at + 3);
        if (nextBlank != npos && nextBlank < k.End)
            continue; // an ordinary comparison, handled above
        auto c = comparisonAt(at, k.End);
        if (!c || c->Stops || edits.contains(at) || stoppedBetween(c->Identity, k.Begin, at))
            continue;
        edits.emplace(at, Edit{k.End, " IS NULL"});
    }

    // Nothing to rewrite: the text stays as written, so a statement whose NULL
    // parameters sit outside every comparison keeps its prepared handle.
    if (edits.empty())
        return std::string(text);
    std::multiset<std::size_t> blanks; // the blank each pass adds after its condition
    for (const Condition& k : conditions)
        blanks.insert(k.End);
    std::string out;
    out.reserve(text.size() + conditions.size() + edits.size() * 4);
    std::size_t i = 0;
    auto copyUpTo = [&](std::size_t to) {
        for (auto b = blanks.lower_bound(i); b != blanks.end() && *b <= to; b = blanks.erase(b)) {
            out.append(text.substr(i, *b - i));
            out += ' ';
            i = *b;
        }
        out.append(text.substr(i, to - i));
        i = to;
    };
    for (const auto& [at, edit] : edits) {
        if (at < i)
            continue;
        copyUpTo(at);
        out += edit.Text;
        i = edit.End; // a condition cannot end inside a comparison it rewrites

    }
    copyUpTo(text.size());
    return out;
}

} // namespace qv
