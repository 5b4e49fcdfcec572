# The application object, the splash screen and the pieces start-up calls until their own parts exist.
add_library(qzapp STATIC
  phone_app.cpp
  phone_app_forward.cpp
  phone_app_helpers.cpp
  phone_app_parts.cpp
  splash_screen.cpp)
target_include_directories(qzapp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(qzapp PUBLIC qzshellbase qzconnection qzdirectory qzcallcontrol qzplatform qzafx)
qz_target_defaults(qzapp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_app_tests
    SOURCES tests/phone_app_helpers_test.cpp tests/phone_app_start_test.cpp tests/phone_app_instance_test.cpp
      tests/splash_test.cpp
    LIBS qzapp
    LABELS integration)
  # Registration checks the running program's version record.
  qz_stamp_version(shell_app_tests FILE_TYPE app)
  # A program that is not this one, to send a forged forwarded call.
  add_executable(shell_app_forger tests/phone_app_forger.cpp)
  target_link_libraries(shell_app_forger PRIVATE qzplatform)
  qz_target_defaults(shell_app_forger)
  add_dependencies(shell_app_tests shell_app_forger)
  target_compile_definitions(shell_app_tests PRIVATE QZ_FORGER="$<TARGET_FILE:shell_app_forger>")
endif()

qz_add_fuzz(NAME forwardedcall SOURCES fuzz/forwardedcall_fuzz.cpp phone_app_forward.cpp
  LIBS qzplatform qzafx
  CORPUS fuzz/corpus/forwardedcall)
include(${CMAKE_CURRENT_LIST_DIR}/main_dialog.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/call_dialogs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/menus.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/video_windows.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/snapshot.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/wizards.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/options.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/netmeeting.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/lkw_monitor.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/data_conference.cmake)
