/*
 * Keeps connection settings per user under alias names, and wraps database and transaction
 * lifetimes with events and recovery from a lost connection. Opening loads the alias into the
 * parameters, lets the login handler change them, connects, then writes them back to the alias.
 * Closing first asks the engine for a sign of life. A failed probe goes to the lost-connection
 * handling, whose action decides whether handles are dropped, the application ends or a timer
 * starts retrying. Transactions look up their database at each start and end, so its handlers run
 * around their own.
 */
#include "connection/pKDXDatabase.h"

#include "client/ClientLibrary.h"
#include "client/ParamBlock.h"
#include "platform/Application.h"
#include "platform/CharsetText.h"
#include "platform/Exceptions.h"
#include "platform/PlatformDialogs.h"

#include <utility>

namespace qv {

// ---------------------------------------------------------------- alias store

namespace {

const TKeyPath AliasesPath = {"Software", "DARO_Software", "Aliases"};

TKeyPath AliasPath(const std::string& alias)
{
    TKeyPath path = AliasesPath;
    path.push_back(alias);
    return path;
}

// The order is a contract: ReadAlias picks entries by index, 0 for the database name up to 4 for
// the dialect, and SaveAlias passes its values in the same sequence. Reordering or inserting a
// name means changing both.
const std::vector<std::string> AliasValueNames = {"Database Name", "user_name", "lc_ctype", "sql_role_name",
                                                  "SQL_DIALECT"};

constexpr char InfoBaseLevel = isc_info_base_level;

// An alias name becomes one key of the store: a "/" would nest keys (an alias
// never listed again) and an empty name would write into the aliases key itself.
const char* AliasNameFault(const std::string& alias)
{
    if (alias.empty())
        return "the name is empty";
    if (alias.find('/') != std::string::npos)
        return "it contains \"/\"";
    return nullptr;
}

void CheckAliasName(const std::string& alias)
{
    if (const char* fault = AliasNameFault(alias))
        RaiseClientError(ceInvalidAliasName, {alias, fault});
}

// The store holds Unicode (UTF-8); the parameter lines hold the connection's
// character set, as the login prompt gives them.
std::string StoredText(const std::string& connectionText, const std::string& charSet)
{
    return FromConnectionText(connectionText, charSet.empty() ? "NONE" : charSet).toStdString();
}

// Inverse of StoredText. Both treat an empty character set as NONE, so a text saved without one is
// converted by the same rule when read back.
std::string ConnectionText(const std::string& storedText, const std::string& charSet)
{
    return ToConnectionText(QString::fromStdString(storedText), charSet.empty() ? "NONE" : charSet);
}

} // namespace

std::vector<std::string> ListAliases()
{
    TUserSettings settings;
    if (!settings.KeyExists(AliasesPath))
        return {};
    return settings.SubKeys(AliasesPath);
}

std::optional<std::vector<TAliasValue>> ReadAliasValues(const std::string& alias,
                                                        const std::vector<std::string>& names)
{
    if (AliasNameFault(alias))
        return std::nullopt; // such a name can never have been stored
    TUserSettings settings;
    TKeyPath path = AliasPath(alias);
    // Checks every prefix of the path, from the top key down. For the alias "sales" that is four
    // checks, ending with the alias key itself, and the first missing one answers that the alias
    // is absent.
    for (size_t depth = 1; depth <= path.size(); ++depth)
        if (!settings.KeyExists(TKeyPath(path.begin(), path.begin() + static_cast<long>(depth))))
            return std::nullopt;
    std::vector<TAliasValue> values;
    for (const auto& name : names) {
        TAliasValue entry;
        if (auto value = settings.ReadValue(path, name)) {
            entry.value = *value;
            entry.present = value->kind == TSettingsValue::Integer || !value->text.empty();
        }
        // A name with no stored value still gets an entry, with present left false, so the result
        // stays index-aligned with names.
        values.push_back(std::move(entry));
    }
    return values;
}

void DeleteAlias(const std::string& alias)
{
    // With an empty name the path would address the key that holds the aliases rather than one of
    // them.
    if (alias.empty())
        return;
    TUserSettings().DeleteKey(AliasPath(alias));
}

void WriteAliasValues(const std::string& alias, const std::vector<std::string>& names,
                      const std::vector<std::string>& values)
{
    // Checked before anything is written, so a rejected name leaves the store untouched.
    CheckAliasName(alias);
    TUserSettings settings;
    TKeyPath path = AliasPath(alias);
    // Stops at the end of the shorter list; surplus names or values are ignored.
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
        settings.WriteString(path, names[i], values[i]);
    settings.Flush();
}

// ---------------------------------------------------------------- TpKDXDatabase

TpKDXDatabase::TpKDXDatabase()
{
    // The timer only gets its default interval of 30 seconds here; it is enabled when a lost
    // connection is answered with lcaRestore.
    restoreTimer_.SetInterval(30000);
    restoreTimer_.OnTimer = [this] { RestoreTimerTick(); };
}

// The tick callback captures this object, so ticking stops before its members are destroyed.
TpKDXDatabase::~TpKDXDatabase() { restoreTimer_.SetEnabled(false); }

void TpKDXDatabase::SetAliasName(const std::string& name)
{
    if (!Loading() && Connected())
        RaiseClientError(ceDatabaseOpen);
    // An empty name is accepted and means no alias: Open then neither reads nor saves one.
    if (!name.empty())
        CheckAliasName(name);
    aliasName_ = name;
}

void TpKDXDatabase::Open()
{
    CheckInactive();
    // The prompt appears when the alias is missing or holds no database name, and offers the
    // current name. In the second case ReadAlias has already applied the alias's other values.
    if (!aliasName_.empty() && !ReadAlias())
        SetDBName(InputBox("??", "Enter database name", DBName()));
    bool doConnect = true;
    // Runs after the alias is loaded, so the handler sees those parameters and can override them.
    // Clearing doConnect makes Open return without connecting and without an exception.
    if (OnLogin)
        OnLogin(this, DBParams(), doConnect);
    if (!doConnect)
        return;
    TKDXDatabase::Open();
    // Reached only when connecting did not throw, so a failed attempt does not overwrite the
    // stored alias.
    if (SaveDBParams && !aliasName_.empty())
        SaveAlias();
}

bool TpKDXDatabase::ReadAlias()
{
    auto values = ReadAliasValues(aliasName_, AliasValueNames);
    if (!values)
        return false;
    bool answer = true;
    const auto& v = *values;
    if (v[0].present)
        SetDBName(v[0].value.text);
    else
        answer = false;
    // Settled before the user name and role, because both are converted to it. The alias's own
    // character set wins over the one already in the parameters.
    const std::string charSet = v[2].present ? v[2].value.text : DBParams().Value(dpbLcCtype);
    if (v[1].present)
        DBParams().SetValue(dpbUserName, ConnectionText(v[1].value.text, charSet));
    if (v[2].present)
        DBParams().SetValue(dpbLcCtype, v[2].value.text);
    if (v[3].present)
        DBParams().SetValue(dpbSqlRoleName, ConnectionText(v[3].value.text, charSet));
    // SaveAlias stores the dialect as text, so "3" goes through StrToInt, while a value stored as
    // an integer is used directly.
    if (v[4].present)
        SetSQLDialect(v[4].value.kind == TSettingsValue::Integer ? v[4].value.number : StrToInt(v[4].value.text));
    return answer;
}

void TpKDXDatabase::SaveAlias()
{
    const std::string charSet = DBParams().Value(dpbLcCtype);
    WriteAliasValues(aliasName_, AliasValueNames,
                     {DBName(), StoredText(DBParams().Value(dpbUserName), charSet), charSet,
                      StoredText(DBParams().Value(dpbSqlRoleName), charSet), std::to_string(SQLDialect())});
}

void TpKDXDatabase::DoClose(bool force)
{
    // A dead connection is cleaned up by the lost-connection handling instead.
    if (Connected() && ConnectionAlive(lcaClose))
        CloseSteps(force);
}

bool TpKDXDatabase::ConnectionAlive(TOnLostConnectActions initialAction)
{
    if (!Connected())
        return false;
    try {
        char item = InfoBaseLevel;
        char buffer[512] = {};
        // The returned information is not read; only whether the call raises matters.
        Call(ClientEntryTable.isc_database_info(CurrentStatusVector(), HandleAddress(), 1, &item, sizeof buffer,
                                                buffer));
        return true;
    } catch (const EKDXError& e) {
        // A local copy, since the handler may replace the caller's choice before it is acted on.
        TOnLostConnectActions actions = initialAction;
        LostConnection(e, actions);
        return false;
    }
}

void TpKDXDatabase::LostConnection(const EKDXError& e, TOnLostConnectActions& actions)
{
    if (OnLostConnect)
        OnLostConnect(this, e, actions);
    switch (actions) {
    case lcaTerminate:
        LostConnectionCleanup();
        TerminateApplication();
        break;
    case lcaClose:
        LostConnectionCleanup();
        break;
    case lcaRestore:
        LostConnectionCleanup();
        // Enabled after the cleanup, because a tick that finds the database connected does
        // nothing.
        restoreTimer_.SetEnabled(true);
        break;
    case lcaIgnore:
        break;
    }
}

void TpKDXDatabase::LostConnectionCleanup()
{
    // The engine cannot be reached, but the client library still holds an object
    // behind every handle of this connection; forgetting them without releasing
    // them leaves the client to trip over them at process exit (a crash in its
    // shutdown). So each handle is released with errors ignored (the client
    // frees its side even when the server is gone) and forgotten.
    isc_db_handle dead = Handle();
    // The handle was copied first because the detach at the end still needs it.
    ForgetHandle();
    ReleaseCurrentStatusVector();
    ForEachLink([](TKDXBase* link) {
        TKDXBaseOwner* owner = link->Owner();
        if (!owner || !owner->IsStatement())
            return;
        // Each step has its own try, so an exception in one neither skips the next nor stops the
        // walk over the remaining links.
        try {
            owner->ForgetStatementHandle();
        } catch (...) {
        }
        try {
            owner->CloseStatement();
        } catch (...) {
        }
        try {
            owner->MarkUnprepared();
        } catch (...) {
        }
    });
    Transactions().ForEach([](TKDXTransaction* transaction) {
        if (!transaction->Active())
            return;
        isc_tr_handle handle = transaction->Handle();
        transaction->HandleIsShared = true;
        try {
            // This is a virtual call, so end events still fire during the cleanup and their
            // handlers see TACommit, although the saved handle is rolled back just below.
            transaction->EndTransaction(TACommit, true);
        } catch (...) {
        }
        ClientEntryTable.isc_rollback_transaction(CurrentStatusVector(), &handle);
    });
    // Detaching comes last because the client refuses to detach while transactions are still open
    // on the connection.
    if (dead)
        ClientEntryTable.isc_detach_database(CurrentStatusVector(), &dead);
    ReleaseCurrentStatusVector();
}

void TpKDXDatabase::RestoreTimerTick()
{
    if (Connected())
        return;
    // Starting from lcaIgnore means that without a handler a failed attempt just leaves the timer
    // enabled, and the next tick tries again.
    TOnLostConnectActions actions = lcaIgnore;
    try {
        SetConnected(true);
    } catch (const EKDXError& e) {
        ErrorRestoreConnect(e, actions);
        return;
    }
    restoreTimer_.SetEnabled(false);
    DoAfterRestoreConnect();
}

void TpKDXDatabase::ErrorRestoreConnect(const EKDXError& e, TOnLostConnectActions& actions)
{
    if (OnErrorRestoreConnect)
        OnErrorRestoreConnect(this, e, actions);
    // Only lcaTerminate has an effect here; any other action lets the retries continue.
    if (actions == lcaTerminate) {
        ShowMessage(e.Message());
        TerminateApplication();
    }
}

void TpKDXDatabase::DoAfterRestoreConnect()
{
    if (AfterRestoreConnect)
        AfterRestoreConnect();
}

// ---------------------------------------------------------------- TpKDXTransaction

TpKDXTransaction::~TpKDXTransaction()
{
    // Ended here, while the events of this class can still run.
    if (Active()) {
        // An exception must not leave a destructor, as that would end the program.
        try {
            EndTransaction(TimeoutAction, true);
        } catch (...) {
        }
    }
}

void TpKDXTransaction::StartTransaction()
{
    if (Active())
        return;
    // Filled in before the start events, so a handler can still adjust TRParams for this start.
    // With tpbDefault they stay as the application set them.
    if (TPBMode == tpbReadCommitted)
        TRParams().Assign({"write", "nowait", "rec_version", "read_committed"});
    else if (TPBMode == tpbRepeatableRead)
        // rec_version belongs to read committed only: Firebird 3 refuses it with
        // snapshot isolation, so this set names its isolation instead.
        TRParams().Assign({"write", "nowait", "concurrency"});
    // Null when the default database is not a TpKDXDatabase; the transaction's own events then run
    // alone.
    TpKDXDatabase* database = ExtendedDatabase();
    if (database && database->BeforeStartTransaction)
        database->BeforeStartTransaction(this);
    if (BeforeStart)
        BeforeStart(this);
    // The events nest: database before, transaction before, start, transaction after, database
    // after. If the start throws, neither after event runs.
    TKDXTransaction::StartTransaction();
    if (AfterStart)
        AfterStart(this);
    if (database && database->AfterStartTransaction)
        database->AfterStartTransaction(this);
}

void TpKDXTransaction::EndTransaction(TTransactionAction action, bool force)
{
    TpKDXDatabase* database = ExtendedDatabase();
    if (database && database->BeforeEndTransaction)
        database->BeforeEndTransaction(this, action, force);
    if (BeforeEnd)
        BeforeEnd(this, action, force);
    // Same nesting as for a start. Handlers get action and force by value, so they cannot change
    // how the transaction ends.
    TKDXTransaction::EndTransaction(action, force);
    if (AfterEnd)
        AfterEnd(this, action, force);
    if (database && database->AfterEndTransaction)
        database->AfterEndTransaction(this, action, force);
}

} // namespace qv
