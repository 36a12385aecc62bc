#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it on the bundled routes; arguments go to the game.
# It builds in build-play/, without the tests and benchmarks, beside the test build in build/, with KORBALIN_JOBS
# jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
bash "$root/scripts/install-deps.sh" --play
cmake -S "$root" -B "$root/build-play" -DCMAKE_BUILD_TYPE=Release -DKORBALIN_TESTS=OFF -DKORBALIN_BENCH=OFF >/dev/null
cmake --build "$root/build-play" --parallel "$korbalin_jobs" --target korbalin korbalin-gpx korbalin-results
# Races follow the clock at the settings file's pace, else at 10 simulated
# seconds a second (in real time with a rider on a device), unless the player
# gives options of their own (bash scripts/play.sh --pace 1).
[ $# -gt 0 ] || set -- --default-pace 10
exec "$root/build-play/korbalin" "$@"
