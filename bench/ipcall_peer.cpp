// The call set-up benchmark's peer: a copy of the program on a machine of its own that answers every
// call at once, and beside it a bare TCP echo on the same address ("echo=<port>"), the benchmark's floor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "machine_role.h"

namespace {

// Answers each connection's one byte with the same byte, then closes it.
void ServeEcho(const std::string& address, uint16_t port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  if (bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener, 4) != 0) {
    close(listener);
    return;
  }
  for (;;) {
    const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    char byte = 0;
    if (recv(c, &byte, 1, 0) == 1) send(c, &byte, 1, MSG_NOSIGNAL);
    close(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a.rfind("echo=", 0) == 0 && !args.empty()) {
      std::thread(ServeEcho, args[0], static_cast<uint16_t>(std::stoul(a.substr(5)))).detach();
    }
  }
  return ipcalls::RunMachine(args);
}
