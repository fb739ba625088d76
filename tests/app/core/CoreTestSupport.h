#pragma once
// What the tests of the core and of its command line share: the catalogue and
// the engine on one connection as the window holds them, a schema whose view has
// every kind of dependant, the command line run as a script runs it, temporary
// text files and history folders, and the reading of outcomes and error lines.

#include "app/core/Outcome.h"
#include "app/core/ViewAlterEngine.h"
#include "app/core/ViewCatalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::test {

// The catalogue and the alteration engine on one connection (WIN1251), as the
// window holds them. DATABASE is a path or host:path; the password is for a server.
struct EngineSession {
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
// "NAME|RDB$FIELD_TYPE" of each column of the relation, in order.
std::vector<std::string> ColumnTypes(const std::string& database, const std::string& relation,
                                     const std::string& password = {});

} // namespace qv::test
