#pragma once
// Everything the window asks of the core, in one place: the catalogue the
// window binds, and the alteration, the check, the history with its revert, the
// stale dependants, the look at other attachments, the comparison of the rows
// and the graph of dependants, each answered as an outcome the window shows. The window's pages never reach the engine
// themselves, so a change in how the core runs an alteration is met here.
//
// Plain C++ without widgets; texts are in the connection's character set.

#include "app/core/AttachedFile.h"
#include "app/core/DependencyGraph.h"
#include "app/core/DryRun.h"
#include "app/core/Outcome.h"
#include "app/core/Preflight.h"
#include "app/core/ResultComparison.h"
#include "app/core/StaleDependants.h"
#include "app/core/ViewCatalogue.h"
#include "app/core/ViewHistory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TRecordedAlteration;
class TViewAlterEngine;

class TWorkbench {
public:
    // Raises client error 62 when the client library cannot be loaded.
    TWorkbench();
    ~TWorkbench();
    TWorkbench(const TWorkbench&) = delete;
    TWorkbench& operator=(const TWorkbench&) = delete;

    TViewCatalogue& Catalogue() { return *catalogue_; }

    // ---- the connection
    // The database has just been attached: its local file is the one changes go to.
    void Attached();
    // Fails, saying why, when the local file at the database's path is no longer
    // the one attached (deleted or replaced): a change would go into the old one.
    TOutcome CheckAttachedFile() const;
    // "Firebird 3.0.11, embedded engine" or "Firebird 4.0.5 on host/3050".
    std::string ServerText();
    // "WIN1251, dialect 3".
    std::string ConnectionText() const;
    // For the tests and the screenshot driver, which set up states the window cannot.
    TRecordedAlteration& RecordedAlteration() { return *recorded_; }

    // An alteration or a revert: its outcome (history notes among the notes) and
    // the definition statements it sent, which place a server fault in the editor.
    struct TChange {
        TOutcome Outcome;
        std::vector<std::string> Sent;
    };
    // Other attachments holding statements on the view or its dependants.
    TOutcomeOf<std::vector<TOtherUse>> OtherUses(const std::string& viewName);
    // The recorded alteration of the view to the new text (in the connection's set).
    TChange Alter(const std::string& viewName, const std::string& text);
    // The alteration tried and rolled back; Sent holds the statements and the
    // prepared selects, in order. Its script connects to the database itself and
    // is meant to be saved in UTF-8.
    struct TCheck : TDryRun::TTrialOutcome {
        std::vector<std::string> Sent;
    };
    TCheck Check(const std::string& viewName, const std::string& text);

    // One row of the History page: the entry, and the other views of its group.
    struct THistoryRow {
        THistoryEntry Entry;
        std::vector<std::string> GroupedWith;
    };
    // The view's entries, newest first, after settling what a crash left pending.
    TOutcomeOf<std::vector<THistoryRow>> History(const std::string& viewName);
    // The entry's view (and the views of its group) back to the recorded state.
    TChange Revert(int64_t entryId);

    TOutcomeOf<std::vector<TStaleDependant>> Stale(const std::string& viewName);
    TOutcome RefreshStale(const std::string& viewName);

    // The rows of the view against those of the new text; `progress` hears the
    // rows read now and then, and CancelComparison (from it, say) stops it.
    TOutcomeOf<TResultReport> Compare(const std::string& viewName, const std::string& text,
                                      const std::function<void(int64_t rowsRead)>& progress);
    void CancelComparison();
    // Every object that depends on the view; with `reads`, what the view reads too.
    TOutcomeOf<TDependencyGraph> Graph(const std::string& viewName, bool reads);

private:
    std::unique_ptr<TViewCatalogue> catalogue_;
    std::unique_ptr<TViewAlterEngine> engine_;  // after the catalogue: goes first
    std::unique_ptr<TViewHistory> history_;
    std::unique_ptr<TRecordedAlteration> recorded_;
    TAttachedFile attached_;
    std::unique_ptr<TResultComparison> comparison_;
};

} // namespace qv
