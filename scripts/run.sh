#!/usr/bin/env bash
# Installs the dependencies, builds QuvixHub and starts it. Extra arguments go to quvixhub
# (for example --headless or --port 17890).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVIX_TEST_BUILD=OFF -DQUVIX_BUILD_TESTS=OFF -DQUVIX_BUILD_BENCH=OFF
# One job more than cores, for the web packages' install beside the compiles (as scripts/test.sh).
cmake --build build -j "$((JOBS + 1))" --target quvixhub
exec ./build/src/quvixhub "$@"
