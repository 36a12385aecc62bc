#!/usr/bin/env bash
# Installs, from Debian's archive, only the packages that the build, the game and its tests need and the machine lacks.
set -euo pipefail

# What building the game needs; playing it needs BlueZ besides, for riding on Bluetooth sensors.
build=(
  cmake g++ make pkg-config
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev fonts-dejavu-core libpng-dev
  libpugixml-dev libgeographiclib-dev libcli11-dev libsdbus-c++-dev libsqlitecpp-dev nettle-dev libenet-dev
)
packages=(
  "${build[@]}"
  googletest libgtest-dev libbenchmark-dev
  nodejs
  xvfb xdotool imagemagick x11-utils python3 git
  dbus-daemon python3-dbus python3-dbusmock
  clang libclang-rt-14-dev clang-format clang-tidy
  dpkg-dev desktop-file-utils groff-base libxml2-utils lintian
  # The network lab: namespaces, delayed links (vde_switch, wirefilter), loss and partitions (nft).
  iproute2 iputils-ping nftables vde2
)
if [ "${1:-}" = "--play" ]; then
  # The game alone needs no test tools.
  packages=("${build[@]}" bluez)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
# The ride-file tests read FIT files with Garmin's SDK from npm; a Node
# that brings its own npm needs no Debian npm.
if [ "${1:-}" != "--play" ] && ! command -v npm >/dev/null; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "These packages are missing and there is no sudo: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The SDK at the version package-lock.json pins, once.
if [ "${1:-}" != "--play" ]; then
  sdk="$(cd "$(dirname "$0")/.." && pwd)/tests/ridefile/sdk"
  if [ ! -f "$sdk/node_modules/@garmin/fitsdk/package.json" ]; then
    npm ci --prefix "$sdk" --no-audit --no-fund --loglevel=error
  fi
fi
