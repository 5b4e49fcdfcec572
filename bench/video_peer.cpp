// The video benchmark's two ends: each a copy of the program with a camera and a screen on a machine of
// its own, as the two-process video tests drive them.
#include <string>
#include <vector>

#include "video_machine.h"

int main(int argc, char** argv) { return ipvideo::RunVideoMachine(std::vector<std::string>(argv + 1, argv + argc)); }
