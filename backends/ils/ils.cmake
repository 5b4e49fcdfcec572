# The directory component "qzils.dll": an in-process COM server over libldap. Its tests against slapd
# run from directory/ (directory_slapd_tests), end to end.
qz_add_module(NAME qzils OUTPUT_NAME "qzils.dll"
  SOURCES ils/ils_module.cpp ils/ldap_engine.cpp ils/ldap_entry.cpp
  LIBS ldap lber
  DESCRIPTION "Directory component")

# A directory server (slapd) for tests and benchmarks, and libldap to read and write its entries.
if(QZ_BUILD_TESTS OR QZ_BUILD_BENCH)
  add_library(qzslapd STATIC ${PROJECT_SOURCE_DIR}/tests/support/slapd_server.cpp)
  target_include_directories(qzslapd PUBLIC ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(qzslapd PUBLIC ldap lber)
  target_compile_definitions(qzslapd PRIVATE QZDIR_SCHEMA="${CMAKE_CURRENT_SOURCE_DIR}/ils/qzdir.schema"
    QZDIR_SLAPD_CONF="${CMAKE_CURRENT_SOURCE_DIR}/ils/slapd.conf.in"
    QZDIR_SLAPD_BASE="${CMAKE_CURRENT_SOURCE_DIR}/ils/slapd_base.ldif")
  qz_target_defaults(qzslapd)
endif()

if(QZ_BUILD_TESTS)
  qz_add_test(NAME ils_tests TIMEOUT 30
    SOURCES ils/tests/ldap_entry_test.cpp ils/ldap_entry.cpp
    LIBS qzplatform lber)
  target_include_directories(ils_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/ils)
  # Beside the directory's end-to-end tests, whose module search finds it in their folder.
  set_target_properties(qzils PROPERTIES LIBRARY_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:directory_slapd_tests>")
  add_dependencies(directory_slapd_tests qzils)
elseif(QZ_BUILD_BENCH)
  set_target_properties(qzils PROPERTIES LIBRARY_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:directory_bench>")
endif()
if(QZ_BUILD_BENCH)
  add_dependencies(directory_bench qzils)
endif()

qz_add_fuzz(NAME ldap_entry
  SOURCES ils/fuzz/ldap_entry_fuzz.cpp ils/ldap_entry.cpp ${PROJECT_SOURCE_DIR}/platform/net/addrtext.cpp
  LIBS lber
  CORPUS ils/fuzz/corpus/search_entry)
