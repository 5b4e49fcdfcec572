# halvor.dll, the H.323 session manager: calls between two instances over TCP.
set(HALVOR_DIR ${CMAKE_CURRENT_LIST_DIR})

qz_add_module(NAME halvor OUTPUT_NAME "halvor.dll"
  SOURCES ${HALVOR_DIR}/halvor.cpp ${HALVOR_DIR}/session.cpp ${HALVOR_DIR}/machine.cpp ${HALVOR_DIR}/framing.cpp
    ${HALVOR_DIR}/call_audio.cpp ${CMAKE_SOURCE_DIR}/callcontrol/records.cpp
  LIBS qzrtp qzmediaudp
  DESCRIPTION "H.323 session manager")
target_include_directories(halvor PRIVATE ${HALVOR_DIR} ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/callcontrol)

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

  # Two-process tests: each instance a child under its own root, loading halvor.dll from its file.
  qz_add_test(NAME backends_halvor_tests
    SOURCES ${HALVOR_DIR}/tests/instance.cpp ${HALVOR_DIR}/tests/session_test.cpp ${HALVOR_DIR}/tests/wire_peer_test.cpp
    LIBS qzhalvor_framing qzcallcontrol qzrtp qzmediaudp
    LABELS integration
    TIMEOUT 120)
  add_dependencies(backends_halvor_tests halvor quenby)
  target_compile_definitions(backends_halvor_tests PRIVATE QZ_HALVOR="$<TARGET_FILE:halvor>"
    QZ_QUENBY="$<TARGET_FILE:quenby>")
endif()
