#include "app/core/DryRun.h"

#include "app/core/ViewSetAlteration.h"
#include "client/KDXError.h"
#include "sql/StdFuncs.h"

#include <algorithm>

namespace qv {

TDryRun::TDryRun(TViewCatalogue& catalogue, TViewAlterEngine& engine) : catalogue_(catalogue), engine_(engine) {}

std::string TDryRun::IsqlScript(const std::vector<TStep>& steps, const std::string& heading,
                                const TScriptConnection& connection)
{
    std::string script;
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
            const std::string text = Trim(step.text);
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
            if (term.empty()) {
                term = "#~#";
                while (text.find(term) != std::string::npos)
                    term += "~#";
            }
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
                                      const std::function<TViewAlterEngine::TAlterOutcome()>& alter)
{
    TTrialOutcome result;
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
    result.Message = outcome.Succeeded ? "The alteration of " + views + " would succeed" : outcome.Message;
    result.Script = IsqlScript(steps, ScriptHeading(views, outcome.Succeeded));
    return result;
}

TDryRun::TTrialOutcome TDryRun::Run(const std::string& viewName, const std::string& editorText)
{
    return Trial("view " + viewName, [&] { return engine_.AlterView(viewName, editorText); });
}

TDryRun::TTrialOutcome TDryRun::RunSet(const std::vector<TViewSetAlteration::TViewText>& set)
{
    std::vector<std::string> names;
    for (const auto& item : set)
        names.push_back(item.view);
    std::sort(names.begin(), names.end());
    std::string views = names.size() == 1 ? "view " : "views ";
    for (size_t i = 0; i < names.size(); ++i)
        views += (i ? ", " : "") + names[i];
    std::vector<std::string> order;
    TTrialOutcome result = Trial(views, [&]() -> TViewAlterEngine::TAlterOutcome {
        auto outcome = TViewSetAlteration(engine_).Apply(set);
        order = outcome.Order;
        return outcome;
    });
    result.Order = order;
    return result;
}

} // namespace qv
