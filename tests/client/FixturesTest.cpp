// The test fixtures themselves: a database file on the embedded engine, and the
// private Firebird 3 and 4 servers on loopback that can go away and come back.
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "client/ParamBlock.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/Firebird4Server.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>

using namespace qv;
using namespace qv::test;

namespace {

// Loads the client library first, since the entries in ClientEntryTable raise until a load has
// succeeded. The caller owns the returned handle and gives it back through Detach.
isc_db_handle Attach(const std::string& name, const TStringList& params)
{
    CheckClientLibrary();
    const ParamBlock dpb = BuildDPB(params);
    isc_db_handle db = 0;
    // The name length 0 tells the client that the name is null-terminated. A nonzero return means
    // failure, with the details in the status vector that RaiseEngineError reads next.
    if (ClientEntryTable.isc_attach_database(CurrentStatusVector(), 0, name.c_str(), &db,
                                             static_cast<short>(dpb.size()), dpb.data()))
        RaiseEngineError();
    return db;
}

// Takes the handle by reference because the client sets it to zero once the detach has succeeded.
void Detach(isc_db_handle& db)
{
    if (ClientEntryTable.isc_detach_database(CurrentStatusVector(), &db))
        RaiseEngineError();
}

// The reply is the item code, a two-byte little-endian length, then the value in that many bytes.
// If the value 3 comes in one byte, the bytes after the item are 1, 0, 3, so len is 1 and the
// result is 3.
int DatabaseDialect(isc_db_handle db)
{
    const char items[] = {isc_info_db_sql_dialect, isc_info_end};
    char result[32] = {};
    if (ClientEntryTable.isc_database_info(CurrentStatusVector(), &db, sizeof items, items, sizeof result, result))
        RaiseEngineError();
    EXPECT_EQ(result[0], isc_info_db_sql_dialect);
    const int len = ClientEntryTable.isc_vax_integer(result + 1, 2);
    return ClientEntryTable.isc_vax_integer(result + 3, static_cast<short>(len));
}

} // namespace

TEST(EmbeddedDatabaseTest, CreatesFillsAndRemoves)
{
    std::string path;
    {
        EmbeddedDatabase db("create table T (ID integer, NAME varchar(10));\n"
                            "insert into T values (1, 'one');\ninsert into T values (2, 'two');\n");
        // Copied out because the file is checked after the fixture has been destroyed at the end
        // of this block.
        path = db.Path();
        EXPECT_NE(db.Query("select count(*) as N from T;").find("2"), std::string::npos);
        EXPECT_NE(db.Query("select RDB$CHARACTER_SET_NAME from RDB$DATABASE;").find("WIN1251"), std::string::npos);

        isc_db_handle h = Attach(path, {"user_name=SYSDBA"});
        EXPECT_EQ(DatabaseDialect(h), 3);
        Detach(h);
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    // Dialect 1 has to be asked for; the database above, made without options, reported 3.
    EmbeddedDatabase d1("create table T (D date);\n", {.dialect = 1});
    isc_db_handle h = Attach(d1.Path(), {"user_name=SYSDBA"});
    EXPECT_EQ(DatabaseDialect(h), 1);
    Detach(h);
    // A bad script fails loudly instead of leaving a half-made database behind.
    EXPECT_THROW(EmbeddedDatabase("create tabel oops;"), std::runtime_error);
}

// Each server kind: serves its own databases with its own SYSDBA password, goes
// away when stopped (an open attachment then fails) and comes back on its port.
class ServerFixtureTest : public ::testing::TestWithParam<TFirebird> {};

TEST_P(ServerFixtureTest, ServesGoesAwayAndComesBack)
{
    const auto made = std::chrono::steady_clock::now();
    auto server = MakeServer(GetParam());
    server->Start();
    std::cout << Describe(GetParam()) << ": set up and started in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count()
              << " s, listening " << server->StartSeconds() << " s after its start\n";
    TestDatabase db(*server, "create table T (ID integer);\n");
    const std::string name = db.Name();
    const TStringList login = db.ConnectParams();

    isc_db_handle h = Attach(name, login);
    EXPECT_EQ(DatabaseDialect(h), 3);
    EXPECT_NE(db.Query("select rdb$get_context('SYSTEM', 'ENGINE_VERSION') from rdb$database;")
                  .find(std::to_string(server->MajorVersion()) + ".0."),
              std::string::npos);

    // The wrong password is refused by the server's own security database.
    try {
        isc_db_handle bad = Attach(name, {"user_name=SYSDBA", "password=not-" + server->Password()});
        Detach(bad);
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const EKDXInterBaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Your user name and password are not defined"), std::string::npos)
            << e.what();
    }

    // The server goes away under an open attachment: the next call fails.
    server->Stop();
    EXPECT_THROW(DatabaseDialect(h), EKDXInterBaseError);
    ClientEntryTable.isc_detach_database(CurrentStatusVector(), &h);
    EXPECT_THROW(Attach(name, login), EKDXInterBaseError);

    server->Start();
    h = Attach(name, login);
    EXPECT_EQ(DatabaseDialect(h), 3);
    Detach(h);
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerFixtureTest, ::testing::Values(TFirebird::Server3, TFirebird::Server4),
                         [](const auto& info) { return ParamName(info.param); });

// Several programs and developers run Firebird 4 servers from the one root at
// once: each instance has its own port, password, folder and databases.
TEST(Firebird4ServerTest, InstancesRunSideBySide)
{
    Firebird4Server a, b;
    a.Start();
    b.Start();
    EXPECT_NE(a.Port(), b.Port());
    EXPECT_NE(a.InstanceDir(), b.InstanceDir());
    TestDatabase da(a, "create table T (ID integer);\ninsert into T values (1);\n");
    TestDatabase db(b, "create table T (ID integer);\ninsert into T values (2);\n");
    EXPECT_NE(da.Query("select ID from T;").find('1'), std::string::npos);
    EXPECT_NE(db.Query("select ID from T;").find('2'), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(a.HostPath(da.Path())));
    // One instance's password does not open the other.
    EXPECT_THROW(Attach(b.DatabaseName(db.Path()), {"user_name=SYSDBA", "password=" + a.Password()}),
                 EKDXInterBaseError);
}

// A test program that dies leaves no server and, by the next instance, no folder.
TEST(Firebird4ServerTest, DiesWithACrashedProgram)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t program = fork();
    if (program == 0) {
        close(pipeFds[0]);
        Firebird4Server server;
        server.Start();
        const std::string line = std::to_string(server.Port()) + " " + server.HostPath(server.InstanceDir()) + "\n";
        if (write(pipeFds[1], line.data(), line.size()) < 0)
            _exit(2);
        pause();
        _exit(0);
    }
    close(pipeFds[1]);
    char buf[4096] = {};
    ssize_t got = 0, n;
    while ((n = read(pipeFds[0], buf + got, sizeof buf - 1 - static_cast<size_t>(got))) > 0 && !strchr(buf, '\n'))
        got += n;
    close(pipeFds[0]);
    int port = 0;
    char folder[4000] = {};
    ASSERT_EQ(sscanf(buf, "%d %3999s", &port, folder), 2) << buf;
    ASSERT_TRUE(std::filesystem::exists(folder));

    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    // The server went with it: nothing listens on its port any more.
    bool listening = true;
    for (int i = 0; i < 200 && listening; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        listening = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (listening)
            usleep(10000);
    }
    EXPECT_FALSE(listening);
    EXPECT_TRUE(std::filesystem::exists(folder));
    Firebird4Server next;
    EXPECT_FALSE(std::filesystem::exists(folder));
}
