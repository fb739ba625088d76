/*
 * Keeps a blob's whole content in memory and exchanges it with the server in segments. The first
 * access loads the blob or starts empty, depending on the mode and the id; reads, writes and seeks
 * then touch only the memory copy. Finalize writes modified content to a new blob, and Close does
 * so too before it ends the session. A second copy of the content, taken at each load and store,
 * is what Cancel returns to. The blob handle is open only while a transfer runs, unless closing it
 * fails.
 */
#include "sql/KDXBlobStream.h"

#include "client/ClientLibrary.h"
#include "client/KDXError.h"
#include "connection/KDXTransaction.h"

#include <algorithm>
#include <cstring>

namespace qv {

namespace {

bool IsZero(const ISC_QUAD& id)
{
    return id.gds_quad_high == 0 && id.gds_quad_low == 0;
}

} // namespace

TKDXBlobStream::TKDXBlobStream() = default;

TKDXBlobStream::~TKDXBlobStream()
{
    // Destruction stores pending edits like Close, but never throws.
    try {
        Close();
    } catch (...) {
        // A failed close can leave the handle set, so it is tried once more with a local status
        // array and the result is ignored.
        if (handle_) {
            ISC_STATUS_ARRAY sv{};
            ClientEntryTable.isc_close_blob(sv, &handle_);
            handle_ = 0;
        }
    }
}

ISC_STATUS TKDXBlobStream::Check(ISC_STATUS result, bool raise)
{
    // With a transaction set, its Call decides how the result is handled; without one, only a
    // positive result raises, and only if raise is true.
    if (TKDXTransaction* t = base_.Transaction())
        return t->Call(result, raise);
    if (raise && result > 0)
        RaiseEngineError();
    return result;
}

// Like the other setters below, this makes the next access load or start afresh. Finalize does
// nothing while the flag is false, so pending edits must be finalized before the change or they
// are lost.
void TKDXBlobStream::SetDatabase(TKDXDatabase* database)
{
    base_.SetDatabase(database);
    initialized_ = false;
}

void TKDXBlobStream::SetTransaction(TKDXTransaction* transaction)
{
    base_.SetTransaction(transaction);
    initialized_ = false;
}

void TKDXBlobStream::SetMode(TBlobStreamMode mode)
{
    mode_ = mode;
    initialized_ = false;
}

void TKDXBlobStream::SetBlobID(const ISC_QUAD& id)
{
    blobID_ = id;
    initialized_ = false;
}

void TKDXBlobStream::CheckReadable() const
{
    if (mode_ == TBlobStreamMode::bmWrite)
        RaiseClientError(ceBlobCannotBeRead);
}

void TKDXBlobStream::CheckWritable() const
{
    if (mode_ == TBlobStreamMode::bmRead)
        RaiseClientError(ceBlobCannotBeWritten);
}

void TKDXBlobStream::EnsureInitialized()
{
    if (initialized_)
        return;
    // Write mode never loads the old blob, even when an id is set. Read mode opens the id even
    // when it is zero. The flag is set last, so a load that throws is tried again on the next
    // access.
    if (mode_ == TBlobStreamMode::bmWrite || (mode_ == TBlobStreamMode::bmReadWrite && IsZero(blobID_)))
        Truncate();
    else
        LoadBlob();
    initialized_ = true;
}

void TKDXBlobStream::Truncate()
{
    CheckWritable();
    // With a zero id, a later start in read-write mode begins empty instead of loading the old
    // blob.
    blobID_ = ISC_QUAD{0, 0};
    SetSize(0);
}

int64_t TKDXBlobStream::ReadInfo()
{
    const char items[] = {isc_info_blob_num_segments, isc_info_blob_max_segment, isc_info_blob_total_length,
                          isc_info_blob_type};
    char result[100] = {};
    Check(ClientEntryTable.isc_blob_info(CurrentStatusVector(), &handle_, sizeof items, items, sizeof result, result));
    int64_t total = 0;
    // The reply is a run of entries: one item byte, a two-byte length, then the value. The bound
    // keeps the item and its length inside the buffer, and an entry reaching past the end stops
    // the loop. A 4-byte value advances i by 7.
    for (int i = 0; i < static_cast<int>(sizeof result) - 2;) {
        const char item = result[i];
        if (item == isc_info_end)
            break;
        const int length = ClientEntryTable.isc_vax_integer(result + i + 1, 2);
        if (length < 0 || i + 3 + length > static_cast<int>(sizeof result))
            break;
        const int value = ClientEntryTable.isc_vax_integer(result + i + 3, static_cast<short>(length));
        switch (item) {
        case isc_info_blob_num_segments: numSegments_ = value; break;
        case isc_info_blob_max_segment: maxSegmentSize_ = value; break;
        // Going through uint32_t keeps a total of 2^31 bytes or more from turning negative.
        case isc_info_blob_total_length: total = static_cast<uint32_t>(value); break;
        case isc_info_blob_type: blobType_ = value; break;
        default: break;
        }
        i += length + 3;
    }
    return total;
}

template <typename F>
void TKDXBlobStream::TransferAndClose(F&& transfer)
{
    // A failed transfer still closes the handle, quietly, and the error goes on.
    try {
        transfer();
    } catch (...) {
        // A separate status array keeps this close from overwriting the status of the error being
        // passed on.
        ISC_STATUS_ARRAY ignored{};
        ClientEntryTable.isc_close_blob(ignored, &handle_);
        handle_ = 0;
        throw;
    }
    // If this check throws, handle_ may still be set, and Close or the destructor then deals with
    // it.
    Check(ClientEntryTable.isc_close_blob(CurrentStatusVector(), &handle_));
    handle_ = 0;
}

void TKDXBlobStream::LoadBlob()
{
    CheckReadable();
    Check(ClientEntryTable.isc_open_blob2(CurrentStatusVector(), base_.GetDBHandle(), base_.GetTRHandle(), &handle_,
                                          &blobID_, 0, nullptr));
    TransferAndClose([&] {
        const int64_t total = ReadInfo();
        content_.assign(static_cast<size_t>(total), '\0');
        segmentRequests_ = 0;
        int64_t done = 0;
        while (done < total) {
            // A blob of 40000 bytes asks for 16384, 16384 and 7232 bytes when each request is
            // filled; shorter server segments take more requests.
            const auto request = static_cast<unsigned short>(std::min<int64_t>(SegmentSize, total - done));
            unsigned short got = 0;
            ++segmentRequests_;
            const ISC_STATUS r = ClientEntryTable.isc_get_segment(CurrentStatusVector(), &handle_, &got, request,
                                                                  content_.data() + done);
            // A partial segment is normal: the rest comes with the next request.
            if (r != 0 && CurrentStatusVector()[1] != isc_segment)
                Check(r);
            if (got == 0)
                break;  // nothing more arrives, whatever the length said
            done += got;
        }
        // The length was only announced, so the content is cut to the bytes that really came.
        content_.resize(static_cast<size_t>(done));
        saved_ = content_;
        position_ = 0;
        modified_ = false;
    });
}

void TKDXBlobStream::Finalize()
{
    // Unmodified content creates no blob and keeps the present id.
    if (!initialized_ || mode_ == TBlobStreamMode::bmRead || !modified_)
        return;
    Check(ClientEntryTable.isc_create_blob2(CurrentStatusVector(), base_.GetDBHandle(), base_.GetTRHandle(), &handle_,
                                            &blobID_, 0, nullptr));
    TransferAndClose([&] {
        for (size_t done = 0; done < content_.size();) {
            const auto n = static_cast<unsigned short>(std::min<size_t>(SegmentSize, content_.size() - done));
            Check(ClientEntryTable.isc_put_segment(CurrentStatusVector(), &handle_, n, content_.data() + done));
            done += n;
        }
    });
    // Both change only after the transfer has succeeded, so after a failure the edits still count
    // as pending and Cancel still has the earlier content.
    saved_ = content_;
    modified_ = false;
}

void TKDXBlobStream::Cancel()
{
    // The position is not moved and may now lie past the end, where Read returns 0.
    if (initialized_ && mode_ != TBlobStreamMode::bmRead)
        content_ = saved_;
    modified_ = false;
}

void TKDXBlobStream::Close()
{
    // If storing throws, initialized_ stays true and the edited content is kept. After a
    // successful close in a readable mode, the next access loads from the server again.
    Finalize();
    if (handle_) {
        Check(ClientEntryTable.isc_close_blob(CurrentStatusVector(), &handle_));
        handle_ = 0;
    }
    initialized_ = false;
}

int64_t TKDXBlobStream::Read(void* buffer, int64_t count)
{
    CheckReadable();
    EnsureInitialized();
    if (count <= 0 || position_ >= BlobSize() || position_ < 0)
        return 0;  // nothing lies there, also past the end after a Seek
    // With 10 bytes, position 8 and count 5, two bytes are read.
    count = std::min(count, BlobSize() - position_);
    std::memcpy(buffer, content_.data() + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t TKDXBlobStream::Write(const void* buffer, int64_t count)
{
    CheckWritable();
    EnsureInitialized();
    if (count <= 0)
        return count;
    if (position_ < 0)
        position_ = 0;
    // Writing past the end fills the gap with zeros: 3 bytes, position 5 and count 2 give 7 bytes,
    // with bytes 3 and 4 zero.
    if (position_ + count > BlobSize())
        content_.resize(static_cast<size_t>(position_ + count), '\0');
    std::memcpy(content_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    modified_ = true;
    return count;
}

int64_t TKDXBlobStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // An origin at the end needs the size, so the content must be there first. The resulting
    // position is not limited; Read and Write deal with one outside the content.
    EnsureInitialized();
    switch (origin) {
    case TSeekOrigin::Beginning: position_ = offset; break;
    case TSeekOrigin::Current: position_ += offset; break;
    case TSeekOrigin::End: position_ = BlobSize() + offset; break;
    }
    return position_;
}

// EnsureInitialized reaches this method through Truncate, so calling it from here would recurse
// without end.
void TKDXBlobStream::SetSize(int64_t size)
{
    if (size < 0)
        size = 0;
    if (size != BlobSize())
        content_.resize(static_cast<size_t>(size), '\0');
}

void TKDXBlobStream::LoadFromStream(TStream& in)
{
    CheckWritable();
    EnsureInitialized();
    content_ = in.ReadAll();
    modified_ = true;
}

void TKDXBlobStream::SaveToStream(TStream& out)
{
    CheckReadable();
    EnsureInitialized();
    if (!content_.empty()) {
        // The whole content goes out wherever the position was, and the position ends behind the
        // last byte, as in AsString.
        position_ = 0;
        out.Write(content_.data(), BlobSize());
        position_ = BlobSize();
    }
}

std::string TKDXBlobStream::AsString()
{
    CheckReadable();
    EnsureInitialized();
    position_ = BlobSize();
    return content_;
}

std::string ReadBlobContent(TKDXDatabase* database, TKDXTransaction* transaction, const ISC_QUAD& id)
{
    TKDXBlobStream stream;
    stream.SetDatabase(database);
    stream.SetTransaction(transaction);
    stream.SetMode(TBlobStreamMode::bmRead);
    stream.SetBlobID(id);
    return stream.AsString();
}

ISC_QUAD CreateBlobWithContent(TKDXDatabase* database, TKDXTransaction* transaction, const std::string& content)
{
    TKDXBlobStream stream;
    stream.SetDatabase(database);
    stream.SetTransaction(transaction);
    stream.SetMode(TBlobStreamMode::bmWrite);
    // Loading marks the content modified even when it is empty: an empty value
    // still makes a blob, since the caller asked for a value, not NULL.
    TMemoryStream in(content);
    stream.LoadFromStream(in);
    // The id exists only once Finalize has created the blob, so it must run before BlobID is read.
    // Called here, its errors reach the caller, whereas the destructor would swallow them.
    stream.Finalize();
    return stream.BlobID();
}

} // namespace qv
