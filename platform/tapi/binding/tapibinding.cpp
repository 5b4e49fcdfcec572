/*
 * Resolves the telephony entry points by name on the first lookup and then serves them from an
 * array indexed by slot. Lookups and the reset share one mutex-guarded record.
 */
#include "tapi/binding/tapibinding.h"

#include <array>
#include <mutex>

namespace qztapi {
namespace {

// Expanded from the same list as Slot, so a slot's value is also its name's index.
constexpr const char* kNames[] = {
#define QZ_TAPI_NAME(kind, name, params) #name,
    QZ_TAPI_FUNCTIONS(QZ_TAPI_NAME)
#undef QZ_TAPI_NAME
};
constexpr size_t kCount = static_cast<size_t>(Slot::Count);
static_assert(std::size(kNames) == kCount);

struct Binding {
  std::mutex mutex;
  bool tried = false;
  HMODULE module = nullptr;
  std::array<FARPROC, kCount> entries{};
};

Binding& B() {
  static Binding binding;
  return binding;
}

void BindLocked(Binding& b) {
  if (b.tried) return;
  // Set before the load, so a failed LoadLibraryA is remembered and not tried again until Unbind
  // clears the flag.
  b.tried = true;
  b.module = LoadLibraryA(kModuleName);
  if (!b.module) return;
  for (size_t i = 0; i < kCount; ++i) b.entries[i] = GetProcAddress(b.module, kNames[i]);
}

}  // namespace

FARPROC Entry(Slot slot) {
  Binding& b = B();
  std::lock_guard lock(b.mutex);
  BindLocked(b);
  return b.entries[static_cast<size_t>(slot)];
}

bool Bound() {
  Binding& b = B();
  std::lock_guard lock(b.mutex);
  BindLocked(b);
  return b.module != nullptr;
}

void Unbind() {
  Binding& b = B();
  std::lock_guard lock(b.mutex);
  if (b.module) FreeLibrary(b.module);
  b.module = nullptr;
  b.entries.fill(nullptr);
  b.tried = false;
}

}  // namespace qztapi
