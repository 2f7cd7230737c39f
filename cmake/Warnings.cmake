# Project-wide warning set; arena_warnings is linked by every target we own.
add_library(arena_warnings INTERFACE)
target_compile_options(arena_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough)
if(ARENA_WERROR)
  target_compile_options(arena_warnings INTERFACE -Werror)
endif()

if(ARENA_SANITIZE)
  add_compile_options(-fsanitize=${ARENA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ARENA_SANITIZE})
  if(ARENA_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio orders its handlers with std::atomic_thread_fence, which GCC warns that TSan does not
    # model; the handlers' data is also ordered by the scheduler's mutex, which TSan does see.
    add_compile_options(-Wno-tsan)
  endif()
endif()

# Helper for test executables: one binary per area, registered with ctest test by test, each test
# under one label that says what it needs, so a developer runs the fast ones alone (ctest -L unit):
#   unit          code in this process with at most one client: no socket, no other program
#   multi-client  several clients in this process, on the in-process relay or on the relay server
#                 over loopback sockets
#   process       the game or the relay program started as child processes
#   desktop       a window on an X server of the test's own (Xvfb)
#   web           the browser build in headless Chromium (tests/web, registered there)
#   arena_test(NAME LABEL label sources...)
include(GoogleTest)
function(arena_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "LABEL" "")
  if(NOT ARG_LABEL MATCHES "^(unit|multi-client|process|desktop)$")
    message(FATAL_ERROR "arena_test(${name}): LABEL unit, multi-client, process or desktop, not '${ARG_LABEL}'")
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock arena_warnings)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ARENA_ASSETS=${ARENA_ASSETS_DIR}" LABELS ${ARG_LABEL})
endfunction()
