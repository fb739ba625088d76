/*
 * Turns the text of a script into a set of view definitions and hands the set to the engine.
 * SplitScript cuts the script into statements, each with its line, and ViewTexts parses them and
 * reports those that define no view by that line. Apply then passes the whole set to the engine in
 * a single call. The first two are static and need no engine.
 */
#include "app/core/ViewSetAlteration.h"

#include "app/core/alter/ViewDefinition.h"
#include "sql/SqlLexer.h"
#include "sql/StdFuncs.h"

#include <cctype>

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
    // Needs exactly three words with nothing but blanks after them: "SET TERM ^" gives "^", while
    // "SET TERM ^ x" gives an empty text and stays an ordinary statement.
    if (count != 3 || i != statement.size() || UpperCaseAscii(words[0]) != "SET" || UpperCaseAscii(words[1]) != "TERM")
        return {};
    return words[2];
}

} // namespace

// Keeps a reference only, so the engine has to outlive this object.
TViewSetAlteration::TViewSetAlteration(TViewAlterEngine& engine) : engine_(engine) {}

std::vector<TViewSetAlteration::TStatement> TViewSetAlteration::SplitScript(const std::string& script)
{
    std::vector<TStatement> statements;
    std::string terminator = ";";
    TSqlLexer lexer(script);
    size_t begin = std::string::npos;  // where the statement's code starts (comments before it are not part of it)
    // A terminator inside a literal, a quoted name or a comment is a part of it:
    // only one that starts a token of code ends the statement.
    auto finish = [&](size_t end) {
        // Also reached by two terminators in a row, which add no empty statement.
        if (begin == std::string::npos)
            return;  // nothing but comments
        const std::string text = script.substr(begin, end - begin);
        // The terminator in force ends the SET TERM statement as well: "SET TERM ^ ;" ends at ";"
        // and chooses "^", and a later "SET TERM ; ^" ends at "^" and goes back to ";".
        if (const std::string term = SetTerm(text); !term.empty())
            terminator = term;
        else
            statements.push_back({Trim(text), static_cast<int>(lexer.PositionOf(begin).Line)});
        begin = std::string::npos;
    };
    for (TSqlToken t; lexer.Next(t);) {
        if (t.IsTrivia())
            continue;
        // The script's own characters are compared, not the token's, since a terminator may be
        // longer than one token, as "!!" can be.
        if (script.compare(t.Begin, terminator.size(), terminator) == 0 && t.Kind != TSqlTokenKind::String &&
            t.Kind != TSqlTokenKind::QuotedIdentifier) {
            // Worked out before finish, which may change the terminator: after "SET TERM !! ;" the
            // lexer must step over the one character ";", not over two.
            const size_t next = t.Begin + terminator.size();
            finish(t.Begin);
            lexer.ContinueAt(next);
            lexer.StartStatement();
            continue;
        }
        if (begin == std::string::npos)
            begin = t.Begin;
    }
    // The last statement counts even without a terminator.
    finish(script.size());
    return statements;
}

TOutcomeOf<std::vector<TViewSetAlteration::TViewText>> TViewSetAlteration::ViewTexts(
    const std::vector<TStatement>& statements, int dialect)
{
    TOutcomeOf<std::vector<TViewText>> outcome;
    std::vector<TViewText>& set = outcome.Value;
    for (const auto& statement : statements) {
        // A statement that fails does not stop the loop, so one run reports all of them.
        const auto definition = TViewDefinition::Parse(statement.text, dialect);
        if (!definition || !definition->Complete()) {
            std::string start = statement.text.substr(0, statement.text.find_first_of("\r\n"));
            // Quotes the first line only, cut to 40 bytes and "..." when longer.
            if (start.size() > 40)
                start = start.substr(0, 40) + "...";
            outcome.ErrorLines.push_back("[Error]:The statement at line " + std::to_string(statement.line) +
                                         " is not a CREATE VIEW statement: " + start);
            continue;
        }
        set.push_back({definition->Name(), statement.text, statement.line});
    }
    // One bad statement fails the outcome, though Value still holds the views that were parsed. No
    // statements at all give success with an empty set.
    outcome.Succeeded = outcome.ErrorLines.empty();
    return outcome;
}

TViewSetAlteration::TSetOutcome TViewSetAlteration::Apply(const std::vector<TViewText>& set)
{
    TAlterListener none;
    return engine_.Alter(set, none);
}

} // namespace qv
