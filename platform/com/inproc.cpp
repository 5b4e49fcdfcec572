/*
 * Turns a class id into an object made by a module the registry names, and later unloads modules
 * that have no more use. Creation runs the registry lookup, LoadLibraryA, the module's
 * DllGetClassObject and the factory's CreateInstance, and stops at the first step that fails.
 * Successful creations record the module in one process-wide list under a mutex;
 * CoFreeUnusedLibraries walks that list.
 */
#include "com/inproc.h"

#include <mutex>
#include <string>
#include <vector>

#include "modules/modules.h"
#include "registry/registry.h"

const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID& IClassFactory::kIid = IID_IClassFactory;

namespace {

constexpr DWORD kMaxModuleName = 260;

struct Loaded {
  std::string name;
  HMODULE module;
};

std::mutex& Lock() {
  static std::mutex m;
  return m;
}
std::vector<Loaded>& Modules() {
  static std::vector<Loaded> list;
  return list;
}

// The registered module's bare name, or an error.
HRESULT RegisteredModule(REFCLSID clsid, std::string& name) {
  const std::string key = "CLSID\\" + qz::GuidToString(clsid) + "\\InprocServer32";
  // One byte more than the size given to the query, and zeroed first, so the text stays terminated
  // even when the value fills all 260 bytes.
  char text[kMaxModuleName + 1] = "";
  LONG size = kMaxModuleName;
  if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), text, &size) != ERROR_SUCCESS || text[0] == '\0')
    return REGDB_E_CLASSNOTREG;
  name = text;
  // Only a module the platform's search finds: never a path the registry points anywhere.
  if (name.find_first_of("\\/:") != std::string::npos) return CO_E_BAD_PATH;
  return S_OK;
}

}  // namespace

namespace qz::com {

HRESULT CreateFromInprocServer(REFCLSID clsid, DWORD context, REFIID iid, void** out) {
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::string name;
  if (HRESULT hr = RegisteredModule(clsid, name); FAILED(hr)) return hr;
  HMODULE module = LoadLibraryA(name.c_str());
  if (module == nullptr) return CO_E_DLLNOTFOUND;
  auto get = reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(module, "DllGetClassObject"));
  if (get == nullptr) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  IClassFactory* factory = nullptr;
  HRESULT hr = get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr) && factory != nullptr) {
    hr = factory->CreateInstance(nullptr, iid, out);
    factory->Release();
  } else if (SUCCEEDED(hr)) {
    hr = E_UNEXPECTED;
  }
  {
    // One load per module is kept for CoFreeUnusedLibraries; further loads are given back at once.
    std::lock_guard<std::mutex> lock(Lock());
    bool kept = false;
    for (const Loaded& l : Modules()) kept = kept || l.module == module;
    // A failed creation gives its load back too, while an earlier kept load of the same module
    // stays listed. The list thus holds one load per module however many objects were made.
    if (!kept && SUCCEEDED(hr)) Modules().push_back({name, module});
    else FreeLibrary(module);
  }
  return hr;
}

int LoadedServerCount() {
  std::lock_guard<std::mutex> lock(Lock());
  return static_cast<int>(Modules().size());
}

}  // namespace qz::com

void CoFreeUnusedLibraries() {
  std::lock_guard<std::mutex> lock(Lock());
  auto& list = Modules();
  // The index moves on only when nothing was erased, since erasing shifts the next module into the
  // same place. A module without the export stays loaded.
  for (size_t i = 0; i < list.size();) {
    auto canUnload = reinterpret_cast<PFN_DllCanUnloadNow>(GetProcAddress(list[i].module, "DllCanUnloadNow"));
    if (canUnload != nullptr && canUnload() == S_OK) {
      FreeLibrary(list[i].module);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}
