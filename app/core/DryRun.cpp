/*
 * Tries an alteration through the engine with TFinish::Trial and reports the verdict together with
 * an isql script of what was sent. Run and RunSet only wrap an engine call in a function; Trial
 * calls it while a subscription turns the engine's statement uses into steps. The subscription has
 * to be in place before that call, and the script is built after it, under the heading
 * ScriptHeading picks by the verdict.
 */
#include "app/core/DryRun.h"

#include "client/KDXError.h"
#include "sql/SqlLexer.h"
#include "sql/StdFuncs.h"

#include <algorithm>

namespace qv {

namespace {

// Whether the text ends inside a "--" comment, which would take a terminator
// written after it on the same line.
bool EndsInLineComment(const std::string& text)
{
    TSqlLexer lexer(text);
    TSqlToken token, last;
    while (lexer.Next(token))
        last = token;
    return last.Kind == TSqlTokenKind::LineComment;
}

} // namespace

TDryRun::TDryRun(TViewCatalogue& catalogue, TViewAlterEngine& engine) : catalogue_(catalogue), engine_(engine) {}

std::string TDryRun::IsqlScript(const std::vector<TStep>& steps, const std::string& heading,
                                const TScriptConnection& connection)
{
    std::string script;
    // A closing mark inside the heading, say from a view name, would end the comment early and
    // leave the rest as script text; a blank splits it.
    if (!heading.empty())
        script += "/* " + ReplaceStr(heading, "*/", "* /") + " */\n";
    if (!connection.database.empty())
        script += "SET NAMES " + connection.names + ";\nCONNECT '" + ReplaceStr(connection.database, "'", "''") +
                  "';\n";
    // A failing statement ends the script, its transaction rolled back.
    script += "SET BAIL ON;\n";
    // isql commits each definition statement of its own accord unless told not to;
    // the alteration is one transaction with one commit.
    script += "SET AUTODDL OFF;\n";
    bool sent = false;  // statements since the last commit or rollback
    // With a Statement and then a Commit, the loop writes the statement and COMMIT and leaves
    // `sent` false, so nothing follows; with a Statement alone, `sent` stays true and the closing
    // ROLLBACK is added.
    for (const TStep& step : steps) {
        switch (step.kind) {
        case TStep::TKind::Commit:
            // A commit with nothing sent since the last one changes nothing.
            if (sent)
                script += "COMMIT;\n";
            sent = false;
            break;
        case TStep::TKind::Rollback:
            script += "ROLLBACK;\n";
            sent = false;
            break;
        case TStep::TKind::Prepared:
            break;
        case TStep::TKind::Statement: {
            sent = true;
            std::string text = Trim(step.text);
            if (EndsInLineComment(text))
                text += "\n";
            // The search is plain text, so a semicolon within a literal or a comment also leads to
            // the SET TERM form, at the cost of two more lines.
            if (text.find(';') == std::string::npos) {
                script += text + ";\n";
                break;
            }
            std::string term;
            for (const char* candidate : {"^", "!!", "^^^", "#~#"})
                if (text.find(candidate) == std::string::npos) {
                    term = candidate;
                    break;
                }
            // A text holding all four candidates gets a longer terminator: "#~#~#", then "#~#~#~#"
            // and so on. The loop ends because a terminator longer than the text cannot occur in
            // it.
            if (term.empty()) {
                term = "#~#";
                while (text.find(term) != std::string::npos)
                    term += "~#";
            }
            // The old terminator ends the first SET TERM and the new one ends the last, so the
            // next step finds ";" in force again.
            script += "SET TERM " + term + " ;\n" + text + term + "\nSET TERM ; " + term + "\n";
            break;
        }
        }
    }
    // Where the alteration did not get to its commit: isql would commit at the end.
    if (sent)
        script += "ROLLBACK;\n";
    return script;
}

std::string TDryRun::ScriptHeading(const std::string& views, bool succeeded)
{
    if (succeeded)
        return "The alteration of " + views + ", as a dry run tried it and rolled it back. Running this script "
               "makes it: the statements in the order they were sent, then COMMIT; a statement that fails "
               "stops the script with nothing changed.";
    return "The alteration of " + views + " as a dry run tried it: it fails. Running this script sends the same "
           "statements and rolls them back: nothing is changed.";
}

TDryRun::TTrialOutcome TDryRun::Trial(const std::string& views,
                                      const std::function<TViewAlterEngine::TSetOutcome()>& alter)
{
    TTrialOutcome result;
    // Refused before the engine is asked to alter anything: Ran and Succeeded stay false, and
    // there are no steps and no script.
    if (!engine_.CanTry()) {
        result.Message = "A dry run needs a server that keeps definition changes in the transaction "
                         "until commit (Firebird 3 or later)";
        return result;
    }
    std::vector<TStep>& steps = result.Steps;
    const auto watch = engine_.Subscribe([&](TStatementUse use, const std::string& text) {
        // A saved description counts as a statement, since the script has to repeat it; a use not
        // named here leaves no step.
        if (use == TStatementUse::Execute || use == TStatementUse::SaveDescription)
            steps.push_back({TStep::TKind::Statement, text});
        else if (use == TStatementUse::Proof)
            steps.push_back({TStep::TKind::Prepared, text});
        else if (use == TStatementUse::Commit)
            steps.push_back({TStep::TKind::Commit, {}});
        return true;
    });
    TViewAlterEngine::TSetOutcome outcome;
    // A standard exception becomes an ordinary failure, so the steps recorded up to it still reach
    // the script.
    try {
        outcome = alter();
    } catch (const std::exception& e) {
        outcome.Succeeded = false;
        outcome.ErrorLines = {std::string("[Error]:") + e.what()};
        outcome.Message = "Can't alter " + views;
    }
    result.Ran = true;
    result.Succeeded = outcome.Succeeded;
    result.ErrorLines = outcome.ErrorLines;
    result.Notes = outcome.Notes;
    result.Order = outcome.Order;
    result.Message = outcome.Succeeded ? "The alteration of " + views + " would succeed" : outcome.Message;
    result.Script = IsqlScript(steps, ScriptHeading(views, outcome.Succeeded));
    return result;
}

TDryRun::TTrialOutcome TDryRun::Run(const std::string& viewName, const std::string& editorText)
{
    TAlterListener none;
    return Trial("view " + viewName, [&] {
        TViewAlterEngine::TSetOutcome outcome;
        // Fills just the base part of the set's outcome, so Order keeps its default for a single
        // view.
        static_cast<TOutcome&>(outcome) = engine_.AlterView(viewName, editorText, none, TFinish::Trial);
        return outcome;
    });
}

TDryRun::TTrialOutcome TDryRun::RunSet(const std::vector<TViewText>& set)
{
    TAlterListener none;
    return RunSet(set, none);
}

TDryRun::TTrialOutcome TDryRun::RunSet(const std::vector<TViewText>& set, TAlterListener& listener)
{
    std::vector<std::string> names;
    for (const auto& item : set)
        names.push_back(item.view);
    // The names serve the messages and the heading; the engine gets the set itself.
    return Trial(TAlterPlan::Views(std::move(names)), [&] { return engine_.Alter(set, listener, TFinish::Trial); });
}

} // namespace qv
