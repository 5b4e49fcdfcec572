# Data conferencing beside a call: the bridge to the conferencing program and the controller.
target_sources(qzapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/netmeeting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_conference.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_dataconf_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/data_conference_test.cpp
    LIBS qzapp
    LABELS integration
    TIMEOUT 60)
  target_compile_definitions(shell_dataconf_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_dataconf_tests qzresen)
endif()

if(QZ_BUILD_TESTS)
  # Two controllers in one process through the real conferencing module, built beside the test.
  qz_add_test(NAME shell_dataconf_module_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/data_conference_module_test.cpp
    LIBS qzapp
    LABELS integration
    TIMEOUT 120)
  target_include_directories(shell_dataconf_module_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(shell_dataconf_module_tests PRIVATE
    QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_dataconf_module_tests qzresen qzt120)
  # The module's own tests load it from their folder; this one finds it through the same search by a
  # copy beside it.
  add_custom_command(TARGET shell_dataconf_module_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "$<TARGET_FILE:qzt120>" "$<TARGET_FILE_DIR:shell_dataconf_module_tests>/qzt120.dll")
endif()
