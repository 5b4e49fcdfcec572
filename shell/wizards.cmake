# The switch wizard and the guided first-call wizard.
target_sources(qzapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wizard_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/switch_wizard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tvcf_progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tvcf_wizard.cpp)

if(QZ_BUILD_TESTS)
  # The wizards' pages from the program's own templates.
  qz_add_test(NAME shell_wizard_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/switch_wizard_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/tests/tvcf_wizard_test.cpp
    LIBS qzapp
    LABELS integration
    TIMEOUT 30)
  target_compile_definitions(shell_wizard_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_wizard_tests qzresen)
endif()
