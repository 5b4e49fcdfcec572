# The child's side of a two-process test, without the test framework: tests and benchmarks' peers.
include_guard(GLOBAL)
add_library(qzchildside STATIC ${CMAKE_CURRENT_LIST_DIR}/child_side.cpp)
target_include_directories(qzchildside PUBLIC ${CMAKE_CURRENT_LIST_DIR})
qz_target_defaults(qzchildside)
