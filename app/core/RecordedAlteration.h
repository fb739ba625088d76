#pragma once
// An alteration that leaves a record in the change history, and the revert
// that takes a view back to a recorded state.
//
// The history joins the alteration as its listener. The view's CREATE VIEW
// text, description and grants are read inside the alteration's own transaction
// before it changes anything; on a server with transactional definitions the
// entry is stored, pending, just before the commit and marked done right after
// it, so the history holds an alteration exactly when it committed; where
// definitions commit step by step it is stored once the alteration has
// committed. An entry left pending by a program that ended between the commit
// and the record is settled at the start of the next alteration or History page
// once its writer is gone (TPendingSettlement): kept when the view has the text
// it records as new, dropped otherwise; the entry of an alteration another
// program is still running is never touched. The history never decides the
// alteration: a history that cannot be written only gives a note, once.

#include "app/core/DryRun.h"
#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewCatalogue.h"
#include "app/core/ViewHistory.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {

class TRecordedAlteration {
public:
    TRecordedAlteration(TViewCatalogue& catalogue, TViewAlterEngine& engine, TViewHistory& history);

    // The alteration's outcome, and what became of its record.
    struct TRecordedOutcome : TViewAlterEngine::TAlterOutcome {
        std::string HistoryNote;  // the history could not record it (the alteration stands)
        std::string RestoreNote;  // revert: the description or a grant could not be restored
    };

    // The key the history files this database under: its identity
    // (TDatabaseIdentity); entries filed under the alias or path it was opened by
    // are adopted on the way. Its alias or path when it is not attached.
    std::string DatabaseKey();
    // GRANT statements for the privileges on the view and those granted to it, sorted.
    TOutcomeOf<std::vector<std::string>> Grants(const std::string& viewName);

    TRecordedOutcome Alter(const std::string& viewName, const std::string& editorText);
    // Alters the view back to the recorded text (recorded itself, so it can be
    // undone), sets the recorded description and makes the grants equal to the
    // recorded ones, all in the alteration's one transaction where the server
    // has them.
    TRecordedOutcome Revert(const THistoryEntry& entry);
    // Several views in one alteration; one entry per view, marked as one group.
    struct TRecordedSetOutcome : TViewAlterEngine::TSetOutcome {
        std::string HistoryNote;
    };
    TRecordedSetOutcome Apply(const std::vector<TViewText>& set);
    // Takes every view of a group back to its recorded text, description and
    // grants, in one alteration (itself recorded as a group).
    TRecordedSetOutcome RevertGroup(const std::vector<THistoryEntry>& entries);
    // Why the views of these entries (one entry, or a group's) cannot be taken
    // back to them: a view that no longer has the text its entry left (changed
    // since, by a later alteration or by hand), no longer exists, or an entry
    // that does not record that text or has not finished. "" when they can.
    std::string RevertRefusal(const std::vector<THistoryEntry>& entries);
    // The revert of these entries tried and rolled back: the statements Revert or
    // RevertGroup would send (the old texts, the descriptions and grants), as a
    // dry run's script; nothing is recorded.
    TDryRun::TTrialOutcome TryRevert(const std::vector<THistoryEntry>& entries);
    // Settles the entries a program left pending when it ended between an
    // alteration's commit and its record (only those whose writer is gone:
    // TPendingSettlement); the message says what it could not settle.
    TOutcome SettlePending();

private:
    // Statements of a revert, added to the alteration's transaction before its guard.
    using TBeforeGuard = std::function<void(TAlterSession&)>;
    // Reads what is committed, in a transaction of its own.
    void ReadCommitted(const std::function<void(TCatalogueReads&)>& read);
    // The grants of the view in a transaction of its own.
    std::vector<TGrant> GrantRows(const std::string& viewName);
    // The alteration with its record; beforeGuard adds statements to its transaction.
    TRecordedOutcome AlterRecorded(const std::string& viewName, const std::string& editorText,
                                   const TBeforeGuard& beforeGuard, bool* restoredInside = nullptr);
    TRecordedSetOutcome ApplyRecorded(const std::vector<TViewText>& set, const TBeforeGuard& beforeGuard);
    // SettlePending's notes ("" when all is settled) for the database's key.
    std::string Settle(const std::string& key);
    // The note of a recorded alteration: what its record could not do, else what settling could not.
    static std::string HistoryNote(const std::string& settled, const std::string& recorded);
    // Runs `alter` (true when it committed) with the history's listener for
    // `views`; the history's note. restoredInside: beforeGuard ran inside the alteration.
    std::string Record(const std::string& key, const std::vector<std::string>& views,
                       const TBeforeGuard& beforeGuard, bool grouped,
                       const std::function<bool(TAlterListener&)>& alter, bool* restoredInside = nullptr);
    // After an alteration that had no transaction to join: the description and
    // the grants of the entry, each on its own; what fails is a note.
    std::string RestoreAfter(const THistoryEntry& entry);
    // The entries with their texts in the connection's character set (another
    // connection may have recorded them); the reason when a text holds a
    // character the connection's set cannot carry, else "".
    std::string ForConnection(const std::vector<THistoryEntry>& entries, std::vector<THistoryEntry>& out) const;
    // Inside the revert's transaction: the descriptions and grants of the entries.
    TBeforeGuard Restore(const std::vector<THistoryEntry>& entries) const;
    // The statements that make the view's description and grants those of the entry.
    std::vector<std::string> RestoreStatements(const THistoryEntry& entry, const std::vector<TGrant>& present) const;

    TViewCatalogue& catalogue_;
    TViewAlterEngine& engine_;
    TViewHistory& history_;
};

} // namespace qv
