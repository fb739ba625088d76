// Storing rows in the record cache: the layout pass that gives each column of the
// select statement its place in the record, the conversion of a fetched row (of
// the select statement, or of the refresh statement re-reading one) into a record
// through the engine codec, fetching into the cache, and reading and writing
// records by their place in it.
#include "dataset/KDXDataSet.h"

#include "platform/RawValue.h"
#include "platform/ScreenCursor.h"
#include "sql/EngineCodec.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qv {

namespace {

// Gives the cached record its byte layout and moves rows through it. LayoutPass has to run first:
// it fills descriptors_, recordSize_ and emptyRecord_, which the other methods use for every
// offset and copy. FetchNextRow then advances the select query, picks the cache slot and has
// StoreRow convert the row there, and cachedCount_ gives both the record number and the slot.
// StoreRow also accepts another statement, whose columns it matches to the select's by alias.
// ReadRecord and WriteRecord copy whole records at index * recordSize_, and a unidirectional
// dataset folds all of these places onto two slots.
bool IsTextType(int type) { return type == SQL_TEXT || type == SQL_VARYING; }

} // namespace

// ---------------------------------------------------------------- records by place

void TKDXCustomDataSet::WriteRecord(int index, const char* buffer)
{
    // Only two slots exist in this mode, used in turn: record 5 goes to slot 1 and replaces record
    // 3.
    if (uniDirectional_)
        index %= 2;
    Seek(cache_, TRecordBlock::TSeekFrom::Absolute, static_cast<int64_t>(index) * recordSize_);
    std::memcpy(cache_.Data() + cache_.Position(), buffer, static_cast<size_t>(recordSize_));
    cache_.Wrote(static_cast<size_t>(recordSize_));
}

void TKDXCustomDataSet::ReadRecord(int index, char* buffer, bool oldValues) const
{
    if (uniDirectional_)
        index %= 2;
    const auto size = static_cast<size_t>(recordSize_);
    // An index of -1, or a place for which the cache returns no bytes, yields the empty record, so
    // the caller's buffer is filled in either case.
    const char* cached = index < 0 ? nullptr : cache_.At(static_cast<size_t>(index) * size, size);
    if (!cached) {
        std::memcpy(buffer, emptyRecord_.data(), size);
        return;
    }
    std::memcpy(buffer, cached, size);
    if (!oldValues)
        return;
    // The saved position is a byte offset into oldValues_, not a record index, so it is not
    // multiplied by the record size. A negative value means no copy was saved.
    const int32_t saved = record::SavedPosition(buffer);
    const char* copy = cachedUpdates_ && saved >= 0 ? oldValues_.At(static_cast<size_t>(saved), size) : nullptr;
    if (copy) {
        // The saved copy comes first. Without one, the edit backup serves if it carries the same
        // record number; failing both, the buffer keeps the current values read above.
        std::memcpy(buffer, copy, size);
    } else if (!editBackup_.empty() && record::Number(editBackup_.data()) == record::Number(buffer)) {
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
    int32_t offset = record::ValuesAt(columns);
    for (int i = 0; i < columns; ++i) {
        const XSQLVAR& v = da->sqlvar[i];
        TFieldDescr d;
        // The low bit of sqltype is the nullable flag and the rest is the type, so the two are
        // stored apart.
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
            // A scaled 32-bit or 16-bit number is kept as a double, and its descriptor says so.
            // StoreRow makes the same choice from the scale, so the two must change together.
            // Unscaled ones, SMALLINT included, are widened to 4 bytes.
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
        // Slots are packed without alignment, which is why numbers are read and written with
        // LoadRaw and StoreRaw. With values starting at V, an INTEGER, a NUMERIC held as SQL_LONG
        // with scale -2 and a VARCHAR of 20 bytes get offsets V, V+4 and V+12, and calcOffset_
        // becomes V+32.
        d.DataOffset = offset;
        offset += d.DataSize;
        descriptors_.push_back(d);
    }
    calcOffset_ = offset;
    storeDialect_ = selectQuery_.HasDatabase() ? selectQuery_.SQLDialect() : 3;
    // The column values are followed by the calculated fields and then by 4 bytes for each blob
    // field; recordSize_ covers all three areas.
    blobSlotsOffset_ = calcOffset_ + CalcFieldsSize();
    recordSize_ = blobSlotsOffset_ + 4 * BlobFieldCount();
    // This template stands for a record that is not in the cache: number -1, no saved old values
    // and every column NULL.
    emptyRecord_.assign(static_cast<size_t>(recordSize_), '\0');
    record::SetNumber(emptyRecord_.data(), -1);
    record::SetSavedPosition(emptyRecord_.data(), -1);
    for (int i = 0; i < columns; ++i)
        record::SetNull(emptyRecord_.data(), i, true);
    // The handler is called once with record number -1, before any row is stored, and its stop
    // answer is not used here.
    bool stop = false;
    if (AfterFetchRecord)
        AfterFetchRecord(selectQuery_, -1, stop);
}

void TKDXCustomDataSet::StoreRow(TKDXQuery& statement, int recordNumber, bool writeBack, char* buffer)
{
    // A reused buffer may still hold the blob slots of an earlier record. They are cleared only
    // for a real record number; with a negative one they stay as they are.
    if (recordNumber >= 0 && recordSize_ > blobSlotsOffset_)
        std::memset(buffer + blobSlotsOffset_, 0, static_cast<size_t>(recordSize_ - blobSlotsOffset_));
    record::SetBookmarkFlag(buffer, bfCurrent);
    record::SetNumber(buffer, recordNumber);
    record::ClearStatuses(buffer);
    record::SetSavedPosition(buffer, -1);
    XSQLDA* da = statement.Current().AsXSQLDA();
    const int columns = da ? da->sqld : 0;
    // Columns of the select match descriptors_ by position. Those of any other statement may come
    // in another order or number, so they are looked up by alias name.
    const bool isSelect = &statement == &selectQuery_;
    for (int i = 0; i < columns; ++i) {
        const XSQLVAR& v = da->sqlvar[i];
        int column = i;
        if (!isSelect) {
            column = -1;
            const std::string& name = statement.Current().Vars(i).AliasName();
            TKDXXSQLDA& select = selectQuery_.Current();
            XSQLDA* sda = select.AsXSQLDA();
            for (int j = 0; sda && j < sda->sqld && j < select.Count(); ++j)
                if (name == select.Vars(j).AliasName()) {
                    column = j;
                    break;
                }
            // A column with no counterpart in the select is skipped, so its value goes nowhere and
            // no null flag changes.
            if (column < 0 || column >= ColumnCount())
                continue;
        }
        if (column >= ColumnCount())
            break;
        const TFieldDescr& d = descriptors_[static_cast<size_t>(column)];
        char* slot = buffer + d.DataOffset;
        // NULL needs all three: a nullable type, an indicator pointer and the value -1 in it.
        const bool isNull = (v.sqltype & 1) && v.sqlind && *v.sqlind == -1;
        record::SetNull(buffer, column, isNull);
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
            const std::string_view text = VaryingText(p, d.DataSize);
            // A text as long as its slot has no closing zero, so readers must stop at DataSize as
            // well. "abc" in a 10-byte slot is followed by a zero at offset 3; ten characters fill
            // it completely.
            std::memcpy(slot, text.data(), text.size());
            if (text.size() < d.DataSize)
                slot[text.size()] = 0;
            break;
        }
        case SQL_TEXT:
            // The smaller of the two lengths bounds both the read from the engine's buffer and the
            // write to the slot.
            std::memcpy(slot, p, std::min<size_t>(d.DataSize, static_cast<size_t>(std::max<short>(v.sqllen, 0))));
            break;
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            std::memcpy(slot, p, 8);
            break;
        case SQL_FLOAT:
            // The layout gives a FLOAT 8 bytes, so it is widened to a double here.
            StoreRaw<double>(slot, LoadRaw<float>(p));
            break;
        case SQL_LONG:
        case SQL_SHORT:
            if (v.sqlscale < 0) {
                const int64_t raw = (v.sqltype & ~1) == SQL_LONG ? LoadRaw<int32_t>(p) : LoadRaw<int16_t>(p);
                // Raw 12345 with scale -2 is stored as the double 123.45.
                StoreRaw<double>(slot, static_cast<double>(ScaleValue(raw, v.sqlscale)));
            } else if (v.sqlscale == 0) {
                StoreRaw<int32_t>(slot, (v.sqltype & ~1) == SQL_LONG ? LoadRaw<int32_t>(p) : LoadRaw<int16_t>(p));
            } else {
                StoreRaw<int32_t>(slot, statement.Current().Vars(i).AsInteger());
            }
            break;
        case SQL_INT64:
            // The scale picks one of three forms for the same 8 bytes: a plain integer for 0, an
            // integer currency value for -1 to -4, and a double for any other scale. The sort's
            // KindOf relies on this split when it reads a BCD field.
            if (v.sqlscale == 0)
                std::memcpy(slot, p, 8);
            else if (v.sqlscale < 0 && v.sqlscale >= -4 && storeDialect_ == 3) {
                int64_t currency = 0;
                // A value that ScaledToCurrency reports as not convertible is stored as 0.
                StoreRaw<int64_t>(slot, ScaledToCurrency(LoadRaw<int64_t>(p), v.sqlscale, currency) ? currency : 0);
            }
            else if (v.sqlscale < 0 && v.sqlscale >= -4)
                StoreRaw<int64_t>(slot, statement.Current().Vars(i).AsCurrency());
            else
                StoreRaw<double>(slot, static_cast<double>(ScaleValue(LoadRaw<int64_t>(p), v.sqlscale)));
            break;
        case SQL_TIMESTAMP:
            StoreRaw<double>(slot, EngineTimestampToMs(LoadRaw<ISC_TIMESTAMP>(p)));
            break;
        case SQL_TYPE_DATE:
            StoreRaw<int32_t>(slot, EngineDateToDayNumber(LoadRaw<ISC_DATE>(p)));
            break;
        case SQL_TYPE_TIME:
            StoreRaw<int32_t>(slot, EngineTimeToMs(LoadRaw<ISC_TIME>(p)));
            break;
        case SQL_BOOLEAN:
            slot[0] = p[0];
            break;
        default:  // blob, array and quad ids as delivered
            std::memcpy(slot, p, std::min<size_t>(d.DataSize, 8));
        }
    }
    // FetchNextRow passes false because its buffer already is the cache slot.
    if (writeBack)
        WriteRecord(recordNumber, buffer);
    if (AfterFetchRecord) {
        bool stop = false;
        AfterFetchRecord(statement, recordNumber, stop);
        if (stop) {
            // The exception skips the increment in FetchNextRow, so the row is counted here.
            // Otherwise the next fetch would overwrite the row on which the handler asked to stop.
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
    Seek(cache_, TRecordBlock::TSeekFrom::Absolute, static_cast<int64_t>(index) * recordSize_);
    // The slot's address is taken only after this call, so it stays valid even if the call moves
    // the block.
    cache_.MakeResident(cache_.Position() + static_cast<size_t>(recordSize_));
    char* slot = cache_.Data() + cache_.Position();
    cache_.Wrote(static_cast<size_t>(recordSize_));
    // The slot may hold an older record: the calculated area starts empty.
    if (CalcFieldsSize() > 0)
        std::memset(slot + calcOffset_, 0, static_cast<size_t>(CalcFieldsSize()));
    // StoreRow gets the running record number, not the slot index: in unidirectional mode row 7 is
    // stored in slot 1 but numbered 7. If the conversion throws, cachedCount_ has not risen and
    // the next fetch reuses the slot.
    StoreRow(selectQuery_, cachedCount_, false, slot);
    ++cachedCount_;
    return true;
}

void TKDXCustomDataSet::FetchAll()
{
    TScreenCursor cursor(SQLScreenCursor);
    try {
        // A normal return does not prove that every row was read, since errors are absorbed too.
        // TrimCache therefore checks Eof itself.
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
    // Ten spare records leave room for inserts, and an empty cache that takes no inserts still
    // keeps one. With 100 records of 200 bytes and inserts allowed, the cache is resized to 110 *
    // 200 = 22000 bytes.
    const int spare = CanInsertRecords() ? 10 : cachedCount_ == 0 ? 1 : 0;
    // A unidirectional cache never holds more than its two slots.
    const int held = uniDirectional_ ? std::min(cachedCount_, 2) : cachedCount_;
    cache_.Resize(static_cast<size_t>(held + spare) * static_cast<size_t>(recordSize_));
    chunkBytes_ = static_cast<size_t>(recordSize_);
}


} // namespace qv
