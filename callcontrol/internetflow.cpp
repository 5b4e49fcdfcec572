// CInternetCallControl: flow control of the received video, the connect rates and the dial-up queries.
#include <cstring>
#include <mutex>
#include <vector>

#include "bindings.h"
#include "capregistry.h"
#include "cfxcodes.h"
#include "h323channelhandler.h"
#include "internetcallcontrol.h"
#include "kernel/files.h"
#include "modules/modules.h"
#include "net/ras.h"
#include "videocontrol.h"
#include "registry/registry.h"
#include "vfxregkey.h"
#include "vfxtrace.h"

namespace cfx {
namespace {

// Binds the dial-up functions of RASAPI32.DLL at run time, answers queries about the dial-up speed
// and address, and steers the bit rate of the received video. The bound pointers and a use count
// sit in one shared object behind a mutex: the first acquire loads the library, the last release
// unloads it, and the queries return 0 while nothing is bound. The flow control methods work on
// the receive block under m_lock, which holds rates in units of 100 bits per second, less an
// offset of 188 units that is added back whenever a rate is reported. A new rate is requested in
// one method and recorded in another once it is accepted.
struct DialUpBinding {
  std::mutex mutex;
  HMODULE module = nullptr;
  int uses = 0;
  PFN_RasEnumConnectionsA enumConnections = nullptr;
  PFN_RasGetProjectionInfoA getProjection = nullptr;
  PFN_RasGetConnectStatusA getConnectStatus = nullptr;
  PFN_RnaGetDevicePort getDevicePort = nullptr;
};

// The function-local static is built on first use, and C++ guarantees that this happens once even
// when threads race.
DialUpBinding& TheDialUp() {
  static DialUpBinding binding;
  return binding;
}

// The shared ok flag means only the first missing function is traced; later lookups still run, but
// a failure there is silent.
template <class T>
T Bind(HMODULE module, const char* name, const char* missingTrace, bool& ok) {
  auto p = reinterpret_cast<T>(GetProcAddress(module, name));
  if (p == nullptr && ok) {
    VfxTrace(kTraceInfo, "%s", missingTrace);
    ok = false;
  }
  return p;
}

}  // namespace

// Each successful call needs one ReleaseDialUp. A failed call leaves the count at 0, so it needs
// no release and the next call tries the load again.
bool AcquireDialUp() {
  DialUpBinding& b = TheDialUp();
  std::lock_guard lock(b.mutex);
  if (b.uses > 0) {
    ++b.uses;
    return true;
  }
  // By full path from the system folder, never from wherever the search would find it first.
  char folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryA(folder, sizeof folder);
  HMODULE module = nullptr;
  // GetSystemDirectoryA returns 0 on failure and the required size when the buffer is too small,
  // so only a length below the buffer size means a usable path.
  if (length > 0 && length < sizeof folder) {
    module = LoadLibraryA((std::string(folder, length) + "\\RASAPI32.DLL").c_str());
  }
  if (module == nullptr) {
    VfxTrace(kTraceInfo, "Unable to load RASAPI32.DLL\n");
    return false;
  }
  bool ok = true;
  b.enumConnections = Bind<PFN_RasEnumConnectionsA>(module, "RasEnumConnectionsA",
                                                    "Unable to get address for pfrasEnumConnections\n", ok);
  b.getProjection = Bind<PFN_RasGetProjectionInfoA>(module, "RasGetProjectionInfoA",
                                                    "Unable to get address for pfrasGetProjectionInfo\n", ok);
  b.getConnectStatus = Bind<PFN_RasGetConnectStatusA>(module, "RasGetConnectStatusA",
                                                      "Unable to get address for pfrasGetConnectStatus\n", ok);
  b.getDevicePort =
      Bind<PFN_RnaGetDevicePort>(module, "RnaGetDevicePort", "Unable to get address for pfrnaGetDevicePort\n", ok);
  // All or nothing: one missing function unloads the library and clears the pointers, so none is
  // left pointing into an unloaded module.
  if (!ok) {
    FreeLibrary(module);
    b.enumConnections = nullptr;
    b.getProjection = nullptr;
    b.getConnectStatus = nullptr;
    b.getDevicePort = nullptr;
    return false;
  }
  b.module = module;
  b.uses = 1;
  return true;
}

void ReleaseDialUp() {
  DialUpBinding& b = TheDialUp();
  std::lock_guard lock(b.mutex);
  // The first test stops a surplus release from driving the count negative; the second keeps the
  // library while other users remain.
  if (b.uses <= 0 || --b.uses > 0) {
    return;
  }
  FreeLibrary(b.module);
  b.module = nullptr;
  b.enumConnections = nullptr;
  b.getProjection = nullptr;
  b.getConnectStatus = nullptr;
  b.getDevicePort = nullptr;
}

// The answer is a snapshot: another thread may acquire or release as soon as the lock is dropped.
bool DialUpBound() {
  DialUpBinding& b = TheDialUp();
  std::lock_guard lock(b.mutex);
  return b.uses > 0;
}

DWORD GetDialUpConnectSpeed() {
  DialUpBinding& b = TheDialUp();
  // Held through the RAS calls below, so a concurrent ReleaseDialUp cannot unload the library in
  // the middle of one.
  std::lock_guard lock(b.mutex);
  if (b.uses == 0 || b.enumConnections == nullptr || b.getProjection == nullptr || b.getConnectStatus == nullptr ||
      b.getDevicePort == nullptr) {
    return 0;
  }
  // Room for five connections; if the enumeration fails, the speed is reported as 0. Only the
  // first connection is asked for its speed.
  RASCONNA connections[5] = {};
  for (RASCONNA& c : connections) {
    // RAS uses dwSize to recognise the structure version, so it must be set before the call.
    c.dwSize = sizeof(RASCONNA);
  }
  DWORD size = sizeof connections;
  DWORD count = 0;
  if (b.enumConnections(connections, &size, &count) != 0 || count == 0) {
    return 0;
  }
  RASCONNSTATUSA status{};
  status.dwSize = sizeof status;
  if (b.getConnectStatus(connections[0].hrasconn, &status) != 0) {
    return 0;
  }
  RNA_DEVICE_PORT port{};
  port.dwSize = sizeof port;
  return b.getDevicePort(connections[0].hrasconn, &port) == 0 ? port.dwSpeed : 0;
}

// Returns 1 at the first connection that yields a PPP IP projection, otherwise 0. A null out turns
// it into a plain test for such a connection.
int GetDialUpAddress(std::string* out) {
  DialUpBinding& b = TheDialUp();
  std::lock_guard lock(b.mutex);
  if (b.uses == 0 || b.enumConnections == nullptr || b.getProjection == nullptr) {
    return 0;
  }
  std::vector<RASCONNA> connections(1);
  connections[0].dwSize = sizeof(RASCONNA);
  DWORD size = sizeof(RASCONNA);
  DWORD count = 0;
  DWORD r = b.enumConnections(connections.data(), &size, &count);
  // The first call has room for one entry. If more are needed, RAS puts the required bytes in
  // size: three connections give 3 * sizeof(RASCONNA), so needed is 3 and the call is repeated
  // with that many.
  if (r == ERROR_BUFFER_TOO_SMALL) {
    const size_t needed = size / sizeof(RASCONNA);
    if (needed == 0 || needed > 64) {
      return 0;  // bounded: a dial-up service never has that many connections
    }
    connections.assign(needed, RASCONNA{});
    for (RASCONNA& c : connections) {
      c.dwSize = sizeof(RASCONNA);
    }
    size = static_cast<DWORD>(needed * sizeof(RASCONNA));
    r = b.enumConnections(connections.data(), &size, &count);
  }
  if (r != 0) {
    return 0;
  }
  // Keeps the loop inside the vector whatever count was reported.
  count = std::min<DWORD>(count, static_cast<DWORD>(connections.size()));
  for (DWORD i = 0; i < count; ++i) {
    RASPPPIPA ip{};
    ip.dwSize = sizeof ip;
    DWORD ipSize = sizeof ip;
    if (b.getProjection(connections[i].hrasconn, RASP_PppIp, &ip, &ipSize) == 0) {
      if (out != nullptr) {
        *out = std::string(ip.szIpAddress, strnlen(ip.szIpAddress, sizeof ip.szIpAddress));
      }
      return 1;
    }
  }
  return 0;
}

// A nonzero override leaves the registry untouched. Otherwise both directions get the same value,
// with a rate of 0 stored as 384000.
void WriteConnectRates(DWORD rate, DWORD override, LPCSTR settingsKey) {
  if (override != 0) {
    return;
  }
  const DWORD value = rate > 0 ? rate : 384000;
  CVfxRegKey key(HKEY_LOCAL_MACHINE, CString(settingsKey) + "\\H323\\Connection");
  key.SetDWORD("TxConnectRate", value);
  key.SetDWORD("RxConnectRate", value);
}

}  // namespace cfx

DWORD CInternetCallControl::GetConnectRate(bool send) const {
  const DWORD v = CRegistry::GetHklDwordRegSetting(m_strSettingsKey + "\\H323\\Connection",
                                                   send ? "TxConnectRate" : "RxConnectRate", 16000);
  // A stored 0 gives 100 directly instead of going through RateUnit.
  return v == 0 ? 100 : cfx::RateUnit(v);
}

bool CInternetCallControl::IsFlowControlAvailable() {
  bool open = false;
  DWORD maxRate = 0;
  {
    std::lock_guard lock(m_lock);
    open = m_bReceiveOpen;
    maxRate = m_receiveBlock.maxBitRate;
  }
  // A maximum of 100 units is still refused (100 + 188 = 288), while 101 passes.
  if (!open || maxRate + 188 <= 288) {
    return false;
  }
  // A nonzero m_dwFlowAlwaysEnable skips the version check. The remote version is queried after
  // m_lock has been released.
  return m_dwFlowAlwaysEnable != 0 || cfx::IsVersion211OrLater(GetRemoteVelorVersion(nullptr));
}

// Returns 0 on success. The recorded current rate is not changed here; OnFlowControlAccepted does
// that.
int CInternetCallControl::SetFlowControlRate(DWORD bitsPerSecond) {
  bool open = false;
  DWORD maxRate = 0, channel = 0;
  SMCALL call = nullptr;
  {
    std::lock_guard lock(m_lock);
    open = m_bReceiveOpen;
    maxRate = m_receiveBlock.maxBitRate;
    channel = m_receiveBlock.channelNumber;
    call = m_hCall;
  }
  const HalvorApi& sm = cfx::Halvor();
  // The 64-bit arithmetic keeps the upper limit from wrapping. With maxBitRate 3840, requests from
  // 18800 to (3840 + 188) * 100 = 402800 are accepted.
  if (!open || sm.scH245FlowControl == nullptr ||
      static_cast<uint64_t>(bitsPerSecond) > (static_cast<uint64_t>(maxRate) + 188) * 100 || bitsPerSecond < 18800) {
    return VFX_ERR_FLOWCONT_FAILED;
  }
  const DWORD u = cfx::RateUnit(bitsPerSecond);
  CH323ChannelHandler::Instance().LocalVideos().FindActiveThen(
      [&](CVideoControl& v) { v.Control(ZQV_CNTL_SET_INCOMING_BITRATE, static_cast<LPARAM>(u), 0, 0, 0); });
  if (sm.scH245FlowControl(call, channel, u * 100) < 0) {
    return VFX_ERR_FLOWCONT_FAILED;
  }
  return 0;
}

int CInternetCallControl::GetFlowControlRate(DWORD* bitsPerSecond) {
  std::lock_guard lock(m_lock);
  if (bitsPerSecond == nullptr || !m_bReceiveOpen) {
    return VFX_ERR_FLOWCONT_FAILED;
  }
  *bitsPerSecond = (m_receiveBlock.currentBitRate + 188) * 100;
  return 0;
}

// The value reported is also the highest that SetFlowControlRate accepts.
int CInternetCallControl::GetMaxFlowControlRate(DWORD* bitsPerSecond) {
  std::lock_guard lock(m_lock);
  if (bitsPerSecond == nullptr || !m_bReceiveOpen) {
    return VFX_ERR_FLOWCONT_FAILED;
  }
  *bitsPerSecond = (m_receiveBlock.maxBitRate + 188) * 100;
  return 0;
}

// The parameter is in bits per second without the offset, and one above the maximum is dropped
// with no event. For 384000 the block records 3840 and the event carries (3840 + 188) * 100 =
// 402800, the figure GetFlowControlRate then returns.
void CInternetCallControl::OnFlowControlAccepted(DWORD parameter) {
  DWORD posted = 0;
  {
    std::lock_guard lock(m_lock);
    // Compared unsigned: a peer's large value is simply too large.
    if (static_cast<uint64_t>(parameter) > static_cast<uint64_t>(m_receiveBlock.maxBitRate) * 100) {
      return;
    }
    m_receiveBlock.currentBitRate = parameter / 100;
    posted = (parameter / 100 + 188) * 100;
  }
  // Posted outside the lock scope, so m_lock is not held by this method during the call.
  PostEvent(CFX_CB_VIDEO_RX_NEW_BIT_RATE, static_cast<LPARAM>(posted));
}

// Returns 1 when sent and 0 on failure, the reverse of the rate methods, where 0 means success.
int CInternetCallControl::SendFlowControlPdu(DWORD channel, DWORD code, DWORD parameter) {
  VfxTrace(cfx::kTraceInfo, "VFX:InternetCallControl: FlowControl Custom PDU Being built\n");
  const auto data = cfx::BuildProgramMessage(channel, code, parameter);
  // The parameter block points into data's buffer, so data must stay alive and unchanged until the
  // send returns.
  const cfx::SmNonStandardParam p{data.data(), static_cast<uint32_t>(data.size()), m_vendor.t35Country,
                                  m_vendor.t35Extension, m_vendor.manufacturer};
  SMCALL call = nullptr, second = nullptr;
  {
    std::lock_guard lock(m_lock);
    call = m_hCall;
    second = m_hOfferedCall;
  }
  const HalvorApi& sm = cfx::Halvor();
  // An unbound send function counts as -1 and so takes the same failure path as a refused send.
  LONG r = sm.scH245SendNonStandardMessage != nullptr ? sm.scH245SendNonStandardMessage(call, second, 2, &p) : -1;
  if (r < 0) {
    VfxTrace(cfx::kTraceError, "FlowControl Custom PDU ACK Send Failed HRESULT = %d\n", r);
    return 0;
  }
  VfxTrace(cfx::kTraceInfo, "FlowControl Custom PDU ACK Send Succeeded\n");
  return 1;
}
