# The main dialog's menus: its popups and the menu frame that carries its title bar and main menu; and
# its logo animation.
target_sources(qzapp PRIVATE ${CMAKE_CURRENT_LIST_DIR}/popup_menus.cpp ${CMAKE_CURRENT_LIST_DIR}/menu_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/logo_animation.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_menus_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/popup_menus_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/menu_frame_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/logo_animation_test.cpp
    LIBS qzapp
    LABELS integration)
  # The logo's test plays the clip the painter drew.
  target_compile_definitions(shell_menus_tests PRIVATE QZRESEN_FILE="$<TARGET_FILE_DIR:qz30>/qzresen.lrc"
    QZ_PICTURES_DIR="${PROJECT_BINARY_DIR}/resources/pictures")
  add_dependencies(shell_menus_tests qzresen)
endif()
