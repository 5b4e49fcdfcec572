# The process heap.
target_sources(qzplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/heap.cpp)

qz_add_test(NAME kernel_heap_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/heap_test.cpp
  LIBS qzplatform)
