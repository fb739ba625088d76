#pragma once
// Where the hostile schemas live while a test works on them: a server of the
// tests (the embedded Firebird 3, a Firebird 3 or 4 server on loopback) that
// loads a schema script into a database of its own, and hands out fresh
// databases holding the same schema, so that every step of a walk starts from
// the state the script left.

#include "sql/ServerNames.h"
#include "tests/support/TestServer.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::test {

// An isql script nobody here wrote (or one of the same shape), with what it
// needs: header lines "-- charset: UTF8", "-- dialect: 1", "-- server: 4" (the
// lowest major version it loads on).
struct TSchema {
    std::string Name;
    std::string Script;
    std::string Charset = "NONE";
    int Dialect = 3;
    int MinServer = 3;
};
TSchema ParseSchema(const std::string& name, const std::string& text);
// Every *.sql of a folder under tests/hostile/schemas, sorted by name.
std::vector<TSchema> LoadSchemas(const std::string& folder);
// The employee example of Debian's firebird3.0-examples, without its CREATE DATABASE.
TSchema EmployeeSchema();

class TSchemaDatabase {
public:
    virtual ~TSchemaDatabase() = default;
    // As the command line and the layer take it.
    virtual std::string Name() const = 0;
    // SYSDBA's password; empty on the embedded engine.
    virtual std::string Password() const = 0;
    // Another database holding the schema as loaded.
    virtual std::unique_ptr<TSchemaDatabase> Fresh() const = 0;
    // Runs an isql script on this database (it connects itself, stops at the
    // first error); isql's exit status, its output in `output`.
    virtual int Isql(const std::string& script, std::string& output) const = 0;
};

class TSchemaServer {
public:
    virtual ~TSchemaServer() = default;
    virtual std::string Label() const = 0;
    virtual int MajorVersion() const = 0;
    // The names as this server takes them, in the connection's character set.
    virtual TServerNames Names(const TSchema& schema) const = 0;
    // Loads the schema; raises with isql's output when the script fails.
    virtual std::unique_ptr<TSchemaDatabase> Load(const TSchema& schema) = 0;
    // What a child process (the command line) needs to reach its databases.
    virtual std::vector<std::string> Environment() const { return {}; }
};

// The tests' server of that kind; a fresh database is a copy of the loaded file,
// made while nothing is attached to it.
std::unique_ptr<TSchemaServer> SchemaServer(TFirebird kind);

} // namespace qv::test
