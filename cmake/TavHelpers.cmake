# Shared build helpers.

# tav_library(TARGET): a layer library's include root is src/ and nothing else.
function(tav_library target)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/src)
endfunction()

# Programs outside src/ (tests, benchmarks, fuzzers) also include their own
# helpers by a path from the repository root ("tests/support/temp_dir.h").
function(_tav_repo_includes target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# GoogleTest is built from Debian's source package (googletest) so the same
# sources serve the native and the MinGW builds.
macro(tav_setup_gtest)
  if(NOT TARGET gtest)
    set(_gtest_src /usr/src/googletest)
    if(NOT EXISTS ${_gtest_src}/CMakeLists.txt)
      message(FATAL_ERROR "GoogleTest sources missing at ${_gtest_src}; run scripts/bootstrap")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(${_gtest_src} ${CMAKE_BINARY_DIR}/_gtest EXCLUDE_FROM_ALL SYSTEM)
  endif()
  include(GoogleTest)
endmacro()

# tav_add_test(NAME src... [LIBS lib...])
# One GoogleTest binary per subsystem. Natively each test case is its own ctest
# entry; under Wine the binary is one entry (discovery through Wine is slow),
# run by cmake/run_windows_test.sh, which fails a program that printed no
# result summary.
function(tav_add_test name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE tavengine gmock_main ${T_LIBS})
  _tav_repo_includes(${name})
  target_compile_definitions(${name} PRIVATE
    TAV_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures/real"
    TAV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/cmake/run_windows_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
              $<TARGET_FILE:${name}>)
    # Windows programs share one X display and real input: one at a time.
    set_tests_properties(${name} PROPERTIES TIMEOUT 900 RESOURCE_LOCK wine_display)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# tav_add_fuzzer(NAME src...): a libFuzzer target (clang, native preset only).
# scripts/test runs every fuzz_* target for a bounded time; seeds live in
# fuzz/seeds/<name without the fuzz_ prefix>.
function(tav_add_fuzzer name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE tavengine)
  _tav_repo_includes(${name})
endfunction()

# tav_add_bench(NAME src...): a Google Benchmark program (native-release preset).
function(tav_add_bench name)
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tavengine benchmark::benchmark)
  _tav_repo_includes(${name})
endfunction()
