# The modem call control's back end: the multiplex that carries H.324 media over the data port of a
# modem call (a pure library with its own tests), and kesh20.dll over it.
set(KESH_DIR ${CMAKE_CURRENT_LIST_DIR})

set(KESH_MUX_SOURCES ${KESH_DIR}/mux/frame.cpp ${KESH_DIR}/mux/control.cpp ${KESH_DIR}/mux/session.cpp)
add_library(qzkeshmux STATIC ${KESH_MUX_SOURCES})
target_include_directories(qzkeshmux PUBLIC ${KESH_DIR})
set_target_properties(qzkeshmux PROPERTIES POSITION_INDEPENDENT_CODE ON)
qz_target_defaults(qzkeshmux)

qz_add_test(NAME backends_kesh_mux_tests
  SOURCES ${KESH_DIR}/mux/tests/frame_test.cpp ${KESH_DIR}/mux/tests/control_test.cpp
    ${KESH_DIR}/mux/tests/session_test.cpp
  LIBS qzkeshmux
  TIMEOUT 30)

qz_add_fuzz(NAME kesh_deframe
  SOURCES ${KESH_DIR}/mux/fuzz/deframe_fuzz.cpp ${KESH_MUX_SOURCES}
  CORPUS ${KESH_DIR}/mux/fuzz/corpus/deframe)
qz_add_fuzz(NAME kesh_control
  SOURCES ${KESH_DIR}/mux/fuzz/control_fuzz.cpp ${KESH_MUX_SOURCES}
  CORPUS ${KESH_DIR}/mux/fuzz/corpus/control)
foreach(t kesh_deframe_replay kesh_deframe_fuzz kesh_control_replay kesh_control_fuzz)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${KESH_DIR})
  endif()
endforeach()

