// The stand-in COM: per-thread initialisation, IUnknown and reference counting, and CoCreateInstance of
// the classes the platform provides (the system device enumerator, see com/devenum.h). One base for
// every area that needs COM; the identifiers are typed once, in com/guids.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/guid.h"
#include "base/winerror.h"
#include "base/wintypes.h"

inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;

extern const IID IID_IUnknown;

// Objects are released through Release only; the destructor is not for callers.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

// S_OK for the thread's first call, S_FALSE for each further one (each wants a CoUninitialize).
HRESULT CoInitialize(void* reserved);
void CoUninitialize();
// OLE over COM: the same per-thread count, so each success wants an OleUninitialize.
HRESULT OleInitialize(void* reserved);
void OleUninitialize();
// CO_E_NOTINITIALIZED on a thread without CoInitialize, CLASS_E_NOAGGREGATION with an outer object,
// REGDB_E_CLASSNOTREG for a class the platform does not provide in the asked context.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

namespace qz::com {

// COM objects of the platform alive in the process (for tests: every reference given was released).
int64_t LiveObjectCount();

std::atomic<int64_t>& ObjectCounter();

// The reference count and QueryInterface of one object implementing interface I (and IUnknown);
// Derived objects add interfaces by overriding QueryInterface.
template <class I>
class Object : public I {
 public:
  Object() { ObjectCounter().fetch_add(1); }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == I::kIid) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 protected:
  ~Object() override { ObjectCounter().fetch_sub(1); }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace qz::com
