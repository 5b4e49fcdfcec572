# Files, folders, the drive map, INI files and disk space.
target_sources(qzplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/comm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drivemap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/diskspace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fileops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/findfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inidocument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile.cpp)

qz_add_test(NAME kernel_files_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/files_drivemap_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/files_io_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/files_ops_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/files_find_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/files_diskspace_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/files_profile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/files_inidocument_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/files_support.cpp
  LIBS qzplatform)

qz_add_fuzz(NAME inidocument
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/inidocument_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/inidocument.cpp
          ${CMAKE_SOURCE_DIR}/platform/base/codepage.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/inidocument)

qz_add_bench(NAME files_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench/files_bench.cpp LIBS qzplatform)
