/*
 * Carries one engine transaction from start to end and tells its links about both.
 * StartTransaction opens it over the registered databases; commits, rollbacks, the idle timer, a
 * disconnect and the destructor lead into EndTransaction. Engine results pass through Call, which
 * counts them as activity and so holds off the idle timeout. A nonzero handle_ is what makes the
 * transaction active, while state_ tells notified links which kind of end is under way. At least
 * one database must be registered, and each one connected, before a start.
 */
#include "connection/KDXTransaction.h"

#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "monitor/KDXSQLMonitor.h"

#include <vector>

namespace qv {

namespace {

// One entry of isc_start_multiple: the published transaction existence block.
struct TransactionExistenceBlock {
    // The client library reads an array of these by memory layout, so the order and types of the
    // fields must not change.
    isc_db_handle* database;
    int32_t tpbLength;
    const char* tpb;
};

constexpr char InfoTransactionID = isc_info_tra_id;

} // namespace

TKDXTransaction::TKDXTransaction()
{
    trParams_.OnChanging = [this] { CheckInactive(); };
    trParams_.OnChange = [this] { tpbStale_ = true; };
    idleTimer_.OnTimer = [this] { IdleTimerTick(); };
}

TKDXTransaction::~TKDXTransaction()
{
    // Stopped first so that no idle tick tries to end the transaction during the teardown.
    idleTimer_.SetEnabled(false);
    // Non-virtual on purpose: a derived transaction is already gone here.
    if (Active()) {
        try {
            TKDXTransaction::EndTransaction(TimeoutAction, true);
        } catch (...) {
            handle_ = 0;
        }
    }
    sqlObjects_.ForEach([](TKDXBase* link) {
        try {
            link->TransactionFree();
        } catch (...) {
        }
    });
    for (int i = 0; i < sqlObjects_.Count(); ++i)
        RemoveSQLObject(i);
    for (int i = 0; i < databases_.Count(); ++i)
        RemoveDatabase(i);
}

void TKDXTransaction::SetActive(bool active)
{
    // During loading the wish is only recorded; Loaded carries it out.
    if (loading_) {
        streamedActive_ = active;
        return;
    }
    if (active && !Active())
        StartTransaction();
    else if (!active && Active())
        Rollback();
}

// Registers both sides with each other. The former default stays registered and remains part of
// later starts, and nullptr clears the default without removing a database.
void TKDXTransaction::SetDefaultDatabase(TKDXDatabase* database)
{
    defaultDatabase_ = database;
    if (database) {
        AddDatabase(database);
        database->AddTransaction(this);
    }
}

void TKDXTransaction::SetTimeout(int milliseconds)
{
    if (milliseconds < 0)
        RaiseClientError(ceTimeoutNegative);
    timeout_ = milliseconds;
    idleTimer_.SetInterval(static_cast<unsigned>(milliseconds));
    idleTimer_.SetEnabled(milliseconds > 0);
}

// The engine call has already been made when this runs, because it is the argument. Only a
// positive result counts as an error; a caller that passes false must read the status vector
// before another engine call overwrites it.
ISC_STATUS TKDXTransaction::Call(ISC_STATUS result, bool raiseOnError)
{
    idleFlag_ = false;
    databases_.ForEach([](TKDXDatabase* database) { database->ClearIdleFlag(); });
    if (raiseOnError && result > 0)
        RaiseEngineError();
    return result;
}

void TKDXTransaction::ForEachLink(const std::function<void(TKDXBase*)>& visit) { sqlObjects_.ForEach(visit); }

void TKDXTransaction::CheckActive()
{
    // A start recorded during loading is carried out here if the transaction is needed before
    // loading has ended.
    if (streamedActive_ && !Active())
        Loaded();
    if (handle_ == 0)
        RaiseClientError(ceNotInTransaction);
}

void TKDXTransaction::CheckInactive()
{
    if (handle_ != 0)
        RaiseClientError(ceInTransaction);
}

void TKDXTransaction::Loaded()
{
    loading_ = false;
    bool start = streamedActive_ && !Active();
    // Cleared before the start, so that a link calling CheckActive while it is being notified
    // cannot set off a second start.
    streamedActive_ = false;
    if (start)
        StartTransaction();
}

void TKDXTransaction::StartTransaction()
{
    CheckInactive();
    if (databases_.FilledCount() == 0)
        RaiseClientError(ceNoDatabasesInTransaction);
    if (tpbStale_) {
        tpb_ = BuildTPB(trParams_.Lines());
        tpbStale_ = false;
    }
    // An unconnected database raises here, before any link has been told. The entries share one
    // parameter block: two databases and a 4-byte block give two entries of length 4 pointing at
    // the same bytes, so tpb_ must stay unchanged until the engine call returns.
    std::vector<TransactionExistenceBlock> entries;
    databases_.ForEach([&](TKDXDatabase* database) {
        database->CheckActive();
        entries.push_back({database->HandleAddress(), static_cast<int32_t>(tpb_.size()),
                           tpb_.empty() ? nullptr : tpb_.data()});
    });
    ForEachLink([](TKDXBase* link) { link->TransactionStarting(); });
    ISC_STATUS result = Call(ClientEntryTable.isc_start_multiple(CurrentStatusVector(), &handle_,
                                                                 static_cast<short>(entries.size()), entries.data()),
                             false);
    // The error is held back until the handle is zeroed, so that Active cannot report a
    // transaction that never began. Links that heard TransactionStarting get no TransactionStarted
    // in this case.
    if (result > 0) {
        handle_ = 0;
        RaiseEngineError();
    }
    ForEachLink([](TKDXBase* link) { link->TransactionStarted(); });
    if (TKDXSQLMonitorHook* hook = MonitorHook(); hook && defaultDatabase_ && hook->Wants(TraceCategory::Transaction))
        hook->TransactionStart(Name, TraceID());
    state_ = tsActive;
}

void TKDXTransaction::EndTransaction(TTransactionAction action, bool force)
{
    CheckActive();
    ISC_STATUS* status = CurrentStatusVector();
    switch (action) {
    case TARollbackRetaining:
        // Set before the links are told, because they read State to choose what to do: a query
        // statement keeps its cursor through a retaining end and closes it on a full one.
        state_ = tsRollbackRetainingEnding;
        ForEachLink([](TKDXBase* link) { link->TransactionEnding(); });
        Call(ClientEntryTable.isc_rollback_retaining(status, &handle_));
        ForEachLink([](TKDXBase* link) { link->TransactionEnded(); });
        break;
    case TACommitRetaining:
        state_ = tsCommitRetainingEnding;
        ForEachLink([](TKDXBase* link) { link->TransactionEnding(); });
        Call(ClientEntryTable.isc_commit_retaining(status, &handle_));
        ForEachLink([](TKDXBase* link) { link->TransactionEnded(); });
        break;
    case TARollback:
    case TACommit: {
        // A shared handle is given up only by force or by the timeout action. With the default
        // TimeoutAction, a plain Rollback passes and a plain Commit raises.
        if (HandleIsShared && action != TimeoutAction && !force)
            RaiseClientError(ceCantEndSharedTransaction);
        state_ = action == TARollback ? tsRollbackEnding : tsCommitEnding;
        ForEachLink([](TKDXBase* link) { link->TransactionEnding(); });
        ISC_STATUS result = 0;
        if (HandleIsShared) {
            handle_ = 0;
            HandleIsShared = false;
        } else if (action == TARollback) {
            result = Call(ClientEntryTable.isc_rollback_transaction(status, &handle_), false);
        } else {
            result = Call(ClientEntryTable.isc_commit_transaction(status, &handle_), false);
        }
        // A forced commit that fails falls back on a rollback, and the handle is dropped even if
        // that fails too. Without force the error goes to the caller before TransactionEnded is
        // sent.
        if (force && result > 0)
            result = Call(ClientEntryTable.isc_rollback_transaction(status, &handle_), false);
        if (force)
            handle_ = 0;
        else if (result > 0)
            RaiseEngineError();
        ForEachLink([](TKDXBase* link) { link->TransactionEnded(); });
        break;
    }
    }
    // Traced before transactionID_ is reset below, so a full end can still report a number that
    // was fetched while the transaction ran.
    EndingTrace(action);
    // The engine zeroes the handle on a full end and keeps it on a retaining one, so the handle
    // decides the final state.
    if (handle_ != 0) {
        state_ = tsActive;
    } else {
        state_ = tsIdle;
        transactionID_ = 0;
    }
}

// The number for trace lines: 0 when none can be had any more (a lost connection).
int64_t TKDXTransaction::TraceID()
{
    try {
        return TransactionID();
    } catch (...) {
        return 0;
    }
}

void TKDXTransaction::EndingTrace(TTransactionAction action)
{
    // Only transactions with a default database are traced.
    TKDXSQLMonitorHook* hook = MonitorHook();
    if (!hook || !defaultDatabase_ || !hook->Wants(TraceCategory::Transaction))
        return;
    const int64_t id = TraceID();
    switch (action) {
    case TARollback: hook->TransactionRollback(Name, id); break;
    case TARollbackRetaining: hook->TransactionRollbackRetaining(Name, id); break;
    case TACommit: hook->TransactionCommit(Name, id); break;
    case TACommitRetaining: hook->TransactionCommitRetaining(Name, id); break;
    }
}

void TKDXTransaction::Commit() { EndTransaction(TACommit, false); }
void TKDXTransaction::CommitRetaining() { EndTransaction(TACommitRetaining, false); }
void TKDXTransaction::Rollback() { EndTransaction(TARollback, false); }
void TKDXTransaction::RollbackRetaining() { EndTransaction(TARollbackRetaining, false); }

void TKDXTransaction::EndOnDisconnect()
{
    if (!Active())
        return;
    // A retaining end would keep the transaction open across the detach, which
    // the engine refuses (and Firebird 3 then shuts the attachment down under a
    // handle the database still holds): both retaining forms end for good here.
    TTransactionAction action = TimeoutAction;
    if (action == TACommitRetaining)
        action = TACommit;
    else if (action == TARollbackRetaining)
        action = TARollback;
    EndTransaction(action, true);
}

int64_t TKDXTransaction::TransactionID()
{
    if (transactionID_ > 0)
        return transactionID_;
    if (handle_ == 0)
        return 0;
    char request = InfoTransactionID;
    char buffer[32] = {};
    Call(ClientEntryTable.isc_transaction_info(CurrentStatusVector(), &handle_, 1, &request, sizeof buffer, buffer));
    // Item byte, 2-byte length, then the number, least significant byte first.
    transactionID_ = static_cast<uint32_t>(ClientEntryTable.isc_vax_integer(buffer + 3, 4));
    return transactionID_;
}

void TKDXTransaction::ReleaseStatementHandles()
{
    ForEachLink([](TKDXBase* link) {
        if (link->Owner() && link->Owner()->IsStatement())
            link->Owner()->ReleaseStatementHandle();
    });
}

// Ending takes two ticks with no Call between them. With a timeout of 1000 ms and a last call at
// 1300, the tick at 2000 sets the flag and the one at 3000 ends the transaction, after 1700 ms of
// idleness.
void TKDXTransaction::IdleTimerTick()
{
    if (!Active())
        return;
    if (idleFlag_) {
        EndTransaction(TimeoutAction, true);
        if (OnTimeout)
            OnTimeout(this);
    } else {
        idleFlag_ = true;
    }
}

int TKDXTransaction::AddDatabase(TKDXDatabase* database) { return databases_.Add(database); }

void TKDXTransaction::RemoveDatabase(int slot)
{
    // Take empties the slot before the database is told, so a call back for the same slot finds
    // nothing and the mutual removal stops.
    TKDXDatabase* database = databases_.Take(slot);
    if (!database)
        return;
    int other = database->FindTransaction(this);
    if (other >= 0)
        database->RemoveTransaction(other);
    if (defaultDatabase_ == database)
        defaultDatabase_ = nullptr;
}

int TKDXTransaction::AddSQLObject(TKDXBase* link) { return sqlObjects_.Add(link); }

void TKDXTransaction::RemoveSQLObject(int slot)
{
    if (TKDXBase* link = sqlObjects_.Take(slot)) {
        link->transaction_ = nullptr;
        link->transactionSlot_ = -1;
    }
}

} // namespace qv
