// What the X11 tests share: an Xvfb of their own and a capture of its screen through xwd.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/surfaces.h"
#include "test_env.h"

// posix_spawnp below takes this, so Xvfb starts with the test's own environment and its PATH
// lookup works as in a shell.
extern char** environ;

namespace x11test {

using qz::display::Picture;

// An Xvfb of our own, on the display number it picks itself (-displayfd).
class Xvfb {
 public:
  // Spawns the server and reads the display number from a pipe it inherits. The number arrives as
  // digits and a newline, so "99\n" becomes the name ":99". On failure `why` says which step
  // failed; a child that did start stays in pid_ for the destructor to reap.
  bool Start(std::string& why) {
    int fds[2];
    if (pipe(fds) != 0) return why = "pipe", false;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not grow or go away before the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go: with it open, a server that died early would never show
    // up as end of file, and the loop would run to its deadline.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      pid_ = -1;
      return why = "cannot run Xvfb", false;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      // Waking every 200 ms lets the loop look at the deadline even when the server stays silent.
      if (poll(&p, 1, 200) <= 0) continue;
      char c;
      const ssize_t n = read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return why = "Xvfb gave no display number", false;
    name_ = ":" + number;
    return true;
  }
  ~Xvfb() {
    // kill with -1 would signal every process it may reach, hence the guard. The wait leaves no
    // zombie behind.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& Name() const { return name_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Reads a big-endian word: bytes 00 00 04 00 give 1024. The caller makes sure that at + 3 is
// inside the data.
inline uint32_t Be32(const std::vector<uint8_t>& d, size_t at) {
  return (uint32_t{d[at]} << 24) | (uint32_t{d[at + 1]} << 16) | (uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// The whole screen through xwd, the standard X capture tool: its file read field by field.
inline bool CaptureScreen(const std::string& display, Picture& out, std::string& why) {
  const std::string file = qztest::Root() + "/screen.xwd";
  const std::string command = "xwd -root -silent -display " + display + " -out " + file;
  if (std::system(command.c_str()) != 0) return why = "xwd failed", false;
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header fields read below end at byte 79, so this check covers them all.
  if (d.size() < 100) return why = "short xwd file", false;
  const uint32_t headerSize = Be32(d, 0), width = Be32(d, 16), height = Be32(d, 20), byteOrder = Be32(d, 28);
  const uint32_t bitsPerPixel = Be32(d, 44), bytesPerLine = Be32(d, 48), colours = Be32(d, 76);
  const uint32_t redMask = Be32(d, 56), greenMask = Be32(d, 60), blueMask = Be32(d, 64);
  if (bitsPerPixel != 32 || redMask != 0xFF0000 || greenMask != 0xFF00 || blueMask != 0xFF || width > 4096 ||
      height > 4096 || bytesPerLine < width * 4)
    return why = "unexpected xwd format", false;
  // A colour table of 12-byte entries lies between the header and the pixels, even for a
  // true-colour screen.
  const size_t start = size_t{headerSize} + size_t{colours} * 12;
  if (d.size() < start + size_t{bytesPerLine} * height) return why = "truncated xwd file", false;
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.pixels.resize(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      // Rows are stepped by bytesPerLine, not width * 4, because they may carry padding.
      const uint8_t* p = &d[start + size_t{y} * bytesPerLine + size_t{x} * 4];
      // The byte order is that of the image, not of the header: 0x112233 is stored as 33 22 11 00
      // when the field is 0, otherwise as 00 11 22 33.
      const uint32_t v = byteOrder == 0 ? (p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16))
                                        : ((uint32_t{p[1]} << 16) | (p[2] << 8) | p[3]);
      out.pixels[size_t{y} * width + x] = v & 0xFFFFFF;
    }
  return true;
}

}  // namespace x11test
