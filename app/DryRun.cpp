/*
 * Runs the engine's own AlterView with its Trial flag set and listens through its OnStatement
 * hook, so the trial takes the same path as a real alteration. Each reported statement, proof or
 * commit becomes a step, and IsqlScript turns the list of steps into text. Flag and hook belong to
 * the engine, which others share, so Run saves both and puts them back on every way out.
 */
#include "app/DryRun.h"

#include "client/KDXError.h"
#include "sql/StdFuncs.h"

namespace qv {

TDryRun::TDryRun(TViewCatalogue& catalogue, TViewAlterEngine& engine) : catalogue_(catalogue), engine_(engine) {}

// Needs no database and no engine: it is a plain walk over the steps, whose order it keeps.
std::string TDryRun::IsqlScript(const std::vector<TStep>& steps, const std::string& heading)
{
    std::string script;
    if (!heading.empty())
        script += "/* " + ReplaceStr(heading, "*/", "* /") + " */\n";
    // isql commits each definition statement of its own accord unless told not to;
    // the alteration is one transaction with one commit.
    script += "SET AUTODDL OFF;\n";
    bool sent = false;  // statements since the last commit or rollback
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
        // A prepared statement was not executed, so the script leaves it out and it does not count
        // as sent.
        case TStep::TKind::Prepared:
            break;
        case TStep::TKind::Statement: {
            sent = true;
            const std::string text = Trim(step.text);
            // A ";" anywhere in the text, even inside a literal, would make isql cut the statement
            // there, so such a text gets its own terminator.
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
            // All four candidates occur in the text, so the last one grows, "#~#" to "#~#~#" and
            // on, until the text no longer holds it.
            if (term.empty()) {
                term = "#~#";
                while (text.find(term) != std::string::npos)
                    term += "~#";
            }
            // The closing SET TERM ends with the special terminator, because that one is still in
            // force when isql reads the line.
            script += "SET TERM " + term + " ;\n" + text + term + "\nSET TERM ; " + term + "\n";
            break;
        }
        }
    }
    return script;
}

TDryRun::TResult TDryRun::Run(const std::string& viewName, const std::string& editorText)
{
    TResult result;
    if (!engine_.TransactionalDDL()) {
        result.Message = "A dry run needs a server that keeps definition changes in the transaction "
                         "until commit (Firebird 3 or later)";
        return result;
    }
    std::vector<TStep>& steps = result.Steps;
    // The trial flag and the hook are ours for the run and given back afterwards, whatever happens.
    struct TRestore {
        TViewAlterEngine& engine;
        bool trial;
        std::function<bool(TViewAlterEngine::TStatementUse, const std::string&)> onStatement;
        ~TRestore()
        {
            engine.Trial = trial;
            engine.OnStatement = onStatement;
        }
    } restore{engine_, engine_.Trial, engine_.OnStatement};
    engine_.Trial = true;
    engine_.OnStatement = [&](TViewAlterEngine::TStatementUse use, const std::string& text) {
        // A hook set before the run is asked first; a statement it refuses is neither recorded nor
        // run.
        if (restore.onStatement && !restore.onStatement(use, text))
            return false;
        using Use = TViewAlterEngine::TStatementUse;
        if (use == Use::Execute || use == Use::SaveDescription)
            steps.push_back({TStep::TKind::Statement, text});
        else if (use == Use::Proof)
            steps.push_back({TStep::TKind::Prepared, text});
        else if (use == Use::Commit)
            steps.push_back({TStep::TKind::Commit, {}});
        return true;
    };

    TViewAlterEngine::TAlterOutcome outcome;
    try {
        outcome = engine_.AlterView(viewName, editorText);
    } catch (const std::exception& e) {
        // An escaping exception becomes a failed outcome, so the caller still gets the steps sent
        // up to then.
        outcome.Succeeded = false;
        outcome.ErrorLines = {std::string("[Error]:") + e.what()};
        outcome.Message = "Can't alter view " + viewName;
    }
    result.Ran = true;
    result.WouldSucceed = outcome.Succeeded;
    result.ErrorLines = outcome.ErrorLines;
    result.Notes = outcome.Notes;
    result.Message = outcome.Succeeded ? "The alteration of view " + viewName + " would succeed" : outcome.Message;
    result.Script = IsqlScript(steps, "Dry run of the alteration of view " + viewName +
                                          ": the statements in the order they were sent; all rolled back");
    return result;
}

} // namespace qv
