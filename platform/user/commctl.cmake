# The common controls: tab, trackbar, tooltip, animation, and the clip reader behind the animation.
target_sources(qzplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commctl_animate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commctl_avi.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commctl_tab.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commctl_tooltip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commctl_trackbar.cpp)

qz_add_test(NAME user_commctl_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/commctl_tab_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/commctl_trackbar_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/commctl_tooltip_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/commctl_animate_test.cpp
  LIBS qzplatform)

qz_add_fuzz(NAME avi_clip
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/avi_clip_fuzz.cpp ${CMAKE_CURRENT_LIST_DIR}/commctl_avi.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/avi_clip)
