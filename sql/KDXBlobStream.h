#pragma once
// One server blob as an in-memory, seekable byte stream.
//
// Blobs cannot change on the server: reading loads the whole blob on first
// access; writing edits the memory copy, and Finalize stores it as a new blob
// whose id replaces BlobID.

#include "connection/KDXDatabase.h"
#include "platform/Fields.h"
#include "platform/Stream.h"

#include <ibase.h>

#include <cstdint>
#include <string>

namespace qv {


class TKDXBlobStream : public TStream {
public:
    TKDXBlobStream();
    ~TKDXBlobStream() override;
    TKDXBlobStream(const TKDXBlobStream&) = delete;
    TKDXBlobStream& operator=(const TKDXBlobStream&) = delete;

    TKDXDatabase* Database() const { return base_.Database(); }
    void SetDatabase(TKDXDatabase* database);
    TKDXTransaction* Transaction() const { return base_.Transaction(); }
    void SetTransaction(TKDXTransaction* transaction);
    TBlobStreamMode Mode() const { return mode_; }
    void SetMode(TBlobStreamMode mode);
    const ISC_QUAD& BlobID() const { return blobID_; }
    void SetBlobID(const ISC_QUAD& id);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    int64_t Size() override { return BlobSize(); }
    void Truncate();
    void Clear() { SetSize(0); }
    void Finalize();
    void Cancel();
    void Close();
    void LoadFromStream(TStream& in);
    void SaveToStream(TStream& out);
    std::string AsString();

    int64_t BlobSize() const { return static_cast<int64_t>(content_.size()); }
    bool BlobInitialized() const { return initialized_; }
    bool Modified() const { return modified_; }
    int NumSegments() const { return numSegments_; }
    int MaxSegmentSize() const { return maxSegmentSize_; }
    int BlobType() const { return blobType_; }
    // Segment requests made by the last load (for tests of the transfer).
    int SegmentRequests() const { return segmentRequests_; }

    // Transfers are cut into segments of this many bytes.
    static constexpr int SegmentSize = 16384;

private:
    void CheckReadable() const;
    void CheckWritable() const;
    void EnsureInitialized();
    void LoadBlob();
    int64_t ReadInfo();
    ISC_STATUS Check(ISC_STATUS result, bool raise = true);
    template <typename F>
    void TransferAndClose(F&& transfer);

    TKDXBase base_;
    ISC_QUAD blobID_{0, 0};
    TBlobStreamMode mode_ = TBlobStreamMode::bmReadWrite;
    isc_blob_handle handle_ = 0;
    std::string content_;
    std::string saved_;
    int64_t position_ = 0;
    bool initialized_ = false;
    bool modified_ = false;
    int numSegments_ = 0;
    int maxSegmentSize_ = 0;
    int blobType_ = 0;
    int segmentRequests_ = 0;
};

// The whole content of a blob, read in the given database and transaction.
std::string ReadBlobContent(TKDXDatabase* database, TKDXTransaction* transaction, const ISC_QUAD& id);
// Stores bytes as a new blob and returns its id.
ISC_QUAD CreateBlobWithContent(TKDXDatabase* database, TKDXTransaction* transaction, const std::string& content);

} // namespace qv
