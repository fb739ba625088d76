#include "app/core/alter/Proof.h"

#include "app/core/ViewCatalogue.h"
#include "app/core/alter/AlterSession.h"
#include "app/core/alter/ReadGraph.h"
#include "client/KDXError.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <map>

namespace qv {

TProof TProver::Prove(const TViewDefinition& definition)
{
    if (!definition.Complete())
        return ByTemporaryView(definition);
    TProof proof;
    // The server compiles the select and describes its columns: their names when
    // the text gives no list, and which are taken as they are from a relation.
    std::optional<std::vector<TAlterSession::TDescribedColumn>> described;
    try {
        described = session_.Prepare(definition.Select());
    } catch (const EKDXError&) {
        // A select alone is checked where a definition is not (Firebird 3 refuses
        // a PLAN with an index in a descending order that the same view takes):
        // what the server takes as a definition is proved as one. A text that
        // does not compile either way is refused with the select's own message.
        try {
            return ByTemporaryView(definition);
        } catch (const EKDXError&) {
        }
        throw;
    }
    if (!described)
        return proof;
    if (definition.HasColumnList()) {
        proof.columns = definition.Columns();
    } else {
        for (const auto& column : *described)
            proof.columns.push_back(TrimRight(column.alias));
    }
    for (size_t i = 0; i < proof.columns.size(); ++i)
        proof.plain.push_back(proof.columns.size() == described->size() && !(*described)[i].relation.empty());
    proof.proved = true;
    proof.reads = definition.NamesRead();
    return proof;
}

TProof TProver::ByTemporaryView(const TViewDefinition& definition)
{
    // The temporary name carries the attachment's number: two alterations at once
    // never reach for the same name, even before either commits.
    TProof proof;
    TCatalogueReads& reads = session_.Reads();
    const std::string temp = reads.TemporaryName("ALT$VIEW_" + reads.ConnectionNumber());
    if (!session_.Execute("SAVEPOINT QV_PROOF"))
        return proof;
    try {
        session_.Execute(definition.Statement("CREATE VIEW " + temp + " "));
        for (const auto& column : reads.Columns(temp)) {
            proof.columns.push_back(column.name);
            proof.plain.push_back(!column.baseField.empty());
        }
        proof.proved = true;
        // What the server recorded the temporary view to read at once (its FROM),
        // and what the text reads anywhere (subqueries are recorded only at commit).
        for (const auto& edge : reads.ReadEdgesOf({temp}))
            if (TReadGraph::Walks(edge) && edge.read != temp)
                proof.reads.push_back(TReadGraph::ReadNode(edge));
        for (const auto& name : definition.NamesRead())
            if (std::find(proof.reads.begin(), proof.reads.end(), name) == proof.reads.end())
                proof.reads.push_back(name);
    } catch (...) {
        try {
            session_.Execute("ROLLBACK TO SAVEPOINT QV_PROOF");
        } catch (...) {
            // The caller rolls the whole transaction back.
        }
        throw;
    }
    session_.Execute("ROLLBACK TO SAVEPOINT QV_PROOF");
    return proof;
}

TProof TProver::FromHeader(const TViewDefinition& definition)
{
    TProof proof;
    proof.proved = true;
    proof.columns = definition.Columns();
    proof.plain.assign(proof.columns.size(), false);
    proof.reads = definition.NamesRead();
    return proof;
}

std::vector<TLostField> TProver::LostFields(const std::string& view, const std::vector<std::string>& columns)
{
    const Codepage cp = session_.Catalogue().ConnectionCodepage();
    std::vector<std::string> words;
    for (const auto& column : columns)
        words.push_back(UpperCase(column, cp));
    std::vector<TLostField> lost;
    // A dependant uses fields the view has: a text that keeps every one of them
    // loses none, and what its dependants use (many rows for a view with many)
    // need not be read.
    const auto now = session_.Reads().Columns(view);
    if (!now.empty() && std::all_of(now.begin(), now.end(), [&](const auto& column) {
            return std::find(words.begin(), words.end(), UpperCase(column.name, cp)) != words.end();
        }))
        return lost;
    for (const auto& used : session_.Reads().UsedFields(view))
        if (std::find(words.begin(), words.end(), UpperCase(used.field, cp)) == words.end())
            lost.push_back({used.dependant, used.field});
    return lost;
}

std::vector<std::string> TProver::LostFieldLines(const std::vector<TLostField>& lost)
{
    std::vector<std::string> lines;
    std::map<std::string, std::string> owners;  // implicit domain -> its note
    for (const auto& [dependant, field] : lost) {
        lines.push_back("[Error]: Object \"" + dependant + "\" dependence  from destroyed field \"" + field + "\"");
        // A computed field is recorded under its implicit domain: say which field that is.
        if (dependant.rfind("RDB$", 0) != 0)
            continue;
        auto known = owners.find(dependant);
        if (known == owners.end()) {
            const auto owner = session_.Reads().FieldOwner(dependant);
            std::string note;
            if (owner)
                note = "[Note]: " + dependant + " is the " + (owner->computed ? "computed field " : "column ") +
                       owner->relation + "." + owner->field;
            known = owners.emplace(dependant, note).first;
        }
        if (!known->second.empty())
            lines.push_back(known->second);
    }
    return lines;
}

std::optional<std::vector<std::string>> TProver::DroppedFieldLines(const TViewDefinition& definition,
                                                                   const std::string& view)
{
    TProof proof;
    try {
        proof = Prove(definition);
    } catch (const std::exception&) {
        return std::nullopt;  // the server does not compile it: nothing to compare
    }
    if (!proof.proved) {
        // Held back at the execution point: the column list as written, if there is one.
        if (!definition.Complete() || !definition.HasColumnList())
            return std::nullopt;
        proof = FromHeader(definition);
    }
    return LostFieldLines(LostFields(view, proof.columns));
}

std::vector<std::string> TProver::SharingViews(const std::string& view, const TProof& proof)
{
    std::vector<std::string> views;
    if (!proof.proved)
        return views;
    for (const auto& shared : session_.Reads().SharedExpressionColumns(view)) {
        const auto at = std::find(proof.columns.begin(), proof.columns.end(), shared.field);
        if (at == proof.columns.end() || !proof.plain[static_cast<size_t>(at - proof.columns.begin())])
            continue;
        for (auto& sharing : session_.Reads().ViewsSharing(shared.domain, view))
            views.push_back(std::move(sharing));
    }
    return views;
}

} // namespace qv
