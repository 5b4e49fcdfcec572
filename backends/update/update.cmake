# The update agent (Update.DLL, installed in a folder of its own) and what it reads from the server.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)

# The manifest, version and archive readers and the cryptography: shared by the agent, the package
# builder (tools/qzupdpack) and the tests.
add_library(qzupdateformats STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update_formats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_crypto.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update_pack.cpp)
target_include_directories(qzupdateformats PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qzupdateformats PUBLIC qzplatform PRIVATE OpenSSL::Crypto)
set_target_properties(qzupdateformats PROPERTIES POSITION_INDEPENDENT_CODE ON)
qz_target_defaults(qzupdateformats)

qz_add_module(NAME update_agent OUTPUT_NAME "Update.DLL"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_agent.cpp
  LIBS qzafx qzupdateformats
  DESCRIPTION "Update agent")

qz_add_fuzz(NAME update_manifest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/manifest_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/update_formats.cpp
    ${CMAKE_SOURCE_DIR}/platform/kernel/inidocument.cpp ${CMAKE_SOURCE_DIR}/platform/base/codepage.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/manifest)
qz_add_fuzz(NAME update_ustar
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/ustar_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/update_formats.cpp
    ${CMAKE_SOURCE_DIR}/platform/kernel/inidocument.cpp ${CMAKE_SOURCE_DIR}/platform/base/codepage.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/ustar)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME backends_update_format_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/update_formats_test.cpp
    LIBS qzupdateformats
    LABELS unit
    TIMEOUT 60)
endif()

if(QZ_BUILD_TESTS)
  # A recording agent for the program's side, whole and without one export.
  qz_add_module(NAME update_recorder OUTPUT_NAME "update_recorder.dll"
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/recording_agent.cpp
    LIBS qzafx
    DESCRIPTION "Update agent, recording")
  target_include_directories(update_recorder PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  qz_add_module(NAME update_recorder_partial OUTPUT_NAME "update_recorder_partial.dll"
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/recording_agent.cpp
    LIBS qzafx
    DESCRIPTION "Update agent, recording, incomplete")
  target_include_directories(update_recorder_partial PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(update_recorder_partial PRIVATE RECORDER_WITHOUT_SETINSTALLEDREGENTRY)
endif()

# Verifying and installing a 16 MiB package against the floor of reading and hashing it.
# The scripted server's source is built in, as the benchmark build has no test libraries.
qz_add_bench(NAME update_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/update_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/scripted_server.cpp
  LIBS qzupdateformats qzafx)
if(TARGET update_bench)
  target_include_directories(update_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  # GCC's -O3 sees a false overlap in the BER helpers, which the benchmark never uses.
  set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/support/scripted_server.cpp TARGET_DIRECTORY update_bench
    PROPERTIES COMPILE_OPTIONS -Wno-restrict)
  add_dependencies(update_bench update_agent)
  target_compile_definitions(update_bench PRIVATE QZ_UPDATE_AGENT="$<TARGET_FILE:update_agent>")
endif()
