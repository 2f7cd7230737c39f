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
endif()

# Helper for test executables: one binary per area, registered with ctest test by test.
include(GoogleTest)
function(arena_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock arena_warnings)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "ARENA_ASSETS=${ARENA_ASSETS_DIR}")
endfunction()
