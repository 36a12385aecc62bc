#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the Release build, clang-tidy, the Debian package,
# the AddressSanitizer + UndefinedBehaviorSanitizer build, the fuzzers and the format check.
# KORBALIN_JOBS sets how many jobs build, test and fuzz at once (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
jobs=$korbalin_jobs
bash "$root/scripts/install-deps.sh"

echo "== Release build and tests"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DKORBALIN_WERROR=ON \
  -DKORBALIN_TESTS=ON -DKORBALIN_BENCH=ON >/dev/null
cmake --build "$root/build" --parallel "$jobs"
# The benchmarks among the tests (label bench) run alone, with `ctest -L bench`; so does the network lab, below.
ctest --test-dir "$root/build" --output-on-failure --parallel "$jobs" --label-exclude 'bench|netlab'

echo "== The network lab"
# Machines in network namespaces of its own, alone on the machine; it says why when it is skipped (no root, no
# namespaces, no vde_switch).
ctest --test-dir "$root/build" --verbose --label-regex netlab --label-exclude bench

echo "== clang-tidy"
bash "$root/scripts/tidy.sh" "$root/build"

echo "== Debian package"
bash "$root/scripts/package.sh" "$root/build-deb"

echo "== The game's build without the tests and benchmarks"
# As play.sh configures it: it must not look for GoogleTest or Google Benchmark.
play=$(mktemp -d)
trap 'rm -rf "$play"' EXIT
cmake -S "$root" -B "$play" -DCMAKE_BUILD_TYPE=Release -DKORBALIN_TESTS=OFF -DKORBALIN_BENCH=OFF >/dev/null
if grep -Eiq '^[a-z0-9_]*(gtest|benchmark)[a-z0-9_]*:' "$play/CMakeCache.txt"; then
  echo "the game's build looks for a test package:" >&2
  grep -Ei '^[a-z0-9_]*(gtest|benchmark)[a-z0-9_]*:' "$play/CMakeCache.txt" >&2
  exit 1
fi
echo "configured without test packages"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKORBALIN_SANITIZE=ON \
  -DKORBALIN_TESTS=ON -DKORBALIN_BENCH=OFF -DKORBALIN_WERROR=ON >/dev/null
cmake --build "$root/build-asan" --parallel "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure --parallel "$jobs" --label-exclude netlab

if [ -x "$root/scripts/fuzz.sh" ]; then
  echo "== Fuzzing"
  bash "$root/scripts/fuzz.sh"
fi

echo "== Format check"
bash "$root/scripts/format.sh" --check
