#!/usr/bin/env bash
# Installs what is missing, builds the game and starts it on the bundled routes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" --play
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target korbalin korbalin-gpx
exec "$root/build/korbalin"
