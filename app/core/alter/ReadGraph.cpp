/*
 * Answers questions on who reads whom from the edges its source hands over. Reaches walks down,
 * from what a text reads to what that reads in turn, and keeps the fetched reads in walked_, so an
 * object is asked for once in the life of the graph. Order walks up, from redefined views to their
 * readers, and asks the source afresh on every call. A computed field travels as one string made
 * of relation and field, so objects and fields share the same sets. In both walks the new reads of
 * a redefined view replace its recorded ones.
 */
#include "app/core/alter/ReadGraph.h"

#include <algorithm>

namespace qv {

namespace {

bool Reader(int type)
{
    return type == Code(TObjectType::View) || type == Code(TObjectType::Procedure) ||
           type == Code(TObjectType::Function) || type == Code(TObjectType::PackageBody);
}

// A package header is only the target of a followed edge, not its reader. Its body has the same
// name and nodes carry no type, so the walk goes on from the header to what the body reads.
bool Readable(int type)
{
    return type == Code(TObjectType::Relation) || Reader(type) || type == Code(TObjectType::Package);
}

// A computed field's node: its relation and field apart by a byte no name holds.
constexpr char FieldSeparator = '\x1F';

} // namespace

bool TReadGraph::Walks(const TReadEdge& e)
{
    // The first two kinds are followed whatever the object types; the other two need a known type
    // at both ends, so a dependency recorded for a trigger is dropped.
    switch (e.kind) {
    case TReadEdge::TKind::ViewRelation:
    case TReadEdge::TKind::ComputedField: return true;
    case TReadEdge::TKind::Dependency:
    case TReadEdge::TKind::ReadsComputed: return Reader(e.readerType) && Readable(e.readType);
    }
    return false;
}

std::string TReadGraph::FieldNode(const std::string& relation, const std::string& field)
{
    return relation + FieldSeparator + field;
}

std::string TReadGraph::ReadNode(const TReadEdge& edge)
{
    return edge.kind == TReadEdge::TKind::ReadsComputed ? FieldNode(edge.read, edge.readField) : edge.read;
}

bool TReadGraph::OrdersViews(const TReadEdge& e)
{
    // A view that reads itself would wait for itself in Order and never become ready.
    if (e.reader == e.read)
        return false;
    // Procedures do not order anything, although Walks follows them: a view that reaches another
    // only through a procedure is not placed by it.
    return e.kind == TReadEdge::TKind::ViewRelation ||
           (e.kind == TReadEdge::TKind::Dependency && e.readerType == Code(TObjectType::View));
}

// ---- the edges, all at once ---------------------------------------------------------

TEdgeList::TEdgeList(std::function<std::vector<TReadEdge>()> load) : load_(std::move(load)) {}

TEdgeList::TEdgeList(std::vector<TReadEdge> edges)
    : load_([edges = std::move(edges)] { return edges; })
{
}

void TEdgeList::Load()
{
    if (loaded_)
        return;
    // The flag is set after the loader returns, so a loader that throws is called again at the
    // next question. The indexes hold positions in edges_, which does not change after this.
    edges_ = load_();
    loaded_ = true;
    for (size_t i = 0; i < edges_.size(); ++i) {
        byReader_[edges_[i].reader].push_back(i);
        byRead_[edges_[i].read].push_back(i);
    }
}

// The edges come grouped by reader in name order, and within one reader in the order they were
// loaded. An unknown name adds nothing.
std::vector<TReadEdge> TEdgeList::ReadsOf(const std::set<std::string>& readers)
{
    Load();
    std::vector<TReadEdge> found;
    for (const auto& name : readers)
        if (const auto at = byReader_.find(name); at != byReader_.end())
            for (const size_t i : at->second)
                found.push_back(edges_[i]);
    return found;
}

std::vector<TReadEdge> TEdgeList::ReadersOf(const std::set<std::string>& read)
{
    Load();
    std::vector<TReadEdge> found;
    for (const auto& name : read)
        if (const auto at = byRead_.find(name); at != byRead_.end())
            for (const size_t i : at->second)
                found.push_back(edges_[i]);
    return found;
}

// ---- the catalogue's edges ----------------------------------------------------------

std::vector<TReadEdge> TCatalogueEdges::ReadsOf(const std::set<std::string>& readers)
{
    return reads_.ReadEdgesOf(std::vector<std::string>(readers.begin(), readers.end()));
}

std::vector<TReadEdge> TCatalogueEdges::ReadersOf(const std::set<std::string>& read)
{
    return reads_.ViewEdgesOn(std::vector<std::string>(read.begin(), read.end()));
}

// ---- the walks ---------------------------------------------------------------------

void TReadGraph::Fetch(const std::vector<std::string>& names)
{
    std::set<std::string> wanted;
    for (const auto& name : names)
        if (!walked_.count(name))
            wanted.insert(name);
    if (wanted.empty())
        return;
    // Every wanted name gets an entry, even if no edge comes back for it, so an object that reads
    // nothing is not asked for again.
    for (const auto& name : wanted)
        walked_[name];
    // Two edges may lead to one node, as when a view's FROM and its recorded dependency both name
    // T; the list then holds T once.
    const auto add = [](std::vector<std::string>& reads, std::string node) {
        if (std::find(reads.begin(), reads.end(), node) == reads.end())
            reads.push_back(std::move(node));
    };
    for (const auto& edge : source_.ReadsOf(wanted)) {
        if (!Walks(edge))
            continue;
        TWalked& walked = walked_[edge.reader];
        if (edge.kind != TReadEdge::TKind::ComputedField) {
            add(walked.reads, ReadNode(edge));
            continue;
        }
        // What the computed field reads: a relation, and the field of it where one is named
        // (which leads on where that field is itself computed).
        auto& reads = walked.computed[edge.readerField];
        // A field computed from its own table must not lead to the table as a whole: T.C reading
        // T.A adds only the node of T.A, while T.C reading U.B adds both U and the node of U.B.
        if (edge.read != edge.reader)
            add(reads, edge.read);
        if (!edge.readField.empty())
            add(reads, FieldNode(edge.read, edge.readField));
    }
}

// A field without an entry under its relation ends the walk: it is a plain column, or a computed
// one that reads nothing. The reference points into walked_ and survives later fetches, since
// inserting into a std::map does not move its elements.
const std::vector<std::string>& TReadGraph::WalkedReads(const std::string& node)
{
    static const std::vector<std::string> none;
    const size_t separator = node.find(FieldSeparator);
    if (separator == std::string::npos) {
        Fetch({node});
        return walked_[node].reads;
    }
    const std::string relation = node.substr(0, separator);
    Fetch({relation});
    const TWalked& walked = walked_[relation];
    const auto field = walked.computed.find(node.substr(separator + 1));
    return field == walked.computed.end() ? none : field->second;
}

std::vector<std::string> TReadGraph::Reads(const std::string& name) { return WalkedReads(name); }

// A relation with no such field gets no key in the result.
std::map<std::string, std::vector<std::string>> TReadGraph::ComputedFieldsOf(const std::vector<std::string>& relations)
{
    Fetch(relations);
    std::map<std::string, std::vector<std::string>> fields;
    for (const auto& relation : relations)
        for (const auto& [field, reads] : walked_[relation].computed)
            fields[relation].push_back(field);
    return fields;
}

std::vector<std::string> TReadGraph::WalkStart(const std::vector<std::string>& reads,
                                               const std::function<bool(const std::string& field)>& readsField)
{
    std::vector<std::string> start = reads;
    std::vector<std::string> objects;
    for (const auto& name : reads)
        if (name.find(FieldSeparator) == std::string::npos)
            objects.push_back(name);
    // The predicate sees the field's name without its relation: if T1 and T2 both compute TOTAL
    // and it accepts TOTAL, both nodes are added.
    for (const auto& [relation, fields] : ComputedFieldsOf(objects))
        for (const auto& field : fields)
            if (readsField(field))
                start.push_back(FieldNode(relation, field));
    return start;
}

std::optional<std::string> TReadGraph::Reaches(const std::vector<std::string>& from, const std::set<std::string>& targets,
                                               const TNewReads& newReads, std::set<std::string> visited)
{
    // Level by level, so that a source reading by name is asked once a level.
    std::vector<std::string> level;
    // Targets are tested before `visited`, here and below, so a target is reported even if the
    // caller listed it as visited.
    for (const auto& name : from) {
        if (targets.count(name))
            return name;
        if (visited.insert(name).second)
            level.push_back(name);
    }
    while (!level.empty()) {
        std::vector<std::string> stored;
        // A redefined view needs no fetch, as its recorded reads are not used. A field's node is
        // cut to its relation; a plain name has no separator and stays whole.
        for (const auto& node : level)
            if (!newReads.count(node))
                stored.push_back(node.substr(0, node.find(FieldSeparator)));
        Fetch(stored);
        std::vector<std::string> next;
        for (const auto& node : level) {
            const auto redefined = newReads.find(node);
            for (const auto& read : redefined != newReads.end() ? redefined->second : WalkedReads(node)) {
                if (targets.count(read))
                    return read;
                // A node enters a level only on its first visit, which also ends the loop on
                // circular reads.
                if (visited.insert(read).second)
                    next.push_back(read);
            }
        }
        level = std::move(next);
    }
    return std::nullopt;
}

std::vector<std::string> TReadGraph::Order(const TNewReads& redefined)
{
    // Who reads each node: views that read it now (not by a text being replaced),
    // and redefined views whose new text reads it.
    std::map<std::string, std::vector<std::string>> readers;
    std::set<std::string> nodes;
    std::set<std::string> frontier;
    for (const auto& [view, reads] : redefined) {
        nodes.insert(view);
        frontier.insert(view);
    }
    // A view enters the frontier once, when it first joins nodes, so its list of readers is filled
    // in a single turn.
    while (!frontier.empty()) {
        std::map<std::string, std::set<std::string>> found;
        for (const auto& edge : source_.ReadersOf(frontier))
            if (OrdersViews(edge) && !redefined.count(edge.reader))
                found[edge.read].insert(edge.reader);
        for (const auto& [view, reads] : redefined)
            for (const auto& relation : reads)
                if (relation != view && frontier.count(relation))
                    found[relation].insert(view);
        std::set<std::string> next;
        for (const auto& relation : frontier) {
            auto& list = readers[relation];
            for (const auto& reader : found[relation]) {
                list.push_back(reader);
                if (nodes.insert(reader).second)
                    next.insert(reader);
            }
        }
        frontier = std::move(next);
    }
    // Counts the reads each view still waits for. With V2 reading V1, and V3 reading both, the
    // counts are 0, 1 and 2; placing V1 leaves 0 and 1, placing V2 leaves V3 at 0, and the order
    // is V1, V2, V3.
    std::map<std::string, int> incoming;
    for (const auto& node : nodes)
        for (const auto& reader : readers[node])
            if (nodes.count(reader))
                ++incoming[reader];
    std::vector<std::string> ordered;
    std::set<std::string> placed, ready;
    for (const auto& node : nodes)
        if (!incoming[node])
            ready.insert(node);
    while (!ready.empty()) {
        const std::string node = *ready.begin();
        ready.erase(ready.begin());
        ordered.push_back(node);
        placed.insert(node);
        for (const auto& reader : readers[node])
            if (nodes.count(reader) && --incoming[reader] == 0)
                ready.insert(reader);
    }
    // Views on a circle, and those that read from one, never come down to zero. They are still
    // returned, so no view drops out of the result.
    for (const auto& node : nodes)
        if (!placed.count(node))
            ordered.push_back(node);
    return ordered;
}

} // namespace qv
