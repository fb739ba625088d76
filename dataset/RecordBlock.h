#pragma once
// One block of the dataset's record memory: the record cache, or the block of
// saved copies that cached updates keep. Records are written at a position that
// the block grows to reach, and read back by offset.
//
// The block owns its memory and gives it back when it is freed, moved from or
// destroyed. Small blocks come from the heap. Large ones are mapped from the
// system directly: they grow by remapping (no copy, no second block alive during
// the move), their new pages come zeroed without being touched, freeing them
// returns the memory at once, and they start on a large-page boundary so large
// pages can back every byte. Whether large or ordinary pages back them is chosen
// by what each has just cost (PageChoice.h): on a virtual machine that hands
// freed memory back to its host either can be the cheaper, by far. A large block
// is made resident by a helper thread ahead of the rows (ResidentPages.h).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qv {

class TResidentPages;

class TRecordBlock {
public:
    TRecordBlock();
    ~TRecordBlock();
    TRecordBlock(TRecordBlock&& other) noexcept;
    TRecordBlock& operator=(TRecordBlock&& other) noexcept;
    TRecordBlock(const TRecordBlock&) = delete;
    TRecordBlock& operator=(const TRecordBlock&) = delete;

    char* Data() const { return data_; }
    size_t Allocated() const { return allocated_; }
    // Where the next record goes, and the end of the highest record written.
    size_t Position() const { return position_; }
    size_t Highest() const { return highest_; }
    // Whether the memory is mapped from the system rather than taken from the heap.
    bool Mapped() const { return mapped_; }

    // The `size` bytes at offset `at` where they lie wholly in the block; nullptr otherwise.
    char* At(size_t at, size_t size) const { return at + size <= allocated_ ? data_ + at : nullptr; }

    // Grows or shrinks the block to `bytes`, keeping what fits. Grown bytes are
    // zeroed unless the caller writes them before it reads them. Raises
    // std::bad_alloc when the system has no room.
    void Resize(size_t bytes, bool zeroGrowth = true);
    // Gives the memory back; the block is empty again.
    void Free();
    // Nothing written any more; the memory stays.
    void Rewind() { position_ = highest_ = 0; }

    enum class TSeekFrom { Absolute, Relative, FromHighest };
    // Moves the position (below 0 counts as 0) and grows the block so that a
    // record of `recordSize` bytes fits there: by whole chunks, and at least by a
    // quarter of what is held, so that filling a large cache copies each byte a
    // bounded number of times. The grown part is not zeroed: records are written
    // whole before they are read, and untouched pages stay out of resident memory.
    void Seek(TSeekFrom from, int64_t offset, size_t recordSize, size_t chunk);
    // The record at the position has been written.
    void Wrote(size_t recordSize)
    {
        if (position_ + recordSize > highest_)
            highest_ = position_ + recordSize;
    }
    // Makes the pages up to `end` resident ahead of the rows that fill them, a
    // few megabytes at a time (for a large block, on a helper thread): faulting
    // a large cache in page by page as rows arrive costs more. Where the system
    // cannot, pages are faulted in as they are written.
    void MakeResident(size_t end)
    {
        if (end > resident_)  // every fetched row asks; a step is rare
            MakeResidentStep(end);
    }

private:
    void MakeResidentStep(size_t end);

    char* data_ = nullptr;
    size_t allocated_ = 0;
    size_t position_ = 0;
    size_t highest_ = 0;
    size_t resident_ = 0;  // bytes from the start made resident ahead of the rows
    bool mapped_ = false;
    std::unique_ptr<TResidentPages> pages_;  // for a mapped block
};

} // namespace qv
