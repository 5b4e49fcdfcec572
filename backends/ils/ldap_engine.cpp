/*
 * Turns registration and lookup calls into LDAP operations that run one at a time on the engine's
 * own thread. The public calls queue a job under `lock_`; `Run` takes it out, unlocks and runs it,
 * and the job ends in `Post`, which stores the result for `TakeResults`. A job connects first,
 * notes the connection's received-byte count, does its operation and passes a failure through
 * `Settle`, which may destroy that connection. Connections and the list of live registrations
 * belong to the I/O thread and need no lock. Adds that timed out are shared by the whole process
 * under a lock of their own.
 */
#include "ldap_engine.h"

#include <ldap.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <utility>

#include "registry/registry.h"

namespace qz::ils {
namespace {

constexpr HRESULT kRefused = static_cast<HRESULT>(0x8100000Du);
constexpr HRESULT kUnreachable = static_cast<HRESULT>(0x8100000Eu);
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x81000127u);
constexpr HRESULT kBadAnswer = static_cast<HRESULT>(0x8100012Bu);
// 65536 bytes, the largest incoming message a connection accepts once `Connect` has set it on the
// socket buffer.
constexpr ber_len_t kMaxMessage = 64 * 1024;

// The listed codes are matched first because some of them, such as LDAP_TIMEOUT, are negative too.
// What is left splits by sign: libldap's own errors are negative and count as unreachable, while a
// positive code came from the server and counts as a refusal, as LDAP_NO_SUCH_OBJECT (32) does.
HRESULT MapLdap(int rc) {
  switch (rc) {
    case LDAP_SUCCESS: return S_OK;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR: return kUnreachable;
    case LDAP_TIMEOUT:
    case LDAP_TIMELIMIT_EXCEEDED: return kTimeout;
    case LDAP_DECODING_ERROR:
    case LDAP_PROTOCOL_ERROR:
    case LDAP_LOCAL_ERROR:
    case LDAP_NO_MEMORY:
    case LDAP_UNDEFINED_TYPE:
    case LDAP_OBJECT_CLASS_VIOLATION:
    case LDAP_INVALID_SYNTAX:
    case LDAP_NO_SUCH_ATTRIBUTE: return kBadAnswer;
    default: return rc < 0 ? kUnreachable : kRefused;
  }
}

// A value out of range gives the fallback and is not clamped: a TimeToLive of 2 yields 600, not 3.
// A missing value, another type or another size does the same.
DWORD ReadDword(HKEY key, const char* name, DWORD fallback, DWORD low, DWORD high) {
  DWORD value = 0, size = sizeof value, type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value || value < low || value > high)
    return fallback;
  return value;
}

// Every byte of the key escaped, so no byte of it can end or change the filter.
std::string KeyFilter(const std::array<unsigned char, 16>& key) {
  // Each byte becomes a backslash and two hex digits, so 0x2a is written \2a and the 16 bytes take
  // 48 characters.
  std::string f = "(qzRegistrationKey=";
  for (unsigned char b : key) {
    // Backslash, two digits and the terminator: exactly four.
    char hex[4];
    std::snprintf(hex, sizeof hex, "\\%02x", b);
    f += hex;
  }
  return f + ")";
}

// An LDAPMod list built from texts that live as long as it.
class Mods {
 public:
  // Only the pointer `name` is kept, so it must outlive this object; the callers pass literals.
  // The values are moved in and owned here. Every Add has to come before Build, which takes
  // pointers into them.
  void Add(const char* name, std::vector<std::string> values) {
    store_.push_back({name, std::move(values), {}});
  }
  // Call it once: a second call would append to the same lists again. The array returned, and all
  // it points to, belongs to this object and lasts as long as it does.
  LDAPMod** Build() {
    for (auto& s : store_) {
      for (auto& v : s.values) {
        s.vals.push_back(berval{static_cast<ber_len_t>(v.size()), v.data()});
      }
    }
    // A second pass, because `vals` must have its final size before addresses into it are taken: a
    // push_back that grew the vector would move the bervals and leave `ptrs` dangling.
    for (auto& s : store_) {
      for (auto& b : s.vals) s.ptrs.push_back(&b);
      s.ptrs.push_back(nullptr);
      mods_.push_back(LDAPMod{LDAP_MOD_ADD | LDAP_MOD_BVALUES, const_cast<char*>(s.name), {}});
      // The values sit in a union inside LDAPMod; LDAP_MOD_BVALUES above tells libldap to read
      // this member of it, with lengths, so the binary key may contain zero bytes.
      mods_.back().mod_bvalues = s.ptrs.data();
    }
    for (auto& m : mods_) list_.push_back(&m);
    list_.push_back(nullptr);
    return list_.data();
  }

 private:
  struct Slot {
    const char* name;
    std::vector<std::string> values;
    std::vector<berval> vals;
    std::vector<berval*> ptrs;
  };
  // Deques, since push_back on them leaves the existing elements where they are, and Build hands
  // out pointers into both.
  std::deque<Slot> store_;
  std::deque<LDAPMod> mods_;
  std::vector<LDAPMod*> list_;
};

// Adds of this process that timed out: the server may still have carried them out after we gave up,
// so an entry under one of these keys is ours to remove. Kept for the process, across sessions.
struct StaleAdd {
  std::string dn;
  std::array<unsigned char, 16> key;
};
// Every engine of the process runs its own I/O thread and they share this list, so `lock_`, which
// is one per engine, would not do.
std::mutex g_staleLock;
std::vector<StaleAdd> g_stale;

}  // namespace

Settings ReadSettings() {
  Settings s;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Velor\\Ombrel\\Directory", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return s;
  char suffix[256] = "";
  // One byte less than the buffer, which starts zeroed: a registry string may be stored without
  // its terminator, and the last byte then still ends it.
  DWORD size = sizeof suffix - 1, type = 0;
  if (RegQueryValueExA(key, "Suffix", nullptr, &type, reinterpret_cast<BYTE*>(suffix), &size) == ERROR_SUCCESS &&
      type == REG_SZ && suffix[0] != '\0')
    s.suffix = suffix;
  // At least 3, so that a third of it, the refresh period, is a whole second or more; at most
  // 86400, which keeps the product with 1000 in `Run` within an int.
  s.ttlSeconds = static_cast<int>(ReadDword(key, "TimeToLive", 600, 3, 86400));
  s.requestTimeoutSeconds = static_cast<int>(ReadDword(key, "RequestTimeout", 10, 1, 300));
  s.connectTimeoutSeconds = static_cast<int>(ReadDword(key, "ConnectTimeout", 5, 1, 300));
  RegCloseKey(key);
  return s;
}

// Held by unique_ptr, so its address stays put while the map changes: the counting layer keeps a
// pointer to `received`.
struct Engine::Connection {
  LDAP* ld = nullptr;
  uint64_t received = 0;  // bytes read from the server (the counting layer below)
  ~Connection() {
    // Runs before the members go, so `received` is still there while libldap takes its socket
    // buffer down.
    if (ld) ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
};

namespace {

// A layer of the connection's socket buffer that counts what the server sent, so that an operation
// that saw no answer of its own can tell a server that sent other bytes from one that sent nothing.
int CountSetup(Sockbuf_IO_Desc* sbiod, void* arg) {
  // `arg` is the pointer given to ber_sockbuf_add_io, here the connection's `received`.
  sbiod->sbiod_pvt = arg;
  return 0;
}
int CountRemove(Sockbuf_IO_Desc* sbiod) {
  sbiod->sbiod_pvt = nullptr;
  return 0;
}
int CountCtrl(Sockbuf_IO_Desc* sbiod, int option, void* arg) { return LBER_SBIOD_CTRL_NEXT(sbiod, option, arg); }
ber_slen_t CountRead(Sockbuf_IO_Desc* sbiod, void* buffer, ber_len_t length) {
  const ber_slen_t n = LBER_SBIOD_READ_NEXT(sbiod, buffer, length);
  // Only positive results count: 0 is the end of the stream and a negative one an error, which as
  // an unsigned number would wreck the total.
  if (n > 0 && sbiod->sbiod_pvt != nullptr) *static_cast<uint64_t*>(sbiod->sbiod_pvt) += static_cast<uint64_t>(n);
  return n;
}
ber_slen_t CountWrite(Sockbuf_IO_Desc* sbiod, void* buffer, ber_len_t length) {
  return LBER_SBIOD_WRITE_NEXT(sbiod, buffer, length);
}
int CountClose(Sockbuf_IO_Desc*) { return 0; }
// One table serves all connections, as the state of each is in its own descriptor's `sbiod_pvt`.
Sockbuf_IO g_countIo = {CountSetup, CountRemove, CountCtrl, CountRead, CountWrite, CountClose};

}  // namespace

// `thread_` is the last member declared, so the others are built before Run can touch them.
Engine::Engine(Settings settings, std::function<void()> notify)
    : settings_(std::move(settings)), notify_(std::move(notify)), thread_([this] { Run(); }) {}

// The flag is set under the lock so that Run cannot miss it between testing its condition and
// going to sleep. A job already running is finished first, so the join can last as long as that
// job's time-outs; jobs still queued are not run.
Engine::~Engine() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Engine::Run() {
  using Clock = std::chrono::steady_clock;
  // 600 seconds give a refresh every 200000 ms, so an entry outlives one missed refresh.
  const auto period = std::chrono::milliseconds(settings_.ttlSeconds * 1000 / 3);
  auto nextRefresh = Clock::now() + period;
  std::unique_lock<std::mutex> g(lock_);
  while (!stop_) {
    if (jobs_.empty()) {
      wake_.wait_until(g, nextRefresh, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) break;
    }
    if (!jobs_.empty()) {
      // The job is moved out and the lock released before it runs: the job ends in `Post`, which
      // takes `lock_` itself and would deadlock, and callers could not queue anything during a
      // slow request.
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      g.unlock();
      job();
      g.lock();
    }
    // Tested after every job too, so a queue that never runs empty cannot hold the refresh back.
    if (Clock::now() >= nextRefresh) {
      g.unlock();
      RefreshAll();
      g.lock();
      // Counted from the end of the refresh, so one that took long is not followed by another at
      // once.
      nextRefresh = Clock::now() + period;
    }
  }
  g.unlock();
  // Still on the I/O thread, the only one that uses these two, so no lock is needed; clearing the
  // connections unbinds them.
  registered_.clear();
  connections_.clear();
}

void Engine::Post(Result result) {
  {
    std::lock_guard<std::mutex> g(lock_);
    // An aborted request loses its result here and its number is forgotten in the same step, so it
    // can be used again.
    if (aborted_.erase(result.request) != 0) return;
    results_.push_back(std::move(result));
  }
  // Outside the lock, so that the callback may call `TakeResults` directly.
  notify_();
}

std::vector<Result> Engine::TakeResults() {
  std::lock_guard<std::mutex> g(lock_);
  return std::exchange(results_, {});
}

// Marks the number only. The job itself still runs, so an aborted Register may still add its
// entry.
void Engine::Abort(ULONG request) {
  std::lock_guard<std::mutex> g(lock_);
  aborted_.insert(request);
}

std::string Engine::DnOf(const UserRecord& u) const {
  // The id is escaped but the suffix is not, because it is itself a DN with separators that count:
  // the id `a,b` under the default suffix gives `qzUserId=a\,b,ou=users,o=qzdir`.
  return "qzUserId=" + EscapeDnValue(u.userId) + ",ou=users," + settings_.suffix;
}

// Returns the open connection or makes one; `hr` is written only when it returns null. The pointer
// is borrowed from the map and is good until `Drop` or a `Settle` that drops.
Engine::Connection* Engine::Connect(const std::string& server, HRESULT& hr) {
  auto found = connections_.find(server);
  if (found != connections_.end()) return found->second.get();
  const auto address = ParseServerName(server);
  if (!address) {
    hr = kUnreachable;
    return nullptr;
  }
  auto c = std::make_unique<Connection>();
  const std::string uri = "ldap://" + address->host + ":" + std::to_string(address->port);
  if (ldap_initialize(&c->ld, uri.c_str()) != LDAP_SUCCESS || c->ld == nullptr) {
    hr = kUnreachable;
    return nullptr;
  }
  int version = LDAP_VERSION3;
  ldap_set_option(c->ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // libldap would otherwise follow referrals by itself, to servers nobody here named.
  ldap_set_option(c->ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  timeval connect{settings_.connectTimeoutSeconds, 0};
  timeval request{settings_.requestTimeoutSeconds, 0};
  ldap_set_option(c->ld, LDAP_OPT_NETWORK_TIMEOUT, &connect);
  ldap_set_option(c->ld, LDAP_OPT_TIMEOUT, &request);
  // Opened explicitly, since libldap would otherwise connect only at the first operation and there
  // would be no descriptor yet to set time-outs on before the bind.
  int rc = ldap_connect(c->ld);
  // libldap reads a message it has begun with blocking reads: a server that stops in mid-message would
  // hold this thread for ever. A read that waits a second gives way, and the request's time-out holds.
  int fd = -1;
  if (rc == LDAP_SUCCESS && ldap_get_option(c->ld, LDAP_OPT_DESC, &fd) == LDAP_OPT_SUCCESS && fd >= 0) {
    const timeval second{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
  }
  berval empty{0, nullptr};
  // No name and an empty password make this an anonymous bind.
  if (rc == LDAP_SUCCESS) rc = ldap_sasl_bind_s(c->ld, nullptr, LDAP_SASL_SIMPLE, &empty, nullptr, nullptr, nullptr);
  if (rc == LDAP_SUCCESS) {
    Sockbuf* sb = nullptr;
    ber_len_t max = kMaxMessage;
    if (ldap_get_option(c->ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb != nullptr) {
      ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max);
      // Added after the bind, so the bind's own answer is not counted.
      ber_sockbuf_add_io(sb, &g_countIo, LBER_SBIOD_LEVEL_TRANSPORT, &c->received);
    }
  }
  if (rc != LDAP_SUCCESS) {
    hr = MapLdap(rc);
    // `c` goes out of scope here and unbinds the half-made connection; nothing of it reaches the
    // map.
    return nullptr;
  }
  // Keyed by the server text as given, so `host` and `host:389` get a connection each.
  return (connections_[server] = std::move(c)).get();
}

void Engine::Drop(const std::string& server) { connections_.erase(server); }

// After a failed operation on a connection that was up (which had read `receivedBefore` bytes when the
// operation began). The connection goes unless the server only
// refused; a lost connection is told from bytes that were no answer of ours (which libldap reports
// alike) by connecting again: a server that still takes a connection sent what it should not have.
// Waits for the answer to request `id` within the request time-out: its result code; an answer of
// another kind than `type` is a protocol error.
int Engine::Await(Connection& c, int id, int type) {
  // The result is 0 on time-out, negative on a libldap error and otherwise the kind of message
  // that came.
  timeval limit{settings_.requestTimeoutSeconds, 0};
  LDAPMessage* message = nullptr;
  const int got = ldap_result(c.ld, id, LDAP_MSG_ALL, &limit, &message);
  if (got == 0) {
    // Tells libldap to forget the request, so that an answer that comes late is not kept for it.
    ldap_abandon_ext(c.ld, id, nullptr, nullptr);
    return LDAP_TIMEOUT;
  }
  if (got < 0) {
    int rc = LDAP_SERVER_DOWN;
    ldap_get_option(c.ld, LDAP_OPT_RESULT_CODE, &rc);
    // The caller must not take a failed wait for success, even when the handle holds no error.
    return rc == LDAP_SUCCESS ? LDAP_SERVER_DOWN : rc;
  }
  // Stays the answer when the kind is wrong, as the parse is then skipped.
  int rc = LDAP_PROTOCOL_ERROR;
  if (got == type && ldap_parse_result(c.ld, message, &rc, nullptr, nullptr, nullptr, nullptr, 0) != LDAP_SUCCESS)
    rc = LDAP_DECODING_ERROR;
  ldap_msgfree(message);
  return rc;
}

// One search, read an answer at a time within the request time-out: at most two entries are kept,
// and a third ends it (abandoned, `tooMany`), so a server cannot make the answer grow. An answer of
// another kind is a protocol error. The LDAP result code.
int Engine::Search(Connection& c, const std::string& base, const std::string& filter, std::vector<RawEntry>& entries,
                   bool& tooMany) {
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole search, with the rest worked out again for each message: after 4 of
  // 10 seconds the next wait is 6000000 microseconds, or 6 s and 0. A server that trickles out
  // entries gains no time by it.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(settings_.requestTimeoutSeconds);
  timeval limit{settings_.requestTimeoutSeconds, 0};
  int id = 0;
  int rc = ldap_search_ext(c.ld, base.c_str(), LDAP_SCOPE_ONELEVEL, filter.c_str(), nullptr, 0, nullptr, nullptr,
                           &limit, 2, &id);
  while (rc == LDAP_SUCCESS) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ldap_abandon_ext(c.ld, id, nullptr, nullptr);
      return LDAP_TIMEOUT;
    }
    timeval wait{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    LDAPMessage* message = nullptr;
    const int type = ldap_result(c.ld, id, LDAP_MSG_ONE, &wait, &message);
    // Nothing came in time; the test at the top of the loop then abandons the search.
    if (type == 0) continue;
    if (type < 0) {
      ldap_get_option(c.ld, LDAP_OPT_RESULT_CODE, &rc);
      return rc == LDAP_SUCCESS ? LDAP_SERVER_DOWN : rc;
    }
    if (type == LDAP_RES_SEARCH_ENTRY) {
      // The request asked for at most two entries, so a third means that the server ignored the
      // limit.
      if (entries.size() == 2) {
        ldap_msgfree(message);
        ldap_abandon_ext(c.ld, id, nullptr, nullptr);
        tooMany = true;
        return LDAP_SUCCESS;
      }
      RawEntry& raw = entries.emplace_back();
      BerElement* ber = nullptr;
      for (char* a = ldap_first_attribute(c.ld, message, &ber); a != nullptr; a = ldap_next_attribute(c.ld, message, ber)) {
        berval** values = ldap_get_values_len(c.ld, message, a);
        // Values are copied out by length, as the message is freed below and they may hold zero
        // bytes.
        auto& list = raw[a];
        for (int i = 0; values && values[i]; ++i) list.emplace_back(values[i]->bv_val, values[i]->bv_len);
        ldap_value_free_len(values);
        ldap_memfree(a);
      }
      // 0 because the bytes belong to `message`, which frees them itself.
      ber_free(ber, 0);
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      int code = LDAP_SUCCESS;
      if (ldap_parse_result(c.ld, message, &code, nullptr, nullptr, nullptr, nullptr, 0) != LDAP_SUCCESS) code = LDAP_DECODING_ERROR;
      ldap_msgfree(message);
      return code;
    } else if (type != LDAP_RES_SEARCH_REFERENCE) {
      // Ends the loop by its condition, after the message is freed below.
      rc = LDAP_PROTOCOL_ERROR;
    }
    ldap_msgfree(message);
  }
  return rc;
}

// Takes an operation's outcome and settles what becomes of the connection. Success and a refusal
// pass through and keep it; the other three drop it, so the caller's Connection pointer is dead
// afterwards. With 120 bytes read before and 180 now, a time-out becomes a bad answer; with 120
// still, it stays a time-out.
HRESULT Engine::Settle(const std::string& server, HRESULT hr, uint64_t receivedBefore) {
  if (hr != kUnreachable && hr != kTimeout && hr != kBadAnswer) return hr;
  // No answer in time, yet the server sent something: answers of other requests, never ours.
  const auto found = connections_.find(server);
  // Must come before `Drop`, which destroys the counter.
  if (hr == kTimeout && found != connections_.end() && found->second->received > receivedBefore) hr = kBadAnswer;
  Drop(server);
  HRESULT again = S_OK;
  // The new connection stays in the map for the next job.
  if (hr == kUnreachable && Connect(server, again) != nullptr) hr = kBadAnswer;
  return hr;
}

// Adds the entry, used both by a first registration and by a refresh that found it gone. It leaves
// the connection alone: dropping it is up to the caller.
HRESULT Engine::Add(Connection& c, Registration& r) {
  const UserRecord& u = r.record;
  Mods mods;
  mods.Add("objectClass", {"qzUser", "dynamicObject"});
  mods.Add("qzUserId", {u.userId});
  mods.Add("qzFirstName", {u.firstName});
  mods.Add("qzLastName", {u.lastName});
  // `Lookup` searches this attribute for names; `ReadUser` does not read it.
  mods.Add("qzFullName", {u.firstName + " " + u.lastName});
  for (auto [name, value] : {std::pair{"qzCity", &u.city}, {"qzCountry", &u.country}, {"qzComment", &u.comment}}) {
    // Left out when empty; these three are the ones `ReadUser` does not require.
    if (!value->empty()) mods.Add(name, {*value});
  }
  mods.Add("qzIpAddress", {u.ipAddress});
  mods.Add("qzListed", {u.listed ? "TRUE" : "FALSE"});
  mods.Add("qzAppId", {u.appId});
  mods.Add("qzAppMime", {u.appMime});
  mods.Add("qzProtocolName", {u.protocol});
  mods.Add("qzProtocolMime", {u.protocolMime});
  mods.Add("qzProtocolPort", {std::to_string(u.port)});
  mods.Add("qzRegistrationKey", {std::string(reinterpret_cast<const char*>(r.key.data()), r.key.size())});
  const std::string dn = DnOf(u);
  LDAPMod** list = mods.Build();
  auto add = [&] {
    int id = 0;
    const int sent = ldap_add_ext(c.ld, dn.c_str(), list, nullptr, nullptr, &id);
    return sent == LDAP_SUCCESS ? Await(c, id, LDAP_RES_ADD) : sent;
  };
  int rc = add();
  // Say an add timed out but the server carried it out, and the user tries again with a new key:
  // the server answers that the entry exists, the old one is deleted under the old key, and the
  // second add goes through. An entry of someone else stays, and the error stands.
  if (rc == LDAP_ALREADY_EXISTS && RemoveStale(c, dn)) rc = add();
  const HRESULT hr = MapLdap(rc);
  if (hr == kTimeout) {
    std::lock_guard<std::mutex> g(g_staleLock);
    // The key is copied because a later `Register` of the same object overwrites it.
    g_stale.push_back({dn, r.key});
  }
  if (rc == LDAP_SUCCESS) {
    // A new dynamic entry lives for the server's default time; ours is to end one lifetime after the
    // program stops refreshing it. A failure here is retried at the next refresh.
    std::string name = dn;
    berval dnValue{static_cast<ber_len_t>(name.size()), name.data()};
    ber_int_t newTtl = 0;
    ldap_refresh_s(c.ld, &dnValue, settings_.ttlSeconds, &newTtl, nullptr, nullptr);
  }
  return hr;
}

bool Engine::RemoveStale(Connection& c, const std::string& dn) {
  // Held during the delete as well, so `DeleteWithKey` must not take this lock.
  std::lock_guard<std::mutex> g(g_staleLock);
  for (auto it = g_stale.begin(); it != g_stale.end(); ++it) {
    if (it->dn != dn) continue;
    // A record that fails is kept and the search goes on: one name may have timed out several
    // times, each with another key. Returning straight after the erase matters, as it invalidates
    // the iterator.
    if (DeleteWithKey(c, dn, it->key) == LDAP_SUCCESS) {
      g_stale.erase(it);
      return true;
    }
  }
  return false;
}

int Engine::DeleteWithKey(Connection& c, const std::string& dn, const std::array<unsigned char, 16>& key) {
  LDAPControl* assertion = nullptr;
  std::string filter = KeyFilter(key);
  // The server deletes only if the entry still holds this key, testing and deleting in one step,
  // so an entry someone else put under the name in the meantime survives. The 1 makes the control
  // critical: a server that does not know it must refuse rather than delete regardless.
  int rc = ldap_create_assertion_control(c.ld, filter.data(), 1, &assertion);
  LDAPControl* controls[] = {assertion, nullptr};
  int id = 0;
  if (rc == LDAP_SUCCESS) rc = ldap_delete_ext(c.ld, dn.c_str(), controls, nullptr, &id);
  if (rc == LDAP_SUCCESS) rc = Await(c, id, LDAP_RES_DELETE);
  if (assertion) ldap_control_free(assertion);
  return rc;
}

void Engine::Register(ULONG request, std::shared_ptr<Registration> registration) {
  {
    std::lock_guard<std::mutex> g(lock_);
    jobs_.push_back([this, request, r = std::move(registration)] {
      HRESULT hr = S_OK;
      // A fresh key for each attempt is what tells this entry from any other of the same name.
      // Without all 16 bytes nothing is sent.
      if (getrandom(r->key.data(), r->key.size(), 0) != static_cast<ssize_t>(r->key.size())) hr = E_FAIL;
      Connection* c = SUCCEEDED(hr) ? Connect(r->server, hr) : nullptr;
      if (c != nullptr) {
        const uint64_t before = c->received;
        hr = Settle(r->server, Add(*c, *r), before);
      }
      if (SUCCEEDED(hr)) {
        r->live = true;
        registered_.push_back(r);
      }
      // Changes only what is reported. `live` and `registered_` stay as the add left them, so an
      // Unregister queued behind this job still finds the entry to delete.
      if (r->abortRegister) hr = E_ABORT;
      Post({ResultKind::Register, request, hr, r, std::nullopt});
    });
  }
  wake_.notify_all();
}

void Engine::Unregister(ULONG request, std::shared_ptr<Registration> registration) {
  {
    std::lock_guard<std::mutex> g(lock_);
    jobs_.push_back([this, request, r = std::move(registration)] {
      // First, or a refresh would find the entry gone and add it again.
      std::erase(registered_, r);
      HRESULT hr = S_OK;
      // A second Unregister, or one after a failed Register, finds false here and reports success
      // without any network traffic.
      if (r->live.exchange(false)) {
        Connection* c = Connect(r->server, hr);
        if (c != nullptr) {
          const uint64_t before = c->received;
          const int rc = DeleteWithKey(*c, DnOf(r->record), r->key);
          // Gone already is as good as deleted.
          hr = rc == LDAP_NO_SUCH_OBJECT ? S_OK : Settle(r->server, MapLdap(rc), before);
        }
      }
      Post({ResultKind::Unregister, request, hr, r, std::nullopt});
    });
  }
  wake_.notify_all();
}

void Engine::Lookup(ULONG request, std::string server, std::string text, std::string appId, std::string protocol) {
  {
    std::lock_guard<std::mutex> g(lock_);
    jobs_.push_back([this, request, server = std::move(server), text = std::move(text), appId = std::move(appId),
                     protocol = std::move(protocol)] {
      HRESULT hr = S_OK;
      std::optional<UserRecord> found;
      Connection* c = Connect(server, hr);
      if (c != nullptr) {
        const std::string t = EscapeFilterValue(text);
        // Matches the id whether the user is listed or not, but the full name only for listed
        // users.
        std::string filter = "(&(objectClass=qzUser)(qzAppId=" + EscapeFilterValue(appId) +
                             ")(qzProtocolName=" + EscapeFilterValue(protocol) + ")(|(qzUserId=" + t +
                             ")(&(qzListed=TRUE)(qzFullName=" + t + "))))";
        const std::string base = "ou=users," + settings_.suffix;
        std::vector<RawEntry> entries;
        bool tooMany = false;
        const uint64_t before = c->received;
        const int rc = Search(*c, base, filter, entries, tooMany);
        if (tooMany) {
          // More entries than were asked for: counted as a bad answer, which also drops the
          // connection.
          hr = Settle(server, kBadAnswer, before);
        } else if (rc == LDAP_SUCCESS || rc == LDAP_SIZELIMIT_EXCEEDED) {
          bool malformed = false;
          std::optional<UserRecord> byId, byName;
          int names = 0;
          for (const RawEntry& raw : entries) {
            auto user = ReadUser(raw);
            if (!user) {
              malformed = true;
              continue;
            }
            // Checked here again to know which half of the filter matched; an id match wins over
            // any name.
            if (strcasecmp(user->userId.c_str(), text.c_str()) == 0) byId = user;
            else if (user->listed) {
              ++names;
              byName = user;
            }
          }
          if (byId) found = byId;
          else if (names == 1 && rc == LDAP_SUCCESS) found = byName;
          else hr = malformed ? kBadAnswer : E_FAIL;
        } else {
          hr = Settle(server, MapLdap(rc), before);
        }
      }
      Post({ResultKind::Lookup, request, found ? S_OK : (SUCCEEDED(hr) ? E_FAIL : hr), nullptr, found});
    });
  }
  wake_.notify_all();
}

void Engine::RefreshAll() {
  for (const auto& r : std::vector(registered_)) {
    HRESULT hr = S_OK;
    Connection* c = Connect(r->server, hr);
    // One server that cannot be reached does not keep the others from their refresh; this one is
    // tried again next time.
    if (c == nullptr) continue;
    const std::string dn = DnOf(r->record);
    berval key{16, reinterpret_cast<char*>(r->key.data())};
    // The refresh below goes by name alone and would prolong another's entry just as well.
    const int rc = ldap_compare_ext_s(c->ld, dn.c_str(), "qzRegistrationKey", &key, nullptr, nullptr);
    if (rc == LDAP_COMPARE_TRUE) {
      ber_int_t newTtl = 0;
      std::string name = dn;
      berval dnValue{static_cast<ber_len_t>(name.size()), name.data()};
      // Only negative codes, libldap's own errors, cost the connection; a refusal by the server
      // leaves it up.
      if (ldap_refresh_s(c->ld, &dnValue, settings_.ttlSeconds, &newTtl, nullptr, nullptr) < 0) Drop(r->server);
    } else if (rc == LDAP_NO_SUCH_OBJECT) {
      // The server lost it, or another's entry expired: ours again.
      if (Add(*c, *r) == kUnreachable) Drop(r->server);
    } else if (rc < 0) {
      Drop(r->server);
    }
    // LDAP_COMPARE_FALSE: another instance holds the id now; left alone until it expires.
  }
}

}  // namespace qz::ils
