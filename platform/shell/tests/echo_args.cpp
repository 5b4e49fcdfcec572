// Writes its arguments, one a line: appended to the file $QZ_ECHO_LOG names when it is set, else into
// the file its first argument names.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const char* log = std::getenv("QZ_ECHO_LOG");
  int first = 1;
  if (!log) {
    if (argc < 2) return 2;
    log = argv[1];
    first = 2;
  }
  FILE* f = std::fopen(log, "a");
  if (!f) return 3;
  for (int i = first; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  std::fclose(f);
  return 0;
}
