# The stand-in printer: pages drawn by GDI, written to PDF through cairo.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
target_sources(qzplatform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/printer.cpp)
target_link_libraries(qzplatform PRIVATE PkgConfig::CAIRO)

qz_add_test(NAME gdi_printer_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/gdi_printer_test.cpp
  LIBS qzplatform)
