#pragma once
// How an alteration is carried out on a kind of server. The engine chooses one
// strategy per connection (TViewAlterEngine::Strategy) and every alteration,
// check and trial goes through it:
// - TAlterInOne: servers whose definition statements are transactional
//   (Firebird 3 and later): everything in one snapshot transaction, one commit;
// - TAlterByMove: servers that let the owner write the system tables: the
//   dependants' references move to a temporary view, step by step.

#include "app/core/alter/AlterListener.h"
#include "app/core/alter/AlterPlan.h"
#include "app/core/alter/AlterSession.h"

namespace qv {

class TAlterStrategy {
public:
    virtual ~TAlterStrategy() = default;
    // The session the strategy's runs need.
    virtual TAlterSession::TStart SessionStart() const = 0;
    // Whether a trial shows what a real run does and changes nothing.
    virtual bool Tries() const = 0;
    virtual TAlterResult Apply(const TAlterPlan& plan, TAlterSession& session, TAlterListener& listener,
                               TFinish finish) = 0;
    // The checks of an alteration of one view, without its changes.
    virtual TAlterResult Check(const TAlterPlan& plan, TAlterSession& session) = 0;
};

} // namespace qv
