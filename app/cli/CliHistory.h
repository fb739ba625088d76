#pragma once
// ibquenvale-cli's history commands: the change history of the database the
// program is connected to, found by the database's identity whatever name
// opened it (entries filed under an alias or a path before are adopted first),
// with the entries of programs that ended mid-way settled first, as the
// window's History page does.
//
//   history [VIEW]    one line an entry, newest first: number, local time with
//                     its offset, view, user, the old text's first line
//   history show ID   one entry: its old and new text, description and privileges
//
// and the entries a revert takes back (revert ID).
//
// Texts are kept in the character set they were read in; each entry is shown
// from its own.

#include "app/cli/CliJson.h"
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewCatalogue.h"
#include "app/core/ViewHistory.h"

#include <QString>

#include <string>
#include <vector>

namespace qv {

class TCliHistory {
public:
    TCliHistory(TViewCatalogue& catalogue, TRecordedAlteration& recorded, TViewHistory& history, TCliJson& json);

    // The entries of one view (all when view is empty), as the user named it
    // (stored views by their stored name, others by any letter case); the exit status.
    int List(const QString& view);
    // One entry by its number; the exit status (2 when the number is not one).
    int Show(const std::string& number);
    // The entry of that number with the others of its group (they go back
    // together), for a revert; false with the reason written and the exit status.
    bool Entries(const std::string& number, std::vector<THistoryEntry>& entries, int& status);

private:
    // The database's key, its older entries adopted and its unfinished ones settled.
    void Open();
    // An entry of this database with its privileges, or the reason on standard error.
    bool Entry(const std::string& number, THistoryEntry& entry, int& status);
    // The other views of the entry's group.
    std::vector<std::string> GroupedWith(const THistoryEntry& entry);
    // The notes of opening the history (adopting, settling) to standard error and the document.
    void Notes();
    // The command's failure on standard error and in the document; false.
    bool Failed(const std::string& message);

    TViewCatalogue& catalogue_;
    TRecordedAlteration& recorded_;
    TViewHistory& history_;
    TCliJson& json_;
    std::string key_;
    std::string notes_;
};

} // namespace qv
