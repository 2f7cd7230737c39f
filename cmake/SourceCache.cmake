# The folder where tools/*-sources.sh unpack Debian source packages and install what they build:
# $ARENA_SRC_CACHE, else the user's cache folder (as those scripts decide it).
if(DEFINED ENV{ARENA_SRC_CACHE})
  set(ARENA_SRC_CACHE "$ENV{ARENA_SRC_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(ARENA_SRC_CACHE "$ENV{XDG_CACHE_HOME}/arena/src")
else()
  set(ARENA_SRC_CACHE "$ENV{HOME}/.cache/arena/src")
endif()
