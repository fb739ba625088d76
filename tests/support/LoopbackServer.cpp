/*
 * Runs a server as a child process and follows it from fork to kill. Start() calls the subclass's
 * Launch(), which goes through Spawn(), and then polls the port; Stop() kills and reaps the child.
 * pid_ carries the state: above zero a server is running, -1 there is none. Port and password are
 * chosen once in the constructor, so a server started again is reached under the same name.
 */
#include "tests/support/LoopbackServer.h"

#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace qv::test {

namespace {

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back. The socket is
// closed again because the server has to bind the port itself.
int FreePort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

// A completed connect is the sign that the server listens; the connection is dropped at once
// without a byte sent.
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
    if (const char* p = getenv("QV_TEST_SYSDBA_PASSWORD"); p && *p)
        return p;
    // Look-alikes (l, o, I, O, 0, 1) are left out. With letters and digits only, a made-up
    // password fits between the quotes of an SQL string as it is.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 16; ++i)
        out += alphabet[rd() % (sizeof alphabet - 1)];
    return out;
}

// Everything the child needs, made before the fork: after it, in a program with
// threads, the child may only make system calls.
struct ChildPlan {
    std::vector<std::string> argv, env;
    std::string log, root, input;
    std::vector<char*> args, envp;

    ChildPlan(const std::vector<std::string>& a, const std::vector<std::string>& extraEnv, const std::string& l,
              const std::string& r, const std::string& i)
        : argv(a), log(l), root(r), input(i.empty() ? "/dev/null" : i)
    {
        // On this machine the child inherits the environment; in a root it gets only `extraEnv`.
        if (root.empty())
            for (char** e = environ; *e; ++e)
                env.emplace_back(*e);
        for (const auto& e : extraEnv) {
            // The name keeps its "=", so "FIREBIRD=/x" replaces an inherited FIREBIRD but leaves
            // FIREBIRD_LOCK alone.
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(env, [&](const std::string& x) { return x.rfind(name, 0) == 0; });
            env.push_back(e);
        }
        // These pointers lead into the strings of argv and env, so both lists must be complete by
        // now; adding to them later, or copying the plan, would leave pointers to the wrong
        // memory.
        for (auto& x : argv)
            args.push_back(x.data());
        args.push_back(nullptr);
        for (auto& x : env)
            envp.push_back(x.data());
        envp.push_back(nullptr);
    }
};

// Runs in the forked child and never returns. Its own failures have exit codes: 123 for the root,
// 125 for a parent already gone, 126 for the input or log, 127 for a program that could not be
// executed.
[[noreturn]] void RunChild(pid_t parent, const ChildPlan& plan)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(125);  // the test program ended before the signal was armed
    // Opened before the chroot, so the input and log paths are those of the machine, not of the
    // root.
    const int in = open(plan.input.c_str(), O_RDONLY);
    const int out = open(plan.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0)
        _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // chroot alone leaves the working folder outside the new root; chdir brings it inside.
    if (!plan.root.empty() && (chroot(plan.root.c_str()) != 0 || chdir("/") != 0))
        _exit(123);
    execve(plan.args[0], plan.args.data(), plan.envp.data());
    _exit(127);
}

pid_t ForkChild(const ChildPlan& plan)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("cannot fork for " + plan.argv.at(0));
    if (pid == 0)
        RunChild(parent, plan);
    setpgid(pid, pid);  // also from this side, so a kill of the group cannot come too early
    return pid;
}

} // namespace

LoopbackServer::LoopbackServer() : password_(MakePassword()), port_(FreePort()) {}

LoopbackServer::~LoopbackServer() { Stop(); }

pid_t LoopbackServer::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                            const std::string& log, const std::string& root)
{
    return ForkChild(ChildPlan(argv, env, log, root, {}));
}

int LoopbackServer::RunInRoot(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& input, const std::string& log, const std::string& root)
{
    const std::string inputPath = TempPath(".in");
    std::ofstream(inputPath, std::ios::binary) << input;
    const pid_t pid = ForkChild(ChildPlan(argv, env, log, root, inputPath));
    int status = 0;
    waitpid(pid, &status, 0);
    std::remove(inputPath.c_str());
    // A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void LoopbackServer::Start()
{
    if (Running())
        return;
    const auto started = std::chrono::steady_clock::now();
    pid_ = Launch();
    // 1500 rounds with a 10 ms pause make about 15 seconds before giving up.
    for (int i = 0; i < 1500; ++i) {
        if (PortAccepts(port_)) {
            startSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            return;
        }
        int status;
        // A child that has exited is reaped by this call, so its id is forgotten at once;
        // otherwise Running() would stay true and Stop() would signal an id that may belong to
        // another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the test server exited at start; see " + LogPath());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop();
    throw std::runtime_error("the test server did not listen on port " + std::to_string(port_) + "; see " + LogPath());
}

void LoopbackServer::Stop()
{
    if (!Running())
        return;
    // A negative id addresses the whole process group, so children of the server that stayed in it
    // go too.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    // Waiting reaps the process, so it is really gone when Stop() returns and Start() may launch
    // the next one.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string LoopbackServer::DatabaseName(const std::string& path) const
{
    return "127.0.0.1/" + std::to_string(port_) + ":" + path;
}

} // namespace qv::test
