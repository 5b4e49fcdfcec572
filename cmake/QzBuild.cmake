# Shared build settings: warnings, sanitizers, and the helpers every area uses for its targets and tests.

set(QZ_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wcast-align -Wformat=2
    -Wimplicit-fallthrough -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QZ_WARNINGS -Wshadow=local -Wno-stringop-overflow)
else()
  list(APPEND QZ_WARNINGS -Wshadow-uncaptured-local)
endif()

# The float code must be deterministic: no fast-math, no contraction into fused multiply-adds.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(QZ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QZ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

function(qz_target_defaults target)
  target_compile_options(${target} PRIVATE ${QZ_WARNINGS})
endfunction()

# qz_test_properties_at_run(file tests timeout labels): the time-out and labels of `tests` (a list, or
# a reference ctest expands, such as a discovered test list's variable) set when ctest reads the
# directory's tests. The time-out grows with the wait factor of a loaded run (QZ_WAIT_FACTOR, whole
# times), as the tests' own real-clock waits do.
function(qz_test_properties_at_run file tests timeout labels)
  set(after "${CMAKE_CURRENT_BINARY_DIR}/${file}_properties.cmake")
  file(WRITE "${after}" "set(qz_tests ${tests})
if(qz_tests)
  set(qz_timeout ${timeout})
  if(\"\$ENV{QZ_WAIT_FACTOR}\" MATCHES \"^([0-9]+)\" AND CMAKE_MATCH_1 GREATER 1)
    math(EXPR qz_timeout \"${timeout} * \${CMAKE_MATCH_1}\")
  endif()
  set_tests_properties(\${qz_tests} PROPERTIES TIMEOUT \${qz_timeout} LABELS \"${labels}\")
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${after}")
endfunction()

# qz_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# One GoogleTest program; every test case becomes its own ctest test, so each runs in its own process
# with its own root and session (the shared test main makes them).
function(qz_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT QZ_BUILD_TESTS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 60)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # A test that drives installed programs through the UI driver runs two of them under the sanitizers
  # beside an X server and their probes: it counts as four of ctest's slots, so a parallel run does not
  # crowd the machine with more of them than it can keep up with on their real-clock waits.
  set(procs 1)
  if("qzuidriver" IN_LIST T_LIBS OR "qzuidrivervideo" IN_LIST T_LIBS)
    set(procs 4)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qztestmain GTest::gtest GTest::gmock)
  qz_target_defaults(${T_NAME})
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 120
    PROPERTIES PROCESSORS ${procs})
  # Set where ctest reads the discovered tests, after them: a list of labels among the properties above
  # would be read as one label and further property names.
  qz_test_properties_at_run(${T_NAME} "\${${T_NAME}_TESTS}" ${T_TIMEOUT} "${T_LABELS}")
endfunction()

# qz_add_bench(NAME name SOURCES ... [LIBS ...]): a Google Benchmark program, outside ctest.
function(qz_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT QZ_BUILD_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} qzbenchmain)
  qz_target_defaults(${B_NAME})
  set_property(GLOBAL APPEND PROPERTY QZ_BENCHMARKS ${B_NAME})
endfunction()

# Writes build/<preset>/benchmarks.txt, the path of every benchmark program wherever its area builds it,
# for scripts/bench.sh.
function(qz_write_benchmark_list)
  if(QZ_BUILD_BENCH)
    get_property(list GLOBAL PROPERTY QZ_BENCHMARKS)
    set(text "")
    foreach(b IN LISTS list)
      string(APPEND text "$<TARGET_FILE:${b}>\n")
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/benchmarks.txt CONTENT "${text}")
  endif()
endfunction()
