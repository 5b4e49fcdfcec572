# The snapshot album: its store, its file reader and the album view's parts.
target_sources(qzapp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_bmp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_album.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_album_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_stills.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_receive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot_wnd.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_snapshot_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/snapshot_album_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/snapshot_mode_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/snapshot_exchange_test.cpp
    LIBS qzapp qzcallcontrol_fakes
    LABELS unit
    TIMEOUT 30)
  target_include_directories(shell_snapshot_tests PRIVATE ${CMAKE_SOURCE_DIR}/callcontrol/tests)
  target_compile_definitions(shell_snapshot_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc")
  add_dependencies(shell_snapshot_tests qzresen)
endif()

qz_add_fuzz(NAME snapshot_bmp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/snapshot_bmp_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/snapshot_bmp.cpp
    ${CMAKE_SOURCE_DIR}/callcontrol/bitmapfile.cpp
  LIBS qzplatform
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/snapshotbmp)

qz_add_bench(NAME shell_snapshot_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/snapshot_album_bench.cpp
  LIBS qzapp qzcallcontrol_fakes)
