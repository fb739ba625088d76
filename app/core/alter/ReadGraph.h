#pragma once
// What each object of the database reads, read once per alteration: the views a
// view selects from, what views and procedures read anywhere in their text
// (subqueries included, as the server records it when they are committed), and
// what computed fields read. Two walks stand on it:
// - the order of the redefinitions: the redefined views and every view built on
//   them, directly or through others, each after the views it reads;
// - the circular check: whether what a new text reads leads back to the view,
//   through views, procedures, functions, package bodies and the computed fields
//   of tables that are read: a table's computed field counts only where its own
//   column is read (a node of its own, FieldNode), never for the table as a whole.
//
// The graph asks its source only for the objects a walk reaches (ReadsOf,
// ReadersOf), a level of the walk at a time, so the catalogue's source reads
// them by name through the system tables' indices: what an alteration costs
// follows what it reaches, not the size of the database. TEdgeList holds edges
// given at once.

#include "app/core/alter/CatalogueReads.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv {

class TEdgeSource {
public:
    virtual ~TEdgeSource() = default;
    // The edges whose reader is one of these, and those whose read is one of these.
    virtual std::vector<TReadEdge> ReadsOf(const std::set<std::string>& readers) = 0;
    virtual std::vector<TReadEdge> ReadersOf(const std::set<std::string>& read) = 0;
};

// Every edge at once, loaded on the first question.
class TEdgeList final : public TEdgeSource {
public:
    explicit TEdgeList(std::function<std::vector<TReadEdge>()> load);
    explicit TEdgeList(std::vector<TReadEdge> edges);
    std::vector<TReadEdge> ReadsOf(const std::set<std::string>& readers) override;
    std::vector<TReadEdge> ReadersOf(const std::set<std::string>& read) override;

private:
    void Load();
    std::function<std::vector<TReadEdge>()> load_;
    bool loaded_ = false;
    std::vector<TReadEdge> edges_;
    std::map<std::string, std::vector<size_t>> byReader_, byRead_;
};

// The catalogue's edges, read by name as the walks reach them.
class TCatalogueEdges final : public TEdgeSource {
public:
    explicit TCatalogueEdges(TCatalogueReads& reads) : reads_(reads) {}
    std::vector<TReadEdge> ReadsOf(const std::set<std::string>& readers) override;
    std::vector<TReadEdge> ReadersOf(const std::set<std::string>& read) override;

private:
    TCatalogueReads& reads_;
};

class TReadGraph {
public:
    // What a redefined view reads by its new text, instead of what it reads now.
    using TNewReads = std::map<std::string, std::vector<std::string>>;

    explicit TReadGraph(TEdgeSource& source) : source_(source) {}

    // Whether the circular walk follows the edge: a view's FROM, what a view, a
    // procedure, a function or a package body reads of relations, views and
    // routines, what a table's computed field reads, and the computed fields read.
    static bool Walks(const TReadEdge& edge);
    // The walk's node for a table's computed field (what a text reads of it, and
    // what it reads itself): its relation and field.
    static std::string FieldNode(const std::string& relation, const std::string& field);
    // The node an edge leads to: its relation, or the computed field it reads.
    static std::string ReadNode(const TReadEdge& edge);
    // The names of each relation's computed fields that read anything (in one question).
    std::map<std::string, std::vector<std::string>> ComputedFieldsOf(const std::vector<std::string>& relations);
    // Where the circular walk starts from a new text that reads `reads`: those
    // objects, and the computed fields of them that `reads field` says it reads.
    std::vector<std::string> WalkStart(const std::vector<std::string>& reads,
                                       const std::function<bool(const std::string& field)>& readsField);
    // Whether the edge orders redefinitions: a view reading a relation (not itself).
    static bool OrdersViews(const TReadEdge& edge);

    // What the object reads, as the circular walk follows it: the relations of a
    // view's FROM, what a view or a routine reads (relations, views, routines,
    // and the computed fields it reads as their nodes); for a computed field's
    // node, what that field reads.
    std::vector<std::string> Reads(const std::string& name);
    // The first of `targets` that what `from` names (objects and computed
    // fields' nodes) leads to, walking every node at most once (`visited` are
    // left out); a redefined view is followed by its new reads.
    std::optional<std::string> Reaches(const std::vector<std::string>& from, const std::set<std::string>& targets,
                                       const TNewReads& newReads = {}, std::set<std::string> visited = {});
    // The redefined views and every view that reads one of them, directly or
    // through others, in an order where each comes after the views it reads (a
    // redefined view by its new reads); ties by name. A circular remainder
    // (committed by some other tool) comes last, by name.
    std::vector<std::string> Order(const TNewReads& redefined);

private:
    // What the walk follows from an object: what it reads itself, and what each
    // of its computed fields reads, by field.
    struct TWalked {
        std::vector<std::string> reads;
        std::map<std::string, std::vector<std::string>> computed;
    };
    // What the walk follows from the node (an object, or a computed field's node), fetched once.
    const std::vector<std::string>& WalkedReads(const std::string& node);
    // Fetches what the walk follows from each of these objects not fetched yet, in one question.
    void Fetch(const std::vector<std::string>& names);

    TEdgeSource& source_;
    std::map<std::string, TWalked> walked_;
};

} // namespace qv
