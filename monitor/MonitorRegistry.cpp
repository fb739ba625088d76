/*
 * Keeps the shared table of attached monitors and judges whether a registered process still runs.
 * Claim takes a slot, Fill stores the details and Move changes the state, while Read gives others
 * a view of it. State and process id share one 64-bit word, so a single compare-and-swap decides
 * who wins a change. CheckProcess compares a recorded identity with what /proc reports now.
 */
#include "monitor/MonitorRegistry.h"

#include "platform/SharedObjects.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

using namespace MonitorRegistryLayout;

// The id takes the high half and the state the low: process 5 in state counted (2) gives
// 0x0000000500000002. Little-endian storage puts the state at offset 0 and the id at 4.
uint64_t Word(uint32_t pid, TMonitorSlotState state)
{
    return static_cast<uint64_t>(pid) << 32 | static_cast<uint32_t>(state);
}

// What /proc/<pid>/stat tells: the state letter and the start time (field 22).
struct TProcStat {
    char State = '?';
    uint64_t StartTime = 0;
};

// NoProc means /proc gave no usable answer, which must not pass for a missing process;
// CheckProcess then falls back to kill.
enum class TStatResult { Read, NoProcess, NoProc };

TStatResult ReadProcStat(uint32_t pid, TProcStat& stat)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // ENOENT alone could also mean that /proc is not mounted, so the process's own entry must be
    // readable before the other counts as gone.
    if (fd < 0)
        return errno == ENOENT && access("/proc/self/stat", R_OK) == 0 ? TStatResult::NoProcess : TStatResult::NoProc;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return TStatResult::NoProcess; // ended between the open and the read
    text[n] = 0;
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const char* p = std::strrchr(text, ')');
    if (!p)
        return TStatResult::NoProc;
    // Skipped fields do not count in sscanf's result, so 2 means that both the state and the start
    // time were read.
    unsigned long long start = 0;
    // Fields 3 (state) to 22 (start time); the ones between are skipped.
    if (std::sscanf(p + 1, " %c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                    &stat.State, &start) != 2)
        return TStatResult::NoProc;
    stat.StartTime = start;
    return TStatResult::Read;
}

uint64_t PidNamespace()
{
    struct stat st {};
    return stat("/proc/self/ns/pid", &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}

} // namespace

TProcessIdentity TProcessIdentity::Current()
{
    TProcessIdentity self;
    self.Pid = static_cast<uint32_t>(getpid());
    TProcStat stat;
    if (ReadProcStat(self.Pid, stat) == TStatResult::Read)
        self.StartTime = stat.StartTime;
    self.Namespace = PidNamespace();
    return self;
}

TProcessLiveness CheckProcess(const TProcessIdentity& process)
{
    // Tested first because kill with id 0 addresses the caller's own process group and would make
    // an empty identity look alive.
    if (process.Pid == 0)
        return TProcessLiveness::Gone;
    const uint64_t ours = PidNamespace();
    // Must precede the /proc lookup: in another namespace the same number names an unrelated
    // process. A 0 on either side means unknown and skips the test.
    if (process.Namespace != 0 && ours != 0 && process.Namespace != ours)
        return TProcessLiveness::Unknown;
    TProcStat stat;
    switch (ReadProcStat(process.Pid, stat)) {
    case TStatResult::NoProcess:
        return TProcessLiveness::Gone;
    case TStatResult::Read:
        if (stat.State == 'Z' || stat.State == 'X')
            return TProcessLiveness::Gone;
        // Detects a reused id: recorded start 5000, but the process now holding the id started at
        // 9000. A recorded 0 skips this, leaving only the id to go by.
        if (process.StartTime != 0 && stat.StartTime != process.StartTime)
            return TProcessLiveness::Gone;
        return TProcessLiveness::Alive;
    case TStatResult::NoProc:
        break;
    }
    // Without /proc only the id can be asked about.
    if (kill(static_cast<pid_t>(process.Pid), 0) != 0 && errno == ESRCH)
        return TProcessLiveness::Gone;
    // Also reached when kill fails with EPERM, which means that the process exists but belongs to
    // another user.
    return TProcessLiveness::Alive;
}

TMonitorRegistry::TMonitorRegistry(const std::string& name)
    : memory_(std::make_unique<TSharedMemory>(name, Size))
{
}

// Defined here because the header only declares TSharedMemory, and unique_ptr needs the complete
// type to delete it.
TMonitorRegistry::~TMonitorRegistry() = default;

namespace {

// The flags of slot 2 are at 2 * 32 + 24 = 88. Callers must pass a slot below SlotCount, and new
// fields must stay aligned to their size, as atomic_ref requires.
template <typename T> std::atomic_ref<T> At(const TSharedMemory& memory, std::size_t slot, std::size_t offset)
{
    return std::atomic_ref<T>(*reinterpret_cast<T*>(memory.Data() + slot * SlotSize + offset));
}

} // namespace

TMonitorSlot TMonitorRegistry::Read(std::size_t slot) const
{
    TMonitorSlot result;
    // One load keeps state and id consistent with each other. The fields below are loaded
    // separately, so they may already reflect a later change of the slot.
    const uint64_t word = At<uint64_t>(*memory_, slot, StateOffset).load();
    result.State = static_cast<TMonitorSlotState>(static_cast<uint32_t>(word));
    result.Process.Pid = static_cast<uint32_t>(word >> 32);
    result.Process.StartTime = At<uint64_t>(*memory_, slot, StartTimeOffset).load();
    result.Process.Namespace = At<uint64_t>(*memory_, slot, NamespaceOffset).load();
    result.Flags = At<uint32_t>(*memory_, slot, FlagsOffset).load();
    result.Reading = At<uint32_t>(*memory_, slot, ReadingOffset).load() != 0;
    return result;
}

int TMonitorRegistry::Claim(const TProcessIdentity& self)
{
    for (std::size_t slot = 0; slot < SlotCount; ++slot) {
        // Reset for each slot, since a failed compare-and-swap overwrites it with the value found.
        // Free means the whole word is 0, id included.
        uint64_t expected = 0;
        if (At<uint64_t>(*memory_, slot, StateOffset)
                .compare_exchange_strong(expected, Word(self.Pid, TMonitorSlotState::Attaching)))
            return static_cast<int>(slot);
    }
    return -1;
}

// Uses plain stores, so only the process that claimed the slot may call it. Clearing the reading
// mark keeps an earlier holder's from counting for this one.
void TMonitorRegistry::Fill(std::size_t slot, const TProcessIdentity& self, uint32_t flags)
{
    At<uint64_t>(*memory_, slot, StartTimeOffset).store(self.StartTime);
    At<uint64_t>(*memory_, slot, NamespaceOffset).store(self.Namespace);
    At<uint32_t>(*memory_, slot, FlagsOffset).store(flags);
    At<uint32_t>(*memory_, slot, ReadingOffset).store(0);
}

bool TMonitorRegistry::Move(std::size_t slot, uint32_t pid, TMonitorSlotState from, TMonitorSlotState to)
{
    uint64_t expected = Word(pid, from);
    // Free is stored as 0, without the id, or Claim would never match the slot again. Having the
    // id in `expected` makes the move fail if another process has taken the slot since.
    return At<uint64_t>(*memory_, slot, StateOffset)
        .compare_exchange_strong(expected, to == TMonitorSlotState::Free ? 0 : Word(pid, to));
}

void TMonitorRegistry::SetReading(std::size_t slot) { At<uint32_t>(*memory_, slot, ReadingOffset).store(1); }

bool TMonitorRegistry::TakeReading(std::size_t slot)
{
    // The exchange returns the old value, so of several callers racing for one mark just one gets
    // true and takes the reader count off.
    return At<uint32_t>(*memory_, slot, ReadingOffset).exchange(0) != 0;
}

bool TMonitorRegistry::Broken() const { return memory_->Broken(); }

} // namespace qv
