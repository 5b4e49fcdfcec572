// Until the echo-canceller interface is linked in, no instance can be made, and every operation that
// needs one fails as it does without an instance.
#include "frame/echo_canceller.h"

namespace hwframe {
namespace {
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
}

HRESULT AecCreate(hwdsp::IHostMemory*, const char*, AecInstance** instance) {
  if (instance != nullptr) *instance = nullptr;
  return kFail;
}
HRESULT AecDestroy(AecInstance*) { return kFail; }
HRESULT AecReset(AecInstance*) { return kFail; }
HRESULT AecSetMode(AecInstance*, DWORD) { return kFail; }
HRESULT AecGetInformation(AecInstance*, BYTE (&)[kAecInformationSize]) { return kFail; }

}  // namespace hwframe
