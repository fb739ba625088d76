// TpKDXDatabase and TpKDXTransaction on the embedded engine: aliases in a
// temporary settings file, the login event, ready-made parameter sets, events.
#include "connection/pKDXDatabase.h"
#include "platform/PlatformDialogs.h"
#include "platform/UserSettings.h"
#include "tests/connection/ConnectionTestSupport.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::test;

namespace {

// GoogleTest owns the environment and sets it up before the first test. Registering it from a
// static initializer gets it in place before the tests are run.
const ::testing::Environment* const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// The database file is built once and shared by all tests of the suite, while the settings
// location and the component are set up anew for each test. A test that changes the file's
// contents would affect those after it.
class ExtendedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { file_ = new EmbeddedDatabase("create table T (ID integer);\ncommit;\n"); }
    static void TearDownTestSuite() { delete file_; }
    // Runs before the test body, so that aliases are read from and written to the temporary file
    // from the start. Several tests rely on finding no alias there.
    void SetUp() override
    {
        settingsFile_ = TempPath(".ini");
        TUserSettings::SetLocation(settingsFile_);
        db.SynchronizeTime = false;
    }
    // The hook and the settings location are not part of the fixture and would outlast the test.
    // The hooks capture local variables by reference, so one left installed would refer to
    // variables that are gone.
    void TearDown() override
    {
        SetInputQueryHook(nullptr);
        TUserSettings::SetLocation("");
    }
    // Returns the raw text of the file, so a test can check what was written without going through
    // the settings class. A file that cannot be opened gives empty text.
    static std::string FileText(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static EmbeddedDatabase* file_;
    std::string settingsFile_;
    TpKDXDatabase db;
};
EmbeddedDatabase* ExtendedTest::file_ = nullptr;

// The last element is the alias name, which must match the one given to SetAliasName. Tests write
// below this key to prepare an alias by hand.
const TKeyPath QuenvaleKey = {"Software", "DARO_Software", "Aliases", "Quenvale"};

} // namespace

// Follows an alias through a full round: the first connect finds nothing stored and asks, the
// successful connect saves the values, and a second component connects from them without asking.
TEST_F(ExtendedTest, ConnectThroughAnAliasSavesItsValuesAsStringsWithoutPassword)
{
    EXPECT_TRUE(ListAliases().empty());
    db.SetAliasName("Quenvale");
    db.SetDBName(file_->Path());
    db.DBParams().Assign({"user_name=SYSDBA", "password=TopSecret", "lc_ctype=WIN1251"});
    db.SetSQLDialect(3);
    // No alias stored yet: the name is asked for, prefilled with DBName.
    std::vector<std::string> asked;
    // The third argument goes both ways: it arrives with the suggested name and carries the answer
    // back. Returning true without touching it accepts the suggestion.
    SetInputQueryHook([&](const std::string& caption, const std::string& prompt, std::string& value) {
        asked = {caption, prompt, value};
        return true;  // OK with the prefilled name
    });
    db.Open();
    EXPECT_TRUE(db.Connected());
    EXPECT_EQ(asked, (std::vector<std::string>{"??", "Enter database name", file_->Path()}));

    EXPECT_EQ(ListAliases(), (std::vector<std::string>{"Quenvale"}));
    auto values = ReadAliasValues("Quenvale", {"Database Name", "user_name", "lc_ctype", "sql_role_name", "SQL_DIALECT"});
    ASSERT_TRUE(values);
    // One row per requested name, in the same order. The role was never set, so it comes back as
    // not present, yet still as a String with empty text, which lets the loop check every row
    // alike. The dialect is stored as the text "3".
    const std::vector<std::pair<bool, std::string>> expected = {
        {true, file_->Path()}, {true, "SYSDBA"}, {true, "WIN1251"}, {false, ""}, {true, "3"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*values)[i].present, expected[i].first);
        EXPECT_EQ((*values)[i].value.kind, TSettingsValue::String);
        EXPECT_EQ((*values)[i].value.text, expected[i].second);
    }
    db.Close();
    // Looks for the secret itself and, next, for its parameter name, so that not even an empty
    // password entry may be written.
    EXPECT_EQ(FileText(settingsFile_).find("TopSecret"), std::string::npos);
    EXPECT_EQ(FileText(settingsFile_).find("password"), std::string::npos);

    // A fresh component connects from the alias alone.
    TpKDXDatabase again;
    again.SynchronizeTime = false;
    again.SetAliasName("Quenvale");
    // The hook is still installed, so an empty list after the next open proves that it was not
    // called.
    asked.clear();
    again.Open();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(again.DBName(), file_->Path());
    // Only stored values become lines: there is none for the role or the password.
    EXPECT_EQ(again.DBParams().Lines(), (TStringList{"user_name=SYSDBA", "lc_ctype=WIN1251"}));
    EXPECT_EQ(again.SQLDialect(), 3);
    EXPECT_EQ(ClientErrorOf([&] { again.SetAliasName("Other"); }), ceDatabaseOpen);
}

// The stored user name and dialect must take effect even though the alias cannot supply a database
// name, which is then asked for when the database is opened.
TEST_F(ExtendedTest, AnAliasWithoutDatabaseNameAppliesItsValuesThenPrompts)
{
    {
        TUserSettings s;
        s.WriteString(QuenvaleKey, "user_name", "SYSDBA");
        s.WriteString(QuenvaleKey, "sql_role_name", "");  // empty: not present
        s.WriteInteger(QuenvaleKey, "SQL_DIALECT", 1);
    }
    db.SetAliasName("Quenvale");
    db.SaveDBParams = false;
    int prompts = 0;
    SetInputQueryHook([&](const std::string&, const std::string&, std::string& value) {
        ++prompts;
        value = file_->Path();
        return true;
    });
    // False reports the missing database name only. The other values have been applied by then, as
    // the next two checks show; the dialect was stored as an integer here and is accepted as well
    // as text.
    EXPECT_FALSE(db.ReadAlias());
    EXPECT_EQ(db.DBParams().Lines(), (TStringList{"user_name=SYSDBA"}));
    EXPECT_EQ(db.SQLDialect(), 1);
    db.Open();
    // Counts both calls together: ReadAlias and Open ask once between them.
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(db.DBName(), file_->Path());
    EXPECT_TRUE(db.Connected());
    // ReadAlias changes the parameter lines, which a connected database refuses, so the reads
    // below need it closed.
    db.Close();

    // Bad dialect texts: a conversion error, or client error 61 below 1.
    TUserSettings().WriteString(QuenvaleKey, "SQL_DIALECT", "three");
    EXPECT_THROW(db.ReadAlias(), EConvertError);
    TUserSettings().WriteString(QuenvaleKey, "SQL_DIALECT", "0");
    EXPECT_EQ(ClientErrorOf([&] { db.ReadAlias(); }), ceSQLDialectInvalid);

    // The headless prompt cancels: the name stays as it was.
    SetInputQueryHook(nullptr);
    TpKDXDatabase other;
    other.SetAliasName("Missing");
    other.SetDBName("/kept.fdb");
    // Refusing in the login event keeps Open from trying to attach a file that does not exist, so
    // only the effect of the cancelled prompt on the name is tested.
    other.OnLogin = [](TpKDXDatabase*, TNotifyStringList&, bool& doConnect) { doConnect = false; };
    other.Open();
    EXPECT_EQ(other.DBName(), "/kept.fdb");
}

TEST_F(ExtendedTest, AliasNamesThatCannotBeKeysAreRefused)
{
    // Covers no name at all, a slash inside a name and a slash alone. Writing raises the client
    // error, while reading reports that there is nothing to read.
    for (const std::string name : {"", "a/b", "/"}) {
        EXPECT_EQ(ClientErrorOf([&] { WriteAliasValues(name, {"Database Name"}, {"x"}); }), ceInvalidAliasName)
            << name;
        EXPECT_FALSE(ReadAliasValues(name, {"Database Name"})) << name;
    }
    try {
        db.SetAliasName("Main/Test");
        ADD_FAILURE() << "accepted";
    } catch (const EKDXClientError& e) {
        EXPECT_EQ(e.ErrorCode, ceInvalidAliasName);
        EXPECT_STREQ(e.what(), "Alias name \"Main/Test\" is not valid: it contains \"/\".");
    }
    // The refused name must not replace the former one.
    EXPECT_EQ(db.AliasName(), "");
    EXPECT_TRUE(ListAliases().empty());
    // Any other mark makes one key, listed again.
    WriteAliasValues("a\\b c%=;[x]", {"Database Name"}, {"x"});
    EXPECT_EQ(ListAliases(), (std::vector<std::string>{"a\\b c%=;[x]"}));
}

// No connection is opened: saving and reading convert the text by the lc_ctype line alone.
TEST_F(ExtendedTest, LoginPromptTextIsStoredAsUnicodeAndReadBackInTheConnectionCharSet)
{
    // Six characters of one byte each. In UTF-8 each takes two bytes, so CF becomes D0 9F and the
    // text grows to 12 bytes.
    const std::string win1251 = "\xCF\xF0\xE8\xE2\xE5\xF2"; // "Privet" in Cyrillic
    const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    // The parameter lines as the login prompt leaves them, in the connection's set.
    db.SetAliasName("Quenvale");
    db.SetDBName(file_->Path());
    db.DBParams().Assign({"user_name=" + win1251, "lc_ctype=WIN1251", "sql_role_name=" + win1251});
    db.SaveAlias();
    const auto stored = ReadAliasValues("Quenvale", {"user_name", "sql_role_name"});
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)[0].value.text, utf8);
    EXPECT_EQ((*stored)[1].value.text, utf8);
    // U+FFFD is what a decoder puts in place of bytes it cannot read, so finding it would mean
    // that the WIN1251 bytes had been taken for another encoding.
    EXPECT_EQ(FileText(settingsFile_).find("\xEF\xBF\xBD"), std::string::npos); // no U+FFFD

    TpKDXDatabase again;
    again.SetAliasName("Quenvale");
    EXPECT_TRUE(again.ReadAlias());
    // The user name stands before lc_ctype in the list and still comes back in WIN1251, so the
    // character set has to be known before the first line is converted.
    EXPECT_EQ(again.DBParams().Lines(),
              (TStringList{"user_name=" + win1251, "lc_ctype=WIN1251", "sql_role_name=" + win1251}));
}

TEST_F(ExtendedTest, LoginEventCanRefuseTheConnectSilently)
{
    db.SetDBName(file_->Path());
    TNotifyStringList* seen = nullptr;
    db.OnLogin = [&](TpKDXDatabase* sender, TNotifyStringList& params, bool& doConnect) {
        EXPECT_EQ(sender, &db);
        EXPECT_TRUE(doConnect);
        seen = &params;
        // The list is the component's own, not a copy, so this line counts for the attach that
        // follows. It must be added before the connect, since an open database refuses changes to
        // its parameters.
        params.Add("user_name=SYSDBA");  // the handler fills in the login
    };
    db.SetConnected(true);
    EXPECT_EQ(seen, &db.DBParams());
    EXPECT_TRUE(db.Connected());
    db.SetConnected(false);
    EXPECT_FALSE(db.Connected());
    // TKDXDatabase raises ceDatabaseClosed for the same call.
    db.SetConnected(false);  // not connected: nothing, no error

    db.OnLogin = [](TpKDXDatabase*, TNotifyStringList&, bool& doConnect) { doConnect = false; };
    db.SetConnected(true);
    EXPECT_FALSE(db.Connected());
}

// Checks first which parameter lines each mode uses, then the order of events for a normal end, a
// failed end and an end forced by closing the database.
TEST_F(ExtendedTest, TransactionParameterSetsAndEventOrder)
{
    db.SetDBName(file_->Path());
    db.DBParams().Add("user_name=SYSDBA");
    db.Open();
    TpKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    std::vector<std::string> log;
    // Each handler keeps its own copy of the name pointer but shares log by reference. The ones
    // set on db stay there after the test body, so no transaction event may occur once log is
    // gone.
    auto note = [&](const char* name) { return [&log, name](void*) { log.push_back(name); }; };
    auto noteEnd = [&](const char* name) {
        return [&log, name](TKDXTransaction*, TTransactionAction action, bool force) {
            log.push_back(std::string(name) + "(" + std::to_string(action) + "," + (force ? "forced" : "normal") + ")");
        };
    };
    db.BeforeStartTransaction = note("db.BeforeStart");
    db.AfterStartTransaction = note("db.AfterStart");
    db.BeforeEndTransaction = noteEnd("db.BeforeEnd");
    db.AfterEndTransaction = noteEnd("db.AfterEnd");
    tr.BeforeStart = note("BeforeStart");
    tr.AfterStart = note("AfterStart");
    tr.BeforeEnd = noteEnd("BeforeEnd");
    tr.AfterEnd = noteEnd("AfterEnd");

    struct Case {
        TTPBMode mode;
        TStringList handWritten;
        TStringList used;
        ParamBlock tpb;
    };
    const std::vector<Case> cases = {
        // Snapshot isolation: the engine refuses rec_version with it.
        {tpbRepeatableRead, {"read"}, {"write", "nowait", "concurrency"}, ParamBlock("\x03\x09\x07\x02", 4)},
        {tpbReadCommitted, {"read"}, {"write", "nowait", "rec_version", "read_committed"},
         ParamBlock("\x03\x09\x07\x11\x0f", 5)},
        {tpbDefault, {"read", "concurrency"}, {"read", "concurrency"}, ParamBlock("\x03\x08\x02", 3)},
    };
    // The first two modes replace the hand-written lines when the transaction starts, while
    // tpbDefault leaves them alone. For read committed the block is 3, 9, 7, 17, 15: the leading
    // byte, then one byte for each of the four lines.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        tr.TPBMode = c.mode;
        tr.TRParams().Assign(c.handWritten);
        tr.StartTransaction();
        EXPECT_EQ(tr.TRParams().Lines(), c.used);
        EXPECT_EQ(BuildTPB(tr.TRParams().Lines()), c.tpb);
        // Without this end the next StartTransaction would find the transaction active and do
        // nothing, leaving the lines of the case before.
        tr.Commit();
    }

    log.clear();
    tr.StartTransaction();
    tr.StartTransaction();  // already active: nothing, no events
    tr.Rollback();
    // The database's events enclose those of the transaction at both ends. The number is the
    // action, 0 for a rollback and 2 for a commit.
    EXPECT_EQ(log, (std::vector<std::string>{"db.BeforeStart", "BeforeStart", "AfterStart", "db.AfterStart",
                                             "db.BeforeEnd(0,normal)", "BeforeEnd(0,normal)", "AfterEnd(0,normal)",
                                             "db.AfterEnd(0,normal)"}));
    // An end that fails skips the after-events.
    log.clear();
    // The before-events come ahead of the check for an active transaction, so a handler there
    // cannot assume that there is one.
    EXPECT_EQ(ClientErrorOf([&] { tr.Commit(); }), ceNotInTransaction);
    EXPECT_EQ(log, (std::vector<std::string>{"db.BeforeEnd(2,normal)", "BeforeEnd(2,normal)"}));

    // Closing the database ends the transaction forced, with the events.
    tr.TimeoutAction = TACommitRetaining;
    tr.StartTransaction();
    log.clear();
    // The action set above is a retaining commit, but the events show 2, the number of a plain
    // commit: a retained transaction would still be active on a database that is closing.
    db.Close();
    EXPECT_EQ(log, (std::vector<std::string>{"db.BeforeEnd(2,forced)", "BeforeEnd(2,forced)", "AfterEnd(2,forced)",
                                             "db.AfterEnd(2,forced)"}));
    EXPECT_EQ(tr.UserKindTransaction, "NoUserKind");
}

// A shared handle belongs to someone else, so this component may let go of it only by the agreed
// action, here the rollback named in TimeoutAction.
TEST_F(ExtendedTest, SharedHandleIsForgottenOnlyByAForcedOrMatchingEnd)
{
    db.SetDBName(file_->Path());
    db.DBParams().Add("user_name=SYSDBA");
    db.Open();
    TKDXTransaction other;  // holds a real handle while ours is marked shared
    other.SetDefaultDatabase(&db);
    other.StartTransaction();
    TpKDXTransaction tr;
    tr.SetDefaultDatabase(&db);
    tr.StartTransaction();
    tr.HandleIsShared = true;
    tr.TimeoutAction = TARollback;
    // Commit differs from the agreed rollback, so it raises an error and the transaction keeps its
    // handle.
    EXPECT_EQ(ClientErrorOf([&] { tr.Commit(); }), ceCantEndSharedTransaction);
    EXPECT_TRUE(tr.Active());
    // The matching action forgets the handle without an engine call...
    isc_tr_handle kept = tr.Handle();
    tr.Rollback();
    EXPECT_FALSE(tr.Active());
    EXPECT_FALSE(tr.HandleIsShared);
    // ...so the engine transaction is still there for its real owner to end.
    *tr.HandleAddress() = kept;
    // HandleIsShared is false by now, so this rollback does reach the engine. It succeeds only
    // because the earlier one left the engine's transaction alone.
    tr.Rollback();
    EXPECT_FALSE(tr.Active());
    other.Commit();
}
