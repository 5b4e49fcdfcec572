# The outside audio/video set-up wizard (app/ puts it beside the program).
qz_add_module(NAME qzwzrd OUTPUT_NAME "qzwzrd.dll"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qzwzrd.cpp
  DESCRIPTION "Audio and video set-up")

if(QZ_BUILD_TESTS)
  qz_add_test(NAME backends_qzwzrd_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/qzwzrd_test.cpp
    LIBS qzplatform)
  add_dependencies(backends_qzwzrd_tests qzwzrd)
  target_compile_definitions(backends_qzwzrd_tests PRIVATE QZ_QZWZRD="$<TARGET_FILE:qzwzrd>")
endif()
