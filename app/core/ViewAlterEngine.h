#pragma once
// The alteration engine without widgets: the checks on a new view text, the
// privilege restore, and replacing a view that has dependants.
//
// Two strategies, chosen by the server kind detected at connect:
// - servers that let the owner write the system tables: the dependants'
//   references move to a temporary view while the view is dropped and created
//   again, then move back; privileges and description are issued again; each
//   step is committed on its own;
// - servers whose definition statements are transactional (Firebird 3 and
//   later, which also protect their system tables): the whole alteration is one
//   transaction, committed once. The new text is proved by the server preparing
//   its select, never by creating, committing and dropping a view (dropping a
//   view can delete other objects' dependency rows on these servers); the view
//   is redefined with ALTER VIEW (which keeps its dependants, privileges and
//   description), and the views built on it are redefined from their own stored
//   text so that their column types follow. Before the commit a guard compares
//   the privilege and trigger rows of everything the alteration did not mean to
//   redefine with those read at its start, and the dependency rows (which the
//   server writes as it commits) right after the commit; any difference before
//   the commit, and any failure, rolls the whole transaction back.
// Every statement the engine sends passes through Send(), which a hook can watch.

#include "app/core/DependencyGuard.h"
#include "app/core/Outcome.h"
#include "app/core/ViewCatalogue.h"
#include "app/core/ViewGrants.h"

#include <functional>
#include <stdexcept>
#include <map>
#include <memory>
#include <set>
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
        Read,             // a catalogue read in the alteration's own transaction
        Proof,            // proving a new text: its select prepared (not executed) and described
        Commit,           // the one commit of a transactional alteration (a trial rolls back instead)
    };
    // Called with every statement before it goes to the server. A hook that
    // raises makes that statement fail; one that returns false holds it back
    // (a read then gives no rows, a zero count, an empty description).
    std::function<bool(TStatementUse use, const std::string& text)> OnStatement;

    // ---- checks and privileges
    // Fills errorText with one line per field a dependant would lose; true when none.
    // The new column names are the server's: the column list as the server reads
    // names, or without one the columns the server describes for the prepared
    // select, so a text without a column list, or with parentheses and quoted names
    // anywhere, is read as the server reads it. A text the server does not compile gives false and an empty
    // text (the alteration itself then reports the server's message). After a line
    // that names an implicit domain comes a "[Note]:" line naming its field.
    bool CheckDroppedFields(const std::string& viewName, const std::string& newText, std::string& errorText);
    // Raises "Circular View dependencies not allowed" when rel reads viewName,
    // directly or through other relations. Each relation is walked once.
    void CheckCircularDependencies(const std::string& rel, const std::string& viewName);
    void LoadViewGrants(const std::string& viewName);
    // One GRANT per loaded row, executed without commits in between.
    void RestoreViewGrants();
    using TGrant = qv::TGrant;
    // The view's privileges read in the alteration's transaction.
    std::vector<TGrant> GrantsOf(const std::string& viewName);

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
    // The error list (shown when the command failed), the text of the error box
    // or of the message box, and the notes (shown whatever the verdict).
    using TAlterOutcome = TOutcome;
    TAlterOutcome AlterView(const std::string& viewName, const std::string& editorText);
    // The checks of AlterView only: lost fields, the header, whether the text
    // compiles and circular definitions. On a transactional server all of it
    // runs in one transaction that is rolled back: nothing is ever committed.
    TAlterOutcome CheckView(const std::string& viewName, const std::string& newText);

    // ---- the one transaction (servers whose definition statements are transactional)
    bool TransactionalDDL() const;
    // A trial: everything runs as for real, and the transaction is rolled back
    // where a real run commits (the dry run).
    bool Trial = false;
    // What stands on the engine joins its transaction through these; each is
    // cleared by its owner. All but Committed run inside the transaction, and a
    // raise from them rolls everything back.
    struct THooks {
        std::function<void()> Begun;         // before the first change: the old state can be read
        std::function<void()> BeforeGuard;   // after the redefinitions: more statements of the same change
        std::function<void()> BeforeCommit;  // the guard has passed
        std::function<void()> Committed;     // after the commit (not in a trial)
        // BeforeGuard changes the privileges held on and by the redefined views (a revert).
        bool ChangesPrivileges = false;
    };
    THooks Hooks;
    // The steps below serve the hooks and the core's other units inside an
    // alteration: they raise the server's error, which rolls the alteration back
    // and becomes its outcome.
    // A statement of the alteration's transaction, through the one execution point (for hooks).
    void Execute(const std::string& text);
    // A view's CREATE VIEW text as ComposeViewDDL writes it, read in the alteration's
    // transaction (so inside a hook it is the state the alteration sees or made).
    std::string StoredViewDDL(const std::string& viewName);
    // The same for several views at once, in their order; with ownDomains, also the
    // implicit domains of their expression columns.
    std::vector<std::string> StoredViewDDLs(const std::vector<std::string>& views,
                                            std::set<std::string>* ownDomains = nullptr);
    // Rows of a query in the alteration's transaction, each column as text ("" for NULL).
    std::vector<std::vector<std::string>> ReadRows(const std::string& sql, const std::vector<std::string>& params = {});
    // The same in a transaction of its own: what is committed, not what the alteration changed.
    std::vector<std::vector<std::string>> CommittedRows(const std::string& sql);

private:
    TKDXDatabase& Database() const;
    TKDXTransaction& DDLTransaction() const;
    std::string QName(const std::string& name) const;
    void StartDDL();
    void CommitDDL();
    void RollbackDDL();
    void ExecDDL(const std::string& text);
    // The one place that sends: every statement of the engine comes through here.
    // False when the hook held the statement back.
    bool Send(TStatementUse use, const std::string& text, std::vector<std::string>* column0 = nullptr,
              std::string* value = nullptr, std::vector<std::vector<std::string>>* rows = nullptr);
    // Creates newText under a temporary name nothing depends on, which proves that it
    // compiles; with checkCircular, a text that reads the view is refused (its
    // temporary view dropped again). Leaves a DDL transaction started.
    void CreateTempView(const std::string& newText, const std::string& qname, const std::string& viewName,
                        bool checkCircular, std::string& temp, bool& tempExists);
    void DropTempView(const std::string& temp, bool& tempExists);
    // After a failed step: rolls back and drops the temporary view if it stands;
    // what fails here is added to errorText, not raised.
    void RecoverTempView(std::string& errorText, const std::string& temp, bool tempExists);
    // The loaded privileges and the description given back on the DDL transaction (not committed).
    void RestoreGrantsAndDescription(const std::string& viewName, const std::string& description);
    bool RecompileByMove(const std::string& viewName, std::string& errorText, const std::string& newText, bool given);
    bool RecompileDependentViews(const std::string& viewName, std::string& errorText);
    // ---- the transactional strategy
    friend class TViewSetAlteration;
    // A refusal whose error list is already written, line by line (the lost
    // fields, the guard's findings): rolls everything back.
    class TLinesError : public std::runtime_error {
    public:
        explicit TLinesError(std::vector<std::string> lines) : std::runtime_error("refused"), Lines(std::move(lines)) {}
        std::vector<std::string> Lines;
    };
    static const char* const NothingChanged;
    // Another transaction holds what this one must change.
    static bool IsConflict(const std::string& message);
    // One alteration's transaction: what the guard read at its start and what it
    // means to redefine.
    struct TRun {
        TDependencyGuard::TState before;  // the dependency rows at the start
        std::string counts;               // of the privilege and trigger rows at the start
        TDependencyGuard::TScope scope;
        std::set<std::string> interim;    // views given a stand-in definition in this run
    };
    // What the server made of a new text.
    struct TProof {
        bool proved = false;                 // false: held back at the execution point
        std::vector<std::string> columns;    // the new column names, in order
        std::vector<bool> plain;             // a column taken as it is from a relation, not an expression
        std::vector<std::string> reads;      // the relation and procedure names it reads
        std::vector<std::string> lostLines;  // the lost-field lines with their notes
    };
    bool RecompileInOne(const std::string& viewName, std::string& errorText, const std::string& newText, bool given);
    void BeginOne(TRun& run);
    void FinishOne(TRun& run);
    void EndOne(bool commit);
    // Prepares the text's select (or, for a header the tool cannot read, creates
    // the text as a temporary view inside a savepoint rolled back at once), reads
    // its column names, finds the lost fields and walks what it reads for circular
    // definitions.
    TProof ProveText(const std::string& viewName, const std::string& newText, bool walk);
    TProof ProveByTemporaryView(const std::string& viewName, const std::string& newText, bool walk);
    // A field a dependant uses that a new column list lacks.
    struct TLostField {
        std::string dependant, field;
    };
    std::vector<TLostField> LostFields(const std::string& viewName, const std::vector<std::string>& columns);
    std::vector<std::string> LostFieldLines(const std::vector<TLostField>& lost);
    std::vector<std::string> LostFieldLines(const std::string& viewName, const std::vector<std::string>& columns);
    // "computed field T.C" or "column V.C" for an implicit domain; empty when it is neither.
    std::string FieldOwner(const std::string& domain);
    // The view's expression columns whose implicit domain other relations' fields
    // share (views built on it that select them plainly): name and domain.
    std::vector<std::vector<std::string>> SharedExpressionColumns(const std::string& viewName);
    // Views built on the view that share an implicit domain the new text takes away.
    std::vector<std::string> SharingViews(const std::string& viewName, const TProof& proof);
    // Gives the view a definition with its columns and types that reads nothing.
    void StandIn(TRun& run, const std::string& view);
    std::vector<std::string> OrderViews(const std::map<std::string, std::vector<std::string>>& redefined);
    void RedefineInOne(TRun& run, const std::string& viewName, const std::string& newText, bool given,
                       const TProof* proof);
    std::vector<std::string> ViewsBuiltOn(const std::string& viewName);
    // A stored text (a source) of the row `from` selects with its key, in the connection's set.
    std::string StoredText(const std::string& column, const std::string& from, const std::string& key,
                           const std::string& object);
    std::string ConnectionText(const std::string& utf8, const std::string& object);
    std::vector<std::string> LeftoverNotes();
    std::vector<std::string> RepairAfterCommit(TRun& run);
    void WalkReads(const std::string& rel, const std::string& viewName, std::vector<std::string>& visited);
    void CheckHeader(const std::string& text, const std::string& qname) const;
    TAlterOutcome Outcome(bool ok, const std::string& errorText, const std::string& success,
                          const std::string& viewName) const;
    void WalkRelation(const std::string& rel, const std::string& viewName, std::vector<std::string>& visited);
    // One step of the walk: the relations and procedures rel reads, as committed.
    std::vector<std::string> CommittedReads(const std::string& rel);

    TViewCatalogue& catalogue_;
    // Set when the last run's error text is already a list of lines to show as they
    // are (the lost fields, the guard's findings).
    bool failedAtFieldCheck_ = false;
    // "[Note]: ..." lines of the last run.
    std::vector<std::string> notes_;
    // Inside RecompileInOne: the run, so that nested calls join it.
    TRun* run_ = nullptr;
};

} // namespace qv
