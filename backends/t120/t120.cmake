# The data-conferencing program's stand-in: so far its wire, the records between two ends.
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
