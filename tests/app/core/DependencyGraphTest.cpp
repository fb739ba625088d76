// The graph of a view's dependants, read from a real database: a three-level
// chain with every kind of dependant against the DOT text it must give (and
// Graphviz must draw), the depth and the view's reads, Mermaid for a Markdown
// page, and the shapes a walk along every path could not finish: views that
// each read the view and the one before (paths doubling at every level) and
// a recursive procedure.

#include "app/core/DependencyGraph.h"
#include "tests/app/core/CoreTestSupport.h"
#include "tests/support/LayerTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

using namespace qv;
using namespace qv::test;

namespace {

// Level 1: a view, a function, a trigger on the view and one on another table
// reading it, a computed field, a view whose expression column reads it (a
// computed field of the view to the server), a check constraint, a domain's
// check. Level 2:
// a view on V1, a procedure on V1, a view reading the computed field. Level 3:
// a view, a procedure on the procedure, a package body. Then a procedure
// calling the packaged one.
const char* const Chain = R"SQL(
create table T (ID integer not null primary key, A varchar(10), B integer);
create table LOG_T (ID integer);
create view V (ID, A, B) as select ID, A, B from T;
create view V1 (ID, B) as select ID, B from V;
create view V2 (ID) as select ID from V1;
create view V3 (ID) as select ID from V2;
create table C (ID integer, N computed by ((select first 1 A from V where V.ID = C.ID)));
create view ON_C (ID, N) as select ID, N from C;
create view SUB (ID, FIRST_A) as select ID, (select first 1 A from V where V.ID = T.ID) from T;
create table K (ID integer, constraint CK_V check (ID is null or ID in (select ID from V)));
create domain D_V integer check (value is null or value in (select ID from V));
set term ^;
create trigger V_BI for V before insert as begin insert into LOG_T values (new.ID); end^
create trigger T_AI for T after insert as declare n integer; begin select count(*) from V into :n; end^
create procedure P returns (X integer) as begin for select B from V1 into :X do suspend; end^
create procedure Q returns (X integer) as begin for select X from P into :X do suspend; end^
create function F returns integer as declare n integer; begin select count(*) from V where A = 'x' into :n; return n; end^
create package PKG as begin procedure PP returns (X integer); end^
create package body PKG as begin procedure PP returns (X integer) as begin for select ID from V2 into :X do suspend; end end^
create procedure R returns (X integer) as begin for select X from PKG.PP into :X do suspend; end^
create procedure PP returns (X integer) as begin X = 1; suspend; end^
create procedure NOT_R returns (X integer) as begin for select X from PP into :X do suspend; end^
set term ;^
)SQL";

const char* const ChainDot = R"(digraph dependants {
  rankdir=LR;
  node [shape=box];
  n0 [label="view V", style="bold,filled", fillcolor="#ffe08a"];
  n1 [label="view V1"];
  n2 [label="function F"];
  n3 [label="trigger T_AI on T"];
  n4 [label="trigger V_BI on V"];
  n5 [label="computed field C.N"];
  n6 [label="computed field SUB.FIRST_A"];
  n7 [label="check constraint CK_V on K"];
  n8 [label="check of domain D_V"];
  n9 [label="view ON_C"];
  n10 [label="view V2"];
  n11 [label="procedure P"];
  n12 [label="view V3"];
  n13 [label="procedure Q"];
  n14 [label="package body PKG"];
  n15 [label="procedure R"];
  n0 -> n1 [label="B, ID"];
  n0 -> n2 [label="A"];
  n0 -> n3;
  n0 -> n4 [label="ID"];
  n0 -> n5 [label="A, ID"];
  n0 -> n6 [label="A, ID"];
  n0 -> n7 [label="ID"];
  n0 -> n8 [label="ID"];
  n1 -> n10 [label="ID"];
  n1 -> n11 [label="B"];
  n5 -> n9 [label="N"];
  n10 -> n12 [label="ID"];
  n10 -> n14 [label="ID"];
  n11 -> n13 [label="X"];
  n14 -> n15 [label="PP.X"];
}
)";

class DependencyGraphTest : public OnEveryServer {
protected:
    static TDependencyGraph Read(const TestDatabase& file, const std::string& view,
                                 TDependencyGraph::TOptions options = {})
    {
        TKDXDatabase db;
        TKDXTransaction tr;
        ConnectTo(db, tr, file);
        TDependencyGraph graph = ValueOf(TDependencyGraph::Read(db, view, options));
        db.Close();
        return graph;
    }
    const TestDatabase& Chained() const { return SuiteDatabase(Chain); }
};

TEST_P(DependencyGraphTest, ThreeLevelChainWithEveryKindOfDependant)
{
    const TDependencyGraph graph = Read(Chained(), "V");
    // The standalone procedure PP and its caller NOT_R are not the packaged PP's.
    EXPECT_EQ(graph.Dot(), ChainDot);
    EXPECT_EQ(graph.nodes[15].depth, 4);

    // Graphviz reads it and draws every node.
    const std::string dot = TempPath(".dot");
    std::ofstream(dot) << graph.Dot();
    std::string svg;
    ASSERT_EQ(RunProgram({"dot", "-Tsvg", dot}, "", &svg), 0) << svg;
    EXPECT_NE(svg.find("check constraint CK_V on K"), std::string::npos);
    EXPECT_NE(svg.find("package body PKG"), std::string::npos);
}

TEST_P(DependencyGraphTest, DepthAndWhatTheViewReads)
{
    const TDependencyGraph direct = Read(Chained(), "V", {1, true});
    std::vector<std::string> labels;
    for (const auto& node : direct.nodes)
        labels.push_back(node.Label() + " " + std::to_string(node.depth));
    EXPECT_EQ(labels, (std::vector<std::string>{"view V 0", "view V1 1", "function F 1", "trigger T_AI on T 1",
                                                 "trigger V_BI on V 1", "computed field C.N 1",
                                                 "computed field SUB.FIRST_A 1", "check constraint CK_V on K 1",
                                                 "check of domain D_V 1", "table T -1"}));
    ASSERT_EQ(direct.edges.size(), 9u);
    EXPECT_EQ(direct.edges.back().from, 9u);
    EXPECT_EQ(direct.edges.back().to, 0u);
    EXPECT_EQ(direct.edges.back().fields, (std::vector<std::string>{"A", "B", "ID"}));

    // From the middle of the chain; a view nothing depends on is a graph of one.
    EXPECT_EQ(Read(Chained(), "V2").nodes.size(), 4u);  // V2, V3, PKG, R
    const TDependencyGraph lone = Read(Chained(), "V3");
    EXPECT_EQ(lone.nodes.size(), 1u);
    EXPECT_TRUE(lone.edges.empty());
}

TEST_P(DependencyGraphTest, MermaidForAMarkdownPage)
{
    const TDependencyGraph graph = Read(Chained(), "V1");
    EXPECT_EQ(graph.Mermaid(), "flowchart LR\n"
                               "  n0[\"view V1\"]\n"
                               "  n1[\"view V2\"]\n"
                               "  n2[\"procedure P\"]\n"
                               "  n3[\"view V3\"]\n"
                               "  n4[\"procedure Q\"]\n"
                               "  n5[\"package body PKG\"]\n"
                               "  n6[\"procedure R\"]\n"
                               "  n0 -->|\"ID\"| n1\n"
                               "  n0 -->|\"B\"| n2\n"
                               "  n1 -->|\"ID\"| n3\n"
                               "  n1 -->|\"ID\"| n5\n"
                               "  n2 -->|\"X\"| n4\n"
                               "  n5 -->|\"PP.X\"| n6\n"
                               "  classDef altered stroke-width:3px,fill:#ffe08a\n"
                               "  class n0 altered\n");
}

// Names that need quoting in both languages, two procedures at each of 20
// levels that each read both of the level before (2^20 paths to the last
// ones), and a procedure that calls itself.
TEST_P(DependencyGraphTest, QuotedNamesDoublingPathsAndRecursion)
{
    std::string script = "create table T (ID integer);\n"
                         "create view \"say \"\"hi\"\"\" (ID) as select ID from T;\n"
                         "set term ^;\n";
    for (const char* side : {"A", "B"})
        script += "create procedure " + std::string(side) +
                  "0 returns (X integer) as begin for select ID from \"say \"\"hi\"\"\" into :X do suspend; end^\n";
    for (int i = 1; i <= 20; ++i) {
        const std::string n = std::to_string(i), before = std::to_string(i - 1);
        for (const char* side : {"A", "B"})
            script += "create procedure " + std::string(side) + n + " returns (X integer) as begin for select X from A" +
                      before + " into :X do suspend; for select X from B" + before + " into :X do suspend; end^\n";
    }
    script += "create procedure LOOPS (N integer) returns (X integer) as begin "
              "if (N > 0) then for select X from LOOPS(:N - 1) into :X do suspend; "
              "for select X from A20 into :X do suspend; end^\n"
              "set term ;^\n";
    const auto file = NewDatabase(script);
    TKDXDatabase db;
    TKDXTransaction tr;
    ConnectTo(db, tr, *file);
    const TDependencyGraph graph = ValueOf(TDependencyGraph::Read(db, "say \"hi\"", {}));
    db.Close();
    ASSERT_EQ(graph.nodes.size(), 44u);  // the view, A0 ... B20, LOOPS
    EXPECT_EQ(graph.edges.size(), 2u + 20 * 4 + 1);
    EXPECT_EQ(graph.nodes.back().Label(), "procedure LOOPS");
    EXPECT_EQ(graph.nodes.back().depth, 22);
    EXPECT_NE(graph.Dot().find("n0 [label=\"view say \\\"hi\\\"\""), std::string::npos) << graph.Dot();
    EXPECT_NE(graph.Mermaid().find("n0[\"view say #quot;hi#quot;\"]"), std::string::npos) << graph.Mermaid();
    // Every Mermaid line is a node, an edge or the highlight.
    const std::regex line(R"(flowchart LR|  n\d+\["[^"]*"\]|  n\d+ -->(\|"[^"]*"\|)? n\d+|  classDef .*|  class n0 altered)");
    std::string text = graph.Mermaid();
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line)) << text.substr(start, end - start);
}

QV_ON_EVERY_SERVER(DependencyGraphTest);

} // namespace
