# One copy of the program with a camera and a screen on a machine of its own, driven a line at a time:
# the two-process video tests' machines and the video benchmark's two ends.
include_guard(GLOBAL)
include(${CMAKE_SOURCE_DIR}/tests/support/child_side.cmake)
add_library(qzvideomachine STATIC ${CMAKE_CURRENT_LIST_DIR}/video_machine.cpp)
target_include_directories(qzvideomachine PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${CMAKE_SOURCE_DIR}/backends ${CMAKE_SOURCE_DIR}/backends/zqv/tests ${CMAKE_SOURCE_DIR}/tools/installer)
target_link_libraries(qzvideomachine PUBLIC qzcallcontrol qzinstaller qzchildside qzzqvcore qzzqvrecord)
target_compile_definitions(qzvideomachine PRIVATE
  QZ_MODULE_HALVOR="$<TARGET_FILE:halvor>"
  QZ_MODULE_QUENBY="$<TARGET_FILE:quenby>"
  QZ_MODULE_MORVEK="$<TARGET_FILE:morvek>"
  QZ_MODULE_COMM="$<TARGET_FILE:qzh323comm>"
  QZ_MODULE_ZQV="$<TARGET_FILE:zqv>")
add_dependencies(qzvideomachine halvor quenby morvek qzh323comm zqv)
qz_target_defaults(qzvideomachine)
