# The common-control classes.
target_sources(qzafx PRIVATE ${CMAKE_CURRENT_LIST_DIR}/afxcmn.cpp)

qz_add_test(NAME framework_commctl_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/afxcmn_test.cpp
  LIBS qzafx)
