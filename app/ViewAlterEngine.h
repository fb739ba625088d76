#pragma once
// The alteration engine without widgets: the checks on a new view text, the
// privilege restore, and replacing a view that has dependants.
//
// Two strategies, chosen by the server kind detected at connect:
// - servers that let the owner write the system tables: the dependants'
//   references move to a temporary view while the view is dropped and created
//   again, then move back; privileges and description are issued again;
// - servers that protect them: the new text is proved on a temporary view, which
//   is dropped again, and the view is redefined with ALTER VIEW (which keeps its
//   dependants, privileges and description); the views built on it are then
//   redefined from their own stored text so that their column types follow.
// Every statement the engine sends passes through Send(), which a hook can watch.

#include "app/ViewCatalogue.h"

#include <functional>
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
    std::unique_ptr<TpKDXDataSet> qryDependOn;    // fields of a view that dependants use
    std::unique_ptr<TpKDXDataSet> qryDepsViews;   // base fields that dependent views take from a view
    std::unique_ptr<TpKDXDataSet> qryGrantsView;  // privileges on and of a view (cached updates)
    std::unique_ptr<TpKDXQuery> qryDDL;           // every definition statement; no parameter scanning
    // Bound to both BeforeExecute and AfterExecute of qryDDL.
    void qryDDLAfterExecute(TpKDXQuery& sender);

    // ---- the one execution point
    enum class TStatementUse {
        Execute,          // on qryDDL
        Probe,            // a count asked through the database's one-value query
        ReadDescription,  // the description asked through the database's one-value query
        Walk,             // one step of the circular-dependency walk
        SaveDescription,  // qrySaveDescr, its parameters already set
    };
    // Called with every statement before it goes to the server. A hook that
    // raises makes that statement fail; one that returns false holds it back
    // (a read then gives no rows, a zero count, an empty description).
    std::function<bool(TStatementUse use, const std::string& text)> OnStatement;

    // ---- checks and privileges
    // Fills errorText with one line per field a dependant would lose; true when none.
    // A text without a parenthesised column list gives false and an empty text.
    bool CheckDroppedFields(const std::string& viewName, const std::string& newText, std::string& errorText);
    // Raises "Circular View dependencies not allowed" when rel reads viewName,
    // directly or through other relations. Each relation is walked once.
    void CheckCircularDependencies(const std::string& rel, const std::string& viewName);
    void LoadViewGrants(const std::string& viewName);
    // One GRANT per loaded row, executed without commits in between.
    void RestoreViewGrants();
    // The GRANT statement for one privilege row.
    static std::string GrantStatement(int dialect, const std::string& privilege, const std::string& object,
                                      const std::string& grantee, int granteeType, const std::string& field);

    // ---- the alteration
    std::string MakeTempViewName();
    void MoveDependencies(const std::string& from, const std::string& to, bool deleteRows);
    // Replaces the view's definition with newText, or recompiles it from its
    // stored definition when newText is empty; then recompiles the views built
    // on it. On failure appends the reason to errorText and returns false.
    bool RecompileView(const std::string& viewName, std::string& errorText, std::string newText);
    // The three replace passes: carriage returns to blanks, "(" to " (", and the
    // header "CREATE VIEW <qname> " to newHeader.
    static std::string ReplaceHeader(const std::string& text, const std::string& qname, const std::string& newHeader);

    // ---- the "&Alter View" command without its window
    struct TAlterOutcome {
        bool Succeeded = false;
        std::vector<std::string> ErrorLines;  // the error list, shown when the command failed
        std::string Message;                  // the text of the error box or of the message box
    };
    TAlterOutcome AlterView(const std::string& viewName, const std::string& editorText);
    // The checks of AlterView only: lost fields, the header, whether the text
    // compiles (on a temporary view, dropped again) and circular definitions.
    TAlterOutcome CheckView(const std::string& viewName, const std::string& newText);

private:
    TKDXDatabase& Database() const;
    TKDXTransaction& DDLTransaction() const;
    std::string QName(const std::string& name) const;
    void StartDDL();
    void CommitDDL();
    void RollbackDDL();
    void ExecDDL(const std::string& text);
    // The one place that sends: every statement of the engine comes through here.
    void Send(TStatementUse use, const std::string& text, std::vector<std::string>* column0 = nullptr,
              std::string* value = nullptr);
    // Creates newText under a temporary name nothing depends on, which proves that it
    // compiles; with checkCircular, a text that reads the view is refused (its
    // temporary view dropped again). Leaves a DDL transaction started.
    void CreateTempView(const std::string& newText, const std::string& qname, const std::string& viewName,
                        bool checkCircular, std::string& temp, bool& tempExists);
    void DropTempView(const std::string& temp, bool& tempExists);
    // After a failed step: rolls back and drops the temporary view if it stands;
    // what fails here is added to errorText, not raised.
    void RecoverTempView(std::string& errorText, const std::string& temp, bool tempExists);
    bool RecompileByMove(const std::string& viewName, std::string& errorText, const std::string& newText, bool given);
    bool RecompileByAlter(const std::string& viewName, std::string& errorText, const std::string& newText, bool given);
    bool RecompileDependentViews(const std::string& viewName, std::string& errorText);
    void CheckHeader(const std::string& text, const std::string& qname) const;
    TAlterOutcome Outcome(bool ok, const std::string& errorText, const std::string& success,
                          const std::string& viewName) const;
    void WalkRelation(const std::string& rel, const std::string& viewName, std::vector<std::string>& visited);

    TViewCatalogue& catalogue_;
    // Set when the last RecompileView stopped at CheckDroppedFields with lines to show.
    bool failedAtFieldCheck_ = false;
};

} // namespace qv
