/*
 * Makes the test servers and the databases on them, with isql doing the SQL work in a child
 * process. SharedServer() keeps one server of each kind for the whole program. A TestDatabase asks
 * its server for a path, a connection name and the login, then builds a script that
 * RunIsqlScript() runs, throwing when isql fails. The SYSDBA password travels in isql's
 * environment or in the connection parameters, and only for remote servers.
 */
#include "tests/support/TestServer.h"

#include "tests/support/Firebird4Server.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace qv::test {

namespace {

// The engine without a server process: a database's name is its bare path, and the password stays
// empty because the login functions leave it out for an engine that is not remote.
class EmbeddedEngine3 : public TestServer {
public:
    TFirebird Kind() const override { return TFirebird::Embedded3; }
    std::string DatabaseName(const std::string& path) const override { return path; }
    std::string NewDatabasePath() override { return TempPath(".fdb"); }
    const std::string& Password() const override { return password_; }

private:
    std::string password_;
};

// Must stand before CREATE DATABASE or CONNECT, as isql applies both settings when it attaches.
// Dialect 3 with WIN1251 gives "SET NAMES WIN1251;" and "SET SQL DIALECT 3;"; empty names drop the
// first line.
std::string Preamble(int dialect, const std::string& names)
{
    return (names.empty() ? std::string() : "SET NAMES " + names + ";\n") + "SET SQL DIALECT " +
           std::to_string(dialect) + ";\n";
}

} // namespace

int MajorVersion(TFirebird kind)
{
    return kind == TFirebird::Server4 ? 4 : 3;
}

int TestServer::MajorVersion() const
{
    // Qualified, because inside the class the plain name finds this member, which takes no
    // argument.
    return qv::test::MajorVersion(Kind());
}

TStringList TestServer::LoginParams() const
{
    TStringList lines{"user_name=SYSDBA"};
    if (Remote())
        lines.push_back("password=" + Password());
    return lines;
}

std::vector<std::string> TestServer::LoginEnvironment() const
{
    std::vector<std::string> env{"ISC_USER=SYSDBA"};
    if (Remote())
        env.push_back("ISC_PASSWORD=" + Password());
    return env;
}

std::string TestServer::UserPassword(const std::string& user, const std::string& viaDatabase)
{
    if (!Remote())
        return {};
    // The lookup adds an empty entry for a new user, and empty means that the user has not been
    // created yet. Later calls return the stored password without running isql.
    auto& password = users_[user];
    if (password.empty()) {
        // Made from the SYSDBA password: the user's own for this server's life.
        password = "u" + std::to_string(std::hash<std::string>{}(Password() + user) % 1000000007);
        RunIsqlScript("CONNECT '" + viaDatabase + "';\nCREATE OR ALTER USER " + user + " PASSWORD '" + password +
                          "' USING PLUGIN Srp;\nCOMMIT;\n",
                      {}, LoginEnvironment());
    }
    return password;
}

std::string Describe(TFirebird kind)
{
    switch (kind) {
    case TFirebird::Embedded3:
        return "embedded Firebird 3";
    case TFirebird::Server3:
        return "Firebird 3 server";
    case TFirebird::Server4:
        return "Firebird 4 server";
    }
    return {};
}

std::string ParamName(TFirebird kind)
{
    switch (kind) {
    case TFirebird::Embedded3:
        return "Embedded3";
    case TFirebird::Server3:
        return "Server3";
    case TFirebird::Server4:
        return "Server4";
    }
    return {};
}

std::vector<TFirebird> AllFirebirds()
{
    // QV_TEST_FIREBIRDS ("Embedded3,Server4") narrows the list while working on one of them.
    const char* only = getenv("QV_TEST_FIREBIRDS");
    std::vector<TFirebird> kinds;
    // A name counts when it occurs anywhere in the setting. "Embedded3,Server4" keeps those two,
    // in the order of this list; a text that holds none of the names gives an empty list.
    for (TFirebird kind : {TFirebird::Embedded3, TFirebird::Server3, TFirebird::Server4})
        if (!only || !*only || std::string(only).find(ParamName(kind)) != std::string::npos)
            kinds.push_back(kind);
    return kinds;
}

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The letter may take several bytes, last takes one. For major 3 a two-byte letter gives 15 * 2 +
// 1 = 31 bytes, the limit of Firebird 3; from major 4 on it is 62 + 1 = 63 characters, the limit
// of Firebird 4.
std::string LongestName(int major, const std::string& letter, char last)
{
    return Repeat(letter, major >= 4 ? 62 : 15) + last;
}

std::unique_ptr<TestServer> MakeServer(TFirebird kind)
{
    switch (kind) {
    case TFirebird::Embedded3:
        return std::make_unique<EmbeddedEngine3>();
    case TFirebird::Server3:
        return std::make_unique<FirebirdServer>();
    case TFirebird::Server4:
        return std::make_unique<Firebird4Server>();
    }
    throw std::logic_error("no such Firebird");
}

// Starts from AllFirebirds(), so QV_TEST_FIREBIRDS narrows this list too and it may come out
// empty.
std::vector<TFirebird> FirebirdsFrom(int major)
{
    std::vector<TFirebird> kinds;
    for (TFirebird kind : AllFirebirds())
        if (MajorVersion(kind) >= major)
            kinds.push_back(kind);
    return kinds;
}

TestServer& SharedServer(TFirebird kind)
{
    // The temporary folder first, so that it outlives the servers kept in it.
    TestTempDir();
    static std::mutex mutex;
    static std::map<TFirebird, std::unique_ptr<TestServer>> servers;
    std::lock_guard lock(mutex);
    // A reference to the map's slot, null on first use. If MakeServer() throws, the slot stays
    // null and the next call tries again.
    auto& server = servers[kind];
    if (!server)
        server = MakeServer(kind);
    // Called every time, not just after making the server: a test may have stopped it, and a
    // loopback server that is running returns from Start() at once.
    server->Start();
    return *server;
}

std::string IsqlPath()
{
    for (const char* p : {"/usr/bin/isql-fb", "/usr/lib/firebird/3.0/bin/isql"})
        if (std::filesystem::exists(p))
            return p;
    return "isql-fb";
}

std::string RunIsqlScript(const std::string& script, const std::string& names, const std::vector<std::string>& extraEnv)
{
    std::string out;
    int rc;
    // With a character set the script goes to isql as a file, written byte for byte and removed
    // after the run; without one it goes through standard input.
    if (!names.empty()) {
        const std::string path = TempPath(".sql");
        std::ofstream(path, std::ios::binary) << script;
        rc = RunProgram({IsqlPath(), "-q", "-b", "-i", path}, "", &out, extraEnv);
        std::filesystem::remove(path);
    } else {
        rc = RunProgram({IsqlPath(), "-q", "-b"}, script, &out, extraEnv);
    }
    if (rc != 0)
        throw std::runtime_error("isql-fb failed (" + std::to_string(rc) + "):\n" + out + "\nscript:\n" + script);
    return out;
}

// path_ is the file as the server sees it, hostPath_ the same file as this process sees it. The
// two differ for a chrooted server, so SQL takes Name() and file operations take hostPath_.
TestDatabase::TestDatabase(TestServer& server, const std::string& script, const Options& options,
                           const std::string& names)
    : server_(server), path_(server.NewDatabasePath()), hostPath_(server.HostPath(path_)), options_(options),
      names_(names)
{
    // The caller's script runs on the connection that CREATE DATABASE leaves open, so it needs no
    // CONNECT; the COMMIT at the end keeps what it left uncommitted.
    const std::string create = Preamble(options.dialect, names_) + "CREATE DATABASE '" + Name() + "' PAGE_SIZE " +
                               std::to_string(options.pageSize) + " DEFAULT CHARACTER SET " + options.charset +
                               ";\n" + script + "\nCOMMIT;\n";
    RunIsqlScript(create, names_, server_.LoginEnvironment());
}

TestDatabase::~TestDatabase()
{
    // The error code overload does not throw, so a file already gone does no harm in the
    // destructor.
    std::error_code ec;
    std::filesystem::remove(hostPath_, ec);
}

TestDatabase::TestDatabase(TCopyOf, const TestDatabase& original)
    : server_(original.server_), path_(server_.NewDatabasePath()), hostPath_(server_.HostPath(path_)),
      options_(original.options_), names_(original.names_)
{
    // The script is not run again; the file is copied as it stands on disk. Nothing should be
    // writing to the original meanwhile, or the copy may hold pages from different moments.
    std::filesystem::copy_file(original.hostPath_, hostPath_);
}

std::unique_ptr<TestDatabase> TestDatabase::Copy() const
{
    return std::unique_ptr<TestDatabase>(new TestDatabase(TCopyOf{}, *this));
}

std::string TestDatabase::Password(const std::string& user) const
{
    // For a user other than SYSDBA, the first request on a remote server also creates the user,
    // through a connection to this database.
    return user == "SYSDBA" ? server_.Password() : server_.UserPassword(user, Name());
}

TStringList TestDatabase::ConnectParams() const
{
    TStringList lines = server_.LoginParams();
    lines.push_back("lc_ctype=" + options_.charset);
    return lines;
}

std::string TestDatabase::Query(const std::string& script) const
{
    // Each call is an isql run with its own connection, so it sees only what other connections
    // have committed, and its own changes are committed at the end.
    return RunIsqlScript(Preamble(options_.dialect, names_) + "CONNECT '" + Name() + "';\n" + script + "\nCOMMIT;\n",
                         names_, server_.LoginEnvironment());
}

} // namespace qv::test
