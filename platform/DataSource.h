#pragma once
// Data sources connect a dataset to data-aware controls; each control holds a
// data link on a data source and is told of the dataset's data events.
//
// A link sees BufferCount consecutive records of the dataset's buffer window,
// starting at its FirstRecord; the dataset's window is as large as its largest
// link needs. A grid sets BufferCount to its visible rows and paints row i by
// setting ActiveRecord(i) and reading fields; a navigator needs one record.

#include <functional>
#include <vector>

#include "platform/DataSet.h"

namespace qv {

class TDataLink;

class TDataSource {
public:
    TDataSource() = default;
    explicit TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool value);
    // Controls start editing on their own when the user types.
    bool AutoEdit = true;
    // The dataset's state; dsInactive without an enabled, open dataset.
    TDataSetState State() const { return state_; }
    // Starts editing when AutoEdit allows it and the dataset is browsing.
    void Edit();

    std::function<void(TDataSource&)> OnStateChange;
    std::function<void(TDataSource&, TField* field)> OnDataChange;
    std::function<void(TDataSource&)> OnUpdateData;

    const std::vector<TDataLink*>& DataLinks() const { return links_; }

private:
    friend class TDataSet;
    friend class TDataLink;

    void DataEvent(TDataEvent event, int info, TField* field);
    void NotifyLinks(TDataEvent event, int info, TField* field);
    void UpdateState();
    void AddLink(TDataLink* link);
    void RemoveLink(TDataLink* link);
    void DataSetFreed();

    TDataSet* dataSet_ = nullptr;
    bool enabled_ = true;
    TDataSetState state_ = dsInactive;
    std::vector<TDataLink*> links_;
};

class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    TDataSource* DataSource() const { return dataSource_; }
    void SetDataSource(TDataSource* source);
    TDataSet* DataSet() const;
    // The data source is enabled and its dataset open.
    bool Active() const { return active_; }
    bool Editing() const { return editing_; }
    bool ReadOnly = false;

    int BufferCount() const { return bufferCount_; }
    void SetBufferCount(int value);
    int FirstRecord() const { return firstRecord_; }
    // Index of the dataset's current record in this link's window.
    int ActiveRecord() const;
    // Makes record index of this window the one fields read (no events).
    void SetActiveRecord(int index);
    // Records of the dataset window that this link shows.
    int RecordCount() const;

    // Starts editing the dataset (false when it cannot).
    bool Edit();
    // Asks the control to store a pending edit.
    void UpdateRecord();

protected:
    virtual void ActiveChanged() {}
    virtual void EditingChanged() {}
    virtual void RecordChanged(TField*) {}
    virtual void DataSetChanged() { RecordChanged(nullptr); }
    // The link's window moved by distance records (negative: toward the start).
    virtual void DataSetScrolled(int) { DataSetChanged(); }
    virtual void LayoutChanged() { DataSetChanged(); }
    virtual void UpdateData() {}
    virtual void CheckBrowseMode() {}

private:
    friend class TDataSource;
    friend class TDataSet;

    void DataEvent(TDataEvent event, int info, TField* field);
    void UpdateState();
    void UpdateRange();

    TDataSource* dataSource_ = nullptr;
    bool active_ = false;
    bool editing_ = false;
    bool updating_ = false;
    int bufferCount_ = 1;
    int firstRecord_ = 0;
};

} // namespace qv
