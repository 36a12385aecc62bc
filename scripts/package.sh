#!/usr/bin/env bash
# Makes the Debian package in a build folder of its own (default build-deb/): configured as Debian builds its
# packages (the flags of dpkg-buildflags, every hardening feature) with the Debian layout, built, packed with
# CPack, and checked: lintian (an error or a warning fails), its control fields (the libraries and the font as
# Debian's packages, which apt can resolve here) and the files it installs.
# usage: package.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-deb}
jobs=${KORBALIN_JOBS:-$(nproc)}
for tool in dpkg-buildflags lintian cpack; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing; bash scripts/install-deps.sh installs it" >&2; exit 1; }
done
# Another build's folder is never turned into the package's.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^KORBALIN_DEBIAN_PACKAGE:BOOL=ON$' "$build/CMakeCache.txt"; then
  echo "package: $build is another build's folder; give a new folder or none (build-deb/)" >&2
  exit 1
fi

# The flags Debian's own packages are built with; hardening=+all adds binding at start (-z now) to the defaults.
# CMake reads no CPPFLAGS, so they go with the compiler's. NDEBUG as in every release build.
flags() { (cd "$root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORBALIN_TESTS=OFF -DKORBALIN_BENCH=OFF \
  -DKORBALIN_DEBIAN_PACKAGE=ON "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build "$build" --parallel "$jobs" >/dev/null

build=$(cd "$build" && pwd)
out="$build/package"
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; exit 1; }
debs=("$out"/korbalin_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "package: expected one korbalin_*.deb in $out" >&2
  exit 1
fi
deb=${debs[0]}
fail() { echo "package: $(basename "$deb"): $*" >&2; exit 1; }

# lintian as root says so on stderr; its findings go to stdout.
lintian --display-info --fail-on error,warning "$deb" >"$out/lintian.log" 2>/dev/null || {
  cat "$out/lintian.log" >&2
  fail "lintian finds errors or warnings"
}
if grep -q 'hardening-' "$out/lintian.log"; then cat "$out/lintian.log" >&2; fail "not hardened"; fi

info=$(dpkg-deb --info "$deb")
depends=$(dpkg-deb --field "$deb" Depends)
echo "package: $(basename "$deb")"
echo "  Depends: $depends"
sed 's/^/  lintian: /' "$out/lintian.log"
# The names alone, one a line, without versions.
names=$(sed -e 's/([^)]*)//g' -e 's/ //g' <<<"$depends" | tr ',' '\n')
for package in libsdl2-2.0-0 libsdl2-ttf-2.0-0 libfontconfig1 fonts-dejavu-core libsdbus-c++1 libpugixml1v5 libsqlite3-0 libnettle8 libpng16-16 \
               'libgeographiclib*' libstdc++6 libc6; do
  found=no
  while read -r name; do
    # shellcheck disable=SC2053  # $package is a pattern
    [[ $name == $package ]] && found=yes
  done <<<"$names"
  [ $found = yes ] || fail "Depends lacks $package"
done
grep -q '^ Package: korbalin$' <<<"$info" || fail "no Package: korbalin field"
grep -q '^ Section: games$' <<<"$info" || fail "no Section: games field"

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
for file in ./usr/games/korbalin ./usr/games/korbalin-gpx ./usr/games/korbalin-results ./usr/games/korbalin-server \
            ./usr/share/applications/korbalin.desktop ./usr/share/icons/hicolor/scalable/apps/korbalin.svg \
            ./usr/share/man/man6/korbalin.6.gz ./usr/share/man/man6/korbalin-gpx.6.gz \
            ./usr/share/man/man6/korbalin-results.6.gz ./usr/share/man/man6/korbalin-server.6.gz \
            ./usr/lib/systemd/system/korbalin-server.service \
            ./usr/share/doc/korbalin/copyright ./usr/share/doc/korbalin/changelog.gz; do
  grep -qx -- "$file" <<<"$contents" || fail "does not install $file"
done
for route in "$root"/routes/*.CSV; do
  grep -qx -- "./usr/share/korbalin/routes/$(basename "$route")" <<<"$contents" || fail "lacks route $(basename "$route")"
done
# Only what playing needs: no test or benchmark program, and nothing outside /usr.
if grep -Ev '^\./usr(/|$)' <<<"$contents" | grep -q .; then fail "installs outside /usr"; fi
if grep -Eq '_tests$|_bench$|sensor_probe$|fuzz_|routegen' <<<"$contents"; then fail "installs a test program"; fi
# apt resolves every dependency here, as on a fresh Debian 12 with the archive.
if command -v apt-get >/dev/null; then
  apt-get install --simulate -qq "$deb" >/dev/null 2>"$out/apt.log" || { cat "$out/apt.log" >&2; fail "apt cannot install it"; }
fi
echo "package: checked"
