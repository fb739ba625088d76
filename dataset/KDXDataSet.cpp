/*
 * Presents the rows of a select cursor as an editable dataset held in a growing record cache,
 * where a row's zero-based position is at once its record number, its bookmark and the value of
 * currentIndex_. Opening resolves the connection, prepares the select, turns its columns into
 * field definitions, runs the query and then sizes the cache from the record layout. From there
 * GetRecord moves currentIndex_, fetches further rows only when it runs off the cached ones and
 * skips hidden ones. Field reads and writes find their slot through descriptors_, with a null flag
 * kept in the record, while blob contents live in blobStreams_ and the record holds only a number
 * into that list. When the transaction or connection ends, the dataset either closes or, with
 * cached updates, fetches the remaining rows first.
 */
#include "dataset/KDXDataSet.h"

#include "client/KDXError.h"
#include "dataset/pKDXDataInfo.h"
#include "platform/RawValue.h"
#include "platform/ScopeGuards.h"
#include "platform/ScreenCursor.h"
#include "platform/Application.h"
#include "sql/StdFuncs.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qv {

namespace {

bool IsTextType(int type) { return type == SQL_TEXT || type == SQL_VARYING; }

} // namespace

// ---------------------------------------------------------------- blob stream wrapper

TKDXDSBlobStream::TKDXDSBlobStream(TKDXCustomDataSet& dataSet, TField& field, TKDXBlobStream& blob, TBlobStreamMode mode)
    : dataSet_(dataSet), field_(field), blob_(blob)
{
    // Opening for writing empties the shared blob at once, before a byte is written. The other
    // modes keep the content, and each mode starts at offset 0.
    if (mode == TBlobStreamMode::bmWrite)
        blob_.Truncate();
    blob_.Seek(0, TSeekOrigin::Beginning);
}

int64_t TKDXDSBlobStream::Read(void* buffer, int64_t count) { return blob_.Read(buffer, count); }
int64_t TKDXDSBlobStream::Seek(int64_t offset, TSeekOrigin origin) { return blob_.Seek(offset, origin); }
void TKDXDSBlobStream::SetSize(int64_t size) { blob_.SetSize(size); }

// Accepted only while the dataset is editing or inserting. The modified flags are set before the
// bytes go in and the change event is sent after, so a listener that rereads the field finds the
// new content.
int64_t TKDXDSBlobStream::Write(const void* buffer, int64_t count)
{
    if (dataSet_.State() != dsEdit && dataSet_.State() != dsInsert)
        RaiseClientError(ceNotEditing);
    dataSet_.SetModified(true);
    if (auto* blobField = dynamic_cast<TBlobField*>(&field_))
        blobField->Modified = true;
    const int64_t done = blob_.Write(buffer, count);
    dataSet_.DataEvent(deFieldChange, 0, &field_);
    return done;
}

// ---------------------------------------------------------------- construction

TKDXCustomDataSet::TKDXCustomDataSet()
{
    // A bookmark is one 32-bit record number. InternalGotoBookmark and CompareBookmarks load
    // exactly four bytes, and BookmarkValid refuses any other length.
    BookmarkSize = 4;
    const char* names[] = {"SelectQuery", "UpdateQuery", "InsertQuery", "DeleteQuery", "RefreshQuery"};
    // The order must match names above, since the loop pairs the two arrays by index.
    TKDXQuery* queries[] = {&selectQuery_, &updateQuery_, &insertQuery_, &deleteQuery_, &refreshQuery_};
    for (int i = 0; i < 5; ++i) {
        queries[i]->Name = names[i];
        queries[i]->ParamCheck = true;
        queries[i]->GoToFirstRecordOnExecute = false;
        queries[i]->Options = 0;
    }
    // These handlers capture this and are kept inside members of the dataset, so they hold good
    // only while the object stays at its address.
    selectQuery_.OnSQLChanging = [this](TKDXQuery& q) { SelectChanging(q); };
    selectQuery_.OnFetch = [this](int recordNumber, bool& stop) {
        if (BeforeFetchRecord)
            BeforeFetchRecord(selectQuery_, recordNumber, stop);
    };
    base_.OnTransactionEnding = [this](TKDXBase*) { ConnectionEnding(false); };
    base_.OnDatabaseDisconnecting = [this](TKDXBase*) { ConnectionEnding(true); };
    base_.OnDatabaseDisconnected = [this](TKDXBase*) {
        if (DatabaseDisconnected)
            DatabaseDisconnected(*this);
    };
    base_.OnDatabaseFree = [this](TKDXBase*) {
        if (DatabaseFree)
            DatabaseFree(*this);
    };
    // The dataset settles its own state first, so the user's handler runs after
    // ReadTransactionEnded.
    base_.OnTransactionEnded = [this](TKDXBase*) {
        ReadTransactionEnded();
        if (TransactionEnded)
            TransactionEnded(*this);
    };
    base_.OnTransactionFree = [this](TKDXBase*) {
        if (TransactionFree)
            TransactionFree(*this);
    };
}

TKDXCustomDataSet::~TKDXCustomDataSet()
{
    // Must be set before Close: if a connection event arrives during destruction, ConnectionEnding
    // then closes the dataset instead of fetching all remaining rows for cached updates.
    destroying_ = true;
    try {
        Close();
    } catch (...) {
        // A destructor never throws; the cursor is released below regardless.
    }
    // InternalClose clears open_, so a flag still set here means that Close failed before getting
    // that far, and the cursor and cache are still to be released.
    if (open_) {
        try {
            InternalClose();
        } catch (...) {
        }
    }
    FreeBlobStreams();
}

// ---------------------------------------------------------------- properties

void TKDXCustomDataSet::SetDatabase(TKDXDatabase* database)
{
    // Assigning the same database is accepted even while the dataset is open; only a real change
    // raises the error.
    if (database == Database())
        return;
    if (Active())
        RaiseClientError(ceSQLOpen);
    // The field definitions and the empty record describe the statement as prepared on the old
    // database, so they go before the queries move to the new one.
    Unprepare();
    base_.SetDatabase(database);
    for (TKDXQuery* q : {&selectQuery_, &updateQuery_, &insertQuery_, &deleteQuery_, &refreshQuery_})
        q->SetDatabase(database);
}

void TKDXCustomDataSet::SetTransaction(TKDXTransaction* transaction)
{
    if (transaction == Transaction())
        return;
    if (Active())
        RaiseClientError(ceSQLOpen);
    // Has to be read before the select query gets its new transaction. If the update queries ran
    // in a transaction of their own, they keep it; if they shared the select's, they follow it.
    // The refresh query follows the select in both cases.
    const bool shared = updateQuery_.Transaction() == selectQuery_.Transaction();
    base_.SetTransaction(transaction);
    selectQuery_.SetTransaction(transaction);
    refreshQuery_.SetTransaction(transaction);
    if (shared)
        SetUpdateTransaction(transaction);
}

void TKDXCustomDataSet::SetUpdateTransaction(TKDXTransaction* transaction)
{
    for (TKDXQuery* q : {&deleteQuery_, &insertQuery_, &updateQuery_})
        q->SetTransaction(transaction);
}

void TKDXCustomDataSet::SetUniDirectional(bool value)
{
    if (value == uniDirectional_)
        return;
    if (Active())
        RaiseClientError(ceSQLOpen);
    uniDirectional_ = value;
}

void TKDXCustomDataSet::SetCachedUpdates(bool value)
{
    // Cached mode can be switched on only while closed, because InternalOpen is where oldValues_
    // gets its first block, and only if the flag is already set.
    if (value && !cachedUpdates_ && Active())
        RaiseClientError(ceSQLOpen);
    // Leaving cached mode on an open dataset first undoes what was only recorded.
    if (!value && cachedUpdates_ && Active())
        CancelCachedUpdates();
    cachedUpdates_ = value;
}

void TKDXCustomDataSet::SetObjectView(bool value)
{
    if (Active())
        RaiseClientError(ceSQLOpen);
    objectView_ = value;
}

void TKDXCustomDataSet::SetUpdateRecordTypes(TKDXUpdateRecordTypes value)
{
    // An open dataset goes back to its first row after this, so the caller loses its position.
    updateRecordTypes_ = value;
    if (Active())
        First();
}

void TKDXCustomDataSet::SelectChanging(TKDXQuery&)
{
    if (Active())
        RaiseClientError(ceSQLOpen);
    Unprepare();
    DropSortInfo();
    SelectSQLChanged();
}

// Forgets what was derived from the select statement but leaves the query object alone. The next
// PrepareStatements therefore prepares the query again only if the query itself reports that it is
// no longer prepared.
void TKDXCustomDataSet::Unprepare()
{
    FieldDefs.Clear();
    FieldDefs.Updated = false;
    emptyRecord_.clear();
    prepared_ = false;
}

// ---------------------------------------------------------------- record header

// The bookmark is the record number.
void TKDXCustomDataSet::GetBookmarkData(const char* buffer, void* data) const
{
    std::memcpy(data, buffer + record::NumberAt, record::NumberSize);
}
void TKDXCustomDataSet::SetBookmarkData(char* buffer, const void* data)
{
    std::memcpy(buffer + record::NumberAt, data, record::NumberSize);
}
TBookmarkFlag TKDXCustomDataSet::GetBookmarkFlag(const char* buffer) const { return record::BookmarkFlag(buffer); }
void TKDXCustomDataSet::SetBookmarkFlag(char* buffer, TBookmarkFlag flag) { record::SetBookmarkFlag(buffer, flag); }

// ---------------------------------------------------------------- preparing and opening

void TKDXCustomDataSet::ResolveConnection()
{
    if (!Database() && Transaction() && Transaction()->DefaultDatabase())
        SetDatabase(Transaction()->DefaultDatabase());
    if (!Transaction() && Database() && Database()->DefaultTransaction())
        SetTransaction(Database()->DefaultTransaction());
    if ((Options & poStartTransaction) && Transaction() && !Transaction()->Active() && Database() &&
        Database()->Connected())
        Transaction()->StartTransaction();
}

void TKDXCustomDataSet::PrepareStatements()
{
    TScreenCursor cursor(SQLScreenCursor);
    // The database is settled and checked ahead of ResolveConnection, so a missing or closed
    // database is reported as such before any transaction is started.
    if (!Database() && Transaction() && Transaction()->DefaultDatabase())
        SetDatabase(Transaction()->DefaultDatabase());
    if (!Database())
        RaiseClientError(ceDatabaseNotAssigned);
    if (!Database()->Connected())
        RaiseClientError(ceDatabaseClosed);
    ResolveConnection();
    if (!Transaction())
        RaiseClientError(ceTransactionNotAssigned);
    if (!Transaction()->Active())
        RaiseClientError(ceNotInTransaction);
    // Runs ahead of the empty-text check, which therefore judges the SQL as it stands after this
    // step.
    RepositoryStep();
    if (SelectSQL().empty() || Trim(selectQuery_.SQLText()).empty())
        RaiseClientError(ceEmptyQuery);
    selectQuery_.OwnerName = Name;
    if (!selectQuery_.Prepared())
        selectQuery_.Prepare();
    // Raised before the definitions are built and taken back if that fails, so that the next open
    // goes through the whole preparation again.
    prepared_ = true;
    FieldDefs.Updated = false;
    try {
        InitFieldDefs();
    } catch (...) {
        prepared_ = false;
        throw;
    }
}

// Makes one field definition for each column whose type has a field. FieldNo is the column index
// plus one, not a running count: if the second of three columns gets no field, the other two are
// numbered 1 and 3.
void TKDXCustomDataSet::InternalInitFieldDefs()
{
    XSQLDA* da = selectQuery_.Current().AsXSQLDA();
    if (!da)
        return;
    for (int i = 0; i < da->sqld; ++i) {
        const TKDXXSQLVAR& var = selectQuery_.Current().Vars(i);
        const XSQLVAR& v = *var.Data();
        const std::string& name = var.AliasName();
        // The low bit of sqltype only says whether the column may be null, so it is masked off
        // before the type is compared.
        const int type = v.sqltype & ~1;
        TFieldType fieldType = ftUnknown;
        int size = 0;
        // Null when the fields are created from the definitions. Otherwise this is the field set
        // up beforehand under the column's alias, and its type and size influence the choices
        // below.
        TField* persistent = DefaultFields() ? nullptr : FindField(name);
        switch (type) {
        case SQL_VARYING:
        case SQL_TEXT:
            fieldType = ftString;
            size = v.sqllen;
            if (persistent && persistent->DataType() == ftString && persistent->Size() != size && !Active()) {
                // Opening has begun, but the field takes its column's length before
                // it is bound. A field that refuses the length reports "Field Size
                // too small" when it is read.
                TTempState closed(*this, dsInactive);
                try {
                    persistent->SetSize(size);
                } catch (const EDatabaseError&) {
                }
            }
            break;
        case SQL_DOUBLE:
        case SQL_FLOAT:
            fieldType = ftFloat;
            break;
        case SQL_LONG:
        case SQL_SHORT: {
            // A negative scale means a decimal number kept as a scaled integer: 12.34 with scale
            // -2 is held as 1234. An integer field would show the wrong value, so a float field is
            // used.
            if (v.sqlscale < 0) {
                fieldType = ftFloat;
                break;
            }
            bool isBoolean = false;
            const std::string& relation = var.RelName();
            // Columns without a relation, such as expressions, have no field info to look up, and
            // the columns of KDX$FIELDS_INFO are left out of the lookup too. Elsewhere the domain
            // name decides: it only has to contain BOOLEAN, as T_BOOLEAN does.
            if ((PrepareOptions & psUseBooleanField) && relation != "KDX$FIELDS_INFO" && !relation.empty()) {
                if (const TpKDXFieldInfo* info = GetFieldInfo(Database(), relation, var.SQLName()))
                    isBoolean = PosCI("BOOLEAN", info->DomainName) > 0;
            }
            if (isBoolean)
                fieldType = ftBoolean;
            else if (v.sqllen != 4 && (!persistent || persistent->DataType() == ftSmallint))
                fieldType = ftSmallint;
            else
                fieldType = ftInteger;
            break;
        }
        case SQL_TIMESTAMP:
            fieldType = ftDateTime;
            break;
        case SQL_TYPE_DATE:
            fieldType = ftDate;
            break;
        case SQL_TYPE_TIME:
            fieldType = ftTime;
            break;
        case SQL_INT64:
            // Up to four decimals go to BCD and more go to float: scale -2 gives ftBCD, scale -6
            // gives ftFloat.
            fieldType = v.sqlscale < -4 ? ftFloat : ftBCD;
            break;
        case SQL_BLOB:
            // Subtype 1 is text, so it gets a memo field. The size of 8 is that of the blob id
            // held in the record, not of the content; arrays below are held by an id of the same
            // size.
            fieldType = v.sqlsubtype == 1 ? ftMemo : ftBlob;
            size = 8;
            break;
        case SQL_ARRAY:
            fieldType = ftBytes;
            size = 8;
            break;
        case SQL_BOOLEAN:
            fieldType = ftBoolean;
            break;
        default:
            break;  // D_FLOAT and QUAD keep their bytes in the record but get no field
        }
        if (fieldType == ftUnknown)
            continue;
        TFieldDef& def = FieldDefs.Add(name, fieldType, size, false);
        def.FieldNo = i + 1;
    }
}

void TKDXCustomDataSet::SetNewTypesAsText(bool value)
{
    for (TKDXQuery* q : {&selectQuery_, &updateQuery_, &insertQuery_, &deleteQuery_, &refreshQuery_})
        q->NewTypesAsText = value;
}

TFieldClass TKDXCustomDataSet::GetFieldClass(TFieldType type) const
{
    switch (type) {
    case ftString: return MakeField<TKDXStringField>;
    case ftSmallint: return MakeField<TKDXSmallIntField>;
    case ftInteger: return MakeField<TKDXIntegerField>;
    case ftBoolean: return MakeField<TKDXBooleanField>;
    case ftFloat: return MakeField<TKDXFloatField>;
    case ftBCD: return MakeField<TKDXBCDField>;
    // The remaining types that InternalInitFieldDefs can produce, dates, times, memos, blobs and
    // bytes, use the framework's own field classes.
    default: return TDataSet::GetFieldClass(type);
    }
}

char* TKDXCustomDataSet::AllocRecordBuffer()
{
    // Zero-filled, and at least one byte long so that a request made before the record size is
    // known still yields a valid pointer. The memory comes from new[] and must be released with
    // delete[].
    char* buffer = new char[static_cast<size_t>(std::max(recordSize_, 1))]();
    if (static_cast<int>(emptyRecord_.size()) == recordSize_ && recordSize_ > 0)
        std::memcpy(buffer, emptyRecord_.data(), static_cast<size_t>(recordSize_));
    return buffer;
}

void TKDXCustomDataSet::InternalInitRecord(char* buffer)
{
    // The sizes differ while no empty record matches the current layout, for instance after
    // InternalClose has cleared it; the buffer is then left as it is.
    if (static_cast<int>(emptyRecord_.size()) == recordSize_)
        std::memcpy(buffer, emptyRecord_.data(), static_cast<size_t>(recordSize_));
}

// The steps depend on their order: parameters are set before execution, fields are created and
// bound before the layout pass, and recordSize_ is used for the cache only after that pass.
void TKDXCustomDataSet::InternalOpen()
{
    TScreenCursor cursor(SQLScreenCursor);
    ResolveConnection();
    if (!prepared_ || !selectQuery_.Prepared())
        PrepareStatements();
    SetMasterParams();
    // A statement that returns no rows is executed once and leaves open_ false. No fields, layout
    // or cache are set up for it.
    if (selectQuery_.SQLType() != SQLSelect && selectQuery_.SQLType() != SQLSelectForUpdate) {
        selectQuery_.ExecQuery();
        selectQuery_.Close();
        open_ = false;
        return;
    }
    InitFieldDefs();
    CreateFields();
    BindFields(true);
    currentIndex_ = -1;
    selectQuery_.ExecQuery();
    open_ = selectQuery_.Open();
    LayoutPass();
    // The cache grows in chunks of whole records. With a recordSize_ of 120 and a bufferChunks_ of
    // 1000 a chunk is 120000 bytes; a one-way dataset takes room for two records, here 240 bytes.
    chunkBytes_ = static_cast<size_t>(recordSize_) * static_cast<size_t>(uniDirectional_ ? 2 : bufferChunks_);
    cache_.Free();
    oldValues_.Free();
    cache_.Resize(chunkBytes_);
    // Old versions of records are kept only for cached updates, so the second store stays empty
    // otherwise.
    if (cachedUpdates_)
        oldValues_.Resize(chunkBytes_);
    cachedCount_ = deletedCount_ = pendingUpdates_ = filteredCount_ = 0;
    editBackup_ = emptyRecord_;
}

void TKDXCustomDataSet::InternalClose()
{
    selectQuery_.Close();
    FreeBlobStreams();
    // recordSize_ keeps its last value. With the empty record gone, the size checks in
    // AllocRecordBuffer and InternalInitRecord fail and nothing is copied.
    emptyRecord_.clear();
    editBackup_.clear();
    currentIndex_ = -1;
    open_ = false;
    cachedCount_ = deletedCount_ = pendingUpdates_ = filteredCount_ = 0;
    cache_.Free();
    oldValues_.Free();
    descriptors_.clear();
    // The framework unbinds the fields and destroys default ones after this step.
}

// Stream wrappers handed out by CreateBlobStream refer to objects owned by this list, and blob
// slots in records hold positions in it. Clear it only when the wrappers are finished with and the
// cached records are being dropped too.
void TKDXCustomDataSet::FreeBlobStreams() { blobStreams_.clear(); }

void TKDXCustomDataSet::DoBeforeOpen()
{
    // The counter is above zero while Reopen closes and opens in one go, which should not look to
    // the user's handlers like a real close.
    if (suppressOpenCloseEvents_ == 0)
        TDataSet::DoBeforeOpen();
}
void TKDXCustomDataSet::DoAfterOpen()
{
    TDataSet::DoAfterOpen();
    ResortAfterOpen();
}
void TKDXCustomDataSet::DoBeforeClose()
{
    if (suppressOpenCloseEvents_ == 0)
        TDataSet::DoBeforeClose();
}
void TKDXCustomDataSet::DoAfterClose()
{
    if (suppressOpenCloseEvents_ == 0)
        TDataSet::DoAfterClose();
}

void TKDXCustomDataSet::DoBeforeScroll()
{
    // Muted while Reopen positions on the first row, since that move is not a scroll by the user.
    if (scrollEventsDisabled_ == 0)
        TDataSet::DoBeforeScroll();
}

void TKDXCustomDataSet::DoAfterScroll()
{
    if (scrollEventsDisabled_ == 0)
        TDataSet::DoAfterScroll();
}

// ---------------------------------------------------------------- navigation

bool TKDXCustomDataSet::RecordVisible(const char* buffer)
{
    if (allVisible_)
        return true;
    if (HiddenByStatus(buffer))
        return false;
    if (Filtered())
        return FilterRecord();
    return true;
}

bool TKDXCustomDataSet::FilterRecord() { return !OnFilterRecord || FilterAccepts(); }

// Moves currentIndex_ as requested, passes over hidden records and copies the one that shows into
// buffer. Index -1 stands before the first record and cachedCount_ stands after the last one, so
// both ends are legal resting places between calls.
TGetResult TKDXCustomDataSet::GetRecord(char* buffer, TGetMode mode, bool)
{
    TGetResult result = grOK;
    try {
        switch (mode) {
        case gmCurrent:
            if (currentIndex_ < 0) {
                result = grBOF;
            } else if (currentIndex_ >= cachedCount_) {
                // Fetches until the wanted row is cached or the cursor runs dry, then settles on
                // the last cached row. With index 10 and only five rows in all the result is index
                // 4; with no rows it is -1 and grEOF.
                while (currentIndex_ >= cachedCount_ && FetchNextRow()) {
                }
                currentIndex_ = cachedCount_ - 1;
                if (currentIndex_ < 0)
                    result = grEOF;
            }
            break;
        case gmNext:
            if (currentIndex_ >= cachedCount_) {
                currentIndex_ = cachedCount_;
                result = grEOF;
            } else if (++currentIndex_ == cachedCount_ && !FetchNextRow()) {
                TrimCache();
                result = grEOF;
            }
            break;
        case gmPrior:
            if (currentIndex_ <= 0) {
                currentIndex_ = -1;
                result = grBOF;
            } else {
                // After InternalLast the index equals cachedCount_, so the first step back lands
                // on the last row: with five rows, 5 becomes 4.
                currentIndex_ = std::min(currentIndex_, cachedCount_) - 1;
            }
            break;
        }
        // Hidden records are skipped in the direction of the request. Visibility is
        // read from the cache in place: only the record that shows is copied.
        while (result == grOK) {
            const char* record = CachedRecordInPlace(currentIndex_);
            // A record that cannot be read in place is copied first, and the copy then serves both
            // for the visibility test and as the result.
            if (!record) {
                ReadRecord(currentIndex_, buffer);
                record = buffer;
            }
            if (RecordVisible(record)) {
                // Read again: the filter event may have grown the cache meanwhile.
                if (record != buffer)
                    ReadRecord(currentIndex_, buffer);
                break;
            }
            if (mode == gmPrior) {
                if (--currentIndex_ < 0)
                    result = grBOF;
            } else {
                ++currentIndex_;
                if (currentIndex_ >= cachedCount_ && !FetchNextRow()) {
                    currentIndex_ = cachedCount_;
                    TrimCache();
                    result = grEOF;
                }
            }
        }
    } catch (EKDXError& error) {
        // An error fails the call unless the handler chooses otherwise: daAbort turns it into a
        // quiet EAbort, and any other action returns grError.
        TDataAction action = daFail;
        if (OnGetRecordError)
            OnGetRecordError(*this, error, action);
        if (action == daFail)
            throw;
        if (action == daAbort)
            throw EAbort();
        result = grError;
    }
    if (result == grOK) {
        record::SetBookmarkFlag(buffer, bfCurrent);
    } else {
        // Without a row the buffer gets the empty record, so that nothing of a previously read row
        // shows through. An error result is flagged bfEOF like the end of the data.
        std::memcpy(buffer, emptyRecord_.data(), static_cast<size_t>(recordSize_));
        record::SetBookmarkFlag(buffer, result == grBOF ? bfBOF : bfEOF);
    }
    return result;
}

void TKDXCustomDataSet::InternalLast()
{
    // The last row is known only once the cursor is exhausted, so all rows are read here. The
    // index then rests one past the end, where a gmPrior request returns the last row.
    if (!selectQuery_.Eof()) {
        FetchAll();
        TrimCache();
    }
    currentIndex_ = cachedCount_;
}

// The number is taken unchecked. The next GetRecord with gmCurrent answers grBOF if it is
// negative, and fetches or falls back to the last row if it is too high.
void TKDXCustomDataSet::InternalGotoBookmark(const void* bookmark) { currentIndex_ = LoadRaw<int32_t>(bookmark); }

void TKDXCustomDataSet::InternalSetToRecord(char* buffer) { currentIndex_ = record::Number(buffer); }

void TKDXCustomDataSet::InternalHandleException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        // A stop request ends filling the window quietly.
    } catch (...) {
        HandleApplicationException(std::current_exception());
    }
}

// Fills the cache by going to the end and back while controls are disabled. The saved bookmark
// still fits afterwards because fetched rows are added behind the existing ones.
void TKDXCustomDataSet::FetchAllRecords()
{
    if (!selectQuery_.Open() || selectQuery_.Eof())
        return;
    TControlsDisabled controls(*this);
    const TBookmark saved = GetBookmark();
    Last();
    GotoBookmark(saved);
}

// Counts from 1, with 0 for no current record, whereas the stored record number counts from 0.
int TKDXCustomDataSet::GetRecNo() const
{
    const char* record = CurrentRecordBuffer();
    if (!record)
        return 0;
    return record::Number(record) + 1;
}

void TKDXCustomDataSet::InternalSetRecNo(int value) { currentIndex_ = value - 1; }

// Out-of-range values are clamped. With 100 rows cached out of 300, asking for 500 reads all rows
// and lands on 300. On an empty set the value becomes 0, which equals RecNo, so nothing moves.
void TKDXCustomDataSet::SetRecNo(int value)
{
    CheckBrowseMode();
    if (value <= 0)
        value = 1;
    if (value > cachedCount_) {
        if (!selectQuery_.Eof()) {
            FetchAll();
            TrimCache();
        }
        value = std::min(cachedCount_, value);
    }
    if (value == RecNo())
        return;
    DoBeforeScroll();
    currentIndex_ = value - 1;
    Resync(true, false);
    DoAfterScroll();
}

bool TKDXCustomDataSet::IsSequenced() const
{
    // Record numbers can serve as positions only when the total is known, that is once the cursor
    // is at its end, and while no filter leaves gaps among the cached rows.
    return selectQuery_.Eof() && !(Filtered() && cachedCount_ > 0);
}

bool TKDXCustomDataSet::BookmarkValid(const TBookmark& bookmark) const
{
    if (bookmark.size() != 4)
        return false;
    const int32_t n = LoadRaw<int32_t>(bookmark.data());
    // Only rows already in the cache count, so the number of a row not fetched yet is not valid.
    return n >= 0 && n < cachedCount_;
}

int TKDXCustomDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    // An empty bookmark sorts after any other: empty against record 3 gives 1, and two empty ones
    // are equal.
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
    const int32_t x = LoadRaw<int32_t>(a.data()), y = LoadRaw<int32_t>(b.data());
    return x < y ? -1 : x > y ? 1 : 0;
}

int TKDXCustomDataSet::UpdateStatus8() const
{
    const char* record = Active() ? CurrentRecordBuffer() : nullptr;
    return record ? record::UpdateStatus(record) : 0;
}

// Returns null when the dataset is closed or empty, so callers must test the result. While
// calculated fields are being computed it is the calculation buffer instead of the active one.
char* TKDXCustomDataSet::CurrentRecordBuffer() const
{
    if (State() == dsCalcFields)
        return CalcBuffer();
    if (open_ && !IsEmpty())
        return ActiveBuffer();
    return nullptr;
}

bool TKDXCustomDataSet::GetCurrentRecord(char* buffer)
{
    char* active = ActiveBuffer();
    if (IsEmpty() || !active || GetBookmarkFlag(active) != bfCurrent)
        return false;
    // Copies from the cache by record number, not from the active buffer. The caller's buffer must
    // have room for recordSize_ bytes.
    ReadRecord(record::Number(active), buffer);
    return true;
}

void TKDXCustomDataSet::DataEvent(TDataEvent event, int info, TField* field)
{
    TDataSet::DataEvent(event, info, field);
    // The state is compared with the one last seen, so nested disable calls raise the event once.
    // A change is noticed only when some data event comes through here.
    const bool disabled = ControlsDisabled();
    if (disabled != controlsDisabledSeen_) {
        controlsDisabledSeen_ = disabled;
        const TDataSetNotifyEvent& handler = disabled ? OnDisableControls : OnEnableControls;
        if (handler)
            handler(*this);
    }
}

// ---------------------------------------------------------------- reopening and connection ends

void TKDXCustomDataSet::Reopen(bool fetchAll)
{
    TScreenCursor cursor(SQLScreenCursor);
    if (!Active()) {
        Open();
        if (fetchAll)
            FetchAllRecords();
        return;
    }
    // The short way: the same select is run again while the layout is kept, so only the rows are
    // replaced. It needs a known layout and at least one cached row. Datasets with blob fields
    // take the full close and open below.
    if (BlobFieldCount() == 0 && cachedCount_ > 0 && !emptyRecord_.empty()) {
        // Fields, descriptors, blocks and the framework's buffers are kept.
        DoBeforeClose();
        // Set before the cursor is closed, so that handlers called from DoAfterClose and
        // DoBeforeOpen see a closed dataset.
        open_ = false;
        SetState(dsInactive);
        selectQuery_.Close();
        DoAfterClose();
        DoBeforeOpen();
        FreeBlobStreams();
        currentIndex_ = -1;
        cachedCount_ = deletedCount_ = pendingUpdates_ = filteredCount_ = 0;
        // Rewinding resets the stores but keeps their blocks, unlike Free in InternalClose, so the
        // new rows reuse the memory.
        cache_.Rewind();
        oldValues_.Rewind();
        chunkBytes_ = static_cast<size_t>(recordSize_) * static_cast<size_t>(uniDirectional_ ? 2 : bufferChunks_);
        try {
            SetMasterParams();
            selectQuery_.ExecQuery();
        } catch (...) {
            // The cursor could not be reopened: close for good, as a failed open does.
            open_ = true;
            SetState(dsBrowse);
            Close();
            throw;
        }
        open_ = selectQuery_.Open();
        SetState(dsBrowse);
        {
            TCounterGuard quiet(scrollEventsDisabled_);
            First();
        }
        if (fetchAll)
            FetchAllRecords();
        TrimCache();
        DoAfterOpen();
        return;
    }
    if (BlobFieldCount() == 0 && cachedCount_ > 0) {
        TCounterGuard quiet(suppressOpenCloseEvents_);
        Close();
        Open();
    } else {
        Close();
        Open();
    }
    if (fetchAll)
        FetchAllRecords();
}

// With cached updates the rows must outlive the cursor, so the rest is fetched while it can still
// be read and the dataset stays open. Without them, or during destruction, it is closed. The
// user's event follows in either case.
void TKDXCustomDataSet::ConnectionEnding(bool disconnecting)
{
    if (disconnecting) {
        if (Active()) {
            if (cachedUpdates_ && !destroying_)
                FetchAllRecords();
            else
                Close();
        }
        // The statement does not survive the disconnection, so the next open has to prepare it
        // again.
        prepared_ = false;
        if (DatabaseDisconnecting)
            DatabaseDisconnecting(*this);
        return;
    }
    TKDXTransaction* tr = Transaction();
    const TTransactionState state = tr ? tr->State() : tsIdle;
    // Only an actual commit or rollback affects the open dataset; in other transaction states the
    // event is merely passed on.
    if ((state == tsCommitEnding || state == tsRollbackEnding) && Active()) {
        if (!cachedUpdates_ || destroying_)
            Close();
        else
            FetchAllRecords();
    }
    if (TransactionEnding)
        TransactionEnding(*this);
}

// ---------------------------------------------------------------- field data

bool TKDXCustomDataSet::ReadForState(std::vector<char>& temp, const char*& record) const
{
    // While an update is being applied, fields read the record being applied, not the active one.
    // In dsOldValue the stored old version of that record replaces the copy.
    if (applying_ && applyRecord_) {
        temp.assign(applyRecord_, applyRecord_ + recordSize_);
        if (State() == dsOldValue)
            ReadRecord(applyIndex_, temp.data(), true);
        record = temp.data();
        return true;
    }
    switch (State()) {
    case dsFilter: {
        if (currentIndex_ < 0 || currentIndex_ >= cachedCount_)
            return false;
        // The filter reads every row on each pass: read the cached record in place.
        record = CachedRecordInPlace(currentIndex_);
        if (record)
            return true;
        temp.resize(static_cast<size_t>(recordSize_));
        ReadRecord(currentIndex_, temp.data());
        record = temp.data();
        return true;
    }
    case dsOldValue: {
        const char* current = ActiveBuffer();
        if (!current || !open_)
            return false;
        // The active record is the fallback: a record whose number lies outside the cache, such as
        // one not posted yet, has no old version and keeps its present values.
        temp.assign(current, current + recordSize_);
        const int32_t n = record::Number(current);
        if (n >= 0 && n < cachedCount_)
            ReadRecord(n, temp.data(), true);
        record = temp.data();
        return true;
    }
    default:
        record = CurrentRecordBuffer();
        return record != nullptr;
    }
}

namespace {

// The length a text slot shows: a VARYING slot ends at its first zero, and with
// trimming (always for VARYING) trailing blanks and controls go.
size_t ShownTextLength(const char* text, size_t length, bool varying, bool trim)
{
    if (!trim && !varying)
        return length;
    if (varying)
        length = strnlen(text, length);
    // CHAR columns come padded to their full width: skip whole words of blanks first.
    constexpr uint64_t blanks = 0x2020202020202020ull;
    while (length >= 8 && LoadRaw<uint64_t>(text + length - 8) == blanks)
        length -= 8;
    // The blanks closing the last word, counted at once: its last byte is its highest.
    if constexpr (std::endian::native == std::endian::little)
        if (length >= 8)
            length -= static_cast<size_t>(std::countl_zero(LoadRaw<uint64_t>(text + length - 8) ^ blanks)) / 8;
    // Finishes short remainders and removes control characters. The unsigned cast keeps bytes from
    // 0x80 up from comparing as negative and being trimmed as blanks.
    while (length > 0 && static_cast<unsigned char>(text[length - 1]) <= ' ')
        --length;
    return length;
}

} // namespace

const char* TKDXCustomDataSet::ReadableRecord(std::vector<char>& temp) const
{
    const char* record = nullptr;
    if (!ReadForState(temp, record) || recordSize_ == 0)
        return nullptr;
    // Records hidden by their status have no readable fields, except for old values, calculations
    // and the applying of updates, which may have to look at just such records.
    if (State() != dsOldValue && State() != dsCalcFields && !applying_ && HiddenByStatus(record))
        return nullptr;
    return record;
}

// Returns false for a null field or when there is no record. A null buffer asks only whether the
// field has a value.
bool TKDXCustomDataSet::GetFieldData(const TField& field, void* buffer)
{
    std::vector<char> temp;
    const char* record = ReadableRecord(temp);
    if (!record)
        return false;
    const int column = ColumnOfField(field);
    // A field without a column is read from the calculated area that starts at calcOffset_.
    if (column < 0 || (State() == dsBrowse && record::Number(record) >= cachedCount_)) {
        if (field.FieldNo() < 0 || field.Calculated())
            return ReadCalcField(field, record + calcOffset_, buffer);
        return false;
    }
    if (record::IsNull(record, column))
        return false;
    if (!buffer)
        return true;
    const TFieldDescr& d = descriptors_[static_cast<size_t>(column)];
    const char* slot = record + d.DataOffset;
    if (IsTextType(d.SqlType)) {
        // A field shorter than its column is reported, never silently cut.
        if (field.Size() < d.DataSize)
            RaiseClientError(ceFieldSizeTooSmall, {Name, field.FieldName()});
        char* out = static_cast<char*>(buffer);
        // The whole slot is copied before it is trimmed, so the buffer must hold field.Size()
        // bytes plus the closing zero.
        std::memcpy(out, slot, d.DataSize);
        size_t length = ShownTextLength(out, d.DataSize, d.SqlType == SQL_VARYING, Options & poTrimCharFields);
        length = std::min(length, static_cast<size_t>(field.Size()));
        out[length] = '\0';
        return true;
    }
    const int size = field.DataSize();
    const int copy = std::min<int>(size, d.DataSize);
    std::memcpy(buffer, slot, static_cast<size_t>(std::max(copy, 0)));
    if (size > copy)
        std::memset(static_cast<char*>(buffer) + copy, 0, static_cast<size_t>(size - copy));
    return true;
}

// Returns false for null. The view points either into the cache or into scratch, so it must be
// used before the cache changes or scratch is reused.
bool TKDXCustomDataSet::ReadFieldText(const TField& field, std::string& scratch, std::string_view& text)
{
    // The filter state, which every row passes on each filter pass, reads the cache
    // record in place; other states, copies and fields that are not plain text
    // columns take the general way.
    const int column = ColumnOfField(field);
    if (State() == dsFilter && column >= 0 && !applying_ && currentIndex_ < cachedCount_ &&
        field.DataType() == ftString) {
        const TFieldDescr& d = descriptors_[static_cast<size_t>(column)];
        const char* record = CachedRecordInPlace(currentIndex_);
        // A field too short for its column is left to the general way, whose GetFieldData raises
        // the size error.
        if (record && IsTextType(d.SqlType) && field.Size() >= d.DataSize) {
            if (HiddenByStatus(record) || record::IsNull(record, column))
                return false;
            const char* slot = record + d.DataOffset;
            text = std::string_view(slot, ShownTextLength(slot, d.DataSize, d.SqlType == SQL_VARYING,
                                                            Options & poTrimCharFields));
            return true;
        }
    }
    if (field.IsNull())
        return false;
    field.ReadString(scratch);
    text = scratch;
    return true;
}

void TKDXCustomDataSet::SetFieldData(TField& field, const void* buffer)
{
    const TDataSetState state = State();
    // Fields without a column need no edit state, as their value never goes to the database. The
    // record is written back to the cache, except during calculation, when the buffer belongs to
    // that pass.
    if (field.FieldNo() < 0 || field.Calculated()) {
        char* record = CurrentRecordBuffer();
        if (!record)
            DatabaseError("No current record");
        WriteCalcField(field, record + calcOffset_, buffer);
        const int32_t n = record::Number(record);
        if (state != dsCalcFields && n >= 0 && n < cachedCount_)
            WriteRecord(n, record);
    } else {
        CheckCanPost();
        const int column = ColumnOfField(field);
        char* record = CurrentRecordBuffer();
        if (record)
            TouchInsertedRecord(record, false);
        if (column < 0 || !record)
            DatabaseError("Field '" + field.FieldName() + "' cannot be modified");
        // Comes before the slot is touched, so a refused value leaves the old one in place.
        field.Validate(buffer);
        const TFieldDescr& d = descriptors_[static_cast<size_t>(column)];
        bool toNull = buffer == nullptr;
        // An empty string becomes null if the field asks for it. The exception is a column whose
        // default is itself empty text: there it becomes null only if the column is nullable, and
        // a column that is not keeps the empty string.
        if (!toNull && dynamic_cast<const TKDXStringField*>(&field) &&
            static_cast<const TKDXStringField&>(field).EmptyStrToNull && static_cast<const char*>(buffer)[0] == '\0') {
            toNull = true;
            const std::string relation = FieldRelationName(field), name = FieldColumnName(field);
            const TpKDXFieldInfo* info = relation.empty() ? nullptr : GetFieldInfo(Database(), relation, name);
            if (info && info->DefaultValue.empty() && info->DefaultIsEmptyText)
                toNull = d.Nullable != 0;
        }
        char* slot = record + d.DataOffset;
        if (toNull) {
            // Only the flag changes and the old bytes stay in the slot, so any reader must test
            // the null flag before it uses the slot.
            record::SetNull(record, column, true);
        } else {
            // Text is copied below without a closing zero, so the zeros set here mark its end and
            // remove the tail of a longer earlier value.
            std::memset(slot, 0, d.DataSize);
            if (dynamic_cast<const TKDXBooleanField*>(&field)) {
                int32_t v = 0;
                std::memcpy(&v, buffer, static_cast<size_t>(std::min(field.DataSize(), 4)));
                // Only the low 16 bits carry the value. A four-byte slot gets them with a zero
                // upper half, a smaller slot gets at most two bytes.
                const auto low = static_cast<uint16_t>(v & 0xFFFF);
                if (d.DataSize >= 4)
                    StoreRaw<int32_t>(slot, low);
                else
                    std::memcpy(slot, &low, std::min<size_t>(d.DataSize, 2));
            } else if (IsTextType(d.SqlType)) {
                const char* text = static_cast<const char*>(buffer);
                // Text that fills the whole slot has no zero after it, which is why
                // ShownTextLength bounds its search by the slot size.
                std::memcpy(slot, text, strnlen(text, d.DataSize));
            } else {
                std::memcpy(slot, buffer, static_cast<size_t>(std::min<int>(field.DataSize(), d.DataSize)));
            }
            record::SetNull(record, column, false);
        }
        // The status moves only away from unmodified, so a row that was inserted and is then
        // edited still counts as inserted.
        if (record::UpdateStatus(record) == usUnmodified)
            record::SetUpdateStatus(record, state == dsInsert ? usInserted : usModified);
        const int32_t n = record::Number(record);
        // A record being inserted is not stored in the cache from here; its values stay in the
        // active buffer for now.
        if (state != dsInsert && n >= 0 && n < cachedCount_)
            WriteRecord(n, record);
        SetModified(true);
    }
    if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
        DataEvent(deFieldChange, 0, &field);
}

void TKDXCustomDataSet::ClearCalcFields(char* buffer)
{
    if (CalcFieldsSize() > 0)
        std::memset(buffer + calcOffset_, 0, static_cast<size_t>(CalcFieldsSize()));
}

// Each blob field has a four-byte slot, numbered by the blob fields before it: the third has
// ordinal 2 and lies 8 bytes into the area. The field must belong to this dataset, and changing
// the field order while records are cached would mix up their slots.
char* TKDXCustomDataSet::BlobSlot(char* record, const TField& field) const
{
    int ordinal = 0;
    for (int i = 0; i < FieldCount(); ++i) {
        const TField& f = Fields(i);
        if (&f == &field)
            break;
        if (f.IsBlob())
            ++ordinal;
    }
    return record + blobSlotsOffset_ + 4 * ordinal;
}

// A slot holds 0 until a stream exists for the field and then its position in blobStreams_ counted
// from 1, so the first stream created stores 1. Later calls return a new wrapper around that same
// stream. The list owns the stream and the caller only the wrapper.
std::unique_ptr<TStream> TKDXCustomDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode)
{
    std::vector<char> temp;
    const char* constRecord = nullptr;
    const bool hasRecord = ReadForState(temp, constRecord) && recordSize_ > 0;
    const int column = ColumnOfField(field);
    if (!hasRecord || column < 0 || !field.IsBlob()) {
        // Without a record or a blob column the caller still gets a working stream, empty and tied
        // to no record.
        blobStreams_.push_back(std::make_unique<TKDXBlobStream>());
        return std::make_unique<TKDXDSBlobStream>(*this, field, *blobStreams_.back(), mode);
    }
    char* record = const_cast<char*>(constRecord);
    char* slot = BlobSlot(record, field);
    const int32_t held = LoadRaw<int32_t>(slot);
    if (held > 0 && static_cast<size_t>(held) <= blobStreams_.size() && blobStreams_[static_cast<size_t>(held - 1)])
        return std::make_unique<TKDXDSBlobStream>(*this, field, *blobStreams_[static_cast<size_t>(held - 1)], mode);
    auto stream = std::make_unique<TKDXBlobStream>();
    stream->SetMode(TBlobStreamMode::bmReadWrite);
    stream->SetDatabase(Database());
    stream->SetTransaction(Transaction());
    // A null column has no blob id to give, so its stream starts out without one.
    if (!record::IsNull(record, column))
        stream->SetBlobID(LoadRaw<ISC_QUAD>(record + descriptors_[static_cast<size_t>(column)].DataOffset));
    if (cachedUpdates_)
        stream->Seek(0, TSeekOrigin::Beginning);  // the content outlives the transaction
    blobStreams_.push_back(std::move(stream));
    StoreRaw<int32_t>(slot, static_cast<int32_t>(blobStreams_.size()));
    // The number is also written to the cached row, so that reading the row again later finds the
    // same stream and whatever was written to it. A temporary copy is not written back.
    if (record == CurrentRecordBuffer()) {
        const int32_t n = record::Number(record);
        if (n >= 0 && n < cachedCount_)
            WriteRecord(n, record);
    }
    return std::make_unique<TKDXDSBlobStream>(*this, field, *blobStreams_.back(), mode);
}

// ---------------------------------------------------------------- field origins

const TKDXXSQLVAR* TKDXCustomDataSet::FieldColumn(const TField& field) const
{
    if (field.Calculated())
        return nullptr;
    const TKDXXSQLDA& row = const_cast<TKDXQuery&>(selectQuery_).Current();
    XSQLDA* da = row.AsXSQLDA();
    if (!da)
        return nullptr;
    const std::string& name = field.FieldName();
    // Fields are matched with columns by alias, spelled exactly alike, as InternalInitFieldDefs
    // names its definitions by alias. If an alias occurs twice, the first column wins.
    for (int i = 0; i < da->sqld && i < row.Count(); ++i)
        if (row.Vars(i).AliasName() == name)
            return &row.Vars(i);
    return nullptr;
}

int TKDXCustomDataSet::FieldColumnScale(const TField& field) const
{
    // A calculated field answers -15 and a field without a matching column 100, so callers must
    // not take every result for a column's real scale.
    if (field.Calculated())
        return -15;
    const TKDXXSQLVAR* v = FieldColumn(field);
    return v ? v->SQLScale() : 100;
}

std::string TKDXCustomDataSet::FieldRelationName(const TField& field) const
{
    // A calculated field TOTAL yields CALCULATEDTOTAL, which keeps such fields apart from real
    // tables.
    if (field.FieldKind() == fkCalculated)
        return "CALCULATED" + field.FieldName();
    if (field.Lookup()) {
        // A lookup field reports the origin of the field it shows, through further lookups if
        // needed. The result is empty if the other dataset is of another class or lacks that
        // field.
        auto* other = dynamic_cast<const TKDXCustomDataSet*>(field.LookupDataSet);
        TField* result = other ? other->FindField(field.LookupResultField) : nullptr;
        return result ? other->FieldRelationName(*result) : std::string();
    }
    const TKDXXSQLVAR* v = FieldColumn(field);
    return v ? v->RelName() : std::string();
}

std::string TKDXCustomDataSet::FieldColumnName(const TField& field) const
{
    // Calculated and lookup fields name their column as they name their relation.
    if (field.FieldKind() == fkCalculated || field.Lookup())
        return FieldRelationName(field);
    const TKDXXSQLVAR* v = FieldColumn(field);
    return v ? v->SQLName() : std::string();
}

std::string TKDXCustomDataSet::FieldOrigin(const TField& field) const
{
    // Gives a form such as ORDERS.ID. A field with no matching column yields a single dot, not an
    // empty string.
    return FieldRelationName(field) + "." + FieldColumnName(field);
}

TField* TKDXCustomDataSet::FindFieldByOrigin(const std::string& origin) const
{
    // If a column is selected twice, both fields have the same origin and the first in field order
    // is returned.
    for (int i = 0; i < FieldCount(); ++i)
        if (FieldOrigin(Fields(i)) == origin)
            return &Fields(i);
    return nullptr;
}

TField* TKDXCustomDataSet::FindFieldByColumn(const std::string& column) const
{
    // The relation is not compared, so in a join where two tables share a column name the first
    // field wins; FindFieldByOrigin tells them apart.
    for (int i = 0; i < FieldCount(); ++i)
        if (FieldColumnName(Fields(i)) == column)
            return &Fields(i);
    return nullptr;
}

int TKDXCustomDataSet::FieldColumnType(const TField& field) const
{
    const TKDXXSQLVAR* v = FieldColumn(field);
    // Fields without a column, calculated ones among them, are reported as doubles.
    return v ? v->SQLType() : SQL_DOUBLE;
}

} // namespace qv
