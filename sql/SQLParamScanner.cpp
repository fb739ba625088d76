#include "sql/SQLParamScanner.h"

#include "client/KDXError.h"
#include "sql/SqlTxtRtns.h"
#include "sql/StdFuncs.h"

namespace qv {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t kMaxMacroDefault = 255;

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

std::string SubstituteMacros(std::string_view text, const std::vector<MacroValue>& macros)
{
    std::string t(text);
    if (t.find('@') == npos)
        return t;
    for (const MacroValue& m : macros) {
        const std::string key = "@" + UpperCase(m.Name);
        const std::string quote = m.Quoted ? "'" : "";
        const std::string replacement = " " + quote + m.Value + quote + " ";
        const std::size_t first = PosCI(key, t);
        for (std::size_t p = first == 0 ? npos : first - 1; p != npos;) {
            const std::size_t after = p + key.size();
            std::size_t resume = p + 1;
            if (after < t.size() && (t[after] == ' ' || t[after] == '#' || t[after] == '%')) {
                const std::size_t blank = t.find(' ', after);
                const std::size_t end = blank == npos ? t.size() : blank + 1;
                t.replace(p, end - p, replacement);
                // Searching resumes after the value, which may itself hold the key.
                resume = p + replacement.size();
            }
            p = t.find(key, resume);
        }
    }
    return t;
}

namespace {

// Whether `token` (name and blank) follows ":" or "?", directly or after a double quote.
bool FollowsMarker(const std::string& upperWork, const std::string& upperToken)
{
    auto isMarker = [](char c) { return c == ':' || c == '?'; };
    for (std::size_t p = upperWork.find(upperToken); p != npos; p = upperWork.find(upperToken, p + 1)) {
        if (p >= 1 && isMarker(upperWork[p - 1]))
            return true;
        if (p >= 2 && upperWork[p - 1] == '"' && isMarker(upperWork[p - 2]))
            return true;
    }
    return false;
}

// Replaces `pattern` (ignoring case) by " IS NULL " left to right, stopping for
// good at an occurrence that is part of "<=", ">=" or "!=".
std::string ReplaceEqualities(const std::string& work, const std::string& pattern)
{
    const std::string upperWork = UpperCase(work);
    const std::string upperPattern = UpperCase(pattern);
    std::string r;
    std::size_t i = 0;
    for (std::size_t p = upperWork.find(upperPattern); p != npos; p = upperWork.find(upperPattern, i)) {
        if (p > 0 && (work[p - 1] == '<' || work[p - 1] == '>' || work[p - 1] == '!'))
            break;
        r.append(work, i, p - i);
        r += " IS NULL ";
        i = p + pattern.size();
    }
    r.append(work, i, npos);
    return r;
}

} // namespace

std::string RewriteNulls(std::string_view text, const std::vector<std::string>& nullParams, int dialect)
{
    std::string t(text);
    if (nullParams.empty())
        return t;
    const int count = WhereCount(t);
    for (int k = 1; k <= count; ++k) {
        const WhereClause w = GetWhereClause(t, k);
        if (w.Start == 0)
            break;
        std::string work = w.Condition + " ";
        for (const std::string& name : nullParams) {
            const std::string token = name + " ";
            if (!FollowsMarker(UpperCase(work), UpperCase(token)))
                continue;
            work = ReplaceEqualities(work, "= ?" + token);
            work = ReplaceEqualities(work, "= :" + token);
            if (dialect == 3) {
                work = ReplaceEqualities(work, "= ?\"" + token);
                work = ReplaceEqualities(work, "= :\"" + token);
            }
        }
        t = t.substr(0, w.Start - 1) + work + t.substr(w.End);
    }
    return t;
}

} // namespace qv
