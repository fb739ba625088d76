/*
 * Keeps a sliding window of record buffers over the cursor operations it calls, and builds
 * navigation, editing, searching and calculated fields on it. A record is read into a spare buffer
 * behind the window, and then pointers change places, so record bytes stay where they are. The
 * active index marks the current record, while a second index remembers where the cursor stands.
 * CheckBrowseMode settles a pending edit before moves; Post, Cancel and Delete return to browsing
 * and let Resync rebuild the window around the cursor. Data sources hear of changes through
 * DataEvent, which holds messages back while controls are disabled.
 */
#include "platform/DataSet.h"

#include "platform/ScopeGuards.h"

#include <algorithm>
#include <cstring>

#include "platform/DataSource.h"

namespace qv {

namespace {

// Field lookups by name run per row in filter and calculation handlers: compare
// letter by letter rather than building two upper-cased copies.
bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && UpperChar(a[i]) != UpperChar(b[i]))
            return false;
    return true;
}

bool IsEditState(TDataSetState state) { return state == dsEdit || state == dsInsert; }

} // namespace

TDataSet::TDataSet() : bufferCount_(1) {}

TDataSet::~TDataSet()
{
    // Walks a copy, so a source that takes itself off dataSources_ when told does not upset the
    // loop.
    for (TDataSource* source : std::vector<TDataSource*>(dataSources_))
        source->DataSetFreed();
    dataSources_.clear();
    // Only reached with buffers when a subclass did not close itself.
    for (char* buffer : buffers_)
        delete[] buffer;
    for (auto& field : fields_)
        field->dataSet_ = nullptr;
}

void TDataSet::DatabaseError(const std::string& message) const
{
    throw EDatabaseError(Name.empty() ? message : Name + ": " + message);
}

void TDataSet::CheckActive() const
{
    if (state_ == dsInactive)
        DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const
{
    if (state_ != dsInactive)
        DatabaseError("Cannot perform this operation on an open dataset");
}

// More than dsEdit and dsInsert pass. Among the others are dsCalcFields and dsFilter, which
// GetCalcFields and FilterAccepts set while a handler runs.
void TDataSet::CheckWriteState() const
{
    switch (state_) {
    case dsEdit: case dsInsert: case dsSetKey: case dsCalcFields: case dsFilter: case dsNewValue: case dsInternalCalc:
        return;
    default:
        DatabaseError("Dataset not in edit or insert mode");
    }
}

// ---------------------------------------------------------------- opening

void TDataSet::SetActive(bool value)
{
    if (value == (state_ != dsInactive))
        return;
    if (value) {
        DoBeforeOpen();
        // Assigned directly, without SetState, so that data sources are not told of a half-open
        // dataset.
        state_ = dsOpening;
        try {
            OpenCursor();
            if (!IsCursorOpen()) {  // nothing to browse (a statement without rows)
                CloseCursor();
                state_ = dsInactive;
                return;
            }
            SetState(dsBrowse);
            ClearBuffers();
            InternalFirst();
            GetNextRecord();
            GetNextRecords();
            // Fetching the first record cleared both flags through ActivateBuffers, so the start
            // is marked afterwards. The end is marked only for an empty dataset.
            bof_ = true;
            eof_ = bufferedCount_ == 0;
        } catch (...) {
            // A failure while still dsOpening was not announced, so nothing has to be taken back.
            // Once dsBrowse was announced, the sources must hear that the dataset closed again.
            // Errors from CloseCursor are dropped so that the first one reaches the caller.
            const bool notify = state_ != dsOpening;
            state_ = dsInactive;
            try {
                CloseCursor();
            } catch (...) {
            }
            if (notify)
                DataEvent(deUpdateState);
            throw;
        }
        DataEvent(deDataSetChange);
        DoAfterOpen();
        if (!IsEmpty())
            DoAfterScroll();
    } else {
        DoBeforeClose();
        // The state goes first, so sources are told of the closing while buffers and fields still
        // exist.
        SetState(dsInactive);
        CloseCursor();
        DoAfterClose();
    }
}

void TDataSet::OpenCursor()
{
    InternalOpen();
    if (!IsCursorOpen())
        return;
    // The window must serve the link that asks for the most records, and holds one record when no
    // link is attached.
    int wanted = 1;
    for (TDataSource* source : dataSources_)
        for (TDataLink* link : source->links_)
            wanted = std::max(wanted, link->bufferCount_);
    SetBufListSize(wanted);
}

void TDataSet::CloseCursor()
{
    SetBufListSize(0);
    ClearBuffers();
    InternalClose();
    BindFields(false);
    // Fields made by CreateFields go with the cursor; those given through AddField stay for the
    // next opening.
    if (defaultFields_)
        DestroyFields();
    modified_ = false;
}

void TDataSet::SetState(TDataSetState value)
{
    // Setting the same state again sends no event and leaves modified_ alone; a real change clears
    // it.
    if (state_ == value)
        return;
    state_ = value;
    modified_ = false;
    DataEvent(deUpdateState);
}

// ---------------------------------------------------------------- buffer window

char* TDataSet::AllocRecordBuffer()
{
    // The trailing parentheses zero the memory.
    return new char[static_cast<size_t>(std::max(GetRecordSize(), 1))]();
}

void TDataSet::FreeRecordBuffer(char* buffer) { delete[] buffer; }

void TDataSet::SetBufListSize(int count)
{
    // One buffer more than the window holds: a count of 5 allocates 6, and the extra one receives
    // the next fetch. A count of 0 frees them all but leaves bufferCount_ as it was.
    const size_t wanted = count > 0 ? static_cast<size_t>(count) + 1 : 0;
    while (buffers_.size() > wanted) {
        FreeRecordBuffer(buffers_.back());
        buffers_.pop_back();
    }
    // Reserving first means push_back cannot fail for lack of memory and lose a buffer just
    // allocated.
    buffers_.reserve(wanted);
    while (buffers_.size() < wanted)
        buffers_.push_back(AllocRecordBuffer());
    if (count > 0)
        bufferCount_ = count;
}

void TDataSet::UpdateBufferCount()
{
    int wanted = 1;
    for (TDataSource* source : dataSources_)
        for (TDataLink* link : source->links_)
            wanted = std::max(wanted, link->bufferCount_);
    SetBufferCount(wanted);
}

void TDataSet::SetBufferCount(int count)
{
    if (count == bufferCount_)
        return;
    if (state_ == dsInactive || buffers_.empty()) {
        bufferCount_ = count;
        return;
    }
    int shift = 0;  // how far the buffered records moved (negative: toward the start)
    if (count < bufferedCount_) {
        // Keep a slice of the window that still holds the current record.
        const int first = std::max(0, activeRecord_ - (count - 1));
        // Rotation keeps every pointer in the list, so SetBufListSize can free the surplus at the
        // end. With 10 records, the active one at 7 and a new count of 4, first is 4: records 4 to
        // 7 move to places 0 to 3, the active index becomes 3 and shift is -4.
        std::rotate(buffers_.begin(), buffers_.begin() + first, buffers_.begin() + bufferedCount_);
        bufferedCount_ = std::min(bufferedCount_ - first, count);
        activeRecord_ -= first;
        shift = -first;
        CursorPosChanged();
    }
    SetBufListSize(count);
    // While a record is edited nothing is fetched, since that would move the cursor off it.
    // Records added at the end leave the others in place; each one added in front pushes them down
    // by one, which shift counts.
    if (count > bufferedCount_ && bufferedCount_ > 0 && !IsEditState(state_)) {
        GetNextRecords();
        shift += GetPriorRecords();
    }
    for (TDataSource* source : dataSources_)
        for (TDataLink* link : source->links_) {
            // Each link's first row moves with the records, so it keeps showing the same ones.
            link->firstRecord_ += shift;
            if (link->active_)
                link->UpdateRange();
        }
}

char* TDataSet::ActiveBuffer() const
{
    return bufferedCount_ > 0 ? buffers_[static_cast<size_t>(activeRecord_)] : nullptr;
}

void TDataSet::SetActiveRecordIndex(int index)
{
    if (index >= 0 && index < bufferedCount_)
        activeRecord_ = index;
}

void TDataSet::ClearBuffers()
{
    // The buffers stay allocated; only the count drops to zero. -1 means the cursor stands on no
    // record of the window, and both flags together mark an empty dataset.
    bufferedCount_ = 0;
    activeRecord_ = 0;
    cursorRecord_ = -1;
    bof_ = eof_ = true;
}

void TDataSet::ActivateBuffers()
{
    // Expects the record to be in the first buffer already, and makes it the whole window.
    bufferedCount_ = 1;
    activeRecord_ = 0;
    cursorRecord_ = 0;
    bof_ = eof_ = false;
}

void TDataSet::MoveBuffer(int from, int to)
{
    if (from == to)
        return;
    // One buffer moves to another place in the window, the others close up.
    char* buffer = buffers_[static_cast<size_t>(from)];
    // Only pointers move. Taking index 3 to 0 in A B C S gives S A B C, and taking 0 to 3 in A B C
    // D gives B C D A.
    const auto at = buffers_.begin();
    if (from < to)
        std::copy(at + from + 1, at + to + 1, at + from);
    else
        std::copy_backward(at + to, at + from, at + from + 1);
    buffers_[static_cast<size_t>(to)] = buffer;
}

void TDataSet::SetCurrentRecord(int index)
{
    // Skips the repositioning when the cursor is already there. This holds only as long as
    // whatever moves the cursor otherwise also resets cursorRecord_.
    if (cursorRecord_ == index)
        return;
    char* buffer = buffers_[static_cast<size_t>(index)];
    switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    // An inserted record carries the bookmark of the record it was put in front of, so the cursor
    // goes there.
    case bfInserted:
        InternalSetToRecord(buffer);
        break;
    case bfBOF:
        InternalFirst();
        break;
    case bfEOF:
        InternalLast();
        break;
    }
    cursorRecord_ = index;
}

void TDataSet::UpdateCursorPos()
{
    if (bufferedCount_ > 0)
        SetCurrentRecord(activeRecord_);
}

TGetResult TDataSet::FetchRecord(char* buffer, TGetMode mode, bool doCheck)
{
    const TGetResult result = GetRecord(buffer, mode, doCheck);
    // Calculated fields are filled as each record arrives, so every buffer in the window has them
    // ready.
    if (result == grOK)
        GetCalcFields(buffer);
    return result;
}

bool TDataSet::GetNextRecord()
{
    // The cursor may be elsewhere, so it is first put on the window's last record; gmNext then
    // yields the one after it.
    if (bufferedCount_ > 0)
        SetCurrentRecord(bufferedCount_ - 1);
    const bool ok = FetchRecord(buffers_[static_cast<size_t>(bufferedCount_)], gmNext, true) == grOK;
    if (ok) {
        // The new record lies in the spare buffer just behind the window. With room left, raising
        // the count takes it in. In a full window of three, A B C with spare D becomes B C D with
        // spare A. activeRecord_ is not adjusted in that case, so MoveBy sets it itself.
        if (bufferedCount_ == 0)
            ActivateBuffers();
        else if (bufferedCount_ < bufferCount_)
            ++bufferedCount_;
        else
            MoveBuffer(0, bufferedCount_);  // the first record leaves the window
        cursorRecord_ = bufferedCount_ - 1;
    } else {
        // The failed read may have moved the cursor off the window, so its remembered place is
        // given up.
        CursorPosChanged();
    }
    return ok;
}

bool TDataSet::GetPriorRecord()
{
    if (bufferedCount_ > 0)
        SetCurrentRecord(0);
    const bool ok = FetchRecord(buffers_[static_cast<size_t>(bufferedCount_)], gmPrior, true) == grOK;
    if (ok) {
        if (bufferedCount_ == 0) {
            ActivateBuffers();
        } else {
            MoveBuffer(bufferedCount_, 0);  // when full, the last record leaves the window
            if (bufferedCount_ < bufferCount_) {
                ++bufferedCount_;
                // The records moved down one place, so the index follows to keep the same record
                // current. In a full window it stays, and MoveBy sets it.
                ++activeRecord_;
            }
        }
        cursorRecord_ = 0;
    } else {
        CursorPosChanged();
    }
    return ok;
}

int TDataSet::GetNextRecords()
{
    int count = 0;
    try {
        while (bufferedCount_ < bufferCount_ && GetNextRecord())
            ++count;
    } catch (...) {
        // The default handler rethrows. Should it return instead, the loop ends and the records
        // counted so far are kept.
        InternalHandleException(std::current_exception());
    }
    return count;
}

int TDataSet::GetPriorRecords()
{
    int count = 0;
    try {
        while (bufferedCount_ < bufferCount_ && GetPriorRecord())
            ++count;
    } catch (...) {
        InternalHandleException(std::current_exception());
    }
    return count;
}

void TDataSet::InternalHandleException(std::exception_ptr error) { std::rethrow_exception(error); }

// Rebuilds the window around the cursor's record. An exact call demands that very record and
// raises an error without it. Otherwise the next and then the prior record will do, so after a
// deletion the following record becomes current, or the one before if the last was deleted. If
// none can be read, the window is left empty.
void TDataSet::Resync(bool exact, bool center)
{
    char* spare = buffers_[static_cast<size_t>(bufferedCount_)];
    if (exact) {
        CursorPosChanged();
        if (FetchRecord(spare, gmCurrent, true) != grOK)
            DatabaseError("Record not found");
    } else if (FetchRecord(spare, gmCurrent, false) != grOK && FetchRecord(spare, gmNext, false) != grOK &&
               FetchRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange);
        return;
    }
    // How many records go above the current one: half the rest when centring, 2 in a window of 5,
    // or else as many as before, so that it keeps its row.
    int count = center ? (bufferCount_ - 1) / 2 : std::min(activeRecord_, bufferCount_ - 1);
    MoveBuffer(bufferedCount_, 0);
    ActivateBuffers();
    try {
        // Fills above to the wanted row, then below, then above again in case the data ended
        // early. With a window of 5, two above and one record left below, the last call fetches
        // one more above.
        while (count > 0 && GetPriorRecord())
            --count;
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        // The window has already been rebuilt in part, so the sources must hear of it before the
        // error goes on.
        DataEvent(deDataSetChange);
        throw;
    }
    DataEvent(deDataSetChange);
}

// ---------------------------------------------------------------- navigation

void TDataSet::DoBeforeScroll()
{
    // Locate and Lookup raise this counter, so their internal steps do not fire scroll events.
    if (scrollSuppressed_ == 0)
        Fire(BeforeScroll);
}

void TDataSet::DoAfterScroll()
{
    if (scrollSuppressed_ == 0)
        Fire(AfterScroll);
}

void TDataSet::First()
{
    CheckBrowseMode();
    DoBeforeScroll();
    try {
        ClearBuffers();
        InternalFirst();
        // The first record is read on its own, so its error goes straight to the caller and not
        // through InternalHandleException.
        GetNextRecord();
        GetNextRecords();
    } catch (...) {
        // Set after reading, since ActivateBuffers clears it, and also on failure, so that the
        // sources are told of a dataset standing at its start.
        bof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    bof_ = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

void TDataSet::Last()
{
    CheckBrowseMode();
    DoBeforeScroll();
    try {
        ClearBuffers();
        InternalLast();
        GetPriorRecord();
        // Each record put in front raises activeRecord_, so the last record stays current while
        // the window fills upward.
        GetPriorRecords();
    } catch (...) {
        eof_ = true;
        DataEvent(deDataSetChange);
        throw;
    }
    eof_ = true;
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance)
{
    CheckBrowseMode();
    int result = 0;
    DoBeforeScroll();
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        // Steps inside the window move the index alone; at its edge a record is fetched. The
        // result is the signed distance really covered, which is shorter when the data ends: 5
        // asked with 2 records left gives 2.
        bof_ = eof_ = false;
        const int oldCount = bufferedCount_;
        int shift = 0;
        // A window that grew has to be redrawn as a whole. With an unchanged count, it is enough
        // to say how far the rows moved: two fetches past the end of a full window give a shift of
        // -2.
        auto notify = [&] {
            if (bufferedCount_ != oldCount)
                DataEvent(deDataSetChange);
            else
                DataEvent(deDataSetScroll, shift);
        };
        try {
            while (distance > 0) {
                if (activeRecord_ < bufferedCount_ - 1) {
                    ++activeRecord_;
                } else {
                    // Taken before the fetch, because a window with room grows at the end without
                    // moving its rows.
                    const bool full = bufferedCount_ >= bufferCount_;
                    if (!GetNextRecord()) {
                        // Set by a failed step past the last record, not on reaching it, so a loop
                        // that runs until eof_ still visits that record.
                        eof_ = true;
                        break;
                    }
                    if (full)
                        --shift;
                    activeRecord_ = bufferedCount_ - 1;
                }
                --distance;
                ++result;
            }
            while (distance < 0) {
                if (activeRecord_ > 0) {
                    --activeRecord_;
                } else {
                    if (!GetPriorRecord()) {
                        bof_ = true;
                        break;
                    }
                    ++shift;
                    activeRecord_ = 0;
                }
                ++distance;
                --result;
            }
        } catch (...) {
            notify();
            throw;
        }
        notify();
        DoAfterScroll();
    }
    return result;
}

int TDataSet::RecordCount() const
{
    CheckActive();
    return GetRecordCount();
}

void TDataSet::SetRecNo(int value)
{
    CheckBrowseMode();
    if (value == RecNo())
        return;
    DoBeforeScroll();
    InternalSetRecNo(value);
    // An exact resync, so a number that leads to no record raises an error and does not settle on
    // a neighbour.
    Resync(true, false);
    DoAfterScroll();
}

void TDataSet::InternalSetRecNo(int) { DatabaseError("Operation not supported"); }

// ---------------------------------------------------------------- bookmarks

TBookmark TDataSet::GetBookmark() const
{
    char* buffer = ActiveBuffer();
    // A newly inserted record has no bookmark of its own yet, so it gives an empty one, as a
    // closed or empty dataset does. GotoBookmark ignores an empty bookmark.
    if (state_ == dsInactive || !buffer || BookmarkSize <= 0 || GetBookmarkFlag(buffer) != bfCurrent)
        return {};
    TBookmark bookmark(static_cast<size_t>(BookmarkSize));
    GetBookmarkData(buffer, bookmark.data());
    return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark)
{
    if (bookmark.empty())
        return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark.data());
    Resync(true, true);
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) const { return false; }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    // An empty bookmark sorts after any other, and two empty ones are equal. The rest compare byte
    // by byte over the shorter length.
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---------------------------------------------------------------- searching and filtering

bool TDataSet::RecordMatches(const std::vector<TField*>& fields, const TVarArray& keyValues, TLocateOptions options)
{
    if (keyValues.size() != fields.size())
        DatabaseError("Wrong number of key values");
    for (size_t i = 0; i < fields.size(); ++i) {
        const TField& field = *fields[i];
        const TVariant& key = keyValues[i];
        const TVariant value = field.GetAsVariant();
        // An Empty key counts as null, and null matches only null.
        const bool keyNull = key.IsNull() || key.IsEmpty();
        if (keyNull || value.IsNull()) {
            if (keyNull && value.IsNull())
                continue;
            return false;
        }
        try {
            // A text key is compared with the value's text whatever the field's kind, and the
            // letter case and partial key options apply here alone. With loPartialKey, "Smi"
            // matches "Smith" but not "Sm".
            if (key.Type() == TVarType::String) {
                std::string text = VarToStr(value), wanted = key.StringValue();
                if (options & loCaseInsensitive) {
                    text = UpperCase(text);
                    wanted = UpperCase(wanted);
                }
                const bool match = (options & loPartialKey) ? text.compare(0, wanted.size(), wanted) == 0
                                                            : text == wanted;
                if (!match)
                    return false;
            } else if (!(VarAsType(value, key.Type()) == key)) {
                return false;
            }
        } catch (const EConvertError&) {
            // A value that cannot take the key's kind is simply no match, so the search goes on.
            return false;
        }
    }
    return true;
}

bool TDataSet::Locate(const std::string& keyFields, const TVarArray& keyValues, TLocateOptions options)
{
    CheckBrowseMode();
    // Resolved before anything moves, so an unknown field name raises its error with the position
    // unchanged.
    const std::vector<TField*> fields = GetFieldList(keyFields);
    DoBeforeScroll();
    bool found = false;
    {
        // Controls and scroll events stay quiet while every record from the first on is tried. The
        // guards end with this block, so the DoAfterScroll below fires once, for the record found.
        TControlsDisabled controls(*this);
        TCounterGuard quiet(scrollSuppressed_);
        const TBookmark saved = GetBookmark();
        First();
        while (!eof_ && !found) {
            found = RecordMatches(fields, keyValues, options);
            if (!found)
                Next();
        }
        if (!found)
            GotoBookmark(saved);
    }
    if (found)
        DoAfterScroll();
    return found;
}

TVarArray TDataSet::Lookup(const std::string& keyFields, const TVarArray& keyValues, const std::string& resultFields)
{
    CheckBrowseMode();
    const std::vector<TField*> fields = GetFieldList(keyFields);
    const std::vector<TField*> results = GetFieldList(resultFields);
    TVarArray values;
    TControlsDisabled controls(*this);
    TCounterGuard quiet(scrollSuppressed_);
    const TBookmark saved = GetBookmark();
    First();
    while (!eof_) {
        if (RecordMatches(fields, keyValues, 0)) {
            for (TField* field : results)
                values.push_back(field->GetAsVariant());
            break;
        }
        Next();
    }
    // Returns to the starting record whether or not a match was found. A search without a match
    // yields an empty array, which CalculateFields relies on.
    GotoBookmark(saved);
    return values;
}

bool TDataSet::FilterAccepts()
{
    // The former state comes back when this object goes out of scope, also if the handler throws.
    // Without a handler every record is accepted.
    TTempState state(*this, dsFilter);
    bool accept = true;
    if (OnFilterRecord)
        OnFilterRecord(*this, accept);
    return accept;
}

void TDataSet::SetFiltered(bool value)
{
    if (state_ != dsInactive) {
        // A pending edit is settled under the old filter; First then reads the window again under
        // the new one.
        CheckBrowseMode();
        filtered_ = value;
        First();
    } else {
        filtered_ = value;
    }
}

// ---------------------------------------------------------------- editing

void TDataSet::CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& handler)
{
    // Repeats the operation until it succeeds or the handler gives up. The action starts as
    // daFail, so without a handler the error goes on; daAbort turns it into EAbort, and any other
    // answer tries again. Errors that are not an EDatabaseError pass straight through.
    for (;;) {
        try {
            (this->*operation)();
            return;
        } catch (EDatabaseError& error) {
            TDataAction action = daFail;
            if (handler)
                handler(*this, error, action);
            if (action == daFail)
                throw;
            if (action == daAbort)
                throw EAbort();
        }
    }
}

void TDataSet::Edit()
{
    if (IsEditState(state_))
        return;
    CheckActive();
    if (bufferedCount_ == 0) {
        Insert();
        return;
    }
    CheckBrowseMode();
    if (!CanModify())
        DatabaseError("Cannot modify a read-only dataset");
    DoBeforeEdit();
    // The cursor may stand on another record of the window after fetching, and InternalEdit works
    // on the cursor's record.
    UpdateCursorPos();
    CheckOperation(&TDataSet::InternalEdit, OnEditError);
    GetCalcFields(ActiveBuffer());
    SetState(dsEdit);
    DataEvent(deRecordChange);
    DoAfterEdit();
}

void TDataSet::BeginInsertAppend(bool append)
{
    CheckBrowseMode();
    if (!CanModify())
        DatabaseError("Cannot modify a read-only dataset");
    DoBeforeInsert();
    DoBeforeScroll();
    char* buffer;
    if (!append) {
        // The new record takes the current record's place; the rest move down.
        MoveBuffer(bufferedCount_, activeRecord_);
        // In an empty window ActiveBuffer is null, and the first buffer is used. In a full window
        // of three, A B C with spare S and B active becomes A S B with spare C, so C leaves the
        // window.
        buffer = ActiveBuffer() ? ActiveBuffer() : buffers_[0];
        InternalInitRecord(buffer);
        ClearCalcFields(buffer);
        if (bufferedCount_ == 0) {
            // There is no neighbour to remember, so SetCurrentRecord will go to the start of the
            // data instead.
            SetBookmarkFlag(buffer, bfBOF);
        } else {
            // It remembers the record it stands before, so cancelling returns there.
            TBookmark next(static_cast<size_t>(std::max(BookmarkSize, 0)));
            if (!next.empty())
                GetBookmarkData(buffers_[static_cast<size_t>(activeRecord_ + 1)], next.data());
            SetBookmarkData(buffer, next.data());
            SetBookmarkFlag(buffer, bfInserted);
        }
        if (bufferedCount_ < bufferCount_)
            ++bufferedCount_;
        CursorPosChanged();
    } else {
        ClearBuffers();
        InternalLast();
        // Reads back from the end but leaves one place free for the new record. A window of one
        // reads nothing.
        while (bufferedCount_ < bufferCount_ - 1 && GetPriorRecord()) {
        }
        buffer = buffers_[static_cast<size_t>(bufferedCount_)];
        InternalInitRecord(buffer);
        ClearCalcFields(buffer);
        SetBookmarkFlag(buffer, bfEOF);
        ++bufferedCount_;
        activeRecord_ = bufferedCount_ - 1;
    }
    bof_ = eof_ = false;
    InternalInsert();
    SetState(dsInsert);
    // If the handler fails, the new record is given up: the cursor goes back to the place its flag
    // names, and the window is read afresh.
    try {
        DoOnNewRecord();
    } catch (...) {
        UpdateCursorPos();
        SetState(dsBrowse);
        Resync(false, false);
        throw;
    }
    // Defaults assigned by the new-record handler do not count as changes, so CheckBrowseMode
    // cancels an untouched new record and does not post it.
    modified_ = false;
    DataEvent(deDataSetChange);
    DoAfterInsert();
    DoAfterScroll();
}

void TDataSet::CheckRequiredFields()
{
    // Read-only and calculated fields are left out, since the user cannot fill them in.
    for (auto& field : fields_)
        if (field->Required && !field->ReadOnly && field->FieldKind() == fkData && field->IsNull())
            DatabaseError("Field '" + field->DisplayLabel() + "' must have a value");
}

void TDataSet::Post()
{
    // Lets controls write their pending text into the fields before anything is checked.
    // UpdateRecord also accepts dsSetKey, which then leaves at the next test with nothing posted.
    UpdateRecord();
    if (!IsEditState(state_))
        return;
    DataEvent(deCheckBrowseMode);
    DoBeforePost();
    CheckRequiredFields();
    // If this fails, the state is still edit or insert, so the user's values remain for another
    // try.
    CheckOperation(&TDataSet::InternalPost, OnPostError);
    SetState(dsBrowse);
    // Not exact, as the record just posted may no longer be found at the cursor; a neighbour is
    // then accepted.
    Resync(false, false);
    DoAfterPost();
}

void TDataSet::Cancel()
{
    if (!IsEditState(state_))
        return;
    DataEvent(deCheckBrowseMode);
    DoBeforeCancel();
    // Noted before the state changes. Giving up a new record moves to another one, so the scroll
    // events belong to that case alone.
    const bool scrolls = state_ == dsInsert;
    if (scrolls)
        DoBeforeScroll();
    UpdateCursorPos();
    InternalCancel();
    SetState(dsBrowse);
    Resync(false, false);
    DoAfterCancel();
    if (scrolls)
        DoAfterScroll();
}

void TDataSet::Delete()
{
    CheckActive();
    // A record not yet posted has nothing stored to delete, so dropping it is a cancel.
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (bufferedCount_ == 0)
        DatabaseError("Cannot perform this operation on an empty dataset");
    DataEvent(deCheckBrowseMode);
    DoBeforeDelete();
    DoBeforeScroll();
    UpdateCursorPos();
    CheckOperation(&TDataSet::InternalDelete, OnDeleteError);
    SetState(dsBrowse);
    Resync(false, false);
    DoAfterDelete();
    DoAfterScroll();
}

void TDataSet::Refresh()
{
    CheckBrowseMode();
    DoBeforeRefresh();
    UpdateCursorPos();
    InternalRefresh();
    Resync(false, false);
    DoAfterRefresh();
}

void TDataSet::SetFields(const TVarArray& values)
{
    // Values go to fields by position. An Empty value skips its field, while Null is assigned;
    // surplus values or fields are ignored.
    for (size_t i = 0; i < values.size() && i < fields_.size(); ++i)
        if (!values[i].IsEmpty())
            fields_[i]->SetAsVariant(values[i]);
}

void TDataSet::AddRecord(const TVarArray& values, bool append)
{
    BeginInsertAppend(append);
    SetFields(values);
    Post();
}

void TDataSet::InsertRecord(const TVarArray& values) { AddRecord(values, false); }
void TDataSet::AppendRecord(const TVarArray& values) { AddRecord(values, true); }

void TDataSet::UpdateRecord()
{
    if (!IsEditState(state_) && state_ != dsSetKey)
        DatabaseError("Dataset not in edit or insert mode");
    DataEvent(deUpdateRecord);
}

void TDataSet::CheckBrowseMode()
{
    CheckActive();
    DataEvent(deCheckBrowseMode);
    if (IsEditState(state_)) {
        // Must come before the test of modified_, because text still held in a control sets that
        // flag only when it reaches its field. An edit without changes is cancelled, not posted.
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
    }
}

// ---------------------------------------------------------------- controls and data events

void TDataSet::DisableControls()
{
    // Only the outermost call records the state; nested calls just count.
    if (disableCount_ == 0) {
        disableState_ = state_;
        layoutHeld_ = false;
    }
    ++disableCount_;
}

void TDataSet::EnableControls()
{
    if (disableCount_ == 0 || --disableCount_ > 0)
        return;
    // The events held back are not replayed but summed up: one for the state if it differs from
    // the start, and one for the contents if the dataset was open both then and now.
    if (disableState_ != state_)
        DataEvent(deUpdateState);
    if (disableState_ != dsInactive && state_ != dsInactive)
        DataEvent(layoutHeld_ ? deLayoutChange : deDataSetChange);
}

void TDataSet::DataEvent(TDataEvent event, int info, TField* field)
{
    // Every move passes here twice: the common case stays short, the rest is out of line.
    if (event == deFieldChange && field)
        FieldChanged(*field);
    if (disableCount_ > 0) {
        // Closing may destroy the fields, so it is remembered as a layout change. A dataset closed
        // and reopened meanwhile then reports new columns, not just new data.
        if (event == deLayoutChange || (event == deUpdateState && state_ == dsInactive))
            layoutHeld_ = true;
        return;
    }
    if (!dataSources_.empty())
        TellDataSources(event, info, field);
}

void TDataSet::FieldChanged(TField& field)
{
    // Calculated and lookup fields count neither as a change to the record nor as a reason to
    // recalculate; otherwise CalculateFields would start itself again by filling them.
    const bool stored = field.FieldKind() == fkData || field.FieldKind() == fkInternalCalc;
    if (stored)
        modified_ = true;
    if (stored && state_ != dsSetKey && AutoCalcFields && calcFieldsSize_ > 0 && ActiveBuffer())
        GetCalcFields(ActiveBuffer());
    field.Change();
}

void TDataSet::TellDataSources(TDataEvent event, int info, TField* field)
{
    // A source may leave while being told: tell those of a snapshot that are still here.
    // Every scroll passes here, so a few sources are copied without an allocation.
    TDataSource* few[4];
    std::vector<TDataSource*> many;
    TDataSource* const* snapshot = few;
    const size_t count = dataSources_.size();
    if (count <= std::size(few)) {
        std::copy(dataSources_.begin(), dataSources_.end(), few);
    } else {
        many = dataSources_;
        snapshot = many.data();
    }
    for (size_t i = 0; i < count; ++i)
        if (std::find(dataSources_.begin(), dataSources_.end(), snapshot[i]) != dataSources_.end())
            snapshot[i]->DataEvent(event, info, field);
}

int TDataSet::Translate(const char* source, char* dest, bool) const
{
    if (!source) {
        if (dest)
            *dest = '\0';
        return 0;
    }
    // dest needs room for the text and its terminator, while the returned length leaves the
    // terminator out. A null source gives length 0.
    const size_t length = std::strlen(source);
    if (dest && dest != source)
        std::memcpy(dest, source, length + 1);
    return static_cast<int>(length);
}

bool TDataSet::GetCurrentRecord(char*) { return false; }

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField&, TBlobStreamMode)
{
    DatabaseError("Operation not supported");
}

// ---------------------------------------------------------------- fields

void TDataSet::FieldIndexError(int index) const
{
    DatabaseError("List index out of bounds (" + std::to_string(index) + ")");
}

TField* TDataSet::FindField(const std::string& name) const
{
    for (const auto& field : fields_)
        if (SameText(field->FieldName(), name))
            return field.get();
    return nullptr;
}

TField& TDataSet::FieldByName(const std::string& name) const
{
    TField* field = FindField(name);
    if (!field)
        DatabaseError("Field '" + name + "' not found");
    return *field;
}

TField* TDataSet::FieldByNumber(int fieldNo) const
{
    for (const auto& field : fields_)
        if (field->FieldNo() == fieldNo)
            return field.get();
    return nullptr;
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& names) const
{
    std::vector<TField*> result;
    size_t start = 0;
    // Names are separated by semicolons; blanks around them and empty parts are skipped. "ID;
    // NAME;" gives two fields, an empty text gives none, and an unknown name raises an error.
    while (start <= names.size()) {
        size_t end = names.find(';', start);
        if (end == std::string::npos)
            end = names.size();
        std::string name = names.substr(start, end - start);
        const size_t b = name.find_first_not_of(' ');
        name = b == std::string::npos ? std::string() : name.substr(b, name.find_last_not_of(' ') - b + 1);
        if (!name.empty())
            result.push_back(&FieldByName(name));
        start = end + 1;
    }
    return result;
}

TField& TDataSet::AddField(std::unique_ptr<TField> field)
{
    CheckInactive();
    if (FindField(field->FieldName()))
        DatabaseError("Duplicate field name '" + field->FieldName() + "'");
    field->dataSet_ = this;
    fields_.push_back(std::move(field));
    // Fields given by the caller are kept when the dataset closes. The reference returned stays
    // valid while others are added, as the list holds pointers.
    defaultFields_ = false;
    return *fields_.back();
}

std::unique_ptr<TField> TDataSet::RemoveField(TField& field)
{
    CheckInactive();
    for (auto it = fields_.begin(); it != fields_.end(); ++it)
        if (it->get() == &field) {
            std::unique_ptr<TField> removed = std::move(*it);
            fields_.erase(it);
            removed->dataSet_ = nullptr;
            return removed;
        }
    return nullptr;
}

void TDataSet::InitFieldDefs()
{
    if (FieldDefs.Updated)
        return;
    FieldDefs.Clear();
    InternalInitFieldDefs();
    // Set last, so definitions that failed to load are read again on the next call.
    FieldDefs.Updated = true;
}

void TDataSet::CreateFields()
{
    // Fields already present take the place of the automatic ones entirely.
    if (!fields_.empty())
        return;
    for (int i = 0; i < FieldDefs.Count(); ++i) {
        const TFieldDef& def = FieldDefs[i];
        const TFieldClass make = GetFieldClass(def.DataType);
        // A type without a field class gets no field; its definition stays in the list.
        if (!make)
            continue;
        std::unique_ptr<TField> field = make();
        field->name_ = def.Name;
        field->size_ = def.Size;
        field->Required = def.Required;
        field->dataSet_ = this;
        fields_.push_back(std::move(field));
    }
    defaultFields_ = true;
}

void TDataSet::DestroyFields()
{
    for (auto& field : fields_)
        field->dataSet_ = nullptr;
    fields_.clear();
    defaultFields_ = false;
}

void TDataSet::BindFields(bool binding)
{
    calcFieldsSize_ = 0;
    blobFieldCount_ = 0;
    for (auto& field : fields_) {
        if (!binding) {
            field->fieldNo_ = 0;
            field->offset_ = 0;
            continue;
        }
        if (field->kind_ == fkData) {
            const TFieldDef* def = FieldDefs.Find(field->name_);
            if (!def)
                DatabaseError("Field '" + field->name_ + "' not found");
            // An integer field and an auto-increment field may stand for each other; any other
            // difference is an error.
            const bool sameKind = def->DataType == field->type_ ||
                                  (def->DataType == ftInteger && field->type_ == ftAutoInc) ||
                                  (def->DataType == ftAutoInc && field->type_ == ftInteger);
            if (!sameKind)
                DatabaseError("Type mismatch for field '" + field->name_ + "', expecting: " +
                              FieldTypeName(field->type_) + " actual: " + FieldTypeName(def->DataType));
            field->fieldNo_ = def->FieldNo;
        } else {
            field->fieldNo_ = -1;
            // Fields without stored data lie one after another, each with a leading flag byte.
            // Sizes of 4 and 8 bytes give offsets 0 and 5 and a total of 14.
            field->offset_ = calcFieldsSize_;
            calcFieldsSize_ += field->DataSize() + 1;
        }
        if (field->IsBlob())
            ++blobFieldCount_;
    }
}

TFieldClass TDataSet::GetFieldClass(TFieldType type) const
{
    switch (type) {
    case ftString: return MakeField<TStringField>;
    case ftSmallint: return MakeField<TSmallintField>;
    case ftInteger: return MakeField<TIntegerField>;
    case ftWord: return MakeField<TWordField>;
    case ftBoolean: return MakeField<TBooleanField>;
    case ftFloat: return MakeField<TFloatField>;
    case ftCurrency: return MakeField<TCurrencyField>;
    case ftBCD: return MakeField<TBCDField>;
    case ftDate: return MakeField<TDateField>;
    case ftTime: return MakeField<TTimeField>;
    case ftDateTime: return MakeField<TDateTimeField>;
    case ftBytes: return MakeField<TBytesField>;
    case ftVarBytes: return MakeField<TVarBytesField>;
    case ftAutoInc: return MakeField<TAutoIncField>;
    case ftBlob: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle: case ftTypedBinary: return MakeField<TBlobField>;
    case ftMemo: return MakeField<TMemoField>;
    case ftGraphic: return MakeField<TGraphicField>;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------- calculated fields

void TDataSet::GetCalcFields(char* buffer)
{
    if (calcFieldsSize_ <= 0 || !buffer)
        return;
    TTempState state(*this, dsCalcFields);
    CalculateFields(buffer);
}

void TDataSet::CalculateFields(char* buffer)
{
    // Kept and restored, also on an error, so a calculation begun inside another one gives the
    // outer its buffer back.
    char* saved = calcBuffer_;
    calcBuffer_ = buffer;
    try {
        // Clearing first means that a lookup without a match leaves its field null and not with an
        // old value.
        ClearCalcFields(buffer);
        for (auto& field : fields_) {
            if (field->kind_ != fkLookup || !field->LookupDataSet || !field->LookupDataSet->Active())
                continue;
            TVarArray keys;
            for (TField* key : GetFieldList(field->KeyFields))
                keys.push_back(key->GetAsVariant());
            const TVarArray found =
                field->LookupDataSet->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
            if (!found.empty())
                field->SetAsVariant(found[0]);
        }
        // Runs after the lookups, so the handler can use their results.
        DoOnCalcFields();
    } catch (...) {
        calcBuffer_ = saved;
        throw;
    }
    calcBuffer_ = saved;
}

bool TDataSet::ReadCalcField(const TField& field, const char* calcArea, void* buffer)
{
    const char* slot = calcArea + field.Offset();
    // The first byte of a slot says whether there is a value, and 0 means null. Passing a null
    // buffer asks just that.
    if (slot[0] == 0)
        return false;
    if (buffer)
        std::memcpy(buffer, slot + 1, static_cast<size_t>(field.DataSize()));
    return true;
}

void TDataSet::WriteCalcField(const TField& field, char* calcArea, const void* buffer)
{
    char* slot = calcArea + field.Offset();
    // A null buffer stores null: the flag is cleared and the old value's bytes are zeroed.
    slot[0] = buffer ? 1 : 0;
    if (buffer)
        std::memcpy(slot + 1, buffer, static_cast<size_t>(field.DataSize()));
    else
        std::memset(slot + 1, 0, static_cast<size_t>(field.DataSize()));
}

} // namespace qv
