#pragma once
// A private Firebird 3 server on loopback, started by the tests.
//
// It has a root folder of its own (configuration, security database, lock files)
// in a temporary folder, listens on 127.0.0.1 on a free port, with the SYSDBA
// password of LoopbackServer. Stop() kills the process, which is how a test
// makes the server go away; Start() brings it back on the same port. It serves
// database files of this machine by their paths.

#include "tests/support/LoopbackServer.h"

#include <string>

namespace qv::test {

class FirebirdServer : public LoopbackServer {
public:
    FirebirdServer();  // prepares the root folder; does not start the server
    ~FirebirdServer() override;

    TFirebird Kind() const override { return TFirebird::Server3; }
    std::string NewDatabasePath() override;
    const std::string& RootDir() const { return root_; }

protected:
    pid_t Launch() override;
    std::string LogPath() const override { return root_ + "/server.log"; }

private:
    std::string root_;
};

} // namespace qv::test
