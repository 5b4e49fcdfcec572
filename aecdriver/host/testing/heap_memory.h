// Zero-filled memory from the C heap in place of the driver's pool, for benchmarks and tools that run
// the signal processing outside a host. The only interface it answers is its own; with no registry
// interface beside it every setting takes its default.
#pragma once

#include <cstdlib>
#include <cstring>

#include "host/host_services.h"

namespace hwdsp::testing {

class HeapMemory final : public IHostMemory {
 public:
  HRESULT QueryInterface(const GUID& iid, void** out) override {
    if (out == nullptr) return kHostUnknownInterface;
    if (std::memcmp(&iid, &kIidHostMemory, sizeof(GUID)) == 0) {
      *out = static_cast<IHostMemory*>(this);
      return kHostOk;
    }
    *out = nullptr;
    return kHostUnknownInterface;
  }
  ULONG AddRef() override { return 0; }
  ULONG Release() override { return 0; }
  void* Alloc(SIZE_T size) override { return std::calloc(1, size == 0 ? 1 : size); }
  void* Realloc(void*, SIZE_T) override { return nullptr; }
  HRESULT Free(void* block) override {
    std::free(block);
    return 0;
  }
  SIZE_T GetSize(void*) override { return 0; }
  int DidAlloc(void*) override { return 0; }
  HRESULT HeapMinimize() override { return 0; }
};

}  // namespace hwdsp::testing
