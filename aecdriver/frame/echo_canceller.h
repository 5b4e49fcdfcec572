// The echo canceller as the frame drives it: made at filter open when CALLCORE is set, reset at every
// close, destroyed at the last. Results are HRESULT-style: 0 success.
#pragma once

#include "host/host_services.h"

namespace hwframe {

struct AecInstance;

// The 16-byte record the vendor information item answers.
inline constexpr ULONG kAecInformationSize = 16;

// Null in `*instance` when none could be made.
HRESULT AecCreate(hwdsp::IHostMemory* services, const char* keyPath, AecInstance** instance);
HRESULT AecDestroy(AecInstance* instance);
HRESULT AecReset(AecInstance* instance);
HRESULT AecSetMode(AecInstance* instance, DWORD mode);
HRESULT AecGetInformation(AecInstance* instance, BYTE (&record)[kAecInformationSize]);

}  // namespace hwframe
