// One database, one identity: by its path on the embedded engine, by a stored
// alias, and through the server as 127.0.0.1 and as localhost, with the keys
// the history knew it by before; a copy of the file is another database.
#include "app/core/DatabaseIdentity.h"

#include "app/core/HistoryWriter.h"
#include "client/ParamBlock.h"
#include "connection/pKDXDatabase.h"
#include "platform/UserSettings.h"
#include "sql/StdFuncs.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

struct TSeen {
    TDatabaseIdentity identity;
    std::string monitoredPath, monitoredCreation;
};

// Opens the database by a name (or an alias) and reads its identity, and what the monitoring tables say.
TSeen Seen(const std::string& name, const std::string& alias, const std::string& password = {})
{
    TpKDXDatabase db;
    db.SaveDBParams = false;
    db.SetSQLDialect(3);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    if (!password.empty())
        db.DBParams().SetValue(dpbPassword, password);
    if (alias.empty())
        db.SetDBName(name);
    else
        db.SetAliasName(alias);
    db.Open();
    TSeen seen;
    seen.identity = TDatabaseIdentity::Of(db);
    seen.monitoredPath = TrimRight(db.QueryValueAsString("select MON$DATABASE_NAME from MON$DATABASE", 0));
    seen.monitoredCreation =
        TrimRight(db.QueryValueAsString("select cast(MON$CREATION_DATE as varchar(30)) from MON$DATABASE", 0));
    db.Close();
    return seen;
}

} // namespace

TEST(DatabaseIdentity, OneDatabaseOneKeyWhateverNameOpenedIt)
{
    EmbeddedDatabase file("create table T (ID integer);");
    TUserSettings::SetLocation(TempPath(".ini"));
    WriteAliasValues("QvIdentity", {"Database Name"}, {file.Path()});
    WriteAliasValues("QvElsewhere", {"Database Name"}, {"/elsewhere/other.fdb"});

    // One after the other: the embedded engine and the server never hold the file at once.
    const TSeen byPath = Seen(file.Path(), "");
    const TSeen byAlias = Seen("", "QvIdentity");
    FirebirdServer server;
    server.Start();
    const std::string remote = server.DatabaseName(file.Path());
    const std::string localhost = "localhost/" + std::to_string(server.Port()) + ":" + file.Path();
    const TSeen byServer = Seen(remote, "", server.Password());
    const TSeen byLocalhost = Seen(localhost, "", server.Password());
    server.Stop();

    const TDatabaseIdentity& identity = byPath.identity;
    EXPECT_EQ(identity.Site, THistoryWriter::ThisHost());
    EXPECT_EQ(identity.Path, byPath.monitoredPath);
    EXPECT_EQ(identity.Created, byPath.monitoredCreation);
    EXPECT_EQ(identity.Key(), identity.Site + ":" + file.Path() + " created " + byPath.monitoredCreation);
    for (const TSeen* other : {&byAlias, &byServer, &byLocalhost})
        EXPECT_EQ(other->identity.Key(), identity.Key());

    // The names the history filed it under before: the alias or path it was opened by, and the aliases of that path.
    EXPECT_EQ(byPath.identity.FormerKeys, (std::vector<std::string>{file.Path(), "QvIdentity"}));
    EXPECT_EQ(byAlias.identity.FormerKeys, (std::vector<std::string>{"QvIdentity", file.Path()}));
    EXPECT_EQ(byServer.identity.FormerKeys, std::vector<std::string>{remote});

    // A copy has the same creation time and is another database all the same.
    const std::string copy = CopyFile(file.Path());
    EXPECT_NE(Seen(copy, "").identity.Key(), identity.Key());
    TUserSettings::SetLocation("");
}
