# The audio media stack, built under the name the program loads.
qz_add_module(NAME morvek OUTPUT_NAME "morvek.dll"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/morvek.cpp
  DESCRIPTION "Audio media stack")
target_include_directories(morvek PRIVATE ${PROJECT_SOURCE_DIR})

if(QZ_BUILD_TESTS)
  qz_add_test(NAME backends_morvek_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/morvek_test.cpp
    LIBS qzplatform)
  target_include_directories(backends_morvek_tests PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(backends_morvek_tests morvek)
  target_compile_definitions(backends_morvek_tests PRIVATE QZ_MORVEK="$<TARGET_FILE:morvek>")
endif()
