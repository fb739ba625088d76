#include "app/core/alter/AlterInOne.h"

#include "app/core/DependencyGuard.h"
#include "app/core/ViewCatalogue.h"
#include "app/core/alter/EngineErrors.h"
#include "app/core/alter/ComputedRefresh.h"
#include "app/core/alter/MeaningGuard.h"
#include "app/core/alter/Proof.h"
#include "app/core/alter/ReadGraph.h"
#include "app/core/alter/StarExpansion.h"
#include "app/core/alter/TypeChanges.h"
#include "app/core/alter/TypedParameters.h"
#include "client/KDXError.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace qv {

namespace {

// A refusal whose error list is already written, line by line.
class TRefusal : public std::runtime_error {
public:
    TRefusal(std::vector<std::string> lines, bool asListed)
        : std::runtime_error("refused"), Lines(std::move(lines)), AsListed(asListed)
    {
    }
    std::vector<std::string> Lines;
    bool AsListed;  // the lost fields: shown as they are, without the closing line
};

TDependencyGuard::TQuery Query(TAlterSession& session)
{
    return [&session](const std::string& sql) { return session.Read(sql); };
}

// The BEFORE/AFTER and the events of an RDB$TRIGGER_TYPE (one to three of
// INSERT, UPDATE, DELETE, two bits each after the first).
std::string TriggerEvents(int type)
{
    std::string text = ((type + 1) & 1) == 0 ? "BEFORE" : "AFTER";
    const char* const events[] = {"", "INSERT", "UPDATE", "DELETE"};
    bool first = true;
    for (int slot = 1; slot <= 3; ++slot) {
        const int event = ((type + 1) >> (slot * 2 - 1)) & 3;
        if (!event)
            continue;
        text += std::string(first ? " " : " OR ") + events[event];
        first = false;
    }
    return text;
}

void RollbackInto(TAlterSession& session, std::vector<std::string>& lines)
{
    try {
        session.Rollback();
    } catch (const std::exception& failure) {
        lines.push_back(std::string("The rollback failed too: ") + failure.what());
    }
}

std::vector<std::string> LeftoverNotes(TAlterSession& session)
{
    std::vector<std::string> notes;
    for (const auto& view : session.Reads().LeftoverTemporaryViews())
        notes.push_back("[Note]: " + view +
                        " is left over from an alteration that did not finish; it was left alone, since dropping "
                        "a view can delete other objects' dependency rows: see what depends on it before you drop it");
    return notes;
}

// Where the circular walk starts from a new text: what it reads, and the
// computed fields of those tables it names (all of them under a star); a
// table's other computed fields read nothing of what the view reads.
std::vector<std::string> WalkStart(TReadGraph& graph, const std::vector<std::string>& reads, const TViewDefinition& d)
{
    const TNamesWritten& written = d.Written();
    return graph.WalkStart(reads, [&](const std::string& field) { return written.star || written.names.count(field); });
}

// One run's guard: what it read before the first change and what it means to redefine.
struct TRun {
    TDependencyGuard::TWatch watch;   // the names it reads rows by
    TDependencyGuard::TState before;  // their rows before the first change
    TDependencyGuard::TScope scope;
    std::set<std::string> interim;    // views given a stand-in definition in this run
};

// Gives the view a definition with its columns and types that reads nothing.
void StandIn(TAlterSession& session, TRun& run, const std::string& view)
{
    // The view's columns with the types they have, reading nothing: its dependants
    // keep what they use, and nothing it read holds it any more.
    std::string columns, values;
    for (const auto& column : session.Reads().ColumnTypes(view)) {
        std::string type = TypeSql(column.type);
        if (type.empty())
            type = "VARCHAR(1)";
        columns += (columns.empty() ? "" : ", ") + session.QName(column.name);
        values += std::string(values.empty() ? "" : ", ") + "CAST(NULL AS " + type + ")";
    }
    run.scope.relations.insert(view);
    for (const auto& source : TDependencyGuard::FieldSources(Query(session), {view}))
        run.scope.fieldSources.insert(source);
    session.Execute("ALTER VIEW " + session.QName(view) + " (" + columns + ") AS SELECT " + values +
                    " FROM RDB$DATABASE");
}

// A statement that gives a dropped view back what went with it; a column's
// description names its column (which the view's new text may have renamed).
struct TRecreation {
    std::string statement;
    std::string view, column;
};

// The statements that give a dropped view back its descriptions, privileges and triggers.
std::vector<TRecreation> Recreation(TAlterSession& session, const std::string& view)
{
    // What goes with a view when it is dropped: its description and its
    // columns', its privileges (with their grant options and grantors) and the
    // triggers on it, as the statements that give them back.
    TCatalogueReads& reads = session.Reads();
    std::vector<TRecreation> statements;
    for (const auto& [name, description] : reads.Descriptions({view}))
        if (!description.empty())
            statements.push_back({"COMMENT ON VIEW " + session.QName(view) + " IS " + TCatalogueReads::Literal(description),
                                  view, {}});
    for (const auto& [column, description] : reads.ColumnDescriptions(view))
        if (!description.empty())
            statements.push_back({"COMMENT ON COLUMN " + session.QName(view) + "." + session.QName(column) + " IS " +
                                      TCatalogueReads::Literal(description),
                                  view, column});
    for (const auto& grant : reads.Grants(view))
        statements.push_back({grant.grant, view, {}});
    for (const auto& trigger : reads.TriggersOn(view))
        statements.push_back({"CREATE TRIGGER " + session.QName(trigger.name) + " FOR " + session.QName(view) +
                                  (trigger.inactive ? " INACTIVE " : " ACTIVE ") + TriggerEvents(trigger.type) +
                                  " POSITION " + std::to_string(trigger.sequence) + "\n" +
                                  Trim(reads.TriggerSource(trigger.name)),
                              view, {}});
    return statements;
}

// Error lines for what keeps the server from dropping a view along with `dropping`.
std::vector<std::string> DropBlockers(TAlterSession& session, const std::string& view,
                                      const std::set<std::string>& dropping)
{
    // The server refuses to drop a view while anything but the views dropped
    // with it and its own triggers depends on it.
    std::vector<std::string> lines;
    for (const auto& row : session.Reads().DependantsOf(view)) {
        if ((row.type == Code(TObjectType::View) && dropping.count(row.name)) ||
            (row.type == Code(TObjectType::Trigger) && row.triggerRelation == view) ||
            (row.type == Code(TObjectType::ComputedField) && dropping.count(row.fieldRelation)))
            continue;
        TDependencyGuard::TDependency d;
        d.dependent = row.name;
        d.dependentType = row.type;
        lines.push_back("[Error]:View " + view + " must be dropped and created again to let go of a field its view " +
                        "gives up, and " + TDependencyGuard::DependantName(Query(session), d) +
                        " depends on it: redefine it in the same file, or change it first");
    }
    // Created again, the view would belong to whoever runs the alteration, with that user's rights.
    const std::string owner = session.Reads().OwnerOf(view), user = session.Reads().CurrentUser();
    if (!owner.empty() && owner != user)
        lines.push_back("[Error]:View " + view + " must be dropped and created again to let go of a field its view " +
                        "gives up, and it belongs to " + owner + ": created again by " + user + " it would belong to " +
                        user + ". Run the alteration as " + owner);
    return lines;
}

// The redefinitions of one run, in order, and what they leave for the next.
class TRedefinition {
public:
    TRedefinition(const TAlterPlan& plan, TAlterSession& session, TRun& run, TReadGraph& graph)
        : plan_(plan), session_(session), run_(run), graph_(graph), prover_(session)
    {
    }

    // What each new text reads, the proofs that can come first, the circular check.
    void Prepare();
    const TReadGraph::TNewReads& NewReads() const { return newReads_; }
    // A view of the set, at its turn.
    void Define(const TAlterPlan::TItem& item);
    bool Dropped(const std::string& view) const { return dropped_.count(view) != 0; }
    // The views of the set whose column list changes (or is not known before
    // their turn), with the columns they have now.
    TStarExpansion::TColumns ChangingColumns(const std::map<std::string, std::vector<TCatalogueReads::TColumn>>& now) const;
    // What the dropped views had, given back at the end.
    const std::vector<TRecreation>& Recreate() const { return recreate_; }

private:
    TProof ProofAtTurn(const TAlterPlan::TItem& item);
    [[noreturn]] void Refuse(const std::string& view, const EKDXError& failure);

    const TAlterPlan& plan_;
    TAlterSession& session_;
    TRun& run_;
    TReadGraph& graph_;
    TProver prover_;
    TReadGraph::TNewReads newReads_;   // what each new text reads: for the order
    TReadGraph::TNewReads walkReads_;  // and as the circular walk follows it
    std::map<std::string, TProof> proofs_;               // proved before the first change
    std::map<std::string, std::vector<TLostField>> lost_;  // the lost fields found with them
    std::set<std::string> applied_, dropped_;
    std::vector<TRecreation> recreate_;
    std::map<std::string, std::vector<std::string>> holds_;  // redefined dependant -> fields it must let go
};

void TRedefinition::Prepare()
{
    // What each new text reads, from the text (the server can describe a text
    // only once the views it reads have their new definitions).
    std::set<std::string> members;
    for (const auto& item : plan_.Items()) {
        members.insert(item.view);
        newReads_[item.view] = item.definition ? item.definition->NamesRead() : std::vector<std::string>{};
        walkReads_[item.view] = item.definition ? WalkStart(graph_, newReads_[item.view], *item.definition)
                                                : std::vector<std::string>{};
    }
    // A text that reads nothing the alteration redefines is proved by the server
    // now: what it compiles against will not change before its turn.
    for (const auto& name : plan_.Names()) {
        const TAlterPlan::TItem& item = *plan_.Find(name);
        if (!item.definition)
            continue;
        std::set<std::string> others = members;
        others.erase(name);
        if (!others.empty() && graph_.Reaches(walkReads_[name], others, walkReads_))
            continue;
        try {
            proofs_[name] = prover_.Prove(*item.definition);
        } catch (const EKDXError& failure) {
            Refuse(name, failure);
        }
        // Alone, the view has no dependant that the set redefines: a field it
        // loses is lost, and that is said before any circular definition.
        if (plan_.Items().size() == 1 && proofs_[name].proved) {
            lost_[name] = prover_.LostFields(name, proofs_[name].columns);
            if (!lost_[name].empty())
                throw TRefusal(prover_.LostFieldLines(lost_[name]), true);
        }
    }
    // Circular definitions across the whole set.
    for (const auto& name : plan_.Names()) {
        const TAlterPlan::TItem& item = *plan_.Find(name);
        if (!item.definition)
            continue;
        const auto proved = proofs_.find(name);
        const auto from = proved != proofs_.end() && proved->second.proved
                              ? WalkStart(graph_, proved->second.reads, *item.definition)
                              : walkReads_[name];
        if (graph_.Reaches(from, {name}, walkReads_))
            throw EDatabaseError("Circular View dependencies not allowed");
    }
}

TStarExpansion::TColumns TRedefinition::ChangingColumns(
    const std::map<std::string, std::vector<TCatalogueReads::TColumn>>& now) const
{
    TStarExpansion::TColumns changing;
    for (const auto& item : plan_.Items()) {
        if (!item.definition)
            continue;
        std::vector<std::string> old;
        if (const auto found = now.find(item.view); found != now.end())
            for (const auto& column : found->second)
                old.push_back(column.name);
        std::optional<std::vector<std::string>> columns;
        if (const auto proved = proofs_.find(item.view); proved != proofs_.end() && proved->second.proved)
            columns = proved->second.columns;
        else if (item.definition->Complete() && item.definition->HasColumnList())
            columns = item.definition->Columns();
        if (!columns || *columns != old)
            changing[item.view] = std::move(old);
    }
    return changing;
}

void TRedefinition::Refuse(const std::string& view, const EKDXError& failure)
{
    // A redefined dependant whose new text still uses a field its view gives up.
    std::vector<TLostField> still;
    if (IsUnknownColumn(failure)) {
        const std::string message = failure.what();
        for (const auto& field : holds_[view])
            if (message.find(field) != std::string::npos)
                still.push_back({view, field});
    }
    if (!still.empty())
        throw TRefusal(prover_.LostFieldLines(still), true);
    // Alone, the text is the alteration: the server's message says it all.
    if (plan_.Items().size() == 1)
        throw;
    std::vector<std::string> refusal{"[Error]:The text of view " + view + " does not compile:"};
    for (const auto& line : ErrorListLines(failure.what()))
        refusal.push_back(line);
    throw TRefusal(refusal, false);
}

TProof TRedefinition::ProofAtTurn(const TAlterPlan::TItem& item)
{
    if (const auto proved = proofs_.find(item.view); proved != proofs_.end())
        return proved->second;
    const TViewDefinition& d = *item.definition;
    // The names of a column list are the server's own reading of them, and the
    // definition statement compiles the text. The server describes a text only
    // where it must: without a list, or where the view has expression columns
    // that views built on it share (whether the new text keeps them expressions
    // decides their stand-ins). A prepared select expands every view under it,
    // which along a chain costs more than the definitions themselves.
    if (d.Complete() && d.HasColumnList() && session_.Reads().SharedExpressionColumns(item.view).empty())
        return TProver::FromHeader(d);
    try {
        try {
            return prover_.Prove(d);
        } catch (const EKDXError&) {
            // A prepared select sees the views it reads as committed; a text that
            // reads what this alteration has just defined anew compiles only as a
            // definition, which sees them as they are now.
            return prover_.ByTemporaryView(d);
        }
    } catch (const EKDXError& failure) {
        Refuse(item.view, failure);
    }
}

void TRedefinition::Define(const TAlterPlan::TItem& item)
{
    const std::string& name = item.view;
    const TViewDefinition& d = *item.definition;
    const TProof proof = ProofAtTurn(item);
    // A field the text gives up is fine when every dependant that used it is
    // redefined here; those not defined anew yet let go of it by being dropped.
    std::vector<TLostField> refused;
    std::set<std::string> needDrop;
    if (proof.proved) {
        const auto known = lost_.find(name);
        for (const auto& lost : known != lost_.end() ? known->second : prover_.LostFields(name, proof.columns)) {
            std::string owner = lost.dependant;
            if (owner.rfind("RDB$", 0) == 0) {
                // An expression column of a view is recorded under its implicit domain.
                if (const auto field = session_.Reads().FieldOwner(owner))
                    owner = field->relation;
            }
            if (dropped_.count(owner)) {
                // Dropped with a view it reads: created again from its text, which the server checks.
            } else if (!plan_.Find(owner)) {
                refused.push_back(lost);
            } else if (!applied_.count(owner)) {
                needDrop.insert(owner);
                holds_[owner].push_back(lost.field);
            }
            // A dependant already defined anew no longer holds what its old text read.
        }
    }
    if (!refused.empty())
        throw TRefusal(prover_.LostFieldLines(refused), true);
    std::set<std::string> standIns;
    for (const auto& view : prover_.SharingViews(name, proof))
        if (!applied_.count(view))
            standIns.insert(view);
    for (const auto& view : standIns)
        if (!needDrop.count(view) && run_.interim.insert(view).second)
            StandIn(session_, run_, view);
    if (!needDrop.empty()) {
        // A redefined view that still reads a field this one gives up lets go of
        // it only by being dropped: within one transaction the server checks a
        // column's users before it learns of their new definitions, except of
        // those being dropped. It is created again below with its new text, and
        // the views built on it from their own, with their descriptions,
        // privileges and triggers.
        std::map<std::string, std::vector<std::string>> roots;
        for (const auto& view : needDrop)
            roots[view] = {};
        std::vector<std::string> closure = graph_.Order(roots);
        std::reverse(closure.begin(), closure.end());
        const std::set<std::string> dropping(closure.begin(), closure.end());
        std::vector<std::string> blocked;
        for (const auto& view : closure)
            for (auto& line : DropBlockers(session_, view, dropping))
                blocked.push_back(std::move(line));
        if (!blocked.empty())
            throw TRefusal(blocked, false);
        for (const auto& view : closure)
            for (auto& statement : Recreation(session_, view))
                recreate_.push_back(std::move(statement));
        for (const auto& view : closure) {
            session_.Execute("DROP VIEW " + session_.QName(view));
            dropped_.insert(view);
            run_.scope.relations.insert(view);
        }
    }
    try {
        session_.Execute(d.Statement((dropped_.count(name) ? "CREATE VIEW " : "ALTER VIEW ") + session_.QName(name) + " "));
    } catch (const EKDXError& failure) {
        Refuse(name, failure);
    }
    applied_.insert(name);
}

// The stars of the dependants' texts that stand for a view whose columns change,
// written out as that view's columns were (the server would expand them again by
// position); a star that cannot be written out by name refuses the alteration.
void WriteOutStars(std::vector<TCatalogueReads::TStoredView>& views, const TStarExpansion::TColumns& changing,
                   const TServerNames& names)
{
    if (changing.empty())
        return;
    std::vector<std::string> lines;
    for (auto& view : views) {
        auto written = TStarExpansion::WriteOut(view.source, changing, names);
        for (const auto& problem : written.problems)
            lines.push_back("[Error]: View " + view.name + " selects * from a view this alteration changes, and its "
                            "columns cannot be written out by name (" + problem + "): the server would take other "
                            "columns under the same names. Give " + view.name + " a text of its own in the same "
                            "alteration");
        if (written.changed)
            view.source = std::move(written.text);
    }
    if (!lines.empty())
        throw TRefusal(std::move(lines), false);
}

void Begin(TAlterSession& session, TAlterListener& listener, std::vector<std::string>& notes)
{
    for (auto& note : LeftoverNotes(session))
        notes.push_back(std::move(note));
    listener.Begun(session);
}

// The columns whose types the redefinitions changed, read back in the transaction.
std::vector<std::string> TypeNotes(const TAlterPlan& plan, TAlterSession& session, const std::vector<std::string>& order,
                                   const std::vector<TCatalogueReads::TStoredView>& storedViews,
                                   const TTypeChanges::TColumns& before)
{
    std::map<std::string, std::string> selects;
    for (const auto& view : storedViews)
        selects[view.name] = view.source;
    for (const auto& item : plan.Items())
        if (item.definition && item.definition->Complete())
            selects[item.view] = item.definition->Select();
    TCatalogueReads& reads = session.Reads();
    return TTypeChanges::Notes(order, before, reads.ViewColumnTypes(order), selects, reads.Server().names);
}

// `guarded`: the guard reads its rows before the first change (an alteration
// that will be committed).
void Redefine(const TAlterPlan& plan, TAlterSession& session, TRun& run, std::vector<std::string>& order,
              std::vector<std::string>& notes, bool guarded = true)
{
    TCatalogueReads& reads = session.Reads();
    std::vector<std::string> missing;
    for (const auto& item : plan.Items())
        if (!reads.ViewExists(item.view))
            missing.push_back("[Error]:View " + item.view + " does not exist" + TAlterPlan::AtLine(item.line));
    if (!missing.empty())
        throw TRefusal(missing, false);

    TCatalogueEdges edges(reads);
    TReadGraph graph(edges);
    TRedefinition redefinition(plan, session, run, graph);
    redefinition.Prepare();
    order = graph.Order(redefinition.NewReads());

    // Everything sent is read, and put into the connection's set, before the first
    // change, with the implicit domains these definitions own now (the guard
    // leaves their rows to them).
    std::vector<std::string> stored;
    std::set<std::string> given;
    for (const auto& name : order) {
        const TAlterPlan::TItem* item = plan.Find(name);
        if (item && item->definition)
            given.insert(name);
        else
            stored.push_back(name);
    }
    // What every view of the order has before the first change: the dependants'
    // columns for the meaning guard, the redefined views' for the stars.
    const auto columns = reads.ColumnsOf(order);
    auto storedViews = reads.StoredViews(stored, &run.scope.fieldSources, &columns);
    for (const auto& source : TDependencyGuard::FieldSources(Query(session), given))
        run.scope.fieldSources.insert(source);
    // The guard's rows before the first change (the proofs' temporary views went
    // with their savepoints), by name: of these views, of what depends on them and
    // of what they read, now and by their new texts.
    std::set<std::string> newReads;
    for (const auto& [view, names] : redefinition.NewReads())
        newReads.insert(names.begin(), names.end());
    if (guarded) {
        run.watch = TDependencyGuard::Watch(session, {order.begin(), order.end()}, newReads);
        run.before = TDependencyGuard::Read(session, run.watch);
    }
    TMeaningGuard::TColumns dependants;
    for (const auto& name : stored)
        if (const auto found = columns.find(name); found != columns.end())
            dependants[name] = found->second;
    const TMeaningGuard meaning(std::move(dependants));
    WriteOutStars(storedViews, redefinition.ChangingColumns(columns), session.Database().Names());
    std::set<std::string> viewDomains;
    for (const auto& [view, list] : columns)
        for (const auto& column : list)
            if (column.baseField.empty())
                viewDomains.insert(column.fieldSource);
    TComputedRefresh computed(reads, order, viewDomains);
    std::vector<std::string> typed = order;
    for (auto& table : computed.Tables())
        typed.push_back(std::move(table));
    const TTypedParameters parameters(reads, typed);
    const TTypeChanges::TColumns typesBefore = reads.ViewColumnTypes(order);

    size_t next = 0;
    for (const auto& name : order) {
        run.scope.relations.insert(name);
        if (!given.count(name)) {
            // Views built on the set keep their old column types until they are defined again.
            session.Execute(reads.ViewStatement(storedViews[next++],
                                                redefinition.Dropped(name) ? TCatalogueReads::TVerb::Create
                                                                           : TCatalogueReads::TVerb::Alter));
            continue;
        }
        redefinition.Define(*plan.Find(name));
    }
    // What the dropped views had, given back; a column's description where the column still is.
    std::vector<std::string> recreated;
    for (const auto& r : redefinition.Recreate())
        if (!r.column.empty())
            recreated.push_back(r.view);
    const auto now = reads.ColumnsOf(recreated);
    for (const auto& r : redefinition.Recreate()) {
        if (!r.column.empty()) {
            const auto found = now.find(r.view);
            if (found == now.end() || std::none_of(found->second.begin(), found->second.end(),
                                                   [&](const auto& c) { return c.name == r.column; })) {
                notes.push_back("[Note]: The description of " + r.view + "." + r.column +
                                " was not given back: the view's new text has no such column");
                continue;
            }
        }
        session.Execute(r.statement);
    }
    for (const auto& domain : computed.Refresh(session))
        run.scope.fieldSources.insert(domain);
    for (auto& note : TypeNotes(plan, session, order, storedViews, typesBefore))
        notes.push_back(std::move(note));
    // Before the commit: every dependant means what it did, and no routine is
    // left typed by a domain that goes away.
    auto lines = meaning.Differences(reads.ColumnsOf(meaning.Dependants()));
    for (auto& line : parameters.Orphans(reads))
        lines.push_back(std::move(line));
    if (!lines.empty())
        throw TRefusal(std::move(lines), false);
}

std::vector<std::string> RepairAfterCommit(TAlterSession& session, TRun& run)
{
    // The server writes dependency rows as the transaction commits; what it
    // deleted then shows only now. The commit kept the alteration's snapshot, so
    // a row missing now went with this commit, not with another transaction's.
    // Each owner of a lost row is compiled again from its own stored definition,
    // which writes its rows anew.
    const auto query = Query(session);
    TCatalogueReads& reads = session.Reads();
    if (!session.Transaction().Active())
        return {};  // the commit was held back: nothing was committed
    const auto lost = TDependencyGuard::LostDependencies(
        run.before.dependencies, TDependencyGuard::Dependencies(TDependencyGuard::DependencyRows(session, run.watch)),
        run.scope);
    // Only reads since the commit: nothing to commit.
    if (lost.empty()) {
        session.Rollback();
        return {};
    }
    std::vector<std::string> notes;
    std::vector<std::string> statements;
    std::set<std::string> owners;
    const auto recompile = [&](const std::string& view) {
        statements.push_back(reads.ViewStatement(reads.StoredViews({view}).front(), TCatalogueReads::TVerb::Alter));
    };
    for (const auto& row : lost) {
        notes.push_back("[Note]: The server deleted the dependency of " + TDependencyGuard::DependantName(query, row) +
                        " on " + TDependencyGuard::DependedOnName(row) + " as the alteration was committed");
        if (!owners.insert(row.dependent).second)
            continue;
        if (row.dependentType == Code(TObjectType::View)) {
            recompile(row.dependent);
        } else if (row.dependentType == Code(TObjectType::ComputedField)) {
            const auto owner = reads.FieldOwner(row.dependent);
            if (!owner)
                continue;
            if (!owner->computed) {
                if (owners.insert(owner->relation).second)
                    recompile(owner->relation);
                continue;
            }
            statements.push_back(reads.ComputedFieldStatement(owner->relation, owner->field, row.dependent));
        } else if (row.dependentType == Code(TObjectType::Trigger)) {
            const std::string source = reads.TriggerSource(row.dependent);
            if (!Trim(source).empty())
                statements.push_back("ALTER TRIGGER " + session.QName(row.dependent) + " " + source);
        } else {
            notes.push_back("[Note]: Compile " + TDependencyGuard::DependantName(query, row) +
                            " again to restore its dependency rows");
        }
    }
    session.Rollback();
    if (statements.empty())
        return notes;
    try {
        session.Start();
        for (const auto& statement : statements)
            session.Execute(statement);
        session.Commit();
        // Whether the lost rows are back (others' work since is none of this check's business).
        session.Start();
        TDependencyGuard::TWatch owners;
        for (const auto& row : lost)
            owners.dependents.insert(row.dependent);
        const auto now = TDependencyGuard::Dependencies(TDependencyGuard::DependencyRows(session, owners));
        std::vector<TDependencyGuard::TDependency> still;
        std::set_difference(lost.begin(), lost.end(), now.begin(), now.end(), std::back_inserter(still));
        session.Rollback();
        notes.push_back(still.empty() ? "[Note]: Restored by compiling the objects that own them again"
                                      : "[Note]: " + std::to_string(still.size()) +
                                            " of them are still missing: compile their owners again");
    } catch (const std::exception& e) {
        session.Rollback();
        notes.push_back(std::string("[Note]: They could not be restored: ") + e.what());
    }
    return notes;
}

void Finish(TAlterSession& session, TRun& run, TAlterListener& listener, TFinish finish,
            std::vector<std::string>& notes)
{
    listener.BeforeGuard(session);
    run.scope.privilegesOfRelations = listener.ChangesPrivileges();
    const auto query = Query(session);
    // The rows as this transaction has made them, in its own snapshot: what
    // differs from before is its own doing. The dependency rows are written as the
    // transaction commits: they are compared after it.
    if (!TDependencyGuard::Unchanged(session, run.watch, run.before)) {
        TDependencyGuard::TState after = TDependencyGuard::Read(session, run.watch, false);
        after.dependencies = run.before.dependencies;
        auto lines = TDependencyGuard::Differences(run.before, after, run.scope, [&](const auto& row) {
            return TDependencyGuard::DependantName(query, row);
        });
        if (!lines.empty())
            throw TRefusal(std::move(lines), false);
    }
    listener.BeforeCommit(session);
    if (finish == TFinish::Trial) {
        session.EndTrial();
        return;
    }
    session.CommitRetaining();
    // Committed: from here on nothing may undo the alteration or report it failed.
    try {
        for (auto& note : RepairAfterCommit(session, run))
            notes.push_back(std::move(note));
    } catch (const std::exception& e) {
        notes.push_back(std::string("[Note]: The dependency rows could not be checked after the commit: ") + e.what());
    }
    try {
        listener.Committed();
    } catch (const std::exception& e) {
        notes.push_back(std::string("[Note]: ") + e.what());
    }
}

} // namespace

const char* const TAlterInOne::NothingChanged = "Nothing was changed: the whole alteration was rolled back.";

// ---- the run ---------------------------------------------------------------------------

TAlterResult TAlterInOne::Apply(const TAlterPlan& plan, TAlterSession& session, TAlterListener& listener,
                                TFinish finish)
{
    TAlterResult result;
    if (plan.Items().empty()) {
        result.lines = {"[Error]:There is no CREATE VIEW statement to run"};
        return result;
    }
    TRun run;
    try {
        Begin(session, listener, result.notes);
        Redefine(plan, session, run, result.order, result.notes);
        Finish(session, run, listener, finish, result.notes);
        result.succeeded = true;
    } catch (const TRefusal& refusal) {
        result.lines = refusal.Lines;
        RollbackInto(session, result.lines);
        if (!refusal.AsListed)
            result.lines.push_back(NothingChanged);
    } catch (const std::exception& failure) {
        std::string& message = result.message;
        if (IsConflict(failure))
            message = "Another alteration holds " + plan.Views() +
                      " or an object this one changes; try again when it has finished.\n";
        message += failure.what() + std::string("\n") + NothingChanged;
        std::vector<std::string> rollback;
        RollbackInto(session, rollback);
        for (const auto& line : rollback)
            message += "\n" + line;
        result.lines = ErrorListLines("[Error]:" + message);
    }
    return result;
}

// ---- the checks alone --------------------------------------------------------------------

TAlterResult TAlterInOne::Check(const TAlterPlan& plan, TAlterSession& session)
{
    // The checks of the alteration, then its definitions (for the types they give
    // the view and the views built on it), in one transaction that is rolled
    // back: nothing is committed, ever. No guard: nothing will be committed.
    TAlterResult result;
    try {
        result.notes = LeftoverNotes(session);
        TRun run;
        Redefine(plan, session, run, result.order, result.notes, false);
        result.succeeded = true;
    } catch (const TRefusal& refusal) {
        result.lines = refusal.Lines;
    } catch (const std::exception& e) {
        result.lines = ErrorListLines(std::string("[Error]:") + e.what());
    }
    try {
        session.Rollback();
    } catch (const std::exception& e) {
        result.succeeded = false;
        if (result.lines.empty())
            result.lines.push_back("[Error]:");
        result.lines.push_back(std::string("The rollback failed: ") + e.what());
    }
    return result;
}

} // namespace qv
