// What the tests' streaming filter driver counts, read through its export TestDriverStatistics.
#pragma once

#include "base/wintypes.h"

struct TestDriverStats {
  int entryCalls;
  int addDeviceCalls;
  int unloadCalls;
  int filterOpens;
  int filterCloses;
  int pinOpens;
  int pinCloses;
  char16_t registryPath[256];  // as DriverEntry was given it
};
using TestDriverStatisticsFn = const TestDriverStats* (*)();
