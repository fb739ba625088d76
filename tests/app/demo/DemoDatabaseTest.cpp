// The demo database: created with views that have every kind of dependant, and
// the alias seeded only for a user who has none.

#include "app/demo/DemoDatabase.h"
#include "connection/KDXDatabase.h"
#include "connection/pKDXDatabase.h"
#include "platform/UserSettings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace qv;

TEST(DemoDatabase, HasViewsWithEveryKindOfDependant)
{
    const std::string path = qv::test::TempPath(".fdb");
    std::string error;
    ASSERT_TRUE(CreateDemoDatabase(path, &error)) << error;

    TKDXDatabase db;
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=UTF8"});
    db.SetSQLDialect(3);
    db.SetConnected(true);
    auto count = [&](const std::string& sql) { return db.QueryValueAsString(sql, 0); };
    const std::string on = " from RDB$DEPENDENCIES where RDB$DEPENDED_ON_NAME = 'ACTIVE_CUSTOMERS'";
    EXPECT_EQ(count("select count(distinct RDB$DEPENDENT_NAME)" + on + " and RDB$DEPENDENT_TYPE = 2"), "1");  // trigger
    EXPECT_EQ(count("select count(distinct RDB$DEPENDENT_NAME)" + on + " and RDB$DEPENDENT_TYPE = 5"), "1");  // procedure
    // Views that select from it (a fourth reads it in a field, below).
    EXPECT_EQ(count("select count(*) from RDB$VIEW_RELATIONS where RDB$RELATION_NAME = 'ACTIVE_CUSTOMERS'"), "3");
    // Computed fields of a table and of a view use it through their domains.
    EXPECT_EQ(count("select count(distinct RDB$DEPENDENT_NAME)" + on + " and RDB$DEPENDENT_TYPE = 3"), "2");
    // Grants to PUBLIC, a user and a procedure, besides the owner's.
    EXPECT_EQ(count("select count(distinct RDB$USER) from RDB$USER_PRIVILEGES where RDB$RELATION_NAME = "
                    "'ACTIVE_CUSTOMERS' and RDB$USER <> 'SYSDBA'"),
              "3");
    EXPECT_EQ(count("select count(*) from RDB$RELATIONS where RDB$VIEW_SOURCE is not null and "
                    "RDB$DESCRIPTION is not null"),
              "3");
    EXPECT_EQ(count("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'Orders by city'"), "1");
    EXPECT_EQ(count("select trim(RDB$RELATION_NAME) from RDB$VIEW_RELATIONS where RDB$VIEW_NAME starting with "
                    "_UTF8 'Клиенты'"),
              "ACTIVE_CUSTOMERS");
    EXPECT_EQ(count("select NAME from CUSTOMERS where ID = 1"), "ООО «Ромашка»");
    db.SetConnected(false);
    QFile::remove(QString::fromStdString(path));
}

TEST(DemoDatabase, AliasIsSeededOnlyWhenNoneIsStored)
{
    TUserSettings::SetLocation(qv::test::TempPath(".ini"));
    EXPECT_TRUE(SeedDemoAlias("/data/demo.fdb"));
    auto values = ReadAliasValues("Quenvale", {"Database Name", "user_name", "lc_ctype", "SQL_DIALECT"});
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ((*values)[0].value.text, "/data/demo.fdb");
    EXPECT_EQ((*values)[1].value.text, "SYSDBA");
    EXPECT_EQ((*values)[2].value.text, "WIN1251");
    EXPECT_FALSE(SeedDemoAlias("/elsewhere/demo.fdb"));
    EXPECT_EQ((*ReadAliasValues("Quenvale", {"Database Name"}))[0].value.text, "/data/demo.fdb");
    TUserSettings::SetLocation(qv::test::TempPath(".ini"));
}
