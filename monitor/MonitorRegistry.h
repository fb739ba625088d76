#pragma once
// The table in which monitors register while they are attached: one slot per
// monitor holding its process (id, start time, pid namespace), the flags it raised
// and whether it is counted as a reader. With it, whoever finds a monitor
// unanswering can tell a dead one (its process is gone: its counts and flags come
// off for good) from a slow or stopped one (only its monitor count comes off, and
// the monitor puts it back itself once it runs again).
//
// It lives in a named object of its own next to the 2048-byte area, whose layout
// stays as it is. Monitors that do not register (built before the table existed)
// still work: writers fall back to the plain time-out rule for them.
//
// Slot layout (32 bytes, little-endian, at slot index * 32):
//   0  u32 state: 0 free, 1 attaching, 2 counted (its monitor count is in),
//      3 dropped (found unanswering while alive: its monitor count is out),
//      4 leaving (its counts are being taken off by whoever moved it there)
//   4  u32 process id (bytes 0..7 change together, as one 64-bit word)
//   8  u64 the process's start time, in clock ticks after boot (/proc/<pid>/stat
//      field 22); 0 when unknown
//  16  u64 inode of the process's pid namespace; 0 when unknown
//  24  u32 bit c set: the monitor raised the flag of category c
//  28  u32 1 while the monitor is counted in the reader count; whoever turns it
//      to 0 takes that count off
//
// Every change of a slot is a compare-and-swap, so the monitor leaving, a writer
// dropping it and a writer reaping it never take the same count off twice.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class TSharedMemory;

namespace MonitorRegistryLayout {
constexpr std::size_t SlotCount = 32;
constexpr std::size_t SlotSize = 32;
constexpr std::size_t Size = SlotCount * SlotSize;
constexpr std::size_t StateOffset = 0;
constexpr std::size_t PidOffset = 4;
constexpr std::size_t StartTimeOffset = 8;
constexpr std::size_t NamespaceOffset = 16;
constexpr std::size_t FlagsOffset = 24;
constexpr std::size_t ReadingOffset = 28;
} // namespace MonitorRegistryLayout

enum class TMonitorSlotState : uint32_t { Free = 0, Attaching = 1, Counted = 2, Dropped = 3, Leaving = 4 };

// A process as the table records it: the start time and namespace tell a reused
// process id from the process that registered.
struct TProcessIdentity {
    uint32_t Pid = 0;
    uint64_t StartTime = 0;
    uint64_t Namespace = 0;

    static TProcessIdentity Current();
};

enum class TProcessLiveness { Alive, Gone, Unknown };
// Gone when the process has ended (a zombie counts as ended) or its id now names
// another process; Unknown when it lives in another pid namespace.
TProcessLiveness CheckProcess(const TProcessIdentity& process);

// One slot as read.
struct TMonitorSlot {
    TMonitorSlotState State = TMonitorSlotState::Free;
    TProcessIdentity Process;
    uint32_t Flags = 0;
    bool Reading = false;
};

class TMonitorRegistry {
public:
    // Raises EOSError as the other shared objects do.
    explicit TMonitorRegistry(const std::string& name);
    ~TMonitorRegistry();
    TMonitorRegistry(const TMonitorRegistry&) = delete;
    TMonitorRegistry& operator=(const TMonitorRegistry&) = delete;

    TMonitorSlot Read(std::size_t slot) const;

    // Takes a free slot for this process (state attaching); -1 when all are taken.
    int Claim(const TProcessIdentity& self);
    // Fills a claimed slot; the state stays as it is.
    void Fill(std::size_t slot, const TProcessIdentity& self, uint32_t flags);
    // Moves the slot of `pid` from one state to another; false when it is not in it.
    bool Move(std::size_t slot, uint32_t pid, TMonitorSlotState from, TMonitorSlotState to);
    // The reader mark: set by the monitor when it counts in; TakeReading clears it
    // and tells whether this caller did, and so owns the reader count.
    void SetReading(std::size_t slot);
    bool TakeReading(std::size_t slot);

    bool Broken() const;

private:
    std::unique_ptr<TSharedMemory> memory_;
};

} // namespace qv
