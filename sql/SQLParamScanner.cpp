#include "sql/SQLParamScanner.h"

#include "client/KDXError.h"
#include "sql/SqlTxtRtns.h"
#include "sql/StdFuncs.h"

#include <algorithm>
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

[[noreturn]] void ParseError(const char* message)
{
    RaiseClientError(ceSQLParseError, {message});
}

class Scanner {
public:
    Scanner(std::string_view text, ScanMode mode) : s_(text), mode_(mode)
    {
        result_.Text.reserve(text.size() + text.size() / 8 + 16);
    }

    ScanResult Run()
    {
        const std::size_t n = s_.size();
        for (i_ = 0; i_ < n; ++i_) {
            const char c = s_[i_];
            const bool hasNext = i_ + 1 < n;
            const char next = hasNext ? s_[i_ + 1] : '\0';
            switch (state_) {
            case State::Default: Default(c, hasNext, next); break;
            case State::Comment: Comment(c, hasNext, next); break;
            case State::Literal: Literal(c, hasNext, next); break;
            case State::Name: Name(c, hasNext, next); break;
            }
        }
        // A quote or "/*" that opens on the last character never reaches the
        // checks above; it is just as unterminated.
        if (state_ == State::Literal)
            ParseError("EOF in string detected");
        if (state_ == State::Comment)
            ParseError("EOF in comment detected");
        // A marker that is the very last character names nothing.
        return std::move(result_);
    }

private:
    enum class State { Default, Comment, Literal, Name };

    void Default(char c, bool hasNext, char next)
    {
        std::string& out = result_.Text;
        if (c == '\'' || c == '"') {
            closeQuote_ = c;
            out += c;
            state_ = State::Literal;
        } else if (c == '/' && hasNext && next == '*') {
            out += "/*";
            ++i_;
            state_ = State::Comment;
        } else if (c == ':' || c == '?' || c == '@') {
            macro_ = c == '@';
            out += macro_ ? '@' : '?';
            quoted_ = false;
            name_.clear();
            state_ = State::Name;
        } else {
            out += c;
        }
    }

    void Comment(char c, bool hasNext, char next)
    {
        if (!hasNext)
            ParseError("EOF in comment detected");
        result_.Text += c;
        // The "/" is copied by the default state.
        if (c == '*' && next == '/')
            state_ = State::Default;
    }

    void Literal(char c, bool hasNext, char next)
    {
        if (!hasNext)
            ParseError("EOF in string detected");
        std::string& out = result_.Text;
        out += c;
        if (c == closeQuote_ && next == closeQuote_) {
            out += next;
            ++i_;
        } else if (c == closeQuote_) {
            state_ = State::Default;
        }
    }

    bool Continues(char c) const
    {
        return quoted_ || IsIdentChar(c) || (macro_ && c != '\r' && c != ' ');
    }

    void Name(char c, bool hasNext, char next)
    {
        if (c == '"' && !quoted_)
            quoted_ = true;
        else if (Continues(c))
            name_ += c;
        else
            ParseError("Parameter name expected");

        if (quoted_ && hasNext && next == '"') {
            ++i_; // the closing quote is not copied
            EndName();
        } else if (hasNext && Continues(next)) {
            // the name goes on
        } else {
            EndName();
            if (hasNext) {
                // The character that ended the name is copied as it is.
                result_.Text += next;
                ++i_;
            }
        }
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
        state_ = State::Default;
    }

    std::string_view s_;
    ScanMode mode_;
    ScanResult result_;
    std::size_t i_ = 0;
    State state_ = State::Default;
    char closeQuote_ = 0;
    bool macro_ = false;
    bool quoted_ = false;
    std::string name_;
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

// One macro occurrence to replace, from its "@" (the key it is filed under) up to
// End in the text as written.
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
    struct Group {
        std::string Key;
        std::string Replacement;
    };
    std::vector<Group> groups;
    groups.reserve(macros.size());
    std::unordered_map<std::string_view, std::size_t> byKey; // views of the groups' keys
    std::size_t longestKey = 0;
    bool blankInKey = false;
    for (const MacroValue& m : macros) {
        std::string key = "@" + UpperCase(m.Name);
        if (byKey.contains(key))
            continue;
        longestKey = std::max(longestKey, key.size());
        blankInKey = blankInKey || key.find(' ') != npos;
        const std::string quote = m.Quoted ? "'" : "";
        groups.push_back({std::move(key), " " + quote + m.Value + quote + " "});
        byKey.emplace(groups.back().Key, groups.size() - 1);
    }

    // Every occurrence in the text as written: a key (ignoring case) followed by
    // a blank, "#" or "%". Values are never searched, so a value holding a macro
    // is inserted as it is and the work stays proportional to the text.
    const std::string upper = UpperCase(text);
    struct Candidate {
        std::size_t Group;
        std::size_t At;
        std::size_t KeyLength;
    };
    std::vector<Candidate> candidates;
    for (std::size_t at = upper.find('@'); at != npos; at = upper.find('@', at + 1)) {
        const std::size_t last = std::min(upper.size() - 1, at + longestKey);
        for (std::size_t after = at + 1; after <= last; ++after) {
            const char c = upper[after];
            if (c != ' ' && c != '#' && c != '%')
                continue;
            const auto found = byKey.find(std::string_view(upper).substr(at, after - at));
            if (found != byKey.end())
                candidates.push_back({found->second, at, after - at});
            if (c == ' ' && !blankInKey)
                break;
        }
    }
    // Macros are applied in list order: where two tokens overlap, the earlier
    // macro's wins, as if each had been replaced in turn.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.Group < b.Group; });

    std::map<std::size_t, MacroEdit> edits; // by start
    std::size_t resultSize = text.size();
    const std::size_t limit = std::max(kMaxSubstitutedText, text.size());
    for (const Candidate& c : candidates) {
        auto next = edits.upper_bound(c.At);
        if (next != edits.begin() && std::prev(next)->second.End > c.At)
            continue; // inside a token already replaced
        const std::size_t nextStart = next == edits.end() ? text.size() : next->first;
        if (c.At + c.KeyLength > nextStart)
            continue;
        // The token runs up to and including the next blank, and never into
        // another replaced token.
        const std::size_t blank = text.find(' ', c.At + c.KeyLength);
        const std::size_t end = std::min(blank == npos ? text.size() : blank + 1, nextStart);
        edits.emplace(c.At, MacroEdit{end, c.Group});
        resultSize = resultSize - (end - c.At) + groups[c.Group].Replacement.size();
        if (resultSize > limit)
            RaiseClientError(ceSQLTextTooLong, {limit});
    }

    std::string out;
    out.reserve(resultSize);
    std::size_t i = 0;
    for (const auto& [at, edit] : edits) {
        out.append(text.substr(i, at - i));
        out += groups[edit.Group].Replacement;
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
