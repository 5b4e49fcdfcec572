// qz30: the video-telephony program. Its start-up is not built yet; until it is, the program reports
// what exists and exits.
#include <cstdio>

#include "base/environment.h"

int main() {
  std::printf("qz30 %s\n", QZ30_VERSION_TEXT);
  std::printf("Root: %s (session %s)\n", qz::RootDir().c_str(), qz::SessionId().c_str());
  std::printf(
      "The program's start-up, windows and calls are not built yet: this build holds the platform layer\n"
      "and the shared state, which the test command exercises. Nothing else runs.\n");
  return 0;
}
