# The framework's scrolling view.
target_sources(qzafx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/afxscroll.cpp)

qz_add_test(NAME framework_scroll_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/afxscroll_test.cpp
  LIBS qzafx)
