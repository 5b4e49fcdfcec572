# The 128-point transform, the partitioned adaptive filter and the delay tracker of the echo-canceller core.
target_sources(hwdsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/core_fft.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptive_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delay_tracker.cpp)

qz_add_test(NAME filter_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/filter_fft_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/filter_block_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/delay_tracker_test.cpp
  LIBS hwdsp)

qz_add_test(NAME filter_room_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/filter_room_test.cpp
  LIBS hwdsp hwdsp_room
  LABELS integration
  TIMEOUT 120)
