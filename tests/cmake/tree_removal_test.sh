#!/bin/bash
# A folder tree is removed through the platform layer only: the standard library's recursive
# removal built for Windows reads a junction or a symbolic link as the folder it points at and
# would empty the user's folder behind it. The platform's own removal never enters a link.
set -euo pipefail
root="$1"
cd "$root"
found=$(git grep -n -E '(std::filesystem|fs)::remove_all\(' -- 'src/*.cpp' 'src/*.h' \
  ':!src/platform/linux/*' ':!src/services/desktop_app_manager/fake_windows_engine.cpp' || true)
if [ -n "$found" ]; then
  echo "recursive removal outside the platform layer (use platform::remove_tree_not_following_links):"
  echo "$found"
  exit 1
fi
echo "every tree removal goes through the platform layer"
