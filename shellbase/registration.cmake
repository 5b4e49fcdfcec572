# The shell, file-type and call-client registration and the telephony location helpers.
target_sources(qzshellbase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tapi_location.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registration.cpp)
# The location helpers reach the telephony functions through TAPI32.DLL, bound at run time.
target_link_libraries(qzshellbase PUBLIC qztapibinding)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_registration_tests
    SOURCES tests/tapi_location_test.cpp tests/registration_test.cpp
    LIBS qzshellbase)
  # The product stamp reads the running program's version record.
  qz_stamp_version(shell_registration_tests FILE_TYPE app)
  target_compile_definitions(shell_registration_tests PRIVATE QZ_PRODUCT_VERSION_TEXT="${QZ_PRODUCT_VERSION}")
  target_compile_definitions(shell_registration_tests PRIVATE QZ_MODULE_TAPI32="$<TARGET_FILE:tapi32>")
  add_dependencies(shell_registration_tests tapi32)
endif()

qz_add_fuzz(NAME tapirecords SOURCES fuzz/tapirecords_fuzz.cpp tapi_location.cpp
  LIBS qzplatform qzafx qztapibinding
  CORPUS fuzz/corpus/tapirecords)
