# Input and the screen: system metrics and colours, hit testing, pointer and keyboard routing.
target_sources(qzplatform PRIVATE
  input.cpp
  sysmetrics.cpp)
