# The shell, file-type and call-client registration and the telephony location helpers.
target_sources(qzshellbase PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tapi_location.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registration.cpp)

if(QZ_BUILD_TESTS)
  qz_add_test(NAME shell_registration_tests
    SOURCES tests/tapi_location_test.cpp tests/registration_test.cpp
    LIBS qzshellbase)
  # The product stamp reads the running program's version record.
  qz_stamp_version(shell_registration_tests FILE_TYPE app)
  target_compile_definitions(shell_registration_tests PRIVATE QZ_PRODUCT_VERSION_TEXT="${QZ_PRODUCT_VERSION}")
endif()

qz_add_fuzz(NAME tapirecords SOURCES fuzz/tapirecords_fuzz.cpp tapi_location.cpp
  LIBS qzplatform qzafx
  CORPUS fuzz/corpus/tapirecords)
