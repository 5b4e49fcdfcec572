# CMenu, CCmdUI and the update of menu items through the message maps.
target_sources(qzafx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/afxmenu.cpp)

qz_add_test(NAME framework_menu_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/afxmenu_test.cpp
  LIBS qzafx)
