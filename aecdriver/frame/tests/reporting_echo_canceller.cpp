// A stand-in echo canceller for the frame's tests: each call is reported on the debug output, where
// the test reads it back. It takes the modes 2, 3, 4 and 10 and refuses the rest, as the real one does.
#include <cstring>

#include "frame/echo_canceller.h"
#include "kernelmode/kernel.h"

namespace hwframe {

struct AecInstance {
  hwdsp::IHostMemory* services;
  DWORD mode;
};

HRESULT AecCreate(hwdsp::IHostMemory* services, const char* keyPath, AecInstance** instance) {
  *instance = nullptr;
  auto* made = static_cast<AecInstance*>(services->Alloc(sizeof(AecInstance)));
  if (made == nullptr) return static_cast<HRESULT>(0x8007000Eu);
  made->services = services;
  made->mode = 4;
  *instance = made;
  DbgPrint("create %s;", keyPath);
  return 0;
}

HRESULT AecDestroy(AecInstance* instance) {
  DbgPrint("destroy;");
  return instance->services->Free(instance);
}

HRESULT AecReset(AecInstance* instance) {
  instance->mode = 4;
  DbgPrint("reset;");
  return 0;
}

HRESULT AecSetMode(AecInstance* instance, DWORD mode) {
  DbgPrint("mode %u;", mode);
  if (mode == 12) return static_cast<HRESULT>(0x80004001u);
  if (mode != 2 && mode != 3 && mode != 4 && mode != 10) return 1007;
  instance->mode = mode;
  return 0;
}

HRESULT AecGetInformation(AecInstance* instance, BYTE (&record)[kAecInformationSize]) {
  const DWORD words[4] = {16, instance->mode, 0, 0};
  std::memcpy(record, words, sizeof words);
  return 0;
}

}  // namespace hwframe
