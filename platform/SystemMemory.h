#pragma once
// What the machine says about its memory, for choices between a fast way that
// needs a second copy of a large block and a slower way that needs none.

#include <cstdint>

namespace qv {

// Bytes of physical memory available to new allocations without swapping
// (MemAvailable on Linux, free RAM where that is unknown); 0 when unknown.
uint64_t FreePhysicalMemory();

} // namespace qv
