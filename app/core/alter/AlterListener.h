#pragma once
// What stands on an alteration joins it through these four steps: the change
// history reads the old state and records the new one inside the alteration's
// transaction, a revert adds its statements to it. The listener is handed to each
// run and never kept by the engine.
//
// The one-transaction strategy calls every step. The step-by-step strategy has
// no single transaction to join: it calls Begun before its first change and
// Committed after its last commit, never BeforeGuard nor BeforeCommit.

namespace qv {

class TAlterSession;

class TAlterListener {
public:
    virtual ~TAlterListener() = default;
    // Before the first change: the old state can be read in the session.
    virtual void Begun(TAlterSession&) {}
    // After the redefinitions: more statements of the same change. What it raises
    // rolls everything back.
    virtual void BeforeGuard(TAlterSession&) {}
    // The guard has passed; the commit comes next. What it raises rolls everything back.
    virtual void BeforeCommit(TAlterSession&) {}
    // After the commit (not in a trial): nothing done here undoes the alteration,
    // and what it raises becomes a note.
    virtual void Committed() {}
    // BeforeGuard changes the privileges held on and by the redefined views (a revert).
    virtual bool ChangesPrivileges() const { return false; }
};

} // namespace qv
