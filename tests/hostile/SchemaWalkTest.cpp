// Real schemas nobody here wrote, and schemas of their shape, walked view by
// view through the command line (see SchemaWalk.h). A finding fails the test
// unless it is a known fault listed below, which the reproduction tests
// (ReproductionTest.cpp) hold, disabled until it is mended.
//
//   test_hostile                      the representative set (schemas/suite and the employee example)
//   test_hostile --more               also schemas/more, the rest of what loads from the QA suite
//   test_hostile --server=NAME        on another server kind (see Servers())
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

using namespace qv::test;

namespace {

bool WithMore = false;
std::string ServerName = "fb3";

// The server kinds a walk can run on.
std::unique_ptr<TSchemaServer> MakeServer(const std::string& name)
{
    if (name == "fb3")
        return EmbeddedFirebird3();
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

// Faults known today, each held by a disabled reproduction test: schema, view,
// step, kind.
struct KnownFault {
    const char* schema;
    const char* view;
    const char* step;
    const char* kind;
};
const KnownFault KnownFaults[] = {
    {"", "", "", ""},
};

bool Known(const TFinding& f)
{
    for (const auto& k : KnownFaults)
        if (f.Schema == k.schema && f.View == k.view && f.Step == k.step && f.Kind == k.kind)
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
    TSchemaWalk walk(Server(), schema);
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
