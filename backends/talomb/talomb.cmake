# TALOMB32.DLL, the speakerphone-training module: installed into the system folder, where the modem
# line loads it by bare name.
qz_add_module(NAME talomb32 OUTPUT_NAME "talomb32.dll" SOURCES ${CMAKE_CURRENT_LIST_DIR}/talomb32.cpp
  DESCRIPTION "Speakerphone training")
set_target_properties(talomb32 PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/talomb")

# Trained through a real data port, on an exchange the test starts.
qz_add_test(NAME talomb_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/talomb_test.cpp
  LIBS qzexchangecore qzplatform
  LABELS integration
  TIMEOUT 60)
if(TARGET talomb_tests)
  target_compile_definitions(talomb_tests PRIVATE QZ_MODULE_TALOMB32="$<TARGET_FILE:talomb32>"
                                                  QZ_EXCHANGE_PROGRAM="$<TARGET_FILE:qzexchange>")
  add_dependencies(talomb_tests talomb32 qzexchange)
endif()
