/*
 * Creates a database file by running isql on a script and later runs further scripts against that
 * file. Each run is a separate process that connects anew, so nothing but the file carries over
 * between scripts. A nonzero exit code becomes an exception that holds both isql's output and the
 * script.
 */
#include "tests/support/EmbeddedDatabase.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qv::test {

std::string IsqlPath()
{
    for (const char* p : {"/usr/bin/isql-fb", "/usr/lib/firebird/3.0/bin/isql"})
        if (std::filesystem::exists(p))
            return p;
    return "isql-fb";
}

namespace {

std::string Dialect(int dialect, const std::string& names)
{
    // These lines come before CREATE DATABASE or CONNECT because they take effect when the
    // connection is made.
    return (names.empty() ? std::string() : "SET NAMES " + names + ";\n") + "SET SQL DIALECT " +
           std::to_string(dialect) + ";\n";
}

void RunIsql(const std::string& script, std::string* output, bool fromFile)
{
    std::string out;
    int rc;
    if (fromFile) {
        // Read from standard input, isql drops bytes above 127 once SET NAMES is given.
        const std::string path = TempPath(".sql");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before isql opens it.
        std::ofstream(path, std::ios::binary) << script;
        rc = RunProgram({IsqlPath(), "-q", "-b", "-i", path}, "", &out);
        std::filesystem::remove(path);
    } else {
        rc = RunProgram({IsqlPath(), "-q", "-b"}, script, &out);
    }
    if (rc != 0)
        throw std::runtime_error("isql-fb failed (" + std::to_string(rc) + "):\n" + out + "\nscript:\n" + script);
    if (output)
        *output = out;
}

} // namespace

EmbeddedDatabase::EmbeddedDatabase(const std::string& script) : EmbeddedDatabase(script, Options{}) {}

EmbeddedDatabase::EmbeddedDatabase(const std::string& script, const Options& options)
    : EmbeddedDatabase(script, options, {})
{
}

EmbeddedDatabase::EmbeddedDatabase(const std::string& script, const Options& options, const std::string& names)
    : path_(TempPath(".fdb")), options_(options), names_(names)
{
    // COMMIT is appended with a ";", so a script that changes the terminator must set it back.
    std::string create = Dialect(options.dialect, names_) + "CREATE DATABASE '" + path_ + "' USER '" + User +
                         "' PAGE_SIZE " + std::to_string(options.pageSize) + " DEFAULT CHARACTER SET " +
                         options.charset + ";\n" + script + "\nCOMMIT;\n";
    RunIsql(create, nullptr, !names_.empty());
}

EmbeddedDatabase::~EmbeddedDatabase()
{
    // With an error code, remove does not throw, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

std::string EmbeddedDatabase::Query(const std::string& script) const
{
    std::string out;
    RunIsql(Dialect(options_.dialect, names_) + "CONNECT '" + path_ + "' USER '" + User + "';\n" + script + "\nCOMMIT;\n",
            &out, !names_.empty());
    return out;
}

void EmbeddedDatabase::RunScript(const std::string& script) const
{
    Query(script);
}

} // namespace qv::test
