#pragma once
// The local change history: before each alteration of a view, its old CREATE
// VIEW text, description and privileges, with the time and the user, one row
// per alteration, keyed by the database's identity (TDatabaseIdentity), so that
// one database has one history whatever name opened it.
//
// It lives in an SQLite file in the user's data folder, which several programs
// (windows, command lines) write at once: every write waits for the file's lock
// (up to a few seconds) and every read-modify-write is one transaction. The history is a
// convenience: a file that is corrupt, locked or cannot be created gives a clear
// message and must never stop an alteration, so every call returns an outcome
// whose message names the file and the failure, and none throws. Texts are kept as bytes, in the
// connection's character set they came in, so a revert gets back exactly what
// the server held. No password is ever stored.

#include "app/core/HistoryWriter.h"
#include "app/core/Outcome.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSqlDatabase;
class QSqlQuery;
class QString;

namespace qv {

struct THistoryEntry {
    int64_t id = 0;               // given by Store
    std::string databaseKey;      // the database's identity key (older entries until adopted: its path or alias)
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
    // Who stored the entry pending; Store fills in this process when no process is given.
    THistoryWriter writer;

    // Whether a view's text as read now (in `textCharset`) is the one this
    // alteration left: compared as characters, for the entry's texts are in the
    // character set of the connection that recorded them.
    bool LeftAs(const std::string& text, const std::string& textCharset) const;
    // The entry with its texts in another character set (a connection's other
    // than the one that recorded it, which a revert sends them on); false, with
    // the first character that does not fit in unfit, when one does not.
    bool InCharset(const std::string& target, THistoryEntry& out, QString* unfit = nullptr) const;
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

    // Adds one alteration (pending when entry.pending); the value is its number.
    TOutcomeOf<int64_t> Store(const THistoryEntry& entry);
    // A group number no entry has yet.
    TOutcomeOf<int64_t> NewGroup();
    // Every entry of a group, with its privileges.
    TOutcomeOf<std::vector<THistoryEntry>> Group(int64_t group);
    // The alteration committed: the pending entry becomes part of the history.
    TOutcome MarkDone(int64_t id);
    // The alteration did not commit: its pending entry goes (an entry marked done stays).
    TOutcome Drop(int64_t id);
    // The pending entries of a database (left by a program that ended mid-way), with newDDL.
    TOutcomeOf<std::vector<THistoryEntry>> Pending(const std::string& databaseKey);
    // The committed alterations of one view (all views of the database when
    // viewName is empty), newest first, without their privileges.
    TOutcomeOf<std::vector<THistoryEntry>> List(const std::string& databaseKey, const std::string& viewName);
    // One alteration with its privileges.
    TOutcomeOf<THistoryEntry> Read(int64_t id);
    // Files the entries kept under any of formerKeys (the alias or path a database
    // was once opened by) under key; the value is how many moved.
    TOutcomeOf<int64_t> Adopt(const std::string& key, const std::vector<std::string>& formerKeys);

    // An entry's time as the user's local time with its offset, "2026-01-02 05:04:05 +02:00"
    // (the stored text itself when it is not a time).
    static std::string LocalTime(const std::string& time);

private:
    // The open file, its tables made on first use; tried again after a failure,
    // which raises (as everything inside does; the public calls catch it), saying
    // the file cannot be `what` (what the caller was doing: "read", "written").
    QSqlDatabase Database(const char* what);
    // Runs work in a transaction that holds the file's write lock from its start,
    // so that what it reads cannot change before it writes; commits it.
    template <class F>
    auto Writing(QSqlDatabase& db, const char* what, F&& work);
    THistoryEntry ReadEntryWithPrivileges(int64_t id);
    // "The change history <file> cannot be <what>: <detail>".
    std::string Failure(const std::string& what, const std::string& detail) const;
    [[noreturn]] void Raise(const std::string& what, const std::string& detail) const;
    void Exec(QSqlQuery& q, const char* what) const;
    void Exec(QSqlQuery& q, const char* sql, const char* what) const;
    // Runs work and gives its outcome; any error on the way names the history.
    template <class F>
    auto Guarded(const char* what, F&& work);

    std::string path_;
    std::string connectionName_;
    bool open_ = false;
};

} // namespace qv
