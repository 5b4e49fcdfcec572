# The stand-in connection-diagnosis tool (installed in the program's folder).
qz_add_module(NAME lkw2 OUTPUT_NAME "lkw2.dll"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lkw2.cpp
  DESCRIPTION "Connection diagnosis")

if(QZ_BUILD_TESTS)
  # The same tool without one of its functions, for the program's refusal to use it.
  qz_add_module(NAME lkw2_partial OUTPUT_NAME "lkw2_partial.dll"
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/lkw2.cpp
    DESCRIPTION "Connection diagnosis, incomplete")
  target_compile_definitions(lkw2_partial PRIVATE LKW2_WITHOUT_CLOSESTATISTIC)
endif()
