// The alteration engine on the embedded Firebird 3 and the Firebird 4 server: the checks on a new
// text, the privilege restore, the redefinition of a view with every kind of
// dependant on a server that protects its system tables, the statement sequence
// of the strategy for servers that let the owner write them, and what is left
// behind after each failure (nothing). The command line's run of the same
// engine is tested beside the command line.
#include "app/core/Preflight.h"
#include "app/core/ViewAlterEngine.h"

#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/app/core/MetadataSnapshot.h"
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

// "ВИД_1" in WIN1251, as the connection hands it out.
const std::string CyrillicView = "\xC2\xC8\xC4_1";

const std::string& NewV = WiderV;

// Every dependant still works: the views select, the procedure runs, the
// computed field evaluates, the trigger on V fires.
void ExpectDependantsWork(const TestDatabase& file)
{
    EXPECT_EQ(SnapshotRows(file, "select count(*) from V3"), std::vector<std::string>{"2"});
    EXPECT_EQ(SnapshotRows(file, "select count(*) from V2A"), std::vector<std::string>{"2"});
    EXPECT_EQ(SnapshotRows(file, "select N from P_COUNT"), std::vector<std::string>{"2"});
    EXPECT_EQ(SnapshotRows(file, "select CNT from TC"), std::vector<std::string>{"2"});
    TKDXDatabase db;
    TKDXTransaction tr;
    ConnectTo(db, tr, file);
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

// Each case runs on the embedded Firebird 3 and on the Firebird 4 server.
class AlterEngineTest : public OnEveryServer {
protected:
    void SetUp() override { file = NewDatabase(EveryDependant); }
    std::unique_ptr<TestDatabase> file;
};

} // namespace

// ---- checks --------------------------------------------------------------------

TEST(GrantStatementTest, OneStatementPerPrivilegeRow)
{
    struct Case {
        TPrivilegeRow row;
        const char* expected;
    } cases[] = {
        {{"S", "V", "PUBLIC", 8, "", 0, false, ""}, "GRANT SELECT ON V TO  PUBLIC"},
        {{"X", "P", "V", 1, "", 5, false, ""}, "GRANT EXECUTE ON PROCEDURE P TO VIEW V"},
        {{"X", "F", "V", 1, "", 15, false, ""}, "GRANT EXECUTE ON FUNCTION F TO VIEW V"},
        {{"X", "K", "V", 1, "", 18, false, ""}, "GRANT EXECUTE ON PACKAGE K TO VIEW V"},
        {{"S", "V", "P_COUNT", 5, "", 0, false, ""}, "GRANT SELECT ON V TO PROCEDURE P_COUNT"},
        {{"S", "V", "F_COUNT", 15, "", 0, false, ""}, "GRANT SELECT ON V TO FUNCTION F_COUNT"},
        {{"S", "V", "PK", 18, "", 0, false, ""}, "GRANT SELECT ON V TO PACKAGE PK"},
        {{"S", "V", "LOG_AI", 2, "", 0, false, ""}, "GRANT SELECT ON V TO TRIGGER LOG_AI"},
        {{"U", "V", "BOB", 8, "A", 0, false, ""}, "GRANT UPDATE (A) ON V TO  BOB"},
        {{"R", "my view", "ALICE", 8, "some name", 0, false, ""},
         "GRANT REFERENCES (\"some name\") ON \"my view\" TO  ALICE"},
        // The grant option and the grantor come back with the privilege; the
        // grantor only where it is not the user who runs the statement.
        {{"S", "V", "CAROL", 8, "", 0, true, "SYSDBA"}, "GRANT SELECT ON V TO  CAROL WITH GRANT OPTION"},
        {{"S", "V", "CAROL", 8, "", 0, true, "ALICE"},
         "GRANT SELECT ON V TO  CAROL WITH GRANT OPTION GRANTED BY ALICE"},
        {{"U", "ROW", "LOCAL", 8, "WINDOW", 0, false, "1ST"},
         "GRANT UPDATE (\"WINDOW\") ON \"ROW\" TO  \"LOCAL\" GRANTED BY \"1ST\""},
        {{"M", "R1", "ALICE", 8, "", 0, false, ""}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GrantStatement(TServerNames(TServerNames::TKeywords::Firebird4), c.row, "SYSDBA"), c.expected)
            << c.row.privilege << " " << c.row.object;
    // The revoke takes the whole privilege, as granted by the same grantor.
    const auto texts = GrantTexts(TServerNames(), {{"S", "V", "CAROL", 8, "", 0, true, "ALICE"}}, "SYSDBA");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].revoke, "REVOKE SELECT ON V FROM  CAROL GRANTED BY ALICE");
}

TEST_P(AlterEngineTest, CheckDroppedFieldsNamesEveryLostField)
{
    EngineSession s(*file);
    struct Case {
        std::string text;
        bool ok;
        std::string errors;
    } cases[] = {
        // One line, commas only; quoted names and letter case do not matter.
        {"CREATE VIEW V(id,\"A\",b) AS select ID, A, B from T", true, ""},
        // A renamed field used by the trigger and a view: a line per dependant and
        // field, once though both dependency queries find the view.
        {"CREATE VIEW V(\r\n ID,\r\n AA,\r\n B\r\n) AS select ID, A, B from T", false,
         "[Error]: Object \"V2A\" dependence  from destroyed field \"A\"\r\n"
         "[Error]: Object \"V_BI\" dependence  from destroyed field \"A\"\r\n"},
        {"CREATE VIEW V(ID, A) AS select ID, A from T", false,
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

TEST_P(AlterEngineTest, CheckCircularDependenciesFollowsEveryPath)
{
    EngineSession s(*file);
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

TEST_P(AlterEngineTest, TempNameSkipsLeftovers)
{
    file->RunScript("create table ALT$VIEW_ (ID integer);");
    {
        EngineSession s(*file);
        EXPECT_EQ(s.engine.MakeTempViewName(), "ALT$VIEW_A");
    }
    file->RunScript("create view ALT$VIEW_A (ID) as select ID from T;");
    EngineSession s(*file);
    EXPECT_EQ(s.engine.MakeTempViewName(), "ALT$VIEW_AA");
    // The leftovers are not ours to drop, and a recompile still works past them.
    std::string errors;
    EXPECT_TRUE(s.engine.RecompileView("V2B", errors, "")) << errors;
}

TEST_P(AlterEngineTest, RestoredGrantsEqualTheLoadedOnes)
{
    const auto before = TakeSnapshot(*file)["privileges"];
    {
        EngineSession s(*file);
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
    EXPECT_EQ(TakeSnapshot(*file)["privileges"], before);
}

TEST_P(AlterEngineTest, GrantTheUserMayNotGiveFails)
{
    EngineSession s(*file, "CAROL");  // not the owner, holds no grant option
    s.engine.LoadViewGrants("V");
    s.catalogue.pKDXTransaction2->StartTransaction();
    EXPECT_THROW(s.engine.RestoreViewGrants(), EKDXError);
    s.catalogue.pKDXTransaction2->Rollback();
}

// ---- the alteration on a server that protects its system tables -------------

TEST_P(AlterEngineTest, AlterKeepsEveryDependantAndRecompilesTheViewsOnIt)
{
    const Snapshot before = TakeSnapshot(*file);
    ASSERT_EQ(ColumnTypes(*file, "V2B"), (std::vector<std::string>{"ID|8", "B|8"}));
    std::vector<std::string> order;
    {
        EngineSession s(*file);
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
    EXPECT_EQ(ColumnTypes(*file, "V"), (std::vector<std::string>{"ID|8", "A|37", "B|16", "C|8"}));
    EXPECT_EQ(ColumnTypes(*file, "V2B"), (std::vector<std::string>{"ID|8", "B|16"}));
    EXPECT_EQ(ColumnTypes(*file, "V3"), (std::vector<std::string>{"ID|8", "A|37", "B|16"}));
    ExpectDependantsWork(*file);
    const Snapshot after = TakeSnapshot(*file);
    EXPECT_EQ(SnapshotDifference(Kept(before), Kept(after)), "");
    EXPECT_NE(after.at("sources"), before.at("sources"));
}

TEST_P(AlterEngineTest, OnlyTheHeaderIsRewritten)
{
    // A literal in the body reaches the server as typed, and the views recompiled
    // after the alteration keep their stored sources to the letter, however often
    // the view is altered.
    const auto sourceOf = [&](const char* view) {
        return SnapshotRows(*file, std::string("select RDB$VIEW_SOURCE from RDB$RELATIONS where RDB$RELATION_NAME = '") +
                              view + "'");
    };
    const auto v2b = sourceOf("V2B");
    {
        EngineSession s(*file);
        for (int round = 0; round < 2; ++round) {
            const auto outcome = s.engine.AlterView(
                "V", "CREATE VIEW V(\r\n  ID,\r\n  A,\r\n  B\r\n)\r\n AS select ID, cast('f(1)\r\nx' as varchar(10)), B from T");
            ASSERT_TRUE(outcome.Succeeded) << outcome.ErrorLines.back();
        }
    }
    EXPECT_EQ(SnapshotRows(*file, "select A from V where ID = 1"), std::vector<std::string>{"f(1)\r\nx"});
    EXPECT_EQ(sourceOf("V2B"), v2b);
}

TEST_P(AlterEngineTest, QuotedAndCyrillicNamesAndLowerCaseHeaders)
{
    const Snapshot before = TakeSnapshot(*file);
    {
        EngineSession s(*file);
        struct Case {
            std::string name, text;
        } cases[] = {
            {"my view", "create view \"my view\"(\"Id\", \"some name\") as select ID, A || '!' from T"},
            {CyrillicView, "create view \"" + CyrillicView + "\" (ID) as select ID + 0 from T"},
            {"V2A", "Create View v2a (ID, A) as select ID, lower(A) from V"},
            {"ON_MY", ""},  // recompiled from its stored text
            {"it's", "create view \"it's\" (ID) as select ID * 1 from T"},
            // Quotes where none are needed, and the other statements that define a view.
            {"V3", "recreate view \"V3\" (ID, A, B) as select x.ID, x.A, y.B from V2A x join V2B y on y.ID = x.ID"},
            {"V3", "create or alter view V3 (ID, A, B) as select x.ID, x.A, y.B from V2A x join V2B y on y.ID = x.ID"},
            {"V3", "alter view v3 (ID, A, B) as select x.ID, x.A, y.B from V2A x join V2B y on y.ID = x.ID"},
        };
        for (const auto& c : cases) {
            std::string errors;
            EXPECT_TRUE(s.engine.RecompileView(c.name, errors, c.text)) << c.name << ": " << errors;
        }
    }
    EXPECT_EQ(SnapshotRows(*file, "select \"some name\" from \"my view\" where \"Id\" = 1"), std::vector<std::string>{"one!"});
    EXPECT_EQ(SnapshotRows(*file, "select A from V3 where ID = 2"), std::vector<std::string>{"two"});
    EXPECT_EQ(SnapshotRows(*file, "select count(*) from ON_ITS"), std::vector<std::string>{"2"});
    EXPECT_EQ(SnapshotDifference(Kept(before), Kept(TakeSnapshot(*file))), "");
}

// Bad texts and failures at each stage leave the metadata as it was.
TEST_P(AlterEngineTest, FailuresLeaveNothingChanged)
{
    const Snapshot before = TakeSnapshot(*file);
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
        {"name quoted in another letter case", "V", "CREATE VIEW \"v\" (ID, A, B) AS select ID, A, B from T", "",
         {"[Error]:The text is not a CREATE VIEW statement of view V"}},
        // Both: the lost field is said first.
        {"lost field and circular", "V", "CREATE VIEW V (ID, A) AS select ID, A from V2A", "",
         {"[Error]: Object \"V2B\" dependence  from destroyed field \"B\""}},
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
            EngineSession s(*file, c.user);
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
        EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "") << c.what;
    }
    ExpectDependantsWork(*file);
}

namespace {
using MeaningGuard = OnEveryServer;
}

// A dependant forced, inside the alteration's own transaction, to another
// column order or to other columns of the view than it read: the meaning guard
// refuses before the commit, naming the dependant, and nothing is changed.
TEST_P(MeaningGuard, ADependantThatChangesWhatItMeansRefusesTheAlteration)
{
    const auto file = NewDatabase("CREATE TABLE T1 (ID INTEGER, NAME VARCHAR(10));\n"
                                  "CREATE VIEW V1 AS SELECT ID AS VID, NAME FROM T1;\n"
                                  "CREATE VIEW TEST AS SELECT * FROM V1;\n");
    const Snapshot before = TakeSnapshot(*file);
    const struct {
        const char* forced;  // what TEST is made instead of its own redefinition
        const char* line;    // the guard's line
    } cases[] = {
        {"ALTER VIEW TEST (NAME, VID) AS SELECT NAME, VID FROM V1",
         "[Error]: View TEST would change its columns from (VID, NAME) to (NAME, VID)"},
        {"ALTER VIEW TEST (VID, NAME) AS SELECT NAME, VID FROM V1",
         "[Error]: View TEST would no longer mean what it did: its column VID would be V1.NAME instead of V1.VID"},
    };
    for (const auto& c : cases) {
        {
            EngineSession s(*file);
            const auto force = s.engine.Subscribe([&](Use use, const std::string& text) {
                if (use != Use::Execute || text.rfind("ALTER VIEW TEST", 0) != 0)
                    return true;
                TKDXQuery q;
                q.SetDatabase(s.catalogue.pKDXDatabase1.get());
                q.SetTransaction(s.catalogue.pKDXTransaction2.get());
                q.SetSQLText(c.forced);
                q.ExecQuery();
                return false;
            });
            const auto outcome = s.engine.AlterView("V1", "CREATE VIEW V1 (NAME, VID) AS SELECT NAME, ID FROM T1");
            EXPECT_FALSE(outcome.Succeeded) << c.forced;
            EXPECT_TRUE(std::any_of(outcome.ErrorLines.begin(), outcome.ErrorLines.end(),
                                    [&](const std::string& l) { return l.rfind(c.line, 0) == 0; }))
                << c.forced << "\n" << Joined(outcome.ErrorLines);
        }
        EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "") << c.forced;
    }
}

QV_ON_EVERY_SERVER(MeaningGuard);

// ---- the strategy for servers that let the owner write the system tables -----

// Held back at the one execution point, the whole sequence is recorded without
// changing anything, and compared with its templates.
TEST_P(AlterEngineTest, WritableTablesSequenceFollowsTheTemplates)
{
    const Snapshot before = TakeSnapshot(*file);
    std::vector<std::string> sent;
    {
        EngineSession s(*file);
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
    EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");
}

// Sent for real to a server that refuses DML on system tables: the first move
// fails, recovery drops the temporary view, nothing is changed.
TEST_P(AlterEngineTest, WritableTablesStrategyFailsAtItsFirstMoveOnProtectedServer)
{
    const Snapshot before = TakeSnapshot(*file);
    std::vector<std::string> sent;
    {
        EngineSession s(*file);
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
    EXPECT_EQ(SnapshotDifference(WithoutDomainUsage(before), WithoutDomainUsage(TakeSnapshot(*file))), "");
}

// When the new text fails after the view was dropped, the old definition is
// created again before any reference moves back to the name; if that fails too,
// the dependants stay on the temporary view and the definition is reported.
// A server that refuses system-table writes cannot reach this point, so the
// statements are held back at the execution point and the failures injected.
TEST_P(AlterEngineTest, WritableTablesRecoveryRecreatesTheDroppedView)
{
    const std::string t = "ALT$VIEW_";
    for (const bool oldFailsToo : {false, true}) {
        EngineSession s(*file);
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

// Another attachment has the view open while it is altered: the server's
// redefinition does not wait for it, and nothing is lost.
TEST_P(AlterEngineTest, SecondAttachmentHoldingTheViewDoesNotStopIt)
{
    const Snapshot before = TakeSnapshot(*file);
    TKDXDatabase holderDb;
    TKDXTransaction holderTr;
    ConnectTo(holderDb, holderTr, *file);
    holderTr.StartTransaction();
    TKDXQuery holder;
    holder.SetDatabase(&holderDb);
    holder.SetTransaction(&holderTr);
    holder.SetSQLText("select * from V");
    holder.ExecQuery();
    {
        EngineSession s(*file);
        const auto outcome = s.engine.AlterView("V", NewV);
        EXPECT_TRUE(outcome.Succeeded) << outcome.ErrorLines.back();
    }
    EXPECT_EQ(holder.Fields(0).AsString(), "1");
    holder.Close();
    holderTr.Commit();
    holderDb.Close();
    ExpectDependantsWork(*file);
    EXPECT_EQ(SnapshotDifference(Kept(before), Kept(TakeSnapshot(*file))), "");
}

QV_ON_EVERY_SERVER(AlterEngineTest);

// Names as long as the server takes (63 Cyrillic letters on Firebird 4, more
// than the Firebird 3 client's 31-byte descriptor fields): a text without a
// column list keeps every field a dependant uses, by its whole name.
using LongNames = OnEveryServer;

TEST_P(LongNames, ATextWithoutColumnListKeepsTheWholeNames)
{
    // In the connection's WIN1251, as the engine is given them.
    const std::string view = LongestName(Major(), "\xC4", 'V');    // Д...V
    const std::string column = LongestName(Major(), "\xD1", 'C');  // С...C
    const std::string quotedView = "\"" + view + "\"", quotedColumn = "\"" + column + "\"";
    TestDatabaseOptions win1251;
    const auto file = NewDatabase("create table T (ID integer, A integer);\ninsert into T values (1, 2);\ncommit;\n"
                                  "create view " + quotedView + " as select ID, A as " + quotedColumn + " from T;\n"
                                  "create view ON_LONG (X) as select " + quotedColumn + " from " + quotedView + ";\n",
                                  win1251, "WIN1251");
    const std::string text = "CREATE VIEW " + quotedView + " AS select ID, A + 1 as " + quotedColumn + " from T";
    EngineSession s(*file);
    const auto checked = s.engine.CheckView(view, text);
    EXPECT_TRUE(checked.Succeeded) << Joined(checked.ErrorLines);
    const auto altered = s.engine.AlterView(view, text);
    EXPECT_TRUE(altered.Succeeded) << Joined(altered.ErrorLines);
    EXPECT_EQ(SnapshotRows(*file, "select X from ON_LONG"), std::vector<std::string>{"3"});
    // A text that does drop it is refused by that name, whole.
    const auto lost = s.engine.CheckView(view, "CREATE VIEW " + quotedView + " AS select ID from T");
    ASSERT_FALSE(lost.Succeeded);
    EXPECT_EQ(lost.ErrorLines.front(), "[Error]: Object \"ON_LONG\" dependence  from destroyed field \"" + column + "\"");
}

QV_ON_EVERY_SERVER(LongNames);

// What an alteration reads of the system tables it reads by name, through their
// indices, on every server: its cost follows what it touches, not the size of
// the database. Every row a read of the engine takes in table order is counted
// (the server's own reading as it defines, proves and commits is its own).
using AlterationReads = OnEveryServer;

TEST_P(AlterationReads, NoSystemTableIsReadInTableOrder)
{
    const auto file = NewDatabase(EveryDependant);
    EngineSession s(*file);
    TKDXDatabase& db = *s.catalogue.pKDXDatabase1;
    const auto counts = [&] {
        std::map<std::string, long> byTable;
        for (const auto& line : db.SequentialReadCounts()) {
            const auto eq = line.find('=');
            byTable[line.substr(0, eq)] = std::stol(line.substr(eq + 1));
        }
        return byTable;
    };
    // Rows read in table order by the engine's reads, by table id.
    std::map<std::string, long> scanned;
    std::map<std::string, long> last = counts();
    bool reading = false;
    const auto close = [&] {
        const auto now = counts();
        if (reading)
            for (const auto& [table, rows] : now)
                if (rows > last[table])
                    scanned[table] += rows - last[table];
        last = now;
    };
    const auto watch = s.engine.Subscribe([&](Use use, const std::string&) {
        close();
        reading = use == Use::Read || use == Use::Probe || use == Use::ReadDescription;
        return true;
    });
    const auto single = s.engine.AlterView("V", NewV);
    ASSERT_TRUE(single.Succeeded) << Joined(single.ErrorLines);
    TAlterListener none;
    const auto set = s.engine.Alter({{"V2A", "CREATE VIEW V2A (ID, A, B) AS select ID, A, B from V"},
                                     {"V3", "CREATE VIEW V3 (ID, A) AS select x.ID, x.A from V2A x"}},
                                    none);
    ASSERT_TRUE(set.Succeeded) << Joined(set.ErrorLines);
    close();
    // The check for other users' statements finds the dependants by name too (the
    // monitoring tables have no index: they are read whole).
    reading = true;
    TPreflight preflight(db);
    EXPECT_TRUE(preflight.OtherUses("V"));
    close();
    std::vector<std::string> tables;
    for (const auto& [table, rows] : scanned)
        if (const std::string name = TrimRight(db.QueryValueAsString(
                "select RDB$RELATION_NAME from RDB$RELATIONS where RDB$RELATION_ID = " + table, 0));
            name != "RDB$DATABASE" && name.rfind("MON$", 0) != 0)
            tables.push_back(name + ": " + std::to_string(rows));
    EXPECT_EQ(tables, std::vector<std::string>{});
}

QV_ON_EVERY_SERVER(AlterationReads);
