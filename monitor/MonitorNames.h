#pragma once
// The names of a user's trace channel objects. The usual names are the prefix, the
// object's kind, "." and the user id. Anyone may create such a name first, as all
// users share one directory of names; where another user has, the channel moves to
// names no other user can predict: the usual ones followed by "." and a random
// suffix kept in a file only the user can read (mode 0600), which every writer and
// monitor of that user finds in the same place.

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qv {

class TMonitorNames {
public:
    // The objects' kinds, in the order of every list of names: shared memory,
    // mutex, write, write-finished, read and read-finished event, monitor table.
    static const std::vector<std::string>& Kinds();
    static constexpr std::size_t KindCount = 7;

    // The names under the current prefix; an empty suffix gives the usual names.
    static std::vector<std::string> Names(unsigned userId, const std::string& suffix = {});
    // The names written with "*" for the kind, as a monitor shows them.
    static std::string Pattern(unsigned userId, const std::string& suffix = {});

    // The file that keeps the current user's suffix: "KDX.SQL.MONITOR.suffix" in the
    // user's runtime folder ($XDG_RUNTIME_DIR, else /run/user/<uid>), when it is the
    // user's own and writable by nobody else; otherwise in ~/.config/IBQuenvale.
    // Empty when there is no such folder.
    static std::string SuffixFile();
    // The suffix kept there, when the file exists and is safely the user's.
    static std::optional<std::string> ReadSuffix(const std::string& file);
    // The suffix kept there, made first when there is none (or none that can be
    // trusted) or when the one kept is `rejected` (its names were taken too).
    // Empty when the file cannot be made or is not the user's.
    static std::string KeepSuffix(const std::string& file, const std::string& rejected);

    // The owner of the first of these names that exists and is not the current
    // user's.
    static std::optional<uid_t> TakenByAnotherUser(const std::vector<std::string>& names);
    static bool Exists(const std::string& name);
};

} // namespace qv
