// ibquenvale-cli's diff, compare and graph as scripts use them: exit 0 when
// nothing differs, 1 when something does, 2 on an error; --json with the same
// facts; the text forms a DBA reads.

#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <string>
#include <vector>

using namespace qv::test;

namespace {

// Runs the command-line program as a child process against a small Firebird schema and checks its
// exit status together with its output. The schema is a chain, T read by V and V read by V2, so
// each command aimed at V has a table below it and a view above it. Text hands back the raw
// output, while Json asks for a document and checks that it repeats the process's status. The
// cases share the database, so a case added here must leave it as it found it; the expected rows,
// columns and node numbers all follow from this script.
const char* const Fixture = R"SQL(
create table T (ID integer not null primary key, A varchar(10), B integer);
insert into T values (1, 'one', 10);
insert into T values (2, 'two', null);
commit;
create view V (ID, A, B) as select ID, A, B from T;
create view V2 (ID, B) as select ID, B from V;
)SQL";

// One database a server, read by every case: the embedded Firebird 3 and the
// Firebird 4 server.
class InsightCommands : public OnEveryServer {
protected:
    int Text(std::vector<std::string> args, const std::string& input, std::string& output) const
    {
        args.insert(args.begin(), {QV_CLI, Database().Name()});
        return RunProgram(args, input, &output, Server().LoginEnvironment());
    }
    // Adds --json after the caller's arguments, so those must not end with an option still waiting
    // for its value. Output that does not parse leaves the document empty, and the missing
    // exitStatus then reads as -1, which fails the second check too. EXPECT is used because
    // googletest's ASSERT macros cannot return from a function that has a result.
    int Json(std::vector<std::string> args, const std::string& input, QJsonObject& document) const
    {
        args.insert(args.begin(), {QV_CLI, Database().Name()});
        args.push_back("--json");
        std::string output;
        const int status = RunProgram(args, input, &output, Server().LoginEnvironment());
        QJsonParseError error{};
        document = QJsonDocument::fromJson(QByteArray::fromStdString(output), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << output;
        EXPECT_EQ(document["exitStatus"].toInt(-1), status) << output;
        return status;
    }
    const TestDatabase& Database() const { return SuiteDatabase(Fixture); }
};

// V as show prints it, less the final line break: one column a line, then the select as the
// fixture wrote it. Changing V in the fixture means changing this too.
const std::string Stored = "CREATE VIEW V(\n  ID,\n  A,\n  B\n)\n AS select ID, A, B from T";

TEST_P(InsightCommands, Diff)
{
    std::string text;
    // What show prints, with CR LF or without the final line break, is no change.
    ASSERT_EQ(Text({"show", "V"}, "", text), 0);
    EXPECT_EQ(text, Stored + "\n");
    EXPECT_EQ(Text({"diff", "V", "-"}, text, text), 0);
    EXPECT_EQ(text, "");
    // The lower-case v must find V as well.
    EXPECT_EQ(Text({"diff", "v", "-"}, "CREATE VIEW V(\r\n  ID,\r\n  A,\r\n  B\r\n)\r\n AS select ID, A, B from T", text), 0);

    const std::string changed = "CREATE VIEW V(\n  ID,\n  A,\n  B\n)\n AS select ID, A, B + 1 from T\n";
    ASSERT_EQ(Text({"diff", "V", "-"}, changed, text), 1);
    EXPECT_EQ(text, "--- stored\n+++ new\n@@ -3,4 +3,4 @@\n   A,\n   B\n )\n- AS select ID, A, B from T\n"
                    "+ AS select ID, A, B + 1 from T\n");
    QJsonObject json;
    ASSERT_EQ(Json({"diff", "V", "-"}, changed, json), 1);
    EXPECT_FALSE(json["equal"].toBool());
    const QJsonArray hunks = json["hunks"].toArray();
    ASSERT_EQ(hunks.size(), 1);
    EXPECT_EQ(hunks[0].toObject()["oldStart"].toInt(), 3);
    EXPECT_EQ(hunks[0].toObject()["lines"].toArray().last().toString(), "+ AS select ID, A, B + 1 from T");

    // Errors: no such file, no such view, bytes that are not UTF-8.
    EXPECT_EQ(Text({"diff", "V", TestTempDir() + "/missing.sql"}, "", text), 2);
    EXPECT_NE(text.find("Cannot read"), std::string::npos) << text;
    // The text on standard input is a good one, so the failure can only come from the view's name.
    EXPECT_EQ(Json({"diff", "NOPE", "-"}, changed, json), 2);
    EXPECT_EQ(json["error"].toString(), "View NOPE not found");
    EXPECT_EQ(Text({"diff", "V", "-"}, "CREATE VIEW V \xff", text), 2);
    EXPECT_NE(text.find("is not valid UTF-8"), std::string::npos) << text;
}

TEST_P(InsightCommands, Compare)
{
    std::string text;
    ASSERT_EQ(Text({"compare", "V", "-"}, Stored, text), 0) << text;
    // V2 selects ID, B, but the fields it reads are listed by name: B, ID.
    EXPECT_EQ(text, "Columns of the current select: ID INTEGER NOT NULL, A VARCHAR(10) CHARACTER SET WIN1251, B INTEGER\n"
                    "Columns of the new select: ID INTEGER NOT NULL, A VARCHAR(10) CHARACTER SET WIN1251, B INTEGER\n"
                    "Rows: 2 in the current select, 2 in the new\n"
                    "View V2 reads B, ID: the same values\n"
                    "The results are the same\n");

    // Row 1 changes B from 10 to 20; row 2 stays null and must count as equal, so one row is left
    // over on each side. The cast keeps B an INTEGER, since the product of two integers is a wider
    // type in dialect 3, so only values differ.
    const std::string doubled = "CREATE VIEW V (ID, A, B) AS select ID, A, cast(B * 2 as integer) from T";
    ASSERT_EQ(Text({"compare", "V", "-"}, doubled, text), 1) << text;
    EXPECT_NE(text.find("Rows in the current select and not in the new: 1\n  ID | A | B\n  1 | one | 10\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("View V2 reads B, ID: values change (1 row only in the current select, 1 only in the new)"),
              std::string::npos)
        << text;
    QJsonObject json;
    // With --rows 0 the examples go but the counts stay.
    ASSERT_EQ(Json({"compare", "V", "-", "--rows", "0"}, doubled, json), 1);
    EXPECT_FALSE(json["same"].toBool());
    const QJsonObject rows = json["rows"].toObject();
    EXPECT_EQ(rows["onlyCurrent"].toInt(), 1);
    EXPECT_EQ(rows["onlyNew"].toInt(), 1);
    EXPECT_TRUE(rows["currentExamples"].toArray().isEmpty());
    const QJsonObject v2 = json["dependants"].toArray()[0].toObject();
    EXPECT_EQ(v2["name"].toString(), "V2");
    EXPECT_EQ(v2["rows"].toObject()["onlyNew"].toInt(), 1);

    // Stopped by the limit before any difference: not known to be the same.
    ASSERT_EQ(Json({"compare", "V", "-", "--limit", "1"}, Stored, json), 2);
    // A false "same" goes with exit 1 and exit 2 alike; "complete" tells an unfinished comparison
    // from a real difference.
    EXPECT_FALSE(json["complete"].toBool());
    EXPECT_FALSE(json["same"].toBool());
    // Usage and the server's refusal.
    EXPECT_EQ(Text({"compare", "V", "-", "--rows"}, Stored, text), 2);
    // Run through Text because Json would put --json right after the bare --rows.
    EXPECT_NE(text.find("--rows needs a value"), std::string::npos) << text;
    EXPECT_EQ(Text({"compare", "V", "-", "--limit", "many"}, Stored, text), 2);
    EXPECT_EQ(Json({"compare", "V", "-"}, "CREATE VIEW V (ID, A, B) AS select ID, A, NOPE from T", json), 2);
    // Looks only for the column's name, as the rest of the wording is the server's.
    EXPECT_TRUE(json["error"].toString().contains("NOPE")) << json["error"].toString().toStdString();
}

TEST_P(InsightCommands, Graph)
{
    std::string text;
    ASSERT_EQ(Text({"graph", "V", "--reads"}, "", text), 0) << text;
    // Arrows run from the object read to its reader, so T, which --reads adds, points at V. The
    // edge labels list fields by name.
    EXPECT_EQ(text, "digraph dependants {\n  rankdir=LR;\n  node [shape=box];\n"
                    "  n0 [label=\"view V\", style=\"bold,filled\", fillcolor=\"#ffe08a\"];\n"
                    "  n1 [label=\"view V2\"];\n"
                    "  n2 [label=\"table T\", style=dashed];\n"
                    "  n0 -> n1 [label=\"B, ID\"];\n"
                    "  n2 -> n0 [label=\"A, B, ID\"];\n}\n");
    ASSERT_EQ(Text({"graph", "V", "--format", "mermaid"}, "", text), 0) << text;
    EXPECT_EQ(text.substr(0, 13), "flowchart LR\n");
    QJsonObject json;
    ASSERT_EQ(Json({"graph", "V", "--depth", "1"}, "", json), 0);
    const QJsonArray nodes = json["nodes"].toArray();
    // V and V2 only: without --reads, T is left out.
    ASSERT_EQ(nodes.size(), 2);
    EXPECT_EQ(nodes[1].toObject()["kind"].toString(), "view");
    // Key order does not matter when JSON objects are compared, but the order within the fields
    // array does.
    EXPECT_EQ(json["edges"].toArray()[0].toObject(),
              (QJsonObject{{"from", "n0"}, {"to", "n1"}, {"fields", QJsonArray{"B", "ID"}}}));
    // --format json alone prints the graph.
    ASSERT_EQ(Text({"graph", "V2", "--format", "json"}, "", text), 0) << text;
    // Parsed here and not through Json, which would add the --json this case does without.
    const QJsonObject graph = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    EXPECT_EQ(graph["view"].toString(), "V2");
    // Nothing reads V2, so it stands alone in its graph.
    EXPECT_EQ(graph["nodes"].toArray().size(), 1);
    EXPECT_EQ(Text({"graph", "V", "--format", "svg"}, "", text), 2);
}

// Cases written with TEST_P run only once their suite is instantiated with parameters.
QV_ON_EVERY_SERVER(InsightCommands);

} // namespace
