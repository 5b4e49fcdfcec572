# The tooltip relay and the GUI font.
target_sources(qzshellbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tooltip_helper.cpp)

qz_add_test(NAME shell_tooltip_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/tooltip_helper_test.cpp
  LIBS qzshellbase)

qz_add_bench(NAME shell_tooltip_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/tooltip_bench.cpp LIBS qzshellbase)
