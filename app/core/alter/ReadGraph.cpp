#include "app/core/alter/ReadGraph.h"

#include <algorithm>

namespace qv {

bool TReadGraph::Walks(const TReadEdge& e)
{
    if (e.kind != TReadEdge::TKind::Dependency)
        return true;
    const bool reader = e.readerType == Code(TObjectType::View) || e.readerType == Code(TObjectType::Procedure);
    const bool read = e.readType == Code(TObjectType::Relation) || e.readType == Code(TObjectType::View) ||
                      e.readType == Code(TObjectType::Procedure);
    return reader && read;
}

bool TReadGraph::OrdersViews(const TReadEdge& e)
{
    if (e.reader == e.read)
        return false;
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
    edges_ = load_();
    loaded_ = true;
    for (size_t i = 0; i < edges_.size(); ++i) {
        byReader_[edges_[i].reader].push_back(i);
        byRead_[edges_[i].read].push_back(i);
    }
}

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

TEdgeList& TCatalogueEdges::All()
{
    if (!all_)
        all_ = std::make_unique<TEdgeList>(reads_.ReadEdges());
    return *all_;
}

std::vector<TReadEdge> TCatalogueEdges::ReadsOf(const std::set<std::string>& readers)
{
    if (walk_ == TWalk::All)
        return All().ReadsOf(readers);
    return reads_.ReadEdgesOf(std::vector<std::string>(readers.begin(), readers.end()));
}

std::vector<TReadEdge> TCatalogueEdges::ReadersOf(const std::set<std::string>& read)
{
    // The walk's edges hold the views' own, where they were read.
    if (walk_ == TWalk::All)
        return All().ReadersOf(read);
    if (!views_)
        views_ = std::make_unique<TEdgeList>(reads_.ViewEdges());
    return views_->ReadersOf(read);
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
    for (const auto& name : wanted)
        walked_[name];
    for (const auto& edge : source_.ReadsOf(wanted)) {
        if (!Walks(edge))
            continue;
        auto& reads = walked_[edge.reader];
        if (std::find(reads.begin(), reads.end(), edge.read) == reads.end())
            reads.push_back(edge.read);
    }
}

const std::vector<std::string>& TReadGraph::WalkedReads(const std::string& name)
{
    Fetch({name});
    return walked_[name];
}

std::vector<std::string> TReadGraph::Reads(const std::string& name) { return WalkedReads(name); }

std::optional<std::string> TReadGraph::Reaches(const std::vector<std::string>& from, const std::set<std::string>& targets,
                                               const TNewReads& newReads, std::set<std::string> visited)
{
    // Level by level, so that a source reading by name is asked once a level.
    std::vector<std::string> level;
    for (const auto& name : from) {
        if (targets.count(name))
            return name;
        if (visited.insert(name).second)
            level.push_back(name);
    }
    while (!level.empty()) {
        std::vector<std::string> stored;
        for (const auto& name : level)
            if (!newReads.count(name))
                stored.push_back(name);
        Fetch(stored);
        std::vector<std::string> next;
        for (const auto& name : level) {
            const auto redefined = newReads.find(name);
            for (const auto& read : redefined != newReads.end() ? redefined->second : walked_[name]) {
                if (targets.count(read))
                    return read;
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
    for (const auto& node : nodes)
        if (!placed.count(node))
            ordered.push_back(node);
    return ordered;
}

} // namespace qv
