#pragma once
// A private Firebird 4 server on loopback, started by the tests.
//
// Debian 12 packages only Firebird 3, and Debian 13's Firebird 4 needs a newer C
// library, so scripts/setup-fb4.sh keeps a Debian 13 root with it (QV_FB4_ROOT,
// by default /var/cache/ibquenvale/fb4-root) and the server runs chrooted there.
// The root is shared by every test program and developer on the machine and its
// own configuration stays as the package left it: each instance has a folder of
// its own inside the root (/tmp/qv-fb4/<pid>-<random>) with its configuration, a
// copy of the security database with its SYSDBA password, its lock folder and IPC
// names, its log and its databases, and points the server there with FIREBIRD.
// The folder is removed with the instance; one whose program died is removed by
// the next instance made on the machine (each holds a lock on its folder while alive).

#include "tests/support/LoopbackServer.h"

#include <string>

namespace qv::test {

class Firebird4Server : public LoopbackServer {
public:
    Firebird4Server();  // prepares the instance folder; does not start the server
    ~Firebird4Server() override;

    TFirebird Kind() const override { return TFirebird::Server4; }
    // A fresh path in the instance's database folder (a path inside the root).
    std::string NewDatabasePath() override;
    std::string HostPath(const std::string& path) const override { return root_ + path; }

    // The root this machine's set-up made, or the reason there is none.
    static std::string Root();
    static std::string MissingRootReason();
    // The instance folder, as the server sees it.
    const std::string& InstanceDir() const { return instance_; }

protected:
    pid_t Launch() override;
    std::string LogPath() const override;

private:
    std::vector<std::string> Environment() const;

    std::string root_;
    std::string instance_;
    int ownerLock_ = -1;
};

} // namespace qv::test
