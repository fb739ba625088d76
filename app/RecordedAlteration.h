#pragma once
// An alteration that leaves a record in the change history, and the revert
// that takes a view back to a recorded state.
//
// On a server with transactional definitions the view's CREATE VIEW text,
// description and grants are read inside the alteration's own transaction before
// it changes anything; the entry is stored, pending, just before the commit and
// marked done right after it, so the history holds an alteration exactly when it
// committed (an entry a crash left pending is settled the next time: kept when
// the view has the text it records as new, dropped otherwise). The history never
// decides the alteration: a history that cannot be written only gives a note.

#include "app/ViewAlterEngine.h"
#include "app/ViewCatalogue.h"
#include "app/ViewHistory.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {

class TRecordedAlteration {
public:
    TRecordedAlteration(TViewCatalogue& catalogue, TViewAlterEngine& engine, TViewHistory& history);

    struct TOutcome {
        TViewAlterEngine::TAlterOutcome alter;
        std::string historyNote;  // the history could not record it (the alteration stands)
        std::string restoreNote;  // revert: the description or a grant could not be restored
    };

    // The key the history files this database under: its alias, else its path.
    std::string DatabaseKey() const;
    // GRANT statements for the privileges on the view and those granted to it, sorted.
    std::vector<std::string> Grants(const std::string& viewName);

    TOutcome Alter(const std::string& viewName, const std::string& editorText);
    // Alters the view back to the recorded text (recorded itself, so it can be
    // undone), sets the recorded description and makes the grants equal to the
    // recorded ones, all in the alteration's one transaction where the server
    // has them.
    TOutcome Revert(const THistoryEntry& entry);
    // Settles the entries a program left pending when it ended between an
    // alteration's commit and its record; returns notes for what it could not settle.
    std::string SettlePending();

private:
    struct TGrant {
        std::string grant, revoke;
    };
    static const char* const GrantRowsSQL;
    std::vector<TGrant> GrantRows(const std::string& viewName);
    static std::vector<TGrant> GrantTexts(int dialect, const std::vector<std::vector<std::string>>& rows);
    // The alteration with its record; beforeGuard adds statements to its transaction.
    TOutcome AlterRecorded(const std::string& viewName, const std::string& editorText,
                           const std::function<void()>& beforeGuard);
    // The statements that make the view's description and grants those of the entry.
    std::vector<std::string> RestoreStatements(const THistoryEntry& entry, const std::vector<TGrant>& present) const;

    TViewCatalogue& catalogue_;
    TViewAlterEngine& engine_;
    TViewHistory& history_;
};

} // namespace qv
