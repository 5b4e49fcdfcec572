# Data conferencing beside a call: the bridge to the conferencing program and the controller.
target_sources(qzapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/netmeeting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_conference.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_dataconf_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/data_conference_test.cpp
    LIBS qzapp
    LABELS integration
    TIMEOUT 60)
  target_compile_definitions(shell_dataconf_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_dataconf_tests qzresen)
endif()
