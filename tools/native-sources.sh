#!/usr/bin/env bash
# Builds Box2D for the desktop and headless programs as a static library, from Debian's source
# package "box2d" (the one Debian's libbox2d.so is made of), installed under the cache folder.
# Linked into the program, it spares every game the mapped symbol tables and relocations of a
# shared library. It is compiled as Debian compiles its package (dpkg-buildflags: -g -O2 with the
# hardening flags, CMake build type None), position-independent for the programs (PIE), so the
# game's physics and the benchmarks' bare-Box2D runs keep the speed of Debian's library.
# Idempotent: a library built with these settings is left as it is. Prints the install prefix.
#   ARENA_SRC_CACHE  where the sources go (default ${XDG_CACHE_HOME:-$HOME/.cache}/arena/src)
set -euo pipefail
cd "$(dirname "$0")/.."

CACHE=${ARENA_SRC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/arena/src}
PREFIX="$CACHE/native"
JOBS=${JOBS:-3}

tools/imgui-source.sh >/dev/null   # also adds the deb-src entry when it is missing

newest_box2d() { # the newest unpacked box2d-* folder with its CMakeLists.txt, or nothing
  local d
  for d in $(ls -1d "$CACHE"/box2d-[0-9]* 2>/dev/null | sort -r); do
    [ -f "$d/CMakeLists.txt" ] && { echo "$d"; return; }
  done
}

mkdir -p "$CACHE" "$PREFIX"
src=$(newest_box2d)
if [ -z "$src" ]; then
  (cd "$CACHE" && env DEBIAN_FRONTEND=noninteractive apt-get source -q box2d >/dev/null 2>&1)
  src=$(newest_box2d)
fi
[ -n "$src" ] || { echo "native-sources: no box2d sources under $CACHE" >&2; exit 1; }

# Debian's flags for a package build, taken in the source folder (its file-prefix map names it).
flags=$(cd "$src" && echo "$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)")
settings=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=$flags" -DCMAKE_POSITION_INDEPENDENT_CODE=ON
          -DBUILD_SHARED_LIBS=OFF -DBOX2D_BUILD_UNIT_TESTS=OFF -DBOX2D_BUILD_TESTBED=OFF -DBOX2D_BUILD_DOCS=OFF
          -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib)
# What the installed library was built from and with; another source or other flags build it anew.
stamp="$src ${settings[*]}"
if [ ! -f "$PREFIX/lib/libbox2d.a" ] || [ "$(cat "$PREFIX/box2d.stamp" 2>/dev/null)" != "$stamp" ]; then
  out="$CACHE/native-build/box2d"
  rm -rf "$out"
  cmake -S "$src" -B "$out" -G Ninja "${settings[@]}" >/dev/null
  cmake --build "$out" -j "$JOBS" >/dev/null
  cmake --install "$out" >/dev/null
  echo "$stamp" >"$PREFIX/box2d.stamp"
fi
echo "$PREFIX"
