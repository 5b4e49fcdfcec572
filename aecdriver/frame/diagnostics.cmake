# The driver's diagnostics: their sources, linked into the driver module, and their tests.
set(HW_DIAGNOSTICS_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diag_blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diag_logs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diag_signals.cpp)

if(QZ_BUILD_TESTS)
  # The diagnostics called directly, and in the streaming driver (hushwell.sys, built into this folder).
  qz_add_test(NAME frame_diagnostics_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/diagnostics_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/diagnostics_stream_test.cpp
      ${HW_DIAGNOSTICS_SOURCES}
    LIBS hwframe hwstream hwaecif kshostlib qzkernel)
  add_dependencies(frame_diagnostics_tests hushwell)
endif()
