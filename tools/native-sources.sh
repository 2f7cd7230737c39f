#!/usr/bin/env bash
# Builds the desktop and headless programs' Box2D, fmt and spdlog as static libraries from Debian's
# source packages (box2d, fmtlib, spdlog: what Debian's shared libraries are made of), installed
# under the cache folder. Linked into the program, they spare every game the mapped symbol tables
# and relocations of three shared libraries. Each is compiled as Debian compiles its package
# (dpkg-buildflags: -g -O2 with the hardening flags, CMake build type None), position-independent
# for the programs (PIE), so the game's physics and the benchmarks' bare-Box2D runs keep the speed
# of Debian's library. Idempotent: a library built from the same source with the same settings is
# left as it is. Prints the install prefix.
#   ARENA_SRC_CACHE  where the sources go (default ${XDG_CACHE_HOME:-$HOME/.cache}/arena/src)
set -euo pipefail
cd "$(dirname "$0")/.."

CACHE=${ARENA_SRC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/arena/src}
PREFIX="$CACHE/native"
JOBS=${JOBS:-3}

tools/imgui-source.sh >/dev/null   # also adds the deb-src entry when it is missing

newest() { # $1 folder prefix: the newest unpacked $1-<version> folder with a CMakeLists.txt, or nothing
  local d
  for d in $(ls -1d "$CACHE/$1"-[0-9]* 2>/dev/null | sort -r); do
    [ -f "$d/CMakeLists.txt" ] && { echo "$d"; return; }
  done
}

build() { # $1 source package, $2 library file, $3 compiler flags beyond Debian's, then CMake settings
  local package=$1 lib=$2 extra=$3; shift 3
  local src; src=$(newest "$package")
  if [ -z "$src" ]; then
    (cd "$CACHE" && env DEBIAN_FRONTEND=noninteractive apt-get source -q "$package" >/dev/null 2>&1)
    src=$(newest "$package")
  fi
  [ -n "$src" ] || { echo "native-sources: no $package sources under $CACHE" >&2; exit 1; }
  # Debian's flags for a package build, taken in the source folder (its file-prefix map names it).
  local flags; flags=$(cd "$src" && echo "$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS) $extra")
  local settings=(-DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=$flags" -DCMAKE_POSITION_INDEPENDENT_CODE=ON
                  -DBUILD_SHARED_LIBS=OFF -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib
                  -DCMAKE_PREFIX_PATH="$PREFIX" "$@")
  # What the installed library was built from and with; another source or other flags build it anew.
  local stamp="$src ${settings[*]}"
  [ -f "$PREFIX/lib/$lib" ] && [ "$(cat "$PREFIX/$package.stamp" 2>/dev/null)" = "$stamp" ] && return
  local out="$CACHE/native-build/$package"
  rm -rf "$out"
  cmake -S "$src" -B "$out" -G Ninja "${settings[@]}" >/dev/null
  cmake --build "$out" -j "$JOBS" >/dev/null
  cmake --install "$out" >/dev/null
  echo "$stamp" >"$PREFIX/$package.stamp"
}

mkdir -p "$CACHE" "$PREFIX"
build box2d libbox2d.a "" -DBOX2D_BUILD_UNIT_TESTS=OFF -DBOX2D_BUILD_TESTBED=OFF -DBOX2D_BUILD_DOCS=OFF
# The logging libraries a section a function, so the program's link keeps only what it calls.
sections="-ffunction-sections -fdata-sections"
build fmtlib libfmt.a "$sections" -DFMT_DOC=OFF -DFMT_TEST=OFF
# spdlog on the fmt above (Debian's source package carries no copy of its own).
build spdlog libspdlog.a "$sections" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF
echo "$PREFIX"
