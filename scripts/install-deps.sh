#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Safe to run again: apt-get skips what is already there.
#   --windows  also the MinGW-w64 cross compiler and Wine, for scripts/test-windows.sh
set -euo pipefail

PKGS=(
  build-essential cmake ninja-build pkg-config ccache lld git ca-certificates curl
  nlohmann-json3-dev libsimdjson-dev rapidjson-dev libtomlplusplus-dev libfyaml-dev
  libcurl4-openssl-dev libcpp-httplib-dev libasio-dev
  libssl-dev libsodium-dev
  libzip-dev libarchive-dev libzstd-dev liblzma-dev libbz2-dev libbrotli-dev zlib1g-dev
  libspng-dev libpugixml-dev libhowardhinnant-date-dev libfmt-dev libspdlog-dev libpcre2-dev
  libsecret-1-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
)

if [ "${1:-}" = "--windows" ]; then
  # GoogleTest for the cross build is compiled from the googletest package's sources.
  PKGS+=(g++-mingw-w64-x86-64-posix wine wine64)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# npm fetches the pinned SQLite and QuickJS sources at configure time. The machine
# normally has Node.js and npm already; only bring Debian's when there is none.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -y
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
