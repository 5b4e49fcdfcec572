# The framework's device contexts and GDI objects.
target_sources(qzafx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/afxgdi.cpp)

qz_add_test(NAME framework_gdi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/afxgdi_test.cpp
  LIBS qzafx)
