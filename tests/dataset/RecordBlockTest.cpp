// The record block alone (no engine needed): growth from the heap into mapped
// memory on large-page boundaries, zeroed growth also after a shrink, positions
// that grow the block by chunks, moves that hand the memory over, and freeing
// that gives mapped memory back to the system.
#include "dataset/RecordBlock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace qv;

namespace {

constexpr size_t MB = 1u << 20;

bool AllZero(const char* data, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        if (data[i] != 0)
            return false;
    return true;
}

// Whether the page at `address` is still mapped in this process.
bool Mapped(const void* address)
{
    unsigned char state = 0;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) & ~(page - 1));
    return mincore(start, page, &state) == 0 || errno != ENOMEM;
}

} // namespace

TEST(RecordBlockTest, GrowsFromTheHeapIntoLargePagesKeepingContentAndZeroingGrowth)
{
    TRecordBlock block;
    EXPECT_EQ(block.Data(), nullptr);
    block.Resize(1000);
    ASSERT_NE(block.Data(), nullptr);
    EXPECT_FALSE(block.Mapped());
    EXPECT_TRUE(AllZero(block.Data(), 0, 1000));
    std::memset(block.Data(), 'a', 1000);
    block.Resize(400);
    block.Resize(3000);
    EXPECT_TRUE(AllZero(block.Data(), 400, 3000)) << "the bytes dropped by the shrink come back as zeros";

    // From 1 MB on the block is mapped, starts on a 2 MB boundary, and keeps what the heap held.
    block.Resize(MB);
    EXPECT_TRUE(block.Mapped());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Data()) % (2 * MB), 0u);
    EXPECT_EQ(std::string(block.Data(), 400), std::string(400, 'a'));
    EXPECT_TRUE(AllZero(block.Data(), 400, MB));

    std::memset(block.Data(), 'b', MB);
    block.Resize(9 * MB);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block.Data()) % (2 * MB), 0u);
    EXPECT_EQ(std::string(block.Data(), MB), std::string(MB, 'b'));
    EXPECT_TRUE(AllZero(block.Data(), MB, 9 * MB));

    // Shrunk within one large page and grown again: the old bytes of that page are zeroed.
    std::memset(block.Data(), 'c', 9 * MB);
    block.Resize(8 * MB + 100);
    block.Resize(9 * MB);
    EXPECT_EQ(block.Data()[8 * MB + 99], 'c');
    EXPECT_TRUE(AllZero(block.Data(), 8 * MB + 100, 9 * MB));
    // Unless the caller will write the grown part itself.
    block.Resize(8 * MB + 100);
    block.Resize(9 * MB, false);
    EXPECT_EQ(block.Allocated(), 9 * MB);
}

TEST(RecordBlockTest, FreeMoveAndDestructionGiveTheMemoryBack)
{
    const char* first;
    {
        TRecordBlock block;
        block.Resize(4 * MB);
        first = block.Data();
        std::memset(block.Data(), 'x', 4 * MB);
        block.Seek(TRecordBlock::TSeekFrom::Absolute, 100, 10, 10);
        block.Wrote(10);

        TRecordBlock moved(std::move(block));
        EXPECT_EQ(block.Data(), nullptr);
        EXPECT_EQ(block.Allocated(), 0u);
        EXPECT_EQ(block.Position(), 0u);
        EXPECT_EQ(moved.Data(), first);
        EXPECT_EQ(moved.Position(), 100u);
        EXPECT_EQ(moved.Highest(), 110u);

        TRecordBlock other;
        other.Resize(2 * MB);
        const char* second = other.Data();
        other = std::move(moved);  // the memory other held goes back
        EXPECT_FALSE(Mapped(second));
        EXPECT_EQ(other.Data(), first);
        EXPECT_EQ(other.Data()[4 * MB - 1], 'x');
        EXPECT_TRUE(Mapped(first));

        other.Free();
        EXPECT_FALSE(Mapped(first));
        EXPECT_EQ(other.Data(), nullptr);
        EXPECT_EQ(other.Allocated(), 0u);
        EXPECT_FALSE(other.Mapped());

        other.Resize(3 * MB);
        first = other.Data();
    }
    EXPECT_FALSE(Mapped(first)) << "destroyed with the block";
}

TEST(RecordBlockTest, SeekingGrowsByChunksAndAQuarterOfWhatIsHeld)
{
    TRecordBlock block;
    const size_t record = 100, chunk = 1000;
    block.Seek(TRecordBlock::TSeekFrom::Absolute, 0, record, chunk);
    EXPECT_EQ(block.Allocated(), chunk);
    block.Seek(TRecordBlock::TSeekFrom::Absolute, 900, record, chunk);
    EXPECT_EQ(block.Allocated(), chunk) << "the record fits exactly";
    block.Seek(TRecordBlock::TSeekFrom::Absolute, 950, record, chunk);
    EXPECT_EQ(block.Allocated(), 2 * chunk);
    block.Seek(TRecordBlock::TSeekFrom::Absolute, 5500, record, chunk);
    EXPECT_EQ(block.Allocated(), 6 * chunk) << "whole chunks up to the record";
    block.Wrote(record);
    EXPECT_EQ(block.Highest(), 5600u);

    block.Seek(TRecordBlock::TSeekFrom::Absolute, 100000, record, chunk);
    const size_t held = block.Allocated();
    block.Seek(TRecordBlock::TSeekFrom::Relative, static_cast<int64_t>(held - 100000), record, chunk);
    EXPECT_EQ(block.Allocated(), held + held / 4 / chunk * chunk) << "a quarter of what is held";

    block.Seek(TRecordBlock::TSeekFrom::FromHighest, 0, record, chunk);
    EXPECT_EQ(block.Position(), 5600u);
    block.Seek(TRecordBlock::TSeekFrom::Relative, -10000, record, chunk);
    EXPECT_EQ(block.Position(), 0u) << "below the start counts as the start";

    block.Rewind();
    EXPECT_EQ(block.Highest(), 0u);
    EXPECT_EQ(block.Allocated(), held + held / 4 / chunk * chunk) << "the memory stays";
    EXPECT_EQ(block.At(block.Allocated() - record, record), block.Data() + block.Allocated() - record);
    EXPECT_EQ(block.At(block.Allocated() - record + 1, record), nullptr);
}

TEST(RecordBlockTest, AHelperMakesALargeBlockResidentWhileItGrowsAndMoves)
{
    // Rows written as the dataset writes them, into a block that remaps many
    // times while the helper works ahead: every byte stays, and a block freed
    // or moved with the helper running gives its memory back.
    const size_t record = 853, chunk = record * 32, rows = 120000;  // 100 MB
    std::vector<char*> starts;
    {
        TRecordBlock block;
        for (size_t i = 0; i < rows; ++i) {
            block.Seek(TRecordBlock::TSeekFrom::Absolute, static_cast<int64_t>(i * record), record, chunk);
            block.MakeResident(block.Position() + record);
            std::memset(block.Data() + block.Position(), static_cast<char>('a' + i % 26), record);
            block.Wrote(record);
            if (starts.empty() || starts.back() != block.Data())
                starts.push_back(block.Data());
        }
        EXPECT_GT(starts.size(), 2u) << "the block moved while it grew";
        size_t wrong = 0;
        for (size_t i = 0; i < rows; ++i)
            wrong += block.Data()[i * record] != static_cast<char>('a' + i % 26) ||
                     block.Data()[i * record + record - 1] != static_cast<char>('a' + i % 26);
        EXPECT_EQ(wrong, 0u);

        TRecordBlock moved(std::move(block));
        moved.MakeResident(moved.Allocated());
        char* last = moved.Data();
        moved.Free();
        EXPECT_FALSE(Mapped(last));
    }
}
