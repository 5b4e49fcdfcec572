# The options sheet and its pages.
target_sources(qzapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options_connection.cpp)

if(QZ_BUILD_TESTS)
  # The pages from the program's own templates over the registry store, headless.
  qz_add_test(NAME shell_options_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/options_test.cpp
    LIBS qzapp qznettesting
    LABELS integration
    TIMEOUT 60)
  target_compile_definitions(shell_options_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  target_include_directories(shell_options_tests PRIVATE ${CMAKE_SOURCE_DIR}/directory/tests)
  target_compile_definitions(shell_options_tests PRIVATE QZ_MODULE_TAPI32="$<TARGET_FILE:tapi32>")
  add_dependencies(shell_options_tests qzresen tapi32)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/auto_update.cmake)
