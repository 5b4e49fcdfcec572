# CDialog, the standard control classes, DDX, notifications and AfxMessageBox.
target_sources(qzafx PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/afxctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/afxdlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/afxfiledlg.cpp)

if(QZ_BUILD_TESTS)
  qz_add_resource_module(NAME framework_dialog_res OUTPUT afxdlg_test.lrc
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/tests/afxdlg_test.rc INCLUDES ${CMAKE_CURRENT_LIST_DIR}/tests)
  get_target_property(afxdlg_test_res framework_dialog_res QZ_RESOURCE_FILE)
endif()
qz_add_test(NAME framework_dialog_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/afxdlg_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/afxdlg_notify_test.cpp
  LIBS qzafx)
if(TARGET framework_dialog_tests)
  target_compile_definitions(framework_dialog_tests PRIVATE AFXDLG_TEST_RES="${afxdlg_test_res}")
  target_include_directories(framework_dialog_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests)
  add_dependencies(framework_dialog_tests framework_dialog_res)
endif()

# Property sheets and their wizard mode.
target_sources(qzafx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/afxpropsheet.cpp)
if(QZ_BUILD_TESTS)
  qz_add_resource_module(NAME framework_propsheet_res OUTPUT afxpropsheet_test.lrc
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/tests/afxpropsheet_test.rc)
  get_target_property(afxpropsheet_test_res framework_propsheet_res QZ_RESOURCE_FILE)
endif()
qz_add_test(NAME framework_propsheet_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/afxpropsheet_test.cpp
  LIBS qzafx
  LABELS integration
  TIMEOUT 30)
if(TARGET framework_propsheet_tests)
  target_compile_definitions(framework_propsheet_tests PRIVATE AFXPROPSHEET_TEST_RES="${afxpropsheet_test_res}")
  add_dependencies(framework_propsheet_tests framework_propsheet_res)
endif()
