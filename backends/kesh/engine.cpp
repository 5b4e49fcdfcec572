#include "engine.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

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

 private:
  Engine& e_;
};

Engine& Engine::Get() {
  // Destroyed when kesh20.dll unloads (or the process ends), which stops the thread.
  static Engine engine;
  return engine;
}

Engine::Engine() {
  thread_ = std::thread([this] { Loop(); });
  threadId_ = thread_.get_id();
}

Engine::~Engine() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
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
  CloseLine();
  if (session_) session_->LinkLost();
  callAudio_.reset();
  session_.reset();
  link_.reset();
}

uint32_t Engine::Open(KeshCallbackFn callback, void* context) {
  const uint32_t token = qz::HandleTable::Instance().Insert(std::make_shared<HandleObject>());
  if (token == 0) return 0;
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
  // Waits for a callback in progress on the event thread (a callback that closes its own handle
  // holds this lock already).
  std::lock_guard callbacks(callbackLock_);
  std::lock_guard lock(mutex_);
  for (auto it = handles_.begin(); it != handles_.end(); ++it) {
    if (it->token != handle) continue;
    if (it->indicators) {
      for (auto& w : *it->indicators) w.store(0);
      gBlockUsed[it->indicators - gBlocks] = false;
    }
    handles_.erase(it);
    qz::HandleTable::Instance().Remove(handle);
    return true;
  }
  return false;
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
  if (!session_) return;
  const uint64_t now = GetTickCount64();
  uint8_t buffer[4096];
  if (link_->Carrier()) {
    for (int i = 0; i < 16; ++i) {
      const size_t n = link_->Read(buffer, sizeof buffer);
      if (n == 0) break;
      session_->Receive(buffer, n, now);
      if (!session_) return;
    }
  }
  if (!link_->Carrier()) session_->LinkLost();
  session_->Tick(now);
  // One frame at a time, and only once the line has sent the one before.
  keshmux::Bytes frame;
  while (link_->Carrier() && link_->Queued() == 0 && session_->HasOutput()) {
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

bool Engine::IsLink(uint32_t link) const {
  std::lock_guard lock(mutex_);
  return link != 0 && link == linkToken_ && Names<LinkObject>(link);
}

}  // namespace kesh

namespace kesh {

uint32_t Engine::Register(HWND window, DWORD device) {
  const uint32_t token = qz::HandleTable::Instance().Insert(std::make_shared<VoiceObject>());
  if (token == 0) return 0;
  {
    std::lock_guard lock(mutex_);
    voices_.push_back({token, window, device, 0});
  }
  Post([this, device] { OpenLine(device); });
  return token;
}

bool Engine::Deregister(uint32_t registration) {
  // A post in progress ends first, so none follows the return.
  std::lock_guard callbacks(callbackLock_);
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(voices_.begin(), voices_.end(), [&](const Voice& v) { return v.token == registration; });
    if (it == voices_.end() || !Names<VoiceObject>(registration)) return false;
    voices_.erase(it);
    qz::HandleTable::Instance().Remove(registration);
    last = voices_.empty();
  }
  if (last) Post([this] { CloseLine(); });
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
  lineOpen_ = true;
}

void Engine::CloseLine() {
  {
    std::lock_guard lock(mutex_);
    if (!voices_.empty() && !stop_) return;
  }
  for (CallRecord& c : calls_) lineDeallocateCall(c.call);
  calls_.clear();
  voiceActive_ = false;
  callUp_ = false;
  dataOffered_ = false;
  if (line_ != nullptr) lineClose(line_);
  if (lineApp_ != nullptr) lineShutdown(lineApp_);
  line_ = nullptr;
  lineApp_ = nullptr;
  lineOpen_ = false;
}

void Engine::LineCallback(DWORD device, DWORD message, DWORD_PTR, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR) {
  if (message == LINE_CALLINFO && (p1 & LINECALLINFOSTATE_RATE)) {
    Get().OnCarrier(reinterpret_cast<HCALL>(static_cast<uintptr_t>(device)));
    return;
  }
  if (message != LINE_CALLSTATE) return;
  Get().OnCallState(reinterpret_cast<HCALL>(static_cast<uintptr_t>(device)), static_cast<DWORD>(p1),
                    static_cast<DWORD>(p2));
}

void Engine::OnCallState(HCALL call, DWORD state, DWORD mode) {
  auto it = std::find_if(calls_.begin(), calls_.end(), [&](const CallRecord& c) { return c.call == call; });
  if (it == calls_.end()) {
    if (state == LINECALLSTATE_IDLE) return;
    CallRecord c;
    c.call = call;
    std::vector<uint8_t> buffer(sizeof(LINECALLINFO) + 512);
    auto* info = reinterpret_cast<LINECALLINFO*>(buffer.data());
    info->dwTotalSize = static_cast<DWORD>(buffer.size());
    if (lineGetCallInfo(call, info) == 0)
      c.data = info->dwBearerMode == LINEBEARERMODE_PASSTHROUGH || (info->dwMediaMode & LINEMEDIAMODE_DATAMODEM);
    calls_.push_back(c);
    it = calls_.end() - 1;
  }
  CallRecord& c = *it;
  callUp_ = true;
  if (c.dialled && (state == LINECALLSTATE_BUSY || state == LINECALLSTATE_DISCONNECTED)) {
    // The data call this end dialled did not get through.
    c.dialled = false;
    if (state == LINECALLSTATE_BUSY || mode == LINEDISCONNECTMODE_BUSY) {
      Deliver(kDialBusy, 0);
      Deliver(kVideoNoCarrier, 0);
    } else if (mode == LINEDISCONNECTMODE_NOANSWER) {
      Deliver(kDialNoAnswer, 0);
      Deliver(kVideoNoAnswer, 0);
    } else if (mode == LINEDISCONNECTMODE_NODIALTONE) {
      Deliver(kNoDialTone, 0);
    } else if (!inSession_) {
      Deliver(kDialUnobtainable, 0);
      Deliver(kVideoNoCarrier, 0);
    }
    lineDrop(c.call, nullptr, 0);
    return;
  }
  switch (state) {
    case LINECALLSTATE_OFFERING:
      if (c.data) {
        dataOffered_ = true;
      } else if (!c.offered) {
        c.offered = true;
        Deliver(kVoiceOffered, 0);
      }
      return;
    case LINECALLSTATE_CONNECTED:
      // A data call is switched to data mode at each end once connected; the exchange then trains.
      if (c.data) lineSetCallParams(c.call, LINEBEARERMODE_PASSTHROUGH, 0, 0, nullptr);
      if (!c.data && !c.connected) {
        c.connected = true;
        voiceActive_ = true;
        Deliver(kVoiceConnected, 0);
      }
      return;
    case LINECALLSTATE_DISCONNECTED:
    case LINECALLSTATE_IDLE: {
      const bool wasVoice = c.connected;
      c.connected = false;
      voiceActive_ = std::any_of(calls_.begin(), calls_.end(), [](const CallRecord& r) { return r.connected; });
      if (wasVoice && !inSession_) Deliver(kVoiceEnded, 0);
      if (state == LINECALLSTATE_IDLE) {
        lineDeallocateCall(c.call);
        calls_.erase(it);
      }
      dataOffered_ =
          std::any_of(calls_.begin(), calls_.end(), [](const CallRecord& r) { return r.data && !r.dialled; });
      callUp_ = !calls_.empty();
      return;
    }
    default:
      return;
  }
}

}  // namespace kesh

namespace kesh {

bool Engine::DialVideo(uint32_t handle, const std::string& number) {
  if (!Valid(handle) || inSession_ || callUp_ || number.empty()) return false;
  Post([this, number] {
    if (line_ == nullptr || session_ || !calls_.empty()) return;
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
    callUp_ = true;
  });
  return true;
}

bool Engine::AnswerVideo(uint32_t handle, bool accept) {
  if (!Valid(handle) || !dataOffered_) return false;
  if (!accept) return true;  // it goes on ringing for the voice application
  Post([this] {
    for (CallRecord& c : calls_) {
      if (c.data && !c.dialled) {
        lineAnswer(c.call, nullptr, 0);
        return;
      }
    }
  });
  return true;
}

void Engine::OnCarrier(HCALL call) {
  auto it = std::find_if(calls_.begin(), calls_.end(), [&](const CallRecord& c) { return c.call == call; });
  if (it == calls_.end() || session_) return;
  std::vector<uint8_t> buffer(sizeof(LINECALLINFO) + 512);
  auto* info = reinterpret_cast<LINECALLINFO*>(buffer.data());
  info->dwTotalSize = static_cast<DWORD>(buffer.size());
  if (lineGetCallInfo(call, info) != 0 || info->dwRate == 0) return;
  const DWORD rate = info->dwRate;
  std::vector<uint8_t> id(sizeof(VARSTRING) + 128);
  auto* v = reinterpret_cast<VARSTRING*>(id.data());
  v->dwTotalSize = static_cast<DWORD>(id.size());
  if (lineGetID(line_, 0, call, LINECALLSELECT_CALL, v, "comm/datamodem") != 0 || v->dwStringSize < 4 ||
      v->dwStringOffset > id.size() - 4) {
    return;
  }
  uint32_t port = 0;
  std::memcpy(&port, id.data() + v->dwStringOffset, 4);
  it->dialled = false;  // through: its outcomes are the session's now
  StartOn(PortLink(qz::HandleOf(port), rate));
}

}  // namespace kesh
