#pragma once
// Dataset containers: one place that receives the steps and errors of many
// extended datasets, chained under master containers, and user events sent to
// datasets by name.
//
// A container's list holds its own datasets and those of every container below
// it, so a master container sees everything its chain sees. Routing runs from
// the top of the chain down: the topmost container handles a notice first.

#include "platform/DataSet.h"

#include <functional>
#include <string>
#include <vector>

namespace qv {

enum TKindDataSetEvent {
    kdeBeforeOpen, kdeAfterOpen, kdeBeforeClose, kdeAfterClose,
    kdeBeforeInsert, kdeAfterInsert, kdeBeforeEdit, kdeAfterEdit,
    kdeBeforePost, kdeAfterPost, kdeBeforeCancel, kdeAfterCancel,
    kdeBeforeDelete, kdeAfterDelete, kdeBeforeScroll, kdeAfterScroll,
    kdeNewRecord, kdeCalcFields
};
enum TKindDataSetError { kdeEditError, kdePostError, kdeDeleteError };

class TDataSetsContainer;
class TpKDXDataSet;

using TOnDataSetEvent = std::function<void(TpKDXDataSet& dataSet, TKindDataSetEvent event)>;
using TOnDataSetError =
    std::function<void(TpKDXDataSet& dataSet, TKindDataSetError event, EDatabaseError& error, TDataAction& action)>;
// A user event sent by name to a dataset; sender is whoever sends it (may be none).
using TUserEvent =
    std::function<void(void* sender, TpKDXDataSet& receiver, const std::string& eventName, TVariant& info)>;

class TDataSetsContainer {
public:
    TDataSetsContainer() = default;
    ~TDataSetsContainer();
    TDataSetsContainer(const TDataSetsContainer&) = delete;
    TDataSetsContainer& operator=(const TDataSetsContainer&) = delete;

    std::string Name;
    // Handlers are called only while the container is active.
    bool Active = true;
    TOnDataSetEvent OnDataSetEvent;
    TOnDataSetError OnDataSetError;
    TUserEvent OnUserEvent;

    TDataSetsContainer* MasterContainer() const { return master_; }
    // Raises "Circular Link don't allowed" when the chain would come back here.
    void SetMasterContainer(TDataSetsContainer* container);

    // Members, those of lower containers included; not owned.
    const std::vector<TpKDXDataSet*>& DataSets() const { return dataSets_; }
    // Both repeat up the master chain.
    void AddDataSet(TpKDXDataSet& dataSet);
    void RemoveDataSet(TpKDXDataSet& dataSet);

    void NotifyDataSetEvent(TpKDXDataSet& dataSet, TKindDataSetEvent event);
    // Every handler of the chain sees the action chosen before it and may change it.
    void NotifyDataSetError(TpKDXDataSet& dataSet, TKindDataSetError kind, EDatabaseError& error, TDataAction& action);
    void NotifyUserEvent(void* sender, TpKDXDataSet& receiver, const std::string& eventName, TVariant& info);
    // Sends the event to each member whose "owner.name" matches the mask (every
    // member when the mask is empty) and whose ReceiveEvents accept the name.
    void BroadcastUserEvent(void* sender, const std::string& receiverMask, const std::string& eventName,
                            TVariant& info);

private:
    friend class TpKDXDataSet;
    // A member is being destroyed: it leaves this list only.
    void ForgetDataSet(TpKDXDataSet& dataSet);

    std::vector<TpKDXDataSet*> dataSets_;
    TDataSetsContainer* master_ = nullptr;
    std::vector<TDataSetsContainer*> subContainers_;
};

} // namespace qv
