/*
 * Builds the graph of what reads a view, directly or through other objects, and writes it as DOT
 * or Mermaid text. TDependencyGraph::Read opens one transaction and lets a TReader load the
 * catalogue rows into memory first; the walk then goes breadth first over those rows, without a
 * query for each node. Views, routines, packages and computed fields carry the path on, while
 * triggers, checks and expression indexes end it. Edges refer to nodes by index, so the closing
 * sort has to renumber them, and both writers count on index 0 being the view asked for.
 */
#include "app/core/DependencyGraph.h"

#include "app/core/OwnTransaction.h"
#include "app/core/alter/CatalogueReads.h"
#include "sql/KDXQuery.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <unordered_map>

namespace qv {

namespace {

using TKind = TGraphNode::TKind;

// RDB$DEPENDENT_TYPE / RDB$DEPENDED_ON_TYPE codes.
enum : int {
    otRelation = 0, otView = 1, otTrigger = 2, otComputed = 3, otValidation = 4, otProcedure = 5,
    otExpressionIndex = 6, otFunction = 15, otPackageHeader = 18, otPackageBody = 19,
};

// One row of RDB$DEPENDENCIES: the dependent object reads the other one. An empty field means the
// row names no column or parameter, and an empty package means a routine that stands alone.
struct TRow {
    std::string dependent;
    int dependentType = 0;
    std::string dependedOn;
    int dependedOnType = 0;
    std::string field;
    std::string package;  // the package of the routine depended on
};

// What a node is read through, as a key of the rows that read it.
std::string RelationKey(const std::string& name) { return "R\n" + name; }
// The leading letter keeps a procedure and a function of one name apart, and the package part
// keeps a packaged routine apart from a standalone one. A standalone procedure CALC gets "P", an
// empty package and "CALC", joined by newlines.
std::string RoutineKey(int type, const std::string& package, const std::string& name)
{
    return (type == otProcedure ? "P\n" : "F\n") + package + "\n" + name;
}
std::string PackageKey(const std::string& package) { return "K\n" + package; }

// The query comes back prepared with its text but not run; the caller runs it with ExecQuery and
// closes it.
std::unique_ptr<TKDXQuery> NewQuery(TKDXDatabase& db, TKDXTransaction& tr, const std::string& sql)
{
    auto q = std::make_unique<TKDXQuery>();
    q->Name = "DependencyGraph";
    q->ParamCheck = false;
    q->SetDatabase(&db);
    q->SetTransaction(&tr);
    q->SetSQLText(sql);
    return q;
}

// System names may come padded with blanks as CHAR values. They are trimmed here so that names
// from different tables compare equal as map keys; a null becomes an empty string.
std::string Text(TKDXQuery& q, int i) { return q.Fields(i).IsNull() ? std::string() : TrimRight(q.Fields(i).AsString()); }

// Serves a single Read: the row lists and the node and edge indexes are filled along the way and
// are not cleared for a second one.
class TReader {
public:
    TReader(TKDXDatabase& db, TKDXTransaction& tr) : db_(db), tr_(tr) {}

    // Walks from the view to its readers, breadth first, so a node is first met on a shortest path
    // and its depth is the least number of steps from the view. The maps must be loaded before the
    // root is made, since its kind comes from them.
    TDependencyGraph Read(const std::string& view, const TDependencyGraph::TOptions& options)
    {
        LoadRows();
        LoadNames();
        TDependencyGraph graph;
        graph_ = &graph;
        // A name that RDB$RELATIONS does not list is still taken as a view, and its graph may then
        // hold this one node.
        TGraphNode root{RelationKind(view, TKind::View), view, {}, 0, -1};
        const size_t rootIndex = Node(root);
        std::deque<size_t> queue{rootIndex};
        while (!queue.empty()) {
            const size_t from = queue.front();
            queue.pop_front();
            // This is a copy, because Node may append to graph.nodes below and move its elements,
            // which would leave a reference dangling.
            const TGraphNode node = graph.nodes[from];
            // A depth of 0 or less sets no limit. With 1, the direct readers are added, but their
            // own readers are not looked for.
            if (options.depth > 0 && node.depth >= options.depth)
                continue;
            for (const TRow* row : ReadersOf(node)) {
                TGraphNode dependant = Dependant(*row);
                dependant.depth = node.depth + 1;
                // Node gives a new node the index equal to the size before the call, so comparing
                // with this value tells a new node from a known one. Only new ones are queued,
                // which ends the walk even where objects read each other in a circle.
                const size_t known = graph.nodes.size();
                const size_t to = Node(dependant);
                if (to == from || to == rootIndex)
                    continue;  // a recursive routine, or a definition that reads the view
                if (to == known)
                    queue.push_back(to);
                std::string field = row->field;
                // The rows of a package cover several routines, so the edge says which one is
                // used: "CALC", or "CALC.RESULT" when the row names a field as well.
                if (node.kind == TKind::PackageBody)
                    field = row->dependedOn + (field.empty() ? "" : "." + field);
                Edge(from, to, field);
            }
        }
        // Done after the walk, so an object that both reads the view and is read by it keeps the
        // depth found there and gets an edge in each direction.
        if (options.reads)
            AddReads(view, rootIndex);
        // Has to come last: it changes node and edge positions, and nodeIndex_ and edgeIndex_ no
        // longer fit afterwards.
        Sort(graph);
        return graph;
    }

private:
    void LoadRows()
    {
        // Only what relations, procedures and functions are read by can lie on a
        // path; the package of a routine came with Firebird 3.
        const bool packages = TServerVersion::Of(db_).packages;
        // Where the server has no package column a null takes its place, so the sixth column
        // exists either way and reads as an empty package.
        auto q = NewQuery(db_, tr_,
                          std::string("select RDB$DEPENDENT_NAME, RDB$DEPENDENT_TYPE, RDB$DEPENDED_ON_NAME, "
                                      "RDB$DEPENDED_ON_TYPE, RDB$FIELD_NAME, ") +
                              (packages ? "RDB$PACKAGE_NAME" : "cast(null as char(31))") +
                              " from RDB$DEPENDENCIES where RDB$DEPENDED_ON_TYPE in (0, 1, 5, 15)");
        for (q->ExecQuery(); !q->Eof(); q->Next()) {
            rows_.push_back({Text(*q, 0), q->Fields(1).AsInteger(), Text(*q, 2), q->Fields(3).AsInteger(), Text(*q, 4),
                             Text(*q, 5)});
        }
        q->Close();
        // The index is built once the rows are complete and holds pointers into rows_, so the rows
        // must stay in place as long as byKey_ is used.
        for (const TRow& row : rows_) {
            const TRow* r = &row;
            // Tables and views share one key form, so a view is found whether its row carries the
            // code 0 or 1.
            if (row.dependedOnType == otRelation || row.dependedOnType == otView) {
                byKey_[RelationKey(row.dependedOn)].push_back(r);
            } else {
                byKey_[RoutineKey(row.dependedOnType, row.package, row.dependedOn)].push_back(r);
                // A packaged routine is filed a second time under its package, because the walk
                // treats a package as one node and asks for the readers of its routines together.
                if (!row.package.empty())
                    byKey_[PackageKey(row.package)].push_back(r);
            }
        }
    }

    // Triggers with the check constraint they serve, computed fields with their
    // table and column, and which relations are views.
    void LoadNames()
    {
        // Three lists in one query, told apart by the first column: T for triggers, C or c for
        // computed columns of a table or a view, R or V for tables and views. The left join keeps
        // triggers that serve no check constraint, with a null in the last column.
        auto q = NewQuery(db_, tr_,
                          "select cast('T' as char(1)), t.RDB$TRIGGER_NAME, t.RDB$RELATION_NAME, c.RDB$CONSTRAINT_NAME "
                          "from RDB$TRIGGERS t left join RDB$CHECK_CONSTRAINTS c on c.RDB$TRIGGER_NAME = t.RDB$TRIGGER_NAME "
                          "union all "
                          "select iif(o.RDB$VIEW_BLR is null, 'C', 'c'), f.RDB$FIELD_SOURCE, f.RDB$RELATION_NAME, "
                          "f.RDB$FIELD_NAME "
                          "from RDB$RELATION_FIELDS f join RDB$FIELDS s on s.RDB$FIELD_NAME = f.RDB$FIELD_SOURCE "
                          "join RDB$RELATIONS o on o.RDB$RELATION_NAME = f.RDB$RELATION_NAME "
                          "where s.RDB$COMPUTED_BLR is not null "
                          "union all "
                          "select iif(r.RDB$VIEW_BLR is null, 'R', 'V'), r.RDB$RELATION_NAME, null, null "
                          "from RDB$RELATIONS r");
        for (q->ExecQuery(); !q->Eof(); q->Next()) {
            const std::string kind = Text(*q, 0);
            const std::string name = Text(*q, 1);
            // The union promises no order. A table's column is assigned and so replaces a view's,
            // while a view's is only added where there is none, so the table's wins whichever row
            // comes first.
            if (kind == "T")
                triggers_[name] = {Text(*q, 2), Text(*q, 3)};
            else if (kind == "C")
                computed_[name] = {Text(*q, 2), Text(*q, 3)};
            else if (kind == "c")
                // A view's expression column; a view column that reads a table's
                // computed field shares its source, and the table's is the one.
                computed_.try_emplace(name, Text(*q, 2), Text(*q, 3));
            else
                views_[name] = kind == "V";
        }
        q->Close();
    }

    // The fallback applies only to names missing from RDB$RELATIONS; for the others the catalogue
    // decides.
    TKind RelationKind(const std::string& name, TKind otherwise) const
    {
        const auto it = views_.find(name);
        return it == views_.end() ? otherwise : it->second ? TKind::View : TKind::Table;
    }

    // The rows of the objects that read `node`.
    std::vector<const TRow*> ReadersOf(const TGraphNode& node) const
    {
        auto rowsAt = [this](const std::string& key) {
            const auto it = byKey_.find(key);
            return it == byKey_.end() ? std::vector<const TRow*>() : it->second;
        };
        // Routines are looked up with an empty package, so readers of a packaged routine with the
        // same name are not mixed in; those are reached through the package node. Kinds that fall
        // to the default have no readers here and end their path.
        switch (node.kind) {
        case TKind::View: return rowsAt(RelationKey(node.name));
        case TKind::Procedure: return rowsAt(RoutineKey(otProcedure, {}, node.name));
        case TKind::Function: return rowsAt(RoutineKey(otFunction, {}, node.name));
        case TKind::PackageBody: return rowsAt(PackageKey(node.name));
        case TKind::ComputedField: {
            // Whatever reads the table's column reads the computed field.
            std::vector<const TRow*> readers;
            // Dependency rows name the table and the column, not the computed field itself, so the
            // table's readers are narrowed down by field name.
            for (const TRow* row : rowsAt(RelationKey(node.relation)))
                if (row->field == node.name)
                    readers.push_back(row);
            return readers;
        }
        default: return {};
        }
    }

    // Turns the dependent side of a row into a node with the name a user knows it by. The depth is
    // left to the caller, and several rows may give equal nodes, which Node then merges.
    TGraphNode Dependant(const TRow& row) const
    {
        TGraphNode node;
        node.name = row.dependent;
        switch (row.dependentType) {
        case otView: node.kind = TKind::View; break;
        case otProcedure: node.kind = TKind::Procedure; break;
        case otFunction: node.kind = TKind::Function; break;
        // Header and body become the same kind, so a package that reads something in both appears
        // once.
        case otPackageHeader:
        case otPackageBody: node.kind = TKind::PackageBody; break;
        case otValidation: node.kind = TKind::DomainCheck; break;
        case otExpressionIndex: node.kind = TKind::ExpressionIndex; break;
        case otTrigger: {
            node.kind = TKind::Trigger;
            // A trigger without a table, such as a database trigger, keeps an empty relation, and
            // Label then leaves out the "on" part.
            const auto it = triggers_.find(row.dependent);
            if (it != triggers_.end()) {
                node.relation = it->second.first;
                // The engine enforces a check constraint through system triggers, one for insert
                // and one for update. Both take the constraint's name here and so become one node.
                if (!it->second.second.empty()) {
                    node.kind = TKind::CheckConstraint;
                    node.name = it->second.second;
                }
            }
            break;
        }
        case otComputed: {
            // The dependent name of such a row is the field source, often a generated one like
            // RDB$12, and computed_ translates it into table and column.
            const auto it = computed_.find(row.dependent);
            if (it != computed_.end()) {
                node.kind = TKind::ComputedField;
                node.relation = it->second.first;
                node.name = it->second.second;
            } else {
                // With no column known the raw code is kept. It is part of the node's key and
                // shows in the label of an object of another kind.
                node.type = row.dependentType;
            }
            break;
        }
        default: node.type = row.dependentType; break;
        }
        return node;
    }

    // What the view reads, with the fields it uses of each.
    void AddReads(const std::string& view, size_t rootIndex)
    {
        for (const TRow& row : rows_) {
            // The type is compared too, since a trigger or routine may bear the view's name.
            if (row.dependent != view || row.dependentType != otView)
                continue;
            TGraphNode read;
            // A negative depth marks a node that is only read by the view: Sort puts it at the end
            // and Dot draws it dashed. It has no effect on a node the walk already added.
            read.depth = -1;
            // A packaged routine is named in full here, as "PK.CALC", and is a node of its own
            // beside any node for the package.
            read.name = row.package.empty() ? row.dependedOn : row.package + "." + row.dependedOn;
            read.kind = row.dependedOnType == otProcedure ? TKind::Procedure
                        : row.dependedOnType == otFunction ? TKind::Function
                                                            : RelationKind(row.dependedOn, TKind::Table);
            const size_t from = Node(read);
            if (from != rootIndex)
                Edge(from, rootIndex, row.field);
        }
    }

    // The node's place, added when it is new (a node keeps the depth it was first found at).
    size_t Node(const TGraphNode& node)
    {
        auto key = std::make_tuple(static_cast<int>(node.kind), node.relation, node.name, node.type);
        // The size is taken before the node is appended, so it is the index the new node will
        // have.
        const auto [it, added] = nodeIndex_.try_emplace(key, graph_->nodes.size());
        if (added)
            graph_->nodes.push_back(node);
        return it->second;
    }

    // Keeps one edge for each pair of nodes and gathers the fields of repeated rows on it. An
    // empty field still creates the edge but adds nothing to its label.
    void Edge(size_t from, size_t to, const std::string& field)
    {
        const auto [it, added] = edgeIndex_.try_emplace({from, to}, graph_->edges.size());
        if (added)
            graph_->edges.push_back({from, to, {}});
        auto& fields = graph_->edges[it->second].fields;
        if (field.empty() || std::find(fields.begin(), fields.end(), field) != fields.end())
            return;
        // A package's routine is named alone only while none of its fields is.
        const std::string routine = field.substr(0, field.find('.')) + ".";
        // With "CALC" listed, a later "CALC.RESULT" replaces it; with "CALC.RESULT" listed, a
        // later "CALC" is dropped. The result is the same in either row order. Plain column names
        // contain no dot and pass through the first branch unless a dotted entry begins with them.
        if (field.find('.') == std::string::npos) {
            if (std::any_of(fields.begin(), fields.end(), [&](const std::string& f) { return f.rfind(routine, 0) == 0; }))
                return;
        } else {
            fields.erase(std::remove(fields.begin(), fields.end(), routine.substr(0, routine.size() - 1)), fields.end());
        }
        fields.push_back(field);
    }

    // Gives the graph an order that does not depend on how the server returned the rows, so the
    // same catalogue yields the same text.
    static void Sort(TDependencyGraph& graph)
    {
        // The view first, its dependants by depth, kind and label, what it reads last.
        std::vector<size_t> order(graph.nodes.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        auto rank = [&](size_t i) {
            const TGraphNode& n = graph.nodes[i];
            // False sorts before true, which keeps index 0 in front. The depth of -1 is swapped
            // for 1 << 30, because as it stands it would come before the real depths.
            return std::make_tuple(i != 0, n.depth < 0 ? 1 << 30 : n.depth, static_cast<int>(n.kind), n.Label());
        };
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
        // The inverse of order: with order 0, 2, 3, 1 the node once at 1 now stands at 3, so
        // place[1] is 3 and edges that named 1 are set to 3.
        std::vector<size_t> place(order.size());
        std::vector<TGraphNode> nodes;
        for (size_t i = 0; i < order.size(); ++i) {
            place[order[i]] = i;
            // The nodes are moved out only now, as rank reads their labels during the sort above.
            nodes.push_back(std::move(graph.nodes[order[i]]));
        }
        graph.nodes = std::move(nodes);
        for (TGraphEdge& edge : graph.edges) {
            edge.from = place[edge.from];
            edge.to = place[edge.to];
            std::sort(edge.fields.begin(), edge.fields.end());
        }
        // Sorted after the renumbering, since the comparison has to use the new indexes.
        std::sort(graph.edges.begin(), graph.edges.end(),
                  [](const TGraphEdge& a, const TGraphEdge& b) { return std::tie(a.from, a.to) < std::tie(b.from, b.to); });
    }

    TKDXDatabase& db_;
    TKDXTransaction& tr_;
    // A deque does not move its elements when it grows at the end, which suits the pointers kept
    // in byKey_.
    std::deque<TRow> rows_;
    std::unordered_map<std::string, std::vector<const TRow*>> byKey_;
    std::map<std::string, std::pair<std::string, std::string>> triggers_;  // trigger: relation, check constraint
    std::map<std::string, std::pair<std::string, std::string>> computed_;  // field source: relation, column
    std::map<std::string, bool> views_;                                    // relation: is a view
    // Points at the local graph of the running Read and must not be used after it returns.
    TDependencyGraph* graph_ = nullptr;
    std::map<std::tuple<int, std::string, std::string, int>, size_t> nodeIndex_;
    std::map<std::pair<size_t, size_t>, size_t> edgeIndex_;
};

std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// A DOT string's contents: quotes and backslashes escaped.
std::string DotQuoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        // The name A"B is written as "A\"B"; without the backslash the quote would end the string
        // early.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A Mermaid label: in quotes, with its own quotes written as an entity.
std::string MermaidQuoted(const std::string& text) { return "\"" + ReplaceStr(text, "\"", "#quot;") + "\""; }

} // namespace

// The text shown in both drawings, and also the last sort criterion within a depth and kind, so a
// change of wording can change the order of nodes.
std::string TGraphNode::Label() const
{
    switch (kind) {
    case TKind::View: return "view " + name;
    case TKind::Table: return "table " + name;
    case TKind::Procedure: return "procedure " + name;
    case TKind::Function: return "function " + name;
    case TKind::PackageBody: return "package body " + name;
    case TKind::Trigger: return "trigger " + name + (relation.empty() ? "" : " on " + relation);
    case TKind::ComputedField: return "computed field " + relation + "." + name;
    case TKind::CheckConstraint: return "check constraint " + name + " on " + relation;
    case TKind::DomainCheck: return "check of domain " + name;
    case TKind::ExpressionIndex: return "expression index " + name;
    case TKind::Other: break;
    }
    return "object " + name + " (type " + std::to_string(type) + ")";
}

TOutcomeOf<TDependencyGraph> TDependencyGraph::Read(TKDXDatabase& database, const std::string& view,
                                                    const TOptions& options)
{
    return Attempt([&] {
        TKDXTransaction tr;
        tr.Name = "DependencyGraph";
        tr.SetDefaultDatabase(&database);
        // Read-only with a snapshot: the dependency rows and the names come from two queries and
        // have to describe the same state of the catalogue, or a row could refer to an object the
        // second query no longer shows.
        tr.TRParams().Assign({"read", "nowait", "concurrency"});
        TOwnTransaction own(tr);
        // The reader is a temporary and is gone after this line. The graph can outlive it because
        // it holds copied names and indexes, not pointers into the rows.
        TDependencyGraph graph = TReader(database, tr).Read(view, options);
        own.Commit();
        return graph;
    });
}

// Nodes are called n0, n1 and so on by index, so object names appear only inside quoted labels and
// cannot clash with DOT syntax.
std::string TDependencyGraph::Dot() const
{
    std::string text = "digraph dependants {\n  rankdir=LR;\n  node [shape=box];\n";
    for (size_t i = 0; i < nodes.size(); ++i) {
        text += "  n" + std::to_string(i) + " [label=" + DotQuoted(nodes[i].Label());
        // Index 0 is the view because Sort keeps it in front. Nodes the view only reads are dashed
        // to set them apart from its dependants.
        if (i == 0)
            text += ", style=\"bold,filled\", fillcolor=\"#ffe08a\"";
        else if (nodes[i].depth < 0)
            text += ", style=dashed";
        text += "];\n";
    }
    for (const TGraphEdge& edge : edges) {
        text += "  n" + std::to_string(edge.from) + " -> n" + std::to_string(edge.to);
        if (!edge.fields.empty())
            text += " [label=" + DotQuoted(Joined(edge.fields)) + "]";
        text += ";\n";
    }
    return text + "}\n";
}

std::string TDependencyGraph::Mermaid() const
{
    std::string text = "flowchart LR\n";
    for (size_t i = 0; i < nodes.size(); ++i)
        text += "  n" + std::to_string(i) + "[" + MermaidQuoted(nodes[i].Label()) + "]\n";
    for (const TGraphEdge& edge : edges) {
        // The label sits between bars after the arrow and is left out whole when no field is
        // known, so no empty label is written.
        text += "  n" + std::to_string(edge.from) + " -->";
        if (!edge.fields.empty())
            text += "|" + MermaidQuoted(Joined(edge.fields)) + "|";
        text += " n" + std::to_string(edge.to) + "\n";
    }
    // The class line names n0, so it is written only when that node exists; an empty graph gives
    // just the first line.
    if (!nodes.empty())
        text += "  classDef altered stroke-width:3px,fill:#ffe08a\n  class n0 altered\n";
    return text;
}

} // namespace qv
