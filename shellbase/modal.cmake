# Modal support and message boxes, information and retry dialogs, control fonts, filtered edits.
target_sources(qzshellbase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/modal_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/info_dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filtered_edit.cpp)

if(QZ_BUILD_TESTS)
  qz_add_resource_module(NAME shell_modal_res OUTPUT modal_test.lrc
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/tests/modal_test.rc
    INCLUDES ${CMAKE_CURRENT_LIST_DIR}/tests ${PROJECT_SOURCE_DIR}/resources)
  get_target_property(shell_modal_res_file shell_modal_res QZ_RESOURCE_FILE)
endif()
qz_add_test(NAME shell_modal_tests
  SOURCES tests/modal_support_test.cpp tests/info_dialogs_test.cpp tests/filtered_edit_test.cpp
  LIBS qzshellbase)
if(TARGET shell_modal_tests)
  # The program's module is written beside qz30.
  target_compile_definitions(shell_modal_tests PRIVATE MODAL_TEST_RES="${shell_modal_res_file}"
    QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_modal_tests shell_modal_res qzresen)
endif()
