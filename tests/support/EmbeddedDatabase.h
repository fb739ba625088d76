#pragma once
// A fresh database file on the embedded engine, for one test or one suite.
//
// The file is created by isql-fb in a child process and filled from a SQL script
// (isql syntax: SET TERM and friends work), then removed by the destructor.
// The embedded engine locks a database to one process: run every script before
// the test process attaches the file, or after it has detached.

#include <string>

namespace qv::test {

class EmbeddedDatabase {
public:
    struct Options {
        int dialect = 3;
        std::string charset = "WIN1251";
        int pageSize = 8192;
    };

    explicit EmbeddedDatabase(const std::string& script = {});
    EmbeddedDatabase(const std::string& script, const Options& options);
    // `names`: the character set isql speaks in the scripts (SET NAMES), whose
    // bytes are then in that set.
    EmbeddedDatabase(const std::string& script, const Options& options, const std::string& names);
    ~EmbeddedDatabase();
    EmbeddedDatabase(const EmbeddedDatabase&) = delete;
    EmbeddedDatabase& operator=(const EmbeddedDatabase&) = delete;

    const std::string& Path() const { return path_; }
    const Options& GetOptions() const { return options_; }
    // Runs a script against the database with isql-fb; fails the test on an error.
    void RunScript(const std::string& script) const;
    // Runs a script and returns isql's output (for checks from outside the layer).
    std::string Query(const std::string& script) const;

    // The user the embedded engine accepts without a password.
    static constexpr const char* User = "SYSDBA";

private:
    std::string path_;
    Options options_;
    std::string names_;
};

// The path of isql-fb on this machine.
std::string IsqlPath();

} // namespace qv::test
