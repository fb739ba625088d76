/*
 * Serves rows held in a vector to TDataSet as flat record buffers. GetRecord copies a row into a
 * buffer, GetFieldData and SetFieldData work on that buffer, and InternalPost copies its columns
 * back. A loaded buffer begins with its row's id, because indexes shift when rows are inserted or
 * deleted. Blob contents stay outside the buffer: streams put them in pendingBlobs_, which a post
 * or cancel empties. cursor_ is a row index that may also stand before the first row or after the
 * last.
 */
#include "MemDataSet.h"

#include <cstring>

namespace qv::test {

// A private copy of one blob value. Each change hands the whole content to pendingBlobs_, so the
// stored row stays as it was until InternalPost.
class TMemBlobStream : public TMemoryStream {
public:
    TMemBlobStream(TMemDataSet& dataSet, TField& field, std::string content)
        : TMemoryStream(std::move(content)), dataSet_(dataSet), field_(field)
    {
    }
    int64_t Write(const void* buffer, int64_t count) override
    {
        CheckEditing();
        const int64_t done = TMemoryStream::Write(buffer, count);
        Store();
        return done;
    }
    void SetSize(int64_t size) override
    {
        // Setting the size it already has changes nothing and is allowed outside an edit; Store()
        // then returns without effect.
        if (size != Size())
            CheckEditing();
        TMemoryStream::SetSize(size);
        Store();
    }

private:
    void CheckEditing()
    {
        if (dataSet_.State() != dsEdit && dataSet_.State() != dsInsert)
            throw EDatabaseError("Not editing.");
    }
    void Store()
    {
        if (dataSet_.State() != dsEdit && dataSet_.State() != dsInsert)
            return;
        const int column = field_.FieldNo() - 1;
        dataSet_.pendingBlobs_[column] = Data();
        // Empty content counts as NULL. A blob slot is just this null byte, since Width() gives 0
        // for it.
        dataSet_.ColumnSlot(dataSet_.ActiveBuffer(), column)[0] = Data().empty() ? 1 : 0;
        dataSet_.DataEvent(deFieldChange, 0, &field_);
    }

    TMemDataSet& dataSet_;
    TField& field_;
};

TMemDataSet::TMemDataSet(std::vector<Column> columns) : columns_(std::move(columns))
{
    BookmarkSize = sizeof(int32_t);
    // Slots lie back to back, each a null byte plus the value. A string of size 8 takes 1 + 9
    // bytes, so an integer after it starts at offset 10 and the next column at 15.
    for (const Column& column : columns_) {
        offsets_.push_back(dataSize_);
        dataSize_ += 1 + Width(column);
    }
}

// Closing has to happen here: in the base destructor, virtual calls no longer reach the overrides
// of this class, InternalClose() among them.
TMemDataSet::~TMemDataSet() { Close(); }

int TMemDataSet::Width(const Column& column) const
{
    switch (column.Type) {
    case ftString: return column.Size + 1;
    case ftBoolean: return 2;
    case ftFloat: case ftCurrency: case ftBCD: case ftDateTime: return 8;
    case ftBlob: case ftMemo: return 0;
    default: return 4;
    }
}

void TMemDataSet::AddRow(const TVarArray& values)
{
    // The data starts zeroed, so a string cut to its size still ends in a zero byte. Ids count up
    // and are not reused, so the bookmark of a deleted row does not find another row.
    Row row{nextId_++, std::vector<char>(static_cast<size_t>(dataSize_)), std::vector<std::string>(columns_.size())};
    for (size_t c = 0; c < columns_.size(); ++c) {
        char* slot = row.Data.data() + offsets_[c];
        TVariant value = TVariant::Null();
        if (c < values.size())
            value = values[c];
        slot[0] = value.IsNull() ? 1 : 0;
        if (value.IsNull())
            continue;
        char* data = slot + 1;
        switch (columns_[c].Type) {
        case ftString: {
            const std::string text = VarToStr(value);
            std::memcpy(data, text.data(), std::min(text.size(), static_cast<size_t>(columns_[c].Size)));
            break;
        }
        case ftBoolean: {
            const int16_t v = VarToBool(value) ? 1 : 0;
            std::memcpy(data, &v, 2);
            break;
        }
        case ftFloat: case ftCurrency: {
            const double v = VarToDouble(value);
            std::memcpy(data, &v, 8);
            break;
        }
        case ftBCD: {
            const int64_t v = VarToCurr(value);
            std::memcpy(data, &v, 8);
            break;
        }
        case ftDate: {
            const int32_t v = DateTimeToDayNumber(VarToDateTime(value));
            std::memcpy(data, &v, 4);
            break;
        }
        case ftDateTime: {
            const TDateTime t = VarToDateTime(value);
            // Milliseconds in a double: day number 2 at 06:00 gives 172800000 + 21600000 =
            // 194400000.
            const double v = DateTimeToDayNumber(t) * 86400000.0 + DateTimeToTimeMs(t);
            std::memcpy(data, &v, 8);
            break;
        }
        case ftBlob: case ftMemo:
            row.Blobs[c] = VarToStr(value);
            break;
        default: {
            const int32_t v = static_cast<int32_t>(VarToInt64(value));
            std::memcpy(data, &v, 4);
        }
        }
    }
    rows_.push_back(std::move(row));
}

bool TMemDataSet::RowIsNull(int row, int column) const { return rows_.at(row).Data.at(offsets_.at(column)) != 0; }

int TMemDataSet::IndexOfId(int32_t id) const
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].Id == id)
            return static_cast<int>(i);
    return -1;
}

int TMemDataSet::GetRecordSize() const { return HeaderSize + dataSize_ + CalcFieldsSize(); }

void TMemDataSet::Fill(char* buffer, int row) const
{
    std::memset(buffer, 0, static_cast<size_t>(GetRecordSize()));
    std::memcpy(buffer, &rows_[row].Id, 4);
    buffer[4] = bfCurrent;
    std::memcpy(buffer + HeaderSize, rows_[row].Data.data(), rows_[row].Data.size());
}

bool TMemDataSet::Visible(int row)
{
    if (!Filtered())
        return true;
    // The row is laid out in a buffer of its own, so testing it leaves the active record alone;
    // RecordForState() points field reads there during dsFilter.
    Fill(filterRecord_.data(), row);
    return FilterAccepts();
}

// Moves cursor_ to the nearest visible row in the asked direction and copies it. When none is
// left, cursor_ parks at -1 or n, so the opposite move starts with the outermost row, and the
// buffer is not touched.
TGetResult TMemDataSet::GetRecord(char* buffer, TGetMode mode, bool)
{
    const int n = RowCount();
    switch (mode) {
    case gmNext: {
        int i = std::max(cursor_ + 1, 0);
        while (i < n && !Visible(i))
            ++i;
        if (i >= n) {
            cursor_ = n;
            return grEOF;
        }
        cursor_ = i;
        break;
    }
    case gmPrior: {
        int i = std::min(cursor_ - 1, n - 1);
        while (i >= 0 && !Visible(i))
            --i;
        if (i < 0) {
            cursor_ = -1;
            return grBOF;
        }
        cursor_ = i;
        break;
    }
    case gmCurrent:
        if (cursor_ < 0)
            return grBOF;
        if (cursor_ >= n)
            return grEOF;
        if (!Visible(cursor_))
            return grError;
        break;
    }
    Fill(buffer, cursor_);
    return grOK;
}

void TMemDataSet::GetBookmarkData(const char* buffer, void* data) const { std::memcpy(data, buffer, 4); }
void TMemDataSet::SetBookmarkData(char* buffer, const void* data) { std::memcpy(buffer, data, 4); }
TBookmarkFlag TMemDataSet::GetBookmarkFlag(const char* buffer) const { return static_cast<TBookmarkFlag>(buffer[4]); }
void TMemDataSet::SetBookmarkFlag(char* buffer, TBookmarkFlag flag) { buffer[4] = static_cast<char>(flag); }

void TMemDataSet::InternalGotoBookmark(const void* bookmark)
{
    int32_t id;
    std::memcpy(&id, bookmark, 4);
    const int row = IndexOfId(id);
    if (row < 0)
        DatabaseError("Record not found");
    cursor_ = row;
}

void TMemDataSet::InternalSetToRecord(char* buffer)
{
    int32_t id;
    std::memcpy(&id, buffer, 4);
    const int row = IndexOfId(id);
    // An unknown id is ignored here, unlike in InternalGotoBookmark(). A freshly initialized
    // record carries -1, which no row has.
    if (row >= 0)
        cursor_ = row;
}

bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) const
{
    int32_t id;
    if (bookmark.size() != 4)
        return false;
    std::memcpy(&id, bookmark.data(), 4);
    return IndexOfId(id) >= 0;
}

int TMemDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const
{
    if (a.empty() || b.empty())
        return TDataSet::CompareBookmarks(a, b);
    int32_t x, y;
    std::memcpy(&x, a.data(), 4);
    std::memcpy(&y, b.data(), 4);
    const int i = IndexOfId(x), j = IndexOfId(y);
    // Order is by position, not by id: a row inserted later has a higher id yet may stand earlier.
    // Deleted rows give -1 and sort first.
    return i < j ? -1 : i > j ? 1 : 0;
}

void TMemDataSet::InternalInitFieldDefs()
{
    // The order matters: FieldNo() - 1 serves as the index into columns_.
    for (const Column& column : columns_)
        FieldDefs.Add(column.Name, column.Type, column.Type == ftString ? column.Size : 0);
}

void TMemDataSet::InternalOpen()
{
    if (FailOpen)
        DatabaseError("Select failed");
    InitFieldDefs();
    CreateFields();
    BindFields(true);
    // GetRecordSize() includes the calculated area, so the buffers are sized after the fields are
    // created and bound.
    filterRecord_.assign(static_cast<size_t>(GetRecordSize()), 0);
    oldRecord_.assign(static_cast<size_t>(GetRecordSize()), 0);
    cursor_ = -1;
    open_ = true;
}

void TMemDataSet::InternalClose()
{
    open_ = false;
    hasOld_ = false;
    pendingBlobs_.clear();
}

void TMemDataSet::InternalInitRecord(char* buffer)
{
    std::memset(buffer, 0, static_cast<size_t>(GetRecordSize()));
    const int32_t none = -1;
    std::memcpy(buffer, &none, 4);
    // A zero null byte would mean that a value is present, so after the memset each column has to
    // be marked NULL.
    for (size_t c = 0; c < columns_.size(); ++c)
        ColumnSlot(buffer, static_cast<int>(c))[0] = 1;
    pendingBlobs_.clear();
}

void TMemDataSet::ClearCalcFields(char* buffer)
{
    std::memset(buffer + HeaderSize + dataSize_, 0, static_cast<size_t>(CalcFieldsSize()));
}

char* TMemDataSet::RecordForState() const
{
    switch (State()) {
    case dsCalcFields:
        return CalcBuffer();
    case dsFilter:
        return const_cast<char*>(filterRecord_.data());
    case dsOldValue:
        return hasOld_ ? const_cast<char*>(oldRecord_.data()) : ActiveBuffer();
    default:
        return ActiveBuffer();
    }
}

bool TMemDataSet::GetFieldData(const TField& field, void* buffer)
{
    char* record = RecordForState();
    if (!record)
        return false;
    if (field.FieldNo() <= 0)
        return ReadCalcField(field, record + HeaderSize + dataSize_, buffer);
    const int column = field.FieldNo() - 1;
    const char* slot = ColumnSlot(record, column);
    if (slot[0])
        return false;
    // A null buffer only asks whether there is a value. The smaller of the two sizes keeps the
    // copy inside both the slot and the field's data.
    if (buffer)
        std::memcpy(buffer, slot + 1, static_cast<size_t>(std::min(field.DataSize(), Width(columns_[column]))));
    return true;
}

void TMemDataSet::SetFieldData(TField& field, const void* buffer)
{
    CheckWriteState();
    char* record = State() == dsCalcFields ? CalcBuffer() : ActiveBuffer();
    if (field.FieldNo() <= 0) {
        WriteCalcField(field, record + HeaderSize + dataSize_, buffer);
    } else {
        // Validation comes before the slot is touched, so if it throws, the earlier value stays.
        field.Validate(buffer);
        const int column = field.FieldNo() - 1;
        char* slot = ColumnSlot(record, column);
        const int width = Width(columns_[column]);
        slot[0] = buffer ? 0 : 1;
        std::memset(slot + 1, 0, static_cast<size_t>(width));
        if (buffer)
            std::memcpy(slot + 1, buffer, static_cast<size_t>(std::min(width, field.DataSize())));
    }
    if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
        DataEvent(deFieldChange, 0, &field);
}

std::unique_ptr<TStream> TMemDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode)
{
    const int column = field.FieldNo() - 1;
    std::string content;
    // Unposted content wins, so a second stream in the same edit sees the first one's writes. In
    // an inserted record the id bytes can name a neighbouring row (see InternalPost), so only a
    // bfCurrent record reads a stored blob.
    if (auto it = pendingBlobs_.find(column); it != pendingBlobs_.end()) {
        content = it->second;
    } else if (char* record = ActiveBuffer(); record && GetBookmarkFlag(record) == bfCurrent) {
        int32_t id;
        std::memcpy(&id, record, 4);
        if (const int row = IndexOfId(id); row >= 0)
            content = rows_[row].Blobs[column];
    }
    auto stream = std::make_unique<TMemBlobStream>(*this, field, content);
    // Writing starts from empty, which during an edit already makes the column NULL even if
    // nothing is written afterwards.
    if (mode == TBlobStreamMode::bmWrite)
        stream->SetSize(0);
    return stream;
}

void TMemDataSet::InternalPost()
{
    ++PostAttempts;
    // Fails after counting but before any change, so the buffer and pending blobs are intact for a
    // retry.
    if (FailPost)
        DatabaseError("Post failed");
    char* record = ActiveBuffer();
    std::vector<char> data(record + HeaderSize, record + HeaderSize + dataSize_);
    if (State() == dsInsert) {
        Row row{nextId_++, std::move(data), std::vector<std::string>(columns_.size())};
        int at = RowCount();
        // Here the id bytes name the row to insert before. With ids 1, 2, 3 and a record that
        // carries 2, the new row gets id 4 and the order becomes 1, 4, 2, 3. Other records go to
        // the end.
        if (GetBookmarkFlag(record) == bfInserted) {
            int32_t next;
            std::memcpy(&next, record, 4);
            if (const int i = IndexOfId(next); i >= 0)
                at = i;
        }
        for (auto& [column, content] : pendingBlobs_)
            row.Blobs[column] = content;
        rows_.insert(rows_.begin() + at, std::move(row));
        cursor_ = at;
    } else {
        int32_t id;
        std::memcpy(&id, record, 4);
        const int i = IndexOfId(id);
        rows_[i].Data = std::move(data);
        for (auto& [column, content] : pendingBlobs_)
            rows_[i].Blobs[column] = content;
        cursor_ = i;
    }
    pendingBlobs_.clear();
    hasOld_ = false;
}

void TMemDataSet::InternalDelete()
{
    // cursor_ keeps its number and so points at the row that followed the deleted one, or just
    // past the end.
    if (cursor_ >= 0 && cursor_ < RowCount())
        rows_.erase(rows_.begin() + cursor_);
}

void TMemDataSet::InternalEdit()
{
    std::memcpy(oldRecord_.data(), ActiveBuffer(), oldRecord_.size());
    hasOld_ = true;
}

void TMemDataSet::InternalCancel()
{
    pendingBlobs_.clear();
    hasOld_ = false;
}

int TMemDataSet::GetRecordCount() const
{
    // Visible() writes filterRecord_, hence the cast.
    auto* self = const_cast<TMemDataSet*>(this);
    int count = 0;
    for (int i = 0; i < RowCount(); ++i)
        count += self->Visible(i) ? 1 : 0;
    return count;
}

int TMemDataSet::GetRecNo() const
{
    char* record = ActiveBuffer();
    // 0 means no active record, -1 one that was not loaded from a row, such as an insert.
    // Otherwise the number counts from 1 among the visible rows.
    if (!record || GetBookmarkFlag(record) != bfCurrent)
        return record ? -1 : 0;
    int32_t id;
    std::memcpy(&id, record, 4);
    auto* self = const_cast<TMemDataSet*>(this);
    int number = 0;
    for (int i = 0; i <= IndexOfId(id); ++i)
        number += self->Visible(i) ? 1 : 0;
    return number;
}

void TMemDataSet::InternalSetRecNo(int value)
{
    int seen = 0, last = -1;
    for (int i = 0; i < RowCount(); ++i) {
        if (!Visible(i))
            continue;
        last = i;
        // A number past the end settles on the last visible row: with rows 0, 2 and 5 visible, 2
        // gives row 2 and 9 gives row 5.
        if (++seen >= value)
            break;
    }
    if (last < 0)
        DatabaseError("Record not found");
    cursor_ = last;
}

} // namespace qv::test
