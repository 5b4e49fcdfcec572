// The directory component's network side: one I/O thread per main object runs libldap, with a
// time-out on every operation and one connection per server, reused. Registrations are dynamic
// entries refreshed every third of their time-to-live while they are ours (a compare on their key
// first); an entry the server lost is added again. Results wait in a queue the owner takes from its
// own thread after `notify` (called on the I/O thread) told it there is something.
#pragma once

#include <array>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/winerror.h"
#include "base/wintypes.h"
#include "ldap_entry.h"

namespace qz::ils {

struct Settings {
  std::string suffix = "o=qzdir";
  int ttlSeconds = 600;
  int requestTimeoutSeconds = 10;
  int connectTimeoutSeconds = 5;
};
// HKLM "SOFTWARE\Velor\Ombrel\Directory": Suffix, TimeToLive (3 s to 1 day), RequestTimeout and
// ConnectTimeout (1 s to 5 min); anything else the default.
Settings ReadSettings();

// What one registration shares between the user object and the I/O thread.
struct Registration {
  std::string server;
  UserRecord record;
  std::array<unsigned char, 16> key{};
  std::atomic<bool> live{false};          // added by us and not deleted: refreshed
  std::atomic<bool> abortRegister{false};  // unregistered while registering: the add reports E_ABORT
};

enum class ResultKind { Register, Unregister, Lookup };

struct Result {
  ResultKind kind;
  ULONG request;
  HRESULT hr;
  std::shared_ptr<Registration> registration;
  std::optional<UserRecord> user;
};

class Engine {
 public:
  Engine(Settings settings, std::function<void()> notify);
  // Stops the refreshes, unbinds every connection and ends the thread.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  void Register(ULONG request, std::shared_ptr<Registration> registration);
  void Unregister(ULONG request, std::shared_ptr<Registration> registration);
  void Lookup(ULONG request, std::string server, std::string text, std::string appId, std::string protocol);
  // No result is delivered for the request.
  void Abort(ULONG request);
  std::vector<Result> TakeResults();

 private:
  struct Connection;
  void Run();
  void Post(Result result);
  Connection* Connect(const std::string& server, HRESULT& hr);
  void Drop(const std::string& server);
  HRESULT Settle(const std::string& server, HRESULT hr, uint64_t receivedBefore);
  int Await(Connection& c, int id, int type);
  int Search(Connection& c, const std::string& base, const std::string& filter, std::vector<RawEntry>& entries,
             bool& tooMany);
  HRESULT Add(Connection& c, Registration& r);
  // An entry left by one of this process's timed-out adds, deleted with that add's key.
  bool RemoveStale(Connection& c, const std::string& dn);
  int DeleteWithKey(Connection& c, const std::string& dn, const std::array<unsigned char, 16>& key);
  void RefreshAll();
  std::string DnOf(const UserRecord& u) const;

  Settings settings_;
  std::function<void()> notify_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<Result> results_;
  std::set<ULONG> aborted_;
  bool stop_ = false;
  // I/O thread only.
  std::map<std::string, std::unique_ptr<Connection>> connections_;
  std::vector<std::shared_ptr<Registration>> registered_;
  std::thread thread_;
};

}  // namespace qz::ils
