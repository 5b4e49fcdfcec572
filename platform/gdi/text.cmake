# Fonts and text: the font mapper over FreeType and the DejaVu faces, TextOut and DrawText.
find_package(Freetype REQUIRED)
target_sources(qzplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fontmapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/textlayout.cpp)
target_link_libraries(qzplatform PRIVATE Freetype::Freetype)

qz_add_test(NAME gdi_text_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/gdi_text_font_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/gdi_text_layout_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/gdi_text_draw_test.cpp
  LIBS qzplatform)

qz_add_bench(NAME gdi_text_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/gdi_text_bench.cpp
  LIBS qzplatform Freetype::Freetype)

qz_add_fuzz(NAME textlayout SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/textlayout_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/textlayout.cpp
  LIBS qzplatform CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/textlayout)
