# The desktop and headless programs' libraries that are linked into them rather than loaded:
#   Box2D         a static library built from Debian's source package by tools/native-sources.sh
#                 (ARENA_NATIVE_PREFIX), with the flags of Debian's shared one
#   spdlog + fmt  header-only, from Debian's -dev packages (as in the browser build)
# A shared library costs every process its symbol tables, relocations and the rest of each page it
# touches; these three are small and used in part, so a headless game is smaller with them inside.
# Each package the CMakeLists files look for is answered as they expect (the package folder, and
# find_package's redirects folder), so they read the same for desktop and web.
include(${CMAKE_CURRENT_LIST_DIR}/SourceCache.cmake)
set(ARENA_NATIVE_PREFIX "${ARENA_SRC_CACHE}/native" CACHE PATH "Box2D built as a static library (tools/native-sources.sh)")
if(NOT EXISTS ${ARENA_NATIVE_PREFIX}/lib/libbox2d.a)
  message(FATAL_ERROR "arena: no static Box2D in ${ARENA_NATIVE_PREFIX}; run tools/native-sources.sh (./dev setup does)")
endif()
# Forced: a tree configured before this library existed holds the shared one's folder.
set(box2d_DIR ${ARENA_NATIVE_PREFIX}/lib/cmake/box2d CACHE PATH "Box2D's CMake package (static)" FORCE)

file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/spdlog-config.cmake "if(NOT TARGET spdlog::spdlog)
  find_package(Threads REQUIRED)
  add_library(spdlog::spdlog INTERFACE IMPORTED)
  set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_LINK_LIBRARIES Threads::Threads
    INTERFACE_COMPILE_DEFINITIONS \"SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY\")
endif()
set(spdlog_FOUND TRUE)
")
# Whatever version is asked for: the headers are those of the Debian package the build always used.
file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/spdlog-config-version.cmake
     "set(PACKAGE_VERSION \${PACKAGE_FIND_VERSION})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\nset(PACKAGE_VERSION_EXACT TRUE)\n")

# A position-independent program's pointers in its data (vtables, tables of names) are fixed up at
# start; packed (DT_RELR), their list is a few kilobytes in place of some 140 KB read by each game.
add_link_options(LINKER:-z,pack-relative-relocs)
