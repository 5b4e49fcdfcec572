/*
 * Loads the back-end modules and fills typed tables of function pointers from their exports by
 * name. The export lists expand into one slot table per module, and binding, listing and name
 * look-up walk that table in the same order. The public functions mostly turn a Backend value into
 * the matching global binding and slot table. One mutex guards binding, release and the state
 * queries, but the typed accessors at the end take no lock, so a caller must hold an acquire while
 * using what they return.
 */
#include "bindings.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "cfxcodes.h"
#include "modules/modules.h"
#include "vfxtrace.h"

namespace cfx {
namespace {

// One export to resolve. The assign function casts the untyped address to the field's own function
// type, so the binding loop can fill differently typed fields without knowing them.
template <typename Api>
struct ExportSlot {
  const char* name;
  bool required;
  void (*assign)(Api& api, FARPROC proc);
};

// The one name serves as both the export string and the field of the table, so renaming a field
// also changes the export that is looked up.
#define QZ_SLOT_REQUIRED(name, result, params) \
  {#name, true, [](ApiType& api, FARPROC proc) { api.name = reinterpret_cast<ApiType::name##_fn>(proc); }},
#define QZ_SLOT_OPTIONAL(name, result, params) \
  {#name, false, [](ApiType& api, FARPROC proc) { api.name = reinterpret_cast<ApiType::name##_fn>(proc); }},
// Each use needs a namespace of its own, because ApiType and the table name repeat. Required slots
// come first, and the resulting order fixes the indexes used in Binding::entries.
#define QZ_SLOTS(Table, Api, REQUIRED, OPTIONAL) \
  using ApiType = Api;                           \
  const ExportSlot<Api> Table[] = {REQUIRED(QZ_SLOT_REQUIRED) OPTIONAL(QZ_SLOT_OPTIONAL)};

namespace comm {
QZ_SLOTS(kSlots, CommApi, QZ_COMM_REQUIRED, QZ_COMM_OPTIONAL)
}
namespace zqv {
QZ_SLOTS(kSlots, ZqvApi, QZ_ZQV_REQUIRED, QZ_ZQV_OPTIONAL)
}
namespace kesh {
QZ_SLOTS(kSlots, KeshApi, QZ_KESH_REQUIRED, QZ_KESH_OPTIONAL)
}
namespace halvor {
QZ_SLOTS(kSlots, HalvorApi, QZ_HALVOR_REQUIRED, QZ_HALVOR_OPTIONAL)
}
namespace morvek {
QZ_SLOTS(kSlots, MorvekApi, QZ_MORVEK_REQUIRED, QZ_MORVEK_OPTIONAL)
}
namespace quenby {
QZ_SLOTS(kSlots, QuenbyApi, QZ_QUENBY_REQUIRED, QZ_QUENBY_OPTIONAL)
}

#undef QZ_SLOTS
#undef QZ_SLOT_OPTIONAL
#undef QZ_SLOT_REQUIRED

// Outside the lock these agree: module is non-null exactly when use is above 0.
struct Record {
  HMODULE module = nullptr;
  int use = 0;
};

template <typename Api>
struct Binding {
  Record record;
  Api api;
  // Holds a null for a missing optional export, so that index i always matches slot i; empty while
  // unbound.
  std::vector<FARPROC> entries;  // by slot, for look-ups by name
};

// Being a function-local static, the mutex is ready even for a caller running during static
// initialisation. It is recursive, so a thread that re-enters while loading or freeing a module
// does not deadlock on itself.
std::recursive_mutex& BindingMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

Binding<CommApi> gComm;
Binding<ZqvApi> gZqv;
Binding<KeshApi> gKesh;
Binding<HalvorApi> gHalvor;
Binding<MorvekApi> gMorvek;
Binding<QuenbyApi> gQuenby;

struct Traits {
  // Covers only a failed load; a missing export is traced whatever this says.
  bool traceLoadFailure;
  bool pfOptional;  // optional exports are traced with the entry-point prefix
};

// Two acquires in a row load the module once and leave use at 2. While bound, fileName is ignored,
// so a different name gets the module already held.
template <typename Api, size_t N>
HMODULE AcquireBinding(Binding<Api>& b, const ExportSlot<Api> (&slots)[N], const char* fileName, const Traits& traits) {
  std::lock_guard lock(BindingMutex());
  if (b.record.module != nullptr) {
    ++b.record.use;
    return b.record.module;
  }
  HMODULE module = LoadLibraryA(fileName);
  if (module == nullptr) {
    if (traits.traceLoadFailure) {
      VfxTrace(kTraceInfo, "Unable to load %s\n", fileName);
    }
    return nullptr;
  }
  // Entries are gathered in locals and published only once every required slot has resolved, so a
  // failed attempt never leaves a half-filled table behind.
  Api api;
  std::vector<FARPROC> entries;
  for (const ExportSlot<Api>& slot : slots) {
    FARPROC proc = GetProcAddress(module, slot.name);
    // Stored before the null test, so a missing export still takes up its index.
    entries.push_back(proc);
    if (proc == nullptr) {
      if (slot.required) {
        VfxTrace(kTraceInfo, "Unable to get address for %s\n", slot.name);
        // Balances the load above; use is still 0 here, so no later release would free the module.
        FreeLibrary(module);
        b.api = Api{};
        b.entries.clear();
        b.record.module = nullptr;
        return nullptr;
      }
      VfxTrace(kTraceInfo, "Unable to get address for %s%s\n", traits.pfOptional ? "pf" : "", slot.name);
      continue;
    }
    slot.assign(api, proc);
  }
  b.api = api;
  b.entries = std::move(entries);
  b.record.module = module;
  b.record.use = 1;
  return module;
}

template <typename Api>
void ReleaseBinding(Binding<Api>& b) {
  std::lock_guard lock(BindingMutex());
  if (b.record.use <= 0) {
    return;
  }
  // With two holders the first release only drops use to 1; the second unbinds and frees.
  if (--b.record.use == 0) {
    HMODULE module = b.record.module;
    // The binding is emptied before the module is freed, so code that runs during the unload finds
    // it unbound rather than pointing into a module on its way out.
    b.record.module = nullptr;
    b.api = Api{};
    b.entries.clear();
    FreeLibrary(module);
  }
}

template <typename Api, size_t N>
std::vector<BackendExport> ExportsOf(const ExportSlot<Api> (&slots)[N]) {
  std::vector<BackendExport> out;
  for (const ExportSlot<Api>& slot : slots) {
    out.push_back({slot.name, slot.required});
  }
  return out;
}

// While unbound, entries is empty and the loop ends at once with null. The match is
// case-sensitive, and name must be a terminated string.
template <typename Api, size_t N>
FARPROC EntryOf(const Binding<Api>& b, const ExportSlot<Api> (&slots)[N], const char* name) {
  for (size_t i = 0; i < N && i < b.entries.size(); ++i) {
    if (std::string_view(slots[i].name) == name) {
      return b.entries[i];
    }
  }
  return nullptr;
}

// Returns a reference into the global binding, so callers hold the mutex until they have read the
// field they want.
const Record& RecordOf(Backend backend) {
  switch (backend) {
    case Backend::Comm:
      return gComm.record;
    case Backend::Zqv:
      return gZqv.record;
    case Backend::Kesh:
      return gKesh.record;
    case Backend::Halvor:
      return gHalvor.record;
    case Backend::Morvek:
      return gMorvek.record;
    case Backend::Quenby:
      return gQuenby.record;
  }
  return gComm.record;
}

// Accepts "x.dll" but refuses "..\x.dll", "C:x.dll", null and the empty string. The colon test
// matters because a drive-relative name contains no slash.
bool IsBareFileName(const char* name) {
  if (name == nullptr || *name == '\0') {
    return false;
  }
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::vector<BackendExport> BackendExports(Backend backend) {
  switch (backend) {
    case Backend::Comm:
      return ExportsOf(comm::kSlots);
    case Backend::Zqv:
      return ExportsOf(zqv::kSlots);
    case Backend::Kesh:
      return ExportsOf(kesh::kSlots);
    case Backend::Halvor:
      return ExportsOf(halvor::kSlots);
    case Backend::Morvek:
      return ExportsOf(morvek::kSlots);
    case Backend::Quenby:
      return ExportsOf(quenby::kSlots);
  }
  return {};
}

std::string BackendFileName(Backend backend) {
  switch (backend) {
    case Backend::Comm:
      return "";
    case Backend::Zqv:
      return "zqv.dll";
    case Backend::Kesh:
      return "kesh20.dll";
    case Backend::Halvor:
      return "halvor.dll";
    case Backend::Morvek:
      return "morvek.dll";
    case Backend::Quenby:
      return "quenby.dll";
  }
  return "";
}

// Halvor and Quenby share one code, so the result alone does not tell which of the two failed.
int BackendFailureCode(Backend backend) {
  switch (backend) {
    case Backend::Comm:
      return CFX_ERR_INIT_COMM;
    case Backend::Zqv:
      return VFX_ERR_CREATE_ZQV_LOAD;
    case Backend::Kesh:
      return VFX_ERR_CREATE_KESH_LOAD;
    case Backend::Halvor:
      return VFX_ERR_CREATE_SM_LOAD;
    case Backend::Morvek:
      return VFX_ERR_CREATE_MORVEK_LOAD;
    case Backend::Quenby:
      return VFX_ERR_CREATE_SM_LOAD;
  }
  return VFX_ERR_UNSUPPORTED;
}

int BackendUseCount(Backend backend) {
  std::lock_guard lock(BindingMutex());
  return RecordOf(backend).use;
}

// The handle is borrowed: use is not raised, so it stays good only while some acquire is
// outstanding.
HMODULE BackendModule(Backend backend) {
  std::lock_guard lock(BindingMutex());
  return RecordOf(backend).module;
}

FARPROC BackendEntry(Backend backend, const char* name) {
  std::lock_guard lock(BindingMutex());
  switch (backend) {
    case Backend::Comm:
      return EntryOf(gComm, comm::kSlots, name);
    case Backend::Zqv:
      return EntryOf(gZqv, zqv::kSlots, name);
    case Backend::Kesh:
      return EntryOf(gKesh, kesh::kSlots, name);
    case Backend::Halvor:
      return EntryOf(gHalvor, halvor::kSlots, name);
    case Backend::Morvek:
      return EntryOf(gMorvek, morvek::kSlots, name);
    case Backend::Quenby:
      return EntryOf(gQuenby, quenby::kSlots, name);
  }
  return nullptr;
}

HMODULE AcquireComm(const char* fileName) {
  if (!IsBareFileName(fileName)) {
    // A refused name gives the same trace text as a failed load; null is replaced because %s needs
    // a string.
    VfxTrace(kTraceInfo, "Unable to load %s\n", fileName == nullptr ? "" : fileName);
    return nullptr;
  }
  return AcquireBinding(gComm, comm::kSlots, fileName, {true, false});
}
HMODULE AcquireZqv() { return AcquireBinding(gZqv, zqv::kSlots, "zqv.dll", {true, false}); }
HMODULE AcquireKesh() { return AcquireBinding(gKesh, kesh::kSlots, "kesh20.dll", {true, false}); }
HMODULE AcquireHalvor() { return AcquireBinding(gHalvor, halvor::kSlots, "halvor.dll", {true, true}); }
// For this module and the next a failed load is not traced, so the null result is the only sign of
// it.
HMODULE AcquireMorvek() { return AcquireBinding(gMorvek, morvek::kSlots, "morvek.dll", {false, false}); }
HMODULE AcquireQuenby() { return AcquireBinding(gQuenby, quenby::kSlots, "quenby.dll", {false, false}); }

HMODULE Acquire(Backend backend) {
  switch (backend) {
    case Backend::Comm:
      // Null here means the file name is missing, not that a load failed. Release does handle
      // Comm.
      return nullptr;
    case Backend::Zqv:
      return AcquireZqv();
    case Backend::Kesh:
      return AcquireKesh();
    case Backend::Halvor:
      return AcquireHalvor();
    case Backend::Morvek:
      return AcquireMorvek();
    case Backend::Quenby:
      return AcquireQuenby();
  }
  return nullptr;
}

void Release(Backend backend) {
  switch (backend) {
    case Backend::Comm:
      ReleaseBinding(gComm);
      break;
    case Backend::Zqv:
      ReleaseBinding(gZqv);
      break;
    case Backend::Kesh:
      ReleaseBinding(gKesh);
      break;
    case Backend::Halvor:
      ReleaseBinding(gHalvor);
      break;
    case Backend::Morvek:
      ReleaseBinding(gMorvek);
      break;
    case Backend::Quenby:
      ReleaseBinding(gQuenby);
      break;
  }
}

// These return the live table, not a copy: a reference kept across the last release sees its
// entries reset.
const CommApi& Comm() { return gComm.api; }
const ZqvApi& Zqv() { return gZqv.api; }
const KeshApi& Kesh() { return gKesh.api; }
const HalvorApi& Halvor() { return gHalvor.api; }
const MorvekApi& Morvek() { return gMorvek.api; }
const QuenbyApi& Quenby() { return gQuenby.api; }

}  // namespace cfx
