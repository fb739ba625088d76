#pragma once
// An alteration that leaves a record in the change history, and the revert
// that takes a view back to a recorded state.
//
// Before the engine runs, the view's CREATE VIEW text, description and grants
// are read; when the alteration succeeds they are stored. The history never
// decides the alteration: a history that cannot be written only gives a note.

#include "app/ViewAlterEngine.h"
#include "app/ViewCatalogue.h"
#include "app/ViewHistory.h"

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
    // undone), then sets the recorded description and makes the grants equal
    // to the recorded ones.
    TOutcome Revert(const THistoryEntry& entry);

private:
    struct TGrant {
        std::string grant, revoke;
    };
    std::vector<TGrant> GrantRows(const std::string& viewName);

    TViewCatalogue& catalogue_;
    TViewAlterEngine& engine_;
    TViewHistory& history_;
};

} // namespace qv
