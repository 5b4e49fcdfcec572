# Window device contexts and surfaces.
target_sources(qzplatform PRIVATE windowdc.cpp)

qz_add_test(NAME gdi_window_tests
  SOURCES
    tests/gdi_windowdc_test.cpp
  LIBS qzplatform)
