#include "app/DryRun.h"

#include "client/KDXError.h"
#include "sql/StdFuncs.h"

namespace qv {

TDryRun::TDryRun(TViewCatalogue& catalogue, TViewAlterEngine& engine) : catalogue_(catalogue), engine_(engine) {}

std::string TDryRun::IsqlScript(const std::vector<TStep>& steps, const std::string& heading)
{
    std::string script;
    if (!heading.empty())
        script += "/* " + ReplaceStr(heading, "*/", "* /") + " */\n";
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
    return script;
}

TDryRun::TResult TDryRun::Run(const std::string& viewName, const std::string& editorText)
{
    TResult result;
    TKDXDatabase& db = *catalogue_.pKDXDatabase1;
    if (db.ServerKind() != TKDXDatabase::TServerKind::SystemTablesProtected) {
        result.Message = "A dry run needs a server that keeps definition changes in the transaction "
                         "until commit (Firebird 3 or later)";
        return result;
    }
    TpKDXTransaction& tr = *catalogue_.pKDXTransaction2;
    // What the window read so far is committed: the final rollback takes only the trial with it.
    if (tr.Active())
        tr.Commit();

    std::vector<TStep>& steps = result.Steps;
    isc_tr_handle held = 0;
    bool finishing = false;

    // The hooks are ours for the run and given back afterwards, whatever happens.
    struct TRestore {
        TpKDXTransaction& tr;
        TViewAlterEngine& engine;
        TEndTrEvent before, after;
        TTransactionAction timeoutAction;
        std::function<bool(TViewAlterEngine::TStatementUse, const std::string&)> onStatement;
        ~TRestore()
        {
            tr.BeforeEnd = before;
            tr.AfterEnd = after;
            tr.TimeoutAction = timeoutAction;
            engine.OnStatement = onStatement;
        }
    } restore{tr, engine_, tr.BeforeEnd, tr.AfterEnd, tr.TimeoutAction, engine_.OnStatement};

    // A commit lets go of the handle without ending the engine's transaction (a
    // shared handle is only forgotten), and takes it up again right after; the
    // steps that follow go on in the same transaction. A shared handle may be
    // ended only by the timeout action, hence that setting while the run lasts.
    tr.TimeoutAction = TACommit;
    tr.BeforeEnd = [&](TKDXTransaction* t, TTransactionAction action, bool force) {
        if (restore.before)
            restore.before(t, action, force);
        if (finishing)
            return;
        switch (action) {
        case TACommit:
            held = t->Handle();
            t->HandleIsShared = true;
            steps.push_back({TStep::TKind::Commit, {}});
            break;
        case TACommitRetaining:
            // Would make the trial permanent.
            RaiseClientError(ceNotPermitted);
        case TARollback:
        case TARollbackRetaining:
            steps.push_back({TStep::TKind::Rollback, {}});
            break;
        }
    };
    tr.AfterEnd = [&](TKDXTransaction* t, TTransactionAction action, bool force) {
        if (held) {
            *t->HandleAddress() = held;
            held = 0;
        }
        if (restore.after)
            restore.after(t, action, force);
    };
    engine_.OnStatement = [&](TViewAlterEngine::TStatementUse use, const std::string& text) {
        if (restore.onStatement && !restore.onStatement(use, text))
            return false;
        if (use == TViewAlterEngine::TStatementUse::Execute || use == TViewAlterEngine::TStatementUse::SaveDescription)
            steps.push_back({TStep::TKind::Statement, text});
        return true;
    };

    TViewAlterEngine::TAlterOutcome outcome;
    std::string trouble;
    try {
        outcome = engine_.AlterView(viewName, editorText);
    } catch (const std::exception& e) {
        outcome.Succeeded = false;
        outcome.ErrorLines = {std::string("[Error]:") + e.what()};
        outcome.Message = "Can't alter view " + viewName;
    }
    finishing = true;
    try {
        if (!tr.Active() && held)
            *tr.HandleAddress() = held;  // a commit that failed half-way
        held = 0;
        if (tr.Active())
            tr.Rollback();
    } catch (const std::exception& e) {
        trouble = e.what();
    }

    result.Ran = true;
    result.WouldSucceed = outcome.Succeeded;
    result.ErrorLines = outcome.ErrorLines;
    result.Message = outcome.Succeeded ? "The alteration of view " + viewName + " would succeed" : outcome.Message;
    if (!trouble.empty()) {
        result.WouldSucceed = false;
        result.Message = "The trial of view " + viewName + " could not be rolled back: " + trouble;
    }
    result.Script = IsqlScript(steps, "Dry run of the alteration of view " + viewName +
                                          ": the statements in the order they were sent; all rolled back");
    return result;
}

} // namespace qv
