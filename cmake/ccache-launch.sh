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
exec "$ccache_program" "$@"
