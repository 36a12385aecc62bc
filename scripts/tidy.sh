#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the project's own sources, as a build folder compiles them
# (its compile_commands.json; default build/). Any finding fails the run. TIDY_JOBS, else KORBALIN_JOBS (default:
# every core), files are checked at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
build=$(cd "${1:-$root/build}" && pwd)
[ -f "$build/compile_commands.json" ] || { echo "tidy: no compile_commands.json in $build" >&2; exit 1; }
mapfile -t files < <(python3 - "$build/compile_commands.json" "$root" <<'PY'
import json, os, sys
root = os.path.realpath(sys.argv[2])
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    # Generated sources in a build folder are not ours to check.
    relative = os.path.relpath(path, root)
    if relative.startswith("..") or relative.split(os.sep)[0].startswith("build") or path in seen:
        continue
    seen.add(path)
    print(path)
PY
)
echo "tidy: ${#files[@]} files"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${files[@]}" |
  xargs -P "${TIDY_JOBS:-$korbalin_jobs}" -n 2 clang-tidy -p "$build" --quiet --use-color=false >"$log" 2>&1 || status=$?
# Only the findings: clang-tidy's counts of what it suppressed say nothing here.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' "$log" || true
[ "$status" -eq 0 ] || { echo "tidy: findings above" >&2; exit 1; }
echo "tidy: clean"
