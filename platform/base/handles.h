// The process-wide handle table. Every handle the platform gives out (kernel objects, keys, modules,
// windows, GDI objects) is a 32-bit token: a slot index and a generation. A token whose slot was freed
// resolves to nothing, so a stale handle can never reach a newer object, and a token fits any 32-bit
// record field. Tokens are never 0 and never have bit 31 set (the predefined registry roots do).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/wintypes.h"

namespace qz {

enum class ObjectKind : uint16_t {
  Any = 0,
  Event,
  Mutex,
  Semaphore,
  Thread,
  Process,
  File,
  FindFile,
  RegistryKey,
  Module,
  Window,
  Menu,
  DeviceContext,
  Bitmap,
  Brush,
  Pen,
  Font,
  Palette,
  Region,
  Icon,
  Cursor,
  GlobalMemory,
  Timer,
  Other,
  TapiLineApp,
  TapiLine,
  TapiCall,
  TapiPhoneApp,
  TapiPhone,
  Comm,
};

// Anything a handle can name. Lifetime is shared: the object lives while a handle or a user holds it.
class HandleObject : public std::enable_shared_from_this<HandleObject> {
 public:
  virtual ~HandleObject() = default;
  virtual ObjectKind Kind() const = 0;
  // Called when a handle to this object is closed (not when the object dies); kernel objects use it
  // for per-handle bookkeeping such as named-object reference counts.
  virtual void OnHandleClosed() {}
};

class HandleTable {
 public:
  static constexpr uint32_t kIndexBits = 20;
  static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr uint32_t kGenerationBits = 11;
  static constexpr uint32_t kGenerationMask = (1u << kGenerationBits) - 1;
  static_assert(kIndexBits + kGenerationBits == 31, "tokens keep bit 31 clear");

  static HandleTable& Instance();

  // A new token for the object; 0 when the table is full.
  uint32_t Insert(std::shared_ptr<HandleObject> object);
  // The object a live token names; null for 0, a freed or a never-issued token, or a kind mismatch.
  std::shared_ptr<HandleObject> Lookup(uint32_t token, ObjectKind kind = ObjectKind::Any) const;
  template <class T>
  std::shared_ptr<T> LookupAs(uint32_t token, ObjectKind kind) const {
    return std::static_pointer_cast<T>(Lookup(token, kind));
  }
  // Frees the token and calls OnHandleClosed; returns the object (null when the token was not live).
  std::shared_ptr<HandleObject> Remove(uint32_t token);
  size_t LiveCount() const;
  size_t LiveCount(ObjectKind kind) const;

 private:
  HandleTable() = default;
  struct Slot {
    std::shared_ptr<HandleObject> object;
    uint32_t generation = 1;
  };
  bool Decode(uint32_t token, uint32_t& index) const;
  mutable std::mutex mutex_;
  std::vector<Slot> slots_{1};  // slot 0 is never issued
  std::vector<uint32_t> free_;  // FIFO of free slot indices, so freed slots are reused late
  size_t freeHead_ = 0;
};

// Conversions between tokens and the pointer-sized handle types.
inline uint32_t TokenOf(const void* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }
template <class H = HANDLE>
inline H HandleOf(uint32_t token) {
  return reinterpret_cast<H>(static_cast<uintptr_t>(token));
}

}  // namespace qz
