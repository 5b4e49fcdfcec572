# Synchronisation, threads, processes, the clock and the system information.
target_sources(qzplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cmdline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wait.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sysinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debugoutput.cpp)

qz_add_test(NAME kernel_sync_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_clock_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_objects_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_threads_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_process_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/sync_sysinfo_test.cpp
  LIBS qzplatform)

qz_add_fuzz(NAME cmdline
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/cmdline_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/cmdline.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/cmdline)

qz_add_bench(NAME sync_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/sync_bench.cpp LIBS qzplatform)
