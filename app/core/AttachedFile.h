#pragma once
// The database file a local attachment opened, told apart from whatever lies at
// its path later. A file deleted or replaced while a program is attached goes
// unnoticed by the engine: it keeps working on the file it opened, so an
// alteration would report success and write into a file nobody can open again.
// The identity (device and inode) is taken when the database is attached and
// compared before a change. While the engine holds the file open its inode
// cannot be given to another file, so an equal identity is the same file.
//
// Only a local path is compared: a server's database (host:path, \\host\path)
// or a name the engine resolves itself (an alias of databases.conf) has no file
// here to look at, and is taken as it is.

#include "app/core/Outcome.h"

#include <sys/types.h>

#include <string>

namespace qv {

class TAttachedFile {
public:
    // Nothing attached: Check always passes.
    TAttachedFile() = default;
    // The file at the database's connection string, as it is now (just after the attach).
    static TAttachedFile Take(const std::string& databaseName);

    // Whether it is a local file this object compares.
    bool Known() const { return known_; }
    // Fails, saying so, when the file at the path is gone or is another file.
    TOutcome Check() const;

private:
    std::string path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool known_ = false;
};

} // namespace qv
