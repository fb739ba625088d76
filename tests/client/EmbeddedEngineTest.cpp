// The private Firebird root that puts the embedded engine into the mode that
// shares a database between processes, and the plain text for a file that
// another process keeps to itself.

#include "client/EmbeddedEngine.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace qv;
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EmbeddedEngine, TheRootKeepsTheInstalledSettingsAndSharesTheFile)
{
    // An installation of its own: settings, one of them a server mode, and the folders.
    const fs::path system = qv::test::TempPath("-system");
    fs::create_directories(system / "plugins");
    fs::create_directories(system / "intl");
    std::ofstream(system / "firebird.conf") << "# comment\nRemoteBindAddress = localhost\n"
                                               "  servermode = Super\n\nUdfAccess = None\n";
    std::ofstream(system / "firebird.msg") << "messages";
    std::ofstream(system / "intl/libfbintl.so") << "character sets";
    std::ofstream(system / "intl/fbintl.conf") << "modules";
    const fs::path root = qv::test::TempPath("-root");
    for (int round = 0; round < 2; ++round) {  // written again over itself at the next start
        ASSERT_EQ(TEmbeddedEngine::WriteRoot(root.string(), system.string()), "");
        const std::string conf = ReadAll(root / "firebird.conf");
        EXPECT_NE(conf.find("\nRemoteBindAddress = localhost\nUdfAccess = None\nServerMode = SuperClassic\n"),
                  std::string::npos)
            << conf;
        EXPECT_EQ(conf.find("Super\n"), std::string::npos) << conf;
        for (const char* entry : {"plugins", "firebird.msg", "intl/fbintl.conf"}) {
            EXPECT_TRUE(fs::is_symlink(root / entry)) << entry;
            EXPECT_EQ(fs::canonical(root / entry), fs::canonical(system / entry)) << entry;
        }
        // The engine loads the character sets' library only where it really lies.
        EXPECT_FALSE(fs::is_symlink(root / "intl/libfbintl.so"));
        EXPECT_EQ(ReadAll(root / "intl/libfbintl.so"), "character sets");
        EXPECT_EQ(fs::status(root).permissions() & fs::perms::others_all, fs::perms::none);
    }
    EXPECT_NE(TEmbeddedEngine::WriteRoot(root.string(), (system / "missing").string()), "");
}

TEST(EmbeddedEngine, ThisProcessUsesThePrivateRoot)
{
    // The loader set it up before the first database component loaded the library
    // (unless the environment named a root of its own).
    const std::string root = TEmbeddedEngine::PrepareSharedRoot();
    if (root.empty())
        GTEST_SKIP() << "FIREBIRD was given: " << std::getenv("FIREBIRD");
    EXPECT_EQ(std::getenv("FIREBIRD"), root);
    EXPECT_EQ(root, TEmbeddedEngine::RootFolder());
    EXPECT_NE(ReadAll(fs::path(root) / "firebird.conf").find("ServerMode = SuperClassic"), std::string::npos);
}

TEST(EmbeddedEngine, AFileKeptByAnotherProcessIsExplained)
{
    const std::string lock = "I/O error during \"lock\" operation for file \"/d/x.fdb\"\n"
                             "Database already opened with engine instance, incompatible with current";
    const std::string local = TEmbeddedEngine::SharingConflictText(lock, "/d/x.fdb");
    EXPECT_NE(local.find("is open in another program"), std::string::npos) << local;
    EXPECT_NE(local.find("Close the other program, or connect through the server as localhost:/d/x.fdb."),
              std::string::npos)
        << local;
    EXPECT_NE(local.find(lock), std::string::npos) << "the engine's own words stay";
    const std::string remote = TEmbeddedEngine::SharingConflictText(lock, "db-host:/d/x.fdb");
    EXPECT_EQ(remote.find("localhost:"), std::string::npos) << remote;
    EXPECT_NE(remote.find("Close the program that opens the file directly"), std::string::npos) << remote;
    EXPECT_EQ(TEmbeddedEngine::SharingConflictText("I/O error during \"open\" operation for file \"/d/x.fdb\"",
                                                   "/d/x.fdb"),
              "");
}

} // namespace
