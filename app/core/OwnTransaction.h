#pragma once
// A transaction that a unit starts for one piece of work and ends itself:
// Commit() at the end of the work; leaving the scope any other way (an error on
// the way, or a failing commit) rolls it back. A transaction that is already
// active belongs to whoever started it: the guard joins it and ends nothing.

#include "connection/KDXTransaction.h"

namespace qv {

class TOwnTransaction {
public:
    explicit TOwnTransaction(TKDXTransaction& transaction) : transaction_(transaction), own_(!transaction.Active())
    {
        if (own_)
            transaction_.StartTransaction();
    }
    ~TOwnTransaction()
    {
        // Never commits and never raises: the error that is leaving the scope is the one to report.
        if (own_ && transaction_.Active()) {
            try {
                transaction_.Rollback();
            } catch (...) {
            }
        }
    }
    TOwnTransaction(const TOwnTransaction&) = delete;
    TOwnTransaction& operator=(const TOwnTransaction&) = delete;

    // Ends the work: commits a transaction the guard started (a failure raises).
    void Commit()
    {
        if (own_)
            transaction_.Commit();
    }

private:
    TKDXTransaction& transaction_;
    const bool own_;
};

} // namespace qv
