# Speed dial, the call dialogs and the bit-rate dialog.
target_sources(qzapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/speed_dial_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ip_octet_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bitrate_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_dialog_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_dlg.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_speeddial_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/speed_dial_list_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/ip_octet_edit_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/bitrate_rules_test.cpp
    LIBS qzapp
    LABELS unit)
  # The call dialogs from the program's own templates.
  qz_add_test(NAME shell_calldlg_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/call_dlg_test.cpp
    LIBS qzapp
    LABELS integration)
  target_compile_definitions(shell_calldlg_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_calldlg_tests qzresen)
endif()

target_sources(qzapp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/telephone_call_dlgs.cpp ${CMAKE_CURRENT_LIST_DIR}/bandwidth_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speed_dial_dlgs.cpp)
if(QZ_BUILD_TESTS)
  # The telephone, bit-rate and speed-dial dialogs from the program's own templates.
  qz_add_test(NAME shell_calldialogs_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/telephone_call_dlgs_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/bandwidth_dlg_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/speed_dial_dlgs_test.cpp
    LIBS qzapp
    LABELS integration
    TIMEOUT 30)
  target_compile_definitions(shell_calldialogs_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_calldialogs_tests qzresen)
endif()

qz_add_bench(NAME shell_speeddial_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/speed_dial_bench.cpp LIBS qzapp)

if(QZ_BUILD_TESTS)
  # F1 in those dialogs under the program's main dialog.
  qz_add_test(NAME shell_dialoghelp_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/dialog_help_test.cpp
    LIBS qzapp
    LABELS integration
    TIMEOUT 60)
  target_compile_definitions(shell_dialoghelp_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_dialoghelp_tests qzresen)
endif()
