# The licence viewer, the about box and the main dialog: its frame and its layout rules.
target_sources(qzapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/licence_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_face.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_paint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_observer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_speed_dial.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_call_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_call_env.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_call_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_sides.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_shutdown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_video.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_snapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dlg_wizards.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/slider_track.cpp)
# Filled resource texts, which the splash screen uses too.
target_sources(qzapp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/face_text.cpp)
# The main window's controls.
target_sources(qzapp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dib_indicator.cpp ${CMAKE_CURRENT_LIST_DIR}/dib_slider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/call_state_wnd.cpp ${CMAKE_CURRENT_LIST_DIR}/call_status_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mixer_wnd.cpp)
# The web page launcher's checks of what reaches the shell.
target_sources(qzapp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/url_checks.cpp ${CMAKE_CURRENT_LIST_DIR}/url_launcher.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_layout_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/main_layout_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/slider_track_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/face_text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/url_checks_test.cpp LIBS qzapp)
  qz_add_test(NAME shell_controls_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/dib_indicator_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/dib_slider_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/call_state_wnd_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/call_status_bar_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/mixer_wnd_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/url_launcher_test.cpp LIBS qzapp
    LABELS integration)
  # The web page launcher's tests start a recording stand-in for the browser.
  add_dependencies(shell_controls_tests shellexec_echo)
  target_compile_definitions(shell_controls_tests PRIVATE QZ_ECHO="$<TARGET_FILE:shellexec_echo>")
  qz_add_test(NAME shell_maindlg_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/licence_dlg_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/about_dlg_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/main_dlg_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/main_dlg_face_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/main_dlg_speed_dial_test.cpp
    LIBS qzapp
    LABELS integration)
  # The about box reads the running program's version record.
  qz_stamp_version(shell_maindlg_tests FILE_TYPE app)
  # The volume panel runs in a process of its own beside the dialog.
  target_compile_definitions(shell_maindlg_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc"
    QZ_TEST_VERSION="${QZ_PRODUCT_VERSION}" QZ_PICTURES_DIR="${PROJECT_BINARY_DIR}/resources/pictures"
    QZ_QZSYS="$<TARGET_FILE:qzsys>")
  add_dependencies(shell_maindlg_tests qzresen qzsys)

  # The call side over recording connections and a scripted environment on a virtual clock.
  qz_add_test(NAME shell_maindlg_calls_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/main_dlg_calls_test.cpp
    LIBS qzapp LABELS integration TIMEOUT 120)
  target_compile_definitions(shell_maindlg_calls_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_maindlg_calls_tests qzresen)
  # The telephone-line wizards as the dialog's commands run them, over the same recording environment.
  qz_add_test(NAME shell_maindlg_wizards_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/main_dlg_wizards_test.cpp
    LIBS qzapp LABELS integration TIMEOUT 120)
  target_compile_definitions(shell_maindlg_wizards_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_maindlg_wizards_tests qzresen)
  # The ring at the card's loudspeaker and the system's screen-saver settings, on the manual clock.
  qz_add_test(NAME shell_maindlg_ring_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/main_dlg_ring_test.cpp
    LIBS qzapp LABELS integration TIMEOUT 120)
  target_compile_definitions(shell_maindlg_ring_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_maindlg_ring_tests qzresen)

  # The main dialog with its video windows, snapshot panel, data conference and wizards, over the recording
  # zqv.dll fake on virtual time.
  qz_add_test(NAME shell_maindlg_video_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/main_dlg_video_test.cpp
    LIBS qzapp qzcallcontrol_fakes
    LABELS integration
    TIMEOUT 60)
  target_compile_definitions(shell_maindlg_video_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_maindlg_video_tests qzresen)

  # The main dialog on a real X server, driven through XTest.
  find_package(X11 REQUIRED)
  qz_add_test(NAME shell_maindlg_x11_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/main_dlg_x11_test.cpp
    LIBS qzapp X11::X11 X11::Xext X11::Xtst
    LABELS x11)
  target_include_directories(shell_maindlg_x11_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform/display/tests)
  target_compile_definitions(shell_maindlg_x11_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc"
    QZ_ECHO="$<TARGET_FILE:shellexec_echo>")
  add_dependencies(shell_maindlg_x11_tests qzresen shellexec_echo)
endif()

# A full repaint of the main dialog and one meter frame change, against copying its surface.
qz_add_bench(NAME shell_maindlg_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/main_dlg_bench.cpp LIBS qzapp)
if(QZ_BUILD_BENCH)
  add_dependencies(shell_maindlg_bench qzresen)
  target_compile_definitions(shell_maindlg_bench PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
endif()
