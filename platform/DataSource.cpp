/*
 * Carries state changes and data events from a dataset through a data source to its links, each of
 * which keeps its own window onto the dataset's buffered records. Source and link each recompute
 * their state and pass it on only when the result differs; other events get through only while the
 * source is active, and links hear of them before the source's handlers do. Source and link hold
 * plain pointers to each other, so attaching, detaching and destruction must update both sides.
 */
#include "platform/DataSource.h"

#include <algorithm>

namespace qv {

// ---- TDataSource

TDataSource::~TDataSource()
{
    // A link can outlive its source, so each one loses its pointer and falls back to inactive
    // here. The list is emptied before the dataset is let go, so the state change that follows
    // reaches no link, though OnStateChange can still fire.
    for (TDataLink* link : std::vector<TDataLink*>(links_)) {
        link->dataSource_ = nullptr;
        link->UpdateState();
    }
    links_.clear();
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet)
{
    if (dataSet == dataSet_)
        return;
    if (TDataSet* old = dataSet_) {
        old->dataSources_.erase(std::remove(old->dataSources_.begin(), old->dataSources_.end(), this),
                                old->dataSources_.end());
        dataSet_ = nullptr;
        old->UpdateBufferCount();
    }
    dataSet_ = dataSet;
    if (dataSet) {
        dataSet->dataSources_.push_back(this);
        dataSet->UpdateBufferCount();
    }
    UpdateState();
}

void TDataSource::SetEnabled(bool value)
{
    enabled_ = value;
    UpdateState();
}

void TDataSource::Edit()
{
    if (AutoEdit && dataSet_ && state_ == dsBrowse)
        dataSet_->Edit();
}

void TDataSource::UpdateState()
{
    const TDataSetState state = enabled_ && dataSet_ ? dataSet_->State() : dsInactive;
    // The opening state is not yet open for controls.
    const TDataSetState visible = state == dsOpening ? dsInactive : state;
    if (visible == state_)
        return;
    // Stored before anyone is told, because links read State() to work out their own flags.
    state_ = visible;
    NotifyLinks(deUpdateState, 0, nullptr);
    if (OnStateChange)
        OnStateChange(*this);
}

void TDataSource::DataEvent(TDataEvent event, int info, TField* field)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (state_ == dsInactive)
        return;
    NotifyLinks(event, info, field);
    switch (event) {
    case deFieldChange:
        if (OnDataChange)
            OnDataChange(*this, field);
        break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
        if (OnDataChange)
            OnDataChange(*this, nullptr);
        break;
    case deUpdateRecord:
        if (OnUpdateData)
            OnUpdateData(*this);
        break;
    default:
        break;
    }
}

void TDataSource::NotifyLinks(TDataEvent event, int info, TField* field)
{
    // A link may detach itself while it is told.
    for (TDataLink* link : std::vector<TDataLink*>(links_))
        if (std::find(links_.begin(), links_.end(), link) != links_.end())
            link->DataEvent(event, info, field);
}

void TDataSource::AddLink(TDataLink* link)
{
    links_.push_back(link);
    if (dataSet_)
        dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* link)
{
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    if (dataSet_)
        dataSet_->UpdateBufferCount();
}

// Unlike SetDataSet, this leaves the dataset's own source list and buffer count alone, as the
// dataset is going away.
void TDataSource::DataSetFreed()
{
    dataSet_ = nullptr;
    UpdateState();
}

// ---- TDataLink

TDataLink::~TDataLink()
{
    // UpdateState is not called here, since virtual calls from a base destructor no longer reach a
    // derived control's overrides.
    if (dataSource_)
        dataSource_->RemoveLink(this);
    dataSource_ = nullptr;
}

void TDataLink::SetDataSource(TDataSource* source)
{
    if (source == dataSource_)
        return;
    if (dataSource_)
        dataSource_->RemoveLink(this);
    dataSource_ = source;
    if (source)
        source->AddLink(this);
    UpdateState();
}

TDataSet* TDataLink::DataSet() const { return dataSource_ ? dataSource_->DataSet() : nullptr; }

void TDataLink::UpdateState()
{
    const bool active = dataSource_ && dataSource_->State() != dsInactive;
    if (active != active_) {
        active_ = active;
        // The window is placed before ActiveChanged runs, so an override already sees the final
        // FirstRecord.
        if (active)
            UpdateRange();
        else
            firstRecord_ = 0;
        ActiveChanged();
    }
    const TDataSetState state = dataSource_ ? dataSource_->State() : dsInactive;
    // ReadOnly is a plain field, so changing it affects Editing only at the next state update.
    const bool editing = active_ && !ReadOnly && (state == dsEdit || state == dsInsert || state == dsSetKey);
    if (editing != editing_) {
        editing_ = editing;
        EditingChanged();
    }
}

void TDataLink::UpdateRange()
{
    TDataSet* dataSet = DataSet();
    if (!dataSet)
        return;
    // With a dataset window of 10, a link of 4 and current record 8, the latest start is 6. A
    // start of 7 is pulled back to 6, while a start of 0 moves on to 5 so that record 8 is the
    // last one shown.
    const int active = dataSet->activeRecord_;
    // As early as the dataset's window allows, so a link as large as the window shows all of it.
    const int latest = std::min(std::max(dataSet->bufferCount_ - bufferCount_, 0), active);
    if (firstRecord_ > latest)
        firstRecord_ = latest;
    if (active - firstRecord_ >= bufferCount_)
        firstRecord_ = active - bufferCount_ + 1;
    if (firstRecord_ < 0)
        firstRecord_ = 0;
}

void TDataLink::SetBufferCount(int value)
{
    value = std::max(value, 1);
    if (value == bufferCount_)
        return;
    // UpdateRange reads the dataset's buffer count, so the dataset recomputes that first.
    bufferCount_ = value;
    if (TDataSet* dataSet = DataSet())
        dataSet->UpdateBufferCount();
    if (active_)
        UpdateRange();
}

int TDataLink::ActiveRecord() const
{
    TDataSet* dataSet = DataSet();
    return active_ && dataSet ? dataSet->activeRecord_ - firstRecord_ : 0;
}

void TDataLink::SetActiveRecord(int index)
{
    if (TDataSet* dataSet = DataSet(); active_ && dataSet)
        dataSet->SetActiveRecordIndex(firstRecord_ + index);
}

int TDataLink::RecordCount() const
{
    TDataSet* dataSet = DataSet();
    if (!active_ || !dataSet)
        return 0;
    // With 7 records buffered and a window of 4 starting at 5, the link shows 2. SetBufferCount
    // keeps the upper bound at 1 or more, as clamp needs.
    return std::clamp(dataSet->bufferedCount_ - firstRecord_, 0, bufferCount_);
}

bool TDataLink::Edit()
{
    if (!ReadOnly && dataSource_)
        dataSource_->Edit();
    // The answer is the flag that state updates maintain, so it is also true when editing had
    // already begun.
    return editing_;
}

void TDataLink::UpdateRecord()
{
    // While the control stores its edit, the field changes this causes must not come back as
    // RecordChanged. The flag is cleared on an exception too, or the link would stay deaf to later
    // changes.
    updating_ = true;
    try {
        UpdateData();
    } catch (...) {
        updating_ = false;
        throw;
    }
    updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, int info, TField* field)
{
    if (event == deUpdateState) {
        UpdateState();
        return;
    }
    if (!active_)
        return;
    switch (event) {
    case deFieldChange:
    case deRecordChange:
        if (!updating_)
            RecordChanged(field);
        break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
        // Keep the current record inside this link's window, moving it as little as possible.
        TDataSet* dataSet = DataSet();
        const int active = dataSet->activeRecord_;
        // The start is shifted by info before the check. From start 5 with 4 rows, info -1 gives
        // rows 4 to 7; if the current record is 8, count is 1 and the start returns to 5.
        const int first = firstRecord_ + info;
        const int last = first + bufferCount_ - 1;
        int count = 0;
        if (active > last)
            count = active - last;
        else if (active < first)
            count = active - first;
        firstRecord_ = std::max(0, first + count);
        if (event == deDataSetChange)
            DataSetChanged();
        else if (event == deDataSetScroll)
            DataSetScrolled(count);
        else
            LayoutChanged();
        break;
    }
    case deUpdateRecord:
        UpdateRecord();
        break;
    case deCheckBrowseMode:
        CheckBrowseMode();
        break;
    default:
        break;
    }
}

} // namespace qv
