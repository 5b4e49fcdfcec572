/*
 * Keeps one socket to the exchange process and pairs replies with requests by their order alone.
 * EnsureConnected finds or starts the exchange, does the hello handshake on the calling thread,
 * then gives the socket to a ReadLoop thread. From then on Request queues a callback and sends
 * under the link mutex, while ReadLoop pops the queue's front for each Reply record and passes
 * other records to the event handler. On a break ReadLoop closes the socket, answers the queued
 * requests with nothing and calls the lost handler. SetHandlers belongs before EnsureConnected,
 * since events that find no handler are dropped.
 */
#include "tapi/exchangelink.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "base/environment.h"
#include "kernel/debugoutput.h"
#include "registry/registry.h"
#include "tapi/exchange/endpoint.h"

namespace qz::tapi {
namespace {

using exchange::Message;
using exchange::MessageType;

constexpr char kSettingsKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Stand-in";
constexpr int kStartWaitMs = 5000;
constexpr uint64_t kReplyLimitMs = 5000;

uint64_t NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::string UserRuntimeDir() {
  // Cuts off the last path component: "/run/u/s1" gives "/run/u".
  const std::string& session = SessionRuntimeDir();
  return session.substr(0, session.rfind('/'));
}

// Starts a detached exchange of that name unless one listens, under the user's lock; whether one
// listens afterwards (within the wait).
bool StartExchange(const std::string& name) {
  const std::string dir = UserRuntimeDir();
  const std::string lockPath = dir + "/qzexchange-" + name + ".lock";
  int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return false;
  // Processes starting together queue here; the later ones find the first one's exchange with the
  // probe and start none.
  flock(lock, LOCK_EX);
  int probe = exchange::Connect(name);
  if (probe < 0) {
    const std::string program = ExchangeProgramPath();
    const std::string log = dir + "/qzexchange-" + name + ".log";
    pid_t child = fork();
    if (child == 0) {
      // The grandchild is the exchange: detached from this process, its session and its terminal.
      setsid();
      if (fork() != 0) _exit(0);
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      int in = open("/dev/null", O_RDONLY);
      if (in >= 0) dup2(in, 0);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execl(program.c_str(), program.c_str(), "serve", "--name", name.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The middle process exits at once, so this wait is short and leaves no zombie.
    if (child > 0) waitpid(child, nullptr, 0);
    // Up to 250 tries, 20 ms apart, with the lock still held so that no other process starts a
    // second exchange meanwhile.
    for (int waited = 0; waited < kStartWaitMs && probe < 0; waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      probe = exchange::Connect(name);
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  if (probe < 0) return false;
  close(probe);
  return true;
}

struct Pending {
  uint64_t since;
  ExchangeLink::OnReply onReply;
};

struct Link {
  std::mutex mutex;
  int fd = -1;
  // Goes up at each break, so a ReadLoop can tell whether the socket in fd is still its own.
  uint64_t generation = 0;
  // Oldest first; this order must equal the order of sending, or replies reach the wrong
  // callbacks.
  std::deque<Pending> pending;
  ExchangeLink::Events events;
  ExchangeLink::Lost lost;
  std::thread reader;
};

Link& L() {
  static Link* link = new Link;  // the reader thread may outlive static destruction
  return *link;
}

void FailAll(std::deque<Pending>& pending) {
  // The queue has already been swapped out of the Link, so a callback can call Request without
  // deadlock.
  for (Pending& p : pending) p.onReply(std::nullopt, nullptr);
  pending.clear();
}

void ReadLoop(int fd, uint64_t generation) {
  Link& l = L();
  exchange::RecordReader reader;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The timeout lets the loop check the reply limit on a silent socket too: an unanswered
    // request fails after about 5 to 5.25 s.
    int ready = poll(&p, 1, 250);
    bool broken = false;
    if (ready > 0) {
      uint8_t buffer[8192];
      ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0 && !(n < 0 && errno == EINTR)) broken = true;
      if (n > 0) reader.Feed(buffer, static_cast<size_t>(n), NowMs());
    }
    // Complete records are handled before a break is acted on, so a reply that arrived just before
    // it still counts.
    while (auto m = reader.Next()) {
      if (m->type == MessageType::Reply) {
        ExchangeLink::OnReply onReply;
        {
          std::lock_guard lock(l.mutex);
          if (!l.pending.empty()) {
            onReply = std::move(l.pending.front().onReply);
            l.pending.pop_front();
          }
        }
        // A reply without a value counts as error 0, success.
        if (onReply) onReply(m->value.value_or(0), &*m);
        continue;
      }
      ExchangeLink::Events events;
      {
        std::lock_guard lock(l.mutex);
        events = l.events;
      }
      if (events) events(*m);
    }
    if (reader.error() != exchange::WireError::None) broken = true;
    std::deque<Pending> late;
    ExchangeLink::Lost lost;
    {
      std::lock_guard lock(l.mutex);
      if (l.generation != generation) return;
      // A request the exchange has not answered in time gets no reply; the exchange is then taken as lost.
      if (!l.pending.empty() && NowMs() - l.pending.front().since > kReplyLimitMs) broken = true;
      if (broken) {
        late.swap(l.pending);
        close(l.fd);
        l.fd = -1;
        ++l.generation;
        lost = l.lost;
      }
    }
    if (broken) {
      // Open requests are answered before the lost handler runs, so that handler sees their
      // effects.
      FailAll(late);
      if (lost) lost();
      return;
    }
  }
}

}  // namespace

ExchangeLink& ExchangeLink::Instance() {
  static ExchangeLink link;
  return link;
}

void ExchangeLink::SetHandlers(Events events, Lost lost) {
  std::lock_guard lock(L().mutex);
  L().events = std::move(events);
  L().lost = std::move(lost);
}

std::string ExchangeLink::ExchangeName() {
  std::string name = "default";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    char text[80] = {};
    // One byte is held back, so the text stays zero-terminated even when the value fills the
    // buffer.
    DWORD size = sizeof(text) - 1, type = 0;
    if (RegQueryValueExA(key, "Exchange", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
      // The name becomes part of the lock's and log's file names, so only a valid one replaces the
      // default.
      if (exchange::ValidExchangeName(text))
        name = text;
      else
        OutputDebugStringA("tapi: the exchange setting is not a plain name of 1-64 characters; \"default\" is used\n");
    }
    RegCloseKey(key);
  }
  return name;
}

std::string ExchangeLink::RootKey() {
  uint64_t h = 1469598103934665603ull;
  // Unsigned overflow wraps, so the same root folder gives the same 16 hex digits each time.
  for (unsigned char c : RootDir()) h = (h ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

bool ExchangeLink::EnsureConnected() {
  Link& l = L();
  {
    std::lock_guard lock(l.mutex);
    if (l.fd >= 0) return true;
  }
  const std::string name = ExchangeName();
  int fd = exchange::Connect(name);
  if (fd < 0 && StartExchange(name)) fd = exchange::Connect(name);
  if (fd < 0) return false;
  Message hello;
  hello.type = MessageType::Hello;
  hello.value = exchange::kVersion;
  hello.digits = RootKey();
  // The hello's reply is read here, before the reader thread takes over the socket.
  if (!exchange::SendRecord(fd, hello)) {
    close(fd);
    return false;
  }
  exchange::RecordReader reader;
  std::optional<Message> reply;
  const uint64_t deadline = NowMs() + kReplyLimitMs;
  while (!reply && NowMs() < deadline && reader.error() == exchange::WireError::None) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    uint8_t byte[64];
    ssize_t n = recv(fd, byte, sizeof(byte), 0);  // the reply is the only record that can come
    if (n <= 0) break;
    reader.Feed(byte, static_cast<size_t>(n), NowMs());
    reply = reader.Next();
  }
  // Unlike in ReadLoop, a reply without a value counts as a refusal here.
  if (!reply || reply->type != MessageType::Reply || reply->value.value_or(1) != 0) {
    close(fd);
    return false;
  }
  std::lock_guard lock(l.mutex);
  if (l.fd >= 0) {  // another thread connected meanwhile
    close(fd);
    return true;
  }
  // Assigning to a joinable std::thread ends the process, so the thread of the earlier, broken
  // link is let go first.
  if (l.reader.joinable()) l.reader.detach();
  l.fd = fd;
  l.reader = std::thread(ReadLoop, fd, l.generation);
  return true;
}

bool ExchangeLink::Request(const Message& message, OnReply onReply) {
  Link& l = L();
  std::lock_guard lock(l.mutex);
  if (l.fd < 0) return false;
  // Queued before sending; the mutex is held throughout, so after a failed send the last entry is
  // still this one and pop_back removes the right callback.
  l.pending.push_back({NowMs(), std::move(onReply)});
  if (exchange::SendRecord(l.fd, message)) return true;
  l.pending.pop_back();
  return false;
}

bool ExchangeLink::Post(const Message& message) {
  Link& l = L();
  std::lock_guard lock(l.mutex);
  // Nothing is queued, so a record that gets a reply must go through Request, or that reply would
  // answer another request.
  return l.fd >= 0 && exchange::SendRecord(l.fd, message);
}

std::string ExchangeProgramPath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ExchangeProgramPath), &info) || !info.dli_fname) return "qzexchange";
  std::string library = info.dli_fname;
  // Without a slash in the path, rfind gives npos, npos + 1 wraps to 0, and the bare program name
  // is left.
  return library.substr(0, library.rfind('/') + 1) + "qzexchange";
}

}  // namespace qz::tapi
