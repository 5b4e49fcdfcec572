# The driver's diagnostics: their sources, linked into the driver module, and their tests.
set(HW_DIAGNOSTICS_SOURCES ${CMAKE_CURRENT_LIST_DIR}/diagnostics.cpp)
