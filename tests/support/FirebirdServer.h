#pragma once
// A private Firebird server on loopback, started by the tests.
//
// It has a root folder of its own (configuration, security database, lock files)
// in a temporary folder, listens on 127.0.0.1 on a free port, and its SYSDBA
// password comes from the setting QV_TEST_SYSDBA_PASSWORD in the environment, or
// is made up at random for this run. Stop() kills the process, which is how a test
// makes the server go away; Start() brings it back on the same port.

#include <string>
#include <sys/types.h>

namespace qv::test {

class FirebirdServer {
public:
    FirebirdServer();   // prepares the root folder; does not start the server
    ~FirebirdServer();  // stops the server and removes the folder
    FirebirdServer(const FirebirdServer&) = delete;
    FirebirdServer& operator=(const FirebirdServer&) = delete;

    void Start();  // starts and waits until the port accepts connections
    void Stop();   // kills the server process and waits for it
    bool Running() const { return pid_ > 0; }

    int Port() const { return port_; }
    const std::string& Password() const { return password_; }
    const std::string& RootDir() const { return root_; }
    // "127.0.0.1/<port>:<path>" for a database file on this machine.
    std::string DatabaseName(const std::string& path) const;

private:
    std::string root_;
    std::string password_;
    int port_ = 0;
    pid_t pid_ = -1;
};

} // namespace qv::test
