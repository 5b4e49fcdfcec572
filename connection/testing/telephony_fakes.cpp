/*
 * Installs three factories at once, so a connection that asks for a call control, a modem line or
 * the TAPI device list gets an object the test controls. Call controls and lines copy their script
 * from the live TelephonyFactoryScope when they are made; afterwards the test changes them
 * directly through `last` or Line(). The scope does not own them, and their destructors take them
 * off its records. The device lists are read from the scope at each query and are not logged. All
 * of this goes through one static pointer, so only one scope may be alive at a time.
 */
#include "telephony_fakes.h"

#include <algorithm>

#include "base/handles.h"
#include "tapi/tapiconst.h"

namespace conntest {

namespace {

std::string Text(LPCSTR s) { return s ? s : "<null>"; }
std::string Num(long long v) { return std::to_string(v); }

// Read by the factories without a check and by the fakes' destructors with one, since a fake may
// be destroyed after its scope.
TelephonyFactoryScope* g_scope = nullptr;

// Keeps a reference to the scope instead of a copy of its lists, so devices a test adds later are
// seen by the next query. It must not outlive the scope.
class FakeTelephony : public IConnectionTelephony {
 public:
  explicit FakeTelephony(TelephonyFactoryScope& s) : m_s(s) {}
  DWORD NumLineDevices() override { return static_cast<DWORD>(m_s.lineDevices.size()); }
  BOOL LineDevice(DWORD index, TelephonyLineDevice* out) override {
    // Valid indexes run from 0 to size - 1; past the end `out` stays untouched. With an empty list
    // the count is 0 and every index is refused.
    if (index >= m_s.lineDevices.size()) return FALSE;
    *out = m_s.lineDevices[index];
    return TRUE;
  }
  DWORD NumPhoneDevices() override { return static_cast<DWORD>(m_s.phoneDevices.size()); }
  BOOL PhoneDevice(DWORD index, TelephonyPhoneDevice* out) override {
    if (index >= m_s.phoneDevices.size()) return FALSE;
    *out = m_s.phoneDevices[index];
    return TRUE;
  }

 private:
  TelephonyFactoryScope& m_s;
};

}  // namespace

// --- the call control ---

FakeTelephonyCallControl::~FakeTelephonyCallControl() {
  // Leaves `last` alone when a newer call control has already replaced this one.
  if (g_scope && g_scope->last == this) g_scope->last = nullptr;
}

// The "tc." prefix separates these lines from the Internet control's "cc." ones in a shared log;
// `results` is looked up without it.
int FakeTelephonyCallControl::Rec(const std::string& name, const std::string& args) {
  m_log.Add("tc." + name + "(" + args + ")");
  auto it = results.find(name);
  return it == results.end() ? 0 : it->second;
}

void FakeTelephonyCallControl::SetWindow(HWND w) { Rec("SetWindow", w ? "wnd" : "0"); }
int FakeTelephonyCallControl::Create(HWND window, int mode, DWORD deviceId, LPCSTR product, LPCSTR company) {
  // The device id is logged as signed, so 0xFFFFFFFF, which SelectDeviceId answers on failure,
  // reads as -1 and not as 4294967295.
  return Rec("Create", std::string(window ? "wnd" : "0") + "," + Num(mode) + "," + Num(static_cast<int>(deviceId)) +
                           "," + Text(product) + "," + Text(company));
}
int FakeTelephonyCallControl::Release() { return Rec("Release", ""); }
int FakeTelephonyCallControl::InitiateCall(LPCSTR number) { return Rec("InitiateCall", Text(number)); }
int FakeTelephonyCallControl::AnswerCall(BOOL accept) { return Rec("AnswerCall", Num(accept)); }
int FakeTelephonyCallControl::AnswerCallEx(BOOL accept, BOOL timedOut) {
  return Rec("AnswerCallEx", Num(accept) + "," + Num(timedOut));
}
int FakeTelephonyCallControl::HangupCall() {
  // Runs before the record: a hook that waits keeps the hang-up pending and its line out of the
  // log, and anything the hook logs comes first.
  if (onHangup) onHangup();
  return Rec("HangupCall", "");
}
int FakeTelephonyCallControl::SetCallType(DWORD flags) { return Rec("SetCallType", Num(flags)); }
DWORD FakeTelephonyCallControl::GetRemoteVelorVersion(CVideoBase*) {
  // The call is recorded but its scripted result is ignored; the answer comes from remoteVersion.
  Rec("GetRemoteVelorVersion", "");
  return remoteVersion;
}
int FakeTelephonyCallControl::GetVisualIndicators(BYTE* levels) {
  // Reports silence in all kIndicatorBlockSize bytes, and leaves no record of the call.
  if (levels) std::fill(levels, levels + kIndicatorBlockSize, 0);
  return 0;
}
int FakeTelephonyCallControl::SetAudioVolume(int v) { return Rec("SetAudioVolume", Num(v)); }
int FakeTelephonyCallControl::SetVoxSensitivity(int v) { return Rec("SetVoxSensitivity", Num(v)); }
int FakeTelephonyCallControl::SetAudioHalfDuplex(int v) { return Rec("SetAudioHalfDuplex", Num(v)); }
int FakeTelephonyCallControl::MuteAudio(int v) { return Rec("MuteAudio", Num(v)); }
int FakeTelephonyCallControl::UnMuteAudio(int v) { return Rec("UnMuteAudio", Num(v)); }
int FakeTelephonyCallControl::SetAudioDuplexMode(int v) { return Rec("SetAudioDuplexMode", Num(v)); }
int FakeTelephonyCallControl::EnableT120(BOOL enable, HWND w) {
  return Rec("EnableT120", Num(enable) + "," + Num(qz::TokenOf(w)));
}
int FakeTelephonyCallControl::EnableLipSync(BOOL enable, HWND w) {
  return Rec("EnableLipSync", Num(enable) + "," + Num(qz::TokenOf(w)));
}
int FakeTelephonyCallControl::SetModemType(DWORD type) { return Rec("SetModemType", Num(type)); }
int FakeTelephonyCallControl::HookSwitchControl(DWORD value) { return Rec("HookSwitchControl", Num(value)); }

// --- the lines ---

FakeConnectionLine::~FakeConnectionLine() {
  // Once the scope has ended there is no list to leave.
  if (!g_scope) return;
  auto& v = g_scope->lines;
  v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

// Looks for a result under "label.op" first and under the bare operation second. A nonzero
// "OpenModem" fails every open, while "owner.OpenModem" fails only the owner's; a specific entry
// of 0 also overrides a general failure.
int FakeConnectionLine::Rec(const std::string& op, const std::string& args) {
  m_log.Add(label + "." + op + "(" + args + ")");
  auto it = results.find(label + "." + op);
  if (it == results.end()) it = results.find(op);
  return it == results.end() ? 0 : it->second;
}

DWORD FakeConnectionLine::SelectDeviceId() {
  const int r = Rec("SelectDeviceId", "");
  // Any nonzero script result means that no device was found; otherwise the deviceId field
  // answers, 7 unless a test changes it.
  return r != 0 ? 0xFFFFFFFF : deviceId;
}
BOOL FakeConnectionLine::OpenModem(HWND owner, DWORD privileges, DWORD mediaModes) {
  // Set before Rec, so the open itself is already logged and looked up under the new label, as in
  // "owner.OpenModem(...)". A failed open keeps the label, and CloseModem does not reset it.
  label = privileges == LINECALLPRIVILEGE_OWNER ? "owner" : privileges == LINECALLPRIVILEGE_MONITOR ? "monitor" : "line";
  // Scripts hold error codes where 0 is success, so the BOOL is inverted: an unscripted open
  // returns TRUE. CloseModem does the same.
  return Rec("OpenModem", std::string(owner ? "wnd" : "0") + "," + Num(privileges) + "," + Num(mediaModes)) == 0;
}
BOOL FakeConnectionLine::CloseModem() { return Rec("CloseModem", "") == 0; }
int FakeConnectionLine::MakeCall(LPCSTR number, LPCSTR text, LPCSTR displayable, DWORD callType) {
  return Rec("MakeCall", Text(number) + "," + Text(text) + "," + Text(displayable) + "," + Num(callType));
}
int FakeConnectionLine::OffHook(DWORD callType) { return Rec("OffHook", Num(callType)); }
int FakeConnectionLine::Hangup() { return Rec("Hangup", ""); }
int FakeConnectionLine::SetAudioRoute(DWORD route) { return Rec("SetAudioRoute", Num(route)); }
int FakeConnectionLine::SetGainVolume(int which, DWORD value) {
  return Rec("SetGainVolume", Num(which) + "," + Num(value));
}
int FakeConnectionLine::SetBearerMode(DWORD mode) { return Rec("SetBearerMode", Num(mode)); }
BOOL FakeConnectionLine::GetCallerId(CString* number, CString* nameOut) {
  // Without a current call both outputs stay untouched. With one, either pointer may be null.
  if (!currentCall) return FALSE;
  if (number) *number = callerNumber.c_str();
  if (nameOut) *nameOut = callerName.c_str();
  return TRUE;
}
// Logs the character itself: '5' gives "GenerateDigit(5)", not its character code.
LONG FakeConnectionLine::GenerateDigit(char digit) { return Rec("GenerateDigit", std::string(1, digit)); }
LONG FakeConnectionLine::GetAddressStatus(LINEADDRESSSTATUS* status) {
  const int r = Rec("GetAddressStatus", "");
  *status = LINEADDRESSSTATUS{};
  // Both sizes equal the fixed structure, which says that no variable-length data follows it. The
  // structure is filled even when the scripted result is an error.
  status->dwTotalSize = status->dwUsedSize = sizeof *status;
  status->dwNumActiveCalls = activeCalls;
  return r;
}

// --- the factories ---

TelephonyFactoryScope::TelephonyFactoryScope(CallLog& l) : log(l) {
  // Set before any factory is installed, because each of them reads it when it runs.
  g_scope = this;
  SetTelephonyCallControlFactory([]() -> CTelephonyCallControl* {
    auto* fake = new FakeTelephonyCallControl(g_scope->log);
    // Copied per object, so scripting one call control does not alter the next; lines get their
    // own copy in the same way.
    fake->results = g_scope->results;
    g_scope->last = fake;
    return fake;
  });
  SetConnectionLineFactory([](LPCSTR name) -> std::unique_ptr<IConnectionLine> {
    auto line = std::make_unique<FakeConnectionLine>(g_scope->log, name ? name : "");
    line->results = g_scope->lineResults;
    line->activeCalls = g_scope->lineActiveCalls;
    // The list holds a bare pointer while the caller owns the line; the line's destructor removes
    // the entry.
    g_scope->lines.push_back(line.get());
    return line;
  });
  SetConnectionTelephonyFactory([]() -> std::unique_ptr<IConnectionTelephony> {
    // Lets a test run a connection on a machine without telephony; checked at each request, so it
    // can change during a test.
    if (g_scope->noTelephony) return nullptr;
    return std::make_unique<FakeTelephony>(*g_scope);
  });
}

TelephonyFactoryScope::~TelephonyFactoryScope() {
  // The factories are removed before the pointer they use is cleared.
  SetTelephonyCallControlFactory(nullptr);
  SetConnectionLineFactory(nullptr);
  SetConnectionTelephonyFactory(nullptr);
  g_scope = nullptr;
}

// Returns the oldest live line with that label, or null. Labels change when a line is opened, so
// the same line is found as "probe" before OpenModem and as "owner" after an open with owner
// privilege.
FakeConnectionLine* TelephonyFactoryScope::Line(const std::string& label) const {
  for (FakeConnectionLine* l : lines)
    if (l->label == label) return l;
  return nullptr;
}

// Sets the name, bearer modes and media modes and leaves the other fields at their defaults. A
// test that wants a refusal can take one flag away from this starting point.
TelephonyLineDevice GoodLineDevice(const char* name) {
  TelephonyLineDevice d;
  d.name = name;
  d.bearerModes = LINEBEARERMODE_VOICE | LINEBEARERMODE_PASSTHROUGH;
  d.mediaModes = LINEMEDIAMODE_UNKNOWN | LINEMEDIAMODE_INTERACTIVEVOICE | LINEMEDIAMODE_AUTOMATEDVOICE |
                 LINEMEDIAMODE_G3FAX | LINEMEDIAMODE_DATAMODEM;
  return d;
}
// Offers both a handset and a speaker as hook-switch devices.
TelephonyPhoneDevice GoodPhoneDevice(const char* name) {
  TelephonyPhoneDevice p;
  p.name = name;
  p.hookSwitchDevs = PHONEHOOKSWITCHDEV_HANDSET | PHONEHOOKSWITCHDEV_SPEAKER;
  return p;
}

}  // namespace conntest
