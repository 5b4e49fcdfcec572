// The program's telephony class library over TAPI 1.4 (bound at run time from TAPI32.DLL): the
// application object that owns the process's line and phone registrations, line devices with their
// addresses and calls, the event maps through which TAPI's callbacks reach the objects, the wait for a
// request's reply, and the handle records that let the next start release what a crashed run left open.
// The phone classes are in tapiphone.h, locations and calling cards in tapilocation.h.
//
// Threading: UI thread only. TAPI delivers the callbacks on the thread that initialised the line and
// phone applications, through its "TapiDllWinClass" windows, whenever that thread dispatches them; the
// waits below dispatch only those windows. The translate-caps cache alone is locked.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "framework/object.h"
#include "kernel/sync.h"
#include "tapi/tapi.h"
#include "tapireader.h"

class CTapiLine;
class CTapiCall;
class CTapiAddress;
class CTapiTelephone;

inline constexpr DWORD kTapiLineApiVersion = TAPI_VERSION_1_4;
inline constexpr DWORD kTapiPhoneApiVersion = TAPI_VERSION_1_4;
inline constexpr DWORD kTapiReplyWaitMs = 20000;

// Starting sizes of the fetched records.
inline constexpr DWORD kLineDevCapsStart = 240;
inline constexpr DWORD kLineAddressCapsStart = 180;
inline constexpr DWORD kLineCallStatusStart = 36;
inline constexpr DWORD kLineCallListStart = 24;
inline constexpr DWORD kVarStringStart = 24;
inline constexpr DWORD kLineTranslateCapsStart = 44;
inline constexpr DWORD kLineTranslateOutputStart = 40;
inline constexpr DWORD kLineCallInfoStart = 296;
inline constexpr DWORD kPhoneCapsStart = 144;
inline constexpr DWORD kPhoneStatusStart = 100;

// The handle records: HKLM <program key>\QZTapi, 4-byte REG_BINARY values.
inline constexpr char kTapiHandleProgramKey[] = "SOFTWARE\\Velor\\Ombrel\\3.3.0.X";
inline constexpr char kLineAppHandleRecord[] = "LineAppHandle";
inline constexpr char kPhoneAppHandleRecord[] = "PhoneAppHandle";
inline constexpr char kLineHandleRecord[] = "LineHandle";
inline constexpr char kCallHandleRecord[] = "CallHandle";
inline constexpr char kPhoneHandleRecord[] = "PhoneHandle";

// A handle as its 32-bit token, and back.
inline DWORD TapiToken(const void* handle) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(handle)); }
template <class H>
H TapiHandle(DWORD token) {
  return reinterpret_cast<H>(static_cast<uintptr_t>(token));
}

// Event maps: per class, a table of {message, filter flag, filter value (compared with param1), handler
// signature, handler}, ended by message 0xFFFFFFFF, and the base class's map. Signatures 0-3 take
// (), (p1), (p1, p2), (p1, p2, p3); lines add 4-7: (call), (call, p1), (call, p1, p2), (call, p1, p2, p3).
inline constexpr DWORD kTapiMapEnd = 0xFFFFFFFF;
// A handler of any of the eight signatures, kept as the member pointer it is (no cast between member
// pointer types); the entry's signature says which one to call.
template <class T>
union TapiEventHandler {
  void (T::*h0)();
  void (T::*h1)(DWORD);
  void (T::*h2)(DWORD, DWORD);
  void (T::*h3)(DWORD, DWORD, DWORD);
  void (T::*h4)(CTapiCall*);
  void (T::*h5)(CTapiCall*, DWORD);
  void (T::*h6)(CTapiCall*, DWORD, DWORD);
  void (T::*h7)(CTapiCall*, DWORD, DWORD, DWORD);
  constexpr TapiEventHandler(std::nullptr_t) : h0(nullptr) {}
  constexpr TapiEventHandler(void (T::*f)()) : h0(f) {}
  constexpr TapiEventHandler(void (T::*f)(DWORD)) : h1(f) {}
  constexpr TapiEventHandler(void (T::*f)(DWORD, DWORD)) : h2(f) {}
  constexpr TapiEventHandler(void (T::*f)(DWORD, DWORD, DWORD)) : h3(f) {}
  constexpr TapiEventHandler(void (T::*f)(CTapiCall*)) : h4(f) {}
  constexpr TapiEventHandler(void (T::*f)(CTapiCall*, DWORD)) : h5(f) {}
  constexpr TapiEventHandler(void (T::*f)(CTapiCall*, DWORD, DWORD)) : h6(f) {}
  constexpr TapiEventHandler(void (T::*f)(CTapiCall*, DWORD, DWORD, DWORD)) : h7(f) {}
};
template <class T>
struct TapiEventEntry {
  using Handler = TapiEventHandler<T>;
  DWORD message;
  DWORD filterFlag;
  DWORD filterValue;
  int signature;
  Handler handler;
};
template <class T>
struct TapiEventMapOf {
  const TapiEventMapOf* base;
  const TapiEventEntry<T>* entries;
};
using TapiEventMap = TapiEventMapOf<CTapiLine>;
using TapiPhoneEventMap = TapiEventMapOf<CTapiTelephone>;

// A member function of T or of a class derived from it, as a table's handler.
template <class T, class D, class... A>
typename TapiEventEntry<T>::Handler TapiHandler(void (D::*fn)(A...)) {
  return typename TapiEventEntry<T>::Handler(static_cast<void (T::*)(A...)>(fn));
}

// The first device of 0..count-1 whose fetched capabilities match (the others freed); false when none.
template <class Caps, class Fetch, class Match>
bool FindTapiDevice(DWORD count, Fetch fetch, Match match, DWORD& index, Caps*& caps) {
  for (DWORD i = 0; i < count; ++i) {
    Caps* c = fetch(i);
    if (!c) continue;
    if (match(c)) {
      index = i;
      caps = c;
      return true;
    }
    TapiFree(c);
  }
  return false;
}

// Dispatches the queued messages of a window of class "TapiDllWinClass" (all of them, or one when
// `all` is 0); always continues the enumeration.
BOOL PumpTapiWindowProc(HWND window, LPARAM all);
void LineCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2,
                  DWORD_PTR param3);
void PhoneCallback(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2,
                   DWORD_PTR param3);

// The wait shared by lines, phones and the modem line: pumps TAPI's windows of this thread, sleeping
// message-aware in between, until done() holds or the time-out (0xFFFFFFFF: none) has passed since
// the call. The end is fixed when the wait begins.
bool TapiWaitLoop(const std::function<bool()>& done, DWORD timeoutMs, LPARAM pumpAll);
// The reply wait: until gotReply.
bool TapiWaitLoop(const bool& gotReply, DWORD timeoutMs, LPARAM pumpAll);

class CTapiApplication : public CObject {
  DECLARE_DYNAMIC(CTapiApplication)
  using RequestHandler = void (*)(CTapiApplication* app, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);

  CTapiApplication();
  ~CTapiApplication() override;

  virtual LONG LineOpen(DWORD deviceId, HLINE* line, DWORD apiVersion, DWORD extVersion, DWORD_PTR instance,
                        DWORD privileges, DWORD mediaModes, const LINECALLPARAMS* params);
  virtual LONG LineClose(HLINE line);
  virtual LONG PhoneOpen(DWORD deviceId, HPHONE* phone, DWORD apiVersion, DWORD extVersion, DWORD_PTR instance,
                         DWORD privilege);
  virtual LONG PhoneClose(HPHONE phone);

  LONG InitializeLine(LPCSTR appName);
  LONG ShutdownLine();
  LONG ReinitializeLine();
  BOOL Shutdown();
  DWORD GetNumLineDevices() const { return m_numLineDevices; }
  HLINEAPP GetLineAppHandle() const { return m_hLineApp; }
  BOOL GetLineReinitFlag() const { return m_bLineReinit; }
  // Fetched LINEDEVCAPS, freed by the caller with TapiFree; null on failure.
  LINEDEVCAPS* GetLineDevCaps(DWORD deviceId);
  BOOL RegisterLine(CTapiLine* line);
  BOOL UnregisterLine(CTapiLine* line);
  CTapiLine* FindLineByPermanentId(DWORD id) const;
  LONG GetAddressCaps(DWORD deviceId, DWORD addressId, DWORD apiVersion, DWORD extVersion, LINEADDRESSCAPS* caps);
  LONG SetTollList(DWORD deviceId, LPCSTR address, DWORD option);
  LONG TranslateAddress(DWORD deviceId, LPCSTR address, DWORD card, DWORD options, LINETRANSLATEOUTPUT* output);
  LONG TranslateDialog(DWORD deviceId, HWND parent, LPCSTR address);
  // The cached LINETRANSLATECAPS, fetched on first use; null on failure. It stays valid until a flush;
  // GetTranslateCapsGeneration counts the flushes, so a view can tell that its entry went.
  const LINETRANSLATECAPS* GetTranslateCaps();
  void FlushTranslateCaps();
  DWORD GetTranslateCapsGeneration() const { return m_translateGeneration; }
  LONG SetCurrentLocation(DWORD locationId);
  LONG RegisterRequestRecipient(DWORD_PTR instance, DWORD requestMode, DWORD enable, RequestHandler handler);
  void PumpTapiWindows(LPARAM all);
  void RouteLineEvent(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);

  // Phones (tapiphone.cpp).
  LONG InitializePhone(LPCSTR appName);
  LONG ShutdownPhone();
  LONG ReinitializePhone();
  DWORD GetNumPhoneDevices() const { return m_numPhoneDevices; }
  HPHONEAPP GetPhoneAppHandle() const { return m_hPhoneApp; }
  BOOL GetPhoneReinitFlag() const { return m_bPhoneReinit; }
  PHONECAPS* GetPhoneDevCaps(DWORD deviceId);
  BOOL RegisterPhone(CTapiTelephone* phone);
  BOOL UnregisterPhone(CTapiTelephone* phone);
  void RoutePhoneEvent(DWORD device, DWORD message, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);

  // The handle record key is always HKLM <kTapiHandleProgramKey>\QZTapi; `root` is not used.
  static BOOL ReadHandleRecord(LPCSTR root, LPCSTR valueName, void* buffer, DWORD size);
  static BOOL WriteHandleRecord(LPCSTR root, LPCSTR valueName, const void* buffer, DWORD size);
  static BOOL WriteHandleToken(LPCSTR valueName, DWORD token) {
    return WriteHandleRecord(nullptr, valueName, &token, sizeof token);
  }

 protected:
  DWORD m_reserved[3] = {4, 4, 4};
  BOOL m_bLineReinit = FALSE;
  HLINEAPP m_hLineApp = nullptr;
  DWORD m_numLineDevices = 0;
  RequestHandler m_requestHandler = nullptr;
  std::vector<CTapiLine*> m_lines;
  BOOL m_bPhoneReinit = FALSE;
  HPHONEAPP m_hPhoneApp = nullptr;
  DWORD m_numPhoneDevices = 0;
  std::vector<CTapiTelephone*> m_phones;
  LINETRANSLATECAPS* m_translateCaps = nullptr;
  CString m_appName;
  CRITICAL_SECTION m_translateLock{};
  DWORD m_translateGeneration = 0;
};

class CNamedTapiApplication : public CTapiApplication {
  DECLARE_DYNAMIC(CNamedTapiApplication)
  CNamedTapiApplication() = default;
  // Releases what the handle records say a previous run left open, then initialises the line and phone
  // applications; false when either fails.
  BOOL Init(LPCSTR exeName, LPCSTR programKey);
  LPCSTR GetProgramKey() const { return m_programKey; }
  LPCSTR GetExeName() const { return m_exeName; }

 private:
  CString m_programKey;
  CString m_exeName;
};

// The process's application object, or null.
CTapiApplication* GetTapiApplication();

class CTapiAddress : public CObject {
  DECLARE_DYNAMIC(CTapiAddress)
  CTapiAddress(CTapiLine* line, DWORD addressId);
  ~CTapiAddress() override;
  CString GetAddressName() const;
  DWORD GetAddressId() const { return m_addressId; }
  const LINEADDRESSCAPS* GetAddressCaps() const { return m_caps; }

 private:
  CString m_name;
  DWORD m_addressId;
  DWORD m_deviceId;
  LINEADDRESSCAPS* m_caps = nullptr;
};

class CTapiLine : public CObject {
  DECLARE_DYNAMIC(CTapiLine)
  CTapiLine();
  ~CTapiLine() override;

  virtual CTapiAddress* CreateAddress(DWORD addressId);
  virtual LONG Open(DWORD privileges, DWORD mediaModes);
  virtual LONG Close();
  virtual LONG GetID(DWORD addressId, HCALL call, DWORD select, VARSTRING** out, LPCSTR deviceClass);
  virtual LONG GetNewCalls(LINECALLLIST** out);
  virtual LONG GetNumRings(DWORD addressId, DWORD* rings);
  virtual LONG MakeCall(CTapiCall** call, LPCSTR destination, DWORD countryCode, const LINECALLPARAMS* params,
                        BOOL wait);
  virtual LONG SetNumRings(DWORD addressId, DWORD rings);
  virtual LONG SetStatusMessages(DWORD lineStates, DWORD addressStates);
  virtual LONG SetTollList(LPCSTR address, DWORD option);
  virtual CTapiCall* CreateCall(HCALL call);
  virtual void OnEvent(DWORD message, DWORD device, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  virtual const TapiEventMap* GetEventMap() const;

  BOOL SelectDevice(DWORD index);
  BOOL SelectDeviceByName(LPCSTR name);
  BOOL SelectDeviceByPermanentId(DWORD id);
  const LINEDEVCAPS* GetDevCaps() const { return m_devCaps; }
  DWORD GetDeviceId() const { return m_deviceId; }
  HLINE GetLineHandle() const { return m_hLine; }
  DWORD GetPermanentLineId() const;
  DWORD GetNumAddresses() const;
  CString GetLineName() const;
  CTapiAddress* FindAddress(DWORD addressId) const;
  CTapiAddress* FindAddressByName(LPCSTR name) const;

  // 1 when the reply came (its result in *result), 0 at the time-out (result untouched).
  BOOL WaitForReply(LONG requestId, LONG* result, DWORD timeoutMs);
  void RecordReply(DWORD_PTR requestId, DWORD_PTR result);
  CTapiCall* GetCall(HCALL call);
  CTapiCall* FindCall(HCALL call) const;
  int CountCalls(BOOL all = FALSE) const;
  // Walks the live call objects (or all); `position` starts at 0.
  CTapiCall* GetNextCall(size_t& position, BOOL all = FALSE) const;
  BOOL RemoveCall(CTapiCall* call);
  void FreeCalls();
  LONG GetCallStatus(HCALL call);
  LONG ConfigDialog(HWND parent, LPCSTR deviceClass);
  // With a calling card, its permanent id and the card-override flag. The output for the caller.
  LONG TranslateAddress(LPCSTR address, const class CTapiCallingCard* card, DWORD flags, LINETRANSLATEOUTPUT** out);
  LONG TranslateDialog(HWND parent, LPCSTR address);
  void SetAutoDeallocate(BOOL on) { m_bAutoDeallocate = on; }

  void OnCallInfo(CTapiCall* call, DWORD states);
  void OnCallState(CTapiCall* call, DWORD state, DWORD detail, DWORD privilege);

 protected:
  void DispatchEvent(const TapiEventEntry<CTapiLine>& entry, DWORD device, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  void TakeDevice(DWORD index, LINEDEVCAPS* caps);
  template <class Match>
  BOOL SelectFirst(Match match);

  std::vector<CTapiAddress*> m_addresses;
  DWORD m_deviceId = 0xFFFFFFFF;
  BOOL m_bWaiting = FALSE;
  HLINE m_hLine = nullptr;
  LONG m_awaitedRequest = 0;
  DWORD_PTR m_replyRequest = 0;
  LONG m_replyResult = 0;
  bool m_bReplied = false;
  std::vector<CTapiCall*> m_calls;
  BOOL m_bAutoDeallocate = TRUE;
  LINEDEVCAPS* m_devCaps = nullptr;
};

class CTapiCall : public CObject {
  DECLARE_DYNAMIC(CTapiCall)
  CTapiCall(CTapiLine* line, HCALL call);
  ~CTapiCall() override;

  virtual LONG Answer(LPCSTR userUserInfo, DWORD size, BOOL wait);
  virtual LONG Deallocate();
  virtual LONG Dial(LPCSTR destination, DWORD countryCode, BOOL wait);
  virtual LONG Drop(LPCSTR userUserInfo, DWORD size, BOOL wait);
  virtual LONG GenerateDigits(DWORD mode, LPCSTR digits, DWORD duration);
  virtual LONG GenerateTone(DWORD mode, DWORD duration, DWORD count, const LINEGENERATETONE* tones);
  virtual LONG Handoff(LPCSTR fileName, DWORD mediaMode);
  virtual LONG Hold();
  virtual LONG MonitorDigits(DWORD modes);
  virtual LONG MonitorMedia(DWORD modes);
  virtual LONG MonitorTones(const LINEMONITORTONE* tones, DWORD count);
  virtual LONG SetCallParams(DWORD bearerMode, DWORD minRate, DWORD maxRate, const LINEDIALPARAMS* dialParams,
                             BOOL wait);
  virtual LONG SetMediaMode(DWORD modes);

  const LINECALLINFO* GetCallInfo();
  const LINECALLINFO* RefreshCallInfo();
  HCALL GetCallHandle() const { return m_hCall; }
  HCALL* GetCallHandleSlot() { return &m_hCall; }
  BOOL IsDeallocated() const { return m_bDeallocated; }
  CTapiLine* GetLine() const { return m_line; }

  CString GetCallerId() const;
  CString GetCallerIdName() const;
  CString GetCalledId() const;
  CString GetCalledIdName() const;
  CString GetConnectedId() const;
  CString GetConnectedIdName() const;
  CString GetRedirectionId() const;
  CString GetRedirectionIdName() const;
  CString GetRedirectingId() const;
  CString GetRedirectingIdName() const;
  DWORD GetCallerIdFlags() const;
  DWORD GetCalledIdFlags() const;
  DWORD GetConnectedIdFlags() const;
  DWORD GetRedirectionIdFlags() const;
  DWORD GetRedirectingIdFlags() const;

 protected:
  LONG Waited(LONG result, BOOL wait);
  CString InfoText(DWORD LINECALLINFO::*size, DWORD LINECALLINFO::*offset) const;
  DWORD InfoFlags(DWORD LINECALLINFO::*flags) const;

  BOOL m_bDeallocated = FALSE;
  CTapiLine* m_line;
  HCALL m_hCall;
  LINECALLINFO* m_info = nullptr;
};
