// What objects read, as the order of the redefinitions and the circular walk use
// it: edges built in memory, so each case shows one rule.
#include "app/core/alter/ReadGraph.h"

#include <gtest/gtest.h>

#include <map>

using namespace qv;

namespace {

using K = TReadEdge::TKind;
constexpr int ViewType = Code(TObjectType::View);
constexpr int TableType = Code(TObjectType::Relation);
constexpr int ProcedureType = Code(TObjectType::Procedure);

TReadEdge From(const std::string& view, const std::string& relation)
{
    return {view, relation, K::ViewRelation, ViewType, TableType, {}, {}};
}
TReadEdge Dep(const std::string& reader, int readerType, const std::string& read, int readType)
{
    return {reader, read, K::Dependency, readerType, readType, {}, {}};
}
// The table's computed field `field` reads `read` (its field `readField`, if one).
TReadEdge Computed(const std::string& relation, const std::string& read, const std::string& field = "N",
                   const std::string& readField = {})
{
    return {relation, read, K::ComputedField, 0, ViewType, field, readField};
}
// `reader` reads the computed field `field` of the table `relation`.
TReadEdge ReadsComputed(const std::string& reader, const std::string& relation, const std::string& field)
{
    return {reader, relation, K::ReadsComputed, ViewType, TableType, {}, field};
}

using Names = std::vector<std::string>;

} // namespace

TEST(ReadGraph, OrderPutsEveryRedefinedViewAfterWhatItReads)
{
    struct Case {
        const char* what;
        std::vector<TReadEdge> edges;
        TReadGraph::TNewReads redefined;
        Names order;
    } cases[] = {
        {"a chain", {From("V", "T"), From("V2", "V"), From("V3", "V2")}, {{"V", {"T"}}}, {"V", "V2", "V3"}},
        {"ties by name, whatever the edges' order",
         {From("C", "B"), From("C", "A"), From("B", "V"), From("A", "V")}, {{"V", {"T"}}}, {"V", "A", "B", "C"}},
        {"a view read only in a subquery", {Dep("W", ViewType, "V", ViewType)}, {{"V", {}}}, {"V", "W"}},
        {"procedures, triggers and tables with computed fields are no views to define",
         {Dep("P", ProcedureType, "V", ViewType), Dep("TR", Code(TObjectType::Trigger), "V", ViewType),
          Computed("TC", "V")},
         {{"V", {}}},
         {"V"}},
        {"a view's own dependency row", {Dep("V", ViewType, "V", ViewType), From("V2", "V")}, {{"V", {}}}, {"V", "V2"}},
        // The rename: BIG_ORDERS reads ORDER_VIEW by its new text too; BIG_COUNT by its stored one.
        {"the set's new texts and the views built on them",
         {From("BIG_ORDERS", "ORDER_VIEW"), From("BIG_COUNT", "BIG_ORDERS")},
         {{"BIG_ORDERS", {"ORDER_VIEW"}}, {"ORDER_VIEW", {"ORDERS"}}},
         {"ORDER_VIEW", "BIG_ORDERS", "BIG_COUNT"}},
        // V2 read V1, and V1's new text reads V2: the new texts decide.
        {"a new text in place of the stored one", {From("V2", "V1"), From("V3", "V1")},
         {{"V1", {"V2"}}, {"V2", {"T"}}}, {"V2", "V1", "V3"}},
        {"a circular remainder comes last, by name", {From("Y", "X"), From("X", "Y"), From("X", "V"), From("Z", "V")},
         {{"V", {}}}, {"V", "Z", "X", "Y"}},
        {"two views of a set that read nothing of each other", {}, {{"B", {"T"}}, {"A", {"T"}}}, {"A", "B"}},
    };
    for (const auto& c : cases) {
        TEdgeList edges(c.edges);
        TReadGraph graph(edges);
        EXPECT_EQ(graph.Order(c.redefined), c.order) << c.what;
    }
}

TEST(ReadGraph, ReachesThroughViewsRoutinesAndTheComputedFieldsRead)
{
    // V1 reads T's computed field N, which reads V2, which calls P in a subquery, which reads V.
    TEdgeList edges({From("V1", "T"), ReadsComputed("V1", "T", "N"), Computed("T", "V2"),
                     Dep("V2", ViewType, "P", ProcedureType), Dep("P", ProcedureType, "V", ViewType),
                     // A cycle away from V must end the walk.
                     From("A", "B"), From("B", "A"),
                     // A trigger's reads lead nowhere; a function's and a package body's do.
                     Dep("TR", Code(TObjectType::Trigger), "V", ViewType), Dep("W", ViewType, "F", Code(TObjectType::Function)),
                     Dep("F", Code(TObjectType::Function), "V", ViewType),
                     Dep("W2", ViewType, "PK", Code(TObjectType::Package)),
                     Dep("PK", Code(TObjectType::PackageBody), "V", ViewType)});
    TReadGraph graph(edges);
    EXPECT_EQ(graph.Reaches({"V1"}, {"V"}), std::optional<std::string>("V"));
    EXPECT_EQ(graph.Reaches({"A"}, {"V"}), std::nullopt);
    EXPECT_EQ(graph.Reaches({"TR"}, {"V"}), std::nullopt);
    EXPECT_EQ(graph.Reaches({"W"}, {"V"}), std::optional<std::string>("V"));
    EXPECT_EQ(graph.Reaches({"W2"}, {"V"}), std::optional<std::string>("V"));
    EXPECT_EQ(graph.Reaches({"V1"}, {"v"}), std::nullopt) << "names compare exactly";
    // The first target reached, walking the names in their order.
    EXPECT_EQ(graph.Reaches({"A", "V1"}, {"B", "V"}), std::optional<std::string>("B"));
    // What a walk starts from is not itself reached.
    EXPECT_EQ(graph.Reaches(graph.Reads("T"), {"T"}, {}, {"T"}), std::nullopt);
}

TEST(ReadGraph, ATablesComputedFieldCountsOnlyWhereItIsRead)
{
    // T's computed field N counts V's rows; M reads its own table's computed N; K reads U.
    TEdgeList edges({Computed("T", "V", "N"), Computed("T", "T", "M", "N"), Computed("T", "U", "K"),
                     From("W", "T"), ReadsComputed("X", "T", "M"), ReadsComputed("Y", "T", "K")});
    TReadGraph graph(edges);
    EXPECT_EQ(graph.Reaches({"T"}, {"V"}), std::nullopt) << "the table itself reads nothing";
    EXPECT_EQ(graph.Reaches({"W"}, {"V"}), std::nullopt) << "a view reading T's plain columns";
    EXPECT_EQ(graph.Reaches({TReadGraph::FieldNode("T", "N")}, {"V"}), std::optional<std::string>("V"));
    EXPECT_EQ(graph.Reaches({"X"}, {"V"}), std::optional<std::string>("V")) << "M reads N";
    EXPECT_EQ(graph.Reaches({"Y"}, {"V"}), std::nullopt);
    // A new text's start: the computed fields it names.
    const auto start = graph.WalkStart({"T", "Q"}, [](const std::string& field) { return field == "N"; });
    EXPECT_EQ(start, (Names{"T", "Q", TReadGraph::FieldNode("T", "N")}));
    EXPECT_EQ(graph.ComputedFieldsOf({"T"}).at("T"), (Names{"K", "M", "N"}));
}

TEST(ReadGraph, NewReadsReplaceWhatAViewReadsNow)
{
    TEdgeList edges({From("W", "V"), From("X", "W")});
    TReadGraph graph(edges);
    EXPECT_TRUE(graph.Reaches({"X"}, {"V"}));
    // W's new text reads T only: nothing through W leads to V any more.
    EXPECT_FALSE(graph.Reaches({"X"}, {"V"}, {{"W", {"T"}}}));
    // A redefined view's new text that reads V leads there, though nothing stored does.
    EXPECT_TRUE(graph.Reaches({"U"}, {"V"}, {{"U", {"W"}}}));
}

TEST(ReadGraph, AsksItsSourceOncePerObject)
{
    class TCounting final : public TEdgeSource {
    public:
        explicit TCounting(std::vector<TReadEdge> edges) : list_(std::move(edges)) {}
        std::vector<TReadEdge> ReadsOf(const std::set<std::string>& readers) override
        {
            for (const auto& name : readers)
                ++asked[name];
            return list_.ReadsOf(readers);
        }
        std::vector<TReadEdge> ReadersOf(const std::set<std::string>& read) override { return list_.ReadersOf(read); }
        std::map<std::string, int> asked;

    private:
        TEdgeList list_;
    };
    TCounting source({From("V1", "T"), From("V2", "T"), From("V3", "V1"), From("V3", "V2")});
    TReadGraph graph(source);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(graph.Reaches({"V3", "V1"}, {"V"}));
    for (const auto& [name, times] : source.asked)
        EXPECT_EQ(times, 1) << name;
    EXPECT_EQ(source.asked.size(), 4u);
}
