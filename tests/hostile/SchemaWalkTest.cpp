// Real schemas nobody here wrote, and schemas of their shape, walked view by
// view through the command line (see SchemaWalk.h). A finding fails the test
// unless it is a known fault listed below, which the reproduction tests
// (ReproductionTest.cpp) hold, disabled until it is mended.
//
//   test_hostile                      the representative set (schemas/suite and the employee example)
//   test_hostile --more               also schemas/more, the rest of what loads from the QA suite
//   test_hostile --server=Server4     on another server kind (Embedded3, Server3, Server4)
//   QV_HOSTILE_REPORT=FILE            every finding appended to FILE as a line
#include "tests/hostile/SchemaServer.h"
#include "tests/hostile/SchemaWalk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

using namespace qv::test;

namespace {

bool WithMore = false;
std::string ServerName = "Embedded3";

// The server kinds a walk can run on, by their parameter names (Embedded3, Server3, Server4).
std::unique_ptr<TSchemaServer> MakeServer(const std::string& name)
{
    for (TFirebird kind : {TFirebird::Embedded3, TFirebird::Server3, TFirebird::Server4})
        if (ParamName(kind) == name)
            return SchemaServer(kind);
    return nullptr;
}

TSchemaServer& Server()
{
    static const std::unique_ptr<TSchemaServer> server = MakeServer(ServerName);
    if (!server)
        throw std::runtime_error("no server kind " + ServerName);
    return *server;
}

// The employee example with what a DBA added to it (issue 28, reproduction 4).
TSchema Employee()
{
    TSchema schema = EmployeeSchema();
    schema.Script += "\nCREATE VIEW PHONE_BOOK (LAST_NAME, PHONE_EXT) AS SELECT last_name, phone_ext FROM phone_list;\n"
                     "COMMENT ON COLUMN PHONE_BOOK.PHONE_EXT IS 'Four digits, no prefix';\n";
    return schema;
}

std::vector<TSchema> Schemas()
{
    std::vector<TSchema> schemas = LoadSchemas("suite");
    if (WithMore)
        for (auto& more : LoadSchemas("more"))
            schemas.push_back(std::move(more));
    schemas.push_back(Employee());
    return schemas;
}

// Faults known today, each held by a disabled reproduction test
// (ReproductionTest.cpp, named in the comment): the server kind ("" any), the
// schema, view and step ("*" any), the kind of finding, and a text its detail
// holds ("" any). Mending a fault removes its lines here; none is known now.
struct KnownFault {
    const char* server;
    const char* schema;
    const char* view;
    const char* step;
    const char* kind;
    const char* detail;
};
const std::vector<KnownFault> KnownFaults;

bool Matches(const char* pattern, const std::string& value) { return std::string(pattern) == "*" || value == pattern; }

bool Known(const TFinding& f)
{
    for (const auto& k : KnownFaults)
        if ((!*k.server || ServerName == k.server) && Matches(k.schema, f.Schema) && Matches(k.view, f.View) &&
            Matches(k.step, f.Step) && f.Kind == k.kind && f.Detail.find(k.detail) != std::string::npos)
            return true;
    return false;
}

void Report(const TFinding& f)
{
    if (const char* file = std::getenv("QV_HOSTILE_REPORT"); file && *file)
        std::ofstream(file, std::ios::app) << Describe(f) << "\n";
}

// One schema, every view with dependants.
void WalkSchema(const TSchema& schema)
{
    if (schema.MinServer > Server().MajorVersion())
        GTEST_SKIP() << schema.Name << " needs Firebird " << schema.MinServer;
    std::unique_ptr<TSchemaWalk> loaded;
    try {
        loaded = std::make_unique<TSchemaWalk>(Server(), schema);
    } catch (const std::exception& e) {
        // Scripts written for Firebird 3 (the employee example, QA scripts that
        // select sums) can fail on a later server through the Firebird 3 isql.
        if (Server().MajorVersion() > 3)
            GTEST_SKIP() << schema.Name << " does not load on " << Server().Label() << ": "
                         << std::string(e.what()).substr(0, 300);
        throw;
    }
    TSchemaWalk& walk = *loaded;
    const auto views = walk.ViewsWithDependants();
    EXPECT_FALSE(views.empty()) << "no view of " << schema.Name << " has dependants";
    walk.OnStep = [](const std::string&, const std::string&, const std::vector<TFinding>& found) {
        for (const auto& f : found) {
            Report(f);
            if (Known(f))
                std::cout << "[ KNOWN    ] " << Describe(f).substr(0, 300) << "\n";
            else
                ADD_FAILURE() << Describe(f);
        }
    };
    for (const auto& view : views)
        walk.Walk(view);
}

class HostileSchema : public testing::Test {
public:
    explicit HostileSchema(TSchema schema) : schema_(std::move(schema)) {}
    void TestBody() override { WalkSchema(schema_); }

private:
    TSchema schema_;
};

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--more") == 0)
            WithMore = true;
        else if (std::strncmp(argv[i], "--server=", 9) == 0)
            ServerName = argv[i] + 9;
    }
    // Registered here, once the options are known.
    for (auto& schema : Schemas()) {
        std::string name = schema.Name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        testing::RegisterTest("HostileSchema", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [schema]() -> testing::Test* { return new HostileSchema(schema); });
    }
    return RUN_ALL_TESTS();
}
