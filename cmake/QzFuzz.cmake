# Fuzz targets for the parsers of outside input. Each target is one LLVMFuzzerTestOneInput entry:
# - in the test build its corpus is replayed through it as an ordinary ctest test (label unit), so the
#   sanitizers check every saved input on every run;
# - in the fuzz build (preset `fuzz`, clang, QZ_FUZZ=ON) it becomes a libFuzzer program <name>_fuzz,
#   built by the target `fuzzers` and run briefly by scripts/fuzz.sh.
#
# qz_add_fuzz(NAME name SOURCES ... [LIBS ...] CORPUS dir)
# SOURCES list the entry and the parser's own sources, so the fuzz build instruments the parser itself;
# LIBS only what the parser needs around it.

option(QZ_FUZZ "Build the libFuzzer programs (clang only)" OFF)
if(QZ_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()

function(qz_add_fuzz)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  get_filename_component(corpus "${F_CORPUS}" ABSOLUTE)
  if(QZ_FUZZ)
    add_executable(${F_NAME}_fuzz ${F_SOURCES})
    target_compile_options(${F_NAME}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${F_NAME}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${F_NAME}_fuzz PRIVATE ${F_LIBS})
    target_include_directories(${F_NAME}_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/platform ${CMAKE_SOURCE_DIR})
    set_property(TARGET ${F_NAME}_fuzz PROPERTY QZ_FUZZ_CORPUS "${corpus}")
    set_property(GLOBAL APPEND PROPERTY QZ_FUZZERS "${F_NAME}_fuzz|${corpus}")
    add_dependencies(fuzzers ${F_NAME}_fuzz)
  elseif(QZ_BUILD_TESTS)
    add_executable(${F_NAME}_replay ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp)
    target_link_libraries(${F_NAME}_replay PRIVATE ${F_LIBS})
    target_include_directories(${F_NAME}_replay PRIVATE ${CMAKE_SOURCE_DIR}/platform ${CMAKE_SOURCE_DIR})
    qz_target_defaults(${F_NAME}_replay)
    add_test(NAME fuzz_replay.${F_NAME} COMMAND ${F_NAME}_replay ${corpus})
    set_tests_properties(fuzz_replay.${F_NAME} PROPERTIES TIMEOUT 120 LABELS unit)
  endif()
endfunction()

# Writes build/<preset>/fuzzers.txt: one "program|corpus" line per fuzz target, for scripts/fuzz.sh.
function(qz_write_fuzzer_list)
  if(QZ_FUZZ)
    get_property(list GLOBAL PROPERTY QZ_FUZZERS)
    string(REPLACE ";" "\n" text "${list}")
    file(WRITE ${CMAKE_BINARY_DIR}/fuzzers.txt "${text}\n")
  endif()
endfunction()
