#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Safe to run again: apt-get skips what is already there.
#   --test     also what the interface's browser and window tests need (Debian's Chromium,
#              fonts with Chinese glyphs for the screenshots, a private X display)
#   --windows  also the MinGW-w64 cross compiler and Wine, for scripts/test-windows.sh
set -euo pipefail

WITH_TESTS=0
WITH_WINDOWS=0
for arg in "$@"; do
  case "$arg" in
    --test) WITH_TESTS=1 ;;
    --windows) WITH_WINDOWS=1 ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

PKGS=(
  build-essential cmake ninja-build pkg-config ccache lld git ca-certificates curl
  nlohmann-json3-dev libsimdjson-dev rapidjson-dev libtomlplusplus-dev libfyaml-dev
  libcurl4-openssl-dev libcpp-httplib-dev libasio-dev
  libssl-dev libsodium-dev
  libzip-dev libarchive-dev libzstd-dev liblzma-dev libbz2-dev libbrotli-dev zlib1g-dev
  libspng-dev libpugixml-dev libhowardhinnant-date-dev libfmt-dev libspdlog-dev libpcre2-dev libicu-dev
  libsecret-1-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)
if [ "$WITH_TESTS" -eq 1 ]; then
  PKGS+=(chromium fonts-dejavu-core fonts-droid-fallback)
  # The native window's test: a private X display, and the X tools that find the window,
  # read its size hints and dump its contents.
  PKGS+=(xvfb x11-utils x11-apps)
  # The tray's test: a private session bus, a StatusNotifierWatcher driven over it, and its script.
  PKGS+=(dbus-daemon libglib2.0-bin python3)
  # A German locale made by that test (localedef from the locales' sources): the toolkit must
  # not change how the program reads numbers.
  PKGS+=(locales)
  # One provider terminal is opened through a real terminal window on that display.
  PKGS+=(xterm)
  # Keys pressed on the start-up dialog the way a user does (XTEST).
  PKGS+=(xdotool)
  # What the native window put on the clipboard, read back.
  PKGS+=(xclip)
  # The sync tests' WebDAV server: `rclone serve webdav` on a loopback port.
  PKGS+=(rclone)
  # The formatter the format check runs, at one version: another version formats some
  # constructs differently and would fail a tree formatted by this one.
  PKGS+=(clang-format-14)
  # The check that no program function is called by tests alone (scripts/find-unused.sh).
  PKGS+=(universal-ctags)
  # The real `pgrep` that the desktop-app manager's macOS engine is checked against (a minimal
  # Debian has no procps, and that test would only be skipped).
  PKGS+=(procps)
fi

if [ "$WITH_WINDOWS" -eq 1 ]; then
  # GoogleTest for the cross build is compiled from the googletest package's sources.
  PKGS+=(g++-mingw-w64-x86-64-posix wine wine64)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# One dpkg-query for the whole list and no process per package: a process per package
# took most of a minute on a busy two-core machine, every time a script ran.
declare -A installed=()
while read -r name state; do
  if [ "$state" = "install ok installed" ]; then installed["$name"]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PKGS[@]}" 2>/dev/null || true)
missing=()
for p in "${PKGS[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then
    missing+=("$p")
  fi
done

# npm fetches the pinned SQLite and QuickJS sources at configure time and builds the web
# interface. The machine normally has Node.js and npm already; only bring Debian's when
# there is none.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -y
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The interface's build tools (Vite 8) need Node.js 20.19 or newer.
node_version="$(node --version 2>/dev/null | sed 's/^v//')"
if ! printf '%s\n%s\n' "20.19.0" "$node_version" | sort -V -C; then
  echo "QuvixHub's web interface needs Node.js 20.19 or newer; found ${node_version:-none}." >&2
  echo "Install a newer Node.js, or configure with -DQUVIX_WEB=OFF for a build without the interface." >&2
  exit 1
fi
