// Master-detail links of the buffered dataset: a detail's select parameters
// follow the fields of the same names in its master's current record, and the
// detail reopens when the master moves, at once or once the master has rested.
#include "dataset/KDXDataSet.h"

#include "client/KDXError.h"
#include "dataset/KDXFields.h"

#include <memory>

namespace qv {

// ---------------------------------------------------------------- the link

void TKDXDataLink::ActiveChanged()
{
    if (Active()) {
        // The master's opening counts as a move. With no wait set, the detail has reopened before
        // this call returns; otherwise the timer starts.
        dataSet_.MasterChanged();
    } else {
        // A detail has no rows of its own once its master is closed.
        dataSet_.StopMasterTimer();
        // The timer is stopped first because a tick still pending would reach ReopenForMaster,
        // which opens even a closed detail under dcForceOpen.
        if (dataSet_.Active())
            dataSet_.Close();
    }
}

void TKDXDataLink::RecordChanged(TField* field)
{
    // A TKDXCustomDataSet master is compared first, so moving between two of its rows that both
    // hold, say, 7 in the linked field leaves the detail's rows alone. Any other kind of master
    // skips the comparison.
    if (dynamic_cast<TKDXCustomDataSet*>(DataSet()) && !dataSet_.MasterParamsChanged())
        return;
    // A non-null field means an edit of that one field, which does not reopen the detail. A closed
    // detail stays closed on this path.
    if (!field && dataSet_.Active())
        dataSet_.MasterChanged();
}

// ---------------------------------------------------------------- properties

void TKDXCustomDataSet::SetDataSource(TDataSource* source)
{
    if (source == DataSource())
        return;
    // Climbs from the proposed master through each master's own master. If A is already a detail
    // of B, giving B a source on A reaches B in the second step and raises. The climb ends at a
    // dataset of another class, and nothing has been changed when it raises.
    for (TDataSet* master = source ? source->DataSet() : nullptr; master;) {
        if (master == this)
            RaiseClientError(ceCircularReference);
        auto* layered = dynamic_cast<TKDXCustomDataSet*>(master);
        master = layered ? layered->MasterDataSet() : nullptr;
    }
    // A wait still running belongs to the old master.
    StopMasterTimer();
    dataLink_.SetDataSource(source);
}

TDetailConditions TKDXCustomDataSet::DetailConditions() const
{
    // The wait flag is computed from the interval, not from the stored bit, so the reported
    // conditions agree with what MasterChanged will do.
    TDetailConditions value = detailConditions_ & ~dcWaitEndMasterScroll;
    if (masterWaitInterval_ != 0)
        value |= dcWaitEndMasterScroll;
    return value;
}

void TKDXCustomDataSet::SetDetailConditions(TDetailConditions value)
{
    detailConditions_ = value;
    masterWaitInterval_ = (value & dcWaitEndMasterScroll) ? MasterWaitInterval : 0;
    // An interval of zero means reopening at once, so no wait may remain pending. A timer that
    // does not exist yet needs nothing here: MasterChanged creates it and sets its interval.
    if (masterWaitInterval_ == 0)
        StopMasterTimer();
    else if (masterTimer_)
        masterTimer_->SetInterval(masterWaitInterval_);
}

bool TKDXCustomDataSet::HasMasterDataSource() const { return MasterDataSet() != nullptr; }

// ---------------------------------------------------------------- parameters from the master

void TKDXCustomDataSet::SetMasterParams()
{
    // The current values are taken now, so a later tick for the same move would be redundant.
    StopMasterTimer();
    ParamsFromMaster();
}

void TKDXCustomDataSet::ParamsFromMaster()
{
    TDataSet* master = MasterDataSet();
    if (!master)
        return;
    auto* layered = dynamic_cast<TKDXCustomDataSet*>(master);
    TKDXXSQLDA& params = SelectParams();
    for (int i = 0; i < params.Count(); ++i) {
        TKDXXSQLVAR& param = params.Vars(i);
        // A parameter with no master field of its name keeps the value it already has.
        TField* field = master->FindField(param.Name);
        if (!field)
            continue;
        if (field->IsNull()) {
            param.SetIsNull(true);
            continue;
        }
        switch (field->DataType()) {
        case ftString:
            param.SetAsString(field->AsString());
            break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
            param.SetAsInteger(field->AsInteger());
            break;
        case ftFloat:
        case ftCurrency:
            param.SetAsDouble(field->AsFloat());
            break;
        case ftBCD:
            // Currency keeps four decimals in 64 bits and ends near 922 trillion, so an unscaled
            // key such as 10^15 has to travel as a whole number. The column's scale can be asked
            // only of a TKDXCustomDataSet master.
            if (auto* bcd = dynamic_cast<TKDXBCDField*>(field); bcd && layered && layered->FieldColumnScale(*bcd) == 0)
                param.SetAsInt64(bcd->AsInt64());
            else
                param.SetAsCurrency(field->AsCurrency());
            break;
        case ftDate:
            param.SetAsDate(field->AsDateTime());
            break;
        case ftTime:
            param.SetAsTime(field->AsDateTime());
            break;
        case ftDateTime:
            param.SetAsDateTime(field->AsDateTime());
            break;
        case ftBlob: {
            std::unique_ptr<TStream> content = master->CreateBlobStream(*field, TBlobStreamMode::bmRead);
            param.LoadFromStream(*content);
            break;
        }
        default:
            // Parameters earlier in the list have already been set when this raises.
            RaiseClientError(ceNotSupported);
        }
    }
}

bool TKDXCustomDataSet::MasterParamsChanged()
{
    TDataSet* master = MasterDataSet();
    if (!master)
        return false;
    auto* layered = dynamic_cast<TKDXCustomDataSet*>(master);
    TKDXXSQLDA& params = SelectParams();
    // Matches names and picks conversions as ParamsFromMaster does, so each value is compared in
    // the form in which it was copied. The first difference ends the search.
    for (int i = 0; i < params.Count(); ++i) {
        const TKDXXSQLVAR& param = params.Vars(i);
        TField* field = master->FindField(param.Name);
        if (!field)
            continue;
        const bool fieldNull = field->IsNull();
        if (fieldNull != param.IsNull())
            return true;
        // NULL on both sides counts as equal, and the values behind it are not compared.
        if (fieldNull)
            continue;
        bool differs = false;
        switch (field->DataType()) {
        case ftString:
            differs = param.AsString() != field->AsString();
            break;
        case ftSmallint:
        case ftInteger:
        case ftWord:
            differs = param.AsInteger() != field->AsInteger();
            break;
        case ftFloat:
        case ftCurrency:
            differs = param.AsDouble() != field->AsFloat();
            break;
        case ftBCD:
            if (auto* bcd = dynamic_cast<TKDXBCDField*>(field); bcd && layered && layered->FieldColumnScale(*bcd) == 0)
                differs = param.AsInt64() != bcd->AsInt64();
            else
                differs = param.AsCurrency() != field->AsCurrency();
            break;
        case ftDate:
        case ftTime:
        case ftDateTime:
            differs = param.AsDateTime() != field->AsDateTime();
            break;
        // Blobs are not compared and count as unchanged.
        default:
            break;
        }
        if (differs)
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- reacting to the master

void TKDXCustomDataSet::MasterChanged()
{
    if (masterWaitInterval_ == 0) {
        ReopenForMaster();
        return;
    }
    // A master that is itself reopening for its own master: the whole chain
    // follows in this one pass instead of each detail starting its own wait.
    if (auto* master = dynamic_cast<TKDXCustomDataSet*>(MasterDataSet()); master && master->reopeningForMaster_) {
        const bool saved = reopeningForMaster_;
        // While this is set, details of this dataset take the same branch: in a chain A, B, C, a
        // tick in B also reopens C, and C's own details after it.
        reopeningForMaster_ = true;
        try {
            ReopenForMaster();
        } catch (...) {
            reopeningForMaster_ = saved;
            throw;
        }
        // The earlier value is put back, not false, because this call may run inside a reopening
        // already under way.
        reopeningForMaster_ = saved;
        return;
    }
    if (!masterTimer_) {
        masterTimer_ = std::make_unique<TTimer>();
        masterTimer_->OnTimer = [this] { MasterTimerTick(); };
    }
    // Switching the timer off and on restarts the countdown. With a wait of 500 ms, moves at 0,
    // 200 and 400 ms lead to one reopening at about 900 ms.
    masterTimer_->SetEnabled(false);
    masterTimer_->SetInterval(masterWaitInterval_);
    masterTimer_->SetEnabled(true);
}

void TKDXCustomDataSet::MasterTimerTick()
{
    // The timer would otherwise keep repeating, so each wait is ended by hand before the reopening
    // starts.
    StopMasterTimer();
    reopeningForMaster_ = true;
    try {
        ReopenForMaster();
    } catch (...) {
        // If the flag stayed set after an error, the details would skip their wait on every later
        // move.
        reopeningForMaster_ = false;
        throw;
    }
    reopeningForMaster_ = false;
}

void TKDXCustomDataSet::StopMasterTimer()
{
    if (masterTimer_)
        masterTimer_->SetEnabled(false);
}

void TKDXCustomDataSet::ReopenForMaster()
{
    {
        TControlsDisabled controls(*this);
        try {
            // A closed detail is opened only under dcForceOpen, and one without a select statement
            // is left alone.
            if (!SelectSQL().empty() && (Active() || (detailConditions_ & dcForceOpen)))
                Reopen(false);
        } catch (...) {
            // A failed reopening is not tried again by a pending tick.
            StopMasterTimer();
            throw;
        }
        StopMasterTimer();
    }
    // Sent after the inner block so that the controls are enabled again. It also goes out when
    // nothing was reopened, but not after an error.
    DataEvent(deDataSetScroll, 0);
}

void TKDXCustomDataSet::RefreshMaster()
{
    if (TDataSet* master = MasterDataSet())
        master->Refresh();
}

void TKDXCustomDataSet::DoAfterDelete()
{
    TDataSet::DoAfterDelete();
    if (detailConditions_ & dcForceMasterRefresh)
        RefreshMaster();
}

void TKDXCustomDataSet::DoAfterRefresh()
{
    TDataSet::DoAfterRefresh();
    // With the same condition set on the master, its refresh goes on to its own master, and so on
    // up the chain.
    if (detailConditions_ & dcForceMasterRefresh)
        RefreshMaster();
}

void TKDXCustomDataSet::CheckMasterState()
{
    // Without a wait, moves are applied as they happen, so there is nothing to catch up on.
    if (!MasterDataSet() || masterWaitInterval_ == 0)
        return;
    // The top of the chain settles first, since its reopening can change the master record that
    // this dataset's parameters are compared with.
    if (auto* master = dynamic_cast<TKDXCustomDataSet*>(MasterDataSet()))
        master->CheckMasterState();
    if (MasterParamsChanged())
        ReopenForMaster();
    StopMasterTimer();
}

} // namespace qv
