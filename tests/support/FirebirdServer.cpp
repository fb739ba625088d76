/*
 * Builds a root folder for a Firebird server, sets the SYSDBA password in its own copy of the
 * security database, and runs the server as a child process. The constructor does all the
 * preparation and picks the port, so the process can be stopped and started repeatedly with the
 * same settings. The process id ties the calls together: a positive value means that a child
 * exists which still has to be killed and waited for.
 */
#include "tests/support/FirebirdServer.h"

#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace qv::test {

namespace {

const char* const FirebirdLibDir = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
const char* const ServerBinary = "/usr/sbin/firebird";

int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads which one it took.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(s);
        throw std::runtime_error("no free port on loopback");
    }
    close(s);
    return ntohs(a.sin_port);
}

bool PortAccepts(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

std::string MakePassword()
{
    // An empty setting counts as not set.
    if (const char* p = getenv("QV_TEST_SYSDBA_PASSWORD"); p && *p)
        return p;
    // Characters that are easily confused, such as l, 1, O and 0, are left out. There are no
    // quotes either, so the password fits into the quoted SQL text below.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::string out;
    // sizeof counts the closing zero byte, hence the - 1: 57 - 1 leaves 56 characters to choose
    // from.
    for (int i = 0; i < 16; ++i)
        out += alphabet[rd() % (sizeof alphabet - 1)];
    return out;
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

FirebirdServer::FirebirdServer() : password_(MakePassword())
{
    // The counter keeps several servers in one process apart; the process id in IpcName does so
    // between processes.
    static std::atomic<int> counter{0};
    const int n = ++counter;
    root_ = TestTempDir() + "/fbserver" + std::to_string(n);
    fs::create_directories(root_ + "/lock");
    fs::create_directories(root_ + "/tmp");
    port_ = FreePort();

    WriteFile(root_ + "/firebird.conf",
              "RemoteServicePort = " + std::to_string(port_) +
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
    // A copy, so that setting the password leaves the installed security database unchanged.
    fs::copy_file("/var/lib/firebird/3.0/system/security3.fdb", root_ + "/security3.fdb");

    // The password is set through the embedded engine, pointed at this root.
    std::string out;
    // "create or alter" works whether or not the copy already has this user.
    const std::string script = "create or alter user SYSDBA password '" + password_ +
                               "' using plugin Srp;\ncommit;\n";
    // The variables make the child read the configuration written above. This must happen before
    // the server runs, because the embedded engine wants the file to itself.
    const int rc = RunProgram({IsqlPath(), "-q", "-b", "-user", "SYSDBA", root_ + "/security3.fdb"}, script, &out,
                              {"FIREBIRD=" + root_, "FIREBIRD_LOCK=" + root_ + "/lock"});
    if (rc != 0)
        throw std::runtime_error("cannot set the test server's SYSDBA password: " + out);
}

FirebirdServer::~FirebirdServer()
{
    Stop();
}

void FirebirdServer::Start()
{
    if (Running())
        return;
    pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the environment of the test process does not change.
        setenv("FIREBIRD", root_.c_str(), 1);
        setenv("FIREBIRD_LOCK", (root_ + "/lock").c_str(), 1);
        setenv("FIREBIRD_TMP", (root_ + "/tmp").c_str(), 1);
        int log = open((root_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(log, 1);
        dup2(log, 2);
        execl(ServerBinary, ServerBinary, static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and buffered output that the
        // child inherited from the test process.
        _exit(127);
    }
    pid_ = pid;
    // 300 tries with pauses of 50 ms give the server about 15 seconds.
    for (int i = 0; i < 300; ++i) {
        if (PortAccepts(port_))
            return;
        int status;
        // WNOHANG only asks whether the child has ended. If it has, this call has also collected
        // it, so the id must be cleared or Stop() would signal a process that is no longer ours.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the test server exited at start; see " + root_ + "/server.log");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Ends the silent server first, so that the exception leaves no process behind.
    Stop();
    throw std::runtime_error("the test server did not listen on port " + std::to_string(port_));
}

void FirebirdServer::Stop()
{
    if (!Running())
        return;
    kill(pid_, SIGKILL);
    int status;
    // Waiting avoids a zombie and makes sure the old process is gone before Start() uses the port
    // again.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string FirebirdServer::DatabaseName(const std::string& path) const
{
    return "127.0.0.1/" + std::to_string(port_) + ":" + path;
}

} // namespace qv::test
