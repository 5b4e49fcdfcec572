/*
 * Turns the calls a connection makes on its call control, mixers and listener, and the writes to
 * its property store, into text lines in one CallLog, so a test can compare whole sequences. A
 * scope object installs a factory, the connection code creates its fakes through it, and the test
 * reaches the newest Internet fake through the scope's `last` to script answers. The factories
 * take no arguments, so they find their scope and log through static pointers; this allows one
 * scope of a kind at a time, alive whenever a fake is made. Store writes arrive through a callback
 * on the real store, which can also veto one.
 */
#include "connection_fakes.h"

#include "base/handles.h"
#include "callcontrol/bindings.h"
#include "connection_store.h"
#include "shellbase/property_store.h"
#include "c323connection.h"

namespace conntest {

namespace {

// A null string gets its own mark, so a trace tells it from an empty one, and std::string is not
// built from null.
std::string Text(LPCSTR s) { return s ? s : "<null>"; }
// The wide parameter keeps DWORD values positive in the log, and a BYTE prints as a number, not as
// a character.
std::string Num(long long v) { return std::to_string(v); }

// The live scope, or null outside its lifetime; the fakes' destructor checks it because a fake may
// outlive the scope.
InternetFactoryScope* g_internet = nullptr;
CallLog* g_mixerLog = nullptr;

class FakeMixer : public IConnectionMixerControl {
 public:
  // Not logged: it only keeps the kind, which names the mixer in the later record.
  BOOL Open(int kind, LPCSTR) override {
    m_kind = kind;
    return TRUE;
  }
  // Answers the value unchanged, as if the mixer took it exactly. Kind 4 set to 1 logs "mixer4=1";
  // without a scope nothing is logged.
  DWORD SetValue(DWORD value) override {
    if (g_mixerLog) g_mixerLog->Add("mixer" + Num(m_kind) + "=" + Num(value));
    return value;
  }

 private:
  int m_kind = -1;
};

}  // namespace

// rfind with position 0 can match only at the start, so this is a prefix test. "cc.AnswerCall"
// also finds the "cc.AnswerCallEx(...)" lines; a prefix ending in "(" keeps them apart.
std::vector<std::string> CallLog::With(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// --- the Internet call control ---

FakeInternetCallControl::~FakeInternetCallControl() {
  UnbindAudioStack();
  // Only the newest fake clears `last`; an older one that dies later must leave the pointer to its
  // successor alone.
  if (g_internet && g_internet->last == this) g_internet->last = nullptr;
}

bool FakeInternetCallControl::BindAudioStack() {
  // Acquires only when nothing is held, so repeated calls are balanced by the single release in
  // UnbindAudioStack. After a failed acquire the next call tries again.
  if (m_hAudioStack == nullptr) m_hAudioStack = cfx::AcquireMorvek();
  return m_hAudioStack != nullptr;
}

void FakeInternetCallControl::UnbindAudioStack() {
  // Makes a second unbind harmless, which the destructor relies on when the test has already
  // unbound.
  if (m_hAudioStack == nullptr) return;
  cfx::Release(cfx::Backend::Morvek);
  m_hAudioStack = nullptr;
}

// Logs first and looks up the answer after, so a scripted failure still shows in the trace.
// `results` is keyed by the bare name, "InitiateCall", without the "cc." of the log line.
int FakeInternetCallControl::Rec(const std::string& name, const std::string& args) {
  m_log.Add("cc." + name + "(" + args + ")");
  auto it = results.find(name);
  return it == results.end() ? 0 : it->second;
}

void FakeInternetCallControl::SetWindow(HWND w) {
  window = w;
  // Logs only whether a window was given, since the handle's value may differ from run to run.
  Rec("SetWindow", w ? "wnd" : "0");
}
int FakeInternetCallControl::CreateWithFlags(DWORD flags, LPCSTR product, LPCSTR company) {
  return Rec("CreateWithFlags", Num(flags) + "," + Text(product) + "," + Text(company));
}
int FakeInternetCallControl::Release() { return Rec("Release", ""); }
int FakeInternetCallControl::InitiateCall(LPCSTR address) { return Rec("InitiateCall", Text(address)); }
int FakeInternetCallControl::AnswerCall(BOOL accept) { return Rec("AnswerCall", Num(accept)); }
int FakeInternetCallControl::AnswerCallEx(BOOL accept, BOOL timedOut) {
  return Rec("AnswerCallEx", Num(accept) + "," + Num(timedOut));
}
int FakeInternetCallControl::AcceptChannel(HWND w) { return Rec("AcceptChannel", Num(qz::TokenOf(w))); }
int FakeInternetCallControl::HangupCall() { return Rec("HangupCall", ""); }
int FakeInternetCallControl::GetRemoteInfo(CRemoteInfo* info) {
  // Filled whatever result is scripted, so a test can combine a failure code with data.
  if (info) *info = remote;
  return Rec("GetRemoteInfo", "");
}
// Answers from the field; Rec's result is dropped, so a `results` entry for this name has no
// effect. GetCommHandle and IsFlowControlAvailable work the same way.
DWORD FakeInternetCallControl::GetRemoteVelorVersion(CVideoBase*) {
  Rec("GetRemoteVelorVersion", "");
  return remoteVersion;
}
void* FakeInternetCallControl::GetCommHandle() {
  Rec("GetCommHandle", "");
  return commHandle;
}
int FakeInternetCallControl::SetCallMode(int mode) { return Rec("SetCallMode", Num(mode)); }
// `levels` needs room for kIndicatorBlockSize bytes, because the whole array is copied.
int FakeInternetCallControl::GetVisualIndicators(BYTE* levels) {
  // Polled every tick: answered without a record, so traces stay readable.
  if (levels) std::copy(indicators.begin(), indicators.end(), levels);
  return 0;
}
int FakeInternetCallControl::SetAudioVolume(int v) { return Rec("SetAudioVolume", Num(v)); }
int FakeInternetCallControl::SetVoxSensitivity(int v) { return Rec("SetVoxSensitivity", Num(v)); }
int FakeInternetCallControl::SetAudioHalfDuplex(int v) { return Rec("SetAudioHalfDuplex", Num(v)); }
int FakeInternetCallControl::MuteAudio(int v) { return Rec("MuteAudio", Num(v)); }
int FakeInternetCallControl::UnMuteAudio(int v) { return Rec("UnMuteAudio", Num(v)); }
int FakeInternetCallControl::SetAudioDuplexMode(int v) { return Rec("SetAudioDuplexMode", Num(v)); }
int FakeInternetCallControl::EnableLipSync(BOOL enable, HWND w) {
  return Rec("EnableLipSync", Num(enable) + "," + Num(qz::TokenOf(w)));
}
int FakeInternetCallControl::CanRemoveVideo(CVideoBase* video) {
  // Handles are logged as numbers through TokenOf: a stored window handle of 0x1234 appears as
  // 4660.
  return Rec("CanRemoveVideo", Num(qz::TokenOf(video)));
}
int FakeInternetCallControl::GetIPAddress(CString& out) {
  out = ipAddress;
  return Rec("GetIPAddress", "");
}
int FakeInternetCallControl::SetIPAddress(LPCSTR a) { return Rec("SetIPAddress", Text(a)); }
int FakeInternetCallControl::IsWaveDeviceInUse() { return Rec("IsWaveDeviceInUse", ""); }
int FakeInternetCallControl::SetUserName(LPCSTR s) { return Rec("SetUserName", Text(s)); }
int FakeInternetCallControl::SetAliasName(LPCSTR s) { return Rec("SetAliasName", Text(s)); }
int FakeInternetCallControl::SetCanonicalName(LPCSTR s) { return Rec("SetCanonicalName", Text(s)); }
int FakeInternetCallControl::SetServerName(LPCSTR s) { return Rec("SetServerName", Text(s)); }
int FakeInternetCallControl::SetEmailAddress(LPCSTR s) { return Rec("SetEmailAddress", Text(s)); }

bool FakeInternetCallControl::IsFlowControlAvailable() {
  Rec("IsFlowControlAvailable", "");
  return flowAvailable;
}
int FakeInternetCallControl::SetFlowControlRate(DWORD rate) { return Rec("SetFlowControlRate", Num(rate)); }
int FakeInternetCallControl::GetFlowControlRate(DWORD* rate) {
  if (rate) *rate = flowRate;
  return Rec("GetFlowControlRate", "");
}
int FakeInternetCallControl::GetMaxFlowControlRate(DWORD* rate) {
  if (rate) *rate = maxFlowRate;
  return Rec("GetMaxFlowControlRate", "");
}

InternetFactoryScope::InternetFactoryScope(CallLog& log) {
  // The factory lambda captures nothing and reads the log from this static. It is assigned in a
  // separate statement because a static's initializer runs once, which would leave a second scope
  // writing to the first one's log.
  static CallLog* s_log = nullptr;
  s_log = &log;
  g_internet = this;
  SetInternetCallControlFactory([]() -> CInternetCallControl* {
    auto* fake = new FakeInternetCallControl(*s_log);
    // A copy: later changes to the scope's map reach only fakes made afterwards, so an existing
    // fake is scripted through `last`.
    fake->results = g_internet->results;
    // Set after the copy, so it wins over a scripted "CreateWithFlags" result.
    if (g_internet->failCreate) fake->results["CreateWithFlags"] = 5;
    g_internet->last = fake;
    return fake;
  });
}
InternetFactoryScope::~InternetFactoryScope() {
  // The factory goes before the pointer is cleared, because the lambda uses g_internet without a
  // check.
  SetInternetCallControlFactory(nullptr);
  g_internet = nullptr;
}

MixerFactoryScope::MixerFactoryScope(CallLog& log) {
  g_mixerLog = &log;
  SetConnectionMixerFactory([]() -> std::unique_ptr<IConnectionMixerControl> { return std::make_unique<FakeMixer>(); });
}
MixerFactoryScope::~MixerFactoryScope() {
  SetConnectionMixerFactory(nullptr);
  // A mixer that outlives the scope can still be called; it just stops logging.
  g_mixerLog = nullptr;
}

// --- the listener ---

void RecordingListener::Rec(std::string line) {
  // Logged before `after` runs, so whatever a request made inside `after` records comes behind the
  // call that triggered it.
  m_log.Add(line);
  if (after) after(line);
}
void RecordingListener::OnCallOffered(CConnection*, int kind, LPCSTR name, LPCSTR address, LPCSTR alias, int media) {
  Rec("OnCallOffered(" + Num(kind) + "," + Text(name) + "," + Text(address) + "," + Text(alias) + "," + Num(media) +
      ")");
}
void RecordingListener::OnConnected(CConnection*, int kind) { Rec("OnConnected(" + Num(kind) + ")"); }
void RecordingListener::OnDisconnected(CConnection*, int kind, int reason) {
  Rec("OnDisconnected(" + Num(kind) + "," + Num(reason) + ")");
}
void RecordingListener::OnAudioLevel(CConnection*, int transmit, int active, BYTE level) {
  Rec("OnAudioLevel(" + Num(transmit) + "," + Num(active) + "," + Num(level) + ")");
}
void RecordingListener::OnLineStatus(CConnection*, int status) { Rec("OnLineStatus(" + Num(status) + ")"); }
void RecordingListener::OnRetrain(LPARAM value) { Rec("OnRetrain(" + Num(value) + ")"); }
void RecordingListener::OnNewBitRate(LPARAM rate) { Rec("OnNewBitRate(" + Num(rate) + ")"); }
void RecordingListener::OnChannelOpened(CConnection*) { Rec("OnChannelOpened()"); }
void RecordingListener::OnChannelClosed(CConnection*) { Rec("OnChannelClosed()"); }
void RecordingListener::OnLineQuality(LPARAM high, LPARAM value) {
  Rec("OnLineQuality(" + Num(high) + "," + Num(value) + ")");
}

// --- the store ---

std::string PropertyName(int id) {
  // An id without a row becomes "#<id>", so an unlisted property is still recognizable in a trace.
  for (const ConnectionPropertyRow& row : ConnectionPropertyRows())
    if (row.id == id) return row.valueName;
  return "#" + Num(id);
}

StoreRecorder::StoreRecorder(CallLog& log, CConnection* connection) : m_log(log), m_pConnection(connection) {
  // `this` goes in twice: RemoveCallback names the entry by it, and Callback gets it back as its
  // context.
  GetConnectionStore()->AddCallback(this, &Callback, this, FALSE);
}
StoreRecorder::~StoreRecorder() {
  if (CPropertyStore* store = GetConnectionStore()) store->RemoveCallback(this);
}

int StoreRecorder::Callback(void* sender, int id, void* context) {
  auto* self = static_cast<StoreRecorder*>(context);
  // The callback receives only the id, so the value is read back; the store must already hold the
  // new value while its observers run.
  const int value = GetConnectionStore()->GetInt(static_cast<WORD>(id));
  std::string who = "?";
  // The null sender is sorted out first, so it cannot match a connection window that is null.
  if (sender == nullptr) {
    who = "-";
  } else if (self->m_pConnection && sender == self->m_pConnection) {
    who = "conn";
  } else if (self->m_pConnection && sender == self->m_pConnection->GetConnectionWnd()) {
    who = "wnd";
  }
  // Id 1 is "CallState". With vetoCallState at 7, a write of 7 by the connection logs "set
  // CallState=7 conn vetoed" and returns 0, which refuses it; any other write returns 1.
  const bool veto = id == 1 && value == self->vetoCallState && !self->m_bRestoring;
  self->m_log.Add("set " + PropertyName(id) + "=" + Num(value) + " " + who + (veto ? " vetoed" : ""));
  return veto ? 0 : 1;
}

}  // namespace conntest
