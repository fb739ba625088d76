/*
 * Loads schema scripts into databases of the test servers and hands out copies of the resulting
 * files. ParseSchema turns a script into a TSchema, Load runs it through a TestDatabase held by a
 * TLoaded, and Fresh copies the file behind that into a TCopy that deletes it at its end. The
 * database objects keep a reference to their TestServer, which must outlive them.
 */
#include "tests/hostile/SchemaServer.h"

#include "platform/TextCase.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace qv::test {

namespace {

const char* const EmployeeScript = "/usr/share/doc/firebird3.0-common-doc/examples/employee.sql.gz";

// The cast matters where char is signed: bytes above 127 are negative there and would never
// compare greater.
bool HasHighBytes(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
}

// A copy of the loaded file, removed with the object.
class TCopy : public TSchemaDatabase {
public:
    TCopy(TestServer& server, std::string path, std::string names)
        : server_(server), path_(std::move(path)), names_(std::move(names))
    {
    }
    ~TCopy() override
    {
        // With an error code, remove reports a failure without throwing, which a destructor must
        // not do. An empty path means the file belongs to another object.
        std::error_code ec;
        if (!path_.empty())
            fs::remove(server_.HostPath(path_), ec);
    }
    std::string Name() const override { return server_.DatabaseName(path_); }
    std::string Password() const override { return server_.Password(); }
    // Copies the file as it is at this moment. Called on the loaded database it gives the state
    // the script left; called on a copy that was altered, it carries the alterations along.
    std::unique_ptr<TSchemaDatabase> Fresh() const override
    {
        std::string copy = server_.NewDatabasePath();
        fs::copy_file(server_.HostPath(path_), server_.HostPath(copy));
        return std::make_unique<TCopy>(server_, std::move(copy), names_);
    }
    int Isql(const std::string& script, std::string& output) const override
    {
        // From a file: isql drops bytes above 127 from its standard input once SET NAMES is given.
        const std::string names = HasHighBytes(script) ? "UTF8" : names_;
        const std::string file = TempPath(".sql");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before isql opens it. SET NAMES has to precede CONNECT, as it applies to
        // connections made after it.
        std::ofstream(file, std::ios::binary)
            << (names.empty() ? std::string() : "SET NAMES " + names + ";\n") << "CONNECT '" << Name() << "';\n"
            << script << "\n";
        const int status = RunProgram({IsqlPath(), "-q", "-b", "-i", file}, "", &output, server_.LoginEnvironment());
        fs::remove(file);
        return status;
    }

protected:
    TestServer& server_;
    std::string path_;
    std::string names_;
};

// The database the script made: read, never changed.
class TLoaded : public TCopy {
public:
    // The base is built before database_, so the server and path are read while the parameter
    // still owns the database; only then is it moved.
    TLoaded(std::unique_ptr<TestDatabase> database, const std::string& names)
        : TCopy(database->Server(), database->Path(), names), database_(std::move(database))
    {
    }
    // Runs ahead of ~TCopy, which then finds an empty path and leaves the file alone; database_ is
    // destroyed between the two.
    ~TLoaded() override { path_.clear(); }  // the database's own object removes it

private:
    std::unique_ptr<TestDatabase> database_;
};

class TServerOfTests : public TSchemaServer {
public:
    explicit TServerOfTests(TFirebird kind) : kind_(kind) {}
    std::string Label() const override { return Describe(kind_); }
    int MajorVersion() const override { return Server().MajorVersion(); }
    TServerNames Names(const TSchema& schema) const override
    {
        // Servers of version 4 and above share the Firebird 4 keywords.
        return TServerNames(MajorVersion() >= 4 ? TServerNames::TKeywords::Firebird4 : TServerNames::TKeywords::Firebird3,
                            schema.Dialect, CodepageForCharSet(schema.Charset));
    }
    std::unique_ptr<TSchemaDatabase> Load(const TSchema& schema) override
    {
        // Scripts are UTF-8 files: isql is told so when they hold more than ASCII.
        const std::string names = HasHighBytes(schema.Script) ? "UTF8" : "";
        // The same names go to the loading and to TLoaded, which passes them to its copies. A
        // later Isql with a plain ASCII script so connects with the character set the schema was
        // loaded with.
        return std::make_unique<TLoaded>(
            std::make_unique<TestDatabase>(Server(), schema.Script,
                                           TestDatabase::Options{schema.Dialect, schema.Charset, 8192}, names),
            names);
    }
    std::vector<std::string> Environment() const override { return Server().LoginEnvironment(); }

private:
    TestServer& Server() const { return SharedServer(kind_); }
    TFirebird kind_;
};

} // namespace

TSchema ParseSchema(const std::string& name, const std::string& text)
{
    TSchema schema;
    schema.Name = name;
    schema.Script = text;
    // "-- charset: UTF8" yields "charset" and "UTF8". The trailing \s* also takes the carriage
    // return that getline leaves on lines ending in CRLF.
    static const std::regex header(R"(^--\s*(charset|dialect|server):\s*(\S+)\s*$)", std::regex::icase);
    std::istringstream in(text);
    // Looks at the whole script, not just its top; if a header is repeated, the last one counts. A
    // dialect or server that doesn't start with a number makes stoi throw.
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, header))
            continue;
        const std::string key = UpperCaseAscii(m[1].str());
        if (key == "CHARSET")
            schema.Charset = UpperCaseAscii(m[2].str());
        else if (key == "DIALECT")
            schema.Dialect = std::stoi(m[2].str());
        else
            schema.MinServer = std::stoi(m[2].str());
    }
    return schema;
}

std::vector<TSchema> LoadSchemas(const std::string& folder)
{
    std::vector<TSchema> schemas;
    const fs::path dir = fs::path(QV_HOSTILE_SCHEMAS_DIR) / folder;
    // Throws when the folder doesn't exist. The order of entries is unspecified, which is why the
    // result is sorted afterwards.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".sql")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        schemas.push_back(ParseSchema(entry.path().stem().string(), text.str()));
    }
    std::sort(schemas.begin(), schemas.end(), [](const TSchema& a, const TSchema& b) { return a.Name < b.Name; });
    return schemas;
}

TSchema EmployeeSchema()
{
    std::string text;
    // gzip runs only if the file is there; a missing file and a failed unpacking end in the same
    // exception.
    if (!fs::exists(EmployeeScript) || RunProgram({"gzip", "-dc", EmployeeScript}, "", &text) != 0)
        throw std::runtime_error(std::string("the employee example is missing (") + EmployeeScript +
                                 "): scripts/install-deps.sh installs firebird3.0-examples");
    // The script creates its own database and sets its dialect; the test does both.
    static const std::regex own(R"(^\s*(create\s+database|set\s+sql\s+dialect)\b.*)", std::regex::icase);
    // Drops a line only if it begins with one of the two statements, in any case, such as "SET SQL
    // DIALECT 1;".
    std::istringstream in(text);
    std::string script;
    for (std::string line; std::getline(in, line);)
        if (!std::regex_match(line, own))
            script += line + "\n";
    text = script;
    // With that line gone, the dialect is TSchema's default of 3 unless the text has a header line
    // for it.
    return ParseSchema("employee", text);
}

std::unique_ptr<TSchemaServer> SchemaServer(TFirebird kind) { return std::make_unique<TServerOfTests>(kind); }

} // namespace qv::test
