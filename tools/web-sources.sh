#!/usr/bin/env bash
# Unpacks and builds the libraries of the web build from Debian source packages: SDL2 (libsdl2),
# Box2D (box2d) and, for the wasm benchmark, Google Benchmark (benchmark), compiled with emscripten and installed under the cache folder, beside the
# ImGui sources (tools/imgui-source.sh, which this runs first). Nothing comes from anywhere but
# Debian. Idempotent: a library already installed is left as it is. Prints the install prefix.
#   ARENA_SRC_CACHE  where the sources go (default ${XDG_CACHE_HOME:-$HOME/.cache}/arena/src)
set -euo pipefail
cd "$(dirname "$0")/.."

CACHE=${ARENA_SRC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/arena/src}
PREFIX="$CACHE/web"
JOBS=${JOBS:-3}
# This Node.js does not look in Debian's module folder, where emscripten's acorn lives.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

tools/imgui-source.sh >/dev/null   # also adds the deb-src entry when it is missing

unpacked() { # $1 source package, $2 a file that shows the folder is complete; prints the folder
  local d
  for d in $(ls -1d "$CACHE/$1"-[0-9]* 2>/dev/null | sort -r); do
    if [ -d "$d" ] && [ -f "$d/$2" ]; then echo "$d"; return; fi
  done
}

source_of() { # $1 source package, $2 marker file
  local d; d=$(unpacked "$1" "$2")
  if [ -z "$d" ]; then
    (cd "$CACHE" && env DEBIAN_FRONTEND=noninteractive apt-get source -q "$1" >/dev/null 2>&1)
    d=$(unpacked "$1" "$2")
  fi
  [ -n "$d" ] || { echo "web-sources: no $1 sources under $CACHE" >&2; exit 1; }
  echo "$d"
}

build() { # $1 name, $2 source folder, then cmake flags
  local name=$1 src=$2; shift 2
  local out="$CACHE/web-build/$name"
  emcmake cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" "$@" >/dev/null
  cmake --build "$out" -j "$JOBS" >/dev/null
  cmake --install "$out" >/dev/null
}

mkdir -p "$CACHE" "$PREFIX"
if [ ! -f "$PREFIX/lib/libSDL2.a" ]; then
  build sdl2 "$(source_of libsdl2 CMakeLists.txt)" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
fi
# Box2D as link-time bitcode, optimised with the game's code into one (cmake/web/Web.cmake). The
# flags it was built with are kept beside it, so a cache built with others is built again.
BOX2D_FLAGS="-flto"
if [ ! -f "$PREFIX/lib/libbox2d.a" ] || [ "$(cat "$PREFIX/lib/box2d.flags" 2>/dev/null)" != "$BOX2D_FLAGS" ]; then
  build box2d "$(source_of box2d CMakeLists.txt)" -DBOX2D_BUILD_UNIT_TESTS=OFF -DBOX2D_BUILD_TESTBED=OFF \
    -DCMAKE_CXX_FLAGS="$BOX2D_FLAGS"
  echo "$BOX2D_FLAGS" > "$PREFIX/lib/box2d.flags"
fi
if [ ! -f "$PREFIX/lib/libbenchmark.a" ]; then
  build benchmark "$(source_of benchmark CMakeLists.txt)" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LIBPFM=OFF -DGIT_VERSION=1.7.1  # Debian comments out its git lookup
fi
echo "$PREFIX"
