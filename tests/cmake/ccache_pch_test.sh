#!/bin/sh
# Objects built on a precompiled header must be found in the compiler cache by another
# checkout of the same sources, also after the developer's build folder rebuilt the header
# over its earlier one. Runs a real compiler and ccache, with a cache of its own.
#   $1  cmake/ccache-launch.sh      $2  the C++ compiler
# Exits 77 (skipped) where ccache is not installed.
set -eu
launcher="$1"
cxx="$2"
ccache_program="$(command -v ccache)" || { echo "ccache is not installed"; exit 77; }
work="$(mktemp -d "${TMPDIR:-/tmp}/quvix-pch-cache.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# Only this test's cache and the launcher's own settings count.
unset CCACHE_DISABLE CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_SLOPPINESS CCACHE_RECACHE CCACHE_READONLY
export CCACHE_DIR="$work/cache" CCACHE_CONFIGPATH="$work/ccache.conf"
: >"$CCACHE_CONFIGPATH"

# A checkout: a header to precompile and one source, built in its own build folder.
checkout() {
  mkdir -p "$work/$1/src" "$work/$1/build"
  printf '#include <string>\n#include <vector>\n' >"$work/$1/build/pch.hxx"
  printf '/* empty */\n' >"$work/$1/build/pch.hxx.cxx"
}
source_version() {
  printf 'std::string quvix_pch_probe() { return "%s"; }\n' "$2" >"$work/$1/src/a.cpp"
}
compile() { # $1 checkout, then the compiler's arguments
  (cd "$work/$1/build" && shift && sh "$launcher" "$work" "$ccache_program" "$cxx" -std=c++17 "$@")
}
build_pch() {
  compile "$1" -x c++-header -include "$work/$1/build/pch.hxx" -o pch.hxx.gch -c "$work/$1/build/pch.hxx.cxx"
}
build_object() {
  compile "$1" -Winvalid-pch -Werror -include "$work/$1/build/pch.hxx" -o a.o -c "$work/$1/src/a.cpp"
}
hits() {
  "$ccache_program" --print-stats | awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { n += $2 } END { print n + 0 }'
}

# The developer's folder: a first build, the header rebuilt over its earlier self (as
# after a change of flags), then the sources of a newer commit built on it.
checkout dev
source_version dev one
build_pch dev
build_object dev
build_pch dev
source_version dev two
build_object dev

# A fresh checkout of the newer commit elsewhere finds every step in the cache.
checkout ci
source_version ci two
"$ccache_program" --zero-stats >/dev/null
build_pch ci
build_object ci
found="$(hits)"
if [ "$found" -ne 2 ]; then
  echo "the fresh checkout found $found of its 2 compiles in the cache, expected both" >&2
  "$ccache_program" --print-stats | grep -E 'cache_(hit|miss)' >&2
  exit 1
fi
echo "both compiles of the fresh checkout were cache hits"
