# Echo control, suppression gains, configuration and block processing of the echo-canceller core.
target_sources(hwdsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/core_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/level_estimators.cpp
  ${CMAKE_CURRENT_LIST_DIR}/band_near_estimator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/suppression_gains.cpp
  ${CMAKE_CURRENT_LIST_DIR}/echo_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core.cpp
)

qz_add_test(NAME control_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/config_load_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/control_gains_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/control_echo_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/core_block_test.cpp
  LIBS hwdsp_testhost)

qz_add_test(NAME core_room_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/core_room_test.cpp
  LIBS hwdsp_testhost hwdsp_room
  LABELS integration
  TIMEOUT 120)

qz_add_bench(NAME core_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/core_bench.cpp LIBS hwdsp hwdsp_room)

qz_add_fuzz(NAME core_config
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/core_config_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/core_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/level_estimators.cpp ${CMAKE_CURRENT_LIST_DIR}/band_near_estimator.cpp
    ${CMAKE_CURRENT_LIST_DIR}/suppression_gains.cpp ${CMAKE_CURRENT_LIST_DIR}/echo_control.cpp
    ${CMAKE_SOURCE_DIR}/aecdriver/agc/receive_agc.cpp ${CMAKE_SOURCE_DIR}/aecdriver/host/config_number.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/core_config)
foreach(t core_config_replay core_config_fuzz)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/aecdriver)
  endif()
endforeach()
