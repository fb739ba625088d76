#pragma once
// The local change history: before each alteration of a view, its old CREATE
// VIEW text, description and privileges, with the time and the user, one row
// per alteration, keyed by the database's path or alias.
//
// It lives in an SQLite file in the user's data folder. The history is a
// convenience: a file that is corrupt, locked or cannot be created gives a clear
// message and must never stop an alteration, so every call returns an error text
// (empty on success) and none throws. Texts are kept as bytes, in the
// connection's character set they came in, so a revert gets back exactly what
// the server held. No password is ever stored.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSqlDatabase;

namespace qv {

struct THistoryEntry {
    int64_t id = 0;               // given by Store
    std::string databaseKey;      // the database's path or alias
    std::string viewName;
    std::string oldDDL;           // the CREATE VIEW text before the alteration
    std::string description;
    std::vector<std::string> privileges;  // GRANT statements, in order
    std::string charset;          // the connection's character set of the texts
    std::string time;             // UTC, "yyyy-MM-ddTHH:mm:ssZ"; Store fills it when empty
    std::string user;
    // The CREATE VIEW text the alteration leaves, as the server composed it inside
    // the alteration's transaction: tells after a crash whether it committed.
    std::string newDDL;
    // Stored just before the alteration's commit and marked done right after it;
    // a pending entry is left only by a program that ended between the two.
    bool pending = false;
    int64_t group = 0;            // entries of one alteration of several views share it; 0: alone
};

class TViewHistory {
public:
    // The file "history.sqlite" in `folder`; an empty folder means the
    // environment's QV_HISTORY_DIR, else the user's data folder (DefaultFolder).
    explicit TViewHistory(const std::string& folder = {});
    ~TViewHistory();
    TViewHistory(const TViewHistory&) = delete;
    TViewHistory& operator=(const TViewHistory&) = delete;

    // "<data folder>/IBQuenvale", e.g. ~/.local/share/IBQuenvale.
    static std::string DefaultFolder();
    const std::string& FilePath() const { return path_; }

    // Adds one alteration (pending when entry.pending); its number goes to *id.
    std::string Store(const THistoryEntry& entry, int64_t* id = nullptr);
    // A group number no entry has yet.
    std::string NewGroup(int64_t& group);
    // Every entry of a group, with its privileges.
    std::string Group(int64_t group, std::vector<THistoryEntry>& out);
    // The alteration committed: the pending entry becomes part of the history.
    std::string MarkDone(int64_t id);
    // The alteration did not commit: its pending entry goes.
    std::string Drop(int64_t id);
    // The pending entries of a database (left by a program that ended mid-way), with newDDL.
    std::string Pending(const std::string& databaseKey, std::vector<THistoryEntry>& out);
    // The committed alterations of one view (all views of the database when
    // viewName is empty), newest first, without their privileges.
    std::string List(const std::string& databaseKey, const std::string& viewName, std::vector<THistoryEntry>& out);
    // One alteration with its privileges.
    std::string Read(int64_t id, THistoryEntry& out);

private:
    // Opens the file and its tables on first use; tried again after a failure.
    std::string Open();
    std::string Failure(const std::string& what, const std::string& detail) const;

    std::string path_;
    std::string connectionName_;
    bool open_ = false;
};

} // namespace qv
