#!/usr/bin/env bash
# Installs the dependencies, builds QuvixHub with its tests and runs them all.
#
# With QUVIX_PREBUILD_WINDOWS=1 the Windows cross build of scripts/test-windows.sh runs at
# the lowest priority while the Linux tests run: those spend much of their time waiting on
# browsers, the window under Xvfb and child processes, and the compiler takes the cores they
# leave idle; test-windows.sh then finds the tree built. It is off by default: on a busy
# machine the extra load can make the window test read the window's frame hints after the
# page has already changed them.
set -euo pipefail
cd "$(dirname "$0")/.."
PREBUILD_WINDOWS=0
if [ "${QUVIX_PREBUILD_WINDOWS:-0}" = "1" ]; then PREBUILD_WINDOWS=1; fi
if [ "$PREBUILD_WINDOWS" -eq 1 ]; then
  bash scripts/install-deps.sh --test --windows
else
  bash scripts/install-deps.sh --test
fi
JOBS="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVIX_TEST_BUILD=ON
# One job more than cores: compiles never take more than the cores (the compile pool of
# cmake/build_speed.cmake), so the extra job runs the package installs, which mostly wait on
# the network and the disk, beside them.
cmake --build build -j "$((JOBS + 1))"

windows_pid=""
if [ "$PREBUILD_WINDOWS" -eq 1 ]; then
  # Its output is kept in a file; a failure shows again, in full, when test-windows.sh builds.
  nice -n 19 bash scripts/test-windows.sh --build-only >build/windows-prebuild.log 2>&1 &
  windows_pid=$!
fi
status=0
# Up to twice as many tests as cores: the browser and window tests spend about two thirds of
# their time waiting (on page loads, the program's answers, child processes), so one test per
# core leaves the cores half idle. On a large machine four more are enough to fill it; more
# only adds load that the timing of the window tests feels.
EXTRA_JOBS=$(( JOBS < 4 ? JOBS : 4 ))
TEST_JOBS="${QUVIX_TEST_JOBS:-$((JOBS + EXTRA_JOBS))}"
(cd build && ctest --output-on-failure -j "$TEST_JOBS" --timeout 300) || status=$?
if [ -n "$windows_pid" ]; then
  wait "$windows_pid" || echo "The Windows cross build failed here (build/windows-prebuild.log); test-windows.sh builds it again."
fi
exit "$status"
