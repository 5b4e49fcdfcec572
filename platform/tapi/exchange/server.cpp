/*
 * Runs the exchange as one poll loop around a Switchboard, which holds the call logic and is given
 * the time. Each round waits for input or the next deadline, accepts new clients, feeds received
 * bytes through each client's RecordReader into the board, advances the board's timers and then
 * sends what the board queued. The map of clients owns the sockets: during the loop a client
 * leaves it only through drop, which closes the socket and tells the board in one step.
 */
#include "tapi/exchange/server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <vector>

#include "tapi/exchange/endpoint.h"

namespace qz::exchange {
namespace {

// Milliseconds since the first call, on a clock that wall-clock changes do not move.
uint64_t NowMs() {
  using namespace std::chrono;
  static const steady_clock::time_point start = steady_clock::now();
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

struct Client {
  int fd = -1;
  RecordReader reader;
};

void Log(FILE* log, const std::string& text) {
  if (!log) return;
  std::fprintf(log, "%llu %s\n", static_cast<unsigned long long>(NowMs()), text.c_str());
  std::fflush(log);
}

}  // namespace

int Serve(const ServeOptions& o) {
  int listener = Listen(o.name);
  if (listener < 0) {
    // errno is read before anything else runs, as building the text and logging may change it.
    const bool inUse = errno == EADDRINUSE;
    Log(o.log, "cannot listen as " + o.name + (inUse ? ": another exchange listens" : ""));
    return inUse ? 2 : 1;
  }
  Log(o.log, "exchange " + o.name + " listening");
  Switchboard board(o.timings);
  std::map<ClientId, Client> clients;
  ClientId nextId = 1;
  uint64_t idleSince = NowMs();

  // References and iterators to the client are dead after this call. An id already dropped is
  // ignored.
  auto drop = [&](ClientId id, const char* why) {
    auto it = clients.find(id);
    if (it == clients.end()) return;
    Log(o.log, "client " + std::to_string(id) + " dropped: " + why);
    close(it->second.fd);
    clients.erase(it);
    board.Disconnect(id, NowMs());
    if (clients.empty()) idleSince = NowMs();
  };

  while (!board.StopRequested()) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    // ids runs parallel to fds; 0 fills the listener's slot, as client ids start at 1.
    std::vector<ClientId> ids{0};
    for (auto& [id, c] : clients) {
      fds.push_back({c.fd, POLLIN, 0});
      ids.push_back(id);
    }
    uint64_t now = NowMs();
    // At most a second, so stalled records are noticed even when nothing arrives.
    uint64_t wake = now + 1000;
    if (auto next = board.NextDeadline()) wake = std::min(wake, std::max(*next, now));
    if (clients.empty()) wake = std::min(wake, idleSince + o.lingerMs);
    poll(fds.data(), fds.size(), static_cast<int>(wake - now));
    now = NowMs();

    if (fds[0].revents & POLLIN) {
      for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        if (!PeerIsOwnUser(fd)) {
          Log(o.log, "refused a client of another user");
          close(fd);
          continue;
        }
        clients[nextId].fd = fd;
        Log(o.log, "client " + std::to_string(nextId) + " connected");
        ++nextId;
      }
    }
    // Clients accepted above are not in fds and are first read in the next round.
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ClientId id = ids[i];
      Client& c = clients[id];
      uint8_t buffer[8192];
      ssize_t n = recv(c.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        drop(id, "closed");
        continue;
      }
      c.reader.Feed(buffer, static_cast<size_t>(n), now);
      while (auto message = c.reader.Next()) board.Receive(id, *message, now);
      if (c.reader.error() != WireError::None) drop(id, WireErrorName(c.reader.error()));
    }
    // The iterator moves on before drop can erase its element.
    for (auto it = clients.begin(); it != clients.end();) {
      const ClientId id = it->first;
      ++it;
      if (clients[id].reader.Stalled(now, o.stallMs)) drop(id, "stalled record");
    }
    board.Advance(now);
    // Take hands over its own vector, so messages that drop causes here wait for the next round.
    for (const Outgoing& out : board.Take()) {
      auto it = clients.find(out.client);
      if (it != clients.end() && !SendRecord(it->second.fd, out.message)) drop(out.client, "does not read");
    }
    if (clients.empty() && NowMs() - idleSince >= o.lingerMs) {
      Log(o.log, "no clients for the linger time: ending");
      break;
    }
  }
  for (auto& [id, c] : clients) close(c.fd);
  close(listener);
  Log(o.log, "exchange " + o.name + " ended");
  return 0;
}

}  // namespace qz::exchange
