// In-process servers loaded from modules: HKCR "CLSID\{...}\InprocServer32" names the module (a bare
// module name, found through the platform's module search; a path or drive is refused), whose
// DllGetClassObject gives the class factory. CoFreeUnusedLibraries unloads the modules whose
// DllCanUnloadNow says S_OK. A module stays loaded while any object of it may be alive.
#pragma once

#include "com/com.h"

extern const IID IID_IClassFactory;

inline constexpr HRESULT CO_E_BAD_PATH = static_cast<HRESULT>(0x80080004u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x8004019Fu);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);

struct IClassFactory : IUnknown {
  static const IID& kIid;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

// The exports a module's server gives.
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID clsid, REFIID iid, void** out);
using PFN_DllCanUnloadNow = HRESULT (*)();

void CoFreeUnusedLibraries();

namespace qz::com {
// The class factory of a module's one class `T` (an Object with a default constructor).
template <class T>
class SingleClassFactory : public Object<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new T;
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// DllGetClassObject of a module that serves the one class `clsid` made as `T`.
template <class T>
HRESULT GetSingleClassObject(REFCLSID served, REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != served) return REGDB_E_CLASSNOTREG;
  auto* factory = new SingleClassFactory<T>;
  const HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

// CoCreateInstance's second step: the class's registered in-process server, REGDB_E_CLASSNOTREG when
// the class has none (or the context does not ask for one).
HRESULT CreateFromInprocServer(REFCLSID clsid, DWORD context, REFIID iid, void** out);
// Modules CoCreateInstance loaded and has not freed (for tests).
int LoadedServerCount();
}  // namespace qz::com
