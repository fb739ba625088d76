#pragma once
// The transaction component: one engine transaction over one or more connected
// databases, started from its parameter lines and ended in one of four ways,
// with its links told before and after every start and end.

#include "client/ParamBlock.h"
#include "connection/KDXDatabase.h"
#include "connection/NotifyStringList.h"
#include "connection/SlotList.h"
#include "platform/Timer.h"

#include <ibase.h>

#include <cstdint>
#include <functional>
#include <string>

namespace qv {

enum TTransactionAction : uint8_t { TARollback = 0, TARollbackRetaining = 1, TACommit = 2, TACommitRetaining = 3 };

// Read by statements and datasets while they are notified.
enum TTransactionState : uint8_t {
    tsActive = 0,
    tsIdle = 1,
    tsRollbackEnding = 2,
    tsRollbackRetainingEnding = 3,
    tsCommitEnding = 4,
    tsCommitRetainingEnding = 5,
};

class TKDXTransaction {
public:
    TKDXTransaction();
    virtual ~TKDXTransaction();
    TKDXTransaction(const TKDXTransaction&) = delete;
    TKDXTransaction& operator=(const TKDXTransaction&) = delete;

    std::string Name;  // component name, as the trace monitor reports it

    // --- properties
    bool Active() const { return handle_ != 0; }
    // true starts unless active; false rolls back if active.
    void SetActive(bool active);
    TKDXDatabase* DefaultDatabase() const { return defaultDatabase_; }
    void SetDefaultDatabase(TKDXDatabase* database);
    int Timeout() const { return timeout_; }
    void SetTimeout(int milliseconds);
    TTransactionAction TimeoutAction = TARollback;
    TNotifyStringList& TRParams() { return trParams_; }
    const TNotifyStringList& TRParams() const { return trParams_; }
    std::function<void(void* sender)> OnTimeout;

    // --- state
    isc_tr_handle Handle() const { return handle_; }
    isc_tr_handle* HandleAddress() { return &handle_; }
    // When set, the next rollback or commit forgets the handle without an engine call.
    bool HandleIsShared = false;
    TTransactionState State() const { return state_; }
    bool IdleFlag() const { return idleFlag_; }
    const TSlotList<TKDXDatabase>& Databases() const { return databases_; }
    const TSlotList<TKDXBase>& SQLObjects() const { return sqlObjects_; }

    // --- operations
    virtual void EndTransaction(TTransactionAction action, bool force);
    virtual void Commit();
    virtual void CommitRetaining();
    virtual void Rollback();
    virtual void RollbackRetaining();
    virtual void StartTransaction();
    void CheckActive();
    void CheckInactive();
    // Ends an active transaction because a database closes.
    void EndOnDisconnect();
    // The engine's number of the running transaction, 0 when none.
    int64_t TransactionID();
    // Every statement bound here frees its engine statement handle.
    void ReleaseStatementHandles();

    // The check step of every engine result made through this transaction: clears
    // the idle flags of the transaction and of its databases.
    ISC_STATUS Call(ISC_STATUS result, bool raiseOnError = true);
    void IdleTimerTick();

    // --- loading from a stored form
    void BeginLoading() { loading_ = true; }
    bool Loading() const { return loading_; }
    bool StreamedActive() const { return streamedActive_; }
    virtual void Loaded();

    // --- registries
    int AddDatabase(TKDXDatabase* database);
    int FindDatabase(const TKDXDatabase* database) const { return databases_.Find(database); }
    void RemoveDatabase(int slot);
    int AddSQLObject(TKDXBase* link);
    void RemoveSQLObject(int slot);

private:
    void ForEachLink(const std::function<void(TKDXBase*)>& visit);
    void EndingTrace(TTransactionAction action);
    int64_t TraceID();

    isc_tr_handle handle_ = 0;
    TKDXDatabase* defaultDatabase_ = nullptr;
    int timeout_ = 0;
    TNotifyStringList trParams_;
    ParamBlock tpb_;
    bool tpbStale_ = true;
    TTransactionState state_ = tsIdle;
    int64_t transactionID_ = 0;
    bool idleFlag_ = false;
    bool loading_ = false;
    bool streamedActive_ = false;
    TSlotList<TKDXDatabase> databases_;
    TSlotList<TKDXBase> sqlObjects_;
    TTimer idleTimer_;
};

} // namespace qv
