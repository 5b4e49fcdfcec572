// The system's command interpreter, as far as the program uses it: "command /c <program> [args] [>
// file]" runs the program (a Windows path) with its standard output in the file, and ends with the
// program's exit code.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "kernel/drivemap.h"

int main(int argc, char** argv) {
  if (argc < 3 || strcasecmp(argv[1], "/c") != 0) {
    std::fprintf(stderr, "usage: command /c <program> [arguments] [> file]\n");
    return 1;
  }
  std::vector<char*> args;
  const char* output = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], ">") == 0) {
      if (i + 2 != argc) {
        std::fprintf(stderr, "command: > needs exactly one file name at the end\n");
        return 1;
      }
      output = argv[i + 1];
      break;
    }
    args.push_back(argv[i]);
  }
  if (args.empty()) return 1;
  std::string program = qz::ToHostPath(args[0]);
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    program = qz::ToHostPath(std::string(args[0]) + ".exe");
  }
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "Bad command or file name\n");
    return 1;
  }
  if (output) {
    const std::string file = qz::ToHostPath(output);
    const int fd = file.empty() ? -1 : open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
      std::fprintf(stderr, "command: cannot write %s\n", output);
      return 1;
    }
    close(fd);
  }
  args.push_back(nullptr);
  execv(program.c_str(), args.data());
  std::fprintf(stderr, "Bad command or file name\n");
  return 1;
}
