# The shell property catalogue, registration and the start-up helpers.
target_sources(qzshellbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/shell_catalogue.cpp)

qz_add_test(NAME shell_catalogue_tests
  SOURCES tests/shell_catalogue_test.cpp
  LIBS qzshellbase)
