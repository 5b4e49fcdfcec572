# Speed dial, the call dialogs and the bit-rate dialog.
target_sources(qzapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/speed_dial_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ip_octet_edit.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_calldlg_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/speed_dial_list_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/ip_octet_edit_test.cpp
    LIBS qzapp
    LABELS unit)
endif()
