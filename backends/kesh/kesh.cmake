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

# kesh20.dll over the event thread's engine; the engine is also a library for in-process tests.
set(KESH_ENGINE_SOURCES ${KESH_DIR}/audio.cpp ${KESH_DIR}/engine.cpp ${KESH_DIR}/link.cpp ${KESH_DIR}/machine.cpp)
qz_add_module(NAME kesh20 OUTPUT_NAME "kesh20.dll"
  SOURCES ${KESH_DIR}/kesh20.cpp ${KESH_ENGINE_SOURCES}
  LIBS qzkeshmux PkgConfig::ZQV_AV
  DESCRIPTION "Modem call control")
target_include_directories(kesh20 PRIVATE ${KESH_DIR} ${CMAKE_SOURCE_DIR})

if(QZ_BUILD_TESTS)
  add_library(qzkeshengine STATIC ${KESH_ENGINE_SOURCES})
  target_include_directories(qzkeshengine PUBLIC ${KESH_DIR} ${CMAKE_SOURCE_DIR})
  target_link_libraries(qzkeshengine PUBLIC qzkeshmux qzplatform PkgConfig::ZQV_AV)
  qz_target_defaults(qzkeshengine)

  qz_add_test(NAME backends_kesh_tests
    SOURCES ${KESH_DIR}/tests/engine_test.cpp ${KESH_DIR}/tests/module_test.cpp ${KESH_DIR}/tests/line_test.cpp
    LIBS qzkeshengine qzexchangecore
    LABELS integration
    TIMEOUT 60)
  add_dependencies(backends_kesh_tests kesh20 qzexchange)
  target_include_directories(backends_kesh_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform)
  target_compile_definitions(backends_kesh_tests PRIVATE QZ_KESH20="$<TARGET_FILE:kesh20>"
    QZ_EXCHANGE_PROGRAM="$<TARGET_FILE:qzexchange>")
endif()
