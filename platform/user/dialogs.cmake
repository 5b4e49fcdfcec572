# Dialogs from templates, the standard and common controls, menus, message boxes and cursors.
target_sources(qzplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ctl_button.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ctl_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ctl_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ctl_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ctl_scrollbar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ctl_static.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dlgtemplate_parse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msgbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commdlg.cpp)

qz_add_test(NAME user_dialog_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/dialog_template_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/dialog_manager_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/dialog_controls_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/dialog_msgbox_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/dialog_scrollbars_test.cpp
  LIBS qzplatform)

qz_add_fuzz(NAME dialog_template
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/dialog_template_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/dlgtemplate_parse.cpp
  LIBS qzplatform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/dialog_template)
