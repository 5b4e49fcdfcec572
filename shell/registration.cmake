# The shell, file-type and call-client registration and the telephony location helpers.
target_sources(qzshell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tapi_location.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registration.cpp)

qz_add_test(NAME shell_registration_tests
  SOURCES tests/tapi_location_test.cpp tests/registration_test.cpp
  LIBS qzshell)
