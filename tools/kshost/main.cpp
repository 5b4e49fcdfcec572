// kshost: runs the echo-cancelling driver over recordings (see command.h).
#include <string>
#include <vector>

#include "command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return kshost::RunCommand(args, stdout, stderr);
}
