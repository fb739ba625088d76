// Alterations recorded in the change history, and the revert that brings back
// the recorded definition, description and privileges; a history that cannot be
// written leaves the alteration standing with a note.
#include "app/core/RecordedAlteration.h"

#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace qv;
using namespace qv::test;

namespace {

const char* const Fixture = R"SQL(
create table T (ID integer not null primary key, A varchar(10), B integer);
insert into T values (1, 'one', 10);
commit;
create view V (ID, A, B) as select ID, A, B from T;
create view V2 (ID, B) as select ID, B from V;
comment on view V is 'the view';
grant select on V to ALICE;
grant update (A) on V to BOB;
)SQL";

const std::string Widened = "create view V (ID, A, B) as select ID, A, cast(B as bigint) from T";
// Same columns, fewer rows. (Going back from Widened is refused by the server
// itself: V2's B then shares the domain the cast made, which the way back drops.)
const std::string Filtered = "create view V (ID, A, B) as select ID, A, B from T where ID > 1";

struct Session : EngineSession {
    using EngineSession::EngineSession;
    void Run(const std::string& sql)
    {
        TKDXTransaction tr;
        tr.SetDefaultDatabase(catalogue.pKDXDatabase1.get());
        tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
        tr.StartTransaction();
        TKDXQuery q;
        q.SetDatabase(catalogue.pKDXDatabase1.get());
        q.SetTransaction(&tr);
        q.SetSQLText(sql);
        q.ExecQuery();
        q.FreeHandle();
        tr.Commit();
    }
    std::string Value(const std::string& sql) { return TrimRight(catalogue.pKDXDatabase1->QueryValueAsString(sql, 0)); }
};

const char* const BTypeOfV2 =
    "select f.RDB$FIELD_TYPE from RDB$RELATION_FIELDS rf join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE "
    "where rf.RDB$RELATION_NAME = 'V2' and rf.RDB$FIELD_NAME = 'B'";

std::string NewFolder()
{
    const std::string dir = TempPath(".history");
    std::filesystem::create_directories(dir);
    return dir;
}

using RecordedAlteration = OnEveryServer;

} // namespace

TEST_P(RecordedAlteration, RevertBringsBackDefinitionDescriptionAndGrants)
{
    const auto file = NewDatabase(Fixture);
    TViewHistory history(NewFolder());
    Session s(*file);
    TRecordedAlteration recorded(s.catalogue, s.engine, history);
    const std::string oldDDL = s.catalogue.GetViewDDL("V");
    const std::vector<std::string> oldGrants{"GRANT SELECT ON V TO  ALICE", "GRANT UPDATE (A) ON V TO  BOB"};
    ASSERT_EQ(ValueOf(recorded.Grants("V")), oldGrants);

    const auto altered = recorded.Alter("V", Filtered);
    ASSERT_TRUE(altered.Succeeded) << altered.Message;
    EXPECT_EQ(altered.HistoryNote, "");
    EXPECT_EQ(s.Value("select count(*) from V2"), "0");

    std::vector<THistoryEntry> list = ValueOf(history.List(recorded.DatabaseKey(), "V"));
    ASSERT_EQ(list.size(), 1u);
    const THistoryEntry entry = ValueOf(history.Read(list[0].id));
    EXPECT_EQ(entry.oldDDL, oldDDL);
    EXPECT_EQ(entry.description, "the view");
    EXPECT_EQ(entry.privileges, oldGrants);
    EXPECT_EQ(entry.user, "SYSDBA");

    // Later changes that the revert must undo.
    s.catalogue.SaveDescription("V", "changed");
    s.Run("revoke select on V from ALICE");
    s.Run("grant delete on V to CAROL");

    const auto reverted = recorded.Revert(entry);
    ASSERT_TRUE(reverted.Succeeded) << reverted.Message << "\n" << ::testing::PrintToString(reverted.ErrorLines);
    EXPECT_EQ(reverted.RestoreNote, "");
    EXPECT_EQ(s.catalogue.GetViewDDL("V"), oldDDL);
    EXPECT_EQ(s.Value("select count(*) from V2"), "1");  // the views built on it follow
    EXPECT_EQ(s.catalogue.ReadDescription("V"), "the view");
    EXPECT_EQ(ValueOf(recorded.Grants("V")), oldGrants);
    // The revert is an alteration of its own, recorded so that it can be undone too.
    list = ValueOf(history.List(recorded.DatabaseKey(), "V"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].description, "changed");
}

TEST_P(RecordedAlteration, UnwritableHistoryNeverStopsTheAlteration)
{
    const auto file = NewDatabase(Fixture);
    const std::string folder = NewFolder();
    std::ofstream(folder + "/history.sqlite") << std::string(4096, 'x');
    TViewHistory history(folder);
    Session s(*file);
    TRecordedAlteration recorded(s.catalogue, s.engine, history);
    // What could not be done, once: not the settling's read and then the record's write.
    const std::string once = "The change history " + history.FilePath() + " cannot be written: file is not a database";
    const auto altered = recorded.Alter("V", Widened);
    EXPECT_TRUE(altered.Succeeded) << altered.Message;
    EXPECT_EQ(altered.HistoryNote, once);
    EXPECT_EQ(s.Value(BTypeOfV2), "16");
    const auto applied = recorded.Apply({{"V2", "create view V2 (ID, B) as select ID, B from V where ID > 0"},
                                         {"V", "create view V (ID, A, B) as select ID, A, B + 0 from T"}});
    EXPECT_TRUE(applied.Succeeded) << applied.Message << Joined(applied.ErrorLines);
    EXPECT_EQ(applied.HistoryNote, once);
    // A failed alteration records nothing and says nothing about the history.
    const auto failed = recorded.Alter("V", "create view V (ID) as select ID from T");
    EXPECT_FALSE(failed.Succeeded);
    EXPECT_EQ(failed.HistoryNote, "");
}

TEST_P(RecordedAlteration, GrantsKeepTheLettersOfNamesInDialect1OverUtf8)
{
    // Dialect 1 upper-cases names by the connection's code page, as the catalogue
    // does: over UTF8 a single-byte table would record and restore a grant on
    // another name ("г" would come out as "в").
    const auto file = NewDatabase(R"(
create table T (ID integer);
create view "вид_г" (ID) as select ID from T;
grant select on "вид_г" to PUBLIC;
)",
                                  TestDatabaseOptions{3, "UTF8", 8192}, "UTF8");
    TViewHistory history(NewFolder());
    Session s(*file);
    TpKDXDatabase& db = *s.catalogue.pKDXDatabase1;
    db.Close();
    db.DBParams().SetValue(dpbLcCtype, "UTF8");
    db.SetSQLDialect(1);
    db.Open();
    TRecordedAlteration recorded(s.catalogue, s.engine, history);
    EXPECT_EQ(s.catalogue.FormatName("вид_г"), "вид_г");
    EXPECT_EQ(ValueOf(recorded.Grants("вид_г")), std::vector<std::string>{"GRANT SELECT ON вид_г TO  PUBLIC"});
    // The engine's own reading, which a revert compares with the recorded grants.
    const auto grants = s.engine.GrantsOf("вид_г");
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].grant, "GRANT SELECT ON вид_г TO  PUBLIC");
    EXPECT_EQ(grants[0].revoke, "REVOKE SELECT ON вид_г FROM  PUBLIC");
}

// The text an entry records as new is the one the server keeps, on every server:
// an entry left pending by a program that ended after the commit is settled by
// comparing the two.
class RecordedOnEveryServer : public ::testing::TestWithParam<TFirebird> {};

TEST_P(RecordedOnEveryServer, TheNewTextIsTheOneTheServerKeeps)
{
    TestDatabase file(SharedServer(GetParam()), "create table T (ID integer, A integer);\ncommit;\n"
                                                "create view V (ID, A) as select ID, A from T;\n"
                                                "create view V2 (ID) as select ID from V;\n");
    TViewHistory history(NewFolder());
    TViewCatalogue catalogue;
    TViewAlterEngine engine(catalogue);
    TpKDXDatabase& db = *catalogue.pKDXDatabase1;
    db.SetAliasName("");
    db.SetDBName(file.Name());
    db.DBParams().Assign(file.ConnectParams());
    db.Open();
    TRecordedAlteration recorded(catalogue, engine, history);
    // A column renamed and one added: the column list changes with the select.
    const auto altered = recorded.Alter("V", "CREATE VIEW V (ID, AA, B) AS select ID, A, A + 1 from T");
    ASSERT_TRUE(altered.Succeeded) << Joined(altered.ErrorLines);
    const auto entries = ValueOf(history.List(recorded.DatabaseKey(), "V"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(ValueOf(history.Read(entries[0].id)).newDDL, engine.StoredViewDDL("V"));
    catalogue.pKDXTransaction2->Rollback();
    db.Close();
}

QV_ON_EVERY_SERVER(RecordedAlteration);
INSTANTIATE_TEST_SUITE_P(Firebirds, RecordedOnEveryServer, ::testing::ValuesIn(AllFirebirds()),
                         [](const auto& info) { return ParamName(info.param); });
