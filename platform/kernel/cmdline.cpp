/*
 * Splits a command line in one forward pass over a single index: a first scan takes the program
 * name, then a loop takes one argument per turn until only blanks are left.
 */
#include "kernel/cmdline.h"

namespace qz {

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  {
    std::string program;
    bool quoted = false;
    for (; i < n; ++i) {
      const char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && blank(c)) {
        break;
      } else {
        program += c;
      }
    }
    args.push_back(program);
  }
  while (true) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      size_t slashes = 0;
      while (i < n && line[i] == '\\') ++slashes, ++i;
      if (i < n && line[i] == '"') {
        // Backslashes are counted before any is written, because the character after the run
        // decides their meaning: three and a quote give one backslash and a literal quote.
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
          ++i;
        } else if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          // The quote itself adds no character, so "" standing alone yields an empty argument.
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg.append(slashes, '\\');
      if (i >= n) break;
      if (!quoted && blank(line[i])) break;
      arg += line[i++];
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace qz
