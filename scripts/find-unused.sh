#!/usr/bin/env bash
# Lists the functions declared in a header under src/ that the program itself never calls.
#
#   bash scripts/find-unused.sh               the test-only ones: used under tests/ or bench/ only
#   bash scripts/find-unused.sh --callerless  the ones nothing calls, tests included
#   bash scripts/find-unused.sh --all         both lists
#   bash scripts/find-unused.sh --check       fails unless the test-only ones are exactly the
#                                             seams scripts/test-seams.txt names, and none is
#                                             caller-less (the test entry build.unused)
#
# How it decides. Universal Ctags lists every function declared or defined in a header under src/
# (prototypes and inline bodies, members included) and every definition in src/, with its first and
# last line. Each source under src/, tests/ and bench/ is read with its comments and its string and
# character literals blanked, and every whole-word use of such a name is counted, except on the
# name's own declarations and inside its own definitions. A name none of whose uses is left in
# src/ is test-only when tests/ or bench/ use it and caller-less when nothing does. A use inside the
# body of a function already found test-only or caller-less does not count for the program either,
# so a helper that only such functions call is found too (shown with "via"). Names are compared as
# names: one overload in use keeps them all, and a member variable, an enumerator or another class's
# method of the same name counts as a use, so the lists can miss a function but do not name a used
# one, except one called without its name (an implicit conversion, a customisation point that a
# library finds by name). Constructors, destructors, operators and the members std::lock_guard,
# std::unique_lock and std::shared_lock call are not listed.
set -euo pipefail

cd "$(dirname "$0")/.."
mode="${1:---test-only}"
case "$mode" in
--test-only | --callerless | --all | --check) ;;
*)
    echo "usage: $0 [--test-only|--callerless|--all|--check]" >&2
    exit 2
    ;;
esac
command -v ctags >/dev/null || {
    echo "needs Universal Ctags (apt-get install universal-ctags)" >&2
    exit 2
}

tags="$(mktemp)"
trap 'rm -f "$tags"' EXIT
find src -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -print0 |
    xargs -0 ctags --output-format=json --languages=C++ --langmap=C++:+.h --kinds-C++=fp \
        --fields=+neKZS --extras=-F -f - >"$tags"

python3 - "$mode" "$tags" scripts/test-seams.txt <<'PY'
import json, os, re, sys

mode, tags_path, seams_path = sys.argv[1], sys.argv[2], sys.argv[3]
HEADER = (".h", ".hpp")
SOURCE = (".h", ".hpp", ".cpp", ".cc", ".inl")

LOCKABLE = {"lock", "try_lock", "unlock", "lock_shared", "try_lock_shared", "unlock_shared"}
declared = {}  # name -> [(path, line)] of its declarations in headers under src/
ranges = {}  # name -> [(path, first, last)] of its declarations and definitions
for raw in open(tags_path, encoding="utf-8"):
    tag = json.loads(raw)
    if tag.get("_type") != "tag":
        continue
    name, path = tag["name"], tag["path"]
    scope = tag.get("scope", "")
    if name.startswith("~") or name.startswith("operator") or name == "main":
        continue
    # The lockable names: std::lock_guard, std::unique_lock and std::shared_lock call them
    # without writing them, so a lock class's members are never found by name.
    if name in LOCKABLE:
        continue
    if scope and name == scope.split("::")[-1]:
        continue  # a constructor
    first = int(tag["line"])
    last = int(tag.get("end", first))
    ranges.setdefault(name, []).append((path, first, last))
    if path.endswith(HEADER):
        declared.setdefault(name, []).append((path, first))

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
RAW_OPEN = re.compile(r'R"([^()\\ ]{0,16})\(')


def blank(text):
    """The text with comments and literals replaced by spaces, line breaks kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and (m := RAW_OPEN.match(text, i)) and not (i and (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + m.group(1) + '"'
            j = text.find(close, m.end())
            j = n if j < 0 else j + len(close)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == '"' or (c == "'" and not (i and text[i - 1].isalnum())):
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


uses = {name: [] for name in declared}  # name -> [(path, line)]
for root in ("src", "tests", "bench"):
    for folder, _, files in os.walk(root):
        for file in files:
            if not file.endswith(SOURCE):
                continue
            path = os.path.join(folder, file)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = blank(f.read())
            for number, line in enumerate(text.split("\n"), 1):
                for word in IDENT.findall(line):
                    if word in uses:
                        uses[word].append((path, number))


def inside(name, path, line):
    return any(p == path and a <= line <= b for p, a, b in ranges.get(name, ()))


by_file = {}  # path -> [(first, last, name)] of the candidates' definitions
for name in declared:
    for p, a, b in ranges[name]:
        by_file.setdefault(p, []).append((a, b, name))


def enclosing(path, line):
    return [name for a, b, name in by_file.get(path, ()) if a <= line <= b]


own = {name: [(p, l) for p, l in uses[name] if not inside(name, p, l)] for name in declared}
verdict = {}  # name -> ("test-only" | "callerless", via)
while True:
    changed = False
    for name, places in own.items():
        if name in verdict:
            continue
        in_program, in_tests, via = False, False, set()
        for p, l in places:
            if not p.startswith("src/"):
                in_tests = True
                continue
            outer = [o for o in enclosing(p, l) if o != name]
            if outer and all(o in verdict for o in outer):
                via.update(outer)
                if any(verdict[o][0] == "test-only" for o in outer):
                    in_tests = True
            else:
                in_program = True
                break
        if not in_program:
            verdict[name] = ("test-only" if in_tests else "callerless", sorted(via))
            changed = True
    if not changed:
        break

if mode == "--check":
    named = {}
    for raw in open(seams_path, encoding="utf-8"):
        line = raw.split("#", 1)[0].strip()
        if line:
            name, _, header = line.partition(" ")
            named[name] = header.strip()
    faults = []
    for name, (kind, _) in sorted(verdict.items()):
        path, line = sorted(declared[name])[0]
        if kind == "callerless":
            faults.append(f"{path}:{line}: {name} is called by nothing: remove it")
        elif name not in named:
            faults.append(f"{path}:{line}: {name} is called only by tests: call it, remove it, or name it in {seams_path}")
    for name, header in sorted(named.items()):
        if verdict.get(name, ("",))[0] != "test-only":
            faults.append(f"{seams_path}: {name} ({header}) is no longer a test-only function: take it off the list")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} fault(s), {len(named)} named seam(s)", file=sys.stderr)
    sys.exit(1 if faults else 0)

wanted = {"--test-only": ("test-only",), "--callerless": ("callerless",), "--all": ("test-only", "callerless")}[mode]
rows = []
for name, (kind, via) in verdict.items():
    if kind not in wanted:
        continue
    path, line = sorted(declared[name])[0]
    tests = sorted({p for p, _ in own[name] if not p.startswith("src/")})
    note = f"  via {','.join(via)}" if via else ""
    where = f"  used in {len(tests)} test file(s): {' '.join(tests[:3])}{' ...' if len(tests) > 3 else ''}" if tests else ""
    rows.append((kind, path, line, name, note + where))
for kind, path, line, name, rest in sorted(rows):
    print(f"{kind}\t{path}:{line}\t{name}{rest}")
counts = {k: sum(1 for r in rows if r[0] == k) for k in wanted}
print(", ".join(f"{n} {k}" for k, n in counts.items()), file=sys.stderr)
PY
