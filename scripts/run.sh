#!/usr/bin/env bash
# Installs what is missing, builds the tool and starts it. The first run creates
# the demo database in the user's data folder and stores the alias "Quenvale"
# for it (when no alias is stored yet), so Connect opens on the demo at once.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target ibquenvale ibquenvale-demo
./build/app/ibquenvale-demo
exec ./build/app/ibquenvale "$@"
