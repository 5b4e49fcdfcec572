# Window device contexts and surfaces.
target_sources(qzplatform PRIVATE windowdc.cpp)
