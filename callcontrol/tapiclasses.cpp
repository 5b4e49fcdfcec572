/*
 * Wraps TAPI lines, addresses and calls in objects and turns TAPI's callback events into calls on
 * them. The application object holds the line and phone sessions and the list of registered lines;
 * a line owns its addresses and calls. A line must take a device before Open, because that
 * registers it, and RouteLineEvent delivers events just to a registered line whose pointer equals
 * the instance given at Open. Requests that finish later return a positive id; waiting for their
 * LINE_REPLY pumps TAPI's windows on the calling thread, so event handlers can run inside a wait.
 */
#include "tapiclasses.h"

#include <algorithm>
#include <cstdio>

#include "kernel/clock.h"
#include "kernel/threads.h"
#include "modules/modules.h"
#include "registry/registry.h"
#include "tapi/binding/tapibinding.h"
#include "tapilocation.h"
#include "tapireader.h"
#include "user/msgwait.h"
#include "user/user.h"

IMPLEMENT_DYNAMIC(CTapiApplication, CObject)
IMPLEMENT_DYNAMIC(CNamedTapiApplication, CTapiApplication)
IMPLEMENT_DYNAMIC(CTapiAddress, CObject)
IMPLEMENT_DYNAMIC(CTapiLine, CObject)
IMPLEMENT_DYNAMIC(CTapiCall, CObject)

namespace {

// Set by the constructor and cleared by the destructor of the same object, so lines and callbacks
// must allow for null before and after its life.
CTapiApplication* g_application = nullptr;

// Both record functions use this one key and ignore the program key passed to them.
std::string HandleRecordKey() { return std::string(kTapiHandleProgramKey) + "\\QZTapi"; }

// A missing or malformed record reads as 0, which Init takes as nothing left to release.
DWORD ReadToken(LPCSTR name) {
  DWORD token = 0;
  if (!CTapiApplication::ReadHandleRecord(nullptr, name, &token, sizeof token)) return 0;
  return token;
}

}  // namespace

CTapiApplication* GetTapiApplication() { return g_application; }

// Pumping and waiting.

BOOL PumpTapiWindowProc(HWND window, LPARAM all) {
  // Serves a window only if its class name matches exactly, case included; the thread's other
  // windows keep their messages queued.
  char name[129] = {};
  if (GetClassNameA(window, name, sizeof name - 1) > 0 && std::strcmp(name, "TapiDllWinClass") == 0) {
    MSG msg;
    while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      // With all at 0 one message per window is taken on each visit; any other value drains the
      // window's queue.
      if (all == 0) break;
    }
  }
  // TRUE keeps the enumeration going, so that every top-level window of the thread is visited.
  return TRUE;
}

bool TapiWaitLoop(const std::function<bool()>& done, DWORD timeoutMs, LPARAM pumpAll) {
  // The end is fixed here: a time-out taken afresh before each sleep would end late by whatever the
  // clock moved between its reading and the sleep.
  const bool forever = timeoutMs == 0xFFFFFFFF;
  // For the endless wait the end is the largest 64-bit value. With a time-out of 0 the end is
  // already reached, so done is tested once and nothing is pumped.
  const ULONGLONG end = forever ? ~0ull : GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (!forever && GetTickCount64() >= end) return false;
    // Two visits per pass: with pumpAll at 0, up to two messages are taken from each TAPI window
    // before done is tested again.
    EnumThreadWindows(GetCurrentThreadId(), PumpTapiWindowProc, pumpAll);
    EnumThreadWindows(GetCurrentThreadId(), PumpTapiWindowProc, pumpAll);
    // Tested again before sleeping, because the pump itself may have delivered the awaited event;
    // without this the thread could sleep on until other input or the end.
    if (done()) return true;
    // Only TAPI's windows are served; between pumps the thread sleeps until new input or the end.
    qz::user::MsgWaitUntil(0, nullptr, end, QS_ALLINPUT, 0);
  }
}

// The flag is captured by reference and read afresh on each pass, so it must outlive the wait and
// be changed by a handler that the pump runs.
bool TapiWaitLoop(const bool& gotReply, DWORD timeoutMs, LPARAM pumpAll) {
  return TapiWaitLoop([&gotReply] { return gotReply; }, timeoutMs, pumpAll);
}

// TAPI takes a plain function, so events reach the object through g_application and are dropped
// while there is none.
void LineCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  if (g_application) g_application->RouteLineEvent(device, message, instance, p1, p2, p3);
}

// The application.

CTapiApplication::CTapiApplication() {
  InitializeCriticalSection(&m_translateLock);
  g_application = this;
}

CTapiApplication::~CTapiApplication() {
  // Must come before the lock is deleted, since the flush enters it. The sessions are not ended
  // here; Shutdown has to be called first.
  FlushTranslateCaps();
  DeleteCriticalSection(&m_translateLock);
  if (g_application == this) g_application = nullptr;
}

LONG CTapiApplication::LineOpen(DWORD deviceId, HLINE* line, DWORD apiVersion, DWORD extVersion, DWORD_PTR instance,
                                DWORD privileges, DWORD mediaModes, const LINECALLPARAMS* params) {
  return qztapi::lineOpen(m_hLineApp, deviceId, line, apiVersion, extVersion, instance, privileges, mediaModes, params);
}

LONG CTapiApplication::LineClose(HLINE line) { return qztapi::lineClose(line); }

LONG CTapiApplication::PhoneOpen(DWORD deviceId, HPHONE* phone, DWORD apiVersion, DWORD extVersion, DWORD_PTR instance,
                                 DWORD privilege) {
  return qztapi::phoneOpen(m_hPhoneApp, deviceId, phone, apiVersion, extVersion, instance, privilege);
}

LONG CTapiApplication::PhoneClose(HPHONE phone) { return qztapi::phoneClose(phone); }

LONG CTapiApplication::InitializeLine(LPCSTR appName) {
  LONG r = qztapi::lineInitialize(&m_hLineApp, GetModuleHandleA(nullptr), LineCallback, appName, &m_numLineDevices);
  if (r == 0) {
    // Kept for ReinitializeLine, which starts the session again under the same name.
    m_appName = appName;
    // The record lets a later Init find this handle if the session was never shut down;
    // ShutdownLine sets it back to 0.
    WriteHandleToken(kLineAppHandleRecord, TapiToken(m_hLineApp));
  }
  return r;
}

// Ends the line session and, on success, deletes every registered line, so these must come from
// new and pointers to them end here. On failure the handle, the lines and the record stay as they
// were.
LONG CTapiApplication::ShutdownLine() {
  FlushTranslateCaps();
  LONG r = qztapi::lineShutdown(m_hLineApp);
  if (r == 0) {
    m_hLineApp = nullptr;
    m_numLineDevices = 0;
    m_bLineReinit = FALSE;
    WriteHandleToken(kLineAppHandleRecord, 0);
    std::vector<CTapiLine*> lines;
    // Each line's destructor calls UnregisterLine, which erases from m_lines. Moving the list out
    // first keeps this loop's iterators valid; the destructors then find nothing to erase.
    lines.swap(m_lines);
    for (CTapiLine* line : lines) delete line;
    m_lines.clear();
  }
  return r;
}

LONG CTapiApplication::ReinitializeLine() {
  // A copy, because InitializeLine assigns m_appName from the pointer it is given. If the shutdown
  // fails, its error is returned and no new session is started.
  const CString name = m_appName;
  LONG r = ShutdownLine();
  return r == 0 ? InitializeLine(name) : r;
}

BOOL CTapiApplication::Shutdown() {
  ShutdownLine();
  ShutdownPhone();
  return TRUE;
}

// The block passes to the caller: TakeDevice stores it as the line's caps, and the line releases
// it with TapiFree.
LINEDEVCAPS* CTapiApplication::GetLineDevCaps(DWORD deviceId) {
  return tapirec::FetchAs<LINEDEVCAPS>(kLineDevCapsStart, tapirec::kMaxGrowths, [&](LINEDEVCAPS* caps) {
    return qztapi::lineGetDevCaps(m_hLineApp, deviceId, kTapiLineApiVersion, 0, caps);
  });
}

// Refuses a line that has no device caps yet, so TakeDevice stores them before calling this.
// Registering a line twice succeeds but lists it once, which keeps ShutdownLine from deleting it
// twice.
BOOL CTapiApplication::RegisterLine(CTapiLine* line) {
  if (!line || !line->GetDevCaps()) return FALSE;
  if (std::find(m_lines.begin(), m_lines.end(), line) == m_lines.end()) m_lines.push_back(line);
  return TRUE;
}

BOOL CTapiApplication::UnregisterLine(CTapiLine* line) {
  auto it = std::find(m_lines.begin(), m_lines.end(), line);
  if (it == m_lines.end()) return FALSE;
  m_lines.erase(it);
  return TRUE;
}

CTapiLine* CTapiApplication::FindLineByPermanentId(DWORD id) const {
  for (CTapiLine* line : m_lines)
    if (line->GetPermanentLineId() == id) return line;
  return nullptr;
}

LONG CTapiApplication::GetAddressCaps(DWORD deviceId, DWORD addressId, DWORD apiVersion, DWORD extVersion,
                                      LINEADDRESSCAPS* caps) {
  return qztapi::lineGetAddressCaps(m_hLineApp, deviceId, addressId, apiVersion, extVersion, caps);
}

LONG CTapiApplication::SetTollList(DWORD deviceId, LPCSTR address, DWORD option) {
  LONG r = qztapi::lineSetTollList(m_hLineApp, deviceId, address, option);
  // Cached translation caps may no longer match after a change to the toll list; a refused change
  // leaves them valid.
  if (r == 0) FlushTranslateCaps();
  return r;
}

LONG CTapiApplication::TranslateAddress(DWORD deviceId, LPCSTR address, DWORD card, DWORD options,
                                        LINETRANSLATEOUTPUT* output) {
  return qztapi::lineTranslateAddress(m_hLineApp, deviceId, kTapiLineApiVersion, address, card, options, output);
}

LONG CTapiApplication::TranslateDialog(DWORD deviceId, HWND parent, LPCSTR address) {
  return qztapi::lineTranslateDialog(m_hLineApp, deviceId, kTapiLineApiVersion, parent, address);
}

// Fetches on first use and keeps the block until the next flush. The cache still owns it: callers
// must not free it, nor keep the pointer past a FlushTranslateCaps, which a TAPI event can also
// trigger.
const LINETRANSLATECAPS* CTapiApplication::GetTranslateCaps() {
  EnterCriticalSection(&m_translateLock);
  if (!m_translateCaps) {
    m_translateCaps = tapirec::FetchAs<LINETRANSLATECAPS>(
        kLineTranslateCapsStart, tapirec::kMaxGrowths,
        [&](LINETRANSLATECAPS* caps) { return qztapi::lineGetTranslateCaps(m_hLineApp, kTapiLineApiVersion, caps); });
  }
  const LINETRANSLATECAPS* caps = m_translateCaps;
  LeaveCriticalSection(&m_translateLock);
  return caps;
}

void CTapiApplication::FlushTranslateCaps() {
  EnterCriticalSection(&m_translateLock);
  TapiFree(m_translateCaps);
  m_translateCaps = nullptr;
  // Rises on each flush, even when nothing was cached, so a changed number shows that earlier caps
  // are out of date.
  ++m_translateGeneration;
  LeaveCriticalSection(&m_translateLock);
}

LONG CTapiApplication::SetCurrentLocation(DWORD locationId) {
  LONG r = qztapi::lineSetCurrentLocation(m_hLineApp, locationId);
  // Flushes whether or not the call succeeded; the cost is at most one more fetch.
  FlushTranslateCaps();
  return r;
}

LONG CTapiApplication::RegisterRequestRecipient(DWORD_PTR instance, DWORD requestMode, DWORD enable,
                                                RequestHandler handler) {
  // One handler serves all LINE_REQUEST events. A different one is refused before TAPI is asked,
  // while the same one may register again, for instance for another request mode.
  if (m_requestHandler && m_requestHandler != handler) return LINEERR_OPERATIONFAILED;
  LONG r = qztapi::lineRegisterRequestRecipient(m_hLineApp, instance, requestMode, enable);
  if (r == 0) m_requestHandler = handler;
  return r;
}

void CTapiApplication::PumpTapiWindows(LPARAM all) {
  EnumThreadWindows(GetCurrentThreadId(), PumpTapiWindowProc, all);
  EnumThreadWindows(GetCurrentThreadId(), PumpTapiWindowProc, all);
}

void CTapiApplication::RouteLineEvent(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2,
                                      DWORD_PTR p3) {
  if (message == LINE_LINEDEVSTATE) {
    // A translation change can arrive wrapped in a REINIT, with the real message in p2 and its
    // first parameter in p3. This test must precede the plain REINIT one, or a mere change of
    // location or card would mark the whole session for a restart.
    if (p1 == LINEDEVSTATE_REINIT && p2 == LINE_LINEDEVSTATE && p3 == LINEDEVSTATE_TRANSLATECHANGE) {
      FlushTranslateCaps();
    } else if (p1 == LINEDEVSTATE_REINIT) {
      // Only a mark: nothing is restarted inside the callback, and a successful ShutdownLine
      // clears it.
      m_bLineReinit = TRUE;
    } else if (p1 == LINEDEVSTATE_TRANSLATECHANGE) {
      FlushTranslateCaps();
    }
  } else if (message == LINE_REQUEST) {
    // The instance here is the one given to RegisterRequestRecipient, not a line pointer, so the
    // event never goes on to the lines.
    if (m_requestHandler) m_requestHandler(this, instance, p1, p2, p3);
    return;
  } else if (message == LINE_CREATE) {
    // The device count was read by InitializeLine, so a new device stays out of reach until the
    // session is started again.
    m_bLineReinit = TRUE;
  }
  // The instance is only compared with the registered lines: a foreign value names nothing.
  for (CTapiLine* line : m_lines) {
    if (reinterpret_cast<DWORD_PTR>(line) == instance) {
      line->OnEvent(message, device, instance, p1, p2, p3);
      // Leaving at once also matters because a handler may have changed m_lines, which would make
      // the loop's iterator invalid.
      return;
    }
  }
}

BOOL CTapiApplication::ReadHandleRecord(LPCSTR, LPCSTR valueName, void* buffer, DWORD size) {
  HKEY key = nullptr;
  // Creates the key when it is missing, so on a first run the call succeeds and it is the value
  // query below that fails.
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, HandleRecordKey().c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return FALSE;
  }
  DWORD type = 0, got = size;
  LONG r = RegQueryValueExA(key, valueName, nullptr, &type, static_cast<LPBYTE>(buffer), &got);
  RegCloseKey(key);
  // Type and length must both fit: for a 4-byte token, a 2-byte value or a REG_DWORD counts as no
  // record.
  return r == ERROR_SUCCESS && type == REG_BINARY && got == size;
}

BOOL CTapiApplication::WriteHandleRecord(LPCSTR, LPCSTR valueName, const void* buffer, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, HandleRecordKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return FALSE;
  }
  LONG r = RegSetValueExA(key, valueName, 0, REG_BINARY, static_cast<const BYTE*>(buffer), size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

BOOL CNamedTapiApplication::Init(LPCSTR exeName, LPCSTR programKey) {
  m_exeName = exeName;
  // All five records are read before any is cleared or rewritten; InitializeLine below stores a
  // new token under one of the same names.
  const DWORD call = ReadToken(kCallHandleRecord);
  const DWORD line = ReadToken(kLineHandleRecord);
  const DWORD lineApp = ReadToken(kLineAppHandleRecord);
  const DWORD phone = ReadToken(kPhoneHandleRecord);
  const DWORD phoneApp = ReadToken(kPhoneAppHandleRecord);
  // Stale values name nothing: handles are per-process tokens checked by kind, so results are ignored.
  if (call) {
    // Handles left from an earlier run are released from the inside out: the call before its line,
    // the line before its session, and the phone before the phone session. Each record is zeroed
    // so that the next start does not repeat the release.
    qztapi::lineDrop(TapiHandle<HCALL>(call), nullptr, 0);
    qztapi::lineDeallocateCall(TapiHandle<HCALL>(call));
    WriteHandleToken(kCallHandleRecord, 0);
  }
  if (phone) {
    qztapi::phoneClose(TapiHandle<HPHONE>(phone));
    WriteHandleToken(kPhoneHandleRecord, 0);
  }
  if (phoneApp) {
    qztapi::phoneShutdown(TapiHandle<HPHONEAPP>(phoneApp));
    WriteHandleToken(kPhoneAppHandleRecord, 0);
  }
  if (line) {
    qztapi::lineClose(TapiHandle<HLINE>(line));
    WriteHandleToken(kLineHandleRecord, 0);
  }
  if (lineApp) {
    qztapi::lineShutdown(TapiHandle<HLINEAPP>(lineApp));
    WriteHandleToken(kLineAppHandleRecord, 0);
  }
  if (InitializeLine(exeName) != 0) return FALSE;
  // If this fails, the line session started above stays open until Shutdown, and m_programKey is
  // not set.
  if (InitializePhone(exeName) != 0) return FALSE;
  m_programKey = programKey;
  return TRUE;
}

// Addresses.

CTapiAddress::CTapiAddress(CTapiLine* line, DWORD addressId) : m_addressId(addressId), m_deviceId(line->GetDeviceId()) {
  // The longest result, "Address 4294967295", takes 18 characters and the terminator, so 32 bytes
  // are enough.
  char name[32];
  std::snprintf(name, sizeof name, "Address %lu", static_cast<unsigned long>(addressId));
  m_name = name;
  if (CTapiApplication* app = GetTapiApplication()) {
    // The device id comes from the line at construction, so a line must have its m_deviceId set
    // before it creates addresses; TakeDevice keeps that order.
    m_caps = tapirec::FetchAs<LINEADDRESSCAPS>(kLineAddressCapsStart, tapirec::kMaxGrowths, [&](LINEADDRESSCAPS* c) {
      return app->GetAddressCaps(m_deviceId, m_addressId, kTapiLineApiVersion, 0, c);
    });
  }
}

CTapiAddress::~CTapiAddress() { TapiFree(m_caps); }

// The name from the caps wins; if the caps are missing or unusable, or the name in them is empty,
// the made-up one such as "Address 0" is returned.
CString CTapiAddress::GetAddressName() const {
  if (m_caps && tapirec::Usable(m_caps, sizeof(LINEADDRESSCAPS))) {
    CString text = tapirec::Text(m_caps, sizeof(LINEADDRESSCAPS), m_caps->dwAddressSize, m_caps->dwAddressOffset);
    if (!text.IsEmpty()) return text;
  }
  return m_name;
}

// Lines.

CTapiLine::CTapiLine() = default;

CTapiLine::~CTapiLine() {
  for (CTapiAddress* a : m_addresses) delete a;
  m_addresses.clear();
  // Calls go while the line is still open, since their destructors hand their handles back to
  // TAPI; the FreeCalls inside Close then finds none.
  FreeCalls();
  if (m_hLine) Close();
  if (CTapiApplication* app = GetTapiApplication()) app->UnregisterLine(this);
  TapiFree(m_devCaps);
  m_devCaps = nullptr;
  m_deviceId = 0xFFFFFFFF;
}

CTapiAddress* CTapiLine::CreateAddress(DWORD addressId) { return new CTapiAddress(this, addressId); }

LONG CTapiLine::Open(DWORD privileges, DWORD mediaModes) {
  CTapiApplication* app = GetTapiApplication();
  if (!app) return LINEERR_UNINITIALIZED;
  // The line's own address is the instance value that RouteLineEvent later compares with its list;
  // an unregistered line can open but gets no events.
  LONG r = app->LineOpen(m_deviceId, &m_hLine, kTapiLineApiVersion, 0, reinterpret_cast<DWORD_PTR>(this), privileges,
                         mediaModes, nullptr);
  // Picks up calls already present on the line. Its result is not reported: Open has succeeded by
  // then.
  if (r == 0) GetNewCalls(nullptr);
  return r;
}

LONG CTapiLine::Close() {
  CTapiApplication* app = GetTapiApplication();
  LONG r = app ? app->LineClose(m_hLine) : qztapi::lineClose(m_hLine);
  // If TAPI refuses to close, the handle and the call objects are kept, so Close can be tried
  // again.
  if (r == 0) {
    FreeCalls();
    m_hLine = nullptr;
  }
  return r;
}

// With out given, the caller takes the block and frees it with TapiFree; without it only the
// result code is of use.
LONG CTapiLine::GetID(DWORD addressId, HCALL call, DWORD select, VARSTRING** out, LPCSTR deviceClass) {
  LONG r = 0;
  VARSTRING* v = tapirec::FetchAs<VARSTRING>(
      kVarStringStart, tapirec::kMaxGrowths,
      [&](VARSTRING* s) { return qztapi::lineGetID(m_hLine, addressId, call, select, s, deviceClass); }, &r);
  if (out) {
    *out = v;
  } else {
    TapiFree(v);
  }
  return r;
}

// Adds an object for each listed call the line does not know yet. The list itself goes to the
// caller if out is given and is freed otherwise.
LONG CTapiLine::GetNewCalls(LINECALLLIST** out) {
  if (out) *out = nullptr;
  LONG r = 0;
  LINECALLLIST* list = tapirec::FetchAs<LINECALLLIST>(
      kLineCallListStart, tapirec::kMaxGrowths,
      [&](LINECALLLIST* l) { return qztapi::lineGetNewCalls(m_hLine, 0, LINECALLSELECT_LINE, l); }, &r);
  if (list && tapirec::Usable(list, sizeof(LINECALLLIST))) {
    for (DWORD i = 0; i < list->dwCallsNumEntries; ++i) {
      DWORD token = 0;
      // Stops at the first entry that cannot be read from the record; calls added before it
      // remain.
      if (!tapirec::Entry(list, sizeof(LINECALLLIST), list->dwCallsNumEntries, list->dwCallsOffset, i, token)) break;
      // The FindCall test keeps one live object per handle, even if a token is listed twice or the
      // method runs again.
      if (token != 0 && !FindCall(TapiHandle<HCALL>(token))) m_calls.push_back(CreateCall(TapiHandle<HCALL>(token)));
    }
  }
  if (out) {
    *out = list;
  } else {
    TapiFree(list);
  }
  return r;
}

LONG CTapiLine::GetNumRings(DWORD addressId, DWORD* rings) {
  return qztapi::lineGetNumRings(m_hLine, addressId, rings);
}

// Starts a call on a new object whose handle slot TAPI fills. Say lineMakeCall returns 17: without
// wait, or on a time-out, 17 comes back and the object stays, as the reply may still arrive. With
// a reply of 0, 0 comes back. With a negative reply the object is deleted, *out is null and the
// error comes back.
LONG CTapiLine::MakeCall(CTapiCall** out, LPCSTR destination, DWORD countryCode, const LINECALLPARAMS* params,
                         BOOL wait) {
  // A null handle makes GetCall create a fresh object that is already listed in m_calls, so each
  // failure path must take it out through RemoveCall.
  CTapiCall* call = GetCall(nullptr);
  if (out) *out = call;
  if (!call) return LINEERR_NOMEM;
  LONG r = qztapi::lineMakeCall(m_hLine, call->GetCallHandleSlot(), destination, countryCode, params);
  if (r < 0) {
    RemoveCall(call);
    if (out) *out = nullptr;
    return r;
  }
  if (!wait) return r;
  LONG result = 0;
  if (!WaitForReply(r, &result, kTapiReplyWaitMs)) return r;
  if (result < 0) {
    RemoveCall(call);
    if (out) *out = nullptr;
  }
  return result;
}

LONG CTapiLine::SetNumRings(DWORD addressId, DWORD rings) { return qztapi::lineSetNumRings(m_hLine, addressId, rings); }

LONG CTapiLine::SetStatusMessages(DWORD lineStates, DWORD addressStates) {
  return qztapi::lineSetStatusMessages(m_hLine, lineStates, addressStates);
}

LONG CTapiLine::SetTollList(LPCSTR address, DWORD option) {
  CTapiApplication* app = GetTapiApplication();
  return app ? app->SetTollList(m_deviceId, address, option) : LINEERR_UNINITIALIZED;
}

CTapiCall* CTapiLine::CreateCall(HCALL call) { return new CTapiCall(this, call); }

const TapiEventMap* CTapiLine::GetEventMap() const {
  // The fourth number picks the case in DispatchEvent and must fit the handler's parameters: 5 is
  // a call and one value, 7 a call and three. A filter flag of 0 accepts any p1. The kTapiMapEnd
  // entry has to stay last, as it ends the search.
  static const TapiEventEntry<CTapiLine> entries[] = {
      {LINE_CALLINFO, 0, 0, 5, TapiHandler<CTapiLine>(&CTapiLine::OnCallInfo)},
      {LINE_CALLSTATE, 0, 0, 7, TapiHandler<CTapiLine>(&CTapiLine::OnCallState)},
      {kTapiMapEnd, 0, 0, 0, nullptr},
  };
  static const TapiEventMap map{nullptr, entries};
  return &map;
}

void CTapiLine::OnEvent(DWORD message, DWORD device, DWORD_PTR, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  // Replies are recorded before the map is searched, so WaitForReply works although the map has no
  // LINE_REPLY entry.
  if (message == LINE_REPLY) RecordReply(p1, p2);
  // Searches this map, then its bases; the first match gets the event and ends the search. An
  // entry with its flag set and a filter value of 4 is passed over unless p1 is 4.
  for (const TapiEventMap* map = GetEventMap(); map; map = map->base) {
    for (const TapiEventEntry<CTapiLine>* e = map->entries; e->message != kTapiMapEnd; ++e) {
      if (e->message != message) continue;
      if (e->filterFlag != 0 && e->filterValue != p1) continue;
      DispatchEvent(*e, device, p1, p2, p3);
      return;
    }
  }
}

void CTapiLine::DispatchEvent(const TapiEventEntry<CTapiLine>& e, DWORD device, DWORD_PTR p1, DWORD_PTR p2,
                              DWORD_PTR p3) {
  const DWORD a = static_cast<DWORD>(p1), b = static_cast<DWORD>(p2), c = static_cast<DWORD>(p3);
  const TapiEventHandler<CTapiLine>& h = e.handler;
  switch (e.signature) {
    case 0:
      (this->*h.h0)();
      break;
    case 1:
      (this->*h.h1)(a);
      break;
    case 2:
      (this->*h.h2)(a, b);
      break;
    case 3:
      (this->*h.h3)(a, b, c);
      break;
    // In cases 4 to 7 the device value is a call handle. GetCall finds its object or makes one, so
    // a call first seen through an event gets listed here; it gives null for a handle TAPI calls
    // invalid, and handlers must test for that.
    case 4:
      (this->*h.h4)(GetCall(TapiHandle<HCALL>(device)));
      break;
    case 5:
      (this->*h.h5)(GetCall(TapiHandle<HCALL>(device)), a);
      break;
    case 6:
      (this->*h.h6)(GetCall(TapiHandle<HCALL>(device)), a, b);
      break;
    case 7:
      (this->*h.h7)(GetCall(TapiHandle<HCALL>(device)), a, b, c);
      break;
    default:
      break;
  }
}

// Switches the line to another device and takes ownership of caps, which must not be the block
// already in m_devCaps because that one is freed first.
void CTapiLine::TakeDevice(DWORD index, LINEDEVCAPS* caps) {
  CTapiApplication* app = GetTapiApplication();
  if (app) app->UnregisterLine(this);
  TapiFree(m_devCaps);
  m_devCaps = caps;
  m_deviceId = index;
  // Needs the new caps in place, since RegisterLine turns away a line without them.
  if (app) app->RegisterLine(this);
  // Old addresses carry the former device's id and caps, so they are rebuilt; pointers obtained
  // from FindAddress end here.
  for (CTapiAddress* a : m_addresses) delete a;
  m_addresses.clear();
  // At most 64 address objects are made: a device reporting 100 gets ids 0 to 63, and
  // FindAddress(70) gives null although GetNumAddresses still says 100.
  const DWORD count = std::min<DWORD>(GetNumAddresses(), 64);
  for (DWORD i = 0; i < count; ++i)
    if (CTapiAddress* a = CreateAddress(i)) m_addresses.push_back(a);
}

BOOL CTapiLine::SelectDevice(DWORD index) {
  CTapiApplication* app = GetTapiApplication();
  if (!app || index >= app->GetNumLineDevices()) return FALSE;
  // Fetched before anything is changed, so a failure leaves the line on its present device.
  LINEDEVCAPS* caps = app->GetLineDevCaps(index);
  if (!caps) return FALSE;
  TakeDevice(index, caps);
  return TRUE;
}

namespace {
CString CapsLineName(const LINEDEVCAPS* caps) {
  if (!tapirec::Usable(caps, sizeof(LINEDEVCAPS))) return CString();
  return tapirec::Text(caps, sizeof(LINEDEVCAPS), caps->dwLineNameSize, caps->dwLineNameOffset);
}
}  // namespace

BOOL CTapiLine::SelectDeviceByName(LPCSTR name) {
  CTapiApplication* app = GetTapiApplication();
  if (!app || !name) return FALSE;
  // Compare is case-sensitive, so "Modem" does not match "modem". An empty name matches a device
  // whose caps hold no name.
  return SelectFirst([&](const LINEDEVCAPS* caps) { return CapsLineName(caps).Compare(name) == 0; });
}

BOOL CTapiLine::SelectDeviceByPermanentId(DWORD id) {
  return SelectFirst([id](const LINEDEVCAPS* caps) {
    return tapirec::Usable(caps, sizeof(LINEDEVCAPS)) && caps->dwPermanentLineID == id;
  });
}

// Shared by both searches: match judges each device's caps, and on success the index and the caps
// block found go to TakeDevice, which keeps the block. With no match the line stays as it was.
template <class Match>
BOOL CTapiLine::SelectFirst(Match match) {
  CTapiApplication* app = GetTapiApplication();
  if (!app) return FALSE;
  DWORD index = 0;
  LINEDEVCAPS* caps = nullptr;
  if (!FindTapiDevice(
          app->GetNumLineDevices(), [app](DWORD i) { return app->GetLineDevCaps(i); }, match, index, caps))
    return FALSE;
  TakeDevice(index, caps);
  return TRUE;
}

DWORD CTapiLine::GetPermanentLineId() const {
  // 0xFFFFFFFF means no usable caps, so it should not be used as an id to search for.
  return tapirec::Usable(m_devCaps, sizeof(LINEDEVCAPS)) ? m_devCaps->dwPermanentLineID : 0xFFFFFFFF;
}

DWORD CTapiLine::GetNumAddresses() const {
  return tapirec::Usable(m_devCaps, sizeof(LINEDEVCAPS)) ? m_devCaps->dwNumAddresses : 0;
}

CString CTapiLine::GetLineName() const { return CapsLineName(m_devCaps); }

CTapiAddress* CTapiLine::FindAddress(DWORD addressId) const {
  for (CTapiAddress* a : m_addresses)
    if (a->GetAddressId() == addressId) return a;
  return nullptr;
}

CTapiAddress* CTapiLine::FindAddressByName(LPCSTR name) const {
  for (CTapiAddress* a : m_addresses)
    if (name && a->GetAddressName().Compare(name) == 0) return a;
  return nullptr;
}

void CTapiLine::RecordReply(DWORD_PTR requestId, DWORD_PTR result) {
  // Replies that come while nobody waits are dropped.
  if (!m_bWaiting) return;
  // The awaited reply, once kept, is never displaced by another request's.
  if (m_bReplied) return;
  m_replyRequest = requestId;
  m_replyResult = static_cast<LONG>(result);
  // Only the awaited id ends the wait. When 12 is awaited, a reply for 11 is stored but leaves the
  // flag false; 12 overwrites it and sets the flag, and a later 13 is ignored.
  m_bReplied = static_cast<LONG>(requestId) == m_awaitedRequest;
}

// Pumps until RecordReply sees requestId or the time runs out. The awaited id and the reply are
// members, so one wait per line can run at a time; a handler run by the pump must not start
// another on the same line.
BOOL CTapiLine::WaitForReply(LONG requestId, LONG* result, DWORD timeoutMs) {
  m_bWaiting = TRUE;
  m_awaitedRequest = requestId;
  m_bReplied = false;
  m_replyRequest = 0;
  const bool got = TapiWaitLoop(m_bReplied, timeoutMs, 1);
  // Written only on success: after a time-out the caller's value is untouched, and a stored reply
  // to another request never gets out.
  if (got && result) *result = m_replyResult;
  m_bWaiting = FALSE;
  m_bReplied = false;
  m_awaitedRequest = 0;
  m_replyRequest = 0;
  m_replyResult = 0;
  return got ? TRUE : FALSE;
}

CTapiCall* CTapiLine::GetCall(HCALL handle) {
  // Only the invalid-handle error is final; after any other status error the handle is still
  // looked up or given an object.
  if (handle && GetCallStatus(handle) == LINEERR_INVALCALLHANDLE) return nullptr;
  if (handle)
    if (CTapiCall* call = FindCall(handle)) return call;
  // A null handle always arrives here and gets a new object, which is how MakeCall obtains one
  // before TAPI has given a handle.
  CTapiCall* call = CreateCall(handle);
  if (call) m_calls.push_back(call);
  return call;
}

CTapiCall* CTapiLine::FindCall(HCALL handle) const {
  // Deallocated objects are skipped because TAPI may use the same handle value again for another
  // call.
  for (CTapiCall* call : m_calls)
    if (!call->IsDeallocated() && call->GetCallHandle() == handle) return call;
  return nullptr;
}

int CTapiLine::CountCalls(BOOL all) const {
  int n = 0;
  for (CTapiCall* call : m_calls)
    if (all || !call->IsDeallocated()) ++n;
  return n;
}

// Start with position 0. It ends up one past the call returned: with a deallocated call at 0 and a
// live one at 1, all at FALSE returns the second and leaves 2. If that call is then removed, lower
// position by one, or the next call is skipped.
CTapiCall* CTapiLine::GetNextCall(size_t& position, BOOL all) const {
  while (position < m_calls.size()) {
    CTapiCall* call = m_calls[position++];
    if (all || !call->IsDeallocated()) return call;
  }
  return nullptr;
}

// Deletes the object only if this line lists it; any other pointer gives FALSE and is not touched.
BOOL CTapiLine::RemoveCall(CTapiCall* call) {
  auto it = std::find(m_calls.begin(), m_calls.end(), call);
  if (it == m_calls.end()) return FALSE;
  m_calls.erase(it);
  delete call;
  return TRUE;
}

void CTapiLine::FreeCalls() {
  std::vector<CTapiCall*> calls;
  calls.swap(m_calls);
  for (CTapiCall* call : calls) delete call;
}

// Serves as a test of the handle: the status record is thrown away and the code returned. A null
// handle counts as good, since a call not yet placed has none.
LONG CTapiLine::GetCallStatus(HCALL handle) {
  if (!handle) return 0;
  LONG r = 0;
  void* status = tapirec::FetchAs<LINECALLSTATUS>(
      kLineCallStatusStart, 1, [&](LINECALLSTATUS* s) { return qztapi::lineGetCallStatus(handle, s); }, &r);
  TapiFree(status);
  return r;
}

LONG CTapiLine::ConfigDialog(HWND parent, LPCSTR deviceClass) {
  return qztapi::lineConfigDialog(m_deviceId, parent, deviceClass);
}

LONG CTapiLine::TranslateAddress(LPCSTR address, const CTapiCallingCard* card, DWORD flags, LINETRANSLATEOUTPUT** out) {
  if (out) *out = nullptr;
  CTapiApplication* app = GetTapiApplication();
  if (!app) return LINEERR_UNINITIALIZED;
  DWORD cardId = 0;
  if (card) {
    // The override flag makes TAPI use this card in place of the current one; without a card the
    // id stays 0 and the caller's flags go through unchanged.
    cardId = card->GetPermanentId();
    flags |= LINETRANSLATEOPTION_CARDOVERRIDE;
  }
  LONG r = 0;
  LINETRANSLATEOUTPUT* output = tapirec::FetchAs<LINETRANSLATEOUTPUT>(
      kLineTranslateOutputStart, tapirec::kMaxGrowths,
      [&](LINETRANSLATEOUTPUT* o) { return app->TranslateAddress(m_deviceId, address, cardId, flags, o); }, &r);
  if (out) {
    *out = output;
  } else {
    TapiFree(output);
  }
  return r;
}

LONG CTapiLine::TranslateDialog(HWND parent, LPCSTR address) {
  CTapiApplication* app = GetTapiApplication();
  return app ? app->TranslateDialog(m_deviceId, parent, address) : LINEERR_UNINITIALIZED;
}

void CTapiLine::OnCallInfo(CTapiCall* call, DWORD) {
  if (call) call->RefreshCallInfo();
}

void CTapiLine::OnCallState(CTapiCall* call, DWORD state, DWORD, DWORD) {
  // Only the TAPI handle is released. The object stays in m_calls, marked as deallocated, so
  // pointers to it remain valid until RemoveCall or FreeCalls.
  if (call && state == LINECALLSTATE_IDLE && m_bAutoDeallocate) call->Deallocate();
}

// Calls.

CTapiCall::CTapiCall(CTapiLine* line, HCALL call) : m_line(line), m_hCall(call) {
  // An object made for an outgoing call has no handle yet; its info is fetched later, on the first
  // GetCallInfo or a LINE_CALLINFO event.
  if (m_hCall) GetCallInfo();
}

CTapiCall::~CTapiCall() {
  TapiFree(m_info);
  // Skipped after a successful Deallocate, so that a handle is not given back twice.
  if (!m_bDeallocated) qztapi::lineDeallocateCall(m_hCall);
}

// Turns a request id into its final result. Zero and negative codes are already final. For an id
// of 21 the reply's code is returned, or 21 itself if the wait times out, so a positive result
// means still pending.
LONG CTapiCall::Waited(LONG result, BOOL wait) {
  if (result <= 0 || !wait || !m_line) return result;
  LONG reply = 0;
  return m_line->WaitForReply(result, &reply, kTapiReplyWaitMs) ? reply : result;
}

LONG CTapiCall::Answer(LPCSTR info, DWORD size, BOOL wait) {
  return Waited(qztapi::lineAnswer(m_hCall, info, size), wait);
}

LONG CTapiCall::Deallocate() {
  LONG r = qztapi::lineDeallocateCall(m_hCall);
  // Marked only on success; after a failure the call still counts as live and the destructor tries
  // again.
  if (r == 0) m_bDeallocated = TRUE;
  return r;
}

LONG CTapiCall::Dial(LPCSTR destination, DWORD countryCode, BOOL wait) {
  return Waited(qztapi::lineDial(m_hCall, destination, countryCode), wait);
}

LONG CTapiCall::Drop(LPCSTR info, DWORD size, BOOL wait) { return Waited(qztapi::lineDrop(m_hCall, info, size), wait); }

LONG CTapiCall::GenerateDigits(DWORD mode, LPCSTR digits, DWORD duration) {
  return qztapi::lineGenerateDigits(m_hCall, mode, digits, duration);
}

LONG CTapiCall::GenerateTone(DWORD mode, DWORD duration, DWORD count, const LINEGENERATETONE* tones) {
  return qztapi::lineGenerateTone(m_hCall, mode, duration, count, tones);
}

LONG CTapiCall::Handoff(LPCSTR fileName, DWORD mediaMode) { return qztapi::lineHandoff(m_hCall, fileName, mediaMode); }
LONG CTapiCall::Hold() { return qztapi::lineHold(m_hCall); }
LONG CTapiCall::MonitorDigits(DWORD modes) { return qztapi::lineMonitorDigits(m_hCall, modes); }
LONG CTapiCall::MonitorMedia(DWORD modes) { return qztapi::lineMonitorMedia(m_hCall, modes); }
LONG CTapiCall::MonitorTones(const LINEMONITORTONE* tones, DWORD count) {
  return qztapi::lineMonitorTones(m_hCall, tones, count);
}

LONG CTapiCall::SetCallParams(DWORD bearerMode, DWORD minRate, DWORD maxRate, const LINEDIALPARAMS* dialParams,
                              BOOL wait) {
  return Waited(qztapi::lineSetCallParams(m_hCall, bearerMode, minRate, maxRate, dialParams), wait);
}

LONG CTapiCall::SetMediaMode(DWORD modes) { return qztapi::lineSetMediaMode(m_hCall, modes); }

// The block is cached and stays owned by the call. Later changes show only after RefreshCallInfo.
const LINECALLINFO* CTapiCall::GetCallInfo() {
  if (!m_info) {
    m_info = tapirec::FetchAs<LINECALLINFO>(kLineCallInfoStart, tapirec::kMaxGrowths,
                                            [&](LINECALLINFO* i) { return qztapi::lineGetCallInfo(m_hCall, i); });
  }
  return m_info;
}

const LINECALLINFO* CTapiCall::RefreshCallInfo() {
  // Ends any pointer an earlier GetCallInfo returned. LINE_CALLINFO events come here too, so such
  // a pointer must not be held across a wait or message pump.
  TapiFree(m_info);
  m_info = nullptr;
  return GetCallInfo();
}

// Reads one text from the cached info through the size and offset fields the caller names; both
// must belong to the same item. It never fetches, so without usable info the text is empty.
CString CTapiCall::InfoText(DWORD LINECALLINFO::*size, DWORD LINECALLINFO::*offset) const {
  if (!tapirec::Usable(m_info, sizeof(LINECALLINFO))) return CString();
  return tapirec::Text(m_info, sizeof(LINECALLINFO), m_info->*size, m_info->*offset);
}

DWORD CTapiCall::InfoFlags(DWORD LINECALLINFO::*flags) const {
  // Without usable info the answer is "unknown", not 0, so callers can test it like a value TAPI
  // supplied.
  return tapirec::Usable(m_info, sizeof(LINECALLINFO)) ? m_info->*flags : LINECALLPARTYID_UNKNOWN;
}

CString CTapiCall::GetCallerId() const {
  return InfoText(&LINECALLINFO::dwCallerIDSize, &LINECALLINFO::dwCallerIDOffset);
}
CString CTapiCall::GetCallerIdName() const {
  return InfoText(&LINECALLINFO::dwCallerIDNameSize, &LINECALLINFO::dwCallerIDNameOffset);
}
CString CTapiCall::GetCalledId() const {
  return InfoText(&LINECALLINFO::dwCalledIDSize, &LINECALLINFO::dwCalledIDOffset);
}
CString CTapiCall::GetCalledIdName() const {
  return InfoText(&LINECALLINFO::dwCalledIDNameSize, &LINECALLINFO::dwCalledIDNameOffset);
}
CString CTapiCall::GetConnectedId() const {
  return InfoText(&LINECALLINFO::dwConnectedIDSize, &LINECALLINFO::dwConnectedIDOffset);
}
CString CTapiCall::GetConnectedIdName() const {
  return InfoText(&LINECALLINFO::dwConnectedIDNameSize, &LINECALLINFO::dwConnectedIDNameOffset);
}
CString CTapiCall::GetRedirectionId() const {
  return InfoText(&LINECALLINFO::dwRedirectionIDSize, &LINECALLINFO::dwRedirectionIDOffset);
}
CString CTapiCall::GetRedirectionIdName() const {
  return InfoText(&LINECALLINFO::dwRedirectionIDNameSize, &LINECALLINFO::dwRedirectionIDNameOffset);
}
CString CTapiCall::GetRedirectingId() const {
  return InfoText(&LINECALLINFO::dwRedirectingIDSize, &LINECALLINFO::dwRedirectingIDOffset);
}
CString CTapiCall::GetRedirectingIdName() const {
  return InfoText(&LINECALLINFO::dwRedirectingIDNameSize, &LINECALLINFO::dwRedirectingIDNameOffset);
}
// The flags tell why an id text may be empty, for example because the caller's number is blocked
// or out of area.
DWORD CTapiCall::GetCallerIdFlags() const { return InfoFlags(&LINECALLINFO::dwCallerIDFlags); }
DWORD CTapiCall::GetCalledIdFlags() const { return InfoFlags(&LINECALLINFO::dwCalledIDFlags); }
DWORD CTapiCall::GetConnectedIdFlags() const { return InfoFlags(&LINECALLINFO::dwConnectedIDFlags); }
DWORD CTapiCall::GetRedirectionIdFlags() const { return InfoFlags(&LINECALLINFO::dwRedirectionIDFlags); }
DWORD CTapiCall::GetRedirectingIdFlags() const { return InfoFlags(&LINECALLINFO::dwRedirectingIDFlags); }
