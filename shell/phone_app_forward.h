// A pending call handed from a second start of the program to the instance already running: the
// record both sides agree on, and the checks the receiver makes before it takes one.
//
// The record is the data of a WM_COPYDATA with dwData 224: 260 bytes, a zero-terminated address in
// the first 256 (so at most 255 characters) and the call type as a 32-bit little-endian signed
// integer behind it.
#pragma once

#include <array>

#include "base/wintypes.h"
#include "framework/cstring.h"
#include "user/user.h"

inline constexpr ULONG_PTR kForwardedCallTag = 224;
inline constexpr DWORD kForwardedAddressBytes = 256;
inline constexpr DWORD kForwardedCallBytes = kForwardedAddressBytes + 4;
// How long a second start waits for the running instance to take the record.
inline constexpr UINT kForwardTimeoutMs = 5000;

using ForwardedCallRecord = std::array<BYTE, kForwardedCallBytes>;

struct ForwardedCall {
  CString address;
  int type = 0;
};

// FALSE (and the record untouched) when the address does not fit its 255 characters: such a call is
// refused, never shortened.
BOOL BuildForwardedCall(LPCSTR address, int type, ForwardedCallRecord& record);
// The record's checks alone: dwData 224, exactly 260 bytes, a terminator inside the address field.
BOOL ParseForwardedCall(const COPYDATASTRUCT* data, ForwardedCall& call);
// Whether process `pid` runs this program's own executable (the same file as this process's).
BOOL IsProgramProcess(DWORD pid);
// What a running instance's WM_COPYDATA handler calls: TRUE with the call when the message comes
// from this program (the sender's process as the message socket reports it) and the record is
// sound. Call it inside the handler, before the handler sends anything itself.
BOOL AcceptForwardedCall(const COPYDATASTRUCT* data, ForwardedCall& call);

// Hands the call to the running instance's window and waits for it to be taken, at most `timeoutMs`
// and not at all when the instance hangs. TRUE when the window took the message.
BOOL ForwardCall(HWND running, const ForwardedCallRecord& record, UINT timeoutMs = kForwardTimeoutMs);
// Brings the running instance forward: restores its window when minimised and makes its last active
// pop-up the foreground window.
void BringInstanceForward(HWND running);
