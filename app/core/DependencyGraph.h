#pragma once
// Every object that depends on a view, directly or through others, with the
// fields each one uses of what it reads: the reach of an alteration, drawn as
// a graph (Graphviz DOT, Mermaid) or handed to a window as nodes and edges.
//
// Views built on views, procedures, functions and package bodies pass the
// dependency on; so does a computed field, to whatever reads its column.
// Triggers, check constraints (named by the constraint, not by the triggers
// the server makes for it), domain checks and expression indexes end a path.
// A packaged routine's dependencies are the package body's, so everything that
// calls a routine of the package is taken to depend on the view.
//
// The graph is read in three queries whatever its size: the dependency rows
// that can lie on a path (what relations, procedures and functions are read
// by), the triggers with their check constraints, the computed fields and the
// relations' kinds; the walk runs in memory and meets every object once. A
// recursive query over RDB$DEPENDENCIES would follow every path separately:
// routines that each call two others built on the same view double the paths
// at every level, and routines that call each other make them endless.

#include "app/core/Outcome.h"
#include "connection/KDXDatabase.h"

#include <string>
#include <vector>

namespace qv {

struct TGraphNode {
    enum class TKind { View, Table, Procedure, Function, PackageBody, Trigger, ComputedField, CheckConstraint,
                       DomainCheck, ExpressionIndex, Other };
    TKind kind = TKind::Other;
    std::string name;      // the object's own name; a computed field's column
    std::string relation;  // the table or view a trigger, constraint or computed field belongs to
    int depth = 0;         // 0 the view, 1 its direct dependants ...; -1 what the view reads
    int type = -1;         // RDB$DEPENDENT_TYPE of an object of another kind

    // "view V", "trigger T_BI on T", "computed field T.C", "check constraint CK on T".
    std::string Label() const;
};

// `from` is read by `to`, which uses `fields` of it (a routine's name when `from`
// is a package body).
struct TGraphEdge {
    size_t from = 0, to = 0;
    std::vector<std::string> fields;
};

class TDependencyGraph {
public:
    struct TOptions {
        int depth = 0;       // levels of dependants to follow; 0 follows them all
        bool reads = false;  // also what the view itself reads, one level
    };

    // Reads the graph of a view, in a read-only transaction of its own.
    static TOutcomeOf<TDependencyGraph> Read(TKDXDatabase& database, const std::string& view, const TOptions& options);

    // nodes[0] is the view; then its dependants by depth, kind and name, then what it reads.
    std::vector<TGraphNode> nodes;
    // Sorted by their nodes' places.
    std::vector<TGraphEdge> edges;

    // A DOT digraph for Graphviz, the view drawn bold.
    std::string Dot() const;
    // A Mermaid flowchart, for a ```mermaid block of a Markdown page.
    std::string Mermaid() const;
};

} // namespace qv
