#include "dataset/RecordBlock.h"

#include "dataset/ResidentPages.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qv {

namespace {

#if defined(__linux__)
// Blocks from this size on are mapped.
constexpr size_t MapFrom = 1u << 20;

// Mapped blocks start on a large-page boundary and span whole large pages, so
// that large pages can back every byte when they are the cheaper kind (a moving
// remap would otherwise leave the block at an unaligned address).
constexpr size_t LargePage = 2u << 20;

// From this size on a helper thread makes the block resident, this far ahead of
// the rows; below it a stretch is made resident when the rows reach it.
constexpr size_t HelperFrom = 16u << 20;
constexpr size_t HelperAhead = 32u << 20;
constexpr size_t Ahead = 4u << 20;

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

TRecordBlock::TRecordBlock(TRecordBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      allocated_(std::exchange(other.allocated_, 0)),
      position_(std::exchange(other.position_, 0)),
      highest_(std::exchange(other.highest_, 0)),
      resident_(std::exchange(other.resident_, 0)),
      mapped_(std::exchange(other.mapped_, false)),
      pages_(std::move(other.pages_))
{
}

TRecordBlock& TRecordBlock::operator=(TRecordBlock&& other) noexcept
{
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        allocated_ = std::exchange(other.allocated_, 0);
        position_ = std::exchange(other.position_, 0);
        highest_ = std::exchange(other.highest_, 0);
        resident_ = std::exchange(other.resident_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        pages_ = std::move(other.pages_);
    }
    return *this;
}

TRecordBlock::TRecordBlock() = default;
TRecordBlock::~TRecordBlock() { Free(); }

void TRecordBlock::Free()
{
    pages_.reset();  // the helper stops before the memory goes
#if defined(__linux__)
    if (mapped_)
        munmap(data_, MappedLength(allocated_));
    else
#endif
        std::free(data_);
    data_ = nullptr;
    allocated_ = position_ = highest_ = resident_ = 0;
    mapped_ = false;
}

void TRecordBlock::Resize(size_t bytes, bool zeroGrowth)
{
    if (bytes == allocated_)
        return;
    if (bytes == 0) {
        Free();
        return;
    }
    char* data = nullptr;
#if defined(__linux__)
    if (mapped_ || bytes >= MapFrom) {
        if (!pages_)
            pages_ = std::make_unique<TResidentPages>();
        // Nothing may touch the old addresses once they move.
        resident_ = std::min(resident_, pages_->Hold());
        void* mem;
        if (mapped_) {
            // In place where the space after the block is free, else moved to a new aligned place.
            const size_t from = MappedLength(allocated_), to = MappedLength(bytes);
            mem = from == to ? data_ : mremap(data_, from, to, 0);
            if (mem == MAP_FAILED)
                mem = MapAligned(to, data_, from);
        } else {
            mem = MapAligned(MappedLength(bytes), nullptr, 0);
            if (mem != MAP_FAILED && data_) {
                std::memcpy(mem, data_, std::min(allocated_, bytes));
                std::free(data_);
            }
        }
        if (mem == MAP_FAILED)
            throw std::bad_alloc();
        pages_->Advise(static_cast<char*>(mem), MappedLength(bytes));
        data = static_cast<char*>(mem);
        // Fresh pages read as zeros; only the rest of the old last page may
        // still hold bytes from before a shrink.
        if (zeroGrowth && mapped_ && bytes > allocated_) {
            const size_t tail = std::min(bytes, MappedLength(allocated_));
            if (tail > allocated_)
                std::memset(data + allocated_, 0, tail - allocated_);
        }
        mapped_ = true;
        zeroGrowth = false;
    }
#endif
    if (!data) {
        data = static_cast<char*>(std::realloc(data_, bytes));
        if (!data)
            throw std::bad_alloc();
    }
    if (zeroGrowth && bytes > allocated_)
        std::memset(data + allocated_, 0, bytes - allocated_);
    data_ = data;
    allocated_ = bytes;
    resident_ = std::min(resident_, bytes);
    position_ = std::min(position_, bytes);
    highest_ = std::min(highest_, bytes);
}

void TRecordBlock::Seek(TSeekFrom from, int64_t offset, size_t recordSize, size_t chunk)
{
    int64_t target = offset;
    if (from == TSeekFrom::Relative)
        target += static_cast<int64_t>(position_);
    else if (from == TSeekFrom::FromHighest)
        target += static_cast<int64_t>(highest_);
    if (target < 0)
        target = 0;
    const auto wanted = static_cast<size_t>(target);
    if (wanted + recordSize > allocated_) {
        chunk = std::max(chunk, recordSize);
        const size_t missing = wanted + recordSize - allocated_;
        size_t grow = (missing + chunk - 1) / chunk * chunk;
        const size_t quarter = allocated_ / 4 / chunk * chunk;
        grow = std::max(grow, quarter);
        Resize(allocated_ + grow, false);
    }
    position_ = wanted;
}

void TRecordBlock::MakeResidentStep(size_t end)
{
#if defined(__linux__)
    if (mapped_) {
        const size_t length = MappedLength(allocated_);
        if (allocated_ >= HelperFrom) {
            const size_t to = std::min(allocated_, end + HelperAhead);
            pages_->Ahead(data_, length, resident_, to);
            resident_ = to;
        } else {
            const size_t to = std::min(allocated_, end + Ahead);
            pages_->MakeResident(data_, length, resident_, to);
            resident_ = to;
        }
        return;
    }
    constexpr int populateWrite = 23;  // MADV_POPULATE_WRITE, Linux 5.14
    const size_t to = std::min(allocated_, end + Ahead);
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(data_ + resident_) & ~(page - 1);
    const auto stop = reinterpret_cast<uintptr_t>(data_ + to) & ~(page - 1);
    if (stop > start)
        madvise(reinterpret_cast<void*>(start), stop - start, populateWrite);
    resident_ = to;
#else
    resident_ = std::min(allocated_, end);
#endif
}

} // namespace qv
