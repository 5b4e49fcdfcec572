# The skin's pictures: 8-bit DIBs, the application palette, off-screen drawing.
target_sources(qzshellbase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/c8dib.cpp
  ${CMAKE_CURRENT_LIST_DIR}/c8pal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dib8format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memorydc.cpp)

qz_add_test(NAME shell_skin_tests
  SOURCES tests/c8dib_test.cpp
  LIBS qzshellbase)

qz_add_fuzz(NAME dib8format SOURCES fuzz/dib8format_fuzz.cpp dib8format.cpp
  ${CMAKE_SOURCE_DIR}/platform/gdi/dibheader.cpp
  CORPUS fuzz/corpus/dib8format)

# Skin frames over those pictures.
target_sources(qzshellbase PRIVATE ${CMAKE_CURRENT_LIST_DIR}/skin_frame.cpp)
qz_add_test(NAME shell_skin_frame_tests
  SOURCES tests/skin_frame_test.cpp
  LIBS qzshellbase)

qz_add_bench(NAME skin_bench SOURCES bench/skin_bench.cpp LIBS qzshellbase)

# A skinned window on a real X server.
find_package(X11 REQUIRED)
qz_add_test(NAME shell_skin_x11_tests
  SOURCES tests/skin_x11_test.cpp
  LIBS qzshellbase X11::X11 X11::Xtst
  LABELS x11)
if(TARGET shell_skin_x11_tests)
  target_include_directories(shell_skin_x11_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform/display/tests)
endif()
