# The capability store, built under the name the program loads.
qz_add_module(NAME quenby OUTPUT_NAME "quenby.dll"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/quenby.cpp
  DESCRIPTION "Capability store")
target_include_directories(quenby PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})

if(QZ_BUILD_TESTS)
  qz_add_test(NAME backends_quenby_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/quenby_test.cpp
    LIBS qzplatform)
  target_include_directories(backends_quenby_tests PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(backends_quenby_tests quenby)
  target_compile_definitions(backends_quenby_tests PRIVATE QZ_QUENBY="$<TARGET_FILE:quenby>")
endif()
