#!/bin/sh
# Compiler launcher: runs the compiler through ccache with the settings that let two
# checkouts of the same commit share cached objects, whatever folder each lives in.
#   $1  the folder paths are made relative to (so they read the same in every checkout)
#   $2  the ccache program
#   ... the compiler and its arguments
# Settings already present in the environment win, so a developer can still override them.
base_dir="$1"
ccache_program="$2"
shift 2
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$base_dir}"
# The folder a compile runs in must not enter the hash; debug info carries relative
# paths instead (-ffile-prefix-map, set by the build).
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Precompiled headers need pch_defines and time_macros; a fresh checkout or copy has
# headers with new timestamps, which must not disable direct-mode hits.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# A precompiled header X.gch is built with `-include X`. If an earlier X.gch is still there,
# GCC loads it (the new header is the old one again, whatever changed) and ccache hashes it
# into the key, a key no fresh checkout computes. GCC's PCH differs on every compile (it
# embeds addresses and random bytes) and every object built on it is keyed by its bytes, so
# all of them then miss in every other checkout. Without the earlier file the key is the
# same everywhere, and a checkout gets the header, and so the objects, another one cached.
prev=""
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then
    case "$arg" in
      *.gch) rm -f -- "$arg" ;;
    esac
    break
  fi
  prev="$arg"
done
exec "$ccache_program" "$@"
