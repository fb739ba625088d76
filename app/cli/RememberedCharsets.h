#pragma once
// The default character set of each database the command line connected to
// lately, so that the next run attaches once, in that set.
//
// The command line speaks a database's own default character set, which only
// the database can tell (RDB$DATABASE), and the connection's set is chosen at
// attach. Attaching to ask and then again in the answer costs a second attach a
// run; the set remembered from the run before is right nearly always, and the
// run still reads the database's own set to check it (one more attach where it
// was wrong or unknown). This is a cache: the last 64 databases, one line each,
// in ${XDG_CACHE_HOME:-~/.cache}/ibquenvale/cli-charsets; any of it may be lost
// or removed at any time.

#include <string>

namespace qv {

class TRememberedCharsets {
public:
    // The list kept in `file`; by default in the user's cache folder (empty where
    // there is none: nothing is remembered).
    explicit TRememberedCharsets(std::string file = Location());
    static std::string Location();

    // The set remembered for the database (its name as attached); empty when none.
    std::string Of(const std::string& database) const;
    // Remembers the set, first of the list; never raises (a cache that cannot be
    // written only costs an attach next time).
    void Remember(const std::string& database, const std::string& charset) const;

private:
    std::string file_;
};

} // namespace qv
