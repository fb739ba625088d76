// The test fixtures themselves: a database file on the embedded engine, and the
// private server on loopback that can go away and come back.
#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "client/ParamBlock.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/FirebirdServer.h"

#include <gtest/gtest.h>

#include <filesystem>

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

TEST(FirebirdServerTest, ServesGoesAwayAndComesBack)
{
    EmbeddedDatabase db("create table T (ID integer);\n");
    FirebirdServer server;
    server.Start();
    const std::string name = server.DatabaseName(db.Path());
    const TStringList login{"user_name=SYSDBA", "password=" + server.Password(), "lc_ctype=WIN1251"};

    isc_db_handle h = Attach(name, login);
    EXPECT_EQ(DatabaseDialect(h), 3);

    // The wrong password is refused by the server's own security database.
    try {
        isc_db_handle bad = Attach(name, {"user_name=SYSDBA", "password=not-" + server.Password()});
        // Reached only if the server accepts the wrong password; it keeps that attachment from
        // staying open.
        Detach(bad);
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const EKDXInterBaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Your user name and password are not defined"), std::string::npos)
            << e.what();
    }

    // The server goes away under an open attachment: the next call fails.
    server.Stop();
    EXPECT_THROW(DatabaseDialect(h), EKDXInterBaseError);
    // Called directly with its result ignored: the connection is already gone, and Detach would
    // raise on a failure.
    ClientEntryTable.isc_detach_database(CurrentStatusVector(), &h);
    EXPECT_THROW(Attach(name, login), EKDXInterBaseError);

    // The name and login from before the stop are used again, so a restart must keep the address
    // and the password valid.
    server.Start();
    h = Attach(name, login);
    EXPECT_EQ(DatabaseDialect(h), 3);
    Detach(h);
}
