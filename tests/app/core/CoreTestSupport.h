#pragma once
// What the tests of the core and of its command line share: the catalogue and
// the engine on one connection as the window holds them, a schema whose view has
// every kind of dependant, the command line run as a script runs it, temporary
// text files and history folders, and the reading of outcomes and error lines.

#include "app/core/Outcome.h"
#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewCatalogue.h"
#include "tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// The servers the core's and the command line's suites run on, each suite once
// for each: the embedded Firebird 3 and the Firebird 4 server (QV_TEST_FIREBIRDS
// narrows them). The Firebird 3 server adds only the network to the embedded
// engine: the suites about other attachments take it where they need one.
std::vector<TFirebird> CoreFirebirds();
// Firebird 3 and 4 as servers on loopback, for suites about other attachments.
std::vector<TFirebird> RemoteFirebirds();

// A suite that runs on each of CoreFirebirds(): its parameter is the server.
// Each test makes its databases on Server().
class OnEveryServer : public ::testing::TestWithParam<TFirebird> {
protected:
    TestServer& Server() const { return SharedServer(GetParam()); }
    int Major() const { return MajorVersion(GetParam()); }
    // A fresh database on this server (dialect 3, WIN1251 unless told otherwise).
    std::unique_ptr<TestDatabase> NewDatabase(const std::string& script = {}, const TestDatabaseOptions& options = {},
                                              const std::string& names = {}) const
    {
        return std::make_unique<TestDatabase>(Server(), script, options, names);
    }
    // A database for the whole suite on this server, made from the script on first
    // use and kept until the program ends: for tests that only read it.
    const TestDatabase& SuiteDatabase(const char* script) const;
};
// (QV_TEST_FIREBIRDS may leave a suite without a server: it is then not run.)
#define QV_ON_EVERY_SERVER(suite)                                                                                 \
    GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(suite);                                                         \
    INSTANTIATE_TEST_SUITE_P(Firebirds, suite, ::testing::ValuesIn(::qv::test::CoreFirebirds()),                 \
                             ::qv::test::ServerParamName<::testing::TestParamInfo<::qv::test::TFirebird>>)

// The same for a suite about what only Firebird 4 and later have (INT128,
// DECFLOAT, zoned times, long names, its reserved words): the Firebird 4 server.
#define QV_ON_FIREBIRD4(suite)                                                                                    \
    GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(suite);                                                         \
    INSTANTIATE_TEST_SUITE_P(Firebirds, suite, ::testing::ValuesIn(::qv::test::FirebirdsFrom(4)),                \
                             ::qv::test::ServerParamName<::testing::TestParamInfo<::qv::test::TFirebird>>)

// The catalogue and the alteration engine on one connection (WIN1251), as the
// window holds them. DATABASE is a path or host:path; the password is for a server.
struct EngineSession {
    // As `user` (SYSDBA unless told), with the password it has on the database's server.
    explicit EngineSession(const TestDatabase& database, const std::string& user = "SYSDBA");
    explicit EngineSession(const std::string& database, const std::string& user = "SYSDBA",
                           const std::string& password = {});
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    TViewCatalogue catalogue;
    TViewAlterEngine engine{catalogue};
};

// V carries every kind of dependant: a trigger on it, a procedure and a trigger
// reading it, two views built on it and one on those, a computed field reading
// it; privileges on it to a user, a procedure, a trigger, PUBLIC, a
// column-limited update, and a privilege granted to V itself. Quoted, Cyrillic
// and quote-holding view names stand beside it, and a table whose computed field
// reads a view that reads the table.
extern const char* const EveryDependant;
// V of EveryDependant with a wider B and a new column: views built on it must take the new type.
extern const std::string WiderV;

// The value of an outcome a test expects to succeed: a failure fails the test
// with the outcome's message, so an empty value never passes by accident.
template <class T>
T ValueOf(const TOutcomeOf<T>& outcome)
{
    EXPECT_TRUE(outcome.Succeeded) << outcome.Message;
    return outcome.Value;
}

// The lines one a line, for a failure's message.
std::string Joined(const std::vector<std::string>& lines);
// Whether one of the lines holds the text.
bool Holds(const std::vector<std::string>& lines, const std::string& text);
// A fresh file holding the text, and a fresh folder for a change history.
std::string TextFile(const std::string& text);
std::string HistoryDir();
// ibquenvale-cli with the arguments and standard input, its history in a fresh
// folder; both streams into output, the exit status returned.
int RunCli(const std::vector<std::string>& args, const std::string& input, std::string& output,
           const std::vector<std::string>& env = {});
// The same logged in to the database's server as SYSDBA (ISC_USER, ISC_PASSWORD);
// the arguments name the database themselves (Name()).
int RunCli(const TestDatabase& database, const std::vector<std::string>& args, const std::string& input,
           std::string& output, std::vector<std::string> env = {});
// "NAME|RDB$FIELD_TYPE" of each column of the relation, in order.
std::vector<std::string> ColumnTypes(const std::string& database, const std::string& relation,
                                     const std::string& password = {});
std::vector<std::string> ColumnTypes(const TestDatabase& database, const std::string& relation);

} // namespace qv::test
