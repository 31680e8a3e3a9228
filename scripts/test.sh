#!/usr/bin/env bash
# Installs the dependencies, builds QuvixHub with its tests and runs them all.
#
# With QUVIX_PREBUILD_WINDOWS=1 the Windows cross build of scripts/test-windows.sh runs as one
# more CTest entry (windows.prebuild, tests/CMakeLists.txt) at the lowest priority while the
# Linux tests run: those spend much of their time waiting on browsers, the window under Xvfb
# and child processes, and the compiler takes the cores they leave idle; test-windows.sh then
# finds the tree built. The entry waits for the native window's test, whose first look at the
# window's frame hints races the page, and takes a test slot of its own.
# The short GoogleTest suites run in groups of about 120 tests, one process each
# (cmake/gtest_suites.cmake); QUVIX_TEST_GROUP_TESTS=N sets another size, 0 an entry per suite.
set -euo pipefail
cd "$(dirname "$0")/.."
PREBUILD_WINDOWS=OFF
if [ "${QUVIX_PREBUILD_WINDOWS:-0}" = "1" ]; then PREBUILD_WINDOWS=ON; fi
if [ "$PREBUILD_WINDOWS" = ON ]; then
  bash scripts/install-deps.sh --test --windows
else
  bash scripts/install-deps.sh --test
fi
JOBS="$(nproc 2>/dev/null || echo 2)"
# No benchmarks: no test runs them, and their batch was 53 of a clean build's 1197
# compile-seconds. A build configured without this script builds them (QUVIX_BUILD_BENCH is ON
# by default).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVIX_TEST_BUILD=ON -DQUVIX_BUILD_BENCH=OFF \
  -DQUVIX_TEST_GROUP_TESTS="${QUVIX_TEST_GROUP_TESTS:-120}" -DQUVIX_PREBUILD_WINDOWS_ENTRY="$PREBUILD_WINDOWS"
# One job more than cores: compiles never take more than the cores (the compile pool of
# cmake/build_speed.cmake), so the extra job runs the package installs, which mostly wait on
# the network and the disk, beside them.
cmake --build build -j "$((JOBS + 1))"

# Up to twice as many tests as cores: the browser and window tests spend about two thirds of
# their time waiting (on page loads, the program's answers, child processes), so one test per
# core leaves the cores half idle. On a large machine four more are enough to fill it; more
# only adds load that the timing of the window tests feels. The Windows cross build's entry
# takes one more.
EXTRA_JOBS=$(( JOBS < 4 ? JOBS : 4 ))
if [ "$PREBUILD_WINDOWS" = ON ]; then EXTRA_JOBS=$((EXTRA_JOBS + 1)); fi
TEST_JOBS="${QUVIX_TEST_JOBS:-$((JOBS + EXTRA_JOBS))}"
cd build
exec ctest --output-on-failure -j "$TEST_JOBS" --timeout 300
