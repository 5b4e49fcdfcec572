// The data-conferencing program's stand-in "qzt120.dll": an in-process COM server whose manager makes
// conferences and calls between instances over TCP (t120_net), or over the data channel of the
// telephone video call (t120_phone). Every notification is delivered from a
// hidden window made on the thread that created the manager, so the program hears of calls, members and
// channels on that thread while it pumps. It never accepts a call by itself.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstring>
#include <strings.h>
#include <map>
#include <set>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>

#include "base/environment.h"
#include "com/connpt.h"
#include "com/inproc.h"
#include "com/nm.h"
#include "kernel/sync.h"
#include "kernel/files.h"
#include "modules/export.h"
#include "net/rootaddress.h"
#include "registry/registry.h"
#include "t120_net.h"
#include "t120_phone.h"
#include "t120_wire.h"
#include "user/hiddenwnd.h"
#include "user/user.h"

namespace {

using qzt120::FieldTag;
using qzt120::Record;
using qzt120::RecordType;

constexpr char kWindowClass[] = "QzT120Events";
// Posted to the hidden window whenever the network has news; the message carries no data, and
// Deliver fetches the events itself.
constexpr UINT kEventsMessage = WM_APP + 0x37;
constexpr int kCallAccepted = 3;  // the call states' "accepted", between ringing and the end
constexpr int kShared = 1;        // a sharable application's state: shared

constexpr char kOwnKey[] = "SOFTWARE\\Velor\\Ombrel\\Conferencing";
constexpr char kUserKey[] = "Software\\Microsoft\\User Location Service\\Client";
constexpr char kAudioKey[] = "Software\\Microsoft\\Conferencing\\Audio Control";
constexpr char kTcpipKey[] = "SOFTWARE\\Microsoft\\Conferencing\\Transports\\TCPIP";
constexpr char kDirectCableKey[] = "SOFTWARE\\Microsoft\\Conferencing\\Transports\\DIRCB";
constexpr char kFileTransferKey[] = "SOFTWARE\\Microsoft\\Conferencing\\File Transfer";
// A longer value makes the query fail, so ReadText treats it as absent instead of cutting it.
constexpr DWORD kTextBuffer = 260;
constexpr size_t kLineChunkBytes = 2048;

// Counts the live COM objects made here, through Counted and Member; DllCanUnloadNow allows
// unloading only at zero.
std::atomic<int> g_objects{0};

// What the other member shares, a line "<name>\t<state>" per change in the root's "t120share.log", so a
// person (or a test) outside the program can see what reached this side. The name is the peer's: its
// control characters are written as '?'. The log stops growing at its limit.
constexpr char kShareLogName[] = "t120share.log";
constexpr off_t kShareLogLimit = 64 * 1024;

void ReportShared(const std::string& name, int state) {
  const std::string path = qz::RootDir() + "/" + kShareLogName;
  struct stat st {};
  // Checked before the line is added, so the file can pass the limit by one last line.
  if (::stat(path.c_str(), &st) == 0 && st.st_size > kShareLogLimit) return;
  std::string line = name.substr(0, 260);
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  line += "\t" + std::to_string(state) + "\n";
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

// Adds an object to the module's count for as long as it lives. The protected destructor leaves
// Release as the way to end one.
template <class I>
class Counted : public I {
 public:
  Counted() { ++g_objects; }

 protected:
  ~Counted() override { --g_objects; }
};

// A value read within `limit` bytes; REG_SZ without its terminator, numbers of up to 4 bytes.
std::optional<std::string> ReadText(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  char buffer[kTextBuffer] = "";
  DWORD type = 0, size = sizeof buffer;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size > sizeof buffer) return std::nullopt;
  std::string text(buffer, size);
  // Cuts at the first zero byte, so a value stored with its terminator and one stored without it
  // give the same text.
  if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

std::optional<DWORD> ReadNumber(HKEY root, const char* path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  BYTE buffer[4] = {};
  DWORD type = 0, size = sizeof buffer;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, buffer, &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_DWORD && type != REG_BINARY) || size == 0 || size > 4) return std::nullopt;
  DWORD value = 0;
  // Builds the number from the low byte up, so a binary value of 01 02 reads as 0x0201, or 513,
  // and one to four bytes are all accepted.
  for (DWORD i = 0; i < size; ++i) value |= static_cast<DWORD>(buffer[i]) << (8 * i);
  return value;
}

// Cuts the text to fit and still terminates it: "hello" into a buffer of 4 becomes "hel". A size
// of 0 writes nothing.
void Copy(const std::string& text, LPSTR out, DWORD size) {
  if (size == 0) return;
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// What the manager reads when it is made.
struct Settings {
  bool tcpipDisabled = false;
  bool directCableDisabled = false;
  DWORD timeouts = 0;
  std::string receiveDirectory;
  DWORD port = 1503;
  DWORD ringMs = 30000;
  DWORD stallMs = 30000;
  DWORD maxFileMiB = 256;
};

Settings ReadSettings() {
  Settings s;
  s.tcpipDisabled = ReadNumber(HKEY_LOCAL_MACHINE, kTcpipKey, "Disabled").value_or(0) != 0;
  s.directCableDisabled = ReadNumber(HKEY_LOCAL_MACHINE, kDirectCableKey, "Disabled").value_or(0) != 0;
  s.timeouts = ReadNumber(HKEY_LOCAL_MACHINE, kDirectCableKey, "nTimeouts").value_or(0);
  s.receiveDirectory = ReadText(HKEY_CURRENT_USER, kFileTransferKey, "Receive Directory").value_or("");
  // A missing or out-of-range number leaves the default in place, so a port of 0 or 70000 still
  // means 1503. The settings below follow the same rule with their own bounds.
  if (const auto port = ReadNumber(HKEY_LOCAL_MACHINE, kOwnKey, "T120Port"); port && *port >= 1 && *port <= 65535)
    s.port = *port;
  if (const auto ms = ReadNumber(HKEY_LOCAL_MACHINE, kOwnKey, "RingTimeoutMs"); ms && *ms >= 100) s.ringMs = *ms;
  if (const auto ms = ReadNumber(HKEY_LOCAL_MACHINE, kOwnKey, "TransferTimeoutMs"); ms && *ms >= 100) s.stallMs = *ms;
  if (const auto mib = ReadNumber(HKEY_LOCAL_MACHINE, kOwnKey, "MaxFileMiB"); mib && *mib >= 1 && *mib <= 4096)
    s.maxFileMiB = *mib;
  return s;
}

// Sends files after SendFile returned, one after another on a thread of its own, so the program's
// thread never waits for the bytes; each chunk goes to the members the transfer started with.
class Sender {
 public:
  explicit Sender(qzt120::Net* net) : net_(net), thread_([this] { Loop(); }) {}
  // The flag is set under the mutex so the thread cannot miss it between testing and waiting.
  // After the join nobody else touches the queue, so the files of jobs that never started are
  // closed here.
  ~Sender() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (Job& job : jobs_) CloseHandle(job.file);
  }
  // Queue hands the open file over with the job: the thread closes it after sending, or the
  // destructor does if the job never ran.
  struct Job {
    HANDLE file = INVALID_HANDLE_VALUE;
    uint64_t id = 0, size = 0;
    size_t chunkBytes = qzt120::kMaxChunkBytes;
    std::vector<int> connections;
  };
  void Queue(Job job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
  }

 private:
  void Loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        // Stopping comes before waiting jobs, so shutting down does not first send the whole
        // queue.
        if (stop_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Send(job);
      CloseHandle(job.file);
    }
  }
  // Sends one file as FileChunk records, hashing the bytes as they go, and closes with a FileEnd
  // that carries the SHA-256. SendFile has already sent the matching FileStart.
  void Send(Job& job) {
    auto toAll = [&](const Record& r) {
      // A member whose connection failed gets nothing more of this file.
      std::erase_if(job.connections, [&](int c) { return !net_->Send(c, r); });
      return !job.connections.empty();
    };
    EVP_MD_CTX* hash = EVP_MD_CTX_new();
    EVP_DigestInit_ex(hash, EVP_sha256(), nullptr);
    std::string chunk(job.chunkBytes, '\0');
    uint64_t offset = 0;
    bool ok = true;
    // 5000 bytes in chunks of 2048 go out at offsets 0, 2048 and 4096, the last one 904 bytes
    // long. An empty file skips the loop and ends with the hash of no data.
    while (offset < job.size && ok) {
      {
        // Looked at before each chunk, so the destructor's join does not have to wait for the rest
        // of a large file.
        std::lock_guard lock(mutex_);
        if (stop_) ok = false;
      }
      DWORD got = 0;
      // Reading nothing before the announced size is reached means the file became shorter; that
      // counts as a failure and leaves the hash out.
      if (!ok || !ReadFile(job.file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) || got == 0) {
        ok = false;
        break;
      }
      EVP_DigestUpdate(hash, chunk.data(), got);
      Record r{RecordType::FileChunk, {}};
      r.AddNumber(FieldTag::FileId, job.id);
      r.AddNumber(FieldTag::Offset, offset);
      r.fields.push_back({static_cast<uint16_t>(FieldTag::Data), chunk.substr(0, got)});
      if (!toAll(r)) ok = false;
      offset += got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(hash, digest, &length);
    EVP_MD_CTX_free(hash);
    Record end{RecordType::FileEnd, {}};
    end.AddNumber(FieldTag::FileId, job.id);
    // A file that could not be read whole ends with no hash: the receiver drops it.
    if (ok)
      end.fields.push_back(
          {static_cast<uint16_t>(FieldTag::Hash), std::string(reinterpret_cast<char*>(digest), length)});
    toAll(end);
  }

  qzt120::Net* net_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  // Declared last because members are built in this order: the thread starts in the constructor
  // and uses the mutex, queue and flag at once.
  std::thread thread_;
};

class Manager;
class Conference;

// A conference member, and the transfer object SendFile gives: only IUnknown.
class Member : public IUnknown {
 public:
  // Starts with one reference, which belongs to whoever made the object: the conference's member
  // map, or the caller of SendFile.
  Member() { ++g_objects; }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~Member() override { --g_objects; }

 private:
  std::atomic<ULONG> refs_{1};
};

// A channel of a conference; it answers INmChannel and its own interface.
template <class I>
class Channel : public Counted<qz::com::Object<I>> {
 public:
  // The conference is held without a reference because it owns its channels, and a counted pointer
  // back would keep both alive forever. Detach clears it, so methods must test for null: the
  // program can hold a channel longer than its conference.
  explicit Channel(Conference* conference) : conference_(conference) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // The base interface is answered here because the general lookup is made for `I`; anything
    // else is passed on to it.
    if (out != nullptr && iid == INmChannel::kIid) {
      *out = static_cast<INmChannel*>(this);
      this->AddRef();
      return S_OK;
    }
    return qz::com::Object<I>::QueryInterface(iid, out);
  }
  HRESULT GetInterface(IID* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = I::kIid;
    return S_OK;
  }
  HRESULT IsSameAs(INmChannel* other) override { return other == static_cast<INmChannel*>(this) ? S_OK : S_FALSE; }
  void Detach() { conference_ = nullptr; }

 protected:
  Conference* conference_;
};

class FileChannel : public Channel<INmChannelFt> {
 public:
  using Channel::Channel;
  HRESULT SendFile(IUnknown** transfer, IUnknown* member, LPCSTR path, ULONG options) override;
};

class SharableApp : public Counted<qz::com::Object<INmSharableApp>> {
 public:
  // Holds the conference (null for what the other member shares), which the program may release first.
  SharableApp(Conference* conference, HWND hwnd, std::string name, int state);
  HRESULT GetName(LPSTR name, DWORD size) override {
    if (name == nullptr) return E_POINTER;
    Copy(name_, name, size);
    return S_OK;
  }
  HRESULT GetHwnd(HWND* hwnd) override {
    if (hwnd == nullptr) return E_POINTER;
    *hwnd = hwnd_;
    return S_OK;
  }
  HRESULT GetState(int* state) override {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT SetState(int state) override;

 protected:
  ~SharableApp() override;

 private:
  Conference* conference_;
  HWND hwnd_;
  std::string name_;
  int state_;
};

class AppEnum : public Counted<qz::com::Object<IEnumNmSharableApp>> {
 public:
  // Takes over the references in the vector and drops them in the destructor; Next adds one for
  // each pointer it hands out.
  explicit AppEnum(std::vector<INmSharableApp*> apps) : apps_(std::move(apps)) {}
  HRESULT Next(ULONG count, INmSharableApp** apps, ULONG* fetched) override {
    if (apps == nullptr) return E_POINTER;
    ULONG n = 0;
    while (n < count && next_ < apps_.size()) {
      apps[n] = apps_[next_++];
      apps[n]->AddRef();
      ++n;
    }
    if (fetched != nullptr) *fetched = n;
    // With three entries, a first Next(2) returns two and S_OK, and a second returns one and
    // S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }

 protected:
  ~AppEnum() override {
    for (auto* a : apps_) a->Release();
  }

 private:
  std::vector<INmSharableApp*> apps_;
  size_t next_ = 0;
};

class AppShareChannel : public Channel<INmChannelAppShare> {
 public:
  using Channel::Channel;
  HRESULT EnumSharableApp(IEnumNmSharableApp** out) override;
};

// A group of connections that share two channels. It turns active when the first member joins and
// idle when the last one parts, and can then be joined again. The manager keeps a reference in its
// list until it is destroyed; the pointer back to the manager is uncounted and cleared by Detach.
class Conference : public Counted<qz::com::ContainerObject<INmConference>> {
 public:
  // The channels exist from the start but are announced only when the first member joins.
  Conference(Manager* manager, std::string name) : manager_(manager), name_(std::move(name)) {
    files_ = new FileChannel(this);
    share_ = new AppShareChannel(this);
  }
  HRESULT Leave() override;
  HRESULT GetMemberCount(ULONG* count) override {
    if (count == nullptr) return E_POINTER;
    *count = state_ == NM_CONFERENCE_ACTIVE ? static_cast<ULONG>(members_.size() + 1) : 0;
    return S_OK;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid != INmConferenceNotify::kIid) return CONNECT_E_NOCONNECTION;
    *out = new qz::com::ConnectionPoint<INmConferenceNotify>(static_cast<INmConference*>(this), sinks_);
    return S_OK;
  }

  // A call on `connection` was accepted: its other end joins.
  void Join(int connection);
  // The other end of `connection` left or its connection ended.
  void Part(int connection);
  bool HasMember(int connection) const { return members_.count(connection) != 0; }
  std::vector<int> MemberConnections() const {
    std::vector<int> out;
    for (const auto& [connection, member] : members_) out.push_back(connection);
    return out;
  }
  void SendToMembers(const Record& record);
  void OnShared(const std::string& name, int state) {
    // What the other member shares, listed with no window of ours.
    bool listed = false;
    for (auto& [n, s] : remoteShared_)
      if (n == name) listed = true, s = state;
    // Bounds how many names the other side can add. A name already listed can still change its
    // state after the limit is reached, and an unshared one stays listed with state 0.
    if (!listed && remoteShared_.size() >= 256) return;
    if (!listed) remoteShared_.emplace_back(name, state);
    ReportShared(name, state);
  }
  const std::vector<std::pair<std::string, int>>& RemoteShared() const { return remoteShared_; }
  // What this side shares, by window, so the next listing shows it and it can be taken back.
  void SetLocalShared(HWND hwnd, int state) {
    if (state == kShared)
      localShared_.insert(hwnd);
    else
      localShared_.erase(hwnd);
  }
  int LocalState(HWND hwnd) const { return localShared_.count(hwnd) != 0 ? kShared : 0; }
  void Detach();
  Manager* manager() const { return manager_; }
  int State() const { return state_; }

 protected:
  ~Conference() override {
    // Detach comes first because it still uses both channel objects, which are released right
    // after.
    Detach();
    files_->Release();
    share_->Release();
  }

 private:
  // The new state is stored before the sinks run, so one that asks back sees it. The extra
  // reference keeps the conference alive if a sink releases the program's last one.
  void SetState(int state) {
    if (state_ == state) return;
    state_ = state;
    AddRef();
    sinks_.ForEach([&](INmConferenceNotify* s) { s->StateChanged(state); });
    Release();
  }

  Manager* manager_;
  std::string name_;
  int state_ = NM_CONFERENCE_IDLE;
  std::map<int, IUnknown*> members_;  // connection → its member object
  FileChannel* files_;
  AppShareChannel* share_;
  std::vector<std::pair<std::string, int>> remoteShared_;
  std::set<HWND> localShared_;
  qz::com::SinkList<INmConferenceNotify> sinks_;
};

// One call attempt, placed or incoming, up to its answer. It holds a counted reference to its
// conference and an uncounted pointer to the manager, which is cleared when the call is retired;
// Accept and Cancel fail after that.
class Call : public Counted<qz::com::ContainerObject<INmCall>> {
 public:
  Call(Manager* manager, int connection, bool incoming, std::string address, Conference* conference,
       bool onChannel = false)
      : manager_(manager),
        connection_(connection),
        incoming_(incoming),
        onChannel_(onChannel),
        address_(std::move(address)),
        conference_(conference) {
    if (conference_ != nullptr) conference_->AddRef();
  }
  HRESULT GetState(int* state) override {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
  }
  HRESULT GetAddress(LPSTR address, DWORD size) override {
    if (address == nullptr || size == 0) return E_POINTER;
    Copy(address_, address, size);
    return S_OK;
  }
  HRESULT Accept() override;
  HRESULT Cancel() override;
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid != INmCallNotify::kIid) return CONNECT_E_NOCONNECTION;
    *out = new qz::com::ConnectionPoint<INmCallNotify>(static_cast<INmCall*>(this), sinks_);
    return S_OK;
  }

  int connection() const { return connection_; }
  bool incoming() const { return incoming_; }
  // Accepted counts as final because the connection then belongs to the conference, and the call
  // has nothing left to do.
  bool Final() const { return state_ == NM_CALL_REJECTED || state_ == NM_CALL_CANCELED || state_ == kCallAccepted; }
  void SetState(int state) {
    if (state_ == state) return;
    state_ = state;
    AddRef();
    sinks_.ForEach([&](INmCallNotify* s) { s->StateChanged(state); });
    // The conference must be set before the accepted state is, or this second notification, which
    // hands it to the program, is left out.
    if (state == kCallAccepted && conference_ != nullptr)
      sinks_.ForEach([&](INmCallNotify* s) { s->Accepted(conference_); });
    Release();
  }
  // A record that came on this call's connection before it was answered.
  void OnRecord(const Record& record);
  // The connection is cleared first, so a sink that calls Cancel from the notification gets a
  // failure instead of a send on a dead connection. A ringing call ends as canceled because the
  // caller went away, a placed one as rejected.
  void OnClosed() {
    connection_ = 0;
    if (!Final()) SetState(incoming_ ? NM_CALL_CANCELED : NM_CALL_REJECTED);
  }
  void SetConference(Conference* conference) {
    if (conference_ != nullptr) conference_->Release();
    conference_ = conference;
    if (conference_ != nullptr) conference_->AddRef();
  }
  void Detach() { manager_ = nullptr; }
  Conference* conference() const { return conference_; }

 protected:
  ~Call() override;

 private:
  Manager* manager_;
  int connection_;
  bool incoming_;
  bool onChannel_;  // placed on the telephone call's data channel, where the far end may call at once
  std::string address_;
  Conference* conference_;
  int state_ = NM_CALL_INIT;
  qz::com::SinkList<INmCallNotify> sinks_;
};

// Ties the network to the program's COM objects: it owns the connections, the file sender and the
// phone line, keeps the lists of conferences and calls, and routes network events to them. The
// lists have no lock, because events, timers and the program's calls are meant to run on the
// thread that owns the hidden window.
class Manager : public Counted<qz::com::ContainerObject<INmManager>> {
 public:
  Manager() : settings_(ReadSettings()) {}

  HRESULT Initialize(ULONG* options, ULONG* capabilities) override {
    // A program whose set-up never ran does not start.
    if (!ReadText(HKEY_CURRENT_USER, kUserKey, "User Name") ||
        !ReadText(HKEY_CURRENT_USER, kAudioKey, "WaveIn Device Name"))
      return E_FAIL;
    // A repeated Initialize keeps the running network; the user settings above are still checked
    // again.
    if (net_) return S_OK;
    userName_ = ReadText(HKEY_CURRENT_USER, kUserKey, "User Name").value_or("");
    // The window must exist before the network does, because the network's callback posts to its
    // handle.
    hwnd_ = CreateHiddenWindow(kWindowClass, WindowProc, "", WS_POPUP, 1, 1, this);
    if (hwnd_ == nullptr) return E_FAIL;
    qzt120::NetSettings ns;
    uint32_t own = 0;
    if (qz::net::RootAddress(own)) ns.ownAddress = own;
    ns.port = static_cast<uint16_t>(settings_.port);
    // Disabling TCP/IP stops listening here and placing calls in CreateCall, but the network is
    // still made because calls on the phone channel run over it too.
    ns.listen = !settings_.tcpipDisabled;
    ns.receiveDirectory = settings_.receiveDirectory;
    // Widened before the shift: the largest setting, 4096 MiB, is 4294967296 bytes and does not
    // fit in 32 bits.
    ns.maxFileBytes = static_cast<uint64_t>(settings_.maxFileMiB) << 20;
    ns.stallMs = settings_.stallMs;
    const HWND hwnd = hwnd_;
    // The callback does nothing but post a message, whatever thread it runs on; the real work
    // waits until the window's thread pumps. It captures the handle and not the manager.
    net_ = std::make_unique<qzt120::Net>(ns, [hwnd] { PostMessageA(hwnd, kEventsMessage, 0, 0); });
    sender_ = std::make_unique<Sender>(net_.get());
    // Only a process with a telephone call control has kesh20.dll to reach the line through.
    phone_ = qzt120::PhoneLine::Make(*net_);
    (void)options;
    (void)capabilities;
    return S_OK;
  }
  HRESULT CreateConference(INmConference** out, LPCSTR name, LPCSTR, ULONG) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!net_) return E_FAIL;
    auto* c = new Conference(this, name != nullptr ? std::string(name).substr(0, 256) : "");
    conferences_.push_back(c);
    // Two references are in use from here on: the first stays with the manager's list, this one
    // goes to the caller.
    c->AddRef();
    *out = c;
    return S_OK;
  }
  HRESULT CreateCall(INmCall** out, int callType, int addressType, LPCSTR address, INmConference* conference) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!net_ || address == nullptr || callType != NM_CALL_T120) return E_FAIL;
    if (addressType == NM_ADDR_PORT) return CallOnChannel(out, address, conference);
    if (addressType != NM_ADDR_IP || settings_.tcpipDisabled) return E_FAIL;
    Conference* own = Own(conference);
    // A call can go only into a conference this manager made.
    if (own == nullptr) return E_INVALIDARG;
    const int connection = net_->Connect(address);
    if (connection == 0) return E_FAIL;
    // The Call record goes out before the call object exists. The answer cannot overtake it, since
    // Deliver runs only when this thread pumps messages again.
    Record r{RecordType::Call, {}};
    r.AddText(FieldTag::Name, userName_.substr(0, qzt120::kMaxTextBytes));
    if (!net_->Send(connection, r)) return E_FAIL;
    auto* call = new Call(this, connection, false, net_->PeerAddress(connection), own);
    calls_.push_back(call);
    call->AddRef();
    *out = call;
    return S_OK;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid != INmManagerNotify::kIid) return CONNECT_E_NOCONNECTION;
    *out = new qz::com::ConnectionPoint<INmManagerNotify>(static_cast<INmManager*>(this), sinks_);
    return S_OK;
  }

  qzt120::Net* net() { return net_.get(); }
  bool OnChannel(int connection) const { return phone_ && phone_->Carries(connection); }
  Sender* sender() { return sender_.get(); }
  const Settings& settings() const { return settings_; }
  HWND hwnd() const { return hwnd_; }

  // The conference an accepted incoming call joins: the newest one, or a new one announced.
  Conference* ConferenceToJoin() {
    if (!conferences_.empty()) return conferences_.back();
    auto* c = new Conference(this, "");
    conferences_.push_back(c);
    AddRef();
    sinks_.ForEach([&](INmManagerNotify* s) { s->ConferenceCreated(c); });
    Release();
    return c;
  }
  void StartRingTimer(Call* call) {
    // Ids count up from 1 and are not reused, so a timer message still queued after its timer was
    // stopped finds no call in the map.
    const UINT_PTR id = ++nextTimer_;
    ringing_[id] = call;
    SetTimer(hwnd_, id, settings_.ringMs, nullptr);
  }
  void StopRingTimer(Call* call) {
    for (auto it = ringing_.begin(); it != ringing_.end(); ++it) {
      if (it->second != call) continue;
      KillTimer(hwnd_, it->first);
      ringing_.erase(it);
      return;
    }
  }
  // Removes the call from the lists without releasing it; the list's reference is dropped by
  // Retire, or by the manager's destructor.
  void Forget(Call* call) {
    StopRingTimer(call);
    std::erase(calls_, call);
  }
  void Forget(Conference* conference) { std::erase(conferences_, conference); }
  void CancelPlacedCalls(Conference* conference);

 protected:
  // Takes everything down in order of use. Conferences leave while they can still send, and then
  // open calls are canceled. The phone line and the sender go before the network they work on, and
  // the window goes last because the network posts to it.
  ~Manager() override {
    for (auto it = ringing_.begin(); it != ringing_.end(); ++it) KillTimer(hwnd_, it->first);
    ringing_.clear();
    // Loops over a copy because Detach calls Forget, which erases from the real list.
    for (Conference* c : std::vector<Conference*>(conferences_)) {
      c->Leave();
      c->Detach();
      c->Release();
    }
    for (Call* c : std::vector<Call*>(calls_)) {
      c->Cancel();
      c->Detach();
      c->Release();
    }
    conferences_.clear();
    calls_.clear();
    phone_.reset();
    sender_.reset();
    net_.reset();
    DestroyHiddenWindow(hwnd_);
  }

 private:
  // A call on the telephone call's data channel, placed before or after it opens: what is sent waits
  // for it. One call at a time goes on the channel.
  HRESULT CallOnChannel(INmCall** out, LPCSTR address, INmConference* conference) {
    if (!phone_ || strcasecmp(address, qzt120::kPhonePort) != 0) return E_FAIL;
    Conference* own = Own(conference);
    if (own == nullptr) return E_INVALIDARG;
    const int connection = phone_->Connection();
    // Refuses a second call while the channel has one pending or already carries a conference
    // member, since records are told apart by connection alone.
    if (connection == 0 || CallOn(connection) != nullptr || ConferenceOf(connection) != nullptr) return E_FAIL;
    Record r{RecordType::Call, {}};
    r.AddText(FieldTag::Name, userName_.substr(0, qzt120::kMaxTextBytes));
    if (!net_->Send(connection, r)) return E_FAIL;
    auto* call = new Call(this, connection, false, qzt120::kPhonePort, own, true);
    calls_.push_back(call);
    call->AddRef();
    *out = call;
    return S_OK;
  }
  // Finds the object by comparing pointers and so never casts an interface that came from
  // somewhere else.
  Conference* Own(INmConference* conference) {
    for (Conference* c : conferences_)
      if (static_cast<INmConference*>(c) == conference) return c;
    return nullptr;
  }
  static LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == kEventsMessage) {
      if (auto* self = HiddenWindowOwner<Manager>(hwnd)) self->Deliver();
      return 0;
    }
    if (msg == WM_TIMER) {
      if (auto* self = HiddenWindowOwner<Manager>(hwnd)) self->OnRingTimeout(wParam);
      return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  void OnRingTimeout(UINT_PTR id) {
    // A window timer repeats until it is killed, so it is stopped before anything else.
    KillTimer(hwnd_, id);
    const auto it = ringing_.find(id);
    if (it == ringing_.end()) return;
    Call* call = it->second;
    ringing_.erase(it);
    // Rung too long without an answer: turned away.
    if (net_ && call->connection() != 0) {
      net_->Send(call->connection(), Record{RecordType::Reject, {}});
      net_->Close(call->connection());
    }
    call->SetState(NM_CALL_REJECTED);
    Retire(call);
  }
  // Finds the call still listed for a connection; an accepted one may be found too, until it is
  // retired.
  Call* CallOn(int connection) {
    for (Call* c : calls_)
      if (c->connection() == connection) return c;
    return nullptr;
  }
  Conference* ConferenceOf(int connection) {
    for (Conference* c : conferences_)
      if (c->HasMember(connection)) return c;
    return nullptr;
  }
  void Deliver() {
    if (!net_) return;
    // Holds the manager through the loop, because a notification may make the program release its
    // last reference.
    AddRef();
    for (qzt120::NetEvent& e : net_->Take()) {
      if (e.kind == qzt120::EventKind::Closed) {
        // Both lookups are needed: a call accepted some time after it first rang stays in the call
        // list beside its conference until the connection closes, and is retired here.
        if (Conference* c = ConferenceOf(e.connection)) c->Part(e.connection);
        if (Call* call = CallOn(e.connection)) {
          call->OnClosed();
          Retire(call);
        }
        continue;
      }
      // The conference is asked before the call list, so once a member has joined, its records do
      // not reach a call that is still listed.
      if (Conference* c = ConferenceOf(e.connection)) {
        if (e.record.type == RecordType::Leave) {
          c->Part(e.connection);
          net_->Close(e.connection);
        } else if (e.record.type == RecordType::Shared) {
          const auto name = e.record.Text(FieldTag::Name);
          const auto state = e.record.Number(FieldTag::State);
          // Any nonzero state becomes 1. A record without a name or state, or with a name over 260
          // bytes, is dropped.
          if (name && state && name->size() <= 260) c->OnShared(*name, static_cast<int>(*state != 0));
        }
        continue;
      }
      if (Call* call = CallOn(e.connection)) {
        call->OnRecord(e.record);
        if (call->Final()) Retire(call);
        continue;
      }
      // A first record of type Call on a connection nobody owns yet is what makes an incoming
      // call.
      if (e.record.type == RecordType::Call) OnIncoming(e.connection);
      // Anything else from a connection without a call is out of order.
    }
    Release();
  }
  void OnIncoming(int connection) {
    // The caller's address as its connection shows it; what it says of itself is not used.
    auto* call = new Call(this, connection, true, net_->PeerAddress(connection), nullptr);
    calls_.push_back(call);
    // A second reference for the length of this method, since the program may answer or cancel
    // inside a notification and the call may be retired.
    call->AddRef();
    AddRef();
    // Announced before it rings, so the program can attach to the call and hear the ringing state.
    sinks_.ForEach([&](INmManagerNotify* s) { s->CallCreated(call); });
    // Started before the ringing state is reported, so an Accept or Cancel made inside that
    // notification finds a timer to stop.
    StartRingTimer(call);
    call->SetState(NM_CALL_RING);
    if (call->Final()) Retire(call);
    call->Release();
    Release();
  }
  // A call that ended leaves the manager's list; the program may still hold it.
  void Retire(Call* call) {
    // Guards the list's single reference: retiring a call a second time must not release it again.
    if (std::find(calls_.begin(), calls_.end(), call) == calls_.end()) return;
    Forget(call);
    call->Detach();
    call->Release();
  }

  Settings settings_;
  std::string userName_;
  HWND hwnd_ = nullptr;
  std::unique_ptr<qzt120::Net> net_;
  std::unique_ptr<Sender> sender_;
  std::unique_ptr<qzt120::PhoneLine> phone_;
  std::vector<Conference*> conferences_;
  std::vector<Call*> calls_;
  // Holds uncounted pointers, so an entry must go before its call does; Forget sees to that
  // through StopRingTimer.
  std::map<UINT_PTR, Call*> ringing_;
  UINT_PTR nextTimer_ = 0;
  qz::com::SinkList<INmManagerNotify> sinks_;
};

void Manager::CancelPlacedCalls(Conference* conference) {
  // Works on a copy because Retire erases from the list. The extra reference keeps the call valid
  // after its notification and its retirement.
  for (Call* call : std::vector<Call*>(calls_)) {
    if (call->incoming() || call->conference() != conference || call->Final()) continue;
    call->AddRef();
    call->Cancel();
    Retire(call);
    call->Release();
  }
}

// ---- Conference ----

void Conference::Join(int connection) {
  // Joining twice on one connection changes nothing, so a member is not announced again.
  if (members_.count(connection) != 0) return;
  if (manager_ != nullptr) manager_->net()->Admit(connection);
  auto* member = new Member;
  members_[connection] = member;
  AddRef();
  // The first member brings four notifications in order: the file channel, the sharing channel,
  // the active state, the member. Later members bring only the last.
  if (state_ != NM_CONFERENCE_ACTIVE) {
    // The channels come first, so whoever reacts to the active state finds them.
    sinks_.ForEach([&](INmConferenceNotify* s) { s->ChannelChanged(NM_CHANNEL_ADDED, files_); });
    sinks_.ForEach([&](INmConferenceNotify* s) { s->ChannelChanged(NM_CHANNEL_ADDED, share_); });
    state_ = NM_CONFERENCE_ACTIVE;
    sinks_.ForEach([&](INmConferenceNotify* s) { s->StateChanged(NM_CONFERENCE_ACTIVE); });
  }
  sinks_.ForEach([&](INmConferenceNotify* s) { s->MemberChanged(NM_MEMBER_ADDED, member); });
  Release();
}

void Conference::Part(int connection) {
  const auto it = members_.find(connection);
  if (it == members_.end()) return;
  it->second->Release();
  members_.erase(it);
  // When the last member goes, the channels are withdrawn and the conference turns idle. What the
  // other side shared is then forgotten, so the next member starts with an empty list.
  if (members_.empty() && state_ == NM_CONFERENCE_ACTIVE) {
    AddRef();
    sinks_.ForEach([&](INmConferenceNotify* s) { s->ChannelChanged(NM_CHANNEL_REMOVED, files_); });
    sinks_.ForEach([&](INmConferenceNotify* s) { s->ChannelChanged(NM_CHANNEL_REMOVED, share_); });
    SetState(NM_CONFERENCE_IDLE);
    remoteShared_.clear();
    Release();
  }
}

HRESULT Conference::Leave() {
  if (manager_ == nullptr) return E_FAIL;
  // Calls placed into it and not answered yet end with it.
  manager_->CancelPlacedCalls(this);
  // Goes through a copy because Part erases from the map. Each member is told before its
  // connection is closed, and Part then does the same local clean-up as when the far end leaves.
  for (const auto& [connection, member] : std::map<int, IUnknown*>(members_)) {
    manager_->net()->Send(connection, Record{RecordType::Leave, {}});
    manager_->net()->Close(connection);
    Part(connection);
  }
  return S_OK;
}

void Conference::SendToMembers(const Record& record) {
  if (manager_ == nullptr) return;
  for (const auto& [connection, member] : members_) manager_->net()->Send(connection, record);
}

// Cuts the conference loose without notifying sinks or sending Leave records. It may run twice,
// from the manager's destructor and again from the conference's own: the second time there is no
// manager and no member left.
void Conference::Detach() {
  if (manager_ != nullptr) {
    for (const auto& [connection, member] : members_) manager_->net()->Close(connection);
    manager_->Forget(this);
  }
  for (auto& [connection, member] : members_) member->Release();
  members_.clear();
  manager_ = nullptr;
  files_->Detach();
  share_->Detach();
}

// ---- Call ----

Call::~Call() {
  // A retired call has no manager any more, so it neither closes a connection the conference may
  // now use nor touches the manager's lists.
  if (manager_ != nullptr) {
    if (connection_ != 0 && !Final()) manager_->net()->Close(connection_);
    manager_->Forget(this);
  }
  if (conference_ != nullptr) conference_->Release();
}

HRESULT Call::Accept() {
  // Only an incoming call that is still ringing can be accepted; a second Accept finds the
  // accepted state and fails.
  if (manager_ == nullptr || !incoming_ || state_ != NM_CALL_RING || connection_ == 0) return E_FAIL;
  manager_->StopRingTimer(this);
  // Admitted before the caller hears of it, so files it sends at once are not taken as out of order.
  manager_->net()->Admit(connection_);
  // Sent before a conference is picked, so a failed send does not create and announce an empty
  // one.
  if (!manager_->net()->Send(connection_, Record{RecordType::Accept, {}})) return E_FAIL;
  Conference* conference = manager_->ConferenceToJoin();
  SetConference(conference);
  AddRef();
  // The program gets the conference through Accepted before the join, so it can attach to it in
  // time to hear the channels, the active state and the member.
  SetState(kCallAccepted);
  conference->Join(connection_);
  Release();
  return S_OK;
}

HRESULT Call::Cancel() {
  if (manager_ == nullptr || Final() || connection_ == 0) return E_FAIL;
  manager_->StopRingTimer(this);
  // The record depends on the side: the called end rejects, the calling end cancels.
  manager_->net()->Send(connection_, Record{incoming_ ? RecordType::Reject : RecordType::Cancel, {}});
  manager_->net()->Close(connection_);
  // Cleared after the close, so the later closing event for this connection no longer finds the
  // call.
  connection_ = 0;
  SetState(NM_CALL_CANCELED);
  return S_OK;
}

void Call::OnRecord(const Record& record) {
  // An incoming call listens for nothing but the caller giving up while it rings; anything else
  // before the answer is ignored.
  if (incoming_) {
    if (record.type == RecordType::Cancel && state_ == NM_CALL_RING) {
      manager_->StopRingTimer(this);
      manager_->net()->Close(connection_);
      connection_ = 0;
      SetState(NM_CALL_CANCELED);
    }
    return;
  }
  // Past its first state a placed call is already settled, so a late or repeated answer has no
  // effect.
  if (state_ != NM_CALL_INIT) return;
  if (record.type == RecordType::Call && onChannel_ && conference_ != nullptr) {
    // Both ends called on the one channel: the far end's call is taken as it wants the same conference,
    // and this end's as accepted by it. Admitted before it hears, so its files are not turned away.
    manager_->net()->Admit(connection_);
    manager_->net()->Send(connection_, Record{RecordType::Accept, {}});
    Conference* conference = conference_;
    conference->AddRef();
    SetState(kCallAccepted);
    conference->Join(connection_);
    conference->Release();
    return;
  }
  if (record.type == RecordType::Accept && conference_ != nullptr) {
    // Held on its own because the notification runs program code, and the join that follows still
    // needs the conference.
    Conference* conference = conference_;
    conference->AddRef();
    SetState(kCallAccepted);
    conference->Join(connection_);
    conference->Release();
  } else if (record.type == RecordType::Reject) {
    manager_->net()->Close(connection_);
    connection_ = 0;
    SetState(NM_CALL_REJECTED);
  }
}

// ---- Channels ----

HRESULT FileChannel::SendFile(IUnknown** transfer, IUnknown*, LPCSTR path, ULONG) {
  if (transfer != nullptr) *transfer = nullptr;
  // Files can be sent only while there are members to take them.
  if (conference_ == nullptr || conference_->manager() == nullptr || path == nullptr ||
      conference_->State() != NM_CONFERENCE_ACTIVE)
    return E_FAIL;
  const HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return E_FAIL;
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  const std::string text(path);
  // Only the last part of the path is sent, with either slash as separator: "C:\docs\a.txt" goes
  // out as "a.txt".
  const size_t slash = text.find_last_of("\\/");
  const std::string base = slash == std::string::npos ? text : text.substr(slash + 1);
  // Shared by all conferences of the process, so two transfers have different ids even on
  // different channels.
  static std::atomic<uint64_t> nextId{0};
  Sender::Job job;
  job.file = file;
  job.id = ++nextId;
  // The shift binds before the OR, so a high part of 1 and a low part of 0 give 4294967296 bytes.
  job.size = static_cast<uint64_t>(high) << 32 | low;
  job.connections = conference_->MemberConnections();
  // Over the line a record must still come whole within its deadline, beside the video.
  for (int c : job.connections)
    if (conference_->manager()->OnChannel(c)) job.chunkBytes = kLineChunkBytes;
  Record start{RecordType::FileStart, {}};
  start.AddNumber(FieldTag::FileId, job.id);
  start.AddText(FieldTag::Name, base.substr(0, qzt120::kMaxFileNameBytes));
  start.AddNumber(FieldTag::Size, job.size);
  // The start goes out here, before the job is queued, so the chunks cannot arrive ahead of it.
  // Members it cannot reach are left out of the transfer.
  std::erase_if(job.connections, [&](int c) { return !conference_->manager()->net()->Send(c, start); });
  if (job.connections.empty()) {
    CloseHandle(file);
    return E_FAIL;
  }
  // The file handle now belongs to the sender, so this method must not close it.
  conference_->manager()->sender()->Queue(std::move(job));
  if (transfer != nullptr) *transfer = new Member;
  return S_OK;
}

HRESULT AppShareChannel::EnumSharableApp(IEnumNmSharableApp** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (conference_ == nullptr || conference_->manager() == nullptr) return E_FAIL;
  // EnumWindows takes a plain function and one number, so the lambda captures nothing and finds
  // its data through this struct.
  struct Context {
    Conference* conference;
    HWND own;
    std::vector<INmSharableApp*> apps;
  } context{conference_, conference_->manager()->hwnd(), {}};
  EnumWindows(
      [](HWND hwnd, LPARAM lp) -> BOOL {
        auto* c = reinterpret_cast<Context*>(lp);
        // Leaves out the manager's own window and invisible ones. Past 1024 entries the rest are
        // skipped while the enumeration runs on.
        if (hwnd == c->own || !IsWindowVisible(hwnd) || c->apps.size() >= 1024) return TRUE;
        char title[261] = "";
        GetWindowTextA(hwnd, title, sizeof title);
        if (title[0] != '\0')
          c->apps.push_back(new SharableApp(c->conference, hwnd, title, c->conference->LocalState(hwnd)));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&context));
  // Entries from the other side carry no conference and no window, so SetState on them fails.
  for (const auto& [name, state] : conference_->RemoteShared())
    context.apps.push_back(new SharableApp(nullptr, nullptr, name, state));
  *out = new AppEnum(std::move(context.apps));
  return S_OK;
}

SharableApp::SharableApp(Conference* conference, HWND hwnd, std::string name, int state)
    : conference_(conference), hwnd_(hwnd), name_(std::move(name)), state_(state) {
  if (conference_ != nullptr) conference_->AddRef();
}

SharableApp::~SharableApp() {
  if (conference_ != nullptr) conference_->Release();
}

HRESULT SharableApp::SetState(int state) {
  if (conference_ == nullptr) return E_FAIL;
  // Any state other than shared counts as not shared, both here and in the record sent to the
  // members.
  state_ = state == kShared ? kShared : 0;
  // Remembered by window in the conference, because each listing makes new objects and would
  // otherwise show the window as not shared.
  conference_->SetLocalShared(hwnd_, state_);
  Record r{RecordType::Shared, {}};
  r.AddText(FieldTag::Name, name_.substr(0, 260));
  r.AddNumber(FieldTag::State, state == kShared ? 1 : 0);
  conference_->SendToMembers(r);
  return S_OK;
}

}  // namespace

QZ_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return qz::com::GetSingleClassObject<Manager>(CLSID_NmManager, clsid, iid, out);
}

// S_FALSE keeps the library loaded while the program still holds any object made here.
QZ_EXPORT HRESULT DllCanUnloadNow() { return g_objects.load() == 0 ? S_OK : S_FALSE; }
