#!/bin/bash
# The development-server option: refused for every build but Debug, so a release program
# never opens its windows at the development server.
set -u
cmake="$1"
module="$2"
fail=0
run() { "$cmake" "$@" -P "$module" 2>&1; }
for type in Release RelWithDebInfo MinSizeRel ""; do
  if out=$(run -DQUVIX_DEV_SERVER=ON -DCMAKE_BUILD_TYPE="$type"); then
    echo "accepted for build type '$type'"; fail=1
  elif ! grep -q "QUVIX_DEV_SERVER needs CMAKE_BUILD_TYPE=Debug" <<<"$out"; then
    echo "refused for '$type' without saying why: $out"; fail=1
  fi
done
for args in "-DQUVIX_DEV_SERVER=ON -DCMAKE_BUILD_TYPE=Debug" "-DQUVIX_DEV_SERVER=OFF -DCMAKE_BUILD_TYPE=Release" \
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo"; do
  # shellcheck disable=SC2086
  out=$(run $args) || { echo "refused: $args: $out"; fail=1; }
done
exit $fail
