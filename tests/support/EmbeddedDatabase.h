#pragma once
// A fresh database file on the embedded engine, for one test or one suite.
//
// The file is created by isql-fb in a child process and filled from a SQL script
// (isql syntax: SET TERM and friends work), then removed by the destructor.
// The embedded engine locks a database to one process: run every script before
// the test process attaches the file, or after it has detached.

#include "tests/support/TestServer.h"

#include <string>

namespace qv::test {

class EmbeddedDatabase : public TestDatabase {
public:
    explicit EmbeddedDatabase(const std::string& script = {});
    EmbeddedDatabase(const std::string& script, const Options& options);
    // `names`: the character set isql speaks in the scripts (SET NAMES), whose
    // bytes are then in that set.
    EmbeddedDatabase(const std::string& script, const Options& options, const std::string& names);

    // The user the embedded engine accepts without a password.
    static constexpr const char* User = "SYSDBA";
};

} // namespace qv::test
