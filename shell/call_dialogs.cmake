# Speed dial, the call dialogs and the bit-rate dialog.
target_sources(qzapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/speed_dial_list.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_calldlg_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/speed_dial_list_test.cpp
    LIBS qzapp
    LABELS unit)
endif()
