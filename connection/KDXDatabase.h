#pragma once
// The database component and the link through which statements and datasets are
// bound to one database and one transaction.
//
// A database holds one attachment (Handle), its connection parameters and the
// registries of the transactions and links that use it; every change of its state
// is announced to those links before and after it happens.

#include "client/FirebirdVersion.h"
#include "client/ParamBlock.h"
#include "connection/NewTypeBindings.h"
#include "connection/NotifyStringList.h"
#include "connection/SlotList.h"
#include "platform/Timer.h"
#include "platform/Variant.h"
#include "sql/ServerNames.h"

#include <ibase.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qv {

class TKDXDatabase;
class TKDXTransaction;
class TKDXBase;

// The statement or dataset that owns a link. The connection layer drives only
// statements directly (releasing handles before DDL, forgetting them when the
// connection is lost); datasets react through the link's notifications.
class TKDXBaseOwner {
public:
    virtual ~TKDXBaseOwner() = default;
    virtual bool IsStatement() const { return false; }
    // Drops the engine statement handle through the engine.
    virtual void ReleaseStatementHandle() {}
    // The connection is gone: release the client's statement object with every
    // error ignored and set the handle to 0. CloseStatement and MarkUnprepared
    // follow; none of the three may need the server.
    virtual void ForgetStatementHandle() {}
    virtual void CloseStatement() {}
    virtual void MarkUnprepared() {}
};

using TKDXBaseNotify = std::function<void(TKDXBase*)>;

class TKDXBase {
public:
    explicit TKDXBase(TKDXBaseOwner* owner = nullptr);
    virtual ~TKDXBase();
    TKDXBase(const TKDXBase&) = delete;
    TKDXBase& operator=(const TKDXBase&) = delete;

    TKDXBaseOwner* Owner() const { return owner_; }
    TKDXDatabase* Database() const { return database_; }
    int DatabaseSlot() const { return databaseSlot_; }
    TKDXTransaction* Transaction() const { return transaction_; }
    int TransactionSlot() const { return transactionSlot_; }

    TKDXBaseNotify OnDatabaseConnecting;
    TKDXBaseNotify OnDatabaseConnected;
    TKDXBaseNotify OnDatabaseDisconnecting;
    TKDXBaseNotify OnDatabaseDisconnected;
    TKDXBaseNotify OnDatabaseFree;
    TKDXBaseNotify OnTransactionEnding;
    TKDXBaseNotify OnTransactionEnded;
    TKDXBaseNotify OnTransactionStarting;
    TKDXBaseNotify OnTransactionStarted;
    TKDXBaseNotify OnTransactionFree;

    virtual void DatabaseConnecting();
    virtual void DatabaseConnected();
    virtual void DatabaseDisconnecting();
    virtual void DatabaseDisconnected();
    virtual void TransactionStarting();
    virtual void TransactionStarted();
    // Then detaches from its database and its transaction.
    virtual void DatabaseFree();
    virtual void TransactionEnding();
    virtual void TransactionEnded();
    // Then forgets its transaction.
    virtual void TransactionFree();

    // Checked addresses of the engine handles, as statements pass them to the engine.
    virtual isc_db_handle* GetDBHandle();
    virtual isc_tr_handle* GetTRHandle();
    virtual void SetDatabase(TKDXDatabase* database);
    virtual void SetTransaction(TKDXTransaction* transaction);
    // Client error 21 / 22 when unassigned, else the component's own active check.
    virtual void CheckDatabase();
    virtual void CheckTransaction();

private:
    friend class TKDXDatabase;
    friend class TKDXTransaction;

    TKDXBaseOwner* owner_;
    TKDXDatabase* database_ = nullptr;
    int databaseSlot_ = -1;
    TKDXTransaction* transaction_ = nullptr;
    int transactionSlot_ = -1;
};

// A view of DBParams: each property reads and writes one parameter line; writing
// an empty text removes the line.
class TConnectParams {
public:
    explicit TConnectParams(TKDXDatabase& database) : database_(database) {}
    std::string UserName() const;
    void SetUserName(const std::string& value);
    std::string RoleName() const;
    void SetRoleName(const std::string& value);
    std::string Password() const;
    void SetPassword(const std::string& value);
    std::string CharSet() const;
    void SetCharSet(const std::string& value);

private:
    TKDXDatabase& database_;
};

enum TDesignDBOption : unsigned { ddoIsDefaultDatabase = 1, ddoStoreConnected = 2 };
using TDesignDBOptions = unsigned;

using TNotifyEvent = std::function<void(void* sender)>;

class TKDXDatabase {
public:
    // Loads the client library first: client error 62 ends the construction.
    TKDXDatabase();
    virtual ~TKDXDatabase();
    TKDXDatabase(const TKDXDatabase&) = delete;
    TKDXDatabase& operator=(const TKDXDatabase&) = delete;

    std::string Name;  // component name, as the trace monitor reports it

    // --- properties
    bool Connected() const { return handle_ != 0; }
    void SetConnected(bool connected);
    const std::string& DBName() const { return dbName_; }
    void SetDBName(const std::string& name);
    TNotifyStringList& DBParams() { return dbParams_; }
    const TNotifyStringList& DBParams() const { return dbParams_; }
    TKDXTransaction* DefaultTransaction() const { return defaultTransaction_; }
    void SetDefaultTransaction(TKDXTransaction* transaction);
    int SQLDialect() const { return sqlDialect_; }
    void SetSQLDialect(int dialect);
    int Timeout() const { return timeout_; }
    void SetTimeout(int milliseconds);
    bool UseLoginPrompt = false;
    TNotifyEvent OnConnect;
    TNotifyEvent OnTimeout;
    bool UpperOldNames = false;
    TNotifyEvent BeforeDisconnect;
    TNotifyEvent AfterDisconnect;
    TConnectParams& ConnectParams() { return connectParams_; }
    bool SynchronizeTime = true;
    TDesignDBOptions DesignDBOptions() const { return designDBOptions_; }
    void SetDesignDBOptions(TDesignDBOptions options);
    // The database that newly designed components pick up, or nullptr.
    static TKDXDatabase* DefaultDatabaseOfProcess();

    // --- state
    isc_db_handle Handle() const { return handle_; }
    isc_db_handle* HandleAddress() { return &handle_; }
    TKDXTransaction* InternalTransaction() const { return internalTransaction_.get(); }
    // Client clock minus server clock, in days; 0 until measured.
    double TimeDifference() const { return timeDifference_; }
    bool IdleFlag() const { return idleFlag_; }
    const TSlotList<TKDXBase>& SQLObjects() const { return sqlObjects_; }
    const TSlotList<TKDXTransaction>& Transactions() const { return transactions_; }

    // --- operations
    virtual void Open();
    void Close();
    void ForceClose();
    void CheckActive();
    void CheckInactive();
    // Boolean false when the statement fails, Null for a NULL value, else the value.
    TVariant QueryValue(const std::string& sql, int column);
    std::string QueryValueAsString(const std::string& sql, int column);
    // The value, and through reported whether the engine knew the item.
    int DatabaseInfoValue(int item, bool* reported = nullptr);
    int DatabaseSQLDialect();
    // The server's version, read once at attach (isc_info_firebird_version, or
    // isc_info_version for InterBase); empty while not connected. What differs
    // between servers (the catalogue's statements, the bindings of the types
    // Firebird 4 added, name lengths, reserved words) is chosen from this.
    const TFirebirdVersion& Version() const { return version_; }
    // The same as the engine's version text ("4.0.5", as ENGINE_VERSION gives
    // it); empty for a server that is not Firebird or while not connected.
    std::string ServerVersion() const { return version_.Firebird ? version_.Short() : std::string(); }
    // What kind of server the attachment talks to, from Version(): Firebird 3
    // and later refuse DML on system tables; InterBase and earlier Firebird allow
    // it to the owner. Every caller that writes the catalogue (description save,
    // view alteration) chooses its statements from this.
    enum class TServerKind { SystemTablesWritable, SystemTablesProtected };
    TServerKind ServerKind();
    // Tests and tools pin the kind (for example to exercise the writable-tables
    // path against a server that refuses it); nullopt goes back to detection.
    void SetServerKindOverride(std::optional<TServerKind> kind) { serverKindOverride_ = kind; }
    // Runs `prepare` (a statement's prepare) with INT128, DECFLOAT and the zoned
    // types bound to text, and gives the session its own binding back afterwards,
    // also when `prepare` fails (NewTypeBindings.h). On servers without those
    // types it only runs `prepare`.
    void PrepareWithNewTypesAsText(const std::function<void()>& prepare);
    // The longest name the server takes, in characters (31 before Firebird 4, 63 since).
    int MaxNameLength() const { return version_.FirebirdAtLeast(4) ? 63 : 31; }
    // Names as this server takes them (its reserved words, the dialect, the
    // connection's character set): what every statement that writes a name uses.
    // Read once per attachment (Firebird 5 lists its words in RDB$KEYWORDS);
    // while not connected, the largest list.
    const TServerNames& Names();
    // Lines "table id=count"; the counts run since the attachment began.
    const TStringList& IndexedReadCounts();
    const TStringList& SequentialReadCounts();

    // The check step every engine result of this database passes through.
    ISC_STATUS Call(ISC_STATUS result, bool raiseOnError = true);
    // What the idle timer runs on each tick.
    void IdleTimerTick();
    void ClearIdleFlag() { idleFlag_ = false; }

    // --- loading from a stored form
    void BeginLoading() { loading_ = true; }
    bool Loading() const { return loading_; }
    // The end-of-loading step: a stored connect (and a stored active default
    // transaction) takes place now.
    virtual void Loaded();
    bool StoredConnected() const { return Connected() && (designDBOptions_ & ddoStoreConnected); }

    // --- registries
    int AddSQLObject(TKDXBase* link);
    void RemoveSQLObject(int slot);
    int AddTransaction(TKDXTransaction* transaction);
    int FindTransaction(const TKDXTransaction* transaction) const { return transactions_.Find(transaction); }
    void RemoveTransaction(int slot);

    // Run by the metadata cache to forget what it recorded under a database name.
    static inline std::function<void(const std::string&)> OnDatabaseNameChanged;

protected:
    // The close steps (Close: force false, ForceClose: force true).
    virtual void DoClose(bool force);
    void CloseSteps(bool force);
    // For the lost-connection handling of extended databases.
    void ForgetHandle()
    {
        handle_ = 0;
        ForgetServer();
    }
    void ForEachLink(const std::function<void(TKDXBase*)>& visit);
    bool LoginStep();

private:
    void RemoveAllLinksAndTransactions();
    const TStringList& ReadCounts(int item, TStringList& list);
    void ReadVersion();
    // What was read of the server at attach, forgotten at the detach.
    void ForgetServer();
    // The session's binding of the new types: the layer's legacy one, then the
    // user's set_bind rules.
    void BindSessionTypes();
    void ExecuteSessionStatements(const std::vector<std::string>& statements);

    bool constructed_ = false;
    isc_db_handle handle_ = 0;
    std::string dbName_;
    TNotifyStringList dbParams_;
    ParamBlock dpb_;
    bool dpbStale_ = true;
    TKDXTransaction* defaultTransaction_ = nullptr;
    int sqlDialect_ = 1;
    int timeout_ = 0;
    TConnectParams connectParams_{*this};
    TDesignDBOptions designDBOptions_ = ddoStoreConnected;
    double timeDifference_ = 0;
    bool idleFlag_ = false;
    bool loading_ = false;
    bool streamedConnected_ = false;
    TSlotList<TKDXBase> sqlObjects_;
    TSlotList<TKDXTransaction> transactions_;
    TTimer idleTimer_;
    std::unique_ptr<TKDXTransaction> internalTransaction_;
    std::unique_ptr<TStringList> indexedReadCounts_;
    std::unique_ptr<TStringList> sequentialReadCounts_;
    TFirebirdVersion version_;
    std::optional<TServerKind> serverKindOverride_;
    // Names() for the attachment, with what it was read for (version, dialect, character set).
    std::optional<TServerNames> names_;
    std::string namesKey_;
};

} // namespace qv
