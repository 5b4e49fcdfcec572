/*
 * Runs small TCP servers inside a test process: one thread accepts, and each connection gets its
 * own thread running the subclass's Serve. Both Serve methods copy the current script under the
 * subclass's own lock and then answer without holding it, so a test can change the script or read
 * the recorded requests while a slow reply is under way. Waiting is cut into short slices that
 * watch a shared stop flag, which lets Stop join the threads without waiting out a long time-out.
 * The BER helpers build LDAP messages from the inside out, since each length must be known before
 * it is written.
 */
#include "scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace qztest {

ScriptedTcpServer::ScriptedTcpServer(const std::string& host) : host_(host) {
  // The port stays zero in the address, so the kernel picks a free one and getsockname reads it
  // back. The acceptor thread starts last because it polls the listening socket.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (listener_ < 0 || inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) throw std::runtime_error("scripted server: bad host");
  const int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof a;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("scripted server: cannot listen on " + host);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

ScriptedTcpServer::~ScriptedTcpServer() { Stop(); }

// Only the first call does the work, so the base destructor's call after a derived one returns at
// once. The acceptor is joined first, so no worker can be added once the list is taken, and the
// listener is closed only when nobody polls it any more.
void ScriptedTcpServer::Stop() {
  if (stop_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

void ScriptedTcpServer::Accept() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms limit bounds how long a stop goes unnoticed when no client connects.
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back([this, fd] {
      Serve(fd);
      close(fd);
    });
  }
}

// Waits in slices of at most 50 ms to notice a stop. A failed recv, such as a connection reset, is
// reported as 0, just like an orderly close.
int ScriptedTcpServer::Receive(int fd, char* buffer, int max, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd, buffer, static_cast<size_t>(max), 0);
    return n < 0 ? 0 : static_cast<int>(n);
  }
  return -1;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a client that has hung up
// into a false result instead of a SIGPIPE that would end the test process.
bool ScriptedTcpServer::SendAll(int fd, const std::string& bytes) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void ScriptedTcpServer::Sleep(int ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop_ && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// ---- HTTP

bool HttpRequestSeen::Has(const std::string& header) const {
  for (const std::string& h : headers) {
    if (h == header) return true;
  }
  return false;
}

// Replaces the whole script, so files added earlier with SetFile go too.
void ScriptedHttpServer::SetScript(const HttpScript& script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = script;
}

void ScriptedHttpServer::SetFile(const std::string& path, const HttpFile& file) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.files[path] = file;
}

std::vector<HttpRequestSeen> ScriptedHttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::string ScriptedHttpServer::Url(const std::string& path) const { return "http://" + Address() + path; }

void ScriptedHttpServer::Serve(int fd) {
  std::string head;
  char buffer[4096];
  // A client that closes or stays silent for 5 seconds before the blank line is dropped without
  // being recorded.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const int n = Receive(fd, buffer, sizeof buffer, 5000);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  HttpRequestSeen seen;
  size_t start = 0;
  // The blank line gives end == start, which ends the loop before any body bytes.
  for (size_t end; (end = head.find("\r\n", start)) != std::string::npos && end > start; start = end + 2) {
    const std::string line = head.substr(start, end - start);
    if (seen.requestLine.empty()) {
      seen.requestLine = line;
    } else {
      seen.headers.push_back(line);
    }
  }
  HttpScript script;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before anything is sent, so a client that has its reply will find its request in
    // Requests().
    requests_.push_back(seen);
    script = script_;
  }
  if (script.stall) {
    // Whatever arrives is discarded; the loop ends when the client closes, the server stops or 100
    // seconds pass without data.
    while (Receive(fd, buffer, sizeof buffer, 100000) > 0) {
    }
    return;
  }
  Sleep(script.delayMs);
  if (script.closeInHeader) {
    SendAll(fd, "HTTP/1.1 " + std::to_string(script.status) + " " + script.reason + "\r\nContent-Ty");
    return;
  }
  std::string reply = "HTTP/1.1 " + std::to_string(script.status) + " " + script.reason + "\r\n";
  for (const std::string& h : script.headers) reply += h + "\r\n";
  if (script.padHeaderBytes > 0) reply += "X-Pad: " + std::string(script.padHeaderBytes, 'p') + "\r\n";
  if (script.files.empty()) {
    reply += "Content-Length: 2\r\nConnection: close\r\n\r\nok";
    SendAll(fd, reply);
    return;
  }
  const size_t pathStart = seen.requestLine.find(' ');
  const size_t pathEnd = seen.requestLine.find(' ', pathStart + 1);
  // For "GET /a/b HTTP/1.1" the spaces are at 3 and 8, so four characters from 4 give "/a/b". A
  // query string would stay part of the path.
  const std::string path = pathStart == std::string::npos ? "" : seen.requestLine.substr(pathStart + 1, pathEnd - pathStart - 1);
  const auto found = script.files.find(path);
  if (found == script.files.end()) {
    // This answer ignores the script's status and extra headers.
    SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const HttpFile& file = found->second;
  reply += "Content-Length: " + std::to_string(file.body.size()) + "\r\nConnection: close\r\n\r\n";
  // With a 10-byte body and cutAfter 4, the header announces 10 bytes but 4 are sent. The default
  // npos sends the whole body.
  if (!SendAll(fd, reply) || !SendAll(fd, file.body.substr(0, file.cutAfter))) return;
  if (file.cutAfter < file.body.size() && file.stallAtCut) {
    while (Receive(fd, buffer, sizeof buffer, 100000) > 0) {
    }
  }
}

// ---- BER and LDAP

namespace ber {

// Below 128 the length is a single byte; otherwise a count byte with the top bit set precedes the
// big-endian length, so 300 becomes 82 01 2C.
std::string Length(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string bytes;
  for (size_t v = n; v > 0; v >>= 8) bytes.insert(bytes.begin(), static_cast<char>(v & 0xff));
  return std::string(1, static_cast<char>(0x80 | bytes.size())) + bytes;
}

std::string Tlv(unsigned char tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + Length(content.size()) + content;
}

std::string Integer(long value, unsigned char tag) {
  std::string bytes;
  do {
    bytes.insert(bytes.begin(), static_cast<char>(value & 0xff));
    value >>= 8;
  } while (value != 0 && value != -1);
  // The top bit of the first byte carries the sign, so a padding byte is added when it would read
  // wrongly: 128 becomes 00 80 and -129 becomes FF 7F.
  if ((value == 0 && (bytes.front() & 0x80)) || (value == -1 && !(bytes.front() & 0x80)))
    bytes.insert(bytes.begin(), static_cast<char>(value == 0 ? 0 : 0xff));
  return Tlv(tag, bytes);
}

std::string Octets(const std::string& text, unsigned char tag) { return Tlv(tag, text); }
std::string Enumerated(int value) { return Integer(value, 0x0a); }
std::string Message(int id, const std::string& op) { return Tlv(0x30, Integer(id) + op); }

std::string SearchEntry(int id, const std::string& dn,
                        const std::vector<std::pair<std::string, std::vector<std::string>>>& attributes) {
  std::string list;
  for (const auto& [name, values] : attributes) {
    std::string set;
    for (const std::string& v : values) set += Octets(v);
    list += Tlv(0x30, Octets(name) + Tlv(0x31, set));
  }
  return Message(id, Tlv(0x64, Octets(dn) + Tlv(0x30, list)));
}

std::string Result(int id, unsigned char tag, int code) {
  // The two empty strings fill the matched DN and diagnostic message, which an LDAPResult must
  // carry.
  return Message(id, Tlv(tag, Enumerated(code) + Octets("") + Octets("")));
}

}  // namespace ber

void ScriptedLdapResponder::SetScript(Script script) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_ = std::move(script);
}

std::vector<unsigned char> ScriptedLdapResponder::Operations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return operations_;
}

namespace {

// The length of a BER element at the front of `in` (0 while incomplete, npos when unreadable), and
// where its content starts.
size_t ElementSize(const std::string& in, size_t& contentStart) {
  if (in.size() < 2) return 0;
  const auto first = static_cast<unsigned char>(in[1]);
  size_t length = first;
  size_t header = 2;
  if (first & 0x80) {
    const size_t count = first & 0x7f;
    // Refuses the indefinite form (80) and lengths of more than four bytes.
    if (count == 0 || count > 4) return std::string::npos;
    if (in.size() < 2 + count) return 0;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | static_cast<unsigned char>(in[2 + i]);
    header += count;
  }
  contentStart = header;
  // For 30 82 01 2C the header is 4 bytes and the element 304; until that many have arrived the
  // result is 0.
  return in.size() < header + length ? 0 : header + length;
}

}  // namespace

void ScriptedLdapResponder::Serve(int fd) {
  std::string in;
  char buffer[4096];
  for (;;) {
    size_t content = 0;
    size_t size = ElementSize(in, content);
    while (size == 0) {
      const int n = Receive(fd, buffer, sizeof buffer, 30000);
      if (n <= 0) return;
      in.append(buffer, static_cast<size_t>(n));
      size = ElementSize(in, content);
    }
    if (size == std::string::npos || static_cast<unsigned char>(in[0]) != 0x30) return;
    // messageID INTEGER, then the operation's tag
    const std::string message = in.substr(content, size - content);
    // Bytes after this message stay in the buffer, so requests sent together are handled in turn.
    in.erase(0, size);
    if (message.size() < 3 || message[0] != 0x02) return;
    const auto idLength = static_cast<unsigned char>(message[1]);
    // Ensures the operation tag after the id is present: in 02 01 05 60 the id is 5 and the tag,
    // at index 3, is 60.
    if (idLength == 0 || idLength > 4 || message.size() < 2u + idLength + 1) return;
    int id = 0;
    for (size_t i = 0; i < idLength; ++i) id = id << 8 | static_cast<unsigned char>(message[2 + i]);
    const auto op = static_cast<unsigned char>(message[2 + idLength]);
    Script script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      operations_.push_back(op);
      script = script_;
    }
    if (op == 0x42) return;  // unbind
    if (op == 0x60) {
      if (!SendAll(fd, ber::Result(id, 0x61, 0))) return;
      continue;
    }
    if (op == 0x50) continue;  // abandon: no answer
    // Called without the lock on the connection's thread, so the script may call Operations()
    // itself, but several connections can run it at once. With no script set, nothing is sent and
    // the connection stays open.
    const Reply reply = script ? script(id, op) : Reply{};
    if (!reply.bytes.empty() && !SendAll(fd, reply.bytes)) return;
    if (reply.close) return;
  }
}

}  // namespace qztest
