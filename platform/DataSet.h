#pragma once
// The generic dataset: a cursor over records that controls and program code
// move, read and change, whatever the records come from.
//
// Design. TDataSet keeps the parts every dataset shares, and asks a subclass
// (through the pure virtual Internal... and record-buffer operations) only for
// what depends on where records live:
//  - State (TDataSetState) and the Before/After events around every change of it.
//  - A window of record buffers for the attached controls: buffers_[0..count)
//    hold consecutive records, activeRecord_ is the current one. Its size is the
//    largest BufferCount of the attached data links (at least 1). The subclass
//    fills a buffer with GetRecord(current/next/prior) relative to its own
//    cursor; the framework first puts that cursor on the buffer it moves from
//    (InternalSetToRecord, InternalFirst, InternalLast), so the subclass never
//    needs to know the window.
//  - Fields (Fields.h): default fields built from the field definitions at open,
//    or persistent fields added before; calculated and lookup fields get slots
//    in a calculated area of CalcFieldsSize bytes that the subclass reserves in
//    each record buffer.
//  - Data events (TDataEvent) go to the data sources attached to the dataset and
//    on to their data links (DataSource.h); DisableControls holds them back.
// Navigation fires BeforeScroll/AfterScroll; edits run BeforeEdit/Insert/Post/
// Cancel/Delete ... and offer errors of InternalPost/InternalDelete/InternalEdit
// to OnPostError/OnDeleteError/OnEditError (fail, abort or retry).
//
// A subclass closes itself in its destructor: the buffers and the cursor are
// its own, and virtual calls do not reach it from this class's destructor.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Fields.h"
#include "platform/Variant.h"

namespace qv {

class TDataSource;

enum TDataSetState {
    dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey, dsCalcFields, dsFilter, dsNewValue,
    dsOldValue, dsCurValue, dsBlockRead, dsInternalCalc, dsOpening,
};

enum TDataEvent {
    deFieldChange, deRecordChange, deDataSetChange, deDataSetScroll, deLayoutChange,
    deUpdateRecord, deUpdateState, deCheckBrowseMode,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };
enum TDataAction { daFail, daAbort, daRetry };

// Locate options, as bits.
using TLocateOptions = unsigned;
constexpr TLocateOptions loCaseInsensitive = 1;
constexpr TLocateOptions loPartialKey = 2;

// Bookmark bytes; empty means no bookmark.
using TBookmark = std::vector<char>;

using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TDataSetErrorEvent = std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;

class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    std::string Name;  // named in the framework's error messages

    // ---- Opening and state
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return state_ != dsInactive && state_ != dsOpening; }
    virtual void SetActive(bool value);
    TDataSetState State() const { return state_; }
    // The framework's errors for a closed (open) dataset.
    void CheckActive() const;
    void CheckInactive() const;
    bool Modified() const { return modified_; }
    virtual bool CanModify() const { return true; }

    // ---- Navigation
    void First();
    void Last();
    void Next() { MoveBy(1); }
    void Prior() { MoveBy(-1); }
    // Moves by a count of records; returns how far it went.
    int MoveBy(int distance);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }
    bool IsEmpty() const { return bufferedCount_ == 0; }
    int RecordCount() const;  // raises when closed
    int RecNo() const { return GetRecNo(); }
    // Moves to record number value (from 1) with the scroll events; the dataset
    // places its cursor with InternalSetRecNo.
    virtual void SetRecNo(int value);
    virtual bool IsSequenced() const { return true; }

    // ---- Bookmarks
    TBookmark GetBookmark() const;  // empty when there is no current record
    void GotoBookmark(const TBookmark& bookmark);
    virtual bool BookmarkValid(const TBookmark& bookmark) const;
    // -1, 0 or 1; a bookmark that is absent sorts after one that is present.
    virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

    // ---- Searching: key fields are names separated by ";", one key value per field.
    virtual bool Locate(const std::string& keyFields, const TVarArray& keyValues, TLocateOptions options);
    bool Locate(const std::string& keyFields, const TVariant& keyValue, TLocateOptions options)
    {
        return Locate(keyFields, TVarArray{keyValue}, options);
    }
    // The values of resultFields (one per name) at the first record whose key fields
    // match; an empty list when none does. The current record does not change.
    virtual TVarArray Lookup(const std::string& keyFields, const TVarArray& keyValues, const std::string& resultFields);

    // ---- Filtering: while Filtered, OnFilterRecord decides which records are seen.
    bool Filtered() const { return filtered_; }
    virtual void SetFiltered(bool value);
    TFilterRecordEvent OnFilterRecord;

    // ---- Editing
    void Edit();
    void Insert() { BeginInsertAppend(false); }
    void Append() { BeginInsertAppend(true); }
    void Post();
    void Cancel();
    void Delete();
    void Refresh();
    // Inserts or appends a record with the given values (in field order) and posts it.
    void InsertRecord(const TVarArray& values);
    void AppendRecord(const TVarArray& values);
    // Asks the attached controls to store pending edits in the fields.
    void UpdateRecord();
    void CheckBrowseMode();  // posts a pending edit (controls may end it first)
    virtual TUpdateStatus UpdateStatus() const { return usUnmodified; }

    // ---- Controls
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return disableCount_ > 0; }

    // ---- Fields
    int FieldCount() const { return static_cast<int>(fields_.size()); }
    TField& Fields(int index) const
    {
        if (static_cast<size_t>(index) >= fields_.size())
            FieldIndexError(index);
        return *fields_[static_cast<size_t>(index)];
    }
    TField* FindField(const std::string& name) const;   // case-insensitive; nullptr when absent
    TField& FieldByName(const std::string& name) const;  // raises when absent
    TField* FieldByNumber(int fieldNo) const;
    // Fields named in a ";"-separated list, in the list's order (raises for an unknown name).
    std::vector<TField*> GetFieldList(const std::string& names) const;
    // Adds a persistent field (only while closed) and returns it.
    TField& AddField(std::unique_ptr<TField> field);
    template <class F, class... Args>
    F& NewField(Args&&... args)
    {
        auto field = std::make_unique<F>(std::forward<Args>(args)...);
        F& result = *field;
        AddField(std::move(field));
        return result;
    }
    std::unique_ptr<TField> RemoveField(TField& field);
    bool DefaultFields() const { return defaultFields_; }
    TFieldDefs FieldDefs{this};
    int CalcFieldsSize() const { return calcFieldsSize_; }
    int BlobFieldCount() const { return blobFieldCount_; }
    bool AutoCalcFields = true;

    // ---- Blob content of a field in the current record.
    virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

    // ---- Native field data, as fields read and write it (buffer nullptr: test / store NULL).
    virtual bool GetFieldData(const TField& field, void* buffer) = 0;
    virtual void SetFieldData(TField& field, const void* buffer) = 0;

    // ---- Events
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;
    TDataSetErrorEvent OnPostError, OnDeleteError, OnEditError;

    // ---- Used by data links and fields
    char* ActiveBuffer() const;  // nullptr when there is no current record
    char* CalcBuffer() const { return calcBuffer_; }  // record being calculated (dsCalcFields)
    int ActiveRecord() const { return activeRecord_; }
    int BufferCount() const { return bufferCount_; }
    int BufferedCount() const { return bufferedCount_; }
    char* Buffer(int index) const { return buffers_.at(static_cast<size_t>(index)); }
    // Makes another buffered record the one fields read (no events); controls use it to paint rows.
    void SetActiveRecordIndex(int index);
    // Sends a data event to the attached data sources, unless controls are disabled.
    virtual void DataEvent(TDataEvent event, int info = 0, TField* field = nullptr);
    // Translates text between character sets; here a plain copy. Returns the length.
    virtual int Translate(const char* source, char* dest, bool toOem) const;
    // Current record into a buffer; false when there is none.
    virtual bool GetCurrentRecord(char* buffer);

protected:
    // ---- What a dataset implements
    virtual char* AllocRecordBuffer();            // GetRecordSize() bytes, zeroed, with new[]
    virtual void FreeRecordBuffer(char* buffer);  // delete[]
    virtual TGetResult GetRecord(char* buffer, TGetMode mode, bool doCheck) = 0;
    virtual int GetRecordSize() const = 0;
    virtual void GetBookmarkData(const char* buffer, void* data) const = 0;
    virtual void SetBookmarkData(char* buffer, const void* data) = 0;
    virtual TBookmarkFlag GetBookmarkFlag(const char* buffer) const = 0;
    virtual void SetBookmarkFlag(char* buffer, TBookmarkFlag flag) = 0;
    virtual void InternalFirst() = 0;  // before the first record
    virtual void InternalLast() = 0;   // after the last record
    virtual void InternalGotoBookmark(const void* bookmark) = 0;
    virtual void InternalSetToRecord(char* buffer) = 0;
    virtual void InternalOpen() = 0;   // opens the cursor; calls InitFieldDefs, CreateFields, BindFields
    virtual void InternalClose() = 0;
    virtual bool IsCursorOpen() const = 0;
    virtual void InternalInitFieldDefs() = 0;
    virtual void InternalInitRecord(char* buffer) = 0;
    virtual void InternalPost() = 0;
    virtual void InternalDelete() = 0;
    virtual void InternalEdit() {}
    virtual void InternalInsert() {}
    virtual void InternalCancel() {}
    virtual void InternalRefresh() {}
    // An error while filling the window beyond the current record; by default raised.
    virtual void InternalHandleException(std::exception_ptr error);
    virtual TFieldClass GetFieldClass(TFieldType type) const;
    virtual int GetRecordCount() const { return -1; }
    virtual int GetRecNo() const { return -1; }
    virtual void InternalSetRecNo(int value);
    // Clears the calculated area of a record buffer.
    virtual void ClearCalcFields(char*) {}

    // ---- Event steps, overridable to add behaviour around the events
    virtual void DoBeforeOpen() { Fire(BeforeOpen); }
    virtual void DoAfterOpen() { Fire(AfterOpen); }
    virtual void DoBeforeClose() { Fire(BeforeClose); }
    virtual void DoAfterClose() { Fire(AfterClose); }
    virtual void DoBeforeInsert() { Fire(BeforeInsert); }
    virtual void DoAfterInsert() { Fire(AfterInsert); }
    virtual void DoBeforeEdit() { Fire(BeforeEdit); }
    virtual void DoAfterEdit() { Fire(AfterEdit); }
    virtual void DoBeforePost() { Fire(BeforePost); }
    virtual void DoAfterPost() { Fire(AfterPost); }
    virtual void DoBeforeCancel() { Fire(BeforeCancel); }
    virtual void DoAfterCancel() { Fire(AfterCancel); }
    virtual void DoBeforeDelete() { Fire(BeforeDelete); }
    virtual void DoAfterDelete() { Fire(AfterDelete); }
    virtual void DoBeforeScroll();
    virtual void DoAfterScroll();
    virtual void DoBeforeRefresh() { Fire(BeforeRefresh); }
    virtual void DoAfterRefresh() { Fire(AfterRefresh); }
    virtual void DoOnNewRecord() { Fire(OnNewRecord); }
    virtual void DoOnCalcFields() { Fire(OnCalcFields); }

    // ---- Helpers for subclasses
    void InitFieldDefs();     // builds the definitions when needed
    void CreateFields();      // default fields from the definitions
    void DestroyFields();     // removes every field (used for default fields at close)
    void BindFields(bool binding);
    int BookmarkSize = 0;
    void SetState(TDataSetState value);
    void SetModified(bool value) { modified_ = value; }
    // Calculated and lookup fields of a buffer, in the dsCalcFields state.
    void GetCalcFields(char* buffer);
    virtual void CalculateFields(char* buffer);
    // Whether OnFilterRecord accepts the record fields read in the dsFilter state.
    bool FilterAccepts();
    // Whether the current record's key fields match the key values (locate rules).
    bool RecordMatches(const std::vector<TField*>& fields, const TVarArray& keyValues, TLocateOptions options);
    // Reads and writes a calculated value in a record's calculated area.
    static bool ReadCalcField(const TField& field, const char* calcArea, void* buffer);
    static void WriteCalcField(const TField& field, char* calcArea, const void* buffer);
    [[noreturn]] void DatabaseError(const std::string& message) const;
    [[noreturn]] void FieldIndexError(int index) const;
    // The framework's error when a field is set outside edit or insert.
    void CheckWriteState() const;
    // Re-reads the window around the cursor; exact: the cursor's record must exist.
    void Resync(bool exact, bool center);
    void ClearBuffers();
    void CursorPosChanged() { cursorRecord_ = -1; }
    void UpdateCursorPos();

    // Sets a state for a while without notifying anyone.
    class TTempState {
    public:
        TTempState(TDataSet& dataSet, TDataSetState state) : dataSet_(dataSet), saved_(dataSet.state_)
        {
            dataSet.state_ = state;
        }
        ~TTempState() { dataSet_.state_ = saved_; }
        TTempState(const TTempState&) = delete;
        TTempState& operator=(const TTempState&) = delete;

    private:
        TDataSet& dataSet_;
        TDataSetState saved_;
    };

private:
    friend class TDataSource;
    friend class TDataLink;
    friend class TField;
    friend class TFieldDefs;

    void Fire(const TDataSetNotifyEvent& event) { if (event) event(*this); }
    void FieldChanged(TField& field);
    void TellDataSources(TDataEvent event, int info, TField* field);
    void OpenCursor();
    void CloseCursor();
    void SetBufListSize(int count);
    void UpdateBufferCount();
    void SetBufferCount(int count);
    void SetCurrentRecord(int index);
    bool GetNextRecord();
    bool GetPriorRecord();
    int GetNextRecords();
    int GetPriorRecords();
    TGetResult FetchRecord(char* buffer, TGetMode mode, bool doCheck);
    void ActivateBuffers();
    void MoveBuffer(int from, int to);
    void BeginInsertAppend(bool append);
    void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& handler);
    void CheckRequiredFields();
    void SetFields(const TVarArray& values);
    void AddRecord(const TVarArray& values, bool append);

    TDataSetState state_ = dsInactive;
    bool modified_ = false;
    bool bof_ = true, eof_ = true;
    bool filtered_ = false;
    bool defaultFields_ = false;
    int scrollSuppressed_ = 0;

    std::vector<char*> buffers_;  // bufferCount_ + 1: the last one receives new records
    int bufferCount_ = 0;
    int bufferedCount_ = 0;
    int activeRecord_ = 0;
    int cursorRecord_ = -1;  // buffer the subclass's cursor is on; -1 unknown
    char* calcBuffer_ = nullptr;

    int disableCount_ = 0;
    TDataSetState disableState_ = dsInactive;
    bool layoutHeld_ = false;

    std::vector<std::unique_ptr<TField>> fields_;
    int calcFieldsSize_ = 0;
    int blobFieldCount_ = 0;
    std::vector<TDataSource*> dataSources_;
};

// Holds a dataset's controls back for the guard's life (DisableControls, then
// EnableControls on every way out). Leaving the scope normally enables them and
// lets a failure of that go on to the caller; while an error unwinds, a failure
// of the enabling is dropped, so the error reported is the first one. Enable()
// lets the controls go before the scope ends, where something must follow it.
class TControlsDisabled {
public:
    explicit TControlsDisabled(TDataSet& dataSet) : dataSet_(&dataSet) { dataSet.DisableControls(); }
    ~TControlsDisabled() noexcept(false)
    {
        TDataSet* dataSet = dataSet_;
        if (!dataSet)
            return;
        if (std::uncaught_exceptions() > pending_) {
            try {
                dataSet->EnableControls();
            } catch (...) {
            }
        } else {
            dataSet->EnableControls();
        }
    }
    TControlsDisabled(const TControlsDisabled&) = delete;
    TControlsDisabled& operator=(const TControlsDisabled&) = delete;

    void Enable()
    {
        TDataSet* dataSet = dataSet_;
        dataSet_ = nullptr;
        if (dataSet)
            dataSet->EnableControls();
    }

private:
    TDataSet* dataSet_;
    int pending_ = std::uncaught_exceptions();
};

} // namespace qv
