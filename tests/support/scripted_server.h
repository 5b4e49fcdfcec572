// Scripted servers on loopback for what a real server rarely or never does: a TCP listener that
// serves every connection on a thread of its own, an HTTP server that answers from a script (status,
// headers, a delay, a stall, a close in mid-header) and records what it was asked, and an LDAP
// responder that answers binds itself and every other request from canned bytes.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qztest {

class ScriptedTcpServer {
 public:
  // Listens on a free port of `host` (a loopback address).
  explicit ScriptedTcpServer(const std::string& host);
  virtual ~ScriptedTcpServer();
  ScriptedTcpServer(const ScriptedTcpServer&) = delete;
  ScriptedTcpServer& operator=(const ScriptedTcpServer&) = delete;

  const std::string& Host() const { return host_; }
  int Port() const { return port_; }
  std::string Address() const { return host_ + ":" + std::to_string(port_); }
  int Connections() const { return connections_.load(); }

 protected:
  // Serves one connection; the descriptor is closed after. Runs on the connection's thread.
  virtual void Serve(int fd) = 0;
  // Derived destructors call it before their members go.
  void Stop();
  bool Stopping() const { return stop_.load(); }
  // Up to `max` bytes within `timeoutMs` (stopping early when the server stops): the count, 0 when
  // the peer closed, -1 on time-out or stop.
  int Receive(int fd, char* buffer, int max, int timeoutMs) const;
  bool SendAll(int fd, const std::string& bytes) const;
  // Waits `ms` or until the server stops.
  void Sleep(int ms) const;

 private:
  void Accept();
  std::string host_;
  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

// A file the HTTP server serves, announced with its whole length; `cutAfter` body bytes are sent, then
// the server closes the connection, or with `stallAtCut` sends nothing more until the client goes.
struct HttpFile {
  std::string body;
  size_t cutAfter = std::string::npos;
  bool stallAtCut = false;
};

struct HttpScript {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> headers;  // "Name: value"
  int delayMs = 0;                   // before the status line
  bool stall = false;                // reads the request and never answers
  bool closeInHeader = false;        // sends part of a header, then closes
  size_t padHeaderBytes = 0;         // an extra header of this many bytes
  // Paths ("/a/b") served with their files; while there are any, another path gets 404.
  std::map<std::string, HttpFile> files;
};

struct HttpRequestSeen {
  std::string requestLine;           // "GET /path HTTP/1.1"
  std::vector<std::string> headers;  // as sent, without CR LF
  bool Has(const std::string& header) const;
};

class ScriptedHttpServer final : public ScriptedTcpServer {
 public:
  explicit ScriptedHttpServer(const std::string& host = "127.31.0.1") : ScriptedTcpServer(host) {}
  ~ScriptedHttpServer() override { Stop(); }
  void SetScript(const HttpScript& script);
  // Adds or replaces one served file.
  void SetFile(const std::string& path, const HttpFile& file);
  std::vector<HttpRequestSeen> Requests() const;
  // "http://host:port" + path
  std::string Url(const std::string& path = "/") const;

 protected:
  void Serve(int fd) override;

 private:
  mutable std::mutex mutex_;
  HttpScript script_;
  std::vector<HttpRequestSeen> requests_;
};

// BER encoding, enough to write the LDAP messages a responder sends.
namespace ber {
std::string Length(size_t n);
std::string Tlv(unsigned char tag, const std::string& content);
std::string Integer(long value, unsigned char tag = 0x02);
std::string Octets(const std::string& text, unsigned char tag = 0x04);
std::string Enumerated(int value);
// LDAPMessage: SEQUENCE { messageID, protocolOp }
std::string Message(int id, const std::string& op);
// SearchResultEntry with attributes given as name -> values.
std::string SearchEntry(int id, const std::string& dn,
                        const std::vector<std::pair<std::string, std::vector<std::string>>>& attributes);
// An LDAPResult-shaped response (bind 0x61, search done 0x65, modify 0x67, add 0x69, delete 0x6b,
// extended 0x78, compare 0x6f).
std::string Result(int id, unsigned char tag, int code);
}  // namespace ber

// Answers a bind with success itself; every other request gets what `reply` gives for its message id
// and operation tag (the bytes are sent as they stand; an empty reply sends nothing; `close` ends the
// connection after the reply).
class ScriptedLdapResponder final : public ScriptedTcpServer {
 public:
  struct Reply {
    std::string bytes;
    bool close = false;
  };
  using Script = std::function<Reply(int messageId, unsigned char operation)>;
  explicit ScriptedLdapResponder(const std::string& host = "127.31.0.2") : ScriptedTcpServer(host) {}
  ~ScriptedLdapResponder() override { Stop(); }
  void SetScript(Script script);
  // The operation tags of the requests seen, binds included.
  std::vector<unsigned char> Operations() const;

 protected:
  void Serve(int fd) override;

 private:
  mutable std::mutex mutex_;
  Script script_;
  std::vector<unsigned char> operations_;
};

}  // namespace qztest
