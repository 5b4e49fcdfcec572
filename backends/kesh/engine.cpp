#include "engine.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/handles.h"
#include "kernel/clock.h"
#include "user/user.h"

namespace kesh {
namespace {

// A link token names one of these while its session is up; a stale or foreign token resolves to
// nothing of this kind.
class LinkObject : public qz::HandleObject {
 public:
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }
};
class HandleObject : public qz::HandleObject {
 public:
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }
};
class VoiceObject : public qz::HandleObject {
 public:
  qz::ObjectKind Kind() const override { return qz::ObjectKind::Other; }
};

template <class T>
bool Names(uint32_t token) {
  return token != 0 &&
         std::dynamic_pointer_cast<T>(qz::HandleTable::Instance().Lookup(token, qz::ObjectKind::Other)) != nullptr;
}

// Indicator blocks are never freed: a read after KESH_Close finds zeros.
constexpr size_t kBlocks = 16;
Indicators gBlocks[kBlocks];
bool gBlockUsed[kBlocks];

// What the callback answers: the declaration may return nothing, and then the answer is 0.
template <class Fn>
DWORD Call(Fn f, void* context, DWORD event, DWORD data) {
  if constexpr (std::is_void_v<std::invoke_result_t<Fn, void*, DWORD, DWORD, DWORD>>) {
    f(context, event, data, 0);
    return 0;
  } else {
    return static_cast<DWORD>(f(context, event, data, 0));
  }
}

constexpr uint64_t kPollMs = 5;
constexpr uint64_t kAheadMs = 8 * kPollMs;
constexpr uint64_t kVoiceGapMs = 500;  // after the end record went, before the link is given back

}  // namespace

class Engine::Events : public keshmux::SessionEvents {
 public:
  explicit Events(Engine& e) : e_(e) {}
  void OnPeerHandshake(const keshmux::Handshake& peer) override { WriteRemoteValues(peer); }
  void OnReady() override {
    const uint32_t token = qz::HandleTable::Instance().Insert(std::make_shared<LinkObject>());
    if (token == 0) {
      e_.session_->End(keshmux::EndReason::Refused);
      return;
    }
    const uint32_t rate = e_.link_ ? e_.link_->RateBps() : 0;
    {
      std::lock_guard lock(e_.mutex_);
      e_.linkToken_ = token;
      e_.counters_ = LinkCounters{};
      e_.counters_.lineBps = rate;
      e_.counters_.videoShareBps = keshmux::VideoShareBps(rate);
    }
    e_.inSession_ = true;
    Indicators* indicators = nullptr;
    {
      std::lock_guard lock(e_.mutex_);
      if (!e_.handles_.empty()) indicators = e_.handles_.front().indicators;
    }
    e_.callAudio_ = std::make_unique<CallAudio>(e_.audio_, indicators, [&e = e_](std::vector<uint8_t> frame) {
      e.Post([&e, f = std::move(frame)]() mutable {
        if (e.session_) e.session_->SendAudio(std::move(f));
      });
    });
    e_.callAudio_->Start();  // without the sound card the video goes on silent
    if (e_.Deliver(kVideoConnected, token) != 0) e_.session_->End(keshmux::EndReason::Refused);
  }
  void OnAudio(const keshmux::Bytes& sdu) override {
    {
      std::lock_guard lock(e_.mutex_);
      e_.counters_.audioPayloadReceived += sdu.size();
    }
    if (e_.callAudio_) e_.callAudio_->Receive(sdu.data(), sdu.size());
  }
  void OnVideo(const keshmux::Bytes& sdu) override {
    VideoSink sink;
    {
      std::lock_guard lock(e_.mutex_);
      e_.counters_.videoPayloadReceived += sdu.size();
      sink = e_.sink_;
    }
    if (sink.video) sink.video(sink.context, sdu.data(), sdu.size());
  }
  void OnOpaque(const keshmux::Bytes& record) override {
    VideoSink sink = e_.Sink();
    if (sink.control) sink.control(sink.context, record.data(), record.size());
  }
  void OnFastUpdate() override {
    VideoSink sink = e_.Sink();
    if (sink.fastUpdate) sink.fastUpdate(sink.context);
  }
  void OnEnd(keshmux::EndReason reason, bool byPeer) override { e_.Ended(reason, byPeer); }
  void OnDataChannel(bool open) override { e_.OnDataState(open); }
  void OnData(const keshmux::Bytes& bytes) override { e_.OnDataBytes(bytes); }

 private:
  Engine& e_;
};

Engine& Engine::Get() {
  // Destroyed when kesh20.dll unloads (or the process ends), which stops the thread.
  static Engine engine;
  return engine;
}

Engine::Engine() = default;

Engine::~Engine() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  std::lock_guard threads(threadMutex_);
  if (thread_.joinable()) thread_.join();
}

void Engine::EnsureThread() {
  if (threadId_.load() == std::this_thread::get_id()) {
    // A callback opening a handle: the thread that runs it goes on.
    std::lock_guard lock(mutex_);
    stop_ = false;
    return;
  }
  std::lock_guard threads(threadMutex_);
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      if (!stop_) return;
    }
    thread_.join();  // it was told to end at the last close
  }
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Loop(); });
  threadId_ = thread_.get_id();
}

void Engine::StopIfUnused() {
  {
    std::lock_guard lock(mutex_);
    if (!handles_.empty() || !voices_.empty()) return;
    stop_ = true;
  }
  // The thread ends on its own (a close from one of its callbacks cannot wait for it); the next
  // open waits for it before starting another.
  wake_.notify_all();
}

bool Engine::Running() const {
  std::lock_guard threads(threadMutex_);
  return thread_.joinable() && threadId_.load() != std::thread::id{};
}

VideoSink Engine::Sink() const {
  std::lock_guard lock(mutex_);
  return sink_;
}

void Engine::Post(std::function<void()> f) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(f));
  }
  wake_.notify_all();
}

void Engine::Loop() {
  for (;;) {
    std::deque<std::function<void()>> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::milliseconds(kPollMs), [&] { return stop_ || !queue_.empty(); });
      if (stop_) break;
      work.swap(queue_);
    }
    for (auto& f : work) f();
    // The line application's callbacks come through its window on this thread.
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Step();
  }
  if (session_) session_->LinkLost();
  callAudio_.reset();
  session_.reset();
  events_.reset();
  link_.reset();
  sessionCall_ = nullptr;
  lineBps_ = 0;
  ReleasePhone();
  CloseLine();
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  threadId_ = std::thread::id{};
}

uint32_t Engine::Open(KeshCallbackFn callback, void* context) {
  const uint32_t token = qz::HandleTable::Instance().Insert(std::make_shared<HandleObject>());
  if (token == 0) return 0;
  EnsureThread();
  std::lock_guard lock(mutex_);
  Handle h;
  h.token = token;
  h.callback = callback;
  h.context = context;
  for (size_t i = 0; i < kBlocks; ++i) {
    if (!gBlockUsed[i]) {
      gBlockUsed[i] = true;
      h.indicators = &gBlocks[i];
      break;
    }
  }
  handles_.push_back(h);
  return token;
}

bool Engine::Close(uint32_t handle) {
  {
    // Waits for a callback in progress on the event thread (a callback that closes its own handle
    // holds this lock already).
    std::lock_guard callbacks(callbackLock_);
    std::lock_guard lock(mutex_);
    auto it = std::find_if(handles_.begin(), handles_.end(), [&](const Handle& h) { return h.token == handle; });
    if (it == handles_.end()) return false;
    if (it->indicators) {
      for (auto& w : *it->indicators) w.store(0);
      gBlockUsed[it->indicators - gBlocks] = false;
    }
    handles_.erase(it);
    qz::HandleTable::Instance().Remove(handle);
  }
  StopIfUnused();
  return true;
}

bool Engine::Valid(uint32_t handle) const {
  std::lock_guard lock(mutex_);
  for (const Handle& h : handles_)
    if (h.token == handle) return Names<HandleObject>(handle);
  return false;
}

const Indicators* Engine::IndicatorsOf(uint32_t handle) const {
  std::lock_guard lock(mutex_);
  for (const Handle& h : handles_)
    if (h.token == handle) return h.indicators;
  return nullptr;
}

DWORD Engine::Deliver(DWORD event, DWORD data) {
  std::lock_guard callbacks(callbackLock_);
  std::vector<Handle> targets;
  {
    std::lock_guard lock(mutex_);
    targets = handles_;
  }
  DWORD answer = 0;
  for (const Handle& h : targets) {
    {
      // Closed by an earlier callback of this round: it gets nothing more.
      std::lock_guard lock(mutex_);
      bool live = false;
      for (const Handle& x : handles_) live = live || x.token == h.token;
      if (!live) continue;
    }
    if (h.callback) answer |= Call(h.callback, h.context, event, data);
  }
  return answer;
}

void Engine::StartOn(std::unique_ptr<Link> link) {
  EnsureThread();
  Post([this, l = std::shared_ptr<Link>(std::move(link))] {
    if (session_) return;  // one session at a time; the new link is dropped
    const Settings s = ReadSettings();
    keshmux::SessionConfig config;
    config.keepAliveMs = s.keepAliveMs;
    config.missedKeepAlives = s.missedKeepAlives;
    config.local = LocalHandshake();
    link_ = l;
    stopSeconds_ = s.stopSeconds;
    lineBps_ = link_->RateBps();
    events_ = std::make_unique<Events>(*this);
    session_ = std::make_unique<keshmux::Session>(config, *events_);
    drainedAt_ = 0;
    stopDeadline_ = 0;
    session_->Start(GetTickCount64());
  });
}

bool Engine::StopVideo(uint32_t handle) {
  if (!Valid(handle)) return false;
  Post([this] {
    if (session_ && !session_->Ended()) session_->End(keshmux::EndReason::Normal);
  });
  return true;
}

void Engine::Ended(keshmux::EndReason reason, bool /*byPeer*/) {
  inSession_ = false;
  endedNoCarrier_ = reason == keshmux::EndReason::NoCarrier;
  callAudio_.reset();
  uint32_t token;
  {
    std::lock_guard lock(mutex_);
    token = linkToken_;
    linkToken_ = 0;
    sink_ = VideoSink{};
  }
  if (token) qz::HandleTable::Instance().Remove(token);
  DeleteRemoteValues();
  stopDeadline_ = GetTickCount64() + uint64_t{stopSeconds_} * 1000;
  Deliver(reason == keshmux::EndReason::NoCarrier ? kVideoNoCarrier : kVideoDisconnected, 0);
}

void Engine::Step() {
  const uint64_t now = GetTickCount64();
  for (CallRecord& c : calls_) {
    if (c.dataModeAt != 0 && now >= c.dataModeAt) {
      c.dataModeAt = 0;
      if (c.sw == Switch::Accepted && c.connected) lineSetCallParams(c.call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr);
    }
    if (c.sw == Switch::Asked && now >= c.askedUntil) {
      c.sw = Switch::None;
      Deliver(kVideoNoAnswer, 0);
    }
  }
  if (!session_) return;
  uint8_t buffer[4096];
  if (link_->Carrier()) {
    for (int i = 0; i < 16; ++i) {
      const size_t n = link_->Read(buffer, sizeof buffer);
      if (n == 0) break;
      session_->Receive(buffer, n, now);
      if (!session_) return;
    }
  }
  // A modem call's carrier may come back (a retrain); its loss is final when the call ends, or when
  // the keep-alives run out meanwhile.
  if (!link_->Carrier() && sessionCall_ == nullptr) session_->LinkLost();
  session_->Tick(now);
  FeedData();
  // The next frame goes once what the line still holds is out within 40 ms (a few polls, and a late
  // wake-up on a busy machine): the line does not idle between frames while this thread sleeps, and an
  // audio frame still waits behind at most one segment and those milliseconds.
  const size_t ahead = std::max<size_t>(1, size_t{link_->RateBps()} / 8 * kAheadMs / 1000);
  keshmux::Bytes frame;
  while (link_->Carrier() && link_->Queued() < ahead && session_->HasOutput()) {
    frame.clear();
    session_->NextFrame(frame);
    if (!link_->Write(frame.data(), frame.size())) break;
  }
  {
    std::lock_guard lock(mutex_);
    const keshmux::Counters& c = session_->counters();
    counters_.videoPayloadSent = c.payloadSent[keshmux::kVideo];
    counters_.audioPayloadSent = c.payloadSent[keshmux::kAudio];
    counters_.lineBytesSent = c.lineBytesSent;
    counters_.framesDropped = session_->drops().Frames();
    counters_.fastUpdatesAsked = c.fastUpdatesAsked;
  }
  if (!session_->Ended()) return;
  // Ended: the end record goes out, the far end has a moment to read it, then the link is given back.
  bool done = !link_->Carrier() || session_->state() == keshmux::Session::State::Ended || now >= stopDeadline_;
  if (!done && session_->Drained() && link_->Queued() == 0) {
    if (drainedAt_ == 0) drainedAt_ = now;
    done = now - drainedAt_ >= kVoiceGapMs;
  }
  if (!done) return;
  session_.reset();
  events_.reset();
  link_.reset();
  lineBps_ = 0;
  GiveBack();
  if (auto number = std::exchange(videoAfterGiveBack_, std::nullopt)) PlaceVideo(*number);
}

bool Engine::AttachSink(uint32_t link, const VideoSink& sink) {
  std::lock_guard lock(mutex_);
  if (link == 0 || link != linkToken_ || !Names<LinkObject>(link)) return false;
  sink_ = sink;
  return true;
}

bool Engine::DetachSink(uint32_t link) {
  std::lock_guard lock(mutex_);
  if (link == 0 || link != linkToken_) return false;
  sink_ = VideoSink{};
  return true;
}

bool Engine::SendVideo(uint32_t link, const uint8_t* sdu, size_t size) {
  if (sdu == nullptr || size == 0 || size > keshmux::kMaxSdu[keshmux::kVideo] || !IsLink(link)) return false;
  Post([this, link, b = keshmux::Bytes(sdu, sdu + size)]() mutable {
    if (session_ && IsLink(link)) session_->SendVideo(std::move(b));
  });
  return true;
}

bool Engine::SendControl(uint32_t link, const uint8_t* record, size_t size) {
  if (record == nullptr || size > keshmux::kMaxOpaque || !IsLink(link)) return false;
  Post([this, link, b = keshmux::Bytes(record, record + size)]() mutable {
    if (session_ && IsLink(link)) session_->SendOpaque(std::move(b));
  });
  return true;
}

bool Engine::RequestFastUpdate(uint32_t link) {
  if (!IsLink(link)) return false;
  Post([this, link] {
    if (session_ && IsLink(link)) session_->RequestFastUpdate();
  });
  return true;
}

bool Engine::Counters(uint32_t link, LinkCounters& out) {
  std::lock_guard lock(mutex_);
  if (link == 0 || link != linkToken_) return false;
  out = counters_;
  return true;
}

namespace {
constexpr size_t kDataOutBytes = 16 * 1024;
constexpr size_t kDataWaitingBytes = 64 * 1024;
constexpr size_t kDataInSession = 1024;  // what the session holds at once, so the line's turn stays short
constexpr size_t kDataUsers = 8;
}  // namespace

bool Engine::EnableData(bool enable) {
  if (!inSession_) return false;
  Post([this, enable] {
    if (!session_) return;
    if (enable) {
      session_->OpenData();
    } else {
      session_->CloseData();
    }
  });
  return true;
}

uint32_t Engine::AttachData(const DataSink& sink) {
  if (sink.state == nullptr && sink.data == nullptr) return 0;
  uint32_t token;
  {
    std::lock_guard lock(dataMutex_);
    if (dataUsers_.size() >= kDataUsers) return 0;
    token = ++nextDataToken_;
    if (token == 0) token = ++nextDataToken_;
    dataUsers_.push_back({token, sink});
  }
  // An open channel is told at once; what waited for a reader is given to it.
  Post([this, token] {
    std::lock_guard calls(dataCallbacks_);
    DataSink s;
    std::vector<uint8_t> waiting;
    {
      std::lock_guard lock(dataMutex_);
      const auto it = std::find_if(dataUsers_.begin(), dataUsers_.end(), [&](const DataUser& u) { return u.token == token; });
      if (it == dataUsers_.end() || !dataOpen_) return;
      s = it->sink;
      if (s.data != nullptr) waiting.swap(dataWaiting_);
    }
    if (s.state) s.state(s.context, 1);
    if (!waiting.empty()) s.data(s.context, waiting.data(), waiting.size());
  });
  return token;
}

bool Engine::DetachData(uint32_t token) {
  std::lock_guard calls(dataCallbacks_);
  std::lock_guard lock(dataMutex_);
  const auto n = std::erase_if(dataUsers_, [&](const DataUser& u) { return u.token == token; });
  return token != 0 && n != 0;
}

int Engine::SendData(uint32_t token, const uint8_t* bytes, size_t size) {
  std::lock_guard lock(dataMutex_);
  const bool known = std::any_of(dataUsers_.begin(), dataUsers_.end(), [&](const DataUser& u) { return u.token == token; });
  if (!known || !dataOpen_ || (bytes == nullptr && size != 0)) return -1;
  const size_t take = std::min(size, kDataOutBytes - dataOut_.size());
  dataOut_.insert(dataOut_.end(), bytes, bytes + take);
  return static_cast<int>(take);
}

void Engine::FeedData() {
  if (!session_ || !session_->DataOpen()) return;
  std::lock_guard lock(dataMutex_);
  while (!dataOut_.empty() && session_->DataQueued() < kDataInSession) {
    const size_t n = std::min(dataOut_.size(), keshmux::kMaxSdu[keshmux::kData]);
    keshmux::Bytes piece(dataOut_.begin(), dataOut_.begin() + static_cast<std::ptrdiff_t>(n));
    if (!session_->SendData(std::move(piece))) break;
    dataOut_.erase(dataOut_.begin(), dataOut_.begin() + static_cast<std::ptrdiff_t>(n));
  }
}

void Engine::OnDataState(bool open) {
  std::lock_guard calls(dataCallbacks_);
  std::vector<DataUser> users;
  {
    std::lock_guard lock(dataMutex_);
    dataOpen_ = open;
    if (!open) {
      dataOut_.clear();
      dataWaiting_.clear();
    }
    users = dataUsers_;
  }
  for (const DataUser& u : users)
    if (u.sink.state) u.sink.state(u.sink.context, open ? 1 : 0);
}

void Engine::OnDataBytes(const keshmux::Bytes& bytes) {
  std::lock_guard calls(dataCallbacks_);
  std::vector<DataUser> readers;
  {
    std::lock_guard lock(dataMutex_);
    for (const DataUser& u : dataUsers_)
      if (u.sink.data) readers.push_back(u);
    if (readers.empty()) {
      const size_t room = kDataWaitingBytes - std::min(kDataWaitingBytes, dataWaiting_.size());
      dataWaiting_.insert(dataWaiting_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
      return;
    }
  }
  for (const DataUser& u : readers) u.sink.data(u.sink.context, bytes.data(), bytes.size());
}

bool Engine::IsLink(uint32_t link) const {
  std::lock_guard lock(mutex_);
  return link != 0 && link == linkToken_ && Names<LinkObject>(link);
}

}  // namespace kesh


namespace kesh {

uint32_t Engine::Register(HWND window, DWORD device) {
  const uint32_t token = qz::HandleTable::Instance().Insert(std::make_shared<VoiceObject>());
  if (token == 0) return 0;
  EnsureThread();
  {
    std::lock_guard lock(mutex_);
    voices_.push_back({token, window, device, 0});
  }
  // Waits (briefly) for the line to be open, so a call offered once this returns is seen; not from
  // the event thread itself, which opens it after this callback.
  auto opened = std::make_shared<std::atomic<bool>>(false);
  Post([this, device, opened] {
    OpenLine(device);
    {
      std::lock_guard lock(mutex_);
      *opened = true;
    }
    wake_.notify_all();
  });
  if (threadId_.load() != std::this_thread::get_id()) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::seconds(5), [&] { return opened->load(); });
  }
  return token;
}

bool Engine::Deregister(uint32_t registration) {
  bool last = false;
  {
    // A post in progress ends first, so none follows the return.
    std::lock_guard callbacks(callbackLock_);
    std::lock_guard lock(mutex_);
    auto it = std::find_if(voices_.begin(), voices_.end(), [&](const Voice& v) { return v.token == registration; });
    if (it == voices_.end() || !Names<VoiceObject>(registration)) return false;
    voices_.erase(it);
    qz::HandleTable::Instance().Remove(registration);
    last = voices_.empty();
  }
  if (last) Post([this] { CloseLine(); });
  StopIfUnused();
  return true;
}

bool Engine::SetVoiceCallState(uint32_t registration, DWORD state) {
  std::lock_guard lock(mutex_);
  for (Voice& v : voices_) {
    if (v.token == registration && Names<VoiceObject>(registration)) {
      v.state = state;
      return true;
    }
  }
  return false;
}

void Engine::PostToWindows(WPARAM wParam, LPARAM lParam) {
  static const UINT message = RegisterWindowMessageA(kWindowMessage);
  std::lock_guard callbacks(callbackLock_);
  std::vector<HWND> windows;
  {
    std::lock_guard lock(mutex_);
    for (const Voice& v : voices_)
      if (v.window != nullptr) windows.push_back(v.window);
  }
  for (HWND w : windows) PostMessageA(w, message, wParam, lParam);
}

void Engine::OpenLine(DWORD device) {
  if (line_ != nullptr) return;
  {
    std::lock_guard lock(mutex_);
    if (voices_.empty()) return;
  }
  DWORD devices = 0;
  if (lineInitialize(&lineApp_, nullptr, LineCallback, "kesh20", &devices) != 0) {
    lineApp_ = nullptr;
    return;
  }
  if (lineOpen(lineApp_, device, &line_, TAPI_VERSION_1_4, 0, 0, LINECALLPRIVILEGE_MONITOR | LINECALLPRIVILEGE_OWNER,
               LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_DATAMODEM, nullptr) != 0) {
    line_ = nullptr;
    lineShutdown(lineApp_);
    lineApp_ = nullptr;
    return;
  }
  lineSetStatusMessages(line_, LINEDEVSTATE_RINGING, 0);
  lineOpen_ = true;
}

void Engine::CloseLine() {
  {
    std::lock_guard lock(mutex_);
    if (!voices_.empty() && !stop_) return;
  }
  ReleasePhone();
  for (CallRecord& c : calls_) lineDeallocateCall(c.call);
  calls_.clear();
  UpdateFlags();
  if (line_ != nullptr) lineClose(line_);
  if (lineApp_ != nullptr) lineShutdown(lineApp_);
  line_ = nullptr;
  lineApp_ = nullptr;
  lineOpen_ = false;
}

void Engine::LineCallback(DWORD device, DWORD message, DWORD_PTR, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR) {
  const HCALL call = reinterpret_cast<HCALL>(static_cast<uintptr_t>(device));
  switch (message) {
    case LINE_CALLINFO:
      if (p1 & LINECALLINFOSTATE_BEARERMODE) Get().OnBearerChanged(call);
      if (p1 & LINECALLINFOSTATE_RATE) Get().OnCarrier(call);
      return;
    case LINE_CALLSTATE:
      Get().OnCallState(call, static_cast<DWORD>(p1), static_cast<DWORD>(p2));
      return;
    case LINE_MONITORTONE:
      Get().OnTone(call, static_cast<DWORD>(p1));
      return;
    case LINE_MONITORMEDIA:
      Get().OnFarMedia(call, static_cast<DWORD>(p1));
      return;
    case LINE_LINEDEVSTATE:
      if (p1 & LINEDEVSTATE_RINGING) Get().OnRing();
      return;
    default:
      return;
  }
}

Engine::CallRecord* Engine::Find(HCALL call) {
  auto it = std::find_if(calls_.begin(), calls_.end(), [&](const CallRecord& c) { return c.call == call; });
  return it == calls_.end() ? nullptr : &*it;
}

void Engine::UpdateFlags() {
  auto any = [&](auto f) { return std::any_of(calls_.begin(), calls_.end(), f); };
  voiceActive_ = any([](const CallRecord& c) { return c.connected; });
  dataOffered_ = any([](const CallRecord& c) { return c.data && c.incoming; });
  dataPlaced_ = any([](const CallRecord& c) { return c.data && !c.incoming && !c.ended; });
  requestPending_ = any([](const CallRecord& c) { return c.sw == Switch::Offered; });
  callUp_ = !calls_.empty();
}

void Engine::Watch(HCALL call) {
  // The in-band switch's tones, and the far end entering data mode.
  const LINEMONITORTONE tones[] = {{1, kToneMs, kRequestTone[0], kRequestTone[1], 0},
                                   {2, kToneMs, kAnswerTone[0], kAnswerTone[1], 0}};
  lineMonitorTones(call, tones, 2);
  lineMonitorMedia(call, LINEMEDIAMODE_DATAMODEM);
}

void Engine::OnCallState(HCALL call, DWORD state, DWORD mode) {
  if (Find(call) == nullptr) {
    if (state == LINECALLSTATE_IDLE) return;
    CallRecord c;
    c.call = call;
    std::vector<uint8_t> buffer(sizeof(LINECALLINFO) + 512);
    auto* info = reinterpret_cast<LINECALLINFO*>(buffer.data());
    info->dwTotalSize = static_cast<DWORD>(buffer.size());
    if (lineGetCallInfo(call, info) == 0) {
      c.data = info->dwBearerMode == LINEBEARERMODE_PASSTHROUGH || (info->dwMediaMode & LINEMEDIAMODE_DATAMODEM);
      c.incoming = info->dwOrigin == LINECALLORIGIN_INBOUND || state == LINECALLSTATE_OFFERING;
    } else {
      c.incoming = state == LINECALLSTATE_OFFERING;
    }
    c.called = c.incoming;
    calls_.push_back(c);
    Watch(call);
  }
  CallRecord& c = *Find(call);
  const bool voiceFirst = modemType_ == 1;
  c.state = state;
  c.mode = mode;
  if (c.dialled && (state == LINECALLSTATE_BUSY || state == LINECALLSTATE_DISCONNECTED)) {
    DialFailed(c);
    return;
  }
  // Reported once the flags follow the new state.
  std::vector<DWORD> events;
  switch (state) {
    case LINECALLSTATE_OFFERING:
      if (c.data) {
        if (voiceFirst && !c.announced) {
          c.announced = true;
          PostToWindows(0, kIncomingVideoRing);
        }
      } else if (!c.offered) {
        c.offered = true;
        events.push_back(kVoiceOffered);
      }
      break;
    case LINECALLSTATE_CONNECTED:
      // A data call is switched to data mode at each end once connected; the exchange then trains.
      if (c.data) {
        lineSetCallPrivilege(c.call, LINECALLPRIVILEGE_OWNER);
        lineSetCallParams(c.call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr);
        c.incoming = false;  // answered: no longer offered
      }
      if (!c.data && !c.connected) {
        c.connected = true;
        events.push_back(kVoiceConnected);
      }
      break;
    case LINECALLSTATE_DISCONNECTED:
    case LINECALLSTATE_IDLE: {
      // Once the video's end was reported the call is in voice again, even while this end still
      // tidies up before giving the link back.
      const bool inVideo = call == sessionCall_ && (session_ == nullptr || !session_->Ended());
      const bool wasVoice = c.connected && !inSession_ && !inVideo;
      const bool rangOut = c.data && c.incoming && c.announced;
      c.connected = false;
      c.ended = true;
      c.sw = Switch::None;
      if (call == sessionCall_) {
        // The line is gone: a session not yet started finds no carrier and no call to wait for.
        sessionCall_ = nullptr;
        if (session_) session_->LinkLost();
      }
      if (wasVoice) events.push_back(kVoiceEnded);
      if (rangOut && voiceFirst) events.push_back(kVideoRingsStopped);
      c.incoming = false;
      if (state == LINECALLSTATE_IDLE) {
        lineDeallocateCall(c.call);
        calls_.erase(calls_.begin() + (&c - calls_.data()));
      }
      break;
    }
    default:
      break;
  }
  UpdateFlags();
  for (DWORD e : events) Deliver(e, 0);
}

void Engine::DialFailed(CallRecord& c) {
  // The data call asked for did not get through; it is dropped.
  c.dialled = false;
  c.ended = true;
  UpdateFlags();  // before the events, so a new request made from them finds the call gone
  if (c.state == LINECALLSTATE_BUSY || c.mode == LINEDISCONNECTMODE_BUSY) {
    Deliver(kDialBusy, 0);
    Deliver(kVideoNoCarrier, 0);
  } else if (c.mode == LINEDISCONNECTMODE_NOANSWER) {
    Deliver(kDialNoAnswer, 0);
    Deliver(kVideoNoAnswer, 0);
  } else if (c.mode == LINEDISCONNECTMODE_NODIALTONE) {
    Deliver(kNoDialTone, 0);
  } else if (!inSession_) {
    Deliver(kDialUnobtainable, 0);
    Deliver(kVideoNoCarrier, 0);
  }
  lineDrop(c.call, nullptr, 0);
}

void Engine::OnRing() {
  if (modemType_ != 1) return;
  for (const CallRecord& c : calls_) {
    if (c.data && c.incoming) {
      Deliver(kVideoRing, 0);
      return;
    }
  }
}

void Engine::OnTone(HCALL call, DWORD which) {
  CallRecord* c = Find(call);
  if (c == nullptr || !c->connected || session_) return;
  if (which == 1 && c->sw == Switch::None) {
    c->sw = Switch::Offered;
    UpdateFlags();
    Deliver(kVideoIncoming, 0);
  } else if (which == 1 && c->sw == Switch::Asked && c->called) {
    // Both ends asked at once (one user's request crossing the other's accept, say): the called end
    // takes the far end's request as its answer, or each would wait out the other's.
    AcceptSwitch(*c);
    UpdateFlags();
  } else if (which == 2 && c->sw == Switch::Asked) {
    // Accepted: this end follows the far end into data mode.
    c->sw = Switch::Accepted;
    lineSetCallPrivilege(call, LINECALLPRIVILEGE_OWNER);
    lineSetCallParams(call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr);
  }
}

void Engine::OnBearerChanged(HCALL call) {
  // Another application of this line switched the call while the far end's request waited: the voice
  // application declined it (a switch modem's decline is the bearer toggled). The request is over, so
  // the next one is reported again. This end's own accept has moved the request on before.
  CallRecord* c = Find(call);
  if (c == nullptr || c->sw != Switch::Offered) return;
  c->sw = Switch::None;
  UpdateFlags();
}

void Engine::OnFarMedia(HCALL call, DWORD mode) {
  CallRecord* c = Find(call);
  if (c == nullptr || !(mode & LINEMEDIAMODE_DATAMODEM) || c->sw != Switch::Asked) return;
  // Data mode entered without the answer tone: the far end declined.
  c->sw = Switch::None;
  Deliver(kVideoDisconnected, 0);
}

void Engine::GiveBack() {
  const HCALL call = std::exchange(sessionCall_, nullptr);
  carrierDown_ = false;
  if (call != nullptr && modemType_ == 1) PostToWindows(kLineFree, 0);
  CallRecord* c = call ? Find(call) : nullptr;
  if (c == nullptr) return;
  c->sw = Switch::None;
  LINECALLSTATUS status{};
  status.dwTotalSize = sizeof status;
  if (endedNoCarrier_ || lineGetCallStatus(call, &status) != 0 || status.dwCallState != LINECALLSTATE_CONNECTED)
    return;
  // The telephone call goes on in voice at both ends (the far end does the same as its session ends).
  lineSetCallPrivilege(call, LINECALLPRIVILEGE_OWNER);
  lineSetCallParams(call, LINEBEARERMODE_VOICE, 0, 0, nullptr);
  c->data = false;
  c->connected = true;
  UpdateFlags();
}

}  // namespace kesh

namespace kesh {

void Engine::PumpLine() {
  // The line's reports already posted to this thread, so a request is decided on what the line has said.
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
}

bool Engine::AskOnCall() {
  for (CallRecord& c : calls_) {
    if (c.data && !c.incoming && !c.ended) {
      c.dialled = true;  // its outcome, then its carrier
      // An outcome that came before the request is reported now.
      if (c.state == LINECALLSTATE_BUSY || c.state == LINECALLSTATE_DISCONNECTED) DialFailed(c);
      return true;
    }
  }
  for (CallRecord& c : calls_) {
    if (c.connected && c.sw == Switch::Offered) {
      // The far end asked first (its request heard before this one could go): asking is answering it.
      AcceptSwitch(c);
      UpdateFlags();
      return true;
    }
    if (!c.connected || c.sw != Switch::None) continue;
    lineSetCallPrivilege(c.call, LINECALLPRIVILEGE_OWNER);
    const LINEGENERATETONE tone[] = {{kRequestTone[0], kToneMs, 0, 0xFFFF}, {kRequestTone[1], kToneMs, 0, 0xFFFF}};
    if (lineGenerateTone(c.call, LINETONEMODE_CUSTOM, kToneMs, 2, tone) != 0) {
      Deliver(kVideoDisconnected, 0);
      return true;
    }
    c.sw = Switch::Asked;
    c.toneEndsAt = GetTickCount64() + kToneMs;
    c.askedUntil = GetTickCount64() + uint64_t{ReadSettings().videoAnswerSeconds} * 1000;
    return true;
  }
  return false;
}

void Engine::AcceptSwitch(CallRecord& c) {
  lineSetCallPrivilege(c.call, LINECALLPRIVILEGE_OWNER);
  const LINEGENERATETONE tone[] = {{kAnswerTone[0], kToneMs, 0, 0xFFFF}, {kAnswerTone[1], kToneMs, 0, 0xFFFF}};
  lineGenerateTone(c.call, LINETONEMODE_CUSTOM, kToneMs, 2, tone);
  c.sw = Switch::Accepted;
  // Data mode once the answer is out, after any request of this end's own still sounding: the far end
  // that sees data mode before it hears the answer takes it for a decline.
  const uint64_t now = GetTickCount64();
  c.toneEndsAt = std::max(now, c.toneEndsAt) + kToneMs;
  c.dataModeAt = c.toneEndsAt;
}

bool Engine::AnswerPending(bool accept) {
  for (CallRecord& c : calls_) {
    if (c.sw != Switch::Offered) continue;
    lineSetCallPrivilege(c.call, LINECALLPRIVILEGE_OWNER);
    if (accept) {
      AcceptSwitch(c);
    } else {
      // A decline is data mode entered and left, as a switch modem's voice application does.
      lineSetCallParams(c.call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr);
      lineSetCallParams(c.call, LINEBEARERMODE_VOICE, 0, 0, nullptr);
      c.sw = Switch::None;
    }
    UpdateFlags();
    return true;
  }
  if (!accept) return false;
  for (CallRecord& c : calls_) {
    if (c.data && c.incoming && !c.ended) {
      lineSetCallPrivilege(c.call, LINECALLPRIVILEGE_OWNER);
      lineAnswer(c.call, nullptr, 0);
      return true;
    }
  }
  return false;
}

bool Engine::StartVideo(uint32_t handle, const std::string& number) {
  if (!Valid(handle) || inSession_) return false;
  const bool onCall = dataPlaced_ || voiceActive_;
  if (!onCall && (callUp_ || number.empty())) return false;
  Post([this, number] {
    PumpLine();
    // Just after a hang-up the ended session still holds the link: asking now would be lost.
    if (session_ && session_->Ended()) {
      videoAfterGiveBack_ = number;
      return;
    }
    PlaceVideo(number);
  });
  return true;
}

void Engine::PlaceVideo(const std::string& number) {
  if (line_ == nullptr || session_ || AskOnCall() || !calls_.empty() || number.empty()) return;
  LINECALLPARAMS params{};
  params.dwTotalSize = sizeof params;
  params.dwBearerMode = LINEBEARERMODE_PASSTHROUGH;
  params.dwMediaMode = LINEMEDIAMODE_DATAMODEM;
  HCALL call = nullptr;
  if (lineMakeCall(line_, &call, number.c_str(), 0, &params) <= 0 || call == nullptr) {
    Deliver(kDialUnobtainable, 0);
    Deliver(kVideoNoCarrier, 0);
    return;
  }
  CallRecord c;
  c.call = call;
  c.data = true;
  c.dialled = true;
  calls_.push_back(c);
  Watch(call);
  UpdateFlags();
}

bool Engine::AnswerVideo(uint32_t handle, bool accept) {
  if (!Valid(handle)) return false;
  if (!accept && !requestPending_) return dataOffered_;  // an offered data call goes on ringing
  if (!requestPending_ && !dataOffered_ && !lineOpen_) return false;
  Post([this, accept] {
    PumpLine();
    // Nothing pending: accepting asks as StartVideo("") does, and with no call does nothing.
    if (!session_ && !AnswerPending(accept) && accept) AskOnCall();
  });
  return true;
}

void Engine::OnCarrier(HCALL call) {
  CallRecord* c = Find(call);
  if (c == nullptr) return;
  std::vector<uint8_t> buffer(sizeof(LINECALLINFO) + 512);
  auto* info = reinterpret_cast<LINECALLINFO*>(buffer.data());
  info->dwTotalSize = static_cast<DWORD>(buffer.size());
  if (lineGetCallInfo(call, info) != 0) return;
  const DWORD rate = info->dwRate;
  if (session_) {
    if (call != sessionCall_) return;
    // A retrain is two carrier reports, the loss and the new rate; the first may already read the
    // new rate when the line trained quickly.
    if (!carrierDown_ || rate == 0) {
      carrierDown_ = true;
      return;
    }
    {
      // Retrained: the video's share follows the new rate.
      carrierDown_ = false;
      link_->SetRate(rate);
      lineBps_ = rate;
      {
        std::lock_guard lock(mutex_);
        counters_.lineBps = rate;
        counters_.videoShareBps = keshmux::VideoShareBps(rate);
      }
      Deliver(kRetraining, 0);
      Deliver(kRateUpdate, rate);
    }
    return;
  }
  if (rate == 0) return;
  std::vector<uint8_t> id(sizeof(VARSTRING) + 128);
  auto* v = reinterpret_cast<VARSTRING*>(id.data());
  v->dwTotalSize = static_cast<DWORD>(id.size());
  if (lineGetID(line_, 0, call, LINECALLSELECT_CALL, v, "comm/datamodem") != 0 || v->dwStringSize < 4 ||
      v->dwStringOffset > id.size() - 4) {
    return;
  }
  uint32_t port = 0;
  std::memcpy(&port, id.data() + v->dwStringOffset, 4);
  c->dialled = false;  // through: its outcomes are the session's now
  c->sw = Switch::Accepted;
  if (modemType_ == 1) PostToWindows(kLineInUse, 0);
  StartOn(PortLink(qz::HandleOf(port), rate));
  sessionCall_ = call;
  carrierDown_ = false;
}

bool Engine::HookSwitch(bool hold) {
  if (!lineOpen_) return false;
  Post([this, hold] {
    if (!hold) {
      ReleasePhone();
      return;
    }
    if (phone_ != nullptr || line_ == nullptr) return;
    std::vector<uint8_t> id(sizeof(VARSTRING) + 16);
    auto* v = reinterpret_cast<VARSTRING*>(id.data());
    v->dwTotalSize = static_cast<DWORD>(id.size());
    DWORD devices = 0, device = 0;
    if (lineGetID(line_, 0, nullptr, LINECALLSELECT_LINE, v, "tapi/phone") != 0 || v->dwStringSize < 4 ||
        v->dwStringOffset > id.size() - 4)
      return;
    std::memcpy(&device, id.data() + v->dwStringOffset, 4);
    if (phoneInitialize(&phoneApp_, nullptr, [](DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}, "kesh20",
                        &devices) != 0) {
      phoneApp_ = nullptr;
      return;
    }
    if (phoneOpen(phoneApp_, device, &phone_, TAPI_VERSION_1_4, 0, 0, PHONEPRIVILEGE_OWNER) != 0) {
      phone_ = nullptr;
      ReleasePhone();
      return;
    }
    phoneSetHookSwitch(phone_, PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_MICSPEAKER);
    phoneOpen_ = true;
  });
  return true;
}

void Engine::ReleasePhone() {
  // Closing the owner lets the line go.
  if (phone_ != nullptr) {
    phoneSetHookSwitch(phone_, PHONEHOOKSWITCHDEV_HANDSET, PHONEHOOKSWITCHMODE_ONHOOK);
    phoneClose(phone_);
  }
  if (phoneApp_ != nullptr) phoneShutdown(phoneApp_);
  phone_ = nullptr;
  phoneApp_ = nullptr;
  phoneOpen_ = false;
}

}  // namespace kesh
