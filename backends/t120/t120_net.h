// The conferencing stand-in's connections: a listener at the instance's own address and the TCP
// connections of its calls, served by one I/O thread. Records other than the file transfer's are queued
// for the owner, who is woken through `wake` and takes them on its own thread; received files are
// written by the I/O thread straight into the receive folder, confined and checked.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "t120_wire.h"

namespace qzt120 {

struct NetSettings {
  uint32_t ownAddress = 0;  // network byte order; 0: none (listens on every interface, binds nothing)
  uint16_t port = 1503;
  bool listen = true;
  std::string receiveDirectory;  // a Win32 path; empty: received files are dropped
  uint64_t maxFileBytes = 256ull << 20;
  uint32_t stallMs = 30000;
};

enum class EventKind { Record, Closed };

struct NetEvent {
  EventKind kind = EventKind::Record;
  int connection = 0;
  Record record;
};

class Net {
 public:
  Net(NetSettings settings, std::function<void()> wake);
  ~Net();
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // Whether the listener is up (false when TCP/IP is disabled or the bind failed).
  bool Listening() const { return listenFd_ >= 0; }
  // Connects to `address` (dotted) at the settings' port from the own address; the connection id, or 0.
  int Connect(const std::string& address);
  // Takes over one end of a stream that is no socket of ours (the telephone side's pair), whose other
  // end is known as `address`; the connection id, or 0 when too many are open.
  int Adopt(int fd, bool incoming, std::string address);
  // The other end's dotted address as the connection sees it (an adopted stream's given address).
  std::string PeerAddress(int connection) const;
  // Sends one record whole; false once the connection is gone.
  bool Send(int connection, const Record& record);
  // Lets the connection's file records through (once its call is accepted).
  void Admit(int connection);
  // Ends the connection; a Closed event follows unless the owner asked for it.
  void Close(int connection);
  std::vector<NetEvent> Take();

 private:
  struct Transfer;
  struct Conn;
  void Loop();
  void Accept();
  void Read(const std::shared_ptr<Conn>& conn);
  void OnFileRecord(Conn& conn, const Record& record);
  void DropTransfers(Conn& conn);
  void CheckDeadlines();
  void Post(NetEvent event);
  std::shared_ptr<Conn> Find(int connection) const;
  int Add(int fd, bool incoming, std::string address = {});

  NetSettings settings_;
  std::function<void()> wake_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Conn>> conns_;
  std::vector<NetEvent> events_;
  int nextId_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace qzt120
