/*
 * Holds the provider in a function-local static, built on first use, so it can be installed even
 * during static initialization.
 */
#include "connection/KDXTraceHook.h"

#include <utility>

namespace qv {

namespace {

TKDXTraceHookProvider& Provider()
{
    static TKDXTraceHookProvider provider;
    return provider;
}

} // namespace

void InstallTraceHookProvider(TKDXTraceHookProvider provider) { Provider() = std::move(provider); }

TKDXTraceHook* CurrentTraceHook() { return Provider() ? Provider()() : nullptr; }

} // namespace qv
