/*
 * Maps an interface identifier to its pointer in a HostServicesTable; a null entry is answered
 * like an unknown identifier.
 */
#include "host/host_services.h"

namespace hwdsp {

HRESULT QueryHostInterface(const HostServicesTable& table, const GUID& iid, void** out) {
  if (out == nullptr) return kHostUnknownInterface;
  void* found = nullptr;
  if (HostIdsMatch(iid, kIidHostMemory)) {
    // The pointer must have exactly the interface type before it becomes void*, because HostQuery
    // casts it straight back to that type.
    found = static_cast<IHostMemory*>(table.memory);
  } else if (HostIdsMatch(iid, kIidHostLog)) {
    found = static_cast<IHostLog*>(table.log);
  } else if (HostIdsMatch(iid, kIidHostDebug)) {
    found = static_cast<IHostDebug*>(table.debug);
  } else if (HostIdsMatch(iid, kIidHostRegistry)) {
    found = static_cast<IHostRegistry*>(table.registry);
  } else if (HostIdsMatch(iid, kIidHostBlocks)) {
    found = static_cast<IHostBlocks*>(table.blocks);
  }
  *out = found;
  return found != nullptr ? kHostOk : kHostUnknownInterface;
}

}  // namespace hwdsp
