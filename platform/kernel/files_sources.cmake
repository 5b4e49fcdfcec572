# Files, folders, the drive map, INI files and disk space.
target_sources(qzplatform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/drivemap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp)
