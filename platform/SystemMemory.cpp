#include "platform/SystemMemory.h"

#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <sys/sysinfo.h>
#endif

namespace qv {

namespace {
TMemoryProbe probe_ = nullptr;
}

TMemoryProbe SetFreePhysicalMemoryProbe(TMemoryProbe probe)
{
    const TMemoryProbe previous = probe_;
    probe_ = probe;
    return previous;
}

uint64_t FreePhysicalMemory()
{
    if (probe_)
        return probe_();
#if defined(__linux__)
    // MemAvailable counts the page cache the kernel gives back on demand; free
    // RAM alone understates what a copy can use.
    if (std::FILE* f = std::fopen("/proc/meminfo", "r")) {
        char line[256];
        unsigned long long kb = 0;
        bool found = false;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
                found = true;
                break;
            }
        std::fclose(f);
        if (found)
            return static_cast<uint64_t>(kb) * 1024u;
    }
    struct sysinfo info {};
    if (sysinfo(&info) == 0)
        return static_cast<uint64_t>(info.freeram) * info.mem_unit;
#endif
    return 0;
}

} // namespace qv
