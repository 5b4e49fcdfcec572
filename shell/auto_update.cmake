# Automatic update: the bookkeeping, the reminder, the hidden window and the agent's calls.
target_sources(qzapp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/auto_update.cpp)

if(QZ_BUILD_TESTS)
  # Against a recording agent installed into the test's root, headless, on the manual clock.
  qz_add_test(NAME shell_auto_update_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/auto_update_test.cpp
    LIBS qzapp
    LABELS integration
    TIMEOUT 60)
  qz_stamp_version(shell_auto_update_tests FILE_TYPE app)
  add_dependencies(shell_auto_update_tests qzresen update_recorder update_recorder_partial)
  target_compile_definitions(shell_auto_update_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc"
    QZ_UPDATE_RECORDER="$<TARGET_FILE:update_recorder>"
    QZ_UPDATE_RECORDER_PARTIAL="$<TARGET_FILE:update_recorder_partial>")

  # The real agent over the scripted HTTP server on loopback, with a key pair made for each run,
  # reached through the options page's Check now.
  qz_add_test(NAME shell_update_agent_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/update_agent_test.cpp
    LIBS qzapp qzupdateformats qzscriptedservers
    LABELS integration
    TIMEOUT 120)
  qz_stamp_version(shell_update_agent_tests FILE_TYPE app)
  # Two modules of different version records stand for a module the package replaces.
  add_dependencies(shell_update_agent_tests qzresen update_agent update_recorder update_recorder_partial)
  target_compile_definitions(shell_update_agent_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc"
    QZ_UPDATE_AGENT="$<TARGET_FILE:update_agent>" QZ_MODULE_OLD="$<TARGET_FILE:update_recorder_partial>"
    QZ_MODULE_NEW="$<TARGET_FILE:update_recorder>")
endif()
