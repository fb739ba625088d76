/*
 * Drives the replacement of one view, and of the views built on it, through separately committed
 * steps. Apply goes through Recompile to RecompileByMove, which calls RecompileDependentViews at
 * its end, and that calls Recompile again for each dependant. Because a rollback cannot undo a
 * committed step, TMove records how far the work got, and Recover reads it to decide what to put
 * back. Privileges wait in the shared grants dataset, so they must be loaded before the drop and
 * given back before a dependant loads its own. Check uses only the temporary view steps.
 */
#include "app/core/alter/AlterByMove.h"

#include "app/core/ViewCatalogue.h"
#include "app/core/ViewGrants.h"
#include "app/core/alter/Proof.h"
#include "app/core/alter/ReadGraph.h"
#include "connection/KDXTransaction.h"
#include "dataset/pKDXDataSet.h"
#include "platform/Exceptions.h"
#include "sql/StdFuncs.h"

#include <functional>

namespace qv {

namespace {

// The text under another name: its header rewritten, the body as written.
std::string Renamed(const std::string& text, int dialect, const std::string& header)
{
    const auto definition = TViewDefinition::Parse(text, dialect);
    return definition ? definition->Statement(header) : text;
}

} // namespace

TAlterResult TAlterByMove::Apply(const TAlterPlan& plan, TAlterSession& session, TAlterListener& listener,
                                 TFinish finish)
{
    TAlterResult result;
    // The steps commit as they go, so a trial could not be rolled back. It is refused before
    // anything is touched.
    if (finish == TFinish::Trial) {
        result.lines = {"[Error]:A dry run needs a server that keeps definition changes in the transaction until "
                        "commit (Firebird 3 or later)"};
        return result;
    }
    // An empty plan is refused here as well, so front() below has an item.
    if (plan.Items().size() != 1) {
        result.lines = {"[Error]:Several views in one alteration need a server that keeps definition changes "
                        "in the transaction until commit (Firebird 3 or later)"};
        return result;
    }
    const TAlterPlan::TItem& item = plan.Items().front();
    // An item without a definition means that the view is recompiled from its stored text.
    const bool given = item.definition.has_value();
    if (given) {
        // A text the server does not compile gives no lines: creating the
        // temporary view, the strategy's first step, reports the server's reason.
        const auto lost = TProver(session).DroppedFieldLines(*item.definition, item.view);
        // Fields that would be lost stop the alteration before its first change to the database.
        if (lost && !lost->empty()) {
            result.lines = *lost;
            return result;
        }
    }
    // Told only after the refusals above, so a listener does not hear of an alteration that never
    // started.
    listener.Begun(session);
    std::string errorText;
    if (!Recompile(session, item.view, errorText, given ? item.definition->Text() : std::string(), given)) {
        result.message = errorText;
        result.lines = ErrorListLines("[Error]:" + errorText);
        return result;
    }
    // The steps are committed by now, so an exception from the listener becomes a note and does
    // not turn success into failure.
    result.succeeded = true;
    try {
        listener.Committed();
    } catch (const std::exception& e) {
        result.notes.push_back(std::string("[Note]: ") + e.what());
    }
    return result;
}

TAlterResult TAlterByMove::Check(const TAlterPlan& plan, TAlterSession& session)
{
    TAlterResult result;
    // The caller must pass a plan whose first item has a definition; only that item is checked.
    const TAlterPlan::TItem& item = plan.Items().front();
    const auto lost = TProver(session).DroppedFieldLines(*item.definition, item.view);
    if (lost && !lost->empty()) {
        result.lines = *lost;
        return result;
    }
    // Declared outside the try block, so the handler knows the temporary name and whether that
    // view still has to be dropped.
    std::string temp;
    bool tempExists = false;
    try {
        CreateTempView(session, item.definition->Text(), item.view, true, temp, tempExists);
        DropTempView(session, temp, tempExists);
        result.succeeded = true;
    } catch (const std::exception& e) {
        result.message = e.what();
        // Runs before the lines are built, because it may append its own trouble to the message
        // they are made from.
        RecoverTempView(session, result.message, temp, tempExists);
        result.lines = ErrorListLines("[Error]:" + result.message);
    }
    return result;
}

// ---- the steps ------------------------------------------------------------------------

void TAlterByMove::LoadViewGrants(TAlterSession& session, const std::string& view)
{
    grantsView_.SelectParams().ByName("ViewName")->SetAsString(view);
    // Read while the view still stands, since dropping a view removes its privileges too.
    session.Reopen(grantsView_);
}

void TAlterByMove::RestoreViewGrants(TAlterSession& session)
{
    TpKDXDataSet& ds = grantsView_;
    // With nothing loaded there is nothing to grant.
    if (!ds.Active())
        return;
    const TServerNames& names = session.Database().Names();
    for (ds.First(); !ds.Eof(); ds.Next()) {
        // The fields are read by position, so their order here must match the column order of the
        // dataset's query.
        TPrivilegeRow row;
        row.privilege = ds.Fields(0).AsString();
        row.object = ds.Fields(1).AsString();
        row.grantee = ds.Fields(2).AsString();
        row.granteeType = ds.Fields(3).AsInteger();
        row.field = ds.Fields(4).AsString();
        const std::string sql = GrantStatement(names, row);
        if (!sql.empty())
            session.Execute(sql);
    }
}

void TAlterByMove::MoveDependencies(TAlterSession& session, const std::string& from, const std::string& to,
                                    bool deleteRows)
{
    // The commit is left to the caller, which can then join the move with other statements, as
    // RecompileByMove does when it creates the view and moves the references back in one
    // transaction.
    session.Start();
    const std::string f = TCatalogueReads::Literal(from), t = TCatalogueReads::Literal(to);
    // Deleting affects the dependency rows only; the view relations and triggers are renamed in
    // both modes.
    if (deleteRows)
        session.Execute("Delete from  RDB$DEPENDENCIES WHERE RDB$DEPENDED_ON_NAME=" + f);
    else
        session.Execute("Update RDB$DEPENDENCIES SET RDB$DEPENDED_ON_NAME =" + t + " WHERE RDB$DEPENDED_ON_NAME=" + f);
    session.Execute("Update RDB$VIEW_RELATIONS SET RDB$RELATION_NAME =" + t + " WHERE RDB$RELATION_NAME=" + f);
    session.Execute("Update RDB$TRIGGERS SET RDB$RELATION_NAME =" + t + " WHERE RDB$RELATION_NAME=" + f);
}

void TAlterByMove::CheckCircularDependencies(TAlterSession& session, const std::string& rel, const std::string& view)
{
    TCatalogueEdges edges(session.Reads());
    TReadGraph graph(edges);
    // The walk starts from what rel itself reads. If the temporary view reads A and A reads the
    // view, the view is reached and the text is refused.
    if (graph.Reaches(graph.Reads(rel), {view}, {}, {rel}))
        throw EDatabaseError("Circular View dependencies not allowed");
}

bool TAlterByMove::Recompile(TAlterSession& session, const std::string& view, std::string& errorText,
                             const std::string& newText, bool given)
{
    // When no text is given, newText is ignored and the stored definition serves as the new one.
    return RecompileByMove(session, view, errorText, given ? newText : session.Catalogue().GetViewDDL(view), given);
}

void TAlterByMove::CreateTempView(TAlterSession& session, const std::string& newText, const std::string& view,
                                  bool checkCircular, std::string& temp, bool& tempExists)
{
    session.Start();
    temp = session.Reads().TemporaryName("ALT$VIEW_");
    session.Execute(Renamed(newText, session.Database().SQLDialect(), "CREATE VIEW " + temp + " "));
    session.Commit();
    // Set only after the commit, so a text that fails to compile leaves it false and recovery has
    // no view to drop.
    tempExists = true;
    session.Start();
    // A stored definition recompiled unchanged brings no new reads, so RecompileByMove asks for
    // the walk only with a given text.
    if (!checkCircular)
        return;
    // The server itself would accept a definition that reads the view.
    try {
        // The walk follows the commit, because only then does the server's catalogue hold what the
        // temporary view reads.
        CheckCircularDependencies(session, temp, view);
    } catch (...) {
        // This also clears tempExists for the caller, whose recovery then does not try the drop
        // again. If the drop itself throws, its error takes the place of the circular one.
        DropTempView(session, temp, tempExists);
        throw;
    }
}

void TAlterByMove::DropTempView(TAlterSession& session, const std::string& temp, bool& tempExists)
{
    session.Execute("DROP VIEW " + temp);
    session.Commit();
    // Cleared only once the drop is committed; until then recovery must assume that the view
    // exists.
    tempExists = false;
    session.Start();
}

void TAlterByMove::RecoverTempView(TAlterSession& session, std::string& errorText, const std::string& temp,
                                   bool tempExists)
{
    try {
        // The failed transaction is discarded first, so the drop runs in a new one.
        session.Rollback();
        session.Start();
        if (tempExists)
            DropTempView(session, temp, tempExists);
    } catch (const std::exception& failure) {
        // Reported rather than raised: the caller still gets its error list.
        errorText += std::string("\nRecovery was incomplete: ") + failure.what();
    }
}

void TAlterByMove::RestoreGrantsAndDescription(TAlterSession& session, const std::string& view,
                                               const std::string& description)
{
    RestoreViewGrants(session);
    session.SaveDescription(view, description);
}

bool TAlterByMove::RecompileByMove(TAlterSession& session, const std::string& view, std::string& errorText,
                                   const std::string& newText, bool given)
{
    const std::string qname = session.QName(view);
    const std::string name = TCatalogueReads::Literal(view);
    TMove move;
    try {
        session.Start();
        // What recovery creates again if the new text fails after the drop.
        move.oldDDL = given ? session.Catalogue().GetViewDDL(view) : newText;
        CreateTempView(session, newText, view, given, move.temp, move.tempExists);
        // The description is kept in the view's own catalogue row and would vanish with the drop.
        move.description =
            session.ReadValue(" Select RDB$DESCRIPTION from RDB$RELATIONS where RDB$RELATION_NAME=" + name);
        LoadViewGrants(session, view);
        move.grantsLoaded = true;
        MoveDependencies(session, view, move.temp, false);
        session.Commit();
        session.Start();
        session.Execute("Update RDB$DEPENDENCIES SET RDB$DEPENDED_ON_NAME =" + TCatalogueReads::Literal(move.temp) +
                        " WHERE RDB$DEPENDED_ON_NAME=" + name);
        MoveDependencies(session, view, move.temp, false);
        session.Commit();
        session.Start();
        // A prepared statement that still uses the view can make the server refuse the drop
        // because the object is in use.
        session.Transaction().ReleaseStatementHandles();
        session.Execute("DROP VIEW " + qname);
        session.Commit();
        // From here until the new definition is committed no view has this name, and a failure
        // makes Recover run the old definition.
        move.viewMissing = true;
        session.Start();
        session.Execute(newText);
        // Shares a transaction with the CREATE, so the new view and the references to it are
        // committed together or not at all.
        MoveDependencies(session, move.temp, view, false);
        session.Commit();
        move.viewMissing = false;
        // Removes dependency rows that still name the temporary view, since the server refuses to
        // drop a view on which something depends.
        MoveDependencies(session, move.temp, view, true);
        session.Commit();
        session.Start();
        // Privileges can be granted only on a view that exists, so this waits until the new one is
        // committed.
        RestoreGrantsAndDescription(session, view, move.description);
        session.Commit();
        session.Start();
        session.Execute("DROP VIEW " + move.temp);
        session.Commit();
        move.tempExists = false;
        session.ReleaseStatement();
        session.Start();
        // The view itself is finished by now; a false result from here means that one of its
        // dependants failed.
        return RecompileDependentViews(session, view, errorText);
    } catch (const std::exception& e) {
        Recover(session, view, move, e.what(), errorText);
        return false;
    }
}

void TAlterByMove::Recover(TAlterSession& session, const std::string& view, const TMove& move,
                           const std::string& message, std::string& errorText)
{
    // Each step of the recovery is tried on its own: one that fails must not
    // keep the next from running (the moves fail harmlessly when nothing moved).
    std::string trouble;
    // Returns whether the step succeeded. A failure is added to trouble and rolled back, so the
    // next step starts without the broken transaction; an error in that rollback is dropped, since
    // the first reason is already kept.
    auto attempt = [&](const std::function<void()>& step) {
        try {
            step();
            return true;
        } catch (const std::exception& failure) {
            trouble += std::string("\n") + failure.what();
            try {
                session.Rollback();
            } catch (const std::exception&) {
            }
            return false;
        }
    };
    attempt([&] {
        session.Rollback();
        session.Start();
    });
    if (move.viewMissing) {
        // The view is gone and its new text failed: put the old one back before
        // anything points at the name again.
        const bool recreated = attempt([&] {
            session.Start();
            session.Execute(move.oldDDL);
            session.Commit();
        });
        // Returning here skips the drop of the temporary view, and the message carries the old
        // definition so that it can be created by hand.
        if (!recreated) {
            // The dependants still refer to the temporary view, which stays.
            errorText += message + "\nData at risk: view " + view +
                         " could not be created again; its dependants refer to " + move.temp +
                         ". Its saved definition:\n" + move.oldDDL;
            return;
        }
    }
    // An empty name means that the failure came before a temporary name was chosen, so no
    // reference can have moved.
    if (!move.temp.empty()) {
        // The order matters: the first pass renames the references back, and the second deletes
        // what is left. Deleting first would lose the dependants' rows.
        for (const bool deleteRows : {false, true})
            attempt([&] {
                MoveDependencies(session, move.temp, view, deleteRows);
                session.Commit();
            });
    }
    // move is const, so viewMissing still tells that the view was dropped, although its old
    // definition has been created again by this point.
    if (move.viewMissing && move.grantsLoaded) {
        attempt([&] {
            session.Start();
            RestoreGrantsAndDescription(session, view, move.description);
            session.Commit();
        });
    }
    bool tempLeft = false;
    if (move.tempExists) {
        tempLeft = !attempt([&] {
            session.Start();
            session.Execute("DROP VIEW " + move.temp);
            session.Commit();
        });
    }
    // The caller gets a started transaction back, as it does after a successful run.
    attempt([&] { session.Start(); });
    errorText += message;
    // Trouble is reported only if the temporary view is left behind or the view had been dropped.
    // Otherwise, as when the server refuses the first move and then the moves back, the original
    // message is enough.
    if (tempLeft || (move.viewMissing && !trouble.empty()))
        errorText += "\nRecovery was incomplete:" + trouble;
}

bool TAlterByMove::RecompileDependentViews(TAlterSession& session, const std::string& view, std::string& errorText)
{
    TpKDXDataSet& ds = *session.Catalogue().qryAllDepViews;
    ds.SelectParams().ByName("ViewName")->SetAsString(view);
    session.Reopen(ds);
    // The recursive calls reopen the same dataset: the names first.
    std::vector<std::string> names;
    // The server pads names in its system tables with blanks, so they are trimmed before being
    // used as view names.
    if (ds.Active())
        for (ds.First(); !ds.Eof(); ds.Next())
            names.push_back(TrimRight(ds.Fields(0).AsString()));
    ds.Close();
    // Each dependant is rebuilt from its stored text and then handles its own dependants: with V2
    // built on V1 and V3 on V2, V1 leads to V2 and V2 to V3. A view without dependants ends the
    // descent with true, and the first failure leaves the remaining names untouched.
    for (const auto& name : names)
        if (!Recompile(session, name, errorText, {}, false))
            return false;
    return true;
}

} // namespace qv
