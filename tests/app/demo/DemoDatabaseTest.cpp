// The demo database: created with views that have every kind of dependant, the
// same whatever the locale of the session that makes it, checked before the
// program says so, and the alias seeded only for a user who has none.

#include "app/demo/DemoDatabase.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "connection/pKDXDatabase.h"
#include "platform/UserSettings.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <vector>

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

namespace {

// A database over a UTF8 connection, its texts as UTF-8 bytes; its rows as
// "a|b" lines.
struct TUtf8Connection {
    TKDXDatabase db;
    TKDXTransaction tr;
    explicit TUtf8Connection(const std::string& path)
    {
        db.SetDBName(path);
        db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=UTF8"});
        db.SetSQLDialect(3);
        tr.SetDefaultDatabase(&db);
        db.Open();
        tr.StartTransaction();
    }
    std::vector<std::string> Rows(const std::string& sql) { return qv::test::QueryRows(db, tr, sql); }
};

} // namespace

// Under the C locale (LANG unset, as after `su -`) isql-fb's input lost every
// non-ASCII byte and the engine could not open a path with a Cyrillic folder,
// while the program said it had succeeded. The program runs here as a user
// starts it, in a home folder of its own; the names are read back from a copy.
TEST(DemoProgram, MakesTheSameDatabaseWhateverTheLocale)
{
    struct Case {
        const char* name;
        std::vector<std::string> locale;  // on top of an environment without any
        const char* dataFolder;           // under the home folder
    };
    const Case cases[] = {
        {"no locale", {}, ".local/share"},
        {"C locale, Cyrillic folder", {"LC_ALL=C"}, "Данные"},
        {"POSIX in LANG, Cyrillic folder", {"LANG=POSIX"}, "Данные"},
        {"UTF-8 locale, Cyrillic folder", {"LANG=C.UTF-8"}, "Данные"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = qv::test::TempPath(".home");
        const std::string data = home + "/" + c.dataFolder;
        std::filesystem::create_directories(data);
        std::vector<std::string> env = {"env", "-u", "LANG", "-u", "LANGUAGE", "-u", "LC_ALL", "-u", "LC_CTYPE",
                                        "-u", "LC_MESSAGES", "HOME=" + home, "XDG_DATA_HOME=" + data,
                                        "XDG_CONFIG_HOME=" + home + "/.config"};
        env.insert(env.end(), c.locale.begin(), c.locale.end());
        std::vector<std::string> demo = env;
        demo.push_back(QV_DEMO);
        std::string output;
        ASSERT_EQ(qv::test::RunProgram(demo, "", &output), 0) << output;
        const std::string path = data + "/IBQuenvale/demo.fdb";
        EXPECT_NE(output.find("Demo database created: " + path), std::string::npos) << output;

        // The command line opens it where the demo put it, and prints the names as UTF-8.
        std::vector<std::string> cli = env;
        cli.insert(cli.end(), {QV_CLI, "Quenvale", "views"});
        ASSERT_EQ(qv::test::RunProgram(cli, "", &output), 0) << output;
        EXPECT_NE(output.find("Клиенты Москвы\n"), std::string::npos) << output;

        TUtf8Connection db(qv::test::CopyFile(path));
        EXPECT_EQ(db.Rows("select trim(RDB$RELATION_NAME) from RDB$RELATIONS where RDB$VIEW_BLR is not null and "
                          "RDB$SYSTEM_FLAG = 0 order by 1"),
                  (std::vector<std::string>{"ACTIVE_CUSTOMERS", "BIG_ORDERS", "CITY_SUMMARY", "CUSTOMER_TOTALS",
                                            "ORDER_VIEW", "Orders by city", "Клиенты Москвы"}));
        EXPECT_EQ(db.Rows("select NAME, CITY from CUSTOMERS order by ID"),
                  (std::vector<std::string>{"ООО «Ромашка»|Москва", "Acme Trading|London",
                                            "Северный ветер|Санкт-Петербург", "Blue Harbour Ltd|Dublin",
                                            "ИП Соколов|Москва"}));
        // Its condition compares with a Cyrillic literal.
        EXPECT_EQ(db.Rows("select NAME from \"Клиенты Москвы\" order by ID"),
                  (std::vector<std::string>{"ООО «Ромашка»", "ИП Соколов"}));
        EXPECT_EQ(db.Rows("select trim(RDB$RELATION_NAME), RDB$DESCRIPTION from RDB$RELATIONS where "
                          "RDB$DESCRIPTION is not null and RDB$SYSTEM_FLAG = 0 order by 1"),
                  (std::vector<std::string>{"ACTIVE_CUSTOMERS|Customers that still buy from us. Активные клиенты.",
                                            "CUSTOMER_TOTALS|Order count and turnover per active customer.",
                                            "Клиенты Москвы|Активные клиенты из Москвы."}));
    }
}

// The check reads what the script wrote back: a lost name or text is a failure
// that names it, not a success.
TEST(DemoDatabase, CheckNamesWhatWasLost)
{
    const std::string path = qv::test::TempPath(".fdb");
    std::string error;
    ASSERT_TRUE(CreateDemoDatabase(path, &error)) << error;
    ASSERT_TRUE(CheckDemoDatabase(path, &error)) << error;
    // What the C locale made of them: the Cyrillic letters gone.
    qv::test::ExecuteElsewhere(path, "update CUSTOMERS set NAME = ' ', CITY = '-' where ID = 3");
    qv::test::ExecuteElsewhere(path, "comment on view ACTIVE_CUSTOMERS is 'Customers that still buy from us.  .'");
    EXPECT_FALSE(CheckDemoDatabase(path, &error));
    EXPECT_EQ(error, "What was read back differs from what was written:\n"
                     "  customer \"3 | Северный ветер | Санкт-Петербург\" was written, not read back\n"
                     "  customer \"3 |   | -\" read back, not written\n"
                     "  description \"ACTIVE_CUSTOMERS | Customers that still buy from us. Активные клиенты.\" "
                     "was written, not read back\n"
                     "  description \"ACTIVE_CUSTOMERS | Customers that still buy from us.  .\" read back, not "
                     "written");
    QFile::remove(QString::fromStdString(path));
}
