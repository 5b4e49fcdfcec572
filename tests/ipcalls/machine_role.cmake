# One copy of the program on a machine of its own, driven a line at a time: the two-process tests'
# machines and the call set-up benchmark's peer.
include_guard(GLOBAL)
include(${CMAKE_SOURCE_DIR}/tests/support/child_side.cmake)
add_library(qzipcallmachine STATIC ${CMAKE_CURRENT_LIST_DIR}/machine_role.cpp)
target_include_directories(qzipcallmachine PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE ${CMAKE_SOURCE_DIR}/backends ${CMAKE_SOURCE_DIR}/tools/installer)
target_link_libraries(qzipcallmachine PUBLIC qzcallcontrol qzcallcontrol_fakes qzinstaller qzchildside)
target_compile_definitions(qzipcallmachine PRIVATE
  QZ_MODULE_HALVOR="$<TARGET_FILE:halvor>"
  QZ_MODULE_QUENBY="$<TARGET_FILE:quenby>"
  QZ_MODULE_MORVEK="$<TARGET_FILE:morvek>"
  QZ_MODULE_COMM="$<TARGET_FILE:qzh323comm>")
add_dependencies(qzipcallmachine halvor quenby morvek qzh323comm)
qz_target_defaults(qzipcallmachine)
