#pragma once
// A Firebird of one version for the tests: the embedded Firebird 3 engine, a
// private Firebird 3 server or a private Firebird 4 server on loopback.
//
// Suites that must hold on every server the tool supports are parameterised over
// TFirebird and ask SharedServer() for the one of their parameter: it is started
// on first use, once per test program, and stopped when the program ends. A
// TestDatabase is a fresh database made on such a server for a test or a suite.

#include "client/ParamBlock.h"

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qv::test {

enum class TFirebird { Embedded3, Server3, Server4 };

class TestServer {
public:
    virtual ~TestServer() = default;

    virtual TFirebird Kind() const = 0;
    // The engine's major version (3, 4).
    int MajorVersion() const;
    bool Remote() const { return Kind() != TFirebird::Embedded3; }

    // Starts it (and waits until it accepts connections); a running one is left alone.
    virtual void Start() {}
    // Kills its process, which is how a test makes a server go away.
    virtual void Stop() {}
    virtual bool Running() const { return true; }
    // How long the last Start took, in seconds (0 for the embedded engine).
    virtual double StartSeconds() const { return 0; }

    // What the client attaches to for a database file at `path` (as the server sees it).
    virtual std::string DatabaseName(const std::string& path) const = 0;
    // A fresh path where this server may create a database.
    virtual std::string NewDatabasePath() = 0;
    // Where a database path of the server is on this machine.
    virtual std::string HostPath(const std::string& path) const { return path; }
    // The SYSDBA password; empty on the embedded engine, which needs none.
    virtual const std::string& Password() const = 0;

    // user_name and, on a server, password lines.
    TStringList LoginParams() const;
    // ISC_USER / ISC_PASSWORD for programs (isql-fb) that log in from the environment.
    std::vector<std::string> LoginEnvironment() const;

    // The password of a user other than SYSDBA. A server learns the user the first
    // time, through `viaDatabase` (a database name of this server); the embedded
    // engine takes any user without a password, and gets an empty one.
    std::string UserPassword(const std::string& user, const std::string& viaDatabase);

private:
    std::map<std::string, std::string> users_;
};

// "embedded Firebird 3", "Firebird 3 server", "Firebird 4 server".
std::string Describe(TFirebird kind);
// A name fit for a parameterised test: "Embedded3", "Server3", "Server4".
std::string ParamName(TFirebird kind);
// How gtest prints a parameter.
inline void PrintTo(TFirebird kind, std::ostream* out) { *out << Describe(kind); }
// The name of a parameterised test's instance: INSTANTIATE_TEST_SUITE_P(..., ServerParamName).
template <class TInfo>
std::string ServerParamName(const TInfo& info)
{
    return ParamName(info.param);
}
// Every kind, for INSTANTIATE_TEST_SUITE_P.
std::vector<TFirebird> AllFirebirds();
// The engine's major version of a kind (3, 4).
int MajorVersion(TFirebird kind);
// The kinds of this major version and later.
std::vector<TFirebird> FirebirdsFrom(int major);

// The longest name of one Cyrillic letter (two bytes in UTF8) and a Latin one at
// the end that a server of this major version takes: 63 characters on Firebird
// 4 and later; 31 bytes (15 Cyrillic letters and the Latin one) before.
std::string LongestName(int major, const std::string& letter, char last);
// `text` `times` times.
std::string Repeat(const std::string& text, int times);

// A server of that kind of its own (not started), for a test that stops and starts it.
std::unique_ptr<TestServer> MakeServer(TFirebird kind);
// The server of that kind for this test program: made and started on first use,
// stopped and removed when the program ends.
TestServer& SharedServer(TFirebird kind);

// The path of isql-fb on this machine (the Firebird 3 one: it speaks to every server).
std::string IsqlPath();

// Runs an isql script with isql-fb (with extra environment, such as the login);
// throws with isql's output on an error, else gives that output. With `names`
// the script is read from a file (from standard input isql drops bytes above
// 127 once SET NAMES is given).
std::string RunIsqlScript(const std::string& script, const std::string& names,
                          const std::vector<std::string>& extraEnv = {});

struct TestDatabaseOptions {
    int dialect = 3;
    std::string charset = "WIN1251";
    int pageSize = 8192;
};

// A fresh database on a server, filled from an isql script; removed by the destructor.
class TestDatabase {
public:
    using Options = TestDatabaseOptions;

    TestDatabase(TestServer& server, const std::string& script = {}, const Options& options = {},
                 const std::string& names = {});
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    TestServer& Server() const { return server_; }
    const Options& GetOptions() const { return options_; }
    // The path as the server sees it, and the name the client attaches to.
    const std::string& Path() const { return path_; }
    std::string Name() const { return server_.DatabaseName(path_); }
    // user_name, password (on a server) and lc_ctype: the database's character set.
    TStringList ConnectParams() const;
    // The password of a user on this database's server (TestServer::UserPassword).
    std::string Password(const std::string& user = "SYSDBA") const;
    // A copy of the file (no process may have it open), removed with the copy.
    std::unique_ptr<TestDatabase> Copy() const;
    // Runs a script with isql-fb; fails on an error and gives isql's output.
    std::string Query(const std::string& script) const;
    void RunScript(const std::string& script) const { Query(script); }

private:
    struct TCopyOf {};
    TestDatabase(TCopyOf, const TestDatabase& original);

    TestServer& server_;
    std::string path_;
    // Kept for the destructor, which may run after the server has gone (at exit).
    std::string hostPath_;
    Options options_;
    std::string names_;
};

} // namespace qv::test
