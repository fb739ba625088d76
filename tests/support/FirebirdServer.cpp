/*
 * Builds a private server root in the test's temporary folder and runs the installed server binary
 * against it, steered by the FIREBIRD variables. The constructor writes the configuration, copies
 * what the server needs and sets the SYSDBA password, all before a server runs on that root.
 * LoopbackServer supplies the port and password, fixed before the configuration is written, and
 * its Start() calls Launch().
 */
#include "tests/support/FirebirdServer.h"

#include "tests/support/TestSupport.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qv::test {

namespace {

const char* const FirebirdLibDir = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
const char* const ServerBinary = "/usr/sbin/firebird";

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

FirebirdServer::FirebirdServer()
{
    // Numbers the servers of one program; with the process id in IpcName, two servers of one
    // program or of two programs never share an IPC name.
    static std::atomic<int> counter{0};
    const int n = ++counter;
    root_ = TestTempDir() + "/fbserver" + std::to_string(n);
    fs::create_directories(root_ + "/lock");
    fs::create_directories(root_ + "/tmp");

    WriteFile(root_ + "/firebird.conf",
              "RemoteServicePort = " + std::to_string(Port()) +
                  "\n"
                  "RemoteBindAddress = 127.0.0.1\n"
                  "IpcName = qvtest_" +
                  std::to_string(getpid()) + "_" + std::to_string(n) +
                  "\n"
                  "SecurityDatabase = " +
                  root_ + "/security3.fdb\n");
    WriteFile(root_ + "/databases.conf", "");
    // The character sets need real copies: through a linked folder the server
    // finds the module but then knows none of its character sets (WIN1251 included).
    fs::create_directories(root_ + "/intl");
    for (const char* file : {"libfbintl.so", "fbintl.conf"})
        fs::copy_file(std::string(FirebirdLibDir) + "/intl/" + file, root_ + "/intl/" + file);
    fs::create_directory_symlink(std::string(FirebirdLibDir) + "/plugins", root_ + "/plugins");
    fs::copy_file(std::string(FirebirdLibDir) + "/firebird.msg", root_ + "/firebird.msg");
    fs::copy_file("/etc/firebird/3.0/plugins.conf", root_ + "/plugins.conf");
    // A copy, because the script below writes the new password into it; the package's own file
    // stays as it was.
    fs::copy_file("/var/lib/firebird/3.0/system/security3.fdb", root_ + "/security3.fdb");

    // The password is set through the embedded engine, pointed at this root.
    std::string out;
    const std::string script = "create or alter user SYSDBA password '" + Password() +
                               "' using plugin Srp;\ncommit;\n";
    // With -b isql stops at the first error and returns a nonzero code, so a failed statement
    // reaches the throw below.
    const int rc = RunProgram({IsqlPath(), "-q", "-b", "-user", "SYSDBA", root_ + "/security3.fdb"}, script, &out,
                              {"FIREBIRD=" + root_, "FIREBIRD_LOCK=" + root_ + "/lock"});
    if (rc != 0)
        throw std::runtime_error("cannot set the test server's SYSDBA password: " + out);
}

FirebirdServer::~FirebirdServer()
{
    // Ends the process while root_ still exists; the Stop() in the base destructor then finds
    // nothing running and returns.
    Stop();
}

pid_t FirebirdServer::Launch()
{
    return Spawn({ServerBinary},
                 {"FIREBIRD=" + root_, "FIREBIRD_LOCK=" + root_ + "/lock", "FIREBIRD_TMP=" + root_ + "/tmp"},
                 LogPath());
}

std::string FirebirdServer::NewDatabasePath()
{
    return TempPath(".fdb");
}

} // namespace qv::test
