/*
 * Take stats a local path and keeps its device and inode; Check stats the same path again and
 * passes only while both match, or when nothing was recorded.
 */
#include "app/core/AttachedFile.h"

#include <sys/stat.h>

namespace qv {

namespace {

// A path the embedded engine opens here: no server in front of it.
bool LocalPath(const std::string& name)
{
    if (name.empty() || name.starts_with("\\\\"))
        return false;
    const auto colon = name.find(':');
    // "C:\sales.fdb" has its colon at 1 and is local; "vm:/srv/sales.fdb" has it at 2 and names a
    // server.
    return colon == std::string::npos || colon == 1;  // a drive letter is no server
}

} // namespace

TAttachedFile TAttachedFile::Take(const std::string& databaseName)
{
    TAttachedFile file;
    struct stat info {};
    // An alias normally fails the stat here, which leaves the object unknown instead of raising an
    // error.
    if (!LocalPath(databaseName) || ::stat(databaseName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return file;
    file.path_ = databaseName;
    file.device_ = info.st_dev;
    file.inode_ = info.st_ino;
    file.known_ = true;
    return file;
}

TOutcome TAttachedFile::Check() const
{
    if (!known_)
        return TOutcome::Done();
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0)
        return TOutcome::Failed("The database file " + path_ +
                                " was deleted after it was attached: a change now would go into the deleted file. "
                                "Nothing was changed; connect again.");
    // Inode numbers are unique only within one device, so both have to match.
    if (info.st_dev != device_ || info.st_ino != inode_)
        return TOutcome::Failed("The database file " + path_ +
                                " was replaced by another file after it was attached: a change now would go into "
                                "the file that was there before. Nothing was changed; connect again.");
    return TOutcome::Done();
}

} // namespace qv
