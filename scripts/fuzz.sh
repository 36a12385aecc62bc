#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time on its seed corpus.
# Any crash or sanitizer report fails the run. FUZZ_SECONDS sets the time per target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORBALIN_FUZZ=ON \
  -DKORBALIN_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target fuzz_route fuzz_entry fuzz_sensor fuzz_net fuzz_race
for target in route entry sensor net race; do
  work=$(mktemp -d)
  cp "$root/tests/fuzz/corpus/$target/"* "$work/"
  echo "fuzz_$target: ${seconds}s"
  status=0
  ( cd "$work" && "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=4096 \
      -print_final_stats=1 "$work" ) >"$work.log" 2>&1 || status=$?
  tail -n 6 "$work.log"
  rm -rf "$work" "$work.log"
  [ "$status" -eq 0 ] || { echo "fuzz_$target failed with status $status" >&2; exit 1; }
done
