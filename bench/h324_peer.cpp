// The audio-delay benchmark's two ends: each a copy of the program with its modem on the benchmark's
// exchange, as the H.324 tests drive them.
#include <string>
#include <vector>

#include "machine_role.h"

int main(int argc, char** argv) { return h324calls::RunMachine(std::vector<std::string>(argv + 1, argv + argc)); }
