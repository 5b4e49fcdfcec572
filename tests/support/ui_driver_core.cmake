# What the UI driver needs around its sources, for the tests' qzuidriver and for a benchmark's copy
# built without gtest: the build's program files it installs, X11 and XTest, and every program built
# first.
include_guard(GLOBAL)
find_package(X11 REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/child_side.cmake)
function(qz_ui_driver_setup target)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/tests/support
    PRIVATE ${CMAKE_SOURCE_DIR}/platform/display/tests)
  target_link_libraries(${target} PUBLIC qzinstaller qzchildside qzexchangecore X11::X11 X11::Xtst)
  target_compile_definitions(${target} PRIVATE
    QZ_INSTALLER_DATA="${CMAKE_SOURCE_DIR}/tools/installer/files"
    QZ_PICTURES="${CMAKE_BINARY_DIR}/resources/pictures"
    QZ_PROGRAM_FILES="$<TARGET_FILE:qz30>|$<TARGET_FILE:qzwzrd>|$<TARGET_FILE_DIR:qz30>/qzresen.lrc|$<TARGET_FILE:zqv>|$<TARGET_FILE:kesh20>|$<TARGET_FILE:lkw2>"
    QZ_SYSTEM_MODULES="$<TARGET_FILE:halvor>|$<TARGET_FILE:rasapi32>|$<TARGET_FILE:rnaui>|$<TARGET_FILE:tapi32>|$<TARGET_FILE:quenby>|$<TARGET_FILE:morvek>|$<TARGET_FILE:qzh323comm>|$<TARGET_FILE:qzils>|$<TARGET_FILE:qzurl>|$<TARGET_FILE:talomb32>"
    QZ_WINDOWS_TOOLS="WINIPCFG.EXE=$<TARGET_FILE:qz_winipcfg>|ROUTE.EXE=$<TARGET_FILE:qz_route>|COMMAND.COM=$<TARGET_FILE:qz_command>"
    QZ_BROWSER="$<TARGET_FILE:qzbrowse>"
    QZ_QZSYS="$<TARGET_FILE:qzsys>"
    QZ_CONFERENCING="$<TARGET_FILE:qzt120>"
    QZ_CHAT="$<TARGET_FILE:qzchat>"
    QZ_WHITEBOARD="$<TARGET_FILE:qzwhiteboard>"
    QZ_UPDATE_AGENT="$<TARGET_FILE:update_agent>")
  add_dependencies(${target} qzsys halvor qz30 qzwzrd qzresen zqv kesh20 lkw2 rasapi32 rnaui tapi32 quenby morvek
    qzh323comm qzils qzurl talomb32 qz_winipcfg qz_route qz_command qzbrowse qzt120 qzchat qzwhiteboard update_agent)
endfunction()
