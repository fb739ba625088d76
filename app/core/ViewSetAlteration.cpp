#include "app/core/ViewSetAlteration.h"

#include "app/core/alter/ViewDefinition.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace qv {

namespace {

// "SET TERM x" (any letter case and blanks): the new terminator, else empty.
std::string SetTerm(const std::string& statement)
{
    std::string words[3];
    size_t count = 0, i = 0;
    while (count < 3) {
        while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i])))
            ++i;
        if (i == statement.size())
            break;
        const size_t start = i;
        while (i < statement.size() && !std::isspace(static_cast<unsigned char>(statement[i])))
            ++i;
        words[count++] = statement.substr(start, i - start);
    }
    while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i])))
        ++i;
    if (count != 3 || i != statement.size() || UpperCaseAscii(words[0]) != "SET" || UpperCaseAscii(words[1]) != "TERM")
        return {};
    return words[2];
}

// Where a statement's code starts: after the blanks and comments before it.
size_t CodeStart(const std::string& statement)
{
    size_t i = 0;
    while (i < statement.size()) {
        const char c = statement[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '-' && i + 1 < statement.size() && statement[i + 1] == '-') {
            const size_t end = statement.find('\n', i);
            i = end == std::string::npos ? statement.size() : end + 1;
        } else if (c == '/' && i + 1 < statement.size() && statement[i + 1] == '*') {
            const size_t end = statement.find("*/", i + 2);
            i = end == std::string::npos ? statement.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

// Whether a statement holds anything but blanks and comments.
bool HoldsCode(const std::string& statement)
{
    for (size_t i = 0; i < statement.size(); ++i) {
        const char c = statement[i];
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        if (c == '-' && i + 1 < statement.size() && statement[i + 1] == '-') {
            i = statement.find('\n', i);
            if (i == std::string::npos)
                return false;
            continue;
        }
        if (c == '/' && i + 1 < statement.size() && statement[i + 1] == '*') {
            i = statement.find("*/", i + 2);
            if (i == std::string::npos)
                return false;
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

} // namespace

TViewSetAlteration::TViewSetAlteration(TViewAlterEngine& engine) : engine_(engine) {}

std::vector<TViewSetAlteration::TStatement> TViewSetAlteration::SplitScript(const std::string& script)
{
    std::vector<TStatement> statements;
    std::string terminator = ";";
    std::string current;
    int line = 1, startLine = 1;
    bool started = false;
    auto finish = [&] {
        const std::string term = SetTerm(current);
        if (!term.empty())
            terminator = term;
        else if (HoldsCode(current)) {
            // The comments before a statement are not part of it; its line is where its code starts.
            const size_t code = CodeStart(current);
            const size_t first = current.find_first_not_of(" \t\r\n");
            startLine += static_cast<int>(std::count(current.begin() + static_cast<std::ptrdiff_t>(first),
                                                     current.begin() + static_cast<std::ptrdiff_t>(code), '\n'));
            statements.push_back({Trim(current.substr(code)), startLine});
        }
        current.clear();
        started = false;
    };
    for (size_t i = 0; i < script.size();) {
        const char c = script[i];
        if (!started && !std::isspace(static_cast<unsigned char>(c))) {
            started = true;
            startLine = line;
        }
        // Literals, quoted names and comments go into the statement whole.
        auto copyUntil = [&](const std::string& end, size_t from) {
            size_t stop = script.find(end, from);
            stop = stop == std::string::npos ? script.size() : stop + end.size();
            for (size_t k = i; k < stop; ++k)
                if (script[k] == '\n')
                    ++line;
            current.append(script, i, stop - i);
            i = stop;
        };
        if (c == '\'' || c == '"') {
            // A doubled quote inside is two literals back to back: the same text.
            copyUntil(std::string(1, c), i + 1);
            continue;
        }
        if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            copyUntil("\n", i + 2);
            continue;
        }
        if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
            copyUntil("*/", i + 2);
            continue;
        }
        if (script.compare(i, terminator.size(), terminator) == 0) {
            i += terminator.size();
            finish();
            continue;
        }
        if (c == '\n')
            ++line;
        current += c;
        ++i;
    }
    finish();
    return statements;
}

TOutcomeOf<std::vector<TViewSetAlteration::TViewText>> TViewSetAlteration::ViewTexts(
    const std::vector<TStatement>& statements, int dialect)
{
    TOutcomeOf<std::vector<TViewText>> outcome;
    std::vector<TViewText>& set = outcome.Value;
    for (const auto& statement : statements) {
        const auto definition = TViewDefinition::Parse(statement.text, dialect);
        if (!definition || !definition->Complete()) {
            std::string start = statement.text.substr(0, statement.text.find_first_of("\r\n"));
            if (start.size() > 40)
                start = start.substr(0, 40) + "...";
            outcome.ErrorLines.push_back("[Error]:The statement at line " + std::to_string(statement.line) +
                                         " is not a CREATE VIEW statement: " + start);
            continue;
        }
        set.push_back({definition->Name(), statement.text});
    }
    outcome.Succeeded = outcome.ErrorLines.empty();
    return outcome;
}

TViewSetAlteration::TSetOutcome TViewSetAlteration::Apply(const std::vector<TViewText>& set)
{
    TAlterListener none;
    return engine_.Alter(set, none);
}

} // namespace qv
