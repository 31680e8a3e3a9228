#!/usr/bin/env bash
# The tool tests on a machine that has the clients' tools installed: a global npm Codex in
# /usr (/usr/bin/codex launching /usr/lib/node_modules/@openai/codex, npm's own global prefix
# here), a native Claude Code in /usr/local/bin, more tools in a folder on the PATH, in the
# folder NPM_CONFIG_PREFIX names and in the home's ~/.local/bin and ~/.npm-global. Each test
# must find only its fixture's tools: every installed one here logs that it ran, and after the
# run each must be as it was (none uninstalled, replaced or changed).
#
# The system folders get their tools in a mount namespace of this script's own, as overlays
# whose upper layer is a throwaway folder: nothing is written to the machine's /usr.
#
#   $1  the test program          $2  quvixhub          $3  the page's folder (web/)
#   $4  Node.js (or "")           $5  Chromium (or "")  $6  the GoogleTest filter
# Exits 77 (skipped) where no mount namespace or overlay can be made.
set -euo pipefail
tests_program="$1"
quvixhub="$2"
web_dir="$3"
node_program="$4"
chromium_program="$5"
filter="$6"

if [ "${QUVIX_MACHINE_TOOLS_INSIDE:-}" != 1 ]; then
  work="$(mktemp -d "${TMPDIR:-/tmp}/quvix-machine-tools.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  # Root makes the namespace itself; anyone else maps themselves to root in a user namespace
  # of their own.
  unshare_flags=(-m)
  [ "$(id -u)" = 0 ] || unshare_flags=(-r -m)
  if ! unshare "${unshare_flags[@]}" true 2>/dev/null; then
    echo "no mount namespace can be made here (unshare ${unshare_flags[*]})"
    exit 77
  fi
  QUVIX_MACHINE_TOOLS_INSIDE=1 QUVIX_MACHINE_TOOLS_WORK="$work" \
    unshare "${unshare_flags[@]}" bash "$0" "$@"
  exit $?
fi

work="$QUVIX_MACHINE_TOOLS_WORK"
ran="$work/ran.log"
: >"$ran"
mount --make-rprivate /

# An installed tool: says a version, and logs where it was run from and by what.
decoy() { # $1 the file
  mkdir -p "$(dirname "$1")"
  printf '#!/bin/sh\necho "$0 $* (run by: $(tr "\\\\0" " " < /proc/$PPID/cmdline | cut -c1-300))" >> %q\necho 9.9.9\n' \
    "$ran" >"$1"
  chmod 755 "$1"
}
# An npm global install of `package` as `tool` under `lib` (its node_modules' parent) with the
# launcher in `bin`, linked the way npm links it.
npm_install() { # $1 bin  $2 lib  $3 tool  $4 package
  local dir="$2/node_modules/$4"
  decoy "$dir/bin/$3.js"
  printf '{"name":"%s","version":"9.9.9","bin":{"%s":"bin/%s.js"}}\n' "$4" "$3" "$3" >"$dir/package.json"
  mkdir -p "$1"
  ln -sfn "$(realpath --relative-to="$1" "$dir/bin/$3.js")" "$1/$3"
}
# `target` seen with the files of `upper` over it (the upper layer also takes the writes).
overlay() { # $1 target  $2 name
  [ -d "$1" ] || return 0
  mkdir -p "$work/$2.upper" "$work/$2.work"
  cp -a "$work/$2.layer/." "$work/$2.upper/"
  mount -t overlay overlay -o "lowerdir=$1,upperdir=$work/$2.upper,workdir=$work/$2.work" "$1" || {
    echo "no overlay can be mounted on $1 here"
    exit 77
  }
}

# /usr/bin/codex -> ../lib/node_modules/@openai/codex/bin/codex.js, as `npm i -g` as root puts it.
mkdir -p "$work/usr-bin.layer" "$work/usr-lib.layer"
npm_install "$work/usr-bin.layer" "$work/usr-lib.layer" codex @openai/codex
npm_install "$work/usr-bin.layer" "$work/usr-lib.layer" gemini @google/gemini-cli
# The launcher links are made for the layers' places, then moved with them.
for tool in codex gemini; do
  ln -sfn "../lib/node_modules/$(readlink "$work/usr-bin.layer/$tool" | sed 's|.*node_modules/||')" \
    "$work/usr-bin.layer/$tool"
done
mkdir -p "$work/usr-local-bin.layer"
decoy "$work/usr-local-bin.layer/claude"
decoy "$work/usr-local-bin.layer/opencode"

overlay /usr/bin usr-bin
overlay /usr/lib usr-lib
overlay /usr/local/bin usr-local-bin

# The user's side: a folder on the PATH, npm's prefix, the home's own folders.
decoys="$work/decoys"
for tool in codex claude gemini opencode copilot grok kimi qwen pi omp hermes agy dsh mcode openclaw; do
  decoy "$decoys/path-bin/$tool"
done
npm_install "$decoys/npm-prefix/bin" "$decoys/npm-prefix/lib" codex @openai/codex
npm_install "$decoys/npm-prefix/bin" "$decoys/npm-prefix/lib" claude @anthropic-ai/claude-code
decoy "$decoys/home/.local/bin/claude"
npm_install "$decoys/home/.npm-global/bin" "$decoys/home/.npm-global/lib" codex @openai/codex

export PATH="$decoys/path-bin:/usr/local/bin:/usr/bin:/bin"
export NPM_CONFIG_PREFIX="$decoys/npm-prefix" npm_config_prefix="$decoys/npm-prefix"
export HOME="$decoys/home"
export QUVIX_IN_CTEST=1 QUVIXHUB_EXE="$quvixhub"

# What every installed tool is: its path, its kind, its link target or its bytes.
inventory() {
  for place in /usr/bin/codex /usr/bin/gemini /usr/lib/node_modules/@openai /usr/lib/node_modules/@google \
    /usr/local/bin/claude /usr/local/bin/opencode "$decoys/path-bin" "$decoys/npm-prefix" "$decoys/home/.local" \
    "$decoys/home/.npm-global"; do
    if [ ! -e "$place" ] && [ ! -L "$place" ]; then
      echo "missing $place"
      continue
    fi
    find "$place" -printf '%p %y %l %m\n' | sort
    find "$place" -type f -exec sha256sum {} + | sort
  done
}
before="$(inventory)"
failed=0

echo "== the tool suites ($filter)"
"$tests_program" --gtest_filter="$filter" --gtest_brief=1 || failed=1

if [ -n "$node_program" ] && [ -n "$chromium_program" ]; then
  for walk in tools terminal; do
    echo "== the page's $walk walk"
    (cd "$web_dir" && QUVIX_CHROMIUM="$chromium_program" "$node_program" "e2e/$walk.mjs" "$quvixhub") || failed=1
  done
else
  echo "== no Node.js or Chromium: the page's walks are left out"
fi

after="$(inventory)"
if [ "$before" != "$after" ]; then
  echo "FAIL: a tool installed on the machine was changed:"
  diff <(echo "$before") <(echo "$after") || true
  failed=1
fi
if [ -s "$ran" ]; then
  echo "FAIL: tools installed on the machine were run:"
  sort "$ran" | uniq -c
  failed=1
fi
[ "$failed" = 0 ] && echo "the tool tests saw only their fixtures"
exit "$failed"
