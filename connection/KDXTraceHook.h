#pragma once
// Where connection and transaction steps are handed to the SQL trace monitor.
//
// The monitor sits above this layer, so it installs a provider here; with none
// installed (or when the provider answers nullptr) the traced points do nothing.

#include <functional>

namespace qv {

class TKDXDatabase;
class TKDXTransaction;

class TKDXTraceHook {
public:
    virtual ~TKDXTraceHook() = default;
    virtual void Connect(TKDXDatabase& database) = 0;
    virtual void Disconnect(TKDXDatabase& database) = 0;
    virtual void Start(TKDXTransaction& transaction) = 0;
    virtual void Commit(TKDXTransaction& transaction) = 0;
    virtual void CommitRetaining(TKDXTransaction& transaction) = 0;
    virtual void Rollback(TKDXTransaction& transaction) = 0;
    virtual void RollbackRetaining(TKDXTransaction& transaction) = 0;
};

using TKDXTraceHookProvider = std::function<TKDXTraceHook*()>;
void InstallTraceHookProvider(TKDXTraceHookProvider provider);
// The active hook, or nullptr.
TKDXTraceHook* CurrentTraceHook();

} // namespace qv
