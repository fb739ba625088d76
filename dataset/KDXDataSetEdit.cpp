// Editing and posting of the buffered dataset: permissions, the steps around the
// framework's edit, insert, post, cancel, delete and refresh, the parameters of
// the modify statements, re-reading a row after posting, the update
// transaction, and cached updates recorded in the cache and undone there.
#include "dataset/KDXDataSet.h"

#include "client/KDXError.h"
#include "platform/Conversions.h"
#include "platform/RawValue.h"
#include "platform/ScreenCursor.h"
#include "sql/StdFuncs.h"

#include <cmath>
#include <cstring>
#include <set>
#include <utility>

namespace qv {

namespace {

// The prefix is compared as given while the text is folded to upper case, so callers must pass it
// in capitals: "old_id" then matches "OLD_". A text shorter than the prefix is refused before the
// loop could index past its end.
bool StartsWithCI(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------- permissions

bool TKDXCustomDataSet::IsNoAction(const TKDXQuery& statement)
{
    // Just the first line counts, and it must match to the letter. PostRecordWith leaves such a
    // statement before it touches transaction or record, while DeleteRecordWith skips the
    // execution but still marks the record deleted.
    return !statement.SQL().empty() && statement.SQL().front() == "No Action";
}

bool TKDXCustomDataSet::EditAllowed() const
{
    if (HasText(UpdateSQL()))
        return true;
    // Without an update statement an edit is still possible for a record whose insert is waiting
    // in the cache.
    if (!cachedUpdates_)
        return false;
    const char* record = CurrentRecordBuffer();
    return record && record::CachedStatus(record) == cusInserted;
}

bool TKDXCustomDataSet::InsertAllowed() const { return HasText(InsertSQL()); }
bool TKDXCustomDataSet::DeleteAllowed() const { return HasText(DeleteSQL()); }

bool TKDXCustomDataSet::CanModify() const
{
    return HasText(InsertSQL()) || HasText(UpdateSQL()) || HasText(DeleteSQL());
}

// InternalPost calls this before it changes anything, so a refusal leaves the record, the counters
// and the cache as they were. A state other than edit or insert is itself an error.
void TKDXCustomDataSet::CheckCanPost()
{
    switch (State()) {
    case dsEdit:
        if (!EditAllowed())
            RaiseClientError(ceCannotUpdate);
        break;
    case dsInsert:
        if (!InsertAllowed())
            RaiseClientError(ceCannotInsert);
        break;
    default:
        RaiseClientError(ceNotEditingDataSet);
    }
}

// ---------------------------------------------------------------- steps before a change

void TKDXCustomDataSet::DoBeforeEdit()
{
    CheckMasterState();
    // EAbort is the quiet exception: the edit stops without an error message, whereas the same
    // refusal in CheckCanPost raises a client error.
    if (!EditAllowed())
        throw EAbort();
    if (char* record = ActiveBuffer()) {
        const uint8_t cached = record::CachedStatus(record);
        // A record already modified in the cache is left out on purpose: its copy holds the values
        // from before the first cached edit, and those are what an undo must bring back.
        if (cached == cusUnmodified || cached == cusInserted)
            KeepSavedCopy(record);
        // Taken after KeepSavedCopy, because that call may set the record's saved position.
        // InternalCancel copies this backup back whole; an earlier one would lose the position,
        // and the next edit would append a second copy.
        editBackup_.assign(record, record + recordSize_);
    }
    TDataSet::DoBeforeEdit();
}

void TKDXCustomDataSet::DoBeforeInsert()
{
    CheckMasterState();
    if (!InsertAllowed())
        throw EAbort();
    TDataSet::DoBeforeInsert();
}

void TKDXCustomDataSet::DoBeforePost()
{
    // In other states the inherited step is left out; the post itself reports them through
    // CheckCanPost.
    if (State() == dsEdit || State() == dsInsert)
        TDataSet::DoBeforePost();
}

void TKDXCustomDataSet::DoBeforeDelete()
{
    CheckMasterState();
    if (!DeleteAllowed())
        throw EAbort();
    char* record = ActiveBuffer();
    // A modified record got its copy at its first edit. Taking another here would overwrite the
    // original values with the edited ones.
    if (cachedUpdates_ && record && record::CachedStatus(record) == cusUnmodified)
        KeepSavedCopy(record);
    TDataSet::DoBeforeDelete();
}

void TKDXCustomDataSet::InternalInsert()
{
    // A record inserted before another remembers that one (its bookmark); cancel returns there.
    const char* record = ActiveBuffer();
    // -1 stands for no record to return to; InternalCancel moves back for values from 0 up.
    insertReturn_ = record && record::BookmarkFlag(record) == bfInserted ? record::Number(record) : -1;
}

void TKDXCustomDataSet::TouchInsertedRecord(char* record, bool keepIndex)
{
    // The number is given while the new record is still untouched; once modified, it keeps the one
    // it has. Cached records run from 0 to cachedCount_ - 1, so with 5 of them the insert gets
    // number 5, and InternalPost raises the count to 6 once the post has succeeded.
    if (State() != dsInsert || Modified())
        return;
    record::SetNumber(record, cachedCount_);
    if (!keepIndex)
        currentIndex_ = cachedCount_;
}

// ---------------------------------------------------------------- saved copies

void TKDXCustomDataSet::KeepSavedCopy(char* record)
{
    const int32_t number = record::Number(record);
    // A negative number means the record has no row in the cache, so there is nothing to copy or
    // write back.
    if (number < 0)
        return;
    const auto size = static_cast<size_t>(recordSize_);
    // The blob slots refer to open streams by position in blobStreams_. They are zeroed in the
    // copy so that a restored record does not point at a stream from a later edit.
    const auto clearSlots = [&](char* copy) {
        if (recordSize_ > blobSlotsOffset_)
            std::memset(copy + blobSlotsOffset_, 0, static_cast<size_t>(recordSize_ - blobSlotsOffset_));
    };
    const int32_t saved = record::SavedPosition(record);
    // -1 means no copy exists yet. With cached updates one is appended at the end of oldValues_;
    // without them just the row is written to the cache. A record that has a copy gets it
    // overwritten in place, so repeated calls do not make the block grow.
    if (saved == -1) {
        if (cachedUpdates_) {
            Seek(oldValues_, TRecordBlock::TSeekFrom::FromHighest, 0);
            const auto at = static_cast<int32_t>(oldValues_.Position());
            // Set before the memcpy, so that the copy and the row written below both carry the
            // position.
            record::SetSavedPosition(record, at);
            char* copy = oldValues_.Data() + at;
            std::memcpy(copy, record, size);
            clearSlots(copy);
            oldValues_.Wrote(size);
        }
        WriteRecord(number, record);
    } else if (char* copy = cachedUpdates_ && saved >= 0 ? oldValues_.At(static_cast<size_t>(saved), size) : nullptr) {
        std::memcpy(copy, record, size);
        clearSlots(copy);
    }
}

// ---------------------------------------------------------------- blob streams of a record

void TKDXCustomDataSet::SettleBlobStreams(char* record, bool cancel)
{
    // Called with cancel false before the parameters are filled, and with cancel true before the
    // backup is restored. Either way the record ends up with the blob id its stream reports.
    if (BlobFieldCount() == 0 || !record)
        return;
    for (int i = 0; i < FieldCount(); ++i) {
        TField& field = Fields(i);
        const int column = ColumnOfField(field);
        if (!field.IsBlob() || column < 0)
            continue;
        // A slot counts from 1 and 0 means no stream: a slot of 3 refers to blobStreams_[2].
        // Values beyond the list and entries already released are skipped.
        const int32_t held = LoadRaw<int32_t>(BlobSlot(record, field));
        if (held <= 0 || static_cast<size_t>(held) > blobStreams_.size() || !blobStreams_[static_cast<size_t>(held - 1)])
            continue;
        TKDXBlobStream& stream = *blobStreams_[static_cast<size_t>(held - 1)];
        // A stream never read holds nothing to write and says nothing about the value.
        if (!stream.BlobInitialized())
            continue;
        if (cancel)
            stream.Cancel();
        else
            stream.Finalize();
        // The id is read after Finalize or Cancel, as either may change it. A stream of size 0 is
        // recorded as NULL, not as an empty blob.
        StoreRaw<ISC_QUAD>(record + descriptors_[static_cast<size_t>(column)].DataOffset, stream.BlobID());
        record::SetNull(record, column, stream.Size() == 0);
    }
}

// ---------------------------------------------------------------- posting

void TKDXCustomDataSet::InternalPost()
{
    TScreenCursor cursor(SQLScreenCursor);
    CheckCanPost();
    char* record = ActiveBuffer();
    if (!record)
        RaiseClientError(ceBufferNotSet);
    // Must come before the number is read below: an untouched insert gets its number here.
    TouchInsertedRecord(record, false);
    const bool inserting = State() == dsInsert;
    const int32_t number = record::Number(record);
    TKDXQuery* statement = &updateQuery_;
    bool counted = false;
    if (inserting) {
        statement = &insertQuery_;
        record::SetStatuses(record, cusInserted, usInserted);
        WriteRecord(number, record);
    } else {
        const uint8_t cached = record::CachedStatus(record);
        // These records were added to pendingUpdates_ by an earlier post. Inserting a record and
        // then editing it twice therefore leaves the count at 1.
        counted = cached == cusModified || cached == cusInserted;
        if (cached == cusUnmodified) {
            record::SetStatuses(record, cusModified, usModified);
        } else if (cached == cusUninserted) {
            // The reverse of InternalDelete for a cached insert: the record counts as inserted
            // again and leaves deletedCount_. As it is not marked counted, the code below also
            // puts it back into pendingUpdates_.
            record::SetCachedStatus(record, cusInserted);
            --deletedCount_;
        }
    }
    currentIndex_ = number;
    if (cachedUpdates_) {
        WriteRecord(number, record);
        if (!counted)
            ++pendingUpdates_;
        hasPending_ = true;
    } else {
        // Cleared first, so that a failure kept from an earlier post is not taken for one of this
        // post.
        refreshFailure_ = nullptr;
        // While this is set, KeepRefreshFailure holds back an error from the refresh after the
        // post. It must be reset on both ways out, or a later failure outside a post would be
        // swallowed too.
        posting_ = true;
        try {
            PostRecordWith(*statement, record);
        } catch (...) {
            posting_ = false;
            throw;
        }
        posting_ = false;
    }
    // Counted last: when the insert statement throws, cachedCount_ stays as it was and the number
    // remains free for the next attempt.
    if (inserting)
        ++cachedCount_;
}

bool TKDXCustomDataSet::KeepRefreshFailure()
{
    if (!posting_)
        return false;
    // Must run inside a catch block, where current_exception has something to return. The row has
    // already been posted by then, so a failed refresh must not make the post itself look failed.
    refreshFailure_ = std::current_exception();
    return true;
}

// Hands the failure over once; a second call returns null.
std::exception_ptr TKDXCustomDataSet::TakeRefreshFailure() { return std::exchange(refreshFailure_, nullptr); }

void TKDXCustomDataSet::PostRecordWith(TKDXQuery& statement, char* record)
{
    if (IsNoAction(statement))
        return;
    // With cached updates this method neither starts nor commits a transaction, which leaves both
    // to the caller.
    if (!cachedUpdates_)
        StartUpdateTransaction();
    // Comes before FillModifyParams, which reads the blob ids out of the record; the other way
    // round the statement would be sent the ids from before the edit.
    SettleBlobStreams(record, false);
    FillModifyParams(statement, record);
    statement.ExecQuery();
    // Reached after the statement has succeeded. If it throws, the statuses and the modified flag
    // stay, and the record still counts as changed.
    record::ClearStatuses(record);
    SetModified(false);
    WriteRecord(record::Number(record), record);
    // The posted values are now the record's old values: a later delete or
    // update must address the row as it is on the server.
    editBackup_.assign(record, record + recordSize_);
    if (!cachedUpdates_)
        AutoCommitUpdate();
    if (HasText(RefreshSQL()) && (Options & poRefreshAfterPost)) {
        try {
            RefreshRecordFrom(refreshQuery_, record);
        } catch (...) {
            if (!KeepRefreshFailure())
                throw;
        }
    }
}

void TKDXCustomDataSet::DeleteRecordWith(TKDXQuery& statement, char* record)
{
    // The transaction is started even for a statement that takes no action, unlike in
    // PostRecordWith. Counting the record in deletedCount_ is left to the caller, as
    // InternalDelete does.
    StartUpdateTransaction();
    if (!IsNoAction(statement)) {
        FillModifyParams(statement, record);
        statement.ExecQuery();
    }
    record::SetStatuses(record, cusUnmodified, usDeleted);
    WriteRecord(record::Number(record), record);
    if (!cachedUpdates_)
        AutoCommitUpdate();
}

void TKDXCustomDataSet::StartUpdateTransaction()
{
    TKDXTransaction* tr = UpdateTransaction();
    // Without poStartTransaction an inactive transaction is left inactive, and starting it is up
    // to the application.
    if (tr && !tr->Active() && (Options & poStartTransaction))
        tr->StartTransaction();
}

void TKDXCustomDataSet::AutoCommitUpdate()
{
    TKDXTransaction* tr = UpdateTransaction();
    if (!AutoCommit || !tr)
        return;
    // Retaining keeps the open cursor of a shared read transaction alive.
    if (tr == Transaction() || tr->TimeoutAction != TACommit)
        tr->CommitRetaining();
    else
        tr->Commit();
}

// ---------------------------------------------------------------- parameters of the modify statements

void TKDXCustomDataSet::FillModifyParams(TKDXQuery& statement, char* record)
{
    if (!record)
        RaiseClientError(ceBufferNotSet);
    if (!prepared_)
        PrepareStatements();
    const int32_t number = record::Number(record);
    if (number < 0)
        return;
    std::vector<char> old(static_cast<size_t>(recordSize_));
    // The row as the cache holds it supplies the OLD_ parameters, while the buffer passed in
    // supplies the new values. Writing the record to the cache before this call would make the two
    // alike.
    ReadRecord(number, old.data(), &statement != &insertQuery_);
    TKDXXSQLDA& params = statement.Params();
    TKDXXSQLDA& columns = selectQuery_.Current();
    std::set<std::string> done;
    for (int i = 0; i < params.Count(); ++i) {
        TKDXXSQLVAR& param = params.Vars(i);
        // A name that occurs several times is handled at its first occurrence; macros are text
        // substitutions and take no value here.
        if (param.IsMacro || !done.insert(param.Name).second)
            continue;
        const char* source = record;
        std::string stripped = param.Name;
        // OLD_ID reads column ID from the cached row; NEW_ID and plain ID both read it from the
        // record being posted.
        if (StartsWithCI(param.Name, "OLD_")) {
            stripped = param.Name.substr(4);
            source = old.data();
        } else if (StartsWithCI(param.Name, "NEW_")) {
            stripped = param.Name.substr(4);
        }
        TKDXXSQLVAR* column = columns.ByName(stripped);
        // In a refresh with a master source, a parameter that the select statement also has takes
        // the select's value, so the row is looked up under the same master key it was fetched
        // with.
        if (column && &statement == &refreshQuery_ && HasMasterDataSource())
            if (TKDXXSQLVAR* master = selectQuery_.Params().ByName(param.Name)) {
                param.AssignValue(*master);
                continue;
            }
        if (!column || column->Index < 0 || column->Index >= ColumnCount()) {
            // A name that is no column of the row may still be a parameter of the select
            // statement, and its value is then reused. With no match there either, the parameter
            // keeps what it had.
            if (&statement != &selectQuery_)
                if (TKDXXSQLVAR* selectParam = selectQuery_.Params().ByName(stripped))
                    param.AssignValue(*selectParam);
            continue;
        }
        const int index = column->Index;
        const TFieldDescr& d = descriptors_[static_cast<size_t>(index)];
        if (record::IsNull(source, index)) {
            param.SetIsNull(true);
            continue;
        }
        param.SetIsNull(false);
        const char* slot = source + d.DataOffset;
        switch (d.SqlType) {
        case SQL_TEXT:
        case SQL_VARYING:
            // The lowest bit of sqltype is the flag that NULL is allowed, so it is kept while the
            // type changes to SQL_TEXT.
            param.Data()->sqltype = static_cast<short>(SQL_TEXT | (param.Data()->sqltype & 1));
            // strnlen stops at DataSize, because a value that fills its slot may have no
            // terminating zero.
            param.SetAsString(std::string(slot, strnlen(slot, d.DataSize)));
            break;
        case SQL_DOUBLE:
        case SQL_FLOAT:
        case SQL_D_FLOAT:
            param.SetAsDouble(LoadRaw<double>(slot));
            break;
        case SQL_LONG:
            param.SetAsInteger(LoadRaw<int32_t>(slot));
            break;
        case SQL_SHORT:
            // The slot is 32 bits wide. The low 16 are taken with their sign: 0xFFFF gives -1.
            param.SetAsInteger(static_cast<int16_t>(LoadRaw<int32_t>(slot) & 0xFFFF));
            break;
        case SQL_TIMESTAMP: {
            const double ms = LoadRaw<double>(slot);
            // The slot counts milliseconds from day 0: 172801000 gives day 2 and 1000 ms. Rounding
            // down keeps the time part positive before day 0 as well, so -1 gives day -1 and
            // 86399999 ms.
            const double day = std::floor(ms / 86400000.0);
            param.SetAsDateTime(
                DayNumberTimeMsToDateTime(static_cast<int32_t>(day), static_cast<int32_t>(ms - day * 86400000.0)));
            break;
        }
        case SQL_TYPE_DATE:
            param.SetAsDate(DayNumberTimeMsToDateTime(LoadRaw<int32_t>(slot), 0));
            break;
        case SQL_TYPE_TIME:
            param.SetAsTime(DayNumberTimeMsToDateTime(DateDelta, LoadRaw<int32_t>(slot)));
            break;
        case SQL_INT64:
            if (d.Scale == 0)
                param.SetAsInt64(LoadRaw<int64_t>(slot));
            else if (d.Scale >= -4)
                param.SetAsCurrency(LoadRaw<int64_t>(slot));
            else
                param.SetAsDouble(LoadRaw<double>(slot));
            break;
        case SQL_BOOLEAN:
            param.SetAsBoolean(slot[0] != 0);
            break;
        case SQL_BLOB:
        case SQL_ARRAY:
        case SQL_QUAD: {
            const ISC_QUAD id = LoadRaw<ISC_QUAD>(slot);
            if (statement.Transaction() == Transaction()) {
                param.SetAsQuad(id);
            } else {
                // A blob id is valid only in its own transaction: the content moves instead.
                TMemoryStream content(selectQuery_.ReadBlob(id));
                param.LoadFromStream(content);
            }
            break;
        }
        default:
            break;
        }
    }
}

// ---------------------------------------------------------------- refreshing a record

bool TKDXCustomDataSet::RefreshRecordFrom(TKDXQuery& statement, char* record)
{
    TScreenCursor cursor(SQLScreenCursor);
    if (!record || !HasText(statement.SQL()))
        RaiseClientError(ceCannotRefresh);
    // A statement that is already open or has run as a procedure is used as it stands, so a caller
    // can pass one that has just been executed.
    if (!statement.Open() && !statement.ProcExecuted()) {
        FillModifyParams(statement, record);
        statement.ExecQuery();
    }
    bool found = false;
    try {
        if (statement.ProcExecuted())
            found = true;
        else if (statement.Open())
            found = statement.Next() != nullptr;
        if (found) {
            const int32_t number = record::Number(record);
            const int32_t saved = record::SavedPosition(record);
            StoreRow(statement, number, true, record);
            // StoreRow fills the whole record anew, so the saved position is put back afterwards.
            // KeepSavedCopy then overwrites the old copy, and a later undo returns to the
            // refreshed values.
            if (saved != -1) {
                record::SetSavedPosition(record, saved);
                WriteRecord(number, record);
                KeepSavedCopy(record);
            }
        }
    } catch (...) {
        statement.Close();
        throw;
    }
    statement.Close();
    if (found || !(Options & poRefreshDeletedRecord))
        return found;
    // The row is gone from the server: the record leaves the view as if deleted here.
    {
        TControlsDisabled controls(*this);
        const int32_t number = record::Number(record);
        record::SetStatuses(record, cusUnmodified, usDeleted);
        ++deletedCount_;
        WriteRecord(number, record);
        currentIndex_ = number;
        Resync(false, false);
    }
    // Runs after the block above, once the controls are enabled again. The EAbort that follows
    // tells the caller that the record is gone; during a post it is caught and kept by
    // KeepRefreshFailure.
    DoAfterDelete();
    throw EAbort();
}

void TKDXCustomDataSet::InternalRefresh() { RefreshRecordFrom(refreshQuery_, ActiveBuffer()); }

// ---------------------------------------------------------------- cancel and delete

void TKDXCustomDataSet::InternalCancel()
{
    char* record = ActiveBuffer();
    if (!record)
        return;
    TouchInsertedRecord(record, true);
    // Streams first: the backup carries the ids from before the edit.
    SettleBlobStreams(record, true);
    if (State() == dsEdit) {
        // The backup is used just when it belongs to this very record: same size and same number.
        // Otherwise the buffer stays as it is.
        if (static_cast<int>(editBackup_.size()) == recordSize_ &&
            record::Number(editBackup_.data()) == record::Number(record)) {
            std::memcpy(record, editBackup_.data(), static_cast<size_t>(recordSize_));
            WriteRecord(record::Number(record), record);
        }
    } else if (State() == dsInsert) {
        // The buffer is emptied and marked deleted but not written to the cache, and cachedCount_
        // is untouched, so the cancelled number is free again.
        std::memcpy(record, emptyRecord_.data(), static_cast<size_t>(recordSize_));
        record::SetStatuses(record, cusUnmodified, usDeleted);
        record::SetBookmarkFlag(record, bfEOF);
        if (insertReturn_ >= 0)
            currentIndex_ = insertReturn_;
    }
}

void TKDXCustomDataSet::InternalDelete()
{
    TScreenCursor cursor(SQLScreenCursor);
    if (!DeleteAllowed())
        RaiseClientError(ceCannotDelete);
    char* record = ActiveBuffer();
    if (!record)
        RaiseClientError(ceBufferNotSet);
    if (cachedUpdates_) {
        // The server does not know this record yet, so no delete has to be sent: it becomes
        // uninserted and drops out of the pending count.
        if (record::CachedStatus(record) == cusInserted) {
            record::SetCachedStatus(record, cusUninserted);
            --pendingUpdates_;
        } else {
            record::SetStatuses(record, cusDeleted, usDeleted);
            ++pendingUpdates_;
        }
        WriteRecord(record::Number(record), record);
    } else {
        DeleteRecordWith(deleteQuery_, record);
    }
    ++deletedCount_;
    hasPending_ = pendingUpdates_ > 0;
}

// ---------------------------------------------------------------- cached updates

void TKDXCustomDataSet::UndoCachedChange(int index)
{
    // Works on a private buffer and leaves pendingUpdates_ alone. RevertRecord lowers the count by
    // one, and CancelCachedUpdates sets it to 0 at the end.
    std::vector<char> buffer(static_cast<size_t>(recordSize_));
    char* const record = buffer.data();
    ReadRecord(index, record);
    const auto restoreSaved = [&] {
        const int32_t saved = record::SavedPosition(record);
        if (const char* copy = saved >= 0 ? oldValues_.At(static_cast<size_t>(saved), buffer.size()) : nullptr) {
            // The copy also brings back the statuses it was saved with. Number, position and
            // bookmark flag are set again, since they belong to the row's place and not to its old
            // values. Without a copy the values stay and just the statuses are cleared.
            std::memcpy(record, copy, buffer.size());
            record::SetNumber(record, index);
            record::SetSavedPosition(record, saved);
            record::SetBookmarkFlag(record, bfCurrent);
        } else {
            record::ClearStatuses(record);
        }
    };
    switch (record::CachedStatus(record)) {
    case cusInserted:
        // An undone insert has no earlier values to return to, so the row stays in the cache as
        // uninserted and counts among the deleted.
        record::SetCachedStatus(record, cusUninserted);
        ++deletedCount_;
        break;
    case cusDeleted:
        --deletedCount_;
        restoreSaved();
        break;
    case cusModified:
        restoreSaved();
        break;
    default:
        return;
    }
    WriteRecord(index, record);
}

void TKDXCustomDataSet::RevertRecord()
{
    if (!cachedUpdates_ || !hasPending_)
        return;
    char* record = ActiveBuffer();
    if (!record)
        return;
    const int32_t number = record::Number(record);
    if (number < 0 || number >= cachedCount_)
        return;
    std::vector<char> cached(static_cast<size_t>(recordSize_));
    ReadRecord(number, cached.data());
    // The status comes from the cached row, not from the active buffer, because that row is what
    // UndoCachedChange works on.
    const uint8_t status = record::CachedStatus(cached.data());
    if (status == cusUnmodified || status == cusUninserted)
        return;
    UndoCachedChange(number);
    ReadRecord(number, record);
    --pendingUpdates_;
    hasPending_ = pendingUpdates_ > 0;
    // An undone insert is no longer visible, so a redraw of the record is not enough: the view is
    // rebuilt around its number.
    if (RecordVisible(record)) {
        DataEvent(deRecordChange);
    } else {
        currentIndex_ = number;
        Resync(false, false);
    }
}

void TKDXCustomDataSet::CancelCachedUpdates()
{
    // Posting puts the open edit into the cache first, so that the loop below undoes it with the
    // rest.
    if (State() == dsEdit || State() == dsInsert)
        Post();
    if (!hasPending_)
        return;
    TControlsDisabled controls(*this);
    std::vector<char> record(static_cast<size_t>(recordSize_));
    for (int i = 0; i < cachedCount_; ++i) {
        ReadRecord(i, record.data());
        const uint8_t cached = record::CachedStatus(record.data());
        // Uninserted records are passed over: they are already in deletedCount_, and undoing them
        // again would count them twice.
        if (cached == cusModified || cached == cusInserted || cached == cusDeleted)
            UndoCachedChange(i);
    }
    pendingUpdates_ = 0;
    hasPending_ = false;
    First();
}

} // namespace qv
