// Other attachments that hold statements on a view or its dependants: a second
// client on the loopback server is named; the own attachment and unrelated
// statements are not; names in literals and comments do not count.
#include "app/core/Preflight.h"

#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"
#include "tests/app/core/CoreTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace qv;
using namespace qv::test;

TEST(Preflight, NamedObjectReadsIdentifiersOnly)
{
    // Names are in stored form: the unquoted v of the first case has to be upper-cased to match V,
    // while v2 low, with its blank and small letters, can only be matched by a quoted identifier.
    const std::vector<std::string> names{"V", "v2 low", "P_READ"};
    const struct {
        const char* sql;
        // The match as spelled in names, not as in the statement (p_read gives P_READ); empty when
        // no name is used.
        const char* found;
    } cases[] = {
        {"select * from v where 1 = 1", "V"},
        {"select * from \"V\"", "V"},
        {"execute procedure p_read(1)", "P_READ"},
        {"select * from \"v2 low\"", "v2 low"},
        {"select * from V2_LOW, VV, \"v\"", ""},            // other names; a quoted name keeps its case
        {"select 'from V' from T", ""},                     // literal
        {"select 'it''s V' from T where X = 'V'", ""},      // doubled quote inside a literal
        {"select 1 from T -- reads V\n", ""},                // line comment
        {"select /* V */ 1 from T", ""},                    // block comment
        {"select 1 from T /* unterminated V", ""},
        {"select T.V$X from T", ""},                        // part of a longer word
        {"update T set X = 1 where Y in (select Y from V)", "V"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TPreflight::NamedObject(c.sql, names), c.found) << c.sql;
}

namespace {

// V2 reads V, P_READ reads V2 and the trigger on LOG_T reads V, so V has both direct and indirect
// dependants. OTHER depends on nothing and serves as the unrelated table. The terminator changes
// because the bodies contain semicolons.
const char* const Schema = R"(
create table T (ID integer not null primary key, NAME varchar(20));
create table OTHER (ID integer);
create table LOG_T (ID integer);
create view V as select ID, NAME from T;
create view V2 as select ID from V;
set term ^ ;
create procedure P_READ returns (N integer) as begin select count(*) from V2 into :N; suspend; end^
create trigger LOG_T_BI for LOG_T before insert as declare n integer; begin select count(*) from V into :n; end^
set term ; ^
insert into T values (1, 'one');
)";

// Another attachment needs a server: the Firebird 3 and the Firebird 4 server.
class PreflightServer : public ::testing::TestWithParam<TFirebird> {
protected:
    void SetUp() override { file_ = std::make_unique<TestDatabase>(SharedServer(GetParam()), Schema); }
    // The transaction is given the address of db, so a test declares db before tr: locals are
    // destroyed in reverse order, and tr goes first.
    void Attach(TKDXDatabase& db, TKDXTransaction& tr)
    {
        db.SetDBName(file_->Name());
        db.DBParams().Assign(file_->ConnectParams());
        db.SetSQLDialect(3);
        db.SynchronizeTime = false;
        tr.SetDefaultDatabase(&db);
        tr.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
        db.Open();
        tr.StartTransaction();
    }
    // The query is executed and left open, so its attachment goes on holding the statement while
    // the caller keeps the returned pointer.
    static std::unique_ptr<TKDXQuery> Open(TKDXDatabase& db, TKDXTransaction& tr, const std::string& sql)
    {
        auto q = std::make_unique<TKDXQuery>();
        q->SetDatabase(&db);
        q->SetTransaction(&tr);
        q->SetSQLText(sql);
        q->ExecQuery();
        return q;
    }

    std::unique_ptr<TestDatabase> file_;
};

} // namespace

TEST_P(PreflightServer, ObjectsReachEveryKindOfDependant)
{
    TKDXDatabase db;
    TKDXTransaction tr;
    Attach(db, tr);
    TPreflight preflight(db);
    auto objects = preflight.Objects("V");
    std::sort(objects.begin(), objects.end());
    // LOG_T stands for its trigger, P_READ is reached only through V2, and V itself is included. T
    // is absent, since V depends on it and not the reverse.
    EXPECT_EQ(objects, (std::vector<std::string>{"LOG_T", "P_READ", "V", "V2"}));
}

TEST_P(PreflightServer, NamesTheOtherAttachmentThatHoldsADependant)
{
    TKDXDatabase other;
    TKDXTransaction otherTr;
    Attach(other, otherTr);
    auto holding = Open(other, otherTr, "select ID from V2 where ID > 0");
    auto unrelated = Open(other, otherTr, "select ID from OTHER /* not V */");

    TKDXDatabase db;
    TKDXTransaction tr;
    Attach(db, tr);
    auto own = Open(db, tr, "select NAME from V");  // our own statements never count
    // Asked over the other connection, so CURRENT_CONNECTION is that attachment's id and not the
    // one preflight works on.
    const int64_t otherId = std::stoll(other.QueryValueAsString("select CURRENT_CONNECTION from RDB$DATABASE", 0));

    TPreflight preflight(db);
    const auto uses = ValueOf(preflight.OtherUses("V"));
    // Three statements are open, but only the one on V2 counts. An assertion that stops the test
    // is needed, because uses[0] is read below.
    ASSERT_EQ(uses.size(), 1u);
    EXPECT_EQ(uses[0].attachmentId, otherId);
    EXPECT_EQ(uses[0].user, "SYSDBA");
    // rfind from position 0 tests for a prefix; the port after the slash differs from run to run.
    EXPECT_EQ(uses[0].remoteAddress.rfind("127.0.0.1/", 0), 0u) << uses[0].remoteAddress;  // with the client's port
    EXPECT_EQ(uses[0].object, "V2");
    EXPECT_EQ(Trim(uses[0].statementText), "select ID from V2 where ID > 0");
    const std::string warning = TPreflight::WarningText(uses);
    EXPECT_NE(warning.find("user SYSDBA from 127.0.0.1/"), std::string::npos) << warning;
    EXPECT_NE(warning.find("uses V2:\nselect ID from V2 where ID > 0"), std::string::npos) << warning;

    // Once the other side lets go, nothing is left to warn about.
    holding.reset();
    unrelated.reset();
    otherTr.Commit();
    other.Close();
    // The same preflight object is asked again, so an answer kept from the first call would fail
    // here.
    EXPECT_TRUE(ValueOf(preflight.OtherUses("V")).empty());
}

// With no remote server RemoteFirebirds() yields no parameters, and GoogleTest would otherwise
// report the uninstantiated suite as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PreflightServer);
INSTANTIATE_TEST_SUITE_P(Servers, PreflightServer, ::testing::ValuesIn(RemoteFirebirds()),
                         ServerParamName<::testing::TestParamInfo<TFirebird>>);
