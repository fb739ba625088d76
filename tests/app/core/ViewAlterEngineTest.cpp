// The alteration engine against real embedded databases: the checks on a new
// text, the privilege restore, the redefinition of a view with every kind of
// dependant on a server that protects its system tables, the statement sequence
// of the strategy for servers that let the owner write them, and what is left
// behind after each failure (nothing).
#include "app/core/ViewAlterEngine.h"

#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "tests/app/core/EngineSession.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

using Use = TStatementUse;

// Set while a test reaches the database through the loopback server.
std::string ServerPassword;

// "ВИД_1" in WIN1251, as the connection hands it out.
const std::string CyrillicView = "\xC2\xC8\xC4_1";

// V carries every kind of dependant: a trigger on it, a procedure and a trigger
// reading it, two views built on it and one on those, a computed field reading
// it; privileges on it to a user, a procedure, a trigger, PUBLIC, a
// column-limited update, and a privilege granted to V itself.
const char* const Fixture = R"SQL(
create table T (ID integer not null primary key, A varchar(10), B integer, C integer);
create table LOG_T (ID integer, NOTE varchar(20));
create table SECRET (ID integer);
insert into T values (1, 'one', 10, 100);
insert into T values (2, 'two', 20, 200);
commit;
create view V (ID, A, B) as select ID, A, B from T;
create view V2A (ID, A) as select ID, A from V;
create view V2B (ID, B) as select ID, B from V;
create view V3 (ID, A, B) as select x.ID, x.A, y.B from V2A x join V2B y on y.ID = x.ID;
create table TC (ID integer, CNT computed by ((select count(*) from V)));
insert into TC (ID) values (1);
create view "my view" ("Id", "some name") as select ID, A from T;
create view "ВИД_1" (ID) as select ID from T;
create view ON_MY ("Id") as select "Id" from "my view";
create view "it's" (ID) as select ID from T;
create view ON_ITS (ID) as select ID from "it's";
create table TL (ID integer);
create view VL (ID) as select ID from TL;
alter table TL add CNT computed by ((select count(*) from VL));
set term ^ ;
create trigger V_BI for V before insert as begin insert into LOG_T values (new.ID, new.A); end^
create procedure P_COUNT returns (N integer) as begin select count(*) from V into :N; suspend; end^
create trigger LOG_AI for LOG_T after insert as declare n integer; begin select count(*) from V into :n; end^
set term ; ^
comment on view V is 'the view';
comment on view V2A is 'built on V';
comment on view "my view" is 'quoted';
grant select on V to ALICE;
grant select on V to procedure P_COUNT;
grant select on V to trigger LOG_AI;
grant select on V to public;
grant update (A) on V to BOB;
grant select on SECRET to view V;
grant select on "my view" to ALICE;
grant select on T to CAROL;
)SQL";

// V with a wider B and a new column: views built on it must take the new type.
const std::string NewV = "create view V (\r\n  ID,\r\n  A,\r\n  B,\r\n  C\r\n)\r\n AS select ID, A, cast(B as bigint), C from T";

struct Session : EngineSession {
    explicit Session(const std::string& path, const std::string& user = "SYSDBA")
        : EngineSession(path, user, ServerPassword)
    {
    }
};

void Connect(TKDXDatabase& db, TKDXTransaction& tr, const std::string& path)
{
    db.SetDBName(path);
    db.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
    if (!ServerPassword.empty())
        db.DBParams().SetValue(dpbPassword, ServerPassword);
    db.SetSQLDialect(3);
    db.SynchronizeTime = false;
    tr.SetDefaultDatabase(&db);
    tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    db.Open();
}

// Rows of a query on a connection of its own, one text line per row.
std::vector<std::string> Rows(const std::string& path, const std::string& sql)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, path);
    tr.StartTransaction();
    std::vector<std::string> rows = QueryRows(db, tr, sql);
    tr.Commit();
    db.Close();
    return rows;
}

// The metadata an alteration may touch, section by section.
using Snapshot = std::map<std::string, std::vector<std::string>>;

Snapshot TakeSnapshot(const std::string& path)
{
    Snapshot s;
    s["sources"] = Rows(path, "select trim(RDB$RELATION_NAME), RDB$VIEW_SOURCE from RDB$RELATIONS "
                              "where RDB$VIEW_BLR is not null and coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1");
    s["dependencies"] = Rows(path, "select trim(RDB$DEPENDENT_NAME), RDB$DEPENDENT_TYPE, trim(RDB$DEPENDED_ON_NAME), "
                                   "trim(RDB$FIELD_NAME) from RDB$DEPENDENCIES "
                                   "where RDB$DEPENDENT_NAME not starting 'RDB$' order by 1, 2, 3, 4");
    s["view relations"] = Rows(path, "select trim(RDB$VIEW_NAME), trim(RDB$RELATION_NAME), RDB$VIEW_CONTEXT "
                                     "from RDB$VIEW_RELATIONS order by 1, 3");
    s["triggers"] = Rows(path, "select trim(RDB$TRIGGER_NAME), trim(RDB$RELATION_NAME) from RDB$TRIGGERS "
                               "where coalesce(RDB$SYSTEM_FLAG, 0) = 0 order by 1");
    s["privileges"] = Rows(path, "select trim(RDB$USER), RDB$USER_TYPE, RDB$PRIVILEGE, trim(RDB$RELATION_NAME), "
                                 "trim(RDB$FIELD_NAME), RDB$OBJECT_TYPE from RDB$USER_PRIVILEGES "
                                 "where RDB$RELATION_NAME not starting 'RDB$' and RDB$RELATION_NAME not starting 'MON$' "
                                 "and RDB$RELATION_NAME not starting 'SEC$' order by 1, 2, 3, 4, 5");
    s["descriptions"] = Rows(path, "select trim(RDB$RELATION_NAME), RDB$DESCRIPTION from RDB$RELATIONS "
                                   "where RDB$DESCRIPTION is not null order by 1");
    s["temporary"] = Rows(path, "select RDB$RELATION_NAME from RDB$RELATIONS where RDB$RELATION_NAME starting 'ALT$VIEW_'");
    return s;
}

std::vector<std::string> ColumnTypes(const std::string& path, const std::string& relation)
{
    return Rows(path, "select trim(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE from RDB$RELATION_FIELDS rf "
                      "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
                      "where rf.RDB$RELATION_NAME = '" + relation + "' order by rf.RDB$FIELD_POSITION");
}

// Every dependant still works: the views select, the procedure runs, the
// computed field evaluates, the trigger on V fires.
void ExpectDependantsWork(const std::string& path)
{
    EXPECT_EQ(Rows(path, "select count(*) from V3"), std::vector<std::string>{"2"});
    EXPECT_EQ(Rows(path, "select count(*) from V2A"), std::vector<std::string>{"2"});
    EXPECT_EQ(Rows(path, "select N from P_COUNT"), std::vector<std::string>{"2"});
    EXPECT_EQ(Rows(path, "select CNT from TC"), std::vector<std::string>{"2"});
    TKDXDatabase db;
    TKDXTransaction tr;
    Connect(db, tr, path);
    tr.StartTransaction();
    TKDXQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SetSQLText("insert into V (ID, A) values (77, 'fired')");
    q.ExecQuery();
    q.SetSQLText("select count(*) from LOG_T where ID = 77");
    q.ExecQuery();
    EXPECT_EQ(q.Fields(0).AsString(), "1");
    q.Close();
    tr.Rollback();
    db.Close();
}

class AlterEngineTest : public ::testing::Test {
protected:
    void SetUp() override { file = std::make_unique<EmbeddedDatabase>(Fixture); }
    std::unique_ptr<EmbeddedDatabase> file;
};

} // namespace

// ---- checks --------------------------------------------------------------------

TEST(GrantStatementTest, OneStatementPerPrivilegeRow)
{
    struct Case {
        const char* letter;
        const char* object;
        const char* grantee;
        int type;
        const char* field;
        const char* expected;
    } cases[] = {
        {"S", "V", "PUBLIC", 8, "", "GRANT SELECT ON V TO  PUBLIC"},
        {"X", "P", "V", 1, "", "GRANT EXECUTE ON PROCEDURE P TO VIEW V"},
        {"S", "V", "P_COUNT", 5, "", "GRANT SELECT ON V TO PROCEDURE P_COUNT"},
        {"S", "V", "LOG_AI", 2, "", "GRANT SELECT ON V TO TRIGGER LOG_AI"},
        {"U", "V", "BOB", 8, "A", "GRANT UPDATE (A) ON V TO  BOB"},
        {"R", "my view", "ALICE", 8, "some name", "GRANT REFERENCES (\"some name\") ON \"my view\" TO  ALICE"},
        {"M", "R1", "ALICE", 8, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GrantStatement(3, c.letter, c.object, c.grantee, c.type, c.field), c.expected)
            << c.letter << " " << c.object;
}

TEST_F(AlterEngineTest, CheckDroppedFieldsNamesEveryLostField)
{
    Session s(file->Path());
    struct Case {
        std::string text;
        bool ok;
        std::string errors;
    } cases[] = {
        // One line, commas only; quoted names and letter case do not matter.
        {"CREATE VIEW V(id,\"A\",b) AS select ID, A, B from T", true, ""},
        // A renamed field used by the trigger and a view: a line per dependant and
        // query (the view is found by both), in the order of the two queries.
        {"CREATE VIEW V(\r\n ID,\r\n AA,\r\n B\r\n) AS select ID, A, B from T", false,
         "[Error]: Object \"V2A\" dependence  from destroyed field \"A\"\r\n"
         "[Error]: Object \"V_BI\" dependence  from destroyed field \"A\"\r\n"
         "[Error]: Object \"V2A\" dependence  from destroyed field \"A\"\r\n"},
        {"CREATE VIEW V(ID, A) AS select ID, A from T", false,
         "[Error]: Object \"V2B\" dependence  from destroyed field \"B\"\r\n"
         "[Error]: Object \"V2B\" dependence  from destroyed field \"B\"\r\n"},
        // The names are the server's: a text without a column list keeps every field.
        {"CREATE VIEW V AS select ID, A, B from T", true, ""},
        {"CREATE VIEW V AS select ID, A, B, C as \"B,(C)\" from T where A <> ',(B)'", true, ""},
        // A text the server does not compile gives nothing to compare.
        {"CREATE VIEW V) AS (select", false, ""},
    };
    for (const auto& c : cases) {
        std::string errors = "old";
        EXPECT_EQ(s.engine.CheckDroppedFields("V", c.text, errors), c.ok) << c.text;
        EXPECT_EQ(errors, c.errors) << c.text;
    }
}

TEST_F(AlterEngineTest, CheckCircularDependenciesFollowsEveryPath)
{
    Session s(file->Path());
    s.catalogue.pKDXTransaction2->StartTransaction();
    // Direct, through a view built on V, and through a computed field reading V.
    s.engine.qryDDL->SetSQLText("create view CIRC_1 (ID) as select ID from V3");
    s.engine.qryDDL->ExecQuery();
    s.engine.qryDDL->SetSQLText("create view CIRC_2 (CNT) as select CNT from TC");
    s.engine.qryDDL->ExecQuery();
    // TL's computed field reads VL, which reads TL: a cycle that does not pass
    // through the view being checked must end the walk.
    s.engine.qryDDL->SetSQLText("create view CIRC_3 (ID) as select ID from TL");
    s.engine.qryDDL->ExecQuery();
    s.catalogue.pKDXTransaction2->Commit();
    for (const char* rel : {"V2A", "CIRC_1", "CIRC_2"})
        EXPECT_THROW(
            try { s.engine.CheckCircularDependencies(rel, "V"); } catch (const EDatabaseError& e) {
                EXPECT_STREQ(e.what(), "Circular View dependencies not allowed");
                throw;
            },
            EDatabaseError)
            << rel;
    EXPECT_NO_THROW(s.engine.CheckCircularDependencies("CIRC_3", "V"));
    EXPECT_NO_THROW(s.engine.CheckCircularDependencies("V3", "VL"));
    EXPECT_NO_THROW(s.engine.CheckCircularDependencies("V3", "v"));  // names compare exactly
}

TEST_F(AlterEngineTest, TempNameSkipsLeftovers)
{
    file->RunScript("create table ALT$VIEW_ (ID integer);");
    {
        Session s(file->Path());
        EXPECT_EQ(s.engine.MakeTempViewName(), "ALT$VIEW_A");
    }
    file->RunScript("create view ALT$VIEW_A (ID) as select ID from T;");
    Session s(file->Path());
    EXPECT_EQ(s.engine.MakeTempViewName(), "ALT$VIEW_AA");
    // The leftovers are not ours to drop, and a recompile still works past them.
    std::string errors;
    EXPECT_TRUE(s.engine.RecompileView("V2B", errors, "")) << errors;
}

TEST_F(AlterEngineTest, RestoredGrantsEqualTheLoadedOnes)
{
    const auto before = TakeSnapshot(file->Path())["privileges"];
    {
        Session s(file->Path());
        s.engine.LoadViewGrants("V");
        s.catalogue.pKDXTransaction2->StartTransaction();
        for (const char* sql : {"revoke all on V from ALICE", "revoke all on V from PUBLIC", "revoke update (A) on V from BOB",
                                "revoke select on V from procedure P_COUNT", "revoke select on V from trigger LOG_AI",
                                "revoke select on SECRET from view V"}) {
            s.engine.qryDDL->SetSQLText(sql);
            s.engine.qryDDL->ExecQuery();
        }
        s.catalogue.pKDXTransaction2->Commit();
        s.catalogue.pKDXTransaction2->StartTransaction();
        s.engine.RestoreViewGrants();
        s.catalogue.pKDXTransaction2->Commit();
    }
    // The update for BOB is still limited to A.
    EXPECT_EQ(TakeSnapshot(file->Path())["privileges"], before);
}

TEST_F(AlterEngineTest, GrantTheUserMayNotGiveFails)
{
    Session s(file->Path(), "CAROL");  // not the owner, holds no grant option
    s.engine.LoadViewGrants("V");
    s.catalogue.pKDXTransaction2->StartTransaction();
    EXPECT_THROW(s.engine.RestoreViewGrants(), EKDXError);
    s.catalogue.pKDXTransaction2->Rollback();
}

// ---- the alteration on a server that protects its system tables -------------

TEST_F(AlterEngineTest, AlterKeepsEveryDependantAndRecompilesTheViewsOnIt)
{
    const std::string path = file->Path();
    const Snapshot before = TakeSnapshot(path);
    ASSERT_EQ(ColumnTypes(path, "V2B"), (std::vector<std::string>{"ID|8", "B|8"}));
    std::vector<std::string> order;
    {
        Session s(path);
        ASSERT_EQ(s.catalogue.pKDXDatabase1->ServerKind(), TKDXDatabase::TServerKind::SystemTablesProtected);
        const auto watch = s.engine.Subscribe([&](Use use, const std::string& text) {
            if (use == Use::Execute && text.rfind("ALTER VIEW ", 0) == 0)
                order.push_back(text.substr(11, text.find(' ', 11) - 11));
            return true;
        });
        const auto outcome = s.engine.AlterView("V", NewV);
        EXPECT_TRUE(outcome.Succeeded) << outcome.ErrorLines.back();
        EXPECT_EQ(outcome.Message, "Successfull recompile view V");
    }
    // V first, then the views built on it in list order, each followed by its own.
    ASSERT_GE(order.size(), 4u);
    EXPECT_EQ(order[0], "V");
    EXPECT_EQ(ColumnTypes(path, "V"), (std::vector<std::string>{"ID|8", "A|37", "B|16", "C|8"}));
    EXPECT_EQ(ColumnTypes(path, "V2B"), (std::vector<std::string>{"ID|8", "B|16"}));
    EXPECT_EQ(ColumnTypes(path, "V3"), (std::vector<std::string>{"ID|8", "A|37", "B|16"}));
    ExpectDependantsWork(path);
    const Snapshot after = TakeSnapshot(path);
    for (const char* section : {"privileges", "descriptions", "triggers", "temporary"})
        EXPECT_EQ(after.at(section), before.at(section)) << section;
    EXPECT_NE(after.at("sources"), before.at("sources"));
}

TEST_F(AlterEngineTest, OnlyTheHeaderIsRewritten)
{
    // A literal in the body reaches the server as typed, and the views recompiled
    // after the alteration keep their stored sources to the letter, however often
    // the view is altered.
    const std::string path = file->Path();
    const auto sourceOf = [&](const char* view) {
        return Rows(path, std::string("select RDB$VIEW_SOURCE from RDB$RELATIONS where RDB$RELATION_NAME = '") +
                              view + "'");
    };
    const auto v2b = sourceOf("V2B");
    {
        Session s(path);
        for (int round = 0; round < 2; ++round) {
            const auto outcome = s.engine.AlterView(
                "V", "CREATE VIEW V(\r\n  ID,\r\n  A,\r\n  B\r\n)\r\n AS select ID, cast('f(1)\r\nx' as varchar(10)), B from T");
            ASSERT_TRUE(outcome.Succeeded) << outcome.ErrorLines.back();
        }
    }
    EXPECT_EQ(Rows(path, "select A from V where ID = 1"), std::vector<std::string>{"f(1)\r\nx"});
    EXPECT_EQ(sourceOf("V2B"), v2b);
}

TEST_F(AlterEngineTest, QuotedAndCyrillicNamesAndLowerCaseHeaders)
{
    const std::string path = file->Path();
    const Snapshot before = TakeSnapshot(path);
    {
        Session s(path);
        struct Case {
            std::string name, text;
        } cases[] = {
            {"my view", "create view \"my view\"(\"Id\", \"some name\") as select ID, A || '!' from T"},
            {CyrillicView, "create view \"" + CyrillicView + "\" (ID) as select ID + 0 from T"},
            {"V2A", "Create View v2a (ID, A) as select ID, lower(A) from V"},
            {"ON_MY", ""},  // recompiled from its stored text
            {"it's", "create view \"it's\" (ID) as select ID * 1 from T"},
        };
        for (const auto& c : cases) {
            std::string errors;
            EXPECT_TRUE(s.engine.RecompileView(c.name, errors, c.text)) << c.name << ": " << errors;
        }
    }
    EXPECT_EQ(Rows(path, "select \"some name\" from \"my view\" where \"Id\" = 1"), std::vector<std::string>{"one!"});
    EXPECT_EQ(Rows(path, "select A from V3 where ID = 2"), std::vector<std::string>{"two"});
    EXPECT_EQ(Rows(path, "select count(*) from ON_ITS"), std::vector<std::string>{"2"});
    const Snapshot after = TakeSnapshot(path);
    for (const char* section : {"privileges", "descriptions", "triggers", "temporary"})
        EXPECT_EQ(after.at(section), before.at(section)) << section;
}

// Bad texts and failures at each stage leave the metadata as it was.
TEST_F(AlterEngineTest, FailuresLeaveNothingChanged)
{
    const std::string path = file->Path();
    const Snapshot before = TakeSnapshot(path);
    const std::string nothingChanged = "Nothing was changed: the whole alteration was rolled back.";
    struct Case {
        const char* what;
        std::string view, text;
        std::string failOn;  // the statement that fails, by its first words
        std::vector<std::string> lines;  // the error list, or its first lines
        std::string user = "SYSDBA";
    } cases[] = {
        {"lost field", "V", "CREATE VIEW V (ID, A) AS select ID, A from T", "",
         {"[Error]: Object \"V2B\" dependence  from destroyed field \"B\""}},
        {"does not compile", "V", "CREATE VIEW V (ID, A, B) AS select ID, A, B from NO_SUCH", "",
         {"[Error]:"}},
        {"header names another view", "V", "CREATE VIEW OTHER (ID, A, B) AS select ID, A, B from T", "",
         {"[Error]:The text is not a CREATE VIEW statement of view V"}},
        {"name quoted where no quotes are needed", "V", "CREATE VIEW \"V\" (ID, A, B) AS select ID, A, B from T", "",
         {"[Error]:The text is not a CREATE VIEW statement of view V"}},
        {"circular through a view on it", "V", "CREATE VIEW V (ID, A, B) AS select ID, A, 0 from V2A", "",
         {"[Error]:Circular View dependencies not allowed"}},
        {"circular through a subquery", "V", "CREATE VIEW V (ID, A, B) AS select ID, A, (select count(*) from V3) from T",
         "", {"[Error]:Circular View dependencies not allowed"}},
        {"character the connection cannot hold", "V", "CREATE VIEW V (ID, A, B) AS select ID, '\x1A', B from T", "",
         {"[Error]:The text holds characters that the connection's character set cannot hold"}},
        {"proof refused", "V", NewV, " select ID, A, cast(B", {"[Error]:injected", nothingChanged}},
        {"redefinition refused", "V", NewV, "ALTER VIEW V ", {"[Error]:injected", nothingChanged}},
        {"a view built on it refused", "V", NewV, "ALTER VIEW V2A ", {"[Error]:injected", nothingChanged}},
        {"a view further up refused", "V", NewV, "ALTER VIEW V3 ", {"[Error]:injected", nothingChanged}},
        {"commit refused", "V", NewV, "COMMIT", {"[Error]:injected", nothingChanged}},
        // A user without the right to alter the view is refused at its first definition statement.
        {"user may not alter the view", "V", NewV, "",
         {"[Error]:", "unsuccessful metadata update.", "ALTER VIEW V failed."}, "CAROL"},
    };
    for (const auto& c : cases) {
        {
            Session s(path, c.user);
            bool injected = false;  // the stage fails once
            const auto watch = s.engine.Subscribe([&](Use, const std::string& text) {
                if (!injected && !c.failOn.empty() && text.rfind(c.failOn, 0) == 0) {
                    injected = true;
                    throw EDatabaseError("injected");
                }
                return true;
            });
            const auto outcome = s.engine.AlterView(c.view, c.text);
            EXPECT_FALSE(outcome.Succeeded) << c.what;
            EXPECT_EQ(outcome.Message, "Can't alter view " + c.view);
            ASSERT_GE(outcome.ErrorLines.size(), c.lines.size()) << c.what;
            for (size_t i = 0; i < c.lines.size(); ++i)
                EXPECT_EQ(outcome.ErrorLines[i].substr(0, c.lines[i].size()), c.lines[i]) << c.what;
        }
        const Snapshot after = TakeSnapshot(path);
        for (const auto& [section, rows] : before)
            EXPECT_EQ(after.at(section), rows) << c.what << ": " << section;
    }
    ExpectDependantsWork(path);
}

// ---- the strategy for servers that let the owner write the system tables -----

// Held back at the one execution point, the whole sequence is recorded without
// changing anything, and compared with its templates.
TEST_F(AlterEngineTest, WritableTablesSequenceFollowsTheTemplates)
{
    const std::string path = file->Path();
    const Snapshot before = TakeSnapshot(path);
    std::vector<std::string> sent;
    {
        Session s(path);
        s.catalogue.pKDXDatabase1->SetServerKindOverride(TKDXDatabase::TServerKind::SystemTablesWritable);
        const auto watch = s.engine.Subscribe([&](Use use, const std::string& text) {
            if (use == Use::Execute || use == Use::SaveDescription) {
                sent.push_back(text);
                return false;
            }
            return true;
        });
        std::string errors;
        EXPECT_TRUE(s.engine.RecompileView("V", errors, NewV)) << errors;
    }
    const std::string t = "ALT$VIEW_";
    auto move = [](const std::string& from, const std::string& to, bool del) {
        return std::vector<std::string>{
            del ? "Delete from  RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME='" + from + "'"
                : "Update RDB$DEPENDENCIES SET RDB$DEPENDED_ON_NAME ='" + to + "' WHERE RDB$DEPENDED_ON_NAME='" + from + "'",
            "Update RDB$VIEW_RELATIONS SET RDB$RELATION_NAME ='" + to + "' WHERE RDB$RELATION_NAME='" + from + "'",
            "Update RDB$TRIGGERS SET RDB$RELATION_NAME ='" + to + "' WHERE RDB$RELATION_NAME='" + from + "'"};
    };
    // The temporary view: the header renamed, the body exactly as given.
    std::vector<std::string> expected = {"CREATE VIEW " + t + " " + NewV.substr(std::string("create view V ").size())};
    for (const auto& line : move("V", t, false))
        expected.push_back(line);
    expected.push_back("Update RDB$DEPENDENCIES SET RDB$DEPENDED_ON_NAME ='" + t + "' WHERE RDB$DEPENDED_ON_NAME='V'");
    for (const auto& line : move("V", t, false))
        expected.push_back(line);
    expected.push_back("DROP VIEW V");
    expected.push_back(NewV);
    for (const auto& line : move(t, "V", false))
        expected.push_back(line);
    for (const auto& line : move(t, "V", true))
        expected.push_back(line);
    ASSERT_GT(sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(sent[i], expected[i]) << i;

    // One GRANT per privilege row, then the description, the temporary drop,
    // and the views built on V recompiled from their stored text the same way.
    size_t i = expected.size();
    std::vector<std::string> grants;
    while (i < sent.size() && sent[i].rfind("GRANT ", 0) == 0)
        grants.push_back(sent[i++]);
    for (const char* grant : {"GRANT SELECT ON V TO  ALICE", "GRANT SELECT ON V TO  PUBLIC",
                              "GRANT SELECT ON V TO PROCEDURE P_COUNT", "GRANT SELECT ON V TO TRIGGER LOG_AI",
                              "GRANT UPDATE (A) ON V TO  BOB", "GRANT SELECT ON SECRET TO VIEW V"})
        EXPECT_NE(std::find(grants.begin(), grants.end(), grant), grants.end()) << grant;
    ASSERT_LT(i + 2, sent.size());
    EXPECT_EQ(sent[i].rfind("update RDB$RELATIONS set RDB$DESCRIPTION =?OldDescr", 0), 0u) << sent[i];
    EXPECT_EQ(sent[i + 1], "DROP VIEW " + t);
    EXPECT_EQ(sent[i + 2].rfind("CREATE VIEW " + t + " (", 0), 0u) << sent[i + 2];
    for (const char* view : {"V2A", "V2B", "V3"})
        EXPECT_NE(std::find(sent.begin(), sent.end(), std::string("DROP VIEW ") + view), sent.end()) << view;
    const Snapshot after = TakeSnapshot(path);
    for (const auto& [section, rows] : before)
        EXPECT_EQ(after.at(section), rows) << section;
}

// Sent for real to a server that refuses DML on system tables: the first move
// fails, recovery drops the temporary view, nothing is changed.
TEST_F(AlterEngineTest, WritableTablesStrategyFailsAtItsFirstMoveOnProtectedServer)
{
    const std::string path = file->Path();
    const Snapshot before = TakeSnapshot(path);
    std::vector<std::string> sent;
    {
        Session s(path);
        s.catalogue.pKDXDatabase1->SetServerKindOverride(TKDXDatabase::TServerKind::SystemTablesWritable);
        const auto watch = s.engine.Subscribe([&](Use use, const std::string& text) {
            if (use == Use::Execute)
                sent.push_back(text.substr(0, text.find(' ', 7)));
            return true;
        });
        const auto outcome = s.engine.AlterView("V", NewV);
        EXPECT_FALSE(outcome.Succeeded);
        ASSERT_FALSE(outcome.ErrorLines.empty());
        std::string all;
        for (const auto& line : outcome.ErrorLines)
            all += line + "\n";
        EXPECT_NE(all.find("is not allowed for system table RDB$DEPENDENCIES"), std::string::npos) << all;
    }
    EXPECT_EQ(sent.front(), "CREATE VIEW");
    EXPECT_EQ(sent.back(), "DROP VIEW");
    const Snapshot after = TakeSnapshot(path);
    for (const auto& [section, rows] : before)
        EXPECT_EQ(after.at(section), rows) << section;
}

// ---- the command line ------------------------------------------------------------

TEST_F(AlterEngineTest, CommandLineRunsTheSameEngine)
{
    const std::string db = file->Path();
    const std::string lostField = "CREATE VIEW V (ID, A) AS select ID, A from T";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string shows;  // a text the output holds
    } cases[] = {
        {{"--help"}, "", 0, "Usage: ibquenvale-cli DATABASE COMMAND [ARGS]"},
        {{}, "", 2, "Usage:"},
        {{db, "frobnicate"}, "", 2, "Unknown command: frobnicate"},
        {{db, "show"}, "", 2, "Wrong number of arguments for show"},
        {{db, "views"}, "", 0, "V2A\nV2B\nV3\n"},
        {{db, "show", "v2a"}, "", 0, "CREATE VIEW V2A(\n  ID,\n  A\n)\n AS select ID, A from V"},
        {{db, "show", "ВИД_1"}, "", 0, "CREATE VIEW \"ВИД_1\"("},
        {{db, "show", "NOPE"}, "", 1, "View NOPE not found"},
        {{db, "deps", "V"}, "", 0, "V_BI"},
        {{db, "check", "V", "-"}, lostField, 1,
         "[Error]: Object \"V2B\" dependence  from destroyed field \"B\"\nCan't alter view V\n"},
        {{db, "check", "V", "-"}, "CREATE VIEW V (ID, A, B) AS select ID, A, 0 from V2A", 1,
         "[Error]:Circular View dependencies not allowed\nCan't alter view V\n"},
        {{db, "alter", "V", "-"}, "CREATE VIEW V (ID, A, B) AS select ID, '中', B from T", 1,
         "[Error]:The new text of view V holds the character U+4E2D, which the connection's character set WIN1251 "
         "cannot carry"},
        {{db, "alter", "V", "-"}, "  \n", 1, "[Error]:The new definition is empty"},
        {{db, "alter", "V", "/no/such/file"}, "", 1, "Cannot read /no/such/file"},
        {{db, "check", "V", "-"}, NewV, 0, "The new text passes every check for view V"},
        // The trial run: the outcome, then the statements it ran; the snapshot below stays the same.
        {{db, "check", "--dry-run", "V", "-"}, NewV, 0, "The alteration of view V would succeed\n"},
        {{db, "check", "--dry-run", "V", "-"}, NewV, 0, "ALTER VIEW V"},
        {{db, "check", "--dry-run", "V", "-"}, lostField, 1,
         "[Error]: Object \"V2B\" dependence  from destroyed field \"B\"\nCan't alter view V\n"},
        {{db, "check", "--dry-run", "V"}, "", 2, "Wrong number of arguments for check"},
    };
    const Snapshot before = TakeSnapshot(db);
    for (const auto& c : cases) {
        std::vector<std::string> argv{QV_CLI};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string output;
        EXPECT_EQ(RunProgram(argv, c.input, &output), c.status) << output;
        EXPECT_NE(output.find(c.shows), std::string::npos) << output;
    }
    // A trial that would succeed reports no error lines.
    std::string trial;
    EXPECT_EQ(RunProgram({QV_CLI, db, "check", "--dry-run", "V", "-"}, NewV, &trial), 0) << trial;
    EXPECT_EQ(trial.find("[Error]"), std::string::npos) << trial;
    const Snapshot after = TakeSnapshot(db);
    for (const auto& [section, rows] : before)
        EXPECT_EQ(after.at(section), rows) << section;

    // The alteration itself, from a file; the password is used and never shown.
    const std::string textFile = TempPath(".sql");
    {
        std::ofstream(textFile, std::ios::binary) << NewV;
    }
    std::string output;
    // The history goes next to the text, not into the user's data folder.
    const std::string historyDir = "QV_HISTORY_DIR=" + textFile.substr(0, textFile.rfind('/'));
    EXPECT_EQ(RunProgram({QV_CLI, db, "alter", "V", textFile}, "", &output,
                         {"ISC_PASSWORD=pw-not-shown-417", historyDir}),
              0)
        << output;
    EXPECT_EQ(output, "Successfull recompile view V\n");
    EXPECT_EQ(ColumnTypes(db, "V2B"), (std::vector<std::string>{"ID|8", "B|16"}));
    EXPECT_EQ(RunProgram({QV_CLI, db + ".missing", "views"}, "", &output, {"ISC_PASSWORD=pw-not-shown-417"}), 2);
    EXPECT_EQ(output.find("pw-not-shown-417"), std::string::npos) << output;
    EXPECT_NE(output.find("missing"), std::string::npos) << output;
}

// When the new text fails after the view was dropped, the old definition is
// created again before any reference moves back to the name; if that fails too,
// the dependants stay on the temporary view and the definition is reported.
// A server that refuses system-table writes cannot reach this point, so the
// statements are held back at the execution point and the failures injected.
TEST_F(AlterEngineTest, WritableTablesRecoveryRecreatesTheDroppedView)
{
    const std::string t = "ALT$VIEW_";
    for (const bool oldFailsToo : {false, true}) {
        Session s(file->Path());
        s.catalogue.pKDXDatabase1->SetServerKindOverride(TKDXDatabase::TServerKind::SystemTablesWritable);
        const std::string oldDDL = s.catalogue.GetViewDDL("V");
        std::vector<std::string> sent;
        const auto watch = s.engine.Subscribe([&](Use use, const std::string& text) {
            if (use != Use::Execute && use != Use::SaveDescription)
                return true;
            sent.push_back(text);
            if (text == NewV || (oldFailsToo && text == oldDDL))
                throw EDatabaseError("refused");
            return false;
        });
        std::string errors;
        EXPECT_FALSE(s.engine.RecompileView("V", errors, NewV));
        const auto failed = std::find(sent.begin(), sent.end(), NewV);
        ASSERT_NE(failed, sent.end());
        ASSERT_LT(failed + 1, sent.end());
        EXPECT_EQ(*(failed + 1), oldDDL);
        if (oldFailsToo) {
            EXPECT_EQ(failed + 2, sent.end()) << "nothing may point at the missing name";
            EXPECT_EQ(errors, "refused\nData at risk: view V could not be created again; its dependants refer to " + t +
                                  ". Its saved definition:\n" + oldDDL);
            continue;
        }
        EXPECT_EQ(errors, "refused");
        ASSERT_LT(failed + 7, sent.end());
        EXPECT_EQ(*(failed + 2), "Update RDB$DEPENDENCIES SET RDB$DEPENDED_ON_NAME ='V' WHERE RDB$DEPENDED_ON_NAME='" + t + "'");
        EXPECT_EQ(*(failed + 5), "Delete from  RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME='" + t + "'");
        // The recreated view gets its privileges and description back, then the temporary view goes.
        EXPECT_NE(std::find(failed, sent.end(), "GRANT UPDATE (A) ON V TO  BOB"), sent.end());
        EXPECT_EQ(sent.back(), "DROP VIEW " + t);
    }
}

// Another attachment, through the server, has the view open while it is
// altered: the server's redefinition does not wait for it, and nothing is lost.
TEST_F(AlterEngineTest, SecondAttachmentHoldingTheViewDoesNotStopIt)
{
    FirebirdServer server;
    server.Start();
    ServerPassword = server.Password();
    const std::string remote = server.DatabaseName(file->Path());
    const Snapshot before = TakeSnapshot(remote);
    TKDXDatabase holderDb;
    TKDXTransaction holderTr;
    Connect(holderDb, holderTr, remote);
    holderTr.StartTransaction();
    TKDXQuery holder;
    holder.SetDatabase(&holderDb);
    holder.SetTransaction(&holderTr);
    holder.SetSQLText("select * from V");
    holder.ExecQuery();
    {
        Session s(remote);
        const auto outcome = s.engine.AlterView("V", NewV);
        EXPECT_TRUE(outcome.Succeeded) << outcome.ErrorLines.back();
    }
    EXPECT_EQ(holder.Fields(0).AsString(), "1");
    holder.Close();
    holderTr.Commit();
    holderDb.Close();
    ExpectDependantsWork(remote);
    const Snapshot after = TakeSnapshot(remote);
    for (const char* section : {"privileges", "descriptions", "triggers", "temporary"})
        EXPECT_EQ(after.at(section), before.at(section)) << section;
    ServerPassword.clear();
}
