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
#include <cstdlib>
#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qv {

namespace {

// Day number of 17 November 1858 (the engine's day 0) when 1 January of year 1 is day 1.
constexpr int32_t EngineDayOffset = 678576;


bool IsTextType(int type) { return type == SQL_TEXT || type == SQL_VARYING; }

// Makes the block's pages from `from` to `to` resident in one request. Faulting
// a large cache in page by page as rows arrive costs about twice as much; a few
// megabytes at a time keep the memory in use close to what the rows fill.
// Where the system cannot, pages are faulted in as they are written.
void MakeResident(char* data, size_t from, size_t to)
{
#if defined(__linux__)
    constexpr int populateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14
    static bool unsupported = false;
    if (unsupported)
        return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(data + from) & ~(page - 1);
    const auto end = reinterpret_cast<uintptr_t>(data + to) & ~(page - 1);
    if (end > start && madvise(reinterpret_cast<void*>(start), end - start, populateWrite) != 0 && errno == EINVAL)
        unsupported = true;
#else
    (void)data;
    (void)from;
    (void)to;
#endif
}

// The currency form (value x 10000) of an INT64 with scale -1 to -4, exactly as
// the descriptor area's reading gives it: 0 when it does not fit.
int64_t CurrencyOfScaled(int64_t v, int scale)
{
    static constexpr uint64_t factor[] = {1, 10, 100, 1000};
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const unsigned __int128 result = static_cast<unsigned __int128>(magnitude) * factor[scale + 4];
    if (result > static_cast<unsigned __int128>(INT64_MAX))
        return 0;
    return v < 0 ? -static_cast<int64_t>(result) : static_cast<int64_t>(result);
}

} // namespace

// ---------------------------------------------------------------- blob stream wrapper

TKDXDSBlobStream::TKDXDSBlobStream(TKDXCustomDataSet& dataSet, TField& field, TKDXBlobStream& blob, TBlobStreamMode mode)
    : dataSet_(dataSet), field_(field), blob_(blob)
{
    if (mode == TBlobStreamMode::bmWrite)
        blob_.Truncate();
    blob_.Seek(0, TSeekOrigin::Beginning);
}

int64_t TKDXDSBlobStream::Read(void* buffer, int64_t count) { return blob_.Read(buffer, count); }
int64_t TKDXDSBlobStream::Seek(int64_t offset, TSeekOrigin origin) { return blob_.Seek(offset, origin); }
void TKDXDSBlobStream::SetSize(int64_t size) { blob_.SetSize(size); }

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
    BookmarkSize = 4;
    const char* names[] = {"SelectQuery", "UpdateQuery", "InsertQuery", "DeleteQuery", "RefreshQuery"};
    TKDXQuery* queries[] = {&selectQuery_, &updateQuery_, &insertQuery_, &deleteQuery_, &refreshQuery_};
    for (int i = 0; i < 5; ++i) {
        queries[i]->Name = names[i];
        queries[i]->ParamCheck = true;
        queries[i]->GoToFirstRecordOnExecute = false;
        queries[i]->Options = 0;
    }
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
    destroying_ = true;
    try {
        Close();
    } catch (...) {
        // A destructor never throws; the cursor is released below regardless.
    }
    if (open_) {
        try {
            InternalClose();
        } catch (...) {
        }
    }
    FreeBlobStreams();
    FreeBlock(cache_);
    FreeBlock(oldValues_);
}

// ---------------------------------------------------------------- properties

void TKDXCustomDataSet::SetDatabase(TKDXDatabase* database)
{
    if (database == Database())
        return;
    if (Active())
        RaiseClientError(ceSQLOpen);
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

void TKDXCustomDataSet::Unprepare()
{
    FieldDefs.Clear();
    FieldDefs.Updated = false;
    emptyRecord_.clear();
    prepared_ = false;
}

// ---------------------------------------------------------------- record header

int32_t TKDXCustomDataSet::RecordNumberOf(const char* record) { return LoadRaw<int32_t>(record + 1); }
int32_t TKDXCustomDataSet::SavedPositionOf(const char* record) { return LoadRaw<int32_t>(record + 7); }

void TKDXCustomDataSet::GetBookmarkData(const char* buffer, void* data) const { std::memcpy(data, buffer + 1, 4); }
void TKDXCustomDataSet::SetBookmarkData(char* buffer, const void* data) { std::memcpy(buffer + 1, data, 4); }
TBookmarkFlag TKDXCustomDataSet::GetBookmarkFlag(const char* buffer) const
{
    return static_cast<TBookmarkFlag>(buffer[0]);
}
void TKDXCustomDataSet::SetBookmarkFlag(char* buffer, TBookmarkFlag flag) { buffer[0] = static_cast<char>(flag); }

// ---------------------------------------------------------------- cache blocks

namespace {

#if defined(__linux__)
// Large blocks are mapped from the system directly: they grow by remapping
// (no copy, no second block alive during the move), their new pages come zeroed
// without being touched, and freeing them returns the memory at once.
constexpr size_t MapFrom = 1u << 20;

// Mapped blocks start on a large-page boundary and span whole large pages, so
// that large pages can back every byte: where a block sat at an unaligned address
// (as a moving remap leaves it) half the cache was faulted in 4 KB pages, which
// costs twenty times as much here.
constexpr size_t LargePage = 2u << 20;

size_t MappedLength(size_t bytes) { return (bytes + LargePage - 1) / LargePage * LargePage; }

// A mapping of length bytes on a large-page boundary. The pages of old (when
// given) move into its start without a copy; MAP_FAILED when there is no room.
void* MapAligned(size_t length, void* old, size_t oldLength)
{
    const size_t span = length + LargePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return MAP_FAILED;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + LargePage - 1) & ~(LargePage - 1);
    if (aligned > start)
        munmap(raw, aligned - start);
    if (start + span > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), start + span - (aligned + length));
    auto* at = reinterpret_cast<void*>(aligned);
    if (old && mremap(old, oldLength, length, MREMAP_MAYMOVE | MREMAP_FIXED, at) == MAP_FAILED) {
        munmap(at, length);
        return MAP_FAILED;
    }
    return at;
}
#endif

} // namespace

void TKDXCustomDataSet::ResizeBlock(TBlock& block, size_t bytes, bool zeroGrowth)
{
    if (bytes == block.allocated)
        return;
    if (bytes == 0) {
        FreeBlock(block);
        return;
    }
    char* data = nullptr;
#if defined(__linux__)
    if (block.mapped || bytes >= MapFrom) {
        void* mem;
        if (block.mapped) {
            // In place where the space after the block is free, else moved to a new aligned place.
            const size_t from = MappedLength(block.allocated), to = MappedLength(bytes);
            mem = from == to ? block.data : mremap(block.data, from, to, 0);
            if (mem == MAP_FAILED)
                mem = MapAligned(to, block.data, from);
        } else {
            mem = MapAligned(MappedLength(bytes), nullptr, 0);
            if (mem != MAP_FAILED && block.data) {
                std::memcpy(mem, block.data, std::min(block.allocated, bytes));
                std::free(block.data);
            }
        }
        if (mem == MAP_FAILED)
            throw std::bad_alloc();
        // Large pages: one fault (or one step of making it resident) per 2 MB.
        madvise(mem, MappedLength(bytes), MADV_HUGEPAGE);
        data = static_cast<char*>(mem);
        // Fresh pages read as zeros; only the rest of the old last page may
        // still hold bytes from before a shrink.
        if (zeroGrowth && block.mapped && bytes > block.allocated) {
            const size_t tail = std::min(bytes, MappedLength(block.allocated));
            if (tail > block.allocated)
                std::memset(data + block.allocated, 0, tail - block.allocated);
        }
        block.mapped = true;
        zeroGrowth = false;
    }
#endif
    if (!data) {
        data = static_cast<char*>(std::realloc(block.data, bytes));
        if (!data)
            throw std::bad_alloc();
    }
    if (zeroGrowth && bytes > block.allocated)
        std::memset(data + block.allocated, 0, bytes - block.allocated);
    block.data = data;
    block.allocated = bytes;
    block.resident = std::min(block.resident, bytes);
    block.position = std::min(block.position, bytes);
    block.highest = std::min(block.highest, bytes);
}

void TKDXCustomDataSet::FreeBlock(TBlock& block)
{
#if defined(__linux__)
    if (block.mapped) {
        munmap(block.data, MappedLength(block.allocated));
        block = TBlock{};
        return;
    }
#endif
    std::free(block.data);
    block = TBlock{};
}

void TKDXCustomDataSet::Position(TBlock& block, TSeekFrom from, int64_t offset)
{
    int64_t target = offset;
    if (from == TSeekFrom::Relative)
        target += static_cast<int64_t>(block.position);
    else if (from == TSeekFrom::FromHighest)
        target += static_cast<int64_t>(block.highest);
    if (target < 0)
        target = 0;
    const auto wanted = static_cast<size_t>(target);
    // Room for the record written at the position. Growth is at least the
    // chunk, and a quarter of what is held, so that filling a large cache copies
    // each byte a bounded number of times. Records are written whole before they
    // are read, so the grown part is not zeroed: its pages stay untouched (and
    // out of resident memory) until rows arrive.
    if (wanted + static_cast<size_t>(recordSize_) > block.allocated) {
        const size_t chunk = std::max<size_t>(chunkBytes_, static_cast<size_t>(recordSize_));
        const size_t missing = wanted + static_cast<size_t>(recordSize_) - block.allocated;
        size_t grow = (missing + chunk - 1) / chunk * chunk;
        const size_t quarter = block.allocated / 4 / chunk * chunk;
        grow = std::max(grow, quarter);
        ResizeBlock(block, block.allocated + grow, false);
    }
    block.position = wanted;
}

void TKDXCustomDataSet::WriteRecord(int index, const char* buffer)
{
    if (uniDirectional_)
        index %= 2;
    Position(cache_, TSeekFrom::Absolute, static_cast<int64_t>(index) * recordSize_);
    std::memcpy(cache_.data + cache_.position, buffer, static_cast<size_t>(recordSize_));
    cache_.highest = std::max(cache_.highest, cache_.position + static_cast<size_t>(recordSize_));
}

void TKDXCustomDataSet::ReadRecord(int index, char* buffer, bool oldValues) const
{
    if (uniDirectional_)
        index %= 2;
    const size_t at = static_cast<size_t>(index) * static_cast<size_t>(recordSize_);
    if (index < 0 || at + static_cast<size_t>(recordSize_) > cache_.allocated) {
        std::memcpy(buffer, emptyRecord_.data(), static_cast<size_t>(recordSize_));
        return;
    }
    std::memcpy(buffer, cache_.data + at, static_cast<size_t>(recordSize_));
    if (!oldValues)
        return;
    const int32_t saved = SavedPositionOf(buffer);
    if (cachedUpdates_ && saved != -1 && saved >= 0 &&
        static_cast<size_t>(saved) + static_cast<size_t>(recordSize_) <= oldValues_.allocated) {
        std::memcpy(buffer, oldValues_.data + saved, static_cast<size_t>(recordSize_));
    } else if (!editBackup_.empty() && RecordNumberOf(editBackup_.data()) == RecordNumberOf(buffer)) {
        std::memcpy(buffer, editBackup_.data(), static_cast<size_t>(recordSize_));
    }
}

// ---------------------------------------------------------------- storing rows

void TKDXCustomDataSet::LayoutPass()
{
    XSQLDA* da = selectQuery_.Current().AsXSQLDA();
    const int columns = da ? da->sqld : 0;
    descriptors_.clear();
    descriptors_.reserve(static_cast<size_t>(columns));
    int32_t offset = HeaderSize + columns;
    for (int i = 0; i < columns; ++i) {
        const XSQLVAR& v = da->sqlvar[i];
        TFieldDescr d;
        d.SqlType = static_cast<int16_t>(v.sqltype & ~1);
        d.Scale = v.sqlscale;
        d.Nullable = static_cast<uint8_t>(v.sqltype & 1);
        switch (d.SqlType) {
        case SQL_VARYING:
        case SQL_TEXT:
            d.DataSize = static_cast<uint16_t>(std::max<short>(v.sqllen, 0));
            break;
        case SQL_LONG:
        case SQL_SHORT:
            if (v.sqlscale < 0) {
                d.SqlType = SQL_DOUBLE;
                d.DataSize = 8;
            } else {
                d.DataSize = 4;
            }
            break;
        case SQL_BLOB:
        case SQL_ARRAY:
        case SQL_QUAD:
            d.DataSize = static_cast<uint16_t>(std::max<short>(v.sqllen, 8));
            break;
        case SQL_BOOLEAN:
            d.DataSize = 1;
            break;
        default:  // doubles, floats, INT64 forms, date and time kinds
            d.DataSize = 8;
        }
        d.DataOffset = offset;
        offset += d.DataSize;
        descriptors_.push_back(d);
    }
    calcOffset_ = offset;
    storeDialect_ = selectQuery_.HasDatabase() ? selectQuery_.SQLDialect() : 3;
    blobSlotsOffset_ = calcOffset_ + CalcFieldsSize();
    recordSize_ = blobSlotsOffset_ + 4 * BlobFieldCount();
    emptyRecord_.assign(static_cast<size_t>(recordSize_), '\0');
    StoreRaw<int32_t>(emptyRecord_.data() + 1, -1);
    StoreRaw<int32_t>(emptyRecord_.data() + 7, -1);
    for (int i = 0; i < columns; ++i)
        emptyRecord_[static_cast<size_t>(HeaderSize + i)] = 1;
    bool stop = false;
    if (AfterFetchRecord)
        AfterFetchRecord(selectQuery_, -1, stop);
}

void TKDXCustomDataSet::StoreRow(TKDXQuery& statement, int recordNumber, bool writeBack, char* buffer)
{
    if (recordNumber >= 0 && recordSize_ > blobSlotsOffset_)
        std::memset(buffer + blobSlotsOffset_, 0, static_cast<size_t>(recordSize_ - blobSlotsOffset_));
    buffer[0] = bfCurrent;
    StoreRaw<int32_t>(buffer + 1, recordNumber);
    buffer[5] = 0;
    buffer[6] = 0;
    StoreRaw<int32_t>(buffer + 7, -1);
    XSQLDA* da = statement.Current().AsXSQLDA();
    const int columns = da ? da->sqld : 0;
    const bool isSelect = &statement == &selectQuery_;
    for (int i = 0; i < columns; ++i) {
        const XSQLVAR& v = da->sqlvar[i];
        int column = i;
        if (!isSelect) {
            column = -1;
            const std::string name(v.aliasname, static_cast<size_t>(std::max<short>(v.aliasname_length, 0)));
            XSQLDA* sda = selectQuery_.Current().AsXSQLDA();
            for (int j = 0; sda && j < sda->sqld; ++j)
                if (name == std::string(sda->sqlvar[j].aliasname,
                                        static_cast<size_t>(std::max<short>(sda->sqlvar[j].aliasname_length, 0)))) {
                    column = j;
                    break;
                }
            if (column < 0 || column >= ColumnCount())
                continue;
        }
        if (column >= ColumnCount())
            break;
        const TFieldDescr& d = descriptors_[static_cast<size_t>(column)];
        char* slot = buffer + d.DataOffset;
        const bool isNull = (v.sqltype & 1) && v.sqlind && *v.sqlind == -1;
        buffer[HeaderSize + column] = isNull ? 1 : 0;
        if (isNull) {
            // Text ends at its first zero; other slots are small.
            if (IsTextType(d.SqlType)) {
                if (d.DataSize > 0)
                    slot[0] = 0;
            } else {
                std::memset(slot, 0, d.DataSize);
            }
            continue;
        }
        const char* p = v.sqldata;
        switch (v.sqltype & ~1) {
        case SQL_VARYING: {
            // The text ends at the slot's end or at one zero byte: the rest of a
            // wide slot is never read, so it is not padded.
            const auto length = static_cast<size_t>(std::clamp<int>(LoadRaw<int16_t>(p), 0, d.DataSize));
            std::memcpy(slot, p + 2, length);
            if (length < d.DataSize)
                slot[length] = 0;
            break;
        }
        case SQL_TEXT:
            std::memcpy(slot, p, std::min<size_t>(d.DataSize, static_cast<size_t>(std::max<short>(v.sqllen, 0))));
            break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            std::memcpy(slot, p, 8);
            break;
        case SQL_FLOAT:
            StoreRaw<double>(slot, LoadRaw<float>(p));
            break;
        case SQL_LONG:
        case SQL_SHORT:
            if (v.sqlscale < 0) {
                StoreRaw<double>(slot, statement.Current().Vars(i).AsDouble());
            } else if (v.sqlscale == 0) {
                StoreRaw<int32_t>(slot, (v.sqltype & ~1) == SQL_LONG ? LoadRaw<int32_t>(p) : LoadRaw<int16_t>(p));
            } else {
                StoreRaw<int32_t>(slot, statement.Current().Vars(i).AsInteger());
            }
            break;
        case SQL_INT64:
            if (v.sqlscale == 0)
                std::memcpy(slot, p, 8);
            else if (v.sqlscale < 0 && v.sqlscale >= -4 && storeDialect_ == 3)
                StoreRaw<int64_t>(slot, CurrencyOfScaled(LoadRaw<int64_t>(p), v.sqlscale));
            else if (v.sqlscale < 0 && v.sqlscale >= -4)
                StoreRaw<int64_t>(slot, statement.Current().Vars(i).AsCurrency());
            else
                StoreRaw<double>(slot, statement.Current().Vars(i).AsDouble());
            break;
        case SQL_TIMESTAMP: {
            const auto ts = LoadRaw<ISC_TIMESTAMP>(p);
            const double days = static_cast<double>(ts.timestamp_date) + EngineDayOffset;
            StoreRaw<double>(slot, days * 86400000.0 + static_cast<double>(ts.timestamp_time / 10));
            break;
        }
        case SQL_TYPE_DATE:
            StoreRaw<int32_t>(slot, LoadRaw<ISC_DATE>(p) + EngineDayOffset);
            break;
        case SQL_TYPE_TIME:
            StoreRaw<int32_t>(slot, static_cast<int32_t>(LoadRaw<ISC_TIME>(p) / 10));
            break;
        case SQL_BOOLEAN:
            slot[0] = p[0];
            break;
        default:  // blob, array and quad ids as delivered
            std::memcpy(slot, p, std::min<size_t>(d.DataSize, 8));
        }
    }
    if (writeBack)
        WriteRecord(recordNumber, buffer);
    if (AfterFetchRecord) {
        bool stop = false;
        AfterFetchRecord(statement, recordNumber, stop);
        if (stop) {
            ++cachedCount_;
            throw EAbort();
        }
    }
}

bool TKDXCustomDataSet::FetchNextRow()
{
    if (selectQuery_.Eof() || !selectQuery_.Next())
        return false;
    // The row goes straight into its cache slot: one copy per fetched row.
    const int index = uniDirectional_ ? cachedCount_ % 2 : cachedCount_;
    Position(cache_, TSeekFrom::Absolute, static_cast<int64_t>(index) * recordSize_);
    const size_t end = cache_.position + static_cast<size_t>(recordSize_);
    if (end > cache_.resident) {
        constexpr size_t ahead = 4u << 20;
        const size_t to = std::min(cache_.allocated, end + ahead);
        MakeResident(cache_.data, cache_.resident, to);
        cache_.resident = to;
    }
    char* slot = cache_.data + cache_.position;
    cache_.highest = std::max(cache_.highest, end);
    // The slot may hold an older record: the calculated area starts empty.
    if (CalcFieldsSize() > 0)
        std::memset(slot + calcOffset_, 0, static_cast<size_t>(CalcFieldsSize()));
    StoreRow(selectQuery_, cachedCount_, false, slot);
    ++cachedCount_;
    return true;
}

void TKDXCustomDataSet::FetchAll()
{
    TScreenCursor cursor(SQLScreenCursor);
    try {
        while (FetchNextRow()) {
        }
    } catch (...) {
        // Whatever ends the loop (a stop request included) keeps the rows so far.
    }
}

void TKDXCustomDataSet::TrimCache()
{
    if (!selectQuery_.Eof())
        return;
    const int spare = CanInsertRecords() ? 10 : cachedCount_ == 0 ? 1 : 0;
    // A unidirectional cache never holds more than its two slots.
    const int held = uniDirectional_ ? std::min(cachedCount_, 2) : cachedCount_;
    ResizeBlock(cache_, static_cast<size_t>(held + spare) * static_cast<size_t>(recordSize_));
    chunkBytes_ = static_cast<size_t>(recordSize_);
}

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
    RepositoryStep();
    if (SelectSQL().empty() || Trim(selectQuery_.SQLText()).empty())
        RaiseClientError(ceEmptyQuery);
    selectQuery_.OwnerName = Name;
    if (!selectQuery_.Prepared())
        selectQuery_.Prepare();
    prepared_ = true;
    FieldDefs.Updated = false;
    try {
        InitFieldDefs();
    } catch (...) {
        prepared_ = false;
        throw;
    }
}

void TKDXCustomDataSet::InternalInitFieldDefs()
{
    XSQLDA* da = selectQuery_.Current().AsXSQLDA();
    if (!da)
        return;
    for (int i = 0; i < da->sqld; ++i) {
        const XSQLVAR& v = da->sqlvar[i];
        const std::string name(v.aliasname, static_cast<size_t>(std::max<short>(v.aliasname_length, 0)));
        const int type = v.sqltype & ~1;
        TFieldType fieldType = ftUnknown;
        int size = 0;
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
            if (v.sqlscale < 0) {
                fieldType = ftFloat;
                break;
            }
            bool isBoolean = false;
            const std::string relation(v.relname, static_cast<size_t>(std::max<short>(v.relname_length, 0)));
            if ((PrepareOptions & psUseBooleanField) && relation != "KDX$FIELDS_INFO" && !relation.empty()) {
                const std::string column(v.sqlname, static_cast<size_t>(std::max<short>(v.sqlname_length, 0)));
                if (const TpKDXFieldInfo* info = GetFieldInfo(Database(), relation, column))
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
            fieldType = v.sqlscale < -4 ? ftFloat : ftBCD;
            break;
        case SQL_BLOB:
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

TFieldClass TKDXCustomDataSet::GetFieldClass(TFieldType type) const
{
    switch (type) {
    case ftString: return MakeField<TKDXStringField>;
    case ftSmallint: return MakeField<TKDXSmallIntField>;
    case ftInteger: return MakeField<TKDXIntegerField>;
    case ftBoolean: return MakeField<TKDXBooleanField>;
    case ftFloat: return MakeField<TKDXFloatField>;
    case ftBCD: return MakeField<TKDXBCDField>;
    default: return TDataSet::GetFieldClass(type);
    }
}

char* TKDXCustomDataSet::AllocRecordBuffer()
{
    char* buffer = new char[static_cast<size_t>(std::max(recordSize_, 1))]();
    if (static_cast<int>(emptyRecord_.size()) == recordSize_ && recordSize_ > 0)
        std::memcpy(buffer, emptyRecord_.data(), static_cast<size_t>(recordSize_));
    return buffer;
}

void TKDXCustomDataSet::InternalInitRecord(char* buffer)
{
    if (static_cast<int>(emptyRecord_.size()) == recordSize_)
        std::memcpy(buffer, emptyRecord_.data(), static_cast<size_t>(recordSize_));
}

void TKDXCustomDataSet::InternalOpen()
{
    TScreenCursor cursor(SQLScreenCursor);
    ResolveConnection();
    if (!prepared_ || !selectQuery_.Prepared())
        PrepareStatements();
    SetMasterParams();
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
    chunkBytes_ = static_cast<size_t>(recordSize_) * static_cast<size_t>(uniDirectional_ ? 2 : bufferChunks_);
    FreeBlock(cache_);
    FreeBlock(oldValues_);
    ResizeBlock(cache_, chunkBytes_);
    if (cachedUpdates_)
        ResizeBlock(oldValues_, chunkBytes_);
    cachedCount_ = deletedCount_ = pendingUpdates_ = filteredCount_ = 0;
    editBackup_ = emptyRecord_;
}

void TKDXCustomDataSet::InternalClose()
{
    selectQuery_.Close();
    FreeBlobStreams();
    emptyRecord_.clear();
    editBackup_.clear();
    currentIndex_ = -1;
    open_ = false;
    cachedCount_ = deletedCount_ = pendingUpdates_ = filteredCount_ = 0;
    FreeBlock(cache_);
    FreeBlock(oldValues_);
    descriptors_.clear();
    // The framework unbinds the fields and destroys default ones after this step.
}

void TKDXCustomDataSet::FreeBlobStreams() { blobStreams_.clear(); }

void TKDXCustomDataSet::DoBeforeOpen()
{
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

TGetResult TKDXCustomDataSet::GetRecord(char* buffer, TGetMode mode, bool)
{
    TGetResult result = grOK;
    try {
        switch (mode) {
        case gmCurrent:
            if (currentIndex_ < 0) {
                result = grBOF;
            } else if (currentIndex_ >= cachedCount_) {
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
                currentIndex_ = std::min(currentIndex_, cachedCount_) - 1;
            }
            break;
        }
        // Hidden records are skipped in the direction of the request. Visibility is
        // read from the cache in place: only the record that shows is copied.
        while (result == grOK) {
            const char* record = CachedRecordInPlace(currentIndex_);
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
        buffer[0] = bfCurrent;
    } else {
        std::memcpy(buffer, emptyRecord_.data(), static_cast<size_t>(recordSize_));
        buffer[0] = result == grBOF ? bfBOF : bfEOF;
    }
    return result;
}

void TKDXCustomDataSet::InternalLast()
{
    if (!selectQuery_.Eof()) {
        FetchAll();
        TrimCache();
    }
    currentIndex_ = cachedCount_;
}

void TKDXCustomDataSet::InternalGotoBookmark(const void* bookmark) { currentIndex_ = LoadRaw<int32_t>(bookmark); }

void TKDXCustomDataSet::InternalSetToRecord(char* buffer) { currentIndex_ = RecordNumberOf(buffer); }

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

void TKDXCustomDataSet::FetchAllRecords()
{
    if (!selectQuery_.Open() || selectQuery_.Eof())
        return;
    DisableControls();
    try {
        const TBookmark saved = GetBookmark();
        Last();
        GotoBookmark(saved);
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

int TKDXCustomDataSet::GetRecNo() const
{
    const char* record = CurrentRecordBuffer();
    if (!record)
        return 0;
    return RecordNumberOf(record) + 1;
}

void TKDXCustomDataSet::InternalSetRecNo(int value) { currentIndex_ = value - 1; }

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
    return selectQuery_.Eof() && !(Filtered() && cachedCount_ > 0);
}

bool TKDXCustomDataSet::BookmarkValid(const TBookmark& bookmark) const
{
    if (bookmark.size() != 4)
        return false;
    const int32_t n = LoadRaw<int32_t>(bookmark.data());
    return n >= 0 && n < cachedCount_;
}

int TKDXCustomDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
    const int32_t x = LoadRaw<int32_t>(a.data()), y = LoadRaw<int32_t>(b.data());
    return x < y ? -1 : x > y ? 1 : 0;
}

int TKDXCustomDataSet::UpdateStatus8() const
{
    const char* record = Active() ? CurrentRecordBuffer() : nullptr;
    return record ? UpdateStatusOf(record) : 0;
}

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
    ReadRecord(RecordNumberOf(active), buffer);
    return true;
}

void TKDXCustomDataSet::DataEvent(TDataEvent event, int info, TField* field)
{
    TDataSet::DataEvent(event, info, field);
    const bool disabled = ControlsDisabled();
    if (disabled != controlsDisabledSeen_) {
        controlsDisabledSeen_ = disabled;
        const TDataSetNotifyEvent& handler = disabled ? OnDisableControls : OnEnableControls;
        if (handler)
            handler(*this);
    }
}

// ---------------------------------------------------------------- locate and lookup

int TKDXCustomDataSet::CompareKeys(const std::vector<TField*>& fields, const TVarArray& keys, TLocateOptions options,
                                   int& lastDirection)
{
    for (size_t i = 0; i < fields.size(); ++i) {
        const TField& field = *fields[i];
        const TVariant& key = keys[i];
        const TVariant value = field.GetAsVariant();
        const bool keyNull = key.IsNull() || key.IsEmpty();
        if (keyNull && value.IsNull())
            continue;
        // NULL sorts first: a present key lies after a NULL value.
        int cmp;
        if (keyNull || value.IsNull()) {
            cmp = keyNull ? -1 : 1;
        } else {
            try {
                if (key.Type() == TVarType::String || field.DataType() == ftString) {
                    std::string text = VarToStr(value), wanted = VarToStr(key);
                    if (options & loCaseInsensitive) {
                        text = qv::UpperCase(text);
                        wanted = qv::UpperCase(wanted);
                    }
                    bool match;
                    if (options & loPartialKey)
                        match = text.compare(0, wanted.size(), wanted) == 0;
                    else if (options & loWildcards)
                        match = MatchMask(wanted, text);
                    else
                        match = text == wanted;
                    cmp = match ? 0 : wanted < text ? -1 : 1;
                } else {
                    const TVariant converted = VarAsType(value, key.Type());
                    if (converted == key) {
                        cmp = 0;
                    } else {
                        const double a = VarToDouble(key), b = VarToDouble(converted);
                        cmp = a < b ? -1 : a > b ? 1 : (key.Type() == TVarType::Boolean ? (VarToBool(key) ? 1 : -1) : 1);
                    }
                }
            } catch (const EConvertError&) {
                cmp = 1;
            }
        }
        if (cmp != 0) {
            // Key greater than the value: the target lies after it in an ascending sort.
            lastDirection = cmp * SortDirection(static_cast<int>(i));
            return lastDirection;
        }
    }
    return 0;
}

bool TKDXCustomDataSet::SearchRecord(const std::vector<TField*>& fields, const TVarArray& keyValues,
                                     TLocateOptions options)
{
    if (keyValues.size() != fields.size())
        DatabaseError("Wrong number of key values");
    TVarArray keys = keyValues;
    if (fields.size() == 1 && (options & loCaseInsensitive) && keys[0].Type() == TVarType::String)
        keys[0] = TVariant(qv::UpperCase(keys[0].StringValue()));
    int direction = 0;
    bool found = false;
    if (!(options & loInSorted)) {
        while (!Eof() && !found) {
            found = CompareKeys(fields, keys, options, direction) == 0;
            if (!found)
                Next();
        }
        return found;
    }
    // Bisection over record numbers; every row must be in the cache first.
    if (!selectQuery_.Eof()) {
        FetchAll();
        TrimCache();
    }
    const int moving = KeepSortingRecNo();
    int last = RecordCount();
    if (last == moving && last > 1)
        --last;
    if (last <= 0)
        return false;
    SetRecNo(last);
    if (CompareKeys(fields, keys, options, direction) == 0)
        return true;
    int low = 1, high = last;
    if (direction > 0)
        low = high = last + 1;  // after the last record: nothing left to probe
    else
        high = last - 1;
    int movingHits = 0;
    while (low <= high) {
        int probe = (low + high) / 2;
        if (probe == moving) {
            if (++movingHits > 1)
                return false;
            ++probe;
            if (probe > high)
                return false;
        }
        SetRecNo(probe);
        if (CompareKeys(fields, keys, options, direction) == 0)
            return true;
        if (direction < 0)
            high = probe - 1;
        else
            low = probe + 1;
    }
    if ((options & loNearest) && direction > 0 && RecNo() < RecordCount())
        SetRecNo(RecNo() + 1);
    return false;
}

bool TKDXCustomDataSet::LocateCore(const std::string& keyFields, const TVarArray& keyValues, TLocateOptions options,
                                   bool restore)
{
    const std::vector<TField*> fields = GetFieldList(keyFields);
    const TBookmark saved = GetBookmark();
    First();
    const bool found = SearchRecord(fields, keyValues, options);
    if (!found && restore)
        GotoBookmark(saved);
    return found;
}

bool TKDXCustomDataSet::Locate(const std::string& keyFields, const TVarArray& keyValues, TLocateOptions options)
{
    CheckBrowseMode();
    DisableControls();
    DoBeforeScroll();
    bool found = false;
    {
        TCounterGuard quiet(scrollEventsDisabled_);
        try {
            found = LocateCore(keyFields, keyValues, options & (loCaseInsensitive | loPartialKey), true);
        } catch (...) {
            EnableControls();
            throw;
        }
    }
    if (found)
        DoAfterScroll();
    EnableControls();
    return found;
}

bool TKDXCustomDataSet::LocateWithOptions(const std::string& keyFields, const TVarArray& keyValues,
                                          TLocateOptions options)
{
    CheckBrowseMode();
    DisableControls();
    DoBeforeScroll();
    TCounterGuard quiet(scrollEventsDisabled_);
    bool found = false;
    try {
        found = LocateCore(keyFields, keyValues, options, !(options & (loInSorted | loNearest)));
    } catch (...) {
        EnableControls();
        throw;
    }
    if (found)
        DoAfterScroll();  // still counted as disabled: fires nothing
    EnableControls();
    return found;
}

TVarArray TKDXCustomDataSet::Lookup(const std::string& keyFields, const TVarArray& keyValues,
                                    const std::string& resultFields)
{
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    const std::vector<TField*> results = GetFieldList(resultFields);
    TVarArray values;
    DisableControls();
    const TBookmark saved = GetBookmark();
    try {
        TCounterGuard quiet(scrollEventsDisabled_);
        First();
        TLocateOptions options = 0;
        if (!SortedFieldNames().empty() && SortedFieldNames() == keyFields &&
            (RecordCount() > 20 || !selectQuery_.Eof()))
            options = loInSorted;
        if (SearchRecord(fields, keyValues, options))
            for (TField* field : results)
                values.push_back(field->GetAsVariant());
        GotoBookmark(saved);
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
    return values;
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
    if (BlobFieldCount() == 0 && cachedCount_ > 0 && !emptyRecord_.empty()) {
        // Fields, descriptors, blocks and the framework's buffers are kept.
        DoBeforeClose();
        open_ = false;
        SetState(dsInactive);
        selectQuery_.Close();
        DoAfterClose();
        DoBeforeOpen();
        FreeBlobStreams();
        currentIndex_ = -1;
        cachedCount_ = deletedCount_ = pendingUpdates_ = filteredCount_ = 0;
        cache_.position = cache_.highest = 0;
        oldValues_.position = oldValues_.highest = 0;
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

void TKDXCustomDataSet::ConnectionEnding(bool disconnecting)
{
    if (disconnecting) {
        if (Active()) {
            if (cachedUpdates_ && !destroying_)
                FetchAllRecords();
            else
                Close();
        }
        prepared_ = false;
        if (DatabaseDisconnecting)
            DatabaseDisconnecting(*this);
        return;
    }
    TKDXTransaction* tr = Transaction();
    const TTransactionState state = tr ? tr->State() : tsIdle;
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
        temp.assign(current, current + recordSize_);
        const int32_t n = RecordNumberOf(current);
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
    if (State() != dsOldValue && State() != dsCalcFields && !applying_ && HiddenByStatus(record))
        return nullptr;
    return record;
}

bool TKDXCustomDataSet::GetFieldData(const TField& field, void* buffer)
{
    std::vector<char> temp;
    const char* record = ReadableRecord(temp);
    if (!record)
        return false;
    const int column = ColumnOfField(field);
    if (column < 0 || (State() == dsBrowse && RecordNumberOf(record) >= cachedCount_)) {
        if (field.FieldNo() < 0 || field.Calculated())
            return ReadCalcField(field, record + calcOffset_, buffer);
        return false;
    }
    if (record[HeaderSize + column] != 0)
        return false;
    if (!buffer)
        return true;
    const TFieldDescr& d = descriptors_[static_cast<size_t>(column)];
    const char* slot = record + d.DataOffset;
    if (IsTextType(d.SqlType)) {
        if (field.Size() < d.DataSize)
            RaiseClientError(ceFieldSizeTooSmall, {Name, field.FieldName()});
        char* out = static_cast<char*>(buffer);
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
        if (record && IsTextType(d.SqlType) && field.Size() >= d.DataSize) {
            if (HiddenByStatus(record) || record[HeaderSize + column] != 0)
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
    if (field.FieldNo() < 0 || field.Calculated()) {
        char* record = CurrentRecordBuffer();
        if (!record)
            DatabaseError("No current record");
        WriteCalcField(field, record + calcOffset_, buffer);
        const int32_t n = RecordNumberOf(record);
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
        field.Validate(buffer);
        const TFieldDescr& d = descriptors_[static_cast<size_t>(column)];
        bool toNull = buffer == nullptr;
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
            record[HeaderSize + column] = 1;
        } else {
            std::memset(slot, 0, d.DataSize);
            if (dynamic_cast<const TKDXBooleanField*>(&field)) {
                int32_t v = 0;
                std::memcpy(&v, buffer, static_cast<size_t>(std::min(field.DataSize(), 4)));
                const auto low = static_cast<uint16_t>(v & 0xFFFF);
                if (d.DataSize >= 4)
                    StoreRaw<int32_t>(slot, low);
                else
                    std::memcpy(slot, &low, std::min<size_t>(d.DataSize, 2));
            } else if (IsTextType(d.SqlType)) {
                const char* text = static_cast<const char*>(buffer);
                std::memcpy(slot, text, strnlen(text, d.DataSize));
            } else {
                std::memcpy(slot, buffer, static_cast<size_t>(std::min<int>(field.DataSize(), d.DataSize)));
            }
            record[HeaderSize + column] = 0;
        }
        if (record[6] == 0)
            record[6] = static_cast<char>(state == dsInsert ? usInserted : usModified);
        const int32_t n = RecordNumberOf(record);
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

std::unique_ptr<TStream> TKDXCustomDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode)
{
    std::vector<char> temp;
    const char* constRecord = nullptr;
    const bool hasRecord = ReadForState(temp, constRecord) && recordSize_ > 0;
    const int column = ColumnOfField(field);
    if (!hasRecord || column < 0 || !field.IsBlob()) {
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
    if (record[HeaderSize + column] == 0)
        stream->SetBlobID(LoadRaw<ISC_QUAD>(record + descriptors_[static_cast<size_t>(column)].DataOffset));
    if (cachedUpdates_)
        stream->Seek(0, TSeekOrigin::Beginning);  // the content outlives the transaction
    blobStreams_.push_back(std::move(stream));
    StoreRaw<int32_t>(slot, static_cast<int32_t>(blobStreams_.size()));
    if (record == CurrentRecordBuffer()) {
        const int32_t n = RecordNumberOf(record);
        if (n >= 0 && n < cachedCount_)
            WriteRecord(n, record);
    }
    return std::make_unique<TKDXDSBlobStream>(*this, field, *blobStreams_.back(), mode);
}

// ---------------------------------------------------------------- field origins

const XSQLVAR* TKDXCustomDataSet::FieldColumn(const TField& field) const
{
    if (field.Calculated())
        return nullptr;
    XSQLDA* da = const_cast<TKDXQuery&>(selectQuery_).Current().AsXSQLDA();
    if (!da)
        return nullptr;
    const std::string& name = field.FieldName();
    for (int i = 0; i < da->sqld; ++i) {
        const XSQLVAR& v = da->sqlvar[i];
        if (static_cast<size_t>(std::max<short>(v.aliasname_length, 0)) == name.size() &&
            std::memcmp(v.aliasname, name.data(), name.size()) == 0)
            return &v;
    }
    return nullptr;
}

int TKDXCustomDataSet::FieldColumnScale(const TField& field) const
{
    if (field.Calculated())
        return -15;
    const XSQLVAR* v = FieldColumn(field);
    return v ? v->sqlscale : 100;
}

std::string TKDXCustomDataSet::FieldRelationName(const TField& field) const
{
    if (field.FieldKind() == fkCalculated)
        return "CALCULATED" + field.FieldName();
    if (field.Lookup()) {
        auto* other = dynamic_cast<const TKDXCustomDataSet*>(field.LookupDataSet);
        TField* result = other ? other->FindField(field.LookupResultField) : nullptr;
        return result ? other->FieldRelationName(*result) : std::string();
    }
    const XSQLVAR* v = FieldColumn(field);
    return v ? std::string(v->relname, static_cast<size_t>(std::max<short>(v->relname_length, 0))) : std::string();
}

std::string TKDXCustomDataSet::FieldColumnName(const TField& field) const
{
    // Calculated and lookup fields name their column as they name their relation.
    if (field.FieldKind() == fkCalculated || field.Lookup())
        return FieldRelationName(field);
    const XSQLVAR* v = FieldColumn(field);
    return v ? std::string(v->sqlname, static_cast<size_t>(std::max<short>(v->sqlname_length, 0))) : std::string();
}

std::string TKDXCustomDataSet::FieldOrigin(const TField& field) const
{
    return FieldRelationName(field) + "." + FieldColumnName(field);
}

TField* TKDXCustomDataSet::FindFieldByOrigin(const std::string& origin) const
{
    for (int i = 0; i < FieldCount(); ++i)
        if (FieldOrigin(Fields(i)) == origin)
            return &Fields(i);
    return nullptr;
}

TField* TKDXCustomDataSet::FindFieldByColumn(const std::string& column) const
{
    for (int i = 0; i < FieldCount(); ++i)
        if (FieldColumnName(Fields(i)) == column)
            return &Fields(i);
    return nullptr;
}

int TKDXCustomDataSet::FieldColumnType(const TField& field) const
{
    const XSQLVAR* v = FieldColumn(field);
    return v ? (v->sqltype & ~1) : SQL_DOUBLE;
}

} // namespace qv
