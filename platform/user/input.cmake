# Input and the screen: system metrics and colours, hit testing, pointer and keyboard routing.
target_sources(qzplatform PRIVATE
  clipboard.cpp
  input.cpp
  sysmetrics.cpp)

qz_add_test(NAME user_input_tests
  SOURCES tests/user_input_test.cpp
  LIBS qzplatform)

# The modal move and size loop of captions and sizing borders; the work area and input-method contexts.
target_sources(qzplatform PRIVATE movesize.cpp sysparams.cpp sysnotices.cpp)
qz_add_test(NAME user_movesize_tests
  SOURCES tests/user_movesize_test.cpp tests/user_sysparams_test.cpp
  LIBS qzplatform)

qz_add_test(NAME user_clipboard_tests
  SOURCES tests/user_clipboard_test.cpp
  LIBS qzplatform)

# The system's notices to the root's windows (settings, devices, the session's end) in other processes.
qz_add_test(NAME user_sysnotices_tests
  SOURCES tests/user_sysnotices_test.cpp
  LIBS qzplatform
  LABELS integration
  TIMEOUT 60)
