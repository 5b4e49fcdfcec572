# The H.323 comm module, built under the name the installation configures, and the UDP pair it binds
# (also for the session manager's call audio).
add_library(qzmediaudp STATIC ${CMAKE_CURRENT_LIST_DIR}/udp.cpp)
target_include_directories(qzmediaudp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
qz_target_defaults(qzmediaudp)

qz_add_module(NAME qzh323comm OUTPUT_NAME "qzh323comm.dll"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qzh323comm.cpp
  LIBS qzrtp qzmediaudp
  DESCRIPTION "H.323 media streams")
target_include_directories(qzh323comm PRIVATE ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})

if(QZ_BUILD_TESTS)
  qz_add_test(NAME backends_h323comm_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/h323comm_test.cpp
    LIBS qzplatform qzrtp qzmediaudp
    TIMEOUT 60)
  target_include_directories(backends_h323comm_tests PRIVATE ${PROJECT_SOURCE_DIR})
  add_dependencies(backends_h323comm_tests qzh323comm)
  target_compile_definitions(backends_h323comm_tests PRIVATE QZ_H323COMM="$<TARGET_FILE:qzh323comm>")
endif()
