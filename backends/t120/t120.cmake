# The data-conferencing program's stand-in "qzt120.dll": its wire (the records between two ends), its
# connections and the in-process COM server the program creates as the data-conferencing manager.
add_library(qzt120wire STATIC ${CMAKE_CURRENT_LIST_DIR}/t120_wire.cpp)
target_include_directories(qzt120wire PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(qzt120wire PROPERTIES POSITION_INDEPENDENT_CODE ON)
qz_target_defaults(qzt120wire)

qz_add_fuzz(NAME t120_records
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/records_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/t120_wire.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/records)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME backends_t120_wire_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/t120_wire_test.cpp
    LIBS qzt120wire
    LABELS unit
    TIMEOUT 30)
endif()

# The manager, as the data-conferencing program's version 4.3.0.3000 (the version the program supports).
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
qz_add_module(NAME qzt120 OUTPUT_NAME "qzt120.dll"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/t120_module.cpp ${CMAKE_CURRENT_LIST_DIR}/t120_net.cpp
    ${CMAKE_CURRENT_LIST_DIR}/t120_phone.cpp
  LIBS qzt120wire OpenSSL::Crypto
  DESCRIPTION "Data conferencing"
  VERSION 4.3.0.3000)
target_include_directories(qzt120 PRIVATE ${PROJECT_SOURCE_DIR})

if(QZ_BUILD_TESTS)
  # Two managers in one process, each at a root address of its own, loading qzt120.dll built beside it.
  qz_add_test(NAME backends_t120_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/t120_module_test.cpp
    LIBS qzt120wire OpenSSL::Crypto
    LABELS integration
    TIMEOUT 120)
  target_include_directories(backends_t120_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_SOURCE_DIR})
  set_target_properties(qzt120 PROPERTIES LIBRARY_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:backends_t120_tests>")
  add_dependencies(backends_t120_tests qzt120)
endif()
