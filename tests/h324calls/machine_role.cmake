# One copy of the program with its modem on a telephone exchange, driven a line at a time: the
# two-process H.324 tests' machines and the audio-delay benchmark's two ends.
include_guard(GLOBAL)
include(${CMAKE_SOURCE_DIR}/tests/support/child_side.cmake)
add_library(qzh324machine STATIC ${CMAKE_CURRENT_LIST_DIR}/machine_role.cpp)
target_include_directories(qzh324machine PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${CMAKE_SOURCE_DIR}/platform ${CMAKE_SOURCE_DIR}/backends ${CMAKE_SOURCE_DIR}/backends/zqv/tests
  ${CMAKE_SOURCE_DIR}/tools/installer)
target_link_libraries(qzh324machine PUBLIC qzcallcontrol qzcallcontrol_fakes qzinstaller qzchildside qzzqvcore
  qzzqvrecord)
target_compile_definitions(qzh324machine PRIVATE
  QZ_MODULE_KESH="$<TARGET_FILE:kesh20>"
  QZ_MODULE_QUENBY="$<TARGET_FILE:quenby>"
  QZ_MODULE_MORVEK="$<TARGET_FILE:morvek>"
  QZ_MODULE_ZQV="$<TARGET_FILE:zqv>"
  QZ_MODULE_T120="$<TARGET_FILE:qzt120>")
add_dependencies(qzh324machine kesh20 quenby morvek zqv qzt120)
qz_target_defaults(qzh324machine)
