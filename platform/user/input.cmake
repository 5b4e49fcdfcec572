# Input and the screen: system metrics and colours, hit testing, pointer and keyboard routing.
target_sources(qzplatform PRIVATE
  input.cpp
  sysmetrics.cpp)

qz_add_test(NAME user_input_tests
  SOURCES tests/user_input_test.cpp
  LIBS qzplatform)
