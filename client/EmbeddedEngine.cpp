#include "client/EmbeddedEngine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace qv {

namespace fs = std::filesystem;

namespace {

// The engine's setting that lets processes share a database file.
constexpr const char* ServerModeLine = "ServerMode = SuperClassic";

bool IsServerModeLine(const std::string& line)
{
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return false;
    std::string name = line.substr(start, line.find_first_of(" \t=", start) - start);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "servermode";
}

// Replaces target with a file holding text, so a process starting at the same
// moment reads either the old file or the new one, never half of one.
bool WriteFileAtomically(const fs::path& target, const std::string& text)
{
    {
        std::ifstream in(target, std::ios::binary);
        std::ostringstream now;
        now << in.rdbuf();
        if (in && now.str() == text)
            return true;
    }
    const fs::path temp = target.string() + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec)
        fs::remove(temp, ec);
    return !ec;
}

// Points link at target, replacing whatever link was there before.
bool LinkTo(const fs::path& link, const fs::path& target)
{
    std::error_code ec;
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == target)
        return true;
    const fs::path temp = link.string() + ".tmp" + std::to_string(::getpid());
    fs::remove(temp, ec);
    fs::create_symlink(target, temp, ec);
    if (ec)
        return false;
    fs::rename(temp, link, ec);
    if (ec)
        fs::remove(temp, ec);
    return !ec;
}

// Puts a copy of file at target unless an equal one (size and time) is there.
bool CopyWhenChanged(const fs::path& file, const fs::path& target)
{
    std::error_code ec;
    if (!fs::is_symlink(target, ec) && fs::is_regular_file(target, ec) &&
        fs::file_size(target, ec) == fs::file_size(file, ec) &&
        fs::last_write_time(target, ec) == fs::last_write_time(file, ec))
        return true;
    const fs::path temp = target.string() + ".tmp" + std::to_string(::getpid());
    fs::copy_file(file, temp, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    fs::last_write_time(temp, fs::last_write_time(file, ec), ec);
    fs::rename(temp, target, ec);
    if (ec)
        fs::remove(temp, ec);
    return !ec;
}

// The character sets' folder. The engine finds the character-set library at
// $(root)/intl and refuses it when its real path is another (a link to the
// installed one makes every character set "not defined"): the library is
// copied, the rest linked.
std::string MirrorIntl(const fs::path& target, const fs::path& installed)
{
    std::error_code ec;
    if (fs::is_symlink(target, ec))
        fs::remove(target, ec);
    fs::create_directories(target, ec);
    if (ec)
        return "cannot create " + target.string() + ": " + ec.message();
    for (const auto& entry : fs::directory_iterator(installed, ec)) {
        const fs::path to = target / entry.path().filename();
        std::error_code resolved;
        const fs::path from = fs::canonical(entry.path(), resolved);
        const bool library = from.extension() == ".so" || from.filename().string().find(".so.") != std::string::npos;
        if (!(library ? CopyWhenChanged(from, to) : LinkTo(to, resolved ? entry.path() : from)))
            return "cannot write " + to.string();
    }
    return ec ? "cannot list " + installed.string() + ": " + ec.message() : std::string();
}

} // namespace

std::string TEmbeddedEngine::RootFolder()
{
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        data = std::string(home) + "/.local/share";
    else
        return {};
    return data + "/IBQuenvale/firebird";
}

std::string TEmbeddedEngine::SystemRoot()
{
    // Debian and Ubuntu keep it under the multiarch library folder; Firebird's own
    // installer under /opt/firebird.
    std::vector<fs::path> candidates;
    std::error_code ec;
    for (const char* base : {"/usr/lib", "/usr/lib64", "/usr/local/lib"}) {
        for (const fs::path& parent : {fs::path(base), fs::path(base) / "x86_64-linux-gnu",
                                       fs::path(base) / "aarch64-linux-gnu", fs::path(base) / "i386-linux-gnu"}) {
            const fs::path firebird = parent / "firebird";
            if (!fs::is_directory(firebird, ec))
                continue;
            for (const auto& entry : fs::directory_iterator(firebird, ec))
                candidates.push_back(entry.path());
        }
    }
    // The newest version first.
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    candidates.push_back("/opt/firebird");
    for (const fs::path& root : candidates)
        if (fs::exists(root / "firebird.conf", ec) && fs::is_directory(root / "plugins", ec))
            return root.string();
    return {};
}

std::string TEmbeddedEngine::WriteRoot(const std::string& folder, const std::string& systemRoot)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return "cannot create " + folder + ": " + ec.message();
    // The engine loads plugins named in this folder's configuration: it is the
    // user's own.
    ::chmod(folder.c_str(), 0700);

    std::ifstream system(fs::path(systemRoot) / "firebird.conf", std::ios::binary);
    if (!system)
        return "cannot read " + systemRoot + "/firebird.conf";
    std::string conf = "# Made by IBQuenvale: the installed Firebird's settings, and a server mode\n"
                       "# that lets several processes open one database through the embedded engine.\n"
                       "# Written again at every start; edit " +
                       systemRoot + "/firebird.conf instead.\n";
    std::string line;
    while (std::getline(system, line)) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#' || IsServerModeLine(line))
            continue;
        conf += line + "\n";
    }
    conf += std::string(ServerModeLine) + "\n";
    if (!WriteFileAtomically(fs::path(folder) / "firebird.conf", conf))
        return "cannot write " + folder + "/firebird.conf";

    // Messages, character sets, plugins, aliases and the rest come from the
    // installation itself, so an upgrade of Firebird is followed at once.
    for (const auto& entry : fs::directory_iterator(systemRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == "firebird.conf")
            continue;
        if (name == "intl" && fs::is_directory(entry.path(), ec)) {
            if (std::string error = MirrorIntl(fs::path(folder) / name, entry.path()); !error.empty())
                return error;
            continue;
        }
        // Debian's root holds links into /etc: point at what they point at.
        std::error_code resolved;
        fs::path target = fs::canonical(entry.path(), resolved);
        if (resolved)
            target = entry.path();
        if (!LinkTo(fs::path(folder) / name, target))
            return "cannot link " + folder + "/" + name;
    }
    if (ec)
        return "cannot list " + systemRoot + ": " + ec.message();
    return {};
}

std::string TEmbeddedEngine::PrepareSharedRoot()
{
    static std::once_flag once;
    static std::string root;
    std::call_once(once, [] {
        if (const char* given = std::getenv("FIREBIRD"); given && *given)
            return;
        const std::string folder = RootFolder();
        const std::string system = SystemRoot();
        if (folder.empty() || system.empty() || !WriteRoot(folder, system).empty())
            return;
        ::setenv("FIREBIRD", folder.c_str(), 1);
        root = folder;
    });
    return root;
}

std::string TEmbeddedEngine::SharingConflictText(const std::string& message, const std::string& database)
{
    if (message.find("incompatible with current") == std::string::npos &&
        message.find("error during \"lock\" operation") == std::string::npos)
        return {};
    // A local path: the embedded engine of this program met another process's lock.
    const bool local = database.find(':') == std::string::npos || (database.size() > 1 && database[1] == ':');
    std::string text = "The database " + database +
                       " is open in another program that keeps it to itself (a program using the embedded "
                       "engine in its exclusive mode, or a Firebird server).\n";
    if (local)
        text += "Close the other program, or connect through the server as localhost:" + database + ".";
    else
        text += "Close the program that opens the file directly, so that the server can open it.";
    return text + "\n\n" + message;
}

} // namespace qv
