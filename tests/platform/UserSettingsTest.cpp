// The per-user settings store on real files: a new file is private to its user,
// and a store that cannot be written raises an error naming the file instead of
// losing the values.
#include "platform/Exceptions.h"
#include "platform/UserSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qv;

namespace {

const char* const ChildDirVariable = "QV_SETTINGS_TEST_DIR";

std::string MakeTempDir()
{
    std::string dir = "/tmp/qv-settings-XXXXXX";
    if (!mkdtemp(dir.data()))
        throw std::runtime_error("mkdtemp");
    return dir;
}

std::string Contents(const std::string& file)
{
    std::ostringstream s;
    s << std::ifstream(file).rdbuf();
    return s.str();
}

unsigned Mode(const std::string& file)
{
    struct stat st {};
    stat(file.c_str(), &st);
    return st.st_mode & 0777;
}

// Writes one value through a fresh store at `file`: the error's message, or "".
std::string WriteError(const std::string& file)
{
    TUserSettings::SetLocation(file);
    try {
        TUserSettings settings;
        settings.WriteString({"Software", "Test"}, "Name", "value");
    } catch (const EOSError& e) {
        return e.what();
    }
    return "";
}

// Stores the file system refuses to the current user (who must not be root).
void CheckRefusedStores(const std::string& dir)
{
    const std::string kept = "[Software]\nKept=1\n";
    auto keptFile = [&](const std::string& file, mode_t mode) {
        std::ofstream(file) << kept;
        chmod(file.c_str(), mode);
    };
    const struct {
        const char* name;
        std::function<void(const std::string& folder, const std::string& file)> make;
        const char* reason;
    } cases[] = {
        {"directory", [](const std::string&, const std::string& f) { mkdir(f.c_str(), 0700); }, "Is a directory"},
        {"unreadable", [&](const std::string&, const std::string& f) { keptFile(f, 0200); }, "Permission denied"},
        {"read-only", [&](const std::string&, const std::string& f) { keptFile(f, 0400); }, "Permission denied"},
        {"read-only folder", [](const std::string& d, const std::string&) { chmod(d.c_str(), 0500); },
         "Permission denied"},
    };
    for (const auto& c : cases) {
        const std::string folder = dir + "/" + c.name;
        mkdir(folder.c_str(), 0700);
        const std::string file = folder + "/UserSettings.ini";
        c.make(folder, file);
        const std::string message = WriteError(file);
        EXPECT_NE(message.find("Settings could not be written to " + file + ": " + c.reason), std::string::npos)
            << c.name << ": " << message;
        chmod(folder.c_str(), 0700);
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            chmod(file.c_str(), 0600);
            EXPECT_EQ(Contents(file), kept) << c.name;
        }
    }
    TUserSettings::SetLocation("");
}

void RemoveTree(const std::string& dir)
{
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A second account for the cases root is never refused: created when run as root.
const passwd* SecondAccount()
{
    const char* name = "qvsettest";
    if (!getpwnam(name)) {
        // Two test programs may race here; the loser's useradd fails harmlessly.
        const std::string command =
            std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + name + " >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str());
    }
    return getpwnam(name);
}

} // namespace

TEST(UserSettings, NewFileIsPrivateAndEachWriteIsStoredAtOnce)
{
    const std::string dir = MakeTempDir();
    const std::string file = dir + "/IBQuenvale/UserSettings.ini";
    TUserSettings::SetLocation(file);
    TUserSettings writer;
    writer.WriteString({"Software", "Test"}, "Name", "value");
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(Mode(dir + "/IBQuenvale"), 0700u);
    {
        // Another store sees it while the writer is still open.
        TUserSettings reader;
        const auto value = reader.ReadValue({"Software", "Test"}, "Name");
        ASSERT_TRUE(value);
        EXPECT_EQ(value->text, "value");
    }
    // Rewriting keeps the mode; an existing file's own mode is left alone.
    writer.WriteInteger({"Software", "Test"}, "Number", 7);
    EXPECT_EQ(Mode(file), 0600u);
    chmod(file.c_str(), 0640);
    writer.WriteInteger({"Software", "Test"}, "Number", 8);
    EXPECT_EQ(Mode(file), 0640u);
    TUserSettings::SetLocation("");
    RemoveTree(dir);
}

TEST(UserSettings, StoreThatCannotBeWrittenRaisesAnErrorNamingTheFile)
{
    const std::string dir = MakeTempDir();
    if (geteuid() != 0) {
        CheckRefusedStores(dir);
        RemoveTree(dir);
        return;
    }
    // Root is refused nothing: the cases run as a second account, in this program
    // started again through setpriv.
    const passwd* account = SecondAccount();
    if (!account || access("/usr/bin/setpriv", X_OK) != 0) {
        RemoveTree(dir);
        GTEST_SKIP() << "running as root without a second account (useradd) or setpriv: cases not run";
    }
    ASSERT_EQ(chown(dir.c_str(), account->pw_uid, account->pw_gid), 0);
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(ChildDirVariable, dir.c_str(), 1);
        const std::string uid = "--reuid=" + std::to_string(account->pw_uid);
        const std::string gid = "--regid=" + std::to_string(account->pw_gid);
        execl("/usr/bin/setpriv", "setpriv", uid.c_str(), gid.c_str(), "--clear-groups", "--", self,
              "--gtest_filter=UserSettingsAsSecondAccount.*", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second account's run failed (output above)";
    RemoveTree(dir);
}

TEST(UserSettingsAsSecondAccount, RefusedStores)
{
    const char* dir = std::getenv(ChildDirVariable);
    if (!dir)
        GTEST_SKIP() << "run by StoreThatCannotBeWrittenRaisesAnErrorNamingTheFile as a second account";
    ASSERT_NE(geteuid(), 0u);
    CheckRefusedStores(dir);
}
