#pragma once
// What the machine says about its memory, for choices between a fast way that
// needs a second copy of a large block and a slower way that needs none.

#include <cstdint>

namespace qv {

// Bytes of physical memory available to new allocations without swapping
// (MemAvailable on Linux, free RAM where that is unknown); 0 when unknown.
uint64_t FreePhysicalMemory();

// Replaces the measurement, so that a test can stand for a machine short of
// memory; nullptr restores it. Returns the probe that was in place.
using TMemoryProbe = uint64_t (*)();
TMemoryProbe SetFreePhysicalMemoryProbe(TMemoryProbe probe);

} // namespace qv
