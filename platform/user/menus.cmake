# Menus, cursors and icons as objects, and the recorded help calls.
target_sources(qzplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cursor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/icon_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/menu_track.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winhelp.cpp)

qz_add_test(NAME user_menu_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/menu_objects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/menu_track_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/menu_bar_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/menu_cursor_icon_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/drawing_test.cpp
  LIBS qzplatform)

qz_add_fuzz(NAME icon_image
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/icon_image_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/icon_decode.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/icon_image)
