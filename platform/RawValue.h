#pragma once
// Values read from and written to unaligned byte buffers (engine data areas,
// packed records) without breaking alignment or aliasing rules.

#include <cstring>

namespace qv {

template <typename T>
T LoadRaw(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void StoreRaw(void* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace qv
