# The hook to the connection-diagnosis tool.
target_sources(qzapp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/lkw_monitor.cpp)

if(QZ_BUILD_TESTS)
  # The monitor over the stand-in tool, installed into the test's root, and its report.
  qz_add_test(NAME shell_lkw_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/lkw_monitor_test.cpp
    LIBS qzapp
    LABELS integration
    TIMEOUT 60)
  add_dependencies(shell_lkw_tests lkw2 lkw2_partial)
  target_compile_definitions(shell_lkw_tests PRIVATE QZ_LKW2="$<TARGET_FILE:lkw2>"
    QZ_LKW2_PARTIAL="$<TARGET_FILE:lkw2_partial>")
endif()
