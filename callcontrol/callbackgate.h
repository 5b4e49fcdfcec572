// The gate between back-end threads and the objects they call back. A back end is handed a token
// (a generation-tagged 32-bit value, never a pointer) as its callback context; a delivery through the
// token reaches the object only while it is open. Close waits for a delivery already under way, so
// once it returns no callback runs on the object and a late one is dropped.
#pragma once

#include "base/wintypes.h"

class CAppCallback;

namespace cfx {

using CallbackToken = DWORD;

// A new open token for the object; never 0.
CallbackToken OpenCallbackGate(CAppCallback* target);
// Closes the token (0 and unknown tokens are ignored) and waits for a delivery under way, serving
// messages sent to this thread meanwhile (a delivery may be sending to it). Called from inside a
// delivery of the same token it does not wait for that delivery.
void CloseCallbackGate(CallbackToken token);
// Calls target->AppCallback(code, a, b) when the token is open; false, and nothing called, when not.
bool DeliverCallback(CallbackToken token, int code, LPARAM a, LPARAM b, int* result = nullptr);

// Back-end callback context values for a token, and back.
inline void* TokenContext(CallbackToken token) { return reinterpret_cast<void*>(static_cast<uintptr_t>(token)); }
inline CallbackToken ContextToken(const void* context) {
  uintptr_t v = reinterpret_cast<uintptr_t>(context);
  return v <= 0xFFFFFFFFu ? static_cast<CallbackToken>(v) : 0;
}

// Ready-made callback functions for the video control and the modem call control: the context (the
// object argument) is a token from TokenContext.
LRESULT ZqvCallbackThroughGate(void* object, int code, LPARAM a, LPARAM b);
// The object's result, or 0 when the token is closed.
DWORD KeshCallbackThroughGate(void* context, DWORD event, DWORD data, DWORD extra);

}  // namespace cfx
