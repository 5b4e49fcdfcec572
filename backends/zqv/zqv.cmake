# zqv.dll, the video communication control, over a pure core: picture conversions, the synthetic
# camera, H.263 coding through libavcodec and the RFC 4629 payload format.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZQV_AV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)

add_library(qzzqvcore STATIC
  ${CMAKE_CURRENT_LIST_DIR}/core/convert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/h263codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/mjpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/rfc4629.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/synthcam.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core/transport.cpp)
target_include_directories(qzzqvcore PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(qzzqvcore PUBLIC qzplatform PkgConfig::ZQV_AV)
set_target_properties(qzzqvcore PROPERTIES POSITION_INDEPENDENT_CODE ON)
qz_target_defaults(qzzqvcore)

qz_add_test(NAME backends_zqv_core_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/convert_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/rfc4629_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/h263codec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stream_test.cpp
  LIBS qzzqvcore
  TIMEOUT 120)

qz_add_fuzz(NAME zqv_rfc4629
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/rfc4629_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/core/rfc4629.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/rfc4629)
qz_add_fuzz(NAME zqv_receive
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/receive_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/core/rfc4629.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core/h263codec.cpp ${CMAKE_CURRENT_LIST_DIR}/core/stream.cpp
    ${CMAKE_CURRENT_LIST_DIR}/core/convert.cpp ${CMAKE_CURRENT_LIST_DIR}/core/transport.cpp
  LIBS PkgConfig::ZQV_AV
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/receive)

qz_add_bench(NAME zqv_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/zqv_bench.cpp LIBS qzzqvcore)

foreach(t zqv_rfc4629_replay zqv_rfc4629_fuzz zqv_receive_replay zqv_receive_fuzz)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  endif()
endforeach()

# The test recording (what an instance sent and decoded, kept in its root), with its readers for tests.
add_library(qzzqvrecord STATIC ${CMAKE_CURRENT_LIST_DIR}/recording.cpp)
target_link_libraries(qzzqvrecord PUBLIC qzzqvcore)
set_target_properties(qzzqvrecord PROPERTIES POSITION_INDEPENDENT_CODE ON)
qz_target_defaults(qzzqvrecord)

qz_add_module(NAME zqv OUTPUT_NAME "zqv.dll"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zqv.cpp ${CMAKE_CURRENT_LIST_DIR}/capture.cpp ${CMAKE_CURRENT_LIST_DIR}/camera_node.cpp
    ${CMAKE_CURRENT_LIST_DIR}/comm_transport.cpp ${CMAKE_CURRENT_LIST_DIR}/h324_transport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/source_dialog.cpp ${CMAKE_CURRENT_LIST_DIR}/stills.cpp
    ${CMAKE_CURRENT_LIST_DIR}/streams.cpp ${CMAKE_CURRENT_LIST_DIR}/v4l2camera.cpp
    ${CMAKE_SOURCE_DIR}/callcontrol/records.cpp
  LIBS qzzqvcore qzzqvrecord
  DESCRIPTION "Video communication control")

if(QZ_BUILD_TESTS)
  qz_add_test(NAME backends_zqv_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/zqv_module_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/zqv_streams_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/zqv_source_dialog_test.cpp
    LIBS qzcallcontrol qzzqvcore qzzqvrecord
    LABELS integration
    TIMEOUT 120)
  add_dependencies(backends_zqv_tests zqv)
  target_compile_definitions(backends_zqv_tests PRIVATE QZ_ZQV="$<TARGET_FILE:zqv>")

  qz_add_test(NAME backends_zqv_comm_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/comm_transport_test.cpp
    LIBS qzcallcontrol qzzqvcore
    LABELS integration
    TIMEOUT 60)
  add_dependencies(backends_zqv_comm_tests zqv qzh323comm)
  target_compile_definitions(backends_zqv_comm_tests PRIVATE QZ_ZQV="$<TARGET_FILE:zqv>"
    QZ_H323COMM="$<TARGET_FILE:qzh323comm>")
endif()
