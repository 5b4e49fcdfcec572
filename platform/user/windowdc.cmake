# Window device contexts and surfaces.
target_sources(qzplatform PRIVATE windowdc.cpp)

qz_add_test(NAME user_window_tests
  SOURCES
    tests/user_windowdc_test.cpp
  LIBS qzplatform)
