#pragma once
// Settles the entries of the change history that alterations left pending. An
// entry is stored pending just before its alteration's commit and marked done
// right after it, so a pending entry belongs either to an alteration that is
// still running (it may yet commit) or to a program that ended between the two.
// Only the second kind is settled, from the database: kept when the view has the
// text the entry records as new, dropped otherwise. The entry of an alteration
// that is still running is never touched, whichever program settles.
//
// Its writer is gone when its attachment is no longer in MON$ATTACHMENTS (the
// server has ended its transaction, one way or the other), or, where this
// connection cannot see that attachment, when its process no longer runs on this
// machine. A writer on another machine whose attachment cannot be seen is taken
// to be running; an entry from before writers were recorded, to be gone.

#include "app/core/ViewHistory.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

namespace qv {

class TKDXDatabase;

class TPendingSettlement {
public:
    // The view's CREATE VIEW text as the database holds it now.
    using TStoredText = std::function<std::string(const std::string& viewName)>;
    TPendingSettlement(TViewHistory& history, TKDXDatabase& database, TStoredText storedText);

    // Whether the writer of a pending entry is gone (see above).
    bool WriterGone(const THistoryEntry& entry);
    // Settles the database's pending entries whose writer is gone; the notes of
    // what could not be read or settled, "" when none.
    std::string Settle(const std::string& databaseKey);

private:
    // The attachments the server lists, and whether this connection sees everyone's.
    struct TAttachments {
        bool read = false;
        bool everyone = false;
        std::string user;
        std::set<int64_t> ids;
    };
    TAttachments ReadAttachments();
    static bool WriterGone(const THistoryEntry& entry, const TAttachments& attachments);

    TViewHistory& history_;
    TKDXDatabase& db_;
    TStoredText storedText_;
};

} // namespace qv
