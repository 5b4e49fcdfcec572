# Toolhelp snapshots of this process, the platform's built-in "kernel32.dll".
target_sources(qzplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/toolhelp.cpp)

qz_add_test(NAME kernel_toolhelp_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/toolhelp_test.cpp
  LIBS qzplatform
  TIMEOUT 30)
if(TARGET kernel_toolhelp_tests)
  # An object the tests load and free between two snapshots.
  qz_add_module(NAME kernel_toolhelp_sample OUTPUT_NAME "thsample.dll"
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../modules/tests/sample/other.cpp
    BESIDE kernel_toolhelp_tests DESCRIPTION "Toolhelp sample module")
endif()
