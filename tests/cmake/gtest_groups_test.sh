#!/usr/bin/env bash
# The CTest entries cmake/gtest_suites.cmake writes for a test program's listing: with groups,
# every suite that runs still runs exactly once (in a group, or alone when it is long or binds a
# fixed port), and without them each suite is an entry of its own.
#   gtest_groups_test.sh CMAKE
set -uo pipefail
cmake=${1:?usage: gtest_groups_test.sh CMAKE}
script="$(cd "$(dirname "$0")/../.." && pwd)/cmake/gtest_suites.cmake"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A listing as GoogleTest prints it: plain, value-parameterised and typed suites, a port suite,
# a disabled suite and a disabled test.
cat >"$work/program" <<'PROGRAM'
#!/bin/sh
cat <<'LIST'
Alpha.
  One
  Two
Beta.
  One
ServerPort1455.
  Binds
Long.
  A
Zones/Param.
  Case/0  # GetParam() = 0
  Case/1  # GetParam() = 1
Typed/0.  # TypeParam = int
  T
DISABLED_Off.
  X
Gamma.
  DISABLED_Y
  Z
Delta.
  Only
LIST
PROGRAM
chmod +x "$work/program"
echo "Long 30" >"$work/seconds.txt"
failed=0
fail() { echo "FAIL $*"; failed=1; }
generate() { # GROUP_TESTS OUT
  "$cmake" -D "TEST_EXECUTABLE=$work/program" -D "TEST_FILE=$2" -D "TEST_PROPERTIES=" -D TEST_TIMEOUT=10 \
    -D "TEST_SECONDS_FILE=$work/seconds.txt" -D "TEST_GROUP_TESTS=$1" -P "$script" || fail "the script failed (groups of $1)"
}
# The suites each entry's filter names, one line per suite: "<entry>\t<suite>".
filters() {
  sed -n 's/^add_test(\[=\[\([^]]*\)\]=\] .*--gtest_filter=\([^]]*\)\]=\])$/\1\t\2/p' "$1" |
    while IFS=$'\t' read -r name filter; do
      tr ':' '\n' <<<"$filter" | sed "s|^|$name\t|"
    done
}
want="Alpha.* Beta.* Delta.* Gamma.* Long.* ServerPort1455.* Typed/0.* Zones/Param.*"

generate 2 "$work/grouped.cmake"
filters "$work/grouped.cmake" >"$work/grouped.txt"
got=$(cut -f2 "$work/grouped.txt" | sort | tr '\n' ' ')
[ "$got" = "$want " ] || fail "grouped: the filters name '$got', not each suite once ('$want ')"
grep -q $'^Short/01:Alpha..Alpha\tAlpha\\.\\*$' "$work/grouped.txt" || fail "grouped: Alpha, two tests, is not a group of its own"
grep -q $'^Short/02:Beta..Zones/Param\tZones/Param\\.\\*$' "$work/grouped.txt" || fail "grouped: Beta and Zones/Param are not grouped"
grep -q $'^Short/03:Typed/0..Gamma\tGamma\\.\\*$' "$work/grouped.txt" || fail "grouped: Typed/0 and Gamma are not grouped"
grep -q $'^Short/04:Delta..Delta\tDelta\\.\\*$' "$work/grouped.txt" || fail "grouped: the last, part-filled group is missing"
grep -q '^add_test(\[=\[ServerPort1455\]=\]' "$work/grouped.cmake" || fail "grouped: the port suite is not alone"
grep -q 'ServerPort1455\]=\] PROPERTIES RESOURCE_LOCK loopback_port_1455' "$work/grouped.cmake" || fail "grouped: the port suite holds no lock"
grep -q '^set_tests_properties(\[=\[Long\]=\] PROPERTIES COST 900 ' "$work/grouped.cmake" || fail "grouped: the long suite is not alone at its measured cost"
grep -q 'DISABLED' "$work/grouped.cmake" && fail "grouped: a disabled suite or test has an entry"

generate 0 "$work/single.cmake"
got=$(filters "$work/single.cmake" | cut -f2 | sort | tr '\n' ' ')
[ "$got" = "$want " ] || fail "single: the filters name '$got', not each suite once"
names=$(sed -n 's/^add_test(\[=\[\([^]]*\)\]=\].*/\1/p' "$work/single.cmake" | sort | tr '\n' ' ')
[ "$names" = "Alpha Beta Delta Gamma Long ServerPort1455 Typed/0 Zones/Param " ] || fail "single: the entries are '$names'"

[ "$failed" -eq 0 ] && echo "gtest_groups_test: every suite runs once, grouped or not"
exit "$failed"
