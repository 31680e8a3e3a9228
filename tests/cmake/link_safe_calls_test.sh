#!/bin/bash
# File calls that meet the user's folders go through the platform layer. The standard library
# built for Windows (MinGW-w64's libstdc++) knows no links: symlink_status and is_symlink read a
# junction or symbolic link as the folder it points at, canonical and weakly_canonical resolve
# no junction, and remove_all walks through one and empties the user's folder behind it. So a
# "a link? leave it alone" check goes through platform::entry_status / is_link, a root check
# through platform::canonical_path / weakly_canonical_path and a tree removal through
# platform::remove_tree_not_following_links.
#   link_safe_calls_test.sh ROOT     checks ROOT/src
#   link_safe_calls_test.sh --self   checks the check against a planted tree
set -euo pipefail

# The Linux implementation is the library's own; the Windows one falls back on it where Wine
# reports no reparse data; the fake Windows engine is a test double.
excluded='^src/(platform/linux/|platform/windows/fs\.cpp:|services/desktop_app_manager/fake_windows_engine\.cpp:)'
# Uses that name a path and check nothing, or a zip entry's own link flag:
#   the Codex folder key and the Claude config lock are named as those clients name them;
#   revealing a session file in the file manager only shows it.
allowed=(
  'src/clients/codex/codex_config.cpp:auto canonical = fs::canonical(dir, ec);'
  'src/clients/claude/accounts/cc_locks.cpp:fs::path canonical = fs::canonical(config_dir, ec);'
  'src/services/session/session_export.cpp:auto canonical = std::filesystem::canonical(path, ec);'
  'src/format/zip/zip_archive.h:bool is_symlink() const {'
  'src/format/zip/extract.cpp:if (entry->is_symlink()) {'
  'src/services/desktop_app_manager/win_engine/portable_msix_install.cpp:if (entry->is_symlink()) {'
)

scan() {
  local found line file text ok entry
  # Qualified calls, a directory entry's own status calls, and unqualified ones (a using
  # declaration would let those through).
  found=$(grep -rnE --include='*.cpp' --include='*.h' \
    -e '(std::filesystem|fs)::(symlink_status|is_symlink|canonical|weakly_canonical|remove_all)\(' \
    -e '(\.|->)(symlink_status|is_symlink)\(' \
    -e '(^|[^:.>[:alnum:]_])(symlink_status|is_symlink|weakly_canonical)\(' \
    src | grep -vE "$excluded" || true)
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    file=${line%%:*}
    text=$(printf '%s' "${line#*:*:}" | sed -E 's/^[[:space:]]+//')
    ok=0
    for entry in "${allowed[@]}"; do
      if [ "$file" = "${entry%%:*}" ] && [[ "$text" == *"${entry#*:}"* ]]; then ok=1; fi
    done
    [ "$ok" = 1 ] || printf '%s\n' "$line"
  done <<<"$found"
}

if [ "${1:-}" = "--self" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  mkdir -p "$tmp/src/a" "$tmp/src/platform/linux" "$tmp/src/format/zip"
  cat >"$tmp/src/a/bad.cpp" <<'CPP'
auto a = fs::symlink_status(p, ec);
bool b = std::filesystem::is_symlink(p);
auto c = fs::canonical(p, ec);
auto d = std::filesystem::weakly_canonical(p, ec);
fs::remove_all(p, ec);
auto e = it->symlink_status(ec);
bool f = entry.is_symlink(ec);
bool g = entry.is_symlink();
auto h = weakly_canonical(p);
CPP
  cat >"$tmp/src/a/good.cpp" <<'CPP'
auto a = platform::entry_status(p, ec);
bool b = platform::is_link(it->path(), ec);
auto c = platform::canonical_path(p, ec);
auto d = platform::weakly_canonical_path(p, ec);
auto e = dirs->canonical(path, ec, stamp);
CPP
  echo 'auto a = std::filesystem::symlink_status(p, ec);' >"$tmp/src/platform/linux/fs.cpp"
  echo '    bool is_symlink() const { return mode; }' >"$tmp/src/format/zip/zip_archive.h"
  report=$(cd "$tmp" && scan)
  expected=$(seq 1 9 | sed 's|^|src/a/bad.cpp:|')
  got=$(printf '%s\n' "$report" | cut -d: -f1,2 | sort -t: -k2n)
  if [ "$got" != "$expected" ]; then
    echo "the check reports:"
    echo "$report"
    echo "but should report exactly every line of src/a/bad.cpp"
    exit 1
  fi
  echo "the check finds every breach and passes the platform's calls"
  exit 0
fi

cd "$1"
found=$(scan)
if [ -n "$found" ]; then
  echo "standard-library link or tree calls outside the platform layer (use platform::entry_status,"
  echo "platform::is_link, platform::canonical_path, platform::weakly_canonical_path or"
  echo "platform::remove_tree_not_following_links):"
  echo "$found"
  exit 1
fi
echo "every link check, root name and tree removal goes through the platform layer"
