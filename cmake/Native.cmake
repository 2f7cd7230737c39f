# The desktop and headless programs' Box2D, fmt and spdlog: static libraries built from Debian's
# source packages by tools/native-sources.sh (ARENA_NATIVE_PREFIX), with the flags of Debian's
# shared ones. A shared library costs every process its symbol tables, relocations and the rest of
# each page it touches; these three are small and used in part, so a game is smaller with them
# inside. The CMakeLists files look for them by their usual package names.
include(${CMAKE_CURRENT_LIST_DIR}/SourceCache.cmake)
set(ARENA_NATIVE_PREFIX "${ARENA_SRC_CACHE}/native" CACHE PATH "Box2D, fmt, spdlog as static libraries (tools/native-sources.sh)")
foreach(package box2d fmt spdlog)
  if(NOT EXISTS ${ARENA_NATIVE_PREFIX}/lib/lib${package}.a)
    message(FATAL_ERROR "arena: no static ${package} in ${ARENA_NATIVE_PREFIX}; run tools/native-sources.sh (./dev setup does)")
  endif()
  # Forced: a tree configured before these libraries existed holds the shared ones' folders.
  set(${package}_DIR ${ARENA_NATIVE_PREFIX}/lib/cmake/${package} CACHE PATH "${package}'s CMake package (static)" FORCE)
endforeach()

# A position-independent program's pointers in its data (vtables, tables of names) are fixed up at
# start; packed (DT_RELR), their list is a few kilobytes in place of some 140 KB read by each game.
add_link_options(LINKER:-z,pack-relative-relocs)
