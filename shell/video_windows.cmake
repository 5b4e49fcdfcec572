# The video windows, their frames, the floating frame, full screen and picture-in-picture.
target_sources(qzapp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/video_frame_rules.cpp ${CMAKE_CURRENT_LIST_DIR}/video_frame_wnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/full_screen_wnd.cpp ${CMAKE_CURRENT_LIST_DIR}/video_wnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drop_files.cpp ${CMAKE_CURRENT_LIST_DIR}/video_drop_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_video_wnd.cpp ${CMAKE_CURRENT_LIST_DIR}/avi_wnd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remote_video_wnd.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_videoframe_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/video_frame_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/video_frames_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/video_wnd_test.cpp
    LIBS qzapp LABELS integration TIMEOUT 60)
  qz_add_test(NAME shell_localvideo_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/local_video_wnd_test.cpp
    LIBS qzapp qzcallcontrol_fakes LABELS integration TIMEOUT 60)
  # The camera dialog's template comes from the program's resource module.
  target_compile_definitions(shell_localvideo_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_localvideo_tests qzresen)
  # The clip player plays the clips the painter drew, beside a copy of the resource module.
  qz_add_test(NAME shell_aviwnd_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/avi_wnd_test.cpp
    LIBS qzapp LABELS integration TIMEOUT 60)
  target_compile_definitions(shell_aviwnd_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc"
    QZ_PICTURES_DIR="${PROJECT_BINARY_DIR}/resources/pictures")
  add_dependencies(shell_aviwnd_tests qzresen)
  # The remote video window plays the connecting clip beside a copy of the resource module.
  qz_add_test(NAME shell_remotevideo_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/remote_video_wnd_test.cpp
    LIBS qzapp qzcallcontrol_fakes LABELS integration TIMEOUT 60)
  target_compile_definitions(shell_remotevideo_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc"
    QZ_PICTURES_DIR="${PROJECT_BINARY_DIR}/resources/pictures")
  add_dependencies(shell_remotevideo_tests qzresen)
  # The remote frame's corner drag on a real X server, driven through XTest.
  find_package(X11 REQUIRED)
  qz_add_test(NAME shell_videoframe_x11_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/video_frames_x11_test.cpp
    LIBS qzapp qzcallcontrol_fakes X11::X11 X11::Xext X11::Xtst LABELS x11)
  target_include_directories(shell_videoframe_x11_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform/display/tests)
  target_compile_definitions(shell_videoframe_x11_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_videoframe_x11_tests qzresen)
endif()

qz_add_fuzz(NAME dropfiles SOURCES fuzz/dropfiles_fuzz.cpp drop_files.cpp
  LIBS qzplatform
  CORPUS fuzz/corpus/dropfiles)
