/*
 * Runs the window's requests against one shared catalogue and its database connection, and turns
 * the results into outcomes and plain structs. The engine, history, recorder and comparison live
 * as long as the workbench, while helpers such as the preflight, the dry run and the stale search
 * are built for a single call. Alterations and reverts go through the recorder, and their extra
 * notes are folded into the general outcome before it is returned. Attached() has to run after
 * each connect, since CheckAttachedFile compares with what it took.
 */
#include "app/gui/Workbench.h"

#include "app/core/RecordedAlteration.h"
#include "app/core/ViewAlterEngine.h"
#include "client/ParamBlock.h"
#include "platform/CharsetText.h"

#include <functional>
#include <utility>

namespace qv {

namespace {

// Collects the definition statements the engine sends while it lives.
class TSentStatements {
public:
    // The callback captures `this`, so the collector must stay where it was built; callers keep it
    // as a local around the engine's work and take `sent` out at the end.
    explicit TSentStatements(TViewAlterEngine& engine)
        : watch_(engine.Subscribe([this](TStatementUse use, const std::string& text) {
              if (use == TStatementUse::Execute || use == TStatementUse::Proof)
                  sent.push_back(text);
              return true;
          }))
    {
    }
    std::vector<std::string> sent;

private:
    // Declared after `sent` on purpose: the list exists before the subscription can call back, and
    // the subscription ends before the list is destroyed.
    TStatementObservers::TSubscription watch_;
};

// The notes of a recorded alteration or revert after its own: what became of its record.
void AddNotes(TOutcome& outcome, std::initializer_list<const std::string*> notes)
{
    for (const std::string* note : notes)
        if (!note->empty())
            outcome.Notes.push_back("[Note]: " + *note);
}

} // namespace

// Members are built in the order the class declares them, not the order written here. The
// catalogue must stay first, since the others are given references to it, and the recorder must
// follow the engine and the history.
TWorkbench::TWorkbench()
    : catalogue_(std::make_unique<TViewCatalogue>()),
      engine_(std::make_unique<TViewAlterEngine>(*catalogue_)),
      history_(std::make_unique<TViewHistory>()),
      recorded_(std::make_unique<TRecordedAlteration>(*catalogue_, *engine_, *history_)),
      comparison_(std::make_unique<TResultComparison>(*catalogue_))
{
}

// Defined here because the header only forward-declares the engine and the recorder, and
// unique_ptr needs their full types to delete them.
TWorkbench::~TWorkbench() = default;

void TWorkbench::Attached() { attached_ = TAttachedFile::Take(catalogue_->pKDXDatabase1->DBName()); }

TOutcome TWorkbench::CheckAttachedFile() const { return attached_.Check(); }

// Works out the host from the form of the database name. A name without a host part is reported as
// the embedded engine.
std::string TWorkbench::ServerText()
{
    TpKDXDatabase& db = *catalogue_->pKDXDatabase1;
    const std::string version = db.ServerVersion();
    const std::string server = version.empty() ? "A server without a version (InterBase or Firebird before 2.1)"
                                               : "Firebird " + version;
    const std::string& name = db.DBName();
    const auto colon = name.find(':');
    // A Windows share name: in `\\srv\data\x.fdb` the next backslash is at index 5, so 5 - 2 = 3
    // characters from index 2 give "srv".
    if (name.starts_with("\\\\"))
        return server + " on " + name.substr(2, name.find('\\', 2) - 2);
    // A colon at index 1 is a drive letter, as in `C:\x.fdb`, and not a host. `host/3050:/x.fdb`
    // gives "host/3050".
    if (colon != std::string::npos && colon != 1)
        return server + " on " + name.substr(0, colon);
    return server + ", embedded engine";
}

std::string TWorkbench::ConnectionText() const
{
    return catalogue_->ConnectionCharSet() + ", dialect " +
           std::to_string(catalogue_->pKDXDatabase1->SQLDialect());
}

TOutcomeOf<std::vector<TOtherUse>> TWorkbench::OtherUses(const std::string& viewName)
{
    return TPreflight(*catalogue_->pKDXDatabase1).OtherUses(viewName);
}

// The collector has to be in place before the recorder runs, or the first statements would be
// missed.
TWorkbench::TChange TWorkbench::Alter(const std::string& viewName, const std::string& text)
{
    TChange change;
    TSentStatements watch(*engine_);
    TRecordedAlteration::TRecordedOutcome outcome = recorded_->Alter(viewName, text);
    // Notes are added first because the assignment below keeps only the TOutcome part; HistoryNote
    // would be lost with the rest.
    AddNotes(outcome, {&outcome.HistoryNote});
    change.Outcome = std::move(outcome);
    change.Sent = std::move(watch.sent);
    return change;
}

TWorkbench::TCheck TWorkbench::Check(const std::string& viewName, const std::string& text)
{
    TCheck check;
    // Assigns just the base part of the check, the trial's result; `Sent` is filled from its steps
    // below.
    static_cast<TDryRun::TTrialOutcome&>(check) = TDryRun(*catalogue_, *engine_).Run(viewName, text);
    for (const auto& step : check.Steps)
        if (step.kind == TDryRun::TStep::TKind::Statement || step.kind == TDryRun::TStep::TKind::Prepared)
            check.Sent.push_back(step.text);
    // The script is built only for a trial that ran, whether or not it succeeded; the heading
    // carries that result.
    if (check.Ran) {
        // The window saves it in UTF-8: SET NAMES says so to the connection the
        // script makes, for a connection isql already has keeps its own set. The
        // name goes into the script's bytes, which are the connection's.
        const std::string database =
            ToConnectionText(QString::fromLocal8Bit(catalogue_->pKDXDatabase1->DBName()), catalogue_->ConnectionCharSet());
        check.Script = TDryRun::IsqlScript(check.Steps, TDryRun::ScriptHeading("view " + viewName, check.Succeeded),
                                           {"UTF8", database});
    }
    return check;
}

// Any failure returns early with its message; Succeeded is set only after all rows are built.
TOutcomeOf<std::vector<TWorkbench::THistoryRow>> TWorkbench::History(const std::string& viewName)
{
    TOutcomeOf<std::vector<THistoryRow>> rows;
    // An entry a crash left between an alteration's commit and its record is settled first.
    if (const TOutcome settled = recorded_->SettlePending(); !settled) {
        rows.Message = settled.Message;
        return rows;
    }
    auto entries = history_->List(recorded_->DatabaseKey(), viewName);
    if (!entries) {
        rows.Message = entries.Message;
        return rows;
    }
    for (auto& entry : entries.Value) {
        THistoryRow row;
        // Group 0 means the entry was altered alone. For a group of A, B and C, the row of A lists
        // B and C.
        if (entry.group)
            for (const auto& member : history_->Group(entry.group).Value)
                if (member.viewName != entry.viewName)
                    row.GroupedWith.push_back(member.viewName);
        // The entry is moved last, because the loop above still compares with its view name.
        row.Entry = std::move(entry);
        rows.Value.push_back(std::move(row));
    }
    rows.Succeeded = true;
    return rows;
}

// The entry is read afresh by its id, and a failed read of it or of its group ends the call before
// anything is reverted.
TWorkbench::TChange TWorkbench::Revert(int64_t entryId)
{
    TChange change;
    const auto read = history_->Read(entryId);
    if (!read) {
        change.Outcome = TOutcome::Failed(read.Message);
        return change;
    }
    const THistoryEntry& entry = read.Value;
    if (entry.group) {
        // An entry of several views altered together: they go back together.
        const auto group = history_->Group(entry.group);
        if (!group) {
            change.Outcome = TOutcome::Failed(group.Message);
            return change;
        }
        TRecordedAlteration::TRecordedSetOutcome reverted = recorded_->RevertGroup(group.Value);
        AddNotes(reverted, {&reverted.HistoryNote});
        change.Outcome = std::move(reverted);
        return change;
    }
    TRecordedAlteration::TRecordedOutcome reverted = recorded_->Revert(entry);
    // A single revert can carry two notes, a group's only one; both are added before the outcome
    // is cut down to its TOutcome part.
    AddNotes(reverted, {&reverted.HistoryNote, &reverted.RestoreNote});
    change.Outcome = std::move(reverted);
    return change;
}

TOutcomeOf<std::vector<TStaleDependant>> TWorkbench::Stale(const std::string& viewName)
{
    return TStaleDependants(*catalogue_->pKDXDatabase1).Find(viewName);
}

// Drops the details of a successful refresh and passes on only success or the message.
TOutcome TWorkbench::RefreshStale(const std::string& viewName)
{
    const auto refreshed = TStaleDependants(*catalogue_->pKDXDatabase1).Refresh(viewName);
    return refreshed ? TOutcome::Done() : TOutcome::Failed(refreshed.Message);
}

// The callback is installed for this one comparison and removed afterwards, so a later run cannot
// call into a caller that has gone.
TOutcomeOf<TResultReport> TWorkbench::Compare(const std::string& viewName, const std::string& text,
                                              const std::function<void(int64_t)>& progress)
{
    comparison_->OnProgress = progress;
    auto report = comparison_->Compare(viewName, text, {});
    comparison_->OnProgress = nullptr;
    return report;
}

// Reaches the run in progress because the comparison is a member and not a local of Compare; the
// progress callback can therefore call it.
void TWorkbench::CancelComparison() { comparison_->Cancel(); }

TOutcomeOf<TDependencyGraph> TWorkbench::Graph(const std::string& viewName, bool reads)
{
    return TDependencyGraph::Read(*catalogue_->pKDXDatabase1, viewName, {0, reads});
}

} // namespace qv
