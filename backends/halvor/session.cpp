/*
 * Carries one call at a time between the program and a peer over TCP. An I/O thread polls the
 * sockets, turns bytes into records and moves the call through its states; a delivery thread runs
 * the program's callbacks. Both share the state under mu_, which is let go while polling,
 * resolving a dialed name or running a callback. Incoming data goes from a Conn's in buffer
 * through ReadRecord and CallRecord to Advise or ToProgram, which queue work with Post; outgoing
 * records go from Queue into the out buffer, and Flush sends them. Shutdown must be called to end
 * both threads.
 */
#include "session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/winerror.h"
#include "net/resolver.h"

namespace halvor {
namespace {

// Bounds that keep a misbehaving peer from costing more than a little memory and time.
constexpr size_t kMaxWaitingConnections = 32;  // accepted, their setup not yet read
// At this many, Retire drops a connection at once instead of letting it linger, and a release
// still unsent on it is lost.
constexpr size_t kMaxClosingConnections = 64;
// Timers compares the queue with this after records were added, so it may be passed for a moment;
// a call found above 1,048,576 bytes is then ended as lost.
constexpr size_t kMaxQueuedBytes = 1 << 20;  // unsent to a peer that stopped reading
// Limits accepts and receives alike, so one busy socket cannot hold up the loop. With ReadFrom's
// 16384-byte buffer it means at most 131072 bytes from a connection in one go.
constexpr int kReadsPerTurn = 8;
constexpr int64_t kLingerMs = 2000;     // for a last record to leave before the socket closes
constexpr DWORD kDeclineTimedOut = 19;  // smAcceptCall's reason when the ring timed out

// The steady clock does not jump when the system time is set, so deadlines stay right. In the
// deadline fields 0 means that no deadline runs.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The reason may be a number straight from the peer's record, cast without a check. One that
// matches no case passes through the switch and counts as declined, as Normal does.
uint32_t ResultOf(ReleaseReason reason) {
  switch (reason) {
    case ReleaseReason::Busy:
      return cfx::kSmFailBusy;
    case ReleaseReason::NoAnswer:
      return cfx::kSmFailNoAnswer;
    case ReleaseReason::Incompatible:
      return cfx::kSmFailIncompatible;
    case ReleaseReason::NoCommonAudio:
      return cfx::kSmFailNoCommonAudio;
    case ReleaseReason::Normal:
    case ReleaseReason::Declined:
      break;
  }
  return cfx::kSmFailDeclined;
}

// Addresses are kept as host-order numbers in this code and in NetAddress; network order stays
// inside sockaddr_in.
uint32_t HostOrder(const sockaddr_in& a) { return ntohl(a.sin_addr.s_addr); }

cfx::SmAddress AddressRecord(const sockaddr_in& a) { return cfx::MakeIpv4Address(HostOrder(a), ntohs(a.sin_port)); }

// An address record's IPv4 number: type 2 as it stands, type 1 a dotted text or a host name through
// the platform's resolver.
bool ResolveRecord(const cfx::SmAddress& record, uint32_t& out) {
  if (cfx::AddressType(record) == cfx::kAddressIpv4) {
    out = cfx::AddressIpv4(record);
    return true;
  }
  const std::string text = cfx::AddressText(record);
  in_addr a{};
  // Dotted text is tried first, so a literal address costs no lookup.
  if (inet_pton(AF_INET, text.c_str(), &a) == 1) {
    out = ntohl(a.s_addr);
    return true;
  }
  std::string canonical;
  std::vector<uint32_t> addresses;
  // An empty text fails before the resolver is asked. When a name has several addresses the first
  // one is taken and the others are not tried.
  if (text.empty() || qz::net::CurrentResolver()->Resolve(text, canonical, addresses) != 0 || addresses.empty()) {
    return false;
  }
  out = ntohl(addresses.front());  // the resolver gives network order
  return true;
}

// Takes the address and port in host order and swaps both. Port 1720 (0x06B8) is stored as the
// bytes 06 B8 whatever the machine's own order.
sockaddr_in SocketAddress(uint32_t hostOrderIp, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(hostOrderIp);
  a.sin_port = htons(port);
  return a;
}

std::string DottedText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

// A record that cannot be resolved goes out as address 0 with its port kept, so the caller gets no
// error from here.
NetAddress WireAddress(const cfx::SmAddress& record) {
  uint32_t ip = 0;
  if (!ResolveRecord(record, ip)) ip = 0;
  return {ip, cfx::AddressPort(record)};
}

// Keeps the peer's disappearance apart from trouble on this machine, because CallLost reports the
// two with different messages on a connected call.
enum class IoResult { Ok, PeerLost, OwnFailure };

// The listed errors mean that the connection or the route to the peer is gone. Any other, such as
// ENOMEM, is put down to this end.
IoResult ErrnoResult(int error) {
  switch (error) {
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return IoResult::PeerLost;
    default:
      return IoResult::OwnFailure;
  }
}

// What a record handed to the program keeps alive until its callback has returned.
template <class T>
std::shared_ptr<T> Keep() {
  // The empty parentheses value-initialize T, so in the plain structs used here the fields and
  // arrays without an initializer start at zero.
  return std::make_shared<T>();
}

}  // namespace

// --- handle tables ---

template <class T>
uint32_t HandleTable<T>::Add(std::shared_ptr<T> object) {
  // A token holds the slot's generation in its upper 16 bits and the index plus one in its lower
  // 16: slot 0 at generation 1 gives 0x00010001. The added one keeps 0 free to mean that there is
  // no handle. Freed slots are used again before the table grows.
  std::lock_guard lock(mu_);
  uint16_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    // With 65535 slots the highest index is 0xFFFE, whose low half is 0xFFFF. One more slot would
    // carry into the generation, so the table reports that it is full with 0.
    if (slots_.size() >= 0xFFFF) return 0;
    index = static_cast<uint16_t>(slots_.size());
    slots_.emplace_back();
  }
  slots_[index].object = std::move(object);
  return static_cast<uint32_t>(slots_[index].generation) << 16 | (index + 1u);
}

// Gives null for token 0, for an index past the end and for a token whose slot was freed since,
// because Remove has changed the generation. The caller gets its own reference, so the object
// outlives a Remove on another thread.
template <class T>
std::shared_ptr<T> HandleTable<T>::Find(uint32_t token) const {
  std::lock_guard lock(mu_);
  // For a low half of 0 this wraps to 0xFFFFFFFF; the test below rejects that case before the
  // index is used.
  const uint32_t index = (token & 0xFFFF) - 1;
  if ((token & 0xFFFF) == 0 || index >= slots_.size() || slots_[index].generation != token >> 16) return nullptr;
  return slots_[index].object;
}

// Takes the object out and makes its token stale. The reference goes back to the caller, so an
// object whose last reference this was is destroyed after the table's lock is free.
template <class T>
std::shared_ptr<T> HandleTable<T>::Remove(uint32_t token) {
  std::lock_guard lock(mu_);
  const uint32_t index = (token & 0xFFFF) - 1;
  // The test for an object keeps an already freed slot from entering free_ a second time, which
  // would hand one slot to two objects.
  if ((token & 0xFFFF) == 0 || index >= slots_.size() || slots_[index].generation != token >> 16 ||
      !slots_[index].object) {
    return nullptr;
  }
  std::shared_ptr<T> object = std::move(slots_[index].object);
  slots_[index].object.reset();
  // Generation 0 is skipped when the 16 bits wrap, from 0xFFFF to 1. An old token can therefore
  // match again once its slot has been freed 65535 times.
  if (++slots_[index].generation == 0) slots_[index].generation = 1;
  free_.push_back(static_cast<uint16_t>(index));
  return object;
}

// The slot list does not shrink, so the table is empty when the free list holds as many entries as
// there are slots.
template <class T>
bool HandleTable<T>::Empty() const {
  std::lock_guard lock(mu_);
  return free_.size() == slots_.size();
}

// The member templates are defined in this source, so code elsewhere can link against them only
// for the types instantiated here.
template class HandleTable<Call>;
template class HandleTable<Session>;

namespace {
HandleTable<Call>* gCalls = new HandleTable<Call>();
HandleTable<Session>* gSessions = new HandleTable<Session>();

// A session the program did not release keeps its threads until the process ends, and they must not
// meet destroyed tables at exit: the tables go with the module only when nothing is left in them (a
// module the program unloads would otherwise leave them behind, unreachable).
struct TablesAtUnload {
  ~TablesAtUnload() {
    if (gSessions->Empty() && gCalls->Empty()) {
      delete gCalls;
      delete gSessions;
    }
  }
} gTablesAtUnload;
}  // namespace

HandleTable<Call>& Calls() { return *gCalls; }
HandleTable<Session>& Sessions() { return *gSessions; }

// A Conn owns its descriptor: whoever drops the last unique_ptr closes the socket. Erasing a list
// entry or resetting call.conn is thus how connections are closed here.
Conn::~Conn() {
  if (fd >= 0) close(fd);
}

// --- the session ---

std::shared_ptr<Session> Session::Create() {
  std::shared_ptr<Session> s(new Session());
  s->wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (s->wakeFd_ < 0) return nullptr;
  // Wire call ids differ between sessions and runs, so a late record of an old call matches nothing.
  s->nextCallId_ = static_cast<uint32_t>(NowMs()) * 2654435761u ^ static_cast<uint32_t>(getpid());
  // While this is INADDR_ANY, StartDialing leaves the choice of the outgoing address to the
  // system.
  s->listenAddress_ = SocketAddress(INADDR_ANY, 0);
  // A raw pointer is enough here because both Shutdown and the destructor join this thread before
  // the members go.
  s->io_ = std::thread([self = s.get()] { self->IoLoop(); });
  // This thread holds a reference, so the session lives at least until DeliveryLoop returns.
  // Letting go of the other references without Shutdown would leave both threads running.
  s->delivery_ = std::thread([self = s] { self->DeliveryLoop(); });
  // The id is kept apart because a detached std::thread no longer reports one, and Shutdown must
  // recognise being called from this thread.
  s->deliveryId_ = s->delivery_.get_id();
  return s;
}

// After Shutdown neither thread is joinable any more, and when Create fails on the eventfd neither
// was started, so in both cases this only closes descriptors.
Session::~Session() {
  if (io_.joinable()) io_.join();
  if (delivery_.joinable()) delivery_.detach();  // only the delivery thread itself gets here with it running
  if (listenFd_ >= 0) close(listenFd_);
  if (wakeFd_ >= 0) close(wakeFd_);
}

// Stops in a fixed order: first the I/O thread, so that it can post nothing more, then the call,
// then the delivery thread. Callbacks still queued are thrown away. Called from another thread, it
// returns after a running callback has finished, and none follows.
void Session::Shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  Wake();
  // The join must happen without mu_, because the I/O thread needs that lock to see stopping_ and
  // to release the live call.
  if (io_.joinable()) io_.join();
  bool connectedCall = false;
  {
    std::lock_guard lock(mu_);
    if (call_) {
      connectedCall = call_->connectedOnce && call_->state != CallState::Ended;
      call_->audio.reset();
      call_->state = CallState::Ended;
      Calls().Remove(call_->token);
      call_.reset();
    }
    deliveries_.clear();
    deliveryStop_ = true;
  }
  queued_.notify_all();
  if (std::this_thread::get_id() == deliveryId_) {
    delivery_.detach();  // released from inside a callback: the thread ends once it returns
  } else if (delivery_.joinable()) {
    delivery_.join();
  }
  // The delivery queue is already closed, so a live connected call's registry cleanup, otherwise
  // posted by CallFailed, is run here directly.
  if (connectedCall) DeleteRemoteTermValues();
  ClearIndicators();
}

void Session::SetAdvise(SmAdviseFn advise) {
  std::lock_guard lock(mu_);
  advise_ = advise;
}

// Makes poll return so that the I/O thread looks at the state again. An eventfd adds up its
// writes, so several wakes before the next read count as one. The result can be ignored: a full
// counter is already readable.
void Session::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

// The caller must hold mu_, since the queue and the stop flag are used without locking here. A
// single thread empties the queue in order, so the program hears of events in the order in which
// they were posted.
void Session::Post(std::function<void()> work) {
  if (deliveryStop_) return;
  deliveries_.push_back(std::move(work));
  queued_.notify_one();
}

void Session::DeliveryLoop() {
  std::unique_lock lock(mu_);
  while (true) {
    queued_.wait(lock, [this] { return deliveryStop_ || !deliveries_.empty(); });
    if (deliveryStop_) return;
    std::function<void()> work = std::move(deliveries_.front());
    deliveries_.pop_front();
    // The lock is let go around the callback because the program may call back into the session
    // from it, for example to answer or hang up, and those calls take mu_ themselves.
    lock.unlock();
    work();
    work = nullptr;  // what the record kept goes before the next one
    lock.lock();
  }
}

// The function is read now, so a later SetAdvise does not redirect messages already queued. The
// lambda holds keep although it does not use it: datum may point into that object. A message
// queued before a hang-up still arrives, with a handle that may no longer find a call.
void Session::Advise(DWORD message, const Call& call, LPARAM datum, LPARAM extra, std::shared_ptr<void> keep) {
  SmAdviseFn advise = advise_;
  if (advise == nullptr) return;
  const auto handle = reinterpret_cast<SMCALL>(static_cast<uintptr_t>(call.token));
  Post([advise, message, handle, datum, extra, keep] { advise(message, handle, datum, extra); });
}

// Messages that come before the program has registered a callback wait in call.waiting and are
// replayed by RegisterCallbackLocked. Once a null callback is registered they are dropped instead.
// The size and the pointer describe memory that keep holds.
void Session::ToProgram(Call& call, DWORD message, DWORD status, DWORD_PTR value, std::shared_ptr<void> keep,
                        const void* record, DWORD size) {
  auto deliver = [message, status, value, keep, record, size](void* context, SmSessionCallbackFn callback) {
    callback(context, message, status, value, 0, record, size);
  };
  if (!call.callbackSet) {
    call.waiting.push_back(std::move(deliver));
  } else if (call.callback != nullptr) {
    Post([deliver, context = call.context, callback = call.callback] { deliver(context, callback); });
  }
}

// Posts the waiting messages in the order they came, all under the caller's lock, so newer ones
// line up behind them. A null callback discards them.
LONG Session::RegisterCallbackLocked(Call& call, void* context, SmSessionCallbackFn callback) {
  call.context = context;
  call.callback = callback;
  call.callbackSet = true;
  for (auto& deliver : call.waiting) {
    if (callback != nullptr) Post([deliver, context, callback] { deliver(context, callback); });
  }
  call.waiting.clear();
  return S_OK;
}

// The words are also handed to the call audio in Connected. Each is cleared on its own, and
// relaxed order is enough because no other data is published through them.
void Session::ClearIndicators() {
  for (auto& word : indicators_) word.store(0, std::memory_order_relaxed);
}

// --- listening ---

LONG Session::StartListen(const cfx::SmAddress* address) {
  // Without an address record the socket listens on all interfaces. A record's host name is
  // resolved before the lock is taken, so a slow lookup does not stop the I/O thread.
  uint32_t ip = INADDR_ANY;
  uint16_t port = 0;
  if (address != nullptr) {
    if (!ResolveRecord(*address, ip)) return E_INVALIDARG;
    port = cfx::AddressPort(*address);
  }
  // A port of 0 from the caller means the configured one. If the setting is 0 as well, bind picks
  // a port and getsockname below reads back which.
  if (port == 0) port = ReadSettings().signallingPort;
  std::lock_guard lock(mu_);
  // A second listen without StopListen in between is refused; the first stays as it is.
  if (listenFd_ >= 0) return E_UNEXPECTED;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return E_FAIL;
  const int on = 1;
  // Lets the port be bound again while connections from an earlier listen are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = SocketAddress(ip, port);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return E_FAIL;
  }
  listenFd_ = fd;
  listenAddress_ = a;
  // The poll under way was set up without this descriptor; waking the loop makes it build a new
  // list.
  Wake();
  return S_OK;
}

// Succeeds also when nothing is listening. Connections already accepted and the present call go
// on, and listenAddress_ keeps its value, so later outgoing calls still bind to that address.
LONG Session::StopListen() {
  std::lock_guard lock(mu_);
  if (listenFd_ >= 0) close(listenFd_);  // the I/O thread acts only on the descriptor still listed
  listenFd_ = -1;
  Wake();
  return S_OK;
}

// A null buffer asks for the count alone. While listening, a buffer with *count 0 gives
// E_OUTOFMEMORY and sets *count to 1; when not listening the answer is S_OK with 0.
LONG Session::ListenAddresses(void* addresses, DWORD* count) {
  if (count == nullptr) return E_POINTER;
  std::lock_guard lock(mu_);
  const DWORD have = listenFd_ >= 0 ? 1 : 0;
  if (addresses != nullptr && *count >= have && have == 1) {
    const cfx::SmAddress record = AddressRecord(listenAddress_);
    std::memcpy(addresses, record.bytes, sizeof record.bytes);
  }
  const bool fits = addresses == nullptr || *count >= have;
  *count = have;
  return fits ? S_OK : E_OUTOFMEMORY;
}

// --- placing, answering, ending ---

namespace {

// Holds what is known before dialing. MakeCall adds the call id, and ConnectFinished adds the
// claimed and audio addresses, which depend on the connected socket.
Record SetupRecord(const Session::Identity& id, const cfx::SmCallSetupBlock& block, const Settings& settings) {
  Record r(RecordType::Setup);
  r.SetText(Field::CallingName, block.callingName != nullptr ? block.callingName : id.userName.c_str());
  // Call data of any other length is left out without an error, and the T.35 bytes go with it.
  if (block.nonStandard != nullptr && block.nonStandard->data != nullptr &&
      block.nonStandard->length == kCallDataSize) {
    const cfx::SmNonStandardParam& p = *block.nonStandard;
    // The manufacturer number travels low byte first: 0x1234 becomes 34 12. IncomingRecord puts it
    // together the same way.
    const uint8_t t35[4] = {p.t35Country, p.t35Extension, static_cast<uint8_t>(p.manufacturer),
                            static_cast<uint8_t>(p.manufacturer >> 8)};
    r.SetBytes(Field::CallData, p.data, kCallDataSize).SetBytes(Field::T35, t35, sizeof t35);
  }
  r.SetText(Field::VendorProduct, id.vendorProduct).SetText(Field::VendorVersion, id.vendorVersion);
  r.SetText(Field::AudioCodecs, settings.audioCodecs);
  r.SetTermValues(LocalTermValues());
  r.SetCapabilities(LocalCapabilities());
  return r;
}

}  // namespace

// Success means only that the call is set up for the I/O thread to dial; a failure to reach the
// peer comes later through Advise. The setup record is built before the lock is taken, since those
// reads may be slow.
LONG Session::MakeCall(cfx::SmCallSetupBlock* block) {
  if (block == nullptr || block->destination == nullptr) return E_INVALIDARG;
  const Settings settings = ReadSettings();
  Identity identity;
  {
    std::lock_guard lock(mu_);
    identity = identity_;
  }
  Record setup = SetupRecord(identity, *block, settings);  // reads quenby.dll and the registry
  std::lock_guard lock(mu_);
  if (stopping_) return E_UNEXPECTED;
  if (call_ && call_->state != CallState::Ended) return E_UNEXPECTED;  // one call at a time
  auto call = std::make_shared<Call>();
  call->outgoing = true;
  // A weak reference, so a call left in the global table does not keep its session alive. Hangup
  // uses it to check the owner.
  call->session = weak_from_this();
  call->settings = settings;
  call->destination = *block->destination;
  call->id = nextCallId_++;
  call->nextChannel = 1;  // the caller's channels are odd, the callee's even
  call->setup = std::move(setup);
  call->setup.SetU32(Field::CallId, call->id);
  // An ended call that the program has not hung up loses its handle here, so hanging it up later
  // gives E_HANDLE.
  if (call_) Calls().Remove(call_->token);
  call->token = Calls().Add(call);
  if (call->token == 0) return E_OUTOFMEMORY;
  call_ = call;
  block->call = reinterpret_cast<SMCALL>(static_cast<uintptr_t>(call->token));
  block->secondCall = block->call;
  block->thirdValue = 0;
  Wake();
  return S_OK;
}

// Answers or declines the offered call. The local values are read before the lock is taken, and
// only for an accept. The state is checked under the lock, because the caller may have cancelled
// in the meantime; the answer is then E_UNEXPECTED, or E_HANDLE if the call has been replaced.
LONG Session::AcceptCall(uint32_t token, cfx::SmAcceptBlock* block, bool accept, DWORD reason) {
  Record connect(RecordType::Connect);
  if (accept) {
    connect.SetTermValues(LocalTermValues()).SetCapabilities(LocalCapabilities());
  }
  std::lock_guard lock(mu_);
  if (!call_ || call_->token != token || token == 0) return E_HANDLE;
  Call& call = *call_;
  if (call.state != CallState::Offered) return E_UNEXPECTED;
  if (block != nullptr) {
    block->call = reinterpret_cast<SMCALL>(static_cast<uintptr_t>(token));
    block->thirdValue = 0;
  }
  const int64_t now = NowMs();
  if (!accept) {
    // The handle stays for the program's own hang-up, which then gives 0 once.
    CallFailed(call, 0, 0, true, reason == kDeclineTimedOut ? ReleaseReason::NoAnswer : ReleaseReason::Declined, now);
    Wake();
    return S_OK;
  }
  connect.SetU32(Field::CallId, call.id);
  // Binds on the address the caller reached. If that fails the call still connects: the field is
  // left out, and the caller, finding no audio address, does not start its audio.
  call.audio = CallAudio::Bind(HostOrder(call.local));
  if (call.audio) connect.SetAddress(Field::AudioAddress, call.audio->LocalRtp());
  connect.SetText(Field::CallingName,
                  block != nullptr && block->aliasName != nullptr ? block->aliasName : identity_.userName.c_str());
  Queue(*call.conn, connect);
  // On an incoming call call.setup is the caller's own Setup record, so it supplies the peer's
  // capabilities, terminal values and audio address.
  Connected(call, call.setup);
  return S_OK;
}

// Works in every state, also on a call that has already ended, whose handle stays valid for this.
// A second hang-up finds no handle and gives E_HANDLE. The program gets no advise message for its
// own act.
LONG Session::Hangup(uint32_t token) {
  std::lock_guard lock(mu_);
  std::shared_ptr<Call> call = Calls().Find(token);
  // The handle table is shared by all sessions, so a token of another session's call must be
  // turned away here.
  if (!call || call->session.lock().get() != this) return E_HANDLE;
  if (call->state != CallState::Ended) {
    // While dialing or connecting there is no established connection, so there is nobody to send a
    // release to.
    const bool release = call->conn && !call->conn->connecting;
    CallFailed(*call, 0, 0, release,
               call->state == CallState::Offered ? ReleaseReason::Declined : ReleaseReason::Normal, NowMs());
  }
  Calls().Remove(token);
  if (call_ == call) call_.reset();
  Wake();
  return S_OK;
}

// Both ends come through here: the callee from AcceptCall with the caller's Setup, the caller from
// CallRecord with the callee's Connect. Needs mu_ held.
void Session::Connected(Call& call, const Record& peerRecord) {
  call.state = CallState::Connected;
  call.connectedOnce = true;
  // Stops the ring timeout; from now on silence and unfinished records are what can time the call
  // out.
  call.deadlineMs = 0;
  // The wave devices are held from here to the call's end.
  if (call.audio) {
    // The program's choices are applied before Start, so the first sound already follows them.
    // Without an audio address from the peer the audio stays bound but is not started.
    call.audio->SetMuted(call.muted);
    call.audio->SetTransmitting(call.transmitting);
    call.audio->SetVolume(call.volume);
    if (const auto remote = peerRecord.Address(Field::AudioAddress))
      call.audio->Start(*remote, &indicators_, call.settings.reportIntervalMs, identity_.canonicalName);
  }
  struct Report {
    cfx::SmAddress address;
    std::vector<uint8_t> records;
    cfx::SmRemoteCapabilities report{};
  };
  auto keep = Keep<Report>();
  keep->address = AddressRecord(call.peer);
  // The records are laid end to end, which is why the count is the total divided by the record
  // size. The report's pointers are set afterwards, because growing the vector may move its data.
  for (const auto& r : peerRecord.Capabilities()) keep->records.insert(keep->records.end(), r.begin(), r.end());
  keep->report.address = &keep->address;
  keep->report.count = static_cast<uint16_t>(keep->records.size() / kCapabilitySize);
  keep->report.records = keep->report.count > 0 ? keep->records.data() : nullptr;
  keep->report.recordBytes = static_cast<uint32_t>(keep->records.size());
  // The peer's terminal values and picture sizes are in the registry before the program hears of the
  // connection.
  Post([values = peerRecord.TermValues(), capabilities = peerRecord.Capabilities()] {
    WriteRemoteTermValues(values);
    WriteRemoteCapabilities(capabilities);
  });
  Advise(cfx::kSmRemoteCapabilities, call, reinterpret_cast<LPARAM>(&keep->report), sizeof keep->report, keep);
  Advise(cfx::kSmCallConnected, call, 0, 0);
}

// Ends a call from any state: tells the peer if asked, hands the socket to Retire and posts the
// program's message, or none when advise is 0. The handle is left in the table so that the program
// can still hang up.
void Session::CallFailed(Call& call, DWORD advise, uint32_t result, bool release, ReleaseReason reason, int64_t now) {
  if (release && call.conn && !call.conn->connecting) {
    Record r(RecordType::Release);
    r.SetU32(Field::CallId, call.id).SetU32(Field::Reason, static_cast<uint32_t>(reason));
    Queue(*call.conn, r);
  }
  // Leaves call.conn null, which is how the I/O loop and Timers notice that a call ended under
  // them.
  if (call.conn) Retire(std::move(call.conn), now);
  call.audio.reset();
  call.state = CallState::Ended;
  call.channels.clear();
  // Messages not yet handed over are dropped and no new ones reach the callback; those already
  // posted still run.
  call.waiting.clear();
  call.callback = nullptr;
  ClearIndicators();
  // Posted ahead of the registry cleanup, so the peer's values are still there while the program
  // handles this message.
  if (advise != 0) Advise(advise, call, 0, result);
  if (call.connectedOnce) {
    // Cleared so that the cleanup is posted once for a connection, however often this is called.
    call.connectedOnce = false;
    Post(DeleteRemoteTermValues);
  }
}

// For a connection that is gone or given up, so no release is sent. The state picks the message: a
// connected call stops responding, an offered one is cancelled, and one being placed fails as
// unreachable. ownSocket matters only when connected.
void Session::CallLost(Call& call, bool ownSocket, int64_t now) {
  switch (call.state) {
    case CallState::Connected:
      CallFailed(call, ownSocket ? cfx::kSmLocalNotResponding : cfx::kSmRemoteNotResponding, 0, false,
                 ReleaseReason::Normal, now);
      break;
    case CallState::Offered:
      CallFailed(call, cfx::kSmCallCancelled, 0, false, ReleaseReason::Normal, now);
      break;
    case CallState::Dialing:
    case CallState::Connecting:
    case CallState::Ringing:
      CallFailed(call, cfx::kSmCallFailed, cfx::kSmFailUnreachable, false, ReleaseReason::Normal, now);
      break;
    case CallState::Ended:
      break;
  }
}

// Unlike CallLost this sends a release, since the socket still works and the peer can be told why.
void Session::Malformed(Call& call, int64_t now) {
  switch (call.state) {
    case CallState::Connected:
      CallFailed(call, cfx::kSmRemoteNotResponding, 0, true, ReleaseReason::Incompatible, now);
      break;
    case CallState::Offered:
      CallFailed(call, cfx::kSmCallCancelled, 0, true, ReleaseReason::Incompatible, now);
      break;
    default:
      CallFailed(call, cfx::kSmCallFailed, cfx::kSmFailIncompatible, true, ReleaseReason::Incompatible, now);
  }
}

// --- H.245 on a connected call ---

LONG Session::SendLocked(Call& call, Record record) {
  // The record is taken by value so that the call id can be added here; callers fill in only their
  // own fields.
  if (call.state != CallState::Connected || !call.conn) return E_UNEXPECTED;
  record.SetU32(Field::CallId, call.id);
  Queue(*call.conn, record);
  return S_OK;
}

// Own numbers go up by two, 1, 3, 5 for the caller and 2, 4, 6 for the callee, so both ends can
// open channels at the same moment without a clash. A number is used up only once its record is
// queued.
LONG Session::OpenChannelLocked(Call& call, DWORD* channel, DWORD mediaType, const void* capability,
                                const void* address, DWORD maxBitRate, void* block) {
  if (channel == nullptr || capability == nullptr || address == nullptr) return E_INVALIDARG;
  if (call.state != CallState::Connected) return E_UNEXPECTED;
  const uint32_t number = call.nextChannel;
  Record r(RecordType::Open);
  r.SetU32(Field::Channel, number)
      .SetU32(Field::MediaType, mediaType)
      .SetBytes(Field::Capability, capability, kCapabilitySize)
      .SetAddress(Field::RtcpAddress, WireAddress(*static_cast<const cfx::SmAddress*>(address)))
      .SetU32(Field::BitRate, maxBitRate);
  const LONG result = SendLocked(call, std::move(r));
  if (result != S_OK) return result;
  call.nextChannel += 2;
  // Entered as ours and not yet open. The program's block is kept to be handed back with the
  // peer's answer.
  call.channels[number] = Channel{true, false, false, block};
  *channel = number;
  return S_OK;
}

LONG Session::AcceptChannelLocked(Call& call, DWORD channel, const void* rtp, const void* rtcp, DWORD maxBitRate) {
  auto it = call.channels.find(channel);
  // Only a channel that the peer opened and that has had no answer can be accepted. It is marked
  // open after the record is queued, so a failed send leaves it answerable.
  if (it == call.channels.end() || it->second.mine || it->second.open || rtp == nullptr || rtcp == nullptr) {
    return E_INVALIDARG;
  }
  Record r(RecordType::OpenAck);
  r.SetU32(Field::Channel, channel)
      .SetAddress(Field::RtpAddress, WireAddress(*static_cast<const cfx::SmAddress*>(rtp)))
      .SetAddress(Field::RtcpAddress, WireAddress(*static_cast<const cfx::SmAddress*>(rtcp)))
      .SetU32(Field::BitRate, maxBitRate);
  const LONG result = SendLocked(call, std::move(r));
  if (result == S_OK) it->second.open = true;
  return result;
}

// Erasing the entry frees the number, so the peer may offer it again.
LONG Session::RejectChannelLocked(Call& call, DWORD channel, DWORD cause) {
  auto it = call.channels.find(channel);
  if (it == call.channels.end() || it->second.mine || it->second.open) return E_INVALIDARG;
  Record r(RecordType::OpenReject);
  r.SetU32(Field::Channel, channel).SetU32(Field::Cause, cause);
  const LONG result = SendLocked(call, std::move(r));
  if (result == S_OK) call.channels.erase(it);
  return result;
}

// Only the opener really closes a channel. Closing our own sends Close and forgets it. For the
// peer's, Close is a request: the peer's program is told to close its channel, its Close comes
// back, and ChannelRecord then drops the entry and reports it closed.
LONG Session::CloseChannelLocked(Call& call, DWORD channel) {
  auto it = call.channels.find(channel);
  if (it == call.channels.end()) return E_INVALIDARG;
  Record r(RecordType::Close);
  r.SetU32(Field::Channel, channel);
  const LONG result = SendLocked(call, std::move(r));
  if (result != S_OK) return result;
  if (it->second.mine) {
    call.channels.erase(it);
  } else {
    it->second.closing = true;  // the peer closes it and tells us
  }
  return S_OK;
}

// CallRecord comes here only on a connected call. Records about a channel in the wrong state are
// dropped without an answer, so a late or repeated one does no harm.
void Session::ChannelRecord(Call& call, const Record& rec) {
  const uint32_t number = rec.U32(Field::Channel);
  auto it = call.channels.find(number);
  const bool known = it != call.channels.end();
  switch (rec.type) {
    case RecordType::Open: {
      // The peer's channels have the other parity; a number in use or of ours is refused.
      const bool peersNumber = (number % 2 == 1) != call.outgoing;
      // On a call we placed ours are odd, so number 4 passes and 3 is dropped; on a call we
      // answered it is the other way round.
      if (known || !peersNumber || number == 0) return;
      call.channels[number] = Channel{};
      struct Request {
        uint8_t capability[kCapabilitySize];
        cfx::SmAddress rtp, rtcp;
        cfx::SmOpenRequest request{};
      };
      auto keep = Keep<Request>();
      const auto& cap = rec.Bytes(Field::Capability);
      std::copy(cap.begin(), cap.end(), keep->capability);
      const NetAddress rtcp = *rec.Address(Field::RtcpAddress);
      // RTCP port 5005 gives RTP port 5004 below, while 0 stays 0 instead of wrapping to 65535.
      keep->rtcp = cfx::MakeIpv4Address(rtcp.ipv4, rtcp.port);
      // Our comm module binds RTP on the even port below RTCP.
      keep->rtp = cfx::MakeIpv4Address(rtcp.ipv4, rtcp.port > 0 ? static_cast<uint16_t>(rtcp.port - 1) : 0);
      keep->request = {number,     keep->capability, static_cast<uint8_t>(rec.U32(Field::MediaType)),
                       &keep->rtp, &keep->rtcp,      0};
      ToProgram(call, cfx::kScOpenRequest, 0, number, keep, &keep->request, sizeof keep->request);
      return;
    }
    case RecordType::OpenAck:
    case RecordType::OpenReject: {
      if (!known || !it->second.mine || it->second.open) return;  // never opened, or answered already
      struct Ack {
        cfx::SmAddress rtp, rtcp;
        cfx::SmOpenAck ack{};
      };
      auto keep = Keep<Ack>();
      keep->ack.channel = number;
      keep->ack.channelBlock = it->second.block;
      DWORD status = 0;
      if (rec.type == RecordType::OpenAck) {
        const NetAddress rtp = *rec.Address(Field::RtpAddress), rtcp = *rec.Address(Field::RtcpAddress);
        keep->rtp = cfx::MakeIpv4Address(rtp.ipv4, rtp.port);
        keep->rtcp = cfx::MakeIpv4Address(rtcp.ipv4, rtcp.port);
        keep->ack.rtp = &keep->rtp;
        keep->ack.rtcp = &keep->rtcp;
        it->second.open = true;
      } else {
        keep->ack.cause = rec.U32(Field::Cause);
        status = 1;
        // The entry's block was copied into the answer above, so it can go now; the iterator must
        // not be used after this.
        call.channels.erase(it);
      }
      ToProgram(call, cfx::kScOpenAck, status, number, keep, &keep->ack, sizeof keep->ack);
      return;
    }
    case RecordType::Close: {
      if (!known) return;
      auto keep = Keep<cfx::SmChannelRecord>();
      *keep = {number, 0};
      // For our own channel this is the peer asking. The entry stays until the program answers
      // with CloseChannelLocked, which needs to find it.
      if (it->second.mine) {
        ToProgram(call, cfx::kScCloseOurChannel, 0, number, keep, keep.get(), sizeof *keep);
      } else {
        call.channels.erase(it);
        ToProgram(call, cfx::kScChannelClosed, 0, number, keep, keep.get(), sizeof *keep);
      }
      return;
    }
    case RecordType::FlowControl: {
      if (!known || !it->second.mine) return;  // flow control is asked of the channel's sender
      auto keep = Keep<cfx::SmFlowControl>();
      *keep = {number, rec.U32(Field::BitRate)};
      ToProgram(call, cfx::kScFlowControl, 0, number, keep, keep.get(), sizeof *keep);
      return;
    }
    case RecordType::MiscCommand:
    case RecordType::RequestMode: {
      // The bytes are copied, since the record is gone by the time the callback runs. Empty data
      // reaches the program as a null pointer with size 0.
      auto keep = std::make_shared<std::vector<uint8_t>>(
          rec.Bytes(rec.type == RecordType::MiscCommand ? Field::Data : Field::Modes));
      const DWORD message = rec.type == RecordType::MiscCommand ? cfx::kScMiscCommand : cfx::kScModeRequest;
      ToProgram(call, message, 0, rec.U32(Field::Value), keep, keep->empty() ? nullptr : keep->data(),
                static_cast<DWORD>(keep->size()));
      return;
    }
    case RecordType::ModeResponse: {
      auto keep = Keep<cfx::SmModeResponse>();
      // The last field is 1 for answer 0 and 0 for any other, while the answer itself is passed on
      // unchanged.
      const uint32_t answer = rec.U32(Field::Value);
      *keep = {0, answer, answer == 0 ? 1u : 0u};
      ToProgram(call, cfx::kScModeResponse, 0, answer, keep, keep.get(), sizeof *keep);
      return;
    }
    case RecordType::NonStandard: {
      struct Indication {
        std::vector<uint8_t> data;
        cfx::SmNonStandardIndication indication{};
      };
      auto keep = Keep<Indication>();
      // Copied into the kept object first, because the indication below points into this copy.
      keep->data = rec.Bytes(Field::Data);
      const auto& t35 = rec.Bytes(Field::T35);
      keep->indication = {
          0,      0,      keep->data.empty() ? nullptr : keep->data.data(), static_cast<uint32_t>(keep->data.size()),
          t35[0], t35[1], static_cast<uint16_t>(t35[2] | t35[3] << 8)};
      ToProgram(call, cfx::kScNonStandard, 0, rec.U32(Field::Value), keep, &keep->indication, sizeof keep->indication);
      return;
    }
    default:
      return;
  }
}

// --- the I/O thread ---

void Session::Queue(Conn& conn, const Record& record) {
  // Only appends; the I/O thread does the sending. Adding whole records at the end keeps the
  // stream in order even when an earlier one is half sent. The wake makes the loop poll for
  // writability. Needs mu_ held.
  const std::vector<uint8_t> bytes = Encode(record);
  conn.out.insert(conn.out.end(), bytes.begin(), bytes.end());
  Wake();
}

// Lets a finished connection live on for a while so that its last record can leave. Its input no
// longer counts as records, and the connection goes when the peer closes, an error comes or
// kLingerMs has passed.
void Session::Retire(std::unique_ptr<Conn> conn, int64_t now) {
  if (closing_.size() >= kMaxClosingConnections) return;  // closed at once
  conn->in.clear();
  conn->partialSinceMs = 0;
  conn->deadlineMs = now + kLingerMs;
  // With nothing left to send the peer can be shown the end of the stream at once; otherwise the
  // I/O loop does this when the buffer has emptied.
  if (conn->out.empty()) shutdown(conn->fd, SHUT_WR);
  closing_.push_back(std::move(conn));
}

// id is 0 when the setup could not be read; CallRecord on the calling side accepts that while it
// rings and has not been alerted.
void Session::Refuse(std::unique_ptr<Conn> conn, uint32_t id, ReleaseReason reason, int64_t now) {
  Record release(RecordType::Release);
  release.SetU32(Field::CallId, id).SetU32(Field::Reason, static_cast<uint32_t>(reason));
  Queue(*conn, release);
  Retire(std::move(conn), now);
}

void Session::StartDialing(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Call>& dialing) {
  // A host name may take the resolver a while: the program's calls go on meanwhile.
  const cfx::SmAddress destination = dialing->destination;
  lock.unlock();
  uint32_t ip = 0;
  const bool resolved = ResolveRecord(destination, ip);
  lock.lock();
  // While the lock was free the program may have hung up, placed another call or shut down. The
  // caller's shared pointer keeps the call alive for this check.
  if (call_ != dialing || dialing->state != CallState::Dialing || stopping_) return;
  Call& call = *dialing;
  const int64_t now = NowMs();
  if (!resolved) {
    CallFailed(call, cfx::kSmCallFailed, cfx::kSmFailUnreachable, false, ReleaseReason::Normal, now);
    return;
  }
  // A destination without a port gets the configured signalling port, as it was when the call was
  // placed.
  uint16_t port = cfx::AddressPort(call.destination);
  if (port == 0) port = call.settings.signallingPort;
  auto conn = std::make_unique<Conn>();
  conn->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (conn->fd < 0) {
    CallFailed(call, cfx::kSmCallFailed, cfx::kSmFailUnreachable, false, ReleaseReason::Normal, now);
    return;
  }
  // The peer sees the address it would call back.
  if (listenAddress_.sin_addr.s_addr != htonl(INADDR_ANY)) {
    sockaddr_in own = listenAddress_;
    // Port 0 lets the system choose one, since the listening port itself is taken. If the bind
    // fails, connect picks the address.
    own.sin_port = 0;
    bind(conn->fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
  }
  const sockaddr_in to = SocketAddress(ip, port);
  // A non-blocking connect normally reports EINPROGRESS. Should it succeed at once, the call takes
  // the same path, because the socket then polls as writable.
  if (connect(conn->fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    CallFailed(call, cfx::kSmCallFailed, cfx::kSmFailUnreachable, false, ReleaseReason::Normal, now);
    return;
  }
  conn->connecting = true;
  call.conn = std::move(conn);
  call.state = CallState::Connecting;
  call.deadlineMs = now + call.settings.connectTimeoutMs;
}

// Runs on the first event of a connecting socket. SO_ERROR tells whether the connect worked, since
// writability alone does not.
void Session::ConnectFinished(Call& call, int64_t now) {
  int error = 0;
  socklen_t len = sizeof error;
  socklen_t peerLen = sizeof call.peer, localLen = sizeof call.local;
  if (getsockopt(call.conn->fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0 ||
      getpeername(call.conn->fd, reinterpret_cast<sockaddr*>(&call.peer), &peerLen) != 0 ||
      getsockname(call.conn->fd, reinterpret_cast<sockaddr*>(&call.local), &localLen) != 0) {
    CallFailed(call, cfx::kSmCallFailed, cfx::kSmFailUnreachable, false, ReleaseReason::Normal, now);
    return;
  }
  call.conn->connecting = false;
  // The local address is known only now, so the setup is completed and queued here and not in
  // MakeCall.
  call.setup.SetText(Field::ClaimedAddress, DottedText(call.local));
  call.audio = CallAudio::Bind(HostOrder(call.local));
  if (call.audio) call.setup.SetAddress(Field::AudioAddress, call.audio->LocalRtp());
  Queue(*call.conn, call.setup);
  call.state = CallState::Ringing;
  // Replaces the connect deadline: the ring timeout counts from the moment the setup is queued.
  call.deadlineMs = now + call.settings.ringTimeoutMs;
  call.lastHeardMs = now;
  call.nextKeepAliveMs = now + call.settings.keepAliveMs;
}

void Session::Accept(int64_t now) {
  // What is left in the backlog keeps the listening socket readable, so the next turn goes on with
  // it.
  for (int i = 0; i < kReadsPerTurn; ++i) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    // Above the limit the connection is still accepted and closed, so it does not sit in the
    // backlog.
    if (incoming_.size() >= kMaxWaitingConnections) {
      close(fd);
      continue;
    }
    auto conn = std::make_unique<Conn>();
    conn->fd = fd;
    // Covers the whole wait for a setup, so sending it a byte at a time does not extend it.
    conn->deadlineMs = now + ReadSettings().recordTimeoutMs;
    incoming_.push_back(std::move(conn));
  }
}

// Makes a first record into an offered call or turns it away. Unreadable or wrong records are
// refused first, then a busy line, then codecs with no name in common. In each outcome conn is
// moved away, so the caller must not use it afterwards.
void Session::IncomingRecord(std::unique_ptr<Conn>& conn, const ReadResult& r, int64_t now) {
  const uint32_t id = r.status == ReadStatus::Complete ? r.record.U32(Field::CallId) : 0;
  auto refuse = [&](ReleaseReason reason) { Refuse(std::move(conn), id, reason, now); };
  if (r.status != ReadStatus::Complete || r.record.type != RecordType::Setup) {
    refuse(ReleaseReason::Incompatible);
    return;
  }
  if (call_ && call_->state != CallState::Ended) {
    refuse(ReleaseReason::Busy);  // the program never hears of it
    return;
  }
  const Settings settings = ReadSettings();
  if (!CodecsMeet(settings.audioCodecs, r.record.Text(Field::AudioCodecs))) {
    refuse(ReleaseReason::NoCommonAudio);
    return;
  }
  auto call = std::make_shared<Call>();
  socklen_t peerLen = sizeof call->peer, localLen = sizeof call->local;
  if (getpeername(conn->fd, reinterpret_cast<sockaddr*>(&call->peer), &peerLen) != 0 ||
      getsockname(conn->fd, reinterpret_cast<sockaddr*>(&call->local), &localLen) != 0) {
    Retire(std::move(conn), now);
    return;
  }
  call->outgoing = false;
  call->state = CallState::Offered;
  call->session = weak_from_this();
  call->settings = settings;
  call->id = id;
  call->nextChannel = 2;
  // Kept whole because AcceptCall passes it to Connected as the peer's record.
  call->setup = r.record;
  call->deadlineMs = now + settings.ringTimeoutMs;
  call->lastHeardMs = now;
  call->nextKeepAliveMs = now + settings.keepAliveMs;
  conn->deadlineMs = 0;
  call->conn = std::move(conn);
  if (call_) Calls().Remove(call_->token);  // an ended call the program never hung up
  call->token = Calls().Add(call);
  call_ = call;

  // The caller record: the address is the socket's, whatever the caller claims.
  struct Caller {
    std::string name;
    std::vector<uint8_t> data;
    cfx::SmNonStandardParam parameter{};
    cfx::SmCallerRecord record{};
  };
  auto keep = Keep<Caller>();
  keep->name = r.record.Text(Field::CallingName);
  keep->record.displayName = keep->name.c_str();
  // The size counts the terminating zero: a three-letter name gives 4.
  keep->record.displayNameSize = static_cast<uint32_t>(keep->name.size() + 1);
  if (r.record.Has(Field::CallData)) {
    keep->data = r.record.Bytes(Field::CallData);
    const auto& t35 = r.record.Bytes(Field::T35);
    keep->parameter.data = keep->data.data();
    keep->parameter.length = static_cast<uint32_t>(keep->data.size());
    if (t35.size() == 4) {
      keep->parameter.t35Country = t35[0];
      keep->parameter.t35Extension = t35[1];
      keep->parameter.manufacturer = static_cast<uint16_t>(t35[2] | t35[3] << 8);
    }
    keep->record.nonStandard = &keep->parameter;
  }
  const std::string ip = DottedText(call->peer);
  // Copies the terminator too, and no more than the field holds.
  std::memcpy(keep->record.ipAddress, ip.c_str(), std::min(ip.size() + 1, sizeof keep->record.ipAddress));
  Advise(cfx::kSmCallRequest, *call, reinterpret_cast<LPARAM>(&keep->record), sizeof keep->record, keep);

  // Queued after the program's message. It makes the caller report ringing.
  Record alerting(RecordType::Alerting);
  alerting.SetU32(Field::CallId, id);
  Queue(*call->conn, alerting);
}

void Session::CallRecord(Call& call, const Record& rec, int64_t now) {
  // Any complete record proves that the peer is alive, even one with another call's id, so this
  // comes before the checks.
  call.lastHeardMs = now;
  if (rec.type == RecordType::KeepAlive) return;
  const uint32_t id = rec.U32(Field::CallId);
  // A setup refused before it was read comes back with call id 0.
  const bool refusedUnread =
      id == 0 && rec.type == RecordType::Release && call.state == CallState::Ringing && !call.alerted;
  if (id != call.id && !refusedUnread) return;  // another call's record
  switch (rec.type) {
    case RecordType::Release: {
      const auto reason = static_cast<ReleaseReason>(rec.U32(Field::Reason));
      // The same release means failure to a caller still ringing, a cancelled call to a callee not
      // yet answered, and a hang-up once connected.
      if (call.state == CallState::Ringing) {
        CallFailed(call, cfx::kSmCallFailed, ResultOf(reason), false, reason, now);
      } else if (call.state == CallState::Offered) {
        CallFailed(call, cfx::kSmCallCancelled, 0, false, reason, now);
      } else if (call.state == CallState::Connected) {
        CallFailed(call, cfx::kSmRemoteHungUp, 0, false, reason, now);
      }
      return;
    }
    case RecordType::Alerting:
      // Reported once; a repeated alerting is ignored. From here on a release with call id 0 no
      // longer counts.
      if (call.outgoing && call.state == CallState::Ringing && !call.alerted) {
        call.alerted = true;
        Advise(cfx::kSmCallRinging, call, 0, 0);
      }
      return;
    case RecordType::Connect:
      // An answer counts only on a call we placed that is still ringing, so a repeated or late
      // Connect changes nothing.
      if (call.outgoing && call.state == CallState::Ringing) Connected(call, rec);
      return;
    case RecordType::Setup:
      return;  // a second setup on a live call
    default:
      if (call.state == CallState::Connected) ChannelRecord(call, rec);
      return;
  }
}

// Runs on each turn of the loop before it polls. The branches exclude one another, because the
// first that ends the call takes its connection away.
void Session::Timers(int64_t now) {
  if (call_ && call_->conn && call_->state != CallState::Ended) {
    Call& c = *call_;
    const Settings& s = c.settings;
    const bool ringing = c.state == CallState::Ringing || c.state == CallState::Offered;
    if (c.state == CallState::Connecting && now >= c.deadlineMs) {
      CallFailed(c, cfx::kSmCallFailed, cfx::kSmFailUnreachable, false, ReleaseReason::Normal, now);
    } else if (ringing && now >= c.deadlineMs) {
      CallFailed(c, c.outgoing ? cfx::kSmCallFailed : cfx::kSmCallCancelled, c.outgoing ? cfx::kSmFailNoAnswer : 0,
                 true, ReleaseReason::NoAnswer, now);
    } else if (c.state != CallState::Connecting) {
      // With the defaults, 2000 ms times 3 misses, 6000 ms of silence end the call, also while it
      // rings. The product is taken in 64 bits so that large settings do not overflow.
      if (now - c.lastHeardMs >= static_cast<int64_t>(s.keepAliveMs) * s.keepAliveMisses) {
        if (c.state == CallState::Connected) {
          CallFailed(c, cfx::kSmRemoteNotResponding, 0, true, ReleaseReason::Normal, now);
        } else {
          CallLost(c, false, now);
        }
      } else if (c.conn->partialSinceMs != 0 && now - c.conn->partialSinceMs >= s.recordTimeoutMs) {
        Malformed(c, now);
      } else if (now >= c.nextKeepAliveMs) {
        Queue(*c.conn, Record(RecordType::KeepAlive));
        // Counted from now and not from the missed time, so a delayed turn does not send a burst.
        c.nextKeepAliveMs = now + s.keepAliveMs;
      }
    }
    // The connection is tested again because a branch above may have retired it.
    if (c.conn && c.conn->out.size() > kMaxQueuedBytes) CallLost(c, false, now);  // the peer stopped reading
  }
  // A setup that does not arrive whole in time is refused; a connection that sent nothing just closes.
  for (auto it = incoming_.begin(); it != incoming_.end();) {
    if (now < (*it)->deadlineMs) {
      ++it;
      continue;
    }
    std::unique_ptr<Conn> conn = std::move(*it);
    it = incoming_.erase(it);
    if (!conn->in.empty()) Refuse(std::move(conn), 0, ReleaseReason::Incompatible, now);
  }
  // Dropping the entry closes the socket, even with bytes still unsent.
  std::erase_if(closing_, [now](const auto& c) { return now >= c->deadlineMs; });
}

// Appends what has arrived and returns whether anything did. eof covers an orderly close and
// errors that mean the peer is gone; failed is kept for trouble at this end. Bytes received before
// either stay in the buffer for the caller to parse.
bool Session::ReadFrom(Conn& conn, int64_t now, bool& failed, bool& eof) {
  uint8_t buffer[16384];
  bool got = false;
  for (int i = 0; i < kReadsPerTurn; ++i) {
    const ssize_t n = recv(conn.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      // Starts the clock for an unfinished record at its first byte; Timers compares it with the
      // record timeout.
      if (conn.in.empty()) conn.partialSinceMs = now;
      conn.in.insert(conn.in.end(), buffer, buffer + n);
      got = true;
      if (conn.in.size() > 2 * kMaxRecordSize) break;  // read the records before more bytes
      continue;
    }
    if (n == 0) {
      eof = true;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      failed = ErrnoResult(errno) == IoResult::OwnFailure;
      eof = !failed;
    }
    break;
  }
  return got;
}

// Sends until the buffer is empty or the socket takes no more; the rest waits for POLLOUT.
// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, which would end the process
// by default.
void Session::Flush(Conn& conn, bool& failed) {
  while (!conn.out.empty()) {
    const ssize_t n = send(conn.fd, conn.out.data(), conn.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      conn.out.erase(conn.out.begin(), conn.out.begin() + n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    failed = true;
    return;
  }
}

// Each turn dials if needed, runs the timers, lists the sockets, polls, and handles what came. fds
// and conns run in parallel, with null in conns for the wake descriptor and the listener. mu_ is
// held except in the poll and while resolving.
void Session::IoLoop() {
  std::vector<pollfd> fds;
  std::vector<Conn*> conns;
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (call_ && call_->state == CallState::Dialing) {
      const std::shared_ptr<Call> dialing = call_;  // call_ may change while the lock is let go
      StartDialing(lock, dialing);
      if (stopping_) break;
    }
    int64_t now = NowMs();
    Timers(now);

    fds.clear();
    conns.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    conns.push_back(nullptr);
    const int listenFd = listenFd_;
    if (listenFd >= 0) {
      fds.push_back({listenFd, POLLIN, 0});
      conns.push_back(nullptr);
    }
    // Without a nearer deadline the loop turns about once a second.
    int64_t next = now + 1000;
    auto add = [&](Conn* c) {
      short events = POLLIN;
      // A connecting socket becomes writable when the attempt has finished; otherwise writability
      // is asked for only with bytes waiting, or poll would return at once every time.
      if (c->connecting || !c->out.empty()) events |= POLLOUT;
      fds.push_back({c->fd, events, 0});
      conns.push_back(c);
      if (c->deadlineMs != 0) next = std::min(next, c->deadlineMs);
    };
    if (call_ && call_->conn) {
      add(call_->conn.get());
      const Call& c = *call_;
      if (c.deadlineMs != 0) next = std::min(next, c.deadlineMs);
      if (c.state != CallState::Connecting) {
        next = std::min({next, c.nextKeepAliveMs,
                         c.lastHeardMs + static_cast<int64_t>(c.settings.keepAliveMs) * c.settings.keepAliveMisses});
        if (c.conn->partialSinceMs != 0) next = std::min(next, c.conn->partialSinceMs + c.settings.recordTimeoutMs);
      }
    }
    for (auto& c : incoming_) add(c.get());
    for (auto& c : closing_) add(c.get());
    // A deadline already past gives 0; a negative timeout would make poll wait without limit.
    const int timeout = static_cast<int>(std::clamp<int64_t>(next - now, 0, 1000));

    lock.unlock();
    poll(fds.data(), fds.size(), timeout);
    lock.lock();
    if (stopping_) break;
    now = NowMs();
    uint64_t drained = 0;
    // Resets the counter; left set, it would make every later poll return immediately. The
    // descriptor does not block, so reading it without a wake is harmless.
    [[maybe_unused]] ssize_t n = read(wakeFd_, &drained, sizeof drained);

    // The program's calls may have moved things meanwhile: act only on what is still where it was.
    for (size_t i = 1; i < fds.size(); ++i) {
      const short ev = fds[i].revents;
      if (ev == 0) continue;
      // This pointer may be dangling after the poll. It is compared with the connections still
      // owned and used only after a match.
      Conn* c = conns[i];
      if (c == nullptr) {
        if (fds[i].fd == listenFd_ && (ev & POLLIN)) Accept(now);
        continue;
      }
      if (call_ && call_->conn.get() == c) {
        Call& call = *call_;
        if (c->connecting) {
          ConnectFinished(call, now);
          continue;
        }
        bool failed = false, eof = false;
        if (ev & (POLLIN | POLLHUP | POLLERR)) ReadFrom(*c, now, failed, eof);
        // The conditions are tested anew for each record, because handling one can end the call
        // and move its connection away.
        while (call.conn && call.state != CallState::Ended && !call.conn->in.empty()) {
          const ReadResult r = ReadRecord(call.conn->in.data(), call.conn->in.size());
          if (r.status == ReadStatus::NeedMore) break;
          if (r.status != ReadStatus::Complete) {
            Malformed(call, now);
            break;
          }
          call.conn->in.erase(call.conn->in.begin(), call.conn->in.begin() + static_cast<ptrdiff_t>(r.consumed));
          // Bytes left over belong to a next record, whose time limit starts now.
          call.conn->partialSinceMs = call.conn->in.empty() ? 0 : now;
          CallRecord(call, r.record, now);
        }
        // Handled after the buffered records, so a release followed by a close is reported as a
        // hang-up and not as a lost peer.
        if (call.conn && (failed || eof)) {
          CallLost(call, failed, now);
          continue;
        }
        if (call.conn && !call.conn->out.empty()) {
          bool sendFailed = false;
          Flush(*call.conn, sendFailed);
          if (sendFailed) CallLost(call, false, now);
        }
        continue;
      }
      auto waiting = std::find_if(incoming_.begin(), incoming_.end(), [c](const auto& p) { return p.get() == c; });
      if (waiting != incoming_.end()) {
        bool failed = false, eof = false;
        ReadFrom(*c, now, failed, eof);
        const ReadResult r = ReadRecord(c->in.data(), c->in.size());
        // Taken out of the list first, since IncomingRecord may hand it to a call or to closing_.
        // An incomplete setup goes back in only while the connection is open; otherwise it is
        // closed here.
        std::unique_ptr<Conn> conn = std::move(*waiting);
        incoming_.erase(waiting);
        if (r.status != ReadStatus::NeedMore) {
          IncomingRecord(conn, r, now);
          if (call_ && call_->conn && !call_->conn->out.empty()) {
            bool sendFailed = false;
            Flush(*call_->conn, sendFailed);
          }
        } else if (!failed && !eof) {
          incoming_.push_back(std::move(conn));
        }
        continue;
      }
      auto last = std::find_if(closing_.begin(), closing_.end(), [c](const auto& p) { return p.get() == c; });
      if (last != closing_.end()) {
        bool failed = false, eof = false;
        if (!c->out.empty()) {
          Flush(*c, failed);
          if (c->out.empty()) shutdown(c->fd, SHUT_WR);
        }
        if (ev & (POLLIN | POLLHUP | POLLERR)) {
          ReadFrom(*c, now, failed, eof);
          // Input is read and thrown away because closing a socket with unread data can make TCP
          // send a reset, which could cost the peer the last record.
          c->in.clear();
        }
        if (failed || eof) closing_.erase(last);
      }
    }
    // Records queued on this turn go out at once where the socket takes them.
    for (auto& c : closing_) {
      if (!c->out.empty()) {
        bool failed = false;
        Flush(*c, failed);
        if (c->out.empty()) shutdown(c->fd, SHUT_WR);
      }
    }
  }
  // The session ends: a live call is released, and every socket closes.
  if (call_ && call_->conn && !call_->conn->connecting && call_->state != CallState::Ended) {
    Record r(RecordType::Release);
    r.SetU32(Field::CallId, call_->id).SetU32(Field::Reason, static_cast<uint32_t>(ReleaseReason::Normal));
    const std::vector<uint8_t> bytes = Encode(r);
    call_->conn->out.insert(call_->conn->out.end(), bytes.begin(), bytes.end());
    // There is one attempt without waiting; what the socket does not take is lost when it closes
    // below.
    bool failed = false;
    Flush(*call_->conn, failed);
  }
  // Only the connection goes. The call and its state stay for Shutdown, which looks at them after
  // joining this thread.
  if (call_) call_->conn.reset();
  incoming_.clear();
  closing_.clear();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
}

}  // namespace halvor
