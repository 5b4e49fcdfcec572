# The data-conferencing program's settings, imposed beside a call and put back.
target_sources(qzapp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/netmeeting_settings.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_netmeeting_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/netmeeting_settings_test.cpp
    LIBS qzapp
    LABELS unit
    TIMEOUT 60)
  # The version check reads this program's own record.
  qz_stamp_version(shell_netmeeting_tests FILE_TYPE app)
endif()
