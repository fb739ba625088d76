// The alteration on schemas that turn the server's own behaviour against it:
// computed columns whose dependency rows a dropped view would take along,
// circular definitions through computed fields, implicit domains shared along a
// chain of views, texts without a column list, bytes a text cannot hold,
// character sets other than the connection's, a user who may alter views but not
// read what a dependant reads; and a fault, and a kill, at every statement, and
// two alterations at once. After each: either the old metadata to the last
// dependency row, or the new one, never a mix. On the embedded Firebird 3 and
// the Firebird 4 server.
#include "app/core/RecordedAlteration.h"
#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewHistory.h"
#include "client/KDXError.h"
#include "client/ParamBlock.h"
#include "sql/KDXQuery.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/app/core/MetadataSnapshot.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

using Use = TStatementUse;

// V has a dozen dependants of every kind; TT's computed column reads X and W
// selects that column; TW's computed field reads W; U stands apart from both.
const char* const Hostile = R"SQL(
create table T (ID integer not null primary key, A varchar(10), B integer, C integer);
create table LOG_T (ID integer, NOTE varchar(20));
create table X (A integer);
insert into X values (5);
insert into T values (1, 'one', 10, 100);
insert into T values (2, 'two', 20, 200);
commit;
create table TT (N integer, C computed by ((select max(A) from X)));
insert into TT (N) values (1);
commit;
create view W (N, C) as select N, C from TT;
create table TW (ID integer, CNT computed by ((select count(*) from W)));
create view V (ID, A, B) as select ID, A, B from T;
create view V2A (ID, A) as select ID, A from V;
create view V2B (ID, B) as select ID, B from V;
create view V3 (ID, A, B) as select x.ID, x.A, y.B from V2A x join V2B y on y.ID = x.ID;
create view V4 (ID, TWICE) as select ID, B * 2 from V;
create view V5 (ID, N) as select ID, (select count(*) from V2A) from V;
create view V6 (ID, WC) as select v.ID, w.C from V v cross join W w;
create view U (ID) as select ID from LOG_T;
create table TC (ID integer, CNT computed by ((select count(*) from V)));
insert into TC (ID) values (1);
set term ^ ;
create trigger V_BI for V before insert as begin insert into LOG_T values (new.ID, new.A); end^
create procedure P_COUNT returns (N integer) as begin select count(*) from V into :N; suspend; end^
create procedure P_SUM returns (S bigint) as begin select sum(B) from V2B into :S; suspend; end^
create trigger LOG_AI for LOG_T after insert as declare n integer; begin select count(*) from V into :n; end^
set term ; ^
comment on view V is 'the view';
comment on view V4 is 'twice';
grant select on V to ALICE;
grant select on V to procedure P_COUNT;
grant select on V to trigger LOG_AI;
grant update (A) on V to BOB;
grant select on V4 to PUBLIC;
grant select on T to CAROL;
)SQL";

// Keeps ID, A and B, so the dependants still find their columns, but widens B to bigint and adds
// C. The wider type has to travel into the views built on V, which the last test checks on V2B.B.
const std::string NewV = "CREATE VIEW V (ID, A, B, C) AS select ID, A, cast(B as bigint), C from T";
// Compared with the last error line of a refused alteration, so it has to match the engine's
// wording exactly.
const std::string NothingChanged = "Nothing was changed: the whole alteration was rolled back.";

// Every dependant of V still works, and TT still depends on X.
void ExpectHostileWorks(const TestDatabase& file)
{
    EXPECT_EQ(SnapshotRows(file, "select count(*) from V3"), std::vector<std::string>{"2"});
    EXPECT_EQ(SnapshotRows(file, "select N from P_COUNT"), std::vector<std::string>{"2"});
    EXPECT_EQ(SnapshotRows(file, "select S from P_SUM"), std::vector<std::string>{"30"});
    EXPECT_EQ(SnapshotRows(file, "select CNT from TC"), std::vector<std::string>{"2"});
    EXPECT_EQ(SnapshotRows(file, "select count(*) from V6 where WC = 5"), std::vector<std::string>{"2"});
    EXPECT_EQ(SnapshotRows(file, "select max(N) from V5"), std::vector<std::string>{"2"});
    EXPECT_ANY_THROW(file.RunScript("drop table X;")) << "TT.C no longer depends on X";
}

// Runs the statements in the alteration's own transaction just before it
// executes the statement that starts with `before`: something else redefining
// objects where the engine cannot see it coming.
[[nodiscard]] TStatementObservers::TSubscription RunWith(EngineSession& s, std::string before,
                                                         std::vector<std::string> statements)
{
    return s.engine.Subscribe([&s, before = std::move(before), statements = std::move(statements)](
                                  Use use, const std::string& text) {
        if (use == Use::Execute && text.rfind(before, 0) == 0)
            for (const auto& sql : statements) {
                TKDXQuery q;
                q.ParamCheck = false;
                q.SetDatabase(s.catalogue.pKDXDatabase1.get());
                q.SetTransaction(s.catalogue.pKDXTransaction2.get());
                q.SetSQLText(sql);
                q.ExecQuery();
                q.FreeHandle();
            }
        return true;
    });
}

using AlterationSafety = OnEveryServer;

} // namespace

// ---- what the server makes of texts and schemas ---------------------------------

TEST_P(AlterationSafety, ComputedColumnDependencyRowsSurviveAlterationCheckAndTrial)
{
    const auto file = NewDatabase(Hostile);
    const std::string text = "CREATE VIEW W (N, C) AS select N + 1, C from TT";
    const Snapshot before = TakeSnapshot(*file);
    std::string out;
    EXPECT_EQ(RunCli(*file, {file->Name(), "check", "W", "-"}, text, out), 0) << out;
    EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");
    EXPECT_EQ(RunCli(*file, {file->Name(), "check", "--dry-run", "W", "-"}, text, out), 0) << out;
    EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");
    EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "W", "-"}, text, out), 0) << out;
    EXPECT_EQ(SnapshotRows(*file, "select C from W"), std::vector<std::string>{"5"});
    ExpectHostileWorks(*file);
}

TEST_P(AlterationSafety, CircularDefinitionThroughAComputedFieldIsRefusedEveryTime)
{
    const auto file = NewDatabase(Hostile);
    const Snapshot before = TakeSnapshot(*file);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EngineSession s(*file);
        const auto outcome = s.engine.AlterView("W", "CREATE VIEW W (N, C) AS select N, (select max(CNT) from TW) from TT");
        EXPECT_FALSE(outcome.Succeeded) << attempt;
        EXPECT_EQ(outcome.ErrorLines.front(), "[Error]:Circular View dependencies not allowed") << attempt;
        EXPECT_EQ(outcome.ErrorLines.back(), NothingChanged);
    }
    EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");
}

TEST_P(AlterationSafety, NewColumnNamesAreTheServers)
{
    const auto file = NewDatabase(R"SQL(
create table WORDS (ID integer, NAME varchar(20));
insert into WORDS values (1, 'abc');
commit;
create view V_WORDS (NAME, ID) as select NAME, ID from WORDS;
create view ON_WORDS (ID, NAME) as select ID, NAME from V_WORDS;
create table WORD_STATS (ID integer, LONGEST computed by ((select max(char_length(NAME)) from V_WORDS)));
)SQL");
    struct Case {
        std::string text;
        std::string firstLine;  // empty: it succeeds
    } cases[] = {
        {"CREATE VIEW V_WORDS AS select reverse(name) as name, id from words", ""},
        {"CREATE VIEW V_WORDS AS select substring(name from 1 for 2) as \"NAME\", id from words where id in (1, 2)", ""},
        {"create view V_WORDS (\"NAME\", ID) as select name, (id) from words", ""},
        {"CREATE VIEW V_WORDS AS select name as \"N,(A)\", id from words",
         "[Error]: Object \"ON_WORDS\" dependence  from destroyed field \"NAME\""},
    };
    for (const auto& c : cases) {
        const Snapshot before = TakeSnapshot(*file);
        {
            EngineSession s(*file);
            const auto outcome = s.engine.AlterView("V_WORDS", c.text);
            EXPECT_EQ(outcome.Succeeded, c.firstLine.empty()) << c.text << "\n" << Joined(outcome.ErrorLines);
            if (!c.firstLine.empty()) {
                EXPECT_EQ(outcome.ErrorLines.front(), c.firstLine) << c.text;
                // A computed field is recorded under its implicit domain: the next line names it.
                bool named = false;
                for (size_t i = 0; i < outcome.ErrorLines.size(); ++i)
                    if (outcome.ErrorLines[i].rfind("[Error]: Object \"RDB$", 0) == 0) {
                        const std::string domain = outcome.ErrorLines[i].substr(17, outcome.ErrorLines[i].find('"', 17) - 17);
                        ASSERT_LT(i + 1, outcome.ErrorLines.size());
                        EXPECT_EQ(outcome.ErrorLines[i + 1],
                                  "[Note]: " + domain + " is the computed field WORD_STATS.LONGEST");
                        named = true;
                    }
                EXPECT_TRUE(named) << Joined(outcome.ErrorLines);
            }
        }
        if (!c.firstLine.empty()) {
            EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "") << c.text;
        }
        EXPECT_EQ(SnapshotRows(*file, "select count(*) from ON_WORDS"), std::vector<std::string>{"1"});
    }
}

TEST_P(AlterationSafety, BytesTheTextCannotHoldAreRefusedWhereTheyStand)
{
    const auto file = NewDatabase(Hostile);
    const Snapshot before = TakeSnapshot(*file);
    const std::string withNul = std::string("CREATE VIEW V (ID, A, B) AS\nselect ID, A,") + '\0' + " B from T";
    {
        EngineSession s(*file);
        const auto outcome = s.engine.AlterView("V", withNul);
        EXPECT_FALSE(outcome.Succeeded);
        EXPECT_EQ(outcome.ErrorLines.front(), "[Error]:The new text of view V holds a NUL byte at line 2, column 14 (byte 42)");
    }
    {
        // On a UTF8 connection the text must be UTF-8: a lone continuation byte is not.
        EngineSession s(*file);
        s.catalogue.pKDXDatabase1->Close();
        s.catalogue.pKDXDatabase1->DBParams().SetValue(dpbLcCtype, "UTF8");
        s.catalogue.pKDXDatabase1->Open();
        const auto outcome = s.engine.AlterView("V", "CREATE VIEW V (ID, A, B) AS select ID, 'ф\xBF', B from T");
        EXPECT_FALSE(outcome.Succeeded);
        EXPECT_EQ(outcome.ErrorLines.front(),
                  "[Error]:The new text of view V is not valid UTF-8 at line 1, column 42 (byte 43)");
    }
    std::string out;
    EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "V", "-"}, withNul, out), 1) << out;
    EXPECT_NE(out.find("holds a NUL byte at line 2, column 14 (byte 42)"), std::string::npos) << out;
    EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "V", "-"}, "CREATE VIEW V (ID, A, B) AS select ID, '\xFF', B from T", out), 1);
    EXPECT_NE(out.find("is not valid UTF-8 at line 1, column 41 (byte 41)"), std::string::npos) << out;
    EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");
}

TEST_P(AlterationSafety, TheDatabasesCharacterSet)
{
    TestDatabaseOptions win1252;
    win1252.charset = "WIN1252";
    // The script's bytes are WIN1252: 0xDF is "ß".
    const auto file = NewDatabase("create table T (ID integer);\n"
                                  "insert into T values (1);\n"
                                  "commit;\n"
                                  "create view VSS (ID, S) as select ID, 'Stra\xDF" "e' from T;\n"
                                  "create view VA (ID) as select ID from T;\n"
                                  "create view VB (ID, S) as select ID, 'Ma\xDF' from VA;\n",
                                  win1252, "WIN1252");
    const char* const literalSet = "select f.RDB$CHARACTER_SET_ID from RDB$RELATION_FIELDS rf join RDB$FIELDS f "
                                   "on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = 'VSS' "
                                   "and rf.RDB$FIELD_NAME = 'S'";
    const auto setBefore = SnapshotRows(*file, literalSet);

    // The window's WIN1251 cannot carry the "ß" of the view it would recompile: refused before anything changes.
    const Snapshot before = TakeSnapshot(*file);
    const std::string refusal = "View VB holds the character U+00DF, which the connection's character set WIN1251 "
                                "cannot carry; connect in the database's character set WIN1252";
    {
        EngineSession s(*file);
        const auto outcome = s.engine.AlterView("VA", "CREATE VIEW VA (ID) AS select ID + 0 from T");
        EXPECT_FALSE(outcome.Succeeded);
        EXPECT_EQ(outcome.ErrorLines.front(), "[Error]:" + refusal) << Joined(outcome.ErrorLines);
    }
    std::string out;
    EXPECT_EQ(RunCli(*file, {file->Name(), "--charset", "WIN1251", "alter", "VA", "-"}, "CREATE VIEW VA (ID) AS select ID + 0 from T", out), 1);
    EXPECT_NE(out.find(refusal), std::string::npos) << out;
    EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");

    // The command line speaks the database's own set unless told otherwise (the file is UTF-8).
    EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "VA", "-"}, "CREATE VIEW VA (ID) AS select ID + 0 from T", out), 0) << out;
    EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "VSS", "-"}, "CREATE VIEW VSS (ID, S) AS select ID, 'Straße' || '!' from T", out), 0)
        << out;
    EXPECT_EQ(SnapshotRows(*file, literalSet), setBefore) << "the literal's character set changed";
    EXPECT_EQ(RunCli(*file, {file->Name(), "show", "VSS"}, "", out), 0);
    EXPECT_NE(out.find("'Straße' || '!'"), std::string::npos) << out;
    EXPECT_EQ(SnapshotRows(*file, "select count(*) from VB"), std::vector<std::string>{"1"});
}

TEST_P(AlterationSafety, AnExpressionBecomingAPlainColumnUnderSharedDomains)
{
    const char* const schema = R"SQL(
create table T2 (A integer, B integer);
insert into T2 values (1, 10);
commit;
create view V (ID, C) as select A, B + 1 from T2;
create view V2 (ID, C) as select ID, C from V;
create view V3 (ID, C) as select ID, C from V2;
)SQL";
    const auto file = NewDatabase(schema);
    // Firebird itself refuses it, whatever the order of the statements.
    const auto plain = NewDatabase(schema);
    EXPECT_ANY_THROW(plain->RunScript("alter view V (ID, C) as select A, B from T2;"));
    const std::string sources = "select trim(RDB$RELATION_NAME), RDB$VIEW_SOURCE from RDB$RELATIONS "
                                "where RDB$RELATION_NAME in ('V2', 'V3') order by 1";
    const auto builtOn = SnapshotRows(*file, sources);
    {
        EngineSession s(*file);
        const auto outcome = s.engine.AlterView("V", "CREATE VIEW V (ID, C) AS select A, B from T2");
        EXPECT_TRUE(outcome.Succeeded) << Joined(outcome.ErrorLines);
    }
    EXPECT_EQ(SnapshotRows(*file, "select C from V3"), std::vector<std::string>{"10"});
    EXPECT_EQ(SnapshotRows(*file, sources), builtOn);
}

TEST_P(AlterationSafety, LeftoverTemporaryViewIsReportedAndLeftAlone)
{
    const auto file = NewDatabase(std::string(Hostile) + "create view ALT$VIEW_7 (ID) as select ID from T;\n");
    EngineSession s(*file);
    const auto outcome = s.engine.AlterView("V", NewV);
    EXPECT_TRUE(outcome.Succeeded) << Joined(outcome.ErrorLines);
    ASSERT_FALSE(outcome.Notes.empty());
    EXPECT_EQ(outcome.Notes.front().rfind("[Note]: ALT$VIEW_7 is left over from an alteration that did not finish", 0), 0u)
        << outcome.Notes.front();
    EXPECT_TRUE(Holds(SnapshotRows(*file, "select RDB$RELATION_NAME from RDB$RELATIONS"), "ALT$VIEW_7"));
}

TEST_P(AlterationSafety, ServerRefusalHalfWayChangesNothing)
{
    // FRANK may create and alter views and read T and V, but not SECRET, which a view built on V reads.
    const auto file = NewDatabase(R"SQL(
create table T (ID integer, A integer);
create table SECRET (ID integer);
create view V (ID, A) as select ID, A from T;
create view V2 (ID) as select ID from V;
create view VS (ID) as select v.ID from V v join SECRET s on s.ID = v.ID;
grant create view to FRANK;
grant alter any view to FRANK;
grant select on T to FRANK;
grant select on V to FRANK;
)SQL");
    const Snapshot before = TakeSnapshot(*file);
    EngineSession s(*file, "FRANK");
    const auto outcome = s.engine.AlterView("V", "CREATE VIEW V (ID, A) AS select ID, A + 1 from T");
    EXPECT_FALSE(outcome.Succeeded);
    EXPECT_TRUE(Holds(outcome.ErrorLines, "SECRET")) << Joined(outcome.ErrorLines);
    EXPECT_EQ(outcome.ErrorLines.back(), NothingChanged);
    EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");
}

// ---- faults, kills and races -------------------------------------------------------

TEST_P(AlterationSafety, AFaultAtEveryStatementLeavesTheOldDefinitions)
{
    const auto file = NewDatabase(Hostile);
    const Snapshot before = TakeSnapshot(*file);
    // The statements of the whole run, up to and with its commit, from a trial.
    int commitCall = 0;
    {
        EngineSession s(*file);
        int calls = 0;
        TAlterListener none;
        const auto watch = s.engine.Subscribe([&](Use use, const std::string&) {
            ++calls;
            if (use == Use::Commit)
                commitCall = calls;
            return true;
        });
        ASSERT_TRUE(s.engine.AlterView("V", NewV, none, TFinish::Trial).Succeeded);
    }
    ASSERT_GT(commitCall, 10);
    for (int failAt = 1; failAt <= commitCall; ++failAt) {
        std::string sent;
        {
            EngineSession s(*file);
            int calls = 0;
            const auto watch = s.engine.Subscribe([&](Use, const std::string& text) {
                if (++calls == failAt) {
                    sent = text;
                    throw EDatabaseError("injected");
                }
                return true;
            });
            const auto outcome = s.engine.AlterView("V", NewV);
            EXPECT_FALSE(outcome.Succeeded) << failAt << ": " << sent;
            EXPECT_EQ(outcome.ErrorLines.back(), NothingChanged) << failAt << ": " << sent;
        }
        ASSERT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "") << failAt << ": " << sent;
    }
    // A fault after the commit no longer undoes it: the alteration stands and says what it could not check.
    {
        EngineSession s(*file);
        int calls = 0;
        const auto watch = s.engine.Subscribe([&](Use, const std::string&) {
            if (++calls == commitCall + 1)
                throw EDatabaseError("injected");
            return true;
        });
        const auto outcome = s.engine.AlterView("V", NewV);
        EXPECT_TRUE(outcome.Succeeded) << Joined(outcome.ErrorLines);
        EXPECT_TRUE(Holds(outcome.Notes, "injected")) << Joined(outcome.Notes);
    }
    ExpectHostileWorks(*file);
}

TEST_P(AlterationSafety, AKillAtEveryStatementLeavesOldOrNewAndTheHistoryAgrees)
{
    const auto pristine = NewDatabase(Hostile);
    const std::string textFile = TextFile(NewV);
    const Snapshot before = TakeSnapshot(*pristine);
    const std::string login = "ISC_PASSWORD=" + pristine->Password();
    // A run to the end on a copy: how many statements, which commits, and the new state.
    int calls = 0, commitCall = 0;
    Snapshot after;
    {
        const auto copy = pristine->Copy();
        ChildProcess run({QV_ALTER_PAUSE, copy->Name(), "V", textFile, "0"}, {"QV_HISTORY_DIR=" + HistoryDir(), login});
        const std::string counts = run.WaitFor("calls ");
        ASSERT_EQ(std::sscanf(counts.c_str(), "calls %d commit %d", &calls, &commitCall), 2) << counts << run.Rest();
        EXPECT_EQ(run.Wait(), 0) << run.Rest();
        after = TakeSnapshot(*copy);
    }
    ASSERT_GT(commitCall, 10);
    ASSERT_NE(SnapshotDifference(before, after), "");
    for (int killAt = 1; killAt <= calls; ++killAt) {
        const auto copy = pristine->Copy();
        const std::string history = HistoryDir();
        std::string paused;
        {
            ChildProcess run({QV_ALTER_PAUSE, copy->Name(), "V", textFile, std::to_string(killAt)},
                             {"QV_HISTORY_DIR=" + history, login});
            paused = run.WaitFor("paused ");
            ASSERT_FALSE(paused.empty()) << killAt << run.Rest();
            run.Signal(SIGKILL);
            run.Wait();
        }
        // Paused before its commit call, the alteration never committed.
        const bool committed = killAt > commitCall;
        const Snapshot now = TakeSnapshot(*copy);
        ASSERT_EQ(SnapshotDifference(committed ? after : before, now), "") << "killed at " << paused;
        // The history holds the alteration exactly when it committed, once a later run has settled it.
        EngineSession s(*copy);
        TViewHistory h(history);
        TRecordedAlteration recorded(s.catalogue, s.engine, h);
        const TOutcome settled = recorded.SettlePending();
        EXPECT_TRUE(settled) << settled.Message;
        const auto entries = h.List(recorded.DatabaseKey(), "V");
        EXPECT_TRUE(entries) << entries.Message;
        EXPECT_EQ(entries.Value.size(), committed ? 1u : 0u) << "killed at " << paused;
    }
}

TEST_P(AlterationSafety, GuardRefusesALossAtStatementTimeAndRestoresOneAtCommit)
{
    const auto file = NewDatabase(Hostile);
    const Snapshot before = TakeSnapshot(*file);
    // Something revokes a privilege no alteration of V means to touch, inside its transaction.
    {
        EngineSession s(*file);
        const auto watch = s.engine.Subscribe([&](Use use, const std::string& text) {
            if (use == Use::Execute && text.rfind("ALTER VIEW V ", 0) == 0) {
                TKDXQuery q;
                q.ParamCheck = false;
                q.SetDatabase(s.catalogue.pKDXDatabase1.get());
                q.SetTransaction(s.catalogue.pKDXTransaction2.get());
                q.SetSQLText("revoke select on T from CAROL");
                q.ExecQuery();
            }
            return true;
        });
        const auto outcome = s.engine.AlterView("V", NewV);
        EXPECT_FALSE(outcome.Succeeded);
        EXPECT_EQ(outcome.ErrorLines,
                  (std::vector<std::string>{"[Error]: Committing would lose the privilege SELECT on T granted to CAROL",
                                            NothingChanged}));
    }
    EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");

    // The server's known fault, made to happen: a view selecting TT's computed
    // column, created and dropped in the alteration's transaction. The rows go
    // only as it commits; the engine finds that and compiles TT.C again. (Its
    // columns are plain: an expression column would leave privileges on its
    // implicit domain, which the guard refuses before the commit.)
    {
        EngineSession s(*file);
        const auto watch = RunWith(s, "ALTER VIEW W ",
                                   {"create view QV_PROBE (N, C) as select N, C from TT", "drop view QV_PROBE"});
        const auto outcome = s.engine.AlterView("W", "CREATE VIEW W (N, C) AS select N + 1, C from TT");
        EXPECT_TRUE(outcome.Succeeded) << Joined(outcome.ErrorLines);
        EXPECT_TRUE(Holds(outcome.Notes, "[Note]: The server deleted the dependency of computed field TT.C (RDB$"))
            << Joined(outcome.Notes);
        EXPECT_TRUE(Holds(outcome.Notes, "[Note]: Restored by compiling the objects that own them again"))
            << Joined(outcome.Notes);
    }
    ExpectHostileWorks(*file);
}

// A function and a package body that read V: something inside the alteration's
// transaction redefines them to read nothing, so their dependency rows on V go
// as it commits. The guard knows them by name and kind, and says so.
TEST_P(AlterationSafety, TheGuardKnowsFunctionsAndPackageBodies)
{
    const auto file = NewDatabase(std::string(Hostile) + R"SQL(
set term ^ ;
create function F_COUNT returns integer as begin return (select count(*) from V); end^
create package PKG as begin function TOP_B returns integer; end^
create package body PKG as begin function TOP_B returns integer as begin return (select max(B) from V2B); end end^
set term ; ^
)SQL");
    EngineSession s(*file);
    const auto watch = RunWith(s, "ALTER VIEW V ",
                               {"alter function F_COUNT returns integer as begin return 0; end",
                                "recreate package body PKG as begin function TOP_B returns integer as begin "
                                "return 0; end end"});
    const auto outcome = s.engine.AlterView("V", NewV);
    EXPECT_TRUE(outcome.Succeeded) << Joined(outcome.ErrorLines);
    for (const char* lost : {"[Note]: The server deleted the dependency of function F_COUNT on V",
                             "[Note]: The server deleted the dependency of package body PKG on V2B",
                             "[Note]: Compile function F_COUNT again to restore its dependency rows",
                             "[Note]: Compile package body PKG again to restore its dependency rows"})
        EXPECT_TRUE(Holds(outcome.Notes, lost)) << lost << "\n" << Joined(outcome.Notes);
}

// Each alteration in a process of its own, both on the database at once.
TEST_P(AlterationSafety, TwoAlterationsAtOnce)
{
    const auto file = NewDatabase(Hostile);
    const std::string remote = file->Name();
    const std::vector<std::string> env{"ISC_PASSWORD=" + file->Password(), "QV_HISTORY_DIR=" + HistoryDir()};
    // The first holds everything it changed, uncommitted, at its commit.
    ChildProcess first({QV_ALTER_PAUSE, remote, "V", TextFile(NewV), "commit"}, env);
    ASSERT_NE(first.WaitFor("paused "), "") << first.Rest();

    std::string out;
    const std::string otherV = "CREATE VIEW V (ID, A, B) AS select ID, upper(A), B from T";
    EXPECT_EQ(RunCli(*file, {remote, "alter", "V", "-"}, otherV, out, env), 1) << out;
    EXPECT_NE(out.find("Another alteration holds view V or an object this one changes"), std::string::npos) << out;
    EXPECT_NE(out.find(NothingChanged), std::string::npos) << out;
    // An unrelated view goes through meanwhile: no name is shared between alterations.
    EXPECT_EQ(RunCli(*file, {remote, "alter", "U", "-"}, "CREATE VIEW U (ID) AS select ID + 0 from LOG_T", out, env), 0)
        << out;

    first.WriteLine("go");
    EXPECT_NE(first.WaitFor("ok"), "") << first.Rest();
    EXPECT_EQ(first.Wait(), 0);
    // Both are in the history: the second's start left the first's pending entry alone.
    {
        EngineSession s(*file);
        TViewHistory history(env[1].substr(env[1].find('=') + 1));
        TRecordedAlteration recorded(s.catalogue, s.engine, history);
        EXPECT_EQ(ValueOf(history.List(recorded.DatabaseKey(), "V")).size(), 1u);
        EXPECT_EQ(ValueOf(history.List(recorded.DatabaseKey(), "U")).size(), 1u);
        EXPECT_TRUE(ValueOf(history.Pending(recorded.DatabaseKey())).empty());
    }
    const Snapshot now = TakeSnapshot(*file);
    EXPECT_TRUE(Holds(now.at("sources"), "V|select ID, A, cast(B as bigint), C from T")) << Joined(now.at("sources"));
    EXPECT_TRUE(now.at("temporary").empty());
    EXPECT_EQ(SnapshotRows(*file,
                           "select f.RDB$FIELD_TYPE from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME "
                           "= rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = 'V2B' and rf.RDB$FIELD_NAME = 'B'"),
              std::vector<std::string>{"16"});
}

// The race that lost committed alterations from the history, made to happen:
// program A holds its alteration just before the commit, its entries pending;
// program B alters another view, and tries one that the lost-field check
// refuses, on the same database. Each start of B settles pending entries, and
// must leave A's alone while A runs. Then A commits: its entries stay, marked
// done. Killed there instead, A never committed, and the next start drops them.
TEST_P(AlterationSafety, ARunningAlterationsEntriesSurviveAnotherProgramsStart)
{
    const std::string applied = "CREATE VIEW V (ID, A, B, C) AS select ID, A, cast(B as bigint), C from T;\n"
                                "CREATE VIEW V4 (ID, TWICE) AS select ID, B * 3 from V;\n";
    struct Case {
        const char* what;
        bool apply, killed;
    } cases[] = {
        {"alter, then committed", false, false},
        {"apply, then committed", true, false},
        {"alter, then killed", false, true},
        {"apply, then killed", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = NewDatabase(Hostile);
        const std::string folder = HistoryDir();
        const std::vector<std::string> env{"QV_HISTORY_DIR=" + folder, "ISC_PASSWORD=" + file->Password()};
        ChildProcess a({QV_ALTER_PAUSE, file->Name(), c.apply ? "--apply" : "V", TextFile(c.apply ? applied : NewV),
                        "commit"},
                       env);
        ASSERT_NE(a.WaitFor("paused "), "") << a.Rest();

        EngineSession s(*file);
        TViewHistory history(folder);
        TRecordedAlteration recorded(s.catalogue, s.engine, history);
        const std::string key = recorded.DatabaseKey();
        const std::vector<THistoryEntry> held = ValueOf(history.Pending(key));
        ASSERT_EQ(held.size(), c.apply ? 2u : 1u);
        for (const auto& entry : held) {
            EXPECT_EQ(entry.writer.processId, a.Pid());
            EXPECT_NE(entry.writer.attachment, 0);
        }

        std::string out;
        EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "U", "-"}, "CREATE VIEW U (ID) AS select ID + 0 from LOG_T", out, env), 0)
            << out;
        EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "V", "-"}, "CREATE VIEW V (ID, A) AS select ID, A from T", out, env), 1)
            << out;
        EXPECT_EQ(ValueOf(history.Pending(key)).size(), held.size()) << "a start of B settled A's entries";

        if (c.killed) {
            a.Signal(SIGKILL);
            a.Wait();
            // The next start finds the writer gone and the views as they were: not committed.
            EXPECT_EQ(RunCli(*file, {file->Name(), "alter", "U", "-"}, "CREATE VIEW U (ID) AS select ID + 1 from LOG_T", out, env),
                      0)
                << out;
            EXPECT_TRUE(ValueOf(history.Pending(key)).empty());
            EXPECT_TRUE(ValueOf(history.List(key, "V")).empty());
            EXPECT_EQ(ValueOf(history.List(key, "U")).size(), 2u);
            continue;
        }
        a.WriteLine("go");
        EXPECT_NE(a.WaitFor("ok"), "") << a.Rest();
        EXPECT_EQ(a.Wait(), 0);
        EXPECT_TRUE(ValueOf(history.Pending(key)).empty());
        std::vector<int64_t> done;
        for (const auto& entry : ValueOf(history.List(key, "")))
            if (entry.viewName != "U")
                done.push_back(entry.id);
        std::vector<int64_t> expected;
        for (const auto& entry : held)
            expected.insert(expected.begin(), entry.id);  // newest first
        EXPECT_EQ(done, expected);
        EXPECT_EQ(ValueOf(history.List(key, "U")).size(), 1u);
    }
}

// Two alterations of unrelated views at once, each holding at its commit while
// the other gets there: each gives up a column its view read, and neither takes
// the other's committed change for a loss of its own, reports it or repairs it.
TEST_P(AlterationSafety, TwoAlterationsAtOnceNeitherRepairsTheOthers)
{
    const auto file = NewDatabase("create table T1 (ID integer, A integer);\n"
                                  "create table T2 (ID integer, B integer);\n"
                                  "commit;\n"
                                  "create view V1 (ID) as select ID from T1 where A is not null;\n"
                                  "create view V2 (ID) as select ID from T2 where B is not null;\n");
    const std::string remote = file->Name();
    const std::vector<std::string> env{"ISC_PASSWORD=" + file->Password(), "QV_HISTORY_DIR=" + HistoryDir()};
    ChildProcess first({QV_ALTER_PAUSE, remote, "V1", TextFile("CREATE VIEW V1 (ID) AS select ID from T1"), "commit"},
                       env);
    ASSERT_NE(first.WaitFor("paused "), "") << first.Rest();
    ChildProcess second({QV_ALTER_PAUSE, remote, "V2", TextFile("CREATE VIEW V2 (ID) AS select ID from T2"), "commit"},
                        env);
    ASSERT_NE(second.WaitFor("paused "), "") << second.Rest();
    // The first commits while the second holds its snapshot of the rows as they were.
    first.WriteLine("go");
    EXPECT_EQ(first.Wait(), 0);
    second.WriteLine("go");
    EXPECT_EQ(second.Wait(), 0);
    for (ChildProcess* run : {&first, &second}) {
        const std::string rest = run->Rest();
        EXPECT_NE(rest.find("\nok\n"), std::string::npos) << rest;
        EXPECT_EQ(rest.find("note: "), std::string::npos) << rest;
    }
    EXPECT_EQ(SnapshotRows(*file,
                           "select trim(RDB$DEPENDENT_NAME) || ':' || trim(RDB$DEPENDED_ON_NAME) || "
                           "coalesce('.' || trim(RDB$FIELD_NAME), '') from RDB$DEPENDENCIES "
                           "where RDB$DEPENDENT_NAME in ('V1', 'V2') order by 1"),
              (std::vector<std::string>{"V1:T1", "V1:T1.ID", "V2:T2", "V2:T2.ID"}));
}

QV_ON_EVERY_SERVER(AlterationSafety);
