#pragma once
// The buffered dataset: one select statement turned into a scrollable result set
// on the generic dataset framework (platform/DataSet.h).
//
// Rows are fetched only when navigation needs them and kept in one contiguous
// cache block (RecordBlock.h), each as a fixed-size packed record (RecordLayout.h),
// so bookmarks (the record number), record numbers and random access are plain
// arithmetic. A second block of the same layout holds saved copies of records
// changed under cached updates. The dataset owns five statements (select, and
// the modify and refresh statements that editing uses) and a link that relays the
// ends of its transaction and connection.
//
// The class is spread over files by concern: the cursor (navigation, reopening,
// field data) in KDXDataSet.cpp, storing fetched rows in KDXDataSetRows.cpp,
// locate and lookup in KDXDataSetLocate.cpp, editing, posting and cached updates
// in KDXDataSetEdit.cpp, master-detail links in KDXDataSetMaster.cpp and sorting
// in KDXDataSetSort.cpp. The extended dataset builds on the protected hooks at
// the end of the class.

#include "dataset/KDXFields.h"
#include "dataset/RecordBlock.h"
#include "dataset/RecordLayout.h"
#include "platform/DataSet.h"
#include "platform/DataSource.h"
#include "platform/Timer.h"
#include "sql/KDXBlobStream.h"
#include "sql/KDXQuery.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv {

// A set of TCachedUpdateStatus, bit 1 << status.
using TKDXUpdateRecordTypes = unsigned;
constexpr TKDXUpdateRecordTypes UpdateRecordType(TCachedUpdateStatus s) { return 1u << s; }

enum TpKDXDsOption : unsigned {
    poTrimCharFields = 1u << 0,
    poAppendMode = 1u << 1,
    poRefreshAfterPost = 1u << 2,
    poRefreshDeletedRecord = 1u << 3,
    poStartTransaction = 1u << 4,
    poAutoFormatFields = 1u << 5,
    poProtectedEdit = 1u << 6,
    poKeepSorting = 1u << 7,
    poPersistentSorting = 1u << 8,
    poAllowChangeSqls = 1u << 9,
};
using TpKDXDsOptions = unsigned;

enum TpPrepareOption : unsigned {
    pfSetRequiredFields = 1u << 0,
    pfSetReadOnlyFields = 1u << 1,
    pfImportDefaultValues = 1u << 2,
    psUseBooleanField = 1u << 3,
    psApplyRepositary = 1u << 4,
    psGetOrderInfo = 1u << 5,
    psAskRecordCount = 1u << 6,
};
using TpPrepareOptions = unsigned;

enum TDetailCondition : unsigned { dcForceOpen = 1u << 0, dcForceMasterRefresh = 1u << 1, dcWaitEndMasterScroll = 1u << 2 };
using TDetailConditions = unsigned;

// ---- Editing: kinds of change and what an update handler decides.
enum TUpdateKind { ukModify, ukInsert, ukDelete };
// A set of TUpdateKind, bit 1 << kind.
using TUpdateKinds = unsigned;
constexpr TUpdateKinds UpdateKindBit(TUpdateKind kind) { return 1u << kind; }
enum TKDXUpdateAction { uaFailUpdate, uaAbortUpdate, uaSkipUpdate, uaRetryUpdate, uaApplyUpdate, uaAppliedUpdate };

// Locate options beyond the framework's case-insensitive and partial-key bits.
constexpr TLocateOptions loWildcards = 4;
constexpr TLocateOptions loInSorted = 8;
constexpr TLocateOptions loNearest = 16;

// One output column of the select statement as the record stores it.
struct TFieldDescr {
    int16_t SqlType = 0;  // without the nullable bit; scaled LONG/SHORT recorded as DOUBLE
    int16_t Scale = 0;
    uint8_t Nullable = 0;
    uint16_t DataSize = 0;
    int32_t DataOffset = 0;
};
using TKDXFieldDescrList = std::vector<TFieldDescr>;

// One row of a dataset's sort information, with the field's place in the field list.
struct TSortFieldInfo {
    std::string FieldName;
    int IndexInFields = -1;  // from 0
    int SortPosition = -1;   // from 1
    bool Ascending = true;
};

// One item naming a sort field: the field itself, its name, its position in the
// field list (from 0), or a variant holding a name or a 32-bit position.
class TSortItem {
public:
    TSortItem(const TField& field) : field_(&field) {}
    TSortItem(const TField* field) : field_(field) {}
    TSortItem(const char* name) : name_(name ? name : ""), kind_(Kind::Name) {}
    TSortItem(std::string name) : name_(std::move(name)), kind_(Kind::Name) {}
    TSortItem(int position) : position_(position), kind_(Kind::Position) {}
    TSortItem(TVariant value) : variant_(std::move(value)), kind_(Kind::Variant) {}

    enum class Kind { Field, Name, Position, Variant };
    Kind ItemKind() const { return kind_; }
    const TField* Field() const { return field_; }
    const std::string& Name() const { return name_; }
    int Position() const { return position_; }
    const TVariant& Variant() const { return variant_; }

private:
    const TField* field_ = nullptr;
    std::string name_;
    int position_ = 0;
    TVariant variant_;
    Kind kind_ = Kind::Field;
};

class TKDXCustomDataSet;
using TOnFetchRecord = std::function<void(TKDXQuery& fromQuery, int recordNumber, bool& stopFetching)>;
using TKDXNotifyEvent = std::function<void(TKDXCustomDataSet& sender)>;
class EKDXError;
using TKDXUpdateRecordEvent =
    std::function<void(TKDXCustomDataSet& dataSet, TUpdateKind kind, TKDXUpdateAction& action)>;
using TKDXUpdateErrorEvent =
    std::function<void(TKDXCustomDataSet& dataSet, EKDXError& error, TUpdateKind kind, TKDXUpdateAction& action)>;

// Blob content of one field in one record, handed out by CreateBlobStream.
class TKDXDSBlobStream : public TStream {
public:
    TKDXDSBlobStream(TKDXCustomDataSet& dataSet, TField& field, TKDXBlobStream& blob, TBlobStreamMode mode);
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    int64_t Size() override { return blob_.Size(); }

private:
    TKDXCustomDataSet& dataSet_;
    TField& field_;
    TKDXBlobStream& blob_;
};

// The detail's link to its master's data source: tells the detail when the
// master opens, closes or moves.
class TKDXDataLink : public TDataLink {
public:
    explicit TKDXDataLink(TKDXCustomDataSet& dataSet) : dataSet_(dataSet) {}
    TKDXCustomDataSet& DataSetOwner() const { return dataSet_; }

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* field) override;
    void CheckBrowseMode() override {}

private:
    TKDXCustomDataSet& dataSet_;
};

class TKDXCustomDataSet : public TDataSet, public TKDXBaseOwner {
public:
    TKDXCustomDataSet();
    ~TKDXCustomDataSet() override;

    // ---- Connection
    TKDXDatabase* Database() const { return base_.Database(); }
    void SetDatabase(TKDXDatabase* database);
    TKDXTransaction* Transaction() const { return base_.Transaction(); }
    void SetTransaction(TKDXTransaction* transaction);
    TKDXTransaction* UpdateTransaction() const { return updateQuery_.Transaction(); }
    void SetUpdateTransaction(TKDXTransaction* transaction);

    // ---- Statement texts
    const TStringList& SelectSQL() const { return selectQuery_.SQL(); }
    void SetSelectSQL(const TStringList& lines) { selectQuery_.SetSQL(lines); }
    void SetSelectSQLText(const std::string& text) { selectQuery_.SetSQLText(text); }
    const TStringList& InsertSQL() const { return insertQuery_.SQL(); }
    void SetInsertSQL(const TStringList& lines) { insertQuery_.SetSQL(lines); }
    const TStringList& UpdateSQL() const { return updateQuery_.SQL(); }
    void SetUpdateSQL(const TStringList& lines) { updateQuery_.SetSQL(lines); }
    const TStringList& DeleteSQL() const { return deleteQuery_.SQL(); }
    void SetDeleteSQL(const TStringList& lines) { deleteQuery_.SetSQL(lines); }
    const TStringList& RefreshSQL() const { return refreshQuery_.SQL(); }
    void SetRefreshSQL(const TStringList& lines) { refreshQuery_.SetSQL(lines); }

    // The owned statements, for the editing and extended dataset steps.
    TKDXQuery& SelectQuery() { return selectQuery_; }
    TKDXQuery& UpdateQuery() { return updateQuery_; }
    TKDXQuery& InsertQuery() { return insertQuery_; }
    TKDXQuery& DeleteQuery() { return deleteQuery_; }
    TKDXQuery& RefreshQuery() { return refreshQuery_; }

    // ---- Behaviour
    int BufferChunks() const { return bufferChunks_; }
    void SetBufferChunks(int value) { bufferChunks_ = value <= 0 ? 32 : value; }
    bool UniDirectional() const { return uniDirectional_; }
    void SetUniDirectional(bool value);
    bool CachedUpdates() const { return cachedUpdates_; }
    void SetCachedUpdates(bool value);
    TKDXUpdateRecordTypes UpdateRecordTypes() const { return updateRecordTypes_; }
    void SetUpdateRecordTypes(TKDXUpdateRecordTypes value);
    TpKDXDsOptions Options = poTrimCharFields | poRefreshAfterPost | poStartTransaction | poAutoFormatFields;
    TpPrepareOptions PrepareOptions = pfImportDefaultValues | psUseBooleanField | psGetOrderInfo;
    bool AutoCommit = false;
    int16_t SQLScreenCursor = 0;
    bool ObjectView() const { return objectView_; }
    void SetObjectView(bool value);
    // For rows a person reads: every statement of the dataset binds INT128,
    // DECFLOAT and the zoned types to text on Firebird 4 and later, so their
    // values show exactly (TKDXQuery::NewTypesAsText). Takes effect at the next prepare.
    bool NewTypesAsText() const { return selectQuery_.NewTypesAsText; }
    void SetNewTypesAsText(bool value);

    // ---- Events
    TOnFetchRecord BeforeFetchRecord;
    TOnFetchRecord AfterFetchRecord;
    TDataSetErrorEvent OnGetRecordError;
    TFieldNotifyEvent OnFieldChange;
    TDataSetNotifyEvent OnEnableControls, OnDisableControls;
    TKDXNotifyEvent DatabaseDisconnecting, DatabaseDisconnected, DatabaseFree;
    TKDXNotifyEvent TransactionEnding, TransactionEnded, TransactionFree;

    // ---- Operations
    void FetchAllRecords();
    void Reopen(bool fetchAll = false);
    void DisableScrollEvents() { ++scrollEventsDisabled_; }
    void EnableScrollEvents()
    {
        if (scrollEventsDisabled_ > 0)
            --scrollEventsDisabled_;
    }
    int ScrollEventsDisabled() const { return scrollEventsDisabled_; }
    TKDXXSQLDA& SelectParams() { return selectQuery_.Params(); }
    bool LocateWithOptions(const std::string& keyFields, const TVarArray& keyValues, TLocateOptions options);
    bool Locate(const std::string& keyFields, const TVarArray& keyValues, TLocateOptions options) override;
    using TDataSet::Locate;
    TVarArray Lookup(const std::string& keyFields, const TVarArray& keyValues, const std::string& resultFields) override;
    int UpdateStatus8() const;  // the current record's update status byte, 0 when closed
    TUpdateStatus UpdateStatus() const override { return static_cast<TUpdateStatus>(UpdateStatus8()); }
    bool BookmarkValid(const TBookmark& bookmark) const override;
    int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;
    void SetRecNo(int value) override;
    bool IsSequenced() const override;
    bool Prepared() const { return prepared_; }
    void Prepare() { PrepareStatements(); }
    void Unprepare();

    // ---- Sorting of the cached records (KDXDataSetSort.cpp)
    // Sorts every cached record (fetching the rest first) by the fields, each with
    // its ascending flag; a missing flag means ascending.
    void SortRecords(const std::vector<TSortItem>& fields, const std::vector<bool>& ascending);
    int SortFieldCount() const { return sortInfo_ ? static_cast<int>(sortInfo_->size()) : 0; }
    // Row `position` (from 1) of the sort information.
    TSortFieldInfo SortFieldInfo(int position) const;
    // ";"-separated fields of the sort information; empty when there is none.
    std::string SortedFieldNames() const;
    // Whether the cache itself is in the order of the sort information.
    bool Sorted() const { return sorted_; }
    // Moves the cached record at `from` to `to` (both from 1).
    void MoveRecord(int from, int to);

    // ---- Master-detail (KDXDataSetMaster.cpp)
    // The detail's select parameters take the values of the master's fields of the
    // same names; the detail reopens when the master moves to another record, at
    // once or, with dcWaitEndMasterScroll, once the master has rested 300 ms.
    TDataSource* DataSource() const { return dataLink_.DataSource(); }
    // Refuses a source whose dataset is this one, directly or up a chain of masters.
    void SetDataSource(TDataSource* source);
    // The master's dataset; nullptr without one.
    TDataSet* MasterDataSet() const { return dataLink_.DataSet(); }
    TDetailConditions DetailConditions() const;
    void SetDetailConditions(TDetailConditions value);
    static constexpr unsigned MasterWaitInterval = 300;
    void ParamsFromMaster();
    bool MasterParamsChanged();
    void MasterChanged();
    void ReopenForMaster();
    void RefreshMaster();
    bool ReopeningForMaster() const { return reopeningForMaster_; }
    // A reopen for the master is waiting for the master to rest.
    bool MasterReopenPending() const { return masterTimer_ && masterTimer_->Running(); }
    void StopMasterTimer();

    // ---- Counters and layout (read by editing, sorting and the tests)
    int CachedCount() const { return cachedCount_; }
    int DeletedCount() const { return deletedCount_; }
    int CurrentIndex() const { return currentIndex_; }
    int RecordSize() const { return recordSize_; }
    int ColumnCount() const { return static_cast<int>(descriptors_.size()); }
    const TKDXFieldDescrList& Descriptors() const { return descriptors_; }
    // Bytes allocated for the record cache (and the old-values block).
    size_t CacheAllocated() const { return cache_.Allocated() + oldValues_.Allocated(); }

    // ---- Fields and their origins
    std::string FieldRelationName(const TField& field) const;
    std::string FieldColumnName(const TField& field) const;
    std::string FieldOrigin(const TField& field) const;
    TField* FindFieldByOrigin(const std::string& origin) const;
    TField* FindFieldByColumn(const std::string& column) const;
    TField* FindFieldByNumber(int number) const { return FieldByNumber(number); }
    int FieldColumnType(const TField& field) const;
    // The select output column carrying the field's name; nullptr when there is none.
    const TKDXXSQLVAR* FieldColumn(const TField& field) const;
    // sqlscale of the field's column; 100 without one, -15 for calculated fields.
    int FieldColumnScale(const TField& field) const;

    // ---- Framework operations
    bool GetFieldData(const TField& field, void* buffer) override;
    // A text field's value as GetData shows it, read in place where the record
    // allows (else through scratch): for filters that read every row on each pass.
    // The view holds until the dataset moves or changes; false for NULL or no record.
    virtual bool ReadFieldText(const TField& field, std::string& scratch, std::string_view& text);
    void SetFieldData(TField& field, const void* buffer) override;
    std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override;
    bool GetCurrentRecord(char* buffer) override;
    void DataEvent(TDataEvent event, int info = 0, TField* field = nullptr) override;

    // ---- Record access used by editing, sorting and master-detail
    void ReadRecord(int index, char* buffer, bool oldValues = false) const;
    // The cache record at index where it lies; nullptr when it is not in the cache.
    const char* CachedRecordInPlace(int index) const
    {
        if (uniDirectional_)
            index %= 2;
        const auto size = static_cast<size_t>(recordSize_);
        return index < 0 ? nullptr : cache_.At(static_cast<size_t>(index) * size, size);
    }
    void WriteRecord(int index, const char* buffer);
    void StoreRow(TKDXQuery& statement, int recordNumber, bool writeBack, char* buffer);
    virtual bool RecordVisible(const char* buffer);
    // Whether the record's cached and update statuses hide it (never in the all-visible mode).
    // Every row of a walk passes here: inline.
    bool HiddenByStatus(const char* record) const
    {
        if (allVisible_)
            return false;
        const uint8_t cached = record::CachedStatus(record);
        return !(updateRecordTypes_ & (1u << cached)) ||
               (cached == cusUnmodified && record::UpdateStatus(record) == usDeleted);
    }
    char* CurrentRecordBuffer() const;
    void PrepareStatements();
    void ResolveConnection();

    // ---- Editing and posting (KDXDataSetEdit.cpp)
    // Changes go to the server through the update, insert and delete statements
    // (parameters OLD_x take the value before the change, NEW_x and x the new
    // one), or, with CachedUpdates, are only recorded in the cache.
    TKDXUpdateRecordEvent OnUpdateRecord;
    TKDXUpdateErrorEvent OnUpdateError;
    virtual bool EditAllowed() const;
    virtual bool InsertAllowed() const;
    virtual bool DeleteAllowed() const;
    bool CanModify() const override;
    virtual void PostRecordWith(TKDXQuery& statement, char* record);
    virtual void DeleteRecordWith(TKDXQuery& statement, char* record);
    // Re-reads the record from the statement's row; false when there was none.
    bool RefreshRecordFrom(TKDXQuery& statement, char* record);
    void FillModifyParams(TKDXQuery& statement, char* record);
    void StartUpdateTransaction();
    void AutoCommitUpdate();
    void KeepSavedCopy(char* record);
    void RevertRecord();
    void CancelCachedUpdates();
    int PendingUpdates() const { return pendingUpdates_; }
    bool HasPendingUpdates() const { return hasPending_; }
    // Whether the statement's first line is "No Action": such a statement is never run.
    static bool IsNoAction(const TKDXQuery& statement);

protected:
    // ---- Editing steps (KDXDataSetEdit.cpp)
    // Settles a pending master-detail wait before a change; the master-detail part fills it.
    virtual void CheckMasterState();
    // Whether the dataset is a detail with a master data source; the master-detail part answers it.
    virtual bool HasMasterDataSource() const;
    // The read transaction ended by a retaining commit or rollback.
    virtual void ReadTransactionEnded() {}
    void DoBeforeEdit() override;
    void DoBeforeInsert() override;
    void DoBeforePost() override;
    void DoBeforeDelete() override;
    void InternalInsert() override;
    void InternalCancel() override;
    void InternalRefresh() override;
    // An inserted record gets its place after the last cached record when first touched.
    void TouchInsertedRecord(char* record, bool keepIndex);
    // Undoes the cached change of cache record index.
    void UndoCachedChange(int index);
    // Finalizes (or cancels) the record's open blob streams into its column slots.
    void SettleBlobStreams(char* record, bool cancel);
    bool hasPending_ = false;
    // While cached updates are applied, fields read the record being applied.
    bool applying_ = false;
    int applyIndex_ = -1;
    const char* applyRecord_ = nullptr;
    // Cache position an insert stands before, for returning there on cancel; -1 none.
    int insertReturn_ = -1;

    // ---- What the framework asks of a dataset
    char* AllocRecordBuffer() override;
    TGetResult GetRecord(char* buffer, TGetMode mode, bool doCheck) override;
    int GetRecordSize() const override { return recordSize_; }
    void GetBookmarkData(const char* buffer, void* data) const override;
    void SetBookmarkData(char* buffer, const void* data) override;
    TBookmarkFlag GetBookmarkFlag(const char* buffer) const override;
    void SetBookmarkFlag(char* buffer, TBookmarkFlag flag) override;
    void InternalFirst() override { currentIndex_ = -1; }
    void InternalLast() override;
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalSetToRecord(char* buffer) override;
    void InternalOpen() override;
    void InternalClose() override;
    bool IsCursorOpen() const override { return open_; }
    void InternalInitFieldDefs() override;
    void InternalInitRecord(char* buffer) override;
    void InternalPost() override;
    void InternalDelete() override;
    void InternalHandleException(std::exception_ptr error) override;
    TFieldClass GetFieldClass(TFieldType type) const override;
    int GetRecordCount() const override { return cachedCount_ - deletedCount_; }
    int GetRecNo() const override;
    void InternalSetRecNo(int value) override;
    void ClearCalcFields(char* buffer) override;
    void DoBeforeOpen() override;
    void DoAfterOpen() override;
    void DoBeforeClose() override;
    void DoAfterClose() override;
    void DoBeforeScroll() override;
    void DoAfterScroll() override;
    void DoAfterPost() override;

    // ---- Hooks for editing, the extended dataset, master-detail and sorting
    // Whether inserts are possible (spare records after the end of data).
    virtual bool CanInsertRecords() const { return !InsertSQL().empty(); }
    // Refuses a change of a data field when the state cannot be posted.
    virtual void CheckCanPost();
    // Copies the master's values into the select parameters before execution
    // (and ends a pending wait for the master: this is the reopen).
    virtual void SetMasterParams();
    // Sort position of key field i (1 ascending, -1 descending) for the in-sorted search.
    int SortDirection(int keyIndex) const;
    // Record number (from 1) of the record being moved into its sorted place; 0 when none.
    int KeepSortingRecNo() const { return keepSortingRecNo_ > 0 ? keepSortingRecNo_ : 0; }
    // Sort information from the select's ORDER BY (after open, with psGetOrderInfo).
    void ReadOrderInfo();
    // Sorts again after open with poPersistentSorting (the base after-open step).
    void ResortAfterOpen();
    // Moves a posted record to its sorted place with poKeepSorting (the base after-post step).
    void KeepSorting();
    // Forgets the sort information and the sorted flag (the select text changed).
    void DropSortInfo()
    {
        sortInfo_.reset();
        sorted_ = false;
    }
    // All records count as visible (while sorting).
    bool allVisible_ = false;
    // The select text changed while closed.
    virtual void SelectSQLChanged() {}
    // While Filtered: whether the record at CurrentIndex passes the filter.
    virtual bool FilterRecord();
    // Preparing, after the transaction checks: texts from a repository may replace the statements'.
    virtual void RepositoryStep() {}
    // A reopen is running with the open and close events held back.
    bool OpenCloseEventsSuppressed() const { return suppressOpenCloseEvents_ > 0; }
    // With dcForceMasterRefresh a detail's delete and refresh refresh its master.
    void DoAfterDelete() override;
    void DoAfterRefresh() override;

    // ---- Internals shared with the later steps
    // Moves the block's position, growing it by the chunk so a record fits there.
    void Seek(TRecordBlock& block, TRecordBlock::TSeekFrom from, int64_t offset)
    {
        block.Seek(from, offset, static_cast<size_t>(recordSize_), chunkBytes_);
    }
    // Fetches one row of the select statement into the cache at CachedCount; false at the end.
    bool FetchNextRow();
    void FetchAll();
    void TrimCache();
    // The record's slot for the field's open blob stream: 0 none, else index + 1 in blobStreams_.
    char* BlobSlot(char* record, const TField& field) const;
    void FreeBlobStreams();
    int ColumnOfField(const TField& field) const
    {
        const int n = field.FieldNo();
        return n >= 1 && n <= ColumnCount() ? n - 1 : -1;
    }

    TRecordBlock cache_, oldValues_;
    size_t chunkBytes_ = 0;
    int cachedCount_ = 0;
    int deletedCount_ = 0;
    int currentIndex_ = -1;
    int pendingUpdates_ = 0;
    int filteredCount_ = 0;
    std::vector<char> emptyRecord_;
    std::vector<char> editBackup_;
    TKDXFieldDescrList descriptors_;
    int recordSize_ = 0;
    int storeDialect_ = 3;  // the select's dialect, read once per open for the rows it stores
    int calcOffset_ = 0;
    int blobSlotsOffset_ = 0;

private:
    void LayoutPass();
    bool SearchRecord(const std::vector<TField*>& fields, const TVarArray& keys, TLocateOptions options);
    // -1, 0 or 1: how the record's key fields compare with the keys (0 = match).
    int CompareKeys(const std::vector<TField*>& fields, const TVarArray& keys, TLocateOptions options, int& lastDirection);
    bool LocateCore(const std::string& keyFields, const TVarArray& keyValues, TLocateOptions options, bool restore);
    void ConnectionEnding(bool disconnecting);
    bool ReadForState(std::vector<char>& temp, const char*& record) const;
    // The record the state reads, nullptr when there is none or the cache hides it.
    const char* ReadableRecord(std::vector<char>& temp) const;
    void SelectChanging(TKDXQuery&);

    // Master-detail state.
    void MasterTimerTick();
    TKDXDataLink dataLink_{*this};
    TDetailConditions detailConditions_ = 0;
    unsigned masterWaitInterval_ = 0;
    std::unique_ptr<TTimer> masterTimer_;  // made on the first wait
    bool reopeningForMaster_ = false;

    TKDXBase base_{this};
    TKDXQuery selectQuery_, updateQuery_, insertQuery_, deleteQuery_, refreshQuery_;
    int bufferChunks_ = 32;
    bool uniDirectional_ = false;
    bool cachedUpdates_ = false;
    bool objectView_ = false;
    TKDXUpdateRecordTypes updateRecordTypes_ =
        UpdateRecordType(cusUnmodified) | UpdateRecordType(cusModified) | UpdateRecordType(cusInserted);
    bool open_ = false;
    bool prepared_ = false;
    bool destroying_ = false;
    int scrollEventsDisabled_ = 0;
    int suppressOpenCloseEvents_ = 0;
    bool controlsDisabledSeen_ = false;
    std::vector<std::unique_ptr<TKDXBlobStream>> blobStreams_;
    friend class TKDXDSBlobStream;

    // Sorting: the sort information (name, ascending) when the dataset knows an
    // order, the sorted flag, and the record keep-sorting moves (-1 otherwise).
    struct TSortRow {
        std::string FieldName;
        bool Ascending = true;
    };
    std::optional<std::vector<TSortRow>> sortInfo_;
    bool sorted_ = false;
    int keepSortingRecNo_ = -1;
    void ReevaluateAfterSort(int current);

protected:
    // A re-read that fails after the post itself succeeded is kept (from inside
    // a catch block) while the post runs, and raised once the post is complete:
    // the row is on the server, so the edit must end and an insert be counted.
    // False when no post is running: the failure is the caller's to raise.
    bool KeepRefreshFailure();
    // Takes the kept failure, if any, out of the dataset.
    std::exception_ptr TakeRefreshFailure();

private:
    bool posting_ = false;
    std::exception_ptr refreshFailure_;
};

// The same dataset, as the windows place it.
class TKDXDataSet : public TKDXCustomDataSet {
public:
    using TKDXCustomDataSet::TKDXCustomDataSet;
};

} // namespace qv
