# RTP and RTCP (qzrtp): pure C++ with no platform dependency, linked into the session manager and the
# comm module.
add_library(qzrtp_headers INTERFACE)
target_include_directories(qzrtp_headers INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
add_library(qzrtp STATIC rtp/rtp.cpp rtp/rtcp.cpp rtp/stream.cpp)
target_link_libraries(qzrtp PUBLIC qzrtp_headers)
qz_target_defaults(qzrtp)

qz_add_test(NAME rtp_tests
  SOURCES rtp/tests/rtp_test.cpp
  LIBS qzrtp)
qz_add_fuzz(NAME rtp_reader
  SOURCES rtp/fuzz/rtp_reader_fuzz.cpp rtp/rtp.cpp rtp/rtcp.cpp rtp/stream.cpp
  LIBS qzrtp_headers
  CORPUS rtp/fuzz/corpus)
