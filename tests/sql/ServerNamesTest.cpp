// Names as the server takes them: which names need quotes, for which server
// version, and the proof on the real servers that every reserved word of a list
// is refused unquoted, every other keyword accepted, and every name written by
// Format read back by the server as exactly that name.
#include "sql/ServerNames.h"

#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "tests/support/EmbeddedDatabase.h"
#include "tests/support/TestServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>

using namespace qv;
using namespace qv::test;

namespace {

using TKeywords = TServerNames::TKeywords;

const TServerNames Fb3(TKeywords::Firebird3);
const TServerNames Fb4(TKeywords::Firebird4);
const TServerNames Fb5(TKeywords::Firebird5);

// "вид" and "Вид" in WIN1251.
const std::string LowerCyrillic = "\xE2\xE8\xE4";
const std::string MixedCyrillic = "\xC2\xE8\xE4";

struct QuotingCase {
    std::string name;
    std::string fb3;  // Format on Firebird 3
    std::string fb4;  // Format on Firebird 4 and 5
};

// Names seen in real schemas, and every way a name can fail unquoted.
const QuotingCase QuotingCases[] = {
    {"MY_VIEW", "MY_VIEW", "MY_VIEW"},
    {"X$1", "X$1", "X$1"},
    {"ROW", "\"ROW\"", "\"ROW\""},          // reserved since 3.0
    {"YEAR", "\"YEAR\"", "\"YEAR\""},
    {"VALUE", "\"VALUE\"", "\"VALUE\""},
    {"RDB$DB_KEY", "\"RDB$DB_KEY\"", "\"RDB$DB_KEY\""},
    {"LOCAL", "LOCAL", "\"LOCAL\""},        // reserved from 4.0 on
    {"WINDOW", "WINDOW", "\"WINDOW\""},
    {"RDB$GET_CONTEXT", "RDB$GET_CONTEXT", "\"RDB$GET_CONTEXT\""},
    {"NAME", "NAME", "NAME"},               // keywords that are not reserved
    {"TYPE", "TYPE", "TYPE"},
    {"Total", "\"Total\"", "\"Total\""},
    {"row", "\"row\"", "\"row\""},
    {"View Sum", "\"View Sum\"", "\"View Sum\""},
    {" LEAD", "\" LEAD\"", "\" LEAD\""},
    {"1ST", "\"1ST\"", "\"1ST\""},
    {"$X", "\"$X\"", "\"$X\""},
    {"_X", "\"_X\"", "\"_X\""},
    {"A#B", "\"A#B\"", "\"A#B\""},
    {"A%B", "\"A%B\"", "\"A%B\""},
    {"A-B", "\"A-B\"", "\"A-B\""},
    {"A\"B", "\"A\"\"B\"", "\"A\"\"B\""},
    {LowerCyrillic, '"' + LowerCyrillic + '"', '"' + LowerCyrillic + '"'},
    {MixedCyrillic, '"' + MixedCyrillic + '"', '"' + MixedCyrillic + '"'},
    {"ID   ", "ID", "ID"},                  // the padding of a system table's name column
    {"ROW  ", "\"ROW\"", "\"ROW\""},
    {"", "", ""},
};

TEST(ServerNames, QuotesExactlyWhatTheServerWouldNotReadBack)
{
    for (const auto& c : QuotingCases) {
        EXPECT_EQ(Fb3.Format(c.name), c.fb3) << "[" << c.name << "]";
        EXPECT_EQ(Fb4.Format(c.name), c.fb4) << "[" << c.name << "]";
        EXPECT_EQ(Fb5.Format(c.name), c.fb4) << "[" << c.name << "]";
    }
    EXPECT_TRUE(Fb4.IsReserved("LOCAL"));
    EXPECT_FALSE(Fb4.IsReserved("local")) << "a word is upper case; the lower-case name needs quotes for its case";
    EXPECT_TRUE(Fb4.NeedsQuotes("local"));
}

TEST(ServerNames, DialectOneHasNoQuotedNames)
{
    const TServerNames d1(TKeywords::Firebird4, 1, Codepage::Win1251);
    EXPECT_EQ(d1.Format(" my view "), "MY VIEW");
    EXPECT_EQ(d1.Format(LowerCyrillic), "\xC2\xC8\xC4");
    EXPECT_FALSE(d1.NeedsQuotes("ROW"));
}

TEST(ServerNames, TheListFollowsTheServerVersion)
{
    const std::pair<const char*, const char*> versions[] = {
        {"3.0.11", "Firebird 3.0"}, {"3.0.0", "Firebird 3.0"}, {"4.0.5", "Firebird 4.0"},
        {"5.0.4", "Firebird 5.0"},  {"6.0.0", "Firebird 5.0"}, {"2.5.9", "Firebird 5.0"},
        {"", "Firebird 5.0"},       {"WI-V6.3", "Firebird 5.0"},
    };
    for (const auto& [version, origin] : versions)
        EXPECT_EQ(TServerNames::ForVersion(version).Origin(), origin) << version;
    EXPECT_EQ(TServerNames().Origin(), "Firebird 5.0") << "with no server named, the largest list";

    // Each version reserves every word of the one before it.
    const auto& w3 = Fb3.ReservedWords();
    const auto& w4 = Fb4.ReservedWords();
    const auto& w5 = Fb5.ReservedWords();
    EXPECT_TRUE(std::includes(w4.begin(), w4.end(), w3.begin(), w3.end()));
    EXPECT_TRUE(std::includes(w5.begin(), w5.end(), w4.begin(), w4.end()));
    EXPECT_EQ(w3.size(), 199u);
    EXPECT_EQ(w4.size(), 218u);
    EXPECT_EQ(w5.size(), 219u);

    // What Firebird 4.0.5 reserves beyond 3.0.11.
    std::vector<std::string> added;
    std::set_difference(w4.begin(), w4.end(), w3.begin(), w3.end(), std::back_inserter(added));
    const std::vector<std::string> expected = {
        "BINARY", "DECFLOAT", "INT128", "LATERAL", "LOCAL", "PUBLICATION", "RDB$ERROR", "RDB$GET_CONTEXT",
        "RDB$GET_TRANSACTION_CN", "RDB$ROLE_IN_USE", "RDB$SET_CONTEXT", "RDB$SYSTEM_PRIVILEGE", "RESETTING",
        "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "UNBOUNDED", "VARBINARY", "WINDOW", "WITHOUT"};
    EXPECT_EQ(added, expected);
}

TEST(ServerNames, AListTheServerPublishesIsTakenAsItIs)
{
    // As RDB$KEYWORDS gives it: CHAR columns padded with blanks.
    const TServerNames names =
        TServerNames::FromReservedWords({"SELECT   ", "WINDOW", "NEWWORD "}, "RDB$KEYWORDS", 3, Codepage::Ascii);
    EXPECT_EQ(names.Origin(), "RDB$KEYWORDS");
    EXPECT_EQ(names.Format("NEWWORD"), "\"NEWWORD\"");
    EXPECT_EQ(names.Format("ROW"), "ROW") << "only the server's own words";
    EXPECT_EQ(names.Format("select"), "\"select\"");
    const TServerNames copy = names;
    EXPECT_EQ(copy.ReservedWords(), (std::vector<std::string>{"NEWWORD", "SELECT", "WINDOW"}));
}

// ---- the servers themselves -------------------------------------------------------

// A server to try the lists on: its database, and what it should reserve.
struct ServerUnderTest {
    std::string label;
    std::string database;
    std::string password;  // empty on the embedded engine
    TKeywords keywords;
    std::string nonReservedFixture;
};

std::vector<std::string> FixtureWords(const std::string& name)
{
    std::istringstream in(ReadFixture(name));
    std::vector<std::string> words;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.front() != '#')
            words.push_back(line);
    return words;
}

class Connection {
public:
    explicit Connection(const ServerUnderTest& server)
    {
        db_.SetDBName(server.database);
        db_.DBParams().Assign({"user_name=SYSDBA", "lc_ctype=WIN1251"});
        if (!server.password.empty())
            db_.DBParams().Assign({"user_name=SYSDBA", "password=" + server.password, "lc_ctype=WIN1251"});
        db_.SetSQLDialect(3);
        db_.SynchronizeTime = false;
        tr_.SetDefaultDatabase(&db_);
        tr_.TRParams().Assign({"read", "nowait", "concurrency"});
        db_.Open();
        tr_.StartTransaction();
    }
    ~Connection()
    {
        try {
            tr_.Rollback();
            db_.Close();
        } catch (...) {
        }
    }
    TKDXDatabase& Database() { return db_; }

    // The alias the server describes for `select 1 as <alias>`; raises when it
    // does not compile.
    std::string AliasReadBack(const std::string& alias)
    {
        TKDXQuery q;
        q.ParamCheck = false;
        q.SetDatabase(&db_);
        q.SetTransaction(&tr_);
        q.SetSQLText("select 1 as " + alias + " from RDB$DATABASE");
        q.Prepare();
        const XSQLVAR* var = q.Current().Vars(0).Data();
        return std::string(var->aliasname, static_cast<std::size_t>(std::min<short>(var->aliasname_length, 31)));
    }
    bool Compiles(const std::string& alias)
    {
        try {
            AliasReadBack(alias);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    TKDXDatabase db_;
    TKDXTransaction tr_;
};

void ExpectServerAgrees(const ServerUnderTest& server)
{
    SCOPED_TRACE(server.label);
    Connection connection(server);
    const TServerNames names(server.keywords);
    EXPECT_EQ(TServerNames::Read(connection.Database()).Origin(), names.Origin());

    for (const auto& word : names.ReservedWords()) {
        // The lexer takes COMMENT as a keyword only where a statement starts.
        EXPECT_EQ(connection.Compiles(word), word == "COMMENT") << word << " unquoted";
        EXPECT_EQ(connection.AliasReadBack(names.Format(word)), word);
    }
    for (const auto& word : FixtureWords(server.nonReservedFixture)) {
        EXPECT_FALSE(names.NeedsQuotes(word)) << word;
        EXPECT_TRUE(connection.Compiles(word)) << word << " unquoted";
    }
    for (const auto& c : QuotingCases) {
        const std::string name = c.name.substr(0, c.name.find_last_not_of(' ') + 1);
        if (!name.empty()) {
            EXPECT_EQ(connection.AliasReadBack(names.Format(name)), name) << "[" << name << "]";
        }
    }
}

TEST(ServerNames, Firebird3AgreesWithTheList)
{
    EmbeddedDatabase file;
    ExpectServerAgrees({"embedded Firebird 3", file.Path(), "", TKeywords::Firebird3,
                        "keywords/firebird3-nonreserved.txt"});
}

TEST(ServerNames, Firebird4AgreesWithTheList)
{
    TestServer& server = SharedServer(TFirebird::Server4);
    TestDatabase file(server);
    ExpectServerAgrees({"Firebird 4 server", file.Name(), server.Password(), TKeywords::Firebird4,
                        "keywords/firebird4-nonreserved.txt"});
}

} // namespace
