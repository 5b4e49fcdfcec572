# halvor.dll, the H.323 session manager: calls between two instances over TCP.
set(HALVOR_DIR ${CMAKE_CURRENT_LIST_DIR})

qz_add_fuzz(NAME halvor_framing
  SOURCES ${HALVOR_DIR}/fuzz/framing_fuzz.cpp ${HALVOR_DIR}/framing.cpp
  CORPUS ${HALVOR_DIR}/fuzz/corpus/records)

if(QZ_BUILD_TESTS)
  add_library(qzhalvor_framing STATIC ${HALVOR_DIR}/framing.cpp)
  target_include_directories(qzhalvor_framing PUBLIC ${HALVOR_DIR})
  qz_target_defaults(qzhalvor_framing)

  qz_add_test(NAME backends_halvor_framing_tests
    SOURCES ${HALVOR_DIR}/tests/framing_test.cpp
    LIBS qzhalvor_framing
    TIMEOUT 30)
endif()
