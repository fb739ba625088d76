#pragma once
// The extended dataset the windows use: filter event, record count from the
// server, default formats, field preparation from the metadata cache, generated
// modify statements with generator keys, protected editing, new-record defaults,
// in-place insertion, per-kind permissions and event routing to a container.

#include "dataset/DSContainer.h"
#include "dataset/KDXDataSet.h"

namespace qv {

class TpKDXDataSet : public TKDXDataSet {
public:
    TpKDXDataSet();
    ~TpKDXDataSet() override;

protected:
    // Tells the dataset's container (when it has one) of one of its steps, and
    // of a post or delete error. Every step of the dataset that the container
    // hears of calls these.
    void TellContainer(TKindDataSetEvent event);
    void TellContainerError(TKindDataSetError kind, EDatabaseError& error, TDataAction& action);
};

} // namespace qv
