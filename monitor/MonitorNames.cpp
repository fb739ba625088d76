/*
 * Builds the names of a user's channel objects and manages the random suffix that replaces the
 * predictable ones. SuffixFile chooses the path; ReadSuffix only reads that file under a shared
 * lock, while KeepSuffix takes an exclusive lock and may create or rewrite it. The file is the
 * state processes share, so both repeat the folder and ownership checks themselves instead of
 * relying on how the path was chosen. TakenByAnotherUser and Exists look only at directory entries
 * and open no object.
 */
#include "monitor/MonitorNames.h"

#include "monitor/KDXSQLMonitor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr const char* SuffixFileName = "KDX.SQL.MONITOR.suffix";
constexpr std::size_t SuffixLength = 32;

// Where the names' objects appear (glibc keeps POSIX shared memory there).
constexpr const char* ShmFolder = "/dev/shm/";

// Accepts just the form RandomSuffix produces, so an uppercase digit or a space fails and makes
// KeepSuffix write a new one. It also keeps "/" out of object names.
bool ValidSuffix(const std::string& text)
{
    if (text.size() != SuffixLength)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string RandomSuffix()
{
    unsigned char bytes[SuffixLength / 2];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from `got`. Another error gives an empty string, which KeepSuffix tests before
        // it touches the file.
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {};
        }
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += hex[b >> 4];
        text += hex[b & 15];
    }
    return text;
}

// A folder only this user can change: theirs, writable by nobody else, in a parent
// that is theirs or root's and where nobody else can move it away.
bool SafeFolder(const std::string& path)
{
    // lstat refuses a symbolic link in the folder's place; 022 covers write permission for group
    // and others.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022) != 0)
        return false;
    const std::string parent = path.substr(0, path.find_last_of('/'));
    struct stat up {};
    if (stat(parent.empty() ? "/" : parent.c_str(), &up) != 0 || !S_ISDIR(up.st_mode))
        return false;
    // The sticky bit lets only an entry's owner, the directory's owner or root rename it, so a
    // parent with mode 1777 passes where 0777 does not.
    return (up.st_uid == geteuid() || up.st_uid == 0) && ((up.st_mode & 022) == 0 || (up.st_mode & S_ISVTX) != 0);
}

std::string Folder(const std::string& file) { return file.substr(0, file.find_last_of('/')); }

std::string ConfigFolder()
{
    // The home folder comes from the user database, so changing HOME does not move the file.
    const passwd* entry = getpwuid(geteuid());
    if (!entry || !entry->pw_dir || entry->pw_dir[0] != '/')
        return {};
    return std::string(entry->pw_dir) + "/.config/IBQuenvale";
}

// A file that is safely the user's: a regular file of theirs that nobody else may read.
bool SafeFile(int fd)
{
    // Checks the open descriptor, not the path, so the answer holds for the very file that is read
    // even if the path is replaced meanwhile.
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string ReadAll(int fd)
{
    // The spare bytes let overlong content show: 36 characters come back as 36 and fail
    // ValidSuffix, where a 32-byte buffer would cut them to a valid-looking suffix.
    char text[SuffixLength + 8];
    const ssize_t n = pread(fd, text, sizeof text, 0);
    if (n <= 0)
        return {};
    std::string content(text, static_cast<std::size_t>(n));
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
        content.pop_back();
    return content;
}

} // namespace

const std::vector<std::string>& TMonitorNames::Kinds()
{
    static const std::vector<std::string> kinds{"SharedMem", "Mutex",     "WriteEvent",       "WriteFinishedEvent",
                                                "ReadEvent", "ReadFinishedEvent", "Monitors"};
    return kinds;
}

std::vector<std::string> TMonitorNames::Names(unsigned userId, const std::string& suffix)
{
    // User 1000 with suffix S gets prefix + "Mutex.1000.S", and without one prefix + "Mutex.1000".
    // The result has the order of Kinds, so an index means the same object in both lists.
    const std::string prefix = MonitorObjectPrefix();
    std::vector<std::string> names;
    for (const std::string& kind : Kinds())
        names.push_back(prefix + kind + "." + std::to_string(userId) + (suffix.empty() ? "" : "." + suffix));
    return names;
}

std::string TMonitorNames::Pattern(unsigned userId, const std::string& suffix)
{
    return MonitorObjectPrefix() + "*." + std::to_string(userId) + (suffix.empty() ? "" : "." + suffix);
}

std::string TMonitorNames::SuffixFile()
{
    std::vector<std::string> runtime;
    if (const char* folder = std::getenv("XDG_RUNTIME_DIR"); folder && folder[0] == '/')
        runtime.push_back(folder);
    runtime.push_back("/run/user/" + std::to_string(geteuid()));
    for (std::string folder : runtime) {
        // With a trailing slash, SafeFolder would take the folder itself for its parent, and lstat
        // would follow a link.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (SafeFolder(folder))
            return folder + "/" + SuffixFileName;
    }
    // This path is returned unchecked, as the folder may not exist until KeepSuffix makes it.
    const std::string config = ConfigFolder();
    return config.empty() ? std::string() : config + "/" + SuffixFileName;
}

std::optional<std::string> TMonitorNames::ReadSuffix(const std::string& file)
{
    if (file.empty() || !SafeFolder(Folder(file)))
        return std::nullopt;
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> suffix;
    // The shared lock waits for a KeepSuffix in progress, which truncates before it writes;
    // without it a reader could find the file empty.
    if (flock(fd, LOCK_SH) == 0 && SafeFile(fd)) {
        std::string content = ReadAll(fd);
        if (ValidSuffix(content))
            suffix = std::move(content);
    }
    close(fd);
    return suffix;
}

std::string TMonitorNames::KeepSuffix(const std::string& file, const std::string& rejected)
{
    if (file.empty())
        return {};
    // The configuration folder may not exist yet; the runtime folder always does.
    const std::string folder = Folder(file);
    // Creates at most two levels, such as .config and the folder below it. EEXIST is accepted
    // because another process may have made them first; the second SafeFolder call then judges
    // what is really there.
    if (!SafeFolder(folder)) {
        const std::string parent = Folder(folder);
        if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        if (!SafeFolder(folder))
            return {};
    }
    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    std::string suffix;
    // Under the lock, so writers and monitors starting together keep one suffix.
    if (flock(fd, LOCK_EX) == 0) {
        struct stat st {};
        // Unlike SafeFile this leaves the permission bits out: a file of the user's with loose
        // bits is to be rewritten, not refused.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
            // A file others could read may have told them the names: a new suffix.
            const bool exposed = (st.st_mode & 077) != 0;
            suffix = ReadAll(fd);
            // Comparing with `rejected` under the lock makes processes agree. If two reject A, the
            // first writes B; the second then reads B, which differs from A, and keeps it.
            if (exposed || !ValidSuffix(suffix) || suffix == rejected) {
                suffix = RandomSuffix();
                const std::string line = suffix + "\n";
                // The mode is tightened before the new suffix is written, so it never sits in a
                // file open to others. If a later step fails, the caller gets an empty string, and
                // the next call replaces whatever invalid content is left.
                if (suffix.empty() || fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0 ||
                    pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size()))
                    suffix.clear();
            }
        }
    }
    close(fd);
    return suffix;
}

std::optional<uid_t> TMonitorNames::TakenByAnotherUser(const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        struct stat st {};
        // A name that does not exist is skipped, so nothing is returned when all are absent or the
        // user's own.
        if (lstat((ShmFolder + name).c_str(), &st) == 0 && st.st_uid != geteuid())
            return st.st_uid;
    }
    return std::nullopt;
}

bool TMonitorNames::Exists(const std::string& name)
{
    struct stat st {};
    return lstat((ShmFolder + name).c_str(), &st) == 0;
}

} // namespace qv
