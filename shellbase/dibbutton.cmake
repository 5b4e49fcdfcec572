# Bitmap buttons and caption styles.
target_sources(qzshellbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dib_button.cpp)

qz_add_test(NAME shell_dib_button_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/dib_button_test.cpp
  LIBS qzshellbase)
