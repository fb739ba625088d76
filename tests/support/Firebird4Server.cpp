#include "tests/support/Firebird4Server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qv::test {

namespace {

// Paths inside the root.
const char* const BinDir = "/usr/lib/firebird/4.0/bin";
const char* const LibDir = "/usr/lib/x86_64-linux-gnu/firebird/4.0";
const char* const InstancesDir = "/tmp/qv-fb4";

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A path of the root as it is on this machine: a link inside the root that
// points at an absolute path points into the root too.
std::string InRoot(const std::string& root, std::string path)
{
    for (int hops = 0; hops < 8; ++hops) {
        std::error_code ec;
        const fs::path host = root + path;
        if (!fs::is_symlink(host, ec))
            return host.string();
        const fs::path target = fs::read_symlink(host, ec);
        path = target.is_absolute() ? target.string() : (fs::path(path).parent_path() / target).lexically_normal().string();
    }
    throw std::runtime_error("too many links at " + path + " in " + root);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The server finds its plugins and character sets by their real paths (through a
// linked folder it refuses them: "Actual module name does not match requested"):
// hard links in the root cost nothing; a copy where the folder is on another file system.
void LinkOrCopy(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::create_hard_link(from, to, ec);
    if (ec)
        fs::copy_file(from, to);
}

// Removes the folders of instances whose program has ended: each live instance
// holds an exclusive lock on its owner.lock. A folder without one is being made
// (or was left half made): it goes only when it is a minute old.
void RemoveStaleInstances(const std::string& hostInstances)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(hostInstances, ec)) {
        const std::string dir = entry.path().string();
        const int fd = open((dir + "/owner.lock").c_str(), O_RDWR | O_CLOEXEC);
        bool stale;
        if (fd < 0) {
            const auto age = fs::file_time_type::clock::now() - fs::last_write_time(entry.path(), ec);
            stale = !ec && age > std::chrono::minutes(1);
        } else {
            stale = flock(fd, LOCK_EX | LOCK_NB) == 0;
            close(fd);
        }
        if (stale)
            fs::remove_all(entry.path(), ec);
    }
}

} // namespace

std::string Firebird4Server::Root()
{
    const char* root = getenv("QV_FB4_ROOT");
    return root && *root ? root : "/var/cache/ibquenvale/fb4-root";
}

std::string Firebird4Server::MissingRootReason()
{
    const std::string root = Root();
    if (!fs::exists(root + "/.quenvale-ready") || !fs::exists(root + BinDir + "/firebird"))
        return "no Firebird 4 root at " + root + " (scripts/install-deps.sh sets it up with scripts/setup-fb4.sh)";
    // chroot, and the package's own folders in the root, are root's.
    if (geteuid() != 0)
        return "the Firebird 4 test server runs chrooted in " + root + ", which needs root";
    return {};
}

Firebird4Server::Firebird4Server() : root_(Root())
{
    if (const std::string reason = MissingRootReason(); !reason.empty())
        throw std::runtime_error(reason);
    const std::string hostInstances = root_ + InstancesDir;
    fs::create_directories(hostInstances);
    // Every user's test programs make their instances here.
    chmod(hostInstances.c_str(), 01777);
    RemoveStaleInstances(hostInstances);

    std::string pattern = hostInstances + "/" + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder in " + hostInstances);
    const std::string host = pattern;
    instance_ = host.substr(root_.size());
    ownerLock_ = open((host + "/owner.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (ownerLock_ < 0 || flock(ownerLock_, LOCK_EX) != 0)
        throw std::runtime_error("cannot lock " + host + "/owner.lock");

    for (const char* dir : {"/lock", "/tmp", "/db", "/intl", "/plugins", "/plugins/udr"})
        fs::create_directories(host + dir);
    WriteFile(host + "/firebird.conf", "RemoteServicePort = " + std::to_string(Port()) +
                                           "\nRemoteBindAddress = 127.0.0.1\n"
                                           "IpcName = qvtest4_" + fs::path(host).filename().string() +
                                           "\nSecurityDatabase = " + instance_ + "/security4.fdb\n");
    WriteFile(host + "/databases.conf", "");
    WriteFile(host + "/plugins.conf", ReadFile(InRoot(root_, "/etc/firebird/4.0/plugins.conf")));
    WriteFile(host + "/intl/fbintl.conf", ReadFile(InRoot(root_, std::string(LibDir) + "/intl/fbintl.conf")));
    LinkOrCopy(InRoot(root_, std::string(LibDir) + "/intl/libfbintl.so"), host + "/intl/libfbintl.so");
    LinkOrCopy(InRoot(root_, std::string(LibDir) + "/firebird.msg"), host + "/firebird.msg");
    for (const char* dir : {"/plugins", "/plugins/udr"})
        for (const auto& entry : fs::directory_iterator(root_ + LibDir + dir))
            if (entry.is_regular_file())
                LinkOrCopy(entry.path().string(), host + dir + "/" + entry.path().filename().string());
    fs::copy_file(InRoot(root_, "/var/lib/firebird/4.0/system/security4.fdb"), host + "/security4.fdb");

    // The password is set through the root's embedded engine, pointed at this instance.
    const std::string script = "create or alter user SYSDBA password '" + Password() + "' using plugin Srp;\ncommit;\n";
    const std::string log = host + "/setup.log";
    if (RunInRoot({std::string(BinDir) + "/isql-fb", "-q", "-b", "-user", "SYSDBA", instance_ + "/security4.fdb"},
                  Environment(), script, log, root_) != 0)
        throw std::runtime_error("cannot set the Firebird 4 test server's SYSDBA password; see " + log);
}

Firebird4Server::~Firebird4Server()
{
    Stop();
    std::error_code ec;
    fs::remove_all(root_ + instance_, ec);
    if (ownerLock_ >= 0)
        close(ownerLock_);
}

std::vector<std::string> Firebird4Server::Environment() const
{
    return {"FIREBIRD=" + instance_, "FIREBIRD_LOCK=" + instance_ + "/lock", "FIREBIRD_TMP=" + instance_ + "/tmp",
            "PATH=/usr/bin:/bin"};
}

pid_t Firebird4Server::Launch()
{
    // The binary itself: the package's /usr/sbin/firebird is a wrapper that sets
    // FIREBIRD to the root's system-wide folder.
    return Spawn({std::string(BinDir) + "/firebird"}, Environment(), root_ + instance_ + "/server.out", root_);
}

std::string Firebird4Server::LogPath() const
{
    // Debian's build names the server's log after its version.
    return root_ + instance_ + "/firebird4.0.log";
}

std::string Firebird4Server::NewDatabasePath()
{
    static std::atomic<int> counter{0};
    return instance_ + "/db/t" + std::to_string(++counter) + ".fdb";
}

} // namespace qv::test
