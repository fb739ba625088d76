#pragma once
// The extended database and transaction components the application uses, and
// the per-user alias store.
//
// TpKDXDatabase adds connection aliases, a login event, detection of a lost
// connection with optional timed reconnection, and events around the starts and
// ends of its transactions. TpKDXTransaction adds ready-made parameter sets and
// before/after events.

#include "client/KDXError.h"
#include "connection/KDXDatabase.h"
#include "connection/KDXTransaction.h"
#include "platform/Timer.h"
#include "platform/UserSettings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

class TpKDXDatabase;

enum TOnLostConnectActions : uint8_t { lcaTerminate = 0, lcaClose = 1, lcaIgnore = 2, lcaRestore = 3 };

using TKDXLoginEvent = std::function<void(TpKDXDatabase* database, TNotifyStringList& loginParams, bool& doConnect)>;
using TKDXLostConnectEvent =
    std::function<void(TpKDXDatabase* database, const EKDXError& e, TOnLostConnectActions& actions)>;
using TKDXRestoreConnectEvent = std::function<void()>;
using TEndTrEvent = std::function<void(TKDXTransaction* endingTR, TTransactionAction action, bool force)>;

// --- alias store: Software\DARO_Software\Aliases\<alias> in the user's settings

struct TAliasValue {
    bool present = false;
    TSettingsValue value;
};

// Names of the stored aliases; none when the path does not exist.
std::vector<std::string> ListAliases();
// Nothing when the alias is absent; otherwise one entry per requested name. A
// string is present when not empty, an integer always.
std::optional<std::vector<TAliasValue>> ReadAliasValues(const std::string& alias,
                                                        const std::vector<std::string>& names);
// Removes a stored alias with all its values; an unknown alias is no error.
void DeleteAlias(const std::string& alias);
// Creates missing keys; writes every value as a string.
void WriteAliasValues(const std::string& alias, const std::vector<std::string>& names,
                      const std::vector<std::string>& values);

class TpKDXDatabase : public TKDXDatabase {
public:
    TpKDXDatabase();
    ~TpKDXDatabase() override;

    const std::string& AliasName() const { return aliasName_; }
    void SetAliasName(const std::string& name);
    bool SaveDBParams = true;
    unsigned WaitForRestoreConnect() const { return restoreTimer_.Interval(); }
    void SetWaitForRestoreConnect(unsigned milliseconds) { restoreTimer_.SetInterval(milliseconds); }
    TKDXLoginEvent OnLogin;
    TKDXLostConnectEvent OnLostConnect;
    TKDXLostConnectEvent OnErrorRestoreConnect;
    TKDXRestoreConnectEvent AfterRestoreConnect;
    TNotifyEvent BeforeStartTransaction;  // sender: the transaction
    TNotifyEvent AfterStartTransaction;
    TEndTrEvent BeforeEndTransaction;
    TEndTrEvent AfterEndTransaction;

    TTimer& RestoreTimer() { return restoreTimer_; }

    void Open() override;
    // Whether the engine still answers on this connection; a failure runs the
    // lost-connection handling, starting from the given action.
    bool ConnectionAlive(TOnLostConnectActions initialAction);
    virtual bool ReadAlias();
    virtual void SaveAlias();
    // What the restore timer runs on each tick.
    void RestoreTimerTick();

protected:
    virtual void LostConnection(const EKDXError& e, TOnLostConnectActions& actions);
    virtual void ErrorRestoreConnect(const EKDXError& e, TOnLostConnectActions& actions);
    virtual void DoAfterRestoreConnect();
    void DoClose(bool force) override;
    // Forgets every engine handle of this connection without calling the engine.
    void LostConnectionCleanup();

private:
    std::string aliasName_;
    TTimer restoreTimer_;
};

enum TTPBMode : uint8_t { tpbDefault, tpbReadCommitted, tpbRepeatableRead };

class TpKDXTransaction : public TKDXTransaction {
public:
    TpKDXTransaction() = default;
    ~TpKDXTransaction() override;

    TNotifyEvent BeforeStart;
    TNotifyEvent AfterStart;
    TEndTrEvent BeforeEnd;
    TEndTrEvent AfterEnd;
    // The ready-made parameter sets replace TRParams at every start.
    TTPBMode TPBMode = tpbReadCommitted;
    // Kept for the application; changes nothing.
    std::string UserKindTransaction = "NoUserKind";

    // Starting an active transaction does nothing.
    void StartTransaction() override;
    void EndTransaction(TTransactionAction action, bool force) override;

private:
    TpKDXDatabase* ExtendedDatabase() const { return dynamic_cast<TpKDXDatabase*>(DefaultDatabase()); }
};

} // namespace qv
