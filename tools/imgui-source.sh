#!/usr/bin/env bash
# Unpacks the Dear ImGui sources (Debian source package "imgui", 1.86 on bookworm) into a cache
# folder outside the repository, so the build can compile ImGui with its SDL2 and SDL_Renderer
# backends (Debian's libimgui-dev lacks the latter). Idempotent; runs as root or through sudo,
# without a terminal. Prints the folder that holds imgui.cpp.
#   ARENA_SRC_CACHE  where the sources go (default ${XDG_CACHE_HOME:-$HOME/.cache}/arena/src)
set -euo pipefail

CACHE=${ARENA_SRC_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/arena/src}
LIST=/etc/apt/sources.list.d/arena-src.sources

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

find_imgui() { # the newest unpacked imgui-* folder holding imgui.cpp, or nothing
  local d
  for d in $(ls -1d "$CACHE"/imgui-* 2>/dev/null | sort -r); do
    if [ -f "$d/imgui.cpp" ] && [ -f "$d/backends/imgui_impl_sdlrenderer.cpp" ]; then echo "$d"; return; fi
  done
}

dir=$(find_imgui)
if [ -z "$dir" ]; then
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src .*bookworm.* main' /etc/apt/sources.list; then
    printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      | as_root tee "$LIST" >/dev/null
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  fi
  mkdir -p "$CACHE"
  (cd "$CACHE" && env DEBIAN_FRONTEND=noninteractive apt-get source -q imgui >/dev/null)
  dir=$(find_imgui)
fi
if [ -z "$dir" ]; then
  echo "imgui-source: no ImGui sources under $CACHE" >&2
  exit 1
fi
# A stable name for CMake's default.
ln -sfn "$dir" "$CACHE/imgui"
echo "$dir"
