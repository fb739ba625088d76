#pragma once
// The alteration on servers that let the owner write the system tables
// (InterBase, Firebird before 3): step by step, each step committed on its own.
//
// The new text is created under a temporary name (which proves that it
// compiles, and lets the circular check walk what it reads); the dependants'
// references in RDB$DEPENDENCIES, RDB$VIEW_RELATIONS and RDB$TRIGGERS move to the
// temporary view; the view is dropped and created from the new text; the
// references move back; the privileges (column-limited ones in the column-list
// form) and the description are issued again; the temporary view is dropped; the
// views built on it are recompiled the same way, one after another. If the new
// text fails after the drop, the old definition (composed before) is created
// again before anything points at the name; should that fail too, the
// dependants stay on the temporary view and the error names the view and gives
// its saved definition.
//
// Firebird 3 and later refuse every write to their system tables ("UPDATE
// operation is not allowed for system table RDB$DEPENDENCIES"), so this strategy
// cannot succeed there, and no server that allows it is at hand for the tests:
// they check its statements with every write held back at the execution point,
// and its recovery with failures injected there, and see a real Firebird 3
// refuse its first move and the recovery leave nothing behind.

#include "app/core/alter/AlterStrategy.h"

#include <string>

namespace qv {

class TpKDXDataSet;

class TAlterByMove final : public TAlterStrategy {
public:
    // `grantsView` holds a view's privileges between the drop and the re-creation.
    explicit TAlterByMove(TpKDXDataSet& grantsView) : grantsView_(grantsView) {}

    TAlterSession::TStart SessionStart() const override { return TAlterSession::TStart::Join; }
    bool Tries() const override { return false; }
    // One view; its dependants are recompiled after it.
    TAlterResult Apply(const TAlterPlan& plan, TAlterSession& session, TAlterListener& listener,
                       TFinish finish) override;
    // Lost fields, then the temporary view created (proving the text and walked
    // for circular definitions) and dropped again.
    TAlterResult Check(const TAlterPlan& plan, TAlterSession& session) override;

    // ---- the steps
    // Loads the privileges held on and by the view into the grants dataset, every row fetched.
    void LoadViewGrants(TAlterSession& session, const std::string& view);
    // One GRANT per loaded row, executed without commits in between.
    void RestoreViewGrants(TAlterSession& session);
    void MoveDependencies(TAlterSession& session, const std::string& from, const std::string& to, bool deleteRows);
    // Raises "Circular View dependencies not allowed" when rel reads the view,
    // directly or through other relations; each relation is walked once.
    static void CheckCircularDependencies(TAlterSession& session, const std::string& rel, const std::string& view);
    // Replaces the view's definition with newText (given) or its stored one, then
    // recompiles the views built on it; on failure appends the reason to errorText.
    bool Recompile(TAlterSession& session, const std::string& view, std::string& errorText, const std::string& newText,
                   bool given);

private:
    // Creates newText under a temporary name nothing depends on, which proves that it
    // compiles; with checkCircular, a text that reads the view is refused (its
    // temporary view dropped again). Leaves a transaction started.
    void CreateTempView(TAlterSession& session, const std::string& newText, const std::string& view,
                        bool checkCircular, std::string& temp, bool& tempExists);
    void DropTempView(TAlterSession& session, const std::string& temp, bool& tempExists);
    // After a failed step: rolls back and drops the temporary view if it stands;
    // what fails here is added to errorText, not raised.
    void RecoverTempView(TAlterSession& session, std::string& errorText, const std::string& temp, bool tempExists);
    // The loaded privileges and the description given back (not committed).
    void RestoreGrantsAndDescription(TAlterSession& session, const std::string& view, const std::string& description);
    // Where a move stands, for its recovery.
    struct TMove {
        std::string temp, oldDDL, description;
        bool tempExists = false;
        bool viewMissing = false;  // dropped and not created again yet
        bool grantsLoaded = false;
    };
    bool RecompileByMove(TAlterSession& session, const std::string& view, std::string& errorText,
                         const std::string& newText, bool given);
    // After a failed step: the references back to the view's name, the old
    // definition created again if the view was dropped (before anything points at
    // the name), its privileges and description given back, the temporary view
    // dropped; what fails here is added to the error text, not raised.
    void Recover(TAlterSession& session, const std::string& view, const TMove& move, const std::string& message,
                 std::string& errorText);
    bool RecompileDependentViews(TAlterSession& session, const std::string& view, std::string& errorText);

    TpKDXDataSet& grantsView_;
};

} // namespace qv
