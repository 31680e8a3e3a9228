#!/usr/bin/env bash
# Cross builds the Windows platform layer and the portable modules it rests on with
# MinGW-w64 (build-win/) and runs their tests under Wine, headless, in a throwaway prefix.
#   --build-only  only the cross build, no Wine (scripts/test.sh runs it alongside the
#                 Linux tests, so the run here finds the tree built)
#   --idle        at the lowest priority while its parent (CTest) runs other children:
#                 SCHED_IDLE where chrt has it (its compiles then run only on a core no other
#                 process wants at that moment), else nice 19 throughout
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_ONLY=0
IDLE=0
for arg in "$@"; do
  case "$arg" in
    --build-only) BUILD_ONLY=1 ;;
    --idle) IDLE=1 ;;
    *) echo "test-windows.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done
if [ "$IDLE" -eq 1 ]; then
  args=()
  [ "$BUILD_ONLY" -eq 1 ] && args+=(--build-only)
  if ! command -v chrt >/dev/null 2>&1 || ! chrt --idle 0 true 2>/dev/null; then
    exec nice -n 19 bash "$0" "${args[@]}"
  fi
  # Idle only while other work of the process that started this one (CTest) runs: once this
  # is the last of its children, the build takes the cores at the normal priority (which
  # needs the privilege to raise it; without, it stays idle). Parents are switched before
  # their children are listed, so a process started meanwhile inherits the normal policy.
  runner=$PPID
  chrt --idle 0 bash "$0" "${args[@]}" &
  build=$!
  normal=0
  while kill -0 "$build" 2>/dev/null; do
    if [ "$normal" -eq 0 ] && [ -z "$(ps -o pid= --ppid "$runner" | grep -vw "$$")" ]; then
      normal=1
      queue=("$build")
      while [ ${#queue[@]} -gt 0 ]; do
        pid=${queue[0]}
        queue=("${queue[@]:1}")
        chrt --other -a -p 0 "$pid" >/dev/null 2>&1 || true
        mapfile -t -O ${#queue[@]} queue < <(ps -o pid= --ppid "$pid" | tr -d ' ')
      done
    fi
    sleep 1
  done
  wait "$build"
  exit $?
fi
bash scripts/install-deps.sh --windows
JOBS="${QUVIX_JOBS:-$(nproc 2>/dev/null || echo 2)}"

cross_build() {
  cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DQUVIX_WINDOWS_PLATFORM_TESTS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVIX_TEST_BUILD=ON
  cmake --build build-win -j "$JOBS"
}
if [ "$BUILD_ONLY" -eq 1 ]; then
  cross_build
  exit 0
fi

WINEPREFIX="$(mktemp -d /tmp/quvix-wine.XXXXXX)"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
# No window may open: no display, no debugger on the crash test's child, no Mono or Gecko
# installer prompts while the prefix is made.
unset DISPLAY WAYLAND_DISPLAY
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# Making the prefix takes half a minute of mostly waiting: it runs while the cross build does.
wineboot --init >/dev/null 2>&1 &
wineboot_pid=$!

cross_build

wait "$wineboot_pid"
wineserver -w
# Windows without a display: Wine's null display driver gives programs real top-level windows
# (which the install-folder close test posts WM_CLOSE to) and never shows one.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
wineserver -w
# A directory symbolic link made on the host side, which Wine reports as a directory reparse
# point (it cannot make one itself): the tree deletion test checks that it is never walked into.
link_fixture="$WINEPREFIX/drive_c/quvix-link-fixture"
mkdir -p "$link_fixture/target" "$link_fixture/tree/app"
echo keep > "$link_fixture/target/keep.txt"
ln -s "$link_fixture/target" "$link_fixture/tree/app/linked"
export QUVIX_WINE_LINK_FIXTURE='C:\quvix-link-fixture'

cd build-win
# Wine now and then refuses a CreateProcess with "Internal error" (1359) that the same program
# never meets on a second run; one more run tells that apart from a failure of ours.
ctest --output-on-failure --timeout 600 --repeat until-pass:2
