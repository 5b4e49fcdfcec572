// The TAPI application object of the process, made and ended with the connection store: the two
// helpers the store's hooks call.
#pragma once

#include "base/wintypes.h"

// Makes the CNamedTapiApplication and initialises it (its result is not checked).
void CreateTapiApplication(LPCSTR executable, LPCSTR programKey);
// Shuts TAPI down through the object and deletes it; nothing when there is none.
void DestroyTapiApplication();
