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

// ---- the walks ---------------------------------------------------------------------

const std::vector<std::string>& TReadGraph::WalkedReads(const std::string& name)
{
    if (const auto known = walked_.find(name); known != walked_.end())
        return known->second;
    std::vector<std::string> reads;
    for (const auto& edge : source_.ReadsOf({name}))
        if (Walks(edge) && std::find(reads.begin(), reads.end(), edge.read) == reads.end())
            reads.push_back(edge.read);
    return walked_.emplace(name, std::move(reads)).first->second;
}

std::vector<std::string> TReadGraph::Reads(const std::string& name) { return WalkedReads(name); }

std::optional<std::string> TReadGraph::Reaches(const std::vector<std::string>& from, const std::set<std::string>& targets,
                                               const TNewReads& newReads, std::set<std::string> visited)
{
    std::vector<std::string> pending(from.rbegin(), from.rend());
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (targets.count(name))
            return name;
        if (!visited.insert(name).second)
            continue;
        const auto redefined = newReads.find(name);
        const std::vector<std::string>& next = redefined != newReads.end() ? redefined->second : WalkedReads(name);
        for (auto it = next.rbegin(); it != next.rend(); ++it)
            pending.push_back(*it);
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
