/*
 * Counts COM initialisation per thread and creates objects by class identifier. CoCreateInstance
 * needs an earlier CoInitialize or OleInitialize on the calling thread; it searches
 * kPlatformClasses first and passes what it does not find there to CreateFromInprocServer. The
 * initialisation count belongs to one thread, while the live-object counter is shared by the whole
 * process.
 */
#include "com/com.h"

#include "com/devenum.h"
#include "com/filtergraph.h"
#include "com/inproc.h"

// The identifiers, typed once.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IEnumMoniker = {0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
const CLSID CLSID_SystemDeviceEnum = {0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const IID IID_ICreateDevEnum = {0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const CLSID CLSID_VideoInputDeviceCategory = {
    0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

const IID& IPropertyBag::kIid = IID_IPropertyBag;
const IID& IMoniker::kIid = IID_IMoniker;
const IID& IEnumMoniker::kIid = IID_IEnumMoniker;
const IID& ICreateDevEnum::kIid = IID_ICreateDevEnum;

namespace {

thread_local int t_initCount = 0;

struct PlatformClass {
  const CLSID* clsid;
  DWORD contexts;
  HRESULT (*create)(REFIID, void**);
};
// The classes the platform itself provides; looked up before any in-process server.
const PlatformClass kPlatformClasses[] = {
    {&CLSID_SystemDeviceEnum, CLSCTX_INPROC_SERVER, qz::com::CreateSystemDeviceEnum},
    {&CLSID_FilterGraph, CLSCTX_INPROC_SERVER, qz::com::CreateFilterGraph},
};

}  // namespace

// The count before the call decides the result: a fresh thread gets S_OK (0 to 1), then S_FALSE (1
// to 2).
HRESULT CoInitialize(void*) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

HRESULT OleInitialize(void* reserved) { return CoInitialize(reserved); }

void OleUninitialize() { CoUninitialize(); }

void CoUninitialize() {
  // Stops at zero: from -1 the next CoInitialize would return S_FALSE and still leave the thread
  // uninitialised.
  if (t_initCount > 0) --t_initCount;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (t_initCount == 0) return CO_E_NOTINITIALIZED;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  for (const PlatformClass& c : kPlatformClasses) {
    // One shared context bit is enough: CLSCTX_ALL (0x17) matches 0x1, while CLSCTX_LOCAL_SERVER
    // (0x4) does not and goes on to CreateFromInprocServer.
    if (*c.clsid == clsid && (context & c.contexts) != 0) return c.create(iid, out);
  }
  return qz::com::CreateFromInprocServer(clsid, context, iid, out);
}

namespace qz::com {

bool ComInitializedOnThisThread() { return t_initCount > 0; }

std::atomic<int64_t>& ObjectCounter() {
  static std::atomic<int64_t> count{0};
  return count;
}

int64_t LiveObjectCount() { return ObjectCounter().load(); }

}  // namespace qz::com
