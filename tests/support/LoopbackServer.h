#pragma once
// What the private servers on loopback share: a free port of 127.0.0.1, a SYSDBA
// password from the setting QV_TEST_SYSDBA_PASSWORD or made up at random for the
// run, and a server process that is started, waited for until it accepts
// connections, and killed by its process id.
//
// The process is started in a process group of its own and dies with the test
// program (PR_SET_PDEATHSIG), so a crashed or killed test leaves no server behind.

#include "tests/support/TestServer.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::test {

class LoopbackServer : public TestServer {
public:
    ~LoopbackServer() override;

    void Start() override;
    void Stop() override;
    bool Running() const override { return pid_ > 0; }
    double StartSeconds() const override { return startSeconds_; }

    int Port() const { return port_; }
    const std::string& Password() const override { return password_; }
    // "127.0.0.1/<port>:<path>".
    std::string DatabaseName(const std::string& path) const override;

protected:
    LoopbackServer();
    // Starts the server process and gives its id; the process has its output in the log.
    virtual pid_t Launch() = 0;
    // The server's own log, named in errors.
    virtual std::string LogPath() const = 0;

    // Forks a child that runs `argv` with exactly `env`, output and errors appended
    // to `log`, in a process group of its own, killed when this thread ends; with
    // a `root` it runs chrooted there (which needs root).
    static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
                       const std::string& root = {});
    // The same, waited for, with `input` on standard input; its exit status.
    static int RunInRoot(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, const std::string& log, const std::string& root);

private:
    std::string password_;
    int port_ = 0;
    pid_t pid_ = -1;
    double startSeconds_ = 0;
};

} // namespace qv::test
