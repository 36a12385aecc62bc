#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on its seed corpus, side by side:
# KORBALIN_JOBS (default: every core) targets at once. Any crash or sanitizer report fails the run.
# FUZZ_SECONDS sets the time per target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
seconds=${FUZZ_SECONDS:-60}
build="$root/build-fuzz"
targets=(route entry sensor net workout race)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORBALIN_FUZZ=ON \
  -DKORBALIN_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$korbalin_jobs" --target "${targets[@]/#/fuzz_}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fuzz() {
  local target=$1 work="$scratch/$1"
  mkdir "$work"
  cp "$root/tests/fuzz/corpus/$target/"* "$work/"
  local status=0
  ( cd "$work" && "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 \
      -print_final_stats=1 "$work" ) >"$work.log" 2>&1 || status=$?
  echo "$status" >"$work.status"
}
echo "${targets[*]/#/fuzz_}: ${seconds}s each, $korbalin_jobs at once"
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$korbalin_jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz "$target" &
  running=$((running + 1))
done
wait
failed=0
for target in "${targets[@]}"; do
  echo "fuzz_$target:"
  tail -n 6 "$scratch/$target.log"
  status=$(cat "$scratch/$target.status")
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target failed with status $status" >&2
    failed=1
  fi
done
exit "$failed"
