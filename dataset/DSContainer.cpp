/*
 * Keeps lists of datasets in containers that can be chained under a master, and carries dataset
 * notices and user events to handlers. Membership is recorded on both sides, in the container's
 * dataSets_ and the dataset's listedIn_; AddDataSet and RemoveDataSet change both and then repeat
 * up the chain. Notices climb to the topmost container first and run the handlers on the way back
 * down. The pointers are borrowed: nothing here deletes a dataset or a container.
 */
#include "dataset/DSContainer.h"

#include "dataset/pKDXDataSet.h"
#include "platform/TextCase.h"
#include "sql/StdFuncs.h"

#include <algorithm>

namespace qv {

namespace {

template <class T>
bool Erase(std::vector<T*>& list, T* item)
{
    auto it = std::find(list.begin(), list.end(), item);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

TDataSetsContainer::~TDataSetsContainer()
{
    for (TDataSetsContainer* sub : std::vector<TDataSetsContainer*>(subContainers_))
        sub->master_ = nullptr;
    subContainers_.clear();
    // The chain above forgets what joined it through this container.
    for (TpKDXDataSet* dataSet : std::vector<TpKDXDataSet*>(dataSets_)) {
        // Runs while master_ is still set, so the ancestors drop the member before this container
        // does.
        if (master_)
            master_->RemoveDataSet(*dataSet);
        Erase(dataSet->listedIn_, this);
        if (dataSet->container_ == this)
            dataSet->container_ = nullptr;
    }
    dataSets_.clear();
    if (master_)
        Erase(master_->subContainers_, this);
}

void TDataSetsContainer::SetMasterContainer(TDataSetsContainer* container)
{
    if (container == master_)
        return;
    // The walk starts at the proposed master itself, so a container given as its own master is
    // refused too, and it ends before any list has changed.
    for (TDataSetsContainer* c = container; c; c = c->master_)
        if (c == this)
            throw Exception("Circular Link don't allowed");
    const std::vector<TpKDXDataSet*> members = dataSets_;
    if (master_) {
        for (TpKDXDataSet* dataSet : members)
            master_->RemoveDataSet(*dataSet);
        Erase(master_->subContainers_, this);
    }
    master_ = container;
    if (master_) {
        master_->subContainers_.push_back(this);
        for (TpKDXDataSet* dataSet : members)
            master_->AddDataSet(*dataSet);
    }
}

void TDataSetsContainer::AddDataSet(TpKDXDataSet& dataSet)
{
    // A repeated add leaves one entry here but still goes up, where a master may lack the dataset.
    if (std::find(dataSets_.begin(), dataSets_.end(), &dataSet) == dataSets_.end()) {
        dataSets_.push_back(&dataSet);
        dataSet.listedIn_.push_back(this);
    }
    if (master_)
        master_->AddDataSet(dataSet);
}

void TDataSetsContainer::RemoveDataSet(TpKDXDataSet& dataSet)
{
    if (Erase(dataSets_, &dataSet))
        Erase(dataSet.listedIn_, this);
    if (master_)
        master_->RemoveDataSet(dataSet);
}

void TDataSetsContainer::ForgetDataSet(TpKDXDataSet& dataSet) { Erase(dataSets_, &dataSet); }

void TDataSetsContainer::NotifyDataSetEvent(TpKDXDataSet& dataSet, TKindDataSetEvent event)
{
    if (master_)
        master_->NotifyDataSetEvent(dataSet, event);
    // An inactive container mutes its own handler only; the chain above has already been told.
    if (Active && OnDataSetEvent)
        OnDataSetEvent(dataSet, event);
}

void TDataSetsContainer::NotifyDataSetError(TpKDXDataSet& dataSet, TKindDataSetError kind, EDatabaseError& error,
                                            TDataAction& action)
{
    // The action is shared by reference, so the container nearest the dataset has the last word.
    if (master_)
        master_->NotifyDataSetError(dataSet, kind, error, action);
    if (Active && OnDataSetError)
        OnDataSetError(dataSet, kind, error, action);
}

void TDataSetsContainer::NotifyUserEvent(void* sender, TpKDXDataSet& receiver, const std::string& eventName,
                                         TVariant& info)
{
    if (master_)
        master_->NotifyUserEvent(sender, receiver, eventName, info);
    if (Active && OnUserEvent)
        OnUserEvent(sender, receiver, eventName, info);
}

void TDataSetsContainer::BroadcastUserEvent(void* sender, const std::string& receiverMask,
                                            const std::string& eventName, TVariant& info)
{
    const std::string mask = UpperCase(receiverMask);
    // A receiver may close, open or leave while it is told.
    for (TpKDXDataSet* dataSet : std::vector<TpKDXDataSet*>(dataSets_)) {
        // Compares pointers before touching the dataset, so one that left during an earlier
        // delivery is skipped.
        if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end())
            continue;
        // Both sides are upper-cased, so owner "Main" and name "Orders" are matched as
        // MAIN.ORDERS.
        if (!mask.empty() && !MatchMask(UpperCase(dataSet->OwnerName + "." + dataSet->Name), mask))
            continue;
        if (!dataSet->ReceiveEvents.empty() && IndexOfMask(dataSet->ReceiveEvents, eventName, false) < 0)
            continue;
        dataSet->ReceiveUserEvent(sender, eventName, info);
    }
}

} // namespace qv
