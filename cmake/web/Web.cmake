# The browser build's libraries, for the emscripten toolchain (the "web" preset, ./dev web):
#   SDL2, Box2D  built from their Debian source packages by tools/web-sources.sh (ARENA_WEB_PREFIX)
#   ImGui        compiled from its Debian source package like the desktop build (src/platform/gfx)
#   header-only  nlohmann-json, FlatBuffers, spdlog + fmt, CLI11, stb: the headers of Debian's -dev
#                packages, seen through a folder of links so that no host system header comes along
# Each package the CMakeLists files look for is answered from here (find_package's redirects
# folder), so they read the same for desktop and web. Not built for the web: the relay server,
# Boost/Beast, the tests and the benchmarks.
include(${CMAKE_CURRENT_LIST_DIR}/../SourceCache.cmake)  # the folder of tools/web-sources.sh
set(ARENA_WEB_PREFIX "${ARENA_SRC_CACHE}/web" CACHE PATH "SDL2 and Box2D built for the web (tools/web-sources.sh)")
if(NOT EXISTS ${ARENA_WEB_PREFIX}/lib/libSDL2.a OR NOT EXISTS ${ARENA_WEB_PREFIX}/lib/libbox2d.a)
  message(FATAL_ERROR "arena web: no SDL2/Box2D for the web in ${ARENA_WEB_PREFIX}; run tools/web-sources.sh (./dev web does)")
endif()

# Debian's header-only libraries, one link each.
set(_arena_web_inc ${CMAKE_BINARY_DIR}/web-include)
file(MAKE_DIRECTORY ${_arena_web_inc})
foreach(dir nlohmann flatbuffers spdlog fmt CLI)
  file(CREATE_LINK /usr/include/${dir} ${_arena_web_inc}/${dir} SYMBOLIC)
endforeach()
file(MAKE_DIRECTORY ${_arena_web_inc}/stb)
foreach(h stb_image.h stb_image_write.h)
  file(CREATE_LINK /usr/include/stb/${h} ${_arena_web_inc}/stb/${h} SYMBOLIC)
endforeach()

function(_arena_web_package name body)
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${name}-config.cmake "${body}\nset(${ARGV2}_FOUND TRUE)\n")
  # Whatever version is asked for: these are the Debian packages the desktop build uses.
  file(WRITE ${CMAKE_FIND_PACKAGE_REDIRECTS_DIR}/${name}-config-version.cmake
       "set(PACKAGE_VERSION \${PACKAGE_FIND_VERSION})\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\nset(PACKAGE_VERSION_EXACT TRUE)\n")
endfunction()
set(_inc "${_arena_web_inc}")
_arena_web_package(nlohmann_json "if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_inc})
endif()" nlohmann_json)
_arena_web_package(flatbuffers "if(NOT TARGET flatbuffers::flatbuffers)
  add_library(flatbuffers::flatbuffers INTERFACE IMPORTED)
  # Header-only: the locale-independent number parsing lives in Debian's compiled library.
  set_target_properties(flatbuffers::flatbuffers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_inc}
    INTERFACE_COMPILE_DEFINITIONS FLATBUFFERS_LOCALE_INDEPENDENT=0)
  add_executable(flatbuffers::flatc IMPORTED)
  set_target_properties(flatbuffers::flatc PROPERTIES IMPORTED_LOCATION /usr/bin/flatc)
endif()" flatbuffers)
_arena_web_package(spdlog "if(NOT TARGET spdlog::spdlog)
  add_library(spdlog::spdlog INTERFACE IMPORTED)
  set_target_properties(spdlog::spdlog PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_inc}
    INTERFACE_COMPILE_DEFINITIONS \"SPDLOG_FMT_EXTERNAL;FMT_HEADER_ONLY;SPDLOG_NO_TLS\")
endif()" spdlog)
_arena_web_package(cli11 "if(NOT TARGET CLI11::CLI11)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${_inc})
endif()" CLI11)
# The relay server's socket layer is configured but never built for the browser; nothing links it.
_arena_web_package(boost "if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
endif()" Boost)
set(box2d_DIR ${ARENA_WEB_PREFIX}/lib/cmake/box2d CACHE PATH "" FORCE)
set(SDL2_DIR ${ARENA_WEB_PREFIX}/lib/cmake/SDL2 CACHE PATH "" FORCE)

# stb: the headers above and their implementation compiled once (Debian's libstb is a host library).
set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig ON)
add_library(arena_web_stb STATIC ${CMAKE_CURRENT_LIST_DIR}/stb_impl.c)
target_include_directories(arena_web_stb SYSTEM PUBLIC ${_arena_web_inc}/stb)
target_compile_options(arena_web_stb PRIVATE -w)
add_library(PkgConfig::STB ALIAS arena_web_stb)
set(STB_FOUND TRUE)

# Whole-program optimisation for the browser: the game's code and Box2D (built the same way by
# tools/web-sources.sh) are optimised together when linked. WebAssembly has no cheap calls across
# objects to lean on, and the engine in the browser inlines little of its own, so the room's step
# is a tenth faster this way; the desktop build leaves this to its native compiler.
add_compile_options(-flto)
add_link_options(-flto)

# SDL2's own headers ahead of emscripten's bundled SDL port, for every target.
include_directories(BEFORE SYSTEM ${ARENA_WEB_PREFIX}/include/SDL2)
# What this emscripten's C++ library lacks of C++20 (<coroutine>).
include_directories(SYSTEM ${CMAKE_CURRENT_LIST_DIR}/include)
