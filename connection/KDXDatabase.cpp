/*
 * Attaches to and detaches from a Firebird or InterBase database, and tells the registered links
 * before and after each change. Opening checks the state, may ask for a login, builds the
 * parameter block, attaches, reads the server version, binds the newer types and then announces
 * the connection; closing runs through CloseSteps. The shared state is handle_, where 0 means
 * closed, with version_ and names_ valid for one attachment. Links and transactions register by
 * slot and must be unhooked on both sides. Small queries of the database itself run in an internal
 * transaction, apart from the user's work.
 */
#include "connection/KDXDatabase.h"

#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "monitor/KDXSQLMonitor.h"
#include "connection/KDXTransaction.h"
#include "sql/KDXQuery.h"
#include "platform/DateTime.h"
#include "platform/PlatformDialogs.h"

#include <algorithm>
#include <vector>

namespace qv {

// ---------------------------------------------------------------- TKDXBase

TKDXBase::TKDXBase(TKDXBaseOwner* owner) : owner_(owner) {}

// Unhooks the link from both registries, so that neither the database nor the transaction later
// notifies a destroyed object. With a null database, SetDatabase does not adopt a default
// transaction.
TKDXBase::~TKDXBase()
{
    TKDXBase::SetDatabase(nullptr);
    TKDXBase::SetTransaction(nullptr);
}

// The notification methods are virtual and fire the matching event; an override that does not call
// the base version silences that event.
void TKDXBase::DatabaseConnecting()
{
    if (OnDatabaseConnecting)
        OnDatabaseConnecting(this);
}

void TKDXBase::DatabaseConnected()
{
    if (OnDatabaseConnected)
        OnDatabaseConnected(this);
}

void TKDXBase::DatabaseDisconnecting()
{
    if (OnDatabaseDisconnecting)
        OnDatabaseDisconnecting(this);
}

void TKDXBase::DatabaseDisconnected()
{
    if (OnDatabaseDisconnected)
        OnDatabaseDisconnected(this);
}

void TKDXBase::TransactionStarting()
{
    if (OnTransactionStarting)
        OnTransactionStarting(this);
}

void TKDXBase::TransactionStarted()
{
    if (OnTransactionStarted)
        OnTransactionStarted(this);
}

void TKDXBase::DatabaseFree()
{
    // The handler runs first, while Database() and Transaction() still answer; after it both are
    // cleared.
    if (OnDatabaseFree)
        OnDatabaseFree(this);
    SetDatabase(nullptr);
    SetTransaction(nullptr);
}

void TKDXBase::TransactionEnding()
{
    if (OnTransactionEnding)
        OnTransactionEnding(this);
}

void TKDXBase::TransactionEnded()
{
    if (OnTransactionEnded)
        OnTransactionEnded(this);
}

void TKDXBase::TransactionFree()
{
    if (OnTransactionFree)
        OnTransactionFree(this);
    SetTransaction(nullptr);
}

// Returns the address of the database's own handle, not a copy, because the client functions take
// handles by pointer. The address is good for the lifetime of the database object, and the value
// behind it changes with open and close.
isc_db_handle* TKDXBase::GetDBHandle()
{
    CheckDatabase();
    return database_->HandleAddress();
}

isc_tr_handle* TKDXBase::GetTRHandle()
{
    CheckTransaction();
    return transaction_->HandleAddress();
}

void TKDXBase::SetDatabase(TKDXDatabase* database)
{
    // RemoveSQLObject also clears database_ and databaseSlot_ of this link, so the new values must
    // be stored after it.
    if (database_)
        database_->RemoveSQLObject(databaseSlot_);
    database_ = database;
    if (database) {
        databaseSlot_ = database->AddSQLObject(this);
        // A link without a transaction takes over the database's default one, which may be null. A
        // link that already has a transaction keeps it, even if that belongs with another
        // database.
        if (!transaction_)
            SetTransaction(database->DefaultTransaction());
    }
}

void TKDXBase::SetTransaction(TKDXTransaction* transaction)
{
    if (transaction_)
        transaction_->RemoveSQLObject(transactionSlot_);
    transaction_ = transaction;
    if (transaction)
        transactionSlot_ = transaction->AddSQLObject(this);
}

void TKDXBase::CheckDatabase()
{
    if (!database_)
        RaiseClientError(ceDatabaseNotAssigned);
    // May do more than test: CheckActive carries out a connect that was recorded during loading,
    // so the first use of a link can open the database.
    database_->CheckActive();
}

void TKDXBase::CheckTransaction()
{
    if (!transaction_)
        RaiseClientError(ceTransactionNotAssigned);
    transaction_->CheckActive();
}

// ---------------------------------------------------------------- TConnectParams

std::string TConnectParams::UserName() const { return database_.DBParams().Value(dpbUserName); }
// The setters write into dbParams_, whose OnChanging hook is CheckInactive and whose OnChange hook
// marks the parameter block stale. A change therefore belongs before Open and takes effect at the
// next attach.
void TConnectParams::SetUserName(const std::string& value) { database_.DBParams().SetValue(dpbUserName, value); }
std::string TConnectParams::RoleName() const { return database_.DBParams().Value(dpbSqlRoleName); }
void TConnectParams::SetRoleName(const std::string& value) { database_.DBParams().SetValue(dpbSqlRoleName, value); }
std::string TConnectParams::Password() const { return database_.DBParams().Value(dpbPassword); }
void TConnectParams::SetPassword(const std::string& value) { database_.DBParams().SetValue(dpbPassword, value); }
std::string TConnectParams::CharSet() const { return database_.DBParams().Value(dpbLcCtype); }
void TConnectParams::SetCharSet(const std::string& value) { database_.DBParams().SetValue(dpbLcCtype, value); }

// ---------------------------------------------------------------- TKDXDatabase

namespace {

// Holds the one default database of the process. It returns a reference to the pointer, so callers
// can assign through it as well as read it; null means no default.
TKDXDatabase*& ProcessDefaultDatabase()
{
    static TKDXDatabase* database = nullptr;
    return database;
}

// isc_info items read here.
constexpr char InfoSQLDialect = 62;
constexpr char InfoVersion = 12;
constexpr char InfoFirebirdVersion = 103;
constexpr char InfoReadSeqCount = 23;
constexpr char InfoReadIdxCount = 24;

constexpr std::size_t MaxDatabaseNameLength = 32767;

} // namespace

TKDXDatabase::TKDXDatabase()
{
    CheckClientLibrary();
    // Parameters are fixed while attached, because the server read them at the attach. The hooks
    // capture this, which holds good because the class cannot be copied.
    dbParams_.OnChanging = [this] { CheckInactive(); };
    dbParams_.OnChange = [this] { dpbStale_ = true; };
    idleTimer_.OnTimer = [this] { IdleTimerTick(); };
    internalTransaction_ = std::make_unique<TKDXTransaction>();
    internalTransaction_->Name = "InternalTransaction";
    internalTransaction_->SetDefaultDatabase(this);
    // With read_committed a query sees what others committed before it, and nowait makes a lock
    // conflict fail at once instead of blocking the caller.
    internalTransaction_->TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    constructed_ = true;
}

TKDXDatabase::~TKDXDatabase()
{
    // A destructor must not throw: a commit the engine refuses becomes a forced
    // rollback, and a failing close is forced through.
    if (internalTransaction_ && internalTransaction_->Active()) {
        try {
            internalTransaction_->Commit();
        } catch (...) {
            try {
                internalTransaction_->EndTransaction(TARollback, true);
            } catch (...) {
            }
        }
    }
    // The internal transaction goes while the attachment still exists and before the registries
    // are emptied.
    internalTransaction_.reset();
    if (constructed_) {
        // Stops the timer first, so that no tick can start ForceClose on a half-destroyed object.
        idleTimer_.SetEnabled(false);
        timeout_ = 0;
        if (Connected()) {
            try {
                // Calls the steps directly, since a virtual DoClose would not reach a derived
                // override from here anyway. Force does not cover a throwing BeforeDisconnect
                // handler; that case ends in the catch, where the zeroed handle makes the database
                // count as closed.
                CloseSteps(true);
            } catch (...) {
                handle_ = 0;
            }
        }
        sqlObjects_.ForEach([](TKDXBase* link) {
            try {
                link->DatabaseFree();
            } catch (...) {
            }
        });
        // Catches links whose OnDatabaseFree handler threw before they could detach; without this
        // they would keep a pointer to a destroyed database.
        RemoveAllLinksAndTransactions();
    }
    if (ProcessDefaultDatabase() == this)
        ProcessDefaultDatabase() = nullptr;
}

void TKDXDatabase::RemoveAllLinksAndTransactions()
{
    for (int i = 0; i < sqlObjects_.Count(); ++i)
        RemoveSQLObject(i);
    for (int i = 0; i < transactions_.Count(); ++i)
        RemoveTransaction(i);
}

void TKDXDatabase::SetConnected(bool connected)
{
    // While a stored form loads, other properties may not be set yet, so the wish is only recorded
    // and Loaded carries it out.
    if (loading_) {
        streamedConnected_ = connected;
        return;
    }
    if (connected)
        Open();
    else
        Close();
}

void TKDXDatabase::SetDBName(const std::string& name)
{
    // Setting the same name again is accepted even while connected; a different name needs a
    // closed database.
    if (name == dbName_)
        return;
    if (Connected())
        RaiseClientError(ceDatabaseOpen);
    dbName_ = name;
    if (OnDatabaseNameChanged)
        OnDatabaseNameChanged(dbName_);
}

void TKDXDatabase::SetDefaultTransaction(TKDXTransaction* transaction)
{
    // Passing null only clears the default; the former default transaction stays registered with
    // this database.
    defaultTransaction_ = transaction;
    if (transaction) {
        AddTransaction(transaction);
        transaction->AddDatabase(this);
    }
}

void TKDXDatabase::SetSQLDialect(int dialect)
{
    // The upper limit can be checked only while connected. Dialect 3 set on a closed database is
    // accepted, and Open lowers it to 1 if the database turns out to be dialect 1.
    if (dialect < 1 || (Connected() && dialect > DatabaseSQLDialect()))
        RaiseClientError(ceSQLDialectInvalid);
    sqlDialect_ = dialect;
}

// The interval is a minimum idle time: closing takes two ticks without an engine call between
// them. With 60000, a last call 10 seconds after a tick is followed by the flag at 60 and the
// close at 120 seconds, 110 seconds later. Zero turns the timer off.
void TKDXDatabase::SetTimeout(int milliseconds)
{
    if (milliseconds < 0)
        RaiseClientError(ceTimeoutNegative);
    timeout_ = milliseconds;
    idleTimer_.SetInterval(static_cast<unsigned>(milliseconds));
    idleTimer_.SetEnabled(milliseconds > 0);
}

void TKDXDatabase::SetDesignDBOptions(TDesignDBOptions options)
{
    if (options & ddoIsDefaultDatabase) {
        TKDXDatabase* previous = ProcessDefaultDatabase();
        // At most one database carries the default bit, so the previous holder loses its own
        // before this one takes over.
        if (previous && previous != this)
            previous->designDBOptions_ &= ~static_cast<unsigned>(ddoIsDefaultDatabase);
        ProcessDefaultDatabase() = this;
    } else if (ProcessDefaultDatabase() == this) {
        ProcessDefaultDatabase() = nullptr;
    }
    designDBOptions_ = options;
}

TKDXDatabase* TKDXDatabase::DefaultDatabaseOfProcess() { return ProcessDefaultDatabase(); }

ISC_STATUS TKDXDatabase::Call(ISC_STATUS result, bool raiseOnError)
{
    // The engine function has already run as the argument of this call. Clearing the flag here is
    // what counts as activity for the idle timer, also when the result is an error.
    idleFlag_ = false;
    if (raiseOnError && result > 0)
        RaiseEngineError();
    return result;
}

void TKDXDatabase::ForEachLink(const std::function<void(TKDXBase*)>& visit) { sqlObjects_.ForEach(visit); }

bool TKDXDatabase::LoginStep()
{
    const TStringList& lines = dbParams_.Lines();
    // Both indexes are taken before the edit and stay valid through it, because put replaces a
    // line in place or appends at the end.
    int userLine = FindParamLine(lines, "user_name");
    int passwordLine = FindParamLine(lines, "password");
    auto valueOf = [&](int index) {
        if (index < 0)
            return std::string();
        const std::string& line = lines[static_cast<size_t>(index)];
        auto eq = line.find('=');
        // Splits at the first equals sign, so "password=a=b" yields "a=b". A missing line or one
        // without a sign gives an empty text.
        return eq == std::string::npos ? std::string() : line.substr(eq + 1);
    };
    std::string user = valueOf(userLine);
    std::string password = valueOf(passwordLine);
    if (!LoginDialog(dbName_, user, password))
        return false;
    dbParams_.Update([&](TStringList& l) {
        auto put = [&](int index, const std::string& line) {
            if (index >= 0)
                l[static_cast<size_t>(index)] = line;
            else
                l.push_back(line);
        };
        put(userLine, "user_name=" + user);
        put(passwordLine, "password=" + password);
    });
    return true;
}

void TKDXDatabase::Open()
{
    CheckInactive();
    if (dbName_.empty())
        RaiseClientError(ceDatabaseNameMissing);
    ForEachLink([](TKDXBase* link) { link->DatabaseConnecting(); });
    if (UseLoginPrompt && !LoginStep())
        RaiseClientError(ceOperationCancelled);
    // The client takes the name's length as a signed 16-bit count: a longer name
    // would wrap and attach to whatever its first bytes name.
    if (dbName_.size() > MaxDatabaseNameLength)
        RaiseClientError(ceDatabaseNameTooLong, {dbName_.size(), MaxDatabaseNameLength});
    // Must follow the login step, which can change the parameters. If BuildDPB raises, the flag
    // stays set and the next Open builds again.
    if (dpbStale_) {
        dpb_ = BuildDPB(dbParams_.Lines());
        dpbStale_ = false;
    }
    // Raising is held back so that handle_ is certain to be 0 before the error leaves; Connected()
    // depends on nothing else.
    ISC_STATUS result = Call(ClientEntryTable.isc_attach_database(
                                 CurrentStatusVector(), static_cast<short>(dbName_.size()), dbName_.c_str(), &handle_,
                                 static_cast<short>(dpb_.size()), dpb_.data()),
                             false);
    if (result > 0) {
        handle_ = 0;
        RaiseEngineError();
    }
    // The version decides whether the type bindings are sent, and those must stand before
    // DatabaseConnected lets links prepare statements.
    ReadVersion();
    if (TNewTypeBindings::ServerHasThem(version_)) {
        try {
            BindSessionTypes();
        } catch (...) {
            // The attachment is of no use to statements that cannot prepare.
            ClientEntryTable.isc_detach_database(CurrentStatusVector(), &handle_);
            handle_ = 0;
            ForgetServer();
            throw;
        }
    }
    ForEachLink([](TKDXBase* link) { link->DatabaseConnected(); });
    if (OnConnect)
        OnConnect(this);
    if (TKDXSQLMonitorHook* hook = MonitorHook(); hook && hook->Wants(TraceCategory::Connect))
        hook->Connect(Name);

    timeDifference_ = 0;
    int dialect = DatabaseSQLDialect();
    // Has to precede the time query, whose text depends on the dialect: in dialect 1 DATE carries
    // the time of day, in dialect 3 only TIMESTAMP does.
    if (dialect < sqlDialect_)
        sqlDialect_ = dialect;
    if (SynchronizeTime) {
        TVariant server = QueryValue(sqlDialect_ > 1 ? "SELECT CAST('NOW' AS TIMESTAMP) from RDB$DATABASE"
                                                     : "SELECT CAST('NOW' AS DATE) from RDB$DATABASE",
                                     0);
        // A failed query returns a Boolean, so the difference stays 0. With the client at 45000.50
        // and the server at 45000.25 it becomes 0.25, a client clock six hours ahead.
        if (server.Type() == TVarType::Date)
            timeDifference_ = Now() - server.DoubleValue();
    }
}

void TKDXDatabase::Close() { DoClose(false); }

void TKDXDatabase::ForceClose() { DoClose(true); }

// The virtual step that derived databases can wrap; the work itself stays in CloseSteps, which the
// destructor can call without dispatch.
void TKDXDatabase::DoClose(bool force) { CloseSteps(force); }

void TKDXDatabase::CloseSteps(bool force)
{
    CheckActive();
    if (BeforeDisconnect)
        BeforeDisconnect(this);
    // Without force, the first step that throws ends the close with the attachment still open;
    // with force, its error is dropped and the next step runs.
    auto guarded = [force](const std::function<void()>& step) {
        try {
            step();
        } catch (...) {
            if (!force)
                throw;
        }
    };
    // Transactions end before the detach, because the engine refuses to detach while one is
    // active.
    transactions_.ForEach([&](TKDXTransaction* transaction) { guarded([&] { transaction->EndOnDisconnect(); }); });
    ForEachLink([&](TKDXBase* link) { guarded([&] { link->DatabaseDisconnecting(); }); });
    ISC_STATUS result = Call(ClientEntryTable.isc_detach_database(CurrentStatusVector(), &handle_), false);
    if (result == 0 || force) {
        handle_ = 0;
        ForgetServer();
    }
    else
        RaiseEngineError();
    if (TKDXSQLMonitorHook* hook = MonitorHook(); hook && hook->Wants(TraceCategory::Connect))
        hook->Disconnect(Name);
    // From here handle_ is 0 and the version is forgotten, so handlers see a closed database.
    ForEachLink([](TKDXBase* link) { link->DatabaseDisconnected(); });
    if (AfterDisconnect)
        AfterDisconnect(this);
}

void TKDXDatabase::CheckActive()
{
    if (streamedConnected_ && !Connected())
        Loaded();
    if (handle_ == 0)
        RaiseClientError(ceDatabaseClosed);
}

void TKDXDatabase::CheckInactive()
{
    if (handle_ != 0)
        RaiseClientError(ceDatabaseOpen);
}

void TKDXDatabase::Loaded()
{
    // Must be cleared first, or SetConnected would merely record the wish again.
    loading_ = false;
    if (streamedConnected_ && !Connected()) {
        // Cleared before connecting, so that a CheckActive during Open cannot enter Loaded a
        // second time, and a failed connect is not repeated on the next check.
        streamedConnected_ = false;
        SetConnected(true);
    }
    streamedConnected_ = false;
    if (defaultTransaction_ && defaultTransaction_->StreamedActive() && !defaultTransaction_->Active())
        defaultTransaction_->Loaded();
}

void TKDXDatabase::IdleTimerTick()
{
    if (!Connected())
        return;
    if (idleFlag_) {
        ForceClose();
        if (OnTimeout)
            OnTimeout(this);
    } else {
        idleFlag_ = true;
    }
}

// The one-value query: every statement error is dropped after a rollback.
// One-value queries run in the internal transaction, treat every failure as no
// result and never raise.
template <typename Read>
static void RunOneValueQuery(TKDXDatabase& database, TKDXTransaction& transaction, const std::string& sql, int column,
                             Read&& read)
{
    TKDXQuery statement;
    statement.ParamCheck = false;
    statement.SetSQLText(sql);
    statement.SetDatabase(&database);
    statement.SetTransaction(&transaction);
    try {
        if (!transaction.Active())
            transaction.StartTransaction();
        statement.ExecQuery();
        // A negative column runs the statement without reading a value.
        if (statement.Current().Count() > 0 && column >= 0)
            read(statement.Fields(column));
    } catch (...) {
        try {
            transaction.Rollback();
        } catch (...) {
        }
    }
    try {
        statement.Close();
        // After the rollback above the transaction is normally no longer active, so this commit
        // serves the successful path.
        if (transaction.Active())
            transaction.Commit();
    } catch (...) {
    }
}

TVariant TKDXDatabase::QueryValue(const std::string& sql, int column)
{
    TVariant result(false);
    RunOneValueQuery(*this, *internalTransaction_, sql, column,
                     [&](TKDXXSQLVAR& field) { result = field.AsVariant(); });
    return result;
}

std::string TKDXDatabase::QueryValueAsString(const std::string& sql, int column)
{
    // Failure and an empty value look alike here; QueryValue keeps them apart through its type.
    std::string result;
    RunOneValueQuery(*this, *internalTransaction_, sql, column,
                     [&](TKDXXSQLVAR& field) { result = field.AsString(); });
    return result;
}

int TKDXDatabase::DatabaseInfoValue(int item, bool* reported)
{
    char request = static_cast<char>(item);
    char buffer[512] = {};
    Call(ClientEntryTable.isc_database_info(CurrentStatusVector(), &handle_, 1, &request, sizeof buffer, buffer));
    if (reported)
        *reported = static_cast<unsigned char>(buffer[0]) == static_cast<unsigned char>(item);
    // The reply is the item byte, a two-byte length with the low byte first, then the value. For
    // dialect 3 the bytes 62, 1, 0, 3 give length 1 and value 3.
    int length = ClientEntryTable.isc_vax_integer(buffer + 1, 2);
    if (length < 0 || length > 4)
        length = 0;  // isc_vax_integer reads at most 4 bytes; anything else is no value
    return ClientEntryTable.isc_vax_integer(buffer + 3, static_cast<short>(length));
}

int TKDXDatabase::DatabaseSQLDialect()
{
    bool reported = false;
    int dialect = DatabaseInfoValue(InfoSQLDialect, &reported);
    // A server that does not know the item is taken as dialect 1. Each call asks the server again.
    return reported ? dialect : 1;
}

const TStringList& TKDXDatabase::ReadCounts(int item, TStringList& list)
{
    char request = static_cast<char>(item);
    std::vector<char> buffer(20480, 0);
    Call(ClientEntryTable.isc_database_info(CurrentStatusVector(), &handle_, 1, &request,
                                            static_cast<short>(buffer.size()), buffer.data()));
    // Cleared after the call, so an engine error leaves the previous counts in place.
    list.clear();
    int length = ClientEntryTable.isc_vax_integer(buffer.data() + 1, 2);
    length = std::clamp(length, 0, static_cast<int>(buffer.size()) - 3);
    // Entries are six bytes, a two-byte table id and a four-byte count. A length of 12 gives two,
    // starting at offsets 3 and 9; an incomplete last entry is dropped.
    for (int i = 0; i < length / 6; ++i) {
        int table = ClientEntryTable.isc_vax_integer(buffer.data() + 3 + 6 * i, 2);
        int count = ClientEntryTable.isc_vax_integer(buffer.data() + 5 + 6 * i, 4);
        list.push_back(std::to_string(table) + "=" + std::to_string(count));
    }
    return list;
}

const TStringList& TKDXDatabase::IndexedReadCounts()
{
    if (!indexedReadCounts_)
        indexedReadCounts_ = std::make_unique<TStringList>();
    // The returned reference is to a member list that the next call refills, so a caller comparing
    // two readings must copy the first.
    return ReadCounts(InfoReadIdxCount, *indexedReadCounts_);
}

const TStringList& TKDXDatabase::SequentialReadCounts()
{
    if (!sequentialReadCounts_)
        sequentialReadCounts_ = std::make_unique<TStringList>();
    return ReadCounts(InfoReadSeqCount, *sequentialReadCounts_);
}

int TKDXDatabase::AddSQLObject(TKDXBase* link) { return sqlObjects_.Add(link); }

void TKDXDatabase::RemoveSQLObject(int slot)
{
    if (TKDXBase* link = sqlObjects_.Take(slot)) {
        // Written directly, because SetDatabase(nullptr) on the link would call back into this
        // method.
        link->database_ = nullptr;
        link->databaseSlot_ = -1;
    }
}

int TKDXDatabase::AddTransaction(TKDXTransaction* transaction) { return transactions_.Add(transaction); }

void TKDXDatabase::RemoveTransaction(int slot)
{
    // The slot is emptied before the transaction drops this database, so a nested call for the
    // same slot finds nothing and returns.
    TKDXTransaction* transaction = transactions_.Take(slot);
    if (!transaction)
        return;
    int other = transaction->FindDatabase(this);
    if (other >= 0)
        transaction->RemoveDatabase(other);
    if (defaultTransaction_ == transaction)
        defaultTransaction_ = nullptr;
}

void TKDXDatabase::ForgetServer()
{
    version_ = {};
    names_.reset();
}

const TServerNames& TKDXDatabase::Names()
{
    const bool connected = handle_ != 0;
    // The key holds all that the names depend on, for example "4.0.5/3/WIN1251", or "-/3/WIN1251"
    // while closed. It is stored after a successful read, so a failed one is tried again. A
    // rebuild or ForgetServer ends the life of a returned reference.
    const std::string key = (connected ? version_.Short() : std::string("-")) + "/" + std::to_string(sqlDialect_) +
                            "/" + connectParams_.CharSet();
    if (!names_ || key != namesKey_) {
        names_ = connected ? TServerNames::Read(*this)
                           : TServerNames(TServerNames::TKeywords::Firebird5, sqlDialect_,
                                          CodepageForCharSet(connectParams_.CharSet()));
        namesKey_ = key;
    }
    return *names_;
}

void TKDXDatabase::ReadVersion()
{
    // If neither item below gives a usable reply, version_ stays empty and the connection goes on.
    ForgetServer();
    // isc_info_firebird_version lists the server's own version first (a remote
    // attachment adds the network layers after it); InterBase knows only isc_info_version.
    for (const char item : {InfoFirebirdVersion, InfoVersion}) {
        char buffer[1024] = {};
        if (Call(ClientEntryTable.isc_database_info(CurrentStatusVector(), &handle_, 1, &item, sizeof buffer, buffer),
                 false) != 0 ||
            buffer[0] != item)
            continue;
        const int length = ClientEntryTable.isc_vax_integer(buffer + 1, 2);
        // After the item and the length come a count of strings at offset 3, the length of the
        // first at 4 and its text from 5. The byte is read as unsigned so that lengths above 127
        // do not turn negative.
        const auto textLength = static_cast<unsigned char>(buffer[4]);
        if (length < 2 || buffer[3] == 0 || 5 + textLength > static_cast<int>(sizeof buffer))
            continue;
        version_ = TFirebirdVersion::Parse(std::string(buffer + 5, textLength));
        if (item == InfoVersion)
            version_.Firebird = false;  // a Firebird that answers only this is older than 1.5
        return;
    }
}

void TKDXDatabase::ExecuteSessionStatements(const std::vector<std::string>& statements)
{
    // Runs in the given order; the first refusal raises and the rest are not sent.
    for (const std::string& sql : statements) {
        isc_tr_handle none = 0;  // SET BIND needs no transaction
        Call(ClientEntryTable.isc_dsql_execute_immediate(CurrentStatusVector(), &handle_, &none,
                                                         static_cast<unsigned short>(sql.size()), sql.c_str(),
                                                         static_cast<unsigned short>(sqlDialect_), nullptr));
    }
}

void TKDXDatabase::BindSessionTypes()
{
    ExecuteSessionStatements(TNewTypeBindings::Statements(TNewTypeBinding::Legacy));
    // The set_bind rules come last because a later SET BIND replaces an earlier one for the same
    // type; the legacy statements would otherwise override what the user asked for at the attach.
    ExecuteSessionStatements(TNewTypeBindings::RuleStatements(GetDPBParamValue(dbParams_.Lines(), dpbSetBind)));
}

void TKDXDatabase::PrepareWithNewTypesAsText(const std::function<void()>& prepare)
{
    if (!Connected() || !TNewTypeBindings::ServerHasThem(version_)) {
        prepare();
        return;
    }
    // The binding belongs to the whole session, so whatever else is prepared inside the callback
    // gets text as well.
    ExecuteSessionStatements(TNewTypeBindings::Statements(TNewTypeBinding::Text));
    try {
        prepare();
    } catch (...) {
        // An error while restoring is dropped here, so that the caller receives the failure of
        // prepare itself.
        try {
            BindSessionTypes();
        } catch (...) {
        }
        throw;
    }
    BindSessionTypes();
}

TKDXDatabase::TServerKind TKDXDatabase::ServerKind()
{
    // Looked at before the active check, so a pinned kind answers without a connection. Otherwise
    // Firebird 2.5 gives writable system tables and 3.0 protected ones.
    if (serverKindOverride_)
        return *serverKindOverride_;
    CheckActive();
    return version_.FirebirdAtLeast(3) ? TServerKind::SystemTablesProtected : TServerKind::SystemTablesWritable;
}

} // namespace qv
