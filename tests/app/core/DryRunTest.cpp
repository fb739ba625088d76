// The alteration tried and rolled back: the metadata is the same afterwards, the
// verdict and the error lines are those of a real run, and the script it gives
// back runs in isql with the real run's effect.
#include "app/core/DryRun.h"

#include "tests/app/core/CoreTestSupport.h"
#include "tests/app/core/MetadataSnapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

TEST(DryRunScript, StatementsAndCommitsInIsqlForm)
{
    using K = TDryRun::TStep::TKind;
    const std::vector<TDryRun::TStep> steps{
        {K::Commit, {}},  // nothing sent yet: no line
        {K::Statement, "  CREATE VIEW A AS select 1 from RDB$DATABASE\n"},
        {K::Commit, {}},
        {K::Commit, {}},  // nothing since the last: no line
        {K::Statement, "CREATE VIEW B AS select ';' from RDB$DATABASE"},
        {K::Statement, "CREATE VIEW C AS select ';^' from RDB$DATABASE"},
        {K::Rollback, {}},
    };
    EXPECT_EQ(TDryRun::IsqlScript(steps, "trial */ of A"),
              "/* trial * / of A */\n"
              "SET BAIL ON;\n"
              "SET AUTODDL OFF;\n"
              "CREATE VIEW A AS select 1 from RDB$DATABASE;\n"
              "COMMIT;\n"
              "SET TERM ^ ;\nCREATE VIEW B AS select ';' from RDB$DATABASE^\nSET TERM ; ^\n"
              "SET TERM !! ;\nCREATE VIEW C AS select ';^' from RDB$DATABASE!!\nSET TERM ; !!\n"
              "ROLLBACK;\n");
    // Statements after the last commit: a rollback ends the script, for isql commits at
    // the end of its input. A script that connects itself names its set first.
    EXPECT_EQ(TDryRun::IsqlScript({{K::Statement, "ALTER VIEW A AS select 2 from RDB$DATABASE"}}, {},
                                  {"UTF8", "/db/it's.fdb"}),
              "SET NAMES UTF8;\nCONNECT '/db/it''s.fdb';\n"
              "SET BAIL ON;\n"
              "SET AUTODDL OFF;\n"
              "ALTER VIEW A AS select 2 from RDB$DATABASE;\n"
              "ROLLBACK;\n");
}

namespace {

// V is surrounded by things that hang on it: a second view, a computed column, a trigger, a
// description and grants, one of them on a single column. An alteration of V has to bring all of
// these through.
const char* const Fixture = R"SQL(
create table T (ID integer not null primary key, A varchar(10), B integer);
create table LOG_T (ID integer);
insert into T values (1, 'one', 10);
commit;
create view V (ID, A, B) as select ID, A, B from T;
create view V2 (ID, B) as select ID, B from V;
create table TC (ID integer, CNT computed by ((select count(*) from V)));
set term ^ ;
create trigger V_BI for V before insert as begin insert into LOG_T values (new.ID); end^
set term ; ^
comment on view V is 'the view';
grant select on V to ALICE;
grant update (A) on V to BOB;
)SQL";

// Only the type of B changes, from integer to bigint; names and column order stay, so V2 still
// finds the B it reads.
const std::string Widened = "create view V (ID, A, B) as select ID, A, cast(B as bigint) from T";

using Session = EngineSession;

// Asks about V2 and not V, to show that the new type reaches the view that reads the altered one.
// RDB$FIELD_TYPE is 8 for integer and 16 for bigint.
const char* const BTypeOfV2 =
    "select f.RDB$FIELD_TYPE from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
    "where rf.RDB$RELATION_NAME = 'V2' and rf.RDB$FIELD_NAME = 'B'";

using DryRun = OnEveryServer;

} // namespace

TEST_P(DryRun, ChangesNothingAndGivesTheRealRunsVerdict)
{
    const auto file = NewDatabase(Fixture);
    const Snapshot before = TakeSnapshot(*file);
    const struct {
        std::string text;
        bool succeeds;
    } cases[] = {
        {Widened, true},
        {"create view V (ID, A) as select ID, A from T", false},              // V2 reads B
        {"create view V (ID, A, B) as select ID, A, B fromm T", false},        // the server refuses it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TDryRun::TTrialOutcome trial;
        {
            Session s(*file);
            trial = TDryRun(s.catalogue, s.engine).Run("V", c.text);
        }
        EXPECT_TRUE(trial.Ran);
        EXPECT_EQ(trial.Succeeded, c.succeeds) << trial.Message;
        EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*file)), "");
        if (c.succeeds) {
            EXPECT_EQ(trial.Message, "The alteration of view V would succeed");
            EXPECT_NE(trial.Script.find("ALTER VIEW V "), std::string::npos) << trial.Script;
            EXPECT_NE(trial.Script.find("COMMIT;"), std::string::npos) << trial.Script;
            continue;
        }
        // The real run fails the same way and changes nothing either.
        Session s(*file);
        const auto real = s.engine.AlterView("V", c.text);
        EXPECT_FALSE(real.Succeeded);
        EXPECT_EQ(trial.ErrorLines, real.ErrorLines);
        EXPECT_EQ(trial.Message, real.Message);
    }
    // The trial left no trace that would make the real run differ.
    {
        Session s(*file);
        EXPECT_TRUE(s.engine.AlterView("V", Widened).Succeeded);
    }
    EXPECT_EQ(SnapshotRows(*file, BTypeOfV2), std::vector<std::string>{"16"});
}

TEST_P(DryRun, ScriptRunsInIsqlWithTheRealRunsEffect)
{
    const auto trialFile = NewDatabase(Fixture);
    const auto scriptFile = NewDatabase(Fixture);
    std::string script;
    {
        Session s(*trialFile);
        const auto trial = TDryRun(s.catalogue, s.engine).Run("V", Widened);
        ASSERT_TRUE(trial.Succeeded) << trial.Message;
        script = trial.Script;
    }
    EXPECT_EQ(SnapshotRows(*scriptFile, BTypeOfV2), std::vector<std::string>{"8"});
    scriptFile->RunScript(script);
    EXPECT_EQ(SnapshotRows(*scriptFile, BTypeOfV2), std::vector<std::string>{"16"}) << script;
    EXPECT_EQ(SnapshotRows(*scriptFile, "select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME = 'V'"),
              std::vector<std::string>{"the view"});
}

// The script of a trial refused after it had sent statements (here the guard: the
// new text drops the column BOB may update) changes nothing when it is run, though
// isql commits what ran at the end of its input.
TEST_P(DryRun, ScriptOfARefusedTrialRollsBack)
{
    const auto trialFile = NewDatabase(Fixture);
    const auto scriptFile = NewDatabase(Fixture);
    const std::string dropsA = "create view V (ID, B) as select ID, B from T";
    std::string script;
    {
        Session s(*trialFile);
        const auto trial = TDryRun(s.catalogue, s.engine).Run("V", dropsA);
        ASSERT_FALSE(trial.Succeeded);
        script = trial.Script;
    }
    ASSERT_NE(script.find("ALTER VIEW V "), std::string::npos) << script;
    EXPECT_NE(script.find("it fails"), std::string::npos) << script;
    const Snapshot before = TakeSnapshot(*scriptFile);
    scriptFile->RunScript(script);
    EXPECT_EQ(SnapshotDifference(before, TakeSnapshot(*scriptFile)), "") << script;
}

QV_ON_EVERY_SERVER(DryRun);
