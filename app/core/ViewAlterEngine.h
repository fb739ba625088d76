#pragma once
// The alteration engine without widgets: replacing the definition of a view that
// other objects depend on, with the checks before it and the privilege restore.
// The window's "&Alter View", the command line, the dry run, the change history
// and the tests all come through here.
//
// This class is the front of the rooms in alter/, and keeps the names the window
// and the older tests know (RecompileView, CheckDroppedFields, qryDDL, ...):
// - AlterSession: the alteration's transaction and the one point that sends its
//   statements, which observers (Subscribe) see;
// - CatalogueReads: every system-table read, typed; ReadGraph: what objects read,
//   for the order of the redefinitions and the circular check; ViewDefinition:
//   a new text read once; Proof: what the server makes of it and the fields
//   dependants would lose;
// - the strategy, chosen once per connection by the server (Strategy()):
//   AlterInOne (Firebird 3 and later: one transaction, a guard, one commit) or
//   AlterByMove (servers that let the owner write the system tables: references
//   moved to a temporary view, step by step);
// - AlterListener: what stands on an alteration (the history, a revert) joins it
//   through four steps, handed to each run.

#include "app/core/Outcome.h"
#include "app/core/ViewCatalogue.h"
#include "app/core/ViewGrants.h"
#include "app/core/alter/AlterInOne.h"
#include "app/core/alter/AlterByMove.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

class TViewAlterEngine {
public:
    explicit TViewAlterEngine(TViewCatalogue& catalogue);
    ~TViewAlterEngine();
    TViewAlterEngine(const TViewAlterEngine&) = delete;
    TViewAlterEngine& operator=(const TViewAlterEngine&) = delete;

    // ---- components
    std::unique_ptr<TpKDXDataSet> qryGrantsView;  // privileges on and of a view (cached updates)
    std::unique_ptr<TpKDXQuery> qryDDL;           // every definition statement; no parameter scanning
    // Bound to both BeforeExecute and AfterExecute of qryDDL.
    void qryDDLAfterExecute(TpKDXQuery& sender);

    // ---- every statement sent
    using TStatementUse = qv::TStatementUse;
    // The observer sees every statement of every alteration, check and read of
    // the engine, for as long as the subscription lives.
    [[nodiscard]] TStatementObservers::TSubscription Subscribe(TStatementObserver observer);

    // ---- checks and privileges
    // Fills errorText with one line per field a dependant would lose, each ended by
    // a line break; true when none. The new column names are the server's: the
    // column list as the server reads names, or without one the columns the server
    // describes, so a text with parentheses and quoted names anywhere is read as the
    // server reads it. A text the server does not compile gives false and an empty
    // text (the alteration itself then reports the server's message). After a line
    // that names an implicit domain comes a "[Note]:" line naming its field.
    bool CheckDroppedFields(const std::string& viewName, const std::string& newText, std::string& errorText);
    // Raises "Circular View dependencies not allowed" when rel reads viewName,
    // directly or through other relations. Each relation is walked once.
    void CheckCircularDependencies(const std::string& rel, const std::string& viewName);
    // The privileges held on and by the view, into qryGrantsView.
    void LoadViewGrants(const std::string& viewName);
    // One GRANT per loaded row, in the definition transaction, without commits in between.
    void RestoreViewGrants();
    // The view's privileges as statements, read in the definition transaction.
    std::vector<TGrant> GrantsOf(const std::string& viewName);

    // ---- the alteration
    std::string MakeTempViewName();
    void MoveDependencies(const std::string& from, const std::string& to, bool deleteRows);
    // Replaces the view's definition with newText, or recompiles it from its
    // stored definition when newText is empty; then recompiles the views built
    // on it. On failure appends the reason to errorText and returns false: the
    // failure's text, or a list's lines (lost fields, the guard's findings) each
    // ended by a line break.
    bool RecompileView(const std::string& viewName, std::string& errorText, std::string newText);

    // ---- the "&Alter View" command without its window
    // The error list (shown when the command failed), the text of the error box
    // or of the message box, and the notes (shown whatever the verdict).
    using TAlterOutcome = TOutcome;
    TAlterOutcome AlterView(const std::string& viewName, const std::string& editorText);
    // The same with a listener, and (finish Trial) tried and rolled back where a real run commits.
    TAlterOutcome AlterView(const std::string& viewName, const std::string& editorText, TAlterListener& listener,
                            TFinish finish = TFinish::Commit);
    // The checks of AlterView only: lost fields, the header, whether the text
    // compiles and circular definitions. On a transactional server all of it
    // runs in one transaction that is rolled back, with the definitions
    // themselves, whose column type changes the notes tell: nothing is ever
    // committed.
    TAlterOutcome CheckView(const std::string& viewName, const std::string& newText);
    // Several views in one alteration (see TAlterInOne), with the order they were defined in.
    struct TSetOutcome : TOutcome {
        std::vector<std::string> Order;
    };
    TSetOutcome Alter(const std::vector<TViewText>& set, TAlterListener& listener, TFinish finish = TFinish::Commit);

    // Whether this server's strategy can try an alteration and take it back.
    bool CanTry();
    // A view's CREATE VIEW text as ComposeViewDDL writes it, read in the
    // definition transaction (started if idle, and left to its owner).
    std::string StoredViewDDL(const std::string& viewName);

private:
    // The strategy for the connected server: the one place that chooses it.
    TAlterStrategy& Strategy();
    TAlterSession Session(TAlterSession::TStart start);
    TAlterResult Apply(const TAlterPlan& plan, TAlterListener& listener, TFinish finish);
    TSetOutcome Run(const TAlterPlan& plan, TAlterListener& listener, TFinish finish);
    static TSetOutcome Outcome(const TAlterResult& result, const std::string& success, const std::string& views);

    TViewCatalogue& catalogue_;
    TStatementObservers observers_;
    TAlterInOne inOne_;
    std::unique_ptr<TAlterByMove> byMove_;
    bool running_ = false;  // inside Run: a second one would end this one's transaction
};

} // namespace qv
