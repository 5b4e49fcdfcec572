# The dialog-template reader and the field validators, with their tests and the reader's fuzz target.
target_sources(qzshellbase PRIVATE dialog_template.cpp dialog_template_layout.cpp field_validators.cpp)
target_include_directories(qzshellbase PUBLIC ${PROJECT_SOURCE_DIR}/resources)

qz_add_test(NAME shell_template_tests
  SOURCES tests/dialog_template_test.cpp tests/field_validators_test.cpp
  LIBS qzshellbase qzrccore)

qz_add_fuzz(NAME dialogtemplate
  SOURCES fuzz/dialogtemplate_fuzz.cpp dialog_template_layout.cpp
  CORPUS fuzz/corpus/dialogtemplate)
