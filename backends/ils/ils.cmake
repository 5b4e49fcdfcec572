# The directory component "qzils.dll": an in-process COM server over libldap, and its tests against a
# slapd each test program starts once.
qz_add_module(NAME qzils OUTPUT_NAME "qzils.dll"
  SOURCES ils/ils_module.cpp ils/ldap_engine.cpp ils/ldap_entry.cpp
  LIBS ldap lber
  DESCRIPTION "Directory component")

if(QZ_BUILD_TESTS)
  qz_add_test(NAME ils_tests TIMEOUT 120 LABELS integration
    SOURCES ils/tests/ils_test.cpp ils/ldap_entry.cpp
    LIBS qzdirectory qzinstaller qzslapdtest)
  target_include_directories(ils_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ils)
  set_target_properties(qzils PROPERTIES LIBRARY_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:ils_tests>")
  add_dependencies(ils_tests qzils)
endif()

qz_add_fuzz(NAME ldap_entry
  SOURCES ils/fuzz/ldap_entry_fuzz.cpp ils/ldap_entry.cpp ${PROJECT_SOURCE_DIR}/platform/net/addrtext.cpp
  LIBS lber
  CORPUS ils/fuzz/corpus/search_entry)
