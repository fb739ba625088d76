// Statements against a real embedded database: values of every type through
// parameters, statement kinds, errors, metadata held by prepared statements, and
// blob streams.
#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "platform/FormatSettings.h"
#include "sql/KDXBlobStream.h"
#include "sql/KDXQuery.h"
#include "sql/pKDXQuery.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/LayerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

using namespace qv;
using namespace qv::test;

namespace {

// "Privet" in WIN1251.
const std::string Cyrillic = "\xCF\xF0\xE8\xE2\xE5\xF2";

// EmbeddedDatabase gets this script once for the whole suite. The column order of ALLTYPES
// matters, because the round-trip test inserts without a column list. The "set term" lines change
// the terminator to "^" so that the semicolons inside the procedure bodies do not end the create
// statements. UPTO suspends once per number, so UPTO(4) returns 1, 2, 3, 4.
const char* const Schema = R"(
create table ALLTYPES (
  ID integer not null primary key,
  S smallint, I integer, B bigint,
  N0 numeric(9,0), N2 numeric(9,2), N4 numeric(15,4), N18 numeric(18,2),
  F float, D double precision,
  DT date, TM time, TS timestamp,
  C char(10), V varchar(40),
  MEMO blob sub_type text character set WIN1251, BIN blob sub_type binary,
  FLAG boolean);
create table T (ID integer not null primary key, NAME varchar(20));
create view VT as select ID, NAME from T;
set term ^ ;
create procedure DOUBLE_IT (X integer) returns (Y integer) as begin Y = X * 2; end^
create procedure UPTO (N integer) returns (K integer) as begin K = 1; while (K <= N) do begin suspend; K = K + 1; end end^
set term ; ^
)";

// The tests share one database file, while each test has its own connection and transaction. A
// test may commit rows, since TearDown empties both tables, but it must leave the schema and the
// connection as it found them.
class QueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { file_ = new EmbeddedDatabase(Schema); }
    static void TearDownTestSuite()
    {
        delete file_;
        file_ = nullptr;
    }

    // A transaction is already running when the test body starts, so statements made by Query can
    // execute at once.
    void SetUp() override
    {
        ConnectEmbedded(db, tr, file_->Path());
        tr.StartTransaction();
    }
    void TearDown() override
    {
        // The rollback comes first to drop whatever the test left uncommitted. Run then finds no
        // active transaction and starts a fresh one for the deletes.
        if (tr.Active())
            tr.Rollback();
        // Rows can outlive the rollback: StatementKinds commits in the middle, and qoAutoCommit
        // commits row 5. Without these deletes a later insert of the same ID would violate the
        // primary key.
        Run("delete from T");
        Run("delete from ALLTYPES");
        tr.Commit();
        db.Close();
    }

    // Returns a statement that is neither prepared nor executed, owned by the caller. It keeps the
    // addresses of the fixture's db and tr, so it must not outlive the test. A test may bind it to
    // another transaction before using it.
    std::unique_ptr<TpKDXQuery> Query(const std::string& sql)
    {
        auto q = std::make_unique<TpKDXQuery>();
        q->Name = "Q";
        q->SetDatabase(&db);
        q->SetTransaction(&tr);
        q->SetSQLText(sql);
        return q;
    }
    // Executes one statement and leaves the transaction open. Committing is up to the caller, and
    // without a commit the change is lost in TearDown's rollback.
    void Run(const std::string& sql)
    {
        if (!tr.Active())
            tr.StartTransaction();
        Query(sql)->ExecQuery();
    }

    // Members are destroyed in reverse order, so the transaction goes before the database it runs
    // on.
    TKDXDatabase db;
    TKDXTransaction tr;
    IsoFormatSettings isoTexts_;
    static inline EmbeddedDatabase* file_ = nullptr;
};

// Returns the client error code raised by f, or -1 when f raises nothing. An exception of another
// type is not caught here and fails the test.
int ClientErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EKDXClientError& e) {
        return e.ErrorCode;
    }
    return -1;
}

// The counterpart for errors reported by the server, giving the message text. "(none)" contains
// none of the fragments the tests search for, so a missing error fails the check and shows up in
// its output.
std::string EngineErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EKDXInterBaseError& e) {
        return e.what();
    }
    return "(none)";
}

} // namespace

TEST_F(QueryTest, EveryTypeRoundTripsThroughParameters)
{
    // 102417 bytes: more than one blob segment can hold, as a segment length is 16 bits, and not a
    // round multiple of 1024, so the last piece is a partial one.
    const std::string big(100 * 1024 + 17, '\x5a');
    std::string binary;
    // The cast keeps the low byte, giving 0, 7, 14, ... 252, 3, and so on. As 7 and 256 share no
    // factor, each run of 256 bytes holds every byte value, zero included, which would expose any
    // handling as zero-terminated text.
    for (size_t i = 0; i < big.size(); ++i)
        binary += static_cast<char>(i * 7);
    const TDateTime ts = EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 10, 123);

    // The 18 markers are matched to the columns by position and must follow the order of the
    // create table statement.
    auto ins = Query("insert into ALLTYPES values (:ID, :S, :I, :B, :N0, :N2, :N4, :N18, :F, :D, :DT, :TM, :TS, "
                     ":C, :V, :MEMO, :BIN, :FLAG)");
    auto& p = ins->Params();
    // Prepared first, the blob parameters know they are blobs and take long texts.
    ins->Prepare();
    EXPECT_EQ(p.ByName("MEMO")->SQLType(), SQL_BLOB);
    p.ByName("ID")->SetAsInteger(1);
    // This and the next value are the lowest smallint and the highest integer, so a conversion
    // through a narrower type or a lost sign would show.
    p.ByName("S")->SetAsInteger(-32768);
    p.ByName("I")->SetAsInteger(2147483647);
    p.ByName("B")->SetAsInt64(INT64_C(-9000000000000000000));
    p.ByName("N0")->SetAsInteger(123456789);
    p.ByName("N2")->SetAsCurrency(-12345);            // -1.2345 rounds to -1.23 on the server
    // Currency is an integer scaled by 10000, so this is 9876543210.9876. The column has four
    // decimals too, and nothing is rounded.
    p.ByName("N4")->SetAsCurrency(INT64_C(98765432109876));
    // Passed as text because scaled by 10000 it would be about 1e20, beyond a 64-bit integer. The
    // column itself scales by 100 and stores 999999999999999999, which fits.
    p.ByName("N18")->SetAsString("9999999999999999.99");
    p.ByName("F")->SetAsDouble(1.5);
    p.ByName("D")->SetAsDouble(1.0 / 3);
    p.ByName("DT")->SetAsDate(EncodeDate(1812, 9, 7));
    p.ByName("TM")->SetAsTime(EncodeTime(23, 59, 58, 999));
    p.ByName("TS")->SetAsDateTime(ts);
    p.ByName("C")->SetAsString("ab");
    p.ByName("V")->SetAsString(Cyrillic);
    p.ByName("MEMO")->SetAsString(Cyrillic + "\r\n" + big);
    TMemoryStream binaryStream(binary);
    p.ByName("BIN")->SetAsString("placeholder");
    ins->ExecQuery();
    EXPECT_EQ(ins->RowsAffected(), 1);
    // A second row of NULLs, and the blob written from a stream.
    p.ByName("ID")->SetAsInteger(2);
    // BIN is missing from this list, so row 2 keeps the text set for the first execution.
    // Parameter values last from one execution to the next.
    for (const char* name : {"S", "I", "B", "N0", "N2", "N4", "N18", "F", "D", "DT", "TM", "TS", "C", "V", "MEMO",
                             "FLAG"})
        p.ByName(name)->SetIsNull(true);
    ins->ExecQuery();
    auto upd = Query("update ALLTYPES set BIN = :BIN, FLAG = :FLAG where ID = 1");
    // Here the blob comes from a stream instead of a string, through a parameter of a statement
    // that has not been prepared yet.
    upd->ParamByName("BIN").LoadFromStream(binaryStream);
    upd->ParamByName("FLAG").SetAsBoolean(true);
    upd->ExecQuery();
    EXPECT_EQ(upd->RowsAffected(), 1);

    auto sel = Query("select * from ALLTYPES order by ID");
    // By default the execution also fetches the first row, so the fields of row 1 can be read
    // without calling Next.
    sel->ExecQuery();
    ASSERT_FALSE(sel->Eof());
    EXPECT_EQ(sel->FieldByName("S").AsInteger(), -32768);
    EXPECT_EQ(sel->FieldByName("I").AsInteger(), 2147483647);
    EXPECT_EQ(sel->FieldByName("B").AsInt64(), INT64_C(-9000000000000000000));
    EXPECT_EQ(sel->FieldByName("N0").AsString(), "123456789");
    // The server stored -1.23, which as currency is -1.23 * 10000 = -12300.
    EXPECT_EQ(sel->FieldByName("N2").AsCurrency(), -12300);
    EXPECT_EQ(sel->FieldByName("N4").AsCurrency(), INT64_C(98765432109876));
    // Beyond the currency range: exact text, a double variant, and currency 0 (never an error).
    EXPECT_EQ(sel->FieldByName("N18").AsString(), "9999999999999999.99");
    EXPECT_EQ(sel->FieldByName("N18").AsVariant().Type(), TVarType::Double);
    EXPECT_EQ(sel->FieldByName("N18").AsCurrency(), 0);
    // 1.5 is exact in single precision and can be compared for equality, while one third has no
    // exact binary form and is compared with a tolerance.
    EXPECT_EQ(sel->FieldByName("F").AsDouble(), 1.5);
    EXPECT_DOUBLE_EQ(sel->FieldByName("D").AsDouble(), 1.0 / 3);
    EXPECT_EQ(sel->FieldByName("DT").AsString(), "1812-09-07");
    EXPECT_EQ(sel->FieldByName("TM").AsString(), "23:59:58");
    // The text above drops the milliseconds, so the value is checked as well. A TDateTime counts
    // days, and 1e-9 days is about 0.09 ms, tight enough to notice one lost millisecond.
    EXPECT_NEAR(sel->FieldByName("TM").AsDateTime(), EncodeTime(23, 59, 58, 999), 1e-9);
    EXPECT_NEAR(sel->FieldByName("TS").AsDateTime(), ts, 1e-9);
    // CHAR(10) comes back at its full width: two letters and eight blanks.
    EXPECT_EQ(sel->FieldByName("C").AsString(), "ab        ");
    EXPECT_EQ(sel->FieldByName("V").AsString(), Cyrillic);
    EXPECT_EQ(sel->FieldByName("MEMO").AsString(), Cyrillic + "\r\n" + big);
    EXPECT_EQ(sel->FieldByName("BIN").AsString(), binary);
    EXPECT_EQ(sel->FieldByName("FLAG").AsVariant(), TVariant(true));
    EXPECT_EQ(sel->FieldByName("FLAG").AsString(), "True");
    // This way of reading goes line by line and ends each line with a line break, hence one more
    // at the end than AsString returns.
    EXPECT_EQ(sel->TextBlobAsString("MEMO"), Cyrillic + "\r\n" + big + "\r\n");
    TStringList lines;
    EXPECT_FALSE(sel->ReadTextBlob("BIN", &lines));  // not a text blob

    ASSERT_NE(sel->Next(), nullptr);
    // Starts at 1 because field 0 is ID, which holds 2. BIN is passed over in the loop as it still
    // has its text.
    for (int i = 1; i < sel->Current().Count(); ++i) {
        auto& f = sel->Fields(i);
        if (f.Name == "BIN")
            continue;
        EXPECT_TRUE(f.IsNull()) << f.Name;
        EXPECT_EQ(f.AsString(), "") << f.Name;
        EXPECT_TRUE(f.AsVariant().IsNull()) << f.Name;
    }
    EXPECT_EQ(sel->Next(), nullptr);
    EXPECT_TRUE(sel->Eof());
}

TEST_F(QueryTest, DialectOneDatabase)
{
    db.Close();
    // The temporary database is a local object, so the connection to it has to be closed before
    // the test ends.
    EmbeddedDatabase d1("create table T1 (ID integer, D date, N numeric(15,2), V varchar(10));\n", {.dialect = 1});
    db.SetDBName(d1.Path());
    db.SetSQLDialect(1);
    db.Open();
    EXPECT_EQ(db.SQLDialect(), 1);
    tr.StartTransaction();
    auto ins = Query("insert into T1 values (:id, :d, :n, :v)");
    ins->ParamByName("ID").SetAsInteger(7);  // dialect 1 names are upper-cased
    ins->ParamByName("d").SetAsDateTime(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 0));
    ins->ParamByName("n").SetAsCurrency(12345);  // a double in dialect 1
    ins->ParamByName("v").SetAsString("x");
    ins->ExecQuery();
    auto sel = Query("select * from T1");
    sel->ExecQuery();
    EXPECT_EQ(sel->FieldByName("id").AsInteger(), 7);
    EXPECT_EQ(sel->FieldByName("D").SQLType(), SQL_TIMESTAMP);  // DATE holds the time in dialect 1
    EXPECT_EQ(sel->FieldByName("D").AsString(), "2001-02-03 04:05:06");
    EXPECT_NEAR(sel->FieldByName("N").AsDouble(), 1.2345, 1e-12);  // a double in dialect 1: not rounded
    tr.Rollback();
    db.Close();
    // TearDown deletes from T and ALLTYPES through this same db, and those tables exist in the
    // shared file, not in the dialect 1 one. The connection therefore goes back to that file and
    // to dialect 3.
    db.SetDBName(file_->Path());
    db.SetSQLDialect(3);
    db.Open();
    tr.StartTransaction();
}

TEST_F(QueryTest, StatementKinds)
{
    // These three rows carry through the whole test: the update below changes 2 and 3, then the
    // delete removes 3. The expected counts depend on that order.
    Run("insert into T values (1, 'one')");
    Run("insert into T values (2, 'two')");
    Run("insert into T values (3, 'three')");

    // A select with a parameter used twice, fetched to the end.
    auto sel = Query("select ID, NAME, '12:30' as ATIME from T where ID >= :LO and (ID = :LO or ID > :LO) order by ID");
    // Each marker is an entry of its own, even under a shared name. Setting LO by name fills all
    // of them, which the third entry shows.
    EXPECT_EQ(sel->Params().Count(), 3);
    sel->ParamByName("LO").SetAsInteger(2);
    EXPECT_EQ(sel->Params().Vars(2).AsInteger(), 2);
    sel->ExecQuery();
    EXPECT_EQ(sel->SQLType(), SQLSelect);
    EXPECT_NE(sel->ProcessedText().find("ID >= ? "), std::string::npos) << sel->ProcessedText();
    EXPECT_NE(sel->Plan().find("PLAN"), std::string::npos);
    EXPECT_EQ(sel->RowsAffected(), -1);
    // The colon inside the literal starts no parameter.
    EXPECT_EQ(sel->FieldByName("ATIME").AsString(), "12:30");
    EXPECT_EQ(sel->FieldIndex("NAME"), 1);
    EXPECT_EQ(sel->FieldIndex("NOPE"), -1);
    // Counting starts at 1 because ExecQuery has already fetched the row with ID 2. Next delivers
    // ID 3 and then nullptr, which makes two.
    int rows = 1;
    while (sel->Next())
        ++rows;
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(sel->RecordCount(), 2);
    EXPECT_EQ(sel->Next(), nullptr);  // no server call at the end
    // Same values again: the prepared statement is reused.
    const isc_stmt_handle handle = sel->Handle();
    sel->ExecQuery();  // closes the first cursor itself
    EXPECT_EQ(sel->Handle(), handle);
    EXPECT_EQ(sel->Fields(0).AsInteger(), 2);
    try {
        // The select has three fields, so index 5 is out of range. FAIL returns from the test
        // rather than throwing, so the catch below cannot swallow it.
        sel->Fields(5);
        FAIL();
    } catch (const EKDXClientError& e) {
        EXPECT_EQ(e.ErrorCode, ceFieldNotFound);
        EXPECT_STREQ(e.what(), "Field \"Field No: 5\" not found.");
    }
    // The text cannot be changed while the cursor is open, and the refused call leaves the old
    // text in place, as the next check shows.
    EXPECT_EQ(ClientErrorOf([&] { sel->SetSQLText("select 1 from RDB$DATABASE"); }), ceSQLOpen);
    EXPECT_EQ(sel->SQL()[0].substr(0, 14), "select ID, NAM");
    // A NULL parameter turns its comparison into IS NULL and prepares anew.
    sel->Close();
    sel->ParamByName("LO").SetIsNull(true);
    sel->ExecQuery();
    EXPECT_NE(sel->Handle(), 0u);
    // The ">=" comes first in the condition and stops the rewriting for the rest of it, so the
    // equality keeps its marker too. A comparison with NULL is true for no row, and the cursor is
    // at its end at once.
    EXPECT_NE(sel->ProcessedText().find("ID = ? "), std::string::npos);  // ">=" is never rewritten
    EXPECT_TRUE(sel->Eof());

    // Without parameters the text is prepared exactly as written.
    auto plain = Query("select /* a comment: with a colon */ count(*) from T");
    // With this off, ExecQuery opens the cursor without fetching. The statement stays at Bof until
    // the first Next.
    plain->GoToFirstRecordOnExecute = false;
    plain->ExecQuery();
    // The statement is held as a list of lines, so its text ends with a line break even when it
    // was set without one.
    EXPECT_EQ(plain->ProcessedText(), "select /* a comment: with a colon */ count(*) from T\r\n");
    EXPECT_TRUE(plain->Bof());
    ASSERT_NE(plain->Next(), nullptr);
    EXPECT_EQ(plain->Fields(0).AsInt64(), 3);  // COUNT is a BIGINT in dialect 3

    auto upd = Query("update T set NAME = NAME || '!' where ID > :X");
    upd->ParamByName("X").SetAsInteger(1);
    upd->ExecQuery();
    EXPECT_EQ(upd->SQLType(), SQLUpdate);
    EXPECT_EQ(upd->RowsAffected(), 2);
    EXPECT_EQ(upd->ModifiedTable(), "T");
    auto del = Query("delete from T where ID = 3");
    del->ExecQuery();
    EXPECT_EQ(del->RowsAffected(), 1);

    auto proc = Query("execute procedure DOUBLE_IT :X");
    proc->ParamByName("X").SetAsInteger(21);
    proc->ExecQuery();
    EXPECT_EQ(proc->SQLType(), SQLExecProcedure);
    EXPECT_TRUE(proc->ProcExecuted());
    // The output values of the procedure are read like fields directly after the execution, with
    // no Next: 21 * 2 = 42.
    EXPECT_EQ(proc->FieldByName("Y").AsInteger(), 42);

    auto selectable = Query("select K from UPTO(4)");
    selectable->ExecQuery();
    int sum = 0;
    // The first row is there before the loop starts, so the body runs before Next: 1 + 2 + 3 + 4 =
    // 10.
    for (; !selectable->Eof(); selectable->Next())
        sum += selectable->Fields(0).AsInteger();
    EXPECT_EQ(sum, 10);

    // DDL whose text holds colons, with the scanner off.
    auto ddl = Query("create view V_TIMES (ID, ATIME) as select ID, '10:15' from T where NAME <> ':x'");
    ddl->ParamCheck = false;
    ddl->ExecQuery();
    EXPECT_EQ(ddl->SQLType(), SQLDDL);
    // Firebird carries out DDL when the transaction commits, so the view can be used from the next
    // transaction on. The commit also makes the rows of T permanent, and TearDown has to delete
    // them.
    tr.Commit();
    tr.StartTransaction();
    auto times = Query("select ATIME from V_TIMES");
    times->ExecQuery();
    EXPECT_EQ(times->Fields(0).AsString(), "10:15");
    times->Close();
    Run("drop view V_TIMES");

    // Refused statement kinds leave no handle.
    auto refused = Query("set transaction");
    // Prepare itself raises the error, before any execution. Blank text gets a code of its own,
    // checked last.
    EXPECT_EQ(ClientErrorOf([&] { refused->Prepare(); }), ceNotPermitted);
    EXPECT_EQ(refused->Handle(), 0u);
    EXPECT_FALSE(refused->Prepared());
    EXPECT_EQ(ClientErrorOf([&] { Query(" ")->Prepare(); }), ceEmptyQuery);
}

TEST_F(QueryTest, MacroValueReachesTheServerAsSet)
{
    // A quoted macro whose value holds the macro itself: a literal for the server.
    auto q = Query("select @COND%#x as C from RDB$DATABASE");
    // A macro is set through the same lookup as a parameter. In "@COND%#x" the name ends at "%",
    // "#" asks for a quoted value and "x" is the default. The value goes in once, so the server
    // receives the literal '@COND '.
    q->ParamByName("COND").SetAsString("@COND ");
    q->ExecQuery();
    EXPECT_EQ(q->FieldByName("C").AsString().substr(0, 5), "@COND") << q->ProcessedText();
}

// Texts the server reads otherwise than the characters suggest reach it intact:
// a line comment, an alternative-quoted literal holding a quote and a marker,
// and the variables of an EXECUTE BLOCK body beside its parameter.
TEST_F(QueryTest, CommentsQStringsAndPsqlVariablesReachTheServerAsWritten)
{
    // The apostrophe in the literal must not end it, and the one in the comment must not open a
    // string. The line break ends the comment, so the where clause after it is still SQL and ONE
    // is the single parameter.
    auto literal = Query("select q'{it's :x}' || 'a' as S from RDB$DATABASE -- it's a note\n"
                         "where 1 = :ONE");
    ASSERT_EQ(literal->Params().Count(), 1);
    literal->ParamByName("ONE").SetAsInteger(1);
    literal->ExecQuery();
    EXPECT_EQ(literal->FieldByName("S").AsString(), "it's :xa") << literal->ProcessedText();

    auto block = Query("execute block (A integer = :A) returns (B integer) as\n"
                       "declare C integer;\n"
                       "begin\n"
                       "  C = :A;\n"
                       "  B = :C + 1;\n"
                       "  suspend;\n"
                       "end");
    // The ":A" in the header is the parameter. In the body ":A" and ":C" are variables that the
    // server resolves, so they must stay as written: A = 41 goes to C, and B = 41 + 1.
    ASSERT_EQ(block->Params().Count(), 1);
    block->ParamByName("A").SetAsInteger(41);
    block->ExecQuery();
    EXPECT_EQ(block->FieldByName("B").AsInteger(), 42) << block->ProcessedText();
}

TEST_F(QueryTest, ServerErrorsAndRetry)
{
    EXPECT_NE(EngineErrorOf([&] { Query("selec 1 from RDB$DATABASE")->ExecQuery(); }).find("Token unknown"),
              std::string::npos);
    EXPECT_NE(EngineErrorOf([&] { Query("select * from NO_SUCH_TABLE")->ExecQuery(); }).find("NO_SUCH_TABLE"),
              std::string::npos);
    Run("insert into T values (1, 'one')");
    auto dup = Query("insert into T values (:ID, 'again')");
    dup->ParamByName("ID").SetAsInteger(1);
    const std::string message = EngineErrorOf([&] { dup->ExecQuery(); });
    EXPECT_NE(message.find("violation of PRIMARY or UNIQUE KEY"), std::string::npos) << message;
    EXPECT_TRUE(dup->Prepared());  // a failed execute leaves the statement prepared

    // The error handler removes the cause and asks for a retry.
    int calls = 0;
    // The handler runs its delete through another statement in the same transaction while dup is
    // still inside ExecQuery. The second attempt then succeeds, so the handler is called once.
    dup->OnExecuteError = [&](TpKDXQuery&, EKDXError& e, TDataAction& action) {
        ++calls;
        EXPECT_LT(e.ErrorCode, 0);
        Run("delete from T where ID = 1");
        action = daRetry;
    };
    dup->ExecQuery();
    EXPECT_EQ(calls, 1);
    // Abort ends silently.
    dup->OnExecuteError = [](TpKDXQuery&, EKDXError&, TDataAction& action) { action = daAbort; };
    // The retry inserted ID 1 again, so the same statement violates the key once more. This time
    // the handler's answer surfaces as EAbort instead of the server error.
    EXPECT_THROW(dup->ExecQuery(), EAbort);

    // With qoAutoCommit a successful execution commits; a failed one does not.
    auto auto1 = Query("insert into T values (5, 'five')");
    auto1->Options = qoAutoCommit;
    auto1->ExecQuery();
    EXPECT_FALSE(tr.Active());
    tr.StartTransaction();
    // Row 5 was committed by the first execution, so repeating the insert is a duplicate.
    EXPECT_THROW(auto1->ExecQuery(), EKDXInterBaseError);
    EXPECT_TRUE(tr.Active());
}

TEST_F(QueryTest, PreparedStatementHoldsAViewUntilReleased)
{
    // A second transaction on the same connection, so its failing commit does not touch the
    // fixture's own. It is declared before the statements that use it and is therefore destroyed
    // after them.
    TKDXTransaction ddl;
    ddl.SetDefaultDatabase(&db);
    ddl.TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    ddl.StartTransaction();
    auto hold = Query("select * from VT");
    hold->SetTransaction(&ddl);
    // Preparing is enough to hold the view: the compiled statement refers to it although it is
    // never executed.
    hold->Prepare();

    auto drop = Query("drop view VT");
    drop->SetTransaction(&ddl);
    drop->ExecQuery();
    // The drop itself goes through, as the server looks for users of the view when the transaction
    // commits. That is why the error is expected here.
    const std::string message = EngineErrorOf([&] { ddl.Commit(); });
    EXPECT_NE(message.find("in use"), std::string::npos) << message;
    if (ddl.Active())
        ddl.Rollback();

    ddl.StartTransaction();
    // Frees the server handles of the statements bound to this transaction, hold among them, and
    // with them the use of the view. The statement objects remain, and drop simply executes again.
    ddl.ReleaseStatementHandles();
    EXPECT_EQ(hold->Handle(), 0u);
    drop->ExecQuery();
    ddl.Commit();
    ddl.StartTransaction();
    Query("create view VT as select ID, NAME from T")->SetTransaction(&ddl);
    auto again = Query("create view VT as select ID, NAME from T");
    again->SetTransaction(&ddl);
    // The database file is shared by the suite, so the view is put back and committed for whatever
    // test comes next.
    again->ExecQuery();
    ddl.Commit();
}

TEST_F(QueryTest, BlobStreams)
{
    // Two full segments and 100 bytes more, so reading takes three requests, the last one partial.
    // The different letter at the end shows whether that rest arrived.
    const std::string content = std::string(2 * TKDXBlobStream::SegmentSize, 'x') + std::string(100, 'y');
    TKDXBlobStream out;
    out.SetDatabase(&db);
    out.SetTransaction(&tr);
    out.SetMode(TBlobStreamMode::bmReadWrite);
    EXPECT_EQ(out.BlobSize(), 0);
    out.Write(content.data(), static_cast<int64_t>(content.size()));
    // The written content becomes a blob in the database here, and BlobID gives its id afterwards.
    // An id with both halves zero would mean that no blob was made.
    out.Finalize();
    const ISC_QUAD id = out.BlobID();
    EXPECT_FALSE(id.gds_quad_high == 0 && id.gds_quad_low == 0);
    out.Finalize();  // nothing changed: no new blob
    EXPECT_EQ(out.BlobID().gds_quad_low, id.gds_quad_low);

    TKDXBlobStream in;
    in.SetDatabase(&db);
    in.SetTransaction(&tr);
    in.SetMode(TBlobStreamMode::bmRead);
    in.SetBlobID(id);
    EXPECT_EQ(in.AsString(), content);
    EXPECT_EQ(in.SegmentRequests(), 3);
    // Seek returns the absolute position, here that of the last byte. Reading one byte gives 'y',
    // and the next read returns 0 instead of raising an error.
    EXPECT_EQ(in.Seek(-1, TSeekOrigin::End), static_cast<int64_t>(content.size()) - 1);
    char c = 0;
    EXPECT_EQ(in.Read(&c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(in.Read(&c, 1), 0);
    in.Seek(10, TSeekOrigin::End);
    EXPECT_EQ(in.Read(&c, 1), 0);  // beyond the end: nothing, and no stray read
    try {
        in.Write("z", 1);
        FAIL();
    } catch (const EKDXClientError& e) {
        EXPECT_STREQ(e.what(), "Blob stream cannot be written.");
    }
    // This stream has no database or transaction, so the mode must be checked before anything else
    // is needed.
    TKDXBlobStream writeOnly;
    writeOnly.SetMode(TBlobStreamMode::bmWrite);
    EXPECT_EQ(ClientErrorOf([&] { writeOnly.Read(&c, 1); }), ceBlobCannotBeRead);

    // Cancel returns to what was last read; a new id discards the content.
    TKDXBlobStream edit;
    edit.SetDatabase(&db);
    edit.SetTransaction(&tr);
    edit.SetMode(TBlobStreamMode::bmReadWrite);
    edit.SetBlobID(id);
    edit.Seek(0, TSeekOrigin::Beginning);
    // Writing at the start overwrites three bytes in place. AsString shows the edited content
    // although nothing has been finalized.
    edit.Write("ZZZ", 3);
    EXPECT_EQ(edit.AsString().substr(0, 3), "ZZZ");
    edit.Cancel();
    EXPECT_EQ(edit.AsString(), content);
    edit.Write("!", 1);
    // Assigning the id the stream already has still drops the unsaved "!" and leads back to the
    // stored content.
    edit.SetBlobID(id);
    EXPECT_EQ(edit.AsString(), content);
}
