#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the whole test suite:
# the database-access layer's tests under AddressSanitizer and
# UndefinedBehaviorSanitizer first, then every test of the normal build (with
# lintian on the Debian package made from it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQUENVALE_SANITIZE=ON -DQUENVALE_BUILD_GUI=OFF
cmake --build build-asan -j"$jobs"
# The client library keeps a few process-lifetime allocations of its own; the list
# names only those, so leaks in the layer still fail the run.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The sanitizer's tracking of dynamically loaded libraries' thread-local blocks
# (the Firebird client and engine are loaded at run time) can record a bogus
# block, and the leak check then crashes at exit ("Tracer caught signal 11"),
# depending on the heap's layout: seen with a stored alias in the user's settings.
export ASAN_OPTIONS="intercept_tls_get_addr=0"
(cd build-asan && ctest -L layer --output-on-failure)

# The normal build uses the distribution's build flags (hardening), so the tests
# run the programs as the Debian package ships them, and the package test makes
# the package from this build instead of compiling a third one.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENVALE_DEBIAN_FLAGS=ON
cmake --build build -j"$jobs"
cd build && ctest --output-on-failure
