// One copy of the program with its modem on the test's telephone exchange (machine_role.cpp).
#pragma once

#include <string>
#include <vector>

namespace h324calls {

// The child's whole life: reads commands, one a line, from standard input until "quit".
int RunMachine(const std::vector<std::string>& args);

}  // namespace h324calls
