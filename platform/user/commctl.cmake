# The common controls: tab, trackbar, tooltip, animation, and the clip reader behind the animation.
target_sources(qzplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commctl_animate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commctl_avi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commctl_tab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commctl_tooltip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commctl_trackbar.cpp)

if(QZ_BUILD_TESTS)
  qz_add_resource_module(NAME user_commctl_res OUTPUT commctl_test.lrc
    SOURCE ${CMAKE_CURRENT_LIST_DIR}/tests/commctl_test.rc)
  get_target_property(user_commctl_res_file user_commctl_res QZ_RESOURCE_FILE)
endif()
qz_add_test(NAME user_commctl_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/commctl_tab_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/commctl_trackbar_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/commctl_tooltip_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/commctl_animate_test.cpp
  LIBS qzplatform)
if(TARGET user_commctl_tests)
  target_compile_definitions(user_commctl_tests PRIVATE COMMCTL_TEST_RES="${user_commctl_res_file}")
  add_dependencies(user_commctl_tests user_commctl_res)
endif()

qz_add_fuzz(NAME avi_clip
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/avi_clip_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/commctl_avi.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/avi_clip)
